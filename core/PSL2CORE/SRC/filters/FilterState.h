// Allocation of an encoder's state block (private to the encoders).
#pragma once

#include <new>
#include <type_traits>

#include "FilterEncoder.h"

// The allocator an init uses: the caller's, or the C runtime's when none is given.
// NULL when the caller's allocator lacks a function.
inline const FilterAllocator* ResolveAllocator(const FilterAllocator* pAlloc) {
  if (!pAlloc) return DefaultFilterAllocator();
  if (!pAlloc->pfnAlloc || !pAlloc->pfnFree) return nullptr;
  return pAlloc;
}

// A zeroed state whose last field `alloc` records the allocator it came from.
template <class State>
State* NewFilterState(const FilterAllocator* pAlloc) {
  static_assert(std::is_trivially_default_constructible_v<State> && std::is_trivially_destructible_v<State>);
  const FilterAllocator* pUse = ResolveAllocator(pAlloc);
  if (!pUse) return nullptr;
  void* p = FilterAlloc(*pUse, sizeof(State));
  if (!p) return nullptr;
  State* pState = new (p) State();
  pState->alloc = *pUse;
  return pState;
}

template <class State>
void DeleteFilterState(State* pState) {
  if (!pState) return;
  FilterAllocator alloc = pState->alloc;
  FilterFree(alloc, pState);
}

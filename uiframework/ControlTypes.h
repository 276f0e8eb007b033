// Control types: the record of functions the page runtime calls for every item of a page.
// The core carries the built-in types 0 to 47; modules register further types above 1000.
#pragma once

#include <windows.h>

#include <span>

namespace uicore {

inline constexpr int kControlTypeSlots = 31;  // numbered 1 to 31
inline constexpr int kBuiltInControlTypes = 48;
enum : int {
  kSlotRegisterWindowClass = 14,    // (module, class prefix) -> BOOL
  kSlotUnregisterWindowClass = 15,  // (module, class prefix) -> BOOL
};

struct ControlTypeDescriptor {
  LONG dwTypeId;
  FARPROC pfnSlot[kControlTypeSlots];  // slot n at index n - 1; NULL: the core's default

  FARPROC Slot(int n) const { return pfnSlot[n - 1]; }
};

typedef BOOL(WINAPI* PFN_RegisterWindowClass)(HMODULE module, LPCWSTR prefix);
typedef BOOL(WINAPI* PFN_UnregisterWindowClass)(HMODULE module, LPCWSTR prefix);

// The built-in types in ascending id order.
std::span<const ControlTypeDescriptor> BuiltInControlTypes();

// Calls slot 14 (or 15) of every type that has one, in order, with the module and prefix;
// stops at the first call that answers FALSE and then answers FALSE (TRUE otherwise, also
// when no type has the slot).
BOOL CallWindowClassSlots(std::span<const ControlTypeDescriptor> types, int slot, HMODULE module, LPCWSTR prefix);
BOOL RegisterBuiltInClasses(HMODULE module, LPCWSTR prefix);
BOOL UnregisterBuiltInClasses(HMODULE module, LPCWSTR prefix);

}  // namespace uicore

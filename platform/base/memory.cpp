// Process heap, global and local memory, and reserved address space.
#include <qz/platform.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define QZ_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test sits in an #if of its own because a compiler without __has_feature could not parse it
// beside the defined() check on one line.
#define QZ_LEAK_CHECKED 1
#endif
#endif
#ifdef QZ_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Global memory: every block is reached through a handle token, so a block's
// handle fits in a 4-byte slot; GlobalLock gives its address.
struct GlobalBlock : qz::HandleObject {
  // Its address is what GlobalLock returns and the key in AddressToHandle, so replacing the buffer
  // means changing that entry too.
  std::unique_ptr<BYTE[]> bytes;
  // The size as asked for: 0 for an empty block, although one byte is allocated for it.
  SIZE_T size = 0;
  // Serves only GlobalUnlock's answer; GlobalReAlloc and GlobalFree go ahead whatever the count
  // is.
  LONG locks = 0;
};

std::mutex g_globalsLock;
// Leads from a block's address back to its handle, for GlobalHandle and for GlobalFree when given
// an address. The map is never destroyed, so calls made while static objects are torn down still
// find it. Use it under g_globalsLock.
std::unordered_map<const void*, HGLOBAL>& AddressToHandle() {
  static auto* m = new std::unordered_map<const void*, HGLOBAL>;
  return *m;
}

HANDLE ProcessHeapToken() {
  static HANDLE h = qz::AllocHandle(qz::HandleKind::Heap, std::make_shared<qz::HandleObject>());
  return h;
}

std::mutex g_reservationsLock;
// Base address to length as asked for. VirtualFree gets no length on release and takes it from
// here; use it under g_reservationsLock.
std::unordered_map<void*, SIZE_T>& Reservations() {
  static auto* m = new std::unordered_map<void*, SIZE_T>;
  return *m;
}

}  // namespace

QZAPI HANDLE GetProcessHeap(void) { return ProcessHeapToken(); }

QZAPI LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  // A request for 0 bytes allocates one, so a null result means failure and nothing else.
  void* p = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

QZAPI LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID mem, SIZE_T bytes) {
  // Must be read before realloc, which may free the old block. For a null block it is 0, so a
  // zeroing call clears all the new bytes.
  size_t old = mem ? malloc_usable_size(mem) : 0;
  void* p = std::realloc(mem, bytes ? bytes : 1);
  // The old block is untouched after a failure and still belongs to the caller.
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(static_cast<BYTE*>(p) + old, 0, bytes - old);
  return p;
}

QZAPI BOOL HeapFree(HANDLE, DWORD, LPVOID mem) {
  std::free(mem);
  return TRUE;
}

QZAPI SIZE_T HeapSize(HANDLE, DWORD, LPCVOID mem) { return mem ? malloc_usable_size(const_cast<void*>(mem)) : (SIZE_T)-1; }

QZAPI HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto block = std::make_shared<GlobalBlock>();
  block->bytes.reset(new (std::nothrow) BYTE[bytes ? bytes : 1]);
  if (!block->bytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & GMEM_ZEROINIT) std::memset(block->bytes.get(), 0, bytes ? bytes : 1);
  block->size = bytes;
  const void* addr = block->bytes.get();
  HGLOBAL h = qz::AllocHandle(qz::HandleKind::Global, block);
  std::lock_guard<std::mutex> guard(g_globalsLock);
  AddressToHandle()[addr] = h;
  return h;
}

QZAPI LPVOID GlobalLock(HGLOBAL h) {
  auto block = qz::Lookup<GlobalBlock>(h, qz::HandleKind::Global);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++block->locks;
  return block->bytes.get();
}

QZAPI BOOL GlobalUnlock(HGLOBAL h) {
  auto block = qz::Lookup<GlobalBlock>(h, qz::HandleKind::Global);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (block->locks > 0) --block->locks;
  // Clearing the error lets a caller tell the last unlock from a bad handle, as both return FALSE.
  // After two locks, the first unlock returns TRUE and the second FALSE with NO_ERROR.
  SetLastError(NO_ERROR);
  return block->locks > 0;
}

QZAPI HGLOBAL GlobalReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags) {
  auto block = qz::Lookup<GlobalBlock>(h, qz::HandleKind::Global);
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Allocated before the block is changed, so a failure leaves the old contents and address valid.
  std::unique_ptr<BYTE[]> fresh(new (std::nothrow) BYTE[bytes ? bytes : 1]);
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Growing from 10 to 16 bytes copies 10 and, with GMEM_ZEROINIT, clears the 6 from offset 10;
  // shrinking from 16 to 10 copies 10.
  std::memcpy(fresh.get(), block->bytes.get(), std::min(bytes, block->size));
  if ((flags & GMEM_ZEROINIT) && bytes > block->size) std::memset(fresh.get() + block->size, 0, bytes - block->size);
  std::lock_guard<std::mutex> guard(g_globalsLock);
  // The old entry goes while the buffer still exists, since the assignment below frees it. The
  // handle stays the same but the address changes, so pointers from an earlier GlobalLock are no
  // longer valid.
  AddressToHandle().erase(block->bytes.get());
  block->bytes = std::move(fresh);
  block->size = bytes;
  AddressToHandle()[block->bytes.get()] = h;
  return h;
}

QZAPI HGLOBAL GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  auto block = qz::Lookup<GlobalBlock>(h, qz::HandleKind::Global);
  if (!block) {
    // A block's address frees the block, as fixed memory does.
    HGLOBAL owner = GlobalHandle(h);
    // GlobalHandle takes g_globalsLock itself, and the mutex is not recursive, so this search has
    // to stay outside the guarded part below.
    if (owner) {
      block = qz::Lookup<GlobalBlock>(owner, qz::HandleKind::Global);
      h = owner;
    }
  }
  if (!block) {
    SetLastError(ERROR_INVALID_HANDLE);
    return h;
  }
  {
    std::lock_guard<std::mutex> guard(g_globalsLock);
    // The local reference keeps the bytes allocated until the return, so no new block can get this
    // address while its entry is still there.
    AddressToHandle().erase(block->bytes.get());
  }
  qz::FreeHandle(h, qz::HandleKind::Global);
  return nullptr;
}

QZAPI SIZE_T GlobalSize(HGLOBAL h) {
  auto block = qz::Lookup<GlobalBlock>(h, qz::HandleKind::Global);
  return block ? block->size : 0;
}

QZAPI HGLOBAL GlobalHandle(LPCVOID mem) {
  std::lock_guard<std::mutex> guard(g_globalsLock);
  // Only a block's exact start address is found; a pointer into its middle gives null.
  auto it = AddressToHandle().find(mem);
  return it == AddressToHandle().end() ? nullptr : it->second;
}

// Local memory is the process heap: LocalAlloc hands out the address itself.
QZAPI HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  return HeapAlloc(GetProcessHeap(), (flags & LMEM_ZEROINIT) ? HEAP_ZERO_MEMORY : 0, bytes);
}
QZAPI HLOCAL LocalFree(HLOCAL h) {
  std::free(h);
  return nullptr;
}
QZAPI LPVOID LocalLock(HLOCAL h) { return h; }
QZAPI BOOL LocalUnlock(HLOCAL) { return FALSE; }

// 262144 bytes, which is 64 pages of 4096.
constexpr uintptr_t kPopulateLimit = 256 * 1024;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateRead = MADV_POPULATE_READ, kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateRead = 22, kPopulateWrite = 23;
#endif

static bool AtPageStart(const void* p) { return reinterpret_cast<uintptr_t>(p) % 4096 == 0; }

// Reserved ranges are PROT_NONE mappings; committing makes pages accessible.
QZAPI LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int prot = protect == PAGE_NOACCESS ? PROT_NONE : protect == PAGE_READONLY ? PROT_READ : PROT_READ | PROT_WRITE;
  if (address == nullptr) {
    // Without MEM_COMMIT the range is only set aside: any access faults until a later call commits
    // its pages.
    int initial = (type & MEM_COMMIT) ? prot : PROT_NONE;
    void* p = mmap(nullptr, size, initial, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_reservationsLock);
    Reservations()[p] = size;
#ifdef QZ_LEAK_CHECKED
    // A heap kept in reserved memory (a driver's own) holds pointers to what it
    // allocated: the leak check looks for them there too.
    __lsan_register_root_region(p, size);
#endif
    return p;
  }
  if (type & MEM_COMMIT) {
    uintptr_t page = 4096;
    // Rounds outwards to whole pages: address 0x1800 with size 0x1000 gives 0x1000 to 0x3000, two
    // pages. The caller still gets back the address it passed.
    uintptr_t start = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(start), end - start, prot) != 0) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    // A small commit is about to be written: its pages are made present at once
    // rather than one fault at a time (kernels without the call fault them in later).
    if (prot != PROT_NONE && end - start <= kPopulateLimit)
      madvise(reinterpret_cast<void*>(start), end - start, (prot & PROT_WRITE) ? kPopulateWrite : kPopulateRead);
    return address;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}


QZAPI BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  if (type & MEM_DECOMMIT) {
    // Inside a reservation of ours, fresh inaccessible pages are mapped over the
    // range in one step; elsewhere the pages are shut and their contents dropped.
    bool reserved = false;
    {
      std::lock_guard<std::mutex> guard(g_reservationsLock);
      const auto at = reinterpret_cast<uintptr_t>(address);
      for (const auto& [base, length] : Reservations()) {
        const auto from = reinterpret_cast<uintptr_t>(base);
        // Written without at + size, which could wrap; testing size first keeps length - size from
        // wrapping. With length 0x4000 and offset 0x3000, size 0x1000 fits (0x3000 <= 0x3000) and
        // size 0x2000 does not (0x3000 > 0x2000).
        if (at >= from && size <= length && at - from <= length - size) reserved = true;
      }
    }
    // MAP_FIXED replaces whatever is mapped in the range, hence the check that it lies in a
    // reservation; mmap also refuses an unaligned address or a zero length.
    if (reserved && AtPageStart(address) && size > 0) {
      void* p = mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
      return p == address;
    }
    if (mprotect(address, size, PROT_NONE) != 0) return FALSE;
    madvise(address, size, MADV_DONTNEED);
    return TRUE;
  }
  if (type & MEM_RELEASE) {
    // Windows releases a whole reservation by its base address with size 0.
    SIZE_T reserved;
    {
      std::lock_guard<std::mutex> guard(g_reservationsLock);
      auto it = Reservations().find(address);
      if (it == Reservations().end() || size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      reserved = it->second;
      // Erased before munmap: once unmapped, the address may be given to another thread's
      // VirtualAlloc, and a later erase would remove that new entry.
      Reservations().erase(it);
#ifdef QZ_LEAK_CHECKED
      __lsan_unregister_root_region(address, reserved);
#endif
    }
    return munmap(address, reserved) == 0;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

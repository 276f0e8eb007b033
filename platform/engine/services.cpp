// Engine services: semaphores, memory, modules mapped as data, ANSI text, and the
// character-set table and MulDiv that GDI offers beside them.
#include "Objects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

// ------------------------------------------------------------ semaphores
namespace {

// A re-entrant lock: its owner may acquire it again and must release it as often.
struct Semaphore : qz::HandleObject {
  // Guards owner and depth and is held only for the length of a call, apart from the wait. Holding
  // the semaphore itself is expressed by a depth above 0.
  std::mutex lock;
  std::condition_variable freed;
  std::thread::id owner;
  int depth = 0;
};

// The shared pointer keeps the semaphore alive for the rest of the call, even if its handle is
// freed meanwhile.
std::shared_ptr<Semaphore> FindSemaphore(HSEMAPHORE h) { return qz::Lookup<Semaphore>(h, qz::HandleKind::Semaphore); }

}  // namespace

QZAPI HSEMAPHORE EngCreateSemaphore(VOID) {
  return static_cast<HSEMAPHORE>(qz::AllocHandle(qz::HandleKind::Semaphore, std::make_shared<Semaphore>()));
}

QZAPI VOID EngAcquireSemaphore(HSEMAPHORE hsem) {
  auto s = FindSemaphore(hsem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return;
  }
  std::unique_lock<std::mutex> guard(s->lock);
  auto me = std::this_thread::get_id();
  // The holder has to be recognised before the wait, or it would wait for itself forever.
  if (s->depth > 0 && s->owner == me) {
    ++s->depth;
    return;
  }
  // Waiting gives up the mutex, so the holder can get in to release. The condition is tested again
  // after each wakeup, as another thread may have taken the semaphore first.
  s->freed.wait(guard, [&] { return s->depth == 0; });
  s->owner = me;
  s->depth = 1;
}

QZAPI VOID EngReleaseSemaphore(HSEMAPHORE hsem) {
  auto s = FindSemaphore(hsem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return;
  }
  std::lock_guard<std::mutex> guard(s->lock);
  // Only the owner releases; anyone else's release is a fault that changes nothing.
  if (s->depth == 0 || s->owner != std::this_thread::get_id()) {
    OutputDebugStringW(u"EngReleaseSemaphore: semaphore not held by this thread");
    return;
  }
  // After three acquires only the third release gets here. Waking one waiter is enough, since only
  // one can take the semaphore.
  if (--s->depth == 0) {
    s->owner = std::thread::id();
    s->freed.notify_one();
  }
}

QZAPI VOID EngDeleteSemaphore(HSEMAPHORE hsem) {
  if (!qz::FreeHandle(hsem, qz::HandleKind::Semaphore)) SetLastError(ERROR_INVALID_HANDLE);
}

QZAPI BOOL EngIsSemaphoreOwned(HSEMAPHORE hsem) {
  auto s = FindSemaphore(hsem);
  if (!s) return FALSE;
  std::lock_guard<std::mutex> guard(s->lock);
  // True whichever thread holds it, and only a snapshot: the state may change as soon as the guard
  // is released.
  return s->depth > 0;
}

QZAPI BOOL EngIsSemaphoreOwnedByCurrentThread(HSEMAPHORE hsem) {
  auto s = FindSemaphore(hsem);
  if (!s) return FALSE;
  std::lock_guard<std::mutex> guard(s->lock);
  return s->depth > 0 && s->owner == std::this_thread::get_id();
}

// ------------------------------------------------------------ memory
QZAPI PVOID EngAllocMem(ULONG Flags, ULONG MemSize, ULONG) {
  // A request for 0 bytes becomes 1, because malloc may answer 0 with null and null here means out
  // of memory.
  size_t n = MemSize ? MemSize : 1;
  void* p = (Flags & FL_ZERO_MEMORY) ? std::calloc(1, n) : std::malloc(n);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

QZAPI VOID EngFreeMem(PVOID Mem) { std::free(Mem); }

QZAPI PVOID EngAllocUserMem(SIZE_T cj, ULONG) {
  // Zeroed in every case, unlike EngAllocMem, which does so only on FL_ZERO_MEMORY.
  void* p = std::calloc(1, cj ? cj : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

QZAPI VOID EngFreeUserMem(PVOID pv) { std::free(pv); }

// ------------------------------------------------------------ modules
namespace {

// A module the engine loaded as data. It holds a reference of the base loader, so
// the module stays mapped while either kind of handle is open.
struct EngineModule : qz::HandleObject {
  // The reference is taken in EngLoadModule and given back in EngFreeModule; the destructor
  // releases only the mapped image.
  HMODULE module = nullptr;
  std::mutex lock;
  void* image = nullptr;  // EngMapModule: the file, mapped read-only
  size_t imageSize = 0;
  // Runs when the last shared pointer goes, so a view from EngMapModule must not be used after the
  // handle is freed.
  ~EngineModule() override {
    if (image) munmap(image, imageSize);
  }
};

std::shared_ptr<EngineModule> FindEngineModule(HANDLE h) {
  return qz::Lookup<EngineModule>(h, qz::HandleKind::Other);
}

// The module behind an engine handle, or a module handle itself (a driver may keep
// either kind for its own resources).
HMODULE ModuleOf(HANDLE h) {
  if (auto m = FindEngineModule(h)) return m->module;
  if (qz::KindOfHandle(h) == qz::HandleKind::Module) return static_cast<HMODULE>(h);
  return nullptr;
}

}  // namespace

QZAPI HANDLE EngLoadModule(LPWSTR pwsz) {
  if (!pwsz || !*pwsz) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Loading as a data file gives access to resources without running the module's entry point.
  HMODULE module = LoadLibraryExW(pwsz, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return nullptr;
  auto m = std::make_shared<EngineModule>();
  m->module = module;
  return qz::AllocHandle(qz::HandleKind::Other, m);
}

QZAPI VOID EngFreeModule(HANDLE h) {
  auto m = FindEngineModule(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return;
  }
  // The handle goes first, so no new lookup finds a module about to be released. The local shared
  // pointer keeps m readable for the FreeLibrary call.
  qz::FreeHandle(h, qz::HandleKind::Other);
  FreeLibrary(m->module);
}

QZAPI PVOID EngFindResource(HANDLE h, int iName, int iType, PULONG pulSize) {
  // Cleared up front, so that every failing return leaves a size of 0.
  if (pulSize) *pulSize = 0;
  HMODULE module = ModuleOf(h);
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Resource numbers are 16-bit; anything else would alias a smaller number.
  if (iName <= 0 || iName > 0xFFFF || iType <= 0 || iType > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // MAKEINTRESOURCEW keeps the low 16 bits: without the check above, 0x10001 would find resource
  // 1.
  HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(iName), MAKEINTRESOURCEW(iType));
  if (!r) return nullptr;
  // The result points into the loaded module: it is not freed by the caller and ends with the
  // module.
  PVOID data = LockResource(LoadResource(module, r));
  if (!data) return nullptr;
  if (pulSize) *pulSize = SizeofResource(module, r);
  return data;
}

// Maps the file on the first call and returns the same view on later ones; the lock keeps two
// first callers from mapping it twice. The view has the layout of the file on disk, not that of a
// module loaded to run.
QZAPI PVOID EngMapModule(HANDLE h, PULONG pSize) {
  if (pSize) *pSize = 0;
  auto m = FindEngineModule(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(m->lock);
  if (!m->image) {
    WCHAR path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(m->module, path, MAX_PATH * 4);
    // A length equal to the buffer size means the path was cut short, and opening a cut path could
    // reach another file.
    if (n == 0 || n >= MAX_PATH * 4) return nullptr;
    std::string host = qz::HostPath(std::u16string_view(path, n));
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    struct stat st;
    // An empty file cannot be mapped, and the upper limit keeps the size within the ULONG reported
    // to the caller.
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > 0x7FFFFFFF) {
      close(fd);
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    void* image = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // A mapping outlives its descriptor, so this close serves success and failure alike.
    close(fd);
    if (image == MAP_FAILED) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    m->image = image;
    m->imageSize = size_t(st.st_size);
  }
  if (pSize) *pSize = ULONG(m->imageSize);
  return m->image;
}

// ------------------------------------------------------------ ANSI text
QZAPI VOID EngMultiByteToUnicodeN(LPWSTR UnicodeString, ULONG MaxBytesInUnicodeString, PULONG BytesInUnicodeString,
                                  PCHAR MultiByteString, ULONG BytesInMultiByteString) {
  ULONG written = 0;
  if (UnicodeString && MultiByteString && BytesInMultiByteString && MaxBytesInUnicodeString >= 2) {
    // The first pass only measures and the second fills a buffer of full size. Converting straight
    // into a target that is too small would fail, whereas this way the caller gets the part that
    // fits.
    int wide = MultiByteToWideChar(CP_ACP, 0, MultiByteString, int(std::min<ULONG>(BytesInMultiByteString, 0x7FFFFFFF)),
                                   nullptr, 0);
    std::u16string all(size_t(std::max(wide, 0)), u'\0');
    if (wide > 0)
      MultiByteToWideChar(CP_ACP, 0, MultiByteString, int(std::min<ULONG>(BytesInMultiByteString, 0x7FFFFFFF)),
                          all.data(), wide);
    // An odd limit rounds down: 7 bytes hold 3 units, and 6 is reported. No terminator is added.
    size_t units = std::min<size_t>(all.size(), MaxBytesInUnicodeString / 2);
    std::memcpy(UnicodeString, all.data(), units * sizeof(WCHAR));
    written = ULONG(units * sizeof(WCHAR));
  }
  if (BytesInUnicodeString) *BytesInUnicodeString = written;
}

QZAPI VOID EngUnicodeToMultiByteN(PCHAR MultiByteString, ULONG MaxBytesInMultiByteString,
                                  PULONG BytesInMultiByteString, PWSTR UnicodeString, ULONG BytesInUnicodeString) {
  ULONG written = 0;
  // The count comes in bytes; an odd last byte is ignored.
  ULONG units = BytesInUnicodeString / 2;
  if (MultiByteString && UnicodeString && units && MaxBytesInMultiByteString) {
    // Character by character, so that a character never ends up cut in half.
    for (ULONG i = 0; i < units; ++i) {
      char bytes[8];
      int n = WideCharToMultiByte(CP_ACP, 0, UnicodeString + i, 1, bytes, sizeof bytes, nullptr, nullptr);
      // Stops at the first character that does not fit: with a limit of 5 bytes, three double-byte
      // characters give two, and 4 is reported.
      if (n <= 0 || written + ULONG(n) > MaxBytesInMultiByteString) break;
      std::memcpy(MultiByteString + written, bytes, size_t(n));
      written += ULONG(n);
    }
  }
  if (BytesInMultiByteString) *BytesInMultiByteString = written;
}

// ------------------------------------------------------------ character sets
namespace {

struct CharsetRow {
  UINT charset;
  UINT codePage;
  int signatureBit;  // bit of the code-page signature (fsCsb[0])
};

constexpr CharsetRow kCharsets[] = {
    {ANSI_CHARSET, 1252, 0},       {EASTEUROPE_CHARSET, 1250, 1},  {RUSSIAN_CHARSET, 1251, 2},
    {GREEK_CHARSET, 1253, 3},      {TURKISH_CHARSET, 1254, 4},     {HEBREW_CHARSET, 1255, 5},
    {ARABIC_CHARSET, 1256, 6},     {BALTIC_CHARSET, 1257, 7},      {VIETNAMESE_CHARSET, 1258, 8},
    {THAI_CHARSET, 874, 16},       {SHIFTJIS_CHARSET, 932, 17},    {GB2312_CHARSET, 936, 18},
    {HANGUL_CHARSET, 949, 19},     {CHINESEBIG5_CHARSET, 950, 20}, {JOHAB_CHARSET, 1361, 21},
    {SYMBOL_CHARSET, 42, 31},
};

}  // namespace

QZAPI BOOL TranslateCharsetInfo(DWORD* lpSrc, LPCHARSETINFO lpCs, DWORD dwFlags) {
  if (!lpCs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const CharsetRow* found = nullptr;
  // For a charset or code page, lpSrc carries the number itself in place of an address and must
  // not be dereferenced; only TCI_SRCFONTSIG reads through it.
  UINT value = UINT(reinterpret_cast<UINT_PTR>(lpSrc));
  for (const CharsetRow& row : kCharsets) {
    bool match = false;
    switch (dwFlags) {
      case TCI_SRCCHARSET: match = row.charset == value; break;
      case TCI_SRCCODEPAGE: match = row.codePage == value; break;
      // With several bits set, the first row in table order wins: 0x6 has bits 1 and 2 and gives
      // EASTEUROPE_CHARSET.
      case TCI_SRCFONTSIG: match = lpSrc && (lpSrc[0] & (1u << row.signatureBit)) != 0; break;
      default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    if (match) {
      found = &row;
      break;
    }
  }
  if (!found) return FALSE;
  *lpCs = CHARSETINFO{};
  lpCs->ciCharset = found->charset;
  lpCs->ciACP = found->codePage;
  // The answer names one code page only: 932 gives bit 17, or 0x20000. The shift is unsigned
  // because the symbol row uses bit 31.
  lpCs->fs.fsCsb[0] = 1u << found->signatureBit;
  return TRUE;
}

// ------------------------------------------------------------ MulDiv
// nNumber * nNumerator / nDenominator with a 64-bit product, rounded half away from
// zero; -1 for a zero denominator or a result outside 32 bits.
QZAPI int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  long long product = (long long)nNumber * nNumerator;
  long long d = nDenominator;
  bool negative = (product < 0) != (d < 0);
  // Magnitudes are formed by unsigned subtraction, which has no overflow even for the most
  // negative value.
  unsigned long long p = product < 0 ? 0ULL - (unsigned long long)product : (unsigned long long)product;
  unsigned long long q = d < 0 ? 0ULL - (unsigned long long)d : (unsigned long long)d;
  // Half the divisor is added before dividing: 7 * 1 / 2 gives (7 + 1) / 2 = 4, and -7 gives -4
  // once the sign is back.
  unsigned long long r = (p + q / 2) / q;
  // The negative side reaches one further: a magnitude of 2147483648 fits only as a negative
  // result.
  if (negative ? r > 2147483648ULL : r > 2147483647ULL) return -1;
  return negative ? int(-(long long)r) : int(r);
}

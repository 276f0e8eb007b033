// The secure-print spool filter.
//
// Each job has its own filter state. Until the PJL header has ended ("@PJL ENTER
// LANGUAGE" seen, or kSplHeaderCap bytes held) the job is held back, so that it is
// classified and its data-security line found whatever the buffers' sizes. A job
// that is neither PJL nor PostScript passes unchanged, unless its header carries a
// data-security line: it cannot be secured and is refused. Job names are blanked in
// the header only, never in the body. A secure job then leaves as
// two secure documents of the kit: the PJL header (the data-security line removed)
// under a random key, and the rest in blocks of kSplBlockSize under the job's token
// (PRIVATE) or a random key. The kit keeps one session per process, so a secure job
// owns the kit from its binding until its end; other secure jobs wait.
//
// A secure job never goes out in clear: when the kit is missing, a token does not fit
// or a write fails, the job is refused (FALSE, nothing more written).
#include "SpoolFilter.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <qz/platform.h>

#include "ZRKTdll.h"

namespace {

const char kSecurityKey[] = "@PJL COMMENT VRBX DATA SECURITY";
const char kEnterLanguage[] = "@PJL ENTER LANGUAGE";
const char kJobNameKey[] = "@PJL JOB NAME=";
const char kCommentJobNameKey[] = "@PJL COMMENT VRBX JOB NAME=";
constexpr size_t kTokenMax = 9;

std::u16string g_kitName = u"ZRKTdll.DLL";
std::mutex g_kitNameLock;

// Ownership of the kit's process-wide session by one secure job at a time. Not a
// plain mutex: a job may end on another thread than the one that began it.
std::mutex g_kitLock;
std::condition_variable g_kitFree;
bool g_kitBusy = false;

void AcquireKit() {
  std::unique_lock<std::mutex> lock(g_kitLock);
  g_kitFree.wait(lock, [] { return !g_kitBusy; });
  g_kitBusy = true;
}
void ReleaseKit() {
  {
    std::lock_guard<std::mutex> lock(g_kitLock);
    g_kitBusy = false;
  }
  g_kitFree.notify_one();
}

enum : uint32_t { kUnknown = 0, kYes = 1, kNo = 2 };

struct SplFilterState {
  std::mutex lock;
  HANDLE writer = nullptr;
  SplFuncTable table{};
  HMODULE kit = nullptr;
  bool ownsKit = false;
  PFN_ZRKT_Initialize kitInitialize = nullptr;
  PFN_ZRKT_Destroy kitDestroy = nullptr;
  PFN_ZRKT_Encrypt kitEncrypt = nullptr;
  uint32_t privateJob = kUnknown;
  uint32_t security = kUnknown;
  uint32_t phase = 0;  // 0 nothing enciphered, 1 header document, 2 data document
  char token[kTokenMax + 1] = {};
  bool passThrough = false;
  bool classified = false;
  bool failed = false;  // the job is refused: nothing more is written
  std::vector<BYTE> held;  // bytes held back while the header has not ended
  size_t enterAt = std::string::npos;  // the ENTER LANGUAGE line in them
};

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: spool filter: " + text + u"\r\n").c_str()); }

size_t Find(const BYTE* data, size_t size, const char* key, size_t from = 0) {
  const size_t n = strlen(key);
  if (from >= size || size - from < n) return std::string::npos;
  const void* at = memmem(data + from, size - from, key, n);
  return at ? size_t(static_cast<const BYTE*>(at) - data) : std::string::npos;
}

// The first line that begins with `key` (at the start or after an LF).
size_t FindLine(const BYTE* data, size_t size, const char* key) {
  for (size_t at = Find(data, size, key); at != std::string::npos; at = Find(data, size, key, at + 1))
    if (at == 0 || data[at - 1] == '\n') return at;
  return std::string::npos;
}

// End of the line at `at`: just past its LF, or the size.
size_t LineEnd(const BYTE* data, size_t size, size_t at) {
  while (at < size && data[at] != '\n') ++at;
  return at < size ? at + 1 : size;
}

// Control characters in the first job-name value of the header become spaces: from
// the second character after the key (the first is the opening quote) to the end of
// its line.
void BlankJobNameControls(BYTE* data, size_t size, const char* key) {
  size_t at = Find(data, size, key);
  if (at == std::string::npos) return;
  for (size_t i = at + strlen(key) + 1; i < size && data[i] != '\r' && data[i] != '\n'; ++i)
    if (data[i] < 0x20) data[i] = ' ';
}

// PJL (the universal exit language or 0x01 'M') or PostScript by the job's first
// bytes; anything else passes through. Decided on the held header, never on a
// buffer alone.
void ClassifyStream(SplFilterState* s, const BYTE* data, size_t size) {
  s->passThrough = true;
  if (size >= 8 && data[0] == 0x1B && memcmp(data + 1, "%-12345", 7) == 0) s->passThrough = false;
  if (size >= 2 && data[0] == 0x01 && data[1] == 'M') s->passThrough = false;
  if (size >= 10 && memcmp(data, "%!PS-Adobe", 10) == 0) s->passThrough = false;
  s->classified = true;
}

bool Write(SplFilterState* s, const BYTE* data, size_t size) {
  if (size == 0) return true;
  if (!s->table.WriterWrite) return false;
  DWORD written = 0;
  BOOL ok = s->table.WriterWrite(s->writer, const_cast<BYTE*>(data), DWORD(size), &written);
  return ok && written == size;
}

void UnbindKit(SplFilterState* s) {
  if (s->kitDestroy) s->kitDestroy();
  if (s->kit) FreeLibrary(s->kit);
  s->kit = nullptr;
  s->kitInitialize = nullptr;
  s->kitDestroy = nullptr;
  s->kitEncrypt = nullptr;
  if (s->ownsKit) ReleaseKit();
  s->ownsKit = false;
}

bool BindZrkt(SplFilterState* s) {
  std::u16string name;
  {
    std::lock_guard<std::mutex> guard(g_kitNameLock);
    name = g_kitName;
  }
  AcquireKit();
  s->ownsKit = true;
  s->kit = LoadLibraryW(name.c_str());
  if (!s->kit) {
    Trace(u"the encryption kit " + name + u" cannot be loaded: the secure job is refused");
    UnbindKit(s);
    return false;
  }
  s->kitInitialize = reinterpret_cast<PFN_ZRKT_Initialize>(reinterpret_cast<void*>(GetProcAddress(s->kit, "ZRKT_Initialize")));
  s->kitDestroy = reinterpret_cast<PFN_ZRKT_Destroy>(reinterpret_cast<void*>(GetProcAddress(s->kit, "ZRKT_Destroy")));
  s->kitEncrypt = reinterpret_cast<PFN_ZRKT_Encrypt>(reinterpret_cast<void*>(GetProcAddress(s->kit, "ZRKT_Encrypt")));
  if (!s->kitInitialize || !s->kitDestroy || !s->kitEncrypt) {
    Trace(u"the encryption kit " + name + u" lacks an entry point: the secure job is refused");
    s->kitDestroy = nullptr;  // nothing of it was called
    UnbindKit(s);
    return false;
  }
  return true;
}

// Reads the data-security line at `at`: private or not, and the token. False when a
// token does not fit (or is missing) and the job cannot be keyed as asked.
bool ReadSecurityLine(SplFilterState* s, const BYTE* data, size_t size, size_t at) {
  size_t end = LineEnd(data, size, at);
  size_t priv = Find(data + at, end - at, "PRIVATE");
  if (priv == std::string::npos) {
    s->privateJob = kNo;
    return true;
  }
  s->privateJob = kYes;
  size_t i = at + priv;
  while (i < end && data[i] != '\t') ++i;
  if (i < end) ++i;
  size_t start = i;
  while (i < end && data[i] != '\r' && data[i] != '\n' && data[i] != ' ' && data[i] != 0) ++i;
  size_t length = i - start;
  if (length == 0 || length > kTokenMax) {
    Trace(length ? u"the secure job's token is too long: the job is refused" : u"the secure job has no token: refused");
    return false;
  }
  memcpy(s->token, data + start, length);
  s->token[length] = 0;
  return true;
}

// One encipherment and its two writes: the header (or stream record), then the cipher.
bool Encipher(SplFilterState* s, int keyMode, const char* pass, const BYTE* data, size_t size) {
  BYTE* cipher = nullptr;
  BYTE* header = nullptr;
  DWORD cipherLength = 0, headerLength = 0;
  int status = s->kitEncrypt(keyMode, 2, 256, pass, data, DWORD(size), &cipher, &cipherLength, &header, &headerLength);
  if (status != 0) {
    Trace(u"the encryption kit answered status " + qz::Widen(std::to_string(status)) +
          u": the secure job is refused");
    return false;
  }
  if (!Write(s, header, headerLength) || !Write(s, cipher, cipherLength)) {
    Trace(u"a write of the secure job failed");
    return false;
  }
  return true;
}

bool StartDataDocument(SplFilterState* s) {
  if (s->phase == 2) return true;
  if (s->phase == 1) s->kitDestroy();
  s->phase = 2;
  return s->kitInitialize() == 0;
}

bool EncipherData(SplFilterState* s, const BYTE* data, size_t size) {
  for (size_t at = 0; at < size; at += kSplBlockSize) {
    size_t n = std::min(kSplBlockSize, size - at);
    if (!StartDataDocument(s)) return false;
    bool priv = s->privateJob == kYes;
    if (!Encipher(s, priv ? 2 : 1, priv ? s->token : nullptr, data + at, n)) return false;
  }
  return true;
}

// Decides on the held bytes (the header has ended, the cap is reached or the job
// ends) and sends them on. The header is the held bytes through the ENTER LANGUAGE
// line, or all of them when that line has not come; everything after it is the
// body, which only the encipherment touches.
bool Decide(SplFilterState* s) {
  std::vector<BYTE> held;
  held.swap(s->held);
  BYTE* d = held.data();
  size_t size = held.size();
  ClassifyStream(s, d, size);
  size_t enter = FindLine(d, size, kEnterLanguage);
  size_t headerEnd = enter == std::string::npos ? size : LineEnd(d, size, enter);
  size_t line = FindLine(d, headerEnd, kSecurityKey);
  if (s->passThrough) {
    // Neither PJL nor PostScript: passed as it is, unless it asks to be secured,
    // which it cannot be.
    if (line != std::string::npos) {
      Trace(u"a job that is neither PJL nor PostScript carries a data-security line: the job is refused");
      return false;
    }
    s->security = kNo;
    return Write(s, d, size);
  }
  // A PostScript job without PJL has no job-name lines of its own.
  const bool pjlHeader = enter != std::string::npos || (size && d[0] != '%');
  if (pjlHeader) {
    BlankJobNameControls(d, headerEnd, kJobNameKey);
    BlankJobNameControls(d, headerEnd, kCommentJobNameKey);
  }
  if (line == std::string::npos) {
    s->security = kNo;
    return Write(s, d, size);
  }
  s->security = kYes;
  if (!ReadSecurityLine(s, d, size, line) || !BindZrkt(s)) return false;
  size_t lineEnd = LineEnd(d, size, line);
  // The held bytes without the data-security line.
  std::vector<BYTE> rest(d, d + line);
  rest.insert(rest.end(), d + lineEnd, d + size);
  size_t headerLength = enter == std::string::npos ? 0 : headerEnd - (lineEnd - line);
  s->phase = 1;
  if (headerLength) {
    if (s->kitInitialize() != 0 || !Encipher(s, 1, nullptr, rest.data(), headerLength)) return false;
  }
  return EncipherData(s, rest.data() + headerLength, rest.size() - headerLength);
}

bool Filter(SplFilterState* s, const BYTE* input, size_t size) {
  if (s->security == kUnknown) {
    // Look only where the new bytes can begin or complete the ENTER LANGUAGE line.
    size_t from = s->held.size() > sizeof kEnterLanguage ? s->held.size() - sizeof kEnterLanguage : 0;
    s->held.insert(s->held.end(), input, input + size);
    const BYTE* h = s->held.data();
    size_t n = s->held.size();
    for (size_t at = Find(h, n, kEnterLanguage, from); s->enterAt == std::string::npos && at != std::string::npos;
         at = Find(h, n, kEnterLanguage, at + 1))
      if (at == 0 || h[at - 1] == '\n') s->enterAt = at;
    bool ended = s->enterAt != std::string::npos && memchr(h + s->enterAt, '\n', n - s->enterAt) != nullptr;
    if (!ended && s->held.size() < kSplHeaderCap) return true;
    return Decide(s);
  }
  if (s->security == kNo) return Write(s, input, size);
  return EncipherData(s, input, size);
}

SplFilterState* StateOf(HANDLE h) { return static_cast<SplFilterState*>(h); }

BOOL EndJob(HANDLE hFilter, bool abort) {
  SplFilterState* s = StateOf(hFilter);
  if (!s) {
    Trace(abort ? u"abort without a job" : u"end without a job");
    return TRUE;
  }
  bool failed;
  {
    std::lock_guard<std::mutex> guard(s->lock);
    // A short job whose header never ended is decided now; a refused one stays so.
    if (!abort && !s->failed && s->security == kUnknown && !s->held.empty() && !Decide(s)) {
      s->failed = true;
      Trace(u"the job's last bytes could not be sent");
    }
    failed = s->failed;
    Trace(abort ? u"job aborted" : failed ? u"job refused" : u"job ended");
    UnbindKit(s);
  }
  delete s;
  // A refused job does not end as printed: the spool hook aborts it.
  if (!abort && failed) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void SetSplKitModuleName(LPCWSTR name) {
  std::lock_guard<std::mutex> guard(g_kitNameLock);
  g_kitName = name ? name : u"ZRKTdll.DLL";
}

extern "C" {

HANDLE WINAPI SPLStartDoc(HANDLE hWriter, DWORD, const SplFuncTable* table) {
  if (!table) return nullptr;
  auto* s = new (std::nothrow) SplFilterState;
  if (!s) return nullptr;
  s->writer = hWriter;
  s->table = *table;
  return s;
}

BOOL WINAPI SPLWritePrinter(HANDLE hFilter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  SplFilterState* s = StateOf(hFilter);
  if (!s || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(s->lock);
  if (s->failed) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  if (cbBuf == 0) {
    // Nothing to send: a pass-through job hands the empty write on.
    if (s->classified && s->passThrough) return Write(s, nullptr, 0) ? TRUE : FALSE;
    return TRUE;
  }
  if (!Filter(s, static_cast<const BYTE*>(pBuf), cbBuf)) {
    s->failed = true;
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  if (pcWritten) *pcWritten = cbBuf;
  return TRUE;
}

BOOL WINAPI SPLEndDoc(HANDLE hFilter) { return EndJob(hFilter, false); }
BOOL WINAPI SPLAbortDoc(HANDLE hFilter) { return EndJob(hFilter, true); }

HANDLE WINAPI SPLGetPrinter(HANDLE hFilter) {
  SplFilterState* s = StateOf(hFilter);
  if (!s) return nullptr;
  std::lock_guard<std::mutex> guard(s->lock);
  return s->writer;
}

}  // extern "C"

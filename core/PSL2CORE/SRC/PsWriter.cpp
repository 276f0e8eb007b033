// The PostScript writer and formatter.
#include "PsWriter.h"

#include <winddi.h>

#include <cstring>

#include "CoreSeams.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "SettingAccessors.h"

namespace {

constexpr size_t kFrameBuffer = 512;

// ---------------------------------------------------------------- formatting
enum class FormatMode { PostScript, Binary, General };

// Appends to a buffer of a given size and counts everything, whether it fit or not.
class Out {
 public:
  Out(char* buffer, size_t size) : buffer_(buffer), size_(buffer ? size : 0) {}
  void Put(char c) {
    if (n_ + 1 < size_) buffer_[n_] = c;
    ++n_;
  }
  void Put(const char* s, size_t len) {
    for (size_t i = 0; i < len; ++i) Put(s[i]);
  }
  void Put(const char* s) { Put(s, std::strlen(s)); }
  size_t Finish() {
    if (size_ != 0) buffer_[n_ < size_ ? n_ : size_ - 1] = 0;
    return n_;
  }

 private:
  char* buffer_;
  size_t size_;
  size_t n_ = 0;
};

void PutUnsigned(Out& out, DWORD v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.Put(digits[--n]);
}

void PutSigned(Out& out, INT32 v) {
  char text[12];
  const char* end = FormatDecimal(text, v);
  out.Put(text, static_cast<size_t>(end - text));
}

void PutHex(Out& out, DWORD v) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  if (n < 2) digits[n++] = '0';
  while (n > 0) out.Put(digits[--n]);
}

void PutFixed(Out& out, INT32 raw) {
  LONGLONG v = raw;
  if (v < 0) {
    out.Put('-');
    v = -v;
  }
  PutUnsigned(out, static_cast<DWORD>(v >> 8));
  const DWORD f = static_cast<DWORD>(v & 0xFF);
  if (f == 0) return;
  out.Put('.');
  DWORD q = ((f * 100000 / 256) + 50) / 100;  // 0..996: three places
  for (DWORD scale = 100; scale != 0; scale /= 10) {
    out.Put(static_cast<char>('0' + q / scale));
    q %= scale;
    if (q == 0) break;
  }
}

void PutBinaryToken(Out& out, INT32 v) {
  if (v > -128 && v < 128) {
    out.Put(static_cast<char>(0x88));
    out.Put(static_cast<char>(static_cast<INT8>(v)));
  } else if (v > -32768 && v < 32768) {
    const auto u = static_cast<WORD>(static_cast<INT16>(v));
    out.Put(static_cast<char>(0x87));
    out.Put(static_cast<char>(u & 0xFF));
    out.Put(static_cast<char>(u >> 8));
  } else {
    const auto u = static_cast<DWORD>(v);
    out.Put(static_cast<char>(0x85));
    for (int i = 0; i < 4; ++i) out.Put(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
}

size_t FormatWith(FormatMode mode, char* buffer, size_t size, const char* format, va_list args, BOOL full) {
  Out out(buffer, size);
  if (format == nullptr) return out.Finish();
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char d = *++p;
    if (d == 0) break;  // a '%' at the very end is dropped
    switch (d) {
      case 'd':
      case 'l':
      case 'u': {
        if (mode == FormatMode::Binary) {
          PutBinaryToken(out, va_arg(args, INT32));
          if (p[1] == ' ') ++p;  // the separating space is not needed after a token
        } else if (d == 'u') {
          PutUnsigned(out, va_arg(args, DWORD));
        } else {
          PutSigned(out, va_arg(args, INT32));
        }
        break;
      }
      case 'x':
      case 'X': PutHex(out, va_arg(args, DWORD)); break;
      case 'c': out.Put(static_cast<char>(va_arg(args, int) & 0xFF)); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s) out.Put(s);
        break;
      }
      case 'b': {
        const BOOL b = va_arg(args, BOOL);
        if (full || mode == FormatMode::General)
          out.Put(b ? "true" : "false");
        else
          out.Put(b ? "T" : "F");
        break;
      }
      case 'f': PutFixed(out, va_arg(args, INT32)); break;
      default: out.Put(d); break;
    }
  }
  return out.Finish();
}

// A buffer in the writer's frame for up to 512 bytes, from the heap beyond.
class WriteBuffer {
 public:
  explicit WriteBuffer(size_t size) {
    if (size <= kFrameBuffer) {
      p_ = frame_;
    } else {
      p_ = static_cast<char*>(DrvHeapAlloc(size));
      heap_ = p_ != nullptr;
    }
  }
  ~WriteBuffer() {
    if (heap_) DrvHeapFree(p_);
  }
  WriteBuffer(const WriteBuffer&) = delete;
  WriteBuffer& operator=(const WriteBuffer&) = delete;
  char* get() { return p_; }

 private:
  char frame_[kFrameBuffer];
  char* p_ = nullptr;
  bool heap_ = false;
};

bool PageOpen(PsPdev* pdev) { return pdev->page.fInPage != 0; }
bool BinaryTokensNow(PsPdev* pdev) { return pdev->output.fBinaryTokens != 0 && PageOpen(pdev); }

// ---------------------------------------------------------------- pass-through wrapper
// Every write of the writer ends here: a failure aborts the job (the write rule).
INT32 RawWrite(PsPdev* pdev, const void* bytes, DWORD cb) {
  if (WriteOutputChain(pdev, static_cast<const BYTE*>(bytes), cb)) return 1;
  MarkJobAborted(pdev);
  return 0;
}

void WrapperText(PsPdev* pdev, const char* text) { RawWrite(pdev, text, static_cast<DWORD>(std::strlen(text))); }

void WrapperPrintf(PsPdev* pdev, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[256];
  const size_t n = FormatWith(FormatMode::PostScript, text, sizeof text, format, args, FALSE);
  va_end(args);
  RawWrite(pdev, text, static_cast<DWORD>(n < sizeof text ? n : sizeof text - 1));
}

// A 32.32 fixed value through the procedure set's _cv64.
void Write64Raw(PsPdev* pdev, LONGLONG v) {
  const bool negative = v < 0;
  const ULONGLONG m = negative ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
  WrapperPrintf(pdev, "%u %u _cv64", static_cast<DWORD>(m >> 32), static_cast<DWORD>(m & 0xFFFFFFFFu));
  if (negative) WrapperText(pdev, " neg");
}

// A matrix: four 32.32 values and an integer translation.
void WriteMatrix(PsPdev* pdev, const LONGLONG (&m)[4], LONG tx, LONG ty) {
  WrapperText(pdev, "[");
  for (int i = 0; i < 4; ++i) {
    if (i) WrapperText(pdev, " ");
    Write64Raw(pdev, m[i]);
  }
  WrapperPrintf(pdev, " %l %l", tx, ty);
  WrapperText(pdev, "]");
}

// The page transform of the wrapper procedures: default user space (points, y up)
// onto the driver's device-pixel space (y down), flipped at the paper's height.
void PageTransform(PsPdev* pdev, LONGLONG (&m)[4], LONG* tx, LONG* ty) {
  const LONGLONG scale = (static_cast<LONGLONG>(EffectiveResolution(pdev)) << 32) / 72;
  m[0] = scale;
  m[1] = m[2] = 0;
  m[3] = -scale;
  *tx = 0;
  *ty = pdev->pageGeometry[1];
}

// The procedures that bracket application PostScript: once per job, as driver data.
void WriteWrapperProcedures(PsPdev* pdev) {
  const bool eps = IsEpsOrOverlayJob(pdev);
  const char* procset = pdev->output.fNoOutputMode || PsGetOutputDestination(pdev) == 2 ? "QJX_EPS_97" : "QJX_PS_97";
  const INT32* g = pdev->pageGeometry;  // paper w, h, imageable w, h, left, top
  // A structured job brackets them: a page that carries them is read as a whole.
  const bool bracket = PsGetDSC(pdev) > 0;
  if (bracket) {
    WrapperText(pdev, "\n%%BeginResource: procset QJX_PassThrough 1.0 0\n");
    NoteDscResource(pdev, kDscResourceSupplied, "procset", "QJX_PassThrough 1.0 0");
  }
  WrapperPrintf(pdev, "/_qz4jPT_START { %s begin gs\n", procset);
  WrapperText(pdev, "/ctm1 matrix currentmatrix def\n");
  if (!eps) {
    // The drawing surface in the driver's pixels: its origin is the printable
    // area's corner, so the margins are no offset here.
    WrapperText(pdev, "initclip  { n ");
    WrapperPrintf(pdev, "%d %d %d %d rectclip", 0, 0, g[2], g[3]);
    WrapperText(pdev, " } if ");
  }
  WrapperText(pdev, " n 0 0 M\n");
  WrapperText(pdev, "userdict /set_sm_called known {\n");
  if (!eps) {
    // The page transform: default user space (points, y up) onto the driver's
    // device-pixel space (y down). A page the player replays in its page window has
    // the window's transform put around each stretch (BeginPageWindow).
    LONGLONG m[4];
    LONG tx = 0, ty = 0;
    PageTransform(pdev, m, &tx, &ty);
    WriteMatrix(pdev, m, tx, ty);
    WrapperText(pdev, " concat\n");
  } else {
    // The EPS's drawing space runs down from the paper's top: turned up, it starts
    // at the paper's foot again, where default user space starts.
    WrapperText(pdev, "1 -1 scale\n");
    WrapperPrintf(pdev, "0 %d translate\n", -g[1]);
    WrapperText(pdev, "initclip  { n ");
    WrapperPrintf(pdev, "%d %d %d %d rectclip", 0, 0, g[0], g[1]);
    WrapperText(pdev, " } if ");
    WrapperPrintf(pdev, "%d 72 div dup scale\n", EffectiveResolution(pdev));
  }
  WrapperText(pdev, "\n} if\n");
  WrapperText(pdev, "/ctm2 matrix currentmatrix def\n");
  WrapperText(pdev, "end } bind def\n");
  WrapperText(pdev,
              "/_qz4jPT_END { ctm2 matrix invertmatrix concat ctm1 concat matrix currentmatrix  gr setmatrix } "
              "bind def\n");
  if (bracket) WrapperText(pdev, "%%EndResource\n");
  pdev->wrapper.fWrapperProcsSent = 1;
}

// While the player replays a page in its window (a page placed in a cell of a side, or
// turned), the application's PostScript of the page goes into that window as the
// page's drawing does: around the wrapper, the procedures' page transform P is turned
// into the window's W (P^-1 x W is concatenated first, so that the procedures' own P
// gives W) and taken back after it. The window maps the page's device pixels onto the
// side's (m11, m12, m21, m22 in 32.32) and the page's paper corner, default user
// space's origin, onto (x1, y1).
void BeginPageWindow(PsPdev* pdev) {
  const PdevPage& page = pdev->page;
  if (!page.fInPageWindow || page.fPageWindowIdentity || IsEpsOrOverlayJob(pdev)) return;
  const DWORD* w = page.adwPageWindow;
  auto fixed = [w](int i) { return static_cast<LONGLONG>(static_cast<ULONGLONG>(w[2 * i + 1]) << 32 | w[2 * i]); };
  // The record comes through an escape: a scale beyond 2^16 either way is no page's.
  constexpr LONGLONG kLimit = LONGLONG(1) << 48;
  for (int i = 0; i < 4; ++i)
    if (fixed(i) <= -kLimit || fixed(i) >= kLimit) return;
  const LONGLONG r = EffectiveResolution(pdev);
  const LONGLONG window[4] = {fixed(0) * r / 72, fixed(1) * r / 72, -fixed(2) * r / 72, -fixed(3) * r / 72};
  LONGLONG plain[4];
  LONG tx = 0, ty = 0;
  PageTransform(pdev, plain, &tx, &ty);
  WrapperText(pdev, "\ngsave ");
  WriteMatrix(pdev, plain, tx, ty);
  WrapperText(pdev, " matrix invertmatrix ");
  WriteMatrix(pdev, window, static_cast<LONG>(w[10]), static_cast<LONG>(w[11]));
  WrapperText(pdev, " matrix concatmatrix concat");
  pdev->wrapper.fWindowMapped = 1;
}

void TextStart(PsPdev* pdev) {
  if (!pdev->wrapper.fWrapperProcsSent) WriteWrapperProcedures(pdev);
  BeginPageWindow(pdev);
  RawWrite(pdev, kPassThroughStart, sizeof kPassThroughStart - 1);
  pdev->wrapper.fInsideWrapper = 1;
}
// The application's PostScript is a document of its own in every mode: the job
// claims conformance (its header and %%Page comments) whatever fDSC says, so what
// the application embeds (an EPS with its %%Trailer and %%EOF) stays bracketed.
void TextBegin(PsPdev* pdev) { WrapperText(pdev, "%%BeginDocument: Postscript_Data\n"); }
void TextEndDocument(PsPdev* pdev) { WrapperText(pdev, "%%EndDocument\n"); }
void TextEnd(PsPdev* pdev) {
  if (!pdev->wrapper.fInsideWrapper) return;
  RawWrite(pdev, kPassThroughEnd, sizeof kPassThroughEnd - 1);
  pdev->wrapper.fInsideWrapper = 0;
  if (pdev->wrapper.fWindowMapped) WrapperText(pdev, "grestore\n");
  pdev->wrapper.fWindowMapped = 0;
}

// An application's data opens a stretch of its own inside the wrapper (its document
// bracket in it); the driver's data closes the open one, bracket and wrapper.
void SwitchWrapper(PsPdev* pdev, INT32 kind) {
  if (kind == kDataKindKeep || !pdev->wrapper.fWrapping) return;
  const WrapperState to = kind == kDataKindApp ? WrapperState::Application : WrapperState::Driver;
  if (to == pdev->wrapper.dwWrapperState) return;
  pdev->wrapper.dwWrapperState = to;
  if (to == WrapperState::Application) {
    TextStart(pdev);
    TextBegin(pdev);
  } else {
    TextEndDocument(pdev);
    TextEnd(pdev);
  }
}

INT32 WriteFormatted(PsPdev* pdev, const char* format, va_list args) {
  const BOOL full = (pdev->dwJobFlags & kJobFlagAppPostScriptSent) != 0;
  const bool binary = BinaryTokensNow(pdev) && !(format[0] == '%' && format[1] == '%');
  const FormatMode mode = binary ? FormatMode::Binary : FormatMode::PostScript;
  // Formatted once into the frame; only text longer than the frame is formatted
  // again, into a heap buffer of the size the first pass measured.
  va_list again;
  va_copy(again, args);
  char frame[kFrameBuffer];
  const size_t n = FormatWith(mode, frame, sizeof frame, format, args, full);
  if (n < sizeof frame) {
    va_end(again);
    return PsWrite(pdev, frame, static_cast<DWORD>(n), pdev->wrapper.iDataKind);
  }
  WriteBuffer buffer(n + 1);
  if (buffer.get() == nullptr) {
    va_end(again);
    MarkJobAborted(pdev);
    return -1;
  }
  FormatWith(mode, buffer.get(), n + 1, format, again, full);
  va_end(again);
  if (n > 0xFFFFFFFFu) {
    MarkJobAborted(pdev);
    return 0;
  }
  return PsWrite(pdev, buffer.get(), static_cast<DWORD>(n), pdev->wrapper.iDataKind);
}

int HexValue(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u > '9' ? (u & 0x5F) - 7 : u) - '0';
}

}  // namespace

// ---------------------------------------------------------------- the write path
BOOL PsBeginWrite(PsPdev* pdev, INT32 kind) {
  if (pdev == nullptr || IsJobAborted(pdev)) return FALSE;
  if (!(pdev->dwPageFlags & kPageFlagOutputBegun) && !BeginPageOutput(pdev)) return FALSE;
  if (IsJobAborted(pdev)) return FALSE;
  SwitchWrapper(pdev, kind);
  return TRUE;
}

INT32 PsWrite(PsPdev* pdev, const void* bytes, DWORD cb, INT32 kind) {
  if (!PsBeginWrite(pdev, kind)) return 0;
  return RawWrite(pdev, bytes, cb);
}

INT32 PsWriteString(PsPdev* pdev, const char* text, INT32 kind) {
  if (text == nullptr) return 0;
  return PsWrite(pdev, text, static_cast<DWORD>(std::strlen(text)), kind);
}

INT32 PsPrintfV(PsPdev* pdev, const char* format, va_list args) {
  if (pdev == nullptr || format == nullptr) return 0;
  return WriteFormatted(pdev, format, args);
}

INT32 pswriter_detail::PsPrintfArgs(PsPdev* pdev, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const INT32 r = PsPrintfV(pdev, format, args);
  va_end(args);
  return r;
}

size_t PsFormat(char* buffer, size_t cbBuffer, const char* format, va_list args, BOOL fullBooleans) {
  return FormatWith(FormatMode::PostScript, buffer, cbBuffer, format, args, fullBooleans);
}

size_t PsFormatBinary(char* buffer, size_t cbBuffer, const char* format, va_list args, BOOL fullBooleans) {
  return FormatWith(FormatMode::Binary, buffer, cbBuffer, format, args, fullBooleans);
}

size_t FormatStringV(char* buffer, size_t cbBuffer, const char* format, va_list args) {
  return FormatWith(FormatMode::General, buffer, cbBuffer, format, args, TRUE);
}

size_t pswriter_detail::FormatStringArgs(char* buffer, size_t cbBuffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = FormatStringV(buffer, cbBuffer, format, args);
  va_end(args);
  return n;
}

char* FormatDecimal(char* buffer, INT32 value) {
  char* p = buffer;
  // The magnitude as unsigned, so that INT_MIN keeps all its digits.
  DWORD m = static_cast<DWORD>(value);
  if (value < 0) {
    *p++ = '-';
    m = 0u - m;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  while (n > 0) *p++ = digits[--n];
  *p = 0;
  return p;
}

INT32 PsWriteHexLiteral(PsPdev* pdev, const char* text, DWORD cb) {
  if (pdev == nullptr || text == nullptr) return 0;
  if (cb == 0) cb = static_cast<DWORD>(std::strlen(text));
  if (!PsBeginWrite(pdev, pdev->wrapper.iDataKind)) return 1;
  WriteBuffer buffer(cb + 1);  // the result is never longer than the text
  char* out = buffer.get();
  if (out == nullptr) return 0;
  DWORD n = 0;
  bool inGroup = false;
  int high = -1;  // the first digit of a pair, when one is pending
  for (DWORD i = 0; i < cb; ++i) {
    const char c = text[i];
    if (!inGroup) {
      if (c == '<') {
        inGroup = true;
        high = -1;
      } else {
        out[n++] = c;
      }
      continue;
    }
    if (c == '>') {
      if (high >= 0) out[n++] = static_cast<char>(high << 4);
      inGroup = false;
      continue;
    }
    if (high < 0) {
      const int v = HexValue(c);
      high = (v >= 0 && v < 16) ? v : 0;  // a first character outside '0'..'?' counts 0
    } else {
      const int v = HexValue(c);
      out[n++] = static_cast<char>((high << 4) | ((v >= 0 && v < 16) ? v : 0));
      high = -1;
    }
  }
  if (inGroup && high >= 0) out[n++] = static_cast<char>(high << 4);
  return RawWrite(pdev, out, n);
}

INT32 PsWriteHex(PsPdev* pdev, DWORD cb, const BYTE* bytes, INT32 kind) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (pdev == nullptr || (bytes == nullptr && cb != 0)) return 0;
  char line[129];
  INT32 result = 1;
  DWORD i = 0;
  while (i < cb) {
    DWORD n = 0;
    for (; n < 128 && i < cb; ++i) {
      line[n++] = kDigits[bytes[i] >> 4];
      line[n++] = kDigits[bytes[i] & 0xF];
    }
    if (n == 128) line[n++] = '\n';
    result = PsWrite(pdev, line, n, kind);
    if (result == 0) return 0;
  }
  return result;
}

INT32 PsWriteNumberArray(PsPdev* pdev, const INT32* values, DWORD count) {
  if (pdev == nullptr || (values == nullptr && count != 0)) return 0;
  INT32 result = 1;
  const bool binary = BinaryTokensNow(pdev);
  for (DWORD i = 0; i < count; ++i) {
    char text[16];
    size_t n;
    if (binary) {
      Out out(text, sizeof text);
      PutBinaryToken(out, values[i]);
      n = out.Finish();
    } else {
      char* end = FormatDecimal(text, values[i]);
      *end++ = ' ';
      n = static_cast<size_t>(end - text);
    }
    result = PsWrite(pdev, text, static_cast<DWORD>(n), pdev->wrapper.iDataKind);
    if (result == 0) return 0;
  }
  return result;
}

INT32 PsWriteNumbers(PsPdev* pdev, DWORD count, ...) {
  if (pdev == nullptr) return 0;
  va_list args;
  va_start(args, count);
  INT32 result = 1;
  const bool binary = BinaryTokensNow(pdev);
  for (DWORD i = 0; i < count && result != 0; ++i) {
    const INT32 v = va_arg(args, INT32);
    char text[16];
    size_t n;
    if (binary) {
      Out out(text, sizeof text);
      PutBinaryToken(out, v);
      n = out.Finish();
    } else {
      char* p = text;
      if (i != 0) *p++ = ' ';
      n = static_cast<size_t>(FormatDecimal(p, v) - text);
    }
    result = PsWrite(pdev, text, static_cast<DWORD>(n), pdev->wrapper.iDataKind);
  }
  va_end(args);
  return result;
}

INT32 PsWrite64(PsPdev* pdev, DWORD low, DWORD high) {
  if (pdev == nullptr) return 0;
  const auto v = static_cast<LONGLONG>((static_cast<ULONGLONG>(high) << 32) | low);
  const bool negative = v < 0;
  const ULONGLONG m = negative ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
  INT32 r = PsPrintf(pdev, "%u %u _cv64", static_cast<DWORD>(m >> 32), static_cast<DWORD>(m & 0xFFFFFFFFu));
  if (r > 0 && negative) r = PsWrite(pdev, " neg", 4, pdev->wrapper.iDataKind);
  return r;
}

BOOL WINAPI pdlWriteDev(PsPdev* pdev, DWORD flags, const void* data, DWORD cb) {
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & kWriteDevSkipInNoOutput) && pdev->output.fNoOutputMode) return TRUE;
  if (data == nullptr && cb != 0) return FALSE;
  return PsWrite(pdev, data, cb, pdev->wrapper.iDataKind) > 0;
}

// ---------------------------------------------------------------- string helpers
void AnsiToWide(WCHAR* buffer, const char* text, DWORD count) {
  if (buffer == nullptr || text == nullptr) return;
  if (count == 0) count = static_cast<DWORD>(std::strlen(text)) + 1;
  ULONG bytes = 0;
  EngMultiByteToUnicodeN(buffer, count * sizeof(WCHAR), &bytes, const_cast<char*>(text),
                         static_cast<ULONG>(std::strlen(text)));
  const DWORD written = bytes / sizeof(WCHAR);
  buffer[written < count ? written : count - 1] = 0;
  buffer[count - 1] = 0;
}

void WideToAnsi(char* buffer, const WCHAR* text, DWORD cb) {
  if (buffer == nullptr || text == nullptr) return;
  DWORD len = 0;
  while (text[len] != 0) ++len;
  if (cb == 0) cb = len + 1;
  ULONG bytes = 0;
  EngUnicodeToMultiByteN(buffer, cb, &bytes, const_cast<WCHAR*>(text), len * sizeof(WCHAR));
  buffer[bytes < cb ? bytes : cb - 1] = 0;
  buffer[cb - 1] = 0;
}

void CopyBounded(char* buffer, const char* text, size_t size) {
  if (buffer == nullptr || size == 0) return;
  size_t i = 0;
  if (text != nullptr)
    for (; i + 1 < size && text[i] != 0; ++i) buffer[i] = text[i];
  std::memset(buffer + i, 0, size - i);
}

// The recorder's escapes: the journal strings and page control the UI DLL steers the
// recording with, the job-data escapes, the escapes kept for the printer at replay
// time (queued until the document header exists), SETCOPYCOUNT and a few forwarded
// to the core. Escapes come from any application: every payload is measured first.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <qz/platform.h>

#include "Recorder.h"
#include "mdlib/DevmodeRules.h"

namespace recorder {
namespace {

ULONG Refuse() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return ULONG(-1);
}

WORD U16At(const void* p, size_t at) {
  WORD v;
  std::memcpy(&v, static_cast<const BYTE*>(p) + at, 2);
  return v;
}
DWORD U32At(const void* p, size_t at) {
  DWORD v;
  std::memcpy(&v, static_cast<const BYTE*>(p) + at, 4);
  return v;
}

ULONG ForwardToCore(JfPdevState* s, SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PsFuncTable* core = CoreTable(s);
  return core && core->pfnPsEscape ? core->pfnPsEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut) : 0;
}

ULONG IsEscapeSupportedByCore(JfPdevState* s, SURFOBJ* pso, ULONG code) {
  ULONG asked = code;
  const ULONG core = ForwardToCore(s, pso, QUERYESCSUPPORT, sizeof asked, &asked, 0, nullptr);
  if (s->fNoInstanceAnswer || core == 0) return core;
  if (const journal::ObjectEntry* e = journal::FindObjectEntry(&s->w, code, nullptr, journal::OTK_EscapeAnswers))
    return e->dwValue;
  DWORD question[2] = {code, 1};
  if (JobQuery(s, 2, question) == 1) {
    journal::AddObjectEntry(&s->w, question[1], &code, journal::OTK_EscapeAnswers);
    return question[1];
  }
  s->fNoInstanceAnswer = TRUE;
  return core;
}

ULONG QueryJfEscapeSupport(JfPdevState* s, SURFOBJ* pso, ULONG code) {
  switch (code) {
    case JESC_SETCOPYCOUNT: case JESC_PASSTHROUGH: case JESC_GETTECHNOLOGY: case JESC_EPSPRINTING:
    case JESC_POSTSCRIPT_DATA: case JESC_POSTSCRIPT_IGNORE: case JESC_DOWNLOADFACE: case JESC_BEGIN_PATH:
    case JESC_CLIP_TO_PATH: case JESC_END_PATH: case JESC_DOWNLOADHEADER: case JESC_POSTSCRIPT_PASSTHROUGH:
    case JESC_POSTSCRIPT_IDENTIFY: case JESC_GET_PS_FEATURESETTING: case JESC_SPCLPASSTHROUGH2:
    case JESC_BOOLEAN_QUERY:
      return IsEscapeSupportedByCore(s, pso, code) ? 1 : 0;
    case JESC_PRINTER_FONT_LIST: case JESC_FILE_MODE:
      return 1;
    default:
      return code >= JESC_GET_JOURNAL_PATH && code <= JESC_SET_PRINTER_NAME ? 1 : 0;
  }
}

std::vector<BYTE>* JournalString(JfPdevState* s, ULONG code) {
  switch (code) {
    case JESC_GET_JOURNAL_PATH: case JESC_SET_JOURNAL_PATH: return &s->journalPath;
    case JESC_GET_OUTPUT_NAME: case JESC_SET_OUTPUT_NAME: return &s->outputName;
    case JESC_GET_DOCUMENT_NAME: case JESC_SET_DOCUMENT_NAME: return &s->documentName;
    case JESC_GET_PRINTER_NAME: case JESC_SET_PRINTER_NAME: return &s->printerName;
    default: return nullptr;
  }
}

bool EqualNoCase(char16_t a, char16_t b) {
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return up(a) == up(b);
}

}  // namespace

// A journal path names a temporary file the UI DLL made with GetTempFileNameW in this
// process for this job (qz::HoldsMadeTempFile): known by its identity, never by its
// name, which anyone may give a file of their own in the temporary folder. The bytes
// are UTF-16, terminated or not; after a terminator only NULs may follow; the path
// goes no further up and names nothing below the folder.
bool IsAcceptableJournalPath(const BYTE* data, size_t length) {
  if (data == nullptr || length == 0 || length % 2 != 0 || length > 2 * MAX_PATH + 2) return false;
  std::u16string path(length / 2, u'\0');
  std::memcpy(path.data(), data, length);
  const size_t end = path.find(u'\0');
  if (end != std::u16string::npos) {
    if (path.find_first_not_of(u'\0', end) != std::u16string::npos) return false;
    path.resize(end);
  }
  WCHAR folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  if (n == 0 || n >= MAX_PATH) return false;
  std::u16string temp(folder, n);
  if (temp.back() != u'\\') temp += u'\\';
  if (path.size() <= temp.size()) return false;
  for (size_t i = 0; i < temp.size(); ++i)
    if (!EqualNoCase(path[i], temp[i])) return false;
  const std::u16string_view name = std::u16string_view(path).substr(temp.size());
  return name.find_first_of(u"\\/:") == std::u16string_view::npos && name.find(u"..") == std::u16string_view::npos &&
         qz::HoldsMadeTempFile(path);
}

namespace {

ULONG SetJournalString(JfPdevState* s, ULONG code, ULONG length, const void* data) {
  std::vector<BYTE>* str = JournalString(s, code);
  if (str == nullptr) return 0;
  str->clear();
  if (length == 0 || data == nullptr) return 0;
  // Escapes come from any application; the journal path is a file the recorder
  // overwrites and the player deletes, so only the UI DLL's own temporary file is taken.
  if (code == JESC_SET_JOURNAL_PATH && !IsAcceptableJournalPath(static_cast<const BYTE*>(data), length)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  try {
    str->assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

ULONG GetJournalString(JfPdevState* s, ULONG code, ULONG length, void* buffer) {
  const std::vector<BYTE>* str = JournalString(s, code);
  if (str == nullptr) return 0;
  if (buffer && !str->empty() && length) {
    const ULONG n = std::min<ULONG>(length, ULONG(str->size()));
    std::memcpy(buffer, str->data(), n);
    return n;
  }
  return ULONG(str->size());
}

ULONG SetCopyCountEscape(JfPdevState* s, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (pvIn == nullptr || (cjIn != 2 && cjIn != 4) || (pvOut != nullptr && cjOut != 0 && cjOut != 2 && cjOut != 4))
    return Refuse();
  PsPdevHead* pdev = s->pPdev;
  DriverInstance* inst = s->pInstance;
  const DWORD asked = cjIn == 2 ? U16At(pvIn, 0) : U32At(pvIn, 0);
  const INT32 most = inst ? std::max<INT32>(GetMaxCopies(inst, pdev->pSettings), 1) : 1;
  const INT32 n = INT32(std::clamp<LONGLONG>(LONGLONG(asked), 1, most));
  DEVMODEW* dm = CurrentDevmode(pdev);
  if (n != dm->dmCopies) {
    dm->dmCopies = SHORT(n);
    if (inst && inst->pfnMapPublicCopies) inst->pfnMapPublicCopies(inst, pdev->pSettings);
    if (s->dwFlags & kJfHeaderWritten) {
      const DWORD size = DevmodeBytes(dm);
      try {
        s->pendingDevmode.assign(reinterpret_cast<const BYTE*>(dm), reinterpret_cast<const BYTE*>(dm) + size);
      } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return ULONG(-1);
      }
    }
  }
  if (pvOut && cjOut == 2) {
    const WORD v = WORD(n);
    std::memcpy(pvOut, &v, 2);
  } else if (pvOut && cjOut == 4) {
    const DWORD v = DWORD(n);
    std::memcpy(pvOut, &v, 4);
  }
  return 1;
}

// 15001: new settings over the current ones. A block whose DEVMODE does not have the
// current one's shape is refused; any other is checked and corrected as an outside
// DEVMODE would be.
ULONG SetSettings(JfPdevState* s, ULONG cjIn, PVOID pvIn) {
  PsPdevHead* pdev = s->pPdev;
  DriverInstance* inst = s->pInstance;
  const DWORD size = inst ? inst->dwSettingsSize : 0;
  const DEVMODEW* current = CurrentDevmode(pdev);
  if (pvIn == nullptr || size == 0 || cjIn < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return Refuse();
  DEVMODEW head{};
  std::memcpy(&head, pvIn, std::min<size_t>(cjIn, sizeof head));
  const DWORD cbDevmode = DevmodeBytes(&head);
  if (head.dmSize != current->dmSize || head.dmDriverExtra != current->dmDriverExtra || cbDevmode > cjIn ||
      cbDevmode > size)
    return Refuse();
  std::vector<BYTE> devmode(static_cast<const BYTE*>(pvIn), static_cast<const BYTE*>(pvIn) + cbDevmode);
  std::memcpy(pdev->pSettings, pvIn, std::min<size_t>(cjIn, size));
  MergeDevmode(inst, pdev->pSettings, reinterpret_cast<const DEVMODEW*>(devmode.data()), cbDevmode);
  // The journal carries the job's DEVMODE, not its printer settings: printer fonts
  // turned off for the job go into it as the settings publish them (every TrueType
  // face downloaded), so that the played job prints its faces as this one would.
  if (size >= inst->dwOffsetPS + sizeof(PrinterSettingsBlock) &&
      !PrinterBlock(inst, pdev->pSettings)->fUsePrinterFonts) {
    auto* dm = reinterpret_cast<DEVMODEW*>(pdev->pSettings);
    dm->dmTTOption = DMTT_DOWNLOAD;
    dm->dmFields |= DM_TTOPTION;
  }
  return 1;
}

}  // namespace

void FreeQueuedEscapes(JfPdevState* s) {
  s->queued.clear();
  s->cbQueued = 0;
}

void RecordEscape(JfPdevState* s, WORD code, const void* data, DWORD length, BOOL raw) {
  const bool started = (s->dwFlags & kJfHeaderWritten) != 0;
  if (s->w.dwError && started) return;
  if (length && data == nullptr) length = 0;
  if (started) {
    BYTE head[journal::kQueuedEscapeHeadSize];
    std::memcpy(head, &code, 2);
    std::memcpy(head + 2, &length, 4);
    WriteOpcode(s, journal::JREC_ESCAPE);
    Write(s, head, sizeof head);
    if (length) Write(s, data, length);
    return;
  }
  const ULONGLONG grown = ULONGLONG(s->cbQueued) + length + (raw ? 0 : journal::kQueuedEscapeHeadSize);
  if (grown > 0xFFFFFFFFull) {
    Latch(s, ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  try {
    JfQueuedEscape q{code, DWORD(raw), {}};
    q.data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + length);
    s->queued.push_back(std::move(q));
  } catch (const std::bad_alloc&) {
    Latch(s, ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  s->cbQueued = DWORD(grown);
}

ULONG WINAPI JfEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PsPdevHead* pdev = PdevOfSurface(pso);
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr) return ULONG(-1);
  if (cjIn && pvIn == nullptr) cjIn = 0;
  if (cjOut && pvOut == nullptr) cjOut = 0;
  auto supported = [&] { return IsEscapeSupportedByCore(s, pso, iEsc) != 0; };
  switch (iEsc) {
    case JESC_QUERYESCSUPPORT:
      return cjIn >= 4 ? QueryJfEscapeSupport(s, pso, U32At(pvIn, 0)) : 0;
    case JESC_SETCOPYCOUNT:
      return supported() ? SetCopyCountEscape(s, cjIn, pvIn, cjOut, pvOut) : 0;
    case JESC_PASSTHROUGH:
    case JESC_POSTSCRIPT_DATA:
    case JESC_POSTSCRIPT_PASSTHROUGH: {
      if (!supported()) return 0;
      if (cjIn < 2) return Refuse();
      const WORD n = U16At(pvIn, 0);
      if (cjIn < ULONG(n) + 2) return Refuse();
      if (!(s->dwFlags & kJfHeaderWritten) && !StartJournalPage(pdev, 1)) return ULONG(-1);
      RecordEscape(s, WORD(iEsc), pvIn, ULONG(n) + 2, FALSE);
      return n;
    }
    case JESC_GETTECHNOLOGY:
    case JESC_GET_PS_FEATURESETTING:
      return supported() ? ForwardToCore(s, pso, iEsc, cjIn, pvIn, cjOut, pvOut) : 0;
    case JESC_EPSPRINTING:
    case JESC_POSTSCRIPT_IGNORE:
    case JESC_BOOLEAN_QUERY:
      if (!supported()) return 0;
      if (cjIn < 2) return Refuse();
      RecordEscape(s, WORD(iEsc), pvIn, 2, FALSE);
      return 1;
    case JESC_BEGIN_PATH:
    case JESC_END_PATH:
      if (!supported()) return 0;
      RecordEscape(s, WORD(iEsc), nullptr, 0, FALSE);
      return 1;
    case JESC_CLIP_TO_PATH:
      if (!supported()) return 0;
      if (cjIn < 4) return Refuse();
      RecordEscape(s, WORD(iEsc), pvIn, 4, FALSE);
      return 1;
    case JESC_DOWNLOADHEADER:
      if (!supported()) return 0;
      RecordEscape(s, WORD(iEsc), nullptr, 0, FALSE);
      return ForwardToCore(s, pso, iEsc, cjIn, pvIn, cjOut, pvOut);
    case JESC_POSTSCRIPT_IDENTIFY:
      if (!supported()) return 0;
      RecordEscape(s, WORD(iEsc), pvIn, cjIn, FALSE);
      return ForwardToCore(s, pso, iEsc, cjIn, pvIn, cjOut, pvOut);
    case JESC_SPCLPASSTHROUGH2: {
      if (!supported()) return 0;
      if (cjIn < 6) return Refuse();
      const ULONG n = U16At(pvIn, 4);
      if (cjIn < n + 6) return Refuse();
      RecordEscape(s, WORD(iEsc), pvIn, n + 6, FALSE);
      return n + 6;
    }
    case JESC_GET_SETTINGS: {
      const DWORD size = s->pInstance ? s->pInstance->dwSettingsSize : 0;
      if (pvOut && cjOut) std::memcpy(pvOut, pdev->pSettings, std::min<ULONG>(cjOut, size));
      return 1;
    }
    case JESC_SET_SETTINGS:
      return SetSettings(s, cjIn, pvIn);
    case JESC_SETTINGS_SIZE:
      return s->pInstance ? s->pInstance->dwSettingsSize : 0;
    case JESC_CANCEL:
      pdev->fCancelled = TRUE;
      return 1;
    case JESC_PHYSICAL_PAGE:
      return s->dwPhysicalPage;
    case JESC_RECORD12:
      if (cjIn < 12) return Refuse();
      RecordEscape(s, WORD(iEsc), pvIn, 12, FALSE);
      return 1;
    case JESC_PRINTER_FONT_LIST:
      SetPrinterFontList(s, static_cast<const BYTE*>(pvIn), cjIn);
      return 1;
    case JESC_GET_JOURNAL_PATH:
    case JESC_GET_OUTPUT_NAME:
    case JESC_GET_DOCUMENT_NAME:
    case JESC_GET_PRINTER_NAME:
      return GetJournalString(s, iEsc, cjOut, pvOut);
    case JESC_SET_JOURNAL_PATH:
    case JESC_SET_OUTPUT_NAME:
    case JESC_SET_DOCUMENT_NAME:
    case JESC_SET_PRINTER_NAME:
      return SetJournalString(s, iEsc, cjIn, pvIn);
    case JESC_START_PAGE:
      StartJournalPage(pdev, 0);
      return 0;
    case JESC_SEND_PAGE:
      if (s->w.dwError == 0) JfSendPage(pso);
      if (cjIn >= 4) {
        const DWORD k = U32At(pvIn, 0);
        s->dwJobPage = k < s->dwJobPage ? s->dwJobPage - k : 0;
        s->dwInstructionPage = s->dwJobPage;
        s->settings.b[journal::JFS_LeadingPages] = BYTE(k);
        WriteCounters(s);
      }
      return 0;
    case JESC_FILE_MODE:
      if (cjIn == 4) s->w.fFileMode = U32At(pvIn, 0);
      return 1;
    case JESC_CORE_DIRECT:
      return ForwardToCore(s, pso, iEsc, cjIn, pvIn, cjOut, pvOut);
    default:
      return ULONG(-1);
  }
}

// DrawEscape: an EPS figure is recorded whole, its corners in the page's device units,
// for the player to place in the page's place on the sheet. The driver that prints the
// journal takes a figure where it takes the application's PostScript, so the figure is
// taken here on the same answer as EPSPRINTING.
ULONG WINAPI JfDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ*, RECTL*, ULONG cjIn, PVOID pvIn) {
  PsPdevHead* pdev = PdevOfSurface(pso);
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr) return ULONG(-1);
  if (cjIn && pvIn == nullptr) cjIn = 0;
  if (iEsc == JESC_QUERYESCSUPPORT) {
    if (cjIn < 2) return Refuse();
    const WORD asked = U16At(pvIn, 0);
    return asked == JESC_QUERYESCSUPPORT || asked == JESC_ENCAPSULATED_POSTSCRIPT ? 1 : 0;
  }
  if (iEsc != JESC_ENCAPSULATED_POSTSCRIPT || !IsEscapeSupportedByCore(s, pso, JESC_EPSPRINTING)) return ULONG(-1);
  if (cjIn < journal::kEpsFigureHeadSize) return Refuse();
  const DWORD size = U32At(pvIn, 0);
  if (size < journal::kEpsFigureHeadSize || size > cjIn) return Refuse();
  if (!(s->dwFlags & kJfHeaderWritten) && !StartJournalPage(pdev, 1)) return ULONG(-1);
  if (s->w.dwError) return ULONG(-1);
  WriteOpcode(s, journal::JREC_EPS_FIGURE);
  WriteU32(s, size);
  Write(s, pvIn, size);
  return s->w.dwError == 0 ? 1 : ULONG(-1);
}

}  // namespace recorder

// The document events of a DC of this driver.
#include "DocumentEvents.h"

#include <qz/platform.h>
#include <qz/processes.h>
#include <qz/userfile.h>
#include <commdlg.h>
#include <processthreadsapi.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "JournalSecrets.h"
#include "PlainFilePath.h"
#include "UiDll.h"
#include "mdlib/LibraryServices.h"
#include "mdlib/SecureJob.h"
#include "mdlib/SettingsBlocks.h"

#ifndef CREATE_DEFAULT_ERROR_MODE
#define CREATE_DEFAULT_ERROR_MODE 0x04000000
#endif
#ifndef NORMAL_PRIORITY_CLASS
#define NORMAL_PRIORITY_CLASS 0x00000020
#endif
#ifndef EPSPRINTING
#define EPSPRINTING 33
#endif

namespace {

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: " + text + u"\r\n").c_str()); }

// Guards g_documentStrings. The map is shared by the DCs of the whole process, so
// KeepDocumentString and FreeDocumentStrings both take this lock before they touch it.
std::mutex g_stringsLock;
// The strings are separate heap objects and the vector holds only pointers to them. When the
// vector grows, the pointers move but the characters do not, so an address handed out by
// KeepDocumentString stays valid until FreeDocumentStrings.
std::map<HDC, std::vector<std::u16string*>> g_documentStrings;

// A string missing from the module, or a null module, gives the fallback, and a null fallback
// gives an empty text. LoadStringW cuts a text to the buffer, so no result is longer than 259
// characters.
std::u16string LoadText(HMODULE module, UINT id, const char16_t* fallback) {
  WCHAR buffer[260] = {};
  if (module && LoadStringW(module, id, buffer, 260) > 0) return buffer;
  return fallback ? fallback : u"";
}

// The bounded text of a WCHAR field.
std::u16string FieldText(const WCHAR* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  // A field filled to its last character has no terminator; the scan then stops at the capacity
  // and the result has exactly that many characters.
  return std::u16string(field, n);
}

// Only the letters a to z are folded, so the result does not depend on the locale. Accented
// letters must match exactly.
bool EqualsNoCase(std::u16string a, std::u16string b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
    if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Data too short for the whole block gives NULL. That also covers a failed GetJobData, which
// returns NULL with a size of 0, so callers need only test this result.
const DocumentSettingsBlock* DocumentBlock(const BYTE* data, DWORD size) {
  return size >= sizeof(DocumentSettingsBlock) ? reinterpret_cast<const DocumentSettingsBlock*>(data) : nullptr;
}

// The session block of job data of the instance's layout, or NULL.
SessionSettingsBlock* SessionBlock(const DriverInstance* instance, BYTE* data, DWORD size) {
  if (instance == nullptr || data == nullptr) return nullptr;
  // The sum is made in 64 bits because the offset and the block size could wrap around in 32 bits
  // and then pass the comparison.
  if (uint64_t(instance->dwOffsetSS) + sizeof(SessionSettingsBlock) > size) return nullptr;
  return reinterpret_cast<SessionSettingsBlock*>(data + instance->dwOffsetSS);
}

// The application named an output of its own: not a port ("LPT1:") and not this
// printer's port.
bool HasForeignOutput(HANDLE hPrinter, const DOCINFOW* doc) {
  if (doc == nullptr || doc->lpszOutput == nullptr || doc->lpszOutput[0] == 0) return false;
  std::u16string output = doc->lpszOutput;
  // The text is known to be non-empty here, which back() requires.
  if (output.back() == u':') return false;
  // If the printer information cannot be read, the port stays empty, and whatever output the
  // application named counts as its own.
  std::u16string port;
  if (BYTE* info = GetPrinterInfoAlloc(hPrinter, 2)) {
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
    if (p2->pPortName) port = p2->pPortName;
    FreeBlock(info);
  }
  // The port loses its colon before the comparison. With the port "LPT1:", the output "lpt1"
  // equals "LPT1" and is not foreign, while "C:\out.prn" differs and is.
  if (!port.empty() && port.back() == u':') port.pop_back();
  return !EqualsNoCase(output, port);
}

// The Save dialog for print to file, with the language module's strings; the name
// goes into the caller's buffer. 0 when cancelled, when the dialog failed (the
// failure box tells the user) or when the name does not fit.
int PromptOutputFileName(DriverInstance* instance, WCHAR* buffer, size_t capacity) {
  HMODULE language = instance ? instance->hLanguage : nullptr;
  const std::u16string title = LoadText(language, 806, u"Print To File");
  const std::u16string extension = LoadText(language, 807, u"prn");
  std::u16string filter = LoadText(language, 808, u"Prn Files|*.prn|All Files|*.*|");
  // The common dialog wants name and pattern pairs, each ended by a NUL, with one more NUL after
  // the last pair. A resource string cannot easily carry NULs, so '|' stands for them. The final
  // '|' and the string's own terminator make up the closing pair of NULs.
  std::replace(filter.begin(), filter.end(), u'|', u'\0');
  const std::u16string name = LoadText(language, 809, nullptr).substr(0, kSaveFileChars - 1);
  return AskSaveFileName(language, title, filter, extension, name, buffer, capacity) ? 1 : 0;
}

// A new empty file in the user's temporary folder for the journal.
bool MakeJournalTempFile(WCHAR* path, size_t capacityChars) {
  WCHAR folder[MAX_PATH] = {};
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  // GetTempPathW answers 0 on failure and the needed length when the buffer is too small, so both
  // ends are checked. GetTempFileNameW is not told the size of its output and may write up to
  // MAX_PATH characters, which is why the caller's capacity is tested first.
  if (n == 0 || n >= MAX_PATH || capacityChars < MAX_PATH) return false;
  // With 0 as the unique number, GetTempFileNameW picks a free name and also creates the file.
  // From here on someone has to delete it: RunJournalPlayer when the job is aborted or the player
  // cannot start, otherwise the player.
  return GetTempFileNameW(folder, u"ZQW", 0, path) != 0;
}

// Without an instance or a hook the answer is 0, which the callers treat as no request.
int JobQueryHook(DriverInstance* instance, BYTE* jobData, HDC hdc, LONG kind, void* answer) {
  if (instance == nullptr || instance->pfnJobQueryHook == nullptr) return 0;
  return instance->pfnJobQueryHook(instance, nullptr, jobData, hdc, kind, answer);
}

// The first page of a journalled job: the job-prompt hook may ask for the pages
// to take back.
void RunStartPagePrompt(DriverInstance* instance, HDC hdc) {
  // Tested before the job data is fetched, so that an instance without a hook does not pay for the
  // two escapes and the allocation on the first page.
  if (instance == nullptr || instance->pfnJobQueryHook == nullptr) return;
  DWORD size = 0;
  BYTE* job = GetJobData(hdc, &size);
  if (job == nullptr) return;
  const SessionSettingsBlock* ss = SessionBlock(instance, job, size);
  if (ss && ss->iJobFinishType == 1) {
    ExtEscape(hdc, ESC_UI_JF_START_PAGE, 0, nullptr, 0, nullptr);
    // The hook writes its choice here and its return value is ignored. A hook that leaves the 0 in
    // place sends nothing to the recorder.
    LONG answer = 0;
    JobQueryHook(instance, job, hdc, 1, &answer);
    if (answer != 0)
      ExtEscape(hdc, ESC_UI_JF_SEND_PAGE, sizeof answer, reinterpret_cast<LPCSTR>(&answer), 0, nullptr);
  }
  FreeBlock(job);
}

// The player's page event of kind 21 goes to the job-prompt hook; its answer comes
// back in the first four bytes of the output.
BOOL HandlePageEventEscape(DriverInstance* instance, HDC hdc, int escape, ULONG cbIn, const void* pvIn, ULONG cbOut,
                           void* pvOut) {
  // Input and output must have the same size, at least 8 bytes. That covers the two-byte kind read
  // at offset 4 and the four-byte answer written at the start of the output.
  if (escape != ESC_UI_JF_PAGE_EVENT || pvIn == nullptr || pvOut == nullptr || cbIn != cbOut || cbIn < 8)
    return FALSE;
  WORD kind;
  // Copied bytewise because the escape's input is a plain byte buffer with no promised alignment.
  std::memcpy(&kind, static_cast<const BYTE*>(pvIn) + 4, sizeof kind);
  if (kind != kPageEventPromptKind) return FALSE;
  DWORD size = 0;
  BYTE* job = GetJobData(hdc, &size);
  // The hook works on a copy, so what it writes there does not change the caller's input.
  std::vector<BYTE> input(static_cast<const BYTE*>(pvIn), static_cast<const BYTE*>(pvIn) + cbIn);
  // The hook's answer goes back through the escape's own output, never through a
  // pointer found in the input.
  const LONG answer = JobQueryHook(instance, job, hdc, kPageEventPromptKind, input.data());
  FreeBlock(job);
  // The answer is stored whatever its value, but the event counts as handled only when it is 1.
  std::memcpy(pvOut, &answer, sizeof answer);
  return answer == 1;
}

// One installed TrueType style as the recorder takes it.
#pragma pack(push, 1)
struct FontListEntry {
  // 32 characters of two bytes take 64 bytes, which puts wWeight at offset 64; two bytes of weight
  // and four single bytes bring the entry to 70.
  WCHAR szFaceName[32];
  WORD wWeight;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  BYTE bStyle;  // bit 0 italic, bit 1 underline, bit 2 strikeout
  BYTE bReserved;
};
#pragma pack(pop)
// The entries travel to the recorder as raw bytes, so size and offsets are part of the exchange.
// These checks stop the build if a change to the fields or to the packing moves them.
static_assert(sizeof(FontListEntry) == 70);
static_assert(offsetof(FontListEntry, wWeight) == 64);
static_assert(offsetof(FontListEntry, bStyle) == 68);

// Carries the state of SendFontList through the LPARAM of both enumerations: AddFontFamily reads
// the excluded words and fills the faces, then AddFontStyle fills the entries.
struct FontListing {
  HDC hdc;
  std::vector<std::u16string> excluded;  // words of the exclusion list
  std::vector<std::u16string> faces;     // the families seen, each once
  std::vector<FontListEntry> entries;
};

// Returning 1 keeps the enumeration going, so a skipped face does not end it. An excluded word
// matches anywhere in the face name, with case respected.
int CALLBACK AddFontFamily(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD, LPARAM context) {
  auto* listing = reinterpret_cast<FontListing*>(context);
  if (lf == nullptr || tm == nullptr || (tm->tmPitchAndFamily & TMPF_TRUETYPE) == 0) return 1;
  const std::u16string face = FieldText(lf->lfFaceName, LF_FACESIZE);
  for (const std::u16string& word : listing->excluded)
    if (face.find(word) != std::u16string::npos) return 1;
  // With DEFAULT_CHARSET, GDI reports a family once for each character set it covers. Without this
  // test the second pass would list its styles several times over.
  if (std::find(listing->faces.begin(), listing->faces.end(), face) == listing->faces.end())
    listing->faces.push_back(face);
  return 1;
}

int CALLBACK AddFontStyle(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD, LPARAM context) {
  auto* listing = reinterpret_cast<FontListing*>(context);
  if (lf == nullptr || tm == nullptr || (tm->tmPitchAndFamily & TMPF_TRUETYPE) == 0) return 1;
  FontListEntry e{};
  const size_t n = FieldText(lf->lfFaceName, LF_FACESIZE).size();
  // At most 31 characters are copied into the zeroed entry, so the 32nd stays 0 and the name is
  // terminated.
  std::memcpy(e.szFaceName, lf->lfFaceName, std::min<size_t>(n, 31) * sizeof(WCHAR));
  e.wWeight = WORD(lf->lfWeight);
  e.bCharSet = lf->lfCharSet;
  e.bPitchAndFamily = lf->lfPitchAndFamily;
  // An italic, struck-out style gives 1 | 4 = 5; a plain one gives 0.
  e.bStyle = BYTE((lf->lfItalic ? 1 : 0) | (lf->lfUnderline ? 2 : 0) | (lf->lfStrikeOut ? 4 : 0));
  // The exception is caught here because it must not travel through GDI, which calls this
  // function.
  try {
    listing->entries.push_back(e);
  } catch (...) {
    return 0;  // no memory: the list ends here
  }
  return 1;
}

// The installed TrueType faces and their styles, for the recorder.
void SendFontList(DriverInstance*, HDC hdc) {
  if (!IsEscapeSupported(hdc, ESC_UI_PRINTER_FONT_LIST)) return;
  FontListing listing{hdc, {}, {}, {}};
  WCHAR excluded[260] = {};
  // Without the resource string, the list is the single word ".tmp"; the five characters copied
  // include its terminator.
  if (LoadStringW(GetUiDllModule(), 850, excluded, 260) <= 0) std::memcpy(excluded, u".tmp", 5 * sizeof(WCHAR));
  std::u16string words = excluded;
  for (size_t at = 0; at < words.size();) {
    // The last word has no space after it, so the npos from find is cut back to the length. For
    // ".tmp  foo" the words end at 4, 5 and 9; the one from 5 to 5 is empty and is skipped,
    // leaving ".tmp" and "foo".
    const size_t end = std::min(words.find(u' ', at), words.size());
    if (end > at) listing.excluded.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  LOGFONTW all{};
  // An empty face name with DEFAULT_CHARSET enumerates all the families. The loop below asks again
  // with each name filled in, because only then does GDI report the single styles of a family.
  all.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(hdc, &all, AddFontFamily, reinterpret_cast<LPARAM>(&listing), 0);
  for (const std::u16string& face : listing.faces) {
    LOGFONTW one{};
    one.lfCharSet = DEFAULT_CHARSET;
    std::memcpy(one.lfFaceName, face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1) * sizeof(WCHAR));
    const size_t before = listing.entries.size();
    if (EnumFontFamiliesExW(hdc, &one, AddFontStyle, reinterpret_cast<LPARAM>(&listing), 0) == 0 &&
        listing.entries.size() == before)
      continue;
  }
  const size_t bytes = listing.entries.size() * sizeof(FontListEntry);
  // ExtEscape takes its length as a signed int, so a list beyond that range is not sent at all.
  if (bytes > 0x7FFFFFFF) return;
  ExtEscape(hdc, ESC_UI_PRINTER_FONT_LIST, int(bytes), reinterpret_cast<LPCSTR>(listing.entries.data()), 0, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- per-DC strings
LPWSTR KeepDocumentString(HDC hdc, const std::u16string& text) {
  std::lock_guard<std::mutex> guard(g_stringsLock);
  try {
    auto* copy = new std::u16string(text);
    g_documentStrings[hdc].push_back(copy);
    // The caller gets a borrowed pointer: it belongs to the DC's list and must not be freed by the
    // caller. NULL means that memory ran out.
    return copy->data();
  } catch (...) {
    return nullptr;
  }
}

// Pointers handed out for this DC dangle after this call, among them an lpszOutput set by
// PromptPrintToFile or PrepareJournalOutput. The map entry goes too, so a later DC that gets the
// same handle value starts with an empty list.
void FreeDocumentStrings(HDC hdc) {
  std::lock_guard<std::mutex> guard(g_stringsLock);
  auto it = g_documentStrings.find(hdc);
  if (it == g_documentStrings.end()) return;
  for (std::u16string* s : it->second) delete s;
  g_documentStrings.erase(it);
}

// ---------------------------------------------------------------- dialogs
bool AskSaveFileName(HMODULE language, const std::u16string& title, const std::u16string& filter,
                     const std::u16string& extension, const std::u16string& initial, WCHAR* out, size_t capacity) {
  // The caller's buffer is written only on success; on cancel or failure it keeps what it held.
  if (out == nullptr || capacity == 0) return false;
  // A window of this thread does not own the dialog: the dialog runs on the thread
  // whose input that window already shares. Another thread's window owns it.
  BOOL threadWindow = FALSE;
  HWND owner = GetThreadOwnerWindow(&threadWindow);
  if (threadWindow) owner = nullptr;
  WCHAR file[kSaveFileChars] = {};
  std::memcpy(file, initial.c_str(), std::min(initial.size(), kSaveFileChars - 1) * sizeof(WCHAR));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = DWORD(kSaveFileChars);
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = extension.c_str();
  ofn.Flags = kSaveFileFlags;
  const BOOL chosen = GetSaveFileNameW(&ofn);
  // GetSaveFileNameW answers FALSE both for a cancel and for a failure. CommDlgExtendedError tells
  // them apart: 0 means that the user cancelled, and then no box is shown.
  const DWORD error = chosen ? 0 : CommDlgExtendedError();
  if (!chosen && error != 0) {
    Trace(u"\"" + title + u"\": the Save dialog failed (common dialog error " +
          qz::Widen(std::to_string(error)) + u")");
    MessageBoxW(owner, LoadText(language, 810, nullptr).c_str(), LoadText(language, 811, nullptr).c_str(),
                MB_OK | MB_ICONSTOP);
  }
  if (!chosen) return false;
  const size_t n = FieldText(file, kSaveFileChars).size();
  // A length equal to kSaveFileChars means that no terminator was found. The last test counts the
  // terminator: a name of 259 characters fits a buffer of 260, one of 260 does not.
  if (n == 0 || n == kSaveFileChars || n + 1 > capacity) {
    Trace(u"\"" + title + u"\": the chosen name does not fit");
    return false;
  }
  std::memcpy(out, file, (n + 1) * sizeof(WCHAR));
  return true;
}

// ---------------------------------------------------------------- job data
bool IsEscapeSupported(HDC hdc, int escape) {
  if (hdc == nullptr) return false;
  const DWORD asked = DWORD(escape);
  // QUERYESCSUPPORT takes the code of the asked escape as its input and answers more than 0 when
  // the driver handles it.
  return ExtEscape(hdc, QUERYESCSUPPORT, sizeof asked, reinterpret_cast<LPCSTR>(&asked), 0, nullptr) > 0;
}

// The block belongs to the caller, who releases it with FreeBlock. On any failure the result is
// NULL and the size is 0.
BYTE* GetJobData(HDC hdc, DWORD* size) {
  if (size) *size = 0;
  if (hdc == nullptr) return nullptr;
  DWORD cell = 0;
  const int answer = ExtEscape(hdc, ESC_UI_GET_JOB_DATA_SIZE, 0, nullptr, sizeof cell, reinterpret_cast<LPSTR>(&cell));
  // The answer is used as an allocation size, so nothing above 16,777,216 bytes is accepted.
  if (answer <= 0 || answer > (1 << 24)) return nullptr;
  const DWORD n = DWORD(answer);  // the size is the escape's answer
  BYTE* data = AllocZeroed(n);
  if (data == nullptr) return nullptr;
  if (ExtEscape(hdc, ESC_UI_GET_JOB_DATA, 0, nullptr, int(n), reinterpret_cast<LPSTR>(data)) <= 0) {
    FreeBlock(data);
    return nullptr;
  }
  if (size) *size = n;
  return data;
}

// The commit is a second escape with the same data and is sent only after the first one succeeded.
// PromptPrintToFile stores the chosen name without it.
bool PutJobData(HDC hdc, BYTE* data, DWORD size, bool commit) {
  if (ExtEscape(hdc, ESC_UI_SET_JOB_DATA, int(size), reinterpret_cast<LPCSTR>(data), 0, nullptr) <= 0) return false;
  if (!commit) return true;
  return ExtEscape(hdc, ESC_UI_COMMIT_JOB_DATA, int(size), reinterpret_cast<LPCSTR>(data), 0, nullptr) > 0;
}

// ---------------------------------------------------------------- processes
std::u16string QuoteArgument(const std::u16string& a) {
  // An empty argument must be quoted, or it would vanish from the command line. An argument with
  // no space, tab or quote goes as it is, because backslashes are literal when no quote follows
  // them.
  if (!a.empty() && a.find_first_of(u" \t\"") == std::u16string::npos) return a;
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : a) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Backslashes count as escapes only in front of a quote, so they are held back until the next
    // character is known. One backslash before a quote becomes three (1 * 2 + 1): two for the
    // backslash, one for the quote.
    if (c == u'"') out.append(slashes * 2 + 1, u'\\');
    else out.append(slashes, u'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  return out + u"\"";
}

BOOL RunProgram(const std::u16string& program, const std::u16string* arguments, size_t count, bool hidden,
                DWORD waitMs, bool asUser, const std::vector<BYTE>* input) {
  std::u16string line = QuoteArgument(program);
  for (size_t i = 0; i < count; ++i) {
    line += u' ';
    line += QuoteArgument(arguments[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  // The input is written whole before the program starts (the pipe is made to hold it),
  // and its write end is closed: the program reads it and then the end of it.
  HANDLE readEnd = nullptr;
  if (input != nullptr) {
    // The handles are made inheritable so that the child can receive the read end as its standard
    // input.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    // Nobody reads the pipe yet, so a write larger than its buffer would block for good. Asking
    // for a buffer of the input's size avoids this, and the limit keeps that request bounded.
    if (input->size() > 0xFFFFFF || !CreatePipe(&readEnd, &writeEnd, &inherited, DWORD(input->size()))) return FALSE;
    DWORD written = 0;
    const BOOL wrote = WriteFile(writeEnd, input->data(), DWORD(input->size()), &written, nullptr) &&
                       written == input->size();
    // Closed before the program starts. If the child inherited this end, the pipe would still have
    // a writer and the child would wait forever for the end of its input.
    CloseHandle(writeEnd);
    if (!wrote) {
      CloseHandle(readEnd);
      return FALSE;
    }
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    // STARTF_USESTDHANDLES applies to all three handles, so output and error have to be filled in
    // along with the input.
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  auto start = asUser ? RunProcessAsUser : CreateProcessW;
  // Handles are inherited only when there is input to pass. The command line goes in as a writable
  // buffer because CreateProcessW may modify it.
  const BOOL started = start(program.c_str(), line.data(), nullptr, nullptr, input != nullptr,
                             CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process);
  if (readEnd != nullptr) CloseHandle(readEnd);
  if (!started) return FALSE;
  BOOL ok = TRUE;
  // A wait of 0 means start and return. After a timeout the program keeps running and only the
  // result turns FALSE; its exit code is not looked at.
  if (waitMs != 0 && WaitForSingleObject(process.hProcess, waitMs) != WAIT_OBJECT_0) {
    Trace(u"a program did not end in time: " + program);
    ok = FALSE;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok;
}

// The result keeps its trailing separator, so a file name can be appended directly, and it is
// empty on failure. A length of MAX_PATH means that the path was cut, and a cut path is not used.
std::u16string GetUiDllDirectory() {
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(GetUiDllModule(), path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::u16string dir(path, n);
  const size_t slash = dir.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : dir.substr(0, slash + 1);
}

// ---------------------------------------------------------------- the workers
int PromptPrintToFile(DriverInstance* instance, HANDLE hPrinter, HDC hdc, DOCINFOW* doc) {
  // An output named by the application wins over the job's own settings: no dialog is shown and
  // the name is left alone. The answer is 1 to go on with the document and -1 to refuse it.
  if (HasForeignOutput(hPrinter, doc)) return 1;
  DWORD size = 0;
  BYTE* job = GetJobData(hdc, &size);
  const auto* ds = DocumentBlock(job, size);
  if (ds == nullptr) {
    FreeBlock(job);
    return -1;  // a job whose options cannot be read is not printed
  }
  int answer = 1;
  if (ds->iOutputDestination != 0) {
    auto* writable = reinterpret_cast<DocumentSettingsBlock*>(job);
    std::u16string name = FieldText(writable->szFileName, 260);
    if (name.empty()) {
      WCHAR chosen[260] = {};
      if (!PromptOutputFileName(instance, chosen, 260)) {
        answer = -1;
      } else {
        std::memcpy(writable->szFileName, chosen, sizeof chosen);
        name = chosen;
        // The name is written back so that the job data and the output agree. If that fails, the
        // document is refused.
        if (!PutJobData(hdc, job, size, false)) answer = -1;
      }
    }
    if (answer == 1) {
      // The spooler writes the job into this name: it must name a file, not a
      // folder or a device, whichever dialog or setting gave it.
      std::u16string problem = qz::PlainFilePathProblem(name);
      if (problem.empty()) problem = qz::FolderOrDeviceProblem(name);
      if (!problem.empty()) {
        // The person learns why in words, with the name: nothing was printed or deleted.
        const std::u16string words =
            u"The document cannot be printed to the file " + name + u": it is " + problem + u".";
        const std::u16string caption = LoadText(instance ? instance->hLanguage : nullptr, 806, u"Print To File");
        Trace(u"print to file: " + words);
        MessageBoxW(nullptr, words.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
        answer = -1;
      }
    }
    if (answer == 1) {
      // The name is a local string, while doc->lpszOutput is read after this function has
      // returned. A copy kept with the DC bridges that gap; without a doc or a copy the document
      // is refused.
      LPWSTR copy = doc ? KeepDocumentString(hdc, name) : nullptr;
      if (copy == nullptr) answer = -1;
      else doc->lpszOutput = copy;
    }
  }
  FreeBlock(job);
  return answer;
}

// Start and until are minutes of the day, now is in milliseconds. A window may cross midnight:
// 1320 to 360 (22:00 to 06:00) gives 79,200,000 to 21,600,000. At 23:00 now is 82,800,000, past
// the start, so inside; at noon 43,200,000 fits neither side, so outside. Equal ends mean no
// restriction.
BOOL IsOutsideAvailability(DWORD start, DWORD until, DWORD now) {
  if (start == until) return FALSE;
  const DWORD from = start * 60000u, to = until * 60000u;
  const bool inside = from <= to ? (now >= from && now <= to) : (now >= from || now <= to);
  return inside ? FALSE : TRUE;
}

// Three things make a printer holding, tested in order until one applies: it is paused, the system
// lists no FILE port, or the present time is outside its hours. A printer whose information cannot
// be read counts as not holding.
BOOL IsPrinterHolding(HANDLE hPrinter) {
  BYTE* info = GetPrinterInfoAlloc(hPrinter, 2);
  if (info == nullptr) return FALSE;
  const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
  BOOL holding = (p2->Status & PRINTER_STATUS_PAUSED) != 0;
  if (!holding) {
    DWORD needed = 0, count = 0;
    // The first call only asks for the size. The names in the list point into the ports buffer, so
    // it has to live as long as they are read.
    EnumPortsW(p2->pServerName, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> ports(needed);
    bool file = false;
    if (needed && EnumPortsW(p2->pServerName, 1, ports.data(), needed, &needed, &count)) {
      const auto* list = reinterpret_cast<const PORT_INFO_1W*>(ports.data());
      for (DWORD i = 0; i < count; ++i)
        if (list[i].pName && (EqualsNoCase(list[i].pName, u"FILE") || EqualsNoCase(list[i].pName, u"FILE:")))
          file = true;
    }
    // A port list that cannot be read leaves file false and therefore also counts as holding.
    holding = !file;
  }
  if (!holding) {
    SYSTEMTIME t{};
    // The spooler keeps StartTime and UntilTime in UTC, so the clock must be read in UTC as well.
    // 01:02:03.004 gives 3,723,004.
    GetSystemTime(&t);
    const DWORD now = ((t.wHour * 60u + t.wMinute) * 60u + t.wSecond) * 1000u + t.wMilliseconds;
    holding = IsOutsideAvailability(p2->StartTime, p2->UntilTime, now);
  }
  FreeBlock(info);
  return holding;
}

// Why this thread's document was refused at its start, when a step named its cause.
static thread_local DWORD g_startRefusal = ERROR_SUCCESS;

int PrepareJournalOutput(DriverInstance*, HANDLE hPrinter, HDC hdc, DOCINFOW* doc) {
  if (doc == nullptr || !IsEscapeSupported(hdc, ESC_UI_JF_ACTIVE)) return 1;
  auto sendText = [hdc](int escape, LPCWSTR text) {
    // The terminator is not counted, and a null text is sent as zero bytes.
    const size_t n = text ? std::char_traits<char16_t>::length(text) : 0;
    ExtEscape(hdc, escape, int(n * sizeof(WCHAR)), reinterpret_cast<LPCSTR>(text), 0, nullptr);
  };
  // The real output must reach the recorder before doc->lpszOutput is replaced below, since
  // afterwards the document names only the journal.
  sendText(ESC_UI_JF_SET_OUTPUT, doc->lpszOutput);
  sendText(ESC_UI_JF_SET_DOCNAME, doc->lpszDocName);
  WCHAR path[kJournalPathBytes / sizeof(WCHAR)] = {};
  if (!MakeJournalTempFile(path, kJournalPathBytes / sizeof(WCHAR))) {
    // The document cannot be recorded: it fails to start with the cause (a full disk).
    Trace(u"document events: no temporary file for the journal");
    // Kept per thread for HandleDocumentEvent, which turns it into the last error of the refused
    // start.
    g_startRefusal = GetLastError();
    return DOCUMENTEVENT_FAILURE;
  }
  // The whole fixed-size buffer is sent, zero fill included, so RunJournalPlayer later has to cut
  // the path at its first NUL.
  ExtEscape(hdc, ESC_UI_JF_SET_JOURNAL_PATH, kJournalPathBytes, reinterpret_cast<LPCSTR>(path), 0, nullptr);
  const DWORD holding = IsPrinterHolding(hPrinter) ? 1 : 0;
  ExtEscape(hdc, ESC_UI_JF_FILE_MODE, sizeof holding, reinterpret_cast<LPCSTR>(&holding), 0, nullptr);
  // Only when the printer is not holding is the document's output turned to the journal file;
  // otherwise the document keeps the output it had.
  if (holding == 0) {
    LPWSTR copy = KeepDocumentString(hdc, path);
    if (copy != nullptr) doc->lpszOutput = copy;
  }
  return 1;
}

std::vector<BYTE> JournalSecretsOf(HDC hdc, const ModelDescriptor* model) {
  DWORD size = 0;
  BYTE* job = GetJobData(hdc, &size);
  if (job == nullptr) return {};
  // The DEVMODE states its own length as dmSize + dmDriverExtra. That figure is cut to the bytes
  // really read, and it is 0 when not even a DEVMODEW fits.
  const DWORD devmode = size >= sizeof(DEVMODEW)
                            ? std::min<DWORD>(size, DWORD(reinterpret_cast<const DEVMODEW*>(job)->dmSize) +
                                                        reinterpret_cast<const DEVMODEW*>(job)->dmDriverExtra)
                            : 0;
  journal::JournalSecrets secrets;
  // The recorder withheld them by the same rule (the model's).
  const bool secure = SettingsMakeSecureJob(model, job, devmode);
  if (secure) std::memcpy(secrets.passphrase, job + journal::kPassphraseOffset, journal::kPassphraseBytes);
  // The pass phrase is overwritten in the job data before the block is released, so that it does
  // not linger in freed memory.
  if (secure) journal::WipeSecret(job + journal::kPassphraseOffset, journal::kPassphraseBytes);
  FreeBlock(job);
  // An empty result tells RunJournalPlayer to start the player without redirecting its standard
  // input.
  if (!secure) return {};
  // Called without a buffer, the escape answers the length in bytes; the second call fetches the
  // text. A length of 7 gives 3 characters, and the cap is 0xFFFE / 2 = 32,767.
  const int bytes = ExtEscape(hdc, ESC_UI_JF_GET_DOCNAME, 0, nullptr, 0, nullptr);
  if (bytes > 0) {
    // The recorder's header holds the name's even bytes up to 0xFFFE; so does the
    // journal, and the player expects that many.
    std::vector<char16_t> name(size_t(bytes) / 2 + 1, 0);
    if (ExtEscape(hdc, ESC_UI_JF_GET_DOCNAME, 0, nullptr, bytes, reinterpret_cast<LPSTR>(name.data())) > 0)
      secrets.documentName.assign(name.data(), std::min<size_t>(size_t(bytes) / 2, 0xFFFE / 2));
  }
  return journal::EncodeJournalSecrets(secrets);
}

// Serves both ends of a journalled document: an aborted one has its journal deleted, a finished
// one has it handed to the player. The answer is 1 also when there is no journal to deal with, and
// -1 when the journal cannot be played.
int RunJournalPlayer(DriverInstance* instance, HDC hdc, bool abort) {
  if (!IsEscapeSupported(hdc, ESC_UI_JF_ACTIVE)) return 1;
  const int size = ExtEscape(hdc, ESC_UI_JF_GET_JOURNAL_PATH, 0, nullptr, 0, nullptr);
  if (size <= 0) return 1;
  // The size comes from the driver's answer and is used as a buffer length below, so it must fit
  // the fixed buffer and hold whole two-byte characters.
  if (DWORD(size) > kJournalPathBytes || size % 2 != 0) {
    Trace(u"document events: the recorder's journal path is not sound");
    return -1;
  }
  // One zero character beyond the largest path ends the text even if the recorder sends no
  // terminator.
  std::vector<WCHAR> buffer(kJournalPathBytes / sizeof(WCHAR) + 1, 0);
  if (ExtEscape(hdc, ESC_UI_JF_GET_JOURNAL_PATH, 0, nullptr, size, reinterpret_cast<LPSTR>(buffer.data())) <= 0)
    return 1;
  const std::u16string journal = FieldText(buffer.data(), size_t(size) / sizeof(WCHAR));
  if (journal.empty()) return 1;
  if (abort) {
    DeleteFileW(journal.c_str());
    return 1;
  }
  const ModelDescriptor* d = instance ? instance->pDescriptor : nullptr;
  const ModuleTableEntry* player = GetModuleTableEntry(d, MS_Player);
  const ModuleTableEntry* language = GetModuleTableEntry(d, MS_Language);
  const std::u16string dir = GetUiDllDirectory();
  BOOL started = FALSE;
  if (IsModuleNamed(player) && !dir.empty()) {
    const std::u16string program = dir + player->pszFileName;
    // The job's token (its identity with the spooler, by which the program waiting for
    // the player knows what the player delivered) and the command's inputs (which the
    // job's output may not land on) are handed over with the journal.
    const std::u16string args[] = {u"-j" + journal,
                                   u"-l" + std::u16string(IsModuleNamed(language) ? language->pszFileName : u""),
                                   u"-d", u"-t" + qz::Widen(qz::NewJobToken()), u"-i" + qz::Widen(qz::CommandInputs())};
    // A secure job's pass phrase and document name reach the player on its standard
    // input, never through the journal file or the command line.
    std::vector<BYTE> secrets = JournalSecretsOf(hdc, d);
    // The journal is the player's from its start: it inherits this process's hold of
    // it, which lives while the player does, stopped before it opens the journal or
    // not, until it deletes the journal, played.
    qz::HandTempFileHold(journal);
    // The wait is 0: the application gets control back while the player works. Success therefore
    // means only that the player was started, not that it has printed.
    started = RunProgram(program, args, 5, true, 0, false, secrets.empty() ? nullptr : &secrets);
    // RunProgram has written the bytes into the pipe by the time it returns, so this copy is no
    // longer needed and is wiped whether or not the start succeeded.
    if (!secrets.empty()) journal::WipeSecret(secrets.data(), secrets.size());
    if (!started) Trace(u"document events: the journal player cannot be started: " + program);
  }
  if (started) return 1;
  // Nobody will play the journal: it goes now rather than stay in the temporary folder.
  DeleteFileW(journal.c_str());
  return -1;
}

// The answer is 0 on every path, so a monitor that is absent, switched off or fails to start does
// not hold up the document.
int AutorunStatusMonitor(DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName) {
  const ModuleTableEntry* monitor = GetModuleTableEntry(instance ? instance->pDescriptor : nullptr, 20);
  if (!IsModuleNamed(monitor) || printerName == nullptr) return 0;
  DWORD type = 0, value = 1, needed = 0;
  // A printer without the value starts the monitor; the value is not written here.
  if (GetPrinterDataW(hPrinter, const_cast<LPWSTR>(u"Autorun StatusMon"), &type, reinterpret_cast<LPBYTE>(&value),
                      sizeof value, &needed) != ERROR_SUCCESS)
    value = 1;
  if (value == 0) return 0;
  WCHAR folder[MAX_PATH] = {};
  DWORD bytes = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &bytes))
    return 0;
  const std::u16string program = std::u16string(folder) + u"\\3\\" + monitor->pszFileName;
  std::u16string name = printerName;
  std::vector<std::u16string> args;
  // A shared printer's name is split into server and printer: \\srv\Laser gives /Ssrv, /A and
  // Laser. Any other name is passed whole after /A.
  if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\') {
    const size_t slash = name.find(u'\\', 2);
    if (slash == std::u16string::npos) return 0;
    args = {u"/S" + name.substr(2, slash - 2), u"/A", name.substr(slash + 1)};
  } else {
    args = {u"/A", name};
  }
  RunProgram(program, args.data(), args.size(), false, 0, true);
  return 0;
}

int CallAddOnDocumentEvents(DriverInstance* instance, HANDLE hPrinter, HDC hdc, int event, ULONG cbIn, PVOID pvIn,
                            ULONG cbOut, PVOID pvOut) {
  if (instance == nullptr) return 0;
  int result = 0;
  BYTE* job = nullptr;
  DWORD size = 0;
  bool jobRead = false;
  AddOnModuleRecord* records = GetAddOnRecords(instance);
  // Modules are called in the order of their records. The latest nonzero answer stands, a 0 leaves
  // the earlier one, and a failure ends the loop so that no later module can replace it.
  for (DWORD i = 0; i < instance->cAddOns && result != DOCUMENTEVENT_FAILURE; ++i) {
    const AddOnModuleRecord& r = records[i];
    if (r.pFuncTable == nullptr || r.pFuncTable->pfnDocumentEvent == nullptr) continue;
    if (r.pGate != nullptr) {
      // The job data is fetched at the first gated module and at most once, even if that fails; an
      // event without gated modules costs no escape.
      if (!jobRead) {
        job = GetJobData(hdc, &size);
        jobRead = true;
      }
      // A gate that evaluates to 0 skips the module. When the job data could not be read the gate
      // is not evaluated and the module is called.
      if (job != nullptr && EvaluateScript(instance, r.pGate, job, job, 0) == 0) continue;
    }
    auto entry = reinterpret_cast<PFN_AddOnDocumentEvent>(reinterpret_cast<void*>(r.pFuncTable->pfnDocumentEvent));
    const int answer = entry(instance, hPrinter, hdc, event, cbIn, pvIn, cbOut, pvOut);
    if (answer != 0) result = answer;
  }
  FreeBlock(job);
  return result;
}

int HandleDriverDocumentEvent(DriverInstance* instance, LPCWSTR printerName, HANDLE hPrinter, HDC hdc, int event,
                              ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  const ModelDescriptor* d = instance ? instance->pDescriptor : nullptr;
  // Only the low 16 bits name the event; the full value is still passed on to the functions that
  // take it.
  switch (event & 0xFFFF) {
    case DOCUMENTEVENT_CREATEDCPRE: {
      int answer = 0;
      const DEVMODEW* dm = nullptr;
      if (cbIn >= sizeof(DOCEVENT_CREATEDCPRE) && pvIn != nullptr)
        dm = static_cast<const DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
      // Answering 1 asks for the later events of this DC, while 0 declines them. Each condition
      // below is a reason to need them: job options to prompt for, a file name still to be asked,
      // or job finishing.
      if (d && d->dwInstanceFlag != 0) answer = 1;
      // The DEVMODE comes from the application, so it must be this driver's and long enough to
      // reach the first character of szFileName before those fields are read.
      if (dm && IsThisDriverDevmode(instance, dm) &&
          size_t(dm->dmSize) + dm->dmDriverExtra >= offsetof(DocumentSettingsBlock, szFileName) + sizeof(WCHAR)) {
        const auto* ds = reinterpret_cast<const DocumentSettingsBlock*>(dm);
        if (ds->iOutputDestination != 0 && ds->szFileName[0] == 0) answer = 1;
      }
      if (IsModuleNamed(GetModuleTableEntry(d, MS_JobFinishing))) answer = 1;
      // The caller takes the DEVMODE to use from the output, so the incoming pointer is handed
      // back unchanged.
      if (cbIn >= sizeof(DOCEVENT_CREATEDCPRE) && cbOut >= sizeof(PDEVMODEW) && pvOut != nullptr && pvIn != nullptr)
        *static_cast<PDEVMODEW*>(pvOut) = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
      return answer;
    }
    case DOCUMENTEVENT_RESETDCPRE:
      if (cbIn >= sizeof(PDEVMODEW) && cbOut >= sizeof(PDEVMODEW) && pvIn && pvOut)
        *static_cast<PDEVMODEW*>(pvOut) = *static_cast<PDEVMODEW*>(pvIn);
      return 0;
    case DOCUMENTEVENT_STARTDOCPRE: {
      AutorunStatusMonitor(instance, hPrinter, printerName);
      // The input is a pointer to the DOCINFOW pointer. Changes made through doc, such as a new
      // lpszOutput, therefore reach the caller's own structure.
      DOCINFOW* doc = cbIn >= sizeof(DOCINFOW*) && pvIn ? *static_cast<DOCINFOW**>(pvIn) : nullptr;
      int answer = 0;
      if (d && d->dwInstanceFlag != 0) {
        DWORD size = 0;
        BYTE* job = GetJobData(hdc, &size);
        const auto* ds = DocumentBlock(job, size);
        // Both bits of 0x600000 and both four-byte tags must be present, so ordinary values in
        // these DEVMODE fields are not taken for the mark. A job that carries it gets no options
        // prompt.
        const bool replay = ds && (ds->dmFields & 0x600000) == 0x600000 &&
                            std::memcmp(&ds->dmDisplayFlags, "QJX ", 4) == 0 &&
                            std::memcmp(&ds->dmDisplayFrequency, "DSPL", 4) == 0;
        if (!replay)
          answer = PromptJobOptions(hdc, instance, hPrinter, printerName, answer, event, cbIn, pvIn, cbOut, pvOut);
        FreeBlock(job);
      }
      // The order matters: PromptPrintToFile may put the chosen file into doc->lpszOutput, and
      // PrepareJournalOutput reports that name to the recorder before it puts the journal there. A
      // failure at any step skips the rest.
      if (answer != DOCUMENTEVENT_FAILURE) {
        answer = PromptPrintToFile(instance, hPrinter, hdc, doc);
        if (answer != DOCUMENTEVENT_FAILURE) answer = PrepareJournalOutput(instance, hPrinter, hdc, doc);
      }
      return answer;
    }
    case DOCUMENTEVENT_STARTPAGE:
      if (ExtEscape(hdc, ESC_UI_GET_JOB_PAGE, 0, nullptr, 0, nullptr) == 1) RunStartPagePrompt(instance, hdc);
      return 0;
    case DOCUMENTEVENT_ABORTDOC: return RunJournalPlayer(instance, hdc, true);
    case DOCUMENTEVENT_ESCAPE: {
      if (cbIn < sizeof(DOCEVENT_ESCAPE) || pvIn == nullptr) return 0;
      const auto* e = static_cast<const DOCEVENT_ESCAPE*>(pvIn);
      // A negative length would become a huge one when converted to ULONG below, and a positive
      // length needs data behind it.
      if (e->cjInput < 0 || (e->cjInput > 0 && e->pvInData == nullptr)) return 0;
      return HandlePageEventEscape(instance, hdc, e->iEscape, ULONG(e->cjInput), e->pvInData, cbOut, pvOut) ? 1 : 0;
    }
    case DOCUMENTEVENT_ENDDOCPOST: return RunJournalPlayer(instance, hdc, false);
    case DOCUMENTEVENT_STARTDOCPOST:
      if (instance) SendFontList(instance, hdc);
      return 0;
  }
  return 0;
}

// The stages run in a fixed order: the driver's own handling, the copying of job data on a reset,
// the add-on modules, then the macro handling. A later nonzero answer replaces an earlier one, and
// a failure keeps the following stages from running.
int HandleDocumentEvent(DriverInstance* instance, LPCWSTR printerName, HANDLE hPrinter, HDC hdc, int event,
                        ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  if (instance == nullptr) return 0;
  int result = HandleDriverDocumentEvent(instance, printerName, hPrinter, hdc, event, cbIn, pvIn, cbOut, pvOut);
  if (result != DOCUMENTEVENT_FAILURE) {
    if (int a = CopyJobDataOnResetDC(instance, hPrinter, hdc, event, cbIn, pvIn, cbOut, pvOut)) result = a;
  }
  bool skipOverlay = false;
  if (instance->cAddOns != 0) {
    if (result == DOCUMENTEVENT_FAILURE) {
      skipOverlay = true;
    } else if (int a = CallAddOnDocumentEvents(instance, hPrinter, hdc, event, cbIn, pvIn, cbOut, pvOut)) {
      result = a;
    }
  }
  if (!skipOverlay && result != DOCUMENTEVENT_FAILURE) {
    if (int a = HandleMacroDocumentEvent(hdc, event, instance, hPrinter, printerName, cbIn, pvIn)) result = a;
  }
  const int kind = event & 0xFFFF;
  if (kind == DOCUMENTEVENT_CREATEDCPRE && result == DOCUMENTEVENT_SUCCESS && cbIn >= sizeof(DOCEVENT_CREATEDCPRE) &&
      pvIn != nullptr) {
    const DEVMODEW* dm = static_cast<const DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
    // The stated length must cover the four bytes of fDownloadingFont before they are read, since
    // a DEVMODE may be shorter than the whole block.
    if (dm && IsThisDriverDevmode(instance, dm) &&
        size_t(dm->dmSize) + dm->dmDriverExtra >= offsetof(DocumentSettingsBlock, fDownloadingFont) + 4 &&
        reinterpret_cast<const DocumentSettingsBlock*>(dm)->fDownloadingFont != 0)
      result = 0;  // a DC made only to download fonts gets no more events
  }
  // A document refused at its start is a cancelled one, unless the refusal named its cause.
  if (kind == DOCUMENTEVENT_STARTDOCPRE && result == DOCUMENTEVENT_FAILURE)
    SetLastError(g_startRefusal != ERROR_SUCCESS ? g_startRefusal : DWORD(ERROR_PRINT_CANCELLED));
  // Cleared after every document start, refused or not, so that the cause of one refusal is not
  // reported for a later document on this thread.
  if (kind == DOCUMENTEVENT_STARTDOCPRE) g_startRefusal = ERROR_SUCCESS;
  return result;
}

int DocumentEventHook(DriverInstance* instance, LPCWSTR printerName, HANDLE hPrinter, HDC hdc, int event, ULONG cbIn,
                      PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  return HandleDocumentEvent(instance, printerName, hPrinter, hdc, event, cbIn, pvIn, cbOut, pvOut);
}

/*
 * Shows a modal dialog that lists the modules named by the UI DLL, and supplies the record
 * building and list filling that other module lists share. ShowAboutBox opens the dialog from a
 * template copy cut down to its header, and the WM_INITDIALOG handler then creates the controls
 * from the full resource. The module slots become one block of records with resolved paths, which
 * FillModuleList turns into lines and which is freed right after. The SheetState arrives as the
 * dialog parameter and stays in DWLP_USER until the closing command clears it. That command also
 * releases the keyboard hook taken at the start.
 */
#include "AboutBox.h"

#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DialogTemplates.h"
#include "Help.h"
#include "ImageStrip.h"
#include "LegacyLook.h"
#include "ModuleInfo.h"
#include "ModuleState.h"
#include "OptionList.h"
#include "PageRuntime.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "SheetInfo.h"
#include "ThemeContext.h"

namespace uicore {
namespace {

// In bytes, as the spooler call wants it: 520 bytes hold 260 WCHARs, which is MAX_PATH. The array
// size is therefore divided by sizeof(WCHAR).
constexpr DWORD kDriverDirectoryBytes = 520;
constexpr int kRoleTextChars = 1024;

// A folder of the same name does not count as a hit, so the search in ResolveModulePath goes on to
// the next candidate.
bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Decides whether ResolveModulePath looks in the "3" folder; an OS class other than these three
// skips that candidate.
bool IsNt5() {
  const DWORD os = GetOsClass();
  return os == kOsWindows2000 || os == kOsWindowsXP || os == kOsWindowsServer2003;
}

// A sheet string copied out of the sheet's string buffer.
std::u16string SheetString(SheetState* state, UINT id) {
  // Since this empties the shared area, a pointer obtained earlier from the same buffer must not
  // be used after a call of SheetString. The copy returned here does not depend on it.
  if (GetSheetStringBuf(state, state->hResourceModule, 0, 0) == nullptr) return u"";  // empties the area
  const WCHAR* text = GetSheetStringBuf(state, state->hResourceModule, id, 0);
  return text != nullptr ? std::u16string(text) : u"";
}

std::u16string Widen(const char* ansi) {
  std::u16string out;
  if (ansi == nullptr) return out;
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  // With a length of -1 the count includes the terminator: "ab" gives 3, is converted into 3
  // characters and then cut to 2. A count of 1 is an empty string and 0 a failed conversion; both
  // return an empty text.
  if (n <= 1) return out;
  out.resize(size_t(n));
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, out.data(), n);
  out.resize(size_t(n - 1));
  return out;
}

bool CtrlAndShiftDown() {
  // The high bit tells that the key is down; the low bit is the toggle state and is masked away.
  return (GetKeyState(VK_CONTROL) & 0x8000) != 0 && (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}

// The text's extent on the list, as the list kind measures it.
int LineWidth(HDC dc, ModuleListKind kind, const std::u16string& line) {
  if (kind == ModuleListKind::kTypeList) {
    const INT stop = 100;
    // The result packs the height into the high word and the width into the low word.
    return LOWORD(GetTabbedTextExtentW(dc, line.c_str(), int(line.size()), 1, &stop));
  }
  SIZE size{};
  GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &size);
  return size.cx;
}

// The line of one module in the normal list.
std::u16string ModuleLine(SheetState* state, ModuleListKind kind, LONG roleId, const WCHAR* path) {
  // An empty path is how a record says that its file was not found. The line then shows the
  // missing-information text alone, without the role.
  if (path == nullptr || *path == 0) return SheetString(state, kInformationMissingStringId);
  // A combo box has no tab stops, so spaces separate role and version there; the list boxes use a
  // tab that meets the stops set in FillModuleList.
  return ModuleRoleText(state, roleId, path) + (kind == ModuleListKind::kTypeCombo ? u"    " : u"\t") +
         GetModuleVersionText(state, path);
}

}  // namespace

// ---------------------------------------------------------------- the modules

std::u16string ResolveModulePath(LPCWSTR fileName) {
  if (fileName == nullptr || *fileName == 0) return u"";
  WCHAR directory[kDriverDirectoryBytes / sizeof(WCHAR)] = {};
  DWORD needed = 0;
  std::vector<std::u16string> candidates;
  // Null server and environment ask for the local machine's own driver directory. If the call
  // fails, the system directory is still tried.
  if (GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory), kDriverDirectoryBytes,
                                 &needed)) {
    const std::u16string d(directory);
    if (IsNt5()) candidates.push_back(d + u"\\3\\" + fileName);
    candidates.push_back(d + u"\\2\\" + fileName);
    candidates.push_back(d + u"\\" + fileName);
  }
  WCHAR system[MAX_PATH] = {};
  if (GetSystemDirectoryW(system, MAX_PATH) != 0) candidates.push_back(std::u16string(system) + u"\\" + fileName);
  // The first hit wins, so the order of the pushes above is the search order. The length limit
  // leaves room for the terminator: a path of at most 259 characters fits szPath, so
  // BuildModuleRecords never cuts one short.
  for (const std::u16string& c : candidates)
    if (c.size() < MAX_PATH && FileExists(c)) return c;
  return u"";
}

std::u16string GetModuleVersionText(SheetState* state, LPCWSTR path) {
  DWORD handle = 0;
  const DWORD size = path != nullptr ? GetFileVersionInfoSizeW(path, &handle) : 0;
  std::vector<BYTE> block(size);
  // A size of 0 covers a null path, a missing file and a file without a version resource alike.
  if (size == 0 || !GetFileVersionInfoW(path, 0, size, block.data()))
    return SheetString(state, kInformationMissingStringId);
  void* value = nullptr;
  UINT length = 0;
  // One translation entry is two WORDs, 4 bytes. Just the first entry is used, even if the file
  // lists several languages.
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return SheetString(state, kInformationMissingStringId);
  WORD pair[2];
  std::memcpy(pair, value, sizeof pair);
  const WORD language = pair[0], codePage = pair[1];
  char table[64];
  // The key needs four hex digits each for language and code page, high byte first: 0x0409 and
  // 0x04B0 give "\StringFileInfo\040904b0\".
  std::snprintf(table, sizeof table, "\\StringFileInfo\\%02x%02x%02x%02x\\", language >> 8, language & 0xFF,
                codePage >> 8, codePage & 0xFF);
  // The value found points into block, so it is copied out. A missing entry yields an empty
  // string, not the missing-information text.
  auto query = [&](const char16_t* name) {
    std::u16string key = Widen(table) + name;
    void* text = nullptr;
    UINT chars = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &text, &chars) || text == nullptr) return std::u16string();
    return std::u16string(static_cast<const WCHAR*>(text));
  };
  std::u16string out = query(u"ProductVersion");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedBytes = 0;
  // The root block holds the binary flags. If it is absent or too short, the plain product version
  // is returned without additions.
  if (VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &fixedBytes) && fixed != nullptr &&
      fixedBytes >= sizeof(VS_FIXEDFILEINFO)) {
    // The special build text comes before the debug mark: version "5.1" with both flags and a
    // SpecialBuild of "x" starts "5.1 x", followed by string 706.
    if ((fixed->dwFileFlags & VS_FF_SPECIALBUILD) != 0) out += u" " + query(u"SpecialBuild");
    if ((fixed->dwFileFlags & VS_FF_DEBUG) != 0) out += u" " + SheetString(state, kDebugStringId);
  }
  return out;
}

std::u16string ModuleRoleText(SheetState* state, LONG roleId, LPCWSTR path) {
  // A role id other than kOwnRole is itself the id of a sheet string, and the path is not looked
  // at.
  if (roleId != kOwnRole) return SheetString(state, UINT(roleId));
  // Mapping the file as data gives access to its strings without running its entry point. If the
  // string is missing, the zeroed buffer makes the role empty.
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return u"";
  WCHAR text[kRoleTextChars] = {};
  LoadStringW(module, kOwnRoleStringId, text, kRoleTextChars);
  FreeLibrary(module);
  return text;
}

BOOL GetModuleInfoLines(SheetState* state, LONG roleId, LPCWSTR path, std::u16string* role, std::u16string* module,
                        std::u16string* version) {
  // A real load, unlike the one in ModuleRoleText, because the export has to be called; the
  // module's entry point runs too. The outputs stay untouched when FALSE is returned.
  HMODULE h = LoadLibraryW(path);
  if (h == nullptr) return FALSE;
  FARPROC proc = GetProcAddress(h, MAKEINTRESOURCEA(kModuleInfoOrdinal));
  if (proc == nullptr) proc = GetProcAddress(h, "ModuleInfo");
  const ModuleInfoRecord* record = proc != nullptr ? qz::ProcAs<PFN_ModuleInfo>(proc)() : nullptr;
  if (record != nullptr) {
    if (roleId == kOwnRole) {
      LPCWSTR own = LoadItemText(state, h, state->hResourceModule, kOwnRoleStringId, 0);
      *role = own != nullptr ? own : u"";
    } else {
      *role = SheetString(state, UINT(roleId));
    }
    *module = Widen(record->pszModule);
    *version = Widen(record->pszVersion);
  }
  // The record and its strings may lie inside the module, so the copies are made before it is
  // unloaded. Afterwards the pointer is merely compared with null and must not be followed.
  FreeLibrary(h);
  return record != nullptr;
}

template <typename Record>
Record* BuildModuleRecords(SheetState* state, LONG* count) {
  *count = 0;
  // *count is already 0 here and is set to n only after the whole block is filled, so a null
  // result always comes with a count of 0.
  const LONG n = GetAboutModuleCount(state->pServices, state->pClient);
  if (n <= 0) return nullptr;
  auto* records = static_cast<Record*>(PrivateAlloc(sizeof(Record) * size_t(n)));
  if (records == nullptr) return nullptr;
  for (LONG i = 0; i < n; ++i) {
    Record& r = records[i];
    // Also clears members that the loop does not set, such as dwUnused of ModuleVersionRecord.
    std::memset(&r, 0, sizeof r);
    // The index i is just a position in the About list; the role, file name and flag are asked for
    // by the slot it maps to.
    const LONG slot = GetAboutModuleSlot(state->pServices, state->pClient, i);
    r.lRoleId = GetAboutModuleRoleId(state->pServices, state->pClient, slot);
    const std::u16string path = ResolveModulePath(GetAboutModuleFileName(state->pServices, state->pClient, slot));
    // A module whose file was not found keeps its record with an empty path, so the block has one
    // record for each index.
    lstrcpynW(r.szPath, path.c_str(), MAX_PATH);
    r.lFlag = GetAboutModuleFlag(state->pServices, state->pClient, slot);
  }
  *count = n;
  return records;
}
// The template bodies are in this file, so other files can link only to the record types
// instantiated here. A new type needs szPath, lRoleId and lFlag, and its own line here and after
// FillModuleList.
template AboutModuleRecord* BuildModuleRecords<AboutModuleRecord>(SheetState*, LONG*);
template ModuleVersionRecord* BuildModuleRecords<ModuleVersionRecord>(SheetState*, LONG*);

// ---------------------------------------------------------------- the list

void AddListLines(HWND list, ModuleListKind kind, const std::u16string& text, int* widest) {
  const bool combo = kind == ModuleListKind::kTypeCombo;
  // Without a device context the loop below skips all measuring, which is how a combo box is left
  // unwidened.
  HDC dc = combo ? nullptr : GetDC(list);
  HGDIOBJ oldFont = nullptr;
  if (dc != nullptr)
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0))) oldFont = SelectObject(dc, font);
  RECT client{};
  GetClientRect(list, &client);
  size_t start = 0;
  // The comparison includes the end position, and the step past it ends the loop. "a\n\nb" gives
  // "a", an empty piece and "b", so two entries are added.
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // Inserting at -1 appends without sorting, even in a list with a sort style, so the lines keep
    // the order of the modules.
    SendMessageW(list, combo ? CB_INSERTSTRING : LB_INSERTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(line.c_str()));
    if (dc == nullptr) continue;
    const int width = LineWidth(dc, kind, line);
    // The extent is set only for a new widest line that does not fit, so it never shrinks during a
    // fill. With a client width of 200, a line of 240 gives 340 in a type list and 244 in the
    // About list; one of 196 changes nothing.
    if (width > *widest && width > int(client.right) - 4) {
      const int extent = kind == ModuleListKind::kTypeList ? width + int(client.right) / 2 : width + 4;
      SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(extent), 0);
    }
    *widest = std::max(*widest, width);
  }
  if (dc != nullptr) {
    // The list's font must be out of the device context before it is released.
    if (oldFont != nullptr) SelectObject(dc, oldFont);
    ReleaseDC(list, dc);
  }
}

template <typename Record>
void FillModuleList(HWND list, ModuleListKind kind, SheetState* state, const Record* records, LONG count) {
  // Keeps the system from showing error boxes while module files are opened, for example on a
  // drive that is not ready.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  const bool combo = kind == ModuleListKind::kTypeCombo;
  SendMessageW(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  if (!combo) {
    const INT stops[2] = {100, 200};
    SendMessageW(list, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(stops));
  }
  int widest = 0;
  // Read once before the loop, so releasing the keys halfway cannot mix the two kinds of lines in
  // one list.
  const bool infoLines = CtrlAndShiftDown();
  for (LONG i = 0; i < count; ++i) {
    const Record& r = records[i];
    if (!infoLines) {
      AddListLines(list, kind, ModuleLine(state, kind, r.lRoleId, r.szPath), &widest);
      continue;
    }
    // Applies to the ModuleInfo form alone: in the normal list a module without a file or with a
    // nonzero lFlag still gets its line.
    if (r.szPath[0] == 0 || r.lFlag != 0) continue;
    std::u16string role, module, version;
    if (!GetModuleInfoLines(state, r.lRoleId, r.szPath, &role, &module, &version)) continue;
    for (const std::u16string* text : {&role, &module, &version}) AddListLines(list, kind, *text, &widest);
  }
  SetErrorMode(oldMode);
}
template void FillModuleList<AboutModuleRecord>(HWND, ModuleListKind, SheetState*, const AboutModuleRecord*, LONG);
template void FillModuleList<ModuleVersionRecord>(HWND, ModuleListKind, SheetState*, const ModuleVersionRecord*,
                                                  LONG);

// ---------------------------------------------------------------- the About box

namespace {

// Null before InitAboutBox has stored the state and again after the closing command, so callers
// have to test it.
SheetState* AboutState(HWND hwnd) { return reinterpret_cast<SheetState*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

void InitAboutBox(HWND hwnd, SheetState* state) {
  HWND owner = GetWindow(hwnd, GW_OWNER);
  {
    // The inner braces end the lock at once, so the owner's sheet info is not held while modules
    // are looked up and loaded.
    SheetInfoLock info = SheetInfoLock::FromWindow(owner);
    if (info && info->pRtlLayout != nullptr) PrepareRtlDialog(info->pRtlLayout, hwnd);
  }
  DWORD cb = 0;
  HRSRC found = FindResourceW(state->hResourceModule, kAboutTemplateName, RT_DIALOG);
  HGLOBAL data = found != nullptr ? LoadResource(state->hResourceModule, found) : nullptr;
  const auto* bytes = data != nullptr ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  if (bytes != nullptr) cb = SizeofResource(state->hResourceModule, found);
  // The dialog itself came from a header-only copy without controls; they are created here from
  // the full resource and must exist before the GetDlgItem calls below.
  CreateTemplateBytesControls(hwnd, bytes, cb, state->hResourceModule, state, nullptr);
  LegacyLookNotify(hwnd, WM_INITDIALOG, 0);
  // Paired with the release in the WM_COMMAND case of AboutDialogProc, which finds the state
  // through the DWLP_USER value stored next.
  AcquireSheetKeyboardHook(state, reinterpret_cast<HMODULE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)));
  SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(state));

  LONG count = 0;
  AboutModuleRecord* records = BuildModuleRecords<AboutModuleRecord>(state, &count);
  const WCHAR* printer = GetPrinterDisplayName(state->pServices, state->pClient);
  SetDlgItemTextW(hwnd, kAboutPrinterControl, printer != nullptr ? printer : u"");
  if (HWND picture = GetDlgItem(hwnd, kAboutPictureControl)) {
    ImageStripItem background{};
    background.hModule2 = UINT32(reinterpret_cast<UINT_PTR>(state->hIconModule));
    background.idBitmap = kAboutPictureBitmap;
    SendMessageW(picture, IMSM_INSERTITEMS, WPARAM(-1), reinterpret_cast<LPARAM>(&background));
  }
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  const WCHAR* caption = GetAboutCaption(state->pServices, state->pClient);
  std::u16string title = caption != nullptr ? std::u16string(caption) : u"";
  if (title.size() > size_t(kAboutCaptionChars)) title.resize(size_t(kAboutCaptionChars));
  SetWindowTextW(hwnd, title.c_str());
  if (HWND list = GetDlgItem(hwnd, kAboutListControl))
    FillModuleList(list, ModuleListKind::kAboutList, state, records, count);
  SetErrorMode(oldMode);
  // The lines were built from the records while the list was filled, so nothing refers to the
  // block any more.
  if (records != nullptr) PrivateFree(records);
}

}  // namespace

INT_PTR CALLBACK AboutDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<SheetState*>(lParam);
      // A parameter that is not a live sheet state closes the dialog before anything is created or
      // hooked.
      if (state == nullptr || state->dwSignature != kSheetStateSignature) {
        EndDialog(hwnd, 0);
        return TRUE;
      }
      InitAboutBox(hwnd, state);
      return TRUE;
    }
    case WM_KEYDOWN:
      if (SheetState* state = AboutState(hwnd))
        ShowHelp(state, hwnd, HELP_CONTEXT, ULONG_PTR(GetWindowLongPtrW(hwnd, GWLP_ID)));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
      if (SheetState* state = AboutState(hwnd)) ReleaseSheetKeyboardHook(state);
      // Clearing the state after the release means that a second OK or Cancel arriving before the
      // window is gone does not release the hook twice.
      SetWindowLongPtrW(hwnd, DWLP_USER, 0);
      EndDialog(hwnd, 1);
      return TRUE;
    case WM_CLOSE:
      // Closing goes through the Cancel command, so the hook is released in one place.
      PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    case WM_SYSCOLORCHANGE:
      LegacyLookColoursChanged(hwnd);
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL ShowAboutBox(SheetState* state, HWND owner) {
  if (state == nullptr) return FALSE;
  HRSRC found = FindResourceW(state->hResourceModule, kAboutTemplateName, RT_DIALOG);
  HGLOBAL data = found != nullptr ? LoadResource(state->hResourceModule, found) : nullptr;
  const auto* bytes = data != nullptr ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  if (bytes == nullptr) return FALSE;
  TemplateCopy copy{};
  if (!CopyTemplateHeaderBytes(&copy, bytes, SizeofResource(state->hResourceModule, found)) ||
      copy.pTemplate == nullptr)
    return FALSE;
  // Returns once the box is closed, which is why the template copy can be freed next. The dialog's
  // own result is not passed on.
  DialogBoxIndirectParamW(state->hResourceModule, copy.pTemplate, owner, AboutDialogProc,
                          reinterpret_cast<LPARAM>(state));
  FreeTemplateCopy(&copy);
  return TRUE;
}

}  // namespace uicore

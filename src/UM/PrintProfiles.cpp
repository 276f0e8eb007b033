// Print profiles: the job settings written to and read from a ".qzp" file, the file
// dialogs for them and the check that a file is one.
#include "PrintProfiles.h"

#include <commdlg.h>
#include <qz/platform.h>
#include <cstddef>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdlib/DriverInstanceBuilder.h"

namespace {

// Ids of texts in the string module that LoadUiString remembers.
enum : UINT {
  kStrOpenFilter = 7244,
  kStrOpenTitle = 7245,
  kStrSaveFilter = 7246,
  kStrSaveTitle = 7334,
  kStrNotProfile = 7335,
  kStrError = 7336,
};

constexpr DWORD kPathChars = 256;
// This length limits the code on import and also helps UnprotectCode tell a plain code from a
// protected one.
constexpr size_t kAccessCodeChars = 5;
constexpr size_t kInsertPagesChars = 65;
constexpr size_t kTabPagesChars = 255;
constexpr size_t kTabPagesExportChars = 513;
constexpr size_t kTabPagesAnsiBytes = 512;
constexpr size_t kCustomTabChars = 63;
constexpr size_t kCustomTabAnsiBytes = 25;  // with the terminator
constexpr size_t kTextValueChars = 2048;

// Set by the first LoadUiString call that passes a module and replaced by later ones. Until then
// UiString returns empty texts, and the dialogs fall back on a built-in filter and no title of
// their own.
HMODULE g_stringModule = nullptr;

std::u16string UiString(UINT id) {
  WCHAR buffer[512] = {};
  // The returned count, not the first NUL, sets the length, because a filter text can hold NULs
  // between its parts.
  const LONG n = LoadUiString(nullptr, id, buffer, 512);
  return n > 0 ? std::u16string(buffer, size_t(n)) : std::u16string();
}

// A dialog filter from the language module, ending in the double terminator.
std::u16string Filter(UINT id) {
  std::u16string filter = UiString(id);
  while (!filter.empty() && filter.back() == 0) filter.pop_back();
  if (filter.empty()) filter = u"*.qzp";
  // A filter is made of pairs of label and pattern. A text without a NUL is only a label, so a
  // pattern and a second pair are added. The length 25 must match the literal, since its embedded
  // NULs would otherwise end it at once: 1 + 5 + 1 + 14 + 1 + 3.
  if (filter.find(u'\0') == std::u16string::npos) filter += std::u16string(u"\0*.qzp\0AllFiles (*.*)\0*.*", 25);
  filter.push_back(0);
  filter.push_back(0);
  return filter;
}

// The name part of a path, copied to `title` (at most kPathChars characters with the
// terminator).
void CopyTitle(const WCHAR* path, WCHAR* title) {
  if (title == nullptr) return;
  std::u16string p(path);
  const size_t slash = p.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
  // The name is cut to 255 characters so that the copy with its NUL fits 256. For "C:\jobs\a.qzp"
  // the title becomes "a.qzp".
  name = name.substr(0, kPathChars - 1);
  std::memcpy(title, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
}

bool RunFileDialog(bool save, WCHAR* path, DWORD capacity, const std::u16string& filter, const std::u16string& title,
                   const WCHAR* initialDir, const WCHAR* defaultExtension, DWORD flags) {
  if (path == nullptr || capacity == 0) return false;
  // The dialog takes its initial file name from this buffer, so it must start as an empty string.
  // A caller's earlier path is therefore lost even when the user cancels.
  path[0] = 0;
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  // The structure only borrows these pointers, so filter and title must live until the dialog
  // returns.
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = capacity;
  ofn.lpstrInitialDir = initialDir;
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.Flags = flags;
  ofn.lpstrDefExt = defaultExtension;
  const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  path[capacity - 1] = 0;
  return ok && path[0] != 0;
}

// ---------------------------------------------------------------- the department code
// The code is kept protected for the user: the data-protection API's blob as hex text.
std::u16string ProtectCode(const std::u16string& code) {
  if (code.empty()) return {};
  std::vector<BYTE> plain(code.size() * sizeof(WCHAR));
  std::memcpy(plain.data(), code.data(), plain.size());
  DATA_BLOB in{DWORD(plain.size()), plain.data()}, out{};
  std::u16string text;
  // With UI forbidden, the call fails rather than showing a prompt. A failure leaves the text
  // empty, so the profile then carries no code.
  if (CryptProtectData(&in, u"department code", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    for (DWORD i = 0; i < out.cbData; ++i) {
      // Each byte becomes two digits, high half first: the byte 0x3F is written as "3F". The text
      // therefore has an even length, which UnprotectCode relies on.
      text.push_back(kHex[out.pbData[i] >> 4]);
      text.push_back(kHex[out.pbData[i] & 15]);
    }
    // The API allocates the output blob, and the caller must release it with LocalFree.
    LocalFree(out.pbData);
  }
  std::memset(plain.data(), 0, plain.size());
  return text;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// A value the data-protection API accepts gives the code; a code written in plain text
// is taken as it is. A protected value that cannot be opened here (another user or
// machine) gives no code rather than the first characters of its blob.
std::u16string UnprotectCode(const std::u16string& value) {
  // A value counts as protected only if it has more than 10 characters, an even length and nothing
  // but hex digits. "12345" is therefore returned unchanged, although all its characters are hex
  // digits.
  bool hex = value.size() > 2 * kAccessCodeChars && value.size() % 2 == 0;
  std::vector<BYTE> blob;
  for (size_t i = 0; hex && i < value.size(); i += 2) {
    const int hi = HexDigit(value[i]), lo = HexDigit(value[i + 1]);
    hex = hi >= 0 && lo >= 0;
    // For a bad digit this byte is meaningless, but hex is then false, the loop ends and the blob
    // is never used.
    blob.push_back(BYTE(hi << 4 | lo));
  }
  if (!hex) return value;
  DATA_BLOB in{DWORD(blob.size()), blob.data()}, out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return {};
  std::u16string code(out.cbData / sizeof(WCHAR), u'\0');
  std::memcpy(code.data(), out.pbData, code.size() * sizeof(WCHAR));
  // The decrypted code is cleared from the API's buffer before that memory is released.
  std::memset(out.pbData, 0, out.cbData);
  LocalFree(out.pbData);
  return code;
}

// ---------------------------------------------------------------- the keys
enum class Kind { Version, Int, Text };
// Links a key in the file to its place in the document block. The offset has a meaning only for
// Kind::Int keys other than the two margins; elsewhere it is a 0 that must not be used.
struct ProfileKey {
  const char16_t* name;
  Kind kind;
  size_t offset;  // of an INT32 of the document block (Kind::Int)
};
// Each field named through this macro is accessed as an INT32, so a field of another width must
// not be added to the table this way.
#define QZ_DS(name) offsetof(DocumentSettingsBlock, name)
// The keys in the order the export writes them. Texts, the margins and the version are
// handled by name.
const ProfileKey kKeys[] = {
    {u"iVersion", Kind::Version, 0},
    {u"iPaperSize", Kind::Int, QZ_DS(iPaperSize)},
    {u"iPaperSource", Kind::Int, QZ_DS(iPaperSource)},
    {u"iHolePunch", Kind::Int, QZ_DS(iHolePunch)},
    {u"iOrientation", Kind::Int, QZ_DS(iOrientation)},
    {u"iDuplex", Kind::Int, QZ_DS(iDuplex)},
    {u"iJobType", Kind::Int, QZ_DS(iJobType)},
    {u"iCopies", Kind::Int, QZ_DS(iCopies)},
    {u"iCollate", Kind::Int, QZ_DS(iCollate)},
    {u"iStaple", Kind::Int, QZ_DS(iStaple)},
    {u"iLayoutType", Kind::Int, QZ_DS(iLayoutType)},
    {u"iBorderType", Kind::Int, QZ_DS(iBorderType)},
    {u"iMultiImage", Kind::Int, QZ_DS(iMultiImage)},
    {u"iEncryptONOFF", Kind::Int, QZ_DS(iEncryptONOFF)},
    {u"iPaperOutput", Kind::Int, QZ_DS(iPaperDest)},
    {u"iScale", Kind::Int, QZ_DS(iScale)},
    {u"iBright", Kind::Int, QZ_DS(iBright)},
    {u"iContrast", Kind::Int, QZ_DS(iContrast)},
    {u"iTempRot", Kind::Int, QZ_DS(iTempRot)},
    {u"fNegative", Kind::Int, QZ_DS(fNegative)},
    {u"fMirror", Kind::Int, QZ_DS(fMirror)},
    {u"szAccessCode", Kind::Text, 0},
    {u"iIsFrontCover", Kind::Int, QZ_DS(iFrontCover)},
    {u"iFrontCoverType", Kind::Int, QZ_DS(iFrontCoverPrnOpt)},
    {u"iFrontCoverSrc", Kind::Int, QZ_DS(iFrontCoverSrc)},
    {u"iIsBackCover", Kind::Int, QZ_DS(iBackCover)},
    {u"iBackCoverType", Kind::Int, QZ_DS(iBackCoverPrnOpt)},
    {u"iBackCoverSrc", Kind::Int, QZ_DS(iBackCoverSrc)},
    {u"iIsInterleave", Kind::Int, QZ_DS(iInterleave)},
    {u"iInterleaveType", Kind::Int, QZ_DS(iInterleavePrnOpt)},
    {u"iInterleaveSrc", Kind::Int, QZ_DS(iInterleaveSrc)},
    {u"iIsInsert", Kind::Int, QZ_DS(iInsertPg)},
    {u"iInsertPaperType", Kind::Int, QZ_DS(iInsertPgPrnOpt)},
    {u"iInsertPaperSize", Kind::Int, QZ_DS(iInserterUnitPaperSelected)},
    {u"bInsertInverted", Kind::Int, QZ_DS(bInsertInverted)},
    {u"iInsertPaperSrc", Kind::Int, QZ_DS(iInsertPgSrc)},
    {u"szInsertPages", Kind::Text, 0},
    {u"szTabPages", Kind::Text, 0},
    {u"iUseTabPagesCheckBox", Kind::Int, QZ_DS(iUseTabPagesCheckBox)},
    {u"szCustomTab", Kind::Text, 0},
    {u"iTabPaperType", Kind::Int, QZ_DS(iTabPaperType)},
    {u"iPaperCassette", Kind::Int, QZ_DS(iPaperCassette)},
    {u"iPaperTypeOrSource", Kind::Int, QZ_DS(iPaperTypeOrSrc)},
    {u"iPaperType", Kind::Int, QZ_DS(iPaperType)},
    {u"iPaperSource", Kind::Int, QZ_DS(iPaperSource)},
    {u"iMeasurementUnits", Kind::Int, QZ_DS(iMeasurementUnits)},
    {u"CenterMargin", Kind::Int, 0},  // by the units
    {u"OuterMargin", Kind::Int, 0},   // by the units
    {u"NumberPages", Kind::Int, QZ_DS(fLeftToRight)},
    {u"SaddleStitch", Kind::Int, QZ_DS(iSaddleStitch)},
    {u"CopiesSort", Kind::Int, QZ_DS(iCopiesSort)},
    {u"ErrorHandlerInfo", Kind::Int, QZ_DS(fErrHandler)},
    {u"PassThrough", Kind::Int, QZ_DS(fPassThrough)},
    {u"AdobeDSC", Kind::Int, QZ_DS(fDSC)},
    {u"CompressBitmaps", Kind::Int, QZ_DS(fLZW)},
    {u"OutputDestination", Kind::Int, QZ_DS(iOutputDestination)},
    {u"OutputProtocol", Kind::Int, QZ_DS(fOutputProtocol)},
};
#undef QZ_DS

// Finds the field behind an integer key. The margins have one field per unit, picked by the
// block's current iMeasurementUnits, so an import must set the units before it asks for a margin.
INT32* IntField(DocumentSettingsBlock* ds, const ProfileKey& key) {
  const std::u16string_view name(key.name);
  const bool mm = ds->iMeasurementUnits != 0;
  if (name == u"CenterMargin") return mm ? &ds->fCenterMarginMM : &ds->fCenterMarginIn;
  if (name == u"OuterMargin") return mm ? &ds->fOuterMarginMM : &ds->fOuterMarginIn;
  return reinterpret_cast<INT32*>(reinterpret_cast<BYTE*>(ds) + key.offset);
}

// The field may be full without a NUL, so the length is bounded by its size.
std::string AnsiField(const char* field, size_t bytes) { return std::string(field, strnlen(field, bytes)); }

// The text a key carries, as the export writes it.
std::u16string ExportText(const ProfileKey& key, const DriverInstance* instance, BYTE* settings) {
  DocumentSettingsBlock* ds = DsOf(settings);
  const std::u16string_view name(key.name);
  if (name == u"szAccessCode") return ProtectCode(ReadWideField(QZ_FIELD(ds, szAccessCode)));
  if (name == u"szInsertPages") return ReadWideField(QZ_FIELD(ds, szInsertPgNum));
  if (name == u"szTabPages") {
    // The tab pages lie in the session block, which cannot be located without an instance; the key
    // is then exported empty.
    if (instance == nullptr) return {};
    return ReadWideField(QZ_FIELD(SsOf(instance, settings), szTabPages)).substr(0, kTabPagesExportChars);
  }
  // Every text key not matched above ends up here, so a new Kind::Text key needs its own branch
  // before this line.
  return WideText(AnsiField(ds->szCustomTab, sizeof ds->szCustomTab), CP_ACP, kCustomTabChars);
}

// The instance whose settings a buffer holds, told by its DEVMODE: the session
// block's offset comes from it.
const DriverInstance* InstanceOf(BYTE* settings) {
  // The buffer must begin with its DEVMODE, as the cast reads it from the first byte.
  return GetDriverInstance(nullptr, reinterpret_cast<const DEVMODEW*>(settings), nullptr);
}

std::u16string ReadText(const std::u16string& path, const char16_t* key, const char16_t* missing) {
  // The file functions strip blanks from a default; a sentinel tells a missing key.
  constexpr const char16_t* kMissing = u"\x01";
  std::vector<WCHAR> buffer(kTextValueChars, 0);
  GetPrivateProfileStringW(kProfileSettingsSection, key, kMissing, buffer.data(), DWORD(buffer.size()), path.c_str());
  const std::u16string value(buffer.data());
  // A key that is present but empty returns an empty text; only an absent key returns `missing`.
  // For szInsertPages that is the difference between "" and a single blank.
  return value == kMissing ? std::u16string(missing) : value;
}

// Text in the ANSI code page cut to `bytes` bytes.
std::string AnsiText(const std::u16string& text, size_t bytes) {
  // The conversion gets room for four bytes a character plus one, so 10 characters get 41, and the
  // cut to the wanted length is left to substr.
  return NarrowText(text, CP_ACP, text.size() * 4 + 1).substr(0, bytes);
}

INT32 ReadInt(const std::u16string& path, const char16_t* key) {
  // A missing key reads as 0, so importing a profile that lacks an integer key sets that field to
  // 0 rather than keeping its old value.
  return INT32(GetPrivateProfileIntW(kProfileSettingsSection, key, 0, path.c_str()));
}

// Makes settings that depend on the paper size and layout agree again after an import. It
// overwrites imported values, so it must run after all keys are read and before iSecDuplex is
// derived.
void ApplyPaperRules(DocumentSettingsBlock* ds) {
  if (ds->iPaperSize >= 15 && ds->iPaperSize <= 19) {
    ds->iDuplex = 2;
    ds->iMultiImage = 0;
    ds->iInsertPg = 0;
    ds->iBackCover = 0;
    ds->iInterleave = 0;
    ds->iJFOption = 7;
    // For sizes 15 to 19 the order follows the saddle stitch alone. Size 17 with iSaddleStitch 1
    // ends with iPrnOrder 1, iJFOption 7 and iDuplex 2, whatever the layout; the front cover is
    // left as imported.
    ds->iPrnOrder = ds->iSaddleStitch == 1 ? 1 : 0;
    return;
  }
  ds->iPrnOrder = ds->iLayoutType == 1 && ds->iSaddleStitch == 1 ? 1 : 0;
  // Layouts 0, 1 and 2 map to options 0, 2 and 1. Any other layout leaves iJFOption unchanged.
  if (ds->iLayoutType == 0) ds->iJFOption = 0;
  else if (ds->iLayoutType == 1) ds->iJFOption = 2;
  else if (ds->iLayoutType == 2) ds->iJFOption = 1;
  // Size 22 clears the front cover too, unlike sizes 15 to 19.
  if (ds->iPaperSize == 22) ds->iDuplex = ds->iInsertPg = ds->iBackCover = ds->iInterleave = ds->iFrontCover = 0;
}

BOOL OpenDialogService(WCHAR* path, DWORD capacity, WCHAR* title) { return OpenPrintProfileDialog(path, capacity, title); }

const PrintProfileServices kServices = {OpenDialogService, CheckPrintProfileOwner, ImportPrintProfile,
                                        ExportPrintProfile};

}  // namespace

LONG LoadUiString(HMODULE module, UINT id, WCHAR* buffer, int capacity) {
  // The module is remembered before the other arguments are checked, so a call with id 0 and no
  // buffer serves just to register it and returns 1.
  if (module != nullptr) g_stringModule = module;
  if (id == 0) return 1;
  if (buffer == nullptr || capacity <= 0) return 0;
  std::memset(buffer, 0, size_t(capacity) * sizeof(WCHAR));
  return g_stringModule ? LONG(LoadStringW(g_stringModule, id, buffer, capacity)) : 0;
}

void ShowUiMessage(UINT textId) {
  MessageBoxW(nullptr, UiString(textId).c_str(), UiString(kStrError).c_str(), MB_OK);
}

// Rebuilds the caller's filter as an owned string and runs the save dialog with it. The path
// buffer must hold 256 characters, as no capacity is passed in. A null filter becomes an empty
// list.
BOOL ShowSaveDialog(void*, WCHAR* path, const WCHAR* filter, const WCHAR* title, const WCHAR* initialDir,
                    const WCHAR* defaultExtension) {
  std::u16string f;
  if (filter != nullptr) {
    // A filter is a list of terminated texts ending in an empty one.
    for (const WCHAR* p = filter; *p; p += std::char_traits<char16_t>::length(p) + 1) f.append(p).push_back(0);
  }
  // The last text already ended in a NUL; this second one closes the list.
  f.push_back(0);
  return RunFileDialog(true, path, kPathChars, f, title ? title : u"", initialDir, defaultExtension,
                       OFN_EXPLORER | OFN_OVERWRITEPROMPT);
}

// On a cancel the title stays as it was, but the path has been emptied.
BOOL OpenPrintProfileDialog(WCHAR* path, DWORD capacity, WCHAR* title) {
  if (!RunFileDialog(false, path, capacity, Filter(kStrOpenFilter), UiString(kStrOpenTitle), nullptr, u"qzp",
                     OFN_FILEMUSTEXIST))
    return FALSE;
  CopyTitle(path, title);
  return TRUE;
}

BOOL CheckPrintProfileOwner(WCHAR* path) {
  if (path == nullptr) return FALSE;
  const INT32 owner = INT32(GetPrivateProfileIntW(kProfileOwnerSection, u"Owner", 0, path));
  if (owner == kProfileOwner) return TRUE;
  // A missing, zero or non-numeric owner means the file is no profile: the user is told and the
  // path is kept. Another owner's number gives no message and empties the path. Both cases return
  // FALSE, so a caller can tell them apart only by the path.
  if (owner == 0) {
    ShowUiMessage(kStrNotProfile);
  } else {
    path[0] = 0;
  }
  return FALSE;
}

// Collects all values first, then asks for the file and writes it, so a cancelled dialog leaves no
// file touched. The path buffer must hold 256 characters.
BOOL ExportPrintProfile(BYTE* settings, WCHAR* path, WCHAR* title) {
  if (settings == nullptr || path == nullptr) return FALSE;
  DocumentSettingsBlock* ds = DsOf(settings);
  const DriverInstance* instance = InstanceOf(settings);
  // The section as one list of "key=value" lines, so that a key may appear twice.
  std::u16string section;
  for (const ProfileKey& key : kKeys) {
    std::u16string value;
    if (key.kind == Kind::Version) value = u"1";
    else if (key.kind == Kind::Text) value = ExportText(key, instance, settings);
    else {
      // The longest INT32, "-2147483648", takes 12 characters with its NUL, so 16 are enough.
      WCHAR number[16];
      wsprintfW(number, u"%d", *IntField(ds, key));
      value = number;
    }
    for (char16_t& c : value)
      if (c == u'\r' || c == u'\n') c = u' ';  // one line per key
    // The NUL ends one "key=value" entry; the extra NUL after the loop ends the whole list, as the
    // section writer expects.
    section.append(key.name).append(u"=").append(value).push_back(0);
  }
  section.push_back(0);

  if (!RunFileDialog(true, path, kPathChars, Filter(kStrSaveFilter), UiString(kStrSaveTitle), nullptr, u"qzp",
                     OFN_EXPLORER | OFN_OVERWRITEPROMPT))
    return FALSE;
  WCHAR border[16];
  wsprintfW(border, u"%d", ds->iBorderType);
  // The writes run in this order and stop at the first failure, so a FALSE return can leave a file
  // with only some of its sections. The section call replaces the whole settings section, so keys
  // from an older profile do not survive.
  if (!WritePrivateProfileStringW(kProfileOwnerSection, u"Owner", u"707", path) ||
      !WritePrivateProfileSectionW(kProfileSettingsSection, section.c_str(), path) ||
      !WritePrivateProfileStringW(kProfileListSection, kProfileSettingsSection, border, path))
    return FALSE;
  CopyTitle(path, title);
  return TRUE;
}

// Reads a profile into the block, then derives the fields that depend on it. It returns nothing
// and does not check the owner; that is the task of CheckPrintProfileOwner.
void ImportPrintProfile(const WCHAR* path, BYTE* settings) {
  if (path == nullptr || settings == nullptr) return;
  DocumentSettingsBlock* ds = DsOf(settings);
  const std::u16string file(path);
  const DriverInstance* instance = InstanceOf(settings);
  // The profile is read once for every value: one consistent file.
  const qz::ProfileReading reading(path);

  // szFileName holds the tab-page list only while tab pages are in use; otherwise it
  // names a print-to-file job's output, which an import keeps.
  const bool tabsWereInUse = ds->iUseTabPagesCheckBox == 1;
  // The units first: they say which margin fields the margins belong to.
  ds->iMeasurementUnits = ReadInt(file, u"iMeasurementUnits");
  // With units other than 0, CenterMargin lands in fCenterMarginMM and fCenterMarginIn keeps its
  // old value. The loop reads the units once more from the same file, so the choice cannot change
  // midway.
  for (const ProfileKey& key : kKeys)
    if (key.kind == Kind::Int) *IntField(ds, key) = ReadInt(file, key.name);

  const std::u16string code = UnprotectCode(ReadText(file, u"szAccessCode", u""));
  // The code is limited to 5 characters, which also cuts a longer plain-text value that
  // UnprotectCode passed through.
  WriteWideField(QZ_FIELD(ds, szAccessCode), code, kAccessCodeChars);
  WriteWideField(QZ_FIELD(ds, szInsertPgNum), ReadText(file, u"szInsertPages", u" "), kInsertPagesChars);

  const std::u16string tabPages = ReadText(file, u"szTabPages", u" ").substr(0, kTabPagesChars);
  if (instance != nullptr) WriteWideField(QZ_FIELD(SsOf(instance, settings), szTabPages), tabPages);
  if (ds->iUseTabPagesCheckBox == 1) {
    // The text is held to 511 bytes so that, after the 512 bytes are zeroed, at least one zero
    // remains as its end.
    const std::string tabAnsi = AnsiText(tabPages, kTabPagesAnsiBytes - 1);
    std::memset(ds->szFileName, 0, kTabPagesAnsiBytes);
    std::memcpy(ds->szFileName, tabAnsi.data(), tabAnsi.size());
  } else if (tabsWereInUse) {
    std::memset(ds->szFileName, 0, kTabPagesAnsiBytes);  // the old list, not a file name
  }

  const std::u16string customTab = ReadText(file, u"szCustomTab", u" ").substr(0, kCustomTabChars);
  const std::string customAnsi = AnsiText(customTab, kCustomTabAnsiBytes - 1);
  WriteByteField(QZ_FIELD(ds, szCustomTab), customAnsi);
  // The part after the first comma also becomes the image shift: "3,12" stores "12". Without a
  // comma szImageShift keeps its old value. The search runs on the text already cut to 24 bytes,
  // so a comma beyond that is not seen.
  const size_t comma = customAnsi.find(',');
  if (comma != std::string::npos) WriteByteField(QZ_FIELD(ds, szImageShift), customAnsi.substr(comma + 1));

  const bool mm = ds->iMeasurementUnits != 0;
  const float k = mm ? 0.0236f : 0.6f;
  const INT32 center = mm ? ds->fCenterMarginMM : ds->fCenterMarginIn;
  const INT32 outer = mm ? ds->fOuterMarginMM : ds->fOuterMarginIn;
  // Adding 0.5 before the truncating cast rounds values of zero or more to the nearest whole
  // number. A margin of 100 gives 60 with the factor 0.6, and 2 with 0.0236 (2.36 + 0.5 = 2.86).
  ds->iGutter = INT32(float(center) * k + 0.5f);
  ds->iCreep = INT32(float(outer) * k + 0.5f);

  // The paper rules may change the duplex setting the second side follows.
  ApplyPaperRules(ds);
  // Set when a cover, interleave or insert option is 2, or when duplex is on. The paper rules
  // switch off iBackCover and the like but not these options, so paper size 22, with iDuplex at 0,
  // can still end with 1 here.
  ds->iSecDuplex = ds->iFrontCoverPrnOpt == 2 || ds->iBackCoverPrnOpt == 2 || ds->iInterleavePrnOpt == 2 ||
                           ds->iInsertPgPrnOpt == 2 || ds->iDuplex != 0
                       ? 1
                       : 0;
}

// The table is static and shared by all callers; nobody frees it, and it is valid only while this
// module stays loaded.
const PrintProfileServices* GetPrintProfileServices() { return &kServices; }

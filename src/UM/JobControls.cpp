// The job-settings control handlers: what else changes when the user picks a job
// type, a paper, a tray, a layout or a finisher; which prompt of the prompts DLL runs;
// the checks on typed codes, page lists and community names; the SNMP page; the
// margin conversions.
#include "JobControls.h"

#include <qz/platform.h>
#include <winspool.h>

#include <cstdio>
#include <vector>

#include "FontManager.h"
#include <qz/listfilelock.h>
#include "OverlayManager.h"
#include "PrCfgBindings.h"
#include "mdlib/ModelData.h"

namespace {

// Exports of the prompts DLL, stdcall.
typedef int(WINAPI* PFN_GetCurrentTimePJL)(char* stamp);
// The caller treats a zero result as no schedule chosen and keeps the old one; `display` and
// `stamp` are read only after a non-zero result.
typedef int(WINAPI* PFN_ScheduleDateTime)(char* display, char* stamp, int mode);
// `size` and `inverted` are passed in with the present settings and read back after the call.
typedef int(WINAPI* PFN_GetInserterPaperSelected)(int* size, int* inverted, int paperSize, int booklet);
// 1 is the one result taken as a successful sign-in.
typedef int(WINAPI* PFN_IsVettamoUser)(char* user, char* password, const char* printer, void* scratch, int folder);
// `stockIndex`, `cassetteIndex` and `shiftText` carry values both ways. `pageListIn` may be null,
// which is how the prompt is run when there is no list to start from.
typedef int(WINAPI* PFN_TabPrinting)(DWORD mode, char* pageListOut, int* stockIndex, int* cassetteIndex,
                                     char* shiftText, char* pageListIn, char* printer, int version, char* community,
                                     char* user, char* password);

// Counted in characters without the terminator. A longer registry value is ignored rather than
// cut.
constexpr UINT kDefaultCommunityLimit = 32;
constexpr const char16_t* kProfileList = u"QZWATER.INI";
constexpr const char16_t* kProfileSection = u"QUMBERAPROFILE";
// Passed as the fallback of the profile-list reads, so getting this text back means the key is
// missing. RecordProfile ends its walk on it.
constexpr const char16_t* kNoProfile = u"DEFAULT";

// Message texts of the language module.
enum : UINT {
  kStrIdFileInvalid = 7239,
  kStrSelectIdFile = 7240,
  kStrInvalidHandle = 7337,
  kStrNoControls = 7338,
  kStrUnexpected = 7339,
  kStrPageList = 7343,
  kStrDinInvalid = 7344,
  kStrCodeInvalid = 7345,
  kStrInserter = 7392,
  kStrCommunityInvalid = 7417,
};

// Notification codes carried as the value of a kind-2 event.
constexpr LONG_PTR kClicked = 0;         // BN_CLICKED
constexpr LONG_PTR kSelChange = 1;       // CBN_SELCHANGE
constexpr LONG_PTR kSetFocus = 3;        // CBN_SETFOCUS
constexpr LONG_PTR kTextUpdate = 0x400;  // EN_UPDATE

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead store
// when the buffer goes out of use right afterwards.
void Scrub(void* p, size_t n) {
  volatile BYTE* b = static_cast<volatile BYTE*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// What every handler works on.
struct Job {
  // Handlers answer through this event's lResult as well as through their return value; a path
  // that returns early leaves lResult as it stood.
  ControlEvent* e;
  DriverInstance* inst;
  BYTE* settings;
  DocumentSettingsBlock* ds;
  PrinterSettingsBlock* ps;
  SessionSettingsBlock* ss;
  HWND control;
  HWND page;  // the control's parent; for a page's own event the page itself

  void Message(UINT id) const { ShowErrorMessage(inst, page, id); }
  void Unexpected() const { ShowUnexpectedError(inst, page); }
  void Update() const { UpdateWindow(page); }
  // Invalidates the whole page and paints it at once, without waiting for the next paint message.
  // `erase` FALSE keeps the background, which LayoutType uses.
  void Redraw(BOOL erase = TRUE) const {
    InvalidateRect(page, nullptr, erase);
    UpdateWindow(page);
  }
  void Show(int controlId, const std::u16string& text) const { SetDlgItemTextW(page, controlId, text.c_str()); }
  // The id of a neighbouring control, counted from the one that raised the event: with control
  // 100, Cid(4) is 104 and Cid(-1) is 99. Renumbering a page's controls therefore breaks the
  // handlers that use it.
  int Cid(int offset) const { return int(e->dwControlId) + offset; }
  bool Change(DWORD kind, LONG_PTR value) const { return e->dwKind == kind && e->lValue == value; }
  // Reads the button itself, not the settings block.
  bool Checked() const { return SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED; }
};

// Text beyond `maxChars` is dropped without notice; the extra element holds the terminator.
// Callers use the limit as part of their input rule, such as five characters for a department
// code.
std::u16string WindowText(HWND hwnd, size_t maxChars) {
  std::vector<WCHAR> buffer(maxChars + 1, 0);
  GetWindowTextW(hwnd, buffer.data(), int(buffer.size()));
  return std::u16string(buffer.data());
}

// The text a list shows for its selection (the window text of a list without one).
std::u16string SelectedText(HWND list, size_t maxChars) {
  LRESULT sel = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (sel != CB_ERR) {
    // The length is asked first because CB_GETLBTEXT takes no buffer size and would write past a
    // buffer that is too small.
    LRESULT n = SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(sel), 0);
    if (n != CB_ERR && n >= 0) {
      std::vector<WCHAR> buffer(size_t(n) + 1, 0);
      SendMessageW(list, CB_GETLBTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(buffer.data()));
      std::u16string text(buffer.data());
      return text.substr(0, maxChars);
    }
  }
  return WindowText(list, maxChars);
}

// Accepts the ASCII digits only, so the arithmetic with u'0' in DepartmentCode holds for every
// character that passes.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ---------------------------------------------------------------- common rules
// The current local time as the prompts DLL stamps it, and as the user reads it.
bool ScheduleNow(const Job& j) {
  DriverDllUse prcfg(2);
  auto stampNow = prcfg.Bind<PFN_GetCurrentTimePJL>("_GetCurrentTimePJL@4");
  // Without the export the schedule fields keep their old contents, and the callers stop before
  // they show a schedule.
  if (!stampNow) return false;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[16] = {};
  stampNow(stamp);
  // The length is bounded by the buffer, so a stamp that fills all 16 bytes without a terminator
  // is still read within it.
  WriteByteField(QZ_FIELD(j.ds, szScheduleTime), std::string_view(stamp, strnlen(stamp, sizeof stamp)));
  // The format calls are told 127 of the 128 characters, so the last one stays zero.
  WCHAR date[128] = {}, time[128] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, date, 127);
  GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &now, nullptr, time, 127);
  WriteWideField(QZ_FIELD(j.ds, szScheduleDate), std::u16string(date) + u" " + time);
  return true;
}

// Stays null until SetPrintProfileServices is called; the profile buttons do nothing until then.
const PrintProfileServices* g_profiles = nullptr;  // set by the profile module
const JobControlServices* g_services = nullptr;    // set by the modules that hold them
// Static because its address is handed to the font-substitution service: the pair must still exist
// after the event handler has returned. Each such event overwrites it.
InstanceSettingsPair g_fontSubstitutionPair{};     // one sheet thread at a time

// Does nothing when no service has been registered. The service's result is not passed on, so
// callers carry on the same way after a failed retrieval.
void QueryInstalledOptions(const Job& j, int mode) {
  if (g_services && g_services->pfnQueryInstalledOptions)
    g_services->pfnQueryInstalledOptions(j.page, j.inst, j.settings, mode);
}

// Brings duplex, layout, covers and print order in line with the paper size. PaperPage passes
// `withScale` false, so opening the page keeps the stored scale; PaperSize passes true, so
// choosing a size from 15 to 19 with iMultiImage 0 sets the scale back to 100.
void ApplyPaperSizeRules(DocumentSettingsBlock* ds, bool withScale) {
  if (ds->iPaperSize >= 15 && ds->iPaperSize <= 19) {
    if (ds->iMultiImage == 0) {
      ds->iDuplex = 2;
      ds->iMultiImage = 0;
      ds->iInsertPg = 0;
      ds->iBackCover = 0;
      ds->iInterleave = 0;
      ds->iJFOption = 7;
      ds->iPrnOrder = ds->iSaddleStitch == 1 ? 1 : 0;
      if (withScale) ds->iScale = 100;
    } else {
      ds->iJFOption = 8;
    }
  } else {
    // The print order is 1 only for layout 1 with iSaddleStitch 1; any other combination gives 0.
    ds->iPrnOrder = ds->iLayoutType == 1 && ds->iSaddleStitch == 1 ? 1 : 0;
    // The layout decides iJFOption: 0 gives 0, 1 gives 2 and 2 gives 1. Any other layout leaves it
    // unchanged.
    if (ds->iLayoutType == 0) ds->iJFOption = 0;
    else if (ds->iLayoutType == 1) ds->iJFOption = 2;
    else if (ds->iLayoutType == 2) ds->iJFOption = 1;
  }
  // This must come last, because it overrides what the layout rules above have just set. With size
  // 22 and layout 1, iJFOption first becomes 2 and is then cleared together with the layout.
  if (ds->iPaperSize == 22) {
    ds->iDuplex = ds->iInsertPg = ds->iBackCover = ds->iInterleave = ds->iFrontCover = 0;
    if (ds->iLayoutType == 1) ds->iLayoutType = ds->iJFOption = ds->iMultiImage = ds->iPrnOrder = 0;
  }
}

// iSecDuplex is derived, so this has to run again whenever one of its five inputs changes. For
// example, iDuplex 0 with iInsertPgPrnOpt 2 still gives 1.
void UpdateSecondSideFlag(DocumentSettingsBlock* ds) {
  const bool secondSide = ds->iFrontCoverPrnOpt == 2 || ds->iBackCoverPrnOpt == 2 || ds->iInterleavePrnOpt == 2 ||
                          ds->iInsertPgPrnOpt == 2 || ds->iDuplex != 0;
  ds->iSecDuplex = secondSide ? 1 : 0;
}

// Reads the user's country code from the Intl section, taking 1 when it is absent. Codes 1 and 2
// give paper 0 and the rest give paper 1, so country 49 gives 1.
INT32 CountryDefaultPaper() {
  const UINT country = GetProfileIntW(u"Intl", u"iCountry", 1);
  return country == 1 || country == 2 ? 0 : 1;
}

// The order of the arguments matters: `s` is the chosen size and `t` the one loaded in the tray.
// 15 against 4 matches, while 4 against 15 does not.
bool PaperSizeEquivalent(INT32 s, INT32 t) {
  if (s == t) return true;
  static constexpr INT32 kPairs[][2] = {{15, 4}, {4, 4}, {16, 6}, {6, 6}, {17, 8}, {8, 8}, {18, 0}, {19, 7}};
  for (const auto& p : kPairs)
    if (p[0] == s && p[1] == t) return true;
  return false;
}

// Gives the tray number 1 to 6 in the numbering PaperSizeOfTray expects, or 0 when no tray holds
// the type. When several trays hold it, the first in the array order wins, so that order must
// match the tray numbers.
INT32 TrayOfPaperType(const PrinterSettingsBlock* ps, INT32 type) {
  const INT32 types[] = {ps->iComboBoxUCPaperType,  ps->iComboBoxLCPaperType,   ps->iComboBoxPUPaperType,
                         ps->iComboBoxPLPaperType,  ps->iComboBoxTLCFPaperType, ps->iComboBoxExternalLCFPaperType};
  for (INT32 i = 0; i < 6; ++i)
    if (types[i] == type) return i + 1;
  return 0;
}

// The paper loaded in a tray; `current` for a tray that has no size setting.
INT32 PaperSizeOfTray(const PrinterSettingsBlock* ps, INT32 tray, INT32 current) {
  // The tray settings are positions in a longer list than the paper sizes, so several settings
  // fall on one size. The steps below turn 0 and 1 into 0, 2 and 3 into 1, 4 to 10 into 2 to 8,
  // and 11 and 12 into 9; setting 6, for example, gives size 4.
  INT32 setting = 0;
  switch (tray) {
    case 0: return 0;
    case 1: setting = ps->iComboBoxUpperCassette; break;
    case 2: setting = ps->iComboBoxLowerCassette; break;
    case 3: setting = ps->iComboBoxPedestalUpper; break;
    case 4: setting = ps->iComboBoxPedestalLower; break;
    case 5: setting = ps->iComboBoxTandemLCF; break;
    case 6: setting = ps->iComboBoxExternalLCF; break;
    // Covers tray numbers outside 0 to 6. Returning `current` makes the caller's comparison
    // succeed, so nothing is changed.
    default: return current;
  }
  if (setting <= 1) return 0;
  if (setting <= 3) return 1;
  if (setting <= 10) return setting - 2;
  if (setting <= 12) return 9;
  switch (setting) {
    case 13: return 10;
    case 14: return 12;
    case 15: return 11;
    case 16:
    case 17: return 13;
    case 18: return 14;
    case 19: return 20;
    case 20: return 18;
    case 21: return 19;
    // A setting above 21 reads as size 0, the same answer as for settings 0 and 1.
    default: return 0;
  }
}

// The device text and SNMP credentials the tab prompt reads the device with.
struct SnmpArguments {
  // The zero initialisers matter: the functions that fill these buffers copy text without a
  // terminator and rely on the zero bytes left behind it.
  char printer[256] = {};
  char community[64] = {};
  char user[64] = {};
  char password[64] = {};
  int version = 1;
  // Clears the credentials on every way out of the scope that holds them, so callers need no
  // clean-up of their own.
  ~SnmpArguments() {
    Scrub(community, sizeof community);
    Scrub(password, sizeof password);
  }
};

// `printer` must have room for 256 bytes. If the device address cannot be had, the device name
// from the settings takes its place.
void PrinterText(const Job& j, char* printer) {
  if (GetDeviceAddressText(j.inst, printer, UlongToHandle(j.ss->hPrinter))) return;
  std::string name = NarrowText(ReadWideField(QZ_FIELD(j.ds, dmDeviceName)), CP_OEMCP, 256);
  // Clears whatever the failed call may have written. NarrowText returns at most 255 bytes here,
  // so the copy below leaves a terminating zero.
  std::memset(printer, 0, 256);
  std::memcpy(printer, name.data(), name.size());
}

void MakeSnmpArguments(const Job& j, SnmpArguments* a) {
  PrinterText(j, a->printer);
  // Copies at most 63 bytes into a 64-byte buffer, so the last byte keeps its initial zero. This
  // works only on a freshly built SnmpArguments.
  auto put = [](char* out, const std::string& text) { std::memcpy(out, text.data(), std::min<size_t>(text.size(), 63)); };
  const std::string fallback = NarrowText(GetDefaultCommunity(), CP_OEMCP, 64);
  std::string community = NarrowText(ReadWideField(QZ_FIELD(j.ps, szCommunityName)), CP_OEMCP, 64);
  // Any non-zero setting is passed on as version 3, which takes the user name and password; the
  // default community goes along with them instead of the stored one.
  if (j.ps->iSNMPVersion != 0) {
    a->version = 3;
    put(a->community, fallback);
    put(a->user, NarrowText(ReadWideField(QZ_FIELD(j.ps, szUserId)), CP_OEMCP, 64));
    std::string password = NarrowText(ReadWideField(QZ_FIELD(j.ps, szPassword)), CP_OEMCP, 64);
    put(a->password, password);
    // The string's own copy of the password is wiped before its memory is released.
    Scrub(password.data(), password.size());
  } else {
    a->version = 1;
    // An empty community in the settings falls back to the default one.
    put(a->community, community.empty() ? fallback : community);
  }
  Scrub(community.data(), community.size());
}

// Runs the tab prompt; false when the prompts DLL or its export is missing.
bool RunTabPrinting(const Job& j, DWORD mode, char* pageListIn, char* pageListOut) {
  DriverDllUse prcfg(2);
  auto tabPrinting = prcfg.Bind<PFN_TabPrinting>("TabPrinting");
  // Returns before any setting is touched, so a missing prompt leaves the tab settings as they
  // were.
  if (!tabPrinting) return false;
  SnmpArguments a;
  MakeSnmpArguments(j, &a);
  // Local ints stand in for the settings fields because the export writes through int pointers;
  // the values are copied back after the call.
  int stock = j.ds->iTabPaperType, cassette = j.ds->iPaperCassette;
  // One byte longer than the field, so a field filled to its last byte is still terminated when
  // the prompt reads it.
  char shift[sizeof j.ds->szCustomTab + 1] = {};
  std::memcpy(shift, j.ds->szCustomTab, sizeof j.ds->szCustomTab);
  tabPrinting(mode, pageListOut, &stock, &cassette, shift, pageListIn, a.printer, a.version, a.community, a.user,
              a.password);
  // The values are taken back whatever the export returned, as its result is not looked at.
  j.ds->iTabPaperType = stock;
  j.ds->iPaperCassette = cassette;
  const std::string shiftText(shift, strnlen(shift, sizeof j.ds->szCustomTab));
  WriteByteField(QZ_FIELD(j.ds, szCustomTab), shiftText);
  // Only the part behind the first comma becomes the image shift: "2,15" stores "15". Text without
  // a comma leaves the previous shift in place.
  const size_t comma = shiftText.find(',');
  if (comma != std::string::npos) WriteByteField(QZ_FIELD(j.ds, szImageShift), shiftText.substr(comma + 1));
  return true;
}

// The tab prompt's page list kept for display and, single-byte, in szFileName. That
// field also names a print-to-file job's output: the list goes there only while tab
// pages are in use, so a file name is never overwritten by a list nobody prints.
void StoreTabPages(const Job& j, const char* list, HWND field, bool inUse) {
  // At most 511 bytes are taken, so clearing 512 bytes of szFileName and copying the text in
  // leaves a terminator.
  const std::string text(list, strnlen(list, 511));
  WriteWideField(QZ_FIELD(j.ss, szTabPages), WideText(text, CP_ACP, 512), 511);
  if (inUse) {
    std::memset(j.ds->szFileName, 0, 512);
    std::memcpy(j.ds->szFileName, text.data(), text.size());
  }
  // Shows the stored list, not the raw one, so the field displays what the settings really hold
  // after conversion and cutting.
  SetWindowTextW(field, ReadWideField(QZ_FIELD(j.ss, szTabPages)).c_str());
}

// The match runs from the last dot to the end of the path: "a.id" passes and "a.id.txt" does not.
// The comparison is exact, so lower case is required.
bool HasIdExtension(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  return dot != std::u16string::npos && path.compare(dot, std::u16string::npos, u".id") == 0;
}

// A chosen SNMP ID file: checked by its extension, then read into the printer block.
void TakeSnmpIdFile(const Job& j, const std::u16string& path) {
  // A refused file leaves the name stored earlier in place.
  if (!HasIdExtension(path)) {
    j.Message(kStrIdFileInvalid);
    return;
  }
  // The name has to be stored before the read, because ReadSnmpIdFile is given the printer block
  // and no path.
  WriteWideField(QZ_FIELD(j.ps, szIDFileName), path);
  // A LONG copy lets the reader change the event's result through its pointer; it starts from the
  // present value, so an untouched result survives.
  LONG result = LONG(j.e->lResult);
  ReadSnmpIdFile(j.inst, j.page, j.ps, &result);
  j.e->lResult = result;
}

// ---------------------------------------------------------------- Setup page
int SetupPage(const Job& j) {
  // The two option checks and the sort correction run for every kind of event; only the part after
  // the kEventInitialised test is limited to the page's opening. Without a finisher or punch unit,
  // a stored staple or punch choice is dropped.
  if (j.ps->szFinisher == 0) {
    j.ds->iStaple = 0;
    j.e->lResult = -1;
  }
  if (j.ps->szPunchUnit == 0) {
    j.ds->iHolePunch = 0;
    j.e->lResult = -1;
  }
  // The sort buttons show the collation the job asks for (iCollate, which the DEVMODE's
  // dmCollate sets): Group Copies is the one choice that does not collate, as the
  // buttons' own handler ties them.
  const INT32 sort = j.ds->iCollate == 0 ? 1 : j.ds->iCopiesSort == 1 ? 0 : j.ds->iCopiesSort;
  // Writes only on a difference, so a consistent page raises no change. Examples: iCollate 0 gives
  // 1; iCollate 1 with iCopiesSort 1 gives 0; iCollate 1 with iCopiesSort 2 stays 2.
  if (sort != j.ds->iCopiesSort) {
    j.ds->iCopiesSort = sort;
    j.e->lResult = -1;
  }
  if (j.e->dwKind != kEventInitialised) return 0;
  // Index 0 means that no profile is recorded. Other values are the key numbers RecordProfile
  // hands out, so the key format here must stay the same as there.
  if (j.ds->iProfileIndex != 0) {
    WCHAR key[32], value[251] = {};
    wsprintfW(key, u"Item%d", j.ds->iProfileIndex);
    GetPrivateProfileStringW(kProfileSection, key, kNoProfile, value, 250, kProfileList);
    WriteWideField(QZ_FIELD(j.ss, szCurrentProfileName), value);
  }
  PageControls controls(j.page, j.inst);
  if (!controls.ok()) {
    j.Unexpected();
    return 0;
  }
  // 26 is a position in the list the UI library returns for this page, not a control id; it shifts
  // when the page's controls are added or reordered.
  SendMessageW(controls.At(26), EM_SETREADONLY, TRUE, 0);
  j.e->lResult = -1;
  SetWatermarkTransparent(j.settings, j.inst, 0);
  return 0;
}

int JobType(const Job& j, INT32 before) {
  // By now the settings hold the new job type, as the default processing has run; `before` is the
  // one it replaced.
  if (j.e->dwKind != kEventValueChanging) return 0;
  DocumentSettingsBlock* ds = j.ds;
  if (j.e->lValue == kSelChange) {
    // Type 1 starts with the current time as its schedule, which the user can change afterwards
    // through ScheduledTime.
    if (ds->iJobType == 1) {
      WriteWideField(QZ_FIELD(ds, szDIN), u"");
      if (!ScheduleNow(j)) return 0;
      j.Show(j.Cid(4), ReadWideField(QZ_FIELD(ds, szScheduleDate)));
      j.Redraw();
    } else if (ds->iJobType == 2) {
      // With encryption already on, type 2 needs a pass phrase at once. Encryption covers the
      // other order, where the box is checked after the type was chosen.
      if (ds->iEncryptONOFF != 0 && !PromptPassphrase(j.inst, ds)) {
        ds->iJobType = before;
        ds->iEncryptONOFF = 1;
        SendMessageW(j.control, CB_SETCURSEL, 0, 0);
        j.Redraw();
      }
    } else {
      // The remaining types carry neither a document number nor a schedule, so leftovers of an
      // earlier choice are cleared.
      WriteWideField(QZ_FIELD(ds, szDIN), u"");
      WriteWideField(QZ_FIELD(ds, szScheduleDate), u"");
      WriteByteField(QZ_FIELD(ds, szScheduleTime), "");
    }
    j.e->lResult = -1;
  } else if (j.e->lValue == kSetFocus) {
    if (ds->iJobType == 4) ds->fOverlayDialogFlag = 1;
    j.e->lResult = -1;
  }
  return 0;
}

int DepartmentCode(const Job& j) {
  // Runs on each edit of the field and checks the whole text again, so pasted text is caught as
  // well as typed text.
  if (!j.Change(kEventValueChanging, kTextUpdate)) return 0;
  DocumentSettingsBlock* ds = j.ds;
  ds->iAccessCode = 1;
  const std::u16string text = WindowText(j.control, 5);
  for (char16_t c : text)
    if (!IsDigit(c)) {
      j.Message(kStrCodeInvalid);
      // On a refusal the number, the stored text and the field are cleared together, so they
      // cannot disagree.
      ds->iAccessCode = 0;
      WriteWideField(QZ_FIELD(ds, szAccessCode), u"");
      SetWindowTextW(j.control, u"");
      SetFocus(j.control);
      return 0;
    }
  // The text is kept beside the number because leading zeros matter only there: "00420" stays as
  // typed while iAccessCode becomes 420.
  WriteWideField(QZ_FIELD(ds, szAccessCode), text);
  // Five digits give at most 99999, so the sum cannot overflow. An empty field gives 0.
  INT32 value = 0;
  for (char16_t c : text) value = value * 10 + (c - u'0');
  ds->iAccessCode = value;
  // Six bytes hold the five digits and the terminator.
  WriteByteField(QZ_FIELD(ds, szTempAccCode), NarrowText(text, CP_ACP, 6));
  j.e->lResult = 1;
  return 0;
}

int DocumentNumber(const Job& j) {
  if (!j.Change(kEventValueChanging, kTextUpdate)) return 0;
  DocumentSettingsBlock* ds = j.ds;
  const std::u16string text = WindowText(j.control, 5);
  WriteWideField(QZ_FIELD(ds, szDIN), text);
  // An empty field passes, which lets the user delete the number; both stored copies then become
  // empty.
  if (!text.empty() && !IsDigit(text.back())) {
    j.Message(kStrDinInvalid);
    WriteWideField(QZ_FIELD(ds, szDIN), u"");
    SetWindowTextW(j.control, u"");
    SetFocus(j.control);
    return 0;
  }
  WriteByteField(QZ_FIELD(ds, szTempDIN), NarrowText(text, CP_ACP, 6));
  j.e->lResult = 1;
  return 0;
}

int Encryption(const Job& j) {
  if (j.e->dwKind != kEventValueChanging) return 0;
  // The pass phrase is asked only when the box is being checked and the job type is already 2. For
  // other types it waits until type 2 is chosen in JobType. A refusal switches encryption off
  // again.
  if (j.Checked() && j.ds->iJobType == 2 && !PromptPassphrase(j.inst, j.ds)) {
    j.ds->iEncryptONOFF = 0;
    j.e->lResult = -1;
    j.Redraw();
  }
  return 0;
}

int ProofPrintFolder(const Job& j) {
  DocumentSettingsBlock* ds = j.ds;
  // Only folders 1 and 2 need a sign-in; choosing another entry ends here with nothing asked.
  if (!j.Change(kEventValueChanging, kSelChange) || (ds->iVettamoFolder != 1 && ds->iVettamoFolder != 2)) return 0;
  DriverDllUse prcfg(2);
  auto login = prcfg.Bind<PFN_IsVettamoUser>("_IsVettamoUser@20");
  if (!login) {
    j.Unexpected();
    // Without the sign-in export the folder goes back to 0, since a folder must not stay selected
    // for a user who was not checked.
    ds->iVettamoFolder = 0;
    j.e->lResult = 1;
    j.Update();
    return 0;
  }
  char user[256] = {}, password[256] = {}, scratch[256] = {};
  // Used here only for its printer buffer; the community and password in it stay empty.
  SnmpArguments a;
  PrinterText(j, a.printer);
  if (login(user, password, a.printer, scratch, ds->iVettamoFolder) == 1) {
    // At most 35 characters of the name are stored, less if the field is smaller.
    WriteByteField(QZ_FIELD(ds, szUsername), std::string_view(user, strnlen(user, 255)), 35);
  } else {
    ds->iVettamoFolder = 0;
    SendMessageW(j.control, CB_SETCURSEL, 0, 0);
  }
  // Wiped after success and failure alike, as the password is not kept by this handler.
  Scrub(password, sizeof password);
  Scrub(scratch, sizeof scratch);
  j.Redraw();
  j.e->lResult = 1;
  return 0;
}

// The profile buttons. Open: the chosen profile's settings are imported, the schedule
// and the pass phrase asked again as its job type needs, and the page shows the path,
// the department code and the schedule. Save: the settings are exported.
int OpenProfile(const Job& j) {
  // Each step below depends on the one before: a path, then the owner check, then the import. A
  // cancelled dialog or a failed check returns before the settings are touched.
  if (!j.Change(kEventValueChanging, kClicked) || g_profiles == nullptr) return 0;
  WCHAR path[MAX_PATH] = {}, title[MAX_PATH] = {};
  if (!g_profiles->pfnOpenDialog || !g_profiles->pfnOpenDialog(path, 256, title)) return 0;
  // Forces an end within the 256 characters the dialog was told it may fill.
  path[255] = 0;
  if (!g_profiles->pfnCheckOwner || !g_profiles->pfnCheckOwner(path)) return 0;
  if (g_profiles->pfnImport) g_profiles->pfnImport(path, j.settings);
  DocumentSettingsBlock* ds = j.ds;
  // An imported scheduled job gets the current time, so the time stored in the profile is not
  // reused.
  if (ds->iJobType == 1 && !ScheduleNow(j)) return 0;
  // Comes after the import because the import works on the same settings and could replace the
  // index and name written here.
  RecordProfile(ds, j.ss, path);
  // A refused pass phrase only switches encryption off; unlike in JobType, the imported job type
  // stays.
  if (ds->iJobType == 2 && ds->iEncryptONOFF != 0 && !PromptPassphrase(j.inst, ds)) ds->iEncryptONOFF = 0;
  j.Redraw();
  j.Show(j.Cid(-1), path);
  j.Show(j.Cid(3), ReadWideField(QZ_FIELD(ds, szAccessCode)));
  j.Show(j.Cid(4), ReadWideField(QZ_FIELD(ds, szScheduleDate)));
  j.e->lResult = -1;
  return 1;
}

int SaveProfile(const Job& j) {
  if (!j.Change(kEventValueChanging, kClicked) || g_profiles == nullptr || !g_profiles->pfnExport) return 0;
  WCHAR path[MAX_PATH] = {}, title[MAX_PATH] = {};
  if (!g_profiles->pfnExport(j.settings, path, title)) return 0;
  path[255] = 0;
  // Recorded after the export, so the exported settings still carry the index that was in force
  // before.
  RecordProfile(j.ds, j.ss, path);
  j.Redraw();
  j.Show(j.Cid(-2), path);
  j.e->lResult = -1;
  return 1;
}

int ScheduledTime(const Job& j) {
  if (!j.Change(kEventValueChanging, kClicked)) return 0;
  DriverDllUse prcfg(2);
  // A missing DLL and a missing export are both reported, since the user pressed the button and
  // expects an answer.
  if (!prcfg.loaded()) {
    j.Unexpected();
    return 0;
  }
  auto schedule = prcfg.Bind<PFN_ScheduleDateTime>("_ScheduleDateTime@12");
  if (!schedule) {
    j.Unexpected();
    return 0;
  }
  char display[514] = {}, stamp[64] = {};
  // The old date and time stay in place when the prompt reports no choice.
  if (schedule(display, stamp, 2) == 0) return 0;
  // WideText measures this buffer by its terminator, so the last byte is set to zero in case the
  // prompt filled it completely.
  display[513] = 0;
  WriteWideField(QZ_FIELD(j.ds, szScheduleDate), WideText(display, CP_ACP, 256));
  WriteByteField(QZ_FIELD(j.ds, szScheduleTime), std::string_view(stamp, strnlen(stamp, sizeof stamp)));
  j.e->lResult = 1;
  j.Show(j.Cid(-1), ReadWideField(QZ_FIELD(j.ds, szScheduleDate)));
  j.Redraw();
  return 0;
}

// ---------------------------------------------------------------- Paper page
int PaperPage(const Job& j) {
  if (j.e->dwKind != kEventInitialised) return 0;
  PageControls controls(j.page, j.inst);
  if (!controls.ok()) {
    j.Unexpected();
    return 0;
  }
  SendMessageW(controls.At(32), EM_SETREADONLY, TRUE, 0);
  DocumentSettingsBlock* ds = j.ds;
  // While tab pages are in use, szFileName holds their page list; this rebuilds the wide copy the
  // page displays. With the box off, the field may name an output file and is not read.
  if (ds->iUseTabPagesCheckBox == 1) {
    const std::string list(reinterpret_cast<const char*>(ds->szFileName),
                           strnlen(reinterpret_cast<const char*>(ds->szFileName), 512));
    WriteWideField(QZ_FIELD(j.ss, szTabPages), WideText(list, CP_ACP, 512), 511);
  }
  // -1 stands for a size not yet chosen. It must be replaced before ApplyPaperSizeRules runs,
  // which works from the size.
  if (ds->iPaperSize == -1) ds->iPaperSize = CountryDefaultPaper();
  ds->iPrevPaperSource = ds->iPaperSource;
  UpdateSecondSideFlag(ds);
  ApplyPaperSizeRules(ds, false);
  j.Update();
  j.e->lResult = -1;
  return 0;
}

int PaperSize(const Job& j) {
  if (!j.Change(kEventValueChanging, kSelChange)) return 0;
  DocumentSettingsBlock* ds = j.ds;
  // Sizes 20 and 21 take the tab prompt. The settings that go with tab stock are fixed first, so
  // the prompt already sees them.
  if (ds->iPaperSize == 20 || ds->iPaperSize == 21) {
    ds->iPaperTypeOrSrc = 1;
    ds->iLayoutType = 0;
    ds->iDuplex = 0;
    ds->iPaperType = 10;
    j.e->lResult = -1;
    // The mode is 1 when the size is the one the prompt last ran for, otherwise 3 for size 20 and
    // 2 for size 21. After a first choice of 20 (mode 3), choosing 20 again gives mode 1.
    const DWORD mode = ds->iPaperSize == ds->iTabPaperSize ? 1 : ds->iPaperSize == 20 ? 3 : 2;
    char pages[512] = {};
    // The page list is thrown away here: only the stock, cassette and shift that RunTabPrinting
    // stores are wanted.
    RunTabPrinting(j, mode, nullptr, pages);
    ds->iTabPaperSize = ds->iPaperSize;
  } else {
    // iPaperTypeOrSrc tells how the paper is picked: with 1 the tray is looked up from the paper
    // type, otherwise the source is the tray.
    const INT32 tray = ds->iPaperTypeOrSrc == 1 ? TrayOfPaperType(j.ps, ds->iPaperType) : ds->iPaperSource;
    // Trays 0 and 8 name no particular loaded paper, so the size is compared with itself and
    // passes. Without this, tray 0 would report size 0 and look like a mismatch.
    const INT32 loaded = tray == 0 || tray == 8 ? ds->iPaperSize : PaperSizeOfTray(j.ps, tray, ds->iPaperSize);
    // The new size wins over the tray: on a mismatch the source or type goes back to 0. Size 15
    // with a tray holding 4 counts as a match and keeps the tray.
    if (!PaperSizeEquivalent(ds->iPaperSize, loaded)) {
      if (ds->iPaperTypeOrSrc == 0) ds->iPaperSource = 0;
      else ds->iPaperType = 0;
      ds->iPrevPaperSource = tray;
    }
    j.Update();
    j.e->lResult = -1;
  }
  // Runs for both branches and comes last, since the tab branch has just changed the layout that
  // these rules read.
  ApplyPaperSizeRules(ds, true);
  return 0;
}

int PaperSource(const Job& j) {
  if (!j.Change(kEventValueChanging, kSelChange)) return 0;
  DocumentSettingsBlock* ds = j.ds;
  // Here the tray wins over the size, the reverse of PaperSize. Source 0 restores the country's
  // default size, source 8 leaves the size alone.
  const INT32 tray = ds->iPaperSource;
  if (tray == 0) {
    ds->iPaperSize = CountryDefaultPaper();
  } else if (tray != 8) {
    const INT32 loaded = PaperSizeOfTray(j.ps, tray, ds->iPaperSize);
    // An equivalent size is kept, so size 15 stays 15 when the tray holds 4 rather than being
    // replaced by it.
    if (!PaperSizeEquivalent(ds->iPaperSize, loaded)) ds->iPaperSize = loaded;
  }
  j.e->lResult = -1;
  ds->iPrevPaperSource = ds->iPaperSource;
  j.Update();
  return 0;
}

int InserterSource(const Job& j) {
  if (!j.Change(kEventValueChanging, kSelChange)) return 0;
  // The entry is recognised by its displayed text in the current language, not by its position.
  // The comparison sees at most 50 characters, so the language module's text must fit in that.
  if (SelectedText(j.control, 50) != LanguageString(j.inst, kStrInserter)) return 0;
  DriverDllUse prcfg(2);
  if (!prcfg.loaded()) return 0;
  auto select = prcfg.Bind<PFN_GetInserterPaperSelected>("_GetInserterPaperSelected@16");
  if (!select) {
    j.Unexpected();
    return 0;
  }
  // Seeded with the present choice, so the prompt starts from it and values it does not change are
  // written back as they were.
  int size = j.ds->iInserterUnitPaperSelected, inverted = j.ds->bInsertInverted;
  // The last argument is 1 for layout 1 and 0 for all others.
  select(&size, &inverted, j.ds->iPaperSize, j.ds->iLayoutType == 1 ? 1 : 0);
  j.ds->iInserterUnitPaperSelected = size;
  j.ds->bInsertInverted = inverted;
  return 0;
}

int InsertPages(const Job& j) {
  if (j.e->dwKind != kEventValueChanging) return 0;
  if (j.e->lValue != kTextUpdate) {
    j.e->lResult = 1;
    return 0;
  }
  const std::u16string text = WindowText(j.control, 63);
  // Stored before the check; a refused character then cuts the stored text and the field to the
  // same valid start. "3,5-7" is reported at the dash and becomes "3,5".
  WriteWideField(QZ_FIELD(j.ds, szInsertPgNum), text, 63);
  for (size_t i = 0; i < text.size(); ++i)
    if (!IsDigit(text[i]) && text[i] != u',') {
      j.Message(kStrPageList);
      WriteWideField(QZ_FIELD(j.ds, szInsertPgNum), text.substr(0, i), 63);
      SetWindowTextW(j.control, text.substr(0, i).c_str());
      SetFocus(j.control);
      return 0;
    }
  j.e->lResult = 1;
  return 0;
}

int TabPagesButton(const Job& j) {
  if (!j.Change(kEventValueChanging, kClicked)) return 0;
  // The list field is found as the sibling just before the button, and TabPagesCheckBox finds it
  // as the one just after the box. The order of these controls in the dialog must be kept.
  HWND field = GetWindow(j.control, GW_HWNDPREV);
  // At most 511 bytes come back, so the copy into the 512-byte buffer leaves it terminated.
  std::string in = NarrowText(WindowText(field, 2048), CP_ACP, 512);
  std::vector<char> pagesIn(512, 0);
  std::memcpy(pagesIn.data(), in.data(), in.size());
  char pagesOut[512] = {};
  if (RunTabPrinting(j, 0, pagesIn.data(), pagesOut))
    StoreTabPages(j, pagesOut, field, j.ds->iUseTabPagesCheckBox == 1);
  j.e->lResult = 1;
  return 0;
}

int TabPagesCheckBox(const Job& j) {
  if (j.e->dwKind != kEventValueChanging) return 0;
  if (j.e->lValue == kClicked) {
    HWND field = GetWindow(j.control, GW_HWNDNEXT);
    if (j.Checked()) {
      bool loaded = false;
      {
        // The inner block ends this use of the DLL before RunTabPrinting starts its own. The check
        // is made here because RunTabPrinting reports a missing DLL only by returning false,
        // without a message.
        DriverDllUse prcfg(2);
        loaded = prcfg.loaded();
      }
      if (!loaded) j.Unexpected();
      char pagesOut[512] = {};
      // `true` because the box has just been checked: from now on szFileName belongs to the page
      // list.
      if (RunTabPrinting(j, 0, nullptr, pagesOut)) StoreTabPages(j, pagesOut, field, true);
    } else {
      // The field held the page list while the box was checked: it names no file.
      if (j.ds->iUseTabPagesCheckBox == 1) std::memset(j.ds->szFileName, 0, 512);
      SetWindowTextW(field, u"");
      WriteWideField(QZ_FIELD(j.ss, szTabPages), u"");
      WriteByteField(QZ_FIELD(j.ds, szCustomTab), "");
      j.ds->iTabPaperType = 0;
    }
  }
  j.e->lResult = 1;
  return 0;
}

// ---------------------------------------------------------------- Layout page
int LayoutType(const Job& j, INT32 before) {
  if (j.e->dwKind != kEventValueChanging) return 0;
  DocumentSettingsBlock* ds = j.ds;
  if (j.e->lValue == kClicked) {
    // The default processing has already stored the new layout; `before` is the old one, needed to
    // undo what layout 1 forced.
    switch (ds->iLayoutType) {
      case 0:
        ds->iJFOption = ds->iMultiImage = ds->iPrnOrder = 0;
        // Layout 1 turns duplex on by itself, so leaving it turns duplex off again. Coming from
        // another layout keeps the user's duplex choice.
        if (before == 1) ds->iDuplex = 0;
        break;
      case 1:
        ds->iMultiImage = 0;
        ds->fLeftToRight = 1;
        ds->iInsertPg = ds->iBackCover = ds->iInterleave = 0;
        // Sizes above 14 take option 7 in this layout, the others option 2: size 16 gives 7 and
        // size 4 gives 2.
        ds->iJFOption = ds->iPaperSize > 14 ? 7 : 2;
        ds->iDuplex = 2;
        ds->iScale = 100;
        ds->iHolePunch = ds->iStaple = 0;
        ds->iPrnOrder = ds->iSaddleStitch == 1 ? 1 : 0;
        break;
      case 2:
        ds->iJFOption = 1;
        ds->iPrnOrder = ds->iInsertPg = 0;
        if (ds->iPaperSize > 14) ds->iDuplex = 0;
        // This layout needs a non-zero iMultiImage, so 1 is filled in when none was set. An
        // existing choice and its direction are kept.
        if (ds->iMultiImage == 0) {
          ds->iMultiImage = 1;
          ds->fLeftToRight = 1;
        }
        ds->iScale = 100;
        if (before == 1) ds->iDuplex = 0;
        break;
      default: break;
    }
    j.Redraw(FALSE);
  }
  j.e->lResult = -1;
  return 0;
}

// Thousandths of a millimetre or of an inch as 600-dpi device units.
INT32 DeviceUnits(INT32 thousandths, bool millimetres) {
  // Examples: 10000 thousandths of a millimetre give 10 x 0.0393700786 x 600 = 236.2, so 236
  // units; 1000 thousandths of an inch give 600. Adding 0.5 before the cast rounds to the nearest
  // unit for values from zero up.
  const double x = millimetres ? thousandths * 0.001 * 0.0393700786 * 600 : thousandths * 0.001 * 600;
  return INT32(x + 0.5);
}

int MeasurementUnits(const Job& j) {
  if (j.e->dwKind != kEventValueChanging) return 0;
  DocumentSettingsBlock* ds = j.ds;
  if (j.e->lValue == kSelChange) {
    PageControls controls(j.page, j.inst);
    if (!controls.ok()) {
      j.Unexpected();
      return 0;
    }
    // Both units are kept in thousandths: 25400 in millimetres becomes 999.996 and rounds to 1000,
    // and 1000 in inches becomes 25400.1 and rounds to 25400.
    auto toInches = [](INT32 mm) { return INT32(mm * 0.001 * 0.0393699221 * 1000 + 0.5); };
    auto toMm = [](INT32 in) { return INT32(in * 0.001 * 25.4001 * 1000 + 0.5); };
    // iPrevMUnits tells which pair of margins was last current. Converting only on a real switch
    // keeps a repeated selection from rounding the margins again.
    if (ds->iMeasurementUnits == 0 && ds->iPrevMUnits == 1) {
      ds->fCenterMarginIn = toInches(ds->fCenterMarginMM);
      ds->fOuterMarginIn = toInches(ds->fOuterMarginMM);
      ds->iPrevMUnits = 0;
    } else if (ds->iMeasurementUnits == 1 && ds->iPrevMUnits == 0) {
      ds->fCenterMarginMM = toMm(ds->fCenterMarginIn);
      ds->fOuterMarginMM = toMm(ds->fOuterMarginIn);
      ds->iPrevMUnits = 1;
    }
    j.e->lResult = 1;
  }
  j.Update();
  return 0;
}

// ---------------------------------------------------------------- SNMP page
int SnmpPage(const Job& j) {
  PrinterSettingsBlock* ps = j.ps;
  // When the page closes, its values are passed on only if they are complete: setting 0 needs
  // nothing more, setting 1 needs an ID file.
  if (j.e->dwKind == kEventDestroyed) {
    const bool idFile = !ReadWideField(QZ_FIELD(ps, szIDFileName)).empty();
    if ((ps->iSNMPVersion == 0 || (ps->iSNMPVersion == 1 && idFile)) && !SetSnmpParameters(j.inst, ps, j.ss))
      j.e->lResult = -1;
    return 0;
  }
  if (j.e->dwKind != kEventInitialised) return 0;
  // The community is filled in only when empty, so one the user entered survives reopening the
  // page.
  if (ReadWideField(QZ_FIELD(ps, szCommunityName)).empty())
    WriteWideField(QZ_FIELD(ps, szCommunityName), GetDefaultCommunity());
  if (ps->iSNMPVersion == 0) WriteWideField(QZ_FIELD(ps, szIDFileName), u"");
  PageControls controls(j.page, j.inst);
  if (!controls.ok()) {
    j.Unexpected();
    return 0;
  }
  SendMessageW(controls.At(7), EM_SETREADONLY, TRUE, 0);
  j.e->lResult = -1;
  return 0;
}

int SnmpIdFileButton(const Job& j) {
  PrinterSettingsBlock* ps = j.ps;
  WCHAR path[MAX_PATH] = {};
  if (j.e->dwKind == kEventValueChanging) {
    // Done for every value change of this control, before the click test, so picking an ID file
    // goes with the default community.
    WriteWideField(QZ_FIELD(ps, szCommunityName), GetDefaultCommunity());
    if (j.e->lValue != kClicked) return 0;
    if (!PromptSnmpIdFile(path)) {
      j.e->lResult = -1;
      return 0;
    }
    TakeSnmpIdFile(j, path);
  } else if (j.e->dwKind == kEventApply) {
    // Applying is held up only for setting 1 without an ID file; the user then gets one more
    // chance to choose it.
    if (ps->iSNMPVersion != 1 || !ReadWideField(QZ_FIELD(ps, szIDFileName)).empty()) return 0;
    j.Message(kStrSelectIdFile);
    if (!PromptSnmpIdFile(path)) {
      // A cancelled choice puts the setting back to 0, which needs no ID file.
      ps->iSNMPVersion = 0;
      j.e->lResult = -1;
      return 0;
    }
    TakeSnmpIdFile(j, path);
  }
  return 0;
}

int SnmpVersion(const Job& j) {
  if (j.e->dwKind != kEventValueChanging) return 0;
  PrinterSettingsBlock* ps = j.ps;
  // Setting 0 uses neither ID file, user nor password, so all three are removed from the printer
  // block rather than left unused in it.
  if (ps->iSNMPVersion == 0) {
    WriteWideField(QZ_FIELD(ps, szIDFileName), u"");
    WriteWideField(QZ_FIELD(ps, szUserId), u"");
    Scrub(ps->szPassword, sizeof ps->szPassword);
  } else if (ps->iSNMPVersion == 1) {
    WriteWideField(QZ_FIELD(ps, szCommunityName), GetDefaultCommunity());
  }
  j.e->lResult = -1;
  return 0;
}

int Community(const Job& j) {
  if (!j.Change(kEventValueChanging, kTextUpdate)) return 0;
  const std::u16string text = WindowText(j.control, 33);
  // A space makes the whole entry invalid, and the default replaces it in the block and in the
  // field together. GetDefaultCommunity applies the same rule to the registry value.
  if (text.find(u' ') != std::u16string::npos) {
    j.Message(kStrCommunityInvalid);
    const std::u16string fallback = GetDefaultCommunity();
    WriteWideField(QZ_FIELD(j.ps, szCommunityName), fallback);
    SetWindowTextW(j.control, fallback.c_str());
    return 0;
  }
  j.e->lResult = -1;
  return 0;
}

// ---------------------------------------------------------------- Options page
int OptionsPage(const Job& j) {
  if (j.e->dwKind != kEventInitialised) return 0;
  PageControls controls(j.page, j.inst);
  if (!controls.ok()) {
    j.Unexpected();
    return 0;
  }
  PrinterInfo2 info(UlongToHandle(j.ss->hPrinter));
  if (info.noMemory()) return 0;
  // A null pServerName means the printer is local. A printer shared from a server is not asked
  // here, even with the dynamic update on.
  if (j.ps->iDynamicUpdate == 1 && info.get() != nullptr && info.get()->pServerName == nullptr) {
    // The SNMP parameters have to be in place before the device is queried; if they cannot be set,
    // the query is skipped.
    if (!SetSnmpParameters(j.inst, j.ps, j.ss)) return 0;
    QueryInstalledOptions(j, 1);
  }
  j.e->lResult = -1;
  j.Redraw();
  return 0;
}

// Two controls share this handler: event 1110 passes `bidirectional` true and also stores the
// state of its box, while 1106 only triggers the query.
int DynamicUpdate(const Job& j, bool bidirectional) {
  if (!j.Change(kEventValueChanging, kClicked)) return 0;
  if (j.Checked()) {
    // A failure returns before iDynamicUpdate is set, so the setting is not switched on without
    // working parameters.
    if (!SetSnmpParameters(j.inst, j.ps, j.ss)) return 0;
    if (bidirectional) j.ps->iDynamicUpdate = 1;
    QueryInstalledOptions(j, 2);
  } else if (bidirectional) {
    j.ps->iDynamicUpdate = 0;
  }
  j.e->lResult = -1;
  return 0;
}

// ---------------------------------------------------------------- the overlay manager's Close buttons
int OverlayManagerClose(const Job& j) {
  // The flag follows the life of the dialog: raised when it opens, lowered when it is destroyed.
  if (j.e->dwKind == kEventInitialised) {
    j.ds->fOverlayDialogFlag = 1;
    j.e->lResult = -1;
  } else if (j.e->dwKind == kEventDestroyed) {
    j.ds->fOverlayDialogFlag = 0;
    j.e->lResult = -1;
  } else if (j.Change(kEventValueChanging, kClicked) && j.e->lEventId == 2608) {
    j.e->lResult = 1;
    // Posted, not sent, so this handler returns before the dialog acts on the OK command.
    PostMessageW(j.page, WM_COMMAND, IDOK, 0);
  }
  return 0;
}

// The events handled here.
bool IsJobEvent(LONG id) {
  // This list and the switch in HandleJobControlEvent must be kept together: an id missing here
  // never reaches its case there. 11029 is listed without a case, so it gets the default
  // processing and the answer 0.
  switch (id) {
    case 7202: case 11010: case 11020: case 11033: case 1045: case 1104: case 11030: case 11031: case 11036: case 11037: case 11029:
    case 31175: case 7080: case 1109: case 1130: case 1095: case 12006: case 12007: case 12008: case 12009:
    case 12021: case 12022: case 12023: case 11130: case 1100: case 1101: case 1102: case 1103: case 30058:
    case 12034: case 30055: case 1203: case 15353: case 15354: case 15355: case 15356: case 1106: case 1110:
    case 21020: case 1201: case 1200: case 1202: case 1204: case 11113: case 11115: case 2607: case 2608:
    case 12001: case 17: case 18: case 33: case 34: case 22221: case 1000: case 1002:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- shared services
std::u16string ReadWideField(const void* field, size_t bytes) {
  const BYTE* p = static_cast<const BYTE*>(field);
  std::u16string text;
  // Stops at the first zero character or at the end of the field, so a field without a terminator
  // is read safely within its size. An odd last byte is ignored.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c;
    // Copied byte by byte because the field may lie at any offset in the settings and need not be
    // aligned for char16_t.
    std::memcpy(&c, p + i, 2);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void WriteWideField(void* field, size_t bytes, std::u16string_view text, size_t maxChars) {
  if (bytes < 2) return;
  // One character is kept back for the terminator: a 64-byte field takes at most 31 characters,
  // fewer if `maxChars` is smaller.
  const size_t n = std::min({text.size(), bytes / 2 - 1, maxChars});
  BYTE* out = static_cast<BYTE*>(field);
  // The whole field is cleared first, so no remainder of a longer old text stays behind the new
  // one. `text` must therefore not point into the field itself.
  std::memset(out, 0, bytes);
  // One character at a time: the compiler then sees every read inside the text.
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    std::memcpy(out + 2 * i, &c, 2);
  }
}

std::string ReadByteField(const void* field, size_t bytes) {
  const char* p = static_cast<const char*>(field);
  return std::string(p, strnlen(p, bytes));
}

void WriteByteField(void* field, size_t bytes, std::string_view text, size_t maxBytes) {
  if (bytes == 0) return;
  // One byte stays free for the terminator, and clearing the full field first removes older text,
  // as in WriteWideField.
  size_t n = std::min({text.size(), bytes - 1, maxBytes});
  std::memset(field, 0, bytes);
  std::memcpy(field, text.data(), n);
}

std::string NarrowText(std::u16string_view text, UINT codePage, size_t bytes) {
  // `bytes` counts the terminator, so fewer than 2 leaves no room for text.
  if (text.empty() || bytes < 2) return {};
  // A text longer than the field is cut to what fits (whole characters), not dropped.
  size_t length = text.size();
  while (length > 0) {
    if (length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) {
      --length;  // never half a surrogate pair
      continue;
    }
    // Measures the converted length and gives up one character at a time until it fits. With
    // `bytes` 6, seven ASCII digits are cut to five. If no length converts, the result is empty.
    const int need = WideCharToMultiByte(codePage, 0, text.data(), int(length), nullptr, 0, nullptr, nullptr);
    if (need > 0 && size_t(need) <= bytes - 1) break;
    --length;
  }
  std::vector<char> out(bytes, '\0');
  int n = length == 0 ? 0
                      : WideCharToMultiByte(codePage, 0, text.data(), int(length), out.data(), int(bytes - 1), nullptr,
                                            nullptr);
  return std::string(out.data(), size_t(n > 0 ? n : 0));
}

std::u16string WideText(std::string_view text, UINT codePage, size_t chars) {
  if (text.empty() || chars == 0) return {};
  // One element per input byte is the room allowed for the conversion; the cut to `chars` follows
  // on the converted text.
  std::vector<WCHAR> out(text.size() + 1, 0);
  int n = MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), out.data(), int(out.size()));
  std::u16string wide(out.data(), size_t(n > 0 ? n : 0));
  return wide.substr(0, chars);
}

// Only the pointer is kept, so the caller's structure must stay alive as long as events can
// arrive. The same holds for SetJobControlServices.
void SetPrintProfileServices(const PrintProfileServices* services) { g_profiles = services; }
void SetJobControlServices(const JobControlServices* services) { g_services = services; }

void RecordProfile(DocumentSettingsBlock* ds, SessionSettingsBlock* ss, const std::u16string& path) {
  WriteWideField(QZ_FIELD(ss, szCurrentProfileName), path);
  // Keys are numbered from 1 without gaps; the walk ends at the first missing one.
  // Finding the key and writing it are one step: jobs recording at once each get a
  // key of their own.
  const qz::ListFileLock lock(qz::WindowsDirectory() + u"\\" + kProfileList);
  // With Item1 and Item2 holding other paths, the walk reaches Item3, writes the path there and
  // sets the index to 3. Recording a path already listed finds its key again and writes nothing,
  // so the list gains no duplicates.
  for (int n = 1; n < 0x7FFFFFFF; ++n) {
    WCHAR key[32];
    wsprintfW(key, u"Item%d", n);
    WCHAR value[251] = {};
    GetPrivateProfileStringW(kProfileSection, key, kNoProfile, value, 250, kProfileList);
    const bool missing = std::u16string_view(value) == kNoProfile;
    if (missing || path == value) {
      ds->iProfileIndex = n;
      if (missing) WritePrivateProfileStringW(kProfileSection, key, path.c_str(), kProfileList);
      return;
    }
  }
}

std::u16string LanguageString(const DriverInstance* instance, UINT id) {
  // Without an instance or a language module the text is empty, so callers need no check of their
  // own.
  HMODULE language = instance ? instance->hLanguage : nullptr;
  if (language == nullptr) return {};
  WCHAR buffer[1024] = {};
  int n = LoadStringW(language, id, buffer, 1024);
  return n > 0 ? std::u16string(buffer, size_t(n)) : std::u16string();
}

void ShowErrorMessage(const DriverInstance* instance, HWND owner, UINT textId) {
  // 7336 is the title text shared by all these messages.
  MessageBoxW(owner, LanguageString(instance, textId).c_str(), LanguageString(instance, 7336).c_str(), MB_OK);
}

std::u16string GetDefaultCommunity() {
  std::u16string community = u"vortex";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Qumbera\\SNMP\\DeviceServices", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return community;
  // The value is read into 33 of the 34 characters, so the last one stays zero even if the
  // registry data has no terminator. Longer data makes the query fail, and the built-in name is
  // used.
  WCHAR value[kDefaultCommunityLimit + 2] = {};
  DWORD type = 0, size = sizeof value - sizeof(WCHAR);
  if (RegQueryValueExW(key, u"DefaultCommunity", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    std::u16string text(value);
    bool usable = !text.empty() && text.size() <= kDefaultCommunityLimit;
    // Refuses spaces and control characters. One bad character rejects the whole value instead of
    // being removed from it.
    for (char16_t c : text) usable = usable && c > u' ';
    if (usable) community = text;
  }
  RegCloseKey(key);
  return community;
}

LONG_PTR UiDefControlEventProc(ControlEvent* event, const DriverInstance* instance) {
  // Returns 0 without the function table, and below for an empty slot, so callers may pass on
  // events before the UI library is bound.
  if (event == nullptr || instance == nullptr || instance->pUiFuncTable == nullptr) return 0;
  auto def = qz::ProcAs<LONG_PTR(WINAPI*)(ControlEvent*)>(instance->pUiFuncTable->pfn[13]);
  return def ? def(event) : 0;
}

// On TRUE the caller owns the block in `list` and must free it; PageControls does both in its
// constructor and destructor. Each failure shows its own message and returns FALSE.
BOOL CollectPageControls(HWND page, const DriverInstance* instance, HGLOBAL* list) {
  if (page == nullptr || list == nullptr) {
    ShowErrorMessage(instance, nullptr, kStrInvalidHandle);
    return FALSE;
  }
  *list = nullptr;
  auto getControls = instance && instance->pUiFuncTable
                         ? qz::ProcAs<LONG_PTR(WINAPI*)(HWND, LONG_PTR*)>(instance->pUiFuncTable->pfn[11])
                         : nullptr;
  // The library is called twice: with a null list it returns the number of controls, and the
  // second call fills the block sized from that number.
  const LONG_PTR count = getControls ? getControls(page, nullptr) : 0;
  if (count <= 0) {
    ShowErrorMessage(instance, nullptr, kStrNoControls);
    return FALSE;
  }
  // Two LONG_PTR for each control, zeroed, so a pair the library does not fill reads as a null
  // window.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size_t(count) * 2 * sizeof(LONG_PTR));
  auto* pairs = block ? static_cast<LONG_PTR*>(GlobalLock(block)) : nullptr;
  if (pairs == nullptr) {
    if (block) GlobalFree(block);
    ShowErrorMessage(instance, nullptr, kStrUnexpected);
    return FALSE;
  }
  getControls(page, pairs);
  GlobalUnlock(block);
  *list = block;
  return TRUE;
}

PageControls::PageControls(HWND page, const DriverInstance* instance) {
  if (!CollectPageControls(page, instance, &block_)) return;
  // The number of pairs comes back from the size of the block: 480 bytes at 16 bytes a pair make
  // 30 on a 64-bit system.
  count_ = GlobalSize(block_) / (2 * sizeof(LONG_PTR));
  pairs_ = static_cast<const LONG_PTR*>(GlobalLock(block_));
}

PageControls::~PageControls() {
  // The block is movable memory, so the lock is released before it is freed. After a failed
  // collection both members are left unset and nothing is done.
  if (pairs_) GlobalUnlock(block_);
  if (block_) GlobalFree(block_);
}

HWND PageControls::At(size_t position) const {
  // The window handle is the second value of a pair: position 26 reads element 53. A position past
  // the end gives null.
  return pairs_ && position < count_ ? reinterpret_cast<HWND>(pairs_[2 * position + 1]) : nullptr;
}

// ---------------------------------------------------------------- the dispatch
LONG WINAPI HandleControlEvent(void* context, ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  BOOL taken = FALSE;
  // The macro handler sees the event first; when it takes the event, the job handlers and their
  // default processing are skipped.
  const int answer = HandleMacroControlEvent(context, event, instance, settings, &taken);
  if (taken) return answer;
  return HandleJobControlEvent(context, event, instance, settings);
}

int HandleJobControlEvent(void*, ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  if (event == nullptr || instance == nullptr || settings == nullptr) return 0;
  const LONG id = event->lEventId;
  const bool layout = IsLayoutPageEvent(id);
  if (!layout && !IsJobEvent(id)) return 0;

  // An event without an item comes from the page itself, so its own window serves as the page;
  // otherwise the page is the control's parent.
  Job j{event, instance, settings, DsOf(settings), PsOf(instance, settings), SsOf(instance, settings),
        event->hwndControl, event->pItem == nullptr ? event->hwndControl : GetParent(event->hwndControl)};
  // Saved before the default processing below, which may store the new selection over them.
  // JobType and LayoutType need the old values to undo a choice or its side effects.
  const INT32 jobTypeBefore = j.ds->iJobType, layoutBefore = j.ds->iLayoutType;
  // The services behind the colour-adjustment, header-download and font-substitution
  // controls, and the schedule, go without the default processing.
  const bool ownProcessing = id == 17 || id == 18 || id == 33 || id == 34 || id == 12001 || id == 31175 ||
                             id == 1000 || id == 1002;
  // Runs before the handlers, since they read the new values from the settings and then correct
  // what depends on them.
  if (!ownProcessing && !(layout && LayoutEventSkipsDefault(event))) UiDefControlEventProc(event, instance);
  if (layout) {
    int answer = 0;
    HandleLayoutPageEvent(event, instance, settings, &answer);
    return answer;
  }

  DocumentSettingsBlock* ds = j.ds;
  PrinterSettingsBlock* ps = j.ps;
  switch (id) {
    case 7202: return SetupPage(j);
    case 11010: return JobType(j, jobTypeBefore);
    case 11020: return DepartmentCode(j);
    case 11033: return DocumentNumber(j);
    case 1045: return Encryption(j);
    case 1104: return ProofPrintFolder(j);
    case 11030: return OpenProfile(j);
    case 11031: return SaveProfile(j);
    case 11036:
      // A reset detaches the job from its profile; SetupPage then looks up no name.
      if (event->dwKind == kEventReset) ds->iProfileIndex = 0;
      if (j.Change(kEventValueChanging, kSelChange)) {
        UpdateSecondSideFlag(ds);
        event->lResult = 1;
      }
      return 0;
    case 11037:
      if (j.Change(kEventValueChanging, kClicked)) {
        // Sort 0 gives collate 1, sort 1 gives 0 and sort 2 gives 1. SetupPage applies the reverse
        // when it corrects the buttons, so the two must be changed together.
        ds->iCollate = ds->iCopiesSort == 2 ? 1 : 1 - ds->iCopiesSort;
        event->lResult = 1;
      }
      return 0;
    case 31175: return ScheduledTime(j);
    case 7080: return PaperPage(j);
    case 1109: return PaperSize(j);
    case 1130: return PaperSource(j);
    case 1095: return InserterSource(j);
    case 12006: case 12007: case 12008: case 12009:
      if (j.Change(kEventValueChanging, kSelChange)) {
        UpdateSecondSideFlag(ds);
        event->lResult = 1;
      }
      return 0;
    case 12021: return InsertPages(j);
    case 12022: return TabPagesButton(j);
    case 12023: return TabPagesCheckBox(j);
    case 11130: return LayoutType(j, layoutBefore);
    // The four margin events recompute the device units on every kind of event, so the result also
    // follows changes made by the default processing. The outer margin feeds iCreep and the centre
    // margin iGutter.
    case 1100: ds->iCreep = DeviceUnits(ds->fOuterMarginMM, true); return 0;
    case 1102: ds->iCreep = DeviceUnits(ds->fOuterMarginIn, false); return 0;
    case 1101: ds->iGutter = DeviceUnits(ds->fCenterMarginMM, true); return 0;
    case 1103: ds->iGutter = DeviceUnits(ds->fCenterMarginIn, false); return 0;
    case 30058: return MeasurementUnits(j);
    case 12034:
      // Computed from both settings each time, by the same rule ApplyPaperSizeRules uses.
      ds->iPrnOrder = ds->iSaddleStitch == 1 && ds->iLayoutType == 1 ? 1 : 0;
      event->lResult = -1;
      return 0;
    case 30055:
      if (j.Change(kEventValueChanging, kSelChange)) {
        // The choices 2, 5 and 6 run the other way and clear the flag; every other value sets it.
        ds->fLeftToRight = ds->iMultiImage == 2 || ds->iMultiImage == 5 || ds->iMultiImage == 6 ? 0 : 1;
        event->lResult = -1;
      }
      return 0;
    case 1203:
      if (event->dwKind == kEventReset) {
        WriteWideField(QZ_FIELD(ps, szCommunityName), GetDefaultCommunity());
        event->lResult = -1;
      }
      return 0;
    case 15353: return OptionsPage(j);
    case 15354:
      if (j.Change(kEventValueChanging, kSelChange)) {
        ps->iPedestalType = ps->szPedestal;
        j.Update();
      }
      return 0;
    case 15355:
      if (j.Change(kEventValueChanging, kSelChange)) {
        // Without a finisher the inserter setting is cleared too; finisher 2 is the only one that
        // sets boIsSaddleStitch.
        if (ps->szFinisher == 0) ps->iInserter = 0;
        ps->boIsSaddleStitch = ps->szFinisher == 2 ? 1 : 0;
        j.Update();
      }
      return 0;
    case 15356:
      if (j.Change(kEventValueChanging, kSelChange)) {
        ps->HoleUnit = ps->szPunchUnit;
        j.Update();
      }
      return 0;
    case 1106: return DynamicUpdate(j, false);
    case 1110: return DynamicUpdate(j, true);
    case 21020:
      // The parameters are set first and a failure ends the test, so the device is queried only
      // with parameters that were accepted.
      if (j.Change(kEventValueChanging, kClicked) && SetSnmpParameters(instance, ps, j.ss)) {
        QueryInstalledOptions(j, 2);
        event->lResult = -1;
      }
      return 0;
    case 1201: return SnmpPage(j);
    case 1200: return SnmpIdFileButton(j);
    case 1202: return SnmpVersion(j);
    case 1204: return Community(j);
    case 11113:
      if (event->dwKind == kEventValueChanging) ds->wRotation = ds->iTempRot == 1 ? 2 : 0;
      return 0;
    case 2607:
    case 2608: return OverlayManagerClose(j);
    case 22221:
      if (!j.Change(kEventValueChanging, kClicked)) return 0;
      StartFontManager(instance, j.page);
      return 1;
    case 11115:
      if (j.Change(kEventValueChanging, kClicked) && g_services && g_services->pfnColourAdjustment)
        return int(g_services->pfnColourAdjustment(event, instance, settings));
      return 0;
    case 1000:
      return g_services && g_services->pfnColourAdjustment
                 ? int(g_services->pfnColourAdjustment(event, instance, settings))
                 : 0;
    case 12001:
      return g_services && g_services->pfnDeviceColourAdjustment
                 ? int(g_services->pfnDeviceColourAdjustment(event, instance, settings))
                 : 0;
    case 17:
      return g_services && g_services->pfnHeaderDownload ? int(g_services->pfnHeaderDownload(event, instance, settings))
                                                         : 0;
    case 1002:
    case 18:
    case 33:
    case 34:
      if (g_services == nullptr || g_services->pfnFontSubstitution == nullptr) return 0;
      // Filled just before the call, as the service receives only the event and this pair to find
      // the instance and settings.
      g_fontSubstitutionPair = {instance, settings};
      return int(g_services->pfnFontSubstitution(event, &g_fontSubstitutionPair));
    default: return 0;
  }
}

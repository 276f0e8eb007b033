// Print profiles on an installed printer: the Setup page's save and open buttons run the
// real profile module, its dialogs (answered by the common-dialog responder), the
// private-profile file functions and the data-protection API of the platform.
#include <commdlg.h>
#include <qz/platform.h>
#include <qz/user.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "InstanceFixture.h"
#include "mdlib/SheetTables.h"

namespace {

// Drives the save and open buttons of the Setup page against real profile files, then checks the
// files, the settings and the page's controls. The fixture builds the page from template 2000 and
// installs a dialog responder that records the request and hands back the path in answer_. A test
// therefore sets answer_, calls Click and afterwards reads dialogs_, settings_ and messages_,
// which all belong to the fixture. Click sends no window message but calls the instance's event
// handler directly. The rule cases at the end skip the dialog as well and import hand-written
// files into a fresh settings buffer.
INT_PTR CALLBACK PlainPage(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
// Zeroed record that gives the click events a non-null item; it is static, so the pointer in the
// event stays valid.
const ItemRecord kAnyItem{};

// Goes into slot 13 of the function table and leaves the event untouched, so it adds nothing of
// its own to the settings or to lResult.
LONG_PTR WINAPI NoDefaultProcessing(ControlEvent*) { return TRUE; }

// The zeroed buffer makes a missing control or an empty text come back as an empty string; texts
// over 511 characters are cut.
std::u16string Text(HWND hwnd) {
  WCHAR buffer[512] = {};
  GetWindowTextW(hwnd, buffer, 512);
  return buffer;
}

// What a file dialog was asked.
struct DialogCall {
  // The strings are copies, because the record's pointers need not outlive the dialog call. A
  // dialog filter is a list of strings separated by NULs, so building firstFilter from the pointer
  // keeps just the first description.
  qz::user::CommonDialog kind;
  DWORD flags;
  std::u16string title, defaultExtension, firstFilter;
  DWORD filterIndex;
};

// SetUp needs the base fixture's instance and table first, and TearDown undoes the global hooks
// before the base fixture goes.
class PrintProfiles : public InstanceFixture {
 protected:
  void SetUp() override {
    InstanceFixture::SetUp();
    if (HasFatalFailure()) return;
    table_.pfn[13] = qz::ProcOf(NoDefaultProcessing);
    SetPrintProfileServices(GetPrintProfileServices());
    // The lambda holds this and is registered globally, so it must be taken out again before the
    // fixture dies.
    qz::user::SetCommonDialogResponder([this](qz::user::CommonDialog kind, void* record) {
      auto* ofn = static_cast<OPENFILENAMEW*>(record);
      // Recorded before the answer is decided, so that a cancelled dialog counts as a call too.
      dialogs_.push_back({kind, ofn->Flags, ofn->lpstrTitle ? ofn->lpstrTitle : u"",
                          ofn->lpstrDefExt ? ofn->lpstrDefExt : u"", ofn->lpstrFilter ? ofn->lpstrFilter : u"",
                          ofn->nFilterIndex});
      // An empty answer_ plays the user's Cancel. nMaxFile counts the terminator, so with 260 a
      // path of 259 characters fits and one of 260 is refused.
      if (answer_.empty() || answer_.size() >= ofn->nMaxFile) return false;
      std::memcpy(ofn->lpstrFile, answer_.c_str(), (answer_.size() + 1) * sizeof(WCHAR));
      return true;
    });
    ASSERT_TRUE(CreateDirectoryW(u"C:\\profiles", nullptr));
    frame_ = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr,
                             nullptr);
    page_ = CreateDialogParamW(inst_->hLanguage, MAKEINTRESOURCEW(2000), frame_, PlainPage, 0);
    ASSERT_NE(page_, nullptr);
  }
  void TearDown() override {
    // Runs after a failed SetUp as well, hence the check on frame_ below. Destroying the frame
    // takes page_ with it, so the page is not destroyed separately.
    SetPrintProfileServices(nullptr);
    qz::user::SetCommonDialogResponder(nullptr);
    if (frame_) DestroyWindow(frame_);
    InstanceFixture::TearDown();
  }

  // A click on a button of the Setup page, as the UI core reports it.
  LONG Click(LONG eventId, int controlId, LONG_PTR* result = nullptr) {
    ControlEvent e{};
    e.lEventId = eventId;
    e.hwndControl = GetDlgItem(page_, controlId);
    e.dwControlId = DWORD(controlId);
    e.dwKind = kEventValueChanging;
    e.lValue = 0;
    // The event and the handler's own argument point at the same buffer, so a test sees the
    // changes directly in settings_.
    e.pSettings = settings_.data();
    e.pItem = &kAnyItem;
    const LONG answer = inst_->pfnHandleControlEvent(nullptr, &e, inst_, settings_.data());
    // Two answers come back: the handler's return value, and lResult for callers that ask for it.
    if (result) *result = e.lResult;
    return answer;
  }
  // Reads the raw text past the private-profile functions, which hide key order and repeated keys.
  std::string FileText(const std::u16string& path) { return qz::test::ReadHostFile(qz::HostPath(path)); }
  int ReadInt(const char16_t* section, const char16_t* key, const std::u16string& path) {
    // The default of -99 tells a missing key from a stored 0; the cast turns the unsigned return
    // value back into -99.
    return int(GetPrivateProfileIntW(section, key, -99, path.c_str()));
  }

  // Grows with every dialog; a test that clicks twice clears it to count the second click alone.
  std::vector<DialogCall> dialogs_;
  std::u16string answer_;
  HWND frame_ = nullptr, page_ = nullptr;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after a hit, so overlapping hits count: "aa" is found twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Saving writes the file through the Save dialog with the department code protected;
// opening it on a changed sheet brings every setting back and applies the layout rules.
TEST_F(PrintProfiles, SavedProfileOpensAgain) {
  DocumentSettingsBlock* ds = Ds();
  ds->iPaperSize = 1;
  ds->iPaperSource = 4;
  ds->iBorderType = 3;
  ds->iCopies = 12;
  ds->iPaperDest = 5;
  ds->iLayoutType = 0;
  ds->iMeasurementUnits = 0;
  ds->fCenterMarginIn = 100;
  ds->fOuterMarginIn = 40;
  // With iDuplex 0 below, the 1 expected in iSecDuplex after opening has to come from the insert
  // option.
  ds->iInsertPgPrnOpt = 2;
  ds->iDuplex = 0;
  ds->iJobType = 0;
  WriteWideField(QZ_FIELD(ds, szAccessCode), u"24680");
  WriteWideField(QZ_FIELD(ds, szInsertPgNum), u"3,5-7");
  WriteByteField(QZ_FIELD(ds, szCustomTab), "ABC,12");
  WriteWideField(QZ_FIELD(Ss(), szTabPages), u"2,4,9");
  ds->iUseTabPagesCheckBox = 1;

  answer_ = u"C:\\profiles\\office.qzp";
  LONG_PTR result = 0;
  ASSERT_EQ(Click(11031, 2005, &result), 1);
  EXPECT_EQ(result, -1);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, qz::user::CommonDialog::Save);
  EXPECT_EQ(dialogs_[0].flags, DWORD(OFN_EXPLORER | OFN_OVERWRITEPROMPT));
  EXPECT_EQ(dialogs_[0].title, u"Export Profiles");
  EXPECT_EQ(dialogs_[0].defaultExtension, u"qzp");
  EXPECT_EQ(dialogs_[0].firstFilter, u"QZ1020 Profile Files (*.qzp)");
  EXPECT_EQ(dialogs_[0].filterIndex, 1u);
  EXPECT_EQ(Text(GetDlgItem(page_, 2003)), answer_);

  EXPECT_EQ(ReadInt(u"QZPIdentifier", u"Owner", answer_), 707);
  EXPECT_EQ(ReadInt(u"PrintProfile", u"iPaperSize", answer_), 1);
  EXPECT_EQ(ReadInt(u"PrintProfile", u"iPaperOutput", answer_), 5);
  EXPECT_EQ(ReadInt(u"PrintProfile", u"iVersion", answer_), 1);
  EXPECT_EQ(ReadInt(u"PrintProfile", u"CenterMargin", answer_), 100);
  EXPECT_EQ(ReadInt(u"ProfileList", u"PrintProfile", answer_), 3);
  const std::string file = FileText(answer_);
  // Counted in the raw text because a lookup by key returns one value and would not show the
  // second entry.
  EXPECT_EQ(Count(file, "iPaperSource=4"), 2u) << file;
  EXPECT_LT(file.find("iVersion="), file.find("OutputProtocol=")) << "the keys in their order";
  EXPECT_EQ(file.find("24680"), std::string::npos) << "the department code is never in clear text";
  // Together with the line above: the key is written, but its value is not the plain code.
  EXPECT_NE(file.find("szAccessCode="), std::string::npos);

  // Everything changed on the sheet, then the profile opened again.
  std::vector<BYTE> saved = settings_;
  ds->iPaperSize = 9;
  ds->iPaperSource = 0;
  ds->iCopies = 1;
  ds->iPaperDest = 0;
  // Gutter, creep and second duplex are cleared with the margin, so the values expected later must
  // be worked out anew by the import.
  ds->fCenterMarginIn = ds->iGutter = ds->iCreep = ds->iSecDuplex = 0;
  ds->iJFOption = 5;
  WriteWideField(QZ_FIELD(ds, szAccessCode), u"");
  WriteWideField(QZ_FIELD(ds, szInsertPgNum), u"");
  WriteByteField(QZ_FIELD(ds, szCustomTab), "");
  WriteByteField(QZ_FIELD(ds, szImageShift), "");
  WriteWideField(QZ_FIELD(Ss(), szTabPages), u"");
  // answer_ still holds the saved path, so the Open dialog picks the same file.
  dialogs_.clear();
  ASSERT_EQ(Click(11030, 2005, &result), 1);
  EXPECT_EQ(result, -1);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, qz::user::CommonDialog::Open);
  EXPECT_EQ(dialogs_[0].flags, DWORD(OFN_FILEMUSTEXIST));
  EXPECT_EQ(dialogs_[0].title, u"QZ1020 Profile File");
  EXPECT_EQ(dialogs_[0].defaultExtension, u"qzp");
  EXPECT_EQ(ds->iPaperSize, 1);
  EXPECT_EQ(ds->iPaperSource, 4);
  EXPECT_EQ(ds->iCopies, 12);
  EXPECT_EQ(ds->iPaperDest, 5);
  EXPECT_EQ(ds->fCenterMarginIn, 100);
  EXPECT_EQ(ds->iGutter, 60) << "100 x 0.6 rounded";
  // The outer margin follows the same factor: 40 x 0.6 = 24.
  EXPECT_EQ(ds->iCreep, 24);
  EXPECT_EQ(ds->iSecDuplex, 1) << "the insert prints on both sides";
  EXPECT_EQ(ds->iJFOption, 0) << "layout type 0";
  EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szAccessCode)), u"24680");
  EXPECT_EQ(Text(GetDlgItem(page_, 2008)), u"24680") << "control cid + 3";
  EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szInsertPgNum)), u"3,5-7");
  EXPECT_EQ(std::string(ds->szCustomTab), "ABC,12");
  // The part of the custom tab text after the comma: "ABC,12" gives "12".
  EXPECT_EQ(std::string(ds->szImageShift), "12");
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szTabPages)), u"2,4,9");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ds->szFileName)), "2,4,9") << "single-byte copy";
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szCurrentProfileName)), answer_);
  EXPECT_TRUE(messages_.empty());
}

// szFileName carries the tab-page list only while tab pages are in use; otherwise it
// names a print-to-file job's output, which importing a profile keeps (also a profile
// written before, whose tab pages are off), and an old list goes with the tab pages.
TEST_F(PrintProfiles, ImportKeepsTheOutputFileName) {
  DocumentSettingsBlock* ds = Ds();
  const std::u16string output = u"C:\\out\\report.prn";
  const std::u16string profile = u"C:\\profiles\\old.qzp";
  WritePrivateProfileStringW(u"QZPIdentifier", u"Owner", u"707", profile.c_str());
  WritePrivateProfileStringW(u"PrintProfile", u"iUseTabPagesCheckBox", u"0", profile.c_str());
  WritePrivateProfileStringW(u"PrintProfile", u"szTabPages", u"3,5", profile.c_str());
  const struct {
    INT32 before;
    const char* name;
    std::u16string kept;
  } cases[] = {{0, "a file name", output}, {1, "the tab list of before", u""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file sets 0 in both cases, so the different outcomes come from what the sheet held
    // before the import.
    ds->iUseTabPagesCheckBox = c.before;
    // Clears the whole field, so the wide file name of the first case leaves no bytes behind the
    // short list of the second.
    std::memset(ds->szFileName, 0, sizeof ds->szFileName);
    if (c.before == 0)
      std::memcpy(ds->szFileName, output.c_str(), (output.size() + 1) * sizeof(WCHAR));
    else
      std::memcpy(ds->szFileName, "1,2", 4);
    answer_ = profile;
    ASSERT_EQ(Click(11030, 2005), 1);
    EXPECT_EQ(ds->iUseTabPagesCheckBox, 0);
    // Read as wide text, an emptied field gives "". A byte list left there would show, since its
    // first two characters form a nonzero wide one.
    EXPECT_EQ(std::u16string(ds->szFileName), c.kept);
    EXPECT_EQ(ReadWideField(QZ_FIELD(Ss(), szTabPages)), u"3,5") << "the list is still read";
  }
}

// A cancelled Save dialog writes nothing and changes nothing.
TEST_F(PrintProfiles, CancelledSaveWritesNothing) {
  const std::vector<BYTE> before = settings_;
  // answer_ was never set, so the responder cancels.
  EXPECT_EQ(Click(11031, 2005), 0);
  EXPECT_EQ(dialogs_.size(), 1u);
  // Compares the whole settings buffer byte by byte, not just the fields a profile carries.
  EXPECT_EQ(settings_, before);
  EXPECT_EQ(GetFileAttributesW(u"C:\\profiles\\office.qzp"), INVALID_FILE_ATTRIBUTES);
}

// Only a file marked with the owner value is a profile: without the mark a message says
// so; another owner value is refused silently and the path emptied.
TEST_F(PrintProfiles, OnlyProfilesOpen) {
  const std::u16string path = u"C:\\profiles\\other.qzp";
  WritePrivateProfileStringW(u"PrintProfile", u"iCopies", u"9", path.c_str());
  answer_ = path;
  Ds()->iCopies = 1;
  EXPECT_EQ(Click(11030, 2005), 0);
  EXPECT_EQ(messages_, std::vector<std::string>{"Error|This is not a valid profile file"});
  EXPECT_EQ(Ds()->iCopies, 1);

  messages_.clear();
  WritePrivateProfileStringW(u"QZPIdentifier", u"Owner", u"700", path.c_str());
  // The check writes into the path it is given, so it gets a writable copy and path stays usable
  // for the later calls.
  WCHAR buffer[256];
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  EXPECT_FALSE(CheckPrintProfileOwner(buffer));
  EXPECT_EQ(buffer[0], 0) << "the path is emptied";
  EXPECT_EQ(Click(11030, 2005), 0);
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Ds()->iCopies, 1);

  // Only the owner value changes here, which shows that the mark alone kept the same file from
  // opening.
  WritePrivateProfileStringW(u"QZPIdentifier", u"Owner", u"707", path.c_str());
  EXPECT_EQ(Click(11030, 2005), 1);
  EXPECT_EQ(Ds()->iCopies, 9);
}

// Profiles written by hand or by older drivers: the paper and layout rules win over the
// file, the margins follow the units, a department code in clear text is taken and a
// protected one from elsewhere is not taken as a code.
TEST_F(PrintProfiles, ImportRules) {
  struct Case {
    const char* name;
    // Keys and values for the PrintProfile section; the owner mark is added by the loop below.
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    std::function<void(const DocumentSettingsBlock*)> check;
  };
  const Case cases[] = {
      {"booklet paper",
       {{u"iPaperSize", u"16"}, {u"iLayoutType", u"0"}, {u"iDuplex", u"0"}, {u"iMultiImage", u"2"},
        {u"iIsInsert", u"1"}, {u"SaddleStitch", u"1"}},
       [](const DocumentSettingsBlock* ds) {
         EXPECT_EQ(ds->iDuplex, 2);
         // Layout type 0 alone gives 0, as in the round trip above; here the booklet paper
         // overrides it.
         EXPECT_EQ(ds->iJFOption, 7);
         EXPECT_EQ(ds->iMultiImage, 0);
         EXPECT_EQ(ds->iInsertPg, 0);
         EXPECT_EQ(ds->iPrnOrder, 1);
         EXPECT_EQ(ds->iSecDuplex, 1) << "booklets print on both sides";
       }},
      {"postcard",
       {{u"iPaperSize", u"22"}, {u"iLayoutType", u"2"}, {u"iDuplex", u"1"}, {u"iIsFrontCover", u"1"},
        {u"iIsBackCover", u"1"}},
       [](const DocumentSettingsBlock* ds) {
         // The file asks for duplex and both covers; the paper turns all three off.
         EXPECT_EQ(ds->iDuplex, 0);
         EXPECT_EQ(ds->iFrontCover, 0);
         EXPECT_EQ(ds->iBackCover, 0);
         EXPECT_EQ(ds->iJFOption, 1);
         EXPECT_EQ(ds->iSecDuplex, 0) << "follows the duplex setting the paper rules leave";
       }},
      {"millimetres",
       {{u"iMeasurementUnits", u"1"}, {u"CenterMargin", u"100"}, {u"OuterMargin", u"-20"}},
       [](const DocumentSettingsBlock* ds) {
         // The file uses the same margin keys for both units; iMeasurementUnits decides which pair
         // of fields receives them, and the inch field stays 0.
         EXPECT_EQ(ds->fCenterMarginMM, 100);
         EXPECT_EQ(ds->fOuterMarginMM, -20);
         EXPECT_EQ(ds->fCenterMarginIn, 0);
         // The same 100 gives 60 when the units are inches, so the factor depends on the unit.
         EXPECT_EQ(ds->iGutter, 2);
         EXPECT_EQ(ds->iSecDuplex, 0);
       }},
      {"clear-text code and long texts",
       {{u"szAccessCode", u"1234567"}, {u"szCustomTab", u"TABSTOCK-LONG-NAME,ABCDEFGHIJKL"}},
       [](const DocumentSettingsBlock* ds) {
         // Seven digits in the file, five kept.
         EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szAccessCode)), u"12345");
         EXPECT_EQ(std::string(ds->szCustomTab), "TABSTOCK-LONG-NAME,ABCDE") << "24 bytes";
         // Taken from the text after it was cut: 18 characters of name and the comma leave room
         // for five of the 24.
         EXPECT_EQ(std::string(ds->szImageShift), "ABCDE");
       }},
      {"code protected elsewhere",
       {{u"szAccessCode", u"01000000D08C9DDF0115D1118C7A00C04FC297EB01000000AABBCCDDEEFF"}},
       [](const DocumentSettingsBlock* ds) { EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szAccessCode)), u""); }},
      {"missing keys",
       {{u"iCopies", u"3"}},
       [](const DocumentSettingsBlock* ds) {
         EXPECT_EQ(ds->iCopies, 3);
         EXPECT_EQ(ds->iPaperSize, 0);
         // A missing page list reads as a single space, while a missing code reads as empty.
         EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szInsertPgNum)), u" ");
         EXPECT_EQ(ReadWideField(QZ_FIELD(ds, szAccessCode)), u"");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file per case (case1.qzp, case2.qzp and so on), so keys of an earlier case cannot turn up
    // in a later one.
    const std::u16string path = u"C:\\profiles\\case" + qz::Widen(std::to_string(++n)) + u".qzp";
    WritePrivateProfileStringW(u"QZPIdentifier", u"Owner", u"707", path.c_str());
    for (const auto& [key, value] : c.keys)
      WritePrivateProfileStringW(u"PrintProfile", key.c_str(), value.c_str(), path.c_str());
    // Fresh settings for each case, so fields changed by one import do not reach the next check.
    std::vector<BYTE> settings = Settings(inst_);
    ImportPrintProfile(path.c_str(), settings.data());
    c.check(DsOf(settings.data()));
  }
}

}  // namespace

// The TrueType font substitution table on an installed printer: the "Font
// Substitution" dialog of the language module and the two lists on a page, filled
// from the faces the machine has installed and the device fonts of the shipped
// device-font module; the table lands in the printer's data.
#include <qz/platform.h>
#include <qz/user.h>

#include <cstring>
#include <string>
#include <vector>

#include "ButtonFixture.h"
#include "FontSubstitution.h"
#include "mdlib/SettingsBlocks.h"

namespace {

std::u16string ListText(HWND list, LRESULT i) {
  std::u16string s(size_t(SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0)) + 1, u'\0');
  SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s.data()));
  s.resize(std::char_traits<char16_t>::length(s.c_str()));
  return s;
}
std::vector<std::u16string> Texts(HWND list) {
  std::vector<std::u16string> out;
  for (LRESULT i = 0, n = SendMessageW(list, LB_GETCOUNT, 0, 0); i < n; ++i) out.push_back(ListText(list, i));
  return out;
}
// {face, device font} as the lists show them: every face with a device font.
std::vector<SubstitutionEntry> Shown(HWND trueType, HWND device) {
  std::vector<SubstitutionEntry> out;
  for (LRESULT i = 0, n = SendMessageW(trueType, LB_GETCOUNT, 0, 0); i < n; ++i)
    if (LRESULT font = SendMessageW(trueType, LB_GETITEMDATA, WPARAM(i), 0); font != 0)
      out.emplace_back(ListText(trueType, i), ListText(device, font));
  return out;
}
std::vector<BYTE> Bytes(std::u16string_view s) {
  std::vector<BYTE> b(s.size() * 2);
  if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
  return b;
}

class FontSubstitution : public PrinterWithButtons {
 protected:
  void SetUp() override {
    PrinterWithButtons::SetUp();
    pair_ = {inst_, settings_.data()};
  }
  void TearDown() override {
    qz::user::SetDialogResponder(nullptr);
    PrinterWithButtons::TearDown();
  }
  // The stored value's bytes; empty when there is none.
  std::vector<BYTE> Stored(const WCHAR* name) {
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
    DWORD type = 0, needed = 0;
    std::vector<BYTE> data(4096);
    const DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, data.data(), DWORD(data.size()), &needed);
    ClosePrinter(printer);
    if (rc != ERROR_SUCCESS) return {};
    data.resize(needed);
    return data;
  }
  // Runs the dialog; `act` sees it open.
  void RunDialog(const std::function<void(HWND, HWND, HWND)>& act) {
    bool ran = false;
    qz::user::SetDialogResponder([&](HWND dialog) {
      ran = true;
      act(dialog, GetDlgItem(dialog, 203), GetDlgItem(dialog, 204));
    });
    ControlEvent e{};
    e.lEventId = 1002;
    e.dwKind = kEventValueChanging;
    FontSubstitutionCommand(&e, &pair_);
    EXPECT_TRUE(ran);
  }
  static void Command(HWND dialog, int id, int code = BN_CLICKED) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }

  InstanceSettingsPair pair_{};
};

TEST_F(FontSubstitution, StoredTablesAreReadSafely) {
  const struct {
    std::u16string bytes;
    std::vector<SubstitutionEntry> table;
  } cases[] = {
      {std::u16string(u"Face A\0Courier\0Face B\0Symbol\0\0", 31), {{u"Face A", u"Courier"}, {u"Face B", u"Symbol"}}},
      {std::u16string(u"Face A\0Courier\0Dangling\0\0", 25), {{u"Face A", u"Courier"}}},
      {std::u16string(u"Face A\0Courier\0Face B\0Sym", 25), {{u"Face A", u"Courier"}}},  // no end
      {std::u16string(u"\0Face A\0Courier\0\0", 17), {}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    const std::vector<BYTE> b = Bytes(c.bytes);
    EXPECT_EQ(ParseSubstitutionTable(b.data(), b.size()), c.table);
  }
  const std::vector<BYTE> odd = {'A', 0, 0, 0, 'B', 0, 0, 0, 0};  // a stray last byte
  EXPECT_EQ(ParseSubstitutionTable(odd.data(), odd.size()), (std::vector<SubstitutionEntry>{{u"A", u"B"}}));

  std::vector<SubstitutionEntry> table;
  EXPECT_FALSE(ReadPrinterTable(kPrinter, &table)) << "none stored";
  EXPECT_FALSE(ReadPrinterTable(u"No Such Printer", &table));
  EXPECT_FALSE(WritePrinterTable(kPrinter, {}));
  EXPECT_TRUE(Stored(u"TTFontSubTable").empty()) << "an empty table is not written";
  ASSERT_TRUE(WritePrinterTable(kPrinter, {{u"Face A", u"Courier"}}));
  const std::vector<BYTE> stored = Stored(u"TTFontSubTable");
  EXPECT_EQ(stored, Bytes(std::u16string(u"Face A\0Courier\0\0", 16)));
  const std::vector<BYTE> size = Stored(u"TTFontSubTableSize");
  ASSERT_EQ(size.size(), 4u);
  DWORD n = 0;
  std::memcpy(&n, size.data(), 4);
  EXPECT_EQ(n, stored.size());
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &table));
  EXPECT_EQ(table, (std::vector<SubstitutionEntry>{{u"Face A", u"Courier"}}));

  // A size value beyond the data stored reads what is there.
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, nullptr));
  DWORD big = 4000;
  SetPrinterDataW(printer, const_cast<LPWSTR>(u"TTFontSubTableSize"), REG_DWORD, reinterpret_cast<LPBYTE>(&big), 4);
  ClosePrinter(printer);
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &table));
  EXPECT_EQ(table.size(), 1u);
}

// The dialog: the installed faces, the device fonts with "<Download as Soft Font>"
// first, the built-in table when the printer has none; OK stores what is shown, the
// default button changes only the screen, Cancel keeps the stored table.
TEST_F(FontSubstitution, DialogEditsTheStoredTable) {
  std::vector<std::u16string> faces, fonts;
  std::vector<SubstitutionEntry> shown;
  RunDialog([&](HWND dialog, HWND tt, HWND dev) {
    EXPECT_EQ(GetPropW(dialog, u"LPFONTSUBDATA_PROP"), &pair_);
    faces = Texts(tt);
    fonts = Texts(dev);
    shown = Shown(tt, dev);
    EXPECT_EQ(SendMessageW(tt, LB_GETCURSEL, 0, 0), 0);
    Command(dialog, IDCANCEL);
  });
  ASSERT_GE(faces.size(), 2u) << "the machine's TrueType faces";
  ASSERT_GT(fonts.size(), 30u);
  EXPECT_EQ(fonts[0], u"<Download as Soft Font>");
  for (const char16_t* f : {u"Courier", u"Helvetica", u"Symbol", u"Times-Roman", u"ZapfDingbats"})
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), f), fonts.end()) << qz::Narrow(f);
  for (const std::u16string& face : faces)
    EXPECT_EQ(std::find(fonts.begin(), fonts.end(), face), fonts.end()) << "a device font's name is no face";
  std::vector<SubstitutionEntry> builtIn;
  for (const auto& p : kBuiltInSubstitutionTable)
    if (std::find(faces.begin(), faces.end(), p.face) != faces.end() &&
        std::find(fonts.begin(), fonts.end(), p.deviceFont) != fonts.end())
      builtIn.emplace_back(p.face, p.deviceFont);
  EXPECT_EQ(shown, builtIn);
  EXPECT_TRUE(Stored(u"TTFontSubTable").empty()) << "Cancel stores nothing";

  // Pick a device font for the second face; OK stores the table.
  const auto courier = std::find(fonts.begin(), fonts.end(), u"Courier") - fonts.begin();
  RunDialog([&](HWND dialog, HWND tt, HWND dev) {
    for (LRESULT i = 0, n = SendMessageW(tt, LB_GETCOUNT, 0, 0); i < n; ++i) SendMessageW(tt, LB_SETITEMDATA, i, 0);
    SendMessageW(tt, LB_SETCURSEL, 1, 0);
    Command(dialog, 203, LBN_SELCHANGE);
    EXPECT_EQ(SendMessageW(dev, LB_GETCURSEL, 0, 0), 0);
    SendMessageW(dev, LB_SETCURSEL, WPARAM(courier), 0);
    Command(dialog, 204, LBN_SELCHANGE);
    EXPECT_EQ(SendMessageW(tt, LB_GETITEMDATA, 1, 0), courier);
    Command(dialog, IDOK);
  });
  std::vector<SubstitutionEntry> table;
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &table));
  EXPECT_EQ(table, (std::vector<SubstitutionEntry>{{faces[1], u"Courier"}}));

  // Opened again: the stored table. The default button shows the built-in one; Cancel
  // keeps the stored.
  RunDialog([&](HWND dialog, HWND tt, HWND dev) {
    EXPECT_EQ(Shown(tt, dev), table);
    Command(dialog, 202);
    EXPECT_EQ(Shown(tt, dev), builtIn);
    Command(dialog, IDCANCEL);
    EXPECT_EQ(GetPropW(dialog, u"LPFONTSUBDATA_PROP"), nullptr);
  });
  std::vector<SubstitutionEntry> after;
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &after));
  EXPECT_EQ(after, table);

  // Every face set to "<Download as Soft Font>": OK writes nothing.
  RunDialog([&](HWND dialog, HWND tt, HWND) {
    for (LRESULT i = 0, n = SendMessageW(tt, LB_GETCOUNT, 0, 0); i < n; ++i) SendMessageW(tt, LB_SETITEMDATA, i, 0);
    Command(dialog, IDOK);
  });
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &after));
  EXPECT_EQ(after, table);
}

int g_defaultProcessingCalls = 0;
LONG_PTR WINAPI CountDefaultProcessing(ControlEvent*) {
  ++g_defaultProcessingCalls;
  return TRUE;
}

// The page's button opens the dialog through the job-settings handlers, on a click only
// and without the default processing; the dialog edits the sheet's printer.
TEST_F(FontSubstitution, TheButtonOpensTheDialog) {
  UiFuncTable table = *inst_->pUiFuncTable;
  table.pfn[13] = qz::ProcOf(CountDefaultProcessing);
  UiFuncTable* core = inst_->pUiFuncTable;
  inst_->pUiFuncTable = &table;
  g_defaultProcessingCalls = 0;
  int opened = 0;
  qz::user::SetDialogResponder([&](HWND dialog) {
    ++opened;
    const auto* context = static_cast<const InstanceSettingsPair*>(GetPropW(dialog, u"LPFONTSUBDATA_PROP"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->pInstance, inst_);
    EXPECT_EQ(context->pSettings, settings_.data());
    HWND tt = GetDlgItem(dialog, 203), dev = GetDlgItem(dialog, 204);
    for (LRESULT i = 0, n = SendMessageW(tt, LB_GETCOUNT, 0, 0); i < n; ++i) SendMessageW(tt, LB_SETITEMDATA, i, 0);
    SendMessageW(tt, LB_SETITEMDATA, 0, SendMessageW(dev, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(u"Courier")));
    Command(dialog, IDOK);
  });
  for (DWORD kind : {kEventAction, kEventApply, kEventReset}) EXPECT_EQ(Send(1002, kind, nullptr), 0);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(Send(1002, kEventValueChanging, nullptr), 0);
  inst_->pUiFuncTable = core;
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(g_defaultProcessingCalls, 0);
  std::vector<SubstitutionEntry> stored;
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].second, u"Courier");
}

// The lists on a page: they are known from their first events, filled, edited, stored
// on apply and reset to the built-in table; once destroyed they are left alone.
TEST_F(FontSubstitution, PageListsFollowTheirEvents) {
  HWND frame = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  HWND tt = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | LBS_NOTIFY, 0, 0, 150, 200, frame, nullptr, nullptr, nullptr);
  HWND dev = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | LBS_NOTIFY, 160, 0, 150, 200, frame, nullptr, nullptr, nullptr);
  SessionSettingsBlock* ss = SsOf(inst_, settings_.data());
  ASSERT_EQ(ss->hWndTrueType, 0u);
  LONG_PTR result = 0;
  EXPECT_EQ(Send(33, kEventAction, tt, &result), 1);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ss->hWndTrueType, HandleToUlong(tt));
  EXPECT_EQ(SendMessageW(tt, LB_GETCOUNT, 0, 0), 0) << "the device list is not known yet";
  EXPECT_EQ(Send(34, kEventAction, dev, &result), 1);
  EXPECT_EQ(ss->hWndDevice, HandleToUlong(dev));
  const std::vector<std::u16string> faces = Texts(tt);
  const std::vector<std::u16string> fonts = Texts(dev);
  ASSERT_GE(faces.size(), 2u);
  const std::vector<SubstitutionEntry> builtIn = Shown(tt, dev);

  // Choosing a device font for the selected face, then apply.
  const auto symbol = std::find(fonts.begin(), fonts.end(), u"Symbol") - fonts.begin();
  for (size_t i = 0; i < faces.size(); ++i) SendMessageW(tt, LB_SETITEMDATA, i, 0);
  SendMessageW(tt, LB_SETCURSEL, 1, 0);
  SendMessageW(dev, LB_SETCURSEL, WPARAM(symbol), 0);
  EXPECT_EQ(Send(34, kEventValueChanging, dev, &result), 1);
  EXPECT_EQ(SendMessageW(tt, LB_GETITEMDATA, 1, 0), symbol);
  SendMessageW(tt, LB_SETCURSEL, 0, 0);
  EXPECT_EQ(Send(33, kEventValueChanging, tt), 1);
  EXPECT_EQ(SendMessageW(dev, LB_GETCURSEL, 0, 0), 0);
  result = 0;
  EXPECT_EQ(Send(33, kEventApply, tt, &result), 0);
  EXPECT_EQ(result, 1);
  std::vector<SubstitutionEntry> table;
  ASSERT_TRUE(ReadPrinterTable(kPrinter, &table));
  EXPECT_EQ(table, (std::vector<SubstitutionEntry>{{faces[1], u"Symbol"}}));

  // The default button and the reset show the built-in table.
  EXPECT_EQ(Send(18, kEventValueChanging, nullptr, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Shown(tt, dev), builtIn);
  EXPECT_EQ(Send(33, kEventAction, tt), 1);
  EXPECT_EQ(Shown(tt, dev), table);
  EXPECT_EQ(Send(34, kEventReset, dev), 0);
  EXPECT_EQ(Shown(tt, dev), builtIn);

  // Closing the page.
  EXPECT_EQ(Send(33, kEventDestroyed, tt), 0);
  EXPECT_EQ(Send(34, kEventDestroyed, dev), 0);
  EXPECT_EQ(ss->hWndTrueType, 0xFFFFFFFFu);
  EXPECT_EQ(ss->hWndDevice, 0xFFFFFFFFu);
  SendMessageW(tt, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(Send(33, kEventAction, tt), 1);
  EXPECT_EQ(Send(18, kEventValueChanging, nullptr), 0);
  EXPECT_EQ(SendMessageW(tt, LB_GETCOUNT, 0, 0), 0) << "no list work after the lists are gone";
  DestroyWindow(frame);
}

}  // namespace

// The installed-options query on an installed printer: the real device-configuration
// DLL in the printer-driver folder retrieves the options from a device-management
// server stood in through the platform's automation, and the answers land in the
// printer block; the device's address comes from the port through the registry.
#include <ole2.h>
#include <qz/com.h>
#include <qz/platform.h>
#include <qz/user.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "InstalledOptions.h"
#include "InstanceFixture.h"
#include "mdlib/SheetTables.h"

namespace {

// {D24B2D5F-D003-4D9D-A35C-5D7360FB35FB}: the server object the DLL creates.
constexpr CLSID kDeviceCfgObject = {0xD24B2D5F, 0xD003, 0x4D9D, {0xA3, 0x5C, 0x5D, 0x73, 0x60, 0xFB, 0x35, 0xFB}};

// The server's answers by DISPID (and tray for the tray queries).
class DeviceServer : public IDispatch {
 public:
  // Reading an id that was never set goes through operator[] and answers 0, so a test needs to
  // list only the ids it wants non-zero.
  std::map<DISPID, LONG> ints;
  // The key is {DISPID, tray}. SetUp fills it for ids 13 (paper sizes) and 11 (paper types).
  std::map<std::pair<DISPID, LONG>, LONG> trays;

  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    // An unsupported interface leaves *out untouched.
    if (!IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  // The count is kept for the COM contract only. The server is a member of the fixture, so Release
  // must not delete it, whatever the count reaches.
  ULONG WINAPI AddRef() override { return ++refs_; }
  ULONG WINAPI Release() override { return --refs_; }
  HRESULT WINAPI GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT WINAPI GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The answer goes back through a by-reference VARIANT among the arguments, not through the
  // result parameter. Arguments are told apart by type rather than position, so their order in
  // rgvarg does not matter. A call without a tray number keeps tray 0.
  HRESULT WINAPI Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    VARIANT* out = nullptr;
    LONG tray = 0;
    for (UINT i = 0; i < p->cArgs; ++i) {
      VARIANT& a = p->rgvarg[i];
      if (a.vt == VT_I4) tray = a.lVal;
      else if (a.vt == (VT_BYREF | VT_VARIANT)) out = a.pvarVal;
    }
    // A call that passes nowhere to put an answer counts as a plain success.
    if (out == nullptr) return S_OK;
    if (id == 4 || id == 6 || id == 8 || id == 10) {
      out->vt = VT_BSTR;
      // The string is allocated for the caller, which owns it under the usual BSTR rules.
      out->bstrVal = SysAllocString(u"");
    } else if (id == 17 || id == 20) {
      out->vt = VT_I2;
      out->iVal = SHORT(ints[id]);
    } else {
      out->vt = VT_I4;
      // A tray's own answer wins over the general one: {13, 3} gives 21, while id 7 with tray 0
      // has no tray entry and gives ints[7], which is 3. The count check comes first so that a
      // lookup adds no empty entry to trays.
      out->lVal = trays.count({id, tray}) ? trays[{id, tray}] : ints[id];
    }
    return S_OK;
  }

 private:
  int refs_ = 1;
};

// The UI core's page-control list as the test's page has it: its child windows in order.
LONG_PTR WINAPI ChildControls(HWND page, LONG_PTR* pairs) {
  LONG_PTR n = 0;
  for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++n) {
    // Without an array the walk only counts, so a caller can size its buffer first: n children
    // need 2 * n slots, an id and a window handle for each.
    if (pairs == nullptr) continue;
    pairs[2 * n] = 1000 + n;
    pairs[2 * n + 1] = reinterpret_cast<LONG_PTR>(c);
  }
  return n;
}

std::u16string Text(HWND hwnd) {
  // The zeroed buffer makes a window without text, or a failed call, come back as an empty string.
  // Longer texts are cut to 127 characters.
  WCHAR buffer[128] = {};
  GetWindowTextW(hwnd, buffer, 128);
  return buffer;
}

class InstalledOptions : public InstanceFixture {
 protected:
  void SetUp() override {
    InstanceFixture::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so this check is what stops
    // the rest from running on a missing instance.
    if (HasFatalFailure()) return;
    // table_ is the fixture's copy of the core's function table, so the replaced slot affects this
    // test alone and goes away when the base TearDown puts the core's table back.
    table_.pfn[11] = qz::ProcOf(ChildControls);
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, nullptr));
    Ss()->hPrinter = HandleToUlong(printer_);
    page_ = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr,
                            nullptr);
    // The children get ids 3000 to 3013 in creation order, so position i in the control list is id
    // 3000 + i. FailuresSaySo relies on this.
    for (int i = 0; i < 14; ++i)
      CreateWindowExW(0, u"Static", u"option", WS_CHILD | WS_VISIBLE, 0, i * 20, 200, 18, page_,
                      reinterpret_cast<HMENU>(INT_PTR(3000 + i)), nullptr, nullptr);
    server_.ints = {{20, 1}, {7, 3}, {9, 4}, {5, 3}, {17, 2}, {18, 1}, {23, 6}};
    // sizes, types and trayIds are parallel: index 0 gives tray 3 the size code 21 and the type
    // code 102.
    const LONG sizes[] = {21, 9, 1, 22, 23, 20, 99};  // trays 3, 4, 5, 8, 9, 13, 15
    const LONG types[] = {102, 9, 5, 6, 104, 107, 100};
    const int trayIds[] = {3, 4, 5, 8, 9, 13, 15};
    for (int i = 0; i < 7; ++i) {
      server_.trays[{13, trayIds[i]}] = sizes[i];
      server_.trays[{11, trayIds[i]}] = types[i];
    }
    // The factory captures this and hands out the member server_, so it must be revoked before the
    // fixture is destroyed.
    qz::RegisterClassFactory(kDeviceCfgObject,
                             [this](REFIID iid, void** out) { return server_.QueryInterface(iid, out); });
  }
  void TearDown() override {
    qz::RevokeClassFactory(kDeviceCfgObject);
    // TearDown also runs after a SetUp that stopped early, hence the checks on both handles.
    if (page_) DestroyWindow(page_);
    if (printer_) ClosePrinter(printer_);
    InstanceFixture::TearDown();
  }
  void InstallCfg(const char* file = "QZ2Cfg.so") {
    namespace fs = std::filesystem;
    fs::copy_file(fs::path(qz::test::OutputDir()) / file, fs::path(qz::HostPath(qz::PrinterDriverFolder())) / file,
                  fs::copy_options::overwrite_existing);
  }
  BOOL Query() { return QueryInstalledOptions(page_, inst_, settings_.data(), 2); }

  HANDLE printer_ = nullptr;
  HWND page_ = nullptr;
  DeviceServer server_;
};

// A null ip or host leaves that value out, while an empty string writes an empty value. The key
// itself is created either way, so the two cases can be tested apart.
void SetPortValues(const std::u16string& port, const char16_t* ip, const char16_t* host) {
  HKEY key = nullptr;
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + port;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  auto set = [&](const char16_t* name, const char16_t* value) {
    if (value == nullptr) return;
    const std::u16string v(value);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * 2));
  };
  set(u"IPAddress", ip);
  set(u"HostName", host);
  RegCloseKey(key);
}

// The device's address: the TCP/IP port's address or host name, else the port name; a
// shared printer's server.
TEST_F(InstalledOptions, DeviceAddressOfThePort) {
  SetPortValues(u"IP_10.1.2.3", u"10.1.2.3", u"office-mfp");
  SetPortValues(u"IP_named", u"", u"office-mfp.example");
  SetPortValues(u"IP_bare", nullptr, nullptr);
  SetPortValues(u"IP_nohost", u"", nullptr);
  // The address wins when both values exist, and an empty address falls through to the host name.
  // A server is cut out only when a share name follows it, so "\\printsrv" alone stays whole.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"IP_10.1.2.3", u"10.1.2.3"},
      {u"IP_named", u"office-mfp.example"},
      {u"IP_bare", u"IP_bare"},
      {u"IP_nohost", u"IP_nohost"},
      {u"\\\\printsrv\\Office", u"printsrv"},
      {u"\\\\printsrv", u"\\\\printsrv"},
      {u"LPT1:", u"LPT1:"},
  };
  for (const auto& [port, address] : cases) EXPECT_EQ(DeviceAddressOfPort(port), address) << qz::Narrow(port);
}

TEST_F(InstalledOptions, DeviceCodesMapToListPositions) {
  // Codes up to 15 keep their number in these samples, but 20 to 23 land on 19, 17, 16 and 18. A
  // code without a list entry, such as 16, gives 0.
  const std::pair<INT32, INT32> sizes[] = {{1, 1}, {15, 15}, {16, 0}, {20, 19}, {21, 17}, {22, 16}, {23, 18}, {0, 0}};
  for (auto [code, index] : sizes) EXPECT_EQ(MapTrayPaperSize(code), index) << code;
  // Codes 5 and 6 swap places, and 101 and 102 share position 14. Unknown codes, negative ones
  // included, give 0.
  const std::pair<INT32, INT32> types[] = {{0, 0},    {4, 4},    {5, 6},    {6, 5},    {9, 9},   {10, 0},
                                           {100, 13}, {101, 14}, {102, 14}, {103, 15}, {104, 0}, {105, 10},
                                           {106, 11}, {107, 12}, {-1, 0}};
  for (auto [code, index] : types) EXPECT_EQ(MapTrayPaperType(code), index) << code;
}

// A retrieval through the real device-configuration DLL: every answer lands in the
// printer block, with the port's address in szDefaultDir.
TEST_F(InstalledOptions, AnswersLandInThePrinterBlock) {
  InstallCfg();
  // 7 is a value the query must overwrite, so the 1 expected below cannot be a leftover.
  Ps()->szPedestal = 7;
  ASSERT_TRUE(Query());
  EXPECT_TRUE(messages_.empty());
  PrinterSettingsBlock* ps = Ps();
  EXPECT_EQ(ReadWideField(QZ_FIELD(ps, szDefaultDir)), u"UITEST:,");
  EXPECT_EQ(ps->szFinisher, 2);
  EXPECT_EQ(ps->boIsSaddleStitch, 1);
  EXPECT_EQ(ps->HoleUnit, 3);
  EXPECT_EQ(ps->szPunchUnit, 3);
  EXPECT_EQ(ps->iPedestalType, 1);
  EXPECT_EQ(ps->szPedestal, 1);
  EXPECT_EQ(ps->iExtLCF, 2);
  EXPECT_EQ(ps->iInserter, 1);
  EXPECT_EQ(ps->iJSStatus, 6);
  // The size codes 21, 1, 22, 23, 20 and 99 map to 17, 1, 16, 18, 19 and 0. Tray 4's code 9
  // appears nowhere.
  EXPECT_EQ((std::vector<INT32>{ps->iComboBoxUpperCassette, ps->iComboBoxLowerCassette, ps->iComboBoxPedestalUpper,
                                ps->iComboBoxPedestalLower, ps->iComboBoxTandemLCF, ps->iComboBoxExternalLCF}),
            (std::vector<INT32>{17, 1, 16, 18, 19, 0}))
      << "the second tray is not on the page";
  // The types follow the same tray order: 102, 5, 6, 104, 107 and 100 become 14, 6, 5, 0, 12 and
  // 13.
  EXPECT_EQ((std::vector<INT32>{ps->iComboBoxUCPaperType, ps->iComboBoxLCPaperType, ps->iComboBoxPUPaperType,
                                ps->iComboBoxPLPaperType, ps->iComboBoxTLCFPaperType,
                                ps->iComboBoxExternalLCFPaperType}),
            (std::vector<INT32>{14, 6, 5, 0, 12, 13}));

  // Other pedestal and punch codes leave the list settings as they were.
  server_.ints[5] = 9;
  server_.ints[9] = 7;
  server_.ints[7] = 0;
  // The second query works on the same settings buffer, so the 1 in szPedestal and the 3 in
  // szPunchUnit are still the first query's results, while iPedestalType and HoleUnit drop to 0.
  ASSERT_TRUE(Query());
  EXPECT_EQ(ps->iPedestalType, 0);
  EXPECT_EQ(ps->szPedestal, 1);
  EXPECT_EQ(ps->HoleUnit, 0);
  EXPECT_EQ(ps->szPunchUnit, 3);
  EXPECT_EQ(ps->szFinisher, 0);
  EXPECT_EQ(ps->boIsSaddleStitch, 0);
}

// A retrieval that fails marks the finisher and punch as unknown and says so on the
// page; a missing DLL shows the unexpected error and changes only the address.
TEST_F(InstalledOptions, FailuresSaySo) {
  const std::vector<BYTE> before = settings_;
  EXPECT_FALSE(Query());
  EXPECT_EQ(messages_, std::vector<std::string>{"Error|An unexpected error has occured."});
  // The expected block is the old one with just the address written in. Comparing whole buffers
  // then catches a stray write to any other field.
  std::vector<BYTE> expected = before;
  WriteWideField(QZ_FIELD(PsOf(inst_, expected.data()), szDefaultDir), u"UITEST:,");
  EXPECT_EQ(settings_, expected) << "only the address changed";

  InstallCfg();
  messages_.clear();
  server_.ints[20] = 0;  // the server reports no configuration
  EXPECT_FALSE(Query());
  EXPECT_EQ(messages_, std::vector<std::string>{"Error|Retrieval of printer configuration failed"});
  EXPECT_EQ(Ps()->HoleUnit, 2);
  EXPECT_EQ(Ps()->szFinisher, 2);
  EXPECT_EQ(Ps()->szPunchUnit, 2);
  // Exactly the controls at positions 4, 6 and 12 change their text; the other eleven must keep
  // "option".
  for (int i = 0; i < 14; ++i)
    EXPECT_EQ(Text(GetDlgItem(page_, 3000 + i)), i == 4 || i == 6 || i == 12 ? u"Not Available" : u"option") << i;

  // Without a printer to ask nothing changes.
  messages_.clear();
  Ss()->hPrinter = 0;
  // The snapshot is taken after the handle is cleared, so that the test's own change does not
  // count as a difference.
  const std::vector<BYTE> unchanged = settings_;
  EXPECT_FALSE(Query());
  EXPECT_EQ(messages_, std::vector<std::string>{"Error|An unexpected error has occured."});
  EXPECT_EQ(settings_, unchanged);
}

INT_PTR CALLBACK PlainPage(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }
// This stands in for the core's default step and stores nothing, so the value in iDynamicUpdate
// has to come from the handler.
LONG_PTR WINAPI NoDefaultProcessing(ControlEvent*) { return TRUE; }
const ItemRecord kAnyItem{};

// The configuration page's device-update box asks the device through the job-settings
// handlers once the UI DLL's query is installed.
TEST_F(InstalledOptions, TheDeviceUpdateBoxAsks) {
  InstallCfg();
  InstallCfg("QZ2PrCfg.so");
  table_.pfn[13] = qz::ProcOf(NoDefaultProcessing);
  // Value-initialising leaves every other service null; only the installed-options query is
  // offered.
  JobControlServices services{};
  services.pfnQueryInstalledOptions = QueryInstalledOptions;
  SetJobControlServices(&services);
  HWND page = CreateDialogParamW(inst_->hLanguage, MAKEINTRESOURCEW(2000), page_, PlainPage, 0);
  ASSERT_NE(page, nullptr);
  HWND box = GetDlgItem(page, 2011);
  // BM_SETCHECK sets the state without sending a click notification, so the event is built by hand
  // afterwards.
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  ControlEvent e{};
  e.lEventId = 1110;
  e.hwndControl = box;
  e.dwControlId = 2011;
  e.dwKind = kEventValueChanging;
  e.pSettings = settings_.data();
  e.pItem = &kAnyItem;
  inst_->pfnHandleControlEvent(nullptr, &e, inst_, settings_.data());
  // services is a local variable, so it is uninstalled before the test returns.
  SetJobControlServices(nullptr);
  EXPECT_EQ(e.lResult, -1);
  // The streamed front() is evaluated only when the expectation fails, and then the list has an
  // entry.
  EXPECT_TRUE(messages_.empty()) << messages_.front();
  EXPECT_EQ(Ps()->iDynamicUpdate, 1);
  EXPECT_EQ(ReadWideField(QZ_FIELD(Ps(), szDefaultDir)), u"UITEST:,");
  EXPECT_EQ(Ps()->szFinisher, 2);
  EXPECT_EQ(Ps()->iComboBoxUpperCassette, 17);
}

}  // namespace

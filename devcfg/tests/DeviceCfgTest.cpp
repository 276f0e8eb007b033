// The device-configuration DLL's exports, loaded through the platform loader, with
// a device-management server stood in through the platform's automation.
#include <gtest/gtest.h>

#include <qz/com.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/user.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>

#include "DeviceCfg.h"
#include "MonitorJobCommand.h"
#include "TempRoot.h"

// RunLauncher copies the environment from here; POSIX leaves the declaration to the program.
extern char** environ;

namespace {

using devcfg::kDeviceCfgObject;
using devcfg::kDeviceMiRunningObject;
using devcfg::kJobMonitorObject;

// A server that answers from tables and records every call: its DISPID and its
// arguments in order ("out" for a VARIANT to fill).
class FakeServer : public IDispatch {
 public:
  // Arguments are kept as text, so a whole call can be compared with a list of strings.
  struct Call {
    DISPID id;
    std::vector<std::string> args;
  };
  std::vector<Call> calls;
  // Integer answers by DISPID; one that is not listed answers 0.
  std::map<DISPID, LONG> ints;
  // Answers by DISPID and tray number, which win over ints: {11, 15} holds the answer to DISPID 11
  // for tray 15.
  std::map<std::pair<DISPID, LONG>, LONG> trays;
  std::map<DISPID, std::u16string> texts;
  // The DISPID whose calls fail with DISP_E_EXCEPTION; -1 matches none of those the DLL uses.
  DISPID failAt = -1;

  HRESULT WINAPI QueryInterface(REFIID iid, void** out) override {
    if (!IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG WINAPI AddRef() override { return ++refs_; }
  // Never deletes, since the servers are local variables of the tests. The count only shows
  // whether the references were given back.
  ULONG WINAPI Release() override { return --refs_; }
  HRESULT WINAPI GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT WINAPI GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Records the call, then answers through the VARIANT passed by reference, if there is one. The
  // answer's type follows the DISPID: text where texts has an entry, 16 bits for 17 and 20, and 32
  // bits for the rest.
  HRESULT WINAPI Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    Call call{id, {}};
    VARIANT* out = nullptr;
    // Keeps the last integer argument, which is the tray for DISPIDs 11 and 13.
    LONG tray = 0;
    // The arguments arrive last one first, so walking down from the end restores the caller's
    // order. The test comes before the decrement takes effect, which ends the loop at 0 although i
    // is unsigned.
    for (UINT i = p->cArgs; i-- > 0;) {
      VARIANT& a = p->rgvarg[i];
      if (a.vt == VT_BSTR) call.args.push_back(qz::Narrow(a.bstrVal ? a.bstrVal : u""));
      else if (a.vt == VT_I4) call.args.push_back(std::to_string(tray = a.lVal));
      else if (a.vt == (VT_BYREF | VT_VARIANT)) call.args.push_back("out"), out = a.pvarVal;
      else call.args.push_back("?");
    }
    // Recorded before the failure is decided, so a call that fails is listed too.
    calls.push_back(call);
    if (id == failAt) return DISP_E_EXCEPTION;
    if (!out) return S_OK;
    if (texts.count(id)) {
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocString(texts[id].c_str());
    } else if (id == 17 || id == 20) {
      out->vt = VT_I2;
      out->iVal = static_cast<SHORT>(ints[id]);
    } else {
      out->vt = VT_I4;
      out->lVal = trays.count({id, tray}) ? trays[{id, tray}] : ints[id];
    }
    return S_OK;
  }
  std::vector<DISPID> Ids() const {
    std::vector<DISPID> ids;
    for (const auto& c : calls) ids.push_back(c.id);
    return ids;
  }
  int refs() const { return refs_; }

 private:
  // Starts with the test's own reference, so a balanced run ends at 1 again.
  int refs_ = 1;
};

// Loads the built DLL and registers the printer Office for each test, so that the exports are
// reached by name as a client reaches them. Texts of message boxes are collected in messages_.
class DeviceCfgTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2Cfg.DLL").c_str());
    ASSERT_NE(module_, nullptr);
    qz::PrinterSetup p;
    p.printerName = u"Office";
    p.driverName = u"QZ Test Driver";
    p.portName = u"IP_10.0.0.5";
    ASSERT_TRUE(qz::RegisterPrinter(p));
    // Answers each box at once; KwxMonitorJobA would otherwise wait for a user when it refuses its
    // arguments.
    qz::SetMessageBoxResponder([this](std::u16string_view text, std::u16string_view, UINT) {
      messages_.push_back(qz::Narrow(text));
      return IDOK;
    });
  }
  void TearDown() override {
    // The responder holds a pointer to this fixture, so it is taken out before the fixture goes
    // away.
    qz::SetMessageBoxResponder(nullptr);
    // The factories refer to servers that were local to the test body and no longer exist here;
    // they must not be left for the next test.
    qz::RevokeClassFactory(kDeviceCfgObject);
    qz::RevokeClassFactory(kJobMonitorObject);
    if (module_) FreeLibrary(module_);
  }
  // The factory keeps a reference to the server, not a copy, so the server has to outlive every
  // retrieval made through it. QueryInterface adds the reference that the DLL later releases.
  void Serve(const CLSID& clsid, FakeServer& server) {
    qz::RegisterClassFactory(clsid, [&server](REFIID iid, void** out) { return server.QueryInterface(iid, out); });
  }
  // Takes the decorated export name. F must match the export's signature and calling convention,
  // as the cast checks neither.
  template <typename F>
  F Bind(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  // Fills the block with 0x5A first, so an integer field the DLL did not write reads 0x5A5A5A5A
  // and can be told from an answer of 0. The null handle makes the DLL open the printer by its
  // name.
  int Retrieve(DeviceCfgBlock& block) {
    memset(&block, 0x5A, sizeof(block));
    strcpy(block.szCfgPrinterName, "Office");
    block.iCfgInitArg = 0;
    return Bind<PFN_GetRZ3DeviceCfg>("_GetRZ3DeviceCfg@8")(&block, nullptr);
  }
  void Monitor(const char* text) {
    // The entry takes a writable char*, so it gets a copy instead of the literal.
    std::string copy = text;
    Bind<void(WINAPI*)(HWND, HINSTANCE, char*, int)>("_KwxMonitorJobA@16")(nullptr, module_, copy.data(), 1);
  }
  HMODULE module_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(DeviceCfgTest, TheServersAnswersFillTheBlock) {
  FakeServer server;
  // Each option has its own value, so an answer stored in the wrong field shows up.
  server.ints = {{20, 1}, {3, 31}, {7, 71}, {9, 91}, {5, 51}, {17, -2}, {18, 181}, {23, 231}};
  for (int tray : devcfg::kCfgTrays) server.trays[{11, tray}] = 100 + tray;
  for (int tray : devcfg::kCfgTrays) server.trays[{13, tray}] = 1;
  // Tray 3 gets a size of its own; a 7 has no special rule and must come through unchanged.
  server.trays[{13, 3}] = 7;
  server.texts = {{4, u"Finisher Z"}, {6, u"Punch"}, {10, std::u16string(100, u'x')}, {8, u"LCF"}};
  Serve(kDeviceCfgObject, server);
  DeviceCfgBlock b;
  ASSERT_EQ(Retrieve(b), 1);
  EXPECT_EQ(b.iCfgStatus, 1);
  EXPECT_EQ(b.iCfgOption3, 31);
  EXPECT_EQ(b.iCfgFinisher, 71);
  EXPECT_EQ(b.iCfgPunchUnit, 91);
  EXPECT_EQ(b.iCfgPedestal, 51);
  EXPECT_EQ(b.iCfgExtLCF, -2);  // 16 bits, sign-extended
  EXPECT_EQ(b.iCfgInserter, 181);
  EXPECT_EQ(b.iCfgJSStatus, 231);
  EXPECT_EQ(std::vector<int32_t>(b.aiCfgTrayPaperSize, b.aiCfgTrayPaperSize + 7),
            (std::vector<int32_t>{7, 1, 1, 1, 1, 2, 2}));  // trays 13 and 15: 1 becomes 2
  EXPECT_EQ(b.aiCfgTrayPaperType[6], 115);
  EXPECT_STREQ(b.szCfgText4, "Finisher Z");
  EXPECT_STREQ(b.szCfgText6, "Punch");
  EXPECT_STREQ(b.szCfgText8, "LCF");
  // The server sent 100 characters; the field of 64 keeps 63 and the terminator.
  EXPECT_EQ(strlen(b.szCfgText10), 63u);

  // The order of calls is part of what is checked: 1 opens, 20 gives the status, then come the
  // options, all the sizes, all the types, the texts and 23, and 2 closes.
  std::vector<DISPID> order = {1, 20, 3, 7, 9, 5, 17, 18};
  for (int i = 0; i < 7; ++i) order.push_back(13);
  for (int i = 0; i < 7; ++i) order.push_back(11);
  for (DISPID id : {4, 6, 10, 8, 23, 2}) order.push_back(id);
  EXPECT_EQ(server.Ids(), order);
  // The "0" is iCfgInitArg and the "3" is fixed. The first empty text is fixed as well, while the
  // second is the server name, which this printer does not have.
  EXPECT_EQ(server.calls[0].args,
            (std::vector<std::string>{"Office", "0", "3", "", "IP_10.0.0.5", "", std::to_string(PRINTER_ATTRIBUTE_LOCAL)}));
  // Eight calls come before the trays, so index 8 is the first size query, for tray 3.
  EXPECT_EQ(server.calls[8].args, (std::vector<std::string>{"3", "out"}));
  EXPECT_EQ(server.refs(), 1);  // every reference handed out came back

  server.trays[{13, 15}] = 2;
  server.calls.clear();
  ASSERT_EQ(Retrieve(b), 1);
  EXPECT_EQ(b.aiCfgTrayPaperSize[6], 11);  // tray 15: 2 becomes 11
}

// The retrieval runs behind a small dialog, on the first tick of its timer: the user
// sees "Retrieving Printer Settings . . ." and can cancel before the server is asked.
TEST_F(DeviceCfgTest, TheRetrievalDialogAsksTheServerOnItsFirstTick) {
  FakeServer server;
  // A status of 5 ends the reading after two calls and still counts as success, which keeps the
  // expected list short.
  server.ints = {{20, 5}};
  Serve(kDeviceCfgObject, server);
  std::string caption, text;
  // Starts at a number the server cannot have reached, so the check for 0 also proves that the
  // responder ran.
  size_t callsWhenShown = 99;
  qz::user::SetDialogResponder([&](HWND d) {
    WCHAR buffer[128] = {};
    GetWindowTextW(d, buffer, 128);
    caption = qz::Narrow(buffer);
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      GetWindowTextW(c, buffer, 128);
      if (qz::Narrow(buffer).rfind("Retrieving", 0) == 0) text = qz::Narrow(buffer);
    }
    callsWhenShown = server.calls.size();
  });
  DeviceCfgBlock b;
  const DWORD start = qz::user::Now();
  EXPECT_EQ(Retrieve(b), 1);
  EXPECT_EQ(caption, "QUMBERA q-LAMBRA340-460");
  EXPECT_EQ(text, "Retrieving Printer Settings . . .");
  EXPECT_EQ(callsWhenShown, 0u);  // nothing asked before the tick
  EXPECT_EQ(server.Ids(), (std::vector<DISPID>{1, 20}));
  // The wait is exactly one interval of the dialog's timer; the server's calls add nothing on this
  // clock.
  EXPECT_EQ(qz::user::Now() - start, 1000u);

  // Cancel before the first tick: the server is never asked and the export answers 0.
  server.calls.clear();
  qz::user::SetDialogResponder([](HWND d) { qz::user::ClickWindow(GetDlgItem(d, IDCANCEL)); });
  memset(&b, 0, sizeof(b));
  EXPECT_EQ(Retrieve(b), 0);
  EXPECT_TRUE(server.calls.empty());
  // InitPrinter would have set the status to 1 before anything else, so the fill pattern shows it
  // was not entered.
  EXPECT_EQ(b.iCfgStatus, 0x5A5A5A5A);
  qz::user::SetDialogResponder(nullptr);
  EXPECT_EQ(server.refs(), 1);
}

TEST_F(DeviceCfgTest, StatusesErrorsAndAMissingServer) {
  DeviceCfgBlock b;
  // With neither a running object nor a factory, ConnectServer fails and the dialog ends as if
  // cancelled.
  EXPECT_EQ(Retrieve(b), 0);  // no server at all
  FakeServer server;
  Serve(kDeviceCfgObject, server);
  server.ints = {{20, 0}};
  EXPECT_EQ(Retrieve(b), 0);
  EXPECT_EQ(b.iCfgStatus, 0);
  // DISPID 3 has an answer ready, but the status of 5 stops the reading before it is asked for.
  server.ints = {{20, 5}, {3, 31}};
  server.calls.clear();
  EXPECT_EQ(Retrieve(b), 1);
  EXPECT_EQ(b.iCfgStatus, 5);
  EXPECT_EQ(b.iCfgOption3, 0x5A5A5A5A);  // nothing else written
  EXPECT_EQ(server.Ids(), (std::vector<DISPID>{1, 20}));

  // An error in the middle: what came before stays.
  server.ints = {{20, 1}, {3, 31}};
  // Fails at the first tray size, when the status and the options before it are already in the
  // block.
  server.failAt = 13;
  EXPECT_EQ(Retrieve(b), 0);
  EXPECT_EQ(b.iCfgOption3, 31);
  EXPECT_EQ(b.aiCfgTrayPaperSize[0], 0x5A5A5A5A);

  // A printer the spooler does not know cannot be set up.
  server.failAt = -1;
  memset(&b, 0, sizeof(b));
  strcpy(b.szCfgPrinterName, "Nobody");
  // Calls the export directly, because Retrieve puts its own printer name into the block. The
  // spooler lookup fails before DISPID 1 is sent.
  EXPECT_EQ(Bind<PFN_GetRZ3DeviceCfg>("_GetRZ3DeviceCfg@8")(&b, nullptr), 0);
}

TEST_F(DeviceCfgTest, TheRunningObjectIsPreferred) {
  // Both servers can be reached, so an empty call list on `created` shows that the running one was
  // chosen.
  FakeServer created, running;
  running.ints = {{20, 5}};
  Serve(kDeviceCfgObject, created);
  DWORD token = 0;
  ASSERT_EQ(RegisterActiveObject(&running, kDeviceMiRunningObject, ACTIVEOBJECT_STRONG, &token), S_OK);
  DeviceCfgBlock b;
  EXPECT_EQ(Retrieve(b), 1);
  EXPECT_TRUE(created.calls.empty());
  EXPECT_EQ(running.Ids(), (std::vector<DISPID>{1, 20}));

  // No factory serves the job monitor here; the call arrives because ConnectServer tries the
  // running object first for this class too.
  Monitor("P1,abc");
  EXPECT_EQ(running.calls.back().id, 1);
  EXPECT_EQ(running.calls.back().args, (std::vector<std::string>{"P1", "abc", "3"}));
  RevokeActiveObject(token, nullptr);
  // The strong registration holds a reference of its own, so the count is back at 1 only after the
  // revocation.
  EXPECT_EQ(running.refs(), 1);
}

TEST_F(DeviceCfgTest, JobMonitor) {
  Monitor("P1,abc");  // no server: nothing shown
  EXPECT_TRUE(messages_.empty());
  FakeServer monitor;
  Serve(kJobMonitorObject, monitor);
  Monitor("P1,abc");
  ASSERT_EQ(monitor.calls.size(), 1u);
  EXPECT_EQ(monitor.calls[0].id, 1);
  EXPECT_EQ(monitor.calls[0].args, (std::vector<std::string>{"P1", "abc", "3"}));
  // These three are refused for a missing part, a part too many and an empty printer name; the
  // server gets no further call.
  Monitor("P1");
  Monitor("P1,abc,x");
  Monitor(",abc");
  EXPECT_EQ(monitor.calls.size(), 1u);
  // The message shows the first two parts only, so the "x" of the second command line does not
  // appear.
  EXPECT_EQ(messages_, (std::vector<std::string>{"Printer name = P1 , SubmissionId = ",
                                                 "Printer name = P1 , SubmissionId = abc",
                                                 "Printer name =  , SubmissionId = abc"}));
}

TEST_F(DeviceCfgTest, SubmissionIdsAndRegistration) {
  auto get = Bind<int(WINAPI*)(char*, int)>("?GetSubmissionID@@YGHPADH@Z");
  ASSERT_NE(get, nullptr);
  char id[64], other[64];
  memset(id, 'x', sizeof(id));
  // 37 is the 36 characters of the UUID's text and its terminator, the smallest size that holds it
  // whole.
  ASSERT_EQ(get(id, 37), 1);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(id[37], 'x');  // nothing beyond the size
  ASSERT_EQ(get(other, 37), 1);
  EXPECT_STRNE(id, other);
  char small[16];
  memset(small, 'x', sizeof(small));
  ASSERT_EQ(get(small, 10), 1);
  // A size of 10 gives 9 characters and the terminator at index 9; index 10 must still hold the
  // fill.
  EXPECT_EQ(strlen(small), 9u);
  EXPECT_EQ(small[10], 'x');

  // The check below compares the whole list, so registrations made earlier have to be gone.
  qz::ClearAutomationServers();
  char none[] = "";
  Bind<void(WINAPI*)(HWND, HINSTANCE, char*, int)>("?RegisterObject@@YGXPAUHWND__@@PAUHINSTANCE__@@PADH@Z")(
      nullptr, nullptr, none, 0);
  EXPECT_EQ(qz::RegisteredAutomationServers(), (std::vector<std::u16string>{u"rz3mi.dll", u"qa7misvr.exe"}));
}

// The launcher the UI DLL starts the job monitor through; `environment` is added to
// this process's own. Its standard error.
std::string RunLauncher(const std::string& arguments, int& exitCode, const std::vector<std::string>& environment = {}) {
  const std::string module = qz::Narrow(qz::test::DeliverablePath(u"QZ2Cfg.DLL"));
  // The process id in the name keeps test processes that run side by side from sharing a file.
  std::string out = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/launcher-" +
                    std::to_string(getpid()) + ".txt";
  std::vector<std::string> args = {QZ_LAUNCHER, module + ",_KwxMonitorJobA@16"};
  // An empty argument would still count as a word, and the launcher would add a space for it.
  if (!arguments.empty()) args.push_back(arguments);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change until the process has been
  // started.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is standard error, where the launcher and the dynamic loader write.
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env(environment);
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, QZ_LAUNCHER, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The file is read only after the process has ended, so its output is complete; -1 below stands
  // for an end by a signal.
  waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text = qz::test::ReadHostFile(out);
  unlink(out.c_str());
  return text;
}

// KwxMonitorJobA splits its text at commas, so "Office,2" would arrive as three parts and be
// refused there. Spaces are allowed, since the launcher joins the words again.
TEST(DeviceCfgLauncherTest, CommandLinesRefuseCommasInTheirParts) {
  EXPECT_EQ(MonitorJobCommandLine("C:\\drv\\QZ2Cfg.dll", "Office 2", "abc"),
            "rundll32.exe C:\\drv\\QZ2Cfg.dll,_KwxMonitorJobA@16 Office 2,abc");
  EXPECT_FALSE(MonitorJobCommandLine("C:\\drv\\QZ2Cfg.dll", "Office,2", "abc"));
  EXPECT_FALSE(MonitorJobCommandLine("C:\\drv\\QZ2Cfg.dll", "Office", ""));
}

TEST(DeviceCfgLauncherTest, StartsTheMonitorEntryWithItsArguments) {
  qz::test::TempRoot root;
  int code = -1;
  // No server exists in the new process, so a well-formed command line ends without a message.
  std::string err = RunLauncher("P1,abc", code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err.find("Printer name"), std::string::npos) << err;
  err = RunLauncher("P1", code);
  // The entry returns nothing and the launcher answers 0 once it has called it, so only the
  // message tells a refusal from a success.
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("Printer name = P1 , SubmissionId = "), std::string::npos) << err;
}

// Every job starts a monitor: its process loads what the monitor uses and no more.
// Neither the registry's database library nor the font libraries are mapped by a
// process that never opens the registry or a face (the loader names every file it
// maps when asked to).
TEST(DeviceCfgLauncherTest, TheMonitorsProcessMapsNeitherTheRegistrysNorTheFontsLibraries) {
  qz::test::TempRoot root;
  int code = -1;
  const std::string err = RunLauncher("P1,abc", code, {"LD_DEBUG=files"});
  EXPECT_EQ(code, 0);
  // Proves first that the loader's report was captured; with an empty text the checks for absent
  // libraries would pass without showing anything.
  ASSERT_NE(err.find("QZ2Cfg.so"), std::string::npos) << "the loader named no file: " << err;
  for (const char* library : {QZ_SQLITE_LIBRARY, QZ_FREETYPE_LIBRARY})
    EXPECT_EQ(err.find(std::string("file=") + library), std::string::npos) << library << " was loaded:\n" << err;
}

}  // namespace

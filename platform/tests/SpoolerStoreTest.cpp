// The spooler keeps its printers in the registry: printer data is a view of the
// printer's keys, several processes share it, and damage gives errors, never crashes,
// and loses nothing that was stored.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "SpoolerSupport.h"

using qz::test::ReadHostFile;
using qz::test::SpoolerTest;
using qz::test::W;

namespace {

const std::u16string kPrinterKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Test Printer";

HKEY OpenKey(const std::u16string& path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &k), ERROR_SUCCESS) << qz::Narrow(path);
  return k;
}

void SetRegSz(HKEY k, const char16_t* name, const std::u16string& s) {
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()), DWORD((s.size() + 1) * 2)),
            ERROR_SUCCESS);
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST_F(SpoolerTest, PrinterDataIsAViewOfThePrintersKeys) {
  HANDLE h = Open();
  DWORD value = 42;
  ASSERT_EQ(SetPrinterDataW(h, W(u"Value"), REG_DWORD, (LPBYTE)&value, 4), DWORD(ERROR_SUCCESS));

  // The printer's values and its printer data are where Windows keeps them.
  HKEY printer = OpenKey(kPrinterKey, KEY_READ);
  WCHAR text[64] = {};
  DWORD cb = sizeof text - 2, type = 0;
  ASSERT_EQ(RegQueryValueExW(printer, u"Port", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(std::u16string(text), u"TEST1:");
  RegCloseKey(printer);
  HKEY data = OpenKey(kPrinterKey + u"\\PrinterDriverData");
  DWORD stored = 0;
  cb = 4;
  ASSERT_EQ(RegQueryValueExW(data, u"Value", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &cb), ERROR_SUCCESS);
  EXPECT_EQ(stored, 42u);
  // And what is written there is the printer data.
  SetRegSz(data, u"FromRegistry", u"abc");
  RegCloseKey(data);
  WCHAR back[8] = {};
  DWORD needed = 0;
  ASSERT_EQ(GetPrinterDataW(h, W(u"fromregistry"), &type, (LPBYTE)back, sizeof back, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(std::u16string(back), u"abc");

  // The Ex forms name the key below the printer's key; a key is made by its first value.
  const BYTE blob[] = {'C', 0, ':', 0};
  EXPECT_EQ(GetPrinterDataExW(h, u"MacroInfo", u"MacroCreateName", &type, nullptr, 0, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(SetPrinterDataExW(h, u"MacroInfo", u"MacroCreateName", REG_BINARY, const_cast<BYTE*>(blob), 4),
            DWORD(ERROR_SUCCESS));
  HKEY macro = OpenKey(kPrinterKey + u"\\MacroInfo", KEY_READ);
  cb = sizeof text;
  ASSERT_EQ(RegQueryValueExW(macro, u"MacroCreateName", nullptr, &type, reinterpret_cast<BYTE*>(text), &cb),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(cb, 4u);
  RegCloseKey(macro);
  EXPECT_EQ(GetPrinterDataExW(h, u"PrinterDriverData", u"Value", &type, (LPBYTE)&stored, 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(DeletePrinterDataExW(h, u"MacroInfo", u"MacroCreateName"), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(DeletePrinterDataExW(h, u"MacroInfo", u"MacroCreateName"), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterDataExW(h, u"NoSuchKey", u"x"), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataExW(h, u"", u"Value", &type, (LPBYTE)&stored, 4, &needed), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);

  // A handle opened for use only reads.
  HANDLE user = Open(kPrinter, PRINTER_ACCESS_USE);
  EXPECT_EQ(SetPrinterDataExW(user, u"MacroInfo", u"x", REG_BINARY, const_cast<BYTE*>(blob), 4),
            DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DeletePrinterDataW(user, W(u"Value")), DWORD(ERROR_ACCESS_DENIED));
  ClosePrinter(user);
}

TEST_F(SpoolerTest, PrintersAndTheirDataAreSharedWithOtherProcesses) {
  HANDLE h = Open();
  // What the printer says, read (and kept) before another process changes it.
  auto comment = [&h] {
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    if (!GetPrinterW(h, 2, info.data(), needed, &needed)) return std::u16string(u"(unread)");
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    return std::u16string(p2->pComment ? p2->pComment : u"");
  };
  const std::u16string before = comment();
  EXPECT_EQ(comment(), before);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process: an installer adding a printer, a player writing data.
    HANDLE c = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    DWORD value = 7;
    bool ok = qz::RegisterPrinter(Setup(u"From Child", u"LPT2:")) && OpenPrinterW(W(kPrinter), &c, &defaults) &&
              SetPrinterDataW(c, W(u"FromChild"), REG_DWORD, (LPBYTE)&value, 4) == ERROR_SUCCESS;
    HKEY k = OpenKey(kPrinterKey);
    SetRegSz(k, u"Description", u"changed by another process");
    RegCloseKey(k);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(before, u"changed by another process");
  EXPECT_EQ(comment(), u"changed by another process");
  DWORD value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(h, W(u"FromChild"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(value, 7u);
  HANDLE other = Open(u"From Child");
  EXPECT_NE(other, nullptr);
  ClosePrinter(other);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, DamagedPrinterRecordCannotBeOpenedUntilInstalledAgain) {
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"Healthy", u"LPT1:")));
  HANDLE h = Open();
  DWORD value = 5, needed = 0;
  ASSERT_EQ(SetPrinterDataW(h, W(u"Value"), REG_DWORD, (LPBYTE)&value, 4), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);

  // A record that lacks its port, names another printer, or holds a value of the wrong type.
  struct Case {
    const char* what;
    void (*damage)(HKEY);
  } cases[] = {
      {"no port", [](HKEY k) { RegDeleteValueW(k, u"Port"); }},
      {"another printer", [](HKEY k) { SetRegSz(k, u"Name", u"Someone Else"); }},
      {"name of the wrong type", [](HKEY k) {
         DWORD d = 1;
         RegSetValueExW(k, u"Name", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4);
       }},
      {"attributes of the wrong type", [](HKEY k) { SetRegSz(k, u"Attributes", u"x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(qz::RegisterPrinter(Setup(kPrinter, u"TEST1:")));
    HKEY k = OpenKey(kPrinterKey);
    c.damage(k);
    RegCloseKey(k);
    HANDLE none = nullptr;
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterW(W(kPrinter), &none, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANTREAD));
    DWORD returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buf.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);  // the damaged printer is left out of the list
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(buf.data())->pPrinterName), u"Healthy");
  }
  // Installing the printer again mends it; its printer data was never touched.
  ASSERT_TRUE(qz::RegisterPrinter(Setup(kPrinter, u"TEST1:")));
  h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(value, 5u);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, DamagedRegistryIsRefusedAndKept) {
  HANDLE h = Open();
  DWORD value = 42, needed = 0;
  ASSERT_EQ(SetPrinterDataW(h, W(u"Value"), REG_DWORD, (LPBYTE)&value, 4), DWORD(ERROR_SUCCESS));
  qz::SetSystemRoot(root_.path());  // every change is in the database file itself
  const std::string db = root_.path() + "/registry/registry.db";
  const std::string good = ReadHostFile(db);
  ASSERT_GT(good.size(), 4096u);
  std::string damaged = good;
  damaged[4096] = 0x7F;  // the second page's kind
  WriteHostFile(db, damaged);
  qz::SetSystemRoot(root_.path());

  HANDLE none = nullptr;
  SetLastError(0);
  EXPECT_FALSE(OpenPrinterW(W(kPrinter), &none, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BADDB));
  EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_BADDB));
  EXPECT_EQ(SetPrinterDataW(h, W(u"Value"), REG_DWORD, (LPBYTE)&value, 4), DWORD(ERROR_BADDB));
  EXPECT_FALSE(qz::RegisterPrinter(Setup(u"New", u"LPT1:")));
  EXPECT_EQ(ReadHostFile(db), damaged);  // nothing written over it

  // The sound database put back serves again.
  WriteHostFile(db, good);
  value = 0;
  EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(value, 42u);
  ClosePrinter(h);
}

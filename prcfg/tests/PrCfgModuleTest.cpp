// The module's exports through the platform loader: the kit binding, SNMP ID files
// (read back by the kit's independent reader too) and the SNMP settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <wincrypt.h>
#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "IndependentDoc.h"
#include "TempRoot.h"

namespace {

using zrkt::test::Bytes;

// Drives the built module as a host process would: every test gets a freshly loaded library, binds
// exports by name or ordinal to the pointer types declared here, and calls them with plain
// buffers. ID files come from two sources, the module's own encrypt thunk and an independent
// writer, and go through a host file and its Windows path back into the module's reader. The kit
// library has to lie in the printer driver folder before its binding is asked for, so the fixture
// copies it there first. The SNMP settings are checked from outside, by reading the user's
// registry after each call.
typedef int(WINAPI* PFN_IsValidDeptCode)(unsigned char*, unsigned char*, int, unsigned char*, unsigned char*,
                                         unsigned char*);
typedef unsigned char(WINAPI* PFN_GetIDfromFile)(const char*, char*, char*);
// Arguments as the settings test uses them: version, printer name, community, user, password. The
// printer name becomes the registry subkey.
typedef unsigned char(WINAPI* PFN_SetSNMPParams)(DWORD, const char*, const char*, const char*, const char*);
typedef int(WINAPI* PFN_KitCall)();
// Both DWORD pointers are in and out: the caller passes the room in the buffer before them and
// gets back the size used or needed.
typedef int(WINAPI* PFN_EncryptThunk)(int, int, int, const char*, const BYTE*, DWORD, BYTE*, DWORD*, BYTE*, DWORD*);

class PrCfgModuleTest : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    // The kit where the installer puts the printer driver's files: the version folder.
    const std::filesystem::path kit = std::filesystem::path(qz::test::OutputDir()) / "ZRKTdll.so";
    std::filesystem::path host = qz::HostPath(qz::PrinterDriverFolder());
    // copy_file does not create missing parent folders, so the version folder has to exist first.
    std::filesystem::create_directories(host);
    std::filesystem::copy_file(kit, host / "ZRKTdll.so", std::filesystem::copy_options::overwrite_existing);
    module_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PrCfg.DLL").c_str());
    // A fatal failure here skips the test body, but TearDown still runs, which is why it checks
    // the handle before freeing it.
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  template <typename F>
  F Bind(const char* name) {
    // The result is null for an unknown export. Nothing checks F against the export's real
    // signature, so the pointer types above must match exactly. An ordinal made with
    // MAKEINTRESOURCEA passes through the same parameter.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    std::string host = root_.path() + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the module opens the file.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return qz::Narrow(qz::WindowsPath(host));
  }
  bool ReadId(const std::string& path, std::string& user, std::string& password) {
    // Filled with letters instead of zeros, so the strings only compare equal if the module writes
    // its own terminators.
    std::vector<char> u(1024, 'U'), p(1024, 'P');
    bool ok = Bind<PFN_GetIDfromFile>("_GetIDfromFile@12")(path.c_str(), u.data(), p.data()) != 0;
    // On failure the caller's strings stay as they were; the bad-file test relies on that with
    // "kept".
    if (ok) {
      user = u.data();
      password = p.data();
    }
    return ok;
  }
  HMODULE module_ = nullptr;
};

TEST_F(PrCfgModuleTest, BothNamesOfTheDepartmentCheckAreOneEntry) {
  auto plain = Bind<PFN_IsValidDeptCode>("IsValidDeptCode");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain, Bind<PFN_IsValidDeptCode>("?IsValidDeptCode@@YGHPAE0H000@Z"));
  // Callers that import by plain name, decorated name or ordinal 3 must all reach the same
  // address.
  EXPECT_EQ(plain, Bind<PFN_IsValidDeptCode>(MAKEINTRESOURCEA(3)));
  unsigned char printer[] = "No such printer", code[256] = "12345", community[] = "public";
  EXPECT_EQ(plain(printer, code, 1, community, nullptr, nullptr), 1);  // no device: unchecked
}

TEST_F(PrCfgModuleTest, IdFilesMadeThroughTheKitBinding) {
  auto init = Bind<PFN_KitCall>("_InitializeZRKTSession@0");
  auto load = Bind<PFN_KitCall>("_LoadZRKT@0");
  auto unload = Bind<PFN_KitCall>("_UnLoadZRKT@0");
  auto encrypt = Bind<PFN_EncryptThunk>("_EncryptThunk@40");
  ASSERT_TRUE(init && load && unload && encrypt);
  // init answers 0 both before and after the kit is bound, so its result does not tell the two
  // states apart; load's 1 and unload's TRUE do.
  EXPECT_EQ(init(), 0);  // nothing bound yet
  EXPECT_EQ(unload(), 0);
  ASSERT_EQ(load(), 1);
  EXPECT_EQ(init(), 0);  // the kit's success

  // Holds two line feeds on purpose: the split must happen at the first, giving "deviceuser" and
  // "pass\nword".
  const std::string plain = "deviceuser\npass\nword";
  BYTE cipher[256], header[128];
  DWORD cipherLength = sizeof(cipher), headerLength = sizeof(header);
  ASSERT_EQ(encrypt(1, 2, 128, nullptr, reinterpret_cast<const BYTE*>(plain.data()), plain.size(), cipher,
                    &cipherLength, header, &headerLength),
            0);
  ASSERT_EQ(headerLength, 64u);
  // An ID file is the header followed directly by the cipher text, here 64 bytes plus
  // cipherLength.
  Bytes doc(header, header + headerLength);
  doc.insert(doc.end(), cipher, cipher + cipherLength);

  // Buffers too small: the kit's status, the needed sizes, nothing copied.
  DWORD small = 8, headerRoom = sizeof(header);
  BYTE tiny[8] = {};
  EXPECT_NE(encrypt(1, 2, 128, nullptr, reinterpret_cast<const BYTE*>(plain.data()), plain.size(), tiny, &small,
                    header, &headerRoom),
            0);
  // The 20 bytes of plain text cannot fit in 8, and the size variable now reports what is needed.
  EXPECT_GT(small, 8u);
  EXPECT_EQ(unload(), TRUE);
  EXPECT_EQ(init(), 0);

  // The kit's independent reader reads the file as the system wrote it.
  auto peer = zrkt::test::PeerRead(doc, nullptr);
  ASSERT_TRUE(peer);
  EXPECT_EQ(std::string(peer->plain.begin(), peer->plain.end()), plain);

  std::string user, password;
  ASSERT_TRUE(ReadId(WriteFile("a.id", doc), user, password));
  EXPECT_EQ(user, "deviceuser");
  EXPECT_EQ(password, "pass\nword");  // everything after the first line feed

  // A file longer than 1024 bytes: only its first 1024 bytes are read.
  Bytes longer = doc;
  // The document is at most 64 + 256 = 320 bytes, so it lies wholly within the first 1024, and the
  // 0xEE padding must not make it invalid.
  longer.resize(2000, 0xEE);
  EXPECT_TRUE(ReadId(WriteFile("long.id", longer), user, password));
}

TEST_F(PrCfgModuleTest, IdFilesFromTheIndependentWriterAndBadFiles) {
  // Uses 1, 1, 192 where the thunk test uses 1, 2, 128, so reading cannot depend on one fixed set
  // of parameters.
  auto write = [](const std::string& text) {
    return zrkt::test::PeerWrite(1, 1, 192, 0x1234, "", Bytes(text.begin(), text.end()));
  };
  std::string user, password;
  ASSERT_TRUE(ReadId(WriteFile("peer.id", write("admin\nsecret")), user, password));
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(password, "secret");

  // In order: no line feed to split at, an empty user name, 200 bytes that are no document, fewer
  // bytes than a header, and a valid document cut short.
  struct Case {
    const char* name;
    Bytes bytes;
  } bad[] = {{"nolf.id", write("adminsecret")},
             {"lead.id", write("\nsecret")},
             {"plain.id", Bytes(200, 'a')},
             {"short.id", Bytes(10, 0)},
             {"cut.id", Bytes()}};
  bad[4].bytes = write("admin\nsecret");
  bad[4].bytes.resize(70);  // a header whose payload is missing
  for (auto& c : bad) {
    user = "kept";
    EXPECT_FALSE(ReadId(WriteFile(c.name, c.bytes), user, password)) << c.name;
    EXPECT_EQ(user, "kept");
  }
  EXPECT_FALSE(ReadId("C:\\no\\such.id", user, password));
  // A named pipe nothing writes to is no ID file: not waited on.
  const std::string pipe = root_.path() + "/pipe.id";
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open in the
  // module would hang this test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(ReadId(qz::Narrow(qz::WindowsPath(pipe)), user, password));
}

TEST_F(PrCfgModuleTest, SnmpSettingsAreKeptForTheUser) {
  auto set = Bind<PFN_SetSNMPParams>("_SetSNMPParams@20");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set(3, "Office", "public", "admin", "first"), 1);
  EXPECT_EQ(set(3, "Office", "private", "admin", "second"), 1);  // overwrites
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera\\SNMP\\SNMPPDParams\\Office", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // Asks for the size first, then for the data. It uses EXPECT because the ASSERT macros need a
  // function returning void.
  auto read = [&](const char16_t* name, DWORD expectType) {
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, expectType);
    return data;
  };
  auto unprotect = [](std::vector<BYTE> data) {
    DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()}, out{0, nullptr};
    EXPECT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    // The decrypted bytes carry no terminator, so the length comes from cbData; the system
    // allocated the buffer, and LocalFree releases it.
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
  };
  auto version = read(u"Version", REG_DWORD);
  ASSERT_EQ(version.size(), 4u);
  // The DWORD is stored little-endian, so 3 is in the first byte.
  EXPECT_EQ(version[0], 3);
  auto user = read(u"Username", REG_BINARY);
  // Comparing the whole value shows that exactly five bytes are stored, without a terminator.
  EXPECT_EQ(std::string(user.begin(), user.end()), "admin");
  auto community = read(u"Community", REG_BINARY);
  auto password = read(u"Password", REG_BINARY);
  EXPECT_EQ(std::string(password.begin(), password.end()).find("second"), std::string::npos);  // never in clear
  EXPECT_EQ(unprotect(community), "private");
  EXPECT_EQ(unprotect(password), "second");
  // Each job hands the parameters again: unchanged ones stay as stored (protection
  // draws a fresh nonce, so a rewrite would change the bytes), changed ones are written.
  EXPECT_EQ(set(3, "Office", "private", "admin", "second"), 1);
  EXPECT_EQ(read(u"Community", REG_BINARY), community);
  EXPECT_EQ(read(u"Password", REG_BINARY), password);
  // Version, user and password change while the community does not. The community must keep its
  // exact bytes, so each value is compared and written on its own.
  EXPECT_EQ(set(1, "Office", "private", "root", "third"), 1);
  EXPECT_EQ(read(u"Version", REG_DWORD)[0], 1);
  auto root = read(u"Username", REG_BINARY);
  EXPECT_EQ(std::string(root.begin(), root.end()), "root");
  EXPECT_EQ(read(u"Community", REG_BINARY), community);
  EXPECT_EQ(unprotect(read(u"Password", REG_BINARY)), "third");
  RegCloseKey(key);
}

}  // namespace

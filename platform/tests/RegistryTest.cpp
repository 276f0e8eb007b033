#include <qz/platform.h>
#include <qz/registry.h>
#include <winbase.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../base/RegistryStore.h"
#include "TempRoot.h"

namespace {

class Registry : public qz::test::MachineTest {
 protected:
  std::string Database() const { return root_.path() + "/registry/registry.db"; }
  void WriteDatabase(const std::string& bytes) const {
    std::ofstream(Database(), std::ios::binary | std::ios::trunc) << bytes;
  }
};

HKEY Create(HKEY root, const WCHAR* path, DWORD* disposition = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &k, disposition),
            ERROR_SUCCESS);
  return k;
}

LSTATUS SetSz(HKEY k, const WCHAR* name, const std::u16string& s) {
  return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()), DWORD((s.size() + 1) * 2));
}

std::u16string GetSz(HKEY k, const WCHAR* name) {
  WCHAR buf[256] = {};
  DWORD cb = sizeof buf - 2;
  EXPECT_EQ(RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb), ERROR_SUCCESS);
  return buf;
}

std::vector<std::u16string> SubkeyNames(HKEY k) {
  std::vector<std::u16string> out;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    LSTATUS r = RegEnumKeyExW(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(r, ERROR_SUCCESS);
    if (r != ERROR_SUCCESS) break;
    out.emplace_back(name, cch);
  }
  return out;
}

TEST_F(Registry, KeysOpenAndCreateWithoutRegardToCase) {
  DWORD disposition = 0;
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Qumbera\\SNMP", &disposition);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(k);
  k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\QUMBERA\\snmp\\", &disposition);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(k);

  HKEY sw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software", 0, KEY_READ, &sw), ERROR_SUCCESS);
  // Names keep the case they were made with; subkeys come in order of their names.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\alpha"));
  EXPECT_EQ(SubkeyNames(sw), (std::vector<std::u16string>{u"alpha", u"Classes", u"Qumbera"}));
  RegCloseKey(sw);

  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Nothing", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  // HKEY_CURRENT_USER is a hive of its own.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Qumbera", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  HKEY htm = Create(HKEY_CLASSES_ROOT, u".htm");
  ASSERT_EQ(SetSz(htm, nullptr, u"htmlfile"), ERROR_SUCCESS);
  RegCloseKey(htm);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.HTM", 0, KEY_READ, &htm), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(htm, u""), u"htmlfile");
  RegCloseKey(htm);
  // A predefined key opens as itself, however its value was widened.
  HKEY self = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &self), ERROR_SUCCESS);
  EXPECT_EQ(self, HKEY_CURRENT_USER);
  auto signExtended = reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u)));
  EXPECT_EQ(RegOpenKeyExW(signExtended, u"SOFTWARE\\Qumbera", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
}

TEST_F(Registry, ValuesOfEveryTypeRoundTripAndPersist) {
  const std::u16string sz = u"abc", expand = u"%TEMP%\\x";
  const char16_t multi[] = u"a\0bc\0";  // with the array's NUL: "a", "bc", end
  const BYTE binary[] = {1, 2, 0, 255};
  const DWORD dword = 0x12345678;
  struct Case {
    const WCHAR* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {u"Sz", REG_SZ, std::string(reinterpret_cast<const char*>(sz.c_str()), (sz.size() + 1) * 2)},
      {u"Expand", REG_EXPAND_SZ, std::string(reinterpret_cast<const char*>(expand.c_str()), (expand.size() + 1) * 2)},
      {u"Multi", REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(multi), sizeof multi)},
      {u"Binary", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), sizeof binary)},
      {u"Dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {u"None", REG_NONE, std::string()},
  };
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Qumbera\\Values");
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueExW(k, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()), DWORD(c.bytes.size())),
              ERROR_SUCCESS);
  RegCloseKey(k);

  for (int pass = 0; pass < 2; ++pass) {
    // The second pass reads the values back from the database file.
    if (pass == 1) qz::SetSystemRoot(root_.path());
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\qumbera\\values", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    for (const Case& c : cases) {
      SCOPED_TRACE(qz::Narrow(c.name));
      DWORD type = 99, cb = 0;
      // Size query.
      ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(cb, c.bytes.size());
      // Too small a buffer: ERROR_MORE_DATA and the size needed.
      std::vector<BYTE> buf(c.bytes.size() + 8, 0xEE);
      if (!c.bytes.empty()) {
        cb = DWORD(c.bytes.size() - 1);
        EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, buf.data(), &cb), ERROR_MORE_DATA);
        EXPECT_EQ(cb, c.bytes.size());
      }
      cb = DWORD(buf.size());
      ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, buf.data(), &cb), ERROR_SUCCESS);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), cb), c.bytes);
    }
    RegCloseKey(k);
  }
  EXPECT_GT(qz::test::ReadHostFile(Database()).size(), 4096u);
}

TEST_F(Registry, StringsWithoutTerminatorGetOneWhenThereIsRoom) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\MacroInfo");
  const char16_t path[] = u"C:\\x";  // stored without its NUL
  ASSERT_EQ(RegSetValueExW(k, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(path), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, u"Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  struct Case {
    const WCHAR* name;
    DWORD capacity;
    bool terminated;
  } cases[] = {{u"Name", 10, true}, {u"Name", 8, false}, {u"Name", 9, false}, {u"Blob", 10, false}, {u"Empty", 2, true}};
  for (const Case& c : cases) {
    BYTE buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    DWORD cb = c.capacity;
    ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, nullptr, buf, &cb), ERROR_SUCCESS);
    DWORD stored = std::u16string_view(c.name) == u"Empty" ? 0 : 8;
    EXPECT_EQ(cb, stored);  // the size reported is the size stored
    EXPECT_EQ(buf[stored] == 0 && buf[stored + 1] == 0, c.terminated) << qz::Narrow(c.name) << " " << c.capacity;
  }
  RegCloseKey(k);
}

TEST_F(Registry, DeletingValuesAndKeys) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child");
  ASSERT_EQ(SetSz(k, u"Value", u"x"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, u"VALUE"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k, u"Value", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k, u"Value"), ERROR_FILE_NOT_FOUND);

  // Only a key without subkeys can be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"software\\del\\CHILD"), ERROR_SUCCESS);
  // The handle of a deleted key answers ERROR_KEY_DELETED.
  EXPECT_EQ(SetSz(k, u"Value", u"x"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Child"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing\\Child"), ERROR_FILE_NOT_FOUND);
  // An empty name deletes the key the handle stands for; a hive's root stays.
  k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del");
  EXPECT_EQ(RegDeleteKeyW(k, u""), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, EnumerationAndShortBuffers) {
  HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Enum");
  // Values come in the order they were made; keys in the order of their names.
  for (const WCHAR* name : {u"Zeta", u"alpha", u"Middle"}) ASSERT_EQ(SetSz(k, name, u"0123456789"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k, u"ZETA", u"z"), ERROR_SUCCESS);  // same value, name unchanged
  for (const WCHAR* name : {u"b", u"A", u"c"}) RegCloseKey(Create(k, name));
  EXPECT_EQ(SubkeyNames(k), (std::vector<std::u16string>{u"A", u"b", u"c"}));

  std::vector<std::u16string> names;
  WCHAR name[32];
  BYTE data[64];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 32, cb = sizeof data, type = 0;
    LSTATUS r = RegEnumValueW(k, i, name, &cch, nullptr, &type, data, &cb);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    names.emplace_back(name, cch);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Zeta", u"alpha", u"Middle"}));

  // The name must fit with its NUL.
  DWORD cch = 5, cb = sizeof data, type = 0;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  cch = 6;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cch, 5u);
  // Data too long for the buffer: ERROR_MORE_DATA with the size and type.
  cch = 32;
  cb = 4;
  type = 0;
  EXPECT_EQ(RegEnumValueW(k, 1, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 22u);
  EXPECT_EQ(type, DWORD(REG_SZ));
  // Name only, then past the end.
  cch = 32;
  EXPECT_EQ(RegEnumValueW(k, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Middle");
  cch = 32;
  EXPECT_EQ(RegEnumValueW(k, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  cch = 1;
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  cch = 32;
  EXPECT_EQ(RegEnumKeyExW(k, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(k);
}

TEST_F(Registry, ArgumentsAccessAndHandles) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Args");
  BYTE buf[8];
  DWORD cb = 8;
  EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, nullptr, buf, &cb), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(k, u"Missing", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(k, u"v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // The default value has an empty name, NULL alike.
  ASSERT_EQ(SetSz(k, nullptr, u"default"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u""), u"default");
  RegCloseKey(k);

  // A handle can do what it was opened for.
  HKEY ro = nullptr, wo = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Args", 0, KEY_READ, &ro), ERROR_SUCCESS);
  EXPECT_EQ(SetSz(ro, u"v", u"x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(ro, nullptr), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(ro, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetSz(ro, nullptr), u"default");
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Args", 0, KEY_WRITE, &wo), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(wo, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetSz(wo, u"v", u"x"), ERROR_SUCCESS);
  RegCloseKey(wo);

  // Closing twice, or closing what is not a key, is an invalid handle.
  EXPECT_EQ(RegCloseKey(ro), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(ro), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(ro, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  HANDLE file = CreateFileW(u"C:\\TEMP\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(RegCloseKey(static_cast<HKEY>(file)), ERROR_INVALID_HANDLE);
  CloseHandle(file);

  // A handle from before the root changed is stale, never a crash.
  k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Args");
  {
    qz::test::TempRoot other;
    EXPECT_EQ(SetSz(k, u"v", u"y"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Args", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  }
  qz::SetSystemRoot(root_.path());
}

TEST_F(Registry, ChangesFromAnotherProcessAreSeen) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared");
  ASSERT_EQ(SetSz(k, u"Who", u"parent"), ERROR_SUCCESS);
  HKEY gone = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\Again");
  ASSERT_EQ(SetSz(gone, u"Made", u"first"), ERROR_SUCCESS);
  RegCloseKey(gone);
  // Read twice, so that a second read could come from what the first one found.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(GetSz(k, u"Who"), u"parent");
    gone = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\Again");
    EXPECT_EQ(GetSz(gone, u"Made"), u"first");
    RegCloseKey(gone);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HKEY c = nullptr;
    bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\FromChild", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &c, nullptr) == ERROR_SUCCESS &&
              SetSz(k, u"Who", u"child") == ERROR_SUCCESS &&
              RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\Again") == ERROR_SUCCESS;
    HKEY again = nullptr;
    ok = ok && RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\Again", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &again, nullptr) == ERROR_SUCCESS &&
         SetSz(again, u"Made", u"second") == ERROR_SUCCESS;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetSz(k, u"Who"), u"child");
  EXPECT_EQ(SubkeyNames(k), (std::vector<std::u16string>{u"Again", u"FromChild"}));
  gone = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\Again");
  EXPECT_EQ(GetSz(gone, u"Made"), u"second");
  RegCloseKey(gone);
  RegCloseKey(k);
}

// Writer `w` makes Software\<prefix><w>\K<i> with the value n = 100 w + i.
bool WriteKeys(const std::string& prefix, int w, int keys) {
  bool ok = true;
  for (int i = 0; i < keys; ++i) {
    std::u16string path = qz::Widen("Software\\" + prefix + std::to_string(w) + "\\K" + std::to_string(i));
    HKEY k = nullptr;
    ok = ok && RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                               nullptr) == ERROR_SUCCESS &&
         SetSz(k, u"n", qz::Widen(std::to_string(w * 100 + i))) == ERROR_SUCCESS;
    RegCloseKey(k);
  }
  return ok;
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  // Threads of this process and other processes, all at once.
  constexpr int kWriters = 3, kKeys = 20;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(WriteKeys("P", w, kKeys) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back([w] { EXPECT_TRUE(WriteKeys("T", w, kKeys)); });
  for (auto& th : threads) th.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  qz::SetSystemRoot(root_.path());
  for (const char* prefix : {"t", "p"})
    for (int w = 0; w < kWriters; ++w)
      for (int i = 0; i < kKeys; ++i) {
        std::u16string path = qz::Widen("software\\" + std::string(prefix) + std::to_string(w) + "\\k" +
                                        std::to_string(i));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        EXPECT_EQ(GetSz(k, u"n"), qz::Widen(std::to_string(w * 100 + i)));
        RegCloseKey(k);
      }
}

TEST_F(Registry, CommittedChangesSurviveAProcessThatDies) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    SetSz(k, u"v", u"committed");
    _exit(SetSz(k, u"w", u"too") == ERROR_SUCCESS ? 9 : 1);  // no orderly close of anything
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  qz::SetSystemRoot(root_.path());
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Crash", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"v"), u"committed");
  EXPECT_EQ(GetSz(k, u"w"), u"too");
  RegCloseKey(k);
}

// Processes that each write a value and end without closing anything, as short jobs
// do: the log never grows past a small bound, and nothing written is lost.
TEST_F(Registry, TheLogStaysShortWhenEveryProcessWritesAndEnds) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Jobs");
  RegCloseKey(k);
  const std::string log = Database() + "-wal";
  off_t largest = 0;
  for (int i = 0; i < 150; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HKEY c = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Jobs", 0, KEY_SET_VALUE, &c) != ERROR_SUCCESS) _exit(1);
      _exit(SetSz(c, qz::Widen("job" + std::to_string(i)).c_str(), u"done") == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "job " << i;
    struct stat st {};
    if (::stat(log.c_str(), &st) == 0) largest = std::max(largest, st.st_size);
  }
  // A page of the log is its 4096 bytes and a 24-byte header; the log has a 32-byte head.
  EXPECT_LE(largest, off_t(32 + 80 * (4096 + 24)));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Jobs", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(GetSz(k, qz::Widen("job" + std::to_string(i)).c_str()), u"done");
  RegCloseKey(k);
}

TEST_F(Registry, DamagedOrForeignDatabasesAreRefusedAndKept) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good");
  ASSERT_EQ(SetSz(k, u"v", u"value"), ERROR_SUCCESS);
  RegCloseKey(k);
  qz::SetSystemRoot(root_.path());  // every change is in the database file itself
  const std::string good = qz::test::ReadHostFile(Database());
  ASSERT_GT(good.size(), 2 * 4096u);

  auto with = [&](size_t at, std::string bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"cut to nothing", "", "empty"},
      {"not a database", "registry\n", "damaged"},
      {"cut inside its header", good.substr(0, 60), "damaged"},
      {"cut to its first page", good.substr(0, 4096), "damaged"},
      {"cut by a page", good.substr(0, good.size() - 4096), "damaged"},
      {"a page of an unknown kind", with(4096, "\x7F"), "damaged"},
      {"a database of no program", with(68, std::string(4, '\0')), "another program"},
      {"a database of another program", with(68, "ABCD"), "another program"},
      {"an unknown version", with(60, std::string("\0\0\0\x07", 4)), "unknown version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDatabase(c.bytes);
    qz::SetSystemRoot(root_.path());
    qz::ClearDebugLines();
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &h), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_NONE, nullptr, 0), ERROR_BADDB);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &h), ERROR_BADDB);
    EXPECT_EQ(qz::test::ReadHostFile(Database()), c.bytes);  // nothing written over it
    auto lines = qz::DebugLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(qz::Widen(c.says)), std::u16string::npos) << qz::Narrow(lines[0]);
    EXPECT_NE(lines[0].find(u"to start afresh"), std::u16string::npos) << qz::Narrow(lines[0]);
    EXPECT_EQ(lines.size(), 1u);  // said once, not at every call
  }
  // A sound file put back is read again, without a reset.
  WriteDatabase(good);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"v"), u"value");
  RegCloseKey(k);
}

// Runs `body` in a child process; true when it answered true.
template <class Body>
bool InChild(Body body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A disk without room is not a damaged database: the calls answer "There is not
// enough space on the disk.", the database is not refused (no advice to move it
// away) and works again once there is room. The room is taken away by the file size
// limit of a child process; the database as another SQLite program leaves it (its
// log moved into it and gone), as a process at work leaves it, and no database yet.
TEST_F(Registry, AFullDiskIsNotADamagedDatabase) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Good");
  ASSERT_EQ(SetSz(k, u"v", u"value"), ERROR_SUCCESS);
  RegCloseKey(k);
  const std::string fresh = root_.path() + "/fresh";
  struct Case {
    const char* what;
    std::function<void()> before;  // in the parent, before the child starts
    std::string root;
  } cases[] = {
      {"after another program checkpointed the log",
       [&] {
         qz::SetSystemRoot(root_.path());
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
         ASSERT_NE(access((Database() + "-wal").c_str(), F_OK), 0);
       },
       root_.path()},
      {"while the log is in use", [&] { qz::SetSystemRoot(root_.path()); }, root_.path()},
      {"on a new root", [&] { ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0); }, fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      qz::SetSystemRoot(c.root);
      qz::ClearDebugLines();
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      const rlimit none{0, limit.rlim_max};
      setrlimit(RLIMIT_FSIZE, &none);
      HKEY h = nullptr;
      LSTATUS answers[4] = {RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &h),
                            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                            &h, nullptr),
                            0, 0};
      bool advised = false;
      for (const std::u16string& line : qz::DebugLines()) advised |= line.find(u"afresh") != std::u16string::npos;
      answers[2] = advised ? 1 : 0;
      setrlimit(RLIMIT_FSIZE, &limit);
      answers[3] = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                                   nullptr);
      _exit(write(fds[1], answers, sizeof answers) == ssize_t(sizeof answers) ? 0 : 1);
    }
    close(fds[1]);
    LSTATUS answers[4] = {-1, -1, -1, -1};
    EXPECT_EQ(read(fds[0], answers, sizeof answers), ssize_t(sizeof answers));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(answers[0], c.root == fresh ? LSTATUS(ERROR_DISK_FULL) : answers[0]);
    EXPECT_NE(answers[0], LSTATUS(ERROR_BADDB));
    EXPECT_EQ(answers[1], LSTATUS(ERROR_DISK_FULL));
    EXPECT_EQ(answers[2], 0) << "advised to move the database away";
    EXPECT_EQ(answers[3], LSTATUS(ERROR_SUCCESS)) << "the database works again once there is room";
  }
  WCHAR words[128];
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, words, 128, nullptr), 0u);
  EXPECT_EQ(std::u16string(words), u"There is not enough space on the disk.");
}

// Names are compared as Windows compares them, in every script. A database made when
// names were folded by ASCII and Latin-1 alone (version 1) is folded again the first
// time it opens: its keys and values are found by either case, and two keys that fold
// alike only now are both kept and listed, one of them found by the name.
TEST_F(Registry, NamesOfEveryScriptAreOneWhateverTheirCase) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Склад");
  ASSERT_EQ(SetSz(k, u"σοφος", u"first"), ERROR_SUCCESS);
  RegCloseKey(k);
  DWORD disposition = 0;
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"software\\СКЛАД", &disposition));
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\склад", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"ΣΟΦΟΣ"), u"first");
  RegCloseKey(k);

  // The database as version 1 left it: names without an ASCII or Latin-1 letter folded
  // as they are, and a second key that version 1 told apart from the first.
  qz::SetSystemRoot(root_.path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
  auto run = [db](const char* sql, std::initializer_list<std::u16string> blobs) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    int i = 0;
    for (const std::u16string& b : blobs) sqlite3_bind_blob(st, ++i, b.data(), int(b.size() * 2), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
  };
  run("UPDATE keys SET folded = name WHERE name = ?", {u"Склад"});
  run("UPDATE vals SET folded = name WHERE name = ?", {u"σοφος"});
  for (const char16_t* twin : {u"Бар", u"БАР"})
    run("INSERT INTO keys(parent, name, folded) SELECT parent, ?, ? FROM keys WHERE name = ?", {twin, twin, u"Склад"});
  run("PRAGMA user_version=1", {});
  sqlite3_close(db);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\склад", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(k, u"ΣΟΦΟΣ"), u"first");
  RegCloseKey(k);
  HKEY sw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &sw), ERROR_SUCCESS);
  const std::vector<std::u16string> names = SubkeyNames(sw);
  RegCloseKey(sw);
  for (const char16_t* name : {u"Склад", u"Бар", u"БАР"}) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\бар", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  qz::SetSystemRoot(root_.path());
  ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(version, 0), 2);
  sqlite3_finalize(version);
  sqlite3_close(db);
}

TEST_F(Registry, OnlyTheFirstOpenerChecksTheDatabase) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Checked");
  RegCloseKey(k);
  qz::SetSystemRoot(root_.path());  // closed: the next open is a first one
  const uint64_t before = qz::reg::IntegrityChecks();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Checked", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(qz::reg::IntegrityChecks(), before + 1);
  // While this process holds it open, another opens it without checking it again.
  auto opensWithChecks = [](uint64_t checks) {
    return InChild([&] {
      const uint64_t at = qz::reg::IntegrityChecks();
      HKEY c = nullptr;
      const bool opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Checked", 0, KEY_READ, &c) == ERROR_SUCCESS;
      RegCloseKey(c);
      return opened && qz::reg::IntegrityChecks() == at + checks;
    });
  };
  EXPECT_TRUE(opensWithChecks(0));
  // Once nobody holds it, the next opener is a first one again; the database is as
  // the first check found it (this process only read it), so the mark stands.
  qz::SetSystemRoot(root_.path());
  EXPECT_TRUE(opensWithChecks(0));
  // A first opener finds damage made while nobody held it (the header stays sound).
  std::string bytes = qz::test::ReadHostFile(Database());
  ASSERT_GT(bytes.size(), 2 * 4096u);
  bytes[4096] = '\x7F';
  WriteDatabase(bytes);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Checked", 0, KEY_READ, &k), ERROR_BADDB);
}

TEST_F(Registry, AFirstOpenerChecksOnlyADatabaseChangedSinceItWasFoundSound) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Marked");
  RegCloseKey(k);
  qz::SetSystemRoot(root_.path());  // closed: the log moved into the file, which the mark no longer names
  // Each child is the first opener and ends without closing the database, as a job
  // does: its change stays in the log and the file stays as the mark names it.
  auto firstOpen = [](uint64_t checks, const char16_t* write) {
    return InChild([&] {
      const uint64_t at = qz::reg::IntegrityChecks();
      HKEY c = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Marked", 0, KEY_READ | KEY_SET_VALUE, &c) != ERROR_SUCCESS)
        return false;
      const bool written = !write || SetSz(c, write, u"1") == ERROR_SUCCESS;
      return written && GetSz(c, u"first") == u"1" && qz::reg::IntegrityChecks() == at + checks;
    });
  };
  EXPECT_TRUE(firstOpen(1, u"first"));
  EXPECT_TRUE(firstOpen(0, u"second"));
  EXPECT_TRUE(firstOpen(0, nullptr));
  // Written to by anything (here the same byte over itself): checked again.
  std::string bytes = qz::test::ReadHostFile(Database());
  WriteDatabase(bytes);
  EXPECT_TRUE(firstOpen(1, nullptr));
  EXPECT_TRUE(firstOpen(0, nullptr));
  // Damage while nobody held it is found (its state changed with it).
  bytes = qz::test::ReadHostFile(Database());
  ASSERT_GT(bytes.size(), 2 * 4096u);
  bytes[4096] = '\x7F';
  WriteDatabase(bytes);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Marked", 0, KEY_READ, &k), ERROR_BADDB);
}

TEST_F(Registry, AGroupOfChangesIsOneTransaction) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Group");
  const uint64_t before = qz::reg::Commits();
  qz::BeginRegistryTransaction();
  qz::BeginRegistryTransaction();  // nested: the outer end commits
  for (int i = 0; i < 5; ++i) {
    HKEY sub = Create(k, qz::Widen("Key" + std::to_string(i)).c_str());
    ASSERT_EQ(SetSz(sub, u"n", qz::Widen(std::to_string(i))), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(sub, u"n"), qz::Widen(std::to_string(i)));  // read back inside the group
    RegCloseKey(sub);
  }
  // A change that fails is undone alone; the others stay.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Group"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(qz::EndRegistryTransaction(), ERROR_SUCCESS);
  auto othersSee = [](size_t keys) {
    return InChild([&] {
      HKEY c = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Group", 0, KEY_READ, &c) != ERROR_SUCCESS) return false;
      const bool same = SubkeyNames(c).size() == keys;
      RegCloseKey(c);
      return same;
    });
  };
  EXPECT_TRUE(othersSee(0));  // nothing until the group ends
  EXPECT_EQ(qz::reg::Commits(), before);
  EXPECT_EQ(qz::EndRegistryTransaction(), ERROR_SUCCESS);
  EXPECT_EQ(qz::reg::Commits(), before + 1);
  EXPECT_TRUE(othersSee(5));
  EXPECT_EQ(qz::EndRegistryTransaction(), LSTATUS(ERROR_INVALID_FUNCTION));  // no group
  RegCloseKey(k);
}

}  // namespace

// The SNMP settings a job hands again: unchanged ones are recognised by their digests
// without loading libcrypto (each job's hand-over runs in a process of its own, the
// probe); changed ones, and ones whose digest does not vouch for them, take the sound
// road and read back as the job's text.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <wincrypt.h>
#include <windows.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "KitClient.h"
#include "TempRoot.h"

// Runs the probe as a child process and judges it from outside, by its exit status and by the
// registry values it leaves. Parent and child meet only in the machine directory that
// QZ_SYSTEM_ROOT names, so either can read what the other wrote. The first test follows one
// printer through unchanged and changed jobs. The second seeds a printer in this process, alters
// one value, and then runs two jobs: the first has to repair the value, and the second has to find
// nothing left to do.
extern char** environ;

namespace {

using Bytes = std::vector<BYTE>;
// These must match the probe's exit statuses. Its 1 (not kept) and 2 (wrong argument count) equal
// neither, so a failed hand-over cannot pass for either result.
constexpr int kNoCrypto = 0, kCrypto = 3;

// The helpers are public because the tamper functions call them through a SnmpDigest reference,
// which protected access from the derived test class would not allow.
class SnmpDigest : public qz::test::MachineTest {
 public:
  // Runs the probe on this machine; its exit status.
  int Job(const std::string& printer, const std::string& community, const std::string& password) {
    // argv points into these strings, so args must stay alive and unchanged until the spawn. With
    // the program's path first there are six entries, the count the probe insists on.
    std::vector<std::string> args = {QZ_SNMP_PROBE, "3", printer, community, "admin", password};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"QZ_SYSTEM_ROOT=" + root_.path()};
    // Any inherited QZ_SYSTEM_ROOT is left out, so the child sees one entry for it, the one naming
    // this test's root.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("QZ_SYSTEM_ROOT=", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, QZ_SNMP_PROBE, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    // A child that was killed by a signal has no exit status. It gives -1, which no real status (0
    // to 255) can equal.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Opens but does not create, so a job or SetSnmpParams must have stored the printer first. The
  // caller closes the key.
  HKEY Open(const std::string& printer) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, qz::Widen("Software\\Qumbera\\SNMP\\SNMPPDParams\\" + printer).c_str(),
                            0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    return key;
  }
  Bytes Read(const std::string& printer, const char16_t* name, DWORD* typeOut = nullptr) {
    HKEY key = Open(printer);
    DWORD type = 0, size = 0;
    Bytes data;
    // The first query only asks for the size, the second fetches the data. A missing value gives
    // empty bytes and type 0.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      data.resize(size);
      RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(key);
    if (typeOut) *typeOut = type;
    return data;
  }
  void Write(const std::string& printer, const char16_t* name, DWORD type, const Bytes& data) {
    HKEY key = Open(printer);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Takes a copy because DATA_BLOB wants a writable pointer. On failure it returns a text that
  // none of the tests expects, so the comparison fails visibly.
  static std::string Unprotect(Bytes data) {
    DATA_BLOB in{static_cast<DWORD>(data.size()), data.data()}, out{0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return "<not protected>";
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
  }
  static Bytes Protect(const std::string& text) {
    DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{0, nullptr};
    EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    Bytes bytes(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return bytes;
  }
};

TEST_F(SnmpDigest, AnUnchangedJobLoadsNoCipherLibraryAndAChangedOneIsWritten) {
  // The first job protects the values (and makes the machine key).
  EXPECT_EQ(Job("Office", "public", "first"), kCrypto);
  EXPECT_EQ(Read("Office", u"CommunityDigest").size(), 16u);
  EXPECT_EQ(Read("Office", u"PasswordDigest").size(), 16u);
  // The protected bytes are kept, not just the text, so that later comparisons show the stored
  // value itself was left as it was.
  const Bytes community = Read("Office", u"Community");
  EXPECT_EQ(Unprotect(community), "public");

  EXPECT_EQ(Job("Office", "public", "first"), kNoCrypto);
  EXPECT_EQ(Read("Office", u"Community"), community);

  // Only the password differs, so only it may be written again; the community must stay the same
  // byte for byte.
  EXPECT_EQ(Job("Office", "public", "second"), kCrypto);
  EXPECT_EQ(Unprotect(Read("Office", u"Password")), "second");
  EXPECT_EQ(Read("Office", u"Community"), community);
  EXPECT_EQ(Job("Office", "public", "second"), kNoCrypto);
}

// Whatever was done to a value or its digest, the next job ends with the value holding
// its text, and the digest vouching for it again.
TEST_F(SnmpDigest, ADigestThatDoesNotVouchForTheValueIsNotTrusted) {
  using Tamper = void (*)(SnmpDigest&, const std::string& printer);
  const struct {
    const char* name;
    Tamper tamper;
  } cases[] = {
      {"digest removed",
       [](SnmpDigest& t, const std::string& p) {
         HKEY key = t.Open(p);
         EXPECT_EQ(RegDeleteValueW(key, u"CommunityDigest"), ERROR_SUCCESS);
         RegCloseKey(key);
       }},
      {"digest cut short",
       [](SnmpDigest& t, const std::string& p) {
         Bytes d = t.Read(p, u"CommunityDigest");
         d.pop_back();
         t.Write(p, u"CommunityDigest", REG_BINARY, d);
       }},
      {"digest grown",
       [](SnmpDigest& t, const std::string& p) {
         Bytes d = t.Read(p, u"CommunityDigest");
         d.push_back(0);
         t.Write(p, u"CommunityDigest", REG_BINARY, d);
       }},
      {"digest of another type",
       [](SnmpDigest& t, const std::string& p) { t.Write(p, u"CommunityDigest", REG_SZ, t.Read(p, u"CommunityDigest")); }},
      {"digest damaged",
       [](SnmpDigest& t, const std::string& p) {
         Bytes d = t.Read(p, u"CommunityDigest");
         // Flips one bit of the last byte. Size and type stay right, so only comparing the content
         // can find it.
         d[15] ^= 1;
         t.Write(p, u"CommunityDigest", REG_BINARY, d);
       }},
      {"the password's digest",
       [](SnmpDigest& t, const std::string& p) {
         // A well-formed digest of 16 bytes, but one made for another value.
         t.Write(p, u"CommunityDigest", REG_BINARY, t.Read(p, u"PasswordDigest"));
       }},
      {"value rewritten by another program",
       [](SnmpDigest& t, const std::string& p) { t.Write(p, u"Community", REG_BINARY, Protect("intruder")); }},
      {"value rewritten with the same text",
       [](SnmpDigest& t, const std::string& p) { t.Write(p, u"Community", REG_BINARY, Protect("public")); }},
      {"value of another type",
       [](SnmpDigest& t, const std::string& p) { t.Write(p, u"Community", REG_SZ, t.Read(p, u"Community")); }},
  };
  // Each case gets a printer of its own, "Office 1" to "Office 9", so one case's damage cannot
  // reach the next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string printer = "Office " + std::to_string(++n);
    ASSERT_TRUE(prcfg::SetSnmpParams(3, printer, "public", "admin", "first"));
    c.tamper(*this, printer);
    EXPECT_EQ(Job(printer, "public", "first"), kCrypto);
    DWORD type = 0;
    EXPECT_EQ(Unprotect(Read(printer, u"Community", &type)), "public");
    // Matters for the last case, which stored the value as REG_SZ: the repair must bring back the
    // type as well as the bytes.
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(Unprotect(Read(printer, u"Password")), "first");
    // The second job passes without libcrypto only if the first one renewed the digest along with
    // the value.
    EXPECT_EQ(Job(printer, "public", "first"), kNoCrypto);
  }
}

}  // namespace

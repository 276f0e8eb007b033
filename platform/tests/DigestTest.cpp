// Keyed digests: SipHash-2-4 against its published vectors, and the machine-keyed
// digest, which is bound to the machine key and never loads libcrypto.
#include <qz/dataprotection.h>
#include <qz/platform.h>
#include <wincrypt.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"

namespace {

using Digest = std::array<uint8_t, 16>;

// The reference vectors: key 00..0f, message 00 01 .. (length - 1).
TEST(SipHash, ReferenceVectors) {
  uint8_t key[16], message[64];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 64; ++i) message[i] = static_cast<uint8_t>(i);
  const struct {
    size_t length;
    uint64_t hash;
  } vectors[] = {{0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {7, 0xab0200f58b01d137ull},
                 {8, 0x93f5f5799a932462ull},  {9, 0x9e0082df0ba9e4b0ull},  {15, 0xa129ca6149be45e5ull},
                 {16, 0x3f2acc7f57c29bdbull}, {31, 0x32d892fad841c342ull}, {44, 0xf935451de4f21df2ull}};
  for (const auto& v : vectors) EXPECT_EQ(qz::SipHash24(key, message, v.length), v.hash) << "length " << v.length;
}

bool CryptoLoaded() { return dlopen(QZ_CRYPTO_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

void WriteMachineKey(const std::string& root, uint8_t fill) {
  const std::string dir = root + "/security";
  ::mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/machine.key";
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  uint8_t key[32];
  std::memset(key, fill, sizeof key);
  ASSERT_EQ(::write(fd, key, sizeof key), static_cast<ssize_t>(sizeof key));
  ::close(fd);
}

Digest Of(const std::string& text) {
  Digest d{};
  EXPECT_TRUE(qz::MachineKeyedDigest(text.data(), text.size(), d.data()));
  return d;
}

// Runs first in this program: nothing before it has protected data, so libcrypto is
// loaded only if the digest loaded it.
TEST(MachineKeyedDigest, NeedsTheMachineKeyAndNoCipherLibrary) {
  qz::test::TempRoot root;
  ASSERT_FALSE(CryptoLoaded());
  Digest d;
  d.fill(0xee);
  EXPECT_FALSE(qz::MachineKeyedDigest("x", 1, d.data()));  // no machine key yet
  EXPECT_EQ(d, Digest{});

  WriteMachineKey(root.path(), 0x11);
  const Digest a = Of("public"), empty = Of("");
  EXPECT_EQ(Of("public"), a);
  EXPECT_NE(Of("publid"), a);
  EXPECT_NE(empty, a);
  EXPECT_FALSE(CryptoLoaded());

  WriteMachineKey(root.path(), 0x22);  // another machine's key: other digests
  EXPECT_NE(Of("public"), a);
  EXPECT_NE(Of(""), empty);

  // A key file others could read is no machine key.
  ASSERT_EQ(::chmod((root.path() + "/security/machine.key").c_str(), 0644), 0);
  EXPECT_FALSE(qz::MachineKeyedDigest("public", 6, d.data()));
  EXPECT_FALSE(CryptoLoaded());
}

// The digest keys are derived from the key data protection made; the machine key is
// not itself used as a digest key.
TEST(MachineKeyedDigest, UsesTheKeyDataProtectionMakes) {
  qz::test::TempRoot root;
  char text[] = "secret";
  DATA_BLOB in{6, reinterpret_cast<BYTE*>(text)}, out{0, nullptr};
  ASSERT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  LocalFree(out.pbData);
  const Digest d = Of("secret");
  const std::string key = qz::test::ReadHostFile(root.path() + "/security/machine.key");
  ASSERT_EQ(key.size(), 32u);
  // Not SipHash under either half of the machine key used as it is.
  uint64_t plain[2];
  plain[0] = qz::SipHash24(reinterpret_cast<const uint8_t*>(key.data()), "secret", 6);
  plain[1] = qz::SipHash24(reinterpret_cast<const uint8_t*>(key.data()) + 16, "secret", 6);
  for (uint64_t p : plain) {
    EXPECT_NE(std::memcmp(&p, d.data(), 8), 0);
    EXPECT_NE(std::memcmp(&p, d.data() + 8, 8), 0);
  }
}

// The key is read once per process and read again whenever its file is no longer the
// one read, also long after it was read: rewritten in place, replaced, or opened to
// others.
TEST(MachineKeyedDigest, TheKeyUsedIsTheKeyFileAsItIsNow) {
  qz::test::TempRoot root;
  const std::string path = root.path() + "/security/machine.key";
  timespec tick{};
  ASSERT_EQ(clock_getres(CLOCK_REALTIME_COARSE, &tick), 0);
  // Past the clock tick of the last change: a read now may be kept.
  auto settle = [&tick] { std::this_thread::sleep_for(std::chrono::nanoseconds(tick.tv_nsec * 3) + std::chrono::milliseconds(5)); };
  WriteMachineKey(root.path(), 0x11);
  settle();
  const Digest first = Of("public");
  EXPECT_EQ(Of("public"), first);

  settle();
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  uint8_t other[32];
  std::memset(other, 0x22, sizeof other);
  ASSERT_EQ(::write(fd, other, sizeof other), static_cast<ssize_t>(sizeof other));
  ::close(fd);
  settle();
  const Digest rewritten = Of("public");
  EXPECT_NE(rewritten, first);
  EXPECT_EQ(Of("public"), rewritten);

  settle();
  WriteMachineKey(root.path(), 0x11);  // another file with the first key's bytes
  settle();
  EXPECT_EQ(Of("public"), first);

  settle();
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Digest d;
  EXPECT_FALSE(qz::MachineKeyedDigest("public", 6, d.data()));
}

// What the data protection's readying and its users are at, in the order they get
// there (each stage once). The readying holds back as it starts until a use waits for
// it or is done without waiting, so that the use always comes while it is readied.
struct Stages {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen;
  void Add(const char* stage) {
    std::unique_lock<std::mutex> hold(lock);
    if (std::find(seen.begin(), seen.end(), stage) == seen.end()) seen.push_back(stage);
    changed.notify_all();
    if (std::string(stage) == "readying")
      changed.wait(hold, [this] { return Has("waiting") || Has("used"); });
  }
  bool Has(const char* stage) const { return std::find(seen.begin(), seen.end(), stage) != seen.end(); }
};
Stages g_stages;

// Readied on a thread of its own, data protection serves the calls made meanwhile
// and after: a protection asked for while the thread is at work waits for it, and it
// is done with the machine key of the root it was readied for.
TEST(DataProtection, AUseWhileItIsReadiedWaitsForTheReadying) {
  qz::test::TempRoot root;
  qz::SetDataProtectionProbe([](const char* stage) { g_stages.Add(stage); });
  qz::PrepareDataProtection();
  char text[] = "community";
  DATA_BLOB in{9, reinterpret_cast<BYTE*>(text)}, sealed{0, nullptr}, opened{0, nullptr};
  std::thread user([&] {
    EXPECT_TRUE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &sealed));
    g_stages.Add("used");
  });
  user.join();
  qz::SetDataProtectionProbe(nullptr);
  // The use waited (whether or not the thread had begun), and the readying ended before
  // the use went on.
  ASSERT_EQ(g_stages.seen.size(), 4u) << ::testing::PrintToString(g_stages.seen);
  EXPECT_TRUE(g_stages.Has("readying") && g_stages.Has("waiting")) << ::testing::PrintToString(g_stages.seen);
  EXPECT_EQ(g_stages.seen[2], "readied");
  EXPECT_EQ(g_stages.seen[3], "used");
  ASSERT_TRUE(CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, 0, &opened));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened.pbData), opened.cbData), "community");
  LocalFree(sealed.pbData);
  LocalFree(opened.pbData);
  struct stat st {};
  ASSERT_EQ(::stat((root.path() + "/security/machine.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_TRUE(CryptoLoaded());
}

}  // namespace

// Every engine against the openssl command on random keys and data. The command is
// started with an argument vector, never through a shell.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BlockCipher.h"
#include "SecureDocStatus.h"
#include "Sha1Digest.h"
#include "TempRoot.h"
#include "TestHelpers.h"

// Compares the kit's block ciphers and SHA-1 with the results of the openssl command on the same
// input. Data travels through files in a temporary directory: a test writes in.bin, RunOpenssl
// starts the command and waits for it, and the result is read from out.bin. These names are reused
// by each run, so a result has to be read before the next run starts. The environment declared
// here is handed on to the command.
extern char** environ;

namespace zrkt {
namespace {

using test::Bytes;

class OpenSslPeer : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return root_.path() + "/" + name; }

  static void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  // A file that cannot be opened gives empty bytes and no error; the comparison with a non-empty
  // result then fails.
  static Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  // Runs openssl with args; its output goes to stderr of the test only on failure.
  int RunOpenssl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    // The argument vector wants writable char pointers, and args is const. The copies must stay
    // alive and unmoved until the command is started, since argv points into them.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = Path("openssl.log");
    // Standard output is opened onto the log first and standard error then duplicated from it. In
    // the other order, errors would go to the old output and be missing from the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error directly. There is no child to wait for in that case.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A command ended by a signal has no exit code, so it is reported as -1 and takes the failure
    // path below.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0) {
      Bytes text = ReadFile(log);
      ADD_FAILURE() << "openssl failed: " << std::string(text.begin(), text.end());
    }
    return code;
  }

  // With -nopad the data must be whole blocks, and the output has the same length as the input, as
  // the kit's ECB functions give it. ECB takes no IV, so the key is all that is passed.
  Bytes OpensslEcb(const char* cipherName, const Bytes& key, const Bytes& data, bool decipher) {
    WriteFile(Path("in.bin"), data);
    std::vector<std::string> args = {"enc", std::string("-") + cipherName, "-nopad", "-K", test::ToHex(key),
                                     "-in", Path("in.bin"), "-out", Path("out.bin")};
    // Goes in after "enc", which has to remain the first argument because it selects the
    // subcommand.
    if (decipher) args.insert(args.begin() + 1, "-d");
    // Empty bytes cannot equal the kit's output, which is at least one block, so the caller's
    // comparison fails as well.
    if (RunOpenssl(args) != 0) return {};
    return ReadFile(Path("out.bin"));
  }

  qz::test::TempRoot root_;
};

TEST_F(OpenSslPeer, BlockCiphersAgreeOnRandomKeysAndData) {
  struct Engine {
    const char* opensslName;
    int32_t algorithm;
    uint32_t keyLength;
    uint32_t blockSize;
  } engines[] = {
      {"aes-128-ecb", kAlgorithmAes, 16, 16},
      {"aes-192-ecb", kAlgorithmAes, 24, 16},
      {"aes-256-ecb", kAlgorithmAes, 32, 16},
      {"des-ede3-ecb", kAlgorithmTripleDes, 24, 8},
  };
  // Counts on across the engines, from 1 to 24, so no two rounds share a seed. The key uses a
  // multiple of it to differ from the data.
  uint32_t seed = 1;
  for (const auto& e : engines) {
    for (int round = 0; round < 6; ++round, ++seed) {
      SCOPED_TRACE(std::string(e.opensslName) + " round " + std::to_string(round));
      Bytes keyBytes = test::RandomTestBytes(e.keyLength, seed * 7919);
      // Between 1 and 64 blocks, which is 16 to 1024 bytes for AES and 8 to 512 for triple DES.
      // Whole blocks are required because neither side adds filler.
      size_t blocks = 1 + test::RandomTestBytes(1, seed)[0] % 64;
      Bytes data = test::RandomTestBytes(blocks * e.blockSize, seed);
      CipherKey key;
      key.SetLength(e.keyLength);
      std::memcpy(key.bytes, keyBytes.data(), keyBytes.size());

      KitBuffer ours;
      ASSERT_EQ(CipherBufferEcb(e.algorithm, key, kEncipher, data.data(), data.size(), ours), kStatusOk);
      Bytes theirs = OpensslEcb(e.opensslName, keyBytes, data, false);
      ASSERT_EQ(Bytes(ours.data(), ours.data() + ours.size()), theirs);

      // And back: what the peer deciphers from random bytes, we decipher alike.
      ASSERT_EQ(CipherBufferEcb(e.algorithm, key, kDecipher, data.data(), data.size(), ours), kStatusOk);
      theirs = OpensslEcb(e.opensslName, keyBytes, data, true);
      ASSERT_EQ(Bytes(ours.data(), ours.data() + ours.size()), theirs);
    }
  }
}

TEST_F(OpenSslPeer, Sha1AgreesOnRandomLengths) {
  // SHA-1 appends one byte and an 8-byte length. 55 + 9 = 64 just fills a block while 56 spills
  // into a second; 119 + 9 = 128 and 120 do the same one block later.
  for (size_t length : {1u, 55u, 56u, 64u, 119u, 120u, 1000u, 4099u}) {
    Bytes data = test::RandomTestBytes(length, uint32_t(length));
    WriteFile(Path("in.bin"), data);
    ASSERT_EQ(RunOpenssl({"dgst", "-sha1", "-binary", "-out", Path("out.bin"), Path("in.bin")}), 0);
    uint8_t ours[20];
    Sha1(data.data(), data.size(), ours);
    EXPECT_EQ(test::ToHex(ours, 20), test::ToHex(ReadFile(Path("out.bin")))) << length << " bytes";
  }
}

}  // namespace
}  // namespace zrkt

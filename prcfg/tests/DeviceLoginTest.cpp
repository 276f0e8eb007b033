// The folder login against a loopback listener speaking the device's side.
#include <gtest/gtest.h>

#include <chrono>

#include "DeviceLogin.h"
#include "DeviceSimulator.h"
#include "TempRoot.h"

namespace prcfg {
namespace {

using test::LoginPeer;

// The short timeout keeps the case of a silent device from holding up the run.
class DeviceLoginTest : public qz::test::MachineTest {
 protected:
  void SetUp() override { test::SetDeviceSetting(u"LoginTimeout", 500); }
};

TEST_F(DeviceLoginTest, RequestBytesAndAValidReplyInPieces) {
  // The reply is split inside both tags and the peer pauses between pieces, so the client has to
  // gather the whole text before judging it.
  LoginPeer peer({"<ReturnVal", "ue>1</Retu", "rnValue>"});
  peer.UseForLogin();
  EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 1, "abcd", "secret"), LoginResult::Valid);
  EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 2, "abcd", "secret"), LoginResult::Valid);
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The third argument of DeviceLogin picks the request name: 1 sends the first text, 2 the
  // second. Both are compared byte for byte, so their spelling must stay exactly as it is.
  const std::string plain = "<Request>ValidateUser</Request><UserName>abcd</UserName><Password>secret</Password>";
  const std::string privilege =
      "<Request>ValidateUserPriveledge</Request><UserName>abcd</UserName><Password>secret</Password>";
  // The length field counts the closing NUL too: 83 characters give 00000084 and 93 give 00000094.
  ASSERT_EQ(plain.size(), 83u);
  ASSERT_EQ(privilege.size(), 93u);
  EXPECT_EQ(requests[0], "00000084" + plain + std::string(1, '\0'));
  EXPECT_EQ(requests[1], "00000094" + privilege + std::string(1, '\0'));
}

TEST_F(DeviceLoginTest, RefusedSilentAndUnreachableDevices) {
  {
    // Each peer lives in a block of its own, so its thread is joined and its port closed before
    // the next one starts.
    LoginPeer refusing({"<ReturnValue>0</ReturnValue>"});
    refusing.UseForLogin();
    EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 1, "abcd", "wrong"), LoginResult::Invalid);
  }
  {
    // With no pieces and the connection held open, only the client's own timeout can end the wait.
    // The five seconds are a loose upper bound, and the single request shows that the login is not
    // retried.
    LoginPeer silent({}, /*holdOpen=*/true);
    silent.UseForLogin();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 1, "abcd", "secret"), LoginResult::NotResponding);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(silent.Requests().size(), 1u);
  }
  {
    // A reply longer than 100 bytes is cut there: the closing tag never comes.
    LoginPeer chatty({std::string(95, ' ') + "<ReturnValue>1</ReturnValue>"});
    // After 95 spaces, only the first five characters of the opening tag fall within the first 100
    // bytes.
    chatty.UseForLogin();
    EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 1, "abcd", "secret"), LoginResult::Invalid);
  }
  // Nobody listens on the port any more.
  EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 1, "abcd", "secret"), LoginResult::NotResponding);
  // Credentials too long for the request are refused before anything is sent.
  EXPECT_EQ(DeviceLogin("127.0.0.1", "Office", 1, std::string(100, 'u'), std::string(100, 'p')),
            LoginResult::RequestTooLong);
  // The fixed text of this request takes 73 characters, so 100 + 82 makes 255, the longest
  // accepted; one more password character makes 256 and is refused.
  EXPECT_TRUE(LoginRequestText(std::string(100, 'u'), std::string(82, 'p'), 1));
  EXPECT_FALSE(LoginRequestText(std::string(100, 'u'), std::string(83, 'p'), 1));
}

// Valid means exactly "1" between an opening tag and a later closing tag. Text around the pair is
// ignored, but a space or a second digit inside it is not.
TEST(DeviceLoginReplyTest, ReturnValueDecides) {
  struct Case {
    const char* reply;
    bool valid;
  } cases[] = {{"<ReturnValue>1</ReturnValue>", true},  {"xx<ReturnValue>1</ReturnValue>yy", true},
               {"<ReturnValue>0</ReturnValue>", false}, {"<ReturnValue></ReturnValue>", false},
               {"<ReturnValue>1", false},               {"1", false},
               {"</ReturnValue>1<ReturnValue>", false}, {"<ReturnValue> 1</ReturnValue>", false},
               {"<ReturnValue>11</ReturnValue>", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLoginReplyValid(c.reply), c.valid) << c.reply;
  EXPECT_EQ(LoginLengthField(std::string(91, 'x')), "00000092");
}

// The text is eight hex digits for the network, a colon or hyphen, then twelve for the node, in
// either case. Bytes keep the written order, so abcd ends with net[3] equal to 0xcd.
TEST(DeviceLoginReplyTest, IpxAddressesSplitAtEitherSeparator) {
  unsigned char net[4], node[6];
  for (const char* text : {"0000ABcd:0080f1020304", "0000abcd-0080F1020304"}) {
    ASSERT_TRUE(ParseIpxAddress(text, net, node)) << text;
    EXPECT_EQ(net[3], 0xcd);
    EXPECT_EQ(node[0], 0x00);
    EXPECT_EQ(node[1], 0x80);
    EXPECT_EQ(node[5], 0x04);
  }
  // In turn: no separator, a node two digits short, a letter that is not hex, and nothing at all.
  for (const char* bad : {"0000abcd0080f1020304", "0000abcd:0080f10203", "0000abcg:0080f1020304", ""})
    EXPECT_FALSE(ParseIpxAddress(bad, net, node)) << bad;
  // This is a plain TEST with no MachineTest fixture behind it, so the root is made here before
  // DeviceLogin runs.
  qz::test::TempRoot root;
  // An IPX address no lookup finds: no device; one found: this system has no IPX transport.
  EXPECT_EQ(DeviceLogin("0000abcd:0080f1020304", "Office", 1, "abcd", "secret"), LoginResult::NoDevice);
}

}  // namespace
}  // namespace prcfg

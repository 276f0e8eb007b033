// The SNMP session against snmpd on loopback serving the simulated device.
#include <gtest/gtest.h>

#include <chrono>

#include "DeviceSimulator.h"
#include "SnmpSession.h"
#include "TempRoot.h"

namespace prcfg {
namespace {

using test::SilentAgent;
using test::SnmpAgent;

// Sends version 1 and version 3 requests to an agent that serves the objects listed here, and
// checks both the value returned and the status the session keeps afterwards. The tests of the
// main fixture share one agent, and SetUp directs new sessions to it before each test. The stall
// test brings a silent and a slow agent of its own and switches the port between them. The address
// tests run without an agent, since their sessions must fail before any request and the rest is
// parsing of text.
const char* kDevice =
    ".2.3.50.1.2.3.1.2.1 string Office device\n"
    ".2.3.50.1.3.21.1.1.3.1 string 11111\n"
    ".2.3.50.1.3.21.1.1.3.2 string 22222\n"
    "# a sibling column whose OID text starts with the codes' column's text\n"
    ".2.3.50.1.3.21.1.1.30.1 string 33333\n"
    ".2.3.50.1.3.23.1.1.5.1 integer 5\n"
    "writable .2.3.50.1.2.99.1\n";

class SnmpSessionTest : public qz::test::MachineTest {
 protected:
  static void SetUpTestSuite() { agent_ = new SnmpAgent(kDevice); }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a missing snmpd is reported as such and not
    // as a row of failed requests.
    ASSERT_TRUE(agent_->running()) << "snmpd did not start";
    agent_->UseForSessions();
  }
  // Sets level 2, authentication without privacy, which is why both privacy arguments are empty or
  // none. It returns the caller's own session so that a request can be chained to it.
  static SnmpSession* V3(SnmpSession& s, const std::string& password) {
    s.SetV3Params("", "", test::kV3User, password, "", "", 3, 2, 1, kSnmpAuthMd5, kSnmpPrivNone);
    return &s;
  }
  static SnmpAgent* agent_;
};
SnmpAgent* SnmpSessionTest::agent_ = nullptr;

TEST_F(SnmpSessionTest, Version1GetGetNextAndSet) {
  SnmpSession s(DeviceOid(".2.3.50.1.2.3.1.2.1"), 3, "127.0.0.1", 1);
  s.SetCommunity("public");
  EXPECT_EQ(s.GetString(), "Office device");
  // The OID names the column without a row. GET-NEXT answers with the first object after it, row
  // 1, and the session then holds that row's OID.
  s.SetOid(DeviceOid(".2.3.50.1.3.21.1.1.3"));
  EXPECT_EQ(s.GetNextString(), "11111");
  EXPECT_EQ(s.OidString(), DeviceOid(".2.3.50.1.3.21.1.1.3.1"));
  EXPECT_EQ(s.GetNextString(), "22222");  // goes on from the answer
  s.SetOid(DeviceOid(".2.3.50.1.3.23.1.1.5"));
  EXPECT_EQ(s.GetNextInteger(), 5);

  // The read community may not set: the agent refuses, the session says -58.
  s.SetOid(DeviceOid(".2.3.50.1.2.99.1"));
  EXPECT_EQ(s.SetString("refused"), kSnmpSetFailed);
  EXPECT_EQ(s.GetLastStatus(), kSnmpSetFailed);
  // Same object and same agent, with only the community changed, so the refusal above came from
  // the access rights and not from the object.
  SnmpSession w(DeviceOid(".2.3.50.1.2.99.1"), 3, "127.0.0.1", 1);
  w.SetCommunity("private");
  EXPECT_EQ(w.SetString("from v1"), 0);
  EXPECT_EQ(w.GetString(), "from v1");

  // An unknown object: the agent's error status (noSuchName).
  s.SetOid(DeviceOid(".2.3.50.1.9.9"));
  EXPECT_FALSE(s.GetString());
  EXPECT_EQ(s.GetLastStatus(), 2);
}

TEST_F(SnmpSessionTest, Version3CredentialsArePerSession) {
  SnmpSession good(DeviceOid(".2.3.50.1.2.3.1.2.1"), 3, "127.0.0.1", 3);
  EXPECT_EQ(V3(good, test::kV3Password)->GetString(), "Office device");
  EXPECT_EQ(good.GetLastStatus(), kSnmpOk);

  // A wrong password right after a right one for the same user is still wrong.
  SnmpSession bad(DeviceOid(".2.3.50.1.2.3.1.2.1"), 3, "127.0.0.1", 3);
  // Both sessions name the same user at the same agent. Keys remembered by user name alone would
  // let this request through on the first session's password.
  EXPECT_FALSE(V3(bad, "wrongpassword")->GetString());
  EXPECT_EQ(bad.GetLastStatus(), kSnmpReport);
  // ... and the right one works again after it.
  EXPECT_EQ(good.GetString(), "Office device");

  SnmpSession w(DeviceOid(".2.3.50.1.2.99.1"), 3, "127.0.0.1", 3);
  EXPECT_EQ(V3(w, test::kV3Password)->SetString("from v3"), 0);
  EXPECT_EQ(w.GetString(), "from v3");
  w.SetOid(DeviceOid(".2.3.50.1.3.21.1.1.3"));
  EXPECT_EQ(w.GetNextString(), "11111");

  // Asking beyond the device's objects: noSuchObject on a GET.
  w.SetOid(DeviceOid(".2.3.50.1.9.9"));
  EXPECT_FALSE(w.GetString());
  // Version 3 reports a missing object in the answer itself, not with the error status 2 seen
  // under version 1. Which of the two markers comes depends on what the agent has registered
  // around the OID, so either will do.
  EXPECT_TRUE(w.GetLastStatus() == kSnmpNoSuchObject || w.GetLastStatus() == kSnmpNoSuchInstance)
      << w.GetLastStatus();
}

TEST_F(SnmpSessionTest, ProtocolCodesTheLibraryLacksAreRefused) {
  // Level 2 needs an authentication protocol and level 3 a privacy protocol as well. The last two
  // rows therefore fail on the combination, although each code is accepted elsewhere.
  struct Case {
    int level, auth, priv;
    int status;
  } cases[] = {
      {2, 7, kSnmpPrivNone, kSnmpBadParams},         // unknown authentication code
      {3, kSnmpAuthMd5, 9, kSnmpBadParams},          // IDEA privacy: not offered
      {3, kSnmpAuthMd5, kSnmpPrivNone, kSnmpBadParams},  // privacy asked without a protocol
      {2, kSnmpAuthNone, kSnmpPrivNone, kSnmpBadParams},
  };
  for (const auto& c : cases) {
    SnmpSession s(DeviceOid(".2.3.50.1.2.3.1.2.1"), 3, "127.0.0.1", 3);
    s.SetV3Params("", "privpassword", test::kV3User, test::kV3Password, "", "", 3, c.level, 1, c.auth, c.priv);
    // SetV3Params is not checked for a result; the refusal shows at the first request and in the
    // status after it.
    EXPECT_FALSE(s.GetString());
    EXPECT_EQ(s.GetLastStatus(), c.status) << c.level << " " << c.auth << " " << c.priv;
  }
  // SHA is offered; the agent's user is an MD5 user, so it refuses the digest.
  SnmpSession sha(DeviceOid(".2.3.50.1.2.3.1.2.1"), 3, "127.0.0.1", 3);
  sha.SetV3Params("", "", test::kV3User, test::kV3Password, "", "", 3, 2, 0, kSnmpAuthSha, kSnmpPrivNone);
  EXPECT_FALSE(sha.GetString());
  EXPECT_EQ(sha.GetLastStatus(), kSnmpReport);

  // SHA with AES privacy, as the agent's second user has them.
  SnmpSession priv(DeviceOid(".2.3.50.1.2.3.1.2.1"), 3, "127.0.0.1", 3);
  priv.SetV3Params("", "qzprivacy1", "qzprivate", test::kV3Password, "", "", 3, 3, 1, kSnmpAuthSha, kSnmpPrivAes128);
  EXPECT_EQ(priv.GetString(), "Office device");
  // The session has already worked with the right privacy password, so this also shows that new
  // parameters replace the old key.
  priv.SetV3Params("", "wrongprivacy", "qzprivate", test::kV3Password, "", "", 3, 3, 1, kSnmpAuthSha,
                   kSnmpPrivAes128);
  // Shortens the wait in case no usable answer comes back. Only the missing value is checked, as
  // the status is left open.
  priv.SetTryTimeout(std::chrono::milliseconds(500));
  EXPECT_FALSE(priv.GetString());
}

TEST_F(SnmpSessionTest, WalkStopsAtTheColumnsEnd) {
  for (int version : {1, 3}) {
    SnmpSession s(DeviceOid(".2.3.50.1.3.21.1.1.3"), 3, "127.0.0.1", version);
    s.SetCommunity("public");
    if (version == 3) V3(s, test::kV3Password);
    std::vector<std::string> seen;
    // 154 bounds the number of answers and 20 seconds the time. Neither is reached here, so the
    // walk has to end because the column does.
    int rc = s.WalkColumn(DeviceOid(".2.3.50.1.3.21.1.1.3"), 154, std::chrono::seconds(20),
                          [&](const SnmpSession& a) {
                            seen.push_back(a.ValueText());
                            return true;
                          });
    EXPECT_EQ(rc, 0);
    // The agent's next object after row 2 is the sibling's 33333. Its OID ends in .30.1, which
    // begins with the text of .3, so the end of the column must be found by comparing whole
    // numbers and not characters.
    EXPECT_EQ(seen, (std::vector<std::string>{"11111", "22222"})) << "version " << version;
    // The bound on answers holds too.
    seen.clear();
    // The same session walks again and starts from the column it is given, not from where the
    // first walk stopped.
    s.WalkColumn(DeviceOid(".2.3.50.1.3.21.1.1.3"), 1, std::chrono::seconds(20), [&](const SnmpSession& a) {
      seen.push_back(a.ValueText());
      return true;
    });
    EXPECT_EQ(seen.size(), 1u);
  }
  // A column at the end of the agent's view ends the walk without a failure.
  SnmpSession last(DeviceOid(".9"), 3, "127.0.0.1", 1);
  last.SetCommunity("public");
  // Version 1 has no marker for the end of the view: GET-NEXT past the last object comes back as
  // an error status, which the walk must turn into 0.
  EXPECT_EQ(last.WalkColumn("1.3.6.1.6.3.99", 10, std::chrono::seconds(20), [](const SnmpSession&) { return true; }),
            0);
}

TEST_F(SnmpSessionTest, AStalledAgentEndsWithinTheWalksBound) {
  SilentAgent silent;
  qz::test::TempRoot root;
  test::SetDeviceSetting(u"SnmpPort", silent.port());
  SnmpSession s(DeviceOid(".2.3.50.1.3.21.1.1.3"), 3, "127.0.0.1", 3);
  V3(s, test::kV3Password);
  s.SetRetries(5);  // 3 s a try, 5 retries: 18 s unbounded
  auto start = std::chrono::steady_clock::now();
  int rc = s.WalkColumn(DeviceOid(".2.3.50.1.3.21.1.1.3"), 154, std::chrono::milliseconds(700),
                        [](const SnmpSession&) { return true; });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(rc, 0);
  // Well above the 700 ms bound, to leave room for a slow machine, but far below the 18 s that all
  // six tries would take.
  EXPECT_LT(took, std::chrono::seconds(5));

  // An agent that answers, but slowly: the walk ends at its bound with what it has.
  std::string slowData = "delay 0.25\n";
  // Twenty rows at a quarter second each need about 5 s, so a bound of 900 ms falls inside the
  // walk, after the first answer and before the last.
  for (int i = 1; i <= 20; ++i) slowData += ".2.3.50.1.3.21.1.1.3." + std::to_string(i) + " string 1000" + std::to_string(i % 10) + "\n";
  SnmpAgent slow(slowData);
  ASSERT_TRUE(slow.running());
  slow.UseForSessions();
  SnmpSession w(DeviceOid(".2.3.50.1.3.21.1.1.3"), 3, "127.0.0.1", 1);
  w.SetCommunity("public");
  size_t answers = 0;
  start = std::chrono::steady_clock::now();
  rc = w.WalkColumn(DeviceOid(".2.3.50.1.3.21.1.1.3"), 154, std::chrono::milliseconds(900), [&](const SnmpSession&) {
    ++answers;
    return true;
  });
  took = std::chrono::steady_clock::now() - start;
  // A walk cut off by time has its own status, so a caller can tell a partial list from a complete
  // one, which returns 0.
  EXPECT_EQ(rc, kSnmpWalkBound);
  EXPECT_GE(answers, 1u);
  EXPECT_LT(answers, 20u);
  EXPECT_LT(took, std::chrono::seconds(5));
  // The slow agent took over the port setting, so it is set back to the silent one for the timeout
  // check.
  test::SetDeviceSetting(u"SnmpPort", silent.port());

  // A plain request against it times out as the library reports it.
  SnmpSession v1(DeviceOid(".2"), 3, "127.0.0.1", 1);
  v1.SetCommunity("public");
  v1.SetTryTimeout(std::chrono::milliseconds(200));
  v1.SetRetries(0);
  EXPECT_FALSE(v1.GetNextString());
  EXPECT_EQ(v1.GetLastStatus(), kSnmpTimeout);
}

TEST(SnmpAddressTest, NoAddressAndIpxAreAnsweredWithoutARequest) {
  qz::test::TempRoot root;
  SnmpSession none(DeviceOid(".2"), 3, "", 1);
  EXPECT_FALSE(none.GetNextString());
  EXPECT_EQ(none.GetLastStatus(), kSnmpNoAddress);
  // Both separators and both letter cases are taken as IPX, and the session answers that it has no
  // transport for them.
  for (const char* ipx : {"0000abcd:0080f1020304", "0000ABCD-0080F1020304"}) {
    SnmpSession s(DeviceOid(".2"), 3, ipx, 1);
    EXPECT_FALSE(s.GetNextString());
    EXPECT_EQ(s.GetLastStatus(), kSnmpNoTransport) << ipx;
  }
  // The address is good here, so it is version 2 that is turned down. The status is kSnmpSetFailed
  // although the request is no SET.
  SnmpSession v2(DeviceOid(".2"), 3, "127.0.0.1", 2);
  EXPECT_FALSE(v2.GetNextString());
  EXPECT_EQ(v2.GetLastStatus(), kSnmpSetFailed);
}

TEST(SnmpAddressTest, SyntaxDecides) {
  // IPX text is 8 hex digits, a colon or hyphen, then 12 hex digits. The rejected rows include a
  // node of 10 digits, a letter g and a dot as separator; a hyphen alone does not make a host name
  // IPX.
  struct Case {
    const char* text;
    bool ipx;
  } cases[] = {{"0000abcd:0080f1020304", true}, {"0000abcd-0080F1020304", true}, {"10.0.0.5", false},
               {"a-very-long-host-name.example", false}, {"0000abcd:0080f10203", false},
               {"0000abcg:0080f1020304", false}, {"0000abcd.0080f1020304", false}};
  for (const auto& c : cases) EXPECT_EQ(IsIpxAddressText(c.text), c.ipx) << c.text;
  EXPECT_EQ(ParseOid(".1.3.6.1"), (std::vector<uint32_t>{1, 3, 6, 1}));
  // 4294967295 is the largest number that fits 32 bits. One more must be refused, as it would
  // otherwise wrap to 0 and name another object.
  EXPECT_EQ(ParseOid("1.3.4294967295"), (std::vector<uint32_t>{1, 3, 4294967295u}));
  for (const char* bad : {"", ".", "1..3", "1.3.", "1.3.4294967296", "1.a"}) EXPECT_FALSE(ParseOid(bad)) << bad;
}

}  // namespace
}  // namespace prcfg

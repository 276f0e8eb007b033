// One SNMP conversation with the device: a current binding (OID and value), the v1
// community or the v3 user, and synchronous GET, GET-NEXT and SET of that binding.
// The protocol, the transports and the user-based security model are net-snmp's.
//
// After a GET-NEXT the session's OID is the OID the device answered with, so that the
// next GET-NEXT continues from it; SetOid starts again from a given OID.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace prcfg {

// Status of the last request.
enum SnmpStatus : int {
  kSnmpOk = 0,
  kSnmpReport = 5,             // v3: the agent answered with a report (security error)
  kSnmpLibraryError = -1,      // the request failed in the library
  kSnmpTimeout = -5,           // no answer within the time-out and retries
  kSnmpNoAddress = -52,        // the session has no address
  kSnmpNoTransport = -53,      // an IPX address: this system reaches no IPX devices
  kSnmpBadParams = -54,        // a v3 protocol code the library does not offer
  kSnmpEndOfMibView = -55,     // v3 exceptions in the answer
  kSnmpNoSuchInstance = -56,
  kSnmpNoSuchObject = -57,
  kSnmpSetFailed = -58,        // a SET failed, or the version is neither 1 nor 3
  kSnmpWalkBound = -60,        // a walk ran out of its time bound
};

// The protocol codes of SetV3Params.
enum : int {
  kSnmpAuthNone = 1,
  kSnmpAuthMd5 = 2,
  kSnmpAuthSha = 3,
  kSnmpPrivNone = 1,
  kSnmpPrivDes = 2,
  kSnmpPrivAes128 = 19,
};

// True for an IPX address: 8 hex digits, a ':' or '-' and 12 hex digits.
bool IsIpxAddressText(const std::string& text);

// Sub-identifiers of dotted OID text ("1.3.6" or ".1.3.6"); nullopt when malformed.
std::optional<std::vector<uint32_t>> ParseOid(const std::string& text);
std::string OidText(const std::vector<uint32_t>& oid);  // "1.3.6..."

// The device's enterprise subtree ("1.3.6.1.4.1." and the enterprise number) and an
// object of it from its relative OID (".2.3.50...").
std::string DeviceEnterpriseOid();
std::string DeviceOid(const std::string& relative);

class SnmpSession {
 public:
  // timeout: seconds per try (the value times 100 in hundredths of a second).
  SnmpSession(const std::string& oid, int timeout, const std::string& address, int version);
  ~SnmpSession();
  SnmpSession(const SnmpSession&) = delete;
  SnmpSession& operator=(const SnmpSession&) = delete;

  void SetOid(const std::string& oid);
  void SetStringValue(const std::string& text);
  void SetTimeout(int timeout);
  void SetTryTimeout(std::chrono::milliseconds perTry) { tryTimeout_ = perTry; }
  void SetRetries(int retries) { retries_ = retries < 0 ? 0 : retries; }
  void SetCommunity(const std::string& community);
  // The agent's UDP port (the setting, 161 unless configured).
  void SetPort(uint16_t port) { port_ = port; }
  void ResetV3Params();
  // Stores the v3 settings. Protocol codes the library does not offer are refused:
  // every later request fails with kSnmpBadParams.
  void SetV3Params(const std::string& community, const std::string& privPassword, const std::string& securityName,
                   const std::string& authPassword, const std::string& contextName,
                   const std::string& contextEngineId, int securityModel, int securityLevel, int retries,
                   int authProtocol, int privProtocol);

  // GET-NEXT of the current binding: the answer's value as printable text, or nullopt.
  std::optional<std::string> GetNextString();
  // GET-NEXT of the current binding: the answer's value as an integer, negative on failure.
  long GetNextInteger();
  // GET of the current binding (the OID stays).
  std::optional<std::string> GetString();
  // SET of the binding to an octet string: 0 or a negative status.
  int SetString(const std::string& text);

  int GetLastStatus() const { return status_; }
  const std::vector<uint32_t>& Oid() const { return oid_; }
  std::string OidString() const { return OidText(oid_); }
  // The last answer's value as text (empty before one).
  const std::string& ValueText() const { return valueText_; }

  // Walks a column with GET-NEXT from its OID: onAnswer gets each answer that lies
  // in the column (its OID extends the column's sub-identifiers and rises), and may
  // stop the walk by returning false. The walk ends at the column's end, after
  // maxAnswers answers, at the first failed request or when `bound` has passed.
  // Returns 0 when it ended at the column's end, at maxAnswers or by onAnswer,
  // else the failing status (kSnmpWalkBound for the bound).
  int WalkColumn(const std::string& column, size_t maxAnswers, std::chrono::milliseconds bound,
                 const std::function<bool(const SnmpSession&)>& onAnswer);

 private:
  enum class Command { Get, GetNext, Set };
  // Sends one request; fills oid_, value_ and status_. True when an answer's value
  // was taken.
  bool Request(Command command);

  std::vector<uint32_t> oid_;
  bool hasValue_ = false;      // a value to send (SET)
  std::string setValue_;
  std::string valueText_;
  long valueInteger_ = -1;
  bool valueIsInteger_ = false;
  std::chrono::milliseconds tryTimeout_{3000};
  std::chrono::steady_clock::time_point deadline_{};  // bound of a running walk
  bool hasDeadline_ = false;
  bool cutByDeadline_ = false;  // the last request's waiting was shortened to the bound
  std::string address_;
  int version_ = 1;
  uint16_t port_ = 161;
  std::string community_;
  std::string privPassword_;
  std::string authPassword_;
  std::string securityName_;
  std::string contextName_;
  std::string contextEngineId_;
  int securityModel_ = 0;
  int securityLevel_ = 0;
  int retries_ = 1;
  int authProtocol_ = 0;
  int privProtocol_ = 0;
  bool badParams_ = false;
  int status_ = 0;
};

}  // namespace prcfg

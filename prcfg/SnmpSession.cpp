// The SNMP session on net-snmp's single-session interface. net-snmp keeps process-wide
// state (its transports, the user-based security model's user table), so one lock
// serialises the requests of every session; around each v3 request the table holds
// only this session's user, made from this session's passwords, and nothing after it.
#include "SnmpSession.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "DeviceSettings.h"
#include "NetSnmpCalls.h"

#ifndef QZ_DEVICE_ENTERPRISE
#define QZ_DEVICE_ENTERPRISE 32473
#endif

namespace prcfg {

namespace {

std::mutex gSnmpLock;
constexpr size_t kMaxOidLength = 128;

// net-snmp's log lines, as debug output.
int LogToDebugOutput(int, int, void*, void* message) {
  const auto* m = static_cast<const snmp_log_message*>(message);
  if (m && m->msg) {
    std::string line = m->msg;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    OutputDebugStringA(("net-snmp: " + line).c_str());
  }
  return SNMP_ERR_NOERROR;
}

void InitLibraryLocked() {
  static bool done = false;
  if (done) return;
  // The library reads no configuration and keeps no state on disk: every setting a
  // request needs comes from its session.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
  // Its log would only repeat what the statuses say: it goes to the debug output,
  // never to the application's standard error.
  snmp_disable_log();
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LogToDebugOutput, nullptr);
  netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
  init_snmp("qzprcfg");
  done = true;
}

// Drops every user of that name from the library's user table.
void ForgetUsmUserLocked(const std::string& securityName) {
  bool again = true;
  while (again) {
    again = false;
    for (usmUser* u = usm_get_userList(); u; u = u->next) {
      if (u->name && securityName == u->name) {
        usm_remove_user(u);
        usm_free_user(u);
        again = true;
        break;
      }
    }
  }
}

// The user's key from a password, with the session's authentication protocol.
bool LocalKey(netsnmp_session& s, const std::string& password, u_char* key, size_t* keyLength) {
  return generate_Ku(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen),
                     reinterpret_cast<const u_char*>(password.data()), password.size(), key,
                     keyLength) == SNMPERR_SUCCESS;
}

bool IsSecurityError(int snmpErrno) {
  switch (snmpErrno) {
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_NOT_IN_TIME_WINDOW:
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_UNKNOWN_ENG_ID:
    case SNMPERR_USM_GENERICERROR:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
    case SNMPERR_USM_ENCRYPTIONERROR:
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
    case SNMPERR_USM_PARSEERROR:
    case SNMPERR_USM_UNKNOWNENGINEID:
    case SNMPERR_USM_NOTINTIMEWINDOW:
    case SNMPERR_USM_DECRYPTIONERROR:
      return true;
    default:
      return false;
  }
}

int LibraryStatus(int snmpErrno) {
  if (snmpErrno == SNMPERR_TIMEOUT) return kSnmpTimeout;
  if (IsSecurityError(snmpErrno)) return kSnmpReport;
  return kSnmpLibraryError;
}

std::string FormatValue(const netsnmp_variable_list* v, long& integer, bool& isInteger) {
  isInteger = false;
  integer = -1;
  switch (v->type) {
    case ASN_INTEGER:
      isInteger = true;
      integer = *v->val.integer;
      return std::to_string(integer);
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      isInteger = true;
      integer = static_cast<long>(static_cast<uint32_t>(*v->val.integer));
      return std::to_string(integer);
    case ASN_OCTET_STR:
    case ASN_OPAQUE:
      return std::string(reinterpret_cast<const char*>(v->val.string), v->val_len);
    case ASN_OBJECT_ID: {
      std::vector<uint32_t> ids;
      for (size_t i = 0; i < v->val_len / sizeof(oid); ++i) ids.push_back(static_cast<uint32_t>(v->val.objid[i]));
      return OidText(ids);
    }
    case ASN_IPADDRESS:
      if (v->val_len == 4)
        return std::to_string(v->val.string[0]) + "." + std::to_string(v->val.string[1]) + "." +
               std::to_string(v->val.string[2]) + "." + std::to_string(v->val.string[3]);
      return {};
    case ASN_COUNTER64:
      isInteger = true;
      integer = static_cast<long>((static_cast<uint64_t>(v->val.counter64->high) << 32) | v->val.counter64->low);
      return std::to_string(integer);
    default:
      return {};
  }
}

}  // namespace

bool IsIpxAddressText(const std::string& text) {
  if (text.size() != 21 || (text[8] != ':' && text[8] != '-')) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != 8 && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

std::optional<std::vector<uint32_t>> ParseOid(const std::string& text) {
  std::vector<uint32_t> ids;
  size_t i = (!text.empty() && text[0] == '.') ? 1 : 0;
  if (i >= text.size()) return std::nullopt;
  while (i < text.size()) {
    uint64_t value = 0;
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFull) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    ids.push_back(static_cast<uint32_t>(value));
    if (ids.size() > kMaxOidLength) return std::nullopt;
    if (i < text.size()) {
      if (text[i] != '.' || i + 1 == text.size()) return std::nullopt;
      ++i;
    }
  }
  return ids;
}

std::string OidText(const std::vector<uint32_t>& ids) {
  std::string s;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += '.';
    s += std::to_string(ids[i]);
  }
  return s;
}

std::string DeviceEnterpriseOid() { return "1.3.6.1.4.1." + std::to_string(QZ_DEVICE_ENTERPRISE); }

std::string DeviceOid(const std::string& relative) { return DeviceEnterpriseOid() + relative; }

SnmpSession::SnmpSession(const std::string& oidText, int timeout, const std::string& address, int version)
    : address_(address), version_(version) {
  SetOid(oidText);
  SetTimeout(timeout);
  port_ = LoadDeviceSettings().snmpPort;
  ResetV3Params();
}

SnmpSession::~SnmpSession() {
  // The passwords do not outlive the session in its memory.
  std::fill(privPassword_.begin(), privPassword_.end(), '\0');
  std::fill(authPassword_.begin(), authPassword_.end(), '\0');
}

void SnmpSession::SetOid(const std::string& oidText) {
  auto ids = ParseOid(oidText);
  oid_ = ids ? *ids : std::vector<uint32_t>{};
  hasValue_ = false;
}

void SnmpSession::SetStringValue(const std::string& text) {
  setValue_ = text;
  hasValue_ = true;
}

void SnmpSession::SetTimeout(int timeout) {
  tryTimeout_ = std::chrono::milliseconds(std::clamp(timeout, 0, 600) * 1000);
}

void SnmpSession::SetCommunity(const std::string& community) { community_ = community; }

void SnmpSession::ResetV3Params() {
  privPassword_.clear();
  authPassword_.clear();
  securityName_.clear();
  contextName_.clear();
  contextEngineId_.clear();
  securityModel_ = 0;
  securityLevel_ = 0;
  authProtocol_ = 0;
  privProtocol_ = 0;
  retries_ = 1;
  badParams_ = false;
}

void SnmpSession::SetV3Params(const std::string& community, const std::string& privPassword,
                              const std::string& securityName, const std::string& authPassword,
                              const std::string& contextName, const std::string& contextEngineId,
                              int securityModel, int securityLevel, int retries, int authProtocol,
                              int privProtocol) {
  auto limited = [](const std::string& s) { return s.substr(0, 255); };
  community_ = limited(community);
  privPassword_ = limited(privPassword);
  securityName_ = limited(securityName);
  authPassword_ = limited(authPassword);
  contextName_ = limited(contextName);
  contextEngineId_ = limited(contextEngineId);
  securityModel_ = securityModel;
  securityLevel_ = securityLevel;
  retries_ = std::clamp(retries, 0, 10);
  authProtocol_ = authProtocol;
  privProtocol_ = privProtocol;
  const bool authOk = authProtocol == kSnmpAuthNone || authProtocol == kSnmpAuthMd5 || authProtocol == kSnmpAuthSha;
  const bool privOk = privProtocol == kSnmpPrivNone || privProtocol == kSnmpPrivDes || privProtocol == kSnmpPrivAes128;
  const bool levelOk = securityLevel >= 1 && securityLevel <= 3 &&
                       (securityLevel < 2 || authProtocol != kSnmpAuthNone) &&
                       (securityLevel < 3 || privProtocol != kSnmpPrivNone);
  badParams_ = !authOk || !privOk || !levelOk || (securityModel != 3 && securityModel != 0);
}

bool SnmpSession::Request(Command command) {
  valueText_.clear();
  valueInteger_ = -1;
  valueIsInteger_ = false;
  if (address_.empty()) {
    status_ = kSnmpNoAddress;
    return false;
  }
  if (version_ != 1 && version_ != 3) {
    status_ = kSnmpSetFailed;
    return false;
  }
  if (IsIpxAddressText(address_)) {
    status_ = kSnmpNoTransport;
    return false;
  }
  if (version_ == 3 && (badParams_ || securityLevel_ < 1)) {
    status_ = kSnmpBadParams;
    return false;
  }
  if (oid_.empty()) {
    status_ = kSnmpLibraryError;
    return false;
  }

  // Time per try and retries; a running walk's bound shortens them.
  auto perTry = tryTimeout_;
  int retries = retries_;
  cutByDeadline_ = false;
  if (hasDeadline_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      status_ = kSnmpWalkBound;
      return false;
    }
    if (perTry * (retries + 1) > left) {
      cutByDeadline_ = true;
      perTry = std::min(perTry, left);
      retries = std::max<int>(0, static_cast<int>(left / std::max(perTry, std::chrono::milliseconds(1))) - 1);
    }
  }

  std::lock_guard<std::mutex> lock(gSnmpLock);
  // net-snmp is opened by the first request; without it no request can be made (a
  // debug line names the library).
  if (!netsnmp::Load()) {
    status_ = command == Command::Set ? kSnmpSetFailed : kSnmpLibraryError;
    return false;
  }
  InitLibraryLocked();

  netsnmp_session settings;
  snmp_sess_init(&settings);
  std::string peer = "udp:" + address_ + ":" + std::to_string(port_);
  settings.peername = peer.data();
  settings.timeout = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(perTry).count());
  settings.retries = retries;
  std::vector<u_char> communityBytes(community_.begin(), community_.end());
  std::string contextName = contextName_, securityName = securityName_;
  std::vector<u_char> contextEngine(contextEngineId_.begin(), contextEngineId_.end());
  if (version_ == 1) {
    settings.version = SNMP_VERSION_1;
    settings.community = communityBytes.data();
    settings.community_len = communityBytes.size();
  } else {
    settings.version = SNMP_VERSION_3;
    settings.securityModel = USM_SEC_MODEL_NUMBER;
    settings.securityName = securityName.data();
    settings.securityNameLen = securityName.size();
    settings.securityLevel = securityLevel_;
    settings.contextName = contextName.data();
    settings.contextNameLen = contextName.size();
    if (!contextEngine.empty()) {
      settings.contextEngineID = contextEngine.data();
      settings.contextEngineIDLen = contextEngine.size();
    }
    if (securityLevel_ >= SNMP_SEC_LEVEL_AUTHNOPRIV) {
      if (authProtocol_ == kSnmpAuthSha) {
        settings.securityAuthProto = usmHMACSHA1AuthProtocol;
        settings.securityAuthProtoLen = OID_LENGTH(usmHMACSHA1AuthProtocol);
      } else {
        settings.securityAuthProto = usmHMACMD5AuthProtocol;
        settings.securityAuthProtoLen = OID_LENGTH(usmHMACMD5AuthProtocol);
      }
      settings.securityAuthKeyLen = USM_AUTH_KU_LEN;
      if (!LocalKey(settings, authPassword_, settings.securityAuthKey, &settings.securityAuthKeyLen)) {
        status_ = kSnmpBadParams;  // a password the protocol does not accept (too short)
        return false;
      }
    }
    if (securityLevel_ >= SNMP_SEC_LEVEL_AUTHPRIV) {
      if (privProtocol_ == kSnmpPrivAes128) {
        settings.securityPrivProto = usmAESPrivProtocol;
        settings.securityPrivProtoLen = OID_LENGTH(usmAESPrivProtocol);
      } else {
        settings.securityPrivProto = usmDESPrivProtocol;
        settings.securityPrivProtoLen = OID_LENGTH(usmDESPrivProtocol);
      }
      settings.securityPrivKeyLen = USM_PRIV_KU_LEN;
      if (!LocalKey(settings, privPassword_, settings.securityPrivKey, &settings.securityPrivKeyLen)) {
        status_ = kSnmpBadParams;
        return false;
      }
    }
    ForgetUsmUserLocked(securityName_);
  }

  struct Cleanup {
    SnmpSession* self;
    netsnmp_session* settings;
    ~Cleanup() {
      std::memset(settings->securityAuthKey, 0, sizeof(settings->securityAuthKey));
      std::memset(settings->securityPrivKey, 0, sizeof(settings->securityPrivKey));
      if (self->version_ == 3) ForgetUsmUserLocked(self->securityName_);
    }
  } cleanup{this, &settings};

  void* handle = snmp_sess_open(&settings);
  if (!handle) {
    status_ = LibraryStatus(settings.s_snmp_errno);
    if (command == Command::Set) status_ = kSnmpSetFailed;
    return false;
  }

  const int pduType = command == Command::Get ? SNMP_MSG_GET : command == Command::GetNext ? SNMP_MSG_GETNEXT
                                                                                            : SNMP_MSG_SET;
  netsnmp_pdu* pdu = snmp_pdu_create(pduType);
  std::vector<oid> name(oid_.begin(), oid_.end());
  if (command == Command::Set) {
    snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, setValue_.data(), setValue_.size());
  } else {
    snmp_add_null_var(pdu, name.data(), name.size());
  }
  netsnmp_pdu* response = nullptr;
  const int rc = snmp_sess_synch_response(handle, pdu, &response);
  bool taken = false;
  if (rc == STAT_SUCCESS && response) {
    if (response->command == SNMP_MSG_REPORT) {
      status_ = kSnmpReport;
    } else if (response->errstat != SNMP_ERR_NOERROR) {
      status_ = static_cast<int>(response->errstat);
    } else if (!response->variables) {
      status_ = kSnmpLibraryError;
    } else {
      const netsnmp_variable_list* v = response->variables;
      oid_.assign(v->name, v->name + v->name_length);
      if (v->type == SNMP_NOSUCHOBJECT) {
        status_ = kSnmpNoSuchObject;
      } else if (v->type == SNMP_NOSUCHINSTANCE) {
        status_ = kSnmpNoSuchInstance;
      } else if (v->type == SNMP_ENDOFMIBVIEW) {
        status_ = kSnmpEndOfMibView;
      } else {
        valueText_ = FormatValue(v, valueInteger_, valueIsInteger_);
        status_ = kSnmpOk;
        taken = true;
      }
    }
  } else if (rc == STAT_TIMEOUT) {
    status_ = kSnmpTimeout;
  } else {
    netsnmp_session* open = snmp_sess_session(handle);
    const int libErrno = open ? open->s_snmp_errno : 0;
    status_ = LibraryStatus(libErrno);
  }
  if (response) snmp_free_pdu(response);
  snmp_sess_close(handle);
  if (command == Command::Set && status_ != kSnmpOk) status_ = kSnmpSetFailed;
  return taken;
}

std::optional<std::string> SnmpSession::GetNextString() {
  if (!Request(Command::GetNext)) return std::nullopt;
  return valueText_;
}

long SnmpSession::GetNextInteger() {
  if (!Request(Command::GetNext)) return status_ > 0 ? -status_ : (status_ < 0 ? status_ : -1);
  if (valueIsInteger_) return valueInteger_;
  // A number sent as text.
  char* end = nullptr;
  long v = std::strtol(valueText_.c_str(), &end, 10);
  if (valueText_.empty() || (end && *end)) return -1;
  return v;
}

std::optional<std::string> SnmpSession::GetString() {
  auto keep = oid_;
  bool ok = Request(Command::Get);
  oid_ = keep;
  if (!ok) return std::nullopt;
  return valueText_;
}

int SnmpSession::SetString(const std::string& text) {
  SetStringValue(text);
  auto keep = oid_;
  Request(Command::Set);
  oid_ = keep;
  return status_ == kSnmpOk ? 0 : kSnmpSetFailed;
}

int SnmpSession::WalkColumn(const std::string& column, size_t maxAnswers, std::chrono::milliseconds bound,
                            const std::function<bool(const SnmpSession&)>& onAnswer) {
  auto columnIds = ParseOid(column);
  if (!columnIds) {
    status_ = kSnmpLibraryError;
    return status_;
  }
  oid_ = *columnIds;
  deadline_ = std::chrono::steady_clock::now() + bound;
  hasDeadline_ = true;
  std::vector<uint32_t> last = *columnIds;
  int result = 0;
  for (size_t count = 0; count < maxAnswers; ++count) {
    if (!Request(Command::GetNext)) {
      // The end of the agent's view ends the column as well.
      const bool end = status_ == kSnmpEndOfMibView || (version_ == 1 && status_ == SNMP_ERR_NOSUCHNAME);
      // A wait shortened to the bound may end a little before it (the library counts
      // whole microseconds on its own clock): its time-out is the bound as well.
      if (!end && (std::chrono::steady_clock::now() >= deadline_ || (status_ == kSnmpTimeout && cutByDeadline_)))
        status_ = kSnmpWalkBound;
      result = end ? 0 : status_;
      break;
    }
    const bool inColumn = oid_.size() > columnIds->size() &&
                          std::equal(columnIds->begin(), columnIds->end(), oid_.begin());
    if (!inColumn) break;
    if (!std::lexicographical_compare(last.begin(), last.end(), oid_.begin(), oid_.end())) {
      status_ = kSnmpLibraryError;  // an agent that does not move on
      result = status_;
      break;
    }
    last = oid_;
    if (!onAnswer(*this)) break;
  }
  hasDeadline_ = false;
  return result;
}

}  // namespace prcfg

// The device for the tests: snmpd on a free UDP port of 127.0.0.1, serving the
// device's MIB from a small data file through the simulator script (tools/devsim),
// with the v1 communities "public" (read) and "private" (read and write) and the v3
// user "qzuser" (MD5, "qzpassword1") and "qzprivate" (SHA "qzpassword1", AES
// "qzprivacy1"); and a TCP listener on 127.0.0.1 speaking the
// device side of the folder login. Both end with the object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace prcfg::test {

inline constexpr const char* kV3User = "qzuser";
inline constexpr const char* kV3Password = "qzpassword1";

class SnmpAgent {
 public:
  // data: the simulator's data file (see tools/devsim/devsim.py).
  explicit SnmpAgent(const std::string& data);
  ~SnmpAgent();
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;
  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  // Writes the port into the machine's device-service settings, so that every
  // session of the module talks to this agent.
  void UseForSessions() const;

 private:
  bool Start(const std::string& data);
  void Stop();
  std::string folder_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A UDP socket on 127.0.0.1 that takes requests and never answers.
class SilentAgent {
 public:
  SilentAgent();
  ~SilentAgent();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The device side of the folder login, one connection after the other. Each
// connection's request (length field and text) is recorded; the reply goes out in
// the given pieces, a short pause between them, and the connection is closed (or
// held open without a reply when `pieces` is empty and holdOpen is set).
class LoginPeer {
 public:
  LoginPeer(std::vector<std::string> pieces, bool holdOpen = false);
  ~LoginPeer();
  uint16_t port() const { return port_; }
  std::vector<std::string> Requests();
  void UseForLogin() const;

 private:
  void Serve();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> pieces_;
  bool holdOpen_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Writes one DWORD value of the device-service settings.
void SetDeviceSetting(const char16_t* name, uint32_t value);

}  // namespace prcfg::test

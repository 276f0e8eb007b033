/*
 * Plays the device's side on loopback: an snmpd child process answering from a text of OIDs, a UDP
 * socket that never replies, and a TCP listener that records login requests and sends scripted
 * replies. Each takes a port chosen by the system. UseForSessions and UseForLogin write that port
 * to the registry and must run before the code under test connects. An agent counts as running
 * only once it has answered a probe, so callers need to check for that. The login listener works
 * on its own thread and shares its recorded requests under a lock. The destructors end the process
 * or thread and release the sockets.
 */
#include "DeviceSimulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "SnmpSession.h"

extern char** environ;

namespace prcfg::test {

namespace {

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The port is
// only known to be free at that moment: once closed, another process may take it before the agent
// binds. Returns 0 on failure.
uint16_t FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The extra folders are tried before those in PATH. Empty PATH entries are skipped: "/a::/b" adds
// /a and /b only. Returns an empty string if no folder has an executable of that name.
std::string FindProgram(const std::string& name, const std::vector<std::string>& extra) {
  std::vector<std::string> dirs = extra;
  if (const char* path = getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find(':', start);
      if (end == std::string::npos) end = p.size();
      if (end > start) dirs.push_back(p.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const auto& d : dirs) {
    std::string f = d + "/" + name;
    if (access(f.c_str(), X_OK) == 0) return f;
  }
  return {};
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Creates the key if needed and stores the value as a DWORD. A failed ASSERT leaves only this
// function, not the calling test.
void SetDeviceSetting(const char16_t* name, uint32_t value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Qumbera\\SNMP\\DeviceServices", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD v = value;
  EXPECT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                           sizeof(v)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

SnmpAgent::SnmpAgent(const std::string& data) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array. If it fails,
  // folder_ stays empty and the agent never starts.
  char folder[] = "/tmp/qzdevsim-XXXXXX";
  if (!mkdtemp(folder)) return;
  folder_ = folder;
  // A new attempt picks a new port, which covers the case where the last one was taken in the
  // meantime.
  for (int attempt = 0; attempt < 3 && !running(); ++attempt) Start(data);
}

SnmpAgent::~SnmpAgent() {
  // The process goes first, since its log, pid file and persistent state lie in the folder removed
  // next. The error_code form keeps the destructor from throwing.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool SnmpAgent::Start(const std::string& data) {
  const std::string snmpd = FindProgram("snmpd", {"/usr/sbin", "/usr/local/sbin"});
  const std::string python = FindProgram("python3", {"/usr/bin"});
  if (snmpd.empty() || python.empty()) return false;
  port_ = FreePort(SOCK_DGRAM);
  if (!port_) return false;
  const std::string base = "." + DeviceEnterpriseOid();
  const std::string dataFile = folder_ + "/device.txt";
  const std::string conf = folder_ + "/agent.conf";
  const std::string persist = folder_ + "/persist";
  std::filesystem::create_directories(persist);
  WriteFile(dataFile, data);
  // "public" may read and "private" may also write, which the tests use to tell the two apart.
  // Requests below the base OID go to the Python script, which gets the data file as its last
  // argument.
  WriteFile(conf, "agentaddress udp:127.0.0.1:" + std::to_string(port_) +
                      "\n"
                      "rocommunity public 127.0.0.1\n"
                      "rwcommunity private 127.0.0.1\n"
                      "createUser " + std::string(kV3User) + " MD5 \"" + kV3Password + "\"\n"
                      "rwuser " + kV3User + " auth\n"
                      "createUser qzprivate SHA \"" + kV3Password + "\" AES \"qzprivacy1\"\n"
                      "rwuser qzprivate priv\n"
                      "pass_persist " + base + " " + python + " " + QZ_DEVSIM_SCRIPT + " mib " + base + " " +
                      dataFile + "\n");
  // The agent gets the test's environment with two changes: its persistent state goes to its own
  // folder, so nothing carries over between agents, and libraries preloaded into the test process
  // are not loaded into snmpd.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "SNMP_PERSISTENT_DIR=", 20) != 0 && strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  env.push_back("SNMP_PERSISTENT_DIR=" + persist);
  env.push_back("MIBS=");
  // Pointers are taken only after the last push_back, because a growing vector may move its
  // strings. env and args must outlive the spawn call.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // -f keeps snmpd in the foreground, so the spawned pid is the agent itself and can be waited for
  // and signalled. -C with -c makes it read this configuration only.
  std::vector<std::string> args = {snmpd, "-f", "-C", "-c", conf, "-Lf", folder_ + "/agent.log",
                                   "-p", folder_ + "/agent.pid"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, snmpd.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  pid_ = pid;
  // Ready once it answers.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    int st = 0;
    // The child has exited, for example because its port was taken. It is already reaped, so pid_
    // is cleared to keep Stop from signalling a number that may be reused.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    SnmpSession probe(base, 0, "127.0.0.1", 1);
    probe.SetPort(port_);
    probe.SetCommunity("public");
    // One short try per round brings the loop back soon to check whether the child is still alive.
    probe.SetTryTimeout(std::chrono::milliseconds(1000));
    probe.SetRetries(0);
    if (probe.GetNextString()) return true;
  }
  // Alive but silent for 15 seconds: it is stopped so that the next attempt does not leave a
  // second process behind.
  Stop();
  return false;
}

void SnmpAgent::Stop() {
  // Also guards the kill below, since a pid of -1 would signal every process the user may signal.
  // It makes a second call harmless.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int st = 0;
  // Allows about two seconds (100 times 20 ms) for a normal exit, then kills. waitpid runs on both
  // paths, so no zombie remains.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(20000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

void SnmpAgent::UseForSessions() const { SetDeviceSetting(u"SnmpPort", port_); }

SilentAgent::SilentAgent() {
  // The socket is bound but never read. Requests therefore vanish without the "port unreachable" a
  // closed port would cause, and the client runs into its timeout.
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

SilentAgent::~SilentAgent() {
  if (fd_ >= 0) close(fd_);
}

LoginPeer::LoginPeer(std::vector<std::string> pieces, bool holdOpen) : pieces_(std::move(pieces)), holdOpen_(holdOpen) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd_, 4) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  // The thread starts after listen, so a client may connect as soon as the constructor returns.
  thread_ = std::thread([this] { Serve(); });
}

LoginPeer::~LoginPeer() {
  // The flag has to be set before the join, or Serve would not end; the socket is closed only when
  // the thread no longer uses it.
  stop_ = true;
  thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> LoginPeer::Requests() {
  // Returns a copy, since the serving thread may be adding a request at the same time.
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

void LoginPeer::UseForLogin() const { SetDeviceSetting(u"LoginPort", port_); }

void LoginPeer::Serve() {
  // Waits in slices of 20 ms so that stop_ is noticed quickly. False means the time ran out or the
  // peer is stopping.
  auto readable = [this](int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_ && ms > 0) {
      if (poll(&p, 1, 20) > 0) return true;
      ms -= 20;
    }
    return false;
  };
  while (!stop_) {
    if (!readable(fd_, 1000000)) continue;
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) continue;
    std::string got;
    char buf[512];
    // The length field, then as many bytes as it gives.
    size_t want = 8;
    while (got.size() < want && readable(conn, 2000)) {
      ssize_t n = recv(conn, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // Once the eight digits are in, the target grows by their value: "00000084" makes it 92
      // bytes in all. If the client closes or stays quiet for two seconds, whatever has arrived is
      // recorded as it is.
      if (want == 8 && got.size() >= 8) want = 8 + static_cast<size_t>(atoi(got.substr(0, 8).c_str()));
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Stored before any reply goes out, so a client that has its answer can rely on Requests()
      // containing the request.
      requests_.push_back(got);
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // If the client has already gone, MSG_NOSIGNAL makes the send fail instead of raising
      // SIGPIPE, which would end the test process.
      send(conn, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
    }
    if (holdOpen_) {
      // Keep the connection until the client gives up.
      while (!stop_) {
        pollfd p{conn, POLLIN, 0};
        // Further input is read and dropped; only a closed or broken connection, or stop_, ends
        // the wait.
        if (poll(&p, 1, 20) > 0 && recv(conn, buf, sizeof(buf), 0) <= 0) break;
      }
    }
    close(conn);
  }
}

}  // namespace prcfg::test

/*
 * Logs a user in at the device over TCP and turns the outcome into one LoginResult. DeviceLogin
 * builds the request text first, so an oversized one is refused before any lookup or connection.
 * It then resolves the address, connects without blocking, sends the length field and the text,
 * and gathers the reply for IsLoginReplyValid to judge. One deadline, taken after the address
 * lookup, covers connect, sending and reply together. An address with no dotted form goes through
 * the IPX lookups instead and ends without a connection.
 */
#include "DeviceLogin.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "DeviceAddress.h"
#include "DeviceSettings.h"

namespace prcfg {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, so that each early return in DeviceLogin closes it. A copy would close the
// same descriptor a second time, so keep it in one place.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Never negative, because poll takes a negative time-out as "wait for ever". A remainder below one
// millisecond is cut to 0.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// True also when poll reports only an error or a hang-up; the caller learns that from its next
// socket call. An interrupted wait starts again with the time that is left, and with 0 left poll
// still looks once.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, MsLeft(deadline));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    // The socket does not block, so send may take just part of the data; the loop moves on by what
    // was taken. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool EqualsOneNoCase(std::string_view v) { return v.size() == 1 && v[0] == '1'; }

}  // namespace

std::optional<std::string> LoginRequestText(const std::string& user, const std::string& password, int folder) {
  std::string text = folder == 2 ? "<Request>ValidateUserPriveledge</Request>" : "<Request>ValidateUser</Request>";
  text += "<UserName>" + user + "</UserName><Password>" + password + "</Password>";
  // The tags alone take 73 characters, or 83 for folder 2, which leaves 182 or 172 for name and
  // password together. A NUL inside would end the text early for a reader that stops at the first
  // one.
  if (text.size() > kMaxLoginRequest || text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::string LoginLengthField(const std::string& request) {
  char field[16];
  // A 76-character request gives "00000077". LoginRequestText caps the text at 255, so the number
  // fits the eight digits.
  std::snprintf(field, sizeof(field), "%08zu", request.size() + 1);
  return std::string(field, 8);
}

bool IsLoginReplyValid(std::string_view reply) {
  // Only the part before the first NUL counts; without one, find gives npos and min picks the
  // whole size.
  reply = reply.substr(0, std::min(reply.size(), reply.find('\0')));
  constexpr std::string_view kOpen = "<ReturnValue>", kClose = "</ReturnValue>";
  size_t open = reply.find(kOpen);
  if (open == std::string_view::npos) return false;
  size_t start = open + kOpen.size();
  size_t close = reply.find(kClose, start);
  if (close == std::string_view::npos) return false;
  std::string_view value = reply.substr(start, close - start);
  if (value.size() > 9) return false;
  return EqualsOneNoCase(value);
}

bool ParseIpxAddress(const std::string& text, unsigned char network[4], unsigned char node[6]) {
  if (text.size() != 21 || (text[8] != ':' && text[8] != '-')) return false;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  unsigned char bytes[10];
  for (int i = 0; i < 10; ++i) {
    // Bytes 0 to 3 start at characters 0, 2, 4 and 6; bytes 4 to 9 skip the separator at 8 and
    // start at 9, 11 and so on up to 19.
    size_t at = i < 4 ? static_cast<size_t>(i * 2) : static_cast<size_t>(9 + (i - 4) * 2);
    int hi = hex(text[at]), lo = hex(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  // The caller's arrays are written only after all ten bytes have parsed, so a failure leaves them
  // as they were.
  std::copy(bytes, bytes + 4, network);
  std::copy(bytes + 4, bytes + 10, node);
  return true;
}

LoginResult DeviceLogin(const std::string& deviceAddress, const std::string& printerName, int folder,
                        const std::string& user, const std::string& password) {
  auto request = LoginRequestText(user, password, folder);
  if (!request) return LoginResult::RequestTooLong;

  auto ip = HostToDottedIp(deviceAddress);
  if (!ip) {
    // The IPX form: the device must be found first; no IPX socket can be opened here.
    std::string ipx;
    if (!FindIpxDeviceBySap(deviceAddress, ipx)) LookupMappedPrinterAddress(printerName, deviceAddress, ipx);
    unsigned char network[4], node[6];
    if (ipx.empty() || !ParseIpxAddress(ipx, network, node)) return LoginResult::NoDevice;
    return LoginResult::NoTransport;
  }

  const DeviceSettings settings = LoadDeviceSettings();
  const auto deadline = Clock::now() + settings.loginTimeout;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(settings.loginPort);
  if (inet_pton(AF_INET, ip->c_str(), &peer.sin_addr) != 1) return LoginResult::NotResponding;
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd() < 0) return LoginResult::NotResponding;
  if (connect(s.fd(), reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
    // EINPROGRESS is the normal start of a non-blocking connect. The socket turns writable when
    // the attempt ends, whether it worked or not, so SO_ERROR has to be read to tell the two
    // apart.
    if (errno != EINPROGRESS || !WaitFor(s.fd(), POLLOUT, deadline)) return LoginResult::NotResponding;
    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return LoginResult::NotResponding;
  }
  const std::string field = LoginLengthField(*request);
  if (!SendAll(s.fd(), field.data(), field.size(), deadline)) return LoginResult::NotResponding;
  // The extra byte is the string's NUL, which the length field has already counted.
  if (!SendAll(s.fd(), request->c_str(), request->size() + 1, deadline)) return LoginResult::NotResponding;

  // The reply: up to 100 bytes, until the peer closes or the closing tag has come.
  std::string reply;
  char buffer[kMaxLoginReply];
  while (reply.size() < kMaxLoginReply && reply.find("</ReturnValue>") == std::string::npos) {
    if (!WaitFor(s.fd(), POLLIN, deadline)) break;
    // Asking for no more than the room left keeps the reply within kMaxLoginReply and the read
    // within the buffer.
    ssize_t n = recv(s.fd(), buffer, kMaxLoginReply - reply.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  // A time-out or close after some bytes still goes to the check, where a reply without its
  // closing tag counts as Invalid.
  if (reply.empty()) return LoginResult::NotResponding;
  return IsLoginReplyValid(reply) ? LoginResult::Valid : LoginResult::Invalid;
}

}  // namespace prcfg

// The device-folder login: one request with the device user's name and password and
// one reply that says whether the device accepts them (or, for folder number 2,
// whether the user has administrator rights).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prcfg {

enum class LoginResult {
  Valid,           // "Welcome..."
  Invalid,         // refused: 5010 for folder 2, else 5011
  NotResponding,   // no connection, or no reply in time: 5012
  RequestTooLong,  // the name and password do not fit the request (255 characters)
  NoDevice,        // an IPX device that no lookup finds: nothing is shown
  NoTransport,     // an IPX device: this system opens no IPX sockets ("ERROR on socket()")
};

inline constexpr size_t kMaxLoginRequest = 255;
inline constexpr size_t kMaxLoginReply = 100;

// The request text, or nullopt when it would be longer than 255 characters.
std::optional<std::string> LoginRequestText(const std::string& user, const std::string& password, int folder);
// The 8-character length field of a TCP request: the text's length plus its NUL.
std::string LoginLengthField(const std::string& request);
// True when the reply's <ReturnValue> is "1" (any case).
bool IsLoginReplyValid(std::string_view reply);
// Splits an IPX address (8 hex digits, ':' or '-', 12 hex digits).
bool ParseIpxAddress(const std::string& text, unsigned char network[4], unsigned char node[6]);

// Logs in at the device (the address as the address resolution gave it; the
// printer name for the IPX lookups). The connect and the reply have the time-out of
// the "LoginTimeout" setting; the port is the "LoginPort" setting (6666).
LoginResult DeviceLogin(const std::string& deviceAddress, const std::string& printerName, int folder,
                        const std::string& user, const std::string& password);

}  // namespace prcfg

// The system's own names for what it makes for a while (qz/ownname.h).
#include <qz/ownname.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace qz {

namespace {

constexpr std::string_view kMark = ".qz~";
constexpr std::string_view kSides[] = {"-journal", "-wal", "-shm"};

// Plain decimal (no sign, no leading zero) of at most `largest`; nothing otherwise.
std::optional<unsigned long long> Decimal(std::string_view digits, unsigned long long largest) {
  if (digits.empty() || digits.size() > 19 || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

std::string_view CutStem(std::string_view stem) { return stem.substr(0, kOwnNameStemMost); }

}  // namespace

std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial, pid_t maker) {
  std::string name = ".";
  name += CutStem(stem);
  name += kMark;
  name += std::to_string(maker) + "-" + std::to_string(serial) + ".";
  name += kind;
  return name;
}

std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial) {
  return MakeOwnName(stem, kind, serial, ::getpid());
}

std::optional<OwnName> ParseOwnName(std::string_view entry) {
  if (entry.size() < 2 || entry[0] != '.') return std::nullopt;
  OwnName own;
  for (const std::string_view side : kSides)
    if (entry.size() > side.size() && entry.substr(entry.size() - side.size()) == side) {
      own.side = entry.substr(entry.size() - side.size());
      entry.remove_suffix(side.size());
      break;
    }
  const size_t dot = entry.rfind('.');
  if (dot == 0) return std::nullopt;
  own.kind = entry.substr(dot + 1);
  if (own.kind.empty() || own.kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
    return std::nullopt;
  const std::string_view body = entry.substr(1, dot - 1);  // "<stem>.qz~<pid>-<n>"
  const size_t mark = body.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  own.stem = body.substr(0, mark);
  const std::string_view numbers = body.substr(mark + kMark.size());
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = Decimal(numbers.substr(0, dash), unsigned(std::numeric_limits<pid_t>::max()));
  const auto serial = Decimal(numbers.substr(dash + 1), std::numeric_limits<unsigned long long>::max() / 10);
  if (!pid || !serial || *pid == 0) return std::nullopt;
  own.maker = pid_t(*pid);
  own.serial = *serial;
  return own;
}

bool OwnNameIsFor(const OwnName& own, std::string_view name) { return own.stem == CutStem(name); }

bool ProcessGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace qz

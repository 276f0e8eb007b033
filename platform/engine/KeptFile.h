// Inside the engine: answers kept in a file across processes (fontconfig's answers,
// the Fonts folder's index). What tells one state of a file from another, the bytes
// of a kept file (little-endian numbers, strings with their length, a header with a
// magic, a version, the body's size and checksum), a reader that checks every length
// against what is left, and reading and writing a file whole.
#pragma once

#include <qz/fileidentity.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine::detail {

// What tells one state of a file or folder from another: a file replaced or rewritten
// in place has another identity, size or time; a folder whose entries were added,
// removed or renamed has other times (FileIdentity::Unchanged).
using qz::FileIdentity;
using qz::IdentityOf;

// A time as kept: nanoseconds since the epoch.
std::int64_t Nanoseconds(const timespec& t);

// A path's identity; a path that did not exist is recorded as absent and stays valid
// while it is still absent.
struct Stamp {
  std::string path;
  bool present = false;
  FileIdentity identity;
  bool operator==(const Stamp& o) const {
    return path == o.path && present == o.present && (!present || identity.Unchanged(o.identity));
  }
};

Stamp StampOf(const std::string& path);
bool StillSame(const Stamp& s);

// The real-time clock's coarse tick, in nanoseconds as file times are. A file whose
// change time is not before the tick in which it was read may change again within
// that tick with its times as they were: what was read of it is not kept for other
// processes.
std::int64_t CoarseNow();

// The user's folder of kept answers about the host's fonts: $XDG_CACHE_HOME/qz, else
// ~/.cache/qz, else (a user without either) the machine root's cache folder.
std::string UserCacheFolder();

// The face files (.ttf, .otf, .ttc in any case) directly in a folder, by name;
// `whole` is false when the folder could not be read to its end.
std::vector<std::string> FaceFilesIn(const std::string& folder, bool* whole = nullptr);
// The machine's Fonts folder on the host, for the machine root in force: found once
// for the root, and found again when the folder no longer stats as a folder; a missing
// one is looked for again only once the folder that would hold it has changed. `folder`
// gets its stat when asked; false when it is not there as a folder.
bool FontsFolder(std::string* path, struct stat* folder = nullptr);

// ------------------------------------------------------------ writing
void PutU32(std::string& out, std::uint32_t v);
void PutU64(std::string& out, std::uint64_t v);
void PutString(std::string& out, std::string_view s);
void PutStamp(std::string& out, const Stamp& s);

std::uint64_t Fnv1a(std::string_view bytes);

// The whole file: the header (magic, version, body size and checksum), then the body.
constexpr size_t kKeptHeaderSize = 8 + 4 + 4 + 8 + 8;
std::string Framed(const char (&magic)[8], std::uint32_t version, std::string_view body);
// The body of a file framed with this magic and version, when it is whole.
std::optional<std::string_view> Unframed(std::string_view bytes, const char (&magic)[8], std::uint32_t version);

// ------------------------------------------------------------ reading
// Reads a body with every length checked against what is left; once a read fails,
// every later one answers zero and ok() stays false.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return pos_ == bytes_.size(); }
  size_t left() const { return bytes_.size() - pos_; }

  std::uint64_t Uint(int width);
  bool Flag();
  std::string String();
  // A count of records at least `minSize` bytes each: never more than the bytes left hold.
  size_t Count(size_t minSize);
  Stamp ReadStamp();
  std::uint64_t Fail() {
    ok_ = false;
    return 0;
  }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

constexpr size_t kMinStamp = 4 + 1 + 5 * 8;

// ------------------------------------------------------------ files
// A kept file's bytes, when it is no larger than `cap` and is read as the system's own
// (qz/userfile.h: at its own place, a plain file of the user's in a folder of the
// user's that nobody else may change); nothing otherwise.
std::optional<std::string> ReadWhole(const std::string& path, size_t cap);
// Written whole under a name of this process's own, then renamed into place, at the
// file's own place (a link there is replaced, never written through); the folder (and
// any above it) is made, the user's alone, when missing. Nothing is written in a
// folder whose files ReadWhole would not read, and a file that cannot be written is
// left as it was.
void WriteWhole(const std::string& folder, const std::string& path, const std::string& bytes);

}  // namespace qz::engine::detail

// Answers kept in a file across processes: stamps, the bytes of a kept file and
// reading and writing one whole (see KeptFile.h).
#include "KeptFile.h"

#include <qz/userfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace qz::engine::detail {

std::int64_t Nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

namespace {
// Whole seconds rounded down and the nanoseconds after them, for any count read.
timespec FromNanoseconds(std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000, rest = ns % 1000000000;
  if (rest < 0) {
    seconds -= 1;
    rest += 1000000000;
  }
  return {time_t(seconds), long(rest)};
}
}  // namespace

Stamp StampOf(const std::string& path) {
  Stamp s;
  s.path = path;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.identity = IdentityOf(st);
  return s;
}

bool StillSame(const Stamp& s) { return StampOf(s.path) == s; }

std::int64_t CoarseNow() {
  struct timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::vector<std::string> FaceFilesIn(const std::string& folder, bool* whole) {
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (entry.is_regular_file(ec) && (ext == ".ttf" || ext == ".otf" || ext == ".ttc")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (whole) *whole = !ec;
  return files;
}

// ------------------------------------------------------------ writing
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutString(std::string& out, std::string_view s) {
  PutU32(out, std::uint32_t(s.size()));
  out.append(s);
}

void PutStamp(std::string& out, const Stamp& s) {
  PutString(out, s.path);
  out.push_back(s.present ? '\1' : '\0');
  PutU64(out, s.identity.device);
  PutU64(out, s.identity.inode);
  PutU64(out, std::uint64_t(s.identity.size));
  PutU64(out, std::uint64_t(Nanoseconds(s.identity.modified)));
  PutU64(out, std::uint64_t(Nanoseconds(s.identity.changed)));
}

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Framed(const char (&magic)[8], std::uint32_t version, std::string_view body) {
  std::string out(magic, sizeof magic);
  out.reserve(kKeptHeaderSize + body.size());
  PutU32(out, version);
  PutU32(out, 0);
  PutU64(out, body.size());
  PutU64(out, Fnv1a(body));
  out.append(body);
  return out;
}

std::optional<std::string_view> Unframed(std::string_view bytes, const char (&magic)[8], std::uint32_t version) {
  if (bytes.size() < kKeptHeaderSize || std::memcmp(bytes.data(), magic, sizeof magic) != 0) return std::nullopt;
  Reader header(bytes.substr(sizeof magic, kKeptHeaderSize - sizeof magic));
  const std::uint64_t got = header.Uint(4);
  header.Uint(4);
  const std::uint64_t size = header.Uint(8), sum = header.Uint(8);
  if (got != version || size != bytes.size() - kKeptHeaderSize) return std::nullopt;
  const std::string_view body = bytes.substr(kKeptHeaderSize);
  if (Fnv1a(body) != sum) return std::nullopt;
  return body;
}

// ------------------------------------------------------------ reading
std::uint64_t Reader::Uint(int width) {
  if (!ok_ || left() < size_t(width)) return Fail();
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
  pos_ += size_t(width);
  return v;
}

bool Reader::Flag() {
  std::uint64_t v = Uint(1);
  if (v > 1) Fail();
  return v == 1;
}

std::string Reader::String() {
  std::uint64_t n = Uint(4);
  if (!ok_ || n > left()) return Fail(), std::string();
  std::string s(bytes_.substr(pos_, size_t(n)));
  pos_ += size_t(n);
  return s;
}

size_t Reader::Count(size_t minSize) {
  std::uint64_t n = Uint(4);
  if (!ok_ || n > left() / minSize) return Fail(), 0;
  return size_t(n);
}

Stamp Reader::ReadStamp() {
  Stamp s;
  s.path = String();
  s.present = Flag();
  s.identity.device = dev_t(Uint(8));
  s.identity.inode = ino_t(Uint(8));
  s.identity.size = off_t(Uint(8));
  s.identity.modified = FromNanoseconds(std::int64_t(Uint(8)));
  s.identity.changed = FromNanoseconds(std::int64_t(Uint(8)));
  return s;
}

// ------------------------------------------------------------ files
// A kept file is read as the system's own (qz/userfile.h): at its own place, in a
// folder of the user's that nobody else may change, and without waiting on a pipe put
// there. Whatever else is there reads as no file, and the answers are found afresh.
std::optional<std::string> ReadWhole(const std::string& path, size_t cap) {
  const int fd = OpenUserFileToRead(path, nullptr, true);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && std::uint64_t(st.st_size) <= cap) {
    std::string data(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
      ssize_t n = read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    // A file that grew meanwhile is not whole either.
    char more;
    if (got == data.size() && read(fd, &more, 1) == 0) bytes = std::move(data);
  }
  close(fd);
  return bytes;
}

void WriteWhole(const std::string& folder, const std::string& path, const std::string& bytes) {
  // The folder is made with every folder above it that is missing (the user's cache
  // folder may not be made yet), as every user's folder is.
  if (!MakeUserFolder(folder).ok()) return;
  // Kept only in a folder whose files are read back (see ReadWhole): in another, the
  // answers go unkept. A link at the file's place is taken away, not written through.
  int dir = -1;
  std::string name;
  const int fd = OpenUserFileToRead(path, nullptr, true, &dir, &name);
  if (fd >= 0) close(fd);
  if (dir < 0) return;
  struct stat st{};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) unlinkat(dir, name.c_str(), 0);
  close(dir);
  // Written whole, as every user's file is; not waited for on its way to the disk: a
  // reader checks it against its checksum and makes it again when it does not match.
  (void)WriteUserCacheFile(path, bytes);
}

}  // namespace qz::engine::detail

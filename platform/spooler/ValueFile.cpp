// Reading and writing the spooler's value files.
#include "ValueFile.h"

#include <qz/platform.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qz {
// Turns a list of named, typed values into one checksummed file image and back, and moves such
// images to and from disk. Saving encodes the list, writes it to a temporary file and renames that
// over the target. Loading reads the whole file and hands it to the parser, which returns values
// only if every length, the checksum and every name hold up. Damage is described in a debug line,
// while callers get a Win32 error code.
void AddDebugLine(std::u16string line);  // system.cpp
}

namespace qz::spool {

namespace {

// Built once, on first use. Each entry is the effect of one byte on the CRC, worked out bit by bit
// from the low end with the reflected CRC-32 polynomial. Entry 0x80 shows it: seven shifts bring
// it down to 1, and the eighth step gives 0xEDB88320.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// Copies the bytes because a record may start at any offset: 3 bytes of data in one record put the
// next header at an odd address. The caller checks that 4 bytes are there.
uint32_t ReadU32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Returns false so that a check can record its reason and leave in one statement. `why` may be
// null.
bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

// Meant for the writing side: an error without a case of its own becomes ERROR_CANTWRITE.
// LoadValues chooses its codes itself.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_CANTWRITE;
  }
}

}  // namespace

// The usual CRC-32, starting with all bits set and inverted at the end. Empty input gives 0, and
// the text "123456789" gives 0xCBF43926.
uint32_t Crc32(std::span<const BYTE> bytes) {
  const auto& t = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (BYTE b : bytes) c = t[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Fills `out` only after the whole image has passed; on failure it is left empty. The header and
// checksum are tested before any record is walked, but the lengths inside the records are still
// checked one by one.
bool ParseValues(std::span<const BYTE> bytes, std::vector<Value>& out, std::string* why) {
  out.clear();
  if (bytes.size() < sizeof(ValueFileHeader)) return Fail(why, "shorter than its header");
  if (bytes.size() > kMaxFileBytes) return Fail(why, "too large");
  ValueFileHeader header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.magic, "QZSV", 4) != 0) return Fail(why, "not a value file");
  if (header.version != kValueFileVersion) return Fail(why, "unknown version");
  std::span<const BYTE> body = bytes.subspan(sizeof header);
  if (header.bodySize != body.size()) return Fail(why, "length does not match its header");
  if (Crc32(body) != header.bodyCrc) return Fail(why, "checksum does not match");
  // Bounds the count before memory is reserved for it. A record takes at least its 12-byte header,
  // so a 24-byte body can hold two at most.
  if (header.count > body.size() / sizeof(ValueRecordHeader)) return Fail(why, "too many records for its length");
  std::vector<Value> values;
  values.reserve(header.count);
  size_t pos = 0;
  for (uint32_t i = 0; i < header.count; ++i) {
    // `pos` never passes the end of the body, so the subtraction cannot wrap. The lengths below
    // are compared with what remains for the same reason.
    if (body.size() - pos < sizeof(ValueRecordHeader)) return Fail(why, "record header cut short");
    uint32_t type = ReadU32(body.data() + pos);
    uint32_t nameBytes = ReadU32(body.data() + pos + 4);
    uint32_t dataBytes = ReadU32(body.data() + pos + 8);
    pos += sizeof(ValueRecordHeader);
    if (nameBytes % 2 != 0 || nameBytes > kMaxNameBytes) return Fail(why, "bad name length");
    if (nameBytes > body.size() - pos) return Fail(why, "name cut short");
    Value v;
    v.type = type;
    v.name.resize(nameBytes / 2);
    if (nameBytes) std::memcpy(v.name.data(), body.data() + pos, nameBytes);
    pos += nameBytes;
    if (v.name.find(u'\0') != std::u16string::npos) return Fail(why, "NUL inside a name");
    if (dataBytes > body.size() - pos) return Fail(why, "data cut short");
    v.data.assign(body.data() + pos, body.data() + pos + dataBytes);
    pos += dataBytes;
    // Names are unique without regard to case, because FindValue returns the first match and a
    // second "LASER" after "Laser" could not be reached.
    if (FindValue(values, v.name)) return Fail(why, "a name stored twice");
    values.push_back(std::move(v));
  }
  if (pos != body.size()) return Fail(why, "bytes after the last record");
  out = std::move(values);
  return true;
}

std::vector<BYTE> EncodeValues(const std::vector<Value>& values) {
  // Leaves room for the header, which is filled in last because its size and checksum depend on
  // the finished body. One value named "A" with 4 bytes of data makes a body of 12 + 2 + 4 = 18
  // bytes and a file of 38.
  std::vector<BYTE> out(sizeof(ValueFileHeader));
  for (const Value& v : values) {
    ValueRecordHeader rec{v.type, uint32_t(v.name.size() * 2), uint32_t(v.data.size())};
    const BYTE* r = reinterpret_cast<const BYTE*>(&rec);
    out.insert(out.end(), r, r + sizeof rec);
    const BYTE* n = reinterpret_cast<const BYTE*>(v.name.data());
    out.insert(out.end(), n, n + v.name.size() * 2);
    out.insert(out.end(), v.data.begin(), v.data.end());
  }
  ValueFileHeader header;
  std::memcpy(header.magic, "QZSV", 4);
  header.version = kValueFileVersion;
  header.count = uint32_t(values.size());
  header.bodySize = uint32_t(out.size() - sizeof header);
  header.bodyCrc = Crc32(std::span<const BYTE>(out).subspan(sizeof header));
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

DWORD LoadValues(const std::string& path, std::vector<Value>& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A file that does not exist yet is an ordinary case for the caller, so it gets its own code
    // and no debug line.
    if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
    AddDebugLine(u"spooler: cannot open " + Widen(path));
    return ERROR_CANTREAD;
  }
  struct stat st;
  std::vector<BYTE> bytes;
  // The size is checked before the buffer is made. Anything but a regular file is refused, since
  // its st_size would not tell how much there is to read.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxFileBytes;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 bytes means the file became shorter after fstat. The loop ends, and the
      // comparison below reports the file as unreadable.
      if (n <= 0) break;
      done += size_t(n);
    }
    ok = done == bytes.size();
  }
  ::close(fd);
  // This text stands when reading itself failed, because ParseValues is not called then. Otherwise
  // the parser replaces it with its own reason.
  std::string why = "cannot be read";
  if (!ok || !ParseValues(bytes, out, &why)) {
    AddDebugLine(u"spooler: damaged file " + Widen(path) + u": " + Widen(why));
    return ERROR_CANTREAD;
  }
  return ERROR_SUCCESS;
}

DWORD SaveValues(const std::string& path, const std::vector<Value>& values) {
  std::vector<BYTE> bytes = EncodeValues(values);
  // The same limit that loading applies, so a file too large to be read back does not replace a
  // readable one.
  if (bytes.size() > kMaxFileBytes) return ERROR_NOT_ENOUGH_MEMORY;
  // The temporary file lies in the target's folder because rename cannot cross file systems. The
  // process id keeps two processes from writing to the same one.
  std::string temp = path + ".new" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFromErrno(errno);
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes and sets no error is treated as a full disk; trying again
      // could loop forever.
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += size_t(n);
  }
  // Some file systems report a failed write only at close, so its result counts too. An earlier
  // error is kept, being the cause. The rename follows only when nothing failed, so the old file
  // stays whole until then.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return ErrorFromErrno(err);
  }
  return ERROR_SUCCESS;
}

// The pointer leads into the vector and is valid until the vector is changed.
Value* FindValue(std::vector<Value>& values, std::u16string_view name) {
  for (Value& v : values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

const Value* FindValue(const std::vector<Value>& values, std::u16string_view name) {
  for (const Value& v : values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

}  // namespace qz::spool

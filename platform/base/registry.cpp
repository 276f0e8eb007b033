// The registry of the stand-in machine.
//
// Three hives live in <root>/registry: HKEY_LOCAL_MACHINE in "machine.hive",
// HKEY_CURRENT_USER in "user.hive" and HKEY_USERS in "users.hive";
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Every change is written
// through at once (a temporary file renamed over the hive, under a lock file that
// other processes respect too), and a hive whose file changed since it was read is
// read again, so processes sharing a root see each other's changes. A handle names
// its key by path; after the root changes (ResetRegistryCache) it answers
// ERROR_KEY_DELETED.
#include <qz/platform.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// ------------------------------------------------------------ the tree

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Key {
  std::u16string name;
  std::vector<Value> values;                 // in the order they were made
  std::vector<std::unique_ptr<Key>> subkeys;  // in the order of their upper-case names
};

bool LessNoCase(const std::u16string& a, const std::u16string& b) { return qz::ToUpper(a) < qz::ToUpper(b); }

Key* FindSubkey(Key& k, std::u16string_view name) {
  for (auto& s : k.subkeys)
    if (qz::EqualsNoCase(s->name, name)) return s.get();
  return nullptr;
}

Key* AddSubkey(Key& k, const std::u16string& name) {
  auto key = std::make_unique<Key>();
  key->name = name;
  auto at = std::lower_bound(k.subkeys.begin(), k.subkeys.end(), name,
                             [](const std::unique_ptr<Key>& s, const std::u16string& n) { return LessNoCase(s->name, n); });
  return k.subkeys.insert(at, std::move(key))->get();
}

Value* FindValue(Key& k, std::u16string_view name) {
  for (auto& v : k.values)
    if (qz::EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

// The key at the path below `from`; made when `create` is set, else NULL when absent.
Key* Walk(Key* from, const std::vector<std::u16string>& path, size_t count, bool create) {
  Key* k = from;
  for (size_t i = 0; k && i < count; ++i) {
    Key* next = FindSubkey(*k, path[i]);
    k = next ? next : create ? AddSubkey(*k, path[i]) : nullptr;
  }
  return k;
}

// ------------------------------------------------------------ the hive file
//
// A 24-byte header, then the root key. A key: its name (UINT16 count of UTF-16 units,
// the units), UINT32 count of values, each value (name as above, UINT32 type, UINT32
// count of data bytes, the bytes), UINT32 count of subkeys, each subkey. Little-endian.

#pragma pack(push, 1)
struct HiveFileHeader {
  char magic[8];      // "QZHIVE\r\n"
  uint32_t version;   // 1
  uint32_t bodySize;  // bytes after the header
  uint32_t checksum;  // FNV-1a of those bytes
  uint32_t reserved;  // 0
};
#pragma pack(pop)
static_assert(sizeof(HiveFileHeader) == 24);
static_assert(offsetof(HiveFileHeader, magic) == 0);
static_assert(offsetof(HiveFileHeader, version) == 8);
static_assert(offsetof(HiveFileHeader, bodySize) == 12);
static_assert(offsetof(HiveFileHeader, checksum) == 16);
static_assert(offsetof(HiveFileHeader, reserved) == 20);

constexpr char kHiveMagic[8] = {'Q', 'Z', 'H', 'I', 'V', 'E', '\r', '\n'};
constexpr uint32_t kHiveVersion = 1;

uint32_t Fnv1a(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void Put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void PutName(std::string& out, const std::u16string& s) {
  Put16(out, uint16_t(s.size()));
  for (char16_t c : s) Put16(out, c);
}

void WriteKey(std::string& out, const Key& k) {
  PutName(out, k.name);
  Put32(out, uint32_t(k.values.size()));
  for (const Value& v : k.values) {
    PutName(out, v.name);
    Put32(out, v.type);
    Put32(out, uint32_t(v.data.size()));
    out.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  }
  Put32(out, uint32_t(k.subkeys.size()));
  for (const auto& s : k.subkeys) WriteKey(out, *s);
}

std::string Serialize(const Key& root) {
  std::string body;
  WriteKey(body, root);
  std::string out(kHiveMagic, sizeof kHiveMagic);
  Put32(out, kHiveVersion);
  Put32(out, uint32_t(body.size()));
  Put32(out, Fnv1a(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  Put32(out, 0);
  return out + body;
}

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  size_t left() const { return n_ - at_; }
  bool U16(uint16_t& v) {
    if (left() < 2) return false;
    v = uint16_t(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (left() < 4) return false;
    v = uint32_t(p_[at_]) | uint32_t(p_[at_ + 1]) << 8 | uint32_t(p_[at_ + 2]) << 16 | uint32_t(p_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool Name(std::u16string& s, size_t max) {
    uint16_t n;
    if (!U16(n) || n > max || left() < size_t(n) * 2) return false;
    s.resize(n);
    for (auto& c : s) {
      uint16_t u = 0;
      U16(u);
      c = char16_t(u);
    }
    return true;
  }
  bool Bytes(std::vector<BYTE>& out, size_t n) {
    if (left() < n) return false;
    out.assign(p_ + at_, p_ + at_ + n);
    at_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// Reads one key; false with the reason when the bytes do not make a sound key.
bool ReadKey(Reader& r, Key& k, size_t depth, std::string& why) {
  if (depth > kMaxDepth) return why = "keys nested too deeply", false;
  if (!r.Name(k.name, kMaxKeyName)) return why = "bad key name", false;
  if ((depth == 0) != k.name.empty() || k.name.find(u'\\') != std::u16string::npos)
    return why = "bad key name", false;
  uint32_t count;
  // The smallest value takes 10 bytes and the smallest key 10.
  if (!r.U32(count) || size_t(count) * 10 > r.left()) return why = "bad value count", false;
  std::set<std::u16string> seen;
  k.values.resize(count);
  for (Value& v : k.values) {
    uint32_t size;
    if (!r.Name(v.name, kMaxValueName) || !r.U32(v.type) || !r.U32(size) || !r.Bytes(v.data, size))
      return why = "bad value", false;
    if (!seen.insert(qz::ToUpper(v.name)).second) return why = "value named twice", false;
  }
  if (!r.U32(count) || size_t(count) * 10 > r.left()) return why = "bad subkey count", false;
  seen.clear();
  k.subkeys.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto sub = std::make_unique<Key>();
    if (!ReadKey(r, *sub, depth + 1, why)) return false;
    if (!seen.insert(qz::ToUpper(sub->name)).second) return why = "key named twice", false;
    k.subkeys.push_back(std::move(sub));
  }
  std::sort(k.subkeys.begin(), k.subkeys.end(),
            [](const std::unique_ptr<Key>& a, const std::unique_ptr<Key>& b) { return LessNoCase(a->name, b->name); });
  return true;
}

std::unique_ptr<Key> Deserialize(const std::string& bytes, std::string& why) {
  if (bytes.size() < sizeof(HiveFileHeader)) return why = "file too short", nullptr;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  Reader head(p + 8, 16);
  uint32_t version, bodySize, checksum, reserved;
  head.U32(version);
  head.U32(bodySize);
  head.U32(checksum);
  head.U32(reserved);
  if (std::memcmp(p, kHiveMagic, sizeof kHiveMagic) != 0) return why = "not a hive file", nullptr;
  if (version != kHiveVersion) return why = "unknown hive version", nullptr;
  if (bodySize != bytes.size() - sizeof(HiveFileHeader)) return why = "file size does not match", nullptr;
  const uint8_t* body = p + sizeof(HiveFileHeader);
  if (Fnv1a(body, bodySize) != checksum) return why = "checksum does not match", nullptr;
  Reader r(body, bodySize);
  auto root = std::make_unique<Key>();
  if (!ReadKey(r, *root, 0, why)) return nullptr;
  if (r.left() != 0) return why = "bytes after the root key", nullptr;
  return root;
}

// ------------------------------------------------------------ hives

enum HiveId { kMachine, kUser, kUsers, kHiveCount };
const char* const kHiveFiles[kHiveCount] = {"machine", "user", "users"};

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime = 0, ctime = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

struct Hive {
  std::string path;           // the hive file; empty until the root is known
  std::unique_ptr<Key> root;  // NULL until read, or when the file is damaged
  bool loaded = false;
  FileStamp stamp;            // of the file as last read or written
  std::string head;           // its first bytes (the header, with the body's checksum)
};

struct Registry {
  std::mutex lock;
  uint64_t generation = 1;
  Hive hives[kHiveCount];
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: modules may close keys at exit
  return *r;
}

// The keys a machine has before anything was written.
std::unique_ptr<Key> EmptyHive(int hive) {
  auto root = std::make_unique<Key>();
  std::vector<std::u16string> path;
  if (hive == kMachine) {
    path = {u"SOFTWARE", u"Classes"};
    Walk(root.get(), path, path.size(), true);
    path = {u"SYSTEM"};
  } else if (hive == kUser) {
    path = {u"Software"};
  } else {
    path = {u".DEFAULT"};
  }
  Walk(root.get(), path, path.size(), true);
  return root;
}

void PreparePath(Hive& h, int id) {
  if (h.path.empty()) h.path = qz::SystemRoot() + "/registry/" + kHiveFiles[id] + ".hive";
}

std::string HeadOf(const std::string& path) {
  char buf[sizeof(HiveFileHeader)];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n;
  do n = ::pread(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Brings the hive up to date with its file. File times are coarse, so a file whose
// times, size and inode look unchanged must also still carry the same header.
LSTATUS Refresh(Hive& h, int id) {
  FileStamp now = StampOf(h.path);
  if (h.loaded && now == h.stamp && (!now.exists || HeadOf(h.path) == h.head))
    return h.root ? ERROR_SUCCESS : ERROR_BADDB;
  h.root.reset();
  h.loaded = false;
  if (!now.exists) {
    h.root = EmptyHive(id);
    h.loaded = true;
    h.stamp = now;
    return ERROR_SUCCESS;
  }
  std::string bytes;
  int fd = ::open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERROR_CANTOPEN;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
  }
  ::close(fd);
  std::string why;
  h.root = Deserialize(bytes, why);
  h.loaded = true;
  h.stamp = now;
  h.head = bytes.substr(0, sizeof(HiveFileHeader));
  if (!h.root) {
    // The file is left as it is: nothing is written to a damaged hive.
    OutputDebugStringW(qz::Widen("registry: the hive " + h.path + " is damaged (" + why + ")").c_str());
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

bool Save(Hive& h) {
  std::string bytes = Serialize(*h.root);
  std::string tmp = h.path + ".~" + std::to_string(::getpid());
  bool ok = false;
  ::mkdir((qz::SystemRoot() + "/registry").c_str(), 0777);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    ok = ::close(fd) == 0 && done == bytes.size() && ::rename(tmp.c_str(), h.path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
  }
  if (ok) {
    h.stamp = StampOf(h.path);
    h.head = bytes.substr(0, sizeof(HiveFileHeader));
  } else {
    h.loaded = false;  // the change did not reach the file: read it again next time
    h.root.reset();
  }
  return ok;
}

// Held while a hive is changed, by every process sharing the root.
class HiveFileLock {
 public:
  explicit HiveFileLock(const std::string& hivePath) {
    fd_ = ::open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~HiveFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HiveFileLock(const HiveFileLock&) = delete;
  HiveFileLock& operator=(const HiveFileLock&) = delete;

 private:
  int fd_ = -1;
};

// ------------------------------------------------------------ handles

struct KeyHandle : qz::HandleObject {
  uint64_t generation = 0;
  int hive = kMachine;
  std::vector<std::u16string> path;
  REGSAM access = 0;
};

struct Target {
  int hive = kMachine;
  std::vector<std::u16string> path;
  REGSAM access = 0;
  bool predefined = false;
};

REGSAM GrantedAccess(REGSAM sam) {
  REGSAM a = sam & (KEY_ALL_ACCESS | kDelete);
  if (sam & (kMaximumAllowed | kGenericAll)) a |= KEY_ALL_ACCESS;
  if (sam & (kGenericRead | kGenericExecute)) a |= KEY_READ;
  if (sam & kGenericWrite) a |= KEY_WRITE;
  return a;
}

// The predefined key a handle value stands for (with or without sign extension).
std::optional<Target> Predefined(HKEY hKey) {
  auto v = reinterpret_cast<ULONG_PTR>(hKey);
  uint64_t high = uint64_t(v) >> 32;
  if (high != 0 && high != 0xFFFFFFFFu) return std::nullopt;
  Target t;
  t.access = KEY_ALL_ACCESS | kDelete;
  t.predefined = true;
  switch (uint32_t(v)) {
    case 0x80000000u:
      t.hive = kMachine;
      t.path = {u"SOFTWARE", u"Classes"};
      return t;
    case 0x80000001u: t.hive = kUser; return t;
    case 0x80000002u: t.hive = kMachine; return t;
    case 0x80000003u: t.hive = kUsers; return t;
    default: return std::nullopt;
  }
}

LSTATUS Resolve(HKEY hKey, uint64_t generation, Target& t) {
  if (auto p = Predefined(hKey)) {
    t = *p;
    return ERROR_SUCCESS;
  }
  auto h = qz::Lookup<KeyHandle>(static_cast<HANDLE>(hKey), qz::HandleKind::Key);
  if (!h) return ERROR_INVALID_HANDLE;
  if (h->generation != generation) return ERROR_KEY_DELETED;
  t.hive = h->hive;
  t.path = h->path;
  t.access = h->access;
  t.predefined = false;
  return ERROR_SUCCESS;
}

HKEY NewHandle(int hive, std::vector<std::u16string> path, REGSAM sam) {
  auto h = std::make_shared<KeyHandle>();
  h->generation = registry().generation;
  h->hive = hive;
  h->path = std::move(path);
  h->access = GrantedAccess(sam);
  return static_cast<HKEY>(qz::AllocHandle(qz::HandleKind::Key, std::move(h)));
}

// A sub-key path cut at its backslashes (empty parts are passed over).
LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::u16string>& parts) {
  parts.clear();
  if (!subKey) return ERROR_SUCCESS;
  std::u16string_view s(subKey);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(u'\\', start);
    if (end == std::u16string_view::npos) end = s.size();
    if (end > start) {
      if (end - start > kMaxKeyName) return ERROR_INVALID_PARAMETER;
      parts.emplace_back(s.substr(start, end - start));
    }
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

struct Context {
  Hive& hive;
  Key& key;
  const Target& target;
  bool changed = false;
};

// Runs `op` on the key a handle stands for, with the registry locked; a change
// (`changed` set) is written through before the answer is given.
template <class Op>
LSTATUS WithKey(HKEY hKey, bool write, Op&& op) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  Target t;
  if (LSTATUS e = Resolve(hKey, reg.generation, t)) return e;
  Hive& h = reg.hives[t.hive];
  PreparePath(h, t.hive);
  std::optional<HiveFileLock> fileLock;
  if (write) fileLock.emplace(h.path);
  if (LSTATUS e = Refresh(h, t.hive)) return e;
  // HKEY_CLASSES_ROOT is there even when its key was removed.
  Key* k = Walk(h.root.get(), t.path, t.path.size(), t.predefined);
  if (!k) return ERROR_KEY_DELETED;
  Context c{h, *k, t};
  LSTATUS r = op(c);
  if (c.changed && !Save(h)) return ERROR_CANTWRITE;
  return r;
}

std::vector<std::u16string> Joined(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
  std::vector<std::u16string> out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies a value's data. A string stored without its terminating NUL gets one when
// the buffer has room for it.
void CopyData(const Value& v, LPBYTE data, DWORD capacity) {
  DWORD size = DWORD(v.data.size());
  if (size) std::memcpy(data, v.data.data(), size);
  if (IsString(v.type) && size % 2 == 0 && size_t(size) + 2 <= capacity &&
      (size == 0 || v.data[size - 1] != 0 || v.data[size - 2] != 0)) {
    data[size] = 0;
    data[size + 1] = 0;
  }
}

}  // namespace

namespace qz {
void ResetRegistryCache() {
  Registry& reg = registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  ++reg.generation;
  for (Hive& h : reg.hives) h = Hive{};
}
}  // namespace qz

QZAPI LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(lpSubKey, parts)) return e;
  return WithKey(hKey, false, [&](Context& c) -> LSTATUS {
    if (parts.empty() && c.target.predefined) {
      *phkResult = hKey;
      return ERROR_SUCCESS;
    }
    if (!Walk(&c.key, parts, parts.size(), false)) return ERROR_FILE_NOT_FOUND;
    *phkResult = NewHandle(c.target.hive, Joined(c.target.path, parts), samDesired);
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                              LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(lpSubKey, parts)) return e;
  return WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (!Walk(&c.key, parts, parts.size(), false)) {
      if (!(c.target.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      if (c.target.path.size() + parts.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
      Walk(&c.key, parts, parts.size(), true);
      c.changed = true;
      disposition = REG_CREATED_NEW_KEY;
    }
    if (parts.empty() && c.target.predefined)
      *phkResult = hKey;
    else
      *phkResult = NewHandle(c.target.hive, Joined(c.target.path, parts), samDesired);
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, false, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const Value* v = FindValue(c.key, lpValueName ? lpValueName : u"");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v->type;
    DWORD need = DWORD(v->data.size());
    LSTATUS r = ERROR_SUCCESS;
    if (lpData) {
      if (*lpcbData < need)
        r = ERROR_MORE_DATA;
      else
        CopyData(*v, lpData, *lpcbData);
    }
    if (lpcbData) *lpcbData = need;
    return r;
  });
}

QZAPI LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::u16string name = lpValueName ? lpValueName : u"";
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Value* v = FindValue(c.key, name);
    if (!v) {
      c.key.values.push_back(Value{name, REG_NONE, {}});
      v = &c.key.values.back();
    }
    v->type = dwType;
    v->data.assign(lpData, lpData + cbData);
    c.changed = true;
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::u16string_view name = lpValueName ? lpValueName : u"";
    auto& vs = c.key.values;
    auto it = std::find_if(vs.begin(), vs.end(), [&](const Value& v) { return qz::EqualsNoCase(v.name, name); });
    if (it == vs.end()) return ERROR_FILE_NOT_FOUND;
    vs.erase(it);
    c.changed = true;
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(lpSubKey, parts)) return e;
  return WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    Key* parent;
    std::u16string name;
    if (parts.empty()) {
      // The key the handle stands for.
      if (c.target.predefined) return ERROR_ACCESS_DENIED;
      const auto& path = c.target.path;
      if (path.empty()) return ERROR_ACCESS_DENIED;
      parent = Walk(c.hive.root.get(), path, path.size() - 1, false);
      name = path.back();
    } else {
      parent = Walk(&c.key, parts, parts.size() - 1, false);
      name = parts.back();
    }
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto& subs = parent->subkeys;
    auto it = std::find_if(subs.begin(), subs.end(),
                           [&](const std::unique_ptr<Key>& k) { return qz::EqualsNoCase(k->name, name); });
    if (it == subs.end()) return ERROR_FILE_NOT_FOUND;
    if (!(*it)->subkeys.empty()) return ERROR_ACCESS_DENIED;
    subs.erase(it);
    c.changed = true;
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                            LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, false, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (dwIndex >= c.key.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = c.key.values[dwIndex];
    DWORD size = DWORD(v.data.size());
    LSTATUS r = ERROR_SUCCESS;
    if (v.name.size() >= *lpcchValueName) {
      r = ERROR_MORE_DATA;
    } else {
      std::memcpy(lpValueName, v.name.data(), v.name.size() * sizeof(WCHAR));
      lpValueName[v.name.size()] = 0;
      *lpcchValueName = DWORD(v.name.size());
      if (lpData) {
        if (*lpcbData < size)
          r = ERROR_MORE_DATA;
        else
          CopyData(v, lpData, *lpcbData);
      }
    }
    if (lpType) *lpType = v.type;
    if (lpcbData) *lpcbData = size;
    return r;
  });
}

QZAPI LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                            LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, false, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (dwIndex >= c.key.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& name = c.key.subkeys[dwIndex]->name;
    if (name.size() >= *lpcchName) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
    lpName[name.size()] = 0;
    *lpcchName = DWORD(name.size());
    // Keys have no class here.
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegCloseKey(HKEY hKey) {
  if (Predefined(hKey)) return ERROR_SUCCESS;
  return qz::FreeHandle(static_cast<HANDLE>(hKey), qz::HandleKind::Key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

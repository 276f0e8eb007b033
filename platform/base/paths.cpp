// The stand-in machine's root folder and the translation of Windows paths.
#include <qz/platform.h>
#include <qz/machineroot.h>
#include <shlobj.h>

#include <dirent.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace qz {

void ResetRegistryCache();  // registry.cpp
void ResetSpoolerCache();   // spooler

namespace {

std::mutex g_rootLock;
std::string& RootStorage() {
  static auto* s = new std::string;
  return *s;
}

// The user's own data folder: XDG_DATA_HOME, else HOME's, else the home folder the
// password database gives the user (a service started without HOME). Never a folder
// every user shares.
std::string DefaultRoot() {
  if (const char* env = std::getenv("QZ_SYSTEM_ROOT"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/qzdriver";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/qzdriver";
  std::string home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    home = found->pw_dir;
  // A user without a home folder gets a folder named for the user alone; one that
  // another user made first is refused as any root of another user is.
  if (home.empty() || home == "/") return "/tmp/qzdriver-" + std::to_string(::geteuid());
  return home + "/.local/share/qzdriver";
}

// The folders the root's layout needs are the user's alone.
void MakeDirs(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (!cur.empty()) mkdir(cur.c_str(), 0700);
  }
}

std::string& RootProblemStorage() {
  static auto* s = new std::string;
  return *s;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Why `root` is not a root this user may print on, or empty: the root and every
// folder above it must be the user's own or the system's (uid 0), and none but the
// user may change the root, nor the folders above it except where their sticky bit
// keeps others from moving what is not theirs (as /tmp's does).
std::string RootProblem(const std::string& root) {
  const uid_t me = ::geteuid();
  const std::string advice = ": print on a root of your own (qzprint --root FOLDER, or QZ_SYSTEM_ROOT)";
  struct stat st;
  if (::stat(root.c_str(), &st) != 0)
    return "the machine's root " + root + " cannot be made (" + std::strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return "the machine's root " + root + " is not a folder" + advice;
  if (st.st_uid != me)
    return "the machine's root " + root + " belongs to another user (uid " + std::to_string(st.st_uid) + ")" + advice;
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return "the machine's root " + root + " may be changed by other users (mode " + ModeText(st.st_mode) +
           "); make it the user's alone (chmod 700) or" + advice.substr(1);
  std::string folder = root;
  while (folder.size() > 1) {
    const size_t slash = folder.rfind('/', folder.size() - 2);
    if (slash == std::string::npos) break;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
    if (::stat(folder.c_str(), &st) != 0) break;
    if (st.st_uid != me && st.st_uid != 0)
      return "the folder " + folder + ", which holds the machine's root " + root + ", belongs to another user (uid " +
             std::to_string(st.st_uid) + ")" + advice;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
      return "the folder " + folder + ", which holds the machine's root " + root +
             ", may be changed by other users (mode " + ModeText(st.st_mode) + ")" + advice;
  }
  return {};
}

// Makes what a root made before its folders were kept owner-only the user's alone:
// every folder and file the user owns there loses the group's and others' rights.
int OwnerOnly(const char* path, const struct stat* st, int type, FTW*) {
  if ((type == FTW_F || type == FTW_D || type == FTW_DP) && st->st_uid == ::geteuid() && (st->st_mode & 077))
    ::chmod(path, st->st_mode & 0700);
  return 0;
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A folder's entries as last read. A listing is used again only while the folder's
// identity and status-change time are what they were and that time lay well before
// the listing was read: any change of the folder's entries after that sets a later
// status-change time, even on file systems whose clocks tick coarsely.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  bool settled = false;
  std::vector<std::pair<std::u16string, std::string>> names;  // as compared, as stored
};

std::mutex g_listingLock;
std::map<std::string, Listing>& Listings() {
  static auto* m = new std::map<std::string, Listing>;
  return *m;
}

constexpr size_t kMaxListings = 64;
constexpr long kSettleSeconds = 1;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The entry of `dir` whose name equals `name` without regard to case, or `name`.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
  if (Exists(exact)) return name;
  struct stat folder;
  if (stat(dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return name;
  const std::u16string want = Widen(name);
  auto search = [&want](const std::vector<std::pair<std::u16string, std::string>>& names) -> const std::string* {
    for (const auto& entry : names)
      if (EqualsNoCase(entry.first, want)) return &entry.second;
    return nullptr;
  };
  {
    std::lock_guard<std::mutex> guard(g_listingLock);
    auto it = Listings().find(dir);
    if (it != Listings().end() && it->second.settled && it->second.device == folder.st_dev &&
        it->second.inode == folder.st_ino && SameTime(it->second.changed, folder.st_ctim)) {
      const std::string* found = search(it->second.names);
      return found ? *found : name;
    }
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return name;
  Listing listing;
  listing.device = folder.st_dev;
  listing.inode = folder.st_ino;
  listing.changed = folder.st_ctim;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    listing.names.emplace_back(Widen(e->d_name), e->d_name);
  }
  closedir(d);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  listing.settled = now.tv_sec - folder.st_ctim.tv_sec > kSettleSeconds;
  const std::string* found = search(listing.names);
  std::string result = found ? *found : name;
  std::lock_guard<std::mutex> guard(g_listingLock);
  if (Listings().size() >= kMaxListings) Listings().clear();
  Listings()[dir] = std::move(listing);
  return result;
}

// Makes the root (the user's alone) and its layout; a root that is not the user's
// alone is refused (RootProblemStorage holds why) and nothing is made in it.
void EnsureLayout(const std::string& root) {
  MakeDirs(root);
  std::string& problem = RootProblemStorage();
  problem = RootProblem(root);
  if (!problem.empty()) return;
  struct stat st;
  if (::stat(root.c_str(), &st) == 0 && (st.st_mode & 077)) {
    // A root made before: what it holds is made owner-only once, then the root.
    ::nftw(root.c_str(), OwnerOnly, 16, FTW_PHYS);
    ::chmod(root.c_str(), 0700);
  }
  for (const char* sub : {"/c/WINDOWS/system32/spool/drivers/w32x86/3", "/c/TEMP",
                          "/c/Documents and Settings/User/My Documents", "/registry"})
    MakeDirs(root + sub);
  // The temporary folder holds the user's journals: the user's alone.
  ::chmod((root + "/c/TEMP").c_str(), 0700);
}

}  // namespace

std::string SystemRoot() {
  std::lock_guard<std::mutex> guard(g_rootLock);
  std::string& root = RootStorage();
  if (root.empty()) {
    root = DefaultRoot();
    EnsureLayout(root);
  }
  return root;
}

std::string SystemRootProblem() {
  SystemRoot();
  std::lock_guard<std::mutex> guard(g_rootLock);
  return RootProblemStorage();
}

void SetSystemRoot(const std::string& root) {
  {
    std::lock_guard<std::mutex> guard(g_rootLock);
    RootStorage() = root;
    EnsureLayout(root);
  }
  ResetRegistryCache();
  ResetSpoolerCache();
}

std::string HostPath(std::u16string_view path) {
  if (path.empty()) return {};
  if (path[0] == u'/') return Narrow(path);
  std::string base;
  std::u16string_view rest = path;
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'))) {
    char letter = char(path[0] | 0x20);
    base = letter == 'z' ? std::string("/") : SystemRoot() + "/" + letter;
    rest = path.substr(2);
  } else if (path.size() >= 2 && (path[0] == u'\\' && path[1] == u'\\')) {
    base = SystemRoot() + "/unc";
    rest = path.substr(2);
  } else if (path[0] == u'\\') {
    base = SystemRoot() + "/c";
  } else {
    char cwd[4096];
    base = getcwd(cwd, sizeof cwd) ? cwd : ".";
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = rest.size();
    std::u16string_view comp = rest.substr(start, end - start);
    if (comp == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != u".") {
      parts.push_back(Narrow(comp));
    }
    start = end + 1;
  }
  // Where the path's folders exist as written, each of them would match as written:
  // one look at the whole path (or at its folder) spares a look at every folder.
  auto join = [](const std::string& dir, const std::string& name) { return (dir == "/" ? "" : dir) + "/" + name; };
  std::string folder = base;
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder = join(folder, parts[i]);
  if (!parts.empty()) {
    const std::string whole = join(folder, parts.back());
    if (Exists(whole)) return whole;
    if (parts.size() > 1 && Exists(folder)) return join(folder, MatchComponent(folder, parts.back()));
  }
  std::string out = base;
  for (const auto& p : parts) out = join(out, MatchComponent(out.empty() ? "/" : out, p));
  return out.empty() ? "/" : out;
}

std::string HostModulePath(std::u16string_view path) {
  std::string host = HostPath(path);
  if (Exists(host)) return host;
  size_t slash = host.rfind('/');
  size_t dot = host.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = host.substr(dot);
    if (EqualsNoCase(Widen(ext), u".dll") || EqualsNoCase(Widen(ext), u".drv") || EqualsNoCase(Widen(ext), u".ocx")) {
      std::string dir = host.substr(0, slash);
      std::string so = MatchComponent(dir.empty() ? "/" : dir, host.substr(slash + 1, dot - slash - 1) + ".so");
      return dir + "/" + so;
    }
  } else if (slash != std::string::npos) {
    // Windows appends ".DLL" to a name without an extension.
    std::string dir = host.substr(0, slash);
    return dir + "/" + MatchComponent(dir.empty() ? "/" : dir, host.substr(slash + 1) + ".so");
  }
  return host;
}

std::u16string WindowsPath(const std::string& host) {
  std::string root = SystemRoot();
  if (host.size() >= root.size() + 2 && host.compare(0, root.size(), root) == 0 && host[root.size()] == '/') {
    std::string rest = host.substr(root.size() + 1);
    if (rest.size() >= 1 && rest[0] >= 'a' && rest[0] <= 'y' && (rest.size() == 1 || rest[1] == '/')) {
      std::u16string out;
      out += char16_t(rest[0] - 32);
      out += u":";
      std::u16string tail = Widen(rest.substr(1));
      for (auto& c : tail)
        if (c == u'/') c = u'\\';
      out += tail.empty() ? u"\\" : tail;
      return out;
    }
  }
  std::u16string out = u"Z:" + Widen(host);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

std::u16string SystemDirectory() { return u"C:\\WINDOWS\\system32"; }
std::u16string WindowsDirectory() { return u"C:\\WINDOWS"; }
std::u16string TempDirectory() { return u"C:\\TEMP\\"; }
std::u16string UserDocumentsDirectory() { return u"C:\\Documents and Settings\\User\\My Documents"; }

}  // namespace qz

namespace {
DWORD CopyOut(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size <= s.size()) return DWORD(s.size() + 1);
  std::memcpy(buf, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return DWORD(s.size());
}
}  // namespace

QZAPI UINT GetSystemDirectoryW(LPWSTR buf, UINT size) { return CopyOut(qz::SystemDirectory(), buf, size); }
QZAPI UINT GetWindowsDirectoryW(LPWSTR buf, UINT size) { return CopyOut(qz::WindowsDirectory(), buf, size); }
QZAPI DWORD GetTempPathW(DWORD size, LPWSTR buf) {
  qz::SystemRoot();  // makes sure the folder exists
  return CopyOut(qz::TempDirectory(), buf, size);
}

QZAPI DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buf) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 0;
  return CopyOut(qz::WindowsPath(cwd), buf, size);
}

QZAPI DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buf, LPWSTR* filePart) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string full = qz::WindowsPath(qz::HostPath(name));
  DWORD n = CopyOut(full, buf, size);
  if (filePart && buf && n < size) {
    size_t slash = full.rfind(u'\\');
    *filePart = slash == std::u16string::npos ? buf : buf + slash + 1;
  }
  return n;
}

QZAPI DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD size) {
  const char* v = std::getenv(qz::Narrow(name).c_str());
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(qz::Widen(v), buf, size);
}

QZAPI HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::u16string folder;
  switch (csidl & 0xFF) {
    case CSIDL_PERSONAL: folder = qz::UserDocumentsDirectory(); break;
    case CSIDL_WINDOWS: folder = qz::WindowsDirectory(); break;
    case CSIDL_SYSTEM: folder = qz::SystemDirectory(); break;
    default: return E_INVALIDARG;
  }
  if (folder.size() >= MAX_PATH) return E_FAIL;
  if (csidl & CSIDL_FLAG_CREATE) {
    std::error_code ec;
    std::filesystem::create_directories(qz::HostPath(folder), ec);
    if (ec) return E_FAIL;
  }
  std::memcpy(path, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

// The registry of the stand-in machine.
//
// One SQLite database, <root>/registry/registry.db, holds the three hives:
// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_USERS; HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. The database runs in write-ahead-log mode
// (synced at checkpoints), and every change is one transaction unless the caller
// groups several (BeginRegistryTransaction), so the processes sharing a root (an
// application, the player, the installer) see each other's changes once committed
// and a crash of any process loses nothing that was committed. A database that is
// damaged or was made by another program is refused (ERROR_BADDB) and never
// written to.
//
// Its integrity is checked by the process that opens it first: every process with
// the database open holds a shared lock on a side file (registry.db-open); the one
// that finds no other holder takes it alone, checks the database, marks the side
// file with the database it found sound (the file and its state) and then shares
// the lock. A process that opens a database already held open skips the check while
// the mark names its file; a first opener skips it while the file is as marked.
//
// A handle names its key by path; after the root changes (ResetRegistryCache) it
// answers ERROR_KEY_DELETED.
#include <qz/fileidentity.h>
#include <qz/holds.h>
#include <qz/platform.h>
#include <qz/hostlibrary.h>
#include <qz/machineroot.h>
#include <qz/ownname.h>
#include <qz/registry.h>
#include <qz/rights.h>
#include <qz/userfile.h>

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryStore.h"

namespace qz {
void AddDebugLine(std::u16string line);  // system.cpp
}

#ifndef QZ_SQLITE_LIBRARY
#define QZ_SQLITE_LIBRARY "libsqlite3.so.0"
#endif

namespace {

// SQLite is opened when the registry is first used, not linked: a process that never
// reads the registry (the job monitor) does not map it. Every SQLite function this
// file calls; one missing here fails to link (the platform library leaves no SQLite
// symbol to the loader).
#define QZ_SQLITE_FUNCTIONS(X)   \
  X(sqlite3_bind_blob64)         \
  X(sqlite3_bind_int64)          \
  X(sqlite3_bind_zeroblob)       \
  X(sqlite3_busy_handler)        \
  X(sqlite3_changes)             \
  X(sqlite3_clear_bindings)      \
  X(sqlite3_close)               \
  X(sqlite3_column_blob)         \
  X(sqlite3_column_bytes)        \
  X(sqlite3_column_int64)        \
  X(sqlite3_db_config)           \
  X(sqlite3_errstr)              \
  X(sqlite3_exec)                \
  X(sqlite3_extended_result_codes) \
  X(sqlite3_file_control)        \
  X(sqlite3_finalize)            \
  X(sqlite3_get_autocommit)      \
  X(sqlite3_last_insert_rowid)   \
  X(sqlite3_open_v2)             \
  X(sqlite3_prepare_v3)          \
  X(sqlite3_reset)               \
  X(sqlite3_step)                \
  X(sqlite3_system_errno)        \
  X(sqlite3_wal_checkpoint_v2)   \
  X(sqlite3_wal_hook)

struct SqliteCalls {
#define QZ_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_SQLITE_FUNCTIONS(QZ_SQLITE_MEMBER)
#undef QZ_SQLITE_MEMBER
};

SqliteCalls g_sqlite;

// SQLite stays loaded for the rest of the process (the database stays open).
qz::HostLibrary& SqliteLibrary() {
#define QZ_SQLITE_BIND(name) QZ_HOST_FUNCTION(g_sqlite, name)
  static auto* library =
      new qz::HostLibrary("SQLite", {QZ_SQLITE_LIBRARY, "libsqlite3.so.0"}, {QZ_SQLITE_FUNCTIONS(QZ_SQLITE_BIND)});
#undef QZ_SQLITE_BIND
  return *library;
}

// The table, loading SQLite on the first call; nullptr when it cannot be loaded (the
// last error and qz::HostLibraryFailure() say why). No SQLite function is called
// before the database is opened (Connect), which asks first: the calls below go
// straight to the table.
const SqliteCalls* Sqlite() { return SqliteLibrary().Bind() ? &g_sqlite : nullptr; }

}  // namespace

#define sqlite3_bind_blob64 (g_sqlite.sqlite3_bind_blob64)
#define sqlite3_bind_int64 (g_sqlite.sqlite3_bind_int64)
#define sqlite3_bind_zeroblob (g_sqlite.sqlite3_bind_zeroblob)
#define sqlite3_busy_handler (g_sqlite.sqlite3_busy_handler)
#define sqlite3_changes (g_sqlite.sqlite3_changes)
#define sqlite3_clear_bindings (g_sqlite.sqlite3_clear_bindings)
#define sqlite3_close (g_sqlite.sqlite3_close)
#define sqlite3_column_blob (g_sqlite.sqlite3_column_blob)
#define sqlite3_column_bytes (g_sqlite.sqlite3_column_bytes)
#define sqlite3_column_int64 (g_sqlite.sqlite3_column_int64)
#define sqlite3_db_config (g_sqlite.sqlite3_db_config)
#define sqlite3_errstr (g_sqlite.sqlite3_errstr)
#define sqlite3_exec (g_sqlite.sqlite3_exec)
#define sqlite3_extended_result_codes (g_sqlite.sqlite3_extended_result_codes)
#define sqlite3_file_control (g_sqlite.sqlite3_file_control)
#define sqlite3_finalize (g_sqlite.sqlite3_finalize)
#define sqlite3_get_autocommit (g_sqlite.sqlite3_get_autocommit)
#define sqlite3_last_insert_rowid (g_sqlite.sqlite3_last_insert_rowid)
#define sqlite3_open_v2 (g_sqlite.sqlite3_open_v2)
#define sqlite3_prepare_v3 (g_sqlite.sqlite3_prepare_v3)
#define sqlite3_reset (g_sqlite.sqlite3_reset)
#define sqlite3_step (g_sqlite.sqlite3_step)
#define sqlite3_system_errno (g_sqlite.sqlite3_system_errno)
#define sqlite3_wal_checkpoint_v2 (g_sqlite.sqlite3_wal_checkpoint_v2)
#define sqlite3_wal_hook (g_sqlite.sqlite3_wal_hook)

namespace {

// This process's id, asked of the system once and again only in a forked child
// (every registry call compares it with the id of the connection's opener).
std::atomic<pid_t> g_processId{0};

pid_t ProcessId() {
  pid_t pid = g_processId.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool watched = [] {
      pthread_atfork(nullptr, nullptr, [] { g_processId.store(0, std::memory_order_relaxed); });
      return true;
    }();
    (void)watched;
    pid = ::getpid();
    g_processId.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxCachedBytes = 8 << 20;  // reads kept beyond this start afresh
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;

constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericRead = 0x80000000;

// The database's application id ("QZRG") and the version of its tables. Version 1
// folded names by ASCII and Latin-1 alone; version 2 folds them by qz::FoldUpper, and a
// database of version 1 is folded again as it opens (Refold).
constexpr uint32_t kApplicationId = 0x515A5247;
constexpr int kSchemaVersion = 2, kLatinFoldVersion = 1;
// Pages the write-ahead log holds before it is moved into the database and cut.
constexpr int kWalCheckpointPages = 64;

enum HiveId { kMachine, kUser, kUsers, kHiveCount };
// The key ids of the hives' roots.
constexpr qz::reg::KeyId kHiveRoot[kHiveCount] = {1, 2, 3};

const char kSchema[] =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"  // 0 for the root of a hive
    "  name BLOB NOT NULL,"       // UTF-16LE, as it was made
    "  folded BLOB NOT NULL,"     // the name in upper case, for lookups
    "  UNIQUE(parent, folded));"
    "CREATE TABLE vals("
    "  id INTEGER PRIMARY KEY,"  // the order values were made in
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, folded));"
    "INSERT INTO keys(id, parent, name, folded) VALUES"
    "  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    "  (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    "  (3, 0, 'HKEY_USERS', 'HKEY_USERS');";

// The keys a machine has before anything was written.
const char16_t* const kInitialKeys[][2] = {
    {u"SOFTWARE", u"Classes"}, {u"SYSTEM", nullptr}};
const char16_t* const kInitialUserKey = u"Software";
const char16_t* const kInitialUsersKey = u".DEFAULT";

// A file as it was when looked at, or that there was none.
struct FileStamp {
  bool exists = false;
  qz::FileIdentity file;
  bool operator==(const FileStamp& o) const { return exists == o.exists && (!exists || file.Unchanged(o.file)); }
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.file = qz::IdentityOf(st);
  return s;
}

std::string Blob(std::u16string_view s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }
// The name as keys are matched, without regard to case, in its stored form, into
// `out` (whose room a caller may keep from one name to the next).
void FoldInto(std::u16string_view s, std::string& out) {
  out.resize(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = qz::FoldUpper(s[i]);
    std::memcpy(&out[i * 2], &c, 2);
  }
}
std::string Folded(std::u16string_view s) {
  std::string out;
  FoldInto(s, out);
  return out;
}

}  // namespace

namespace qz::reg {

// The order of the subkeys read (a parent's id, then the folded name), which a name
// looked up is compared in without a copy of its own.
struct SubkeyOrder {
  using is_transparent = void;
  using Seen = std::pair<KeyId, std::string_view>;
  static Seen Of(const std::pair<KeyId, std::string>& k) { return {k.first, k.second}; }
  static Seen Of(const Seen& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return Of(a) < Of(b);
  }
};

// The process's connection to the database of the current root.
struct Db {
  std::mutex lock;
  uint64_t generation = 1;
  sqlite3* db = nullptr;
  pid_t pid = 0;                // the process that opened it: a forked child opens its own
  FileStamp refused;            // the file last refused, not looked at again until it changes
  bool hasRefused = false;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;
  int error = SQLITE_OK;        // the first failure of the running transaction
  int systemError = 0;          // the host's error number behind it, when it was an I/O error
  int openLock = -1;            // the side file, locked shared while the database is open
  struct Busy {
    std::string path;         // the database's
    struct timespec since {};  // when the wait in progress began
    bool said = false;        // whether it has been said
  } busy;                     // a wait for SQLite's own lock (BusyWait)
  int writerTurn = -1;          // the writers' side file, locked while this one writes (TakeWriterTurn)

  // A grouped transaction (BeginRegistryTransaction): its depth, whether its
  // transaction has begun (at the first change) and what ended it early.
  int groupDepth = 0;
  bool groupOpen = false;
  LSTATUS groupFailure = ERROR_SUCCESS;

  // For tests and diagnostics.
  uint64_t checks = 0;
  uint64_t commits = 0;

  // What reading transactions found, kept while the database stays as it was: its
  // data version (changed by every commit of any connection, this one's too) is the
  // one they were read at. Writing transactions neither use nor fill it.
  bool cacheOn = false;         // the running transaction may use the cache
  bool cacheValid = false;
  unsigned cacheVersion = 0;
  std::map<std::pair<KeyId, std::string>, KeyId, SubkeyOrder> subkeyCache;
  // The name a key's lookup folds, its room kept: a job looks up keys by the thousand.
  std::string folding;
  std::map<KeyId, std::vector<StoredValue>> valueCache;
  size_t cachedBytes = 0;
  // Names the cache's contents: a new number each time it is emptied, never reused in
  // the process (whatever database the machine root in force holds).
  std::uint64_t epoch = 0;

  void ClearCache() {
    static std::atomic<std::uint64_t> epochs{0};
    subkeyCache.clear();
    valueCache.clear();
    cachedBytes = 0;
    cacheValid = false;
    epoch = ++epochs;
  }

  std::string Path() const { return SystemRoot() + "/registry/registry.db"; }

  // Writers take turns on the database by a lock of their own on a side file
  // (registry.db-write), taken before SQLite's write lock and held until the write (or
  // the grouped transaction) ends: a writer stopped at work (Ctrl-Z) holds its turn
  // until it goes on, and the next one waits for it as long as that takes, saying
  // after a moment which process it waits for (qz::WaitForLock), instead of failing
  // because the database is busy. Without the side file (a root that cannot take it)
  // the writers wait on SQLite's lock alone, as long as its busy wait lasts.
  void TakeWriterTurn() {
    if (writerTurn >= 0) return;
    const std::string path = Path();
    const int fd = ::open((path + "-write").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        qz::WaitForLock(fd, "the registry's database " + path, [] { return std::string("writing to it"); }))
      writerTurn = fd;
    else
      ::close(fd);
  }
  void EndWriterTurn() {
    if (writerTurn >= 0) ::close(writerTurn);
    writerTurn = -1;
  }

  void Close() {
    if (db && pid == ProcessId()) {
      for (auto& [sql, s] : statements) sqlite3_finalize(s);
      sqlite3_close(db);
    }
    // A connection inherited through fork belongs to the parent: it is left alone
    // (closing the inherited side file leaves the parent's lock, which the file's
    // description holds, as it is).
    statements.clear();
    db = nullptr;
    if (openLock >= 0) ::close(openLock);
    openLock = -1;
    EndWriterTurn();
    ClearCache();
    cacheOn = false;
    if (groupOpen && groupFailure == ERROR_SUCCESS) groupFailure = ERROR_KEY_DELETED;
    groupOpen = false;
  }

  sqlite3_stmt* Prepare(const char* sql) {
    auto it = statements.find(std::string_view(sql));
    if (it != statements.end()) return it->second;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
      Fail(rc);
      return nullptr;
    }
    statements.emplace(sql, s);
    return s;
  }

  void Fail(int rc) {
    if (error != SQLITE_OK) return;
    error = rc;
    systemError = db ? sqlite3_system_errno(db) : 0;
  }

  bool Exec(const char* sql);
};

namespace {

// A wait for SQLite's own lock of the database (BusyWait below): its `count`-th pause.
// `longAlready`: the wait has lasted a while before the first (SQLite's own retries).
void PauseForSqlite(Db::Busy* busy, int count, bool longAlready);

// SQLite gives up starting a read (SQLITE_PROTOCOL) after retries of its own, without
// asking the busy wait, while another process holds the log's index in the middle of a
// change (stopped while it writes the index's head, or rebuilds it): what was asked is
// asked again, as a busy lock is waited for, for as long as that process holds it.
bool AgainAfterProtocol(Db& d, int rc, int* tries) {
  if (rc != SQLITE_PROTOCOL) return false;
  PauseForSqlite(&d.busy, (*tries)++, true);
  return true;
}

}  // namespace

bool Db::Exec(const char* sql) {
  int rc;
  for (int tries = 0; AgainAfterProtocol(*this, rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr), &tries);) {
  }
  if (rc != SQLITE_OK) Fail(rc);
  return rc == SQLITE_OK;
}

namespace {

Db& TheDb() {
  static auto* d = new Db;  // never destroyed: modules may close keys at exit
  return *d;
}

// One statement run with its arguments bound; reset when done.
class Stmt {
 public:
  Stmt(Db& db, const char* sql) : db_(db), s_(db.Prepare(sql)) {}
  ~Stmt() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  explicit operator bool() const { return s_ != nullptr; }
  Stmt& Int(int i, int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bytes(int i, const void* p, size_t n) {
    if (!s_) return *this;
    if (n == 0)
      sqlite3_bind_zeroblob(s_, i, 0);
    else
      sqlite3_bind_blob64(s_, i, p, n, SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bytes(int i, const std::string& b) { return Bytes(i, b.data(), b.size()); }
  // True with a row; false at the end or on a failure (recorded in the Db).
  bool Step() {
    if (!s_) return false;
    int rc;
    for (int tries = 0; AgainAfterProtocol(db_, rc = sqlite3_step(s_), &tries);) sqlite3_reset(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) db_.Fail(rc);
    return false;
  }
  bool Run() {
    Step();
    return db_.error == SQLITE_OK;
  }
  int64_t ColInt(int c) const { return sqlite3_column_int64(s_, c); }
  std::vector<BYTE> ColBytes(int c) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, c));
    int n = sqlite3_column_bytes(s_, c);
    return p && n > 0 ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }
  std::u16string ColName(int c) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s_, c));
    size_t n = size_t(sqlite3_column_bytes(s_, c)) / 2;
    std::u16string s(n, u'\0');
    if (p && n) std::memcpy(s.data(), p, n * 2);
    return s;
  }

 private:
  Db& db_;
  sqlite3_stmt* s_;
};

// Whether a failure is the disk's room running out (a full disk, the user's quota or
// file size limit): SQLite's own answer, or an I/O error of a write that the host
// refused for room, or a write, growth or sync of the database or its log whose host
// error is not known. The database is not damaged by any of them.
bool OutOfRoom(int rc, int systemError) {
  if ((rc & 0xFF) == SQLITE_FULL) return true;
  if ((rc & 0xFF) != SQLITE_IOERR) return false;
  if (systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG) return true;
  if (systemError != 0) return false;
  switch (rc) {
    case SQLITE_IOERR_WRITE:
    case SQLITE_IOERR_FSYNC:
    case SQLITE_IOERR_TRUNCATE:
    case SQLITE_IOERR_SHMSIZE: return true;
    default: return false;
  }
}

// Whether a failure says the database itself is damaged.
bool Damaged(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

LSTATUS ErrorOf(int rc, int systemError, bool write) {
  if (OutOfRoom(rc, systemError)) return ERROR_DISK_FULL;
  switch (rc & 0xFF) {
    case SQLITE_OK: return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_TOOBIG: return ERROR_INVALID_PARAMETER;
    default: return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

void Refuse(Db& d, const std::string& path, const std::string& why) {
  OutputDebugStringW(qz::Widen("registry: the database " + path + " is " + why +
                               "; it is left as it is (move it away to start afresh with an empty registry)")
                         .c_str());
  d.hasRefused = true;
  d.refused = StampOf(path);
}

// Answers how the first bytes of the file look: ERROR_SUCCESS for this registry's
// database (or no database yet: *fresh), ERROR_PATH_NOT_FOUND when its folder is not
// there, ERROR_BADDB otherwise (why says what).
LSTATUS CheckHeader(const std::string& path, bool* fresh, std::string& why) {
  *fresh = false;
  // Read as the system's own file (qz/userfile.h): a pipe, a link or another user's
  // file at its place is no database of this user's.
  qz::FileOutcome outcome;
  int fd = qz::OpenUserFileToRead(path, &outcome, true);
  if (fd < 0) {
    if (outcome.error == ERROR_FILE_NOT_FOUND) return *fresh = true, ERROR_SUCCESS;
    why = "unreadable (" + outcome.words + ")";
    return outcome.error == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_BADDB;
  }
  unsigned char head[100];
  ssize_t n;
  do n = ::pread(fd, head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  // A database is put in place whole (see MakeDatabase): an empty one was cut short
  // by something else, and starting it afresh would lose every key it held.
  if (n == 0) return why = "empty (0 bytes)", ERROR_BADDB;
  if (n != ssize_t(sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0)
    return why = "damaged (not a database)", ERROR_BADDB;
  uint32_t app = uint32_t(head[68]) << 24 | uint32_t(head[69]) << 16 | uint32_t(head[70]) << 8 | head[71];
  if (app != kApplicationId) return why = "not a registry database (made by another program)", ERROR_BADDB;
  return ERROR_SUCCESS;
}

int64_t PragmaInt(Db& d, const char* sql) {
  Stmt s(d, sql);
  return s.Step() ? s.ColInt(0) : -1;
}

// Makes the tables and the first keys of a new database.
bool Initialise(Db& d) {
  if (!d.Exec("BEGIN EXCLUSIVE")) return false;
  // Another process may have made them while this one waited.
  int64_t app = PragmaInt(d, "PRAGMA application_id");
  bool ok = d.error == SQLITE_OK;
  if (ok && app == 0 && PragmaInt(d, "SELECT count(*) FROM sqlite_schema") == 0) {
    ok = d.Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str()) &&
         d.Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) && d.Exec(kSchema);
    Tx tx(d);
    KeyId id = 0;
    for (const auto& path : kInitialKeys) {
      ok = ok && tx.Subkey(kHiveRoot[kMachine], path[0], true, &id) == ERROR_SUCCESS;
      if (path[1]) ok = ok && tx.Subkey(id, path[1], true, &id) == ERROR_SUCCESS;
    }
    ok = ok && tx.Subkey(kHiveRoot[kUser], kInitialUserKey, true, &id) == ERROR_SUCCESS &&
         tx.Subkey(kHiveRoot[kUsers], kInitialUsersKey, true, &id) == ERROR_SUCCESS;
  }
  if (ok && d.Exec("COMMIT")) return true;
  sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// Folds the names of a database of version 1 again, as names are compared now, and
// marks it version 2: one transaction, in the writers' turn; a database another
// opener folded meanwhile is left as it is. Two names under one key that fold alike
// only now (made apart before) are both kept: one is found by the name, the other
// keeps its old folding, and its key or value stays as it was, listed with the others.
bool Refold(Db& d) {
  d.TakeWriterTurn();
  bool ok = d.Exec("BEGIN IMMEDIATE");
  if (ok && PragmaInt(d, "PRAGMA user_version") == kLatinFoldVersion) {
    for (const char* table : {"keys", "vals"}) {
      std::vector<std::pair<int64_t, std::string>> changed;
      {
        Stmt rows(d, table == std::string("keys") ? "SELECT id, name, folded FROM keys ORDER BY id"
                                                  : "SELECT id, name, folded FROM vals ORDER BY id");
        while (rows.Step()) {
          const std::vector<BYTE> stored = rows.ColBytes(2);
          std::string folded = Folded(rows.ColName(1));
          if (folded != std::string(stored.begin(), stored.end())) changed.emplace_back(rows.ColInt(0), folded);
        }
      }
      for (const auto& [id, folded] : changed) {
        Stmt update(d, table == std::string("keys") ? "UPDATE OR IGNORE keys SET folded = ? WHERE id = ?"
                                                    : "UPDATE OR IGNORE vals SET folded = ? WHERE id = ?");
        ok = ok && update.Bytes(1, folded).Int(2, id).Run();
      }
    }
    ok = ok && d.error == SQLITE_OK && d.Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  }
  ok = ok && d.Exec("COMMIT");
  if (!ok) sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
  d.EndWriterTurn();
  return ok;
}

// Makes a new database at `path`: it is built under a name of its own in the same
// folder and linked into place whole, so no process ever finds a database file
// that is only partly made; when another process put one in place first, that
// one stays (*made tells whose it is). ERROR_SUCCESS when a database is at `path`
// afterwards.
LSTATUS MakeDatabase(Db& d, const std::string& path, std::string& why, bool* made) {
  *made = false;
  bool noRoom = false;  // it failed for want of room on the disk
  const size_t slash = path.rfind('/');
  const std::string temp = path.substr(0, slash + 1) + qz::MakeOwnName(path.substr(slash + 1), "new", 0, ProcessId());
  for (const char* side : {"", "-journal", "-wal", "-shm"}) ::unlink((temp + side).c_str());
  // The database is the user's alone; SQLite gives its log the database file's mode.
  if (const int made = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); made >= 0)
    ::close(made);
  int rc = sqlite3_open_v2(temp.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  d.pid = ProcessId();
  bool ok = rc == SQLITE_OK;
  if (ok) {
    // No process sees this file before it is linked into place: it is built without
    // syncs, already in write-ahead-log mode, and synced once, whole, before the link
    // (closing it moves the log into the file and removes the log).
    sqlite3_extended_result_codes(d.db, 1);
    ok = d.Exec("PRAGMA synchronous=OFF") && Initialise(d) && d.Exec("PRAGMA journal_mode=WAL");
  }
  if (!ok) {
    why = std::string("not usable (") + sqlite3_errstr(rc != SQLITE_OK ? rc : d.error) + ")";
    noRoom = rc != SQLITE_OK ? OutOfRoom(rc, d.db ? sqlite3_system_errno(d.db) : 0) : OutOfRoom(d.error, d.systemError);
  }
  d.Close();
  d.error = SQLITE_OK;
  if (ok) {
    struct stat st;
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    ok = fd >= 0 && ::stat((temp + "-wal").c_str(), &st) != 0 && ::fsync(fd) == 0;
    noRoom = !ok && (errno == ENOSPC || errno == EDQUOT);
    if (fd >= 0) ::close(fd);
    if (!ok) why = "not usable (cannot store it whole)";
  }
  if (ok) {
    if (::link(temp.c_str(), path.c_str()) == 0) {
      *made = true;
    } else if (errno != EEXIST) {
      why = std::string("not usable (") + std::strerror(errno) + ")";
      noRoom = errno == ENOSPC || errno == EDQUOT;
      ok = false;
    }
  }
  for (const char* side : {"", "-journal", "-wal", "-shm"}) ::unlink((temp + side).c_str());
  return ok ? ERROR_SUCCESS : noRoom ? ERROR_DISK_FULL : ERROR_CANTWRITE;
}

// SQLite's own locks of the database (another process's transaction, its checkpoint,
// its recovery of the log, its last close) are waited for as long as their holder holds
// them, as a writer's turn is: a process stopped while it holds one (Ctrl-Z) holds the
// others until it goes on, and no job fails because of it. SQLite asks again and again
// (its locks have no queue to wait in); after about two seconds the wait is said once,
// naming the process that holds a lock of the database's files.
void PauseForSqlite(Db::Busy* busy, int count, bool longAlready) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (count == 0) {
    busy->since = now;
    busy->said = false;
  }
  if (!busy->said && (longAlready || now.tv_sec - busy->since.tv_sec >= 2)) {
    busy->said = true;
    pid_t holder = 0;
    for (const char* side : {"", "-shm", "-wal"}) {
      struct stat st;
      if (holder == 0 && ::stat((busy->path + side).c_str(), &st) == 0) holder = qz::ProcessLockHolder(st);
    }
    qz::SayWaiting(holder, "the registry's database " + busy->path, [] { return std::string("using it"); });
  }
  ::usleep(count < 10 ? 1000 * (count + 1) : 20000);
}

int BusyWait(void* arg, int count) {
  PauseForSqlite(static_cast<Db::Busy*>(arg), count, false);
  return 1;
}

// After each commit. The first process to open the database reads the whole log to
// rebuild its index, and most processes write a page or two and end: SQLite's own
// checkpoint (after a thousand pages) moves the log into the database but leaves it
// whole, as no later writer finds it moved and starts it afresh. So once the log holds
// kWalCheckpointPages pages it is moved and cut to nothing here. A reader in another
// process makes the cut give way at once; a later commit tries again.
int CutLog(void* busy, sqlite3* db, const char* name, int pages) {
  if (pages < kWalCheckpointPages) return SQLITE_OK;
  sqlite3_busy_handler(db, nullptr, nullptr);
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_handler(db, BusyWait, busy);
  return SQLITE_OK;
}

// Sets the lock on the whole side file without waiting (F_WRLCK, F_RDLCK); a lock
// of the file's description, so a held lock is changed in one step.
bool LockOpenFile(int fd, short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  int rc;
  do rc = ::fcntl(fd, F_OFD_SETLK, &l);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// The side file's mark for a database found sound: the file (device and inode), then
// its state (size, modification and change times). Any write to the file changes its
// state; the log beside it is SQLite's own, each frame checksummed.
std::string SoundMark(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  const qz::FileIdentity file = qz::IdentityOf(st);
  auto ns = [](const timespec& t) { return std::to_string(int64_t(t.tv_sec) * 1000000000 + t.tv_nsec); };
  return "sound " + std::to_string(file.device) + " " + std::to_string(file.inode) + " " + std::to_string(file.size) +
         " " + ns(file.modified) + " " + ns(file.changed) + "\n";
}

// The mark the side file holds (at most a line's worth).
std::string ReadMark(int fd) {
  char mark[192];
  ssize_t n;
  do n = ::pread(fd, mark, sizeof mark, 0);
  while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(mark, size_t(n)) : std::string();
}

// The part of a mark that names the file.
std::string MarkedFile(const std::string& mark) {
  if (mark.compare(0, 6, "sound ") != 0) return {};
  const size_t dev = mark.find(' ', 6);
  const size_t end = dev == std::string::npos ? dev : mark.find(' ', dev + 1);
  return end == std::string::npos ? std::string() : mark.substr(0, end);
}

enum class Opener {
  kFirst,       // no other process holds the database open: this one holds the lock alone
  kFirstSound,  // the same, and the database has not changed since a check found it sound
  kChecked,     // others hold it open, and the first of them found this database sound
  kUnchecked    // others hold it open without a mark for this database (or no lock)
};

// Joins the processes that hold the database open (see the head of this file).
Opener JoinOpeners(Db& d, const std::string& path) {
  d.openLock = ::open((path + "-open").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (d.openLock < 0) return Opener::kUnchecked;
  // Alone: a mark of the database as it is now stands (each job is a first opener,
  // and most leave the database file as they found it: their changes are in the log).
  // Any other mark is void until this process has checked (a mark that cannot be
  // voided is at worst one of a sound database of the same file). It is written over
  // rather than cut: freeing the file's block costs more than the whole check.
  auto first = [&] {
    const std::string sound = SoundMark(path);
    if (!sound.empty() && ReadMark(d.openLock) == sound) return Opener::kFirstSound;
    static constexpr char kVoid[] = "void\n";
    if (::pwrite(d.openLock, kVoid, sizeof kVoid - 1, 0) != ssize_t(sizeof kVoid - 1))
      OutputDebugStringW(qz::Widen("registry: cannot clear " + path + "-open").c_str());
    return Opener::kFirst;
  };
  if (LockOpenFile(d.openLock, F_WRLCK)) return first();
  // Another process holds it, perhaps alone while it checks: its share is waited for
  // as every wait of the system is, however long its check takes (stopped, it holds
  // every later opener until it goes on, which the wait names).
  struct flock share {};
  share.l_type = F_RDLCK;
  share.l_whence = SEEK_SET;
  if (!qz::WaitForLock(d.openLock, "the registry's database " + path, [] { return std::string("checking it"); },
                       &share)) {
    ::close(d.openLock);
    d.openLock = -1;
    return Opener::kUnchecked;
  }
  // The others may have closed it meanwhile, leaving their mark behind.
  if (LockOpenFile(d.openLock, F_WRLCK)) return first();
  // The holders may have changed the file since its first opener checked it (their
  // own commits, moved from the log): the mark stands for the file it names.
  const std::string marked = MarkedFile(ReadMark(d.openLock));
  return !marked.empty() && marked == MarkedFile(SoundMark(path)) ? Opener::kChecked : Opener::kUnchecked;
}

// Opens the database of the current root when it is not open yet.
LSTATUS Connect(Db& d) {
  if (d.db && d.pid == ProcessId()) return ERROR_SUCCESS;
  d.Close();
  d.error = SQLITE_OK;
  const std::string path = d.Path();
  if (d.hasRefused && StampOf(path) == d.refused) return ERROR_BADDB;
  d.hasRefused = false;
  // A root another user owns or may change holds no registry of this user's.
  if (!SystemRootProblem().empty()) return ERROR_ACCESS_DENIED;
  if (!Sqlite()) return ERROR_CANTOPEN;
  bool fresh = false, made = false;
  std::string why;
  LSTATUS header = CheckHeader(path, &fresh, why);
  // The root's making made the registry's folder: one taken away since is made again.
  if (header == ERROR_PATH_NOT_FOUND) {
    if (const qz::FileOutcome folder = qz::MakeUserFolder(SystemRoot() + "/registry"); !folder.ok()) {
      OutputDebugStringW(qz::Widen("registry: " + folder.words).c_str());
      return ERROR_ACCESS_DENIED;
    }
    header = CheckHeader(path, &fresh, why);
  }
  if (header != ERROR_SUCCESS) {
    Refuse(d, path, why);
    return ERROR_BADDB;
  }
  if (fresh) {
    if (const LSTATUS e = MakeDatabase(d, path, why, &made)) {
      OutputDebugStringW(qz::Widen("registry: cannot make " + path + ": " + why).c_str());
      return e;
    }
    fresh = false;
    if (CheckHeader(path, &fresh, why) != ERROR_SUCCESS || fresh) {
      Refuse(d, path, fresh ? "missing" : why);
      return ERROR_BADDB;
    }
  }
  int rc = sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  d.pid = ProcessId();
  if (rc != SQLITE_OK) {
    OutputDebugStringW(qz::Widen("registry: cannot open " + path + ": " + sqlite3_errstr(rc)).c_str());
    const LSTATUS e = ErrorOf(rc, sqlite3_system_errno(d.db), false);
    sqlite3_close(d.db);
    d.db = nullptr;
    return e == ERROR_BADDB || e == ERROR_DISK_FULL ? e : ERROR_CANTOPEN;
  }
  // Until the database has been found sound, closing it must not write to it.
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_extended_result_codes(d.db, 1);
  d.busy.path = path;
  sqlite3_busy_handler(d.db, BusyWait, &d.busy);

  // A failure that is not damage (a full disk, an I/O error) is answered as it is: the
  // database is not refused, and the next call tries again.
  auto notDamage = [&d, &path](bool write) -> LSTATUS {
    if (d.error == SQLITE_OK || Damaged(d.error)) return ERROR_SUCCESS;
    const LSTATUS e = ErrorOf(d.error, d.systemError, write);
    OutputDebugStringW(qz::Widen("registry: cannot use " + path + ": " + sqlite3_errstr(d.error)).c_str());
    d.Close();
    d.error = SQLITE_OK;
    return e;
  };
  bool ok = true;
  int64_t version = 0;
  if (ok) {
    int64_t app = PragmaInt(d, "PRAGMA application_id");
    version = PragmaInt(d, "PRAGMA user_version");
    if (LSTATUS e = notDamage(false)) return e;
    if (d.error != SQLITE_OK)
      ok = false, why = std::string("damaged (") + sqlite3_errstr(d.error) + ")";
    else if (app != int64_t(kApplicationId))
      ok = false, why = "not a registry database (made by another program)";
    else if (version != kSchemaVersion && version != kLatinFoldVersion)
      ok = false, why = "of an unknown version";
  }
  // The first opener checks (a database this process has just made needs none);
  // the others wait until it has, and check only when it found nothing to mark.
  const Opener opener = ok ? JoinOpeners(d, path) : Opener::kUnchecked;
  if (ok && opener != Opener::kChecked && opener != Opener::kFirstSound && !made) {
    ++d.checks;
    Stmt check(d, "PRAGMA quick_check");
    std::vector<BYTE> first = check.Step() ? check.ColBytes(0) : std::vector<BYTE>();
    const bool more = check.Step();
    if (LSTATUS e = notDamage(false)) return e;
    if (std::string(first.begin(), first.end()) != "ok" || more || d.error != SQLITE_OK) ok = false;
    if (ok && PragmaInt(d, "SELECT count(*) FROM keys WHERE id IN (1, 2, 3) AND parent = 0") != 3) ok = false;
    if (!ok) why = "damaged (its own check failed)";
  }
  if (ok) {
    // Turning the log on needs the database to itself for a moment. While another
    // connection opens it at the same time SQLite answers busy at once instead of
    // waiting (two such connections could wait on each other), so the switch is tried
    // again for as long as any busy database is waited for.
    std::string mode;
    for (int tries = 0;; ++tries) {
      d.error = SQLITE_OK;
      {
        Stmt wal(d, "PRAGMA journal_mode=WAL");
        std::vector<BYTE> answer = wal.Step() ? wal.ColBytes(0) : std::vector<BYTE>();
        mode.assign(answer.begin(), answer.end());
      }
      const int rc = d.error & 0xFF;
      if (mode == "wal" || (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)) break;
      PauseForSqlite(&d.busy, tries, false);
    }
    if (mode != "wal")
      if (LSTATUS e = notDamage(true)) return e;
    d.error = SQLITE_OK;
    // In WAL mode NORMAL syncs at checkpoints only: a commit survives any crash of
    // the process and the database stays sound, though a power loss may drop the
    // last commits (FULL would sync every commit).
    ok = mode == "wal" && d.Exec("PRAGMA synchronous=NORMAL");
    if (LSTATUS e = notDamage(true)) return e;
    if (ok) sqlite3_wal_hook(d.db, CutLog, &d.busy);
    if (!ok) why = "not usable (cannot keep a write-ahead log)";
  }
  if (ok && version == kLatinFoldVersion && !Refold(d)) {
    if (LSTATUS e = notDamage(true)) return e;
    ok = false, why = "damaged (its names cannot be folded again)";
  }
  if (!ok) {
    d.Close();  // releases the side file: the next opener checks again
    Refuse(d, path, why);
    return ERROR_BADDB;
  }
  if (opener == Opener::kFirst) {
    const std::string mark = SoundMark(path);
    if (::pwrite(d.openLock, mark.data(), mark.size(), 0) != ssize_t(mark.size()) ||
        ::ftruncate(d.openLock, off_t(mark.size())) != 0)
      OutputDebugStringW(qz::Widen("registry: cannot mark " + path + "-open: every opener checks").c_str());
  }
  if (opener == Opener::kFirst || opener == Opener::kFirstSound) LockOpenFile(d.openLock, F_RDLCK);
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  d.error = SQLITE_OK;
  return ERROR_SUCCESS;
}

// Calls `each` with every name of a path cut at its backslashes (empty parts are
// passed over) until it answers false.
template <class Each>
void ForEachName(std::u16string_view s, Each&& each) {
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(u'\\', start);
    if (end == std::u16string_view::npos) end = s.size();
    if (end > start && !each(s.substr(start, end - start))) return;
    start = end + 1;
  }
}

std::vector<std::u16string> SplitNames(std::u16string_view s) {
  std::vector<std::u16string> parts;
  ForEachName(s, [&](std::u16string_view name) {
    parts.emplace_back(name);
    return true;
  });
  return parts;
}

// Runs the work inside a grouped transaction, which begins with the group's first
// change; each change is a savepoint of it, undone alone when it fails. Reads see
// the group's changes and use no cache.
LSTATUS RunGrouped(Db& d, bool write, const std::function<LSTATUS(Tx&)>& work) {
  if (!d.groupOpen) {
    d.TakeWriterTurn();
    if (!d.Exec("BEGIN IMMEDIATE")) {
      d.EndWriterTurn();
      LSTATUS e = ErrorOf(d.error, d.systemError, true);
      if (e == ERROR_BADDB) d.Close();
      return e;
    }
    d.groupOpen = true;
    d.ClearCache();
  }
  if (write && !d.Exec("SAVEPOINT change")) {
    LSTATUS e = ErrorOf(d.error, d.systemError, true);
    return e == ERROR_SUCCESS ? ERROR_CANTWRITE : e;
  }
  Tx tx(d);
  LSTATUS r = work(tx);
  if (d.error == SQLITE_OK && (!write || r != ERROR_SUCCESS || d.Exec("RELEASE change"))) {
    if (write && r != ERROR_SUCCESS) {
      sqlite3_exec(d.db, "ROLLBACK TO change", nullptr, nullptr, nullptr);
      sqlite3_exec(d.db, "RELEASE change", nullptr, nullptr, nullptr);
    }
    return r;
  }
  LSTATUS e = ErrorOf(d.error, d.systemError, write);
  if (e == ERROR_SUCCESS) e = write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  if (write) {
    sqlite3_exec(d.db, "ROLLBACK TO change", nullptr, nullptr, nullptr);
    sqlite3_exec(d.db, "RELEASE change", nullptr, nullptr, nullptr);
  }
  // SQLite may have ended the whole transaction (a full disk, an I/O error): the
  // group's earlier changes are lost, which its end reports.
  if (e == ERROR_BADDB || sqlite3_get_autocommit(d.db)) {
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    d.groupOpen = false;
    d.EndWriterTurn();
    if (d.groupFailure == ERROR_SUCCESS) d.groupFailure = e;
    if (e == ERROR_BADDB) {
      OutputDebugStringW(qz::Widen("registry: the database " + d.Path() + " is damaged").c_str());
      d.Close();
    }
  }
  return e;
}

// Runs the work in a transaction with the lock held.
LSTATUS RunLocked(Db& d, bool write, const std::function<LSTATUS(Tx&)>& work) {
  // A group whose transaction was lost takes no more changes.
  if (write && d.groupDepth > 0 && d.groupFailure != ERROR_SUCCESS) return d.groupFailure;
  if (LSTATUS e = Connect(d)) return e;
  d.error = SQLITE_OK;
  d.cacheOn = false;
  if (d.groupDepth > 0 && (write || d.groupOpen)) return RunGrouped(d, write, work);
  struct Turn {
    Db& d;
    ~Turn() { d.EndWriterTurn(); }
  } turn{d};
  if (write) d.TakeWriterTurn();
  // A job reads the registry a few hundred times: the transaction's own statements
  // are prepared once, as the others are.
  if (!Stmt(d, write ? "BEGIN IMMEDIATE" : "BEGIN").Run()) {
    LSTATUS e = ErrorOf(d.error, d.systemError, write);
    if (e == ERROR_BADDB) d.Close();
    return e;
  }
  if (write) {
    d.ClearCache();
  } else {
    // The read starts here; the data version then says whether what was read
    // before still holds.
    { Stmt(d, "SELECT id FROM keys WHERE id = 1").Step(); }
    unsigned version = 0;
    if (d.error == SQLITE_OK &&
        sqlite3_file_control(d.db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK) {
      if (!d.cacheValid || version != d.cacheVersion || d.cachedBytes > kMaxCachedBytes) d.ClearCache();
      d.cacheValid = true;
      d.cacheVersion = version;
      d.cacheOn = true;
    } else {
      d.ClearCache();
    }
  }
  Tx tx(d);
  LSTATUS r = work(tx);
  d.cacheOn = false;
  if (d.error != SQLITE_OK) {
    LSTATUS e = ErrorOf(d.error, d.systemError, write);
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (e == ERROR_BADDB) {
      OutputDebugStringW(qz::Widen("registry: the database " + d.Path() + " is damaged").c_str());
      d.Close();
    }
    return e;
  }
  if (write && r == ERROR_SUCCESS) {
    d.error = SQLITE_OK;
    if (!d.Exec("COMMIT")) {
      LSTATUS e = ErrorOf(d.error, d.systemError, true);
      sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return e == ERROR_SUCCESS ? ERROR_CANTWRITE : e;
    }
    ++d.commits;
    return r;
  }
  if (write) {
    sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    Stmt(d, "ROLLBACK").Step();  // ends the read; nothing to undo
    d.error = SQLITE_OK;
  }
  return r;
}

}  // namespace

// ------------------------------------------------------------ transactions

std::uint64_t Tx::Epoch() const { return db_.cacheOn ? db_.epoch : 0; }

LSTATUS Tx::Subkey(KeyId parent, std::u16string_view name, bool create, KeyId* id) {
  *id = 0;
  if (parent == 0) return ERROR_SUCCESS;
  std::string& folded = db_.folding;
  FoldInto(name, folded);
  if (db_.cacheOn) {
    auto it = db_.subkeyCache.find(std::pair<KeyId, std::string_view>(parent, folded));
    if (it != db_.subkeyCache.end()) {
      *id = it->second;
      return ERROR_SUCCESS;
    }
  }
  {
    Stmt s(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    s.Int(1, parent).Bytes(2, folded);
    if (s.Step()) *id = s.ColInt(0);
  }
  if (db_.cacheOn && db_.error == SQLITE_OK) {
    db_.cachedBytes += folded.size() + 64;
    db_.subkeyCache.emplace(std::make_pair(parent, folded), *id);
  }
  if (*id == 0 && create && db_.error == SQLITE_OK) {
    Stmt s(db_, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    s.Int(1, parent).Bytes(2, Blob(name)).Bytes(3, folded);
    if (s.Run()) *id = sqlite3_last_insert_rowid(db_.db);
  }
  return ErrorOf(db_.error, db_.systemError, create);
}

LSTATUS Tx::Open(std::u16string_view machinePath, bool create, KeyId* id) {
  *id = kHiveRoot[kMachine];
  LSTATUS e = ERROR_SUCCESS;
  ForEachName(machinePath, [&](std::u16string_view name) {
    if (name.size() > kMaxKeyName) e = ERROR_INVALID_PARAMETER, *id = 0;
    else e = Subkey(*id, name, create, id);
    return e == ERROR_SUCCESS && *id != 0;
  });
  return e;
}

LSTATUS Tx::Values(KeyId key, std::vector<StoredValue>& out) {
  out.clear();
  if (db_.cacheOn) {
    auto it = db_.valueCache.find(key);
    if (it != db_.valueCache.end()) {
      out = it->second;
      return ERROR_SUCCESS;
    }
  }
  {
    Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    s.Int(1, key);
    while (s.Step()) out.push_back(StoredValue{s.ColName(0), DWORD(s.ColInt(1)), s.ColBytes(2)});
  }
  if (db_.cacheOn && db_.error == SQLITE_OK) {
    size_t bytes = 64;
    for (const auto& v : out) bytes += v.name.size() * 2 + v.data.size() + 64;
    db_.cachedBytes += bytes;
    db_.valueCache[key] = out;
  }
  return ErrorOf(db_.error, db_.systemError, false);
}

LSTATUS Tx::Value(KeyId key, std::u16string_view name, StoredValue* out, bool* found) {
  if (db_.cacheOn) {
    // A key's values are read whole once and looked up where they are kept after
    // that; only the value asked for is copied.
    std::vector<StoredValue> read;
    const std::vector<StoredValue>* all = &read;
    if (auto it = db_.valueCache.find(key); it != db_.valueCache.end()) all = &it->second;
    else if (LSTATUS e = Values(key, read)) return e;
    *found = false;
    for (const auto& v : *all)
      if (EqualsNoCase(v.name, name)) {
        *found = true;
        if (out) *out = v;
        break;
      }
    return ERROR_SUCCESS;
  }
  Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ? AND folded = ?");
  s.Int(1, key).Bytes(2, Folded(name));
  *found = s.Step();
  if (*found && out) *out = StoredValue{s.ColName(0), DWORD(s.ColInt(1)), s.ColBytes(2)};
  return ErrorOf(db_.error, db_.systemError, false);
}

LSTATUS Tx::Set(KeyId key, const StoredValue& v) {
  const std::string folded = Folded(v.name);
  Stmt update(db_, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND folded = ?");
  update.Int(1, v.type).Bytes(2, v.data.data(), v.data.size()).Int(3, key).Bytes(4, folded);
  if (update.Run() && sqlite3_changes(db_.db) == 0) {
    Stmt insert(db_, "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)");
    insert.Int(1, key).Bytes(2, Blob(v.name)).Bytes(3, folded).Int(4, v.type).Bytes(5, v.data.data(), v.data.size());
    insert.Run();
  }
  return ErrorOf(db_.error, db_.systemError, true);
}

LSTATUS Tx::Delete(KeyId key, std::u16string_view name, bool* found) {
  Stmt s(db_, "DELETE FROM vals WHERE key = ? AND folded = ?");
  s.Int(1, key).Bytes(2, Folded(name));
  *found = s.Run() && sqlite3_changes(db_.db) > 0;
  return ErrorOf(db_.error, db_.systemError, true);
}

LSTATUS Tx::Subkeys(KeyId key, std::vector<std::u16string>& names) {
  names.clear();
  if (key == 0) return ERROR_SUCCESS;
  Stmt s(db_, "SELECT name FROM keys WHERE parent = ?");
  s.Int(1, key);
  while (s.Step()) names.push_back(s.ColName(0));
  std::sort(names.begin(), names.end(),
            [](const std::u16string& a, const std::u16string& b) { return ToUpper(a) < ToUpper(b); });
  return ErrorOf(db_.error, db_.systemError, false);
}

LSTATUS Tx::DeleteTree(KeyId key) {
  if (key == 0) return ERROR_SUCCESS;
  std::vector<KeyId> children;
  {
    Stmt s(db_, "SELECT id FROM keys WHERE parent = ?");
    s.Int(1, key);
    while (s.Step()) children.push_back(s.ColInt(0));
  }
  for (KeyId child : children)
    if (LSTATUS e = DeleteTree(child)) return e;
  {
    Stmt s(db_, "DELETE FROM vals WHERE key = ?");
    s.Int(1, key).Run();
  }
  Stmt s(db_, "DELETE FROM keys WHERE id = ? AND parent <> 0");
  s.Int(1, key).Run();
  return ErrorOf(db_.error, db_.systemError, true);
}

LSTATUS Transact(bool write, const std::function<LSTATUS(Tx&)>& work) {
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  return RunLocked(d, write, work);
}

uint64_t IntegrityChecks() {
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.checks;
}

uint64_t Commits() {
  Db& d = TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.commits;
}

}  // namespace qz::reg

namespace {

using qz::reg::Db;
using qz::reg::KeyId;
using qz::reg::StoredValue;
using qz::reg::Tx;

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

HKEY NewHandle(uint64_t generation, int hive, std::vector<std::u16string> path, REGSAM sam) {
  auto h = std::make_shared<KeyHandle>();
  h->generation = generation;
  h->hive = hive;
  h->path = std::move(path);
  h->access = GrantedAccess(sam);
  return static_cast<HKEY>(qz::AllocHandle(qz::HandleKind::Key, std::move(h)));
}

// A sub-key path cut at its backslashes (empty parts are passed over).
LSTATUS SplitPath(LPCWSTR subKey, std::vector<std::u16string>& parts) {
  parts.clear();
  if (!subKey) return ERROR_SUCCESS;
  parts = qz::reg::SplitNames(subKey);
  for (const auto& p : parts)
    if (p.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The key at the path below `from`; made when `create` is set, else 0 when absent.
LSTATUS Walk(Tx& tx, KeyId from, const std::vector<std::u16string>& path, size_t count, bool create, KeyId* id) {
  *id = from;
  for (size_t i = 0; *id && i < count; ++i)
    if (LSTATUS e = tx.Subkey(*id, path[i], create, id)) return e;
  return ERROR_SUCCESS;
}

struct Context {
  Tx& tx;
  KeyId key;  // 0: a predefined key whose key is absent (HKEY_CLASSES_ROOT without its key)
  const Target& target;
  uint64_t generation;
};

// Runs `op` on the key a handle stands for, in one transaction; a writing op's
// changes are committed when it answers ERROR_SUCCESS.
template <class Op>
LSTATUS WithKey(HKEY hKey, bool write, Op&& op) {
  Db& d = qz::reg::TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  Target t;
  if (LSTATUS e = Resolve(hKey, d.generation, t)) return e;
  return qz::reg::RunLocked(d, write, [&](Tx& tx) -> LSTATUS {
    KeyId key = 0;
    // HKEY_CLASSES_ROOT is there even when its key was removed.
    if (LSTATUS e = Walk(tx, kHiveRoot[t.hive], t.path, t.path.size(), write && t.predefined, &key)) return e;
    if (!key && !t.predefined) return ERROR_KEY_DELETED;
    Context c{tx, key, t, d.generation};
    return op(c);
  });
}

std::vector<std::u16string> Joined(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
  std::vector<std::u16string> out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Copies a value's data. A string stored without its terminating NUL gets one when
// the buffer has room for it.
void CopyData(const StoredValue& v, LPBYTE data, DWORD capacity) {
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
void BeginRegistryTransaction() {
  Db& d = reg::TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  ++d.groupDepth;
}

LSTATUS EndRegistryTransaction() {
  Db& d = reg::TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  if (d.groupDepth == 0) return ERROR_INVALID_FUNCTION;
  if (--d.groupDepth > 0) return d.groupFailure;
  LSTATUS result = d.groupFailure;
  d.groupFailure = ERROR_SUCCESS;
  if (!d.groupOpen) return result;
  d.groupOpen = false;
  d.error = SQLITE_OK;
  if (d.db && d.pid == ProcessId() && d.Exec("COMMIT")) {
    d.EndWriterTurn();
    ++d.commits;
    return result;
  }
  LSTATUS e = reg::ErrorOf(d.error, d.systemError, true);
  if (d.db) sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
  d.EndWriterTurn();
  d.ClearCache();
  return e == ERROR_SUCCESS ? ERROR_CANTWRITE : e;
}

void ResetRegistryCache() {
  Db& d = reg::TheDb();
  std::lock_guard<std::mutex> guard(d.lock);
  ++d.generation;
  d.Close();
  d.hasRefused = false;
}
}  // namespace qz

namespace {
// The machine's keys are changed by administrators only.
bool DeniedToUser(int hive, REGSAM sam) {
  constexpr REGSAM kChanging = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | 0x00010000 /* DELETE */ |
                               0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ | 0x10000000 /* GENERIC_ALL */ |
                               0x40000000 /* GENERIC_WRITE */;
  return hive == kMachine && (sam & kChanging) != 0 && !qz::UserIsAdministrator();
}
}  // namespace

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
    KeyId found = 0;
    if (LSTATUS e = Walk(c.tx, c.key, parts, parts.size(), false, &found)) return e;
    if (!found) return ERROR_FILE_NOT_FOUND;
    if (DeniedToUser(c.target.hive, samDesired)) return ERROR_ACCESS_DENIED;
    *phkResult = NewHandle(c.generation, c.target.hive, Joined(c.target.path, parts), samDesired);
    return ERROR_SUCCESS;
  });
}

QZAPI LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                              LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(lpSubKey, parts)) return e;
  HKEY made = nullptr;
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  LSTATUS r = WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    if (DeniedToUser(c.target.hive, samDesired)) return ERROR_ACCESS_DENIED;
    KeyId found = 0;
    if (LSTATUS e = Walk(c.tx, c.key, parts, parts.size(), false, &found)) return e;
    if (!found) {
      if (!(c.target.access & KEY_CREATE_SUB_KEY) || DeniedToUser(c.target.hive, KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
      if (c.target.path.size() + parts.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
      if (LSTATUS e = Walk(c.tx, c.key, parts, parts.size(), true, &found)) return e;
      disposition = REG_CREATED_NEW_KEY;
    }
    if (parts.empty() && c.target.predefined)
      made = hKey;
    else
      made = NewHandle(c.generation, c.target.hive, Joined(c.target.path, parts), samDesired);
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) {
    // The change was not committed: the handle made for it goes too.
    if (made && made != hKey) RegCloseKey(made);
    return r;
  }
  *phkResult = made;
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

QZAPI LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, false, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    StoredValue v;
    bool found = false;
    if (LSTATUS e = c.tx.Value(c.key, lpValueName ? lpValueName : u"", &v, &found)) return e;
    if (!found) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v.type;
    DWORD need = DWORD(v.data.size());
    LSTATUS r = ERROR_SUCCESS;
    if (lpData) {
      if (*lpcbData < need)
        r = ERROR_MORE_DATA;
      else
        CopyData(v, lpData, *lpcbData);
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
    return c.tx.Set(c.key, StoredValue{name, dwType, std::vector<BYTE>(lpData, lpData + cbData)});
  });
}

QZAPI LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    bool found = false;
    if (LSTATUS e = c.tx.Delete(c.key, lpValueName ? lpValueName : u"", &found)) return e;
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

QZAPI LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::u16string> parts;
  if (LSTATUS e = SplitPath(lpSubKey, parts)) return e;
  return WithKey(hKey, true, [&](Context& c) -> LSTATUS {
    KeyId key = 0;
    if (parts.empty()) {
      // The key the handle stands for.
      if (c.target.predefined || c.target.path.empty()) return ERROR_ACCESS_DENIED;
      key = c.key;
    } else if (LSTATUS e = Walk(c.tx, c.key, parts, parts.size(), false, &key)) {
      return e;
    }
    if (!key) return ERROR_FILE_NOT_FOUND;
    std::vector<std::u16string> subkeys;
    if (LSTATUS e = c.tx.Subkeys(key, subkeys)) return e;
    if (!subkeys.empty()) return ERROR_ACCESS_DENIED;
    return c.tx.DeleteTree(key);
  });
}

QZAPI LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                            LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return WithKey(hKey, false, [&](Context& c) -> LSTATUS {
    if (!(c.target.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::vector<StoredValue> values;
    if (LSTATUS e = c.tx.Values(c.key, values)) return e;
    if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
    const StoredValue& v = values[dwIndex];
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
    std::vector<std::u16string> names;
    if (LSTATUS e = c.tx.Subkeys(c.key, names)) return e;
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& name = names[dwIndex];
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

QZAPI LSTATUS RegFlushKey(HKEY hKey) {
  if (Predefined(hKey)) return ERROR_SUCCESS;
  return qz::LookupHandle(static_cast<HANDLE>(hKey), qz::HandleKind::Key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

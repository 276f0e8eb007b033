// Fuzz target: the registry's store as another writer may have left it. The input
// describes rows; they go into a database with the registry's schema and marks, and
// the whole tree is then read through the registry calls (keys, values, buffers too
// small and large enough), the printers through the spooler, and one key written and
// deleted.
//
// Input: a sequence of rows, each led by one byte (low bit: 0 a key, 1 a value; the
// next bit: the folded name is the upper-cased name, else the raw bytes; the two bits
// above: the storage class of a value's data, blob, text, integer or real).
//   key:   id-1 byte (+4: ids 1-3 are the hives), parent byte, name (length byte, bytes)
//   value: key byte, type byte, name (length byte, bytes), data (16-bit length, bytes)
#include <qz/platform.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzFolder.h"

namespace {

const char kSchema[] =
    "PRAGMA application_id=1364873799; PRAGMA user_version=1;"
    "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name BLOB NOT NULL,"
    " folded BLOB NOT NULL, UNIQUE(parent, folded));"
    "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL,"
    " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));"
    "INSERT INTO keys(id, parent, name, folded) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, 0, 'HKEY_USERS', 'HKEY_USERS');";

std::string& Folder() {
  static std::string folder;
  return folder;
}
void RemoveFolder() {
  std::error_code ec;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ec);
}

struct Input {
  const uint8_t* p;
  size_t n;
  bool Byte(unsigned* v) {
    if (n == 0) return false;
    *v = *p++, --n;
    return true;
  }
  bool Bytes(size_t count, std::string* out) {
    if (count > n) return false;
    out->assign(reinterpret_cast<const char*>(p), count);
    p += count, n -= count;
    return true;
  }
};

// Upper-cases the ASCII letters of a UTF-16LE name (what the registry folds with for
// the names a seed uses).
std::string Folded(const std::string& name) {
  std::string f = name;
  for (size_t i = 0; i + 1 < f.size(); i += 2)
    if (f[i] >= 'a' && f[i] <= 'z' && f[i + 1] == 0) f[i] = char(f[i] - 'a' + 'A');
  return f;
}

bool BuildDatabase(const std::string& path, Input in) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* key = nullptr;
  sqlite3_stmt* val = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(?, ?, ?, ?)", -1, &key, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)", -1, &val,
                     nullptr);
  unsigned lead = 0;
  while (in.Byte(&lead)) {
    unsigned a = 0, b = 0, len = 0;
    std::string name;
    if (!in.Byte(&a) || !in.Byte(&b) || !in.Byte(&len) || !in.Bytes(len, &name)) break;
    const std::string folded = (lead & 2) ? Folded(name) : name;
    if ((lead & 1) == 0) {
      sqlite3_bind_int(key, 1, int(a) + 4);
      sqlite3_bind_int(key, 2, int(b));
      sqlite3_bind_blob(key, 3, name.data(), int(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(key, 4, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
      sqlite3_step(key);
      sqlite3_reset(key);
      continue;
    }
    unsigned hi = 0, lo = 0;
    std::string data;
    if (!in.Byte(&hi) || !in.Byte(&lo) || !in.Bytes(hi << 8 | lo, &data)) break;
    sqlite3_bind_int(val, 1, int(a));
    sqlite3_bind_blob(val, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(val, 3, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(val, 4, int(b));
    switch ((lead >> 2) & 3) {
      case 0: sqlite3_bind_blob(val, 5, data.data(), int(data.size()), SQLITE_TRANSIENT); break;
      case 1: sqlite3_bind_text(val, 5, data.data(), int(data.size()), SQLITE_TRANSIENT); break;
      case 2: sqlite3_bind_int64(val, 5, int64_t(data.size()) * 77 - 1000); break;
      default: sqlite3_bind_double(val, 5, double(data.size()) / 3.0); break;
    }
    sqlite3_step(val);
    sqlite3_reset(val);
  }
  sqlite3_finalize(key);
  sqlite3_finalize(val);
  return sqlite3_close(db) == SQLITE_OK;
}

void ReadValues(HKEY key) {
  for (DWORD i = 0; i < 64; ++i) {
    WCHAR name[32];
    BYTE small[3];
    DWORD cch = 32, type = 0, cb = sizeof small;
    LSTATUS r = RegEnumValueW(key, i, name, &cch, nullptr, &type, small, &cb);
    if (r == ERROR_NO_MORE_ITEMS) break;
    WCHAR big[300];
    std::vector<BYTE> data(70000);
    cch = 300, cb = DWORD(data.size());
    if (RegEnumValueW(key, i, big, &cch, nullptr, &type, data.data(), &cb) == ERROR_SUCCESS) {
      DWORD need = 0;
      RegQueryValueExW(key, big, nullptr, &type, nullptr, &need);
      cb = DWORD(data.size());
      RegQueryValueExW(key, big, nullptr, &type, data.data(), &cb);
    }
  }
}

void Walk(HKEY key, int depth) {
  ReadValues(key);
  if (depth >= 8) return;
  for (DWORD i = 0; i < 64; ++i) {
    WCHAR name[300];
    DWORD cch = 300;
    LSTATUS r = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    WCHAR tiny[2];
    cch = 2;
    RegEnumKeyExW(key, i, tiny, &cch, nullptr, nullptr, nullptr, nullptr);
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      Walk(sub, depth + 1);
      RegCloseKey(sub);
    }
  }
}

void ReadPrinters() {
  DWORD need = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
  if (need == 0 || need > (1u << 24)) return;
  std::vector<BYTE> buf(need);
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), need, &need, &count)) return;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
  for (DWORD i = 0; i < count && i < 8; ++i) {
    HANDLE printer = nullptr;
    if (info[i].pPrinterName == nullptr || !OpenPrinterW(info[i].pPrinterName, &printer, nullptr)) continue;
    for (const char16_t* value : {u"TTFontSubTable", u"MacroCreateName", u"PrinterSettings"}) {
      BYTE data[64];
      DWORD type = 0;
      GetPrinterDataExW(printer, u"PrinterDriverData", value, &type, data, sizeof data, &need);
    }
    ClosePrinter(printer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static const bool ready = [] {
    Folder() = qz::fuzz::MakeFolder("regfuzz");
    if (!Folder().empty()) {
      atexit(RemoveFolder);
    }
    return true;
  }();
  static unsigned run = 0;
  if (!ready || Folder().empty()) return 0;
  const std::string root = Folder() + "/" + std::to_string(run++);
  std::error_code ec;
  std::filesystem::create_directories(root + "/registry", ec);
  if (!BuildDatabase(root + "/registry/registry.db", Input{data, size})) return 0;
  qz::SetSystemRoot(root);
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS}) Walk(hive, 0);
  ReadPrinters();
  HKEY made = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made, nullptr) ==
      ERROR_SUCCESS) {
    const DWORD one = 1;
    RegSetValueExW(made, u"One", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(made);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Fuzz");
  }
  qz::SetSystemRoot(Folder());
  std::filesystem::remove_all(root, ec);
  return 0;
}

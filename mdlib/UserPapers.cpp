// User-defined papers: the per-printer store of records read from printer data or a
// ".upm" file, and their hand-out to the paper translation.
#include "PrinterInfo.h"
#include "mdlib/UserPapers.h"

#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstanceBuilder.h"

namespace {

// Keeps user paper records in memory, one store for a model and printer name, filled on first use
// from a printer data value or a file in the system directory. The functions that hand out records
// take the store lock and go through LoadStore, which finds or creates the store, refreshes its
// printer handle and reads the records unless firstId is already set. For a file-based store the
// UI side also writes the base name to printer data, where the graphics side picks it up. Ids run
// upward from firstId, so index and id convert by adding or subtracting it.
struct UserPaperStore {
  int model = -1;
  std::u16string printer;  // the printer the records belong to
  // Borrowed from the session block and replaced on each LoadStore; it is not closed here.
  HANDLE hPrinter = nullptr;
  DWORD modelPaperCount = 0;
  // Limits what the UI side reads; the graphics side goes by kMaxUserPaperCapacity instead.
  DWORD capacity = kDefaultUserPaperCapacity;
  DWORD source = 0;  // 0 printer data, 1 ".upm" file
  DWORD baseNameLocation = 0;
  std::vector<UserPaperRecord> records;
  INT32 firstId = 0;  // 0 until the records are read
};

// One lock for the stores: held across every read and hand-out and, through
// UserPaperLock, across a whole paper translation, so that no store is freed or
// rebuilt while another thread reads it.
std::recursive_mutex& StoreLock() {
  // Recursive because a thread that holds UserPaperLock takes the lock again inside GetUserPaper
  // and its siblings; a plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}
std::vector<std::unique_ptr<UserPaperStore>>& Stores() {
  // Held through unique_ptr so that a store keeps its address when the vector grows or another
  // store is erased.
  static std::vector<std::unique_ptr<UserPaperStore>> stores;
  return stores;
}

bool IsGraphicsSide(const DriverInstance* inst) { return inst->pHost && inst->pHost->side == DS_Graphics; }

void Trace(const DriverInstance* inst, int line) {
  if (IsGraphicsSide(inst)) return;
  WCHAR text[64];
  _snwprintf16(text, 64, u"ASSERT upmcbk %d\r\n", line);
  OutputDebugStringW(text);
}

// The session block holds the handle as 32 bits, widened here to native size. The caller must
// first know that the buffer reaches past the session block, as LoadStore checks.
HANDLE PrinterOf(const DriverInstance* inst, BYTE* settings) {
  return UlongToHandle(SessionBlock(inst, settings)->hPrinter);
}

// The table item is a pointer to the table pointer, hence the extra dereference. The count can be
// nonzero while the result is NULL, so callers test both.
const PaperRecord* ModelPapers(const DriverInstance* inst, DWORD* count) {
  const void* n = GetModelItem(inst->pDescriptor, MI_PaperCount);
  const void* t = GetModelItem(inst->pDescriptor, MI_PaperTable);
  *count = n ? *static_cast<const DWORD*>(n) : 0;
  return t ? *static_cast<const PaperRecord* const*>(t) : nullptr;
}

bool ModelHasCustomPaper(const DriverInstance* inst) {
  DWORD n = 0;
  const PaperRecord* papers = ModelPapers(inst, &n);
  for (DWORD i = 0; papers && i < n; ++i)
    if (papers[i].dwPaperId == kUserDefinedPaperId) return true;
  return false;
}

// The first user paper id: the highest model paper id above 256, plus one.
INT32 FirstUserPaperId(const DriverInstance* inst) {
  DWORD n = 0;
  const PaperRecord* papers = ModelPapers(inst, &n);
  INT32 highest = static_cast<INT32>(kUserDefinedPaperId);
  // Starting from kUserDefinedPaperId keeps user ids above it even if the model's own ids are all
  // lower. With model ids 1, 9 and 300 the first user id is 301, and two records get 301 and 302.
  for (DWORD i = 0; papers && i < n; ++i) highest = std::max(highest, static_cast<INT32>(papers[i].dwPaperId));
  return highest + 1;
}

DWORD ReadSettingDword(const DriverInstance* inst, BYTE* settings, DWORD location) {
  BYTE* p = GetSettingPointerCached(inst, settings, location);
  // All four bytes must lie inside the buffer: with 1000 bytes, offset 996 is read and 997 gives
  // 0.
  if (p == nullptr || ResolveSettingOffset(location, inst->dwOffsetPS, inst->dwOffsetSS) + 4 > inst->dwSettingsSize)
    return 0;
  DWORD v;
  // Copied bytewise, since a setting's offset need not be aligned for a DWORD.
  std::memcpy(&v, p, 4);
  return v;
}

void ReadUserPaperOptions(const DriverInstance* inst, BYTE* settings, UserPaperStore& store) {
  const DriverInstanceHost* host = inst->pHost;
  if (host == nullptr || host->pfnFindItemLocation == nullptr) return;
  // A location of 0 means the model lacks the item, and the store's default stays. A stored or
  // unreadable 0 is raised to a capacity of 1.
  if (SettingLocation loc = host->pfnFindItemLocation(inst, kItemUserPaperCapacity))
    store.capacity = std::clamp<DWORD>(ReadSettingDword(inst, settings, loc), 1, kMaxUserPaperCapacity);
  if (SettingLocation loc = host->pfnFindItemLocation(inst, kItemUserPaperSource))
    store.source = ReadSettingDword(inst, settings, loc);
  store.baseNameLocation = host->pfnFindItemLocation(inst, kItemUpmBaseName);
}

// The base name of the ".upm" file: the wide string at the base-name location
// (bounded by the buffer and MAX_PATH), else "PAPERDEF".
std::u16string UpmBaseName(const DriverInstance* inst, BYTE* settings, const UserPaperStore& store) {
  if (store.baseNameLocation) {
    const DWORD offset = ResolveSettingOffset(store.baseNameLocation, inst->dwOffsetPS, inst->dwOffsetSS);
    if (offset < inst->dwSettingsSize) {
      const WCHAR* s = reinterpret_cast<const WCHAR*>(settings + offset);
      const size_t room = std::min<size_t>((inst->dwSettingsSize - offset) / sizeof(WCHAR), MAX_PATH);
      // If no terminator turns up within the room, n equals room and the text is treated like an
      // empty one: the default name is used.
      const size_t n = BoundedTextLengthW(s, room);
      if (n < room && n > 0) return std::u16string(s, n);
    }
  }
  return kDefaultUpmBaseName;
}

// On entry *size is the buffer's capacity, on return the bytes read. A longer file is cut at the
// capacity without an error.
bool ReadUpmFile(const WCHAR* path, void* buffer, DWORD* size, bool graphics) {
  HANDLE h = CreateFileW(path, GENERIC_READ, graphics ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (graphics ? 0 : FILE_FLAG_SEQUENTIAL_SCAN), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *size = 0;
    return !graphics;  // the UI side counts a missing file as no records
  }
  DWORD got = 0;
  BOOL ok = ReadFile(h, buffer, *size, &got, nullptr);
  CloseHandle(h);
  *size = got;
  return ok != 0;
}

void TakeRecords(UserPaperStore& store, const BYTE* bytes, DWORD size) {
  // The division drops an incomplete record at the end: bytes for two and a half records give 2.
  const DWORD count = std::min<DWORD>(size / sizeof(UserPaperRecord), kMaxUserPaperCapacity);
  store.records.assign(count, UserPaperRecord{});
  if (count) std::memcpy(store.records.data(), bytes, count * sizeof(UserPaperRecord));
}

bool SaveUpmFileName(const DriverInstance* inst, BYTE* settings, const UserPaperStore& store);

bool ReadUserPaperRecords(const DriverInstance* inst, BYTE* settings, UserPaperStore& store) {
  const bool graphics = IsGraphicsSide(inst);
  // The UI side reads at most the store's capacity; the graphics side takes the
  // whole value or file, up to the most records any store holds.
  const DWORD limit = (graphics ? kMaxUserPaperCapacity : store.capacity) * sizeof(UserPaperRecord);
  std::vector<BYTE> bytes;
  if (store.source == 0) {
    if (store.hPrinter == nullptr) return false;
    DWORD size = 0, type = 0;
    DWORD err = GetPrinterDataW(store.hPrinter, const_cast<LPWSTR>(kUserPaperValueName), &type, nullptr, 0, &size);
    // Asking with no buffer reports ERROR_MORE_DATA when there is data to fetch. The graphics side
    // fails on any other answer, while the UI side goes on with an empty list if the value is
    // missing.
    if (graphics && err != ERROR_MORE_DATA) return false;
    if (size == 0 || (err != ERROR_SUCCESS && err != ERROR_MORE_DATA)) {
      store.records.clear();
    } else {
      // A value longer than the store's room is not read at all.
      const DWORD want = graphics ? size : std::min(size, limit);
      // Only the graphics side can stop here, as the UI side's size is already cut to the limit.
      // There a longer value makes the next call return ERROR_MORE_DATA, which fails the read too.
      if (want > limit) return false;
      bytes.resize(want);
      DWORD got = 0;
      if (GetPrinterDataW(store.hPrinter, const_cast<LPWSTR>(kUserPaperValueName), &type, bytes.data(), want,
                          &got) != ERROR_SUCCESS)
        return false;
      TakeRecords(store, bytes.data(), std::min(got, want));
    }
  } else if (store.source == 1) {
    std::u16string base;
    if (graphics) {
      // The UI side keeps the base name in the printer data value.
      WCHAR name[130] = {};
      DWORD got = 0, type = 0;
      if (store.hPrinter == nullptr ||
          GetPrinterDataW(store.hPrinter, const_cast<LPWSTR>(kUserPaperValueName), &type,
                          reinterpret_cast<BYTE*>(name), 258, &got) != ERROR_SUCCESS)
        return false;
      // The call above may fill 258 bytes, 129 of the 130 zeroed characters, so the scan stays
      // within the array even if the stored text has no terminator.
      base.assign(name, BoundedTextLengthW(name, 129));
    } else {
      base = UpmBaseName(inst, settings, store);
    }
    WCHAR path[MAX_PATH];
    if (!BuildUpmFilePath(path, MAX_PATH, base.c_str())) return false;
    bytes.resize(limit);
    DWORD size = limit;
    if (!ReadUpmFile(path, bytes.data(), &size, graphics)) return false;
    TakeRecords(store, bytes.data(), size);
  } else {
    return false;
  }
  // Without a custom paper in the model, firstId stays 0 and LoadStore reports the papers as
  // unavailable, whatever was read above.
  if (!ModelHasCustomPaper(inst)) return false;
  // Set last, because a nonzero firstId tells LoadStore that the records are complete and need no
  // further read.
  store.firstId = FirstUserPaperId(inst);
  return true;
}

// Opens a second handle to the same printer by name, since SetPrinterDataW needs administer access
// that the session's handle may lack. On success the caller must close it.
bool OpenPrinterAllAccess(const DriverInstance* inst, HANDLE hPrinter, HANDLE* out) {
  DWORD again = 0;
  const PrinterInfo printer = PrinterInfo::Read(hPrinter, 2, &again);
  const auto* info = printer.As<PRINTER_INFO_2W>();
  if (info == nullptr) return false;
  if (again != printer.size()) Trace(inst, 153);
  if (info->pPrinterName == nullptr) return false;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  return OpenPrinterW(info->pPrinterName, out, &defaults) != 0;
}

bool SaveUpmFileName(const DriverInstance* inst, BYTE* settings, const UserPaperStore& store) {
  if (store.hPrinter == nullptr || inst == nullptr || settings == nullptr) return false;
  const std::u16string name = UpmBaseName(inst, settings, store);
  WCHAR stored[130] = {};
  DWORD got = 0, type = 0;
  // An unchanged name is not written again, so a user without administer access still succeeds
  // once the name is stored.
  if (GetPrinterDataW(store.hPrinter, const_cast<LPWSTR>(kUserPaperValueName), &type, reinterpret_cast<BYTE*>(stored),
                      260, &got) == ERROR_SUCCESS &&
      std::u16string(stored, BoundedTextLengthW(stored, 129)) == name)
    return true;
  HANDLE full = nullptr;
  if (!OpenPrinterAllAccess(inst, store.hPrinter, &full)) return false;
  // The size is in bytes and includes the terminator: "PAPERDEF" takes (8 + 1) * 2 = 18.
  DWORD err = SetPrinterDataW(full, const_cast<LPWSTR>(kUserPaperValueName), REG_SZ,
                              reinterpret_cast<BYTE*>(const_cast<char16_t*>(name.c_str())),
                              DWORD((name.size() + 1) * sizeof(WCHAR)));
  ClosePrinter(full);
  return err == ERROR_SUCCESS;
}

UserPaperStore* FindStore(int model, const std::u16string& printer) {
  for (auto& s : Stores())
    if (s->model == model && s->printer == printer) return s.get();
  return nullptr;
}

void DropStore(UserPaperStore* store) {
  auto& v = Stores();
  // Erasing destroys the store, so the caller's pointer must not be used afterwards.
  v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& s) { return s.get() == store; }), v.end());
}

// The store of the instance's model and the settings' printer, with its records
// read; NULL when the papers are not available.
UserPaperStore* LoadStore(DriverInstance* inst, BYTE* settings) {
  if (inst == nullptr || settings == nullptr || inst->dwSettingsSize < inst->dwOffsetSS + sizeof(SessionSettingsBlock))
    return nullptr;
  const bool graphics = IsGraphicsSide(inst);
  const HANDLE hPrinter = PrinterOf(inst, settings);
  // The name is the key rather than the handle, so different handles to one printer share a store.
  const std::u16string printer = PrinterNameOf(hPrinter);
  UserPaperStore* store = FindStore(inst->iModel, printer);
  if (store == nullptr) {
    // The instance's default buffer may use an existing store but does not create one.
    if (settings == inst->pDefaultSettings) return nullptr;
    if (graphics && hPrinter == nullptr) return nullptr;
    auto fresh = std::make_unique<UserPaperStore>();
    fresh->model = inst->iModel;
    fresh->printer = printer;
    // Options are read only when the store is created; a later change in the settings has no
    // effect until the store is dropped.
    if (ModelHasCustomPaper(inst)) ReadUserPaperOptions(inst, settings, *fresh);
    DWORD n = 0;
    ModelPapers(inst, &n);
    fresh->modelPaperCount = n;
    // The raw pointer must be taken before the move empties fresh.
    store = fresh.get();
    Stores().push_back(std::move(fresh));
  }
  store->hPrinter = hPrinter;
  // Runs before the cached return below, so a changed base name reaches printer data even when the
  // records are already loaded. A failed write does not stop the load.
  if (!graphics && store->source == 1) SaveUpmFileName(inst, settings, *store);
  if (store->firstId != 0) return store;
  if (ReadUserPaperRecords(inst, settings, *store)) return store;
  // The graphics side starts over with fresh options next time; the UI side keeps the store and,
  // with firstId still 0, retries only the read.
  if (graphics) DropStore(store);
  return nullptr;
}

}  // namespace

UserPaperLock::UserPaperLock() { StoreLock().lock(); }
UserPaperLock::~UserPaperLock() { StoreLock().unlock(); }

// The result is not checked against dwSettingsSize; a caller that reads through it must do so, as
// ReadSettingDword does.
BYTE* GetSettingPointerCached(const DriverInstance* instance, BYTE* settings, DWORD location) {
  if (instance->dwOffsetPS == 0) Trace(instance, 223);
  if (instance->dwOffsetSS == 0) Trace(instance, 224);
  if (location == 0 || settings == nullptr) return nullptr;
  return settings + ResolveSettingOffset(location, instance->dwOffsetPS, instance->dwOffsetSS);
}

BOOL BuildUpmFilePath(WCHAR* out, size_t cch, const WCHAR* name) {
  if (out == nullptr || name == nullptr || cch == 0) return FALSE;
  WCHAR dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // When the buffer is too small, GetSystemDirectoryW returns the size it needs, so a result of
  // MAX_PATH or more is also a failure.
  if (n == 0 || n >= MAX_PATH) return FALSE;
  std::u16string path(dir, n);
  path += u'\\';
  // Separators become underscores to keep the name a single file in that directory: "A/B" ends in
  // "A_B.upm".
  for (const WCHAR* p = name; *p; ++p) path += (*p == u'/' || *p == u'\\') ? u'_' : *p;
  path += u".upm";
  if (path.size() + 1 > std::min<size_t>(cch, MAX_PATH)) return FALSE;
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

// TRUE means the store could be read, not that it holds records; on the UI side it may be empty.
BOOL LoadUserPapers(DriverInstance* instance, BYTE* settings) {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  return LoadStore(instance, settings) != nullptr;
}

// 0 stands both for an empty store and for papers that are not available.
INT32 GetUserPaperCount(DriverInstance* instance, BYTE* settings) {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  UserPaperStore* s = LoadStore(instance, settings);
  return s ? static_cast<INT32>(s->records.size()) : 0;
}

INT32 GetFirstUserPaperId(DriverInstance* instance, BYTE* settings) {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  UserPaperStore* s = LoadStore(instance, settings);
  return s ? s->firstId : 0;
}

BOOL GetUserPaperName(DriverInstance* instance, BYTE* settings, INT32 n, WCHAR* out, INT32 cch) {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  UserPaperStore* s = LoadStore(instance, settings);
  if (s == nullptr || n < 0 || static_cast<size_t>(n) >= s->records.size() || out == nullptr || cch <= 0) return FALSE;
  const WCHAR* name = s->records[n].szPaperName;
  // The name field may fill its 64 characters without a terminator. One place is kept for the
  // final 0, so "Letter" with cch 4 becomes "Let".
  const size_t len = std::min<size_t>(BoundedTextLengthW(name, 64), static_cast<size_t>(cch - 1));
  std::memcpy(out, name, len * sizeof(WCHAR));
  out[len] = 0;
  return TRUE;
}

BOOL GetUserPaper(DriverInstance* instance, BYTE* settings, INT32 n, UserPaperRecord* out) {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  UserPaperStore* s = LoadStore(instance, settings);
  if (s == nullptr || n < 0 || static_cast<size_t>(n) >= s->records.size() || out == nullptr) return FALSE;
  *out = s->records[n];
  // The id comes from the record's position and replaces whatever the stored record carried.
  out->iPaperId = s->firstId + n;
  return TRUE;
}

// Turns a user paper id into the id of the model paper it is based on; an id it cannot translate
// comes back unchanged. With firstId 301 and two records, 302 picks record 1, and a base index of
// 4 there yields the id of the model's fifth paper, while 303 is returned as it came.
INT32 ResolveUserPaperId(DriverInstance* instance, BYTE* settings, INT32 paperId) {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  UserPaperStore* s = LoadStore(instance, settings);
  if (s == nullptr || s->records.empty()) return paperId;
  if (paperId < s->firstId || paperId >= s->firstId + static_cast<INT32>(s->records.size())) return paperId;
  const INT32 base = s->records[paperId - s->firstId].iBasePaperIndex;
  DWORD n = 0;
  const PaperRecord* papers = ModelPapers(instance, &n);
  // A base index outside the model's paper table is ignored.
  if (papers == nullptr || base < 0 || static_cast<DWORD>(base) >= n) return paperId;
  return static_cast<INT32>(papers[base].dwPaperId);
}

// The next request builds its store anew, reading options and records again.
void FreeUserPapers() {
  std::lock_guard<std::recursive_mutex> guard(StoreLock());
  Stores().clear();
}

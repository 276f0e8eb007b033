// The printer's overlay list and the other values of its MacroInfo key.
#include "OverlayList.h"

#include <winspool.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MacroCreateName.h"
#include "OverlayListData.h"
#include "UiDll.h"
#include "mdlib/LibraryServices.h"

namespace {

void Trace(const std::u16string& text) { OutputDebugStringW((u"QZ2PS3U: overlay list: " + text + u"\r\n").c_str()); }

// Decimal digits are plain ASCII, so widening character by character gives the right text.
std::u16string Decimal(uint64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// Records may start at an offset that is not a multiple of four, so the value is copied out byte
// by byte.
DWORD ReadU32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool RecordFits(const BYTE* p, DWORD remaining) { return qz::OverlayRecordFits(p, remaining); }

// The offset of the first record that does not fit, or -1 when every record up to the
// terminator (or the end of the value) fits.
int64_t FindDamagedRecord(const MacroDataList* list) {
  // A list without bytes counts as undamaged; it simply has no records.
  if (list == nullptr || list->pData == nullptr) return -1;
  std::vector<qz::OverlayListEntry> entries;
  DWORD damaged = 0;
  // The parsed entries are thrown away, as just the verdict and the offset matter here. The offset
  // is widened to 64 bits so that -1 cannot be mistaken for one.
  return qz::ParseOverlayList(list->pData, list->cbSize, &entries, &damaged) ? -1 : int64_t(damaged);
}

// The two forms differ in how they go on after a callback. In 140 bytes with records of 50 and 70,
// removing the first leaves the offset at 0 and 90 bytes remaining, and the second record is now
// found at 0. Without a removal the offset becomes 50.
template <bool Removing>
int Walk(MacroDataList* list, PFN_MacroDataProc callback, void* context) {
  // A value of 20 bytes or less has no room for a record beside the terminator. Such a list, like
  // a missing one, counts as walked to its end.
  if (list == nullptr || list->pData == nullptr || list->cbSize <= kMacroDataTerminator || callback == nullptr)
    return 1;
  DWORD remaining = list->cbSize, offset = 0;
  for (;;) {
    BYTE* p = list->pData + offset;
    // The size is copied before the callback runs, because a removal puts another record's bytes
    // in its place.
    const DWORD size = ReadU32(p);
    if (size == 0) break;
    // The offsets come from the stored value, so the record is checked before the path and title
    // pointers are made from them.
    if (!RecordFits(p, remaining)) {
      Trace(u"a damaged record at offset " + Decimal(offset) + u" ends the list");
      break;
    }
    auto* record = reinterpret_cast<MacroDataRecord*>(p);
    auto* path = reinterpret_cast<WCHAR*>(p + record->dwPathOffset);
    auto* title = reinterpret_cast<WCHAR*>(p + record->dwTitleOffset);
    if constexpr (Removing) remaining -= size;
    const int answer = callback(list, record, path, title, context);
    if (answer == kWalkStop) return 0;
    if constexpr (!Removing) {
      remaining -= size;
      offset += size;
    } else if (answer != kWalkRemoved) {
      offset += size;
    }
    // With no more than a terminator left there is no further record, and this also keeps the next
    // size read inside the value.
    if (remaining <= kMacroDataTerminator) break;
  }
  return 1;
}

}  // namespace

// Here kWalkRemoved would count as kWalkNext and the record that moved up would be skipped. A
// callback that removes and goes on needs the other walk; one that removes and stops may use this
// one.
int WalkMacroData(MacroDataList* list, PFN_MacroDataProc callback, void* context) {
  return Walk<false>(list, callback, context);
}

int WalkMacroDataRemoving(MacroDataList* list, PFN_MacroDataProc callback, void* context) {
  return Walk<true>(list, callback, context);
}

// The context is the id itself, not a pointer to it. A stopped walk, answer 0, therefore means
// that the id is taken.
int IdInUseProc(MacroDataList*, MacroDataRecord* record, WCHAR*, WCHAR*, void* context) {
  return record->dwId == DWORD(reinterpret_cast<uintptr_t>(context)) ? kWalkStop : kWalkNext;
}

// The caller sets record to NULL first, so it stays NULL when the walk ends without a match.
int MatchPathProc(MacroDataList*, MacroDataRecord* record, WCHAR* path, WCHAR*, void* context) {
  auto* match = static_cast<MatchPathContext*>(context);
  if (lstrcmpW(path, match->path) != 0) return kWalkNext;
  match->record = record;
  return kWalkStop;
}

// The caller must set wSelected to 0 first. A match on the third record leaves 3; without a match
// it ends as the number of records, so the walk's own answer has to tell the two apart.
int CountToPathProc(MacroDataList*, MacroDataRecord*, WCHAR* path, WCHAR*, void* context) {
  auto* binding = static_cast<OverlayListBinding*>(context);
  ++binding->wSelected;
  return lstrcmpW(path, binding->szMacro) == 0 ? kWalkStop : kWalkNext;
}

// Each record overwrites the one before, so the last one remains when the walk ends; the caller's
// NULL remains for an empty list.
int LastRecordProc(MacroDataList*, MacroDataRecord* record, WCHAR*, WCHAR*, void* context) {
  *static_cast<MacroDataRecord**>(context) = record;
  return kWalkNext;
}

// Stops after one removal, which is why the plain walk can be used. With 140 bytes and a match of
// 50 at the start, the 90 bytes behind it move to offset 0, and the old bytes from 90 on are left
// as they were.
int RemovePathProc(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR*, void* context) {
  if (lstrcmpW(path, static_cast<LPCWSTR>(context)) != 0) return kWalkNext;
  BYTE* at = reinterpret_cast<BYTE*>(record);
  BYTE* next = at + record->cbRecord;
  BYTE* end = list->pData + list->cbSize;
  std::memmove(at, next, size_t(end - next));
  return kWalkStop;
}

// Tries one id after another with a full walk for each: with 1, 2 and 4 in use, the walks for 1
// and 2 are stopped and the one for 3 runs through, so 3 is returned.
DWORD FindFreeOverlayId(MacroDataList* list) {
  DWORD id = 1;
  while (WalkMacroData(list, IdInUseProc, reinterpret_cast<void*>(uintptr_t(id))) == 0) ++id;
  return id;
}

// The pointer leads into the list's own bytes and is good until the next add, removal or free.
MacroDataRecord* FindOverlayRecord(MacroDataList* list, LPCWSTR path) {
  if (path == nullptr) return nullptr;
  MatchPathContext match{nullptr, path};
  WalkMacroData(list, MatchPathProc, &match);
  return match.record;
}

int RemoveOverlayRecord(MacroDataList* list, LPCWSTR path) {
  if (path == nullptr) return 1;
  return WalkMacroData(list, RemovePathProc, const_cast<WCHAR*>(path));
}

// The offset is not checked here, so the record must come from a walk or from AddOverlayRecord.
WCHAR* GetOverlayRecordTitle(MacroDataRecord* record) {
  return reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(record) + record->dwTitleOffset);
}

// Neither path nor title may point into this list's bytes, because the removal and the growth
// below move or free them. A missing title is stored as an empty string.
MacroDataRecord* AddOverlayRecord(MacroDataList* list, LPCWSTR path, LPCWSTR title, DWORD id, DWORD destination) {
  if (list == nullptr || path == nullptr) return nullptr;
  const uint64_t pathLength = uint64_t(lstrlenW(path));
  const uint64_t titleLength = title ? uint64_t(lstrlenW(title)) : 0;
  // The 24 is the 20-byte header and two 2-byte NULs. A path of 10 characters and a title of 5
  // need 24 + 30 = 54 bytes, with the title at offset 42.
  const uint64_t wanted = 24 + 2 * (pathLength + titleLength);
  // The value's size is a 32-bit count: a record that would not fit it is refused.
  if (wanted + list->cbSize + 2 * kMacroDataTerminator > 0xFFFFFFFFull) {
    Trace(u"an overlay path and title too long for the list");
    return nullptr;
  }
  const DWORD size = DWORD(wanted);
  // The old record goes before the last one is looked for, so its space can be used again and the
  // new record is placed behind the others.
  RemoveOverlayRecord(list, path);
  MacroDataRecord* last = nullptr;
  WalkMacroData(list, LastRecordProc, &last);
  DWORD at = 0;
  if (last == nullptr) {
    // The new block is made before the old one is freed, so the list still owns valid bytes when
    // memory runs out.
    BYTE* bytes = AllocZeroed(size + kMacroDataTerminator);
    if (bytes == nullptr) return nullptr;
    FreeBlock(list->pData);
    list->pData = bytes;
    list->cbSize = size + kMacroDataTerminator;
  } else {
    const DWORD end = DWORD(reinterpret_cast<BYTE*>(last) - list->pData) + last->cbRecord;
    // The room is signed because a value may end before its whole terminator, which makes it
    // negative. With 140 bytes and the last record ending at 100, it is 20; a record of 54 does
    // not fit, and the value grows to 194.
    const int64_t room = int64_t(list->cbSize) - end - kMacroDataTerminator;
    if (int64_t(size) > room) {
      // A value that ends without its whole terminator grows enough to hold one.
      const DWORD grown = std::max<DWORD>(list->cbSize + size, end + size + kMacroDataTerminator);
      BYTE* bytes = AllocZeroed(grown);
      if (bytes == nullptr) return nullptr;
      std::memcpy(bytes, list->pData, list->cbSize);
      FreeBlock(list->pData);
      list->pData = bytes;
      list->cbSize = grown;
    }
    at = end;
  }
  BYTE* p = list->pData + at;
  const DWORD titleOffset = DWORD(sizeof(MacroDataRecord) + 2 * (pathLength + 1));
  // The header is built in a local and copied, since the target address may be unaligned.
  const MacroDataRecord header{size, id, destination, DWORD(sizeof(MacroDataRecord)), titleOffset};
  std::memcpy(p, &header, sizeof header);
  std::memcpy(p + sizeof header, path, size_t(2 * (pathLength + 1)));
  if (title != nullptr)
    std::memcpy(p + titleOffset, title, size_t(2 * (titleLength + 1)));
  else
    std::memset(p + titleOffset, 0, 2);
  // Older bytes may lie behind the new record after a removal, so the terminator is written out
  // and not taken for granted.
  std::memset(p + size, 0, kMacroDataTerminator);
  return reinterpret_cast<MacroDataRecord*>(p);
}

void FreeMacroDataList(MacroDataList* list) {
  if (list == nullptr) return;
  FreeBlock(list->pData);
  list->pData = nullptr;
  list->cbSize = 0;
}

int LoadMacroData(HANDLE hPrinter, MacroDataList* list) {
  if (hPrinter == nullptr || list == nullptr) return 0;
  DWORD type = 0, needed = 0;
  // This first call just asks for the size; the count it leaves decides, and 0 means that there is
  // nothing to read.
  GetPrinterDataExW(hPrinter, kMacroInfoKey, kMacroDataValue, &type, nullptr, 0, &needed);
  if (needed == 0) return 0;
  // Placed after the size query so that an absent value does not cost the caller the list it has.
  FreeMacroDataList(list);
  BYTE* bytes = AllocZeroed(needed);
  if (bytes == nullptr) return 0;
  list->pData = bytes;
  list->cbSize = needed;
  DWORD got = 0;
  // The value can change between the two calls. If it has grown the read fails, and the half-made
  // list is freed.
  if (GetPrinterDataExW(hPrinter, kMacroInfoKey, kMacroDataValue, &type, bytes, needed, &got) != ERROR_SUCCESS ||
      got > needed) {
    FreeMacroDataList(list);
    return 0;
  }
  // A value that has become shorter counts with the bytes really read, not with the size of the
  // block.
  list->cbSize = got;
  const int64_t damaged = FindDamagedRecord(list);
  if (damaged >= 0) {
    Trace(u"the printer's overlay list is damaged: the record at offset " + Decimal(uint64_t(damaged)) +
          u" does not fit its " + Decimal(got) + u" bytes; the list is read as empty");
    FreeMacroDataList(list);
    // Set after the list is freed, so that the release cannot replace the error the caller is to
    // see.
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  return 1;
}

// The bytes go back whole, with whatever lies after the terminator, so the stored value does not
// shrink after a removal.
int SaveMacroData(HANDLE hPrinter, const MacroDataList* list) {
  if (hPrinter == nullptr || list == nullptr) return 0;
  return SetPrinterDataExW(hPrinter, kMacroInfoKey, kMacroDataValue, REG_BINARY, list->pData, list->cbSize) ==
                 ERROR_SUCCESS
             ? 1
             : 0;
}

WCHAR* ReadMacroDefaultDir(HANDLE hPrinter) {
  if (hPrinter == nullptr) return nullptr;
  DWORD type = 0, needed = 0;
  GetPrinterDataExW(hPrinter, kMacroInfoKey, kMacroDefaultDirValue, &type, nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  // Room for a NUL after the stored bytes, whether or not the value ends with one.
  BYTE* block = AllocZeroed(SIZE_T(needed) + 3);
  if (block == nullptr) return nullptr;
  DWORD got = 0;
  if (GetPrinterDataExW(hPrinter, kMacroInfoKey, kMacroDefaultDirValue, &type, block, needed, &got) !=
      ERROR_SUCCESS) {
    FreeBlock(block);
    return nullptr;
  }
  return reinterpret_cast<WCHAR*>(block);
}

int WriteMacroDefaultDir(HANDLE hPrinter, LPCWSTR folder) {
  if (hPrinter == nullptr || folder == nullptr) return 0;
  // The count is in bytes and includes the NUL: "C:\ovl\" has 7 characters and is stored as 16
  // bytes.
  const DWORD bytes = DWORD(2 * (lstrlenW(folder) + 1));
  return SetPrinterDataExW(hPrinter, kMacroInfoKey, kMacroDefaultDirValue, REG_SZ,
                           reinterpret_cast<BYTE*>(const_cast<WCHAR*>(folder)), bytes) == ERROR_SUCCESS
             ? 1
             : 0;
}

int WriteMacroCreateName(HANDLE, LPCWSTR printerName, const BYTE* data, DWORD cbData) {
  // No data is accepted when the count is 0, which writes an empty value; a count without data is
  // refused.
  if (printerName == nullptr || (data == nullptr && cbData != 0)) return 0;
  const std::u16string key = qz::MacroInfoKeyPath(printerName);
  if (key.empty()) return 0;
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  const bool written = RegSetValueExW(h, qz::kMacroCreateNameValue, 0, REG_BINARY, data, cbData) == ERROR_SUCCESS;
  // Registry changes are normally written to disk later; the flush makes this one lasting before
  // the function answers.
  if (written) RegFlushKey(h);
  RegCloseKey(h);
  return written ? 1 : 0;
}

WCHAR* ReadOverlayTitle(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  // The file is opened without sharing, so this fails while another program has it open, and the
  // answer is then NULL.
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A stored title is looked for just in files that begin with exactly these seven bytes.
  static constexpr BYTE kHeader[7] = {0x1B, 0x25, 0x30, 0x42, 0x43, 0x4F, 0x4D};
  constexpr DWORD kTitleBytes = 512;
  WCHAR* block = nullptr;
  BYTE head[sizeof kHeader] = {};
  DWORD got = 0;
  char text[kTitleBytes + 1] = {};  // with room for a terminator
  DWORD read = 0;
  // The conditions must keep this order: the second read goes on where the first one ended, so it
  // gets the bytes right behind the header. The title has to open with a quote.
  if (ReadFile(file, head, sizeof head, &got, nullptr) && got == sizeof head &&
      std::memcmp(head, kHeader, sizeof head) == 0 && ReadFile(file, text, kTitleBytes, &read, nullptr) &&
      read > 0 && read <= kTitleBytes && text[0] == '"') {
    DWORD close = 1;
    while (close < read && text[close] != '"') ++close;
    // If the opening quote is the one byte read, close goes back to 0 and the title is that single
    // quote.
    if (close == read) {
      // No closing quote among the bytes read: the last of them becomes one.
      close = read - 1;
      text[close] = '"';
    }
    // For "Logo" with its quotes, close is 5 and the length 6. At most the length is 512, and the
    // NUL then takes the extra last place of the buffer.
    const int length = int(close + 1);
    text[length] = 0;
    block = reinterpret_cast<WCHAR*>(AllocZeroed(SIZE_T(2) * (length + 2)));
    if (block) AnsiToWide(block, text, length + 1);
  } else {
    // Files without the header or without an opening quote end here. The block is zero-filled and
    // one character longer than the name, which supplies the NUL.
    LPCWSTR name = GetFileNamePart(path);
    const int length = lstrlenW(name);
    block = reinterpret_cast<WCHAR*>(AllocZeroed(SIZE_T(2) * (length + 1)));
    if (block) std::memcpy(block, name, SIZE_T(2) * length);
  }
  CloseHandle(file);
  return block;
}

// For other classes the file is not opened at all, and the load command falls back to the file
// name.
WCHAR* GetOverlayTitle(LPCWSTR path, DWORD printerClass) {
  return printerClass == 1 || printerClass == 2 ? ReadOverlayTitle(path) : nullptr;
}

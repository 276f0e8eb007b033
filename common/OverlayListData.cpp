/*
 * Checks, parses and extends the overlay list that a printer stores as one block of bytes.
 * ParseOverlayList steps from record to record by their size fields and has OverlayRecordFits
 * check each one before its strings are read. ReadPrinterOverlayList fetches the block from the
 * spooler and parses it. AppendOverlayRecord parses the old block, copies the records it keeps
 * byte for byte and puts the new one behind them.
 */
#include "OverlayListData.h"

#include <winspool.h>

#include <cstdint>
#include <cstring>

namespace qz {

namespace {

DWORD ReadU32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

void PutU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

// Whether a NUL character lies within [begin, end) of the record.
bool TerminatedWithin(const BYTE* record, DWORD begin, DWORD end) {
  for (DWORD at = begin; at + 2 <= end; at += 2)
    if (record[at] == 0 && record[at + 1] == 0) return true;
  return false;
}

// Has no bound of its own: call it only on a record that OverlayRecordFits has passed, which
// proves the NUL is there.
std::u16string StringAt(const BYTE* p) {
  std::u16string s;
  for (;; p += 2) {
    const char16_t c = char16_t(p[0] | p[1] << 8);
    if (c == 0) return s;
    s.push_back(c);
  }
}

}  // namespace

bool OverlayRecordFits(const BYTE* p, DWORD remaining) {
  if (remaining < kOverlayRecordHeaderSize) return false;
  const DWORD size = ReadU32(p), pathOffset = ReadU32(p + 12), titleOffset = ReadU32(p + 16);
  // The smallest record is 24 bytes, the header and the NULs of two empty strings.
  if (size < kOverlayRecordHeaderSize + 4 || (size & 1) != 0) return false;
  // The first test keeps the subtraction from wrapping. With 44 bytes remaining, a record of 24
  // just fits before the 20 of the terminator.
  if (remaining < kOverlayListTerminatorSize || size > remaining - kOverlayListTerminatorSize) return false;
  if (pathOffset != kOverlayRecordHeaderSize) return false;
  // The path needs at least its NUL at 20, so the title starts at 22 or later, and its own NUL
  // needs the last 2 bytes.
  if ((titleOffset & 1) != 0 || titleOffset < kOverlayRecordHeaderSize + 2 || titleOffset > size - 2) return false;
  return TerminatedWithin(p, pathOffset, titleOffset) && TerminatedWithin(p, titleOffset, size);
}

bool ParseOverlayList(const BYTE* bytes, size_t size, std::vector<OverlayListEntry>* entries, DWORD* damagedAt) {
  entries->clear();
  if (bytes == nullptr || size <= kOverlayListTerminatorSize) return true;
  // Offsets are 32-bit, so bytes beyond that range are not looked at.
  if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;
  DWORD remaining = DWORD(size), offset = 0;
  for (;;) {
    // The terminator's first word may be cut off: what is left reads as its zeros.
    if (remaining < 4 || ReadU32(bytes + offset) == 0) return true;
    const BYTE* p = bytes + offset;
    if (!OverlayRecordFits(p, remaining)) {
      if (damagedAt) *damagedAt = offset;
      entries->clear();
      return false;
    }
    OverlayListEntry e;
    e.offset = offset;
    e.id = ReadU32(p + 4);
    e.destination = ReadU32(p + 8);
    e.path = StringAt(p + ReadU32(p + 12));
    e.title = StringAt(p + ReadU32(p + 16));
    entries->push_back(std::move(e));
    const DWORD recordSize = ReadU32(p);
    // Cannot wrap, since the check left at least 20 bytes behind the record.
    remaining -= recordSize;
    offset += recordSize;
    if (remaining <= kOverlayListTerminatorSize) return true;
  }
}

DWORD ReadPrinterOverlayList(HANDLE printer, std::vector<OverlayListEntry>* entries) {
  entries->clear();
  DWORD type = 0, needed = 0;
  // Called without a buffer to learn the size; ERROR_MORE_DATA is the expected answer here.
  DWORD error = GetPrinterDataExW(printer, kMacroInfoKeyName, kMacroDataValueName, &type, nullptr, 0, &needed);
  if (error == ERROR_FILE_NOT_FOUND || (error != ERROR_MORE_DATA && error != ERROR_SUCCESS)) {
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  if (needed == 0) return ERROR_SUCCESS;
  std::vector<BYTE> bytes(needed);
  DWORD got = 0;
  error = GetPrinterDataExW(printer, kMacroInfoKeyName, kMacroDataValueName, &type, bytes.data(), needed, &got);
  if (error != ERROR_SUCCESS) return error;
  // The parser takes this count as the buffer's length, so it must not exceed what was allocated.
  if (got > needed) return ERROR_INVALID_DATA;
  return ParseOverlayList(bytes.data(), got, entries) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

bool AppendOverlayRecord(std::vector<BYTE>& bytes, std::u16string_view path, std::u16string_view title, DWORD id,
                         DWORD destination) {
  std::vector<OverlayListEntry> entries;
  if (!ParseOverlayList(bytes.data(), bytes.size(), &entries)) return false;
  // Computed in 64 bits so that long strings cannot wrap. A path of 3 characters and a title of 1
  // give 20 + 8 + 4 = 32, with the title at 28.
  const uint64_t recordSize = kOverlayRecordHeaderSize + 2 * (uint64_t(path.size()) + 1) + 2 * (uint64_t(title.size()) + 1);
  // The records that stay, in their order, without the one of the same path.
  std::vector<BYTE> out;
  for (const OverlayListEntry& e : entries) {
    // The comparison is exact, so a path that differs only in case counts as another file.
    if (e.path == path) continue;
    const DWORD size = ReadU32(bytes.data() + e.offset);
    out.insert(out.end(), bytes.begin() + e.offset, bytes.begin() + e.offset + size);
  }
  if (out.size() + recordSize + kOverlayListTerminatorSize > 0xFFFFFFFFull) return false;
  const size_t at = out.size();
  // The zero fill supplies both NULs and the terminator, so only the header and characters are
  // written below.
  out.resize(at + size_t(recordSize) + kOverlayListTerminatorSize, 0);
  BYTE* p = out.data() + at;
  const DWORD titleOffset = DWORD(kOverlayRecordHeaderSize + 2 * (path.size() + 1));
  PutU32(p, DWORD(recordSize));
  PutU32(p + 4, id);
  PutU32(p + 8, destination);
  PutU32(p + 12, kOverlayRecordHeaderSize);
  PutU32(p + 16, titleOffset);
  for (size_t i = 0; i < path.size(); ++i) {
    p[kOverlayRecordHeaderSize + 2 * i] = BYTE(path[i]);
    p[kOverlayRecordHeaderSize + 2 * i + 1] = BYTE(path[i] >> 8);
  }
  for (size_t i = 0; i < title.size(); ++i) {
    p[titleOffset + 2 * i] = BYTE(title[i]);
    p[titleOffset + 2 * i + 1] = BYTE(title[i] >> 8);
  }
  // The caller's bytes change only here; a false return leaves them as they were.
  bytes = std::move(out);
  return true;
}

// Ends after at most one more step than there are entries; ids 1, 2 and 4 give 3.
DWORD FreeOverlayId(const std::vector<OverlayListEntry>& entries) {
  for (DWORD id = 1;; ++id) {
    bool used = false;
    for (const OverlayListEntry& e : entries) used = used || e.id == id;
    if (!used) return id;
  }
}

}  // namespace qz

// The name table of an embedded TrueType font: its family and full names are
// replaced by a name no installed font has, every offset checked before use.
#include <algorithm>
#include <cstring>

#include "Player.h"

namespace player {

namespace {

WORD Be16(const BYTE* p) { return WORD(p[0] << 8 | p[1]); }
DWORD Be32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }
void PutBe16(BYTE* p, WORD v) {
  p[0] = BYTE(v >> 8);
  p[1] = BYTE(v);
}

struct NameRecord {
  size_t at;      // of the 12-byte record
  WORD platform;
  WORD nameId;
  size_t length;  // bytes
  size_t offset;  // of the string within the data
};

// The family and full name records, each checked to lie inside the data.
bool NameRecords(const std::vector<BYTE>& data, std::vector<NameRecord>& out) {
  out.clear();
  const size_t size = data.size();
  if (size < 12) return false;
  const WORD tables = Be16(&data[4]);
  if (tables == 0 || 12 + 16 * size_t(tables) > size) return false;
  size_t nameAt = 0, nameLength = 0;
  for (WORD t = 0; t < tables; ++t) {
    const BYTE* rec = &data[12 + 16 * size_t(t)];
    if (std::memcmp(rec, "name", 4) == 0) {
      nameAt = Be32(rec + 8);
      nameLength = Be32(rec + 12);
      break;
    }
  }
  if (nameAt == 0 || nameAt > size || nameLength > size - nameAt || nameLength < 6) return false;
  const BYTE* name = &data[nameAt];
  const WORD count = Be16(name + 2);
  const size_t storage = Be16(name + 4);
  if (6 + 12 * size_t(count) > nameLength || storage > nameLength) return false;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* r = name + 6 + 12 * size_t(i);
    const WORD platform = Be16(r), nameId = Be16(r + 6);
    if ((platform != 1 && platform != 3) || (nameId != 1 && nameId != 4)) continue;
    const size_t length = Be16(r + 8), offset = Be16(r + 10);
    if (offset > nameLength - storage || length > nameLength - storage - offset) return false;
    out.push_back({nameAt + 6 + 12 * size_t(i), platform, nameId, length, nameAt + storage + offset});
  }
  return true;
}

}  // namespace

size_t ShortestFontName(const std::vector<BYTE>& data) {
  std::vector<NameRecord> records;
  if (!NameRecords(data, records)) return 0;
  size_t shortest = 0;
  for (const NameRecord& r : records) {
    const size_t chars = r.platform == 3 ? r.length / 2 : r.length;
    if (shortest == 0 || (chars != 0 && chars < shortest)) shortest = chars;
  }
  return shortest;
}

bool RenameFontNames(std::vector<BYTE>& data, const std::u16string& name) {
  std::vector<NameRecord> records;
  if (name.empty() || name.size() > 31 || !NameRecords(data, records) || records.empty()) return false;
  for (const NameRecord& r : records) {
    const size_t need = r.platform == 3 ? 2 * name.size() : name.size();
    if (need > r.length) continue;  // never written past the record's string
    BYTE* p = &data[r.offset];
    for (size_t k = 0; k < name.size(); ++k) {
      if (r.platform == 3) PutBe16(p + 2 * k, WORD(name[k]));
      else p[k] = BYTE(name[k] < 0x80 ? name[k] : '?');
    }
    PutBe16(&data[r.at + 8], WORD(need));
  }
  return true;
}

}  // namespace player

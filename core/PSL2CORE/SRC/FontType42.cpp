// Type 42 fonts: a subset of the TrueType file's tables as the font's sfnts, the
// glyph data copied into place as text needs it. The reader checks every offset
// and length it takes from the file; a font it cannot read is refused, and the
// driver downloads it in another form.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <qz/simulations.h>

#include "DrvHeap.h"
#include "FontDownload.h"
#include "OutputFilter.h"
#include "ModelGetters.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "SetupFonts.h"

namespace {

// This 8 MB cap on a copied table also keeps the rounding and summing of table lengths far from
// DWORD overflow.
constexpr DWORD kMaxTableBytes = 0x800000;
// The size a glyf string aims for; a larger string appears only where one glyph is bigger or no
// cut is allowed.
constexpr DWORD kGlyfStringBytes = 16384;
// A multiple of 4, so splitting a table here keeps every piece aligned, and small enough that
// padding plus the extra byte stays within PostScript's 65535-byte string limit.
constexpr DWORD kMaxStringBytes = 65528;
constexpr int kMaxCompositeDepth = 16;
constexpr DWORD kType42ProcsetResource = 10;

// The copied tables in their order; the first nine form the sfnts header.
constexpr char kTags[][5] = {"cvt ", "fpgm", "head", "hhea", "hmtx", "loca", "maxp", "prep", "glyf", "cmap", "post"};
// glyf must stay the last of these, because CopyType42Tables takes the header count right after
// index kHeaderTags - 1.
constexpr int kHeaderTags = 9;
constexpr int kTagCount = 11;
enum { kCvt, kFpgm, kHead, kHhea, kHmtx, kLoca, kMaxp, kPrep, kGlyf, kCmap, kPost };

// Takes only 0x80 to 0x9F, since the index is unchecked: 0x92 reads entry 18, U+2019. A 0 means
// the code has no character here and ends up without a glyph.
WORD Cp1252High(int c) {
  static const WORD map[32] = {0,      0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0,      0,
                               0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0,      0x0178};
  return map[c - 0x80];
}

// A bounded view of bytes: every read checks its range.
struct Bytes {
  const BYTE* p = nullptr;
  DWORD n = 0;
  // Comparing len with n - off, after off <= n, avoids the wrap that off + len could have: with n
  // 10, off 8 and len 0xFFFFFFFF the sum would be 7 and pass.
  bool Has(DWORD off, DWORD len) const { return off <= n && len <= n - off; }
  // A failed read leaves *v as it was, so callers that ignore the result depend on having set it
  // to zero first.
  bool U16(DWORD off, WORD* v) const {
    if (!Has(off, 2)) return false;
    *v = WORD(p[off] << 8 | p[off + 1]);
    return true;
  }
  bool U32(DWORD off, DWORD* v) const {
    if (!Has(off, 4)) return false;
    *v = DWORD(p[off]) << 24 | DWORD(p[off + 1]) << 16 | DWORD(p[off + 2]) << 8 | p[off + 3];
    return true;
  }
  // A range that does not fit gives a null view, which callers detect through p; an empty range
  // inside the data keeps a non-null p with n 0.
  Bytes Sub(DWORD off, DWORD len) const { return Has(off, len) ? Bytes{p + off, len} : Bytes{}; }
};

}  // namespace

// Everything known about one parsed face. It owns all its buffers, and DeleteType42State releases
// them in whatever stage of filling they are.
struct Type42State {
  BYTE offsetTable[12];
  // Entries are packed: an absent table takes no slot, so slot[] is needed to get from a tag to
  // its entry.
  BYTE directory[kTagCount][16];  // the header tables first, then cmap and post
  BYTE* tables[kTagCount];        // by tag index; NULL when the font has none
  DWORD lengths[kTagCount];
  int slot[kTagCount];            // directory slot of each header table, -1 when absent
  DWORD cHeader;
  // Index in the sfnts array of the first glyf string. It is set when the strings are written and
  // stays valid for later sub-fonts that share them.
  DWORD firstGlyfString;
  WORD locFormat;
  WORD unitsPerEm;
  WORD numGlyphs;
  WORD numberOfHMetrics;
  DWORD* glyphOffsets;            // numGlyphs + 1 checked offsets into glyf
  DWORD cCodeMap;
  WORD* codeMap;
  BYTE jWinCharSet;
  // One bit per glyph that needs no more sending, whether its data went out or it was left empty.
  DWORD* glyphBits;
  BYTE* inProgress;               // glyphs whose components are being sent
  DWORD cGlyfStrings;
  DWORD* glyfStrings;             // each string's length
  // Also set after a parse for the character map alone; numGlyphs is then 0, so SendGlyph refuses
  // every glyph.
  BOOL fParsed;
  char szName[88];
};

namespace {

Type42State* NewState() {
  // The zeroing matters: a parse that stops halfway leaves null pointers rather than stray ones
  // for DeleteType42State.
  return static_cast<Type42State*>(DrvHeapAllocZeroed(sizeof(Type42State)));
}

// Tells whether the collection member at base carries the face name, comparing exactly and with
// case against its Windows family (1) and full (4) names. A null face matches nothing.
bool TtcNameMatches(const Bytes& file, DWORD base, const WCHAR* face) {
  WORD count = 0;
  if (!file.U16(base + 4, &count) || face == nullptr) return false;
  DWORD nameOff = 0, nameLen = 0;
  for (WORD i = 0; i < count; ++i) {
    DWORD tag = 0;
    if (!file.U32(base + 12 + 16 * i, &tag)) return false;
    if (tag == 0x6E616D65) {  // 'name'
      if (!file.U32(base + 12 + 16 * i + 8, &nameOff) || !file.U32(base + 12 + 16 * i + 12, &nameLen)) return false;
      break;
    }
  }
  // With no name table the offset and length are still 0, so this is an empty view and the reads
  // below fail.
  const Bytes name = file.Sub(nameOff, nameLen);
  WORD records = 0, strings = 0;
  if (name.p == nullptr || !name.U16(2, &records) || !name.U16(4, &strings)) return false;
  DWORD faceLen = 0;
  while (face[faceLen]) ++faceLen;
  for (WORD r = 0; r < records; ++r) {
    WORD platform = 0, id = 0, len = 0, off = 0;
    const DWORD at = 6 + 12 * DWORD(r);
    if (!name.U16(at, &platform) || !name.U16(at + 6, &id) || !name.U16(at + 8, &len) || !name.U16(at + 10, &off))
      return false;
    // The record length is in bytes and the face length in UTF-16 units, so "Arial" needs 10;
    // unequal lengths are dismissed before any text is read.
    if (platform != 3 || (id != 1 && id != 4) || len != faceLen * 2) continue;
    const Bytes text = name.Sub(DWORD(strings) + off, len);
    // A record pointing outside the table is skipped, as another record may still match.
    if (text.p == nullptr) continue;
    bool same = true;
    // The stored text is big-endian, so each unit is assembled from two bytes before it is
    // compared.
    for (DWORD k = 0; k < faceLen && same; ++k) same = WORD(text.p[2 * k] << 8 | text.p[2 * k + 1]) == face[k];
    if (same) return true;
  }
  return false;
}

// With characterMapOnly the file may hold CFF outlines ('OTTO'), and only its
// character map is needed (with horizontalMetrics its advance widths as well).
bool CopyType42Tables(Type42State* s, const Bytes& file, const WCHAR* face, bool characterMapOnly = false,
                      bool horizontalMetrics = false) {
  DWORD base = 0, version = 0;
  if (!file.U32(0, &version)) return false;
  // A collection lists offsets of complete font directories; the first member whose name matches
  // becomes base. Without a match the font is refused rather than replaced by the first member.
  if (version == 0x74746366) {  // 'ttcf'
    DWORD ttcVersion = 0, fonts = 0;
    if (!file.U32(4, &ttcVersion) || ttcVersion != 0x00010000 || !file.U32(8, &fonts)) return false;
    bool found = false;
    for (DWORD i = 0; i < fonts && !found; ++i) {
      DWORD off = 0;
      if (!file.U32(12 + 4 * i, &off)) return false;
      if (TtcNameMatches(file, off, face)) base = off, found = true;
    }
    if (!found) return false;
    // The version read earlier was the collection's tag, so it is read again from the chosen
    // member.
    if (!file.U32(base, &version)) return false;
  }
  if (version != 0x00010000 && !(characterMapOnly && version == 0x4F54544F)) return false;  // 'OTTO'
  WORD numTables = 0;
  // The whole directory is checked once here, which is why the reads of its entries below ignore
  // their results.
  if (!file.U16(base + 4, &numTables) || !file.Has(base + 12, DWORD(numTables) * 16)) return false;
  std::memcpy(s->offsetTable, file.p + base, 12);
  DWORD n = 0;
  for (int t = 0; t < kTagCount; ++t) {
    s->slot[t] = -1;
    // Skipped tables keep a null pointer and slot -1, exactly like tables the font lacks.
    if (characterMapOnly && t != kCmap && !(horizontalMetrics && (t == kHead || t == kHhea || t == kHmtx))) continue;
    const DWORD tag = DWORD(BYTE(kTags[t][0])) << 24 | DWORD(BYTE(kTags[t][1])) << 16 |
                      DWORD(BYTE(kTags[t][2])) << 8 | BYTE(kTags[t][3]);
    for (WORD i = 0; i < numTables; ++i) {
      const DWORD at = base + 12 + 16 * DWORD(i);
      DWORD entryTag = 0, off = 0, len = 0;
      file.U32(at, &entryTag);
      if (entryTag != tag) continue;
      file.U32(at + 8, &off);
      file.U32(at + 12, &len);
      // Table offsets count from the start of the file, not from base, in a collection as well.
      if (len > kMaxTableBytes || !file.Has(off, len)) return false;
      // At least one byte is allocated, so an empty table still has a pointer and differs from an
      // absent one.
      s->tables[t] = static_cast<BYTE*>(DrvHeapAlloc(len ? len : 1));
      if (s->tables[t] == nullptr) return false;
      std::memcpy(s->tables[t], file.p + off, len);
      s->lengths[t] = len;
      std::memcpy(s->directory[n], file.p + at, 16);
      s->slot[t] = int(n++);
      // The first entry with the tag wins; a duplicate further on is never copied, which would
      // leak the first copy.
      break;
    }
    // At glyf, n counts just the header tables; cmap and post, copied afterwards, stay out of the
    // sfnts header.
    if (t == kHeaderTags - 1) s->cHeader = n;
  }
  if (characterMapOnly) {
    // The metrics, where the face has them, for its advance widths.
    const Bytes head{s->tables[kHead], s->lengths[kHead]}, hhea{s->tables[kHhea], s->lengths[kHhea]};
    // unitsPerEm 0 marks the widths as unavailable, and Type42CodeWidths then returns FALSE; the
    // character map remains usable.
    if (!head.U16(18, &s->unitsPerEm) || !hhea.U16(34, &s->numberOfHMetrics)) s->unitsPerEm = 0;
    // A full metric takes 4 bytes, so the count is cut to what hmtx holds: 5 metrics claimed in 10
    // bytes become 2.
    if (DWORD(s->numberOfHMetrics) * 4 > s->lengths[kHmtx]) s->numberOfHMetrics = WORD(s->lengths[kHmtx] / 4);
    return s->tables[kCmap] != nullptr;
  }
  // The other tables are optional, and the header simply omits those that are absent.
  for (int t : {kHead, kLoca, kMaxp, kGlyf, kCmap})
    if (s->tables[t] == nullptr) return false;
  // New offsets for the header tables, one after the other on 4-byte boundaries.
  DWORD off = 12 + 16 * s->cHeader;
  // Only the offset field changes; tag, checksum and length stay as copied. With nine tables the
  // first offset is 12 + 144 = 156, and a 6-byte table there puts the next one at 164.
  for (DWORD i = 0; i < s->cHeader; ++i) {
    BYTE* e = s->directory[i];
    const DWORD len = DWORD(e[12]) << 24 | DWORD(e[13]) << 16 | DWORD(e[14]) << 8 | e[15];
    e[8] = BYTE(off >> 24), e[9] = BYTE(off >> 16), e[10] = BYTE(off >> 8), e[11] = BYTE(off);
    off += (len + 3) & ~3u;
  }
  // The directory's binary search fields must fit the reduced table count. Nine tables give power
  // 8, log 3, searchRange 128 and rangeShift 144 - 128 = 16.
  WORD power = 1, log = 0;
  while (DWORD(power) * 2 <= s->cHeader) power = WORD(power * 2), ++log;
  const WORD searchRange = WORD(16 * power), rangeShift = WORD(16 * s->cHeader - searchRange);
  s->offsetTable[4] = BYTE(s->cHeader >> 8), s->offsetTable[5] = BYTE(s->cHeader);
  s->offsetTable[6] = BYTE(searchRange >> 8), s->offsetTable[7] = BYTE(searchRange);
  s->offsetTable[8] = BYTE(log >> 8), s->offsetTable[9] = BYTE(log);
  s->offsetTable[10] = BYTE(rangeShift >> 8), s->offsetTable[11] = BYTE(rangeShift);

  // head, maxp, hhea and loca, checked against glyf.
  const Bytes head{s->tables[kHead], s->lengths[kHead]}, maxp{s->tables[kMaxp], s->lengths[kMaxp]};
  // A zero unitsPerEm has to be refused because the font dictionary and the width calculation
  // divide by it.
  if (!head.U16(18, &s->unitsPerEm) || !head.U16(50, &s->locFormat) || s->locFormat > 1 || s->unitsPerEm == 0)
    return false;
  if (!maxp.U16(4, &s->numGlyphs) || s->numGlyphs == 0) return false;
  const Bytes hhea{s->tables[kHhea], s->lengths[kHhea]};
  // Without hhea the metric count is 0, and the width functions treat that as no metrics.
  if (!hhea.U16(34, &s->numberOfHMetrics)) s->numberOfHMetrics = 0;
  if (DWORD(s->numberOfHMetrics) * 4 > s->lengths[kHmtx]) s->numberOfHMetrics = WORD(s->lengths[kHmtx] / 4);
  const Bytes loca{s->tables[kLoca], s->lengths[kLoca]};
  s->glyphOffsets = static_cast<DWORD*>(DrvHeapAlloc((SIZE_T(s->numGlyphs) + 1) * sizeof(DWORD)));
  if (s->glyphOffsets == nullptr) return false;
  // The extra entry past the last glyph gives that glyph its end, so each size is a difference of
  // two neighbours.
  for (DWORD g = 0; g <= s->numGlyphs; ++g) {
    DWORD v = 0;
    WORD w = 0;
    if (s->locFormat == 0 ? !loca.U16(2 * g, &w) : !loca.U32(4 * g, &v)) return false;
    // The short format stores half the offset: 0x100 stands for byte 512.
    if (s->locFormat == 0) v = DWORD(w) * 2;
    // Offsets that never fall and stay within glyf let later code subtract them and point into the
    // table without further checks.
    if (v > s->lengths[kGlyf] || (g > 0 && v < s->glyphOffsets[g - 1])) return false;
    s->glyphOffsets[g] = v;
  }
  return true;
}

// The code map for the codes below `limit` (all a format-4 map names when it is 0x10000).
bool BuildType42CodeMap(Type42State* s, DWORD limit = 0x10000) {
  const Bytes cmap{s->tables[kCmap], s->lengths[kCmap]};
  WORD count = 0;
  if (!cmap.U16(2, &count)) return false;
  DWORD sub = 0;
  bool found = false;
  for (WORD i = 0; i < count && !found; ++i) {
    WORD platform = 0, encoding = 0;
    if (!cmap.U16(4 + 8 * DWORD(i), &platform) || !cmap.U16(6 + 8 * DWORD(i), &encoding) ||
        !cmap.U32(8 + 8 * DWORD(i), &sub))
      return false;
    if (platform != 3) continue;
    // The first platform 3 record decides: a different encoding, such as a symbol one, refuses the
    // font even if a later record would fit.
    if (encoding != 1) return false;
    found = true;
  }
  WORD format = 0;
  if (!found || !cmap.U16(sub, &format)) return false;
  if (format == 0) {
    // 262 bytes are a 6-byte header and 256 one-byte glyph indices, so the loop below stays inside
    // the view.
    const Bytes t = cmap.Sub(sub, 262);
    if (t.p == nullptr) return false;
    s->codeMap = static_cast<WORD*>(DrvHeapAlloc(256 * sizeof(WORD)));
    if (s->codeMap == nullptr) return false;
    for (int c = 0; c < 256; ++c) s->codeMap[c] = t.p[6 + c];
    s->cCodeMap = 256;
  } else if (format == 6) {
    WORD len = 0, first = 0, entries = 0;
    if (!cmap.U16(sub + 2, &len) || !cmap.U16(sub + 6, &first) || !cmap.U16(sub + 8, &entries)) return false;
    const Bytes t = cmap.Sub(sub, 10 + 2 * DWORD(entries));
    if (t.p == nullptr) return false;
    // Codes run from 0 although the table starts at first: first 32 with 100 entries gives a map
    // of 132 codes, the lowest 32 of them 0.
    s->cCodeMap = std::min<DWORD>(DWORD(first) + entries, limit);
    s->codeMap = static_cast<WORD*>(DrvHeapAlloc((s->cCodeMap ? s->cCodeMap : 1) * sizeof(WORD)));
    if (s->codeMap == nullptr) return false;
    for (DWORD c = 0; c < s->cCodeMap; ++c) {
      WORD g = 0;
      if (c >= first) t.U16(10 + 2 * (c - first), &g);
      s->codeMap[c] = g;
    }
  } else if (format == 4) {
    WORD len = 0, segX2 = 0;
    if (!cmap.U16(sub + 2, &len) || !cmap.U16(sub + 6, &segX2) || segX2 == 0 || segX2 % 2) return false;
    const Bytes t = cmap.Sub(sub, len);
    const DWORD seg = segX2 / 2;
    // Four parallel arrays follow a 14-byte header, with 2 bytes between ends and starts. Four
    // segments put them at 14, 24, 32 and 40. Checking the last array covers the others too.
    const DWORD ends = 14, starts = ends + 2 * seg + 2, deltas = starts + 2 * seg, ranges = deltas + 2 * seg;
    if (t.p == nullptr || !t.Has(ranges, 2 * seg)) return false;
    DWORD top = 0;
    bool all = false;
    for (DWORD i = 0; i < seg; ++i) {
      WORD e = 0, st = 0;
      t.U16(ends + 2 * i, &e);
      t.U16(starts + 2 * i, &st);
      // A segment ending at 0xFFFF is normally just the closing marker, so it does not count
      // towards the highest character.
      if (e < 0xFFFF && e > top) top = e;
      // When that last segment starts lower it maps real characters, and the map has to reach up
      // to 0xFFFF.
      if (e == 0xFFFF && st < 0xFFFF) all = true;
    }
    s->cCodeMap = std::min<DWORD>(all ? 0xFFFF : top + 1, limit);
    s->codeMap = static_cast<WORD*>(DrvHeapAlloc((s->cCodeMap ? s->cCodeMap : 1) * sizeof(WORD)));
    if (s->codeMap == nullptr) return false;
    // Each character's glyph comes from the first segment whose end is not below it
    // (none when that segment starts above it).
    auto glyphIn = [&](DWORD i, DWORD u) -> WORD {
      WORD st = 0, delta = 0, range = 0;
      t.U16(starts + 2 * i, &st);
      t.U16(deltas + 2 * i, &delta);
      t.U16(ranges + 2 * i, &range);
      if (u < st) return 0;
      // The sum is meant to wrap at 16 bits: character 0x41 with delta 0xFFE3 gives 0x10024, which
      // is glyph 0x24.
      if (range == 0) return WORD(u + delta);
      WORD g = 0;
      // The range offset counts from its own position in the array. A stored 0 means no glyph and
      // must not be shifted by the delta; a read outside the table also gives 0.
      return t.U16(ranges + 2 * i + range + 2 * (u - st), &g) && g != 0 ? WORD(g + delta) : WORD(0);
    };
    auto characterOf = [](DWORD c) -> DWORD {
      // Codes 0x80 to 0x9F are taken as Windows 1252 and others as the character of the same
      // number, so entry 0x92 holds the glyph of U+2019. 0x7F gets none.
      if (c == 0x7F) return 0;
      if (c >= 0x80 && c <= 0x9F) return DWORD(Cp1252High(int(c)));
      return c;
    };
    // For a short map this avoids the 65536-entry buffer; both ways give a code the same glyph.
    if (s->cCodeMap <= 0x100) {
      // A few codes: each looked up in the segments.
      for (DWORD c = 0; c < s->cCodeMap; ++c) {
        const DWORD u = characterOf(c);
        s->codeMap[c] = 0;
        if (u == 0 || u > 0xFFFF) continue;
        for (DWORD i = 0; i < seg; ++i) {
          WORD e = 0;
          t.U16(ends + 2 * i, &e);
          if (e < u) continue;
          s->codeMap[c] = glyphIn(i, u);
          // The search ends at the first segment that reaches the character, even when it yields
          // no glyph.
          break;
        }
      }
      return true;
    }
    // The whole map, filled segment by segment: a segment takes the characters past
    // every earlier segment's end up to its own.
    std::vector<WORD> byChar(0x10000, 0);
    DWORD covered = 0;  // characters up to here have their segment (0 has no glyph)
    for (DWORD i = 0; i < seg; ++i) {
      WORD e = 0;
      t.U16(ends + 2 * i, &e);
      // A segment that ends at or below covered adds nothing, so earlier segments win. u is a
      // DWORD so that the loop can end when e is 0xFFFF.
      for (DWORD u = covered + 1; u <= e; ++u) byChar[u] = glyphIn(i, u);
      covered = std::max<DWORD>(covered, e);
    }
    for (DWORD c = 0; c < s->cCodeMap; ++c) {
      const DWORD u = characterOf(c);
      s->codeMap[c] = u != 0 && u <= 0xFFFF ? byChar[u] : WORD(0);
    }
  } else {
    return false;
  }
  return true;
}

// Cuts glyf into strings at glyph boundaries, so each glyph lies wholly in one string and
// SendGlyph can address it by one index and offset. It needs the checked glyphOffsets.
bool SplitGlyfStrings(Type42State* s) {
  const DWORD total = s->lengths[kGlyf];
  // At most one string per glyph, plus the tail.
  s->glyfStrings = static_cast<DWORD*>(DrvHeapAlloc((SIZE_T(s->numGlyphs) + 2) * sizeof(DWORD)));
  s->glyphBits = static_cast<DWORD*>(DrvHeapAllocZeroed((SIZE_T(s->numGlyphs) + 31) / 32 * sizeof(DWORD)));
  s->inProgress = static_cast<BYTE*>(DrvHeapAllocZeroed(s->numGlyphs));
  if (!s->glyfStrings || !s->glyphBits || !s->inProgress) return false;
  DWORD start = 0;
  s->cGlyfStrings = 0;
  for (DWORD g = 0; g < s->numGlyphs; ++g) {
    // With offsets 0, 10000, 15000 and 20000, the third glyph would end past 16384, so the first
    // string closes at 15000 and the next begins there.
    const DWORD end = s->glyphOffsets[g + 1];
    if (end - start <= kGlyfStringBytes) continue;  // the glyph fits this string
    // The string ends before glyph g, unless it would be empty or may not end here.
    const DWORD here = s->glyphOffsets[g];
    // Long offsets can be odd, and a string may not end on one; the string then grows until an
    // even boundary comes.
    if (here > start && (s->locFormat == 0 || here % 2 == 0)) {
      s->glyfStrings[s->cGlyfStrings++] = here - start;
      start = here;
    }
    // Past the hard limit there is no valid place to cut, so the font is refused.
    if (end - start > kMaxStringBytes) return false;
  }
  // Bytes after the last cut form the final string. An empty glyf still gets one, so the string
  // count is never 0.
  if (total > start || s->cGlyfStrings == 0) s->glyfStrings[s->cGlyfStrings++] = total - start;
  for (DWORD i = 0; i < s->cGlyfStrings; ++i)
    if (s->glyfStrings[i] > kMaxStringBytes) return false;
  return true;
}

// Writes one PostScript string of count bytes followed by up to 4 zero bytes, the size of the zero
// array; callers ask for at most 3 of padding and 1 extra.
void WriteStringPiece(PsPdev* pdev, const BYTE* bytes, DWORD count, DWORD zeros) {
  const bool a85 = FontDataAscii85(pdev) != FALSE;
  OutputFilter* previous = nullptr;
  PsWriteString(pdev, a85 ? "<~" : "<", kDataKindKeep);
  if (!PushOutputFilter(pdev, a85 ? FILTER_ASCII85 : FILTER_ASCIIHEX, nullptr, &previous)) {
    // Without the filter the string is still closed, so the PostScript around it stays well
    // formed.
    PsWriteString(pdev, a85 ? "~>" : ">", kDataKindKeep);
    return;
  }
  if (count) WriteOutputChain(pdev, bytes, count);
  static const BYTE zero[4] = {0, 0, 0, 0};
  if (zeros) WriteOutputChain(pdev, zero, zeros);
  PopOutputFilters(pdev, previous);
}

// Writes the font dictionary and its sfnts with glyf strings of the right lengths but no glyph
// data; SendGlyph fills those in later. A later sub-font passes shareStrings and refers to the
// first one's array.
void WriteType42Header(PsPdev* pdev, Type42State* s, const char* name, BOOL italic, BOOL shareStrings,
                       BOOL latinEncoding) {
  // Check42 goes out once, either in the setup's prelude or on first use in the job, ahead of the
  // font that relies on it.
  if (WritingSetupFonts(pdev)) {
    if (SetupNeedsType42Check(pdev)) {
      BeginSetupPrelude(pdev);
      PsWriteString(pdev, "Check42\n", kDataKindKeep);
      EndSetupPrelude(pdev);
    }
  } else if (!(pdev->dwJobFlags & kJobFlagType42Checked)) {
    PsWriteString(pdev, "Check42\n", kDataKindKeep);
    pdev->dwJobFlags |= kJobFlagType42Checked;
  }
  const Bytes head{s->tables[kHead], s->lengths[kHead]}, post{s->tables[kPost], s->lengths[kPost]};
  WORD v[6] = {};
  // Failed reads leave zeros, so a font without post gets underline position and thickness 0.
  for (int i = 0; i < 4; ++i) head.U16(36 + 2 * DWORD(i), &v[i]);
  post.U16(8, &v[4]);
  post.U16(10, &v[5]);
  const INT32 u = s->unitsPerEm;
  PsPrintf(pdev, "/%s dup 13 dict dup begin\n", name);
  PsPrintf(pdev, "/FontName (%s) def\n", name);
  PsWriteString(pdev, "/FontType 42 def\n", kDataKindKeep);
  // A simulated italic leans as the engine slants the other forms' outlines.
  char slant[16] = "0";
  if (italic) std::snprintf(slant, sizeof slant, "%.5f", qz::kSimulatedItalicShear);
  PsPrintf(pdev, "/FontMatrix [1 0 %s 1 0 0] def\n", slant);
  PsWriteString(pdev, "/PaintType 0 def\n", kDataKindKeep);
  // The values are signed font units, and the printer divides them by the em: -400 with 2048 is
  // written as "-400 2048 div".
  PsPrintf(pdev, "/FontBBox [%d %d div %d %d div %d %d div %d %d div] def\n", INT32(SHORT(v[0])), u,
           INT32(SHORT(v[1])), u, INT32(SHORT(v[2])), u, INT32(SHORT(v[3])), u);
  PsWriteString(pdev, "/FontInfo 2 dict def\n", kDataKindKeep);
  PsPrintf(pdev, "FontInfo /UnderlinePosition %d %d div put\n", INT32(SHORT(v[4])), u);
  PsPrintf(pdev, "FontInfo /UnderlineThickness %d %d div put\n", INT32(SHORT(v[5])), u);
  PsPrintf(pdev, "/UnderlinePosition %d %d div def\n", INT32(SHORT(v[4])), u);
  PsPrintf(pdev, "/UnderlineThickness %d %d div def\n", INT32(SHORT(v[5])), u);
  if (latinEncoding) {
    PsWriteString(pdev, "/Encoding 256 array def ", kDataKindKeep);
    PsWriteString(pdev, kLatinEncodingLoop, kDataKindKeep);
  } else {
    PsWriteString(pdev, "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for def\n", kDataKindKeep);
  }
  PsWriteString(pdev, "/CharStrings 256 dict dup begin /.notdef 0 def\n", kDataKindKeep);
  PsWriteString(pdev, "end def\n", kDataKindKeep);
  if (shareStrings) {
    // Sharing means that glyph data added once serves every sub-font.
    PsPrintf(pdev, "/sfnts %s_000 /sfnts get def", s->szName);
  } else {
    PsWriteString(pdev, "/sfnts [\n", kDataKindKeep);
    BYTE header[12 + 16 * kTagCount];
    std::memcpy(header, s->offsetTable, 12);
    std::memcpy(header + 12, s->directory, 16 * s->cHeader);
    WriteStringPiece(pdev, header, 12 + 16 * s->cHeader, 0);
    PsWriteString(pdev, "\n", kDataKindKeep);
    // Counts strings in the sfnts array; index 0 is the header string just written.
    DWORD counter = 1;
    for (DWORD i = 0; i < s->cHeader; ++i) {
      // Turns a directory slot back into its tag index, since the strings must follow the
      // directory's order.
      int t = 0;
      while (t < kHeaderTags && s->slot[t] != int(i)) ++t;
      if (t == kGlyf) {
        s->firstGlyfString = counter;
        PsWriteString(pdev, "[\n", kDataKindKeep);
        for (DWORD k = 0; k < s->cGlyfStrings; ++k) {
          DWORD len = s->glyfStrings[k];
          // The last glyf string also carries the table's padding to 4 bytes: a length of 10 adds
          // 2, a length of 8 adds none.
          if (k + 1 == s->cGlyfStrings) len += (4 - s->lengths[kGlyf] % 4) % 4;
          // The added byte is the extra one Type 42 expects at the end of each sfnts string.
          PsPrintf(pdev, "%u\n", len + 1);
          ++counter;
        }
        // The inner array holds lengths; forall leaves one new string for each on the stack, and
        // the outer bracket collects them with the rest.
        PsWriteString(pdev, "] {string} forall\n", kDataKindKeep);
        continue;
      }
      const DWORD len = s->lengths[t], padded = (len + 3) & ~3u;
      for (DWORD at = 0; at < padded || (padded == 0 && at == 0);) {
        const DWORD piece = padded - at < kMaxStringBytes ? padded - at : kMaxStringBytes;
        // A 10-byte table is padded to 12, so its string has 10 real bytes and 2 + 1 zeros. A
        // table of 70000 bytes becomes pieces of 65528 and 4472, each with one zero.
        const DWORD real = at < len ? (len - at < piece ? len - at : piece) : 0;
        WriteStringPiece(pdev, s->tables[t] + at, real, piece - real + 1);
        PsWriteString(pdev, "\n", kDataKindKeep);
        ++counter;
        at += piece;
        // An empty table still gives a one-byte string; without this break at would stay 0 and the
        // loop would not end.
        if (piece == 0) break;
      }
    }
    PsWriteString(pdev, "] def", kDataKindKeep);
  }
  // The stack operations bind the name to the dictionary itself and hand definefont a copy, so the
  // original remains reachable by name afterwards.
  PsWriteString(pdev, " end dup 3 1 roll def 13 dict copy definefont pop\n", kDataKindKeep);
}

bool SendGlyph(PsPdev* pdev, DownloadedFont* font, Type42State* s, DWORD g, int depth);

// Walks the component records of a composite glyph and sends each component not yet handled. Any
// failure is returned at once, though components already sent stay sent.
bool SendComponents(PsPdev* pdev, DownloadedFont* font, Type42State* s, const Bytes& glyph, int depth) {
  constexpr WORD kArgWords = 0x1, kScale = 0x8, kMore = 0x20, kXYScale = 0x40, kTwoByTwo = 0x80;
  DWORD at = 10;
  WORD flags = 0;
  do {
    WORD component = 0;
    if (!glyph.U16(at, &flags) || !glyph.U16(at + 2, &component)) return false;
    // A record is 4 bytes of flags and index, then arguments of 2 or 4 bytes and an optional
    // transform. With word arguments and no transform, the first moves at from 10 to 18.
    at += 4 + ((flags & kArgWords) ? 4 : 2);
    at += (flags & kTwoByTwo) ? 8 : (flags & kXYScale) ? 4 : (flags & kScale) ? 2 : 0;
    if (at > glyph.n) return false;
    // Checked before glyphBits is indexed with it.
    if (component >= s->numGlyphs) return false;
    if (!(s->glyphBits[component / 32] >> (component % 32) & 1) && !SendGlyph(pdev, font, s, component, depth + 1))
      return false;
  } while (flags & kMore);
  return true;
}

// Whether a simple glyph's data holds what its header says: its contours' ends
// rising, its instructions, flags and coordinates inside its bytes.
bool SimpleGlyphReadable(const Bytes& glyph, WORD contours) {
  constexpr BYTE kXShort = 0x02, kYShort = 0x04, kRepeat = 0x08, kXSame = 0x10, kYSame = 0x20;
  DWORD points = 0;
  for (DWORD c = 0; c < contours; ++c) {
    WORD end = 0;
    // Contour ends may repeat but not fall. The last one fixes the point count: ends 3 and 7 mean
    // 8 points.
    if (!glyph.U16(10 + 2 * c, &end) || (c > 0 && DWORD(end) + 1 < points)) return false;
    points = DWORD(end) + 1;
  }
  WORD instructions = 0;
  DWORD at = 10 + 2 * DWORD(contours);
  if (!glyph.U16(at, &instructions)) return false;
  at += 2 + DWORD(instructions);
  DWORD xBytes = 0, yBytes = 0;
  for (DWORD p = 0; p < points;) {
    if (!glyph.Has(at, 1)) return false;
    const BYTE flag = glyph.p[at++];
    // A repeated flag covers several points: a repeat byte of 3 makes 4, adding 4 x bytes if x is
    // short and 8 y bytes if y is a full word.
    DWORD times = 1;
    if (flag & kRepeat) {
      if (!glyph.Has(at, 1)) return false;
      times += glyph.p[at++];
    }
    // A run that goes beyond the declared points makes the glyph unreadable.
    if (times > points - p) return false;
    xBytes += times * ((flag & kXShort) ? 1 : (flag & kXSame) ? 0 : 2);
    yBytes += times * ((flag & kYShort) ? 1 : (flag & kYSame) ? 0 : 2);
    p += times;
  }
  return glyph.Has(at, xBytes + yBytes);
}

// A glyph whose data cannot be read stays as the sfnts hold it before any glyph is
// added, empty: the font keeps glyph 0 and every code that shows it.
bool LeaveEmpty(Type42State* s, DWORD g) {
  s->glyphBits[g / 32] |= 1u << (g % 32);
  return true;
}

// Sends a glyph once, with its components first. True means it was sent or left empty; false means
// a bad index, excess depth, a cycle, or a failed component below the top level.
bool SendGlyph(PsPdev* pdev, DownloadedFont* font, Type42State* s, DWORD g, int depth) {
  if (g >= s->numGlyphs) return false;
  if (s->glyphBits[g / 32] >> (g % 32) & 1) return true;
  if (depth > kMaxCompositeDepth || s->inProgress[g]) return false;  // too deep, or a cycle
  const DWORD off = s->glyphOffsets[g], size = s->glyphOffsets[g + 1] - off;
  if (size == 0) return LeaveEmpty(s, g);
  if (size > kMaxStringBytes) return LeaveEmpty(s, g);
  const Bytes glyph{s->tables[kGlyf] + off, size};
  WORD contours = 0;
  if (!glyph.U16(0, &contours) || size < 10) return LeaveEmpty(s, g);
  // A negative contour count marks a composite glyph.
  if (SHORT(contours) < 0) {
    s->inProgress[g] = 1;
    const bool ok = SendComponents(pdev, font, s, glyph, depth);
    s->inProgress[g] = 0;
    // Only the glyph asked for is left empty. A nested failure goes up without marking the inner
    // glyph, which can still be tried by itself.
    if (!ok) return depth == 0 ? LeaveEmpty(s, g) : false;
  } else if (!SimpleGlyphReadable(glyph, contours)) {
    return LeaveEmpty(s, g);
  }
  // Finds the string that holds the glyph. With strings of 15000 and 5000 bytes, offset 15000
  // gives k 1 and start 15000, so the glyph goes at 0 in the second.
  DWORD k = 0, start = 0;
  while (k + 1 < s->cGlyfStrings && off >= start + s->glyfStrings[k]) start += s->glyfStrings[k++];
  // Without a device the walk still marks glyphs, but writes nothing.
  if (pdev != nullptr) {
    PsPrintf(pdev, "%u\n", off - start);
    WriteStringPiece(pdev, glyph.p, size, 0);
    // In a composite font the data goes to sub-font _000, whose strings the others share.
    PsPrintf(pdev, " %u %s%s AddGlyf\n", s->firstGlyfString + k, s->szName,
             font && IsCompositeFont(font) ? "_000" : "");
  }
  s->glyphBits[g / 32] |= 1u << (g % 32);
  return true;
}

}  // namespace

Type42State* CreateType42State() { return NewState(); }

void DeleteType42State(Type42State* s) {
  if (s == nullptr) return;
  for (BYTE* t : s->tables) DrvHeapFree(t);
  DrvHeapFree(s->glyphOffsets);
  DrvHeapFree(s->codeMap);
  DrvHeapFree(s->glyphBits);
  DrvHeapFree(s->inProgress);
  DrvHeapFree(s->glyfStrings);
  DrvHeapFree(s);
}

void FreeFontType42State(DownloadedFont* font) {
  DeleteType42State(static_cast<Type42State*>(font->pType42));
  // Clearing the pointer lets a later DefineType42Font start again with a new state.
  font->pType42 = nullptr;
}

BOOL AddType42GlyphData(PsPdev* pdev, DownloadedFont* font, Type42State* s, DWORD glyph) {
  return s != nullptr && s->fParsed && SendGlyph(pdev, font, s, glyph, 0);
}

// Unlike its neighbours, this needs a non-null state.
WORD Type42GlyphCount(const Type42State* s) { return s->fParsed ? s->numGlyphs : 0; }

// The order is fixed: the map and the split both work on tables copied by the first step. After a
// failure the state is partly filled and has to be deleted, not parsed again.
BOOL ParseTrueTypeForType42(Type42State* s, const BYTE* file, DWORD size, const WCHAR* face) {
  if (file == nullptr || size == 0) return FALSE;
  const Bytes bytes{file, size};
  if (!CopyType42Tables(s, bytes, face) || !BuildType42CodeMap(s) || !SplitGlyfStrings(s)) return FALSE;
  s->fParsed = TRUE;
  return TRUE;
}

BOOL ParseCharacterMapForType42(Type42State* s, const BYTE* file, DWORD size, const WCHAR* face,
                                BOOL horizontalMetrics) {
  if (file == nullptr || size == 0) return FALSE;
  const Bytes bytes{file, size};
  // A limit of 0x100 keeps a format 4 map to single-byte codes; glyph offsets and strings are not
  // built.
  if (!CopyType42Tables(s, bytes, face, true, horizontalMetrics) || !BuildType42CodeMap(s, 0x100)) return FALSE;
  s->fParsed = TRUE;
  return TRUE;
}

// Defines the font, or one more sub-font of it, then sends glyph 0 and the listed glyphs. The
// state is parsed once and reused by later calls. fType42Done turns TRUE only at the end, so an
// early return leaves it FALSE.
BOOL DefineType42Font(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ*, const HGLYPH* glyphList, ULONG count,
                      DownloadedFont* font) {
  font->iFormat = kDownloadType42;
  font->fType42Done = FALSE;
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi == nullptr) return FALSE;
  if (font->pType42 == nullptr && (font->pType42 = NewState()) == nullptr) return FALSE;
  auto* s = static_cast<Type42State*>(font->pType42);
  if (!s->fParsed) {
    ULONG size = 0;
    const BYTE* file = static_cast<const BYTE*>(FONTOBJ_pvTrueTypeFontFile(pfo, &size));
    // The name offset must lie inside the metrics block. A null face matters only for a
    // collection, where nothing can then match.
    const WCHAR* face = ifi->dpwszFaceName > 0 && ULONG(ifi->dpwszFaceName) < ifi->cjThis
                            ? reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName)
                            : nullptr;
    if (!ParseTrueTypeForType42(s, file, size, face)) {
      FreeFontType42State(font);
      return FALSE;
    }
    // The model's limit on the TrueType data one definition carries.
    const INT32 limitKB = PsGetFontSizeLimitKB(pdev);
    ULONGLONG glyf = 0;
    for (DWORD i = 0; i < s->cGlyfStrings; ++i) glyf += s->glyfStrings[i];
    // A limit below 1 means none. The string lengths add up to the size of glyf, so unused glyphs
    // count too.
    if (limitKB >= 1 && glyf > ULONGLONG(limitKB) * 1024) {
      FreeFontType42State(font);
      return FALSE;
    }
  }
  s->jWinCharSet = ifi->jWinCharSet;
  if (WritingSetupFonts(pdev)) {
    // Once in the setup, ahead of every font.
    if (SetupNeedsType42Procset(pdev)) {
      BeginSetupPrelude(pdev);
      const bool sent = WritePsResource(pdev, kType42ProcsetResource) > 0;
      EndSetupPrelude(pdev);
      if (!sent) {
        FreeFontType42State(font);
        return FALSE;
      }
    }
  } else if (!(pdev->dwJobFlags & kJobFlagType42Procset)) {
    if (WritePsResource(pdev, kType42ProcsetResource) <= 0) {
      FreeFontType42State(font);
      return FALSE;
    }
    // The flag is set only after the resource went out, so a failed attempt is repeated for the
    // next font.
    pdev->dwJobFlags |= kJobFlagType42Procset;
  }
  // The state keeps the base name, from which sub-font names are built; the local copy gets this
  // sub-font's suffix.
  CopyBounded(s->szName, font->szName, sizeof s->szName);
  char name[kDownloadNameBytes + 8];
  CopyBounded(name, font->szName, sizeof name);
  const bool composite = IsCompositeFont(font);
  if (composite) AppendSubFontSuffix(name, font->wNextCode);
  WriteType42Header(pdev, s, name, (pfo->flFontType & FO_SIM_ITALIC) != 0, composite && font->wNextCode >= kSubFontGlyphs,
                    glyphList != nullptr && UsesLatinGlyphNames(pdev, font, ifi));
  // Glyph 0 comes first because /.notdef refers to it. For a later sub-font it is already marked,
  // and nothing is written.
  if (!SendGlyph(pdev, font, s, 0, 0)) return FALSE;
  if (glyphList != nullptr) {
    // Code 0 is skipped and the last code is 254, however long the list is.
    const ULONG n = count < 255 ? count : 255;
    for (ULONG code = 1; code < n; ++code) AddType42Char(pdev, pfo, glyphList[code], code, FALSE, font, TRUE);
  }
  font->fType42Done = TRUE;
  return TRUE;
}

void AddType42Char(PsPdev* pdev, FONTOBJ* pfo, HGLYPH hg, DWORD code, BOOL keepBit, DownloadedFont* font,
                   BOOL useCodeMap) {
  auto* s = static_cast<Type42State*>(font->pType42);
  if (s == nullptr) return;
  // In a composite font code is replaced below, but the downloaded mark belongs to the code the
  // caller passed.
  const DWORD given = code;
  DWORD glyph = DWORD(hg);
  // The face's own map has priority; a code it lacks falls back to the glyph handle.
  if (useCodeMap && code < s->cCodeMap && s->codeMap[code] != 0) glyph = s->codeMap[code];
  if (glyph >= s->numGlyphs) return;
  if (!SendGlyph(pdev, font, s, glyph, 0)) return;
  const bool composite = IsCompositeFont(font);
  // This has to precede the name below, which derives the sub-font number from wNextCode - 1.
  if (composite) code = NextSubFontCode(font, glyph);
  // Glyph 0 needs no entry of its own: a code without one shows /.notdef.
  if (glyph != 0) {
    char name[sizeof s->szName + 8];
    if (composite)
      std::snprintf(name, sizeof name, "%s_%03u", s->szName, unsigned((font->wNextCode - 1) / kSubFontGlyphs % 1000));
    else
      CopyBounded(name, s->szName, sizeof name);
    // For glyph 36 at code 65 this writes "/G41 36 65", then the font name and AddChar.
    PsPrintf(pdev, "/G%X %d %d %s AddChar\n", code, INT32(glyph), INT32(code), name);
    // A whole-face font also takes the code's name in the Latin encoding; a code the
    // encoding leaves without a name keeps its /G name, so that /.notdef stays glyph 0.
    if (pdev != nullptr && font->fNamedGlyphs && UsesLatinGlyphNames(pdev, font, FONTOBJ_pifi(pfo))) {
      const char* latin = LatinGlyphName(code);
      if (std::strcmp(latin, ".notdef") != 0)
        PsPrintf(pdev, "/%s %d %d %s AddChar\n", latin, INT32(glyph), INT32(code), name);
    }
  }
  if (!keepBit) MarkGlyphDownloaded(font, given);
}

DWORD Type42CodeGlyph(const Type42State* s, DWORD code) {
  return s != nullptr && s->fParsed && code < s->cCodeMap ? s->codeMap[code] : 0;
}

// The advance width in font units, not scaled to the em. A code within the map but without a glyph
// gets glyph 0's width.
DWORD Type42AdvanceWidth(const DownloadedFont* font, DWORD code) {
  auto* s = static_cast<const Type42State*>(font->pType42);
  if (s == nullptr || code >= s->cCodeMap || s->numberOfHMetrics == 0) return 0;
  DWORD g = s->codeMap[code];
  // Glyphs beyond the full metrics share the last advance width, as in monospaced fonts that store
  // just one.
  if (g >= s->numberOfHMetrics) g = s->numberOfHMetrics - 1u;
  const Bytes hmtx{s->tables[kHmtx], s->lengths[kHmtx]};
  WORD w = 0;
  hmtx.U16(4 * g, &w);
  return w;
}

// Fills milliEm with widths in thousandths of the em: 1139 units of 2048 give about 556.15. One
// code without a glyph fails the whole range, and entries before it have then already been
// written.
BOOL Type42CodeWidths(const Type42State* s, DWORD first, DWORD count, double* milliEm) {
  if (s == nullptr || !s->fParsed || s->unitsPerEm == 0 || s->numberOfHMetrics == 0) return FALSE;
  const Bytes hmtx{s->tables[kHmtx], s->lengths[kHmtx]};
  for (DWORD i = 0; i < count; ++i) {
    const DWORD code = first + i;
    DWORD g = code < s->cCodeMap ? s->codeMap[code] : 0;
    if (g == 0) return FALSE;  // a character the face lacks
    if (g >= s->numberOfHMetrics) g = s->numberOfHMetrics - 1u;
    WORD w = 0;
    if (!hmtx.U16(4 * g, &w)) return FALSE;
    milliEm[i] = double(w) * 1000.0 / s->unitsPerEm;
  }
  return TRUE;
}

// The first use is a literal name, the second fetches the dictionary bound to it, so the font's
// header must come earlier.
void WriteType42Trailer(PsPdev* pdev, const char* name) { PsPrintf(pdev, " /%s %s RedefineFont\n", name, name); }

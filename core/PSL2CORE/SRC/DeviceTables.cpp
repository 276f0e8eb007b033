// Device tables: checking, merging by feature mask, the shared cache and the glyph
// sets of device fonts.
#include "DeviceTables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "CoreGlobals.h"
#include "DeviceFonts.h"
#include "DrvHeap.h"
#include "PsPdev.h"
#include "mdlib/DriverInstance.h"

namespace {

// Checks the binary character tables of the device fonts, merges one-feature tables into a table
// for any requested feature mask, and turns a font's encoding into an FD_GLYPHSET.
// LoadDeviceTables fills the PDEV's list from the resource module and then from the process-wide
// list. FindDeviceTable searches that list and falls back to BuildDeviceTableForMask, which folds
// sources through MergeDeviceTables and hands the result to ShareDeviceTable. PDEV lists only
// borrow their tables: merged ones belong to g_shared, guarded by the device-table semaphore, so
// ReleaseSharedDeviceTables must come after the last PDEV has stopped using them.
WORD U16(const BYTE* p, size_t off) {
  return static_cast<WORD>(p[off] | (p[off + 1] << 8));
}
DWORD U32(const BYTE* p, size_t off) {
  return static_cast<DWORD>(p[off]) | (static_cast<DWORD>(p[off + 1]) << 8) | (static_cast<DWORD>(p[off + 2]) << 16) |
         (static_cast<DWORD>(p[off + 3]) << 24);
}
void Put16(BYTE* p, size_t off, WORD v) {
  p[off] = static_cast<BYTE>(v);
  p[off + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, size_t off, DWORD v) {
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<BYTE>(v >> (8 * i));
}

// Compares against size - offset instead of adding, so a huge offset cannot wrap around. Offset 60
// with length 10 in 64 bytes fails because only 4 bytes remain.
bool Fits(size_t offset, size_t length, size_t size) { return offset <= size && length <= size - offset; }

// Does no bounds check of its own; i must be below a range count that ParseDeviceTable has
// accepted or MergeDeviceTables has written.
DeviceTableRange RangeAt(const BYTE* ranges, DWORD i) {
  const BYTE* r = ranges + i * kDeviceTableRangeSize;
  return {U16(r, 0), U16(r, 2), U16(r, 4)};
}

// Indices run from 0 to 65535 + 65535.
constexpr DWORD kIndexSpace = 0x20000;

// Bit sets over codes or indices, worked a 64-bit word at a time: bit n is bit n % 64
// of word n / 64.
bool AnyBits(const uint64_t* words, DWORD first, DWORD last) {
  const DWORD fw = first >> 6, lw = last >> 6;
  // fm keeps the bits from `first` up, lm those up to and including `last`. For 70 to 130 the
  // words are 1 and 2: fm drops bits 0-5 of word 1, and lm keeps bits 0-2 of word 2.
  const uint64_t fm = ~0ull << (first & 63), lm = ~0ull >> (63 - (last & 63));
  if (fw == lw) return (words[fw] & fm & lm) != 0;
  if (words[fw] & fm) return true;
  for (DWORD i = fw + 1; i < lw; ++i)
    if (words[i]) return true;
  return (words[lw] & lm) != 0;
}

// Both ends are inclusive, as in AnyBits, and `last` must lie inside the array; neither function
// knows its size.
void SetBits(uint64_t* words, DWORD first, DWORD last) {
  const DWORD fw = first >> 6, lw = last >> 6;
  const uint64_t fm = ~0ull << (first & 63), lm = ~0ull >> (63 - (last & 63));
  if (fw == lw) {
    words[fw] |= fm & lm;
    return;
  }
  words[fw] |= fm;
  for (DWORD i = fw + 1; i < lw; ++i) words[i] = ~0ull;
  words[lw] |= lm;
}

// The first bit at or after `from` that is set (clear when `set` is false); `end` when
// none is below it.
DWORD NextBit(const uint64_t* words, DWORD from, DWORD end, bool set) {
  while (from < end) {
    uint64_t w = words[from >> 6];
    // The inversion has to come before the shift: the zeros shifted in at the top would otherwise
    // turn into ones and be reported as clear bits beyond the word.
    if (!set) w = ~w;
    w >>= (from & 63);
    // The word may hold a hit past `end`, which need not be a multiple of 64, so the result is
    // capped.
    if (w) return std::min<DWORD>(end, from + DWORD(std::countr_zero(w)));
    // Jumps to the first bit of the next word: from 70, 70 | 63 is 127, so the search goes on at
    // 128.
    from = (from | 63) + 1;
  }
  return end;
}

// A block from the private heap that goes back when it goes out of scope.
template <typename T>
class HeapArray {
 public:
  explicit HeapArray(size_t count) : p_(static_cast<T*>(DrvHeapAlloc(count * sizeof(T)))) {}
  ~HeapArray() { DrvHeapFree(p_); }
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  T* p_;
};

// Looks codes up in one input of a merge: its codes sorted, each with its index or
// entry number + 1. An input holds at most as many codes as it covers indices, so the
// list stays small where a table of every code would be large and freshly touched.
struct CodeLookup {
  // `slot` is 1-based: the code-entry number + 1 in the merged form, the class-byte index + 1
  // otherwise. Find takes the 1 off again.
  struct Slot {
    WORD code;
    DWORD slot;
  };
  std::vector<Slot> slots;

  bool Build(const DeviceTableView& t) {
    slots.clear();
    if (t.fMergedForm) {
      slots.reserve(t.cCodes);
      for (DWORD e = 0; e < t.cCodes; ++e)
        slots.push_back({U16(t.data, t.dwCodeEntryOffset + e * kDeviceTableCodeEntrySize + 8), e + 1});
    } else {
      // Only codes whose index the table covers count; the indices of the ranges do
      // not overlap, so there are at most as many as the table covers.
      slots.reserve(t.cIndices);
      const BYTE* ranges = t.data + t.dwRangeOffset;
      for (DWORD k = 0; k < t.cRanges; ++k) {
        const DeviceTableRange r = RangeAt(ranges, k);
        if (r.wFirst > r.wLast || r.wFirstIndex >= t.cIndices) continue;
        // The clip keeps the class-byte index that Find derives below cIndices, the length that
        // was checked for the class array. In a view from ParseDeviceTable, a range starting below
        // cIndices also ends below it, since cIndices is the first index no range holds.
        const DWORD last = std::min<DWORD>(r.wLast, r.wFirst + (t.cIndices - 1 - r.wFirstIndex));
        // c is wider than a WORD so that the loop ends for a range whose last code is 65535.
        for (DWORD c = r.wFirst; c <= last; ++c) slots.push_back({WORD(c), r.wFirstIndex + (c - r.wFirst) + 1});
      }
    }
    // The first entry, or the first range, that holds a code gives it.
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.code < b.code; });
    // unique keeps the first of equal codes, which is the earliest one only because the sort
    // before it is stable. Code 65 found at slot 1 and again at slot 40 keeps slot 1.
    slots.erase(std::unique(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.code == b.code; }),
                slots.end());
    return true;
  }

  // The class and mask of a code in the input; false when the input lacks it.
  bool Find(const DeviceTableView& t, WORD code, BYTE* cls, ULONGLONG* mask) const {
    // Needs the sorted list that Build leaves, and the same view Build was given, since a slot
    // means nothing in another table. The outputs are written only on a hit.
    auto it = std::lower_bound(slots.begin(), slots.end(), code, [](const Slot& a, WORD c) { return a.code < c; });
    if (it == slots.end() || it->code != code) return false;
    const DWORD s = it->slot;
    if (t.fMergedForm) {
      const BYTE* e = t.data + t.dwCodeEntryOffset + (s - 1) * kDeviceTableCodeEntrySize;
      *mask = U32(e, 0) | (static_cast<ULONGLONG>(U32(e, 4)) << 32);
      *cls = e[10];
    } else {
      *mask = t.mask;
      *cls = t.data[t.dwClassOffset + (s - 1)];
    }
    return true;
  }
};

struct SharedTables {
  DWORD count = 0;
  BYTE** tables = nullptr;
};
// Owns every merged table handed to ShareDeviceTable. Each access takes DeviceTableLock, because
// PDEVs on different threads share it.
SharedTables g_shared;

class DeviceTableLock : public CoreSemaphoreLock {
 public:
  DeviceTableLock() : CoreSemaphoreLock(GetDeviceTableSemaphore()) {}
};

// Appends one pointer to a heap array of pointers.
template <typename T>
bool AppendPointer(T**& array, DWORD& count, T* value) {
  // The new array is complete before the old one is given up, so a failed allocation leaves array
  // and count as they were and the value still with the caller. It grows by one pointer per call,
  // which suits lists that stay short.
  auto** grown = static_cast<T**>(DrvHeapAlloc((count + 1) * sizeof(T*)));
  if (grown == nullptr) return false;
  if (count) std::memcpy(grown, array, count * sizeof(T*));
  grown[count] = value;
  DrvHeapFree(array);
  array = grown;
  ++count;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reading tables
bool ParseDeviceTable(const BYTE* data, size_t available, DeviceTableView* view) {
  if (data == nullptr || view == nullptr || available < kDeviceTableHeaderSize || available > 0xFFFFFFFFu)
    return false;
  // Filled locally and copied out only after the last check, so a rejected table leaves the
  // caller's view untouched.
  DeviceTableView v{};
  v.data = data;
  v.size = U32(data, DTF_Size);
  // The stored size must match exactly; from here on v.size can stand for the number of readable
  // bytes.
  if (v.size != available) return false;
  v.kind = U32(data, DTF_Kind);
  v.cFeatures = U16(data, DTF_FeatureCount);
  v.mask = U32(data, DTF_MaskLow) | (static_cast<ULONGLONG>(U32(data, DTF_MaskHigh)) << 32);
  v.cRanges = U16(data, DTF_RangeCount);
  v.dwRangeOffset = U32(data, DTF_RangeOffset);
  v.cCodes = U16(data, DTF_CodeCount);
  v.dwCodeEntryOffset = U32(data, DTF_CodeEntryOffset);
  v.dwClassOffset = U32(data, DTF_ClassOffset);
  v.dwFeatureOffset = U32(data, DTF_FeatureOffset);
  if (!Fits(v.dwRangeOffset, size_t(v.cRanges) * kDeviceTableRangeSize, v.size)) return false;
  if (!Fits(v.dwFeatureOffset, size_t(v.cFeatures) * kDeviceTableFeatureEntrySize, v.size)) return false;

  // Every index belongs to at most one range; the table covers indices from 0 up to
  // the first that no range holds.
  uint64_t covered[kIndexSpace / 64] = {};
  const BYTE* ranges = data + v.dwRangeOffset;
  for (DWORD k = 0; k < v.cRanges; ++k) {
    const DeviceTableRange r = RangeAt(ranges, k);
    if (r.wFirst > r.wLast) return false;
    // Inclusive last index. At most it is 65535 + 65535 = 131070, still inside the 131072 bits of
    // `covered`.
    const DWORD end = DWORD(r.wFirstIndex) + (r.wLast - r.wFirst);
    // The test must come before SetBits, or every range would collide with itself.
    if (AnyBits(covered, r.wFirstIndex, end)) return false;
    SetBits(covered, r.wFirstIndex, end);
  }
  // Indices 0-94 and 100-120 give 95: the gap at 95 ends the coverage and the second range no
  // longer counts. Without any range, or with none starting at 0, the result is 0.
  v.cIndices = NextBit(covered, 0, kIndexSpace, false);

  // A zero class offset is what tells the two layouts apart; the kind field plays no part in it.
  v.fMergedForm = v.dwClassOffset == 0;
  if (v.fMergedForm) {
    if (!Fits(v.dwCodeEntryOffset, size_t(v.cCodes) * kDeviceTableCodeEntrySize, v.size)) return false;
    // A merged table needs a code entry for each covered index. The other form needs one class
    // byte per covered index, which the branch below checks.
    if (v.cIndices > v.cCodes) return false;
  } else if (!Fits(v.dwClassOffset, v.cIndices, v.size)) {
    return false;
  }
  *view = v;
  return true;
}

bool ViewDeviceTable(const BYTE* table, DeviceTableView* view) {
  if (table == nullptr) return false;
  // The table's own size field is passed as the available length, so the size comparison in
  // ParseDeviceTable cannot fail here. The pointer must therefore come from a table whose length
  // was checked earlier or that this process built.
  return ParseDeviceTable(table, U32(table, DTF_Size), view);
}

// Reads the header without a view. The 0 returned for NULL matches no lookup, because
// FindDeviceTable and BuildDeviceTableForMask both refuse mask 0.
ULONGLONG DeviceTableMask(const BYTE* table) {
  if (table == nullptr) return 0;
  return U32(table, DTF_MaskLow) | (static_cast<ULONGLONG>(U32(table, DTF_MaskHigh)) << 32);
}

INT32 DeviceTableIndexToCode(DWORD index, const BYTE* ranges, DWORD rangeCount) {
  if (ranges == nullptr) return -1;
  for (DWORD k = 0; k < rangeCount; ++k) {
    const DeviceTableRange r = RangeAt(ranges, k);
    if (r.wFirst > r.wLast) continue;
    // With a range of codes 32-126 starting at index 0, index 33 gives code 65. Codes up to 65535
    // stay positive in an INT32, so -1 cannot be mistaken for one.
    if (index >= r.wFirstIndex && index <= DWORD(r.wFirstIndex) + (r.wLast - r.wFirst))
      return static_cast<WORD>(r.wFirst + (index - r.wFirstIndex));
  }
  return -1;
}

// ---------------------------------------------------------------- merging
DWORD UnionCodeRanges(const DeviceTableView& a, const DeviceTableView& b, BYTE* out) {
  constexpr DWORD kCodeEnd = 65535;  // code 65535 never enters a range
  // Marking codes in a bit set makes overlaps and the order of the inputs irrelevant. Codes 32-126
  // in one table and 100-200 in the other become the single range 32-200 with 169 codes.
  uint64_t bits[65536 / 64] = {};
  for (const DeviceTableView* t : {&a, &b}) {
    const BYTE* ranges = t->data + t->dwRangeOffset;
    for (DWORD k = 0; k < t->cRanges; ++k) {
      const DeviceTableRange r = RangeAt(ranges, k);
      // Only codes whose index the table covers count.
      if (r.wFirst > r.wLast || r.wFirstIndex >= t->cIndices) continue;
      const DWORD last = std::min<DWORD>(r.wLast, r.wFirst + (t->cIndices - 1 - r.wFirstIndex));
      SetBits(bits, r.wFirst, last);
    }
  }
  DWORD rangeCount = 0, codeCount = 0;
  for (DWORD c = NextBit(bits, 0, kCodeEnd, true); c < kCodeEnd; c = NextBit(bits, c, kCodeEnd, true)) {
    const DWORD first = c;
    // c becomes the first code after the run, so the run is first to c - 1 and the next search can
    // start at c.
    c = NextBit(bits, c, kCodeEnd, false);
    if (out) {
      BYTE* r = out + rangeCount * kDeviceTableRangeSize;
      Put16(r, 0, static_cast<WORD>(first));
      Put16(r, 2, static_cast<WORD>(c - 1));
      // The running code count is the range's first index. Indices of the union therefore start at
      // 0 without gaps and equal the position of the code in the merged code entries.
      Put16(r, 4, static_cast<WORD>(codeCount));
    }
    ++rangeCount;
    codeCount += c - first;
  }
  // Both halves fit: without code 65535 there are at most 65535 codes, and at most 32768 separate
  // ranges.
  return (rangeCount & 0xFFFF) | ((codeCount & 0xFFFF) << 16);
}

namespace {

// Feature entries of the merged table: one per bit of the combined mask, from bit 63
// down; b's entry wins where both inputs describe the feature.
DWORD MergeFeatureEntries(const DeviceTableView& a, const DeviceTableView& b, BYTE* out) {
  // With `out` NULL this only counts, so that MergeDeviceTables can size its block. Mask 0x7F
  // gives 7 entries, the one for bit 6 first.
  const ULONGLONG mask = a.mask | b.mask;
  DWORD k = 0;
  for (int bit = 63; bit >= 0; --bit) {
    if (!(mask >> bit & 1)) continue;
    if (out) {
      // b is visited last and overwrites a's copy, which is how it wins. A feature that neither
      // input describes keeps its slot, left zero by the zeroed allocation.
      for (const DeviceTableView* t : {&a, &b}) {
        for (DWORD e = 0; e < t->cFeatures; ++e) {
          const BYTE* entry = t->data + t->dwFeatureOffset + e * kDeviceTableFeatureEntrySize;
          const ULONGLONG m = U32(entry, 16) | (static_cast<ULONGLONG>(U32(entry, 20)) << 32);
          if (m >> bit & 1) std::memcpy(out + k * kDeviceTableFeatureEntrySize, entry, kDeviceTableFeatureEntrySize);
        }
      }
    }
    ++k;
  }
  return k;
}

// The first input that supplies a code fixes its class; later inputs add their
// features only when they give the code the same class.
bool MergeCodeEntries(const DeviceTableView& a, const DeviceTableView& b, BYTE* entries, DWORD count) {
  CodeLookup lookup;
  // The order of the inputs matters: a is applied completely before b, so a's classes are fixed
  // first.
  for (const DeviceTableView* t : {&a, &b}) {
    if (!lookup.Build(*t)) return false;
    for (DWORD i = 0; i < count; ++i) {
      BYTE* e = entries + i * kDeviceTableCodeEntrySize;
      const WORD code = U16(e, 8);
      BYTE cls;
      ULONGLONG mask;
      if (!lookup.Find(*t, code, &cls, &mask)) continue;
      const ULONGLONG have = U32(e, 0) | (static_cast<ULONGLONG>(U32(e, 4)) << 32);
      // Class 0 means not fixed yet, so the entries must arrive zeroed apart from their codes.
      if (e[10] == 0) {
        e[10] = cls;
      } else if (e[10] != cls) {
        continue;
      }
      // If a gives code 65 class 3 with mask 0x1 and b gives class 3 with mask 0x4, the entry ends
      // at 0x5. Were b's class 2, it would stay at 0x1.
      const ULONGLONG merged = have | mask;
      Put32(e, 0, static_cast<DWORD>(merged));
      Put32(e, 4, static_cast<DWORD>(merged >> 32));
    }
  }
  return true;
}

}  // namespace

BYTE* MergeDeviceTables(const BYTE* tableA, const BYTE* tableB) {
  DeviceTableView a, b;
  if (!ViewDeviceTable(tableA, &a) || !ViewDeviceTable(tableB, &b)) return nullptr;
  // The union and the feature entries are each computed twice, first to count and then to write.
  // Both passes see the same views, so the second fills exactly the space the first measured.
  const DWORD counts = UnionCodeRanges(a, b, nullptr);
  const size_t ranges = counts & 0xFFFF, codes = counts >> 16;
  const size_t features = MergeFeatureEntries(a, b, nullptr);
  // One range, 100 codes and two features take 56 + 6 + 1600 + 48 = 1710 bytes.
  const size_t size = kDeviceTableHeaderSize + kDeviceTableRangeSize * ranges + kDeviceTableCodeEntrySize * codes +
                      kDeviceTableFeatureEntrySize * features;
  if (size > kDeviceTableMaxSize) return nullptr;  // the header's 16-bit counts cannot describe it
  // Zeroing is required: MergeCodeEntries relies on empty masks and classes, and the class offset,
  // never written here, must be 0 for the result to parse as the merged form.
  auto* t = static_cast<BYTE*>(DrvHeapAllocZeroed(size));
  if (t == nullptr) return nullptr;
  const DWORD codeOffset = static_cast<DWORD>(kDeviceTableHeaderSize + kDeviceTableRangeSize * ranges);
  const DWORD featureOffset = static_cast<DWORD>(codeOffset + kDeviceTableCodeEntrySize * codes);
  const ULONGLONG mask = a.mask | b.mask;
  Put32(t, DTF_Kind, kDeviceTableKindMerged);
  Put16(t, DTF_Version, 256);
  Put32(t, DTF_Size, static_cast<DWORD>(size));
  Put16(t, DTF_FeatureCount, static_cast<WORD>(features));
  Put32(t, DTF_MaskLow, static_cast<DWORD>(mask));
  Put32(t, DTF_MaskHigh, static_cast<DWORD>(mask >> 32));
  Put16(t, DTF_RangeCount, static_cast<WORD>(ranges));
  Put32(t, DTF_RangeOffset, kDeviceTableHeaderSize);
  Put16(t, DTF_CodeCount, static_cast<WORD>(codes));
  Put32(t, DTF_CodeEntryOffset, codeOffset);
  Put32(t, DTF_FeatureOffset, featureOffset);

  UnionCodeRanges(a, b, t + kDeviceTableHeaderSize);
  BYTE* entries = t + codeOffset;
  for (size_t k = 0, i = 0; k < ranges; ++k) {
    const DeviceTableRange r = RangeAt(t + kDeviceTableHeaderSize, static_cast<DWORD>(k));
    // The codes go in before MergeCodeEntries, which looks each entry up by its code. i runs on
    // across the ranges, so entry i belongs to index i.
    for (DWORD c = r.wFirst; c <= r.wLast; ++c, ++i) Put16(entries + i * kDeviceTableCodeEntrySize, 8, static_cast<WORD>(c));
  }
  if (!MergeCodeEntries(a, b, entries, static_cast<DWORD>(codes))) {
    DrvHeapFree(t);
    return nullptr;
  }
  MergeFeatureEntries(a, b, t + featureOffset);
  return t;
}

// ---------------------------------------------------------------- the shared cache
const BYTE* ShareDeviceTable(BYTE* table) {
  // Takes ownership in either case: a table that cannot be recorded is freed, and the caller must
  // not touch it after a NULL return.
  if (table == nullptr) return nullptr;
  DeviceTableLock lock;
  if (!AppendPointer(g_shared.tables, g_shared.count, table)) {
    DrvHeapFree(table);
    return nullptr;
  }
  return table;
}

void ReleaseSharedDeviceTables() {
  DeviceTableLock lock;
  // Frees the tables themselves, so pointers to them in any PDEV's list, pMainDeviceTable
  // included, are dead afterwards.
  for (DWORD i = 0; i < g_shared.count; ++i) DrvHeapFree(g_shared.tables[i]);
  DrvHeapFree(g_shared.tables);
  g_shared = {};
}

DWORD GetSharedDeviceTableCount() {
  DeviceTableLock lock;
  return g_shared.count;
}

// ---------------------------------------------------------------- the PDEV's tables
BOOL AddPdevDeviceTable(PsPdev* pdev, const BYTE* table) {
  if (pdev == nullptr || table == nullptr) return FALSE;
  if (!AppendPointer(pdev->tables.ppDeviceTables, pdev->tables.cDeviceTables, table)) return FALSE;
  // Only the exact main mask qualifies, not a wider one. A later table with the same mask replaces
  // the earlier one as the main table.
  if (DeviceTableMask(table) == kMainDeviceTableMask) {
    pdev->tables.pMainDeviceTable = table;
    pdev->tables.pMainFeatureEntries = table + U32(table, DTF_FeatureOffset);
  }
  return TRUE;
}

void FreePdevDeviceTableList(PsPdev* pdev) {
  if (pdev == nullptr) return;
  // Only the pointer array is freed; the tables belong to the resource module or to g_shared.
  DrvHeapFree(pdev->tables.ppDeviceTables);
  pdev->tables.ppDeviceTables = nullptr;
  pdev->tables.cDeviceTables = 0;
  pdev->tables.pMainDeviceTable = nullptr;
  pdev->tables.pMainFeatureEntries = nullptr;
}

BOOL LoadDeviceTables(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  FreePdevDeviceTableList(pdev);
  HANDLE module = pdev->pInstance ? pdev->pInstance->hFontResource : nullptr;
  if (module != nullptr) {
    for (int n = 1; n <= 0xFFFF; ++n) {
      ULONG size = 0;
      const auto* r = static_cast<const BYTE*>(EngFindResource(module, n, kDeviceTableResourceType, &size));
      // Resource numbers are taken to run from 1 without a gap, so the first missing one ends the
      // search.
      if (r == nullptr) break;
      DeviceTableView view;
      if (ParseDeviceTable(r, size, &view)) AddPdevDeviceTable(pdev, r);  // a bad table is skipped
    }
  }
  {
    // The lock covers only the copying of the pointers. Its scope closes before
    // BuildDeviceTableForMask below, which takes the lock itself through ShareDeviceTable.
    DeviceTableLock lock;
    for (DWORD i = 0; i < g_shared.count; ++i) AddPdevDeviceTable(pdev, g_shared.tables[i]);
  }
  // Built only when neither the module nor another PDEV's earlier merge supplied the main table.
  if (pdev->tables.pMainDeviceTable == nullptr && pdev->tables.cDeviceTables != 0)
    BuildDeviceTableForMask(pdev, kMainDeviceTableMask);
  return pdev->tables.pMainDeviceTable != nullptr;
}

const BYTE* BuildDeviceTableForMask(PsPdev* pdev, ULONGLONG mask) {
  if (pdev == nullptr || mask == 0) return nullptr;
  BYTE* acc = nullptr;
  for (DWORD i = 0; i < pdev->tables.cDeviceTables; ++i) {
    DeviceTableView t;
    if (!ViewDeviceTable(pdev->tables.ppDeviceTables[i], &t)) continue;
    // Sources are one-feature tables that share a bit with the request. Tables merged from several
    // features are passed over, so each merge starts again from the sources.
    if (t.kind == kDeviceTableKindNoMerge || t.cFeatures != 1 || (t.mask & mask) == 0) continue;
    BYTE* next;
    if (acc == nullptr) {
      // The first source is copied because the accumulator is freed at the next step, while the
      // source is only borrowed. With a single source this copy, in its original form, is the
      // result.
      next = static_cast<BYTE*>(DrvHeapAlloc(t.size));
      if (next) std::memcpy(next, t.data, t.size);
    } else {
      next = MergeDeviceTables(acc, t.data);
    }
    // The old accumulator goes even when the merge failed; `next` is then NULL and the function
    // returns with nothing left allocated.
    DrvHeapFree(acc);
    acc = next;
    if (acc == nullptr) return nullptr;
  }
  if (acc == nullptr) return nullptr;
  // For mask 0x7, sources 0x1, 0x2 and 0x4 add up and pass; without the last one the result is 0x3
  // and is dropped.
  if (DeviceTableMask(acc) != mask) {
    DrvHeapFree(acc);  // some feature is missing, or a source brings more than asked
    return nullptr;
  }
  const BYTE* shared = ShareDeviceTable(acc);
  // If the list cannot grow, the table is still returned and stays owned by the cache; a later
  // lookup would just not find it in this PDEV's list.
  if (shared) AddPdevDeviceTable(pdev, shared);
  return shared;
}

const BYTE* FindDeviceTable(PsPdev* pdev, DWORD maskLow, DWORD maskHigh) {
  const ULONGLONG mask = maskLow | (static_cast<ULONGLONG>(maskHigh) << 32);
  if (pdev == nullptr || pdev->tables.cDeviceTables == 0 || mask == 0) return nullptr;
  // The mask must match exactly, a superset will not do. The search covers this PDEV's list only,
  // so a table another PDEV merged after this list was loaded is not found here and is built
  // again.
  for (DWORD i = 0; i < pdev->tables.cDeviceTables; ++i)
    if (DeviceTableMask(pdev->tables.ppDeviceTables[i]) == mask) return pdev->tables.ppDeviceTables[i];
  return BuildDeviceTableForMask(pdev, mask);
}

// ---------------------------------------------------------------- device-font glyph sets
namespace {

// Reads a device font's widths within the bytes of its record.
class WidthTable {
 public:
  WidthTable(const BYTE* record, DWORD cbRecord) {
    // On an early return count_ stays 0, and Present then answers false for every handle.
    if (record == nullptr || cbRecord < kDeviceFontWidthCountOffset + 4) return;
    record_ = record;
    flags_ = U32(record, kDeviceFontFlagsOffset);
    const DWORD offset = U32(record, kDeviceFontWidthTableOffset);
    const DWORD count = U32(record, kDeviceFontWidthCountOffset);
    if (offset == 0 || offset > cbRecord) return;
    // The count is cut to what the record can hold: widths at offset 300 of a 400-byte record
    // leave room for 50, even if the record claims 95. Present can then index without a further
    // check.
    const DWORD room = (cbRecord - offset) / 2;
    widths_ = record + offset;
    count_ = count < room ? count : room;
  }
  bool EveryCode() const { return (flags_ & kDeviceFontEveryCode) != 0; }
  bool Present(DWORD handle) const { return handle < count_ && U16(widths_, handle * 2) != 0; }

 private:
  const BYTE* record_ = nullptr;
  DWORD flags_ = 0;
  const BYTE* widths_ = nullptr;
  DWORD count_ = 0;
};

// Walks the included codes of a font as runs: visit(code, handle, newRun).
template <typename Visit>
void WalkIncludedCodes(const DeviceTableView* table, bool all, const WidthTable& widths, Visit visit) {
  const bool every = all || widths.EveryCode();
  if (table == nullptr) {
    bool inRun = false;
    // Without an encoding table the font has codes 0-255, each its own glyph handle.
    for (DWORD c = 0; c < 256; ++c) {
      const bool included = every || widths.Present(c);
      if (included) visit(c, c, !inRun);
      inRun = included;
    }
    return;
  }
  const BYTE* ranges = table->data + table->dwRangeOffset;
  for (DWORD k = 0; k < table->cRanges; ++k) {
    const DeviceTableRange r = RangeAt(ranges, k);
    // Runs do not cross ranges, even when the codes would continue. Within one range, widths 500,
    // 500, 0, 250 for codes 65-68 give two runs, 65-66 and 68.
    bool inRun = false;
    DWORD runLength = 0;
    for (DWORD c = r.wFirst; c <= r.wLast; ++c) {
      const DWORD handle = r.wFirstIndex + (c - r.wFirst);
      const bool included = every || widths.Present(handle);
      if (included) {
        // A full range 0-65535 thus becomes a run of 65535 glyphs and one of a single glyph.
        const bool fresh = !inRun || runLength == 0xFFFF;  // a run counts its glyphs in 16 bits
        if (fresh) runLength = 0;
        visit(c, handle, fresh);
        ++runLength;
      }
      inRun = included;
    }
  }
}

}  // namespace

FD_GLYPHSET* BuildDeviceFontGlyphSet(PsPdev* pdev, DWORD face) {
  DeviceFontEntry* entry = DeviceFontAt(pdev, face);
  if (entry == nullptr) return nullptr;
  if (entry->pGlyphSet != nullptr) return entry->pGlyphSet;

  // Soft fonts hold the first face numbers, 1 to cSoftFonts, and get every code whatever their
  // widths say.
  const bool all = face <= pdev->fonts.cSoftFonts;
  const WidthTable widths(entry->pRecord, entry->cbRecord);
  DeviceTableView view;
  const DeviceTableView* table = ViewDeviceTable(entry->pEncodingTable, &view) ? &view : nullptr;

  size_t runs = 0, glyphs = 0;
  // The first walk only counts. Both walks must see the same table, widths and `all`, or the
  // second would write past the block sized here.
  WalkIncludedCodes(table, all, widths, [&](DWORD, DWORD, bool fresh) {
    runs += fresh;
    ++glyphs;
  });
  const size_t header = GlyphSetHeaderBytes(runs);
  const size_t size = header + glyphs * sizeof(HGLYPH);
  auto* set = static_cast<FD_GLYPHSET*>(DrvHeapAllocZeroed(size));
  if (set == nullptr) return nullptr;
  // cjThis covers the header and the runs only; the handle array behind them is counted in
  // cjGlyphSet.
  set->cjThis = static_cast<ULONG>(header);
  set->flAccel = 0;
  set->cGlyphsSupported = static_cast<ULONG>(glyphs);
  set->cRuns = static_cast<ULONG>(runs);
  auto* handles = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(set) + header);
  WCRUN* const allRuns = set->awcrun;
  WCRUN* run = nullptr;
  size_t nextRun = 0, nextHandle = 0;
  WalkIncludedCodes(table, all, widths, [&](DWORD code, DWORD handle, bool fresh) {
    if (fresh) {
      run = &allRuns[nextRun++];
      run->wcLow = static_cast<WCHAR>(code);
      run->cGlyphs = 0;
      // Points into the same allocation, so the set and its handles live and die as one block.
      run->phg = &handles[nextHandle];
    }
    handles[nextHandle++] = handle;
    ++run->cGlyphs;
  });
  entry->dwGlyphSetState = 1;
  entry->pGlyphSet = set;
  entry->cjGlyphSet = static_cast<DWORD>(size);
  return set;
}

// Device-table resources as the core reads them: checking, merging by mask, and the
// glyph set of a device font whose record is arbitrary bytes.
//
// Input: u8 count n (1-4), then n times {u16 length, that many bytes of a table};
// whatever follows is a DeviceFontRecord. The tables go into a PDEV's list as
// resources would (only those that pass the check), then masks are merged and the
// font's glyph set is built against the first table and against none.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CoreGlobals.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "PsPdev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (GetFuncTable(nullptr), true);
  (void)started;
  if (size < 1) return 0;
  size_t pos = 0;
  const int count = 1 + data[pos++] % 4;
  // Each table in a block of exactly its own size, so that a read past it is caught.
  std::vector<std::unique_ptr<uint8_t[]>> tables;
  std::vector<size_t> sizes;
  for (int i = 0; i < count && pos + 2 <= size; ++i) {
    size_t n = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    n = std::min(n, size - pos);
    tables.emplace_back(new uint8_t[n ? n : 1]);
    std::memcpy(tables.back().get(), data + pos, n);
    sizes.push_back(n);
    pos += n;
  }
  const size_t recordSize = size - pos;
  std::unique_ptr<uint8_t[]> record(new uint8_t[recordSize ? recordSize : 1]);
  std::memcpy(record.get(), data + pos, recordSize);

  PsPdev pdev{};
  for (size_t i = 0; i < tables.size(); ++i) {
    DeviceTableView view;
    if (ParseDeviceTable(tables[i].get(), sizes[i], &view)) AddPdevDeviceTable(&pdev, tables[i].get());
  }
  ULONGLONG all = 0;
  for (DWORD i = 0; i < pdev.tables.cDeviceTables; ++i) all |= DeviceTableMask(pdev.tables.ppDeviceTables[i]);
  for (ULONGLONG mask : {all, all & 0x7F, ULONGLONG(0x3), all & (all - 1)}) {
    if (mask == 0) continue;
    if (const BYTE* t = FindDeviceTable(&pdev, static_cast<DWORD>(mask), static_cast<DWORD>(mask >> 32))) {
      DeviceTableView view;
      if (!ViewDeviceTable(t, &view)) __builtin_trap();  // merged tables must read back
    }
  }

  DeviceFontEntry entries[2] = {
      {record.get(), 0, nullptr, 0, 0, pdev.tables.cDeviceTables ? pdev.tables.ppDeviceTables[0] : nullptr,
       static_cast<DWORD>(recordSize)},
      {record.get(), 0, nullptr, 0, 0, nullptr, static_cast<DWORD>(recordSize)},
  };
  DeviceFontEntry* list[3] = {nullptr, &entries[0], &entries[1]};
  pdev.fonts.ppDeviceFonts = list;
  pdev.fonts.cDeviceFonts = 2;
  for (DWORD face = 1; face <= 2; ++face) BuildDeviceFontGlyphSet(&pdev, face);
  for (auto& e : entries) DrvHeapFree(e.pGlyphSet);
  FreePdevDeviceTableList(&pdev);
  ReleaseSharedDeviceTables();
  return 0;
}

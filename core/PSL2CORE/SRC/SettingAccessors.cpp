// Setting accessors and the model's value maps.
#include "SettingAccessors.h"

#include <atomic>
#include <cstring>

#include "PsPdev.h"
#include "mdlib/DriverInstance.h"

namespace {

// Cells hold 0 (not yet known), 1 (no map) or 2 (mapped): zero-initialised atomics
// need no start-up code, and each cell goes once from unknown to its answer.
std::atomic<INT32> g_SettingMapCache[kSettingMapCacheCells];

// The catalogue order of the document and printer settings.
int MapCacheIndex(int32_t id) {
  // A run of consecutive setting ids, with both ends included.
  struct Run {
    int32_t first, last;
  };
  // The runs hold 37, 4, 19, 3, 2 and 15 ids, 80 together, which is kSettingMapCacheCells. A run
  // added or widened here needs the array to grow by the same number, or the index passes its end.
  static constexpr Run kRuns[] = {{1001, 1037}, {1100, 1103}, {1106, 1124}, {2001, 2003},
                                  {2005, 2006}, {2051, 2065}};
  int base = 0;
  // base counts the cells of the runs already passed. Id 1106 skips 37 + 4 cells and gets cell 41,
  // id 2065 gets 65 + 14 = 79, and id 1105 falls between two runs and gets -1.
  for (const Run& r : kRuns) {
    if (id >= r.first && id <= r.last) return base + (id - r.first);
    base += r.last - r.first + 1;
  }
  return -1;
}

// Goes through memcpy because a setting's offset in the byte buffer need not be aligned for an
// INT32.
INT32 ReadInt32(const BYTE* p) {
  INT32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void WriteInt32(BYTE* p, INT32 v) { std::memcpy(p, &v, sizeof v); }

// Gives 0 when there is no instance or no location slot, the same value SettingAddress takes to
// mean that the setting has no place.
DWORD LocationOf(DriverInstance* instance, int32_t id) {
  if (instance == nullptr || instance->pfnGetSettingLocation == nullptr) return 0;
  return instance->pfnGetSettingLocation(id);
}

// The address of `width` bytes of setting `id` in a settings buffer, or NULL.
BYTE* SettingAddress(DriverInstance* instance, BYTE* settings, int32_t id, size_t width) {
  const DWORD location = LocationOf(instance, id);
  if (location == 0) return nullptr;
  return SettingLocationBytes(instance, settings, location, width).p;
}

// A setting that cannot be reached reads as 0, so callers cannot tell it from a stored 0.
INT32 ReadRaw(DriverInstance* instance, BYTE* settings, int32_t id) {
  const BYTE* p = SettingAddress(instance, settings, id, 4);
  return p ? ReadInt32(p) : 0;
}

// The write is dropped without notice when the setting has no address in the buffer.
void WriteRaw(DriverInstance* instance, BYTE* settings, int32_t id, INT32 value) {
  if (BYTE* p = SettingAddress(instance, settings, id, 4)) WriteInt32(p, value);
}

const SettingValueMap* FindMap(DriverInstance* instance, int32_t id) {
  const CoreModelRecord* record = GetCoreModelRecord(instance);
  if (record == nullptr || record->pValueMaps == nullptr) return nullptr;
  // The list ends at the entry whose id is -1, so each model's list must carry that entry. If an
  // id occurs twice, the first entry wins.
  for (const SettingValueMap* m = record->pValueMaps; m->iSettingId != -1; ++m)
    if (m->iSettingId == id) return m;
  return nullptr;
}

// Reads the raw value, then uses the cell to skip the map search for settings known to have no
// map. Only the existence of a map is remembered; MapSettingValue still looks the map up on each
// mapped read.
INT32 ReadMapped(PsPdev* pdev, int32_t id) {
  if (pdev == nullptr) return 0;
  DriverInstance* instance = pdev->pInstance;
  const INT32 raw = ReadRaw(instance, pdev->pSettings, id);
  const int cell = MapCacheIndex(id);
  // An id without a cell takes the uncached path, which returns raw by itself when there is no
  // map.
  if (cell < 0) return MapSettingValue(instance, id, raw);
  // Relaxed order is enough, since the cell publishes no other data: a thread that still sees 0
  // just does the search itself.
  INT32 state = g_SettingMapCache[cell].load(std::memory_order_relaxed);
  if (state == 0) {
    state = HasSettingValueMap(instance, id) ? 2 : 1;
    g_SettingMapCache[cell].store(state, std::memory_order_relaxed);
  }
  return state == 2 ? MapSettingValue(instance, id, raw) : raw;
}

}  // namespace

const void* GetInstanceModelItem(DriverInstance* instance, DWORD itemId) {
  if (instance == nullptr || instance->pfnGetModelItem == nullptr) return nullptr;
  return instance->pfnGetModelItem(instance->pDescriptor, itemId);
}

const CoreModelRecord* GetCoreModelRecord(DriverInstance* instance) {
  const void* item = GetInstanceModelItem(instance, MI_CoreModelRecord);
  // The item is the address of a pointer to the record, hence the one dereference.
  return item ? *static_cast<const CoreModelRecord* const*>(item) : nullptr;
}

INT32 WINAPI HasSettingValueMap(DriverInstance* instance, int32_t settingId) {
  return FindMap(instance, settingId) != nullptr ? 1 : 0;
}

INT32 WINAPI MapSettingValue(DriverInstance* instance, int32_t settingId, INT32 raw) {
  const SettingValueMap* map = FindMap(instance, settingId);
  if (map == nullptr || map->pValues == nullptr || raw < 0) return raw;
  // The length of a map is known only by its closing -1, so the walk starts at 0 and tests for the
  // end before it compares the index. With values {5, 7, -1}, raw 1 gives 7, while raw 2 meets the
  // -1 and comes back as 2. A map therefore cannot hold -1 as a value.
  for (INT32 i = 0;; ++i) {
    if (map->pValues[i] == -1) return raw;  // past the end of the map
    if (i == raw) return map->pValues[i];
  }
}

// Only looks: a cell is filled by ReadMapped, so asking here leaves an unknown cell unknown.
INT32 GetSettingMapCacheCell(int32_t settingId) {
  const int cell = MapCacheIndex(settingId);
  if (cell < 0) return -2;
  return g_SettingMapCache[cell].load() - 1;
}

// Expands to one PsGet function per row of PS_MAPPING_READERS, so a new row in the header both
// declares and defines its reader.
#define PS_DEFINE_READER(stem, id) \
  INT32 WINAPI PsGet##stem(PsPdev* pdev) { return ReadMapped(pdev, id); }
PS_MAPPING_READERS(PS_DEFINE_READER)
#undef PS_DEFINE_READER

INT32 WINAPI PsGetColourAdjustment(PsPdev* pdev, int32_t settingId) {
  // The limits apply after the map step: a mapped 150 becomes 100 and -250 becomes -100.
  const INT32 v = ReadMapped(pdev, settingId);
  return v < -kMaxColourAdjustment ? -kMaxColourAdjustment : (v > kMaxColourAdjustment ? kMaxColourAdjustment : v);
}

// Takes the buffer by itself, so it works without a PDEV, and it neither reads nor fills the
// cache.
INT32 WINAPI PsGetDownloadingFontFor(DriverInstance* instance, BYTE* settings) {
  return MapSettingValue(instance, SID_fDownloadingFont, ReadRaw(instance, settings, SID_fDownloadingFont));
}

INT32 WINAPI PsGetMacroFileSizeRaw(PsPdev* pdev) {
  return pdev ? ReadRaw(pdev->pInstance, pdev->pSettings, SID_iMacroFileSize) : 0;
}

// These store without any reverse mapping. If the model maps the setting, its PsGet reader may
// return another value than the one written.
#define PS_DEFINE_PDEV_WRITER(name, id) \
  void WINAPI name(PsPdev* pdev, INT32 value) { \
    if (pdev) WriteRaw(pdev->pInstance, pdev->pSettings, id, value); \
  }
PS_DEFINE_PDEV_WRITER(PsSetMacroFileSize, SID_iMacroFileSize)
PS_DEFINE_PDEV_WRITER(PsSetUsePrinterFonts, SID_fUsePrinterFonts)
PS_DEFINE_PDEV_WRITER(PsSetOverlayAsForm, SID_fOverlayAsForm)
PS_DEFINE_PDEV_WRITER(PsSetSoftFontID, SID_iSoftFontID)
PS_DEFINE_PDEV_WRITER(PsSetSoftFontDest, SID_iSoftFontDest)
PS_DEFINE_PDEV_WRITER(PsSetSoftFontSize, SID_iSoftFontSize)
PS_DEFINE_PDEV_WRITER(PsSetSoftFontChar, SID_iSoftFontChar)
#undef PS_DEFINE_PDEV_WRITER

BOOL WINAPI PsSetFontName(PsPdev* pdev, const char* text) {
  constexpr size_t kField = sizeof(SessionSettingsBlock::szFontName);
  if (pdev == nullptr || text == nullptr) return FALSE;
  // The scan stops at the field size, so text without a terminator is not read beyond it. With the
  // 80-byte field, 79 characters fit and n reaches 80 for anything longer.
  size_t n = 0;
  while (n < kField && text[n] != 0) ++n;
  if (n == kField) return FALSE;
  BYTE* p = SettingAddress(pdev->pInstance, pdev->pSettings, SID_szFontName, kField);
  if (p == nullptr) return FALSE;
  std::memcpy(p, text, n + 1);
  return TRUE;
}

// The cast keeps the 32 bits as they are, so 0xFFFFFFFF reads back as -1.
#define PS_DEFINE_BUFFER_WRITER(name, id) \
  void WINAPI name(DriverInstance* instance, BYTE* settings, DWORD value) { \
    WriteRaw(instance, settings, id, static_cast<INT32>(value)); \
  }
PS_DEFINE_BUFFER_WRITER(SetInstructionPageNumber, SID_iInstructionPageNumber)
PS_DEFINE_BUFFER_WRITER(SetRepeatNumber, SID_iRepeatNumber)
PS_DEFINE_BUFFER_WRITER(SetPhysicalPageNumber, SID_iPhysicalPageNumber)
PS_DEFINE_BUFFER_WRITER(SetTotalPhysicalPages, SID_iTotalPhysicalPages)
PS_DEFINE_BUFFER_WRITER(SetJobPageNumber, SID_iJobPageNumber)
PS_DEFINE_BUFFER_WRITER(SetTotalJobPages, SID_iTotalJobPages)
PS_DEFINE_BUFFER_WRITER(SetJobPrinterHandle, SID_hPrinter)
PS_DEFINE_BUFFER_WRITER(SetCopyNumber, SID_iCopyNumber)
PS_DEFINE_BUFFER_WRITER(SetInsertedBlankPage, SID_iInsertedBlankPage)
#undef PS_DEFINE_BUFFER_WRITER

INT32* WINAPI GetJobFinishTypePtr(DriverInstance* instance, BYTE* settings) {
  // Points into the caller's buffer, so it is good only as long as that buffer is.
  return reinterpret_cast<INT32*>(SettingAddress(instance, settings, SID_iJobFinishType, 4));
}

BYTE* WINAPI PsGetDevHTInfoPtr(PsPdev* pdev) {
  if (pdev == nullptr) return nullptr;
  // Asking for the full width gives NULL unless the whole structure fits in its block.
  return SettingAddress(pdev->pInstance, pdev->pSettings, SID_DevHTInfo, sizeof(PrinterSettingsBlock::DevHTInfo));
}

BYTE* WINAPI PsGetColorAdjustmentPtr(PsPdev* pdev) {
  if (pdev == nullptr) return nullptr;
  return SettingAddress(pdev->pInstance, pdev->pSettings, SID_coloradj, sizeof(DocumentSettingsBlock::coloradj));
}

SettingBytes SettingBlockBytes(const DriverInstance* instance, BYTE* settings, DWORD block, INT64 offset,
                               size_t width) {
  if (instance == nullptr || settings == nullptr || offset < 0) return {nullptr, 0};
  const size_t size = instance->dwSettingsSize;
  const size_t ps = instance->dwOffsetPS, ss = instance->dwOffsetSS;
  // The blocks must lie in the order document, printer, session within the buffer; the range
  // arithmetic below depends on it.
  if (ps > ss || ss > size) return {nullptr, 0};
  size_t start = 0, end = size;
  switch (block) {
    case SB_Buffer: break;
    case SB_Document: end = ps; break;
    case SB_Printer: start = ps; end = ss; break;
    case SB_Session: start = ss; break;
    default: return {nullptr, 0};
  }
  const uint64_t at = start + static_cast<uint64_t>(offset);
  // Testing at > end first keeps the unsigned subtraction from wrapping. With a printer block from
  // 100 to 160, offset 56 and width 4 give at = 156 with 4 bytes left, which fits; offset 57
  // leaves 3 and is refused.
  if (at > end || end - at < width) return {nullptr, 0};
  return {settings + at, end - static_cast<size_t>(at)};
}

SettingBytes SettingLocationBytes(const DriverInstance* instance, BYTE* settings, DWORD location, size_t width) {
  return SettingBlockBytes(instance, settings, LocationBlock(location), LocationOffset(location), width);
}

INT64 SettingLocationOffset(const DriverInstance* instance, DWORD location) {
  INT64 offset = LocationOffset(location);
  if (instance == nullptr) return offset;
  // Only the printer and session blocks have a base to add; for any other block number the offset
  // is returned unchanged.
  switch (LocationBlock(location)) {
    case SB_Printer: offset += instance->dwOffsetPS; break;
    case SB_Session: offset += instance->dwOffsetSS; break;
    default: break;
  }
  return offset;
}

// Both tests use mapped values. A NULL PDEV reads as 0 twice and so gives FALSE.
BOOL IsEpsOrOverlayJob(PsPdev* pdev) { return PsGetOutputDestination(pdev) == 2 || PsGetMacroMode(pdev) == 1; }

INT32 WINAPI ReadSettingAt(DriverInstance* instance, const BYTE* settings, DWORD location) {
  // The const_cast only serves the shared address function; the bytes are read, not written.
  // Unlike SettingAddress, this does not turn a location of 0 away beforehand.
  const SettingBytes at = SettingLocationBytes(instance, const_cast<BYTE*>(settings), location, sizeof(INT32));
  return at.p ? ReadInt32(at.p) : 0;
}

// Access to the compiled-in model data: items by id, models by name, add-on entries
// and value-map searches.
#include "mdlib/ModelData.h"

#include <array>

namespace {

// Fills the slots of ids that have no descriptor member. Zero would not do, because zero is a
// possible member offset.
constexpr DWORD kNoItem = 0xFFFFFFFF;

// Built at compile time, so a lookup by id costs one array read and needs no start-up code. An id
// above kLastModelItemId would index past the array and stop the build.
constexpr std::array<DWORD, kLastModelItemId + 1> MakeItemOffsets() {
  std::array<DWORD, kLastModelItemId + 1> o{};
  // The array starts zeroed, so every slot must be marked empty before the ITEM lines fill theirs.
  // Without this loop a gap would read as offset 0.
  for (DWORD& v : o) v = kNoItem;
#define ITEM(id, member) o[id] = offsetof(ModelDescriptor, member)
  ITEM(0, dwModelDataVersion);
  ITEM(1, dwDriverVersion);
  ITEM(2, dwDevmodeSize);
  ITEM(3, dwSessionBlockOffset);
  ITEM(4, dwSettingsBufferSize);
  ITEM(5, pDefaultDevmode);
  ITEM(8, pDefaultPrinterBlock);
  ITEM(9, dwModuleCount);
  ITEM(10, pModuleTable);
  ITEM(11, pJobStartCommands);
  ITEM(12, pJobEndCommands);
  ITEM(13, pSpareEventCommands);
  ITEM(14, pSheetStartCommands);
  ITEM(15, pSheetEndCommands);
  ITEM(16, pSettingsSchema);
  ITEM(17, pPageTable);
  ITEM(18, pMessageListA);
  ITEM(19, pMessageListB);
  ITEM(20, pMessageListC);
  ITEM(21, pDevmodeRuleScript);
  ITEM(22, pExtraItemTable);
  ITEM(23, pBinPaperTable);
  ITEM(24, pBinCopiesLimit);
  ITEM(25, pResolutionMap);
  ITEM(26, pTrueTypeMap);
  ITEM(27, pOrientationMap);
  ITEM(28, pDuplexMap);
  ITEM(29, pCollateMap);
  ITEM(30, pColorMap);
  ITEM(31, pMediaTypeMap);
  ITEM(32, pWideMap32);
  ITEM(33, pWideMap33);
  ITEM(34, pWideMap34);
  ITEM(35, pMaxCopiesRules);
  ITEM(36, pFieldDictionary);
  ITEM(37, dwItem37);
  ITEM(38, dwResolution);
  ITEM(39, dwPaperCount);
  ITEM(40, pPaperTable);
  ITEM(41, maxCustomSize);
  ITEM(42, minCustomSize);
  ITEM(43, dwBinCount);
  ITEM(44, pBinTable);
  ITEM(45, dwResolutionCount);
  ITEM(46, pResolutionTable);
  ITEM(47, dwItem47);
  ITEM(48, wTrueTypeCaps);
  ITEM(49, wLandscapeAngle);
  ITEM(50, pDuplexDefault);
  ITEM(51, pCollateDefault);
  ITEM(52, dwItem52);
  ITEM(53, dwItem53);
  ITEM(54, dwOutputFormatCount);
  ITEM(55, pOutputFormats);
  ITEM(56, pFontManagement);
  ITEM(57, iItem57);
  ITEM(58, iItem58);
  ITEM(59, pCoreModelRecord);
  ITEM(60, dwPrinterClass);
  ITEM(61, dwItem61);
  ITEM(62, pItem62);
  ITEM(63, dwInstanceFlag);
  ITEM(64, dwPaperRecordSize);
  ITEM(65, dwItem65);
  ITEM(66, ppScriptRecords);
  ITEM(67, pOverlayDescriptor);
  ITEM(68, dwItem68);
  ITEM(70, colorCapability);
  ITEM(71, mediaReadyRule);
  ITEM(72, dwNupCount);
  ITEM(73, pNupTable);
  ITEM(74, dwPersonalityCount);
  ITEM(75, pPersonalities);
  ITEM(76, printerMemoryRule);
  ITEM(77, pPrintRate);
  ITEM(78, staple);
  ITEM(79, dwHtmlControlData);
  ITEM(80, dwItem80);
  ITEM(81, dwItem81);
  ITEM(82, dwItem82);
  ITEM(83, dwOptionalCoreArgument);
  ITEM(84, pOverlayGates);
  ITEM(85, dwItem85);
  ITEM(86, dwItem86);
  ITEM(87, dwItem87);
#undef ITEM
  return o;
}

constexpr auto kItemOffsets = MakeItemOffsets();

// Items lie in id order, each after the one before.
constexpr bool ItemsInIdOrder() {
  // Requires strictly rising offsets, which catches both swapped members and two ids naming the
  // same member. The flag lets the first item sit at offset 0, which would otherwise fail against
  // the initial value of last.
  DWORD last = 0;
  bool first = true;
  for (DWORD v : kItemOffsets) {
    if (v == kNoItem) continue;
    if (!first && v <= last) return false;
    last = v;
    first = false;
  }
  return true;
}
static_assert(ItemsInIdOrder());
// These ids are deliberate gaps: GetModelItem answers null for them.
static_assert(kItemOffsets[6] == kNoItem && kItemOffsets[7] == kNoItem && kItemOffsets[69] == kNoItem);

// Linear search shared by both map kinds, which differ in their end mark. The notFound flag is set
// first and cleared only on a hit, so a null map also reports a miss.
INT32 Search(const ValueMap* map, INT32 fallback, INT32 key, INT32 mode, INT32* notFound, INT32 endMark) {
  if (notFound) *notFound = 1;
  if (map == nullptr) return fallback;
  // In this mode the fallback is itself a public value and is translated first. With the map
  // {1,10},{2,20}, fallback 2 and key 7, the fallback becomes 20 and the miss returns 20. A
  // fallback that the map lacks is returned as given.
  if (mode == TM_PublicToPrivate) {
    for (const ValueMap* p = map; p->iKey != endMark; ++p) {
      if (p->iKey == fallback) {
        fallback = p->iValue;
        break;
      }
    }
  }
  // The end mark is looked for in the column being scanned, so a map searched by value must carry
  // it in iValue as well.
  const bool bySecond = mode == TM_PrivateToPublic;
  for (const ValueMap* p = map;; ++p) {
    const INT32 scanned = bySecond ? p->iValue : p->iKey;
    // Tested before the key, so a key equal to the end mark counts as not found.
    if (scanned == endMark) break;
    if (scanned == key) {
      if (notFound) *notFound = 0;
      if (mode == TM_PrivateToPublic) return p->iKey;
      if (mode == TM_PublicToPrivate) return p->iValue;
      // Any other mode is a membership test on iKey: a hit returns the key unchanged, a miss the
      // fallback.
      return key;
    }
  }
  return fallback;
}

}  // namespace

const ModuleTableEntry* GetModuleTableEntry(const ModelDescriptor* d, int index) {
  if (d == nullptr || d->pModuleTable == nullptr || index < 0 || index >= static_cast<int>(d->dwModuleCount))
    return nullptr;
  return &d->pModuleTable[index];
}

bool IsModuleNamed(const ModuleTableEntry* entry) {
  return entry != nullptr && entry->pszFileName != nullptr && entry->pszFileName[0] != 0;
}

void* WINAPI GetModelItem(const ModelDescriptor* descriptor, DWORD itemId) {
  if (descriptor == nullptr || itemId > kLastModelItemId || kItemOffsets[itemId] == kNoItem) return nullptr;
  // The result is the address of the member inside the descriptor, not its value. For a pointer
  // member the caller gets a pointer to that pointer.
  return const_cast<BYTE*>(reinterpret_cast<const BYTE*>(descriptor) + kItemOffsets[itemId]);
}

int FindModelIndex(const WCHAR* name) {
  if (name == nullptr) return -1;
  for (DWORD i = 0; i < g_ModelTable.dwModelCount; ++i) {
    const WCHAR* model = g_ModelTable.pEntries[i].szModelName;
    size_t k = 0;
    while (k < 32 && model[k] != 0 && model[k] == name[k]) ++k;
    // Both names must end at the same unit, so "AB" does not match "ABC". The comparison is
    // case-sensitive, and a table name that fills all 32 units without a terminator never matches.
    if (k < 32 && model[k] == 0 && name[k] == 0) return static_cast<int>(i);
  }
  return -1;
}

int GetAddOnCount(const ModelDescriptor* d) {
  if (d == nullptr || d->pModuleTable == nullptr || d->dwModuleCount == 0) return 0;
  const int count = static_cast<int>(d->dwModuleCount);
  // The driver entry's dwModuleId is used as the table index where the add-on pairs begin.
  const int first = static_cast<int>(d->pModuleTable[MS_Driver].dwModuleId);
  const bool single = IsModuleNamed(GetModuleTableEntry(d, MS_SingleAddOn));
  if (first <= 0 || first > count) return single ? 1 : 0;
  // Rounds up, so a last graphics entry without a partner still counts. With 8 modules, first 5
  // and no single add-on, (3 + 1) / 2 gives 2.
  return (count - first + (single ? 2 : 1)) / 2;
}

BOOL GetAddOnEntries(const ModelDescriptor* d, int index, AddOnEntries* entries) {
  // GetAddOnCount returns 0 for a null descriptor or table, so this test also covers the
  // dereferences below.
  if (entries == nullptr || index < 0 || index >= GetAddOnCount(d)) return FALSE;
  const int count = static_cast<int>(d->dwModuleCount);
  if (IsModuleNamed(GetModuleTableEntry(d, MS_SingleAddOn))) {
    // A named single add-on takes index 0 and serves both roles. The pairs then follow from index
    // 1, hence the decrement.
    if (index == 0) {
      *entries = {MS_SingleAddOn, MS_SingleAddOn};
      return TRUE;
    }
    --index;
  }
  const int graphics = static_cast<int>(d->pModuleTable[MS_Driver].dwModuleId) + 2 * index;
  if (graphics >= count) return FALSE;
  entries->iGraphicsEntry = graphics;
  // With 8 modules, first 5 and index 1, graphics is 7 and there is no entry 8, so the UI entry is
  // -1.
  entries->iUiEntry = graphics + 1 < count ? graphics + 1 : -1;
  return TRUE;
}

INT32 SearchValueMap(const ValueMap* map, INT32 fallback, INT32 key, INT32 mode, INT32* notFound) {
  return Search(map, fallback, key, mode, notFound, kValueMapEnd);
}

INT32 SearchWideValueMap(const ValueMap* map, INT32 fallback, INT32 key, INT32 mode, INT32* notFound) {
  return Search(map, fallback, key, mode, notFound, kWideValueMapEnd);
}

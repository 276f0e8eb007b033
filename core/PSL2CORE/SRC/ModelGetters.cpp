// Model-derived settings and the small getters around the model's core record.
#include "ModelGetters.h"

#include <cstring>
#include <utility>

#include "ExpressionMachine.h"
#include "PsPdev.h"
#include "SettingAccessors.h"
#include "mdlib/DriverInstance.h"

namespace {

// Lists in the model data end with a mark; a list that lacks it is cut here.
constexpr int kMaxListEntries = 4096;

// A null pdev gives a null record, so the getters need one test for both. That test has to come
// before ReadAt, which dereferences pdev unchecked.
const CoreModelRecord* Record(PsPdev* pdev) { return pdev ? GetCoreModelRecord(pdev->pInstance) : nullptr; }

INT32 ReadAt(PsPdev* pdev, DWORD location) { return ReadSettingAt(pdev->pInstance, pdev->pSettings, location); }

// A 16-bit DEVMODE field of a settings buffer; 0 when the buffer cannot hold it.
INT32 ReadDevmodeWord(DriverInstance* instance, const BYTE* settings, size_t offset, bool isSigned) {
  // The cast only satisfies the helper's parameter type; the bytes are copied out and the buffer
  // is not written here.
  const SettingBytes at = SettingBlockBytes(instance, const_cast<BYTE*>(settings), SB_Buffer, offset, sizeof(WORD));
  if (at.p == nullptr) return 0;
  WORD w;
  std::memcpy(&w, at.p, sizeof w);
  // The caller picks the sign to suit the field: the stored word 0xFFFF comes back as -1 when
  // signed and as 65535 when not.
  return isSigned ? static_cast<SHORT>(w) : w;
}

// Asks the instance where setting id lives, then keeps only the low 14 bits of the answer as the
// offset, so 0x4010 is read at 0x0010. A missing instance, lookup function or location gives 0,
// which callers cannot tell from a stored 0.
INT32 ReadSettingInt(DriverInstance* instance, const BYTE* settings, int32_t id) {
  if (instance == nullptr || instance->pfnGetSettingLocation == nullptr) return 0;
  const DWORD location = instance->pfnGetSettingLocation(id);
  if (location == 0) return 0;
  // Document settings count from the buffer start.
  return ReadSettingAt(instance, settings, location & 0x3FFF);
}

// Some record fields hold either a plain value or a setting location, and bits 14 and 15 tell them
// apart: 0x8004 is a location to read, 1 is the value itself. Callers must test this before
// handing such a field to ReadAt.
bool HasBlockBits(DWORD location) { return (location & 0xC000) != 0; }

// The job's resolution in dots per inch; 0 when none is known.
INT32 JobResolution(PsPdev* pdev) {
  // A resolution already held in pdev wins over the setting. Negative settings become 0, so
  // callers need only test for a positive result before dividing.
  if (pdev->wResolution != 0) return pdev->wResolution;
  const INT32 dpi = PsGetResolution(pdev);
  return dpi > 0 ? dpi : 0;
}

// Outline threshold from a mode location and a value location.
INT32 OutlineThreshold(PsPdev* pdev, DWORD modeLocation, DWORD valueLocation, INT32 fallback) {
  // Both locations must be positive as signed numbers; if either is not, mode stays 0 and the
  // fallback is returned unscaled.
  INT32 mode = 0, v = fallback;
  if (static_cast<INT32>(valueLocation) > 0 && static_cast<INT32>(modeLocation) > 0) {
    mode = ReadAt(pdev, modeLocation);
    v = ReadAt(pdev, valueLocation);
  }
  // Mode 1 scales by 72/100, so 50 becomes 36. The product is formed in 64 bits so that a large
  // setting cannot overflow before the division.
  if (mode == 1) return static_cast<INT32>(static_cast<INT64>(v) * 72 / 100);
  // Mode 2 takes the value as device dots and scales by 72/dpi: 100 at 600 dpi gives 12. With no
  // known resolution the value is returned as it is, which also avoids dividing by zero.
  if (mode == 2) {
    const INT32 dpi = JobResolution(pdev);
    return dpi > 0 ? static_cast<INT32>(static_cast<INT64>(v) * 72 / dpi) : v;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------- plain fields
const WCHAR* WINAPI PsGetFontSubstitutes(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->pFontSubstitutes : nullptr;
}
const WCHAR* WINAPI PsGetType42ExcludedFonts(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->pType42ExcludedFonts : nullptr;
}
INT32 WINAPI PsGetFontSizeLimitKB(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->iFontSizeLimitKB : 0;
}
const char* WINAPI PsGetEndOfJobText(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->pszEndOfJobText : nullptr;
}
DWORD WINAPI PsGetPSVersion(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->dwPSVersion : 0;
}
DWORD WINAPI PsGetDefaultScreenFrequency(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->dwDefaultScreenFrequency : 0;
}
DWORD WINAPI PsGetDefaultScreenAngle(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->dwDefaultScreenAngle : 0;
}
const char* WINAPI PsGetTitleForbiddenChars(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? r->pszTitleForbiddenChars : nullptr;
}
// Tests only that the record names a list; it neither looks inside the list nor plays it.
INT32 WINAPI PsHasPageStartCommands(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r && r->pJobEvents[2] != nullptr ? 1 : 0;
}
INT32 WINAPI PsGetModelFlag3(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r && (r->dwModelFlags & kModelFlagType42Download) ? 1 : 0;
}
INT32 WINAPI PsGetModelFlag15(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r && (r->dwModelFlags & kModelFlagPrologAtStartDoc) ? 1 : 0;
}

// ---------------------------------------------------------------- locations
INT32 WINAPI PsGetBinaryTokenSetting(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr || r->dwBinaryTokenLocation == 0) return 0;
  return ReadAt(pdev, r->dwBinaryTokenLocation);
}

// Without block bits the field is itself the yes or no; with them it names the setting that
// decides.
INT32 WINAPI PsCanIdentify(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr) return 0;
  if (!HasBlockBits(r->dwIdentifyLocation)) return r->dwIdentifyLocation != 0;
  return ReadAt(pdev, r->dwIdentifyLocation) != 0;
}

// Anything outside 1 to 9 becomes -1, so a stored 0 or 10 has the same effect as a model without
// the location.
INT32 WINAPI PsGetFlateLevel(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr || r->dwFlateLevelLocation == 0) return -1;
  const INT32 v = ReadAt(pdev, r->dwFlateLevelLocation);
  return v >= 1 && v <= 9 ? v : -1;
}

INT32 WINAPI PsGetPathPointLimit(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  return r ? static_cast<INT32>(r->dwPathPointLimit) : 0;
}

INT32 WINAPI PsGetRopSwitch(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr) return 0;
  if (!HasBlockBits(r->dwRopSwitch)) return static_cast<INT32>(r->dwRopSwitch);
  return ReadAt(pdev, r->dwRopSwitch);
}

INT32 WINAPI PsGetType42SizeRule(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  // The signed comparison also treats a location with its top bit set as absent.
  if (r == nullptr || static_cast<INT32>(r->dwType42SizeRuleLocation) <= 0) return 0;
  return ReadAt(pdev, r->dwType42SizeRuleLocation);
}

// The default here is 1: the switch turns to 0 only when the model has a location and the setting
// there equals the model's own off value.
INT32 WINAPI PsGetTbcpSwitch(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr || static_cast<INT32>(r->dwTbcpSwitchLocation) <= 0) return 1;
  return ReadAt(pdev, r->dwTbcpSwitchLocation) == static_cast<INT32>(r->dwTbcpOffValue) ? 0 : 1;
}

// The sense is inverted: 1 means the flag is zero, and a missing record also counts as clear.
// PsIsCapabilityFlagSet reads its field the same way but answers 0 without a record.
INT32 WINAPI PsIsBrushFlagClear(DriverInstance* instance, BYTE* settings) {
  const CoreModelRecord* r = GetCoreModelRecord(instance);
  if (r == nullptr) return 1;
  if (!HasBlockBits(r->dwComplexClipFallbackLocation)) return r->dwComplexClipFallbackLocation == 0;
  return ReadSettingAt(instance, settings, r->dwComplexClipFallbackLocation) == 0;
}

INT32 WINAPI PsIsCapabilityFlagSet(DriverInstance* instance, BYTE* settings) {
  const CoreModelRecord* r = GetCoreModelRecord(instance);
  if (r == nullptr) return 0;
  if (!HasBlockBits(r->dwCapabilityFlagLocation)) return r->dwCapabilityFlagLocation != 0;
  return ReadSettingAt(instance, settings, r->dwCapabilityFlagLocation) != 0;
}

// Positive percentages pass through, 0 and -1 both mean 100, and anything below -1 gives 0. A
// missing record counts as 0 and so gives 100.
INT32 WINAPI PsGetModelPercent(PsPdev* pdev) {
  const CoreModelRecord* r = Record(pdev);
  const INT32 p = r ? r->iModelPercent : 0;
  if (p > 0) return p;
  return p >= -1 ? 100 : 0;
}

// ---------------------------------------------------------------- combined values
void WINAPI PsGetImageParameters(PsPdev* pdev, ImageParameterRecord* out) {
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr || out == nullptr || r->pImageParameters == nullptr) return;
  // A model without a location for the index uses record 0. The index comes from a setting, so it
  // is checked against the count before the copy.
  const INT32 index = r->dwImageParameterLocation ? ReadAt(pdev, r->dwImageParameterLocation) : 0;
  if (index < 0 || static_cast<DWORD>(index) >= r->dwImageParameterCount) return;
  *out = r->pImageParameters[index];
  // The replacement works on the caller's copy, so the model's table keeps its locations and can
  // be resolved again for other settings.
  for (ImageParameter& p : out->values)
    if (p.fIsLocation) p.iValue = ReadAt(pdev, static_cast<DWORD>(p.iValue));
}

// Fills three 256-entry tables with each colour level times its weight. The packed word holds red
// in the low byte, then green, then blue: 0x1C974D gives 77, 151 and 28. These add up to 256, so
// white sums to 255 x 256 = 65280, which still fits in 16 bits.
void WINAPI PsInitGreyWeights(PsPdev* pdev) {
  if (pdev == nullptr) return;
  constexpr DWORD kDefaultWeights = 0x1C974D;  // 77, 151, 28
  const CoreModelRecord* r = Record(pdev);
  DWORD word = kDefaultWeights;
  if (r != nullptr) {
    // The field's meaning depends on the table: without one it is the packed weight word itself,
    // with 0 selecting the default; with one, its low 16 bits locate the setting that holds the
    // table index.
    if (r->pGreyWeightTable == nullptr) {
      word = r->dwGreyWeight ? r->dwGreyWeight : kDefaultWeights;
    } else {
      const INT32 index = ReadAt(pdev, r->dwGreyWeight & 0xFFFF);
      const GreyWeightTable& table = *r->pGreyWeightTable;
      // An index outside the table leaves the default weights in place, so the tables are filled
      // in either case.
      if (index >= 0 && static_cast<DWORD>(index) < table.cEntries && table.pWeights != nullptr)
        word = table.pWeights[index];
    }
  }
  const DWORD wR = word & 0xFF, wG = (word >> 8) & 0xFF, wB = word >> 16;
  for (DWORD i = 0; i < 256; ++i) {
    pdev->colour.awGreyRed[i] = static_cast<WORD>(i * wR);
    pdev->colour.awGreyGreen[i] = static_cast<WORD>(i * wG);
    pdev->colour.awGreyBlue[i] = static_cast<WORD>(i * wB);
  }
}

INT32 WINAPI UsesJobFraming(PsPdev* /*pdev*/, INT32 kind) { return kind == 2 ? 1 : 0; }

// A settings buffer too short for dmColor reads as 0, which is not DMCOLOR_COLOR, so the job then
// counts as not colour.
INT32 WINAPI PsIsColourDevmode(PsPdev* pdev) {
  if (pdev == nullptr) return 0;
  return ReadDevmodeWord(pdev->pInstance, pdev->pSettings, offsetof(DEVMODEW, dmColor), false) == DMCOLOR_COLOR;
}

INT32 WINAPI PsGetMaxCopiesForModel(DriverInstance* instance, BYTE* settings) {
  // The item's address points to a pointer, hence the second dereference; both levels may be null.
  const void* item = GetInstanceModelItem(instance, MI_MaxCopiesRules);
  const CopiesRule* rules = item ? *static_cast<const CopiesRule* const*>(item) : nullptr;
  if (rules == nullptr) return 1;
  // The first rule whose script gives a nonzero result decides, so the order of the rules matters.
  // An entry with 0x8000 as its copy count ends the list, and its script is not run.
  for (int i = 0; i < kMaxListEntries && rules[i].iMaxCopies != 0x8000; ++i)
    if (CoreEvaluateScript(instance, rules[i].pScript, settings, nullptr, 0) != 0) return rules[i].iMaxCopies;
  return 1;
}

// Starts from the model-wide limit and lets the entry for the selected paper source lower it,
// never raise it: with a limit of 99, an entry of 1 gives 1 and an entry of 200 leaves 99. Only
// the first entry for the source is used.
INT32 WINAPI PsGetMaxCopies(PsPdev* pdev) {
  if (pdev == nullptr) return 1;
  INT32 limit = PsGetMaxCopiesForModel(pdev->pInstance, pdev->pSettings);
  const void* item = GetInstanceModelItem(pdev->pInstance, MI_BinCopiesLimit);
  const ValueMap* pairs = item ? *static_cast<const ValueMap* const*>(item) : nullptr;
  if (pairs == nullptr) return limit;
  const INT32 source =
      ReadDevmodeWord(pdev->pInstance, pdev->pSettings, offsetof(DEVMODEW, dmDefaultSource), true);
  for (int i = 0; i < kMaxListEntries && pairs[i].iKey != kValueMapEnd; ++i) {
    if (pairs[i].iKey == source) {
      if (pairs[i].iValue < limit) limit = pairs[i].iValue;
      break;
    }
  }
  return limit;
}

INT32 WINAPI PsEvaluateFontCondition(DriverInstance* instance, BYTE* settings) {
  const CoreModelRecord* r = GetCoreModelRecord(instance);
  if (r == nullptr || r->ppFontCondition == nullptr || *r->ppFontCondition == nullptr) return 0;
  return CoreEvaluateScript(instance, *r->ppFontCondition, settings, nullptr, 0);
}

// n follows the caller's numbering, not the order in the record: n = 2 takes list 4 and n = 4
// takes list 2. The range test must stay ahead of the kField lookup.
const CommandSequence* WINAPI PsGetEmitterRecord(PsPdev* pdev, INT32 n) {
  static constexpr int kField[6] = {0, 1, 4, 5, 2, 3};  // fields 9, 10, 13, 14, 11, 12
  if (pdev == nullptr || n < 0 || n > 5 || IsJobAborted(pdev)) return nullptr;
  const CoreModelRecord* r = Record(pdev);
  return r ? r->pEmitterLists[kField[n]] : nullptr;
}

const CommandSequence* WINAPI PsGetFontCommands(DriverInstance* instance, INT32 n) {
  if (n < 0 || n > 6) return nullptr;
  const void* item = GetInstanceModelItem(instance, MI_FontManagement);
  const FontManagementRecord* record = item ? *static_cast<const FontManagementRecord* const*>(item) : nullptr;
  if (record == nullptr || record->pCommands == nullptr) return nullptr;
  return record->pCommands->pSequences[n];
}

// Record scales are whole factors turned into percent, so a pair of 2 and 1 gives 200 and 100.
// Without a usable record both axes follow the resolution against a base of 300: 600 dpi gives
// 200. x and y are written unchecked, so callers must pass valid pointers.
void ResolutionScaleFrom(const ResolutionScaleRecord* records, DWORD count, INT32 index, INT32 dpi, INT32* x,
                         INT32* y) {
  if (records != nullptr && index >= 0 && static_cast<DWORD>(index) < count && records[index].pScale != nullptr) {
    *x = 100 * records[index].pScale[0];
    *y = 100 * records[index].pScale[1];
    return;
  }
  *x = *y = static_cast<INT32>(100LL * dpi / 300);
}

void WINAPI PsGetResolutionScale(PsPdev* pdev, INT32* x, INT32* y) {
  if (pdev == nullptr || x == nullptr || y == nullptr) return;
  // The model's item 47 is a 32-bit value that names no scale records in this build
  // (0 for this model), so the scale follows the job's resolution.
  ResolutionScaleFrom(nullptr, 0, 0, JobResolution(pdev), x, y);
}

// Finds the paper, takes its geometry from the model or the event hook, and applies edge-to-edge
// last. Values are gathered in g and copied to out only at the end, so an early FALSE leaves out
// alone. Two settings buffers are in play: the paper id comes from pdev's, while a user-defined
// size and its orientation come from the settings argument.
BOOL WINAPI PsGetPaperGeometry(PsPdev* pdev, BYTE* settings, INT32 out[6], INT32* units) {
  if (pdev == nullptr || out == nullptr) return FALSE;
  DriverInstance* instance = pdev->pInstance;
  const INT32 edgeToEdge = PsGetEdge2Edge(pdev);
  const void* countItem = GetInstanceModelItem(instance, MI_PaperCount);
  const void* tableItem = GetInstanceModelItem(instance, MI_PaperTable);
  const DWORD count = countItem ? *static_cast<const DWORD*>(countItem) : 0;
  const PaperRecord* papers = tableItem ? *static_cast<const PaperRecord* const*>(tableItem) : nullptr;
  if (papers == nullptr || count == 0) return FALSE;

  INT32 g[6] = {};
  const INT32 paperId = ReadDevmodeWord(instance, pdev->pSettings, offsetof(DEVMODEW, dmPaperSize), true);
  const PaperRecord* paper = nullptr;
  for (DWORD i = 0; i < count && paper == nullptr; ++i)
    if (static_cast<INT32>(papers[i].dwPaperId) == paperId) paper = &papers[i];

  bool fromHook = false;
  if (paper == nullptr) {
    PaperNotFoundFrame frame{settings, g};
    // Only a return of 1 means the hook has filled g. Otherwise the first paper in the table
    // stands in, and all six values are overwritten from it, so anything the hook left behind is
    // lost.
    if (instance && instance->pfnEventHook &&
        instance->pfnEventHook(instance, nullptr, 0, kEventPaperNotFound, &frame, 0) == 1)
      fromHook = true;
    else
      paper = &papers[0];
  }
  if (!fromHook) {
    const PaperGeometry* geometry = PsGetOrientation(pdev) != 0 ? paper->pLandscape : paper->pPortrait;
    if (geometry == nullptr) return FALSE;
    g[0] = geometry->iWidth;
    g[1] = geometry->iHeight;
    g[2] = geometry->iPrintableWidth;
    g[3] = geometry->iPrintableHeight;
    g[4] = geometry->iLeft;
    g[5] = geometry->iTop;
    // For user-defined paper the record supplies only the margins; the size comes from the
    // settings, and the printable area is worked out from both.
    if (paper->dwPaperId == kUserDefinedPaperId) {
      INT32 width = ReadSettingInt(instance, settings, SID_iPaperWidth);
      INT32 height = ReadSettingInt(instance, settings, SID_iPaperHeight);
      const INT32 orientation = ReadDevmodeWord(instance, settings, offsetof(DEVMODEW, dmOrientation), true);
      // The settings hold the portrait size, so landscape exchanges the sides before the margins
      // are taken off.
      if (orientation == DMORIENT_LANDSCAPE) std::swap(width, height);
      const INT32 left = geometry->iLeft, top = geometry->iTop;
      INT32 right, bottom;
      // A width of -1 means the record has no sheet size to derive the far margins from, so they
      // mirror the near ones.
      if (geometry->iWidth == -1) {
        right = left;
        bottom = top;
      } else {
        // The far margin is what remains of the record's sheet. With width 5100, left 100 and
        // printable width 4900, right is 100; a user width of 3000 then has a printable width of
        // 2800.
        right = geometry->iWidth - left - geometry->iPrintableWidth;
        bottom = geometry->iHeight - top - geometry->iPrintableHeight;
      }
      INT32 result[6] = {width, height, width - left - right, height - top - bottom, left, top};
      INT32 copy[6];
      std::memcpy(copy, result, sizeof copy);
      UserPaperFrame frame{orientation, copy};
      // The hook edits a copy, so changes it makes without returning 1 do not reach the result.
      if (instance && instance->pfnEventHook &&
          instance->pfnEventHook(instance, settings, 0, kEventUserPaperGeometry, &frame, 0) == 1)
        std::memcpy(result, copy, sizeof result);
      std::memcpy(g, result, sizeof g);
    }
  }
  // This comes after the hooks so that it overrides their margins too: the printable area becomes
  // the whole sheet and its origin moves to the corner.
  if (edgeToEdge != 0) {
    g[2] = g[0];
    g[3] = g[1];
    g[4] = g[5] = 0;
  }
  std::memcpy(out, g, sizeof g);
  if (units) {
    const void* item = GetInstanceModelItem(instance, MI_Resolution);
    *units = item ? static_cast<INT32>(*static_cast<const DWORD*>(item)) : 0;
  }
  return TRUE;
}

// When the host does the imposition, the driver places one page per sheet whatever the setting
// says.
INT32 WINAPI PsGetPagesPerSheet(PsPdev* pdev) {
  if (pdev == nullptr) return 1;
  return pdev->fHostImposition ? 1 : PsGetMultiImage(pdev);
}

void WINAPI PsGetNupGrid(PsPdev* pdev, INT32* columns, INT32* rows) {
  if (pdev == nullptr || columns == nullptr || rows == nullptr) return;
  if (pdev->fHostImposition) {
    *columns = *rows = 1;
    return;
  }
  INT32 n = PsGetMultiImage(pdev);
  if (n == -1) n = 1;
  const CoreModelRecord* r = Record(pdev);
  if (r != nullptr && r->pNupGrid != nullptr) {
    // The model's own grid goes first. The list ends at the first entry whose page count is not
    // positive, and an entry without a positive column count is passed over.
    for (int i = 0; i < kMaxListEntries && r->pNupGrid[i].iPagesPerSheet > 0; ++i) {
      const NupGridPair& p = r->pNupGrid[i];
      if (p.iPagesPerSheet == n && p.iColumns > 0) {
        *columns = p.iColumns;
        *rows = n / p.iColumns;
        return;
      }
    }
  }
  // Without a model entry the columns follow from the page count: 2 gives 1 x 2, 6 gives 2 x 3, 9
  // gives 3 x 3 and 16 gives 4 x 4. Above 8 the tests run from large to small, so a new step must
  // be placed in that order.
  INT32 c;
  if (n == 2) c = 1;
  else if (n <= 8) c = 2;
  else if (n >= 64) c = 8;
  else if (n >= 49) c = 7;
  else if (n >= 36) c = 6;
  else if (n >= 25) c = 5;
  else if (n >= 16) c = 4;
  else c = 3;
  *columns = c;
  *rows = n / c;
}

INT32 WINAPI PsGetLZWAlias(PsPdev* pdev) { return PsGetLZW(pdev); }

// Picks an encoding in three steps: a setting selects the record set, the pixel depth selects the
// record, and the image size selects one of its three choices. If no set or record fits, the
// fallback is 0 when bitmap compression is on and 4 when it is off.
INT32 WINAPI PsChooseImageEncoding(PsPdev* pdev, INT32 bitsPerPixel, DWORD bytesPerRow, DWORD rows) {
  if (pdev == nullptr) return 4;
  const INT32 fallback = PsGetCompressBitmaps(pdev) != 0 ? 0 : 4;
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr) return fallback;
  const INT32 index = r->dwImageEncodingSetLocation ? ReadAt(pdev, r->dwImageEncodingSetLocation) : 0;
  // Without any sets, the setting is not an index but the encoding itself.
  if (r->pImageEncodingSets == nullptr || r->dwImageEncodingSetCount == 0) return index;
  if (index < 0 || static_cast<DWORD>(index) >= r->dwImageEncodingSetCount) return fallback;
  const ImageEncodingSet& set = r->pImageEncodingSets[index];
  const ImageEncodingRecord* chosen = nullptr;
  const ImageEncodingRecord* byDefault = nullptr;
  // An exact match on depth ends the search. A record with key 0 is only remembered, so it applies
  // when no exact match follows, wherever it stands in the list.
  for (INT32 i = 0; set.pRecords != nullptr && i < set.iCount && i < kMaxListEntries; ++i) {
    if (set.pRecords[i].iKey == bitsPerPixel) {
      chosen = &set.pRecords[i];
      break;
    }
    if (set.pRecords[i].iKey == 0) byDefault = &set.pRecords[i];
  }
  if (chosen == nullptr) chosen = byDefault;
  if (chosen == nullptr) return fallback;
  // The product is formed in 64 bits; in 32 bits a huge image could wrap and pass for a small one.
  const unsigned long long total = static_cast<unsigned long long>(bytesPerRow) * rows;
  const ImageEncodingChoice* choice;
  // Total size is tested before row width, so an image that is both small and narrow takes choice
  // 1. With a small-image limit of 1000, 10 bytes by 50 rows makes 500 and qualifies.
  if (total < chosen->dwSmallImageLimit) choice = &chosen->choices[1];
  else if (bytesPerRow < chosen->dwNarrowRowLimit) choice = &chosen->choices[2];
  else choice = &chosen->choices[0];
  if (!choice->fIsLocation) return choice->iValue;
  const INT32 v = ReadAt(pdev, static_cast<DWORD>(choice->iValue));
  // The table translates the setting's value; a value outside it is returned untranslated.
  if (choice->pTable != nullptr && v >= 0 && v < choice->iTableLength) return choice->pTable[v];
  return v;
}

// Needs both the setting and a model version of at least 0x3000: 0x3010 passes and 0x2017 does
// not. A missing record reports version 0 and so fails.
INT32 WINAPI PsCanUseLevel3(PsPdev* pdev) {
  if (pdev == nullptr || PsGetPSLev3(pdev) == 0) return 0;
  return (PsGetPSVersion(pdev) & 0xFFFFF000u) >= 0x3000 ? 1 : 0;
}

INT32 WINAPI PsAllColoursToBlack(PsPdev* pdev) {
  if (pdev == nullptr) return 0;
  const bool on = PsGetAllColoursToBlack(pdev) != 0;
  // The field stores off as -1 while the function returns 0, so code that reads the field must
  // test for a positive value, not for nonzero. PsPassThroughAllowed stores its answer the same
  // way.
  pdev->colour.iAllColoursToBlack = on ? 1 : -1;
  return on ? 1 : 0;
}

INT32 WINAPI PsPassThroughAllowed(PsPdev* pdev) {
  if (pdev == nullptr) return 0;
  const bool on = PsGetPassThrough(pdev) != 0;
  pdev->iPassThroughAllowed = on ? 1 : -1;
  return on ? 1 : 0;
}

// The setting is an index into the model's table; without a table, or with an index outside it,
// the setting's own value is returned.
INT32 WINAPI PsGetPrinterMemoryBytes(PsPdev* pdev) {
  if (pdev == nullptr) return 0;
  const INT32 index = PsGetPrinterMemory(pdev);
  const CoreModelRecord* r = Record(pdev);
  if (r == nullptr || r->pPrinterMemoryTable == nullptr) return index;
  // The table carries no count of its own.
  if (index < 0 || static_cast<DWORD>(index) >= kCorePrinterMemoryEntries) return index;
  return r->pPrinterMemoryTable[index];
}

// Fills the four threshold fields of pdev->fonts together and returns only the lower one. It also
// works without a model record, using 12 and 72 as the outline limits.
INT32 WINAPI PsComputeFontThresholds(PsPdev* pdev) {
  if (pdev == nullptr) return 0;
  const CoreModelRecord* r = Record(pdev);
  const DWORD lowMode = r ? r->dwType1ThresholdModeLocation : 0, lowValue = r ? r->dwType1ThresholdLocation : 0;
  const DWORD upMode = r ? r->dwUpperThresholdModeLocation : 0, upValue = r ? r->dwUpperThresholdLocation : 0;
  pdev->fonts.iLowerFontThreshold = OutlineThreshold(pdev, lowMode, lowValue, 12);
  pdev->fonts.iType42SizeRule = PsGetType42SizeRule(pdev);
  pdev->fonts.iUpperFontThreshold = OutlineThreshold(pdev, upMode, upValue, 72);

  INT32 c = 0;
  bool valid = true;
  if (r != nullptr) {
    c = r->dwUnitsPerEmLocation ? ReadAt(pdev, r->dwUnitsPerEmLocation) : static_cast<INT32>(r->dwUnitsPerEmFallback);
    // When the model has a table, c is an index into it, not the value itself, and an index
    // outside the table is marked invalid.
    if (r->dwUnitsPerEmTableLength != 0 && r->pUnitsPerEmTable != nullptr) {
      if (c >= 0 && static_cast<DWORD>(c) < r->dwUnitsPerEmTableLength) c = r->pUnitsPerEmTable[c];
      else valid = false;
    }
  }
  // Zero or an invalid index falls back to 10000, which gives 10000 / 16 = 625. A value of 2048
  // gives 128, and values below 16 would divide to 0, so the result is held at 1 or more.
  if (c == 0 || !valid) c = 10000;
  c /= 16;
  pdev->fonts.iUnitsPerEmThreshold = c < 1 ? 1 : c;
  return pdev->fonts.iLowerFontThreshold;
}

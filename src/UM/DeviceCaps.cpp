// DrvDeviceCapabilities' worker: the settings the printer would use for the caller's
// DEVMODE, then one answer per DC_ index from the model data. List answers count and
// fill in the same pass, so a call with an output buffer never writes more items
// than a call without one counted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "UiDll.h"

namespace {

// All bits set, which a caller of DeviceCapabilities sees as -1. It differs from 0, which is a
// valid answer such as an empty list or a feature that is off.
constexpr DWORD kNotSupported = GDI_ERROR;

// Bundles what each answer needs. It owns nothing: dm points into settings, so a Context must not
// outlive that block, which DeviceCapabilitiesWorker frees after the answer.
struct Context {
  DriverInstance* instance;
  BYTE* settings;
  const ModelDescriptor* d;
  DocumentSettingsBlock* dm;

  // Any result but zero counts as true. Places that need the number itself, such as TriState and
  // FeatureFlag, call the evaluator directly.
  bool Holds(const ConditionScript* script) const {
    return EvaluateScriptViaHost(instance, script, settings, nullptr, 0) != 0;
  }
  // One of the given bits is enough: Resolutions passes two and goes on when either is set.
  bool Has(DWORD fields) const { return (dm->dmFields & fields) != 0; }
};

// Copies text into an output slot of cch characters, always terminated there.
void PutName(void* output, DWORD index, size_t cch, const WCHAR* text) {
  // Slots are counted in whole names: with cch 64, index 2 starts at character 128. At most 63
  // characters are copied, and the zero fill supplies the terminator and clears the rest.
  WCHAR* slot = static_cast<WCHAR*>(output) + index * cch;
  std::memset(slot, 0, cch * sizeof(WCHAR));
  if (text == nullptr) return;
  const size_t n = BoundedTextLengthW(text, cch - 1);
  std::memcpy(slot, text, n * sizeof(WCHAR));
}
void PutString(const Context& c, void* output, DWORD index, size_t cch, DWORD stringId) {
  WCHAR* slot = static_cast<WCHAR*>(output) + index * cch;
  // The zero fill comes first so that a string that cannot be loaded leaves an empty name in its
  // slot instead of the caller's old bytes.
  std::memset(slot, 0, cch * sizeof(WCHAR));
  LoadStringW(c.instance->hLanguage, stringId, slot, static_cast<int>(cch));
  slot[cch - 1] = 0;
}
template <typename T>
void Put(void* output, DWORD index, T value) {
  // Copied as bytes, so the caller's buffer needs no particular alignment; index counts items of
  // T.
  std::memcpy(static_cast<BYTE*>(output) + index * sizeof(T), &value, sizeof(T));
}

// Ids, names and sizes go through the same filter in the same order, so item n of each list
// describes the same paper. When rows 0, 2 and 5 hold, they fill slots 0, 1 and 2.
DWORD Papers(const Context& c, WORD index, void* output) {
  if (!c.Has(DM_PAPERSIZE)) return kNotSupported;
  DWORD n = 0;
  for (DWORD i = 0; i < c.d->dwPaperCount; ++i) {
    const PaperRecord& p = c.d->pPaperTable[i];
    if (!c.Holds(p.pScript)) continue;
    if (output) {
      switch (index) {
        case DC_PAPERS: Put<WORD>(output, n, static_cast<WORD>(p.dwPaperId)); break;
        case DC_PAPERNAMES: PutString(c, output, n, 64, p.dwNameId); break;
        case DC_PAPERSIZE: {
          POINT pt{};
          const DWORD r = c.d->dwResolution;
          // The custom paper has its size in the settings, already in tenths of a millimetre, so
          // it skips the conversion from device units.
          if (p.dwPaperId == kUserDefinedPaperId) {
            pt = {c.dm->dmPaperWidth, c.dm->dmPaperLength};
          } else if (c.dm->dmOrientation == DMORIENT_LANDSCAPE && p.pLandscape) {
            // Width and height are exchanged so that the answer stays upright: a landscape record
            // 6600 wide and 5100 high gives x from 5100 and y from 6600. A paper without a
            // landscape record falls through to the portrait one, and one with neither reports 0
            // by 0.
            pt.x = static_cast<LONG>(DeviceUnitsToTenthMmRounded(p.pLandscape->iHeight, r));
            pt.y = static_cast<LONG>(DeviceUnitsToTenthMmRounded(p.pLandscape->iWidth, r));
          } else if (p.pPortrait) {
            pt.x = static_cast<LONG>(DeviceUnitsToTenthMmRounded(p.pPortrait->iWidth, r));
            pt.y = static_cast<LONG>(DeviceUnitsToTenthMmRounded(p.pPortrait->iHeight, r));
          }
          Put<POINT>(output, n, pt);
          break;
        }
        default: break;
      }
    }
    ++n;
  }
  // Papers beyond the model's table would come from the event hook; this DLL's
  // hook knows none.
  struct {
    DWORD location;
    DWORD count;
  } frame{GetSettingLocation(SID_iPaperSize), n};
  // The frame carries a copy of n, so whatever the hook writes to that count does not alter the
  // answer.
  if (c.instance->pfnEventHook) c.instance->pfnEventHook(c.instance, c.settings, 0, 40, &frame, 0);
  return n;
}

DWORD Bins(const Context& c, WORD index, void* output) {
  if (!c.Has(DM_DEFAULTSOURCE)) return kNotSupported;
  DWORD n = 0;
  for (DWORD i = 0; i < c.d->dwBinCount; ++i) {
    const BinOption& b = c.d->pBinTable[i];
    if (!c.Holds(b.pScript)) continue;
    if (output) {
      // Numbers take one WORD each and names 24 characters each; both lists keep the same order,
      // so a name can be matched to its bin by position.
      if (index == DC_BINS)
        Put<WORD>(output, n, static_cast<WORD>(b.dwBinValue));
      else
        PutString(c, output, n, 24, b.dwNameId);
    }
    ++n;
  }
  return n;
}

DWORD Resolutions(const Context& c, void* output) {
  if (!c.Has(DM_PRINTQUALITY | DM_YRESOLUTION)) return kNotSupported;
  DWORD n = 0;
  for (DWORD i = 0; i < c.d->dwResolutionCount; ++i) {
    const ResolutionOption& r = c.d->pResolutionTable[i];
    if (!c.Holds(r.pScript)) continue;
    if (output) {
      // Each resolution takes two LONGs, so entry 1 fills positions 2 and 3, while the answer
      // counts pairs.
      Put<LONG>(output, 2 * n, r.iX);
      Put<LONG>(output, 2 * n + 1, r.iY);
    }
    ++n;
  }
  // An empty list is reported as not supported here, whereas Papers and Bins answer 0.
  return n ? n : kNotSupported;
}

DWORD FileDependencies(const Context& c, void* output) {
  DWORD n = 0;
  // The limit applies to the rows examined, not to the names found: of twelve rows with two blank
  // names among the first nine, seven are listed.
  const DWORD count = std::min<DWORD>(c.d->dwModuleCount, 9);
  for (DWORD i = 0; i < count && c.d->pModuleTable; ++i) {
    const WCHAR* name = c.d->pModuleTable[i].pszFileName;
    if (name == nullptr || name[0] == 0) continue;
    if (output) PutName(output, n, 64, name);
    ++n;
  }
  return n;
}

DWORD Copies(const Context& c) {
  if (!c.Has(DM_COPIES)) return kNotSupported;
  return static_cast<DWORD>(GetModelCopiesLimit(c.instance, c.settings));
}

// Whether a value-or-script rule holds: {0 no, 1 yes, else the script}.
bool RuleHolds(const Context& c, const ValueOrScript& rule) {
  if (rule.pScript) return c.Holds(rule.pScript);
  return rule.dwValue == 1;
}

DWORD PrintRate(const Context& c, WORD index) {
  const PrintRateRecord* r = c.d->pPrintRate;
  if (r == nullptr) return kNotSupported;
  const bool holds = r->kind.pScript ? c.Holds(r->kind.pScript) : r->kind.dwValue == 1;
  if (!holds) return kNotSupported;
  // The caller passes only the three print rate indexes, so the default branch is DC_PRINTRATEPPM.
  switch (index) {
    case DC_PRINTRATE: return r->dwRate;
    case DC_PRINTRATEUNIT: return r->dwRateUnit;
    default: return r->dwPagesPerMinute;
  }
}

// The printer memory in kilobytes for the settings' iPrinterMemory. Indexes are
// unsigned and checked against the table's known length; outside it the answer is 0.
DWORD ComputedMemory(const Context& c) {
  // Read as unsigned, a negative setting becomes a very large number and fails the table checks
  // below.
  const DWORD v = static_cast<DWORD>(ReadSetting(c.instance, c.settings, SID_iPrinterMemory));
  const CoreModelRecord* core = c.d->pCoreModelRecord;
  const INT32* table = core ? core->pPrinterMemoryTable : nullptr;
  switch (c.d->dwPrinterClass) {
    case 1:
    case 2:
    case 3: {
      // A counted table {count, entries...}.
      if (table == nullptr) return v * 1024;
      const DWORD count = static_cast<DWORD>(table[0]);
      // Entries start after the count, so with {3, 4, 8, 16} a v of 1 reads 8 and gives 8192,
      // while a v of 3 gives 0. The second test keeps 1 + v inside the table even if the stored
      // count is too large.
      return v < count && v < kCorePrinterMemoryEntries - 1 ? static_cast<DWORD>(table[1 + v]) * 1024 : 0;
    }
    case 6:
      // The model record names no counted table of this kind.
      return v * 1024;
    case 4:
      if (table == nullptr) return v / 1024;
      // This table has no leading count, so v indexes it directly, and its entries are divided
      // instead of multiplied: 4194304 gives 4096.
      return v < kCorePrinterMemoryEntries ? static_cast<DWORD>(table[v]) / 1024 : 0;
    default: return 0;
  }
}

DWORD MediaReady(const Context& c, void* output) {
  const ValueOrScript& rule = c.d->mediaReadyRule;
  // A plain 0 turns the whole answer off; any other plain value goes on to the papers, and a
  // script decides for itself.
  if (!rule.pScript && rule.dwValue == 0) return kNotSupported;
  if (rule.pScript && !c.Holds(rule.pScript)) return kNotSupported;
  DWORD n = 0;
  for (DWORD i = 0; i < c.d->dwPaperCount; ++i) {
    const PaperRecord& p = c.d->pPaperTable[i];
    bool ready;
    // The two forms have different senses: a script must yield exactly 1, but a plain value means
    // ready when it is 0.
    if (p.mediaReady.pScript)
      ready = EvaluateScriptViaHost(c.instance, p.mediaReady.pScript, c.settings, nullptr, 0) == 1;
    else
      ready = p.mediaReady.dwValue == 0;
    if (!ready) continue;
    if (output) PutString(c, output, n, 64, p.dwNameId);
    ++n;
  }
  return n;
}

// {0 unknown, 1 answer, 2 other answer, else a script yielding 1 or 2}.
DWORD TriState(const Context& c, const ValueOrScript& rule, DWORD onOne, DWORD onTwo) {
  DWORD v = rule.dwValue;
  // A script's result replaces the plain value, and only 1 and 2 are translated. For DC_STAPLE
  // they become 1 and 0; for DC_COLORDEVICE they become 0 and 1.
  if (rule.pScript) v = static_cast<DWORD>(EvaluateScriptViaHost(c.instance, rule.pScript, c.settings, nullptr, 0));
  else if (v == 0) return kNotSupported;
  if (v == 1) return onOne;
  if (v == 2) return onTwo;
  return kNotSupported;
}

DWORD FeatureFlag(const Context& c, const FeatureDefault* f) {
  // A missing record or a zero default answers 0 without running the script; otherwise the
  // script's number is returned as it is.
  if (f == nullptr || f->iDefault == 0) return 0;
  return static_cast<DWORD>(EvaluateScriptViaHost(c.instance, f->pScript, c.settings, nullptr, 0));
}

}  // namespace

INT32 GetModelCopiesLimit(DriverInstance* instance, BYTE* settings) {
  const ModelDescriptor* d = instance ? instance->pDescriptor : nullptr;
  if (d == nullptr || d->pMaxCopiesRules == nullptr) return 1;
  // The first rule whose script holds wins, so the order of the table matters, and it must end
  // with kValueMapEnd because nothing else stops the loop. With no match, no table or no model the
  // limit is one copy.
  for (const CopiesRule* r = d->pMaxCopiesRules; r->iMaxCopies != kValueMapEnd; ++r)
    if (EvaluateScriptViaHost(instance, r->pScript, settings, nullptr, 0)) return r->iMaxCopies;
  return 1;
}

// Expects a non-null instance and settings already filled in. For list indexes a null output only
// counts; with a buffer, the caller must have made room for that count.
DWORD AnswerDeviceCapability(DriverInstance* instance, BYTE* settings, WORD index, void* output) {
  Context c{instance, settings, instance->pDescriptor, DocumentBlock(settings)};
  if (c.d == nullptr) return kNotSupported;
  switch (index) {
    case DC_FIELDS: return c.dm->dmFields;
    case DC_PAPERS:
    case DC_PAPERSIZE:
    case DC_PAPERNAMES: return Papers(c, index, output);
    case DC_MINEXTENT:
    case DC_MAXEXTENT: {
      const SizePair& s = index == DC_MINEXTENT ? c.d->minCustomSize : c.d->maxCustomSize;
      const DWORD r = c.d->dwResolution;
      // Width goes in the low word and length in the high word: 1000 by 2000 gives 0x07D003E8. The
      // mask keeps a large width from spilling into the length.
      return (DeviceUnitsToTenthMm(s.cx, r) & 0xFFFF) | (DeviceUnitsToTenthMm(s.cy, r) << 16);
    }
    case DC_BINS:
    case DC_BINNAMES: return Bins(c, index, output);
    // Without its field, duplex answers 0, whereas collation below answers not supported.
    case DC_DUPLEX: return c.Has(DM_DUPLEX) ? FeatureFlag(c, c.d->pDuplexDefault) : 0;
    case DC_SIZE: return c.dm->dmSize;
    case DC_EXTRA: return c.dm->dmDriverExtra;
    case DC_VERSION: return c.dm->dmSpecVersion;
    case DC_DRIVER: return c.dm->dmDriverVersion;
    case DC_ENUMRESOLUTIONS: return Resolutions(c, output);
    case DC_FILEDEPENDENCIES: return FileDependencies(c, output);
    case DC_TRUETYPE: return c.Has(DM_TTOPTION) && c.d->wTrueTypeCaps ? c.d->wTrueTypeCaps : kNotSupported;
    case DC_ORIENTATION: return c.d->wLandscapeAngle;
    case DC_COPIES: return Copies(c);
    case DC_BINADJUST: return c.d->dwItem52;
    case DC_EMF_COMPLIANT: return c.d->dwItem53;
    case DC_DATATYPE_PRODUCED:
      if (output)
        for (DWORD i = 0; i < c.d->dwOutputFormatCount; ++i) {
          WCHAR wide[64] = {};
          const char* name = c.d->pOutputFormats[i].pszName;
          // The names are narrow text widened byte by byte; going through unsigned char keeps
          // bytes above 0x7F from turning into sign-extended characters. Stopping at 63 leaves the
          // terminator in place.
          for (size_t k = 0; name && name[k] && k < 63; ++k) wide[k] = static_cast<unsigned char>(name[k]);
          PutName(output, i, 64, wide);
        }
      return c.d->dwOutputFormatCount;
    case DC_COLLATE: return c.Has(DM_COLLATE) ? FeatureFlag(c, c.d->pCollateDefault) : kNotSupported;
    case DC_PERSONALITY: {
      DWORD n = 0;
      for (DWORD i = 0; i < c.d->dwPersonalityCount; ++i) {
        const PersonalityRecord& p = c.d->pPersonalities[i];
        if (!RuleHolds(c, p.rule)) continue;
        if (output) PutName(output, n, 32, p.szName);
        ++n;
      }
      return n ? n : kNotSupported;
    }
    case DC_PRINTRATE:
    case DC_PRINTRATEUNIT:
    case DC_PRINTRATEPPM: return PrintRate(c, index);
    case DC_PRINTERMEM: {
      const ValueOrScript& rule = c.d->printerMemoryRule;
      // RuleHolds does not fit here, because a plain value says yes with 0 and not with 1.
      if (rule.pScript) return c.Holds(rule.pScript) ? ComputedMemory(c) : kNotSupported;
      return rule.dwValue == 0 ? ComputedMemory(c) : kNotSupported;
    }
    case DC_MEDIAREADY: return MediaReady(c, output);
    case DC_STAPLE: return TriState(c, c.d->staple, 1, 0);
    case DC_COLORDEVICE: return c.Has(DM_COLOR) ? TriState(c, c.d->colorCapability, 0, 1) : kNotSupported;
    case DC_NUP: {
      DWORD n = 0;
      for (DWORD i = 0; i < c.d->dwNupCount; ++i) {
        const NupOption& o = c.d->pNupTable[i];
        if (!c.Holds(o.pScript)) continue;
        if (output) Put<DWORD>(output, n, static_cast<DWORD>(o.iPagesPerSheet));
        ++n;
      }
      return n ? n : kNotSupported;
    }
    default: return kNotSupported;
  }
}

DWORD DeviceCapabilitiesWorker(DriverInstance* instance, HANDLE hPrinter, WORD index, LPCWSTR deviceName,
                               void* output, const DEVMODEW* devmode) {
  BYTE* settings = AllocZeroed(instance->dwSettingsSize);
  if (settings == nullptr) return kNotSupported;
  GetPrinterSettings(instance, hPrinter, settings, deviceName, devmode);
  // The sizes are read only when the caller's DEVMODE claims to be at least a full DEVMODEW and
  // marks one of them as set.
  if (devmode && DWORD(devmode->dmSize) + devmode->dmDriverExtra >= sizeof(DEVMODEW) &&
      (devmode->dmFields & (DM_PAPERLENGTH | DM_PAPERWIDTH))) {
    const ModelDescriptor* d = instance->pDescriptor;
    const DWORD r = d->dwResolution;
    // The model's limits are converted to tenths of a millimetre, the unit of dmPaperWidth and
    // dmPaperLength, before they are compared.
    const LONG minW = static_cast<LONG>(DeviceUnitsToTenthMm(d->minCustomSize.cx, r));
    const LONG minH = static_cast<LONG>(DeviceUnitsToTenthMm(d->minCustomSize.cy, r));
    const LONG maxW = static_cast<LONG>(DeviceUnitsToTenthMm(d->maxCustomSize.cx, r));
    const LONG maxH = static_cast<LONG>(DeviceUnitsToTenthMm(d->maxCustomSize.cy, r));
    DocumentSettingsBlock* dm = DocumentBlock(settings);
    // Each side is limited on its own and only when its field is set: with limits of 900 and 3000,
    // a width of 5000 becomes 3000. Taking the larger of minimum and maximum as the upper bound
    // keeps the range in order, which std::clamp requires. Papers reports the result as the size
    // of the custom paper.
    if (devmode->dmFields & DM_PAPERWIDTH)
      dm->dmPaperWidth = static_cast<SHORT>(std::clamp<LONG>(devmode->dmPaperWidth, minW, std::max(minW, maxW)));
    if (devmode->dmFields & DM_PAPERLENGTH)
      dm->dmPaperLength = static_cast<SHORT>(std::clamp<LONG>(devmode->dmPaperLength, minH, std::max(minH, maxH)));
  }
  // The answer is a plain number and lists have already been copied to output, so nothing refers
  // to the settings block when it is freed.
  const DWORD answer = AnswerDeviceCapability(instance, settings, index, output);
  FreeBlock(settings);
  return answer;
}

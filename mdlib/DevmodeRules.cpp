// DEVMODE default, validate, merge and convert.
#include "mdlib/DevmodeRules.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/UserPapers.h"

namespace {

// Keeps the two views of one settings buffer in step: the public DEVMODE fields that applications
// see and the driver's private fields that follow them. InitDefaultSettings builds the defaults
// from the model's items, MergeDevmode takes over what it can from a caller's DEVMODE, and the two
// Update functions convert from one view to the other. Values go through the model's tables, and
// scripts can withdraw single papers, bins or features. Order matters: the paper step can move the
// paper source, and the copies limit depends on that source. These passes finish with
// FixupCustomPaperSize and then the model's rule script.
constexpr DWORD kPublicSize = sizeof(DEVMODEW);
constexpr DWORD kOldSpecVersion = 0x30A;
constexpr DWORD kOldDevmodeSize = 100;
// The old layout had a public part of 100 bytes and 120 more private ones. As 100 + 120 equals the
// present 220, both layouts have the same total length and the driver's own fields stay at the
// same offsets.
constexpr DWORD kOldExtraGrowth = 120;
// The first 100 bytes end just after dmTTOption, so the mask stops at DM_TTOPTION. DM_COLLATE,
// DM_FORMNAME and later flags are not taken from an old DEVMODE.
constexpr DWORD kOldFieldMask = 0x7F1F;
constexpr INT32 kCustomPaperId = static_cast<INT32>(kUserDefinedPaperId);
constexpr DWORD kMaxBinTableWords = 4096;  // a guard for the compiled-in bin table walk
constexpr DWORD kPaperFields = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME;
// The nearest-size searches need both of these; one of them alone counts as no size.
constexpr DWORD kSizeFields = DM_PAPERLENGTH | DM_PAPERWIDTH;

// ---------------------------------------------------------------- model items
template <typename T>
T Item(const DriverInstance* inst, DWORD id) {
  // GetModelItem gives the address where the value lies, so for a table the value read there is
  // itself a pointer. A missing item reads as 0 or null.
  const void* p = GetModelItem(inst->pDescriptor, id);
  return p ? *static_cast<const T*>(p) : T{};
}
// A missing count gives 0, so loops bounded by it do not touch the table.
DWORD PaperCount(const DriverInstance* inst) { return Item<DWORD>(inst, MI_PaperCount); }
const PaperRecord* Papers(const DriverInstance* inst) { return Item<const PaperRecord*>(inst, MI_PaperTable); }
DWORD BinCount(const DriverInstance* inst) { return Item<DWORD>(inst, MI_BinCount); }
const BinOption* Bins(const DriverInstance* inst) { return Item<const BinOption*>(inst, MI_BinTable); }
INT32 Resolution(const DriverInstance* inst) { return static_cast<INT32>(Item<DWORD>(inst, MI_Resolution)); }
const ValueMap* Map(const DriverInstance* inst, DWORD id) { return Item<const ValueMap*>(inst, id); }

// A record without portrait data counts as size 0. Sizes here are in units of the model's
// resolution and go through ToTenthsMm before they meet public fields.
INT32 PaperWidth(const PaperRecord& p) { return p.pPortrait ? p.pPortrait->iWidth : 0; }
INT32 PaperHeight(const PaperRecord& p) { return p.pPortrait ? p.pPortrait->iHeight : 0; }

// Public fields are declared as WORD but carry signed values: 0xFFFC must read as -4 (DMRES_HIGH),
// not as 65532.
inline INT32 S16(WORD v) { return static_cast<INT16>(v); }
inline INT32 Clamp(INT32 v, INT32 lo, INT32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Unsigned, so that the starting distance 0xFFFFFFFF in the searches is larger than a real
// difference.
inline DWORD AbsDiff(INT32 a, INT32 b) { return static_cast<DWORD>(a > b ? a - b : b - a); }

bool InMapFirstColumn(const ValueMap* map, INT32 value, bool wide) {
  // Only the found flag matters here: the search's return value could also be its fallback and
  // would say nothing about membership.
  INT32 nf = 1;
  if (wide)
    SearchWideValueMap(map, 0, value, TM_CheckPublic, &nf);
  else
    SearchValueMap(map, 0, value, TM_CheckPublic, &nf);
  return nf == 0;
}

bool ScriptHolds(DriverInstance* inst, const ConditionScript* script, BYTE* settings, LONG param) {
  // No script means no restriction, so the item is offered.
  return script == nullptr || EvaluateInstanceScript(inst, script, settings, nullptr, param) != 0;
}

bool PaperOffered(DriverInstance* inst, DWORD index, BYTE* settings, INT32 mode) {
  // The translation mode is passed to the script as its parameter, so a script can answer
  // differently for each direction.
  return ScriptHolds(inst, Papers(inst)[index].pScript, settings, mode);
}

bool BinOffered(DriverInstance* inst, DWORD index, BYTE* settings, INT32 mode) {
  return ScriptHolds(inst, Bins(inst)[index].pScript, settings, mode);
}

// Duplex (item 50) and collation (item 51) are offered when the default value is
// not 0 and the script holds with parameter 0.
bool FeatureOffered(DriverInstance* inst, DWORD item, BYTE* settings, INT32* defaultValue) {
  // The default value is reported even when the answer is no. Callers that need just the yes or no
  // pass null for it.
  const FeatureDefault* f = Item<const FeatureDefault*>(inst, item);
  if (f == nullptr) {
    if (defaultValue) *defaultValue = 0;
    return false;
  }
  if (defaultValue) *defaultValue = f->iDefault;
  // A default of 0 switches the feature off without asking the script.
  return f->iDefault != 0 && ScriptHolds(inst, f->pScript, settings, 0);
}

// ---------------------------------------------------------------- names
void CopyName(WCHAR* dst, size_t cch, const WCHAR* src) {
  // Cuts the name to cch - 1 characters and clears the rest of the field. Nothing of a longer
  // earlier name stays behind in the settings, and the field ends in a NUL.
  size_t n = 0;
  while (n + 1 < cch && src[n] != 0) {
    dst[n] = src[n];
    ++n;
  }
  for (size_t i = n; i < cch; ++i) dst[i] = 0;
}

// A model paper's name, loaded from the language module into 32 characters.
bool ModelPaperName(const DriverInstance* inst, DWORD index, WCHAR (&name)[CCHFORMNAME]) {
  // Cleared before any failure can return, so callers that ignore the result write an empty name
  // and not stack contents.
  std::memset(name, 0, sizeof(name));
  if (inst->hLanguage == nullptr) return false;
  return LoadStringW(inst->hLanguage, Papers(inst)[index].dwNameId, name, CCHFORMNAME) > 0;
}

bool UserPaperName(DriverInstance* inst, BYTE* settings, INT32 n, WCHAR (&name)[CCHFORMNAME]) {
  std::memset(name, 0, sizeof(name));
  return GetUserPaperName(inst, settings, n, name, CCHFORMNAME) != 0;
}

// Exact comparison of a form name field (32 characters, maybe unterminated) with a
// loaded name.
bool FormNameEquals(const WCHAR* field, const WCHAR (&name)[CCHFORMNAME]) {
  // Case counts. Two names that agree over all 32 characters are equal even if the field has no
  // NUL, and the loop does not read past the field.
  for (size_t i = 0; i < CCHFORMNAME; ++i) {
    if (field[i] != name[i]) return false;
    if (field[i] == 0) return true;
  }
  return true;
}

void SetFormName(DocumentSettingsBlock* d, const WCHAR* name) { CopyName(d->dmFormName, CCHFORMNAME, name); }

// The settings' private paper fields stand for the input's (they are the input's
// when the input is the settings or a DEVMODE of this driver's layout).
struct PaperScan {
  // Model and user papers share one index: 0 to n - 1 are model papers, and user papers follow
  // from n. With 40 model papers, index 41 is the user paper numbered 1.
  DWORD n;  // model papers
  INT32 u;  // user papers
};

PaperScan Counts(DriverInstance* inst, BYTE* settings) {
  return {PaperCount(inst), GetUserPaperCount(inst, settings)};
}

bool UserPaperRecordAt(DriverInstance* inst, BYTE* settings, INT32 n, UserPaperRecord* rec) {
  return GetUserPaper(inst, settings, n, rec) != 0;
}

void StampHeaderFromInstance(DriverInstance* inst, BYTE* settings) {
  // These fields describe this instance's layout, not the user's choices. They are taken from the
  // defaults again after a copy from a caller has overwritten them.
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const DocumentSettingsBlock* def = DefaultDevmode(inst);
  std::memcpy(d->szDeviceName, def->szDeviceName, sizeof(d->szDeviceName));
  d->iPrinterIndex = def->iPrinterIndex;
  d->iPublicDevmodeSize = def->iPublicDevmodeSize;
  d->iOffsetPS = def->iOffsetPS;
  d->iOffsetSS = def->iOffsetSS;
  d->iNumberOfAddOns = def->iNumberOfAddOns;
}

void TerminateNameFields(BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  // These arrays may have been copied byte for byte from a caller, so their last character is
  // forced to 0 before anything reads them as strings.
  d->szFileName[std::size(d->szFileName) - 1] = 0;
  d->szMacro[std::size(d->szMacro) - 1] = 0;
  d->szUID[std::size(d->szUID) - 1] = 0;
  d->dmFormName[CCHFORMNAME - 1] = 0;
}

void RunRuleScript(DriverInstance* inst, BYTE* settings, BYTE* bufferB, LONG mode) {
  // The rule may be absent. The mode tells it which conversion has just run; bufferB carries the
  // caller's DEVMODE in a merge and is null in the other passes.
  const ConditionScript* rule = Item<const ConditionScript*>(inst, MI_DevmodeRuleScript);
  if (rule) EvaluateInstanceScript(inst, rule, settings, bufferB, mode);
}

// Field offsets and sizes of the public fields dmFields names.
struct FieldSpan {
  DWORD flag;
  DWORD offset;
  DWORD size;
};
// Flags tied to their fields' places, so that a flag can be judged by whether its field fits into
// a shorter DEVMODE.
constexpr FieldSpan kFieldSpans[] = {
    {DM_ORIENTATION, offsetof(DEVMODEW, dmOrientation), 2},
    {DM_PAPERSIZE, offsetof(DEVMODEW, dmPaperSize), 2},
    {DM_PAPERLENGTH, offsetof(DEVMODEW, dmPaperLength), 2},
    {DM_PAPERWIDTH, offsetof(DEVMODEW, dmPaperWidth), 2},
    {DM_SCALE, offsetof(DEVMODEW, dmScale), 2},
    {DM_COPIES, offsetof(DEVMODEW, dmCopies), 2},
    {DM_DEFAULTSOURCE, offsetof(DEVMODEW, dmDefaultSource), 2},
    {DM_PRINTQUALITY, offsetof(DEVMODEW, dmPrintQuality), 2},
    {DM_COLOR, offsetof(DEVMODEW, dmColor), 2},
    {DM_DUPLEX, offsetof(DEVMODEW, dmDuplex), 2},
    {DM_YRESOLUTION, offsetof(DEVMODEW, dmYResolution), 2},
    {DM_TTOPTION, offsetof(DEVMODEW, dmTTOption), 2},
    {DM_COLLATE, offsetof(DEVMODEW, dmCollate), 2},
    {DM_FORMNAME, offsetof(DEVMODEW, dmFormName), 64},
    {DM_LOGPIXELS, offsetof(DEVMODEW, dmLogPixels), 2},
    {DM_BITSPERPEL, offsetof(DEVMODEW, dmBitsPerPel), 4},
    {DM_PELSWIDTH, offsetof(DEVMODEW, dmPelsWidth), 4},
    {DM_PELSHEIGHT, offsetof(DEVMODEW, dmPelsHeight), 4},
    {DM_DISPLAYFLAGS, offsetof(DEVMODEW, dmDisplayFlags), 4},
    {DM_DISPLAYFREQUENCY, offsetof(DEVMODEW, dmDisplayFrequency), 4},
    {DM_ICMMETHOD, offsetof(DEVMODEW, dmICMMethod), 4},
    {DM_ICMINTENT, offsetof(DEVMODEW, dmICMIntent), 4},
    {DM_MEDIATYPE, offsetof(DEVMODEW, dmMediaType), 4},
    {DM_DITHERTYPE, offsetof(DEVMODEW, dmDitherType), 4},
    {DM_PANNINGWIDTH, offsetof(DEVMODEW, dmPanningWidth), 4},
    {DM_PANNINGHEIGHT, offsetof(DEVMODEW, dmPanningHeight), 4},
};

// The flags of dmFields whose fields lie within the first `publicSize` bytes.
DWORD MaskFieldsToSize(DWORD fields, DWORD publicSize) {
  // With a size of 100, DM_TTOPTION stays because its field ends at 98 + 2 = 100, while DM_COLLATE
  // goes because its field ends at 102.
  DWORD known = 0, kept = 0;
  for (const FieldSpan& f : kFieldSpans) {
    known |= f.flag;
    if ((fields & f.flag) && f.offset + f.size <= publicSize) kept |= f.flag;
  }
  // Flags outside the table have no known position, so they are kept only when the whole public
  // structure is there.
  if (publicSize >= kPublicSize) kept |= fields & ~known;
  return kept;
}

template <typename T>
T ReadAt(const BYTE* p, DWORD offset) {
  T v;
  // Copied rather than cast, because the bytes come from a plain buffer and need not be aligned
  // for T.
  std::memcpy(&v, p + offset, sizeof(T));
  return v;
}

}  // namespace

// ---------------------------------------------------------------- outside DEVMODEs
DWORD AssumedDevmodeSize(const DriverInstance* instance, const DEVMODEW* devmode) {
  if (devmode == nullptr) return 0;
  // Widened before adding, so two large WORDs do not wrap. The sum is the caller's claim; the cap
  // below limits it to this driver's document part, or to the public structure when there is no
  // instance.
  DWORD size = DWORD(devmode->dmSize) + devmode->dmDriverExtra;
  DWORD cap = std::max<DWORD>(instance ? instance->dwOffsetPS : 0, kPublicSize);
  return std::min(size, cap);
}

// ---------------------------------------------------------------- scripts
INT32 EvaluateInstanceScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                             LONG param) {
  // A missing script holds, and a missing instance fails. After that the first evaluator found
  // decides: the override, then the UI service table, then the host.
  if (script == nullptr) return 1;
  if (instance == nullptr) return 0;
  if (instance->pfnScriptOverride) return instance->pfnScriptOverride(instance, script, bufferA, bufferB, param);
  if (instance->pUiServiceTable) {
    auto evaluate = qz::ProcAs<PFN_EvaluateScript>(instance->pUiServiceTable->pfn[kUiServiceEvaluateScript]);
    // An empty slot in the service table is no failure; the host's evaluator gets its turn.
    if (evaluate) return evaluate(instance, script, bufferA, bufferB, param);
  }
  if (instance->pHost && instance->pHost->pfnEvaluateScript)
    return instance->pHost->pfnEvaluateScript(instance, script, bufferA, bufferB, param);
  // Without an evaluator conditions count as not met, so papers, bins and features that carry a
  // script are not offered.
  OutputDebugStringW(u"mdlib: no script evaluator for this instance\r\n");
  return 0;
}

// ---------------------------------------------------------------- defaults
BOOL UsesMetricPaper() {
  WCHAR buf[16] = {};
  // The locale's country code comes as decimal digits. Whatever cannot be read as a number leads
  // to FALSE, and so to Letter.
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, buf, 16) <= 0) return FALSE;
  long country = 0;
  int digits = 0;
  for (const WCHAR* p = buf; *p; ++p) {
    // At most nine digits are taken, so the largest value is 999999999 and a 32-bit long cannot
    // overflow.
    if (*p < u'0' || *p > u'9' || digits > 8) return FALSE;
    country = country * 10 + (*p - u'0');
    ++digits;
  }
  if (digits == 0) return FALSE;
  // Codes 1, 2, 50 to 59 and 500 to 599 are treated as Letter countries: 52 (Mexico) gives FALSE,
  // 49 (Germany) gives TRUE and so A4.
  if (country == 1 || country == 2 || (country >= 50 && country <= 59) || (country >= 500 && country <= 599))
    return FALSE;
  return TRUE;
}

void ApplyLocaleDefaultPaper(DriverInstance* instance) {
  DocumentSettingsBlock* d = DocumentBlock(instance->pDefaultSettings);
  // A paper size the model sets itself is kept; the locale decides only when it is 0.
  if (d->dmPaperSize == 0) d->dmPaperSize = UsesMetricPaper() ? DMPAPER_A4 : DMPAPER_LETTER;
  // The custom paper has no fixed size or name to look up, so the model's own values stay.
  if (S16(d->dmPaperSize) == kCustomPaperId) return;
  if (!(d->dmFields & (DM_PAPERLENGTH | DM_PAPERWIDTH | DM_FORMNAME))) return;
  const DWORD n = PaperCount(instance);
  const PaperRecord* papers = Papers(instance);
  for (DWORD i = 0; i < n; ++i) {
    // The first paper with the id is used, and the function returns after it. If none has it, size
    // and name stay as the model gave them.
    if (static_cast<INT32>(papers[i].dwPaperId) != S16(d->dmPaperSize)) continue;
    const INT32 r = Resolution(instance);
    if (d->dmFields & (DM_PAPERLENGTH | DM_PAPERWIDTH)) {
      d->dmPaperWidth = static_cast<WORD>(ToTenthsMm(PaperWidth(papers[i]), r));
      d->dmPaperLength = static_cast<WORD>(ToTenthsMm(PaperHeight(papers[i]), r));
      // Both values have just been written, so both flags are set, even if the model asked for one
      // of them.
      d->dmFields |= kSizeFields;
    }
    if (d->dmFields & DM_FORMNAME) {
      WCHAR name[CCHFORMNAME];
      // When no name can be loaded the flag is dropped, so dmFields does not announce a form name
      // that is not there.
      if (ModelPaperName(instance, i, name))
        SetFormName(d, name);
      else
        d->dmFields &= ~DM_FORMNAME;
    }
    return;
  }
}

void InitDefaultSettings(DriverInstance* instance, int modelIndex) {
  // Fills the buffer from front to back: document part, printer part, session part, then the
  // add-ons' blocks over their places. The instance's offsets must be final before this runs.
  BYTE* settings = instance->pDefaultSettings;
  const DWORD devmodeSize = Item<DWORD>(instance, MI_DevmodeSize);
  const DocumentSettingsBlock* model = Item<const DocumentSettingsBlock*>(instance, MI_DefaultDevmode);
  // The model's image may be longer than this instance's document part; the smaller length keeps
  // the copy out of the printer block.
  if (model) std::memcpy(settings, model, std::min<DWORD>(devmodeSize, instance->dwOffsetPS));
  // Has to follow the copy, since it reads the paper size and flags the model supplied.
  ApplyLocaleDefaultPaper(instance);
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const WCHAR* name = instance->pszModelName ? instance->pszModelName : u"";
  CopyName(d->dmDeviceName, CCHDEVICENAME, name);
  CopyName(d->szDeviceName, std::size(d->szDeviceName), name);
  d->iPrinterIndex = modelIndex;
  // This is the length of the whole document part, private fields included. MergeDevmode uses it
  // when it resets settings to the defaults.
  d->iPublicDevmodeSize = static_cast<INT32>(instance->dwOffsetPS);
  d->iOffsetPS = static_cast<INT32>(instance->dwOffsetPS);
  d->iOffsetSS = static_cast<INT32>(instance->dwOffsetSS);
  d->Reserved1 = d->Reserved2 = 0;
  d->dmDriverVersion = LOWORD(Item<DWORD>(instance, MI_DriverVersion));
  // Everything between the public structure and the printer block travels with a DEVMODE. With
  // dwOffsetPS at 1500 this gives 1280; the printer and session parts are not counted.
  d->dmDriverExtra = static_cast<WORD>(instance->dwOffsetPS - kPublicSize);
  const PrinterSettingsBlock* printer = Item<const PrinterSettingsBlock*>(instance, MI_DefaultPrinterBlock);
  const DWORD sessionOffset = Item<DWORD>(instance, MI_SessionBlockOffset);
  // In the model's own layout the printer block lies between the DEVMODE's end and the session
  // block, so the difference is its length. The comparison also keeps the unsigned subtraction
  // from wrapping.
  if (printer && sessionOffset > devmodeSize)
    std::memcpy(settings + instance->dwOffsetPS, printer, sessionOffset - devmodeSize);
  SessionSettingsBlock* s = SessionBlock(instance, settings);
  // These two come from the running instance, not from the model's tables.
  s->iPrinterClass = static_cast<INT32>(instance->iPrinterClass);
  s->iWinVersion = static_cast<INT32>(instance->dwOsVersion);
  AddOnModuleRecord* records = GetAddOnRecords(instance);
  for (DWORD i = 0; i < instance->cAddOns; ++i) {
    const AddOnFuncTable* t = records[i].pFuncTable;
    // A record without a function table contributes no blocks, and the others keep their own
    // offsets.
    if (t == nullptr) continue;
    // A document offset of 0 would put the block over the start of the DEVMODE itself, so such a
    // block is left out.
    if (t->cbDsBlock && t->pDefaultDsBlock && records[i].dwOffsetDS)
      std::memcpy(settings + records[i].dwOffsetDS, t->pDefaultDsBlock, t->cbDsBlock);
    if (t->cbPsBlock && t->pDefaultPsBlock) std::memcpy(settings + records[i].dwOffsetPS, t->pDefaultPsBlock, t->cbPsBlock);
    if (t->cbSsBlock && t->pDefaultSsBlock) std::memcpy(settings + records[i].dwOffsetSS, t->pDefaultSsBlock, t->cbSsBlock);
  }
  // Called last, so the hook sees complete defaults and its changes are not overwritten here.
  if (instance->pfnOnSettingsLoaded) instance->pfnOnSettingsLoaded(instance, settings);
}

// ---------------------------------------------------------------- searches
INT32 SearchBinOptions(DriverInstance* instance, BYTE* settings, INT32 fallback, INT32 key, INT32 mode,
                       INT32* notFound) {
  // Starts as not found and is cleared only when the key itself matches. An answer that comes from
  // the fallback therefore still reports 1.
  if (notFound) *notFound = 1;
  const DWORD count = BinCount(instance);
  const BinOption* bins = Bins(instance);
  // The mode sets what goes in and out: index to bin value, bin value to index, or a bin value
  // that is simply confirmed. In all three a bin whose script refuses it does not count.
  auto lookup = [&](INT32 v, INT32* out) -> bool {
    if (bins == nullptr) return false;
    switch (mode) {
      case TM_PrivateToPublic:
        if (v >= 0 && static_cast<DWORD>(v) < count && BinOffered(instance, v, settings, mode)) {
          *out = static_cast<INT32>(bins[v].dwBinValue);
          return true;
        }
        return false;
      // A refused bin does not end the loop, so a later entry with the same value but another
      // condition can still match.
      case TM_PublicToPrivate:
        for (DWORD i = 0; i < count; ++i)
          if (static_cast<INT32>(bins[i].dwBinValue) == v && BinOffered(instance, i, settings, mode)) {
            *out = static_cast<INT32>(i);
            return true;
          }
        return false;
      case TM_CheckPublic:
        for (DWORD i = 0; i < count; ++i)
          if (static_cast<INT32>(bins[i].dwBinValue) == v && BinOffered(instance, i, settings, mode)) {
            *out = v;
            return true;
          }
        return false;
      default:
        return false;
    }
  };
  INT32 answer = 0, r = 0;
  // The fallback is looked up first and the key then replaces it. If neither is offered the answer
  // is 0.
  if (lookup(fallback, &r)) answer = r;
  if (lookup(key, &r)) {
    answer = r;
    if (notFound) *notFound = 0;
  }
  return answer;
}

INT32 GetCopiesRuleLimit(DriverInstance* instance, BYTE* settings) {
  const CopiesRule* rules = Item<const CopiesRule*>(instance, MI_MaxCopiesRules);
  // Rules are tried in table order and the first whose script holds wins, so specific rules must
  // stand before general ones. With no match the limit is one copy.
  for (const CopiesRule* r = rules; r && r->iMaxCopies != kValueMapEnd; ++r)
    if (ScriptHolds(instance, r->pScript, settings, 0)) return r->iMaxCopies;
  return 1;
}

INT32 GetMaxCopies(DriverInstance* instance, BYTE* settings) {
  INT32 limit = GetCopiesRuleLimit(instance, settings);
  const ValueMap* binLimits = Map(instance, MI_BinCopiesLimit);
  // Reads the public source, so callers must have settled dmDefaultSource first or the limit
  // belongs to the wrong bin.
  const INT32 source = S16(DocumentBlock(settings)->dmDefaultSource);
  for (const ValueMap* p = binLimits; p && p->iKey != kValueMapEnd; ++p)
    if (p->iKey == source) {
      // A bin can only lower the limit: a rule of 999 and a bin value of 50 give 50, while a bin
      // value above the rule changes nothing.
      limit = std::min(limit, p->iValue);
      break;
    }
  return limit;
}

static INT32 ClampCopies(INT32 v, INT32 limit) {
  // Zero and negative counts become one copy.
  if (v < 1) return 1;
  return v > limit ? limit : v;
}

WatermarkDevmodeBlock* FindWatermarkDocBlock(BYTE* settings, DriverInstance* instance) {
  if (settings == nullptr || instance == nullptr) return nullptr;
  AddOnModuleRecord* records = GetAddOnRecords(instance);
  for (DWORD i = 0; i < instance->cAddOns; ++i) {
    const AddOnFuncTable* t = records[i].pFuncTable;
    // The first module with this id decides: if its block fails the size and place tests below,
    // the answer is null and no later module is tried.
    if (t == nullptr || t->dwModuleId != kWatermarkAddOnId) continue;
    // The block must be the add-on's, inside the document part.
    if (records[i].dwOffsetDS < kPublicSize || t->cbDsBlock < sizeof(WatermarkDevmodeBlock) ||
        records[i].dwOffsetDS + sizeof(WatermarkDevmodeBlock) > instance->dwOffsetPS)
      return nullptr;
    // Points into the caller's settings, so writes through it change them directly.
    return reinterpret_cast<WatermarkDevmodeBlock*>(settings + records[i].dwOffsetDS);
  }
  return nullptr;
}

void FixupCustomPaperSize(BYTE* settings) {
  // Runs after the duplex and paper fields are set, because a booklet overrules both views of
  // duplex. Running it earlier would let the mapping undo its choice.
  DocumentSettingsBlock* d = DocumentBlock(settings);
  static constexpr struct {
    INT32 paper;
    INT32 index;
  } kBooklets[] = {{257, 4}, {258, 6}, {259, 8}, {268, 0}, {269, 7}};
  const INT32 paper = S16(d->dmPaperSize);
  bool booklet = false;
  for (const auto& b : kBooklets) {
    if (b.paper != paper) continue;
    booklet = true;
    // With several pages on a sheet the paper turns into a target size: paper 258 then gives
    // option 8 and index 6. With iMultiImage at 0 it gives option 7, which forces duplex below.
    if (d->iMultiImage != 0) {
      d->iJFOption = 8;
      d->iMultiPaperInd = b.index;
      d->iUseTargetSize = 1;
    } else {
      d->iJFOption = 7;
    }
  }
  // Option 7 belongs to the papers in the table. When the user has moved to another paper it is
  // reset, or it would go on forcing duplex.
  if (!booklet && d->iJFOption == 7) d->iJFOption = 0;
  if (d->iJFOption == 7) {
    // Private and public duplex are set together, so the result is the same whichever direction
    // the calling pass converts.
    d->iDuplex = 2;
    d->dmDuplex = DMDUP_HORIZONTAL;
  }
  // A booklet on the page's own paper printed on both sides keeps short-edge duplex:
  // its sides are laid out to be folded, their backs turned for a flip on the short
  // edge, so a long-edge flip would print every back upside down.
  if (d->iJFOption == 2 && (d->iDuplex == 1 || (d->iDuplex == 0 && d->dmDuplex == DMDUP_VERTICAL))) {
    d->iDuplex = 2;
    d->dmDuplex = DMDUP_HORIZONTAL;
  }
}

// ---------------------------------------------------------------- paper steps
// The paper index (model papers, then user papers) whose paper id is `id`: the first
// model paper with it, else the user paper it numbers; -1 when none.
INT32 PaperIndexById(DriverInstance* inst, BYTE* settings, const PaperScan& c, INT32 id) {
  const PaperRecord* papers = Papers(inst);
  for (DWORD i = 0; i < c.n; ++i)
    if (static_cast<INT32>(papers[i].dwPaperId) == id) return static_cast<INT32>(i);
  if (c.u > 0) {
    // User papers are numbered without gaps from this id. With 40 model papers and a first id of
    // 500, id 501 gives index 40 + 1 = 41.
    const INT32 first = GetFirstUserPaperId(inst, settings);
    if (id >= first && id < first + c.u) return static_cast<INT32>(c.n) + (id - first);
  }
  return -1;
}

// The paper index whose form name equals `formName`, model papers first; -1 when none.
INT32 PaperIndexByFormName(DriverInstance* inst, BYTE* settings, const PaperScan& c, const WCHAR* formName) {
  // Names are loaded from the language module for the comparison, so a form name saved under
  // another language may not match. A paper whose name cannot be loaded is passed over.
  WCHAR name[CCHFORMNAME];
  for (DWORD i = 0; i < c.n; ++i)
    if (ModelPaperName(inst, i, name) && FormNameEquals(formName, name)) return static_cast<INT32>(i);
  for (INT32 j = 0; j < c.u; ++j)
    if (UserPaperName(inst, settings, j, name) && FormNameEquals(formName, name)) return static_cast<INT32>(c.n) + j;
  return -1;
}

void FindPaperIndex(DriverInstance* inst, BYTE* output, const BYTE* input) {
  // Chooses a paper from the input's public fields and writes the output's public ones. Input and
  // output may be the same buffer, so the flags are copied before dmFields changes. The paper id
  // is tried first, then the form name, then the size.
  const DocumentSettingsBlock* in = reinterpret_cast<const DocumentSettingsBlock*>(input);
  DocumentSettingsBlock* out = DocumentBlock(output);
  const PaperScan c = Counts(inst, output);
  const PaperRecord* papers = Papers(inst);
  const INT32 r = Resolution(inst);
  const DWORD fields = in->dmFields;
  // If the input names nothing usable, the paper the private settings already hold stays.
  INT32 index = out->iPaperSize;
  enum { Undecided, Nearest, Write } next = Undecided;

  if (fields & DM_PAPERSIZE) {
    const INT32 id = S16(in->dmPaperSize);
    const INT32 found = PaperIndexById(inst, output, c, id);
    if (found >= 0) {
      index = found;
      // The custom entry is just a slot for a free size, so finding it leads on to the size
      // search: the wanted size may be that of a listed paper.
      next = found < static_cast<INT32>(c.n) && id == kCustomPaperId ? Nearest : Write;
    }
  }
  if (next == Undecided && (fields & DM_FORMNAME)) {
    const INT32 found = PaperIndexByFormName(inst, output, c, in->dmFormName);
    if (found >= 0) {
      index = found;
      next = found < static_cast<INT32>(c.n) && S16(in->dmPaperSize) == kCustomPaperId ? Nearest : Write;
    }
  }
  if (next == Undecided) next = (fields & kSizeFields) == kSizeFields ? Nearest : Write;

  if (next == Nearest) {
    DWORD bestW = 0xFFFFFFFF, bestH = 0xFFFFFFFF;
    INT32 custom = -1;
    // The public size is in tenths of a millimetre, so the table sizes are converted to that
    // before they are compared.
    const INT32 w = S16(in->dmPaperWidth), h = S16(in->dmPaperLength);
    for (DWORD i = 0; i < c.n; ++i) {
      // The custom slot is remembered but not measured; it is the way out when no listed paper is
      // near.
      if (static_cast<INT32>(papers[i].dwPaperId) == kCustomPaperId) {
        custom = static_cast<INT32>(i);
        continue;
      }
      const DWORD dW = AbsDiff(w, ToTenthsMm(PaperWidth(papers[i]), r));
      const DWORD dH = AbsDiff(h, ToTenthsMm(PaperHeight(papers[i]), r));
      // A paper has to be nearer in both directions to replace the best so far; nearer in width
      // alone is not enough. At equal distance the earlier paper stays.
      if (dW < bestW && dH < bestH) {
        index = static_cast<INT32>(i);
        bestW = dW;
        bestH = dH;
      }
    }
    UserPaperRecord rec;
    for (INT32 j = 0; j < c.u; ++j) {
      if (!UserPaperRecordAt(inst, output, j, &rec)) continue;
      const DWORD dW = AbsDiff(w, ToTenthsMm(rec.iWidth, r));
      const DWORD dH = AbsDiff(h, ToTenthsMm(rec.iHeight, r));
      if (dW < bestW && dH < bestH) {
        index = static_cast<INT32>(c.n) + j;
        bestW = dW;
        bestH = dH;
      }
    }
    // 20 tenths are 2 mm. For 2100 x 2970 against Letter's 2159 x 2794 the differences are 59 and
    // 176, so with no closer paper the custom slot is taken.
    if (custom >= 0 && std::max(bestW, bestH) > 20) index = custom;
  }

  // Write the public paper fields.
  out->dmFields |= DM_FORMNAME | DM_PAPERSIZE;
  // A stored index can be stale, for instance after user papers were removed; it then falls back
  // to the first paper.
  if (index < 0 || index >= static_cast<INT32>(c.n) + c.u) index = 0;
  if (index < static_cast<INT32>(c.n)) {
    const PaperRecord& p = papers[index];
    WCHAR name[CCHFORMNAME];
    // The result is not tested: on failure the name is empty, and an empty form name is written.
    ModelPaperName(inst, index, name);
    SetFormName(out, name);
    out->dmPaperSize = static_cast<WORD>(p.dwPaperId);
    if (static_cast<INT32>(p.dwPaperId) == kCustomPaperId) {
      WORD pw, pl;
      // A custom paper keeps the size asked for when both parts were given; otherwise the private
      // size is converted. Both values are read before either is written, since the buffers may be
      // the same.
      if ((fields & kSizeFields) == kSizeFields) {
        pw = in->dmPaperWidth;
        pl = in->dmPaperLength;
      } else {
        pw = static_cast<WORD>(ToTenthsMm(out->iPaperWidth, r));
        pl = static_cast<WORD>(ToTenthsMm(out->iPaperHeight, r));
      }
      out->dmPaperWidth = pw;
      out->dmPaperLength = pl;
      out->dmFields |= kSizeFields;
    } else {
      out->dmPaperWidth = static_cast<WORD>(ToTenthsMm(PaperWidth(p), r));
      out->dmPaperLength = static_cast<WORD>(ToTenthsMm(PaperHeight(p), r));
    }
  } else {
    const INT32 j = index - static_cast<INT32>(c.n);
    UserPaperRecord rec;
    WCHAR name[CCHFORMNAME];
    // If the record cannot be read the public fields stay as they were, apart from the two flags
    // set above.
    if (UserPaperRecordAt(inst, output, j, &rec)) {
      UserPaperName(inst, output, j, name);
      SetFormName(out, name);
      out->dmPaperSize = static_cast<WORD>(rec.iPaperId);
      out->dmPaperWidth = static_cast<WORD>(ToTenthsMm(rec.iWidth, r));
      out->dmPaperLength = static_cast<WORD>(ToTenthsMm(rec.iHeight, r));
    }
  }
}

void SetPublicPaperFromIndex(DriverInstance* inst, BYTE* output, const BYTE* input) {
  DocumentSettingsBlock* out = DocumentBlock(output);
  const PaperScan c = Counts(inst, output);
  const PaperRecord* papers = Papers(inst);
  const INT32 r = Resolution(inst);
  out->dmFields |= DM_FORMNAME | DM_PAPERSIZE;
  // The private index is the source here and is not corrected. Outside both ranges it leaves the
  // paper fields unchanged.
  const INT32 index = out->iPaperSize;
  if (index >= 0 && index < static_cast<INT32>(c.n)) {
    const PaperRecord& p = papers[index];
    WCHAR name[CCHFORMNAME];
    ModelPaperName(inst, index, name);
    SetFormName(out, name);
    out->dmPaperSize = static_cast<WORD>(p.dwPaperId);
    if (static_cast<INT32>(p.dwPaperId) == kCustomPaperId) {
      const SizePair maxSize = Item<SizePair>(inst, MI_MaxCustomSize);
      const SizePair minSize = Item<SizePair>(inst, MI_MinCustomSize);
      INT32 w = ToTenthsMm(out->iPaperWidth, r), h = ToTenthsMm(out->iPaperHeight, r);
      // The limits are kept in private units, so they are converted first and the comparison is
      // made in tenths of a millimetre, the unit the public fields need.
      h = Clamp(h, ToTenthsMm(minSize.cy, r), ToTenthsMm(maxSize.cy, r));
      w = Clamp(w, ToTenthsMm(minSize.cx, r), ToTenthsMm(maxSize.cx, r));
      out->dmPaperLength = static_cast<WORD>(h);
      out->dmPaperWidth = static_cast<WORD>(w);
      out->dmFields |= kSizeFields;
    } else {
      out->dmPaperWidth = static_cast<WORD>(ToTenthsMm(PaperWidth(p), r));
      out->dmPaperLength = static_cast<WORD>(ToTenthsMm(PaperHeight(p), r));
    }
  } else if (index >= static_cast<INT32>(c.n) && index < static_cast<INT32>(c.n) + c.u) {
    const INT32 j = index - static_cast<INT32>(c.n);
    WCHAR name[CCHFORMNAME];
    // Unlike a model paper, a user paper without a readable name gets a fixed placeholder name.
    if (UserPaperName(inst, output, j, name))
      SetFormName(out, name);
    else
      SetFormName(out, g_szUnknownFormName);
    UserPaperRecord rec;
    if (UserPaperRecordAt(inst, output, j, &rec)) {
      out->dmPaperSize = static_cast<WORD>(rec.iPaperId);
      out->dmPaperWidth = static_cast<WORD>(ToTenthsMm(rec.iWidth, r));
      out->dmPaperLength = static_cast<WORD>(ToTenthsMm(rec.iHeight, r));
    }
  }
}

void FindPaperId(DriverInstance* inst, BYTE* output, const BYTE* input) {
  // Chooses a paper from the input's public fields and writes the output's private index and size.
  // The form name comes first here, then the id, and the size last.
  const DocumentSettingsBlock* in = reinterpret_cast<const DocumentSettingsBlock*>(input);
  DocumentSettingsBlock* out = DocumentBlock(output);
  const PaperScan c = Counts(inst, output);
  const PaperRecord* papers = Papers(inst);
  const INT32 r = Resolution(inst);
  const DWORD fields = in->dmFields;
  INT32 index = 0;
  bool custom = false;
  enum { Undecided, Nearest, Write } next = Undecided;

  // A model paper found by name or id that is the custom size asks for the nearest.
  auto take = [&](INT32 found) {
    index = found;
    // The test looks at the table's id and not at the input's, because the name may have led here
    // while dmPaperSize says something else.
    custom = found < static_cast<INT32>(c.n) && static_cast<INT32>(papers[found].dwPaperId) == kCustomPaperId;
    next = custom ? Nearest : Write;
  };
  if (fields & DM_FORMNAME) {
    const INT32 found = PaperIndexByFormName(inst, output, c, in->dmFormName);
    if (found >= 0) take(found);
  }
  if (next == Undecided && (fields & DM_PAPERSIZE)) {
    const INT32 found = PaperIndexById(inst, output, c, S16(in->dmPaperSize));
    if (found >= 0) take(found);
  }
  if (next == Undecided) {
    // With no name, no id and no full size the first paper is taken.
    if ((fields & kSizeFields) != kSizeFields) {
      index = 0;
      next = Write;
    } else {
      next = Nearest;
    }
  }
  if (next == Nearest) {
    DWORD best = 0xFFFFFFFF;
    INT32 customIndex = -1;
    const INT32 w = S16(in->dmPaperWidth), h = S16(in->dmPaperLength);
    for (DWORD i = 0; i < c.n; ++i) {
      if (static_cast<INT32>(papers[i].dwPaperId) == kCustomPaperId) {
        customIndex = static_cast<INT32>(i);
        continue;
      }
      // The distance is the larger of the two differences, so one good side cannot hide a bad one:
      // 59 and 176 count as 176.
      const DWORD d = std::max(AbsDiff(h, ToTenthsMm(PaperHeight(papers[i]), r)),
                               AbsDiff(w, ToTenthsMm(PaperWidth(papers[i]), r)));
      // Strictly less, so of equally near papers the first wins, and model papers win over user
      // papers.
      if (d < best) {
        best = d;
        index = static_cast<INT32>(i);
      }
    }
    UserPaperRecord rec;
    for (INT32 j = 0; j < c.u; ++j) {
      if (!UserPaperRecordAt(inst, output, j, &rec)) continue;
      const DWORD d = std::max(AbsDiff(h, ToTenthsMm(rec.iHeight, r)), AbsDiff(w, ToTenthsMm(rec.iWidth, r)));
      if (d < best) {
        best = d;
        index = static_cast<INT32>(c.n) + j;
      }
    }
    // More than 2 mm away from every listed paper means a custom size. If nothing was measured the
    // distance is still at its maximum, and the custom slot is taken too.
    if (customIndex >= 0 && best > 20) {
      index = customIndex;
      custom = true;
    }
    // The size asked for is kept, within the model's limits. If the custom paper was named but a
    // listed one lies within 2 mm, the index is the listed paper's and the size still the
    // caller's.
    if (custom && (fields & kSizeFields) == kSizeFields) {
      const SizePair maxSize = Item<SizePair>(inst, MI_MaxCustomSize);
      const SizePair minSize = Item<SizePair>(inst, MI_MinCustomSize);
      // Here the caller's tenths of a millimetre are turned into private units first, as the
      // limits are already in those.
      out->iPaperWidth = Clamp(ToPrivateUnits(w, r), minSize.cx, maxSize.cx);
      out->iPaperHeight = Clamp(ToPrivateUnits(h, r), minSize.cy, maxSize.cy);
      out->iPaperSize = index;
      return;
    }
  }
  // Write the private paper fields.
  if (index >= 0 && index < static_cast<INT32>(c.n)) {
    out->iPaperSize = index;
    out->iPaperWidth = PaperWidth(papers[index]);
    out->iPaperHeight = PaperHeight(papers[index]);
    return;
  }
  UserPaperRecord rec;
  // A user paper counts only if its record can be read; otherwise the first model paper below
  // takes over.
  if (index >= static_cast<INT32>(c.n) && UserPaperRecordAt(inst, output, index - static_cast<INT32>(c.n), &rec)) {
    out->iPaperSize = index;
    out->iPaperWidth = rec.iWidth;
    out->iPaperHeight = rec.iHeight;
    return;
  }
  out->iPaperSize = 0;
  // A model without papers keeps the old private size, since there is no record to read one from.
  if (c.n > 0) {
    out->iPaperWidth = PaperWidth(papers[0]);
    out->iPaperHeight = PaperHeight(papers[0]);
  }
}

void SetPublicPaperFromId(DriverInstance* inst, BYTE* settings, INT32 paperId) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const PaperScan c = Counts(inst, settings);
  const PaperRecord* papers = Papers(inst);
  const INT32 r = Resolution(inst);
  // The public field has 16 bits, so both sides are cut to that before they are compared; an id
  // that was stored in a WORD then matches its table entry again.
  const INT32 id = static_cast<INT16>(paperId);
  for (DWORD i = 0; i < c.n; ++i) {
    // The first matching model paper is written in full, with size, flags and name, and ends the
    // search before user papers are looked at.
    if (static_cast<INT32>(static_cast<INT16>(papers[i].dwPaperId)) != id) continue;
    d->dmPaperSize = static_cast<WORD>(paperId);
    d->dmPaperWidth = static_cast<WORD>(ToTenthsMm(PaperWidth(papers[i]), r));
    d->dmPaperLength = static_cast<WORD>(ToTenthsMm(PaperHeight(papers[i]), r));
    d->dmFields |= kSizeFields;
    WCHAR name[CCHFORMNAME];
    ModelPaperName(inst, i, name);
    SetFormName(d, name);
    return;
  }
  if (c.u > 0) {
    const INT32 first = GetFirstUserPaperId(inst, settings);
    if (paperId >= first && paperId < first + c.u) {
      WCHAR name[CCHFORMNAME];
      d->dmPaperSize = static_cast<WORD>(paperId);
      d->dmFields |= DM_FORMNAME | DM_PAPERSIZE;
      if (UserPaperName(inst, settings, paperId - first, name)) SetFormName(d, name);
    }
  }
}

void SetPrivatePaperFromId(DriverInstance* inst, BYTE* settings, INT32 paperId) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const PaperScan c = Counts(inst, settings);
  const PaperRecord* papers = Papers(inst);
  for (DWORD i = 0; i < c.n; ++i) {
    if (static_cast<INT32>(papers[i].dwPaperId) != paperId) continue;
    d->iPaperSize = static_cast<INT32>(i);
    // For the custom paper only the index changes: the private size already holds what the user
    // asked for, and the table has no better one.
    if (paperId != kCustomPaperId) {
      d->iPaperWidth = PaperWidth(papers[i]);
      d->iPaperHeight = PaperHeight(papers[i]);
    }
    return;
  }
  if (c.u > 0) {
    const INT32 first = GetFirstUserPaperId(inst, settings);
    UserPaperRecord rec;
    // Index and size change together or not at all, so an unreadable record cannot leave the index
    // of one paper with the size of another.
    if (paperId >= first && paperId < first + c.u && UserPaperRecordAt(inst, settings, paperId - first, &rec)) {
      d->iPaperSize = static_cast<INT32>(c.n) + (paperId - first);
      d->iPaperWidth = rec.iWidth;
      d->iPaperHeight = rec.iHeight;
    }
  }
}

INT32 TranslatePaperId(DriverInstance* inst, BYTE* settings, INT32 key, INT32 mode, INT32 fallback,
                       INT32* notFound) {
  if (notFound) *notFound = 1;
  const PaperScan c = Counts(inst, settings);
  const PaperRecord* papers = Papers(inst);
  INT32 answer = 0;
  // Here the key is a combined index and the result a paper id. A model paper must pass its
  // script, while a user paper has none and needs just a valid index.
  if (mode == TM_PrivateToPublic) {
    if (key >= 0 && key < static_cast<INT32>(c.n)) {
      if (PaperOffered(inst, key, settings, mode)) {
        answer = static_cast<INT32>(papers[key].dwPaperId);
        if (notFound) *notFound = 0;
      }
    } else if (key >= static_cast<INT32>(c.n) && key < static_cast<INT32>(c.n) + c.u) {
      answer = GetFirstUserPaperId(inst, settings) + (key - static_cast<INT32>(c.n));
      if (notFound) *notFound = 0;
    }
    return answer;
  }
  if (mode != TM_CheckPublic) return 0;
  auto offered = [&](INT32 id) -> bool {
    for (DWORD i = 0; i < c.n; ++i)
      if (static_cast<INT32>(papers[i].dwPaperId) == id && PaperOffered(inst, i, settings, mode)) return true;
    if (c.u > 0) {
      const INT32 first = GetFirstUserPaperId(inst, settings);
      UserPaperRecord rec;
      // For a user paper a number in range is not enough: its record has to be readable as well.
      if (id >= first && id < first + c.u && UserPaperRecordAt(inst, settings, id - first, &rec)) return true;
    }
    return false;
  };
  // As in SearchBinOptions, the fallback is tried first and the key overrides it, and notFound
  // stays 1 if only the fallback was offered.
  if (offered(fallback)) answer = fallback;
  if (offered(key)) {
    answer = key;
    if (notFound) *notFound = 0;
  }
  return answer;
}

INT32 TranslatePaperSize(DriverInstance* inst, BYTE* output, const BYTE* input, INT32 mode, WORD* source,
                         INT16 fallbackId, INT32* flag) {
  // Lives until the function returns, so it spans the user-paper lookups below and the
  // FreeUserPapers call.
  UserPaperLock lock;
  DocumentSettingsBlock* out = DocumentBlock(output);
  INT32 localFlag = 1;
  // Callers may pass null, but the steps below read the flag, so a local one stands in.
  if (flag == nullptr) flag = &localFlag;
  INT32 id = 0;
  switch (mode) {
    case TM_PrivateToPublic:
      SetPublicPaperFromIndex(inst, output, input);
      // The paper just written is checked again, now with the scripts: it may exist in the table
      // and still not be offered with these settings.
      id = TranslatePaperId(inst, output, S16(out->dmPaperSize), TM_CheckPublic, fallbackId, flag);
      break;
    case TM_PublicToPrivate:
      FindPaperId(inst, output, input);
      id = TranslatePaperId(inst, output, out->iPaperSize, TM_PrivateToPublic, 0, flag);
      break;
    default:
      FindPaperIndex(inst, output, input);
      id = TranslatePaperId(inst, output, S16(out->dmPaperSize), TM_CheckPublic, fallbackId, flag);
      break;
  }
  // In the public modes, an id with the flag still at 1 means that the fallback replaced a refused
  // paper. The paper fields still describe the refused one and have to be rewritten.
  if (*flag == 1 && id != 0) {
    if (mode == TM_PublicToPrivate)
      SetPrivatePaperFromId(inst, output, id);
    else
      SetPublicPaperFromId(inst, output, id);
  }
  const INT32 p = ResolveUserPaperId(inst, output, id);

  // The bin walk: does the source accept the paper, and which bin would?
  const DWORD* table = Item<const DWORD*>(inst, MI_BinPaperTable);
  const INT32 src = source ? S16(*source) : 0;
  // The group-end mark doubles as "no bin yet", as it cannot be a bin that was read.
  DWORD chosen = kBinGroupEnd;
  bool accepted = false;
  for (DWORD pos = 0; table && pos < kMaxBinTableWords && table[pos] != kBinTableEnd;) {
    const DWORD bin = table[pos++];
    bool lists = false;
    while (pos < kMaxBinTableWords && table[pos] != kBinGroupEnd) {
      if (table[pos] == kAnyPaper || static_cast<INT32>(table[pos]) == p) lists = true;
      ++pos;
    }
    ++pos;  // the group end
    // The first bin that takes the paper is remembered as the replacement, so table order is the
    // order of preference.
    if (chosen == kBinGroupEnd && lists) chosen = bin;
    if (S16(static_cast<WORD>(bin)) == src) {
      if (lists) {
        // A source that takes the paper clears the flag as well, even when the paper itself came
        // from the fallback.
        accepted = true;
        *flag = 0;
      }
      // At the wanted source the walk can stop once a replacement is known; otherwise it goes on,
      // because a later group may still take the paper.
      if (chosen != kBinGroupEnd) break;
    }
  }
  // The caller's source is changed in place. Callers pass a copy and write it back to
  // dmDefaultSource, so paper and source stay a pair the model allows.
  if (!accepted && source) *source = static_cast<WORD>(chosen);
  if (inst->pHost && inst->pHost->side == DS_Graphics) FreeUserPapers();
  return mode == TM_PublicToPrivate ? out->iPaperSize : S16(out->dmPaperSize);
}

// ---------------------------------------------------------------- public-field slots
INT32 WINAPI MapPublicOrientation(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  INT32 v = SearchValueMap(Map(inst, MI_OrientationMap), S16(DefaultDevmode(inst)->dmOrientation),
                           S16(d->dmOrientation), TM_PublicToPrivate, nullptr);
  // The public field knows one landscape only. fRotatedLandscape, set by UpdatePublicDevmode when
  // the private value was 2, brings the rotated one back; portrait, 0, is left alone.
  if (v != 0 && d->fRotatedLandscape) v = 2;
  d->iOrientation = v;
  return 0;
}

INT32 WINAPI MapPublicPaperSize(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  // A copy, because the paper step reads dmDefaultSource's value through this pointer and may
  // replace it.
  WORD source = d->dmDefaultSource;
  INT32 index = TranslatePaperSize(inst, settings, settings, TM_PublicToPrivate, &source,
                                   static_cast<INT16>(d->dmPaperSize), nullptr);
  d->dmDefaultSource = source;
  d->iPaperSize = index;
  // The paper's index is returned here, while the neighbouring functions return 0.
  return index;
}

INT32 WINAPI MapPublicPaperSource(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  // Stores the bin's position in the table, not its public value. UpdatePublicDevmode uses it as
  // an index again.
  d->iPaperSource = SearchBinOptions(inst, settings, S16(DefaultDevmode(inst)->dmDefaultSource),
                                     S16(d->dmDefaultSource), TM_PublicToPrivate, nullptr);
  return 0;
}

INT32 WINAPI MapPublicCopies(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  // The limit depends on dmDefaultSource, so this belongs after the paper step that may change it.
  d->iCopies = ClampCopies(S16(d->dmCopies), GetMaxCopies(inst, settings));
  return 0;
}

INT32 WINAPI MapPublicDuplex(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const FeatureDefault* f = Item<const FeatureDefault*>(inst, MI_DuplexDefault);
  // Maps without asking whether duplex is offered and without touching its flag;
  // UpdatePrivateDevmode does both itself.
  d->iDuplex = SearchValueMap(Map(inst, MI_DuplexMap), f ? f->iDefault : 0, S16(d->dmDuplex), TM_PublicToPrivate,
                              nullptr);
  return 0;
}

// ---------------------------------------------------------------- the updates
void WINAPI UpdatePrivateDevmode(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const DocumentSettingsBlock* def = DefaultDevmode(inst);
  MapPublicOrientation(inst, settings);
  // Paper comes before source and copies: it may move dmDefaultSource to a bin that takes the
  // paper, and both later steps read that field.
  MapPublicPaperSize(inst, settings);
  MapPublicPaperSource(inst, settings);
  MapPublicCopies(inst, settings);
  d->iColour = SearchValueMap(Map(inst, MI_ColorMap), S16(def->dmColor), S16(d->dmColor), TM_PublicToPrivate, nullptr);
  INT32 featureDefault = 0;
  // The flag follows the offer, not the caller's wish. When duplex is not offered the flag goes
  // and iDuplex keeps its old value.
  if (FeatureOffered(inst, MI_DuplexDefault, settings, &featureDefault)) {
    d->iDuplex = SearchValueMap(Map(inst, MI_DuplexMap), featureDefault, S16(d->dmDuplex), TM_PublicToPrivate, nullptr);
    d->dmFields |= DM_DUPLEX;
  } else {
    d->dmFields &= ~DM_DUPLEX;
  }
  d->iTTOption =
      SearchValueMap(Map(inst, MI_TrueTypeMap), S16(def->dmTTOption), S16(d->dmTTOption), TM_PublicToPrivate, nullptr);
  // The key is the vertical resolution and the fallback the default print quality; both are looked
  // up in the same map.
  d->iResolution = SearchValueMap(Map(inst, MI_ResolutionMap), S16(def->dmPrintQuality), S16(d->dmYResolution),
                                  TM_PublicToPrivate, nullptr);
  if (FeatureOffered(inst, MI_CollateDefault, settings, &featureDefault)) {
    d->iCollate =
        SearchValueMap(Map(inst, MI_CollateMap), featureDefault, S16(d->dmCollate), TM_PublicToPrivate, nullptr);
    d->dmFields |= DM_COLLATE;
  } else {
    d->dmFields &= ~DM_COLLATE;
  }
  // Applies to the instance's own default buffer and not to a copy of it, as the pointers are
  // compared. These start values overwrite what the mapping left.
  if (settings == inst->pDefaultSettings && PrinterBlock(inst, settings)->szPedestal == 0) {
    d->iTabPaperType = 2;
    d->iMeasurementUnits = 1;
    // The watermark add-on may be absent, and then there is no block to fill.
    if (WatermarkDevmodeBlock* w = FindWatermarkDocBlock(settings, inst)) {
      w->iSelectedItem = 0;
      w->bTransparent = 1;
      w->bOutline = 0;
      w->bFirstPageOnly = 0;
      w->bMetricUnits = 1;
    }
  }
  FixupCustomPaperSize(settings);
  // The model's rule comes last and sees the finished settings, so what it changes stands.
  RunRuleScript(inst, settings, nullptr, TM_PublicToPrivate);
}

void WINAPI UpdatePublicDevmode(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const DocumentSettingsBlock* def = DefaultDevmode(inst);
  // Colour comes straight from iColourModel, with no map and no default involved.
  d->dmColor = d->iColourModel != 0 ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  // Saved before the orientation is mapped to its public value, where the difference between the
  // two landscapes is lost.
  d->fRotatedLandscape = d->iOrientation == 2 ? 1 : 0;
  // Scale is a percentage held between 10 and 400: 5 becomes 10, 500 becomes 400. Without its flag
  // the field is left alone.
  if (d->dmFields & DM_SCALE) d->dmScale = static_cast<WORD>(Clamp(d->iScale, 10, 400));
  const INT32 resolution = SearchValueMap(Map(inst, MI_ResolutionMap), S16(def->dmPrintQuality), d->iResolution,
                                          TM_PrivateToPublic, nullptr);
  d->dmYResolution = static_cast<WORD>(resolution);
  // With the vertical resolution in use both public fields get the same value, so they cannot
  // disagree.
  if (d->dmFields & DM_YRESOLUTION) d->dmPrintQuality = static_cast<WORD>(resolution);
  d->dmOrientation = static_cast<WORD>(SearchValueMap(Map(inst, MI_OrientationMap), S16(def->dmOrientation),
                                                      d->iOrientation, TM_PrivateToPublic, nullptr));
  const INT32 bin = d->iPaperSource;
  // The index may be stale or the bin refused by its script; the default's source is used then.
  // The range test must come first, since BinOffered reads the table.
  if (bin >= 0 && static_cast<DWORD>(bin) < BinCount(inst) && BinOffered(inst, bin, settings, 0))
    d->dmDefaultSource = static_cast<WORD>(Bins(inst)[bin].dwBinValue);
  else
    d->dmDefaultSource = def->dmDefaultSource;
  WORD source = d->dmDefaultSource;
  // The id is read before the paper step overwrites the field. It serves as the fallback if the
  // new paper is not offered.
  const INT16 before = static_cast<INT16>(d->dmPaperSize);
  const INT32 paper = TranslatePaperSize(inst, settings, settings, TM_PrivateToPublic, &source, before, nullptr);
  d->dmDefaultSource = source;
  d->dmPaperSize = static_cast<WORD>(paper);
  // Follows the write to dmDefaultSource above, so the limit is that of the final bin.
  d->dmCopies = static_cast<WORD>(ClampCopies(d->iCopies, GetMaxCopies(inst, settings)));
  INT32 featureDefault = 0;
  if (FeatureOffered(inst, MI_DuplexDefault, settings, &featureDefault)) {
    d->dmDuplex = static_cast<WORD>(
        SearchValueMap(Map(inst, MI_DuplexMap), featureDefault, d->iDuplex, TM_PrivateToPublic, nullptr));
    d->dmFields |= DM_DUPLEX;
  } else {
    d->dmFields &= ~DM_DUPLEX;
  }
  d->dmTTOption = PrinterBlock(inst, settings)->fUsePrinterFonts ? DMTT_SUBDEV : DMTT_DOWNLOAD;
  if (FeatureOffered(inst, MI_CollateDefault, settings, &featureDefault)) {
    d->dmCollate = static_cast<WORD>(
        SearchValueMap(Map(inst, MI_CollateMap), featureDefault, d->iCollate, TM_PrivateToPublic, nullptr));
    d->dmFields |= DM_COLLATE;
  } else {
    d->dmFields &= ~DM_COLLATE;
  }
  // dmMediaType is a DWORD, so this one needs the wide map; the 16-bit search would not fit its
  // values.
  d->dmMediaType = static_cast<DWORD>(SearchWideValueMap(Map(inst, MI_MediaTypeMap), static_cast<INT32>(def->dmMediaType),
                                                         d->iMediaType, TM_PrivateToPublic, nullptr));
  FixupCustomPaperSize(settings);
  RunRuleScript(inst, settings, nullptr, TM_PrivateToPublic);
}

void MapPublicDevmodeFields(DriverInstance* inst, BYTE* settings) {
  DocumentSettingsBlock* d = DocumentBlock(settings);
  const DocumentSettingsBlock* def = DefaultDevmode(inst);
  // In this mode public values go in and come out: one the model's map lists stays as it is, and
  // another is replaced by the default's. No private field is mapped here.
  d->dmOrientation = static_cast<WORD>(SearchValueMap(Map(inst, MI_OrientationMap), S16(def->dmOrientation),
                                                      S16(d->dmOrientation), TM_CheckPublic, nullptr));
  d->dmDefaultSource = static_cast<WORD>(SearchBinOptions(inst, settings, S16(def->dmDefaultSource),
                                                          S16(d->dmDefaultSource), TM_CheckPublic, nullptr));
  // The source was checked first and is then matched to the paper, so it may change a second time
  // before the copies limit reads it.
  WORD source = d->dmDefaultSource;
  const INT32 paper = TranslatePaperSize(inst, settings, settings, TM_CheckPublic, &source,
                                         static_cast<INT16>(d->dmPaperSize), nullptr);
  d->dmDefaultSource = source;
  d->dmPaperSize = static_cast<WORD>(paper);
  d->dmCopies = static_cast<WORD>(ClampCopies(S16(d->dmCopies), GetMaxCopies(inst, settings)));
  d->dmColor = static_cast<WORD>(
      SearchValueMap(Map(inst, MI_ColorMap), S16(def->dmColor), S16(d->dmColor), TM_CheckPublic, nullptr));
  INT32 featureDefault = 0;
  if (FeatureOffered(inst, MI_DuplexDefault, settings, &featureDefault)) {
    d->dmDuplex = static_cast<WORD>(
        SearchValueMap(Map(inst, MI_DuplexMap), featureDefault, S16(d->dmDuplex), TM_CheckPublic, nullptr));
    d->dmFields |= DM_DUPLEX;
  } else {
    d->dmFields &= ~DM_DUPLEX;
  }
  d->dmTTOption = static_cast<WORD>(
      SearchValueMap(Map(inst, MI_TrueTypeMap), S16(def->dmTTOption), S16(d->dmTTOption), TM_CheckPublic, nullptr));
  // Clamped whether or not DM_SCALE is set, unlike in UpdatePublicDevmode.
  d->dmScale = static_cast<WORD>(Clamp(S16(d->dmScale), 10, 400));
  d->dmYResolution = static_cast<WORD>(SearchValueMap(Map(inst, MI_ResolutionMap), S16(def->dmPrintQuality),
                                                      S16(d->dmYResolution), TM_CheckPublic, nullptr));
  if (d->dmFields & DM_YRESOLUTION)
    d->dmPrintQuality = static_cast<WORD>(SearchValueMap(Map(inst, MI_ResolutionMap), S16(def->dmPrintQuality),
                                                         S16(d->dmPrintQuality), TM_CheckPublic, nullptr));
  if (FeatureOffered(inst, MI_CollateDefault, settings, &featureDefault)) {
    d->dmCollate = static_cast<WORD>(
        SearchValueMap(Map(inst, MI_CollateMap), featureDefault, S16(d->dmCollate), TM_CheckPublic, nullptr));
    d->dmFields |= DM_COLLATE;
  } else {
    d->dmFields &= ~DM_COLLATE;
  }
  d->dmMediaType = static_cast<DWORD>(SearchWideValueMap(Map(inst, MI_MediaTypeMap), static_cast<INT32>(def->dmMediaType),
                                                         static_cast<INT32>(d->dmMediaType), TM_CheckPublic, nullptr));
  FixupCustomPaperSize(settings);
  RunRuleScript(inst, settings, nullptr, TM_CheckPublic);
}

// ---------------------------------------------------------------- merge
void WINAPI MergeDevmode(DriverInstance* inst, BYTE* settings, const DEVMODEW* input, DWORD cbInput) {
  // Without settings or defaults there is nothing to merge into, and the call changes nothing.
  if (inst == nullptr || settings == nullptr || inst->pDefaultSettings == nullptr) return;
  DocumentSettingsBlock* out = DocumentBlock(settings);
  const DocumentSettingsBlock* def = DefaultDevmode(inst);
  const DWORD documentSize = std::max<DWORD>(inst->dwOffsetPS, kPublicSize);

  // 1. Settings of another layout start again from the defaults.
  if (out->dmSpecVersion != def->dmSpecVersion) {
    // The length comes from the defaults' own header: a negative value counts as 0, and it is
    // capped so the copy stays inside the document part.
    const DWORD n = std::min<DWORD>(static_cast<DWORD>(std::max<INT32>(def->iPublicDevmodeSize, 0)), documentSize);
    std::memcpy(settings, inst->pDefaultSettings, n);
  }
  // Nothing of a DEVMODE too short to carry its dmFields is used.
  if (input == nullptr || cbInput < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return;

  // The input as far as it arrived, zero-padded to this driver's DEVMODE size: no
  // step reads past what the caller handed in.
  std::vector<BYTE> copy(documentSize, 0);
  // A longer input is cut and a shorter one keeps zeros at its end, so the fixed offsets read
  // below lie inside the buffer.
  std::memcpy(copy.data(), input, std::min(cbInput, documentSize));
  BYTE* in = copy.data();
  const WORD inSpec = ReadAt<WORD>(in, offsetof(DEVMODEW, dmSpecVersion));
  const WORD inDriverVersion = ReadAt<WORD>(in, offsetof(DEVMODEW, dmDriverVersion));
  const WORD inSize = ReadAt<WORD>(in, offsetof(DEVMODEW, dmSize));
  const WORD inExtra = ReadAt<WORD>(in, offsetof(DEVMODEW, dmDriverExtra));
  const DWORD declared = DWORD(inSize) + inExtra;
  // A flag counts only if its field lies within both the declared size and the bytes received.
  // With dmSize 220 but 100 bytes passed, DM_COLLATE is dropped.
  DWORD fIn = MaskFieldsToSize(ReadAt<DWORD>(in, offsetof(DEVMODEW, dmFields)), std::min<DWORD>(inSize, cbInput));
  // The result's flags are gathered apart from out->dmFields, because the paper step changes that
  // field on its way. They are stored at the end.
  DWORD fOut = out->dmFields;

  // 3. Recognise this driver's layouts.
  auto privateHeaderMatches = [&]() {
    // The same version, printer index and session offset mean that the private bytes have this
    // model's layout. Otherwise only public fields are taken.
    return ReadAt<INT32>(in, offsetof(DocumentSettingsBlock, iVersion)) == def->iVersion &&
           ReadAt<INT32>(in, offsetof(DocumentSettingsBlock, iPrinterIndex)) == def->iPrinterIndex &&
           ReadAt<INT32>(in, offsetof(DocumentSettingsBlock, iOffsetSS)) == def->iOffsetSS;
  };
  // All declared bytes must have arrived and must fit. The lower bound makes the header comparison
  // read fields the caller sent, not the zero padding.
  const bool complete = cbInput >= declared && declared <= documentSize &&
                        declared >= offsetof(DocumentSettingsBlock, iOffsetSS) + sizeof(INT32);
  bool copied = false;
  if (complete && inSpec == def->dmSpecVersion && inDriverVersion == def->dmDriverVersion &&
      inSize == def->dmSize && inExtra == def->dmDriverExtra && privateHeaderMatches()) {
    // Just the private part is copied whole. The public fields stay the settings' own until each
    // has been checked below.
    std::memcpy(settings + kPublicSize, in + kPublicSize, inExtra);
    copied = true;
  } else if (complete && inSpec == kOldSpecVersion && inDriverVersion == def->dmDriverVersion &&
             inSize == kOldDevmodeSize && inExtra == def->dmDriverExtra + kOldExtraGrowth && privateHeaderMatches()) {
    // Starts at byte 100, so this also fills the newer public fields from dmCollate on. The check
    // below replaces the ones the model does not allow.
    std::memcpy(settings + kOldDevmodeSize, in + kOldDevmodeSize, inExtra);
    fIn &= kOldFieldMask;
    copied = true;
  }
  if (copied) {
    // The order counts: the header and the string ends are repaired before the public fields are
    // checked, as that check looks up papers and names in these settings.
    StampHeaderFromInstance(inst, settings);
    TerminateNameFields(settings);
    MapPublicDevmodeFields(inst, settings);
    // The check may have added or removed flags, so the earlier copy is out of date.
    fOut = out->dmFields;
  }
  // The paper step and the rule script see only the flags that count.
  std::memcpy(in + offsetof(DEVMODEW, dmFields), &fIn, sizeof(fIn));
  const DocumentSettingsBlock* src = reinterpret_cast<const DocumentSettingsBlock*>(in);

  // 4. The public fields, one by one.
  if ((fIn & DM_ORIENTATION) && InMapFirstColumn(Map(inst, MI_OrientationMap), S16(src->dmOrientation), false)) {
    out->dmOrientation = src->dmOrientation;
    fOut |= DM_ORIENTATION;
  }
  if (fIn & DM_DEFAULTSOURCE) {
    INT32 nf = 1;
    // The settings' current source is the fallback, so an unknown one normally leaves it in place,
    // and the flag is raised only for a real match.
    out->dmDefaultSource = static_cast<WORD>(SearchBinOptions(inst, settings, S16(out->dmDefaultSource),
                                                              S16(src->dmDefaultSource), TM_CheckPublic, &nf));
    if (nf == 0) fOut |= DM_DEFAULTSOURCE;
  }
  // One side of the size without a name or id is ignored. The source must be merged before this,
  // as the paper step may still correct it.
  if ((fIn & (DM_PAPERSIZE | DM_FORMNAME)) || (fIn & kSizeFields) == kSizeFields) {
    WORD source = out->dmDefaultSource;
    INT32 flag = 1;
    const INT32 paper = TranslatePaperSize(inst, settings, in, TM_CheckPublic, &source,
                                           static_cast<INT16>(out->dmPaperSize), &flag);
    out->dmDefaultSource = source;
    out->dmPaperSize = static_cast<WORD>(paper);
    // Only paper flags that the paper step left in the output are taken over, and only when it
    // reported success.
    if (flag == 0) fOut |= out->dmFields & kPaperFields;
  }
  if (fIn & DM_COPIES) {
    const INT32 wanted = S16(src->dmCopies);
    const INT32 copies = ClampCopies(wanted, GetMaxCopies(inst, settings));
    out->dmCopies = static_cast<WORD>(copies);
    // A count that had to be cut is still used, but not marked as granted: 200 with a limit of 99
    // gives 99 copies, and DM_COPIES is not raised.
    if (copies == wanted) fOut |= DM_COPIES;
  }
  if ((fIn & DM_COLOR) && InMapFirstColumn(Map(inst, MI_ColorMap), S16(src->dmColor), false)) {
    out->dmColor = src->dmColor;
    fOut |= DM_COLOR;
  }
  // A model or setting without duplex loses the flag, even if the settings carried it before this
  // merge.
  if (FeatureOffered(inst, MI_DuplexDefault, settings, nullptr)) {
    if ((fIn & DM_DUPLEX) && InMapFirstColumn(Map(inst, MI_DuplexMap), S16(src->dmDuplex), false)) {
      out->dmDuplex = src->dmDuplex;
      fOut |= DM_DUPLEX;
    }
  } else {
    fOut &= ~DM_DUPLEX;
  }
  if ((fIn & DM_TTOPTION) && InMapFirstColumn(Map(inst, MI_TrueTypeMap), S16(src->dmTTOption), false)) {
    out->dmTTOption = src->dmTTOption;
    fOut |= DM_TTOPTION;
  }
  // Needs the flag on both sides, so a caller cannot bring in scaling that the settings do not
  // announce.
  if ((fIn & DM_SCALE) && (fOut & DM_SCALE)) out->dmScale = static_cast<WORD>(Clamp(S16(src->dmScale), 10, 400));
  // The two resolution fields are checked one by one against the same map, so one can be accepted
  // while the other is refused.
  if (fIn & DM_YRESOLUTION) {
    const ValueMap* map = Map(inst, MI_ResolutionMap);
    if (InMapFirstColumn(map, S16(src->dmYResolution), false)) {
      out->dmYResolution = src->dmYResolution;
      fOut |= DM_YRESOLUTION;
    }
    if (InMapFirstColumn(map, S16(src->dmPrintQuality), false)) {
      out->dmPrintQuality = src->dmPrintQuality;
      fOut |= DM_PRINTQUALITY;
    }
  }
  if (FeatureOffered(inst, MI_CollateDefault, settings, nullptr)) {
    if ((fIn & DM_COLLATE) && InMapFirstColumn(Map(inst, MI_CollateMap), S16(src->dmCollate), false)) {
      out->dmCollate = src->dmCollate;
      fOut |= DM_COLLATE;
    }
  } else {
    fOut &= ~DM_COLLATE;
  }
  // Like scale, this needs the flag on both sides, and it has to be in the wide map.
  if ((fIn & DM_MEDIATYPE) && (fOut & DM_MEDIATYPE) &&
      InMapFirstColumn(Map(inst, MI_MediaTypeMap), static_cast<INT32>(src->dmMediaType), true))
    out->dmMediaType = src->dmMediaType;

  // 5. Flags, fix-ups and the model's rule.
  out->dmFields = fOut;
  // Must follow the merged paper and duplex fields: a booklet paper taken from the caller then
  // forces its duplex here.
  FixupCustomPaperSize(settings);
  StampHeaderFromInstance(inst, settings);
  // Repeated for inputs whose private part was not copied, so the settings leave with a valid
  // header and closed strings on either path.
  TerminateNameFields(settings);
  // The script gets the padded copy with its reduced flags, not the caller's memory, so it can
  // compare request and result within this driver's layout.
  RunRuleScript(inst, settings, in, TM_CheckPublic);
}

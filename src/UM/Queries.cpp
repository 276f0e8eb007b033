// The model and settings questions of the service table: setting values, the current
// paper and its geometry, custom-size limits, the About box's module list, and the
// condition scripts in the UI dialect.
#include <algorithm>
#include <cstring>
#include <vector>

#include "UiDll.h"
#include "mdlib/ScriptMachine.h"

// ---------------------------------------------------------------- scripts
LONG WINAPI EvaluateScript(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                           LONG param) {
  // An absent script means no restriction, so the answer is 1 before the override is asked.
  if (script == nullptr) return 1;
  // An override on the instance replaces the interpreter completely; its answer goes back
  // unchanged.
  if (instance && instance->pfnScriptOverride)
    return instance->pfnScriptOverride(instance, script, bufferA, bufferB, param);
  return RunConditionScript(SD_Ui, instance, script, kMaxScriptTokens, bufferA, bufferB, param);
}

// Runs a script through the evaluator in the instance's service table, so a host that put its own
// function in that slot decides the result. With no instance, no table or an empty slot, the local
// EvaluateScript does the work with the same arguments.
INT32 EvaluateScriptViaHost(DriverInstance* instance, const ConditionScript* script, BYTE* bufferA, BYTE* bufferB,
                            LONG param) {
  auto evaluate = instance && instance->pUiServiceTable
                      ? qz::ProcAs<PFN_EvaluateScript>(instance->pUiServiceTable->pfn[kUiServiceEvaluateScript])
                      : nullptr;
  return evaluate ? evaluate(instance, script, bufferA, bufferB, param)
                  : EvaluateScript(instance, script, bufferA, bufferB, param);
}

// Turns a setting location into an address inside the caller's buffer, or null when it does not
// fit. The location is not itself an offset: the instance's PS and SS block offsets are needed to
// resolve it.
BYTE* GetSettingPointer(const DriverInstance* instance, BYTE* buffer, DWORD location) {
  if (instance == nullptr || buffer == nullptr) return nullptr;
  const DWORD offset = ResolveSettingOffset(location, instance->dwOffsetPS, instance->dwOffsetSS);
  // Four bytes must fit: with a size of 100, offset 96 passes and 97 does not. The sum is made in
  // 64 bits because an offset near the top of the DWORD range would wrap to a small number and
  // pass.
  if (static_cast<uint64_t>(offset) + 4 > instance->dwSettingsSize) return nullptr;
  return buffer + offset;
}

// Reads a 32-bit setting. An unknown setting, a null buffer and an offset out of range all give 0,
// so callers cannot tell these from a stored 0.
INT32 ReadSetting(const DriverInstance* instance, BYTE* buffer, int32_t settingId) {
  const SettingLocation location = GetSettingLocation(settingId);
  if (location == 0) return 0;  // a setting the model does not know
  const BYTE* p = GetSettingPointer(instance, buffer, location);
  if (p == nullptr) return 0;
  INT32 v;
  // Copied bytewise, since the offset need not be aligned for an INT32.
  std::memcpy(&v, p, sizeof v);
  return v;
}

namespace {

INT32 ReadSetting16(const DriverInstance* instance, BYTE* buffer, int32_t settingId) {
  const SettingLocation location = GetSettingLocation(settingId);
  if (location == 0) return 0;
  const BYTE* p = GetSettingPointer(instance, buffer, location);
  if (p == nullptr) return 0;
  WORD v;
  std::memcpy(&v, p, sizeof v);
  // The WORD widens without sign: stored 0xFFFF comes back as 65535, not -1.
  return v;
}

const ModelDescriptor* Model(const DriverInstance* instance) { return instance ? instance->pDescriptor : nullptr; }

// The number of pairs of the orientation map before its end marker.
LONG OrientationPairs(const DriverInstance* instance) {
  const ModelDescriptor* d = Model(instance);
  // Without a map no orientation is offered. With one, the count stops at 64 even if no end marker
  // has been met.
  if (d == nullptr || d->pOrientationMap == nullptr) return 0;
  LONG n = 0;
  while (d->pOrientationMap[n].iValue != kValueMapEnd && n < 64) ++n;
  return n;
}

// Finds the current paper and picks its portrait or landscape geometry. The record may turn out to
// be the caller's fallback, so that must live as long as the results are used. A null geometry
// with a non-null record means the paper is known but has no measurements for this orientation.
const PaperGeometry* CurrentGeometry(DriverInstance* instance, BYTE* settings, const PaperRecord** record,
                                     PaperRecord* fallback) {
  *record = GetCurrentPaperRecord(instance, settings, fallback);
  if (*record == nullptr) return nullptr;
  // Public orientation 1 is portrait; any other value, including the 0 of an unmapped setting,
  // takes the landscape geometry.
  return GetPublicOrientation(instance, settings) == 1 ? (*record)->pPortrait : (*record)->pLandscape;
}

bool IsCustom(const PaperRecord* r) { return r && r->dwPaperId == kUserDefinedPaperId; }

// The paper answers of one slot: which value of the current geometry.
enum class PaperValue { Top, Left, Bottom, Right, Width, Height };
LONG PaperAnswer(DriverInstance* instance, BYTE* settings, PaperValue which) {
  PaperRecord fallback{};
  const PaperRecord* record = nullptr;
  const PaperGeometry* g = CurrentGeometry(instance, settings, &record, &fallback);
  if (record == nullptr) return 0;
  const bool portrait = GetPublicOrientation(instance, settings) == 1;
  // A custom paper's size lives in the settings as for portrait, so landscape swaps the two:
  // stored 2100 by 2970 answers width 2970 and height 2100. This comes before the geometry test,
  // so the size is answered even when the record has no geometry.
  if (IsCustom(record)) {
    switch (which) {
      case PaperValue::Width: return ReadSetting(instance, settings, portrait ? SID_iPaperWidth : SID_iPaperHeight);
      case PaperValue::Height: return ReadSetting(instance, settings, portrait ? SID_iPaperHeight : SID_iPaperWidth);
      default: break;
    }
  }
  if (g == nullptr) return 0;
  switch (which) {
    case PaperValue::Top: return g->iTop;
    case PaperValue::Left: return g->iLeft;
    // The bottom margin is what remains of the height: 3300 high, 3200 printable and 50 on top
    // leave 50. A custom paper takes its height from the settings, not from the geometry, so its
    // bottom margin repeats the top one.
    case PaperValue::Bottom: return IsCustom(record) ? g->iTop : g->iHeight - g->iPrintableHeight - g->iTop;
    // The same rule across the sheet: the remainder of the width, or the left margin again for a
    // custom paper.
    case PaperValue::Right: return IsCustom(record) ? g->iLeft : g->iWidth - g->iPrintableWidth - g->iLeft;
    case PaperValue::Width: return g->iWidth;
    case PaperValue::Height: return g->iHeight;
  }
  return 0;
}

}  // namespace

// Looks up the paper the settings select. The result points into the model's table or is the
// caller's fallback, so nothing is to be freed. Null means no model or a negative index.
const PaperRecord* GetCurrentPaperRecord(DriverInstance* instance, BYTE* settings, PaperRecord* fallback) {
  const ModelDescriptor* d = Model(instance);
  if (d == nullptr) return nullptr;
  // An unreadable setting gives 0 here and so selects the first paper of the table.
  const INT32 index = ReadSetting(instance, settings, SID_iPaperSize);
  // Tested before the cast below, which would turn -1 into a huge index and send it on to the
  // hook.
  if (index < 0) return nullptr;
  if (static_cast<DWORD>(index) < d->dwPaperCount && d->pPaperTable) return &d->pPaperTable[index];
  // A paper beyond the model's table: the event hook may know it; this DLL's hook
  // answers nothing, so the zeroed default record stands.
  struct {
    // The hook receives this block by address, so the order and types of its fields are part of
    // the hook's interface. It lives on the stack and is gone after the call.
    BYTE* settings;
    INT32 index;
    PaperRecord* record;
  } frame{settings, index, fallback};
  // The hook's result is ignored; it can answer only by filling the fallback record, which is
  // returned either way.
  if (instance->pfnEventHook) instance->pfnEventHook(instance, settings, 0, 6, &frame, 0);
  return fallback;
}

// Translates the stored orientation into the public number by searching the map's values and
// returning the key of the first match. With pairs of key 1, value 0 and key 2, value 1, a stored
// 1 answers 2. No map or no match gives 0.
INT32 GetPublicOrientation(DriverInstance* instance, BYTE* settings) {
  const ModelDescriptor* d = Model(instance);
  if (d == nullptr || d->pOrientationMap == nullptr) return 0;
  const INT32 value = ReadSetting(instance, settings, SID_iOrientation);
  for (const ValueMapPair* p = d->pOrientationMap; p->iValue != kValueMapEnd; ++p)
    if (p->iValue == value) return p->iKey;
  return 0;
}

// ---------------------------------------------------------------- slots 2, 11-47
void* WINAPI GetModelItemBySelector(DriverInstance* instance, LONG selector) {
  const ModelDescriptor* d = Model(instance);
  if (d == nullptr) return nullptr;
  switch (selector) {
    // The const is cast away only to fit the void pointer result; the sequences still belong to
    // the model and are for reading.
    case 0: return const_cast<CommandSequence*>(d->pJobStartCommands);
    case 1: return const_cast<CommandSequence*>(d->pJobEndCommands);
    case 2: return const_cast<CommandSequence*>(d->pSheetStartCommands);
    case 3: return const_cast<CommandSequence*>(d->pSheetEndCommands);
    case 4: return const_cast<CommandSequence*>(d->pSpareEventCommands);
    default: return nullptr;
  }
}
// The core passes the locations it restores (a list ended by 0); the instance refills
// the whole buffer from the printer's stored settings, so the list is not read.
void WINAPI RestoreDefaultSettings(DriverInstance* instance, BYTE* settings, const DWORD* /*locations*/) {
  if (instance && instance->pfnRefillDefaultSettings) instance->pfnRefillDefaultSettings(instance, settings, 0);
}
BOOL WINAPI HasRestoreDefaults(DriverInstance* instance) {
  // The same test as in RestoreDefaultSettings, so 1 means that a call there reaches the refill
  // function.
  return instance && instance->pfnRefillDefaultSettings ? 1 : 0;
}

namespace {
const ModuleTableEntry* ModuleEntry(const DriverInstance* instance, LONG slot) {
  const ModelDescriptor* d = Model(instance);
  // The negative test must come before the cast, which would make a negative slot a large unsigned
  // one.
  if (d == nullptr || d->pModuleTable == nullptr || slot < 0 || static_cast<DWORD>(slot) >= d->dwModuleCount)
    return nullptr;
  return &d->pModuleTable[slot];
}
// Decides whether a fixed slot, 0 to 30, belongs in the About list: it needs a non-empty file name
// and a role string, with -1 standing for no role. The property sheet slot is left out whatever
// its entry holds.
bool Qualifies(const DriverInstance* instance, LONG slot) {
  const ModelDescriptor* d = Model(instance);
  if (d == nullptr || slot < 0 || slot >= static_cast<LONG>(std::min<DWORD>(d->dwModuleCount, 31)) ||
      slot == MS_PropertySheet)
    return false;
  const ModuleTableEntry* e = ModuleEntry(instance, slot);
  return e && e->pszFileName && e->pszFileName[0] && e->dwRoleStringId != -1;
}
LONG AddOnCount(const DriverInstance* instance) {
  LONG n = static_cast<LONG>(instance->cAddOns);
  const ModuleTableEntry* single = ModuleEntry(instance, MS_SingleAddOn);
  // The instance's count includes the single add-on when the model names one, but that has no pair
  // of slots, so it is taken off: 3 becomes 2.
  if (single && single->pszFileName && single->pszFileName[0]) --n;
  return std::max<LONG>(n, 0);
}
// The module-table slots of the user-interface members of the add-ons the instance
// holds, in add-on order. An add-on pair the model names but whose file is not
// installed has no module and is not one of the driver's modules to list.
std::vector<LONG> InstalledAddOnSlots(const DriverInstance* instance) {
  std::vector<LONG> slots;
  const ModelDescriptor* d = Model(instance);
  const AddOnModuleRecord* records = GetAddOnRecords(instance);
  const bool single = IsModuleNamed(GetModuleTableEntry(d, MS_SingleAddOn));
  // With a single add-on named, record 0 is its own and the pairs start at record 1. Record 1 then
  // maps to slot 32 and record 2 to slot 34; without it, record 0 maps to slot 32.
  for (DWORD i = single ? 1 : 0; records != nullptr && i < instance->cAddOns; ++i) {
    const LONG slot = 32 + 2 * LONG(i - (single ? 1 : 0));
    if (records[i].hModule != nullptr) slots.push_back(slot);
  }
  return slots;
}
LONG QualifyingCount(const DriverInstance* instance) {
  LONG n = 0;
  for (LONG s = 0; s < 31; ++s) n += Qualifies(instance, s) ? 1 : 0;
  return n;
}
// The entry that slots 15 and 16 describe, or NULL.
const ModuleTableEntry* AboutEntry(const DriverInstance* instance, LONG slot) {
  if (Qualifies(instance, slot)) return ModuleEntry(instance, slot);
  // Two slots per pair put the last user-interface member at 2 * count + 30: for two pairs that is
  // slot 34.
  if (slot > 2 * AddOnCount(instance) + 30) return nullptr;
  // This second test is looser than Qualifies: an entry left out of the list, such as the property
  // sheet, is still described when asked for by its slot.
  const ModuleTableEntry* e = ModuleEntry(instance, slot);
  if (e && e->pszFileName && e->dwRoleStringId != -1) return e;
  return nullptr;
}
}  // namespace

// Must count by the same rules as GetAboutModuleSlot, since positions 0 to count - 1 are expected
// to give a slot there.
LONG WINAPI GetAboutModuleCount(DriverInstance* instance) {
  if (instance == nullptr) return 0;
  return QualifyingCount(instance) + LONG(InstalledAddOnSlots(instance).size());
}
// Maps a list position to a module slot, fixed modules first, then installed add-ons. With four
// fixed modules and add-ons in slots 32 and 36, positions 4 and 5 answer 32 and 36, and position 6
// answers -1.
LONG WINAPI GetAboutModuleSlot(DriverInstance* instance, LONG position) {
  if (instance == nullptr || position < 0) return -1;
  LONG seen = 0;
  for (LONG s = 0; s < 31; ++s) {
    if (!Qualifies(instance, s)) continue;
    if (seen++ == position) return s;
  }
  const std::vector<LONG> addOns = InstalledAddOnSlots(instance);
  // Not negative here: the loop has returned for each position below the number of fixed modules.
  const LONG past = position - seen;
  return past < LONG(addOns.size()) ? addOns[size_t(past)] : -1;
}
LONG WINAPI GetAboutModuleRoleId(DriverInstance* instance, LONG slot) {
  const ModuleTableEntry* e = AboutEntry(instance, slot);
  return e ? e->dwRoleStringId : 0;
}
const WCHAR* WINAPI GetAboutModuleFileName(DriverInstance* instance, LONG slot) {
  const ModuleTableEntry* e = AboutEntry(instance, slot);
  return e ? e->pszFileName : nullptr;
}
LONG WINAPI GetAboutModuleFlag(DriverInstance*, LONG slot) {
  return slot == 2 || slot == 5 || slot == 8 || slot == 12 ? 1 : 0;
}

BOOL WINAPI IsPortrait(DriverInstance* instance, BYTE* settings) {
  return GetPublicOrientation(instance, settings) == 1 ? 1 : 0;
}
LONG WINAPI GetMirror(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_fMirror); }
LONG WINAPI GetNegative(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_fNegative); }
LONG WINAPI GetEdgeToEdge(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_fEdge2Edge); }
LONG WINAPI GetPaperFlag(DriverInstance* instance, BYTE* settings) {
  PaperRecord fallback{};
  const PaperRecord* r = GetCurrentPaperRecord(instance, settings, &fallback);
  return r ? r->bFlag : 0;
}
LONG WINAPI GetPaperUnits(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_iPaperUnits); }
// Asks the paper's condition script, through the host's evaluator if there is one. An index
// outside the table is refused without running anything.
BOOL WINAPI IsPaperSizeAllowed(DriverInstance* instance, BYTE* settings, LONG index) {
  const ModelDescriptor* d = Model(instance);
  if (d == nullptr || index < 0 || static_cast<DWORD>(index) >= d->dwPaperCount) return 0;
  return EvaluateScriptViaHost(instance, d->pPaperTable[index].pScript, settings, nullptr, 0);
}
// An orientation is allowed just by being in the map; the settings play no part.
BOOL WINAPI IsOrientationAllowed(DriverInstance* instance, BYTE*, LONG index) {
  return index >= 0 && index < OrientationPairs(instance) ? 1 : 0;
}
LONG WINAPI GetSeparatorLines(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_fMultiSeparatorLines); }
// The custom-size limits come from the model, not from the settings, and are 0 without a model.
LONG WINAPI GetMinPaperWidth(DriverInstance* i, BYTE*) { return Model(i) ? Model(i)->minCustomSize.cx : 0; }
LONG WINAPI GetMinPaperHeight(DriverInstance* i, BYTE*) { return Model(i) ? Model(i)->minCustomSize.cy : 0; }
LONG WINAPI GetMaxPaperWidth(DriverInstance* i, BYTE*) { return Model(i) ? Model(i)->maxCustomSize.cx : 0; }
LONG WINAPI GetMaxPaperHeight(DriverInstance* i, BYTE*) { return Model(i) ? Model(i)->maxCustomSize.cy : 0; }
LONG WINAPI GetScale(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_iScale); }
// wRotation is a 16-bit field: only its own two bytes are read.
LONG WINAPI GetRotation(DriverInstance* i, BYTE* s) { return ReadSetting16(i, s, SID_wRotation); }
LONG WINAPI GetResolution(DriverInstance* i, BYTE*) { return Model(i) ? static_cast<LONG>(Model(i)->dwResolution) : 0; }
LONG WINAPI GetMultiImage(DriverInstance* i, BYTE* s) { return ReadSetting(i, s, SID_iMultiImage); }
LONG WINAPI QueryHookPaperCount(DriverInstance*, BYTE*) { return -1; }
LONG WINAPI QueryHookPaperTable(DriverInstance*, BYTE*) { return -1; }
LONG WINAPI GetTopMargin(DriverInstance* i, BYTE* s) { return PaperAnswer(i, s, PaperValue::Top); }
LONG WINAPI GetLeftMargin(DriverInstance* i, BYTE* s) { return PaperAnswer(i, s, PaperValue::Left); }
LONG WINAPI GetBottomMargin(DriverInstance* i, BYTE* s) { return PaperAnswer(i, s, PaperValue::Bottom); }
LONG WINAPI GetRightMargin(DriverInstance* i, BYTE* s) { return PaperAnswer(i, s, PaperValue::Right); }
LONG WINAPI GetPaperWidth(DriverInstance* i, BYTE* s) { return PaperAnswer(i, s, PaperValue::Width); }
LONG WINAPI GetPaperHeight(DriverInstance* i, BYTE* s) { return PaperAnswer(i, s, PaperValue::Height); }
// Answers 1 or 2 for a custom paper, from the units setting, and 1 when there is no record. Other
// papers carry their own class, which is 0 in a fallback the hook left untouched.
LONG WINAPI GetPaperUnitClass(DriverInstance* instance, BYTE* settings) {
  PaperRecord fallback{};
  const PaperRecord* r = GetCurrentPaperRecord(instance, settings, &fallback);
  if (r == nullptr) return 1;
  if (IsCustom(r)) return ReadSetting(instance, settings, SID_iPaperUnits) ? 2 : 1;
  return r->bUnitClass;
}
LONG WINAPI GetPaperSizeCount(DriverInstance* i, BYTE*) { return Model(i) ? static_cast<LONG>(Model(i)->dwPaperCount) : 0; }
LONG WINAPI GetOrientationCount(DriverInstance* i, BYTE*) { return OrientationPairs(i); }
// This is the unresolved location; GetSettingPointer turns such a value into an offset with the
// instance's block offsets.
LONG WINAPI GetPaperSizeLocation(DriverInstance*) { return GetSettingLocation(SID_iPaperSize); }
LONG WINAPI GetOrientationLocation(DriverInstance*) { return GetSettingLocation(SID_iOrientation); }

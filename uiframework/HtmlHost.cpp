#include "HtmlHost.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ControlFramework.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

HMODULE g_hostModule = nullptr;

std::u16string ModuleFolder(HMODULE module) {
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  std::u16string folder(path, std::min<DWORD>(n, MAX_PATH));
  const size_t slash = folder.find_last_of(u"\\/");
  folder.resize(slash == std::u16string::npos ? 0 : slash + 1);
  return folder;
}

std::u16string ModulePath(HMODULE module) {
  if (module == nullptr) return {};
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::u16string(path, std::min<DWORD>(n, MAX_PATH));
}

// A decimal number with an optional minus sign at *p, kept within 32 bits; *p is left on
// the first character after the digits.
LONG ReadNumber(const char16_t*& p) {
  const bool negative = *p == u'-';
  if (negative) ++p;
  int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) value = std::min<int64_t>(value * 10 + (*p - u'0'), int64_t(INT32_MAX) + 1);
  if (negative) value = -value;
  return LONG(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The comma-separated numbers of a text (blanks around them are skipped).
std::vector<LONG> ReadNumbers(const std::u16string& text) {
  std::vector<LONG> out;
  const char16_t* p = text.c_str();
  while (*p != 0) {
    while (*p == u' ') ++p;
    out.push_back(ReadNumber(p));
    while (*p != 0 && *p != u',') ++p;
    if (*p == u',') ++p;
  }
  return out;
}

std::u16string Decimal(LONG value) {
  WCHAR buf[16];
  wsprintfW(buf, u"%d", value);
  return buf;
}

// ---------------------------------------------------------------- the description tree

// A property as the tree gives it, with its texts loaded.
struct Choice {
  const HtmlNode* node;
  std::u16string name;
};
struct FixedValue {
  std::u16string name, value;
};
struct Property {
  const HtmlNode* node;
  LONG type = kHtmlHidden;
  std::u16string name;
  std::u16string limits;  // type 1 "min,max,step", type 2 "maxLength"
  std::vector<Choice> choices;
  std::vector<FixedValue> fixed;                     // P.S
  std::vector<std::vector<FixedValue>> choiceFixed;  // P.C.S, per choice

  bool IsChoice() const { return type == kHtmlChoice || type == kHtmlChoiceAlt; }
  DWORD CopyLimit() const { return node->dwCapacity < 2 ? kHtmlDefaultTextLimit : node->dwCapacity * 2; }
};

std::u16string Text(SheetState* state, const ItemRecord* item, LONG id) {
  LPCWSTR text = nullptr;
  if (RuntimeHooks().pfnLoadItemText != nullptr)
    text = RuntimeHooks().pfnLoadItemText(state, item, DWORD(id));
  else
    text = GetSheetStringBuf(state, state->hResourceModule, DWORD(id), 0);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string PairText(SheetState* state, const ItemRecord* item, const HtmlNode* leaf, DWORD i) {
  const ItemOption* pair = leaf != nullptr ? leaf->Pair(i) : nullptr;
  return pair != nullptr ? Text(state, item, pair->lValue) : std::u16string();
}

// A leaf's name and value pairs, for the children from 1 on of a node.
std::vector<FixedValue> FixedValues(SheetState* state, const ItemRecord* item, const HtmlNode* node) {
  std::vector<FixedValue> out;
  for (DWORD i = 1; node != nullptr && i < node->dwChildCount; ++i) {
    const HtmlNode* leaf = node->Child(i);
    out.push_back({PairText(state, item, leaf, 0), PairText(state, item, leaf, 1)});
  }
  return out;
}

Property ReadProperty(SheetState* state, const ItemRecord* item, const HtmlNode* node) {
  Property p;
  p.node = node;
  const HtmlNode* header = node->Child(0);
  const HtmlNode* leaf = header != nullptr ? header->Child(0) : nullptr;
  const std::u16string typeAndName = PairText(state, item, leaf, 0);
  const char16_t* t = typeAndName.c_str();
  p.type = ReadNumber(t);
  const size_t comma = typeAndName.find(u',');
  if (comma != std::u16string::npos) p.name = typeAndName.substr(comma + 1);
  p.limits = PairText(state, item, leaf, 1);
  p.fixed = FixedValues(state, item, header);
  for (DWORD i = 1; p.IsChoice() && i < node->dwChildCount; ++i) {
    const HtmlNode* choice = node->Child(i);
    p.choices.push_back({choice, PairText(state, item, choice->Child(0), 0)});
    p.choiceFixed.push_back(FixedValues(state, item, choice));
  }
  return p;
}

// The properties of the item: its option entries from 1 on.
std::vector<Property> ReadProperties(SheetState* state, const ItemRecord* item) {
  std::vector<Property> out;
  const auto* nodes = static_cast<const HtmlNode*>(item->pOptions);
  for (DWORD i = 1; nodes != nullptr && i < item->dwOptionCount; ++i) out.push_back(ReadProperty(state, item, &nodes[i]));
  return out;
}

bool Fires(SheetState* state, const ConditionScript* condition) {
  return ConditionFires(condition, [&](const ConditionScript* c) {
    return EvaluateCondition(state->pServices, state->pClient, c, WorkingBlock(state), CommittedBlock(state)) != FALSE;
  });
}
LPCWSTR TrueFalse(bool b) { return b ? u"True" : u"False"; }

// ---------------------------------------------------------------- values

// The text held at a property's location, read no further than the copy limit and the
// end of the working block.
std::u16string ReadText(SheetState* state, const Property& p) {
  const BYTE* at = GetWorkingPtr(state, p.node->lLocation);
  if (at == nullptr) return {};
  const SIZE_T room = SIZE_T(WorkingBlock(state) + state->cbSettings - at) / sizeof(WCHAR);
  const SIZE_T limit = std::min<SIZE_T>(room, p.CopyLimit());
  std::u16string text;
  for (SIZE_T i = 0; i < limit; ++i) {
    WCHAR c;
    std::memcpy(&c, at + i * sizeof(WCHAR), sizeof c);
    if (c == 0) break;
    text += c;
  }
  return text;
}

// Writes a text at a property's location: at most the copy limit with its NUL, and never
// past the end of the block. TRUE when the stored text changed.
BOOL WriteText(SheetState* state, const Property& p, BYTE* block, LPCWSTR text) {
  const DWORD offset = ResolveSettingLocation(p.node->lLocation, state);
  if (offset >= state->cbSettings) return FALSE;
  const SIZE_T room = (state->cbSettings - offset) / sizeof(WCHAR);
  const SIZE_T limit = std::min<SIZE_T>(room, p.CopyLimit());
  if (limit == 0) return FALSE;
  std::u16string value(text != nullptr ? text : u"");
  if (value.size() > limit - 1) value.resize(limit - 1);
  value.push_back(0);
  BYTE* at = block + offset;
  if (std::memcmp(at, value.data(), value.size() * sizeof(WCHAR)) == 0) return FALSE;
  std::memcpy(at, value.data(), value.size() * sizeof(WCHAR));
  return TRUE;
}

// The value text of a property of type 0 to 3.
std::u16string ValueText(SheetState* state, const Property& p) {
  if (p.type == kHtmlText) return ReadText(state, p);
  const LONG v = GetWorkingInt(state, p.node->lLocation);
  if (p.type == kHtmlInteger) return Decimal(v);
  return v >= 0 && size_t(v) < p.choices.size() ? p.choices[size_t(v)].name : std::u16string();
}

// Takes a value from the host; 1 when the setting changed.
int TakeValue(SheetState* state, const Property& p, LPCWSTR text) {
  if (p.node->lLocation == kNoLocation || text == nullptr) return 0;
  if (p.type == kHtmlText) {
    if (!WriteText(state, p, WorkingBlock(state), text)) return 0;
    state->dwFlags |= kSheetChanged;
    return 1;
  }
  LONG value = 0;
  if (p.IsChoice()) {
    for (size_t i = 0; i < p.choices.size(); ++i)
      if (p.choices[i].name == text) {
        value = LONG(i);
        break;
      }
  } else if (p.type == kHtmlInteger) {
    const char16_t* t = text;
    value = ReadNumber(t);
  } else {
    return 0;
  }
  if (GetWorkingPtr(state, p.node->lLocation) == nullptr || GetWorkingInt(state, p.node->lLocation) == value)
    return 0;
  SetWorkingInt(state, p.node->lLocation, value);
  state->dwFlags |= kSheetChanged;
  return 1;
}

// ---------------------------------------------------------------- messages

void SendToHost(HWND host, UINT msg, HtmlArgList& list) {
  SendMessageW(host, msg, 0, reinterpret_cast<LPARAM>(&list));
}

void SendProperty(HWND host, const std::u16string& name, const std::u16string* value) {
  HtmlArgList list;
  list.AddString(name.c_str());
  if (value != nullptr) list.AddString(value->c_str());
  SendToHost(host, UIM_HTMLPROPERTY, list);
}
void SendProperty(HWND host, const std::u16string& name, const std::u16string& value) {
  SendProperty(host, name, &value);
}

void SendValue(HWND host, SheetState* state, const Property& p) {
  if (p.type >= kHtmlChoice && p.type <= kHtmlChoiceAlt) {
    SendProperty(host, p.name, ValueText(state, p));
  } else {
    SendProperty(host, p.name, nullptr);
  }
}

void SendStates(HWND host, SheetState* state, const Property& p) {
  SendProperty(host, p.name + u".Disable", TrueFalse(Fires(state, p.node->pDisableCondition)));
  SendProperty(host, p.name + u".Hide", TrueFalse(Fires(state, p.node->pCondition)));
}

std::u16string ChoiceName(const Property& p, size_t i) { return p.name + u"." + p.choices[i].name; }
bool ChoiceShown(SheetState* state, const Choice& c) {
  return c.node->pCondition == nullptr || Fires(state, c.node->pCondition);
}

void PushAll(HWND host, SheetState* state, const HtmlHostControl* control, const std::vector<Property>& properties) {
  for (auto [name, text] : {std::pair{u"defaultURL", &control->strDefaultUrl},
                            std::pair{u"searchURL", &control->strSearchUrl}}) {
    const std::u16string value = text->c_str();
    SendProperty(host, name, value.empty() ? nullptr : &value);
  }
  for (const Property& p : properties) {
    if (p.type == kHtmlHidden) continue;
    SendValue(host, state, p);
    const std::vector<LONG> limits = ReadNumbers(p.limits);
    auto limit = [&](size_t i) { return Decimal(i < limits.size() ? limits[i] : 0); };
    if (p.type == kHtmlInteger) {
      SendProperty(host, p.name + u".MinValue", limit(0));
      SendProperty(host, p.name + u".MaxValue", limit(1));
      SendProperty(host, p.name + u".IncStep", limit(2));
    } else if (p.type == kHtmlText) {
      SendProperty(host, p.name + u".MaxLength", limit(0));
    }
    SendStates(host, state, p);
    if (!p.IsChoice()) continue;
    SendProperty(host, p.name + u".Count", Decimal(LONG(p.choices.size())));
    for (size_t i = 0; i < p.choices.size(); ++i)
      SendProperty(host, p.name + u".Group" + Decimal(LONG(i + 1)), p.choices[i].name);
    for (size_t i = 0; i < p.choices.size(); ++i) {
      SendProperty(host, ChoiceName(p, i) + u".Show", TrueFalse(ChoiceShown(state, p.choices[i])));
      for (const FixedValue& f : p.choiceFixed[i]) SendProperty(host, ChoiceName(p, i) + u"." + f.name, f.value);
    }
  }
  for (const Property& p : properties)
    for (const FixedValue& f : p.fixed) SendProperty(host, p.name + u"." + f.name, f.value);
}

void PushUpdate(HWND host, SheetState* state, const std::vector<Property>& properties) {
  for (const Property& p : properties) {
    if (p.type == kHtmlHidden) continue;
    SendValue(host, state, p);
    SendStates(host, state, p);
    for (size_t i = 0; p.IsChoice() && i < p.choices.size(); ++i)
      SendProperty(host, ChoiceName(p, i) + u".Show", TrueFalse(ChoiceShown(state, p.choices[i])));
  }
}

HWND HostWindow(HWND hwndPage, const ItemRecord* item) { return GetDlgItem(hwndPage, int(item->dwControlId)); }

HtmlHostControl* ControlOf(HWND host) {
  return host != nullptr ? static_cast<HtmlHostControl*>(GetPropW(host, kHtmlHostProperty)) : nullptr;
}

// Reads the control header: five texts, the last two lists of numbers (and string ids).
void ReadHeader(SheetState* state, const ItemRecord* item, HtmlHostControl* c) {
  const auto* nodes = static_cast<const HtmlNode*>(item->pOptions);
  const HtmlNode* header = nodes != nullptr && item->dwOptionCount > 0 ? &nodes[0] : nullptr;
  c->strDefaultUrl = PairText(state, item, header, 0).c_str();
  c->strSearchUrl = PairText(state, item, header, 1).c_str();
  c->strRefresh = PairText(state, item, header, 2).c_str();
  const std::vector<LONG> ab = ReadNumbers(PairText(state, item, header, 3));
  c->nOptionA = ab.size() > 0 ? ab[0] : 0;
  c->nOptionB = ab.size() > 1 ? ab[1] : 0;
  const std::vector<LONG> mode = ReadNumbers(PairText(state, item, header, 4));
  auto at = [&](size_t i) { return i < mode.size() ? mode[i] : 0; };
  c->nMode = at(0);
  c->nIconX = at(1);
  c->nIconY = at(2);
  for (int i = 0; i < kHtmlItemTexts; ++i)
    c->strItemText[i] = at(size_t(3 + i)) != 0 ? Text(state, item, at(size_t(3 + i))).c_str() : u"";
}

void AddStyles(HWND hwnd, DWORD styles) {
  SetWindowLongW(hwnd, GWL_STYLE, LONG(DWORD(GetWindowLongW(hwnd, GWL_STYLE)) | styles));
}

void SetUp(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND host = HostWindow(hwndPage, item);
  if (host == nullptr || ControlOf(host) != nullptr) return;
  void* block = PrivateAlloc(sizeof(HtmlHostControl));
  if (block == nullptr) return;
  auto* c = new (block) HtmlHostControl{};
  c->hwndHost = host;
  if (!SetPropW(host, kHtmlHostProperty, c)) {
    c->~HtmlHostControl();
    PrivateFree(block);
    return;
  }
  ReadHeader(state, item, c);
  AddStyles(host, kHtmlClipStyles);
  AddStyles(hwndPage, kHtmlClipStyles);

  {
    HtmlArgList list;
    list.AddString(ModulePath(state->hResourceModule).c_str());
    SendToHost(host, UIM_HTMLSETRESOURCEMODULE, list);
  }
  if (const auto* data = reinterpret_cast<const HtmlControlData*>(GetHtmlControlData(state->pServices, state->pClient))) {
    for (DWORD i = 0; i < data->dwCount; ++i) {
      if (data->pairs[i].pszFirst == nullptr || data->pairs[i].pszSecond == nullptr) continue;
      HtmlArgList list;
      list.AddString(data->pairs[i].pszFirst);
      list.AddString(data->pairs[i].pszSecond);
      SendToHost(host, UIM_HTMLSETPAIR, list);
    }
  }
  auto sendInt = [&](UINT msg, LONG value) {
    HtmlArgList list;
    list.AddInt(value);
    SendToHost(host, msg, list);
  };
  sendInt(UIM_HTMLSETOPTIONA, c->nOptionA);
  sendInt(UIM_HTMLSETMODE, c->nMode);
  if (c->nMode != 0) {
    for (int i = 0; i < kHtmlItemTexts; ++i) {
      HtmlArgList list;
      list.AddInt(kHtmlFirstItemTextCode + i);
      list.AddString(c->nMode >= 2 ? c->strItemText[i].c_str() : u"");
      SendToHost(host, UIM_HTMLSETITEMTEXT, list);
    }
    HtmlArgList list;
    list.AddString(ModulePath(state->hIconModule).c_str());
    list.AddInt(c->nIconX);
    list.AddInt(c->nIconY);
    SendToHost(host, UIM_HTMLSETICONMODULE, list);
  }
  sendInt(UIM_HTMLSETOPTIONB, c->nOptionB);
  {
    HtmlArgList list;
    list.AddString(c->strDefaultUrl.c_str());
    SendToHost(host, UIM_HTMLOPEN, list);
  }
  PushAll(host, state, c, ReadProperties(state, item));
}

}  // namespace

// ---------------------------------------------------------------- the host module

BOOL WINAPI LoadHtmlHostModule(HMODULE module, LPCWSTR) {
  if (g_hostModule != nullptr) return TRUE;
  if (module == nullptr) module = ModuleState().hModule;
  WCHAR name[MAX_PATH] = {};
  if (module == nullptr || LoadStringW(module, kHtmlHostModuleStringId, name, MAX_PATH) <= 0)
    lstrcpynW(name, kDefaultHtmlHostModule, MAX_PATH);
  const std::u16string path = ModuleFolder(module) + name;
  const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  g_hostModule = LoadLibraryW(path.c_str());
  SetErrorMode(previous);
  return TRUE;  // the sheet works without the host
}

BOOL WINAPI FreeHtmlHostModule(HMODULE, LPCWSTR) {
  if (g_hostModule != nullptr) FreeLibrary(g_hostModule);
  g_hostModule = nullptr;
  return TRUE;
}

HMODULE HtmlHostModule() { return g_hostModule; }

// ---------------------------------------------------------------- control type 45

void WINAPI HtmlInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
  if (fFirst) {
    SetUp(hwndPage, item, state);
    return;
  }
  HtmlUpdateItem(hwndPage, item, state);
}

void WINAPI HtmlUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(hwndPage, item, state);
  HWND host = HostWindow(hwndPage, item);
  HtmlHostControl* c = ControlOf(host);
  if (c == nullptr) return;
  PushUpdate(host, state, ReadProperties(state, item));
  HtmlArgList list;
  list.AddString(c->strRefresh.c_str());
  SendToHost(host, UIM_HTMLREFRESH, list);
}

void AppendHtmlResetLocations(const ItemRecord* item, std::vector<DWORD>* locations) {
  if (item == nullptr || item->dwTypeId != kTypeHtmlHost) return;
  const auto* nodes = static_cast<const HtmlNode*>(item->pOptions);
  for (DWORD i = 0; nodes != nullptr && i < item->dwOptionCount; ++i)
    if (nodes[i].fStoreOnReset != 0 && nodes[i].lLocation != kNoLocation)
      locations->push_back(DWORD(nodes[i].lLocation));
}

BOOL WINAPI HtmlResetItem(HWND, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE* defaults) {
  if (fQuery) return FALSE;
  if (defaults == nullptr) defaults = GetDefaultSettingsBuffer(state->pServices, state->pClient);
  if (defaults == nullptr) return FALSE;
  BOOL changed = FALSE;
  for (const Property& p : ReadProperties(state, item)) {
    if (p.type == kHtmlHidden || p.node->lLocation == kNoLocation || p.node->fStoreOnReset == 0) continue;
    const DWORD offset = ResolveSettingLocation(p.node->lLocation, state);
    if (offset >= state->cbSettings) continue;
    if (p.type == kHtmlText) {
      // The default text, read within the defaults buffer (of the sheet's size).
      std::u16string text;
      for (DWORD at = offset; at + sizeof(WCHAR) <= state->cbSettings && text.size() < p.CopyLimit();
           at += sizeof(WCHAR)) {
        WCHAR ch;
        std::memcpy(&ch, defaults + at, sizeof ch);
        if (ch == 0) break;
        text += ch;
      }
      changed |= WriteText(state, p, WorkingBlock(state), text.c_str());
    } else if (p.IsChoice() || p.type == kHtmlInteger) {
      if (uint64_t(offset) + 4 > state->cbSettings) continue;
      LONG value;
      std::memcpy(&value, defaults + offset, sizeof value);
      if (GetWorkingInt(state, p.node->lLocation) != value) {
        SetWorkingInt(state, p.node->lLocation, value);
        changed = TRUE;
      }
    }
  }
  return changed;
}

void WINAPI HtmlDestroyItem(HWND hwndPage, const ItemRecord* item, SheetState*) {
  HWND host = HostWindow(hwndPage, item);
  HtmlHostControl* c = ControlOf(host);
  if (c == nullptr) return;
  RemovePropW(host, kHtmlHostProperty);
  c->~HtmlHostControl();
  PrivateFree(c);
}

int WINAPI HtmlOnNotify(HWND, const ItemRecord* item, SheetState* state, NMHDR* header) {
  if (header == nullptr || header->code != kHtmlNotifyPropertyChanged) return 0;
  const auto* change = reinterpret_cast<const NMHTMLPROPERTY*>(header);
  if (change->pszName == nullptr) return 0;
  for (const Property& p : ReadProperties(state, item))
    if (p.type != kHtmlHidden && p.name == change->pszName) return TakeValue(state, p, change->pszValue);
  return 0;
}

BOOL WINAPI HtmlNeedsUpdate(const ItemRecord* item, SheetState* state) {
  if (item->pVariables == nullptr) return FALSE;
  for (const LONG* v = item->pVariables; *v != kEndOfVariables; ++v) {
    if (GetWorkingInt(state, *v) == GetCommittedInt(state, *v)) continue;
    const BOOL differs = GetWorkingInt(state, item->lLocation) != *v;
    SetWorkingInt(state, item->lLocation, 0);
    return differs;
  }
  return FALSE;
}

void WINAPI HtmlKillActive(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND host = HostWindow(hwndPage, item);
  if (ControlOf(host) == nullptr) return;
  for (const Property& p : ReadProperties(state, item)) {
    if (p.type == kHtmlHidden) continue;
    HtmlArgList list;
    list.AddString(p.name.c_str());
    SendToHost(host, UIM_HTMLGETPROPERTY, list);
    // A host that does not know the property leaves the name an integer: nothing to take.
    if (list.name.kind == kHtmlArgString) TakeValue(state, p, list.GetNameString());
  }
}

void FillHtmlHostType(ControlTypeDescriptor* type) {
  auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
  set(kSlotInitItem, qz::ProcOf(HtmlInitItem));
  set(kSlotUpdateItem, qz::ProcOf(HtmlUpdateItem));
  set(kSlotResetItem, qz::ProcOf(HtmlResetItem));
  set(kSlotDestroyItem, qz::ProcOf(HtmlDestroyItem));
  set(kSlotOnNotify, qz::ProcOf(HtmlOnNotify));
  set(kSlotNeedsUpdate, qz::ProcOf(HtmlNeedsUpdate));
  set(kSlotRegisterWindowClass, qz::ProcOf(LoadHtmlHostModule));
  set(kSlotUnregisterWindowClass, qz::ProcOf(FreeHtmlHostModule));
  set(kSlotOnKillActive, qz::ProcOf(HtmlKillActive));
}

}  // namespace uicore

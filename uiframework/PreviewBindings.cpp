// Control types 12, 13 and 23: the image strip, the paper preview and the page-layout
// preview fed from the settings, and the settings changed by clicks on them.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "ControlFramework.h"
#include "ImageStrip.h"
#include "OptionList.h"
#include "PagePreview.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

// Queries the working block, so the previews follow edits that are not committed yet.
LONG Layout(SheetState* state, int slot) { return QueryLayout(state->pServices, state->pClient, slot, WorkingBlock(state)); }

// Passes both blocks, so a condition can weigh the edited value against the committed one.
BOOL Holds(SheetState* state, const ConditionScript* condition) {
  return EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state));
}

// Keeps the write and the changed flag together; a bare SetWorkingInt would alter the setting
// without flagging the sheet. The committed block stays as it is, which is what lets
// GroupedVariablesChanged see the difference.
void MarkChanged(SheetState* state, LONG location, LONG value) {
  SetWorkingInt(state, location, value);
  state->dwFlags |= kSheetChanged;
}

// Keeps the low 32 bits of the module handle. In a 64-bit build the upper half is dropped, so a
// cast back does not restore the handle.
UINT32 Token(HMODULE module) { return UINT32(reinterpret_cast<UINT_PTR>(module)); }

}  // namespace

// ---------------------------------------------------------------- type 23

void PagePreviewFeed(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND preview = GetDlgItem(hwndPage, int(item->dwControlId));
  if (preview == nullptr) return;
  // The first value is turned round: kIsPortrait answers nonzero for portrait, the preview gets 1
  // for landscape. The others go through as queried, in the order of the struct's fields.
  const PagePreviewValues values = {
      Layout(state, kIsPortrait) ? 0 : 1, Layout(state, kGetMirror), Layout(state, kGetNegative),
      Layout(state, kGetEdgeToEdge),      Layout(state, kGetScale),  Layout(state, kGetRotation)};
  // The struct lives on this stack frame. SendMessageW returns after the window has handled the
  // message, so the pointer holds for the whole call; a posted message would outlive it.
  SendMessageW(preview, UIM_SETPREVIEW, 1, reinterpret_cast<LPARAM>(&values));
  InvalidateRect(preview, nullptr, TRUE);
}

// ---------------------------------------------------------------- type 13

void PaperPreviewFeed(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND preview = GetDlgItem(hwndPage, int(item->dwControlId));
  if (preview == nullptr) return;
  PaperPreviewGeometry g{};
  g.cxPaper = Layout(state, kGetPaperWidth);
  g.cyPaper = Layout(state, kGetPaperHeight);
  // The printable size is the paper less the margins on both sides: a width of 2100 with margins
  // of 50 and 70 gives 1980. The right and bottom margins are not passed on themselves; they
  // follow from paper, printable size and the left or top margin.
  g.cxPrintable = g.cxPaper - Layout(state, kGetLeftMargin) - Layout(state, kGetRightMargin);
  g.cyPrintable = g.cyPaper - Layout(state, kGetTopMargin) - Layout(state, kGetBottomMargin);
  g.xMargin = Layout(state, kGetLeftMargin);
  g.yMargin = Layout(state, kGetTopMargin);
  g.fEnvelope = Layout(state, kGetPaperFlag);
  g.nUnitClass = Layout(state, kGetPaperUnitClass);

  PaperPreviewOptions o{};
  o.fEdgeToEdge = Layout(state, kGetEdgeToEdge);
  o.fLandscape = Layout(state, kIsPortrait) ? 0 : 1;
  o.fSeparatorLines = Layout(state, kGetSeparatorLines);
  o.nLayout = Layout(state, kGetMultiImage);
  o.nUnitMode = 3;
  o.nResolution = Layout(state, kGetResolution);
  // Needs nResolution, so the line above must come first. The reference is the largest paper plus
  // four times the resolution: a maximum width of 5000 at resolution 600 gives 7400.
  o.cxReference = Layout(state, kGetMaxPaperWidth) + 4 * o.nResolution;
  o.cyReference = Layout(state, kGetMaxPaperHeight) + 4 * o.nResolution;
  o.nGridColumns = Layout(state, kQueryHookPaperTable);
  o.nGridRows = Layout(state, kQueryHookPaperCount);
  // Both queries at -1 mean that no grid is given and the layout code still counts. If just one is
  // -1, the pair is taken as it stands and the code is dropped in the else branch.
  if (o.nGridColumns == -1 && o.nGridRows == -1) {
    // The page may know the grid of the pages-per-sheet code.
    INT32 grid[2] = {-1, -1};
    // The array starts at -1, so a page that does not handle the message leaves it unanswered and
    // the preview gets the layout code with a grid of -1 by -1. If the page answers 2 and 3 for a
    // code, the preview gets 2 columns, 3 rows and a layout of -1. A grid and a layout code are
    // thus not sent together.
    if (HWND page = GetParent(preview))
      SendMessageW(page, UIM_QUERYPAPER, WPARAM(o.nLayout), reinterpret_cast<LPARAM>(grid));
    if (grid[0] != -1 && grid[1] != -1) {
      o.nGridColumns = grid[0];
      o.nGridRows = grid[1];
      o.nLayout = -1;
    }
  } else {
    o.nLayout = -1;
  }
  SendMessageW(preview, UIM_SETPREVIEW, 0, reinterpret_cast<LPARAM>(&g));
  SendMessageW(preview, UIM_SETPAPERVIEW, 1, reinterpret_cast<LPARAM>(&o));
}

// A plain click steps the paper size, a click with Ctrl the orientation, each to the next allowed
// value with wrap-around. Returns 1 when the setting was changed; 0 for other controls and codes
// or when there is nothing to step to.
int PaperPreviewClick(HWND, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code) {
  if (ctrlId != item->dwControlId || (code != kPreviewClick && code != kPreviewCtrlClick)) return 0;
  const bool paper = code == kPreviewClick;
  const LONG count = Layout(state, paper ? kGetPaperSizeCount : kGetOrientationCount);
  if (count <= 0) return 0;
  const LONG location =
      QueryLayoutLocation(state->pServices, state->pClient, paper ? kGetPaperSizeLocation : kGetOrientationLocation);
  const LONG current = GetWorkingInt(state, location);
  LONG next = current;
  bool found = false;
  // Runs up to count + 1 times, so a start value outside the range still leaves enough steps to
  // try every index. With count 3 and current 1 the order is 2, 0, 1: the current value comes
  // after all others, and meeting it there means that no other is allowed.
  for (LONG step = 0; step <= count && !found; ++step) {
    // Wraps to 0 past the last index and also brings a stored value outside the range back in:
    // with count 3, both 7 and -5 lead to 0.
    next = next + 1 >= count || next + 1 < 0 ? 0 : next + 1;
    found = QueryLayoutAt(state->pServices, state->pClient, paper ? kIsPaperSizeAllowed : kIsOrientationAllowed,
                          WorkingBlock(state), next) != 0;
  }
  // Nothing allowed, or only the current value: nothing changes.
  if (!found || next == current) return 0;
  MarkChanged(state, location, next);
  return 1;
}

// ---------------------------------------------------------------- type 12

ImageText ParseImageText(LPCWSTR text) {
  // The text holds six numbers, "key,group,x,y,bitmap,frames;". The pointer is passed by address
  // so that each call goes on where the last one stopped; the order of the calls is therefore the
  // format. "3,1,10,20,500,1;" gives key 3 in group 1 at (10, 20) with bitmap 500 and fThreeFrames
  // 1. NULL gives zeros throughout.
  ImageText t{};
  if (text == nullptr) return t;
  t.key = ParseDecimal(&text, u',');
  t.group = ParseDecimal(&text, u',');
  t.x = ParseDecimal(&text, u',');
  t.y = ParseDecimal(&text, u',');
  t.idBitmap = UINT32(ParseDecimal(&text, u','));
  t.fThreeFrames = ParseDecimal(&text, u';');
  return t;
}

namespace {

// The image groups are the grouped entries the settings variables know.
static_assert(sizeof(ImageGroup) == sizeof(GroupedOptionEntry));
// GroupedVariablesChanged reads the ImageGroup array through GroupedOptionEntry pointers. A field
// moved in one struct alone would make it follow wrong pointers, so these checks stop the build
// instead.
static_assert(offsetof(ImageGroup, lLocation) == offsetof(GroupedOptionEntry, lLocation));
static_assert(offsetof(ImageGroup, pVariables) == offsetof(GroupedOptionEntry, pVariables));
static_assert(offsetof(ImageGroup, pEnables) == offsetof(GroupedOptionEntry, pEnables));
static_assert(offsetof(ImageGroup, pVariables2) == offsetof(GroupedOptionEntry, pVariables2));

// A NULL array gives an empty span even if the count is not 0, so callers can loop without a check
// of their own. ImagesOf does the same for a group's images.
std::span<const ImageGroup> GroupsOf(const ItemRecord* item) {
  if (item->pOptions == nullptr) return {};
  return {static_cast<const ImageGroup*>(item->pOptions), item->dwOptionCount};
}
std::span<const ItemOption> ImagesOf(const ImageGroup& g) {
  if (g.pImages == nullptr) return {};
  return {g.pImages, g.dwImageCount};
}

// The option's lValue is the id of a string in the icon module. The result holds numbers and no
// pointer into the text, so it stays valid when the next call reuses the buffer.
ImageText ImageOf(SheetState* state, const ItemOption& image) {
  // A text that is not found leaves the buffer as it is: it starts empty.
  GetSheetStringBuf(state, state->hIconModule, 0, 0);
  const WCHAR* text = GetSheetStringBuf(state, state->hIconModule, DWORD(image.lValue), 0);
  return ParseImageText(text);
}

// The image's key is the index into the group's enable list. A key without an entry counts as
// enabled: with 3 entries, keys 0 to 2 follow their conditions, while -1 and 5 are enabled.
bool KeyEnabled(SheetState* state, const ImageGroup& g, INT32 key) {
  if (key < 0 || DWORD(key) >= g.dwEnableCount || g.pEnables == nullptr) return true;
  return Holds(state, g.pEnables[key].pCondition) != FALSE;
}

// The (key, group) pairs the strip holds (selected only, or all).
std::vector<INT32> Pairs(HWND strip, bool selected) {
  const LRESULT n = SendMessageW(strip, selected ? IMSM_GETSELCOUNT : IMSM_GETCOUNT, 0, 0);
  if (n <= 0) return {};
  // An odd count is rounded up, so the buffer has room for whole pairs: 3 becomes 4. The size sent
  // along is in INT32 values, not in pairs.
  std::vector<INT32> pairs(size_t(n) + (size_t(n) & 1));
  const LRESULT got = SendMessageW(strip, selected ? IMSM_GETSELITEMS : IMSM_GETITEMS, WPARAM(pairs.size()),
                                   reinterpret_cast<LPARAM>(pairs.data()));
  // A negative answer becomes an empty list and an odd one loses its last value (5 becomes 4), so
  // callers may read index 2 * p + 1 for every pair.
  pairs.resize(size_t(std::max<LRESULT>(got, 0)) & ~size_t(1));
  return pairs;
}

}  // namespace

// Brings the strip in line with the settings by comparing instead of clearing and refilling:
// images already there get a new enabled state, missing ones are added, the rest is deleted.
// Selection is left to ImageStripSelect.
void ImageStripFill(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND strip = GetDlgItem(hwndPage, int(item->dwControlId));
  if (strip == nullptr) return;
  // 1. The background: the window text is its bitmap id.
  WCHAR text[32] = {};
  GetWindowTextW(strip, text, 32);
  LPCWSTR digits = text;
  ImageStripItem background{};
  background.hModule1 = Token(state->hResourceModule);
  background.hModule2 = Token(state->hIconModule);
  background.idBitmap = UINT32(ParseDecimal(&digits, 0));
  SendMessageW(strip, IMSM_ADDITEMS, WPARAM(-1), reinterpret_cast<LPARAM>(&background));

  // 2. What the strip holds already.
  const std::vector<INT32> existing = Pairs(strip, false);
  // Runs parallel to the pairs: wanted[p] belongs to existing[2 * p] and existing[2 * p + 1]. The
  // list is read before any image is added, so the deletion at the end cannot hit an image added
  // in this call.
  std::vector<bool> wanted(existing.size() / 2, false);

  // 3. The images of every group whose condition holds.
  const auto groups = GroupsOf(item);
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!Holds(state, groups[g].pCondition)) continue;
    const auto images = ImagesOf(groups[g]);
    for (size_t i = 0; i < images.size(); ++i) {
      const ImageText t = ImageOf(state, images[i]);
      ImageStripItem entry{};
      entry.key = t.key;
      entry.group = t.group;
      entry.fEnabled = KeyEnabled(state, groups[g], t.key) ? 1 : 0;
      bool found = false;
      for (size_t p = 0; p < wanted.size(); ++p) {
        if (existing[2 * p] != t.key || existing[2 * p + 1] != t.group) continue;
        // An image that is already in the strip gets its enabled state alone; position, bitmap and
        // order are not sent again.
        SendMessageW(strip, IMSM_SETITEMENABLED, 0, reinterpret_cast<LPARAM>(&entry));
        wanted[p] = true;
        found = true;
      }
      if (found) continue;
      entry.x = t.x;
      entry.y = t.y;
      entry.hModule1 = Token(state->hResourceModule);
      entry.hModule2 = Token(state->hIconModule);
      entry.fThreeFrames = t.fThreeFrames;
      entry.idBitmap = t.idBitmap;
      // Orders by group first, then by place in the group: image 3 of group 2 gets 515. The
      // numbers of two groups stay apart as long as a group has at most 256 images.
      entry.nOrder = INT32(i + 256 * g);
      SendMessageW(strip, IMSM_ADDITEMS, 1, reinterpret_cast<LPARAM>(&entry));
    }
  }
  // 4. The rest goes, with the images of the groups whose condition failed.
  for (size_t p = 0; p < wanted.size(); ++p)
    if (!wanted[p]) SendMessageW(strip, IMSM_DELETEITEM, WPARAM(existing[2 * p]), LPARAM(existing[2 * p + 1]));
}

// Selects from the settings and writes none of them. A group with a location shows the image whose
// key equals the setting; a group without one goes by the conditions of its images. The images
// must be in the strip already.
void ImageStripSelect(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND strip = GetDlgItem(hwndPage, int(item->dwControlId));
  if (strip == nullptr) return;
  for (const ImageGroup& g : GroupsOf(item)) {
    if (!Holds(state, g.pCondition)) continue;
    const auto images = ImagesOf(g);
    bool chosen = false;
    // The 0 for a group without a location is a filler; the loop tests conditions there and does
    // not read it.
    const LONG setting = g.lLocation != kNoLocation ? GetWorkingInt(state, g.lLocation) : 0;
    for (const ItemOption& image : images) {
      const ImageText t = ImageOf(state, image);
      if (g.lLocation == kNoLocation) {
        if (!Holds(state, image.pCondition)) continue;
      } else if (t.key != setting || !KeyEnabled(state, g, t.key)) {
        continue;
      }
      SendMessageW(strip, IMSM_SELECTITEM, WPARAM(t.key), LPARAM(t.group));
      chosen = true;
      // With a location the first match ends the search. Without one the loop goes on, and a
      // select message goes out for every image whose condition holds.
      if (g.lLocation != kNoLocation) break;
    }
    // Without this the strip would keep showing the earlier selection. The first image's group
    // number stands for the whole group, so the images of one group need to share it.
    if (!chosen && !images.empty())
      SendMessageW(strip, IMSM_CLEARGROUP, WPARAM(ImageOf(state, images[0]).group), 0);
  }
}

// Turns a selection in the strip into a setting. Returns 0 for a notification that is not this
// item's selection, and 1 for one that is, even when no setting changes.
int ImageStripOnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header) {
  if (header == nullptr || header->code != ISN_SELECTED || header->idFrom != item->dwControlId) return 0;
  HWND strip = header->hwndFrom != nullptr ? header->hwndFrom : GetDlgItem(hwndPage, int(item->dwControlId));
  const std::vector<INT32> selected = Pairs(strip, true);
  for (const ImageGroup& g : GroupsOf(item)) {
    if (g.lLocation == kNoLocation) continue;
    const LONG setting = GetWorkingInt(state, g.lLocation);
    for (const ItemOption& image : ImagesOf(g)) {
      const ImageText t = ImageOf(state, image);
      bool isSelected = false;
      for (size_t p = 0; p + 1 < selected.size() && !isSelected; p += 2)
        isSelected = selected[p] == t.key && selected[p + 1] == t.group;
      // Passes over the image the setting already names, so what remains is the new choice. With
      // setting 2 and keys 2 and 5 both reported as selected, 5 is stored. One notification
      // changes at most one setting.
      if (!isSelected || t.key == setting) continue;
      MarkChanged(state, g.lLocation, t.key);
      return 1;
    }
  }
  return 1;
}

// TRUE when a listed variable differs between the working and the committed block. Looks at the
// item's own list and at both lists of each group, whether or not the group's condition holds. A
// list may be NULL; otherwise it must end with kEndOfVariables.
BOOL GroupedVariablesChanged(const ItemRecord* item, SheetState* state) {
  auto differs = [&](const LONG* list) {
    if (list == nullptr) return false;
    for (const LONG* v = list; *v != kEndOfVariables; ++v)
      if (GetWorkingInt(state, *v) != GetCommittedInt(state, *v)) return true;
    return false;
  };
  if (differs(item->pVariables)) return TRUE;
  const auto* entries = static_cast<const GroupedOptionEntry*>(item->pOptions);
  for (DWORD i = 0; entries != nullptr && i < item->dwOptionCount; ++i)
    if (differs(entries[i].pVariables) || differs(entries[i].pVariables2)) return TRUE;
  return FALSE;
}

// Asks the page for the text of the image under the mouse with an ISN_TOOLTIP notification and
// falls back to the item's own text id. NULL means no tooltip.
LPCWSTR ImageStripTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, POINT* mouse) {
  HWND strip = GetDlgItem(hwndPage, int(item->dwControlId));
  if (strip == nullptr || mouse == nullptr) return nullptr;
  POINT pt = *mouse;  // the strip converts it in place
  const LRESULT hit = SendMessageW(strip, IMSM_HITTEST, 0, reinterpret_cast<LPARAM>(&pt));
  ImageStripNotify n{};
  n.hdr.hwndFrom = strip;
  n.hdr.idFrom = item->dwControlId;
  n.hdr.code = ISN_TOOLTIP;
  // The hit packs the key in the low word and the group in the high word: 0x00020005 is key 5 in
  // group 2. -1 has to be tested first, or it would be read as key and group 65535.
  n.key = hit == -1 ? -1 : INT32(LOWORD(DWORD(hit)));
  n.group = hit == -1 ? -1 : INT32(HIWORD(DWORD(hit)));
  SendMessageW(hwndPage, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  // The answer sits in x: a string id, or a text pointer that spans x and y where
  // pointers are wider than 32 bits.
  ULONG_PTR answer = 0;
  static_assert(offsetof(ImageStripNotify, y) == offsetof(ImageStripNotify, x) + sizeof(INT32));
  // Copies 8 bytes where pointers have 64 bits and 4 where they have 32. The struct starts zeroed,
  // so a page that leaves x and y alone gives 0, which leads to the item's text id.
  std::memcpy(&answer, &n.x, std::min(sizeof answer, 2 * sizeof(INT32)));
  // Values up to 0xFFFF are string ids, larger ones are pointers. The pointer is returned without
  // a copy, so the page's text has to outlive this call.
  if (answer > 0xFFFF) return reinterpret_cast<LPCWSTR>(answer);
  const DWORD id = answer != 0 ? DWORD(answer) : item->dwTextId;
  if (id < 1 || id > 0xFFFE) return nullptr;
  LPCWSTR text = LoadItemText(state, state->hIconModule, state->hResourceModule, id, 2);
  return text != nullptr && text[0] != 0 ? text : nullptr;
}

// ---------------------------------------------------------------- descriptor slots

namespace {

// Makes the init and update slots of a type from its feed function, so the three types share one
// sequence: item conditions first, then the feed.
template <void (*Feed)(HWND, const ItemRecord*, SheetState*)>
struct Feeding {
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    ApplyItemConditions(hwndPage, item, state);
    Feed(hwndPage, item, state);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // The first init call feeds nothing; the control then gets its values from an update or a
    // later init.
    if (!fFirst) Update(hwndPage, item, state);
  }
};

// The order matters: selecting addresses images by key and group, so the fill has to add them
// first.
void FeedImages(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  ImageStripFill(hwndPage, item, state);
  ImageStripSelect(hwndPage, item, state);
}

// Adapters with the calling convention and parameter list of the slots. They drop the arguments
// that the plain functions do not take.
struct Slots {
  static int WINAPI PaperClick(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                               LONG) {
    return PaperPreviewClick(hwndPage, item, state, ctrlId, code);
  }
  static int WINAPI ImageNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header) {
    return ImageStripOnNotify(hwndPage, item, state, header);
  }
  static BOOL WINAPI ImageNeedsUpdate(const ItemRecord* item, SheetState* state) {
    return GroupedVariablesChanged(item, state);
  }
  static LPCWSTR WINAPI ImageTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD, POINT* mouse) {
    return ImageStripTooltip(hwndPage, item, state, mouse);
  }
};

// Slot numbers start at 1 and the array at 0, so slot 1 is pfnSlot[0]; a slot number of 0 would
// write before the array.
void Set(ControlTypeDescriptor* type, int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; }

}  // namespace

void FillPreviewTypes(ControlTypeDescriptor* types, size_t count) {
  // The page preview has the highest index of the three types, so this one test covers them all. A
  // table too short for it gets none of them, not even those that would fit.
  if (count <= kTypePagePreview) return;
  ControlTypeDescriptor* image = &types[kTypeImageBinding];
  Set(image, kSlotInitItem, qz::ProcOf(Feeding<FeedImages>::Init));
  Set(image, kSlotUpdateItem, qz::ProcOf(Feeding<FeedImages>::Update));
  Set(image, kSlotOnNotify, qz::ProcOf(Slots::ImageNotify));
  Set(image, kSlotNeedsUpdate, qz::ProcOf(Slots::ImageNeedsUpdate));
  Set(image, kSlotRegisterWindowClass, qz::ProcOf(RegisterImageStripClass));
  Set(image, kSlotUnregisterWindowClass, qz::ProcOf(UnregisterImageStripClass));
  Set(image, kSlotGetTooltipText, qz::ProcOf(Slots::ImageTooltip));

  ControlTypeDescriptor* paper = &types[kTypePaperBinding];
  Set(paper, kSlotInitItem, qz::ProcOf(Feeding<PaperPreviewFeed>::Init));
  Set(paper, kSlotUpdateItem, qz::ProcOf(Feeding<PaperPreviewFeed>::Update));
  // Clicks on the paper preview arrive as commands, unlike the image strip's, which come as
  // notifications.
  Set(paper, kSlotOnCommand, qz::ProcOf(Slots::PaperClick));
  Set(paper, kSlotRegisterWindowClass, qz::ProcOf(RegisterPaperPreviewClass));
  Set(paper, kSlotUnregisterWindowClass, qz::ProcOf(UnregisterPaperPreviewClass));

  // Gets no command or notification slot here, since this preview just displays settings.
  ControlTypeDescriptor* page = &types[kTypePagePreview];
  Set(page, kSlotInitItem, qz::ProcOf(Feeding<PagePreviewFeed>::Init));
  Set(page, kSlotUpdateItem, qz::ProcOf(Feeding<PagePreviewFeed>::Update));
  Set(page, kSlotRegisterWindowClass, qz::ProcOf(RegisterPagePreviewClass));
  Set(page, kSlotUnregisterWindowClass, qz::ProcOf(UnregisterPagePreviewClass));
}

}  // namespace uicore

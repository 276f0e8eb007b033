/*
 * Shows a picture or icon whose choice depends on the current settings. The first initialisation
 * pass stores the default id as a property on the control; later passes and updates evaluate the
 * option conditions, write the chosen index to the working settings and send the image to the
 * control. One template supplies the procedures for both control types, differing only in how the
 * image is shown, and destruction removes the property again.
 */
#include "PictureTypes.h"

#include "ControlFramework.h"
#include "ImageStrip.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {

namespace {

const ItemOption* OptionsOf(const ItemRecord* item) {
  return item->dwOptionCount > 0 ? static_cast<const ItemOption*>(item->pOptions) : nullptr;
}

// The id of the first option when it has no condition: the default picture.
DWORD DefaultIdOf(const ItemRecord* item) {
  // An id of 0 stands for no default picture, and the later steps treat it as nothing to show.
  const ItemOption* options = OptionsOf(item);
  return options != nullptr && options[0].pCondition == nullptr ? DWORD(options[0].lValue) : 0;
}

HWND ControlOf(HWND hwndPage, const ItemRecord* item) { return GetDlgItem(hwndPage, int(item->dwControlId)); }

UINT32 Token(HMODULE module) { return UINT32(reinterpret_cast<UINT_PTR>(module)); }

}  // namespace

// The first option whose condition holds wins. With option 0 unconditional (id 10), option 1
// failing and option 2 holding (id 12), the result is {2, 12}; if none holds it is {-1, 10}, the
// default coming from the control's property.
PictureChoice ChoosePicture(HWND control, const ItemRecord* item, SheetState* state) {
  PictureChoice choice{-1, DWORD(reinterpret_cast<UINT_PTR>(GetPropW(control, kDefaultPictureProp)))};
  if (const ItemOption* options = OptionsOf(item)) {
    for (DWORD i = options[0].pCondition == nullptr ? 1 : 0; i < item->dwOptionCount; ++i) {
      if (!EvaluateCondition(state->pServices, state->pClient, options[i].pCondition, WorkingBlock(state),
                             CommittedBlock(state)))
        continue;
      choice = {LONG(i), DWORD(options[i].lValue)};
      break;
    }
  }
  // The index is written only when it differs, so showing the same picture again does not mark the
  // sheet as changed. The default is stored as -1, not as 0.
  if (item->lLocation != kNoLocation && GetWorkingPtr(state, item->lLocation) != nullptr &&
      GetWorkingInt(state, item->lLocation) != choice.index) {
    SetWorkingInt(state, item->lLocation, choice.index);
    state->dwFlags |= kSheetChanged;
  }
  return choice;
}

// Tries the sheet's own modules before the system's COMPSTUI.DLL. Ids from kCommonIconFirstId up
// are reduced by kCommonIconOffset for the sheet's modules, while the system library is asked with
// the original id. LoadIconW returns shared icons, so callers must not destroy the result.
HICON LoadItemIcon(SheetState* state, DWORD id) {
  if (id == 0) return nullptr;
  const DWORD local = id >= kCommonIconFirstId ? id - kCommonIconOffset : id;
  for (HMODULE module : {state->hResourceModule, state->hIconModule}) {
    // LoadIconW with a null module would look among the predefined system icons, and a resource id
    // must fit in 16 bits.
    if (module == nullptr || local > 0xFFFF) continue;
    if (HICON icon = LoadIconW(module, MAKEINTRESOURCEW(local))) return icon;
  }
  if (id < kCommonIconFirstId || id > 0xFFFF) return nullptr;
  HMODULE common = LoadLibraryW(u"COMPSTUI.DLL");
  if (common == nullptr) return nullptr;
  HICON icon = LoadIconW(common, MAKEINTRESOURCEW(id));
  FreeLibrary(common);
  return icon;
}

namespace {

void ConditionalIconShow(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = ControlOf(hwndPage, item);
  if (control == nullptr) return;
  const PictureChoice choice = ChoosePicture(control, item, state);
  // Sent even when no icon was found: a null icon clears the control, so an earlier picture does
  // not linger.
  SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(LoadItemIcon(state, choice.id)), 0);
}

void ConditionalPictureShow(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = ControlOf(hwndPage, item);
  if (control == nullptr) return;
  const PictureChoice choice = ChoosePicture(control, item, state);
  // Unlike the icon type, a picture without an id hides its control and sends no image.
  if (choice.id == 0) {
    ShowItemWindow(control, SW_HIDE, state);
    return;
  }
  ImageStripItem background{};
  background.hModule1 = Token(state->hIconModule);
  background.hModule2 = Token(state->hResourceModule);
  background.idBitmap = choice.id;
  SendMessageW(control, IMSM_INSERTITEMS, WPARAM(-1), reinterpret_cast<LPARAM>(&background));
}

template <bool kIcon>
struct Picture {
  static void Show(HWND hwndPage, const ItemRecord* item, SheetState* state) {
    ApplyItemConditions(hwndPage, item, state);
    if (kIcon) ConditionalIconShow(hwndPage, item, state);
    else ConditionalPictureShow(hwndPage, item, state);
  }
  static void WINAPI Init(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst) {
    // The first pass only records the default and shows nothing; ChoosePicture depends on that
    // property, so this pass has to come before any update.
    if (!fFirst) return Show(hwndPage, item, state);
    if (HWND control = ControlOf(hwndPage, item))
      SetPropW(control, kDefaultPictureProp, reinterpret_cast<HANDLE>(UINT_PTR(DefaultIdOf(item))));
  }
  static void WINAPI Update(HWND hwndPage, const ItemRecord* item, SheetState* state) { Show(hwndPage, item, state); }
  // A click on the picture counts as a change of the sheet.
  static int WINAPI Command(HWND, const ItemRecord* item, SheetState*, DWORD ctrlId, DWORD, LONG) {
    return ctrlId == item->dwControlId ? 1 : 0;
  }
  static void WINAPI Destroy(HWND hwndPage, const ItemRecord* item, SheetState*) {
    // Windows requires properties to be removed before their window is destroyed.
    if (HWND control = ControlOf(hwndPage, item)) RemovePropW(control, kDefaultPictureProp);
  }
  static void Fill(ControlTypeDescriptor* type) {
    // Slot numbers start at 1 and the array at 0, hence the subtraction.
    type->pfnSlot[kSlotInitItem - 1] = qz::ProcOf(Init);
    type->pfnSlot[kSlotUpdateItem - 1] = qz::ProcOf(Update);
    type->pfnSlot[kSlotOnCommand - 1] = qz::ProcOf(Command);
    type->pfnSlot[kSlotDestroyItem - 1] = qz::ProcOf(Destroy);
  }
};

}  // namespace

void FillPictureTypes(ControlTypeDescriptor* types, size_t count) {
  // A table too short for the icon type is left untouched, including its picture entry.
  if (count <= kTypeConditionalIcon) return;
  Picture<false>::Fill(&types[kTypeConditionalPicture]);
  Picture<true>::Fill(&types[kTypeConditionalIcon]);
}

}  // namespace uicore

/*
 * Builds the table of built-in control types once at load time and hands it out read-only; a
 * record's position equals its type id. The window-class functions of four types are entered here,
 * and the rest of the table goes through the Fill functions. Registering and unregistering the
 * built-in classes are the same walk over that table and differ only in the slot they call.
 */
#include "ControlTypes.h"

#include <array>

#include "Animation.h"
#include "BitmapButton.h"
#include "ButtonTypes.h"
#include "Help.h"
#include "HtmlHost.h"
#include "Hyperlink.h"
#include "ImageStrip.h"
#include "MultiList.h"
#include "NumericField.h"
#include "OptionList.h"
#include "OptionTree.h"
#include "PagePreview.h"
#include "PaperPreview.h"
#include "PictureTypes.h"
#include "ScrollTypes.h"
#include "Spinner.h"
#include "TabControl.h"
#include "TabGroup.h"
#include "TextFields.h"
#include "ValueText.h"

namespace uicore {
namespace {

// The built-in types by id. Each type's functions are filled in by the type's own code;
// a type without functions is a plain dialog control governed only by its conditions.
std::array<ControlTypeDescriptor, kBuiltInControlTypes> MakeBuiltIns() {
  // The empty braces zero the records, so a slot that nobody fills reads NULL and means the core's
  // default.
  std::array<ControlTypeDescriptor, kBuiltInControlTypes> types{};
  for (int id = 0; id < kBuiltInControlTypes; ++id) types[size_t(id)].dwTypeId = id;
  auto windowClass = [&](int type, FARPROC registerClass, FARPROC unregisterClass) {
    // Slot numbers start at 1, array indexes at 0: slot 14 is stored at index 13, slot 15 at index
    // 14.
    types[size_t(type)].pfnSlot[kSlotRegisterWindowClass - 1] = registerClass;
    types[size_t(type)].pfnSlot[kSlotUnregisterWindowClass - 1] = unregisterClass;
  };
  windowClass(12, qz::ProcOf(RegisterImageStripClass), qz::ProcOf(UnregisterImageStripClass));
  windowClass(13, qz::ProcOf(RegisterPaperPreviewClass), qz::ProcOf(UnregisterPaperPreviewClass));
  windowClass(25, qz::ProcOf(RegisterOwnerButtonClass), qz::ProcOf(UnregisterOwnerButtonClass));
  windowClass(37, qz::ProcOf(RegisterTooltipClass), qz::ProcOf(UnregisterTooltipClass));
  FillAnimationType(&types[kTypeAnimation]);
  FillTabGroupType(&types[kTypeTabGroup]);
  FillSpinnerType(&types[kTypeSpinner]);
  FillNumericFieldTypes(types.data(), types.size());
  FillOptionListTypes(types.data(), types.size());
  FillHtmlHostType(&types[kTypeHtmlHost]);
  FillPreviewTypes(types.data(), types.size());
  FillButtonTypes(types.data(), types.size());
  FillScrollTypes(types.data(), types.size());
  FillValueTextTypes(types.data(), types.size());
  FillMultiListType(types.data(), types.size());
  FillHyperlinkType(&types[kTypeHyperlink]);
  FillOptionTreeTypes(types.data(), types.size());
  FillPictureTypes(types.data(), types.size());
  FillTextFieldTypes(types.data(), types.size());
  return types;
}
// Built during dynamic initialisation, whose order across source files is not fixed: the Fill
// functions must not rely on another file's dynamically initialised objects, nor may such an
// initialiser read this table.
const std::array<ControlTypeDescriptor, kBuiltInControlTypes> kBuiltIns = MakeBuiltIns();

}  // namespace

std::span<const ControlTypeDescriptor> BuiltInControlTypes() { return kBuiltIns; }

BOOL CallWindowClassSlots(std::span<const ControlTypeDescriptor> types, int slot, HMODULE module, LPCWSTR prefix) {
  for (const ControlTypeDescriptor& type : types) {
    // Slots 14 and 15 share one signature, so the register type serves for both. A failure undoes
    // nothing: if the third call fails, the effects of the first two stay.
    auto fn = qz::ProcAs<PFN_RegisterWindowClass>(type.Slot(slot));
    if (fn != nullptr && !fn(module, prefix)) return FALSE;
  }
  return TRUE;
}

BOOL RegisterBuiltInClasses(HMODULE module, LPCWSTR prefix) {
  return CallWindowClassSlots(BuiltInControlTypes(), kSlotRegisterWindowClass, module, prefix);
}

BOOL UnregisterBuiltInClasses(HMODULE module, LPCWSTR prefix) {
  return CallWindowClassSlots(BuiltInControlTypes(), kSlotUnregisterWindowClass, module, prefix);
}

}  // namespace uicore

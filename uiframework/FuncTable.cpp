#include "FuncTable.h"

#include "ThemeContext.h"

namespace uicore {

LONG_PTR WINAPI DefSlotReturnZero5(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnZero2(LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnZero3(LONG_PTR, LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnOne4(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR) { return 1; }
LONG_PTR WINAPI DefSlotReturnZero4(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnZero1(LONG_PTR) { return 0; }

namespace {

UiFuncTable g_table = {{
    qz::ProcOf(DefSlotReturnZero5),  // 0 GetPrinterSettings (client)
    qz::ProcOf(DefSlotReturnZero5),  // 1 EvaluateScript (client)
    qz::ProcOf(DefSlotReturnZero2),  // 2 GetModelItemBySelector (client)
    qz::ProcOf(DefSlotReturnZero3),  // 3 SetDuplexByIndex (client)
    qz::ProcOf(DefSlotReturnOne4),   // 4 SetCopiesClamped (client)
    qz::ProcOf(DefSlotReturnZero4),  // 5 ListInputBins (client)
    qz::ProcOf(DefSlotReturnZero4),  // 6 SetDefaultSource (client)
    qz::ProcOf(DefSlotReturnZero3),  // 7 SetOrientation (client)
    qz::ProcOf(DefSlotReturnZero1),  // 8 SavePrinterSettings (client)
    // 9 to 55: the core's entry points; empty until the core carries them.
    nullptr,  // 9 AddAddOnPages
    nullptr,  // 10 BuildPropertySheet
    nullptr,  // 11 GetPageControls
    nullptr,  // 12 LegacyLookNotify
    nullptr,  // 13 DefControlEventProc
    nullptr,  // 14 FileDialogHookProc
    nullptr,  // 15 GetSheetInt
    nullptr,  // 16 SetSheetInt
    nullptr,  // 17 GetSheetString
    nullptr,  // 18 SetSheetString
    nullptr,  // 19 GetSheetClientContext
    nullptr,  // 20 ShowConditionalDialog
    nullptr,  // 21 IsPopupEnabled
    nullptr,  // 22 AddStringOverride
    nullptr,  // 23 SetStringOverride
    nullptr,  // 24 RemoveStringOverride
    nullptr,  // 25 InsertItemOption
    nullptr,  // 26 ReplaceItemOption
    nullptr,  // 27 DeleteItemOption
    nullptr,  // 28 SetItemHideCondition
    nullptr,  // 29 SetItemDisableCondition
    nullptr,  // 30 HideAndDisableItem
    nullptr,  // 31 CreateAddOnPage
    nullptr,  // 32 CreateAddOnDialog
    nullptr,  // 33 DestroyAddOnPage
    nullptr,  // 34 GetAddOnClientContext
    nullptr,  // 35 IsAddOnPageLive
    nullptr,  // 36 GetAddOnWorkingBlock
    nullptr,  // 37 HideAddOnPage
    nullptr,  // 38 EnableAddOnPage
    nullptr,  // 39 AddOnDialogBox
    nullptr,  // 40 GetAddOnTemplate
    nullptr,  // 41 RegisterControlType
    nullptr,  // 42 UnregisterControlType
    nullptr,  // 43 GetStateOriginalBlock
    nullptr,  // 44 GetStateWorkingBlock
    nullptr,  // 45 AllocSheetWorkArea
    nullptr,  // 46 FreeSheetWorkArea
    qz::ProcOf(IsPageThemed),  // 47 IsPageThemed
    qz::ProcOf(DrawPageThemeBackground),  // 48 DrawPageThemeBackground
    nullptr,  // 49 SheetMessageBox
    qz::ProcOf(HasSheetDecoration),  // 50 HasSheetDecoration
    qz::ProcOf(IsSheetDecorationSupported),  // 51 IsSheetDecorationSupported
    nullptr,  // 52 IsAddOnThemeActive
    nullptr,  // 53 DrawAddOnThemeBackground
    nullptr,  // 54 HasAddOnDecoration
    nullptr,  // 55 IsAddOnDecorationSupported
}};

}  // namespace

UiFuncTable* CoreFuncTable() { return &g_table; }

}  // namespace uicore

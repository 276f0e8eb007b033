/*
 * A static table through which the client and the core reach each other by slot number.
 * Constant-returning stubs stand in the client's slots so that an early call gets a harmless
 * answer, and the core's own functions fill the rest. Every entry passes through qz::ProcOf into
 * one common pointer type, which drops the signature, so a caller must cast a slot back to the
 * exact type of its function.
 */
#include "FuncTable.h"

#include "AddOnPages.h"
#include "ControlFramework.h"
#include "Help.h"
#include "PageRuntime.h"
#include "SheetBuilder.h"
#include "SettingsVars.h"
#include "TextFields.h"
#include "ThemeContext.h"

namespace uicore {

// The argument count matters although the values are ignored: under 32-bit WINAPI the callee pops
// its own arguments, 20 bytes for these five, so a stub of another length would unbalance the
// caller's stack.
LONG_PTR WINAPI DefSlotReturnZero5(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnZero2(LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnZero3(LONG_PTR, LONG_PTR, LONG_PTR) { return 0; }
// The one stub that answers 1, so a caller testing the result of slot 4 sees success before the
// client has bound.
LONG_PTR WINAPI DefSlotReturnOne4(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR) { return 1; }
LONG_PTR WINAPI DefSlotReturnZero4(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR) { return 0; }
LONG_PTR WINAPI DefSlotReturnZero1(LONG_PTR) { return 0; }

namespace {

// Position is the contract: removing the row of slot 11 would put LegacyLookNotify where callers
// expect GetPageControls. The table is not const because slots are overwritten at run time.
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
    qz::ProcOf(AddAddOnPages),       // 9
    qz::ProcOf(BuildPropertySheet),  // 10
    qz::ProcOf(GetPageControls),     // 11
    qz::ProcOf(LegacyLookNotify),    // 12
    qz::ProcOf(DefControlEventProc),  // 13
    qz::ProcOf(FileDialogHookProc),  // 14
    qz::ProcOf(GetSheetInt),         // 15
    qz::ProcOf(SetSheetInt),         // 16
    qz::ProcOf(GetSheetString),      // 17
    qz::ProcOf(SetSheetString),      // 18
    qz::ProcOf(GetSheetClientContext),  // 19
    qz::ProcOf(ShowConditionalDialog),  // 20
    qz::ProcOf(IsPopupEnabled),      // 21
    qz::ProcOf(AddStringOverride),   // 22
    qz::ProcOf(SetStringOverride),   // 23
    qz::ProcOf(RemoveStringOverride),  // 24
    qz::ProcOf(InsertItemOption),    // 25
    qz::ProcOf(ReplaceItemOption),   // 26
    qz::ProcOf(DeleteItemOption),    // 27
    qz::ProcOf(SetItemHideCondition),  // 28
    qz::ProcOf(SetItemDisableCondition),  // 29
    qz::ProcOf(HideAndDisableItem),  // 30
    qz::ProcOf(CreateAddOnPage),     // 31
    qz::ProcOf(CreateAddOnDialog),   // 32
    qz::ProcOf(DestroyAddOnPage),    // 33
    qz::ProcOf(GetAddOnClientContext),  // 34
    qz::ProcOf(IsAddOnPageLive),     // 35
    qz::ProcOf(GetAddOnWorkingBlock),  // 36
    qz::ProcOf(HideAddOnPage),       // 37
    qz::ProcOf(EnableAddOnPage),     // 38
    qz::ProcOf(AddOnDialogBox),      // 39
    qz::ProcOf(GetAddOnTemplate),    // 40
    qz::ProcOf(RegisterControlType),  // 41
    qz::ProcOf(UnregisterControlType),  // 42
    qz::ProcOf(GetStateOriginalBlock),  // 43
    qz::ProcOf(GetStateWorkingBlock),  // 44
    qz::ProcOf(AllocSheetWorkArea),  // 45
    qz::ProcOf(FreeSheetWorkArea),   // 46
    qz::ProcOf(IsPageThemed),        // 47
    qz::ProcOf(DrawPageThemeBackground),  // 48
    qz::ProcOf(SheetMessageBox),     // 49
    qz::ProcOf(HasSheetDecoration),  // 50
    qz::ProcOf(IsSheetDecorationSupported),  // 51
    qz::ProcOf(IsAddOnThemeActive),  // 52
    qz::ProcOf(DrawAddOnThemeBackground),  // 53
    qz::ProcOf(HasAddOnDecoration),  // 54
    qz::ProcOf(IsAddOnDecorationSupported),  // 55
}};

}  // namespace

// Hands out the live table, not a copy, so a slot written through this pointer changes what later
// callers get.
UiFuncTable* CoreFuncTable() { return &g_table; }

}  // namespace uicore

#include "FuncTable.h"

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
    // 9 to 55: the sheet builder, the sheet runtime, the control-type framework, the
    // settings variables, the add-on pages, help and themes.
}};

}  // namespace

UiFuncTable* CoreFuncTable() { return &g_table; }

}  // namespace uicore

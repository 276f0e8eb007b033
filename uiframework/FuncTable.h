// The UI core's function table: 56 entry points handed out by GetUIFuncTable. Slots 0 to 8
// belong to the client, which writes its own services over them right after binding; until
// then they hold the stubs below. Slots 9 to 55 are the core's entry points; a slot whose
// function the core does not carry yet stays empty, and callers treat an empty slot as
// "nothing done".
#pragma once

#include <windows.h>

#include "mdlib/UiServices.h"

namespace uicore {

// The client slots' stubs: each takes as many arguments as its name says, ignores them
// and answers the constant.
LONG_PTR WINAPI DefSlotReturnZero5(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR);  // slots 0, 1
LONG_PTR WINAPI DefSlotReturnZero2(LONG_PTR, LONG_PTR);  // slot 2; also "is the control forced hidden?"
LONG_PTR WINAPI DefSlotReturnZero3(LONG_PTR, LONG_PTR, LONG_PTR);                      // slots 3, 7
LONG_PTR WINAPI DefSlotReturnOne4(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR);             // slot 4
LONG_PTR WINAPI DefSlotReturnZero4(LONG_PTR, LONG_PTR, LONG_PTR, LONG_PTR);            // slots 5, 6
LONG_PTR WINAPI DefSlotReturnZero1(LONG_PTR);                                          // slot 8

// The one table of the process; every call returns the same address.
UiFuncTable* CoreFuncTable();

}  // namespace uicore

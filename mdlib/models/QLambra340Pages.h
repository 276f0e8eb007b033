// The model's property sheets: the page table, the conditional message lists and the
// extra item table that the UI core builds Printing Preferences and Printer
// Properties from.
#pragma once

#include "mdlib/SheetTables.h"

namespace qlambra340 {

// Document pages Setup, Paper, Layout, Fonts and Quality; printer pages Options, Device
// and SNMP; in this order.
inline constexpr DWORD kPageCount = 8;
extern const PageRecord kPages[kPageCount];
extern const PageTable kPageTable;
extern const SheetMessageList kMessageListA;
extern const ExtraItemTable kExtraItemTable;

}  // namespace qlambra340

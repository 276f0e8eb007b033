#include "PrinterInfo.h"

PrinterInfo PrinterInfo::Read(HANDLE printer, DWORD level, DWORD* cbNeededAgain) {
  PrinterInfo info;
  if (cbNeededAgain) *cbNeededAgain = 0;
  DWORD needed = 0;
  if (GetPrinterW(printer, level, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return info;
  info.words_.resize((needed + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  DWORD again = 0;
  if (!GetPrinterW(printer, level, reinterpret_cast<LPBYTE>(info.words_.data()), needed, &again)) {
    info.words_.clear();
    return info;
  }
  if (cbNeededAgain) *cbNeededAgain = again;
  info.cb_ = needed;
  return info;
}

std::u16string PrinterNameOf(HANDLE printer) {
  const PrinterInfo info = PrinterInfo::Read(printer, 2);
  const auto* p2 = info.As<PRINTER_INFO_2W>();
  return p2 && p2->pPrinterName ? std::u16string(p2->pPrinterName) : std::u16string();
}

/*
 * Reads a printer's record in two steps, measuring and then filling a buffer. PrinterNameOf first
 * tries a stack buffer and takes those steps only when the name does not fit.
 */
#include "PrinterInfo.h"

PrinterInfo PrinterInfo::Read(HANDLE printer, DWORD level, DWORD* cbNeededAgain) {
  PrinterInfo info;
  if (cbNeededAgain) *cbNeededAgain = 0;
  DWORD needed = 0;
  // The measuring call has to fail for lack of a buffer; another outcome gives an empty record.
  if (GetPrinterW(printer, level, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
    return info;
  // Rounds up to whole 8-byte words: 100 bytes take 13.
  info.words_.resize((needed + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  DWORD again = 0;
  if (!GetPrinterW(printer, level, reinterpret_cast<LPBYTE>(info.words_.data()), needed, &again)) {
    // Leaves the record empty, and with cb_ still 0 As returns NULL.
    info.words_.clear();
    return info;
  }
  if (cbNeededAgain) *cbNeededAgain = again;
  info.cb_ = needed;
  return info;
}

std::u16string PrinterNameOf(HANDLE printer) {
  // The name alone: the smallest level that has it, in one call for any name that
  // fits the buffer, else measured first.
  alignas(PRINTER_INFO_4W) BYTE buffer[sizeof(PRINTER_INFO_4W) + 512 * sizeof(WCHAR)];
  DWORD needed = 0;
  if (GetPrinterW(printer, 4, buffer, sizeof buffer, &needed)) {
    const auto* p4 = reinterpret_cast<const PRINTER_INFO_4W*>(buffer);
    // Copied because the name lies in the local buffer.
    return p4->pPrinterName ? std::u16string(p4->pPrinterName) : std::u16string();
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::u16string();
  const PrinterInfo info = PrinterInfo::Read(printer, 4);
  const auto* p4 = info.As<PRINTER_INFO_4W>();
  return p4 && p4->pPrinterName ? std::u16string(p4->pPrinterName) : std::u16string();
}

// A module that opens, uses and closes printers, for tests of printer handles
// that cross from one module to another.
#include <qz/exports.h>
#include <winspool.h>

extern "C" HANDLE SpoolProbeOpen(LPCWSTR name) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  return OpenPrinterW(const_cast<LPWSTR>(name), &h, &defaults) ? h : nullptr;
}
extern "C" BOOL SpoolProbeWrite(HANDLE h, const void* data, DWORD size) {
  DWORD written = 0;
  return WritePrinter(h, const_cast<void*>(data), size, &written) && written == size;
}
extern "C" DWORD SpoolProbeSetData(HANDLE h, LPCWSTR name, DWORD value) {
  return SetPrinterDataW(h, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value);
}
extern "C" BOOL SpoolProbeClose(HANDLE h) { return ClosePrinter(h); }

QZ_BEGIN_EXPORTS
  QZ_EXPORT("SpoolProbeOpen", SpoolProbeOpen),
  QZ_EXPORT("SpoolProbeWrite", SpoolProbeWrite),
  QZ_EXPORT("SpoolProbeSetData", SpoolProbeSetData),
  QZ_EXPORT("SpoolProbeClose", SpoolProbeClose),
QZ_END_EXPORTS

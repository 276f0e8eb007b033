// Assembling a printer's settings (built-in defaults, the stored printer block, the
// printer's DEVMODE, the caller's DEVMODE), telling this driver's DEVMODEs from
// others, DrvConvertDevMode's worker, the administrator's default settings and the
// document-properties calls that need no window.
#include <algorithm>
#include <cstring>
#include <vector>

#include "UiDll.h"
#include "mdlib/PrinterSettingsData.h"

namespace {

constexpr DWORD kPublicSize = sizeof(DEVMODEW);  // 220

// A zeroed settings buffer of the instance's size.
struct SettingsCopy {
  // AllocZeroed can fail, so data may be null and has to be checked before use, as
  // ConvertDevModeWorker does.
  explicit SettingsCopy(const DriverInstance* instance)
      : data(AllocZeroed(instance->dwSettingsSize)) {}
  ~SettingsCopy() {
    if (data) FreeBlock(data);
  }
  // The destructor frees data, so a copied object would free the same block twice.
  SettingsCopy(const SettingsCopy&) = delete;
  SettingsCopy& operator=(const SettingsCopy&) = delete;
  BYTE* data;
};

// Both fields are 16-bit, and widening dmSize first makes the sum a DWORD sum. A null DEVMODE
// counts as 0 bytes.
DWORD DevmodeBytes(const DEVMODEW* dm) { return dm ? DWORD(dm->dmSize) + dm->dmDriverExtra : 0; }

// The stored default blob of a mode (1 document, 0 printer), or empty.
std::vector<BYTE> ReadDefaultBlob(HANDLE hPrinter, DWORD mode) {
  DWORD size = 0;
  // This call has no buffer and only asks for the size. Its result is ignored because a size left
  // at 0 already means there is nothing to read.
  ReadDefaultSettingsData(hPrinter, &size, nullptr, 0, mode);
  // Stored sizes above 0x100000 bytes (1 MiB) are treated as no blob, which bounds the allocation
  // below.
  if (size == 0 || size > 0x100000) return {};
  std::vector<BYTE> blob(size);
  if (!ReadDefaultSettingsData(hPrinter, &size, blob.data(), static_cast<DWORD>(blob.size()), mode)) return {};
  // The second read may report a different size. The minimum lets the blob shrink to it but never
  // grow past the bytes that were allocated.
  blob.resize(std::min<size_t>(size, blob.size()));
  return blob;
}

}  // namespace

// Asks for the size, allocates, then reads. The caller owns the returned block and releases it
// with FreeBlock; null covers a null handle and every failure.
BYTE* GetPrinterInfoAlloc(HANDLE hPrinter, DWORD level) {
  if (hPrinter == nullptr) return nullptr;
  DWORD needed = 0;
  SetLastError(ERROR_SUCCESS);
  // Success without a buffer means there is no data to fetch, so only a failing size query leads
  // on to the allocation.
  if (GetPrinterW(hPrinter, level, nullptr, 0, &needed)) return nullptr;
  const DWORD error = GetLastError();
  // Error 1411 is accepted like a short buffer, but only when a needed size was reported with it.
  if (!(error == ERROR_INSUFFICIENT_BUFFER || (needed != 0 && error == 1411)) || needed == 0) return nullptr;
  BYTE* block = AllocZeroed(needed);
  if (block == nullptr) return nullptr;
  if (!GetPrinterW(hPrinter, level, block, needed, &needed)) {
    FreeBlock(block);
    return nullptr;
  }
  return block;
}

// Versions and sizes must all match first; after that either an equal device name or an equal
// private model name is enough.
BOOL IsSameDriverDevmode(const DEVMODEW* a, const DEVMODEW* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  if (a->dmSpecVersion != b->dmSpecVersion || a->dmDriverVersion != b->dmDriverVersion || a->dmSize != b->dmSize ||
      a->dmDriverExtra != b->dmDriverExtra)
    return FALSE;
  if (lstrcmpiW(a->dmDeviceName, b->dmDeviceName) == 0) return TRUE;
  // The model names of the private parts, when both carry them.
  const DWORD bytes = DevmodeBytes(a);
  // One size check serves both blocks, because dmSize and dmDriverExtra were found equal above.
  if (bytes < offsetof(DocumentSettingsBlock, szDeviceName) + sizeof(DocumentSettingsBlock::szDeviceName)) return FALSE;
  const auto* pa = reinterpret_cast<const DocumentSettingsBlock*>(a);
  const auto* pb = reinterpret_cast<const DocumentSettingsBlock*>(b);
  const size_t n = BoundedTextLength(pa->szDeviceName);
  if (n == std::size(pa->szDeviceName)) return FALSE;  // no terminator
  // Comparing n + 1 characters includes the terminator, so "AB" does not match "ABC": the third
  // character differs.
  return std::memcmp(pa->szDeviceName, pb->szDeviceName, (n + 1) * sizeof(WCHAR)) == 0;
}

// Goes by layout alone and compares no names. With a dwOffsetPS of 1220, for example, dmSize must
// be 220 and dmDriverExtra 1000.
BOOL IsThisDriverDevmode(const DriverInstance* instance, const DEVMODEW* devmode) {
  return instance && devmode && devmode->dmSize == kPublicSize &&
         DWORD(devmode->dmDriverExtra) + kPublicSize == instance->dwOffsetPS;
}

// The destination must already hold a valid DEVMODE of this driver, since it is the reference the
// source is compared with before being overwritten.
BOOL CopyDevmodeIfSameDriver(DriverInstance*, HANDLE, BYTE* destination, DWORD cbDestination, const BYTE* source,
                             DWORD cbSource) {
  if (destination == nullptr || source == nullptr || cbDestination != cbSource || cbSource < kPublicSize) return FALSE;
  if (!IsSameDriverDevmode(reinterpret_cast<const DEVMODEW*>(source), reinterpret_cast<const DEVMODEW*>(destination)))
    return FALSE;
  std::memmove(destination, source, cbSource);
  return TRUE;
}

// Fills the buffer in layers, each overriding the one before: base or built-in defaults, stored
// printer block, printer's DEVMODE. Both buffer and a given base must span dwSettingsSize bytes.
BOOL ReadStoredSettings(DriverInstance* instance, HANDLE hPrinter, BYTE* buffer, const BYTE* base) {
  std::memcpy(buffer, base ? base : instance->pDefaultSettings, instance->dwSettingsSize);
  const DWORD psSize = instance->dwOffsetSS - instance->dwOffsetPS;
  DWORD stored = 0;
  if (hPrinter && instance->pfnReadPrinterSettingsData &&
      instance->pfnReadPrinterSettingsData(hPrinter, &stored, nullptr, 0) && stored == psSize) {
    // Reading into a separate block keeps the defaults whole if this second read fails.
    std::vector<BYTE> block(psSize);
    if (instance->pfnReadPrinterSettingsData(hPrinter, &stored, block.data(), psSize))
      std::memcpy(buffer + instance->dwOffsetPS, block.data(), psSize);
  }
  // The hook sees the stored printer block but runs before the printer's DEVMODE is copied, so
  // that copy can replace what the hook changed below dwOffsetPS.
  if (instance->pfnOnSettingsLoaded) instance->pfnOnSettingsLoaded(instance, buffer);
  if (BYTE* info = GetPrinterInfoAlloc(hPrinter, 2)) {
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
    if (p2->pDevMode)
      CopyDevmodeIfSameDriver(instance, hPrinter, buffer, instance->dwOffsetPS,
                              reinterpret_cast<const BYTE*>(p2->pDevMode), DevmodeBytes(p2->pDevMode));
    FreeBlock(info);
  }
  SessionBlock(instance, buffer)->hPrinter = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(hPrinter));
  return TRUE;
}

// The caller's DEVMODE is merged last and so wins over the stored settings; the private fields are
// then updated from the merged result. printerName matters only when hPrinter is null.
LONG WINAPI GetPrinterSettings(DriverInstance* instance, HANDLE hPrinter, BYTE* buffer, LPCWSTR printerName,
                               const DEVMODEW* devmode) {
  OpenedPrinter opened(hPrinter ? nullptr : printerName, PRINTER_ACCESS_USE);
  ReadStoredSettings(instance, hPrinter ? hPrinter : opened.get(), buffer);
  if (devmode) MergeDevmode(instance, buffer, devmode, AssumedDevmodeSize(instance, devmode));
  UpdatePrivateDevmode(instance, buffer);
  return 1;
}

BOOL ConvertDevModeWorker(DriverInstance* instance, LPCWSTR printerName, const DEVMODEW* pdmIn, DEVMODEW* pdmOut,
                          LONG* pcbNeeded, DWORD fMode, const BYTE* base) {
  if (pcbNeeded == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The result is built here and copied out at the end, so pdmOut is not written until pdmIn has
  // been merged.
  SettingsCopy temp(instance);
  if (temp.data == nullptr) return FALSE;
  const LONG full = static_cast<LONG>(instance->dwOffsetPS);
  auto convert = [&](ACCESS_MASK access) {
    OpenedPrinter printer(printerName, access);
    ReadStoredSettings(instance, printer.get(), temp.data, base);
    if (pdmIn) {
      // The merged public fields reach the private ones before the public fields
      // are derived from them again, so the caller's choices survive.
      MergeDevmode(instance, temp.data, pdmIn, AssumedDevmodeSize(instance, pdmIn));
      UpdatePrivateDevmode(instance, temp.data);
      UpdatePublicDevmode(instance, temp.data);
    }
    // In the two convert modes a short buffer gets a truncated copy: with full at 1220 and
    // *pcbNeeded at 300, the first 300 bytes are written.
    if (pdmOut) std::memcpy(pdmOut, temp.data, static_cast<size_t>(std::min(*pcbNeeded, full)));
    return TRUE;
  };
  switch (fMode) {
    case CDM_CONVERT:
      if (pdmOut == nullptr || *pcbNeeded < static_cast<LONG>(kPublicSize)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      return convert(0);
    // Unlike CDM_CONVERT, a missing or too small output is answered with the full size in
    // *pcbNeeded, so the caller can retry.
    case CDM_CONVERT351:
      if (pdmOut == nullptr || *pcbNeeded < static_cast<LONG>(kPublicSize)) {
        *pcbNeeded = full;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      return convert(0);
    case CDM_DRIVER_DEFAULT:
      if (*pcbNeeded < full) {
        *pcbNeeded = full;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      return convert(0);
    default: return FALSE;
  }
}

BOOL LoadDefaultDocumentSettings(DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName, BYTE* buffer) {
  OpenedPrinter opened(hPrinter ? nullptr : (printerName ? printerName : instance->pszModelName), PRINTER_ACCESS_USE);
  const HANDLE h = hPrinter ? hPrinter : opened.get();
  const std::vector<BYTE> blob = ReadDefaultBlob(h, 1);
  // The defaults go in first for two reasons: they remain when FALSE is returned, and they are the
  // DEVMODE the stored blob must match.
  std::memcpy(buffer, instance->pDefaultSettings, instance->dwOffsetPS);
  if (blob.empty()) return FALSE;
  return CopyDevmodeIfSameDriver(instance, h, buffer, instance->dwOffsetPS, blob.data(),
                                 static_cast<DWORD>(blob.size()));
}

BOOL LoadDefaultPrinterSettings(DriverInstance* instance, HANDLE hPrinter, LPCWSTR printerName, BYTE* block) {
  OpenedPrinter opened(hPrinter ? nullptr : (printerName ? printerName : instance->pszModelName), PRINTER_ACCESS_USE);
  const HANDLE h = hPrinter ? hPrinter : opened.get();
  const DWORD psSize = instance->dwOffsetSS - instance->dwOffsetPS;
  const std::vector<BYTE> blob = ReadDefaultBlob(h, 0);
  std::memcpy(block, instance->pDefaultSettings + instance->dwOffsetPS, psSize);
  // This block is checked by size alone, without the DEVMODE comparison used for document
  // settings. On a mismatch the defaults copied above stay.
  if (blob.size() != psSize) return FALSE;
  std::memcpy(block, blob.data(), psSize);
  return TRUE;
}

BOOL LoadDriverDefaultSettings(DriverInstance* instance, LPCWSTR printerName, BYTE* buffer) {
  OpenedPrinter printer(printerName, READ_CONTROL | PRINTER_ACCESS_USE);
  if (printer.get() == nullptr) return FALSE;
  // Without a matching document blob the function stops here, with defaults in the document part
  // and the printer block not yet written.
  if (!LoadDefaultDocumentSettings(instance, printer.get(), printerName, buffer)) return FALSE;
  // The printer block sits where the buffer's own iOffsetPS says, when that is sound.
  DWORD offsetPS = static_cast<DWORD>(DocumentBlock(buffer)->iOffsetPS);
  if (offsetPS != instance->dwOffsetPS) offsetPS = instance->dwOffsetPS;
  return LoadDefaultPrinterSettings(instance, printer.get(), printerName, buffer + offsetPS);
}


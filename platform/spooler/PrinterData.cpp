// Printer data: the values of a printer's keys in the registry. GetPrinterDataW and
// its kin work on the key "PrinterDriverData"; the Ex forms name the key below the
// printer's key.
#include <algorithm>
#include <cstring>

#include "Spooler.h"

using namespace qz::spool;
using qz::reg::KeyId;
using qz::reg::StoredValue;
using qz::reg::Tx;

namespace {

constexpr size_t kMaxValueName = 16383;
constexpr DWORD kMaxValueBytes = 128u << 20;

// Runs `work` on a printer-data key of the printer of a handle, in one transaction.
// The key is 0 when the printer has no such key (and it is not to be made).
// ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED (a change through a handle without
// administration rights), ERROR_INVALID_PRINTER_NAME (the printer was removed) or
// the registry's error. A writer makes the key when it is absent (`create`).
template <class Work>
DWORD WithDataKey(HANDLE h, LPCWSTR keyName, bool write, bool create, Work&& work) {
  std::shared_ptr<PrinterHandle> handle = HandleOf(h);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (write && !handle->CanAdminister()) return ERROR_ACCESS_DENIED;
  if (!keyName || !*keyName) return ERROR_INVALID_PARAMETER;
  return qz::reg::Transact(write, [&](Tx& tx) -> LSTATUS {
    KeyId printer = 0, key = 0;
    if (LSTATUS e = tx.Open(PrinterKeyPath(handle->key), false, &printer)) return e;
    if (!printer) return ERROR_INVALID_PRINTER_NAME;
    KeyId at = printer;
    std::u16string_view rest(keyName);
    // The key may name a key below a key ("A\B").
    while (!rest.empty() && at) {
      size_t cut = rest.find(u'\\');
      std::u16string_view name = rest.substr(0, cut);
      rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
      if (name.empty()) continue;
      if (name.size() > 255) return ERROR_INVALID_PARAMETER;
      if (LSTATUS e = tx.Subkey(at, name, create, &at)) return e;
    }
    key = at == printer ? 0 : at;
    return LSTATUS(work(tx, key));
  });
}

DWORD GetValue(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
               LPDWORD pcbNeeded) {
  return WithDataKey(hPrinter, pKeyName, false, false, [&](Tx& tx, KeyId key) -> DWORD {
    if (!pValueName || !pcbNeeded) return ERROR_INVALID_PARAMETER;
    StoredValue v;
    bool found = false;
    if (key)
      if (DWORD e = tx.Value(key, pValueName, &v, &found)) return e;
    if (!found) return ERROR_FILE_NOT_FOUND;
    *pcbNeeded = DWORD(v.data.size());
    if (pType) *pType = v.type;
    if (nSize < v.data.size() || (!pData && !v.data.empty())) return ERROR_MORE_DATA;
    if (!v.data.empty()) std::memcpy(pData, v.data.data(), v.data.size());
    return ERROR_SUCCESS;
  });
}

DWORD SetValue(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, const BYTE* pData, DWORD cbData) {
  return WithDataKey(hPrinter, pKeyName, true, true, [&](Tx& tx, KeyId key) -> DWORD {
    if (!pValueName || (!pData && cbData != 0)) return ERROR_INVALID_PARAMETER;
    std::u16string name = pValueName;
    if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    if (cbData > kMaxValueBytes) return ERROR_NOT_ENOUGH_MEMORY;
    return tx.Set(key, StoredValue{std::move(name), Type, std::vector<BYTE>(pData, pData + cbData)});
  });
}

DWORD DeleteValue(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
  return WithDataKey(hPrinter, pKeyName, true, false, [&](Tx& tx, KeyId key) -> DWORD {
    if (!pValueName) return ERROR_INVALID_PARAMETER;
    bool found = false;
    if (key)
      if (DWORD e = tx.Delete(key, pValueName, &found)) return e;
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

}  // namespace

QZAPI DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded) {
  return GetValue(hPrinter, kPrinterDataKey, pValueName, pType, pData, nSize, pcbNeeded);
}

QZAPI DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType,
                                     LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  return GetValue(hPrinter, pKeyName, pValueName, pType, pData, nSize, pcbNeeded);
}

QZAPI DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  return SetValue(hPrinter, kPrinterDataKey, pValueName, Type, pData, cbData);
}

QZAPI DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                                     DWORD cbData) {
  return SetValue(hPrinter, pKeyName, pValueName, Type, pData, cbData);
}

QZAPI DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
  return DeleteValue(hPrinter, kPrinterDataKey, pValueName);
}

QZAPI DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
  return DeleteValue(hPrinter, pKeyName, pValueName);
}

QZAPI DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                                    LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                                    LPDWORD pcbData) {
  return WithDataKey(hPrinter, kPrinterDataKey, false, false, [&](Tx& tx, KeyId key) -> DWORD {
    if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
    std::vector<StoredValue> values;
    if (key)
      if (DWORD e = tx.Values(key, values)) return e;
    if (cbValueName == 0 && cbData == 0) {
      // The sizes that hold the longest name and the largest data of all values.
      if (values.empty()) return ERROR_NO_MORE_ITEMS;
      DWORD nameBytes = 0, dataBytes = 0;
      for (const StoredValue& v : values) {
        nameBytes = std::max(nameBytes, DWORD((v.name.size() + 1) * sizeof(WCHAR)));
        dataBytes = std::max(dataBytes, DWORD(v.data.size()));
      }
      *pcbValueName = nameBytes;
      *pcbData = dataBytes;
      return ERROR_SUCCESS;
    }
    if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
    const StoredValue& v = values[dwIndex];
    DWORD nameBytes = DWORD((v.name.size() + 1) * sizeof(WCHAR));
    *pcbValueName = nameBytes;
    *pcbData = DWORD(v.data.size());
    if (pType) *pType = v.type;
    if (!pValueName || cbValueName < nameBytes || cbData < v.data.size() || (!pData && !v.data.empty()))
      return ERROR_MORE_DATA;
    std::memcpy(pValueName, v.name.c_str(), nameBytes);
    if (!v.data.empty()) std::memcpy(pData, v.data.data(), v.data.size());
    return ERROR_SUCCESS;
  });
}

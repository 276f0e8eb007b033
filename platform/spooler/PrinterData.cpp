// Printer data: named, typed values kept with each printer.
#include <algorithm>
#include <cstring>

#include "Spooler.h"

using namespace qz::spool;

namespace {

constexpr size_t kMaxValueName = 16383;

// The printer of a handle with its data loaded. *error: ERROR_INVALID_HANDLE,
// the printer's own error, or ERROR_CANTREAD for damaged data (when readOnly;
// writers replace damaged data).
std::shared_ptr<PrinterState> DataOf(HANDLE h, bool forWriting, DWORD* error) {
  std::shared_ptr<PrinterHandle> handle = HandleOf(h);
  if (!handle) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  if (forWriting && !handle->CanAdminister()) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::shared_ptr<PrinterState> state = StateOf(handle->folder, error);
  if (!state) return nullptr;
  DWORD err = LoadData(*state);
  if (err != ERROR_SUCCESS && !forWriting) {
    *error = err;
    return nullptr;
  }
  return state;
}

}  // namespace

QZAPI DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                                   LPDWORD pcbNeeded) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD err = ERROR_SUCCESS;
  std::shared_ptr<PrinterState> state = DataOf(hPrinter, false, &err);
  if (!state) return err;
  if (!pValueName || !pcbNeeded) return ERROR_INVALID_PARAMETER;
  const Value* v = FindValue(state->data, pValueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  *pcbNeeded = DWORD(v->data.size());
  if (pType) *pType = v->type;
  if (nSize < v->data.size() || (!pData && !v->data.empty())) return ERROR_MORE_DATA;
  if (!v->data.empty()) std::memcpy(pData, v->data.data(), v->data.size());
  return ERROR_SUCCESS;
}

QZAPI DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD err = ERROR_SUCCESS;
  std::shared_ptr<PrinterState> state = DataOf(hPrinter, true, &err);
  if (!state) return err;
  if (!pValueName || (!pData && cbData != 0)) return ERROR_INVALID_PARAMETER;
  std::u16string name = pValueName;
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  if (cbData > kMaxFileBytes / 2) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<BYTE> bytes(pData, pData + cbData);
  std::vector<Value> before = state->data;
  if (Value* v = FindValue(state->data, name)) {
    v->type = Type;
    v->data = std::move(bytes);
  } else {
    state->data.push_back(Value{std::move(name), Type, std::move(bytes)});
  }
  err = SaveData(*state);
  if (err != ERROR_SUCCESS) state->data = std::move(before);
  return err;
}

QZAPI DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                                    LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData,
                                    LPDWORD pcbData) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD err = ERROR_SUCCESS;
  std::shared_ptr<PrinterState> state = DataOf(hPrinter, false, &err);
  if (!state) return err;
  if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
  const std::vector<Value>& values = state->data;
  if (cbValueName == 0 && cbData == 0) {
    // The sizes that hold the longest name and the largest data of all values.
    if (values.empty()) return ERROR_NO_MORE_ITEMS;
    DWORD nameBytes = 0, dataBytes = 0;
    for (const Value& v : values) {
      nameBytes = std::max(nameBytes, DWORD((v.name.size() + 1) * sizeof(WCHAR)));
      dataBytes = std::max(dataBytes, DWORD(v.data.size()));
    }
    *pcbValueName = nameBytes;
    *pcbData = dataBytes;
    return ERROR_SUCCESS;
  }
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = values[dwIndex];
  DWORD nameBytes = DWORD((v.name.size() + 1) * sizeof(WCHAR));
  *pcbValueName = nameBytes;
  *pcbData = DWORD(v.data.size());
  if (pType) *pType = v.type;
  if (!pValueName || cbValueName < nameBytes || cbData < v.data.size() || (!pData && !v.data.empty()))
    return ERROR_MORE_DATA;
  std::memcpy(pValueName, v.name.c_str(), nameBytes);
  if (!v.data.empty()) std::memcpy(pData, v.data.data(), v.data.size());
  return ERROR_SUCCESS;
}

QZAPI DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD err = ERROR_SUCCESS;
  std::shared_ptr<PrinterState> state = DataOf(hPrinter, true, &err);
  if (!state) return err;
  if (!pValueName) return ERROR_INVALID_PARAMETER;
  if (state->dataError != ERROR_SUCCESS) return state->dataError;
  std::vector<Value> before = state->data;
  auto& values = state->data;
  auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return qz::EqualsNoCase(v.name, pValueName); });
  if (it == values.end()) return ERROR_FILE_NOT_FOUND;
  values.erase(it);
  err = SaveData(*state);
  if (err != ERROR_SUCCESS) values = std::move(before);
  return err;
}

/*
 * Reads a printer's installed options from a late-bound automation server into a DeviceCfgBlock,
 * and hands jobs to a monitor object. ConnectServer must succeed first: it gives the
 * DispatchDriver the reference that InvokeMethod then calls through. InitPrinter describes the
 * printer to the server from the spooler's data, asks for the status, and reads the options in a
 * fixed order of DISPIDs. Answers go into the block as they arrive, so a failure midway leaves the
 * earlier fields filled.
 */
#include "DeviceCfg.h"

#include <qz/platform.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace devcfg {

namespace {

// Has to equal the size of the block's szCfgText fields: CopyText and the table of texts take
// arrays of exactly this length, so another size does not compile.
constexpr size_t kTextField = 64;

void Trace(const char* format, HRESULT hr) {
  char line[160];
  snprintf(line, sizeof(line), format, static_cast<unsigned>(hr));
  OutputDebugStringA(line);
}

// The VARIANT's text as single-byte text, at most 63 characters.
void CopyText(const VARIANT& v, char (&out)[kTextField]) {
  // Clearing first leaves an empty string when the answer is not text, and keeps a terminator
  // after a text that is cut.
  memset(out, 0, sizeof(out));
  if (v.vt != VT_BSTR || !v.bstrVal) return;
  UINT n = SysStringLen(v.bstrVal);
  for (UINT i = 0; i < n && i < kTextField - 1; ++i) {
    char16_t c = v.bstrVal[i];
    out[i] = c < 0x100 ? static_cast<char>(c) : '?';
  }
}

// Holds copies, because the strings in PRINTER_INFO_2W point into a buffer that is gone once
// GetPrinterInfo2 returns.
struct PrinterInfo {
  std::u16string port, server;
  DWORD attributes = 0;
};

// The printer's information at level 2, through its handle or, without one, by name.
bool GetPrinterInfo2(const std::u16string& name, HANDLE printer, PrinterInfo& info) {
  HANDLE opened = nullptr;
  if (!printer) {
    std::u16string n = name;
    if (!OpenPrinterW(n.data(), &opened, nullptr)) return false;
    printer = opened;
  }
  DWORD needed = 0;
  // This call has no buffer and only reports the size needed, which covers the strings stored
  // behind the structure.
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  bool ok = false;
  if (needed) {
    std::vector<BYTE> buffer(needed);
    if (GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
      const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
      info.port = p->pPortName ? p->pPortName : u"";
      info.server = p->pServerName ? p->pServerName : u"";
      info.attributes = p->Attributes;
      ok = true;
    }
  }
  // Only a handle opened here is closed; one passed in stays the caller's.
  if (opened) ClosePrinter(opened);
  return ok;
}

}  // namespace

void DispatchDriver::Release() {
  if (dispatch_) dispatch_->Release();
  dispatch_ = nullptr;
}

// Text arguments become BSTRs that live for this call only. An OutVariant argument points at the
// caller's VARIANT, which the caller clears after reading the answer.
HRESULT DispatchDriver::InvokeMethod(DISPID id, const std::vector<DispArg>& args) {
  if (!dispatch_) return E_POINTER;
  // The arguments go last one first.
  std::vector<VARIANT> v(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    // With three arguments, args[0] lands in v[2] and args[2] in v[0].
    VARIANT& slot = v[args.size() - 1 - i];
    VariantInit(&slot);
    const DispArg& a = args[i];
    switch (a.kind) {
      case DispArg::Text:
        slot.vt = VT_BSTR;
        slot.bstrVal = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
        break;
      case DispArg::Int:
        slot.vt = VT_I4;
        slot.lVal = a.value;
        break;
      case DispArg::OutVariant:
        slot.vt = VT_BYREF | VT_VARIANT;
        slot.pvarVal = a.out;
        break;
    }
  }
  DISPPARAMS params{v.data(), nullptr, static_cast<UINT>(v.size()), 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = dispatch_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception, &argError);
  for (auto& slot : v)
    if (slot.vt == VT_BSTR) VariantClear(&slot);
  // A server that raises an exception may hand over these strings for the caller to free;
  // SysFreeString accepts null for those left unset.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

// The running object is looked up by the same CLSID whatever `create` is, so MonitorJob also
// prefers it. The driver takes over the reference obtained, without a further AddRef.
bool ConnectServer(const CLSID& create, DispatchDriver& driver) {
  CoInitialize(nullptr);
  IUnknown* running = nullptr;
  if (SUCCEEDED(GetActiveObject(kDeviceMiRunningObject, nullptr, &running)) && running) {
    IDispatch* d = nullptr;
    if (SUCCEEDED(running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) && d) driver.Attach(d);
    running->Release();
  }
  if (driver.attached()) return true;
  IDispatch* d = nullptr;
  if (FAILED(CoCreateInstance(create, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&d))) || !d)
    return false;
  driver.Attach(d);
  return true;
}

std::u16string PrepareDriverDirectory() {
  // The NT family from version 5, which this platform is.
  WCHAR system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // When the buffer is too small the function returns the size needed, not the length written, so
  // a result of MAX_PATH or more counts as an empty path.
  return std::u16string(system, n < MAX_PATH ? n : 0) + u"\\spool\\drivers\\w32x86\\3\\";
}

bool InitPrinter(DeviceCfgBlock& block, HANDLE printer, DispatchDriver& driver) {
  // Stays 1 if a step before the answer to DISPID 20 fails, so callers need the return value as
  // well to tell success.
  block.iCfgStatus = 1;
  const std::u16string name =
      qz::Widen(std::string(block.szCfgPrinterName, strnlen(block.szCfgPrinterName, sizeof(block.szCfgPrinterName))));
  PrinterInfo info;
  if (!GetPrinterInfo2(name, printer, info)) return false;

  auto failed = [](HRESULT hr) {
    if (SUCCEEDED(hr)) return false;
    Trace(hr == DISP_E_EXCEPTION ? "CKwxRetrievalDlg::InitPrinter():exc_disp returned 0x%x"
                                 : "CKwxRetrievalDlg::InitPrinter():exc_ole returned 0x%x",
          hr);
    return true;
  };
  VARIANT out;
  VariantInit(&out);
  // Appends the VARIANT to fill as the last argument and writes the field only on success. With
  // `sixteen` the answer is taken from iVal, since a 16-bit answer does not define the upper half
  // of lVal; -2 is sign-extended and stays -2.
  auto readInt = [&](DISPID id, std::vector<DispArg> args, bool sixteen, int32_t& field) {
    VariantClear(&out);
    args.push_back({DispArg::OutVariant, {}, 0, &out});
    if (failed(driver.InvokeMethod(id, args))) return false;
    field = sixteen ? static_cast<int32_t>(out.iVal) : static_cast<int32_t>(out.lVal);
    VariantClear(&out);
    return true;
  };

  if (failed(driver.InvokeMethod(1, {{DispArg::Text, name},
                                     {DispArg::Int, {}, block.iCfgInitArg},
                                     {DispArg::Int, {}, 3},
                                     {DispArg::Text, u""},
                                     {DispArg::Text, info.port},
                                     {DispArg::Text, info.server},
                                     {DispArg::Int, {}, static_cast<LONG>(info.attributes)}})))
    return false;
  if (!readInt(20, {}, true, block.iCfgStatus)) return false;
  // A status other than 1 ends the reading: 0 is a failure, while 5, for example, returns true
  // with the option fields untouched.
  if (block.iCfgStatus != 1) return block.iCfgStatus != 0;

  const std::pair<DISPID, int32_t*> options[] = {{3, &block.iCfgOption3},
                                                  {7, &block.iCfgFinisher},
                                                  {9, &block.iCfgPunchUnit},
                                                  {5, &block.iCfgPedestal}};
  for (const auto& [id, field] : options)
    if (!readInt(id, {}, false, *field)) return false;
  if (!readInt(17, {}, true, block.iCfgExtLCF)) return false;
  if (!readInt(18, {}, false, block.iCfgInserter)) return false;
  for (int i = 0; i < 7; ++i) {
    int32_t size = 0;
    if (!readInt(13, {{DispArg::Int, {}, kCfgTrays[i]}}, false, size)) return false;
    if (kCfgTrays[i] == 13 && size == 1) size = 2;
    // The else keeps the two rules for tray 15 from chaining: 1 becomes 2 and stops there, and
    // only a 2 from the server becomes 11.
    if (kCfgTrays[i] == 15 && size == 1) size = 2;
    else if (kCfgTrays[i] == 15 && size == 2) size = 11;
    block.aiCfgTrayPaperSize[i] = size;
  }
  for (int i = 0; i < 7; ++i)
    if (!readInt(11, {{DispArg::Int, {}, kCfgTrays[i]}}, false, block.aiCfgTrayPaperType[i])) return false;
  const std::pair<DISPID, char(*)[kTextField]> texts[] = {
      {4, &block.szCfgText4}, {6, &block.szCfgText6}, {10, &block.szCfgText10}, {8, &block.szCfgText8}};
  for (const auto& [id, field] : texts) {
    VariantClear(&out);
    if (failed(driver.InvokeMethod(id, {{DispArg::OutVariant, {}, 0, &out}}))) return false;
    CopyText(out, *field);
    // CopyText has made its copy, so the server's BSTR can be freed before the next answer takes
    // its place.
    VariantClear(&out);
  }
  if (!readInt(23, {}, false, block.iCfgJSStatus)) return false;
  return !failed(driver.InvokeMethod(2, {}));
}

void MonitorJob(const std::string& printerName, const std::string& submissionId) {
  DispatchDriver driver;
  if (ConnectServer(kJobMonitorObject, driver))
    driver.InvokeMethod(1, {{DispArg::Text, qz::Widen(printerName)}, {DispArg::Text, qz::Widen(submissionId)},
                            {DispArg::Int, {}, 3}});  // the server's errors are its own
  // The reference has to go back before COM is shut down; left to the destructor, it would be
  // released after CoUninitialize.
  driver.Release();
  CoUninitialize();
}

}  // namespace devcfg

// The device-configuration DLL's work: reading the installed options from the
// device-management automation server, following a job through it, and the job's
// submission identifier.
#pragma once

#include <ole2.h>

#include <string>
#include <vector>

#include "DeviceCfgBlock.h"

namespace devcfg {

// {5C021472-5FB1-4273-8321-FFEB8CE262B4}: the server's running object.
inline constexpr CLSID kDeviceMiRunningObject = {
    0x5C021472, 0x5FB1, 0x4273, {0x83, 0x21, 0xFF, 0xEB, 0x8C, 0xE2, 0x62, 0xB4}};
// {D24B2D5F-D003-4D9D-A35C-5D7360FB35FB}: created when nothing runs.
inline constexpr CLSID kDeviceCfgObject = {
    0xD24B2D5F, 0xD003, 0x4D9D, {0xA3, 0x5C, 0x5D, 0x73, 0x60, 0xFB, 0x35, 0xFB}};
// {D09D909E-1A38-4B9F-813F-94EBE3732FBA}: the job monitor.
inline constexpr CLSID kJobMonitorObject = {
    0xD09D909E, 0x1A38, 0x4B9F, {0x81, 0x3F, 0x94, 0xEB, 0xE3, 0x73, 0x2F, 0xBA}};

// The trays whose paper DISPIDs 13 and 11 report, in the block's order.
inline constexpr int kCfgTrays[7] = {3, 4, 5, 8, 9, 13, 15};

// One argument of a late-bound call.
struct DispArg {
  enum Kind { Text, Int, OutVariant } kind;
  std::u16string text;
  LONG value = 0;
  VARIANT* out = nullptr;
};

// A dispatch interface driven by DISPIDs, as MFC's dispatch driver does.
class DispatchDriver {
 public:
  DispatchDriver() = default;
  ~DispatchDriver() { Release(); }
  DispatchDriver(const DispatchDriver&) = delete;
  DispatchDriver& operator=(const DispatchDriver&) = delete;
  void Attach(IDispatch* d) {
    Release();
    dispatch_ = d;
  }
  bool attached() const { return dispatch_ != nullptr; }
  void Release();
  // Invokes a method with the arguments in their order; the server's result.
  HRESULT InvokeMethod(DISPID id, const std::vector<DispArg>& args);

 private:
  IDispatch* dispatch_ = nullptr;
};

// The server's running object, else a new object of `create`; false when neither.
bool ConnectServer(const CLSID& create, DispatchDriver& driver);

// The folder the driver's files lie in, with a trailing backslash.
std::u16string PrepareDriverDirectory();

// Reads the configuration into the block (iCfgStatus shows how far it came); false
// when the server failed or reported status 0.
bool InitPrinter(DeviceCfgBlock& block, HANDLE printer, DispatchDriver& driver);

// Has the server follow the job.
void MonitorJob(const std::string& printerName, const std::string& submissionId);

}  // namespace devcfg

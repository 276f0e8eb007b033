// Driving a printer graphics DLL as the graphics engine does: DrvEnableDriver and the
// DRVFN list, then per device context the PDEV and its surface.
#include <qz/engine.h>

namespace qz::engine {

// Loads a printer graphics DLL, enables it and keeps its function table, then opens and closes
// device contexts on it. PrinterDriver's constructor reports failure through enableError_ rather
// than by throwing. PrinterDC finds each driver function by index, creates the PDEV first and the
// surface on it second, and Close undoes them in reverse.
PrinterDriver::PrinterDriver(std::u16string_view module, ULONG engineVersion) {
  std::u16string name(module);
  module_ = LoadLibraryW(name.c_str());
  if (module_ == nullptr) {
    enableError_ = GetLastError();
    return;
  }
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(reinterpret_cast<void*>(GetProcAddress(module_, "DrvEnableDriver")));
  if (enable == nullptr) {
    enableError_ = ERROR_PROC_NOT_FOUND;
    return;
  }
  // Clears any older error, so the code read after a failed enable is not left over from an
  // earlier call.
  SetLastError(0);
  enabled_ = enable(engineVersion, sizeof(DRVENABLEDATA), &enableData_) != FALSE;
  if (!enabled_) {
    enableError_ = GetLastError();
    return;
  }
  if (enableData_.pdrvfn != nullptr) functions_.assign(enableData_.pdrvfn, enableData_.pdrvfn + enableData_.c);
}

PrinterDriver::~PrinterDriver() {
  if (enabled_) Disable();
  // The driver's functions live in the module, so it is unloaded only after Disable has called
  // into it.
  if (module_) FreeLibrary(module_);
}

PFN PrinterDriver::Function(ULONG index) const {
  for (const DRVFN& f : functions_)
    if (f.iFunc == index) return f.pfn;
  return nullptr;
}

void PrinterDriver::Disable() {
  if (disabled_ || module_ == nullptr) return;
  // Set before the call, so the destructor does not disable the driver again after an explicit
  // Disable.
  disabled_ = true;
  auto disable = Get<PFN_DrvDisableDriver>(INDEX_DrvDisableDriver);
  if (disable == nullptr) disable = reinterpret_cast<PFN_DrvDisableDriver>(reinterpret_cast<void*>(GetProcAddress(module_, "DrvDisableDriver")));
  if (disable) disable();
}

PrinterDC::PrinterDC(const PrinterDriver& driver) : driver_(driver) {}

PrinterDC::~PrinterDC() { Close(); }

bool PrinterDC::Open(HANDLE hPrinter, std::u16string deviceName, DEVMODEW* devmode, DHPDEV resetFrom) {
  Close();
  auto enablePdev = driver_.Get<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
  if (enablePdev == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  deviceName_ = std::move(deviceName);
  // Both structures are zeroed, so fields the driver leaves alone do not keep values from an
  // earlier Open.
  gdiinfo_ = GDIINFO{};
  devinfo_ = DEVINFO{};
  dhpdev_ = enablePdev(devmode, nullptr, 0, nullptr, sizeof(GDIINFO), reinterpret_cast<ULONG*>(&gdiinfo_),
                       sizeof(DEVINFO), &devinfo_, device_.handle(), deviceName_.data(), hPrinter);
  if (dhpdev_ == nullptr) return false;
  device_.SetDhpdev(dhpdev_);
  device_.SetDriverFunctions(driver_.functions());
  if (resetFrom != nullptr) {  // the state of the PDEV it replaces passes over
    auto reset = driver_.Get<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
    if (reset && !reset(resetFrom, dhpdev_)) {
      // Close calls into the driver, which may change the last error, so it is saved first and
      // restored afterwards.
      const DWORD error = GetLastError();
      Close();
      SetLastError(error ? error : ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  // The driver learns the engine's device handle before it is asked for a surface.
  if (auto complete = driver_.Get<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)) complete(dhpdev_, device_.handle());
  auto enableSurface = driver_.Get<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface);
  surface_ = enableSurface ? enableSurface(dhpdev_) : nullptr;
  if (surface_ == nullptr) {
    const DWORD error = GetLastError();
    Close();
    SetLastError(error);
    return false;
  }
  surfobj_ = EngLockSurface(surface_);
  return true;
}

// Each handle is cleared once released, so Close can run twice or after an Open that stopped
// halfway. The surface goes before the PDEV because disabling it still needs dhpdev_.
void PrinterDC::Close() {
  if (surfobj_) EngUnlockSurface(surfobj_);
  surfobj_ = nullptr;
  if (surface_)
    if (auto disableSurface = driver_.Get<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)) disableSurface(dhpdev_);
  surface_ = nullptr;
  if (dhpdev_)
    if (auto disablePdev = driver_.Get<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)) disablePdev(dhpdev_);
  dhpdev_ = nullptr;
  device_.SetDhpdev(nullptr);
}

}  // namespace qz::engine

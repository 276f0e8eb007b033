// Printer device contexts: a DC on a printer loads the printer's graphics DLL from
// the driver folder and drives it through its DDI entries as the graphics engine
// does (one PDEV and surface per DC), brackets documents and pages with the spooler
// and the driver, and calls the user-interface DLL's DrvDocumentEvent where GDI
// does, honouring its answers.
#include <qz/spooler.h>
#include <winspool.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "../engine/Objects.h"
#include "Gdi.h"

namespace qz::gdi {
namespace {

// Graphics DLLs are enabled once, however many DCs use them; the last DC to let go
// disables the driver. The DLL itself stays loaded between DCs, kept by the spooler
// as the user-interface DLL is, so each DC sees DrvEnableDriver and DrvDisableDriver
// as before without mapping the DLL afresh.
std::shared_ptr<engine::PrinterDriver> AcquireDriver(const std::u16string& path, DWORD* error) {
  static std::mutex lock;
  // The weak pointers do not keep a driver enabled; the shared pointers held by the devices do.
  // The map itself is never freed, so it is still there during static destruction.
  static auto* drivers = new std::map<std::u16string, std::weak_ptr<engine::PrinterDriver>>;
  std::lock_guard<std::mutex> guard(lock);
  // The key is upper-cased so that spellings of a path that differ only in case share one enabled
  // driver.
  const std::u16string key = ToUpper(path);
  if (auto live = (*drivers)[key].lock()) return live;
  HMODULE kept = LoadDriverModule(path.c_str());
  auto driver = std::make_shared<engine::PrinterDriver>(path);
  if (kept) FreeLibrary(kept);
  // A driver that fails to enable is not stored, so the next DC on this path tries again. The
  // caller always gets a nonzero error code.
  if (!driver->enabled()) {
    *error = driver->enableError() ? driver->enableError() : ERROR_UNKNOWN_PRINTER_DRIVER;
    return nullptr;
  }
  (*drivers)[key] = driver;
  return driver;
}

// The device behind a printer or information DC. It owns the PDEV, the printer handle and the
// user-interface DLL, and shares the driver with other DCs. Each drawing call looks up its DDI
// entry through Entry and is refused when there is none, which lets the caller try another way of
// drawing.
class PrinterDevice : public DcDevice {
 public:
  ~PrinterDevice() override {
    // The PDEV was made from the driver, so it goes first. Both go before the printer handle is
    // closed, since the PDEV was opened on that handle.
    pdev.reset();
    driver.reset();
    if (ui) FreeLibrary(ui);
    if (printer) ClosePrinter(printer);
  }

  // Null while no PDEV is in place, as in the middle of ResetDCW. Info and DevInfo have no such
  // answer and need an enabled PDEV.
  SURFOBJ* Surface() const override { return pdev ? pdev->surfobj() : nullptr; }
  const GDIINFO& Info() const override { return pdev->gdiinfo(); }
  const DEVINFO& DevInfo() const override { return pdev->devinfo(); }
  ULONG DeviceColor(COLORREF rgb) const override {
    // The top byte of a COLORREF is a flag, not colour: 0x020000FF is treated as 0x000000FF.
    // Without a known palette the RGB value itself is the device colour.
    rgb &= 0xFFFFFF;
    return palette ? engine::detail::RgbToPalette(*palette, rgb) : rgb;
  }
  engine::RealizeBrushCallback Realizer() const override {
    // Hook flag 0 takes the entry whether or not the surface hooks anything. The callback captures
    // just the function pointer, not this device.
    auto realize = Entry<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush, 0);
    if (realize == nullptr) return nullptr;
    return [realize](BRUSHOBJ* pbo, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ* xlo, ULONG hatch) {
      return realize(pbo, target, pattern, mask, xlo, hatch);
    };
  }

  BOOL StrokePath(PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL* org, LINEATTRS* la,
                  MIX mix) override {
    auto f = Entry<PFN_DrvStrokePath>(INDEX_DrvStrokePath, HOOK_STROKEPATH);
    return f ? f(Surface(), ppo, pco, pxo, pbo, org, la, mix) : Refused();
  }
  BOOL FillPath(PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* org, MIX mix, FLONG options) override {
    auto f = Entry<PFN_DrvFillPath>(INDEX_DrvFillPath, HOOK_FILLPATH);
    return f ? f(Surface(), ppo, pco, pbo, org, mix, options) : Refused();
  }
  BOOL StrokeAndFillPath(PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* stroke, LINEATTRS* la,
                         BRUSHOBJ* fill, POINTL* org, MIX mix, FLONG options) override {
    auto f = Entry<PFN_DrvStrokeAndFillPath>(INDEX_DrvStrokeAndFillPath, HOOK_STROKEANDFILLPATH);
    return f ? f(Surface(), ppo, pco, pxo, stroke, la, fill, org, mix, options) : Refused();
  }
  BOOL BitBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, RECTL* dest, POINTL* srcPoint,
              POINTL* maskPoint, BRUSHOBJ* pbo, POINTL* brushOrg, ROP4 rop) override {
    auto f = Entry<PFN_DrvBitBlt>(INDEX_DrvBitBlt, HOOK_BITBLT);
    return f ? f(Surface(), src, mask, pco, xlo, dest, srcPoint, maskPoint, pbo, brushOrg, rop) : Refused();
  }
  BOOL StretchBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ* xlo, COLORADJUSTMENT* ca, POINTL* htOrg,
                  RECTL* dest, RECTL* srcRect, POINTL* maskPoint, ULONG mode, BRUSHOBJ* pbo, ROP4 rop) override {
    // DrvStretchBlt has no parameter for a brush or a raster operation, so it gets plain copies
    // only. Everything else goes to DrvStretchBltROP, and neither entry stands in for the other.
    if (rop == ROP4_SRCCOPY) {
      auto f = Entry<PFN_DrvStretchBlt>(INDEX_DrvStretchBlt, HOOK_STRETCHBLT);
      return f ? f(Surface(), src, mask, pco, xlo, ca, htOrg, dest, srcRect, maskPoint, mode) : Refused();
    }
    auto f = Entry<PFN_DrvStretchBltROP>(INDEX_DrvStretchBltROP, HOOK_STRETCHBLTROP);
    return f ? f(Surface(), src, mask, pco, xlo, ca, htOrg, dest, srcRect, maskPoint, mode, pbo, rop) : Refused();
  }
  BOOL GradientFill(CLIPOBJ* pco, XLATEOBJ* xlo, TRIVERTEX* v, ULONG nv, PVOID mesh, ULONG nm, RECTL* bounds,
                    POINTL* ditherOrg, ULONG mode) override {
    auto f = Entry<PFN_DrvGradientFill>(INDEX_DrvGradientFill, HOOK_GRADIENTFILL);
    return f ? f(Surface(), pco, xlo, v, nv, mesh, nm, bounds, ditherOrg, mode) : Refused();
  }
  BOOL TextOut(STROBJ* str, FONTOBJ* fo, CLIPOBJ* pco, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore,
               BRUSHOBJ* opaqueBrush, POINTL* org, MIX mix) override {
    auto f = Entry<PFN_DrvTextOut>(INDEX_DrvTextOut, HOOK_TEXTOUT);
    return f ? f(Surface(), str, fo, pco, extra, opaque, fore, opaqueBrush, org, mix) : Refused();
  }

  // The driver's entry under a DDI index; with a hook flag, only when the driver
  // hooked the call on its surface.
  template <typename F>
  F Entry(ULONG index, FLONG hook) const {
    F f = driver->Get<F>(index);
    if (f == nullptr || hook == 0 || pdev == nullptr) return f;
    const auto association = engine::AssociationOf(pdev->surface());
    // A surface that hooks only HOOK_BITBLT gives null for HOOK_FILLPATH even when the driver
    // exports DrvFillPath. A surface with no association at all gets the entry unfiltered.
    return association && (association->hooks & hook) == 0 ? nullptr : f;
  }
  static BOOL Refused() {
    // Callers can tell a missing entry by this error. When an entry exists and returns FALSE, the
    // last error is whatever the driver left.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  // The user-interface DLL's document event; DOCUMENTEVENT_UNSUPPORTED when there is
  // none or the DC gets no events.
  int Event(HDC hdc, int event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
    if (documentEvent == nullptr || !events) return DOCUMENTEVENT_UNSUPPORTED;
    return documentEvent(printer, hdc, event, cbIn, pvIn, cbOut, pvOut);
  }

  // Builds the new PDEV on the side and installs it only once Open succeeds, so a failure leaves
  // pdev and palette as they were. resetFrom is the PDEV being replaced by ResetDCW, or null for a
  // new DC.
  bool Enable(DEVMODEW* dm, DHPDEV resetFrom) {
    auto next = std::make_unique<engine::PrinterDC>(*driver);
    next->device().SetDriverName(driverPath);
    next->device().SetDataFileName(dataFile);
    if (!next->Open(printer, printerName, dm, resetFrom)) return false;
    pdev = std::move(next);
    // The palette belongs to the PDEV just opened and has to be read anew with each one, because
    // DeviceColor converts through it.
    palette = engine::PaletteOf(pdev->devinfo().hpalDefault);
    return true;
  }

  std::shared_ptr<engine::PrinterDriver> driver;
  std::unique_ptr<engine::PrinterDC> pdev;
  std::optional<engine::PaletteData> palette;
  HANDLE printer = nullptr;
  std::u16string printerName, driverPath, dataFile;
  HMODULE ui = nullptr;
  PFN_DrvDocumentEvent documentEvent = nullptr;
  // Set while the DLL wants events. It goes false for good when the DLL answers
  // DOCUMENTEVENT_CREATEDCPRE as unsupported, even though documentEvent stays set.
  bool events = false;
  // Own copy of the DEVMODE the PDEV was enabled with; empty when neither the application nor the
  // printer gave a sound one.
  std::vector<BYTE> devmode;
  // An information DC has a real PDEV and can be measured on, but StartDocW refuses it.
  bool information = false;
  // inDoc is set after both the spooler and the driver accepted the document, inPage after the
  // driver accepted the page. DocumentDevice checks calls against them.
  bool inDoc = false, inPage = false;
  DWORD jobId = 0;
  ABORTPROC abortProc = nullptr;
};

// Null when the DC draws on another kind of device. Callers use this as their test for a printer
// DC.
PrinterDevice* PrinterOf(const Dc& dc) { return dynamic_cast<PrinterDevice*>(dc.device()); }

// A DEVMODE's whole size (public part and driver extra), 0 when it is not sound.
size_t DevmodeBytes(const DEVMODEW* dm) {
  if (dm == nullptr) return 0;
  // The public part must reach at least through dmFields, which says which other members count,
  // and must not be larger than the structure known here.
  if (dm->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD) || dm->dmSize > sizeof(DEVMODEW)) return 0;
  return size_t(dm->dmSize) + dm->dmDriverExtra;
}

std::vector<BYTE> CopyDevmode(const DEVMODEW* dm) {
  const size_t n = DevmodeBytes(dm);
  // A DEVMODE with a short public part gets a buffer of at least sizeof(DEVMODEW), zero-filled
  // after the copied bytes, so that reading any public member stays inside it. An unsound one
  // gives an empty vector.
  std::vector<BYTE> out(n ? std::max(n, sizeof(DEVMODEW)) : 0);
  if (n) std::memcpy(out.data(), dm, n);
  return out;
}

// Opens the printer, settles the DEVMODE with the user-interface DLL, enables the driver and a
// PDEV, and only then makes the handle. Until that point p owns everything, so an early return
// closes the printer and frees the modules through its destructor.
HDC CreatePrinterDc(LPCWSTR driverName, LPCWSTR device, const DEVMODEW* pdm, bool information) {
  if (device == nullptr || *device == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null DEVMODE is allowed and means the printer's default. One that is given but not sound is
  // an error, not a reason to fall back.
  if (pdm != nullptr && DevmodeBytes(pdm) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_unique<PrinterDevice>();
  p->information = information;
  p->printerName = device;
  if (!OpenPrinterW(const_cast<LPWSTR>(device), &p->printer, nullptr)) {
    // Left null so that the destructor does not try to close a handle that was never opened.
    p->printer = nullptr;
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  DWORD needed = 0;
  // The first call only asks for the size, the second fills the buffer. The strings of the
  // DRIVER_INFO_2W lie inside that buffer, so the paths needed later are copied out of it.
  GetPrinterDriverW(p->printer, nullptr, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  if (needed == 0 || !GetPrinterDriverW(p->printer, nullptr, 2, info.data(), needed, &needed)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  const auto* di = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  p->driverPath = di->pDriverPath;
  p->dataFile = di->pDataFile ? di->pDataFile : u"";
  // The DEVMODE: the application's, else the printer's default.
  if (pdm) {
    p->devmode = CopyDevmode(pdm);
  } else {
    DWORD n = 0;
    GetPrinterW(p->printer, 2, nullptr, 0, &n);
    std::vector<BYTE> p2(n);
    // Failing to get the default is not an error: devmode stays empty, and the event and Enable
    // are given a null DEVMODE.
    if (n && GetPrinterW(p->printer, 2, p2.data(), n, &n)) {
      const auto* pi = reinterpret_cast<const PRINTER_INFO_2W*>(p2.data());
      if (pi->pDevMode) p->devmode = CopyDevmode(pi->pDevMode);
    }
  }
  // The user-interface DLL sees the DC first and may hand back another DEVMODE.
  if (di->pConfigFile && *di->pConfigFile) p->ui = LoadDriverModule(di->pConfigFile);
  if (p->ui)
    p->documentEvent =
        reinterpret_cast<PFN_DrvDocumentEvent>(reinterpret_cast<void*>(GetProcAddress(p->ui, "DrvDocumentEvent")));
  p->events = p->documentEvent != nullptr;
  PDEVMODEW chosen = nullptr;
  if (p->events) {
    DOCEVENT_CREATEDCPRE pre{const_cast<LPWSTR>(driverName ? driverName : u"WINSPOOL"), const_cast<LPWSTR>(device),
                             p->devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(p->devmode.data()),
                             information ? TRUE : FALSE};
    // Cleared first, so that an error found after a refusal is the DLL's own. A refusal without
    // one is reported as ERROR_CANCELLED.
    SetLastError(0);
    // There is no DC yet, so the event gets a null handle. The DLL answers through chosen, a
    // pointer to a DEVMODE of its own.
    const int answer = p->Event(nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof(pre), &pre, sizeof(chosen), &chosen);
    if (answer == DOCUMENTEVENT_FAILURE) {
      if (GetLastError() == 0) SetLastError(ERROR_CANCELLED);
      return nullptr;
    }
    p->events = answer != DOCUMENTEVENT_UNSUPPORTED;  // no further events for this DC
    // The DLL's DEVMODE is taken only on success and when it is sound. It is copied, because the
    // memory belongs to the DLL.
    if (answer == DOCUMENTEVENT_SUCCESS && chosen != nullptr && DevmodeBytes(chosen) != 0 &&
        chosen != reinterpret_cast<PDEVMODEW>(p->devmode.data()))
      p->devmode = CopyDevmode(chosen);
  }
  DWORD error = 0;
  p->driver = AcquireDriver(p->driverPath, &error);
  if (!p->driver) {
    SetLastError(error);
    return nullptr;
  }
  if (!p->Enable(p->devmode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(p->devmode.data()), nullptr)) {
    const DWORD e = GetLastError();
    p.reset();  // the driver and the modules go before the error is set
    SetLastError(e ? e : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Ownership moves into the Dc on the next line. The raw pointer stays good as long as dc is
  // held.
  PrinterDevice* raw = p.get();
  auto dc = std::make_shared<Dc>(information ? DcKind::Information : DcKind::Printer, std::move(p));
  HDC hdc = static_cast<HDC>(AllocHandle(HandleKind::Dc, dc));
  dc->handle = hdc;
  // Passes back the pointer the DLL chose in the first event, or null if it chose none, so that
  // the DLL can let go of its DEVMODE.
  raw->Event(hdc, DOCUMENTEVENT_CREATEDCPOST, sizeof(chosen), &chosen, 0, nullptr);
  return hdc;
}

// Asks the application whether printing should go on. Without a procedure, or when it returns
// nonzero, the answer is 0; otherwise SP_APPABORT, which is nonzero, so the result can be tested
// directly.
int AbortProcAnswer(Dc& dc, PrinterDevice* p) {
  if (p->abortProc && !p->abortProc(dc.handle, 0)) return SP_APPABORT;
  return 0;
}

// The user-interface DLL and the driver are told while the spooler job still exists, and the job
// is thrown away last. Clearing both flags makes later page and document calls on the DC fail
// until a new StartDocW.
void AbortDocument(Dc& dc, PrinterDevice* p) {
  p->Event(dc.handle, DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
  if (auto endDoc = p->Entry<PFN_DrvEndDoc>(INDEX_DrvEndDoc, 0)) endDoc(p->Surface(), ED_ABORTDOC);
  AbortPrinter(p->printer);
  p->inDoc = p->inPage = false;
}

// The printer device of a DC for a document call, when the call fits the document's
// state (`inDoc`, `inPage`: what must hold; -1 for either); NULL with the error set.
PrinterDevice* DocumentDevice(HDC hdc, std::shared_ptr<Dc>* dc, int inDoc, int inPage) {
  *dc = DcOf(hdc);
  // DcOf has already set ERROR_INVALID_HANDLE. The shared pointer goes back to the caller because
  // the returned device is owned by the DC and must not outlive it.
  if (!*dc) return nullptr;
  PrinterDevice* p = PrinterOf(**dc);
  // StartPage passes 1 and 0: a document must be open and no page. EndPage passes -1 and 1, so
  // only the open page matters.
  if (p == nullptr || (inDoc >= 0 && p->inDoc != bool(inDoc)) || (inPage >= 0 && p->inPage != bool(inPage))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return p;
}

}  // namespace
}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

// ------------------------------------------------------------ device contexts
QZAPI HDC WINAPI CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR, const DEVMODEW* pdm) {
  // Only a DISPLAY request without a device name is turned away here. With a device name the call
  // is treated as one for a printer, whatever the driver name says.
  if (pwszDevice == nullptr && pwszDriver != nullptr && EqualsNoCase(pwszDriver, u"DISPLAY")) {
    SetLastError(ERROR_NOT_SUPPORTED);  // display DCs come with the window layer
    return nullptr;
  }
  return CreatePrinterDc(pwszDriver, pwszDevice, pdm, false);
}

// Takes the same path as CreateDCW, with the information flag set: the driver is loaded and a PDEV
// enabled, but no document can be started.
QZAPI HDC WINAPI CreateICW(LPCWSTR pszDriver, LPCWSTR pszDevice, LPCWSTR, const DEVMODEW* pdm) {
  if (pszDevice == nullptr && pszDriver != nullptr && EqualsNoCase(pszDriver, u"DISPLAY")) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreatePrinterDc(pszDriver, pszDevice, pdm, true);
}

// Exchanges the PDEV under a living DC: handle, attributes and selected objects stay. It is
// allowed inside a document between pages, as when one page needs another orientation, but not
// while a page is open.
QZAPI HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm) {
  auto dc = DcOf(hdc);
  if (!dc) return nullptr;
  PrinterDevice* p = PrinterOf(*dc);
  if (p == nullptr || lpdm == nullptr || DevmodeBytes(lpdm) == 0 || p->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<BYTE> next = CopyDevmode(lpdm);
  PDEVMODEW in = reinterpret_cast<PDEVMODEW>(next.data()), out = nullptr;
  // Both arguments are addresses of pointers: the DLL reads the new DEVMODE through in and may
  // answer with one of its own through out.
  if (p->Event(hdc, DOCUMENTEVENT_RESETDCPRE, sizeof(in), &in, sizeof(out), &out) == DOCUMENTEVENT_FAILURE) {
    if (GetLastError() == 0) SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  if (out != nullptr && out != in && DevmodeBytes(out) != 0) next = CopyDevmode(out);
  // The old PDEV is held aside and alive, because its handle is passed to the opening of the new
  // one and because it is put back if that fails.
  std::unique_ptr<engine::PrinterDC> old = std::move(p->pdev);
  if (!p->Enable(reinterpret_cast<DEVMODEW*>(next.data()), old->dhpdev())) {
    p->pdev = std::move(old);  // the DC goes on with its old PDEV
    return nullptr;
  }
  old.reset();  // DrvDisableSurface and DrvDisablePDEV of the old PDEV
  // Stored only now, so a failed reset leaves the DEVMODE matching the PDEV that is still in use.
  p->devmode = std::move(next);
  // The mapping stays; the device size may have changed under it.
  dc->FixIsotropic();
  p->Event(hdc, DOCUMENTEVENT_RESETDCPOST, sizeof(out), &out, 0, nullptr);
  return hdc;
}

QZAPI BOOL WINAPI DeleteDC(HDC hdc) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (PrinterDevice* p = PrinterOf(*dc)) {
    // An open document is aborted while the handle still stands for the DC, since the events and
    // the driver are called with the DC intact.
    if (p->inDoc) AbortDocument(*dc, p);
    p->Event(hdc, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
  }
  // Only the handle goes here. The local dc still holds the object, so the device is torn down
  // when this function returns, or later if another holder remains.
  FreeHandle(hdc, HandleKind::Dc);
  // The PDEV, the driver and the printer handle go with the last reference.
  return TRUE;
}

// ------------------------------------------------------------ documents and pages
QZAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) {
  auto dc = DcOf(hdc);
  if (!dc) return SP_ERROR;
  PrinterDevice* p = PrinterOf(*dc);
  // Information DCs cannot print, and documents do not nest: a second StartDocW needs an EndDoc or
  // AbortDoc first.
  if (p == nullptr || p->information || p->inDoc || lpdi == nullptr ||
      lpdi->cbSize < int(offsetof(DOCINFOW, fwType))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  DOCINFOW doc = *lpdi;
  // The event gets the address of this pointer, so the DLL can change the copy or point to another
  // structure. That is why the names below are read through docPointer.
  DOCINFOW* docPointer = &doc;
  SetLastError(0);
  if (p->Event(hdc, DOCUMENTEVENT_STARTDOCPRE, sizeof(docPointer), &docPointer, 0, nullptr) ==
      DOCUMENTEVENT_FAILURE) {
    // The driver's cause when it named one (a full disk), else a cancelled document.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PRINT_CANCELLED);
    return SP_ERROR;
  }
  // The event may have named another output (print to file).
  std::u16string name = docPointer->lpszDocName ? docPointer->lpszDocName : u"";
  std::u16string output = docPointer->lpszOutput ? docPointer->lpszOutput : u"";
  // An empty output name becomes null, which leaves the job on the printer's own port. RAW tells
  // the spooler to pass the driver's bytes on as they are.
  DOC_INFO_1W spool{name.data(), output.empty() ? nullptr : output.data(), const_cast<LPWSTR>(u"RAW")};
  // The job comes before DrvStartDoc because the driver is given its number.
  const DWORD job = StartDocPrinterW(p->printer, 1, reinterpret_cast<LPBYTE>(&spool));
  if (job == 0) return SP_ERROR;
  auto startDoc = p->Entry<PFN_DrvStartDoc>(INDEX_DrvStartDoc, 0);
  if (startDoc == nullptr || !startDoc(p->Surface(), name.data(), job)) {
    // The driver's error is saved before AbortPrinter, which may overwrite it. A driver without
    // DrvStartDoc ends up here too, and the job just opened is removed.
    const DWORD error = GetLastError();
    AbortPrinter(p->printer);
    SetLastError(error ? error : ERROR_NOT_SUPPORTED);
    return SP_ERROR;
  }
  // From here on the document must be finished by EndDoc or one of the abort paths; DeleteDC
  // aborts it if nobody did.
  p->inDoc = true;
  p->jobId = job;
  LONG jobId = LONG(job);
  p->Event(hdc, DOCUMENTEVENT_STARTDOCPOST, sizeof(jobId), &jobId, 0, nullptr);
  return int(job);
}

QZAPI int WINAPI StartPage(HDC hdc) {
  std::shared_ptr<Dc> dc;
  // Needs an open document and no open page, so two calls without an EndPage between them fail.
  PrinterDevice* p = DocumentDevice(hdc, &dc, 1, 0);
  if (p == nullptr) return SP_ERROR;
  // The user-interface DLL can refuse the page before the spooler or the driver hears of it.
  if (p->Event(hdc, DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr) == DOCUMENTEVENT_FAILURE) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return SP_ERROR;
  }
  StartPagePrinter(p->printer);
  auto startPage = p->Entry<PFN_DrvStartPage>(INDEX_DrvStartPage, 0);
  if (startPage == nullptr || !startPage(p->Surface())) {
    if (GetLastError() == 0) SetLastError(ERROR_NOT_SUPPORTED);
    return SP_ERROR;
  }
  // Set only after the driver accepted the page, so a failed StartPage leaves nothing for EndPage
  // to close.
  p->inPage = true;
  return 1;
}

QZAPI int WINAPI EndPage(HDC hdc) {
  std::shared_ptr<Dc> dc;
  PrinterDevice* p = DocumentDevice(hdc, &dc, -1, 1);
  if (p == nullptr) return SP_ERROR;
  // The UI DLL may still draw on the page (a watermark) before it is sent.
  p->Event(hdc, DOCUMENTEVENT_ENDPAGE, 0, nullptr, 0, nullptr);
  auto sendPage = p->Entry<PFN_DrvSendPage>(INDEX_DrvSendPage, 0);
  const bool sent = sendPage && sendPage(p->Surface());
  // Cleared before the result is looked at: a page the driver failed to send is closed as well,
  // and the document can go on with another StartPage or end.
  p->inPage = false;
  EndPagePrinter(p->printer);
  if (!sent) {
    if (GetLastError() == 0) SetLastError(ERROR_NOT_SUPPORTED);
    return SP_ERROR;
  }
  // The abort procedure is asked after each page that was sent. If it says stop, the whole
  // document goes, and SP_APPABORT tells the caller that inDoc is already false.
  if (const int abort = AbortProcAnswer(*dc, p)) {
    AbortDocument(*dc, p);
    return abort;
  }
  return 1;
}

QZAPI int WINAPI EndDoc(HDC hdc) {
  std::shared_ptr<Dc> dc;
  PrinterDevice* p = DocumentDevice(hdc, &dc, 1, -1);
  if (p == nullptr) return SP_ERROR;
  // An open page is ended first. If only sending it failed, inDoc is still set and the document is
  // ended normally; if the abort procedure stopped it, the document is gone and nothing is left to
  // end.
  if (p->inPage && EndPage(hdc) <= 0 && !p->inDoc) return SP_ERROR;
  p->Event(hdc, DOCUMENTEVENT_ENDDOCPRE, 0, nullptr, 0, nullptr);
  auto endDoc = p->Entry<PFN_DrvEndDoc>(INDEX_DrvEndDoc, 0);
  // The driver finishes first, with flags 0 instead of ED_ABORTDOC, so that it can still write its
  // closing data into the job before EndDocPrinter.
  const bool ended = endDoc && endDoc(p->Surface(), 0);
  const DWORD error = GetLastError();
  // The document counts as over whether or not the driver succeeded. On failure the job is
  // aborted, so calling EndDoc again is refused.
  p->inDoc = false;
  if (!ended) {
    AbortPrinter(p->printer);
    SetLastError(error ? error : ERROR_NOT_SUPPORTED);
    return SP_ERROR;
  }
  if (!EndDocPrinter(p->printer)) return SP_ERROR;
  p->Event(hdc, DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
  return 1;
}

QZAPI int WINAPI AbortDoc(HDC hdc) {
  std::shared_ptr<Dc> dc;
  PrinterDevice* p = DocumentDevice(hdc, &dc, 1, -1);
  // A page may be open or not, since AbortDocument drops it along with the document.
  if (p == nullptr) return SP_ERROR;
  AbortDocument(*dc, p);
  return 1;
}

QZAPI int WINAPI SetAbortProc(HDC hdc, ABORTPROC proc) {
  auto dc = DcOf(hdc);
  if (!dc) return SP_ERROR;
  PrinterDevice* p = PrinterOf(*dc);
  if (p == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Only stored here; EndPage calls it after a page is sent. A null procedure removes the earlier
  // one.
  p->abortProc = proc;
  return 1;
}

// ------------------------------------------------------------ device capabilities
QZAPI int WINAPI GetDeviceCaps(HDC hdc, int index) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  const GDIINFO& gi = dc->device()->Info();
  // A negative size is in thousandths of a millimetre and is rounded: -210058 gives (210058 + 500)
  // / 1000 = 210. A positive one is already in millimetres.
  auto mm = [](ULONG v) { return LONG(v) < 0 ? int((-LONG(v) + 500) / 1000) : int(v); };
  switch (index) {
    case DRIVERVERSION: return int(gi.ulVersion);
    case TECHNOLOGY: return int(gi.ulTechnology);
    case HORZSIZE: return mm(gi.ulHorzSize);
    case VERTSIZE: return mm(gi.ulVertSize);
    case HORZRES: return int(gi.ulHorzRes);
    case VERTRES: return int(gi.ulVertRes);
    case BITSPIXEL: return int(gi.cBitsPixel);
    case PLANES: return int(gi.cPlanes);
    case NUMBRUSHES:
    // More than 8 bits a pixel in all counts as too many to number, so the answer is -1; at 24
    // bits and one plane, for example. Up to 8 bits the driver's own count is given.
    case NUMPENS: return gi.cBitsPixel * gi.cPlanes > 8 ? -1 : int(gi.ulNumColors);
    case NUMMARKERS: return 0;
    case NUMFONTS: return int(dc->device()->DevInfo().cFonts);
    case NUMCOLORS: return gi.cBitsPixel * gi.cPlanes > 8 ? -1 : int(gi.ulNumColors);
    case PDEVICESIZE: return 0;
    case CURVECAPS: return CC_CIRCLES | CC_PIE | CC_CHORD | CC_ELLIPSES | CC_WIDE | CC_STYLED | CC_WIDESTYLED |
                           CC_INTERIORS | CC_ROUNDRECT;
    case LINECAPS: return LC_POLYLINE | LC_MARKER | LC_POLYMARKER | LC_WIDE | LC_STYLED | LC_WIDESTYLED |
                          LC_INTERIORS;
    case POLYGONALCAPS: return PC_POLYGON | PC_RECTANGLE | PC_WINDPOLYGON | PC_SCANLINE | PC_WIDE | PC_STYLED |
                               PC_WIDESTYLED | PC_INTERIORS;
    case TEXTCAPS: return int(gi.flTextCaps);
    case CLIPCAPS: return CP_RECTANGLE;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT |
                            RC_STRETCHBLT | RC_STRETCHDIB;
    case ASPECTX: return int(gi.ulAspectX);
    case ASPECTY: return int(gi.ulAspectY);
    case ASPECTXY: return int(gi.ulAspectXY);
    case LOGPIXELSX: return int(gi.ulLogPixelsX);
    case LOGPIXELSY: return int(gi.ulLogPixelsY);
    case SIZEPALETTE: return gi.cBitsPixel * gi.cPlanes > 8 ? 0 : int(gi.ulNumPalReg);
    case NUMRESERVED: return 0;
    case COLORRES: return int(gi.ulDACRed + gi.ulDACGreen + gi.ulDACBlue);
    case PHYSICALWIDTH: return int(gi.szlPhysSize.cx);
    case PHYSICALHEIGHT: return int(gi.szlPhysSize.cy);
    case PHYSICALOFFSETX: return int(gi.ptlPhysOffset.x);
    case PHYSICALOFFSETY: return int(gi.ptlPhysOffset.y);
    case SCALINGFACTORX:
    case SCALINGFACTORY: return 0;
    case VREFRESH: return int(gi.ulVRefresh);
    case DESKTOPHORZRES: return int(gi.ulHorzRes);
    case DESKTOPVERTRES: return int(gi.ulVertRes);
    case BLTALIGNMENT: return int(gi.ulBltAlignment);
    case SHADEBLENDCAPS: return int(gi.flShadeBlend);
    case COLORMGMTCAPS: return 0;
  }
  return 0;
}

// ------------------------------------------------------------ escapes
QZAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
  auto dc = DcOf(hdc);
  if (!dc) return -1;
  if (cjInput < 0 || cjOutput < 0 || (cjInput > 0 && lpInData == nullptr) || (cjOutput > 0 && lpOutData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  PrinterDevice* p = PrinterOf(*dc);
  // A DC without a printer driver supports no escapes, which is an answer and not an error.
  if (p == nullptr) return 0;
  DOCEVENT_ESCAPE escape{iEscape, cjInput, const_cast<char*>(lpInData)};
  // Only an outright failure stops the escape. After any other answer it still goes on to the
  // driver.
  if (p->Event(hdc, DOCUMENTEVENT_ESCAPE, sizeof(escape), &escape, ULONG(cjOutput), lpOutData) ==
      DOCUMENTEVENT_FAILURE)
    return -1;
  // Escapes of the font range go to the driver's font management, QUERYESCSUPPORT
  // for one of them too. The driver gets the DC's font as realized for the device
  // (none for QUERYESCSUPPORT, or when no face fits the font).
  ULONG asked = ULONG(iEscape);
  // For QUERYESCSUPPORT the number that decides is the one asked about. A query for 0x100 goes to
  // DrvFontManagement, with QUERYESCSUPPORT still as the escape. The bytes are copied because the
  // input need not be aligned.
  if (iEscape == QUERYESCSUPPORT && cjInput >= int(sizeof(DWORD))) std::memcpy(&asked, lpInData, sizeof(DWORD));
  if (asked >= 0x100 && asked <= 0x3FE) {
    auto fm = p->Entry<PFN_DrvFontManagement>(INDEX_DrvFontManagement, 0);
    if (fm == nullptr) return 0;
    std::shared_ptr<RealizedFont> rf = iEscape == QUERYESCSUPPORT ? nullptr : RealizeFont(*dc);
    return int(fm(p->Surface(), rf ? rf->font.get() : nullptr, ULONG(iEscape), ULONG(cjInput),
                  const_cast<char*>(lpInData), ULONG(cjOutput), lpOutData));
  }
  auto esc = p->Entry<PFN_DrvEscape>(INDEX_DrvEscape, 0);
  if (esc == nullptr) return 0;
  return int(esc(p->Surface(), ULONG(iEscape), ULONG(cjInput), const_cast<char*>(lpInData), ULONG(cjOutput),
                 lpOutData));
}

// The older interface: document escapes are mapped to the functions above, a few are answered
// here, and the rest go to ExtEscape.
QZAPI int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut) {
  auto dc = DcOf(hdc);
  if (!dc) return SP_ERROR;
  const GDIINFO& gi = dc->device()->Info();
  switch (iEscape) {
    case NEWFRAME: {
      // Ends the current page and opens the next. If the page fails or the abort procedure stops
      // the document, no new page is started.
      if (EndPage(hdc) <= 0) return SP_ERROR;
      return StartPage(hdc) > 0 ? 1 : SP_ERROR;
    }
    case ABORTDOC: return AbortDoc(hdc);
    case ENDDOC: return EndDoc(hdc);
    case STARTDOC: {
      std::u16string name;
      // The name ends at cjIn bytes or at the first zero, and each byte becomes one UTF-16 unit.
      // The cast to BYTE prevents sign extension: byte 0xE9 gives U+00E9 and not 0xFFE9.
      for (int i = 0; pvIn && i < cjIn && pvIn[i]; ++i) name += char16_t(BYTE(pvIn[i]));
      DOCINFOW di{sizeof(DOCINFOW), name.c_str(), nullptr, nullptr, 0};
      const int job = StartDocW(hdc, &di);
      // This interface has no escape for the first page, so it is opened together with the
      // document.
      return job > 0 && StartPage(hdc) > 0 ? job : SP_ERROR;
    }
    // The input pointer is the procedure itself, not the address of a variable that holds it.
    case SETABORTPROC: return SetAbortProc(hdc, reinterpret_cast<ABORTPROC>(const_cast<char*>(pvIn)));
    case GETPHYSPAGESIZE:
    case GETPRINTINGOFFSET:
    case GETSCALINGFACTOR: {
      if (pvOut == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
      }
      // GETSCALINGFACTOR keeps these zeros, in line with what GetDeviceCaps answers for the
      // scaling factors. The caller's buffer must have room for a POINT, since no size is passed
      // in.
      POINT pt{0, 0};
      if (iEscape == GETPHYSPAGESIZE) pt = POINT{gi.szlPhysSize.cx, gi.szlPhysSize.cy};
      if (iEscape == GETPRINTINGOFFSET) pt = POINT{gi.ptlPhysOffset.x, gi.ptlPhysOffset.y};
      std::memcpy(pvOut, &pt, sizeof(pt));
      return 1;
    }
    case QUERYESCSUPPORT: {
      if (pvIn == nullptr || cjIn < int(sizeof(DWORD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return SP_ERROR;
      }
      DWORD asked;
      std::memcpy(&asked, pvIn, sizeof(asked));
      switch (asked) {
        // These are handled in this function whatever the driver offers, so they are reported as
        // supported without asking it.
        case NEWFRAME: case ABORTDOC: case ENDDOC: case STARTDOC: case SETABORTPROC: case GETPHYSPAGESIZE:
        case GETPRINTINGOFFSET: case GETSCALINGFACTOR: case QUERYESCSUPPORT:
          return 1;
      }
      return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, nullptr);
    }
    case SETCOPYCOUNT:
      // Here the output is known to be one int, so its size can be passed on when there is a
      // buffer.
      return ExtEscape(hdc, iEscape, cjIn, pvIn, pvOut ? int(sizeof(int)) : 0, static_cast<LPSTR>(pvOut));
  }
  // Other escapes carry no output size: they pass on with their input only.
  return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, nullptr);
}

// Passes data to the driver's DrvDrawEscape with a clip. The result is 0 when there is no such
// entry, and 1 without calling the driver when clipping leaves nothing to draw.
QZAPI int WINAPI DrawEscape(HDC hdc, int iEscape, int cjIn, LPCSTR lpIn) {
  auto dc = DcOf(hdc);
  if (!dc) return -1;
  if (cjIn < 0 || (cjIn > 0 && lpIn == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  PrinterDevice* p = PrinterOf(*dc);
  auto draw = p ? p->Entry<PFN_DrvDrawEscape>(INDEX_DrvDrawEscape, 0) : nullptr;
  if (draw == nullptr) return 0;
  // Escapes other than ENCAPSULATED_POSTSCRIPT say nothing here about where they draw, so the
  // whole surface is their area.
  RECTL area = dc->SurfaceRect();
  // A private copy, because the corners inside it are rewritten and the caller's input is const.
  std::vector<char> input(lpIn, lpIn + cjIn);
  if (iEscape == ENCAPSULATED_POSTSCRIPT) {
    // The figure's corners come in 28.4 logical units: the driver gets them in 28.4
    // device units, and the box around the parallelogram they span.
    constexpr size_t kCorners = 8;  // after the block's size and language level
    // The block must hold its 8 leading bytes and three corners: 8 + 3 * 8 = 32 bytes. The loop
    // below reads and writes within that range.
    if (size_t(cjIn) < kCorners + 3 * sizeof(POINTL)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return -1;
    }
    const Matrix m = dc->WorldToDevice();
    double xs[4], ys[4];
    for (int i = 0; i < 3; ++i) {
      POINTL pt;
      std::memcpy(&pt, input.data() + kCorners + i * sizeof(POINTL), sizeof pt);
      // A coordinate of 160 is 10.0 logical units; with a transform that doubles it becomes 20.0
      // device units and is stored back as 320.
      m.Apply(pt.x / 16.0, pt.y / 16.0, &xs[i], &ys[i]);
      const POINTL device{LONG(std::lround(xs[i] * 16)), LONG(std::lround(ys[i] * 16))};
      std::memcpy(input.data() + kCorners + i * sizeof(POINTL), &device, sizeof device);
    }
    // The fourth corner completes the parallelogram: (0, 0), (100, 0) and (0, 50) give (100, 50).
    // The box needs it because under a rotation any of the four corners can be the outermost.
    xs[3] = xs[1] + xs[2] - xs[0];
    ys[3] = ys[1] + ys[2] - ys[0];
    // Rounded outwards, so that a fraction of a pixel at an edge is not left outside the area used
    // for clipping.
    area = RECTL{LONG(std::floor(*std::min_element(xs, xs + 4))), LONG(std::floor(*std::min_element(ys, ys + 4))),
                 LONG(std::ceil(*std::max_element(xs, xs + 4))), LONG(std::ceil(*std::max_element(ys, ys + 4)))};
  }
  auto clip = dc->ClipFor(area);
  if (!clip) return 1;  // clipped away
  return int(draw(p->Surface(), ULONG(iEscape), clip->get(), &area, ULONG(cjIn), input.empty() ? nullptr : input.data()));
}

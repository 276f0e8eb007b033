// The halftone colour adjustments of the document and of the device, which belong to
// the system's halftone library (loaded on first use, released when the last instance
// that used it goes),
// and the header download: a one-page job on the printer that the rendering core turns
// into the PostScript header and its confirmation page.
#include <windows.h>
#include <winddi.h>
#include <wingdi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "ButtonServices.h"
#include "mdlib/ModelData.h"
#include "mdlib/SettingsBlocks.h"

namespace {

using PFN_HTUI_ColorAdjustmentW = LONG(WINAPI*)(LPWSTR pCallerTitle, HANDLE hDefDIB, LPWSTR pDefDIBTitle,
                                                PCOLORADJUSTMENT pColorAdjustment, BOOL ShowMonochromeOnly,
                                                BOOL UpdatePermission);
using PFN_HTUI_DeviceColorAdjustmentW = LONG(WINAPI*)(LPWSTR pDeviceName, PDEVHTADJDATA pDevHTAdjData);

// The library and the instances that bound it, under one lock.
std::mutex g_htuiLock;
// Holds an instance at most once, however often it binds. While the list has an entry,
// ReleaseHalftoneUi keeps the library loaded.
std::vector<const DriverInstance*> g_htuiUsers;
HMODULE g_htui = nullptr;
// Both pointers lead into g_htui and are meaningless once it is freed. The commands call through
// them after BindHalftoneUi has dropped the lock; what keeps the library in place during a dialog
// is that their instance is still listed as a user.
PFN_HTUI_ColorAdjustmentW g_colorAdjustment = nullptr;
PFN_HTUI_DeviceColorAdjustmentW g_deviceColorAdjustment = nullptr;

// The rendering core's escape that marks the job (outside a page) and then writes the
// header download (inside the page).
constexpr int kHeaderPageEscape = 25089;

// The driver's DEVMODEs say colour with DMCOLOR_COLOR.
bool IsColourDocument(const DocumentSettingsBlock* ds) { return ds->dmColor == DMCOLOR_COLOR; }

// The dialogs take a non-const title, hence the cast. The empty buffer is static so that the
// returned pointer stays valid after the return.
LPWSTR ModelName(const DriverInstance* instance) {
  static WCHAR empty[1] = {0};
  return instance->pszModelName != nullptr ? const_cast<LPWSTR>(instance->pszModelName) : empty;
}

// Common gate of the three commands: the pointers are tested before dwKind is read, and any other
// kind of event leaves lResult as it was.
bool Clicked(const ControlEvent* event, const DriverInstance* instance, const BYTE* settings) {
  return event != nullptr && instance != nullptr && settings != nullptr && event->dwKind == kEventValueChanging;
}

}  // namespace

BOOL BindHalftoneUi(const DriverInstance* instance) {
  std::lock_guard<std::mutex> lock(g_htuiLock);
  if (g_htui == nullptr) {
    g_htui = LoadLibraryW(u"HTUI.DLL");
    if (g_htui == nullptr) return FALSE;
  }
  // The user is recorded before the lookups, so even when a dialog is missing and the answer is
  // FALSE, ReleaseHalftoneUi can still free the library. A null instance loads it without being
  // recorded.
  if (instance != nullptr && std::find(g_htuiUsers.begin(), g_htuiUsers.end(), instance) == g_htuiUsers.end())
    g_htuiUsers.push_back(instance);
  if (g_colorAdjustment == nullptr)
    g_colorAdjustment = qz::ProcAs<PFN_HTUI_ColorAdjustmentW>(GetProcAddress(g_htui, "HTUI_ColorAdjustmentW"));
  if (g_deviceColorAdjustment == nullptr)
    g_deviceColorAdjustment =
        qz::ProcAs<PFN_HTUI_DeviceColorAdjustmentW>(GetProcAddress(g_htui, "HTUI_DeviceColorAdjustmentW"));
  return g_colorAdjustment != nullptr && g_deviceColorAdjustment != nullptr;
}

void ReleaseHalftoneUi(const DriverInstance* instance) {
  std::lock_guard<std::mutex> lock(g_htuiLock);
  const auto it = std::find(g_htuiUsers.begin(), g_htuiUsers.end(), instance);
  // An instance that never bound is not in the list and changes nothing, so this can be called for
  // an instance whether or not it used a dialog.
  if (it == g_htuiUsers.end()) return;
  g_htuiUsers.erase(it);
  if (!g_htuiUsers.empty() || g_htui == nullptr) return;
  // Pointers and handle are cleared together under the lock, so the next bind loads the library
  // and looks both functions up again instead of reusing old addresses.
  g_colorAdjustment = nullptr;
  g_deviceColorAdjustment = nullptr;
  FreeLibrary(g_htui);
  g_htui = nullptr;
}

DWORD HalftonePatternSize(INT32 xdpi, INT32 ydpi) {
  const INT32 dpi = std::min(xdpi, ydpi);
  // The limits are tested from the highest down, so the first match wins: 600 by 1200 counts as
  // 600 and gets 8x8, 1200 by 1200 gets 12x12, and anything below 180 gets 4x4.
  if (dpi >= 2400) return HT_PATSIZE_16x16_M;
  if (dpi >= 1800) return HT_PATSIZE_14x14_M;
  if (dpi >= 1200) return HT_PATSIZE_12x12_M;
  if (dpi >= 900) return HT_PATSIZE_10x10_M;
  if (dpi >= 400) return HT_PATSIZE_8x8_M;
  if (dpi >= 180) return HT_PATSIZE_6x6_M;
  return HT_PATSIZE_4x4_M;
}

LONG ColorAdjustCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  if (!Clicked(event, instance, settings) || !BindHalftoneUi(instance)) return 0;
  DocumentSettingsBlock* ds = DsOf(settings);
  static_assert(sizeof(COLORADJUSTMENT) == sizeof(ds->coloradj));
  // The dialog edits a local copy, so the settings keep their old values unless the answer is
  // positive. The assertion above guards the two raw copies against a size mismatch.
  COLORADJUSTMENT adjustment;
  std::memcpy(&adjustment, ds->coloradj, sizeof adjustment);
  const LONG answer = g_colorAdjustment(ModelName(instance), nullptr, nullptr, &adjustment,
                                        IsColourDocument(ds) ? FALSE : TRUE, TRUE);
  if (answer > 0) {
    std::memcpy(ds->coloradj, &adjustment, sizeof adjustment);
    event->lResult = 1;
  }
  return 0;
}

LONG DeviceColorAdjustCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  if (!Clicked(event, instance, settings)) return 0;
  const ModelDescriptor* model = instance->pDescriptor;
  if (model == nullptr || model->pResolutionTable == nullptr || model->pDefaultPrinterBlock == nullptr) return 0;
  const DocumentSettingsBlock* ds = DsOf(settings);
  // An empty table has to be turned away before the index is computed, because the unsigned count
  // minus one would wrap. Binding comes last, so a model that cannot be served does not load the
  // library.
  if (model->dwResolutionCount == 0 || !BindHalftoneUi(instance)) return 0;
  // A selection beyond the model's options takes the nearest one.
  const DWORD index = DWORD(std::clamp<INT32>(ds->iResolution, 0, INT32(model->dwResolutionCount - 1)));
  const ResolutionOption& resolution = model->pResolutionTable[index];
  DEVHTINFO defaults;
  // The model's block is copied because the pattern size is replaced to suit the selected
  // resolution; the shared model data must not change with one document's choice.
  std::memcpy(&defaults, model->pDefaultPrinterBlock->DevHTInfo, sizeof defaults);
  defaults.HTPatternSize = HalftonePatternSize(resolution.iX, resolution.iY);
  PrinterSettingsBlock* ps = PsOf(instance, settings);
  DEVHTINFO adjusted;
  std::memcpy(&adjusted, ps->DevHTInfo, sizeof adjusted);
  DEVHTADJDATA data{};
  data.DeviceFlags = IsColourDocument(ds) ? DEVHTADJF_COLOR_DEVICE : 0;
  data.DeviceXDPI = DWORD(resolution.iX);
  data.DeviceYDPI = DWORD(resolution.iY);
  // The dialog gets the model's defaults and the printer's present values separately; only the
  // adjusted set is written back, and only after a positive answer.
  data.pDefHTInfo = &defaults;
  data.pAdjHTInfo = &adjusted;
  if (g_deviceColorAdjustment(ModelName(instance), &data) > 0) {
    std::memcpy(ps->DevHTInfo, &adjusted, sizeof adjusted);
    event->lResult = 1;
  }
  return 0;
}

LONG DownloadHeaderCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings) {
  if (!Clicked(event, instance, settings)) return 1;
  const std::u16string printer = ReadWideField(QZ_FIELD(DsOf(settings), dmDeviceName));
  HDC dc = CreateDCW(u"WINPRINT", printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return 1;
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = u"Header";
  // StartDocW answers a positive job number on success; otherwise no page or escape is sent, and
  // the DC is still deleted below.
  if (StartDocW(dc, &doc) > 0) {
    ExtEscape(dc, kHeaderPageEscape, 0, nullptr, 0, nullptr);
    StartPage(dc);
    ExtEscape(dc, kHeaderPageEscape, 0, nullptr, 0, nullptr);
    EndPage(dc);
    EndDoc(dc);
  }
  DeleteDC(dc);
  event->lResult = 1;
  return 1;
}

// The halftone dialogs for the colour-adjustment tests: each call is recorded with what
// it was handed; the test sets the answer and what a confirmed dialog changes.
#include <qz/exports.h>
#include <windows.h>
#include <winddi.h>

#include "HalftoneUiRecord.h"

namespace {

HalftoneUiRecord g_record;

LONG WINAPI HTUI_ColorAdjustmentW(LPWSTR title, HANDLE dib, LPWSTR dibTitle, PCOLORADJUSTMENT ca, BOOL monoOnly,
                                  BOOL update) {
  g_record.colourCalls++;
  g_record.title = title != nullptr ? std::u16string(title) : u"";
  // False only when both the bitmap and its title are null.
  g_record.defaultDib = dib != nullptr || dibTitle != nullptr;
  g_record.monochromeOnly = monoOnly;
  g_record.updatePermission = update;
  if (ca != nullptr) {
    // Copied before the contrast changes: with answer 1 and newContrast 20, the record keeps the
    // caller's old contrast while the caller gets 20. Zero or negative answers leave the caller's
    // structure untouched.
    g_record.adjustment = *ca;
    if (g_record.answer > 0) ca->caContrast = g_record.newContrast;
  }
  return g_record.answer;
}

LONG WINAPI HTUI_DeviceColorAdjustmentW(LPWSTR name, PDEVHTADJDATA data) {
  g_record.deviceCalls++;
  g_record.title = name != nullptr ? std::u16string(name) : u"";
  if (data != nullptr) {
    g_record.deviceFlags = data->DeviceFlags;
    g_record.xdpi = data->DeviceXDPI;
    g_record.ydpi = data->DeviceYDPI;
    // A null pointer leaves the values of an earlier call in place.
    if (data->pDefHTInfo != nullptr) g_record.defaults = *data->pDefHTInfo;
    if (data->pAdjHTInfo != nullptr) {
      g_record.adjusted = *data->pAdjHTInfo;
      if (g_record.answer > 0) data->pAdjHTInfo->HTFlags = g_record.newHTFlags;
    }
  }
  return g_record.answer;
}

// Hands out the live object, so the pointer is good only while this module stays loaded.
HalftoneUiRecord* WINAPI HalftoneUiRecordOf() { return &g_record; }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("HTUI_ColorAdjustmentW", HTUI_ColorAdjustmentW),
  QZ_EXPORT("HTUI_DeviceColorAdjustmentW", HTUI_DeviceColorAdjustmentW),
  QZ_EXPORT("HalftoneUiRecordOf", HalftoneUiRecordOf),
QZ_END_EXPORTS

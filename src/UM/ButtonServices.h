// The services behind buttons of the driver's pages that open system dialogs or act on
// the printer: the halftone colour adjustments of the document and of the device, the
// download of the PostScript header, and the TrueType font substitution table.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "JobControls.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/DriverInstance.h"

// The halftone dialogs of the document's COLORADJUSTMENT and of the printer's DEVHTINFO,
// for a click (kind 2): the event result becomes 1 when the dialog changed the settings.
// Both answer 0.
LONG ColorAdjustCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings);
LONG DeviceColorAdjustCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings);
// The header job on the printer named by the settings, for a click; answers 1.
LONG DownloadHeaderCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings);

// Loads the halftone library when it is not loaded and binds its two dialogs for the
// instance; FALSE when either is missing.
BOOL BindHalftoneUi(const DriverInstance* instance);
// The instance no longer uses the halftone library: the last instance that bound it
// releases it (the next use loads it again). Called when an instance goes.
void ReleaseHalftoneUi(const DriverInstance* instance);
// The halftone pattern size code for a device resolution (the smaller of the two counts).
DWORD HalftonePatternSize(INT32 xdpi, INT32 ydpi);

// Installs the handlers above (and those of the font substitution) as the job-settings
// handlers' services; the module does it when it is loaded.
void InstallButtonServices();

// The page-overlay manager's share of the control events. The manager's dialog is
// not part of this DLL yet, so no event is its own and every one goes on to the
// job-settings handlers.
#include "JobControls.h"

int HandleMacroControlEvent(void*, ControlEvent*, DriverInstance*, BYTE*, BOOL* pfTaken) {
  if (pfTaken != nullptr) *pfTaken = FALSE;
  return 0;
}

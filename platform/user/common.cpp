// The common controls' classes are registered with the window manager's own.
#include "Controls.h"

namespace qz::user {
void RegisterTrackAndFriends();
void RegisterViewClasses();
void RegisterDateTimeClass();
void RegisterCommonControlClasses() {
  RegisterTrackAndFriends();
  RegisterViewClasses();
  RegisterDateTimeClass();
}
}  // namespace qz::user

QZAPI VOID InitCommonControls(void) { qz::user::EnsureSystemClasses(); }
QZAPI BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
  if (!icc || icc->dwSize != sizeof(*icc)) return FALSE;
  qz::user::EnsureSystemClasses();
  return TRUE;
}

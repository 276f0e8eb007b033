// The rights of the user programs run as on the stand-in machine.
#pragma once

namespace qz {

// Whether the user is an administrator: yes, unless the environment variable
// QZ_USER_RIGHTS is "user" or SetUserIsAdministrator said otherwise. Only an
// administrator changes the machine's registry keys (HKEY_LOCAL_MACHINE) or opens a
// printer to administer it; an ordinary user gets ERROR_ACCESS_DENIED.
bool UserIsAdministrator();
void SetUserIsAdministrator(bool administrator);  // for tests

}  // namespace qz

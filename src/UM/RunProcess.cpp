// Programs the UI DLL starts for the user: the status monitor and the registration
// programs of the model's companion files.
#include <processthreadsapi.h>

#include "DocumentEvents.h"

BOOL RunProcessAsUser(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                      LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                      LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  HANDLE token = nullptr;
  BOOL started = FALSE;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
    started = CreateProcessAsUserW(token, application, commandLine, processAttributes, threadAttributes,
                                   inheritHandles, flags, environment, currentDirectory, startup, info);
    CloseHandle(token);
  }
  if (!started)
    started = CreateProcessW(application, commandLine, processAttributes, threadAttributes, inheritHandles, flags,
                             environment, currentDirectory, startup, info);
  return started;
}

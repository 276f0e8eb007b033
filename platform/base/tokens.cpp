// Process tokens: the one user of this machine, and programs started as that user.
#include <processthreadsapi.h>
#include <qz/platform.h>

namespace {

// Each token keeps just the access mask it was opened with: OpenProcessToken stores it behind a
// new handle, and CreateProcessAsUserW finds it again, tests one right and hands over to
// CreateProcessW.
struct Token : qz::HandleObject {
  DWORD access = 0;
};

// The pseudo handle Windows also answers for the calling process.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

}  // namespace

QZAPI HANDLE GetCurrentProcess(void) { return kCurrentProcess; }

QZAPI BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (token == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  *token = nullptr;
  // The value itself is compared, so another handle to this same process is refused too, with
  // *token already null.
  if (process != kCurrentProcess) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  auto t = std::make_shared<Token>();
  t->access = access;
  *token = qz::AllocHandle(qz::HandleKind::Other, t);
  return *token != nullptr;
}

QZAPI BOOL CreateProcessAsUserW(HANDLE token, LPCWSTR application, LPWSTR commandLine,
                                LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                BOOL inheritHandles, DWORD flags, LPVOID environment, LPCWSTR currentDirectory,
                                LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  auto t = qz::Lookup<Token>(token, qz::HandleKind::Other);
  // A token opened with TOKEN_QUERY alone fails here, with the same error as an unknown handle.
  if (!t || !(t->access & TOKEN_ASSIGN_PRIMARY)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // The token goes no further; it only gates the call.
  return CreateProcessW(application, commandLine, processAttributes, threadAttributes, inheritHandles, flags,
                        environment, currentDirectory, startup, info);
}

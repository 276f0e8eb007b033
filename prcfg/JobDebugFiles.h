// The prompts DLL's debug copies of a job's two parts.
#pragma once

#include <windows.h>

namespace prcfg {

// HKEY_LOCAL_MACHINE\Software\Qumbera\PrinterDriver\Debug, DWORD value "JobFiles": the
// job's parts are written to the debug files only when it is present and not 0.
inline constexpr WCHAR kDebugKey[] = u"Software\\Qumbera\\PrinterDriver\\Debug";
inline constexpr WCHAR kJobFilesValue[] = u"JobFiles";
bool JobDebugFilesWanted();

// Whether a PJL line carries a secret: a pass phrase, password or PIN.
bool IsSecretPjlLine(const char* line, size_t length);

// Writes "c:\PJL.txt" (the PJL part without its secret lines) and "c:\PDL.txt" (the
// page-description part), each created for its owner only. False when either file
// cannot be created or written whole.
bool WriteJobDebugFiles(const char* pjl, const char* pdl);

}  // namespace prcfg

// Security descriptors written as text.
#pragma once

#include <windows.h>

#ifndef QZ_PSECURITY_DESCRIPTOR_DEFINED
#define QZ_PSECURITY_DESCRIPTOR_DEFINED
typedef PVOID PSECURITY_DESCRIPTOR;
#endif

#define SDDL_REVISION_1 1

// The descriptor comes from LocalAlloc; the caller frees it with LocalFree. This
// machine knows one kind of access list: a protected list that gives the owner every
// right ("D:P(A;;FA;;;OW)"); a file created with it can be opened by its owner only.
// Any other text is refused with ERROR_INVALID_PARAMETER.
QZAPI BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                DWORD StringSDRevision,
                                                                PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                PULONG SecurityDescriptorSize);

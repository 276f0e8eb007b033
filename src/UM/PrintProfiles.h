// Print profiles: a named set of job settings kept in an INI file (".qzp") that the
// job-settings page exports and imports; the file dialogs they use; the loader of the
// interface strings the profile dialogs and messages take their texts from.
#pragma once

#include <windows.h>

#include "JobControls.h"

// The file's identifying section and value.
inline constexpr const char16_t* kProfileOwnerSection = u"QZPIdentifier";
inline constexpr const char16_t* kProfileSettingsSection = u"PrintProfile";
inline constexpr const char16_t* kProfileListSection = u"ProfileList";
inline constexpr int kProfileOwner = 707;

// Shows the Save dialog and writes the settings into the chosen file; the path (256
// characters) and the file's name without its folder go out. FALSE when cancelled or
// the file cannot be written.
BOOL ExportPrintProfile(BYTE* settings, WCHAR* path, WCHAR* title);
// Applies the profile file's settings (no dialog, no check).
void ImportPrintProfile(const WCHAR* path, BYTE* settings);
// The Open dialog for profile files; FALSE when cancelled.
BOOL OpenPrintProfileDialog(WCHAR* path, DWORD capacity, WCHAR* title);
// TRUE when the file is a profile. A file without the owner value is refused with a
// message; one with another owner value is refused silently and the path emptied.
BOOL CheckPrintProfileOwner(WCHAR* path);
// A Save dialog like the export's for other files (path capacity 256 characters).
BOOL ShowSaveDialog(void* reserved, WCHAR* path, const WCHAR* filter, const WCHAR* title, const WCHAR* initialDir,
                    const WCHAR* defaultExtension);
// A non-NULL module becomes the module the profile dialogs and messages load their
// strings from; id 0 only does that and answers 1. Otherwise the buffer is cleared and
// the string loaded (LoadStringW's answer).
LONG LoadUiString(HMODULE module, UINT id, WCHAR* buffer, int capacity);
// A message box without an owner: a text of that module with the caption "Error".
void ShowUiMessage(UINT textId);

// The services the job-settings page's profile buttons use.
const PrintProfileServices* GetPrintProfileServices();

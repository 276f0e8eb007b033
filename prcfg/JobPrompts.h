// The job-option prompts behind the module's exports: each runs one modal dialog.
#pragma once

#include <string>

#include "PromptRules.h"

namespace prcfg {

// The document number of a private job. `din` holds the caller's text on entry
// (ValidateDIN) or nothing (ValidateDIN1); on Continue it holds the five digits.
bool PromptDocumentNumber(std::string& din, bool fromCaller);
// The department code, asked again; on Continue `code` holds the entered code.
bool PromptDepartmentCode(std::string& code);
// The pass phrase, asked until it meets the policy: true with the pass phrase, false
// when the user cancelled.
bool PromptPassphrase(std::string& passphrase);
// The inserter's paper: true on OK with the chosen size code and face flag.
bool PromptInserterPaper(int initialSize, int initialInverted, int& size, int& inverted);
// The scheduled time: true on OK with the chosen moment (seconds 0).
bool PromptScheduledTime(int mode, LocalMoment& chosen);

}  // namespace prcfg

namespace prcfg {

// The device-folder login for a proof-print job: the printer's device is found by
// name; without one the answer is NoDevice and no dialog is shown. On LoggedIn the
// two texts hold the validated user name and password.
enum class FolderLoginAnswer { LoggedIn, Cancelled, NoDevice };
FolderLoginAnswer PromptFolderLogin(const std::string& printerName, int folder, std::string& user,
                                    std::string& password);

}  // namespace prcfg

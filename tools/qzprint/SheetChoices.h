// The job's choices as a person makes them on Printing Preferences: each option of the
// command line that the sheet has a control for is a change on that control (its page,
// its id, the value it shows), made on the sheet by the code that makes the changes of a
// file, so that the options and the sheet with the same choices hand back one DEVMODE.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SampleJob.h"
#include "SheetPictures.h"

namespace qz {

// One row of the table: an option with one of its values (null for every value: the
// control takes the option's own text), and the change that chooses it on the sheet.
struct SheetChoice {
  const char* option;
  const char* value;
  const char* page;
  int control;
  const char* shows;  // the control's value; null: the option's value as typed
};

// Every option the sheet has a control for, with every value it takes.
const std::vector<SheetChoice>& SheetChoiceTable();

// The changes the job's options make on the sheet, in the order a person makes them:
// the layout first, the setup after it (so that a later choice of the duplex meets the
// layout's own), the paper, the watermark.
std::vector<SheetChange> JobSheetChanges(const JobOptions& options, const FinishingOptions& finishing);

// The DEVMODE the job's options make on the sheet, from `start` (a whole DEVMODE):
// the changes of JobSheetChanges made, the sheet ended with OK. False with *error, the
// change the sheet refused named by its option.
bool ChooseJobOnSheet(const JobOptions& options, const FinishingOptions& finishing, const std::vector<BYTE>& start,
                      std::vector<BYTE>* devmode, std::string* error);

}  // namespace qz

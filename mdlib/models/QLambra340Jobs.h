// The job-event command lists of the model "QUMBERA q-LAMBRA340-460 QZ-PSL3": the PJL
// header, the DSC structure, the prolog, the setup, the per-page device settings and
// the trailer, as the core's command-sequence player plays them.
#pragma once

#include "mdlib/ModelData.h"

namespace qlambra340 {

// Top-level lists (each ends with CMD_End).
extern const CommandSequence kJobStart[];    // item 11: job event 0
extern const CommandSequence kJobEnd[];      // item 12: job event 1
extern const CommandSequence kUnusedEvent[]; // item 13: job event 4
extern const CommandSequence kSheetStart[];  // item 14: job event 2
extern const CommandSequence kSheetEnd[];    // item 15: job event 3
extern const CommandSequence kSpoolStart[];  // record field 25: job event 32770
extern const CommandSequence kSpoolEnd[];    // record field 26: job event 32771
extern const CommandSequence kPageBegin[];   // record field 27: job event 32772
extern const CommandSequence kPageEnd[];     // record field 28: job event 32773

// The emitter lists the job-start and sheet-start lists call (nested lists); the
// core model record names them in fields 9, 10 and 13.
extern const CommandSequence kEmitterList0[];
extern const CommandSequence kEmitterList1[];
extern const CommandSequence kEmitterList2[];

// Whether the document settings `settings` (a DEVMODE with the driver's document
// block, `size` bytes) make a secure job as this model prints it: its job header
// carries the data-security line (the PJL header on, for the printer, with the private
// job type and encipherment chosen: the very scripts the header is written by) and a
// pass phrase for it, so that the spool filter enciphers the job. A pass phrase left
// in the settings of a job of another type makes none. False for settings too short
// to hold the pass phrase.
bool SettingsMakeSecureJob(const BYTE* settings, size_t size);

}  // namespace qlambra340

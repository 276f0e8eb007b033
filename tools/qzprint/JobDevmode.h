// The job's whole DEVMODE: where the command line's options (--nup, --paper, --duplex,
// the watermark, the secure job...) become the settings a job prints with, made on
// Printing Preferences as a person makes them, and the judgements every road asks of a
// DEVMODE before it is handed on.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SampleJob.h"

namespace qz {

// The printer's own DEVMODE (public and private parts), or the model's default.
std::vector<BYTE> PrinterDevmode(const std::u16string& printerName);

// Whether a whole DEVMODE asks for a booklet.
bool DevmodeIsBooklet(const std::vector<BYTE>& devmode);

// The note of a duplex the driver does not take for the layout, whichever road asked for
// it (`asked` names the choice as that road took it: "--duplex long", the DEVMODE's, the
// sheet's): a poster prints on one side, a booklet on both flips on the short edge.
// Empty when the duplex is taken.
std::string LayoutDuplexNote(bool booklet, bool poster, short duplex, const std::string& asked);

// The percent of the poster a job's DEVMODE asks for (the poster layout with a scale
// other than 100, which the journal player enlarges each page by), 0 for none.
int DevmodePosterPercent(const std::vector<BYTE>& devmode);

// Why a job's DEVMODE cannot be printed as it asks, in words (a poster larger than the
// journal player makes one); empty when it can.
std::string DevmodeSettingsProblem(const std::vector<BYTE>& devmode);

// Why a DEVMODE's covers cannot be printed as it asks, in words: a cover printed on
// both sides (Duplex Print) is turned only in a job printed on both sides. Empty when
// they can; every road that hands a DEVMODE on (the sheet, --devmode) asks it.
std::string CoverSidesProblem(const std::vector<BYTE>& devmode);

// What the driver does not take of the job's settings, in the words of a note, on
// every road that asks for it (the command line's finishing, the DEVMODE): a poster is
// printed on one side of each sheet, whatever duplex is asked, and a booklet on both
// sides flips on the short edge. Empty when it takes all.
std::string UntakenSettingsNote(const JobOptions& options, const FinishingOptions& finishing);

// The finishing that no control of Printing Preferences chooses, written into the job's
// DEVMODE after the sheet: the poster (the model's layout and scale) and the sheets in
// reverse order. False when the DEVMODE is too short.
bool ApplyPlayerFinishing(std::vector<BYTE>& devmode, const FinishingOptions& finishing);

// The job's whole DEVMODE as every road prints it (the plain sample, print to file, the
// capture, finishing, the sheet's preferences): options.devmode, or the printer's own
// with the job's choices made on Printing Preferences (SheetChoiceTable: the paper,
// orientation, copies, duplex, collation, layout, cover and watermark; the watermark
// added to the user's list first, its number in result.watermarkItem) and then the
// settings no control of it makes (structuring comments, the poster, reverse order,
// secure job); the fonts choice; the overlay; then the road's adjustDevmode. False with
// result.error when one of them cannot be carried: nothing is printed then.
bool ComposeJobDevmode(const JobOptions& options, const FinishingOptions& finishing, std::vector<BYTE>& devmode,
                       JobResult& result);

}  // namespace qz

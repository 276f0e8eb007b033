// The main job's runs with the user's files: page overlays (captured from the
// sample, kept in the printer's overlay list, printed under a document) and print to
// a file the user names in the Save dialog.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <qz/listfilelock.h>
#include "OverlayListData.h"
#include "SampleJob.h"

namespace qz {

// Whether the user may change the printer's overlay list (administer the printer);
// false with *error ("access denied ...") when not.
bool CanAdministerPrinter(const std::u16string& printer, std::string* error);

// Where a capture named `name` is kept: C:\Overlays\<name>.eps, the name's letters and
// digits of every script, '-', '_' and spaces kept, its ASCII punctuation and control
// characters made '_'. Empty for an empty name or one longer than 64 characters.
std::u16string OverlayCaptureFile(const std::u16string& name);

// Why the overlay `name` cannot be captured on the printer: its file
// (OverlayCaptureFile, named as C:\ paths are, without regard to case) is already the
// file of an overlay of another name in the printer's list, which the capture would
// replace ("a:b" and "a/b" both make a_b.eps). Empty when it can be captured.
std::string CaptureNameProblem(const std::u16string& printer, const std::u16string& name);

// The printer's overlay list held by this thread from a capture's name check to its
// listing, so that two captures whose names make one file never both write it (the
// list's own changes take the hold again). Not held when the lock cannot be taken: the
// listing then names why.
std::unique_ptr<ListFileLock> HoldOverlayList(const std::u16string& printer);

// Prints the sample's first page as an overlay capture job into `captureFile`: the
// job's DEVMODE asks for a capture, the driver's Save dialog is answered with the file
// and its "Create New Page Overlay?" question with Yes. result.outputFile is the
// capture file; result.error tells what failed (the file is then not kept).
JobResult CaptureOverlay(JobOptions options, const std::u16string& captureFile);

// Adds the file to the printer's overlay list under `name` (its title) as an overlay
// of this computer, replacing a record of the same path and title; administrator only
// (a record of the same path under another title is kept, and the add refused). The
// overlay's id, or 0 with *error.
DWORD AddOverlayToPrinter(const std::u16string& printer, const std::u16string& path, const std::u16string& name,
                          std::string* error);

// The printer's overlay titled `name`; false with *error when there is none or the
// list cannot be read.
bool FindPrinterOverlay(const std::u16string& printer, const std::u16string& name, OverlayListEntry* overlay,
                        std::string* error);

// Selects the overlay in a whole DEVMODE of the model, as the overlay list and the
// Layout page's Load Overlay do: its path, its id (1 for a file picked by path) and
// destination, with no question at print time.
bool SelectOverlay(std::vector<BYTE>& devmode, const std::u16string& path, DWORD id, DWORD destination);

// Prints the sample with the file destination (iOutputDestination 2, no file name in
// the settings): the driver's Save dialog is answered with `file` (a host path), or
// cancelled when `cancel` is set. result.outputFile is the file.
JobResult PrintSampleToFile(JobOptions options, const std::string& file, bool cancel);

}  // namespace qz

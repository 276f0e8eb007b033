// The main job's watermark: an item of the user's watermark list (the one already
// there, or one added), selected in the job's DEVMODE, and a preview of a page with it drawn to PNG on a raster DC.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SampleJob.h"

namespace qz {

// The watermark's text the command line gives (UTF-8), as the Layout page's one-line
// text box takes it: its line breaks dropped.
std::u16string JobWatermarkText(const std::string& typed);
// The job's watermark in the user's list for the printer's model: the item that holds
// it already (its text and settings), else one added; its number, or 0 with *error set.
int ListJobWatermark(const JobOptions& options, std::string* error);
// Points the watermark a whole DEVMODE of the model chose (the add-on's block included)
// at item n of the user's list, which holds `text`, keeping the block's other choices
// (its style, first page only); false when the DEVMODE has no room for the block.
bool SelectJobWatermark(std::vector<BYTE>& devmode, int item, const std::u16string& text);
// The letters that print as the missing-glyph box (no face of the machine holds them),
// named as one line; empty when there are none.
std::string BoxLettersNote(std::u32string_view boxes);
// That line for the job's watermark on whichever road chose it (--watermark, or the
// item of the list its DEVMODE chooses), from the line that draws it.
std::string JobWatermarkBoxesNote(const JobOptions& options);
// Why a whole DEVMODE of the model that chooses a watermark prints none: the user's list
// on this machine holds no item at its place, or another text there. Empty when it holds
// the watermark, or the DEVMODE chooses none.
std::string DevmodeWatermarkNote(const std::vector<BYTE>& devmode);
// A letter-sized page at 72 dots per inch with the job's watermark, written as PNG
// to a host path.
bool WriteWatermarkPreview(const JobOptions& options, const std::string& pngPath);

}  // namespace qz

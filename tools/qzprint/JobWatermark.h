// The main job's watermark: an item added to the user's watermark list, selected in
// the job's DEVMODE, and a preview of a page with it drawn to PNG on a raster DC.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "SampleJob.h"

namespace qz {

// Adds the job's watermark to the user's list for the printer's model; its number,
// or 0 with *error set.
int AddJobWatermark(const JobOptions& options, std::string* error);
// Selects item n in a whole DEVMODE of the model (the add-on's block included);
// false when the DEVMODE has no room for the block.
bool SelectJobWatermark(std::vector<BYTE>& devmode, int item, bool firstPageOnly);
// A letter-sized page at 72 dots per inch with the job's watermark, written as PNG
// to a host path.
bool WriteWatermarkPreview(const JobOptions& options, const std::string& pngPath);

}  // namespace qz

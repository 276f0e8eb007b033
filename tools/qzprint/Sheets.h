// --preferences-png and --properties-png: the printer's sheet drawn to pictures.
#pragma once

#include <string>
#include <vector>

#include "SampleJob.h"
#include "SheetPictures.h"

namespace qzprint {

// Pictures of the printer's sheet and the listing beside them; 0, or the exit status.
int WriteSheets(const qz::JobOptions& job, const qz::FinishingOptions& finishing, qz::SheetKind kind,
                const std::string& folder, const std::vector<qz::SheetChange>& changes,
                const std::string& changesFile);

}  // namespace qzprint

// The tab prompts: the small primary tab dialog (stock, cassette, image shift) and
// the full tab printing dialog (where tab sheets go, page by page).
#pragma once

#include <string>

#include "DeviceServices.h"

namespace prcfg {

struct TabRequest {
  unsigned mode = 0;          // 1-3: the primary dialog; otherwise the full one
  int stockIndex = 0;         // in/out
  int cassetteIndex = 0;      // in/out
  std::string shiftText;      // in: TabShiftText; out: the dialog's shift
  std::string pageListIn;     // TabPageList
  std::string pageListOut;    // written only by the full dialog
  bool pageListWritten = false;
};

// Runs the dialog the mode asks for over the device's tab-stock table (or the
// built-in stocks when the table is not available). Always 1.
int RunTabPrompt(TabRequest& request, const TabStockTable& table);

}  // namespace prcfg

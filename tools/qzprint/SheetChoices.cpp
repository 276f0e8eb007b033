#include "SheetChoices.h"

#include <qz/platform.h>

#include <cstring>
#include <string>
#include <vector>

#include "Install.h"
#include "JobWatermark.h"

namespace qz {

namespace {

// The option values of the table, as JobOptions and FinishingOptions hold them.
struct Held {
  const char* option;
  const char* value;
  int number;
};
// The command line's words for the numbers the job's options hold (papers by their
// DEVMODE numbers).
constexpr Held kHeld[] = {
    {"--paper", "letter", 1},    {"--paper", "a4", 9},
    {"--paper", "legal", 5},      {"--paper", "statement", 6},
    {"--paper", "ledger", 17},    {"--paper", "a3", 8},
    {"--paper", "a5", 11},            {"--paper", "b4", 12},
    {"--paper", "b5", 13},            {"--paper", "folio", 14},
    {"--orientation", "portrait", DMORIENT_PORTRAIT}, {"--orientation", "landscape", DMORIENT_LANDSCAPE},
    {"--duplex", "none", DMDUP_SIMPLEX},      {"--duplex", "long", DMDUP_VERTICAL},
    {"--duplex", "short", DMDUP_HORIZONTAL},
};

const char* HeldWord(const char* option, int number) {
  for (const Held& h : kHeld)
    if (std::strcmp(h.option, option) == 0 && h.number == number) return h.value;
  return nullptr;
}

}  // namespace

// Options the sheet has no control for stay settings of the job, made outside the sheet:
// --job-name, --output, --pages, --print-to-file, --marked-pages, --wait, --no-render and
// the sheets' own options name or steer the job, not its settings; --watermark-angle and
// --watermark-size are the watermark item's own (the item is added to the user's list as
// the Layout page's Add does, and chosen on the sheet by its text); --dsc (the
// structuring comments' box is on the printer's own sheets, not Printing Preferences);
// --poster and --reverse (the model's layout and order of the journal player, which
// the Layout page sets from its own choices on OK); the overlay options (picked from the
// printer's list or a file, as Load Overlay's file dialog does); --secure (its pass
// phrase goes into the job's DEVMODE, never through a window); --no-printer-fonts (the
// Fonts page's box is the printer's setting, which the document's DEVMODE does not
// hold: the job turns it off in its job data and publishes it in dmTTOption, as the
// Fonts page publishes it).
const std::vector<SheetChoice>& SheetChoiceTable() {
  static const std::vector<SheetChoice> table = {
      {"--booklet", nullptr, "Layout", 3002, "1"},
      {"--nup", nullptr, "Layout", 3003, "1"},  // Multiple Pages per Sheet, then how many
      {"--nup", "2", "Layout", 3022, "2 Left to Right"},
      {"--nup", "4", "Layout", 3022, "4 Left to Right"},
      {"--nup", "6", "Layout", 3022, "6"},
      {"--nup", "8", "Layout", 3022, "8"},
      {"--nup", "9", "Layout", 3022, "9"},
      {"--nup", "16", "Layout", 3022, "16"},
      {"--orientation", "portrait", "Setup", 1013, "Portrait"},
      {"--orientation", "landscape", "Setup", 1013, "Landscape"},
      {"--duplex", "none", "Setup", 1016, "None"},
      {"--duplex", "long", "Setup", 1016, "Long Edge"},
      {"--duplex", "short", "Setup", 1016, "Short Edge"},
      {"--copies", nullptr, "Setup", 1020, nullptr},
      // Group Copies is the one choice of the three that does not collate.
      {"--collate", nullptr, "Setup", 1022, "1"},
      {"--no-collate", nullptr, "Setup", 1023, "1"},
      {"--paper", "letter", "Paper", 2002, "Letter (8\u00bd x 11 in)"},
      {"--paper", "a4", "Paper", 2002, "A4 (210 x 297 mm)"},
      {"--paper", "legal", "Paper", 2002, "Legal (8\u00bd x 14 in)"},
      {"--paper", "statement", "Paper", 2002, "Statement (5\u00bd x 8\u00bd in)"},
      {"--paper", "ledger", "Paper", 2002, "Ledger (11 x 17 in)"},
      {"--paper", "folio", "Paper", 2002, "Folio (210 x 330 mm)"},
      {"--paper", "a3", "Paper", 2002, "A3 (297 x 420 mm)"},
      {"--paper", "a5", "Paper", 2002, "A5 (148 x 210 mm)"},
      {"--paper", "b4", "Paper", 2002, "B4 (257 x 364 mm)"},
      {"--paper", "b5", "Paper", 2002, "B5 (182 x 257 mm)"},
      // The front cover carries the first page, printed on its front.
      {"--cover", nullptr, "Paper", 2011, "1"},
      {"--cover", nullptr, "Paper", 2014, "Simplex Print"},
      {"--watermark", nullptr, "Layout", 3025, nullptr},
      {"--watermark-first-page-only", nullptr, "Layout", 3032, "1"},
  };
  return table;
}

namespace {

// The changes that choose `value` of `option`, in the table's order (a control that
// takes the option's own text is given `value`).
void AddChange(const char* option, const std::string& value, std::vector<SheetChange>* changes) {
  for (const SheetChoice& c : SheetChoiceTable()) {
    if (std::strcmp(c.option, option) != 0 || (c.value != nullptr && value != c.value)) continue;
    // The change's line is its row in the table, which names its option again.
    changes->push_back(SheetChange{c.page, c.control, c.shows != nullptr ? c.shows : value,
                                   int(&c - SheetChoiceTable().data()) + 1});
  }
}

// The option and value a change of JobSheetChanges chooses, as the command line takes
// them ("--duplex long").
std::string OptionOf(const SheetChange& change) {
  const auto& table = SheetChoiceTable();
  if (change.line < 1 || size_t(change.line) > table.size()) return "the job's options";
  const SheetChoice& c = table[size_t(change.line) - 1];
  return std::string(c.option) + (c.value != nullptr ? std::string(" ") + c.value : std::string());
}

}  // namespace

std::vector<SheetChange> JobSheetChanges(const JobOptions& o, const FinishingOptions& f) {
  std::vector<SheetChange> changes;
  // The layout first: the Layout page's own rules (a booklet's short-edge duplex) meet
  // the choices made after it, as a person choosing in this order meets them.
  if (f.booklet) AddChange("--booklet", "", &changes);
  else if (f.nup != 0) {
    AddChange("--nup", std::to_string(f.nup), &changes);
  }
  if (const char* w = HeldWord("--orientation", o.orientation)) AddChange("--orientation", w, &changes);
  if (const char* w = HeldWord("--duplex", o.duplex)) AddChange("--duplex", w, &changes);
  AddChange("--copies", std::to_string(o.copies), &changes);
  AddChange(o.collate == DMCOLLATE_TRUE ? "--collate" : "--no-collate", "", &changes);
  if (const char* w = HeldWord("--paper", o.paper)) AddChange("--paper", w, &changes);
  if (f.cover) AddChange("--cover", "", &changes);
  if (!o.watermarkText.empty()) {
    AddChange("--watermark", Narrow(o.watermarkText), &changes);
    if (o.watermarkFirstPageOnly) AddChange("--watermark-first-page-only", "", &changes);
  }
  return changes;
}

bool ChooseJobOnSheet(const JobOptions& o, const FinishingOptions& f, const std::vector<BYTE>& start,
                      std::vector<BYTE>* devmode, std::string* error) {
  const std::vector<SheetChange> changes = JobSheetChanges(o, f);
  std::string why;
  if (ChooseOnSheet(o.printerName, start, changes, devmode, &why)) return true;
  // The sheet names a change by its line: here, by the option that asked for it.
  for (const SheetChange& c : changes) {
    const std::string line = "line " + std::to_string(c.line) + ": ";
    if (c.line > 0 && why.rfind(line, 0) == 0) {
      why = OptionOf(c) + ": " + why.substr(line.size());
      break;
    }
  }
  *error = "Printing Preferences did not take the job's options: " + why;
  return false;
}

}  // namespace qz

// The table of the options that go together or exclude each other, and the one line
// a command line that breaks it is told.
#include "Combinations.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace qzprint {

namespace {

// Which options go with which, as rows of a table read in order: the first row a
// command line breaks is its one line. A row names its subject (any of its options
// typed) and the options it goes with or without; its words name only the options
// typed.
enum class Rule {
  ExcludeEachOther,  // at most one of the subject's options
  GoesWith,          // the subject typed, one of the others too
  GoesWithout,       // the subject typed, none of the others
};
struct Combination {
  Rule rule;
  std::vector<std::string> subject;
  // Between the subject and the options it goes with or without: for one option typed
  // and for several ("prints nothing: it goes" / "print nothing: they go").
  const char* says;
  const char* saysOfSeveral;
  std::vector<std::string> others;
};

// The options that make what a job prints and how: the job's DEVMODE and pages. A mode
// that prints nothing goes without them.
const std::vector<std::string> kJobOptions = {
    "--copies",    "--paper",         "--orientation",     "--duplex",       "--collate",
    "--no-collate", "--job-name",     "--pages",           "--dsc",          "--no-printer-fonts",
    "--watermark", "--watermark-angle", "--watermark-size", "--watermark-first-page-only",
    "--secure",    "--secure-fd",     "--booklet",         "--nup",          "--poster",
    "--reverse",   "--cover",         "--marked-pages",    "--wait",         "--overlay",
    "--overlay-file", "--cancel-save"};
// What a job writes or starts: the outputs and the roads of their own.
const std::vector<std::string> kOutputs = {"--output", "--print-to-file", "--capture-overlay", "--watermark-preview",
                                           "--devmode"};
// The finishing the journal player lays out.
const std::vector<std::string> kFinishing = {"--booklet", "--nup", "--poster", "--reverse", "--cover"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& l : lists) all.insert(all.end(), l.begin(), l.end());
  return all;
}

const std::vector<Combination>& Combinations() {
  static const std::vector<Combination> table = {
      {Rule::ExcludeEachOther, {"--booklet", "--nup", "--poster"}, "", "", {}},
      // A cover alone is the printer's business: only a job the player lays out gets one here.
      {Rule::GoesWith, {"--cover"}, " goes", "", {"--booklet", "--nup", "--poster", "--reverse"}},
      {Rule::ExcludeEachOther, {"--overlay", "--overlay-file"}, "", "", {}},
      {Rule::ExcludeEachOther, {"--secure", "--secure-fd"}, "", "", {}},
      {Rule::GoesWith, {"--cancel-save"}, " goes", "", {"--print-to-file"}},
      // One sheet at a time: each hands back its own settings.
      {Rule::ExcludeEachOther, {"--preferences-png", "--properties-png"}, "", "", {}},
      {Rule::GoesWith, {"--preferences-set"}, " goes", "", {"--preferences-png"}},
      {Rule::GoesWith, {"--properties-set"}, " goes", "", {"--properties-png"}},
      // The sheet sets the layout from its Layout page, which offers neither: what it
      // could not show it would not hand back.
      {Rule::GoesWithout, {"--poster"}, " has no control on Printing Preferences: it goes", "", {"--preferences-png"}},
      {Rule::GoesWithout, {"--reverse"}, " has no control on Printing Preferences: it goes", "", {"--preferences-png"}},
      {Rule::GoesWithout, {"--devmode"}, " goes", "", {"--preferences-png", "--properties-png"}},
      // The modes that print nothing go without what a job makes. The preferences show
      // the settings the job's options give (the DEVMODE they start from), nothing of
      // its pages; the properties are the printer's, and a listing is the printer's
      // capabilities.
      {Rule::GoesWithout, {"--list-papers", "--list-bins"}, " prints nothing: it goes", " print nothing: they go",
       Join({{"--preferences-png", "--properties-png", "--output", "--print-to-file", "--capture-overlay",
              "--watermark-preview", "--devmode", "--preferences-set", "--properties-set"},
             kJobOptions})},
      {Rule::GoesWithout, {"--preferences-png"}, " prints nothing: it goes", "",
       {"--output", "--print-to-file", "--capture-overlay", "--job-name", "--pages", "--marked-pages", "--wait"}},
      {Rule::GoesWithout, {"--properties-png"}, " prints nothing: it goes", "",
       Join({{"--output", "--print-to-file", "--capture-overlay", "--watermark-preview"}, kJobOptions})},
      {Rule::GoesWithout, {"--devmode"}, " carries the job's settings: it goes", "",
       {"--copies", "--paper", "--orientation", "--duplex", "--collate", "--no-collate", "--dsc", "--watermark",
        "--watermark-preview", "--secure", "--secure-fd", "--booklet", "--nup", "--poster", "--reverse", "--cover",
        "--overlay", "--overlay-file", "--capture-overlay", "--print-to-file"}},
      {Rule::GoesWith, {"--watermark-angle", "--watermark-size", "--watermark-first-page-only", "--watermark-preview"},
       " goes", "", {"--watermark TEXT"}},
      // The jobs of their own (an overlay captured, a print to file, an overlay printed
      // under the sample) and what each goes without. A capture prints the sample's
      // first page once, on one side.
      {Rule::GoesWithout, {"--capture-overlay"}, " goes alone,", "",
       Join({{"--overlay", "--overlay-file", "--print-to-file", "--output", "--secure", "--secure-fd"}, kFinishing,
             {"--copies", "--duplex", "--collate", "--no-collate", "--pages", "--marked-pages", "--wait"}})},
      {Rule::GoesWithout, {"--print-to-file"}, " goes", "",
       Join({{"--output", "--secure", "--secure-fd"}, kFinishing, {"--marked-pages", "--wait"}})},
      // An overlay goes with finishing as with any job: the player prints every sheet
      // with the job's settings, the overlay among them.
      {Rule::GoesWithout, {"--overlay", "--overlay-file"}, " goes", "", {"--secure", "--secure-fd"}},
      // Only the journal player of a finishing job is waited for.
      {Rule::GoesWith, {"--wait"}, " goes", "", Join({kFinishing, {"--devmode"}})},
  };
  return table;
}

// Options as a line names them: "A", "A and B", "A, B and C" (`last` "or" for a choice).
std::string Listed(const std::vector<std::string>& options, const char* last = "and") {
  std::string line;
  for (size_t i = 0; i < options.size(); ++i)
    line += (i == 0 ? "" : i + 1 == options.size() ? std::string(" ") + last + " " : ", ") + options[i];
  return line;
}

// The line of the first row the options typed break; empty when they break none.
std::string BrokenCombination(const std::vector<std::string>& given) {
  // The options of `options` typed (an entry "--watermark TEXT" is its option's), in
  // the table's order.
  auto typed = [&given](const std::vector<std::string>& options) {
    std::vector<std::string> found;
    for (const std::string& o : options)
      if (std::find(given.begin(), given.end(), o.substr(0, o.find(' '))) != given.end()) found.push_back(o);
    return found;
  };
  for (const Combination& c : Combinations()) {
    // The subject in the order typed: the line starts with the option the user typed first.
    std::vector<std::string> subject;
    for (const std::string& g : given)
      if (std::find(c.subject.begin(), c.subject.end(), g) != c.subject.end()) subject.push_back(g);
    const std::vector<std::string> others = typed(c.others);
    const std::string said = Listed(subject) + (subject.size() > 1 && *c.saysOfSeveral ? c.saysOfSeveral : c.says);
    if (c.rule == Rule::ExcludeEachOther && subject.size() > 1) return Listed(c.subject) + " exclude each other";
    if (c.rule == Rule::GoesWith && !subject.empty() && others.empty())
      return subject.front() + c.says + " with " + Listed(c.others, "or");
    if (c.rule == Rule::GoesWithout && !subject.empty() && !others.empty()) return said + " without " + Listed(others);
  }
  return {};
}

}  // namespace

// Options that go together or exclude each other; 0, or the exit status after the message.
int CheckCombinations(const Request& r) {
  const std::string broken = BrokenCombination(r.given);
  return broken.empty() ? 0 : CommandLineError(broken);
}

}  // namespace qzprint

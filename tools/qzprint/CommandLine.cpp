// qzprint's options, in the order the usage lists them: each with its value, its
// lines of the usage and the parser that takes its value into the Request; the
// parsers of values (numbers, paths, papers); the usage; the reading of argv.
#include "CommandLine.h"

#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include <qz/platform.h>
#include <qz/userfile.h>

#include "JobWatermark.h"
#include "SampleJournal.h"
#include "ShownText.h"
#include "UserFileJobs.h"

namespace qzprint {

namespace {

namespace fs = std::filesystem;

// One option of the command line: its name, the name of its value (null for a
// switch), its lines of the usage, and the values it takes as a message says them.
// `apply` takes the value into the request; false when the value is not one it
// takes (with *problem set when there is more to say than the values taken).
struct Option {
  const char* name;
  const char* value;
  const char* help;
  const char* takes;
  bool (*apply)(Request& r, const std::string& value, std::string* problem);
};

bool ParseInt(const std::string& s, int low, int high, int* out);
bool ToAbsolute(const std::string& value, std::string* out, std::string* problem, bool root = false,
                std::string* unreachable = nullptr);
bool ToFilePath(const std::string& value, std::string* out, std::string* problem, std::string* unreachable);
bool ToDevmodeWord(const std::string& value, std::initializer_list<std::pair<const char*, short>> words,
                   short* out);

struct PaperName {
  const char* name;
  short value;
};
// The model's papers by their DEVMODE numbers.
constexpr PaperName kPapers[] = {
    {"letter", 1}, {"a4", 9}, {"legal", 5}, {"statement", 6}, {"ledger", 17},
    {"a3", 8},     {"a5", 11}, {"b4", 12},  {"b5", 13},       {"folio", 14},
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Every option, in the order the usage lists them.
const Option kOptions[] = {
    {"--root", "FOLDER", "the stand-in machine (default: QZ_SYSTEM_ROOT or the per-user folder)", "a folder",
     [](Request& r, const std::string& v, std::string* problem) { return ToAbsolute(v, &r.root, problem, true); }},
    {"--output", "FILE",
     "write the job to FILE (default: the printer's port file); its folder must\n"
     "exist. - writes it to standard output (the program's own lines go to\n"
     "standard error, and no pictures are made)",
     "a file in a folder that exists, or - for standard output",
     [](Request& r, const std::string& v, std::string* problem) {
       r.outputToStandardOutput = v == "-";
       if (r.outputToStandardOutput && ::isatty(1) == 1) {
         *problem = "standard output is a terminal, and the job is no text for it: send it to a file or a "
                    "program (--output - > job.prn)";
         return false;
       }
       if (r.outputToStandardOutput) {
         r.job.outputFile.clear();
         return true;
       }
       return ToFilePath(v, &r.job.outputFile, problem, &r.pathProblem);
     }},
    {"--printer", "NAME",
     "the printer to print on, as qzinstall --name installed it (default\n"
     "\"QZ Printer\", installed on the first run)",
     "the name of an installed printer",
     [](Request& r, const std::string& v, std::string*) {
       r.printer = qz::Widen(v);
       return qz::IsUtf8(v) && !v.empty();
     }},
    {"--copies", "N", "copies, 1 to 9999 (default 1)", "a whole number from 1 to 9999",
     [](Request& r, const std::string& v, std::string*) { return ParseInt(v, 1, 9999, &r.job.copies); }},
    {"--paper", "NAME", "letter, a4, legal, statement, ledger, a3, a5, b4, b5, folio (default letter)",
     "letter, a4, legal, statement, ledger, a3, a5, b4, b5 or folio, in any case",
     [](Request& r, const std::string& v, std::string*) {
       for (const PaperName& p : kPapers)
         if (Lower(v) == p.name) {
           r.job.paper = p.value;
           return true;
         }
       return false;
     }},
    {"--orientation", "O", "portrait or landscape (default portrait)", "portrait or landscape",
     [](Request& r, const std::string& v, std::string*) {
       return ToDevmodeWord(v, {{"portrait", DMORIENT_PORTRAIT}, {"landscape", DMORIENT_LANDSCAPE}},
                            &r.job.orientation);
     }},
    {"--duplex", "D",
     "none, long or short (default: the printer's, none as installed; a\n"
     "booklet's is short, as its fold needs)",
     "none, long or short",
     [](Request& r, const std::string& v, std::string*) {
       return ToDevmodeWord(v, {{"none", DMDUP_SIMPLEX}, {"long", DMDUP_VERTICAL}, {"short", DMDUP_HORIZONTAL}},
                            &r.job.duplex);
     }},
    {"--collate", nullptr, "collate copies", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.job.collate = DMCOLLATE_TRUE), true; }},
    {"--no-collate", nullptr, "do not collate copies (the default)", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.job.collate = DMCOLLATE_FALSE), true; }},
    {"--job-name", "NAME", "the document's name (default \"QZ sample document\")", "a name in UTF-8 text",
     [](Request& r, const std::string& v, std::string*) {
       r.job.jobName = qz::Widen(v);
       return qz::IsUtf8(v);
     }},
    {"--pages", "N",
     "the number of pages of the sample document, 1 to 100 (default 4): its\n"
     "pages 1 to N are printed, and pages 5 to 8 repeat the kinds of pages\n"
     "1 to 4, and so on",
     "a whole number from 1 to 100: the number of pages the sample has, not a range of pages",
     [](Request& r, const std::string& v, std::string*) { return ParseInt(v, 1, 100, &r.job.pages); }},
    {"--dsc", "M",
     "structuring comments: 0 the fewest (no feature comments, no font lists;\n"
     "the header's, the resources', %%Page and %%Pages stay), 1 conforming (the\n"
     "default), 2 conforming with each page restored and its resources sent again",
     "0, 1 or 2", [](Request& r, const std::string& v, std::string*) { return ParseInt(v, 0, 2, &r.job.dsc); }},
    {"--no-render", nullptr, "do not render the job with Ghostscript", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.render = false), true; }},
    {"--no-printer-fonts", nullptr,
     "match no printer font to the TrueType faces the job uses (\"Use Printer\n"
     "Fonts for all TrueType Fonts\" off for the job): faces are downloaded,\n"
     "except those the printer's substitution table (\"Use Substitution Table\")\n"
     "names, which still print in their printer fonts",
     nullptr, [](Request& r, const std::string&, std::string*) { return (r.job.printerFonts = false), true; }},
    {"--watermark", "TEXT", "add TEXT to the user's watermark list and print it on the pages",
     "a text of 1 to 99 characters in UTF-8",
     [](Request& r, const std::string& v, std::string* problem) {
       if (!qz::IsUtf8(v) || v.empty()) return false;
       // What prints is judged: the text as one line, its line breaks dropped.
       const std::u16string line = qz::JobWatermarkText(v);
       const size_t units = line.size(),
                    characters = size_t(std::count_if(line.begin(), line.end(),
                                                      [](char16_t c) { return c < 0xDC00 || c > 0xDFFF; }));
       if (characters > 99) {
         *problem = "a text of " + std::to_string(characters) + " characters: it takes 1 to 99";
         return false;
       }
       if (units > 99) {
         // The watermark's field holds 99 UTF-16 units: a character past U+FFFF (an
         // emoji) takes two of them.
         *problem = "a text of " + std::to_string(characters) + " characters takes " + std::to_string(units) +
                    " UTF-16 units (an emoji takes two): the watermark holds 99";
         return false;
       }
       r.job.watermarkText = line;
       if (r.job.watermarkText.empty()) *problem = "a text of line breaks alone: the watermark is one line";
       return !r.job.watermarkText.empty();
     }},
    {"--watermark-angle", "D", "its angle in degrees, -90 to 90 (default 45)", "a whole number from -90 to 90",
     [](Request& r, const std::string& v, std::string*) {
       const bool negative = !v.empty() && v[0] == '-';
       int degrees = 0;
       if (!ParseInt(negative ? v.substr(1) : v, 0, 90, &degrees)) return false;
       r.job.watermarkAngle = negative ? 3600 - degrees * 10 : degrees * 10;
       if (r.job.watermarkAngle == 3600) r.job.watermarkAngle = 0;
       return true;
     }},
    {"--watermark-size", "P", "its size in points, 1 to 300 (default 72)", "a whole number from 1 to 300",
     [](Request& r, const std::string& v, std::string*) { return ParseInt(v, 1, 300, &r.job.watermarkSize); }},
    {"--watermark-first-page-only", nullptr, "print it on the first page only", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.job.watermarkFirstPageOnly = true), true; }},
    {"--watermark-preview", "FILE", "draw a page with the watermark to FILE (PNG); goes with --watermark",
     "a file in a folder that exists",
     [](Request& r, const std::string& v, std::string* problem) {
       return ToFilePath(v, &r.preview, problem, &r.pathProblem);
     }},
    {"--secure", "PASSPHRASE",
     "a private job enciphered under the pass phrase (8 ASCII letters, digits\n"
     "and punctuation, with a digit and one of !@#$%^&*,.?-_); the job file\n"
     "holds secure documents. Given here, the pass phrase shows in the process\n"
     "list: \"--secure -\" reads it from standard input instead (one line of at\n"
     "most 256 bytes; asked for without echo at a terminal)",
     "a pass phrase, or - to read it from standard input",
     [](Request& r, const std::string& v, std::string*) {
       r.secureOption = "--secure";
       r.passphraseFd = v == "-" ? 0 : -1;
       r.job.passphrase = v == "-" ? std::string() : v;
       return !v.empty();
     }},
    {"--secure-fd", "N", "the same, with the pass phrase read from file descriptor N",
     "a file descriptor number from 0 to 1048576",
     [](Request& r, const std::string& v, std::string*) {
       r.secureOption = "--secure-fd";
       r.job.passphrase.clear();
       return ParseInt(v, 0, 1 << 20, &r.passphraseFd);
     }},
    {"--booklet", nullptr,
     "print the pages as a booklet (two pages a side, folded order; two-sided\n"
     "on the short edge unless --duplex none)",
     nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.finishing.booklet = true), true; }},
    {"--nup", "N", "N pages on each side: 2, 4, 6, 8, 9 or 16", "2, 4, 6, 8, 9 or 16",
     [](Request& r, const std::string& v, std::string*) {
       return ParseInt(v, 2, 16, &r.finishing.nup) && player::NupGrid(r.finishing.nup).first != 0;
     }},
    {"--poster", "PERCENT", "enlarge each page to PERCENT (101 to 400) over several sheets",
     "a whole number from 101 to 400",
     [](Request& r, const std::string& v, std::string*) { return ParseInt(v, 101, 400, &r.finishing.poster); }},
    {"--marked-pages", nullptr,
     "print marked pages instead of the sample: page k filled with grey k and\n"
     "its number, so that the order of the pages shows on every sheet",
     nullptr, [](Request& r, const std::string&, std::string*) { return (r.markedPages = true), true; }},
    {"--reverse", nullptr, "print the sheets in reverse order", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.finishing.reverse = true), true; }},
    {"--cover", nullptr, "with one of the above: the first page again on a front cover sheet", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.finishing.cover = true), true; }},
    {"--wait", "SECONDS",
     "wait at most SECONDS, 1 to 3600, of the time the journal player of a\n"
     "finishing job runs (default 120; time stopped with Ctrl-Z is not counted);\n"
     "a player still at work then is ended, and nothing of the job is printed",
     "a whole number from 1 to 3600",
     [](Request& r, const std::string& v, std::string*) { return ParseInt(v, 1, 3600, &r.waitSeconds); }},
    {"--capture-overlay", "NAME",
     "print the sample's first page as a page overlay and add it to the\n"
     "printer's overlay list as NAME (administrators only)",
     "a name of 1 to 64 characters in UTF-8",
     [](Request& r, const std::string& v, std::string*) {
       r.captureOverlay = qz::Widen(v);
       return qz::IsUtf8(v) && !qz::OverlayCaptureFile(r.captureOverlay).empty();
     }},
    {"--overlay", "NAME", "print the sample with the overlay NAME of the printer's list under its pages",
     "the name of an overlay in the printer's list",
     [](Request& r, const std::string& v, std::string*) {
       return qz::IsUtf8(v) && !(r.overlayName = qz::Widen(v)).empty();
     }},
    {"--overlay-file", "FILE",
     "print the sample with the overlay file FILE under its pages, as the Layout\n"
     "page's Load Overlay picks one",
     "a PostScript overlay file",
     [](Request& r, const std::string& v, std::string* problem) {
       // A Windows path (as --capture-overlay names its file) is the machine's path as
       // it stands; any other is a path of this host.
       const bool windowsPath = (v.size() >= 3 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':' &&
                                 (v[2] == '\\' || v[2] == '/')) ||
                                v.rfind("\\\\", 0) == 0;
       if (windowsPath) {
         r.overlayFile = qz::Widen(v);
         std::replace(r.overlayFile.begin(), r.overlayFile.end(), u'/', u'\\');
         return true;
       }
       std::string path;
       if (!ToAbsolute(v, &path, problem, false, &r.pathProblem)) return false;
       // Its Windows path depends on the machine root, which is set after the command
       // line is read (nothing of a root is made before the outputs are checked).
       r.overlayHostFile = path;
       r.overlayFile = u"Z:" + qz::Widen(path);
       return true;
     }},
    {"--print-to-file", "FILE", "print to a file: the driver's Save dialog is answered with FILE",
     "a file in a folder that exists",
     [](Request& r, const std::string& v, std::string* problem) {
       return ToFilePath(v, &r.printToFile, problem, &r.pathProblem);
     }},
    {"--cancel-save", nullptr, "with --print-to-file: cancel the Save dialog instead", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.cancelSave = true), true; }},
    {"--list-papers", nullptr, "list the printer's papers (id, size in 0.1 mm, name) and print nothing", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.list |= kListPapers), true; }},
    {"--list-bins", nullptr, "list the printer's paper sources (id, name) and print nothing", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.list |= kListBins), true; }},
    {"--preferences-png", "FOLDER",
     "draw every page of Printing Preferences to FOLDER/<title>.png,\n"
     "list their controls in FOLDER/preferences.txt, cancel, print nothing",
     "a folder",
     [](Request& r, const std::string& v, std::string* problem) {
       r.sheetKind = qz::SheetKind::Preferences;
       return ToAbsolute(v, &r.sheetFolder, problem, false, &r.pathProblem);
     }},
    {"--properties-png", "FOLDER", "the same for Printer Properties (FOLDER/properties.txt)", "a folder",
     [](Request& r, const std::string& v, std::string* problem) {
       r.sheetKind = qz::SheetKind::Properties;
       return ToAbsolute(v, &r.sheetFolder, problem, false, &r.pathProblem);
     }},
    {"--preferences-set", "FILE",
     "with --preferences-png: make the changes FILE lists (id=value lines as\n"
     "the listing names the controls, under [page or dialog title]), press OK\n"
     "and write the DEVMODE the sheet hands back to FOLDER/preferences.devmode;\n"
     "the preferences show the settings the job options give",
     "a file of id=value lines",
     [](Request& r, const std::string& v, std::string* problem) {
       r.changesForPreferences = true;
       return ToAbsolute(v, &r.sheetChanges, problem, false, &r.pathProblem);
     }},
    {"--properties-set", "FILE", "with --properties-png: the same, the printer keeps the settings",
     "a file of id=value lines",
     [](Request& r, const std::string& v, std::string* problem) {
       r.changesForPreferences = false;
       return ToAbsolute(v, &r.sheetChanges, problem, false, &r.pathProblem);
     }},
    {"--devmode", "FILE",
     "print the sample with the settings of a DEVMODE file (as written by\n"
     "--preferences-set) instead of the job options",
     "a DEVMODE file",
     [](Request& r, const std::string& v, std::string* problem) {
       return ToAbsolute(v, &r.devmodeFile, problem, false, &r.pathProblem);
     }},
    {"--help", nullptr, "this list", nullptr,
     [](Request& r, const std::string&, std::string*) { return (r.help = true), true; }},
};

}  // namespace

int Usage(FILE* out) {
  std::fprintf(out, "usage: qzprint [options]\n");
  for (const Option& o : kOptions) {
    std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : std::string());
    head.resize(std::max<size_t>(head.size() + 1, 23), ' ');
    // Continuation lines of the help line up under its first.
    std::string text = o.help;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      text.insert(at + 1, std::string(23, ' '));
    std::fprintf(out, "%s%s\n", head.c_str(), text.c_str());
  }
  std::fprintf(out, "A value follows its option, or is joined to it with \"=\" (--output=-x). Options a\n"
                    "mode would not use are refused.\n");
  return out == stderr ? 2 : 0;
}

// A mistake on the command line: one line that names the option and what it takes,
// then where the options are listed.
int CommandLineError(const std::string& line) {
  qz::Say(stderr, "qzprint: %s", line.c_str());
  qz::Say(stderr, "qzprint --help lists every option");
  return 2;
}

// Takes the command line into *r; 0, or the exit status of a mistake (after its message).
// A value follows its option as the next argument, or after "=" in the same one
// ("--output=-x"): an option typed where a value belongs is no value.
int ParseCommandLine(int argc, char** argv, Request* r) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h") arg = "--help";
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (name == o.name) option = &o;
    if (option == nullptr) return CommandLineError(qz::Quoted(name) + " is not an option");
    std::string value;
    if (option->value == nullptr && equals != std::string::npos)
      return CommandLineError(name + " takes no value (" + qz::Quoted(arg) + ")");
    if (option->value != nullptr) {
      const std::string needs = name + " needs its " + option->value + ": " + option->takes;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 >= argc) {
        return CommandLineError(needs);
      } else if (const std::string next = argv[i + 1]; next.rfind("--", 0) == 0 || next == "-h") {
        return CommandLineError(needs + " (" + qz::Quoted(next) + " is an option; a value that begins with \"-\" is "
                                "written " + name + "=VALUE)");
      } else {
        value = argv[++i];
      }
    }
    if (std::find(r->given.begin(), r->given.end(), name) == r->given.end()) r->given.push_back(name);
    std::string problem;
    if (!option->apply(*r, value, &problem)) {
      if (!problem.empty()) return CommandLineError(name + ": " + problem);
      return CommandLineError(name + " " + qz::Quoted(value) + ": takes " + option->takes);
    }
    if (!r->pathProblem.empty() && r->pathOption.empty()) r->pathOption = name;
  }
  return 0;
}

namespace {

// An absolute, normal path for a path from the command line.
// The whole path `value` names, as the kernel goes: a ".." goes up from the folder
// reached, never lexically across a link (qz::ResolvedUserPath). A machine root's
// ".." are left to the root's own walk, which makes no folder a later ".." leaves.
bool ToAbsolute(const std::string& value, std::string* out, std::string* problem, bool root,
                std::string* unreachable) {
  if (value.empty()) {
    *problem = "an empty name";
    return false;
  }
  if (value == "-") {
    *problem = "\"-\" (standard input or output) is not taken here: give a name";
    return false;
  }
  // The driver and the machine take names as text: bytes that are not UTF-8 would
  // name another file there.
  if (!qz::IsUtf8(value)) {
    *problem = qz::Quoted(value) + " is not UTF-8 text: give it another name";
    return false;
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(value, ec);
  if (ec) {
    *problem = qz::Quoted(value) + ": " + ec.message();
    return false;
  }
  // The lines that name it show it cut as they show the value given.
  if (root) {
    *out = absolute.string();
    qz::SaidValues().push_back(*out);
    return true;
  }
  qz::FileOutcome outcome;
  const std::string resolved = qz::ResolvedUserPath(absolute.string(), &outcome);
  if (resolved.empty()) {
    // A place the path does not reach (a folder on its way missing) is the file
    // system's answer, as a missing folder of a plain path is: said with the outputs'.
    *out = absolute.lexically_normal().string();
    if (unreachable != nullptr && unreachable->empty()) *unreachable = outcome.words;
    qz::SaidValues().push_back(*out);
    return unreachable != nullptr || (*problem = outcome.words, false);
  }
  *out = fs::path(resolved).lexically_normal().string();
  qz::SaidValues().push_back(*out);
  return true;
}

// A file's path from the command line (ToAbsolute) that keeps a folder's form as typed
// ("dir/."): the refusal of a folder where a file belongs quotes the name given.
bool ToFilePath(const std::string& value, std::string* out, std::string* problem, std::string* unreachable) {
  if (!ToAbsolute(value, out, problem, false, unreachable)) return false;
  if (fs::path(value).filename() == "." && !out->empty() && out->back() == '/') {
    *out += ".";
    qz::SaidValues().push_back(*out);
  }
  return true;
}

bool ToDevmodeWord(const std::string& value, std::initializer_list<std::pair<const char*, short>> words,
                   short* out) {
  for (const auto& [word, number] : words)
    if (Lower(value) == word) {
      *out = number;
      return true;
    }
  return false;
}

bool ParseInt(const std::string& s, int low, int high, int* out) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  const int v = std::atoi(s.c_str());
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

// The options that name a sheet's pictures and its changes, as the command's sheet is.
const char* SheetOption(const Request& r) {
  return r.sheetKind == qz::SheetKind::Preferences ? "--preferences-png" : "--properties-png";
}
const char* ChangesOption(const Request& r) { return r.changesForPreferences ? "--preferences-set" : "--properties-set"; }

}  // namespace qzprint

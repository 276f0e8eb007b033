// The driver's main job, printed as an application prints: install (once) the default
// printer of the shipped model whose port is a file (or print on a printer qzinstall
// installed, named with --printer), store its default printer block as the
// printer-initialise event would, draw a built-in sample document with GDI calls on a
// printer DC (GDI drives the driver), and, when Ghostscript is at hand, render the job
// to PNG pages beside it. With a finishing option the sample's DEVMODE asks for the
// finishing: the driver records the document as a journal and its journal player
// (QZ2PS3Q) lays the pages out and prints them. --marked-pages prints numbered pages
// in grey marks instead of the sample, for the order of the pages to be read back.
//
//   qzprint [--root FOLDER] [--printer NAME] [--output FILE] [--copies N] [--paper NAME]
//           [--orientation portrait|landscape] [--duplex none|long|short]
//           [--collate | --no-collate] [--job-name NAME] [--pages N] [--dsc 0|1|2]
//           [--no-render] [--no-printer-fonts] [--marked-pages]
//           [--watermark TEXT [--watermark-angle DEGREES] [--watermark-size POINTS]
//            [--watermark-first-page-only] [--watermark-preview FILE.png]]
//           [--secure PASSPHRASE | --secure - | --secure-fd N]
//           [--booklet | --nup N | --poster PERCENT] [--reverse] [--cover] [--wait SECONDS]
//           [--overlay NAME | --overlay-file FILE] [--print-to-file FILE [--cancel-save]]
//   qzprint [--root FOLDER] [--printer NAME] [--paper NAME] [--orientation O] --capture-overlay NAME
//   qzprint [--root FOLDER] [--printer NAME] --list-papers | --list-bins
//   qzprint [--root FOLDER] [--printer NAME] [job settings] --preferences-png FOLDER [--preferences-set FILE]
//   qzprint [--root FOLDER] [--printer NAME] --properties-png FOLDER [--properties-set FILE]
//   qzprint [--root FOLDER] [--printer NAME] --devmode FILE [--output FILE] [--job-name NAME] [--pages N]
//           [--marked-pages] [--wait SECONDS] [--no-render]
// A value follows its option, or is joined to it with "=" (--output=-x). Options a mode
// would not use are refused (CheckCombinations), never dropped.
// The listings ask the printer's capabilities through DeviceCapabilitiesW, as an
// application would, and print nothing. The pictures open the printer's real sheet
// (Printing Preferences as an application's DocumentPropertiesW with DM_IN_PROMPT
// opens it, or Printer Properties), draw every page to FOLDER/<title>.png with a
// listing of each page's controls and values beside them, and end with Cancel. The
// preferences start from the DEVMODE the job's settings make; with a file of changes the
// sheet takes them, ends with OK, and the DEVMODE it hands back is written beside the
// pictures, for --devmode to print with.
#include <qz/platform.h>
#include <qz/hostlibrary.h>
#include <qz/machineroot.h>
#include <qz/rights.h>
#include <qz/spooler.h>
#include <dirent.h>
#include <fcntl.h>
#include <qz/userfile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winspool.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "StandardOutput.h"
#include "DriverFiles.h"
#include "PassphraseInput.h"
#include "PlainFilePath.h"
#include "Install.h"
#include "JobWatermark.h"
#include "OverlayDocument.h"
#include "SampleJob.h"
#include "SampleJournal.h"
#include "UserFileJobs.h"
#include "RenderedPictures.h"
#include "SheetPictures.h"
#include "JournalSecrets.h"
#include "mdlib/SecureJob.h"
#include "mdlib/SettingsBlocks.h"
#include "ShownText.h"
#include "UserOutput.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kListPapers = 1, kListBins = 2;

// Everything the command line asks for.
struct Request {
  qz::JobOptions job;
  qz::FinishingOptions finishing;
  int waitSeconds = 120;
  bool render = true;
  int list = 0;  // what is listed: kListPapers, kListBins, or both
  std::string root;
  bool outputToStandardOutput = false;  // --output -
  std::string preview;
  std::u16string captureOverlay, overlayName, overlayFile;
  std::string overlayHostFile;  // an overlay file named by its host path, given its Windows path once the root is set
  std::string printToFile;
  bool cancelSave = false;
  std::string sheetFolder, sheetChanges, devmodeFile;
  // The inputs, read while the command line is checked (before anything is made).
  std::vector<BYTE> devmode;                   // --devmode's
  std::vector<qz::SheetChange> changes;        // --preferences-set's or --properties-set's
  qz::SheetKind sheetKind = qz::SheetKind::Preferences;
  bool changesForPreferences = false;
  // Where the pass phrase is read from once the options are known: -1 the command
  // line (or no secure job), 0 standard input, else that file descriptor.
  int passphraseFd = -1;
  std::string secureOption;  // the option that asked for a secure job: --secure or --secure-fd
  bool help = false;
  bool markedPages = false;  // the marked pages instead of the sample
  std::u16string printer;    // --printer's; empty: the default printer
  // The options typed, each once, in the order typed: what CheckCombinations judges.
  std::vector<std::string> given;
  // A path option whose value names no place (a folder on its way missing): said with
  // the other paths' problems, before anything is made.
  std::string pathOption, pathProblem;
};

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
       const size_t characters = qz::CharacterCount(v), units = qz::Utf16Units(v);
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
       r.job.watermarkText = qz::JobWatermarkText(v);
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

// The full path of a program on PATH, or empty.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = all.find(':', start);
    std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Runs a program with an argument vector (no shell); its exit status, or -1.
// Runs a program and waits for it: its exit status, or -1 when it could not be run
// or was ended by a signal. With `messages`, what it writes to standard error goes
// into that file instead.
int Run(const std::vector<std::string>& args, const std::string& messages = {}) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // qzprint ignores SIGPIPE (a reader that goes away is an error it names); the
  // program it starts gets the usual behaviour back.
  posix_spawnattr_t attributes;
  sigset_t pipe;
  posix_spawnattr_init(&attributes);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!messages.empty()) {
    // Both its streams: Ghostscript tells its errors on its standard output, which is
    // qzprint's own.
    posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line a program wrote into the file `messages` (its standard error), cut
// to a line's worth; empty when it wrote none.
std::string FirstMessage(const std::string& messages) {
  std::string text;
  const int fd = ::open(messages.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, size_t(n));
    ::close(fd);
  }
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  text = text.substr(start, text.find_first_of("\r\n", start) - start);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text.size() > 160 ? text.substr(0, 160) + "..." : text;
}

// Why a program could not write in the folder `scratch`, when the machine is the
// cause: the machine root gone, or a full disk. Empty otherwise.
std::string RenderingCause(const std::string& scratch) {
  struct stat st {};
  if (::stat(qz::SystemRoot().c_str(), &st) != 0 && errno == ENOENT)
    return "the machine root " + qz::Shown(qz::SystemRoot()) + " is gone";
  struct statvfs fs {};
  // Less room than a page's picture takes: a full disk.
  if (::statvfs(scratch.c_str(), &fs) == 0 && (uint64_t(fs.f_bavail) * fs.f_frsize < (1u << 20) || (fs.f_files > 0 && fs.f_favail == 0)))
    return qz::WriteErrorWords(ENOSPC);
  return {};
}

// Copies `length` bytes of `in` from `offset` (to its end when `length` is negative)
// into the new file `path`; 0 or an errno value.
int CopyRange(int in, off_t offset, off_t length, const std::string& path) {
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return errno;
  char chunk[65536];
  int e = 0;
  while (e == 0 && length != 0) {
    const size_t want = length < 0 ? sizeof chunk : size_t(std::min<off_t>(length, off_t(sizeof chunk)));
    const ssize_t n = ::pread(in, chunk, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    e = qz::WriteFully(out, chunk, size_t(n));
    offset += n;
    if (length > 0) length -= n;
  }
  if (e == 0 && length > 0) e = EIO;  // the job's bytes are not all there
  if (::close(out) != 0 && e == 0) e = errno;
  return e;
}

// Renders one copy of the job; the pictures put in place beside it (qz::PlacePictures),
// in page order, or empty with *error (Ghostscript failed) or *notMade (the pictures
// have no place, or no room: the job stands without them). A full disk is no fault of
// the job, whichever step of the pictures meets it: it is said in the system's words,
// and the job that landed whole stands. What is rendered is this job's bytes alone,
// never the file by its name again: `in` (read whole), copied into a folder of
// the machine root's own (qz::MakeTempFolder: one a killed run left is removed by a
// later one), where Ghostscript reads it and draws the pages.
std::vector<std::string> Render(const std::string& gs, int in, const std::string& job, unsigned jobId,
                                qz::Writer writer, std::string* error, std::string* notMade) {
  std::vector<std::string> pictures;
  std::string why;
  const std::string noRoom = qz::WriteErrorWords(ENOSPC);
  // A step that failed: for want of room *notMade, else *error, with its words.
  auto failed = [&](const std::string& step, const std::string& cause, const std::string& words) {
    if (cause == noRoom) *notMade = step + ": " + noRoom;
    else *error = step + (words.empty() ? "" : ": " + words);
  };
  const std::string scratch = qz::MakeTempFolder("qzprint-pages", &why);
  if (scratch.empty()) {
    failed("cannot make a folder for the pictures", RenderingCause(qz::SystemRoot()), why);
    return pictures;
  }
  const std::string copy = scratch + "/job.prn";
  if (const int e = CopyRange(in, 0, -1, copy); e != 0) {
    failed("cannot copy the job to render it", qz::IsOutOfRoom(e) ? noRoom : "", qz::WriteErrorWords(e));
    qz::RemoveTempFolder(scratch);
    return pictures;
  }
  // One copy of each page: the job's copy count (its page device's NumCopies and the
  // #copies of its pages) is the printer's business, not the pictures'.
  static const char kOneCopy[] =
      "/setpagedevice { dup /NumCopies known { dup length dict copy dup /NumCopies undef } if //setpagedevice } "
      "bind def /showpage { userdict /#copies 1 put //showpage } bind def";
  const std::string messages = scratch + "/gs.txt";
  // 72 dots to the inch, each the mean of 4 x 4 drawn: a fill finer than a dot (a
  // watermark's pattern, drawn for the printer's resolution) shows as the grey it
  // prints, where drawn at 72 it may touch no dot's centre at all. A page is drawn
  // whole in memory (up to 100 MB: a ledger page at 288 takes 48), not in bands
  // written out and read back.
  const int status = Run({gs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r288", "-dDownScaleFactor=4",
                          "-dMaxBitmap=100000000",
                          "-sOutputFile=" + scratch + "/%d.png", "-c", kOneCopy, "-f", copy},
                         messages);
  std::vector<std::string> made;
  for (int n = 1; status == 0; ++n) {
    const std::string page = scratch + "/" + std::to_string(n) + ".png";
    if (!fs::exists(page)) break;
    made.push_back(page);
  }
  if (status != 0) {
    // Its status and its own first words, with the cause where it is one of the
    // machine's (a full disk, the machine root gone).
    const std::string said = FirstMessage(messages);
    const std::string cause = RenderingCause(scratch);
    const std::string how =
        status < 0 ? std::string(" (it did not run to its end)") : " (exit status " + std::to_string(status) + ")";
    failed("Ghostscript could not render " + job + how, cause,
           cause.empty() ? said : said.empty() ? cause : cause + ": " + said);
  } else if (!made.empty()) {
    pictures = qz::PlacePictures(job, jobId, made, writer, notMade);
  }
  qz::RemoveTempFolder(scratch);
  return pictures;
}

// This job's bytes, to render them: a descriptor of them, or -1 with *error. Whoever
// delivered the job, its own bytes are read, never its file by its name again: a job
// this process delivered through the spooler's descriptor of it, a journalled job
// (delivered by the journal player, in its own process) through the bytes the spooler
// kept of it under the job's token (only this job's pages, on a port that gathers
// jobs too).
int OpenJobBytes(qz::JobResult& result, std::string* error) {
  const int fd = result.journalled ? std::exchange(result.jobBytes, -1) : qz::TakeDeliveredJob();
  if (fd < 0) *error = "the spooler kept no bytes of the job to render";
  return fd;
}

// Who the pictures of a job are written for. Beside a file the user named they are the
// user's output, under its rules; beside the file of a port that gathers jobs in the
// machine root's own spooler folder (no output named) they are the system's, as that
// file is.
qz::Writer PicturesWriter(const Request& request, const std::string& file) {
  const std::string ports = qz::SystemRoot() + "/spooler/ports/";
  const bool portsFile = request.job.outputFile.empty() && request.printToFile.empty() &&
                         file.compare(0, ports.size(), ports) == 0 && file.find('/', ports.size()) == std::string::npos;
  return portsFile ? qz::Writer::SystemsOwn : qz::Writer::UsersOutput;
}

// Copies a file's bytes to a file descriptor and closes it; false with errno set when
// a byte could not be read or written.
bool CopyToDescriptor(const std::string& file, int out) {
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, chunk + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  const int saved = errno;
  if (in >= 0) ::close(in);
  if (::close(out) != 0 && ok) return false;
  errno = saved;
  return ok;
}

bool PrinterExists(const std::u16string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

// The options that name a sheet's pictures and its changes, as the command's sheet is.
const char* SheetOption(const Request& r) {
  return r.sheetKind == qz::SheetKind::Preferences ? "--preferences-png" : "--properties-png";
}
const char* ChangesOption(const Request& r) { return r.changesForPreferences ? "--preferences-set" : "--properties-set"; }

}  // namespace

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

// Options that go together or exclude each other; 0, or the exit status after the message.
int CheckCombinations(const Request& r) {
  const std::string broken = BrokenCombination(r.given);
  return broken.empty() ? 0 : CommandLineError(broken);
}

// A name on the path longer than the file system's names may be, or a path longer
// than the system takes; empty when there is none. The limits are those of the file
// system of the deepest folder on the path that exists.
std::string LongNameProblem(const std::string& path) {
  fs::path existing = fs::path(path).parent_path();
  while (!existing.empty() && existing != existing.root_path() && ::access(existing.c_str(), F_OK) != 0)
    existing = existing.parent_path();
  long nameMax = ::pathconf(existing.empty() ? "." : existing.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  for (const fs::path& part : fs::path(path))
    if (part.native().size() > size_t(nameMax))
      return "the name " + qz::Quoted(part.string()) + " is longer than the file system allows (" +
             std::to_string(nameMax) + " bytes)";
  if (path.size() >= PATH_MAX)
    return "the path is longer than the system allows (" + std::to_string(PATH_MAX - 1) + " bytes)";
  return {};
}

// The Windows path the driver is given for a host file outside the machine root; a
// file inside it differs in its drive only, and the names along it are the same.
std::u16string OutsideWindowsPath(const std::string& host) {
  std::u16string out = u"Z:" + qz::Widen(host);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

bool CheckDevmode(const std::vector<BYTE>& bytes, std::string* problem);

// Opens a file the command line names as an input, as every user's file is read
// (qz/userfile.h: a plain file; a folder, a pipe or a device is named as such and
// nothing waits on a pipe), and keeps the command's outputs off it. The descriptor,
// or -1 with *problem naming the path.
int OpenInput(const std::string& path, std::string* problem) {
  qz::FileOutcome outcome;
  const int fd = qz::OpenUserInput(path, &outcome);
  if (fd < 0) *problem = outcome.words;
  return fd;
}

// Reads a file the command line names as an input, whole (OpenInput), of at most
// `limit` bytes (`largest` in words). False with *problem naming the path.
bool ReadInputFile(const std::string& path, size_t limit, const char* largest, std::vector<BYTE>* bytes,
                   std::string* problem) {
  const int fd = OpenInput(path, problem);
  if (fd < 0) return false;
  std::string text;
  uint64_t size = 0;
  const qz::WholeFile read = qz::ReadWholeFile(fd, limit, &text, &size);
  const int e = errno;
  ::close(fd);
  if (read == qz::WholeFile::kUnreadable) {
    *problem = "cannot read " + path + ": " + std::strerror(e);
    return false;
  }
  if (read == qz::WholeFile::kTooLarge) {
    *problem = path + " holds " + qz::SizeWords(size) + ", more than " + largest + " can be (" +
               qz::SizeWords(limit) + "); nothing of it is taken";
    return false;
  }
  bytes->assign(text.begin(), text.end());
  return true;
}

// Why the host file `path` is no overlay file, as the spool hook would refuse it when
// the job is printed: missing, not a plain file, or not a whole PostScript document.
std::string OverlayFileProblem(const std::string& path) {
  std::string problem;
  const int fd = OpenInput(path, &problem);
  struct stat st {};
  if (fd < 0) return problem;
  if (::fstat(fd, &st) != 0) problem = "cannot read " + path + ": " + std::strerror(errno);
  if (problem.empty()) {
    unsigned char header[overlaydoc::kDosEpsHeaderSize] = {};
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    uint64_t offset = 0, length = 0;
    std::u16string why = got < 0 ? u"it cannot be read"
                                 : overlaydoc::FindPostScript(header, size_t(got), uint64_t(st.st_size), &offset, &length);
    if (why.empty()) {
      overlaydoc::DocumentScanner scanner;
      unsigned char chunk[65536];
      // A file whose start shows it is no PostScript document is refused from that start.
      while (length > 0 && !scanner.Refused()) {
        const ssize_t n = ::pread(fd, chunk, size_t(std::min<uint64_t>(length, sizeof chunk)), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        scanner.Feed(chunk, size_t(n));
        offset += uint64_t(n);
        length -= uint64_t(n);
      }
      why = length > 0 && !scanner.Refused() ? u"it cannot be read" : scanner.Finish();
    }
    if (!why.empty()) problem = path + " is no overlay file: " + qz::Narrow(why);
  }
  ::close(fd);
  return problem;
}

// How an input that an output of the same command would write is named (as the
// file the output writes, or as one of the pictures made with it); empty when it is
// none of them.
std::string ReplacedInput(const std::string& input, const char* option, const qz::OutputPlace& place, bool folder,
                          const std::function<bool(const std::string&)>& written) {
  const std::string advice = ": name another file for one of them";
  if (place.Replaces(input)) return input + " is the file " + option + " writes" + advice;
  if (written && place.Replaces(input, written))
    return input + (folder ? " is a file " + std::string(option) + " writes in its folder"
                           : " lies in the folder of the pictures made beside the job " + std::string(option) + " writes") +
           advice;
  return {};
}

// The entries of a folder of sheet pictures that the sheet writes: its pictures, its
// listing and the DEVMODE it hands back.
bool IsSheetOutput(const std::string& name) {
  return (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) || name == "preferences.txt" ||
         name == "properties.txt" || name == "preferences.devmode";
}

// Why the watermark preview may not be written with the job `job` rendered beside it:
// it lands in the folder of the job's pictures, which the job's pictures replace (by
// its name or a link). Empty when it may.
std::string PreviewOnAPicture(const qz::OutputPlace& preview, const std::string& previewPath, const char* option,
                              const std::string& job) {
  if (!preview.Within(qz::OutputPlace(qz::PicturesFolderOf(job), true))) return {};
  return std::string(option) + " and --watermark-preview name one file (" + previewPath +
         ", in the folder of the pictures of the pages made beside the job): name another for one of them";
}

namespace {


// Names the file system cannot take, named before any of them is used; 0, or the exit
// status after the message.
int CheckNameLengths(const Request& r) {
  const std::pair<const char*, std::string> named[] = {
      {"--root", r.root},
      {"--output", r.job.outputFile},
      {"--watermark-preview", r.preview},
      {"--print-to-file", r.printToFile},
      {"--overlay-file", r.overlayHostFile},
      {SheetOption(r), r.sheetFolder},
      {ChangesOption(r), r.sheetChanges},
      {"--devmode", r.devmodeFile}};
  for (const auto& [option, path] : named) {
    if (path.empty()) continue;
    if (const std::string problem = LongNameProblem(path); !problem.empty()) {
      qz::Say(stderr, "qzprint: %s: %s", option, problem.c_str());
      return 1;
    }
  }
  return 0;
}

// An output the command line names: where it lands once walked as the writer walks it.
struct Output {
  const char* option;
  const std::string* path;
  bool folder;  // a folder the pictures are written in
  // The other entries of its folder the command writes: pictures of a rendered job.
  std::function<bool(const std::string&)> written;
  std::unique_ptr<qz::OutputPlace> place;
};
// The job's file, the preview, the print to file, the sheet's pictures.
using Outputs = std::array<Output, 4>;

// The outputs, walked as the one writer walks them: what it would refuse (a missing
// folder, another user's link, a pipe, a place of the system's) is refused here; two
// outputs on one file and a preview on a picture of the rendered job too. 0, or the
// exit status after the message.
int CheckOutputs(Request& r, Outputs& outputs) {
  const bool rendered = r.render && !r.outputToStandardOutput && r.passphraseFd < 0 && r.job.passphrase.empty();
  outputs = {Output{"--output", &r.job.outputFile, false, {}, nullptr},
             Output{"--watermark-preview", &r.preview, false, {}, nullptr},
             Output{"--print-to-file", &r.printToFile, false, {}, nullptr},
             Output{SheetOption(r), &r.sheetFolder, true, IsSheetOutput, nullptr}};
  for (Output* job : {&outputs[0], &outputs[2]})
    if (rendered)
      job->written = [folder = fs::path(qz::PicturesFolderOf(*job->path)).filename().string()](const std::string& name) {
        return name == folder;
      };
  for (Output& o : outputs) {
    if (o.path->empty()) continue;
    o.place = std::make_unique<qz::OutputPlace>(*o.path, o.folder);
    std::string problem = o.place->problem();
    // A job's file goes to the driver by its Windows path: a device's name there (NUL,
    // COM1) is a device whatever the host folder holds.
    if (problem.empty() && (o.path == &r.job.outputFile || o.path == &r.printToFile)) {
      const std::u16string device = qz::PlainFilePathProblem(OutsideWindowsPath(*o.path));
      if (!device.empty()) problem = *o.path + " is " + qz::Narrow(device) + ", not a file";
    }
    // The Save dialog answers the driver with the file's Windows path, in a field of
    // MAX_PATH characters with its end.
    if (const std::u16string windows = qz::WindowsPath(*o.path, qz::SystemRootToBe());
        problem.empty() && o.path == &r.printToFile && windows.size() >= MAX_PATH)
      problem = "the driver's Save dialog takes a Windows path of " + std::to_string(MAX_PATH - 1) +
                " characters at most; this file's has " + std::to_string(windows.size()) +
                ": name a file with a shorter path";
    if (!problem.empty()) {
      qz::Say(stderr, "qzprint: %s: %s", o.option, problem.c_str());
      return 1;
    }
  }
  for (size_t a = 0; a < outputs.size(); ++a)
    for (size_t b = a + 1; b < outputs.size(); ++b)
      if (outputs[a].place && outputs[b].place && outputs[a].place->SameEntry(*outputs[b].place)) {
        qz::Say(stderr, "qzprint: %s and %s name one file (%s): name another for one of them",
                     outputs[a].option, outputs[b].option, outputs[b].path->c_str());
        return 1;
      }
  // Nor does the preview land on a picture of the rendered job.
  if (outputs[1].place)
    for (Output* job : {&outputs[0], &outputs[2]})
      if (job->place && job->written)
        if (const std::string words = PreviewOnAPicture(*outputs[1].place, r.preview, job->option, *job->path);
            !words.empty()) {
          qz::Say(stderr, "qzprint: %s", words.c_str());
          return 1;
        }
  // Nor on a file the sheet writes in its folder (a picture, the listing).
  if (outputs[1].place && outputs[3].place && IsSheetOutput(outputs[1].place->entry()) &&
      qz::OutputPlace(qz::InFolder(r.sheetFolder, outputs[1].place->entry())).SameEntry(*outputs[1].place)) {
    qz::Say(stderr, "qzprint: %s and --watermark-preview name one file (%s, a file %s writes in its folder): name "
            "another for one of them", outputs[3].option, r.preview.c_str(), outputs[3].option);
    return 1;
  }
  return 0;
}

// The inputs, read now: a missing or wrong one is named before anything is made, and so
// is one that an output of the same command would replace (by its name, a link or a
// hard link to it). 0, or the exit status after the message.
int ReadInputs(Request& r, const Outputs& outputs) {
  const char* changesOption = ChangesOption(r);
  if (!r.devmodeFile.empty()) {
    std::string problem;
    if (!ReadInputFile(r.devmodeFile, 65536, "a DEVMODE file", &r.devmode, &problem) ||
        (!CheckDevmode(r.devmode, &problem) && (problem = r.devmodeFile + " is " + problem, true))) {
      qz::Say(stderr, "qzprint: --devmode: %s", problem.c_str());
      return 2;
    }
  }
  if (!r.sheetChanges.empty()) {
    // A changes file is a few lines; one larger than 1 MiB is refused whole, never cut.
    std::vector<BYTE> bytes;
    std::string problem;
    if (!ReadInputFile(r.sheetChanges, size_t(1) << 20, "a changes file", &bytes, &problem) ||
        !qz::ParseSheetChanges(std::string(bytes.begin(), bytes.end()), &r.changes, &problem)) {
      qz::Say(stderr, "qzprint: %s: %s%s%s", changesOption,
                   problem.rfind(r.sheetChanges, 0) == 0 ? "" : r.sheetChanges.c_str(),
                   problem.rfind(r.sheetChanges, 0) == 0 ? "" : ": ", problem.c_str());
      return 2;
    }
  }
  if (!r.overlayHostFile.empty()) {
    if (const std::string problem = OverlayFileProblem(r.overlayHostFile); !problem.empty()) {
      qz::Say(stderr, "qzprint: --overlay-file: %s", problem.c_str());
      return 1;
    }
  }
  const std::pair<const char*, const std::string*> inputs[] = {
      {"--devmode", &r.devmodeFile}, {changesOption, &r.sheetChanges}, {"--overlay-file", &r.overlayHostFile}};
  for (const auto& [inputOption, input] : inputs)
    for (const Output& o : outputs) {
      if (!o.place) continue;
      if (const std::string words = ReplacedInput(*input, o.option, *o.place, o.folder, o.written); !words.empty()) {
        qz::Say(stderr, "qzprint: %s %s", inputOption, words.c_str());
        return 1;
      }
    }
  return 0;
}

// Takes the machine root the command names: this user's alone and writable. An overlay
// named by its Windows path is then read where the machine's drives lie, and no output
// replaces it. 0, or the exit status after the message.
int UseRoot(Request& r, const Outputs& outputs) {
  if (!r.root.empty()) qz::SetSystemRoot(r.root);
  qz::SaidValues().push_back(qz::SystemRoot());
  // A root that another user owns or may write is not this user's machine.
  if (const std::string problem = qz::SystemRootProblem(); !problem.empty()) {
    qz::Say(stderr, "qzprint: %s", problem.c_str());
    return 1;
  }
  // The machine's registry and drives are written on every run: a root that cannot be
  // written is named before the installation fails somewhere inside it.
  const std::string root = qz::SystemRoot();
  if (::access(root.c_str(), W_OK | X_OK) != 0 || ::access((root + "/registry").c_str(), W_OK | X_OK) != 0) {
    qz::Say(stderr, "qzprint: the machine root %s cannot be written: %s", root.c_str(), std::strerror(errno));
    return 1;
  }
  if (!r.overlayHostFile.empty()) r.overlayFile = qz::WindowsPath(r.overlayHostFile);
  else if (!r.overlayFile.empty()) {
    // A Windows path is the machine's: read where the machine's drives lie.
    std::u16string problem = qz::FolderOrDeviceProblem(r.overlayFile);
    if (problem.empty() && qz::PlainFilePathProblem(r.overlayFile) == u"a device") problem = u"a device";
    const std::string host = qz::HostPath(r.overlayFile);
    std::string words = problem.empty() ? OverlayFileProblem(host) : host + " is " + qz::Narrow(problem) + ", not an overlay file";
    for (const Output& o : outputs)
      if (words.empty() && o.place) words = ReplacedInput(host, o.option, *o.place, o.folder, o.written);
    if (!words.empty()) {
      qz::Say(stderr, "qzprint: --overlay-file: %s", words.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Every file and folder the command line names, before anything is installed or
// printed; 0, or the exit status after the message. The outputs are checked first,
// walked as the writer walks them, then the inputs are read: nothing of the machine
// root is made for a command that names a wrong file.
int CheckPaths(Request& r) {
  if (const int status = CheckNameLengths(r); status != 0) return status;
  // A path that reaches no place is said as a missing folder of a plain path is: an
  // output's is a failure (1), an input's a wrong input (2), as each is when read.
  if (!r.pathProblem.empty()) {
    const bool input = r.pathOption == "--devmode" || r.pathOption == "--preferences-set" ||
                       r.pathOption == "--properties-set";
    qz::Say(stderr, "qzprint: %s: %s", r.pathOption.c_str(), r.pathProblem.c_str());
    return input ? 2 : 1;
  }
  // The root this command is about to make or use: no output lands on its files.
  if (!r.root.empty()) {
    qz::ExpectSystemRoot(r.root);
    struct stat st {};
    if (::stat(r.root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      qz::Say(stderr, "qzprint: --root: the machine root %s is not a folder", r.root.c_str());
      return 1;
    }
  }
  Outputs outputs;
  if (const int status = CheckOutputs(r, outputs); status != 0) return status;
  if (const int status = ReadInputs(r, outputs); status != 0) return status;
  // The files the sheet writes that are known now (its changes read): none of them is
  // a file of the user's. The pages' pictures are judged as the sheet opens, before it
  // writes any.
  if (!r.sheetFolder.empty())
    if (const std::string refusal = qz::SheetFilesRefusal(
            r.sheetFolder, qz::SheetFilesBeforehand(r.sheetKind, r.sheetChanges.empty() ? nullptr : &r.changes));
        !refusal.empty()) {
      qz::Say(stderr, "qzprint: %s: %s", SheetOption(r), refusal.c_str());
      return 1;
    }
  return UseRoot(r, outputs);
}

// The papers or the bins of a printer, as DeviceCapabilitiesW answers them.
int ListCapabilities(const std::u16string& printer, bool papers) {
  const LPCWSTR name = printer.c_str();
  const DWORD n = DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERS : DC_BINS, nullptr, nullptr);
  if (n == GDI_ERROR) {
    qz::Say(stderr, "qzprint: the printer does not answer its capabilities: %s",
                 qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  const size_t nameChars = papers ? 64 : 24;
  std::vector<WORD> ids(n);
  std::vector<WCHAR> names(n * nameChars);
  std::vector<POINT> sizes(n);
  if (n > 0) {
    if (DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERS : DC_BINS, reinterpret_cast<LPWSTR>(ids.data()),
                            nullptr) != n ||
        DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERNAMES : DC_BINNAMES, names.data(), nullptr) != n ||
        (papers &&
         DeviceCapabilitiesW(name, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr) != n)) {
      qz::Say(stderr, "qzprint: the printer's capability lists disagree");
      return 1;
    }
  }
  // The sizes are the driver's own (DC_PAPERSIZE): its sheets' 300 dpi dots in 0.1 mm,
  // which may differ from a name's nominal millimetres by 0.1 mm.
  std::printf(papers ? "%u papers of \"%s\" (id, width x height in 0.1 mm as the driver measures its 300 dpi sheet, "
                       "name):\n"
                     : "%u paper sources of \"%s\" (id, name):\n",
              n, qz::Narrow(printer).c_str());
  for (DWORD i = 0; i < n; ++i) {
    const std::string label = qz::Narrow(std::u16string(&names[i * nameChars]));
    if (papers)
      std::printf("  %4u  %5ld x %-5ld  %s\n", ids[i], static_cast<long>(sizes[i].x), static_cast<long>(sizes[i].y),
                  label.c_str());
    else
      std::printf("  %4u  %s\n", ids[i], label.c_str());
  }
  return 0;
}

// A DEVMODE file's bytes as the sheet writes them: the public part with its size, and
// the driver's part of the size it names, nothing more. False with *problem otherwise.
bool CheckDevmode(const std::vector<BYTE>& bytes, std::string* problem) {
  if (bytes.size() < sizeof(DEVMODEW) || bytes.size() > 65536) {
    *problem = "not a DEVMODE (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const auto* dm = reinterpret_cast<const DEVMODEW*>(bytes.data());
  if (dm->dmSize != sizeof(DEVMODEW) || size_t(dm->dmSize) + dm->dmDriverExtra != bytes.size()) {
    *problem = "not a DEVMODE: its sizes (" + std::to_string(dm->dmSize) + " + " + std::to_string(dm->dmDriverExtra) +
               ") do not make its " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  *problem = qz::DevmodeSettingsProblem(bytes);
  return problem->empty();
}

// Pictures of the printer's sheet and the listing beside them. The preferences start
// from the job's DEVMODE, as the job options make it; with a file of changes the sheet
// takes them and ends with OK.
int WriteSheets(const qz::JobOptions& job, const qz::FinishingOptions& finishing, qz::SheetKind kind,
                const std::string& folder, const std::vector<qz::SheetChange>& changes,
                const std::string& changesFile) {
  const std::u16string& printer = job.printerName;
  std::string error;
  std::vector<BYTE> devmode;
  if (kind == qz::SheetKind::Preferences) {
    // The preferences show the job's settings as every road composes them.
    qz::JobResult composed;
    if (!qz::ComposeJobDevmode(job, finishing, devmode, composed)) {
      qz::Say(stderr, "qzprint: %s", composed.error.c_str());
      return 1;
    }
  }
  // A file of changes, even one that changes nothing, ends the sheet with OK: the
  // DEVMODE written is the one the listing shows.
  const bool changesGiven = !changesFile.empty();
  std::vector<std::string> unkept;
  const std::vector<qz::SheetPageState> pages = qz::WriteSheetPictures(
      printer, kind, folder, devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(devmode.data()),
      changesGiven ? &changes : nullptr, nullptr, &error, &unkept);
  if (pages.empty()) {
    // The option the failure belongs to: the pictures' folder for a file it could not
    // write there (the words name it), else the changes file the sheet was given.
    const bool pictures = !changesGiven || error.find(folder) != std::string::npos;
    const char* option = kind == qz::SheetKind::Preferences ? (pictures ? "--preferences-png" : "--preferences-set")
                                                            : (pictures ? "--properties-png" : "--properties-set");
    qz::Say(stderr, "qzprint: %s%s%s: %s", option, pictures ? "" : " ",
                 pictures ? "" : qz::Shown(changesFile).c_str(),
                 error.empty() ? "the sheet has no pages" : error.c_str());
    return 1;
  }
  std::printf("%s of \"%s\", %zu pages:\n",
              kind == qz::SheetKind::Preferences ? "Printing Preferences" : "Printer Properties",
              qz::Narrow(printer).c_str(), pages.size());
  for (const qz::SheetPageState& p : pages) std::printf("  %s\n", qz::Shown(p.picture).c_str());
  std::printf("Listing: %s\n",
              qz::Shown(qz::InFolder(folder, kind == qz::SheetKind::Preferences ? "preferences.txt" : "properties.txt"))
                  .c_str());
  if (changesGiven) {
    const char* taken = changes.empty() ? "No change in the file, the sheet ended with OK" : "Changes taken";
    if (kind == qz::SheetKind::Preferences)
      std::printf("%s: the DEVMODE is %s\n", taken, qz::Shown(qz::InFolder(folder, "preferences.devmode")).c_str());
    else
      std::printf("%s: the printer keeps %s\n", taken, changes.empty() ? "its settings" : "them");
  }
  // What the driver did not take of the job's options, as the print road says it.
  if (const std::string note = qz::UntakenSettingsNote(job, finishing);
      kind == qz::SheetKind::Preferences && !note.empty())
    qz::Say(stdout, "Note: %s", note.c_str());
  // What the sheet's changes asked that the DEVMODE it handed back does not hold.
  for (const std::string& note : unkept) qz::Say(stdout, "Note: %s", note.c_str());
  return 0;
}

namespace {

// The steps of a run, in the order ProgramMain takes them. Each answers 0 to go on,
// else the exit status after its message.

// The pass phrase is read and judged first: its mistakes are the command line's.
// "--secure -" and "--secure-fd N" keep it out of the process list; at a terminal it
// is asked for and read without echo.
int ReadPassphrase(Request& request) {
  qz::JobOptions& job = request.job;
  if (request.passphraseFd < 0 && job.passphrase.empty()) return 0;
  const int fd = request.passphraseFd;
  const char* option = fd == 0 ? "--secure -" : "--secure-fd";
  const std::string from = fd == 0 ? "standard input" : "file descriptor " + std::to_string(fd);
  const qz::PassphraseRead read =
      fd >= 0 ? qz::ReadPassphraseLine(fd, "Pass phrase: ", &job.passphrase) : qz::PassphraseRead::Read;
  if (read == qz::PassphraseRead::TooLong) {
    qz::Say(stderr, "qzprint: %s: the line read from %s is longer than a pass phrase line may be (%zu bytes; a "
                 "pass phrase has 8 characters)", option, from.c_str(), qz::kPassphraseLineLimit);
    return 2;
  }
  if (read == qz::PassphraseRead::Nothing) {
    qz::Say(stderr, "qzprint: %s: no pass phrase could be read from %s", option, from.c_str());
    return 2;
  }
  // The rule it breaks, then the policy on a line of its own.
  const std::string problem = qz::PassphraseProblem(job.passphrase);
  if (!problem.empty()) {
    const size_t cut = problem.find('\n');
    qz::Say(stderr, "qzprint: --secure: %s", problem.substr(0, cut).c_str());
    if (cut != std::string::npos) qz::Say(stderr, "qzprint: %s", problem.substr(cut + 1).c_str());
    return 2;
  }
  return 0;
}

// A secure job is known by the job: a pass phrase given here, or a DEVMODE (the
// sheet's Printing Preferences set it) that makes one as the model decides, whichever
// road set it. A pass phrase left in a DEVMODE that chose another job type prints in
// clear, and the job is no secure one.
bool IsSecureJob(const qz::JobOptions& job) {
  const int model = FindModelIndex(qz::kModelName);
  return !job.passphrase.empty() || (model >= 0 && SettingsMakeSecureJob(g_ModelTable.pEntries[model].pDescriptor,
                                                                         job.devmode.data(), job.devmode.size()));
}

// "--output -": standard output carries the job alone. The program's own lines go to
// standard error from here; *jobOut is the job's way out.
int TakeStandardOutput(const Request& request, int* jobOut) {
  if (!request.outputToStandardOutput || request.list != 0 || !request.sheetFolder.empty()) return 0;
  std::fflush(stdout);
  *jobOut = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (*jobOut < 0 || ::dup2(2, 1) < 0) {
    qz::Say(stderr, "qzprint: --output: standard output cannot be written: %s", std::strerror(errno));
    return 1;
  }
  return 0;
}

// The printer the job is for: the one --printer names, installed by the user (qzinstall
// --name), or the default one, installed here on the first run. A printer of another
// name that is not installed is named before anything is installed.
int CheckPrinter(const Request& request, qz::PrinterSetup* printer) {
  if (request.printer.empty() || request.printer == printer->printerName) return 0;
  printer->printerName = request.printer;
  if (PrinterExists(request.printer)) return 0;
  const std::string name = qz::Quoted(qz::Narrow(request.printer));
  qz::Say(stderr, "qzprint: --printer %s: no printer of that name is installed (qzinstall --name %s installs one)",
          name.c_str(), name.c_str());
  return 1;
}

// The overlay a name picks comes from the printer's list: a name it does not hold is
// named before anything is installed (a printer not installed yet holds none).
int CheckOverlayName(const Request& request, const std::u16string& printer) {
  if (request.overlayName.empty()) return 0;
  qz::OverlayListEntry overlay;
  std::string error = "the printer is not installed yet, so its overlay list is empty: capture one with "
                      "--capture-overlay NAME first";
  if (!PrinterExists(printer) || !qz::FindPrinterOverlay(printer, request.overlayName, &overlay, &error)) {
    qz::Say(stderr, "qzprint: --overlay %s: %s", qz::Quoted(qz::Narrow(request.overlayName)).c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// The driver's files are placed when they differ from the built ones (a rebuilt driver
// replaces the old; an unchanged one stays as it is); the printer is installed once,
// with its port a file, and keeps its settings. An ordinary user prints on the printer
// as an administrator installed it: placing the driver and registering it are an
// administrator's. One installation at a time on a machine root: jobs started together
// on a new root install once, and a job finds the installation whole. The UI DLL, once
// its file is placed, stays loaded (*driverUi) from the installation's events to the
// job: a new machine root loads it once, as a warm one does.
int InstallPrinter(qz::PrinterSetup* printer, std::optional<qz::DriverUiModule>* driverUi) {
  // Looked at first without the installation lock: a job with nothing to install never
  // waits for another's installation (or for a job stopped while it installs).
  uint8_t keyed[16];
  if (PrinterExists(printer->printerName) && qz::PrinterInitialized(printer->printerName) &&
      qz::MachineKeyedDigest(nullptr, 0, keyed) &&
      (!qz::UserIsAdministrator() || (qz::PrinterDriverRegistered() &&
                                      qz::DriverFilesInPlace(qz::BuiltModuleFolder(), QZ_LAUNCHER_DEFAULT, u"rundll32"))))
    return 0;
  const bool installed = !qz::UserIsAdministrator() && PrinterExists(printer->printerName);
  qz::InstallationLock installing;
  std::string failure;
  if (!installed && !qz::InstallDriver(qz::BuiltModuleFolder(), *driverUi, &failure)) {
    qz::Say(stderr, "qzprint: %s", failure.c_str());
    return 1;
  }
  if (!installed && !qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32")) {
    qz::Say(stderr, "qzprint: cannot place the program launcher in the system folder: %s",
            qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  const std::string name = qz::Narrow(printer->printerName);
  if (!PrinterExists(printer->printerName)) {
    printer->portName = u"FILE:" + qz::WindowsPath(qz::SystemRoot() + "/output/qzprint.prn");
    if (!qz::RegisterPrinter(*printer) || !qz::RaisePrinterInitialize(printer->printerName)) {
      qz::Say(stderr, "qzprint: cannot install the printer \"%s\": %s", name.c_str(),
              qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    std::printf("Printer \"%s\" installed (driver %s)\n", name.c_str(), qz::Narrow(printer->driverName).c_str());
  } else if (!qz::PrinterInitialized(printer->printerName)) {
    // An install that died between registering the printer and its initialise event:
    // the event now, or the job would print on a printer without its data.
    if (!qz::RaisePrinterInitialize(printer->printerName) || !qz::PrinterInitialized(printer->printerName)) {
      qz::Say(stderr, "qzprint: the printer \"%s\" was not completely installed and cannot be initialised: %s",
              name.c_str(), qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    std::printf("Printer \"%s\" was not completely installed: initialised again\n", name.c_str());
  }
  // A root that has protected nothing yet (it has no machine key: a new root) has the
  // user's settings protected as the job starts: the cipher is readied meanwhile,
  // beside the rest of the installation and the job's setup.
  uint8_t digest[16];
  if (!qz::MachineKeyedDigest(nullptr, 0, digest)) qz::PrepareDataProtection();
  // The installation's registry changes are one transaction, committed here.
  if (!installing.Commit()) {
    qz::Say(stderr, "qzprint: cannot store the installation: %s", qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  return 0;
}

// The overlay is one of the job's settings: every road (the sheet's preferences among
// them) selects it in the job's DEVMODE.
int SelectOverlay(Request& request, const std::u16string& printerName) {
  qz::JobOptions& job = request.job;
  if (request.overlayName.empty() && request.overlayFile.empty()) return 0;
  job.overlayPath = request.overlayFile;
  job.overlayDestination = qz::kOverlayOnThisComputer;
  if (request.overlayName.empty()) return 0;
  qz::OverlayListEntry overlay;
  std::string error;
  if (!qz::FindPrinterOverlay(printerName, request.overlayName, &overlay, &error)) {
    qz::Say(stderr, "qzprint: %s", error.c_str());
    return 1;
  }
  job.overlayPath = overlay.path;
  job.overlayId = overlay.id;
  job.overlayDestination = overlay.destination;
  return 0;
}

// A temporary folder removed, with what it holds, when the program returns.
struct RemovedAtExit {
  std::string folder;
  ~RemovedAtExit() {
    if (!folder.empty()) qz::RemoveTempFolder(folder);
  }
};

// The root's folders are the user's alone. A job for standard output is printed into
// a file of a folder of its own first (*jobFolder), then copied out: a folder of the
// root's C:\TEMP under the system's own mark (qz::MakeTempFolder), so that what a
// killed run left there is removed by any later job.
int MakeJobPlaces(Request& request, int jobOut, RemovedAtExit* jobFolder) {
  const std::string portFolder = qz::SystemRoot() + "/output";
  if (const qz::FileOutcome made = qz::MakeUserFolder(portFolder); !made.ok()) {
    qz::Say(stderr, "qzprint: cannot make the port's folder %s: %s", portFolder.c_str(), made.words.c_str());
    return 1;
  }
  if (jobOut < 0) return 0;
  std::string why;
  jobFolder->folder = qz::MakeTempFolder("qzprint-job", &why);
  if (jobFolder->folder.empty()) {
    qz::Say(stderr, "qzprint: cannot make a folder for the job's file: %s", why.c_str());
    return 1;
  }
  request.job.outputFile = jobFolder->folder + "/job.prn";
  return 0;
}

// The watermark preview, when asked for. A job for the printer's port (known now) does
// not have it land on one of the pictures made beside the port's file either.
int WritePreview(const Request& request, int jobOut) {
  const qz::JobOptions& job = request.job;
  if (request.preview.empty()) return 0;
  if (request.render && jobOut < 0 && !IsSecureJob(job) && job.outputFile.empty() && request.printToFile.empty()) {
    const qz::OutputPlace preview(request.preview);
    const std::string words = PreviewOnAPicture(preview, request.preview, "the printer's port", qz::JobOutputFile(job));
    if (!words.empty()) {
      qz::Say(stderr, "qzprint: %s", words.c_str());
      return 1;
    }
  }
  if (!qz::WriteWatermarkPreview(job, request.preview)) {
    qz::Say(stderr, "qzprint: cannot write the watermark preview %s: %s", request.preview.c_str(),
            qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  std::printf("Watermark preview: %s\n", qz::Shown(request.preview).c_str());
  return 0;
}

// --capture-overlay: the sample's first page becomes an overlay of the printer's list.
// Only an administrator changes that list: asked before anything prints.
int CaptureOverlayOf(const Request& request, const std::u16string& printerName) {
  const std::u16string& name = request.captureOverlay;
  std::string error;
  if (!qz::CanAdministerPrinter(printerName, &error)) {
    qz::Say(stderr, "qzprint: %s", error.c_str());
    return 1;
  }
  const auto held = qz::HoldOverlayList(printerName);  // from the name's check to its listing
  if (const std::string problem = qz::CaptureNameProblem(printerName, name); !problem.empty()) {
    qz::Say(stderr, "qzprint: --capture-overlay %s: %s", qz::Quoted(qz::Narrow(name)).c_str(), problem.c_str());
    return 1;
  }
  const std::u16string file = qz::OverlayCaptureFile(name);
  const qz::JobResult captured = qz::CaptureOverlay(request.job, file);
  if (!captured.error.empty()) {
    qz::Say(stderr, "qzprint: the overlay capture failed: %s", captured.error.c_str());
    return 1;
  }
  const DWORD id = qz::AddOverlayToPrinter(printerName, file, name, &error);
  if (id == 0) {
    qz::Say(stderr, "qzprint: %s", error.c_str());
    return 1;
  }
  std::printf("Overlay \"%s\" captured from the sample's first page (job %u) into %s\n",
              qz::Shown(qz::Narrow(name)).c_str(), captured.jobId, qz::Shown(qz::Narrow(file)).c_str());
  std::printf("It is overlay %u of the printer's overlay list\n", id);
  return 0;
}

// Prints the job on its road: to the file the document names, with finishing (the
// journal player lays it out), or plain. The driver tells a refusal (an overlay it
// cannot print, a file it does not print to) in a message box: its words are the
// job's failure.
qz::JobResult PrintJob(const Request& request) {
  const qz::JobOptions& job = request.job;
  std::u16string refusal;
  qz::SetMessageBoxResponder([&refusal](std::u16string_view text, std::u16string_view caption, UINT type) {
    qz::Say(stderr, "[message box] %s: %s", qz::Narrow(caption).c_str(), qz::Narrow(text).c_str());
    if ((type & 0x0F) == MB_YESNO || (type & 0x0F) == MB_YESNOCANCEL) return IDYES;
    if (type & MB_ICONERROR) refusal = std::u16string(text);
    return IDOK;
  });
  qz::JobResult result =
      !request.printToFile.empty() ? qz::PrintSampleToFile(job, request.printToFile, request.cancelSave)
      : request.markedPages        ? qz::PrintFinishingSample(job, request.finishing, request.waitSeconds)
                                   : qz::PrintSampleDocument(job, request.finishing, request.waitSeconds);
  qz::SetMessageBoxResponder(nullptr);
  if (!result.error.empty() && !refusal.empty()) result.error = "the driver failed the document: " + qz::Narrow(refusal);
  return result;
}

// Says what was printed and where; the run's status so far (1 when drawing calls of
// the sample failed: the job is printed as it came out, and the run fails with the
// cause named).
int ReportJob(const Request& request, const qz::JobResult& result, const std::u16string& printerName, int jobOut) {
  const qz::JobOptions& job = request.job;
  // A finishing job is two: the document the driver recorded, and the job its journal
  // player printed from the recording.
  const std::string played =
      result.playedJobId != 0 ? "; laid out by the journal player as job " + std::to_string(result.playedJobId) : "";
  std::printf("Printed %s (%d page%s, job %u%s) on \"%s\"\n", qz::Quoted(qz::Narrow(job.jobName)).c_str(),
              job.pages, job.pages == 1 ? "" : "s", result.jobId, played.c_str(), qz::Narrow(printerName).c_str());
  std::printf("Job file: %s\n", jobOut >= 0 ? "standard output" : qz::Shown(result.outputFile).c_str());
  // A port's file that gathers jobs holds those before this one too.
  if (const std::u16string port = jobOut >= 0 ? std::u16string() : qz::PrinterPortName(printerName);
      !port.empty() && qz::PortGathersJobs(port) && result.outputFile == qz::PortOutputPath(port))
    qz::Say(stdout, "Note: the port %s gathers its jobs in its file, each after those before it (a FILE: "
            "port's file holds the last job alone)", qz::Quoted(qz::Narrow(port)).c_str());
  if (!result.note.empty()) qz::Say(stdout, "Note: %s", result.note.c_str());
  if (const std::string note = qz::UntakenSettingsNote(job, request.finishing); !note.empty())
    qz::Say(stdout, "Note: %s", note.c_str());
  if (result.watermarkItem > 0)
    std::printf("Watermark %s is item %d of the list and selected for the job\n",
                qz::Quoted(qz::Narrow(job.watermarkText)).c_str(), result.watermarkItem);
  if (result.drawingCallsRefused == 0) return 0;
  // A host library that could not be loaded (FreeType: no text) is the likely cause.
  const std::string cause = qz::HostLibraryFailure();
  qz::Say(stdout, "Note: %d drawing call%s of the sample failed%s%s", result.drawingCallsRefused,
          result.drawingCallsRefused == 1 ? "" : "s", cause.empty() ? "" : ": ", cause.c_str());
  return 1;
}

// The job's pages rendered by Ghostscript beside its file, from the job's own bytes.
int RenderPictures(const Request& request, qz::JobResult& result) {
  const std::string gs = FindProgram("gs");
  if (gs.empty()) {
    std::printf("Ghostscript (gs) is not installed: no pictures of the pages\n");
    return 0;
  }
  std::string renderError, notMade;
  const int jobBytes = OpenJobBytes(result, &renderError);
  const std::vector<std::string> pictures =
      jobBytes < 0 ? std::vector<std::string>()
                   : Render(gs, jobBytes, result.outputFile, result.jobId, PicturesWriter(request, result.outputFile),
                            &renderError, &notMade);
  if (jobBytes >= 0) ::close(jobBytes);
  if (pictures.empty() && !notMade.empty()) {
    // The job is whole: it stands without pictures, and says why.
    qz::Say(stdout, "No pictures of the pages: %s", notMade.c_str());
    return 0;
  }
  if (pictures.empty()) {
    qz::Say(stderr, "qzprint: %s",
            renderError.empty() ? ("Ghostscript could not render " + result.outputFile).c_str() : renderError.c_str());
    return 1;
  }
  // The copies the job asks for, whichever road set them (the options, a DEVMODE).
  const qz::JobOptions& job = request.job;
  const auto* dm = job.devmode.size() >= sizeof(DEVMODEW) ? reinterpret_cast<const DEVMODEW*>(job.devmode.data())
                                                           : nullptr;
  const int copies = dm == nullptr ? job.copies : (dm->dmFields & DM_COPIES) ? dm->dmCopies : 1;
  if (copies > 1)
    std::printf("Pages rendered by Ghostscript (one copy of each; the job asks for %d):\n", copies);
  else
    std::printf("Pages rendered by Ghostscript:\n");
  for (const std::string& p : pictures) std::printf("  %s\n", qz::Shown(p).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  // A reader that goes away early (a pipe at an output) is an error named where it
  // is met, never a silent end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  Request request;
  if (const int status = ParseCommandLine(argc, argv, &request); status != 0) return status;
  if (request.help) return Usage(stdout);
  if (const int status = CheckCombinations(request); status != 0) return status;
  if (const int status = ReadPassphrase(request); status != 0) return status;
  // Every named file and folder is checked before anything is installed or printed.
  if (const int status = CheckPaths(request); status != 0) return status;
  int jobOut = -1;
  if (const int status = TakeStandardOutput(request, &jobOut); status != 0) return status;
  RemovedAtExit jobForOutput;
  qz::PrinterSetup printer = qz::DefaultPrinterSetup();
  if (const int status = CheckPrinter(request, &printer); status != 0) return status;
  if (const int status = CheckOverlayName(request, printer.printerName); status != 0) return status;
  std::optional<qz::DriverUiModule> driverUi;
  if (const int status = InstallPrinter(&printer, &driverUi); status != 0) return status;
  if (request.list != 0) {
    const int papers = (request.list & kListPapers) ? ListCapabilities(printer.printerName, true) : 0;
    return papers != 0 ? papers : (request.list & kListBins) ? ListCapabilities(printer.printerName, false) : 0;
  }
  qz::JobOptions& job = request.job;
  job.printerName = printer.printerName;
  if (const int status = SelectOverlay(request, printer.printerName); status != 0) return status;
  if (!request.sheetFolder.empty()) {
    // The watermark the preferences show is previewed as a job's is.
    if (const int status = WritePreview(request, -1); status != 0) return status;
    return WriteSheets(job, request.finishing, request.sheetKind, request.sheetFolder, request.changes,
                       request.sheetChanges);
  }
  // The settings are the DEVMODE's (read and checked with the command line).
  if (!request.devmode.empty()) job.devmode = request.devmode;
  if (const int status = MakeJobPlaces(request, jobOut, &jobForOutput); status != 0) return status;
  if (const int status = WritePreview(request, jobOut); status != 0) return status;
  if (!request.captureOverlay.empty()) return CaptureOverlayOf(request, printer.printerName);
  if (jobOut < 0 && !request.cancelSave) {
    // Beside a job stand its own pictures or none: what ended jobs left there goes
    // before this one can take the file's place, whatever becomes of it.
    const std::string file = request.printToFile.empty() ? qz::JobOutputFile(job) : request.printToFile;
    if (!file.empty()) qz::ClearEarlierPictures(file, PicturesWriter(request, file));
  }
  qz::JobResult result = PrintJob(request);
  if (!result.error.empty()) {
    // A root removed while the job ran is the cause of whatever failed after it.
    const std::string gone = qz::SystemRootGone();
    qz::Say(stderr, "qzprint: %s", (gone.empty() ? result.error : gone).c_str());
    return 1;
  }
  if (jobOut >= 0 && !CopyToDescriptor(result.outputFile, jobOut)) {
    qz::Say(stderr, "qzprint: the job cannot be written to standard output: %s", std::strerror(errno));
    return 1;
  }
  const int status = ReportJob(request, result, printer.printerName, jobOut);
  if (IsSecureJob(job)) {
    // A secure job is for the device: it is not rendered here.
    std::printf("Secure job: the job file holds secure documents; qzdecrypt reads them back with the pass phrase\n");
    return status;
  }
  if (!request.render || jobOut >= 0) return status;
  return RenderPictures(request, result) != 0 ? 1 : status;
}

int main(int argc, char** argv) {
  // What the command line gives is shown cut in every line that names it.
  qz::SaidValues().assign(argv + 1, argv + argc);
  return qz::EndStandardOutput("qzprint", ProgramMain(argc, argv));
}

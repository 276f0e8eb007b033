// The driver's main job, printed as an application prints: install (once) a printer
// of the shipped model whose port is a file, store its default printer block as the
// printer-initialise event would, draw a built-in sample document with GDI calls on
// a printer DC (GDI drives the driver), and, when Ghostscript is at hand, render the
// job to PNG pages beside it. With a finishing option the document is a set of
// coloured pages whose DEVMODE asks for the finishing: the driver records it as a
// journal and its journal player (QZ2PS3Q) lays the pages out and prints them.
//
//   qzprint [--root FOLDER] [--output FILE] [--copies N] [--paper NAME]
//           [--orientation portrait|landscape] [--duplex none|long|short]
//           [--collate | --no-collate] [--job-name NAME] [--pages N] [--dsc 0|1|2]
//           [--no-render] [--no-printer-fonts]
//           [--watermark TEXT [--watermark-angle DEGREES] [--watermark-size POINTS]
//            [--watermark-first-page-only] [--watermark-preview FILE.png]]
//           [--secure PASSPHRASE | --secure - | --secure-fd N]
//           [--booklet | --nup N | --poster PERCENT] [--reverse] [--cover] [--wait SECONDS]
//           [--overlay NAME | --overlay-file FILE] [--print-to-file FILE [--cancel-save]]
//   qzprint [--root FOLDER] --capture-overlay NAME
//   qzprint [--root FOLDER] --list-papers | --list-bins
//   qzprint [--root FOLDER] [job options] --preferences-png FOLDER [--preferences-set FILE]
//   qzprint [--root FOLDER] --properties-png FOLDER [--properties-set FILE]
//   qzprint [--root FOLDER] --devmode FILE [--output FILE] [--job-name NAME] [--pages N] [--no-render]
// The listings ask the printer's capabilities through DeviceCapabilitiesW, as an
// application would, and print nothing. The pictures open the printer's real sheet
// (Printing Preferences as an application's DocumentPropertiesW with DM_IN_PROMPT
// opens it, or Printer Properties), draw every page to FOLDER/<title>.png with a
// listing of each page's controls and values beside them, and end with Cancel. The
// preferences start from the DEVMODE the job options make; with a file of changes the
// sheet takes them, ends with OK, and the DEVMODE it hands back is written beside the
// pictures, for --devmode to print with.
#include <qz/platform.h>
#include <qz/machineroot.h>
#include <qz/rights.h>
#include <qz/spooler.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverFiles.h"
#include "Install.h"
#include "JobWatermark.h"
#include "SampleJob.h"
#include "SampleJournal.h"
#include "UserFileJobs.h"
#include "SheetPictures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct PaperName {
  const char* name;
  short value;
};
// The model's papers by their DEVMODE numbers.
constexpr PaperName kPapers[] = {
    {"letter", 1}, {"a4", 9}, {"legal", 5}, {"statement", 6}, {"ledger", 17},
    {"a3", 8},     {"a5", 11}, {"b4", 12},  {"b5", 13},       {"folio", 14},
};

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: qzprint [options]\n"
               "  --root FOLDER        the stand-in machine (default: QZ_SYSTEM_ROOT or the per-user folder)\n"
               "  --output FILE        write the job to FILE (default: the printer's port file)\n"
               "  --copies N           copies, 1 to 9999 (default 1)\n"
               "  --paper NAME         letter, a4, legal, statement, ledger, a3, a5, b4, b5, folio (default letter)\n"
               "  --orientation O      portrait or landscape (default portrait)\n"
               "  --duplex D           none, long or short (default none)\n"
               "  --collate, --no-collate   collate copies or not (default not)\n"
               "  --job-name NAME      the document's name (default \"QZ sample document\")\n"
               "  --pages N            pages of the sample document, 1 to 100 (default 4); pages 5 to 8\n"
               "                       repeat the kinds of pages 1 to 4, and so on\n"
               "  --dsc M              structuring comments: 0 none, 1 conforming (the default), 2 conforming\n"
               "                       with each page restored and its resources sent again\n"
               "  --no-render          do not render the job with Ghostscript\n"
               "  --no-printer-fonts   download every TrueType face the job uses instead of printing it in a\n"
               "                       printer font (\"Use Printer Fonts for all TrueType Fonts\" off for the job)\n"
               "  --watermark TEXT     add TEXT to the user's watermark list and print it on the pages\n"
               "  --watermark-angle D  its angle in degrees, -90 to 90 (default 45)\n"
               "  --watermark-size P   its size in points, 1 to 300 (default 72)\n"
               "  --watermark-first-page-only   print it on the first page only\n"
               "  --watermark-preview FILE      draw a page with the watermark to FILE (PNG)\n"
               "  --secure PASSPHRASE  a private job enciphered under the pass phrase (8 characters with a digit\n"
               "                       and one of !@#$%%^&*,.?-_); the job file holds secure documents. Given\n"
               "                       here, the pass phrase shows in the process list: \"--secure -\" reads it\n"
               "                       from standard input (one line) instead\n"
               "  --secure-fd N        the same, with the pass phrase read from file descriptor N\n"
               "  --booklet            print the pages as a booklet (two pages a side, folded order)\n"
               "  --nup N              N pages on each side: 2, 4, 6, 8, 9 or 16\n"
               "  --poster PERCENT     enlarge each page to PERCENT (101 to 400) over several sheets\n"
               "  --reverse            print the sheets in reverse order\n"
               "  --cover              with one of the above: the first page again on a front cover sheet\n"
               "  --wait SECONDS       wait at most SECONDS, 1 to 3600, for the journal player of a finishing\n"
               "                       job (default 120)\n"
               "  --capture-overlay NAME   print the sample's first page as a page overlay and add it to the\n"
               "                       printer's overlay list as NAME (administrators only)\n"
               "  --overlay NAME       print the sample with the overlay NAME of the printer's list under its pages\n"
               "  --overlay-file FILE  print the sample with the overlay file FILE under its pages, as the Layout\n"
               "                       page's Load Overlay picks one\n"
               "  --print-to-file FILE print to a file: the driver's Save dialog is answered with FILE\n"
               "  --cancel-save        with --print-to-file: cancel the Save dialog instead\n"
               "  --list-papers        list the printer's papers (id, size in 0.1 mm, name) and print nothing\n"
               "  --list-bins          list the printer's paper sources (id, name) and print nothing\n"
               "  --preferences-png FOLDER  draw every page of Printing Preferences to FOLDER/<title>.png,\n"
               "                       list their controls in FOLDER/preferences.txt, cancel, print nothing\n"
               "  --properties-png FOLDER   the same for Printer Properties (FOLDER/properties.txt)\n"
               "                       the preferences show the settings the job options above give\n"
               "  --preferences-set FILE    with --preferences-png: make the changes FILE lists (id=value lines\n"
               "                       as the listing names the controls, under [page or dialog title]), press\n"
               "                       OK and write the DEVMODE the sheet hands back to FOLDER/preferences.devmode\n"
               "  --properties-set FILE     with --properties-png: the same, the printer keeps the settings\n"
               "  --devmode FILE       print the sample with the settings of a DEVMODE file (as written by\n"
               "                       --preferences-set) instead of the job options\n");
  return out == stderr ? 2 : 0;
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
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Renders the job to <job>-<n>.png beside it; the pictures made, in page order.
// Ghostscript draws into a folder of its own first: only the pictures of this job
// take the names beside it, and no other file there is touched.
std::vector<std::string> Render(const std::string& gs, const std::string& job) {
  fs::path base = fs::path(job);
  const std::string stem = (base.parent_path() / base.stem()).string();
  std::string scratch = (base.parent_path() / ".qzprint-pages.XXXXXX").string();
  std::vector<std::string> pictures;
  if (::mkdtemp(scratch.data()) == nullptr) return pictures;
  const int status = Run({gs, "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r72",
                          "-sOutputFile=" + scratch + "/%d.png", job});
  for (int n = 1; status == 0; ++n) {
    const std::string made = scratch + "/" + std::to_string(n) + ".png";
    const std::string p = stem + "-" + std::to_string(n) + ".png";
    if (!fs::exists(made) || ::rename(made.c_str(), p.c_str()) != 0) break;
    pictures.push_back(p);
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return pictures;
}

// The pass phrase from a file descriptor (standard input is 0): its first line.
bool ReadPassphrase(int fd, std::string* out) {
  out->clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    if (out->size() >= 256) return false;
    out->push_back(c);
  }
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return !out->empty();
}

// Whether the bytes are UTF-8 (a name the machine's Windows paths can carry as it is).
bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

bool PrinterExists(const std::u16string& name) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return false;
  ClosePrinter(h);
  return true;
}

}  // namespace

// The papers or the bins of a printer, as DeviceCapabilitiesW answers them.
int ListCapabilities(const std::u16string& printer, bool papers) {
  const LPCWSTR name = printer.c_str();
  const DWORD n = DeviceCapabilitiesW(name, nullptr, papers ? DC_PAPERS : DC_BINS, nullptr, nullptr);
  if (n == GDI_ERROR) {
    std::fprintf(stderr, "qzprint: the printer does not answer its capabilities: %s\n",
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
      std::fprintf(stderr, "qzprint: the printer's capability lists disagree\n");
      return 1;
    }
  }
  std::printf(papers ? "%u papers of \"%s\" (id, width x height in 0.1 mm, name):\n"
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

// A DEVMODE file as the sheet writes it: the public part with its size, and the
// driver's part of the size it names, nothing more. Empty with *error otherwise.
std::vector<BYTE> ReadDevmodeFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    *error = "cannot read the DEVMODE file " + path + ": " + ec.message();
    return {};
  }
  if (size < sizeof(DEVMODEW) || size > 65536) {
    *error = "the DEVMODE file " + path + " is not a DEVMODE (" + std::to_string(size) + " bytes)";
    return {};
  }
  std::vector<BYTE> bytes(size_t(size), 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  const bool read = f != nullptr && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr) std::fclose(f);
  if (!read) {
    *error = "cannot read the DEVMODE file " + path;
    return {};
  }
  const auto* dm = reinterpret_cast<const DEVMODEW*>(bytes.data());
  if (dm->dmSize != sizeof(DEVMODEW) || size_t(dm->dmSize) + dm->dmDriverExtra != bytes.size()) {
    *error = "the DEVMODE file " + path + " is not a DEVMODE: its sizes (" + std::to_string(dm->dmSize) + " + " +
             std::to_string(dm->dmDriverExtra) + ") do not make its " + std::to_string(size) + " bytes";
    return {};
  }
  return bytes;
}

// Pictures of the printer's sheet and the listing beside them. The preferences start
// from the job's DEVMODE, as the job options make it; with a file of changes the sheet
// takes them and ends with OK.
int WriteSheets(const qz::JobOptions& job, const qz::FinishingOptions& finishing, qz::SheetKind kind,
                const std::string& folder, const std::string& changesFile) {
  const std::u16string& printer = job.printerName;
  std::string error;
  std::vector<qz::SheetChange> changes;
  if (!changesFile.empty()) {
    std::string text;
    FILE* f = std::fopen(changesFile.c_str(), "rb");
    if (f == nullptr) {
      std::fprintf(stderr, "qzprint: cannot read %s\n", changesFile.c_str());
      return 2;
    }
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20);) text.append(chunk, n);
    std::fclose(f);
    if (!qz::ParseSheetChanges(text, &changes, &error)) {
      std::fprintf(stderr, "qzprint: %s: %s\n", changesFile.c_str(), error.c_str());
      return 2;
    }
  }
  std::vector<BYTE> devmode;
  if (kind == qz::SheetKind::Preferences) {
    devmode = qz::JobDevmode(job);
    if (finishing.Any() && !qz::ApplyFinishing(devmode, finishing)) {
      std::fprintf(stderr, "qzprint: the printer's DEVMODE cannot carry the finishing settings\n");
      return 1;
    }
    if (!job.watermarkText.empty()) {
      const int item = qz::AddJobWatermark(job, &error);
      if (item == 0) {
        std::fprintf(stderr, "qzprint: %s\n", error.c_str());
        return 1;
      }
      if (!qz::SelectJobWatermark(devmode, item, job.watermarkFirstPageOnly)) {
        std::fprintf(stderr, "qzprint: the printer's DEVMODE has no room for the watermark\n");
        return 1;
      }
    }
  }
  const std::vector<qz::SheetPageState> pages = qz::WriteSheetPictures(
      printer, kind, folder, devmode.empty() ? nullptr : reinterpret_cast<const DEVMODEW*>(devmode.data()), changes,
      nullptr, &error);
  if (pages.empty()) {
    std::fprintf(stderr, "qzprint: %s\n", error.empty() ? "the sheet has no pages" : error.c_str());
    return 1;
  }
  std::printf("%s of \"%s\", %zu pages:\n",
              kind == qz::SheetKind::Preferences ? "Printing Preferences" : "Printer Properties",
              qz::Narrow(printer).c_str(), pages.size());
  for (const qz::SheetPageState& p : pages) std::printf("  %s\n", p.picture.c_str());
  std::printf("Listing: %s/%s\n", folder.c_str(),
              kind == qz::SheetKind::Preferences ? "preferences.txt" : "properties.txt");
  if (!changes.empty())
    std::printf(kind == qz::SheetKind::Preferences ? "Changes taken: the DEVMODE is %s/preferences.devmode\n"
                                                   : "Changes taken: the printer keeps them%s\n",
                kind == qz::SheetKind::Preferences ? folder.c_str() : "");
  return 0;
}

int main(int argc, char** argv) {
  qz::JobOptions job;
  qz::FinishingOptions finishing;
  int waitSeconds = 120;
  bool render = true;
  int list = 0;  // 1 papers, 2 bins
  std::string preview;
  std::u16string captureOverlay, overlayName, overlayFile;
  std::string printToFile;
  bool cancelSave = false;
  std::string sheetFolder, sheetChanges, devmodeFile;
  qz::SheetKind sheetKind = qz::SheetKind::Preferences;
  bool settingsGiven = false;  // an option that the job's DEVMODE carries
  bool changesForPreferences = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout);
    if (arg == "--collate") {
      job.collate = DMCOLLATE_TRUE;
      settingsGiven = true;
      continue;
    }
    if (arg == "--no-collate") {
      job.collate = DMCOLLATE_FALSE;
      settingsGiven = true;
      continue;
    }
    if (arg == "--no-render") {
      render = false;
      continue;
    }
    if (arg == "--no-printer-fonts") {
      job.printerFonts = false;
      continue;
    }
    if (arg == "--watermark-first-page-only") {
      job.watermarkFirstPageOnly = true;
      continue;
    }
    if (arg == "--booklet" || arg == "--reverse" || arg == "--cover") {
      settingsGiven = true;
      (arg == "--booklet" ? finishing.booklet : arg == "--reverse" ? finishing.reverse : finishing.cover) = true;
      continue;
    }
    if (arg == "--cancel-save") {
      cancelSave = true;
      continue;
    }
    if (arg == "--list-papers" || arg == "--list-bins") {
      list = arg == "--list-papers" ? 1 : 2;
      continue;
    }
    if (i + 1 >= argc) return Usage(stderr);
    const std::string value = argv[++i];
    if (arg == "--copies" || arg == "--dsc" || arg == "--paper" || arg == "--orientation" || arg == "--duplex" ||
        arg == "--watermark" || arg == "--nup" || arg == "--poster" || arg == "--secure" || arg == "--secure-fd" ||
        arg == "--overlay" || arg == "--overlay-file")
      settingsGiven = true;
    if (arg == "--root") {
      qz::SetSystemRoot(value);
    } else if (arg == "--output") {
      if (!IsUtf8(value)) {
        std::fprintf(stderr, "qzprint: the output file's name is not UTF-8 text: give it another name\n");
        return 2;
      }
      job.outputFile = fs::absolute(value).lexically_normal().string();
    } else if (arg == "--copies") {
      if (!ParseInt(value, 1, 9999, &job.copies)) return Usage(stderr);
    } else if (arg == "--pages") {
      if (!ParseInt(value, 1, 100, &job.pages)) return Usage(stderr);
    } else if (arg == "--dsc") {
      if (!ParseInt(value, 0, 2, &job.dsc)) return Usage(stderr);
    } else if (arg == "--paper") {
      bool found = false;
      for (const PaperName& p : kPapers)
        if (value == p.name) {
          job.paper = p.value;
          found = true;
        }
      if (!found) return Usage(stderr);
    } else if (arg == "--orientation") {
      if (value == "portrait") job.orientation = DMORIENT_PORTRAIT;
      else if (value == "landscape") job.orientation = DMORIENT_LANDSCAPE;
      else return Usage(stderr);
    } else if (arg == "--duplex") {
      if (value == "none") job.duplex = DMDUP_SIMPLEX;
      else if (value == "long") job.duplex = DMDUP_VERTICAL;
      else if (value == "short") job.duplex = DMDUP_HORIZONTAL;
      else return Usage(stderr);
    } else if (arg == "--watermark") {
      job.watermarkText = qz::Widen(value);
      if (job.watermarkText.empty() || job.watermarkText.size() > 99) return Usage(stderr);
    } else if (arg == "--watermark-angle") {
      const bool negative = !value.empty() && value[0] == '-';
      int degrees = 0;
      if (!ParseInt(negative ? value.substr(1) : value, 0, 90, &degrees)) return Usage(stderr);
      job.watermarkAngle = negative ? 3600 - degrees * 10 : degrees * 10;
      if (job.watermarkAngle == 3600) job.watermarkAngle = 0;
    } else if (arg == "--watermark-size") {
      if (!ParseInt(value, 1, 300, &job.watermarkSize)) return Usage(stderr);
    } else if (arg == "--watermark-preview") {
      preview = fs::absolute(value).lexically_normal().string();
    } else if (arg == "--secure" || arg == "--secure-fd") {
      // "--secure -" reads the pass phrase from standard input and "--secure-fd N" from
      // the file descriptor N; either keeps it out of the process list.
      std::string passphrase = value;
      int fd = -1;
      if (arg == "--secure-fd" && !ParseInt(value, 0, 1 << 20, &fd)) return Usage(stderr);
      if (arg == "--secure" && value == "-") fd = 0;
      if (fd >= 0 && !ReadPassphrase(fd, &passphrase)) {
        std::fprintf(stderr, "qzprint: no pass phrase could be read from file descriptor %d\n", fd);
        return 2;
      }
      const std::string problem = qz::PassphraseProblem(passphrase);
      if (!problem.empty()) {
        std::fprintf(stderr, "qzprint: %s\n", problem.c_str());
        return 2;
      }
      job.passphrase = passphrase;
    } else if (arg == "--nup") {
      if (!ParseInt(value, 2, 16, &finishing.nup) || player::NupGrid(finishing.nup).first == 0) return Usage(stderr);
    } else if (arg == "--wait") {
      if (!ParseInt(value, 1, 3600, &waitSeconds)) return Usage(stderr);
    } else if (arg == "--poster") {
      if (!ParseInt(value, 101, 400, &finishing.poster)) return Usage(stderr);
    } else if (arg == "--capture-overlay") {
      captureOverlay = qz::Widen(value);
      if (qz::OverlayCaptureFile(captureOverlay).empty()) return Usage(stderr);
    } else if (arg == "--overlay") {
      overlayName = qz::Widen(value);
      if (overlayName.empty()) return Usage(stderr);
    } else if (arg == "--overlay-file") {
      // A Windows path (as --capture-overlay names its file) is the machine's path as
      // it stands; any other is a path of this host.
      const bool windowsPath = (value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
                                value[1] == ':' && (value[2] == '\\' || value[2] == '/')) ||
                               value.rfind("\\\\", 0) == 0;
      overlayFile = value.empty() ? std::u16string()
                    : windowsPath ? qz::Widen(value)
                                  : qz::WindowsPath(fs::absolute(value).lexically_normal().string());
      if (windowsPath) std::replace(overlayFile.begin(), overlayFile.end(), u'/', u'\\');
      if (overlayFile.empty()) return Usage(stderr);
    } else if (arg == "--print-to-file") {
      if (value.empty()) return Usage(stderr);
      printToFile = fs::absolute(value).lexically_normal().string();
    } else if (arg == "--preferences-png" || arg == "--properties-png") {
      sheetFolder = fs::absolute(value).lexically_normal().string();
      sheetKind = arg == "--preferences-png" ? qz::SheetKind::Preferences : qz::SheetKind::Properties;
    } else if (arg == "--preferences-set" || arg == "--properties-set") {
      sheetChanges = value;
      changesForPreferences = arg == "--preferences-set";
      if (value.empty()) return Usage(stderr);
    } else if (arg == "--devmode") {
      if (value.empty()) return Usage(stderr);
      devmodeFile = value;
    } else if (arg == "--job-name") {
      job.jobName = qz::Widen(value);
    } else {
      return Usage(stderr);
    }
  }

  // Changes go with the pictures of their own sheet.
  if (!sheetChanges.empty() &&
      (sheetFolder.empty() || changesForPreferences != (sheetKind == qz::SheetKind::Preferences)))
    return Usage(stderr);

  if (const std::string problem = qz::SystemRootProblem(); !problem.empty()) {
    std::fprintf(stderr, "qzprint: %s\n", problem.c_str());
    return 1;
  }
  // The driver's files are placed when they differ from the built ones (a rebuilt
  // driver replaces the old; an unchanged one stays as it is); the printer is installed once, with its port a file, and keeps its settings.
  // An ordinary user prints on the printer as an administrator installed it: placing
  // the driver and registering it are an administrator's.
  const bool installed = !qz::UserIsAdministrator() && PrinterExists(qz::DefaultPrinterSetup().printerName);
  qz::PrinterSetup printer = qz::DefaultPrinterSetup();
  {
    // One installation at a time on a machine root: jobs started together on a new
    // root install once, and a job finds the installation whole.
    qz::InstallationLock installing;
    const std::string modules = qz::BuiltModuleFolder();
    bool placed = false;
    if (!installed && qz::InstallDriverFiles(modules, &placed).empty()) {
      std::fprintf(stderr, "qzprint: cannot install the driver from %s: %s\n", modules.c_str(),
                   qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    if (!installed && !qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32")) {
      std::fprintf(stderr, "qzprint: cannot place the program launcher in the system folder: %s\n",
                   qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    // Registering raises the driver's initialise event through its UI DLL: only a
    // driver that is new or whose files changed is registered again.
    if (!installed && (placed || !qz::PrinterDriverRegistered()) && !qz::RegisterPrinterDriver()) {
      std::fprintf(stderr, "qzprint: cannot register the driver: %s\n", qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
    if (!PrinterExists(printer.printerName)) {
      printer.portName = u"FILE:" + qz::WindowsPath(qz::SystemRoot() + "/output/qzprint.prn");
      if (!qz::RegisterPrinter(printer) || !qz::RaisePrinterInitialize(printer.printerName)) {
        std::fprintf(stderr, "qzprint: cannot install the printer \"%s\": %s\n",
                     qz::Narrow(printer.printerName).c_str(), qz::ErrorWords(GetLastError()).c_str());
        return 1;
      }
      std::printf("Printer \"%s\" installed (driver %s)\n", qz::Narrow(printer.printerName).c_str(),
                  qz::Narrow(printer.driverName).c_str());
    } else if (!qz::PrinterInitialized(printer.printerName)) {
      // An install that died between registering the printer and its initialise
      // event: the event now, or the job would print on a printer without its data.
      if (!qz::RaisePrinterInitialize(printer.printerName) || !qz::PrinterInitialized(printer.printerName)) {
        std::fprintf(stderr, "qzprint: the printer \"%s\" was not completely installed and cannot be initialised: %s\n",
                     qz::Narrow(printer.printerName).c_str(), qz::ErrorWords(GetLastError()).c_str());
        return 1;
      }
      std::printf("Printer \"%s\" was not completely installed: initialised again\n",
                  qz::Narrow(printer.printerName).c_str());
    }
    // The installation's registry changes are one transaction, committed here.
    if (!installing.Commit()) {
      std::fprintf(stderr, "qzprint: cannot store the installation: %s\n", qz::ErrorWords(GetLastError()).c_str());
      return 1;
    }
  }
  if (list) return ListCapabilities(printer.printerName, list == 1);
  job.printerName = printer.printerName;
  if (!sheetFolder.empty()) {
    if (!devmodeFile.empty()) return Usage(stderr);
    return WriteSheets(job, finishing, sheetKind, sheetFolder, sheetChanges);
  }
  if (!devmodeFile.empty()) {
    // The settings are the DEVMODE's: the options that make them do not go with it.
    if (settingsGiven || !preview.empty() || !captureOverlay.empty() || !printToFile.empty()) {
      std::fprintf(stderr, "qzprint: --devmode carries the job's settings: it goes without the options that make "
                           "them (paper, copies, finishing, watermark, overlay, secure...)\n");
      return 2;
    }
    std::string error;
    const std::vector<BYTE> devmode = ReadDevmodeFile(devmodeFile, &error);
    if (devmode.empty()) {
      std::fprintf(stderr, "qzprint: %s\n", error.c_str());
      return 2;
    }
    job.adjustDevmode = [devmode](std::vector<BYTE>& dm, std::string*) {
      dm = devmode;
      return true;
    };
  }
  if (std::error_code ec; fs::create_directories(qz::SystemRoot() + "/output", ec))
    fs::permissions(qz::SystemRoot() + "/output", fs::perms::owner_all, ec);  // the root's folders are the user's
  if (!job.outputFile.empty()) fs::create_directories(fs::path(job.outputFile).parent_path());

  if (!preview.empty()) {
    if (job.watermarkText.empty()) return Usage(stderr);
    if (!qz::WriteWatermarkPreview(job, preview)) {
      std::fprintf(stderr, "qzprint: cannot write the watermark preview %s\n", preview.c_str());
      return 1;
    }
    std::printf("Watermark preview: %s\n", preview.c_str());
  }
  if ((finishing.booklet ? 1 : 0) + (finishing.nup ? 1 : 0) + (finishing.poster ? 1 : 0) > 1) {
    std::fprintf(stderr, "qzprint: --booklet, --nup and --poster exclude each other\n");
    return 2;
  }
  if (finishing.cover && !finishing.booklet && !finishing.nup && !finishing.poster && !finishing.reverse) {
    // A cover alone is the printer's business: only a job the player lays out gets one here.
    std::fprintf(stderr, "qzprint: --cover goes with --booklet, --nup, --poster or --reverse\n");
    return 2;
  }
  const int userFileJobs = (captureOverlay.empty() ? 0 : 1) + (overlayName.empty() && overlayFile.empty() ? 0 : 1) +
                           (printToFile.empty() ? 0 : 1);
  if (!overlayName.empty() && !overlayFile.empty()) {
    std::fprintf(stderr, "qzprint: --overlay and --overlay-file exclude each other\n");
    return 2;
  }
  if (cancelSave && printToFile.empty()) return Usage(stderr);
  if (userFileJobs > 0 && (finishing.Any() || !job.passphrase.empty() || (!captureOverlay.empty() && userFileJobs > 1) ||
                           (!printToFile.empty() && !job.outputFile.empty()))) {
    std::fprintf(stderr,
                 "qzprint: --capture-overlay goes alone; --overlay, --overlay-file and --print-to-file go without "
                 "finishing, --secure and (for --print-to-file) --output\n");
    return 2;
  }
  if (!captureOverlay.empty()) {
    // Only an administrator changes the printer's overlay list: asked before anything prints.
    std::string error;
    if (!qz::CanAdministerPrinter(printer.printerName, &error)) {
      std::fprintf(stderr, "qzprint: %s\n", error.c_str());
      return 1;
    }
    const std::u16string file = qz::OverlayCaptureFile(captureOverlay);
    const qz::JobResult captured = qz::CaptureOverlay(job, file);
    if (!captured.error.empty()) {
      std::fprintf(stderr, "qzprint: the overlay capture failed: %s\n", captured.error.c_str());
      return 1;
    }
    const DWORD id = qz::AddOverlayToPrinter(printer.printerName, file, captureOverlay, &error);
    if (id == 0) {
      std::fprintf(stderr, "qzprint: %s\n", error.c_str());
      return 1;
    }
    std::printf("Overlay \"%s\" captured from the sample's first page (job %u) into %s\n",
                qz::Narrow(captureOverlay).c_str(), captured.jobId, qz::Narrow(file).c_str());
    std::printf("It is overlay %u of the printer's overlay list\n", id);
    return 0;
  }
  if (!overlayName.empty() || !overlayFile.empty()) {
    std::u16string path = overlayFile;
    DWORD id = 1, destination = qz::kOverlayOnThisComputer;
    if (!overlayName.empty()) {
      qz::OverlayListEntry overlay;
      std::string error;
      if (!qz::FindPrinterOverlay(printer.printerName, overlayName, &overlay, &error)) {
        std::fprintf(stderr, "qzprint: %s\n", error.c_str());
        return 1;
      }
      path = overlay.path;
      id = overlay.id;
      destination = overlay.destination;
    }
    job.adjustDevmode = [path, id, destination](std::vector<BYTE>& devmode, std::string* error) {
      if (qz::SelectOverlay(devmode, path, id, destination)) return true;
      *error = "the overlay's path does not fit the job's settings";
      return false;
    };
  }
  const qz::JobResult result = !printToFile.empty() ? qz::PrintSampleToFile(job, printToFile, cancelSave)
                               : finishing.Any()    ? qz::PrintFinishingSample(job, finishing, waitSeconds)
                                                    : qz::PrintSampleDocument(job);
  if (!result.error.empty()) {
    std::fprintf(stderr, "qzprint: %s\n", result.error.c_str());
    return 1;
  }
  std::printf("Printed \"%s\" (%d page%s, job %u) on \"%s\"\n", qz::Narrow(job.jobName).c_str(), job.pages,
              job.pages == 1 ? "" : "s", result.jobId, qz::Narrow(printer.printerName).c_str());
  std::printf("Job file: %s\n", result.outputFile.c_str());
  if (result.watermarkItem > 0)
    std::printf("Watermark \"%s\" is item %d of the list and selected for the job\n",
                qz::Narrow(job.watermarkText).c_str(), result.watermarkItem);
  if (!job.passphrase.empty()) {
    // A secure job is for the device: it is not rendered here.
    std::printf("Secure job: the job file holds secure documents; qzdecrypt reads them back with the pass phrase\n");
    return 0;
  }
  if (result.drawingCallsRefused > 0)
    std::printf("Note: %d drawing call%s of the sample failed\n", result.drawingCallsRefused,
                result.drawingCallsRefused == 1 ? "" : "s");
  if (!render) return 0;
  const std::string gs = FindProgram("gs");
  if (gs.empty()) {
    std::printf("Ghostscript (gs) is not installed: no pictures of the pages\n");
    return 0;
  }
  const std::vector<std::string> pictures = Render(gs, result.outputFile);
  if (pictures.empty()) {
    std::fprintf(stderr, "qzprint: Ghostscript could not render %s\n", result.outputFile.c_str());
    return 1;
  }
  std::printf("Pages rendered by Ghostscript:\n");
  for (const std::string& p : pictures) std::printf("  %s\n", p.c_str());
  return 0;
}

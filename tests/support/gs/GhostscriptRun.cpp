// Runs Ghostscript on a job: an argument vector through posix_spawnp (no shell),
// output into a private temporary folder that is removed afterwards.
#include "GhostscriptRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qz::test::gs {
namespace {

namespace fs = std::filesystem;

// Printed after the job: the depths it left and the pages it printed.
constexpr char kReportFile[] =
    "(%%QZREPORT ) print countdictstack =only ( ) print count =only ( ) print\n"
    "currentpagedevice /PageCount known {currentpagedevice /PageCount get} {-1} ifelse =only\n"
    "(\\n) print flush\n";

// A file that cannot be opened reads as an empty string, so a missing output file looks the same
// as an empty one.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
}

// The three raw devices write the binary Netpbm kinds P4, P5 and P6, which are the ones ReadNetpbm
// accepts.
const char* DeviceName(Device d) {
  switch (d) {
    case Device::Null: return "nullpage";
    case Device::Mono: return "pbmraw";
    case Device::Gray: return "pgmraw";
    case Device::Rgb: return "ppmraw";
    case Device::Png: return "png16m";
    case Device::Text: return "txtwrite";
  }
  return "nullpage";
}

// Owns the folder for one run. mkdtemp fills in the template in place, so the string then holds
// the real name; on failure the path stays empty, which Run tests for and the destructor skips.
// Removal takes an error_code so that a failed delete does not throw from the destructor.
class TempFolder {
 public:
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "qzgs-XXXXXX").string();
    if (mkdtemp(templ.data())) path_ = templ;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Skips blanks and comments of a Netpbm header and reads one decimal number.
bool HeaderNumber(const std::string& b, size_t* pos, int* value) {
  while (*pos < b.size()) {
    char c = b[*pos];
    if (c == '#') {
      while (*pos < b.size() && b[*pos] != '\n') ++*pos;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++*pos;
    } else {
      break;
    }
  }
  long v = 0;
  size_t start = *pos;
  // Nine digits at most keep the value within an int; further digits are left unread at the
  // position.
  while (*pos < b.size() && b[*pos] >= '0' && b[*pos] <= '9' && *pos - start < 9) {
    v = v * 10 + (b[*pos] - '0');
    ++*pos;
  }
  if (*pos == start) return false;
  *value = int(v);
  return true;
}

}  // namespace

// Plain integer mean of the channels, not a luminance weighting: pure red (255, 0, 0) gives 85,
// which DarkShare counts as dark.
int Raster::Gray(int x, int y) const {
  if (channels == 1) return At(x, y);
  return (At(x, y, 0) + At(x, y, 1) + At(x, y, 2)) / 3;
}

// The rectangle is half open and is clipped to the raster first, and the share is taken of the
// clipped area: x from -10 to 10 counts 10 columns. A rectangle with nothing left gives 0.
double Raster::DarkShare(int x0, int y0, int x1, int y1) const {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  if (x1 <= x0 || y1 <= y0) return 0;
  long dark = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (Gray(x, y) < 128) ++dark;
  return double(dark) / double(long(x1 - x0) * long(y1 - y0));
}

// Every check comes before the first write to the raster, so a false return leaves it as it was.
// The bitmap kind P4 has no maximum value in its header; the others must state 255, which means
// one byte per sample.
bool ReadNetpbm(const std::string& b, Raster* r) {
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '4' && b[1] != '5' && b[1] != '6')) return false;
  char kind = b[1];
  size_t pos = 2;
  int w = 0, h = 0, maxval = 1;
  if (!HeaderNumber(b, &pos, &w) || !HeaderNumber(b, &pos, &h)) return false;
  if (kind != '4' && (!HeaderNumber(b, &pos, &maxval) || maxval != 255)) return false;
  if (w <= 0 || h <= 0 || pos >= b.size()) return false;
  ++pos;  // the single blank after the header
  int channels = kind == '6' ? 3 : 1;
  // P4 rows are padded to whole bytes, so a width of 10 takes 2 bytes per row.
  size_t rowBytes = kind == '4' ? (size_t(w) + 7) / 8 : size_t(w) * size_t(channels);
  // The position was below the size before its last step, so this subtraction cannot wrap. Bytes
  // after the last row are ignored.
  if (b.size() - pos < rowBytes * size_t(h)) return false;
  r->width = w;
  r->height = h;
  r->channels = channels;
  r->pixels.assign(size_t(w) * size_t(h) * size_t(channels), 0);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(b.data() + pos + rowBytes * size_t(y));
    if (kind == '4') {
      // A set bit is black in P4, highest bit first: x = 10 tests 0x20 in the row's second byte.
      // Bits are widened to 0 or 255 so that they compare like gray samples.
      for (int x = 0; x < w; ++x) r->pixels[size_t(y) * size_t(w) + size_t(x)] = (row[x / 8] & (0x80 >> (x % 8))) ? 0 : 255;
    } else {
      std::copy(row, row + rowBytes, r->pixels.begin() + std::ptrdiff_t(size_t(y) * rowBytes));
    }
  }
  return true;
}

std::string Result::Describe() const {
  std::ostringstream s;
  s << "exit " << exitStatus << ", dictionaries " << dictDepth << ", operands " << operandDepth << ", pages " << pages
    << "\n--- output ---\n" << output;
  return s.str();
}

// Writes the job and the report program to a temporary folder, runs gs on both, then reads
// everything back into the result before the folder's destructor deletes it.
Result Run(std::string_view job, const Options& options) {
  Result result;
  TempFolder folder;
  if (folder.path().empty()) {
    result.output = "no temporary folder";
    return result;
  }
  const fs::path jobFile = folder.path() / "job.ps";
  const fs::path reportFile = folder.path() / "report.ps";
  const fs::path outFile = folder.path() / "out.txt";
  WriteFile(jobFile, job);
  WriteFile(reportFile, kReportFile);

  std::string pagePattern;
  switch (options.device) {
    case Device::Mono: pagePattern = "page-%03d.pbm"; break;
    case Device::Gray: pagePattern = "page-%03d.pgm"; break;
    case Device::Rgb: pagePattern = "page-%03d.ppm"; break;
    case Device::Png: pagePattern = "page-%03d.png"; break;
    case Device::Text: pagePattern = "text.txt"; break;
    case Device::Null: break;
  }
  std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH",
                                   std::string("-sDEVICE=") + DeviceName(options.device),
                                   "-r" + std::to_string(options.resolution),
                                   "-dDEVICEWIDTHPOINTS=" + std::to_string(options.pageWidth),
                                   "-dDEVICEHEIGHTPOINTS=" + std::to_string(options.pageHeight)};
  if (options.fixedMedia) args.push_back("-dFIXEDMEDIA");
  if (!pagePattern.empty()) args.push_back("-sOutputFile=" + (folder.path() / pagePattern).string());
  // Ghostscript handles its arguments in order, so extra options must come before the job file to
  // affect it.
  for (const auto& a : options.extraArgs) args.push_back(a);
  args.push_back(jobFile.string());
  // Runs after the job in the same interpreter, and so sees the dictionaries and operands the job
  // left on the stacks.
  args.push_back(reportFile.string());

  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or grow until the spawn
  // call has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With an empty standard input gs cannot sit waiting for someone to type.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open of descriptor 1, so that error messages land in the same file as the
  // output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code directly; no child exists here, so there is nothing to
  // wait for.
  if (rc != 0) {
    result.output = "cannot start gs";
    return result;
  }
  int status = 0;
  // Waits again when a signal interrupts the call.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as -1.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFile(outFile);

  // The report line is taken out of the output; the rest is the job's own.
  std::istringstream lines(result.output);
  std::string own;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("%%QZREPORT ", 0) == 0) {
      // The marker with its blank is 11 characters long; "%%QZREPORT 3 0 2" reads as 3
      // dictionaries, 0 operands and 2 pages. Without such a line the three fields keep their
      // initial values.
      std::istringstream nums(line.substr(11));
      nums >> result.dictDepth >> result.operandDepth >> result.pages;
      continue;
    }
    // Error lines are collected here and also stay in the output.
    if (line.find("Error:") != std::string::npos) result.errors.push_back(line);
    own += line;
    // At end of file the last line had no newline, so none is added.
    if (!lines.eof()) own += '\n';
  }
  result.output = own;

  std::vector<fs::path> pages;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().filename().string().rfind("page-", 0) == 0) pages.push_back(entry.path());
  // Directory order is unspecified; the zero-padded numbers make name order equal page order up to
  // page 999.
  std::sort(pages.begin(), pages.end());
  if (options.device == Device::Text) {
    result.text = ReadFile(folder.path() / "text.txt");
  } else if (options.device == Device::Png) {
    // The files go with the folder; keep their bytes where a test wants to look.
    for (const auto& p : pages) result.files.push_back(ReadFile(p));
  } else if (options.keepRasters) {
    for (const auto& p : pages) {
      Raster r;
      // A page that does not parse is left out, so there can be fewer rasters than page files.
      if (ReadNetpbm(ReadFile(p), &r)) result.rasters.push_back(std::move(r));
    }
  }
  return result;
}

}  // namespace qz::test::gs

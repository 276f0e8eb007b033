/*
 * Checks that the tools a test asks for are present and gathers all the absent ones into a single
 * failure message. Installed tests a name with a slash directly as a path and hands other names to
 * Which, which searches PATH. The kSources table supplies the package hint and, for paths, whether
 * execute or read permission is needed; a tool it does not list is still checked, just without a
 * hint.
 */
#include "SetUpTools.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qz::test {
namespace {

// The packages of tools/setup.sh that the tests' tools come in, by program name or by
// the start of a file's path.
struct Source {
  const char* tool;
  const char* package;
  bool runs = true;  // a file: run, not only read
};
constexpr Source kSources[] = {
    {"gs", "ghostscript"},
    {"psselect", "psutils"},
    {"psnup", "psutils"},
    {"psbook", "psutils"},
    {"pstops", "psutils"},
    {"pdftops", "poppler-utils"},
    {"pdftotext", "poppler-utils"},
    {"/usr/lib/cups/filter/", "cups-core-drivers"},
    {"/usr/share/fonts/truetype/dejavu/", "fonts-dejavu-core", false},
    {"/usr/share/fonts/truetype/liberation/", "fonts-liberation", false},
    {"/usr/share/fonts/type1/urw-base35/", "fonts-urw-base35", false},
    {"/usr/share/fonts/opentype/urw-base35/", "fonts-urw-base35", false},
    {"/usr/bin/python3", "python3"},
    {"strace", "strace"},
};

// An entry ending in a slash matches as a prefix, others only as a whole, so "pstops" gives
// psutils while "/usr/lib/cups/filter/pstops" gives cups-core-drivers. Entries must not be empty,
// since the last character is read. Null means the tool is not listed.
const Source* SourceOf(const char* tool) {
  for (const Source& s : kSources) {
    const size_t n = std::strlen(s.tool);
    if (s.tool[n - 1] == '/' ? std::strncmp(tool, s.tool, n) == 0 : std::strcmp(tool, s.tool) == 0) return &s;
  }
  return nullptr;
}

}  // namespace

std::string Which(const char* program) {
  const char* path = std::getenv("PATH");
  const std::string all = path ? path : "";
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = all.find(':', start);
    const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH entry is skipped; joined with the slash it would look in the root directory.
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

::testing::AssertionResult Installed(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools) {
    const bool file = std::strchr(tool, '/') != nullptr;
    const Source* source = SourceOf(tool);
    // Font files normally carry no execute permission, so X_OK would report them missing. Unlisted
    // paths must be executable.
    const int mode = source && !source->runs ? R_OK : X_OK;
    if (file ? ::access(tool, mode) == 0 : !Which(tool).empty()) continue;
    missing += std::string(missing.empty() ? "" : "; ") + (file ? "the file " : "the program ") + tool +
               (file ? " is missing" : " is not on PATH") +
               (source ? std::string(" (Debian package ") + source->package + ")" : std::string());
  }
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << missing
                                       << ": tools/setup.sh installs what the tests need; run it on this machine";
}

}  // namespace qz::test

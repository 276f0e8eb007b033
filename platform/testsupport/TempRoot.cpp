/*
 * Gives a test a fresh directory as the system root for as long as a TempRoot lives, and turns
 * host directories named by environment variables into Windows paths. An unset variable counts as
 * an empty directory name.
 */
#include "TempRoot.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qz::test {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace

TempRoot::TempRoot() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp writes the final name over the X's, so it needs a mutable string.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qzroot-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : tmpl;
  SetSystemRoot(path_);
}

TempRoot::~TempRoot() {
  // FTW_DEPTH visits contents before their directory, which must be empty to be removed. FTW_PHYS
  // keeps the walk from following symbolic links out of the root.
  if (!std::getenv("QZ_KEEP_ROOT")) nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string OutputDir() {
  const char* env = std::getenv("QZ_OUTPUT_DIR");
  return env ? env : "";
}

std::string TestModuleDir() {
  const char* env = std::getenv("QZ_TESTMOD_DIR");
  return env ? env : "";
}

std::u16string DeliverablePath(const std::u16string& fileName) {
  return WindowsPath(OutputDir()) + u"\\" + fileName;
}

std::u16string TestModulePath(const std::u16string& fileName) {
  return WindowsPath(TestModuleDir()) + u"\\" + fileName;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qz::test

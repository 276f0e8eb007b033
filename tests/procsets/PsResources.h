// Test support: the type-259 PostScript resources of the built modules, and the
// pieces of a job that the core writes around them.
#pragma once

#include <qz/platform.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

// The core (QZ2PS3P) and language (QZ2PS3L) modules, loaded as data.
class PsResourceModules {
 public:
  PsResourceModules();
  ~PsResourceModules();
  PsResourceModules(const PsResourceModules&) = delete;
  PsResourceModules& operator=(const PsResourceModules&) = delete;

  HMODULE core() const { return core_; }
  HMODULE language() const { return language_; }
  // The raw bytes of resource id of type 259 in the module; empty when missing.
  static std::string Raw(HMODULE module, int id);
  // The text of the resource (the bytes between the length word and the NUL),
  // looked up in the language module and then in the core. Fails the test
  // when the resource is missing or malformed.
  std::string Text(int id) const;

 private:
  HMODULE core_ = nullptr;
  HMODULE language_ = nullptr;
};

// Checks the layout: u16 length n, n bytes of text, a NUL; n + 3 == size.
// Returns an empty string when well-formed, else what is wrong.
std::string CheckPsResource(const std::string& raw);

// The core's formatter as far as the resources need it: %d with the next
// number, %s with the next text, %% gives %.
struct FormatArg {
  FormatArg(int v) : isText(false), number(v) {}
  FormatArg(const char* t) : isText(true), text(t) {}
  bool isText;
  int number = 0;
  std::string text;
};
std::string FormatPs(const std::string& format, const std::vector<FormatArg>& args);

// Job pieces, as the job framing writes them (main set, device units at 72 dpi:
// one unit is one point, y down from the top left of the imageable area at
// (18, 18) of a 612 x 792 page).
std::string JobProlog(const PsResourceModules& m, bool withErrorHandler = false);
std::string PageStart(const std::string& placement = "0 100 0 0 0 18 18 612 792 576 756");
std::string PageEnd();
std::string JobTrailer();

}  // namespace qz::test

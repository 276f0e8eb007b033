/*
 * Turns PostScript resources of two DLLs into job text for the tests. Text looks a resource up,
 * has CheckPsResource verify its framing and returns the bare PostScript; FormatPs then fills in
 * those that are templates. A job is JobProlog, then PageStart, drawing and PageEnd for each page,
 * then JobTrailer, in that order, because each piece relies on the dictionaries the earlier ones
 * opened.
 */
#include "PsResources.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qz::test {

PsResourceModules::PsResourceModules() {
  // Mapped as data, so no DLL code runs; a failed load leaves a null handle, which Raw answers
  // with an empty string.
  core_ = LoadLibraryExW(u"QZ2PS3P.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  language_ = LoadLibraryExW(u"QZ2PS3L.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

PsResourceModules::~PsResourceModules() {
  if (core_) FreeLibrary(core_);
  if (language_) FreeLibrary(language_);
}

std::string PsResourceModules::Raw(HMODULE module, int id) {
  if (!module) return {};
  HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(259));
  if (!r) return {};
  DWORD size = SizeofResource(module, r);
  const char* p = static_cast<const char*>(LockResource(LoadResource(module, r)));
  return p ? std::string(p, size) : std::string();
}

// Returns an empty string for a well-formed resource, else the first problem. The layout is a
// little-endian length word, the text, then one NUL: "A\r\n" is stored as 03 00 41 0D 0A 00, so n
// is 3 and the size 6.
std::string CheckPsResource(const std::string& raw) {
  if (raw.size() < 3) return "shorter than 3 bytes";
  size_t n = uint8_t(raw[0]) | (size_t(uint8_t(raw[1])) << 8);
  if (n + 3 != raw.size()) return "length word " + std::to_string(n) + " does not match size " + std::to_string(raw.size());
  if (raw.back() != '\0') return "no NUL after the text";
  std::string text = raw.substr(2, n);
  if (text.find('\0') != std::string::npos) return "NUL inside the text";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return "LF without CR at " + std::to_string(i);
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return "CR without LF at " + std::to_string(i);
  }
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return "text does not end with CR LF";
  return {};
}

// The language module wins over the core one for the same id.
std::string PsResourceModules::Text(int id) const {
  std::string raw = Raw(language_, id);
  if (raw.empty()) raw = Raw(core_, id);
  EXPECT_FALSE(raw.empty()) << "resource " << id << " missing";
  if (raw.empty()) return {};
  std::string problem = CheckPsResource(raw);
  EXPECT_EQ(problem, "") << "resource " << id;
  if (!problem.empty()) return {};
  return raw.substr(2, raw.size() - 3);
}

// Only %d and %s take arguments; any other character after % stands for itself, so "%% %d" with
// 600 gives "% 600". A lone % at the end is dropped.
std::string FormatPs(const std::string& format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i >= format.size()) break;
    char d = format[i];
    if (d == 'd' || d == 's') {
      EXPECT_LT(next, args.size()) << "format wants more arguments";
      if (next >= args.size()) return out;
      const FormatArg& a = args[next++];
      EXPECT_EQ(a.isText, d == 's') << "argument " << next << " has the wrong kind";
      out += a.isText ? a.text : std::to_string(a.number);
    } else {
      out += d;
    }
  }
  EXPECT_EQ(next, args.size()) << "format takes fewer arguments";
  return out;
}

std::string JobProlog(const PsResourceModules& m, bool withErrorHandler) {
  std::string s = "%!PS-Adobe-3.0\n%%Creator: QJX PS NT\r\n%%EndComments\n";
  s += m.Text(1);
  if (withErrorHandler) s += m.Text(6);
  // This first "end" closes the dictionary that set 1 leaves open, so the error handler must come
  // before it. JobTrailer's two ends match the two begins here.
  s += "end\n%%EndResource\n%%EndProlog\n%%BeginSetup\nQJX_PS_97 begin\nuserdict begin\n";
  if (withErrorHandler) s += "/ErrHandler where {pop ErrHandler} if\n";
  s += "/r2G 77 def /g2G 151 def /b2G 28 def\n%%EndSetup\n";
  return s;
}

// The final "1 pagemetrics" supplies the operand that "1 eq" tests, so startpage runs before the
// placement reaches set_sm.
std::string PageStart(const std::string& placement) {
  return "%%Page: 1 1\n"
         "%%PageResources: (atend)\n"
         "/pagemetrics {\n/iRes 72 def\n/NupPage 0 def\n1 eq {startpage} if\n"
         "/patXScale 100 100 div def\n/patYScale 100 100 div def\n0 select_cspace\n"
         "/_macroflag 0 def\n" +
         placement +
         " set_sm\n72 72 div dup scale snpx\n0 in_page ge { gs clippath 1 g fill gr} if\n} bd\n"
         "/setmetrics {\n/pagewidth 612 def\n/pageheight 792 def\n} bd\n 1 pagemetrics\n";
}

std::string PageEnd() { return "/fNUpDone 1 def\r\nejrs\ninitgraphics\n"; }

std::string JobTrailer() { return "%%Trailer\nend end \n%%Pages: 1\n%%EOF\n"; }

}  // namespace qz::test

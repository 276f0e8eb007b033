// The fonts a job downloads, as its DSC brackets name them.
#pragma once

#include <cctype>
#include <iterator>
#include <set>
#include <string>

namespace qz::test {

// The names of the fonts the job defines or adds glyphs to, each once; the sub-fonts
// of a composite font (its name and "_" and three digits) count as the font.
inline std::set<std::string> WithoutSubFonts(std::set<std::string> names) {
  for (auto it = names.begin(); it != names.end();) {
    const std::string& n = *it;
    const bool sub = n.size() > 4 && n[n.size() - 4] == '_' && std::isdigit((unsigned char)n[n.size() - 3]) &&
                     std::isdigit((unsigned char)n[n.size() - 2]) && std::isdigit((unsigned char)n.back()) &&
                     names.count(n.substr(0, n.size() - 4));
    it = sub ? names.erase(it) : std::next(it);
  }
  return names;
}

// The fonts bracketed in the job: in the document setup of a structured job, in the
// pages of one without DSC comments.
inline std::set<std::string> FontBrackets(const std::string& job) {
  std::set<std::string> names;
  for (const std::string key : {"%%BeginFont: ", "%%BeginResource: font "}) {
    for (size_t at = job.find(key); at != std::string::npos; at = job.find(key, at + 1)) {
      const size_t start = at + key.size();
      names.insert(job.substr(start, job.find_first_of("\r\n", start) - start));
    }
  }
  return WithoutSubFonts(names);
}

}  // namespace qz::test

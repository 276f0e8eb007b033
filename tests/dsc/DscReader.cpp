/*
 * Reads a PostScript job in one forward pass over its lines: it skips to the version line,
 * collects the header comments, then walks the body with flags and depth counters that say whether
 * a page, a page trailer, the trailer, a resource or an included document is open. Broken rules
 * are added to the result's problem list and reading goes on, so one call can report several; a
 * job without a version line is returned at once. Checks that need the whole job, such as the page
 * count and the deferred values, run after the walk.
 */
#include "DscReader.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace dsctest {
namespace {

bool Starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Uses the keyword's length alone, so the caller must already know that the line begins with it;
// substr throws when the line is shorter. Blanks in front of the value go, those behind it stay.
std::string After(const std::string& s, const char* keyword) {
  std::string v = s.substr(std::string(keyword).size());
  while (!v.empty() && v[0] == ' ') v.erase(0, 1);
  return v;
}

std::vector<std::string> Lines(const std::string& job) {
  std::vector<std::string> lines;
  // A position equal to the job's size still gives a line, so the result holds at least one: an
  // empty job gives one empty line, and "a\n" gives "a" and an empty line.
  size_t at = 0;
  while (at <= job.size()) {
    size_t end = job.find('\n', at);
    if (end == std::string::npos) end = job.size();
    std::string line = job.substr(at, end - at);
    // Jobs with CRLF line ends must still match the exact comparisons such as "%%EndComments".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The keyword of a comment line: "%%Title:" of "%%Title: x", "%%EndComments" of itself.
std::string Keyword(const std::string& line) {
  // A colon counts only in front of the first blank, so a colon inside the arguments does not
  // lengthen the keyword.
  const size_t colon = line.find(':');
  const size_t blank = line.find(' ');
  if (colon != std::string::npos && (blank == std::string::npos || colon < blank)) return line.substr(0, colon + 1);
  return blank == std::string::npos ? line : line.substr(0, blank);
}

// A keyword's arguments with its %%+ continuation lines, from line i on.
std::vector<std::string> ListFrom(const std::vector<std::string>& lines, size_t i, const char* keyword) {
  // Each line gives one item, not split at blanks, so a resource stays whole and can be compared
  // with the arguments of its %%BeginResource: line.
  std::vector<std::string> items;
  std::string first = After(lines[i], keyword);
  if (!first.empty()) items.push_back(first);
  for (size_t k = i + 1; k < lines.size() && Starts(lines[k], "%%+"); ++k) items.push_back(After(lines[k], "%%+"));
  return items;
}

}  // namespace

std::string Document::Describe() const {
  std::ostringstream s;
  for (const std::string& p : problems) s << "  " << p << "\n";
  return s.str();
}

bool Document::HasFeature(const std::string& name) const {
  return std::any_of(features.begin(), features.end(), [&](const Feature& f) { return f.name == name; });
}

Document ReadDsc(const std::string& job) {
  Document d;
  // Takes a line index from 0 and reports it counted from 1.
  auto problem = [&](size_t line, const std::string& what) {
    d.problems.push_back("line " + std::to_string(line + 1) + ": " + what);
  };
  const std::vector<std::string> lines = Lines(job);
  size_t i = 0;
  while (i < lines.size() && lines[i].find("%!PS-Adobe-3.0") == std::string::npos) ++i;
  if (i == lines.size()) {
    problem(0, "no %!PS-Adobe-3.0 line");
    return d;
  }

  // The header.
  std::vector<std::string> deferred;
  bool ended = false;
  for (++i; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "%%EndComments") {
      ended = true;
      // The break skips the loop's own increment, so the body would otherwise start on
      // %%EndComments.
      ++i;
      break;
    }
    // The line that ends the header early is not consumed; the body loop starts with it, so a
    // resource begun there is still counted.
    if (!Starts(l, "%%") || Starts(l, "%%Begin") || Starts(l, "%%Include")) break;
    if (Starts(l, "%%+")) continue;
    d.header.push_back(l);
    if (After(l, Keyword(l).c_str()) == "(atend)") deferred.push_back(Keyword(l));
    if (Starts(l, "%%Title:")) d.title = After(l, "%%Title:");
    if (Starts(l, "%%Orientation:")) d.orientation = After(l, "%%Orientation:");
    // The format's four percent signs match the line's two. A box with fewer than four integers
    // leaves hasBoundingBox false.
    if (Starts(l, "%%BoundingBox:") && After(l, "%%BoundingBox:") != "(atend)")
      d.hasBoundingBox = std::sscanf(l.c_str(), "%%%%BoundingBox: %d %d %d %d", &d.box[0], &d.box[1], &d.box[2],
                                     &d.box[3]) == 4;
  }
  // At the end of the job i equals the line count, so the quoted line is held to the last one.
  if (!ended) problem(i, "the header does not end with %%EndComments before \"" + lines[std::min(i, lines.size() - 1)] + "\"");

  // The body, page by page, and the trailer.
  Page* page = nullptr;
  bool pageDeferred = false, inPageTrailer = false, inTrailer = false, inSetup = false;
  int resourceDepth = 0, documentDepth = 0;
  std::vector<std::string> resolved;
  // Runs at the next %%Page: and at %%Trailer, the two places where a page is known to be over.
  auto closePage = [&](size_t at) {
    if (page != nullptr && pageDeferred && !inPageTrailer)
      problem(at, "page " + page->label + " deferred its resources and has no %%PageTrailer");
    page = nullptr;
    pageDeferred = inPageTrailer = false;
  };
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (!Starts(l, "%%")) continue;
    // An included document (an EPS figure) has its own structure.
    if (Starts(l, "%%BeginDocument:")) {
      ++documentDepth;
      continue;
    }
    if (l == "%%EndDocument") {
      if (documentDepth == 0) problem(i, "%%EndDocument without its begin");
      else --documentDepth;
      continue;
    }
    // This comes before the %%EOF, page and trailer tests, so a figure's own comments of these
    // kinds neither end the job nor count as its pages.
    if (documentDepth > 0) continue;
    if (Starts(l, "%%BeginResource:")) {
      ++resourceDepth;
      d.resourcesBegun.push_back(After(l, "%%BeginResource:"));
      continue;
    }
    if (Starts(l, "%%EndResource")) {
      --resourceDepth;
      continue;
    }
    if (resourceDepth > 0) continue;  // a resource's own comments
    if (l == "%%EOF") break;
    if (Starts(l, "%%Page:")) {
      closePage(i);
      if (inTrailer) problem(i, "a page after the trailer");
      d.pages.push_back(Page{After(l, "%%Page:")});
      // The pointer holds until the next push_back on pages; closePage drops it before that
      // happens.
      page = &d.pages.back();
      // Looks ahead without moving i. The main loop meets these lines again, but a
      // %%PageResources: line has no effect there before the page trailer.
      for (size_t k = i + 1; k < lines.size() && Starts(lines[k], "%%Page") && !Starts(lines[k], "%%Page:");
           ++k) {
        page->header.push_back(lines[k]);
        if (lines[k] == "%%PageResources: (atend)") pageDeferred = true;
      }
      continue;
    }
    if (l == "%%BeginPageSetup") {
      if (page == nullptr || inPageTrailer) problem(i, "page setup outside a page (before its %%Page:)");
      else if (page->setup) problem(i, "a second page setup in page " + page->label);
      else page->setup = true;
      // Set even for a misplaced setup, so that its end is not reported as a second problem.
      inSetup = true;
      continue;
    }
    if (l == "%%EndPageSetup") {
      if (!inSetup) problem(i, "%%EndPageSetup without its begin");
      inSetup = false;
      continue;
    }
    if (l == "%%PageTrailer") {
      if (page == nullptr) problem(i, "%%PageTrailer outside a page");
      inPageTrailer = true;
      continue;
    }
    if (Starts(l, "%%PageResources:") && inPageTrailer && page != nullptr) {
      page->resources = ListFrom(lines, i, "%%PageResources:");
      if (!page->resources.empty() && page->resources[0] == "(atend)") problem(i, "(atend) in a page trailer");
      pageDeferred = false;
      continue;
    }
    if (Starts(l, "%%BeginFeature:")) {
      Feature f{After(l, "%%BeginFeature:"), {}};
      const size_t blank = f.name.find(' ');
      // "*Duplex None" passes; "*Duplex" and "*Duplex " fail, having nothing after the blank.
      if (f.name.size() < 2 || f.name[0] != '*' || blank == std::string::npos || blank + 1 >= f.name.size())
        problem(i, "a feature bracket without \"*Keyword Option\": " + l);
      size_t k = i + 1;
      bool code = false;
      for (; k < lines.size() && lines[k] != "%%EndFeature"; ++k) {
        f.body.push_back(lines[k]);
        if (!lines[k].empty() && lines[k][0] != '%' && lines[k].find_first_not_of(' ') != std::string::npos)
          code = true;
      }
      if (k == lines.size()) problem(i, "a feature bracket without %%EndFeature");
      if (!code) problem(i, "feature " + f.name + " holds no code");
      d.features.push_back(f);
      // Skips the bracket's lines so that comments inside it are not taken for structure. Without
      // an end, k is the line count and the walk stops.
      i = k;
      continue;
    }
    if (l == "%%Trailer") {
      closePage(i);
      inTrailer = true;
      continue;
    }
    // Continuation lines are passed over here because ListFrom reads them together with their
    // keyword.
    if (inTrailer && !Starts(l, "%%+")) {
      const std::string k = Keyword(l);
      if (After(l, k.c_str()) == "(atend)") problem(i, k + " (atend) in the trailer");
      resolved.push_back(k);
      if (k == "%%Pages:") d.pagesComment = std::atoi(After(l, "%%Pages:").c_str());
      if (k == "%%DocumentSuppliedResources:") d.suppliedResources = ListFrom(lines, i, k.c_str());
      if (k == "%%DocumentNeededResources:") d.neededResources = ListFrom(lines, i, k.c_str());
    }
  }
  if (!inTrailer) problem(i, "no %%Trailer");
  for (const std::string& k : deferred)
    if (std::find(resolved.begin(), resolved.end(), k) == resolved.end())
      problem(i, k + " (atend) has no value in the trailer");
  // The count starts at -1, so a missing %%Pages: is reported even for a job of no pages.
  if (d.pagesComment != int(d.pages.size()))
    problem(i, "%%Pages: " + std::to_string(d.pagesComment) + " for " + std::to_string(d.pages.size()) + " pages");
  for (const std::string& r : d.resourcesBegun)
    if (std::find(d.suppliedResources.begin(), d.suppliedResources.end(), r) == d.suppliedResources.end())
      problem(i, "resource \"" + r + "\" is not among the supplied resources");
  return d;
}

}  // namespace dsctest

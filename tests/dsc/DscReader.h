// Test support: reads a job as a DSC consumer (a print server's filter, a page
// selector) would, and reports every broken rule of the structure it relies on.
#pragma once

#include <string>
#include <vector>

namespace dsctest {

struct Page {
  std::string label;              // the "%%Page:" arguments
  std::vector<std::string> header;  // the page's header comments
  bool setup = false;             // a %%BeginPageSetup ... %%EndPageSetup in the page
  std::vector<std::string> resources;  // the page trailer's %%PageResources: list
};

struct Feature {
  std::string name;               // "*Keyword Option"
  std::vector<std::string> body;  // the lines inside the bracket
};

struct Document {
  std::vector<std::string> problems;  // every rule broken, in order of the lines
  std::vector<std::string> header;    // the header comments up to %%EndComments
  std::string title;
  std::string orientation;
  bool hasBoundingBox = false;
  int box[4] = {0, 0, 0, 0};
  int pagesComment = -1;              // the trailer's %%Pages:
  std::vector<Page> pages;
  std::vector<Feature> features;
  std::vector<std::string> suppliedResources;  // the trailer's lists, continuations joined
  std::vector<std::string> neededResources;
  std::vector<std::string> resourcesBegun;     // every %%BeginResource: in the body

  bool Clean() const { return problems.empty(); }
  std::string Describe() const;
  bool HasFeature(const std::string& name) const;
};

// The PostScript part of a job: from "%!PS-Adobe-3.0" to "%%EOF" (PJL around it is
// left out). Checks:
// - the header ends with %%EndComments before any resource, prolog or code;
// - every header comment deferred with (atend) has its value in the trailer;
// - each page opens with %%Page:, its page setup comes after it and before the next
//   page, and a page that defers %%PageResources: ends with %%PageTrailer and the list;
// - %%Pages: in the trailer counts the %%Page: comments;
// - every feature bracket names "*Keyword Option" and holds more than comments;
// - every resource the body begins is in %%DocumentSuppliedResources:.
Document ReadDsc(const std::string& job);

}  // namespace dsctest

// Jobs a print server takes apart: each page cut out of the job with the prolog, the
// setup and the trailer prints alone in Ghostscript, as the same page of the whole job
// does; every %%BeginData count reaches its %%EndData; page selection, reversal,
// number-up and booklet order by psutils keep the job printable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "QzPrintRun.h"
#include "SetUpTools.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;

namespace {

using gs::Which;

// The PostScript of a job in the pieces a print server moves: the prolog and setup up
// to the first page, each page, and the trailer up to %%EOF. Data brackets are skipped
// by their counts, so that bytes inside them are never read as comments; a count that
// does not end at its %%EndData is a problem.
struct Pieces {
  std::string prolog;
  std::vector<std::string> pages;
  std::string trailer;
  int dataBrackets = 0;
  std::vector<std::string> problems;
};

Pieces Cut(const std::string& job) {
  Pieces p;
  const size_t begin = job.find("%!PS-Adobe-3.0");
  if (begin == std::string::npos) {
    p.problems.push_back("no PostScript header");
    return p;
  }
  std::vector<size_t> pageStarts;
  size_t trailer = std::string::npos, eof = std::string::npos;
  int documentDepth = 0;
  size_t at = begin;
  while (at < job.size() && eof == std::string::npos) {
    size_t end = job.find('\n', at);
    if (end == std::string::npos) end = job.size();
    const std::string line = job.substr(at, end - at);
    size_t next = end + 1;
    auto starts = [&line](const char* k) { return line.compare(0, std::string(k).size(), k) == 0; };
    if (starts("%%BeginData:")) {
      ++p.dataBrackets;
      const long long n = std::atoll(line.c_str() + 12);
      const size_t stop = next + size_t(n);
      if (n <= 0 || stop > job.size() || job.compare(stop, 9, "%%EndData") != 0)
        p.problems.push_back("the count of \"" + line + "\" does not end at %%EndData");
      else
        next = stop;
    } else if (starts("%%BeginDocument")) {
      ++documentDepth;
    } else if (starts("%%EndDocument")) {
      --documentDepth;
    } else if (documentDepth == 0 && starts("%%Page:")) {
      pageStarts.push_back(at);
    } else if (documentDepth == 0 && starts("%%Trailer")) {
      trailer = at;
    } else if (documentDepth == 0 && starts("%%EOF")) {
      eof = std::min(next, job.size());
    }
    at = next;
  }
  if (pageStarts.empty() || trailer == std::string::npos || eof == std::string::npos) {
    p.problems.push_back("no pages, trailer or %%EOF");
    return p;
  }
  p.prolog = job.substr(begin, pageStarts[0] - begin);
  for (size_t i = 0; i < pageStarts.size(); ++i) {
    const size_t stop = i + 1 < pageStarts.size() ? pageStarts[i + 1] : trailer;
    p.pages.push_back(job.substr(pageStarts[i], stop - pageStarts[i]));
  }
  p.trailer = job.substr(trailer, eof - trailer);
  return p;
}

// The names after a DSC keyword at the start of a line, in order: the rest of each
// such line, and with `list` also the "%%+ " lines that go on from it.
std::vector<std::string> Names(const std::string& text, const std::string& keyword, bool list) {
  std::vector<std::string> names;
  const std::string key = "\n" + keyword;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    size_t start = at + key.size();
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string name = text.substr(start, end - start);
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      if (!name.empty()) names.push_back(name);
      start = end + 1;
      if (!list || text.compare(start, 3, "%%+") != 0) break;
      start += 3;
    }
  }
  return names;
}

bool SamePicture(const gs::Raster& a, const gs::Raster& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels && a.pixels == b.pixels;
}

using DscPageCut = qz::test::QzPrintJobTest;

struct Document {
  const char* name;
  std::vector<std::string> options;
  int pages;
  int copies;
};

const Document kDocuments[] = {
    {"watermark", {"--pages", "4", "--watermark", "DRAFT"}, 4, 1},
    {"pages 5 to 8 repeat 1 to 4", {"--pages", "8"}, 8, 1},
    {"3 copies collated", {"--pages", "4", "--copies", "3", "--collate"}, 4, 3},
};

TEST_F(DscPageCut, EachPageCutOutPrintsAloneAsInTheWholeJob) {
  ASSERT_TRUE(qz::test::Installed({"gs"}));
  gs::Options options;
  options.device = gs::Device::Gray;
  options.resolution = 20;
  for (const Document& doc : kDocuments) {
    for (const char* mode : {"1", "2"}) {
      SCOPED_TRACE(std::string(doc.name) + ", fDSC " + mode);
      std::vector<std::string> args = doc.options;
      args.insert(args.end(), {"--dsc", mode});
      const std::string job = Print(args);
      const Pieces p = Cut(job);
      ASSERT_TRUE(p.problems.empty()) << p.problems[0];
      ASSERT_EQ(p.pages.size(), size_t(doc.pages));
      const gs::Result whole = gs::Run(job, options);
      ASSERT_TRUE(whole.Clean()) << whole.Describe();
      // The copies are asked once: the page-device request and #copies do not multiply.
      ASSERT_EQ(whole.rasters.size(), size_t(doc.pages * doc.copies));
      // The downloaded fonts live in the setup, each in one bracket (a composite font's
      // descendants in their own), and the trailer lists every one of them.
      std::vector<std::string> fonts = Names(p.prolog, "%%BeginResource: font ", false);
      EXPECT_FALSE(fonts.empty()) << "the text pages download fonts";
      std::sort(fonts.begin(), fonts.end());
      EXPECT_EQ(std::adjacent_find(fonts.begin(), fonts.end()), fonts.end()) << "a font bracketed twice";
      EXPECT_EQ(job.find("%%BeginFont"), std::string::npos);
      std::vector<std::string> supplied = Names(p.trailer, "%%DocumentSuppliedFonts:", true);
      std::sort(supplied.begin(), supplied.end());
      EXPECT_EQ(supplied, fonts);
      int showing = 0;
      for (int i = 0; i < doc.pages; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const std::string& page = p.pages[size_t(i)];
        EXPECT_EQ(page.find("%%BeginResource: font"), std::string::npos) << "a font sent inside a page";
        if (page.find(" MF") != std::string::npos) ++showing;
        const gs::Result alone = gs::Run(p.prolog + page + p.trailer, options);
        EXPECT_TRUE(alone.Clean()) << alone.Describe();
        ASSERT_EQ(alone.rasters.size(), size_t(doc.copies));
        EXPECT_TRUE(SamePicture(alone.rasters[0], whole.rasters[size_t(i * doc.copies)]))
            << "the page alone differs from the same page of the whole job";
      }
      EXPECT_GT(showing, 0) << "no page shows a downloaded font";
    }
  }
}

// Every mark of every page lies inside the job's %%BoundingBox, on portrait and
// landscape media: drawing past the printable area is clipped at the surface's edge.
TEST_F(DscPageCut, TheBoundingBoxHoldsEveryMark) {
  ASSERT_TRUE(qz::test::Installed({"gs"}));
  struct Paper {
    const char* name;
    const char* orientation;
    int width, height;  // points
  };
  for (const Paper& p : {Paper{"letter", "landscape", 612, 792}, Paper{"a5", "portrait", 420, 595},
                         Paper{"a4", "landscape", 595, 842}}) {
    SCOPED_TRACE(std::string(p.name) + " " + p.orientation);
    const std::string job = Print({"--pages", "4", "--paper", p.name, "--orientation", p.orientation});
    const size_t at = job.find("\n%%BoundingBox: ");
    ASSERT_NE(at, std::string::npos);
    int box[4] = {0, 0, 0, 0};
    ASSERT_EQ(std::sscanf(job.c_str() + at + 16, "%d %d %d %d", &box[0], &box[1], &box[2], &box[3]), 4);
    gs::Options options;
    options.device = gs::Device::Gray;
    options.resolution = 24;
    options.pageWidth = p.width;
    options.pageHeight = p.height;
    const gs::Result r = gs::Run(job, options);
    ASSERT_TRUE(r.Clean()) << r.Describe();
    ASSERT_EQ(r.rasters.size(), 4u);
    // The box in pixels (y from the top), one pixel wider all round for the rounding.
    const double k = options.resolution / 72.0;
    const int left = int(box[0] * k) - 1, right = int(box[2] * k) + 2;
    const int top = int((p.height - box[3]) * k) - 1, bottom = int((p.height - box[1]) * k) + 2;
    for (size_t i = 0; i < r.rasters.size(); ++i) {
      const gs::Raster& page = r.rasters[i];
      int outside = 0;
      for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
          if ((x < left || x >= right || y < top || y >= bottom) && page.Gray(x, y) < 250) ++outside;
      EXPECT_EQ(outside, 0) << "page " << i + 1 << ": marked pixels outside the bounding box";
    }
  }
}

// The print server's own tools on the jobs: a page selected alone, the pages reversed,
// two pages on a side, booklet order. Each result prints without error and holds the
// pages the tool laid out.
TEST_F(DscPageCut, PsutilsSelectReverseNupAndBookletPrint) {
  ASSERT_TRUE(qz::test::Installed({"gs", "psselect", "psnup", "psbook"}));
  struct Tool {
    const char* name;
    std::vector<std::string> args;
    int sheets;  // of the four-page job
  };
  const Tool tools[] = {{"psselect", {"-p2"}, 1},
                        {"psselect", {"-r"}, 4},
                        {"psselect", {"-e"}, 2},
                        {"psnup", {"-2", "-pletter"}, 2},
                        {"psbook", {}, 4}};
  for (const char* mode : {"1", "2"}) {
    const std::string job = Print({"--pages", "4", "--watermark", "DRAFT", "--dsc", mode});
    const size_t begin = job.find("%!PS-Adobe-3.0");
    ASSERT_NE(begin, std::string::npos);
    const size_t eof = job.find("%%EOF\n", job.rfind("%%Trailer"));
    ASSERT_NE(eof, std::string::npos);
    const std::string in = Save("in.ps", job.substr(begin, eof + 6 - begin));
    for (const Tool& t : tools) {
      SCOPED_TRACE(std::string(t.name) + " " + (t.args.empty() ? "" : t.args[0]) + ", fDSC " + mode);
      const std::string out = root_.path() + "/out.ps";
      std::vector<std::string> argv = {Which(t.name)};
      argv.insert(argv.end(), t.args.begin(), t.args.end());
      argv.insert(argv.end(), {in, out});
      const qz::test::QzPrintResult run = qz::test::RunProgram(argv, root_.path() + "/tool.log");
      ASSERT_EQ(run.status, 0) << run.output;
      const gs::Result r = gs::Run(qz::test::ReadHostFile(out));
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.pages, t.sheets);
    }
  }
}

}  // namespace

namespace {

// The print server's own page filter (the one its queues run on every PostScript job)
// with the options a user sets in the print dialog: each result prints without error
// and holds the sheets the filter laid out, and a page it selects alone looks as the
// same page of the whole job.
TEST_F(DscPageCut, ThePrintServersFilterSelectsReversesAndNumbersUpTheJob) {
  const char* const filter = "/usr/lib/cups/filter/pstops";
  ASSERT_TRUE(qz::test::Installed({"gs", filter}));
  struct Case {
    const char* options;
    int sheets;  // of the four-page job
  };
  const Case cases[] = {{"number-up=2", 2},        {"number-up=4", 1},    {"outputorder=reverse", 4},
                        {"page-ranges=2", 1},      {"page-set=odd", 2},   {"page-set=even", 2},
                        {"page-ranges=3,1", 2},    {"number-up=2 outputorder=reverse", 2}};
  gs::Options gray;
  gray.device = gs::Device::Gray;
  gray.resolution = 20;
  for (const char* mode : {"1", "2"}) {
    const std::string job = Print({"--pages", "4", "--watermark", "DRAFT", "--dsc", mode});
    const size_t begin = job.find("%!PS-Adobe-3.0");
    ASSERT_NE(begin, std::string::npos);
    const std::string in = Save("in.ps", job.substr(begin));
    const gs::Result whole = gs::Run(job, gray);
    ASSERT_TRUE(whole.Clean()) << whole.Describe();
    ASSERT_EQ(whole.rasters.size(), 4u);
    // The filter writes the job on its standard output and its log lines on standard
    // error, which is left out here.
    auto run = [&](const std::string& options) {
      const std::string out = root_.path() + "/filtered.ps";
      const qz::test::QzPrintResult r = qz::test::RunProgram(
          {"/bin/sh", "-c", "exec \"$0\" 1 user job 1 \"$1\" \"$2\" 2>/dev/null", filter, options, in}, out);
      EXPECT_EQ(r.status, 0);
      return r.output;
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.options) + ", fDSC " + mode);
      const gs::Result r = gs::Run(run(c.options));
      EXPECT_TRUE(r.Clean()) << r.Describe();
      EXPECT_EQ(r.pages, c.sheets);
    }
    for (int page = 1; page <= 4; ++page) {
      SCOPED_TRACE("page " + std::to_string(page) + " selected, fDSC " + mode);
      const gs::Result alone = gs::Run(run("page-ranges=" + std::to_string(page)), gray);
      EXPECT_TRUE(alone.Clean()) << alone.Describe();
      ASSERT_EQ(alone.rasters.size(), 1u);
      EXPECT_TRUE(SamePicture(alone.rasters[0], whole.rasters[size_t(page - 1)]));
    }
  }
}

}  // namespace

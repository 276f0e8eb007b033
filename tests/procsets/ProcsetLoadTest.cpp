// Each procedure set loads in Ghostscript without error and leaves the stacks
// as the job expects.
#include <gtest/gtest.h>

#include "GhostscriptRun.h"
#include "PsResources.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;
using qz::test::FormatPs;

namespace {

class ProcsetLoad : public qz::test::MachineTest {
 protected:
  std::string Res(int id) { return modules_.Text(id); }
  // The main (or EPS) set loaded and opened as the setup opens it.
  std::string Open(bool eps = false) {
    const char* set = eps ? "QJX_EPS_97" : "QJX_PS_97";
    return Res(eps ? 2 : 1) + "end\n" + set + " begin\nuserdict begin\n";
  }
  qz::test::PsResourceModules modules_;
};

TEST_F(ProcsetLoad, MainSetsLeaveTheirDictionaryOpen) {
  for (int id : {1, 2}) {
    gs::Result open = gs::Run(Res(id));
    EXPECT_EQ(open.exitStatus, 0) << open.Describe();
    EXPECT_TRUE(open.errors.empty()) << open.Describe();
    EXPECT_EQ(open.dictDepth, 4) << id;
    EXPECT_EQ(open.operandDepth, 0) << id;
    gs::Result closed = gs::Run(Res(id) + "end\n");
    EXPECT_TRUE(closed.Clean()) << id << "\n" << closed.Describe();
    EXPECT_EQ(closed.pages, 0);
  }
}

TEST_F(ProcsetLoad, EveryOtherSetLeavesTheStacksBalanced) {
  struct Case {
    int id;
    bool eps;
    std::string before;  // what the job sends first
  };
  std::vector<Case> cases = {{3, false, ""}, {22, true, ""}, {4, false, ""}, {5, false, ""}, {7, false, ""},
                             {8, false, ""}, {10, false, ""}, {21, false, ""}, {4, true, ""}, {5, true, ""}};
  for (int id = 50; id <= 63; ++id) cases.push_back({id, false, ""});
  for (const auto& c : cases) {
    gs::Result r = gs::Run(Open(c.eps) + c.before + Res(c.id) + "end end\n");
    EXPECT_TRUE(r.Clean()) << "resource " << c.id << (c.eps ? " (EPS)" : "") << "\n" << r.Describe();
  }
}

TEST_F(ProcsetLoad, TemplatesLoadOnceFilledIn) {
  // Halftone: frequency and angle in tenths, twice each, after a spot function.
  std::string halftone = FormatPs(Res(9), {600, 450, 600, 450});
  gs::Result r = gs::Run(Open() + Res(52) + halftone +
                         "currenthalftone /HalftoneType get == currenthalftone /Frequency get ==\nend end\n");
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_NE(r.output.find("1\n60.0\n"), std::string::npos) << r.output;

  // Composite font: record name, sub-font count, record name, first sub-font.
  std::string composite = FormatPs(Res(11), {"QzComposite", 2, "QzComposite", "Helvetica"});
  r = gs::Run(Open() + composite +
              "/QzComposite findfont dup /FontType get == /FDepVector get length ==\nend end\n");
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_NE(r.output.find("0\n2\n"), std::string::npos) << r.output;

  // Form procedures: string size, array size, bounding box; the form data follows.
  std::string forms = FormatPs(Res(13), {16000, 3, 0, 0, 612, 792});
  // "0 0 moveto\n" as ASCII85 text.
  r = gs::Run(Open() + forms + "0H`%lD/XT/FDhK~>\nEndDoc\n% EOD_Marker_qjx_nt_ps_1997\n/in_form true def\nend end\n");
  EXPECT_TRUE(r.Clean()) << r.Describe();
}

TEST_F(ProcsetLoad, SnippetsLoad) {
  // The error handler goes inside the main set before it is closed.
  gs::Result r = gs::Run(Res(1) + Res(6) + "end\n/ErrHandler where {pop ErrHandler} if\n");
  EXPECT_TRUE(r.Clean()) << r.Describe();
  // The header page leaves its page to the job.
  r = gs::Run(Open() + Res(20) + "end end\n");
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_EQ(r.pages, 0);
}

}  // namespace

// The job-finishing record built from the model's descriptor and a job's settings.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "JobFinishingSettings.h"
#include "mdlib/Settings.h"
#include "mdlib/SettingsBlocks.h"

namespace journal {
namespace {

// The three settings blocks lie back to back, document, printer, session, so kPS and kSS are also
// the offsets of the second and third.
constexpr DWORD kPS = sizeof(DocumentSettingsBlock), kSS = kPS + sizeof(PrinterSettingsBlock);
constexpr DWORD kSize = kSS + sizeof(SessionSettingsBlock);

// A job's settings buffer and the host the record is built with: scripts of literals,
// locations, OpEq and OpNe; job queries answered from a table.
struct Job {
  std::vector<BYTE> settings = std::vector<BYTE>(kSize, 0);
  std::vector<std::pair<LONG, std::function<LONG(void*)>>> answers;
  JfSettingsHost host{};
  Job() {
    Doc()->dmCopies = 1;
    Doc()->dmDuplex = 1;
    Doc()->iJFOption = 0;  // N-up, which without pages per sheet is as is
    // The host holds pointers into this very object, so a copied Job would still read and answer
    // from the original.
    host = {settings.data(), kSize, kPS, kSS, this, Evaluate, Answer, nullptr};
  }
  DocumentSettingsBlock* Doc() { return reinterpret_cast<DocumentSettingsBlock*>(settings.data()); }
  PrinterSettingsBlock* Printer() { return reinterpret_cast<PrinterSettingsBlock*>(settings.data() + kPS); }
  // A small stack machine: literals and settings are pushed, and an operator replaces the top two
  // values with 0 or 1. A script that leaves nothing on the stack counts as false.
  static BOOL Evaluate(void* context, const ConditionScript* s) {
    auto* job = static_cast<Job*>(context);
    std::vector<INT32> stack;
    for (; *s != OpEnd; ++s) {
      if (*s == OpEq || *s == OpNe) {
        const INT32 b = stack.back();
        stack.pop_back();
        // One expression serves both operators. For OpNe the left side is false, so the result is
        // 1 exactly when the two values differ.
        stack.back() = (*s == OpEq) == (stack.back() == b);
      } else if ((*s & 0xC000) == 0) {
        stack.push_back(*s);
      } else {
        // The top two bits name the block and the low 14 the byte offset in it: 0x8010 is block 2,
        // offset 16. The setting is read as a four-byte integer.
        const DWORD block = DWORD(*s) >> 14, offset = DWORD(*s) & 0x3FFF;
        const DWORD base = block == SB_Printer ? kPS : block == SB_Session ? kSS : 0;
        INT32 v;
        std::memcpy(&v, job->settings.data() + base + offset, 4);
        stack.push_back(v);
      }
    }
    return !stack.empty() && stack.back() != 0;
  }
  // The first answer registered for a kind wins. A kind with none returns 0, which stands for a
  // driver that does not answer.
  static LONG Answer(void* context, LONG kind, void* answer) {
    for (auto& [k, fn] : static_cast<Job*>(context)->answers)
      if (k == kind) return fn(answer);
    return 0;
  }
  // Builds from the settings as they are now, so a test can change one field and build again on
  // the same Job.
  JobFinishingSettings Build(const JfFinishingDescriptor* d, BOOL* journalled = nullptr) {
    JobFinishingSettings r;
    DWORD extra = 7;
    const BOOL j = BuildJobFinishingSettings(d, host, r, &extra);
    if (journalled) *journalled = j;
    return r;
  }
};

const JfFinishingDescriptor& Model() { return *QLambra340FinishingDescriptor(); }

TEST(JobFinishing, WhenAJobIsJournalled) {
  Job job;
  BOOL journalled;
  // Each variant is a copy of the model's descriptor with one field changed, so the shared one
  // stays intact for the other tests.
  JfFinishingDescriptor wrongTag = Model();
  wrongTag.dwTag = 4;
  job.Build(&wrongTag, &journalled);
  EXPECT_FALSE(journalled);
  job.Build(nullptr, &journalled);
  EXPECT_FALSE(journalled);

  JobFinishingSettings r = job.Build(&Model(), &journalled);
  EXPECT_FALSE(journalled);  // nothing needs the player
  EXPECT_EQ(r.U16(JFS_LayoutMode), 1);
  // A single printer setting turns the same job from not journalled into journalled.
  job.Printer()->fEnableCharSubst = 1;
  job.Build(&Model(), &journalled);
  EXPECT_TRUE(journalled);  // the model's "journal anyway" condition

  // Collated copies, when the model lets the player make them.
  Job copies;
  copies.Doc()->dmCopies = 3;
  copies.Doc()->dmCollate = 1;
  copies.Build(&Model(), &journalled);
  EXPECT_FALSE(journalled);  // this model never makes collated sets in the player
  JfFinishingDescriptor collating = Model();
  // With the condition that forbids collated sets removed, the same three collated copies now need
  // the player.
  collating.pNoCollatedSets = nullptr;
  r = copies.Build(&collating, &journalled);
  EXPECT_TRUE(journalled);
  EXPECT_TRUE(r.b[JFS_FlagsA] & kJfaCollatedSets);

  // A cover the driver answers for, front or back: only the player prints it, so a job
  // of the Standard layout with a cover is journalled too.
  for (const INT32 position : {1, -1}) {
    Job covered;
    // Only the query for this position is answered with yes, so each pass has a single cover.
    covered.answers.push_back({25, [position](void* a) {
                                 return LONG(static_cast<JournalInsertEntry*>(a)->iPosition == position);
                               }});
    r = covered.Build(&Model(), &journalled);
    EXPECT_TRUE(journalled) << position;
    EXPECT_EQ(r.U16(JFS_LayoutMode), 1) << position;
  }

  // The driver's veto.
  copies.answers.push_back({22, [](void* a) {
                              const DWORD one = 1;
                              std::memcpy(static_cast<BYTE*>(a) + 6, &one, 4);
                              return LONG(1);
                            }});
  copies.Build(&collating, &journalled);
  EXPECT_FALSE(journalled);
}

TEST(JobFinishing, TheFinishingOptionChoosesTheLayoutAndItsRules) {
  struct Case {
    const char* name;
    INT32 jfOption, multiImage, pageChange;
    WORD layout, booklet, columns, rows, rules;
    BYTE flagsA;
  };
  // The columns are the three settings put in, then the five record fields expected. Page-change
  // value 3 appears under options 7 and 3, giving 0x0801 in the booklet and 0x0101 outside it;
  // multi-image value 3 gives the 2 by 2 grid.
  const Case cases[] = {
      {"N-up 4 per side", 0, 3, 0, 3, 0, 2, 2, 0x0101, kJfaNup},
      {"N-up without pages per sheet is as is", 0, 0, 0, 1, 0, 0, 0, 0x0101, 0},
      {"N-up beyond the table: one cell", 0, 50, 0, 3, 0, 1, 1, 0x0101, kJfaNup},
      {"booklet fitted to halves keeps the switch", 2, 0, 0, 4, 1, 0, 0, 0x0101, 0},
      {"booklet as is keeps 0x0801", 7, 0, 3, 1, 1, 0, 0, 0x0801, 0},
      {"0x0801 outside a booklet becomes 0x0101", 3, 0, 3, 2, 0, 0, 0, 0x0101, 0},
      {"an option beyond the map is as is", 99, 0, 0, 1, 0, 0, 0, 0x0101, 0},
      {"page-change rule 0x0105 kept outside booklets", 0, 3, 1, 3, 0, 2, 2, 0x0105, kJfaNup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job job;
    job.Doc()->iJFOption = c.jfOption;
    job.Doc()->iMultiImage = c.multiImage;
    job.Doc()->iPageChange = c.pageChange;
    const JobFinishingSettings r = job.Build(&Model());
    EXPECT_EQ(r.U16(JFS_LayoutMode), c.layout);
    EXPECT_EQ(r.U16(JFS_BookletSwitch), c.booklet);
    EXPECT_EQ(r.U16(JFS_NupColumns), c.columns);
    EXPECT_EQ(r.U16(JFS_NupRows), c.rows);
    EXPECT_EQ(r.U16(JFS_PageChangeRules), c.rules);
    // Only these two flags are compared; other bits of the byte may be set without failing the
    // case.
    EXPECT_EQ(r.b[JFS_FlagsA] & (kJfaNup | kJfaCollatedSets), c.flagsA);
  }
}

TEST(JobFinishing, RotationRuleZeroTakesTheAnglesButNotTheOrientations) {
  // Rotation rule 0 is of kind 2: the orientations stay 0, the angles are taken.
  Job job;
  // Option 7 is the booklet that the table above expects with layout 1.
  job.Doc()->iJFOption = 7;
  const JobFinishingSettings r = job.Build(&Model());
  EXPECT_EQ(r.U16(JFS_RotationKind), 2);
  EXPECT_EQ(r.U16(JFS_SideOrientationPortrait), 0);
  EXPECT_EQ(r.U16(JFS_TurnAnglePortrait), 90);
  EXPECT_EQ(r.b[JFS_TurnDirectionSource], 1);
}

TEST(JobFinishing, PostersAreOneSided) {
  JfFinishingDescriptor d = Model();
  // Points the descriptor's scale at the document's iScale, so the 200 set below should come back
  // as JFS_ScalePercent.
  d.dwScalePercentLocation = MakeSettingLocation(SB_Document, offsetof(DocumentSettingsBlock, iScale));
  Job job;
  job.Doc()->iJFOption = 5;  // percent with poster tiles
  job.Doc()->iScale = 200;
  job.Doc()->dmDuplex = 2;
  JobFinishingSettings r = job.Build(&d);
  EXPECT_EQ(r.U16(JFS_LayoutMode), 6);
  EXPECT_EQ(r.U16(JFS_ScalePercent), 200);
  // Building also writes to the job's settings: the duplex value 2 set above is now 1. Code that
  // builds a record must expect its settings buffer to change.
  EXPECT_EQ(job.Doc()->dmDuplex, 1);
}

TEST(JobFinishing, FramesAreBorders) {
  Job framed;
  framed.Doc()->iJFOption = 0;
  framed.Doc()->iMultiImage = 3;
  // One border type has to show in four places of the record: two flags, the option word and the
  // insets.
  framed.Doc()->iBorderType = 1;
  JobFinishingSettings r = framed.Build(&Model());
  EXPECT_TRUE(r.b[JFS_FlagsA] & kJfaBorders);
  EXPECT_TRUE(r.b[JFS_FlagsB] & kJfbBorderInsets);
  EXPECT_EQ(r.U16(JFS_BorderOptionWord), 0x0102);
  EXPECT_EQ(r.U16(JFS_BorderInsets), 10);
  framed.Doc()->iBorderType = 9;  // beyond the table: no borders
  r = framed.Build(&Model());
  EXPECT_FALSE(r.b[JFS_FlagsA] & kJfaBorders);
}

TEST(JobFinishing, TheEndOfTheDocumentAsksTheDriver) {
  Job job;
  // The record is filled by hand instead of built, so that only the completing step is tested,
  // from known starting values.
  JobFinishingSettings r{};
  r.SetU16(JFS_OutputOrder, 5);
  r.SetU16(JFS_BookletSwitch, 1);
  r.b[JFS_FlagsA] = kJfaNup | kJfaManualDuplex;
  r.SetU16(JFS_NupOrder, 4);
  JfTailParts tail;
  // No answer is registered yet, so every query the step makes returns 0.
  CompleteJobFinishingSettings(&Model(), job.host, r, tail);
  EXPECT_EQ(r.U16(JFS_OutputOrder), 1);  // unanswered: normal order
  EXPECT_EQ(r.U16(JFS_LayoutMode), 1);   // no custom cells: not N-up
  EXPECT_FALSE(r.b[JFS_FlagsA] & kJfaNup);

  // A cell count beyond the bound is refused like no answer.
  r.b[JFS_FlagsA] = kJfaNup | kJfaManualDuplex;
  r.SetU16(JFS_NupOrder, 4);
  job.answers.push_back({5, [](void* a) {
                           DWORD* q = static_cast<DWORD*>(a);
                           // The two numbers multiply to 10,000,000,000, which a 32-bit product
                           // would wrap to 1,410,065,408.
                           q[0] = 100000;
                           q[1] = 100000;
                           return LONG(1);
                         }});
  job.answers.push_back({9, [](void* a) {
                           DWORD* q = static_cast<DWORD*>(a);
                           q[1] = 4321;
                           return LONG(1);
                         }});
  CompleteJobFinishingSettings(&Model(), job.host, r, tail);
  EXPECT_FALSE(r.b[JFS_FlagsA] & kJfaNup);
  EXPECT_TRUE(r.b[JFS_FlagsA] & kJfaPromptId);
  ByteSink out;
  WriteSettingsRecord(out, r, tail);
  // 87 bytes in all. The four for the prompt id are there because kJfaPromptId was set just above.
  EXPECT_EQ(out.size(), 1 + 80 + 4 + 2u);  // type, record, prompt id, empty insert list
}

TEST(JobFinishing, ComparingAcrossAReset) {
  Job job;
  job.Doc()->iJFOption = 0;
  job.Doc()->iMultiImage = 3;
  const JobFinishingSettings a = job.Build(&Model());
  // A record compared with itself gives 1, and the value pointer may be null.
  EXPECT_EQ(CompareJobFinishingSettings(a, a, job.host, nullptr), 1);
  job.Doc()->iMultiImage = 10;
  const JobFinishingSettings b = job.Build(&Model());
  DWORD value = 0;
  // Multi-image values 3 and 10 give records that do not match, so the result is 0 and `value` is
  // filled in.
  EXPECT_EQ(CompareJobFinishingSettings(b, a, job.host, &value), 0);
  EXPECT_EQ(value, 1u);  // no answer: 1
}

TEST(JobFinishing, ActionListsBranchAndReturn) {
  struct Calls {
    std::vector<DWORD> seen;
  } calls;
  // The steps' operands, picked so that each recorded number shows which step ran and with which
  // arguments.
  const DWORD addOn[] = {5, 6969, 7}, action[] = {0, 11, 12};
  const JfActionStep inner[] = {{4, addOn}, {0, nullptr}};
  const JfActionStep other[] = {{12, action}, {0, nullptr}};
  // The condition pointer is a mere non-null marker: the host's first callback only compares it
  // with null, so it is not dereferenced there and the branch takes `inner`.
  const JfBranch branch{reinterpret_cast<const void*>(1), inner, other};
  const JfActionStep list[] = {{2, &branch}, {12, action}, {99, nullptr}, {1, nullptr}, {12, action}};
  // The callbacks append to one list, so the test sees the order of the calls as well as their
  // arguments.
  JfActionHost host{&calls, [](void*, const void* c) { return BOOL(c != nullptr); },
                    [](void* c, DWORD a, DWORD id, DWORD b) { static_cast<Calls*>(c)->seen.push_back(a * 10000 + id); },
                    [](void* c, DWORD a, DWORD b) { static_cast<Calls*>(c)->seen.push_back(a * 100 + b); }};
  RunActionList(list, host);
  // The branch runs `inner`, whose step 4 records 56969, then returns to the outer list, whose
  // first step 12 records 11 * 100 + 12 = 1112. Taking `other` would have put 1112 first. The
  // single 1112 also shows that the list ended before its last step.
  const std::vector<DWORD> want = {5 * 10000 + 6969, 1112};
  EXPECT_EQ(calls.seen, want);
}

}  // namespace
}  // namespace journal

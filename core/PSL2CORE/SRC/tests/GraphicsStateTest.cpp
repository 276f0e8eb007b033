// Graphics-state emission: the colour and line caches, save levels and their kinds.
#include <string>

#include "JobTestSupport.h"

using coretest::Captured;
using coretest::JobTest;
using coretest::SetSetting;

namespace {

// The changes go straight into the live settings of an enabled PDEV, so the PDEV must already have
// its settings buffer.
void ColourMode(PsPdev* pdev) {
  reinterpret_cast<DEVMODEW*>(pdev->pSettings)->dmColor = DMCOLOR_COLOR;
  SetSetting(pdev, SID_iColourModel, 1);
  SetSetting(pdev, SID_fAllColoursToBlack, 0);
  // The colour decision is kept in the PDEV, so it is cleared after the settings change to have
  // the next colour judged by the new values.
  pdev->colour.iColourDecision = 0;
}

// A job printing in colour, for the colour cache.
class ColourJob : public JobTest {
 protected:
  // A failed enable is passed on as null, which each test must check before using the PDEV.
  PsPdev* EnableColourJob() {
    PsPdev* pdev = EnableJob();
    if (pdev) ColourMode(pdev);
    return pdev;
  }
};

}  // namespace

TEST_F(ColourJob, AColourIsWrittenOnlyWhenItChanges) {
  PsPdev* pdev = EnableColourJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  const COLORREF white = RGB(255, 255, 255), violet = RGB(128, 0, 255);
  EmitSolidColor(pdev, &white);
  EmitSolidColor(pdev, &white);
  // Equal red, green and blue are written as one grey operand with "g"; other colours take three
  // operands and "r". 255 is written as 1, while 128 becomes 128 / 256 = 0.5.
  EXPECT_EQ(out.text(), "1 g\n") << "written once";
  out.clear();
  EmitSolidColor(pdev, &violet);
  EXPECT_EQ(out.text(), "0.5 0 1 r\n");
}

TEST_F(ColourJob, TheColourInForceComesBackWithTheSaveLevel) {
  PsPdev* pdev = EnableColourJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  const COLORREF violet = RGB(128, 0, 255), grey = RGB(10, 10, 10);
  EmitSolidColor(pdev, &violet);
  out.clear();
  ASSERT_TRUE(SaveGraphicsState(pdev, TRUE));
  EmitSolidColor(pdev, &grey);
  ASSERT_TRUE(RestoreGraphicsState(pdev, TRUE));
  // Nothing is written here, because the restore brings back the cached colour along with the
  // printer's. The grey after it must be written again, although it was the last colour sent.
  EmitSolidColor(pdev, &violet);  // the printer holds violet again after "gr"
  EmitSolidColor(pdev, &grey);
  EXPECT_EQ(out.text(), "gs\n0.039 g\ngr\n0.039 g\n");
}

TEST_F(JobTest, GreyPrintingWritesTheLuminanceOfAColour) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  const COLORREF red = RGB(255, 0, 0);
  EmitSolidColor(pdev, &red);  // grey: (255 x 77) >> 8 = 76, 76 / 256 = 0.297
  EXPECT_EQ(out.text(), "0.297 g\n");
}

TEST_F(JobTest, AllColoursToBlackWritesBlackOrWhiteWithoutTheCache) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  const COLORREF red = RGB(255, 0, 0), white = RGB(255, 255, 255);
  SetSetting(pdev, SID_fAllColoursToBlack, 1);
  // Clearing the kept decision lets the setting just changed take effect on this already enabled
  // job.
  pdev->colour.iColourDecision = 0;
  EmitSolidColor(pdev, &red);
  EmitSolidColor(pdev, &white);
  EmitSolidColor(pdev, &white);
  EXPECT_EQ(out.text(), "0 g\n1 g\n1 g\n") << "all colours to black: no cache";
}

TEST_F(JobTest, LineAttributes) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  // The zeroed structure has no style entries, so the solid line writes no dash command.
  LINEATTRS geo{};
  geo.fl = LA_GEOMETRIC;
  geo.iJoin = JOIN_ROUND;
  geo.iEndCap = ENDCAP_SQUARE;
  // PostScript accepts no miter limit below 1, so 0.5 is expected to come out as 1.
  geo.eMiterLimit = 0.5f;
  geo.elWidth.e = 2.5f;
  ASSERT_TRUE(SetLineAttributes(pdev, &geo, nullptr));
  // GDI and PostScript number these differently: JOIN_ROUND is 0 but is written as 1, and
  // ENDCAP_SQUARE is 1 but is written as 2.
  EXPECT_EQ(out.text(), "1 j\n2 setlinecap\n1 setmiterlimit\n2.5 sl\n");
  out.clear();
  ASSERT_TRUE(SetLineAttributes(pdev, &geo, nullptr));
  EXPECT_EQ(out.text(), "") << "nothing changed";

  FLOAT_LONG style[2];
  // Cosmetic lines use the integer member of FLOAT_LONG for widths and styles, geometric lines the
  // float member.
  style[0].l = style[1].l = 1;
  LINEATTRS cosmetic{};
  cosmetic.elWidth.l = 1;
  cosmetic.cstyle = 2;
  cosmetic.pstyle = style;
  ASSERT_TRUE(SetLineAttributes(pdev, &cosmetic, nullptr));
  // 600 / 25 = 24 dots for each style unit. The zeroed end cap is ENDCAP_ROUND, unlike the square
  // one in force, yet no cap is written for a cosmetic line.
  EXPECT_EQ(out.text(), "1 sl\n[24 24 ]0 sd\n") << "a style unit is a 25th of an inch at 600 dpi";
  out.clear();
  LINEATTRS alternate = cosmetic;
  // The flag takes precedence over the style array, which is still set. The width has not changed,
  // so only the dash is written.
  alternate.fl = LA_ALTERNATE;
  ASSERT_TRUE(SetLineAttributes(pdev, &alternate, nullptr));
  EXPECT_EQ(out.text(), "[1] 0 sd\n");
}

TEST_F(JobTest, FontSaveLevelsDoNotNest) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  // FALSE opens a font level with a full "save" kept under the name FontSV, while TRUE opens a
  // plain "gs" level. A second font level would overwrite that one name.
  ASSERT_TRUE(SaveGraphicsState(pdev, FALSE));
  EXPECT_FALSE(SaveGraphicsState(pdev, FALSE));
  EXPECT_EQ(out.text(), "QJX_PS_97 /FontSV save put\n") << "the refused save writes nothing";
}

TEST_F(JobTest, FlushFontsClosesEveryLevel) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  pdev->dwJobFlags |= kJobFlagUtilsSent;  // a resource sent before the font level
  ASSERT_TRUE(SaveGraphicsState(pdev, FALSE));
  // This flag is set after the font level opens, so closing the level must clear it: the
  // PostScript "restore" discards what was defined since the save. The flag set earlier stays.
  pdev->dwJobFlags |= kJobFlagReencodeSent;  // a resource sent inside the level
  ASSERT_TRUE(SaveGraphicsState(pdev, TRUE));
  ASSERT_TRUE(SaveGraphicsState(pdev, TRUE));
  out.clear();
  // Levels close from the innermost outwards, so both "gr" lines come before the restore of the
  // font level beneath them.
  FlushFonts(pdev);
  EXPECT_FALSE(HasOpenSaveLevel(pdev));
  EXPECT_EQ(out.text(), "flushfonts\ngr\ngr\nFontSV restore\n") << out.text();
  EXPECT_EQ(pdev->dwJobFlags & (kJobFlagUtilsSent | kJobFlagReencodeSent), kJobFlagUtilsSent)
      << "the resource of the level is gone with it";
  EXPECT_FALSE(RestoreGraphicsState(pdev, TRUE)) << "an empty stack";
}

TEST_F(JobTest, SaveLevelsLeftOpenAreFreedWithThePdev) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  Captured out(pdev);
  FLOAT_LONG style[1];
  style[0].e = 3.0f;
  LINEATTRS geo{};
  geo.fl = LA_GEOMETRIC;
  geo.cstyle = 1;
  geo.pstyle = style;
  geo.elWidth.e = 1.0f;
  // The dash pattern is in force before the saves, so both levels are opened over a line state
  // that has a style.
  ASSERT_TRUE(SetLineAttributes(pdev, &geo, nullptr));
  // One level of each kind is left open on purpose, with no matching restore.
  ASSERT_TRUE(SaveGraphicsState(pdev, FALSE));
  ASSERT_TRUE(SaveGraphicsState(pdev, TRUE));
  // TearDown disables the PDEV and checks that the core's heap is empty.
}

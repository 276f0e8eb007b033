// Job and page control with the model's job-event lists: the bytes the templates fix.
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "JobTestSupport.h"

using coretest::JobTest;
using coretest::SetSetting;

namespace {

template <typename T>
void SetDoc(PsPdev* pdev, size_t offset, T value) {
  std::memcpy(pdev->pSettings + offset, &value, sizeof value);
}
#define DOC(field) offsetof(DocumentSettingsBlock, field)

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

constexpr char kUel[] = "\x1b%-12345X";

class JobControl : public JobTest {
 protected:
  // A whole job of `pages` pages; `setup` changes the settings before StartDoc.
  template <typename F>
  std::string Job(const char16_t* title, int pages, F setup) {
    PsPdev* pdev = EnableJob();
    EXPECT_NE(pdev, nullptr);
    if (pdev == nullptr) return {};
    setup(pdev);
    EXPECT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(title), 1));
    for (int i = 0; i < pages; ++i) Page(pdev);
    EXPECT_TRUE(PsEndDoc(Surface(), 0));
    std::string bytes = PortBytes();
    std::filesystem::remove(root_.path() + "/spooler/ports/TEST1.prn");  // the port appends each job
    return bytes;
  }
  std::string Job(const char16_t* title, int pages = 1) {
    return Job(title, pages, [](PsPdev*) {});
  }
};

}  // namespace

TEST_F(JobControl, TheJobStartsWithThePjlHeaderAndEndsWithTheEndOfJob) {
  const std::string job = Job(u"Report");
  const std::string header = std::string(kUel) +
                             "@PJL JOB NAME=\"Report\"\r\n"
                             "@PJL COMMENT VRBX JOB NAME=\"Report\"\r\n"
                             "@PJL COMMENT VRBX PRINT VERSIONNUMBER=QUMBERA q-LAMBRA340-460 QZ-PSL32.3.8.1\r\n"
                             "@PJL SET RESOLUTION=600\r\n"
                             "@PJL COMMENT VRBX PRINT COLLATE=0\r\n"
                             "@PJL COMMENT VRBX PRINT ALTERNATION=0\r\n"
                             "@PJL COMMENT VRBX PRINT DUPLEX=0\r\n"
                             "@PJL SET OUTBIN=OPTIONALOUTBIN1\r\n"
                             "@PJL COMMENT VRBX PRINT SC=4\r\n"
                             "@PJL ENTER LANGUAGE = POSTSCRIPT \n"
                             "%!PS-Adobe-3.0\n"
                             "%%Creator: QJX PS NT\r\n"
                             "%%Title: Report\n"
                             "%%BoundingBox: 11 11 601 781\n"
                             "%%LanguageLevel: 3\n"
                             "%%DocumentData: Binary\n"
                             "%%DocumentNeededResources: (atend)\n%%DocumentSuppliedResources: (atend)\n"
                             "%%Pages: (atend)\n"
                             "%%Orientation: Portrait\n"
                             "%%DocumentNeededFonts: (atend)\n%%DocumentSuppliedFonts: (atend)\n"
                             "%%EndComments\n"
                             "%%BeginResource: procset QJX_PS_97";
  EXPECT_EQ(job.substr(0, header.size()), header);
  const std::string trailer =
      "%%Trailer\nend end \n%%Pages: 1\n"
      "%%DocumentNeededResources:\n%%DocumentSuppliedResources: procset QJX_PS_97 1.0 0\n"
      "%%DocumentNeededFonts:\n%%DocumentSuppliedFonts:\n%%EOF\n" +
      std::string(kUel) + "@PJL EOJ\n" + kUel;
  ASSERT_GE(job.size(), trailer.size());
  EXPECT_EQ(job.substr(job.size() - trailer.size()), trailer);
  EXPECT_NE(job.find("%%EndProlog\n%%BeginSetup\nQJX_PS_97 begin\nuserdict begin\n"
                     "statusdict begin statusdict /jobname (Report) put end\n"
                     "statusdict begin statusdict /JobTimeout 0 put end\n"
                     "statusdict begin statusdict /WaitTimeout 300 put end\n"),
            std::string::npos);
  // "%%Page:" and its header comments come before the page setup; the page's trailer
  // keeps the promise of its resources.
  EXPECT_NE(job.find("%%EndSetup\n%%Page: 1 1\n%%PageResources: (atend)\n%%BeginPageSetup\n%%EndPageSetup\n1 #C\n"),
            std::string::npos);
  EXPECT_NE(job.find("/fNUpDone 1 def\r\nejrs\ninitgraphics\n%%PageTrailer\n%%PageResources:\n%%Trailer\n"),
            std::string::npos);
}

// Each place escapes the title by its own rule: PJL replaces the quote, DSC text
// stands as it is (or as a string when it opens with a parenthesis), a PostScript
// string escapes parentheses and backslashes. Control bytes never break a line.
TEST_F(JobControl, TitlesAreEscapedAndNeverBreakALine) {
  const std::string job = Job(u"a(b)\\c\x01\"d\r\n");
  EXPECT_NE(job.find("@PJL JOB NAME=\"a(b)\\c**d**\"\r\n"), std::string::npos) << "quote replaced in PJL";
  EXPECT_NE(job.find("%%Title: a(b)\\c*\"d**\n%%BoundingBox: "), std::string::npos);
  EXPECT_NE(job.find("/jobname (a\\(b\\)\\\\c*\"d**) put end\n"), std::string::npos);
  TearDown();
  SetUp();
  const std::string open = Job(u"(x");
  EXPECT_NE(open.find("%%Title: (\\(x)\n"), std::string::npos);
  EXPECT_NE(open.find("@PJL JOB NAME=\"(x\"\r\n"), std::string::npos);
}

// A title in any language is kept as each place allows: UTF-8 in the PJL string, octal
// escapes of its UTF-8 in the DSC comment and the PostScript string; a lone surrogate
// and a C1 control are no character of it.
TEST_F(JobControl, ATitleBeyondAsciiIsKeptAsEachPlaceAllows) {
  const struct {
    std::u16string name;
    std::string pjl, dsc, string;
  } cases[] = {
      {u"Caf\u00e9 \u00e9t\u00e9", "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "(Caf\\303\\251 \\303\\251t\\303\\251)",
       "Caf\\303\\251 \\303\\251t\\303\\251"},
      {u"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC", "(\\346\\227\\245\\346\\234\\254)",
       "\\346\\227\\245\\346\\234\\254"},
      {u"a\U0001F600", "a\xF0\x9F\x98\x80", "(a\\360\\237\\230\\200)", "a\\360\\237\\230\\200"},
      {std::u16string(u"x") + char16_t(0xD800) + u"\u0085y", "x?*y", "x?*y", "x?*y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pjl);
    TearDown();
    SetUp();
    const std::string job = Job(c.name.c_str());
    EXPECT_NE(job.find("@PJL JOB NAME=\"" + c.pjl + "\"\r\n"), std::string::npos) << job.substr(0, 300);
    EXPECT_NE(job.find("%%Title: " + c.dsc + "\n"), std::string::npos) << job.substr(0, 600);
    EXPECT_NE(job.find("/jobname (" + c.string + ") put end\n"), std::string::npos);
  }
  // Cut at the title's room, never inside a character: 80 two-byte characters keep 79.
  TearDown();
  SetUp();
  const std::string job = Job(std::u16string(80, u'\u00e9').c_str());
  std::string kept;
  for (int i = 0; i < 79; ++i) kept += "\xC3\xA9";
  EXPECT_NE(job.find("@PJL JOB NAME=\"" + kept + "\"\r\n"), std::string::npos);
}

namespace {

// The text of a field as a reader takes it: a PostScript string's escapes undone.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
    } else if (s[i + 1] >= '0' && s[i + 1] <= '7') {
      int v = 0;
      for (int k = 0; k < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k) v = v * 8 + (s[++i] - '0');
      out += char(v);
    } else {
      out += s[++i];
    }
  }
  return out;
}

// Whether `s` is whole UTF-8 characters.
bool WholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The text between `lead` and `end` on the job's line that starts with `lead`.
std::string Field(const std::string& job, const std::string& lead, const std::string& end) {
  const size_t at = job.find(lead);
  if (at == std::string::npos) return "(missing)";
  const size_t from = at + lead.size();
  return job.substr(from, job.find(end, from) - from);
}

}  // namespace

// A long title is cut where each line's room ends, never inside a character: the PJL
// name, the DSC title and the job name each hold whole characters of the title (the
// DSC title as many as its 240 characters take), and no line passes DSC's 255.
TEST_F(JobControl, EveryTextFieldIsCutAtACharactersBoundary) {
  const std::u16string cases[] = {
      u"\u7b2c\u4e09\u56db\u534a\u671f\u306e\u58f2\u4e0a\u5831\u544a\u66f8\u3068\u6765\u671f\u306e\u8a08\u753b\u6848"
      u"\u306b\u3064\u3044\u3066",             // 22 characters of three bytes
      std::u16string(70, u'\u00e9'),           // two bytes each
      [] {
        std::u16string s;
        for (int i = 0; i < 30; ++i) s += u"a\U0001F600";  // four bytes after each letter
        return s;
      }(),
      u"(" + std::u16string(120, u')'),        // escapes of two characters
      u"(" + std::u16string(157, u'\\'),       // backslashes, escaped in two characters each
  };
  for (const std::u16string& title : cases) {
    TearDown();
    SetUp();
    const std::string job = Job(title.c_str());
    std::string utf8;
    for (size_t i = 0; i < title.size(); ++i) {
      char32_t c = title[i];
      if (c >= 0xD800 && c <= 0xDBFF) c = 0x10000 + ((c - 0xD800) << 10) + (title[++i] - 0xDC00);
      if (c < 0x80) utf8 += char(c);
      else if (c < 0x800) utf8 += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
      else if (c < 0x10000) utf8 += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
      else
        utf8 += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                 char(0x80 | (c & 0x3F))};
    }
    SCOPED_TRACE(utf8.substr(0, 40));
    const std::string dsc = Field(job, "\n%%Title: ", "\n");
    const struct {
      const char* place;
      std::string text;
    } fields[] = {
        {"PJL", Field(job, "@PJL JOB NAME=\"", "\"\r\n")},
        {"DSC", dsc.size() >= 2 && dsc.front() == '(' && dsc.back() == ')' ? Unescaped(dsc.substr(1, dsc.size() - 2))
                                                                          : dsc},
        {"job name", Unescaped(Field(job, "statusdict /jobname (", ") put end\n"))},
    };
    for (const auto& f : fields) {
      EXPECT_FALSE(f.text.empty()) << f.place;
      EXPECT_TRUE(WholeUtf8(f.text)) << f.place << ": " << f.text;
      EXPECT_EQ(utf8.compare(0, f.text.size(), f.text), 0) << f.place << " is no start of the title: " << f.text;
    }
    // The DSC title takes what its room holds: the next character's escapes (16 at
    // most) would not fit.
    EXPECT_LE(dsc.size(), 240u);
    EXPECT_GT(dsc.size() + 16, 240u) << "cut short: " << dsc;
    for (const char* lead : {"\n%%Title: ", "\nstatusdict begin statusdict /jobname ("})
      EXPECT_LE(Field(job, lead, "\n").size() + std::strlen(lead) - 1, 255u) << lead;
  }
}

TEST_F(JobControl, OptionsAndJobTypesChooseTheirLines) {
  struct Case {
    const char* name;
    INT32 collate, copiesSort, duplex, jobType, controlD;
    std::vector<std::string> present, absent;
  };
  const std::vector<Case> cases = {
      {"collated duplex", 1, 2, 1, 0, 0,
       {"PRINT COLLATE=1\r\n", "ALTERNATION=1\r\n", "PRINT DUPLEX=1\r\n",
        "<</Duplex true /Tumble false>> setpagedevice\r\n"},
       {"SCHEDULETIME", "VETTAMO"}},
      {"scheduled", 0, 0, 2, 1, 0,
       {"@PJL COMMENT VRBX PRINT SCHEDULETIME=09:30*\r\n", "<</Duplex true /Tumble true>> setpagedevice\r\n"},
       {"VETTAMO"}},
      {"job type 5", 0, 0, 0, 5, 0, {"@PJL COMMENT VRBX PRINT VETTAMODOCUMENTNAME=T\r\n"}, {"SCHEDULETIME"}},
  };
  for (const Case& c : cases) {
    const std::string job = Job(u"T", 1, [&](PsPdev* pdev) {
      SetDoc(pdev, DOC(iCollate), c.collate);
      SetDoc(pdev, DOC(iCopiesSort), c.copiesSort);
      SetDoc(pdev, DOC(iDuplex), c.duplex);
      SetDoc(pdev, DOC(iJobType), c.jobType);
      std::memcpy(pdev->pSettings + DOC(szScheduleTime), "09:30\n", 7);
    });
    for (const std::string& s : c.present) EXPECT_NE(job.find(s), std::string::npos) << c.name << ": " << s;
    for (const std::string& s : c.absent) EXPECT_EQ(job.find(s), std::string::npos) << c.name << ": " << s;
    TearDown();
    SetUp();
  }
}

TEST_F(JobControl, CtrlDBeforeAfterOrBoth) {
  for (INT32 mode : {0, 1, 2, 3}) {
    const std::string job = Job(u"D", 1, [&](PsPdev* pdev) { SetDoc(pdev, DOC(ControlD), mode); });
    EXPECT_EQ(job[0] == '\x04', mode == 1 || mode == 3) << mode;
    EXPECT_EQ(job.back() == '\x04', mode == 2 || mode == 3) << mode;
    TearDown();
    SetUp();
  }
}

TEST_F(JobControl, AnEpsFileHasNoPjlNoJobValuesAndOnlyItsFirstPage) {
  const std::string job = Job(u"E", 3, [](PsPdev* pdev) { SetSetting(pdev, SID_iOutputDestination, 1); });
  EXPECT_EQ(job.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u) << job.substr(0, 40);
  EXPECT_EQ(job.find("@PJL"), std::string::npos);
  EXPECT_EQ(job.find("statusdict"), std::string::npos);
  EXPECT_EQ(Count(job, "%%Page:"), 1u);
  EXPECT_NE(job.find("/showpage {} def\n0 0 moveto\n"), std::string::npos);
}

namespace {

// Three pages of three copies each, the paper changing to A4 on the second.
class PaperChangeJob : public JobControl {
 protected:
  std::string Print() {
    PsPdev* pdev = EnableJob();
    EXPECT_NE(pdev, nullptr);
    if (pdev == nullptr) return {};
    SetDoc(pdev, DOC(iCopies), 3);
    EXPECT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"M"), 1));
    Page(pdev);
    SetDoc(pdev, DOC(iPaperSize), 1);  // A4 from the second page on
    Page(pdev);
    Page(pdev);
    EXPECT_TRUE(PsEndDoc(Surface(), 0));
    return PortBytes();
  }
};

}  // namespace

TEST_F(PaperChangeJob, MediaSelectionIsWrittenWhenItChanges) {
  const std::string job = Print();
  const std::string a4 = "<</DeferredMediaSelection true /PageSize [595 842] /ImagingBBox null>> setpagedevice\r\n";
  EXPECT_EQ(Count(job, a4), 2u) << "twice on the page where it changed, never again";
}

TEST_F(PaperChangeJob, PagesCarryTheirCopies) {
  const std::string job = Print();
  EXPECT_EQ(Count(job, "3 #C\n"), 3u);
  EXPECT_EQ(Count(job, "%%Page:"), 3u);
}

TEST_F(JobControl, AnAbortedJobStillEndsButWritesNothingMore) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"A"), 1));
  Page(pdev);
  MarkJobAborted(pdev);
  EXPECT_FALSE(PsStartPage(Surface()));
  EXPECT_TRUE(PsEndDoc(Surface(), 1));
  const std::string job = PortBytes();
  EXPECT_EQ(job.find("%%Trailer"), std::string::npos);
}

// A structured job holds its pages until the document ends (its fonts go ahead of them
// into the setup): a cancelled job sends none of them.
TEST_F(JobControl, ACancelledJobSendsNoneOfTheHeldPages) {
  PsPdev* pdev = EnableJob();
  ASSERT_NE(pdev, nullptr);
  ASSERT_TRUE(PsStartDoc(Surface(), const_cast<LPWSTR>(u"C"), 1));
  Page(pdev);
  Page(pdev);
  EXPECT_TRUE(PsEndDoc(Surface(), 1));
  const std::string job = PortBytes();
  EXPECT_NE(job.find("%%BeginSetup"), std::string::npos);
  EXPECT_EQ(job.find("%%Page:"), std::string::npos);
  EXPECT_EQ(pdev->pSetupFonts, nullptr);
}

// Four pages per sheet: the page after the last one of a job, from %%Page: to the trailer.
class NupJob : public JobControl {
 protected:
  std::string LastPage(int pages) {
    const std::string job = Job(u"N", pages, [](PsPdev* pdev) {
      pdev->fHostImposition = 0;
      SetSetting(pdev, SID_iMultiImage, 3);
    });
    EXPECT_EQ(Count(job, "%%Page:"), size_t(pages));
    fullSheets_ = Count(job, "/fNUpDone 1 def\r\n");
    const size_t page = job.rfind("%%Page:");
    const size_t trailer = job.find("%%Trailer\n");
    if (page == std::string::npos || trailer == std::string::npos || trailer < page) {
      ADD_FAILURE() << "no last page before the trailer";
      return {};
    }
    return job.substr(page, trailer - page);
  }
  size_t fullSheets_ = 0;
};

TEST_F(NupJob, EndDocClosesAnUnfinishedSheet) {
  // Five pages leave the second sheet open: EndDoc closes it with one "showpage".
  const std::string open = LastPage(5);
  EXPECT_EQ(fullSheets_, 2u) << "the full sheet and the sheet EndDoc closed";
  EXPECT_EQ(Count(open, "showpage\n"), 1u) << open;
  EXPECT_EQ(open.find(" showpage\n"), std::string::npos) << "closed by EndDoc, not by the page list";
}

TEST_F(NupJob, AFullLastSheetIsClosedByItsPageOnly) {
  // The page-end list's "ejrs" shows the full sheet; EndDoc adds no "showpage".
  const std::string full = LastPage(4);
  EXPECT_EQ(fullSheets_, 1u);
  EXPECT_NE(full.find("/fNUpDone 1 def\r\nejrs\n"), std::string::npos) << full;
  EXPECT_EQ(Count(full, "showpage\n"), 0u) << full;
}

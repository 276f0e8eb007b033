// Pages of 60 lines of text printed through GDI on a printer DC (GDI -> graphics DLL
// -> core -> spooler -> port file), in each form the driver downloads a TrueType
// face in (bitmaps for small sizes, Type 1 outlines, Type 42), and with the model's
// substitution table putting the printer's Helvetica in place of the face. Counters:
// pages per second and bytes per page of a ten-page document; and the first page's
// bytes (the fonts' definitions) against a later page's.
// The download alone: time and bytes per font and per further glyph in each form.
#include <benchmark/benchmark.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "Install.h"
#include "JobData.h"
#include "TextPage.h"
#include "mdlib/SettingsBlocks.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 10, kLines = 60;

using bench::Machine;

Machine& TheMachine() {
  static Machine machine("text", u"QZ Text Bench Printer");
  return machine;
}

// The forms: the face, its size in points and the download format setting.
struct Form {
  const char16_t* face;
  int points;
  INT32 format;
};
constexpr Form kForms[] = {
    {u"DejaVu Sans", 9, 0},   // below the outline threshold: bitmaps (Type 3)
    {u"DejaVu Sans", 20, 0},  // Type 1 outlines
    {u"DejaVu Sans", 20, 2},  // Type 42
    {u"Arial", 9, 0},         // the printer's Helvetica stands in
};

// The job's options through the job data, as the printer UI sets them: the faces are
// downloaded unless the substitution table names them, in the format asked.
bool SetJobOptions(HDC dc, INT32 format) {
  return qz::ChangeJobData(dc, [&](DocumentSettingsBlock&, PrinterSettingsBlock* printer) {
    if (printer == nullptr) return false;
    printer->fUsePrinterFonts = FALSE;
    printer->iDownloadFontFmt = format;
    return true;
  });
}

// A document of `pages` pages of text; the job's size in bytes, 0 when it failed.
size_t PrintText(Machine& m, const Form& form, int pages) {
  HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return 0;
  size_t bytes = 0;
  HFONT font = CreateFontW(-form.points, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, form.face);
  DOCINFOW di{sizeof(DOCINFOW), u"Text", nullptr, nullptr, 0};
  bool ok = SetJobOptions(dc, form.format) && StartDocW(dc, &di) > 0;
  for (int page = 0; ok && page < pages; ++page) {
    ok = StartPage(dc) > 0;
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 72, 72, nullptr);
    SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), nullptr);
    SelectObject(dc, font);
    for (int line = 0; ok && line < kLines; ++line) {
      const std::u16string text = u"Page " + qz::Widen(std::to_string(page + 1)) + u", line " +
                                  qz::Widen(std::to_string(line + 1)) +
                                  u": the quick brown fox jumps over the lazy dog \u20AC \u0141";
      ok = ExtTextOutW(dc, 36, 30 + line * 12, 0, nullptr, text.c_str(), UINT(text.size()), nullptr) != FALSE;
    }
    ok = EndPage(dc) > 0 && ok;
  }
  if (ok && EndDoc(dc) > 0) bytes = size_t(fs::file_size(m.port));
  DeleteDC(dc);
  DeleteObject(font);
  return bytes;
}

void BM_TextPages(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  const Form& form = kForms[state.range(0)];
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = PrintText(m, form, kPages);
    if (bytes == 0) {
      state.SkipWithError("the document failed");
      return;
    }
  }
  state.counters["pages_per_s"] = benchmark::Counter(double(kPages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_page"] = double(bytes) / kPages;
  // The first page carries the fonts' definitions; a later page only its glyphs.
  const size_t one = PrintText(m, form, 1), two = PrintText(m, form, 2);
  if (one != 0 && two > one) {
    state.counters["first_page_bytes"] = double(one);
    state.counters["later_page_bytes"] = double(two - one);
  }
}
BENCHMARK(BM_TextPages)
    ->ArgName("form")
    ->DenseRange(0, int(std::size(kForms)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One-page documents: the cost of a first page, fonts defined, against the time per
// page above.
void BM_TextFirstPage(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  const Form& form = kForms[state.range(0)];
  for (auto _ : state)
    if (PrintText(m, form, 1) == 0) {
      state.SkipWithError("the document failed");
      return;
    }
}
BENCHMARK(BM_TextFirstPage)
    ->ArgName("form")
    ->DenseRange(0, int(std::size(kForms)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The download itself, per form: one page showing kGlyphs distinct glyphs of the face
// against the same page showing one glyph kGlyphs times, and that page against an
// empty one. The differences are what the definitions cost: the font's own (its
// header, the first glyph) and each further glyph's, in time and in bytes.
constexpr int kGlyphs = 200;

std::u16string DistinctGlyphs() {
  std::u16string text;
  for (char16_t c : {u'A', u'a', u'\u00C0', u'\u0100', u'\u0391', u'\u03B1', u'\u0410', u'\u0430'})
    for (int i = 0; i < 25 && int(text.size()) < kGlyphs; ++i) text += char16_t(c + i);
  return text;
}

// A one-page document showing `text` 40 characters a line; its bytes, 0 when it failed.
size_t PrintGlyphPage(Machine& m, const Form& form, const std::u16string& text) {
  HDC dc = CreateDCW(u"WINSPOOL", m.printer.c_str(), nullptr, nullptr);
  if (dc == nullptr) return 0;
  HFONT font = CreateFontW(-form.points, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, form.face);
  DOCINFOW di{sizeof(DOCINFOW), u"Glyphs", nullptr, nullptr, 0};
  bool ok = SetJobOptions(dc, form.format) && StartDocW(dc, &di) > 0 && StartPage(dc) > 0;
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowExtEx(dc, 72, 72, nullptr);
  SetViewportExtEx(dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), nullptr);
  SelectObject(dc, font);
  for (size_t at = 0, line = 0; ok && at < text.size(); at += 40, ++line) {
    const UINT n = UINT(std::min<size_t>(40, text.size() - at));
    ok = ExtTextOutW(dc, 36, 30 + int(line) * 30, 0, nullptr, text.c_str() + at, n, nullptr) != FALSE;
  }
  size_t bytes = 0;
  if (ok && EndPage(dc) > 0 && EndDoc(dc) > 0) bytes = size_t(fs::file_size(m.port));
  DeleteDC(dc);
  DeleteObject(font);
  return bytes;
}

double SecondsFor(Machine& m, const Form& form, const std::u16string& text, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) PrintGlyphPage(m, form, text);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void BM_FontDownload(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ready) {
    state.SkipWithError("the driver cannot be installed");
    return;
  }
  const Form& form = kForms[state.range(0)];
  const std::u16string distinct = DistinctGlyphs(), same(size_t(kGlyphs), u'A'), empty;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = PrintGlyphPage(m, form, distinct);
    if (bytes == 0) {
      state.SkipWithError("the document failed");
      return;
    }
  }
  const size_t sameBytes = PrintGlyphPage(m, form, same), emptyBytes = PrintGlyphPage(m, form, empty);
  constexpr int kRuns = 5;
  const double tDistinct = SecondsFor(m, form, distinct, kRuns), tSame = SecondsFor(m, form, same, kRuns),
               tEmpty = SecondsFor(m, form, empty, kRuns);
  state.counters["font_bytes"] = double(sameBytes) - double(emptyBytes);
  state.counters["font_us"] = (tSame - tEmpty) * 1e6;
  state.counters["bytes_per_glyph"] = (double(bytes) - double(sameBytes)) / (kGlyphs - 1);
  state.counters["us_per_glyph"] = (tDistinct - tSame) * 1e6 / (kGlyphs - 1);
}
// Forms 0-2: bitmaps, Type 1 outlines, Type 42 (the fourth is the printer's font).
BENCHMARK(BM_FontDownload)->ArgName("form")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

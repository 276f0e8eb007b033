// Fuzz target: a font file an application installs and prints with, on a printer DC
// of the installed driver. An input is a flags byte and the font file's bytes. The
// file is installed (AddFontResourceA); when FreeType names its family, the family
// is selected at a size and with the simulations the flags choose, its text is
// measured, its glyph outlines read, and a line of it printed in one document (on a
// DC the process keeps), which the core downloads to the job; then the file is
// removed again.
//
// With QZ_FUZZ_SEEDS_REACH set (the seed tests), an input that does not get that far
// (FreeType names no family, the file is not installed, the face printed is another
// one, no glyph of it is read or nothing prints) ends the run with its reason: the
// seeds are inputs that reach the font engine.
//
// The platform finds fonts through fontconfig, which loses a block while it parses
// its configuration: run with LSAN_OPTIONS=suppressions=tools/lsan-suppressions.txt.
#include <qz/platform.h>
#include <wingdi.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzPrinter.h"

namespace {

// The family FreeType reads from the file's name table; empty when none.
std::u16string Family(const uint8_t* data, size_t size) {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  FT_Face face = nullptr;
  if (!library || FT_New_Memory_Face(library, data, FT_Long(size), 0, &face) != 0) return {};
  std::u16string family;
  if (face->family_name)
    for (const char* c = face->family_name; *c && family.size() < LF_FACESIZE - 1; ++c) family += char16_t(uint8_t(*c));
  FT_Done_Face(face);
  return family;
}

// An input that did not reach the font engine: fatal for the seeds alone.
void Rejected(const char* why) {
  static const bool seeds = std::getenv("QZ_FUZZ_SEEDS_REACH") != nullptr;
  if (!seeds) return;
  std::fprintf(stderr, "app_font_fuzz: a seed did not reach the font engine: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static qz::fuzz::InstalledPrinter printer("app_font_fuzz");
  if (!printer.ready) std::abort();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  const std::string file = printer.root + "/appfont.ttf";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const std::u16string family = Family(data, size);
  if (AddFontResourceA(file.c_str()) <= 0) {
    Rejected("the file is not installed");
    return 0;
  }
  if (family.empty()) Rejected("FreeType names no family in the file");
  if (!family.empty()) {
    static const qz::fuzz::KeptDc kept;
    const HDC dc = kept.dc;
    if (dc == nullptr) std::abort();
    const int saved = SaveDC(dc);
    DOCINFOW di{sizeof(DOCINFOW), u"Font page", nullptr, nullptr, 0};
    if (StartDocW(dc, &di) <= 0) Rejected("the document does not start");
    else {
      StartPage(dc);
      LOGFONTW lf{};
      static const LONG kHeights[] = {-12, -100, -1200, 30000};
      lf.lfHeight = kHeights[flags & 3];
      lf.lfWeight = flags & 4 ? FW_BOLD : FW_NORMAL;
      lf.lfItalic = flags & 8 ? 1 : 0;
      lf.lfEscapement = flags & 16 ? 450 : 0;
      lf.lfUnderline = flags & 32 ? 1 : 0;
      std::memcpy(lf.lfFaceName, family.c_str(), (family.size() + 1) * sizeof(char16_t));
      HFONT font = CreateFontIndirectW(&lf);
      HGDIOBJ old = SelectObject(dc, font);
      char16_t selected[LF_FACESIZE] = {};
      if (GetTextFaceW(dc, LF_FACESIZE, selected) <= 0 || family != selected) Rejected("another face is printed");
      const char16_t text[] = u"ABC abc 0123 \u00e9\u20ac";
      const int length = int(std::char_traits<char16_t>::length(text));
      SIZE extent{};
      GetTextExtentPoint32W(dc, text, length, &extent);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
      // The outlines as quadratic or as cubic curves (the platform draws no glyph
      // bitmaps).
      const UINT format = flags & 64 ? GGO_BEZIER : GGO_NATIVE;
      bool glyphRead = false;
      for (char16_t ch : {u'A', u'B', u'C', u'a'}) {
        GLYPHMETRICS gm{};
        const DWORD bytes = GetGlyphOutlineW(dc, ch, format, &gm, 0, nullptr, &identity);
        if (bytes != GDI_ERROR && bytes > 0 && bytes < (16u << 20)) {
          std::vector<BYTE> buffer(bytes);
          glyphRead |= GetGlyphOutlineW(dc, ch, format, &gm, bytes, buffer.data(), &identity) != GDI_ERROR;
        }
      }
      if (!glyphRead) Rejected("no glyph outline of the face is read");
      if (!TextOutW(dc, 300, 600, text, length)) Rejected("the line of text does not print");
      if (flags & 128) {
        BeginPath(dc);
        TextOutW(dc, 300, 1600, text, length);
        EndPath(dc);
        FillPath(dc);
      }
      SelectObject(dc, old);
      DeleteObject(font);
      EndPage(dc);
      EndDoc(dc);
    }
    RestoreDC(dc, saved);
  }
  RemoveFontResourceA(file.c_str());
  return 0;
}

// Fuzz target: a font file an application installs and prints with, on a printer DC
// of the installed driver. An input is a flags byte and the font file's bytes. The
// file is installed (AddFontResourceA); when FreeType names its family, the family
// is selected at a size and with the simulations the flags choose, its text is
// measured, its glyph outlines read, and a line of it printed in one document, which
// the core downloads to the job; then the file is removed again.
//
// The platform finds fonts through fontconfig, which loses a block while it parses
// its configuration: run with LSAN_OPTIONS=suppressions=tools/lsan-suppressions.txt.
#include <qz/platform.h>
#include <wingdi.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  if (AddFontResourceA(file.c_str()) <= 0) return 0;
  if (!family.empty()) {
    HDC dc = CreateDCW(u"WINSPOOL", qz::kDefaultPrinterName, nullptr, nullptr);
    if (dc == nullptr) std::abort();
    DOCINFOW di{sizeof(DOCINFOW), u"Font page", nullptr, nullptr, 0};
    if (StartDocW(dc, &di) > 0) {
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
      const char16_t text[] = u"ABC abc 0123 \u00e9\u20ac";
      const int length = int(std::char_traits<char16_t>::length(text));
      SIZE extent{};
      GetTextExtentPoint32W(dc, text, length, &extent);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
      for (char16_t ch : {u'A', u'B', u'C', u'a'}) {
        GLYPHMETRICS gm{};
        const DWORD bytes = GetGlyphOutlineW(dc, ch, flags & 64 ? GGO_BITMAP : GGO_NATIVE, &gm, 0, nullptr, &identity);
        if (bytes != GDI_ERROR && bytes > 0 && bytes < (16u << 20)) {
          std::vector<BYTE> buffer(bytes);
          GetGlyphOutlineW(dc, ch, flags & 64 ? GGO_BITMAP : GGO_NATIVE, &gm, bytes, buffer.data(), &identity);
        }
      }
      TextOutW(dc, 300, 600, text, length);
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
    DeleteDC(dc);
  }
  RemoveFontResourceA(file.c_str());
  return 0;
}

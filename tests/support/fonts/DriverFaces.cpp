/*
 * Asks the GDI font mapper which file a face name and style resolve to, and uses FreeType to check
 * that such a file has glyphs for a text. The path and collection index found in the first step
 * are what the second one opens.
 */
#include "DriverFaces.h"

#include <wingdi.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "Gdi.h"

namespace qz::test {

std::optional<DriverFace> DriverFaceFile(std::u16string_view face, bool bold, bool italic) {
  LOGFONTW lf{};
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  // LF_FACESIZE counts the terminator, so a longer name is cut and the zeroed struct still ends
  // it.
  const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::copy(face.begin(), face.begin() + ptrdiff_t(n), lf.lfFaceName);
  const auto ref = qz::gdi::MapFace(lf);
  if (!ref) return std::nullopt;
  return DriverFace{ref->path, unsigned(ref->index)};
}

bool FaceShows(const DriverFace& face, std::u16string_view text) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face ft = nullptr;
  bool shows = FT_New_Face(lib, face.path.c_str(), FT_Long(face.index), &ft) == 0 &&
               FT_Select_Charmap(ft, FT_ENCODING_UNICODE) == 0;
  for (size_t i = 0; shows && i < text.size(); ++i) {
    char32_t c = text[i];
    // A surrogate pair is joined and takes two units: D83D DE00 becomes 1F600. A lone surrogate is
    // looked up as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    shows = FT_Get_Char_Index(ft, FT_ULong(c)) != 0;
  }
  if (ft) FT_Done_Face(ft);
  FT_Done_FreeType(lib);
  return shows;
}

}  // namespace qz::test

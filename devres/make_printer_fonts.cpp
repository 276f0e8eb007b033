// Writes the printer fonts of QZ2PS3X at build time: one device-font record
// (resource type 258) per standard PostScript font, and the six packed glyph sets of
// the double-byte code pages (type 260), with the resource script that names them.
//
//   make_printer_fonts FONTMAP OUTDIR TABLE...
//
// FONTMAP is the Ghostscript font map of the URW base-35 package: its aliases give
// the standard names (Times-Roman ...) and, through the URW names, the font files.
// Each font's metric (AFM) file beside its Type 1 file gives the widths, the box,
// the kerning pairs, the underline, the italic angle and the pitch; the OpenType
// file of the same face gives the Unicode value of each glyph name and its OS/2
// values (weight, PANOSE, vertical metrics). TABLE... are the device tables whose
// union indexes the text fonts' width tables (features 0-3).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::cerr << "make_printer_fonts: " << why << "\n";
  std::exit(1);
}

struct Bytes {
  std::vector<uint8_t> b;
  size_t size() const { return b.size(); }
  void u8(uint32_t v) { b.push_back(uint8_t(v)); }
  void u16(uint32_t v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void i16(int v) { u16(uint16_t(int16_t(std::clamp(v, -32768, 32767)))); }
  void Put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  void Pad(size_t align) {
    while (b.size() % align) u8(0);
  }
  void Append(const std::vector<uint8_t>& more) { b.insert(b.end(), more.begin(), more.end()); }
};

void Write(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  if (!out) Fail("cannot write " + path);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ------------------------------------------------------------ the font map
struct FontFiles {
  std::string standardName;  // the name the printer knows
  std::string afm, otf;
};

std::vector<FontFiles> ReadFontMap(const std::string& path) {
  std::map<std::string, std::string> files;  // URW name -> Type 1 file
  std::vector<std::pair<std::string, std::string>> aliases;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string name, target;
    if (!(l >> name >> target) || name.size() < 2 || name[0] != '/') continue;
    if (target[0] == '(') {
      size_t end = line.find(')');
      size_t begin = line.find('(');
      files[name.substr(1)] = line.substr(begin + 1, end - begin - 1);
    } else if (target[0] == '/') {
      aliases.emplace_back(name.substr(1), target.substr(1));
    }
  }
  std::vector<FontFiles> fonts;
  std::set<std::string> seen;
  for (auto& [alias, urw] : aliases) {
    auto f = files.find(urw);
    if (f == files.end() || !seen.insert(urw).second) continue;  // the first alias is the standard name
    std::string t1 = f->second;
    size_t dot = t1.rfind('.');
    std::string stem = t1.substr(0, dot);
    FontFiles ff{alias, stem + ".afm", stem + ".otf"};
    size_t at = ff.otf.find("/type1/");
    if (at != std::string::npos) ff.otf.replace(at, 7, "/opentype/");
    fonts.push_back(ff);
  }
  if (fonts.size() != 35) Fail("the font map names " + std::to_string(fonts.size()) + " fonts, not 35");
  return fonts;
}

// ------------------------------------------------------------ metric files
struct Afm {
  std::map<std::string, std::string> keys;
  struct Glyph {
    int code, width;
    int box[4];
  };
  std::map<std::string, Glyph> glyphs;
  std::vector<std::tuple<std::string, std::string, int>> kerns;
  double Number(const char* key, double otherwise = 0) const {
    auto k = keys.find(key);
    return k == keys.end() ? otherwise : std::atof(k->second.c_str());
  }
};

Afm ReadAfm(const std::string& path) {
  Afm afm;
  std::istringstream in(ReadText(path));
  std::string line;
  bool metrics = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream l(line);
    std::string key;
    l >> key;
    if (key == "StartCharMetrics") metrics = true;
    else if (key == "EndCharMetrics") metrics = false;
    else if (metrics && key == "C") {
      Afm::Glyph g{-1, 0, {0, 0, 0, 0}};
      std::string name;
      std::istringstream parts(line);
      std::string item;
      while (std::getline(parts, item, ';')) {
        std::istringstream p(item);
        std::string k;
        p >> k;
        if (k == "C") p >> g.code;
        else if (k == "WX") p >> g.width;
        else if (k == "N") p >> name;
        else if (k == "B") p >> g.box[0] >> g.box[1] >> g.box[2] >> g.box[3];
      }
      if (!name.empty()) afm.glyphs[name] = g;
    } else if (key == "KPX") {
      std::string a, b;
      int v;
      if (l >> a >> b >> v) afm.kerns.emplace_back(a, b, v);
    } else if (!key.empty() && !metrics) {
      std::string rest;
      std::getline(l, rest);
      rest.erase(0, rest.find_first_not_of(' '));
      afm.keys.emplace(key, rest);
    }
  }
  if (afm.glyphs.empty()) Fail(path + " lists no glyphs");
  return afm;
}

// ------------------------------------------------------------ device tables
// The union of the tables' codes, ascending: the index of each code in the merged
// table the text fonts name.
std::vector<uint16_t> UnionOfTables(const std::vector<std::string>& paths) {
  std::set<uint16_t> codes;
  for (const auto& path : paths) {
    std::string t = ReadText(path);
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(t.at(at)) | (uint8_t(t.at(at + 1)) << 8)); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | (uint32_t(u16(at + 2)) << 16); };
    uint32_t ranges = u16(26), offset = u32(28);
    for (uint32_t r = 0; r < ranges; ++r) {
      uint16_t first = u16(offset + 6 * r), last = u16(offset + 6 * r + 2);
      for (uint32_t c = first; c <= last; ++c) codes.insert(uint16_t(c));
    }
  }
  return std::vector<uint16_t>(codes.begin(), codes.end());
}

// ------------------------------------------------------------ one printer font
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool IsStyleWord(const std::string& w) {
  for (const char* s : {"Roman", "Bold", "Italic", "Oblique", "Book", "Demi", "Light", "Medium"})
    if (w.find(s) != std::string::npos) return true;
  return false;
}

struct Names {
  std::string family, style, face;
};

// "Helvetica-Narrow-BoldOblique" -> family "Helvetica Narrow", style "BoldOblique".
Names NamesOf(const std::string& standard) {
  std::vector<std::string> parts;
  std::istringstream in(standard);
  std::string p;
  while (std::getline(in, p, '-')) parts.push_back(p);
  Names n;
  n.style = parts.size() > 1 && IsStyleWord(parts.back()) ? parts.back() : "Regular";
  size_t familyParts = n.style == "Regular" ? parts.size() : parts.size() - 1;
  for (size_t i = 0; i < familyParts; ++i) n.family += (i ? " " : "") + parts[i];
  n.face = n.style == "Regular" || n.style == "Roman" ? n.family : n.family + " " + n.style;
  return n;
}

struct OtfInfo {
  TT_OS2 os2{};
  bool hasOs2 = false;
  std::map<std::string, uint32_t> unicodeOf;  // glyph name -> Unicode value
};

OtfInfo ReadOtf(FT_Library lib, const std::string& path) {
  OtfInfo info;
  FT_Face face;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) Fail("cannot read " + path);
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) info.os2 = *os2, info.hasOs2 = true;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt gi;
    FT_ULong c = FT_Get_First_Char(face, &gi);
    while (gi != 0) {
      char name[128];
      if (FT_HAS_GLYPH_NAMES(face) && FT_Get_Glyph_Name(face, gi, name, sizeof name) == 0)
        info.unicodeOf.emplace(name, uint32_t(c));  // the lowest value of a name wins
      c = FT_Get_Next_Char(face, c, &gi);
    }
  }
  FT_Done_Face(face);
  return info;
}

enum : uint32_t { kTextFeatureMask = 0x0F };

// The average character width of a text font as the core faces give it (versions 0
// to 2 of the OS/2 table): the widths of the lowercase letters and the space,
// weighted by how often each occurs in English text. 0 for a font without them.
int LatinAverageWidth(const Afm& afm) {
  static constexpr int kWeights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6, 35, 20, 56,
                                       56, 17, 4,  49, 56, 71,  31, 10, 18, 3,  18, 2, 166};
  long sum = 0;
  for (int i = 0; i < 27; ++i) {
    auto g = afm.glyphs.find(i < 26 ? std::string(1, char('a' + i)) : std::string("space"));
    if (g == afm.glyphs.end()) return 0;
    sum += long(kWeights[i]) * g->second.width;
  }
  return int((sum + 500) / 1000);
}

// The design class of the standard families, for the fonts whose OpenType file leaves
// its PANOSE empty: family kind (2 Latin text, 3 Latin hand written), serif style
// (2 cove, 4 square cove, 5 obtuse square cove, 7 thin, 11 sans) and proportion (9
// monospaced). Matching a TrueType face to a printer font compares these.
void FillEmptyPanose(const std::string& family, TT_OS2& os2) {
  if (os2.panose[0] != 0) return;
  static const struct {
    const char* family;
    uint8_t kind, serif, proportion;
  } kClasses[] = {{"Times", 2, 2, 0},         {"Helvetica", 2, 11, 0}, {"Helvetica Narrow", 2, 11, 0},
                  {"AvantGarde", 2, 11, 0},   {"Courier", 2, 7, 9},    {"Palatino", 2, 4, 0},
                  {"Bookman", 2, 5, 0},       {"NewCenturySchlbk", 2, 4, 0}, {"ZapfChancery", 3, 0, 0}};
  for (const auto& c : kClasses)
    if (family == c.family) {
      os2.panose[0] = c.kind;
      os2.panose[1] = c.serif;
      os2.panose[3] = c.proportion;
    }
}

// The IFIMETRICS of a printer font, with its strings and charset list behind it.
std::vector<uint8_t> IfiMetrics(const Names& names, const std::string& standard, const Afm& afm, const OtfInfo& otf,
                                bool symbol, int firstChar, int lastChar, int maxWidth, uint32_t kernPairs) {
  const bool fixed = afm.keys.count("IsFixedPitch") && afm.keys.at("IsFixedPitch") == "true";
  const double italic = afm.Number("ItalicAngle");
  std::istringstream bb(afm.keys.count("FontBBox") ? afm.keys.at("FontBBox") : "0 0 0 0");
  int box[4] = {0, 0, 0, 0};
  bb >> box[0] >> box[1] >> box[2] >> box[3];
  const TT_OS2& os2 = otf.os2;
  const int weight = otf.hasOs2 ? os2.usWeightClass : 400;

  // Family bits from the PANOSE of the face: Latin text faces by their serifs and
  // proportion, script and decorative faces by their kind.
  uint8_t family = 0;
  switch (otf.hasOs2 ? os2.panose[0] : 0) {
    case 2: family = os2.panose[3] == 9 ? 0x30 : (os2.panose[1] >= 11 && os2.panose[1] <= 13) ? 0x20 : 0x10; break;
    case 3: family = 0x40; break;
    case 4:
    case 5: family = 0x50; break;
    default: family = symbol ? 0x50 : 0;
  }
  if (fixed) family = 0x30;

  std::u16string strings[4] = {Wide(names.family), Wide(names.style), Wide(names.face), Wide(standard)};
  size_t at = 184;
  uint32_t offsets[4];
  for (int i = 0; i < 4; ++i) offsets[i] = uint32_t(at), at += (strings[i].size() + 1) * 2;
  const uint32_t charSets = uint32_t(at);
  at += 2;
  at = (at + 3) & ~size_t(3);

  Bytes m;
  m.u32(uint32_t(at));                     // cjThis
  m.u32(0);                                // cjIfiExtra
  for (uint32_t o : offsets) m.u32(o);     // family, style, face, unique names
  m.u32(0);                                // dpFontSim
  m.u32(0);                                // lEmbedId
  m.u32(uint32_t(int32_t(std::lround(italic * 10))));
  m.u32(0);                                // lCharBias
  m.u32(charSets);
  m.u8(symbol ? 2 : 0);                    // jWinCharSet
  m.u8((fixed ? 1 : 2) | family);          // jWinPitchAndFamily
  m.u16(uint16_t(weight));
  uint32_t flInfo = 0x00000008 | 0x80000000 | 0x10 | 0x00080000 | 0x00000800;  // Type 1 outlines, any transform
  if (fixed) flInfo |= 0x00001000 | 0x00400000;
  m.u32(flInfo);
  uint16_t sel = (italic != 0 ? 0x1 : 0) | (weight >= 600 ? 0x20 : 0);
  m.u16(sel ? sel : 0x40);                 // fsSelection
  m.u16(0);                                // fsType: a printer font is not embedded
  m.i16(1000);                             // fwdUnitsPerEm
  m.i16(0);                                // fwdLowestPPEm
  m.i16(otf.hasOs2 ? os2.usWinAscent : box[3]);
  m.i16(otf.hasOs2 ? os2.usWinDescent : -box[1]);
  m.i16(box[3]);                           // mac ascender, descender, line gap
  m.i16(box[1]);
  m.i16(0);
  m.i16(otf.hasOs2 ? os2.sTypoAscender : box[3]);
  m.i16(otf.hasOs2 ? os2.sTypoDescender : box[1]);
  m.i16(otf.hasOs2 ? os2.sTypoLineGap : 0);
  const int average = LatinAverageWidth(afm);
  m.i16(average > 0 ? average : otf.hasOs2 ? os2.xAvgCharWidth : maxWidth / 2);
  m.i16(maxWidth);
  m.i16(int(afm.Number("CapHeight")));
  m.i16(int(afm.Number("XHeight")));
  m.i16(otf.os2.ySubscriptXSize), m.i16(otf.os2.ySubscriptYSize);
  m.i16(otf.os2.ySubscriptXOffset), m.i16(otf.os2.ySubscriptYOffset);
  m.i16(otf.os2.ySuperscriptXSize), m.i16(otf.os2.ySuperscriptYSize);
  m.i16(otf.os2.ySuperscriptXOffset), m.i16(otf.os2.ySuperscriptYOffset);
  m.i16(int(afm.Number("UnderlineThickness")));
  m.i16(int(afm.Number("UnderlinePosition")));
  m.i16(otf.os2.yStrikeoutSize), m.i16(otf.os2.yStrikeoutPosition);
  m.u8(uint32_t(std::min(firstChar, 255)));  // ch first, last, default, break
  m.u8(uint32_t(std::min(lastChar, 255)));
  m.u8(0x20), m.u8(0x20);
  m.u16(uint32_t(firstChar)), m.u16(uint32_t(lastChar)), m.u16(0x20), m.u16(0x20);  // wc
  m.u32(1), m.u32(0);                      // ptlBaseline
  m.u32(1), m.u32(1);                      // ptlAspect
  if (italic != 0) {                       // ptlCaret
    m.u32(uint32_t(int32_t(std::lround(-std::tan(italic * M_PI / 180) * 1000)))), m.u32(1000);
  } else {
    m.u32(0), m.u32(1);
  }
  m.u32(uint32_t(box[0])), m.u32(uint32_t(box[3])), m.u32(uint32_t(box[2])), m.u32(uint32_t(box[1]));
  for (int i = 0; i < 4; ++i) m.u8(otf.hasOs2 ? uint8_t(os2.achVendID[i]) : ' ');
  m.u32(kernPairs);
  m.u32(0);                                // ulPanoseCulture
  for (int i = 0; i < 10; ++i) m.u8(otf.hasOs2 ? os2.panose[i] : 0);
  m.Pad(4);
  if (m.size() != 184) Fail("IFIMETRICS layout");
  for (auto& s : strings) {
    for (char16_t c : s) m.u16(c);
    m.u16(0);
  }
  m.u8(symbol ? 2 : 0);
  m.u8(1);                                 // DEFAULT_CHARSET ends the list
  m.Pad(4);
  if (m.size() != at) Fail("IFIMETRICS size");
  return m.b;
}

std::vector<uint8_t> DeviceFontRecord(const FontFiles& ff, const std::vector<uint16_t>& textCodes, FT_Library lib) {
  const Afm afm = ReadAfm(ff.afm);
  OtfInfo otf = ReadOtf(lib, ff.otf);
  const bool symbol = afm.keys.count("EncodingScheme") && afm.keys.at("EncodingScheme") == "FontSpecific";
  const Names names = NamesOf(ff.standardName);
  if (otf.hasOs2) FillEmptyPanose(names.family, otf.os2);

  // Width table: text fonts by the index of the merged table of their features, the
  // symbol fonts by their own codes.
  std::vector<uint16_t> widths;
  std::map<std::string, uint16_t> charOf;  // glyph name -> the character the engine knows it by
  if (symbol) {
    widths.assign(256, 0);
    for (auto& [name, g] : afm.glyphs)
      if (g.code >= 0 && g.code < 256) widths[size_t(g.code)] = uint16_t(g.width), charOf[name] = uint16_t(g.code);
  } else {
    std::map<uint32_t, std::string> nameOf;
    for (auto& [name, u] : otf.unicodeOf)
      if (afm.glyphs.count(name)) nameOf.emplace(u, name);
    for (uint16_t code : textCodes) {
      auto n = nameOf.find(code);
      uint16_t w = n == nameOf.end() ? 0 : uint16_t(afm.glyphs.at(n->second).width);
      widths.push_back(w);
      if (w) charOf.emplace(n->second, code);
    }
  }
  int first = -1, last = 0, maxWidth = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (!widths[i]) continue;
    int code = symbol ? int(i) : textCodes[i];
    if (first < 0) first = code;
    last = code;
    maxWidth = std::max<int>(maxWidth, widths[i]);
  }
  std::vector<std::tuple<uint16_t, uint16_t, int>> kerns;
  for (auto& [a, b, v] : afm.kerns) {
    auto ca = charOf.find(a), cb = charOf.find(b);
    if (ca != charOf.end() && cb != charOf.end() && v != 0) kerns.emplace_back(ca->second, cb->second, v);
  }
  std::sort(kerns.begin(), kerns.end());

  Bytes r;
  r.b.assign(316, 0);
  r.Put32(4, 1);                                    // kind: a usable font
  r.Put32(8, symbol ? (names.family == "Symbol" ? 2 : 3) : 1);  // class
  r.Put32(16, symbol ? 0u : uint32_t(kTextFeatureMask));       // feature mask of the font's device table
  // EXTTEXTMETRIC at 264.
  Bytes etm;
  const auto box = [&](const char* glyph, int k) { return afm.glyphs.count(glyph) ? afm.glyphs.at(glyph).box[k] : 0; };
  etm.i16(52);                                      // etmSize
  etm.i16(240), etm.i16(0), etm.i16(1000);          // point size (twips), orientation, master height
  etm.i16(3), etm.i16(1000), etm.i16(1000);         // min scale, max scale, master units
  etm.i16(int(afm.Number("CapHeight"))), etm.i16(int(afm.Number("XHeight")));
  etm.i16(box("d", 3)), etm.i16(-box("p", 1));      // lower-case ascent and descent
  etm.i16(int(std::lround(afm.Number("ItalicAngle") * 10)));
  etm.i16(otf.os2.ySuperscriptYOffset), etm.i16(-otf.os2.ySubscriptYOffset);
  etm.i16(otf.os2.ySuperscriptYSize), etm.i16(otf.os2.ySubscriptYSize);
  etm.i16(-int(afm.Number("UnderlinePosition"))), etm.i16(int(afm.Number("UnderlineThickness")));
  etm.i16(-int(afm.Number("UnderlinePosition"))), etm.i16(-int(afm.Number("UnderlinePosition")) + 2 * int(afm.Number("UnderlineThickness")));
  etm.i16(int(afm.Number("UnderlineThickness"))), etm.i16(int(afm.Number("UnderlineThickness")));
  etm.i16(otf.os2.yStrikeoutPosition), etm.i16(otf.os2.yStrikeoutSize);
  etm.u16(uint32_t(std::min<size_t>(kerns.size(), 65535))), etm.u16(0);
  std::copy(etm.b.begin(), etm.b.end(), r.b.begin() + 264);

  r.Put32(28, uint32_t(r.size()));                  // the name
  for (char c : ff.standardName) r.u8(uint8_t(c));
  r.u8(0);
  r.Pad(4);
  r.Put32(32, uint32_t(kerns.size()));
  r.Put32(36, uint32_t(r.size()));                  // kerning pairs, a zero pair after them
  for (auto& [a, b, v] : kerns) r.u16(a), r.u16(b), r.i16(v);
  r.u16(0), r.u16(0), r.u16(0);
  r.Pad(4);
  r.Put32(40, uint32_t(r.size()));                  // widths
  r.Put32(52, uint32_t(widths.size()));
  for (uint16_t w : widths) r.u16(w);
  r.Pad(4);
  r.Put32(44, uint32_t(r.size()));                  // IFIMETRICS
  r.Append(IfiMetrics(names, ff.standardName, afm, otf, symbol, first < 0 ? 0x20 : first, last, maxWidth,
                      uint32_t(kerns.size())));
  return r.b;
}

// ------------------------------------------------------------ glyph sets
// The characters of a double-byte code page, each with its code as glyph handle.
std::vector<uint8_t> GlyphSet(const char* charset) {
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == iconv_t(-1)) Fail(std::string("no converter for ") + charset);
  std::map<uint16_t, uint32_t> map;  // Unicode -> code
  auto add = [&](uint32_t code, int len) {
    char in[2] = {char(len == 2 ? code >> 8 : code), char(code & 0xFF)};
    char* pin = len == 2 ? in : in + 1;
    size_t inLeft = size_t(len);
    char out[8];
    char* pout = out;
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == size_t(-1) || inLeft != 0 || sizeof out - outLeft != 2) return;
    uint16_t u = uint16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
    if (u >= 0x20 && u != 0xFFFD && (u < 0xE000 || u > 0xF8FF)) map.emplace(u, code);
  };
  for (uint32_t c = 0x20; c < 0x80; ++c) add(c, 1);
  for (uint32_t lead = 0x81; lead <= 0xFE; ++lead)
    for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) add((lead << 8) | trail, 2);
  for (uint32_t c = 0xA1; c <= 0xDF; ++c) add(c, 1);  // half-width katakana where the code page has them
  iconv_close(cd);

  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> runs;
  for (auto& [u, code] : map) {
    if (runs.empty() || runs.back().first + runs.back().second.size() != u || runs.back().second.size() == 0xFFFF)
      runs.push_back({u, {}});
    runs.back().second.push_back(code);
  }
  Bytes g;
  g.u32(0);
  g.u32(4);  // GS_16BIT_HANDLES
  g.u32(uint32_t(map.size()));
  g.u32(uint32_t(runs.size()));
  for (auto& [low, codes] : runs) g.u16(low), g.u16(uint32_t(codes.size())), g.u32(0);
  for (auto& run : runs)
    for (uint32_t code : run.second) g.u32(code);
  g.Put32(0, uint32_t(g.size()));
  return g.b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Fail("usage: make_printer_fonts FONTMAP OUTDIR TABLE...");
  const std::string outDir = argv[2];
  const std::vector<uint16_t> textCodes = UnionOfTables(std::vector<std::string>(argv + 3, argv + argc));
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) Fail("FreeType");
  std::ostringstream rc;
  rc << "// Printer fonts of QZ2PS3X, written by make_printer_fonts: device-font records\n"
        "// (type 258) of the standard PostScript fonts and the glyph sets of the\n"
        "// double-byte code pages (type 260).\n";
  int id = 0;
  for (const FontFiles& ff : ReadFontMap(argv[1])) {
    ++id;
    char name[32];
    std::snprintf(name, sizeof name, "font-%02d.bin", id);
    Write(outDir + "/" + name, DeviceFontRecord(ff, textCodes, lib));
    rc << "// " << ff.standardName << "\n" << id << " 258 \"" << name << "\"\n";
  }
  FT_Done_FreeType(lib);
  // Ids 1-3 Japanese (JIS X 0208; with the vendor rows; Shift-JIS fonts), 4 simplified
  // Chinese, 5 traditional Chinese, 6 Korean.
  const char* sets[] = {"SJIS", "CP932", "CP932", "GBK", "BIG5", "UHC"};
  for (int i = 0; i < 6; ++i) {
    std::string name = "glyphset-" + std::to_string(i + 1) + ".bin";
    Write(outDir + "/" + name, GlyphSet(sets[i]));
    rc << "// " << sets[i] << "\n" << i + 1 << " 260 \"" << name << "\"\n";
  }
  std::ofstream(outDir + "/printer-fonts.rc") << rc.str();
  return 0;
}

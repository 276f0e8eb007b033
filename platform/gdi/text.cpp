// Text on a DC: the font mapper picks a face for the selected LOGFONT from the
// engine's font files (the machine's Fonts folder, then the system's fonts), the
// engine realizes it for the DC's transform, and the characters reach the device as
// DrvTextOut with that FONTOBJ and a STROBJ of the positioned glyphs. Where the
// device refuses, each glyph's outline is filled as a path with the text colour, as
// GDI draws text a printer does not take.
#include <qz/userfile.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <tuple>

#include "Gdi.h"

namespace qz::gdi {

std::optional<engine::FontFileRef> InstalledFace(std::u16string_view family);

namespace {

// Faces added or removed for the process, counted: what was picked before may differ.
std::atomic<std::uint64_t> g_installedChanges{0};

// The system's font substitutes: names older documents use for the core faces.
struct SystemSubstitute {
  const char16_t* asked;
  const char16_t* face;
};
constexpr SystemSubstitute kSystemSubstitutes[] = {
    {u"Helvetica", u"Arial"}, {u"Times", u"Times New Roman"}, {u"Courier", u"Courier New"}};

// The standard faces applications ask for by name, and the faces of the same design,
// metrics and encoding the machine holds for them: they answer to the standard face's
// name, so that a printer's font table that names the standard faces applies to them
// and their widths agree. Symbol and the dingbats keep their symbol encoding.
struct MetricFace {
  const char16_t* core;
  const char16_t* face;
};
constexpr MetricFace kMetricFaces[] = {{u"Arial", u"Liberation Sans"},
                                       {u"Times New Roman", u"Liberation Serif"},
                                       {u"Courier New", u"Liberation Mono"},
                                       {u"Arial Narrow", u"Liberation Sans Narrow"},
                                       {u"Symbol", u"Standard Symbols PS"},
                                       {u"Monotype Sorts", u"D050000L"},
                                       {u"Book Antiqua", u"P052"},
                                       {u"Bookman Old Style", u"URW Bookman"},
                                       {u"Century Schoolbook", u"C059"}};

// Faces applications ask for by name, and where the machine keeps their equivalents.
struct Substitute {
  const char16_t* asked;
  const char16_t* faces[3];
};
constexpr Substitute kSubstitutes[] = {
    {u"Arial", {u"Liberation Sans", u"Nimbus Sans", u"DejaVu Sans"}},
    {u"Helvetica", {u"Nimbus Sans", u"Liberation Sans", u"DejaVu Sans"}},
    {u"MS Sans Serif", {u"Nimbus Sans", u"Liberation Sans", u"DejaVu Sans"}},
    {u"Times New Roman", {u"Liberation Serif", u"Nimbus Roman", u"DejaVu Serif"}},
    {u"Times", {u"Nimbus Roman", u"Liberation Serif", u"DejaVu Serif"}},
    {u"Courier New", {u"Liberation Mono", u"Nimbus Mono PS", u"DejaVu Sans Mono"}},
    {u"Courier", {u"Nimbus Mono PS", u"Liberation Mono", u"DejaVu Sans Mono"}},
    // The printer's own names of the other standard faces.
    {u"Helvetica Narrow", {u"Nimbus Sans Narrow", u"Liberation Sans Narrow", nullptr}},
    {u"Palatino", {u"P052", nullptr, nullptr}},
    {u"Bookman", {u"URW Bookman", nullptr, nullptr}},
    {u"New Century Schoolbook", {u"C059", nullptr, nullptr}},
    {u"Avant Garde", {u"URW Gothic", nullptr, nullptr}},
    {u"Zapf Chancery", {u"Z003", nullptr, nullptr}},
    {u"Zapf Dingbats", {u"D050000L", nullptr, nullptr}},
};

// The language a character set stands for, as fontconfig names it, for the sets
// whose letters a Latin face may lack (empty for the others), and letters of it that
// a face which covers it holds.
struct CharSetLetters {
  BYTE charset;
  const char* lang;
  std::u32string_view letters;
};
constexpr CharSetLetters kCharSetLetters[] = {
    {SHIFTJIS_CHARSET, "ja", U"\u3042\u30A2\u65E5\u672C"},
    {HANGUL_CHARSET, "ko", U"\uAC00\uD55C"},
    {JOHAB_CHARSET, "ko", U"\uAC00\uD55C"},
    {GB2312_CHARSET, "zh-cn", U"\u4E2D\u8FD9\u56FD"},
    {CHINESEBIG5_CHARSET, "zh-tw", U"\u4E2D\u9019\u570B"},
    {GREEK_CHARSET, "el", U"\u0391\u03A9\u03B1\u03C9"},
    {RUSSIAN_CHARSET, "ru", U"\u0410\u042F\u0430\u044F"},
    {HEBREW_CHARSET, "he", U"\u05D0\u05E9\u05EA"},
    {ARABIC_CHARSET, "ar", U"\u0627\u0628\u0644\u0645\u064A"},
    {THAI_CHARSET, "th", U"\u0E01\u0E2E\u0E30"},
    {VIETNAMESE_CHARSET, "vi", U"\u01A0\u01AF\u0111\u1EA1\u1EC7\u1EEF"},
};

// Scripts no character set names, asked for by the faces written in them.
constexpr CharSetLetters kDevanagariLetters{DEFAULT_CHARSET, "hi", U"\u0915\u0939\u093E"};
constexpr CharSetLetters kEmojiLetters{DEFAULT_CHARSET, "und-zsye", U"\U0001F600"};

const CharSetLetters* LettersOf(BYTE charset) {
  for (const CharSetLetters& l : kCharSetLetters)
    if (l.charset == charset) return &l;
  return nullptr;
}

// The faces a document names by what they are written in: a face of that script
// stands in for one the machine lacks, whatever character set the font asks for
// (Unicode applications ask for DEFAULT_CHARSET), in the design the name says (a
// serif face for a Mincho, a sans-serif one for a Gothic).
struct ScriptFace {
  const char16_t* face;
  const CharSetLetters* letters;
  bool serif;
};
const ScriptFace* ScriptFaceOf(std::u16string_view face) {
  static const CharSetLetters* ja = LettersOf(SHIFTJIS_CHARSET);
  static const CharSetLetters* ko = LettersOf(HANGUL_CHARSET);
  static const CharSetLetters* sc = LettersOf(GB2312_CHARSET);
  static const CharSetLetters* tc = LettersOf(CHINESEBIG5_CHARSET);
  static const CharSetLetters* ar = LettersOf(ARABIC_CHARSET);
  static const CharSetLetters* he = LettersOf(HEBREW_CHARSET);
  static const CharSetLetters* th = LettersOf(THAI_CHARSET);
  static const ScriptFace kFaces[] = {
      {u"MS Gothic", ja, false},          {u"MS PGothic", ja, false},       {u"MS UI Gothic", ja, false},
      {u"MS Mincho", ja, true},           {u"MS PMincho", ja, true},        {u"Meiryo", ja, false},
      {u"Meiryo UI", ja, false},          {u"Yu Gothic", ja, false},        {u"Yu Gothic UI", ja, false},
      {u"Yu Mincho", ja, true},           {u"SimSun", sc, true},            {u"NSimSun", sc, true},
      {u"SimHei", sc, false},             {u"Microsoft YaHei", sc, false},  {u"Microsoft YaHei UI", sc, false},
      {u"KaiTi", sc, true},               {u"FangSong", sc, true},          {u"DengXian", sc, false},
      {u"MingLiU", tc, true},             {u"PMingLiU", tc, true},          {u"MingLiU_HKSCS", tc, true},
      {u"Microsoft JhengHei", tc, false}, {u"DFKai-SB", tc, true},          {u"Malgun Gothic", ko, false},
      {u"Gulim", ko, false},              {u"GulimChe", ko, false},         {u"Dotum", ko, false},
      {u"DotumChe", ko, false},           {u"Batang", ko, true},            {u"BatangChe", ko, true},
      {u"Gungsuh", ko, true},             {u"Mangal", &kDevanagariLetters, false},
      {u"Aparajita", &kDevanagariLetters, true}, {u"Kokila", &kDevanagariLetters, true},
      {u"Utsaah", &kDevanagariLetters, false},   {u"Simplified Arabic", ar, false},
      {u"Traditional Arabic", ar, true},  {u"Arabic Typesetting", ar, true}, {u"Sakkal Majalla", ar, true},
      {u"David", he, true},               {u"Miriam", he, false},           {u"FrankRuehl", he, true},
      {u"Leelawadee", th, false},         {u"Angsana New", th, true},       {u"Cordia New", th, false},
      {u"Segoe UI Emoji", &kEmojiLetters, false},
  };
  for (const ScriptFace& f : kFaces)
    if (EqualsNoCase(face, f.face)) return &f;
  return nullptr;
}

// The faces of symbols documents name: each draws its symbols at the codes U+F020 to
// U+F0FF (and their low bytes) whatever character set the font asks for (mail
// programs and browsers ask for DEFAULT_CHARSET), so a face of symbols stands in for
// one the machine lacks, never a face of letters.
constexpr const char16_t* kSymbolFaceNames[] = {
    u"Wingdings", u"Wingdings 2", u"Wingdings 3", u"Webdings", u"Marlett", u"MT Extra", u"Bookshelf Symbol 7",
    u"MS Outlook", u"MS Reference Specialty", u"Symbol", u"Monotype Sorts", u"Zapf Dingbats"};

// The face's name without the '@' of a vertical face.
std::u16string FaceNameOf(const LOGFONTW& lf) {
  std::u16string face(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0'));
  if (!face.empty() && face[0] == u'@') face.erase(0, 1);
  return face;
}

// Whether a font asks for a face of symbols: by the symbol character set, or by the
// name of a face of symbols whatever set it asks for.
bool AsksForSymbols(const LOGFONTW& lf) {
  if (lf.lfCharSet == SYMBOL_CHARSET) return true;
  const std::u16string face = FaceNameOf(lf);
  return std::any_of(std::begin(kSymbolFaceNames), std::end(kSymbolFaceNames),
                     [&](const char16_t* name) { return EqualsNoCase(face, name); });
}

// The letters of the script a font asks for: its face's script when the name says
// one, else its character set's (nullptr when every face has them, and for a face of
// symbols).
const CharSetLetters* ScriptOf(const LOGFONTW& lf) {
  if (const ScriptFace* named = ScriptFaceOf(FaceNameOf(lf))) return named->letters;
  if (AsksForSymbols(lf)) return nullptr;
  return LettersOf(lf.lfCharSet);
}

// Whether a face found by name holds the letters of the character set asked for;
// any face serves a set whose letters every face has.
bool Covers(const std::optional<engine::FontFileRef>& ref, const CharSetLetters* letters) {
  if (!ref) return false;
  if (letters == nullptr) return true;
  auto font = engine::Font::FromFile(*ref, engine::FontRealization{});
  return font && std::all_of(letters->letters.begin(), letters->letters.end(),
                             [&](char32_t c) { return font->GlyphOf(c) != 0; });
}

// The machine's faces of symbols for a symbol face it does not hold, when fontconfig
// names none of the symbol encoding: the dingbats, then the Symbol face's equivalent.
constexpr const char16_t* kSymbolFaces[] = {u"D050000L", u"Standard Symbols PS"};

}  // namespace

const char16_t* StandardNameOf(std::u16string_view family) {
  for (const MetricFace& m : kMetricFaces)
    if (EqualsNoCase(family, m.face)) return m.core;
  return nullptr;
}

std::optional<engine::FontFileRef> MapFace(const LOGFONTW& lf) {
  const bool bold = lf.lfWeight >= FW_SEMIBOLD, italic = lf.lfItalic != 0;
  // A vertical face ('@' and the face's name) is the face itself, its full-width
  // characters set upright when text is laid out.
  std::u16string face = FaceNameOf(lf);
  if (!face.empty())  // faces installed for the process come first
    if (auto ref = InstalledFace(face)) return ref;
  // Every face found by name serves only when it holds the letters of its script (the
  // one its name says, else the character set's); else the font stands in as a face
  // of no such name would, below.
  const ScriptFace* named = ScriptFaceOf(face);
  const CharSetLetters* letters = ScriptOf(lf);
  const std::string lang = letters ? letters->lang : "";
  // A face the system substitutes is looked up under its substitute's name; the
  // other names of the list below stay where they would be without it.
  std::u16string asked = face;
  for (const SystemSubstitute& s : kSystemSubstitutes)
    if (!face.empty() && EqualsNoCase(face, s.asked)) face = s.face;
  if (!face.empty())
    if (auto ref = engine::FindFontFile(face, bold, italic); Covers(ref, letters)) return ref;
  for (const MetricFace& m : kMetricFaces)
    if (!face.empty() && EqualsNoCase(face, m.core))
      if (auto ref = engine::FindFontFile(m.face, bold, italic); Covers(ref, letters)) {
        ref->alias = m.core;
        return ref;
      }
  for (const Substitute& s : kSubstitutes)
    if (!asked.empty() && EqualsNoCase(asked, s.asked))
      for (const char16_t* f : s.faces)
        if (f != nullptr)
          if (auto ref = engine::FindFontFile(f, bold, italic); Covers(ref, letters)) return ref;
  // The face fontconfig binds to the name as the same design and metrics (Carlito for
  // Calibri), when it covers the character set's language.
  const bool symbol = AsksForSymbols(lf);
  if (!asked.empty())
    if (auto ref = engine::FindStandInFile(asked, bold, italic, lang); Covers(ref, letters)) return ref;
  // By family and pitch: the machine's usual face, when it holds the script's letters;
  // else fontconfig's face for the name (or the design a script's face names) in that
  // language (a CJK face for a CJK set), else one holding the script's first letter;
  // or of the symbol encoding for a symbol face.
  const BYTE family = lf.lfPitchAndFamily & 0xF0, pitch = lf.lfPitchAndFamily & 3;
  const char16_t* const* order = kSubstitutes[0].faces;
  if (pitch == FIXED_PITCH || family == FF_MODERN) order = kSubstitutes[5].faces;
  else if (family == FF_ROMAN || (named && named->serif)) order = kSubstitutes[3].faces;
  if (letters != nullptr) {
    const std::u16string design = named ? (named->serif ? u"serif" : u"sans-serif") : asked;
    for (int i = 0; i < 3; ++i)
      if (auto ref = engine::FindStandInFile(order[i], bold, italic, lang); Covers(ref, letters)) return ref;
    if (auto ref = engine::FindStandInFile(design, bold, italic, lang, false, true); Covers(ref, letters)) return ref;
    if (auto ref = engine::FindFaceForCharacter(letters->letters[0], design, bold, italic, lang); Covers(ref, letters))
      return ref;
  }
  if (symbol) {
    if (auto ref = engine::FindStandInFile(asked, bold, italic, "", true, true)) return ref;
    for (const char16_t* f : kSymbolFaces)
      if (auto ref = engine::FindFontFile(f, bold, italic)) return ref;
  }
  for (int i = 0; i < 3; ++i)
    if (auto ref = engine::FindFontFile(order[i], bold, italic)) return ref;
  return std::nullopt;
}

std::string ScriptLanguageOf(const LOGFONTW& lf) {
  const CharSetLetters* letters = ScriptOf(lf);
  return letters ? letters->lang : "";
}

}  // namespace qz::gdi

namespace qz::gdi {

namespace {

// The glyphs' turn, tenths of a degree: with the baseline, or by the font's own
// orientation in the advanced graphics mode; a vertical face's upright glyphs a
// quarter further.
LONG GlyphOrientation(const Dc& dc, const LOGFONTW& asked, bool upright) {
  LONG orientation = dc.state.graphicsMode == GM_ADVANCED ? asked.lfOrientation : asked.lfEscapement;
  if (upright && asked.lfFaceName[0] == u'@') orientation = asked.lfEscapement + 900;
  return (orientation % 3600 + 3600) % 3600;
}

// A face's metrics at one pixel per font unit, with the file they came from.
struct NominalFace {
  engine::FontFileRef ref;
  std::optional<engine::Font> font;
  const IFIMETRICS* ifi = nullptr;
};

std::optional<NominalFace> Nominal(std::optional<engine::FontFileRef> ref) {
  if (!ref) return std::nullopt;
  NominalFace n;
  n.font = engine::Font::FromFile(*ref, engine::FontRealization{});
  n.ref = std::move(*ref);
  n.ifi = n.font ? FONTOBJ_pifi(n.font->get()) : nullptr;
  if (n.ifi == nullptr || n.ifi->fwdUnitsPerEm == 0) return std::nullopt;
  return n;
}

// How many times the font mapper was asked for a face (qz::FontFacesPicked).
std::atomic<std::uint64_t> g_facesPicked{0};

// The face the font mapper picks for the font; a face the engine cannot draw
// (damaged, or with bitmaps only) stands in as a face of no name would: by the font's
// family, pitch and character set.
std::optional<NominalFace> PickFace(const LOGFONTW& lf) {
  ++g_facesPicked;
  if (auto face = Nominal(MapFace(lf))) return face;
  LOGFONTW unnamed = lf;
  std::fill(std::begin(unnamed.lfFaceName), std::end(unnamed.lfFaceName), WCHAR(0));
  return Nominal(MapFace(unnamed));
}

// The faces picked, kept for the process: every measuring DC of a dialog realizes the
// same few fonts. A pick stands while the Fonts folder stats as it did and no face was
// added or removed for the process (one stat a font, not the mapper's lookups).
std::shared_ptr<const NominalFace> ChooseFace(const LOGFONTW& lf) {
  struct Picks {
    std::mutex lock;
    std::string folder;
    std::uint64_t installed = 0;
    std::map<std::tuple<std::u16string, bool, bool, BYTE, BYTE>, std::shared_ptr<const NominalFace>> faces;
  };
  static auto* picks = new Picks;
  const std::string folder = engine::FontsFolderState();
  const std::uint64_t installed = g_installedChanges;
  auto key = std::make_tuple(std::u16string(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0')),
                             lf.lfWeight >= FW_SEMIBOLD, lf.lfItalic != 0, lf.lfCharSet, lf.lfPitchAndFamily);
  {
    std::lock_guard<std::mutex> guard(picks->lock);
    if (picks->folder != folder || picks->installed != installed) {
      picks->faces.clear();
      picks->folder = folder;
      picks->installed = installed;
    }
    if (auto known = picks->faces.find(key); known != picks->faces.end()) return known->second;
  }
  std::shared_ptr<const NominalFace> face;
  if (auto picked = PickFace(lf)) face = std::make_shared<const NominalFace>(std::move(*picked));
  std::lock_guard<std::mutex> guard(picks->lock);
  if (picks->folder == folder && picks->installed == installed) {
    if (picks->faces.size() >= 256) picks->faces.clear();  // an application making ever new fonts
    picks->faces.emplace(std::move(key), face);
  }
  return face;
}

// The em in device pixels for the font's height: a negative height is the em, a
// positive one the cell (ascent and descent), none 12 points. 0 when out of range.
double EmPixels(const LOGFONTW& lf, const IFIMETRICS& ifi, const GDIINFO& gi, double sy) {
  const double units = ifi.fwdUnitsPerEm, cell = ifi.fwdWinAscender + ifi.fwdWinDescender;
  double em;  // logical units
  if (lf.lfHeight < 0) em = -double(lf.lfHeight);
  else if (lf.lfHeight > 0) em = lf.lfHeight * units / std::max(1.0, cell);
  else em = 12.0 * gi.ulLogPixelsY / 72 / std::max(sy, 1e-9);
  const double pixels = em * sy;
  return pixels >= 1 && pixels <= 32767 ? pixels : 0;
}

// A width asked for stretches the face along its baseline so that its average
// character is that wide: the stretch, 1 for none, 0 when out of range.
double WidthScale(const LOGFONTW& lf, const IFIMETRICS& ifi, double emPixels, double sx) {
  if (lf.lfWidth == 0 || ifi.fwdAveCharWidth <= 0) return 1;
  const double nominal = ifi.fwdAveCharWidth * std::round(emPixels) / ifi.fwdUnitsPerEm;
  const double scale = std::fabs(double(lf.lfWidth)) * sx / nominal;
  return scale > 0.01 && scale < 100 ? scale : 0;
}

// The face at the em (rounded to whole pixels), turn and stretch given, with the simulations the style asked
// for needs of it; its metrics in device pixels. NULL when the engine cannot read it.
std::shared_ptr<RealizedFont> RealizeFace(const NominalFace& face, double emPixels, double widthScale,
                                          const RealizedFont::Realization& at) {
  const IFIMETRICS& ifi = *face.ifi;
  const double units = ifi.fwdUnitsPerEm, em = std::round(emPixels);
  engine::FontRealization rz;
  rz.xform = engine::EmTransform(LONG(em), USHORT(units), at.orientation);
  rz.xform.eM11 = FLOATL(rz.xform.eM11 * widthScale);
  rz.xform.eM12 = FLOATL(rz.xform.eM12 * widthScale);
  rz.resolution = at.resolution;
  rz.styleSize = ULONG(std::lround(emPixels * 72 / std::max<LONG>(at.resolution.cy, 1)));
  if (at.bold && ifi.usWinWeight < FW_SEMIBOLD) rz.simulations |= FO_SIM_BOLD;
  if (at.italic && !(ifi.fsSelection & FM_SEL_ITALIC)) rz.simulations |= FO_SIM_ITALIC;
  auto font = engine::Font::FromFace(*face.font, face.ref, rz);
  if (!font) return nullptr;
  auto r = std::make_shared<RealizedFont>();
  r->font = std::move(*font);
  r->file = face.ref;
  r->emPixels = em;
  r->widthScale = widthScale;
  r->ascent = ifi.fwdWinAscender * em / units;
  r->descent = ifi.fwdWinDescender * em / units;
  r->inkAbove = std::max(r->ascent, ifi.rclFontBox.top * em / units);
  r->inkBelow = std::max(r->descent, -ifi.rclFontBox.bottom * em / units);
  r->realization = at;
  return r;
}

// Whom a face asks for the characters it lacks: fontconfig's faces of its kind
// (fixed pitch, serif or sans-serif) in the language of the font's script; none for a
// face of symbols.
RealizedFont::LinkQuery LinkQueryFor(const LOGFONTW& lf, const IFIMETRICS& ifi) {
  RealizedFont::LinkQuery query;
  query.links = !AsksForSymbols(lf) && ifi.jWinCharSet != SYMBOL_CHARSET;
  const BYTE family = ifi.jWinPitchAndFamily & 0xF0;
  query.generic = (ifi.jWinPitchAndFamily & 3) == FIXED_PITCH || family == FF_MODERN ? u"monospace"
                  : family == FF_ROMAN                                               ? u"serif"
                                                                                     : u"sans-serif";
  query.lang = ScriptLanguageOf(lf);
  return query;
}

// The CJK language of the user's locale (as fontconfig names it), empty for another.
const std::string& LocaleCjkLanguage() {
  static const std::string lang = [] {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
      if (const char* v = std::getenv(name); v && *v) {
        locale = v;
        break;
      }
    auto starts = [&](const char* prefix) { return locale.rfind(prefix, 0) == 0; };
    if (starts("ja")) return std::string("ja");
    if (starts("ko")) return std::string("ko");
    if (starts("zh_TW") || starts("zh_MO")) return std::string("zh-tw");
    if (starts("zh_HK")) return std::string("zh-hk");
    if (starts("zh")) return std::string("zh-cn");
    return std::string();
  }();
  return lang;
}

bool IsCjkLanguage(const std::string& lang) { return lang == "ja" || lang == "ko" || lang.rfind("zh", 0) == 0; }

// The language a face linked for a character is to be of: the one language of the
// character's script (kana Japanese, Hangul Korean, Bopomofo Chinese); for the
// ideographs and the CJK punctuation they share, the font's CJK language, else the
// locale's, else Japanese (as the system links a Latin face's ideographs); for the
// others the font's script's.
std::string LinkLanguage(char32_t c, const std::string& fontLang) {
  if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F)) return "ja";
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
      (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xFFA0 && c <= 0xFFDC))
    return "ko";
  const bool chinese = fontLang.rfind("zh", 0) == 0;
  if ((c >= 0x3100 && c <= 0x312F) || (c >= 0x31A0 && c <= 0x31BF)) return chinese ? fontLang : "zh-tw";
  const bool han = (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3190 && c <= 0x319F) ||
                   (c >= 0x31C0 && c <= 0x31EF) || (c >= 0x3200 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
                   (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF65) ||
                   (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFF);
  if (!han) return fontLang;
  if (IsCjkLanguage(fontLang)) return fontLang;
  return LocaleCjkLanguage().empty() ? "ja" : LocaleCjkLanguage();
}

}  // namespace

RealizedFont::FaceGlyph RealizedFont::FindGlyph(char32_t ch) {
  if (const HGLYPH own = font.GlyphOf(ch); own != 0) return {this, own};
  // Controls and the characters of no script are the face's own (its missing glyph).
  const bool linkable = linkQuery.links && ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0) && ch != 0xFEFF &&
                        !(ch >= 0xD800 && ch < 0xE000) && ch <= 0x10FFFF;
  if (!linkable) return {this, 0};
  std::lock_guard<std::mutex> guard(links_.lock);
  if (links_.unheld.count(ch)) return {this, 0};
  for (const auto& other : links_.faces)
    if (const HGLYPH g = other->font.GlyphOf(ch); g != 0) return {other.get(), g};
  const auto face = Nominal(engine::FindFaceForCharacter(ch, linkQuery.generic, realization.bold, realization.italic,
                                                         LinkLanguage(ch, linkQuery.lang)));
  if (face && !(face->ref.path == file.path && face->ref.index == file.index) && links_.faces.size() < 32)
    if (auto other = RealizeFace(*face, emPixels, widthScale, realization))
      if (const HGLYPH g = other->font.GlyphOf(ch); g != 0) {
        other->angle = angle;
        other->turnedGlyphs = turnedGlyphs;
        other->linkQuery.links = false;  // a linked face's own gaps are this face's to fill
        links_.faces.push_back(other);
        return {other.get(), g};
      }
  if (links_.unheld.size() < 4096) links_.unheld.insert(ch);
  return {this, 0};
}

const RealizedFont* RealizedFont::FaceHolding(std::u32string_view characters) {
  // Joiners, the grapheme joiner and variation selectors steer shaping and take no glyph.
  const auto needsGlyph = [](char32_t c) {
    return !(c == 0x034F || (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) ||
             (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x180B && c <= 0x180F) || (c >= 0xE0100 && c <= 0xE01EF));
  };
  const auto holds = [&](const RealizedFont& f) {
    return std::all_of(characters.begin(), characters.end(),
                       [&](char32_t c) { return !needsGlyph(c) || f.font.GlyphOf(c) != 0; });
  };
  if (holds(*this)) return this;
  for (char32_t c : characters)
    if (needsGlyph(c))
      if (const FaceGlyph g = FindGlyph(c); g.glyph != 0 && g.font != this && holds(*g.font)) return g.font;
  std::lock_guard<std::mutex> guard(links_.lock);
  for (const auto& other : links_.faces)
    if (holds(*other)) return other.get();
  return nullptr;
}

// The family a font file's face carries (below).
std::u16string FamilyOf(const engine::FontFileRef& ref);

std::u16string RealizedFont::SelectingName() {
  std::lock_guard<std::mutex> guard(links_.lock);
  if (links_.selectingName) return *links_.selectingName;
  std::u16string family = FamilyOf(file);
  if (family.size() >= LF_FACESIZE) family.clear();
  if (!family.empty()) {
    LOGFONTW lf{};
    std::copy(family.begin(), family.end(), lf.lfFaceName);
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfWeight = realization.bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = realization.italic ? 1 : 0;
    const auto mapped = MapFace(lf);
    if (!mapped || mapped->path != file.path || mapped->index != file.index) family.clear();
  }
  links_.selectingName = family;
  return family;
}

std::shared_ptr<RealizedFont> RealizeFont(const Dc& dc, bool upright) {
  const FontObject* f = dc.state.fontObject.get();
  if (f == nullptr) return nullptr;
  const Matrix m = dc.WorldToDevice();
  const double sy = std::hypot(m.m21, m.m22), sx = std::hypot(m.m11, m.m12);
  const LOGFONTW& lf = f->logfont;
  const LONG orientation = GlyphOrientation(dc, lf, upright);
  auto& cache = dc.fontCache;
  for (auto& e : cache)
    if (e.first.font.get() == f && e.first.scale == sy && e.first.scaleX == sx && e.first.orientation == orientation)
      return e.second;
  const auto face = ChooseFace(lf);
  if (!face) return nullptr;
  const GDIINFO& gi = dc.device()->Info();
  const double emPixels = EmPixels(lf, *face->ifi, gi, sy);
  const double widthScale = emPixels ? WidthScale(lf, *face->ifi, emPixels, sx) : 0;
  if (emPixels == 0 || widthScale == 0) return nullptr;
  RealizedFont::Realization at;
  at.orientation = orientation;
  at.resolution = SIZE{LONG(gi.ulLogPixelsX), LONG(gi.ulLogPixelsY)};
  at.bold = lf.lfWeight >= FW_SEMIBOLD;
  at.italic = lf.lfItalic != 0;
  auto r = RealizeFace(*face, emPixels, widthScale, at);
  if (!r) return nullptr;
  r->linkQuery = LinkQueryFor(lf, *face->ifi);
  r->angle = lf.lfEscapement / 10.0 * M_PI / 180.0;
  r->turnedGlyphs = orientation != (lf.lfEscapement % 3600 + 3600) % 3600;
  r->vertical = lf.lfFaceName[0] == u'@';
  cache.emplace_back(Dc::FontKey{dc.state.fontObject, sy, sx, orientation}, r);
  if (cache.size() > 16) cache.erase(cache.begin());
  return r;
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

namespace {

// Paints the box with the DC's background colour.
BOOL PaintBox(Dc& dc, const RECTL& box) {
  auto clip = dc.ClipFor(box);
  if (!clip) return TRUE;
  BrushObject background;
  background.color = dc.state.bkColor;
  auto paint = dc.RealizeBrush(background);
  POINTL org{0, 0};
  return FillBox(dc, box, *clip, paint->brush->get(), org);
}

RECTL DeviceBox(const Dc& dc, const RECT& r) {
  double x0, y0, x1, y1;
  dc.ToDevice(r.left, r.top, &x0, &y0);
  dc.ToDevice(r.right, r.bottom, &x1, &y1);
  return RECTL{LONG(std::lround(std::min(x0, x1))), LONG(std::lround(std::min(y0, y1))),
               LONG(std::lround(std::max(x0, x1))), LONG(std::lround(std::max(y0, y1)))};
}

// The glyphs' outlines, each at its place, as figures of a path in device space.
void AddGlyphOutlines(const RealizedFont& rf, const std::vector<GLYPHPOS>& glyphs, PathData& path) {
  FONTOBJ* fo = rf.font.get();
  for (const GLYPHPOS& g : glyphs) {
    HGLYPH hg = g.hg;
    GLYPHDATA* gd = nullptr;
    if (FONTOBJ_cGetGlyphs(fo, FO_PATHOBJ, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1 || gd == nullptr ||
        gd->gdf.ppo == nullptr)
      continue;
    PATHOBJ* ppo = gd->gdf.ppo;
    PATHOBJ_vEnumStart(ppo);
    PATHDATA pd;
    BOOL more;
    do {
      more = PATHOBJ_bEnum(ppo, &pd);
      for (ULONG i = 0; i < pd.count; ++i) {
        BYTE type = (pd.flags & PD_BEZIERS) ? PT_BEZIERTO : PT_LINETO;
        if (i == 0 && (pd.flags & PD_BEGINSUBPATH)) type = PT_MOVETO;
        if (i + 1 == pd.count && (pd.flags & PD_CLOSEFIGURE)) type |= PT_CLOSEFIGURE;
        path.Add(g.ptl.x + pd.pptfx[i].x / 16.0, g.ptl.y + pd.pptfx[i].y / 16.0, type);
      }
    } while (more);
  }
}

// The glyphs' outlines filled with the text colour: text the device does not take.
BOOL FillGlyphOutlines(Dc& dc, const RealizedFont& rf, const std::vector<GLYPHPOS>& glyphs, CLIPOBJ* clip) {
  PathData path;
  AddGlyphOutlines(rf, glyphs, path);
  if (path.Empty()) return TRUE;
  RECTL bounds;
  engine::Path ep = ToEnginePath(path, &bounds);
  BrushObject text;
  text.color = dc.state.textColor;
  auto paint = dc.RealizeBrush(text);
  POINTL org{0, 0};
  return dc.device()->FillPath(ep.get(), clip, paint->brush->get(), &org, MIX_COPYPEN, FP_WINDINGMODE);
}

// Whether a character stands upright down a vertical face's column: the full-width
// characters (the CJK scripts, kana, Hangul, full-width forms); the others lie along
// the column as in a turned line.
bool StandsUpright(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3040 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// A line of text laid out along its baseline in device units: one glyph for each
// character (a surrogate pair is one) or each glyph index given, its advance, the font
// that draws it, and the unit of the text a device reads beside it (the glyph index
// itself for indices). A character the face lacks is drawn by the face linked to it
// for that character; in a vertical face the upright characters' glyphs come from
// `upright` (glyph indices stand upright by the character they draw).
struct TextLine {
  std::vector<GLYPHPOS> glyphs;
  std::vector<double> ax, ay;
  std::u16string text;
  std::vector<bool> standing;              // each glyph upright (from `upright`)
  std::vector<const RealizedFont*> fonts;  // each glyph's font
  std::shared_ptr<RealizedFont> upright;
  bool indices = false;
  int breaks = 0;  // break characters widened by the justification
};

TextLine LayOutLine(const Dc& dc, RealizedFont& rf, UINT options, LPCWSTR lpString, UINT c, const INT* lpDx) {
  const Matrix m = dc.WorldToDevice();
  const DcState& s = dc.state;
  TextLine line;
  line.indices = (options & ETO_GLYPH_INDEX) != 0;
  if (rf.vertical) line.upright = RealizeFont(dc, true);
  const std::u16string_view units(reinterpret_cast<const char16_t*>(lpString), c);
  line.glyphs.reserve(c), line.ax.reserve(c), line.ay.reserve(c), line.text.reserve(c), line.fonts.reserve(c);
  const double cosA = std::cos(rf.angle), sinA = std::sin(rf.angle);
  for (UINT i = 0; i < c;) {
    const engine::TextCharacter ch =
        line.indices ? engine::TextCharacter{lpString[i], 1} : engine::CharacterAt(units, i);
    const char32_t drawn = line.indices ? rf.font.CharacterOf(HGLYPH(lpString[i])) : ch.ch;
    const bool standing = line.upright && StandsUpright(drawn);
    RealizedFont& face = standing ? *line.upright : rf;
    const RealizedFont::FaceGlyph d =
        line.indices ? RealizedFont::FaceGlyph{&face, HGLYPH(lpString[i])} : face.FindGlyph(ch.ch);
    const RealizedFont& font = *d.font;
    const HGLYPH hg = d.glyph;
    double adx = 0, ady = 0;
    if (lpDx) {
      // The character's advances, one for each of its units, along the baseline.
      double lx = 0, ly = 0;
      for (size_t k = i; k < i + ch.units; ++k) {
        lx += (options & ETO_PDY) ? lpDx[2 * k] : lpDx[k];
        ly += (options & ETO_PDY) ? lpDx[2 * k + 1] : 0;
      }
      // A logical advance along the baseline, turned with it.
      const double bx = lx * cosA + ly * sinA, by = -lx * sinA + ly * cosA;
      adx = bx * m.m11 + by * m.m21;
      ady = bx * m.m12 + by * m.m22;
    } else {
      POINTFIX a = font.font.Advance(hg);
      if (font.turnedGlyphs) {  // the glyph's width, along the baseline
        const double w = std::hypot(double(a.x), double(a.y));
        a = POINTFIX{FIX(std::lround(w * cosA)), FIX(std::lround(-w * sinA))};
      }
      double extra = s.charExtra;
      if (s.breakCount > 0 && !line.indices && lpString[i] == u' ')
        extra += double(s.breakExtra) / s.breakCount, ++line.breaks;
      adx = a.x / 16.0 + extra * m.m11 * cosA;
      ady = a.y / 16.0 - extra * m.m22 * sinA;
    }
    line.glyphs.push_back(GLYPHPOS{hg, nullptr, POINTL{}});
    line.ax.push_back(adx);
    line.ay.push_back(ady);
    line.text.push_back(lpString[i]);
    line.standing.push_back(standing);
    line.fonts.push_back(&font);
    i += UINT(ch.units);
  }
  return line;
}

// Where a laid-out line lies on the device: its reference point after the alignment,
// its end, each glyph's place, the box from ascent to descent, the box its glyphs'
// ink stays in and how far the baseline lies across from the reference point.
struct LinePlace {
  double px = 0, py = 0;  // the first glyph's origin
  double gx = 0, gy = 0;  // past the last glyph
  double down = 0;        // from the reference point to the baseline, across it
  RECTL bounds{};
  RECTL ink{};
};

LinePlace PlaceLine(Dc& dc, const RealizedFont& rf, int x, int y, TextLine& line) {
  const DcState& s = dc.state;
  const double cosA = std::cos(rf.angle), sinA = std::sin(rf.angle);
  double width = 0, widthY = 0;
  for (size_t i = 0; i < line.glyphs.size(); ++i) width += line.ax[i], widthY += line.ay[i];
  LinePlace at;
  // The reference point: the current position or (x, y); then the alignment.
  if (s.textAlign & TA_UPDATECP) dc.ToDevice(s.current.x, s.current.y, &at.px, &at.py);
  else dc.ToDevice(x, y, &at.px, &at.py);
  const UINT horizontal = s.textAlign & (TA_CENTER | TA_RIGHT), vertical = s.textAlign & (TA_BASELINE | TA_BOTTOM);
  if (horizontal == TA_CENTER) at.px -= width / 2, at.py -= widthY / 2;
  else if (horizontal == TA_RIGHT) at.px -= width, at.py -= widthY;
  if (vertical == TA_TOP) at.down = rf.ascent;
  else if (vertical == TA_BOTTOM) at.down = -rf.descent;
  at.px += at.down * sinA;
  at.py += at.down * cosA;
  at.gx = at.px, at.gy = at.py;
  // An upright glyph stands in its cell down the column: its top at the pen, its
  // descent side where a lying glyph's descent is.
  const double ox = rf.ascent * cosA + rf.descent * sinA, oy = -rf.ascent * sinA + rf.descent * cosA;
  for (size_t i = 0; i < line.glyphs.size(); ++i) {
    const double sx = line.standing[i] ? ox : 0, sy = line.standing[i] ? oy : 0;
    line.glyphs[i].ptl = POINTL{LONG(std::lround(at.gx + sx)), LONG(std::lround(at.gy + sy))};
    at.gx += line.ax[i];
    at.gy += line.ay[i];
  }
  // The text's box: from the first glyph to the end, ascent above and descent below.
  const double ux = sinA, uy = cosA;  // down the page, across the baseline
  const double xs[4] = {at.px - rf.ascent * ux, at.gx - rf.ascent * ux, at.px + rf.descent * ux,
                        at.gx + rf.descent * ux};
  const double ys[4] = {at.py - rf.ascent * uy, at.gy - rf.ascent * uy, at.py + rf.descent * uy,
                        at.gy + rf.descent * uy};
  at.bounds = RECTL{LONG(std::floor(*std::min_element(xs, xs + 4))), LONG(std::floor(*std::min_element(ys, ys + 4))),
                    LONG(std::ceil(*std::max_element(xs, xs + 4))) + 1,
                    LONG(std::ceil(*std::max_element(ys, ys + 4))) + 1};
  // The ink's box: each glyph reaches as far above and below its own place as its
  // face's glyphs reach (a mark set above another, a letter taller than the ascent),
  // across its own baseline, so that a clip cut to the text's bounds cuts none of it.
  double left = at.bounds.left, top = at.bounds.top, right = at.bounds.right - 1, bottom = at.bounds.bottom - 1;
  const RealizedFont* face = nullptr;
  double above[2] = {}, below[2] = {};  // the face's reach, x and y on the device
  for (size_t i = 0; i < line.glyphs.size(); ++i) {
    if (line.fonts[i] != face) {
      face = line.fonts[i];
      const double turn = face->realization.orientation * M_PI / 1800.0, dx = std::sin(turn), dy = std::cos(turn);
      above[0] = -face->inkAbove * dx, above[1] = -face->inkAbove * dy;
      below[0] = face->inkBelow * dx, below[1] = face->inkBelow * dy;
    }
    const POINTL& p = line.glyphs[i].ptl;
    for (const double* reach : {above, below}) {
      left = std::min(left, p.x + reach[0]), right = std::max(right, p.x + reach[0]);
      top = std::min(top, p.y + reach[1]), bottom = std::max(bottom, p.y + reach[1]);
    }
  }
  at.ink = RECTL{LONG(std::floor(left)), LONG(std::floor(top)), LONG(std::ceil(right)) + 1, LONG(std::ceil(bottom)) + 1};
  return at;
}

// The line's runs of glyphs of one font (a vertical face's upright and lying
// characters apart, each linked face's characters apart), in order: each run's font,
// first glyph and end.
template <typename Each>
bool ForEachRun(const TextLine& line, Each each) {
  for (size_t begin = 0; begin < line.glyphs.size();) {
    size_t end = begin + 1;
    while (end < line.glyphs.size() && line.fonts[end] == line.fonts[begin]) ++end;
    if (!each(*line.fonts[begin], begin, end)) return false;
    begin = end;
  }
  return true;
}

// With TA_UPDATECP the current position moves along the reference line past the text
// (to its start for right-aligned text).
void MoveCurrentPosition(Dc& dc, const RealizedFont& rf, const LinePlace& at) {
  if (!(dc.state.textAlign & TA_UPDATECP)) return;
  const auto inverse = dc.WorldToDevice().Inverse();
  if (!inverse) return;
  const bool right = (dc.state.textAlign & (TA_CENTER | TA_RIGHT)) == TA_RIGHT;
  const double ex = (right ? at.px : at.gx) - at.down * std::sin(rf.angle);
  const double ey = (right ? at.py : at.gy) - at.down * std::cos(rf.angle);
  double lx, ly;
  inverse->Apply(ex, ey, &lx, &ly);
  dc.state.current = POINT{LONG(std::lround(lx)), LONG(std::lround(ly))};
}

// Underline and strike-out of unturned text: bars along the baseline as the face's
// metrics place them, ended by an empty rectangle. How many bars there are.
int LineBars(const LOGFONTW& lf, const RealizedFont& rf, const LinePlace& at, RECTL (&extra)[3]) {
  int bars = 0;
  const IFIMETRICS* ifi = FONTOBJ_pifi(rf.font.get());
  if (!(lf.lfUnderline || lf.lfStrikeOut) || rf.angle != 0 || ifi == nullptr || ifi->fwdWinAscender <= 0) return 0;
  const double k = rf.ascent / ifi->fwdWinAscender;  // device pixels per font unit
  auto bar = [&](FWORD position, FWORD size) {
    const double top = at.py - position * k, height = std::max(1.0, size * k);
    RECTL& r = extra[bars++];
    r = RECTL{LONG(std::lround(std::min(at.px, at.gx))), LONG(std::lround(top - height / 2)),
              LONG(std::lround(std::max(at.px, at.gx))), LONG(std::lround(top + height / 2))};
    if (r.bottom == r.top) ++r.bottom;
  };
  if (lf.lfUnderline) bar(ifi->fwdUnderscorePosition, ifi->fwdUnderscoreSize);
  if (lf.lfStrikeOut) bar(ifi->fwdStrikeoutPosition, ifi->fwdStrikeoutSize);
  return bars;
}

// The characters a run of glyph indices draws, one unit each, when every glyph is the
// face's glyph of its character; empty when one is not (a glyph no character reaches,
// as a ligature or a shaped form, or one beyond the BMP).
std::optional<std::u16string> CharactersOf(const RealizedFont& font, const std::vector<GLYPHPOS>& glyphs) {
  std::u16string text;
  text.reserve(glyphs.size());
  for (const GLYPHPOS& g : glyphs) {
    const char32_t c = font.font.CharacterOf(g.hg);
    if (c == 0 || c > 0xFFFF || (c >= 0xD800 && c < 0xE000) || font.font.GlyphOf(c) != g.hg) return std::nullopt;
    text.push_back(char16_t(c));
  }
  return text;
}

// The line to the device as one string in its font, over the background asked for;
// where the device refuses, the background and then the glyphs' outlines.
BOOL DrawLine(Dc& dc, const RealizedFont& rf, const TextLine& line, const LinePlace& at, UINT options,
              const RECT* lprect, const std::optional<RECTL>& opaqueBox, bool givenAdvances) {
  const DcState& s = dc.state;
  // The background: the opaque rectangle asked for, else the text's box when the
  // background mode is opaque.
  std::optional<RECTL> opaque = opaqueBox;
  if (!opaque && s.bkMode == OPAQUE) opaque = at.bounds;
  RECTL drawn = at.ink;
  if (opaque)
    drawn = RECTL{std::min(drawn.left, opaque->left), std::min(drawn.top, opaque->top),
                  std::max(drawn.right, opaque->right), std::max(drawn.bottom, opaque->bottom)};
  // ETO_CLIPPED keeps the text inside the rectangle too.
  std::optional<RegionData> saved = dc.state.clip;
  if (options & ETO_CLIPPED) {
    RegionData box = RegionData::FromRect(DeviceBox(dc, *lprect));
    dc.state.clip = saved ? RegionData::Combine(*saved, box, RGN_AND) : box;
  }
  auto clip = dc.ClipFor(drawn);
  BOOL ok = TRUE;
  if (clip) {
    BrushObject foreObject, backObject;
    foreObject.color = s.textColor;
    backObject.color = s.bkColor;
    auto fore = dc.RealizeBrush(foreObject), back = dc.RealizeBrush(backObject);
    POINTL org{0, 0};
    RECTL opaqueRect = opaque.value_or(RECTL{});
    RECTL extra[3] = {};
    const int bars = LineBars(dc.state.fontObject->logfont, rf, at, extra);
    // Each run one string in its font; the background goes with the first, the bars
    // with the last.
    ok = ForEachRun(line, [&](const RealizedFont& font, size_t begin, size_t end) {
      const std::vector<GLYPHPOS> glyphs(line.glyphs.begin() + long(begin), line.glyphs.begin() + long(end));
      // Glyph indices that are each the face's glyph of one character are those
      // characters: the device takes them as it takes the face's characters (in the
      // same printer font, where it has one for the face), so that a face prints in
      // one font whichever way the application names its glyphs.
      const std::optional<std::u16string> characters =
          line.indices ? CharactersOf(font, glyphs) : std::optional<std::u16string>{};
      const bool indices = line.indices && !characters;
      engine::String str(glyphs, characters ? *characters : line.text.substr(begin, end - begin));
      // Glyphs at the face's own advances (none given, no extra spacing, no widened
      // bold, none turned against the baseline) are at their default places: a
      // device may show them with the font's own widths. Glyph indices say so, their
      // text being the indices.
      const FONTOBJ* fo = font.font.get();
      const bool defaultPlacement = !givenAdvances && s.charExtra == 0 && line.breaks == 0 && fo != nullptr &&
                                    !(fo->flFontType & FO_SIM_BOLD) && !font.turnedGlyphs;
      str.SetAccel((rf.angle == 0 ? SO_HORIZONTAL : 0) | (defaultPlacement ? SO_FLAG_DEFAULT_PLACEMENT : 0) |
                   (indices ? SO_GLYPHINDEX_TEXTOUT : 0))
          .SetBackground(at.bounds);
      const bool first = begin == 0, last = end == line.glyphs.size();
      const bool background = first && opaque.has_value();
      if (dc.device()->TextOut(str.get(), font.font.get(), clip->get(), last && bars ? extra : nullptr,
                               background ? &opaqueRect : nullptr, fore->brush->get(),
                               background ? back->brush->get() : nullptr, &org, MIX_COPYPEN))
        return true;
      // Refused: the background, then the glyphs' outlines.
      return (!background || PaintBox(dc, *opaque)) && FillGlyphOutlines(dc, font, glyphs, clip->get());
    });
  }
  dc.state.clip = std::move(saved);
  return ok;
}

}  // namespace

QZAPI BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                              const INT* lpDx) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (c > 0x100000 || (c > 0 && lpString == nullptr) || ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !lprect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Text inside a path bracket adds its glyphs' outlines to the path and draws
  // nothing, on any DC.
  const bool intoPath = dc->pathState == Dc::PathState::Open;
  if (!intoPath && (dc->kind() == DcKind::Information || dc->device()->Surface() == nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::optional<RECTL> opaqueBox =
      (options & ETO_OPAQUE) ? std::optional<RECTL>(DeviceBox(*dc, *lprect)) : std::nullopt;
  std::shared_ptr<RealizedFont> rf = c ? RealizeFont(*dc) : nullptr;
  if (rf == nullptr) {
    if (opaqueBox && !intoPath && !PaintBox(*dc, *opaqueBox)) return FALSE;
    if (c == 0) return TRUE;
    SetLastError(ERROR_NOT_SUPPORTED);  // no face for the font
    return FALSE;
  }
  TextLine line = LayOutLine(*dc, *rf, options, lpString, c, lpDx);
  const LinePlace at = PlaceLine(*dc, *rf, x, y, line);
  MoveCurrentPosition(*dc, *rf, at);
  if (intoPath) {
    return ForEachRun(line, [&](const RealizedFont& font, size_t begin, size_t end) {
      AddGlyphOutlines(font, {line.glyphs.begin() + long(begin), line.glyphs.begin() + long(end)}, dc->path);
      return true;
    });
  }
  return DrawLine(*dc, *rf, line, at, options, lprect, opaqueBox, lpDx != nullptr);
}

QZAPI BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  if (c < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, UINT(c), nullptr);
}

QZAPI BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (c < 0 || c > 0x100000 || (c > 0 && lpString == nullptr) || psizl == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto rf = RealizeFont(*dc);
  if (!rf) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const Matrix m = dc->WorldToDevice();
  const double sx = std::hypot(m.m11, m.m12), sy = std::hypot(m.m21, m.m22);
  // One glyph for each character, a surrogate pair one.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(lpString), size_t(c));
  double width = 0;
  int characters = 0;
  for (size_t i = 0; i < units.size(); ++characters) {
    const engine::TextCharacter ch = engine::CharacterAt(units, i);
    const RealizedFont::FaceGlyph d = rf->FindGlyph(ch.ch);
    const POINTFIX a = d.font->font.Advance(d.glyph);
    width += std::hypot(a.x / 16.0, a.y / 16.0);
    i += ch.units;
  }
  width += double(dc->state.charExtra) * characters * sx;
  *psizl = SIZE{LONG(std::lround(width / sx)), LONG(std::lround((rf->ascent + rf->descent) / sy))};
  return TRUE;
}

QZAPI BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
  auto dc = DcOf(hdc);
  if (!dc) return FALSE;
  if (lptm == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto rf = RealizeFont(*dc);
  const IFIMETRICS* ifi = rf ? FONTOBJ_pifi(rf->font.get()) : nullptr;
  if (ifi == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const Matrix m = dc->WorldToDevice();
  const double sx = std::hypot(m.m11, m.m12), sy = std::hypot(m.m21, m.m22);
  const double perUnit = (rf->ascent + rf->descent) / std::max(1, ifi->fwdWinAscender + ifi->fwdWinDescender);
  auto ly = [&](double device) { return LONG(std::lround(device / sy)); };
  auto lx = [&](double units) { return LONG(std::lround(units * perUnit * rf->widthScale / sx)); };
  TEXTMETRICW tm{};
  tm.tmAscent = ly(rf->ascent);
  tm.tmDescent = ly(rf->descent);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - LONG(std::lround(ifi->fwdUnitsPerEm * perUnit / sy)));
  tm.tmExternalLeading = std::max<LONG>(0, lx(ifi->fwdMacLineGap) * LONG(sx / sy));
  tm.tmAveCharWidth = lx(ifi->fwdAveCharWidth);
  tm.tmMaxCharWidth = lx(ifi->fwdMaxCharInc);
  tm.tmWeight = ifi->usWinWeight;
  tm.tmDigitizedAspectX = LONG(dc->device()->Info().ulLogPixelsX);
  tm.tmDigitizedAspectY = LONG(dc->device()->Info().ulLogPixelsY);
  tm.tmFirstChar = ifi->wcFirstChar;
  tm.tmLastChar = ifi->wcLastChar;
  tm.tmDefaultChar = ifi->wcDefaultChar;
  tm.tmBreakChar = ifi->wcBreakChar;
  tm.tmItalic = BYTE((ifi->fsSelection & FM_SEL_ITALIC) != 0 || dc->state.fontObject->logfont.lfItalic);
  tm.tmUnderlined = dc->state.fontObject->logfont.lfUnderline;
  tm.tmStruckOut = dc->state.fontObject->logfont.lfStrikeOut;
  // The pitch bit set means a variable pitch, as GDI has it.
  tm.tmPitchAndFamily = BYTE((ifi->jWinPitchAndFamily & 0xF0) | TMPF_VECTOR | TMPF_TRUETYPE |
                             ((ifi->jWinPitchAndFamily & 3) == FIXED_PITCH ? 0 : TMPF_FIXED_PITCH));
  tm.tmCharSet = ifi->jWinCharSet;
  *lptm = tm;
  return TRUE;
}

QZAPI int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR lpName) {
  auto dc = DcOf(hdc);
  if (!dc) return 0;
  auto rf = RealizeFont(*dc);
  const IFIMETRICS* ifi = rf ? FONTOBJ_pifi(rf->font.get()) : nullptr;
  if (ifi == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // The face's family, with the '@' of a vertical face.
  const WCHAR* own = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFamilyName);
  std::u16string family = rf->vertical ? u"@" : u"";
  for (size_t i = 0; own[i] && family.size() < LF_FACESIZE - 1; ++i) family += own[i];
  const int n = int(family.size());
  if (lpName == nullptr) return n + 1;
  if (c <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int copy = std::min(n, c - 1);
  for (int i = 0; i < copy; ++i) lpName[i] = family[i];
  lpName[copy] = 0;
  return copy + 1;
}

// ------------------------------------------------------------ fonts installed for the process
// A scalable font resource made by CreateScalableFontResourceA names its TrueType
// file; AddFontResourceA installs a face (from such a resource or a font file) for
// this process, where the font mapper looks first, until RemoveFontResourceA.
namespace qz::gdi {
namespace {

constexpr char kResourceMagic[8] = {'Q', 'Z', 'F', 'O', 'T', '1', '\r', '\n'};
constexpr size_t kMaxResource = 4096;

struct InstalledFont {
  std::string resource;  // the path it was added under, as given (compared without case)
  engine::FontFileRef file;
  std::u16string family;
};

std::mutex& InstalledLock() {
  static std::mutex lock;
  return lock;
}
std::vector<InstalledFont>& Installed() {
  static auto* fonts = new std::vector<InstalledFont>;
  return *fonts;
}

std::string ReadSmallFile(const std::string& host, size_t limit, bool* tooLong) {
  std::ifstream in(host, std::ios::binary);
  std::string bytes;
  if (!in) return bytes;
  bytes.resize(limit + 1);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  *tooLong = bytes.size() > limit;
  return bytes;
}

}  // namespace

// The family a font file's face carries, empty when it cannot be read as a font.
std::u16string FamilyOf(const engine::FontFileRef& ref) {
  auto font = engine::Font::FromFile(ref, engine::FontRealization{});
  const IFIMETRICS* ifi = font ? FONTOBJ_pifi(font->get()) : nullptr;
  if (ifi == nullptr || ifi->dpwszFamilyName <= 0 || size_t(ifi->dpwszFamilyName) >= ifi->cjThis) return {};
  const auto* name = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFamilyName);
  const size_t room = (ifi->cjThis - size_t(ifi->dpwszFamilyName)) / sizeof(WCHAR);
  std::u16string family;
  for (size_t i = 0; i < room && name[i]; ++i) family += name[i];
  return family;
}

std::optional<engine::FontFileRef> InstalledFace(std::u16string_view family) {
  std::lock_guard<std::mutex> guard(InstalledLock());
  for (const InstalledFont& f : Installed())
    if (EqualsNoCase(f.family, family)) return f.file;
  return std::nullopt;
}

}  // namespace qz::gdi

qz::CharactersFace qz::LinkedFontFor(HDC hdc, std::u32string_view characters, LOGFONTW* font) {
  auto dc = gdi::DcOf(hdc);
  if (!dc || font == nullptr || dc->state.fontObject == nullptr || characters.empty()) return CharactersFace::None;
  auto rf = gdi::RealizeFont(*dc);
  if (!rf) return CharactersFace::None;
  gdi::RealizedFont* const face = const_cast<gdi::RealizedFont*>(rf->FaceHolding(characters));
  if (face == rf.get()) return CharactersFace::Own;
  if (face == nullptr) return CharactersFace::None;
  const std::u16string name = face->SelectingName();
  if (name.empty()) return CharactersFace::None;
  LOGFONTW lf = dc->state.fontObject->logfont;
  std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), WCHAR(0));
  std::copy(name.begin(), name.end(), lf.lfFaceName);
  lf.lfCharSet = DEFAULT_CHARSET;
  *font = lf;
  return CharactersFace::Linked;
}

std::uint64_t qz::FontFacesPicked() { return gdi::g_facesPicked; }

bool qz::LinkedFontFor(HDC hdc, char32_t character, LOGFONTW* font) {
  return LinkedFontFor(hdc, std::u32string_view(&character, 1), font) == CharactersFace::Linked;
}

namespace qz::gdi {

std::vector<engine::FontFileRef> InstalledFaceFiles() {
  std::lock_guard<std::mutex> guard(InstalledLock());
  std::vector<engine::FontFileRef> files;
  for (const InstalledFont& f : Installed()) files.push_back(f.file);
  return files;
}

}  // namespace qz::gdi

QZAPI BOOL WINAPI CreateScalableFontResourceA(DWORD, LPCSTR lpszFont, LPCSTR lpszFile, LPCSTR lpszPath) {
  if (lpszFont == nullptr || lpszFile == nullptr || *lpszFont == 0 || *lpszFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string file = Widen(lpszFile);
  if (lpszPath && *lpszPath) file = Widen(lpszPath) + u"\\" + file;
  const std::string fontHost = HostPath(file), resourceHost = HostPath(Widen(lpszFont));
  if (FamilyOf(engine::FontFileRef{fontHost, 0}).empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (std::ifstream(resourceHost).good()) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  const qz::FileOutcome written =
      qz::WriteUserFile(resourceHost, std::string(kResourceMagic, sizeof kResourceMagic) + fontHost, 0600,
                        qz::Writer::SystemsOwn);
  if (!written.ok()) {
    SetLastError(written.error);
    return FALSE;
  }
  return TRUE;
}

QZAPI int WINAPI AddFontResourceA(LPCSTR lpszFilename) {
  if (lpszFilename == nullptr || *lpszFilename == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string host = HostPath(Widen(lpszFilename));
  bool tooLong = false;
  const std::string head = ReadSmallFile(host, kMaxResource, &tooLong);
  engine::FontFileRef ref{host, 0};
  if (head.size() >= sizeof kResourceMagic && std::equal(kResourceMagic, kResourceMagic + sizeof kResourceMagic, head.begin())) {
    if (tooLong || head.size() == sizeof kResourceMagic) {
      SetLastError(ERROR_INVALID_DATA);
      return 0;
    }
    ref.path = head.substr(sizeof kResourceMagic);
  }
  // Every face of the file: each member of a collection.
  std::vector<InstalledFont> faces;
  for (ULONG index = 0; index < 64; ++index) {
    ref.index = index;
    const std::u16string family = FamilyOf(ref);
    if (family.empty()) break;
    faces.push_back(InstalledFont{lpszFilename, ref, family});
  }
  if (faces.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  std::lock_guard<std::mutex> guard(InstalledLock());
  for (InstalledFont& f : faces) Installed().push_back(std::move(f));
  ++gdi::g_installedChanges;
  return int(faces.size());
}

QZAPI BOOL WINAPI RemoveFontResourceA(LPCSTR lpFileName) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(InstalledLock());
  auto& fonts = Installed();
  // The first addition under this name, with every face it added.
  auto first = std::find_if(fonts.begin(), fonts.end(),
                            [&](const InstalledFont& f) { return lstrcmpiA(f.resource.c_str(), lpFileName) == 0; });
  if (first == fonts.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto last = first + 1;
  while (last != fonts.end() && last->file.index > (last - 1)->file.index &&
         lstrcmpiA(last->resource.c_str(), lpFileName) == 0)
    ++last;
  fonts.erase(first, last);
  ++gdi::g_installedChanges;
  return TRUE;
}

// Type 1 fonts built from the outlines a font hands out: charstrings in the font's
// own units, the eexec part and its encryption.
#include <cstdarg>
#include <cstring>

#include "DrvHeap.h"
#include "FontDownload.h"
#include "OutputFilter.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"

namespace {

// Turns glyph outlines into a Type 1 font program and writes it to the print stream.
// DefineType1Font writes the clear-text dictionary, opens the encrypted part and adds the first
// glyphs; WriteType1Glyph adds further ones, and WriteType1Trailer closes what was opened.
// ReopenType1Font enters a font defined earlier, so that glyphs can be added before another
// trailer. A glyph runs from OutlineCharstring into a Charstring buffer, is encrypted with the
// charstring key, and passes through WriteEexec, which encrypts it again. The running eexec key
// and the saved filter chain head belong to the device, so these calls must follow one another on
// the same device.
constexpr BYTE kLenIvBytes[4] = {0x47, 0x24, 0xB5, 0xCA};

// Charstring opcodes; an escaped one is 12 followed by its second byte.
enum : WORD {
  kHsbw = 13,
  // The low byte is the escape 12 and the high byte the second opcode byte; Command writes them in
  // that order, 12 then 7.
  kSbw = 0x070C,
  kRmoveto = 21,
  kHmoveto = 22,
  kVmoveto = 4,
  kRlineto = 5,
  kHlineto = 6,
  kVlineto = 7,
  kRrcurveto = 8,
  kVhcurveto = 30,
  kHvcurveto = 31,
  kClosepath = 9,
  kEndchar = 14,
};

const struct {
  const char* name;
  BYTE weightClass;
} kType1WeightTable[] = {
    {"Light", 3},  {"LightCondensed", 3},  {"Book", 5},   {"Medium", 6},         {"Roman", 6}, {"Regular", 6},
    {"Italic", 6}, {"MediumCondensed", 6}, {"Bold", 8},   {"BoldItalic", 8},     {"Demi", 7},  {"Poster", 8},
    {"Heavy", 9},  {"Black", 10},          {"BlackCondensed", 10}, {"BoldCondensed", 8},
};

// Takes the first entry in table order whose class is at least the weight, so reordering the table
// changes the answers: 0 to 3 give Light, 4 and 5 give Book, 6 gives Medium. A weight above 10
// matches nothing and gets the last entry.
const char* WeightName(BYTE weight) {
  for (const auto& w : kType1WeightTable)
    if (w.weightClass >= weight) return w.name;
  return kType1WeightTable[sizeof kType1WeightTable / sizeof kType1WeightTable[0] - 1].name;
}

// The procedure set's Latin encoding (LATENC): the ANSI code page's names from 128,
// the ASCII names from 32 and the accents and ligatures below 32.
const char* const kLatinGlyphNames[256] = {
    "grave", "acute", "circumflex", "tilde", "macron", "breve", "dotaccent", "dieresis", "ring", "cedilla",
    "hungarumlaut", "ogonek", "caron", "dotlessi", "fi", "fl", "Lslash", "lslash", "Zcaron", "zcaron", "minus",
    "fraction", "quotesinglbase", "quotedblbase", "florin", "ellipsis", "dagger", "daggerdbl", "perthousand",
    "guilsinglleft", "guilsinglright", "trademark", "space", "exclam", "quotedbl", "numbersign", "dollar",
    "percent", "ampersand", "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen",
    "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "colon",
    "semicolon", "less", "equal", "greater", "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
    "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash",
    "bracketright", "asciicircum", "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
    "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright",
    "asciitilde", ".notdef", "Euro", ".notdef", "quotesinglbase", "florin", "quotedblbase", "ellipsis",
    "dagger", "daggerdbl", "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", ".notdef", "Zcaron",
    ".notdef", ".notdef", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash",
    "emdash", "tilde", "trademark", "scaron", "guilsinglright", "oe", ".notdef", "zcaron", "Ydieresis", "space",
    "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section", "dieresis", "copyright",
    "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron", "degree", "plusminus",
    "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered", "cedilla", "onesuperior",
    "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown", "Agrave",
    "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla", "Egrave", "Eacute",
    "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis", "Eth", "Ntilde", "Ograve",
    "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply", "Oslash", "Ugrave", "Uacute", "Ucircumflex",
    "Udieresis", "Yacute", "Thorn", "germandbls", "agrave", "aacute", "acircumflex", "atilde", "adieresis",
    "aring", "ae", "ccedilla", "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute",
    "icircumflex", "idieresis", "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis",
    "divide", "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis",
};

// A charstring being built; the buffer grows by 512 bytes.
class Charstring {
 public:
  ~Charstring() { DrvHeapFree(p_); }
  // Empty again, its buffer kept.
  void Clear() { n_ = 0, ok_ = true; }
  // Makes room for more bytes after n_. The first buffer is 2048 bytes for small requests; a full
  // one of 2048 that needs 2050 becomes 2560. Growing moves the contents, so a pointer taken from
  // data() earlier is stale. A failed allocation clears ok_, and later writes are dropped until
  // Clear, so callers can build a whole glyph and test ok() once.
  bool Reserve(DWORD more) {
    if (!ok_) return false;
    if (n_ + more <= cap_) return true;
    const DWORD cap = n_ + more > cap_ + 512 ? n_ + more + 512 : (cap_ ? cap_ + 512 : 2048);
    auto* p = static_cast<BYTE*>(DrvHeapAlloc(cap));
    if (p == nullptr) return ok_ = false;
    if (p_) std::memcpy(p, p_, n_);
    DrvHeapFree(p_);
    p_ = p;
    cap_ = cap;
    return true;
  }
  void Bytes(const BYTE* b, DWORD n) {
    if (Reserve(n)) std::memcpy(p_ + n_, b, n), n_ += n;
  }
  void Number(LONG v) {
    if (Reserve(5)) n_ += EncodeCharstringNumber(v, p_ + n_);
  }
  // The command with its operands, in its shortest form.
  void Command(WORD op, int count, LONG a = 0, LONG b = 0, LONG c = 0, LONG d = 0, LONG e = 0, LONG f = 0) {
    LONG v[6] = {a, b, c, d, e, f};
    // With both vertical operands zero, hsbw carries the same facts in two numbers: the side
    // bearing a and the width c, which moves into the second slot.
    if (op == kSbw && b == 0 && d == 0) op = kHsbw, v[1] = c, count = 2;
    else if (op == kRlineto && b == 0) op = kHlineto, count = 1;
    else if (op == kRlineto && a == 0) op = kVlineto, v[0] = b, count = 1;
    else if (op == kRmoveto && b == 0) op = kHmoveto, count = 1;
    else if (op == kRmoveto && a == 0) op = kVmoveto, v[0] = b, count = 1;
    else if (op == kRrcurveto && b == 0 && e == 0) {
      // The curve starts horizontally and ends vertically, so the zero dy1 and dx3 are dropped: 10
      // 0 5 6 0 8 rrcurveto becomes 10 5 6 8 hvcurveto.
      op = kHvcurveto, count = 4;
      v[0] = a, v[1] = c, v[2] = d, v[3] = f;
    } else if (op == kRrcurveto && a == 0 && f == 0) {
      op = kVhcurveto, count = 4;
      v[0] = b, v[1] = c, v[2] = d, v[3] = e;
    }
    // Five bytes is the longest number and two the longest opcode. Reserving them together means a
    // command goes in whole or not at all, and the opcode bytes below can be stored without
    // another check.
    if (!Reserve(DWORD(5 * count + 2))) return;
    for (int i = 0; i < count; ++i) Number(v[i]);
    if ((op & 0xFF) == 12) {
      p_[n_++] = 12;
      p_[n_++] = BYTE(op >> 8);
    } else {
      p_[n_++] = BYTE(op);
    }
  }
  bool ok() const { return ok_; }
  BYTE* data() { return p_; }
  DWORD size() const { return n_; }

 private:
  BYTE* p_ = nullptr;
  DWORD n_ = 0, cap_ = 0;
  bool ok_ = true;
};

// An offset of zero or less, or one at or past the end of the structure, counts as no text and
// gives null.
const WCHAR* IfiText(const IFIMETRICS* ifi, PTRDIFF dp) {
  if (ifi == nullptr || dp <= 0 || ULONG(dp) >= ifi->cjThis) return nullptr;
  return reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + dp);
}

// The buffer is made an empty string first, so a face without this text still hands a terminated
// string to the clean-up call.
void SafeIfiName(const IFIMETRICS* ifi, PTRDIFF dp, char* out, DWORD cb) {
  out[0] = 0;
  if (const WCHAR* w = IfiText(ifi, dp)) WideToAnsi(out, w, cb);
  MakePostScriptSafeName(out);
}

// Decides the font's coordinate system. Widths, outline points and the FontMatrix must follow the
// same answer, or glyphs come out 16 times too large or too small.
bool FixedUnits(PsPdev* pdev, const IFIMETRICS* ifi) {
  return ifi != nullptr && ifi->fwdUnitsPerEm >= pdev->fonts.iUnitsPerEmThreshold;
}

// A 28.4 value in the font's units: (v + 7) >> 4 with the fixed flag.
LONG Units(LONG v, bool fixed) { return fixed ? (v + 7) >> 4 : v; }

// Integer square root rounded down, found bit by bit from the highest power of four not above v.
// For 25 the steps 16, 4 and 1 leave r at 16, 8 and then 5. Zero and negative input give 0.
LONGLONG IntSqrt(LONGLONG v) {
  if (v <= 0) return 0;
  LONGLONG r = 0, bit = LONGLONG(1) << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) v -= r + bit, r = (r >> 1) + bit;
    else r >>= 1;
    bit >>= 2;
  }
  return r;
}

}  // namespace

// Encrypts in place. The key for the next byte depends on the cipher byte just made, so data split
// over several calls decrypts correctly if the returned key is passed to the following call. The
// unsigned constants keep the product out of signed overflow, and the cast keeps its low 16 bits.
WORD EexecEncrypt(BYTE* bytes, DWORD count, WORD key) {
  for (DWORD i = 0; i < count; ++i) {
    const BYTE c = BYTE(bytes[i] ^ (key >> 8));
    key = WORD((c + key) * 52845u + 22719u);
    bytes[i] = c;
  }
  return key;
}

// Writes one to five bytes, so the caller must have five free. Zero becomes 139; 1000 becomes 250
// 124, since 892 is 3 * 256 + 124; -108 becomes 251 0.
DWORD EncodeCharstringNumber(LONG v, BYTE* out) {
  if (v >= -107 && v <= 107) {
    out[0] = BYTE(v + 139);
    return 1;
  }
  if (v >= 108 && v <= 1131) {
    out[0] = BYTE((v - 108) / 256 + 247);
    out[1] = BYTE((v - 108) % 256);
    return 2;
  }
  if (v >= -1131 && v <= -108) {
    out[0] = BYTE((-v - 108) / 256 + 251);
    out[1] = BYTE((-v - 108) % 256);
    return 2;
  }
  // Numbers beyond 1131 either way go as 255 and four bytes, high byte first. Through the unsigned
  // copy, -2000 gives FF FF F8 30.
  const DWORD u = DWORD(v);
  out[0] = 255;
  out[1] = BYTE(u >> 24);
  out[2] = BYTE(u >> 16);
  out[3] = BYTE(u >> 8);
  out[4] = BYTE(u);
  return 5;
}

// Encrypts and writes in pieces of up to 512 bytes. The copy into frame keeps the caller's bytes
// unchanged, since the encryption works in place. The key is stored back after each piece, so
// consecutive calls form one cipher stream; text written in between by another route is outside
// it.
void WriteEexec(PsPdev* pdev, const BYTE* bytes, DWORD count) {
  BYTE frame[512];
  WORD* key = EexecKeyOf(pdev);
  while (count > 0) {
    const DWORD n = count < sizeof frame ? count : DWORD(sizeof frame);
    std::memcpy(frame, bytes, n);
    *key = EexecEncrypt(frame, n, *key);
    if (FontDataAscii85(pdev)) WriteOutputChain(pdev, frame, n);
    else PsWriteHex(pdev, n, frame, kDataKindKeep);
    bytes += n;
    count -= n;
  }
}

// Formats text and sends it through the eexec cipher. The type_identity_t wrapper leaves the
// argument types to be deduced from the arguments alone, and the format is then matched against
// them. Text longer than 511 characters is cut, so long data belongs in WriteEexec.
template <class... Args>
void PrintfEexec(PsPdev* pdev, PsFormatText<std::type_identity_t<Args>...> format, Args... args) {
  char text[512];
  const size_t n = FormatString(text, sizeof text, format, args...);
  WriteEexec(pdev, reinterpret_cast<const BYTE*>(text), DWORD(n < sizeof text ? n : sizeof text - 1));
}

namespace {

// In ASCII85 text mode the rest of the font goes through the ASCII85 filter, which
// the procedure set's type1def decodes; the trailer pops back to the saved head.
bool PushAscii85Part(PsPdev* pdev) {
  static const WORD kinds[1] = {FILTER_ASCII85};
  static const void* const args[1] = {nullptr};
  static const char decode[] = "type1def\n";
  OutputFilter* previous = nullptr;
  if (!PushEncodedStretch(pdev, kinds, args, 1, decode, DWORD(sizeof decode - 1), &previous)) return false;
  *Type1ChainHeadOf(pdev) = previous;
  return true;
}

// The eexec operator itself goes out unencrypted. The key must be reset before the first encrypted
// byte, and the four leading bytes are there because the decrypter throws away that many; without
// them the start of the Private dictionary would be lost.
void BeginEexec(PsPdev* pdev) {
  PsWriteString(pdev, "currentfile eexec\n", kDataKindKeep);
  *EexecKeyOf(pdev) = kEexecKey;
  WriteEexec(pdev, kLenIvBytes, 4);
}

// Gives the font a .notdef with no outline and zero advance, used when there is no glyph list yet.
// If the buffer cannot be had, nothing is written.
void WriteEmptyNotdef(PsPdev* pdev) {
  Charstring cs;
  cs.Bytes(kLenIvBytes, 4);
  cs.Command(kSbw, 4, 0, 0, 0, 0);
  cs.Command(kEndchar, 0);
  if (!cs.ok()) return;
  EexecEncrypt(cs.data(), cs.size(), kCharstringKey);
  // The length counts the four leading bytes as well, because RD reads the encrypted string
  // exactly as it stands.
  PrintfEexec(pdev, "/.notdef %d RD ", INT32(cs.size()));
  WriteEexec(pdev, cs.data(), cs.size());
  PrintfEexec(pdev, " ND\n");
}

}  // namespace

// The Encoding array and the names in CharStrings are both chosen by this test. It must give the
// same answer while the font is defined and while glyphs are added, or codes would point to names
// the font lacks.
BOOL UsesLatinGlyphNames(PsPdev* pdev, const DownloadedFont* font, const IFIMETRICS* ifi) {
  return font != nullptr && font->fNamedGlyphs && ifi != nullptr && ifi->jWinCharSet == ANSI_CHARSET &&
         PsGetDownloadingFont(pdev) == 0;
}

const char* LatinGlyphName(DWORD code) { return code < 256 ? kLatinGlyphNames[code] : ".notdef"; }

// Leaves the eexec part and the CharStrings dictionary open on success, so glyphs may follow until
// WriteType1Trailer closes them. Returns FALSE without face metrics, or when the ASCII85 filter
// cannot be pushed, by which time the clear-text head has already been written.
BOOL DefineType1Font(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList, ULONG count,
                     DownloadedFont* font) {
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi == nullptr) return FALSE;
  font->iFormat = kDownloadType1;
  const bool fixed = FixedUnits(pdev, ifi);
  char name[kDownloadNameBytes];
  CopyBounded(name, font->szName, sizeof name);
  // The sub-font suffix comes from wNextCode as it stands here, before the glyphs below take
  // codes, and is added to both the font name and the full name.
  if (IsCompositeFont(font)) AppendSubFontSuffix(name, font->wNextCode);

  PsPrintf(pdev, "%%!FontType1-1.0: %s", name);
  PsWriteString(pdev, "\n% Converted from the outlines of a TrueType font.\n", kDataKindKeep);
  PsWriteString(pdev, "11 dict begin\n/FontInfo 8 dict dup begin\n", kDataKindKeep);
  char text[kDownloadNameBytes + 8];
  SafeIfiName(ifi, ifi->dpwszUniqueName, text, kDownloadNameBytes);
  if (IsCompositeFont(font)) AppendSubFontSuffix(text, font->wNextCode);
  PsPrintf(pdev, "/FullName (%s) def\n", text);
  SafeIfiName(ifi, ifi->dpwszFamilyName, text, kDownloadNameBytes);
  PsPrintf(pdev, "/FamilyName (%s) def\n", text);
  PsPrintf(pdev, "/Weight (%s) def\n", WeightName(ifi->panose.bWeight));
  // The angle comes in tenths of a degree and is turned into 24.8 fixed point: -120 becomes -3072,
  // which is -12 degrees.
  PsPrintf(pdev, "/ItalicAngle %f def\n", Fix24_8{INT32(ifi->lItalicAngle * 256 / 10)});
  PsPrintf(pdev, "/isFixedPitch %b def\n", INT32(ifi->jWinPitchAndFamily & 1));
  PsPrintf(pdev, "/UnderlinePosition %d def\n", INT32(ifi->fwdUnderscorePosition));
  PsPrintf(pdev, "/UnderlineThickness %d def\n", INT32(ifi->fwdUnderscoreSize));
  PsWriteString(pdev, "end def\n", kDataKindKeep);
  PsPrintf(pdev, "/FontName /%s def\n", name);
  PsWriteString(pdev, "/PaintType 0 def\n", kDataKindKeep);
  PsWriteString(pdev, "/FontType 1 def\n", kDataKindKeep);
  // Unrounded outlines stay in sixteenths of a unit, so the matrix divides by 16 times the em: an
  // em of 1000 gives 1/16000, while a rounded font of 2048 gives 1/2048.
  const INT32 units = fixed ? ifi->fwdUnitsPerEm : 16 * ifi->fwdUnitsPerEm;
  PsWriteString(pdev, "/FontMatrix [1 ", kDataKindKeep);
  PsPrintf(pdev, "%d div 0 0 1 %d", units, units);
  PsWriteString(pdev, " div 0 0] def\n", kDataKindKeep);
  PsWriteString(pdev, "/FontBBox [0 0 0 0]def\n", kDataKindKeep);
  PsWriteString(pdev, "/Encoding 256 array ", kDataKindKeep);
  // At most 255 glyphs are taken, at codes 0 to 254.
  const INT32 n = INT32(count < 255 ? count : 255);
  if (glyphList != nullptr && UsesLatinGlyphNames(pdev, font, ifi)) {
    PsWriteString(pdev, "def ", kDataKindKeep);
    PsWriteString(pdev, kLatinEncodingLoop, kDataKindKeep);
  } else {
    PsPrintf(pdev, "%d EA\n", n - 1);
    // Fills the codes from n to 255 with .notdef; with 200 glyphs that is 200 to 255. The loop
    // leaves the array on the stack for the closing def.
    PsPrintf(pdev, "%d", n);
    PsWriteString(pdev, " 1 255 {1 index exch /.notdef put} for def\n", kDataKindKeep);
  }
  // Leaves the font dictionary on the operand stack, where the encrypted part picks it up with dup
  // and 2 index.
  PsWriteString(pdev, "currentdict end\n", kDataKindKeep);
  *Type1ChainHeadOf(pdev) = nullptr;
  if (FontDataAscii85(pdev) && !PushAscii85Part(pdev)) return FALSE;
  BeginEexec(pdev);
  PrintfEexec(pdev, "dup/Private 8 dict dup begin");
  // RD takes the length from the stack and reads that many bytes after the single space that ends
  // its name, so the glyph headers must have exactly one space after RD.
  PrintfEexec(pdev, "/RD{string currentfile exch readstring pop}def");
  PrintfEexec(pdev, "/ND{def}def/NP{put}def");
  PrintfEexec(pdev, "/BlueValues[]def");
  PrintfEexec(pdev, "/MinFeature{16 16}def");
  PrintfEexec(pdev, "/password 5839 def ");
  switch (ifi->jWinCharSet) {
    case 0x80: case 0x81: case 0x86: case 0x88: case 0xA3: case 0xDE:
      PrintfEexec(pdev, "/LanguageGroup 1 def /RndStemUp false def ");
      break;
    default: break;
  }
  // The stack now holds the font twice, /Private and its dictionary; 2 index fetches the font for
  // /CharStrings. These two unfinished entries are what the two puts in the trailer store.
  PrintfEexec(pdev, "2 index /CharStrings 256 dict dup begin");
  if (glyphList == nullptr) {
    WriteEmptyNotdef(pdev);
    return TRUE;
  }
  // The first glyph serves as .notdef. Other codes that map to the same glyph are skipped below,
  // which keeps it from being written again under another name.
  WriteType1Glyph(pdev, pfo, pxo, glyphList[0], 0, 0, TRUE, font);
  for (INT32 code = 1; code < n; ++code)
    if (glyphList[code] != glyphList[0])
      WriteType1Glyph(pdev, pfo, pxo, glyphList[code], ULONG(glyphList[code]), DWORD(code), FALSE, font);
  return TRUE;
}

namespace {

// The charstring of a glyph's outline, its advance `width` in the font's units; FALSE
// when the outline cannot be read (width then holds the advance when it was read).
bool OutlineCharstring(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, HGLYPH hg, Charstring& cs, POINTL* width) {
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  GLYPHDATA* gd = nullptr;
  if (pxo == nullptr || ifi == nullptr ||
      FONTOBJ_cGetGlyphs(pfo, FO_PATHOBJ, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1 || gd == nullptr ||
      gd->gdf.ppo == nullptr)
    return false;
  const bool fixed = FixedUnits(pdev, ifi);

  // Side bearing and width, in the font's notional units (times 16).
  const LONG ax = gd->ptqD.x.HighPart, ay = gd->ptqD.y.HighPart;
  // The side bearing is a distance along the baseline, so it is scaled by the advance's direction:
  // an advance of (300, 400) has length 500, and a bearing of 50 becomes (30, 40). The 64-bit
  // products avoid overflow, and a zero advance leaves the bearing at zero.
  const LONGLONG length = IntSqrt(LONGLONG(ax) * ax + LONGLONG(ay) * ay);
  POINTL sb{0, 0}, w{ax, ay};
  if (length != 0) sb = POINTL{LONG(LONGLONG(gd->fxA) * ax / length), LONG(LONGLONG(gd->fxA) * ay / length)};
  if (!XFORMOBJ_bApplyXform(pxo, XF_INV_LTOL, 1, &sb, &sb) || !XFORMOBJ_bApplyXform(pxo, XF_INV_LTOL, 1, &w, &w))
    return false;
  *width = POINTL{Units(w.x, fixed), Units(-w.y, fixed)};

  cs.Bytes(kLenIvBytes, 4);
  // Every point is rounded where it lies and the steps are differences of rounded
  // points, so that contours close exactly.
  LONG cx = Units(sb.x, fixed), cy = Units(-sb.y, fixed);
  // The side bearing point becomes the current point, so cx and cy start there and the first
  // moveto is relative to it.
  cs.Command(kSbw, 4, cx, cy, width->x, width->y);
  PATHOBJ* ppo = gd->gdf.ppo;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd{};
  BOOL more;
  bool closeLast = false;
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    // An empty record is skipped, but continue still tests more, so the enumeration ends normally.
    if (pd.count == 0 || pd.pptfx == nullptr) continue;
    POINTL pts[3];
    ULONG i = 0;
    auto next = [&](POINTL* out) -> bool {
      POINTL p{pd.pptfx[i].x, pd.pptfx[i].y};
      ++i;
      if (!XFORMOBJ_bApplyXform(pxo, XF_INV_LTOL, 1, &p, &p)) return false;
      *out = POINTL{Units(p.x, fixed), Units(-p.y, fixed)};
      return true;
    };
    // The first point of such a record is the start of a contour. A record without the flag
    // carries on from the last point of the one before, which is why cx and cy live outside the
    // loop.
    if (pd.flags & PD_BEGINSUBPATH) {
      if (!next(&pts[0])) return false;
      cs.Command(kRmoveto, 2, pts[0].x - cx, pts[0].y - cy);
      cx = pts[0].x, cy = pts[0].y;
    }
    if (pd.flags & PD_BEZIERS) {
      // What remains after the start point must be groups of three: 7 points with a start make two
      // curves. Anything else fails, and the glyph is written empty.
      if ((pd.count - i) % 3 != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      while (i < pd.count) {
        for (POINTL& p : pts)
          if (!next(&p)) return false;
        // The operands are steps from one control point to the next, not offsets from the curve's
        // start.
        cs.Command(kRrcurveto, 6, pts[0].x - cx, pts[0].y - cy, pts[1].x - pts[0].x, pts[1].y - pts[0].y,
                   pts[2].x - pts[1].x, pts[2].y - pts[1].y);
        cx = pts[2].x, cy = pts[2].y;
      }
    } else {
      while (i < pd.count) {
        if (!next(&pts[0])) return false;
        cs.Command(kRlineto, 2, pts[0].x - cx, pts[0].y - cy);
        cx = pts[0].x, cy = pts[0].y;
      }
    }
    closeLast = (pd.flags & PD_CLOSEFIGURE) != 0;
  } while (more);
  if (closeLast) cs.Command(kClosepath, 0);
  cs.Command(kEndchar, 0);
  return cs.ok();
}

}  // namespace

// Adds one glyph to the open CharStrings dictionary. The code is used for the name in simple
// fonts, while index is what gets marked as downloaded; for .notdef nothing is marked.
void WriteType1Glyph(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, HGLYPH hg, ULONG index, DWORD code, BOOL notdef,
                     DownloadedFont* font) {
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  // A whole-face font names the glyph after its code in the Latin encoding. A code
  // the encoding leaves without a name cannot be shown, and writing its glyph under
  // /.notdef would put it in place of every missing glyph: it is left out.
  const char* latinName = nullptr;
  if (!notdef && UsesLatinGlyphNames(pdev, font, ifi)) {
    latinName = LatinGlyphName(code);
    if (std::strcmp(latinName, ".notdef") == 0) return;
  }
  // A glyph whose outline cannot be read comes from the engine empty, of the advance
  // the face's metrics state; one whose metrics cannot be read either goes as an empty
  // one of advance 0: the font keeps every name it is shown by, .notdef above all, and
  // the job goes on.
  Charstring cs;
  // Stays zero if the outline reader fails before it has the advance.
  POINTL width{0, 0};
  if (!OutlineCharstring(pdev, pfo, pxo, hg, cs, &width)) {
    // Drops whatever part of the outline was built before the failure, and clears a failed
    // allocation so that the short empty glyph can be tried.
    cs.Clear();
    cs.Bytes(kLenIvBytes, 4);
    cs.Command(kSbw, 4, 0, 0, width.x, width.y);
    cs.Command(kEndchar, 0);
    if (!cs.ok()) return;
  }
  // The charstring layer must go on first, as the interpreter removes the eexec layer while
  // reading the font and this one when it draws the glyph. Encryption does not change the size
  // printed below.
  EexecEncrypt(cs.data(), cs.size(), kCharstringKey);

  if (notdef) {
    PrintfEexec(pdev, "/.notdef %d RD ", INT32(cs.size()));
  } else if (latinName != nullptr) {
    PrintfEexec(pdev, "/%s %d RD ", latinName, INT32(cs.size()));
  } else {
    // A composite font's next code is taken after the early returns, so a glyph that is not
    // written uses up no code.
    if (IsCompositeFont(font)) code = NextSubFontCode(font, index);
    PrintfEexec(pdev, "/G%d %d RD ", INT32(code), INT32(cs.size()));
  }
  WriteEexec(pdev, cs.data(), cs.size());
  PrintfEexec(pdev, " ND\n");
  if (!notdef) MarkGlyphDownloaded(font, index);
}

// Puts an existing font's Private and CharStrings dictionaries back on the dictionary stack under
// a fresh eexec section. They already belong to the font, so the matching trailer call must pass
// newFont as FALSE.
void ReopenType1Font(PsPdev* pdev, const char* name) {
  *Type1ChainHeadOf(pdev) = nullptr;
  if (FontDataAscii85(pdev)) PushAscii85Part(pdev);
  BeginEexec(pdev);
  PrintfEexec(pdev, "/%s $origff dup /Private get begin /CharStrings get begin\n", name);
}

// Closes the two dictionaries, and for a new font stores CharStrings and then Private before
// defining it under its FontName. On a reopened font those puts would find no operands.
void WriteType1Trailer(PsPdev* pdev, BOOL newFont) {
  PrintfEexec(pdev, "\nend end\n");
  if (newFont) PrintfEexec(pdev, "put put dup /FontName get exch definefont pop\n");
  // The last encrypted text. Its mark stays on the stack for the cleartomark written after the
  // zeros.
  PrintfEexec(pdev, "mark currentfile closefile\n");
  // ASCII85 text mode ends its encoded part here: the zeros and cleartomark follow
  // as plain text, as in hex mode, and are read from the file itself once the
  // decoder has met its end (ASCII85 would make them a quarter longer).
  if (OutputFilter* head = *Type1ChainHeadOf(pdev)) {
    PopOutputFilters(pdev, head);
    *Type1ChainHeadOf(pdev) = nullptr;
  }
  for (int i = 0; i < 8; ++i)
    PsWriteString(pdev, "\n0000000000000000000000000000000000000000000000000000000000000000", kDataKindKeep);
  PsWriteString(pdev, "\ncleartomark\n", kDataKindKeep);
}

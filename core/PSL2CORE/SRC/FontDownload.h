// Fonts downloaded into the job: the PDEV's records of them, their names, the
// composite bookkeeping, the counted bit sets the text and DSC code use, and the
// Type 3 (bitmap) form.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// ---- counted bit sets: a bit count, then (count + 7) / 8 bytes, bit n in byte
// n / 8 at 1 << (n % 8). Every operation accepts a null set.
struct FontBitSet {
  DWORD cBits;
  BYTE abBits[1];
};
FontBitSet* CreateFontBitSet(DWORD cBits);  // all clear; NULL without memory
FontBitSet* CloneFontBitSet(const FontBitSet* set);
void ClearFontBitSet(FontBitSet* set);
void SetFontBit(FontBitSet* set, DWORD bit);
BOOL TestFontBit(const FontBitSet* set, DWORD bit);
void FreeFontBitSet(FontBitSet* set);

// ---- downloaded fonts
inline constexpr DWORD kDownloadNameBytes = 80;     // names are at most 79 bytes
inline constexpr DWORD kSubFontGlyphs = 250;        // glyphs per sub-font of a composite font
inline constexpr DWORD kCompositeGlyphCount = 256;  // fonts this large become composite
inline constexpr WORD kNoSubFontCode = 0xFFFF;

// The byte that shows a composite font's glyph number within its sub-font: codes 4
// to 253, the printable ASCII ones that need no escape in a PostScript string given
// out first, then the parentheses and the backslash, then the control codes, then
// the high half.
// Text in the glyphs a page uses first then reads as one byte a glyph in a string.
inline constexpr BYTE SubFontCodeByte(DWORD number) {
  const DWORD k = number % kSubFontGlyphs;
  if (k < 8) return BYTE(32 + k);                // 32..39
  if (k < 58) return BYTE(42 + k - 8);           // 42..91
  if (k < 92) return BYTE(93 + k - 58);          // 93..126
  if (k < 95) return BYTE("()\\"[k - 92]);       // 40, 41, 92
  if (k < 123) return BYTE(4 + k - 95);          // 4..31
  return BYTE(127 + k - 123);                    // 127..253
}
// The number `gls` of the procedure set takes for a composite glyph: it shows
// sub-font number ÷ 250 at byte number mod 250 + 4.
inline constexpr DWORD GlyphShowNumber(DWORD number) {
  return number / kSubFontGlyphs * kSubFontGlyphs + SubFontCodeByte(number) - 4;
}
inline constexpr FLONG kDownloadBitmapForm = 0x1;   // flKind: the Type 3 form

enum DownloadFormat : DWORD {
  kDownloadUndefined = 0,
  kDownloadType1 = 1,
  kDownloadType3 = 2,
  kDownloadType42 = 3,
};

struct DownloadedFont {
  ULONG iUniq;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  FLONG flKind;               // FO_SIM_BOLD, FO_SIM_ITALIC, kDownloadBitmapForm
  ULONG cGlyphs;
  HGLYPH* pGlyphHandles;      // handle of glyph i at index i
  BOOL fIdentityHandles;
  LONG lSize;                 // 24.8
  POINTL ptScale;             // (1000, 1000) through the font's transform
  char szName[kDownloadNameBytes];
  DWORD* pDownloaded;         // a bit per glyph index once the glyph was sent
  void* pType42;
  BOOL fType42Done;
  BOOL fNamedGlyphs;
  DWORD cSubFonts;
  BOOL fParentDefined;
  WORD wNextCode;             // the next sequential number of a composite font
  WORD* pCodeTable;           // per glyph index, its sequential number (kNoSubFontCode: none)
  DWORD iFormat;              // DownloadFormat
};

inline bool IsCompositeFont(const DownloadedFont* f) { return f->cGlyphs >= kCompositeGlyphCount; }
BOOL IsGlyphDownloaded(const DownloadedFont* f, ULONG index);
void MarkGlyphDownloaded(DownloadedFont* f, ULONG index);
// Gives the glyph its sequential number in a composite font (counted only without
// a code table) and answers the code the font holds it under: number % 250 + 4.
WORD NextSubFontCode(DownloadedFont* f, ULONG index);
// Clears the record and fills its identity from the font; allocates the handle
// list (identity), the downloaded bits and, above 250 glyphs, the code table.
// FALSE on a glyph count of 0 or without memory (the record is then freed).
BOOL InitDownloadedFont(DownloadedFont* f, FONTOBJ* pfo, ULONG cGlyphs, LONG lSize, XFORMOBJ* pxo, BOOL bitmapForm);
void FreeDownloadedFont(DownloadedFont* f);
// The temporary record of a whole-face download (DOWNLOADFACE): the font's identity,
// its glyphs named after the Latin encoding, the caller's handles for codes 0 to
// 255 and a 256-bit downloaded set; cGlyphs stays 0. FALSE without memory (the
// record is then freed).
inline constexpr ULONG kFaceGlyphListCount = 256;
inline constexpr ULONG kFaceGlyphListBytes = 4 + 4 * kFaceGlyphListCount;  // as DOWNLOADFACE passes it
BOOL InitFaceDownloadRecord(DownloadedFont* f, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList);

// The PDEV's table of downloaded fonts and its name counter (pDownloadState).
DownloadedFont* AddDownloadedFont(PsPdev* pdev);
DWORD DownloadedFontCount(const PsPdev* pdev);
DownloadedFont* DownloadedFontAt(PsPdev* pdev, DWORD i);
// Finds the record of this font and form (outline: Type 1 or 42; else Type 3).
DownloadedFont* FindDownloadedFont(PsPdev* pdev, FONTOBJ* pfo, BOOL outline, XFORMOBJ* pxo);
// Drops the newest record (a definition that failed).
void RemoveLastDownloadedFont(PsPdev* pdev);
// The name text output selects after a download.
void SetCurrentDownloadFontName(PsPdev* pdev, const char* name);
const char* CurrentDownloadFontName(const PsPdev* pdev);
// Binary font data as ASCII85 instead of hex (the text output's setting).
void SetFontDataAscii85(PsPdev* pdev, BOOL on);
BOOL FontDataAscii85(const PsPdev* pdev);
// The eexec key of the PDEV's open eexec part.
WORD* EexecKeyOf(PsPdev* pdev);
// The output chain's head from before the ASCII85 filter of a Type 1 font's eexec part.
struct OutputFilter** Type1ChainHeadOf(PsPdev* pdev);
// The counter the next full download name uses (a new PDEV starts at 1).
void SetDownloadNameCounter(PsPdev* pdev, DWORD value);
// Empties the table ("flushfonts" and a new PDEV); the name counter stays.
void ClearDownloadState(PsPdev* pdev);
void FreeDownloadState(PsPdev* pdev);

// ---- names
// The download name of a font into name (kDownloadNameBytes). The plain form is the
// face name and the simulation letters; the full form adds the transformed em, the
// PDEV's name counter (which advances) and a CRC-32 that keeps names unique, and
// always fits 79 bytes.
void MakeDownloadFontName(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, BOOL plain, char* name);
// Appends the sub-font suffix of sequential number n: "_" n / 25000, (n / 250) % 100.
void AppendSubFontSuffix(char* name, DWORD n);
// In place: a name every byte of which is part of one PostScript name token.
void MakePostScriptSafeName(char* name);

// ---- guarded blocks: PostScript run under stopped, the dictionary stack brought
// back to its depth on an error.
void BeginGuardedBlock(PsPdev* pdev);
void EndGuardedBlock(PsPdev* pdev);

// ---- the Type 3 form
// The font's header up to its open dictionary; the trailer closes it. glyphList:
// the caller's 256 handles for codes 0 to 255, or NULL. Always TRUE.
BOOL DefineType3Font(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList, ULONG count,
                     DownloadedFont* font);
// One glyph entry of the open Type 3 font: nothing when its bitmap cannot be had.
void WriteType3Glyph(PsPdev* pdev, FONTOBJ* pfo, HGLYPH hg, ULONG index, DWORD code, BOOL notdef,
                     DownloadedFont* font, BOOL markDownloaded);
// A glyph bitmap as a string, or above 65535 bytes as a procedure that hands out
// its strings in turn (restarted by the font's BuildGlyph).
void WriteGlyphBitmapData(PsPdev* pdev, const GLYPHBITS* bits);
// The Type 3 font's ending: "end" and, for a new font, its definition.
void WriteType3Trailer(PsPdev* pdev, const char* name, BOOL newFont);
// Opens an existing Type 3 font for added glyphs.
void ReopenType3Font(PsPdev* pdev, const char* name);

// ---- glyph names of a whole-face download: an ANSI face whose record names its
// glyphs, in a job that is not a font-download job, encodes its codes with the
// procedure set's Latin encoding and names each glyph after its code there.
BOOL UsesLatinGlyphNames(PsPdev* pdev, const DownloadedFont* font, const IFIMETRICS* ifi);
// The glyph name of a code in that encoding, without the slash (".notdef" where
// the encoding has none).
const char* LatinGlyphName(DWORD code);
inline constexpr char kLatinEncodingLoop[] =
    "0 1 255 { Encoding exch dup LATENC exch 1 add get dup 0 eq { pop /.notdef } if put }for\n";

// ---- the Type 1 form (charstrings from the outlines in the font's own units)
inline constexpr WORD kEexecKey = 55665;
inline constexpr WORD kCharstringKey = 4330;
// Encrypts in place with the Type 1 cipher; answers the key that follows.
WORD EexecEncrypt(BYTE* bytes, DWORD count, WORD key);
// One charstring number: 1, 2 or 5 bytes into out.
DWORD EncodeCharstringNumber(LONG v, BYTE* out);
// Encrypted bytes of the open eexec part (hex, or raw into the ASCII85 filter).
void WriteEexec(PsPdev* pdev, const BYTE* bytes, DWORD count);
// The font up to its open CharStrings dictionary; the trailer closes it. glyphList:
// the caller's 256 handles for codes 0 to 255, or NULL.
BOOL DefineType1Font(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList, ULONG count,
                     DownloadedFont* font);
// One charstring of the open font: nothing when the outline cannot be had.
void WriteType1Glyph(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, HGLYPH hg, ULONG index, DWORD code, BOOL notdef,
                     DownloadedFont* font);
// Opens the CharStrings of a defined font for added glyphs.
void ReopenType1Font(PsPdev* pdev, const char* name);
// Closes the eexec part; a new font is defined.
void WriteType1Trailer(PsPdev* pdev, BOOL newFont);

// ---- the Type 42 form (the TrueType data itself; glyph data sent as text needs it)
struct Type42State;
Type42State* CreateType42State();  // cleared; NULL without memory
void DeleteType42State(Type42State* s);
WORD Type42GlyphCount(const Type42State* s);  // 0 until a file was read
// A glyph's data, its components first (each glyph once; composites at most 16 deep
// and never through themselves). Without a PDEV the glyph is only walked.
BOOL AddType42GlyphData(PsPdev* pdev, DownloadedFont* font, Type42State* s, DWORD glyph);
// Reads the tables the font needs from a TrueType file (of a collection, the face
// of that name), checking every offset and length: FALSE for a file it cannot use.
BOOL ParseTrueTypeForType42(Type42State* s, const BYTE* file, DWORD size, const WCHAR* face);
// Reads only the character map's codes 0 to 255, of a TrueType or an OpenType (CFF)
// file, for Type42CodeGlyph (with horizontalMetrics the advance widths too, for
// Type42CodeWidths); the state is not fit for a download.
BOOL ParseCharacterMapForType42(Type42State* s, const BYTE* file, DWORD size, const WCHAR* face,
                                BOOL horizontalMetrics = FALSE);
// The font with its sfnts and glyph 0. FALSE (the state freed) when the file cannot
// be used: the driver then downloads the font as Type 1.
BOOL DefineType42Font(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList, ULONG count,
                      DownloadedFont* font);
// The glyph's data (components first) and its character; useCodeMap: the code is a
// character code looked up in the font's cmap.
void AddType42Char(PsPdev* pdev, FONTOBJ* pfo, HGLYPH hg, DWORD code, BOOL keepBit, DownloadedFont* font,
                   BOOL useCodeMap);
DWORD Type42AdvanceWidth(const DownloadedFont* font, DWORD code);
// The glyph the font's character map gives a code (0: none, or not read yet).
DWORD Type42CodeGlyph(const Type42State* s, DWORD code);
// The advance widths of codes first to first + count - 1 in thousandths of the em, of
// a state whose character map was read: FALSE when the face lacks one of them or has
// no metrics.
BOOL Type42CodeWidths(const Type42State* s, DWORD first, DWORD count, double* milliEm);
void FreeFontType42State(DownloadedFont* font);
// After glyphs were added to a defined font.
void WriteType42Trailer(PsPdev* pdev, const char* name);

// ---- the driver
// The question the instance's event hook (event 38) answers for a font: 1, 3 or 42
// in iAnswer choose Type 1, Type 3 or Type 42.
struct FontFormatQuery {
  LOGFONTW* plf;
  FONTOBJ* pfo;
  LONG iAnswer;
};
// The LOGFONTW of the question, from the font's IFIMETRICS.
void FillFontQuery(FONTOBJ* pfo, LOGFONTW* lf);
// Type 42 (TRUE) or Type 1 for an outline font: the download format setting, or the
// hook's answer when the instance answers event 38; the model's exclusion list
// without the hook; and only where the model allows Type 42.
BOOL ChooseType42(PsPdev* pdev, FONTOBJ* pfo);
// Whether the core can download and show the face of pfo: its metrics, its transform
// and its glyphs. Text output asks before it writes anything for a downloaded face.
BOOL CanDownloadFace(FONTOBJ* pfo);
// Outline (Type 1 or 42: TRUE) or bitmap (Type 3) form for a font.
BOOL ChooseOutlineDownload(PsPdev* pdev, FONTOBJ* pfo);
// Downloads what a text run needs of a font: its record and definition the first
// time (a font of 256 glyphs or more as a composite font of sub-fonts of 250), then
// the glyphs not yet sent. On success CurrentDownloadFontName is the font to select.
BOOL DownloadTrueTypeFont(PsPdev* pdev, FONTOBJ* pfo, STROBJ* pstro, BOOL outline, BOOL* trailerWritten);
BOOL DownloadFontGlyphs(PsPdev* pdev, FONTOBJ* pfo, const HGLYPH* glyphs, ULONG count, BOOL outline,
                        BOOL* trailerWritten);
// Sends the glyphs not yet sent, reopening the font (or each sub-font) as needed;
// TRUE when a font is left open for the caller's trailer (its name in openName).
// The whole face at once under its plain name (DOWNLOADFACE): Type 1 or Type 42,
// with the caller's handles for codes 0 to 255 (kFaceGlyphListCount of them). On
// success CurrentDownloadFontName is the font's name.
BOOL DownloadFace(PsPdev* pdev, FONTOBJ* pfo, const HGLYPH* glyphList);
// The handles of codes 0 to 255 by the font's own character map: through its
// Unicode map for a text face (codes 0x80 to 0x9F as the ANSI code page has them),
// the codes themselves for a symbol face; 0 where the map has nothing.
void FaceGlyphsByCharacterMap(FONTOBJ* pfo, HGLYPH* glyphList);
// The advance widths of the printable ASCII characters (0x20 to 0x7E) of a text face
// in thousandths of the em, from its own metrics; FALSE when they cannot be read or
// the face lacks one of them.
inline constexpr ULONG kPrintableAsciiFirst = 0x20, kPrintableAsciiCount = 0x7F - 0x20;
BOOL FaceAsciiWidths(FONTOBJ* pfo, double* milliEm);
BOOL AddNeededGlyphs(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, DownloadedFont* f, const HGLYPH* glyphs, ULONG count,
                     BOOL justDefined, char* openName, BOOL* wrote);

// Text output: one STROBJ in one FONTOBJ as PostScript. The font is a printer font
// (device font), a TrueType font drawn with a printer font that stands in for it, or
// a TrueType font the core downloads; runs are shown with the procedure set's show
// operators, with the opaque rectangle, the underline and strike-out rectangles.
// Substitution, device-font matching and the encoding vectors of single-byte printer
// fonts are here too.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// The state of one text call, handed to every step.
struct TextRunState {
  FLONG flAccel;
  ULONG iDeviceFont;      // 1-based device font (the face, or the substitute)
  BOOL fSubstituted;      // a TrueType font drawn with a device font
  BOOL fRunInGlyphSet;    // device path: the run's characters are in the font's glyph set
  BOOL fDevicePath;       // device font or substituted; 0: downloaded
  BOOL fUseDeviceFont;    // this run is drawn with the device font
  DWORD dwReserved1;
  BOOL fSimItalic;        // the core slants the font (_SIF)
  BOOL fSimBold;          // the core emboldens the font (_sbld, B shows)
  DWORD fBoldAlongBaseline;  // ... growing it along its baseline only, as the engine does (_sbldf)
  BOOL fDbcsFont;
  DWORD adwRun[10];       // cleared at each run
};

// ---- the PDEV's text state (created on first use, freed with the PDEV)
void FreeTextState(PsPdev* pdev);
// A job going on in a new PDEV (ResetPDEV) keeps its font memory account.
void MoveTextState(PsPdev* to, PsPdev* from);
// The font-memory budget and the font limit of a new PDEV.
void InitFontVmAccounting(PsPdev* pdev);
// Charges a downloaded font against the printer's font memory; when the font count
// or the budget would be passed, the downloaded fonts are flushed first.
void AccountFontVm(PsPdev* pdev, FONTOBJ* pfo, DWORD cost);
// Takes back bytes charged (a Type 42 font that became Type 1).
void ReleaseFontVm(PsPdev* pdev, DWORD cost);
DWORD FontVmUsed(const PsPdev* pdev);
DWORD FontVmCount(const PsPdev* pdev);
// Writes "flushfonts" and forgets every downloaded font and the memory they held.
BOOL FlushDownloadedFonts(PsPdev* pdev);
// Text strings as ASCII85 instead of PostScript string literals.
void SetTextStringsAscii85(PsPdev* pdev, BOOL on);

BOOL EmitSelectFont(PsPdev* pdev, TextRunState* trs, BOOL reencoded, BOOL bitmap, BOOL vertical);
// Selects the run's font, downloading the glyphs it shows: those of the run given
// (runGlyphs), else those of the whole string.
BOOL SelectRunFont(PsPdev* pdev, FONTOBJ* pfo, STROBJ* pstro, TextRunState* trs, ULONG runCount = 0,
                   const GLYPHPOS* runGlyphs = nullptr);
BOOL ShowGlyphRun(PsPdev* pdev, ULONG count, GLYPHPOS* pgp, FONTOBJ* pfo, TextRunState* trs, const WCHAR* pwc);

// The run enumerator over a device-path STROBJ: runs whose characters the device
// font's glyph set does or does not hold.
HRESULT CreateRunEnumerator(PsPdev* pdev, STROBJ* pstro, FONTOBJ* pfo, TextRunState* trs);
BOOL NextRun(PsPdev* pdev, ULONG* count, GLYPHPOS** pgp);
BOOL CurrentRunInSet(PsPdev* pdev);
void DestroyRunEnumerator(PsPdev* pdev);

// ---- substitution and matching
// The PDEV's substitution table: printer data "TTFontSubTable" (its size in
// "TTFontSubTableSize"), else the model's default pairs.
BOOL LoadFontSubstitutionTable(PsPdev* pdev);
ULONG FindDeviceFontByName(PsPdev* pdev, const char* name);
struct MatchSimulations {
  BOOL fBold;
  BOOL fItalic;
};
// By the face's name or the table; `sims` receives what the printer font lacks of the
// style asked for (the face's own and the engine's simulations).
ULONG FindSubstituteDeviceFont(PsPdev* pdev, FONTOBJ* pfo, BOOL* pfByName, MatchSimulations* sims = nullptr);
ULONG MatchDeviceFont(PsPdev* pdev, FONTOBJ* pfo, MatchSimulations* sims);
// The slant of a simulated italic of printer font `face`: the tangent of the italic
// angle of its family's slanted face, or of 12 degrees (the slant the engine gives
// the faces it downloads) for a family without one. Emitted as "%f _sslant" before
// the font is slanted with _SIF or _SVF.
double SimulatedSlant(PsPdev* pdev, ULONG face);
BOOL EmitSimulatedSlant(PsPdev* pdev, ULONG face);
// The re-encoding procedure set, once in the job.
void SendReencodeProcset(PsPdev* pdev);
void EmptyDeviceFontMatchCache(PsPdev* pdev);
// Cuts "MT" and "PS" endings and trailing blanks (never the first character).
void TrimFontNameSuffix(char* name);

// ---- encoding vectors
inline constexpr DWORD kEncodingVectorCount = 7;
struct EncodingVector {
  const char* pszName;
  DWORD dwMask;
  WORD awChars[256];
};
const EncodingVector* EncodingVectorAt(DWORD i);
// The OR of the masks of the vectors that hold the character.
DWORD CharacterEncodingMask(WCHAR c);
// The byte code of the character in the vector of that mask; -1 when it has none.
INT32 EncodeCharacter(DWORD mask, WCHAR c);

// One stretch of a device-font run that one encoding covers.
struct EncodingRun {
  const WCHAR* pwc;       // the stretch's characters
  GLYPHPOS* pgp;
  ULONG cStretch;
  ULONG cRemaining;
  DWORD dwMaskLow;
  DWORD dwMaskHigh;
  BOOL fSymbol;
  BOOL fSoftFont;
  BOOL fInGlyphSet;
  BOOL fFaceGlyphs;       // pgp holds the TrueType face's glyphs (a printer font stands in)
  ULONG iDeviceFont;
};
void StartEncodingRun(PsPdev* pdev, EncodingRun* run, ULONG face, const WCHAR* pwc, GLYPHPOS* pgp, ULONG count,
                      BOOL inGlyphSet);
// The next stretch; FALSE when nothing remains. A first character that no vector
// holds makes a stretch of that one character with mask 0.
BOOL SplitEncodingRun(PsPdev* pdev, EncodingRun* run);
void RememberFontEncodings(PsPdev* pdev, const EncodingRun* run);
// The mask the stretch is written in (reencoding the printer font when needed); 0
// when no vector covers it.
DWORD ReencodeDeviceFont(PsPdev* pdev, const EncodingRun* run, TextRunState* trs, FONTOBJ* pfo);
// The stretch's byte codes; FALSE when a glyph cannot be coded.
BOOL MapRunToEncoding(PsPdev* pdev, const EncodingRun* run, DWORD mask, BYTE* codes);

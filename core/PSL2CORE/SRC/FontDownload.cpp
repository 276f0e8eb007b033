// Fonts downloaded into the job: records, names, bit sets and the Type 3 form.
#include "FontDownload.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "DrvHeap.h"
#include "OutputFilter.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"

// The PDEV's download state behind pDownloadState.
struct DownloadState {
  // Fonts in use; the slots from here up to cCapacity are spare. AddDownloadedFont grows the array
  // and RemoveLastDownloadedFont only lowers this count.
  DWORD cFonts;
  DWORD cCapacity;
  DownloadedFont* pFonts;
  DWORD dwNameCounter;  // 1 for a new PDEV; wraps from 0xFFFFFFFF to 1
  BOOL fAscii85;
  WORD wEexecKey;
  // CurrentDownloadFontName hands out a pointer to this buffer, so the text behind it changes with
  // the next SetCurrentDownloadFontName and is gone after FreeDownloadState.
  char szCurrentFont[kDownloadNameBytes];
  OutputFilter* pType1ChainHead;
};

namespace {

// Null until StateFor has run once for this PDEV. The readers use this form, so that a mere
// question does not allocate anything.
DownloadState* State(const PsPdev* pdev) { return pdev->fonts.pDownloadState; }

// Creates the state on first use, with the name counter at 1 and the rest zero, which makes hex
// the default for font data. Null only without memory; the setters then drop their value.
DownloadState* StateFor(PsPdev* pdev) {
  if (pdev->fonts.pDownloadState == nullptr) {
    auto* s = static_cast<DownloadState*>(DrvHeapAllocZeroed(sizeof(DownloadState)));
    if (s == nullptr) return nullptr;
    s->dwNameCounter = 1;
    pdev->fonts.pDownloadState = s;
  }
  return State(pdev);
}

// The transform's fingerprint, by which bitmap fonts of different sizes or rotations are told
// apart. A missing or failing transform gives (0, 0), so all such fonts compare equal in scale.
POINTL ScalePoint(XFORMOBJ* pxo) {
  POINTL p{1000, 1000};
  if (pxo == nullptr || !XFORMOBJ_bApplyXform(pxo, XF_LTOL, 1, &p, &p)) return POINTL{0, 0};
  return p;
}

// An offset of 0 means that the metrics lack the string. Offsets are in bytes from the start of
// the IFIMETRICS, hence the step through a BYTE pointer.
const WCHAR* IfiString(const IFIMETRICS* ifi, PTRDIFF dp) {
  if (ifi == nullptr || dp <= 0 || ULONG(dp) >= ifi->cjThis) return nullptr;
  return reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + dp);
}

// The face name in the ANSI code page, at most `limit` bytes.
void FaceName(FONTOBJ* pfo, char* out, DWORD limit) {
  // Set first, so that a font without metrics or a face name leaves an empty string. The caller's
  // buffer must hold limit + 1 bytes, the terminator included.
  out[0] = 0;
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  const WCHAR* face = IfiString(ifi, ifi ? ifi->dpwszFaceName : 0);
  if (face == nullptr) return;
  char buffer[256];
  WideToAnsi(buffer, face, sizeof buffer);
  CopyBounded(out, buffer, limit + 1);
}

// The size counts the terminator, and a letter that would not leave room for it is omitted. Italic
// comes before bold, so a font with both simulations ends in "ib".
void AppendSimulations(char* name, size_t size, FLONG fl) {
  size_t n = std::strlen(name);
  if ((fl & FO_SIM_ITALIC) && n + 1 < size) name[n++] = 'i';
  if ((fl & FO_SIM_BOLD) && n + 1 < size) name[n++] = 'b';
  name[n] = 0;
}

// The range test must come first: strchr also finds the terminator, so a zero byte would otherwise
// count as listed. A space is not dropped here; MakeDownloadFontName turns it into an underscore.
bool DroppedFromName(unsigned char c) {
  return c < 32 || c > 126 || std::strchr("\\/.,()[]<>{}%!", c) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- bit sets
FontBitSet* CreateFontBitSet(DWORD cBits) {
  // Widening before adding 7 keeps a count near the DWORD limit from wrapping on 64-bit builds.
  // Ten bits need 4 + 2 = 6 bytes, which is less than the padded structure, so the structure's own
  // size is the minimum allocated.
  const SIZE_T cb = sizeof(DWORD) + (SIZE_T(cBits) + 7) / 8;
  auto* set = static_cast<FontBitSet*>(DrvHeapAllocZeroed(cb < sizeof(FontBitSet) ? sizeof(FontBitSet) : cb));
  if (set != nullptr) set->cBits = cBits;
  return set;
}

FontBitSet* CloneFontBitSet(const FontBitSet* set) {
  if (set == nullptr) return nullptr;
  FontBitSet* copy = CreateFontBitSet(set->cBits);
  if (copy != nullptr) std::memcpy(copy->abBits, set->abBits, (SIZE_T(set->cBits) + 7) / 8);
  return copy;
}

void ClearFontBitSet(FontBitSet* set) {
  if (set != nullptr) std::memset(set->abBits, 0, (SIZE_T(set->cBits) + 7) / 8);
}

// A bit at or beyond the count is ignored, not grown into. Bit 10 is byte 1, mask 4.
void SetFontBit(FontBitSet* set, DWORD bit) {
  if (set != nullptr && bit < set->cBits) set->abBits[bit / 8] |= BYTE(1u << (bit % 8));
}

BOOL TestFontBit(const FontBitSet* set, DWORD bit) {
  return set != nullptr && bit < set->cBits && (set->abBits[bit / 8] & (1u << (bit % 8))) != 0;
}

void FreeFontBitSet(FontBitSet* set) { DrvHeapFree(set); }

// ---------------------------------------------------------------- records
BOOL IsGlyphDownloaded(const DownloadedFont* f, ULONG index) {
  // A face record from InitFaceDownloadRecord has cGlyphs 0, so the range test fails for every
  // index: its glyphs read as not sent, and MarkGlyphDownloaded leaves its bits alone.
  return f->pDownloaded != nullptr && index < f->cGlyphs && (f->pDownloaded[index / 32] >> (index % 32)) & 1;
}

void MarkGlyphDownloaded(DownloadedFont* f, ULONG index) {
  if (f->pDownloaded != nullptr && index < f->cGlyphs) f->pDownloaded[index / 32] |= 1u << (index % 32);
}

// Each call uses up a number, even when the glyph already has one, so call it once per glyph. The
// returned byte alone does not identify the glyph: numbers 1 and 251 both give 33, in sub-fonts 0
// and 1. The full number is kept in the code table.
WORD NextSubFontCode(DownloadedFont* f, ULONG index) {
  const WORD number = f->wNextCode++;
  if (f->pCodeTable != nullptr && index < f->cGlyphs) f->pCodeTable[index] = number;
  return WORD(SubFontCodeByte(number));
}

BOOL InitDownloadedFont(DownloadedFont* f, FONTOBJ* pfo, ULONG cGlyphs, LONG lSize, XFORMOBJ* pxo,
                        BOOL bitmapForm) {
  // Clears without freeing, so the record must not own buffers yet; one in use has to go through
  // FreeDownloadedFont first.
  std::memset(f, 0, sizeof *f);
  if (pfo == nullptr || cGlyphs == 0) return FALSE;
  f->iUniq = pfo->iUniq;
  f->iTTUniq = pfo->iTTUniq;
  f->iFile = pfo->iFile;
  // The mask matters: the engine's raster type bit has the same value as kDownloadBitmapForm, and
  // unmasked it would make an outline record look like a bitmap one.
  f->flKind = (pfo->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC)) | (bitmapForm ? kDownloadBitmapForm : 0);
  f->lSize = lSize;
  f->ptScale = ScalePoint(pxo);
  f->cGlyphs = cGlyphs;
  f->pGlyphHandles = static_cast<HGLYPH*>(DrvHeapAlloc(SIZE_T(cGlyphs) * sizeof(HGLYPH)));
  // One bit per glyph, rounded up to whole DWORDs: 33 glyphs take two. Zeroed, because a clear bit
  // means not sent yet.
  f->pDownloaded = static_cast<DWORD*>(DrvHeapAllocZeroed((SIZE_T(cGlyphs) + 31) / 32 * sizeof(DWORD)));
  if (cGlyphs > kSubFontGlyphs) f->pCodeTable = static_cast<WORD*>(DrvHeapAlloc(SIZE_T(cGlyphs) * sizeof(WORD)));
  // The record was cleared at the start, so whichever allocations failed are null here and the
  // common release can take a half-built record.
  if (f->pGlyphHandles == nullptr || f->pDownloaded == nullptr || (cGlyphs > kSubFontGlyphs && !f->pCodeTable)) {
    FreeDownloadedFont(f);
    return FALSE;
  }
  for (ULONG i = 0; i < cGlyphs; ++i) f->pGlyphHandles[i] = i;
  f->fIdentityHandles = TRUE;
  // Number 0 is a real number, the first one given out, so unnumbered glyphs need a marker of
  // their own.
  if (f->pCodeTable != nullptr)
    for (ULONG i = 0; i < cGlyphs; ++i) f->pCodeTable[i] = kNoSubFontCode;
  return TRUE;
}

BOOL InitFaceDownloadRecord(DownloadedFont* f, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList) {
  std::memset(f, 0, sizeof *f);
  if (pfo == nullptr || glyphList == nullptr) return FALSE;
  f->iUniq = pfo->iUniq;
  f->iTTUniq = pfo->iTTUniq;
  f->iFile = pfo->iFile;
  f->flKind = pfo->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC);
  f->ptScale = ScalePoint(pxo);
  f->fNamedGlyphs = TRUE;
  f->pGlyphHandles = static_cast<HGLYPH*>(DrvHeapAlloc(kFaceGlyphListCount * sizeof(HGLYPH)));
  f->pDownloaded = static_cast<DWORD*>(DrvHeapAllocZeroed(kFaceGlyphListCount / 32 * sizeof(DWORD)));
  if (f->pGlyphHandles == nullptr || f->pDownloaded == nullptr) {
    FreeDownloadedFont(f);
    return FALSE;
  }
  // The record keeps its own copy, so the caller's list need not outlive this call. These handles
  // are arbitrary, and fIdentityHandles therefore stays FALSE.
  std::memcpy(f->pGlyphHandles, glyphList, kFaceGlyphListCount * sizeof(HGLYPH));
  return TRUE;
}

// Releases what the record owns but not the record itself, which sits in the PDEV's table or with
// the caller. The Type 42 state goes before the clearing, which would wipe the pointer to it.
void FreeDownloadedFont(DownloadedFont* f) {
  if (f == nullptr) return;
  DrvHeapFree(f->pGlyphHandles);
  DrvHeapFree(f->pDownloaded);
  DrvHeapFree(f->pCodeTable);
  FreeFontType42State(f);
  std::memset(f, 0, sizeof *f);
}

// Growing moves the records, so any DownloadedFont pointer obtained earlier is invalid after this
// call. The new record is already counted: if its definition fails, RemoveLastDownloadedFont has
// to take it out again.
DownloadedFont* AddDownloadedFont(PsPdev* pdev) {
  DownloadState* s = StateFor(pdev);
  if (s == nullptr) return nullptr;
  if (s->cFonts == s->cCapacity) {
    const DWORD capacity = s->cCapacity ? s->cCapacity * 2 : 8;
    auto* fonts = static_cast<DownloadedFont*>(DrvHeapAllocZeroed(SIZE_T(capacity) * sizeof(DownloadedFont)));
    if (fonts == nullptr) return nullptr;
    // The buffers that the records own move along with their pointers. That is why only the old
    // array is freed below, without FreeDownloadedFont on its entries.
    if (s->pFonts != nullptr) std::memcpy(fonts, s->pFonts, SIZE_T(s->cFonts) * sizeof(DownloadedFont));
    DrvHeapFree(s->pFonts);
    s->pFonts = fonts;
    s->cCapacity = capacity;
  }
  DownloadedFont* f = &s->pFonts[s->cFonts++];
  std::memset(f, 0, sizeof *f);
  return f;
}

void RemoveLastDownloadedFont(PsPdev* pdev) {
  DownloadState* s = State(pdev);
  if (s == nullptr || s->cFonts == 0) return;
  // The count drops first, which makes it the index of the newest record. The array keeps its
  // capacity.
  FreeDownloadedFont(&s->pFonts[--s->cFonts]);
}

void SetCurrentDownloadFontName(PsPdev* pdev, const char* name) {
  if (DownloadState* s = StateFor(pdev)) CopyBounded(s->szCurrentFont, name, sizeof s->szCurrentFont);
}

const char* CurrentDownloadFontName(const PsPdev* pdev) { return State(pdev) ? State(pdev)->szCurrentFont : ""; }

DWORD DownloadedFontCount(const PsPdev* pdev) { return State(pdev) ? State(pdev)->cFonts : 0; }

DownloadedFont* DownloadedFontAt(PsPdev* pdev, DWORD i) {
  DownloadState* s = State(pdev);
  return s != nullptr && i < s->cFonts ? &s->pFonts[i] : nullptr;
}

namespace {

// Whether record f was made from the face of pfo: a TrueType face by its iTTUniq, a
// Type 1 face by its file; a face of any other technology (CFF outlines, bitmaps) by
// both numbers the engine gives it, which name its file as they do a TrueType face's.
bool SameFace(ULONG info, const DownloadedFont* f, const FONTOBJ* pfo) {
  if ((info & FM_INFO_TECH_TRUETYPE) && f->iTTUniq == pfo->iTTUniq) return true;
  if (info & FM_INFO_TECH_TYPE1) return f->iFile == pfo->iFile;
  // Only a TrueType face whose iTTUniq differed gets this far with the flag set; the file number
  // alone must not make it a match.
  if (info & FM_INFO_TECH_TRUETYPE) return false;
  return f->iTTUniq == pfo->iTTUniq && f->iFile == pfo->iFile;
}

}  // namespace

// Returns the oldest record that matches form, simulations, face and, for bitmaps, scale. The
// pointer holds until the table next grows or is cleared.
DownloadedFont* FindDownloadedFont(PsPdev* pdev, FONTOBJ* pfo, BOOL outline, XFORMOBJ* pxo) {
  DownloadState* s = State(pdev);
  if (s == nullptr || pfo == nullptr) return nullptr;
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  // Without metrics no technology flag is set, and SameFace then asks for both numbers to agree.
  const ULONG info = ifi ? ifi->flInfo : 0;
  const FLONG sims = pfo->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC);
  const POINTL scale = outline ? POINTL{0, 0} : ScalePoint(pxo);
  for (DWORD i = 0; i < s->cFonts; ++i) {
    DownloadedFont* f = &s->pFonts[i];
    // Equality here means the wrong form: a bitmap record when an outline was asked for, or the
    // reverse.
    if (((f->flKind & kDownloadBitmapForm) != 0) == (outline != FALSE)) continue;
    if ((f->flKind & (FO_SIM_BOLD | FO_SIM_ITALIC)) != sims) continue;
    if (!SameFace(info, f, pfo)) continue;
    // An outline font serves every size from one definition, so its scale is not compared. Bitmaps
    // fit only the transform they were drawn for.
    if (!outline && (f->ptScale.x != scale.x || f->ptScale.y != scale.y)) continue;
    return f;
  }
  return nullptr;
}

void SetFontDataAscii85(PsPdev* pdev, BOOL on) {
  if (DownloadState* s = StateFor(pdev)) s->fAscii85 = on;
}
BOOL FontDataAscii85(const PsPdev* pdev) { return State(pdev) ? State(pdev)->fAscii85 : FALSE; }

// The answer is never null: without memory for the state callers get a static spare, so they can
// write through the pointer unchecked. Type1ChainHeadOf works the same way.
WORD* EexecKeyOf(PsPdev* pdev) {
  static WORD spare;
  DownloadState* s = StateFor(pdev);
  return s ? &s->wEexecKey : &spare;
}

OutputFilter** Type1ChainHeadOf(PsPdev* pdev) {
  static OutputFilter* spare;
  DownloadState* s = StateFor(pdev);
  return s ? &s->pType1ChainHead : &spare;
}

void SetDownloadNameCounter(PsPdev* pdev, DWORD value) {
  if (DownloadState* s = StateFor(pdev)) s->dwNameCounter = value;
}

// Only the table goes. The state itself stays, with its name counter, ASCII85 setting and current
// font name, so names made later do not repeat those already used in the job.
void ClearDownloadState(PsPdev* pdev) {
  DownloadState* s = State(pdev);
  if (s == nullptr) return;
  for (DWORD i = 0; i < s->cFonts; ++i) FreeDownloadedFont(&s->pFonts[i]);
  DrvHeapFree(s->pFonts);
  s->pFonts = nullptr;
  s->cFonts = s->cCapacity = 0;
}

// The records are reached through the state, so they have to go first. If the PDEV is used again,
// StateFor starts a new state with the counter back at 1.
void FreeDownloadState(PsPdev* pdev) {
  ClearDownloadState(pdev);
  DrvHeapFree(pdev->fonts.pDownloadState);
  pdev->fonts.pDownloadState = nullptr;
}

// ---------------------------------------------------------------- names
void MakePostScriptSafeName(char* name) {
  // Every byte is replaced by exactly one other, so the length stays the same and no buffer size
  // is needed. Byte 0xE9 (233) becomes 'z', since 233 % 26 is 25. Different names can become equal
  // here.
  for (char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c > 126) *p = char('a' + c % 26);
    else if (c == '(' || c == ')') *p = '*';
    else if (std::strchr(" ,./\\[]{}<>%", c) != nullptr) *p = '_';
  }
}

void AppendSubFontSuffix(char* name, DWORD n) {
  const size_t len = std::strlen(name);
  // The suffix takes four characters and the terminator one, so a name of up to 75 bytes gets it
  // and a longer one is left as it is.
  if (len + 5 > kDownloadNameBytes) return;
  // Glyph number 30250 lies in sub-font 121: 30250 / 25000 gives 1 and 30250 / 250 % 100 gives 21,
  // hence "_121". The glyphs of one sub-font all get the same suffix.
  std::snprintf(name + len, kDownloadNameBytes - len, "_%u%02u", unsigned(n / 25000 % 10), unsigned(n / 250 % 100));
}

void MakeDownloadFontName(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, BOOL plain, char* name) {
  name[0] = 0;
  const FLONG sims = pfo ? pfo->flFontType : 0;
  // A font-download job leaves its fonts in the printer under their own names, for
  // later documents to find.
  if (plain || (pdev != nullptr && PsGetDownloadingFont(pdev) != 0)) {
    // At most 58 bytes of face and two simulation letters. Neither the counter nor a CRC takes
    // part, so the same face gives the same name each time.
    FaceName(pfo, name, 58);
    AppendSimulations(name, kDownloadNameBytes, sims);
    MakePostScriptSafeName(name);
    return;
  }
  DownloadState* s = StateFor(pdev);
  const DWORD counter = s ? s->dwNameCounter : 1;
  // The counter advances with each full name made, whether or not the download then succeeds. Zero
  // is skipped on wrapping.
  if (s != nullptr) s->dwNameCounter = counter == 0xFFFFFFFF ? 1 : counter + 1;

  // What follows the face: the simulation letters, the transformed em and the
  // counter. The face is cut so that the name with its eight CRC digits fits 79
  // bytes.
  POINTL em{0, 0};
  if (const IFIMETRICS* ifi = FONTOBJ_pifi(pfo)) em.y = ifi->fwdUnitsPerEm;
  if (pxo == nullptr || !XFORMOBJ_bApplyXform(pxo, XF_LTOL, 1, &em, &em)) em = POINTL{0, 0};
  char tail[64] = "";
  AppendSimulations(tail, sizeof tail, sims);
  const size_t sl = std::strlen(tail);
  // For a bold simulation, an em of (0, -40) and counter 26 the tail is "b0-40_1A_".
  std::snprintf(tail + sl, sizeof tail - sl, "%d%d_%X_", int(em.x), int(em.y), unsigned(counter));
  const char* prefix = (pdev->dwJobFlags & kJobFlagPrefixedFontNames) ? "MSTT" : "";
  const size_t fixed = std::strlen(prefix) + std::strlen(tail) + 8;
  size_t faceLimit = *prefix ? 72 : 76;
  // With no prefix and the tail "0-40_1A_", fixed is 8 + 8 = 16 and the face gets 79 - 16 = 63
  // bytes. Cutting the face, not the finished name, keeps the counter and CRC whole.
  if (fixed + faceLimit > kDownloadNameBytes - 1) faceLimit = kDownloadNameBytes - 1 > fixed ? kDownloadNameBytes - 1 - fixed : 0;
  char face[80];
  FaceName(pfo, face, DWORD(faceLimit));

  char t[kDownloadNameBytes * 2];
  std::snprintf(t, sizeof t, "%s%s%s", prefix, face, tail);
  // Taken over the text before any character is dropped, so two faces that differ only in dropped
  // characters still get different digits.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(t), uInt(std::strlen(t)));
  size_t n = 0;
  // Stops at 71 bytes, which leaves room for the eight CRC digits and the terminator.
  for (const char* p = t; *p && n < kDownloadNameBytes - 9; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (DroppedFromName(c)) continue;
    name[n++] = c == ' ' ? '_' : char(c);
  }
  std::snprintf(name + n, kDownloadNameBytes - n, "%08lX", static_cast<unsigned long>(crc));
}

// ---------------------------------------------------------------- guarded blocks
void BeginGuardedBlock(PsPdev* pdev) { PsWriteString(pdev, "/DSC cdd def { ", kDataKindKeep); }
void EndGuardedBlock(PsPdev* pdev) {
  // On an error the depth is compared with the one saved in DSC. If it is lower, a dictionary is
  // pushed again; otherwise the loop runs once for each surplus dictionary, popping its own
  // counter before each end. Saved depth 3 and present depth 5 give two ends. The opening brace
  // was written by BeginGuardedBlock, so the two calls must pair.
  PsWriteString(pdev,
                "}stopped { cdd DSC lt { QJX_PS_97 begin }\n{1 1 cdd DSC sub {pop end } for } ifelse } if \n", kDataKindKeep);
}

// ---------------------------------------------------------------- Type 3
namespace {

// The font matrix scale: the em vector's length in whole pixels, at least 1.
INT32 Type3Scale(FONTOBJ* pfo, XFORMOBJ* pxo) {
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  POINTL v{0, ifi ? ifi->fwdUnitsPerEm : 0};
  // XF_LTOFX answers in 28.4 fixed point, hence the division by 16: a vector of length 533 is 33.3
  // pixels and gives 33. The floor of 1 keeps the FontMatrix from dividing by zero.
  if (pxo == nullptr || !XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &v, &v)) return 1;
  const double len = std::hypot(double(v.x), double(v.y));
  return len < 16 ? 1 : INT32(len / 16);
}

}  // namespace

BOOL DefineType3Font(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, const HGLYPH* glyphList, ULONG count,
                     DownloadedFont* font) {
  font->iFormat = kDownloadType3;
  const INT32 s = Type3Scale(pfo, pxo);
  // The dup leaves the dictionary on the operand stack as well as open; definefont in
  // WriteType3Trailer takes it from there.
  PsWriteString(pdev, "10 dict dup begin\n", kDataKindKeep);
  PsWriteString(pdev, "/FontType 3 def\n", kDataKindKeep);
  PsWriteString(pdev, "/FontMatrix [1 ", kDataKindKeep);
  // Glyph coordinates are device pixels, so the matrix divides them by the em's pixel length: at a
  // font size equal to that length, one unit is one pixel again.
  PsPrintf(pdev, "%d div 0 0 1 %d", s, s);
  PsWriteString(pdev, " div 0 0] def\n", kDataKindKeep);
  // An all-zero box tells the interpreter to assume nothing about glyph extents, which suits a
  // font that gains glyphs later.
  PsWriteString(pdev, "/FontBBox [0 0 0 0] def\n", kDataKindKeep);
  PsWriteString(pdev, "/Encoding 256 array def\n", kDataKindKeep);
  PsWriteString(pdev, "0 1 255 {Encoding exch /.notdef put} for\n", kDataKindKeep);
  // BuildGlyph restarts a large bitmap's string procedure before every painting:
  // a glyph too large for the cache is built again at every showing. The empty
  // procedure of an empty glyph has nothing to restart.
  PsWriteString(pdev, "/BuildGlyph {0 begin\n", kDataKindKeep);
  // CI is the glyph's array as WriteType3Glyph writes it: 0 the advance, 1 to 4 the box, 5 and 6
  // the bitmap's width and height, 7 and 8 the image offsets, 9 the data. Writer and reader must
  // keep the same order.
  PsWriteString(pdev, "exch /CD get exch get /CI exch def\n", kDataKindKeep);
  PsWriteString(pdev, "CI 0 get 0 CI 1 4 getinterval aload pop setcachedevice\n", kDataKindKeep);
  PsWriteString(pdev, "CI 5 get CI 6 get true\n", kDataKindKeep);
  PsWriteString(pdev, "[1 0 0 -1 0 0] dup 4 CI 7 get put dup 5 CI 8 get put\n", kDataKindKeep);
  PsWriteString(pdev, "CI 9 get dup xcheck {dup length 1 gt {dup 0 get 0 0 put} if} if\n", kDataKindKeep);
  PsWriteString(pdev, "imagemask end}def\n", kDataKindKeep);
  // Replaces the 0 at the head of BuildGlyph with a private dictionary, so that its begin has one
  // to open and CI is not defined in the font.
  PsWriteString(pdev, "/BuildGlyph load 0 5 dict put\n", kDataKindKeep);
  PsWriteString(pdev, "/BuildChar {1 index /Encoding get exch get\n", kDataKindKeep);
  PsWriteString(pdev, "1 index /BuildGlyph get exec} bind def\n", kDataKindKeep);
  const ULONG entries = count < 255 ? count : 255;
  // With a list, code 0 supplies .notdef and codes 1 to entries - 1 the rest, entries in all at
  // most. Without one, .notdef comes on top of the glyphs added later.
  PsPrintf(pdev, "/CD %d dict def\n", INT32(entries + (glyphList == nullptr ? 1 : 0)));
  if (glyphList == nullptr) {
    PsWriteString(pdev, "CD /.notdef[.24 0 0 0 0 1 1 0 0 {<>}]put\n", kDataKindKeep);
    return TRUE;
  }
  WriteType3Glyph(pdev, pfo, glyphList[0], 0, 0, TRUE, font, FALSE);
  // A code with the same handle as code 0 needs no entry: the Encoding was filled with .notdef and
  // already leads there.
  for (ULONG code = 1; code < entries; ++code)
    if (glyphList[code] != glyphList[0]) WriteType3Glyph(pdev, pfo, glyphList[code], code, code, FALSE, font, FALSE);
  return TRUE;
}

void WriteType3Glyph(PsPdev* pdev, FONTOBJ* pfo, HGLYPH hg, ULONG index, DWORD code, BOOL notdef,
                     DownloadedFont* font, BOOL markDownloaded) {
  GLYPHDATA* gd = nullptr;
  const bool readable = FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) == 1 &&
                        gd != nullptr && gd->gdf.pgb != nullptr;
  // A composite font ignores the caller's code and takes the next sequential one. This comes
  // before the readability test is acted on, so an unreadable glyph has its number too; .notdef
  // uses none up.
  if (!notdef && IsCompositeFont(font)) code = NextSubFontCode(font, index);
  if (notdef) PsWriteString(pdev, "CD /.notdef", kDataKindKeep);
  else PsPrintf(pdev, "Encoding %d /c%d put CD /c%d", INT32(code), INT32(code), INT32(code));
  if (!readable) {
    // A glyph that cannot be drawn goes as an empty one: the font keeps its .notdef
    // and every code it is shown by.
    PsWriteString(pdev, "[0 0 0 0 0 1 1 0 0 {<>}]put\n", kDataKindKeep);
    // The empty glyph counts as sent, so it is not defined again under a second code.
    if (!notdef && markDownloaded) MarkGlyphDownloaded(font, index);
    return;
  }
  // The box in the glyph's y-up space: its bottom is the device bottom negated.
  const RECTL& ink = gd->rclInk;
  // The advance is 28.4 and the shift makes it 24.8 for printing: 133 becomes 2128, and both are
  // 8.3125 pixels.
  PsPrintf(pdev, " [%f %d %d %d %d", Fix24_8{INT32(gd->fxD << 4)}, ink.left, -ink.bottom, ink.right, -ink.top);
  const GLYPHBITS* gb = gd->gdf.pgb;
  PsPrintf(pdev, " %d %d ", gb->sizlBitmap.cx, gb->sizlBitmap.cy);
  // The offsets of the image matrix [1 0 0 -1 x y]. With an origin of (2, -20) they are -2 and 20,
  // so the point (2, 20) above the baseline maps to column 0, row 0 of the bitmap.
  PsPrintf(pdev, "%d %d\n", -gb->ptlOrigin.x, -gb->ptlOrigin.y);
  WriteGlyphBitmapData(pdev, gb);
  PsWriteString(pdev, "]put\n", kDataKindKeep);
  if (!notdef && markDownloaded) MarkGlyphDownloaded(font, index);
}

void WriteGlyphBitmapData(PsPdev* pdev, const GLYPHBITS* bits) {
  const LONG cx = bits->sizlBitmap.cx, cy = bits->sizlBitmap.cy;
  if (cx < 1 || cy < 1) {
    // An empty bitmap still needs its data element.
    PsWriteString(pdev, "{<>} ", kDataKindKeep);
    return;
  }
  // Rows are padded to whole bytes: a 10 by 3 bitmap has 2 * 3 = 6 bytes.
  const SIZE_T n = SIZE_T((cx + 7) / 8) * SIZE_T(cy);
  const bool large = n > 65535;
  if (large) {
    // The null is replaced by an array holding a counter and then the strings. Each call adds 1 to
    // element 0, stores it back and returns the element of that number, so the counter starts at 0
    // and the first string is element 1. BuildGlyph sets it back to 0.
    PsWriteString(pdev, "{null dup dup 0 get 1 add dup 3 1 roll 0 exch put get}", kDataKindKeep);
    PsWriteString(pdev, "bind dup 0 [0\n", kDataKindKeep);
  }
  const bool a85 = FontDataAscii85(pdev) != FALSE;
  for (SIZE_T at = 0; at < n;) {
    // A PostScript string holds at most 65535 bytes, so 70000 bytes go out as strings of 65535 and
    // 4465.
    const DWORD piece = DWORD(n - at < 65535 ? n - at : 65535);
    OutputFilter* previous = nullptr;
    PsWriteString(pdev, a85 ? "<~" : "<", kDataKindKeep);
    if (PushOutputFilter(pdev, a85 ? FILTER_ASCII85 : FILTER_ASCIIHEX, nullptr, &previous)) {
      WriteOutputChain(pdev, bits->aj + at, piece);
      PopOutputFilters(pdev, previous);
    } else {
      // Without a filter the string is closed empty, which keeps the PostScript well formed and
      // the number of strings unchanged.
      PsWriteString(pdev, a85 ? "~>" : ">", kDataKindKeep);
    }
    at += piece;
  }
  // For a large bitmap this closes the array and stores it in element 0 of the procedure, which
  // stays on the stack as the glyph's data element.
  PsWriteString(pdev, large ? "]put " : " ", kDataKindKeep);
}

void WriteType3Trailer(PsPdev* pdev, const char* name, BOOL newFont) {
  // Closes the dictionary opened by DefineType3Font or ReopenType3Font. Pass newFont only after
  // the former, since definefont needs the copy that its dup left on the operand stack.
  PsWriteString(pdev, "end\n", kDataKindKeep);
  if (newFont) PsPrintf(pdev, "/%s exch definefont pop\n", name);
}

void ReopenType3Font(PsPdev* pdev, const char* name) { PsPrintf(pdev, "/%s $origff begin\n", name); }

// Text output (slot 6): font choice, font selection, the glyph codes as PostScript
// strings and the show operators of the procedure set, the opaque rectangle and the
// underline and strike-out rectangles.
#include "TextOut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <qz/simulations.h>

#include "CoreSeams.h"
#include "DeviceFonts.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "GraphicsState.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"
#include "TextState.h"
#include "VectorPaint.h"
#include "mdlib/DriverInstance.h"

// ---------------------------------------------------------------- the run enumerator
class GlyphRunEnumerator {
 public:
  GlyphRunEnumerator(PsPdev* pdev, STROBJ* pstro, ULONG face, HRESULT* hr) : pstro_(pstro) {
    const DeviceFontEntry* font = DeviceFontAt(pdev, face);
    if (font == nullptr) {
      *hr = E_POINTER;
      return;
    }
    const IFIMETRICS* ifi = DeviceFontMetrics(pdev, face);
    fAllInSet_ = (ifi && ifi->jWinCharSet == SYMBOL_CHARSET) || (font->dwFlags & kDeviceFontSoftFont) != 0;
    pGlyphSet_ = DeviceFontGlyphSet(pdev, face);
    fSplit_ = pstro->pwszOrg != nullptr;
    if (pstro->cGlyphs != 0) STROBJ_vEnumStart(pstro);
    *hr = S_OK;
  }

  BOOL Next(ULONG* count, GLYPHPOS** pgp) {
    if (pstro_->cGlyphs == 0) return FALSE;
    iPos_ += cRun_;
    cRun_ = 0;
    if (!fStarted_ || iPos_ >= cBatch_) {
      if (fStarted_ && !fMore_) return FALSE;
      iBatchBase_ += cBatch_;
      cBatch_ = 0;
      pgpBatch_ = nullptr;
      fMore_ = STROBJ_bEnum(pstro_, &cBatch_, &pgpBatch_);
      fStarted_ = TRUE;
      iPos_ = 0;
      if (cBatch_ == 0 || pgpBatch_ == nullptr) return FALSE;
    }
    const WCHAR* text = pstro_->pwszOrg ? pstro_->pwszOrg + iBatchBase_ : nullptr;
    if (!fSplit_ || text == nullptr) {
      fCurrentRunInSet_ = FALSE;
      cRun_ = cBatch_ - iPos_;
    } else if (fAllInSet_) {
      fCurrentRunInSet_ = TRUE;
      cRun_ = cBatch_ - iPos_;
    } else {
      fCurrentRunInSet_ = InSet(text[iPos_]);
      ULONG n = 1;
      while (iPos_ + n < cBatch_ && InSet(text[iPos_ + n]) == fCurrentRunInSet_) ++n;
      cRun_ = n;
    }
    *count = cRun_;
    *pgp = pgpBatch_ + iPos_;
    return TRUE;
  }
  BOOL CurrentRunInSet() const { return fCurrentRunInSet_; }
  // Where the current run's characters start in the string.
  ULONG RunStart() const { return iBatchBase_ + iPos_; }

 private:
  BOOL InSet(WCHAR c) const {
    if (pGlyphSet_ == nullptr) return FALSE;
    for (ULONG r = 0; r < pGlyphSet_->cRuns; ++r) {
      const WCRUN& run = pGlyphSet_->awcrun[r];
      if (c >= run.wcLow && ULONG(c) <= ULONG(run.wcLow) + run.cGlyphs - 1 && run.cGlyphs != 0) return TRUE;
    }
    return FALSE;
  }

  STROBJ* pstro_;
  BOOL fCurrentRunInSet_ = FALSE;
  BOOL fAllInSet_ = FALSE;
  ULONG cBatch_ = 0;
  GLYPHPOS* pgpBatch_ = nullptr;
  BOOL fMore_ = TRUE;
  BOOL fStarted_ = FALSE;
  ULONG iPos_ = 0;
  ULONG cRun_ = 0;
  ULONG iBatchBase_ = 0;
  BOOL fSplit_ = TRUE;
  FD_GLYPHSET* pGlyphSet_ = nullptr;
};

// ---------------------------------------------------------------- state
TextState* TextStateOf(PsPdev* pdev) {
  if (pdev == nullptr) return nullptr;
  if (pdev->fonts.pTextState == nullptr) {
    void* block = DrvHeapAlloc(sizeof(TextState));
    if (block == nullptr) return nullptr;
    auto* ts = new (block) TextState{};
    ts->cMaxFonts = kFontRecordCapacity;
    ts->dwVmBudget = pdev->iPrinterMemoryBytes > 0 ? DWORD(pdev->iPrinterMemoryBytes) : 0;
    pdev->fonts.pTextState = ts;
  }
  return pdev->fonts.pTextState;
}

void FreeTextState(PsPdev* pdev) {
  if (pdev == nullptr || pdev->fonts.pTextState == nullptr) return;
  DestroyRunEnumerator(pdev);
  auto* ts = pdev->fonts.pTextState;
  ts->~TextState();
  DrvHeapFree(ts);
  pdev->fonts.pTextState = nullptr;
}

void MoveTextState(PsPdev* to, PsPdev* from) {
  TextState* a = TextStateOf(from);
  TextState* b = TextStateOf(to);
  if (a == nullptr || b == nullptr) return;
  b->dwVmUsed = a->dwVmUsed;
  b->cVmFonts = a->cVmFonts;
  b->fAscii85Strings = a->fAscii85Strings;
}

INT32 BoldStrength(PsPdev* pdev) {
  const INT32 v = INT32(pdev->dwModelPercent);
  if (v == 0 || v == -1) return 100;
  return v < -1 ? 0 : v;
}

INT32 TextResolution(PsPdev* pdev) { return EffectiveResolution(pdev); }

BOOL IsDbcsCharset(const IFIMETRICS* ifi) {
  if (ifi == nullptr) return FALSE;
  auto dbcs = [](BYTE c) { return c == SHIFTJIS_CHARSET || c == HANGUL_CHARSET || c == GB2312_CHARSET || c == CHINESEBIG5_CHARSET; };
  if (dbcs(ifi->jWinCharSet)) return TRUE;
  if (ifi->dpCharSets > 0 && ULONG(ifi->dpCharSets) < ifi->cjThis) {
    const BYTE* sets = reinterpret_cast<const BYTE*>(ifi) + ifi->dpCharSets;
    for (ULONG i = 0; ULONG(ifi->dpCharSets) + i < ifi->cjThis && sets[i] != DEFAULT_CHARSET; ++i)
      if (dbcs(sets[i])) return TRUE;
  }
  return FALSE;
}

const char* DeviceFontPsName(PsPdev* pdev, ULONG face) {
  DWORD size = 0;
  const BYTE* r = DeviceFontRecordOf(pdev, face, &size);
  if (r == nullptr) return nullptr;
  DWORD offset;
  std::memcpy(&offset, r + DFR_NameOffset, sizeof offset);
  return offset < size ? reinterpret_cast<const char*>(r + offset) : nullptr;  // checked to end inside
}

FD_GLYPHSET* DeviceFontGlyphSet(PsPdev* pdev, ULONG face) {
  if (face == 0 || face > pdev->fonts.cDeviceFonts || pdev->fonts.ppDeviceFonts[face] == nullptr) return nullptr;
  DeviceFontEntry* e = pdev->fonts.ppDeviceFonts[face];
  if (e->pGlyphSet != nullptr) return e->pGlyphSet;
  ULONG_PTR id = 0;
  return static_cast<FD_GLYPHSET*>(PsQueryFontTree(reinterpret_cast<DHPDEV>(pdev), 0, face, QFT_GLYPHSET, &id));
}

WCHAR DeviceGlyphCharacter(PsPdev* pdev, ULONG face, HGLYPH hg) {
  if (face == 0 || face > pdev->fonts.cDeviceFonts || pdev->fonts.ppDeviceFonts[face] == nullptr) return 0;
  const DeviceFontEntry* e = pdev->fonts.ppDeviceFonts[face];
  DeviceTableView view;
  if (e->pEncodingTable == nullptr || !ViewDeviceTable(e->pEncodingTable, &view)) return WCHAR(hg & 0xFF);
  const INT32 code = DeviceTableIndexToCode(DWORD(hg), view.data + view.dwRangeOffset, view.cRanges);
  return code < 0 ? 0 : WCHAR(code);
}

FontEncodingState* FindEncodingState(PsPdev* pdev, DWORD key, BOOL create) {
  static_assert(sizeof(FontEncodingState) <= sizeof(FontStateNode::abData));
  FontStateNode** at = &pdev->gsBlock.pFontStates;
  for (; *at != nullptr; at = &(*at)->pNext) {
    auto* s = reinterpret_cast<FontEncodingState*>((*at)->abData);
    if (s->dwKey == key) return s;
  }
  if (!create) return nullptr;
  auto* node = static_cast<FontStateNode*>(DrvHeapAllocZeroed(sizeof(FontStateNode)));
  if (node == nullptr) return nullptr;
  auto* s = reinterpret_cast<FontEncodingState*>(node->abData);
  s->dwKey = key;
  *at = node;
  return s;
}

void SetTextStringsAscii85(PsPdev* pdev, BOOL on) {
  if (TextState* ts = TextStateOf(pdev)) ts->fAscii85Strings = on;
}

// ---------------------------------------------------------------- font memory
void InitFontVmAccounting(PsPdev* pdev) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return;
  ts->dwVmBudget = pdev->iPrinterMemoryBytes > 0 ? DWORD(pdev->iPrinterMemoryBytes) : 0;
  ts->dwVmUsed = 0;
  ts->cVmFonts = 0;
  ts->cMaxFonts = kFontRecordCapacity;
}

DWORD FontVmUsed(const PsPdev* pdev) { return pdev && pdev->fonts.pTextState ? pdev->fonts.pTextState->dwVmUsed : 0; }
DWORD FontVmCount(const PsPdev* pdev) { return pdev && pdev->fonts.pTextState ? pdev->fonts.pTextState->cVmFonts : 0; }

BOOL FlushDownloadedFonts(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  // Fonts of the document setup stay for every page: none is flushed in a page.
  BOOL r = TRUE;
  if (!SetupFontsActive(pdev)) {
    r = PsWriteString(pdev, "flushfonts\n", kDataKindKeep) > 0;
    ForgetDownloadedFonts(pdev);
  }
  if (pdev->fonts.pTextState != nullptr) {
    auto* ts = pdev->fonts.pTextState;
    ts->dwVmUsed = 0;
    ts->cVmFonts = 0;
    ts->fLastValid = FALSE;
  }
  return r;
}

void AccountFontVm(PsPdev* pdev, FONTOBJ*, DWORD cost) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return;
  ULONGLONG charge = cost;
  if (PsGetDownloadFontFmt(pdev) == 2) charge *= 7;
  if (ts->cVmFonts > 0 && (ts->cVmFonts >= ts->cMaxFonts || ts->dwVmUsed + charge > ts->dwVmBudget))
    FlushDownloadedFonts(pdev);
  ts->dwVmUsed = DWORD(std::min<ULONGLONG>(ts->dwVmUsed + charge, 0xFFFFFFFFull));
  ++ts->cVmFonts;
}

void ReleaseFontVm(PsPdev* pdev, DWORD cost) {
  TextState* ts = TextStateOf(pdev);
  if (ts != nullptr && ts->dwVmUsed > cost) ts->dwVmUsed -= cost;
}

// ---------------------------------------------------------------- selection
void ComputeTextFont(PsPdev* pdev, FONTOBJ* pfo) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr || pfo == nullptr) return;
  FLOATOBJ_XFORM xf{1, 0, 0, 1, 0, 0};
  const LONG size = ComputeFontTransform(pdev, pfo, &xf);
  ts->xfFont = xf;
  ts->lSize = size < 0 ? 0 : size;
  ts->dwUnitsPerEm = pdev->fonts.dwFontUnitsPerEm;
  // size x strength x res / 250000, the size a 24.8 number of points (the size is
  // kept in sixteenths): a stroke of 2.9 % of the em at the default strength, in
  // device pixels as a 24.8 value. 64-bit on the way, since the product passes 32
  // bits at large sizes and resolutions.
  const LONGLONG width = LONGLONG(ts->lSize) * 16 * BoldStrength(pdev) * TextResolution(pdev) / 250000;
  ts->lBoldWidth = LONG(std::clamp<LONGLONG>(width, 0, 0x7FFFFFFF));
}

BOOL EmitSelectFont(PsPdev* pdev, TextRunState* trs, BOOL reencoded, BOOL bitmap, BOOL vertical) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return FALSE;
  LONG m[6];
  if (bitmap) {
    // The Type 3 font's glyph space is pixels: the em in pixels, y turned down.
    const LONGLONG s = LONGLONG(ts->lSize) * TextResolution(pdev) / 72;  // sixteenths of a pixel
    const LONG v = LONG(std::clamp<LONGLONG>(s * 16, -0x7FFFFFFF, 0x7FFFFFFF));
    const LONG sizes[6] = {v, 0, 0, -v, 0, 0};
    std::memcpy(m, sizes, sizeof m);
  } else {
    const FLOATL u = FLOATL(ts->dwUnitsPerEm);
    const FLOATOBJ_XFORM& x = ts->xfFont;
    m[0] = FloatToFixed8(x.eM11 * u);
    m[1] = FloatToFixed8(x.eM12 * u);
    m[2] = FloatToFixed8(-x.eM21 * u);
    m[3] = FloatToFixed8(-x.eM22 * u);
    m[4] = m[5] = 0;
  }
  const char* name = trs->fUseDeviceFont ? ts->szDerivedName : CurrentDownloadFontName(pdev);
  if (trs->fUseDeviceFont && ts->szDerivedName[0] == 0) {
    CopyBounded(ts->szDerivedName, ts->szFontName, sizeof ts->szDerivedName);
    MakePostScriptSafeName(ts->szDerivedName);
  }
  PsPrintf(pdev, "[%f %f %f %f %f %f", Fix24_8{m[0]}, Fix24_8{m[1]}, Fix24_8{m[2]}, Fix24_8{m[3]}, Fix24_8{m[4]},
           Fix24_8{m[5]});
  PsPrintf(pdev, "]/%s%s%s MF%s\n", (reencoded || vertical) ? "_" : "", name, vertical ? "-V" : "", "");
  if (trs->fSimBold)
    PsPrintf(pdev, "%f %s\n", Fix24_8{ts->lBoldWidth}, trs->fBoldAlongBaseline ? "_sbldf" : "_sbld");
  return !IsJobAborted(pdev);
}

namespace {

DWORD RecordFlags(PsPdev* pdev, ULONG face) {
  const BYTE* r = DeviceFontRecordOf(pdev, face);
  DWORD flags = 0;
  if (r != nullptr) std::memcpy(&flags, r + DFR_Flags, sizeof flags);
  return flags;
}

DWORD* DeclaredFontBits(PsPdev* pdev) {
  return pdev->gsBlock.pDownloadedFontBits ? pdev->gsBlock.pDownloadedFontBits : pdev->fonts.pDownloadedFontBits;
}

}  // namespace

namespace {

// The Type 42 form carries the face's own outlines, where the Type 1 and bitmap
// forms carry the engine's emboldened ones: a simulated bold in it is drawn by the
// core (each run filled, then its glyphs' outlines stroked), as heavy as the engine
// makes it whatever the model's bold strength. The engine grows an outline along the
// baseline by a share of the em (one pixel at least); the stroke's pen is as wide
// along the baseline and flat across it (_sbldf), so that it grows the outline as the
// engine does and the two forms ink alike.
// A stroke inks every pixel it touches where a glyph's fill inks the pixels whose
// centres it covers: the pen is drawn that much narrower than the engine's growth.
constexpr double kStrokeShare = 0.7;
void CarryType42Emboldening(PsPdev* pdev, FONTOBJ* pfo, TextRunState* trs) {
  if (!(pfo->flFontType & FO_SIM_BOLD)) return;
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  const DownloadedFont* font = FindDownloadedFont(pdev, pfo, TRUE, pxo);
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  TextState* ts = TextStateOf(pdev);
  if (font == nullptr || font->iFormat != kDownloadType42 || ifi == nullptr || ts == nullptr) return;
  POINTL em{0, ifi->fwdUnitsPerEm};
  if (pxo == nullptr || !XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &em, &em)) return;
  const double pixels = std::hypot(double(em.x), double(em.y)) / 16;  // 28.4 to pixels
  const double width = std::max(1.0, pixels / qz::kSimulatedBoldEmDivisor * kStrokeShare);
  trs->fSimBold = TRUE;
  trs->fBoldAlongBaseline = TRUE;
  ts->lBoldWidth = LONG(std::clamp(width * 256, 256.0, double(0x7FFFFFFF)));
}

}  // namespace

BOOL SelectRunFont(PsPdev* pdev, FONTOBJ* pfo, STROBJ* pstro, TextRunState* trs, ULONG runCount,
                   const GLYPHPOS* runGlyphs) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return FALSE;
  ComputeTextFont(pdev, pfo);
  const DWORD key = trs->fDevicePath ? trs->iDeviceFont : pfo->iUniq;
  LONG xform[6];
  const FLOATOBJ_XFORM& x = ts->xfFont;
  const FLOATL values[6] = {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy};
  std::memcpy(xform, values, sizeof xform);
  bool changed = !ts->fLastValid || ts->dwLastKey != key || ts->fLastRunInSet != trs->fRunInGlyphSet ||
                 ts->lLastSize != ts->lSize || std::memcmp(ts->alLastXform, xform, sizeof xform) != 0 ||
                 (trs->fSimBold && ts->lLastBoldWidth != ts->lBoldWidth);
  ts->lLastSize = ts->lSize;
  std::memcpy(ts->alLastXform, xform, sizeof xform);
  ts->lLastBoldWidth = ts->lBoldWidth;

  const DWORD flags = trs->fUseDeviceFont ? RecordFlags(pdev, trs->iDeviceFont) : 0;
  BOOL bitmap = FALSE;
  if (trs->fUseDeviceFont) {
    trs->fBoldAlongBaseline = FALSE;  // a printer font's simulated bold is its own
    if (changed) {
      const char* name = DeviceFontPsName(pdev, trs->iDeviceFont);
      if (name == nullptr) return FALSE;
      DWORD* declared = DeclaredFontBits(pdev);
      const DWORD bit = trs->iDeviceFont - 1;
      if (declared != nullptr && trs->iDeviceFont <= pdev->fonts.cFonts && !((declared[bit / 32] >> (bit % 32)) & 1)) {
        PsWriteString(pdev, "\n", kDataKindKeep);  // a DSC comment starts its own line
        IncludeFont(pdev, name);
        declared[bit / 32] |= 1u << (bit % 32);
      }
      CopyBounded(ts->szFontName, name, sizeof ts->szFontName);
      ts->szDerivedName[0] = 0;
    }
    MarkDeviceFontUsed(pdev, trs->iDeviceFont);
    if (ts->szDerivedName[0] == 0) {
      CopyBounded(ts->szDerivedName, ts->szFontName, sizeof ts->szDerivedName);
      MakePostScriptSafeName(ts->szDerivedName);
    }
    if ((flags & kDeviceFontFlagsComposite) && IsDbcsCharset(DeviceFontMetrics(pdev, trs->iDeviceFont)))
      PsPrintf(pdev, "/_%s%s /%s VF\n", ts->szDerivedName, (flags & kDeviceFontFlagVertical) ? "-V" : "",
               ts->szDerivedName);
  } else {
    const BOOL outline = ChooseOutlineDownload(pdev, pfo);
    ts->fOutlineForm = outline;
    BOOL trailer = FALSE;
    // A run of the string downloads its own glyphs; the whole string, all of them.
    if (runGlyphs != nullptr) {
      std::vector<HGLYPH> glyphs(runCount);
      for (ULONG i = 0; i < runCount; ++i) glyphs[i] = runGlyphs[i].hg;
      if (!DownloadFontGlyphs(pdev, pfo, glyphs.data(), runCount, outline, &trailer)) return FALSE;
    } else if (!DownloadTrueTypeFont(pdev, pfo, pstro, outline, &trailer)) {
      return FALSE;
    }
    NoteFontUse(pdev, CurrentDownloadFontName(pdev), TRUE);
    bitmap = !outline;
    if (outline) CarryType42Emboldening(pdev, pfo, trs);
  }
  BOOL reencoded = FALSE;
  if (trs->fUseDeviceFont) {
    const FontEncodingState* s = FindEncodingState(pdev, trs->iDeviceFont, FALSE);
    reencoded = (s != nullptr && s->dwCurrentLow != 0 && s->dwCurrentLow != 0xFFFFFFFF) ||
                (flags & kDeviceFontFlagsComposite);
  }
  const BOOL vertical = trs->fUseDeviceFont && (flags & kDeviceFontFlagVertical);
  if (!EmitSelectFont(pdev, trs, reencoded, bitmap, vertical)) return FALSE;
  if (trs->fUseDeviceFont)
    if (FontEncodingState* s = FindEncodingState(pdev, trs->iDeviceFont, FALSE)) s->fItalic = FALSE;
  ts->fLastValid = TRUE;
  ts->dwLastKey = key;
  ts->fLastRunInSet = trs->fRunInGlyphSet;
  (void)changed;
  return TRUE;
}

// ---------------------------------------------------------------- showing
namespace {

constexpr DWORD kRunMissingGlyphs = 0;  // adwRun index: the run has glyphs the font lacks

// Writes a PostScript string of codes through a 256-byte staging buffer.
class StringWriter {
 public:
  StringWriter(PsPdev* pdev, bool ascii85) : pdev_(pdev), ascii85_(ascii85) {}
  BOOL Open() {
    PsWriteString(pdev_, ascii85_ ? "<~" : "(", kDataKindKeep);
    if (!PushOutputFilter(pdev_, ascii85_ ? FILTER_ASCII85 : FILTER_PSSTRING, nullptr, &previous_)) {
      PsWriteString(pdev_, ascii85_ ? "~>" : ")", kDataKindKeep);
      return FALSE;
    }
    open_ = true;
    return TRUE;
  }
  void Byte(BYTE b) {
    if (n_ == sizeof staging_) Flush();
    staging_[n_++] = b;
  }
  BOOL Close() {
    if (!open_) return FALSE;
    Flush();
    PopOutputFilters(pdev_, previous_);
    open_ = false;
    if (!ascii85_) PsWriteString(pdev_, ")", kDataKindKeep);
    return ok_;
  }
  ~StringWriter() {
    if (open_) Close();
  }

 private:
  void Flush() {
    if (n_ != 0 && !WriteOutputChain(pdev_, staging_, n_)) ok_ = FALSE;
    n_ = 0;
  }
  PsPdev* pdev_;
  bool ascii85_;
  bool open_ = false;
  BOOL ok_ = TRUE;
  OutputFilter* previous_ = nullptr;
  BYTE staging_[256];
  DWORD n_ = 0;
};

// The codes of a downloaded font: base-250 escapes for composite fonts.
struct CodeEmitter {
  bool twoByte;
  bool composite;
  DWORD high = 0;
  void Put(StringWriter& w, WORD v) {
    if (!twoByte) {
      w.Byte(BYTE(v));
      return;
    }
    if (composite) {
      if (v / kSubFontGlyphs != high) {
        high = v / kSubFontGlyphs;
        w.Byte(255);
        w.Byte(BYTE(high));
      }
      w.Byte(SubFontCodeByte(v));
      return;
    }
    if (v > 255) w.Byte(BYTE(v >> 8));
    w.Byte(BYTE(v));
  }
};

const char* ShowName(PsPdev* pdev, const TextRunState* trs, bool boldZ) {
  if (pdev->iWatermarkOutlineWidth != 0) return trs->fSimBold ? "BTO" : "TO";
  if (pdev->fWatermarkPatternMode) return trs->fSimBold ? "BTT" : "TT";
  if (trs->fSimBold) return boldZ ? "BTZ" : "BT";
  return "_T";
}

BOOL EmitShow(PsPdev* pdev, const TextRunState* trs, const POINTL& at, bool boldZ) {
  if (pdev->iWatermarkOutlineWidth != 0)
    PsPrintf(pdev, "%d %d M %d %s\n", at.x, at.y, pdev->iWatermarkOutlineWidth, ShowName(pdev, trs, boldZ));
  else
    PsPrintf(pdev, "%d %d M %s\n", at.x, at.y, ShowName(pdev, trs, boldZ));
  return !IsJobAborted(pdev);
}

// Whether the glyphs lie on one horizontal line.
bool OnOneLine(ULONG count, const GLYPHPOS* pgp) {
  for (ULONG i = 1; i < count; ++i)
    if (pgp[i].ptl.y != pgp[i - 1].ptl.y) return false;
  return true;
}

// Whether a run at its positions goes a glyph a show: where the watermark's outline
// or pattern draws it, or a simulated bold that cannot be drawn with the advances
// (overstruck, or off one line). Other emboldened runs go whole, as BTx.
bool ShowsPerGlyph(const PsPdev* pdev, const TextRunState* trs, ULONG count, const GLYPHPOS* pgp, bool boldZ) {
  if (pdev->iWatermarkOutlineWidth != 0 || pdev->fWatermarkPatternMode) return true;
  return trs->fSimBold && (boldZ || !OnOneLine(count, pgp));
}

// "[" advances "0]" x y M Tx (or pairs and Txy; BTx for an emboldened run on one
// line), 62 numbers at a time.
BOOL EmitAdvances(PsPdev* pdev, ULONG count, const GLYPHPOS* pgp, bool bold = false) {
  const bool xy = !OnOneLine(count, pgp);
  std::vector<INT32> numbers;
  numbers.reserve(xy ? 2 * count : count);
  for (ULONG i = 1; i < count; ++i) {
    numbers.push_back(pgp[i].ptl.x - pgp[i - 1].ptl.x);
    if (xy) numbers.push_back(pgp[i].ptl.y - pgp[i - 1].ptl.y);
  }
  PsWriteString(pdev, "[", kDataKindKeep);
  for (size_t at = 0; at < numbers.size(); at += 62) {
    const DWORD n = DWORD(std::min<size_t>(62, numbers.size() - at));
    PsWriteNumberArray(pdev, numbers.data() + at, n);
    if (at + n < numbers.size()) PsWriteString(pdev, "\n", kDataKindKeep);
  }
  PsWriteString(pdev, xy ? "0 0" : "0", kDataKindKeep);
  PsPrintf(pdev, "]%d %d M %s\n", pgp[0].ptl.x, pgp[0].ptl.y, xy ? "Txy" : bold ? "BTx" : "Tx");
  return !IsJobAborted(pdev);
}

// The standard glyph names of the Latin Extended-A letters (U+0100 to U+017F), which
// the printer's Latin fonts hold but none of their encodings reaches; NULL for any
// other character.
const char* ExtendedLatinGlyphName(WCHAR c) {
  static const char* const kNames[0x80] = {
      "Amacron", "amacron", "Abreve", "abreve", "Aogonek", "aogonek", "Cacute", "cacute", "Ccircumflex",
      "ccircumflex", "Cdotaccent", "cdotaccent", "Ccaron", "ccaron", "Dcaron", "dcaron", "Dcroat", "dcroat",
      "Emacron", "emacron", "Ebreve", "ebreve", "Edotaccent", "edotaccent", "Eogonek", "eogonek", "Ecaron", "ecaron",
      "Gcircumflex", "gcircumflex", "Gbreve", "gbreve", "Gdotaccent", "gdotaccent", "Gcommaaccent", "gcommaaccent",
      "Hcircumflex", "hcircumflex", "Hbar", "hbar", "Itilde", "itilde", "Imacron", "imacron", "Ibreve", "ibreve",
      "Iogonek", "iogonek", "Idotaccent", "dotlessi", "IJ", "ij", "Jcircumflex", "jcircumflex", "Kcommaaccent",
      "kcommaaccent", "kgreenlandic", "Lacute", "lacute", "Lcommaaccent", "lcommaaccent", "Lcaron", "lcaron", "Ldot",
      "ldot", "Lslash", "lslash", "Nacute", "nacute", "Ncommaaccent", "ncommaaccent", "Ncaron", "ncaron",
      "napostrophe", "Eng", "eng", "Omacron", "omacron", "Obreve", "obreve", "Ohungarumlaut", "ohungarumlaut", "OE",
      "oe", "Racute", "racute", "Rcommaaccent", "rcommaaccent", "Rcaron", "rcaron", "Sacute", "sacute", "Scircumflex",
      "scircumflex", "Scedilla", "scedilla", "Scaron", "scaron", "Tcommaaccent", "tcommaaccent", "Tcaron", "tcaron",
      "Tbar", "tbar", "Utilde", "utilde", "Umacron", "umacron", "Ubreve", "ubreve", "Uring", "uring", "Uhungarumlaut",
      "uhungarumlaut", "Uogonek", "uogonek", "Wcircumflex", "wcircumflex", "Ycircumflex", "ycircumflex", "Ydieresis",
      "Zacute", "zacute", "Zdotaccent", "zdotaccent", "Zcaron", "zcaron", "longs"};
  return c >= 0x100 && c < 0x180 ? kNames[c - 0x100] : nullptr;
}

// A letter of the printer font in force that no encoding reaches, shown by its glyph
// name: the font again under a name of its own with the glyph at code 1, that one
// code shown at the glyph's place as the run's others are (emboldened, slanted), and
// the printer font selected again. Its text reads back as the letter.
BOOL ShowPrinterGlyphByName(PsPdev* pdev, TextRunState* trs, const char* glyph, const POINTL& at) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return FALSE;
  SendReencodeProcset(pdev);
  if (ts->szDerivedName[0] == 0) {
    CopyBounded(ts->szDerivedName, ts->szFontName, sizeof ts->szDerivedName);
    MakePostScriptSafeName(ts->szDerivedName);
  }
  char derived[sizeof ts->szDerivedName];
  CopyBounded(derived, ts->szDerivedName, sizeof derived);
  // Named "_<name>_g" and selected the way a reencoded font is.
  char named[sizeof ts->szDerivedName + 2];
  std::snprintf(named, sizeof named, "%s_g", derived);
  CopyBounded(ts->szDerivedName, named, sizeof ts->szDerivedName);
  PsPrintf(pdev, "[1 /%s] /_%s /%s reencode\n", glyph, ts->szDerivedName, derived);
  const BOOL selected = EmitSelectFont(pdev, trs, TRUE, FALSE, FALSE);
  CopyBounded(ts->szDerivedName, derived, sizeof ts->szDerivedName);
  if (!selected) return FALSE;
  if (trs->fSimItalic) {
    EmitSimulatedSlant(pdev, trs->iDeviceFont);
    PsWriteString(pdev, " _SIF\n", kDataKindKeep);
  }
  StringWriter w(pdev, false);
  if (!w.Open()) return FALSE;
  w.Byte(1);
  if (!w.Close() || !EmitShow(pdev, trs, at, false)) return FALSE;
  // The printer font again, in the vector it is in, upright until the run slants it.
  ts->fLastValid = FALSE;
  FontEncodingState* s = FindEncodingState(pdev, trs->iDeviceFont, FALSE);
  if (s != nullptr) s->fItalic = FALSE;
  const BOOL reencoded = s != nullptr && s->dwCurrentLow != 0 && s->dwCurrentLow != 0xFFFFFFFF;
  return EmitSelectFont(pdev, trs, reencoded, FALSE, FALSE);
}

// Whether the printer font standing in for a TrueType face puts the stretch's glyphs
// where the engine placed them at the face's widths: each within half a device pixel
// of its place. Turned text, or characters whose widths the printer font does not
// give, do not count as placed.
bool StandInPlacesLikeGdi(PsPdev* pdev, ULONG face, const GLYPHPOS* pgp, const WCHAR* pwc, ULONG n) {
  if (n < 2) return true;
  TextState* ts = TextStateOf(pdev);
  if (pwc == nullptr || ts == nullptr) return false;
  const FLOATOBJ_XFORM& x = ts->xfFont;
  const double em = double(x.eM11) * ts->dwUnitsPerEm;  // device pixels
  if (x.eM12 != 0 || !(em > 0)) return false;
  std::vector<double> widths(n - 1);
  if (!DeviceCharacterWidths(pdev, face, pwc, n - 1, widths.data())) return false;
  double at = pgp[0].ptl.x;
  for (ULONG i = 1; i < n; ++i) {
    at += widths[i - 1] / 1000 * em;
    if (pgp[i].ptl.y != pgp[0].ptl.y || std::fabs(at - pgp[i].ptl.x) >= 0.5) return false;
  }
  return true;
}

// The encoded path of a single-byte device-font run.
BOOL ShowEncodedRun(PsPdev* pdev, ULONG count, GLYPHPOS* pgp, FONTOBJ* pfo, TextRunState* trs, const WCHAR* pwc,
                    bool fExplicit) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return FALSE;
  EncodingRun run;
  StartEncodingRun(pdev, &run, trs->iDeviceFont, pwc, pgp, count, trs->fRunInGlyphSet);
  run.fFaceGlyphs = trs->fSubstituted;
  const bool stretchPositions = fExplicit || (trs->fRunInGlyphSet && PsGetSlowFonts(pdev) != 0);
  std::vector<BYTE> codes;
  while (SplitEncodingRun(pdev, &run)) {
    RememberFontEncodings(pdev, &run);
    const DWORD mask = ReencodeDeviceFont(pdev, &run, trs, pfo);
    if (mask == 0) {
      // A character no vector holds (or a symbol font lacks): a letter the printer
      // font has by a known name is shown by that name; otherwise a substituted font
      // draws it with the TrueType font itself (the face's missing glyph where the face
      // lacks it too), and a printer font shows nothing for it.
      const char* glyph = run.fInGlyphSet && !run.fSymbol ? ExtendedLatinGlyphName(run.pwc[0]) : nullptr;
      if (glyph != nullptr) {
        if (!ShowPrinterGlyphByName(pdev, trs, glyph, run.pgp[0].ptl)) return FALSE;
        continue;
      }
      if (trs->fSubstituted) {
        TextRunState own = *trs;
        own.fUseDeviceFont = FALSE;
        own.fRunInGlyphSet = FALSE;
        own.fDevicePath = FALSE;
        HGLYPH hg = run.pgp[0].hg;
        BOOL trailer = FALSE;
        const BOOL outline = ChooseOutlineDownload(pdev, pfo);
        ts->fOutlineForm = outline;
        ComputeTextFont(pdev, pfo);
        if (!DownloadFontGlyphs(pdev, pfo, &hg, 1, outline, &trailer)) return FALSE;
        NoteFontUse(pdev, CurrentDownloadFontName(pdev), TRUE);
        if (!EmitSelectFont(pdev, &own, FALSE, !outline, FALSE)) return FALSE;
        if (!ShowGlyphRun(pdev, 1, run.pgp, pfo, &own, nullptr)) return FALSE;
        // The printer font again, in the vector it is in.
        ts->fLastValid = FALSE;
        FontEncodingState* s = FindEncodingState(pdev, trs->iDeviceFont, FALSE);
        if (s != nullptr) s->fItalic = FALSE;
        const BOOL reencoded = s != nullptr && s->dwCurrentLow != 0 && s->dwCurrentLow != 0xFFFFFFFF;
        if (!EmitSelectFont(pdev, trs, reencoded, FALSE, FALSE)) return FALSE;
      }
      continue;
    }
    codes.resize(run.cStretch);
    if (!MapRunToEncoding(pdev, &run, mask, codes.data())) return FALSE;
    // A stand-in of other widths than the face's carries the face's advances, so that
    // the line keeps the application's layout.
    const bool positions = stretchPositions ||
                           (trs->fSubstituted && !StandInPlacesLikeGdi(pdev, trs->iDeviceFont, run.pgp,
                                                                       run.fInGlyphSet ? run.pwc : nullptr, run.cStretch));
    const bool perGlyph =
        positions && (run.cStretch == 1 || ShowsPerGlyph(pdev, trs, run.cStretch, run.pgp, false));
    if (perGlyph) {
      for (ULONG i = 0; i < run.cStretch; ++i) {
        StringWriter w(pdev, false);
        if (!w.Open()) return FALSE;
        w.Byte(codes[i]);
        if (!w.Close()) return FALSE;
        if (!EmitShow(pdev, trs, run.pgp[i].ptl, false)) return FALSE;
      }
      continue;
    }
    StringWriter w(pdev, ts->fAscii85Strings != FALSE);
    if (!w.Open()) return FALSE;
    for (ULONG i = 0; i < run.cStretch; ++i) w.Byte(codes[i]);
    if (!w.Close()) return FALSE;
    if (positions && run.cStretch > 1) {
      if (!EmitAdvances(pdev, run.cStretch, run.pgp, trs->fSimBold != FALSE)) return FALSE;
    } else if (!EmitShow(pdev, trs, run.pgp[0].ptl, false)) {
      return FALSE;
    }
  }
  return TRUE;
}

// A glyph the downloaded bitmap font lacks, drawn as an image at the current point.
BOOL DrawGlyphBitmap(PsPdev* pdev, FONTOBJ* pfo, HGLYPH hg) {
  GLYPHDATA* gd = nullptr;
  if (FONTOBJ_cGetGlyphs(pfo, FO_GLYPHBITS, 1, &hg, reinterpret_cast<PVOID*>(&gd)) != 1 || gd == nullptr ||
      gd->gdf.pgb == nullptr)
    return TRUE;  // nothing to draw
  const GLYPHBITS* gb = gd->gdf.pgb;
  const LONG w = gb->sizlBitmap.cx, h = gb->sizlBitmap.cy;
  if (w < 1 || h < 1) return TRUE;  // an empty glyph (a space, or one that cannot be read)
  PsPrintf(pdev, "gsave %d %d rm a translate\n", gb->ptlOrigin.x, gb->ptlOrigin.y);
  PsPrintf(pdev, "%d %d scale\n", w, h);
  PsPrintf(pdev, "<</ImageType 1 /Width %d /Height %d /Decode [1 0] /ImageMatrix [%d 0 0 %d 0 0] /BitsPerComponent 1\n",
           w, h, w, h);
  PsPrintf(pdev, "/Interpolate %b ", PsGetBitmapSmoothing(pdev) != 0);
  PsWriteString(pdev, "/DataSource ", kDataKindKeep);
  WriteGlyphBitmapData(pdev, gb);
  return PsWriteString(pdev, ">> im grestore\n", kDataKindKeep) > 0;
}

}  // namespace

BOOL ShowGlyphRun(PsPdev* pdev, ULONG count, GLYPHPOS* pgp, FONTOBJ* pfo, TextRunState* trs, const WCHAR* pwc) {
  if (count == 0 || pgp == nullptr) return TRUE;
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return FALSE;
  std::memset(trs->adwRun, 0, sizeof trs->adwRun);
  bool fExplicit = count > 1 && !(trs->flAccel & SO_FLAG_DEFAULT_PLACEMENT);
  // A double-byte stand-in's widths are not the face's: its glyphs go at their places.
  if (count > 1 && trs->fSubstituted && trs->fUseDeviceFont && trs->fDbcsFont) fExplicit = true;
  if (trs->fUseDeviceFont && !trs->fDbcsFont) return ShowEncodedRun(pdev, count, pgp, pfo, trs, pwc, fExplicit);

  const bool dbcsRun = trs->fUseDeviceFont && trs->fDbcsFont;
  DownloadedFont* font = nullptr;
  if (!dbcsRun) {
    font = FindDownloadedFont(pdev, pfo, ts->fOutlineForm, FONTOBJ_pxoGetXform(pfo));
    if (font == nullptr) return FALSE;
  }
  const bool composite = font != nullptr && IsCompositeFont(font);
  const bool twoByte = dbcsRun || composite;
  const bool glyphIndexForm = font != nullptr && (font->flKind & kDownloadBitmapForm);

  // The codes: 2 bytes a glyph, on the stack up to 64 glyphs.
  WORD local[64];
  std::vector<WORD> heap;
  WORD* codes = local;
  if (count > 64) {
    heap.resize(count);
    codes = heap.data();
  }
  bool missing = false;
  const FD_GLYPHSET* set = dbcsRun ? DeviceFontGlyphSet(pdev, trs->iDeviceFont) : nullptr;
  const DWORD flags = dbcsRun ? RecordFlags(pdev, trs->iDeviceFont) : 0;
  for (ULONG i = 0; i < count; ++i) {
    const HGLYPH hg = pgp[i].hg;
    if (font != nullptr) {
      // The glyph's number in the font; one the font does not hold, or has not been
      // sent, is shown as .notdef (a code below 4 in the current sub-font).
      const bool present = hg < font->cGlyphs && IsGlyphDownloaded(font, ULONG(hg));
      if (!present) missing = true;
      if (composite) {
        const WORD n = present && font->pCodeTable ? font->pCodeTable[hg] : kNoSubFontCode;
        codes[i] = n;  // kNoSubFontCode: .notdef, below
      } else {
        codes[i] = present ? WORD(hg) : 0;
      }
    } else {
      WORD code = 0xFFFF;
      const WCHAR c = pwc ? pwc[i] : 0;
      for (ULONG r = 0; set && r < set->cRuns; ++r) {
        const WCRUN& run = set->awcrun[r];
        if (run.cGlyphs && c >= run.wcLow && ULONG(c) < ULONG(run.wcLow) + run.cGlyphs)
          code = run.phg ? WORD(run.phg[c - run.wcLow]) : WORD(c);
      }
      if (code == 0xFFFF) {
        missing = true;
        code = 0;
      }
      if (flags & kDeviceFontFlagGlyphSet2) {
        if (code >= 0xEB40) code = 0x8145;
        const bool lead = (code >= 0x8100 && code <= 0x9FFF) || (code >= 0xE000 && code <= 0xFCFF);
        if ((flags & kDeviceFontFlagVertical) && lead) {
          if (code >= 0x8100 && code <= 0x83FF) code = WORD(code + 0x6A00);
          if ((code & 0xFF00) == 0x8700) code = WORD(0xEE00 | (code & 0xFF));
        }
      }
      codes[i] = code;
    }
  }
  trs->adwRun[kRunMissingGlyphs] = missing;
  if (glyphIndexForm) fExplicit = true;
  const bool boldZ = font == nullptr || font->iFormat == kDownloadType3;
  bool perGlyph = fExplicit && ShowsPerGlyph(pdev, trs, count, pgp, boldZ);
  if (!fExplicit && dbcsRun && PsGetSlowFonts(pdev) != 0)
    perGlyph = trs->fSimBold || pdev->iWatermarkOutlineWidth != 0 || pdev->fWatermarkPatternMode;

  auto put = [&](StringWriter& w, CodeEmitter& e, ULONG i) {
    if (codes[i] == kNoSubFontCode && composite) {
      w.Byte(0);  // .notdef in the sub-font in force
      return;
    }
    e.Put(w, codes[i]);
  };

  // Stretches of one code width (only double-byte device fonts split).
  for (ULONG start = 0; start < count;) {
    ULONG end = start + 1;
    if (dbcsRun)
      while (end < count && (codes[end] > 255) == (codes[start] > 255)) ++end;
    else
      end = count;
    const ULONG n = end - start;
    GLYPHPOS* g = pgp + start;
    const bool doubleByte = dbcsRun && codes[start] > 255;
    if (trs->fSimItalic && trs->fDevicePath) EmitSimulatedSlant(pdev, trs->iDeviceFont);
    if (doubleByte) PsPrintf(pdev, " %b _SVF\n", trs->fSimItalic);
    else if (trs->fSimItalic) PsWriteString(pdev, " _SIF\n", kDataKindKeep);

    if (missing && font != nullptr && (font->flKind & kDownloadBitmapForm)) {
      // Glyphs the bitmap font lacks are drawn as images, the others by code.
      for (ULONG i = start; i < end; ++i) {
        if (pgp[i].hg == HGLYPH(0xFFFFFFFF)) return FALSE;
        const bool present = pgp[i].hg < font->cGlyphs && IsGlyphDownloaded(font, ULONG(pgp[i].hg));
        PsPrintf(pdev, "%d %d M\n", pgp[i].ptl.x, pgp[i].ptl.y);
        if (!present) {
          if (!DrawGlyphBitmap(pdev, pfo, pgp[i].hg)) return FALSE;
        } else {
          PsPrintf(pdev, " %d gls\n", INT32(composite ? GlyphShowNumber(font->pCodeTable[pgp[i].hg]) : codes[i]));
        }
      }
    } else if (!fExplicit && !doubleByte) {
      StringWriter w(pdev, n > 1 && ts->fAscii85Strings);
      CodeEmitter e{twoByte, composite};
      if (!w.Open()) return FALSE;
      for (ULONG i = start; i < end; ++i) put(w, e, i);
      if (!w.Close() || !EmitShow(pdev, trs, g[0].ptl, boldZ)) return FALSE;
    } else if (glyphIndexForm) {
      PsWriteString(pdev, "\n", kDataKindKeep);
      for (ULONG i = start; i < end; ++i) {
        const INT32 code = codes[i] == kNoSubFontCode ? 0 : composite ? INT32(GlyphShowNumber(codes[i])) : codes[i];
        PsPrintf(pdev, "%d %d %d MG%c", code, pgp[i].ptl.x, pgp[i].ptl.y,
                 ((i - start + 1) % 16 == 0 || i + 1 == end) ? '\n' : ' ');
      }
    } else if (n >= 2 && !perGlyph) {
      StringWriter w(pdev, ts->fAscii85Strings != FALSE);
      CodeEmitter e{twoByte, composite};
      if (!w.Open()) return FALSE;
      for (ULONG i = start; i < end; ++i) put(w, e, i);
      if (!w.Close() || !EmitAdvances(pdev, n, g, trs->fSimBold != FALSE)) return FALSE;
    } else {
      for (ULONG i = start; i < end; ++i) {
        StringWriter w(pdev, false);
        CodeEmitter e{twoByte, composite};
        if (!w.Open()) return FALSE;
        put(w, e, i);
        if (!w.Close() || !EmitShow(pdev, trs, pgp[i].ptl, boldZ)) return FALSE;
      }
    }
    if (doubleByte) PsWriteString(pdev, " _RF\n", kDataKindKeep);
    else if (trs->fSimItalic) PsWriteString(pdev, " _UNSIF\n", kDataKindKeep);
    start = end;
  }
  return !IsJobAborted(pdev);
}

// ---------------------------------------------------------------- the enumerator's interface
HRESULT CreateRunEnumerator(PsPdev* pdev, STROBJ* pstro, FONTOBJ*, TextRunState* trs) {
  DestroyRunEnumerator(pdev);
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return E_OUTOFMEMORY;
  void* block = DrvHeapAlloc(sizeof(GlyphRunEnumerator));
  if (block == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = E_FAIL;
  ts->pEnumerator = new (block) GlyphRunEnumerator(pdev, pstro, trs->iDeviceFont, &hr);
  return hr;
}

BOOL NextRun(PsPdev* pdev, ULONG* count, GLYPHPOS** pgp) {
  TextState* ts = TextStateOf(pdev);
  return ts && ts->pEnumerator ? ts->pEnumerator->Next(count, pgp) : FALSE;
}

BOOL CurrentRunInSet(PsPdev* pdev) {
  TextState* ts = TextStateOf(pdev);
  return ts && ts->pEnumerator ? ts->pEnumerator->CurrentRunInSet() : FALSE;
}

void DestroyRunEnumerator(PsPdev* pdev) {
  if (pdev == nullptr || pdev->fonts.pTextState == nullptr) return;
  auto* ts = pdev->fonts.pTextState;
  if (ts->pEnumerator == nullptr) return;
  ts->pEnumerator->~GlyphRunEnumerator();
  DrvHeapFree(ts->pEnumerator);
  ts->pEnumerator = nullptr;
}

// ---------------------------------------------------------------- PsTextOut
namespace {

void FillRectangles(PsPdev* pdev, SURFOBJ* pso, const RECTL* rects, ULONG count, BRUSHOBJ* pbo, POINTL* org, MIX mix) {
  if (count == 0) return;
  PsWriteString(pdev, "n\n", kDataKindKeep);
  RECTL bounds = rects[0];
  for (ULONG i = 0; i < count; ++i) {
    EmitRectangle(pdev, &rects[i], FALSE);
    bounds.left = std::min(bounds.left, rects[i].left);
    bounds.top = std::min(bounds.top, rects[i].top);
    bounds.right = std::max(bounds.right, rects[i].right);
    bounds.bottom = std::max(bounds.bottom, rects[i].bottom);
  }
  FillWithBrush(pdev, pso, FP_WINDINGMODE, pbo, org, MixToRop4(mix), &bounds, FALSE, TRUE);
}

}  // namespace

BOOL WINAPI PsTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                      BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  const IFIMETRICS* ifi = pfo ? FONTOBJ_pifi(pfo) : nullptr;
  if (pso == nullptr || pstro == nullptr || pfo == nullptr || pboFore == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PsPdev* pdev = DrawingPdevOf(pso);
  if (pdev == nullptr) return FALSE;
  FlushRasterOpFilter(pdev);
  if (IsJobAborted(pdev)) return FALSE;
  if ((pdev->dwJobFlags & kJobFlagsDrawingSuppressed) || pdev->wrapper.iPostScriptIdentity == 1) return TRUE;
  const bool deviceFont = (pfo->flFontType & FO_TYPE_DEVICE) != 0;
  if (deviceFont && (pfo->iFace == 0 || pfo->iFace > pdev->fonts.cDeviceFonts)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr) return FALSE;

  TextRunState trs{};
  trs.flAccel = pstro->flAccel;
  trs.iDeviceFont = deviceFont ? pfo->iFace : 0;
  trs.fDbcsFont = IsDbcsCharset(deviceFont ? DeviceFontMetrics(pdev, pfo->iFace) : ifi);

  // Substitution.
  MatchSimulations sims{FALSE, FALSE};
  bool matched = false;
  if ((pfo->flFontType & FO_TYPE_TRUETYPE) && !deviceFont && !(pstro->flAccel & SO_GLYPHINDEX_TEXTOUT) &&
      pdev->fonts.cDeviceFonts != 0) {
    const bool usePrinterFonts = PsGetUsePrinterFonts(pdev) != 0, substitute = PsGetSubstituteFonts(pdev) != 0;
    ULONG result = 0;
    if (usePrinterFonts && !trs.fDbcsFont) {
      result = MatchDeviceFont(pdev, pfo, &sims);
      matched = result != 0;
    }
    if (result == 0 && substitute) {
      BOOL byName = FALSE;
      result = FindSubstituteDeviceFont(pdev, pfo, &byName, &sims);
    }
    if (result >= 1 && result <= pdev->fonts.cDeviceFonts) {
      trs.fSubstituted = TRUE;
      trs.iDeviceFont = result;
      if (matched) {
        const char* name = DeviceFontPsName(pdev, result);
        if (name) CopyBounded(ts->szFontName, name, sizeof ts->szFontName);
        ts->szDerivedName[0] = 0;
      }
    }
  }
  trs.fDevicePath = deviceFont || trs.fSubstituted;
  trs.fSimItalic = (deviceFont && (pfo->flFontType & FO_SIM_ITALIC)) || (trs.fSubstituted && sims.fItalic);
  const bool osEmboldens = pdev->pInstance && pdev->pInstance->dwOsVersion > 0x500;
  if (trs.fSubstituted) {
    // What the printer font lacks of the style asked for, the face's own bold too.
    trs.fSimBold = sims.fBold && BoldStrength(pdev) > 0;
  } else if (!trs.fDevicePath && osEmboldens) {
    trs.fSimBold = FALSE;
  } else if ((pfo->flFontType & FO_SIM_BOLD) && BoldStrength(pdev) > 0) {
    trs.fSimBold = TRUE;
  }

  // A face the core cannot download goes back to the engine before anything is written.
  if (!trs.fDevicePath && !CanDownloadFace(pfo)) return FALSE;

  BOOL clipFailed = FALSE;
  const RECTL bounds = pstro->rclBkGround;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &bounds, &clipFailed);
  if (clipFailed) return FALSE;
  BOOL ok = TRUE;
  if (prclOpaque != nullptr && pboOpaque != nullptr) FillRectangles(pdev, pso, prclOpaque, 1, pboOpaque, pptlOrg, mix);

  COLORREF colour = pboFore->iSolidColor == 0xFFFFFFFF ? 0 : pboFore->iSolidColor;
  pdev->colour.dwTextColour = colour;
  EmitSolidColor(pdev, &colour);
  if (!(pdev->dwPageFlags & kPageFlagPathOpen)) {
    PsWriteString(pdev, " n ", kDataKindKeep);
    LINEATTRS la{};
    la.fl = LA_GEOMETRIC;
    la.iJoin = JOIN_MITER;
    la.iEndCap = ENDCAP_BUTT;
    la.elWidth.e = 0.0f;
    la.eMiterLimit = 10.0f;
    SetLineAttributes(pdev, &la, nullptr);
  }

  const WCHAR* text = pstro->pwszOrg;
  if (!trs.fDevicePath) {
    ok = SelectRunFont(pdev, pfo, pstro, &trs);
    if (ok && pstro->pgp != nullptr && pstro->cGlyphs != 0) {
      ok = ShowGlyphRun(pdev, pstro->cGlyphs, pstro->pgp, pfo, &trs, text);
    } else if (ok) {
      STROBJ_vEnumStart(pstro);
      BOOL more;
      do {
        ULONG n = 0;
        GLYPHPOS* pgp = nullptr;
        more = STROBJ_bEnum(pstro, &n, &pgp);
        if (n != 0 && pgp != nullptr && !ShowGlyphRun(pdev, n, pgp, pfo, &trs, text)) ok = FALSE;
        if (text) text += n;
      } while (more && ok);
    }
  } else {
    const HRESULT hr = CreateRunEnumerator(pdev, pstro, pfo, &trs);
    if (hr < 0) {
      ok = FALSE;
    } else {
      ULONG n = 0;
      GLYPHPOS* pgp = nullptr;
      while (ok && NextRun(pdev, &n, &pgp)) {
        std::memset(trs.adwRun, 0, sizeof trs.adwRun);
        trs.fRunInGlyphSet = CurrentRunInSet(pdev);
        trs.fUseDeviceFont = deviceFont || trs.fRunInGlyphSet;
        const ULONG start = ts->pEnumerator->RunStart();
        if (SelectRunFont(pdev, pfo, pstro, &trs, n, pgp) != TRUE) {
          ok = FALSE;
          break;
        }
        ok = ShowGlyphRun(pdev, n, pgp, pfo, &trs, text ? text + start : nullptr);
      }
    }
    DestroyRunEnumerator(pdev);
  }

  if (ok && prclExtra != nullptr) {
    ULONG count = 0;
    while (count < 64 && !(prclExtra[count].left == 0 && prclExtra[count].top == 0 && prclExtra[count].right == 0 &&
                           prclExtra[count].bottom == 0))
      ++count;
    FillRectangles(pdev, pso, prclExtra, count, pboFore, pptlOrg, mix);
  }
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return ok && !IsJobAborted(pdev);
}

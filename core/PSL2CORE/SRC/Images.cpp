// Images and blits: each bitmap call sorted by its raster operation, the image
// operators and their encoded rows, and the engine fall-backs for what PostScript
// cannot paint.
#include "Images.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CoreSeams.h"
#include "DctFilter.h"
#include "DscComments.h"
#include "GraphicsState.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "RopFilter.h"
#include "SettingAccessors.h"
#include "VectorPaint.h"
#include "mdlib/DriverInstance.h"

namespace {

constexpr ROP4 kSrcCopy = 0xCCCC;
constexpr ROP4 kSrcAnd = 0x8888;
constexpr ROP4 kSrcPaint = 0xEEEE;
constexpr ROP4 kPatCopy = 0xF0F0;
constexpr ROP4 kNotPatCopy = 0x0F0F;
constexpr ULONG kNotSolid = 0xFFFFFFFF;

PsPdev* PdevOf(SURFOBJ* pso) { return DrawingPdevOf(pso); }

bool PathOpen(const PsPdev* pdev) { return (pdev->dwPageFlags & kPageFlagPathOpen) != 0; }

// The tests every bitmap entry starts with.
enum class Gate { Draw, Succeed, Fail };
Gate CommonGate(PsPdev* pdev, bool addToPath) {
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Gate::Fail;
  }
  if (IsJobAborted(pdev)) return Gate::Fail;
  if ((pdev->dwJobFlags & kJobFlagsDrawingSuppressed) || pdev->wrapper.iPostScriptIdentity == 1) return Gate::Succeed;
  if (PathOpen(pdev) && !addToPath) return Gate::Succeed;
  return Gate::Draw;
}

ULONG BitsOf(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

bool IsOneBitBitmap(const SURFOBJ* pso) {
  return pso != nullptr && pso->iType == STYPE_BITMAP && pso->iBitmapFormat == BMF_1BPP;
}

bool ColourOutput(PsPdev* pdev) { return PsIsColourDevmode(pdev) != 0; }

BOOL NeedsHalftone(PsPdev* pdev, SURFOBJ* psoDst, SURFOBJ* psoSrc) {
  return !ColourOutput(pdev) && PsGetUseSystemHalftoning(pdev) != 0 && psoSrc != nullptr && psoDst != nullptr &&
         psoSrc->iBitmapFormat != psoDst->iBitmapFormat;
}

// The instance's bitmap hook takes the call first; nonzero: it drew it.
bool BitmapHookDrew(PsPdev* pdev, SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco,
                    XLATEOBJ* pxlo, COLORADJUSTMENT* pca, RECTL* prclDst, RECTL* prclSrc, POINTL* pptl,
                    ULONG iMode) {
  DriverInstance* in = pdev->pInstance;
  if (in == nullptr || in->pfnBitmapHook == nullptr) return false;
  return in->pfnBitmapHook(in, pdev, psoDst, psoSrc, psoMask, pco, pxlo, pca, prclDst, prclSrc, pptl, iMode) != 0;
}

BOOL HalftoneStretch(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                     COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask) {
  return EngStretchBlt(psoDst, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDst, prclSrc, pptlMask, HALFTONE);
}

RECTL Ordered(const RECTL& r) { return OrderedRect(r); }

BOOL SendImageProcsets(PsPdev* pdev) {
  if (!(pdev->dwJobFlags & kJobFlagUtilsSent)) {
    const DWORD id =
        (PsGetOutputDestination(pdev) == 2 || PsGetMacroMode(pdev) == 1) ? kPsResourceUtilsEps : kPsResourceUtils;
    if (WritePsResource(pdev, id) <= 0) return FALSE;
    pdev->dwJobFlags |= kJobFlagUtilsSent;
  }
  if (!(pdev->dwJobFlags & kJobFlagImagesSent)) {
    if (WritePsResource(pdev, kPsResourceImages) <= 0) return FALSE;
    pdev->dwJobFlags |= kJobFlagImagesSent;
  }
  return TRUE;
}

void MarkColourUnknown(PsPdev* pdev) { pdev->gsBlock.fColourValid = 0; }

// ---------------------------------------------------------------- colours
struct Rgb {
  int r, g, b;
};
Rgb RgbOf(ULONG c) { return Rgb{int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)}; }
bool IsBlack(const Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool IsWhite(const Rgb& c) { return c.r == 255 && c.g == 255 && c.b == 255; }
bool IsGrey(const Rgb& c) { return c.r == c.g && c.g == c.b; }

Rgb Curved(PsPdev* pdev, Rgb c) {
  if (!pdev->colour.fAdjustCurves) return c;
  return Rgb{pdev->colour.abRedCurve[c.r], pdev->colour.abGreenCurve[c.g], pdev->colour.abBlueCurve[c.b]};
}

int GreyOf(PsPdev* pdev, const Rgb& c) {
  return (pdev->colour.awGreyRed[c.r] + pdev->colour.awGreyGreen[c.g] + pdev->colour.awGreyBlue[c.b]) >> 8;
}

// The translation's table, or none.
bool TableOf(XLATEOBJ* pxlo, const ULONG** table, ULONG* count) {
  if (pxlo == nullptr || !(pxlo->flXlate & XO_TABLE) || pxlo->pulXlate == nullptr || pxlo->cEntries == 0)
    return false;
  *table = pxlo->pulXlate;
  *count = pxlo->cEntries;
  return true;
}

// ---------------------------------------------------------------- source rows
// Checks that the source's rows lie inside its bits: a stride that holds a row, and
// (when the bits are known) the first and the last row inside them.
bool SourceRowsValid(const SURFOBJ* pso, ULONG bits) {
  if (pso == nullptr || pso->iType != STYPE_BITMAP || pso->pvScan0 == nullptr || bits == 0) return false;
  if (pso->sizlBitmap.cx <= 0 || pso->sizlBitmap.cy <= 0) return false;
  const LONGLONG packed = (LONGLONG(pso->sizlBitmap.cx) * bits + 7) / 8;
  const LONGLONG stride = pso->lDelta < 0 ? -LONGLONG(pso->lDelta) : LONGLONG(pso->lDelta);
  if (stride < packed) return false;
  if (pso->pvBits != nullptr && pso->cjBits != 0) {
    const LONGLONG scan0 = static_cast<const BYTE*>(pso->pvScan0) - static_cast<const BYTE*>(pso->pvBits);
    const LONGLONG first = scan0;
    const LONGLONG last = scan0 + LONGLONG(pso->sizlBitmap.cy - 1) * pso->lDelta;
    for (LONGLONG off : {first, last})
      if (off < 0 || off + packed > LONGLONG(pso->cjBits)) return false;
  }
  return true;
}

const BYTE* RowStart(const SURFOBJ* pso, LONG y) {
  return static_cast<const BYTE*>(pso->pvScan0) + LONG_PTR(y) * pso->lDelta;
}

// Copies `count` bits starting `bitOffset` bits into `src` to a byte-aligned buffer.
void ShiftRow(const BYTE* src, ULONG bitOffset, ULONG count, BYTE* out) {
  const ULONG bytes = (count + 7) / 8;
  const ULONG shift = bitOffset % 8;
  src += bitOffset / 8;
  const ULONG available = (bitOffset % 8 + count + 7) / 8;  // source bytes the run touches
  for (ULONG i = 0; i < bytes; ++i) {
    const BYTE hi = src[i];
    const BYTE lo = (i + 1 < available) ? src[i + 1] : 0;
    out[i] = shift ? BYTE((hi << shift) | (lo >> (8 - shift))) : hi;
  }
  if (count % 8) out[bytes - 1] &= BYTE(0xFF << (8 - count % 8));
}

// Conversion bits for 16, 24 and 32-bit rows: 2 translate each pixel, 6 exchange
// red and blue, 8 drop the fourth byte, 0 nothing.
ULONG ClassifyXlate(XLATEOBJ* pxlo, ULONG bits) {
  if (bits <= 8) return 0;
  if (bits == 16) return 2;
  if (pxlo == nullptr || (pxlo->flXlate & XO_TRIVIAL)) return bits == 32 ? 8 : 0;
  const ULONG probes[4] = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
  bool same = true, swapped = true;
  for (ULONG p : probes) {
    const ULONG v = XLATEOBJ_iXlate(pxlo, p) & 0xFFFFFF;
    if (v != (p & 0xFFFFFF)) same = false;
    const ULONG x = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
    if (v != x) swapped = false;
  }
  if (same) return bits == 32 ? 8 : 0;
  if (swapped) return 6;
  return 2;
}

// One row of 16, 24 or 32-bit pixels as R, G, B bytes: copied, exchanged or
// translated; a translation is asked once for each run of equal pixels.
void ConvertRow(const BYTE* src, BYTE* out, XLATEOBJ* pxlo, ULONG conversion, ULONG bits, LONG width) {
  const ULONG step = bits / 8;
  if (conversion == 2) {
    ULONG last = 0, translated = 0;
    bool known = false;
    for (LONG x = 0; x < width; ++x, src += step, out += 3) {
      ULONG v = src[0] | (ULONG(src[1]) << 8);
      if (step >= 3) v |= ULONG(src[2]) << 16;
      if (step == 4) v |= ULONG(src[3]) << 24;
      if (!known || v != last) {
        last = v;
        translated = XLATEOBJ_iXlate(pxlo, v);
        known = true;
      }
      out[0] = BYTE(translated);
      out[1] = BYTE(translated >> 8);
      out[2] = BYTE(translated >> 16);
    }
    return;
  }
  if (conversion == 6 && step >= 3) {
    for (LONG x = 0; x < width; ++x, src += step, out += 3) {
      out[0] = src[2];
      out[1] = src[1];
      out[2] = src[0];
    }
    return;
  }
  if (step == 3) {
    std::memcpy(out, src, size_t(width) * 3);
    return;
  }
  for (LONG x = 0; x < width; ++x, src += step, out += 3) {
    out[0] = src[0];
    out[1] = src[1];
    out[2] = step >= 3 ? src[2] : 0;
  }
}

// The PDEV's curves and grey weights as one table a channel, made once an image: a
// channel's grey weight is looked up after its curve.
struct PixelTables {
  explicit PixelTables(const PsPdev* pdev) : curves(pdev->colour.fAdjustCurves != 0) {
    for (int v = 0; v < 256; ++v) {
      red[v] = curves ? pdev->colour.abRedCurve[v] : BYTE(v);
      green[v] = curves ? pdev->colour.abGreenCurve[v] : BYTE(v);
      blue[v] = curves ? pdev->colour.abBlueCurve[v] : BYTE(v);
      greyRed[v] = pdev->colour.awGreyRed[red[v]];
      greyGreen[v] = pdev->colour.awGreyGreen[green[v]];
      greyBlue[v] = pdev->colour.awGreyBlue[blue[v]];
    }
  }
  bool curves;
  BYTE red[256], green[256], blue[256];
  WORD greyRed[256], greyGreen[256], greyBlue[256];
};

// The curves on a row of R, G, B bytes, in place; in grey output the row's grey
// levels into `greyOut` instead.
void ApplyCurvesToRow(const PixelTables& t, BYTE* row, LONG width, bool grey, BYTE* greyOut) {
  if (grey) {
    for (LONG x = 0; x < width; ++x, row += 3)
      greyOut[x] = BYTE((t.greyRed[row[0]] + t.greyGreen[row[1]] + t.greyBlue[row[2]]) >> 8);
    return;
  }
  if (!t.curves) return;  // colours without curves stay as they are
  for (LONG x = 0; x < width; ++x, row += 3) {
    row[0] = t.red[row[0]];
    row[1] = t.green[row[1]];
    row[2] = t.blue[row[2]];
  }
}

// ---------------------------------------------------------------- encodings
struct Encoding {
  WORD kinds[2];
  int count;
  INT32 code;  // for "bi"
  bool dct;
};

Encoding ChooseEncoding(PsPdev* pdev, ULONG bits, DWORD bytesPerRow, DWORD rows, bool continuousTone,
                        bool allowDct) {
  Encoding e{{0, 0}, 0, 0, false};
  const INT32 protocol = PsGetOutputProtocol(pdev);
  const bool section = pdev->output.fFilterSection != 0;
  if (!section && protocol == 1) {
    e.kinds[e.count++] = FILTER_ASCII85;
    e.code = 1;
  } else if (!section && protocol >= 2) {
    e.kinds[e.count++] = FILTER_TBCP;
  }
  const INT32 choice = PsChooseImageEncoding(pdev, INT32(bits), bytesPerRow, rows);
  if (choice == kImageEncodingRunLength) {
    // Lossy compression only for continuous-tone data: palette indices and masks
    // would change meaning.
    if (allowDct && continuousTone) {
      e.kinds[e.count++] = FILTER_DCT;
      e.code += 4;
      e.dct = true;
    } else {
      e.kinds[e.count++] = FILTER_RUNLENGTH;
      e.code += 2;
    }
  } else if (choice == kImageEncodingLzw && !section) {
    e.kinds[e.count++] = FILTER_LZW;
    e.code += 8;
  } else if (choice == kImageEncodingFlate && !section) {
    e.kinds[e.count++] = FILTER_FLATE;
    e.code += 6;
  }
  return e;
}

template <class... Args>
void AppendFormat(std::string& s, PsFormatText<std::type_identity_t<Args>...> format, Args... args) {
  char buffer[256];
  FormatString(buffer, sizeof buffer, format, args...);
  s += buffer;
}

void AppendIndexedSpace(PsPdev* pdev, std::string& s, ULONG bits, XLATEOBJ* pxlo, bool invert) {
  const bool colour = ColourOutput(pdev);
  const ULONG entries = 1u << bits;
  const LONG hival = LONG(entries - 1);
  AppendFormat(s, "\n[/Indexed %s %l <\n", colour ? "colspABC" : "colspA", hival);
  const ULONG* table = nullptr;
  ULONG count = 0;
  TableOf(pxlo, &table, &count);
  static const char kHex[] = "0123456789ABCDEF";
  const ULONG perLine = colour ? 32 : 64;
  for (ULONG i = 0; i < entries; ++i) {
    Rgb c = i < count ? Curved(pdev, RgbOf(table[i])) : Rgb{0, 0, 0};
    if (invert) c = Rgb{255 - c.r, 255 - c.g, 255 - c.b};
    auto hex = [&](int v) {
      s += kHex[(v >> 4) & 15];
      s += kHex[v & 15];
    };
    if (colour) {
      hex(c.r);
      hex(c.g);
      hex(c.b);
    } else {
      hex(GreyOf(pdev, c));
    }
    s += ((i + 1) % perLine == 0) ? '\n' : ' ';
  }
  s += ">\n] setcolorspace\n";
}

}  // namespace

// ---------------------------------------------------------------- palette analysis
BOOL AnalyzeImagePalette(PsPdev* pdev, ULONG bits, XLATEOBJ* pxlo, ROP4 rop4, ImageLook* look) {
  *look = ImageLook{};
  look->cBits = bits;
  const ULONG* table = nullptr;
  ULONG count = 0;
  const bool hasTable = TableOf(pxlo, &table, &count);
  if (bits == 16 || bits == 24 || bits == 32) {
    look->cBits = 8;
    if (ColourOutput(pdev)) {
      look->pszSpace = "cCol\n";
      look->pszDecode = "[0 1 0 1 0 1] ";
    } else {
      look->pszSpace = "cGrey\n";
      look->pszDecode = "[0 1] ";
    }
    return TRUE;
  }
  if (bits == 4 || bits == 8) {
    if (hasTable) {
      look->fIndexed = TRUE;
    } else {
      look->pszSpace = "cGrey\n";
      look->pszDecode = "[0 1] ";
    }
    return TRUE;
  }
  if (bits != 1 || !hasTable || count != 2) return FALSE;

  const DWORD flags = pdev->dwJobFlags;
  const bool andOn = (flags & kJobFlagImageAnd) != 0;
  const bool inv = (flags & kJobFlagImageInvert) != 0;
  const Rgb c0 = Curved(pdev, RgbOf(table[0])), c1 = Curved(pdev, RgbOf(table[1]));
  const bool b0 = IsBlack(c0), b1 = IsBlack(c1), w0 = IsWhite(c0), w1 = IsWhite(c1);
  const bool blackFirst = b0 && !b1;
  const char* kZeroOne = "[0 1] ";
  const char* kOneZero = "[1 0] ";
  auto indexed = [&] {
    look->fIndexed = TRUE;
    look->fInvertTable = inv;
  };

  if (flags & kJobFlagMaskThroughBrush) {
    look->fMask = TRUE;
    look->pszDecode = blackFirst ? kZeroOne : kOneZero;
    pdev->dwJobFlags &= ~kJobFlagMaskThroughBrush;
    return TRUE;
  }
  const bool p = blackFirst != inv;
  const char* byP = p ? kZeroOne : kOneZero;
  if ((b0 && w1) || (w0 && b1)) {
    look->fGreyText = TRUE;
    look->pszDecode = byP;
    if (andOn) {
      look->fMask = TRUE;
      look->iGrey = 0;
    } else {
      look->iGrey = inv ? 0 : 256;
    }
    return TRUE;
  }
  if ((b0 && IsGrey(c1)) || (b1 && IsGrey(c0))) {
    if (andOn && inv) {
      look->fMask = TRUE;
      look->fGreyText = TRUE;
      const int g = blackFirst ? c1.r : c0.r;
      look->iGrey = g * 256 / 255;
      look->pszDecode = byP;
    } else {
      indexed();
    }
    return TRUE;
  }
  const bool blackWithColour = (b0 && !w1 && !b1) || (b1 && !w0 && !b0);
  const bool whiteWithColour = (w0 && !b1 && !w1) || (w1 && !b0 && !w0);
  if (!blackWithColour && !whiteWithColour) {
    indexed();
    return TRUE;
  }
  if (blackWithColour && (rop4 & 0xFFFF) == kSrcAnd) {
    indexed();
    return TRUE;
  }
  if (!andOn) {
    indexed();
    return TRUE;
  }
  const bool whiteFirst = w0 && !w1;
  const Rgb colour = blackFirst ? c1 : whiteFirst ? c1 : c0;
  look->fMask = TRUE;
  look->fSetColour = TRUE;
  look->crColour = RGB(colour.r, colour.g, colour.b);
  const bool q = (b0 || b1) ? (blackFirst != inv) : (whiteFirst != inv);
  look->pszDecode = q ? kOneZero : kZeroOne;
  return TRUE;
}

// ---------------------------------------------------------------- the image operator
namespace {

// What writing one image needs, worked out once before the encodings are tried.
struct ImagePlan {
  SURFOBJ* pso;
  XLATEOBJ* pxlo;
  POINTL src;
  LONG width, height;
  ULONG bits;            // of the source
  bool colour;           // colour output
  bool deep;             // 16, 24 or 32 bits: converted to 8-bit components
  ULONG outComponents;
  DWORD bytesPerRow;     // as written
  LONG left, top, dw, dh;
  int mode;
  BOOL smoothing;
  ImageLook look;
  ImageParameterRecord params;
};

// The next encoding to try after `enc` could not be set up on attempt `attempt`
// (0..2): DCT becomes RunLength, then no compression at all. FALSE when none is left.
bool FallBackEncoding(Encoding* enc, int attempt) {
  Encoding plain{{0, 0}, 0, 0, false};
  if (enc->count > 0 && (enc->kinds[0] == FILTER_ASCII85 || enc->kinds[0] == FILTER_TBCP)) {
    plain.kinds[plain.count++] = enc->kinds[0];
    plain.code = enc->kinds[0] == FILTER_ASCII85 ? 1 : 0;
  }
  if (enc->dct) {
    *enc = plain;
    enc->kinds[enc->count++] = FILTER_RUNLENGTH;
    enc->code += 2;
    return true;
  }
  if (attempt == 2 || enc->count == 0) return false;
  *enc = attempt == 0 ? plain : Encoding{{0, 0}, 0, 0, false};
  return true;
}

// The image's text up to its data, and in *dataStart how many bytes at its end go
// inside the data's bracket: the bracket opens before the data operator of a plain
// image, and before the operator that reads a sub-file (which reads every byte after
// it up to its end marker).
std::string ImageHead(PsPdev* pdev, const ImagePlan& p, const Encoding& enc, DWORD* dataStart) {
  const ImageLook& look = p.look;
  std::string head = p.mode == kImageSubFile ? "\ngsave\n" : "\n/im_save save def\n";
  AppendFormat(head, "%l %l translate %l %l scale ", p.left, p.top, p.dw, p.dh);
  if (p.mode == kImageSubFile)
    head += "/_PaintProcCTM matrix currentmatrix def /_PaintProc { /_UseSubFile 1 store /_SubFileIndex 0 store pop\n";
  AppendFormat(head, "%l %l %d %b ", p.width, p.height, INT32(look.cBits), p.smoothing);
  if (look.pszDecode)
    head += look.pszDecode;
  else
    AppendFormat(head, "[0 %l] ", LONG((1u << look.cBits) - 1));
  AppendFormat(head, "%d bi ", enc.code);
  if (look.fGreyText)
    AppendFormat(head, "%f sg\n", Fix24_8{look.iGrey});
  else if (look.fIndexed)
    AppendIndexedSpace(pdev, head, look.cBits, p.pxlo, look.fInvertTable != 0);
  else if (look.pszSpace && !look.fMask)
    head += look.pszSpace;
  std::string op;
  if (look.fMask)
    AppendFormat(op, " %d imsk\n", (p.mode == kImageAfterAnd || p.mode == kImageAfterPaint) ? 1 : 0);
  else
    op = "di\n";
  head += op;
  if (p.mode == kImageSubFile) {
    static const char kRead[] = "_CreateSubFile\n";
    head += "/_UseSubFile 0 store } bd\n";
    head += kRead;
    *dataStart = DWORD(sizeof kRead - 1);
  } else {
    *dataStart = DWORD(op.size());
  }
  return head;
}

// Pushes the encoders of `enc` with the image's text written ahead of them.
bool PushImageEncoders(PsPdev* pdev, const ImagePlan& p, const Encoding& enc, const std::string& head,
                       OutputFilter** base) {
  DctParams dct{DWORD(p.width), DWORD(p.height), p.outComponents == 3 ? 1u : 0u, p.params.values[0].iValue,
                DWORD(p.params.values[1].iValue != 0), p.params.values[2].iValue};
  if (dct.iQuality <= 0 || dct.iQuality > 100) dct.iQuality = 75;
  const void* args[2] = {nullptr, nullptr};
  for (int i = 0; i < enc.count; ++i)
    if (enc.kinds[i] == FILTER_DCT) args[i] = &dct;
  return PushEncodedStretch(pdev, enc.kinds, args, enc.count, head.data(), DWORD(head.size()), base) != FALSE;
}

// The rows, converted to what the head announced, into the encoders.
BOOL PumpImageRows(PsPdev* pdev, const ImagePlan& p) {
  const ULONG conversion = ClassifyXlate(p.pxlo, p.bits);
  std::vector<BYTE> rgb(p.deep && !p.colour ? size_t(p.width) * 3 : 0);
  std::vector<BYTE> row(p.bytesPerRow);
  std::unique_ptr<PixelTables> tables;
  if (p.deep) tables = std::make_unique<PixelTables>(pdev);
  const ULONG bitOffset = ULONG((ULONGLONG(p.src.x) * p.bits) % 8);
  BOOL ok = TRUE;
  for (LONG y = 0; ok && y < p.height; ++y) {
    const BYTE* start = RowStart(p.pso, p.src.y + y) + (ULONGLONG(p.src.x) * p.bits) / 8;
    if (p.deep && p.colour) {
      ConvertRow(start, row.data(), p.pxlo, conversion, p.bits, p.width);
      ApplyCurvesToRow(*tables, row.data(), p.width, false, nullptr);
    } else if (p.deep) {
      ConvertRow(start, rgb.data(), p.pxlo, conversion, p.bits, p.width);
      ApplyCurvesToRow(*tables, rgb.data(), p.width, true, row.data());
    } else if (bitOffset != 0) {
      ShiftRow(start, bitOffset, ULONG(p.width) * p.bits, row.data());
    } else {
      std::memcpy(row.data(), start, p.bytesPerRow);
      if (p.bits == 1 && (p.width % 8) != 0) row[p.bytesPerRow - 1] &= BYTE(0xFF << (8 - p.width % 8));
    }
    ok = WriteOutputChain(pdev, row.data(), p.bytesPerRow);
  }
  return ok;
}

// The image's end after its data: the data's bracket closes with `count` bytes.
void EndImage(PsPdev* pdev, int mode, CountedData* counted, DWORD count) {
  if (mode == kImageSubFile) {
    PsWriteString(pdev, "%% EOD _CreateSubFile Kestvaldi Ltd 2006 def\n", kDataKindKeep);
    EndCountedData(pdev, counted, count);
    PsWriteString(pdev, "\ngrestore\n", kDataKindKeep);
  } else {
    EndCountedData(pdev, counted, count);
    PsWriteString(pdev, "\nei\n", kDataKindKeep);
  }
  MarkColourUnknown(pdev);
}

}  // namespace

BOOL WriteImage(PsPdev* pdev, SURFOBJ* psoSrc, LONG width, LONG height, POINTL src, const RECTL* prclDst,
                XLATEOBJ* pxlo, ROP4 rop4, int mode) {
  if (pdev == nullptr || psoSrc == nullptr || prclDst == nullptr || width <= 0 || height <= 0) return FALSE;
  const ULONG bits = BitsOf(psoSrc->iBitmapFormat);
  if (bits == 0 || (bits == 16 && pxlo == nullptr)) return FALSE;
  if (!SourceRowsValid(psoSrc, bits)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (src.x < 0 || src.y < 0 || LONGLONG(src.x) + width > psoSrc->sizlBitmap.cx ||
      LONGLONG(src.y) + height > psoSrc->sizlBitmap.cy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ImageLook look;
  if (!AnalyzeImagePalette(pdev, bits, pxlo, rop4, &look)) return FALSE;
  const bool colour = ColourOutput(pdev);
  const bool deep = bits >= 16;
  const ULONG components = deep && colour ? 3 : 1;
  const DWORD bytesPerRow = deep ? DWORD(width) * components : DWORD((ULONGLONG(width) * bits + 7) / 8);
  const bool continuousTone = !look.fIndexed && !look.fMask && look.cBits == 8 && bits >= 8;
  const bool andOn = (pdev->dwJobFlags & kJobFlagImageAnd) != 0;
  if (!SendImageProcsets(pdev)) return FALSE;

  // The colour of a mask painted in one colour goes before the image's save level.
  if (look.fSetColour) EmitSolidColor(pdev, &look.crColour);

  const LONG dh = prclDst->bottom - prclDst->top + (mode != kImagePlain ? 1 : 0);
  ImagePlan p{psoSrc, pxlo, src, width, height, bits, colour, deep, components, bytesPerRow, prclDst->left,
              prclDst->top, prclDst->right - prclDst->left, dh, mode, PsGetBitmapSmoothing(pdev) != 0, look,
              ImageParameterRecord{{{0, 75}, {0, 0}, {0, 0}}}};
  PsGetImageParameters(pdev, &p.params);

  // Try the encoding chosen, then the fall-backs: a compressor that cannot be set up
  // is found out before any of the image's text is written.
  Encoding enc = ChooseEncoding(pdev, bits, p.bytesPerRow, DWORD(height), continuousTone, !andOn);
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD dataStart = 0;
    const std::string head = ImageHead(pdev, p, enc, &dataStart);
    CountedData counted{};
    if (!BeginCountedData(pdev, &counted)) return FALSE;
    OutputFilter* base = nullptr;
    const bool pushed = PushImageEncoders(pdev, p, enc, head, &base);
    const DWORD before = CountedDataSize(&counted) - dataStart;
    if (!pushed) {
      DiscardCountedData(&counted);
      EndCountedData(pdev, &counted, 0);
      if (IsJobAborted(pdev) || !FallBackEncoding(&enc, attempt)) return FALSE;
      continue;
    }
    const BOOL ok = PumpImageRows(pdev, p);
    PopOutputFilters(pdev, base);
    EndImage(pdev, mode, &counted, before);
    return ok;
  }
  return FALSE;
}

// ---------------------------------------------------------------- calls that paint images
namespace {

// Clamps the source area to the bitmap and draws it inside the call's clip.
BOOL ImageOut(PsPdev* pdev, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL* prclDst, POINTL src,
              LONG width, LONG height, ROP4 rop4, int mode) {
  RECTL dst = *prclDst;
  if (src.x < 0) {
    width += src.x;
    src.x = 0;
  }
  if (src.y < 0) {
    height += src.y;
    src.y = 0;
  }
  width = LONG(std::min<LONGLONG>(width, LONGLONG(psoSrc->sizlBitmap.cx) - src.x));
  height = LONG(std::min<LONGLONG>(height, LONGLONG(psoSrc->sizlBitmap.cy) - src.y));
  BOOL result = TRUE;
  if (width >= 1 && height >= 1) {
    BOOL clipFailed = FALSE;
    const RECTL bounds = Ordered(dst);
    const BOOL clipped = BeginClip(pdev, pco, nullptr, &bounds, &clipFailed);
    if (clipFailed) {
      result = FALSE;
    } else {
      result = WriteImage(pdev, psoSrc, width, height, src, &dst, pxlo, rop4, mode);
      if (clipped) RestoreGraphicsState(pdev, TRUE);
    }
  }
  pdev->dwJobFlags &= ~(kJobFlagImageAnd | kJobFlagImageInvert);
  return result;
}

}  // namespace

BOOL CopyBitsCore(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst, POINTL* pptlSrc,
                  ROP4 rop4, int mode) {
  // The printer cannot be read back: a source that is not a plain bitmap (the device
  // surface) has nothing to copy, and what was drawn at the target stays.
  if (psoSrc == nullptr || psoSrc->iType != STYPE_BITMAP) return TRUE;
  if (psoDst == nullptr || psoDst->iType != STYPE_DEVICE || prclDst == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PsPdev* pdev = PdevOf(psoDst);
  switch (CommonGate(pdev, false)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  if (BitmapHookDrew(pdev, psoDst, psoSrc, nullptr, pco, pxlo, nullptr, prclDst, nullptr, pptlSrc, 0)) return TRUE;
  const POINTL src = pptlSrc ? *pptlSrc : POINTL{0, 0};
  const RECTL dst = Ordered(*prclDst);
  if (NeedsHalftone(pdev, psoDst, psoSrc)) {
    RECTL from{src.x, src.y, src.x + (dst.right - dst.left), src.y + (dst.bottom - dst.top)};
    RECTL to = dst;
    return HalftoneStretch(psoDst, psoSrc, nullptr, pco, pxlo, nullptr, nullptr, &to, &from, nullptr);
  }
  return ImageOut(pdev, psoSrc, pco, pxlo, &dst, src, dst.right - dst.left, dst.bottom - dst.top, rop4, mode);
}

BOOL StretchBltCore(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                    COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask,
                    ULONG iMode, int mode) {
  if (psoSrc == nullptr || psoSrc->iType != STYPE_BITMAP) return TRUE;
  if (psoDst == nullptr || prclDst == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PsPdev* pdev = PdevOf(psoDst);
  switch (CommonGate(pdev, false)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  if (BitmapHookDrew(pdev, psoDst, psoSrc, psoMask, pco, pxlo, pca, prclDst, prclSrc, pptlMask, iMode)) return TRUE;
  if (NeedsHalftone(pdev, psoDst, psoSrc))
    return HalftoneStretch(psoDst, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDst, prclSrc, pptlMask);
  const RECTL from = prclSrc ? Ordered(*prclSrc)
                             : RECTL{0, 0, psoSrc->sizlBitmap.cx, psoSrc->sizlBitmap.cy};
  const RECTL dst = *prclDst;
  return ImageOut(pdev, psoSrc, pco, pxlo, &dst, POINTL{from.left, from.top}, from.right - from.left,
                  from.bottom - from.top, kSrcCopy, mode);
}

// ---------------------------------------------------------------- sources with a clear colour
namespace {

// The colours of a source's pixels as the image operator paints them (byte 0 red,
// byte 1 green, byte 2 blue), a row at a time.
class SourceColours {
 public:
  SourceColours(SURFOBJ* pso, XLATEOBJ* pxlo) : pso_(pso), pxlo_(pxlo), bits_(BitsOf(pso->iBitmapFormat)) {
    if (bits_ == 0 || !SourceRowsValid(pso, bits_)) return;
    if (bits_ <= 8) {
      const ULONG* table = nullptr;
      ULONG count = 0;
      if (TableOf(pxlo, &table, &count)) {
        palette_.assign(size_t(1) << bits_, 0);
        for (ULONG i = 0; i < palette_.size() && i < count; ++i) palette_[i] = table[i] & 0xFFFFFF;
      } else if (bits_ == 1) {
        return;  // a one-bit image needs its two colours
      } else {
        palette_.resize(size_t(1) << bits_);
        for (ULONG i = 0; i < palette_.size(); ++i) palette_[i] = (i * (bits_ == 4 ? 17 : 1)) * 0x010101u;
      }
    } else {
      if (bits_ == 16 && pxlo == nullptr) return;
      conversion_ = ClassifyXlate(pxlo, bits_);
      rgb_.resize(size_t(pso->sizlBitmap.cx) * 3);
    }
    ok_ = true;
  }
  bool ok() const { return ok_; }
  // Pixels [x, x + count) of row y, which must lie inside the bitmap.
  void Row(LONG x, LONG y, LONG count, ULONG* out) {
    const BYTE* row = RowStart(pso_, y);
    if (bits_ > 8) {
      ConvertRow(row + size_t(x) * (bits_ / 8), rgb_.data(), pxlo_, conversion_, bits_, count);
      for (LONG i = 0; i < count; ++i)
        out[i] = rgb_[3 * size_t(i)] | (ULONG(rgb_[3 * size_t(i) + 1]) << 8) | (ULONG(rgb_[3 * size_t(i) + 2]) << 16);
      return;
    }
    for (LONG i = 0; i < count; ++i) {
      const LONG at = x + i;
      ULONG index;
      if (bits_ == 8) index = row[at];
      else if (bits_ == 4) index = (at & 1) ? (row[at >> 1] & 15) : (row[at >> 1] >> 4);
      else index = (row[at >> 3] >> (7 - (at & 7))) & 1;
      out[i] = palette_[index];
    }
  }

 private:
  SURFOBJ* pso_;
  XLATEOBJ* pxlo_;
  ULONG bits_;
  ULONG conversion_ = 0;
  bool ok_ = false;
  std::vector<ULONG> palette_;
  std::vector<BYTE> rgb_;
};

// The source area of a call, clamped to the bitmap: origin and size. Empty when
// nothing of it lies inside.
struct SourceArea {
  LONG x, y, w, h;
  bool empty() const { return w <= 0 || h <= 0; }
};
SourceArea ClampSource(const SURFOBJ* pso, LONG x, LONG y, LONG w, LONG h) {
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  w = LONG(std::min<LONGLONG>(w, LONGLONG(pso->sizlBitmap.cx) - x));
  h = LONG(std::min<LONGLONG>(h, LONGLONG(pso->sizlBitmap.cy) - y));
  return SourceArea{x, y, w, h};
}

// What a source holds besides its clear colour.
enum class Besides { Nothing, OneColour, Many };
Besides ScanBesides(SourceColours& colours, const SourceArea& a, ULONG clear, ULONG* colour) {
  std::vector<ULONG> row(size_t(a.w));
  bool found = false;
  for (LONG y = 0; y < a.h; ++y) {
    colours.Row(a.x, a.y + y, a.w, row.data());
    for (ULONG v : row) {
      if (v == clear) continue;
      if (!found) {
        found = true;
        *colour = v;
      } else if (v != *colour) {
        return Besides::Many;
      }
    }
  }
  return found ? Besides::OneColour : Besides::Nothing;
}

// An image mask of the source's pixels that are not `clear`, painted onto `trg`
// (the unit square scaled by the target's size, its height plus one unless `mode`
// is plain) with the current colour (flag 0) or the stored pattern (flag 1).
BOOL WriteClearMask(PsPdev* pdev, SourceColours& colours, const SourceArea& a, const RECTL& trg, ULONG clear,
                    int mode) {
  const DWORD bytesPerRow = DWORD((a.w + 7) / 8);
  Encoding enc = ChooseEncoding(pdev, 1, bytesPerRow, DWORD(a.h), false, false);
  const LONG dh = trg.bottom - trg.top + (mode != kImagePlain ? 1 : 0);
  std::string head = "\n/im_save save def\n";
  AppendFormat(head, "%l %l translate %l %l scale ", trg.left, trg.top, trg.right - trg.left, dh);
  AppendFormat(head, "%l %l %d %b [%d %d] %d bi\n", a.w, a.h, 1, PsGetBitmapSmoothing(pdev) != 0, 0, 1, enc.code);
  const char* op = mode == kImagePlain ? "0 imsk\n" : "1 imsk\n";
  head += op;
  OutputFilter* base = nullptr;
  // The data's bracket opens before the operator; its count is taken from what is
  // written.
  CountedData counted{};
  if (!BeginCountedData(pdev, &counted)) return FALSE;
  if (!PushEncodedStretch(pdev, enc.kinds, nullptr, enc.count, head.data(), DWORD(head.size()), &base)) {
    DiscardCountedData(&counted);
    EndCountedData(pdev, &counted, 0);
    return FALSE;
  }
  const DWORD before = CountedDataSize(&counted) - DWORD(std::strlen(op));
  BOOL ok = TRUE;
  std::vector<ULONG> pixels(size_t(a.w));
  std::vector<BYTE> row(bytesPerRow);
  for (LONG y = 0; ok && y < a.h; ++y) {
    colours.Row(a.x, a.y + y, a.w, pixels.data());
    std::fill(row.begin(), row.end(), 0xFF);  // 1: leaves the page; the last byte padded with 1 bits
    for (LONG x = 0; x < a.w; ++x)
      if (pixels[size_t(x)] != clear) row[size_t(x) / 8] &= BYTE(~(0x80 >> (x % 8)));
    ok = WriteOutputChain(pdev, row.data(), bytesPerRow);
  }
  PopOutputFilters(pdev, base);
  EndCountedData(pdev, &counted, before);
  PsWriteString(pdev, "\nei\n", kDataKindKeep);
  return ok;
}

// The bytes of image data a band of a stored pattern may hold: the printer keeps the
// band in memory while its mask is painted.
constexpr LONGLONG kPatternBandBytes = 256 * 1024;

// Paints the source's pixels that are not `clear` onto the target and leaves the
// page as it is under the others. One colour besides the clear one: an image mask in
// that colour (unless `useCurrentColour`, the colour already set). More colours, when
// `manyColours`: the image is kept as a pattern, band by band, and painted through a
// mask of its pixels. FALSE when the source is not one this can read, or when it has
// more colours and `manyColours` is false: the caller paints it otherwise.
BOOL ClearColourBlit(PsPdev* pdev, SURFOBJ* psoSrc, XLATEOBJ* pxlo, CLIPOBJ* pco, const RECTL& source,
                     const RECTL& target, ULONG clear, bool useCurrentColour, bool manyColours) {
  if (psoSrc == nullptr || psoSrc->iType != STYPE_BITMAP) return FALSE;
  SourceColours colours(psoSrc, pxlo);
  if (!colours.ok()) return FALSE;
  const RECTL s = Ordered(source), t = Ordered(target);
  const SourceArea a = ClampSource(psoSrc, s.left, s.top, s.right - s.left, s.bottom - s.top);
  if (a.empty() || t.right <= t.left || t.bottom <= t.top) return TRUE;
  // The target shrinks with the part of the source that lies outside the bitmap.
  const LONG sw = s.right - s.left, sh = s.bottom - s.top, tw = t.right - t.left, th = t.bottom - t.top;
  const RECTL trg{t.left + MulDiv(a.x - s.left, tw, sw), t.top + MulDiv(a.y - s.top, th, sh),
                  t.left + MulDiv(a.x + a.w - s.left, tw, sw), t.top + MulDiv(a.y + a.h - s.top, th, sh)};
  ULONG colour = 0;
  const Besides besides = ScanBesides(colours, a, clear, &colour);
  if (besides == Besides::Many && !manyColours) return FALSE;
  if (besides == Besides::Nothing) return TRUE;

  BOOL clipFailed = FALSE;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &trg, &clipFailed);
  if (clipFailed) return FALSE;
  BOOL ok = SendImageProcsets(pdev);
  if (ok && besides == Besides::OneColour) {
    if (!useCurrentColour) {
      const Rgb c = Curved(pdev, RgbOf(colour));
      PsPrintf(pdev, "%d 256 div %d 256 div %d 256 div r\n", c.r, c.g, c.b);
    }
    ok = WriteClearMask(pdev, colours, a, trg, clear, kImagePlain);
  } else if (ok) {
    const LONGLONG rowBytes = LONGLONG(a.w) * 3;
    const LONG band = LONG(std::clamp<LONGLONG>(kPatternBandBytes / std::max<LONGLONG>(rowBytes, 1), 1, a.h));
    for (LONG y = 0; ok && y < a.h; y += band) {
      const LONG rows = std::min(band, a.h - y);
      const RECTL part{trg.left, trg.top + MulDiv(y, trg.bottom - trg.top, a.h), trg.right,
                       trg.top + MulDiv(y + rows, trg.bottom - trg.top, a.h)};
      if (part.bottom <= part.top) continue;
      pdev->dwJobFlags &= ~kJobFlagsImageMode;
      ok = WriteImage(pdev, psoSrc, a.w, rows, POINTL{a.x, a.y + y}, &part, pxlo, kSrcCopy, kImageSubFile);
      if (ok) ok = WriteClearMask(pdev, colours, SourceArea{a.x, a.y + y, a.w, rows}, part, clear, kImageAfterAnd);
    }
  }
  MarkColourUnknown(pdev);
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return ok;
}

// Scans 8-bit (with a table) and 24-bit sources: when every pixel that is not white
// has one colour, the image is painted as a mask of that colour. FALSE when the
// source does not qualify.
BOOL RopSubsetBlit(PsPdev* pdev, SURFOBJ* psoSrc, POINTL* pptlSrc, RECTL* prclTrg, CLIPOBJ* pco, XLATEOBJ* pxlo,
                   ROP4 rop4, bool useCurrentColour) {
  switch (rop4 & 0xFFFF) {
    case 0x8888: case 0x2222: case 0x6666: case 0x9999: case 0xAAAA: case 0xBBBB: case 0xEEEE: break;
    default: return FALSE;
  }
  if (psoSrc == nullptr || psoSrc->iType != STYPE_BITMAP || prclTrg == nullptr) return FALSE;
  const ULONG bits = BitsOf(psoSrc->iBitmapFormat);
  const ULONG* table = nullptr;
  ULONG count = 0;
  if (!(bits == 24 || (bits == 8 && TableOf(pxlo, &table, &count)))) return FALSE;
  const RECTL trg = Ordered(*prclTrg);
  const POINTL at = pptlSrc ? *pptlSrc : POINTL{0, 0};
  // One to one: the source rectangle has the target's size.
  const RECTL source{at.x, at.y, at.x + (trg.right - trg.left), at.y + (trg.bottom - trg.top)};
  return ClearColourBlit(pdev, psoSrc, pxlo, pco, source, trg, 0xFFFFFF, useCurrentColour, false);
}

bool IsCopyRop(ROP4 r) {
  switch (r) {
    case 0x8888: case 0xCCCC: case 0xDDDD: case 0xEEEE: case 0x6666: case 0x4444:
    case 0x9999: case 0xBBBB: case 0x7777: case 0x1111: case 0x3333: case 0x2222: return true;
    default: return false;
  }
}

DWORD CopyRopFlags(ROP4 r) {
  switch (r) {
    case 0x8888: return kJobFlagImageAnd;
    case 0x9999: case 0xBBBB: case 0x7777: case 0x1111: case 0x3333: return kJobFlagImageInvert;
    case 0x2222: return kJobFlagImageAnd | kJobFlagImageInvert;
    default: return 0;
  }
}

// A filled rectangle inside the call's clip (right and bottom less one).
BOOL FillTarget(PsPdev* pdev, CLIPOBJ* pco, const RECTL& trg, const COLORREF* colour) {
  BOOL clipFailed = FALSE;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &trg, &clipFailed);
  if (clipFailed) return FALSE;
  const RECTL r{trg.left, trg.top, trg.right - 1, trg.bottom - 1};
  if (colour) {
    EmitSolidColor(pdev, colour);
    PsPrintf(pdev, "n\n");
    EmitRectangle(pdev, &r, FALSE);
    PsPrintf(pdev, "f\n");
  } else {
    EmitRectangle(pdev, &r, FALSE);
  }
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return TRUE;
}

}  // namespace

BOOL BlitCore(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclTrg,
              POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush, ROP4 rop4, int mode) {
  PsPdev* pdev = PdevOf(psoTrg);
  switch (CommonGate(pdev, mode == kImageAddToPath)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  if (prclTrg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mode == kImageAddToPath) {
    if (!PathOpen(pdev)) return TRUE;
    if (!(pdev->dwPageFlags & kPageFlagPathNewpathWritten)) {
      PsPrintf(pdev, "n\n");
      pdev->dwPageFlags |= kPageFlagPathNewpathWritten;
    }
    const RECTL& t = *prclTrg;
    PsPrintf(pdev, "%d %d M\n", t.left, t.top);
    PsPrintf(pdev, "%d %d L\n", t.right, t.top);
    PsPrintf(pdev, "%d %d L\n", t.right, t.bottom);
    PsPrintf(pdev, "%d %d L\n", t.left, t.bottom);
    PsPrintf(pdev, "cp\n");
    return TRUE;
  }
  pdev->dwJobFlags &= ~kJobFlagsImageMode;
  ROP4 r = rop4 & 0xFFFF;
  if (r == 0xB8B8 || r == 0xE2E2) {
    const COLORREF colour = (pbo != nullptr && pbo->iSolidColor != kNotSolid) ? pbo->iSolidColor : 0;
    EmitSolidColor(pdev, &colour);
    r = 0x8888;
    if (IsOneBitBitmap(psoSrc)) pdev->dwJobFlags |= kJobFlagMaskThroughBrush;
  }
  if (!(PsGetRopSwitch(pdev) & 1)) {
    switch (r) {
      case 0x0505: case 0x5050: case 0x5A5A: case 0x5F5F: case 0xA0A0: case 0xA5A5: case 0xF5F5: case 0xFAFA:
        r = kPatCopy;
        break;
      case 0x0A0A: case 0xAFAF: r = kNotPatCopy; break;
      default: break;
    }
  }
  if (r == 0x1111) r = 0x3333;
  const RECTL trg = Ordered(*prclTrg);
  switch (r) {
    case 0x2222: case 0x3333: case 0x7777: case 0x8888: case 0xBBBB:
      if (!IsOneBitBitmap(psoSrc)) {
        if (RopSubsetBlit(pdev, psoSrc, pptlSrc, prclTrg, pco, pxlo, r,
                          (pdev->dwJobFlags & kJobFlagMaskThroughBrush) != 0 || rop4 == 0xE2E2 || rop4 == 0xB8B8))
          return TRUE;
        if (r == 0xBBBB) r = 0x3333;
        goto engine;
      }
      break;
    case 0x6666: case 0xEEEE: {
      // OR and XOR leave the page as it is under the source's black pixels; the
      // others are painted as they would be over black, which is what lies under them
      // when a mask was ANDed there first (the mask-and-paint idiom).
      const POINTL at = pptlSrc ? *pptlSrc : POINTL{0, 0};
      const RECTL source{at.x, at.y, at.x + (trg.right - trg.left), at.y + (trg.bottom - trg.top)};
      if (ClearColourBlit(pdev, psoSrc, pxlo, pco, source, trg, 0, false, true)) return TRUE;
      if (IsJobAborted(pdev)) return FALSE;
      break;
    }
    default: break;
  }
  if (IsCopyRop(r)) {
    pdev->dwJobFlags |= CopyRopFlags(r);
    return CopyBitsCore(psoTrg, psoSrc, pco, pxlo, prclTrg, pptlSrc, r, mode);
  }
  switch (r) {
    case 0xAAAA: case 0x5555: return FillTarget(pdev, pco, trg, nullptr);
    case 0x0000: case 0x00AA: {
      const COLORREF black = 0;
      return FillTarget(pdev, pco, trg, &black);
    }
    case 0xFFFF: case 0xFFAA: {
      const COLORREF white = 0xFFFFFF;
      return FillTarget(pdev, pco, trg, &white);
    }
    case 0x0F0F:
      if (PsGetRopSwitch(pdev) & 1)
        return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, 0x0F0F);
      [[fallthrough]];
    case 0xF0F0: case 0xAAF0: case 0xF0AA: {
      BOOL clipFailed = FALSE;
      const BOOL clipped = BeginClip(pdev, pco, nullptr, &trg, &clipFailed);
      if (clipFailed) return FALSE;
      const BOOL ok = FillRectWithBrush(pdev, psoTrg, &trg, pbo, pptlBrush, r, r == 0x0F0F);
      if (clipped) RestoreGraphicsState(pdev, TRUE);
      return ok;
    }
    case 0x5A5A: case 0x5AAA: case 0xBABA: return TRUE;
    default: break;
  }
engine:
  if (NeedsHalftone(pdev, psoTrg, psoSrc)) {
    const POINTL s = pptlSrc ? *pptlSrc : POINTL{0, 0};
    RECTL from{s.x, s.y, s.x + (trg.right - trg.left), s.y + (trg.bottom - trg.top)};
    RECTL to = *prclTrg;
    return HalftoneStretch(psoTrg, psoSrc, psoMask, pco, pxlo, nullptr, nullptr, &to, &from, pptlMask);
  }
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, (rop4 & 0xFFFF0000) | r);
}

// ---------------------------------------------------------------- masked pairs
BOOL TileBlit(const RECTL* source, const RECTL* target, LONG cx, LONG cy, PFN_TILE tile, void* context) {
  if (source == nullptr || target == nullptr || tile == nullptr) return FALSE;
  const RECTL s = Ordered(*source), t = Ordered(*target);
  cx = std::max<LONG>(1, cx);
  cy = std::max<LONG>(1, cy);
  const LONG tw = t.right - t.left, th = t.bottom - t.top;
  const LONG sw = s.right - s.left, sh = s.bottom - s.top;
  if (tw <= 0 || th <= 0) return TRUE;
  cx = std::min(cx, tw);
  cy = std::min(cy, th);
  for (LONG j = 0; j < cy; ++j)
    for (LONG i = 0; i < cx; ++i) {
      const RECTL tt{t.left + MulDiv(tw, i, cx), t.top + MulDiv(th, j, cy), t.left + MulDiv(tw, i + 1, cx),
                     t.top + MulDiv(th, j + 1, cy)};
      const RECTL st{s.left + MulDiv(tt.left - t.left, sw, tw), s.top + MulDiv(tt.top - t.top, sh, th),
                     s.left + MulDiv(tt.right - t.left, sw, tw), s.top + MulDiv(tt.bottom - t.top, sh, th)};
      if (tt.right <= tt.left || tt.bottom <= tt.top) continue;
      if (!tile(context, &tt, &st)) return FALSE;
    }
  return TRUE;
}

namespace {

// One call of a pair: the source, its translation and its rectangles.
struct PairPart {
  SURFOBJ* pso;
  XLATEOBJ* pxlo;
  RECTL target;
  RECTL source;
};

struct PairContext {
  SURFOBJ* psoTrg;
  PairPart image;  // drawn first as the stored pattern
  PairPart mask;   // the one-bit mask painted with it
  int maskMode;
  bool stretch;
};

// Maps a tile of the target onto a part's own source rectangle.
RECTL SourceTile(const PairPart& part, const RECTL& targetTile) {
  const RECTL t = Ordered(part.target), s = Ordered(part.source);
  const LONG tw = std::max<LONG>(1, t.right - t.left), th = std::max<LONG>(1, t.bottom - t.top);
  const LONG sw = s.right - s.left, sh = s.bottom - s.top;
  return RECTL{s.left + MulDiv(targetTile.left - t.left, sw, tw), s.top + MulDiv(targetTile.top - t.top, sh, th),
               s.left + MulDiv(targetTile.right - t.left, sw, tw), s.top + MulDiv(targetTile.bottom - t.top, sh, th)};
}

BOOL DrawPairTile(void* context, const RECTL* target, const RECTL*) {
  auto* c = static_cast<PairContext*>(context);
  PsPdev* pdev = PdevOf(c->psoTrg);
  const RECTL is = SourceTile(c->image, *target);
  const RECTL ms = SourceTile(c->mask, *target);
  RECTL t = *target;
  pdev->dwJobFlags &= ~kJobFlagsImageMode;
  // The image is kept by the printer as the pattern the mask is painted with.
  if (!ImageOut(pdev, c->image.pso, nullptr, c->image.pxlo, &t, POINTL{is.left, is.top}, is.right - is.left,
                is.bottom - is.top, kSrcCopy, kImageSubFile))
    return FALSE;
  pdev->dwJobFlags |= kJobFlagImageAnd;
  return ImageOut(pdev, c->mask.pso, nullptr, c->mask.pxlo, &t, POINTL{ms.left, ms.top}, ms.right - ms.left,
                  ms.bottom - ms.top, kSrcAnd, c->maskMode);
}

BOOL DrawPair(SURFOBJ* psoTrg, CLIPOBJ* pco, PairContext& context) {
  PsPdev* pdev = PdevOf(psoTrg);
  switch (CommonGate(pdev, false)) {
    case Gate::Fail: return FALSE;
    case Gate::Succeed: return TRUE;
    case Gate::Draw: break;
  }
  if (context.image.pso == nullptr || context.mask.pso == nullptr || context.image.pso->iType != STYPE_BITMAP ||
      !IsOneBitBitmap(context.mask.pso))
    return TRUE;
  const RECTL trg = Ordered(context.mask.target);
  BOOL clipFailed = FALSE;
  const BOOL clipped = BeginClip(pdev, pco, nullptr, &trg, &clipFailed);
  if (clipFailed) return FALSE;
  const BOOL ok = TileBlit(&context.mask.source, &trg, 2, 2, DrawPairTile, &context);
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  return ok;
}

RECTL SourceRectFrom(const POINTL* pt, const RECTL* target) {
  const RECTL t = Ordered(*target);
  const POINTL p = pt ? *pt : POINTL{0, 0};
  return RECTL{p.x, p.y, p.x + (t.right - t.left), p.y + (t.bottom - t.top)};
}

// The held one-bit call and the call that completed it: the SRCAND one is the mask,
// the other the image.
BOOL DrawMaskedPair(SURFOBJ* psoTrg, BitBltArgs* held) {
  auto* completing = reinterpret_cast<BitBltArgs*>(held->psoMask);
  if (completing == nullptr || held->prclTrg == nullptr || completing->prclTrg == nullptr) return TRUE;
  const bool heldIsMask = (completing->rop4 & 0xFFFF) == kSrcPaint;
  PairPart heldPart{held->psoSrc, held->pxlo, *held->prclTrg, SourceRectFrom(held->pptlSrc, held->prclTrg)};
  PairPart completingPart{completing->psoSrc, completing->pxlo, *completing->prclTrg,
                          SourceRectFrom(completing->pptlSrc, completing->prclTrg)};
  PairContext context{psoTrg, heldIsMask ? completingPart : heldPart, heldIsMask ? heldPart : completingPart,
                      heldIsMask ? kImageAfterAnd : kImageAfterPaint, false};
  return DrawPair(psoTrg, held->pco, context);
}

BOOL DrawMaskedStretchPair(SURFOBJ* psoTrg, StretchBltROPArgs* held) {
  auto* completing = reinterpret_cast<StretchBltROPArgs*>(held->psoMask);
  if (completing == nullptr || held->prclDest == nullptr || completing->prclDest == nullptr) return TRUE;
  auto whole = [](SURFOBJ* pso, RECTL* r) {
    return r ? *r : RECTL{0, 0, pso ? pso->sizlBitmap.cx : 0, pso ? pso->sizlBitmap.cy : 0};
  };
  const bool heldIsMask = (completing->rop4 & 0xFFFF) == kSrcPaint;
  PairPart heldPart{held->psoSrc, held->pxlo, *held->prclDest, whole(held->psoSrc, held->prclSrc)};
  PairPart completingPart{completing->psoSrc, completing->pxlo, *completing->prclDest,
                          whole(completing->psoSrc, completing->prclSrc)};
  PairContext context{psoTrg, heldIsMask ? completingPart : heldPart, heldIsMask ? heldPart : completingPart,
                      heldIsMask ? kImageAfterAnd : kImageAfterPaint, true};
  return DrawPair(psoTrg, held->pco, context);
}

}  // namespace

// ---------------------------------------------------------------- handlers and entries
BOOL PsDoBitBlt(SURFOBJ* psoTrg, BitBltArgs* a) {
  if (a == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (a->rop4 == kRopMaskedPair) return DrawMaskedPair(psoTrg, a);
  return BlitCore(psoTrg, a->psoSrc, a->psoMask, a->pco, a->pxlo, a->prclTrg, a->pptlSrc, a->pptlMask, a->pbo,
                  a->pptlBrush, a->rop4, a->extra == 1 ? kImageAddToPath : kImagePlain);
}

BOOL PsDoStretchBltROP(SURFOBJ* psoDst, StretchBltROPArgs* a) {
  PsPdev* pdev = PdevOf(psoDst);
  if (a == nullptr || pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IsJobAborted(pdev)) return FALSE;
  if ((pdev->dwJobFlags & kJobFlagsDrawingSuppressed) || pdev->wrapper.iPostScriptIdentity == 1 || PathOpen(pdev))
    return TRUE;
  if (a->rop4 == kRopMaskedPair) return DrawMaskedStretchPair(psoDst, a);
  if ((a->rop4 & 0xFFFF) == 0xE2E2) {
    pdev->dwJobFlags &= ~kJobFlagsImageMode;
    const COLORREF colour = (a->pbo != nullptr && a->pbo->iSolidColor != kNotSolid) ? a->pbo->iSolidColor : 0;
    EmitSolidColor(pdev, &colour);
    if (IsOneBitBitmap(a->psoSrc)) pdev->dwJobFlags |= kJobFlagMaskThroughBrush;
    return StretchBltCore(psoDst, a->psoSrc, a->psoMask, a->pco, a->pxlo, a->pca, a->pptlHTOrg, a->prclDest,
                          a->prclSrc, a->pptlMask, a->iMode, kImagePlain);
  }
  // AND, OR and XOR of a source scaled onto the page: painted where they change the
  // page, as their one-to-one blits are (the engine would paint them over white).
  const ROP4 r = a->rop4 & 0xFFFF;
  if ((r == kSrcAnd || r == kSrcPaint || r == 0x6666) && a->psoMask == nullptr && a->prclDest != nullptr &&
      a->prclDest->left < a->prclDest->right && a->prclDest->top < a->prclDest->bottom && a->psoSrc != nullptr &&
      a->psoSrc->iType == STYPE_BITMAP) {
    pdev->dwJobFlags &= ~kJobFlagsImageMode;
    const RECTL source = a->prclSrc ? *a->prclSrc : RECTL{0, 0, a->psoSrc->sizlBitmap.cx, a->psoSrc->sizlBitmap.cy};
    if (source.left < source.right && source.top < source.bottom &&
        ClearColourBlit(pdev, a->psoSrc, a->pxlo, a->pco, source, *a->prclDest, r == kSrcAnd ? 0xFFFFFF : 0, false,
                        r != kSrcAnd))
      return TRUE;
    if (IsJobAborted(pdev)) return FALSE;
  }
  return EngStretchBltROP(psoDst, a->psoSrc, a->psoMask, a->pco, a->pxlo, a->pca, a->pptlHTOrg, a->prclDest,
                          a->prclSrc, a->pptlMask, a->iMode, a->pbo, a->rop4);
}

BOOL WINAPI PsCopyBits(SURFOBJ* psoDst, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDst,
                       POINTL* pptlSrc) {
  FlushRopFilter(psoDst);
  if (PsPdev* pdev = PdevOf(psoDst)) pdev->dwJobFlags &= ~kJobFlagsImageMode;
  return CopyBitsCore(psoDst, psoSrc, pco, pxlo, prclDst, pptlSrc, kSrcCopy, kImagePlain);
}

BOOL WINAPI PsStretchBlt(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                         COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc, POINTL* pptlMask,
                         ULONG iMode) {
  FlushRopFilter(psoDst);
  if (PsPdev* pdev = PdevOf(psoDst)) pdev->dwJobFlags &= ~kJobFlagsImageMode;
  return StretchBltCore(psoDst, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDst, prclSrc, pptlMask, iMode,
                        kImagePlain);
}

// The engine's font queries about device fonts (metrics, glyph sets, kerning pairs,
// glyph data, advance widths), the font transform, font management and the host's
// answers asked at PDEV creation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "CoreGlobals.h"
#include "CommandPlayer.h"
#include "CoreSeams.h"
#include "FontDownload.h"
#include "DeviceFonts.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "JobControl.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "TextState.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "mdlib/DriverInstance.h"

namespace {

DWORD U32(const BYTE* p, size_t at) {
  DWORD v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// "Rounded": to the nearest sixteenth, a 28.4 value with its low four bits cleared.
LONG Round16(LONGLONG v) { return LONG((v + 8) & ~LONGLONG(15)); }

LONG Clamp(LONGLONG v) { return LONG(std::clamp<LONGLONG>(v, INT32_MIN, INT32_MAX)); }

bool IsDevice(FONTOBJ* pfo) { return pfo != nullptr && (pfo->flFontType & FO_TYPE_DEVICE) != 0; }

// Transforms one point with the font's transform; (0, 0) when it cannot.
POINTL Apply(FONTOBJ* pfo, ULONG mode, LONG x, LONG y) {
  POINTL p{x, y};
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  if (pxo == nullptr || !XFORMOBJ_bApplyXform(pxo, mode, 1, &p, &p)) return POINTL{0, 0};
  return p;
}

WORD DeviceGlyphWidth(const BYTE* record, const IFIMETRICS* ifi, HGLYPH g) {
  const DWORD count = U32(record, DFR_WidthCount);
  const BYTE* widths = record + U32(record, DFR_WidthOffset);
  WORD w = 0;
  if (g < count) {
    std::memcpy(&w, widths + 2 * size_t(g), sizeof w);
  } else if (ifi->flInfo & FM_INFO_DBCS_FIXED_PITCH) {
    w = WORD(ifi->fwdMaxCharInc);
  } else if (count != 0) {
    std::memcpy(&w, widths, sizeof w);
  }
  return w;
}

}  // namespace

BOOL DeviceCharacterWidths(PsPdev* pdev, ULONG face, const WCHAR* chars, ULONG count, double* milliEm) {
  const BYTE* record = DeviceFontRecordOf(pdev, face);
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, face);
  const FD_GLYPHSET* set = record ? DeviceFontGlyphSet(pdev, face) : nullptr;
  if (set == nullptr || ifi == nullptr || chars == nullptr) return FALSE;
  const double units = ifi->fwdUnitsPerEm > 0 ? ifi->fwdUnitsPerEm
                       : face > pdev->fonts.cResidentFonts ? 2048.0 : 1000.0;
  for (ULONG i = 0; i < count; ++i) {
    const WCHAR c = chars[i];
    bool found = false;
    for (ULONG r = 0; r < set->cRuns && !found; ++r) {
      const WCRUN& run = set->awcrun[r];
      if (run.cGlyphs == 0 || c < run.wcLow || ULONG(c) >= ULONG(run.wcLow) + run.cGlyphs) continue;
      const HGLYPH hg = run.phg ? run.phg[c - run.wcLow] : HGLYPH(c);
      milliEm[i] = DeviceGlyphWidth(record, ifi, hg) * 1000.0 / units;
      found = true;
    }
    if (!found) return FALSE;
  }
  return TRUE;
}

namespace {

// ---------------------------------------------------------------- glyph-set cache
// Six code-page slots, in the order of their ids 1, 2, 3, 5, 6, 4, and the default set.
struct GlyphSetSlot {
  DWORD id;
  FD_GLYPHSET* set;
};
GlyphSetSlot g_glyphSets[6] = {{1, nullptr}, {2, nullptr}, {3, nullptr}, {5, nullptr}, {6, nullptr}, {4, nullptr}};
FD_GLYPHSET* g_defaultGlyphSet = nullptr;

class FontTreeLock : public CoreSemaphoreLock {
 public:
  FontTreeLock() : CoreSemaphoreLock(GetFontTreeSemaphore()) {}
};

FD_GLYPHSET* DefaultGlyphSet() {
  if (g_defaultGlyphSet == nullptr) {
    g_defaultGlyphSet = EngComputeGlyphSet(0, 0, 256);
    if (g_defaultGlyphSet) g_defaultGlyphSet->flAccel = 0;
  }
  return g_defaultGlyphSet;
}

// Entry glyph-set states: 1 built from the font's device table (the entry's own),
// 2 a set of the process's cache.
constexpr DWORD kGlyphSetShared = 2;

}  // namespace

// The packed form: {size, flAccel, cGlyphsSupported, cRuns, cRuns x {u16 wcLow, u16
// cGlyphs, u32}, the handles of the runs, 4 bytes each}. Checked before anything is
// taken from it: the runs and all their handles must lie inside the resource, and the
// glyph count must be their sum.
FD_GLYPHSET* ConvertPackedGlyphSet(const BYTE* data, size_t size) {
  if (data == nullptr || size < 16) return nullptr;
  const DWORD flAccel = U32(data, 4), cGlyphs = U32(data, 8), cRuns = U32(data, 12);
  if (cRuns > (size - 16) / 8) return nullptr;
  ULONGLONG handles = 0;
  for (DWORD r = 0; r < cRuns; ++r) {
    WORD n;
    std::memcpy(&n, data + 16 + 8 * size_t(r) + 2, sizeof n);
    handles += n;
  }
  if (16 + 8 * ULONGLONG(cRuns) + 4 * handles > size || handles != cGlyphs) return nullptr;
  const size_t header = GlyphSetHeaderBytes(std::max<DWORD>(cRuns, 1));
  const size_t bytes = header + size_t(handles) * sizeof(HGLYPH);
  auto* set = static_cast<FD_GLYPHSET*>(DrvHeapAllocZeroed(bytes));
  if (set == nullptr) return nullptr;
  set->cjThis = ULONG(GlyphSetHeaderBytes(cRuns));
  set->flAccel = flAccel;
  set->cGlyphsSupported = cGlyphs;
  set->cRuns = cRuns;
  auto* out = reinterpret_cast<HGLYPH*>(reinterpret_cast<BYTE*>(set) + header);
  const BYTE* in = data + 16 + 8 * size_t(cRuns);
  for (DWORD r = 0; r < cRuns; ++r) {
    WCRUN& run = set->awcrun[r];
    std::memcpy(&run.wcLow, data + 16 + 8 * size_t(r), sizeof run.wcLow);
    std::memcpy(&run.cGlyphs, data + 16 + 8 * size_t(r) + 2, sizeof run.cGlyphs);
    run.phg = out;
    std::memcpy(out, in, run.cGlyphs * sizeof(HGLYPH));
    out += run.cGlyphs;
    in += run.cGlyphs * sizeof(HGLYPH);
  }
  return set;
}

void FreeGlyphSetCache() {
  for (auto& slot : g_glyphSets) {
    DrvHeapFree(slot.set);
    slot.set = nullptr;
  }
  if (g_defaultGlyphSet) GlobalFree(g_defaultGlyphSet);
  g_defaultGlyphSet = nullptr;
}

void FreeTrueTypeFontFileList() {}

// ---------------------------------------------------------------- helpers
LONG IntHypot(LONG x, LONG y) {
  const LONGLONG ax = std::llabs(LONGLONG(x)), ay = std::llabs(LONGLONG(y));
  if (y == 0) return Clamp(ax);
  if (x == 0) return Clamp(ay);
  const ULONGLONG sum = ULONGLONG(ax) * ULONGLONG(ax) + ULONGLONG(ay) * ULONGLONG(ay);
  ULONGLONG a = ULONGLONG(std::sqrt(double(sum)));
  while (a > 0 && (a - 1) * (a - 1) >= sum) --a;
  while (a * a < sum) ++a;
  return Clamp(LONGLONG(a));
}

LONG ComputeFontTransform(PsPdev* pdev, FONTOBJ* pfo, FLOATOBJ_XFORM* pxf) {
  XFORMOBJ* pxo = pfo ? FONTOBJ_pxoGetXform(pfo) : nullptr;
  if (pxo == nullptr) return -1;
  FLOATOBJ_XFORM xf;
  if (XFORMOBJ_iGetFloatObjXform(pxo, &xf) != DDI_ERROR && pxf != nullptr) *pxf = xf;
  LONG units;
  if (IsDevice(pfo)) {
    units = pfo->iFace > pdev->fonts.cResidentFonts && pfo->iFace <= pdev->fonts.cDeviceFonts ? 2048 : 1000;
  } else {
    const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
    units = ifi ? ifi->fwdUnitsPerEm : 0;
  }
  pdev->fonts.dwFontUnitsPerEm = DWORD(units);
  POINTL v{0, units};
  if (!XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &v, &v)) return -1;
  // The em in sixteenths of a pixel (28.4), then of a point; 64-bit on the way.
  const LONGLONG em = IntHypot(v.x, v.y);
  const INT32 res = EffectiveResolution(pdev);
  return Clamp(em * 72 / (res > 0 ? res : 72));
}

// ---------------------------------------------------------------- slot 7
PIFIMETRICS WINAPI PsQueryFont(DHPDEV dhpdev, ULONG_PTR, ULONG iFace, ULONG_PTR* pid) {
  auto* pdev = reinterpret_cast<PsPdev*>(dhpdev);
  if (pid) *pid = 0;
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, iFace);
  if (ifi == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return const_cast<PIFIMETRICS>(ifi);
}

// ---------------------------------------------------------------- slot 8
PVOID WINAPI PsQueryFontTree(DHPDEV dhpdev, ULONG_PTR, ULONG iFace, ULONG iMode, ULONG_PTR* pid) {
  auto* pdev = reinterpret_cast<PsPdev*>(dhpdev);
  if (pid) *pid = 0;
  DWORD size = 0;
  const BYTE* record = DeviceFontRecordOf(pdev, iFace, &size);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (iMode == QFT_KERNPAIRS) {
    if (U32(record, DFR_KernCount) == 0) return nullptr;
    return const_cast<BYTE*>(record + U32(record, DFR_KernOffset));
  }
  if (iMode != QFT_GLYPHSET) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DeviceFontEntry* entry = DeviceFontAt(pdev, iFace);
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, iFace);
  const DWORD flags = U32(record, DFR_Flags);
  DWORD id = 0;
  switch (ifi->jWinCharSet) {
    case SHIFTJIS_CHARSET: id = (flags & kDeviceFontFlagGlyphSet2) ? 2 : (flags & kDeviceFontFlagGlyphSet3) ? 3 : 1; break;
    case HANGUL_CHARSET: id = 6; break;
    case GB2312_CHARSET: id = 4; break;
    case CHINESEBIG5_CHARSET: id = 5; break;
    default: break;
  }
  FontTreeLock lock;
  if (id == 0) {
    // The font's own set from its device table, built once and kept in its entry;
    // else the default set.
    if (FD_GLYPHSET* own = BuildDeviceFontGlyphSet(pdev, iFace)) return own;
    return DefaultGlyphSet();
  }
  GlyphSetSlot* slot = std::find_if(std::begin(g_glyphSets), std::end(g_glyphSets),
                                    [&](const GlyphSetSlot& s) { return s.id == id; });
  if (slot->set == nullptr) {
    HANDLE module = pdev->pInstance ? pdev->pInstance->hFontResource : nullptr;
    ULONG bytes = 0;
    const void* data = module ? EngFindResource(module, int(id), kGlyphSetResourceType, &bytes) : nullptr;
    slot->set = ConvertPackedGlyphSet(static_cast<const BYTE*>(data), bytes);
  }
  FD_GLYPHSET* set = slot->set ? slot->set : DefaultGlyphSet();
  if (entry != nullptr && entry->dwGlyphSetState != 1 && set != nullptr) {
    entry->pGlyphSet = set;
    entry->dwGlyphSetState = kGlyphSetShared;
  }
  return set;
}

// ---------------------------------------------------------------- slot 11
BOOL WINAPI PsQueryAdvanceWidths(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH* phg, PVOID pvWidths,
                                 ULONG cGlyphs) {
  auto* pdev = reinterpret_cast<PsPdev*>(dhpdev);
  if (iMode != QAW_GETWIDTHS && iMode != QAW_GETEASYWIDTHS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (cGlyphs == 0) return TRUE;
  const BYTE* record = IsDevice(pfo) ? DeviceFontRecordOf(pdev, pfo->iFace) : nullptr;
  if (record == nullptr || phg == nullptr || pvWidths == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, pfo->iFace);
  const POINTL v = Apply(pfo, XF_LTOFX, 4096, 0);
  const LONGLONG s = IntHypot(v.x, v.y);
  auto* out = static_cast<USHORT*>(pvWidths);
  for (ULONG i = 0; i < cGlyphs; ++i) {
    const LONGLONG w = ((LONGLONG(DeviceGlyphWidth(record, ifi, phg[i])) * s) >> 12) + 8;
    out[i] = USHORT(w & ~LONGLONG(15));
  }
  return TRUE;
}

// ---------------------------------------------------------------- slot 9
LONG WINAPI PsQueryFontData(DHPDEV dhpdev, FONTOBJ* pfo, ULONG iMode, HGLYPH hg, GLYPHDATA* pgd, PVOID pv,
                            ULONG cjSize) {
  auto* pdev = reinterpret_cast<PsPdev*>(dhpdev);
  const BYTE* record = IsDevice(pfo) ? DeviceFontRecordOf(pdev, pfo->iFace) : nullptr;
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, pfo->iFace);
  if (XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo)) XFORMOBJ_iGetFloatObjXform(pxo, &pdev->fonts.xfFontTransform);
  const RECTL& box = ifi->rclFontBox;
  switch (iMode) {
    case QFD_GLYPHANDBITMAP: {
      if (pgd == nullptr) return 0;
      const WORD width = DeviceGlyphWidth(record, ifi, hg);
      const POINTL bottom = Apply(pfo, XF_LTOFX, 0, box.bottom), top = Apply(pfo, XF_LTOFX, 0, box.top);
      const POINTL base = Apply(pfo, XF_LTOFX, 4096, 0);
      pgd->gdf.pgb = nullptr;
      pgd->hg = hg;
      pgd->fxInkBottom = Round16((box.bottom < 0 ? -1 : 1) * LONGLONG(IntHypot(bottom.x, bottom.y)));
      pgd->fxInkTop = Round16((box.top < 0 ? -1 : 1) * LONGLONG(IntHypot(top.x, top.y)));
      pgd->fxD = pgd->fxAB = Round16((LONGLONG(IntHypot(base.x, base.y)) * width) >> 12);
      pgd->fxA = 0;
      pgd->ptqD.x.HighPart = Round16((LONGLONG(base.x) * width) >> 12);
      pgd->ptqD.x.LowPart = 0;
      pgd->ptqD.y.HighPart = Round16((LONGLONG(base.y) * width) >> 12);
      pgd->ptqD.y.LowPart = 0;
      return 0;
    }
    case QFD_MAXEXTENTS: {
      if (pv == nullptr) return sizeof(FD_DEVICEMETRICS);
      if (cjSize < sizeof(FD_DEVICEMETRICS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return -1;
      }
      FD_DEVICEMETRICS dm{};
      const INT32 res = EffectiveResolution(pdev);
      const POINTL b = Apply(pfo, XF_LTOFX, 1000, 0), sd = Apply(pfo, XF_LTOFX, 0, -1000);
      const double lb = IntHypot(b.x, b.y), ls = IntHypot(sd.x, sd.y);
      dm.flRealizedType = 0;
      dm.pteBase = POINTE{lb ? FLOATL(b.x / lb) : 1.0f, lb ? FLOATL(b.y / lb) : 0.0f};
      dm.pteSide = POINTE{ls ? FLOATL(sd.x / ls) : 0.0f, ls ? FLOATL(sd.y / ls) : -1.0f};
      const LONG h = LONG(std::abs(LONGLONG(IntHypot(sd.x, sd.y)))) / 16;
      const LONG pt = MulDiv(h, 72, res ? res : 72);
      const BYTE pf = ifi->jWinPitchAndFamily;
      LONG external;
      if (pf & 0x10) external = 2;
      else if (pf & 0x20) external = pt < 13 ? 2 : pt == 13 ? 3 : 4;
      else external = MulDiv(pt, 196, 1000);
      const LONG internal = std::max(0, MulDiv(box.top - box.bottom - 1000, h, 1000));
      const bool fixed = (pf & FIXED_PITCH) != 0;
      const bool dbcsFixed = (ifi->flInfo & FM_INFO_DBCS_FIXED_PITCH) != 0;
      LONGLONG ext = (LONGLONG(MulDiv(external, res, 72)) - internal) * 16;
      if (ext < 0 || fixed || dbcsFixed) ext = 0;
      dm.lNonLinearExtLeading = Clamp(ext);
      dm.lNonLinearIntLeading = dbcsFixed ? 0 : internal;
      const POINTL inc = Apply(pfo, XF_LTOL, ifi->fwdMaxCharInc, 0);
      dm.cxMax = ULONG(IntHypot(inc.x, inc.y));
      dm.lD = (ifi->flInfo & FM_INFO_CONSTANT_WIDTH) ? LONG(dm.cxMax) : 0;
      const POINTL asc = Apply(pfo, XF_LTOFX, 0, box.top);
      dm.fxMaxAscender = Round16(IntHypot(asc.x, asc.y));
      LONGLONG descent = std::abs(LONGLONG(box.bottom));
      if (fixed && !dbcsFixed) descent = std::max<LONGLONG>(0, descent + box.bottom - box.top + 1000);
      const POINTL desc = Apply(pfo, XF_LTOFX, 0, LONG(descent));
      dm.fxMaxDescender = Round16(IntHypot(desc.x, desc.y));
      dm.ptlUnderline1 = Apply(pfo, XF_LTOL, 0, -ifi->fwdUnderscorePosition);
      dm.ptlStrikeOut = Apply(pfo, XF_LTOL, 0, -ifi->fwdStrikeoutPosition);
      dm.ptlULThickness = dm.ptlSOThickness = Apply(pfo, XF_LTOL, 0, ifi->fwdUnderscoreSize);
      std::memcpy(pv, &dm, sizeof dm);
      return sizeof(FD_DEVICEMETRICS);
    }
    default:
      return -1;
  }
}

// ---------------------------------------------------------------- slot 30
namespace {

bool OutputReady(PsPdev* pdev) {
  if (IsJobAborted(pdev)) return false;
  if ((pdev->dwJobFlags & kJobFlagDocumentStarted) && !(pdev->dwPageFlags & kPageFlagOutputBegun))
    return BeginPageOutput(pdev) != FALSE;
  return true;
}

// A whole face is wrapped in the procedure set, which the job's prolog defines: a
// download made after the document began but before its first page sends the
// prolog first, as the first page would.
bool FaceOutputReady(PsPdev* pdev) {
  if (!OutputReady(pdev)) return false;
  if ((pdev->dwJobFlags & kJobFlagDocumentStarted) &&
      !(pdev->dwJobFlags & (kJobFlagPrologSent | kJobFlagAppDriven | kJobFlagAppStructured)) && !IsEpsMode(pdev)) {
    pdev->dsc.fPrologGuard = 1;
    const BOOL ok = WriteJobProlog(pdev);
    pdev->dsc.fPrologGuard = 0;
    if (!ok) return false;
    pdev->dwJobFlags |= kJobFlagPrologSent;
  }
  return !IsJobAborted(pdev);
}

// Copies a name into the caller's buffer: at most cb bytes with its NUL.
void CopyName(void* out, ULONG cb, const char* name) {
  const size_t n = std::min<size_t>(std::strlen(name), cb - 1);
  std::memcpy(out, name, n);
  static_cast<char*>(out)[n] = 0;
}

// The name a TrueType face is downloaded under by DOWNLOADFACE; FALSE without its
// metrics.
bool FaceDownloadName(PsPdev* pdev, FONTOBJ* pfo, char* name) {
  if (pfo == nullptr || FONTOBJ_pifi(pfo) == nullptr) return false;
  MakeDownloadFontName(pdev, pfo, FONTOBJ_pxoGetXform(pfo), TRUE, name);
  return true;
}

// A whole-face download goes to the device beneath the output chain: the encoding
// and compression nodes above it are for the page's own stream.
thread_local OutputFilter* t_faceDevice = nullptr;
void WriteToDevice(PsPdev* pdev, DWORD, const BYTE* pb, DWORD cb) {
  if (t_faceDevice != nullptr) t_faceDevice->pfnWrite(pdev, t_faceDevice, pb, cb);
}

// The glyph list of a DOWNLOADFACE input: a 32-bit word, then the handles of codes
// 0 to 255; without one, the font's own character map.
void FaceGlyphList(FONTOBJ* pfo, ULONG cjIn, const void* pvIn, HGLYPH* list) {
  if (cjIn >= kFaceGlyphListBytes && pvIn != nullptr) {
    const BYTE* in = static_cast<const BYTE*>(pvIn) + 4;
    for (ULONG c = 0; c < kFaceGlyphListCount; ++c) {
      DWORD hg;
      std::memcpy(&hg, in + 4 * c, sizeof hg);
      list[c] = hg;
    }
  } else {
    FaceGlyphsByCharacterMap(pfo, list);
  }
}

// Downloads the whole face, wrapped in the procedure set's dictionary and written
// straight to the device. From then on the job leaves the 72-dpi EPS units.
bool DownloadFaceToDevice(PsPdev* pdev, FONTOBJ* pfo, const HGLYPH* list) {
  OutputFilter* saved = pdev->output.pFilterChain;
  OutputFilter* device = saved;
  while (device != nullptr && device->next != nullptr) device = device->next;
  if (device == nullptr) return false;
  pdev->output.pFilterChain = nullptr;
  PassThroughTarget target{WriteToDevice, 0};
  OutputFilter* previous = nullptr;
  if (!PushOutputFilter(pdev, FILTER_PASSTHROUGH, &target, &previous)) {
    pdev->output.pFilterChain = saved;
    return false;
  }
  OutputFilter* const outer = t_faceDevice;
  t_faceDevice = device;
  PsWriteString(pdev, IsEpsOrOverlayJob(pdev) ? "QJX_EPS_97 begin\n" : "QJX_PS_97 begin\n", kDataKindKeep);
  const bool ok = DownloadFace(pdev, pfo, list) != FALSE;
  PsWriteString(pdev, "end\n", kDataKindKeep);
  PopAllOutputFilters(pdev);
  t_faceDevice = outer;
  pdev->output.pFilterChain = saved;
  pdev->wrapper.fInjectionMark = 1;
  return ok;
}

// ---- the record mode 515 builds
constexpr DWORD kSoftFontMagic = 0xE1110235;
constexpr DWORD kSoftFontHeader = 128;  // the name starts here
constexpr DWORD kSoftFontMaxGlyphs = 256;
enum SoftFontField : DWORD {
  SFF_Magic = 0,
  SFF_TotalSize = 4,
  SFF_BodySize = 8,
  SFF_Version = 12,
  SFF_Flags = 20,
  SFF_NameOffset = 36,
  SFF_KernCount = 40,
  SFF_KernOffset = 44,
  SFF_GlyphOffset = 48,
  SFF_MetricsOffset = 52,
  SFF_GlyphCount = 60,
};
constexpr DWORD kSoftFontFixedPitch = 0x8;

void Put32(BYTE* p, DWORD at, DWORD v) { std::memcpy(p + at, &v, sizeof v); }
DWORD Align4(DWORD v) { return (v + 3) & ~3u; }

// The kerning pairs of the face's 'kern' table (its first horizontal format-0
// subtable that holds kerning values) whose two glyphs the downloaded face reaches by
// a code, as pairs of those codes (the first code of a glyph that several share),
// ordered by first and second code. None for a face without such a table, for a
// collection and for a table that does not lie inside the file.
std::vector<FD_KERNINGPAIR> FaceKerningPairs(FONTOBJ* pfo, const HGLYPH* list) {
  std::vector<FD_KERNINGPAIR> out;
  ULONG size = 0;
  const auto* f = static_cast<const BYTE*>(pfo ? FONTOBJ_pvTrueTypeFontFile(pfo, &size) : nullptr);
  if (f == nullptr || size < 12) return out;
  auto u16 = [f](size_t at) { return DWORD(f[at] << 8 | f[at + 1]); };
  auto u32 = [f](size_t at) { return DWORD(f[at]) << 24 | DWORD(f[at + 1]) << 16 | DWORD(f[at + 2]) << 8 | f[at + 3]; };
  const DWORD version = u32(0);
  if (version != 0x00010000 && version != 0x74727565) return out;  // 'true'
  size_t kern = 0, end = 0;
  for (size_t i = 0, n = u16(4); i < n && 12 + 16 * (i + 1) <= size; ++i) {
    const size_t record = 12 + 16 * i;
    if (u32(record) != 0x6B65726E) continue;  // 'kern'
    const size_t offset = u32(record + 8), length = u32(record + 12);
    if (offset > size || length > size - offset) return out;
    kern = offset;
    end = offset + length;
    break;
  }
  if (end < kern + 4 || u16(kern) != 0) return out;
  // The codes of each glyph.
  std::vector<std::pair<DWORD, WCHAR>> codes;
  for (ULONG c = 0; c < kFaceGlyphListCount; ++c)
    if (list[c] != 0) codes.emplace_back(DWORD(list[c]), WCHAR(c));
  std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto codeOf = [&codes](DWORD glyph, WCHAR* code) {
    auto it = std::lower_bound(codes.begin(), codes.end(), glyph, [](const auto& e, DWORD g) { return e.first < g; });
    if (it == codes.end() || it->first != glyph) return false;
    *code = it->second;
    return true;
  };
  size_t at = kern + 4;
  for (DWORD t = 0, tables = u16(kern + 2); t < tables && at + 14 <= end; ++t) {
    const DWORD length = u16(at + 2), coverage = u16(at + 4);
    // Format 0, horizontal, kerning values (not minimums), not cross-stream.
    if ((coverage >> 8) == 0 && (coverage & 0x7) == 0x1) {
      // A table of many pairs outgrows its 16-bit length: the pair count and the
      // table's end bound it.
      const size_t pairs = std::min<size_t>(u16(at + 6), (end - (at + 14)) / 6);
      for (size_t i = 0; i < pairs; ++i) {
        const size_t p = at + 14 + 6 * i;
        FD_KERNINGPAIR pair{};
        if (!codeOf(u16(p), &pair.wcFirst) || !codeOf(u16(p + 2), &pair.wcSecond)) continue;
        pair.fwdKern = FWORD(int16_t(u16(p + 4)));
        out.push_back(pair);
      }
      break;
    }
    if (length < 14) break;
    at += length;
  }
  std::sort(out.begin(), out.end(), [](const FD_KERNINGPAIR& a, const FD_KERNINGPAIR& b) {
    return a.wcFirst != b.wcFirst ? a.wcFirst < b.wcFirst : a.wcSecond < b.wcSecond;
  });
  return out;
}

// The record: header, name, kerning pairs, the glyph table and the IFIMETRICS copy,
// each part on a 4-byte boundary so that the metrics can be read in place. Offsets
// count from byte 8. The copy's pair count is the record's.
BYTE* BuildSoftFontRecord(const IFIMETRICS* ifi, const char* name, const std::vector<FD_KERNINGPAIR>& pairs,
                          const WORD* glyphs, WORD cGlyphs) {
  const DWORD nameBytes = DWORD(std::strlen(name)) + 1;
  const DWORD kern = Align4(kSoftFontHeader + nameBytes);
  // The pairs end with a pair of zeros, as the engine expects of the array it is handed.
  const size_t kernBytes = pairs.empty() ? 0 : (pairs.size() + 1) * sizeof(FD_KERNINGPAIR);
  const DWORD table = Align4(kern + DWORD(kernBytes));
  const DWORD metrics = Align4(table + 2 * DWORD(cGlyphs));
  const DWORD total = metrics + ifi->cjThis;
  auto* r = static_cast<BYTE*>(DrvHeapAllocZeroed(total));
  if (r == nullptr) return nullptr;
  Put32(r, SFF_Magic, kSoftFontMagic);
  Put32(r, SFF_TotalSize, total);
  Put32(r, SFF_BodySize, total - 8);
  Put32(r, SFF_Version, 1);
  Put32(r, SFF_Flags, (ifi->jWinPitchAndFamily & FIXED_PITCH) ? kSoftFontFixedPitch : 0);
  Put32(r, SFF_NameOffset, kSoftFontHeader - 8);
  Put32(r, SFF_KernCount, DWORD(pairs.size()));
  Put32(r, SFF_KernOffset, kern - 8);
  Put32(r, SFF_GlyphOffset, table - 8);
  Put32(r, SFF_MetricsOffset, metrics - 8);
  std::memcpy(r + SFF_GlyphCount, &cGlyphs, sizeof cGlyphs);
  std::memcpy(r + kSoftFontHeader, name, nameBytes);
  if (!pairs.empty()) std::memcpy(r + kern, pairs.data(), pairs.size() * sizeof(FD_KERNINGPAIR));
  std::memcpy(r + table, glyphs, 2 * size_t(cGlyphs));
  std::memcpy(r + metrics, ifi, ifi->cjThis);
  auto* copy = reinterpret_cast<IFIMETRICS*>(r + metrics);
  copy->dpFontSim = 0;
  copy->fwdTypoLineGap = 0;
  copy->fwdSuperscriptXSize = 0;
  copy->fwdSuperscriptYSize = 0;
  copy->fwdSuperscriptYOffset = 0;
  copy->cKerningPairs = ULONG(pairs.size());
  return r;
}

void PlayFontCommands(PsPdev* pdev, INT32 n) {
  if (const CommandSequence* list = PsGetFontCommands(pdev->pInstance, n)) RunCommandList(pdev, list);
}

ULONG InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

ULONG StoreSoftFont(PsPdev* pdev, FONTOBJ* pfo, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  if (cjOut < 4 || pvIn == nullptr || cjIn < 4) return InvalidParameter();
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  char name[kDownloadNameBytes];
  if (ifi == nullptr || ifi->cjThis < sizeof(IFIMETRICS) || !FaceDownloadName(pdev, pfo, name)) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  DWORD dest;
  std::memcpy(&dest, pvIn, sizeof dest);
  PsSetSoftFontID(pdev, 0);
  PsSetSoftFontDest(pdev, INT32(dest));
  PsSetSoftFontSize(pdev, 0);
  PsSetSoftFontChar(pdev, 0);
  DrvHeapFree(pdev->fonts.pSoftFontFaceRecord);
  pdev->fonts.pSoftFontFaceRecord = nullptr;
  PsSetFontName(pdev, name);
  PlayFontCommands(pdev, 0);

  HGLYPH list[kFaceGlyphListCount];
  FaceGlyphsByCharacterMap(pfo, list);
  if (!DownloadFaceToDevice(pdev, pfo, list)) return 0;

  // The glyph table: the font's first handles, in the engine's order.
  WORD glyphs[kSoftFontMaxGlyphs] = {};
  const ULONG total = FONTOBJ_cGetAllGlyphHandles(pfo, nullptr);
  WORD count = 0;
  if (total != 0) {
    auto* all = static_cast<HGLYPH*>(DrvHeapAlloc(SIZE_T(total) * sizeof(HGLYPH)));
    if (all != nullptr) {
      const ULONG got = std::min(FONTOBJ_cGetAllGlyphHandles(pfo, all), total);
      count = WORD(std::min<ULONG>(got, kSoftFontMaxGlyphs));
      for (WORD i = 0; i < count; ++i) glyphs[i] = WORD(all[i]);
      DrvHeapFree(all);
    }
  }
  PlayFontCommands(pdev, 5);
  pdev->fonts.pSoftFontFaceRecord = BuildSoftFontRecord(ifi, name, FaceKerningPairs(pfo, list), glyphs, count);
  if (pdev->fonts.pSoftFontFaceRecord == nullptr) return 0;
  const DWORD size = U32(pdev->fonts.pSoftFontFaceRecord, SFF_TotalSize);
  std::memcpy(pvOut, &size, sizeof size);
  return IsJobAborted(pdev) ? 0 : 1;
}

}  // namespace

ULONG WINAPI PsFontManagement(SURFOBJ* pso, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                              PVOID pvOut) {
  auto* pdev = pso ? reinterpret_cast<PsPdev*>(pso->dhpdev) : nullptr;
  if (pdev == nullptr) return InvalidParameter();
  switch (iMode) {
    case GETEXTENDEDTEXTMETRICS: {
      if (!OutputReady(pdev)) return 0;
      DWORD size = 0;
      const BYTE* record = pfo ? DeviceFontRecordOf(pdev, pfo->iFace, &size) : nullptr;
      if (record == nullptr || pvOut == nullptr || size < DFR_ExtTextMetric + sizeof(EXTTEXTMETRIC))
        return InvalidParameter();
      std::memcpy(pvOut, record + DFR_ExtTextMetric, std::min<size_t>(cjOut ? cjOut : sizeof(EXTTEXTMETRIC),
                                                                      sizeof(EXTTEXTMETRIC)));
      return 1;
    }
    case GETFACENAME: {
      if (!OutputReady(pdev)) return 0;
      if (pvOut == nullptr || cjOut == 0) return InvalidParameter();
      char name[256];
      if (IsDevice(pfo)) {
        const BYTE* record = DeviceFontRecordOf(pdev, pfo->iFace);
        if (record == nullptr) return InvalidParameter();
        const char* src = reinterpret_cast<const char*>(record + U32(record, DFR_NameOffset));
        std::strncpy(name, src, sizeof name - 1);
        name[sizeof name - 1] = 0;
        MakePostScriptSafeName(name);
      } else if (!FaceDownloadName(pdev, pfo, name)) {
        // A raster or TrueType font is named from its metrics.
        SetLastError(pfo == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_DATA);
        return 0;
      }
      CopyName(pvOut, cjOut, name);
      return 1;
    }
    case DOWNLOADFACE: {
      if (pdev->iPdevMode == kPdevModeRecorder) {
        // The job-finishing recorder keeps the request in its journal: the face goes
        // to the printer when the journal is played. Here the request is only checked.
        if (cjIn != 0 && (pvIn == nullptr || cjIn < kFaceGlyphListBytes)) return InvalidParameter();
        if (IsDevice(pfo)) return DeviceFontRecordOf(pdev, pfo->iFace) != nullptr ? 1 : InvalidParameter();
        if (pfo == nullptr) return InvalidParameter();
        if (!CanDownloadFace(pfo)) {
          SetLastError(ERROR_INVALID_DATA);
          return 0;
        }
        return 1;
      }
      if (!FaceOutputReady(pdev)) return 0;
      if (cjIn != 0 && (pvIn == nullptr || cjIn < kFaceGlyphListBytes)) return InvalidParameter();
      if (IsDevice(pfo)) {
        // The printer has it, when the face is one of its fonts.
        return DeviceFontRecordOf(pdev, pfo->iFace) != nullptr ? 1 : InvalidParameter();
      }
      if (pfo == nullptr) return InvalidParameter();
      HGLYPH list[kFaceGlyphListCount];
      FaceGlyphList(pfo, cjIn, pvIn, list);
      if (!DownloadFaceToDevice(pdev, pfo, list)) {
        // No font went out: no metrics or transform, or no memory.
        SetLastError(ERROR_INVALID_DATA);
        return 0;
      }
      return 1;
    }
    case 515:
    case 516:
      if (pfo == nullptr || IsDevice(pfo) || pvOut == nullptr) return InvalidParameter();
      if (iMode == 516) {
        // The record that mode 515 built, when the caller's buffer holds it.
        const BYTE* r = pdev->fonts.pSoftFontFaceRecord;
        if (r == nullptr) return 0;
        const DWORD size = U32(r, SFF_TotalSize);
        if (cjOut < size) return 0;
        std::memcpy(pvOut, r, size);
        return size;
      }
      return StoreSoftFont(pdev, pfo, cjIn, pvIn, cjOut, pvOut);
    case 517: {
      if (cjIn < 4 || pvIn == nullptr) return InvalidParameter();
      char name[kDownloadNameBytes];
      if (IsDevice(pfo) || !FaceDownloadName(pdev, pfo, name)) {
        SetLastError(pfo == nullptr || IsDevice(pfo) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_DATA);
        return 0;
      }
      DWORD dest;
      std::memcpy(&dest, pvIn, sizeof dest);
      PsSetSoftFontDest(pdev, INT32(dest));
      PsSetSoftFontID(pdev, 1);
      PsSetFontName(pdev, name);
      PlayFontCommands(pdev, 6);
      return IsJobAborted(pdev) ? 0 : 1;
    }
    case 518: {
      if (!IsDevice(pfo) || pvIn == nullptr || cjIn < 4) return 0xFFFFFFFF;
      DWORD face;
      std::memcpy(&face, pvIn, sizeof face);
      if (face <= pdev->fonts.cSoftFonts) return 0xFFFFFFFF;
      const IFIMETRICS* ifi = DeviceFontMetrics(pdev, face);
      if (ifi == nullptr) return 0xFFFFFFFF;
      const auto* wide = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName);
      char name[81];
      size_t n = 0;
      for (; n < 80 && wide[n] != 0; ++n) name[n] = wide[n] < 0x100 ? char(wide[n]) : '?';
      name[n] = 0;
      MakePostScriptSafeName(name);
      // The name and its NUL must fit the caller's buffer.
      const ULONG bytes = ULONG(n * 2 + 2);
      if (pvOut == nullptr || cjOut < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      auto* out = static_cast<WCHAR*>(pvOut);
      for (size_t i = 0; i <= n; ++i) out[i] = WCHAR(static_cast<unsigned char>(name[i]));
      return bytes;
    }
    default:
      return 0xFFFFFFFF;
  }
}

// ---------------------------------------------------------------- host answers
void QueryHostFlag(PsPdev* pdev) {
  DWORD answer[2] = {1, 1};
  DriverInstance* in = pdev->pInstance;
  if (in != nullptr && in->pfnJobQueryHook != nullptr)
    in->pfnJobQueryHook(in, pdev, pdev->pSettings, nullptr, 4, answer);
  pdev->fHostImposition = answer[1];
}

LONG WINAPI ValidateJobFinishingSettings(DriverInstance* instance, BYTE* settings, BYTE* record, DWORD* pfDownload) {
  const DWORD download = instance && settings && PsGetDownloadingFontFor(instance, settings) != 0 ? 1 : 0;
  if (pfDownload) *pfDownload = download;
  constexpr size_t kFlagsA = 78, kLayout = 51, kColumns = 53, kRows = 55;
  if (record != nullptr && (record[kFlagsA] & 0x40)) {
    DWORD answer[2] = {1, 1};
    if (instance != nullptr && instance->pfnJobQueryHook != nullptr)
      instance->pfnJobQueryHook(instance, nullptr, settings, nullptr, 4, answer);
    if (answer[1] == 0) {
      record[kFlagsA] &= 0x3F;
      const WORD layout = 1, zero = 0;
      std::memcpy(record + kLayout, &layout, 2);
      std::memcpy(record + kColumns, &zero, 2);
      std::memcpy(record + kRows, &zero, 2);
      return 0;
    }
  }
  return download == 0 ? 1 : 0;
}

// Which printer font stands in for a TrueType font (by name, by the substitution
// table, or by scoring every printer font), and the encoding vectors that
// single-byte printer fonts are re-encoded to stretch by stretch.
#include <winspool.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DeviceFonts.h"
#include "DeviceTables.h"
#include "FontDownload.h"
#include "DrvHeap.h"
#include "GraphicsState.h"
#include "ModelGetters.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "TextOut.h"
#include "TextState.h"
#include "mdlib/DriverInstance.h"
#include "PdevLifecycle.h"
#include "mdlib/FontMetricsQuery.h"

namespace {

constexpr EncodingVector kVectors[kEncodingVectorCount] = {
#include "text/EncodingVectors.inc"
};
static_assert(
    [] {
      for (const EncodingVector& v : kVectors)
        if (v.dwMask > 0xFF) return false;
      return true;
    }(),
    "every vector's mask fits in a byte");

// Per vector, its characters sorted with their codes, for the reverse look-up.
struct CodeOf {
  WORD wChar;
  BYTE bCode;
};
struct ReverseTables {
  std::vector<CodeOf> byVector[kEncodingVectorCount];
  // The OR of the masks of the vectors that hold each character, in blocks of 256
  // characters by the high byte; block 0 is all zero and serves every high byte no
  // vector uses. Every vector's mask fits in a byte.
  WORD blockOf[256] = {};
  std::vector<std::array<BYTE, 256>> masks = std::vector<std::array<BYTE, 256>>(1);
  ReverseTables() {
    for (DWORD v = 0; v < kEncodingVectorCount; ++v) {
      for (int code = 0; code < 256; ++code) {
        const WCHAR c = kVectors[v].awChars[code];
        if (c == 0) continue;
        WORD& block = blockOf[c >> 8];
        if (block == 0) {
          block = WORD(masks.size());
          masks.emplace_back().fill(0);
        }
        masks[block][c & 0xFF] |= BYTE(kVectors[v].dwMask);
      }
      auto& list = byVector[v];
      for (int code = 255; code >= 0; --code)  // the lowest code of a character wins
        if (kVectors[v].awChars[code] != 0) list.push_back({kVectors[v].awChars[code], BYTE(code)});
      std::stable_sort(list.begin(), list.end(), [](const CodeOf& a, const CodeOf& b) { return a.wChar < b.wChar; });
      list.erase(std::unique(list.begin(), list.end(), [](const CodeOf& a, const CodeOf& b) { return a.wChar == b.wChar; }),
                 list.end());
    }
  }
};
const ReverseTables& Reverse() {
  static const ReverseTables tables;
  return tables;
}

INT32 CodeIn(DWORD v, WCHAR c) {
  const auto& list = Reverse().byVector[v];
  auto it = std::lower_bound(list.begin(), list.end(), c, [](const CodeOf& a, WCHAR w) { return a.wChar < w; });
  return it != list.end() && it->wChar == c ? it->bCode : -1;
}

DWORD U32(const BYTE* p, size_t at) {
  DWORD v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

const WCHAR* IfiName(const IFIMETRICS* ifi, PTRDIFF dp) {
  if (ifi == nullptr || dp <= 0 || ULONG(dp) >= ifi->cjThis) return nullptr;
  return reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + dp);
}

void AnsiName(const IFIMETRICS* ifi, PTRDIFF dp, char* out, DWORD cb) {
  out[0] = 0;
  if (const WCHAR* w = IfiName(ifi, dp)) WideToAnsi(out, w, cb);
}

WCHAR Lower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? WCHAR(c + 32) : c; }
bool EqualNoCase(const WCHAR* a, const WCHAR* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}
bool EqualNoCase(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }
bool ContainsText(const WCHAR* hay, const char* needle) {
  if (hay == nullptr) return false;
  const size_t n = std::strlen(needle);
  for (const WCHAR* p = hay; *p; ++p) {
    size_t k = 0;
    while (k < n && p[k] == WCHAR(needle[k])) ++k;
    if (k == n) return true;
  }
  return false;
}

DWORD NameHash(const char* s, DWORD* length) {
  DWORD h = 0, n = 0;
  for (; s[n]; ++n) h = (h * 2) ^ DWORD(INT32(static_cast<signed char>(s[n])));
  *length = n;
  return h;
}

bool IsSoftFont(PsPdev* pdev, ULONG face) {
  const DeviceFontEntry* e = DeviceFontAt(pdev, face);
  return e != nullptr && (e->dwFlags & kDeviceFontSoftFont);
}

// ---------------------------------------------------------------- the table
// A wide list of NUL-ended strings ended by an empty one, within `count` characters:
// the number of characters it takes, 0 when it does not end inside.
size_t ListLength(const WCHAR* list, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t n = 0;
    while (i + n < count && list[i + n]) ++n;
    if (i + n >= count) return 0;
    if (n == 0) return i + 1;
    i += n;
  }
  return 0;
}

}  // namespace

const EncodingVector* EncodingVectorAt(DWORD i) { return i < kEncodingVectorCount ? &kVectors[i] : nullptr; }

DWORD CharacterEncodingMask(WCHAR c) {
  if (c < 0x20) return 0;
  const ReverseTables& r = Reverse();
  return r.masks[r.blockOf[c >> 8]][c & 0xFF];
}

INT32 EncodeCharacter(DWORD mask, WCHAR c) {
  for (DWORD v = 0; v < kEncodingVectorCount; ++v)
    if (kVectors[v].dwMask == mask) return CodeIn(v, c);
  return -1;
}

BOOL LoadFontSubstitutionTable(PsPdev* pdev) {
  DrvHeapFree(pdev->fonts.pFontSubstitutions);
  pdev->fonts.pFontSubstitutions = nullptr;
  std::vector<WCHAR> table;
  if (pdev->hPrinter != nullptr) {
    WCHAR sizeName[] = u"TTFontSubTableSize", tableName[] = u"TTFontSubTable";
    DWORD type = 0, size = 0, needed = 0;
    if (GetPrinterDataW(pdev->hPrinter, sizeName, &type, reinterpret_cast<BYTE*>(&size), sizeof size, &needed) ==
            ERROR_SUCCESS &&
        size >= 2 * sizeof(WCHAR) && size <= 1u << 20) {
      table.assign(size / sizeof(WCHAR) + 1, 0);
      if (GetPrinterDataW(pdev->hPrinter, tableName, &type, reinterpret_cast<BYTE*>(table.data()), size, &needed) !=
              ERROR_SUCCESS ||
          ListLength(table.data(), size / sizeof(WCHAR)) == 0)
        table.clear();  // written badly: the model's pairs serve
    }
  }
  if (table.empty()) {
    const WCHAR* model = PsGetFontSubstitutes(pdev);
    if (model == nullptr) return TRUE;
    const size_t n = ListLength(model, 1u << 16);
    if (n == 0) return TRUE;
    table.assign(model, model + n);
  }
  const size_t n = ListLength(table.data(), table.size());
  auto* copy = static_cast<WCHAR*>(DrvHeapAlloc(n * sizeof(WCHAR)));
  if (copy == nullptr) return FALSE;
  std::memcpy(copy, table.data(), n * sizeof(WCHAR));
  pdev->fonts.pFontSubstitutions = copy;
  return TRUE;
}

ULONG FindDeviceFontByName(PsPdev* pdev, const char* name) {
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr || name == nullptr) return 0;
  if (!ts->fNameIndexBuilt) {
    ts->nameIndex.assign(pdev->fonts.cDeviceFonts, DeviceFontNameEntry{0, 0});
    for (ULONG f = 1; f <= pdev->fonts.cDeviceFonts; ++f)
      if (const char* n = DeviceFontPsName(pdev, f)) ts->nameIndex[f - 1].dwHash = NameHash(n, &ts->nameIndex[f - 1].cbName);
    ts->fNameIndexBuilt = TRUE;
  }
  DWORD length = 0;
  const DWORD hash = NameHash(name, &length);
  for (ULONG f = 1; f <= ts->nameIndex.size(); ++f) {
    const DeviceFontNameEntry& e = ts->nameIndex[f - 1];
    if (e.cbName != length || e.dwHash != hash) continue;
    const char* n = DeviceFontPsName(pdev, f);
    if (n != nullptr && std::strcmp(n, name) == 0) return f;
  }
  return 0;
}

namespace {

bool IsBold(const IFIMETRICS* ifi) { return ifi->usWinWeight >= FW_SEMIBOLD; }
bool IsSlanted(const IFIMETRICS* ifi) { return ifi->lItalicAngle != 0 || (ifi->fsSelection & FM_SEL_ITALIC); }

// What a printer font of metrics `d` lacks of the style the application asked for:
// the TrueType face's own weight and slant and the engine's simulations.
MatchSimulations StyleToSimulate(PsPdev* pdev, FONTOBJ* pfo, const IFIMETRICS* d) {
  const IFIMETRICS* tt = FONTOBJ_pifi(pfo);
  if (tt == nullptr || d == nullptr) return MatchSimulations{FALSE, FALSE};
  const bool bold = ((pfo->flFontType & FO_SIM_BOLD) || IsBold(tt)) && BoldStrength(pdev) != 0;
  const bool italic = (pfo->flFontType & FO_SIM_ITALIC) || IsSlanted(tt);
  return MatchSimulations{bold && !IsBold(d), italic && !IsSlanted(d)};
}

// The printer font of `face`'s family whose weight and slant are the TrueType face's:
// a bold or italic face the table names by its family goes to the family's bold or
// italic member. `face` itself when it is of that style or the family has no such
// member.
ULONG FamilyMemberOfStyle(PsPdev* pdev, ULONG face, const IFIMETRICS* tt) {
  const IFIMETRICS* base = DeviceFontMetrics(pdev, face);
  const WCHAR* family = base ? IfiName(base, base->dpwszFamilyName) : nullptr;
  if (family == nullptr || tt == nullptr) return face;
  const bool bold = IsBold(tt), slanted = IsSlanted(tt);
  if (IsBold(base) == bold && IsSlanted(base) == slanted) return face;
  for (ULONG f = 1; f <= pdev->fonts.cDeviceFonts; ++f) {
    const IFIMETRICS* d = DeviceFontMetrics(pdev, f);
    const WCHAR* name = d ? IfiName(d, d->dpwszFamilyName) : nullptr;
    if (name != nullptr && EqualNoCase(name, family) && IsBold(d) == bold && IsSlanted(d) == slanted) return f;
  }
  return face;
}

}  // namespace

ULONG FindSubstituteDeviceFont(PsPdev* pdev, FONTOBJ* pfo, BOOL* pfByName, MatchSimulations* sims) {
  if (pfByName) *pfByName = FALSE;
  if (sims) *sims = MatchSimulations{FALSE, FALSE};
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  const WCHAR* face = IfiName(ifi, ifi ? ifi->dpwszFaceName : 0);
  if (face == nullptr) return 0;
  char ansi[kDownloadNameBytes + 1];
  WideToAnsi(ansi, face, kDownloadNameBytes);
  ULONG result = FindDeviceFontByName(pdev, ansi);
  if (result != 0) {
    if (pfByName) *pfByName = TRUE;
  } else if (const WCHAR* table = pdev->fonts.pFontSubstitutions) {
    // A bold or italic face carries its style in its face name ("Arial Bold"); the
    // table names the family.
    const WCHAR* family = IfiName(ifi, ifi->dpwszFamilyName);
    for (const WCHAR* p = table; *p;) {
      const WCHAR* device = p;
      while (*device) ++device;
      ++device;
      if (*device == 0) break;  // a name without its pair ends the list
      if (EqualNoCase(p, face) || (family != nullptr && EqualNoCase(p, family))) {
        char name[kDownloadNameBytes + 1];
        WideToAnsi(name, device, kDownloadNameBytes);
        result = FindDeviceFontByName(pdev, name);
        // The table names some printer fonts by their family (Times, Palatino,
        // AvantGarde...): then the family's upright face stands in.
        static const char* const kUpright[] = {"-Roman", "-Regular", "-Book", "-Light", "-Medium", "-MediumItalic"};
        for (size_t k = 0; result == 0 && k < sizeof kUpright / sizeof kUpright[0]; ++k) {
          char member[kDownloadNameBytes + 16];
          std::snprintf(member, sizeof member, "%s%s", name, kUpright[k]);
          result = FindDeviceFontByName(pdev, member);
        }
        if (result != 0) result = FamilyMemberOfStyle(pdev, result, ifi);
        break;
      }
      p = device;
      while (*p) ++p;
      ++p;
    }
    if (result != 0 && IsDbcsCharset(ifi) != IsDbcsCharset(DeviceFontMetrics(pdev, result))) result = 0;
  }
  if (result != 0) {
    // By its name or by the table, the printer font stands in for the style asked for.
    if (sims) *sims = StyleToSimulate(pdev, pfo, DeviceFontMetrics(pdev, result));
    TextState* ts = TextStateOf(pdev);
    const char* name = DeviceFontPsName(pdev, result);
    if (ts && name) {
      CopyBounded(ts->szFontName, name, sizeof ts->szFontName);
      ts->szDerivedName[0] = 0;
    }
  }
  return result;
}

void TrimFontNameSuffix(char* name) {
  size_t n = std::strlen(name);
  auto cut = [&](const char* suffix) {
    if (n > 2 && lstrcmpiA(name + n - 2, suffix) == 0) name[n -= 2] = 0;
  };
  cut("MT");
  cut("PS");
  cut("MT");
  while (n > 1 && name[n - 1] == ' ') name[--n] = 0;
}

void EmptyDeviceFontMatchCache(PsPdev* pdev) {
  if (TextState* ts = TextStateOf(pdev)) {
    std::memset(ts->aMatchCache, 0, sizeof ts->aMatchCache);
    ts->iNextMatchSlot = 0;
  }
}

namespace {

// The names of a font's family list: the first, or all of them with
// FM_INFO_FAMILY_EQUIV (each NUL-ended, the list ended by an empty name).
template <typename Visit>
void ForEachFamily(const IFIMETRICS* ifi, Visit visit) {
  const WCHAR* family = IfiName(ifi, ifi->dpwszFamilyName);
  if (family == nullptr) return;
  const WCHAR* end = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->cjThis);
  for (const WCHAR* p = family; p < end && *p;) {
    visit(p);
    if (!(ifi->flInfo & FM_INFO_FAMILY_EQUIV)) return;
    while (p < end && *p) ++p;
    ++p;
  }
}

struct Candidate {
  LONG score;
};

// What the metrics check compares of a face: its average width at 48 points at the
// string's horizontal resolution, its style, its class and, given `milliEm`, the
// widths of the printable ASCII characters (NULL: they could not be read).
FontMetricsSummary SummaryOf(const IFIMETRICS* ifi, LONG resolution, const double* milliEm) {
  FontMetricsSummary s{};
  s.jWidths = milliEm ? kSummaryWidths : kSummaryWidthsUnreadable;
  for (int i = 0; milliEm && i < kSummaryWidthCount; ++i) s.alWidths[i] = LONG(std::lround(milliEm[i] * 10));
  const LONG units = ifi->fwdUnitsPerEm > 0 ? ifi->fwdUnitsPerEm : 1000;
  s.lAverageWidth = MulDiv(MulDiv(ifi->fwdAveCharWidth, 48, 72), resolution, units);
  s.lItalicAngle = ifi->lItalicAngle;
  s.usWeight = ifi->usWinWeight;
  s.jCharSet = ifi->jWinCharSet;
  s.jPitchAndFamily = ifi->jWinPitchAndFamily;
  s.ajPanose[0] = ifi->panose.bFamilyType;
  s.ajPanose[1] = ifi->panose.bSerifStyle;
  s.ajPanose[2] = ifi->panose.bWeight;
  s.ajPanose[3] = ifi->panose.bProportion;
  s.flInfo = ifi->flInfo;
  return s;
}

const WCHAR* PrintableAscii() {
  static const auto chars = [] {
    std::array<WCHAR, kSummaryWidthCount> a{};
    for (int i = 0; i < kSummaryWidthCount; ++i) a[i] = WCHAR(0x20 + i);
    return a;
  }();
  return chars.data();
}

LONG SummaryResolution(PsPdev* pdev, FONTOBJ* pfo) {
  return pfo->sizLogResPpi.cx > 0 ? pfo->sizLogResPpi.cx : EffectiveResolution(pdev);
}

// The TrueType face's side of the metrics check, its widths read from the face.
FontMetricsSummary FaceSummary(PsPdev* pdev, FONTOBJ* pfo, const IFIMETRICS* tt) {
  static_assert(kSummaryWidthCount == int(kPrintableAsciiCount));
  double widths[kSummaryWidthCount];
  return SummaryOf(tt, SummaryResolution(pdev, pfo), FaceAsciiWidths(pfo, widths) ? widths : nullptr);
}

// The instance's score for drawing the TrueType face (summed up in `face`) with
// printer font `device`; -1 when it gives none.
LONG MetricsScore(PsPdev* pdev, FONTOBJ* pfo, const FontMetricsSummary& face, ULONG device) {
  DriverInstance* in = pdev->pInstance;
  const IFIMETRICS* d = DeviceFontMetrics(pdev, device);
  if (in == nullptr || in->pfnEventHook == nullptr || d == nullptr) return -1;
  double widths[kSummaryWidthCount];
  const bool known = DeviceCharacterWidths(pdev, device, PrintableAscii(), kSummaryWidthCount, widths);
  FontMetricsQuery query{face, SummaryOf(d, SummaryResolution(pdev, pfo), known ? widths : nullptr), -1};
  if (in->pfnEventHook(in, pdev, 0, kEventFontMetrics, &query, sizeof query) != 1) return -1;
  return query.lAnswer;
}


// The face a match answers for (see MatchCacheEntry); dwFaceHash 0 when the font
// object names no face file of its own.
MatchCacheEntry FaceMatchKey(PsPdev* pdev, FONTOBJ* pfo, const IFIMETRICS* tt) {
  MatchCacheEntry key{};
  ULONG size = 0;
  const void* file = pfo->iTTUniq != 0 ? FONTOBJ_pvTrueTypeFontFile(pfo, &size) : nullptr;
  if (file == nullptr || size == 0 || tt->cjThis < sizeof(IFIMETRICS)) return key;
  DWORD hash = 2166136261u;
  const BYTE* p = reinterpret_cast<const BYTE*>(tt);
  for (ULONG i = 0; i < tt->cjThis; ++i) hash = (hash ^ p[i]) * 16777619u;
  key.iTTUniq = pfo->iTTUniq;
  key.pvFile = file;
  key.cjFile = size;
  key.dwFaceHash = hash | 1;
  key.cjIfi = tt->cjThis;
  key.flType = pfo->flFontType & (FO_SIM_BOLD | FO_SIM_ITALIC | FO_DBCS_FONT);
  key.lResolution = SummaryResolution(pdev, pfo);
  return key;
}

bool SameFace(const MatchCacheEntry& a, const MatchCacheEntry& b) {
  return a.dwFaceHash != 0 && a.dwFaceHash == b.dwFaceHash && a.iTTUniq == b.iTTUniq && a.pvFile == b.pvFile &&
         a.cjFile == b.cjFile && a.cjIfi == b.cjIfi && a.flType == b.flType && a.lResolution == b.lResolution;
}

}  // namespace

ULONG MatchDeviceFont(PsPdev* pdev, FONTOBJ* pfo, MatchSimulations* sims) {
  MatchSimulations none{FALSE, FALSE};
  if (sims) *sims = none;
  TextState* ts = TextStateOf(pdev);
  if (ts == nullptr || pfo == nullptr) return 0;
  if (pfo->iUniq != 0)
    for (const MatchCacheEntry& e : ts->aMatchCache)
      if (e.iUniq == pfo->iUniq) {
        if (sims) *sims = MatchSimulations{e.fBold, e.fItalic};
        return e.iResult;
      }
  const IFIMETRICS* tt = FONTOBJ_pifi(pfo);
  if (tt == nullptr || pdev->pInstance == nullptr) return 0;
  const MatchCacheEntry key = FaceMatchKey(pdev, pfo, tt);
  if (key.dwFaceHash != 0)
    for (const MatchCacheEntry& e : ts->aMatchCache)
      if (SameFace(e, key)) {
        if (sims) *sims = MatchSimulations{e.fBold, e.fItalic};
        return e.iResult;
      }
  DWORD allowed = 0xFFFFFFFF;
  {
    DriverInstance* in = pdev->pInstance;
    DWORD mask = 0;
    if (in->pfnJobQueryHook != nullptr && in->pfnJobQueryHook(in, pdev, pdev->pSettings, nullptr, 25, &mask) == 1)
      allowed = mask;
  }
  const ULONG n = pdev->fonts.cDeviceFonts;
  if (n == 0) return 0;
  std::vector<Candidate> c(n + 1, Candidate{0});
  const bool dbcs = (pfo->flFontType & FO_DBCS_FONT) != 0;
  for (ULONG f = 1; f <= n; ++f) {
    const BYTE* record = DeviceFontRecordOf(pdev, f);
    const DWORD cls = record ? U32(record, DFR_Class) : 0;
    const bool classAllowed = cls >= 1 && cls <= 32 && ((allowed >> (cls - 1)) & 1);
    if (record == nullptr || DeviceFontMetrics(pdev, f) == nullptr || !(classAllowed || IsSoftFont(pdev, f)) ||
        (cls == 4) != dbcs)
      c[f].score = -1;
  }
  const bool simBold = (pfo->flFontType & FO_SIM_BOLD) && BoldStrength(pdev) != 0;
  const bool simItalic = (pfo->flFontType & FO_SIM_ITALIC) != 0;
  // With the metrics check, only printer fonts that set the face's text at its own
  // widths are candidates at all: the passes then choose among them, so that a
  // face's styles go to the members of one family wherever the widths allow.
  const bool metricsCheck = pdev->fHookAnswers[1] != 0;
  FontMetricsSummary faceSummary{};
  if (metricsCheck) {
    faceSummary = FaceSummary(pdev, pfo, tt);
    for (ULONG f = 1; f <= n; ++f)
      if (c[f].score >= 0 && MetricsScore(pdev, pfo, faceSummary, f) < 0) c[f].score = -1;
  }
  char ttFace[kDownloadNameBytes + 1], ttFamily[kDownloadNameBytes + 1];
  AnsiName(tt, tt->dpwszFaceName, ttFace, kDownloadNameBytes);
  AnsiName(tt, tt->dpwszFamilyName, ttFamily, kDownloadNameBytes);
  TrimFontNameSuffix(ttFace);
  TrimFontNameSuffix(ttFamily);
  const WCHAR* ttStyle = IfiName(tt, tt->dpwszStyleName);

  auto scorePass = [&](int pass, ULONG f) -> LONG {
    const IFIMETRICS* d = DeviceFontMetrics(pdev, f);
    const WCHAR* dStyle = IfiName(d, d->dpwszStyleName);
    switch (pass) {
      case 1: {
        char face[kDownloadNameBytes + 1];
        AnsiName(d, d->dpwszFaceName, face, kDownloadNameBytes);
        TrimFontNameSuffix(face);
        if (!EqualNoCase(face, ttFace)) return 1;
        LONG s = 2;
        if (simBold && ContainsText(dStyle, "Bold")) s = 3;
        if (simItalic && ContainsText(dStyle, "Italic")) ++s;
        return s;
      }
      case 2: {
        char family[kDownloadNameBytes + 1];
        AnsiName(d, d->dpwszFamilyName, family, kDownloadNameBytes);
        TrimFontNameSuffix(family);
        if (EqualNoCase(family, ttFamily)) {
          LONG s = 5;
          if ((ContainsText(ttStyle, "Bold") || simBold) && ContainsText(dStyle, "Bold")) s = 6;
          if ((ContainsText(ttStyle, "Italic") || simItalic) && ContainsText(dStyle, "Italic")) ++s;
          return s;
        }
        bool alias = false;
        ForEachFamily(d, [&](const WCHAR* dn) {
          ForEachFamily(tt, [&](const WCHAR* tn) {
            if (EqualNoCase(dn, tn)) alias = true;
          });
        });
        if (!alias) return 1;
        return 2;  // the trimmed families differ here
      }
      case 3: {
        LONG s = (d->jWinCharSet == tt->jWinCharSet || (tt->jWinCharSet == DEFAULT_CHARSET && d->jWinCharSet <= 1))
                     ? 17
                     : 1;
        const BYTE dp = d->jWinPitchAndFamily & 3, tp = tt->jWinPitchAndFamily & 3;
        const bool agree = (dp == 1 && tp == 1) || (dp != 1 && tp == 2);
        const bool sameFamily = (d->jWinPitchAndFamily & 0xF0) == (tt->jWinPitchAndFamily & 0xF0);
        const bool ttFamilyBits = (tt->jWinPitchAndFamily & 0xF0) != 0;
        if (tp == 0 || agree) s += sameFamily ? 12 : (ttFamilyBits ? 8 : 12);
        else s += sameFamily ? 4 : (ttFamilyBits ? 0 : 4);
        return s;
      }
      default: {
        const LONG angle = std::abs(LONG(d->lItalicAngle) - LONG(tt->lItalicAngle)) / 10;
        const LONG weight = std::abs(LONG(d->usWinWeight) - LONG(tt->usWinWeight)) / 100;
        return 36 - angle - weight;
      }
    }
  };

  ULONG result = 0;
  LONG minimum = 0, best = 0;
  for (int pass = 1; pass <= 4 && result == 0; ++pass) {
    best = -1;
    for (ULONG f = 1; f <= n; ++f) {
      if (c[f].score < 0) continue;
      if (c[f].score < minimum) {
        c[f].score = -1;
        continue;
      }
      c[f].score = scorePass(pass, f);
      best = std::max(best, c[f].score);
    }
    if (best < 0) break;  // no candidate left
    if (best < 2) {
      for (ULONG f = 1; f <= n; ++f)
        if (c[f].score > 0) c[f].score = 0;
      best = 0;
    } else {
      ULONG count = 0, which = 0;
      for (ULONG f = 1; f <= n; ++f)
        if (c[f].score == best) ++count, which = f;
      if (count == 1) result = which;
    }
    minimum = best;
  }
  // The metrics check, when the instance makes it: a result must be one the instance
  // accepts; without one, the candidates of the last best score are scored by it.
  bool refused = false;
  if (metricsCheck) {
    if (result != 0) {
      refused = MetricsScore(pdev, pfo, faceSummary, result) < 0;
      if (refused) result = 0;
    } else if (best >= 0) {
      const LONG last = best;
      best = -1;
      for (ULONG f = 1; f <= n; ++f) {
        if (c[f].score != last) {
          c[f].score = -1;
          continue;
        }
        c[f].score = MetricsScore(pdev, pfo, faceSummary, f);
        best = std::max(best, c[f].score);
      }
      if (best >= 0 && best < 2) {
        for (ULONG f = 1; f <= n; ++f)
          if (c[f].score > 0) c[f].score = 0;
        best = 0;
      } else if (best >= 2) {
        ULONG count = 0, which = 0;
        for (ULONG f = 1; f <= n; ++f)
          if (c[f].score == best) ++count, which = f;
        if (count == 1) result = which;
      }
    }
  }
  if (result == 0 && !refused && best >= 0)
    for (ULONG f = 1; f <= n; ++f)
      if (c[f].score == best) {
        result = f;
        break;
      }
  // Whichever pass chose it, the printer font stands in for the style asked for as
  // well: what it lacks of the slant and weight is simulated.
  const MatchSimulations answer = result ? StyleToSimulate(pdev, pfo, DeviceFontMetrics(pdev, result)) : none;
  if (pfo->iUniq != 0 || key.dwFaceHash != 0) {
    MatchCacheEntry entry = key;
    entry.iUniq = pfo->iUniq;
    entry.iResult = result;
    entry.fBold = answer.fBold;
    entry.fItalic = answer.fItalic;
    ts->aMatchCache[ts->iNextMatchSlot] = entry;
    ts->iNextMatchSlot = (ts->iNextMatchSlot + 1) % kMatchCacheSize;
  }
  if (sims) *sims = answer;
  return result;
}

double SimulatedSlant(PsPdev* pdev, ULONG face) {
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, face);
  const WCHAR* family = ifi ? IfiName(ifi, ifi->dpwszFamilyName) : nullptr;
  LONG angle = 120;  // tenths of a degree
  if (family != nullptr)
    for (ULONG f = 1; f <= pdev->fonts.cDeviceFonts; ++f) {
      const IFIMETRICS* other = DeviceFontMetrics(pdev, f);
      const WCHAR* name = other ? IfiName(other, other->dpwszFamilyName) : nullptr;
      if (name != nullptr && other->lItalicAngle != 0 && EqualNoCase(name, family)) {
        angle = std::abs(LONG(other->lItalicAngle));
        break;
      }
    }
  return std::tan(double(std::min<LONG>(angle, 450)) / 10.0 * M_PI / 180.0);
}

BOOL EmitSimulatedSlant(PsPdev* pdev, ULONG face) {
  const LONG slant = LONG(std::lround(SimulatedSlant(pdev, face) * 256));
  return PsPrintf(pdev, "%f _sslant\n", Fix24_8{slant}) > 0;
}

// ---------------------------------------------------------------- encodings
void StartEncodingRun(PsPdev* pdev, EncodingRun* run, ULONG face, const WCHAR* pwc, GLYPHPOS* pgp, ULONG count,
                      BOOL inGlyphSet) {
  std::memset(run, 0, sizeof *run);
  run->pwc = pwc;
  run->pgp = pgp;
  run->cRemaining = count;
  run->iDeviceFont = face;
  run->fInGlyphSet = inGlyphSet && pwc != nullptr;
  const IFIMETRICS* ifi = DeviceFontMetrics(pdev, face);
  run->fSoftFont = IsSoftFont(pdev, face);
  const DeviceFontEntry* e = DeviceFontAt(pdev, face);
  run->fSymbol = (ifi && ifi->jWinCharSet == SYMBOL_CHARSET) || (!run->fSoftFont && (e == nullptr || !e->pEncodingTable));
}

namespace {

WCHAR StretchChar(PsPdev* pdev, const EncodingRun* run, ULONG i) {
  return run->fInGlyphSet ? run->pwc[i] : DeviceGlyphCharacter(pdev, run->iDeviceFont, run->pgp[i].hg);
}

// The code of a character of the stretch in a symbol font: its own code up to 0xFF,
// or the low byte of the private-use codes U+F000 to U+F0FF that applications send
// for a symbol face's characters; -1 for any other character, and for one the
// TrueType face standing in lacks (its missing glyph), which the printer's font would
// show as another character. Glyph handles of the device font are their codes; the
// face's glyph numbers, without the characters, are none of the font's.
INT32 SymbolCode(const EncodingRun* run, ULONG i) {
  if (!run->fInGlyphSet) return run->fFaceGlyphs ? -1 : INT32(BYTE(run->pgp[i].hg));
  const WCHAR c = run->pwc[i];
  if (run->fFaceGlyphs && run->pgp[i].hg == 0) return -1;
  if (c <= 0xFF) return c;
  if (c >= 0xF000 && c <= 0xF0FF) return c & 0xFF;
  return -1;
}

}  // namespace

BOOL SplitEncodingRun(PsPdev* pdev, EncodingRun* run) {
  // Past the previous stretch.
  if (run->pwc) run->pwc += run->cStretch;
  run->pgp += run->cStretch;
  run->cRemaining -= run->cStretch;
  run->cStretch = 0;
  if (run->cRemaining == 0) return FALSE;
  if (run->fSymbol) {
    // The characters the font holds, in its own codes; one it does not hold alone,
    // with mask 0, as a character no vector holds in a text font.
    ULONG n = 0;
    while (n < run->cRemaining && SymbolCode(run, n) >= 0) ++n;
    run->cStretch = n == 0 ? 1 : n;
    run->dwMaskLow = run->dwMaskHigh = n == 0 ? 0 : 0xFFFFFFFF;
    return TRUE;
  }
  if (run->fSoftFont) {
    run->cStretch = run->cRemaining;
    run->dwMaskLow = 0x20;
    run->dwMaskHigh = 0;
    return TRUE;
  }
  DWORD mask = 0x7F;
  ULONG i = 0;
  for (; i < run->cRemaining; ++i) {
    const DWORD next = mask & CharacterEncodingMask(StretchChar(pdev, run, i));
    if (next == 0) break;
    mask = next;
  }
  if (i == 0) {
    // No vector holds this character: a stretch of it alone, which the caller
    // draws another way, so that the run always moves on.
    run->cStretch = 1;
    run->dwMaskLow = run->dwMaskHigh = 0;
    return TRUE;
  }
  run->cStretch = i;
  run->dwMaskLow = mask;
  run->dwMaskHigh = 0;
  return TRUE;
}

void RememberFontEncodings(PsPdev* pdev, const EncodingRun* run) {
  if (FontEncodingState* s = FindEncodingState(pdev, run->iDeviceFont, TRUE)) {
    s->dwSupportedLow = run->dwMaskLow;
    s->dwSupportedHigh = run->dwMaskHigh;
  }
}

DWORD ReencodeDeviceFont(PsPdev* pdev, const EncodingRun* run, TextRunState* trs, FONTOBJ* pfo) {
  FontEncodingState* s = FindEncodingState(pdev, run->iDeviceFont, FALSE);
  if (s == nullptr) return 0;
  DWORD answer = 0;
  if (s->dwSupportedLow == 0xFFFFFFFF && s->dwSupportedHigh == 0xFFFFFFFF) {
    s->dwCurrentLow = s->dwCurrentHigh = 0xFFFFFFFF;
    answer = 0xFFFFFFFF;
  } else if (s->dwSupportedLow == 0 && s->dwSupportedHigh == 0) {
    return 0;
  } else if ((s->dwCurrentLow & s->dwSupportedLow) && s->dwCurrentLow != 0xFFFFFFFF) {
    // The vector in force covers the stretch; its lowest common bit names it.
    const DWORD common = s->dwCurrentLow & s->dwSupportedLow;
    answer = common & (~common + 1);
  } else {
    const EncodingVector* vector = nullptr;
    for (const EncodingVector& v : kVectors)
      if (v.dwMask & s->dwSupportedLow) {
        vector = &v;
        break;
      }
    if (vector == nullptr) return 0;
    SendReencodeProcset(pdev);
    TextState* ts = TextStateOf(pdev);
    if (ts == nullptr) return 0;
    if (ts->szDerivedName[0] == 0) {
      CopyBounded(ts->szDerivedName, ts->szFontName, sizeof ts->szDerivedName);
      MakePostScriptSafeName(ts->szDerivedName);
    }
    PsPrintf(pdev, "%s /_%s /%s reencode\n", vector->pszName, ts->szDerivedName, ts->szDerivedName);
    ComputeTextFont(pdev, pfo);
    const bool bitmap = pfo && !(pfo->flFontType & FO_TYPE_DEVICE) && !trs->fRunInGlyphSet && !ts->fOutlineForm;
    EmitSelectFont(pdev, trs, TRUE, bitmap, FALSE);
    s = FindEncodingState(pdev, run->iDeviceFont, FALSE);  // the list may have moved
    if (s == nullptr) return 0;
    s->fItalic = FALSE;
    s->dwCurrentLow = vector->dwMask;
    s->dwCurrentHigh = 0;
    answer = vector->dwMask;
  }
  if (trs->fSimItalic && !s->fItalic) {
    EmitSimulatedSlant(pdev, run->iDeviceFont);
    PsWriteString(pdev, " _SIF\n", kDataKindKeep);
    s->fItalic = TRUE;
  } else if (!trs->fSimItalic && s->fItalic) {
    PsWriteString(pdev, " _UNSIF\n", kDataKindKeep);
    s->fItalic = FALSE;
  }
  return answer;
}

void SendReencodeProcset(PsPdev* pdev) {
  constexpr DWORD kReencodeResource = 7;
  if (!(pdev->dwJobFlags & kJobFlagReencodeSent)) {
    WritePsResource(pdev, kReencodeResource);
    pdev->dwJobFlags |= kJobFlagReencodeSent;
  }
}

BOOL MapRunToEncoding(PsPdev* pdev, const EncodingRun* run, DWORD mask, BYTE* codes) {
  for (ULONG i = 0; i < run->cStretch; ++i) {
    const WCHAR c = StretchChar(pdev, run, i);
    if (run->fSymbol) {
      const INT32 code = SymbolCode(run, i);
      codes[i] = BYTE(code < 0 ? 0 : code);  // a stretch holds none below 0
      continue;
    }
    if (run->fSoftFont) {
      codes[i] = BYTE(run->fInGlyphSet ? c : run->pgp[i].hg);
      continue;
    }
    const INT32 code = EncodeCharacter(mask, c);
    codes[i] = BYTE(code < 0 ? 0 : code);  // code 0 is .notdef in every vector
  }
  return TRUE;
}

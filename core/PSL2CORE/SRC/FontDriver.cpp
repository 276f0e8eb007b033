// The download driver: which form a font goes in, its record, its definition, the
// glyphs a text run needs, the sub-fonts of a composite font and the trailers.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "DrvHeap.h"
#include "DscComments.h"
#include "FontDownload.h"
#include "ModelGetters.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PdevLifecycle.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"
#include "TextOut.h"
#include "mdlib/DriverInstance.h"

namespace {

constexpr DWORD kCompositeFontResource = 11;

DWORD Format(const DownloadedFont* f) { return f->iFormat; }

// The name of the sub-font that sequential number n lies in.
void SubFontName(const DownloadedFont* f, DWORD n, char* name) {
  // n counts glyph codes, not sub-fonts, so callers holding a sub-font number pass sub *
  // kSubFontGlyphs. The base name is copied first because the suffix is appended to it in place.
  CopyBounded(name, f->szName, kDownloadNameBytes);
  AppendSubFontSuffix(name, n);
}

// Walks a list of NUL-terminated family names that ends with an empty name. The match is exact and
// case-sensitive.
bool FamilyExcluded(PsPdev* pdev, FONTOBJ* pfo) {
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  const WCHAR* list = PsGetType42ExcludedFonts(pdev);
  // The name offset must lie inside the metrics before a pointer is made from it. Without metrics,
  // a list or a valid offset, the family counts as not excluded.
  if (ifi == nullptr || list == nullptr || ifi->dpwszFamilyName <= 0 || ULONG(ifi->dpwszFamilyName) >= ifi->cjThis)
    return false;
  const WCHAR* family = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFamilyName);
  for (const WCHAR* name = list; *name;) {
    size_t n = 0;
    while (name[n]) ++n;
    // The comparison includes the NUL, so a name that is only a prefix does not match: "Foo" (n =
    // 3) against "Foobar" stops at k = 3, and a match needs k = 4.
    size_t k = 0;
    while (k <= n && name[k] == family[k]) ++k;
    if (k > n) return true;
    name += n + 1;
  }
  return false;
}

}  // namespace

// Clears the structure before reading the metrics, so a font without metrics gives an all-zero
// query rather than stale fields.
void FillFontQuery(FONTOBJ* pfo, LOGFONTW* lf) {
  std::memset(lf, 0, sizeof *lf);
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi == nullptr) return;
  lf->lfWeight = LONG(ifi->usWinWeight);
  lf->lfItalic = ifi->lItalicAngle > 0 ? 1 : 0;
  lf->lfCharSet = ifi->jWinCharSet;
  lf->lfPitchAndFamily = ifi->jWinPitchAndFamily;
  lf->lfQuality = 2;
  if (ifi->dpwszFaceName > 0 && ULONG(ifi->dpwszFaceName) < ifi->cjThis) {
    const auto* face = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName);
    // Counts the characters between the name's start and the end of the metrics, which bounds an
    // unterminated name: cjThis 200 and offset 180 leave room for 10.
    const size_t room = (ifi->cjThis - ULONG(ifi->dpwszFaceName)) / sizeof(WCHAR);
    // Stops one short of LF_FACESIZE. The last element keeps the zero from the memset, so the
    // copied name is terminated even when cut.
    for (size_t i = 0; i + 1 < LF_FACESIZE && i < room && face[i]; ++i) lf->lfFaceName[i] = face[i];
  }
}

// The hook, where the instance has one enabled, takes precedence: the exclusion list is then not
// consulted, even if the hook gives no usable answer. Without a hook, the list can turn setting 2
// into 0.
BOOL ChooseType42(PsPdev* pdev, FONTOBJ* pfo) {
  INT32 format = PsGetDownloadFontFmt(pdev);
  DriverInstance* in = pdev->pInstance;
  if (pdev->fHookAnswers[0] && in != nullptr && in->pfnEventHook != nullptr) {
    // The instance's hook may choose the form of this font.
    LOGFONTW lf;
    FillFontQuery(pfo, &lf);
    FontFormatQuery query{&lf, pfo, 0};
    // An answer counts only when the hook returns 1. Any iAnswer other than 1, 3 or 42 leaves the
    // configured format as it was.
    if (in->pfnEventHook(in, pdev, 0, kEventNoSettings, &query, 0) == 1) {
      if (query.iAnswer == 1) format = 0;
      else if (query.iAnswer == 3) format = 1;
      else if (query.iAnswer == 42) format = 2;
    }
  } else if (format == 2 && FamilyExcluded(pdev, pfo)) {
    format = 0;
  }
  // Only zero or non-zero matters by now, and a model whose flag is zero overrides both the
  // setting and the hook.
  return format != 0 && PsGetModelFlag3(pdev) != 0;
}

namespace {

// Font data goes out without binary tokens; the switch is restored on every way out.
class BinaryTokensOff {
 public:
  explicit BinaryTokensOff(PsPdev* pdev) : pdev_(pdev), saved_(pdev->output.fBinaryTokens) { pdev->output.fBinaryTokens = FALSE; }
  ~BinaryTokensOff() { pdev_->output.fBinaryTokens = saved_; }
  // A copy would write the saved value back a second time, possibly after someone else had changed
  // the switch.
  BinaryTokensOff(const BinaryTokensOff&) = delete;
  BinaryTokensOff& operator=(const BinaryTokensOff&) = delete;

 private:
  PsPdev* pdev_;
  DWORD saved_;
};

// Defines the font (or the sub-font of wNextCode); Type 42 falls back to Type 1.
// glyphList: a whole-face download's handles for codes 0 to count - 1, else NULL.
bool Define(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, DownloadedFont* f, DWORD format,
            const HGLYPH* glyphList = nullptr, ULONG count = 0) {
  // Without a list the count comes from the font's own record, whatever the caller passed.
  if (glyphList == nullptr) count = f->cGlyphs;
  if (format == kDownloadType3) return DefineType3Font(pdev, pfo, pxo, glyphList, count, f) != FALSE;
  if (format == kDownloadType42) {
    if (DefineType42Font(pdev, pfo, pxo, glyphList, count, f)) return true;
    // With fType42Done set there is no fallback: the failure goes to the caller instead of a Type
    // 1 definition being started.
    if (f->fType42Done) return false;
    // The same record is about to serve the Type 1 definition, so its Type 42 state is released
    // first.
    FreeFontType42State(f);
    // The Type 1 form takes less of the printer's memory than was charged.
    ULONG fileSize = 0;
    if (FONTOBJ_pvTrueTypeFontFile(pfo, &fileSize) != nullptr) ReleaseFontVm(pdev, 6 * fileSize);
  }
  return DefineType1Font(pdev, pfo, pxo, glyphList, count, f) != FALSE;
}

// The trailer of an open font or sub-font (name: its own name).
void WriteTrailer(PsPdev* pdev, DownloadedFont* f, const char* name, BOOL newFont, DWORD subFont) {
  // The choice follows the format held in the record, not the one first asked for, since Define
  // may have fallen back from Type 42 to Type 1.
  switch (Format(f)) {
    case kDownloadType1: WriteType1Trailer(pdev, newFont); break;
    case kDownloadType3: WriteType3Trailer(pdev, name, newFont); break;
    case kDownloadType42:
      if (!newFont) {
        WriteType42Trailer(pdev, name);
        // In the document setup the composite font is defined after all its
        // descendants are complete: it needs no update.
        if (IsCompositeFont(f) && f->fParentDefined && !WritingSetupFonts(pdev)) {
          // Puts the extended sub-font into slot subFont of the parent's FDepVector, so the parent
          // refers to the current dictionary and not the one it was defined with.
          PsPrintf(pdev, "/%s $origff begin FDepVector %d /%s $origff put end\n", f->szName, INT32(subFont), name);
          // Takes the parent's dictionary, undefines the name, copies the entries into a new
          // dictionary and defines that under the same name.
          PsPrintf(pdev, "/%s dup $origff 1 index undefinefont 10 dict copy definefont pop\n", f->szName);
        }
      }
      break;
    default: break;
  }
  EndFont(pdev);
}

// Starts an addition to a font that already has its trailer; WriteTrailer with newFont FALSE ends
// it. Type 42 needs no reopening command here.
void Reopen(PsPdev* pdev, DownloadedFont* f, const char* name) {
  BeginFont(pdev, name);
  if (Format(f) == kDownloadType3) ReopenType3Font(pdev, name);
  else if (Format(f) == kDownloadType1) ReopenType1Font(pdev, name);
}

void SendGlyph(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, DownloadedFont* f, ULONG index) {
  switch (Format(f)) {
    case kDownloadType1: WriteType1Glyph(pdev, pfo, pxo, index, index, index, FALSE, f); break;
    case kDownloadType3: WriteType3Glyph(pdev, pfo, index, index, index, FALSE, f, TRUE); break;
    case kDownloadType42: AddType42Char(pdev, pfo, index, index, FALSE, f, FALSE); break;
    default: break;
  }
}

}  // namespace

// Only asks the engine and writes nothing, so a caller can check a request without sending any
// output.
BOOL CanDownloadFace(FONTOBJ* pfo) {
  return pfo != nullptr && FONTOBJ_pifi(pfo) != nullptr && FONTOBJ_pxoGetXform(pfo) != nullptr &&
         FONTOBJ_cGetAllGlyphHandles(pfo, nullptr) != 0;
}

BOOL ChooseOutlineDownload(PsPdev* pdev, FONTOBJ* pfo) {
  // -1 marks thresholds not yet computed; they are worked out on first use and kept in the pdev.
  if (pdev->fonts.iLowerFontThreshold == -1) PsComputeFontThresholds(pdev);
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi == nullptr || !(ifi->flInfo & 0x80000001)) return FALSE;
  BOOL answer = TRUE;
  switch (PsGetDownloadFontFmt(pdev)) {
    case 1:
    case 3: answer = FALSE; break;
    case 2:
      // With setting 2 the size counts only when iType42SizeRule is set; otherwise the outline
      // form is chosen at once.
      if (!pdev->fonts.iType42SizeRule) return TRUE;
      break;
    default: break;
  }
  // The font's height in whole pixels: its em through the transform.
  POINTL em{0, ifi->fwdUnitsPerEm};
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  // If the height cannot be measured, the format setting alone decides.
  if (pxo == nullptr || !XFORMOBJ_bApplyXform(pxo, XF_LTOFX, 1, &em, &em)) return answer;
  // XF_LTOFX yields sixteenths of a pixel, hence the division. The vector's length makes the
  // result independent of rotation: (0, 800) and (480, 640) both give 50 pixels.
  const INT32 s = INT32(std::hypot(double(em.x), double(em.y)) / 16);
  // Sizes outside the thresholds override the setting. A size equal to either threshold, or
  // between them, keeps the setting's answer.
  if (s < pdev->fonts.iLowerFontThreshold) return FALSE;
  if (s > pdev->fonts.iUpperFontThreshold) return TRUE;
  return answer;
}

// Returns TRUE when a reopened font is still open. The caller must then write its trailer, using
// the name left in openName.
BOOL AddNeededGlyphs(PsPdev* pdev, FONTOBJ* pfo, XFORMOBJ* pxo, DownloadedFont* f, const HGLYPH* glyphs, ULONG count,
                     BOOL justDefined, char* openName, BOOL* wrote) {
  BOOL open = FALSE;
  DWORD openSub = 0;
  const bool composite = IsCompositeFont(f);
  for (ULONG i = 0; i < count; ++i) {
    const ULONG index = ULONG(glyphs[i]);
    // Handles are used as glyph indices here, so one beyond the font's count is skipped, as is a
    // glyph the printer already has.
    if (index >= f->cGlyphs || IsGlyphDownloaded(f, index)) continue;
    // wNextCode tells where the next glyph goes. Once it passes a multiple of kSubFontGlyphs, from
    // 249 to 250 for instance, the open sub-font is closed and the next one opened.
    if (composite && open && f->wNextCode / kSubFontGlyphs != openSub) {
      WriteTrailer(pdev, f, openName, FALSE, openSub);
      open = FALSE;
    }
    // A simple font just defined is still inside its definition and takes glyphs without
    // reopening. A composite font's sub-fonts were closed when defined, so they are reopened.
    if (!open && (composite || !justDefined)) {
      openSub = f->wNextCode / kSubFontGlyphs;
      if (composite) SubFontName(f, f->wNextCode, openName);
      else CopyBounded(openName, f->szName, kDownloadNameBytes);
      Reopen(pdev, f, openName);
      open = TRUE;
    }
    SendGlyph(pdev, pfo, pxo, f, index);
    if (wrote) *wrote = TRUE;
  }
  return open;
}

namespace {

// A download's output goes to the document setup while the scope lives, where the
// job keeps its fonts there.
class SetupFontOutput {
 public:
  explicit SetupFontOutput(PsPdev* pdev) : pdev_(pdev), on_(BeginSetupFontOutput(pdev) != FALSE) {}
  ~SetupFontOutput() {
    // Ends only what the constructor really began; when BeginSetupFontOutput declined, there is
    // nothing to undo.
    if (on_) EndSetupFontOutput(pdev_);
  }
  SetupFontOutput(const SetupFontOutput&) = delete;
  SetupFontOutput& operator=(const SetupFontOutput&) = delete;

 private:
  PsPdev* pdev_;
  bool on_;
};

}  // namespace

BOOL DownloadFontGlyphs(PsPdev* pdev, FONTOBJ* pfo, const HGLYPH* glyphs, ULONG count, BOOL outline,
                        BOOL* trailerWritten) {
  // Declared before toSetup, so destroyed after it: the setup output is ended while binary tokens
  // are still off.
  const BinaryTokensOff tokensOff(pdev);
  const SetupFontOutput toSetup(pdev);
  if (trailerWritten) *trailerWritten = FALSE;
  XFORMOBJ* pxo = FONTOBJ_pxoGetXform(pfo);
  const IFIMETRICS* ifi = FONTOBJ_pifi(pfo);
  if (ifi == nullptr || pxo == nullptr) return FALSE;

  DWORD format = kDownloadType3;
  if (outline) format = ChooseType42(pdev, pfo) ? kDownloadType42 : kDownloadType1;
  DownloadedFont* f = FindDownloadedFont(pdev, pfo, outline, pxo);
  const bool newFont = f == nullptr;
  // A font-download job sends the whole font, whatever glyphs the text uses: every
  // glyph in index order, so that glyph g of a composite font lies in sub-font
  // g / 250 under code g mod 250 + 4.
  const bool wholeFont = PsGetDownloadingFont(pdev) != 0;
  std::vector<HGLYPH> every;
  if (newFont) {
    const ULONG total = FONTOBJ_cGetAllGlyphHandles(pfo, nullptr);
    if (total == 0) return FALSE;
    // The font's cost against the printer's font memory: its file's size.
    ULONG fileSize = 0;
    // A failed call may leave a size behind, so it is set back to 0 and the font is charged as
    // having no file.
    if (FONTOBJ_pvTrueTypeFontFile(pfo, &fileSize) == nullptr) fileSize = 0;
    AccountFontVm(pdev, pfo, fileSize);
    f = AddDownloadedFont(pdev);
    if (f == nullptr) return FALSE;
    if (!InitDownloadedFont(f, pfo, total, 0, pxo, !outline)) {
      // The record was just appended, so removing the last one undoes exactly this addition.
      RemoveLastDownloadedFont(pdev);
      return FALSE;
    }
    MakeDownloadFontName(pdev, pfo, pxo, wholeFont, f->szName);
    AddSuppliedFont(pdev, f->szName);
    // A composite font is not defined yet: its sub-fonts must exist first, and the parent is
    // written after them.
    if (!IsCompositeFont(f)) {
      BeginFont(pdev, f->szName);
      if (!Define(pdev, pfo, pxo, f, format)) {
        RemoveLastDownloadedFont(pdev);
        return FALSE;
      }
    }
  }
  SetCurrentDownloadFontName(pdev, f->szName);
  // Counted before a whole-font job replaces the list, so the total reflects the glyphs the text
  // asked for.
  pdev->fonts.cGlyphsOffered += count;
  if (wholeFont) {
    every.resize(f->cGlyphs);
    for (ULONG g = 0; g < f->cGlyphs; ++g) every[g] = g;
    glyphs = every.data();
    count = ULONG(every.size());
  }

  char openName[kDownloadNameBytes];
  BOOL open = FALSE;
  // Remembers where this call's new sub-fonts begin, so that only their slots are filled in the
  // parent afterwards.
  DWORD firstDefined = f->cSubFonts, defined = 0;
  if (!IsCompositeFont(f)) {
    // A new font takes its glyphs inside its definition, which the trailer ends.
    open = AddNeededGlyphs(pdev, pfo, pxo, f, glyphs, count, newFont, openName, nullptr);
    if (newFont || open) {
      WriteTrailer(pdev, f, newFont ? f->szName : openName, newFont, 0);
      if (trailerWritten) *trailerWritten = TRUE;
    }
    return TRUE;
  }

  // Composite: the sub-fonts the new glyphs reach are defined first.
  // (Counted among the glyphs given, not the font's: a run's work stays its own.)
  std::vector<ULONG> fresh;
  for (ULONG i = 0; i < count; ++i) {
    const ULONG index = ULONG(glyphs[i]);
    if (index < f->cGlyphs && !IsGlyphDownloaded(f, index)) fresh.push_back(index);
  }
  std::sort(fresh.begin(), fresh.end());
  // Sorting and unique count a repeated glyph once. With wNextCode 240 and 15 distinct new glyphs,
  // next is 255, so subFonts becomes 254 / 250 + 1 = 2.
  const DWORD next = f->wNextCode + DWORD(std::unique(fresh.begin(), fresh.end()) - fresh.begin());
  const DWORD saved = f->wNextCode;
  // The sub-fonts to define: those the new glyphs reach, or in a font-download job
  // every one the composite font has room for.
  DWORD subFonts = next > saved ? (next - 1) / kSubFontGlyphs + 1 : 0;
  if (wholeFont) subFonts = f->cGlyphs / kSubFontGlyphs + 1;
  for (DWORD sub = f->cSubFonts; sub < subFonts; ++sub) {
    // Define takes its sub-font from wNextCode, so the counter is moved to that sub-font's first
    // code for the moment. Both the failure path and the end of the loop restore it.
    f->wNextCode = WORD(sub * kSubFontGlyphs);
    char name[kDownloadNameBytes];
    SubFontName(f, f->wNextCode, name);
    BeginFont(pdev, name);
    // Once the record has a format, later sub-fonts reuse it, so a composite font does not mix
    // forms if the settings or the hook answer differently later.
    if (!Define(pdev, pfo, pxo, f, f->iFormat ? f->iFormat : format)) {
      f->wNextCode = WORD(saved);
      return FALSE;
    }
    f->cSubFonts = sub + 1;
    WriteTrailer(pdev, f, name, TRUE, sub);
    ++defined;
  }
  f->wNextCode = WORD(saved);
  open = AddNeededGlyphs(pdev, pfo, pxo, f, glyphs, count, FALSE, openName, nullptr);
  // wNextCode is already one past the last glyph sent, so one is subtracted: at 250 the open
  // sub-font is 249 / 250 = 0, not 1.
  if (open) WriteTrailer(pdev, f, openName, FALSE, f->wNextCode ? (f->wNextCode - 1u) / kSubFontGlyphs : 0);
  if (newFont || defined) {
    BeginFont(pdev, f->szName, TRUE);
    // The parent is defined once. Later calls that add sub-fonts only fill their slots and
    // redefine it.
    if (!f->fParentDefined) {
      char first[kDownloadNameBytes];
      SubFontName(f, 0, first);
      if (WritePsResourceFormat(pdev, kCompositeFontResource,
                                {f->szName, INT32(f->cGlyphs / kSubFontGlyphs + 1), f->szName, first}) <= 0) {
        EndFont(pdev);
        return FALSE;
      }
      f->fParentDefined = TRUE;
    }
    for (DWORD sub = firstDefined; sub < firstDefined + defined; ++sub) {
      char name[kDownloadNameBytes];
      SubFontName(f, sub * kSubFontGlyphs, name);
      PsPrintf(pdev, "/%s $origff begin FDepVector %d /%s $origff put end\n", f->szName, INT32(sub), name);
    }
    // One redefinition after the loop covers all the slots just filled.
    PsPrintf(pdev, "/%s dup $origff 1 index undefinefont 10 dict copy definefont pop\n", f->szName);
    EndFont(pdev);
  }
  if (trailerWritten) *trailerWritten = open || newFont || defined;
  return TRUE;
}

// Works on a temporary record that is not added to the pdev's downloaded fonts and is freed at the
// end. The form is Type 42 or Type 1, never Type 3.
BOOL DownloadFace(PsPdev* pdev, FONTOBJ* pfo, const HGLYPH* glyphList) {
  const BinaryTokensOff tokensOff(pdev);
  XFORMOBJ* pxo = pfo ? FONTOBJ_pxoGetXform(pfo) : nullptr;
  if (pfo == nullptr || glyphList == nullptr || FONTOBJ_pifi(pfo) == nullptr || pxo == nullptr) return FALSE;
  auto* f = static_cast<DownloadedFont*>(DrvHeapAlloc(sizeof(DownloadedFont)));
  if (f == nullptr) return FALSE;
  if (!InitFaceDownloadRecord(f, pfo, pxo, glyphList)) {
    DrvHeapFree(f);
    return FALSE;
  }
  MakeDownloadFontName(pdev, pfo, pxo, TRUE, f->szName);
  AddSuppliedFont(pdev, f->szName);
  BeginFont(pdev, f->szName);
  const DWORD format = ChooseType42(pdev, pfo) ? kDownloadType42 : kDownloadType1;
  const bool ok = Define(pdev, pfo, pxo, f, format, f->pGlyphHandles, kFaceGlyphListCount);
  if (ok) {
    WriteTrailer(pdev, f, f->szName, TRUE, 0);
    SetCurrentDownloadFontName(pdev, f->szName);
  }
  // Releases what the record holds before the record itself. This must follow the trailer, which
  // still uses its name and format.
  FreeDownloadedFont(f);
  DrvHeapFree(f);
  return ok;
}

// Fills all entries in every case: a symbol font maps each code to the glyph of the same number,
// other faces go through the character map.
void FaceGlyphsByCharacterMap(FONTOBJ* pfo, HGLYPH* glyphList) {
  const IFIMETRICS* ifi = pfo ? FONTOBJ_pifi(pfo) : nullptr;
  if (ifi != nullptr && ifi->jWinCharSet == SYMBOL_CHARSET) {
    for (ULONG c = 0; c < kFaceGlyphListCount; ++c) glyphList[c] = c;
    return;
  }
  // Zeroed first, so a missing file, failed allocation or unreadable map leaves glyph 0 for every
  // code.
  for (ULONG c = 0; c < kFaceGlyphListCount; ++c) glyphList[c] = 0;
  ULONG size = 0;
  const auto* file = static_cast<const BYTE*>(pfo ? FONTOBJ_pvTrueTypeFontFile(pfo, &size) : nullptr);
  if (ifi == nullptr || file == nullptr) return;
  const WCHAR* face = ifi->dpwszFaceName > 0 && ULONG(ifi->dpwszFaceName) < ifi->cjThis
                          ? reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName)
                          : nullptr;
  // The character map is read as the Type 42 form reads it, every offset checked;
  // a face of CFF outlines has one too.
  Type42State* s = CreateType42State();
  if (s == nullptr) return;
  if (ParseCharacterMapForType42(s, file, size, face))
    for (ULONG c = 0; c < kFaceGlyphListCount; ++c) glyphList[c] = Type42CodeGlyph(s, c);
  DeleteType42State(s);
}

BOOL FaceAsciiWidths(FONTOBJ* pfo, double* milliEm) {
  const IFIMETRICS* ifi = pfo ? FONTOBJ_pifi(pfo) : nullptr;
  ULONG size = 0;
  const auto* file = static_cast<const BYTE*>(pfo ? FONTOBJ_pvTrueTypeFontFile(pfo, &size) : nullptr);
  if (ifi == nullptr || file == nullptr || ifi->jWinCharSet == SYMBOL_CHARSET) return FALSE;
  const WCHAR* face = ifi->dpwszFaceName > 0 && ULONG(ifi->dpwszFaceName) < ifi->cjThis
                          ? reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFaceName)
                          : nullptr;
  Type42State* s = CreateType42State();
  if (s == nullptr) return FALSE;
  // Widths are read only if the character map parses. The result is held in ok so that the state
  // is deleted on failure too.
  const BOOL ok = ParseCharacterMapForType42(s, file, size, face, TRUE) &&
                  Type42CodeWidths(s, kPrintableAsciiFirst, kPrintableAsciiCount, milliEm);
  DeleteType42State(s);
  return ok;
}

// Gathers the text run's glyph handles in order, repeats included, and passes them on. A null
// string gives an empty list, which can still define a new font.
BOOL DownloadTrueTypeFont(PsPdev* pdev, FONTOBJ* pfo, STROBJ* pstro, BOOL outline, BOOL* trailerWritten) {
  std::vector<HGLYPH> glyphs;
  if (pstro != nullptr) {
    STROBJ_vEnumStart(pstro);
    BOOL more;
    do {
      ULONG n = 0;
      GLYPHPOS* pos = nullptr;
      // The return value says whether more batches follow, so the batch delivered with a FALSE
      // return is still collected before the loop ends.
      more = STROBJ_bEnum(pstro, &n, &pos);
      for (ULONG i = 0; pos != nullptr && i < n; ++i) glyphs.push_back(pos[i].hg);
    } while (more);
  }
  return DownloadFontGlyphs(pdev, pfo, glyphs.data(), ULONG(glyphs.size()), outline, trailerWritten);
}

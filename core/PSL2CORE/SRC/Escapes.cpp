// The core's escapes (slot 18) and encapsulated PostScript (slot 19).
#include "Escapes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "CommandPlayer.h"
#include "CoreSeams.h"
#include "DrvHeap.h"
#include "GraphicsState.h"
#include "JobControl.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SpoolStream.h"
#include "VectorPaint.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstance.h"

namespace {

// The job flags of resources sent for the current page, which the application-driven
// mode forgets.
constexpr DWORD kPerPageResourceMask = 0xF8FFF1FF;
// Numbers for WritePsResource: HeaderPage sends the first, and Watermark sends the second when its
// pattern mode is on.
constexpr DWORD kHeaderPageResource = 20;
constexpr DWORD kWatermarkPatternResource = 21;
// Counts the application's text alone; the percent sign and the line end that PsComment adds come
// on top of it.
constexpr DWORD kPsCommentLimit = 256;

// An escape buffer: nothing when the pointer is missing, whatever size was claimed.
struct Buffer {
  BYTE* p;
  ULONG cb;
  // With a null pointer cb is 0, so a Holds test for one byte or more fails and the handlers need
  // no null test of their own before they read or write through p.
  Buffer(void* pv, ULONG size) : p(static_cast<BYTE*>(pv)), cb(pv != nullptr ? size : 0) {}
  bool Holds(size_t n) const { return cb >= n; }
  template <typename T>
  T Get(size_t offset = 0) const {
    // Copied byte by byte because an application's buffer may have no alignment. There is no
    // bounds test here: the caller must first have checked Holds(offset + sizeof(T)).
    T v{};
    std::memcpy(&v, p + offset, sizeof v);
    return v;
  }
};

// Lets a handler set the error and leave in one statement. The reply is a parameter because the
// escapes differ in their failure value: -1 for pass-through, 0 for many others.
INT32 Invalid(INT32 reply) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return reply;
}

const char* ProcsetName(PsPdev* pdev) {
  return IsEpsOrOverlayJob(pdev) ? "QJX_EPS_97" : "QJX_PS_97";
}

// The job prolog once per job, as the page-output step writes it.
void EnsureJobProlog(PsPdev* pdev) {
  // The flag is raised after the prolog is written, so later calls return here and the job gets it
  // from this function once. fPrologGuard is up just for the length of the write.
  if (pdev->dwJobFlags & kJobFlagPrologSent) return;
  pdev->dsc.fPrologGuard = 1;
  WriteJobProlog(pdev);
  pdev->dsc.fPrologGuard = 0;
  pdev->dwJobFlags |= kJobFlagPrologSent;
}

// Application bytes through the channel with the given data kind: quoted with TBCP
// when the output protocol asks for it and no compressed section is open.
BOOL WriteApplicationData(PsPdev* pdev, const BYTE* data, DWORD cb, INT32 kind) {
  // Comes before the empty-data test, so even a call without bytes switches the channel to the
  // requested kind.
  if (!PsBeginWrite(pdev, kind)) return FALSE;
  if (cb == 0) return TRUE;
  OutputFilter* previous = nullptr;
  const bool quote = pdev->output.iOutputProtocol > 1 && !pdev->output.fFilterSection;
  const BOOL pushed = quote && PushOutputFilter(pdev, FILTER_TBCP, nullptr, &previous);
  const BOOL ok = WriteOutputChain(pdev, data, cb);
  // Popped only when the push succeeded, because only then does `previous` hold the head to return
  // to. The write's result was taken before, so the pop does not change what the caller sees.
  if (pushed) PopOutputFilters(pdev, previous);
  return ok;
}

// ---------------------------------------------------------------- standard escapes
INT32 PassThrough(PsPdev* pdev, ULONG code, const Buffer& in) {
  // Plain PASSTHROUGH goes on without the pass-through permission; the other two codes handled
  // here need it.
  if (code != PASSTHROUGH && !IsPassThroughAllowed(pdev)) return -1;
  if (!in.Holds(2)) return Invalid(-1);
  const WORD n = in.Get<WORD>();
  // The first word claims how many bytes follow. Holds(2) has passed, so the subtraction cannot
  // wrap: with cb = 10 a claim of 8 is accepted and a claim of 9 refused.
  if (in.cb - 2 < n) return Invalid(-1);
  // An aborted job reports the bytes as taken, so the application carries on without an error
  // while nothing is written.
  if (IsJobAborted(pdev)) return n;
  const BYTE* data = in.p + 2;
  DWORD count = n;
  INT32 kind = kDataKindApp;
  if (code == POSTSCRIPT_PASSTHROUGH) {
    if (pdev->wrapper.iPostScriptIdentity == PSIDENT_GDICENTRIC) return 0;
    // The job becomes application-driven only if this escape arrives before output has begun. The
    // flag is not cleared here, so later calls take the same path even after output starts.
    if (!(pdev->dwPageFlags & kPageFlagOutputBegun)) pdev->dwJobFlags |= kJobFlagAppDriven;
    if (pdev->dwJobFlags & kJobFlagAppDriven) {
      // The application's PostScript may have undone whatever the driver set up. Resource flags,
      // downloaded fonts and the cached graphics state are therefore dropped on each such call, so
      // that later drawing does not rely on them.
      pdev->dwJobFlags &= kPerPageResourceMask;
      ForgetDownloadedFonts(pdev);
      ResetGraphicsStateCache(pdev);
      if (pdev->wrapper.fLeadingDataScan) {
        BOOL ended = FALSE;
        // The scan goes on across calls: a call holding nothing but skippable bytes leaves `ended`
        // FALSE and the flag set, so the next call is scanned too. The first byte of real data
        // switches it off.
        const DWORD skip = SkipLeadingData(data, count, &ended);
        data += skip;
        count -= skip;
        if (ended) pdev->wrapper.fLeadingDataScan = 0;
      }
      // The application drives the page structure itself: its PostScript goes out
      // as it is, outside the driver's wrapper procedures, which need the driver's
      // procedure set that such a job never received.
      kind = kDataKindDriver;
    }
  } else {
    if (code == PASSTHROUGH && pdev->wrapper.iPostScriptIdentity == PSIDENT_PSCENTRIC) return 0;
    // Must come before the line below, which opens the procedure set by name and so needs it to be
    // defined already.
    EnsureJobProlog(pdev);
    if (pdev->dwJobFlags & kJobFlagAppStructured) {
      // Defines SS to save the page's state in PageSV and RS to restore it, then runs SS at once.
      // The scan flag set next is read by the POSTSCRIPT_PASSTHROUGH branch.
      PsPrintf(pdev, "%s begin /RS {PageSV restore} def/SS {/PageSV save def} def SS\n", ProcsetName(pdev));
      pdev->wrapper.fLeadingDataScan = 1;
    }
  }
  if (!WriteApplicationData(pdev, data, count, kind)) return -1;
  pdev->dwJobFlags |= kJobFlagAppPostScriptSent;
  // The count the application claimed, skipped leading bytes included, so that it sees its whole
  // block as consumed.
  return n;
}

INT32 SetCopyCount(PsPdev* pdev, const Buffer& in, const Buffer& out) {
  if (!in.Holds(sizeof(INT32))) return -1;
  const INT32 asked = in.Get<INT32>();
  // At least 1, because std::clamp needs its upper bound not to be below its lower one. With a
  // maximum of 99, a request for 0 becomes 1 and one for 500 becomes 99.
  const INT32 most = std::max(1, PsGetMaxCopies(pdev));
  const INT32 copies = std::clamp(asked, 1, most);
  pdev->dwCopyCount = static_cast<DWORD>(copies);
  // The output buffer is optional; when it is there, it receives the count really set, which may
  // differ from the one asked for.
  if (out.Holds(sizeof(INT32))) std::memcpy(out.p, &copies, sizeof copies);
  return 1;
}

INT32 GetDeviceUnits(PsPdev* pdev, const Buffer& out) {
  if (!out.Holds(4 * sizeof(FLOAT))) return 0;
  // The page state in 1/256 point: imageable left, top, width, height.
  const DWORD* m = pdev->page.adwCurrentPageState;
  const INT32 r = EffectiveResolution(pdev);
  const bool begun = (pdev->dwJobFlags & kJobFlagPageOutputBegun) != 0;
  // The answer's order is width, height, left, top, while the page state holds left and top first.
  // The two offsets are told as 0 until the page's output has begun.
  const INT32 values[4] = {static_cast<INT32>(m[26]), static_cast<INT32>(m[27]), begun ? static_cast<INT32>(m[24]) : 0,
                           begun ? static_cast<INT32>(m[25]) : 0};
  FLOAT units[4];
  // MulDiv keeps a 64-bit product and rounds to the nearest unit. A width of 612 points is 156672
  // in 1/256 point; at 600 dpi it gives 156672 * 600 / 18432 = 5100.
  for (int i = 0; i < 4; ++i) units[i] = static_cast<FLOAT>(MulDiv(values[i], r, kUnitsPerInch));
  std::memcpy(out.p, units, sizeof units);
  return 1;
}

INT32 ClipToPath(PsPdev* pdev, const Buffer& in) {
  if (!in.Holds(2)) return Invalid(0);
  const WORD mode = in.Get<WORD>();
  if (mode == CLIP_SAVE || mode == CLIP_RESTORE) {
    pdev->dwPageFlags &= ~kPageFlagPathNewpathWritten;
    // When drawing is ignored or no page is open, nothing is written, yet the escape still reports
    // success.
    if (!(pdev->dwJobFlags & kJobFlagIgnoreDrawing) && (pdev->dwJobFlags & kJobFlagPageOpened)) {
      if (mode == CLIP_SAVE) SaveGraphicsState(pdev, TRUE);
      else RestoreGraphicsState(pdev, TRUE);
    }
    return 1;
  }
  if (mode == CLIP_INCLUSIVE) {
    // The fill rule is an optional second word: 2 selects the winding rule, and any other value or
    // a two-byte input selects the other one.
    const bool winding = in.Holds(4) && in.Get<WORD>(2) == 2;
    EmitClipOperator(pdev, winding);
    return 1;
  }
  return 0;
}

INT32 DownloadHeader(PsPdev* pdev, const Buffer& out) {
  if (!IsPassThroughAllowed(pdev)) return -1;
  const char* name = ProcsetName(pdev);
  const size_t cbName = std::strlen(name) + 1;
  // Tested before anything is written, so a buffer too small for the name leaves the output
  // untouched. A null buffer is accepted: the header is then sent without returning its name.
  if (out.p != nullptr && !out.Holds(cbName)) return Invalid(0);
  // Without a surface, or on a recorder PDEV, the caller still gets the name but no header is
  // written.
  if (pdev->hsurf != nullptr && pdev->iPdevMode != kPdevModeRecorder) WriteProcsetHeader(pdev, TRUE);
  if (out.p != nullptr) std::memcpy(out.p, name, cbName);
  return 1;
}

// Stores the identity that PassThrough and QueryPsEscapeSupport consult later: a GDI-centric job
// loses POSTSCRIPT_PASSTHROUGH, a PostScript-centric one loses PASSTHROUGH. The PostScript-centric
// choice also needs the pass-through permission.
INT32 Identify(PsPdev* pdev, const Buffer& in) {
  if (!PsCanIdentify(pdev)) return 0;
  if (!in.Holds(4)) return Invalid(0);
  const DWORD kind = in.Get<DWORD>();
  if (kind == PSIDENT_GDICENTRIC) {
    pdev->wrapper.iPostScriptIdentity = PSIDENT_GDICENTRIC;
    return 1;
  }
  if (kind == PSIDENT_PSCENTRIC) {
    if (!IsPassThroughAllowed(pdev)) return 0;
    pdev->wrapper.iPostScriptIdentity = PSIDENT_PSCENTRIC;
    return 1;
  }
  return Invalid(0);
}

// Appends a record to the injection list.
BOOL AddInjection(PsPdev* pdev, DWORD point, WORD page, const BYTE* data, DWORD cb) {
  // The record and its bytes share one block, the bytes directly behind the record, so
  // FreeInjectionList releases both with one call.
  auto* record = static_cast<PsInjectionRecord*>(DrvHeapAlloc(sizeof(PsInjectionRecord) + SIZE_T(cb)));
  if (record == nullptr) return FALSE;
  record->pNext = nullptr;
  record->dwPoint = point;
  record->wPage = page;
  record->cbData = cb;
  if (cb != 0) std::memcpy(record + 1, data, cb);
  // Walking the address of each link lets an empty list and a filled one take the same path.
  // Appending keeps the records in the order in which the application sent them.
  PsInjectionRecord** tail = &pdev->wrapper.pInjectionList;
  while (*tail != nullptr) tail = &(*tail)->pNext;
  *tail = record;
  return TRUE;
}

INT32 Injection(PsPdev* pdev, const Buffer& in) {
  if (!in.Holds(sizeof(PSINJECTDATA))) return 0;
  const PSINJECTDATA header = in.Get<PSINJECTDATA>();
  // The sizes must match exactly, not merely fit. The sum is made in 64 bits, since a DataBytes
  // near 0xFFFFFFFF would wrap in 32 bits and could seem to match a small buffer.
  if (header.DataBytes == 0 || ULONGLONG(header.DataBytes) + sizeof header != in.cb) return 0;
  if (!AddInjection(pdev, header.InjectionPoint, header.PageNumber, in.p + sizeof header, header.DataBytes)) return 0;
  pdev->dwJobFlags |= kJobFlagAppPostScriptSent;
  // Capped because a count above 0x7FFFFFFF would turn negative as an INT32 and read as a failure.
  return static_cast<INT32>(std::min<DWORD>(header.DataBytes, 0x7FFFFFFF));
}

INT32 SpecialPassThrough(PsPdev* pdev, const Buffer& in) {
  constexpr size_t kHeader = 6;  // a word the driver does not use, then the count
  if (!in.Holds(kHeader)) return Invalid(0);
  const WORD n = in.Get<WORD>(4);
  // The count sits at offset 4, behind the unused word. Holds(kHeader) has passed, so the
  // subtraction cannot wrap.
  if (in.cb - kHeader < n) return Invalid(0);
  pdev->wrapper.fInjectionMark = 1;
  // Queued for the end of the prolog with page 0 instead of being written now; the bytes are
  // copied, so the caller may reuse its buffer.
  if (!AddInjection(pdev, kInjectionPointEndProlog, 0, in.p + kHeader, n)) return 0;
  return n;
}

INT32 FeatureSetting(PsPdev* pdev, const Buffer& in, const Buffer& out) {
  if (pdev->wrapper.iPostScriptIdentity < 0) return -1;
  if (!in.Holds(4)) return Invalid(0);
  const DWORD feature = in.Get<DWORD>();
  // With this bound each remaining value has a case below, so the switch needs no default.
  if (feature > FEATURESETTING_PROTOCOL) return Invalid(0);
  // The answer is two DWORDs for the output feature, five for custom paper and one for the rest.
  // `answer` has room for the largest, and just `size` bytes of it are copied out.
  const size_t size = feature == FEATURESETTING_OUTPUT ? 8 : feature == FEATURESETTING_CUSTPAPER ? 20 : 4;
  if (!out.Holds(size)) return Invalid(0);
  DWORD answer[5] = {};
  switch (feature) {
    case FEATURESETTING_NUP: answer[0] = PsGetPagesPerSheet(pdev) > 0; break;
    case FEATURESETTING_OUTPUT:
      answer[0] = PsGetDSC(pdev) == 2 ? 1 : (IsNoDeviceOutput(pdev) ? 1 : 0);
      answer[1] = PsGetOutputDestination(pdev) != 2;
      break;
    case FEATURESETTING_PSLEVEL: answer[0] = PsCanUseLevel3(pdev) ? 3 : 2; break;
    case FEATURESETTING_CUSTPAPER: answer[0] = static_cast<DWORD>(-1); break;
    case FEATURESETTING_MIRROR: answer[0] = PsGetMirror(pdev) > 0; break;
    case FEATURESETTING_NEGATIVE: answer[0] = PsGetNegative(pdev) > 0; break;
    case FEATURESETTING_PROTOCOL: {
      // Translates the driver's setting into Windows' PSPROTOCOL numbers, where 0 is ASCII, 1 BCP,
      // 2 TBCP and 3 binary. Setting 0 thus answers 3 (binary) and setting 1 answers 0 (ASCII).
      static constexpr DWORD kProtocols[4] = {3, 0, 1, 2};
      const INT32 protocol = PsGetOutputProtocol(pdev);
      if (protocol < 0 || protocol > 3) return 0;
      answer[0] = kProtocols[protocol];
      break;
    }
  }
  std::memcpy(out.p, answer, size);
  return 1;
}

// ---------------------------------------------------------------- private escapes
// The block 15001 writes must be a settings buffer of this PDEV's layout and model.
bool IsSoundJobDataBlock(PsPdev* pdev, const Buffer& in) {
  // Both tests are needed: the input must fill the whole settings buffer, and that buffer must be
  // large enough for the structure read from it below. A longer input is accepted and its surplus
  // ignored.
  if (!in.Holds(pdev->cbSettings) || pdev->cbSettings < sizeof(DocumentSettingsBlock)) return false;
  const auto* own = reinterpret_cast<const DocumentSettingsBlock*>(pdev->pSettings);
  DocumentSettingsBlock given;
  std::memcpy(&given, in.p, sizeof given);
  // Versions, sizes and offsets must agree because the block is copied over pSettings as raw
  // bytes; another layout would put its fields in the wrong places.
  return given.dmSpecVersion == own->dmSpecVersion && given.dmDriverVersion == own->dmDriverVersion &&
         given.dmSize == own->dmSize && given.dmDriverExtra == own->dmDriverExtra && given.iVersion == own->iVersion &&
         given.iPrinterIndex == own->iPrinterIndex && given.iPublicDevmodeSize == own->iPublicDevmodeSize &&
         given.iOffsetPS == own->iOffsetPS && given.iOffsetSS == own->iOffsetSS;
}

INT32 SetJobData(PsPdev* pdev, const Buffer& in) {
  if (!IsSoundJobDataBlock(pdev, in)) {
    // The job's options (secure print among them) cannot be taken: the document
    // must not go out as an ordinary job.
    MarkJobAborted(pdev);
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  DriverInstance* inst = pdev->pInstance;
  // A private copy gives the merge an aligned source that stays unchanged while the merge writes
  // to pSettings.
  std::vector<BYTE> block(in.p, in.p + pdev->cbSettings);
  std::memcpy(pdev->pSettings, block.data(), block.size());
  // The settings library checks and corrects what the block says, as it does for a
  // DEVMODE at enable.
  inst->pfnMergeDevmode(inst, pdev->pSettings, reinterpret_cast<const DEVMODEW*>(block.data()), inst->dwOffsetPS);
  inst->pfnUpdatePrivateDevmode(inst, pdev->pSettings);
  return 1;
}

INT32 Watermark(PsPdev* pdev, const Buffer& in) {
  if (!in.Holds(12)) return 0;
  const DWORD mode = in.Get<DWORD>(0);
  const DWORD width = in.Get<DWORD>(4);
  const DWORD rop2 = in.Get<DWORD>(8);
  // In an application-driven job no PostScript is written: the mode just sets or clears the flag
  // for no more pages, and the width and rop2 are ignored.
  if (pdev->dwJobFlags & kJobFlagAppDriven) {
    if (mode != 0) pdev->dwJobFlags |= kJobFlagNoMorePages;
    else pdev->dwJobFlags &= ~kJobFlagNoMorePages;
    return 1;
  }
  // Mode 0 ends a watermark. Its restore answers the save made when the watermark began, so the
  // two calls must come in pairs or the graphics state stack goes out of step.
  if (mode == 0) {
    RestoreGraphicsState(pdev, TRUE);
    pdev->iWatermarkOutlineWidth = 0;
    pdev->fWatermarkPatternMode = 0;
    return 1;
  }
  SaveGraphicsState(pdev, TRUE);
  if (!IsPageOriginZero(pdev)) {
    // Both marks are off while WritePagePlacement runs and are then put back, so the watermark's
    // placement is written without regard to them and the job's own state is unchanged.
    const DWORD eps = pdev->dwJobFlags & kJobFlagEpsPrinting;
    const DWORD translated = pdev->page.fOriginTranslated;
    pdev->dwJobFlags &= ~kJobFlagEpsPrinting;
    pdev->page.fOriginTranslated = 0;
    // Drops the clip and the transform in force, so that the placement written next starts from
    // the page's default state instead of being added to the current one.
    PsWriteString(pdev, "initclip initmatrix \n", kDataKindKeep);
    WritePagePlacement(pdev);
    pdev->dwJobFlags |= eps;
    pdev->page.fOriginTranslated = translated;
  }
  // The width is given in 1/300 inch and converted to device units: 6 at 600 dpi becomes 12. The
  // cap keeps a large DWORD from turning negative in the cast.
  pdev->iWatermarkOutlineWidth = MulDiv(static_cast<INT32>(std::min<DWORD>(width, 0x7FFFFFFF)),
                                        EffectiveResolution(pdev), 300);
  pdev->fWatermarkPatternMode = rop2 != R2_COPYPEN ? 1 : 0;
  if (pdev->fWatermarkPatternMode) {
    // Sent before the Pattern colour space is selected. That space needs an underlying one, which
    // is RGB for a colour job with a colour model and gray otherwise.
    WritePsResource(pdev, kWatermarkPatternResource);
    const bool colour = PsIsColourDevmode(pdev) && PsGetColourModel(pdev) != 0;
    PsPrintf(pdev, "[/Pattern /Device%s] setcolorspace\n", colour ? "RGB" : "Gray");
  }
  return 1;
}

INT32 PsComment(PsPdev* pdev, const Buffer& in) {
  if (!(pdev->dwJobFlags & kJobFlagDocumentStarted) || (pdev->dwPageFlags & kPageFlagDocumentEnding) ||
      IsJobAborted(pdev))
    return 0;
  // The comment ends where a line would end: the rest of the line never reaches the
  // interpreter as PostScript.
  DWORD n = 0;
  // Stops at the buffer's end or at the limit, whichever comes first; the input needs no
  // terminating NUL.
  const DWORD most = std::min<DWORD>(in.cb, kPsCommentLimit);
  while (n < most && in.p[n] != '\r' && in.p[n] != '\n' && in.p[n] != '\f') ++n;
  // The text below goes straight to the output chain, past the channel's buffer. Without this
  // flush it would overtake output written earlier.
  FlushOutputChannel(pdev);
  // The percent sign makes the whole line a comment: "abc\rshowpage" goes out as "%abc" and a line
  // end, and an empty input as a lone "%".
  WriteOutputChain(pdev, reinterpret_cast<const BYTE*>("%"), 1);
  if (n != 0) WriteOutputChain(pdev, in.p, n);
  WriteOutputChain(pdev, reinterpret_cast<const BYTE*>("\n"), 1);
  return 1;
}

INT32 RedirectName(PsPdev* pdev, const Buffer& in) {
  // Whole characters only: an odd last byte is dropped, so 7 bytes give 3 characters and a single
  // byte is refused. The length is passed on because the name need not be terminated.
  const DWORD cch = in.cb / sizeof(WCHAR);
  if (cch == 0) return Invalid(0);
  std::vector<WCHAR> name(cch);  // aligned, and no longer than the input
  std::memcpy(name.data(), in.p, cch * sizeof(WCHAR));
  return SetRedirectName(pdev, name.data(), cch) ? 1 : 0;
}

INT32 DuplexPause(PsPdev* pdev) {
  // The flag is raised for the write and afterwards put back to this saved state, so the padding
  // does not count as the page's first output.
  const DWORD begun = pdev->dwPageFlags & kPageFlagOutputBegun;
  pdev->dwPageFlags |= kPageFlagOutputBegun;
  char pad[128];
  pad[0] = '\r';
  pad[1] = '\n';
  pad[2] = '%';
  // A blank comment that fills the block: 3 bytes of line end and percent sign, 123 blanks and 2
  // line ends make 128. The interpreter draws nothing for it.
  std::memset(pad + 3, ' ', 123);
  pad[126] = pad[127] = '\n';
  PsWrite(pdev, pad, sizeof pad, kDataKindKeep);
  // The order matters: the channel's bytes first move down towards the spooler, then the spool
  // buffer is emptied. The other way round, the padding could stay behind in the buffer.
  FlushOutputChannel(pdev);
  FlushSpoolBuffer(pdev);
  pdev->dwPageFlags = (pdev->dwPageFlags & ~kPageFlagOutputBegun) | begun;
  return 1;
}

INT32 SheetDuplex(PsPdev* pdev, const Buffer& in) {
  if (!in.Holds(4)) return Invalid(0);
  const DWORD v = in.Get<DWORD>();
  DWORD* c = pdev->adwJobCounters;
  // A nonzero value starts an instruction page and zero ends it. With job page 5, a value of 2
  // saves 5 and sets the counters to 2 and 0; zero then brings back 5. Starts must not nest, since
  // a second one would save the 0.
  if (v != 0) {
    pdev->dwSavedJobPage = c[JFC_JobPage];
    c[JFC_InstructionPage] = v;
    c[JFC_JobPage] = 0;
  } else {
    c[JFC_JobPage] = pdev->dwSavedJobPage;
    c[JFC_InstructionPage] = 0;
    pdev->dwSavedJobPage = static_cast<DWORD>(-1);
  }
  // Copies both counters into the settings, so that the PDEV and the settings library agree on
  // them after either branch.
  SetInstructionPageNumber(pdev->pInstance, pdev->pSettings, c[JFC_InstructionPage]);
  SetJobPageNumber(pdev->pInstance, pdev->pSettings, c[JFC_JobPage]);
  return 1;
}

INT32 PageRecord(PsPdev* pdev, const Buffer& in, DWORD* record, DWORD count, bool window) {
  // Empty input cancels the record: both "set" marks go, while the window mark goes only for the
  // window escape.
  if (in.cb == 0) {
    if (window) pdev->page.fInPageWindow = 0;
    pdev->page.fPageOffsetsSet = 0;
    pdev->page.fPageWindowSet = 0;
    return 1;
  }
  if (!in.Holds(count * sizeof(DWORD))) return Invalid(0);
  std::memcpy(record, in.p, count * sizeof(DWORD));
  if (window) {
    static constexpr DWORD kIdentity[10] = {0, 1, 0, 0, 0, 0, 0, 1, 0, 0};
    pdev->page.fPageWindowSet = 1;
    // Compares the first ten DWORDs; the last two of the window's twelve do not affect whether it
    // counts as the identity.
    pdev->page.fPageWindowIdentity = std::memcmp(record, kIdentity, sizeof kIdentity) == 0 ? 1 : 0;
    pdev->page.fInPageWindow = 1;
    // Offsets and window exclude each other: setting the window clears the offsets and their mark,
    // and setting offsets takes the window's mark away.
    std::memset(pdev->page.adwPageOffsets, 0, sizeof pdev->page.adwPageOffsets);
    pdev->page.fPageOffsetsSet = 0;
  } else {
    pdev->page.fPageOffsetsSet = 1;
    pdev->page.fPageWindowSet = 0;
  }
  return 1;
}

INT32 HeaderPage(PsPdev* pdev) {
  // The first call just marks the job as having a header page; a later call, finding the mark,
  // writes the prolog and then the header page's resource.
  if (!(pdev->dwPageFlags & kPageFlagHeaderPage)) {
    pdev->dwPageFlags |= kPageFlagHeaderPage;
    return 1;
  }
  pdev->dsc.fPrologGuard = 1;
  WriteJobProlog(pdev);
  pdev->dsc.fPrologGuard = 0;
  WritePsResource(pdev, kHeaderPageResource);
  return 1;
}

INT32 HostEscape(PsPdev* pdev, ULONG iEsc, const Buffer& in, const Buffer& out) {
  DriverInstance* inst = pdev->pInstance;
  if (inst == nullptr || inst->pfnEventHook == nullptr) return -1;
  // The result starts at 1, so a hook that leaves it alone reports success. The hook gets the full
  // escape number, including the high word that the dispatcher masks off.
  HostEscapeFrame frame{iEsc, in.cb, in.p, out.cb, out.p, 1};
  inst->pfnEventHook(inst, pdev, 0, kEventHostEscape, &frame, 0);
  return frame.iResult;
}

}  // namespace

// ---------------------------------------------------------------- support
BOOL IsPassThroughAllowed(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  // Zero means not yet determined. The call is made for its effect on the field, whose sign then
  // gives the answer: above zero allowed, below zero refused, and neither is asked again.
  if (pdev->iPassThroughAllowed == 0) PsPassThroughAllowed(pdev);
  return pdev->iPassThroughAllowed > 0;
}

// Serves both the application's query and the gate in PsDoEscape, which passes FALSE for fQuery. A
// new escape must be listed here as well, or it is refused before it reaches its case in the
// handler.
BOOL QueryPsEscapeSupport(ULONG code, PsPdev* pdev, BOOL fQuery) {
  if (pdev == nullptr) return FALSE;
  switch (code & 0xFFFF) {
    case QUERYESCSUPPORT:
    case SETCOPYCOUNT:
    case GETDEVICEUNITS:
    case BEGIN_PATH:
    case CLIP_TO_PATH:
    case END_PATH:
      return TRUE;
    case PASSTHROUGH:
      return pdev->wrapper.iPostScriptIdentity != PSIDENT_PSCENTRIC;
    case GETTECHNOLOGY:
    case EPSPRINTING:
    case POSTSCRIPT_DATA:
    case POSTSCRIPT_IGNORE:
    case DOWNLOADHEADER:
    case POSTSCRIPT_INJECTION:
    case GET_PS_FEATURESETTING:
    case SPCLPASSTHROUGH2:
    case ESC_EPS_PRINTING:
      return IsPassThroughAllowed(pdev);
    case POSTSCRIPT_PASSTHROUGH:
      return IsPassThroughAllowed(pdev) && pdev->wrapper.iPostScriptIdentity != PSIDENT_GDICENTRIC;
    case POSTSCRIPT_IDENTIFY:
      return PsCanIdentify(pdev) != 0;
    case ESC_GET_JOB_DATA:
    case ESC_SET_JOB_DATA:
    case ESC_GET_JOB_DATA_SIZE:
    case ESC_GET_JOB_PAGE:
    case ESC_WATERMARK:
    case ESC_SET_REDIRECT_NAME:
    case ESC_JF_TOTAL_PAGES:
    case ESC_JF_DOC_PAGES:
    case ESC_JF_DUPLEX_PAUSE:
    case ESC_JF_SHEET_DUPLEX:
    case ESC_JF_SHEET_INFO:
    case ESC_JF_SHEET_CHANGE:
    case ESC_JF_PAGE_OFFSETS:
    case ESC_JF_PAGE_WINDOW:
    case ESC_HEADER_PAGE:
    case ESC_HOST_ESCAPE:
      return TRUE;
    case ESC_SET_ORIGIN:
    case ESC_BLANK_PAGE_START:
    case ESC_BLANK_PAGE_END:
    case ESC_PS_COMMENT:
      return !fQuery;  // handled, but never offered to applications
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------- the handler
INT32 PsDoEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr) return Invalid(-1);
  const ULONG code = iEsc & 0xFFFF;
  const Buffer in(pvIn, cjIn);
  const Buffer out(pvOut, cjOut);
  if (code == QUERYESCSUPPORT) {
    if (!in.Holds(2)) return Invalid(0);
    const WORD asked = in.Get<WORD>();
    if (!QueryPsEscapeSupport(asked, pdev, TRUE)) return 0;
    // A supported code answers 1, but for SETCOPYCOUNT the answer is the largest copy count, at
    // least 1.
    return asked == SETCOPYCOUNT ? std::max(1, PsGetMaxCopies(pdev)) : 1;
  }
  if (!QueryPsEscapeSupport(code, pdev, FALSE)) return -1;
  DWORD* counters = pdev->adwJobCounters;
  DriverInstance* inst = pdev->pInstance;
  switch (code) {
    case SETCOPYCOUNT: return SetCopyCount(pdev, in, out);
    case GETTECHNOLOGY:
      // The ten letters of the name and its NUL.
      if (!out.Holds(11)) return Invalid(0);
      std::memcpy(out.p, "PostScript", 11);
      return 1;
    case PASSTHROUGH:
    case POSTSCRIPT_DATA:
    case POSTSCRIPT_PASSTHROUGH: return PassThrough(pdev, code, in);
    case POSTSCRIPT_IGNORE:
      if (!in.Holds(2)) return Invalid(0);
      if (in.Get<WORD>() != 0) pdev->dwJobFlags |= kJobFlagIgnoreDrawing;
      else pdev->dwJobFlags &= ~kJobFlagIgnoreDrawing;
      return 1;
    case EPSPRINTING:
    case ESC_EPS_PRINTING:
      // Missing or short input counts as zero and switches the mode off, whereas POSTSCRIPT_IGNORE
      // above refuses it.
      if (in.Holds(2) && in.Get<WORD>() != 0) pdev->dwJobFlags |= kJobFlagEpsPrinting;
      else pdev->dwJobFlags &= ~kJobFlagEpsPrinting;
      return 1;
    case GETDEVICEUNITS: return GetDeviceUnits(pdev, out);
    case BEGIN_PATH:
      // Paths may nest: the flag goes up with the outermost begin and down with the matching end.
      // Two begins return 1 and 2, two ends 1 and 0, and a surplus end stays at 0.
      if (++pdev->iPathDepth == 1) pdev->dwPageFlags |= kPageFlagPathOpen;
      return pdev->iPathDepth;
    case END_PATH:
      if (pdev->iPathDepth > 0) --pdev->iPathDepth;
      if (pdev->iPathDepth == 0) pdev->dwPageFlags &= ~kPageFlagPathOpen;
      return pdev->iPathDepth;
    case CLIP_TO_PATH: return ClipToPath(pdev, in);
    case DOWNLOADHEADER: return DownloadHeader(pdev, out);
    case POSTSCRIPT_IDENTIFY: return Identify(pdev, in);
    case POSTSCRIPT_INJECTION: return Injection(pdev, in);
    case SPCLPASSTHROUGH2: return SpecialPassThrough(pdev, in);
    case GET_PS_FEATURESETTING: return FeatureSetting(pdev, in, out);

    case ESC_GET_JOB_DATA:
      if (out.cb == 0) return Invalid(0);
      // A smaller buffer gets the first part of the settings, a larger one is filled just up to
      // their size, and both count as success.
      std::memcpy(out.p, pdev->pSettings, std::min<DWORD>(out.cb, pdev->cbSettings));
      return 1;
    case ESC_SET_JOB_DATA: return SetJobData(pdev, in);
    case ESC_GET_JOB_DATA_SIZE: return static_cast<INT32>(inst != nullptr ? inst->dwSettingsSize : pdev->cbSettings);
    case ESC_GET_JOB_PAGE: return static_cast<INT32>(counters[JFC_JobPage]);
    case ESC_WATERMARK: return Watermark(pdev, in);
    case ESC_SET_ORIGIN:
      if (in.cb != 8) return Invalid(0);
      SetPageOrigin(pdev, in.Get<INT32>(0), in.Get<INT32>(4));
      return 1;
    case ESC_BLANK_PAGE_START:
      // Noted in the counter and in the settings before PsStartPage runs, so that the page's start
      // can already see that it is an inserted blank.
      counters[JFC_InsertedBlankPage] = 1;
      SetInsertedBlankPage(inst, pdev->pSettings, 1);
      return PsStartPage(pso);
    case ESC_BLANK_PAGE_END: return PsSendPage(pso);
    case ESC_PS_COMMENT: return PsComment(pdev, in);
    case ESC_SET_REDIRECT_NAME: return RedirectName(pdev, in);
    case ESC_JF_TOTAL_PAGES:
    case ESC_JF_DOC_PAGES: {
      if (!in.Holds(4)) return Invalid(0);
      const DWORD v = in.Get<DWORD>();
      if (code == ESC_JF_TOTAL_PAGES) {
        counters[JFC_TotalPhysicalPages] = v;
        SetTotalPhysicalPages(inst, pdev->pSettings, v);
      } else {
        counters[JFC_TotalJobPages] = v;
        SetTotalJobPages(inst, pdev->pSettings, v);
      }
      return 1;
    }
    case ESC_JF_DUPLEX_PAUSE: return DuplexPause(pdev);
    case ESC_JF_SHEET_DUPLEX: return SheetDuplex(pdev, in);
    case ESC_JF_SHEET_INFO: {
      if (!in.Holds(8)) return Invalid(0);
      // The repeat number goes into the settings alone, while the page number is also kept in the
      // PDEV's counters.
      const DWORD repeat = in.Get<DWORD>(0), page = in.Get<DWORD>(4);
      counters[JFC_JobPage] = page;
      SetRepeatNumber(inst, pdev->pSettings, repeat);
      SetJobPageNumber(inst, pdev->pSettings, page);
      return 1;
    }
    case ESC_JF_SHEET_CHANGE: {
      if (!in.Holds(8)) return Invalid(0);
      const DWORD kind = in.Get<DWORD>(0), value = in.Get<DWORD>(4);
      if (kind == 0) {
        counters[JFC_CopyNumber] = value;
        SetCopyNumber(inst, pdev->pSettings, value);
      } else if (kind == 1) {
        counters[JFC_InsertedBlankPage] = value;
        SetInsertedBlankPage(inst, pdev->pSettings, value);
      } else {
        return 0;
      }
      return 1;
    }
    case ESC_JF_PAGE_OFFSETS: return PageRecord(pdev, in, pdev->page.adwPageOffsets, 8, false);
    case ESC_JF_PAGE_WINDOW: return PageRecord(pdev, in, pdev->page.adwPageWindow, 12, true);
    case ESC_HEADER_PAGE: return HeaderPage(pdev);
    case ESC_HOST_ESCAPE: return HostEscape(pdev, iEsc, in, out);
    default: return -1;
  }
}

ULONG WINAPI PsEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  ULONG result = 0;
  // The filter sees the escape first, with its arguments untouched. When it takes the call, its
  // result is returned and the driver's handler does not run.
  if (PassEscapeToRasterOpFilter(pso, iEsc, cjIn, pvIn, cjOut, pvOut, &result)) return result;
  return static_cast<ULONG>(PsDoEscape(pso, iEsc, cjIn, pvIn, cjOut, pvOut));
}

// ---------------------------------------------------------------- encapsulated PostScript
namespace {

// One number of a bounding box at `*pos`; FALSE when the value is not a number.
bool ParseBoxNumber(const BYTE* data, DWORD cb, DWORD* pos, double* value) {
  DWORD i = *pos;
  while (i < cb && (data[i] == ' ' || data[i] == '\t')) ++i;
  bool negative = false;
  if (i < cb && data[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= cb || data[i] < '0' || data[i] > '9') return false;
  double v = 0;
  for (; i < cb && data[i] >= '0' && data[i] <= '9'; ++i) v = v * 10 + (data[i] - '0');
  if (i < cb && data[i] == '.') {
    ++i;
    double scale = 0.1;
    for (int taken = 0; i < cb && data[i] >= '0' && data[i] <= '9'; ++i, ++taken) {
      // Five decimals count and further digits are just stepped over, so that the next number
      // starts in the right place. For "-12.5", v is 12, then 12 + 5 * 0.1 = 12.5, and the sign is
      // applied last.
      if (taken < 5) v += (data[i] - '0') * scale;
      scale /= 10;
    }
  }
  *value = negative ? -v : v;
  *pos = i;
  return true;
}

}  // namespace

BOOL ParseEpsBoundingBox(const BYTE* data, DWORD cb, double box[4]) {
  static constexpr char kComment[] = "%%BoundingBox:";
  constexpr DWORD kLength = sizeof kComment - 1;
  if (data == nullptr) return FALSE;
  for (DWORD at = 0; at < cb; ++at) {
    if (data[at] != '%') continue;
    // The length is compared first, so the memcmp cannot read past the buffer when a percent sign
    // stands near its end.
    if (cb - at < kLength || std::memcmp(data + at, kComment, kLength) != 0) continue;
    DWORD pos = at + kLength;
    double values[4];
    int n = 0;
    while (n < 4 && ParseBoxNumber(data, cb, &pos, &values[n])) ++n;
    // With fewer than four numbers, as after "(atend)", the search goes on, so the values in the
    // figure's trailer are found. `box` is written only once all four are known.
    if (n == 4) {
      std::copy(values, values + 4, box);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL ComputeEpsPlacement(const double box[4], const POINTL aptl[3], LONG matrix[6]) {
  const double llx = box[0], lly = box[1], urx = box[2], ury = box[3];
  // h is negative for an upright box. The figure's y axis points up while the target's points
  // down, and this sign makes the flip.
  const double w = urx - llx, h = lly - ury;
  if (!(w != 0) || !(h != 0)) return FALSE;
  // The target points are in 1/16 pixel: the upper left, upper right and lower left corners of the
  // figure.
  const double p0x = aptl[0].x / 16.0, p0y = aptl[0].y / 16.0;
  double m[6];
  // Widened to double before subtracting, since the difference of two LONGs can overflow. For the
  // box 0 0 100 200 and the points (0,0), (1600,0), (0,3200), m[0] = 1600 / 1600 = 1 and m[3] =
  // 3200 / -3200 = -1.
  m[0] = (aptl[1].x - double(aptl[0].x)) / (16 * w);
  m[1] = (aptl[1].y - double(aptl[0].y)) / (16 * w);
  m[2] = (aptl[2].x - double(aptl[0].x)) / (16 * h);
  m[3] = (aptl[2].y - double(aptl[0].y)) / (16 * h);
  // Chosen so that the box's upper left corner lands on the first point. In the same example m[5]
  // = 0 - 200 * -1 = 200, which sends y = 200 to 0 and y = 0 to 200.
  m[4] = p0x - llx * m[0] - ury * m[2];
  m[5] = p0y - llx * m[1] - ury * m[3];
  for (int i = 0; i < 6; ++i) {
    const double fixed = m[i] * 256.0;
    // Tested before the cast, because converting a double outside LONG's range is undefined. In
    // 24.8 fixed point 1.0 becomes 256. On failure, earlier elements of `matrix` may already be
    // written.
    if (!std::isfinite(fixed) || fixed >= 2147483647.0 || fixed <= -2147483648.0) return FALSE;
    matrix[i] = static_cast<LONG>(fixed);  // truncated
  }
  return TRUE;
}

// Skips end-of-job bytes (0x04) and whole lines that begin with ESC or '@', such as PJL. For 0x04,
// "@PJL", CR, LF, "%!" it returns 1 + 4 + 2 = 7 with *pfEnded TRUE; if all bytes are skipped,
// *pfEnded stays FALSE.
DWORD SkipLeadingData(const BYTE* data, DWORD cb, BOOL* pfEnded) {
  *pfEnded = FALSE;
  DWORD i = 0;
  while (i < cb) {
    if (data[i] == 0x04) {
      ++i;
    } else if (data[i] == 0x1B || data[i] == '@') {
      while (i < cb && data[i] != '\r' && data[i] != '\n') ++i;
      while (i < cb && (data[i] == '\r' || data[i] == '\n')) ++i;
    } else {
      *pfEnded = TRUE;
      break;
    }
  }
  return i;
}

void FreeInjectionList(PsPdev* pdev) {
  if (pdev == nullptr) return;
  PsInjectionRecord* r = pdev->wrapper.pInjectionList;
  while (r != nullptr) {
    // Read before the record is freed. The head is cleared at the end, so a second call finds an
    // empty list.
    PsInjectionRecord* next = r->pNext;
    DrvHeapFree(r);
    r = next;
  }
  pdev->wrapper.pInjectionList = nullptr;
}

ULONG WINAPI PsDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  PsPdev* pdev = PsPdevFrom(pso);
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<ULONG>(-1);
  }
  const Buffer in(pvIn, cjIn);
  if (iEsc == QUERYESCSUPPORT) {
    if (!in.Holds(2)) return static_cast<ULONG>(Invalid(0));
    const WORD asked = in.Get<WORD>();
    return asked == QUERYESCSUPPORT || asked == ENCAPSULATED_POSTSCRIPT ? 1 : 0;
  }
  if (iEsc != ENCAPSULATED_POSTSCRIPT || !IsPassThroughAllowed(pdev)) return static_cast<ULONG>(-1);
  if (!in.Holds(sizeof(EPSDATA))) return static_cast<ULONG>(Invalid(0));
  const EPSDATA header = in.Get<EPSDATA>();
  // cbData counts the header too, so it must be at least that large, which also keeps the
  // subtraction for cbEps from wrapping. Bytes beyond cbData are ignored.
  if (header.cbData < sizeof header || header.cbData > in.cb) return static_cast<ULONG>(Invalid(0));
  const DWORD version = PsGetPSVersion(pdev);
  // A printer version of 0 still accepts a figure that asks for version 0 or 1; otherwise the
  // printer's version must reach the figure's.
  if (version < header.nVersion && !(version == 0 && header.nVersion <= 1)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const BYTE* eps = in.p + sizeof header;
  const DWORD cbEps = header.cbData - sizeof header;
  double box[4];
  LONG matrix[6];
  // The box and the matrix are settled before any output, so a figure that cannot be placed leaves
  // nothing half written in the job.
  if (!ParseEpsBoundingBox(eps, cbEps, box) || !ComputeEpsPlacement(box, header.aptl, matrix))
    return static_cast<ULONG>(Invalid(0));
  if (IsJobAborted(pdev)) return 0;
  // The figure is driver output: it goes out placed by the matrix, outside the
  // application pass-through wrapper, whose own transform would move it.
  if (!PsBeginWrite(pdev, kDataKindDriver)) return 0;
  BOOL clipFailed = FALSE;
  // Tells whether a clip was set up, and so whether the graphics state must be restored at the
  // end. A failed clip ends the call before the figure's brackets are opened.
  const BOOL clipped = BeginClip(pdev, pco, nullptr, prcl, &clipFailed);
  if (clipFailed) return 0;
  EmitBeginEPSF(pdev);
  // The matrix holds 24.8 fixed-point values; the Fix24_8 wrapper has them printed as numbers with
  // a fraction, not as raw integers.
  PsPrintf(pdev, "[%f %f %f %f %f %f] concat\n", Fix24_8{matrix[0]}, Fix24_8{matrix[1]}, Fix24_8{matrix[2]},
           Fix24_8{matrix[3]}, Fix24_8{matrix[4]}, Fix24_8{matrix[5]});
  // The figure's own structure comments (its %%Trailer, its %%EOF) stay inside a
  // document bracket, where DSC readers do not take them for the job's: in every
  // mode, since every job claims conformance in its header.
  PsWriteString(pdev, "%%BeginDocument: Postscript_Data\n", kDataKindKeep);
  const BOOL ok = WriteApplicationData(pdev, eps, cbEps, kDataKindDriver);
  // The file's last line may lack its line end.
  PsWriteString(pdev, "\n", kDataKindKeep);
  PsWriteString(pdev, "%%EndDocument\n", kDataKindKeep);
  // The brackets close in the reverse order of their opening: document, EPSF, then clip. This
  // happens even when the figure's data failed to write, so that the output stays balanced.
  EmitEndEPSF(pdev);
  if (clipped) RestoreGraphicsState(pdev, TRUE);
  if (ok) pdev->dwJobFlags |= kJobFlagAppPostScriptSent;
  return ok ? 1 : 0;
}

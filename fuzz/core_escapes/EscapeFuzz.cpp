// The core's escapes on a live PDEV: arbitrary codes with arbitrary payloads, as
// ExtEscape and DrawEscape hand them over, one after the other on one PDEV.
//
// Input: byte 0 sets the scene (bit 0: a page is open; bits 1-2: pass-through
// allowed, refused, or as the settings say; bits 3-4: the PostScript identity
// unset, GDI-centric or PostScript-centric). Then calls until the input ends, each
// an op byte, a u16 input size and a u16 output size, then the input bytes (as many
// as remain, at most the size). Op: below 0xF0 an index into the escapes the core
// knows; 0xFF: a raw code from the next three bytes (the third a high word, since
// codes count modulo 65536); 0xFE: the job data of the PDEV with the input bytes
// laid over it from the offset in the output size (ESC_SET_JOB_DATA with a block of
// the right size); 0xFD: ENCAPSULATED_POSTSCRIPT through DrawEscape; 0xFC:
// DrawEscape's QUERYESCSUPPORT. Every buffer is a heap block of exactly the size
// handed over, so that a byte read or written past it is caught.
#include <qz/platform.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzFolder.h"
#include "CoreGlobals.h"
#include "DrvHeap.h"
#include "Escapes.h"
#include "JobControl.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"

namespace {

constexpr ULONG kCodes[] = {
    QUERYESCSUPPORT, SETCOPYCOUNT, PASSTHROUGH, GETTECHNOLOGY, EPSPRINTING, POSTSCRIPT_DATA, POSTSCRIPT_IGNORE,
    GETDEVICEUNITS, BEGIN_PATH, CLIP_TO_PATH, END_PATH, DOWNLOADHEADER, POSTSCRIPT_PASSTHROUGH, POSTSCRIPT_IDENTIFY,
    POSTSCRIPT_INJECTION, GET_PS_FEATURESETTING, SPCLPASSTHROUGH2, ESC_GET_JOB_DATA, ESC_SET_JOB_DATA,
    ESC_GET_JOB_DATA_SIZE, ESC_GET_JOB_PAGE, ESC_WATERMARK, ESC_SET_ORIGIN, ESC_BLANK_PAGE_START, ESC_BLANK_PAGE_END,
    ESC_PS_COMMENT, ESC_SET_REDIRECT_NAME, ESC_JF_TOTAL_PAGES, ESC_JF_DOC_PAGES, ESC_JF_DUPLEX_PAUSE,
    ESC_JF_SHEET_DUPLEX, ESC_JF_SHEET_INFO, ESC_JF_SHEET_CHANGE, ESC_JF_PAGE_OFFSETS, ESC_JF_PAGE_WINDOW,
    ESC_HEADER_PAGE, ESC_HOST_ESCAPE, ESC_EPS_PRINTING, 520, 4565, ESC_CANCEL_JOURNAL, ESC_JF_POLYDRAW_QUERY,
};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

// The instance's event hook: touches every byte the host escape says it holds.
LONG WINAPI TouchingHook(DriverInstance*, void*, DWORD, LONG event, void* frame, DWORD) {
  if (event != kEventHostEscape || frame == nullptr) return 0;
  auto* f = static_cast<HostEscapeFrame*>(frame);
  volatile BYTE sum = 0;
  for (DWORD i = 0; i < f->cjIn; ++i) sum = sum + static_cast<const BYTE*>(f->pvIn)[i];
  if (f->pvOut != nullptr) std::memset(f->pvOut, 0, f->cjOut);
  f->iResult = 2;
  return 1;
}

// A graphics-side instance of the built-in model whose host services are the
// settings library's own, with the device-resource module for the device tables.
struct FuzzInstance {
  std::vector<BYTE> block;
  DriverInstance* inst = nullptr;
  std::string root;  // the stand-in machine's folder, removed at the end

  FuzzInstance() {
#ifdef QZ_FUZZ_MODULE_DIR
    setenv("QZ_MODULE_PATH", QZ_FUZZ_MODULE_DIR, 0);
#endif
    char folder[] = "/tmp/qz-escape-fuzz-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
      root = folder;
      qz::SetSystemRoot(root);
    }
    GetFuncTable(nullptr);
    const ModelDescriptor* d = g_ModelTable.pEntries[0].pDescriptor;
    block.assign(DriverInstanceRecordsSize(0) + d->dwSettingsBufferSize, 0);
    inst = reinterpret_cast<DriverInstance*>(block.data());
    inst->dwSignature = kDriverInstanceSignature;
    inst->dwHeaderSize = kDriverInstanceHeaderSize;
    inst->dwOffsetPS = d->dwDevmodeSize;
    inst->dwOffsetSS = d->dwSessionBlockOffset;
    inst->dwSettingsSize = d->dwSettingsBufferSize;
    inst->pDescriptor = d;
    inst->pszModelName = g_ModelTable.pEntries[0].szModelName;
    inst->pDefaultSettings = block.data() + DriverInstanceRecordsSize(0);
    inst->pfnGetModelItem = GetModelItem;
    inst->pfnGetSettingLocation = GetSettingLocation;
    inst->pfnMergeDevmode = MergeDevmode;
    inst->pfnUpdatePrivateDevmode = UpdatePrivateDevmode;
    inst->pfnUpdatePublicDevmode = UpdatePublicDevmode;
    inst->pfnEventHook = TouchingHook;
    inst->hFontResource = LoadLibraryW(u"QZ2PS3X.DLL");
    InitDefaultSettings(inst, 0);
    std::memcpy(inst->pDefaultSettings + inst->dwOffsetPS, d->pDefaultPrinterBlock,
                inst->dwOffsetSS - inst->dwOffsetPS);
    UpdatePrivateDevmode(inst, inst->pDefaultSettings);
  }
  ~FuzzInstance() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  FuzzInstance(const FuzzInstance&) = delete;
  FuzzInstance& operator=(const FuzzInstance&) = delete;
};

void Discard(PsPdev*, DWORD, const BYTE*, DWORD) {}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool More() const { return pos < size; }
  uint32_t Byte() { return pos < size ? data[pos++] : 0; }
  uint32_t Word() { return Byte() | (Byte() << 8); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static FuzzInstance fuzz;
  if (fuzz.inst->hFontResource == nullptr) __builtin_trap();  // QZ2PS3X not found: set QZ_MODULE_PATH
  if (size < 1) return 0;
  Reader r{data, size};
  const uint32_t scene = r.Byte();

  ULONG caps[80] = {};
  DEVINFO di{};
  auto* pdev = reinterpret_cast<PsPdev*>(PsEnablePDEV(fuzz.inst, nullptr, nullptr, 0, nullptr, sizeof caps, caps,
                                                      sizeof di, &di, nullptr, nullptr, nullptr));
  if (pdev == nullptr) __builtin_trap();  // the model's own settings always make a PDEV
  SURFOBJ surface{};
  surface.dhpdev = reinterpret_cast<DHPDEV>(pdev);
  // Whatever the escapes write goes nowhere.
  OutputFilter* device = pdev->output.pFilterChain;
  pdev->output.pFilterChain = nullptr;
  PassThroughTarget sink{Discard, 0};
  OutputFilter* previous = nullptr;
  if (!PushOutputFilter(pdev, FILTER_PASSTHROUGH, &sink, &previous)) __builtin_trap();
  pdev->dwJobFlags |= kJobFlagDocumentStarted;
  if (scene & 1) PsStartPage(&surface);
  const uint32_t pass = (scene >> 1) & 3;
  if (pass == 1) pdev->iPassThroughAllowed = 1;
  if (pass == 2) pdev->iPassThroughAllowed = -1;
  const uint32_t identity = (scene >> 3) & 3;
  if (identity == 1) pdev->wrapper.iPostScriptIdentity = PSIDENT_GDICENTRIC;
  if (identity == 2) pdev->wrapper.iPostScriptIdentity = PSIDENT_PSCENTRIC;

  for (int calls = 0; r.More() && calls < 64; ++calls) {
    const uint32_t op = r.Byte();
    ULONG code = kCodes[op % kCodeCount];
    if (op == 0xFF) {
      code = r.Word();
      code |= r.Byte() << 16;
    }
    const uint32_t cjIn = r.Word();
    const uint32_t cjOut = r.Word();
    const size_t n = std::min<size_t>(cjIn, size - r.pos);
    std::unique_ptr<BYTE[]> in;
    size_t cbIn = n;
    if (op == 0xFE) {
      // The PDEV's own job data with the input laid over it.
      cbIn = pdev->cbSettings;
      in.reset(new BYTE[cbIn]);
      std::memcpy(in.get(), pdev->pSettings, cbIn);
      const size_t at = cjOut % cbIn;
      std::memcpy(in.get() + at, data + r.pos, std::min(n, cbIn - at));
    } else {
      in.reset(new BYTE[n]);
      if (n != 0) std::memcpy(in.get(), data + r.pos, n);
    }
    r.pos += n;
    std::unique_ptr<BYTE[]> out(new BYTE[cjOut]);
    if (op == 0xFE) {
      PsDoEscape(&surface, ESC_SET_JOB_DATA, static_cast<ULONG>(cbIn), in.get(), 0, nullptr);
    } else if (op == 0xFD || op == 0xFC) {
      const RECTL bounds{0, 0, 100, 100};
      PsDrawEscape(&surface, op == 0xFD ? ENCAPSULATED_POSTSCRIPT : QUERYESCSUPPORT, nullptr,
                   const_cast<RECTL*>(&bounds), static_cast<ULONG>(cbIn), in.get());
    } else {
      PsEscape(&surface, code, static_cast<ULONG>(cbIn), in.get(), cjOut, out.get());
    }
  }

  PopOutputFilters(pdev, nullptr);
  pdev->output.pFilterChain = device;
  pdev->dwJobFlags |= kJobFlagAborted;  // the device node has nowhere to send to
  PsDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
  DrvHeapStats stats;
  DrvHeapGetStats(&stats);
  if (stats.cLiveBlocks != 0) __builtin_trap();  // every block of the PDEV went back
  return 0;
}

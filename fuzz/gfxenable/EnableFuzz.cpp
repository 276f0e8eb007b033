// Fuzz target: what the graphics DLL reads from applications and from the printer's
// stored data on the way to a PDEV, and the escapes it answers.
//
// The built modules are installed once as the driver of a printer on a stand-in
// machine. An input is a flags byte and four parts, each a 16-bit length and bytes:
//   1. the DEVMODE handed to DrvEnablePDEV (none when empty; flag 1 writes the
//      replay marker into it). Its buffer holds at least the header up to
//      dmFields and what the DEVMODE claims to be (dmSize + dmDriverExtra), as the
//      engine guarantees; bytes past the input are zeros;
//   2. the printer block stored for the printer (flag 2: cut or padded to the size
//      the core reads; flag 4: none stored);
//   3. the user papers stored for the printer ("UserDefinedPaperMetrics"; flag 8:
//      none);
//   4. escapes, each a selector byte (the escape: the DLL's own, QUERYESCSUPPORT
//      through DrvFontManagement, the ones the core answers; bit 7 with a size of
//      0: no buffer), a 16-bit input size, a 16-bit output size and the input's
//      bytes; the buffers are exactly as large as given.
// The PDEV is enabled, completed and given its surface; the escapes go to
// DrvEscape and DrvFontManagement; everything is disabled again.
#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>

#include "FuzzFolder.h"
#include "DriverFiles.h"
#include <stdlib.h>
#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GraphicsDll.h"
#include "mdlib/DriverInstanceBuilder.h"
#include "mdlib/ModelData.h"
#include "mdlib/PrinterSettingsData.h"
#include "mdlib/UserPapers.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPrinter[] = u"Fuzz Printer";

struct Input {
  const uint8_t* p;
  size_t left;
  bool Byte(uint8_t& v) {
    if (left < 1) return false;
    v = *p++;
    --left;
    return true;
  }
  bool Word(uint16_t& v) {
    if (left < 2) return false;
    v = uint16_t(p[0] | (p[1] << 8));
    p += 2;
    left -= 2;
    return true;
  }
  std::vector<uint8_t> Part() {
    uint16_t n = 0;
    if (!Word(n)) return {};
    n = uint16_t(std::min<size_t>(n, left));
    std::vector<uint8_t> out(p, p + n);
    p += n;
    left -= n;
    return out;
  }
};

struct Machine {
  std::string root;
  HMODULE anchor = nullptr;
  DriverInstanceHost host{};
  HANDLE printer = nullptr;
  DWORD printerBlockSize = 0;
  bool ready = false;

  Machine() { ready = Setup(); }

  bool Setup() {
    root = qz::fuzz::MakeFolder("enablefuzz");
    if (root.empty()) return Fail("making a folder");
    qz::SetSystemRoot(root);
    const std::string staging = root + "/staging";
    std::error_code ec;
    fs::create_directories(staging, ec);
    for (const char* m : {"QZ2PS3K.so", "QZ2PS3L.so", "QZ2PS3X.so", "QZ2PS3WK.so", "QZ2PS3WU.so", "QZ2PS3P.so", "QZ2PS3J.so"})
      fs::copy_file(std::string(QZ_FUZZ_MODULE_DIR) + "/" + m, staging + "/" + m, ec);
    qz::PrinterSetup setup;
    setup.printerName = kPrinter;
    setup.driverName = setup.modelName = g_ModelTable.pEntries[0].szModelName;
    setup.portName = u"NUL:";
    if (!qz::InstallPrinter(staging, setup)) return Fail("installing the printer");
    const std::u16string driverFolder = qz::PrinterDriverFolder() + u"\\";
    if (!SetDriverDirectory(driverFolder.c_str())) return Fail("setting the driver folder");
    anchor = LoadLibraryW((driverFolder + u"QZ2PS3X.DLL").c_str());
    if (!anchor) return Fail("loading QZ2PS3X");
    // Every module stays loaded to the end: the fuzzer keeps the coverage counters
    // of a module it saw, and a module unloaded and loaded again would leave them
    // pointing at nothing.
    for (const char16_t* m : {u"QZ2PS3K.DLL", u"QZ2PS3L.DLL", u"QZ2PS3WK.DLL", u"QZ2PS3WU.DLL", u"QZ2PS3P.DLL", u"QZ2PS3J.DLL"})
      LoadLibraryW((driverFolder + m).c_str());
    host = MakeGraphicsHost(anchor);
    SetDriverInstanceHost(&host);
    DRVENABLEDATA ded{};
    if (!DrvEnableDriver(ENGINE_VERSION, sizeof ded, &ded)) return Fail("enabling the driver");
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer, &defaults)) return Fail("opening the printer");
    // One PDEV with the defaults builds the model's instance, whose sizes the
    // inputs are cut to.
    if (!Enable(nullptr, {})) return Fail("enabling a PDEV with the defaults");
    return printerBlockSize != 0 || Fail("finding the model's instance");
  }
  static bool Fail(const char* step) {
    std::fprintf(stderr, "gfx_enable_fuzz: the stand-in machine failed at %s (error %u)\n", step, GetLastError());
    return false;
  }
  // The driver stays enabled to the end of the process; only the files go.
  ~Machine() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  bool Enable(DEVMODEW* devmode, const std::vector<uint8_t>& escapes) {
    qz::engine::Device device;
    GDIINFO caps{};
    DEVINFO info{};
    std::u16string name = kPrinter;
    auto* pdev = reinterpret_cast<PsPdev*>(DrvEnablePDEV(devmode, nullptr, 0, nullptr, sizeof caps,
                                                         reinterpret_cast<ULONG*>(&caps), sizeof info, &info,
                                                         device.handle(), name.data(), printer));
    if (pdev == nullptr) return false;
    if (DriverInstance* inst = PeekCachedDriverInstance(0)) printerBlockSize = inst->dwOffsetSS - inst->dwOffsetPS;
    const DHPDEV dhpdev = reinterpret_cast<DHPDEV>(pdev);
    device.SetDhpdev(dhpdev);
    DrvCompletePDEV(dhpdev, device.handle());
    HSURF surface = DrvEnableSurface(dhpdev);
    SURFOBJ* so = surface ? EngLockSurface(surface) : nullptr;
    if (so) Escapes(so, escapes);
    if (so) EngUnlockSurface(so);
    if (surface) DrvDisableSurface(dhpdev);
    DrvDisablePDEV(dhpdev);
    return true;
  }

  static void Escapes(SURFOBJ* so, const std::vector<uint8_t>& bytes) {
    // The DLL's own escapes first, then what it passes on to the core.
    static const ULONG kCodes[] = {ESC_JF_QUERY, ESC_JF_PAGE_EVENT, ESC_JF_APP_INFO, ESC_COMMIT_JOB_DATA,
                                   QUERYESCSUPPORT, 0 /* DrvFontManagement */, 17, 19, 20, 25, 37, 4096, 4115,
                                   4121, 15000, 15001, 15002, 15003, 15004, 15005, 15010, 15020, 15021, 15022,
                                   15023, 15200, 15201, 15202, 15203, 15204, 15208, 15209, 15210, 15232, 25089,
                                   30001, 32801};
    constexpr size_t kCount = sizeof kCodes / sizeof kCodes[0];
    Input in{bytes.data(), bytes.size()};
    for (int n = 0; n < 16; ++n) {
      uint8_t selector = 0;
      uint16_t cjIn = 0, cjOut = 0;
      if (!in.Byte(selector) || !in.Word(cjIn) || !in.Word(cjOut)) return;
      cjIn = uint16_t(std::min<size_t>(cjIn, in.left));
      std::unique_ptr<uint8_t[]> pvIn(new uint8_t[cjIn ? cjIn : 1]);
      if (cjIn) std::memcpy(pvIn.get(), in.p, cjIn);
      in.p += cjIn;
      in.left -= cjIn;
      std::unique_ptr<uint8_t[]> pvOut(new uint8_t[cjOut ? cjOut : 1]());
      // Null buffers are given as applications give them: a size of 0 with selector bit 7.
      void* inPtr = cjIn == 0 && (selector & 0x80) ? nullptr : pvIn.get();
      void* outPtr = cjOut == 0 && (selector & 0x80) ? nullptr : pvOut.get();
      const size_t which = (selector & 0x7F) % kCount;
      if (which == 5) {
        DrvFontManagement(so, nullptr, QUERYESCSUPPORT, cjIn, inPtr, cjOut, outPtr);
      } else {
        DrvEscape(so, kCodes[which], cjIn, inPtr, cjOut, outPtr);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static Machine machine;
  if (!machine.ready) return 0;
  Input in{data, size};
  uint8_t flags = 0;
  in.Byte(flags);
  std::vector<uint8_t> devmode = in.Part();
  std::vector<uint8_t> block = in.Part();
  std::vector<uint8_t> papers = in.Part();
  std::vector<uint8_t> escapes = in.Part();

  // The stored printer block and user papers.
  if (!(flags & 4)) {
    if (flags & 2) block.resize(machine.printerBlockSize);
    if (!block.empty()) WritePrinterSettingsData(machine.printer, block.data(), DWORD(block.size()));
  } else {
    DeletePrinterDataW(machine.printer, const_cast<LPWSTR>(kPrinterDataSizeValue));
  }
  if (!(flags & 8))
    SetPrinterDataW(machine.printer, const_cast<LPWSTR>(kUserPaperValueName), REG_BINARY, papers.data(),
                    DWORD(papers.size()));
  else
    DeletePrinterDataW(machine.printer, const_cast<LPWSTR>(kUserPaperValueName));

  // The DEVMODE, in a buffer of the size it claims.
  std::unique_ptr<uint8_t[]> dm;
  if (!devmode.empty()) {
    // The header (up to dmFields) is always there: the engine passes no DEVMODE
    // without one.
    constexpr size_t kHeader = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);
    std::vector<uint8_t> head(devmode);
    head.resize(std::max(head.size(), kHeader));
    const auto* fields = reinterpret_cast<const DEVMODEW*>(head.data());
    size_t claimed = std::max<size_t>(head.size(), size_t(fields->dmSize) + fields->dmDriverExtra);
    if (flags & 1) claimed = std::max<size_t>(claimed, kReplayMarkerOffset + sizeof kReplayMarker);
    dm.reset(new uint8_t[claimed]());
    std::memcpy(dm.get(), devmode.data(), devmode.size());
    if (flags & 1) {
      std::memcpy(dm.get() + kReplayMarkerOffset, kReplayMarker, sizeof kReplayMarker);
      reinterpret_cast<DEVMODEW*>(dm.get())->dmFields |= DM_DISPLAYFLAGS;
    }
  }
  machine.Enable(reinterpret_cast<DEVMODEW*>(dm.get()), escapes);
  FreeUserPapers();
  return 0;
}

// Fuzz target: an application's DEVMODE through the installed UI DLL, as an
// application asks: DeviceCapabilitiesW for every capability that fills a buffer
// (first the count, then a buffer of exactly that many items) and DocumentPropertiesW
// (first the size, asked once, then the merged DEVMODE into a buffer of exactly that
// size).
// Every answer must fit the size asked: the buffers are as large as the driver said
// and AddressSanitizer sees a byte written past them.
//
// An input is a flags byte and the DEVMODE's bytes. As applications do, the DEVMODE
// handed in is as large as it claims (dmSize + dmDriverExtra; bytes past the input
// are zeros). flags & 1: no DEVMODE, the printer's own settings. The rest of the flags
// (flags >> 1) picks one capability that fills a buffer and one that answers a value:
// every question reads the DEVMODE afresh, building the printer's settings from it,
// so asking all of them of each input costs some 60 readings of the same bytes.
#include <qz/platform.h>
#include <winspool.h>

#include <algorithm>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzPrinter.h"

namespace {

struct Capability {
  WORD id;
  size_t itemBytes;
};
const Capability kCapabilities[] = {
    {DC_PAPERS, 2},           {DC_PAPERSIZE, 8},       {DC_BINS, 2},          {DC_BINNAMES, 48},
    {DC_ENUMRESOLUTIONS, 8},  {DC_FILEDEPENDENCIES, 128}, {DC_PAPERNAMES, 128}, {DC_PERSONALITY, 64},
    {DC_MEDIAREADY, 128},     {DC_NUP, 4},
};
const WORD kValues[] = {DC_FIELDS,  DC_MINEXTENT, DC_MAXEXTENT, DC_DUPLEX,     DC_SIZE,       DC_EXTRA,
                        DC_VERSION, DC_DRIVER,    DC_TRUETYPE,  DC_ORIENTATION, DC_COPIES,    DC_COLLATE,
                        DC_PRINTRATE, DC_PRINTRATEUNIT, DC_PRINTERMEM, DC_STAPLE, DC_PRINTRATEPPM, DC_COLORDEVICE};

void Fail(const char* what, unsigned a, unsigned b) {
  std::fprintf(stderr, "ui_devmode_fuzz: %s (%u, %u)\n", what, a, b);
  std::abort();
}

struct Machine {
  qz::fuzz::InstalledPrinter printer{"ui_devmode_fuzz"};
  HANDLE handle = nullptr;
  LONG needed = 0;  // the size of the driver's DEVMODE, which no input changes
  Machine() {
    if (!printer.ready || !OpenPrinterW(const_cast<LPWSTR>(qz::kDefaultPrinterName), &handle, nullptr)) std::abort();
    needed = DocumentPropertiesW(nullptr, handle, const_cast<LPWSTR>(qz::kDefaultPrinterName), nullptr, nullptr, 0);
    if (needed < LONG(offsetof(DEVMODEW, dmFields) + 4)) Fail("no DEVMODE size", 0, unsigned(needed));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static Machine machine;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data;
  --size;
  // The DEVMODE as large as it claims, at least its fixed part.
  std::vector<uint8_t> block(std::max(size, sizeof(DEVMODEW)));
  std::memcpy(block.data(), data, size);
  {
    const auto* dm = reinterpret_cast<const DEVMODEW*>(block.data());
    const size_t claimed = size_t(dm->dmSize) + dm->dmDriverExtra;
    if (claimed > block.size()) block.resize(claimed);
  }
  const DEVMODEW* in = flags & 1 ? nullptr : reinterpret_cast<const DEVMODEW*>(block.data());
  LPCWSTR name = qz::kDefaultPrinterName;

  const unsigned pick = flags >> 1;
  const Capability& c = kCapabilities[pick % std::size(kCapabilities)];
  if (const DWORD count = DeviceCapabilitiesW(name, nullptr, c.id, nullptr, in); count != DWORD(-1) && count != 0) {
    if (count > 100000) Fail("an absurd count", c.id, count);
    std::vector<uint8_t> items(size_t(count) * c.itemBytes);
    const DWORD filled = DeviceCapabilitiesW(name, nullptr, c.id, reinterpret_cast<LPWSTR>(items.data()), in);
    if (filled != DWORD(-1) && filled > count) Fail("more items than counted", c.id, filled);
  }
  DeviceCapabilitiesW(name, nullptr, kValues[pick % std::size(kValues)], nullptr, in);

  const LONG needed = machine.needed;
  std::vector<uint8_t> merged(static_cast<size_t>(needed));
  auto* out = reinterpret_cast<DEVMODEW*>(merged.data());
  const LONG answer = DocumentPropertiesW(nullptr, machine.handle, const_cast<LPWSTR>(name), out,
                                          const_cast<DEVMODEW*>(in), DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0));
  if (answer == IDOK) {
    if (size_t(out->dmSize) + out->dmDriverExtra > merged.size())
      Fail("the merged DEVMODE claims more than its buffer", out->dmSize + out->dmDriverExtra, unsigned(needed));
    // The merged DEVMODE answers the capability too.
    const DWORD count = DeviceCapabilitiesW(name, nullptr, c.id, nullptr, out);
    if (count != DWORD(-1) && count != 0 && count <= 100000) {
      std::vector<uint8_t> items(size_t(count) * c.itemBytes);
      DeviceCapabilitiesW(name, nullptr, c.id, reinterpret_cast<LPWSTR>(items.data()), out);
    }
  }
  return 0;
}

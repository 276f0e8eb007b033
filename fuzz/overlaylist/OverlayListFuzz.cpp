// Fuzz target: the printer's overlay list and an overlay file's title. An input is
// stored whole as the printer's "MacroData" value and written as an overlay file; the
// value is loaded, walked, searched, changed and saved, the raw bytes are walked
// without the load's check, and the file's title is read.
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <unistd.h>
#include <winspool.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFolder.h"
#include "OverlayList.h"
#include "UiDll.h"

namespace {

namespace fs = std::filesystem;

struct Machine {
  std::string root;
  HANDLE printer = nullptr;
  bool ready = false;

  Machine() {
    char folder[] = "/tmp/qz-overlaylistfuzz-XXXXXX";
    if (!mkdtemp(folder)) return;
    root = folder;
    qz::SetSystemRoot(root);
    qz::PrinterSetup setup;
    setup.printerName = u"Overlay Printer";
    setup.driverName = setup.modelName = u"Any Model";
    setup.portName = u"NUL:";
    if (!qz::RegisterPrinter(setup)) return;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(const_cast<LPWSTR>(setup.printerName.c_str()), &printer, &defaults)) return;
    fs::create_directories(qz::HostPath(u"C:\\Overlays"));
    ready = true;
  }
  ~Machine() {
    if (printer) ClosePrinter(printer);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// Every record handed out lies inside the list, with both strings terminated inside it.
int CheckRecord(MacroDataList* list, MacroDataRecord* record, WCHAR* path, WCHAR* title, void* context) {
  const BYTE* begin = list->pData;
  const BYTE* end = begin + list->cbSize;
  const auto* r = reinterpret_cast<const BYTE*>(record);
  const DWORD size = record->cbRecord;
  if (r < begin || r + size > end) abort();
  if (reinterpret_cast<BYTE*>(path) < r || reinterpret_cast<BYTE*>(title) >= r + size) abort();
  const size_t pathChars = size_t(lstrlenW(path)), titleChars = size_t(lstrlenW(title));
  if (reinterpret_cast<BYTE*>(path + pathChars) >= r + size || reinterpret_cast<BYTE*>(title + titleChars) >= r + size)
    abort();
  if (*static_cast<std::u16string*>(context) == u"") *static_cast<std::u16string*>(context) = path;
  return 1;
}

void Exercise(MacroDataList* list) {
  std::u16string first;
  WalkMacroData(list, CheckRecord, &first);
  FindFreeOverlayId(list);
  if (!first.empty()) {
    FindOverlayRecord(list, first.c_str());
    RemoveOverlayRecord(list, first.c_str());
  }
  if (AddOverlayRecord(list, u"C:\\Overlays\\added.prn", u"added", FindFreeOverlayId(list), 0) == nullptr) abort();
  std::u16string again;
  WalkMacroData(list, CheckRecord, &again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static Machine machine;
  if (!machine.ready) return 0;
  SetPrinterDataExW(machine.printer, kMacroInfoKey, kMacroDataValue, REG_BINARY, const_cast<BYTE*>(data),
                    DWORD(size));
  MacroDataList list{};
  if (LoadMacroData(machine.printer, &list)) {
    Exercise(&list);
    SaveMacroData(machine.printer, &list);
  }
  FreeMacroDataList(&list);

  // The bytes as a list in memory, never checked by a load.
  MacroDataList raw{DWORD(size), AllocZeroed(size ? size : 1)};
  if (raw.pData != nullptr) {
    if (size) std::memcpy(raw.pData, data, size);
    Exercise(&raw);
  }
  FreeMacroDataList(&raw);

  {
    std::ofstream file(qz::HostPath(u"C:\\Overlays\\input.prn"), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  FreeBlock(ReadOverlayTitle(u"C:\\Overlays\\input.prn"));
  return 0;
}

// Fuzz target: the settings library's readers of a printer's stored data, on a
// stand-in machine with one printer. An input is a flags byte, a 32-bit size
// stored as the printer block's size, and five parts, each a 16-bit length and
// bytes:
//   1. the printer block's chunks (1024 bytes each, the last one shorter), stored
//      also as the default blobs when flag 1 is set;
//   2. the protected password value (none when empty);
//   3. the data-file list: a count byte, then entries of a type byte, a length
//      byte and the value's bytes;
//   4. the user papers' printer data value (REG_SZ with flag 2, else REG_BINARY);
//   5. the ".upm" file the settings name (none when empty; flag 4).
// The printer block, the default blobs and the data-file list are read through
// their calls; the user papers through an instance of a model with a custom paper,
// on the UI side and on the graphics side, from printer data (flag 8 clear) or the
// file (flag 8 set), with a capacity from the input.
#include <qz/platform.h>
#include <qz/spooler.h>
#include <stdlib.h>
#include <unistd.h>
#include <winspool.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "TestInstance.h"
#include "mdlib/PrinterSettingsData.h"
#include "mdlib/UserPapers.h"

namespace {

namespace fs = std::filesystem;

LPWSTR W(const std::u16string& s) { return const_cast<LPWSTR>(s.c_str()); }

struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t Byte() {
    if (left < 1) return 0;
    --left;
    return *p++;
  }
  uint16_t Word() {
    uint16_t lo = Byte();
    return uint16_t(lo | (Byte() << 8));
  }
  uint32_t Dword() {
    uint32_t lo = Word();
    return lo | (uint32_t(Word()) << 16);
  }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, left);
    std::vector<uint8_t> out(p, p + n);
    p += n;
    left -= n;
    return out;
  }
  std::vector<uint8_t> Part() { return Bytes(Word()); }
};

struct Machine {
  std::string root;
  HANDLE printer = nullptr;
  mdtest::SyntheticModel model;
  DriverInstanceHost ui{}, gdi{};
  bool ready = false;

  Machine() {
    root = qz::fuzz::MakeFolder("printerdatafuzz");
    if (root.empty()) return;
    qz::SetSystemRoot(root);
    qz::PrinterSetup setup;
    setup.printerName = u"Data Printer";
    setup.driverName = setup.modelName = g_ModelTable.pEntries[0].szModelName;
    setup.portName = u"NUL:";
    if (!qz::RegisterPrinter(setup)) return;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(W(setup.printerName), &printer, &defaults)) return;
    ui.side = DS_Ui;
    ui.pfnFindItemLocation = mdtest::UserPaperItemLocation;
    gdi.side = DS_Graphics;
    gdi.pfnFindItemLocation = mdtest::UserPaperItemLocation;
    ready = true;
  }
  ~Machine() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // Values are stored through Set, which notes them; Clear removes them again.
  std::vector<std::u16string> written;
  void Set(const std::u16string& name, DWORD type, const void* bytes, size_t n) {
    SetPrinterDataW(printer, W(name), type, static_cast<BYTE*>(const_cast<void*>(bytes)), DWORD(n));
    written.push_back(name);
  }
  void Clear() {
    for (const std::u16string& name : written) DeletePrinterDataW(printer, W(name));
    written.clear();
    DeletePrinterDataW(printer, W(u"QZ4J_DataFile8"));  // the one AddPrinterDataFile may add
  }

  void UserPapers(const DriverInstanceHost* host, int source, INT32 capacity) {
    mdtest::HandInstance inst(&model.descriptor, nullptr, host);
    auto s = inst.Settings();
    SessionBlock(inst.get(), s.data())->hPrinter = HandleToUlong(printer);
    DocumentSettingsBlock* d = DocumentBlock(s.data());
    d->iClientTime = capacity;
    d->iClientTime1 = source;
    std::memcpy(d->szUID, u"FUZZ", 5 * sizeof(WCHAR));
    LoadUserPapers(inst.get(), s.data());
    const INT32 count = GetUserPaperCount(inst.get(), s.data());
    for (INT32 n = 0; n < std::min(count, 20); ++n) {
      WCHAR name[80];
      GetUserPaperName(inst.get(), s.data(), n, name, 80);
      UserPaperRecord r;
      GetUserPaper(inst.get(), s.data(), n, &r);
      ResolveUserPaperId(inst.get(), s.data(), GetFirstUserPaperId(inst.get(), s.data()) + n);
    }
    FreeUserPapers();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static Machine machine;
  if (!machine.ready) return 0;
  HANDLE h = machine.printer;
  Input in{data, size};
  const uint8_t flags = in.Byte();
  DWORD storedSize = in.Dword();
  const std::vector<uint8_t> chunks = in.Part();
  const std::vector<uint8_t> password = in.Part();
  const std::vector<uint8_t> files = in.Part();
  const std::vector<uint8_t> papers = in.Part();
  const std::vector<uint8_t> upm = in.Part();

  for (const char16_t* base : {u"PrinterData", u"DefaultDSData", u"DefaultPSData"}) {
    if (base[0] == u'D' && !(flags & 1)) break;
    for (size_t off = 0, n = 0; off < chunks.size(); off += kPrinterDataChunkSize, ++n) {
      const std::u16string name = n ? std::u16string(base) + u"_" + qz::Widen(std::to_string(n)) : base;
      const DWORD len = DWORD(std::min<size_t>(kPrinterDataChunkSize, chunks.size() - off));
      machine.Set(name, REG_BINARY, chunks.data() + off, len);
    }
    machine.Set(std::u16string(base) + u"Size", REG_DWORD, &storedSize, sizeof storedSize);
  }
  if (!password.empty()) machine.Set(kPrinterPasswordValue, REG_BINARY, password.data(), password.size());
  {
    Input list{files.data(), files.size()};
    DWORD count = list.Byte() % 9;  // AddPrinterDataFile adds at most QZ4J_DataFile8
    machine.Set(u"QZ4J_NumDataFiles", REG_DWORD, &count, sizeof count);
    for (int n = 0; n < 8 && list.left > 0; ++n) {
      const DWORD type = list.Byte() % 5;
      std::vector<uint8_t> value = list.Bytes(list.Byte() * 4);
      machine.Set(u"QZ4J_DataFile" + qz::Widen(std::to_string(n)), type, value.data(), value.size());
    }
  }
  machine.Set(kUserPaperValueName, (flags & 2) ? REG_SZ : REG_BINARY, papers.data(), papers.size());
  WCHAR upmPath[MAX_PATH];
  const bool haveUpm = (flags & 4) && BuildUpmFilePath(upmPath, MAX_PATH, u"FUZZ");
  if (haveUpm) {
    HANDLE f = CreateFileW(upmPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      if (!upm.empty()) WriteFile(f, upm.data(), DWORD(upm.size()), &written, nullptr);
      CloseHandle(f);
    }
  }

  // The printer block, as a size query and then a read of the size stored.
  DWORD stored = 0;
  ReadPrinterSettingsData(h, &stored, nullptr, 0);
  if (stored > 0 && stored <= 128 * 1024) {
    std::vector<BYTE> buffer(stored);
    DWORD got = 0;
    ReadPrinterSettingsData(h, &got, buffer.data(), stored);
    for (DWORD mode : {0u, 1u}) ReadDefaultSettingsData(h, &got, buffer.data(), stored, mode);
  }
  DWORD count = 0;
  GetDataFileCount(h, &count);
  AddPrinterDataFile(h, u"C:\\FUZZ\\ADDED.DAT", 0);

  const int source = (flags & 8) ? 1 : 0;
  const INT32 capacity = INT32(storedSize % 1200) - 100;
  machine.UserPapers(&machine.ui, source, capacity);
  machine.UserPapers(&machine.gdi, source, capacity);
  if (haveUpm) DeleteFileW(upmPath);
  machine.Clear();
  return 0;
}

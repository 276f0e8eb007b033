// Fuzz target: print profiles a user opens, on the installed printer with the UI
// DLL's code linked in. An input is the profile file's bytes. The profile is opened
// into fresh settings of the printer and saved; the saved profile, opened into fresh
// settings and saved again, must give the same numbers (whatever the first opening
// made of the file's numbers, they survive a save and an opening).
#include <commdlg.h>
#include <qz/platform.h>
#include <qz/user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzPrinter.h"
#include "PrintProfiles.h"
#include "UiDll.h"
#include "mdlib/DriverInstanceBuilder.h"

namespace {

struct Machine {
  qz::fuzz::InstalledPrinter printer{"print_profile_fuzz"};
  DriverInstanceHost host{};
  DriverInstance* instance = nullptr;
  std::u16string answer;  // the path the save dialog answers
  std::vector<BYTE> fresh;

  Machine() {
    if (!printer.ready) std::abort();
    HMODULE anchor = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QZ2PS3L.DLL").c_str());
    if (!anchor) std::abort();
    host = MakeUiHost(anchor);
    SetDriverInstanceHost(&host);
    instance = GetDriverInstance(qz::kDefaultPrinterName, nullptr, nullptr);
    if (!instance) std::abort();
    LoadUiString(instance->hLanguage, 0, nullptr, 0);
    qz::SetMessageBoxResponder([](std::u16string_view, std::u16string_view, UINT) { return IDOK; });
    qz::user::SetCommonDialogResponder([this](qz::user::CommonDialog, void* record) {
      auto* ofn = static_cast<OPENFILENAMEW*>(record);
      if (answer.size() >= ofn->nMaxFile) return false;
      std::memcpy(ofn->lpstrFile, answer.c_str(), (answer.size() + 1) * sizeof(WCHAR));
      return true;
    });
  }

  // The printer's settings, built once: no input changes what the printer stores.
  const std::vector<BYTE>& Fresh() {
    if (fresh.empty()) {
      fresh.resize(instance->dwSettingsSize);
      GetPrinterSettings(instance, nullptr, fresh.data(), qz::kDefaultPrinterName, nullptr);
    }
    return fresh;
  }

  // Opens `from` into a copy of the printer's settings.
  std::vector<BYTE> Open(const std::u16string& from) {
    std::vector<BYTE> settings = Fresh();
    ImportPrintProfile(from.c_str(), settings.data());
    return settings;
  }
  void Save(std::vector<BYTE>& settings, const std::u16string& to) {
    answer = to;
    WCHAR path[MAX_PATH] = {};
    WCHAR title[MAX_PATH] = {};
    if (!ExportPrintProfile(settings.data(), path, title)) {
      std::fprintf(stderr, "print_profile_fuzz: the profile could not be saved\n");
      std::abort();
    }
  }
};

}  // namespace

// The saved file's lines without the texts ("sz" keys: the access code is
// protected afresh at each save).
std::string Numbers(const std::u16string& path) {
  std::ifstream in(qz::HostPath(path), std::ios::binary);
  std::string out, line;
  while (std::getline(in, line))
    if (line.rfind("sz", 0) != 0) out += line + "\n";
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static Machine machine;
  const std::u16string opened = u"C:\\opened.qzp", first = u"C:\\first.qzp", second = u"C:\\second.qzp";
  for (const auto& p : {first, second}) std::remove(qz::HostPath(p).c_str());
  {
    std::ofstream out(qz::HostPath(opened), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::vector<BYTE> once = machine.Open(opened);
  machine.Save(once, first);
  std::vector<BYTE> again = machine.Open(first);
  machine.Save(again, second);
  const std::string a = Numbers(first), b = Numbers(second);
  if (a != b) {
    std::fprintf(stderr, "print_profile_fuzz: a saved profile's numbers change when it is opened and saved\n"
                 "--- first\n%s--- second\n%s", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}

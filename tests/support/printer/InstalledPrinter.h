// A printer of the driver's model installed on the test's fresh machine root, its port
// the file `port_` in that root, and documents printed on it through GDI as an
// application prints them: a printer DC made with the printer's DEVMODE, one page for
// each drawing.
#pragma once

#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Install.h"
#include "JobData.h"
#include "TempRoot.h"
#include "mdlib/SettingsBlocks.h"

namespace qz::test {

class InstalledPrinterTest : public MachineTest {
 protected:
  void SetUp() override {
    port_ = root_.path() + "/job.prn";
    qz::PrinterSetup setup = qz::DefaultPrinterSetup();
    setup.portName = u"FILE:" + qz::WindowsPath(port_);
    ASSERT_FALSE(qz::InstallDriverFiles(qz::BuiltModuleFolder()).empty());
    ASSERT_TRUE(qz::RegisterPrinterDriver());
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    ASSERT_TRUE(qz::RaisePrinterInitialize(setup.printerName));
  }

  // The printer's DEVMODE as an application asks for it (its private part included);
  // empty when the printer does not answer.
  static std::vector<BYTE> PrinterDevmode() {
    LPWSTR name = const_cast<LPWSTR>(qz::kDefaultPrinterName);
    const LONG size = DocumentPropertiesW(nullptr, nullptr, name, nullptr, nullptr, 0);
    std::vector<BYTE> dm(size_t(std::max<LONG>(size, 0)));
    if (size <= 0 ||
        DocumentPropertiesW(nullptr, nullptr, name, reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, DM_OUT_BUFFER) < 0)
      dm.clear();
    return dm;
  }

  // One page for each drawing, on one printer DC made with the printer's DEVMODE (as
  // an application's print dialog hands it over); `adjust` may change the DEVMODE
  // first and `prepare` the DC before the document starts. The job as the port file
  // holds it.
  std::string PrintPages(const char16_t* title, const std::vector<std::function<void(HDC)>>& pages,
                         const std::function<void(DEVMODEW*)>& adjust = {},
                         const std::function<void(HDC)>& prepare = {}) {
    std::vector<BYTE> devmode = PrinterDevmode();
    EXPECT_FALSE(devmode.empty());
    if (devmode.empty()) return {};
    auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
    if (adjust) adjust(dm);
    HDC dc = CreateDCW(u"WINSPOOL", qz::kDefaultPrinterName, nullptr, dm);
    EXPECT_NE(dc, nullptr);
    if (dc == nullptr) return {};
    if (prepare) prepare(dc);
    DOCINFOW di{sizeof(DOCINFOW), title, nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    for (const auto& draw : pages) {
      StartPage(dc);
      draw(dc);
      EndPage(dc);
    }
    EndDoc(dc);
    DeleteDC(dc);
    return ReadHostFile(port_);
  }

  // The job's printer settings changed through the job-data escapes, as the Fonts
  // page changes them.
  static void ChangePrinterSettings(HDC dc, const std::function<void(PrinterSettingsBlock&)>& change) {
    ASSERT_TRUE(qz::ChangeJobData(dc, [&](DocumentSettingsBlock&, PrinterSettingsBlock* printer) {
      if (printer != nullptr) change(*printer);
      return printer != nullptr;
    }));
  }

  std::string port_;
};

// The document events start the journal player as a child of the printing process:
// whether the players this process started ran to a clean end within `seconds`.
inline bool WaitForJournalPlayer(int seconds) {
  bool played = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < until;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0) return played;
    if (pid > 0) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
      played = true;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The face, `height` device units high (the em), as an application asks for it; its
// lines and glyphs turned by `escapement` tenths of a degree.
inline HFONT FaceFont(const std::u16string& face, int height, LONG weight = FW_NORMAL, BYTE italic = FALSE,
                      BYTE charset = DEFAULT_CHARSET, LONG escapement = 0) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfCharSet = charset;
  lf.lfEscapement = lf.lfOrientation = escapement;
  std::memcpy(lf.lfFaceName, face.c_str(), (face.size() + 1) * sizeof(char16_t));
  return CreateFontIndirectW(&lf);
}

// Draws `text` with its baseline at device (x, y) in `face`, `height` device units
// high (the em), turned by `escapement` tenths of a degree.
inline void Line(HDC dc, const std::u16string& face, int height, int x, int y, const std::u16string& text,
                 LONG weight = FW_NORMAL, BYTE italic = FALSE, BYTE charset = DEFAULT_CHARSET, LONG escapement = 0) {
  HFONT font = FaceFont(face, height, weight, italic, charset, escapement);
  HGDIOBJ previous = SelectObject(dc, font);
  SetTextAlign(dc, TA_BASELINE | TA_LEFT);
  SetBkMode(dc, TRANSPARENT);
  EXPECT_TRUE(TextOutW(dc, x, y, text.c_str(), int(text.size())));
  SelectObject(dc, previous);
  DeleteObject(font);
}

}  // namespace qz::test

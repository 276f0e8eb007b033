// A graphics DLL for the document-event tests that answers the recorder's private
// escapes as a journalled PDEV does: it keeps the journal path the UI DLL hands it and
// gives it back, and keeps a job-data block. It draws nothing. The tests read what it
// was sent through JournalDriverLog.
#include <qz/exports.h>
#include <winddi.h>
#include <wingdi.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// At the 600 dpi that EnablePDEV reports, 5100 by 6600 pixels is 8.5 by 11 inches, which agrees
// with the 215.9 by 279.4 mm given there.
constexpr LONG kWidth = 5100, kHeight = 6600;
constexpr DWORD kJobDataSize = 16384;

// EnablePDEV allocates it and DisablePDEV deletes it; in between its address travels as the
// DHPDEV, through which the surface and escape calls find it again.
struct Pdev {
  HDEV hdev = nullptr;
  HSURF surface = nullptr;
  HPALETTE palette = nullptr;
  std::vector<BYTE> jobData = std::vector<BYTE>(kJobDataSize, 0);
  std::u16string journal;
  int pages = 0;
};

// Shared by every Pdev in the module and only appended to, so entries of successive jobs follow
// one another, each closed by a semicolon.
std::string g_log;

// Stops at n units or at the first zero, whichever comes first, and keeps the low byte of each
// unit, so only ASCII text reads back unchanged.
std::string Narrow(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && s[i]; ++i) out += char(s[i]);
  return out;
}

DHPDEV WINAPI EnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG, HSURF*, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                         DEVINFO* pdi, HDEV, LPWSTR, HANDLE) {
  auto* p = new Pdev;
  // The private driver data follows the public part, so both sizes count: 220 + 1000 copies 1220
  // bytes. A larger sum is cut to the block, and the rest of the block stays zero.
  if (pdm) std::memcpy(p->jobData.data(), pdm, std::min<size_t>(kJobDataSize, size_t(pdm->dmSize) + pdm->dmDriverExtra));
  GDIINFO gi{};
  gi.ulVersion = 0x5000;
  gi.ulTechnology = DT_RASPRINTER;
  gi.ulHorzRes = kWidth;
  gi.ulVertRes = kHeight;
  // A negative size tells GDI that the unit is micrometres instead of millimetres.
  gi.ulHorzSize = ULONG(-215900);
  gi.ulVertSize = ULONG(-279400);
  gi.cBitsPixel = 24;
  gi.cPlanes = 1;
  gi.ulNumColors = ULONG(-1);
  gi.ulLogPixelsX = gi.ulLogPixelsY = 600;
  gi.ulAspectX = gi.ulAspectY = 600;
  // The diagonal of the two aspects: the root of 600² + 600² is 848.5, cut to 848.
  gi.ulAspectXY = 848;
  gi.szlPhysSize = SIZEL{kWidth, kHeight};
  std::memcpy(pdevcaps, &gi, std::min<size_t>(cjCaps, sizeof gi));
  DEVINFO di{};
  p->palette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  di.hpalDefault = p->palette;
  std::memcpy(pdi, &di, std::min<size_t>(cjDevInfo, sizeof di));
  return reinterpret_cast<DHPDEV>(p);
}

// The HDEV arrives only here, and EnableSurface needs it to associate the surface, so this call
// has to come first.
VOID WINAPI CompletePDEV(DHPDEV dhpdev, HDEV hdev) { reinterpret_cast<Pdev*>(dhpdev)->hdev = hdev; }

VOID WINAPI DisablePDEV(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  if (p->palette) EngDeletePalette(p->palette);
  delete p;
}

HSURF WINAPI EnableSurface(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  p->surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), SIZEL{kWidth, kHeight}, BMF_24BPP);
  EngAssociateSurface(p->surface, p->hdev, 0);
  return p->surface;
}

VOID WINAPI DisableSurface(DHPDEV dhpdev) {
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  if (p->surface) EngDeleteSurface(p->surface);
  // Cleared so that a repeated call does not delete the same surface twice.
  p->surface = nullptr;
}

VOID WINAPI DisableDriver() {}

Pdev* PdevOf(SURFOBJ* pso) { return pso ? reinterpret_cast<Pdev*>(pso->dhpdev) : nullptr; }

BOOL WINAPI StartDoc(SURFOBJ*, LPWSTR, DWORD) { return TRUE; }
BOOL WINAPI StartPage(SURFOBJ* pso) {
  if (Pdev* p = PdevOf(pso)) ++p->pages;
  return TRUE;
}
BOOL WINAPI SendPage(SURFOBJ*) { return TRUE; }
BOOL WINAPI EndDoc(SURFOBJ*, FLONG) { return TRUE; }

// Answers QUERYESCSUPPORT only; Escape dispatches through its own switch, so a new code has to be
// added in both places.
bool Supported(DWORD code) {
  switch (code) {
    case 15000: case 15001: case 15002: case 15004: case 15010: case 15030: case 15220: case 15221: case 15223: case 15225:
    case 15226: case 15233: return true;
  }
  return false;
}

ULONG WINAPI Escape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  Pdev* p = PdevOf(pso);
  if (p == nullptr) return 0;
  const auto* in = static_cast<const BYTE*>(pvIn);
  switch (iEsc) {
    case QUERYESCSUPPORT: {
      DWORD asked = 0;
      if (cjIn >= 4) std::memcpy(&asked, pvIn, 4);
      return Supported(asked) ? 1 : 0;
    }
    case 15000: std::memcpy(pvOut, p->jobData.data(), std::min<size_t>(cjOut, kJobDataSize)); return 1;
    case 15001: std::memcpy(p->jobData.data(), pvIn, std::min<size_t>(cjIn, kJobDataSize)); return 1;
    case 15002: return kJobDataSize;
    case 15004: return ULONG(p->pages);
    case 15030: return 1;
    // Returns the full length in bytes whatever cjOut is, so a call with cjOut 0 asks for the size
    // first. No terminator is counted or copied: a three-letter path gives 6.
    case 15220: {
      const ULONG bytes = ULONG(p->journal.size() * sizeof(char16_t));
      if (cjOut != 0) std::memcpy(pvOut, p->journal.data(), std::min(bytes, cjOut));
      return bytes;
    }
    case 15221:
      p->journal = std::u16string(reinterpret_cast<const char16_t*>(in), cjIn / 2);
      // Cuts the path at its first zero, so a terminator or padding sent along is not counted by
      // 15220. Input without a zero keeps its whole length.
      p->journal.resize(std::char_traits<char16_t>::length(p->journal.c_str()));
      g_log += "journal " + Narrow(p->journal.c_str(), p->journal.size()) + ";";
      return 1;
    case 15223:
    case 15225:
      g_log += std::string(iEsc == 15223 ? "output " : "document ") +
               Narrow(reinterpret_cast<const char16_t*>(in), cjIn / 2) + ";";
      return 1;
    case 15010: {
      // 70-byte records: the face name first.
      g_log += "fonts " + std::to_string(cjIn / 70) + (cjIn % 70 ? " odd" : "");
      // The 32 units take 64 bytes, which one whole 70-byte record covers; hence the check on
      // cjIn.
      if (cjIn >= 70) g_log += " first " + Narrow(reinterpret_cast<const char16_t*>(in), 32);
      g_log += ";";
      return 1;
    }
    case 15233: {
      DWORD mode = 0;
      if (cjIn >= 4) std::memcpy(&mode, pvIn, 4);
      g_log += "file mode " + std::to_string(mode) + ";";
      return 1;
    }
  }
  return 0;
}

#define FN(index, f) DRVFN{INDEX_Drv##index, reinterpret_cast<PFN>(reinterpret_cast<void*>(f))}
const DRVFN kFunctions[] = {
    FN(EnablePDEV, EnablePDEV),       FN(CompletePDEV, CompletePDEV),     FN(DisablePDEV, DisablePDEV),
    FN(EnableSurface, EnableSurface), FN(DisableSurface, DisableSurface), FN(DisableDriver, DisableDriver),
    FN(StartDoc, StartDoc),           FN(StartPage, StartPage),           FN(SendPage, SendPage),
    FN(EndDoc, EndDoc),               FN(Escape, Escape),
};

BOOL WINAPI JournalEnableDriver(ULONG, ULONG cj, DRVENABLEDATA* ded) {
  if (cj < sizeof(DRVENABLEDATA)) return FALSE;
  ded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  ded->c = sizeof kFunctions / sizeof kFunctions[0];
  ded->pdrvfn = const_cast<DRVFN*>(kFunctions);
  return TRUE;
}

// The pointer holds only until the log next grows, so fetch it again after further escapes.
const char* JournalDriverLog() { return g_log.c_str(); }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("DrvEnableDriver", JournalEnableDriver),
  QZ_EXPORT("JournalDriverLog", JournalDriverLog),
QZ_END_EXPORTS

// A printer driver for GDI's tests: a graphics DLL whose DDI entries write what they
// received (entry, path points in device units, clip complexity, brush colour, line
// attributes...) as debug-output lines, and, in the same module, a user-interface
// DLL whose DrvDocumentEvent records each event. RecordingDriverControl sets how
// it answers.
#include <qz/exports.h>
#include <winddi.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The answers the entries below look up on each call, shared by the graphics side and the
// user-interface side. The defaults let every call succeed, and "reset" assigns a fresh Control to
// get back to them.
struct Control {
  bool failEnablePdev = false;
  bool refuseStrokeAndFill = false;
  bool refuseFill = false;
  bool refuseText = false;
  bool refuseBlt = false;
  bool textFaces = false;  // each text call also names its face and glyph handles
  bool textBounds = false;  // each text call also gives its clip's bounds and its background
  int createDcAnswer = DOCUMENTEVENT_SUCCESS;
  int startDocAnswer = DOCUMENTEVENT_SUCCESS;
  // Only the pointer is kept, not the text: the caller's string must stay alive until the setting
  // is reset or replaced.
  const char16_t* outputOverride = nullptr;
} g_control;

constexpr LONG kWidth = 5100, kHeight = 6600;  // letter at 600 dots per inch

// The state of one enabled device, passed around as the DHPDEV. EnablePDEV allocates it,
// CompletePDEV fills in hdev, EnableSurface and DisableSurface set and clear surface, and
// DisablePDEV deletes it.
struct Pdev {
  HDEV hdev = nullptr;
  HSURF surface = nullptr;
  HPALETTE palette = nullptr;
};

// Each char becomes one UTF-16 unit without any decoding, so lines should be plain ASCII.
void Log(const std::string& line) {
  std::u16string wide(line.begin(), line.end());
  OutputDebugStringW(wide.c_str());
}

// FIX holds sixteenths of a device unit: 24 is written as "1.5" and 160 as "10".
std::string Num(FIX f) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", f / 16.0);
  return b;
}

// Writes a path as M, L, C and Z steps. A closed triangle gives "M 0,0 L 10,0 L 10,10 Z". The tag
// is repeated for each point, so one Bezier curve appears as three C entries.
std::string PathText(PATHOBJ* ppo) {
  std::string out;
  if (ppo == nullptr) return "none";
  // Rewinds the path, which may already have been enumerated by someone else.
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  do {
    // A FALSE result means no batch follows this one, but pd still holds points. That is why the
    // loop body runs before the test.
    more = PATHOBJ_bEnum(ppo, &pd);
    for (ULONG i = 0; i < pd.count; ++i) {
      // Only the first point of a batch can start a subpath. A batch that continues an earlier one
      // has no PD_BEGINSUBPATH, so its first point is an L or a C.
      const char* tag = i == 0 && (pd.flags & PD_BEGINSUBPATH) ? "M" : (pd.flags & PD_BEZIERS) ? "C" : "L";
      out += (out.empty() ? "" : " ") + std::string(tag) + " " + Num(pd.pptfx[i].x) + "," + Num(pd.pptfx[i].y);
    }
    if (pd.flags & PD_CLOSEFIGURE) out += " Z";
  } while (more);
  return out;
}

std::string ClipText(CLIPOBJ* pco) {
  if (pco == nullptr) return "none";
  // Indexed by iDComplexity: DC_TRIVIAL is 0, DC_RECT is 1 and DC_COMPLEX is 3. The empty text
  // fills the unused 2, and the mask keeps the index inside the array.
  const char* kinds[] = {"trivial", "rect", "", "complex"};
  std::string s = kinds[pco->iDComplexity & 3];
  if (pco->iDComplexity == DC_COMPLEX) {
    // Enumeration must be started before CLIPOBJ_bEnum is called. TRUE asks for the whole region
    // rather than the part near the current drawing.
    CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
    ULONG count = 0;
    // Has the layout of ENUMRECTS, a count followed by rectangles, with room for eight at a time.
    // A region of 20 rectangles can arrive as 8, 8 and 4, and is then logged as "complex/20".
    struct {
      ULONG c;
      RECTL r[8];
    } rects;
    BOOL more;
    do {
      more = CLIPOBJ_bEnum(pco, sizeof rects, &rects.c);
      count += rects.c;
    } while (more);
    s += "/" + std::to_string(count);
  }
  return s;
}

std::string BrushText(BRUSHOBJ* pbo) {
  if (pbo == nullptr) return "none";
  char b[32];
  // An iSolidColor of 0xFFFFFFFF marks a brush that is not one solid colour and has to be
  // realized.
  if (pbo->iSolidColor != 0xFFFFFFFF) {
    std::snprintf(b, sizeof b, "%06X", unsigned(pbo->iSolidColor));
    return b;
  }
  // Asking for the realization can make the engine call RealizeBrush. Its line is then logged
  // before the line of the drawing call, whose text is still being put together here. The ULONG
  // read back is the hatch index stored there, and 99 stands for a brush without a realization.
  const ULONG* realized = static_cast<const ULONG*>(BRUSHOBJ_pvGetRbrush(pbo));
  std::snprintf(b, sizeof b, "pattern%u", realized ? unsigned(*realized) : 99u);
  return b;
}

std::string LineText(LINEATTRS* la) {
  char b[96];
  // Geometric lines keep their width as a float in elWidth.e. The join and end cap are written for
  // them alone.
  if (la->fl & LA_GEOMETRIC)
    std::snprintf(b, sizeof b, "geometric width=%g join=%u cap=%u style=%u", la->elWidth.e, unsigned(la->iJoin),
                  unsigned(la->iEndCap), unsigned(la->cstyle));
  else
    std::snprintf(b, sizeof b, "cosmetic%s style=%u", la->fl & LA_ALTERNATE ? " alternate" : "",
                  unsigned(la->cstyle));
  return b;
}

std::string Rect(const RECTL* r) {
  if (r == nullptr) return "none";
  return std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + "," +
         std::to_string(r->bottom);
}

// ------------------------------------------------------------ the PDEV
DHPDEV WINAPI EnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG, HSURF*, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                         DEVINFO* pdi, HDEV, LPWSTR, HANDLE) {
  // Logged ahead of the failure check, so a refused attempt is recorded as well.
  Log("DrvEnablePDEV" + std::string(pdm ? " orientation=" + std::to_string(pdm->dmOrientation) : " no devmode"));
  if (g_control.failEnablePdev) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Ownership passes to the caller as the DHPDEV, until DisablePDEV deletes it.
  auto* p = new Pdev;
  GDIINFO gi{};
  gi.ulVersion = 0x5000;
  gi.ulTechnology = DT_RASPRINTER;
  const bool landscape = pdm && pdm->dmOrientation == 2;
  gi.ulHorzRes = landscape ? kHeight : kWidth;
  gi.ulVertRes = landscape ? kWidth : kHeight;
  // Negative sizes are read as micrometres, positive ones as millimetres. The width checks out as
  // 5100 dots / 600 per inch = 8.5 inches = 215900 micrometres.
  gi.ulHorzSize = ULONG(landscape ? -279400 : -215900);  // micrometres
  gi.ulVertSize = ULONG(landscape ? -215900 : -279400);
  gi.cBitsPixel = 24;
  gi.cPlanes = 1;
  gi.ulNumColors = ULONG(-1);
  gi.ulLogPixelsX = gi.ulLogPixelsY = 600;
  gi.flTextCaps = TC_CR_ANY | TC_SA_CONTIN;
  gi.ulAspectX = gi.ulAspectY = 600;
  // The diagonal of the two aspects: 600 times the square root of 2 is about 848.
  gi.ulAspectXY = 848;
  // The sheet is larger than the printable area by 100 units on each side. In portrait it is 5300
  // by 6800, with printing starting at 100,100.
  gi.szlPhysSize = SIZEL{LONG(gi.ulHorzRes) + 200, LONG(gi.ulVertRes) + 200};
  gi.ptlPhysOffset = POINTL{100, 100};
  // The caller states how large its buffer is, and a smaller one receives just the leading part of
  // the structure. DEVINFO is copied the same way below.
  std::memcpy(pdevcaps, &gi, std::min<size_t>(cjCaps, sizeof gi));
  DEVINFO di{};
  // These bits announce what the driver accepts directly: curves, wide geometric lines and both
  // fill modes.
  di.flGraphicsCaps = GCAPS_BEZIERS | GCAPS_GEOMETRICWIDE | GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL;
  // The engine gets the handle through DEVINFO, but the Pdev keeps it because DisablePDEV has to
  // delete it.
  p->palette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  di.hpalDefault = p->palette;
  di.cFonts = 35;
  std::memcpy(pdi, &di, std::min<size_t>(cjDevInfo, sizeof di));
  return reinterpret_cast<DHPDEV>(p);
}

VOID WINAPI CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  Log("DrvCompletePDEV");
  // EnableSurface passes this handle to EngAssociateSurface, so this call has to come first.
  reinterpret_cast<Pdev*>(dhpdev)->hdev = hdev;
}

BOOL WINAPI ResetPDEV(DHPDEV, DHPDEV) {
  Log("DrvResetPDEV");
  return TRUE;
}

VOID WINAPI DisablePDEV(DHPDEV dhpdev) {
  Log("DrvDisablePDEV");
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  // The surface is not released here: DisableSurface has to run before this, while the Pdev still
  // exists.
  if (p->palette) EngDeletePalette(p->palette);
  delete p;
}

HSURF WINAPI EnableSurface(DHPDEV dhpdev) {
  Log("DrvEnableSurface");
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  p->surface = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(p), SIZEL{kWidth, kHeight}, BMF_24BPP);
  // The hook flags pick the drawing calls that the engine sends to this driver for the surface. A
  // hooked call needs its entry in kFunctions, so change the two together.
  EngAssociateSurface(p->surface, p->hdev,
                      HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                          HOOK_STROKEANDFILLPATH | HOOK_STRETCHBLTROP | HOOK_GRADIENTFILL);
  return p->surface;
}

VOID WINAPI DisableSurface(DHPDEV dhpdev) {
  Log("DrvDisableSurface");
  auto* p = reinterpret_cast<Pdev*>(dhpdev);
  if (p->surface) EngDeleteSurface(p->surface);
  // Cleared so that a repeated call does not delete the surface again.
  p->surface = nullptr;
}

VOID WINAPI DisableDriver() { Log("DrvDisableDriver"); }

// ------------------------------------------------------------ documents
BOOL WINAPI StartDoc(SURFOBJ*, LPWSTR name, DWORD job) {
  std::string n;
  // A null name is logged as an empty one. Each character is cut to a char, which suits ASCII
  // names.
  for (int i = 0; name && name[i]; ++i) n += char(name[i]);
  Log("DrvStartDoc " + n + " " + std::to_string(job));
  return TRUE;
}
BOOL WINAPI StartPage(SURFOBJ*) {
  Log("DrvStartPage");
  return TRUE;
}
BOOL WINAPI SendPage(SURFOBJ*) {
  Log("DrvSendPage");
  return TRUE;
}
BOOL WINAPI EndDoc(SURFOBJ*, FLONG fl) {
  Log("DrvEndDoc " + std::to_string(fl));
  return TRUE;
}

// ------------------------------------------------------------ drawing
BOOL WINAPI RealizeBrush(BRUSHOBJ* pbo, SURFOBJ*, SURFOBJ* pattern, SURFOBJ*, XLATEOBJ* xlo, ULONG iHatch) {
  std::string colours;
  // The two colours are logged when the translation has a table of at least two entries, as it
  // does for a monochrome pattern.
  if (xlo && xlo->cEntries >= 2 && xlo->pulXlate) {
    char b[40];
    std::snprintf(b, sizeof b, " colours=%06X,%06X", unsigned(xlo->pulXlate[0]), unsigned(xlo->pulXlate[1]));
    colours = b;
  }
  Log("DrvRealizeBrush hatch=" + std::to_string(iHatch) +
      (pattern ? " pattern=" + std::to_string(pattern->sizlBitmap.cx) + "x" + std::to_string(pattern->sizlBitmap.cy)
               : std::string()) +
      colours);
  // The memory belongs to the brush object, so the driver does not free it. BrushText reads the
  // stored index back: hatch 2 shows up as "pattern2" in the drawing lines.
  auto* r = static_cast<ULONG*>(BRUSHOBJ_pvAllocRbrush(pbo, sizeof(ULONG)));
  if (r == nullptr) return FALSE;
  *r = iHatch;
  return TRUE;
}

BOOL WINAPI StrokePath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo, POINTL*, LINEATTRS* la,
                       MIX mix) {
  char m[16];
  std::snprintf(m, sizeof m, "%04X", unsigned(mix));
  Log("DrvStrokePath clip=" + ClipText(pco) + " brush=" + BrushText(pbo) + " " + LineText(la) + " mix=" + m +
      " path=" + PathText(ppo));
  return TRUE;
}

BOOL WINAPI FillPath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix, FLONG options) {
  // A refused fill leaves no line in the log, unlike refused text, blits and stroke-and-fill
  // calls.
  if (g_control.refuseFill) return FALSE;
  char m[16];
  std::snprintf(m, sizeof m, "%04X", unsigned(mix));
  Log("DrvFillPath clip=" + ClipText(pco) + " brush=" + BrushText(pbo) +
      (options & FP_WINDINGMODE ? " winding" : " alternate") + " mix=" + m + " path=" + PathText(ppo));
  return TRUE;
}

BOOL WINAPI StrokeAndFillPath(SURFOBJ*, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* stroke, LINEATTRS* la,
                              BRUSHOBJ* fill, POINTL*, MIX, FLONG options) {
  // FALSE tells the caller that nothing was drawn, so a test can see which calls it makes instead.
  if (g_control.refuseStrokeAndFill) {
    Log("DrvStrokeAndFillPath refused");
    return FALSE;
  }
  Log("DrvStrokeAndFillPath clip=" + ClipText(pco) + " pen=" + BrushText(stroke) + " " + LineText(la) +
      " brush=" + BrushText(fill) + (options & FP_WINDINGMODE ? " winding" : " alternate") +
      " path=" + PathText(ppo));
  return TRUE;
}

BOOL WINAPI BitBlt(SURFOBJ*, SURFOBJ* src, SURFOBJ* mask, CLIPOBJ* pco, XLATEOBJ*, RECTL* dest, POINTL* srcPoint,
                   POINTL* maskPoint, BRUSHOBJ* pbo, POINTL*, ROP4 rop) {
  if (g_control.refuseBlt) {
    Log("DrvBitBlt refused");
    return FALSE;
  }
  char r[16];
  // A ROP4 holds two ternary codes, one byte each, for the two values of a mask bit. A plain
  // source copy is logged as CCCC.
  std::snprintf(r, sizeof r, "%04X", unsigned(rop));
  // srcPoint is read only with a source and maskPoint only with a mask, since a blit without them
  // may pass null points.
  Log("DrvBitBlt clip=" + ClipText(pco) + " dest=" + Rect(dest) +
      (src ? " source=" + std::to_string(src->sizlBitmap.cx) + "x" + std::to_string(src->sizlBitmap.cy) + " from=" +
                 std::to_string(srcPoint->x) + "," + std::to_string(srcPoint->y)
           : std::string(" no source")) +
      (mask ? " mask=" + std::to_string(mask->sizlBitmap.cx) + "x" + std::to_string(mask->sizlBitmap.cy) + " at=" +
                  std::to_string(maskPoint->x) + "," + std::to_string(maskPoint->y)
            : std::string()) +
      " brush=" + BrushText(pbo) + " rop=" + r);
  return TRUE;
}

BOOL WINAPI StretchBlt(SURFOBJ*, SURFOBJ* src, SURFOBJ*, CLIPOBJ* pco, XLATEOBJ* xlo, COLORADJUSTMENT*, POINTL*,
                       RECTL* dest, RECTL* srcRect, POINTL*, ULONG mode) {
  std::string colours;
  // The entries may be read only when XO_TABLE is set, because other translations have no table.
  if (xlo && (xlo->flXlate & XO_TABLE) && xlo->cEntries >= 2) {
    char b[40];
    std::snprintf(b, sizeof b, " colours=%06X,%06X", unsigned(xlo->pulXlate[0]), unsigned(xlo->pulXlate[1]));
    colours = b;
  }
  Log("DrvStretchBlt clip=" + ClipText(pco) + " dest=" + Rect(dest) + " source=" +
      std::to_string(src->sizlBitmap.cx) + "x" + std::to_string(src->sizlBitmap.cy) + " rect=" + Rect(srcRect) +
      " mode=" + std::to_string(mode) + colours);
  return TRUE;
}

BOOL WINAPI GradientFill(SURFOBJ*, CLIPOBJ* pco, XLATEOBJ*, TRIVERTEX* v, ULONG nv, PVOID, ULONG nm, RECTL* bounds,
                         POINTL*, ULONG mode) {
  // The first vertex is read directly, so the call must bring at least one.
  Log("DrvGradientFill clip=" + ClipText(pco) + " vertices=" + std::to_string(nv) + " first=" + std::to_string(v[0].x) +
      "," + std::to_string(v[0].y) + " meshes=" + std::to_string(nm) + " bounds=" + Rect(bounds) +
      " mode=" + std::to_string(mode));
  return TRUE;
}

ULONG WINAPI Escape(SURFOBJ*, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID) {
  Log("DrvEscape " + std::to_string(iEsc) + " in=" + std::to_string(cjIn) + " out=" + std::to_string(cjOut));
  // The input of QUERYESCSUPPORT is the number of the escape being asked about. It is copied out
  // because the buffer has no promised alignment.
  if (iEsc == QUERYESCSUPPORT && cjIn >= 4) {
    DWORD asked;
    std::memcpy(&asked, pvIn, 4);
    return asked == POSTSCRIPT_PASSTHROUGH ? 1 : 0;
  }
  // Reports the whole input as taken: 120 bytes in gives 120 back.
  if (iEsc == POSTSCRIPT_PASSTHROUGH) return cjIn;
  return 0;
}

ULONG WINAPI DrawEscape(SURFOBJ*, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID) {
  Log("DrvDrawEscape " + std::to_string(iEsc) + " clip=" + ClipText(pco) + " rect=" + Rect(prcl) +
      " in=" + std::to_string(cjIn));
  return 1;
}

ULONG WINAPI FontManagement(SURFOBJ*, FONTOBJ* pfo, ULONG iMode, ULONG cjIn, PVOID, ULONG cjOut, PVOID) {
  Log("DrvFontManagement " + std::to_string(iMode) + (pfo ? " font" : " no font") + " in=" + std::to_string(cjIn) +
      " out=" + std::to_string(cjOut));
  return 1;
}

BOOL WINAPI TextOut(SURFOBJ*, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL*, RECTL* opaque, BRUSHOBJ* fore,
                    BRUSHOBJ*, POINTL*, MIX) {
  if (g_control.refuseText) {
    Log("DrvTextOut refused");
    return FALSE;
  }
  std::string glyphs;
  // Without a glyph position array the "at=" list stays empty, although the glyph count is still
  // logged.
  if (pstro && pstro->pgp)
    for (ULONG i = 0; i < pstro->cGlyphs; ++i)
      glyphs += (i ? " " : "") + std::to_string(pstro->pgp[i].ptl.x) + "," + std::to_string(pstro->pgp[i].ptl.y);
  Log("DrvTextOut clip=" + ClipText(pco) + " brush=" + BrushText(fore) + " glyphs=" +
      std::to_string(pstro ? pstro->cGlyphs : 0) + (pfo ? " font" : " no font") + " opaque=" + Rect(opaque) +
      " at=" + glyphs);
  // The optional details go on lines of their own, so the main line looks the same whichever
  // settings are on.
  if (g_control.textBounds && pco && pstro)
    Log("DrvTextOut bounds=" + Rect(&pco->rclBounds) + " background=" + Rect(&pstro->rclBkGround));
  if (g_control.textFaces && pstro && pstro->pgp) {
    std::string face, handles;
    // dpwszFamilyName is a byte offset from the start of the IFIMETRICS, not a pointer. The name
    // stops at 64 characters, and non-ASCII ones become '?' because Log does not encode.
    if (const IFIMETRICS* ifi = pfo ? FONTOBJ_pifi(pfo) : nullptr; ifi && ifi->dpwszFamilyName > 0)
      for (auto* c = reinterpret_cast<const WCHAR*>(reinterpret_cast<const BYTE*>(ifi) + ifi->dpwszFamilyName);
           *c && face.size() < 64; ++c)
        face += *c < 0x80 ? char(*c) : '?';
    for (ULONG i = 0; i < pstro->cGlyphs; ++i) handles += (i ? " " : "") + std::to_string(pstro->pgp[i].hg);
    Log("DrvTextOut face=" + face + " hg=" + handles);
  }
  return TRUE;
}

// The entries have different signatures, so each is cast to the generic PFN. The compiler
// therefore cannot check that a function matches its index.
#define FN(index, f) DRVFN{INDEX_Drv##index, reinterpret_cast<PFN>(reinterpret_cast<void*>(f))}
// RecordingEnableDriver hands out the address of this table, so it must last as long as the module
// is loaded.
const DRVFN kFunctions[] = {
    FN(EnablePDEV, EnablePDEV),       FN(CompletePDEV, CompletePDEV),   FN(ResetPDEV, ResetPDEV),
    FN(DisablePDEV, DisablePDEV),     FN(EnableSurface, EnableSurface), FN(DisableSurface, DisableSurface),
    FN(DisableDriver, DisableDriver), FN(StartDoc, StartDoc),           FN(StartPage, StartPage),
    FN(SendPage, SendPage),           FN(EndDoc, EndDoc),               FN(RealizeBrush, RealizeBrush),
    FN(StrokePath, StrokePath),       FN(FillPath, FillPath),           FN(StrokeAndFillPath, StrokeAndFillPath),
    FN(BitBlt, BitBlt),               FN(StretchBlt, StretchBlt),       FN(GradientFill, GradientFill),
    FN(Escape, Escape),               FN(DrawEscape, DrawEscape),       FN(FontManagement, FontManagement),
    FN(TextOut, TextOut),
};

BOOL WINAPI RecordingEnableDriver(ULONG, ULONG cj, DRVENABLEDATA* ded) {
  Log("DrvEnableDriver");
  // A structure too small for all three fields is refused before anything is written to it.
  if (cj < sizeof(DRVENABLEDATA)) return FALSE;
  ded->iDriverVersion = DDI_DRIVER_VERSION_NT5;
  ded->c = sizeof kFunctions / sizeof kFunctions[0];
  ded->pdrvfn = const_cast<DRVFN*>(kFunctions);
  return TRUE;
}

// ------------------------------------------------------------ the user-interface side
int WINAPI RecordingDocumentEvent(HANDLE, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
  // Logged before the event is answered, so events that get a failing answer are recorded too.
  std::string line = "event " + std::to_string(iEsc) + (hdc ? " dc" : " no dc");
  if (iEsc == DOCUMENTEVENT_ESCAPE && pvIn) line += " escape=" + std::to_string(static_cast<DOCEVENT_ESCAPE*>(pvIn)->iEscape);
  Log(line);
  switch (iEsc) {
    case DOCUMENTEVENT_CREATEDCPRE:
      // The output buffer receives a pointer, not a DEVMODE. Handing back the caller's own pdm
      // leaves the settings unchanged.
      if (cbIn >= sizeof(DOCEVENT_CREATEDCPRE) && cbOut >= sizeof(PDEVMODEW))
        *static_cast<PDEVMODEW*>(pvOut) = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn)->pdm;
      return g_control.createDcAnswer;
    case DOCUMENTEVENT_STARTDOCPRE:
      // pvIn points to a pointer to the DOCINFOW, hence the double indirection. The caller's
      // structure is changed in place, which sends the document to the other output.
      if (g_control.outputOverride && cbIn >= sizeof(void*))
        (*static_cast<DOCINFOW**>(pvIn))->lpszOutput = g_control.outputOverride;
      return g_control.startDocAnswer;
  }
  return DOCUMENTEVENT_SUCCESS;
}

// Settings: "fail-enable", "refuse-stroke-and-fill", "refuse-fill", "refuse-text", "refuse-blt",
// "createdc=N",
// "startdoc=N", "reset".
void WINAPI RecordingDriverControl(const char* what, const char16_t* text) {
  // Settings add up from call to call, and "reset" clears them all. An unknown name changes
  // nothing, and text is used by "output" alone.
  std::string s = what;
  if (s == "reset") g_control = Control{};
  if (s == "fail-enable") g_control.failEnablePdev = true;
  if (s == "refuse-stroke-and-fill") g_control.refuseStrokeAndFill = true;
  if (s == "refuse-fill") g_control.refuseFill = true;
  if (s == "refuse-text") g_control.refuseText = true;
  if (s == "refuse-blt") g_control.refuseBlt = true;
  if (s == "text-faces") g_control.textFaces = true;
  if (s == "text-bounds") g_control.textBounds = true;
  // rfind with position 0 tests for the prefix, and 9 is its length: "createdc=-1" sets the answer
  // to -1.
  if (s.rfind("createdc=", 0) == 0) g_control.createDcAnswer = std::atoi(s.c_str() + 9);
  if (s.rfind("startdoc=", 0) == 0) g_control.startDocAnswer = std::atoi(s.c_str() + 9);
  if (s == "output") g_control.outputOverride = text;
}

}  // namespace

// The other Drv entries are not exported: the engine finds them through the table from
// DrvEnableDriver.
QZ_BEGIN_EXPORTS
  QZ_EXPORT("DrvEnableDriver", RecordingEnableDriver),
  QZ_EXPORT("DrvDocumentEvent", RecordingDocumentEvent),
  QZ_EXPORT("RecordingDriverControl", RecordingDriverControl),
QZ_END_EXPORTS

// GDI over a recording printer driver: each GDI call reaches the driver as the DDI
// call GDI makes, with the engine objects GDI builds (path points in device space
// after the DC's mapping, clip complexity, brush colour, line attributes), and the
// user-interface DLL's document events arrive in GDI's order.
#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <wingdi.h>
#include <winspool.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DriverFiles.h"
#include "SetUpTools.h"
#include "TempRoot.h"

namespace {

using Lines = std::vector<std::string>;
using Control = void(WINAPI*)(const char*, const char16_t*);

constexpr char16_t kPrinter[] = u"Recording Printer";
constexpr char16_t kDriver[] = u"Recording Driver";

class Gdi : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qz::InstallDriverFiles(qz::test::TestModuleDir()).empty());
    qz::PrinterSetup setup;
    setup.printerName = kPrinter;
    setup.driverName = kDriver;
    setup.modelName = kDriver;
    setup.portName = u"REC1:";
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    DRIVER_INFO_2W info{3, const_cast<LPWSTR>(kDriver), nullptr, const_cast<LPWSTR>(u"QzRecordingDriver.DLL"),
                        nullptr, const_cast<LPWSTR>(u"QzRecordingDriver.DLL")};
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    module_ = LoadLibraryW((qz::PrinterDriverFolder() + u"\\QzRecordingDriver.DLL").c_str());
    ASSERT_NE(module_, nullptr);
    control_ = reinterpret_cast<Control>(reinterpret_cast<void*>(GetProcAddress(module_, "RecordingDriverControl")));
    ASSERT_NE(control_, nullptr);
    control_("reset", nullptr);
    qz::ClearDebugLines();
  }
  void TearDown() override {
    if (control_) control_("reset", nullptr);
    if (module_) FreeLibrary(module_);
  }

  // What the driver and the UI DLL recorded since the last call.
  static Lines Calls() {
    Lines out;
    for (const std::u16string& l : qz::DebugLines()) {
      std::string s = qz::Narrow(l);
      if (s.rfind("Drv", 0) == 0 || s.rfind("event ", 0) == 0) out.push_back(s);
    }
    qz::ClearDebugLines();
    return out;
  }

  HDC Open() {
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    EXPECT_NE(dc, nullptr) << GetLastError();
    return dc;
  }

  // A DC in a started document and page, with the records so far dropped.
  HDC OpenPage() {
    HDC dc = Open();
    DOCINFOW di{sizeof(DOCINFOW), u"Doc", nullptr, nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    EXPECT_GT(StartPage(dc), 0);
    Calls();
    return dc;
  }

  HMODULE module_ = nullptr;
  Control control_ = nullptr;
};

TEST_F(Gdi, DocumentEventsAndDriverCallsComeInGdisOrder) {
  HDC dc = Open();
  EXPECT_EQ(Calls(), (Lines{"event 1 no dc", "DrvEnableDriver", "DrvEnablePDEV no devmode", "DrvCompletePDEV",
                            "DrvEnableSurface", "event 2 dc"}));
  DOCINFOW di{sizeof(DOCINFOW), u"Report", nullptr, nullptr, 0};
  const int job = StartDocW(dc, &di);
  ASSERT_GT(job, 0);
  EXPECT_EQ(Calls(), (Lines{"event 5 dc", "DrvStartDoc Report " + std::to_string(job), "event 13 dc"}));
  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(Calls(), (Lines{"event 6 dc", "DrvStartPage"}));
  EXPECT_LT(StartPage(dc), 0) << "a page is open already";
  ASSERT_GT(EndPage(dc), 0);
  EXPECT_EQ(Calls(), (Lines{"event 7 dc", "DrvSendPage"}));

  // Between pages the DC is reset to landscape: a new PDEV takes over the old one's state.
  std::vector<BYTE> dm(sizeof(DEVMODEW));
  auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
  devmode->dmSize = sizeof(DEVMODEW);
  devmode->dmFields = DM_ORIENTATION;
  devmode->dmOrientation = DMORIENT_LANDSCAPE;
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 5100);
  ASSERT_EQ(ResetDCW(dc, devmode), dc);
  EXPECT_EQ(Calls(), (Lines{"event 3 dc", "DrvEnablePDEV orientation=2", "DrvResetPDEV", "DrvCompletePDEV",
                            "DrvEnableSurface", "DrvDisableSurface", "DrvDisablePDEV", "event 4 dc"}));
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 6600);

  ASSERT_GT(StartPage(dc), 0);
  EXPECT_EQ(ResetDCW(dc, devmode), nullptr) << "no reset inside a page";
  Calls();
  ASSERT_GT(EndDoc(dc), 0);  // ends the open page first
  EXPECT_EQ(Calls(), (Lines{"event 7 dc", "DrvSendPage", "event 8 dc", "DrvEndDoc 0", "event 12 dc"}));
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_EQ(Calls(), (Lines{"event 10 dc", "DrvDisableSurface", "DrvDisablePDEV", "DrvDisableDriver"}));
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// The graphics DLL stays loaded from one DC to the next, while each DC still enables
// and disables the driver; a reset of the spooler's state lets it go. (The printer's
// user-interface DLL is missing: as the same file it would keep the DLL loaded.)
TEST_F(Gdi, TheGraphicsDllStaysLoadedBetweenDcs) {
  DRIVER_INFO_2W info{3, const_cast<LPWSTR>(u"Bare Driver"), nullptr, const_cast<LPWSTR>(u"QzRecordingDriver.DLL"),
                      nullptr, const_cast<LPWSTR>(u"QzNoSuchUi.DLL")};
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
  qz::PrinterSetup bare;
  bare.printerName = u"Bare Printer";
  bare.driverName = bare.modelName = u"Bare Driver";
  bare.portName = u"REC3:";
  ASSERT_TRUE(qz::RegisterPrinter(bare));
  auto cycle = [] {
    HDC dc = CreateDCW(nullptr, u"Bare Printer", nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    ASSERT_TRUE(DeleteDC(dc));
  };
  cycle();
  control_ = nullptr;  // the test's own reference goes: only the spooler's is left
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  const std::u16string path = qz::PrinterDriverFolder() + u"\\QzRecordingDriver.DLL";
  HMODULE kept = GetModuleHandleW(path.c_str());
  ASSERT_NE(kept, nullptr);
  Calls();
  cycle();
  EXPECT_EQ(Calls(), (Lines{"DrvEnableDriver", "DrvEnablePDEV no devmode", "DrvCompletePDEV", "DrvEnableSurface",
                            "DrvDisableSurface", "DrvDisablePDEV", "DrvDisableDriver"}));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), kept);
  qz::ReleaseDriverModules();
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST_F(Gdi, TheUiDllsAnswersAreHonoured) {
  // Unsupported at CREATEDCPRE: the DC gets no further events.
  control_("createdc=0", nullptr);
  HDC quiet = Open();
  DOCINFOW di{sizeof(DOCINFOW), u"Quiet", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(quiet, &di), 0);
  AbortDoc(quiet);
  DeleteDC(quiet);
  for (const std::string& l : Calls()) EXPECT_NE(l.rfind("event", 0) == 0 && l != "event 1 no dc", true) << l;

  // Failure at CREATEDCPRE: no DC, nothing of the driver was enabled.
  control_("createdc=-1", nullptr);
  EXPECT_EQ(CreateDCW(nullptr, kPrinter, nullptr, nullptr), nullptr);
  EXPECT_EQ(Calls(), (Lines{"event 1 no dc"}));
  control_("reset", nullptr);

  // Failure at STARTDOCPRE cancels the job before the driver hears of it.
  HDC dc = Open();
  control_("startdoc=-1", nullptr);
  Calls();
  EXPECT_EQ(StartDocW(dc, &di), SP_ERROR);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_CANCELLED));
  EXPECT_EQ(Calls(), (Lines{"event 5 dc"}));

  // The event may name the output file (print to file); the job goes there.
  control_("reset", nullptr);
  const std::string file = root_.path() + "/printed.prn";
  const std::u16string windowsFile = qz::WindowsPath(file);
  control_("output", windowsFile.c_str());
  const int job = StartDocW(dc, &di);
  ASSERT_GT(job, 0);
  ASSERT_GT(AbortDoc(dc), 0);
  EXPECT_EQ(Calls(), (Lines{"event 5 dc", "DrvStartDoc Quiet " + std::to_string(job), "event 13 dc", "event 9 dc",
                            "DrvEndDoc 1"}));
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(std::ifstream(file).good()) << file;
  DeleteDC(dc);
}

TEST_F(Gdi, ADriverThatFailsLeavesNothingBehind) {
  control_("fail-enable", nullptr);
  EXPECT_EQ(CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr), nullptr);
  EXPECT_EQ(Calls(), (Lines{"event 1 no dc", "DrvEnableDriver", "DrvEnablePDEV no devmode", "DrvDisableDriver"}));
  EXPECT_EQ(CreateDCW(u"WINSPOOL", u"No Such Printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  qz::PrinterSetup other;
  other.printerName = u"Unknown Driver Printer";
  other.driverName = other.modelName = u"Never Added";
  other.portName = u"REC2:";
  ASSERT_TRUE(qz::RegisterPrinter(other));
  EXPECT_EQ(CreateDCW(nullptr, u"Unknown Driver Printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));
  DEVMODEW bad{};
  bad.dmSize = 7;
  EXPECT_EQ(CreateDCW(nullptr, kPrinter, nullptr, &bad), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Gdi, DeviceCapsComeFromTheDriversGdiInfo) {
  HDC dc = Open();
  const struct {
    int index;
    int value;
  } caps[] = {{TECHNOLOGY, DT_RASPRINTER}, {HORZRES, 5100},        {VERTRES, 6600},        {HORZSIZE, 216},
              {VERTSIZE, 279},             {LOGPIXELSX, 600},      {LOGPIXELSY, 600},      {BITSPIXEL, 24},
              {PLANES, 1},                 {NUMCOLORS, -1},        {PHYSICALWIDTH, 5300},  {PHYSICALHEIGHT, 6800},
              {PHYSICALOFFSETX, 100},      {PHYSICALOFFSETY, 100}, {ASPECTXY, 848},        {NUMFONTS, 35},
              {TEXTCAPS, TC_CR_ANY | TC_SA_CONTIN},                {CLIPCAPS, CP_RECTANGLE}};
  for (const auto& c : caps) EXPECT_EQ(GetDeviceCaps(dc, c.index), c.value) << c.index;
  POINT offset{};
  EXPECT_EQ(Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &offset), 1);
  EXPECT_EQ(offset.x, 100);
  HDC ic = CreateICW(nullptr, kPrinter, nullptr, nullptr);
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(GetDeviceCaps(ic, HORZRES), 5100);
  DOCINFOW di{sizeof(DOCINFOW), u"No", nullptr, nullptr, 0};
  EXPECT_EQ(StartDocW(ic, &di), SP_ERROR) << "an information context prints nothing";
  EXPECT_FALSE(Rectangle(ic, 0, 0, 10, 10));
  DeleteDC(ic);
  DeleteDC(dc);
}

// Each map mode's logical units land on the device as Windows documents them: the
// metric and English modes from the device's size, MM_ISOTROPIC with its viewport
// shrunk so that units are square, the origins and the world transform around them.
TEST_F(Gdi, MapModesPlaceLogicalPointsInDeviceSpace) {
  HDC dc = Open();
  struct Case {
    const char* name;
    void (*setup)(HDC);
    POINT logical;
    POINT device;
  };
  const Case cases[] = {
      {"text", [](HDC) {}, {100, 200}, {100, 200}},
      {"lometric", [](HDC d) { SetMapMode(d, MM_LOMETRIC); }, {100, -200}, {236, 472}},
      {"himetric", [](HDC d) { SetMapMode(d, MM_HIMETRIC); }, {1000, -2000}, {236, 472}},
      {"loenglish", [](HDC d) { SetMapMode(d, MM_LOENGLISH); }, {100, -200}, {600, 1200}},
      {"hienglish", [](HDC d) { SetMapMode(d, MM_HIENGLISH); }, {1000, -2000}, {600, 1200}},
      {"twips", [](HDC d) { SetMapMode(d, MM_TWIPS); }, {1440, -2880}, {600, 1200}},
      {"anisotropic",
       [](HDC d) {
         SetMapMode(d, MM_ANISOTROPIC);
         SetWindowExtEx(d, 1000, 1000, nullptr);
         SetViewportExtEx(d, 5100, 6600, nullptr);
       },
       {1000, 1000},
       {5100, 6600}},
      {"isotropic: the taller axis shrinks",
       [](HDC d) {
         SetMapMode(d, MM_ISOTROPIC);
         SetWindowExtEx(d, 1000, 1000, nullptr);
         SetViewportExtEx(d, 5100, 6600, nullptr);
       },
       {1000, 1000},
       {5100, 5100}},
      {"isotropic with y up",
       [](HDC d) {
         SetMapMode(d, MM_ISOTROPIC);
         SetWindowExtEx(d, 1000, 1000, nullptr);
         SetViewportExtEx(d, 5100, -6600, nullptr);
       },
       {1000, 1000},
       {5100, -5100}},
      {"isotropic: the wider axis shrinks",
       [](HDC d) {
         SetMapMode(d, MM_ISOTROPIC);
         SetWindowExtEx(d, 2000, 1000, nullptr);
         SetViewportExtEx(d, 5100, 5100, nullptr);
       },
       {2000, 1000},
       {5100, 2550}},
      {"negative scale of the window mirrors",
       [](HDC d) {
         SetMapMode(d, MM_ANISOTROPIC);
         SetWindowExtEx(d, 1000, 1000, nullptr);
         SetViewportExtEx(d, 5100, 6600, nullptr);
         ScaleWindowExtEx(d, -1, 1, 1, 2, nullptr);
       },
       {1000, 100},
       {-5100, 1320}},
      {"origins",
       [](HDC d) {
         SetWindowOrgEx(d, 10, 20, nullptr);
         SetViewportOrgEx(d, 50, 60, nullptr);
       },
       {10, 20},
       {50, 60}},
      {"world transform",
       [](HDC d) {
         SetGraphicsMode(d, GM_ADVANCED);
         XFORM x{2, 0, 0, 2, 5, 5};
         SetWorldTransform(d, &x);
         XFORM turn{0, 1, -1, 0, 0, 0};  // a quarter turn after it
         ModifyWorldTransform(d, &turn, MWT_RIGHTMULTIPLY);
       },
       {100, 200},
       {-405, 205}},
  };
  for (const Case& c : cases) {
    const int saved = SaveDC(dc);
    c.setup(dc);
    POINT p = c.logical;
    ASSERT_TRUE(LPtoDP(dc, &p, 1));
    EXPECT_EQ(p.x, c.device.x) << c.name;
    EXPECT_EQ(p.y, c.device.y) << c.name;
    ASSERT_TRUE(DPtoLP(dc, &p, 1));
    EXPECT_NEAR(p.x, c.logical.x, 2) << c.name;
    ASSERT_TRUE(RestoreDC(dc, saved));
  }
  // Fixed modes ignore the extents; the compatible mode refuses a world transform.
  SetMapMode(dc, MM_LOENGLISH);
  SIZE ext{};
  EXPECT_TRUE(SetWindowExtEx(dc, 1, 1, &ext));
  GetWindowExtEx(dc, &ext);
  EXPECT_EQ(ext.cx, 850);
  XFORM x{1, 0, 0, 1, 0, 0};
  EXPECT_FALSE(SetWorldTransform(dc, &x));
  SetMapMode(dc, MM_ANISOTROPIC);
  EXPECT_FALSE(SetWindowExtEx(dc, 0, 10, nullptr));
  EXPECT_FALSE(ScaleWindowExtEx(dc, 1, 0, 1, 1, nullptr));
  DeleteDC(dc);
}

// Each drawing call with the DDI call it becomes.
TEST_F(Gdi, DrawingCallsBecomeDdiCallsWithEngineObjects) {
  HDC dc = OpenPage();
  struct Case {
    const char* name;
    BOOL (*draw)(HDC);
    Lines expected;
  };
  const Case cases[] = {
      {"rectangle with the default pen and brush",
       [](HDC d) { return Rectangle(d, 10, 20, 110, 70); },
       {"DrvStrokeAndFillPath clip=trivial pen=000000 cosmetic style=0 brush=FFFFFF alternate path=M 10,20 L 109,20 L "
        "109,69 L 10,69 Z"}},
      {"the advanced mode keeps a rectangle's right and bottom edges",
       [](HDC d) {
         SetGraphicsMode(d, GM_ADVANCED);
         return Rectangle(d, 10, 20, 110, 70);
       },
       {"DrvStrokeAndFillPath clip=trivial pen=000000 cosmetic style=0 brush=FFFFFF alternate path=M 10,20 L 110,20 L "
        "110,70 L 10,70 Z"}},
      {"an empty rectangle draws nothing", [](HDC d) { return Rectangle(d, 10, 20, 10, 70); }, {}},
      {"fill only, in inches",
       [](HDC d) {
         SetMapMode(d, MM_LOENGLISH);
         SelectObject(d, GetStockObject(NULL_PEN));
         SelectObject(d, GetStockObject(BLACK_BRUSH));
         return Rectangle(d, 0, 0, 100, -100);
       },
       {"DrvFillPath clip=trivial brush=000000 alternate mix=0D0D path=M 0,0 L 599,0 L 599,599 L 0,599 Z"}},
      {"a geometric pen with flat ends",
       [](HDC d) {
         LOGBRUSH lb{BS_SOLID, RGB(0x20, 0x50, 0xA0), 0};
         SelectObject(d, ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 12, &lb, 0, nullptr));
         MoveToEx(d, 100, 100, nullptr);
         return LineTo(d, 300, 100);
       },
       {"DrvStrokePath clip=trivial brush=A05020 geometric width=12 join=2 cap=2 style=0 mix=0D0D path=M 100,100 L "
        "300,100"}},
      {"a dashed cosmetic pen",
       [](HDC d) {
         SelectObject(d, CreatePen(PS_DASH, 0, RGB(255, 0, 0)));
         const POINT pts[3] = {{10, 10}, {50, 10}, {50, 50}};
         return Polyline(d, pts, 3);
       },
       {"DrvStrokePath clip=trivial brush=0000FF cosmetic style=2 mix=0D0D path=M 10,10 L 50,10 L 50,50"}},
      {"a transparent hatch brush, realized by the driver",
       [](HDC d) {
         SelectObject(d, GetStockObject(NULL_PEN));
         SelectObject(d, CreateHatchBrush(HS_FDIAGONAL, RGB(0, 0x30, 0x80)));
         SetBkColor(d, RGB(0xE0, 0xF0, 0xFF));
         SetBkMode(d, TRANSPARENT);
         SetPolyFillMode(d, WINDING);
         const POINT tri[3] = {{0, 0}, {100, 0}, {0, 100}};
         return Polygon(d, tri, 3);
       },
       {"DrvRealizeBrush hatch=2 colours=FFF0E0,803000",
        "DrvFillPath clip=trivial brush=pattern2 winding mix=0B0D path=M 0,0 L 100,0 L 0,100 Z"}},
      {"clipped to a rectangle",
       [](HDC d) {
         IntersectClipRect(d, 0, 0, 50, 50);
         return Rectangle(d, 10, 10, 100, 100);
       },
       {"DrvStrokeAndFillPath clip=rect pen=000000 cosmetic style=0 brush=FFFFFF alternate path=M 10,10 L 99,10 L "
        "99,99 L 10,99 Z"}},
      {"clipped to a staircase region",
       [](HDC d) {
         HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(10, 10, 20, 20);
         CombineRgn(a, a, b, RGN_OR);
         SelectClipRgn(d, a);
         DeleteObject(a);
         DeleteObject(b);
         MoveToEx(d, 0, 0, nullptr);
         return LineTo(d, 20, 20);
       },
       {"DrvStrokePath clip=complex/2 brush=000000 cosmetic style=0 mix=0D0D path=M 0,0 L 20,20"}},
      {"clipped away entirely", [](HDC d) {
         IntersectClipRect(d, 0, 0, 10, 10);
         return Rectangle(d, 100, 100, 200, 200);
       },
       {}},
      {"beyond the page's edge", [](HDC d) { return Rectangle(d, 5000, 10, 5200, 20); },
       {"DrvStrokeAndFillPath clip=rect pen=000000 cosmetic style=0 brush=FFFFFF alternate path=M 5000,10 L 5199,10 L "
        "5199,19 L 5000,19 Z"}},
      {"a path of a line and a curve, filled",
       [](HDC d) {
         SelectObject(d, GetStockObject(GRAY_BRUSH));
         BeginPath(d);
         MoveToEx(d, 0, 0, nullptr);
         LineTo(d, 30, 0);
         const POINT c[3] = {{40, 10}, {40, 20}, {30, 30}};
         PolyBezierTo(d, c, 3);
         CloseFigure(d);
         EndPath(d);
         return FillPath(d);
       },
       {"DrvFillPath clip=trivial brush=808080 alternate mix=0D0D path=M 0,0 L 30,0 C 40,10 C 40,20 C 30,30 Z"}},
      {"an ellipse as four Beziers",
       [](HDC d) {
         SelectObject(d, GetStockObject(NULL_BRUSH));
         return Ellipse(d, 100, 100, 300, 200);
       },
       {"DrvStrokePath clip=trivial brush=000000 cosmetic style=0 mix=0D0D path=M 299,149.5 C 299,176.812 C "
        "254.438,199 C 199.5,199 C 144.562,199 C 100,176.812 C 100,149.5 C 100,122.188 C 144.562,100 C 199.5,100 C "
        "254.438,100 C 299,122.188 C 299,149.5 Z"}},
      {"a pie runs counter-clockwise from its start to its end",
       [](HDC d) { return Pie(d, 100, 100, 300, 300, 300, 200, 200, 100); },
       {"DrvStrokeAndFillPath clip=trivial pen=000000 cosmetic style=0 brush=FFFFFF alternate path=M 199.5,199.5 L "
        "299,200 C 299.25,145.062 C 254.938,100.25 C 200,100 Z"}},
      {"a pie with y up runs the other way round in logical units",
       [](HDC d) {
         SetMapMode(d, MM_ANISOTROPIC);
         SetViewportExtEx(d, 1, -1, nullptr);
         SetViewportOrgEx(d, 0, 400, nullptr);
         return Pie(d, 100, 100, 300, 300, 300, 200, 200, 300);
       },
       {"DrvStrokeAndFillPath clip=trivial pen=000000 cosmetic style=0 brush=FFFFFF alternate path=M 199.5,199.5 L "
        "299,200 C 299.25,145.062 C 254.938,100.25 C 200,100 Z"}},
      {"a pattern blit", [](HDC d) { return PatBlt(d, 10, 10, 20, 30, PATCOPY); },
       {"DrvBitBlt clip=trivial dest=10,10,30,40 no source brush=FFFFFF rop=F0F0"}},
      {"a DIB one to one",
       [](HDC d) {
         struct {
           BITMAPINFOHEADER h;
           RGBQUAD colours[2];
         } info{{sizeof(BITMAPINFOHEADER), 8, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 255, 0}, {255, 255, 255, 0}}};
         const BYTE bits[8] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
         return BOOL(StretchDIBits(d, 100, 100, 8, 2, 0, 0, 8, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                                   DIB_RGB_COLORS, SRCCOPY) == 2);
       },
       {"DrvBitBlt clip=trivial dest=100,100,108,102 source=8x2 from=0,0 brush=none rop=CCCC"}},
      {"a DIB scaled",
       [](HDC d) {
         struct {
           BITMAPINFOHEADER h;
           RGBQUAD colours[2];
         } info{{sizeof(BITMAPINFOHEADER), 8, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 255, 0}, {255, 255, 255, 0}}};
         const BYTE bits[8] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
         return BOOL(StretchDIBits(d, 100, 100, 80, 20, 0, 0, 8, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                                   DIB_RGB_COLORS, SRCCOPY) == 2);
       },
       {"DrvStretchBlt clip=trivial dest=100,100,180,120 source=8x2 rect=0,0,8,2 mode=1 colours=0000FF,FFFFFF"}},
      {"scans of a DIB set on the device",
       [](HDC d) {
         struct {
           BITMAPINFOHEADER h;
           RGBQUAD colours[2];
         } info{{sizeof(BITMAPINFOHEADER), 8, 4, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 255, 0}, {255, 255, 255, 0}}};
         const BYTE bits[8] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};  // scans 1 and 2 of 4
         return BOOL(SetDIBitsToDevice(d, 10, 10, 8, 4, 0, 0, 1, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                                       DIB_RGB_COLORS) == 2);
       },
       {"DrvBitBlt clip=trivial dest=10,11,18,13 source=8x2 from=0,0 brush=none rop=CCCC"}},
      {"a gradient",
       [](HDC d) {
         SetMapMode(d, MM_LOENGLISH);
         TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0}, {100, -100, 0, 0, 0xFF00, 0}};
         GRADIENT_RECT r{0, 1};
         return GradientFill(d, v, 2, &r, 1, GRADIENT_FILL_RECT_H);
       },
       {"DrvGradientFill clip=trivial vertices=2 first=0,0 meshes=1 bounds=0,0,601,601 mode=0"}},
  };
  for (const Case& c : cases) {
    const int saved = SaveDC(dc);
    HGDIOBJ pen = GetCurrentObject(dc, OBJ_PEN), brush = GetCurrentObject(dc, OBJ_BRUSH);
    EXPECT_TRUE(c.draw(dc)) << c.name;
    EXPECT_EQ(Calls(), c.expected) << c.name;
    // Objects the case made are selected out and deleted.
    HGDIOBJ madePen = SelectObject(dc, pen), madeBrush = SelectObject(dc, brush);
    if (madePen != pen) DeleteObject(madePen);
    if (madeBrush != brush) DeleteObject(madeBrush);
    RestoreDC(dc, saved);
  }
  EndPage(dc);
  EndDoc(dc);
  DeleteDC(dc);
}

TEST_F(Gdi, TextReachesTheDriverWithAMappedFontAndPositionedGlyphs) {
  HDC dc = OpenPage();
  LOGFONTW lf{};
  lf.lfHeight = -100;  // an em of 100 device units
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  WCHAR face[LF_FACESIZE] = {};
  ASSERT_GT(GetTextFaceW(dc, LF_FACESIZE, face), 0) << "no DejaVu Sans on this machine";
  EXPECT_EQ(std::u16string(face), u"DejaVu Sans");
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_NEAR(tm.tmAscent + tm.tmDescent, tm.tmHeight, 1);
  EXPECT_GT(tm.tmHeight, 100);
  SIZE ii{}, iiii{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"ii", 2, &ii));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"iiii", 4, &iiii));
  EXPECT_NEAR(iiii.cx, 2 * ii.cx, 1);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE);
  SetTextColor(dc, RGB(0xFF, 0, 0));
  ASSERT_TRUE(ExtTextOutW(dc, 100, 200, 0, nullptr, u"ii", 2, nullptr));
  const std::string second = std::to_string(100 + ii.cx / 2);
  EXPECT_EQ(Calls(), (Lines{"DrvTextOut clip=trivial brush=0000FF glyphs=2 font opaque=none at=100,200 " + second +
                            ",200"}));
  // Spacing from lpDx, the top of the cell as the reference, an opaque box.
  SetTextAlign(dc, TA_TOP);
  const INT dx[2] = {300, 300};
  RECT box{90, 90, 800, 400};
  ASSERT_TRUE(ExtTextOutW(dc, 100, 200, ETO_OPAQUE, &box, u"ii", 2, dx));
  const std::string baseline = std::to_string(200 + tm.tmAscent);
  EXPECT_EQ(Calls(), (Lines{"DrvTextOut clip=trivial brush=0000FF glyphs=2 font opaque=90,90,800,400 at=100," +
                            baseline + " 400," + baseline}));
  // A device that refuses text gets the glyphs' outlines as a path.
  control_("refuse-text", nullptr);
  ASSERT_TRUE(ExtTextOutW(dc, 100, 200, 0, nullptr, u"i", 1, nullptr));
  const Lines calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "DrvTextOut refused");
  EXPECT_EQ(calls[1].rfind("DrvFillPath clip=trivial brush=0000FF winding mix=0D0D path=M ", 0), 0u) << calls[1];
  EXPECT_FALSE(ExtTextOutW(dc, 0, 0, ETO_OPAQUE, nullptr, u"i", 1, nullptr)) << "ETO_OPAQUE needs its rectangle";
  DeleteDC(dc);
  DeleteObject(font);
}

// The bounds of a text's clip hold its glyphs' ink, so that a driver that clips to them
// (a rectangle of the region's cut to the text) cuts none of it: a glyph set high above
// the baseline (a mark stacked over others) and the face's tallest glyph at every
// place, not the ascent of the baseline alone.
TEST_F(Gdi, ATextsClipBoundsHoldItsGlyphsInk) {
  HDC dc = OpenPage();
  LOGFONTW lf{};
  lf.lfHeight = -100;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  OUTLINETEXTMETRICW otm{};
  otm.otmSize = sizeof otm;
  ASSERT_GT(GetOutlineTextMetricsW(dc, sizeof otm, &otm), 0u);
  ASSERT_GT(otm.otmrcFontBox.top, otm.otmTextMetrics.tmAscent) << "the face's tallest glyph is above its ascent";
  HRGN region = CreateRectRgn(0, 0, 4000, 4000);
  SelectClipRgn(dc, region);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE);
  control_("text-bounds", nullptr);
  const INT steps[4] = {0, -400, 60, 400};  // the mark 400 units above the letter, then back
  for (const LONG turn : {0, 900}) {
    SCOPED_TRACE(turn);
    lf.lfEscapement = lf.lfOrientation = turn;
    HFONT turned = CreateFontIndirectW(&lf);
    SelectObject(dc, turned);
    Calls();
    ASSERT_TRUE(ExtTextOutW(dc, 2000, 2000, ETO_PDY, nullptr, u"a\u0301", 2, steps));
    const Lines calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    RECTL bounds{}, background{};
    ASSERT_EQ(std::sscanf(calls[1].c_str(), "DrvTextOut bounds=%d,%d,%d,%d background=%d,%d,%d,%d", &bounds.left,
                          &bounds.top, &bounds.right, &bounds.bottom, &background.left, &background.top,
                          &background.right, &background.bottom),
              8)
        << calls[1];
    // Across the baseline (up the page, or leftwards turned a quarter): the mark's
    // place 400 up, and the face's tallest glyph above it.
    const LONG reach = 400 + otm.otmrcFontBox.top;
    if (turn == 0) EXPECT_LE(bounds.top, 2000 - reach);
    else EXPECT_LE(bounds.left, 2000 - reach);
    EXPECT_TRUE(bounds.left <= background.left && bounds.top <= background.top && bounds.right >= background.right &&
                bounds.bottom >= background.bottom);
    SelectObject(dc, font);
    DeleteObject(turned);
  }
  control_("reset", nullptr);
  SelectClipRgn(dc, nullptr);
  DeleteObject(region);
  DeleteDC(dc);
  DeleteObject(font);
}

// A character beyond the BMP is one character in every text call: DejaVu Sans holds
// the Old Italic letters, each measures and reaches the driver as one glyph of the
// face's own; a surrogate without its partner stays one unit, the face's missing glyph.
TEST_F(Gdi, ACharacterBeyondTheBmpIsOneGlyphInEveryTextCall) {
  HDC dc = OpenPage();
  LOGFONTW lf{};
  lf.lfHeight = -100;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  const std::u16string old = u"\U00010300\U00010301\U00010302";
  ASSERT_EQ(old.size(), 6u);
  SIZE whole{}, sum{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, old.c_str(), 6, &whole));
  for (size_t i = 0; i < 6; i += 2) {
    SIZE one{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, old.c_str() + i, 2, &one));
    sum.cx += one.cx;
  }
  EXPECT_NEAR(whole.cx, sum.cx, 2) << "three characters, not six units";
  struct Case {
    std::u16string text;
    UINT glyphs;
    std::vector<bool> missing;  // each glyph the face's missing one
  } cases[] = {
      {old, 3, {false, false, false}},
      {u"a" + old.substr(0, 2) + u"b", 3, {false, false, false}},
      {u"a\xD800" u"b", 3, {false, true, false}},
      {u"\xDC00\xD800", 2, {true, true}},
      {u"x\xD800", 2, {false, true}},
  };
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.text.begin(), c.text.end())));
    const int n = int(c.text.size());
    std::vector<WCHAR> glyphs(size_t(n) + 1, 0xFFFF);
    std::vector<INT> dx(size_t(n) + 1, -1), carets(size_t(n) + 1, -1);
    GCP_RESULTSW results{sizeof(GCP_RESULTSW), nullptr, nullptr, dx.data(), carets.data(), nullptr, glyphs.data(),
                         UINT(n), 0};
    const DWORD placed = GetCharacterPlacementW(dc, c.text.c_str(), n, 0, &results, 0);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, c.text.c_str(), n, &extent));
    EXPECT_EQ(LOWORD(placed), extent.cx);
    ASSERT_EQ(results.nGlyphs, c.glyphs);
    INT total = 0;
    for (UINT g = 0; g < c.glyphs; ++g) {
      EXPECT_EQ(glyphs[g] == 0, c.missing[g]) << "glyph " << g;
      total += dx[g];
    }
    EXPECT_EQ(total, extent.cx) << "the glyphs' advances add up to the extent";
    ASSERT_TRUE(ExtTextOutW(dc, 100, 200, 0, nullptr, c.text.c_str(), UINT(n), nullptr));
    const Lines calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find(" glyphs=" + std::to_string(c.glyphs) + " "), std::string::npos) << calls[0];
  }
  // Advances given for each unit: a pair's two add up to its character's.
  const std::vector<INT> dx = {300, 0, 250, 50, 300, 0};
  ASSERT_TRUE(ExtTextOutW(dc, 100, 200, 0, nullptr, old.c_str(), 6, dx.data()));
  const Lines calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("glyphs=3 font opaque=none at=100,200 400,200 700,200"), std::string::npos) << calls[0];
  DeleteDC(dc);
  DeleteObject(font);
}

// The face `height` pixels high in a character set, selected into the DC; the font
// to delete once the DC lets go of it.
HFONT SelectFace(HDC dc, const char16_t* face, int height, BYTE charset = DEFAULT_CHARSET) {
  LOGFONTW lf{};
  lf.lfHeight = -height;
  lf.lfCharSet = charset;
  std::memcpy(lf.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * sizeof(char16_t));
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  return font;
}

// Arrays with room for fewer units than the string take whole characters only: a
// surrogate pair that would be cut after its first unit is left out with its second,
// and nothing is written past the room given.
TEST_F(Gdi, CharacterPlacementNeverCutsASurrogatePair) {
  HDC dc = OpenPage();
  HFONT font = SelectFace(dc, u"DejaVu Sans", 100);
  const std::u16string text = u"a\U00010300b";  // units: a, high, low, b
  const struct {
    UINT room, glyphs;
    int fit;
  } cases[] = {{1, 1, 1}, {2, 1, 1}, {3, 2, 3}, {4, 3, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    std::vector<WCHAR> glyphs(8, 0xFFFF), out(8, 0xFFFF);
    std::vector<INT> dx(8, -1), carets(8, -1);
    std::vector<UINT> order(8, 99);
    GCP_RESULTSW r{sizeof(GCP_RESULTSW), out.data(), order.data(), dx.data(), carets.data(), nullptr, glyphs.data(),
                   c.room, 0};
    ASSERT_NE(GetCharacterPlacementW(dc, text.c_str(), int(text.size()), 0, &r, 0), 0u);
    EXPECT_EQ(r.nGlyphs, c.glyphs);
    EXPECT_EQ(r.nMaxFit, c.fit);
    for (UINT g = 0; g < c.glyphs; ++g) EXPECT_NE(glyphs[g], 0) << "glyph " << g << " is the face's own";
    for (size_t i = c.room; i < 8; ++i) {
      EXPECT_EQ(glyphs[i], 0xFFFF) << i;
      EXPECT_EQ(order[i], 99u) << i;
      EXPECT_EQ(carets[i], -1) << i;
    }
    for (int i = 0; i < c.fit; ++i) EXPECT_EQ(out[size_t(i)], WCHAR(text[size_t(i)])) << i;
  }
  DeleteDC(dc);
  DeleteObject(font);
}

// A right-to-left face is promised what the placement does: no reordering, shaping or
// ligatures (the placement keeps the logical order and one glyph a character), so an
// application orders and shapes such text itself.
TEST_F(Gdi, LanguageInfoPromisesOnlyWhatThePlacementDoes) {
  HDC dc = OpenPage();
  const struct {
    const char16_t* face;
    BYTE charset;
    std::u16string text;
  } cases[] = {{u"DejaVu Sans", ARABIC_CHARSET, u"\u0627\u0644\u0633\u0644\u0627\u0645"},
               {u"DejaVu Sans", HEBREW_CHARSET, u"\u05E9\u05DC\u05D5\u05DD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.charset));
    HFONT font = SelectFace(dc, c.face, 100, c.charset);
    EXPECT_EQ(GetFontLanguageInfo(dc) & (GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_USEKERNING), 0u);
    const UINT n = UINT(c.text.size());
    std::vector<UINT> order(n);
    std::vector<WCHAR> glyphs(n);
    GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, order.data(), nullptr, nullptr, nullptr, glyphs.data(), n, 0};
    ASSERT_NE(GetCharacterPlacementW(dc, c.text.c_str(), int(n), 0, &r, GCP_REORDER | GCP_LIGATE | GCP_GLYPHSHAPE),
              0u);
    EXPECT_EQ(r.nGlyphs, n) << "one glyph a character";
    for (UINT i = 0; i < n; ++i) EXPECT_EQ(order[i], i) << "the logical order";
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
  DeleteDC(dc);
}

// A face named with a character set whose letters it lacks stands in by a face that
// holds them, whether the machine holds the face itself or maps the name to a face of
// its metrics (Arial to Liberation Sans): every letter of the line has its glyph.
TEST_F(Gdi, ANamedFaceWithoutTheCharacterSetsLettersStandsIn) {
  HDC dc = OpenPage();
  const std::u16string arabic = u"\u0627\u0628\u0644\u0645\u064A", hebrew = u"\u05D0\u05E9\u05EA",
                       vietnamese = u"\u01A0\u01AF\u0111\u1EA1\u1EC7\u1EEF", greek = u"\u0391\u03A9\u03B1";
  const struct {
    const char16_t* face;
    BYTE charset;
    const std::u16string& text;
  } cases[] = {{u"Arial", ARABIC_CHARSET, arabic},           {u"Times New Roman", ARABIC_CHARSET, arabic},
               {u"Courier New", ARABIC_CHARSET, arabic},     {u"Liberation Sans", ARABIC_CHARSET, arabic},
               {u"Arial", HEBREW_CHARSET, hebrew},           {u"Times New Roman", HEBREW_CHARSET, hebrew},
               {u"Arial", VIETNAMESE_CHARSET, vietnamese},   {u"Times New Roman", VIETNAMESE_CHARSET, vietnamese},
               {u"Arial", GREEK_CHARSET, greek}};
  for (const auto& c : cases) {
    HFONT font = SelectFace(dc, c.face, 100, c.charset);
    WCHAR chosen[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, chosen);
    SCOPED_TRACE(qz::Narrow(c.face) + " in set " + std::to_string(c.charset) + ": " + qz::Narrow(chosen));
    const UINT n = UINT(c.text.size());
    std::vector<WCHAR> glyphs(n, 0);
    GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, glyphs.data(), n, 0};
    ASSERT_NE(GetCharacterPlacementW(dc, c.text.c_str(), int(n), 0, &r, 0), 0u);
    ASSERT_EQ(r.nGlyphs, n);
    for (UINT i = 0; i < n; ++i) EXPECT_NE(glyphs[i], 0) << "letter " << i << " is a box";
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
  }
  DeleteDC(dc);
}

// What the recording driver says of a text call's face (with "text-faces"): the
// family, the glyph handles, and the glyphs' places from the call's line before it.
struct TextRun {
  std::string face;
  std::vector<unsigned long> glyphs;
  std::vector<std::pair<long, long>> at;
};
std::vector<TextRun> TextRuns(const Lines& calls) {
  std::vector<TextRun> runs;
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    const std::string& call = calls[i];
    const std::string& face = calls[i + 1];
    if (call.rfind("DrvTextOut clip=", 0) != 0 || face.rfind("DrvTextOut face=", 0) != 0) continue;
    TextRun r;
    const size_t hg = face.find(" hg=");
    r.face = face.substr(16, hg - 16);
    std::istringstream glyphs(face.substr(hg + 4));
    for (unsigned long g; glyphs >> g;) r.glyphs.push_back(g);
    std::istringstream at(call.substr(call.find(" at=") + 4));
    for (std::string p; at >> p;) r.at.emplace_back(std::stol(p), std::stol(p.substr(p.find(',') + 1)));
    runs.push_back(std::move(r));
  }
  return runs;
}

// A character the face lacks is drawn by a face of the machine that holds it, at the
// line's size and place: DejaVu Sans has no ideographs, and a line of Latin letters
// and ideographs reaches the driver as runs in turn, each in a face that holds all its
// glyphs, end to end at the advances the extent adds up; the outline and placement
// calls agree. A character no face has stays the face's missing glyph, and a face of
// symbols takes nothing of another face.
TEST_F(Gdi, ACharacterTheFaceLacksIsDrawnByAFaceThatHoldsIt) {
  HDC dc = OpenPage();
  control_("text-faces", nullptr);
  HFONT font = SelectFace(dc, u"DejaVu Sans", 100);
  const std::u16string line = u"Ab\u65E5\u672Ccd";
  SIZE whole{}, ab{}, ideographs{}, cd{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &whole));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Ab", 2, &ab));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"\u65E5\u672C", 2, &ideographs));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"cd", 2, &cd));
  EXPECT_NEAR(ideographs.cx, 200, 4) << "two ideographs, an em each";
  EXPECT_NEAR(whole.cx, ab.cx + ideographs.cx + cd.cx, 2);
  INT dx[6] = {};
  GCP_RESULTSW placed{sizeof(GCP_RESULTSW), nullptr, nullptr, dx, nullptr, nullptr, nullptr, 6, 0};
  EXPECT_NEAR(LOWORD(GetCharacterPlacementW(dc, line.c_str(), 6, 0, &placed, 0)), whole.cx, 1);
  EXPECT_NEAR(dx[2], 100, 2);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm{};
  const DWORD outline = GetGlyphOutlineW(dc, 0x65E5, GGO_NATIVE, &gm, 0, nullptr, &identity);
  EXPECT_NE(outline, GDI_ERROR);
  EXPECT_GT(outline, 0u);
  EXPECT_NEAR(gm.gmCellIncX, 100, 2);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE);
  ASSERT_TRUE(ExtTextOutW(dc, 100, 500, 0, nullptr, line.c_str(), UINT(line.size()), nullptr));
  std::vector<TextRun> runs = TextRuns(Calls());
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].face, "DejaVu Sans");
  EXPECT_EQ(runs[1].face.rfind("Noto Sans CJK", 0), 0u) << runs[1].face << ": a sans-serif face of ideographs";
  EXPECT_EQ(runs[2].face, "DejaVu Sans");
  for (const TextRun& r : runs) {
    ASSERT_EQ(r.glyphs.size(), 2u);
    for (unsigned long g : r.glyphs) EXPECT_NE(g, 0u) << r.face << ": a box";
    for (const auto& [x, y] : r.at) EXPECT_EQ(y, 500);
  }
  EXPECT_EQ(runs[0].at[0].first, 100);
  EXPECT_NEAR(runs[1].at[0].first, 100 + ab.cx, 1);
  EXPECT_NEAR(runs[2].at[0].first, 100 + ab.cx + ideographs.cx, 2);
  // An unassigned character: no face has it.
  ASSERT_TRUE(ExtTextOutW(dc, 100, 800, 0, nullptr, u"A\u0378", 2, nullptr));
  runs = TextRuns(Calls());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].face, "DejaVu Sans");
  EXPECT_EQ(runs[0].glyphs, (std::vector<unsigned long>{runs[0].glyphs[0], 0}));
  // A face of symbols draws its own glyphs or none.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  font = SelectFace(dc, u"Symbol", 100, SYMBOL_CHARSET);
  ASSERT_TRUE(ExtTextOutW(dc, 100, 1100, 0, nullptr, u"a\u65E5", 2, nullptr));
  runs = TextRuns(Calls());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].glyphs.size(), 2u);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteDC(dc);
}

// A face the machine lacks stands in by the script its name says, whatever character
// set the font asks for (Unicode applications ask for DEFAULT_CHARSET): a Japanese
// face for MS Gothic, a Korean one for Malgun Gothic, a Devanagari one for Mangal, one
// with emoji for Segoe UI Emoji; every letter of the script is the face's own. Courier
// New in the Vietnamese set prints every letter of the language, the ones its stand-in
// lacks from a face that holds them.
TEST_F(Gdi, AMissingFaceStandsInByTheScriptItsNameSays) {
  HDC dc = OpenPage();
  const struct {
    const char16_t* face;
    std::u16string text;
    const char* family;  // a part of the name of the face chosen
  } rows[] = {
      {u"MS Gothic", u"\u65E5\u672C\u8A9E\u306E\u6587\u5B57", "CJK JP"},
      {u"MS Mincho", u"\u65E5\u672C\u8A9E\u306E\u6587\u5B57", "Serif CJK JP"},
      {u"SimSun", u"\u7B80\u4F53\u4E2D\u6587", "CJK SC"},
      {u"MingLiU", u"\u7E41\u9AD4\u4E2D\u6587", "CJK TC"},
      {u"Malgun Gothic", u"\uD55C\uAD6D\uC5B4", "CJK KR"},
      {u"Mangal", u"\u0939\u093F\u0928\u094D\u0926\u0940", "Devanagari"},
      {u"Segoe UI Emoji", u"\U0001F600", ""},
  };
  for (const auto& row : rows)
    for (const BYTE charset : {BYTE(DEFAULT_CHARSET), BYTE(ANSI_CHARSET)}) {
      HFONT font = SelectFace(dc, row.face, 100, charset);
      WCHAR chosen[LF_FACESIZE] = {};
      GetTextFaceW(dc, LF_FACESIZE, chosen);
      SCOPED_TRACE(qz::Narrow(row.face) + " in set " + std::to_string(charset) + ": " + qz::Narrow(chosen));
      EXPECT_NE(qz::Narrow(chosen).find(row.family), std::string::npos);
      std::vector<WCHAR> glyphs(row.text.size(), 0);
      GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, glyphs.data(),
                     UINT(glyphs.size()), 0};
      ASSERT_NE(GetCharacterPlacementW(dc, row.text.c_str(), int(row.text.size()), 0, &r, 0), 0u);
      ASSERT_GT(r.nGlyphs, 0u);
      for (UINT i = 0; i < r.nGlyphs; ++i) EXPECT_NE(glyphs[i], 0) << "letter " << i << " is a box";
      SelectObject(dc, GetStockObject(SYSTEM_FONT));
      DeleteObject(font);
    }
  control_("text-faces", nullptr);
  HFONT font = SelectFace(dc, u"Courier New", 100, VIETNAMESE_CHARSET);
  const std::u16string vietnamese = u"Ti\u1EBFng Vi\u1EC7t c\u00F3 d\u1EA5u \u1EDF \u0111\u00E2y";
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32W(dc, vietnamese.c_str(), int(vietnamese.size()), &extent));
  SetTextAlign(dc, TA_BASELINE);
  ASSERT_TRUE(ExtTextOutW(dc, 100, 500, 0, nullptr, vietnamese.c_str(), UINT(vietnamese.size()), nullptr));
  size_t glyphs = 0;
  for (const TextRun& run : TextRuns(Calls()))
    for (unsigned long g : run.glyphs) {
      EXPECT_NE(g, 0u) << run.face << ": a box";
      ++glyphs;
    }
  EXPECT_EQ(glyphs, vietnamese.size());
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteDC(dc);
}

// A vertical face answers to its name with its '@' and is the face of that name (a
// face looked up with the '@' on would be a stand-in: Liberation Sans, whose widths
// differ); its glyph indices, as GetCharacterPlacementW gives them, stand upright down
// the column as its characters do: the same glyphs at the same places.
// A shaper reads the selected face's tables, and learns which face the font links for
// a character its own face lacks: a font naming that face selects it, and its tables
// are that face's.
TEST_F(Gdi, FontDataAndTheLinkedFaceOfACharacter) {
  HDC dc = OpenPage();
  HFONT font = SelectFace(dc, u"Arial", 100);
  const DWORD head = 0x64616568;  // 'head' as it lies in the file
  ASSERT_EQ(GetFontData(dc, head, 0, nullptr, 0), 54u);
  std::vector<BYTE> table(60, 0xEE);
  ASSERT_EQ(GetFontData(dc, head, 0, table.data(), 60), 54u);
  EXPECT_EQ((DWORD(table[12]) << 24) | (table[13] << 16) | (table[14] << 8) | table[15], 0x5F0F3CF5u);
  EXPECT_EQ(table[54], 0xEE) << "nothing past the table";
  EXPECT_EQ(GetFontData(dc, head, 50, table.data(), 60), 4u);
  EXPECT_EQ(GetFontData(dc, head, 55, table.data(), 60), GDI_ERROR);
  EXPECT_EQ(GetFontData(dc, 0x61626364, 0, nullptr, 0), GDI_ERROR) << "no such table";
  EXPECT_EQ(GetFontData(dc, 0, 0, nullptr, 0), GDI_ERROR) << "the whole file is not offered";
  LOGFONTW linked{};
  EXPECT_FALSE(qz::LinkedFontFor(dc, U'A', &linked)) << "the face's own";
  EXPECT_FALSE(qz::LinkedFontFor(dc, 0xFDD0, &linked)) << "a noncharacter no face has";
  // A letter and its marks are drawn whole: from the face that holds them all (the
  // Cyrillic letter Arial's face holds, with a stress mark it lacks), else none.
  const struct {
    std::u32string characters;
    qz::CharactersFace face;
  } clusters[] = {{U"e\u0301", qz::CharactersFace::Linked},
                  {U"\u043E\u0301", qz::CharactersFace::Linked},
                  {U"A\u200D", qz::CharactersFace::Own},
                  {U"A\uFDD0", qz::CharactersFace::None}};
  for (const auto& c : clusters) {
    // A face that holds the marks itself (a newer Liberation Sans, as a desktop has it)
    // draws the letter and its marks whole: the cluster is its own.
    qz::CharactersFace face = c.face;
    if (face == qz::CharactersFace::Linked &&
        std::none_of(c.characters.begin(), c.characters.end(), [&](char32_t ch) {
          LOGFONTW one{};
          return qz::LinkedFontFor(dc, ch, &one);
        }))
      face = qz::CharactersFace::Own;
    LOGFONTW whole{};
    EXPECT_EQ(qz::LinkedFontFor(dc, c.characters, &whole), face) << qz::Narrow(std::u16string(1, char16_t(c.characters[0])));
    if (face != qz::CharactersFace::Linked) continue;
    HFONT drawn = CreateFontIndirectW(&whole);
    HGDIOBJ before = SelectObject(dc, drawn);
    LOGFONTW again{};
    EXPECT_EQ(qz::LinkedFontFor(dc, c.characters, &again), qz::CharactersFace::Own) << "the font named holds them";
    SelectObject(dc, before);
    DeleteObject(drawn);
  }
  ASSERT_TRUE(qz::LinkedFontFor(dc, 0x0915, &linked));
  EXPECT_EQ(std::u16string(linked.lfFaceName), u"Lohit Devanagari");
  EXPECT_EQ(linked.lfHeight, -100);
  EXPECT_EQ(linked.lfCharSet, DEFAULT_CHARSET);
  HFONT other = CreateFontIndirectW(&linked);
  SelectObject(dc, other);
  std::vector<BYTE> cmap(GetFontData(dc, 0x70616D63, 0, nullptr, 0));
  ASSERT_FALSE(cmap.empty());
  ASSERT_EQ(GetFontData(dc, 0x70616D63, 0, cmap.data(), DWORD(cmap.size())), cmap.size());
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(other);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST_F(Gdi, AVerticalFaceKeepsItsNameAndSetsGlyphIndicesAsItsCharacters) {
  HDC dc = OpenPage();
  SIZE vertical{}, own{};
  HFONT font = SelectFace(dc, u"@DejaVu Serif", 100);
  WCHAR chosen[LF_FACESIZE] = {};
  ASSERT_GT(GetTextFaceW(dc, LF_FACESIZE, chosen), 0);
  EXPECT_EQ(std::u16string(chosen), u"@DejaVu Serif");
  EXPECT_EQ(GetTextFaceW(dc, 0, nullptr), 14);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Wide Mamma", 10, &vertical));
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  font = SelectFace(dc, u"DejaVu Serif", 100);
  ASSERT_TRUE(GetTextExtentPoint32W(dc, u"Wide Mamma", 10, &own));
  EXPECT_EQ(vertical.cx, own.cx);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  control_("text-faces", nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -100;
  lf.lfEscapement = lf.lfOrientation = 2700;
  std::memcpy(lf.lfFaceName, u"@Noto Sans CJK JP", sizeof(u"@Noto Sans CJK JP"));
  font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  const std::u16string text = u"\u4E00A\u4E00";
  std::vector<WCHAR> glyphs(text.size(), 0);
  GCP_RESULTSW r{sizeof(GCP_RESULTSW), nullptr, nullptr, nullptr, nullptr, nullptr, glyphs.data(), 3, 0};
  ASSERT_NE(GetCharacterPlacementW(dc, text.c_str(), 3, 0, &r, 0), 0u);
  ASSERT_TRUE(ExtTextOutW(dc, 1000, 300, 0, nullptr, text.c_str(), 3, nullptr));
  const Lines characters = Calls();
  ASSERT_TRUE(ExtTextOutW(dc, 1000, 300, ETO_GLYPH_INDEX, nullptr, glyphs.data(), r.nGlyphs, nullptr));
  const Lines indices = Calls();
  EXPECT_EQ(TextRuns(characters).size(), 3u) << "upright, lying, upright";
  EXPECT_EQ(indices, characters);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteDC(dc);
}

TEST_F(Gdi, RefusedCallsFallBackToTheirParts) {
  HDC dc = OpenPage();
  control_("refuse-stroke-and-fill", nullptr);
  ASSERT_TRUE(Rectangle(dc, 10, 10, 20, 20));
  EXPECT_EQ(Calls(),
            (Lines{"DrvStrokeAndFillPath refused",
                   "DrvFillPath clip=trivial brush=FFFFFF alternate mix=0D0D path=M 10,10 L 19,10 L 19,19 L 10,19 Z",
                   "DrvStrokePath clip=trivial brush=000000 cosmetic style=0 mix=0D0D path=M 10,10 L 19,10 L 19,19 L "
                   "10,19 Z"}));
  // A pattern blit the device does not take is a filled rectangle.
  control_("refuse-blt", nullptr);
  ASSERT_TRUE(PatBlt(dc, 10, 10, 20, 30, PATCOPY));
  EXPECT_EQ(Calls(), (Lines{"DrvBitBlt refused",
                            "DrvFillPath clip=trivial brush=FFFFFF alternate mix=0D0D path=M 10,10 L 30,10 L 30,40 L "
                            "10,40 Z"}));
  control_("refuse-fill", nullptr);
  SelectObject(dc, GetStockObject(NULL_PEN));
  EXPECT_FALSE(Rectangle(dc, 0, 0, 10, 10)) << "a refusal without a fall-back is reported";
  DeleteDC(dc);
}

TEST_F(Gdi, EscapesReachTheDriverAndTheUiDll) {
  HDC dc = OpenPage();
  const char data[6] = {4, 0, 'a', 'b', 'c', 'd'};
  EXPECT_EQ(ExtEscape(dc, POSTSCRIPT_PASSTHROUGH, 6, data, 0, nullptr), 6);
  EXPECT_EQ(Calls(), (Lines{"event 11 dc escape=4115", "DrvEscape 4115 in=6 out=0"}));
  DWORD asked = POSTSCRIPT_PASSTHROUGH;
  EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&asked), 0, nullptr), 1);
  Calls();
  // The font range goes to the driver's font management with the DC's font (the
  // default one here), QUERYESCSUPPORT for it too, without a font.
  EXPECT_EQ(ExtEscape(dc, GETEXTENDEDTEXTMETRICS, 0, nullptr, 8, reinterpret_cast<LPSTR>(&asked)), 1);
  asked = GETPAIRKERNTABLE;
  EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&asked), 0, nullptr), 1);
  EXPECT_EQ(Calls(), (Lines{"event 11 dc escape=256", "DrvFontManagement 256 font in=0 out=8",
                            "event 11 dc escape=8", "DrvFontManagement 8 no font in=4 out=0"}));
  IntersectClipRect(dc, 0, 0, 100, 100);
  EXPECT_EQ(DrawEscape(dc, 4200, 6, data), 1);
  EXPECT_EQ(Calls(), (Lines{"DrvDrawEscape 4200 clip=rect rect=0,0,5100,6600 in=6"}));
  EXPECT_EQ(ExtEscape(dc, POSTSCRIPT_PASSTHROUGH, -1, data, 0, nullptr), -1);
  EXPECT_EQ(ExtEscape(dc, POSTSCRIPT_PASSTHROUGH, 6, nullptr, 0, nullptr), -1);
  EXPECT_EQ(Calls(), Lines{}) << "bad sizes reach nobody";
  DeleteDC(dc);
}

TEST_F(Gdi, RegionsCombineAndClip) {
  HRGN a = CreateRectRgn(0, 0, 20, 20), b = CreateRectRgn(10, 10, 30, 30), r = CreateRectRgn(0, 0, 0, 0);
  const struct {
    int mode, kind;
    RECT box;
    int inside;  // (15, 5) inside?
  } table[] = {{RGN_AND, SIMPLEREGION, {10, 10, 20, 20}, 0},
               {RGN_OR, COMPLEXREGION, {0, 0, 30, 30}, 1},
               {RGN_XOR, COMPLEXREGION, {0, 0, 30, 30}, 1},
               {RGN_DIFF, COMPLEXREGION, {0, 0, 20, 20}, 1},
               {RGN_COPY, SIMPLEREGION, {0, 0, 20, 20}, 1}};
  for (const auto& t : table) {
    EXPECT_EQ(CombineRgn(r, a, b, t.mode), t.kind) << t.mode;
    RECT box{};
    GetRgnBox(r, &box);
    EXPECT_EQ(std::memcmp(&box, &t.box, sizeof box), 0) << t.mode;
    EXPECT_EQ(PtInRegion(r, 15, 5), t.inside) << t.mode;
    EXPECT_EQ(PtInRegion(r, 15, 15), t.mode != RGN_XOR && t.mode != RGN_DIFF) << t.mode;
  }
  HDC dc = Open();
  SetMapMode(dc, MM_LOENGLISH);
  EXPECT_EQ(SelectClipRgn(dc, a), SIMPLEREGION);  // device units
  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);  // logical units
  EXPECT_EQ(box.right, 3);
  EXPECT_EQ(box.top, -3);
  EXPECT_EQ(GetClipRgn(dc, r), 1);
  EXPECT_EQ(ExcludeClipRect(dc, 0, 0, 1, -1), COMPLEXREGION);
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(GetClipRgn(dc, r), 0);
  DeleteDC(dc);
  for (HRGN h : {a, b, r}) EXPECT_TRUE(DeleteObject(h));
}

TEST_F(Gdi, BadHandlesAndBadInputFailCleanly) {
  HDC dc = OpenPage();
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  ASSERT_TRUE(DeleteObject(pen));
  struct Case {
    const char* name;
    bool ok;
    DWORD error;
  };
  HBRUSH brush = CreateSolidBrush(0);
  const BYTE types[2] = {PT_MOVETO, PT_BEZIERTO};
  const POINT pts[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  TRIVERTEX v[2] = {};
  GRADIENT_RECT far{0, 7};
  BITMAPINFOHEADER tiny{};
  tiny.biSize = 12;
  const BYTE bits[64] = {};
  const Case cases[] = {
      {"a deleted pen", DeleteObject(pen) == FALSE, ERROR_INVALID_HANDLE},
      {"a deleted pen selected", SelectObject(dc, pen) == nullptr, ERROR_INVALID_HANDLE},
      {"a brush used as a DC", GetDeviceCaps(reinterpret_cast<HDC>(brush), HORZRES) == 0, ERROR_INVALID_HANDLE},
      {"a DC used as an object", DeleteObject(dc) == FALSE, ERROR_INVALID_HANDLE},
      {"a brush used as a region", SelectClipRgn(dc, reinterpret_cast<HRGN>(brush)) == ERROR, ERROR_INVALID_HANDLE},
      {"a polyline of one point", Polyline(dc, pts, 1) == FALSE, ERROR_INVALID_PARAMETER},
      {"no points", Polygon(dc, nullptr, 3) == FALSE, ERROR_INVALID_PARAMETER},
      {"Beziers not in threes", PolyBezierTo(dc, pts, 2) == FALSE, ERROR_INVALID_PARAMETER},
      {"a lone Bezier point", PolyDraw(dc, pts, types, 2) == FALSE, ERROR_INVALID_PARAMETER},
      {"a mesh beyond its vertices", GradientFill(dc, v, 2, &far, 1, GRADIENT_FILL_RECT_H) == FALSE,
       ERROR_INVALID_PARAMETER},
      {"a short DIB header",
       StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, bits, reinterpret_cast<BITMAPINFO*>(&tiny), DIB_RGB_COLORS,
                     SRCCOPY) == 0,
       ERROR_INVALID_PARAMETER},
      {"a blit from a printer DC", BitBlt(dc, 0, 0, 4, 4, dc, 0, 0, SRCCOPY) == FALSE, ERROR_INVALID_HANDLE},
      {"a pen style out of range", CreatePen(99, 1, 0) == nullptr, ERROR_INVALID_PARAMETER},
      {"a cosmetic pen of width 3",
       [] {
         LOGBRUSH lb{BS_SOLID, 0, 0};
         return ExtCreatePen(PS_COSMETIC, 3, &lb, 0, nullptr) == nullptr;
       }(),
       ERROR_INVALID_PARAMETER},
      {"a restore too deep", RestoreDC(dc, 5) == FALSE, ERROR_INVALID_PARAMETER},
      {"a path used before it ends", StrokePath(dc) == FALSE, ERROR_CAN_NOT_COMPLETE},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.ok) << c.name;
  // Each case's error, checked again one by one so that the last error is its own.
  SetLastError(0);
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(Polyline(dc, pts, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Calls(), Lines{}) << "nothing reached the driver";
  DeleteObject(brush);
  DeleteDC(dc);
  EXPECT_FALSE(Rectangle(dc, 0, 0, 1, 1));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Gdi, ObjectsDescribeThemselves) {
  LOGBRUSH lb{BS_HATCHED, RGB(1, 2, 3), HS_CROSS};
  HBRUSH brush = CreateBrushIndirect(&lb);
  LOGBRUSH back{};
  EXPECT_EQ(GetObjectW(brush, sizeof back, &back), int(sizeof back));
  EXPECT_EQ(back.lbHatch, ULONG_PTR(HS_CROSS));
  EXPECT_EQ(GetObjectType(brush), DWORD(OBJ_BRUSH));
  const DWORD dashes[2] = {5, 3};
  LOGBRUSH solid{BS_SOLID, 0, 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 4, &solid, 2, dashes);
  EXPECT_EQ(GetObjectType(pen), DWORD(OBJ_EXTPEN));
  std::vector<BYTE> ext(GetObjectW(pen, 0, nullptr));
  ASSERT_EQ(ext.size(), offsetof(EXTLOGPEN, elpStyleEntry) + 2 * sizeof(DWORD));
  GetObjectW(pen, int(ext.size()), ext.data());
  EXPECT_EQ(reinterpret_cast<EXTLOGPEN*>(ext.data())->elpStyleEntry[1], 3u);
  LOGFONTW lf{};
  lf.lfHeight = -12;
  std::memcpy(lf.lfFaceName, u"Courier", 16);
  HFONT font = CreateFontIndirectW(&lf);
  LOGFONTW fb{};
  EXPECT_EQ(GetObjectW(font, sizeof fb, &fb), int(sizeof fb));
  EXPECT_EQ(fb.lfHeight, -12);
  const BYTE rows[4] = {0xA0, 0, 0x50, 0};
  HBITMAP bm = CreateBitmap(4, 2, 1, 1, rows);
  BITMAP info{};
  GetObjectW(bm, sizeof info, &info);
  EXPECT_EQ(info.bmWidthBytes, 2);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  ASSERT_EQ(GetDIBits(nullptr, bm, 0, 2, nullptr, &bi, DIB_RGB_COLORS), 1);
  EXPECT_EQ(bi.bmiHeader.biBitCount, 1);
  BYTE out[8] = {};
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[2];
  } full{bi.bmiHeader, {}};
  ASSERT_EQ(GetDIBits(nullptr, bm, 0, 2, out, reinterpret_cast<BITMAPINFO*>(&full), DIB_RGB_COLORS), 2);
  EXPECT_EQ(out[0], 0x50) << "scan 0 is the bottom row";
  EXPECT_EQ(out[4], 0xA0);
  // Stock objects survive DeleteObject.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), DWORD(OBJ_PEN));
  for (HGDIOBJ o : {HGDIOBJ(brush), HGDIOBJ(pen), HGDIOBJ(font), HGDIOBJ(bm)}) EXPECT_TRUE(DeleteObject(o));
}

TEST_F(Gdi, DeeperBitmapsReadAsTwoColourDibs) {
  // Black, white, dark red, light yellow: each pixel becomes the nearer of black and white.
  const DWORD pixels[4] = {0x000000, 0xFFFFFF, 0x400000, 0xFFFFC0};
  HBITMAP colour = CreateBitmap(4, 1, 1, 32, pixels);
  ASSERT_NE(colour, nullptr);
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD c[2];
  } dib{};
  dib.h.biSize = sizeof(BITMAPINFOHEADER);
  dib.h.biWidth = 4;
  dib.h.biHeight = 1;
  dib.h.biPlanes = 1;
  dib.h.biBitCount = 1;
  BYTE row[4] = {};
  ASSERT_EQ(GetDIBits(nullptr, colour, 0, 1, row, reinterpret_cast<BITMAPINFO*>(&dib), DIB_RGB_COLORS), 1);
  EXPECT_EQ(row[0], 0x50);
  EXPECT_EQ(dib.c[0].rgbRed, 0);
  EXPECT_EQ(dib.c[1].rgbBlue, 255);
  // Other depths are still read only as the bitmap holds them.
  dib.h.biBitCount = 8;
  EXPECT_EQ(GetDIBits(nullptr, colour, 0, 1, row, reinterpret_cast<BITMAPINFO*>(&dib), DIB_RGB_COLORS), 0);
  DeleteObject(colour);
}

}  // namespace

namespace {

// A font is matched to a face once for the process, not by every DC that measures with
// it; a face the Fonts folder gains later is found by the next DC.
TEST_F(Gdi, AFontsFaceIsPickedOnceUntilTheFontsFolderChanges) {
  LOGFONTW lf{};
  lf.lfHeight = -40;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT f = CreateFontIndirectW(&lf);
  auto measure = [&] {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, f);
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    DeleteDC(dc);
    return tm;
  };
  const uint64_t picked = qz::FontFacesPicked();
  const TEXTMETRICW regular = measure();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(measure().tmAveCharWidth, regular.tmAveCharWidth);
  EXPECT_EQ(qz::FontFacesPicked(), picked + 1);
  // The folder's only face of the family is its bold one: the regular font takes it.
  const std::filesystem::path folder = qz::HostPath(u"C:\\WINDOWS\\Fonts");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", folder / "mybold.ttf");
  const TEXTMETRICW bold = measure();
  EXPECT_GT(bold.tmAveCharWidth, regular.tmAveCharWidth);
  EXPECT_EQ(measure().tmAveCharWidth, bold.tmAveCharWidth);
  EXPECT_EQ(qz::FontFacesPicked(), picked + 2);
  DeleteObject(f);
}

TEST_F(Gdi, FontsInstalledForTheProcessComeAndGo) {
  const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(qz::test::Installed({font.c_str()}));
  const std::string copy = root_.path() + "/TTR1.tmp", resource = root_.path() + "/FOR1.tmp";
  {
    std::ifstream in(font, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_TRUE(CreateScalableFontResourceA(1, resource.c_str(), copy.c_str(), nullptr));
  EXPECT_FALSE(CreateScalableFontResourceA(1, resource.c_str(), copy.c_str(), nullptr)) << "the resource exists";
  EXPECT_EQ(AddFontResourceA(resource.c_str()), 1);
  HDC dc = Open();
  LOGFONTW lf{};
  lf.lfHeight = -40;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT f = CreateFontIndirectW(&lf);
  SelectObject(dc, f);
  WCHAR face[LF_FACESIZE] = {};
  EXPECT_GT(GetTextFaceW(dc, LF_FACESIZE, face), 0);
  EXPECT_EQ(std::u16string(face), u"DejaVu Sans");
  DeleteDC(dc);
  DeleteObject(f);
  EXPECT_TRUE(RemoveFontResourceA(resource.c_str()));
  EXPECT_FALSE(RemoveFontResourceA(resource.c_str()));
  // What is not a font is refused: a text file, a resource naming one, a truncated resource.
  const std::string text = root_.path() + "/note.txt", bad = root_.path() + "/FOR2.tmp",
                    cut = root_.path() + "/FOR3.tmp";
  std::ofstream(text) << "not a font";
  std::ofstream(bad, std::ios::binary) << "QZFOT1\r\n" << text;
  std::ofstream(cut, std::ios::binary) << "QZFOT1\r\n";
  EXPECT_FALSE(CreateScalableFontResourceA(1, (root_.path() + "/FOR4.tmp").c_str(), text.c_str(), nullptr));
  for (const std::string& f2 : {text, bad, cut}) {
    EXPECT_EQ(AddFontResourceA(f2.c_str()), 0) << f2;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << f2;
  }
}

}  // namespace

namespace {

// A glyph outline's records as GetGlyphOutlineW hands them out.
struct Contour {
  POINT start;  // pixels, y up, rounded
  std::vector<std::pair<WORD, std::vector<POINT>>> records;
};

double Fixed(const FIXED& f) { return f.value + f.fract / 65536.0; }

std::vector<Contour> ParseOutline(const std::vector<BYTE>& bytes) {
  std::vector<Contour> out;
  size_t at = 0;
  while (at < bytes.size()) {
    TTPOLYGONHEADER h;
    EXPECT_LE(at + sizeof h, bytes.size());
    std::memcpy(&h, bytes.data() + at, sizeof h);
    EXPECT_EQ(h.dwType, DWORD(TT_POLYGON_TYPE));
    EXPECT_LE(at + h.cb, bytes.size());
    Contour c{{LONG(std::lround(Fixed(h.pfxStart.x))), LONG(std::lround(Fixed(h.pfxStart.y)))}, {}};
    size_t r = at + sizeof h;
    while (r < at + h.cb) {
      WORD head[2];
      std::memcpy(head, bytes.data() + r, sizeof head);
      std::vector<POINT> pts;
      for (WORD i = 0; i < head[1]; ++i) {
        POINTFX p;
        std::memcpy(&p, bytes.data() + r + 4 + i * sizeof p, sizeof p);
        pts.push_back(POINT{LONG(std::lround(Fixed(p.x))), LONG(std::lround(Fixed(p.y)))});
      }
      c.records.emplace_back(head[0], pts);
      r += 4 + head[1] * sizeof(POINTFX);
    }
    EXPECT_EQ(r, at + h.cb);
    out.push_back(c);
    at += h.cb;
  }
  return out;
}

TEST_F(Gdi, GlyphOutlinesComeInTheRasterizersOwnForm) {
  HDC ic = CreateICW(nullptr, kPrinter, nullptr, nullptr);
  ASSERT_NE(ic, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -200;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(ic, font);
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS gm{};
  auto outline = [&](UINT ch, UINT format, const MAT2& m) {
    const DWORD size = GetGlyphOutlineW(ic, ch, format, &gm, 0, nullptr, &m);
    EXPECT_NE(size, GDI_ERROR);
    std::vector<BYTE> bytes(size == GDI_ERROR ? 0 : size);
    if (!bytes.empty()) EXPECT_EQ(GetGlyphOutlineW(ic, ch, format, &gm, size, bytes.data(), &m), size);
    return bytes;
  };

  // A round letter: two contours of quadratic splines (and lines), within its black box.
  const std::vector<Contour> o = ParseOutline(outline(u'O', GGO_NATIVE, identity));
  ASSERT_EQ(o.size(), 2u);
  const GLYPHMETRICS round = gm;
  bool spline = false;
  for (const Contour& c : o)
    for (const auto& [type, pts] : c.records) {
      EXPECT_TRUE(type == TT_PRIM_LINE || type == TT_PRIM_QSPLINE) << type;
      spline |= type == TT_PRIM_QSPLINE && pts.size() > 2;  // runs of splines share their implied points
      for (const POINT& p : pts) {
        EXPECT_GE(p.x, round.gmptGlyphOrigin.x);
        EXPECT_LE(p.x, round.gmptGlyphOrigin.x + LONG(round.gmBlackBoxX));
        EXPECT_LE(p.y, round.gmptGlyphOrigin.y);
        EXPECT_GE(p.y, round.gmptGlyphOrigin.y - LONG(round.gmBlackBoxY));
      }
    }
  EXPECT_TRUE(spline);
  EXPECT_GT(round.gmBlackBoxY, 140u);  // a capital of an em of 200 pixels
  EXPECT_GT(round.gmCellIncX, 0);
  EXPECT_EQ(round.gmCellIncY, 0);
  // As cubic Beziers: lines and cubic records only, points in threes.
  for (const Contour& c : ParseOutline(outline(u'O', GGO_BEZIER, identity)))
    for (const auto& [type, pts] : c.records) {
      EXPECT_TRUE(type == TT_PRIM_LINE || type == TT_PRIM_CSPLINE) << type;
      if (type == TT_PRIM_CSPLINE) EXPECT_EQ(pts.size() % 3, 0u);
    }
  // A quarter turn counterclockwise: the box turns with the outline, the advance points up.
  const MAT2 turn{{0, 0}, {0, 1}, {0, -1}, {0, 0}};
  ParseOutline(outline(u'O', GGO_NATIVE, turn));
  EXPECT_EQ(gm.gmBlackBoxX, round.gmBlackBoxY);
  EXPECT_EQ(gm.gmBlackBoxY, round.gmBlackBoxX);
  EXPECT_EQ(gm.gmCellIncX, 0);
  EXPECT_EQ(gm.gmCellIncY, round.gmCellIncX);
  // A blank: metrics only, a one-pixel box, no outline.
  EXPECT_EQ(GetGlyphOutlineW(ic, u' ', GGO_NATIVE, &gm, 0, nullptr, &identity), 0u);
  EXPECT_EQ(gm.gmBlackBoxX, 1u);
  EXPECT_GT(gm.gmCellIncX, 0);
  // Too small a buffer, no matrix, a bitmap asked for: refused.
  BYTE small[8];
  EXPECT_EQ(GetGlyphOutlineW(ic, u'O', GGO_NATIVE, &gm, sizeof small, small, &identity), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(ic, u'O', GGO_NATIVE, &gm, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineW(ic, u'O', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity), GDI_ERROR);

  // The same glyph drawn into a path on the information context and read back:
  // a straight-sided letter's corners are the native outline's points, y turned down.
  const std::vector<Contour> l = ParseOutline(outline(u'l', GGO_NATIVE, identity));
  ASSERT_EQ(l.size(), 1u);
  SetTextAlign(ic, TA_BASELINE);
  ASSERT_TRUE(BeginPath(ic));
  ASSERT_TRUE(ExtTextOutW(ic, 0, 0, 0, nullptr, u"l", 1, nullptr));
  ASSERT_TRUE(EndPath(ic));
  const int n = GetPath(ic, nullptr, nullptr, 0);
  ASSERT_GT(n, 0);
  std::vector<POINT> pts(static_cast<size_t>(n));
  std::vector<BYTE> types(static_cast<size_t>(n));
  ASSERT_EQ(GetPath(ic, pts.data(), types.data(), n), n);
  EXPECT_EQ(types.front(), PT_MOVETO);
  EXPECT_TRUE(types.back() & PT_CLOSEFIGURE);
  auto inPath = [&](POINT p) {
    for (const POINT& q : pts)
      if (std::abs(q.x - p.x) <= 1 && std::abs(q.y + p.y) <= 1) return true;
    return false;
  };
  EXPECT_TRUE(inPath(l[0].start));
  for (const auto& [type, rec] : l[0].records) {
    EXPECT_EQ(type, TT_PRIM_LINE);
    for (const POINT& p : rec) EXPECT_TRUE(inPath(p)) << p.x << "," << p.y;
  }
  DeleteDC(ic);
  DeleteObject(font);
}

TEST_F(Gdi, SaveDcKeepsThePathUnderConstruction) {
  HDC dc = OpenPage();
  ASSERT_TRUE(BeginPath(dc));
  MoveToEx(dc, 10, 10, nullptr);
  LineTo(dc, 50, 10);
  const int saved = SaveDC(dc);
  LineTo(dc, 50, 50);
  ASSERT_TRUE(AbortPath(dc));
  ASSERT_TRUE(RestoreDC(dc, saved));
  LineTo(dc, 10, 50);  // the restored path goes on from where it was saved
  ASSERT_TRUE(EndPath(dc));
  POINT pts[4];
  BYTE types[4];
  ASSERT_EQ(GetPath(dc, pts, types, 4), 3);
  EXPECT_EQ(pts[1].x, 50);
  EXPECT_EQ(pts[1].y, 10);
  EXPECT_EQ(pts[2].x, 10);
  EXPECT_EQ(pts[2].y, 50);
  // A path ended before SaveDC comes back ended.
  SaveDC(dc);
  AbortPath(dc);
  EXPECT_EQ(GetPath(dc, nullptr, nullptr, 0), -1);
  RestoreDC(dc, -1);
  EXPECT_EQ(GetPath(dc, nullptr, nullptr, 0), 3);
  ASSERT_TRUE(StrokePath(dc));
  EXPECT_EQ(Calls(), (Lines{"DrvStrokePath clip=trivial brush=000000 cosmetic style=0 mix=0D0D path=M 10,10 L 50,10 L 10,50"}));
  DeleteDC(dc);
}

}  // namespace

namespace {

struct Enumerated {
  std::u16string face, style;
  LONG weight;
  BYTE charset;
  DWORD type;
};

int CALLBACK Collect(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM lParam) {
  auto* out = reinterpret_cast<std::vector<Enumerated>*>(lParam);
  const auto* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(lf);
  out->push_back({elf->elfLogFont.lfFaceName, elf->elfStyle, tm->tmWeight, tm->tmCharSet, type});
  return 1;
}

int CALLBACK StopAtOnce(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM lParam) {
  ++*reinterpret_cast<int*>(lParam);
  return 0;
}

TEST_F(Gdi, FontsAreEnumeratedAndDescribed) {
  HDC dc = Open();
  // Every family once for each character set it has; a face named: each of its styles.
  std::vector<Enumerated> all, styles, ansi, own;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  EXPECT_EQ(EnumFontFamiliesExW(dc, &lf, Collect, LPARAM(&all), 0), 1);
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  EnumFontFamiliesExW(dc, &lf, Collect, LPARAM(&styles), 0);
  lf.lfCharSet = ANSI_CHARSET;
  EnumFontFamiliesExW(dc, &lf, Collect, LPARAM(&ansi), 0);
  EnumFontsW(dc, u"DejaVu Sans", Collect, LPARAM(&own));
  int families = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    families += all[i].face == u"DejaVu Sans";
    for (size_t k = 0; k < i; ++k)
      EXPECT_FALSE(all[k].face == all[i].face && all[k].charset == all[i].charset) << qz::Narrow(all[i].face);
  }
  EXPECT_GE(families, 1) << "DejaVu Sans is listed";
  bool bold = false, regular = false;
  for (const Enumerated& e : styles) {
    EXPECT_EQ(e.face, u"DejaVu Sans");
    EXPECT_EQ(e.type, DWORD(TRUETYPE_FONTTYPE));
    bold |= e.weight == FW_BOLD;
    regular |= e.weight == FW_NORMAL;
  }
  EXPECT_TRUE(bold && regular);
  EXPECT_GT(styles.size(), ansi.size() - 1);
  for (const Enumerated& e : ansi) EXPECT_EQ(e.charset, ANSI_CHARSET);
  ASSERT_FALSE(own.empty());
  EXPECT_LE(own.size(), styles.size());
  // The callback ends the enumeration; an unknown face enumerates nothing.
  int calls = 0;
  EXPECT_EQ(EnumFontFamiliesExW(dc, &lf, StopAtOnce, LPARAM(&calls), 0), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(EnumFontsW(dc, u"No Such Face", StopAtOnce, LPARAM(&calls)), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(EnumFontFamiliesExW(dc, &lf, Collect, LPARAM(&all), 1), 0) << "flags must be 0";
  // The desktop's DC enumerates the same fonts.
  HDC screen = GetDC(GetDesktopWindow());
  ASSERT_NE(screen, nullptr);
  std::vector<Enumerated> onScreen;
  LOGFONTW any{};
  any.lfCharSet = DEFAULT_CHARSET;
  EXPECT_EQ(EnumFontFamiliesExW(screen, &any, Collect, LPARAM(&onScreen), 0), 1);
  EXPECT_EQ(onScreen.size(), all.size());
  ReleaseDC(GetDesktopWindow(), screen);

  // The selected font: outline metrics with its names behind them.
  lf = LOGFONTW{};
  lf.lfHeight = -100;
  std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
  ASSERT_GT(size, sizeof(OUTLINETEXTMETRICW));
  std::vector<BYTE> buffer(size);
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
  ASSERT_EQ(GetOutlineTextMetricsW(dc, size, otm), size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  EXPECT_EQ(otm->otmTextMetrics.tmHeight, tm.tmHeight);
  EXPECT_EQ(otm->otmEMSquare, 2048u);
  EXPECT_NEAR(otm->otmAscent, 76, 2);  // the typographic ascent of 1556 units at 100 pixels an em
  const size_t familyAt = reinterpret_cast<size_t>(otm->otmpFamilyName);
  ASSERT_LT(familyAt, size);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + familyAt)), u"DejaVu Sans");

  // Placement: the widths add up to the extent, the glyphs are the face's own.
  EXPECT_EQ(GetFontLanguageInfo(dc) & GCP_GLYPHSHAPE, 0u) << "a Latin face needs no shaping";
  WCHAR glyphs[4] = {};
  INT dx[4] = {};
  GCP_RESULTSW results{sizeof(GCP_RESULTSW), nullptr, nullptr, dx, nullptr, nullptr, glyphs, 4, 0};
  const DWORD placed = GetCharacterPlacementW(dc, u"Wiki", 4, 0, &results, 0);
  SIZE extent{};
  GetTextExtentPoint32W(dc, u"Wiki", 4, &extent);
  EXPECT_EQ(LOWORD(placed), extent.cx);
  EXPECT_EQ(dx[0] + dx[1] + dx[2] + dx[3], extent.cx);
  EXPECT_EQ(results.nGlyphs, 4u);
  EXPECT_EQ(glyphs[1], glyphs[3]);
  EXPECT_NE(glyphs[0], glyphs[1]);
  results.nGlyphs = 4;
  GetCharacterPlacementW(dc, u"Wiki", 4, dx[0] + dx[1], &results, GCP_MAXEXTENT);
  EXPECT_EQ(results.nMaxFit, 2);

  // A width asked for stretches the face along its baseline only.
  LOGFONTW wide = lf;
  wide.lfWidth = 2 * tm.tmAveCharWidth;
  HFONT stretched = CreateFontIndirectW(&wide);
  SelectObject(dc, stretched);
  TEXTMETRICW tmWide{};
  SIZE wider{};
  GetTextMetricsW(dc, &tmWide);
  GetTextExtentPoint32W(dc, u"Wiki", 4, &wider);
  EXPECT_NEAR(tmWide.tmAveCharWidth, wide.lfWidth, 1);
  EXPECT_EQ(tmWide.tmHeight, tm.tmHeight);
  EXPECT_NEAR(wider.cx, 2 * extent.cx, 4);
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteObject(stretched);
  EXPECT_EQ(GetFontLanguageInfo(reinterpret_cast<HDC>(font)), DWORD(GCP_ERROR));
  DeleteDC(dc);
}

}  // namespace

namespace {

TEST_F(Gdi, MaskedBlitsOnARasterDcKeepThePixelsTheMaskLeavesOut) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr), memory = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  PatBlt(dc, 0, 0, 8, 2, WHITENESS);
  const DWORD black[16] = {};
  HBITMAP picture = CreateBitmap(8, 2, 1, 32, black);
  SelectObject(memory, picture);
  const BYTE rows[4] = {0xF0, 0, 0x0F, 0};  // the left half of the top row, the right half of the bottom one
  HBITMAP mask = CreateBitmap(8, 2, 1, 1, rows);
  ASSERT_TRUE(MaskBlt(dc, 0, 0, 8, 2, memory, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029)));
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(GetPixel(dc, x, 0), x < 4 ? RGB(0, 0, 0) : RGB(255, 255, 255)) << x;
    EXPECT_EQ(GetPixel(dc, x, 1), x < 4 ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x;
  }
  DeleteDC(memory);
  DeleteDC(dc);
  for (HGDIOBJ o : {HGDIOBJ(target), HGDIOBJ(picture), HGDIOBJ(mask)}) DeleteObject(o);
}

// An application's coordinates far out of range: what lies on the surface is drawn,
// the rest clipped, never wrapped round.
TEST_F(Gdi, FarCoordinatesClipAndNeverWrap) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr), memory = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  const DWORD black[16] = {};
  HBITMAP picture = CreateBitmap(8, 2, 1, 32, black);
  SelectObject(memory, picture);
  const BITMAPINFO* dib = &info;
  const int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  struct Case {
    const char* name;
    std::function<void()> draw;
    int firstBlack;  // the columns from here on turn black (8: none)
  };
  const Case cases[] = {
      {"PatBlt to the far right", [&] { PatBlt(dc, 4, 0, kMax, 2, BLACKNESS); }, 4},
      {"PatBlt from the far left", [&] { PatBlt(dc, kMin, 0, kMax, 2, BLACKNESS); }, 8},
      {"BitBlt to the far right", [&] { BitBlt(dc, 4, 0, kMax, 2, memory, 0, 0, SRCCOPY); }, 4},
      {"StretchBlt from far out of the source",
       [&] { StretchBlt(dc, 0, 0, 8, 2, memory, kMax, 0, kMax, 2, SRCCOPY); }, 8},
      {"MaskBlt at the far right",
       [&] {
         const BYTE rows[4] = {0xFF, 0, 0xFF, 0};
         HBITMAP mask = CreateBitmap(8, 2, 1, 1, rows);
         MaskBlt(dc, kMax, 0, 8, 2, memory, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, 0x00AA0029));
         DeleteObject(mask);
       },
       8},
      {"StretchDIBits to the far right",
       [&] { StretchDIBits(dc, 4, 0, kMax, 2, 0, 0, kMax, 2, black, dib, DIB_RGB_COLORS, SRCCOPY); }, 4},
      {"StretchDIBits from far out of the DIB",
       [&] { StretchDIBits(dc, 0, 0, 8, 2, kMax, kMax, kMax, kMax, black, dib, DIB_RGB_COLORS, SRCCOPY); }, 8},
      {"SetDIBitsToDevice from far out of the DIB",
       [&] { SetDIBitsToDevice(dc, 0, 0, 8, 2, kMax, 0, 0, 2, black, dib, DIB_RGB_COLORS); }, 8},
      // Its left edge lies at the end of the fixed-point range: the engine's fill
      // starts at the second column there.
      {"a rectangle from the far left",
       [&] {
         SelectObject(dc, GetStockObject(BLACK_BRUSH));
         Rectangle(dc, kMin, -1, 9, 3);
       },
       1},
      {"SetDIBitsToDevice at the far right",
       [&] { SetDIBitsToDevice(dc, kMax, kMax, 8, 2, 0, 0, 0, 2, black, dib, DIB_RGB_COLORS); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PatBlt(dc, 0, 0, 8, 2, WHITENESS);
    c.draw();
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(GetPixel(dc, x, y), x >= c.firstBlack ? RGB(0, 0, 0) : RGB(255, 255, 255)) << x << "," << y;
  }
  // A DIB whose height is the most negative LONG is refused wherever it comes in.
  BITMAPINFO tall = info;
  tall.bmiHeader.biHeight = kMin;
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 2, 0, 0, 8, 2, black, &tall, DIB_RGB_COLORS, SRCCOPY), 0);
  EXPECT_EQ(CreateDIBSection(nullptr, &tall, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  std::vector<BYTE> packed(sizeof(BITMAPINFOHEADER) + sizeof black);
  std::memcpy(packed.data(), &tall.bmiHeader, sizeof(BITMAPINFOHEADER));
  EXPECT_EQ(CreateDIBPatternBrushPt(packed.data(), DIB_RGB_COLORS), nullptr);
  DeleteDC(memory);
  DeleteDC(dc);
  for (HGDIOBJ o : {HGDIOBJ(target), HGDIOBJ(picture)}) DeleteObject(o);
}

// A raster DC combines source, target and brush by every raster operation, one to
// one and scaled: AND, OR and XOR of a picture over a two-colour target.
TEST_F(Gdi, RasterDcBlitsCombineSourceTargetAndBrush) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  const DWORD source[4] = {0x000000, 0x3060F0, 0xFFFFFF, 0x3060F0};  // 0x00RRGGBB
  BITMAPINFO src{};
  src.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  const DWORD half[2] = {0x3060F0, 0xFFFFFF};
  BITMAPINFO halfInfo{};
  halfInfo.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  auto paint = [&](DWORD rop, bool scaled) {
    PatBlt(dc, 0, 0, 2, 1, BLACKNESS);
    PatBlt(dc, 2, 0, 2, 1, WHITENESS);
    if (scaled)  // two pixels stretched over four
      StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 2, 1, half, &halfInfo, DIB_RGB_COLORS, rop);
    else
      StretchDIBits(dc, 0, 0, 4, 1, 0, 0, 4, 1, source, &src, DIB_RGB_COLORS, rop);
  };
  const COLORREF blue = RGB(0x30, 0x60, 0xF0), white = RGB(255, 255, 255), black = RGB(0, 0, 0);
  paint(SRCPAINT, false);
  EXPECT_EQ(GetPixel(dc, 0, 0), black);
  EXPECT_EQ(GetPixel(dc, 1, 0), blue);
  EXPECT_EQ(GetPixel(dc, 3, 0), white);
  paint(SRCAND, false);
  EXPECT_EQ(GetPixel(dc, 1, 0), black);
  EXPECT_EQ(GetPixel(dc, 2, 0), white);
  EXPECT_EQ(GetPixel(dc, 3, 0), blue);
  paint(SRCINVERT, false);
  EXPECT_EQ(GetPixel(dc, 1, 0), blue);
  EXPECT_EQ(GetPixel(dc, 2, 0), black);
  EXPECT_EQ(GetPixel(dc, 3, 0), RGB(0xCF, 0x9F, 0x0F));
  paint(SRCPAINT, true);
  EXPECT_EQ(GetPixel(dc, 1, 0), blue);
  EXPECT_EQ(GetPixel(dc, 2, 0), white);
  DeleteDC(dc);
  DeleteObject(target);
}

TEST_F(Gdi, MaskedBlitsTakeTheirMaskToTheDriverOrBecomeClips) {
  HDC dc = OpenPage();
  HDC memory = CreateCompatibleDC(nullptr);
  ASSERT_NE(memory, nullptr);
  const DWORD pixels[16] = {};
  HBITMAP picture = CreateBitmap(8, 2, 1, 32, pixels);
  SelectObject(memory, picture);
  ASSERT_EQ(GetCurrentObject(memory, OBJ_BITMAP), picture);
  const BYTE rows[4] = {0xF0, 0, 0x0F, 0};  // the left half of the top row, the right half of the bottom one
  HBITMAP mask = CreateBitmap(8, 2, 1, 1, rows);
  const DWORD transparent = MAKEROP4(SRCCOPY, 0x00AA0029);  // the source where the mask is set
  ASSERT_TRUE(MaskBlt(dc, 10, 10, 8, 2, memory, 0, 0, mask, 0, 0, transparent));
  EXPECT_EQ(Calls(), (Lines{"DrvBitBlt clip=trivial dest=10,10,18,12 source=8x2 from=0,0 mask=8x2 at=0,0 brush=none "
                            "rop=AACC"}));
  // No mask: a plain blit with the foreground operation.
  ASSERT_TRUE(MaskBlt(dc, 10, 10, 8, 2, memory, 0, 0, nullptr, 0, 0, transparent));
  EXPECT_EQ(Calls(), (Lines{"DrvBitBlt clip=trivial dest=10,10,18,12 source=8x2 from=0,0 brush=none rop=CCCC"}));
  // Scaled, the mask is a clip of its set bits around the foreground blit; the
  // background operation leaves the page alone and is not sent.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetViewportExtEx(dc, 10, 10, nullptr);
  ASSERT_TRUE(MaskBlt(dc, 1, 1, 8, 2, memory, 0, 0, mask, 0, 0, transparent));
  EXPECT_EQ(Calls(), (Lines{"DrvStretchBlt clip=complex/2 dest=10,10,90,30 source=8x2 rect=0,0,8,2 mode=1"}));
  // Both operations draw: blackness where the mask is clear.
  ASSERT_TRUE(MaskBlt(dc, 1, 1, 8, 2, memory, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, BLACKNESS)));
  EXPECT_EQ(Calls(), (Lines{"DrvStretchBlt clip=complex/2 dest=10,10,90,30 source=8x2 rect=0,0,8,2 mode=1",
                            "DrvBitBlt clip=complex/6 dest=10,10,90,30 no source brush=none rop=0000"}));
  // A mask that is not monochrome or does not cover the rectangle is refused.
  EXPECT_FALSE(MaskBlt(dc, 1, 1, 8, 2, memory, 0, 0, picture, 0, 0, transparent));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(MaskBlt(dc, 1, 1, 8, 2, memory, 0, 0, mask, 1, 0, transparent));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Calls(), Lines{});
  DeleteDC(memory);
  DeleteObject(picture);
  DeleteObject(mask);
  DeleteDC(dc);
}

TEST_F(Gdi, PaletteIndexedDibsTakeTheDefaultPalettesColours) {
  HDC dc = OpenPage();
  struct {
    BITMAPINFOHEADER h;
    WORD indices[2];
  } info{{sizeof(BITMAPINFOHEADER), 8, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {13, 36}};  // red; 36 wraps to 16, blue
  const BYTE bits[8] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
  ASSERT_EQ(StretchDIBits(dc, 100, 100, 80, 20, 0, 0, 8, 2, bits, reinterpret_cast<BITMAPINFO*>(&info),
                          DIB_PAL_COLORS, SRCCOPY),
            2);
  EXPECT_EQ(Calls(), (Lines{"DrvStretchBlt clip=trivial dest=100,100,180,120 source=8x2 rect=0,0,8,2 mode=1 "
                            "colours=0000FF,FF0000"}));
  DeleteDC(dc);
}

}  // namespace

TEST(GdiPalettes, LogicalPalettesAreKeptSelectedAndDeleted) {
  BYTE buffer[sizeof(LOGPALETTE) + 3 * sizeof(PALETTEENTRY)] = {};
  auto* lp = reinterpret_cast<LOGPALETTE*>(buffer);
  lp->palVersion = 0x300;
  lp->palNumEntries = 4;
  for (int i = 0; i < 4; ++i) lp->palPalEntry[i] = PALETTEENTRY{BYTE(i * 10), BYTE(i * 20), BYTE(i * 30), 0};
  HPALETTE pal = CreatePalette(lp);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(GetObjectType(pal), DWORD(OBJ_PAL));
  WORD count = 0;
  EXPECT_EQ(GetObjectW(pal, sizeof count, &count), int(sizeof count));
  EXPECT_EQ(count, 4);
  PALETTEENTRY got[4] = {};
  EXPECT_EQ(GetPaletteEntries(pal, 1, 8, got), 3u);
  EXPECT_EQ(got[2].peBlue, 90);

  HDC dc = CreateCompatibleDC(nullptr);
  HPALETTE old = SelectPalette(dc, pal, FALSE);
  EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
  EXPECT_EQ(RealizePalette(dc), 0u);  // a true-colour device maps nothing
  EXPECT_EQ(SelectPalette(dc, old, FALSE), pal);
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(pal));
  EXPECT_EQ(GetObjectType(pal), 0u);

  lp->palVersion = 0x200;  // not a palette this system knows
  EXPECT_EQ(CreatePalette(lp), nullptr);
  lp->palVersion = 0x300;
  lp->palNumEntries = 0;
  EXPECT_EQ(CreatePalette(lp), nullptr);
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
}

namespace {

// Underlined text on a raster DC: a bar in the text's colour under the glyphs, as wide as
// the text; without the underline no such bar.
TEST_F(Gdi, UnderlinedTextOnARasterDcDrawsItsBar) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 200, -60, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 255));
  auto longestRun = [&] {
    int longest = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0, run = 0; x < 200; ++x) {
        run = GetPixel(dc, x, y) == RGB(0, 0, 255) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    return longest;
  };
  for (BYTE underline : {0, 1}) {
    PatBlt(dc, 0, 0, 200, 60, WHITENESS);
    LOGFONTW lf{};
    lf.lfHeight = -30;
    lf.lfUnderline = underline;
    std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"link", 4, &extent));
    ASSERT_TRUE(TextOutW(dc, 10, 10, u"link", 4));
    if (underline)
      EXPECT_GE(longestRun(), extent.cx - 2);
    else
      EXPECT_LT(longestRun(), extent.cx / 2);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  DeleteDC(dc);
  DeleteObject(target);
}

}  // namespace

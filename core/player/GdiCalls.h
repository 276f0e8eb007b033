// The GDI calls the player makes on its DC, behind one interface: the program plays
// on a real printer DC; tests and fuzzing play on a recording stand-in that writes
// down every call. Objects that live without a DC (pens, brushes, fonts, regions,
// bitmaps) are made with GDI directly.
#pragma once

#include <windows.h>
#include <wingdi.h>

namespace player {

// Each method mirrors the GDI function of the same name, with its arguments and return value, so a
// caller checks results just as it would with GDI. The two creation calls differ: they take only a
// printer and a DEVMODE. The interface holds no state; what is selected or set lives in the DC,
// and the order GDI demands of its calls is left to the caller.
class GdiCalls {
 public:
  // Virtual, so an implementation can be destroyed through a pointer to this interface.
  virtual ~GdiCalls() = default;
  // Document and pages.
  virtual HDC CreateDCW(LPCWSTR printer, const DEVMODEW* devmode) = 0;
  // An information context answers questions about the printer but cannot be drawn on.
  virtual HDC CreateICW(LPCWSTR printer, const DEVMODEW* devmode) = 0;
  // Changes paper or orientation between pages, not inside one. GDI puts the DC's attributes back
  // to their defaults, so mapping and selected objects must be set again afterwards.
  virtual HDC ResetDCW(HDC dc, const DEVMODEW* devmode) = 0;
  virtual BOOL DeleteDC(HDC dc) = 0;
  // Must be set before StartDoc to have an effect on the job.
  virtual int SetAbortProc(HDC dc, ABORTPROC proc) = 0;
  // A result of zero or less means that no job was started.
  virtual int StartDoc(HDC dc, const DOCINFOW* info) = 0;
  virtual int EndDoc(HDC dc) = 0;
  // Ends the job in place of EndDoc and throws away what it can of the output.
  virtual int AbortDoc(HDC dc) = 0;
  // Drawing belongs between StartPage and its EndPage, and both of these between StartDoc and
  // EndDoc.
  virtual int StartPage(HDC dc) = 0;
  virtual int EndPage(HDC dc) = 0;
  // The sizes are in bytes, and each buffer may be null when its size is 0.
  virtual int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out) = 0;
  virtual int DrawEscape(HDC dc, int code, int inSize, LPCSTR in) = 0;
  virtual int GetDeviceCaps(HDC dc, int index) = 0;
  virtual int SetICMMode(HDC dc, int mode) = 0;
  // Mapping.
  virtual int SetMapMode(HDC dc, int mode) = 0;
  virtual BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) = 0;
  // Window and viewport extents count only in the isotropic and anisotropic map modes, so
  // SetMapMode has to come first.
  virtual BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE old) = 0;
  virtual BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) = 0;
  virtual BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE old) = 0;
  virtual BOOL GetWindowOrgEx(HDC dc, LPPOINT p) = 0;
  virtual BOOL GetWindowExtEx(HDC dc, LPSIZE s) = 0;
  virtual BOOL GetViewportExtEx(HDC dc, LPSIZE s) = 0;
  // Multiplies before it divides, and each divisor must not be zero.
  virtual BOOL ScaleWindowExtEx(HDC dc, int xn, int xd, int yn, int yd, LPSIZE old) = 0;
  // Converts the points in place, through the world transform as well as the mapping.
  virtual BOOL LPtoDP(HDC dc, LPPOINT p, int n) = 0;
  // World transforms need the advanced mode. The DC can go back to the compatible mode only once
  // its transform is the identity again.
  virtual int SetGraphicsMode(HDC dc, int mode) = 0;
  virtual BOOL SetWorldTransform(HDC dc, const XFORM* x) = 0;
  // The mode says on which side the matrix is multiplied, which matters because the two orders
  // give different results.
  virtual BOOL ModifyWorldTransform(HDC dc, const XFORM* x, DWORD mode) = 0;
  // Saves stack up, and each needs its own RestoreDC.
  virtual int SaveDC(HDC dc) = 0;
  // A negative number counts back from the newest save, so -1 undoes the last SaveDC, as the
  // border drawing does; a positive one names a level that SaveDC returned.
  virtual BOOL RestoreDC(HDC dc, int saved) = 0;
  // Clip.
  virtual int SelectClipRgn(HDC dc, HRGN rgn) = 0;
  // Uses up the DC's current path, which must have been ended first.
  virtual BOOL SelectClipPath(HDC dc, int mode) = 0;
  // Copies the clip into a region the caller has already made: 1 means there is one, 0 means none
  // is set and -1 is an error.
  virtual int GetClipRgn(HDC dc, HRGN rgn) = 0;
  // Attributes.
  virtual HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) = 0;
  // Like the other mode setters, returns the earlier value, so a caller can put it back.
  virtual int SetROP2(HDC dc, int rop) = 0;
  virtual int SetBkMode(HDC dc, int mode) = 0;
  virtual COLORREF SetBkColor(HDC dc, COLORREF c) = 0;
  virtual COLORREF SetTextColor(HDC dc, COLORREF c) = 0;
  virtual int SetPolyFillMode(HDC dc, int mode) = 0;
  virtual BOOL SetMiterLimit(HDC dc, FLOAT limit, FLOAT* old) = 0;
  // The new origin applies to the next brush selected, not to the one already in the DC.
  virtual BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old) = 0;
  // After choosing the halftone mode the brush origin should be set again, or brushes may be
  // misaligned.
  virtual int SetStretchBltMode(HDC dc, int mode) = 0;
  virtual UINT SetTextAlign(HDC dc, UINT align) = 0;
  // The extra space is shared out over count break characters in later text, and it stays in force
  // until it is set back to 0.
  virtual BOOL SetTextJustification(HDC dc, int extra, int count) = 0;
  virtual int SetTextCharacterExtra(HDC dc, int extra) = 0;
  virtual BOOL GetColorAdjustment(HDC dc, LPCOLORADJUSTMENT ca) = 0;
  virtual BOOL SetColorAdjustment(HDC dc, const COLORADJUSTMENT* ca) = 0;
  // Drawing.
  virtual BOOL BeginPath(HDC dc) = 0;
  // Closes the bracket that BeginPath opened. Drawing calls in between are collected in the path
  // and do not reach the page.
  virtual BOOL EndPath(HDC dc) = 0;
  // types holds one entry for each point, so both arrays need n elements.
  virtual BOOL PolyDraw(HDC dc, const POINT* p, const BYTE* types, int n) = 0;
  // Starts at the current position and moves it to the last point.
  virtual BOOL PolylineTo(HDC dc, const POINT* p, DWORD n) = 0;
  // Each curve takes three points, two controls and an end, so n must be a multiple of 3. The
  // start is the current position.
  virtual BOOL PolyBezierTo(HDC dc, const POINT* p, DWORD n) = 0;
  virtual BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) = 0;
  virtual BOOL LineTo(HDC dc, int x, int y) = 0;
  // Draws the line back to the figure's start and joins it there; a LineTo to the same point would
  // leave two loose ends.
  virtual BOOL CloseFigure(HDC dc) = 0;
  // Stroking or filling uses up the path, so doing both takes the combined call below.
  virtual BOOL StrokePath(HDC dc) = 0;
  virtual BOOL FillPath(HDC dc) = 0;
  virtual BOOL StrokeAndFillPath(HDC dc) = 0;
  // There is no source here, so only raster operations that do without one will work.
  virtual BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) = 0;
  virtual BOOL BitBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) = 0;
  // The mask must be monochrome. The rop packs two operations, one for where the mask is 1 and one
  // for where it is 0.
  virtual BOOL MaskBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my,
                       DWORD rop) = 0;
  // Returns a count of scan lines, not a BOOL. info has to describe the layout of bits, and usage
  // says whether its colour table holds RGB values or palette indices.
  virtual int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                            const BITMAPINFO* info, UINT usage, DWORD rop) = 0;
  // mesh is an array of rectangles or of triangles depending on mode, and nm counts those shapes,
  // not bytes.
  virtual BOOL GradientFill(HDC dc, PTRIVERTEX v, ULONG nv, PVOID mesh, ULONG nm, ULONG mode) = 0;
  // dx, if given, holds the advance for each character and overrides the font's own widths; n
  // counts UTF-16 units.
  virtual BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* r, LPCWSTR s, UINT n,
                           const INT* dx) = 0;
  // The font selected in the DC, as GDI mapped it.
  virtual BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW tm) = 0;
  // count is in characters and includes the closing NUL.
  virtual int GetTextFaceW(HDC dc, int count, LPWSTR face) = 0;
  // Called with size 0 and a null pointer it returns the number of bytes needed, which is how
  // CheckSelectedFont sizes its buffer.
  virtual UINT GetOutlineTextMetricsW(HDC dc, UINT size, LPOUTLINETEXTMETRICW otm) = 0;
  // data is handed to proc unchanged, and a proc that returns 0 ends the enumeration.
  virtual int EnumFontsW(HDC dc, LPCWSTR face, FONTENUMPROCW proc, LPARAM data) = 0;
};

// The calls made on real DCs, each straight to GDI (a test may stand in for the
// printer's own calls and draw the rest on a raster DC).
class RealGdiCalls : public GdiCalls {
 public:
  // The leading :: matters in every method of this class: without it the name would find the
  // member itself. The driver name is fixed to the print spooler, so printer alone picks the
  // device.
  HDC CreateDCW(LPCWSTR printer, const DEVMODEW* devmode) override { return ::CreateDCW(u"winspool", printer, nullptr, devmode); }
  HDC CreateICW(LPCWSTR printer, const DEVMODEW* devmode) override { return ::CreateICW(u"winspool", printer, nullptr, devmode); }
  HDC ResetDCW(HDC dc, const DEVMODEW* devmode) override { return ::ResetDCW(dc, devmode); }
  BOOL DeleteDC(HDC dc) override { return ::DeleteDC(dc); }
  int SetAbortProc(HDC dc, ABORTPROC proc) override { return ::SetAbortProc(dc, proc); }
  int StartDoc(HDC dc, const DOCINFOW* info) override { return ::StartDoc(dc, info); }
  int EndDoc(HDC dc) override { return ::EndDoc(dc); }
  int AbortDoc(HDC dc) override { return ::AbortDoc(dc); }
  int StartPage(HDC dc) override { return ::StartPage(dc); }
  int EndPage(HDC dc) override { return ::EndPage(dc); }
  int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out) override { return ::ExtEscape(dc, code, inSize, in, outSize, out); }
  int DrawEscape(HDC dc, int code, int inSize, LPCSTR in) override { return ::DrawEscape(dc, code, inSize, in); }
  int GetDeviceCaps(HDC dc, int index) override { return ::GetDeviceCaps(dc, index); }
  int SetICMMode(HDC dc, int mode) override { return ::SetICMMode(dc, mode); }
  int SetMapMode(HDC dc, int mode) override { return ::SetMapMode(dc, mode); }
  BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) override { return ::SetWindowOrgEx(dc, x, y, old); }
  BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE old) override { return ::SetWindowExtEx(dc, x, y, old); }
  BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) override { return ::SetViewportOrgEx(dc, x, y, old); }
  BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE old) override { return ::SetViewportExtEx(dc, x, y, old); }
  BOOL GetWindowOrgEx(HDC dc, LPPOINT p) override { return ::GetWindowOrgEx(dc, p); }
  BOOL GetWindowExtEx(HDC dc, LPSIZE s) override { return ::GetWindowExtEx(dc, s); }
  BOOL GetViewportExtEx(HDC dc, LPSIZE s) override { return ::GetViewportExtEx(dc, s); }
  BOOL ScaleWindowExtEx(HDC dc, int xn, int xd, int yn, int yd, LPSIZE old) override { return ::ScaleWindowExtEx(dc, xn, xd, yn, yd, old); }
  BOOL LPtoDP(HDC dc, LPPOINT p, int n) override { return ::LPtoDP(dc, p, n); }
  int SetGraphicsMode(HDC dc, int mode) override { return ::SetGraphicsMode(dc, mode); }
  BOOL SetWorldTransform(HDC dc, const XFORM* x) override { return ::SetWorldTransform(dc, x); }
  BOOL ModifyWorldTransform(HDC dc, const XFORM* x, DWORD mode) override { return ::ModifyWorldTransform(dc, x, mode); }
  int SaveDC(HDC dc) override { return ::SaveDC(dc); }
  // The save level goes through untouched, so relative values such as -1 keep their meaning.
  BOOL RestoreDC(HDC dc, int saved) override { return ::RestoreDC(dc, saved); }
  int SelectClipRgn(HDC dc, HRGN rgn) override { return ::SelectClipRgn(dc, rgn); }
  BOOL SelectClipPath(HDC dc, int mode) override { return ::SelectClipPath(dc, mode); }
  int GetClipRgn(HDC dc, HRGN rgn) override { return ::GetClipRgn(dc, rgn); }
  // Returns the object that was replaced, which callers keep and select again before they delete
  // their own.
  HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) override { return ::SelectObject(dc, obj); }
  int SetROP2(HDC dc, int rop) override { return ::SetROP2(dc, rop); }
  int SetBkMode(HDC dc, int mode) override { return ::SetBkMode(dc, mode); }
  COLORREF SetBkColor(HDC dc, COLORREF c) override { return ::SetBkColor(dc, c); }
  COLORREF SetTextColor(HDC dc, COLORREF c) override { return ::SetTextColor(dc, c); }
  int SetPolyFillMode(HDC dc, int mode) override { return ::SetPolyFillMode(dc, mode); }
  BOOL SetMiterLimit(HDC dc, FLOAT limit, FLOAT* old) override { return ::SetMiterLimit(dc, limit, old); }
  BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old) override { return ::SetBrushOrgEx(dc, x, y, old); }
  int SetStretchBltMode(HDC dc, int mode) override { return ::SetStretchBltMode(dc, mode); }
  UINT SetTextAlign(HDC dc, UINT align) override { return ::SetTextAlign(dc, align); }
  BOOL SetTextJustification(HDC dc, int extra, int count) override { return ::SetTextJustification(dc, extra, count); }
  int SetTextCharacterExtra(HDC dc, int extra) override { return ::SetTextCharacterExtra(dc, extra); }
  BOOL GetColorAdjustment(HDC dc, LPCOLORADJUSTMENT ca) override { return ::GetColorAdjustment(dc, ca); }
  BOOL SetColorAdjustment(HDC dc, const COLORADJUSTMENT* ca) override { return ::SetColorAdjustment(dc, ca); }
  BOOL BeginPath(HDC dc) override { return ::BeginPath(dc); }
  BOOL EndPath(HDC dc) override { return ::EndPath(dc); }
  BOOL PolyDraw(HDC dc, const POINT* p, const BYTE* types, int n) override { return ::PolyDraw(dc, p, types, n); }
  BOOL PolylineTo(HDC dc, const POINT* p, DWORD n) override { return ::PolylineTo(dc, p, n); }
  BOOL PolyBezierTo(HDC dc, const POINT* p, DWORD n) override { return ::PolyBezierTo(dc, p, n); }
  BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) override { return ::MoveToEx(dc, x, y, old); }
  BOOL LineTo(HDC dc, int x, int y) override { return ::LineTo(dc, x, y); }
  BOOL CloseFigure(HDC dc) override { return ::CloseFigure(dc); }
  BOOL StrokePath(HDC dc) override { return ::StrokePath(dc); }
  BOOL FillPath(HDC dc) override { return ::FillPath(dc); }
  BOOL StrokeAndFillPath(HDC dc) override { return ::StrokeAndFillPath(dc); }
  BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) override { return ::PatBlt(dc, x, y, w, h, rop); }
  BOOL BitBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) override { return ::BitBlt(dc, x, y, w, h, src, sx, sy, rop); }
  BOOL MaskBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my, DWORD rop) override { return ::MaskBlt(dc, x, y, w, h, src, sx, sy, mask, mx, my, rop); }
  int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) override { return ::StretchDIBits(dc, x, y, w, h, sx, sy, sw, sh, bits, info, usage, rop); }
  BOOL GradientFill(HDC dc, PTRIVERTEX v, ULONG nv, PVOID mesh, ULONG nm, ULONG mode) override { return ::GradientFill(dc, v, nv, mesh, nm, mode); }
  BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* r, LPCWSTR s, UINT n, const INT* dx) override { return ::ExtTextOutW(dc, x, y, options, r, s, n, dx); }
  BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW tm) override { return ::GetTextMetricsW(dc, tm); }
  int GetTextFaceW(HDC dc, int count, LPWSTR face) override { return ::GetTextFaceW(dc, count, face); }
  UINT GetOutlineTextMetricsW(HDC dc, UINT size, LPOUTLINETEXTMETRICW otm) override { return ::GetOutlineTextMetricsW(dc, size, otm); }
  // Runs proc during the call, so data may point to a local variable of the caller, as the search
  // for a free font name does.
  int EnumFontsW(HDC dc, LPCWSTR face, FONTENUMPROCW proc, LPARAM data) override { return ::EnumFontsW(dc, face, proc, data); }
};

// The calls made on real DCs.
GdiCalls& RealGdi();

}  // namespace player

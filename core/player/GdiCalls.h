// The GDI calls the player makes on its DC, behind one interface: the program plays
// on a real printer DC; tests and fuzzing play on a recording stand-in that writes
// down every call. Objects that live without a DC (pens, brushes, fonts, regions,
// bitmaps) are made with GDI directly.
#pragma once

#include <windows.h>
#include <wingdi.h>

namespace player {

class GdiCalls {
 public:
  virtual ~GdiCalls() = default;
  // Document and pages.
  virtual HDC CreateDCW(LPCWSTR printer, const DEVMODEW* devmode) = 0;
  virtual HDC CreateICW(LPCWSTR printer, const DEVMODEW* devmode) = 0;
  virtual HDC ResetDCW(HDC dc, const DEVMODEW* devmode) = 0;
  virtual BOOL DeleteDC(HDC dc) = 0;
  virtual int SetAbortProc(HDC dc, ABORTPROC proc) = 0;
  virtual int StartDoc(HDC dc, const DOCINFOW* info) = 0;
  virtual int EndDoc(HDC dc) = 0;
  virtual int AbortDoc(HDC dc) = 0;
  virtual int StartPage(HDC dc) = 0;
  virtual int EndPage(HDC dc) = 0;
  virtual int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out) = 0;
  virtual int GetDeviceCaps(HDC dc, int index) = 0;
  virtual int SetICMMode(HDC dc, int mode) = 0;
  // Mapping.
  virtual int SetMapMode(HDC dc, int mode) = 0;
  virtual BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) = 0;
  virtual BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE old) = 0;
  virtual BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) = 0;
  virtual BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE old) = 0;
  virtual BOOL GetWindowOrgEx(HDC dc, LPPOINT p) = 0;
  virtual BOOL GetWindowExtEx(HDC dc, LPSIZE s) = 0;
  virtual BOOL GetViewportExtEx(HDC dc, LPSIZE s) = 0;
  virtual BOOL ScaleWindowExtEx(HDC dc, int xn, int xd, int yn, int yd, LPSIZE old) = 0;
  virtual BOOL LPtoDP(HDC dc, LPPOINT p, int n) = 0;
  virtual int SetGraphicsMode(HDC dc, int mode) = 0;
  virtual BOOL SetWorldTransform(HDC dc, const XFORM* x) = 0;
  virtual BOOL ModifyWorldTransform(HDC dc, const XFORM* x, DWORD mode) = 0;
  virtual int SaveDC(HDC dc) = 0;
  virtual BOOL RestoreDC(HDC dc, int saved) = 0;
  // Clip.
  virtual int SelectClipRgn(HDC dc, HRGN rgn) = 0;
  virtual BOOL SelectClipPath(HDC dc, int mode) = 0;
  virtual int GetClipRgn(HDC dc, HRGN rgn) = 0;
  // Attributes.
  virtual HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) = 0;
  virtual int SetROP2(HDC dc, int rop) = 0;
  virtual int SetBkMode(HDC dc, int mode) = 0;
  virtual COLORREF SetBkColor(HDC dc, COLORREF c) = 0;
  virtual COLORREF SetTextColor(HDC dc, COLORREF c) = 0;
  virtual int SetPolyFillMode(HDC dc, int mode) = 0;
  virtual BOOL SetMiterLimit(HDC dc, FLOAT limit, FLOAT* old) = 0;
  virtual BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old) = 0;
  virtual int SetStretchBltMode(HDC dc, int mode) = 0;
  virtual UINT SetTextAlign(HDC dc, UINT align) = 0;
  virtual BOOL SetTextJustification(HDC dc, int extra, int count) = 0;
  virtual int SetTextCharacterExtra(HDC dc, int extra) = 0;
  virtual BOOL GetColorAdjustment(HDC dc, LPCOLORADJUSTMENT ca) = 0;
  virtual BOOL SetColorAdjustment(HDC dc, const COLORADJUSTMENT* ca) = 0;
  // Drawing.
  virtual BOOL BeginPath(HDC dc) = 0;
  virtual BOOL EndPath(HDC dc) = 0;
  virtual BOOL PolyDraw(HDC dc, const POINT* p, const BYTE* types, int n) = 0;
  virtual BOOL PolylineTo(HDC dc, const POINT* p, DWORD n) = 0;
  virtual BOOL PolyBezierTo(HDC dc, const POINT* p, DWORD n) = 0;
  virtual BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) = 0;
  virtual BOOL LineTo(HDC dc, int x, int y) = 0;
  virtual BOOL CloseFigure(HDC dc) = 0;
  virtual BOOL StrokePath(HDC dc) = 0;
  virtual BOOL FillPath(HDC dc) = 0;
  virtual BOOL StrokeAndFillPath(HDC dc) = 0;
  virtual BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) = 0;
  virtual BOOL BitBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) = 0;
  virtual BOOL MaskBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my,
                       DWORD rop) = 0;
  virtual int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                            const BITMAPINFO* info, UINT usage, DWORD rop) = 0;
  virtual BOOL GradientFill(HDC dc, PTRIVERTEX v, ULONG nv, PVOID mesh, ULONG nm, ULONG mode) = 0;
  virtual BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* r, LPCWSTR s, UINT n,
                           const INT* dx) = 0;
  // The font selected in the DC, as GDI mapped it.
  virtual BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW tm) = 0;
  virtual int GetTextFaceW(HDC dc, int count, LPWSTR face) = 0;
  virtual UINT GetOutlineTextMetricsW(HDC dc, UINT size, LPOUTLINETEXTMETRICW otm) = 0;
  virtual int EnumFontsW(HDC dc, LPCWSTR face, FONTENUMPROCW proc, LPARAM data) = 0;
};

// The calls made on real DCs.
GdiCalls& RealGdi();

}  // namespace player

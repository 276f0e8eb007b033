// Test support: a GdiCalls that writes down every call the player makes, with its
// numbers, and answers as a 100 dpi printer would (letter, A4 and legal paper, a
// quarter-inch margin all round). Escape answers are set per code.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "GdiCalls.h"

namespace player::test {

// Stands in for GDI: drawing and page calls append their name and integers to a log, then return a
// canned or settable result. The DC handle is ignored, so one mapping state, one selected font and
// one information-context DEVMODE serve all handles. Window and viewport settings feed the LPtoDP
// conversion, the selected font feeds the text records and font metrics, and the DEVMODE last
// given to CreateICW decides the device capabilities. Set results, escape replies and font mapping
// before playing, since they are read at the time of the call. The Get calls, LPtoDP, EnumFontsW
// and SetAbortProc leave no entry in the log.
class RecordingGdi final : public GdiCalls {
 public:
  // The args follow the order in which the override logs them, which can differ from the GDI
  // parameter order. MaskBlt, for example, adds the mask's size and depth after the raster
  // operation.
  struct Call {
    std::string name;
    std::vector<long> args;
  };
  struct Escape {
    int code;
    std::vector<BYTE> data;
  };
  // Nothing in the class empties this list, not even CreateDCW, so a second play on the same
  // object appends to the first one's calls.
  std::vector<Call> calls;
  std::vector<Escape> escapes;
  // A code without an entry answers 0, which in GDI means the escape is not supported. An entry in
  // replies for the same code takes precedence.
  std::map<int, int> answers;  // ExtEscape results by code
  // Escapes that answer in their output: the reply gets the input (as the output
  // buffer starts) and returns the result; the output buffer receives what it leaves.
  std::map<int, std::function<int(std::vector<BYTE>& data)>> replies;
  // The fonts selected into the DC, in order, and how the DC maps the one selected.
  std::vector<LOGFONTW> fonts;
  // Map overwrites face, weight, charset, italic and pitchAndFamily with those of the font asked
  // for before mapFont runs, so the callback need only change what the DC would substitute. Only
  // fullName and trueType reach it with the defaults given here.
  struct MappedFont {
    std::u16string face, fullName;
    LONG weight = FW_NORMAL;
    BYTE charset = ANSI_CHARSET, pitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    bool italic = false, trueType = true;
  };
  // Unset: fonts have no outline metrics. Returns false for a font without them.
  std::function<bool(const LOGFONTW& asked, MappedFont& mapped)> mapFont;
  std::vector<std::u16string> installedFaces;  // what EnumFontsW finds (TrueType)
  // GDI reports a StartDoc failure as zero or less. The call is logged before this value is
  // returned, so a refused StartDoc still appears in calls.
  int startDocResult = 1;
  int endPageResult = 1;
  BOOL bitBltResult = TRUE, maskBltResult = TRUE;
  std::u16string docName, output;
  // Kept for a test to call; the class itself never invokes it.
  ABORTPROC abortProc = nullptr;
  // The header with its colour table, and the pixel rows, of the latest StretchDIBits only. They
  // are replaced even while record is false.
  std::vector<BYTE> lastDib, lastBits;
  // False stops additions to calls, fonts, drawEscapes and texts. The escapes list, the mapping
  // state and the selected font are still updated, so answers stay the same with recording off.
  bool record = true;

  // The calls by name, in order.
  std::vector<Call> Named(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.name);
    return out;
  }

  HDC CreateDCW(LPCWSTR printer, const DEVMODEW* devmode) override {
    Log("CreateDC", {devmode ? devmode->dmDefaultSource : 0});
    // A new DC starts with zero origins and 1:1 extents. The selected font and the information
    // context's DEVMODE are kept.
    state_ = {};
    // A made-up non-null handle that must not be passed to real GDI functions.
    return reinterpret_cast<HDC>(uintptr_t(0x7001));
  }
  HDC CreateICW(LPCWSTR printer, const DEVMODEW* devmode) override {
    // The copy is what Caps reads paper and orientation from. A null devmode leaves the previous
    // copy in force.
    Log("CreateIC", {}); if (devmode) icMode_ = *devmode; return reinterpret_cast<HDC>(uintptr_t(0x7002));
  }
  // Only logged: GetDeviceCaps goes on answering for the DEVMODE last given to CreateICW, whatever
  // paper is set here.
  HDC ResetDCW(HDC dc, const DEVMODEW* devmode) override {
    Log("ResetDC", {devmode ? devmode->dmPaperSize : 0, devmode ? devmode->dmOrientation : 0,
                    devmode ? devmode->dmDefaultSource : 0});
    return dc;
  }
  BOOL DeleteDC(HDC dc) override {
    Log("DeleteDC", {}); return TRUE;
  }
  int SetAbortProc(HDC dc, ABORTPROC proc) override {
    abortProc = proc; return 1;
  }
  int StartDoc(HDC dc, const DOCINFOW* info) override {
    // Null document and output names are stored as empty strings, so a test cannot tell the two
    // apart.
    Log("StartDoc", {}); if (info) { docName = info->lpszDocName ? info->lpszDocName : u""; output = info->lpszOutput ? info->lpszOutput : u""; } return startDocResult;
  }
  int EndDoc(HDC dc) override {
    Log("EndDoc", {}); return 1;
  }
  int AbortDoc(HDC dc) override {
    Log("AbortDoc", {}); return 1;
  }
  int StartPage(HDC dc) override {
    Log("StartPage", {}); return 1;
  }
  int EndPage(HDC dc) override {
    Log("EndPage", {}); return endPageResult;
  }
  int ExtEscape(HDC dc, int code, int inSize, LPCSTR in, int outSize, LPSTR out) override {
    Log("ExtEscape", {code, inSize});
    std::vector<BYTE> data(in ? in : "", in ? in + inSize : "");
    // Stored before the reply runs, because the reply may rewrite data in place and escapes must
    // keep the input as sent.
    escapes.push_back({code, data});
    auto reply = replies.find(code);
    if (reply != replies.end()) {
      const int r = reply->second(data);
      // Copies no more than the caller's buffer holds: 12 bytes left by the reply with an outSize
      // of 4 gives 4. A negative outSize is raised to 0 first, as the cast to size_t would turn it
      // into a huge length.
      if (out) std::memcpy(out, data.data(), std::min<size_t>(size_t(std::max(outSize, 0)), data.size()));
      return r;
    }
    auto it = answers.find(code);
    return it == answers.end() ? 0 : it->second;
  }
  // Figures drawn with DrawEscape, their blocks as the player hands them over.
  std::vector<Escape> drawEscapes;
  int drawEscapeResult = 1;
  int DrawEscape(HDC dc, int code, int inSize, LPCSTR in) override {
    Log("DrawEscape", {code, inSize});
    if (record) drawEscapes.push_back({code, std::vector<BYTE>(in ? in : "", in ? in + inSize : "")});
    return drawEscapeResult;
  }
  int GetDeviceCaps(HDC dc, int index) override {
    return Caps(index);
  }
  int SetICMMode(HDC dc, int mode) override {
    Log("SetICMMode", {long(mode)}); return 1;
  }
  int SetMapMode(HDC dc, int mode) override {
    Log("SetMapMode", {long(mode)}); return 1;
  }
  BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old) override {
    // The old origin is handed out before the new one is stored, so a caller can pass it back
    // later to restore it. The other origin and extent setters work the same way.
    Log("SetWindowOrgEx", {x, y}); if (old) *old = state_.winOrg; state_.winOrg = POINT{x, y}; return TRUE;
  }
  BOOL SetWindowExtEx(HDC dc, int x, int y, LPSIZE old) override {
    Log("SetWindowExtEx", {x, y}); if (old) *old = state_.winExt; state_.winExt = SIZE{x, y}; return TRUE;
  }
  BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old) override {
    Log("SetViewportOrgEx", {x, y}); if (old) *old = state_.vpOrg; state_.vpOrg = POINT{x, y}; return TRUE;
  }
  BOOL SetViewportExtEx(HDC dc, int x, int y, LPSIZE old) override {
    Log("SetViewportExtEx", {x, y}); if (old) *old = state_.vpExt; state_.vpExt = SIZE{x, y}; return TRUE;
  }
  BOOL GetWindowOrgEx(HDC dc, LPPOINT p) override {
    if (p) *p = state_.winOrg;
    return TRUE;
  }
  BOOL GetWindowExtEx(HDC dc, LPSIZE s) override {
    if (s) *s = state_.winExt;
    return TRUE;
  }
  BOOL GetViewportExtEx(HDC dc, LPSIZE s) override {
    if (s) *s = state_.vpExt;
    return TRUE;
  }
  BOOL ScaleWindowExtEx(HDC dc, int xn, int xd, int yn, int yd, LPSIZE old) override {
    // Multiplying before dividing keeps the fraction: an extent of 5 scaled by 3/2 becomes 7,
    // where dividing first would leave 5. A zero divisor on either axis leaves both extents alone.
    Log("ScaleWindowExtEx", {xn, xd, yn, yd}); if (old) *old = state_.winExt; if (xd && yd) { state_.winExt.cx = state_.winExt.cx * xn / xd; state_.winExt.cy = state_.winExt.cy * yn / yd; } return TRUE;
  }
  BOOL LPtoDP(HDC dc, LPPOINT p, int n) override {
    // With window extent 600, viewport extent 100, window origin 0 and viewport origin -25, x =
    // 1200 becomes 1200 * 100 / 600 - 25 = 175. The product is taken in 64 bits so that large
    // coordinates do not overflow, and the division truncates. A zero window extent on either axis
    // leaves the points unconverted.
    for (int i = 0; i < n; ++i) { const SIZE we = state_.winExt, ve = state_.vpExt; if (we.cx && we.cy) { p[i].x = LONG((LONGLONG(p[i].x) - state_.winOrg.x) * ve.cx / we.cx + state_.vpOrg.x); p[i].y = LONG((LONGLONG(p[i].y) - state_.winOrg.y) * ve.cy / we.cy + state_.vpOrg.y); } } return TRUE;
  }
  int SetGraphicsMode(HDC dc, int mode) override {
    Log("SetGraphicsMode", {long(mode)}); return 1;
  }
  BOOL SetWorldTransform(HDC dc, const XFORM* x) override {
    // The matrix is neither logged nor applied, so LPtoDP converts by origins and extents alone.
    Log("SetWorldTransform", {}); return TRUE;
  }
  BOOL ModifyWorldTransform(HDC dc, const XFORM* x, DWORD mode) override {
    Log("ModifyWorldTransform", {long(mode)}); return TRUE;
  }
  int SaveDC(HDC dc) override {
    Log("SaveDC", {}); return 1;
  }
  // Logged only: the mapping state and selected font keep the values set since SaveDC.
  BOOL RestoreDC(HDC dc, int saved) override {
    Log("RestoreDC", {long(saved)}); return TRUE;
  }
  int SelectClipRgn(HDC dc, HRGN rgn) override {
    Log("SelectClipRgn", {}); return 1;
  }
  BOOL SelectClipPath(HDC dc, int mode) override {
    Log("SelectClipPath", {long(mode)}); return TRUE;
  }
  int GetClipRgn(HDC dc, HRGN rgn) override {
    // In GDI, 0 means the DC has no clip region, so rgn is left untouched.
    return 0;
  }
  HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) override {
    // The object's type is logged rather than its handle, so tests can compare numbers that do not
    // vary from run to run. The object must be a real GDI object for its type to be read.
    Log("SelectObject", {long(GetObjectType(obj))});
    if (GetObjectType(obj) == OBJ_FONT) {
      LOGFONTW lf{};
      if (GetObjectW(obj, sizeof lf, &lf) == int(sizeof lf)) {
        if (record) fonts.push_back(lf);
        // Updated even when record is false, because the text metrics calls answer for this font.
        font_ = lf;
      }
    }
    return reinterpret_cast<HGDIOBJ>(uintptr_t(0x7100));
  }
  int SetROP2(HDC dc, int rop) override {
    Log("SetROP2", {long(rop)}); return 1;
  }
  int SetBkMode(HDC dc, int mode) override {
    Log("SetBkMode", {long(mode)}); return 1;
  }
  COLORREF SetBkColor(HDC dc, COLORREF c) override {
    Log("SetBkColor", {long(c)}); return 0;
  }
  COLORREF SetTextColor(HDC dc, COLORREF c) override {
    Log("SetTextColor", {long(c)}); return 0;
  }
  int SetPolyFillMode(HDC dc, int mode) override {
    Log("SetPolyFillMode", {long(mode)}); return 1;
  }
  BOOL SetMiterLimit(HDC dc, FLOAT limit, FLOAT* old) override {
    // The cast drops the fraction, so a limit of 10.5 is logged as 10.
    Log("SetMiterLimit", {long(limit)}); return TRUE;
  }
  BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old) override {
    Log("SetBrushOrgEx", {long(x), long(y)}); return TRUE;
  }
  int SetStretchBltMode(HDC dc, int mode) override {
    Log("SetStretchBltMode", {long(mode)}); return 1;
  }
  UINT SetTextAlign(HDC dc, UINT align) override {
    Log("SetTextAlign", {long(align)}); return 0;
  }
  BOOL SetTextJustification(HDC dc, int extra, int count) override {
    Log("SetTextJustification", {long(extra), long(count)}); return TRUE;
  }
  int SetTextCharacterExtra(HDC dc, int extra) override {
    Log("SetTextCharacterExtra", {long(extra)}); return 1;
  }
  BOOL GetColorAdjustment(HDC dc, LPCOLORADJUSTMENT ca) override {
    if (ca) *ca = COLORADJUSTMENT{};
    return TRUE;
  }
  BOOL SetColorAdjustment(HDC dc, const COLORADJUSTMENT* ca) override {
    Log("SetColorAdjustment", {}); return TRUE;
  }
  BOOL BeginPath(HDC dc) override {
    Log("BeginPath", {}); return TRUE;
  }
  BOOL EndPath(HDC dc) override {
    Log("EndPath", {}); return TRUE;
  }
  BOOL PolyDraw(HDC dc, const POINT* p, const BYTE* types, int n) override {
    // The log holds the count, then x, y and type for each point: two points give seven numbers.
    // The braces in v{n} matter, since parentheses would create n zeros instead of one element.
    std::vector<long> v{n}; for (int i = 0; i < n; ++i) { v.push_back(p[i].x); v.push_back(p[i].y); v.push_back(types[i]); } Log("PolyDraw", v); return TRUE;
  }
  BOOL PolylineTo(HDC dc, const POINT* p, DWORD n) override {
    // Only the number of points is logged, not their coordinates; PolyBezierTo does the same.
    Log("PolylineTo", {long(n)}); return TRUE;
  }
  BOOL PolyBezierTo(HDC dc, const POINT* p, DWORD n) override {
    Log("PolyBezierTo", {long(n)}); return TRUE;
  }
  BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) override {
    Log("MoveToEx", {long(x), long(y)}); return TRUE;
  }
  BOOL LineTo(HDC dc, int x, int y) override {
    Log("LineTo", {long(x), long(y)}); return TRUE;
  }
  BOOL CloseFigure(HDC dc) override {
    Log("CloseFigure", {}); return TRUE;
  }
  BOOL StrokePath(HDC dc) override {
    Log("StrokePath", {}); return TRUE;
  }
  BOOL FillPath(HDC dc) override {
    Log("FillPath", {}); return TRUE;
  }
  BOOL StrokeAndFillPath(HDC dc) override {
    Log("StrokeAndFillPath", {}); return TRUE;
  }
  BOOL PatBlt(HDC dc, int x, int y, int w, int h, DWORD rop) override {
    // The shift leaves the operation's index byte: PATCOPY, 0x00F00021, is logged as 0xF0.
    Log("PatBlt", {x, y, w, h, long(rop >> 16)}); return TRUE;
  }
  BOOL BitBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) override {
    // The last number is 1 when a source DC was passed and 0 when it was null.
    Log("BitBlt", {x, y, w, h, long(rop >> 16), sx, sy, src ? 1 : 0}); return bitBltResult;
  }
  BOOL MaskBlt(HDC dc, int x, int y, int w, int h, HDC src, int sx, int sy, HBITMAP mask, int mx, int my, DWORD rop) override {
    BITMAP bm{};
    if (mask) GetObjectW(mask, sizeof bm, &bm);
    // Sixteen bits are kept because a mask blit carries two operations: SRCCOPY in the foreground
    // with 0xAA in the background is logged as 0xAACC. Without a mask, its width, height and depth
    // are logged as zeros.
    Log("MaskBlt", {x, y, w, h, sx, sy, mx, my, long(rop >> 16 & 0xFFFF), long(bm.bmWidth), long(bm.bmHeight), long(bm.bmBitsPixel), src ? 1 : 0});
    return maskBltResult;
  }
  int StretchDIBits(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) override {
    // The saved colour table has biClrUsed entries, so a header that leaves this at 0 saves no
    // colours. Rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, hence 32 bytes.
    // The absolute height covers top-down bitmaps, whose biHeight is negative. Both pointers are
    // read unconditionally and must not be null.
    Log("StretchDIBits", {x, y, w, h, sx, sy, sw, sh, long(rop >> 16)}); lastDib.assign(reinterpret_cast<const BYTE*>(info), reinterpret_cast<const BYTE*>(info) + info->bmiHeader.biSize + 4 * info->bmiHeader.biClrUsed); lastBits.assign(static_cast<const BYTE*>(bits), static_cast<const BYTE*>(bits) + (size_t(info->bmiHeader.biWidth) * info->bmiHeader.biBitCount + 31) / 32 * 4 * size_t(std::abs(info->bmiHeader.biHeight))); return std::abs(info->bmiHeader.biHeight);
  }
  BOOL GradientFill(HDC dc, PTRIVERTEX v, ULONG nv, PVOID mesh, ULONG nm, ULONG mode) override {
    // Mode 2 is the triangle mode with three vertex indices per element; rectangles take two. Two
    // triangles thus have six indices checked, and one that is not below nv ends the whole test
    // process.
    Log("GradientFill", {long(nv), long(nm), long(mode)}); for (ULONG i = 0; i < nm * (mode == 2 ? 3 : 2); ++i) if (static_cast<ULONG*>(mesh)[i] >= nv) std::abort(); return TRUE;
  }
  BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* r, LPCWSTR s, UINT n, const INT* dx) override {
    Log("ExtTextOut", {x, y, long(options), long(n)});
    if (record) {
      // With ETO_PDY every character has a horizontal and a vertical step, so three characters
      // bring six values. Without dx or a string, no steps are read.
      const size_t steps = dx && s ? ((options & ETO_PDY) ? 2 * size_t(n) : size_t(n)) : 0;
      texts.push_back({font_, std::u16string(s ? s : u"", s ? n : 0), options, std::vector<INT>(dx, dx + steps)});
    }
    return TRUE;
  }
  // Each ExtTextOut's font, characters, options and steps (pairs with ETO_PDY).
  struct Text {
    // A copy of the font selected at the time of the call, so later selections do not alter it;
    // zero-filled if none was selected yet.
    LOGFONTW font;
    std::u16string chars;
    UINT options = 0;
    std::vector<INT> dx;
  };
  std::vector<Text> texts;
  BOOL GetTextMetricsW(HDC dc, LPTEXTMETRICW tm) override {
    MappedFont m;
    if (!Map(m) || !tm) return FALSE;
    *tm = TEXTMETRICW{};
    tm->tmWeight = m.weight;
    tm->tmItalic = m.italic;
    tm->tmCharSet = m.charset;
    // TMPF_FIXED_PITCH works in reverse: the bit set means variable pitch. A variable-pitch Swiss
    // TrueType font therefore gives 0x20 | 1 | 4 | 2 = 0x27, and DEFAULT_PITCH counts as variable
    // too.
    tm->tmPitchAndFamily = BYTE((m.pitchAndFamily & 0xF0) | ((m.pitchAndFamily & 3) == FIXED_PITCH ? 0 : TMPF_FIXED_PITCH) |
                                (m.trueType ? TMPF_TRUETYPE | TMPF_VECTOR : 0));
    return TRUE;
  }
  int GetTextFaceW(HDC dc, int count, LPWSTR face) override {
    MappedFont m;
    if (!Map(m) || !face || count <= 0) return 0;
    // One place is reserved for the terminator: "Arial" with a count of 4 yields "Ari", and the
    // result is 4 because it includes the terminator.
    const size_t n = std::min<size_t>(m.face.size(), size_t(count) - 1);
    std::copy_n(m.face.data(), n, face);
    face[n] = 0;
    return int(n + 1);
  }
  UINT GetOutlineTextMetricsW(HDC dc, UINT size, LPOUTLINETEXTMETRICW otm) override {
    MappedFont m;
    if (!Map(m)) return 0;
    // The full name follows the structure in the same block. Callers first pass a null otm to
    // learn this size, then call again with a buffer at least that large; a smaller one gets 0.
    const UINT need = UINT(sizeof(OUTLINETEXTMETRICW) + 2 * (m.fullName.size() + 1));
    if (!otm) return need;
    if (size < need) return 0;
    std::memset(otm, 0, need);
    otm->otmSize = need;
    GetTextMetricsW(dc, &otm->otmTextMetrics);
    // GDI puts an offset from the start of the structure in this pointer field, not an address, so
    // readers must add it to otm.
    otm->otmpFullName = reinterpret_cast<PSTR>(uintptr_t(sizeof(OUTLINETEXTMETRICW)));
    std::memcpy(reinterpret_cast<BYTE*>(otm) + sizeof(OUTLINETEXTMETRICW), m.fullName.c_str(), 2 * (m.fullName.size() + 1));
    return need;
  }
  int EnumFontsW(HDC dc, LPCWSTR face, FONTENUMPROCW proc, LPARAM data) override {
    // Also the result when no face matches, so only the callback being called shows that a face
    // exists.
    int r = 1;
    for (const std::u16string& f : installedFaces) {
      // A null face enumerates the whole list; otherwise the name must match exactly, including
      // case.
      if (face && f != std::u16string(face)) continue;
      LOGFONTW lf{};
      std::copy_n(f.c_str(), std::min<size_t>(f.size() + 1, LF_FACESIZE), lf.lfFaceName);
      lf.lfWeight = FW_NORMAL;
      lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
      TEXTMETRICW tm{};
      tm.tmWeight = FW_NORMAL;
      tm.tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_TRUETYPE | TMPF_VECTOR | FF_SWISS;
      r = proc(&lf, &tm, TRUETYPE_FONTTYPE, data);
      // A callback returning 0 ends the enumeration, and that 0 becomes the result.
      if (!r) break;
    }
    return r;
  }

 private:
  struct State {
    POINT winOrg{}, vpOrg{};
    SIZE winExt{1, 1}, vpExt{1, 1};
  } state_;
  // Zero-filled until CreateICW supplies a DEVMODE, which makes Caps answer for letter portrait.
  DEVMODEW icMode_{};
  LOGFONTW font_{};
  bool Map(MappedFont& m) const {
    if (!mapFont) return false;
    m.face = font_.lfFaceName;
    m.weight = font_.lfWeight;
    m.charset = font_.lfCharSet;
    m.italic = font_.lfItalic != 0;
    m.pitchAndFamily = font_.lfPitchAndFamily;
    // Runs last so that the callback can override the values copied above. It is called for each
    // metrics or face query, so it should give the same answer for the same font.
    return mapFont(font_, m);
  }
  void Log(const char* name, std::vector<long> args) {
    if (record) calls.push_back({name, std::move(args)});
  }
  int Caps(int index) const {
    // Letter at 100 dpi; the paper sizes match those in TestMetrics, and the two must change
    // together for layouts and playback to agree.
    LONG w = 850, h = 1100;
    if (icMode_.dmPaperSize == DMPAPER_A4) w = 827, h = 1169;
    if (icMode_.dmPaperSize == DMPAPER_LEGAL) h = 1400;
    // Swapped after the paper is chosen: legal landscape is 1400 x 850, with a printable area of
    // 1350 x 800 once both 25-pixel margins are taken off.
    if (icMode_.dmOrientation == DMORIENT_LANDSCAPE) std::swap(w, h);
    switch (index) {
      case LOGPIXELSX:
      case LOGPIXELSY: return 100;
      case PHYSICALWIDTH: return w;
      case PHYSICALHEIGHT: return h;
      case PHYSICALOFFSETX:
      case PHYSICALOFFSETY: return 25;
      case HORZRES: return w - 50;
      case VERTRES: return h - 50;
      default: return 0;
    }
  }
};

}  // namespace player::test

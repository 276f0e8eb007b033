// Paths, clips and gradients: path data decoded into GDI paths (or rectangles), clips
// defined and selected by id, gradient fills.
#include <algorithm>
#include <cstring>

#include "JournalCoders.h"
#include "PlayerInternal.h"

namespace player {

using namespace journal;

// ---------------------------------------------------------------- paths and clips
bool Player::DecodePath(const BYTE* data, size_t size, bool pureFill) {
  // The data is parsed in full before the DC is touched, so malformed data fails here with the
  // mapping unchanged.
  std::vector<PathChunk> chunks;
  if (!DecodePathData(data, size, chunks, kMaxPathPoints)) return Fail("malformed path data");
  POINT org{};
  gdi_.GetWindowOrgEx(dc_, &org);
  // Points come in sixteenths of a page unit. Window origin and extents both grow by 16, so one
  // logical unit becomes a sixteenth and the points need no rounding. rotationExtent_ grows alike
  // to stay in the same units, and all three are put back after EndPath.
  gdi_.SetWindowOrgEx(dc_, org.x * 16, org.y * 16, nullptr);
  gdi_.ScaleWindowExtEx(dc_, 16, 1, 16, 1, nullptr);
  SIZE vp{};
  gdi_.GetViewportExtEx(dc_, &vp);
  gdi_.SetViewportExtEx(dc_, vp.cx, vp.cy, nullptr);
  rotationExtent_ *= 16;
  gdi_.BeginPath(dc_);
  pathPoints_ = 0;
  std::vector<POINT> points;
  std::vector<BYTE> types;
  points.reserve(256);
  types.reserve(256);
  // Batches flushed before the last hold at least 254 points, so a batch of 4 or 5 points tested
  // as a rectangle is the whole path.
  bool first = pureFill;
  for (const PathChunk& c : chunks) {
    const bool bezier = c.flags & PD_BEZIERS;
    size_t k = 0;
    if (c.flags & PD_BEGINSUBPATH && !c.points.empty()) {
      if (points.size() + 1 > 256) FlushPathPoints(points, types, first);
      points.push_back(Turn(POINT{c.points[0].x, c.points[0].y}));
      types.push_back(PT_MOVETO);
      k = 1;
    }
    while (k < c.points.size()) {
      // A Bezier segment's three points must reach GDI in one call: with 255 points held, 255 + 3
      // passes 256, so the batch is flushed first.
      const size_t unit = bezier ? std::min<size_t>(3, c.points.size() - k) : 1;
      if (points.size() + unit > 256) FlushPathPoints(points, types, first);
      for (size_t u = 0; u < unit; ++u, ++k) {
        points.push_back(Turn(POINT{c.points[k].x, c.points[k].y}));
        types.push_back(bezier ? PT_BEZIERTO : PT_LINETO);
      }
    }
    // The close flag rides on the last point gathered, so a chunk without points closes the figure
    // before it, and does nothing when no points are held.
    if ((c.flags & PD_CLOSEFIGURE) && !types.empty()) types.back() |= PT_CLOSEFIGURE;
  }
  FlushPathPoints(points, types, first);
  gdi_.EndPath(dc_);
  gdi_.SetWindowOrgEx(dc_, org.x, org.y, nullptr);
  gdi_.ScaleWindowExtEx(dc_, 1, 16, 1, 16, nullptr);
  gdi_.SetViewportExtEx(dc_, vp.cx, vp.cy, nullptr);
  rotationExtent_ /= 16;
  return true;
}

// Hands the gathered points to GDI and empties both vectors for reuse. pureFill is cleared by the
// first batch with points, whether or not it proves a rectangle.
void Player::FlushPathPoints(std::vector<POINT>& points, std::vector<BYTE>& types, bool& pureFill) {
  if (points.empty()) return;
  const bool tryRect = pureFill;
  pureFill = false;
  if (tryRect && rectShortcut_) {
    const size_t n = points.size();
    // A rectangle is one move followed by lines, closed at its last point; a fifth point must
    // repeat the first. The four sides, the closing one included, must each run along an axis.
    bool rect = (n == 4 || n == 5) && types[0] == PT_MOVETO && (types[n - 1] & PT_CLOSEFIGURE);
    for (size_t i = 1; rect && i < n; ++i) rect = (types[i] & ~PT_CLOSEFIGURE) == PT_LINETO;
    if (rect && n == 5) rect = points[4].x == points[0].x && points[4].y == points[0].y;
    for (size_t i = 0; rect && i < 4; ++i) {
      const POINT a = points[i], b = points[(i + 1) % 4];
      rect = a.x == b.x || a.y == b.y;
    }
    if (rect) {
      LONG l = points[0].x, r = points[0].x, t = points[0].y, b = points[0].y;
      for (size_t i = 1; i < 4; ++i) {
        l = std::min(l, points[i].x);
        r = std::max(r, points[i].x);
        t = std::min(t, points[i].y);
        b = std::max(b, points[i].y);
      }
      // Painted at once with the brush already selected, so the brush must be realised before
      // decoding. pathPoints_ stays 0, which keeps PlayPathRecord from filling again.
      gdi_.PatBlt(dc_, l, t, r - l, b - t, PATCOPY);
      points.clear();
      types.clear();
      return;
    }
  }
  // Negative means not yet asked; the driver's answer is then kept as 1 or 0.
  if (ownPaths_ < 0) ownPaths_ = gdi_.ExtEscape(dc_, ESC_JF_POLYDRAW_QUERY, 0, nullptr, 0, nullptr) == 1 ? 1 : 0;
  pathPoints_ += points.size();
  if (!ownPaths_) {
    gdi_.PolyDraw(dc_, points.data(), types.data(), int(points.size()));
  } else {
    size_t i = 0;
    // Splits the batch into runs of one type, each ended early by a close flag. Move, line, line,
    // line with close becomes MoveToEx, PolylineTo of 3 points, CloseFigure. In a run of moves the
    // last one counts, and Bezier points beyond a multiple of three are dropped.
    while (i < points.size()) {
      const BYTE type = types[i] & ~PT_CLOSEFIGURE;
      size_t j = i;
      while (j < points.size() && (types[j] & ~PT_CLOSEFIGURE) == type) {
        ++j;
        if (types[j - 1] & PT_CLOSEFIGURE) break;
      }
      const DWORD n = DWORD(j - i);
      if (type == PT_LINETO) gdi_.PolylineTo(dc_, &points[i], n);
      else if (type == PT_BEZIERTO) gdi_.PolyBezierTo(dc_, &points[i], n - n % 3);
      else gdi_.MoveToEx(dc_, points[j - 1].x, points[j - 1].y, nullptr);
      if (types[j - 1] & PT_CLOSEFIGURE) gdi_.CloseFigure(dc_);
      i = j;
    }
  }
  points.clear();
  types.clear();
}

bool Player::PlayPathRecord(ByteReader& in) {
  const BYTE flags = in.U8();
  const WORD mix = in.U16();
  const DWORD penId = in.U32(), brushId = in.U32(), clipId = in.U32();
  const WORD fillMode = in.U16();
  const DWORD length = in.U32();
  const BYTE* data = in.Take(length);
  if (!in.ok() || !data) return Fail("a path record runs past its end");
  const bool fill = flags & kPathFill, stroke = flags & kPathStroke;
  // Painting directly is allowed only with a real brush, no pen and no path still open;
  // rectShortcut_ adds the condition on the mix mode.
  const bool pureFill = fill && brushId != 0 && penId == 0 && openPaths_ == 0;
  bool ok = true;
  if (brushId == 0) {
    HGDIOBJ prev = gdi_.SelectObject(dc_, GetStockObject(NULL_BRUSH));
    if (!prevBrush_) prevBrush_ = prev;
  } else if (!RealiseBrush(brushId)) {
    ReleaseSelections();
    return false;
  }
  int oldFill = 0;
  if (fill) oldFill = gdi_.SetPolyFillMode(dc_, fillMode == WINDING ? WINDING : ALTERNATE);
  // The low byte is the foreground mode, the high byte the background. 0x0D0D gives R2_COPYPEN
  // (13) twice: opaque, and the rectangle shortcut is allowed. 0x0000 also draws with R2_COPYPEN,
  // but the shortcut tests the raw byte and stays off.
  const BYTE fg = BYTE(mix), bg = BYTE(mix >> 8);
  const int oldRop = gdi_.SetROP2(dc_, fg >= 1 && fg <= 16 ? fg : R2_COPYPEN);
  const int oldBk = gdi_.SetBkMode(dc_, fg == bg ? OPAQUE : TRANSPARENT);
  rectShortcut_ = fg == R2_COPYPEN && fg == bg;
  bool transform = false;
  // The clip goes first because selecting it may play its definition, which can run DecodePath on
  // this same DC and would replace a path already recorded here.
  if (SelectClipById(clipId)) {
    if (DecodePath(data, length, pureFill)) {
      bool draw = true;
      if (penId) {
        draw = RealisePen(penId, &transform);
      } else {
        HGDIOBJ prev = gdi_.SelectObject(dc_, GetStockObject(NULL_PEN));
        if (!prevPen_) prevPen_ = prev;
      }
      // No points means an empty path or a rectangle already painted; neither is an error.
      if (draw && pathPoints_ > 0) {
        if (stroke && fill) gdi_.StrokeAndFillPath(dc_);
        else if (stroke) gdi_.StrokePath(dc_);
        else gdi_.FillPath(dc_);
      }
      if (transform) {
        // GDI refuses to return to GM_COMPATIBLE while a world transform other than identity is
        // set, so the order matters.
        gdi_.ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY);
        gdi_.SetGraphicsMode(dc_, GM_COMPATIBLE);
      }
    } else {
      ok = false;
    }
  } else {
    ok = false;
  }
  if (oldRop) {
    gdi_.SetROP2(dc_, oldRop);
    gdi_.SetBkMode(dc_, oldBk);
  }
  if (fill && oldFill) gdi_.SetPolyFillMode(dc_, oldFill);
  ReleaseSelections();
  return ok && status() == kPlayerOk;
}

// Defines a clip and remembers it as definedClip_. An unknown kind is not a failure: it returns
// true with result set to 1.
bool Player::PlayClipRecord(ByteReader& in, int& result) {
  result = 0;
  const BYTE kind = in.U8();
  const DWORD id = in.U32();
  if (!in.ok()) return Fail("a clip record runs past its end");
  // A clip defined again on the page: its bytes are the record's own, so dropping it
  // keeps the stream in step.
  if (id == definedClip_ && id != 0) return true;
  if (kind == kClipRectangle || kind == kClipRectangles) {
    DWORD count = 1;
    if (kind == kClipRectangles) count = in.U32();
    // Four 32-bit values make 16 bytes a rectangle. The product is taken in 64 bits, as a count of
    // 0x10000000 would wrap to 0 in 32.
    if (!in.ok() || ULONGLONG(count) * 16 > in.remaining()) return Fail("a clip's rectangles run past its record");
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (DWORD i = 0; i < count; ++i) {
      RECT r{in.I32(), in.I32(), in.I32(), in.I32()};
      r = TurnRect(r);
      POINT c[2] = {{r.left, r.top}, {r.right, r.bottom}};
      // Clip regions are in device units. The mapping may reverse an axis, hence the minimum and
      // maximum taken after it.
      gdi_.LPtoDP(dc_, c, 2);
      RECT d{std::min(c[0].x, c[1].x), std::min(c[0].y, c[1].y), std::max(c[0].x, c[1].x), std::max(c[0].y, c[1].y)};
      if (playFlags_ & kPlayTurn180) {
        ++d.left;
        ++d.top;
        --d.right;
        --d.bottom;
      }
      HRGN one = CreateRectRgn(d.left, d.top, d.right, d.bottom);
      CombineRgn(region, region, one, RGN_OR);
      DeleteObject(one);
    }
    gdi_.SelectClipRgn(dc_, nullptr);
    if (clipRegion_) DeleteObject(clipRegion_);
    clipRegion_ = region;
    definedClip_ = id;
    // The DC's clip was just dropped: the next drawing selects its clip again.
    selectedClip_ = DWORD(-1);
    return true;
  }
  if (kind == kClipPath) {
    const DWORD length = in.U32();
    const BYTE* data = in.Take(length);
    if (!data) return Fail("a clip path runs past its record");
    const int oldFill = gdi_.SetPolyFillMode(dc_, ALTERNATE);
    const bool ok = DecodePath(data, length, false);
    // The path is cut with the cell's clip in the DC, and the result is copied into clipRegion_,
    // which must already be a region for GetClipRgn to fill. The clip is then both defined and
    // selected.
    gdi_.SelectClipRgn(dc_, cellClip_);
    if (ok) gdi_.SelectClipPath(dc_, RGN_AND);
    if (!clipRegion_) clipRegion_ = CreateRectRgn(0, 0, 0, 0);
    gdi_.GetClipRgn(dc_, clipRegion_);
    if (oldFill) gdi_.SetPolyFillMode(dc_, oldFill);
    if (!ok) return false;
    selectedClip_ = definedClip_ = id;
    return true;
  }
  result = 1;
  return true;
}

// Selects a clip, playing its definition first if another one is held. Id 0 stands for the cell's
// clip alone.
bool Player::SelectClipById(DWORD id) {
  if (id == selectedClip_) return true;
  if (id == 0) {
    gdi_.SelectClipRgn(dc_, cellClip_);
    selectedClip_ = 0;
    return true;
  }
  if (id != definedClip_ && !PlayDefinition(id, JREC_CLIP)) return false;
  // A path clip selects itself while being defined; a rectangle clip still has to be cut with the
  // cell and selected below.
  if (selectedClip_ == id) return true;
  if (!clipRegion_) return Fail("a clip without a region");
  if (cellClip_) CombineRgn(clipRegion_, clipRegion_, cellClip_, RGN_AND);
  gdi_.SelectClipRgn(dc_, clipRegion_);
  selectedClip_ = id;
  return true;
}

bool Player::PlayGradientRecord(ByteReader& in) {
  const DWORD nv = in.U32(), nm = in.U32(), mode = in.U32(), clip = in.U32();
  const BYTE hasOrigin = in.U8();
  POINT origin{};
  if (hasOrigin == 1) origin = POINT{in.I32(), in.I32()};
  if (!in.ok() || mode > 2 || ULONGLONG(nv) * 16 > in.remaining()) return Fail("a gradient runs past its record");
  std::vector<TRIVERTEX> v(nv);
  for (TRIVERTEX& t : v) {
    POINT p{in.I32(), in.I32()};
    p = Turn(p);
    t.x = p.x;
    t.y = p.y;
    t.Red = in.U16();
    t.Green = in.U16();
    t.Blue = in.U16();
    t.Alpha = in.U16();
  }
  // Triangles take three vertex indices each, rectangles two, at 4 bytes an index.
  const size_t per = mode == 2 ? 3 : 2;
  if (ULONGLONG(nm) * per * 4 > in.remaining()) return Fail("a gradient's mesh runs past its record");
  std::vector<ULONG> mesh(size_t(nm) * per);
  const BYTE* indices = in.Take(4 * mesh.size());
  std::string why;
  // The indices are judged against the vertex count before they are copied or reach GradientFill.
  if (!JudgeGradientMesh(indices, mesh.size(), nv, why)) return Fail(why);
  if (!mesh.empty()) std::memcpy(mesh.data(), indices, 4 * mesh.size());
  if (!SelectClipById(clip)) return false;
  gdi_.SetBrushOrgEx(dc_, origin.x, origin.y, nullptr);
  ULONG m = mode;
  // A rectangle's gradient follows an axis, so a turned page swaps modes 0 and 1. Triangles carry
  // their colours at their corners and need no swap.
  if (mode < 2 && PageTurned()) m = mode ^ 1;
  if (nv && nm) gdi_.GradientFill(dc_, v.data(), nv, mesh.data(), nm, m);
  return true;
}
}  // namespace player

// Clip regions (CLIPOBJ) and their enumeration as rectangles or as a path.
#include "Objects.h"

#include <algorithm>
#include <climits>

namespace qz::engine::detail {

// Describes where a driver may paint and hands that area out as rectangles in batches or as a
// path. Clip's factories choose the complexity and fill in the region, and SetDrawBounds narrows
// the bounds of one drawing. CLIPOBJ_cEnumStart copies the rectangles into order in the direction
// asked and rewinds next; each CLIPOBJ_bEnum call then advances next, so a start must come first.
// CLIPOBJ_ppoGetPath works from the region directly and leaves the enumeration alone.
struct ClipImpl : CLIPOBJ {
  std::vector<RECTL> rects;  // banded: top to bottom, left to right, no overlaps
  RECTL regionBounds{0, 0, 0, 0};
  bool pathUnavailable = false;
  // Enumeration.
  std::vector<RECTL> order;
  size_t next = 0;

  ClipImpl() : CLIPOBJ{} { Register(this, Kind::Clip); }
  ~ClipImpl() { Unregister(this); }
  ClipImpl(const ClipImpl&) = delete;
  ClipImpl& operator=(const ClipImpl&) = delete;
};

namespace {

bool Empty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

// Rectangles that do not meet come out with crossed edges, which Empty recognises: 0..10 with
// 20..30 gives left 20 and right 10.
RECTL Intersect(const RECTL& a, const RECTL& b) {
  return RECTL{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
}

// The union of rectangles as bands: between each pair of neighbouring y edges the
// covered x intervals, merged; equal neighbouring bands are joined.
std::vector<RECTL> Banded(std::span<const RECTL> input) {
  std::vector<RECTL> src;
  for (const RECTL& r : input)
    if (!Empty(r)) src.push_back(r);
  // No source rectangle begins or ends between two neighbouring edges, so each one covers a strip
  // fully or not at all. For example, (0,0,10,10) and (5,5,15,15) give the edges 0, 5, 10, 15 and
  // the strips 0..10, 0..15 and 5..15.
  std::vector<LONG> ys;
  for (const RECTL& r : src) {
    ys.push_back(r.top);
    ys.push_back(r.bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<RECTL> out;
  size_t prevBandStart = 0, prevBandEnd = 0;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG top = ys[i], bottom = ys[i + 1];
    std::vector<std::pair<LONG, LONG>> spans;
    for (const RECTL& r : src)
      if (r.top <= top && r.bottom >= bottom) spans.emplace_back(r.left, r.right);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<LONG, LONG>> merged;
    for (const auto& s : spans) {
      // The spans are sorted by left edge, so comparing with the last one is enough. Spans that
      // only touch are merged too: 0..5 and 5..9 become 0..9.
      if (!merged.empty() && s.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, s.second);
      else
        merged.push_back(s);
    }
    if (merged.empty()) {
      // A strip that nothing covers ends the run, so the next band starts afresh below the gap.
      prevBandStart = prevBandEnd = out.size();
      continue;
    }
    // Join with the band above when it touches and has the same spans.
    bool join = prevBandEnd > prevBandStart && out[prevBandStart].bottom == top &&
                prevBandEnd - prevBandStart == merged.size();
    for (size_t k = 0; join && k < merged.size(); ++k)
      join = out[prevBandStart + k].left == merged[k].first && out[prevBandStart + k].right == merged[k].second;
    if (join) {
      // The band's indices stay as they are, so a third equal strip can extend the same rectangles
      // again.
      for (size_t k = prevBandStart; k < prevBandEnd; ++k) out[k].bottom = bottom;
      continue;
    }
    prevBandStart = out.size();
    for (const auto& s : merged) out.push_back(RECTL{s.first, top, s.second, bottom});
    prevBandEnd = out.size();
  }
  return out;
}

RECTL BoundsOf(const std::vector<RECTL>& rects) {
  if (rects.empty()) return RECTL{0, 0, 0, 0};
  RECTL b = rects.front();
  for (const RECTL& r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

// The rectangles a clip stands for: the region, or for a trivial or rectangular
// clip its bounds.
std::vector<RECTL> RegionOf(const ClipImpl& c) {
  // A complex region comes back whole, whatever the drawing bounds are; the other kinds follow
  // rclBounds and so reflect SetDrawBounds.
  if (c.iDComplexity == DC_COMPLEX) return c.rects;
  if (Empty(c.rclBounds)) return {};
  return {c.rclBounds};
}

}  // namespace
}  // namespace qz::engine::detail

namespace qz::engine {

using detail::ClipImpl;

struct Clip::Impl {
  ClipImpl clip;
};

Clip::Clip() : impl_(std::make_unique<Impl>()) {}
Clip::~Clip() = default;
// The CLIPOBJ lives on the heap behind impl_, so a pointer from get() stays valid when the Clip is
// moved.
Clip::Clip(Clip&&) noexcept = default;
Clip& Clip::operator=(Clip&&) noexcept = default;

Clip Clip::Trivial(const RECTL& bounds) {
  Clip c;
  c.impl_->clip.iDComplexity = DC_TRIVIAL;
  c.impl_->clip.iFComplexity = 0;
  c.impl_->clip.iMode = TC_RECTANGLES;
  c.impl_->clip.rclBounds = bounds;
  c.impl_->clip.regionBounds = bounds;
  return c;
}

Clip Clip::Rect(const RECTL& rect) {
  Clip c;
  c.impl_->clip.iDComplexity = DC_RECT;
  c.impl_->clip.iFComplexity = FC_RECT;
  c.impl_->clip.iMode = TC_RECTANGLES;
  c.impl_->clip.rclBounds = rect;
  c.impl_->clip.regionBounds = rect;
  if (!detail::Empty(rect)) c.impl_->clip.rects.push_back(rect);
  return c;
}

Clip Clip::Region(std::span<const RECTL> rects) {
  std::vector<RECTL> banded = detail::Banded(rects);
  // Input that merges into one rectangle becomes a plain rectangular clip, and input with no area
  // becomes an empty one, so DC_COMPLEX implies at least two rectangles.
  if (banded.size() <= 1) return Rect(banded.empty() ? RECTL{0, 0, 0, 0} : banded.front());
  Clip c;
  ClipImpl& k = c.impl_->clip;
  k.iDComplexity = DC_COMPLEX;
  k.iFComplexity = banded.size() <= 4 ? FC_RECT4 : FC_COMPLEX;
  k.iMode = TC_RECTANGLES;
  k.rects = std::move(banded);
  k.regionBounds = detail::BoundsOf(k.rects);
  k.rclBounds = k.regionBounds;
  return c;
}

Clip& Clip::SetDrawBounds(const RECTL& bounds) {
  ClipImpl& k = impl_->clip;
  // The intersection starts from regionBounds, not from the previous rclBounds, so a second call
  // replaces the first: on a region 0..100, bounds of 0..50 and then 20..80 leave 20..80.
  k.rclBounds = k.iDComplexity == DC_TRIVIAL ? bounds : detail::Intersect(k.regionBounds, bounds);
  return *this;
}

Clip& Clip::SetPathUnavailable(bool unavailable) {
  impl_->clip.pathUnavailable = unavailable;
  return *this;
}

std::vector<RECTL> Clip::Rectangles() const { return detail::RegionOf(impl_->clip); }

CLIPOBJ* Clip::get() const { return &impl_->clip; }

}  // namespace qz::engine

using qz::engine::detail::As;
using qz::engine::detail::ClipImpl;
using qz::engine::detail::Kind;
using qz::engine::detail::PathImpl;

QZAPI ULONG CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection, ULONG cLimit) {
  ClipImpl* c = As<ClipImpl>(pco, Kind::Clip);
  if (!c || iType != CT_RECTANGLES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFF;
  }
  std::vector<RECTL> rects = qz::engine::detail::RegionOf(*c);
  // This matters for complex clips; for the others RegionOf has already returned rclBounds itself.
  if (!bAll) {
    // Only what lies inside the bounds of the drawing.
    std::vector<RECTL> inside;
    for (const RECTL& r : rects) {
      RECTL i = qz::engine::detail::Intersect(r, c->rclBounds);
      if (!qz::engine::detail::Empty(i)) inside.push_back(i);
    }
    rects.swap(inside);
  }
  // Bands run top to bottom and left to right; the direction reverses either.
  bool leftwards = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
  bool upwards = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
  std::vector<std::vector<RECTL>> bands;
  for (const RECTL& r : rects) {
    // The rectangles of a band share their top edge, and cutting them to the bounds moves that
    // edge alike for the whole band, so a new top means a new band.
    if (bands.empty() || bands.back().front().top != r.top) bands.emplace_back();
    bands.back().push_back(r);
  }
  if (upwards) std::reverse(bands.begin(), bands.end());
  c->order.clear();
  for (auto& band : bands) {
    if (leftwards) std::reverse(band.begin(), band.end());
    c->order.insert(c->order.end(), band.begin(), band.end());
  }
  // The list is a copy: changing the bounds later does not affect an enumeration already started.
  c->next = 0;
  // Passing the limit changes only the returned count; the full list is ready for CLIPOBJ_bEnum
  // either way. A limit of 0 means none.
  if (cLimit != 0 && c->order.size() > cLimit) return 0xFFFFFFFF;
  return ULONG(c->order.size());
}

QZAPI BOOL CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pv) {
  ClipImpl* c = As<ClipImpl>(pco, Kind::Clip);
  if (!pv || cj < sizeof(ULONG)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ENUMRECTS* out = reinterpret_cast<ENUMRECTS*>(pv);
  // The count is cleared before the clip is checked, so a driver that ignores the failure finds no
  // rectangles in its buffer.
  out->c = 0;
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The count in front takes 4 bytes and each rectangle 16, so a 36-byte buffer has room for two.
  // Five rectangles then arrive as 2, 2 and 1.
  size_t room = (cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
  if (room == 0 && c->next < c->order.size()) {
    // A buffer without room for one rectangle would never get to the end.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  size_t n = std::min(room, c->order.size() - c->next);
  for (size_t i = 0; i < n; ++i) out->arcl[i] = c->order[c->next + i];
  out->c = ULONG(n);
  c->next += n;
  // TRUE means that more are waiting. The call that returns FALSE may still have delivered the
  // last rectangles, so the caller must use out->c before it stops.
  return c->next < c->order.size();
}

QZAPI PATHOBJ* CLIPOBJ_ppoGetPath(CLIPOBJ* pco) {
  ClipImpl* c = As<ClipImpl>(pco, Kind::Clip);
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Lets the owner of the clip make this call fail as if memory had run out.
  if (c->pathUnavailable) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  PATHOBJ* ppo = EngCreatePath();
  if (!ppo) return nullptr;
  PathImpl* p = static_cast<PathImpl*>(ppo);
  // Each rectangle of the region is one closed figure; the rectangles do not
  // overlap, so either fill rule gives the region.
  for (const RECTL& r : qz::engine::detail::RegionOf(*c)) {
    // Path coordinates are fixed point with four fraction bits, so pixel 10 becomes 160.
    p->MoveTo(POINTFIX{r.left * 16, r.top * 16});
    POINTFIX rest[3] = {{r.right * 16, r.top * 16}, {r.right * 16, r.bottom * 16}, {r.left * 16, r.bottom * 16}};
    // Three lines are enough, because closing the figure draws the left edge back to the start.
    p->LineTo(rest, 3);
    p->Close();
  }
  return ppo;
}

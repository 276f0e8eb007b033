// Brushes (BRUSHOBJ) and their realization by the driver.
#include "Objects.h"

namespace qz::engine::detail {

// Holds the brush a printer driver paints with and has the driver turn a pattern into its own data
// on first use. Brush builds the object and hands out its BRUSHOBJ; the BRUSHOBJ functions find
// the BrushImpl again from that pointer through As. BRUSHOBJ_pvGetRbrush runs the callback, the
// callback takes its memory from BRUSHOBJ_pvAllocRbrush, and the finished buffer stays with the
// brush for later requests.
struct BrushImpl : BRUSHOBJ {
  RealizeBrushCallback realize;
  SURFOBJ* target = nullptr;
  SURFOBJ* pattern = nullptr;
  SURFOBJ* mask = nullptr;
  XLATEOBJ* xlate = nullptr;
  ULONG iHatch = 0;
  COLORREF rgb = 0;
  std::unique_ptr<BYTE[]> realized;  // what the driver keeps for the brush
  std::unique_ptr<BYTE[]> pending;   // allocated while the driver realizes it
  bool realizing = false;
  int calls = 0;

  // The empty braces zero the base, so pvRbrush starts null, which BRUSHOBJ_pvGetRbrush reads as
  // not yet realized.
  BrushImpl() : BRUSHOBJ{} { Register(this, Kind::Brush); }
  ~BrushImpl() { Unregister(this); }
  BrushImpl(const BrushImpl&) = delete;
  BrushImpl& operator=(const BrushImpl&) = delete;
};

}  // namespace qz::engine::detail

namespace qz::engine {

using detail::BrushImpl;

struct Brush::Impl {
  BrushImpl brush;
};

Brush::Brush() : impl_(std::make_unique<Impl>()) {}
Brush::~Brush() = default;
Brush::Brush(Brush&&) noexcept = default;
Brush& Brush::operator=(Brush&&) noexcept = default;

Brush Brush::Solid(ULONG iSolidColor, COLORREF rgb) {
  Brush b;
  b.impl_->brush.iSolidColor = iSolidColor;
  b.impl_->brush.rgb = rgb;
  return b;
}

Brush Brush::Pattern(RealizeBrushCallback realize, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask,
                     XLATEOBJ* xlate, ULONG iHatch, COLORREF rgb) {
  Brush b;
  BrushImpl& k = b.impl_->brush;
  // 0xFFFFFFFF marks a brush without a solid colour. The surfaces and xlate are kept as bare
  // pointers, so they must last until the brush is realized.
  k.iSolidColor = 0xFFFFFFFF;
  k.realize = std::move(realize);
  k.target = target;
  k.pattern = pattern;
  k.mask = mask;
  k.xlate = xlate;
  k.iHatch = iHatch;
  k.rgb = rgb;
  return b;
}

int Brush::RealizeCalls() const { return impl_->brush.calls; }
BRUSHOBJ* Brush::get() const { return &impl_->brush; }

}  // namespace qz::engine

using qz::engine::detail::As;
using qz::engine::detail::BrushImpl;
using qz::engine::detail::Kind;

// Realized brushes are bounded so that a bad size cannot take the process down.
static constexpr ULONG kMaxRealizedBrush = 64u << 20;

QZAPI PVOID BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  BrushImpl* b = As<BrushImpl>(pbo, Kind::Brush);
  if (!b || cj == 0 || cj > kMaxRealizedBrush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  b->pending.reset(new (std::nothrow) BYTE[cj]());
  if (!b->pending) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return b->pending.get();
}

QZAPI PVOID BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
  BrushImpl* b = As<BrushImpl>(pbo, Kind::Brush);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (b->pvRbrush) return b->pvRbrush;
  // A solid brush has no callback to run. A request made from inside the callback gets null
  // instead of recursing.
  if (!b->realize || b->realizing) return nullptr;
  b->realizing = true;
  ++b->calls;
  // With any earlier buffer gone, a non-null pending after the callback proves that this run
  // allocated one.
  b->pending.reset();
  BOOL ok = b->realize(b, b->target, b->pattern, b->mask, b->xlate, b->iHatch);
  b->realizing = false;
  if (!ok || !b->pending) {
    b->pending.reset();
    return nullptr;
  }
  // Moving the owner keeps the address, so what the driver wrote through its pointer is what later
  // calls return.
  b->realized = std::move(b->pending);
  b->pvRbrush = b->realized.get();
  return b->pvRbrush;
}

QZAPI ULONG BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
  BrushImpl* b = As<BrushImpl>(pbo, Kind::Brush);
  if (!b) return 0xFFFFFFFF;
  return b->rgb & 0xFFFFFF;
}

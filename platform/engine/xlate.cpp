// Colour translation between palettes (XLATEOBJ).
#include "Objects.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace qz::engine::detail {

namespace {

// A channel's value scaled to 8 bits from its bit-field mask, and back.
ULONG FromMask(ULONG value, FLONG mask) {
  // An absent channel reads as 0. The test has to come before the shift: countr_zero of 0 is the
  // full bit width, and a shift by that much is undefined.
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  ULONG max = mask >> shift;
  ULONG v = (value & mask) >> shift;
  // Adding half of max rounds to the nearest step. With a 5-bit mask max is 31, and a field of 16
  // gives (16 * 255 + 15) / 31 = 132.
  return max ? (v * 255 + max / 2) / max : 0;
}
ULONG ToMask(ULONG channel, FLONG mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  ULONG max = mask >> shift;
  // Rounds the other way: 132 in a 5-bit field gives (132 * 31 + 127) / 255 = 16 again. The last
  // AND drops bits that fall into a gap of the mask.
  return (((channel * max + 127) / 255) << shift) & mask;
}

// Exchanges red and blue and drops the top byte: 0x112233 becomes 0x332211. It is its own inverse,
// so both conversion directions use it.
ULONG Swap(ULONG c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

}  // namespace

// The result has red in the low byte (0x00BBGGRR), whatever the palette's mode. Callers must look
// at ok, since a returned 0 is also plain black.
ULONG PaletteToRgb(const PaletteData& p, ULONG value, bool* ok) {
  *ok = true;
  switch (p.mode) {
    case PAL_INDEXED:
      if (value < p.colors.size()) return p.colors[value] & 0xFFFFFF;
      *ok = false;
      return 0;
    case PAL_RGB:
      return value & 0xFFFFFF;
    case PAL_BGR:
      return Swap(value & 0xFFFFFF);
    case PAL_BITFIELDS:
      return FromMask(value, p.red) | (FromMask(value, p.green) << 8) | (FromMask(value, p.blue) << 16);
    default:
      *ok = false;
      return 0;
  }
}

// Takes the colour form PaletteToRgb gives. There is no failure flag: an unknown mode and an
// indexed palette without entries both give 0.
ULONG RgbToPalette(const PaletteData& p, ULONG rgb) {
  ULONG r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  switch (p.mode) {
    case PAL_INDEXED: {
      // The nearest entry; the first of equals.
      ULONG best = 0;
      // Negative means no entry has been measured yet. Distances are squared: for 0x808080, black
      // lies at 3 * 128 * 128 = 49152 and white at 3 * 127 * 127 = 48387, so white is taken.
      long bestDistance = -1;
      for (size_t i = 0; i < p.colors.size(); ++i) {
        long dr = long(p.colors[i] & 0xFF) - long(r);
        long dg = long((p.colors[i] >> 8) & 0xFF) - long(g);
        long db = long((p.colors[i] >> 16) & 0xFF) - long(b);
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
          bestDistance = d;
          best = ULONG(i);
        }
      }
      return best;
    }
    case PAL_RGB:
      return rgb & 0xFFFFFF;
    case PAL_BGR:
      return Swap(rgb & 0xFFFFFF);
    case PAL_BITFIELDS:
      return ToMask(r, p.red) | ToMask(g, p.green) | ToMask(b, p.blue);
    default:
      return 0;
  }
}

// An XLATEOBJ that can be found again from its bare pointer through As. It must not be copied: it
// is registered under its own address, and pulXlate may point into its own table.
struct XlateImpl : XLATEOBJ {
  std::vector<ULONG> table;
  std::optional<PaletteData> source;
  std::optional<PaletteData> destination;

  XlateImpl() : XLATEOBJ{} { Register(this, Kind::Xlate); }
  ~XlateImpl() { Unregister(this); }
  XlateImpl(const XlateImpl&) = delete;
  XlateImpl& operator=(const XlateImpl&) = delete;
};

}  // namespace qz::engine::detail

namespace qz::engine {

using detail::XlateImpl;

namespace {
// Numbers start at 1 and are handed out atomically, so translations made on different threads get
// different ones.
ULONG NextUniq() {
  static std::atomic<ULONG> next{1};
  return next++;
}
}  // namespace

struct Xlate::Impl {
  XlateImpl xlate;
};

Xlate::Xlate() : impl_(std::make_unique<Impl>()) { impl_->xlate.iUniq = NextUniq(); }
Xlate::~Xlate() = default;
// A move hands over the Impl and leaves the XLATEOBJ at its address, so pointers from get() stay
// good. The moved-from object has no Impl, and get() must not be called on it.
Xlate::Xlate(Xlate&&) noexcept = default;
Xlate& Xlate::operator=(Xlate&&) noexcept = default;

Xlate Xlate::Trivial() {
  Xlate x;
  x.impl_->xlate.flXlate = XO_TRIVIAL;
  return x;
}

Xlate Xlate::Table(std::vector<ULONG> table) {
  Xlate x;
  XlateImpl& k = x.impl_->xlate;
  // The table is moved in before pulXlate is taken, so the pointer refers to the vector the object
  // keeps.
  k.table = std::move(table);
  k.flXlate = XO_TABLE;
  k.cEntries = ULONG(k.table.size());
  k.pulXlate = k.table.empty() ? nullptr : k.table.data();
  k.iSrcType = PAL_INDEXED;
  return x;
}

// Equal palettes give a trivial translation and an indexed source gives a table. Otherwise neither
// flag is set, and XLATEOBJ_iXlate computes each colour from the two palettes kept here.
std::optional<Xlate> Xlate::Between(HPALETTE source, HPALETTE destination) {
  auto src = PaletteOf(source);
  auto dst = PaletteOf(destination);
  if (!src || !dst) return std::nullopt;
  Xlate x;
  XlateImpl& k = x.impl_->xlate;
  k.iSrcType = USHORT(src->mode);
  k.iDstType = USHORT(dst->mode);
  bool same = src->mode == dst->mode && src->colors == dst->colors && src->red == dst->red &&
              src->green == dst->green && src->blue == dst->blue;
  if (same) {
    k.flXlate = XO_TRIVIAL;
  } else if (src->mode == PAL_INDEXED) {
    k.flXlate = XO_TABLE;
    // One destination colour for each source index, worked out once, so that translating is a
    // plain lookup.
    for (ULONG c : src->colors) k.table.push_back(detail::RgbToPalette(*dst, c & 0xFFFFFF));
    k.cEntries = ULONG(k.table.size());
    k.pulXlate = k.table.data();
  }
  // The palettes are moved only now because the steps above still read them.
  k.source = std::move(src);
  k.destination = std::move(dst);
  return x;
}

XLATEOBJ* Xlate::get() const { return &impl_->xlate; }

}  // namespace qz::engine

using qz::engine::detail::As;
using qz::engine::detail::Kind;
using qz::engine::detail::XlateImpl;

// A null object counts as the identity. 0xFFFFFFFF is the answer for a colour that cannot be
// translated.
QZAPI ULONG XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL)) return iColor;
  if (pxlo->flXlate & XO_TABLE) {
    // Indices outside the table are not colours.
    if (!pxlo->pulXlate || iColor >= pxlo->cEntries) return 0xFFFFFFFF;
    return pxlo->pulXlate[iColor];
  }
  XlateImpl* x = As<XlateImpl>(pxlo, Kind::Xlate);
  if (!x || !x->source || !x->destination) return 0xFFFFFFFF;
  bool ok = false;
  ULONG rgb = qz::engine::detail::PaletteToRgb(*x->source, iColor, &ok);
  return ok ? qz::engine::detail::RgbToPalette(*x->destination, rgb) : 0xFFFFFFFF;
}

// The vector still belongs to the translation object and lives no longer than it does.
QZAPI ULONG* XLATEOBJ_piVector(XLATEOBJ* pxlo) {
  if (!pxlo || !(pxlo->flXlate & XO_TABLE)) return nullptr;
  return pxlo->pulXlate;
}

QZAPI ULONG XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
  XlateImpl* x = As<XlateImpl>(pxlo, Kind::Xlate);
  if (!x) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::optional<qz::engine::PaletteData>* which = nullptr;
  bool fields = false;
  switch (iPal) {
    case XO_SRCPALETTE: which = &x->source; break;
    case XO_DESTPALETTE:
    case XO_DESTDCPALETTE: which = &x->destination; break;
    case XO_SRCBITFIELDS: which = &x->source; fields = true; break;
    case XO_DESTBITFIELDS: which = &x->destination; fields = true; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  // Translations made by Trivial or Table keep no palettes, so they answer 0 here without setting
  // an error.
  if (!*which) return 0;
  const auto& p = **which;
  std::vector<ULONG> entries;
  if (fields) {
    if (p.mode != PAL_BITFIELDS) return 0;
    entries = {p.red, p.green, p.blue};
  } else {
    if (p.mode != PAL_INDEXED) return 0;
    entries = p.colors;
  }
  // A null buffer asks for the count. Otherwise at most cPal entries are written: room for 16 of
  // 256 gets the first 16, and 16 is returned.
  if (!pPal) return ULONG(entries.size());
  ULONG n = std::min<ULONG>(cPal, ULONG(entries.size()));
  for (ULONG i = 0; i < n; ++i) pPal[i] = entries[i];
  return n;
}

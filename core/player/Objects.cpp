// The objects a page draws with: the MRU lists that keep a few of each kind made,
// and the brushes and pens realised from their records.
#include <algorithm>
#include <cstring>

#include "PlayerInternal.h"

namespace player {

using namespace journal;

// ---------------------------------------------------------------- MRU lists
void Player::MruPush(int kind, DWORD id) {
  // The front of the list is the most recently used id and the back is the next to be evicted.
  std::vector<DWORD>& list = mru_[kind];
  // Taking out an id already listed keeps it from filling two places, and means that pushing it
  // again evicts nothing from a full list.
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  if (list.size() >= kMruCapacity) {
    const DWORD last = list.back();
    list.pop_back();
    // Released after the record, so that nothing selected is deleted.
    if (kind == kBrushes) {
      // Eviction gives up the GDI handle but keeps the record in the map, so RealiseBrush can make
      // the brush again without replaying its definition. An angle of -1 matches none of the
      // angles RealiseBrush computes (0, 90, 180, 270).
      auto it = brushes_.find(last);
      if (it != brushes_.end() && it->second->brush) {
        pendingDelete_.push_back(it->second->brush);
        it->second->brush = nullptr;
        it->second->angle = -1;
      }
    } else if (kind == kPens) {
      auto it = pens_.find(last);
      if (it != pens_.end() && it->second->pen) {
        pendingDelete_.push_back(it->second->pen);
        it->second->pen = nullptr;
      }
    } else if (kind == kFonts) {
      auto it = fonts_.find(last);
      if (it != fonts_.end() && it->second->font) {
        pendingDelete_.push_back(it->second->font);
        it->second->font = nullptr;
        it->second->angle = -1;
      }
    }
  }
  list.insert(list.begin(), id);
}

// Reorders but never adds: an id that is not listed, such as a hollow brush's, is left out.
void Player::MruTouch(int kind, DWORD id) {
  std::vector<DWORD>& list = mru_[kind];
  auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return;
  list.erase(it);
  list.insert(list.begin(), id);
}

// The DC gets its original objects back before the queue is emptied, because GDI does not delete a
// pen or brush that is still selected into a DC.
void Player::ReleaseSelections() {
  if (dc_) {
    if (prevBrush_) gdi_.SelectObject(dc_, prevBrush_);
    if (prevPen_) gdi_.SelectObject(dc_, prevPen_);
    if (prevFont_) gdi_.SelectObject(dc_, prevFont_);
  }
  // With these cleared, the next RealiseBrush or RealisePen saves the object it displaces as the
  // one to restore.
  prevBrush_ = prevPen_ = prevFont_ = nullptr;
  for (HGDIOBJ o : pendingDelete_) DeleteObject(o);
  pendingDelete_.clear();
}

void Player::ReleaseObjects() {
  // Must come first: it deselects whatever the maps still own, so the deletions below can succeed.
  ReleaseSelections();
  // A hollow brush holds a stock object, which is not the player's to delete.
  for (auto& [id, b] : brushes_)
    if (b->brush && b->kind != kBrushHollow) DeleteObject(b->brush);
  for (auto& [id, p] : pens_)
    if (p->pen) DeleteObject(p->pen);
  for (auto& [id, f] : fonts_)
    if (f->font) DeleteObject(f->font);
  brushes_.clear();
  pens_.clear();
  fonts_.clear();
  for (auto& l : mru_) l.clear();
}

// ---------------------------------------------------------------- brushes and pens
bool Player::PlayBrushRecord(ByteReader& in) {
  const DWORD id = in.U32();
  const BYTE kind = in.U8();
  in.U8();
  if (!in.ok()) return Fail("a brush record runs past its end");
  // The first definition of an id wins; the rest of a repeated record is left unread.
  if (brushes_.count(id)) return true;
  auto e = std::make_unique<BrushEntry>();
  e->id = id;
  e->kind = kind;
  switch (kind) {
    case kBrushHollow: break;
    case kBrushHatched:
      e->fg = in.U32() & 0xFFFFFF;
      e->bg = in.U32() & 0xFFFFFF;
      e->hatch = in.U16();
      // HS_DIAGCROSS is 5, the last of the six hatch styles, so a stored hatch can index the
      // six-entry turn table in RealiseBrush. The ok() test covers the three reads above it.
      if (!in.ok() || e->hatch > HS_DIAGCROSS) return Fail("a hatched brush of an unknown style");
      // RealisePen and the `solid` result read `colour`, so a hatched brush stands for its
      // foreground there.
      e->colour = e->fg;
      break;
    case kBrushPattern: {
      const DWORD length = in.U32();
      const BYTE* data = in.Take(length);
      if (!data) return Fail("a pattern brush runs past its record");
      // A reader of its own confines the bitmap parser to the bytes this record declares.
      ByteReader bitmap(data, length);
      std::string why;
      if (!ReadRecordedBitmap(bitmap, info_.bitmapSizes, [this](DWORD t) { return FindColourTable(t); }, e->pattern,
                              why))
        return Fail("a pattern brush: " + why);
      const BITMAPINFOHEADER& h = e->pattern.Header();
      if (h.biBitCount == 1) {
        const DWORD* table = reinterpret_cast<const DWORD*>(e->pattern.info.data() + sizeof(BITMAPINFOHEADER));
        e->mono = true;
        e->fg = QuadColour(table[1]);
        e->bg = QuadColour(table[0]);
      }
      break;
    }
    // A solid brush also ends here: it has no record, since RealiseBrush builds it from the id
    // alone.
    default: return Fail("a brush of an unknown kind");
  }
  // Stored last, so a record that fails part way leaves no entry behind.
  brushes_[id] = std::move(e);
  return true;
}

bool Player::RealiseBrush(DWORD id, COLORREF* solid) {
  auto it = brushes_.find(id);
  if (it == brushes_.end()) {
    // A solid brush carries its colour in the low 24 bits of its id, so no definition has to be
    // found.
    if (id & kSolidBrushBit) {
      auto e = std::make_unique<BrushEntry>();
      e->id = id;
      e->kind = kBrushSolid;
      e->colour = id & 0xFFFFFF;
      it = brushes_.emplace(id, std::move(e)).first;
    } else {
      if (!PlayDefinition(id, JREC_BRUSH)) return false;
      // Looked up again because playing the definition may have added the entry; success alone
      // does not prove that it did.
      it = brushes_.find(id);
      if (it == brushes_.end()) return Fail("a brush that is not defined");
    }
  }
  BrushEntry& b = *it->second;
  int angle = 0;
  // Patterned brushes follow the page's turn, while solid and hollow ones stay at 0 and so are not
  // remade for it. The half turn below adds to the quarter turn: 270 + 180 = 450, which becomes
  // 90.
  if ((b.kind == kBrushHatched || b.kind == kBrushPattern) && PageTurned()) angle = (playFlags_ & kPlayTurnDirection) ? 90 : 270;
  if ((b.kind == kBrushHatched || b.kind == kBrushPattern) && (playFlags_ & kPlayTurn180)) angle = (angle + 180) % 360;
  if (b.brush && b.angle == angle) {
    MruTouch(kBrushes, id);
  } else {
    const bool remade = b.brush != nullptr;
    // The old brush may still be selected into the DC, so it is queued for ReleaseSelections
    // instead of deleted here.
    if (b.brush && b.kind != kBrushHollow) pendingDelete_.push_back(b.brush);
    b.brush = nullptr;
    switch (b.kind) {
      case kBrushSolid: b.brush = CreateSolidBrush(b.colour); break;
      case kBrushHollow: b.brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)); break;
      case kBrushHatched: {
        WORD style = b.hatch;
        // A quarter turn swaps horizontal with vertical and one diagonal with the other; the
        // crosses look the same. A half turn changes no hatch, so 180 keeps the recorded style.
        if (angle == 90 || angle == 270) {
          static const WORD turned[] = {HS_VERTICAL, HS_HORIZONTAL, HS_BDIAGONAL, HS_FDIAGONAL, HS_CROSS, HS_DIAGCROSS};
          style = turned[std::min<WORD>(style, 5)];
        }
        b.brush = CreateHatchBrush(style, b.fg);
        break;
      }
      default: {
        DibImage turned;
        const DibImage* use = &b.pattern;
        if (angle != 0 && RotateBitmap(b.pattern, angle, turned)) use = &turned;
        // CreateDIBPatternBrushPt takes a packed DIB: header and colour table with the bits
        // directly after them.
        b.packed = use->info;
        b.packed.insert(b.packed.end(), use->bits.begin(), use->bits.end());
        b.brush = CreateDIBPatternBrushPt(b.packed.data(), DIB_RGB_COLORS);
        break;
      }
    }
    if (!b.brush) return Fail("a brush cannot be made");
    b.angle = angle;
    // A remade brush still has its place in the list, because eviction would have cleared its
    // handle; a new one is pushed and may evict another. Stock hollow brushes stay out, so
    // eviction never queues them for deletion.
    if (remade) MruTouch(kBrushes, id);
    else if (b.kind != kBrushHollow) MruPush(kBrushes, id);
  }
  // Colours belong to the DC, not to the brush, so they are set on each call, even when the brush
  // itself is reused.
  if (b.kind == kBrushHatched) gdi_.SetBkColor(dc_, b.bg);
  if (b.mono) {
    gdi_.SetTextColor(dc_, b.fg);
    gdi_.SetBkColor(dc_, b.bg);
  }
  if (solid) *solid = b.colour;
  HGDIOBJ previous = gdi_.SelectObject(dc_, b.brush);
  // Just the first displaced object is the DC's own; later calls displace the player's brushes,
  // which must not take its place.
  if (!prevBrush_) prevBrush_ = previous;
  return true;
}

bool Player::PlayPenRecord(ByteReader& in, BYTE type) {
  const DWORD id = in.U32();
  if (!in.ok()) return Fail("a pen record runs past its end");
  if (pens_.count(id)) return true;
  auto e = std::make_unique<PenEntry>();
  e->id = id;
  // Cosmetic pens have a short fixed layout; any other type is read as a geometric pen with a
  // brush, a style array and an optional transform.
  if (type == JREC_COSMETIC_PEN) {
    e->style = in.U8();
    e->attributes = in.U8();
    e->width = in.I16();
    e->colour = in.U32() & 0xFFFFFF;
  } else {
    e->geometric = true;
    e->brushId = in.U32();
    e->style = in.U32();
    e->width = in.I32();
    const DWORD miter = in.U32();
    // Copies the bit pattern, as the float is stored in the record as a 32-bit word.
    std::memcpy(&e->miter, &miter, 4);
    e->hasTransform = in.U8() == 1;
    const DWORD count = in.U32();
    // Checked before the resize, so a false count cannot ask for a huge array. The 64-bit product
    // matters: a count of 0x40000000 times 4 would wrap to 0 in 32 bits.
    if (!in.ok() || ULONGLONG(count) * 4 > in.remaining()) return Fail("a pen's style runs past its record");
    e->entries.resize(count);
    for (DWORD& v : e->entries) v = in.U32();
    if (e->hasTransform) {
      e->transform.eM11 = in.F32();
      e->transform.eM12 = in.F32();
      e->transform.eM21 = in.F32();
      e->transform.eM22 = in.F32();
      e->transform.eDx = in.F32();
      e->transform.eDy = in.F32();
    }
  }
  if (!in.ok()) return Fail("a pen record runs past its end");
  pens_[id] = std::move(e);
  return true;
}

bool Player::RealisePen(DWORD id, bool* setTransform) {
  auto it = pens_.find(id);
  if (it == pens_.end()) {
    if (!PlayDefinition(id, JREC_PEN)) return false;
    it = pens_.find(id);
    if (it == pens_.end()) return Fail("a pen that is not defined");
  }
  PenEntry& p = *it->second;
  if (p.pen) {
    MruTouch(kPens, id);
  } else {
    // Solid black stands when a geometric pen names brush 0.
    LOGBRUSH lb{BS_SOLID, 0, 0};
    // Declared out here because `lb` may point into it, and the bytes must last until
    // MakeRecordedPen has run.
    std::vector<BYTE> packed;
    if (p.geometric && (p.style & PS_STYLE_MASK) != PS_NULL) {
      if (p.brushId & kSolidBrushBit) {
        lb.lbColor = p.brushId & 0xFFFFFF;
      } else if (p.brushId) {
        auto b = brushes_.find(p.brushId);
        if (b == brushes_.end()) {
          if (!PlayDefinition(p.brushId, JREC_BRUSH)) return false;
          b = brushes_.find(p.brushId);
          if (b == brushes_.end()) return Fail("a pen's brush is not defined");
        }
        const BrushEntry& be = *b->second;
        if (be.kind == kBrushPattern) {
          packed = be.pattern.info;
          packed.insert(packed.end(), be.pattern.bits.begin(), be.pattern.bits.end());
          lb = LOGBRUSH{BS_DIBPATTERNPT, DIB_RGB_COLORS, reinterpret_cast<ULONG_PTR>(packed.data())};
        } else {
          lb = LOGBRUSH{UINT(be.kind == kBrushHollow ? BS_NULL : be.kind == kBrushHatched ? BS_HATCHED : BS_SOLID), be.colour, be.hatch};
        }
      }
      if (p.hasTransform) {
        // SetWorldTransform fails unless the DC is in the advanced graphics mode.
        gdi_.SetGraphicsMode(dc_, GM_ADVANCED);
        gdi_.SetWorldTransform(dc_, &p.transform);
        *setTransform = true;
      }
    }
    p.pen = MakeRecordedPen({p.geometric, p.style, p.width, p.attributes, p.colour, p.entries.data(),
                             DWORD(p.entries.size())},
                            lb);
    if (!p.pen) return Fail("a pen cannot be made");
    MruPush(kPens, id);
  }
  HGDIOBJ previous = gdi_.SelectObject(dc_, p.pen);
  if (!prevPen_) prevPen_ = previous;
  // The miter limit is DC state, so a reused pen needs it set again too.
  if ((p.style & PS_JOIN_MASK) == PS_JOIN_MITER) gdi_.SetMiterLimit(dc_, p.miter, nullptr);
  return true;
}
}  // namespace player

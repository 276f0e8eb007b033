// The raster-op filter chain and the six entries that go through it.
#include "RopFilter.h"

#include <algorithm>
#include <cstring>

#include "CoreSeams.h"
#include "Escapes.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "SettingAccessors.h"
#include "VectorPaint.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"


namespace {

// Recognizes groups of drawing calls that together paint one masked or clipped picture and sends
// each group on in a simpler form. The entries at the end pack their arguments into a struct on
// the stack and give it to the front of a per-PDEV chain: an optional clip sequencer, an optional
// sequence collector, then the device filter that draws. A filter passes a call to `next`, or
// keeps a copy and answers TRUE, so TRUE can mean "held", not "drawn". Held calls are later
// paired, replayed or dropped once a finished group replaces them. With no chain, or while the
// device filter is drawing, the entries draw directly.
constexpr ROP4 kSrcAnd = 0x8888;
constexpr ROP4 kSrcPaint = 0xEEEE;
constexpr ROP4 kSrcInvert = 0x6666;
constexpr ROP4 kSrcCopy = 0xCCCC;
constexpr ROP4 kPatCopy = 0xF0F0;
constexpr ROP4 kPatInvert = 0x5A5A;
// The ROP4s in this list repeat one ROP3 in both bytes, so foreground and background of a mask are
// treated alike. 0xE2 gives the pattern where the source bit is 1 and leaves the destination where
// it is 0.
constexpr ROP4 kRopBrushThroughMask = 0xE2E2;
// A MIX carries the foreground mix in its low byte and the background mix in the next one. These
// values repeat one R2 code in both, so a plain comparison matches only calls whose two mixes are
// equal.
constexpr MIX kMixXor = 0x0707;
constexpr MIX kMixCopyPen = 0x0D0D;
constexpr MIX kMixNop = 0x0B0B;
constexpr MIX kMixBlack = 0x0101;
constexpr MIX kMixMaskPen = 0x0909;
constexpr ULONG kClipSave = 0;
constexpr ULONG kClipRestore = 1;
constexpr ULONG kClipInclusiveEvenOdd = 0x10002;

PsPdev* PdevOf(SURFOBJ* pso) { return DrawingPdevOf(pso); }

// A missing brush gives the same value as a brush that is not solid, so neither can pass for black
// (0) or white (0xFFFFFF) in Classify.
ULONG SolidOf(const BRUSHOBJ* pbo) { return pbo ? pbo->iSolidColor : 0xFFFFFFFF; }

RECTL Ordered(const RECTL& r) { return OrderedRect(r); }

// Two null rectangles count as the same and one null does not, which lets callers compare optional
// arguments without testing them first.
bool SameRect(const RECTL* a, const RECTL* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

bool SameClipHeader(const CLIPOBJ& a, const CLIPOBJ& b) {
  return a.iUniq == b.iUniq && SameRect(&a.rclBounds, &b.rclBounds) && a.iDComplexity == b.iDComplexity &&
         a.iFComplexity == b.iFComplexity && a.iMode == b.iMode && a.fjOptions == b.fjOptions;
}

// A clip that cuts nothing from its call's target.
bool ClipFitsTarget(const CLIPOBJ* pco, const RECTL* target) {
  if (pco == nullptr) return true;
  if (pco->iDComplexity == DC_TRIVIAL) return true;
  // The bounds must equal the target, not merely contain it: a clip of 0,0,200,200 over a target
  // of 0,0,100,100 is refused here, and the calls then agree only if their clip headers match.
  return pco->iDComplexity == DC_RECT && SameRect(&pco->rclBounds, target);
}

// Two calls may be merged under one clip when both carry the same clip header, or when neither
// clip cuts anything from its own target. In the second case the clip objects may differ, for
// example null in one call and a rectangle equal to the target in the other.
bool ClipsAgree(const CLIPOBJ* a, const RECTL* ta, const CLIPOBJ* b, const RECTL* tb) {
  if (a != nullptr && b != nullptr && SameClipHeader(*a, *b)) return true;
  return ClipFitsTarget(a, ta) && ClipFitsTarget(b, tb);
}

bool Contains(const RECTL* outer, const RECTL* inner) {
  if (outer == nullptr || inner == nullptr) return false;
  // Both rectangles are put in order first, because the edge comparisons below mean nothing for a
  // rectangle whose left is greater than its right. Equal edges count as contained.
  const RECTL o = Ordered(*outer), i = Ordered(*inner);
  return o.left <= i.left && o.top <= i.top && o.right >= i.right && o.bottom >= i.bottom;
}

// Accepts either order of the two colours, so both a normal and an inverted monochrome source
// pass. A missing table, another entry count or any other colour refuses the call.
bool BlackAndWhiteTable(const XLATEOBJ* pxlo) {
  if (pxlo == nullptr || pxlo->flXlate != XO_TABLE || pxlo->cEntries != 2 || pxlo->pulXlate == nullptr) return false;
  for (ULONG i = 0; i < 2; ++i)
    if (pxlo->pulXlate[i] != 0 && pxlo->pulXlate[i] != 0xFFFFFF) return false;
  return true;
}

// The high four bits of a ROP3 are its results where the pattern is 1, the low four where it is 0.
// Equal halves mean that the pattern has no effect: 0x88 gives 8 and 8, so no pattern; 0xF0 gives
// 15 and 0, so it uses one.
bool UsesPattern(BYTE rop3) { return (rop3 >> 4) != (rop3 & 15); }

// The tests a call must pass before it may be held; `clip` may be null.
bool MayHoldCall(const SURFOBJ* psoSrc, const SURFOBJ* psoMask, const CLIPOBJ* pco, const XLATEOBJ* pxlo,
                 const BRUSHOBJ* pbo, ROP4 rop4) {
  if (!BlackAndWhiteTable(pxlo)) return false;
  if (psoSrc == nullptr || psoSrc->iBitmapFormat != BMF_1BPP) return false;
  // The low byte is the ROP3 for mask bits of 1, the next byte the one for mask bits of 0. When
  // they are equal, a mask cannot change the result, so its presence is no reason to refuse the
  // call.
  const BYTE fore = BYTE(rop4), back = BYTE(rop4 >> 8);
  if (fore != back && psoMask != nullptr) return false;
  if ((UsesPattern(fore) || UsesPattern(back)) && pbo != nullptr) return false;
  // A complex clip cannot be kept: only its header could be copied, and a held call
  // may be sent on later.
  if (pco != nullptr && pco->iDComplexity == DC_COMPLEX) return false;
  return true;
}

void CopyClipHeader(CLIPOBJ& to, const CLIPOBJ& from) {
  // Fields that are not copied stay zero, so the copy describes only the clip's bounds and
  // complexity. It cannot be enumerated like the engine's clip object, which is why complex clips
  // are turned away before this is used.
  to = CLIPOBJ{};
  to.iUniq = from.iUniq;
  to.rclBounds = from.rclBounds;
  to.iDComplexity = from.iDComplexity;
  to.iFComplexity = from.iFComplexity;
  to.iMode = from.iMode;
  to.fjOptions = from.fjOptions;
}

}  // namespace

// ---------------------------------------------------------------- source copies
BOOL SourceCopy::Copy(const SURFOBJ* pso, const XLATEOBJ* pxlo) {
  // An earlier copy is dropped first, so a refused source leaves the object empty instead of
  // holding the previous call's bits.
  Release();
  if (pso == nullptr || pso->pvScan0 == nullptr) return FALSE;
  // The bits: the whole block the surface names, or the rows it spans.
  const BYTE* scan0 = static_cast<const BYTE*>(pso->pvScan0);
  const LONG stride = pso->lDelta < 0 ? -pso->lDelta : pso->lDelta;
  const size_t rows = size_t(std::max<LONG>(pso->sizlBitmap.cy, 0));
  // With a negative lDelta the first scan line lies at the highest address, so without pvBits the
  // block starts rows - 1 strides below it. For lDelta -8 and 4 rows, base is scan0 - 24 and the
  // block is 32 bytes long.
  const BYTE* base = pso->pvBits ? static_cast<const BYTE*>(pso->pvBits)
                                 : (pso->lDelta < 0 ? scan0 - size_t(stride) * (rows ? rows - 1 : 0) : scan0);
  const size_t cb = pso->pvBits && pso->cjBits ? pso->cjBits : size_t(stride) * rows;
  // The first scan line must lie inside the block, since its offset from `base` is reapplied to
  // the copy. This also refuses empty bitmaps.
  if (cb == 0 || scan0 < base || size_t(scan0 - base) >= cb) return FALSE;
  try {
    bits_.assign(base, base + cb);
    surface_ = std::make_unique<SURFOBJ>(*pso);
    surface_->pvBits = bits_.data();
    // The scan line keeps its offset and lDelta keeps its sign, so a bottom-up source stays
    // bottom-up: in the example of 8-byte rows, pvScan0 is again 24 bytes into the new block.
    surface_->pvScan0 = bits_.data() + (scan0 - base);
    surface_->cjBits = ULONG(cb);
    if (pxlo != nullptr) {
      xlate_ = std::make_unique<XLATEOBJ>();
      xlate_->iUniq = pxlo->iUniq;
      xlate_->flXlate = pxlo->flXlate;
      xlate_->iSrcType = pxlo->iSrcType;
      xlate_->iDstType = pxlo->iDstType;
      xlate_->cEntries = pxlo->cEntries;
      xlate_->pulXlate = nullptr;
      if (pxlo->cEntries != 0 && pxlo->pulXlate != nullptr) {
        // The colour table goes into table_, because pulXlate points at memory that belongs to the
        // caller. The new XLATEOBJ then points into this object, so both must live equally long.
        table_.assign(pxlo->pulXlate, pxlo->pulXlate + pxlo->cEntries);
        xlate_->pulXlate = table_.data();
      }
    }
  } catch (const std::bad_alloc&) {
    // Out of memory is answered like a source that cannot be copied: the half-made copy is freed
    // and the caller sees FALSE, so the call is not held.
    Release();
    return FALSE;
  }
  return TRUE;
}

void SourceCopy::Release() {
  surface_.reset();
  xlate_.reset();
  // Swapping with an empty vector gives the memory back at once; clear() would keep the capacity,
  // which can be the size of a whole bitmap.
  std::vector<BYTE>().swap(bits_);
  std::vector<ULONG>().swap(table_);
}

namespace {

// A copy of a call that owns what it points at: its clip's header, rectangles,
// point and source. NULL when something cannot be kept: a complex clip (only its
// header could be copied), a source that cannot be copied, or a brush where
// `brushAllowed` is false (the engine owns the brush only for the call).
// A solid brush needs no realization: a copy of it stands for it later.
bool SolidBrush(const BRUSHOBJ* pbo) { return pbo != nullptr && pbo->iSolidColor != 0xFFFFFFFF; }
BRUSHOBJ SolidCopy(const BRUSHOBJ& b) {
  BRUSHOBJ c{};
  c.iSolidColor = b.iSolidColor;
  c.flColorType = b.flColorType;
  return c;
}

// Points a held call's argument at the call's own copy of it (when it has one).
template <typename T>
void Keep(T* from, T& copy, T*& argument) {
  // A null argument needs nothing more: the whole argument struct was copied beforehand, so the
  // held call already has the null.
  if (from == nullptr) return;
  copy = *from;
  argument = &copy;
}

// Copies the argument struct first and then redirects its pointers to the copies inside the held
// object. The unique_ptr may be moved between lists, but the HeldBitBlt itself must stay where it
// is, because args points into it. With `brushAllowed` false, a solid brush is still accepted,
// since its colour is all that has to be kept.
std::unique_ptr<HeldBitBlt> CopyBitBltCall(const BitBltArgs& a, bool brushAllowed) {
  if ((a.pbo != nullptr && !brushAllowed && !SolidBrush(a.pbo)) ||
      (a.pco != nullptr && a.pco->iDComplexity == DC_COMPLEX))
    return nullptr;
  auto h = std::make_unique<HeldBitBlt>();
  h->args = a;
  if (a.pbo != nullptr && !brushAllowed) {
    h->brush = SolidCopy(*a.pbo);
    h->args.pbo = &h->brush;
    Keep(a.pptlBrush, h->ptlBrush, h->args.pptlBrush);
  }
  if (a.pco) {
    CopyClipHeader(h->clip, *a.pco);
    h->args.pco = &h->clip;
  }
  Keep(a.prclTrg, h->rclTrg, h->args.prclTrg);
  Keep(a.pptlSrc, h->ptlSrc, h->args.pptlSrc);
  if (a.psoSrc) {
    // Bits and colour translation are copied together. If that fails the partly built call is
    // destroyed and NULL tells the caller to draw instead of hold.
    if (!h->source.Copy(a.psoSrc, a.pxlo)) return nullptr;
    h->args.psoSrc = h->source.surface();
    h->args.pxlo = h->source.xlate();
  }
  h->fComplete = 1;
  return h;
}

// Works as CopyBitBltCall does, with both the destination and the source rectangle copied into the
// held object.
std::unique_ptr<HeldStretchBltROP> CopyStretchCall(const StretchBltROPArgs& a, bool brushAllowed) {
  if ((a.pbo != nullptr && !brushAllowed && !SolidBrush(a.pbo)) ||
      (a.pco != nullptr && a.pco->iDComplexity == DC_COMPLEX))
    return nullptr;
  auto h = std::make_unique<HeldStretchBltROP>();
  h->args = a;
  if (a.pbo != nullptr && !brushAllowed) {
    h->brush = SolidCopy(*a.pbo);
    h->args.pbo = &h->brush;
  }
  if (a.pco) {
    CopyClipHeader(h->clip, *a.pco);
    h->args.pco = &h->clip;
  }
  Keep(a.prclDest, h->rclDest, h->args.prclDest);
  Keep(a.prclSrc, h->rclSrc, h->args.prclSrc);
  if (a.psoSrc) {
    if (!h->source.Copy(a.psoSrc, a.pxlo)) return nullptr;
    h->args.psoSrc = h->source.surface();
    h->args.pxlo = h->source.xlate();
  }
  h->fComplete = 1;
  return h;
}

// A copy of a path made with EngCreatePath; NULL when it cannot be made.
PATHOBJ* CopyPath(PATHOBJ* ppo) {
  PATHOBJ* copy = EngCreatePath();
  if (copy == nullptr) return nullptr;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd;
  BOOL more;
  // PATHOBJ_bEnum returns FALSE together with the last batch, so each batch is handled before
  // `more` is tested. A `while` loop on the result would lose the end of the path. The `continue`
  // for an empty batch also goes to that test.
  do {
    more = PATHOBJ_bEnum(ppo, &pd);
    if (pd.count == 0 || pd.pptfx == nullptr) continue;
    POINTFIX* points = pd.pptfx;
    ULONG count = pd.count;
    bool ok = true;
    // The first point of a batch that begins a subpath is its start and becomes a move. A batch of
    // 4 points with PD_BEGINSUBPATH gives one move and 3 line points, or one move and one Bezier
    // curve. Batches without the flag go on from the current point.
    if (pd.flags & PD_BEGINSUBPATH) {
      ok = PATHOBJ_bMoveTo(copy, points[0]) != FALSE;
      ++points;
      --count;
    }
    if (ok && count > 0)
      ok = ((pd.flags & PD_BEZIERS) ? PATHOBJ_bPolyBezierTo(copy, points, count)
                                    : PATHOBJ_bPolyLineTo(copy, points, count)) != FALSE;
    if (ok && (pd.flags & PD_CLOSEFIGURE)) ok = PATHOBJ_bCloseFigure(copy) != FALSE;
    // A path with a missing piece would draw a wrong shape, so one failed step discards the copy
    // and the call is not held.
    if (!ok) {
      EngDeletePath(copy);
      return nullptr;
    }
  } while (more);
  return copy;
}

// An XOR path call kept with its own path; NULL when its clip is complex, a brush
// is not solid (a pattern's realization lives only as long as the call) or its line
// is geometric (its transform lives only as long as the call too).
std::unique_ptr<HeldPathCall> CopyPathCall(int slot, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, BRUSHOBJ* pboFill,
                                           POINTL* org, LINEATTRS* la) {
  if (ppo == nullptr || (pbo != nullptr && !SolidBrush(pbo)) || (pboFill != nullptr && !SolidBrush(pboFill)) ||
      (pco != nullptr && pco->iDComplexity == DC_COMPLEX) || (slot != 6 && (la == nullptr || (la->fl & LA_GEOMETRIC))))
    return nullptr;
  auto h = std::make_unique<HeldPathCall>();
  h->slot = slot;
  // The held object takes the path over at once, so its destructor frees it on whichever way the
  // object goes away.
  h->path = CopyPath(ppo);
  if (h->path == nullptr) return nullptr;
  if (pco) CopyClipHeader(h->clip, *pco);
  if (pbo) h->brush = SolidCopy(*pbo);
  if (pboFill) h->fillBrush = SolidCopy(*pboFill);
  if (org) h->ptlBrushOrg = *org;
  if (la) {
    h->line = *la;
    // The dash array belongs to the caller, so it is copied and pstyle redirected to the copy.
    // Without a pointer or with a count of 0 both fields are reset together and the line is solid.
    if (la->pstyle && la->cstyle) h->style.assign(la->pstyle, la->pstyle + la->cstyle);
    h->line.pstyle = h->style.empty() ? nullptr : h->style.data();
    h->line.cstyle = ULONG(h->style.size());
  }
  return h;
}

std::unique_ptr<HeldPathCall> CopyFillCall(const FillPathArgs& a) {
  auto h = CopyPathCall(6, a.ppo, a.pco, a.pbo, nullptr, a.pptlBrushOrg, nullptr);
  if (!h) return nullptr;
  // An optional argument stays null if the caller's was null; otherwise a null clip or brush would
  // turn into a pointer to an empty object and change what the call means.
  h->fill = FillPathArgs{h->path, a.pco ? &h->clip : nullptr, a.pbo ? &h->brush : nullptr,
                         a.pptlBrushOrg ? &h->ptlBrushOrg : nullptr, a.mix, a.flOptions};
  return h;
}

// A cosmetic line needs no transform: the copy goes without one.
std::unique_ptr<HeldPathCall> CopyStrokeCall(const StrokePathArgs& a) {
  auto h = CopyPathCall(7, a.ppo, a.pco, a.pbo, nullptr, a.pptlBrushOrg, a.plineattrs);
  if (!h) return nullptr;
  h->stroke = StrokePathArgs{h->path, a.pco ? &h->clip : nullptr, nullptr, a.pbo ? &h->brush : nullptr,
                             a.pptlBrushOrg ? &h->ptlBrushOrg : nullptr, &h->line, a.mix};
  return h;
}

// Two brushes have to be kept here: `brush` holds the one for the stroke, `fillBrush` the one for
// the fill.
std::unique_ptr<HeldPathCall> CopyStrokeAndFillCall(const StrokeAndFillPathArgs& a) {
  auto h = CopyPathCall(8, a.ppo, a.pco, a.pboStroke, a.pboFill, a.pptlBrushOrg, a.plineattrs);
  if (!h) return nullptr;
  h->both = StrokeAndFillPathArgs{h->path, a.pco ? &h->clip : nullptr, nullptr, a.pboStroke ? &h->brush : nullptr,
                                  &h->line, a.pboFill ? &h->fillBrush : nullptr,
                                  a.pptlBrushOrg ? &h->ptlBrushOrg : nullptr, a.mixFill, a.flOptions};
  return h;
}

std::unique_ptr<HeldBitBlt> MakeHeldBitBlt(const BitBltArgs& a) {
  if (!MayHoldCall(a.psoSrc, a.psoMask, a.pco, a.pxlo, a.pbo, a.rop4)) return nullptr;
  return CopyBitBltCall(a, true);
}

std::unique_ptr<HeldStretchBltROP> MakeHeldStretch(const StretchBltROPArgs& a) {
  if (!MayHoldCall(a.psoSrc, a.psoMask, a.pco, a.pxlo, a.pbo, a.rop4)) return nullptr;
  return CopyStretchCall(a, true);
}

}  // namespace

// The path is null when CopyPath failed and the half-built object is thrown away.
HeldPathCall::~HeldPathCall() {
  if (path) EngDeletePath(path);
}

// ---------------------------------------------------------------- device filter
ULONG RopDeviceFilter::Escape(EscapeArgs* a) {
  // fBusy marks the time in which the driver is drawing. Drawing can come back into the table
  // entries; GetRopFilter then returns null and the nested call is drawn directly, instead of
  // being held or mixed into the group being sent. The methods below follow the same pattern, and
  // `key.pso` names the surface GetRopFilter last stored.
  fBusy = 1;
  const ULONG r = static_cast<ULONG>(PsDoEscape(key.pso, a->iEsc, a->cjIn, a->pvIn, a->cjOut, a->pvOut));
  fBusy = 0;
  return r;
}
BOOL RopDeviceFilter::BitBlt(BitBltArgs* a) {
  fBusy = 1;
  const BOOL r = PsDoBitBlt(key.pso, a);
  fBusy = 0;
  return r;
}
BOOL RopDeviceFilter::StretchBltROP(StretchBltROPArgs* a) {
  fBusy = 1;
  const BOOL r = PsDoStretchBltROP(key.pso, a);
  fBusy = 0;
  return r;
}
BOOL RopDeviceFilter::FillPath(FillPathArgs* a) {
  fBusy = 1;
  const BOOL r = PsDoFillPath(key.pso, a->ppo, a->pco, a->pbo, a->pptlBrushOrg, a->mix, a->flOptions);
  fBusy = 0;
  return r;
}
BOOL RopDeviceFilter::StrokePath(StrokePathArgs* a) {
  fBusy = 1;
  const BOOL r = PsDoStrokePath(key.pso, a->ppo, a->pco, a->pxo, a->pbo, a->pptlBrushOrg, a->plineattrs, a->mix);
  fBusy = 0;
  return r;
}
BOOL RopDeviceFilter::StrokeAndFillPath(StrokeAndFillPathArgs* a) {
  fBusy = 1;
  const BOOL r = PsDoStrokeAndFillPath(key.pso, a->ppo, a->pco, a->pxo, a->pboStroke, a->plineattrs, a->pboFill,
                                       a->pptlBrushOrg, a->mixFill, a->flOptions);
  fBusy = 0;
  return r;
}

// ---------------------------------------------------------------- collector
RopSequenceCollector::~RopSequenceCollector() = default;

// 0xEEEE may open a sequence in any collector, 0x8888 only in one built with `true`. Otherwise a
// lone 0x8888 goes straight on.
bool RopSequenceCollector::MayHold(ROP4 r) const { return r != kSrcAnd || fFirstSrcAnd_; }

// Sends the held calls on unchanged, as if they had never been held, and leaves the collector
// empty with heldRop_ 0. Without a next filter they are dropped.
void RopSequenceCollector::Replay() {
  // Take the lists first: a call sent on may come back into this filter.
  auto blts = std::move(bitBlts_);
  auto stretches = std::move(stretches_);
  bitBlts_.clear();
  stretches_.clear();
  heldRop_ = 0;
  if (next == nullptr) return;
  for (auto& h : blts) next->BitBlt(&h->args);
  for (auto& h : stretches) next->StretchBltROP(&h->args);
}

BOOL RopSequenceCollector::Reset() {
  Replay();
  return TRUE;
}

// Releases the own calls before flushing the next filter, so that anything they cause to be held
// further on is flushed too.
BOOL RopSequenceCollector::Flush() {
  Reset();
  return next ? next->Flush() : 0;
}

// Calls that cannot be part of a pair first release what is held, so that output keeps the order
// in which the calls arrived. The path methods below do the same.
ULONG RopSequenceCollector::Escape(EscapeArgs* a) {
  Reset();
  return next ? next->Escape(a) : 0;
}
BOOL RopSequenceCollector::FillPath(FillPathArgs* a) {
  Reset();
  return next ? next->FillPath(a) : 0;
}
BOOL RopSequenceCollector::StrokePath(StrokePathArgs* a) {
  Reset();
  return next ? next->StrokePath(a) : 0;
}
BOOL RopSequenceCollector::StrokeAndFillPath(StrokeAndFillPathArgs* a) {
  Reset();
  return next ? next->StrokeAndFillPath(a) : 0;
}

// A source AND or OR is held while nothing, or only the same operation, is held. The opposite
// operation on the same target completes a pair; a pattern copy over held ANDs turns one of them
// into a mask for its brush. Anything that finds no partner releases the held calls and follows
// them, so nothing overtakes an earlier call.
BOOL RopSequenceCollector::BitBlt(BitBltArgs* a) {
  const ROP4 r = a->rop4;
  if (r == kSrcAnd || r == kSrcPaint) {
    // All held calls share one operation, recorded in heldRop_, and 0 means that none is held.
    // That is why each removal below resets heldRop_ once both lists are empty.
    if (heldRop_ == 0 || heldRop_ == r) {
      if (MayHold(r)) {
        if (auto h = MakeHeldBitBlt(*a)) {
          bitBlts_.push_back(std::move(h));
          heldRop_ = r;
          return TRUE;
        }
      }
    } else {
      for (auto it = bitBlts_.begin(); it != bitBlts_.end(); ++it) {
        HeldBitBlt& h = **it;
        if (!SameRect(h.args.prclTrg, a->prclTrg)) continue;
        if (!ClipsAgree(h.args.pco, h.args.prclTrg, a->pco, a->prclTrg)) continue;
        // The pair starts from the first call's arguments but takes the second one's clip, which
        // belongs to the engine and is valid now, while the held copy has only a header.
        BitBltArgs pair = h.args;
        pair.pco = a->pco;
        pair.rop4 = kRopMaskedPair;
        // With kRopMaskedPair, psoMask is not a surface: it carries the address of the second
        // call's BitBltArgs. The receiver must cast it back and use it only during this call.
        pair.psoMask = reinterpret_cast<SURFOBJ*>(a);
        const BOOL answer = next ? next->BitBlt(&pair) : 0;
        // The entry goes only after the pair has been sent, since the pair's rectangle and source
        // pointers lead into it. Other held calls stay and wait for their own partner.
        bitBlts_.erase(it);
        if (bitBlts_.empty() && stretches_.empty()) heldRop_ = 0;
        return answer;
      }
    }
  } else if (r == kPatCopy && heldRop_ == kSrcAnd) {
    for (auto it = bitBlts_.begin(); it != bitBlts_.end(); ++it) {
      HeldBitBlt& h = **it;
      // The fill need not match the mask's target, only cover it. A fill of 0,0,100,100 accepts a
      // mask held for 10,10,50,50; only the mask's rectangle is then painted.
      if (!Contains(a->prclTrg, h.args.prclTrg)) continue;
      BitBltArgs pair = h.args;
      pair.pco = a->pco;
      pair.rop4 = kRopBrushThroughMask;
      pair.pbo = a->pbo;
      pair.pptlBrush = a->pptlBrush;
      const BOOL answer = next ? next->BitBlt(&pair) : 0;
      bitBlts_.erase(it);
      if (bitBlts_.empty() && stretches_.empty()) heldRop_ = 0;
      return answer;
    }
    for (auto it = stretches_.begin(); it != stretches_.end(); ++it) {
      HeldStretchBltROP& h = **it;
      if (!Contains(a->prclTrg, h.args.prclDest)) continue;
      StretchBltROPArgs pair = h.args;
      pair.pco = a->pco;
      pair.rop4 = kRopBrushThroughMask;
      pair.pbo = a->pbo;
      // A stretch call has no field for a brush origin, so the fill's origin travels in the
      // halftone origin.
      pair.pptlHTOrg = a->pptlBrush;
      const BOOL answer = next ? next->StretchBltROP(&pair) : 0;
      stretches_.erase(it);
      if (bitBlts_.empty() && stretches_.empty()) heldRop_ = 0;
      return answer;
    }
  }
  Reset();
  return next ? next->BitBlt(a) : 0;
}

// Holds and pairs as BitBlt does, but has no brush-through-mask case of its own: a stretched
// pattern copy releases the held calls.
BOOL RopSequenceCollector::StretchBltROP(StretchBltROPArgs* a) {
  const ROP4 r = a->rop4;
  if (r == kSrcAnd || r == kSrcPaint) {
    if (heldRop_ == 0 || heldRop_ == r) {
      if (MayHold(r)) {
        if (auto h = MakeHeldStretch(*a)) {
          stretches_.push_back(std::move(h));
          heldRop_ = r;
          return TRUE;
        }
      }
    } else {
      for (auto it = stretches_.begin(); it != stretches_.end(); ++it) {
        HeldStretchBltROP& h = **it;
        if (!SameRect(h.args.prclDest, a->prclDest)) continue;
        if (!ClipsAgree(h.args.pco, h.args.prclDest, a->pco, a->prclDest)) continue;
        // Both halves must also read the same source rectangle; with equal targets but different
        // source rectangles, mask and picture would be scaled differently.
        if (!SameRect(h.args.prclSrc, a->prclSrc)) continue;
        StretchBltROPArgs pair = h.args;
        pair.pco = a->pco;
        pair.rop4 = kRopMaskedPair;
        // As in BitBlt, the field carries the second call's arguments, here a StretchBltROPArgs,
        // so the receiver must know which kind of call it was given.
        pair.psoMask = reinterpret_cast<SURFOBJ*>(a);
        const BOOL answer = next ? next->StretchBltROP(&pair) : 0;
        stretches_.erase(it);
        if (bitBlts_.empty() && stretches_.empty()) heldRop_ = 0;
        return answer;
      }
    }
  }
  Reset();
  return next ? next->StretchBltROP(a) : 0;
}

// ---------------------------------------------------------------- clip sequencer
struct RopClipSequencer::Call {
  int slot;  // 3 escape, 4 BitBlt, 5 StretchBltROP, 6 FillPath, 7 StrokePath, 8 StrokeAndFillPath
  void* args;
  template <typename T>
  T* as() const {
    return static_cast<T*>(args);
  }
};

RopClipSequencer::~RopClipSequencer() = default;

// Sorts a call by the part it can play: Xor opens and closes a sequence, Black draws its shape,
// And supplies it as a mask, Break ends a sequence, and Other passes by without touching the
// state.
RopClipSequencer::Kind RopClipSequencer::Classify(const Call& c) const {
  switch (c.slot) {
    case 3: {
      const ULONG e = c.as<EscapeArgs>()->iEsc;
      if (e == kEscPassThrough || e == kEscBeginPath || e == kEscClipToPath || e == kEscEndPath ||
          e == kEscPostScriptPassThrough)
        return Kind::Break;
      return Kind::Other;
    }
    case 4: {
      const auto* a = c.as<BitBltArgs>();
      if (a->rop4 == kPatInvert || a->rop4 == kSrcInvert) return Kind::Xor;
      if (a->rop4 == kSrcAnd) return Kind::And;
      // A black rectangle counts only without a clip object; with one, even a trivial one, the
      // call breaks the sequence.
      if (a->rop4 == kPatCopy && SolidOf(a->pbo) == 0 && a->pco == nullptr) return Kind::Black;
      return Kind::Break;
    }
    case 5: {
      const auto* a = c.as<StretchBltROPArgs>();
      if (a->rop4 == kPatInvert || a->rop4 == kSrcInvert) return Kind::Xor;
      if (a->rop4 == kSrcAnd) return Kind::And;
      if (a->rop4 == kPatCopy && SolidOf(a->pbo) == 0) return Kind::Black;
      return Kind::Break;
    }
    case 6: {
      const auto* a = c.as<FillPathArgs>();
      if (a->mix == kMixXor) return Kind::Xor;
      // A NOP mix paints nothing but still counts as Black here, whatever the brush. Handle
      // answers such a fill without sending or keeping it.
      if (a->mix == kMixBlack || a->mix == kMixNop) return Kind::Black;
      if ((a->mix == kMixMaskPen || a->mix == kMixCopyPen) && SolidOf(a->pbo) == 0) return Kind::Black;
      return Kind::Break;
    }
    case 7: {
      const auto* a = c.as<StrokePathArgs>();
      if (a->mix == kMixXor) return Kind::Xor;
      if (a->mix == kMixNop) return Kind::Black;
      // For a stroke a white pen is accepted as well as a black one; fills accept only black.
      if (a->mix == kMixCopyPen && (SolidOf(a->pbo) == 0 || SolidOf(a->pbo) == 0xFFFFFF)) return Kind::Black;
      return Kind::Break;
    }
    case 8: {
      const auto* a = c.as<StrokeAndFillPathArgs>();
      if (a->mixFill == kMixXor) return Kind::Xor;
      if (a->mixFill == kMixBlack || a->mixFill == kMixNop) return Kind::Black;
      if ((a->mixFill == kMixMaskPen || a->mixFill == kMixCopyPen) && SolidOf(a->pboStroke) == 0 &&
          SolidOf(a->pboFill) == 0)
        return Kind::Black;
      return Kind::Break;
    }
    default: return Kind::Other;
  }
}

BOOL RopClipSequencer::Pass(Call& c, RopFilter* to) {
  if (to == nullptr) return 0;
  switch (c.slot) {
    case 3: return BOOL(to->Escape(c.as<EscapeArgs>()));
    case 4: return to->BitBlt(c.as<BitBltArgs>());
    case 5: return to->StretchBltROP(c.as<StretchBltROPArgs>());
    case 6: return to->FillPath(c.as<FillPathArgs>());
    case 7: return to->StrokePath(c.as<StrokePathArgs>());
    case 8: return to->StrokeAndFillPath(c.as<StrokeAndFillPathArgs>());
    default: return 0;
  }
}

// Goes straight to the next filter, not through Handle: the clip and path escapes sent here are of
// the kinds Classify treats as breaks.
void RopClipSequencer::SendEscape(ULONG iEsc, ULONG cjIn, PVOID pvIn) {
  if (next == nullptr) return;
  EscapeArgs e{iEsc, cjIn, pvIn, 0, nullptr};
  next->Escape(&e);
}

// Keeps a copy in arrival order and returns false when the call cannot be copied whole. `black`
// separates calls that make the shape from the XOR calls, because only the XOR calls are in
// counter_.
bool RopClipSequencer::Hold(const Call& c, bool black) {
  HeldXorCall h;
  h.black = black;
  if (c.slot == 4) h.bitBlt = CopyBitBltCall(*c.as<BitBltArgs>(), false);
  else if (c.slot == 5) h.stretch = CopyStretchCall(*c.as<StretchBltROPArgs>(), false);
  else if (c.slot == 6) h.path = CopyFillCall(*c.as<FillPathArgs>());
  else if (c.slot == 7) h.path = CopyStrokeCall(*c.as<StrokePathArgs>());
  else if (c.slot == 8) h.path = CopyStrokeAndFillCall(*c.as<StrokeAndFillPathArgs>());
  if (!h.bitBlt && !h.stretch && !h.path) return false;
  held_.push_back(std::move(h));
  return true;
}

void RopClipSequencer::ReplayHeld() {
  auto held = std::move(held_);
  held_.clear();
  // XOR calls that are drawn after all no longer need a closing partner, so they are taken off the
  // counter. With two XORs and one black call held and counter_ 2, replayed is 2 and the counter
  // falls to 0.
  const DWORD replayed = DWORD(std::count_if(held.begin(), held.end(), [](const HeldXorCall& h) { return !h.black; }));
  counter_ = counter_ > replayed ? counter_ - replayed : 0;
  if (next == nullptr) return;
  for (auto& h : held) {
    if (h.bitBlt) next->BitBlt(&h.bitBlt->args);
    if (h.stretch) next->StretchBltROP(&h.stretch->args);
    if (h.path && h.path->slot == 6) next->FillPath(&h.path->fill);
    if (h.path && h.path->slot == 7) next->StrokePath(&h.path->stroke);
    if (h.path && h.path->slot == 8) next->StrokeAndFillPath(&h.path->both);
  }
}

// Changes the state and does the work tied to that change. State 0 is idle, 1 has XOR calls held,
// 2 collects black calls into a path, 3 paints through that path as a clip, and 4 lets a collector
// pair mask and picture. Going to the current state does nothing.
void RopClipSequencer::GoTo(DWORD to) {
  const DWORD from = state_;
  state_ = to;
  if (from == to) return;
  BYTE endPath[36] = {};
  ULONG mode = 0;
  if (from == 1 && to == 2) {
    // The clip is saved before the path begins, so that both ways out of the path, the break and
    // the end of state 3, can restore it.
    mode = kClipSave;
    SendEscape(kEscClipToPath, sizeof mode, &mode);
    SendEscape(kEscBeginPath, 0, nullptr);
  } else if (from == 1 && to == 4) {
    // Built with `true` because in state 4 the mask arrives first, as a source AND, which another
    // collector would not hold.
    collector_ = std::make_unique<RopSequenceCollector>(true);
    collector_->next = next;
  } else if (from == 2 && to == 0) {
    // The sequence broke while its path was open. The path is ended and the clip restored first,
    // and only then are the held calls drawn, so that they paint normally instead of adding to the
    // path.
    SendEscape(kEscEndPath, sizeof endPath, endPath);
    mode = kClipRestore;
    SendEscape(kEscClipToPath, sizeof mode, &mode);
    ReplayHeld();
  } else if (from == 2 && to == 3) {
    SendEscape(kEscEndPath, sizeof endPath, endPath);
    mode = kClipInclusiveEvenOdd;
    SendEscape(kEscClipToPath, sizeof mode, &mode);
    // The shape is now the clip and the closing XOR calls will paint the picture, so the held
    // copies must not be drawn again.
    held_.clear();
  } else if (from == 3 && to == 0) {
    mode = kClipRestore;
    SendEscape(kEscClipToPath, sizeof mode, &mode);
  } else if (from == 4 && to == 0) {
    // The collector's leftovers are sent on before it is destroyed; otherwise calls already
    // answered with TRUE would be lost.
    if (collector_) collector_->Reset();
    collector_.reset();
    ReplayHeld();
  } else if (from == 1 && to == 0) {
    ReplayHeld();
  }
}

// Called once for each closing XOR. When as many have closed as were opened, the sequence is over
// and GoTo(0) undoes the clip or drops the collector.
void RopClipSequencer::CountDown() {
  if (counter_ > 0) --counter_;
  if (counter_ == 0) GoTo(0);
}

// Runs a call through the state machine; `continue` offers the same call to the new state. For
// XOR, black fill, XOR: the first is held and counter_ becomes 1, the fill opens the path, and the
// last makes the path the clip, is drawn as a plain copy and counts down to 0, which restores the
// clip. The result is the same: with D 0x3C and S 0x0F, XOR gives 0x33; inside the black shape 0
// XOR S is S, outside 0x33 XOR 0x0F is 0x3C again.
BOOL RopClipSequencer::Handle(Call& c) {
  const Kind kind = Classify(c);
  if (kind == Kind::Other) return Pass(c, next);
  for (;;) {
    switch (state_) {
      case 0:
        if (kind == Kind::Xor) {
          // A counter above 0 in the idle state is left from a sequence that broke after its clip
          // was made. Such an XOR is a closing half, so it is counted off and drawn as it is and
          // does not open a new sequence.
          if (counter_ == 0) {
            state_ = 1;
            continue;
          }
          CountDown();
        }
        return Pass(c, next);
      case 1:
        switch (kind) {
          case Kind::Xor: {
            // Held back; a copy is kept so that the call can still be drawn when no
            // sequence follows. A call that cannot be kept whole breaks the sequence
            // and is drawn now rather than lost.
            if (!Hold(c, false)) {
              GoTo(0);
              return Pass(c, next);
            }
            // Counts the opening XORs, so that a picture drawn in several pieces is closed by the
            // same number of calls.
            ++counter_;
            return TRUE;
          }
          case Kind::And:
            // The AND is not consumed here; the loop hands it to state 4, which gives it to the
            // collector.
            GoTo(4);
            if (!collector_) {
              state_ = 1;
              GoTo(0);
              return Pass(c, next);
            }
            continue;
          case Kind::Black:
            if (c.slot == 5) {  // not part of the clip; kept in case the sequence breaks
              if (Hold(c, true)) return TRUE;
              GoTo(0);
              return Pass(c, next);
            }
            GoTo(2);
            continue;
          default:
            GoTo(0);
            return Pass(c, next);
        }
      case 2:
        switch (kind) {
          case Kind::Xor: GoTo(3); continue;
          case Kind::Black:
            // The black calls become the clip path; copies are kept so that they
            // are still drawn when the sequence breaks before its second XOR. One
            // that paints and cannot be kept breaks it now.
            if (!(c.slot == 6 && c.as<FillPathArgs>()->mix == kMixNop) &&
                !(c.slot == 8 && c.as<StrokeAndFillPathArgs>()->mixFill == kMixNop) && !Hold(c, true)) {
              GoTo(0);
              return Pass(c, next);
            }
            if (c.slot == 4) {
              BitBltArgs copy = *c.as<BitBltArgs>();
              // PsBitBlt sets `extra` to 0; 1 marks this rectangle as part of the clip path being
              // built. The change is made on a copy, so the caller's arguments stay as they were.
              copy.extra = 1;
              return next ? next->BitBlt(&copy) : 0;
            }
            if (c.slot == 6 && c.as<FillPathArgs>()->mix == kMixNop) return TRUE;
            if (c.slot == 8 && c.as<StrokeAndFillPathArgs>()->mixFill == kMixNop) return TRUE;
            if (c.slot == 6 || c.slot == 8) return Pass(c, next);
            // Strokes and stretched copies do not add to the clip path. They were kept above and
            // are drawn only if the sequence breaks.
            return TRUE;
          default: GoTo(0); return Pass(c, next);
        }
      case 3:
        if (kind == Kind::Xor) {
          BOOL answer = 0;
          if (c.slot == 4) {
            BitBltArgs copy = *c.as<BitBltArgs>();
            // Under the clip the XOR becomes a copy: a pattern XOR copies the pattern, a source
            // XOR the source. The opening XOR was never drawn, so a real XOR here would mix the
            // picture with the untouched page.
            copy.rop4 = copy.rop4 == kPatInvert ? kPatCopy : kSrcCopy;
            answer = next ? next->BitBlt(&copy) : 0;
          } else if (c.slot == 5) {
            StretchBltROPArgs copy = *c.as<StretchBltROPArgs>();
            copy.rop4 = copy.rop4 == kPatInvert ? kPatCopy : kSrcCopy;
            answer = next ? next->StretchBltROP(&copy) : 0;
          } else if (c.slot == 6) {
            FillPathArgs copy = *c.as<FillPathArgs>();
            copy.mix = kMixCopyPen;
            answer = next ? next->FillPath(&copy) : 0;
          } else if (c.slot == 7) {
            StrokePathArgs copy = *c.as<StrokePathArgs>();
            copy.mix = kMixCopyPen;
            answer = next ? next->StrokePath(&copy) : 0;
          } else {
            StrokeAndFillPathArgs copy = *c.as<StrokeAndFillPathArgs>();
            copy.mixFill = kMixCopyPen;
            answer = next ? next->StrokeAndFillPath(&copy) : 0;
          }
          // Must follow the drawing, since reaching 0 restores the clip the drawing depends on.
          CountDown();
          return answer;
        }
        GoTo(0);
        return Pass(c, next);
      case 4:
        if (kind == Kind::Xor) {
          if (c.slot == 4 || c.slot == 5) {
            // The second half of the sequence: the held first halves are answered.
            held_.clear();
            BOOL answer;
            if (c.slot == 4) {
              BitBltArgs copy = *c.as<BitBltArgs>();
              // A source XOR turns into the OR that the collector pairs with its held AND on the
              // same target; a pattern XOR turns into the pattern copy that it paints through the
              // mask.
              copy.rop4 = copy.rop4 == kSrcInvert ? kSrcPaint : kPatCopy;
              answer = collector_->BitBlt(&copy);
            } else {
              StretchBltROPArgs copy = *c.as<StretchBltROPArgs>();
              copy.rop4 = copy.rop4 == kSrcInvert ? kSrcPaint : kPatCopy;
              answer = collector_->StretchBltROP(&copy);
            }
            CountDown();
            return answer;
          }
          // A path XOR cannot be paired with a mask. The sequence is dissolved first, and the call
          // is then counted off as a closing half and drawn unchanged.
          GoTo(0);
          CountDown();
          return Pass(c, next);
        }
        if (kind == Kind::And) {
          if (Pass(c, collector_.get())) return TRUE;
          GoTo(0);
          return Pass(c, next);
        }
        GoTo(0);
        return Pass(c, next);
      default:
        state_ = 0;
        return Pass(c, next);
    }
  }
}

// Ends whatever sequence is open, with the clip restored and calls not yet replaced by a finished
// sequence drawn.
BOOL RopClipSequencer::Reset() {
  while (state_ != 0) {
    switch (state_) {
      case 1: GoTo(0); break;
      case 2: GoTo(0); break;
      case 3: GoTo(0); break;
      case 4: GoTo(0); break;
      default: state_ = 0; break;
    }
  }
  ReplayHeld();
  return TRUE;
}

BOOL RopClipSequencer::Flush() {
  Reset();
  return next ? next->Flush() : 0;
}

ULONG RopClipSequencer::Escape(EscapeArgs* a) {
  Call c{3, a};
  return ULONG(Handle(c));
}
BOOL RopClipSequencer::BitBlt(BitBltArgs* a) {
  Call c{4, a};
  return Handle(c);
}
BOOL RopClipSequencer::StretchBltROP(StretchBltROPArgs* a) {
  Call c{5, a};
  return Handle(c);
}
BOOL RopClipSequencer::FillPath(FillPathArgs* a) {
  Call c{6, a};
  return Handle(c);
}
BOOL RopClipSequencer::StrokePath(StrokePathArgs* a) {
  Call c{7, a};
  return Handle(c);
}
BOOL RopClipSequencer::StrokeAndFillPath(StrokeAndFillPathArgs* a) {
  Call c{8, a};
  return Handle(c);
}

// ---------------------------------------------------------------- the PDEV's chain
DWORD GetRopFilterModelWord(DriverInstance* instance, const BYTE* settings) {
  const void* item = GetInstanceModelItem(instance, MI_Item87);
  if (item == nullptr) return 9;
  const auto* words = static_cast<const DWORD*>(item);
  // A first DWORD of 16 marks a RopFilterModelRecord; any other value is the word itself.
  if (words[0] != 16) return words[0];
  const auto* record = static_cast<const RopFilterModelRecord*>(item);
  DWORD w = record->dwWord;
  // With either of the bits in 0xC000 set, the number names a setting, and the value read from the
  // settings replaces it.
  if (w & 0xC000) w = DWORD(ReadSettingAt(instance, settings, w));
  // The word is used as an index only while it lies inside the table: with 2 entries, 1 is looked
  // up and 3 stays 3.
  if (record->pTable != nullptr && record->cTable > w) w = record->pTable[w];
  return w;
}

namespace {

RopFilterList* ListOf(PsPdev* pdev) { return pdev->pRasterOpFilter; }

bool IsRecorderPdev(const PsPdev* pdev) { return pdev->iPdevMode == kPdevModeRecorder; }

}  // namespace

// Returns the front of the PDEV's chain, or null when the caller is to draw directly. The chain is
// built on the first call with `create` set, and only for a printer class of 4 on a PDEV that is
// not a recorder.
RopFilter* GetRopFilter(const RopFilterKey& key, BOOL create) {
  if (key.pPdev == nullptr || key.pInstance == nullptr) return nullptr;
  PsPdev* pdev = key.pPdev;
  RopFilterList* list = ListOf(pdev);
  if (list == nullptr) {
    if (!create) return nullptr;
    const bool classFour = key.pInstance->iPrinterClass == 4;
    // Here nothing is stored, so the test runs again on the next call. A recorder, in contrast,
    // gets an empty list below, which gives null from then on.
    if (!IsRecorderPdev(pdev) && !classFour) return nullptr;
    list = new (std::nothrow) RopFilterList;
    if (list == nullptr) return nullptr;
    if (classFour && !IsRecorderPdev(pdev)) {
      const DWORD word = GetRopFilterModelWord(key.pInstance, pdev->pSettings);
      // The order of the list is the order of the calls. Word 9 builds sequencer, collector
      // without a leading AND, device filter; a word with none of the low four bits leaves the
      // list empty.
      if (word & 1) list->filters.push_back(std::make_unique<RopClipSequencer>());
      if (word & 0xE) list->filters.push_back(std::make_unique<RopSequenceCollector>((word & 6) != 0));
      if (!list->filters.empty()) {
        auto device = std::make_unique<RopDeviceFilter>();
        list->device = device.get();
        list->filters.push_back(std::move(device));
        // Each filter points at the one after it and the device filter, being last, keeps no
        // successor. The list owns them all, so `next` is only borrowed.
        for (size_t i = 0; i + 1 < list->filters.size(); ++i) list->filters[i]->next = list->filters[i + 1].get();
      }
    }
    pdev->pRasterOpFilter = list;
  }
  if (list->filters.empty() || list->device == nullptr) return nullptr;
  // A null here sends a call that arises during drawing past the chain.
  if (list->device->fBusy) return nullptr;
  // The target surface is stored anew for each call, so held calls are drawn to the surface of the
  // call that releases them.
  list->device->key = key;
  return list->filters.front().get();
}

namespace {

RopFilterKey KeyOf(SURFOBJ* pso) {
  PsPdev* pdev = PdevOf(pso);
  // Without a PDEV both pointers are null, which GetRopFilter answers with null.
  return RopFilterKey{pdev ? pdev->pInstance : nullptr, pdev, pso};
}

}  // namespace

void FlushRopFilter(SURFOBJ* pso) {
  // FALSE keeps a flush from building a chain just to find it empty.
  if (RopFilter* f = GetRopFilter(KeyOf(pso), FALSE)) f->Flush();
}

void DestroyRopFilters(SURFOBJ* pso) {
  if (PsPdev* pdev = PdevOf(pso)) FreeRasterOpFilter(pdev);
}

// The seams the PDEV life cycle and the page control call.
void FlushRasterOpFilter(PsPdev* pdev) {
  if (pdev == nullptr || pdev->pRasterOpFilter == nullptr) return;
  RopFilterList* list = ListOf(pdev);
  if (list->filters.empty() || list->device == nullptr || list->device->fBusy) return;
  // Held calls go to the PDEV's own surface when no call named one yet.
  SURFOBJ surface{};
  surface.dhpdev = reinterpret_cast<DHPDEV>(pdev);
  surface.iType = STYPE_DEVICE;
  const RopFilterKey saved = list->device->key;
  if (saved.pso == nullptr) list->device->key = RopFilterKey{pdev->pInstance, pdev, &surface};
  list->filters.front()->Flush();
  list->device->key = saved;
}

void FreeRasterOpFilter(PsPdev* pdev) {
  if (pdev == nullptr) return;
  RopFilterList* list = ListOf(pdev);
  pdev->pRasterOpFilter = nullptr;
  if (list == nullptr) return;
  // Front to back matters: calls the sequencer releases may be held again by the collector, whose
  // own Reset comes next and sends them to the device filter.
  for (auto& f : list->filters) f->Reset();
  delete list;
}

// ---------------------------------------------------------------- table entries
BOOL PassEscapeToRasterOpFilter(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut,
                                ULONG* result) {
  RopFilter* f = GetRopFilter(KeyOf(pso), TRUE);
  if (f == nullptr) return FALSE;
  EscapeArgs a{iEsc, cjIn, pvIn, cjOut, pvOut};
  const ULONG r = f->Escape(&a);
  if (result) *result = r;
  return TRUE;
}

BOOL WINAPI PsBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                     RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                     ROP4 rop4) {
  // The struct and all it points at last only for this call, which is why a filter that holds it
  // must make copies. The final 0 is `extra`, the mark the clip sequencer sets on its own copies.
  BitBltArgs a{psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4, 0};
  if (RopFilter* f = GetRopFilter(KeyOf(psoTrg), TRUE)) return f->BitBlt(&a);
  return PsDoBitBlt(psoTrg, &a);
}

BOOL WINAPI PsStretchBltROP(SURFOBJ* psoDst, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                            COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDst, RECTL* prclSrc,
                            POINTL* pptlMask, ULONG iMode, BRUSHOBJ* pbo, DWORD rop4) {
  // The halftone origin also serves as the place where the collector puts a brush origin when it
  // merges a fill with a held mask.
  StretchBltROPArgs a{psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDst, prclSrc, pptlMask, iMode, pbo, rop4};
  if (RopFilter* f = GetRopFilter(KeyOf(psoDst), TRUE)) return f->StretchBltROP(&a);
  return PsDoStretchBltROP(psoDst, &a);
}

BOOL WINAPI PsStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                         POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  // The transform is passed along here, but a held copy of a stroke goes without one, so only
  // strokes that do not need it are held.
  StrokePathArgs a{ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix};
  if (RopFilter* f = GetRopFilter(KeyOf(pso), TRUE)) return f->StrokePath(&a);
  return PsDoStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL WINAPI PsFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                       FLONG flOptions) {
  FillPathArgs a{ppo, pco, pbo, pptlBrushOrg, mix, flOptions};
  if (RopFilter* f = GetRopFilter(KeyOf(pso), TRUE)) return f->FillPath(&a);
  return PsDoFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL WINAPI PsStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                FLONG flOptions) {
  StrokeAndFillPathArgs a{ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill, flOptions};
  if (RopFilter* f = GetRopFilter(KeyOf(pso), TRUE)) return f->StrokeAndFillPath(&a);
  return PsDoStrokeAndFillPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill, flOptions);
}

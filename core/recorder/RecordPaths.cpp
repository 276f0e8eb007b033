// Paths, clips and gradients in the journal. Every drawing record names its clip by
// id; a clip is written once per document and shape, a whole-page clip not at all,
// and the two commonest simple cases (an axis-aligned cosmetic line, a filled
// rectangle under a rectangular clip) are written pre-clipped with no clip.
#include <climits>
#include <algorithm>
#include <cstring>
#include <new>

#include "JournalCoders.h"
#include "Recorder.h"

namespace recorder {
namespace {

// Also the ceiling for gradients. It keeps every length that is cast to a DWORD here from being
// cut short, with room left for the few header bytes added in front.
inline constexpr size_t kMaxPathBytes = 0x7FFFFFF0;
// At 16 bytes a rectangle this stops the list at 256 MiB of payload.
inline constexpr size_t kMaxClipRects = 1u << 24;

// Laid out as CLIPOBJ_bEnum fills its buffer, a count and then the rectangles. The size passed
// with it limits a batch to four.
struct RectBatch {
  ULONG c;
  RECTL arcl[4];
};

bool ClipNeeded(JfPdevState* s, CLIPOBJ* pco) {
  if (pco == nullptr || pco->iDComplexity == DC_TRIVIAL) return false;
  // Only a clip that is one rectangle can equal the page, so anything else is needed without
  // enumerating it.
  if (pco->iFComplexity != FC_RECT) return true;
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  const INT32* page = s->pPdev->pageGeometry;
  bool answer = true, more = true;
  while (more) {
    RectBatch b{};
    more = CLIPOBJ_bEnum(pco, sizeof b, reinterpret_cast<ULONG*>(&b));
    // An empty batch may still have others after it. If no rectangle ever comes, the answer stays
    // true and the clip is recorded.
    if (b.c == 0) continue;
    const RECTL& r = b.arcl[0];
    // The match must be exact: on a 4800 by 6600 page only {0, 0, 4800, 6600} is dropped, and a
    // clip one unit smaller or larger is kept.
    answer = !(r.left == 0 && r.top == 0 && r.right == page[0] && r.bottom == page[1]);
  }
  return answer;
}

// Appends either the single chunk given, leaving ppo untouched, or every chunk of ppo. Returns 0
// or a Win32 error; after an error out may hold part of the path, so callers throw it away.
DWORD EncodePath(PATHOBJ* ppo, const PATHDATA* one, journal::ByteSink& out) {
  // One variable serves all the chunks of a path, so they have to be encoded in the order they are
  // enumerated.
  POINTFIX previous{0, 0};
  auto code = [&](const PATHDATA& pd) -> DWORD {
    if (pd.count == 0 || pd.pptfx == nullptr) return 0;
    journal::PathChunk chunk;
    chunk.flags = pd.flags;
    try {
      chunk.points.assign(pd.pptfx, pd.pptfx + pd.count);
      if (!journal::EncodePathChunk(chunk, previous, out)) return ERROR_INVALID_PARAMETER;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return out.size() > kMaxPathBytes ? ERROR_NOT_ENOUGH_MEMORY : 0;
  };
  if (one) return code(*one);
  // The restart matters: SimplifyPath may already have taken the first batch from this same path.
  PATHOBJ_vEnumStart(ppo);
  bool more = true;
  while (more) {
    PATHDATA pd{};
    more = PATHOBJ_bEnum(ppo, &pd);
    if (DWORD e = code(pd)) return e;
  }
  return 0;
}

struct ClipProbe {
  journal::ClipShape shape;
};

// Builds the whole payload in memory before the opcode goes out, so a failed enumeration or path
// leaves no half-written record in the journal. Kind 1 is the bounds alone, 3 a counted list of
// rectangles, 5 an encoded path.
DWORD RecordClipShape(JfPdevState* s, CLIPOBJ* pco, journal::ClipShape& probe, DWORD* id) {
  BYTE kind;
  if (pco->iDComplexity == DC_RECT) {
    kind = 1;
  } else if (pco->iDComplexity == DC_COMPLEX) {
    kind = pco->iMode == TC_RECTANGLES && (pco->iFComplexity == FC_RECT || pco->iFComplexity == FC_RECT4) ? 3 : 5;
  } else {
    return ERROR_BAD_COMMAND;
  }
  journal::ByteSink payload;
  if (kind == 1) {
    payload.I32(pco->rclBounds.left);
    payload.I32(pco->rclBounds.top);
    payload.I32(pco->rclBounds.right);
    payload.I32(pco->rclBounds.bottom);
  } else if (kind == 3) {
    std::vector<RECTL> rects;
    // The direction is fixed here because the order goes into the journal; the scans that only
    // test or measure take CD_ANY.
    CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_RIGHTDOWN, 0);
    bool more = true;
    try {
      while (more) {
        RectBatch b{};
        more = CLIPOBJ_bEnum(pco, sizeof b, reinterpret_cast<ULONG*>(&b));
        for (ULONG i = 0; i < std::min<ULONG>(b.c, 4); ++i) rects.push_back(b.arcl[i]);
        if (rects.size() > kMaxClipRects) return ERROR_NOT_ENOUGH_MEMORY;
      }
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    payload.U32(DWORD(rects.size()));
    for (const RECTL& r : rects) {
      payload.I32(r.left);
      payload.I32(r.top);
      payload.I32(r.right);
      payload.I32(r.bottom);
    }
  } else {
    PATHOBJ* path = CLIPOBJ_ppoGetPath(pco);
    if (path == nullptr) {
      // A failure that set no error code must not come back as 0, which the callers read as
      // success.
      const DWORD e = GetLastError();
      return e ? e : ERROR_INVALID_PARAMETER;
    }
    journal::ByteSink data;
    const DWORD e = EncodePath(path, nullptr, data);
    // The path got from the clip is ours to delete, and deleting it before the error test covers
    // both ways out.
    EngDeletePath(path);
    if (e) return e;
    payload.U32(DWORD(data.size()));
    payload.Raw(data.bytes().data(), data.size());
  }
  if (DWORD e = WriteOpcode(s, journal::JREC_CLIP)) return e;
  // The id comes from the journal position and must be read straight after the opcode, before more
  // bytes move the count: with cbWritten at 1001 the id is 1000.
  probe.dwId = s->w.cbWritten - 1;
  const BYTE k = kind;
  Write(s, &k, 1);
  WriteU32(s, probe.dwId);
  Write(s, payload.bytes().data(), DWORD(payload.size()));
  // Tested before the entry is added, so that no later drawing finds the id of a clip that was not
  // fully written.
  if (s->w.dwError) return s->w.dwError;
  // An iUniq of 0 marks a clip that can't be recognised again; it is written anew at each use.
  if (pco->iUniq != 0) journal::AddObjectEntry(&s->w, pco->iUniq, &probe, journal::OTK_Clips);
  *id = probe.dwId;
  return 0;
}

// A cosmetic axis-aligned line, or a filled axis-aligned rectangle, cut to a
// rectangular clip: the path needs no clip record.
bool SimplifyPath(PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* stroke, LINEATTRS* la, PATHDATA* out, POINTFIX points[4]) {
  // On success out points into the caller's points array, which must live as long as out is used.
  // On false the caller records the path and its clip the ordinary way.
  if (ppo == nullptr || pco == nullptr || pco->iDComplexity != DC_RECT) return false;
  if (ppo->fl & (PO_BEZIERS | PO_ELLIPSE)) return false;
  // The rectangle case needs an absent stroke: cutting a stroked rectangle would draw its outline
  // along the clip's edge.
  const bool line = ppo->cCurves == 1 && la != nullptr && !(la->fl & LA_GEOMETRIC);
  const bool rect = ppo->cCurves == 4 && stroke == nullptr;
  if (!line && !rect) return false;
  PATHOBJ_vEnumStart(ppo);
  PATHDATA pd{};
  if (PATHOBJ_bEnum(ppo, &pd)) return false;  // more than one batch
  if (!(pd.flags & (PD_BEGINSUBPATH | PD_ENDSUBPATH)) || pd.pptfx == nullptr) return false;
  // FIX has four fraction bits, and the shift rounds down: 40, which is 2.5, becomes 2.
  auto unit = [](FIX v) { return LONG(v >> 4); };
  RECTL r;
  if (line) {
    if (pd.count != 2) return false;
    const LONG x0 = unit(pd.pptfx[0].x), y0 = unit(pd.pptfx[0].y), x1 = unit(pd.pptfx[1].x),
               y1 = unit(pd.pptfx[1].y);
    if (x0 != x1 && y0 != y1) return false;
    // The added 1 makes right and bottom exclusive and gives a flat line some height to intersect.
    // A line from (10,5) to (200,5) becomes {10, 5, 201, 6}; under a clip {50, 0, 100, 300} that
    // leaves {50, 5, 100, 6}, written as (50,5) to (99,5).
    r = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
  } else {
    if (pd.count != 4) return false;
    LONG x[4], y[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = unit(pd.pptfx[i].x);
      y[i] = unit(pd.pptfx[i].y);
    }
    const LONG minX = std::min(x[0], x[2]), minY = std::min(y[0], y[2]), maxX = std::max(x[0], x[2]),
               maxY = std::max(y[0], y[2]);
    // Corners 0 and 2 must span the same box as corners 1 and 3. A diamond (5,0), (10,5), (5,10),
    // (0,5) fails, as its first pair has no width.
    if (std::min(x[1], x[3]) != minX || std::min(y[1], y[3]) != minY || std::max(x[1], x[3]) != maxX ||
        std::max(y[1], y[3]) != maxY)
      return false;
    r = {minX, minY, maxX + 1, maxY + 1};
  }
  RECTL clipped;
  if (!IntersectRects(&clipped, r, pco->rclBounds)) return false;
  auto fix = [](LONG v) { return FIX(v * 16); };
  if (line) {
    points[0] = {fix(clipped.left), fix(clipped.top)};
    points[1] = {fix(clipped.right - 1), fix(clipped.bottom - 1)};
    *out = {PD_BEGINSUBPATH | PD_ENDSUBPATH, 2, points};
  } else {
    points[0] = {fix(clipped.left), fix(clipped.top)};
    points[1] = {fix(clipped.left), fix(clipped.bottom - 1)};
    points[2] = {fix(clipped.right - 1), fix(clipped.bottom - 1)};
    points[3] = {fix(clipped.right - 1), fix(clipped.top)};
    *out = {PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE, 4, points};
  }
  return true;
}

// Pen, brush and clip come first because each may write a record of its own, and the path record
// refers to them by id. Its header and data are complete in memory before its opcode is written,
// so no other record can land inside it.
BOOL RecordPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* stroke, LINEATTRS* la,
                BRUSHOBJ* fill, MIX mix, FLONG options) {
  JfPdevState* s = RecordingState(pso);
  if (s == nullptr) return FALSE;
  BYTE bits = 0;
  DWORD pen = 0, brush = 0, error = 0;
  // R2_NOP as both foreground and background mix changes nothing on the page, so pen and brush are
  // not recorded: their bits are still set, but their ids stay 0.
  const bool nop = (mix & 0xFFFF) == 0x0B0B;
  if (stroke) {
    bits |= 0x01;
    if (!nop) error = RecordPen(s, stroke, la, pxo, &pen);
  }
  if (fill && error == 0) {
    bits |= 0x02;
    if (!nop) error = RecordBrush(s, fill, &brush);
  }
  if (error) return FALSE;
  // Winding wins if both flags are set; 0 means neither, as for a plain stroke.
  const WORD fillMode = (options & FP_WINDINGMODE) ? 2 : (options & FP_ALTERNATEMODE) ? 1 : 0;
  PATHDATA simple{};
  POINTFIX points[4];
  const bool simplified = SimplifyPath(ppo, pco, stroke, la, &simple, points);
  DWORD clip = 0;
  // A simplified path is already cut, so its clip id stays 0.
  if (!simplified && RecordClip(s, pco, &clip) != 0) return FALSE;
  journal::ByteSink data;
  if (ppo && EncodePath(ppo, simplified ? &simple : nullptr, data) != 0) return FALSE;
  journal::ByteSink h;
  h.U8(bits);
  h.U16(WORD(mix));
  h.U32(pen);
  h.U32(brush);
  h.U32(clip);
  h.U16(fillMode);
  h.U32(DWORD(data.size()));
  WriteOpcode(s, journal::JREC_PATH);
  Write(s, h.bytes().data(), DWORD(h.size()));
  Write(s, data.bytes().data(), DWORD(data.size()));
  // Write errors stay in dwError, so one test at the end covers the three writes.
  return s->w.dwError == 0;
}

}  // namespace

// Right and bottom are exclusive, so rectangles that only touch, one ending at 10 and the other
// starting there, don't intersect. On FALSE out is left as it was.
BOOL IntersectRects(RECTL* out, const RECTL& a, const RECTL& b) {
  if (a.left >= b.right || b.left >= a.right || a.top >= b.bottom || b.top >= a.bottom) return FALSE;
  *out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  return TRUE;
}

BOOL ClipBounds(CLIPOBJ* pco, RECTL* bounds) {
  // From the extremes, so that rectangles left of or above the origin count too.
  *bounds = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  CLIPOBJ_cEnumStart(pco, TRUE, CT_RECTANGLES, CD_ANY, 0);
  bool more = true, any = false;
  while (more) {
    RectBatch b{};
    more = CLIPOBJ_bEnum(pco, sizeof b, reinterpret_cast<ULONG*>(&b));
    for (ULONG i = 0; i < std::min<ULONG>(b.c, 4); ++i) {
      const RECTL& r = b.arcl[i];
      bounds->left = std::min(bounds->left, r.left);
      bounds->top = std::min(bounds->top, r.top);
      bounds->right = std::max(bounds->right, r.right);
      bounds->bottom = std::max(bounds->bottom, r.bottom);
      any = true;
    }
  }
  // Without a rectangle the bounds would still be the inverted extremes.
  if (!any) *bounds = {0, 0, 0, 0};
  return any;
}

// Returns 0 or an error. Success with an id of 0 means that the drawing needs no clip.
DWORD RecordClip(JfPdevState* s, CLIPOBJ* pco, DWORD* id) {
  *id = 0;
  if (!ClipNeeded(s, pco)) return 0;
  journal::ClipShape probe{};
  probe.iComplexity = pco->iDComplexity;
  if (pco->iDComplexity == DC_RECT)
    probe.rclBounds = pco->rclBounds;
  else
    ClipBounds(pco, &probe.rclBounds);
  // The complexity and bounds go into the lookup along with iUniq, and must be filled in before
  // it.
  if (pco->iUniq != 0) {
    if (const journal::ObjectEntry* e = journal::FindObjectEntry(&s->w, pco->iUniq, &probe, journal::OTK_Clips)) {
      *id = e->dwValue;
      return 0;
    }
  }
  return RecordClipShape(s, pco, probe, id);
}

// Writes a length and the data but no opcode: they form part of a record the caller has begun. A
// path that fails to encode writes nothing.
DWORD CodePath(JfPdevState* s, PATHOBJ* ppo, const PATHDATA* one) {
  journal::ByteSink data;
  if (DWORD e = EncodePath(ppo, one, data)) return e;
  WriteU32(s, DWORD(data.size()));
  return Write(s, data.bytes().data(), DWORD(data.size()));
}

BOOL WINAPI JfStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo, POINTL*,
                         LINEATTRS* plineattrs, MIX mix) {
  return RecordPath(pso, ppo, pco, pxo, pbo, plineattrs, nullptr, mix, 0);
}

// Without a stroke or line attributes, only the rectangle case of SimplifyPath can apply.
BOOL WINAPI JfFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix, FLONG flOptions) {
  return RecordPath(pso, ppo, pco, nullptr, nullptr, nullptr, pbo, mix, flOptions);
}

BOOL WINAPI JfStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL*, MIX mixFill, FLONG flOptions) {
  return RecordPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, mixFill, flOptions);
}

BOOL WINAPI JfGradientFill(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ*, TRIVERTEX* pVertex, ULONG nVertex, PVOID pMesh,
                           ULONG nMesh, RECTL*, POINTL* pptlDitherOrg, ULONG ulMode) {
  JfPdevState* s = RecordingState(pso);
  if (s == nullptr || ulMode > GRADIENT_FILL_TRIANGLE) return FALSE;
  if ((nVertex && pVertex == nullptr) || (nMesh && pMesh == nullptr)) return FALSE;
  // A triangle has three 4-byte indexes, a rectangle two. The 64-bit sum can't wrap: 4 vertices
  // and 2 triangles make 64 + 24 = 88 bytes.
  const ULONGLONG meshBytes = ULONGLONG(nMesh) * (ulMode == GRADIENT_FILL_TRIANGLE ? 12 : 8);
  if (ULONGLONG(nVertex) * 16 + meshBytes > kMaxPathBytes) return FALSE;
  DWORD clip = 0;
  // The clip may write its own record, so it has to come before the gradient's opcode.
  if (RecordClip(s, pco, &clip) != 0) return FALSE;
  const bool dither = pptlDitherOrg && (pptlDitherOrg->x != 0 || pptlDitherOrg->y != 0);
  journal::ByteSink h;
  h.U32(nVertex);
  h.U32(nMesh);
  h.U32(ulMode);
  h.U32(clip);
  // The origin follows only when this byte is 1, so a reader must test it to find where the
  // vertices begin.
  h.U8(dither ? 1 : 0);
  if (dither) {
    h.I32(pptlDitherOrg->x);
    h.I32(pptlDitherOrg->y);
  }
  for (ULONG i = 0; i < nVertex; ++i) {
    const TRIVERTEX& v = pVertex[i];
    h.I32(v.x);
    h.I32(v.y);
    h.U16(v.Red);
    h.U16(v.Green);
    h.U16(v.Blue);
    h.U16(v.Alpha);
  }
  h.Raw(pMesh, size_t(meshBytes));
  WriteOpcode(s, journal::JREC_GRADIENT);
  Write(s, h.bytes().data(), DWORD(h.size()));
  return s->w.dwError == 0;
}

}  // namespace recorder

// The object registry, paths and their enumeration (PATHOBJ).
#include "Objects.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <unordered_map>

namespace qz::engine::detail {

namespace {
std::mutex& RegistryLock() {
  // Never freed, so a path with static storage can still unregister itself while the process is
  // exiting.
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<const void*, Kind>& Registry() {
  static auto* r = new std::unordered_map<const void*, Kind>;
  return *r;
}
}  // namespace

void Register(const void* object, Kind kind) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  // An address has one kind at a time; registering it again replaces the kind.
  Registry()[object] = kind;
}

void Unregister(const void* object) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  Registry().erase(object);
}

// Looks only at the address and never reads the object, so a stale or foreign pointer can be asked
// about. The lock is gone on return, so the answer does not keep the object alive.
bool IsRegistered(const void* object, Kind kind) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(object);
  return it != Registry().end() && it->second == kind;
}

// ------------------------------------------------------------ PathImpl
PathImpl::PathImpl() : PATHOBJ{0, 0} { Register(this, Kind::Path); }
PathImpl::~PathImpl() { Unregister(this); }

namespace {
// Coordinates are 28.4 fixed point, with the fraction in the low four bits: 32 (2.0) is whole, 40
// (2.5) is not.
bool Whole(const POINTFIX& q) { return (q.x & 15) == 0 && (q.y & 15) == 0; }
}  // namespace

// Every addition updates the running counts with what it adds: a path of n segments
// builds in O(n).
void PathImpl::MoveTo(POINTFIX p) {
  // runCount stays 0 until a segment arrives. Repeated moves therefore leave empty subpaths
  // behind, which counting, enumeration and bounds all skip.
  subpaths.push_back(Subpath{p, runs.size(), 0, false});
  Grown();
}

void PathImpl::AddRun(bool bezier, const POINTFIX* p, size_t n) {
  if (subpaths.empty() || subpaths.back().closed) {
    // A figure continues from where the last one began (after a close) or from 0,0.
    POINTFIX start = subpaths.empty() ? POINTFIX{0, 0} : subpaths.back().start;
    subpaths.push_back(Subpath{start, runs.size(), 0, false});
  }
  Subpath& s = subpaths.back();
  if (s.runCount == 0) allIntegers = allIntegers && Whole(s.start);  // a lone move does not count
  // Neighbouring segments of the same type share a run, but never across subpaths: two figures
  // made of lines need two runs. Testing runCount first also keeps runs.back() from being called
  // on an empty vector.
  if (s.runCount == 0 || runs.back().bezier != bezier) {
    runs.push_back(Run{bezier, points.size(), 0});
    ++s.runCount;
  }
  points.insert(points.end(), p, p + n);
  runs.back().count += n;
  // Six Bezier points add 2 curves, six line points add 6.
  curveCount += ULONG(bezier ? n / 3 : n);
  anyBeziers = anyBeziers || bezier;
  // Stops at the first fractional point; once false, the flag stays false for later additions.
  for (size_t i = 0; i < n && allIntegers; ++i) allIntegers = Whole(p[i]);
  Grown();
}

void PathImpl::LineTo(const POINTFIX* p, size_t n) {
  if (n == 0) return;
  AddRun(false, p, n);
}

bool PathImpl::BezierTo(const POINTFIX* p, size_t n) {
  // Refused before anything is stored, because BuildChunks relies on every Bezier run holding a
  // multiple of three points.
  if (n == 0 || n % 3 != 0) return false;
  AddRun(true, p, n);
  return true;
}

void PathImpl::Close() {
  // A figure that is empty or already closed is left as it is, so its closing line cannot be
  // counted twice.
  if (!subpaths.empty() && subpaths.back().runCount != 0 && !subpaths.back().closed) {
    Subpath& s = subpaths.back();
    s.closed = true;
    // The closing line counts as a curve when it has a length.
    const POINTFIX last = points.back();
    // Two lines of a triangle count 3 once closed; three lines that already end at the start stay
    // at 3.
    if (last.x != s.start.x || last.y != s.start.y) ++curveCount;
  }
  Grown();
}

// Publishes the running counts in the PATHOBJ fields that callers read, then marks the built
// records stale and rewinds, so an enumeration under way starts over after a change.
void PathImpl::Grown() {
  cCurves = curveCount;
  fl = (anyBeziers ? PO_BEZIERS : 0) | (ellipse ? PO_ELLIPSE : 0) | (allIntegers ? PO_ALL_INTEGERS : 0);
  chunksValid = false;
  next = 0;
}

// Recounts everything from the stored runs. It must follow the same rules as AddRun and Close, or
// the published counts would shift when only the batch limit or the ellipse flag is set.
void PathImpl::Changed() {
  ULONG curves = 0;
  bool beziers = false;
  bool integers = true;
  for (const auto& s : subpaths) {
    if (s.runCount == 0) continue;
    integers = integers && Whole(s.start);
    POINTFIX last = s.start;
    for (size_t k = s.firstRun; k < s.firstRun + s.runCount; ++k) {
      const Run& r = runs[k];
      curves += ULONG(r.bezier ? r.count / 3 : r.count);
      beziers = beziers || r.bezier;
      for (size_t i = r.first; i < r.first + r.count; ++i) integers = integers && Whole(points[i]);
      last = points[r.first + r.count - 1];
    }
    if (s.closed && (last.x != s.start.x || last.y != s.start.y)) ++curves;
  }
  curveCount = curves;
  anyBeziers = beziers;
  allIntegers = integers;
  Grown();
}

// Records as the engine hands them out: each subpath's first record carries its
// start point (PD_BEGINSUBPATH, PD_RESETSTYLE), its last PD_ENDSUBPATH (and
// PD_CLOSEFIGURE when closed); a record holds lines or whole Bezier curves only.
void PathImpl::BuildChunks() {
  chunks.clear();
  for (const auto& s : subpaths) {
    if (s.runCount == 0) continue;  // a lone move draws nothing
    size_t firstChunk = chunks.size();
    bool first = true;
    for (size_t k = s.firstRun; k < s.firstRun + s.runCount; ++k) {
      const Run& r = runs[k];
      const POINTFIX* rp = points.data() + r.first;
      size_t pos = 0;
      while (pos < r.count) {
        Chunk c{r.bezier ? FLONG(PD_BEZIERS) : 0, {}};
        // A batchLimit of 0 means no limit and is carried as SIZE_MAX.
        size_t room = batchLimit ? batchLimit : SIZE_MAX;
        if (first) {
          c.flags |= PD_BEGINSUBPATH | PD_RESETSTYLE;
          c.points.push_back(s.start);
          // The start point uses one place of the batch: a limit of 4 leaves 3 points for the
          // first record, and a limit of 1 leaves none, which the minimum below makes up for.
          room = room == SIZE_MAX ? room : (room > 1 ? room - 1 : 0);
        }
        size_t take = std::min(room, r.count - pos);
        // Room for 5 points takes only 3, since a curve may not be split between records.
        if (r.bezier) take -= take % 3;
        if (take == 0) take = r.bezier ? 3 : 1;  // a record always moves on by one curve
        // Keeps the copy inside the run. It cannot cut a curve, because what remains of a Bezier
        // run is a multiple of three.
        take = std::min(take, r.count - pos);
        c.points.insert(c.points.end(), rp + pos, rp + pos + take);
        pos += take;
        // Cleared per subpath, not per run: when curves follow lines, their record continues from
        // the last point of the record before.
        first = false;
        chunks.push_back(std::move(c));
      }
    }
    if (chunks.size() > firstChunk) {
      chunks.back().flags |= PD_ENDSUBPATH;
      if (s.closed) chunks.back().flags |= PD_CLOSEFIGURE;
    }
  }
  chunksValid = true;
}

// Returns whether more records follow, so the last record arrives together with false: three
// records return true, true, false. A caller must therefore use the record before testing the
// result. A count of 0 means there was nothing left to give.
bool PathImpl::Enumerate(PATHDATA* out) {
  if (!chunksValid) {
    BuildChunks();
    next = 0;
  }
  if (next >= chunks.size()) {
    out->flags = 0;
    out->count = 0;
    out->pptfx = nullptr;
    return FALSE;
  }
  Chunk& c = chunks[next++];
  out->flags = c.flags;
  out->count = ULONG(c.points.size());
  // Lent from the chunk, not copied: the pointer holds until the records are rebuilt or the path
  // is destroyed.
  out->pptfx = c.points.data();
  return next < chunks.size();
}

RECTFX PathImpl::Bounds() const {
  // The first point sets the box by itself; growing from the zero rectangle would wrongly pull 0,0
  // into it.
  bool any = false;
  RECTFX b{0, 0, 0, 0};
  auto add = [&](const POINTFIX& p) {
    if (!any) {
      b = RECTFX{p.x, p.y, p.x, p.y};
      any = true;
      return;
    }
    b.xLeft = std::min(b.xLeft, p.x);
    b.yTop = std::min(b.yTop, p.y);
    b.xRight = std::max(b.xRight, p.x);
    b.yBottom = std::max(b.yBottom, p.y);
  };
  for (const auto& s : subpaths) {
    if (s.runCount == 0) continue;
    // Bezier control points are added like end points, so the box encloses the curve but may be
    // larger than it.
    add(s.start);
    for (size_t k = s.firstRun; k < s.firstRun + s.runCount; ++k)
      for (size_t i = runs[k].first; i < runs[k].first + runs[k].count; ++i) add(points[i]);
  }
  return b;
}

}  // namespace qz::engine::detail

// ------------------------------------------------------------ the builder
namespace qz::engine {

using detail::PathImpl;

// Held through a pointer, so moving a Path keeps the address that get() returned and the
// registration made under it.
struct Path::Impl {
  PathImpl path;
};

Path::Path() : impl_(std::make_unique<Impl>()) {}
Path::~Path() = default;
Path::Path(Path&&) noexcept = default;
Path& Path::operator=(Path&&) noexcept = default;

Path& Path::MoveTo(POINTFIX p) {
  impl_->path.MoveTo(p);
  return *this;
}
Path& Path::LineTo(POINTFIX p) {
  impl_->path.LineTo(&p, 1);
  return *this;
}
Path& Path::BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX end) {
  POINTFIX p[3] = {c1, c2, end};
  impl_->path.BezierTo(p, 3);
  return *this;
}
Path& Path::Close() {
  impl_->path.Close();
  return *this;
}
Path& Path::SetBatchLimit(ULONG points) {
  impl_->path.batchLimit = points;
  // Records already built follow the old limit, so they have to be dropped.
  impl_->path.Changed();
  return *this;
}
Path& Path::SetEllipse(bool ellipse) {
  impl_->path.ellipse = ellipse;
  impl_->path.Changed();
  return *this;
}
PATHOBJ* Path::get() const { return &impl_->path; }

}  // namespace qz::engine

// ------------------------------------------------------------ engine services
using qz::engine::detail::As;
using qz::engine::detail::Kind;
using qz::engine::detail::PathImpl;

QZAPI PATHOBJ* EngCreatePath(VOID) {
  auto* p = new (std::nothrow) PathImpl;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only paths marked here are accepted by EngDeletePath.
  p->engineOwned = true;
  return p;
}

QZAPI VOID EngDeletePath(PATHOBJ* ppo) {
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  if (!p || !p->engineOwned) {
    // Paths the engine handed in belong to their maker.
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  delete p;
}

QZAPI VOID PATHOBJ_vEnumStart(PATHOBJ* ppo) {
  if (PathImpl* p = As<PathImpl>(ppo, Kind::Path)) {
    // Records still valid are reused, so starting again on an unchanged path costs only the
    // rewind.
    if (!p->chunksValid) p->BuildChunks();
    p->next = 0;
  }
}

QZAPI BOOL PATHOBJ_bEnum(PATHOBJ* ppo, PATHDATA* ppd) {
  if (!ppd) return FALSE;
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  if (!p) {
    *ppd = PATHDATA{0, 0, nullptr};
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return p->Enumerate(ppd);
}

QZAPI VOID PATHOBJ_vGetBounds(PATHOBJ* ppo, PRECTFX prectfx) {
  if (!prectfx) return;
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  *prectfx = p ? p->Bounds() : RECTFX{0, 0, 0, 0};
}

QZAPI BOOL PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx) {
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  if (!p) return FALSE;
  p->MoveTo(ptfx);
  return TRUE;
}

QZAPI BOOL PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) {
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  // A null array is accepted with a count of 0 and adds nothing. The Bezier call below refuses
  // both a null array and a count of 0.
  if (!p || (!pptfx && cptfx)) return FALSE;
  p->LineTo(pptfx, cptfx);
  return TRUE;
}

QZAPI BOOL PATHOBJ_bPolyBezierTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) {
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  if (!p || !pptfx) return FALSE;
  return p->BezierTo(pptfx, cptfx) ? TRUE : FALSE;
}

QZAPI BOOL PATHOBJ_bCloseFigure(PATHOBJ* ppo) {
  PathImpl* p = As<PathImpl>(ppo, Kind::Path);
  if (!p) return FALSE;
  p->Close();
  return TRUE;
}

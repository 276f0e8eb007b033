// Gradient fills and the mesh clip of triangle gradients.
#include "GradientFill.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DrvHeap.h"
#include "PsFuncTable.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "RopFilter.h"

// Hands gradient fills to EngGradientFill and, for every mode but the two rectangle modes, keeps a
// copy of the mesh on the PDEV while the engine draws. PsGradientFill creates that copy, calls the
// engine and destroys the copy again. In between, EmitGradientMeshPath can walk it, writing one
// closed figure per usable element through the overridden MoveTo, LineTo and ClosePath.
// pGradientMeshClip is the state they share: null means no mesh outline applies. Rectangle fills
// never set it.
GradientMeshWalker::~GradientMeshWalker() {
  DrvHeapFree(pVertex_);
  DrvHeapFree(pMesh_);
}

bool GradientMeshWalker::Init(const TRIVERTEX* pVertex, ULONG nVertex, const void* pMesh, ULONG nMesh,
                              ULONG ulMode) {
  ulMode_ = ulMode;
  if (ulMode > GRADIENT_FILL_TRIANGLE) return true;  // nothing to copy
  const size_t element = ulMode == GRADIENT_FILL_TRIANGLE ? sizeof(GRADIENT_TRIANGLE) : sizeof(GRADIENT_RECT);
  // Sized in 64 bits so that a large count cannot wrap: 0x10000000 vertices of 16 bytes make
  // 0x100000000, which is 0 in 32 bits but is refused here.
  const unsigned long long cbVertex = static_cast<unsigned long long>(nVertex) * sizeof(TRIVERTEX);
  const unsigned long long cbMesh = static_cast<unsigned long long>(nMesh) * element;
  if (cbVertex > 0x7FFFFFFF || cbMesh > 0x7FFFFFFF || (nVertex && !pVertex) || (nMesh && !pMesh)) return false;
  // An empty array still gets one byte, so null means a failed allocation here and nothing copied
  // in WalkMesh.
  auto* v = static_cast<TRIVERTEX*>(DrvHeapAlloc(SIZE_T(cbVertex ? cbVertex : 1)));
  void* m = DrvHeapAlloc(SIZE_T(cbMesh ? cbMesh : 1));
  if (v == nullptr || m == nullptr) {
    DrvHeapFree(v);
    DrvHeapFree(m);
    return false;
  }
  if (cbVertex) std::memcpy(v, pVertex, SIZE_T(cbVertex));
  if (cbMesh) std::memcpy(m, pMesh, SIZE_T(cbMesh));
  pVertex_ = v;
  nVertex_ = nVertex;
  pMesh_ = m;
  nMesh_ = nMesh;
  return true;
}

BOOL GradientMeshWalker::WalkMesh() {
  if (pVertex_ == nullptr || pMesh_ == nullptr) return TRUE;
  if (ulMode_ == GRADIENT_FILL_RECT_H || ulMode_ == GRADIENT_FILL_RECT_V) {
    const auto* rects = static_cast<const GRADIENT_RECT*>(pMesh_);
    for (ULONG i = 0; i < nMesh_; ++i) {
      // An index beyond the vertices names nothing.
      if (rects[i].UpperLeft >= nVertex_ || rects[i].LowerRight >= nVertex_) continue;
      const TRIVERTEX& a = pVertex_[rects[i].UpperLeft];
      const TRIVERTEX& b = pVertex_[rects[i].LowerRight];
      const POINTL start{a.x, a.y};
      // The corners run round the rectangle: a = (0,0) and b = (10,5) give (0,0), (10,0), (10,5),
      // (0,5).
      const POINTL rest[3] = {{b.x, a.y}, {b.x, b.y}, {a.x, b.y}};
      MoveTo(&start);
      LineTo(rest, 3);
      ClosePath();
    }
    return TRUE;
  }
  // Only triangle mode gets this far, because Init leaves both pointers null for higher modes.
  const auto* triangles = static_cast<const GRADIENT_TRIANGLE*>(pMesh_);
  for (ULONG i = 0; i < nMesh_; ++i) {
    const GRADIENT_TRIANGLE& t = triangles[i];
    if (t.Vertex1 >= nVertex_ || t.Vertex2 >= nVertex_ || t.Vertex3 >= nVertex_) continue;
    const TRIVERTEX& p = pVertex_[t.Vertex1];
    const TRIVERTEX& q = pVertex_[t.Vertex2];
    const TRIVERTEX& r = pVertex_[t.Vertex3];
    // The cross product in 64 bits: device coordinates may be far apart.
    const long long d = static_cast<long long>(r.x - static_cast<long long>(p.x)) * (q.y - static_cast<long long>(p.y)) -
                        static_cast<long long>(r.y - static_cast<long long>(p.y)) * (q.x - static_cast<long long>(p.x));
    const POINTL first{p.x, p.y};
    POINTL others[2];
    // The sign of d tells which way p, q, r turn, and one case swaps q and r. With p = (0,0), q =
    // (10,0), r = (0,10), d is -100 and the order stays; with q and r exchanged d is 100 and the
    // same outline results.
    if (d >= 0) {
      others[0] = POINTL{r.x, r.y};
      others[1] = POINTL{q.x, q.y};
    } else {
      others[0] = POINTL{q.x, q.y};
      others[1] = POINTL{r.x, r.y};
    }
    MoveTo(&first);
    LineTo(others, 2);
    ClosePath();
  }
  return TRUE;
}

ULONG GradientMeshClip::MoveTo(const POINTL* p) {
  current_ = *p;
  return ULONG(PsPrintf(pdev_, "%d %d M\n", p->x, p->y));
}

ULONG GradientMeshClip::LineTo(const POINTL* points, ULONG count) {
  ULONG written = 0;
  // Three points is the most WalkMesh passes; the result is that of the last print only.
  for (ULONG i = 0; i < count && i < 3; ++i) {
    written = ULONG(PsPrintf(pdev_, "%d %d L\n", points[i].x, points[i].y));
    current_ = points[i];
  }
  return written;
}

ULONG GradientMeshClip::ClosePath() { return ULONG(PsPrintf(pdev_, "cp\n")); }

// Failure is silent: the PDEV is left with no clip and EmitGradientMeshPath returns 0. The clip is
// stored only once Init has succeeded, and the PDEV owns it from then on.
void CreateGradientMeshClip(PsPdev* pdev, const TRIVERTEX* pVertex, ULONG nVertex, const void* pMesh, ULONG nMesh,
                            ULONG ulMode) {
  if (pdev == nullptr) return;
  DestroyGradientMeshClip(pdev);
  auto* clip = new (std::nothrow) GradientMeshClip(pdev);
  if (clip == nullptr) return;
  if (!clip->Init(pVertex, nVertex, pMesh, nMesh, ulMode)) {
    delete clip;
    return;
  }
  pdev->pGradientMeshClip = clip;
}

void DestroyGradientMeshClip(PsPdev* pdev) {
  if (pdev == nullptr) return;
  delete pdev->pGradientMeshClip;
  pdev->pGradientMeshClip = nullptr;
}

BOOL EmitGradientMeshPath(PsPdev* pdev) {
  if (pdev == nullptr || pdev->pGradientMeshClip == nullptr) return 0;
  return pdev->pGradientMeshClip->WalkMesh();
}

namespace {

PsPdev* PdevOf(SURFOBJ* pso) { return DrawingPdevOf(pso); }

// On Windows 2000 the engine takes the vertex colours with red and blue exchanged.
bool RedBlueExchanged() {
  OSVERSIONINFOW info{};
  // The size of OSVERSIONINFOW, 20 bytes of DWORDs and 128 wide characters; GetVersionExW fails if
  // it is not set.
  info.dwOSVersionInfoSize = 276;
  if (!GetVersionExW(&info)) return false;
  return info.dwMajorVersion == 5 && info.dwMinorVersion == 0;
}

}  // namespace

BOOL WINAPI PsGradientFill(SURFOBJ* pso, CLIPOBJ* pco, XLATEOBJ* pxlo, TRIVERTEX* pVertex, ULONG nVertex,
                           PVOID pMesh, ULONG nMesh, RECTL* prclExtents, POINTL* pptlDitherOrg, ULONG ulMode) {
  PsPdev* pdev = PdevOf(pso);
  if (pdev == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FlushRopFilter(pso);
  TRIVERTEX* vertices = pVertex;
  TRIVERTEX* exchanged = nullptr;
  if (nVertex != 0 && pVertex != nullptr && RedBlueExchanged()) {
    // The exchange is made in a copy, so the caller's vertices stay unchanged. If memory runs out,
    // the fill goes on with the colours as given.
    exchanged = static_cast<TRIVERTEX*>(DrvHeapAlloc(SIZE_T(nVertex) * sizeof(TRIVERTEX)));
    if (exchanged != nullptr) {
      for (ULONG i = 0; i < nVertex; ++i) {
        exchanged[i] = pVertex[i];
        exchanged[i].Red = pVertex[i].Blue;
        exchanged[i].Blue = pVertex[i].Red;
      }
      vertices = exchanged;
    }
  }
  BOOL result = TRUE;
  if (ulMode != GRADIENT_FILL_RECT_H && ulMode != GRADIENT_FILL_RECT_V) {
    // The clip must exist before the engine call, which draws through the driver's own entries. It
    // takes the unexchanged vertices because it reads only their positions.
    if (nMesh != 0) CreateGradientMeshClip(pdev, pVertex, nVertex, pMesh, nMesh, ulMode);
    result = EngGradientFill(pso, pco, pxlo, vertices, nVertex, pMesh, nMesh, prclExtents, pptlDitherOrg, ulMode);
    DestroyGradientMeshClip(pdev);
  } else {
    const auto* rects = static_cast<const GRADIENT_RECT*>(pMesh);
    for (ULONG i = 0; i < nMesh && rects != nullptr; ++i) {
      // Unlike WalkMesh, which skips such an element, a bad index ends the fill with an error;
      // rectangles already drawn stay.
      if (rects[i].UpperLeft >= nVertex || rects[i].LowerRight >= nVertex || vertices == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        result = FALSE;
        break;
      }
      // The two corners are renumbered for the call: a mesh entry {4, 7} becomes vertices 0 and 1
      // of this array.
      TRIVERTEX two[2] = {vertices[rects[i].UpperLeft], vertices[rects[i].LowerRight]};
      GRADIENT_RECT one{0, 1};
      // Corners may come in either order: (30,5) and (10,25) give the extent 10, 5, 30, 25.
      RECTL extent{std::min(two[0].x, two[1].x), std::min(two[0].y, two[1].y), std::max(two[0].x, two[1].x),
                   std::max(two[0].y, two[1].y)};
      result = EngGradientFill(pso, pco, pxlo, two, 2, &one, 1, &extent, pptlDitherOrg, ulMode);
      if (!result) break;
    }
  }
  DrvHeapFree(exchanged);
  return result;
}

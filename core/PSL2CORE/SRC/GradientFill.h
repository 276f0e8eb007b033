// Gradient fills: the engine renders them and calls back into the blit entries; the
// core hands rectangle gradients over one rectangle at a time and clips everything
// drawn during a triangle gradient to the union of its triangles.
#pragma once

#include <windows.h>
#include <winddi.h>

struct PsPdev;

// Walks a gradient mesh: each rectangle or triangle as one closed figure, all in one
// winding direction. The base class draws nothing.
class GradientMeshWalker {
 public:
  virtual ~GradientMeshWalker();
  virtual ULONG MoveTo(const POINTL*) { return 0; }
  virtual ULONG LineTo(const POINTL*, ULONG) { return 0; }
  virtual ULONG ClosePath() { return 0; }

  // Copies the vertices and the mesh (modes 0-2) with the core's heap; false when
  // either copy could not be made (nothing is kept then).
  bool Init(const TRIVERTEX* pVertex, ULONG nVertex, const void* pMesh, ULONG nMesh, ULONG ulMode);
  BOOL WalkMesh();

 protected:
  TRIVERTEX* pVertex_ = nullptr;
  ULONG nVertex_ = 0;
  void* pMesh_ = nullptr;
  ULONG nMesh_ = 0;
  ULONG ulMode_ = 0;
};

// Writes the mesh as the outline of a clip path.
class GradientMeshClip : public GradientMeshWalker {
 public:
  explicit GradientMeshClip(PsPdev* pdev) : pdev_(pdev) {}
  ULONG MoveTo(const POINTL* p) override;
  ULONG LineTo(const POINTL* points, ULONG count) override;
  ULONG ClosePath() override;

 private:
  PsPdev* pdev_;
  POINTL current_{};
};

void CreateGradientMeshClip(PsPdev* pdev, const TRIVERTEX* pVertex, ULONG nVertex, const void* pMesh, ULONG nMesh,
                            ULONG ulMode);
void DestroyGradientMeshClip(PsPdev* pdev);
// The mesh's outline when a triangle gradient is being rendered; 0 when none.
BOOL EmitGradientMeshPath(PsPdev* pdev);

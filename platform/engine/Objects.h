// Inside the engine: the objects behind the DDI records. Each object starts with its
// public record, and every live object is registered, so that a record the engine
// did not make (a driver's own copy, a stale pointer) is recognised and refused
// instead of being read past its end.
#pragma once

#include <qz/engine.h>
#include <qz/platform.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qz::engine::detail {

enum class Kind { Path, Clip, Brush, Xlate, Xform, Font, String };

void Register(const void* object, Kind kind);
// The function the driver of a device surface offers under a DDI index; NULL when the
// surface is not a device's or its device knows no driver functions.
PFN DriverFunctionOf(const SURFOBJ* pso, ULONG index);
// Bits per pixel of a BMF_* format; 0 for any other value.
ULONG BitsPerPixelOf(ULONG format);
// Paints a device surface's area in one colour through the driver's DrvCopyBits.
BOOL EraseDeviceSurface(SURFOBJ* pso, const RECTL& rect, ULONG iColor);
void Unregister(const void* object);
bool IsRegistered(const void* object, Kind kind);

template <typename T>
T* As(const void* record, Kind kind) {
  return record && IsRegistered(record, kind) ? static_cast<T*>(const_cast<void*>(record)) : nullptr;
}

// ------------------------------------------------------------ paths
struct PathImpl : PATHOBJ {
  // The path's points in one array, its runs (lines or Bezier curves) and subpaths in
  // two more, each naming its part of the next: adding a segment allocates nothing
  // most of the time, however long the path.
  struct Run {
    bool bezier;
    size_t first, count;  // in points: the points after the run's start
  };
  struct Subpath {
    POINTFIX start;
    size_t firstRun = 0, runCount = 0;  // in runs
    bool closed = false;
  };
  std::vector<POINTFIX> points;
  std::vector<Run> runs;
  struct Chunk {
    FLONG flags;
    std::vector<POINTFIX> points;
  };

  std::vector<Subpath> subpaths;
  bool ellipse = false;
  ULONG batchLimit = 0;
  bool engineOwned = false;  // made by EngCreatePath or CLIPOBJ_ppoGetPath: EngDeletePath frees it

  // Running counts of what the subpaths hold, kept as segments are added.
  ULONG curveCount = 0;
  bool anyBeziers = false, allIntegers = true;

  // Enumeration state.
  std::vector<Chunk> chunks;
  bool chunksValid = false;
  size_t next = 0;

  PathImpl();
  ~PathImpl();
  PathImpl(const PathImpl&) = delete;
  PathImpl& operator=(const PathImpl&) = delete;

  void MoveTo(POINTFIX p);
  void LineTo(const POINTFIX* p, size_t n);
  bool BezierTo(const POINTFIX* p, size_t n);  // n a multiple of 3
  void Close();
  void Changed();                              // recount and restart enumeration
  void Grown();                                // flags from the running counts, restart enumeration
  void AddRun(bool bezier, const POINTFIX* p, size_t n);
  void BuildChunks();
  bool Enumerate(PATHDATA* out);
  RECTFX Bounds() const;
};

// ------------------------------------------------------------ transforms
struct XformImpl : XFORMOBJ {
  XFORML m{1, 0, 0, 1, 0, 0};

  XformImpl() : XFORMOBJ{0} { Register(this, Kind::Xform); }
  ~XformImpl() { Unregister(this); }
  XformImpl(const XformImpl&) = delete;
  XformImpl& operator=(const XformImpl&) = delete;
};

// ------------------------------------------------------------ fonts read from files
// A face realized at a transform (truetype.cpp).
struct TrueTypeRealization;

// ------------------------------------------------------------ palettes
// A colour as 0x00BBGGRR (red in the low byte) from a palette's encoding, and back.
ULONG PaletteToRgb(const PaletteData& palette, ULONG value, bool* ok);
ULONG RgbToPalette(const PaletteData& palette, ULONG rgb);

// fontconfig's answer to a face's file by family and style (engine/fontconfig.cpp):
// from the answers kept under the machine root while they hold, else from fontconfig.
std::optional<FontFileRef> FontconfigMatch(std::u16string_view family, bool bold, bool italic);

}  // namespace qz::engine::detail

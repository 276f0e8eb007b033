// Inside GDI: the drawing objects behind the handles, the device-context model and
// the device behind a DC. A DC keeps its state (coordinate spaces, attributes,
// selected objects, clip region, path) and draws by handing engine objects to its
// device; a printer device passes them to the driver's DDI entries. Another kind of
// device (a raster surface in memory) plugs in behind the same DC.
#pragma once

#include <qz/engine.h>
#include <qz/platform.h>
#include <wingdi.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace qz::gdi {

// ------------------------------------------------------------ transforms
// Row-vector affine matrix: (x, y) -> (x m11 + y m21 + dx, x m12 + y m22 + dy).
struct Matrix {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  static Matrix From(const XFORM& x) { return {x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy}; }
  XFORM ToXform() const {
    return XFORM{FLOAT(m11), FLOAT(m12), FLOAT(m21), FLOAT(m22), FLOAT(dx), FLOAT(dy)};
  }
  // this, then b.
  Matrix Then(const Matrix& b) const {
    return {m11 * b.m11 + m12 * b.m21, m11 * b.m12 + m12 * b.m22, m21 * b.m11 + m22 * b.m21,
            m21 * b.m12 + m22 * b.m22, dx * b.m11 + dy * b.m21 + b.dx, dx * b.m12 + dy * b.m22 + b.dy};
  }
  double Det() const { return m11 * m22 - m12 * m21; }
  std::optional<Matrix> Inverse() const;
  void Apply(double x, double y, double* ox, double* oy) const {
    *ox = x * m11 + y * m21 + dx;
    *oy = x * m12 + y * m22 + dy;
  }
  bool IsIdentity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
};

// ------------------------------------------------------------ regions
// A region as bands of non-overlapping rectangles (device or logical units, as
// the caller keeps it).
struct RegionData {
  std::vector<RECTL> rects;  // top to bottom, left to right, coalesced

  static RegionData FromRect(const RECTL& r);
  static RegionData Combine(const RegionData& a, const RegionData& b, int mode);
  bool Empty() const { return rects.empty(); }
  RECTL Box() const;
  int Complexity() const { return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION; }
  void Offset(LONG x, LONG y);
  bool Contains(LONG x, LONG y) const;
};

// ------------------------------------------------------------ drawing objects
struct GdiObject : HandleObject {
  explicit GdiObject(DWORD t) : type(t) {}
  DWORD type;          // OBJ_PEN, OBJ_BRUSH, ...
  bool stock = false;  // stock objects outlive DeleteObject
};

struct BitmapObject;

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(OBJ_BRUSH) {}
  UINT style = BS_SOLID;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN, BS_DIBPATTERNPT
  COLORREF color = 0;
  ULONG_PTR hatch = 0;
  std::shared_ptr<BitmapObject> pattern;   // BS_PATTERN and BS_DIBPATTERNPT
  std::vector<ULONG> patternColors;        // 0x00BBGGRR per index of an indexed pattern
};

struct PaletteObject : GdiObject {
  PaletteObject() : GdiObject(OBJ_PAL) {}
  std::vector<PALETTEENTRY> entries;
};

struct PenObject : GdiObject {
  PenObject() : GdiObject(OBJ_PEN) {}
  DWORD style = PS_SOLID;  // the whole style word (type, cap, join, style)
  DWORD width = 0;         // logical units (geometric); 0 or 1 cosmetic
  COLORREF color = 0;
  bool extended = false;   // made by ExtCreatePen
  LOGBRUSH brush{};        // ExtCreatePen's brush
  std::vector<DWORD> userStyle;
  bool Null() const { return (style & PS_STYLE_MASK) == PS_NULL; }
  bool Geometric() const;
};

struct FontObject : GdiObject {
  FontObject() : GdiObject(OBJ_FONT) {}
  LOGFONTW logfont{};
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(OBJ_BITMAP) {}
  LONG width = 0, height = 0;
  WORD bitsPixel = 1;
  bool monochromeDevice = false;            // a 1-bit device bitmap: blits in the text and background colours
  std::vector<ULONG> colors;                // indexed DIB colours (0x00BBGGRR)
  std::unique_ptr<engine::Bitmap> surface;  // top-down engine bitmap holding the pixels
  LONG WidthBytes() const { return ((width * bitsPixel + 15) / 16) * 2; }  // as BITMAP reports it
};

struct RegionObject : GdiObject {
  RegionObject() : GdiObject(OBJ_REGION) {}
  RegionData data;
};

template <typename T>
std::shared_ptr<T> Object(HGDIOBJ h, DWORD type) {
  auto o = Lookup<T>(h, HandleKind::GdiObject);
  if (!o || o->type != type) return nullptr;
  return o;
}
HGDIOBJ StockObject(int index);
std::shared_ptr<GdiObject> AnyObject(HGDIOBJ h);
// Builds a bitmap object from a packed or separate DIB (header, colours, bits); NULL
// with the last error set when the header or the sizes are not sound.
std::shared_ptr<BitmapObject> BitmapFromDib(const BITMAPINFO* info, size_t infoBytes, const void* bits,
                                            size_t bitsBytes, UINT usage);
// Bytes a DIB header with its colour table takes; 0 when it is not a sound header.
size_t DibHeaderBytes(const BITMAPINFO* info, UINT usage);

// ------------------------------------------------------------ the device behind a DC
// What a DC draws on. Every entry takes engine objects in device space, as the DDI
// entries do; FALSE means the device refused the call.
class DcDevice {
 public:
  virtual ~DcDevice() = default;
  virtual SURFOBJ* Surface() const = 0;
  virtual const GDIINFO& Info() const = 0;
  virtual const DEVINFO& DevInfo() const = 0;
  // The device colour of a logical colour (a solid brush's iSolidColor).
  virtual ULONG DeviceColor(COLORREF rgb) const = 0;
  virtual engine::RealizeBrushCallback Realizer() const = 0;

  virtual BOOL StrokePath(PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, POINTL*, LINEATTRS*, MIX) = 0;
  virtual BOOL FillPath(PATHOBJ*, CLIPOBJ*, BRUSHOBJ*, POINTL*, MIX, FLONG) = 0;
  virtual BOOL StrokeAndFillPath(PATHOBJ*, CLIPOBJ*, XFORMOBJ*, BRUSHOBJ*, LINEATTRS*, BRUSHOBJ*, POINTL*, MIX,
                                 FLONG) = 0;
  virtual BOOL BitBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ*, XLATEOBJ*, RECTL* dest, POINTL* srcPoint,
                      POINTL* maskPoint, BRUSHOBJ*, POINTL* brushOrg, ROP4) = 0;
  virtual BOOL StretchBlt(SURFOBJ* src, SURFOBJ* mask, CLIPOBJ*, XLATEOBJ*, COLORADJUSTMENT*, POINTL* htOrg,
                          RECTL* dest, RECTL* srcRect, POINTL* maskPoint, ULONG mode, BRUSHOBJ*, ROP4) = 0;
  virtual BOOL GradientFill(CLIPOBJ*, XLATEOBJ*, TRIVERTEX*, ULONG, PVOID, ULONG, RECTL*, POINTL*, ULONG) = 0;
  virtual BOOL TextOut(STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL* extra, RECTL* opaque, BRUSHOBJ* fore, BRUSHOBJ* opaqueBrush,
                       POINTL* org, MIX) = 0;
};

// ------------------------------------------------------------ device contexts
enum class DcKind { Printer, Information, Raster };

// A font realized for a DC's transform: the engine's font, the file it came from and
// its vertical metrics in device pixels.
struct RealizedFont {
  engine::Font font;
  engine::FontFileRef file;
  double ascent = 0, descent = 0;
  // How far the face's glyphs reach above and below their baseline: its box, or its
  // ascent and descent where they reach further.
  double inkAbove = 0, inkBelow = 0;
  double emPixels = 0;    // the em height in device pixels
  double widthScale = 1;  // the horizontal stretch lfWidth asked for
  double angle = 0;       // the baseline's turn, radians counterclockwise
  // The glyphs are turned otherwise than the baseline (an orientation of their own
  // in the advanced graphics mode, or upright in a vertical face's column): each
  // advances by its width along the baseline.
  bool turnedGlyphs = false;
  // A vertical face (its name begins with '@'): its full-width characters stand
  // upright down the column, drawn in `upright`.
  bool vertical = false;

  // What the face was realized at, so that a face linked to it for the characters it
  // lacks is realized alike: the glyphs' turn (tenths of a degree), the device's
  // resolution and the style asked for.
  struct Realization {
    LONG orientation = 0;
    SIZE resolution{};
    bool bold = false, italic = false;
  } realization;

  // Whom the face asks for a character it lacks: fontconfig's faces of its kind (a
  // generic family: fixed pitch, serif or sans-serif) in the language of the font's
  // script, when known. A face of symbols, and a face linked to another, ask nobody.
  struct LinkQuery {
    bool links = true;
    std::u16string generic;
    std::string lang;
  } linkQuery;

  // A character's glyph and the face it is drawn from.
  struct FaceGlyph {
    const RealizedFont* font;
    HGLYPH glyph;
  };
  // The face that draws a character and its glyph there: this face when it holds the
  // character; else a face of the machine that holds it, realized at this face's size
  // and turn; else this face's missing glyph. A face found is linked to this font and
  // kept with it (a DC's font cache shares the font), as is a character no face holds:
  // this is why the call is not const. Safe from any thread.
  FaceGlyph FindGlyph(char32_t ch);
  // The face that holds every one of the characters (a letter and the marks that go
  // with it), so that they are drawn whole from one face: this face, else the face
  // linked for one of them, else one linked before; nullptr when none holds them all.
  // Characters that take no glyph (joiners, variation selectors) need none.
  const RealizedFont* FaceHolding(std::u32string_view characters);
  // The name that selects this face, a face linked to another (its family, when the
  // font mapper maps that name back to this face's file at this face's style): found
  // once for the face. Empty when no name selects it.
  std::u16string SelectingName();

 private:
  // The faces linked to this one and the characters no face holds, found by FindGlyph;
  // for a linked face, the name that selects it.
  struct Links {
    std::mutex lock;
    std::vector<std::shared_ptr<RealizedFont>> faces;  // in the order found
    std::unordered_set<char32_t> unheld;
    std::optional<std::u16string> selectingName;
  } links_;
};

// What a path under construction holds: points in device space (28.4 is taken at
// the end) with their PolyDraw types.
struct PathData {
  std::vector<double> x, y;
  std::vector<BYTE> types;
  void Add(double px, double py, BYTE type) {
    x.push_back(px);
    y.push_back(py);
    types.push_back(type);
  }
  bool Empty() const { return types.empty(); }
};

struct DcState {
  // Coordinate spaces.
  int mapMode = MM_TEXT;
  int graphicsMode = GM_COMPATIBLE;
  POINT windowOrg{0, 0}, viewportOrg{0, 0};
  SIZE windowExt{1, 1}, viewportExt{1, 1};
  Matrix world;
  // Attributes.
  int rop2 = R2_COPYPEN;
  int bkMode = OPAQUE;
  COLORREF bkColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  UINT textAlign = TA_LEFT | TA_TOP | TA_NOUPDATECP;
  int polyFillMode = ALTERNATE;
  FLOAT miterLimit = 10.0f;
  POINT brushOrg{0, 0};
  int stretchMode = BLACKONWHITE;
  COLORADJUSTMENT colorAdjustment{};
  int icmMode = ICM_OFF;
  int breakExtra = 0, breakCount = 0, charExtra = 0;
  POINT current{0, 0};  // logical
  // Selected objects (the handle and the object it stood for).
  HGDIOBJ pen = nullptr, brush = nullptr, font = nullptr, bitmap = nullptr;
  HPALETTE palette = nullptr;  // NULL: the default palette
  std::shared_ptr<PenObject> penObject;
  std::shared_ptr<BrushObject> brushObject;
  std::shared_ptr<FontObject> fontObject;
  // The clip region in device units; none: the whole surface.
  std::optional<RegionData> clip;
};

class Dc : public HandleObject {
 public:
  Dc(DcKind kind, std::unique_ptr<DcDevice> device);
  ~Dc() override;

  DcKind kind() const { return kind_; }
  DcDevice* device() const { return device_.get(); }
  void ReplaceDevice(std::unique_ptr<DcDevice> device) { device_ = std::move(device); }
  HDC handle = nullptr;

  DcState state;
  enum class PathState { None, Open, Closed } pathState = PathState::None;
  PathData path;
  // SaveDC keeps the path with the rest of the state.
  struct Saved {
    DcState state;
    PathState pathState;
    PathData path;
  };
  std::vector<Saved> saved;

  // Coordinate spaces.
  Matrix PageTransform() const;
  Matrix WorldToDevice() const { return state.world.Then(PageTransform()); }
  void ToDevice(LONG x, LONG y, double* dx, double* dy) const;
  void FixIsotropic();
  RECTL SurfaceRect() const;
  // The engine clip for a drawing with these device bounds; empty when the clip
  // region leaves nothing to draw.
  std::optional<engine::Clip> ClipFor(const RECTL& bounds) const;
  MIX Mix() const;

  // Brushes and pens as the engine hands them to the device; null for a null
  // brush or pen.
  struct Paint {
    std::optional<engine::Xlate> xlate;  // the pattern's colours (hatch and pattern brushes)
    std::optional<engine::Brush> brush;
  };
  std::unique_ptr<Paint> RealizeBrush(const BrushObject& brush) const;
  struct Stroke {
    LINEATTRS attrs{};
    std::vector<FLOAT_LONG> style;
    std::optional<engine::Xform> xform;
    std::unique_ptr<Paint> paint;
    double halfWidth = 0;  // device units, for bounds
  };
  std::unique_ptr<Stroke> RealizePen() const;

  // Fonts realized for this DC, by font object and the transform's vertical scale.
  struct FontKey {
    std::shared_ptr<FontObject> font;
    double scale;
    double scaleX;
    LONG orientation;  // the glyphs' turn, tenths of a degree
  };
  mutable std::vector<std::pair<FontKey, std::shared_ptr<RealizedFont>>> fontCache;

 private:
  DcKind kind_;
  std::unique_ptr<DcDevice> device_;
};

// The DC a handle stands for; NULL with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<Dc> DcOf(HDC hdc);

// The DC's font realized for its transform (cached on the DC); NULL when no face fits.
// The DC's font realized for its transform; `upright` the glyphs of a vertical face's
// full-width characters, turned a quarter against its baseline so they stand upright.
std::shared_ptr<RealizedFont> RealizeFont(const Dc& dc, bool upright = false);
// The face the font mapper picks for a LOGFONT.
std::optional<engine::FontFileRef> MapFace(const LOGFONTW& lf);
// The language (as fontconfig names it) of the script a font asks for, by its face's
// name or its character set; empty when any face has its letters.
std::string ScriptLanguageOf(const LOGFONTW& lf);
// The standard face a family of the machine answers to (a face of the same design,
// metrics and encoding, realized under the standard name), or nullptr.
const char16_t* StandardNameOf(std::u16string_view family);

// A device rectangle painted with a brush (PATCOPY): DrvBitBlt, else, where the
// device refuses the blit, the rectangle filled as a path.
BOOL FillBox(Dc& dc, const RECTL& box, const engine::Clip& clip, BRUSHOBJ* brush, POINTL brushOrg);

// The engine path for a path under construction; figures as drawn.
engine::Path ToEnginePath(const PathData& path, RECTL* bounds);

}  // namespace qz::gdi

// The engine side of the driver interface: builders for the objects the graphics
// engine hands a driver (paths, clips, brushes, colour translations, transforms,
// fonts, strings) and the engine's record of a device. Tests and the GDI stand-in
// make these objects; each builder owns its object, and the DDI-visible record
// (PATHOBJ, CLIPOBJ, ...) that get() returns lives exactly as long as the builder.
#pragma once

#include <winddi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::engine {

namespace detail {
struct DeviceRecord;
struct TrueTypeRealization;
}

// 28.4 fixed point from whole device units.
constexpr FIX ToFix(LONG units) { return FIX(units * 16); }
constexpr POINTFIX PointFix(LONG x, LONG y) { return POINTFIX{ToFix(x), ToFix(y)}; }

// ------------------------------------------------------------ paths
class Path {
 public:
  Path();
  ~Path();
  Path(Path&&) noexcept;
  Path& operator=(Path&&) noexcept;

  Path& MoveTo(POINTFIX p);                                   // begins a subpath
  Path& LineTo(POINTFIX p);                                   // a MoveTo(0,0) first when none
  Path& BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX end);
  Path& Close();                                              // closes the current figure
  // Enumeration hands out at most this many points per PATHDATA (0: no limit), as
  // the engine does when a path is stored in several blocks. Bezier runs are cut
  // after whole curves.
  Path& SetBatchLimit(ULONG points);
  Path& SetEllipse(bool ellipse);                             // PO_ELLIPSE

  PATHOBJ* get() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ------------------------------------------------------------ clips
class Clip {
 public:
  // DC_TRIVIAL: nothing is clipped; the bounds are those of the drawing.
  static Clip Trivial(const RECTL& bounds);
  // DC_RECT: one rectangle.
  static Clip Rect(const RECTL& rect);
  // The union of the rectangles, as the engine keeps a region: bands of
  // non-overlapping rectangles. A union that is one rectangle is DC_RECT, any other
  // DC_COMPLEX.
  static Clip Region(std::span<const RECTL> rects);
  ~Clip();
  Clip(Clip&&) noexcept;
  Clip& operator=(Clip&&) noexcept;

  // Narrows rclBounds to the part a drawing covers (enumeration with bAll FALSE
  // gives only what lies inside them).
  Clip& SetDrawBounds(const RECTL& bounds);
  // CLIPOBJ_ppoGetPath answers NULL (ERROR_NOT_ENOUGH_MEMORY), as the engine does
  // when it cannot build the outline.
  Clip& SetPathUnavailable(bool unavailable = true);
  // The region's rectangles, top to bottom and left to right.
  std::vector<RECTL> Rectangles() const;
  CLIPOBJ* get() const;

 private:
  Clip();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ------------------------------------------------------------ colour translation
class Xlate {
 public:
  static Xlate Trivial();                                     // XO_TRIVIAL: colours pass unchanged
  static Xlate Table(std::vector<ULONG> table);               // XO_TABLE: index -> device colour
  // From a source palette to a destination palette (EngCreatePalette handles). An
  // indexed source gives XO_TABLE; equal formats give XO_TRIVIAL. Empty when a
  // handle is not a palette.
  static std::optional<Xlate> Between(HPALETTE source, HPALETTE destination);
  ~Xlate();
  Xlate(Xlate&&) noexcept;
  Xlate& operator=(Xlate&&) noexcept;
  XLATEOBJ* get() const;

 private:
  Xlate();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ------------------------------------------------------------ brushes
using RealizeBrushCallback =
    std::function<BOOL(BRUSHOBJ*, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask, XLATEOBJ*, ULONG iHatch)>;

class Brush {
 public:
  // A solid brush: iSolidColor is the device colour, rgb its logical colour.
  static Brush Solid(ULONG iSolidColor, COLORREF rgb);
  // A hatch (iHatch below HS_DDI_MAX) or pattern brush: iSolidColor 0xFFFFFFFF, and
  // BRUSHOBJ_pvGetRbrush asks the driver to realize it through `realize` (the
  // driver's DrvRealizeBrush) with the pattern, mask and translation given here.
  // The surfaces and the translation are not owned and must outlive the brush.
  static Brush Pattern(RealizeBrushCallback realize, SURFOBJ* target, SURFOBJ* pattern, SURFOBJ* mask,
                       XLATEOBJ* xlate, ULONG iHatch, COLORREF rgb = 0);
  ~Brush();
  Brush(Brush&&) noexcept;
  Brush& operator=(Brush&&) noexcept;

  int RealizeCalls() const;  // how often the driver was asked
  BRUSHOBJ* get() const;

 private:
  Brush();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ------------------------------------------------------------ transforms
class Xform {
 public:
  Xform();                                                    // identity
  explicit Xform(const XFORML& m);
  ~Xform();
  Xform(Xform&&) noexcept;
  Xform& operator=(Xform&&) noexcept;
  XFORMOBJ* get() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ------------------------------------------------------------ fonts and strings
// What a font hands out for one glyph. A glyph source fills metrics and, for the
// mode asked, the bitmap (1 bit per pixel, rows padded to bytes) or the outline.
struct GlyphImage {
  GLYPHDATA metrics{};                  // gdf and hg are filled by the engine
  POINTL origin{};                      // bitmap origin relative to the glyph position
  SIZEL size{};                         // bitmap size in pixels
  std::vector<BYTE> bits;               // ((size.cx + 7) / 8) * size.cy bytes
  std::optional<Path> outline;          // for FO_PATHOBJ
};
using GlyphSource = std::function<bool(HGLYPH, ULONG iMode, GlyphImage&)>;

// Where a TrueType or OpenType face lives: a host file and, in a collection, the
// member (0 otherwise).
struct FontFileRef {
  std::string path;
  ULONG index = 0;
  // The family the face answers to when it stands in for another face of the same
  // metrics (empty: its own names). Its family and face names are then this one.
  std::u16string alias;
};

// The file of a face by family name and style. The stand-in machine's Fonts folder
// (C:\WINDOWS\Fonts) is searched first: a face whose family name (name 1) equals
// `family` (case-insensitive) and whose weight and slant fit; then the system's
// installed fonts, through fontconfig. Empty when neither knows the family.
std::optional<FontFileRef> FindFontFile(std::u16string_view family, bool bold = false, bool italic = false);

// A face of the system's fonts that fontconfig offers in place of a family the machine
// does not hold: the first of fontconfig's faces for the family (in its order) that
// has outlines the engine reads and, when `lang` (a language tag: "ja", "zh-cn", "el")
// is given, covers that language; when `symbol`, one of the symbol encoding. Unless
// `anyFamily`, only a face fontconfig's configuration binds to the family as the same
// design (a metric-compatible face) is taken. Empty when there is none.
std::optional<FontFileRef> FindStandInFile(std::u16string_view family, bool bold, bool italic, std::string_view lang,
                                           bool symbol = false, bool anyFamily = false);

// A face of the system's fonts that holds `character`, for text whose face lacks it:
// the first of fontconfig's faces for `family` (a family or a generic name such as
// "sans-serif"), in its order and, where `lang` is given, in that language's order,
// that has outlines the engine reads and the character in its map. Empty when no face
// has it.
std::optional<FontFileRef> FindFaceForCharacter(char32_t character, std::u16string_view family, bool bold, bool italic,
                                                std::string_view lang = {});

// The Fonts folder's faces are learnt by opening each face file once; what was learnt
// is kept in the machine root's cache folder while the folder and its files stay as
// they were. How many of the folder's face files this process has opened to learn
// their faces (tests and tools see whether the kept index was used).
std::uint64_t FontsFolderFilesOpened();
// How many times this process has looked for the Fonts folder on the host (made its
// path from the machine root and looked at it): once for the root, and again only when
// the folder, or the folder that would hold a missing one, has changed.
std::uint64_t FontsFolderLookups();
// The Fonts folder as it stands now, as one string: its path, and whether it is there
// with its identity and times (a face added, removed or renamed changes them). The
// same string means a face looked up by name would be found where it was. One stat.
std::string FontsFolderState();

// The system's installed scalable TrueType and OpenType faces as fontconfig lists
// them, by file and member, in the order of their paths.
std::vector<FontFileRef> SystemFontFiles();

// What listing a face takes of it, so that listing the faces opens none of them: the
// IFIMETRICS FONTOBJ_pifi answers for the face at no transform (the record with its
// names and character sets behind it, offsets from its start) and whether its
// outlines are CFF.
struct FaceDescription {
  FontFileRef file;
  std::vector<BYTE> ifimetrics;
  bool cff = false;
};

// The descriptions of the system's faces (SystemFontFiles, in its order) and of every
// face of the machine's Fonts folder (its face files by name, each member of a
// collection). A face is described by opening its file; the descriptions are kept by
// the identity of each file (path, device, inode, size and times) and by the build of
// this library: the system's beside fontconfig's kept answers, the Fonts folder's in
// the machine root's cache folder. A process opens only the face files that are new or
// changed since they were described.
std::vector<FaceDescription> SystemFaceDescriptions();
std::vector<FaceDescription> FontsFolderFaceDescriptions();
// A face described from its file now (one installed for the process alone). Empty
// when the file holds no such face or the face has no family name.
std::optional<FaceDescription> DescribeFace(const FontFileRef& file);
// How many face files this process has opened to describe their faces (tests and
// tools see whether the kept descriptions were used).
std::uint64_t FaceFilesDescribed();

// fontconfig's answers are kept under the machine root (<root>/cache) while its
// configuration and fonts stay as they were: whether this process has had to start
// fontconfig itself (tests and tools see where an answer came from).
bool FontconfigStarted();

// How a face is realized for a device.
struct FontRealization {
  // Notional space (font units, y down) to device space: x' = x eM11 + y eM21,
  // y' = x eM12 + y eM22 (the offsets are not used). See EmTransform.
  XFORML xform{1, 0, 0, 1, 0, 0};
  FLONG simulations = 0;        // FO_SIM_BOLD, FO_SIM_ITALIC
  SIZE resolution{300, 300};    // sizLogResPpi
  ULONG styleSize = 0;          // ulStyleSize: the point size asked for, 0 when none
};
// The transform of a face of `unitsPerEm` drawn `emPixels` device pixels per em,
// turned counterclockwise by `escapement` tenths of a degree.
XFORML EmTransform(LONG emPixels, USHORT unitsPerEm, LONG escapement = 0);

class Font {
 public:
  // A TrueType or OpenType face read through FreeType: FONTOBJ_pifi answers an
  // IFIMETRICS built from the face's own tables, FONTOBJ_cGetGlyphs its outlines
  // (FO_PATHOBJ: device space, 28.4, relative to the glyph origin) and 1-bit glyph
  // bitmaps (FO_GLYPHBITS), FONTOBJ_pvTrueTypeFontFile the file's bytes (mapped
  // read-only, the whole file for a collection), glyph handles are glyph indices.
  // flFontType is FO_TYPE_TRUETYPE (with FO_TYPE_OPENTYPE and FO_CFF for PostScript
  // outlines) and the simulations. iTTUniq and iFile name the file: two fonts of one
  // file share them; iUniq is new for every font. Empty when the file cannot be read
  // as a font.
  static std::optional<Font> FromFile(const FontFileRef& file, const FontRealization& realization);
  // The face of `font` (one read from `file`) at another realization, as FromFile makes
  // it, without looking at the file again: FromFile's answer for a font of no file.
  static std::optional<Font> FromFace(const Font& font, const FontFileRef& file, const FontRealization& realization);
  // A device font as the engine hands it to the driver that enumerated it:
  // FO_TYPE_DEVICE, iFace the driver's 1-based face number, the transform given.
  static Font Device(ULONG iFace, const XFORML& xform, std::vector<BYTE> ifimetrics = {});

  Font();
  ~Font();
  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;

  // The IFIMETRICS record with its strings behind it (dp* offsets from its start);
  // refused (false) when it is shorter than an IFIMETRICS or its cjThis.
  bool SetMetrics(std::vector<BYTE> ifimetrics);
  Font& SetTransform(const XFORML& m);
  Font& SetTrueTypeFile(std::vector<BYTE> file);
  Font& SetGlyphHandles(std::vector<HGLYPH> handles);
  Font& SetGlyphSource(GlyphSource source);
  Font& SetInfo(const FONTINFO& info);
  // Shares the bytes of a font file that the caller keeps alive through `keep`.
  Font& SetTrueTypeFile(std::shared_ptr<const void> keep, const BYTE* data, size_t size);
  FONTOBJ* get() const;  // fill iUniq, iFace, flFontType, ... through it

  // Fonts read from a file: the glyph of a character through the face's Unicode
  // map (0 when it has none), and a glyph's advance in device space (28.4, y down).
  HGLYPH GlyphOf(char32_t ch) const;
  // The character a glyph draws by the face's Unicode map (the lowest of several), 0
  // for a glyph no character reaches.
  char32_t CharacterOf(HGLYPH hg) const;
  POINTFIX Advance(HGLYPH hg) const;
  // A table of the face (`tag` as an sfnt tag: 'cmap' is 0x636D6170) from `offset`:
  // its size when `buffer` is null, else how many bytes were copied (at most `size`).
  // Empty for a face that has no such table, or no tables (a Type 1 font), and for
  // an offset past the table's end.
  std::optional<size_t> Table(ULONG tag, size_t offset, void* buffer, size_t size) const;
  // A glyph's outline as the face holds it (quadratic curves stay quadratic), with
  // the simulations, in device space with y up, 26.6 pixels from the glyph origin.
  // False for a glyph the face does not have.
  struct OutlineStep {
    enum Kind : BYTE { Move, Line, Conic, Cubic } kind;
    POINTL p[3];  // the control points, then the end point (Move and Line: p[0] only)
  };
  bool Outline(HGLYPH hg, std::vector<OutlineStep>& steps) const;

  void SetRealization(std::shared_ptr<detail::TrueTypeRealization> realization);
  const detail::TrueTypeRealization* realization() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The character that starts at text[i] and how many UTF-16 units it takes: a
// surrogate pair is one character; a surrogate without its partner is taken alone,
// as the one unit it is (its glyph is the face's missing one).
struct TextCharacter {
  char32_t ch;
  size_t units;
};
inline TextCharacter CharacterAt(std::u16string_view text, size_t i) {
  const char32_t c = text[i];
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
    return {0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00), 2};
  return {c, 1};
}

class String {
 public:
  // The glyphs with their positions and the text they came from.
  String(std::vector<GLYPHPOS> glyphs, std::u16string text = {});
  ~String();
  String(String&&) noexcept;
  String& operator=(String&&) noexcept;
  // With a limit the STROBJ carries no pgp and enumeration hands out batches of at
  // most this many glyphs; without one (0) pgp holds every glyph.
  String& SetBatchLimit(ULONG glyphs);
  // STROBJ fields the engine fills for a run: flAccel (SO_*), ulCharInc (0 when the
  // advances differ) and the background rectangle.
  String& SetAccel(FLONG flAccel);
  String& SetCharInc(ULONG ulCharInc);
  String& SetBackground(const RECTL& rclBkGround);
  STROBJ* get() const;

  // A run of text in a font read from a file, laid out as the engine does without
  // explicit spacing: each character's glyph (through the face's Unicode map, a
  // surrogate pair one character, whose first unit the text then holds), the
  // first at `origin` (device pixels) and each next one the previous one's advance
  // further; flAccel SO_HORIZONTAL for unturned text, and the background rectangle
  // from the font's ascent and descent.
  static String LayOut(const Font& font, std::u16string_view text, POINTL origin);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ------------------------------------------------------------ devices and surfaces
// The engine's record of one PDEV; its handle is the HDEV a driver receives in
// DrvEnablePDEV and DrvCompletePDEV and passes to EngAssociateSurface.
class Device {
 public:
  explicit Device(DHPDEV dhpdev = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  HDEV handle() const;
  void SetDhpdev(DHPDEV dhpdev);
  void SetDriverName(std::u16string name);           // EngGetDriverName
  void SetDataFileName(std::u16string name);         // EngGetPrinterDataFileName
  // EngEraseSurface on a device surface of this device (it has no bits): the engine
  // asks the handler; without one the call fails with ERROR_NOT_SUPPORTED.
  void SetEraseHandler(std::function<BOOL(SURFOBJ*, const RECTL&, ULONG)> handler);
  // The driver's functions (its DRVFN list). The engine's drawing fall-backs on a
  // device surface of this device render into a bitmap and hand it to the driver's
  // DrvCopyBits; without it they fail with ERROR_NOT_SUPPORTED.
  void SetDriverFunctions(std::vector<DRVFN> functions);

 private:
  std::shared_ptr<detail::DeviceRecord> impl_;
};

// What EngAssociateSurface recorded for a surface.
struct SurfaceAssociation {
  HDEV hdev;
  FLONG hooks;
};
std::optional<SurfaceAssociation> AssociationOf(HSURF surface);

// A palette as EngCreatePalette made it.
struct PaletteData {
  ULONG mode;                   // PAL_*
  std::vector<ULONG> colors;    // PAL_INDEXED: 0x00BBGGRR entries
  FLONG red, green, blue;       // PAL_BITFIELDS masks
};
std::optional<PaletteData> PaletteOf(HPALETTE palette);

// An engine bitmap, locked for its lifetime.
class Bitmap {
 public:
  Bitmap(SIZEL size, ULONG format, FLONG flags = BMF_TOPDOWN);
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  HBITMAP handle() const { return handle_; }
  SURFOBJ* get() const { return surface_; }

 private:
  HBITMAP handle_ = nullptr;
  SURFOBJ* surface_ = nullptr;
};

// ------------------------------------------------------------ driving a printer driver
// A printer graphics DLL driven as the graphics engine drives it: loaded by path or
// module name, enabled with DrvEnableDriver, its functions taken from the DRVFN list
// it handed back. The destructor calls DrvDisableDriver (when the driver offered it
// and it was not called yet) and frees the module.
class PrinterDriver {
 public:
  explicit PrinterDriver(std::u16string_view module, ULONG engineVersion = ENGINE_VERSION);
  ~PrinterDriver();
  PrinterDriver(const PrinterDriver&) = delete;
  PrinterDriver& operator=(const PrinterDriver&) = delete;

  bool enabled() const { return enabled_; }
  HMODULE module() const { return module_; }
  DWORD enableError() const { return enableError_; }  // last error after a failed enable
  const std::vector<DRVFN>& functions() const { return functions_; }
  DRVENABLEDATA enableData() const { return enableData_; }
  // The function the driver offers under a DDI index; NULL when it offers none.
  PFN Function(ULONG index) const;
  template <typename F>
  F Get(ULONG index) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(Function(index)));
  }
  // DrvDisableDriver now (through the list, else the export).
  void Disable();

 private:
  HMODULE module_ = nullptr;
  bool enabled_ = false;
  bool disabled_ = false;
  DWORD enableError_ = 0;
  DRVENABLEDATA enableData_{};
  std::vector<DRVFN> functions_;
};

// One printer device context on a driver, as the engine makes it: Open calls
// DrvEnablePDEV, DrvCompletePDEV with the engine's device and DrvEnableSurface, then
// locks the surface; Close (and the destructor) unlocks it and calls
// DrvDisableSurface and DrvDisablePDEV. The printer handle stays the caller's.
class PrinterDC {
 public:
  explicit PrinterDC(const PrinterDriver& driver);
  ~PrinterDC();
  PrinterDC(const PrinterDC&) = delete;
  PrinterDC& operator=(const PrinterDC&) = delete;

  // FALSE when DrvEnablePDEV answers NULL or DrvEnableSurface fails (what was made
  // is taken down again). With resetFrom (the PDEV of a DC being reset), DrvResetPDEV
  // hands the old PDEV's state to the new one right after DrvEnablePDEV; its refusal
  // fails the open.
  bool Open(HANDLE hPrinter, std::u16string deviceName, DEVMODEW* devmode, DHPDEV resetFrom = nullptr);
  void Close();

  DHPDEV dhpdev() const { return dhpdev_; }
  HSURF surface() const { return surface_; }
  SURFOBJ* surfobj() const { return surfobj_; }
  Device& device() { return device_; }
  const GDIINFO& gdiinfo() const { return gdiinfo_; }
  const DEVINFO& devinfo() const { return devinfo_; }

 private:
  const PrinterDriver& driver_;
  Device device_;
  std::u16string deviceName_;
  DHPDEV dhpdev_ = nullptr;
  HSURF surface_ = nullptr;
  SURFOBJ* surfobj_ = nullptr;
  GDIINFO gdiinfo_{};
  DEVINFO devinfo_{};
};

}  // namespace qz::engine

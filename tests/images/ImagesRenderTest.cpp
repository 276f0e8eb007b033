// Images as the printer renders them: bitmaps of every depth drawn through the core's
// blit entries in every encoding, framed as a page, rendered by Ghostscript at one
// raster pixel per device unit and compared pixel for pixel (the lossy DCT within a
// bound). Gradients go through the engine's fall-back, which hands its rendering
// back through the core's DrvCopyBits. Unit (u, v) is raster pixel (18 + u, 18 + v).
#include <gtest/gtest.h>

#include <qz/engine.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GhostscriptRun.h"
#include "ImageTestSupport.h"
#include "PsFuncTable.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "TempRoot.h"

namespace gs = qz::test::gs;
using imagetest::MakeBitmap;
using qz::engine::Xlate;

namespace {

// At adds this to both coordinates, so device unit (40, 30) is read at raster pixel (58, 48).
constexpr int kOrigin = 18;

// Channels are int rather than bytes, so that the difference of two of them can go negative before
// std::abs takes it.
struct Rgb {
  int r, g, b;
};

class ImagesRender : public imagetest::ImageFixture {
 protected:
  void SetUp() override {
    ImageFixture::SetUp();
    SetColour(true);
  }

  // Runs draw, wraps the text it produced in a prolog, one page and a trailer, and renders that
  // job. Fresh has to come before draw and Take after it. A fatal assertion inside draw returns
  // from the lambda alone, so the job is still rendered. On failure the result is an empty raster,
  // which callers must test for through pixels.empty() before they read a pixel.
  gs::Raster Render(const std::string& name, const std::function<void()>& draw) {
    Fresh();
    draw();
    const std::string drawing = Take();
    const std::string job = qz::test::JobProlog(modules_) + qz::test::PageStart() + drawing + qz::test::PageEnd() +
                            qz::test::JobTrailer();
    gs::Options o;
    o.device = gs::Device::Rgb;
    gs::Result r = gs::Run(job, o);
    // This does not stop the render: a run with complaints still yields its raster if there is
    // one. The message carries the start of the drawing, cut at 2000 characters.
    EXPECT_TRUE(r.Clean()) << name << "\n" << r.Describe() << "\n" << drawing.substr(0, 2000);
    // Exactly one page is expected; none and several are both failures.
    if (r.rasters.size() != 1) {
      ADD_FAILURE() << name << ": no page";
      return {};
    }
    return r.rasters[0];
  }

  // Planes 0, 1 and 2 are red, green and blue. The coordinates are not checked here, so they must
  // lie on the page.
  static Rgb At(const gs::Raster& page, int u, int v) {
    return Rgb{page.At(kOrigin + u, kOrigin + v, 0), page.At(kOrigin + u, kOrigin + v, 1),
               page.At(kOrigin + u, kOrigin + v, 2)};
  }

  // Members are constructed in this order, so root_ exists before modules_ and outlives it.
  qz::test::TempRoot root_;
  qz::test::PsResourceModules modules_;
};

// Each depth with its expected colour per pixel (0x00BBGGRR).
struct Sample {
  const char* name;
  ULONG format;
  // The value stored in the bitmap at (x, y): an index for the depths with a table, the colour
  // itself for 24 bits.
  std::function<ULONG(LONG, LONG)> pixel;
  std::vector<ULONG> table;  // empty: no translation
  // The colour after translation, which the page must show; it is worked out here independently of
  // the Xlate given to the core.
  std::function<ULONG(LONG, LONG)> expected;
};

std::vector<Sample> Samples() {
  std::vector<ULONG> sixteen(16), palette(256);
  // The three channels differ in nearly every entry, so a swapped channel shows. Entry 5 is red
  // 80, green 175, blue 25; entry 15 still fits its bytes with 240, 15, 75.
  for (ULONG i = 0; i < 16; ++i) sixteen[i] = (i * 16) | ((255 - i * 16) << 8) | ((i * 5) << 16);
  // The product is taken before the mask: entry 100 has green 700 & 255 = 188, beside red 100 and
  // blue 155.
  for (ULONG i = 0; i < 256; ++i) palette[i] = i | ((i * 7 & 255) << 8) | ((255 - i) << 16);
  // Rows are shifted against each other by three, so a skipped or repeated row is noticed: pixel
  // (5, 2) has index 11.
  auto index4 = [](LONG x, LONG y) { return ULONG((x + 3 * y) % 16); };
  auto index8 = [](LONG x, LONG y) { return ULONG((x * 13 + y * 29) % 256); };
  // Cells three pixels wide and two high: (3, 0) is 1 and (3, 2) is 0 again. The width of three
  // keeps the cells from lining up with bytes.
  auto bit = [](LONG x, LONG y) { return ULONG(((x / 3) + (y / 2)) % 2); };
  auto rgb = [](LONG x, LONG y) { return ULONG((x * 11 % 256) | ((y * 17 % 256) << 8) | (((x + y) * 5 % 256) << 16)); };
  // The lambdas copy the tables and helpers they use, because they are called after this
  // function's locals are gone.
  return {
      {"1 bit", BMF_1BPP, bit, {0x000000, 0xFFFFFF}, [bit](LONG x, LONG y) { return bit(x, y) ? 0xFFFFFFu : 0u; }},
      {"4 bits", BMF_4BPP, index4, sixteen, [=](LONG x, LONG y) { return sixteen[index4(x, y)]; }},
      {"8 bits", BMF_8BPP, index8, palette, [=](LONG x, LONG y) { return palette[index8(x, y)]; }},
      {"24 bits", BMF_24BPP, rgb, {}, rgb},
  };
}

TEST_F(ImagesRender, EveryDepthInEveryLosslessEncodingPixelForPixel) {
  // At 23 pixels a row is two bytes and seven bits at 1 bit, and eleven and a half bytes at 4
  // bits.
  const LONG w = 23, h = 17;  // odd sizes: rows end inside a byte
  // Each depth in each compression; binary and ASCII85 output take turns, so that
  // every compression is seen in both across the depths.
  int turn = 0;
  for (const Sample& s : Samples()) {
    auto bitmap = MakeBitmap(w, h, s.format, s.pixel);
    // The extra step makes five per depth instead of four, so the parity of a given encoding flips
    // from one depth to the next. No compression starts at turn 1 for 1 bit (protocol 1) and at
    // turn 6 for 4 bits (protocol 0).
    ++turn;
    {
      for (INT32 code : {imagetest::kNoCompression, kImageEncodingRunLength, kImageEncodingLzw, kImageEncodingFlate}) {
        // Counted before the skip below, so that a left-out combination does not disturb the
        // alternation.
        const BOOL protocol = (turn++ % 2);
        // RunLength on 24-bit colour is DCT: checked below.
        if (code == kImageEncodingRunLength && s.format == BMF_24BPP) continue;
        SetProtocol(protocol);
        SetEncoding(code);
        const std::string name = std::string(s.name) + " protocol " + std::to_string(protocol) + " code " +
                                 std::to_string(code);
        // Declared outside the lambda so that the translation lives through the whole call; it
        // stays null for 24 bits.
        std::unique_ptr<Xlate> xlate;
        if (!s.table.empty()) xlate = std::make_unique<Xlate>(Xlate::Table(s.table));
        gs::Raster page = Render(name, [&] {
          RECTL dst{40, 30, 40 + w, 30 + h};
          POINTL origin{0, 0};
          ASSERT_TRUE(PsCopyBits(surface(), bitmap->get(), nullptr, xlate ? xlate->get() : nullptr, &dst, &origin));
        });
        // Render has already recorded the failure; go on with the next encoding.
        if (page.pixels.empty()) continue;
        int wrong = 0;
        for (LONG y = 0; y < h; ++y)
          for (LONG x = 0; x < w; ++x) {
            const ULONG e = s.expected(x, y);
            const Rgb got = At(page, 40 + x, 30 + y);
            // The low byte of the expected value is red and the third is blue, as in a COLORREF.
            if (got.r != int(e & 0xFF) || got.g != int((e >> 8) & 0xFF) || got.b != int((e >> 16) & 0xFF)) {
              // At most three pixels are reported in detail, while wrong goes on counting for the
              // check after the loop.
              if (wrong++ < 3)
                ADD_FAILURE() << name << " pixel " << x << "," << y << ": " << got.r << " " << got.g << " " << got.b
                              << " expected " << std::hex << e;
            }
          }
        EXPECT_EQ(wrong, 0) << name;
        // Nothing outside the image.
        EXPECT_EQ(At(page, 39, 30).r, 255) << name;
        // The first column past the right edge, in the last row; together with column 39 it
        // catches an image that is shifted or too wide. White paper reads 255.
        EXPECT_EQ(At(page, 40 + w, 30 + h - 1).g, 255) << name;
      }
    }
  }
}

TEST_F(ImagesRender, DctStaysWithinItsBound) {
  SetEncoding(kImageEncodingRunLength);
  const LONG w = 64, h = 48;
  // No channel wraps: the largest values are 252, 235 and 220. A jump from 255 to 0 would be a
  // sharp edge, which DCT reproduces badly, and the bounds below would not hold.
  auto smooth = [](LONG x, LONG y) { return ULONG((x * 4) | ((y * 5) << 8) | (((x + y) * 2) << 16)); };
  auto bitmap = MakeBitmap(w, h, BMF_24BPP, smooth);
  for (BOOL protocol : {0, 1}) {
    SetProtocol(protocol);
    gs::Raster page = Render("DCT", [&] {
      RECTL dst{10, 10, 10 + w, 10 + h};
      POINTL origin{0, 0};
      ASSERT_TRUE(PsCopyBits(surface(), bitmap->get(), nullptr, nullptr, &dst, &origin));
      // Checked inside the lambda, while the output is still in out_ and Render has not yet taken
      // it. The number before bi shows that the protocol setting reached the output.
      EXPECT_NE(out_.find(protocol ? " 5 bi " : " 4 bi "), std::string::npos);
    });
    if (page.pixels.empty()) continue;
    long total = 0;
    int worst = 0;
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        const ULONG e = smooth(x, y);
        const Rgb got = At(page, 10 + x, 10 + y);
        for (int d : {std::abs(got.r - int(e & 0xFF)), std::abs(got.g - int((e >> 8) & 0xFF)),
                      std::abs(got.b - int((e >> 16) & 0xFF))}) {
          total += d;
          worst = std::max(worst, d);
        }
      }
    // The mean runs over 64 x 48 x 3 = 9216 channel values, so their errors must add up to less
    // than 36864. The second bound catches a single bad spot that the mean would hide.
    EXPECT_LT(double(total) / (w * h * 3), 4.0);
    EXPECT_LT(worst, 48);
  }
}

TEST_F(ImagesRender, AOneBitMaskIsDrawnTransparently) {
  Xlate bw = Xlate::Table({0x000000, 0xFFFFFF});
  // Ones fill columns and rows 5 to 14 and translate to white; the border of zeros translates to
  // black.
  auto ring = MakeBitmap(20, 20, BMF_1BPP, [](LONG x, LONG y) { return ULONG(x >= 5 && x < 15 && y >= 5 && y < 15); });
  gs::Raster page = Render("mask", [&] {
    // A grey field, then a one-bit mask drawn transparently over it (SRCAND).
    const COLORREF grey = 0x808080;
    // The field must be painted before the mask, which can let through only what is already there.
    // 0x80 is the 128 looked for below.
    EmitSolidColor(pdev(), &grey);
    PsPrintf(pdev(), "n\n100 100 0 0 B\nf\n");
    RECTL at{10, 10, 30, 30};
    POINTL origin{0, 0};
    // 0x8888 is SRCAND in both halves of the rop4: black AND the page gives black, white AND the
    // page leaves the page as it was.
    BitBltArgs mask{ring->get(), nullptr, nullptr, bw.get(), &at, &origin, nullptr, nullptr, nullptr, 0x8888, 0};
    ASSERT_TRUE(PsDoBitBlt(surface(), &mask));
  });
  if (page.pixels.empty()) return;
  // The mask starts at 10, so this is its pixel (2, 2) in the border, and (20, 20) below is its
  // pixel (10, 10) in the middle.
  EXPECT_EQ(At(page, 12, 12).r, 0) << "the mask's black border is painted";
  EXPECT_NEAR(At(page, 20, 20).r, 128, 2) << "its white middle lets the grey through";
  EXPECT_NEAR(At(page, 50, 50).r, 128, 2) << "the grey field";
}

TEST_F(ImagesRender, AScaledImageCoversItsTarget) {
  auto photo = MakeBitmap(20, 20, BMF_24BPP, [](LONG, LONG) { return 0x0000C0u; });  // red
  gs::Raster page = Render("scaled", [&] {
    // A scaled image: 20 x 20 pixels onto 60 x 40.
    RECTL scaled{120, 10, 180, 50};
    RECTL whole{0, 0, 20, 20};
    ASSERT_TRUE(PsStretchBlt(surface(), photo->get(), nullptr, nullptr, nullptr, nullptr, nullptr, &scaled, &whole,
                             nullptr, COLORONCOLOR));
  });
  if (page.pixels.empty()) return;
  // Near the far corner: 58 / 3 and 38 / 2 both fall on source pixel 19, the last one. 0xC0 is
  // 192.
  EXPECT_EQ(At(page, 178, 48).r, 192) << "the scaled image covers its target";
  EXPECT_EQ(At(page, 178, 48).g, 0);
  EXPECT_EQ(At(page, 182, 48).g, 255) << "and no more";
}

TEST_F(ImagesRender, AClippedImageShowsOnlyInsideTheClip) {
  auto photo = MakeBitmap(20, 20, BMF_24BPP, [](LONG, LONG) { return 0x0000C0u; });  // red
  gs::Raster page = Render("clipped", [&] {
    // A clipped image: only its left half shows.
    POINTL origin{0, 0};
    qz::engine::Clip half = qz::engine::Clip::Rect(RECTL{200, 10, 210, 30});
    RECTL clipped{200, 10, 220, 30};
    ASSERT_TRUE(PsCopyBits(surface(), photo->get(), half.get(), nullptr, &clipped, &origin));
  });
  if (page.pixels.empty()) return;
  EXPECT_EQ(At(page, 205, 20).r, 192) << "inside the clip";
  // Column 215 lies in the target but beyond the clip's right edge at 210. The image has no green,
  // so 255 here can only be paper.
  EXPECT_EQ(At(page, 215, 20).g, 255) << "outside the clip";
}

TEST_F(ImagesRender, AMaskedPairPaintsTheImageWhereTheMaskIsBlack) {
  Xlate bw = Xlate::Table({0x000000, 0xFFFFFF});
  auto photo = MakeBitmap(20, 20, BMF_24BPP, [](LONG, LONG) { return 0x0000C0u; });  // red
  gs::Raster page = Render("pair", [&] {
    // A masked pair: the red image through the mask's black pixels.
    POINTL origin{0, 0};
    // Columns 0 to 9 are black and show the image; 10 to 19 are white and keep the page.
    auto hole = MakeBitmap(20, 20, BMF_1BPP, [](LONG x, LONG) { return ULONG(x >= 10); });
    RECTL pairAt{240, 10, 260, 30};
    BitBltArgs completing{photo->get(), nullptr, nullptr, nullptr, &pairAt, &origin, nullptr, nullptr, nullptr,
                          0xEEEE, 0};
    // The second field carries the address of the completing blit's arguments, cast to a surface
    // pointer, and kRopMaskedPair goes with it. The completing arguments must therefore stay alive
    // until the call returns.
    BitBltArgs held{hole->get(), reinterpret_cast<SURFOBJ*>(&completing), nullptr, bw.get(), &pairAt, &origin,
                    nullptr, nullptr, nullptr, kRopMaskedPair, 0};
    ASSERT_TRUE(PsDoBitBlt(surface(), &held));
  });
  if (page.pixels.empty()) return;
  EXPECT_EQ(At(page, 245, 20).r, 192) << "the pair paints the image where the mask is black";
  EXPECT_EQ(At(page, 245, 20).g, 0);
  EXPECT_EQ(At(page, 255, 20).g, 255) << "and leaves the page where it is white";
}

// ---------------------------------------------------------------- gradients
// A device surface of the core's PDEV whose engine hands fall-backs to PsCopyBits.
class GradientRender : public ImagesRender {
 protected:
  // The base comes first because the device and the surface are both built on its pdev(). The
  // surface must be associated with the device, with HOOK_COPYBITS set, for the engine to call the
  // spy.
  void SetUp() override {
    ImagesRender::SetUp();
    device_ = std::make_unique<qz::engine::Device>(reinterpret_cast<DHPDEV>(pdev()));
    device_->SetDriverFunctions({DRVFN{INDEX_DrvCopyBits, qz::ProcOf<PFN>(&CopyBitsSpy)}});
    hsurf_ = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(pdev()), SIZEL{612, 792}, BMF_24BPP);
    ASSERT_TRUE(EngAssociateSurface(hsurf_, device_->handle(), HOOK_COPYBITS));
    so_ = EngLockSurface(hsurf_);
    // The list is static and would otherwise keep the rectangles of the previous test.
    copies_.clear();
  }
  // Undoes SetUp in reverse: unlock, delete the surface, drop the device, and then let the base
  // go. The null checks matter because this also runs when an assertion ended SetUp early.
  void TearDown() override {
    if (so_) EngUnlockSurface(so_);
    if (hsurf_) EngDeleteSurface(hsurf_);
    device_.reset();
    ImagesRender::TearDown();
  }
  // Static because the engine calls it through a plain function pointer, which is also why copies_
  // is static. It notes the target rectangle and passes the call on unchanged, so the gradient
  // still reaches the page.
  static BOOL APIENTRY CopyBitsSpy(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* r, POINTL* p) {
    copies_.push_back(*r);
    return PsCopyBits(dst, src, pco, pxlo, r, p);
  }
  std::unique_ptr<qz::engine::Device> device_;
  HSURF hsurf_ = nullptr;
  SURFOBJ* so_ = nullptr;
  static inline std::vector<RECTL> copies_;
};

TEST_F(GradientRender, RectanglesAreOneCallEach) {
  auto v = [](LONG x, LONG y, COLOR16 r, COLOR16 g, COLOR16 b) { return TRIVERTEX{x, y, r, g, b, 0}; };
  // Vertices come in pairs, upper left and lower right, which the mesh joins by index. Colours are
  // 16 bits a channel, so 0xFF00 is 255 on paper.
  TRIVERTEX rects[6] = {v(10, 10, 0, 0, 0), v(60, 40, 0xFF00, 0, 0), v(70, 10, 0, 0xFF00, 0),
                        v(120, 40, 0, 0, 0xFF00), v(130, 10, 0xFF00, 0xFF00, 0), v(180, 40, 0, 0, 0)};
  GRADIENT_RECT mesh[3] = {{0, 1}, {2, 3}, {4, 5}};
  RECTL extents{10, 10, 180, 40};
  gs::Raster page = Render("rectangles", [&] {
    ASSERT_TRUE(PsGradientFill(so_, nullptr, nullptr, rects, 6, mesh, 3, &extents, nullptr, GRADIENT_FILL_RECT_H));
  });
  // Fatal, since copies_[1] is read next.
  ASSERT_EQ(copies_.size(), 3u) << "one engine call per rectangle";
  EXPECT_EQ(copies_[1].left, 70);
  EXPECT_EQ(copies_[1].right, 120);
  if (!page.pixels.empty()) {
    // One unit into a ramp 50 wide gives about 5, and 48 units in gives about 245.
    EXPECT_LT(At(page, 11, 20).r, 20) << "black at the left";
    EXPECT_GT(At(page, 58, 20).r, 230) << "red at the right";
    EXPECT_LT(At(page, 58, 20).g, 20);
  }
}

TEST_F(GradientRender, TrianglesClipToTheirUnion) {
  auto v = [](LONG x, LONG y, COLOR16 r, COLOR16 g, COLOR16 b) { return TRIVERTEX{x, y, r, g, b, 0}; };
  // Two overlapping triangles, given in opposite orders.
  TRIVERTEX tri[6] = {v(200, 100, 0xFF00, 0, 0), v(300, 100, 0xFF00, 0, 0), v(200, 200, 0xFF00, 0, 0),
                      v(260, 140, 0, 0, 0xFF00), v(360, 240, 0, 0, 0xFF00), v(360, 140, 0, 0, 0xFF00)};
  GRADIENT_TRIANGLE triangles[2] = {{0, 1, 2}, {3, 4, 5}};
  RECTL triExtents{200, 100, 360, 240};
  copies_.clear();
  gs::Raster page = Render("triangles", [&] {
    ASSERT_TRUE(PsGradientFill(so_, nullptr, nullptr, tri, 6, triangles, 2, &triExtents, nullptr,
                               GRADIENT_FILL_TRIANGLE));
  });
  // One copy serves both triangles, so its rectangle also spans the paper between them; the white
  // pixels checked below depend on the clip.
  EXPECT_EQ(copies_.size(), 1u);
  if (!page.pixels.empty()) {
    EXPECT_GT(At(page, 210, 110).r, 200) << "inside the first triangle";
    EXPECT_GT(At(page, 350, 160).b, 200) << "inside the second";
    EXPECT_LT(At(page, 350, 160).r, 60);
    // On row 190 the first triangle ends at column 210, and the second ends above it, at row 170
    // in this column.
    EXPECT_EQ(At(page, 290, 190).g, 255) << "between them: white paper";
    EXPECT_EQ(At(page, 210, 230).g, 255) << "inside the extents, outside both";
  }
}


// A gradient the size of the surface is rendered and handed to the core in bands of
// bounded size that together cover it; a triangle's bands are only as wide as the
// triangle in their rows. The colours on paper are those of the gradient.
TEST_F(GradientRender, LargeGradientsGoToTheCoreInBandsOfTheirOwnWidth) {
  auto v = [](LONG x, LONG y, COLOR16 r, COLOR16 g, COLOR16 b) { return TRIVERTEX{x, y, r, g, b, 0}; };
  TRIVERTEX ramp[2] = {v(0, 0, 0, 0, 0xFF00), v(600, 780, 0xFF00, 0, 0)};
  GRADIENT_RECT rect{0, 1};
  // 600 x 780 pixels at three bytes are 1,404,000 bytes, well over the 524,288 allowed for a band
  // below, so at least three bands are needed.
  RECTL extents{0, 0, 600, 780};
  gs::Raster page = Render("large", [&] {
    ASSERT_TRUE(PsGradientFill(so_, nullptr, nullptr, ramp, 2, &rect, 1, &extents, nullptr, GRADIENT_FILL_RECT_V));
  });
  ASSERT_GE(copies_.size(), 2u) << "more than one band";
  LONG covered = 0;
  for (const RECTL& r : copies_) {
    EXPECT_LE(LONGLONG(r.right - r.left) * (r.bottom - r.top) * 3, 512 * 1024) << "a band's bitmap stays bounded";
    // Each band must start where the last one ended, so a gap, an overlap or a change of order
    // fails here; the check after the loop makes sure that the last band reaches the bottom.
    EXPECT_EQ(r.top, covered) << "bands follow each other";
    covered = r.bottom;
  }
  EXPECT_EQ(covered, 780);
  if (!page.pixels.empty()) {
    EXPECT_GT(At(page, 300, 1).b, 240) << "blue at the top";
    EXPECT_GT(At(page, 300, 700).r, 200) << "red towards the bottom";
    // Row 390 of 780 is the midpoint, where red has climbed to about half of 255.
    EXPECT_NEAR(At(page, 300, 390).r, 128, 12) << "half way between";
  }

  // A triangle with its apex at the top: the bands at the apex are narrow.
  TRIVERTEX tri[3] = {v(300, 0, 0, 0xFF00, 0), v(0, 780, 0, 0xFF00, 0), v(600, 780, 0, 0xFF00, 0)};
  GRADIENT_TRIANGLE mesh{0, 1, 2};
  // Drops the ramp's bands, so that front() below is the triangle's first.
  copies_.clear();
  page = Render("triangle", [&] {
    ASSERT_TRUE(PsGradientFill(so_, nullptr, nullptr, tri, 3, &mesh, 1, &extents, nullptr, GRADIENT_FILL_TRIANGLE));
  });
  ASSERT_GE(copies_.size(), 2u);
  // At the full width of 600 the bands would show no gain from following the triangle's shape.
  EXPECT_LT(copies_.front().right - copies_.front().left, 600) << "the first band is narrower than the extents";
  if (!page.pixels.empty()) {
    EXPECT_GT(At(page, 300, 700).g, 200) << "inside the triangle";
    EXPECT_LT(At(page, 300, 700).r, 40);
    // On row 100 the triangle's left edge is near column 262, far to the right of this point.
    EXPECT_EQ(At(page, 20, 100).r, 255) << "outside it: paper";
  }
}

}  // namespace

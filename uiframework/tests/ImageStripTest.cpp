// The image strip window class driven through real messages and clicks in a stand-in
// sheet: what it keeps, what it paints (pixels of its rendering) and what it tells its
// parent.
#include "ImageStrip.h"

#include <cstring>
#include <functional>
#include <vector>

#include "ControlTypes.h"
#include "SheetFixture.h"

namespace {

using namespace uicore;
using test::kThemedBackground;

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kYellow = RGB(255, 255, 0),
                   kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0), kGrey = RGB(200, 200, 200),
                   kCyan = RGB(0, 255, 255), kMagenta = RGB(255, 0, 255);

// A 32-bit bitmap painted by a function of the pixel.
HBITMAP MakeBitmap(int w, int h, const std::function<COLORREF(int, int)>& color) {
  std::vector<DWORD> bits(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const COLORREF c = color(x, y);
      bits[size_t(y) * size_t(w) + size_t(x)] = (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
    }
  return CreateBitmap(w, h, 1, 32, bits.data());
}

// Frames of 10 x 10 side by side.
HBITMAP Frames(std::vector<COLORREF> frames, bool maskLeftHalfBlack = false) {
  const int n = int(frames.size());
  return MakeBitmap(10 * n, 10, [=](int x, int y) {
    const int f = x / 10;
    const bool isMask = frames[size_t(f)] == kWhite;
    if (isMask && maskLeftHalfBlack && x % 10 < 5) return kBlack;
    return frames[size_t(f)];
  });
}

UINT32 Token(HANDLE h) { return UINT32(reinterpret_cast<UINT_PTR>(h)); }

ImageStripItem Item(INT32 x, INT32 y, INT32 key, INT32 group, HBITMAP bm, bool three, INT32 order = 0) {
  ImageStripItem it{};
  it.x = x;
  it.y = y;
  it.key = key;
  it.group = group;
  it.fThreeFrames = three;
  it.idBitmap = Token(bm);
  it.fEnabled = 1;
  it.nOrder = order;
  return it;
}

class ImageStripTest : public test::SheetFixture {
 protected:
  void SetUp() override {
    SheetFixture::SetUp();
    recordSize_ = sizeof(ImageStripNotify);
    ASSERT_TRUE(RegisterBuiltInClasses(nullptr, u"QZTEST"));
  }
  void TearDown() override {
    if (strip_) DestroyWindow(strip_);
    SheetFixture::TearDown();
  }
  // A 100 x 60 strip at (10, 10) of the page with a 60 x 40 grey background centred at
  // (20, 10); the background's top-left 10 x 10 are the key colour.
  void MakeStrip(DWORD style, bool background = true) {
    strip_ = CreateWindowExW(0, u"QZTEST_Image", u"strip", WS_CHILD | WS_VISIBLE | style, 10, 10, 100, 60, page_,
                             reinterpret_cast<HMENU>(77), nullptr, nullptr);
    ASSERT_NE(strip_, nullptr);
    if (background) {
      ImageStripItem bg{};
      bg.idBitmap = Token(MakeBitmap(60, 40, [](int x, int y) { return x < 10 && y < 10 ? kTransparentKey : kGrey; }));
      EXPECT_EQ(Send(IMSM_ADDITEMS, WPARAM(-1), &bg), LRESULT(bg.idBitmap));
    }
  }
  LRESULT Send(UINT msg, WPARAM w, const void* l) {
    return SendMessageW(strip_, msg, w, reinterpret_cast<LPARAM>(l));
  }
  LRESULT Add(const std::vector<ImageStripItem>& items, UINT msg = IMSM_ADDITEMS) {
    return Send(msg, items.size(), items.data());
  }
  COLORREF Pixel(int x, int y) { return qz::user::RenderWindow(strip_).At(x, y); }
  std::vector<INT32> Items(UINT msg, int capacity) {
    std::vector<INT32> out(size_t(capacity) + 2, -99);
    const LRESULT n = Send(msg, WPARAM(capacity), out.data());
    out.resize(size_t(n));
    return out;
  }
  void Click(int x, int y) {
    qz::user::ClickWindow(strip_, x, y);
    qz::user::PumpMessages();
  }
  std::vector<UINT> Codes() {
    std::vector<UINT> codes;
    for (const test::Sent& s : sent_) codes.push_back(s.code);
    return codes;
  }
  ImageStripNotify Record(size_t i) {
    ImageStripNotify n{};
    std::memcpy(&n, sent_[i].record.data(), sizeof n);
    return n;
  }

  HWND strip_ = nullptr;
};

TEST_F(ImageStripTest, MessagesKeepAddInsertSelectAndRemoveEntries) {
  MakeStrip(0);
  EXPECT_EQ(Send(IMSM_ADDITEMS, 0, nullptr), 0);
  EXPECT_EQ(Add({Item(0, 0, 5, 1, Frames({kYellow, kWhite}), false), Item(10, 0, 6, 1, Frames({kYellow, kWhite}), false)}),
            1);
  // A record whose bitmap cannot be had fails alone.
  ImageStripItem bad = Item(0, 0, 9, 1, nullptr, false);
  bad.idBitmap = 0x7777;
  EXPECT_EQ(Add({bad}), -1);
  EXPECT_EQ(Send(IMSM_GETCOUNT, 0, nullptr), 4);
  // Inserting keeps descending key order; a new entry goes before an equal key.
  EXPECT_EQ(Add({Item(0, 0, 7, 2, Frames({kYellow, kWhite}), false)}, IMSM_INSERTITEMS), -1);  // at 0
  EXPECT_EQ(Add({Item(0, 0, 6, 3, Frames({kYellow, kWhite}), false)}, IMSM_INSERTITEMS), 0);   // at 1
  EXPECT_EQ(Items(IMSM_GETITEMS, 8), (std::vector<INT32>{7, 2, 6, 3, 5, 1, 6, 1}));
  // A capacity smaller than needed is filled exactly.
  EXPECT_EQ(Items(IMSM_GETITEMS, 3), (std::vector<INT32>{7, 2, 6}));

  EXPECT_EQ(Send(IMSM_SELECTITEM, 5, reinterpret_cast<void*>(1)), 1);
  EXPECT_EQ(Send(IMSM_SELECTITEM, 5, reinterpret_cast<void*>(1)), 0);  // already
  EXPECT_EQ(Send(IMSM_SELECTITEM, 6, reinterpret_cast<void*>(1)), 1);  // the other of group 1
  EXPECT_EQ(Send(IMSM_SELECTITEM, 7, reinterpret_cast<void*>(2)), 1);
  EXPECT_EQ(Send(IMSM_SELECTITEM, 8, reinterpret_cast<void*>(2)), 0);  // no such entry
  EXPECT_EQ(Send(IMSM_GETSELCOUNT, 0, nullptr), 4);
  EXPECT_EQ(Items(IMSM_GETSELITEMS, 8), (std::vector<INT32>{7, 2, 6, 1}));
  EXPECT_EQ(Send(IMSM_CLEARGROUP, 2, nullptr), 0);
  EXPECT_EQ(Items(IMSM_GETSELITEMS, 8), (std::vector<INT32>{6, 1}));

  ImageStripItem enable = Item(0, 0, 6, 3, nullptr, false);
  enable.fEnabled = 0;
  EXPECT_EQ(Send(IMSM_SETITEMENABLED, 0, &enable), 1);
  enable.group = 9;
  EXPECT_EQ(Send(IMSM_SETITEMENABLED, 0, &enable), 0);

  // Removing the first entry answers its index, 0, as does a miss.
  EXPECT_EQ(Send(IMSM_DELETEITEM, 7, reinterpret_cast<void*>(2)), 0);
  EXPECT_EQ(Send(IMSM_DELETEITEM, 5, reinterpret_cast<void*>(1)), 1);
  EXPECT_EQ(Send(IMSM_DELETEITEM, 5, reinterpret_cast<void*>(1)), 0);
  EXPECT_EQ(Items(IMSM_GETITEMS, 8), (std::vector<INT32>{6, 3, 6, 1}));
  EXPECT_EQ(Send(IMSM_RESETCONTENT, 0, nullptr), 0);
  EXPECT_EQ(Send(IMSM_GETCOUNT, 0, nullptr), 0);
  // More entries than the first capacity.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(Add({Item(0, 0, k, 1, Frames({kYellow, kWhite}), false)}), k);
  EXPECT_EQ(Send(IMSM_GETCOUNT, 0, nullptr), 24);

  // The window text is the strip's own copy.
  WCHAR text[4];
  EXPECT_EQ(SendMessageW(strip_, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(text)), 3);
  EXPECT_EQ(std::u16string(text), u"str");
  // Unknown private messages answer 0.
  EXPECT_EQ(Send(1100, 1, nullptr), 0);
}

TEST_F(ImageStripTest, PaintsBackgroundEntriesAndBorders) {
  MakeStrip(ISS_SUNKEN);
  // A three-frame entry at (10, 10) of the background, a two-frame one at (30, 10), both
  // of group 1; drawn in order of nOrder.
  Add({Item(30, 10, 2, 1, Frames({kYellow, kWhite}), false, 2), Item(10, 10, 1, 1, Frames({kRed, kBlue, kWhite}), true, 1)});
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(Pixel(50, 40), kGrey);     // background
  EXPECT_EQ(Pixel(25, 15), face);      // its key-colour corner lets the face through
  EXPECT_EQ(Pixel(5, 5), face);        // around the background
  EXPECT_EQ(Pixel(35, 25), kRed);      // three frames: always shown, normal picture
  EXPECT_EQ(Pixel(55, 25), kGrey);     // two frames: invisible until selected
  EXPECT_EQ(Pixel(0, 0), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(Pixel(99, 59), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(Items(IMSM_GETITEMS, 4), (std::vector<INT32>{1, 1, 2, 1}));  // sorted by order

  Send(IMSM_SELECTITEM, 2, reinterpret_cast<void*>(1));
  EXPECT_EQ(Pixel(55, 25), kYellow);
  Send(IMSM_SELECTITEM, 1, reinterpret_cast<void*>(1));
  EXPECT_EQ(Pixel(35, 25), kBlue);   // the selected picture
  EXPECT_EQ(Pixel(55, 25), kGrey);   // deselected with its group

  // On a sheet whose theme is active the themed background fills and no border is drawn.
  InstallThemeLibrary();
  {
    SheetInfoLock info(info_);
    DestroyThemeContext(info.get());  // made afresh, now with the library
  }
  EXPECT_EQ(Pixel(0, 0), kThemedBackground);
  EXPECT_EQ(Pixel(5, 5), kThemedBackground);
  EXPECT_EQ(Pixel(35, 25), kBlue);
}

TEST_F(ImageStripTest, BorderStylesAndTheListBoxBrush) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW),
                 light = GetSysColor(COLOR_BTNHIGHLIGHT);
  listBrush_ = CreateSolidBrush(kCyan);
  struct Case {
    DWORD style;
    COLORREF outerTL, outerBR, innerTL, innerBR, inside;  // inner kGrey: no inner line
  } cases[] = {
      {ISS_RAISED, light, shadow, kGrey, kGrey, face},
      {ISS_SUNKEN | ISS_RAISED, shadow, light, kGrey, kGrey, face},
      {ISS_SUNKEN | ISS_DOUBLEEDGE, shadow, light, kBlack, face, kCyan},
      {ISS_RAISED | ISS_DOUBLEEDGE, face, kBlack, light, shadow, kCyan},
      {0, face, face, face, face, face},
  };
  for (const Case& c : cases) {
    MakeStrip(c.style, false);
    EXPECT_EQ(Pixel(50, 0), c.outerTL) << c.style;
    EXPECT_EQ(Pixel(0, 30), c.outerTL) << c.style;
    EXPECT_EQ(Pixel(50, 59), c.outerBR) << c.style;
    EXPECT_EQ(Pixel(99, 30), c.outerBR) << c.style;
    EXPECT_EQ(Pixel(50, 1), c.innerTL == kGrey ? c.inside : c.innerTL) << c.style;
    EXPECT_EQ(Pixel(98, 30), c.innerBR == kGrey ? c.inside : c.innerBR) << c.style;
    EXPECT_EQ(Pixel(50, 30), c.inside) << c.style;
    DestroyWindow(strip_);
    strip_ = nullptr;
  }
  DeleteObject(listBrush_);
  listBrush_ = nullptr;
}

TEST_F(ImageStripTest, ClicksSelectThroughTheMaskAndTellTheParent) {
  MakeStrip(0);
  // Entry 1's mask is black on its left half; entries 3 and 4 are stacked at one place.
  Add({Item(10, 10, 1, 1, Frames({kRed, kBlue, kWhite}, true), true),
       Item(30, 25, 3, 2, Frames({kYellow, kWhite}), false), Item(30, 25, 4, 2, Frames({kMagenta, kWhite}), false)});
  Click(32, 25);  // the black half of entry 1: nothing under it
  EXPECT_TRUE(Codes().empty());
  Click(37, 25);
  ASSERT_EQ(Codes(), (std::vector<UINT>{ISN_SELECTED}));  // only code 4 without ISS_NOTIFY
  ImageStripNotify n = Record(0);
  EXPECT_EQ(n.hdr.hwndFrom, strip_);
  EXPECT_EQ(n.hdr.idFrom, 77u);
  EXPECT_EQ(n.key, 1);
  EXPECT_EQ(n.group, 1);
  EXPECT_EQ(Pixel(37, 25), kBlue);
  sent_.clear();
  Click(37, 25);  // already selected
  EXPECT_TRUE(Codes().empty());

  // Stacked entries: each further click selects the next one under the pointer.
  std::vector<INT32> picked;
  for (int i = 0; i < 3; ++i) {
    sent_.clear();
    Click(55, 40);
    ASSERT_EQ(sent_.size(), 1u);
    picked.push_back(Record(0).key);
  }
  EXPECT_EQ(picked, (std::vector<INT32>{3, 4, 3}));
  EXPECT_EQ(Items(IMSM_GETSELITEMS, 8), (std::vector<INT32>{1, 1, 3, 2}));

  // Hit tests in screen coordinates: (group << 16) | key, -1 on bare background.
  POINT pt{57, 40};
  ClientToScreen(strip_, &pt);
  EXPECT_EQ(Send(IMSM_HITTEST, 0, &pt), (2 << 16) | 3);
  EXPECT_EQ(pt.x, 57);
  pt = POINT{70, 45};
  ClientToScreen(strip_, &pt);
  EXPECT_EQ(Send(IMSM_HITTEST, 0, &pt), -1);
  pt = POINT{2, 2};  // outside the background
  ClientToScreen(strip_, &pt);
  EXPECT_EQ(Send(IMSM_HITTEST, 0, &pt), -1);

  // A disabled entry cannot be hit.
  ImageStripItem off = Item(0, 0, 1, 1, nullptr, true);
  off.fEnabled = 0;
  Send(IMSM_SETITEMENABLED, 0, &off);
  pt = POINT{37, 25};
  ClientToScreen(strip_, &pt);
  EXPECT_EQ(Send(IMSM_HITTEST, 0, &pt), -1);
}

TEST_F(ImageStripTest, NotifyingStripsAskBeforeSelectingAndReportDrawingAndHovering) {
  MakeStrip(ISS_NOTIFY | ISS_NOFOCUS);
  Add({Item(10, 10, 1, 1, Frames({kRed, kBlue, kWhite}), true), Item(30, 10, 2, 1, Frames({kYellow, kWhite}), false)});
  // The parent vetoes the selection.
  answer_ = [](const test::Sent& s) -> LRESULT { return s.code == ISN_QUERYSELECT ? 0 : 1; };
  Click(35, 25);
  std::vector<UINT> codes = Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), UINT(ISN_QUERYSELECT)), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), UINT(ISN_SELECTED)), 0);
  EXPECT_EQ(Send(IMSM_GETSELCOUNT, 0, nullptr), 0);
  EXPECT_NE(GetFocus(), strip_);  // ISS_NOFOCUS

  // Allowed: asked, then told.
  answer_ = nullptr;
  sent_.clear();
  Click(35, 25);
  codes = Codes();
  auto ask = std::find(codes.begin(), codes.end(), UINT(ISN_QUERYSELECT));
  auto told = std::find(codes.begin(), codes.end(), UINT(ISN_SELECTED));
  ASSERT_NE(ask, codes.end());
  ASSERT_NE(told, codes.end());
  EXPECT_LT(ask, told);

  // Painting: before and after each entry, then once after all.
  sent_.clear();
  qz::user::RenderWindow(strip_);
  codes = Codes();
  EXPECT_EQ(codes, (std::vector<UINT>{ISN_PREDRAWITEM, ISN_POSTDRAWITEM, ISN_PREDRAWITEM, ISN_POSTDRAWITEM,
                                      ISN_POSTPAINT}));
  ImageStripNotify pre = Record(0);
  EXPECT_EQ(pre.x, 30);  // destination: background offset + entry position
  EXPECT_EQ(pre.y, 20);
  EXPECT_EQ(pre.cx, 10);
  EXPECT_EQ(pre.cy, 10);
  EXPECT_NE(pre.hdc, nullptr);
  ImageStripNotify post = Record(4);
  EXPECT_EQ(post.key, -1);
  EXPECT_EQ(post.x, 20);
  EXPECT_EQ(post.y, 10);
  EXPECT_EQ(post.cx, 60);
  EXPECT_EQ(post.cy, 40);
  // A zero answer to ISN_PREDRAWITEM skips the entry.
  answer_ = [](const test::Sent& s) -> LRESULT { return s.code == ISN_PREDRAWITEM ? 0 : 1; };
  EXPECT_EQ(Pixel(35, 25), kGrey);
  answer_ = nullptr;

  // Hovering: the hover cursor when the parent agrees, the class cursor elsewhere.
  auto* state = reinterpret_cast<ImageStripState*>(GetWindowLongPtrW(strip_, 0));
  POINT over{35, 25}, bare{70, 45};
  ClientToScreen(strip_, &over);
  ClientToScreen(strip_, &bare);
  sent_.clear();
  qz::user::InjectMouseMove(over.x, over.y);
  EXPECT_EQ(SendMessageW(strip_, WM_SETCURSOR, reinterpret_cast<WPARAM>(strip_), HTCLIENT), TRUE);
  EXPECT_EQ(GetCursor(), state->hcurHover);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().code, UINT(ISN_HOTTRACK));
  EXPECT_EQ(Record(sent_.size() - 1).key, 1);
  sent_.clear();
  qz::user::InjectMouseMove(bare.x, bare.y);
  EXPECT_EQ(SendMessageW(strip_, WM_SETCURSOR, reinterpret_cast<WPARAM>(strip_), HTCLIENT), FALSE);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(Record(sent_.size() - 1).key, -1);
  EXPECT_NE(GetCursor(), state->hcurHover);
}

TEST_F(ImageStripTest, MirroredSheetsPlaceEntriesAndReadFramesFromTheOtherEnd) {
  RtlLayout layout{TRUE, 1, nullptr, kOsWindowsXP};
  SetLayout(&layout);
  MakeStrip(0);
  // Frames in a mirrored sheet: mask, selected, normal.
  Add({Item(10, 10, 1, 1, Frames({kWhite, kBlue, kRed}), true)});
  // x = background width - frame width - 10 = 40 of the background, 60 of the client.
  EXPECT_EQ(Pixel(65, 25), kRed);
  EXPECT_EQ(Pixel(35, 25), kGrey);
  Click(65, 25);
  EXPECT_EQ(Send(IMSM_GETSELCOUNT, 0, nullptr), 2);
  EXPECT_EQ(Pixel(65, 25), kBlue);
  SetLayout(nullptr);
}

TEST_F(ImageStripTest, DibStripsDrawCentredPicturesWithTheirPalettes) {
  // A packed 8-bit DIB of 4 x 2 with a two-colour table: colour 1 everywhere.
  auto packedDib = [](COLORREF colour) {
    const SIZE_T size = sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD) + 2 * 4;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER bih{sizeof bih, 4, 2, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    std::memcpy(p, &bih, sizeof bih);
    RGBQUAD table[2] = {{0, 0, 0, 0}, {GetBValue(colour), GetGValue(colour), GetRValue(colour), 0}};
    std::memcpy(p + sizeof bih, table, sizeof table);
    std::memset(p + sizeof bih + sizeof table, 1, 8);
    GlobalUnlock(h);
    return h;
  };
  MakeStrip(ISS_DIB | ISS_SUNKEN, false);
  ImageStripItem bg{};
  HGLOBAL bgDib = packedDib(kCyan);
  bg.idBitmap = Token(bgDib);
  EXPECT_EQ(Send(IMSM_ADDITEMS, WPARAM(-1), &bg), reinterpret_cast<LRESULT>(bgDib));
  // Centred in 100 x 60: (48, 29) to (52, 31).
  EXPECT_EQ(Pixel(48, 29), kCyan);
  EXPECT_EQ(Pixel(51, 30), kCyan);
  EXPECT_EQ(Pixel(46, 27), GetSysColor(COLOR_BTNSHADOW));   // the frame two pixels outside
  EXPECT_EQ(Pixel(53, 32), GetSysColor(COLOR_BTNHIGHLIGHT));

  ImageStripItem entry = Item(0, 0, 1, 1, nullptr, false);
  entry.idBitmap = Token(packedDib(kMagenta));
  EXPECT_EQ(Add({entry}), 0);
  EXPECT_EQ(Pixel(49, 29), kCyan);  // unselected entries are not drawn
  Send(IMSM_SELECTITEM, 1, reinterpret_cast<void*>(1));
  EXPECT_EQ(Pixel(49, 29), kMagenta);
  // No mouse selection in DIB mode.
  Click(49, 29);
  EXPECT_TRUE(sent_.empty());

  // The palette of a DIB: its colour table, for 1, 4 and 8 bits; a broken DIB has none.
  {
    auto* p = static_cast<BYTE*>(GlobalLock(bgDib));
    HPALETTE pal = CreateDibPalette(p, GlobalSize(bgDib));
    ASSERT_NE(pal, nullptr);
    PALETTEENTRY pe[2];
    EXPECT_EQ(GetPaletteEntries(pal, 0, 2, pe), 2u);
    EXPECT_EQ(RGB(pe[1].peRed, pe[1].peGreen, pe[1].peBlue), kCyan);
    DeleteObject(pal);
    EXPECT_EQ(CreateDibPalette(p, 20), nullptr);  // header cut short
    GlobalUnlock(bgDib);
  }
  BYTE core[sizeof(BITMAPCOREHEADER) + 2 * sizeof(RGBTRIPLE) + 4] = {};
  BITMAPCOREHEADER bch{sizeof bch, 1, 1, 1, 1};
  std::memcpy(core, &bch, sizeof bch);
  core[sizeof bch + 3] = 9, core[sizeof bch + 4] = 8, core[sizeof bch + 5] = 7;  // entry 1: blue, green, red
  HPALETTE corePal = CreateDibPalette(core, sizeof core);
  ASSERT_NE(corePal, nullptr);
  PALETTEENTRY pe[2];
  EXPECT_EQ(GetPaletteEntries(corePal, 0, 2, pe), 2u);
  EXPECT_EQ(RGB(pe[1].peRed, pe[1].peGreen, pe[1].peBlue), RGB(7, 8, 9));
  DeleteObject(corePal);
  BITMAPINFOHEADER deep{sizeof deep, 1, 1, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  BYTE deepDib[sizeof deep + 4] = {};
  std::memcpy(deepDib, &deep, sizeof deep);
  EXPECT_EQ(CreateDibPalette(deepDib, sizeof deepDib), nullptr);
}

TEST_F(ImageStripTest, TheClassIsRegisteredOnceAndUnregistered) {
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, u"QZTEST_Image", &wc));
  EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS));
  EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
  EXPECT_TRUE(RegisterImageStripClass(nullptr, u"QZTEST"));  // already there: success
  EXPECT_TRUE(UnregisterImageStripClass(nullptr, u"QZTEST"));
  EXPECT_FALSE(GetClassInfoW(nullptr, u"QZTEST_Image", &wc));
  EXPECT_TRUE(UnregisterImageStripClass(nullptr, u"QZTEST"));  // nothing to do
  EXPECT_TRUE(RegisterImageStripClass(nullptr, u"QZTEST"));
}

TEST(CoreClasses, TheCoreRegistersItsWindowClassesWhileLoaded) {
  qz::test::TempRoot root;
  const char16_t* names[] = {u"QZ2PS3C_4_1_2_31_Image", u"QZ2PS3C_4_1_2_31_Paper", u"QZ2PS3C_4_1_2_31_TabControl"};
  HMODULE core = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str());
  ASSERT_NE(core, nullptr);
  WNDCLASSW wc{};
  for (size_t i = 0; i < std::size(names); ++i) {
    ASSERT_TRUE(GetClassInfoW(core, names[i], &wc)) << i;
    EXPECT_EQ(wc.style, UINT(CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS));
  }
  FreeLibrary(core);
  for (const char16_t* name : names) EXPECT_FALSE(GetClassInfoW(nullptr, name, &wc));
}

TEST(CoreCursors, TheCoreCarriesItsHoverAndPressedPointers) {
  qz::test::TempRoot root;
  HMODULE core = LoadLibraryExW(qz::test::DeliverablePath(u"QZ2PS3C.so").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(core, nullptr);
  for (int id : {kCursorPressed, kCursorHover}) {
    HRSRC group = FindResourceW(core, MAKEINTRESOURCEW(id), RT_GROUP_CURSOR);
    ASSERT_NE(group, nullptr) << id;
    // One 32 x 32 image (the group stores the height of both masks).
    const auto* words = static_cast<const WORD*>(LockResource(LoadResource(core, group)));
    ASSERT_GE(SizeofResource(core, group), 20u);
    EXPECT_EQ(words[1], 2);  // cursors
    EXPECT_EQ(words[2], 1);
    EXPECT_EQ(words[3], 32);
    EXPECT_EQ(words[4], 64);
  }
  FreeLibrary(core);
}

}  // namespace

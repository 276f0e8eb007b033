// Engine services: semaphores, memory, surfaces, palettes, devices, modules, text.
#include <qz/engine.h>
#include <qz/platform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "TempRoot.h"

using namespace qz::engine;

// ------------------------------------------------------------ semaphores

TEST(EngineSemaphores, ReentrantForTheOwnerAndExclusiveBetweenThreads) {
  HSEMAPHORE sem = EngCreateSemaphore();
  ASSERT_NE(sem, nullptr);
  EngAcquireSemaphore(sem);
  // Ownership is counted, so this second acquire by the same thread returns at once, and two
  // releases are needed before the semaphore is free.
  EngAcquireSemaphore(sem);
  EXPECT_TRUE(EngIsSemaphoreOwnedByCurrentThread(sem));
  std::thread other([&] {
    EXPECT_TRUE(EngIsSemaphoreOwned(sem));
    EXPECT_FALSE(EngIsSemaphoreOwnedByCurrentThread(sem));
    EngReleaseSemaphore(sem);  // not its own: changes nothing
  });
  // The join comes before the first release, so the other thread makes its checks while this one
  // still holds the semaphore twice.
  other.join();
  EngReleaseSemaphore(sem);
  EXPECT_TRUE(EngIsSemaphoreOwnedByCurrentThread(sem));  // still held once
  EngReleaseSemaphore(sem);
  EXPECT_FALSE(EngIsSemaphoreOwned(sem));

  // Increments of a plain counter under the semaphore are never lost.
  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        EngAcquireSemaphore(sem);
        long v = counter;
        // Yielding between the read and the write invites another worker in. Without exclusion two
        // workers could store the same v + 1, and the total would fall short of 4 * 5000 = 20000.
        std::this_thread::yield();
        counter = v + 1;
        EngReleaseSemaphore(sem);
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(counter, 20000);
  EngDeleteSemaphore(sem);
  EXPECT_FALSE(EngIsSemaphoreOwned(sem));
}

TEST(EngineMemory, ZeroedOnRequest) {
  auto* p = static_cast<BYTE*>(EngAllocMem(FL_ZERO_MEMORY, 64, 0x74736574));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + 64, [](BYTE b) { return b == 0; }));
  EngFreeMem(p);
  auto* u = static_cast<BYTE*>(EngAllocUserMem(32, 0x74736574));
  ASSERT_NE(u, nullptr);
  // No zeroing flag is passed to the user allocation, yet its last byte must be zero as well.
  EXPECT_EQ(u[31], 0);
  EngFreeUserMem(u);
}

// ------------------------------------------------------------ surfaces

TEST(EngineSurfaces, BitmapLayoutTopDownAndBottomUp) {
  // The width argument of 0 leaves the row length to the engine: 5 pixels of one byte round up to
  // 8 bytes, so 3 rows take 24. Without BMF_TOPDOWN the rows are stored bottom-up.
  HBITMAP up = EngCreateBitmap(SIZEL{5, 3}, 0, BMF_8BPP, 0, nullptr);
  ASSERT_NE(up, nullptr);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(up));
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->iType, STYPE_BITMAP);
  EXPECT_EQ(so->cjBits, 24u);  // rows padded to 4 bytes
  EXPECT_EQ(so->lDelta, -8);
  // The top row lies last in memory, two rows of 8 bytes past pvBits, and the negative lDelta
  // walks from it back to the start.
  EXPECT_EQ(so->pvScan0, static_cast<BYTE*>(so->pvBits) + 16);
  EXPECT_EQ(so->hsurf, reinterpret_cast<HSURF>(up));
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(up)));
  EXPECT_FALSE(EngDeleteSurface(reinterpret_cast<HSURF>(up)));

  // Three rows of 4 pixels at 3 bytes each fill 12 bytes a row with no padding. The bitmap works
  // directly in this array, so the array has to outlive it.
  BYTE mine[3 * 12] = {};
  HBITMAP top = EngCreateBitmap(SIZEL{4, 3}, 12, BMF_24BPP, BMF_TOPDOWN, mine);
  ASSERT_NE(top, nullptr);
  so = EngLockSurface(reinterpret_cast<HSURF>(top));
  EXPECT_EQ(so->pvBits, mine);
  EXPECT_EQ(so->pvScan0, mine);
  EXPECT_EQ(so->lDelta, 12);
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(top));

  struct Bad {
    SIZEL size;
    LONG width;
    ULONG format;
    bool ownBits;
  };
  // Each entry breaks one rule: a zero width, no format, a run-length format, a 3-byte row for 4
  // bytes of pixels in the caller's buffer, a size of 40,000,000,000 bytes that no 32-bit count
  // holds, and a negative row length.
  for (const Bad& b : {Bad{{0, 4}, 0, BMF_8BPP, false}, Bad{{4, 4}, 0, 0, false}, Bad{{4, 4}, 0, BMF_8RLE, false},
                       Bad{{4, 4}, 3, BMF_8BPP, true}, Bad{{100000, 100000}, 0, BMF_32BPP, false},
                       Bad{{4, 4}, -4, BMF_8BPP, false}}) {
    EXPECT_EQ(EngCreateBitmap(b.size, b.width, b.format, 0, b.ownBits ? mine : nullptr), nullptr)
        << b.size.cx << " " << b.format;
  }
}

TEST(EngineSurfaces, EraseFillsTheClippedRectangleInTheSurfaceFormat) {
  {
    Bitmap mono(SIZEL{20, 2}, BMF_1BPP);
    // The right and bottom edges are exclusive, so this covers pixels 3 to 11, and of rows 1 to 4
    // only row 1 exists.
    RECTL r{3, 1, 12, 5};  // runs past the bottom edge
    ASSERT_TRUE(EngEraseSurface(mono.get(), &r, 1));
    // Adding lDelta to pvScan0 gives the next row down in either orientation, because its sign
    // follows the storage order.
    auto* row1 = static_cast<BYTE*>(mono.get()->pvScan0) + mono.get()->lDelta;
    EXPECT_EQ(static_cast<BYTE*>(mono.get()->pvScan0)[0], 0x00);
    // The leftmost pixel is the highest bit of a byte, so leaving pixels 0-2 clear and setting 3-7
    // gives binary 00011111.
    EXPECT_EQ(row1[0], 0x1F);  // pixels 3-7
    EXPECT_EQ(row1[1], 0xF0);  // pixels 8-11
    EXPECT_EQ(row1[2], 0x00);
  }
  {
    Bitmap rgb(SIZEL{3, 3}, BMF_24BPP, 0);  // bottom-up
    // Clipping the negative edges to 0 leaves the first two pixels of the top row.
    RECTL r{-5, -5, 2, 1};
    ULONG before = rgb.get()->iUniq;
    ASSERT_TRUE(EngEraseSurface(rgb.get(), &r, 0x00112233));
    // Drawing must change iUniq, since drivers compare it to tell whether a cached copy of the
    // surface is stale.
    EXPECT_NE(rgb.get()->iUniq, before);
    auto* top = static_cast<BYTE*>(rgb.get()->pvScan0);
    // Pixels are stored blue first, so 0x00112233 becomes the bytes 33 22 11.
    EXPECT_EQ(top[0], 0x33);
    EXPECT_EQ(top[1], 0x22);
    EXPECT_EQ(top[2], 0x11);
    EXPECT_EQ(top[6], 0x00);  // third pixel untouched
    EXPECT_EQ((top + rgb.get()->lDelta)[0], 0x00);
  }
  {
    Bitmap nibbles(SIZEL{4, 1}, BMF_4BPP);
    // Pixels 1 and 2 straddle a byte boundary: pixel 1 is the low nibble of the first byte and
    // pixel 2 the high nibble of the second, and their neighbours stay 0.
    RECTL r{1, 0, 3, 1};
    ASSERT_TRUE(EngEraseSurface(nibbles.get(), &r, 0xA));
    auto* p = static_cast<BYTE*>(nibbles.get()->pvScan0);
    EXPECT_EQ(p[0], 0x0A);
    EXPECT_EQ(p[1], 0xA0);
  }
}

TEST(EngineSurfaces, DeviceSurfacesAssociateWithTheirDevice) {
  // Only the address of this variable matters: it stands as an opaque non-null value for the
  // driver's own device and surface handles.
  int pdev = 0;
  Device device(reinterpret_cast<DHPDEV>(&pdev));
  device.SetDriverName(u"C:\\drivers\\QZ2PS3K.DLL");
  HSURF hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(&pdev), SIZEL{4960, 7016}, BMF_24BPP);
  ASSERT_NE(hsurf, nullptr);
  // A device handle the engine does not know is refused, and the refusal leaves the surface free
  // to be associated properly on the next line.
  EXPECT_FALSE(EngAssociateSurface(hsurf, reinterpret_cast<HDEV>(UlongToHandle(0x7777)), 0x224EB));
  ASSERT_TRUE(EngAssociateSurface(hsurf, device.handle(), 0x224EB));
  auto association = AssociationOf(hsurf);
  ASSERT_TRUE(association.has_value());
  EXPECT_EQ(association->hooks, FLONG(HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH |
                                      HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS |
                                      HOOK_GRADIENTFILL | HOOK_STRETCHBLTROP));

  SURFOBJ* so = EngLockSurface(hsurf);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->iType, STYPE_DEVICE);
  EXPECT_EQ(so->dhpdev, reinterpret_cast<DHPDEV>(&pdev));
  EXPECT_EQ(so->hdev, device.handle());
  EXPECT_EQ(so->pvBits, nullptr);
  EXPECT_EQ(so->sizlBitmap.cy, 7016);

  // The device has no bits: erasing asks the device, and fails when it cannot.
  RECTL r{0, 0, 10, 10};
  // The last error is cleared first, so the code read below can only come from the failed erase.
  SetLastError(0);
  EXPECT_FALSE(EngEraseSurface(so, &r, 0xFFFFFFFF));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  ULONG erasedWith = 0;
  device.SetEraseHandler([&](SURFOBJ*, const RECTL& rect, ULONG color) {
    erasedWith = color;
    // The handler's result becomes the result of the erase, so the TRUE expected below also shows
    // that the rectangle's right edge arrived unchanged.
    return rect.right == 10 ? TRUE : FALSE;
  });
  EXPECT_TRUE(EngEraseSurface(so, &r, 0xFFFFFFFF));
  EXPECT_EQ(erasedWith, 0xFFFFFFFFu);

  // Deleting a locked surface leaves the lock holder's record valid until unlocked.
  EXPECT_TRUE(EngDeleteSurface(hsurf));
  EXPECT_EQ(so->sizlBitmap.cx, 4960);
  EngUnlockSurface(so);
  EXPECT_FALSE(AssociationOf(hsurf).has_value());

  EXPECT_EQ(std::u16string(EngGetDriverName(device.handle())), u"C:\\drivers\\QZ2PS3K.DLL");
  EXPECT_EQ(EngGetPrinterDataFileName(device.handle()), nullptr);
  EXPECT_EQ(EngCreateDeviceSurface(nullptr, SIZEL{0, 10}, BMF_24BPP), nullptr);
}

TEST(EngineSurfaces, PalettesByMode) {
  HPALETTE rgb = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(PaletteOf(rgb)->mode, ULONG(PAL_RGB));
  // The first entry carries a set top byte, which the palette must drop: 0xFF123456 is kept as
  // 0x123456.
  ULONG colors[2] = {0xFF000000 | 0x123456, 0xABCDEF};
  HPALETTE indexed = EngCreatePalette(PAL_INDEXED, 2, colors, 0, 0, 0);
  ASSERT_NE(indexed, nullptr);
  EXPECT_EQ(PaletteOf(indexed)->colors, (std::vector<ULONG>{0x123456, 0xABCDEF}));
  HPALETTE fields = EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x7C00, 0x03E0, 0x001F);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(PaletteOf(fields)->green, 0x03E0u);

  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);
  // All three masks are required for a bit-field palette, and here green is missing.
  EXPECT_EQ(EngCreatePalette(PAL_BITFIELDS, 0, nullptr, 0x7C00, 0, 0x001F), nullptr);
  EXPECT_EQ(EngCreatePalette(0x40, 0, nullptr, 0, 0, 0), nullptr);

  Bitmap bitmap(SIZEL{1, 1}, BMF_8BPP);
  EXPECT_FALSE(EngDeletePalette(reinterpret_cast<HPALETTE>(bitmap.handle())));  // not a palette
  for (HPALETTE h : {rgb, indexed, fields}) EXPECT_TRUE(EngDeletePalette(h));
  EXPECT_FALSE(EngDeletePalette(rgb));
  EXPECT_FALSE(PaletteOf(rgb).has_value());
}

// ------------------------------------------------------------ modules

namespace {
// Counts the captured debug lines equal to the whole given line; a line that merely contains it
// does not count.
int CountDebug(const std::u16string& line) {
  auto lines = qz::DebugLines();
  return int(std::count(lines.begin(), lines.end(), line));
}
}  // namespace

class EngineModules : public qz::test::MachineTest {};

TEST_F(EngineModules, ModulesLoadAsDataAndGiveTheirResources) {
  // The attach counts below are absolute, so lines left by earlier code must go first.
  qz::ClearDebugLines();
  std::u16string path = qz::test::TestModulePath(u"QzEngineProbe.DLL");
  HANDLE h = EngLoadModule(path.data());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CountDebug(u"QzEngineProbe attach"), 0);  // data only: no entry point
  EXPECT_EQ(GetProcAddress(static_cast<HMODULE>(h), "DllMain"), nullptr);  // not a module handle

  // The odd starting value shows that the lookup itself writes the size.
  ULONG size = 99;
  auto* data = static_cast<const BYTE*>(EngFindResource(h, 1, 263, &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[3], 0x40);
  data = static_cast<const BYTE*>(EngFindResource(h, 1, 258, &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(data[0], 0xAA);

  // A scan by number stops at the first missing resource.
  int found = 0;
  while (EngFindResource(h, found + 1, 263, &size)) ++found;
  EXPECT_EQ(found, 2);
  // The lookup that ended the scan also reset the size to 0, so a caller does not keep the length
  // of the previous resource.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(EngFindResource(h, 0x10001, 263, &size), nullptr);  // would alias number 1
  EXPECT_EQ(EngFindResource(h, 1, -1, &size), nullptr);

  ULONG imageSize = 0;
  auto* image = static_cast<const BYTE*>(EngMapModule(h, &imageSize));
  ASSERT_NE(image, nullptr);
  EXPECT_GT(imageSize, 4u);
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  EXPECT_EQ(std::memcmp(image, "\x7f" "ELF", 4), 0);

  // A module handle of the ordinary loader serves too.
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  // The ordinary loader does run the entry point; a count of exactly 1 also confirms that the
  // earlier data-only load did not.
  EXPECT_EQ(CountDebug(u"QzEngineProbe attach"), 1);
  EXPECT_NE(EngFindResource(module, 2, 263, &size), nullptr);
  EXPECT_EQ(size, 1u);
  FreeLibrary(module);

  EngFreeModule(h);
  EXPECT_EQ(EngFindResource(h, 1, 263, &size), nullptr);
  std::u16string missing = qz::test::TestModulePath(u"NoSuchModule.DLL");
  EXPECT_EQ(EngLoadModule(missing.data()), nullptr);
}

// ------------------------------------------------------------ text, character sets, MulDiv

TEST(EngineText, AnsiConversionsStopAtTheBufferAndCountBytes) {
  WCHAR wide[4] = {};
  ULONG bytes = 0;
  char ansi[] = "\x80" "abc";
  // The second argument is the buffer size in bytes, not characters: 4 bytes hold two WCHARs, so
  // only two of the four input characters are converted and the count comes back as 4.
  EngMultiByteToUnicodeN(wide, 4, &bytes, ansi, 4);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(wide[0], u'\u20AC');
  EXPECT_EQ(wide[1], u'a');
  EXPECT_EQ(wide[2], 0);  // nothing terminated

  char out[3] = {'x', 'x', 'x'};
  WCHAR text[] = u"\u20ACyz";
  // Six bytes of input are three characters, but the output limit of 2 stops the conversion after
  // the euro sign and y. The third byte keeps its x, so nothing was written past the limit.
  EngUnicodeToMultiByteN(out, 2, &bytes, text, 6);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(out[0], '\x80');
  EXPECT_EQ(out[1], 'y');
  EXPECT_EQ(out[2], 'x');
}

TEST(EngineText, CharsetTranslationAndMulDiv) {
  struct Case {
    DWORD flags;
    DWORD source;
    UINT charset, codePage;
  };
  for (const Case& c : {Case{TCI_SRCCODEPAGE, 932, SHIFTJIS_CHARSET, 932}, Case{TCI_SRCCODEPAGE, 949, 129, 949},
                        Case{TCI_SRCCHARSET, ANSI_CHARSET, 0, 1252}, Case{TCI_SRCCHARSET, 136, 136, 950}}) {
    CHARSETINFO info{};
    // For a code page or character set source the number itself travels in the pointer argument.
    // Only TCI_SRCFONTSIG, used further down, passes a real address to read from.
    ASSERT_TRUE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(UINT_PTR(c.source)), &info, c.flags)) << c.source;
    EXPECT_EQ(info.ciCharset, c.charset);
    EXPECT_EQ(info.ciACP, c.codePage);
  }
  CHARSETINFO info{};
  // Bit 18 of the code page signature marks simplified Chinese, so the lookup must arrive at
  // GB2312_CHARSET.
  DWORD signature[2] = {1u << 18, 0};
  ASSERT_TRUE(TranslateCharsetInfo(signature, &info, TCI_SRCFONTSIG));
  EXPECT_EQ(info.ciCharset, UINT(GB2312_CHARSET));
  EXPECT_FALSE(TranslateCharsetInfo(reinterpret_cast<DWORD*>(UINT_PTR(437)), &info, TCI_SRCCODEPAGE));

  struct Mul {
    int a, b, c, result;
  };
  // Halves round away from zero: 10*3/4 = 7.5 gives 8 and 7/-2 = -3.5 gives -4, while
  // 600*254/10000 = 15.24 gives 15. A zero divisor or a result beyond int gives -1, but the
  // product alone may exceed 32 bits, as INT_MAX*INT_MAX/INT_MAX shows.
  for (const Mul& m : {Mul{10, 3, 4, 8}, Mul{-10, 3, 4, -8}, Mul{7, 1, -2, -4}, Mul{-7, -1, -2, -4},
                       Mul{1, 1, 0, -1}, Mul{INT_MAX, 2, 1, -1}, Mul{INT_MIN, 1, 1, INT_MIN},
                       Mul{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, Mul{600, 254, 10000, 15}})
    EXPECT_EQ(MulDiv(m.a, m.b, m.c), m.result) << m.a << "*" << m.b << "/" << m.c;
}

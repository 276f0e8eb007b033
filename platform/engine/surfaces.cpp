// Surfaces, palettes and the engine's record of a device.
#include "Objects.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace qz::engine::detail {

// Shared by its Device and the handle table. Surfaces keep only the HDEV and look the record up at
// each use, so a surface that outlives its device holds no dangling pointer. The lock guards the
// fields that the setters replace; the handle is written once, during construction.
struct DeviceRecord : qz::HandleObject {
  std::mutex lock;
  // EngAssociateSurface copies this value into the surface, so a later SetDhpdev reaches only
  // surfaces associated after it.
  DHPDEV dhpdev = nullptr;
  std::u16string driverName;
  std::u16string dataFileName;
  std::function<BOOL(SURFOBJ*, const RECTL&, ULONG)> erase;
  std::vector<DRVFN> functions;  // the driver's functions, for the engine's fall-backs
  HDEV handle = nullptr;
};

}  // namespace qz::engine::detail

namespace {

using DeviceImpl = qz::engine::detail::DeviceRecord;

// The SURFOBJ is embedded, and its address is both what callers hold and the key of the lock
// table, so a Surface must stay where it was allocated.
struct Surface : qz::HandleObject {
  SURFOBJ so{};
  // Null when the caller supplied the pixels: those stay the caller's and must outlive every use
  // of the surface.
  std::unique_ptr<BYTE[]> bits;  // engine-allocated bits
  HDEV hdev = nullptr;
  FLONG hooks = 0;
};

struct Palette : qz::HandleObject {
  qz::engine::PaletteData data;
};

// Gives a fresh stamp at creation and after an erase, so a copy kept under the old number can be
// told from the current content.
ULONG NextSurfaceUniq() {
  static std::atomic<ULONG> next{1};
  return next++;
}

std::shared_ptr<Surface> FindSurface(HANDLE h) { return qz::Lookup<Surface>(h, qz::HandleKind::GdiObject); }
std::shared_ptr<DeviceImpl> FindDevice(HDEV h) { return qz::Lookup<DeviceImpl>(h, qz::HandleKind::Other); }

// Locked surfaces stay alive until they are unlocked, even when deleted meanwhile.
struct Locks {
  std::mutex lock;
  // Each entry shares ownership of its surface and counts the locks on it; it goes when the count
  // returns to zero.
  std::unordered_map<SURFOBJ*, std::pair<std::shared_ptr<Surface>, int>> held;
};
Locks& SurfaceLocks() {
  // Never deleted, so surfaces can still be unlocked while static objects are destroyed at exit.
  static auto* l = new Locks;
  return *l;
}

// Zero means an unknown format, which the create functions use as their validity test.
ULONG BitsPerPixel(ULONG format) { return qz::engine::detail::BitsPerPixelOf(format); }

// Sizes are bounded so that stride times height stays inside 31 bits.
constexpr LONGLONG kMaxBitmapBytes = 0x7FFFFFFF;

// Fills pixels x0 up to but not including x1. It does no clipping, so the caller must pass a range
// inside the row.
void FillRow(BYTE* row, ULONG bpp, LONG x0, LONG x1, ULONG color) {
  switch (bpp) {
    case 1:
    case 4:
      for (LONG x = x0; x < x1; ++x) {
        if (bpp == 1) {
          // The leftmost pixel is the high bit: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
          BYTE bit = BYTE(0x80 >> (x & 7));
          row[x >> 3] = (color & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
        } else {
          BYTE& b = row[x >> 1];
          // Even pixels take the high nibble, odd ones the low, and the neighbour's half is kept:
          // x = 5 changes only the low half of byte 2.
          b = (x & 1) ? BYTE((b & 0xF0) | (color & 0x0F)) : BYTE((b & 0x0F) | ((color & 0x0F) << 4));
        }
      }
      break;
    // Needs x0 <= x1, since a negative difference would become a huge size_t.
    case 8: std::memset(row + x0, int(color & 0xFF), size_t(x1 - x0)); break;
    default: {
      size_t n = bpp / 8;
      // The low byte goes first: at 24 bits, colour 0x112233 for x = 2 puts 33, 22, 11 in bytes 6
      // to 8.
      for (LONG x = x0; x < x1; ++x)
        for (size_t k = 0; k < n; ++k) row[size_t(x) * n + k] = BYTE(color >> (8 * k));
    }
  }
}

}  // namespace

namespace qz::engine {

Device::Device(DHPDEV dhpdev) : impl_(std::make_shared<detail::DeviceRecord>()) {
  impl_->dhpdev = dhpdev;
  impl_->handle = static_cast<HDEV>(qz::AllocHandle(qz::HandleKind::Other, impl_));
}
// A call that already got the record from FindDevice keeps it alive until that call ends.
Device::~Device() { qz::FreeHandle(impl_->handle, qz::HandleKind::Other); }
HDEV Device::handle() const { return impl_->handle; }
void Device::SetDhpdev(DHPDEV dhpdev) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->dhpdev = dhpdev;
}
void Device::SetDriverName(std::u16string name) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->driverName = std::move(name);
}
void Device::SetDataFileName(std::u16string name) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->dataFileName = std::move(name);
}
void Device::SetEraseHandler(std::function<BOOL(SURFOBJ*, const RECTL&, ULONG)> handler) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->erase = std::move(handler);
}

void Device::SetDriverFunctions(std::vector<DRVFN> functions) {
  std::lock_guard<std::mutex> guard(impl_->lock);
  impl_->functions = std::move(functions);
}

ULONG detail::BitsPerPixelOf(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

// Goes from the surface's handle to its device and then to the driver's list, where the first
// entry with this index wins. A missing link at any step gives null, as does an index the driver
// lacks.
PFN detail::DriverFunctionOf(const SURFOBJ* pso, ULONG index) {
  if (pso == nullptr) return nullptr;
  auto s = FindSurface(pso->hsurf);
  if (!s) return nullptr;
  auto d = FindDevice(s->hdev);
  if (!d) return nullptr;
  std::lock_guard<std::mutex> guard(d->lock);
  for (const DRVFN& f : d->functions)
    if (f.iFunc == index) return f.pfn;
  return nullptr;
}

// A surface that was never associated still gives a value, with a null device and no hooks; only
// an unknown handle gives nullopt.
std::optional<SurfaceAssociation> AssociationOf(HSURF surface) {
  auto s = FindSurface(surface);
  if (!s) return std::nullopt;
  return SurfaceAssociation{s->hdev, s->hooks};
}

std::optional<PaletteData> PaletteOf(HPALETTE palette) {
  auto p = qz::Lookup<Palette>(palette, qz::HandleKind::GdiObject);
  if (!p) return std::nullopt;
  return p->data;
}

Bitmap::Bitmap(SIZEL size, ULONG format, FLONG flags) {
  handle_ = EngCreateBitmap(size, 0, format, flags, nullptr);
  if (handle_) surface_ = EngLockSurface(reinterpret_cast<HSURF>(handle_));
}
Bitmap::~Bitmap() {
  // The lock's share is dropped before the handle is freed. Other locks on the surface still keep
  // it alive after this.
  if (surface_) EngUnlockSurface(surface_);
  if (handle_) EngDeleteSurface(reinterpret_cast<HSURF>(handle_));
}

}  // namespace qz::engine

QZAPI HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  ULONG bpp = BitsPerPixel(iFormat);
  if (!bpp || sizl.cx <= 0 || sizl.cy <= 0 || lWidth < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Bytes per row without and with padding to 32 bits: 5 pixels at 24 bits are 120 bits, so packed
  // is 15 and aligned is 16.
  LONGLONG packed = (LONGLONG(sizl.cx) * bpp + 7) / 8;
  LONGLONG aligned = (LONGLONG(sizl.cx) * bpp + 31) / 32 * 4;
  LONGLONG stride;
  if (pvBits) {
    // The caller's rows: lWidth bytes apart, at least one packed row.
    stride = lWidth;
    if (stride < packed) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  } else {
    // A wider lWidth is taken as it is, without rounding; 0 selects the aligned width.
    stride = std::max<LONGLONG>(aligned, lWidth);
  }
  if (stride * sizl.cy > kMaxBitmapBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto s = std::make_shared<Surface>();
  BYTE* base = static_cast<BYTE*>(pvBits);
  size_t bytes = size_t(stride) * size_t(sizl.cy);
  if (!base) {
    // The trailing parentheses zero the buffer, whatever BMF_NOZEROINIT says, and nothrow turns a
    // failed allocation into the null tested next.
    s->bits.reset(new (std::nothrow) BYTE[bytes]());
    if (!s->bits) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    base = s->bits.get();
  }
  SURFOBJ& so = s->so;
  so.sizlBitmap = sizl;
  so.cjBits = ULONG(bytes);
  so.pvBits = base;
  bool topDown = (fl & BMF_TOPDOWN) != 0;
  // pvScan0 is the top row of the picture. Bottom-up, that row is last in memory: with a stride of
  // 4 and 3 rows it is base + 8 and lDelta is -4, so row 2 lands on base. Row y is at pvScan0 + y
  // * lDelta either way.
  so.pvScan0 = topDown ? base : base + size_t(stride) * size_t(sizl.cy - 1);
  so.lDelta = topDown ? LONG(stride) : -LONG(stride);
  so.iUniq = NextSurfaceUniq();
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = USHORT(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_DONTCACHE | BMF_USERMEM));
  HSURF h = static_cast<HSURF>(qz::AllocHandle(qz::HandleKind::GdiObject, s));
  // Later calls that get only the SURFOBJ find the Surface, and through it the device, by this
  // handle.
  so.hsurf = h;
  return reinterpret_cast<HBITMAP>(h);
}

QZAPI HSURF EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
  if (!BitsPerPixel(iFormatCompat) || sizl.cx <= 0 || sizl.cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = std::make_shared<Surface>();
  SURFOBJ& so = s->so;
  so.dhsurf = dhsurf;
  so.sizlBitmap = sizl;
  so.iUniq = NextSurfaceUniq();
  so.iBitmapFormat = iFormatCompat;
  // pvBits and pvScan0 stay null, and with this type they send EngEraseSurface to the device
  // instead of to memory.
  so.iType = STYPE_DEVICE;
  HSURF h = static_cast<HSURF>(qz::AllocHandle(qz::HandleKind::GdiObject, s));
  so.hsurf = h;
  return h;
}

QZAPI BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  auto s = FindSurface(hsurf);
  auto d = FindDevice(hdev);
  if (!s || !d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Held so that dhpdev is not read while SetDhpdev replaces it.
  std::lock_guard<std::mutex> guard(d->lock);
  s->hdev = hdev;
  s->hooks = flHooks;
  s->so.hdev = hdev;
  s->so.dhpdev = d->dhpdev;
  return TRUE;
}

QZAPI BOOL EngDeleteSurface(HSURF hsurf) {
  if (!FindSurface(hsurf)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Gives up the handle only; a locked surface lives on until its last EngUnlockSurface.
  return qz::FreeHandle(hsurf, qz::HandleKind::GdiObject) ? TRUE : FALSE;
}

QZAPI SURFOBJ* EngLockSurface(HSURF hsurf) {
  auto s = FindSurface(hsurf);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Locks& l = SurfaceLocks();
  std::lock_guard<std::mutex> guard(l.lock);
  // The first lock creates the entry with a count of 0. Nested locks raise the same count, and
  // each needs its own unlock.
  auto& entry = l.held[&s->so];
  entry.first = s;
  ++entry.second;
  return &s->so;
}

QZAPI VOID EngUnlockSurface(SURFOBJ* pso) {
  // Declared before the guard because locals are destroyed in reverse order: the mutex is released
  // first, then the surface.
  std::shared_ptr<Surface> dying;  // released outside the lock
  Locks& l = SurfaceLocks();
  std::lock_guard<std::mutex> guard(l.lock);
  auto it = l.held.find(pso);
  // A null pointer or a surface that is not locked is ignored.
  if (it == l.held.end()) return;
  if (--it->second.second == 0) {
    dying = std::move(it->second.first);
    l.held.erase(it);
  }
}

QZAPI BOOL EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) {
  if (!pso || !prcl) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG bpp = BitsPerPixel(pso->iBitmapFormat);
  if (pso->iType == STYPE_BITMAP && pso->pvScan0 && bpp) {
    // Clips to the bitmap: (-5, 2)-(20, 9) on a 16 by 8 surface becomes (0, 2)-(16, 8).
    RECTL r{std::max<LONG>(prcl->left, 0), std::max<LONG>(prcl->top, 0),
            std::min<LONG>(prcl->right, pso->sizlBitmap.cx), std::min<LONG>(prcl->bottom, pso->sizlBitmap.cy)};
    // The left and right test keeps an empty or reversed range away from FillRow.
    for (LONG y = r.top; y < r.bottom && r.left < r.right; ++y)
      FillRow(static_cast<BYTE*>(pso->pvScan0) + LONG_PTR(y) * pso->lDelta, bpp, r.left, r.right, iColor);
    pso->iUniq = NextSurfaceUniq();
    return TRUE;
  }
  // A device surface has no bits: its device paints it, when it can.
  std::function<BOOL(SURFOBJ*, const RECTL&, ULONG)> erase;
  if (auto s = FindSurface(pso->hsurf))
    if (auto d = FindDevice(s->hdev)) {
      std::lock_guard<std::mutex> guard(d->lock);
      // Copied under the lock but called after it is released, so a handler may make engine calls
      // that take the same non-recursive device lock.
      erase = d->erase;
    }
  // Without a handler the engine paints the area into a bitmap and hands it to the
  // driver.
  if (!erase) return qz::engine::detail::EraseDeviceSurface(pso, *prcl, iColor);
  // The handler gets the caller's rectangle unclipped.
  return erase(pso, *prcl, iColor);
}

QZAPI HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed, FLONG flGreen,
                                FLONG flBlue) {
  auto p = std::make_shared<Palette>();
  p->data.mode = iMode;
  switch (iMode) {
    case PAL_INDEXED:
      if (cColors == 0 || cColors > 65536) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      // Without pulColors the entries stay 0. With it, the top byte of each is dropped: 0xFF102030
      // is kept as 0x102030.
      p->data.colors.assign(cColors, 0);
      if (pulColors)
        for (ULONG i = 0; i < cColors; ++i) p->data.colors[i] = pulColors[i] & 0xFFFFFF;
      break;
    case PAL_BITFIELDS:
      // Each mask must be nonzero; cColors and pulColors are ignored in this mode.
      if (!flRed || !flGreen || !flBlue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      p->data.red = flRed;
      p->data.green = flGreen;
      p->data.blue = flBlue;
      break;
    case PAL_RGB:
    case PAL_BGR:
    case PAL_CMYK:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  return static_cast<HPALETTE>(qz::AllocHandle(qz::HandleKind::GdiObject, p));
}

QZAPI BOOL EngDeletePalette(HPALETTE hpal) {
  // Surfaces share this handle kind and FreeHandle is given only the kind, so the lookup by type
  // comes first.
  if (!qz::Lookup<Palette>(hpal, qz::HandleKind::GdiObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return qz::FreeHandle(hpal, qz::HandleKind::GdiObject) ? TRUE : FALSE;
}

namespace {
// The device's strings are handed out in place; they live as long as the device.
LPWSTR DeviceString(HDEV hdev, std::u16string DeviceImpl::*field) {
  auto d = FindDevice(hdev);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(d->lock);
  // A reference, not a copy: the returned pointer reaches into the record and holds only until the
  // same name is set again.
  std::u16string& s = (*d).*field;
  // A name that was never set is reported as an error, not as an empty string.
  if (s.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return s.data();
}
}  // namespace

QZAPI LPWSTR EngGetPrinterDataFileName(HDEV hdev) { return DeviceString(hdev, &DeviceImpl::dataFileName); }
QZAPI LPWSTR EngGetDriverName(HDEV hdev) { return DeviceString(hdev, &DeviceImpl::driverName); }

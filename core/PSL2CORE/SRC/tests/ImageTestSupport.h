// Test support for images and blits: the paint fixture with a device surface, binary
// output, the model's image-encoding choice replaced by one constant code, and
// bitmaps filled from a function.
#pragma once

#include <qz/engine.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Images.h"
#include "PaintTestSupport.h"
#include "SettingAccessors.h"
#include "mdlib/ModelData.h"
#include "mdlib/SettingsBlocks.h"

namespace imagetest {

constexpr INT32 kNoCompression = 4;

class ImageFixture : public painttest::PaintFixture {
 protected:
  void SetUp() override {
    PaintFixture::SetUp();
    surface_.iType = STYPE_DEVICE;
    surface_.iBitmapFormat = BMF_24BPP;
    surface_.sizlBitmap = SIZEL{612, 792};
    SetProtocol(0);
    pdev_->Set<BOOL>(offsetof(DocumentSettingsBlock, fDSC), 0);
    pdev_->Set<BOOL>(offsetof(DocumentSettingsBlock, fBitmapSmoothing), 0);
    SetHalftoning(false);
    record_ = *GetCoreModelRecord(instance_.get());
    recordPtr_ = &record_;
    instance_.OverrideItem(MI_CoreModelRecord, &recordPtr_);
    SetEncoding(kNoCompression);
  }

  void SetHalftoning(bool on) {
    pdev_->Set<BOOL>(coretest::Prn(offsetof(PrinterSettingsBlock, fUseSystemHalftoning)), on ? 1 : 0);
  }
  void SetProtocol(BOOL protocol) { pdev_->Set<BOOL>(offsetof(DocumentSettingsBlock, fOutputProtocol), protocol); }
  void SetColour(bool colour) {
    pdev_->Set<short>(offsetof(DEVMODEW, dmColor), colour ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME);
  }
  // Every image gets this encoding code.
  void SetEncoding(INT32 code) {
    choice_ = ImageEncodingRecord{0, 0, 0, {{0, code, 0, nullptr}, {0, code, 0, nullptr}, {0, code, 0, nullptr}}};
    set_ = ImageEncodingSet{1, &choice_};
    record_.dwImageEncodingSetLocation = 0;
    record_.dwImageEncodingSetCount = 1;
    record_.pImageEncodingSets = &set_;
  }
  // A fresh page: nothing sent, nothing cached.
  void Fresh() {
    ResetGraphicsState(pdev());
    pdev()->dwJobFlags &= ~(kJobFlagUtilsSent | kJobFlagPatternSent | kJobFlagImagesSent);
    Take();
  }

  CoreModelRecord record_{};
  const CoreModelRecord* recordPtr_ = nullptr;
  ImageEncodingRecord choice_{};
  ImageEncodingSet set_{};
};

// A top-down engine bitmap whose pixels come from `pixel(x, y)` (an index for 1, 4
// and 8 bits, else the bytes of the pixel, byte 0 in the low bits).
inline std::unique_ptr<qz::engine::Bitmap> MakeBitmap(LONG w, LONG h, ULONG format,
                                                      const std::function<ULONG(LONG, LONG)>& pixel) {
  auto b = std::make_unique<qz::engine::Bitmap>(SIZEL{w, h}, format);
  SURFOBJ* so = b->get();
  for (LONG y = 0; y < h; ++y) {
    BYTE* row = static_cast<BYTE*>(so->pvScan0) + LONG_PTR(y) * so->lDelta;
    for (LONG x = 0; x < w; ++x) {
      const ULONG v = pixel(x, y);
      switch (format) {
        case BMF_1BPP:
          if (v & 1) row[x / 8] |= BYTE(0x80 >> (x % 8));
          break;
        case BMF_4BPP: row[x / 2] |= BYTE((x % 2) ? (v & 15) : ((v & 15) << 4)); break;
        case BMF_8BPP: row[x] = BYTE(v); break;
        case BMF_16BPP: std::memcpy(row + 2 * x, &v, 2); break;
        case BMF_24BPP: std::memcpy(row + 3 * x, &v, 3); break;
        case BMF_32BPP: std::memcpy(row + 4 * x, &v, 4); break;
        default: break;
      }
    }
  }
  return b;
}

}  // namespace imagetest

// Test support for whole jobs on the core: a PDEV of the model printing to the test
// printer's port, the core module's own PostScript resources, and a surface that
// names the PDEV as the engine's surface would.
#pragma once

#include <cstring>
#include <string>

#include "CommandPlayer.h"
#include "GraphicsState.h"
#include "JobControl.h"
#include "PdevTestSupport.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "SettingAccessors.h"

namespace coretest {

inline void SetSetting(PsPdev* pdev, int32_t id, INT32 value) {
  const DWORD at = ResolveSettingOffset(GetSettingLocation(id), kPrinterBlockOffset, kSessionBlockOffset);
  std::memcpy(pdev->pSettings + at, &value, 4);
}
inline INT32 GetSetting(PsPdev* pdev, int32_t id) {
  const DWORD at = ResolveSettingOffset(GetSettingLocation(id), kPrinterBlockOffset, kSessionBlockOffset);
  INT32 v;
  std::memcpy(&v, pdev->pSettings + at, 4);
  return v;
}
// Stores the first of the values 0, 1, 2 whose mapped reading is on (not 0) or off.
inline bool SetMappedSwitch(PsPdev* pdev, int32_t id, INT32(WINAPI* read)(PsPdev*), bool on) {
  for (INT32 raw : {0, 1, 2}) {
    SetSetting(pdev, id, raw);
    if ((read(pdev) != 0) == on) return true;
  }
  return false;
}
inline BYTE* SettingField(PsPdev* pdev, int32_t id) {
  return pdev->pSettings + ResolveSettingOffset(GetSettingLocation(id), kPrinterBlockOffset, kSessionBlockOffset);
}

class JobTest : public PdevTest {
 protected:
  void SetUp() override {
    PdevTest::SetUp();
    core_ = LoadLibraryW(qz::test::DeliverablePath(u"QZ2PS3P.DLL").c_str());
    ASSERT_NE(core_, nullptr);
  }
  void TearDown() override {
    PdevTest::TearDown();
    if (core_) FreeLibrary(core_);
  }

  // An enabled PDEV that finds the procedure sets in the core module.
  PsPdev* EnableJob() {
    PsPdev* pdev = Enable();
    if (pdev) {
      pdev->hCoreModule = core_;
      surface_.dhpdev = reinterpret_cast<DHPDEV>(pdev);
    }
    return pdev;
  }
  SURFOBJ* Surface() { return &surface_; }

  // One page with a filled rectangle.
  void Page(PsPdev* pdev, COLORREF colour = 0x000000FF) {
    ASSERT_TRUE(PsStartPage(Surface()));
    EmitSolidColor(pdev, &colour);
    const RECTL r{100, 100, 400, 300};
    EmitRectangle(pdev, &r, FALSE);
    EmitFillOperator(pdev, FP_WINDINGMODE);
    ASSERT_TRUE(PsSendPage(Surface()));
  }

  HMODULE core_ = nullptr;
  SURFOBJ surface_{};
};

}  // namespace coretest

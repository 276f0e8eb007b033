// Test support for the vector paint of the core: a PDEV frame whose output is
// caught by a pass-through node at the head of its filter chain, a surface that
// points at it, and the core module loaded so that the procedure sets the fills
// send are found.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "CoreTestSupport.h"
#include "GraphicsState.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "VectorPaint.h"

namespace painttest {

class PaintFixture : public coretest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    pdev_ = std::make_unique<coretest::TestPdev>(instance_.get());
    PsPdev* p = pdev_->get();
    p->wResolution = 72;
    pdev_->Set<short>(offsetof(DEVMODEW, dmColor), DMCOLOR_MONOCHROME);
    p->fComplexClipFallback = 0;
    PsInitGreyWeights(p);
    core_ = LoadLibraryW(u"QZ2PS3P.DLL");
    ASSERT_NE(core_, nullptr);
    p->hCoreModule = core_;
    target_.pfnCallback = &PaintFixture::Catch;
    target_.context = 0;
    current_ = this;
    OutputFilter* previous = nullptr;
    ASSERT_TRUE(PushOutputFilter(p, FILTER_PASSTHROUGH, &target_, &previous));
    surface_.dhpdev = reinterpret_cast<DHPDEV>(p);
  }
  void TearDown() override {
    PsPdev* p = pdev_->get();
    FreeGraphicsState(p);
    PopAllOutputFilters(p);
    pdev_.reset();
    if (core_) FreeLibrary(core_);
    current_ = nullptr;
    CoreTest::TearDown();
  }

  PsPdev* pdev() { return pdev_->get(); }
  SURFOBJ* surface() { return &surface_; }
  // What was written since the last call.
  std::string Take() {
    std::string s;
    s.swap(out_);
    return s;
  }

  coretest::TestInstance instance_;
  std::unique_ptr<coretest::TestPdev> pdev_;
  HMODULE core_ = nullptr;
  SURFOBJ surface_{};
  std::string out_;

 private:
  static void Catch(PsPdev*, DWORD, const BYTE* pb, DWORD cb) {
    if (current_) current_->out_.append(reinterpret_cast<const char*>(pb), cb);
  }
  PassThroughTarget target_{};
  static inline PaintFixture* current_ = nullptr;
};

}  // namespace painttest

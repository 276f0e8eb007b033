// Test support for the core: a driver instance of the compiled-in model, built the
// way the drivers build theirs but without loading modules, and PDEV frames on the
// core's heap.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CoreGlobals.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "PsPdev.h"
#include "mdlib/DriverInstance.h"

namespace coretest {

inline const ModelDescriptor* Model() { return g_ModelTable.pEntries[0].pDescriptor; }

// A driver instance of the model with the default settings buffer filled from the
// model's default blocks. Model items may be overridden per test.
class TestInstance {
 public:
  TestInstance() : settings_(kSettingsBufferSize) {
    std::memset(&instance_, 0, sizeof instance_);
    instance_.dwSignature = kDriverInstanceSignature;
    instance_.dwHeaderSize = kDriverInstanceHeaderSize;
    instance_.pDescriptor = Model();
    instance_.dwOffsetPS = kPrinterBlockOffset;
    instance_.dwOffsetSS = kSessionBlockOffset;
    instance_.dwSettingsSize = kSettingsBufferSize;
    instance_.pfnGetModelItem = &TestInstance::GetItem;
    instance_.pfnGetSettingLocation = GetSettingLocation;
    FillDefaults(settings_.data());
    instance_.pDefaultSettings = settings_.data();
    current_ = this;
  }
  ~TestInstance() {
    if (current_ == this) current_ = nullptr;
  }
  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;

  DriverInstance* get() { return &instance_; }
  DriverInstance* operator->() { return &instance_; }

  // Replaces model item `id` by the address of `value` (the item holds the value).
  template <typename T>
  void OverrideItem(DWORD id, const T* itemHolder) {
    overrides_.push_back({id, itemHolder});
  }

  static void FillDefaults(BYTE* buffer) {
    std::memset(buffer, 0, kSettingsBufferSize);
    std::memcpy(buffer, Model()->pDefaultDevmode, sizeof(DocumentSettingsBlock));
    std::memcpy(buffer + kPrinterBlockOffset, Model()->pDefaultPrinterBlock, sizeof(PrinterSettingsBlock));
  }

 private:
  struct Override {
    DWORD id;
    const void* holder;
  };
  static void* WINAPI GetItem(const ModelDescriptor* d, DWORD id) {
    if (current_ != nullptr)
      for (const Override& o : current_->overrides_)
        if (o.id == id) return const_cast<void*>(o.holder);
    return GetModelItem(d, id);
  }

  DriverInstance instance_;
  std::vector<BYTE> settings_;
  std::vector<Override> overrides_;
  static inline TestInstance* current_ = nullptr;
};

// A PDEV frame on the core's heap: the header, the current settings (the defaults)
// and a previous-settings copy filled with 0xFF.
class TestPdev {
 public:
  explicit TestPdev(DriverInstance* instance) {
    const DWORD S = instance->dwSettingsSize;
    const DWORD header = (sizeof(PsPdev) + 15) & ~15u;
    block_ = static_cast<BYTE*>(DrvHeapAlloc(header + 2 * S));
    EXPECT_NE(block_, nullptr);
    std::memset(block_, 0, header + 2 * S);
    pdev_ = reinterpret_cast<PsPdev*>(block_);
    std::memcpy(pdev_->dwSignature, kPsPdevSignature, 4);
    std::memcpy(pdev_->dwSignature2, kPsPdevSignature, 4);
    pdev_->pInstance = instance;
    pdev_->dwSettingsOffset = header;
    pdev_->dwPrinterBlockOffset = header + instance->dwOffsetPS;
    pdev_->cbSettings = S;
    pdev_->dwPrevSettingsOffset = header + S;
    pdev_->pSettings = block_ + header;
    std::memcpy(pdev_->pSettings, instance->pDefaultSettings, S);
    std::memset(block_ + header + S, 0xFF, S);
    pdev_->wResolution = 600;
    pdev_->fonts.iLowerFontThreshold = -1;
  }
  ~TestPdev() {
    FreePdevDeviceTableList(pdev_);
    FreeDscResources(pdev_);  // the resources the frame's writes recorded
    DrvHeapFree(block_);
  }
  TestPdev(const TestPdev&) = delete;
  TestPdev& operator=(const TestPdev&) = delete;

  PsPdev* get() { return pdev_; }
  PsPdev* operator->() { return pdev_; }
  BYTE* settings() { return pdev_->pSettings; }

  template <typename T>
  void Set(size_t offset, T value) {
    std::memcpy(pdev_->pSettings + offset, &value, sizeof value);
  }
  template <typename T>
  T Get(size_t offset) {
    T v;
    std::memcpy(&v, pdev_->pSettings + offset, sizeof v);
    return v;
  }

 private:
  BYTE* block_ = nullptr;
  PsPdev* pdev_ = nullptr;
};

// Starts the core (semaphores and heap) for a test and tears it down after.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override { GetFuncTable(nullptr); }
  void TearDown() override {
    DrvHeapStats stats;
    DrvHeapGetStats(&stats);
    EXPECT_EQ(stats.cLiveBlocks, 0u) << "blocks left on the core's heap";
    ReleaseCoreGlobals();
  }
};

// Offsets of settings fields in the whole buffer.
constexpr size_t Doc(size_t offset) { return offset; }
constexpr size_t Prn(size_t offset) { return kPrinterBlockOffset + offset; }
constexpr size_t Ses(size_t offset) { return kSessionBlockOffset + offset; }

}  // namespace coretest

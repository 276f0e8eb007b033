// Merges arbitrary bytes as an application's DEVMODE into default settings, then
// derives the private fields and republishes the public ones.
//
// Input: byte 0 chooses how many of the bytes the caller says arrived (0: all of
// them, else that many fewer, at least none); the rest is the DEVMODE. The buffer
// handed in holds exactly the bytes that arrived, so a read past them is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mdlib/DevmodeRules.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"

namespace {

// Every model script holds.
LONG WINAPI AlwaysHolds(DriverInstance*, const ConditionScript*, BYTE*, BYTE*, LONG) { return 1; }

// An instance of the built-in model laid out as the builder lays it out, with the
// watermark add-on's document block.
struct FuzzInstance {
  std::vector<BYTE> block;
  AddOnFuncTable watermark{};
  UiServiceTable services{};
  DriverInstance* inst = nullptr;

  FuzzInstance() {
    const ModelDescriptor* d = g_ModelTable.pEntries[0].pDescriptor;
    watermark.dwVersion = kWatermarkAddOnVersion;
    watermark.cbTable = 88;
    watermark.dwModuleId = kWatermarkAddOnId;
    watermark.cbDsBlock = sizeof(WatermarkDevmodeBlock);
    watermark.pDefaultDsBlock = &kDefaultWatermarkDevmodeBlock;
    services.pfn[kUiServiceEvaluateScript] = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&AlwaysHolds));
    const DWORD extra = watermark.cbDsBlock;
    block.assign(DriverInstanceRecordsSize(1) + d->dwSettingsBufferSize + extra, 0);
    inst = reinterpret_cast<DriverInstance*>(block.data());
    inst->dwSignature = kDriverInstanceSignature;
    inst->dwHeaderSize = kDriverInstanceHeaderSize;
    inst->cAddOns = 1;
    inst->dwOffsetPS = d->dwDevmodeSize + extra;
    inst->dwOffsetSS = d->dwSessionBlockOffset + extra;
    inst->dwSettingsSize = d->dwSettingsBufferSize + extra;
    inst->pDescriptor = d;
    inst->pszModelName = g_ModelTable.pEntries[0].szModelName;
    inst->pDefaultSettings = block.data() + DriverInstanceRecordsSize(1);
    inst->pUiServiceTable = &services;
    GetAddOnRecords(inst)[0] = {kAddOnRecordSignature, kAddOnRecordSize, nullptr, 0, &watermark,
                                d->dwDevmodeSize, inst->dwOffsetPS, inst->dwOffsetSS, 716, nullptr};
    InitDefaultSettings(inst, 0);
    UpdatePrivateDevmode(inst, inst->pDefaultSettings);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzInstance fuzz;
  DriverInstance* inst = fuzz.inst;
  if (size == 0) return 0;
  const size_t cut = data[0];
  size_t arrived = size - 1;
  arrived = cut == 0 ? arrived : (arrived > cut ? arrived - cut : 0);
  std::unique_ptr<BYTE[]> devmode(new BYTE[arrived ? arrived : 1]);
  if (arrived) std::memcpy(devmode.get(), data + 1, arrived);
  std::vector<BYTE> settings(inst->pDefaultSettings, inst->pDefaultSettings + inst->dwSettingsSize);
  MergeDevmode(inst, settings.data(), reinterpret_cast<const DEVMODEW*>(devmode.get()), static_cast<DWORD>(arrived));
  UpdatePrivateDevmode(inst, settings.data());
  UpdatePublicDevmode(inst, settings.data());
  const DocumentSettingsBlock* d = DocumentBlock(settings.data());
  // The private paper and bin indexes always lie in their tables.
  if (d->iPaperSize < 0 || d->iPaperSize >= 23 || d->iPaperSource < 0 || d->iPaperSource >= 9) __builtin_trap();
  return 0;
}

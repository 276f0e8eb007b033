// The function table the watermark pair hands the driver instance: version, module
// id, the sizes of its blocks and the default document block. Both members answer
// the same sizes, so that the UI side and the graphics side lay out the settings
// buffer alike.
#pragma once

#include "mdlib/AddOn.h"
#include "mdlib/ModelData.h"

inline AddOnFuncTable MakeWatermarkFuncTable() {
  AddOnFuncTable t{};
  t.dwVersion = kWatermarkAddOnVersion;
  t.cbTable = sizeof(DWORD) * 22;
  t.dwModuleId = kWatermarkAddOnId;
  t.cbDsBlock = sizeof(WatermarkDevmodeBlock);
  t.cbPsBlock = 0;
  t.cbSsBlock = 0;
  t.pDefaultDsBlock = &kDefaultWatermarkDevmodeBlock;
  return t;
}

// The record the UI DLL hands to the device-configuration DLL's _GetRZ3DeviceCfg@8,
// which fills it with the installed options the device-management server reports.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

struct DeviceCfgBlock {
  char szCfgPrinterName[260];  // in: the printer name handed to the server
  int32_t iCfgInitArg;         // in: handed to the server's initialisation (0)
  int32_t iCfgOption3;
  int32_t iCfgPedestal;
  int32_t iCfgFinisher;
  int32_t iCfgPunchUnit;
  int32_t aiCfgTrayPaperSize[7];  // trays 3, 4, 5, 8, 9, 13, 15
  int32_t aiCfgTrayPaperType[7];
  char szCfgText4[64];
  char szCfgText6[64];
  char szCfgText8[64];
  char szCfgText10[64];
  int32_t iCfgInserter;
  int32_t iCfgJSStatus;
  int32_t iCfgExtLCF;
  int32_t iCfgStatus;  // 1: the values were read
};
static_assert(sizeof(DeviceCfgBlock) == 608);
static_assert(offsetof(DeviceCfgBlock, iCfgInitArg) == 260 && offsetof(DeviceCfgBlock, aiCfgTrayPaperSize) == 280 &&
              offsetof(DeviceCfgBlock, szCfgText4) == 336 && offsetof(DeviceCfgBlock, iCfgInserter) == 592 &&
              offsetof(DeviceCfgBlock, iCfgStatus) == 604);

typedef int(WINAPI* PFN_GetRZ3DeviceCfg)(DeviceCfgBlock* block, HANDLE printer);

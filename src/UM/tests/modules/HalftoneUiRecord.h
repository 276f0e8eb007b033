// What the test's halftone dialogs were handed, and how they answer.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <string>

struct HalftoneUiRecord {
  LONG answer = 1;
  SHORT newContrast = 40;
  DWORD newHTFlags = 0x55;
  int colourCalls = 0;
  int deviceCalls = 0;
  std::u16string title;
  bool defaultDib = false;
  BOOL monochromeOnly = FALSE;
  BOOL updatePermission = FALSE;
  COLORADJUSTMENT adjustment{};
  DWORD deviceFlags = 0;
  DWORD xdpi = 0;
  DWORD ydpi = 0;
  DEVHTINFO defaults{};
  DEVHTINFO adjusted{};
};

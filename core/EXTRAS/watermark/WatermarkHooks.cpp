// The add-on's function table and the hooks the printer UI DLL calls: the sheet's
// pages, the Layout page's watermark commands and the no-op slot; and the reading of
// the add-on's settings strings.
#include <qz/platform.h>

#include "AddOnTable.h"
#include "Watermark.h"
#include "WatermarkPage.h"

namespace {

template <typename Fn>
FARPROC Proc(Fn* fn) {
  // A function pointer may be cast to another function type and back, but must be called through
  // its real signature. The stop at void (*)() marks the cast as deliberate, so GCC's
  // function-type warning stays quiet.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

// The add-on's drawing and list entries for the UI DLL and its pages.
const FARPROC kUiEntries[7] = {
    reinterpret_cast<FARPROC>(uintptr_t(5)),
    reinterpret_cast<FARPROC>(uintptr_t(28)),
    Proc(&WatermarkDrawPreview),
    Proc(&WatermarkFillList),
    Proc(&WatermarkGetListPath),
    Proc(&WatermarkDrawItem),
    Proc(&WatermarkGetListFileName),
};

AddOnFuncTable MakeTable() {
  AddOnFuncTable t = MakeWatermarkFuncTable();
  // These hooks are laid over the shared base table, so they must be set after it is made.
  t.pfnReserved12 = Proc(&WatermarkNoOpHook);
  t.pfnAddPages = Proc(&WatermarkAddPages);
  t.pfnDocumentEvent = Proc(&WatermarkDocumentEvent);
  t.pfnCommand = Proc(&WatermarkCommand);
  t.pUiTable = reinterpret_cast<const AddOnUiTable*>(kUiEntries);
  return t;
}

AddOnFuncTable g_table = MakeTable();

// The shipped values of the numeric settings strings.
int ShippedValue(UINT id) {
  switch (id) {
    case WSI_PreviewDrag: return 1;
    case WSI_PageNumber: return 0;
    case WSI_GrayScale: return 1;
    case WSI_PageFrame: return 1;
    case WSI_ModeSwitch: return 1;
    default: return 0;
  }
}

// A null instance gives a null language module, an empty string and so the shipped value.
int Setting(const DriverInstance* instance, UINT id) {
  return ReadSettingNumber(WatermarkLanguage(instance), id, ShippedValue(id));
}

}  // namespace

extern "C" AddOnFuncTable* WINAPI GetFuncTable() { return &g_table; }

std::u16string LoadLanguageString(HMODULE language, UINT id) {
  if (language == nullptr) return {};
  // A string of more than 511 characters is cut to fit with its NUL.
  WCHAR buf[512] = {};
  const int n = LoadStringW(language, id, buf, int(std::size(buf)));
  return n > 0 ? std::u16string(buf, size_t(n)) : std::u16string();
}

HMODULE WatermarkLanguage(const DriverInstance* instance) { return instance ? instance->hLanguage : nullptr; }

int ReadSettingNumber(HMODULE language, UINT id, int fallback) {
  const std::u16string s = LoadLanguageString(language, id);
  // Nine digits reach 999999999 at most, which an int holds, so the loop below cannot overflow. A
  // sign or a space also gives the fallback.
  if (s.empty() || s.size() > 9) return fallback;
  int v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return fallback;
    v = v * 10 + (c - u'0');
  }
  return v;
}

// On 32-bit x86 a WINAPI function pops its own arguments, so the seven unused DWORDs fix the 28
// bytes taken off the stack.
extern "C" void WINAPI WatermarkNoOpHook(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {}

extern "C" int WINAPI WatermarkAddPages(DriverInstance* instance, void* session, BYTE* settings) {
  if (instance == nullptr) return 0;
  PageRecord* page = WatermarkPageRecord();
  page->descriptor.dwPageNumber = DWORD(Setting(instance, WSI_PageNumber));
  // Seeding comes before the mode is looked at, so the list is filled for either place that shows
  // it. A list that already has Item1 is left alone.
  SeedWatermarkList(instance, settings);
  // A non-zero mode leaves the list to the UI DLL's Layout page (WatermarkCommand).
  if (Setting(instance, WSI_ModeSwitch) != 0) return 0;
  static AddOnPageList pages{1, nullptr};
  pages.pPages = page;
  return UiAddAddOnPages(instance, session, &pages, g_watermarkModule, WatermarkLanguage(instance), WatermarkPageProc)
             ? 1
             : 0;
}

extern "C" int WINAPI WatermarkCommand(HWND owner, DriverInstance* instance, BYTE* settings, DWORD moduleId,
                                       DWORD command) {
  if (instance == nullptr || moduleId != kWatermarkAddOnId || command == 0) return 0;
  // Only mode 1 is served here, and only mode 0 adds the page, so a mode of 2 turns both off.
  if (Setting(instance, WSI_ModeSwitch) != 1) return 0;
  // 0x00030002 splits into operation 2 and item 3, which deletes the third item.
  const WORD operation = LOWORD(command), item = HIWORD(command);
  switch (operation) {
    case 0: return item != 0 ? RunWatermarkDialog(owner, instance, kEditTemplate) : 0;
    case 1: return RunWatermarkDialog(owner, instance, kAddTemplate);
    // Position 0 is the "none" line that WatermarkFillList puts first, so there is no item to
    // delete.
    case 2: return item != 0 ? DeleteWatermarkWithPrompt(item, instance, owner, settings) : 0;
    default: return 0;
  }
}

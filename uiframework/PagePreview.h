// The page-layout preview: the core's window class that draws a miniature page with a large
// letter F whose position shows how the content lands on the sheet (orientation, mirroring,
// negative, edge-to-edge, scale and rotation). Also the three control types that feed the
// previews from the settings: 12 (the image strip), 13 (the paper preview) and 23 (the
// page-layout preview).
#pragma once

#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include <array>

#include "ControlTypes.h"
#include "PaperPreview.h"

namespace uicore {

inline constexpr WCHAR kPagePreviewSuffix[] = u"_Page";

enum : DWORD { kTypeImageBinding = 12, kTypePaperBinding = 13, kTypePagePreview = 23 };

// Style bits (low word) as for the paper preview.
enum PagePreviewStyle : DWORD {
  PGS_RAISED = 0x0004,
  PGS_SUNKEN = 0x0008,
};

// The values UIM_SETPREVIEW (1024, wParam nonzero repaints) hands the window.
struct PagePreviewValues {
  INT32 fLandscape;
  INT32 fMirror;
  INT32 fNegative;
  INT32 fEdgeToEdge;
  INT32 nScale;     // percent
  INT32 nRotation;  // quarter turns counter-clockwise, 0 to 3
};
static_assert(sizeof(PagePreviewValues) == 24);

struct PagePreviewState {
  DWORD nStyle;
  DWORD fRuntime;  // kPageDisabled ...
  PagePreviewValues values;
};
enum : DWORD { kPageDisabled = 0x01, kPageHidden = 0x02, kPageRedraw = 0x08 };

// The page box (the miniature sheet) in a client area of width x height.
RECT PagePreviewBox(int width, int height, BOOL fLandscape);
// The ten corners of the F drawn into the content box.
std::array<POINT, 10> PreviewGlyphPolygon(RECT content, BOOL fLandscape, BOOL fMirror, INT32 rotation,
                                          INT32 scale);

BOOL WINAPI RegisterPagePreviewClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterPagePreviewClass(HMODULE module, LPCWSTR prefix);
LRESULT CALLBACK PagePreviewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------- the bindings
// The page window is asked for the N-up grid when the hooks give none: wParam the
// pages-per-sheet code, lParam two int32 (columns, rows) that start at -1.
inline constexpr UINT UIM_QUERYPAPER = 1124;

// One group of clickable images of a type-12 item (the item's options are these).
struct ImageGroup {
  DWORD dwImageCount;
  const ItemOption* pImages;  // string id of the image text, condition
  LONG lLocation;             // SettingLocation of the group's value; -1: none
  const ConditionScript* pCondition;
  const LONG* pVariables;     // ended by -1
  DWORD dwEnableCount;
  const ItemOption* pEnables;  // the value is not read; image key k is enabled while condition k holds
  const LONG* pVariables2;    // ended by -1
  DWORD dwReserved[3];
};

// An image's text: "key,group,x,y,bitmap,threeFrames;".
struct ImageText {
  INT32 key, group, x, y;
  UINT32 idBitmap;
  INT32 fThreeFrames;
};
ImageText ParseImageText(LPCWSTR text);

struct SheetState;
void PagePreviewFeed(HWND hwndPage, const ItemRecord* item, SheetState* state);
void PaperPreviewFeed(HWND hwndPage, const ItemRecord* item, SheetState* state);
int PaperPreviewClick(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code);
void ImageStripFill(HWND hwndPage, const ItemRecord* item, SheetState* state);
void ImageStripSelect(HWND hwndPage, const ItemRecord* item, SheetState* state);
int ImageStripOnNotify(HWND hwndPage, const ItemRecord* item, SheetState* state, NMHDR* header);
// Slot 9 of the types whose options are grouped entries (12 and 35): a location of the
// item's variable list, or of either list of any entry, differs between the committed and
// the working block.
BOOL GroupedVariablesChanged(const ItemRecord* item, SheetState* state);
LPCWSTR ImageStripTooltip(HWND hwndPage, const ItemRecord* item, SheetState* state, POINT* mouse);

// Fill the descriptor slots of types 12, 13 and 23.
void FillPreviewTypes(ControlTypeDescriptor* types, size_t count);

}  // namespace uicore

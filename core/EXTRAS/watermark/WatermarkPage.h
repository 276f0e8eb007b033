// The watermark editor's page and dialogs: the record one page or dialog edits, the thin
// wrappers over the UI DLL's services the add-on calls, the table-driven message
// dispatch, the help tables and the page and dialog descriptors the UI core runs them
// with.
#pragma once

#include <windows.h>

#include "Watermark.h"
#include "mdlib/SheetTables.h"

struct UiSession;

// The add-on's window property: the editor record the UI core allocated.
inline constexpr WCHAR kEditorProp[] = u"WATERMRK";
inline constexpr DWORD kEditorDataSize = 1032;

inline constexpr DWORD kPageTemplate = 19000;
inline constexpr DWORD kEditTemplate = 19100;
inline constexpr DWORD kAddTemplate = 19200;
inline constexpr int kHelpButton = 306;

// Control ids of the page and the dialogs.
enum WatermarkControl : int {
  WC_Preview = 19001,
  WC_Text = 19002,
  WC_Fonts = 19003,
  WC_SizeBar = 19004,
  WC_SizeValue = 19005,
  WC_Color = 19006,
  WC_GrayBar = 19008,
  WC_GrayValue = 19009,
  WC_AngleBar = 19010,
  WC_AngleValue = 19011,
  WC_Center = 19012,
  WC_List = 19013,
  WC_Add = 19014,
  WC_Delete = 19015,
  WC_Update = 19016,
  WC_XBar = 19017,
  WC_XValue = 19018,
  WC_YBar = 19019,
  WC_YValue = 19020,
  WC_Outline = 19022,
  WC_FirstPage = 19023,
  WC_Transparent = 19024,
  WC_Inches = 19033,
  WC_Millimetres = 19034,
};

// The editor's strings of the language module.
enum WatermarkEditorString : UINT {
  WES_UpdateCaption = 19036,
  WES_SaveCaption = 19037,
  WES_SaveChanges = 19038,
  WES_SaveNew = 19039,
  WES_ListFull = 19041,
  WES_HelpFile = 19050,
  WES_PageColor = 19055,
  WES_FrameColor = 19056,
  WES_ThirdColor = 19057,
  WES_YSign = 19060,
  WES_DegreeSign = 19059,
  WES_PreviewOption = 19063,
};

inline constexpr UINT kHoverCursor = 19000, kDragCursor = 19001;
inline constexpr int kMinWatermarkSize = 6;
inline constexpr int kMaxWatermarkSize = 300;   // the largest font size offered
inline constexpr int kWatermarkTextLimit = 32;  // characters the text field takes

// The state of one page or dialog, allocated by the UI core as the add-on's data.
struct WatermarkEditorRecord {
  WCHAR szText[kWatermarkTextChars + 1];
  WCHAR szFace[kWatermarkFaceChars + 1];
  WCHAR szListPath[kMaxListPath + 1];
  INT32 iSize, iCharset, iItalic, iWeight, iRed, iGreen, iBlue, iAngle, iX, iY;
  HCURSOR hHoverCursor;
  HCURSOR hDragCursor;
  BOOL fDragEnabled;
  BOOL fGrayScale;
  INT32 iFrameStyle;
  COLORREF crPage;
  BOOL fPageColor;
  COLORREF crFrame;
  BOOL fFrameColor;
  COLORREF crThird;
  BOOL fThirdColor;
  INT32 iPreviewOption;
  BOOL fFlipY;
  INT32 iMode;        // 0 the page, 1 a dialog
  INT32 iDialogKind;  // 0 Edit, 1 Add
  BOOL fModified;
  // While the page or dialog runs.
  WNDPROC pfnPreviewProc;
  BOOL fDragging;
};

// ---------------------------------------------------------------- services
// The DriverInstance word in front of the add-on's data.
DriverInstance* EditorInstance(const void* data);
void* UiCreateAddOnPage(DriverInstance* instance, HWND hwnd, DWORD cbData, DWORD templateId, HMODULE hInstance);
void* UiCreateAddOnDialog(DriverInstance* instance, HWND hwnd, DWORD cbData, DWORD templateId, HMODULE hInstance);
void UiDestroyAddOnPage(void* data);
UiSession* UiGetAddOnClientContext(void* data);
BOOL UiIsAddOnPageLive(void* data);
BYTE* UiGetAddOnWorkingBlock(void* data);
void UiHideAddOnPage(void* data);
BOOL UiEnableAddOnPage(void* data, HWND value, BOOL fEnable);
INT_PTR UiAddOnDialogBox(DriverInstance* instance, HMODULE hInstance, DWORD templateId, HWND owner, DLGPROC proc,
                         const void* paramRecord);
const PageDescriptor* UiGetAddOnTemplate(void* data);
BOOL UiIsAddOnThemeActive(void* data, HWND hwnd);
BOOL UiDrawAddOnThemeBackground(void* data, HWND hwnd, HDC hdc, const RECT* rect);
BOOL UiAddAddOnPages(DriverInstance* instance, void* session, const AddOnPageList* pages, HMODULE iconModule,
                     HMODULE resourceModule, DLGPROC proc);
BOOL SavePrinterSettings(DriverInstance* instance, void* session);

// The sheet's working settings while the page belongs to a live sheet, else the session's.
BYTE* EditorSettings(void* data);
// The add-on's document block in the settings of the data's sheet; NULL when there is none.
WatermarkDevmodeBlock* FindOwnBlocks(BYTE** settings, void* data);
void NotifySheetChanged(HWND hwnd, BOOL changed);

// ---------------------------------------------------------------- dispatch and help
enum HandlerKey : int {
  HK_DrawItem = 1,
  HK_MeasureItem = 2,
  HK_Command = 3,
  HK_Paint = 4,
  HK_EraseBackground = 5,
  HK_SetActive = 6,
  HK_KillActive = 7,
  HK_Apply = 8,
  HK_Reset = 10,
  HK_Destroy = 11,
};
typedef INT_PTR (*EditorHandler)(HWND hwnd, WatermarkEditorRecord* record, WPARAM wParam, LPARAM lParam);
struct EditorHandlerEntry {
  int key;
  EditorHandler handler;
};
typedef INT_PTR (*EditorInitHandler)(HWND hwnd, WPARAM wParam, LPARAM lParam);
INT_PTR DispatchEditorMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const EditorHandlerEntry* table,
                              size_t count, EditorInitHandler init);

// The help-id table of a template (pairs ending with 0; the first pair is the page's own).
const DWORD* HelpTableOf(DWORD templateId);
// The help context a control has in a table: the page's own when the control is not listed.
DWORD HelpContextOf(const DWORD* table, int controlId);
// The help file: string 19050 next to the add-on module, else string 700 of the language
// module next to that module; empty when neither names one.
std::u16string WatermarkHelpFile(const DriverInstance* instance);
// WinHelp with the help file; FALSE without a file or with context 0.
BOOL ShowWatermarkHelp(const DriverInstance* instance, HWND hwnd, UINT command, ULONG_PTR data);

// The page record and the dialogs' descriptors.
PageRecord* WatermarkPageRecord();
const PageDescriptor* WatermarkDialogDescriptor(DWORD templateId);

// The add-on module's own handle (set at attach; NULL when linked into a program).
extern HMODULE g_watermarkModule;

// ---------------------------------------------------------------- the editor
extern "C" INT_PTR CALLBACK WatermarkPageProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The editor's record loaded with item n (defaults when it is missing) of the list file.
void LoadEditorItem(int n, WatermarkEditorRecord* record, const DriverInstance* instance);
WatermarkItem ItemOfEditor(const WatermarkEditorRecord& record);
// The position display of a value in hundredths of base units: "25.4" (mm) or "1.00" (inches).
std::u16string FormatPosition(INT32 value, BOOL metric, WCHAR separator);
// Runs the Edit (item != 0) or Add dialog from the Layout page; 1 when a change was saved.
int RunWatermarkDialog(HWND owner, DriverInstance* instance, DWORD templateId);

// The watermark add-on's own records and the calls its parts make of each other:
// the user's list file, the end-of-page printing and the renderer.
#pragma once

#include <windows.h>
#include <wingdi.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mdlib/AddOn.h"
#include "mdlib/DriverInstance.h"

// The add-on's settings strings of the language module.
enum WatermarkStringId : UINT {
  WSI_DeleteCaption = 19035,
  WSI_None = 19040,
  WSI_ListFileName = 19049,
  WSI_PreviewDrag = 19051,
  WSI_PageNumber = 19052,
  WSI_GrayScale = 19053,
  WSI_PageFrame = 19054,
  WSI_ModeSwitch = 19058,
  WSI_DefaultFace = 19061,
  WSI_DefaultValue = 19062,
  WSI_FirstShipped = 19101,  // the shipped watermarks follow in order
};

inline constexpr int kMaxWatermarkItems = 100;
inline constexpr int kWatermarkTextChars = 100;   // the text field, without its terminator
inline constexpr int kWatermarkFaceChars = 100;   // the face field of an item
inline constexpr int kWatermarkValueChars = 256;  // a value is read into this many characters
inline constexpr int kModelBaseResolution = 300;  // the unit of the offsets: 1/300 inch
inline constexpr DWORD kMaxListPath = MAX_PATH;

// One watermark of the list file, as the drawing code holds it.
struct WatermarkItem {
  WCHAR szText[kWatermarkTextChars + 1];
  WCHAR szFace[kWatermarkFaceChars + 1];
  INT32 iSize;     // points, 1 to 300
  INT32 iCharset;  // 0 to 255
  INT32 iItalic;   // 0 or 1
  INT32 iWeight;   // 0 to 1000
  INT32 iRed, iGreen, iBlue;
  INT32 iAngle;    // tenths of a degree, 0 to 3599, counter-clockwise
  INT32 iY;        // hundredths of a base unit from the page's centre, downwards
  INT32 iX;        // the same, to the right
};

// The drawing record the renderer takes (316 bytes; a caller of the drawing entry
// hands one in).
#pragma pack(push, 4)
struct WatermarkDrawParams {
  WCHAR szText[kWatermarkTextChars];
  LOGFONTW lf;
  COLORREF crColor;
  INT32 iX;             // base units (1/300 inch) from the centre
  INT32 iY;
  INT32 iOutlineWidth;  // pen width in pixels of the resolution below
  INT32 iResolution;
  INT32 iStyle;         // bit 0 transparent, bit 1 outline only
};
#pragma pack(pop)
static_assert(sizeof(LOGFONTW) == 92);
static_assert(sizeof(WatermarkDrawParams) == 316);
static_assert(offsetof(WatermarkDrawParams, lf) == 200);
static_assert(offsetof(WatermarkDrawParams, crColor) == 292);
static_assert(offsetof(WatermarkDrawParams, iStyle) == 312);

// The optional page record of the drawing entries.
struct WatermarkPageInfo {
  INT32 fTurned;           // 1 when the page is turned
  INT32 fTurnWatermark;    // 1 when the turn applies to the watermark
  INT32 iAngleOffset;      // degrees
  INT32 iPageRotation;     // 90 or 270
  INT32 iPageNumber;
  INT32 iExtent;           // the page extent the turn uses
};

// The 12-byte input of the watermark-mode escape.
struct WatermarkModeEscape {
  INT32 dwMode;
  INT32 dwOutlineWidth;
  INT32 dwRop2;
};
static_assert(sizeof(WatermarkModeEscape) == 12);
inline constexpr int kEscWatermarkMode = 15005;
inline constexpr int kEscGetJobData = 15000;
inline constexpr int kEscGetJobDataSize = 15002;

// ---------------------------------------------------------------- settings strings
// A language string read as a plain decimal number; `fallback` when the string is
// missing, empty, holds anything but digits or is out of range.
int ReadSettingNumber(HMODULE language, UINT id, int fallback);
std::u16string LoadLanguageString(HMODULE language, UINT id);
// The language module of an instance, or NULL.
HMODULE WatermarkLanguage(const DriverInstance* instance);

// ---------------------------------------------------------------- the list file
// Parses a list value; false for a malformed one (the item is then missing).
bool ParseWatermarkValue(std::u16string_view value, WatermarkItem* item);
std::u16string FormatWatermarkValue(const WatermarkItem& item);
// A watermark's text as the list keeps it and the page's one-line text box takes it:
// a line break would end the list's value, and the box drops it; so does every road
// that gives a watermark its text.
std::u16string OneLineWatermarkText(std::u16string_view text);
// The list file's path: the documents folder and the file name; empty when unknown.
std::u16string WatermarkListPath(const DriverInstance* instance);
int LoadWatermarkItem(int n, WatermarkItem* item, const DriverInstance* instance);
int LoadWatermarkItemFrom(int n, WatermarkItem* item, const DriverInstance* instance, const std::u16string& path);
// Items Item1, Item2, ... up to the first that is missing.
int CountWatermarkItems(const DriverInstance* instance, const std::u16string& path);
// The item a document block chooses: its place in the list, holding the text the block's
// mark names (when it carries one); false when the list has no such item.
bool LoadChosenWatermark(const WatermarkDevmodeBlock& block, WatermarkItem* item, const DriverInstance* instance);
int GetWatermarkText(int n, const DriverInstance* instance, WCHAR* buffer, DWORD cchBuffer,
                     const std::u16string& path);
BOOL SaveWatermarkItem(int n, const WatermarkItem& item, DriverInstance* instance, BYTE* settings);
// Adds an item after the last of the list; its number, or 0 when the list is full or
// cannot be written.
int AddWatermarkItem(const WatermarkItem& item, DriverInstance* instance, BYTE* settings);
// A print job's watermark: the item of the list that holds it (its text and every
// setting, as the list file keeps them), else one added after the last and marked as
// the jobs', else, in a full list, the item a job added longest ago taken for it (an
// item of the user's, made or changed on the sheet, never is); its number, or 0 with
// ERROR_NO_MORE_ITEMS when the list holds the user's items alone. The list is read once
// for it. Printing never fills the user's list.
int FindOrAddWatermarkItem(const WatermarkItem& item, DriverInstance* instance, BYTE* settings);
BOOL DeleteWatermarkKey(int n, DriverInstance* instance, const std::u16string& path, BYTE* settings);
BOOL CopyWatermarkItem(int from, int to, DriverInstance* instance, BYTE* settings, const std::u16string& path);
// Deletes item n and moves the later items down; 1 when deleted.
int DeleteWatermarkRenumber(int n, DriverInstance* instance, BYTE* settings, const std::u16string& path);
int DeleteWatermarkWithPrompt(int n, DriverInstance* instance, HWND owner, BYTE* settings);
void SeedWatermarkList(DriverInstance* instance, BYTE* settings);
// Makes the list file Unicode before the first write of the process; false when the
// file could not be made so, or is no list (JudgeWatermarkList): it is then left byte
// for byte as it was.
bool PrepareListFile(DriverInstance* instance, BYTE* settings, const std::u16string& path);
void FinishListFileWrite(DriverInstance* instance, BYTE* settings, const std::u16string& path);
// Forgets the path PrepareListFile remembers (for tests that change the file).
void ForgetPreparedListFile();
COLORREF LoadCustomColor(int index, const DriverInstance* instance);
BOOL SaveCustomColor(COLORREF color, int index, DriverInstance* instance, BYTE* settings);
// What a change of the list meets, judged before anything is written (the writer,
// PrepareListFile, judges so; this gives the judgement in words, naming the file): the
// list read whole through the one bounded reader (a pipe, a device, a folder or a loop
// of links is not read; nor is a file larger than a profile may be), and the size it
// will have kept as UTF-16 with room for one item's change. A list of single-byte text
// that would be larger than a profile may be once turned is refused, and stays as it
// was; one kept as UTF-16 already is turned by nothing, and each write judges its own
// size. error: ERROR_SUCCESS, ERROR_FILE_TOO_LARGE, or why the file is not read (words
// say it, naming the file). No file yet is no refusal.
struct WatermarkListJudgement {
  DWORD error = ERROR_SUCCESS;
  std::string words;
  uint64_t size = 0;      // the file's size now
  uint64_t sizeToBe = 0;  // its size kept as UTF-16, with room for an item's change
};
WatermarkListJudgement JudgeWatermarkList(const DriverInstance* instance, const std::u16string& path);
// How the old contents of a list file are judged before it is made Unicode.
enum class ListFileText { Utf16WithMark, Utf16NoMark, Ansi };
ListFileText JudgeListFileText(const std::string& bytes);

// ---------------------------------------------------------------- drawing
// Sine and cosine of an angle in tenths of a degree, times 10000.
int SinTenths(int tenths);
int CosTenths(int tenths);
UINT IntegerSqrt(UINT v);
// The document block of the watermark add-on in a settings buffer of `cb` bytes.
const WatermarkDevmodeBlock* FindWatermarkBlock(const BYTE* settings, DWORD cb, const DriverInstance* instance);
void BuildDrawParams(const WatermarkItem& item, const WatermarkDevmodeBlock& block, int targetDpi,
                     WatermarkDrawParams* params);
// One run of the watermark's drawn line. Characters are drawn in the watermark's own
// font (the platform links a face for those its face lacks); letters that join or
// carry marks are shaped by the face that holds them, and drawn as that face's glyphs.
struct WatermarkRun {
  bool glyphs = false;      // text holds glyph indices of font's face
  LOGFONTW font{};          // the font the run is drawn in
  std::u16string text;      // characters in drawing order, or glyph indices
  std::vector<INT> places;  // with glyphs: each glyph's step to the next (x, y pairs, y down)
  POINT first{};            // with glyphs: the first glyph's place from the run's pen (y down)
  int x = 0;                // the run's pen from the line's start, along the baseline
  int width = 0;
  int drop = 0;  // how far the top of the run's font lies below the top of the watermark's
};
// The watermark's text as the page and the previews measure and draw it, left to right,
// on a DC with the watermark's font `font` selected: the typed (logical) text put in
// visual order for one line (the paragraph's direction from its first strong letter,
// brackets inside right-to-left text mirrored; direction marks and embeddings take no
// place of their own), and each run of letters that join (Arabic, Syriac, N'Ko) or carry
// marks (vowel signs, viramas, points) shaped by its face, as the script needs.
struct WatermarkLine {
  std::vector<WatermarkRun> runs;
  int width = 0;
  int height = 0;  // the watermark font's cell
  // The letters that no face of the machine holds, once each, as typed: they print as
  // the face's missing-glyph box.
  std::u32string boxes;
};
WatermarkLine LayOutWatermarkLine(HDC dc, const LOGFONTW& font, std::u16string_view typed);
// The letters of the item's watermark that no face of the machine holds, as the line
// that prints it lays them out: they print as the missing-glyph box.
std::u32string WatermarkBoxLetters(const WatermarkItem& item);
// Draws the line on a DC with the watermark's font selected and TA_TOP | TA_LEFT
// alignment, its top left at `start`, turned by `angle` (tenths of a degree, the font's
// escapement).
BOOL DrawWatermarkLine(HDC dc, const WatermarkLine& line, POINT start, int angle);
// The common drawing entry.
int DrawWatermark(HDC hdc, int pageWidth, int pageHeight, int baseResolution, int targetResolution,
                  const WatermarkDrawParams& params, bool printing, const WatermarkPageInfo* pageInfo,
                  int renderMode);

// ---------------------------------------------------------------- hooks
extern "C" {
int WINAPI WatermarkDocumentEvent(DriverInstance* instance, HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn,
                                  PVOID pvIn, ULONG cbOut, PVOID pvOut);
int WINAPI WatermarkCommand(HWND owner, DriverInstance* instance, BYTE* settings, DWORD moduleId, DWORD command);
int WINAPI WatermarkAddPages(DriverInstance* instance, void* session, BYTE* settings);
void WINAPI WatermarkNoOpHook(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);
int WINAPI WatermarkDrawPreview(DriverInstance* instance, HDC hdc, BYTE* settings, const WatermarkPageInfo* pageInfo);
int WINAPI WatermarkFillList(HWND combo, DriverInstance* instance);
int WINAPI WatermarkGetListPath(HMODULE language, WCHAR* buffer, DWORD cchBuffer);
int WINAPI WatermarkDrawItem(HDC hdc, int renderMode, const INT32* deviceInfo, const RECT* rect,
                             const WatermarkDrawParams* params, const WatermarkPageInfo* pageInfo);
int WINAPI WatermarkGetListFileName(HMODULE language, WCHAR* buffer, DWORD cchBuffer, DriverInstance* instance,
                                    BYTE* settings);
AddOnFuncTable* WINAPI GetFuncTable();
}

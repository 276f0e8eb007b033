// Printing the selected watermark at the end of each page: the job's settings come
// from the driver by escape, the item from the user's list, and the text is drawn
// with plain GDI on the application's printer DC, bracketed by the watermark-mode
// escape that tells the page-description core how to paint it.
#include <cstring>
#include <string_view>
#include <vector>

#include "WatermarkPrint.h"
#include "mdlib/SettingsBlocks.h"

namespace {

constexpr int kDocumentEventCreateDcPre = 1;
constexpr int kDocumentEventStartPage = 6;
constexpr int kDocumentEventEndPage = 7;
// Upper bound on the size the driver reports, checked before a buffer of that size is allocated.
constexpr INT32 kMaxJobDataSize = 1 << 20;

// Does no bounds check of its own. Call it only with settings FindWatermarkBlock has accepted,
// since that checks that the page number lies inside the buffer.
INT32 SessionPageNumber(const BYTE* settings, const DriverInstance* instance) {
  INT32 page = 0;
  std::memcpy(&page, settings + instance->dwOffsetSS + offsetof(SessionSettingsBlock, iPhysicalPageNumber),
              sizeof page);
  return page;
}

}  // namespace

// Returns a pointer into the caller's buffer, valid only as long as the buffer is. Any mismatch of
// size, offsets or model name gives nullptr, so the block is not read from settings laid out
// differently.
const WatermarkDevmodeBlock* FindWatermarkBlock(const BYTE* settings, DWORD cb, const DriverInstance* instance) {
  if (settings == nullptr || instance == nullptr || cb < sizeof(DocumentSettingsBlock)) return nullptr;
  const auto* doc = reinterpret_cast<const DocumentSettingsBlock*>(settings);
  // The buffer must be laid out as this instance lays it out, for this model.
  if (doc->iOffsetPS != INT32(instance->dwOffsetPS) || doc->iOffsetSS != INT32(instance->dwOffsetSS)) return nullptr;
  WCHAR name[CCHDEVICENAME];
  std::memcpy(name, settings + offsetof(DocumentSettingsBlock, dmDeviceName), sizeof name);
  size_t n = 0;
  while (n < CCHDEVICENAME && name[n] != 0) ++n;
  // The device name field holds 31 characters and a terminator, so a longer model name is cut to
  // 31 before comparing. A field without a terminator is rejected below.
  const std::u16string_view model =
      std::u16string_view(instance->pszModelName ? instance->pszModelName : u"").substr(0, CCHDEVICENAME - 1);
  if (n == CCHDEVICENAME || std::u16string_view(name, n) != model) return nullptr;
  const size_t sessionEnd =
      size_t(instance->dwOffsetSS) + offsetof(SessionSettingsBlock, iPhysicalPageNumber) + sizeof(INT32);
  if (sessionEnd > cb) return nullptr;
  const AddOnModuleRecord* records = GetAddOnRecords(instance);
  for (DWORD i = 0; i < instance->cAddOns; ++i) {
    const AddOnFuncTable* t = records[i].pFuncTable;
    if (t == nullptr || t->dwModuleId != kWatermarkAddOnId) continue;
    const size_t offset = records[i].dwOffsetDS;
    // The block must lie behind the fixed document part and end before both the buffer's end and
    // the start of the PS part. A matching module that fails this ends the search.
    if (offset < sizeof(DocumentSettingsBlock) || t->cbDsBlock < sizeof(WatermarkDevmodeBlock) ||
        offset + sizeof(WatermarkDevmodeBlock) > cb || offset + sizeof(WatermarkDevmodeBlock) > instance->dwOffsetPS)
      return nullptr;
    return reinterpret_cast<const WatermarkDevmodeBlock*>(settings + offset);
  }
  return nullptr;
}

WatermarkModeEscape WatermarkBeginEscape(const WatermarkDevmodeBlock& block, const WatermarkItem& item) {
  WatermarkModeEscape e{};
  e.dwMode = 10;
  // The outline grows with the font size but never vanishes: size 72 gives 6, and size 6 gives 0
  // from the division, raised to 1.
  e.dwOutlineWidth = block.bOutline ? std::max(1, item.iSize / 12) : 0;
  e.dwRop2 = block.bTransparent ? R2_MASKPEN : R2_COPYPEN;
  return e;
}

// Finds the top-left start that keeps the turned text's middle at the page centre plus (ox, oy); g
// and h are its half extents. On a 1000 x 1000 page with margins 10, g = 100 and h = 20, an
// unturned line starts at (390, 470). With s = 10000 and c = 0 it starts at (470, 590), below the
// centre, and runs upwards.
POINT WatermarkTextOrigin(const WatermarkPageGeometry& page, int ox, int oy, int g, int h, int angle) {
  const int s = SinTenths(angle), c = CosTenths(angle);
  const int dx = g - (c * g + s * h) / 10000;
  const int dy = (s * g - c * h) / 10000 + h;
  return POINT{page.width / 2 + ox + dx - g - page.offsetX, page.height / 2 + oy + dy - h - page.offsetY};
}

// The direction stays the same, only the number changes: 900 is kept, 2700 becomes -900.
int FoldFontAngle(int angle) { return angle > 900 ? angle - 3600 : angle; }

bool PrintWatermarkOnPage(DriverInstance* instance, HDC hdc, const WatermarkItem* itemOverride) {
  // The first call only asks for the size; the second fills the buffer.
  const int size = ExtEscape(hdc, kEscGetJobDataSize, 0, nullptr, 0, nullptr);
  if (size <= 0 || size > kMaxJobDataSize) return false;
  std::vector<BYTE> settings(size_t(size), 0);
  if (ExtEscape(hdc, kEscGetJobData, 0, nullptr, size, reinterpret_cast<LPSTR>(settings.data())) <= 0) return false;
  const WatermarkDevmodeBlock* block = FindWatermarkBlock(settings.data(), DWORD(size), instance);
  if (block == nullptr) return false;
  const INT32 page = SessionPageNumber(settings.data(), instance);
  // No selection means no watermark, even with an override item. With bFirstPageOnly set, page 1
  // prints and page 2 does not.
  if (block->iSelectedItem <= 0 || page < 1 || (page > 1 && block->bFirstPageOnly != 0)) return false;
  WatermarkItem item;
  if (itemOverride) item = *itemOverride;
  else if (!LoadChosenWatermark(*block, &item, instance)) return false;
  if (item.szText[0] == 0) return false;

  POINT physical{}, offset{};
  if (::Escape(hdc, GETPHYSPAGESIZE, 0, nullptr, &physical) <= 0 ||
      ::Escape(hdc, GETPRINTINGOFFSET, 0, nullptr, &offset) <= 0)
    return false;
  const WatermarkPageGeometry geometry{int(physical.x), int(physical.y), int(offset.x), int(offset.y)};
  // The margin counts on both sides, so this keeps the printable extents below positive: width
  // 5000 with offset 100 leaves 4800.
  if (geometry.width <= 2 * geometry.offsetX || geometry.height <= 2 * geometry.offsetY) return false;

  // Everything the drawing changes, the clip included, comes back with the DC's state.
  const int saved = SaveDC(hdc);
  if (saved == 0) return false;
  SetTextColor(hdc, RGB(item.iRed, item.iGreen, item.iBlue));
  SetTextAlign(hdc, TA_TOP | TA_LEFT);
  SetBkMode(hdc, TRANSPARENT);
  SetGraphicsMode(hdc, GM_COMPATIBLE);
  SetROP2(hdc, R2_COPYPEN);
  SetMapMode(hdc, MM_ANISOTROPIC);
  SetWindowOrgEx(hdc, 0, 0, nullptr);
  SetViewportOrgEx(hdc, 0, 0, nullptr);
  const int printableW = geometry.width - 2 * geometry.offsetX, printableH = geometry.height - 2 * geometry.offsetY;
  // Equal window and viewport extents make one unit one device pixel, whatever mapping the
  // application left. The mapping mode has to be set first, since fixed modes ignore extents.
  SetWindowExtEx(hdc, printableW, printableH, nullptr);
  SetViewportExtEx(hdc, printableW, printableH, nullptr);

  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading: size 36 at 600 dpi
  // gives -300.
  lf.lfHeight = -MulDiv(item.iSize, GetDeviceCaps(hdc, LOGPIXELSY), 72);
  lf.lfEscapement = lf.lfOrientation = FoldFontAngle(item.iAngle);
  lf.lfWeight = item.iWeight;
  lf.lfItalic = BYTE(item.iItalic ? 1 : 0);
  lf.lfCharSet = BYTE(item.iCharset);
  lf.lfOutPrecision = OUT_TT_PRECIS;
  const size_t faceLength = std::min<size_t>(std::char_traits<char16_t>::length(item.szFace), LF_FACESIZE - 1);
  std::memcpy(lf.lfFaceName, item.szFace, faceLength * sizeof(WCHAR));
  HFONT font = CreateFontIndirectW(&lf);
  bool drawn = false;
  if (font != nullptr) {
    SelectObject(hdc, font);
    // Measured and drawn as it reads, left to right, shaped as its scripts need.
    const WatermarkLine line = LayOutWatermarkLine(hdc, lf, item.szText);
    const SIZE extent{line.width, line.height};
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    const int g = extent.cx / 2, h = extent.cy / 2 - tm.tmExternalLeading;
    // Positions are hundredths of a base unit, so 100 * kModelBaseResolution is one inch and gives
    // 600 pixels at 600 dpi.
    const int ox = MulDiv(item.iX, GetDeviceCaps(hdc, LOGPIXELSX), kModelBaseResolution) / 100;
    const int oy = MulDiv(item.iY, GetDeviceCaps(hdc, LOGPIXELSY), kModelBaseResolution) / 100;
    const WatermarkModeEscape begin = WatermarkBeginEscape(*block, item);
    ExtEscape(hdc, kEscWatermarkMode, sizeof begin, reinterpret_cast<LPCSTR>(&begin), 0, nullptr);
    // An offset beyond half the page would put the text's centre off the sheet, so nothing is
    // drawn. The closing escape is still sent, keeping the pair balanced.
    if (-geometry.width / 2 <= ox && ox <= geometry.width / 2 && -geometry.height / 2 <= oy &&
        oy <= geometry.height / 2) {
      HRGN page = CreateRectRgn(0, 0, geometry.width, geometry.height);
      // GDI copies the region, so it can be deleted at once.
      SelectClipRgn(hdc, page);
      DeleteObject(page);
      const POINT at = WatermarkTextOrigin(geometry, ox, oy, g, h, item.iAngle);
      drawn = DrawWatermarkLine(hdc, line, at, lf.lfEscapement) != FALSE;
    }
    const WatermarkModeEscape end{};
    ExtEscape(hdc, kEscWatermarkMode, sizeof end, reinterpret_cast<LPCSTR>(&end), 0, nullptr);
  }
  // Restoring first takes the font out of the DC; a font still selected could not be deleted
  // properly.
  RestoreDC(hdc, saved);
  if (font) DeleteObject(font);
  return drawn;
}

extern "C" int WINAPI WatermarkDocumentEvent(DriverInstance* instance, HANDLE, HDC hdc, int iEsc, ULONG, PVOID,
                                             ULONG, PVOID) {
  switch (iEsc & 0xFFFF) {
    case kDocumentEventCreateDcPre:
    case kDocumentEventStartPage: return 1;
    case kDocumentEventEndPage:
      // The result is dropped: a page without a watermark is no failure, so the event still
      // answers 1.
      if (instance != nullptr && hdc != nullptr) PrintWatermarkOnPage(instance, hdc, nullptr);
      return 1;
    default: return 0;
  }
}

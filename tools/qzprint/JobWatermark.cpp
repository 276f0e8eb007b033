#include "JobWatermark.h"

#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/userfile.h>
#include <sys/stat.h>
#include <wingdi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Install.h"
#include "Raster.h"
#include "Watermark.h"
#include "mdlib/ModelData.h"
#include "mdlib/SettingsBlocks.h"

namespace qz {
namespace {

// The item of the job's options.
WatermarkItem JobItem(const JobOptions& o) {
  WatermarkItem item{};
  const size_t n = std::min<size_t>(o.watermarkText.size(), kWatermarkTextChars);
  std::memcpy(item.szText, o.watermarkText.data(), n * sizeof(WCHAR));
  std::memcpy(item.szFace, u"Arial", sizeof(u"Arial"));
  item.iSize = o.watermarkSize;
  item.iCharset = 0;
  item.iWeight = 700;
  item.iRed = item.iGreen = item.iBlue = 160;
  item.iAngle = ((o.watermarkAngle % 3600) + 3600) % 3600;
  return item;
}

// The list calls need the model's name and the language module (for the list file's
// name); nothing else of a driver instance.
std::unique_ptr<DriverInstance> ListInstance(std::string* error) {
  HMODULE language = LoadLibraryW((PrinterDriverFolder() + u"\\QZ2PS3L.DLL").c_str());
  if (language == nullptr) {
    *error = "cannot load the language module: " + ErrorWords(GetLastError());
    return nullptr;
  }
  auto instance = std::make_unique<DriverInstance>();
  instance->hLanguage = language;
  instance->pszModelName = kModelName;
  return instance;
}

}  // namespace

std::u16string JobWatermarkText(const std::string& typed) { return OneLineWatermarkText(Widen(typed)); }

std::string FacelessLettersNote(std::u16string_view text) {
  static const struct {
    char32_t first, last;
    const char* name;
  } kBlocks[] = {
      {0x0530, 0x058F, "Armenian"},   {0x0590, 0x05FF, "Hebrew"},     {0x0600, 0x06FF, "Arabic"},
      {0x0700, 0x074F, "Syriac"},     {0x0750, 0x077F, "Arabic"},     {0x0780, 0x07BF, "Thaana"},
      {0x07C0, 0x07FF, "N'Ko"},       {0x0800, 0x083F, "Samaritan"},  {0x0840, 0x085F, "Mandaic"},
      {0x08A0, 0x08FF, "Arabic"},     {0x0900, 0x097F, "Devanagari"}, {0x0980, 0x09FF, "Bengali"},
      {0x0A00, 0x0A7F, "Gurmukhi"},   {0x0A80, 0x0AFF, "Gujarati"},   {0x0B00, 0x0B7F, "Oriya"},
      {0x0B80, 0x0BFF, "Tamil"},      {0x0C00, 0x0C7F, "Telugu"},     {0x0C80, 0x0CFF, "Kannada"},
      {0x0D00, 0x0D7F, "Malayalam"},  {0x0D80, 0x0DFF, "Sinhala"},    {0x0E00, 0x0E7F, "Thai"},
      {0x0E80, 0x0EFF, "Lao"},        {0x0F00, 0x0FFF, "Tibetan"},    {0x1000, 0x109F, "Myanmar"},
      {0x10A0, 0x10FF, "Georgian"},   {0x1200, 0x139F, "Ethiopic"},   {0x13A0, 0x13FF, "Cherokee"},
      {0x1780, 0x17FF, "Khmer"},      {0x1800, 0x18AF, "Mongolian"},
  };
  std::vector<std::string> named;
  for (size_t i = 0; i < text.size();) {
    const engine::TextCharacter c = engine::CharacterAt(text, i);
    i += c.units;
    // Letters only: controls, spaces and the marks that steer or join take no face.
    if (c.ch < 0xA1 || (c.ch >= 0x2000 && c.ch <= 0x206F) || (c.ch >= 0xFE00 && c.ch <= 0xFE0F) || c.ch == 0xFEFF)
      continue;
    if (engine::FindFaceForCharacter(c.ch, u"sans-serif", false, false)) continue;
    std::string name;
    for (const auto& b : kBlocks)
      if (c.ch >= b.first && c.ch <= b.last) name = b.name;
    if (name.empty()) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", unsigned(c.ch));
      name = code;
    }
    if (std::find(named.begin(), named.end(), name) == named.end()) named.push_back(name);
  }
  if (named.empty()) return {};
  std::string list;
  for (size_t i = 0; i < named.size(); ++i) {
    list += i == 0 ? "" : i + 1 == named.size() ? " and " : ", ";
    list += named[i];
  }
  return "the watermark's " + list + " letters print as the missing-glyph box: no face of this machine holds them";
}

std::string DevmodeWatermarkNote(const std::vector<BYTE>& devmode) {
  if (devmode.size() != sizeof(DocumentSettingsBlock) + sizeof(WatermarkDevmodeBlock)) return {};
  WatermarkDevmodeBlock block;
  std::memcpy(&block, devmode.data() + sizeof(DocumentSettingsBlock), sizeof block);
  if (block.iSelectedItem <= 0) return {};
  std::string error;
  const auto instance = ListInstance(&error);
  if (instance == nullptr) return "the DEVMODE's watermark was not looked for: " + error;
  WatermarkItem item;
  const bool same = LoadChosenWatermark(block, &item, instance.get());
  const bool held = same || LoadWatermarkItem(block.iSelectedItem, &item, instance.get()) != 0;
  const std::string list = HostPath(WatermarkListPath(instance.get()));
  FreeLibrary(instance->hLanguage);
  if (same) return {};
  return "the DEVMODE's watermark (item " + std::to_string(block.iSelectedItem) + " of its list) is not in the watermark list " +
         list + (held ? ", which holds another text there" : "") + ": the pages carry no watermark";
}

int ListJobWatermark(const JobOptions& o, std::string* error) {
  auto instance = ListInstance(error);
  if (instance == nullptr) return 0;
  HMODULE language = instance->hLanguage;
  SetLastError(ERROR_SUCCESS);
  const int n = FindOrAddWatermarkItem(JobItem(o), instance.get(), nullptr);
  if (n == 0) {
    const DWORD why = GetLastError();
    // The list's file as the user finds it on this machine.
    const std::string list = HostPath(WatermarkListPath(instance.get()));
    struct stat st {};
    *error = "cannot add the watermark to the watermark list " + list + ": " +
             (why == ERROR_NO_MORE_ITEMS
                  ? "its " + std::to_string(kMaxWatermarkItems) +
                        " watermarks, the most it holds, are all the user's own: delete one on the Layout page"
              : why == ERROR_FILE_TOO_LARGE && ::stat(list.c_str(), &st) == 0
                  ? "it holds " + qz::SizeWords(uint64_t(st.st_size)) + ", more than the " +
                        qz::SizeWords(qz::kMaxProfileBytes) + " a watermark list may hold; it was not read or changed"
                  : ErrorWords(why == ERROR_SUCCESS ? DWORD(ERROR_WRITE_FAULT) : why));
  }
  FreeLibrary(language);
  return n;
}

bool SelectJobWatermark(std::vector<BYTE>& devmode, int item, const std::u16string& text, bool firstPageOnly) {
  // The model's only add-on with a document block is the watermark: its block
  // follows the private DEVMODE.
  if (devmode.size() != sizeof(DocumentSettingsBlock) + sizeof(WatermarkDevmodeBlock)) return false;
  WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
  block.iSelectedItem = item;
  block.dwReserved1 = WatermarkTextMark(text.c_str(), kWatermarkTextChars);
  block.bFirstPageOnly = firstPageOnly ? 1 : 0;
  std::memcpy(devmode.data() + sizeof(DocumentSettingsBlock), &block, sizeof block);
  return true;
}

bool WriteWatermarkPreview(const JobOptions& o, const std::string& pngPath) {
  constexpr int kWidth = 612, kHeight = 792, kDpi = 72;
  auto surface = std::make_shared<gdi::RasterSurface>(kWidth, kHeight);
  HDC dc = gdi::CreateRasterDc(surface);
  if (dc == nullptr) return false;
  // The page's frame, then the watermark as the printed page shows it.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, kWidth, kHeight);
  WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
  block.bTransparent = 0;
  WatermarkDrawParams params;
  BuildDrawParams(JobItem(o), block, kDpi, &params);
  const bool ok = DrawWatermark(dc, kWidth, kHeight, kModelBaseResolution, kDpi, params, true, nullptr, 10) == 1;
  DeleteDC(dc);
  return ok && surface->WritePng(pngPath);
}

}  // namespace qz

/*
 * Turns a job's watermark options into an item of the user's watermark list, points a DEVMODE at
 * that item, and words what goes wrong on the way. ListJobWatermark returns the item's number,
 * which SelectJobWatermark writes into the block behind the private DEVMODE; the two note
 * functions read that block back to look the item up. Functions that touch the list get a minimal
 * driver instance from ListInstance and free its language module themselves, after their last list
 * call. The preview needs neither list nor DEVMODE: it draws straight from the options.
 */
#include "JobWatermark.h"

#include <qz/engine.h>
#include <qz/platform.h>
#include <qz/spooler.h>
#include <qz/userfile.h>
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
  // Text past kWatermarkTextChars is cut off without an error; the item starts zeroed, so whatever
  // a shorter text leaves free stays zero.
  const size_t n = std::min<size_t>(o.watermarkText.size(), kWatermarkTextChars);
  std::memcpy(item.szText, o.watermarkText.data(), n * sizeof(WCHAR));
  std::memcpy(item.szFace, u"Arial", sizeof(u"Arial"));
  item.iSize = o.watermarkSize;
  item.iCharset = 0;
  item.iWeight = 700;
  item.iRed = item.iGreen = item.iBlue = 160;
  // The % operator keeps the sign of its left side, so 3600 is added before the second one: -450
  // becomes 3150, and 3600 becomes 0.
  item.iAngle = ((o.watermarkAngle % 3600) + 3600) % 3600;
  return item;
}

// The list calls need the model's name and the language module (for the list file's
// name); nothing else of a driver instance.
std::unique_ptr<DriverInstance> ListInstance(std::string* error) {
  // On success the module stays loaded and the caller has to free it through hLanguage, whatever
  // its list calls return.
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

std::string BoxLettersNote(std::u32string_view boxes) {
  if (boxes.empty()) return {};
  // Each letter as it is and by its code; a long list ends with how many more.
  constexpr size_t kNamed = 8;
  std::string list;
  const size_t named = std::min(boxes.size(), kNamed);
  for (size_t i = 0; i < named; ++i) {
    std::u16string letter;
    const char32_t c = boxes[i];
    // A letter past U+FFFF needs two UTF-16 units: U+1F600 becomes 0xD83D and 0xDE00.
    if (c >= 0x10000) letter = {char16_t(0xD800 + ((c - 0x10000) >> 10)), char16_t(0xDC00 + (c & 0x3FF))};
    else letter = {char16_t(c)};
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    // Three letters read "a, b and c". Of ten, eight are named with commas alone, since i + 1
    // never reaches the full count, and "and 2 more" closes the list.
    list += i == 0 ? "" : i + 1 == boxes.size() ? " and " : ", ";
    list += Narrow(letter) + " (" + code + ")";
  }
  if (boxes.size() > named) list += " and " + std::to_string(boxes.size() - named) + " more";
  const bool one = boxes.size() == 1;
  return std::string("the watermark's letter") + (one ? " " : "s ") + list + (one ? " prints" : " print") +
         " as the missing-glyph box: no face of this machine holds " + (one ? "it" : "them");
}

std::string JobWatermarkBoxesNote(const JobOptions& o) {
  WatermarkItem item = JobItem(o);
  if (o.watermarkText.empty()) {
    // The item the job's DEVMODE chooses, when the list holds it.
    if (o.devmode.size() != sizeof(DocumentSettingsBlock) + sizeof(WatermarkDevmodeBlock)) return {};
    WatermarkDevmodeBlock block;
    std::memcpy(&block, o.devmode.data() + sizeof(DocumentSettingsBlock), sizeof block);
    if (block.iSelectedItem <= 0) return {};
    // This error is dropped: DevmodeWatermarkNote words the same failure, and UntakenSettingsNote
    // asks both.
    std::string error;
    const auto instance = ListInstance(&error);
    if (instance == nullptr) return {};
    const bool held = LoadChosenWatermark(block, &item, instance.get());
    FreeLibrary(instance->hLanguage);
    if (!held) return {};
  }
  return BoxLettersNote(WatermarkBoxLetters(item));
}

std::string DevmodeWatermarkNote(const std::vector<BYTE>& devmode) {
  // The size must match exactly: a DEVMODE of any other length is treated as having no watermark
  // block and gets no note.
  if (devmode.size() != sizeof(DocumentSettingsBlock) + sizeof(WatermarkDevmodeBlock)) return {};
  WatermarkDevmodeBlock block;
  std::memcpy(&block, devmode.data() + sizeof(DocumentSettingsBlock), sizeof block);
  if (block.iSelectedItem <= 0) return {};
  std::string error;
  const auto instance = ListInstance(&error);
  if (instance == nullptr) return "the DEVMODE's watermark was not looked for: " + error;
  WatermarkItem item;
  const bool same = LoadChosenWatermark(block, &item, instance.get());
  // The second lookup goes by number alone, and only when the first fails; it tells an item with
  // another text from a place that holds none.
  const bool held = same || LoadWatermarkItem(block.iSelectedItem, &item, instance.get()) != 0;
  // Asked for while the language module is still loaded, because the list file's name depends on
  // it.
  const std::string list = HostPath(WatermarkListPath(instance.get()));
  FreeLibrary(instance->hLanguage);
  if (same) return {};
  return "the DEVMODE's watermark (item " + std::to_string(block.iSelectedItem) + " of its list) is not in the watermark list " +
         list + (held ? ", which holds another text there" : "") + ": the pages carry no watermark";
}

namespace {

// Why the list was refused, in words: a refusal of its reader (a pipe, a device, a folder,
// a file too large to be read) or of its size once kept as UTF-16 with the change.
std::string ListRefusalWords(const WatermarkListJudgement& judged, DWORD why) {
  const std::string limit = qz::SizeWords(qz::kMaxProfileBytes) + " a watermark list may hold";
  if (judged.error == ERROR_FILE_TOO_LARGE && judged.size > qz::kMaxProfileBytes)
    return "it holds " + qz::SizeWords(judged.size) + ", more than the " + limit + "; it was not read or changed";
  // Here the file itself is within the limit, but single-byte text grows when kept as UTF-16, so
  // the size to be is what exceeds it.
  if (judged.error == ERROR_FILE_TOO_LARGE)
    return "it holds " + qz::SizeWords(judged.size) + " of single-byte text, which the list keeps as UTF-16: with " +
           "the new watermark it would hold " + qz::SizeWords(judged.sizeToBe) + ", more than the " + limit +
           "; it was not changed";
  if (judged.error != ERROR_SUCCESS) return judged.words.empty() ? ErrorWords(judged.error) : judged.words;
  // The judgement found nothing wrong with the file as it stands, so the refusal came from adding
  // the item.
  if (why == ERROR_FILE_TOO_LARGE)
    return "it holds " + qz::SizeWords(judged.size) + ": with the new watermark it would hold more than the " + limit +
           "; it was not changed";
  // A failure that left no error code is reported as a write fault, so the message never gives
  // success as its reason.
  return ErrorWords(why == ERROR_SUCCESS ? DWORD(ERROR_WRITE_FAULT) : why);
}

}  // namespace

int ListJobWatermark(const JobOptions& o, std::string* error) {
  auto instance = ListInstance(error);
  if (instance == nullptr) return 0;
  HMODULE language = instance->hLanguage;
  // Cleared first, so that a code read after a failed add is not left over from an earlier call.
  SetLastError(ERROR_SUCCESS);
  const int n = FindOrAddWatermarkItem(JobItem(o), instance.get(), nullptr);
  if (n == 0) {
    // Read before the path and judgement calls below, which could overwrite it.
    const DWORD why = GetLastError();
    // The list's file as the user finds it on this machine, and what its change met.
    const std::u16string path = WatermarkListPath(instance.get());
    *error = "cannot add the watermark to the watermark list " + HostPath(path) + ": " +
             (why == ERROR_NO_MORE_ITEMS
                  ? "its " + std::to_string(kMaxWatermarkItems) +
                        " watermarks, the most it holds, are all the user's own: delete one on the Layout page"
                  : ListRefusalWords(JudgeWatermarkList(instance.get(), path), why));
  }
  // Freed only now, since wording the failure still uses the instance.
  FreeLibrary(language);
  return n;
}

bool SelectJobWatermark(std::vector<BYTE>& devmode, int item, const std::u16string& text) {
  // The model's only add-on with a document block is the watermark: its block
  // follows the private DEVMODE.
  if (devmode.size() != sizeof(DocumentSettingsBlock) + sizeof(WatermarkDevmodeBlock)) return false;
  WatermarkDevmodeBlock block;
  // The block is copied out, changed and copied back, so its other fields keep the values the
  // DEVMODE came with.
  std::memcpy(&block, devmode.data() + sizeof(DocumentSettingsBlock), sizeof block);
  block.iSelectedItem = item;
  block.dwReserved1 = WatermarkTextMark(text.c_str(), kWatermarkTextChars);
  std::memcpy(devmode.data() + sizeof(DocumentSettingsBlock), &block, sizeof block);
  return true;
}

bool WriteWatermarkPreview(const JobOptions& o, const std::string& pngPath) {
  constexpr int kWidth = 612, kHeight = 792, kDpi = 72;
  // The surface is shared with this function, so its pixels can still be written out after the DC
  // is deleted.
  auto surface = std::make_shared<gdi::RasterSurface>(kWidth, kHeight);
  HDC dc = gdi::CreateRasterDc(surface);
  if (dc == nullptr) return false;
  // The page's frame, then the watermark as the printed page shows it.
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, 0, 0, kWidth, kHeight);
  // The block's defaults stand in for a DEVMODE's choices, so the preview does not reflect a style
  // chosen there.
  WatermarkDevmodeBlock block = kDefaultWatermarkDevmodeBlock;
  block.bTransparent = 0;
  WatermarkDrawParams params;
  BuildDrawParams(JobItem(o), block, kDpi, &params);
  const bool ok = DrawWatermark(dc, kWidth, kHeight, kModelBaseResolution, kDpi, params, true, nullptr, 10) == 1;
  DeleteDC(dc);
  return ok && surface->WritePng(pngPath);
}

}  // namespace qz

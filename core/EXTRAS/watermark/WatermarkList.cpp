// The user's watermark list: a private-profile file in the documents folder, one
// section per printer model with the keys Item1 ... ItemN, beside it the marks of the
// items print jobs added, and the colour chooser's custom colours. A single value is
// read from the file again; whoever reads many (a count, the sheet's list, a job's
// look through it) reads the file once for them.
#include <fileapi.h>
#include <qz/digits.h>
#include <qz/platform.h>
#include <shlobj.h>
#include <winuser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <qz/listfilelock.h>
#include <qz/userfile.h>
#include <unistd.h>

#include <cerrno>

#include "Watermark.h"

#ifndef CB_ADDSTRING
#define CB_ADDSTRING 0x0143
#endif
#ifndef CB_RESETCONTENT
#define CB_RESETCONTENT 0x014B
#endif
#ifndef MAXDWORD
#define MAXDWORD 0xFFFFFFFFu
#endif

namespace {

constexpr WCHAR kCustomColors[] = u"Custom Colors";
constexpr BYTE kUnicodeHead[6] = {0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00};

std::mutex g_pathLock;
std::u16string g_lastPreparedPath;  // the path PrepareListFile last looked at

std::u16string ItemKey(int n) { return u"Item" + qz::Widen(std::to_string(n)); }

const WCHAR* Section(const DriverInstance* instance) {
  return instance && instance->pszModelName ? instance->pszModelName : u"";
}

// The section beside the model's that marks the items print jobs added: "Item<n>" holds
// the job's turn and the value it wrote ("<turn>,<value>"). An item is a job's while it
// holds that value; one the user changed on the sheet is the user's.
std::u16string JobSection(const DriverInstance* instance) { return std::u16string(Section(instance)) + u" Jobs"; }

// One value of the model's section, cut to the value buffer's size.
std::u16string ReadValue(const DriverInstance* instance, const std::u16string& key, const std::u16string& path) {
  if (path.empty()) return {};
  WCHAR buf[kWatermarkValueChars + 1] = {};
  GetPrivateProfileStringW(Section(instance), key.c_str(), u"", buf, kWatermarkValueChars, path.c_str());
  return buf;
}

// Reads a field of digits (qz::ReadDigits, with a leading minus sign when `sign`):
// false for an empty field, any other character, or more digits than an int32 holds
// whatever they are (nine at most).
bool ReadNumber(std::u16string_view field, bool sign, long long* out) {
  bool negative = false;
  if (sign && !field.empty() && field[0] == u'-') {
    negative = true;
    field.remove_prefix(1);
  }
  if (field.size() > 9) return false;
  std::string digits;
  for (char16_t c : field) digits.push_back(c < 0x80 ? char(c) : '?');
  uint64_t v = 0;
  if (!qz::ReadDigits(digits, &v)) return false;
  *out = negative ? -(long long)v : (long long)v;
  return true;
}

INT32 Clamp(long long v, long long low, long long high) { return INT32(std::clamp(v, low, high)); }

void CopyBounded(WCHAR* dst, size_t cap, std::u16string_view src) {
  const size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

bool MakeListFileUnicode(const DriverInstance* instance, const std::u16string& path);

// Writes the bytes to a temporary file beside the path and renames it over the path:
// a failed write leaves the old file as it was.
bool ReplaceFile(const std::u16string& path, const std::string& bytes) {
  const std::u16string tmp = path + u".new";
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool written = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size() &&
                       FlushFileBuffers(h);
  CloseHandle(h);
  if (!written || !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(tmp.c_str());
    return false;
  }
  return true;
}

// The characters of a fixed array up to its first NUL.
template <size_t N>
size_t BoundedLength(const WCHAR (&chars)[N]) {
  size_t n = 0;
  while (n < N && chars[n] != 0) ++n;
  return n;
}

std::string Utf16Bytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- values
bool ParseWatermarkValue(std::u16string_view value, WatermarkItem* item) {
  if (item == nullptr) return false;
  std::memset(item, 0, sizeof *item);
  long long n[10];
  for (int i = 0; i < 10; ++i) {
    const size_t comma = value.find(u',');
    if (comma == std::u16string_view::npos) return false;
    if (!ReadNumber(value.substr(0, comma), i < 2, &n[i])) return false;
    value.remove_prefix(comma + 1);
  }
  const size_t comma = value.find(u',');
  if (comma == std::u16string_view::npos) return false;
  const std::u16string_view face = value.substr(0, comma);
  const std::u16string_view text = value.substr(comma + 1);
  item->iX = INT32(n[0]);
  item->iY = INT32(n[1]);
  item->iRed = Clamp(n[2], 0, 255);
  item->iGreen = Clamp(n[3], 0, 255);
  item->iBlue = Clamp(n[4], 0, 255);
  item->iAngle = INT32(n[5] % 3600);
  item->iWeight = Clamp(n[6], 0, 1000);
  item->iItalic = n[7] != 0 ? 1 : 0;
  item->iCharset = Clamp(n[8], 0, 255);
  item->iSize = Clamp(n[9], 1, 300);
  CopyBounded(item->szFace, std::size(item->szFace), face);
  CopyBounded(item->szText, std::size(item->szText), text);
  return true;
}

std::u16string FormatWatermarkValue(const WatermarkItem& item) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%ld,%ld,%d,%d,%d,%d,%d,%d,%d,%d,", long(item.iX), long(item.iY), item.iRed,
                item.iGreen, item.iBlue, item.iAngle, item.iWeight, item.iItalic, item.iCharset, item.iSize);
  // A line break would end the value and start a key of its own: the list file keeps
  // none, and the face holds no comma either.
  std::u16string face = OneLineWatermarkText(std::u16string_view(item.szFace, BoundedLength(item.szFace)));
  std::erase(face, u',');
  return qz::Widen(numbers) + face + u"," +
         OneLineWatermarkText(std::u16string_view(item.szText, BoundedLength(item.szText)));
}

std::u16string OneLineWatermarkText(std::u16string_view text) {
  std::u16string line(text);
  std::erase_if(line, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  return line;
}

// ---------------------------------------------------------------- the file's place
std::u16string WatermarkListPath(const DriverInstance* instance) {
  WCHAR buf[kMaxListPath];
  const int n = WatermarkGetListPath(WatermarkLanguage(instance), buf, kMaxListPath);
  return n > 0 ? std::u16string(buf, size_t(n)) : std::u16string();
}

extern "C" int WINAPI WatermarkGetListPath(HMODULE language, WCHAR* buffer, DWORD cchBuffer) {
  if (buffer == nullptr || cchBuffer == 0) return 0;
  buffer[0] = 0;
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return 0;
  const std::u16string name = LoadLanguageString(language, WSI_ListFileName);
  const size_t folderLength = std::char_traits<char16_t>::length(folder);
  if (name.empty() || folderLength + name.size() + 1 >= std::min<DWORD>(cchBuffer, kMaxListPath)) return 0;
  const std::u16string path = std::u16string(folder, folderLength) + u"\\" + name;
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return int(path.size());
}

extern "C" int WINAPI WatermarkGetListFileName(HMODULE language, WCHAR* buffer, DWORD cchBuffer, DriverInstance*,
                                               BYTE*) {
  // No model asks for the bare file name: the list lives in the documents folder.
  return WatermarkGetListPath(language, buffer, cchBuffer);
}

// ---------------------------------------------------------------- reading
int LoadWatermarkItemFrom(int n, WatermarkItem* item, const DriverInstance* instance, const std::u16string& path) {
  if (item == nullptr) return 0;
  std::memset(item, 0, sizeof *item);
  if (n < 1 || n > kMaxWatermarkItems) return 0;
  const std::u16string value = ReadValue(instance, ItemKey(n), path);
  if (value.empty()) return 0;
  return ParseWatermarkValue(value, item) ? 1 : 0;
}

int LoadWatermarkItem(int n, WatermarkItem* item, const DriverInstance* instance) {
  return LoadWatermarkItemFrom(n, item, instance, WatermarkListPath(instance));
}

bool LoadChosenWatermark(const WatermarkDevmodeBlock& block, WatermarkItem* item, const DriverInstance* instance) {
  if (block.iSelectedItem <= 0 || !LoadWatermarkItem(block.iSelectedItem, item, instance)) return false;
  return block.dwReserved1 == 0 || WatermarkTextMark(item->szText) == block.dwReserved1;
}

int CountWatermarkItems(const DriverInstance* instance, const std::u16string& path) {
  const qz::ProfileReading reading(path.c_str());
  int n = 0;
  while (n < kMaxWatermarkItems && !ReadValue(instance, ItemKey(n + 1), path).empty()) ++n;
  return n;
}

int GetWatermarkText(int n, const DriverInstance* instance, WCHAR* buffer, DWORD cchBuffer,
                     const std::u16string& path) {
  if (buffer == nullptr || cchBuffer == 0) return 0;
  buffer[0] = 0;
  WatermarkItem item;
  if (!LoadWatermarkItemFrom(n, &item, instance, path)) return 0;
  CopyBounded(buffer, cchBuffer, item.szText);
  return 1;
}

extern "C" int WINAPI WatermarkFillList(HWND combo, DriverInstance* instance) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const std::u16string none = LoadLanguageString(WatermarkLanguage(instance), WSI_None);
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none.c_str()));
  const std::u16string path = WatermarkListPath(instance);
  const qz::ProfileReading reading(path.c_str());  // the list is read once
  const int count = CountWatermarkItems(instance, path);
  for (int n = 1; n <= count; ++n) {
    // A malformed item keeps its place (the list's positions are the item numbers)
    // with an empty text.
    WatermarkItem item;
    LoadWatermarkItemFrom(n, &item, instance, path);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.szText));
  }
  return 1;
}

// ---------------------------------------------------------------- writing
bool PrepareListFile(DriverInstance* instance, BYTE*, const std::u16string& path) {
  if (path.empty()) return false;
  {
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (qz::EqualsNoCase(path, g_lastPreparedPath)) return true;
  }
  const bool ok = MakeListFileUnicode(instance, path);
  if (ok) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    g_lastPreparedPath = path.substr(0, kMaxListPath);
  }
  return ok;
}

namespace {

// The most one change of an item adds to a list kept as UTF-16: the model's section and
// the jobs' section beside it, each new, after a blank line; the item's line and its
// job's mark, each with the longest value a list may hold.
uint64_t ItemRoom(const DriverInstance* instance) {
  const size_t model = std::char_traits<char16_t>::length(Section(instance));
  const size_t chars = (model + 4) + (model + 9) + 2 * 2 +                   // "[m]", "[m Jobs]", blank lines
                       (std::size("Item") + 3 + 1 + 2 * kWatermarkValueChars + 2) +  // "Item100=value"
                       (std::size("Item") + 3 + 1 + 20 + 1 + 2 * kWatermarkValueChars + 2);  // "=turn,value"
  return 2 * uint64_t(chars);
}

// The list's bytes as it is kept (UTF-16 with its byte-order mark and an empty first
// line); empty when it is kept so already.
std::string KeptListBytes(const std::string& bytes) {
  std::string out;
  switch (JudgeListFileText(bytes)) {
    case ListFileText::Utf16WithMark: break;
    case ListFileText::Utf16NoMark:
      out.assign(reinterpret_cast<const char*>(kUnicodeHead), sizeof kUnicodeHead);
      out += bytes;
      break;
    case ListFileText::Ansi:
      // Single-byte text is read as the profile functions read it (UTF-8 with or
      // without its mark, else the ANSI code page), so the list keeps what it held.
      out.assign(reinterpret_cast<const char*>(kUnicodeHead), sizeof kUnicodeHead);
      out += Utf16Bytes(qz::DecodeProfileText(bytes));
      break;
  }
  return out;
}

// Opens the list file to be judged in words (as every user's file is read: a pipe, a
// device, a folder or a loop of links is named, not opened), or -1 with *judgement
// saying why; -1 with no error when there is no file yet.
int OpenListFile(const std::u16string& path, WatermarkListJudgement* judgement) {
  qz::FileOutcome outcome;
  const int fd = qz::OpenUserFileToRead(qz::HostPath(path), &outcome);
  if (fd < 0 && outcome.error != ERROR_FILE_NOT_FOUND && outcome.error != ERROR_PATH_NOT_FOUND) {
    judgement->error = outcome.error == ERROR_SUCCESS ? DWORD(ERROR_ACCESS_DENIED) : outcome.error;
    judgement->words = outcome.words;
  }
  return fd;
}

// Reads the open list file whole through the one bounded reader and judges what the
// list will hold: *bytes its bytes, *kept the bytes it is to be kept as (empty when it
// is kept so), and whether those leave room for an item's change under the limit a
// profile has. A list that cannot be kept so is not changed at all.
WatermarkListJudgement JudgeListFile(int fd, const std::u16string& path, const DriverInstance* instance,
                                     std::string* bytes, std::string* kept) {
  WatermarkListJudgement judgement;
  uint64_t size = 0;
  switch (qz::ReadWholeFile(fd, qz::kMaxProfileBytes, bytes, &size)) {
    case qz::WholeFile::kRead: break;
    case qz::WholeFile::kTooLarge:
      judgement.error = ERROR_FILE_TOO_LARGE;
      judgement.size = judgement.sizeToBe = size;
      return judgement;
    case qz::WholeFile::kNotAFile:
      judgement.error = ERROR_ACCESS_DENIED;
      judgement.words = qz::HostPath(path) + " is " + qz::FileKindWords(fd) + ", not a file: it is not read";
      return judgement;
    case qz::WholeFile::kUnreadable: {
      const int e = errno;
      judgement.error = ERROR_READ_FAULT;
      judgement.words = "cannot read " + qz::HostPath(path) + ": " + std::strerror(e);
      return judgement;
    }
  }
  *kept = KeptListBytes(*bytes);
  judgement.size = bytes->size();
  judgement.sizeToBe = (kept->empty() ? bytes->size() : kept->size()) + ItemRoom(instance);
  // A list kept as UTF-16 already is turned by nothing: each write judges its own size.
  if (!kept->empty() && judgement.sizeToBe > qz::kMaxProfileBytes) judgement.error = ERROR_FILE_TOO_LARGE;
  return judgement;
}

bool MakeListFileUnicode(const DriverInstance* instance, const std::u16string& path) {
  // Let go of any cached copy of the profile.
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder, a loop of links: what cannot be opened as a file is never replaced.
    if (const DWORD why = GetLastError(); why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND) return false;
    // No file yet: a new one starts with the byte-order mark and an empty line.
    h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // Made by another writer meanwhile, or not made: then the cause (a full disk) is
      // the failure's, not the file's absence.
      const DWORD cause = GetLastError();
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
      SetLastError(cause);
      return false;
    }
    DWORD put = 0;
    const bool ok = WriteFile(h, kUnicodeHead, sizeof kUnicodeHead, &put, nullptr) && put == sizeof kUnicodeHead;
    CloseHandle(h);
    return ok;
  }
  // Other writers of the profile wait while the file is turned.
  OVERLAPPED whole{};
  LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  // Read whole through the one bounded reader: a pipe, a device or what the kernel makes
  // up as it is read is no list, and is never replaced. The size the list will have is
  // judged before it is written: one that would be larger than a profile may be, turned
  // into UTF-16 with room for the change, stays as it was, byte for byte.
  std::string bytes, kept;
  const WatermarkListJudgement judgement = JudgeListFile(qz::HostDescriptor(h), path, instance, &bytes, &kept);
  bool ok = judgement.error == ERROR_SUCCESS;
  if (!ok) SetLastError(judgement.error);
  else if (!kept.empty()) ok = ReplaceFile(path, kept);
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(h);
  return ok;
}

}  // namespace

WatermarkListJudgement JudgeWatermarkList(const DriverInstance* instance, const std::u16string& path) {
  WatermarkListJudgement judgement;
  const int fd = OpenListFile(path, &judgement);
  if (fd < 0) {
    if (judgement.error == ERROR_SUCCESS) judgement.sizeToBe = sizeof kUnicodeHead + ItemRoom(instance);
    return judgement;
  }
  std::string bytes, kept;
  judgement = JudgeListFile(fd, path, instance, &bytes, &kept);
  ::close(fd);
  return judgement;
}

// A list file's old contents: UTF-16 when they start with the byte-order mark, or
// when they are of even length, hold NUL bytes (which no ANSI profile text has) and
// read as well-formed UTF-16LE without NUL characters; anything else is single-byte
// text, UTF-8 or the system's ANSI code page (Windows-1252 here).
ListFileText JudgeListFileText(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return ListFileText::Utf16WithMark;
  if (bytes.empty()) return ListFileText::Utf16NoMark;
  if (bytes.size() % 2 != 0 || bytes.find('\0') == std::string::npos) return ListFileText::Ansi;
  bool highPending = false;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t c = char16_t(b[i] | (b[i + 1] << 8));
    if (c == 0) return ListFileText::Ansi;
    const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (low != highPending) return ListFileText::Ansi;
    highPending = high;
  }
  return highPending ? ListFileText::Ansi : ListFileText::Utf16NoMark;
}

void ForgetPreparedListFile() {
  std::lock_guard<std::mutex> guard(g_pathLock);
  g_lastPreparedPath.clear();
}

void FinishListFileWrite(DriverInstance* instance, BYTE* settings, const std::u16string& path) {
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
    SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
  if (instance && instance->pfnAddDataFile && settings && !path.empty())
    instance->pfnAddDataFile(settings, path.c_str());
}

namespace {
BOOL WriteValue(DriverInstance* instance, const std::u16string& key, const WCHAR* value, const std::u16string& path) {
  return WritePrivateProfileStringW(Section(instance), key.c_str(), value, path.c_str());
}
}  // namespace

BOOL SaveWatermarkItem(int n, const WatermarkItem& item, DriverInstance* instance, BYTE* settings) {
  if (n < 1 || n > kMaxWatermarkItems) return FALSE;
  const std::u16string path = WatermarkListPath(instance);
  const qz::ListFileLock lock(path);
  if (!lock.held() || !PrepareListFile(instance, settings, path)) return FALSE;
  const std::u16string value = FormatWatermarkValue(item);
  // What the file gives back must be what was written.
  const BOOL written = WriteValue(instance, ItemKey(n), value.c_str(), path);
  const BOOL ok = written && ReadValue(instance, ItemKey(n), path) == value;
  // What is saved here is the user's (a job marks its own items after saving them).
  if (ok) WritePrivateProfileStringW(JobSection(instance).c_str(), ItemKey(n).c_str(), nullptr, path.c_str());
  const DWORD error = written ? DWORD(ERROR_INVALID_DATA) : GetLastError();
  FinishListFileWrite(instance, settings, path);
  if (!ok) SetLastError(error);
  return ok;
}

int AddWatermarkItem(const WatermarkItem& item, DriverInstance* instance, BYTE* settings) {
  // Counting and writing the new last item are one step: jobs adding at once each
  // get an item of their own.
  const std::u16string path = WatermarkListPath(instance);
  const qz::ListFileLock lock(path);
  if (!lock.held()) return 0;
  const int n = CountWatermarkItems(instance, path) + 1;
  if (n > kMaxWatermarkItems) {
    SetLastError(ERROR_NO_MORE_ITEMS);  // the list is full
    return 0;
  }
  return SaveWatermarkItem(n, item, instance, settings) ? n : 0;
}

namespace {
// The job's turn of an item of the list: its mark's turn while the item holds the value
// the job wrote, else 0 (the user's item).
long long JobTurn(const DriverInstance* instance, int n, const std::u16string& value, const std::u16string& path) {
  WCHAR buf[kWatermarkValueChars + 32] = {};
  GetPrivateProfileStringW(JobSection(instance).c_str(), ItemKey(n).c_str(), u"", buf, DWORD(std::size(buf)),
                           path.c_str());
  const std::u16string_view mark(buf);
  const size_t comma = mark.find(u',');
  long long turn = 0;
  if (comma == std::u16string_view::npos || !ReadNumber(mark.substr(0, comma), false, &turn) || turn <= 0 ||
      mark.substr(comma + 1) != value)
    return 0;
  return turn;
}

bool MarkJobItem(DriverInstance* instance, int n, long long turn, const std::u16string& value,
                 const std::u16string& path) {
  const std::u16string mark = qz::Widen(std::to_string(turn)) + u"," + value;
  return WritePrivateProfileStringW(JobSection(instance).c_str(), ItemKey(n).c_str(), mark.c_str(), path.c_str());
}
}  // namespace

int FindOrAddWatermarkItem(const WatermarkItem& item, DriverInstance* instance, BYTE* settings) {
  // Looking, adding and reusing are one step: jobs asking for one watermark at once
  // find one item. The list is read once for it.
  const std::u16string path = WatermarkListPath(instance);
  const qz::ListFileLock lock(path);
  if (!lock.held()) return 0;
  const std::u16string wanted = FormatWatermarkValue(item);
  int count = 0, found = 0, oldest = 0;
  long long lastTurn = 0, oldestTurn = 0;
  {
    const qz::ProfileReading reading(path.c_str());
    count = CountWatermarkItems(instance, path);
    for (int n = 1; n <= count; ++n) {
      const std::u16string value = ReadValue(instance, ItemKey(n), path);
      WatermarkItem listed;
      const bool same = ParseWatermarkValue(value, &listed) && FormatWatermarkValue(listed) == wanted;
      if (same && found == 0) found = n;
      const long long turn = JobTurn(instance, n, value, path);
      lastTurn = std::max(lastTurn, turn);
      if (turn > 0 && (oldest == 0 || turn < oldestTurn)) oldest = n, oldestTurn = turn;
    }
  }
  if (found != 0) return found;
  // A new text: added after the last item, or, in a full list, written over the item
  // a job added longest ago. An item of the user's is never taken.
  int n = count + 1;
  if (n > kMaxWatermarkItems) {
    if (oldest == 0) {
      SetLastError(ERROR_NO_MORE_ITEMS);  // every item is the user's own
      return 0;
    }
    n = oldest;
  }
  if (!SaveWatermarkItem(n, item, instance, settings)) return 0;
  // The mark makes the item the job's, to be reused; without it the item stays, the user's.
  if (PrepareListFile(instance, settings, path)) MarkJobItem(instance, n, lastTurn + 1, wanted, path);
  return n;
}

BOOL DeleteWatermarkKey(int n, DriverInstance* instance, const std::u16string& path, BYTE* settings) {
  const qz::ListFileLock lock(path);
  if (!lock.held() || !PrepareListFile(instance, settings, path)) return FALSE;
  const BOOL ok = WriteValue(instance, ItemKey(n), nullptr, path);
  FinishListFileWrite(instance, settings, path);
  return ok;
}

BOOL CopyWatermarkItem(int from, int to, DriverInstance* instance, BYTE* settings, const std::u16string& path) {
  const qz::ListFileLock lock(path);
  if (!lock.held()) return FALSE;
  const std::u16string value = ReadValue(instance, ItemKey(from), path);
  if (!PrepareListFile(instance, settings, path)) return FALSE;
  const BOOL ok = WriteValue(instance, ItemKey(to), value.empty() ? nullptr : value.c_str(), path);
  FinishListFileWrite(instance, settings, path);
  return ok;
}

// The list is renumbered in a copy beside the file, which then replaces it: a failure
// part-way leaves the list as it was.
int DeleteWatermarkRenumber(int n, DriverInstance* instance, BYTE* settings, const std::u16string& path) {
  const qz::ListFileLock lock(path);
  if (!lock.held()) return 0;
  const int count = CountWatermarkItems(instance, path);
  if (count <= 0 || n < 1 || n > count) return 0;
  if (!PrepareListFile(instance, settings, path)) return 0;
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());  // nothing held back in a cache
  const std::u16string copy = path + u".new";
  if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) return 0;
  // The items after n move down one place, and the marks of the jobs' items with them.
  const std::u16string jobs = JobSection(instance);
  bool ok = WriteValue(instance, ItemKey(n), nullptr, copy) &&
            WritePrivateProfileStringW(jobs.c_str(), ItemKey(n).c_str(), nullptr, copy.c_str());
  for (int i = n; ok && i < count; ++i) {
    const std::u16string value = ReadValue(instance, ItemKey(i + 1), copy);
    WCHAR mark[kWatermarkValueChars + 32] = {};
    GetPrivateProfileStringW(jobs.c_str(), ItemKey(i + 1).c_str(), u"", mark, DWORD(std::size(mark)), copy.c_str());
    ok = WriteValue(instance, ItemKey(i), value.empty() ? nullptr : value.c_str(), copy) &&
         WriteValue(instance, ItemKey(i + 1), nullptr, copy) &&
         WritePrivateProfileStringW(jobs.c_str(), ItemKey(i).c_str(), mark[0] ? mark : nullptr, copy.c_str()) &&
         WritePrivateProfileStringW(jobs.c_str(), ItemKey(i + 1).c_str(), nullptr, copy.c_str());
  }
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, copy.c_str());
  if (!ok || !MoveFileExW(copy.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(copy.c_str());
    return 0;
  }
  FinishListFileWrite(instance, settings, path);
  return 1;
}

int DeleteWatermarkWithPrompt(int n, DriverInstance* instance, HWND owner, BYTE* settings) {
  const std::u16string path = WatermarkListPath(instance);
  const int count = CountWatermarkItems(instance, path);
  if (count <= 0 || n < 1 || n > count) return 0;
  WCHAR text[kWatermarkTextChars + 1];
  GetWatermarkText(n, instance, text, std::size(text), path);
  const std::u16string caption = LoadLanguageString(WatermarkLanguage(instance), WSI_DeleteCaption);
  if (MessageBoxW(owner, text, caption.c_str(), MB_YESNO) != IDYES) return 0;
  return DeleteWatermarkRenumber(n, instance, settings, path);
}

void SeedWatermarkList(DriverInstance* instance, BYTE* settings) {
  const std::u16string path = WatermarkListPath(instance);
  if (path.empty()) return;
  const qz::ListFileLock lock(path);
  if (!lock.held() || !ReadValue(instance, ItemKey(1), path).empty()) return;
  if (!PrepareListFile(instance, settings, path)) return;
  const HMODULE language = WatermarkLanguage(instance);
  for (int n = 1; n <= kMaxWatermarkItems; ++n) {
    const std::u16string value = LoadLanguageString(language, UINT(WSI_FirstShipped - 1 + n));
    if (value.empty()) break;
    WriteValue(instance, ItemKey(n), value.c_str(), path);
  }
  FinishListFileWrite(instance, settings, path);
}

// ---------------------------------------------------------------- custom colours
COLORREF LoadCustomColor(int index, const DriverInstance* instance) {
  const std::u16string path = WatermarkListPath(instance);
  if (path.empty() || index < 0 || index > 15) return RGB(0, 0, 0);
  WCHAR buf[64] = {};
  const std::u16string key = u"Color" + qz::Widen(std::to_string(index));
  GetPrivateProfileStringW(kCustomColors, key.c_str(), u"", buf, std::size(buf), path.c_str());
  std::u16string_view v(buf);
  long long c[3];
  for (int i = 0; i < 3; ++i) {
    const size_t comma = i < 2 ? v.find(u',') : v.size();
    if (comma == std::u16string_view::npos || !ReadNumber(v.substr(0, comma), false, &c[i])) return RGB(0, 0, 0);
    v.remove_prefix(i < 2 ? comma + 1 : comma);
  }
  return RGB(Clamp(c[0], 0, 255), Clamp(c[1], 0, 255), Clamp(c[2], 0, 255));
}

BOOL SaveCustomColor(COLORREF color, int index, DriverInstance* instance, BYTE* settings) {
  if (index < 0 || index > 15) return FALSE;
  const std::u16string path = WatermarkListPath(instance);
  const qz::ListFileLock lock(path);
  if (!lock.held() || !PrepareListFile(instance, settings, path)) return FALSE;
  char value[32];
  std::snprintf(value, sizeof value, "%d,%d,%d", GetRValue(color), GetGValue(color), GetBValue(color));
  const std::u16string key = u"Color" + qz::Widen(std::to_string(index));
  const BOOL ok = WritePrivateProfileStringW(kCustomColors, key.c_str(), qz::Widen(value).c_str(), path.c_str());
  FinishListFileWrite(instance, settings, path);
  return ok;
}

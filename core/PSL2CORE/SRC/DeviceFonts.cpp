// The device-font table and the font database: resident fonts from the type-258
// records of the device-resource module, soft fonts from the font-database file that
// printer data names. Every record is checked against the bytes it lies in before it
// is used: the database is written outside the system, and a record that does not
// check out is dropped.
#include "DeviceFonts.h"

#include <qz/platform.h>
#include <qz/userfile.h>
#include <unistd.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

#include "CoreGlobals.h"
#include "DeviceTables.h"
#include "DrvHeap.h"
#include "PsPdev.h"
#include "SettingAccessors.h"
#include "mdlib/DriverInstance.h"

namespace {

// The most a font database holds: far more than the faces of any printer.
constexpr size_t kFontDatabaseMost = size_t(64) << 20;

DWORD U32(const BYTE* p, size_t at) {
  DWORD v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

bool Aligned(const void* p, size_t align) { return reinterpret_cast<uintptr_t>(p) % align == 0; }

// A NUL-terminated UTF-16 string at `offset` inside `size` bytes from `base`.
bool WideStringInside(const BYTE* base, size_t size, DWORD offset) {
  if (offset == 0) return true;  // no string
  if (offset % 2 != 0 || offset >= size) return false;
  for (size_t at = offset; at + 1 < size; at += 2)
    if (base[at] == 0 && base[at + 1] == 0) return true;
  return false;
}

// An array of `count` items of `item` bytes at `offset` inside `size`.
bool ArrayInside(size_t size, DWORD offset, DWORD count, size_t item) {
  if (count == 0) return true;
  return offset <= size && ULONGLONG(count) * item <= size - offset;
}

// The query hooks of the instance: the job query hook (slot 54) answers queries with a
// record, the event hook (slot 55) answers yes or no.
BOOL AskJobQuery(PsPdev* pdev, LONG kind, void* answer) {
  DriverInstance* in = pdev->pInstance;
  return in != nullptr && in->pfnJobQueryHook != nullptr &&
         in->pfnJobQueryHook(in, pdev, pdev->pSettings, nullptr, kind, answer) == 1;
}

}  // namespace

bool CheckDeviceFontRecord(const BYTE* r, size_t size) {
  if (r == nullptr || size < kDeviceFontRecordHeader || !Aligned(r, 4)) return false;
  // The name: ANSI, ending inside the record.
  const DWORD name = U32(r, DFR_NameOffset);
  if (name == 0 || name >= size || std::memchr(r + name, 0, size - name) == nullptr) return false;
  const DWORD kernCount = U32(r, DFR_KernCount), kernOffset = U32(r, DFR_KernOffset);
  if (!ArrayInside(size, kernOffset, kernCount, sizeof(FD_KERNINGPAIR)) || (kernCount && kernOffset % 2)) return false;
  const DWORD widthCount = U32(r, DFR_WidthCount), widthOffset = U32(r, DFR_WidthOffset);
  if (!ArrayInside(size, widthOffset, widthCount, sizeof(WORD)) || (widthCount && widthOffset % 2)) return false;
  // The IFIMETRICS and the names inside it.
  const DWORD ifiOffset = U32(r, DFR_IfiOffset);
  if (ifiOffset % 4 != 0 || ifiOffset > size || size - ifiOffset < sizeof(IFIMETRICS)) return false;
  const BYTE* ifi = r + ifiOffset;
  const DWORD cjThis = U32(ifi, offsetof(IFIMETRICS, cjThis));
  if (cjThis < sizeof(IFIMETRICS) || cjThis > size - ifiOffset) return false;
  for (size_t field : {offsetof(IFIMETRICS, dpwszFamilyName), offsetof(IFIMETRICS, dpwszStyleName),
                       offsetof(IFIMETRICS, dpwszFaceName), offsetof(IFIMETRICS, dpwszUniqueName)})
    if (!WideStringInside(ifi, cjThis, U32(ifi, field))) return false;
  if (U32(ifi, offsetof(IFIMETRICS, dpwszFaceName)) == 0) return false;
  const DWORD charSets = U32(ifi, offsetof(IFIMETRICS, dpCharSets));
  if (charSets != 0 && (charSets < sizeof(IFIMETRICS) || charSets >= cjThis)) return false;
  return true;
}

// ---------------------------------------------------------------- the font database
BOOL LoadFontDatabase(PsPdev* pdev) {
  if (pdev->fonts.pFontDatabase != nullptr) return TRUE;
  if (pdev->pInstance != nullptr && PsGetDownloadingFontFor(pdev->pInstance, pdev->pSettings) != 0) return TRUE;
  if (pdev->hPrinter == nullptr) return FALSE;
  WCHAR valueName[] = u"FontDataBase";
  DWORD type = 0, needed = 0;
  GetPrinterDataW(pdev->hPrinter, valueName, &type, nullptr, 0, &needed);
  if (needed < 2 * sizeof(WCHAR) || needed > 65536) return FALSE;
  std::vector<WCHAR> path(needed / sizeof(WCHAR) + 1, 0);
  if (GetPrinterDataW(pdev->hPrinter, valueName, &type, reinterpret_cast<BYTE*>(path.data()), needed, &needed) !=
          ERROR_SUCCESS ||
      path[0] == 0)
    return FALSE;
  // Read whole through the one bounded reader of every whole file: a pipe, a device, a
  // folder or a file past a database's limit is no database.
  const int fd = qz::OpenUserFileToRead(qz::HostPath(path.data()), nullptr);
  if (fd < 0) return FALSE;
  std::string bytes;
  const bool read = qz::ReadWholeFile(fd, kFontDatabaseMost, &bytes) == qz::WholeFile::kRead;
  ::close(fd);
  if (!read || bytes.empty()) return FALSE;
  auto* copy = static_cast<BYTE*>(DrvHeapAlloc(bytes.size()));
  if (copy == nullptr) return FALSE;
  std::memcpy(copy, bytes.data(), bytes.size());
  pdev->fonts.pFontDatabase = copy;
  pdev->fonts.cbFontDatabase = DWORD(bytes.size());
  return TRUE;
}

BOOL EnumFontDatabase(PsPdev* pdev, void* context, PFN_FontDatabaseCallback callback) {
  if (!LoadFontDatabase(pdev) || pdev->fonts.pFontDatabase == nullptr) return FALSE;
  BYTE* file = pdev->fonts.pFontDatabase;
  const size_t size = pdev->fonts.cbFontDatabase;
  if (size < kFontDatabaseHeader || std::memcmp(file + 16, "FONT", 4) != 0) return FALSE;
  BOOL answer = FALSE;
  DWORD entry = U32(file, 12);
  // Each entry must lie after the one before it, so that a chain that loops ends.
  size_t floor = kFontDatabaseHeader;
  while (entry != 0) {
    if (entry < floor || entry > size || size - entry < kFontDatabaseEntryHeader) break;
    const DWORD next = U32(file, entry), recordSize = U32(file, entry + 4);
    const size_t record = entry + kFontDatabaseEntryHeader;
    if (recordSize == 0 || recordSize > size - record) break;
    BYTE* r = file + record;
    if (recordSize < kDeviceFontRecordHeader || U32(r, DFR_Kind) != 1) break;
    // A record that does not check out is passed over.
    if (CheckDeviceFontRecord(r, recordSize)) {
      answer = callback(pdev, r, recordSize, context);
      if (!answer) break;
    }
    floor = record + recordSize;
    entry = next;
  }
  return answer;
}

WORD CountSoftFonts(PsPdev* pdev) {
  WORD count = 0;
  EnumFontDatabase(pdev, &count, [](PsPdev*, BYTE*, DWORD, void* context) -> BOOL {
    WORD& n = *static_cast<WORD*>(context);
    if (n == 0xFFFF) return FALSE;
    ++n;
    return TRUE;
  });
  pdev->fonts.cSoftFonts = count;
  return count;
}

namespace {

struct AddContext {
  DWORD next;  // the next entry index (1-based)
};

BOOL AppendSoftFont(PsPdev* pdev, BYTE* record, DWORD size, void* context) {
  auto* add = static_cast<AddContext*>(context);
  if (add->next > pdev->fonts.cDeviceFonts) return FALSE;
  DeviceFontEntry& e = pdev->fonts.pDeviceFontArray[add->next - 1];
  e = DeviceFontEntry{record, 0, nullptr, 0, kDeviceFontSoftFont, nullptr, size};
  const DWORD noClass = 0;
  std::memcpy(record + DFR_Class, &noClass, sizeof noClass);
  pdev->fonts.ppDeviceFonts[add->next] = &e;
  ++add->next;
  return TRUE;
}

}  // namespace

void AddSoftFonts(PsPdev* pdev) {
  if (pdev->fonts.cSoftFonts == 0) return;
  AddContext add{pdev->fonts.cResidentFonts + 1};
  EnumFontDatabase(pdev, &add, AppendSoftFont);
  // Fewer records than counted: the table ends with the last one added.
  pdev->fonts.cDeviceFonts = add.next - 1;
}

void FreeFontDatabase(PsPdev* pdev) {
  DrvHeapFree(pdev->fonts.pFontDatabase);
  pdev->fonts.pFontDatabase = nullptr;
  pdev->fonts.cbFontDatabase = 0;
}

// ---------------------------------------------------------------- the table
DWORD BuildDeviceFontTable(PsPdev* pdev) {
  FreeDeviceFontTable(pdev);
  struct Resident {
    const BYTE* record;
    DWORD size;
  };
  std::vector<Resident> resident;
  HANDLE module = pdev->pInstance ? pdev->pInstance->hFontResource : nullptr;
  if (module != nullptr) {
    DWORD allowed = 0xFFFFFFFF;
    DWORD mask = 0;
    if (AskJobQuery(pdev, 25, &mask)) allowed = mask;
    for (int id = 1;; ++id) {
      ULONG size = 0;
      const auto* r = static_cast<const BYTE*>(EngFindResource(module, id, kDeviceFontResourceType, &size));
      if (r == nullptr) break;
      if (!CheckDeviceFontRecord(r, size)) continue;
      const DWORD cls = U32(r, DFR_Class);
      if (cls == 0 || cls > 32 || !((allowed >> (cls - 1)) & 1)) continue;
      resident.push_back({r, size});
      if (U32(r, DFR_Flags) & kDeviceFontFlagFollows) {
        // The record that follows lies inside the same resource.
        const DWORD next = U32(r, DFR_NextOffset);
        if (next != 0 && next < size && CheckDeviceFontRecord(r + next, size - next))
          resident.push_back({r + next, DWORD(size - next)});
      }
    }
  }
  pdev->fonts.cResidentFonts = DWORD(resident.size());
  const WORD soft = CountSoftFonts(pdev);
  const DWORD total = pdev->fonts.cResidentFonts + soft;
  if (total == 0) {
    pdev->fonts.cSoftFonts = 0;
    return 0;
  }
  pdev->fonts.pDeviceFontArray = static_cast<DeviceFontEntry*>(DrvHeapAlloc(total * sizeof(DeviceFontEntry)));
  pdev->fonts.ppDeviceFonts = static_cast<DeviceFontEntry**>(DrvHeapAlloc((total + 1) * sizeof(DeviceFontEntry*)));
  if (pdev->fonts.pDeviceFontArray == nullptr || pdev->fonts.ppDeviceFonts == nullptr) {
    FreeDeviceFontTable(pdev);
    return 0;
  }
  std::memset(pdev->fonts.ppDeviceFonts, 0, (total + 1) * sizeof(DeviceFontEntry*));
  for (DWORD i = 0; i < pdev->fonts.cResidentFonts; ++i) {
    const BYTE* r = resident[i].record;
    const BYTE* table = FindDeviceTable(pdev, U32(r, DFR_MaskLow), U32(r, DFR_MaskHigh));
    pdev->fonts.pDeviceFontArray[i] = DeviceFontEntry{r, 0, nullptr, 0, 0, table, resident[i].size};
    pdev->fonts.ppDeviceFonts[i + 1] = &pdev->fonts.pDeviceFontArray[i];
  }
  pdev->fonts.cDeviceFonts = total;
  AddSoftFonts(pdev);
  return pdev->fonts.cDeviceFonts;
}

void FreeDeviceFontTable(PsPdev* pdev) {
  if (pdev->fonts.ppDeviceFonts != nullptr) {
    // Glyph sets built from device tables belong to their entries; the cached
    // code-page sets and the default set are the process's.
    for (DWORD f = 1; f <= pdev->fonts.cDeviceFonts; ++f) {
      DeviceFontEntry* e = pdev->fonts.ppDeviceFonts[f];
      if (e != nullptr && e->dwGlyphSetState == 1) DrvHeapFree(e->pGlyphSet);
    }
  }
  DrvHeapFree(pdev->fonts.ppDeviceFonts);
  DrvHeapFree(pdev->fonts.pDeviceFontArray);
  pdev->fonts.ppDeviceFonts = nullptr;
  pdev->fonts.pDeviceFontArray = nullptr;
  pdev->fonts.cDeviceFonts = 0;
  pdev->fonts.cResidentFonts = 0;
  pdev->fonts.cSoftFonts = 0;
}

DeviceFontEntry* DeviceFontAt(const PsPdev* pdev, ULONG face) {
  if (pdev == nullptr || pdev->fonts.ppDeviceFonts == nullptr || face == 0 || face > pdev->fonts.cDeviceFonts) return nullptr;
  return pdev->fonts.ppDeviceFonts[face];
}

const BYTE* DeviceFontRecordOf(PsPdev* pdev, ULONG face, DWORD* size) {
  const DeviceFontEntry* e = DeviceFontAt(pdev, face);
  if (e == nullptr) return nullptr;
  if (size) *size = e->cbRecord;
  return e->pRecord;
}

const IFIMETRICS* DeviceFontMetrics(PsPdev* pdev, ULONG face) {
  const BYTE* r = DeviceFontRecordOf(pdev, face);
  return r ? reinterpret_cast<const IFIMETRICS*>(r + U32(r, DFR_IfiOffset)) : nullptr;
}

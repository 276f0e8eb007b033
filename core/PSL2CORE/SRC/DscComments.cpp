// DSC font and data comments.
#include "DscComments.h"

#include <cstring>

#include "DrvHeap.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"

namespace {

BOOL Text(PsPdev* pdev, const char* text) {
  return PsWrite(pdev, text, static_cast<DWORD>(std::strlen(text)), kDataKindKeep);
}

// The PostScript name of device font `index`: the offset at byte 28 of its record,
// read only inside the record.
const char* DeviceFontName(const PsPdev* pdev, DWORD index, DWORD* length) {
  if (pdev->ppDeviceFonts == nullptr || index == 0 || index > pdev->cDeviceFonts) return nullptr;
  const DeviceFontEntry* e = pdev->ppDeviceFonts[index];
  if (e == nullptr || e->pRecord == nullptr || e->cbRecord < 32) return nullptr;
  DWORD offset;
  std::memcpy(&offset, e->pRecord + 28, sizeof offset);
  if (offset >= e->cbRecord) return nullptr;
  const char* name = reinterpret_cast<const char*>(e->pRecord + offset);
  const void* end = std::memchr(name, 0, e->cbRecord - offset);
  if (end == nullptr) return nullptr;
  *length = static_cast<DWORD>(static_cast<const char*>(end) - name);
  return name;
}

}  // namespace

void MarkDeviceFontUsed(PsPdev* pdev, DWORD index) {
  if (pdev == nullptr || pdev->pUsedFontBits == nullptr || index == 0 || index > pdev->cFonts) return;
  pdev->pUsedFontBits[(index - 1) / 32] |= 1u << ((index - 1) % 32);
}

BOOL IsDeviceFontUsed(const PsPdev* pdev, DWORD index) {
  if (pdev == nullptr || pdev->pUsedFontBits == nullptr || index == 0 || index > pdev->cFonts) return FALSE;
  return (pdev->pUsedFontBits[(index - 1) / 32] >> ((index - 1) % 32)) & 1;
}

BOOL EmitDocumentFonts(PsPdev* pdev, BOOL withValues) {
  if (pdev == nullptr) return FALSE;
  if (!withValues) {
    Text(pdev, "%%DocumentNeededFonts: (atend)\n");
    return Text(pdev, "%%DocumentSuppliedFonts: (atend)\n");
  }
  BOOL r = Text(pdev, "%%DocumentNeededFonts:\n");
  for (DWORD i = 1; i <= pdev->cDeviceFonts; ++i) {
    DWORD length = 0;
    const char* name = IsDeviceFontUsed(pdev, i) ? DeviceFontName(pdev, i, &length) : nullptr;
    if (name == nullptr) continue;
    Text(pdev, "%%+ ");
    PsWrite(pdev, name, length, kDataKindKeep);
    Text(pdev, "\n");
  }
  r = Text(pdev, "%%DocumentSuppliedFonts:\n");
  for (auto* f = static_cast<SuppliedFont*>(pdev->pSuppliedFonts); f != nullptr; f = f->pNext) {
    Text(pdev, "%%+ ");
    Text(pdev, f->szName);
    r = Text(pdev, "\n");
  }
  return r;
}

void AddSuppliedFont(PsPdev* pdev, const char* name) {
  if (pdev == nullptr || name == nullptr) return;
  for (auto* f = static_cast<SuppliedFont*>(pdev->pSuppliedFonts); f != nullptr; f = f->pNext)
    if (std::strcmp(f->szName, name) == 0) return;
  const size_t n = std::strlen(name);
  auto* node = static_cast<SuppliedFont*>(DrvHeapAlloc(sizeof(SuppliedFont) + n));
  if (node == nullptr) return;
  std::memcpy(node->szName, name, n + 1);
  node->pNext = static_cast<SuppliedFont*>(pdev->pSuppliedFonts);
  pdev->pSuppliedFonts = node;
}

void FreeSuppliedFonts(PsPdev* pdev) {
  if (pdev == nullptr) return;
  auto* f = static_cast<SuppliedFont*>(pdev->pSuppliedFonts);
  while (f != nullptr) {
    SuppliedFont* next = f->pNext;
    DrvHeapFree(f);
    f = next;
  }
  pdev->pSuppliedFonts = nullptr;
}

BOOL BeginFont(PsPdev* pdev, const char* name) {
  if (pdev == nullptr || name == nullptr) return FALSE;
  if (PsGetDownloadingFont(pdev) == 0) {
    Text(pdev, "/");
    Text(pdev, name);
    Text(pdev, " addfontnm tsg");
  }
  Text(pdev, "\n%%BeginFont: ");
  Text(pdev, name);
  return Text(pdev, "\n");
}

BOOL EndFont(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  BOOL r = Text(pdev, "%%EndFont\n");
  if (PsGetDownloadingFont(pdev) == 0) r = Text(pdev, "fsg\n");
  return r;
}

BOOL IncludeFont(PsPdev* pdev, const char* name) {
  if (pdev == nullptr || name == nullptr) return FALSE;
  Text(pdev, "%%IncludeFont: ");
  Text(pdev, name);
  return Text(pdev, "\n");
}

BOOL BeginData(PsPdev* pdev, DWORD width, DWORD height, INT32 filters, DWORD extra) {
  if (pdev == nullptr || PsGetDSC(pdev) < 2) return TRUE;
  const ULONGLONG pixels = static_cast<ULONGLONG>(width) * height;
  bool counted = true;
  ULONGLONG c = 0;
  if (filters == -1) {
    c = pixels * 2;
  } else if (filters & 0xCD) {
    counted = false;
  } else if (filters & 2) {
    c = (pixels + 3) / 4 * 5 + 2;
  } else {
    c = pixels * 2;
  }
  Text(pdev, "%%BeginData");
  if (counted) {
    char number[24];
    const ULONGLONG total = c + (c + 249) / 250 + extra;
    // Decimal text whatever the writer's binary-token switch says.
    int n = 0;
    char digits[24];
    ULONGLONG v = total;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    int k = 0;
    number[k++] = ' ';
    while (n > 0) number[k++] = digits[--n];
    number[k] = 0;
    Text(pdev, number);
    Text(pdev, " Ascii Bytes");
  }
  return Text(pdev, "\n");
}

BOOL EndData(PsPdev* pdev) {
  if (pdev == nullptr || PsGetDSC(pdev) < 2) return TRUE;
  return Text(pdev, "\n%%EndData\n");
}

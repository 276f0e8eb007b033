// The job's DSC comments about fonts and binary data: the fonts the document needs
// from the printer and those it supplies, the brackets around each downloaded font,
// the inclusion of printer fonts, and the size of image data.
#pragma once

#include <windows.h>

struct PsPdev;

// A downloaded font's name, newest first, each name once.
struct SuppliedFont {
  SuppliedFont* pNext;
  char szName[1];  // NUL-terminated, allocated to its length
};

// Without values (the header): the two "(atend)" comments. With values (the
// trailer): the device fonts whose used bit is set, in index order, then the supplied
// fonts from the newest.
BOOL EmitDocumentFonts(PsPdev* pdev, BOOL withValues);
// The used bit of device font `index` (1-based): bit index - 1 of the PDEV's set.
void MarkDeviceFontUsed(PsPdev* pdev, DWORD index);
BOOL IsDeviceFontUsed(const PsPdev* pdev, DWORD index);
// Prepends the name unless the list holds it; an allocation failure leaves the list.
void AddSuppliedFont(PsPdev* pdev, const char* name);
void FreeSuppliedFonts(PsPdev* pdev);
BOOL BeginFont(PsPdev* pdev, const char* name);
BOOL EndFont(PsPdev* pdev);
BOOL IncludeFont(PsPdev* pdev, const char* name);
// filters: the kinds of the output filters the data goes through (-1: hex).
BOOL BeginData(PsPdev* pdev, DWORD width, DWORD height, INT32 filters, DWORD extra);
BOOL EndData(PsPdev* pdev);

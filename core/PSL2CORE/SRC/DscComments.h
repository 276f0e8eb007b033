// The job's DSC comments about resources, fonts and binary data: the resources and
// fonts the document needs from the printer and those it supplies (in the trailer,
// and per page in each page's trailer), the brackets around each downloaded font, the
// inclusion of printer fonts, the size of image data, and text written into DSC
// comments and PostScript strings.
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
// The brackets of a font's definition or of glyphs added to it; while a download
// writes to the document setup they choose the font's section there instead
// (`composite`: a composite font, placed after its descendants). The name joins the
// supplied fonts.
BOOL BeginFont(PsPdev* pdev, const char* name, BOOL composite = FALSE);
BOOL EndFont(PsPdev* pdev);
BOOL IncludeFont(PsPdev* pdev, const char* name);
// filters: the kinds of the output filters the data goes through (-1: hex). Writes
// DSC's "%%BeginData: <count> Hex|ASCII Bytes" (with fDSC 2 or more); data whose size
// cannot be told ahead (binary or compressing filters) gets no bracket, and EndData
// then writes nothing either.
BOOL BeginData(PsPdev* pdev, DWORD width, DWORD height, INT32 filters, DWORD extra);
BOOL EndData(PsPdev* pdev);

// A stretch of data whose size is known only once it is written (encoded, compressed or
// raw binary): the bytes are collected on top of the output chain, then written with a
// "%%BeginData: <count> Binary|ASCII|Hex Bytes" line that counts exactly the bytes up
// to "%%EndData" (whenever the job writes DSC comments; without them the bytes go out
// as they are).
struct OutputFilter;
struct CountedData {
  OutputFilter* pPrevious;  // the head to pop back to
  void* pBytes;             // what was collected
  CountedData* pOuter;      // the collection this one interrupts
};
// Puts the collector on the chain; FALSE, with nothing changed, when it cannot.
BOOL BeginCountedData(PsPdev* pdev, CountedData* data);
// Bytes collected so far.
DWORD CountedDataSize(const CountedData* data);
// Forgets what was collected: the stretch is begun again.
void DiscardCountedData(CountedData* data);
// Frees what was collected without writing it (a PDEV going away).
void FreeCountedData(CountedData* data);
// Takes the collector off and writes the first cbBefore bytes, the bracket line, the
// rest, and the bracket's end.
BOOL EndCountedData(PsPdev* pdev, CountedData* data, DWORD cbBefore);

// ---------------------------------------------------------------- resources
// How the job uses a resource.
enum DscResourceUse : DWORD {
  kDscResourceNeeded = 0,    // the printer must hold it
  kDscResourceSupplied = 1,  // the job carries it
};

// Records a resource of the job as DSC names it: its type ("procset", "font", ...)
// and the rest of its resource line (the name, for a procedure set also its version
// and revision). The trailer lists every resource once under
// "%%DocumentNeededResources:" or "%%DocumentSuppliedResources:"; while a page is
// open, the page's trailer lists it under "%%PageResources:". Text that is empty or
// holds bytes outside 32..126 is not recorded.
void NoteDscResource(PsPdev* pdev, DWORD use, const char* type, const char* name);
// A font the job uses (for the text code): a printer-resident font is needed, a
// downloaded one supplied. Call it when the font is selected for drawing, so that the
// page that draws with it lists it too.
void NoteFontUse(PsPdev* pdev, const char* name, BOOL supplied);
// Records the resources that PostScript text written to the job brings: each line
// that begins "%%BeginResource: " (supplied) or "%%IncludeResource: " (needed).
void NoteResourceLines(PsPdev* pdev, const char* text, size_t cb);

// The trailer's resource lists, each resource once, first on the keyword's line and
// the others on "%%+ " lines.
BOOL EmitDocumentResources(PsPdev* pdev);
// The page's header: "%%Page:" with its label and ordinal and the promise of its
// resources; the page's resource list starts empty.
BOOL EmitPageLabel(PsPdev* pdev, DWORD number);
// The trailer of a page whose header promised its resources: "%%PageTrailer" and the
// resources the page used. FALSE when no page is open.
BOOL EmitPageTrailer(PsPdev* pdev);
void FreeDscResources(PsPdev* pdev);
// A job moving to a new PDEV (ResetPDEV) takes its resource lists along.
void MoveDscResources(PsPdev* to, PsPdev* from);

// ---------------------------------------------------------------- text
// The rules by which a text field of the job (its title, a setting's text) is
// escaped where it is written: as it stands (a PJL line's text, its bytes outside a
// character each replaced by one '*'; plain DSC text), or as the text of a PostScript
// string. And the room each place gives the field once escaped: a DSC comment's
// argument and a PostScript string in a setup line keep their lines within DSC's 255
// characters.
enum class TextRule { AsItStands, PsString };
constexpr size_t kDscTextRoom = 240;      // after "%%Title: "
constexpr size_t kSetupStringRoom = 208;  // between "statusdict begin statusdict /jobname (" and ") put end"
constexpr size_t kPjlTextRoom = 240;
// How many of the first `cb` bytes of the UTF-8 text `text` take at most `room`
// characters once escaped by `rule`, cut at a character's boundary: a character is
// taken whole or not at all (a byte of no character counts as one of its own). Every
// writer of a text field cuts it here.
size_t FittingTextBytes(const char* text, size_t cb, TextRule rule, size_t room);
// Text inside a PostScript string literal: parentheses and the backslash get a
// backslash, bytes outside 32..126 become octal escapes.
INT32 WritePsStringText(PsPdev* pdev, const char* text, size_t cb);
// Text as the argument of a DSC comment: as it stands, or as a PostScript string
// when it begins with a parenthesis or a blank or holds a byte outside printable ASCII
// (so that readers take it whole); cut to kDscTextRoom characters as written.
INT32 WriteDscText(PsPdev* pdev, const char* text, size_t cb);

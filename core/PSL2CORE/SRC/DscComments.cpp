// DSC font and data comments.
#include "DscComments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DrvHeap.h"
#include "OutputFilter.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"

namespace {

// Writes the DSC comments for fonts, resources and data blocks, and keeps the records those
// comments are made from. Font and resource notes all end in Note, which adds them to the
// document's list and, between EmitPageLabel and EmitPageTrailer, to the page's list as well. Data
// is bracketed either by BeginData with a size computed ahead, or by BeginCountedData and
// EndCountedData, which hold the output back through a filter until its size is known. The state
// lives in the PDEV's dsc and fonts members, and each begin call must be paired with its end call.
BOOL Text(PsPdev* pdev, const char* text) {
  return PsWrite(pdev, text, static_cast<DWORD>(std::strlen(text)), kDataKindKeep);
}

// The PostScript name of device font `index`: the offset at byte 28 of its record,
// read only inside the record.
const char* DeviceFontName(const PsPdev* pdev, DWORD index, DWORD* length) {
  // Font numbers start at 1 and index the pointer array directly, so its slot 0 is not a font.
  if (pdev->fonts.ppDeviceFonts == nullptr || index == 0 || index > pdev->fonts.cDeviceFonts) return nullptr;
  const DeviceFontEntry* e = pdev->fonts.ppDeviceFonts[index];
  if (e == nullptr || e->pRecord == nullptr || e->cbRecord < 32) return nullptr;
  DWORD offset;
  // Copied bytewise because the record need not be aligned for a DWORD. The size test above
  // guarantees that bytes 28-31 exist.
  std::memcpy(&offset, e->pRecord + 28, sizeof offset);
  if (offset >= e->cbRecord) return nullptr;
  const char* name = reinterpret_cast<const char*>(e->pRecord + offset);
  // The terminator must lie inside the record, so callers may treat the result as an ordinary C
  // string.
  const void* end = std::memchr(name, 0, e->cbRecord - offset);
  if (end == nullptr) return nullptr;
  *length = static_cast<DWORD>(static_cast<const char*>(end) - name);
  return name;
}

}  // namespace

void MarkDeviceFontUsed(PsPdev* pdev, DWORD index) {
  // The bound is cFonts, whereas DeviceFontName stops at cDeviceFonts. A number between the two
  // gets its bit but no name and so no resource note.
  if (pdev == nullptr || pdev->fonts.pUsedFontBits == nullptr || index == 0 || index > pdev->fonts.cFonts) return;
  // Bits are counted from 0 although font numbers start at 1: font 33 is bit 0 of word 1.
  pdev->fonts.pUsedFontBits[(index - 1) / 32] |= 1u << ((index - 1) % 32);
  DWORD length = 0;
  const char* name = DeviceFontName(pdev, index, &length);
  if (name != nullptr) NoteFontUse(pdev, name, FALSE);
}

BOOL IsDeviceFontUsed(const PsPdev* pdev, DWORD index) {
  if (pdev == nullptr || pdev->fonts.pUsedFontBits == nullptr || index == 0 || index > pdev->fonts.cFonts) return FALSE;
  return (pdev->fonts.pUsedFontBits[(index - 1) / 32] >> ((index - 1) % 32)) & 1;
}

BOOL EmitDocumentFonts(PsPdev* pdev, BOOL withValues) {
  if (pdev == nullptr) return FALSE;
  if (!withValues) {
    // The header form only promises the lists; a later call with withValues set has to deliver
    // them in the trailer.
    Text(pdev, "%%DocumentNeededFonts: (atend)\n");
    return Text(pdev, "%%DocumentSuppliedFonts: (atend)\n");
  }
  BOOL r = Text(pdev, "%%DocumentNeededFonts:\n");
  for (DWORD i = 1; i <= pdev->fonts.cDeviceFonts; ++i) {
    DWORD length = 0;
    // A used font whose record yields no name is left out of the list.
    const char* name = IsDeviceFontUsed(pdev, i) ? DeviceFontName(pdev, i, &length) : nullptr;
    if (name == nullptr) continue;
    Text(pdev, "%%+ ");
    PsWrite(pdev, name, length, kDataKindKeep);
    Text(pdev, "\n");
  }
  r = Text(pdev, "%%DocumentSuppliedFonts:\n");
  // AddSuppliedFont puts new names in front, so the list comes out with the latest font first.
  for (auto* f = pdev->fonts.pSuppliedFonts; f != nullptr; f = f->pNext) {
    Text(pdev, "%%+ ");
    Text(pdev, f->szName);
    r = Text(pdev, "\n");
  }
  return r;
}

void AddSuppliedFont(PsPdev* pdev, const char* name) {
  if (pdev == nullptr || name == nullptr) return;
  // Must come before the duplicate check: a font already supplied to the document may still be new
  // to the current page's list. Append filters its own duplicates.
  NoteFontUse(pdev, name, TRUE);
  for (auto* f = pdev->fonts.pSuppliedFonts; f != nullptr; f = f->pNext)
    if (std::strcmp(f->szName, name) == 0) return;
  const size_t n = std::strlen(name);
  auto* node = static_cast<SuppliedFont*>(DrvHeapAlloc(sizeof(SuppliedFont) + n));
  // Without memory the font is missing from the supplied-fonts list, but the job goes on.
  if (node == nullptr) return;
  std::memcpy(node->szName, name, n + 1);
  node->pNext = pdev->fonts.pSuppliedFonts;
  pdev->fonts.pSuppliedFonts = node;
}

void FreeSuppliedFonts(PsPdev* pdev) {
  if (pdev == nullptr) return;
  auto* f = pdev->fonts.pSuppliedFonts;
  while (f != nullptr) {
    // The link is read before the node that holds it is freed.
    SuppliedFont* next = f->pNext;
    DrvHeapFree(f);
    f = next;
  }
  pdev->fonts.pSuppliedFonts = nullptr;
}

BOOL BeginFont(PsPdev* pdev, const char* name, BOOL composite) {
  if (pdev == nullptr || name == nullptr) return FALSE;
  // Every font the job defines is one it supplies, a composite font's descendants too.
  AddSuppliedFont(pdev, name);
  if (WritingSetupFonts(pdev)) {
    // The setup brackets the font once, around its definition and every glyph added.
    SelectSetupFontSection(pdev, name, composite);
    return TRUE;
  }
  // EndFont makes the same test to decide on the closing "fsg", so the downloading font must not
  // change between the two calls.
  if (PsGetDownloadingFont(pdev) == 0) {
    Text(pdev, "/");
    Text(pdev, name);
    Text(pdev, " addfontnm tsg");
  }
  Text(pdev, "\n%%BeginFont: ");
  Text(pdev, name);
  NoteFontUse(pdev, name, TRUE);
  return Text(pdev, "\n");
}

BOOL EndFont(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  // Mirrors BeginFont, which wrote no bracket of its own in this state.
  if (WritingSetupFonts(pdev)) return TRUE;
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
  if (pdev == nullptr) return TRUE;
  // Cleared before any early return, so that the matching EndData writes nothing when no bracket
  // was opened.
  pdev->dsc.fDataBracketOpen = 0;
  if (PsGetDSC(pdev) < 2) return TRUE;
  // Widened before the multiplication, because 32 bits could overflow for a large image.
  const ULONGLONG pixels = static_cast<ULONGLONG>(width) * height;
  ULONGLONG c = 0;
  const char* type = "Hex";
  // Has to be tested first: -1 has every bit set and would otherwise match the mask tests below.
  if (filters == -1) {
    c = pixels * 2;
  } else if (filters & 0xCD) {
    // RunLength, TBCP, LZW, DCT or Flate: the size is not known ahead, and DSC's
    // bracket needs it. The data goes without one.
    return TRUE;
  } else if (filters & 2) {
    // Five characters for each started group of four, plus two at the end: 100 pixels give 25 * 5
    // + 2 = 127.
    c = (pixels + 3) / 4 * 5 + 2;
    type = "ASCII";
  } else {
    c = pixels * 2;
  }
  // For 1000 pixels in the Hex case c is 2000, which needs 8 line ends, so the total is 2008 plus
  // `extra`. The caller's lines must really break at 250 characters for the number to hold.
  const ULONGLONG total = c + (c + 249) / 250 + extra;  // one line end per 250 characters
  // Decimal text whatever the writer's binary-token switch says.
  char digits[24];
  int n = 0;
  ULONGLONG v = total;
  // Digits come out lowest first and are reversed below. The loop runs at least once, so 0 prints
  // as "0"; the 24-byte buffers hold the 20 digits of the largest 64-bit value.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  char number[24];
  int k = 0;
  while (n > 0) number[k++] = digits[--n];
  number[k] = 0;
  Text(pdev, "%%BeginData: ");
  Text(pdev, number);
  Text(pdev, " ");
  Text(pdev, type);
  pdev->dsc.fDataBracketOpen = 1;
  return Text(pdev, " Bytes\n");
}

BOOL EndData(PsPdev* pdev) {
  if (pdev == nullptr || !pdev->dsc.fDataBracketOpen) return TRUE;
  pdev->dsc.fDataBracketOpen = 0;
  return Text(pdev, "\n%%EndData\n");
}

namespace {

// The bytes the pass-through filter hands on go to the PDEV's innermost counted data
// (kept on the PDEV, not in thread-local storage: the core is loaded and freed per job).
void Collect(PsPdev* pdev, DWORD, const BYTE* pb, DWORD cb) {
  // Bytes that arrive while no buffer is attached are dropped.
  CountedData* collecting = pdev != nullptr ? pdev->dsc.pCountedData : nullptr;
  if (collecting != nullptr && collecting->pBytes != nullptr)
    static_cast<std::string*>(collecting->pBytes)->append(reinterpret_cast<const char*>(pb), cb);
}

// DSC's data types: Hex for hex digits only, ASCII for 7-bit text, else Binary.
const char* DataType(const std::string& s, size_t from) {
  bool hex = true;
  for (size_t i = from; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // White space counts for neither type, so line breaks do not turn hex data into ASCII.
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') continue;
    if (c < 32 || c > 126) return "Binary";
    // '>' is allowed because it marks the end of hex data in PostScript. "4865>" is Hex, while
    // "4865~>" is ASCII because of the tilde.
    if (!std::isxdigit(c) && c != '>') hex = false;
  }
  return hex ? "Hex" : "ASCII";
}

}  // namespace

// `data` must stay in place until EndCountedData: the PDEV keeps a pointer to it, and blocks nest
// through pOuter.
BOOL BeginCountedData(PsPdev* pdev, CountedData* data) {
  if (pdev == nullptr || data == nullptr) return FALSE;
  data->pBytes = new (std::nothrow) std::string();
  if (data->pBytes == nullptr) return FALSE;
  // Static, so that the address given to the filter outlives this call.
  static const PassThroughTarget target{Collect, 0};
  if (!PushOutputFilter(pdev, FILTER_PASSTHROUGH, &target, &data->pPrevious)) {
    delete static_cast<std::string*>(data->pBytes);
    data->pBytes = nullptr;
    return FALSE;
  }
  // Linked in only once the filter is in place, so a failed push leaves the outer block collecting
  // as before.
  data->pOuter = pdev->dsc.pCountedData;
  pdev->dsc.pCountedData = data;
  return TRUE;
}

DWORD CountedDataSize(const CountedData* data) {
  return data && data->pBytes ? static_cast<DWORD>(static_cast<std::string*>(data->pBytes)->size()) : 0;
}

void DiscardCountedData(CountedData* data) {
  // Empties the buffer but keeps it attached, so collection goes on from zero.
  if (data && data->pBytes) static_cast<std::string*>(data->pBytes)->clear();
}

void FreeCountedData(CountedData* data) {
  if (data == nullptr) return;
  // Releases the buffer only; the filter and the link in the PDEV are EndCountedData's to undo.
  // Collect ignores a block whose pBytes is NULL.
  delete static_cast<std::string*>(data->pBytes);
  data->pBytes = nullptr;
}

BOOL EndCountedData(PsPdev* pdev, CountedData* data, DWORD cbBefore) {
  if (pdev == nullptr || data == nullptr || data->pBytes == nullptr) return FALSE;
  // The filter must go and the outer block must be back in place before anything is written, or
  // the output below would be collected into this buffer again. For a nested block, it then
  // reaches the outer one.
  PopOutputFilters(pdev, data->pPrevious);
  pdev->dsc.pCountedData = data->pOuter;
  std::string* bytes = static_cast<std::string*>(data->pBytes);
  data->pBytes = nullptr;
  // The first cbBefore bytes are written ahead of the bracket and not counted; a value beyond the
  // collected size means all of them.
  const size_t before = std::min<size_t>(cbBefore, bytes->size());
  BOOL r = TRUE;
  if (before > 0) r = PsWrite(pdev, bytes->data(), static_cast<DWORD>(before), kDataKindKeep);
  const bool bracket = PsGetDSC(pdev) > 0 && bytes->size() > before;
  if (bracket) {
    // A DSC comment is recognised only at the start of a line.
    if (before > 0 && (*bytes)[before - 1] != '\n') Text(pdev, "\n");
    // The count runs to "%%EndData": the data and the line end that closes it.
    char line[96];
    // With 500 bytes collected and 100 of them before the bracket, the count is 400 + 1 = 401.
    // Only the part inside the bracket decides the type.
    std::snprintf(line, sizeof line, "%%%%BeginData: %llu %s Bytes\n",
                  static_cast<unsigned long long>(bytes->size() - before + 1), DataType(*bytes, before));
    Text(pdev, line);
  }
  if (bytes->size() > before)
    r = PsWrite(pdev, bytes->data() + before, static_cast<DWORD>(bytes->size() - before), kDataKindKeep);
  if (bracket) r = Text(pdev, "\n%%EndData\n");
  delete bytes;
  return r;
}

// ---------------------------------------------------------------- resources
struct DscResource {
  DscResource* pNext;      // in the order noted
  DscResource* pHashNext;  // in its bucket
  DWORD dwUse;
  // Kept so that Rehash can redistribute the nodes without reading their texts again.
  DWORD dwHash;
  char szText[1];  // "type name ...", NUL-terminated, allocated to its length
};

// The resources of a job or a page, in the order noted, with a hash of them, so that
// noting one more costs the same however long the job has run.
struct DscResourceList {
  DscResource* pHead;
  DscResource* pTail;
  DscResource** ppBuckets;
  DWORD cBuckets;  // a power of two, or 0 before the first entry
  DWORD cEntries;
};

namespace {

DWORD HashOf(DWORD use, const char* text) {
  // FNV-1a with the use mixed into the start value, so the same text noted as needed and as
  // supplied makes two separate entries.
  DWORD h = 2166136261u ^ use;
  for (const char* p = text; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h;
}

DscResource* Find(DscResourceList* list, DWORD use, const char* text) {
  const DscResourceList* l = list;
  if (l == nullptr || l->cBuckets == 0) return nullptr;
  const DWORD h = HashOf(use, text);
  // The mask works as a modulo only because cBuckets is a power of two. Use and text are still
  // compared, since different entries can share a hash.
  for (DscResource* r = l->ppBuckets[h & (l->cBuckets - 1)]; r != nullptr; r = r->pHashNext)
    if (r->dwHash == h && r->dwUse == use && std::strcmp(r->szText, text) == 0) return r;
  return nullptr;
}

// Doubles the buckets; false when they cannot be allocated (the old ones stay).
bool Rehash(DscResourceList* l) {
  const DWORD count = l->cBuckets ? l->cBuckets * 2 : 16;
  auto** buckets = static_cast<DscResource**>(DrvHeapAllocZeroed(count * sizeof(DscResource*)));
  if (buckets == nullptr) return false;
  // Walks the list in noted order, not the old buckets; the new chains are complete before the old
  // array is freed.
  for (DscResource* r = l->pHead; r != nullptr; r = r->pNext) {
    DscResource** bucket = &buckets[r->dwHash & (count - 1)];
    r->pHashNext = *bucket;
    *bucket = r;
  }
  DrvHeapFree(l->ppBuckets);
  l->ppBuckets = buckets;
  l->cBuckets = count;
  return true;
}

// Appends the resource unless the list holds it; an allocation failure leaves the
// list as it is.
void Append(DscResourceList** list, DWORD use, const char* text, size_t n) {
  // Find compares with strcmp, so `text` must be NUL-terminated although its length n is passed
  // too.
  if (Find(*list, use, text) != nullptr) return;
  DscResourceList* l = *list;
  if (l == nullptr) {
    l = static_cast<DscResourceList*>(DrvHeapAllocZeroed(sizeof(DscResourceList)));
    if (l == nullptr) return;
    *list = l;
  }
  // Grows once there are as many entries as buckets: 16, 32, 64 and so on. If growing fails the
  // old buckets serve on with longer chains; only a list that has none yet must give up.
  if (l->cEntries >= l->cBuckets && !Rehash(l) && l->cBuckets == 0) return;
  // The one character in szText already makes room for the NUL, so n more bytes are enough.
  auto* node = static_cast<DscResource*>(DrvHeapAlloc(sizeof(DscResource) + n));
  if (node == nullptr) return;
  node->pNext = nullptr;
  node->dwUse = use;
  std::memcpy(node->szText, text, n);
  node->szText[n] = 0;
  node->dwHash = HashOf(use, node->szText);
  DscResource** bucket = &l->ppBuckets[node->dwHash & (l->cBuckets - 1)];
  node->pHashNext = *bucket;
  *bucket = node;
  // The tail link keeps the noted order, which is the order EmitList prints.
  if (l->pTail != nullptr) l->pTail->pNext = node;
  else l->pHead = node;
  l->pTail = node;
  ++l->cEntries;
}

DscResource* First(DscResourceList* list) { return list ? list->pHead : nullptr; }

void FreeList(DscResourceList** list) {
  DscResourceList* l = *list;
  if (l == nullptr) return;
  DscResource* r = l->pHead;
  while (r != nullptr) {
    DscResource* next = r->pNext;
    DrvHeapFree(r);
    r = next;
  }
  DrvHeapFree(l->ppBuckets);
  DrvHeapFree(l);
  *list = nullptr;
}

bool PrintableText(const char* p, size_t n) {
  // An empty type or name counts as unprintable, which makes Note drop incomplete entries.
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) < 32 || static_cast<unsigned char>(p[i]) > 126) return false;
  return true;
}

// Records "type name" (the two joined by one blank), trimmed of blanks.
void Note(PsPdev* pdev, DWORD use, const char* type, size_t cbType, const char* name, size_t cbName) {
  while (cbName > 0 && name[0] == ' ') ++name, --cbName;
  while (cbName > 0 && name[cbName - 1] == ' ') --cbName;
  // Control characters, line ends above all, would break the comment line the text ends up in. The
  // limit of 240 leaves room in text[256] for the blank and the NUL.
  if (!PrintableText(type, cbType) || !PrintableText(name, cbName) || cbType + cbName > 240) return;
  char text[256];
  std::memcpy(text, type, cbType);
  text[cbType] = ' ';
  std::memcpy(text + cbType + 1, name, cbName);
  const size_t n = cbType + 1 + cbName;
  text[n] = 0;
  Append(&pdev->dsc.pDocResources, use, text, n);
  // The flag is set only between EmitPageLabel and EmitPageTrailer; resources noted outside a page
  // go to the document alone.
  if (pdev->dsc.fPageTrailerDue) Append(&pdev->dsc.pPageResources, use, text, n);
}

BOOL EmitList(PsPdev* pdev, const char* keyword, DscResourceList* list, bool byUse, DWORD use) {
  BOOL r = Text(pdev, keyword);
  bool first = true;
  for (DscResource* e = First(list); e != nullptr; e = e->pNext) {
    // With byUse set one list serves two comments, each printing its own share. Without it, a
    // needed entry gives way to its supplied twin, which is found by flipping bit 0 of the use.
    if (byUse && e->dwUse != use) continue;
    // A resource seen both ways is listed once per page.
    if (!byUse && Find(list, e->dwUse ^ 1, e->szText) != nullptr && e->dwUse == kDscResourceNeeded) continue;
    // The first entry shares the keyword's line and the others get continuation lines:
    // "%%PageResources: font A", then "%%+ font B".
    Text(pdev, first ? " " : "%%+ ");
    Text(pdev, e->szText);
    Text(pdev, "\n");
    if (first) first = false;
  }
  // With nothing to list, the keyword line still has to be closed.
  if (first) r = Text(pdev, "\n");
  return r;
}

}  // namespace

void NoteDscResource(PsPdev* pdev, DWORD use, const char* type, const char* name) {
  if (pdev == nullptr || type == nullptr || name == nullptr || use > kDscResourceSupplied) return;
  Note(pdev, use, type, std::strlen(type), name, std::strlen(name));
}

void NoteFontUse(PsPdev* pdev, const char* name, BOOL supplied) {
  NoteDscResource(pdev, supplied ? kDscResourceSupplied : kDscResourceNeeded, "font", name);
}

void NoteResourceLines(PsPdev* pdev, const char* text, size_t cb) {
  if (pdev == nullptr || text == nullptr) return;
  static constexpr struct {
    const char* keyword;
    DWORD use;
  } kLines[] = {{"%%BeginResource:", kDscResourceSupplied}, {"%%IncludeResource:", kDscResourceNeeded}};
  // Each call scans its buffer alone and by length, so no NUL is needed, but a comment split over
  // two calls is not recognised as one.
  size_t at = 0;
  while (at < cb) {
    size_t end = at;
    while (end < cb && text[end] != '\n' && text[end] != '\r') ++end;
    const char* line = text + at;
    const size_t n = end - at;
    for (const auto& k : kLines) {
      const size_t kn = std::strlen(k.keyword);
      // The keyword must open the line and have something after it.
      if (n <= kn || std::memcmp(line, k.keyword, kn) != 0) continue;
      size_t p = kn;
      while (p < n && line[p] == ' ') ++p;
      const size_t typeStart = p;
      while (p < n && line[p] != ' ') ++p;
      // "%%BeginResource: procset Abc 1.0 0" gives type "procset" and name "Abc 1.0 0". The blank
      // in front of the name is trimmed by Note, which also drops a line without a name.
      Note(pdev, k.use, line + typeStart, p - typeStart, line + p, n - p);
    }
    // Steps over one line-end character. A CR LF pair therefore produces an empty line in between,
    // which matches no keyword.
    at = end + 1;
  }
}

BOOL EmitDocumentResources(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  EmitList(pdev, "%%DocumentNeededResources:", pdev->dsc.pDocResources, true, kDscResourceNeeded);
  return EmitList(pdev, "%%DocumentSuppliedResources:", pdev->dsc.pDocResources, true, kDscResourceSupplied);
}

BOOL EmitPageLabel(PsPdev* pdev, DWORD number) {
  if (pdev == nullptr) return FALSE;
  // Leftovers of a page that never got its trailer are dropped, so they cannot show up under the
  // new page.
  FreeList(&pdev->dsc.pPageResources);
  pdev->dsc.fPageTrailerDue = 1;
  PsPrintf(pdev, "%%%%Page: %d %d", static_cast<INT32>(number), static_cast<INT32>(number));
  // Promises a list that EmitPageTrailer has to write at the end of the page.
  return Text(pdev, "\n%%PageResources: (atend)\n");
}

BOOL EmitPageTrailer(PsPdev* pdev) {
  // Without an open page nothing is written, so a second call for the same page returns FALSE.
  if (pdev == nullptr || !pdev->dsc.fPageTrailerDue) return FALSE;
  Text(pdev, "%%PageTrailer\n");
  const BOOL r = EmitList(pdev, "%%PageResources:", pdev->dsc.pPageResources, false, 0);
  pdev->dsc.fPageTrailerDue = 0;
  FreeList(&pdev->dsc.pPageResources);
  return r;
}

void FreeDscResources(PsPdev* pdev) {
  if (pdev == nullptr) return;
  FreeList(&pdev->dsc.pDocResources);
  FreeList(&pdev->dsc.pPageResources);
  pdev->dsc.fPageTrailerDue = 0;
}

void MoveDscResources(PsPdev* to, PsPdev* from) {
  if (to == nullptr || from == nullptr) return;
  // The target's own lists are freed first, since their pointers are about to be overwritten.
  FreeDscResources(to);
  to->dsc.pDocResources = from->dsc.pDocResources;
  to->dsc.pPageResources = from->dsc.pPageResources;
  to->dsc.fPageTrailerDue = from->dsc.fPageTrailerDue;
  // The source lets go of the lists, so that freeing both PDEVs later does not free them twice.
  from->dsc.pDocResources = from->dsc.pPageResources = nullptr;
  from->dsc.fPageTrailerDue = 0;
}

// ---------------------------------------------------------------- text
namespace {
// The characters a byte takes once escaped by `rule`.
size_t EscapedWidth(unsigned char c, TextRule rule) {
  // These widths must agree with what WritePsStringText writes: two characters for a parenthesis
  // or backslash, four for an octal escape.
  if (rule != TextRule::PsString) return 1;
  if (c == '(' || c == ')' || c == '\\') return 2;
  return (c < 32 || c > 126) ? 4 : 1;
}
// The bytes of the UTF-8 character that starts `text`: a lead byte and as many
// continuation bytes as it announces, else the byte alone.
size_t CharacterBytes(const unsigned char* text, size_t cb) {
  const unsigned char c = text[0];
  // Bytes below 0xC2 are ASCII, continuation bytes or lead bytes UTF-8 forbids, and above 0xF4
  // nothing valid starts. Each stands alone.
  if (c < 0xC2 || c > 0xF4) return 1;
  const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A character cut off by the end of the text is taken byte by byte instead of being read past
  // the end.
  if (n > cb) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((text[k] & 0xC0) != 0x80) return 1;
  return n;
}
}  // namespace

size_t FittingTextBytes(const char* text, size_t cb, TextRule rule, size_t room) {
  if (text == nullptr) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t take = 0, used = 0;
  while (take < cb) {
    const size_t n = CharacterBytes(p + take, cb - take);
    size_t width = 0;
    for (size_t k = 0; k < n; ++k) width += EscapedWidth(p[take + k], rule);
    // Stops before a character that would not fit whole, so no UTF-8 sequence is split. With room
    // 5 under PsString, "ab(" uses 4; a following two-byte character needs 8 more, and 3 bytes are
    // taken.
    if (used + width > room) break;
    used += width;
    take += n;
  }
  return take;
}

INT32 WritePsStringText(PsPdev* pdev, const char* text, size_t cb) {
  if (pdev == nullptr || text == nullptr) return 0;
  INT32 total = 0;
  char buffer[256];
  size_t n = 0;
  for (size_t i = 0; i < cb; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '(' || c == ')' || c == '\\') {
      buffer[n++] = '\\';
      buffer[n++] = static_cast<char>(c);
    } else if (c < 32 || c > 126) {
      buffer[n++] = '\\';
      // Always three octal digits, so a digit that follows in the text is not read as part of the
      // escape. Byte 233 becomes \351.
      buffer[n++] = static_cast<char>('0' + (c >> 6));
      buffer[n++] = static_cast<char>('0' + ((c >> 3) & 7));
      buffer[n++] = static_cast<char>('0' + (c & 7));
    } else {
      buffer[n++] = static_cast<char>(c);
    }
    // One input byte adds at most 4 characters. Flushing above 252 leaves room for the next one in
    // the 256-byte buffer.
    if (n > sizeof buffer - 4) {
      total += PsWrite(pdev, buffer, static_cast<DWORD>(n), kDataKindKeep);
      n = 0;
    }
  }
  if (n > 0) total += PsWrite(pdev, buffer, static_cast<DWORD>(n), kDataKindKeep);
  return total;
}

INT32 WriteDscText(PsPdev* pdev, const char* text, size_t cb) {
  if (pdev == nullptr || text == nullptr || cb == 0) return 0;
  // Text that opens with a parenthesis would be read as a string, and a leading blank would be
  // lost as a separator, so both take the string form below, as does any character outside 32-126.
  bool plain = text[0] != '(' && text[0] != ' ';
  for (size_t i = 0; i < cb && plain; ++i)
    if (static_cast<unsigned char>(text[i]) < 32 || static_cast<unsigned char>(text[i]) > 126) plain = false;
  if (plain)
    return PsWrite(pdev, text, static_cast<DWORD>(FittingTextBytes(text, cb, TextRule::AsItStands, kDscTextRoom)),
                   kDataKindKeep);
  // As a string: the escapes and the parentheses count too.
  const size_t take = FittingTextBytes(text, cb, TextRule::PsString, kDscTextRoom - 2);
  // The two parentheses are what the room was reduced by. `take` counts source bytes, while the
  // result sums what the writes return.
  INT32 r = PsWrite(pdev, "(", 1, kDataKindKeep);
  r += WritePsStringText(pdev, text, take);
  return r + PsWrite(pdev, ")", 1, kDataKindKeep);
}

/*
 * Parses dialog templates, plain and extended, from their bytes and creates the controls itself
 * instead of leaving them to the dialog manager. One bounds-checked cursor serves the check of
 * page descriptions, the header-only template copies and the creation of controls. Item groups are
 * further templates whose controls are added to a page; a table held as a window property keeps
 * each group's flags, controls and saved texts. Its calls follow an order: create the table, set
 * the attached and selected flags, let ShowSelectedGroups create, show or hide controls to match,
 * and destroy the table at the end.
 */
#include "DialogTemplates.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ControlFramework.h"
#include "mdlib/Settings.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"
#include "SheetInfo.h"
#include "ThemeContext.h"
#include "TrackedHandles.h"

namespace uicore {

namespace {

constexpr WORD kOrdinalMark = 0xFFFF;
// This is the bit of WS_POPUP, which a child control has no use for; in these templates it asks
// for WS_EX_CLIENTEDGE, and CreateItemControl swaps the one for the other.
constexpr DWORD kClientEdgeStyleBit = 0x80000000;
constexpr int kMaxControlText = 256;

// Reads a template with every offset checked against its size.
class TemplateCursor {
 public:
  // Null bytes count as length 0, so a read fails before it touches the pointer.
  TemplateCursor(const BYTE* bytes, DWORD cb) : p_(bytes), n_(bytes != nullptr ? cb : 0) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  void Seek(size_t at) {
    if (at > n_) ok_ = false;
    else pos_ = at;
  }
  template <typename T>
  T Get() {
    T v{};
    // One failed read or seek marks the cursor for good: later reads answer zero and do not move.
    // Callers can therefore read a run of fields and test ok() once at the end.
    if (!ok_ || pos_ + sizeof(T) > n_) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, p_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }
  WORD Peek() {
    const size_t at = pos_;
    // Goes through Get, so peeking past the end marks the cursor as failed too.
    const WORD w = Get<WORD>();
    pos_ = at;
    return w;
  }
  // A zero-terminated wide string; its start.
  const BYTE* String() {
    const BYTE* start = p_ + std::min(pos_, n_);
    // Stops at the zero word or at the end of the bytes, where Get clears ok_; a string without a
    // terminator thus makes the whole template unreadable.
    while (ok_ && Get<WORD>() != 0) {
    }
    return start;
  }
  // 0 (none), 0xFFFF and an ordinal, or a string. *ordinal is set for an ordinal.
  const BYTE* Field(bool* isOrdinal, WORD* ordinal) {
    *isOrdinal = false;
    const WORD first = Peek();
    if (ok_ && first == kOrdinalMark) {
      Get<WORD>();
      *ordinal = Get<WORD>();
      *isOrdinal = true;
      return nullptr;
    }
    // A field holding just the zero word comes back as a pointer to an empty string; null is kept
    // for ordinals.
    return String();
  }
  // Rounds the offset from the template's start up to a multiple of `to`: 30 with 4 gives (30 + 3)
  // / 4 * 4 = 32.
  void Align(size_t to) { Seek((pos_ + to - 1) / to * to); }
  const BYTE* At(size_t at) const { return p_ + at; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct TemplateHeader {
  bool extended = false;
  DWORD style = 0, exStyle = 0;
  WORD count = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  size_t menuAt = 0;      // where the menu field starts
  size_t captionAt = 0;   // where the caption starts
  size_t fontAt = 0;      // where the font (point size) starts; 0 without DS_SETFONT
  size_t faceAt = 0;
  size_t end = 0;         // after the header (the first item, before alignment)
};

// FALSE when the header is not whole or is a DIALOGEX of another version.
bool ReadHeader(TemplateCursor& c, TemplateHeader* h) {
  const WORD first = c.Get<WORD>();
  const WORD signature = c.Get<WORD>();
  if (!c.ok()) return false;
  // An extended template has its version in the first word and 0xFFFF in the second. In a plain
  // one the same four bytes are the style, so that branch goes back to 0 and reads them again.
  h->extended = signature == kOrdinalMark;
  if (h->extended) {
    if (first != 1) return false;
    c.Get<DWORD>();  // help id
    h->exStyle = c.Get<DWORD>();
    h->style = c.Get<DWORD>();
  } else {
    c.Seek(0);
    h->style = c.Get<DWORD>();
    h->exStyle = c.Get<DWORD>();
  }
  h->count = c.Get<WORD>();
  h->x = c.Get<short>();
  h->y = c.Get<short>();
  h->cx = c.Get<short>();
  h->cy = c.Get<short>();
  h->menuAt = c.pos();
  bool ord;
  WORD w;
  c.Field(&ord, &w);  // menu
  c.Field(&ord, &w);  // class
  h->captionAt = c.pos();
  c.String();
  // The font fields exist only with DS_SETFONT; reading them without it would eat into the first
  // item.
  if ((h->style & DS_SETFONT) != 0) {
    h->fontAt = c.pos();
    c.Get<WORD>();
    if (h->extended) {
      c.Get<WORD>();  // weight
      c.Get<BYTE>();  // italic
      c.Get<BYTE>();  // character set
    }
    h->faceAt = c.pos();
    c.String();
  }
  h->end = c.pos();
  return c.ok();
}

struct TemplateItem {
  DWORD style = 0, exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  bool classIsOrdinal = false;
  WORD classOrdinal = 0;
  LPCWSTR className = nullptr;  // inside the template
  bool textIsOrdinal = false;
  WORD textOrdinal = 0;
  LPCWSTR text = nullptr;  // inside the template
};

bool ReadItem(TemplateCursor& c, bool extended, TemplateItem* item) {
  // Each item starts on a 4-byte boundary counted from the template's start, whatever length the
  // strings before it have.
  c.Align(4);
  if (extended) {
    c.Get<DWORD>();  // help id
    item->exStyle = c.Get<DWORD>();
    item->style = c.Get<DWORD>();
  } else {
    item->style = c.Get<DWORD>();
    item->exStyle = c.Get<DWORD>();
  }
  item->x = c.Get<short>();
  item->y = c.Get<short>();
  item->cx = c.Get<short>();
  item->cy = c.Get<short>();
  // A plain template has 16-bit ids. Sign extension turns 0xFFFF into 0xFFFFFFFF, the form an id
  // of -1 takes in an extended template.
  item->id = extended ? c.Get<DWORD>() : DWORD(LONG(c.Get<short>()));
  item->className = reinterpret_cast<LPCWSTR>(c.Field(&item->classIsOrdinal, &item->classOrdinal));
  item->text = reinterpret_cast<LPCWSTR>(c.Field(&item->textIsOrdinal, &item->textOrdinal));
  const WORD extra = c.Get<WORD>();
  if (extra != 0) c.Seek(c.pos() + extra);  // the creation data follows its size word
  return c.ok();
}

// The ordinals a template may use in place of a class name. Any other answers null, and
// CreateItemControl then makes no control.
LPCWSTR PredefinedClassName(WORD ordinal) {
  switch (ordinal) {
    case 0x80: return u"button";
    case 0x81: return u"edit";
    case 0x82: return u"static";
    case 0x83: return u"listbox";
    case 0x84: return u"scrollbar";
    case 0x85: return u"combobox";
    default: return nullptr;
  }
}

// The text a control is created with. `buffer` holds kMaxControlText characters.
LPCWSTR ControlText(const TemplateItem& item, HMODULE module, SheetState* state, WCHAR* buffer) {
  if (item.textIsOrdinal) {
    // Terminated beforehand, so a string that is not found leaves an empty text and not stray
    // characters.
    buffer[0] = 0;
    LoadStringW(module, item.textOrdinal, buffer, kMaxControlText);
    return buffer;
  }
  LPCWSTR text = item.text != nullptr ? item.text : u"";
  // Text such as "#120" stands for string 120, looked up through the sheet when there is a state
  // and in the module otherwise. If the number is not positive or the string is not found, the
  // text stays as written.
  if (text[0] != u'#') return text;
  LPCWSTR digits = text + 1;
  const LONG n = ParseDecimal(&digits, 0);
  if (n <= 0) return text;
  if (state != nullptr) {
    LPCWSTR s = GetSheetStringBuf(state, module, DWORD(n), 0);
    return s != nullptr ? s : text;
  }
  return LoadStringW(module, UINT(n), buffer, kMaxControlText) > 0 ? buffer : text;
}

// A sheet read right to left on a system that does not mirror windows: each control is
// flipped and its styles adjusted by its item's type as it is created.
struct RtlAdjust {
  bool active = false;
  int parentWidth = 0;
  RtlItemCursor cursor;
};

RtlAdjust RtlAdjustFor(HWND parent, DWORD count, const ItemRecord* items) {
  RtlAdjust rtl;
  SheetInfoLock info = SheetInfoLock::FromWindow(parent);
  // Stays inactive when the window has no sheet info or right-to-left layout, or when the layout
  // mirrors windows; flipping the controls as well would then reverse them twice.
  if (!info || info->pRtlLayout == nullptr || info->pRtlLayout->fMirror) return rtl;
  RECT client{};
  GetClientRect(parent, &client);
  rtl.active = true;
  rtl.parentWidth = client.right - client.left;
  rtl.cursor.pItems = items;
  rtl.cursor.dwCount = items != nullptr ? count : 0;
  return rtl;
}

// Creates one control; `origin` (in pixels) is added to its mapped position.
HWND CreateItemControl(HWND parent, const TemplateItem& item, HMODULE module, SheetState* state, POINT origin,
                       DWORD extraStyle, HFONT font, RtlAdjust* rtl) {
  LPCWSTR className = item.classIsOrdinal ? PredefinedClassName(item.classOrdinal) : item.className;
  if (className == nullptr) return nullptr;
  DWORD style = item.style | extraStyle;
  DWORD exStyle = item.exStyle | WS_EX_NOPARENTNOTIFY;
  if ((style & kClientEdgeStyleBit) != 0) {
    style &= ~kClientEdgeStyleBit;
    exStyle |= WS_EX_CLIENTEDGE;
  }
  RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
  // Dialog units become pixels by the parent's font, then the origin is added. The flip has to
  // come after both, because parentWidth is in pixels.
  MapDialogRect(parent, &r);
  OffsetRect(&r, origin.x, origin.y);
  if (rtl->active) {
    const int width = r.right - r.left;
    r.left = FlipControlX(rtl->parentWidth, r.left, width);
    r.right = r.left + width;
    AdjustControlForRtl(&rtl->cursor, item.id, &style, &exStyle);
  }
  WCHAR buffer[kMaxControlText];
  LPCWSTR text = ControlText(item, module, state, buffer);
  HWND hwnd = CreateWindowExW(exStyle, className, text, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              parent, reinterpret_cast<HMENU>(UINT_PTR(item.id)), module, nullptr);
  // The dialog manager would send the font by itself; a control made with CreateWindowExW keeps
  // its default font until it is told.
  if (hwnd != nullptr && font != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return hwnd;
}

// Walks the template's items; fn(item) for each. FALSE when the template is missing or damaged.
template <typename Fn>
BOOL ForEachTemplateItem(const BYTE* bytes, DWORD cb, TemplateHeader* header, Fn&& fn) {
  // fn runs while the parsing goes on, so FALSE can come after fn has already seen the earlier
  // items: a caller that creates windows then has part of them.
  TemplateCursor c(bytes, cb);
  if (bytes == nullptr || !ReadHeader(c, header)) return FALSE;
  for (WORD i = 0; i < header->count; ++i) {
    TemplateItem item;
    if (!ReadItem(c, header->extended, &item)) return FALSE;
    fn(item);
  }
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------- template copies

const BYTE* FindDialogResource(HMODULE module, DWORD templateId, DWORD* cb) {
  *cb = 0;
  // Resource memory belongs to the module: the pointer is not freed, and it must not be used after
  // the module is unloaded.
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(LOWORD(templateId)), RT_DIALOG);
  HGLOBAL data = info != nullptr ? LoadResource(module, info) : nullptr;
  const auto* bytes = data != nullptr ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  if (bytes != nullptr) *cb = SizeofResource(module, info);
  return bytes;
}

namespace {

// An index of ~0 marks a fault of the page as a whole, whose message leaves out the item and the
// value.
void DescriptionFault(const PageDescriptor* d, DWORD index, const char16_t* what, DWORD value) {
  WCHAR line[200];
  if (index == ~DWORD(0))
    wsprintfW(line, u"QZ2PS3C: page %u: %s; the page is left out.\r\n", unsigned(TemplateIdOf(*d)), what);
  else
    wsprintfW(line, u"QZ2PS3C: page %u, item %u (control %u): %s %u; the page is left out.\r\n",
              unsigned(TemplateIdOf(*d)), unsigned(index), unsigned(d->pItems[index].dwControlId), what,
              unsigned(value));
  OutputDebugStringW(line);
}

}  // namespace

// Holds a page description against its template and against the layout of the settings: bytes 0 to
// psBase, psBase to ssBase, and ssBase to cbSettings. It stops at the first fault, which goes to
// the debugger output, and answers FALSE.
BOOL CheckPageDescription(HMODULE module, const PageDescriptor* d, DWORD psBase, DWORD ssBase, DWORD cbSettings) {
  if (d == nullptr) return FALSE;
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(module, TemplateIdOf(*d), &cb);
  std::vector<DWORD> ids;
  TemplateHeader header;
  if (bytes == nullptr || !ForEachTemplateItem(bytes, cb, &header, [&](const TemplateItem& item) {
        // Only the low 16 bits are compared, so an id of -1 in one place matches 65535 in the
        // other.
        ids.push_back(item.id & 0xFFFF);
      })) {
    DescriptionFault(d, ~DWORD(0), bytes == nullptr ? u"its template is missing" : u"its template is damaged", 0);
    return FALSE;
  }
  if (d->dwItemCount > 0 && d->pItems == nullptr) {
    DescriptionFault(d, ~DWORD(0), u"its item list is missing", 0);
    return FALSE;
  }
  // Bases out of order make the first block span all the settings and leave the printer and
  // session blocks empty, so an item located in either of those is refused.
  if (psBase > ssBase || ssBase > cbSettings) psBase = ssBase = cbSettings;
  for (DWORD i = 0; i < d->dwItemCount; ++i) {
    const ItemRecord& item = d->pItems[i];
    if (std::find(ids.begin(), ids.end(), item.dwControlId & 0xFFFF) == ids.end()) {
      DescriptionFault(d, i, u"the control is not on the template, id", item.dwControlId);
      return FALSE;
    }
    if (item.lLocation == kNoLocation) continue;
    const DWORD loc = DWORD(item.lLocation), offset = LocationOffset(loc);
    DWORD begin = 0, end = psBase;
    switch (LocationBlock(loc)) {
      case SB_Printer: begin = psBase, end = ssBase; break;
      case SB_Session: begin = ssBase, end = cbSettings; break;
      default: break;
    }
    const bool text = item.dwTypeId == 8 || item.dwTypeId == 10;
    // A setting takes 4 bytes, or dwSize * 4 for types 8 and 10 with a size. In a first block of
    // 100 bytes an item at offset 96 fits, as 96 + 4 = 100, and one at 97 does not. The 64-bit sum
    // keeps a huge dwSize from wrapping round to a small number.
    const uint64_t bytesUsed = text && item.dwSize > 0 ? uint64_t(item.dwSize) * 4 : 4;
    if ((item.lLocation & ~LONG(0xFFFF)) != 0 || uint64_t(begin) + offset + bytesUsed > end) {
      DescriptionFault(d, i, u"its setting lies outside its block, location", loc);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CopyTemplateHeader(TemplateCopy* holder, HMODULE module, DWORD templateId) {
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(module, templateId, &cb);
  return CopyTemplateHeaderBytes(holder, bytes, cb);
}

// Rebuilds the header as a plain template without controls, whichever format the source has. FALSE
// means the source could not be read; a failed allocation still answers TRUE with both pointers
// null, which is why LoadTemplateCopy tests hGlobal.
BOOL CopyTemplateHeaderBytes(TemplateCopy* holder, const BYTE* bytes, DWORD cb) {
  holder->pTemplate = nullptr;
  holder->hGlobal = nullptr;
  TemplateCursor c(bytes, cb);
  TemplateHeader h;
  if (bytes == nullptr || !ReadHeader(c, &h)) return FALSE;
  // The menu, class and caption as they stand, then the point size and the face.
  const size_t fields = h.captionAt - h.menuAt;
  const size_t captionEnd = h.fontAt != 0 ? h.fontAt : h.end;
  const size_t caption = captionEnd - h.captionAt;
  const size_t face = h.fontAt != 0 ? h.end - h.faceAt : 0;
  // With no menu or class (2 + 2 bytes), the caption "Page" (10) and the face "Arial" (12), this
  // is 18 + 4 + 10 + 2 + 12 = 46 bytes.
  const size_t size = sizeof(DLGTEMPLATE) + fields + caption + (h.fontAt != 0 ? 2 + face : 0);
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  auto* out = g != nullptr ? static_cast<BYTE*>(GlobalLock(g)) : nullptr;
  if (out == nullptr) {
    if (g != nullptr) GlobalFree(g);
    return TRUE;
  }
  DLGTEMPLATE t{};
  t.style = h.style;
  t.dwExtendedStyle = h.exStyle;
  // No items follow in the copy, so the dialog starts out without controls.
  t.cdit = 0;
  t.x = h.x;
  t.y = h.y;
  t.cx = h.cx;
  t.cy = h.cy;
  // The menu field must follow the header at byte 18; padding in the structure would shift every
  // field after it.
  static_assert(sizeof(DLGTEMPLATE) == 18);
  std::memcpy(out, &t, sizeof t);
  size_t at = sizeof t;
  std::memcpy(out + at, c.At(h.menuAt), fields + caption);
  at += fields + caption;
  if (h.fontAt != 0) {
    // An extended template has weight, italic and character set between point size and face. The
    // plain format has no place for them, so the two parts are copied separately.
    std::memcpy(out + at, c.At(h.fontAt), 2);
    std::memcpy(out + at + 2, c.At(h.faceAt), face);
  }
  // The block stays locked because pTemplate points into it; FreeTemplateCopy unlocks an untracked
  // one.
  holder->pTemplate = reinterpret_cast<DLGTEMPLATE*>(out);
  holder->hGlobal = g;
  return TRUE;
}

void LoadTemplateCopy(TemplateCopy* holder, HMODULE module, DWORD templateId, BOOL fTracked) {
  holder->fTracked = fTracked;
  CopyTemplateHeader(holder, module, templateId);
  if (fTracked && holder->hGlobal != nullptr) TrackHandle(kTrackGlobal, holder->hGlobal);
}

void FreeTemplateCopy(TemplateCopy* holder) {
  // A tracked block was handed to TrackHandle, so it is not freed here and just the holder is
  // cleared.
  if (holder->hGlobal != nullptr && !holder->fTracked) {
    GlobalUnlock(holder->hGlobal);
    GlobalFree(holder->hGlobal);
  }
  *holder = {};
}

// The result points into the caller's bytes and lives no longer than they do. Null means an
// unreadable header; a template without a caption gives an empty string.
LPCWSTR TemplateCaption(const BYTE* bytes, DWORD cb) {
  TemplateCursor c(bytes, cb);
  TemplateHeader h;
  if (bytes == nullptr || !ReadHeader(c, &h)) return nullptr;
  return reinterpret_cast<LPCWSTR>(c.At(h.captionAt));
}

// FALSE covers an unreadable header and one without DS_SETFONT, and leaves both outputs untouched.
// On success *face points into the given bytes.
BOOL TemplateFont(const BYTE* bytes, DWORD cb, WORD* pointSize, LPCWSTR* face) {
  TemplateCursor c(bytes, cb);
  TemplateHeader h;
  if (bytes == nullptr || !ReadHeader(c, &h) || h.fontAt == 0) return FALSE;
  std::memcpy(pointSize, c.At(h.fontAt), 2);
  *face = reinterpret_cast<LPCWSTR>(c.At(h.faceAt));
  return TRUE;
}

// ---------------------------------------------------------------- controls

BOOL CreateTemplateControls(HWND parent, DWORD templateId, HMODULE module, LONG_PTR, SheetState* state,
                            const PageDescriptor* descriptor) {
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(module, templateId, &cb);
  return CreateTemplateBytesControls(parent, bytes, cb, module, state, descriptor);
}

BOOL CreateTemplateBytesControls(HWND parent, const BYTE* bytes, DWORD cb, HMODULE module, SheetState* state,
                                 const PageDescriptor* descriptor) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0));
  TemplateHeader header;
  // The header is read ahead of the walk, since the parent's extended style and the right-to-left
  // setup have to be in place before the first control is made.
  TemplateCursor probe(bytes, cb);
  if (bytes == nullptr || !ReadHeader(probe, &header)) return FALSE;
  SetWindowLongW(parent, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(parent, GWL_EXSTYLE)) | header.exStyle));
  RtlAdjust rtl = RtlAdjustFor(parent, descriptor ? descriptor->dwItemCount : 0, descriptor ? descriptor->pItems : nullptr);
  return ForEachTemplateItem(bytes, cb, &header, [&](const TemplateItem& item) {
    CreateItemControl(parent, item, module, state, POINT{0, 0}, 0, font, &rtl);
  });
}

// ---------------------------------------------------------------- item groups

namespace {

// The page's group table, locked while the object lives.
class GroupTableLock {
 public:
  explicit GroupTableLock(HWND page) : handle_(GetPropW(page, kGroupTableProp)) {
    if (handle_ != nullptr) entries_ = static_cast<GroupEntry*>(GlobalLock(handle_));
    // The table is allocated with one entry more than there are groups, hence the minus 1: three
    // groups make four entries and a count of 3. A page without a table keeps a count of 0, so
    // loops over it do nothing.
    if (entries_ != nullptr) count_ = DWORD(GlobalSize(handle_) / sizeof(GroupEntry)) - 1;
  }
  ~GroupTableLock() {
    if (entries_ != nullptr) GlobalUnlock(handle_);
  }
  GroupTableLock(const GroupTableLock&) = delete;
  GroupTableLock& operator=(const GroupTableLock&) = delete;
  GroupEntry* entries() const { return entries_; }
  DWORD count() const { return count_; }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
  GroupEntry* entries_ = nullptr;
  DWORD count_ = 0;
};

// The group record as a page descriptor: the data of its kind-10 and kind-11 events.
PageDescriptor GroupEventData(const ItemGroup* group) {
  PageDescriptor d{};
  // The group record overlays the start of the descriptor and the rest stays zero; this needs an
  // ItemGroup that is no larger than a PageDescriptor.
  std::memcpy(&d, group, sizeof *group);
  return d;
}

void InitGroupItems(GroupEntry* entry, HWND page, SheetState* state, BOOL fFirst) {
  const ItemGroup* g = entry->pGroup;
  // The group's event goes out before its items are initialised, and only on the first round; an
  // lEventId of 0 or less sends none.
  if (fFirst && g->lEventId > 0) {
    PageDescriptor data = GroupEventData(g);
    SendPageEvent(page, state, entry->dwTemplateId, g->lEventId, kEventInitialised, 0,
                  reinterpret_cast<LONG_PTR>(&data));
  }
  for (DWORD i = 0; i < g->dwItemCount && g->pItems != nullptr; ++i) InitItem(page, &g->pItems[i], state, fFirst);
}

void CreateGroupControls(GroupEntry* entry, HWND page, SheetState* state, HMODULE module) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(page, WM_GETFONT, 0, 0));
  DWORD cb = 0;
  const BYTE* bytes = FindDialogResource(module, entry->dwTemplateId, &cb);
  TemplateHeader header;
  TemplateCursor probe(bytes, cb);
  if (bytes == nullptr || !ReadHeader(probe, &header)) return;
  // The group template's own position, mapped to pixels, is the offset added to each of its
  // controls.
  RECT origin{header.x, header.y, header.x + header.cx, header.y + header.cy};
  MapDialogRect(page, &origin);
  // Sized by the template's item count; the minimum of 1 keeps the request from being zero for a
  // template without items.
  auto* children = static_cast<GroupChild*>(PrivateAlloc(SIZE_T(std::max<WORD>(header.count, 1)) * sizeof(GroupChild)));
  if (children == nullptr) return;
  DWORD made = 0;
  // On a read-only sheet the controls are created disabled and recorded as such below, so
  // ShowGroup does not enable them when it restores their state.
  const DWORD extraStyle = entry->fReadOnly ? WS_DISABLED : 0;
  RtlAdjust rtl = RtlAdjustFor(page, entry->pGroup->dwItemCount, entry->pGroup->pItems);
  ForEachTemplateItem(bytes, cb, &header, [&](const TemplateItem& item) {
    HWND hwnd =
        CreateItemControl(page, item, module, state, POINT{origin.left, origin.top}, extraStyle, font, &rtl);
    // A control that could not be created gets no record, so cChildren can be lower than the
    // template's count.
    if (hwnd == nullptr || made >= header.count) return;
    children[made++] = {hwnd, nullptr, (item.style & WS_VISIBLE) != 0,
                        ((item.style | extraStyle) & WS_DISABLED) == 0};
  });
  entry->pChildren = children;
  entry->cChildren = made;
  entry->fCreated = TRUE;
}

// Edit controls answer with DLGC_WANTCHARS; ShowGroup leaves the text of such controls in place
// when it hides them.
bool WantsChars(HWND hwnd) { return (SendMessageW(hwnd, WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS) != 0; }

bool IsClass(HWND hwnd, LPCWSTR name) {
  WCHAR buffer[64] = {};
  GetClassNameW(hwnd, buffer, 64);
  return lstrcmpiW(buffer, name) == 0;
}

// With SS_NOPREFIX an ampersand is plain text and makes no mnemonic, so ShowGroup need not blank
// such a static.
bool IsNoPrefixStatic(HWND hwnd) {
  return IsClass(hwnd, u"Static") && (DWORD(GetWindowLongW(hwnd, GWL_STYLE)) & SS_NOPREFIX) != 0;
}

WCHAR* CopyWindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  auto* text = static_cast<WCHAR*>(PrivateAlloc(SIZE_T(n + 1) * sizeof(WCHAR)));
  if (text != nullptr) GetWindowTextW(hwnd, text, n + 1);
  return text;
}

// Releases memory only: the controls are child windows of the page and are destroyed along with
// it.
void FreeEntry(GroupEntry* entry) {
  for (DWORD i = 0; i < entry->cChildren; ++i) PrivateFree(entry->pChildren[i].pszSavedText);
  PrivateFree(entry->pChildren);
  PrivateFree(entry->pMerged);
  entry->pChildren = nullptr;
  entry->pMerged = nullptr;
  entry->cChildren = entry->cMerged = 0;
}

}  // namespace

void AppendShownGroupItems(HWND page, std::vector<const ItemRecord*>* items) {
  GroupTableLock table(page);
  for (DWORD i = 0; i < table.count(); ++i) {
    const GroupEntry& e = table.entries()[i];
    if (e.dwTemplateId == 0 || !e.fAttached || !e.fShown || e.pGroup->pItems == nullptr) continue;
    // The pointers lead into the group's own item array and not into the table, so they stay good
    // after the table is unlocked.
    for (DWORD k = 0; k < e.pGroup->dwItemCount; ++k) items->push_back(&e.pGroup->pItems[k]);
  }
}

DWORD GetGroupCount(HWND page) {
  GroupTableLock table(page);
  return table.count();
}

void CreateGroupTable(HWND page, SheetState* state) {
  const auto* extra = static_cast<const ExtraItemTable*>(GetExtraItemTable(state->pServices, state->pClient));
  if (extra == nullptr || extra->dwGroupCount == 0 || extra->pGroups == nullptr) return;
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T(extra->dwGroupCount) + 1) * sizeof(GroupEntry));
  auto* entries = h != nullptr ? static_cast<GroupEntry*>(GlobalLock(h)) : nullptr;
  if (entries == nullptr) {
    if (h != nullptr) GlobalFree(h);
    return;
  }
  const BOOL readOnly = (state->dwFlags & kSheetReadOnly) != 0;
  for (DWORD i = 0; i < extra->dwGroupCount; ++i) {
    entries[i].dwTemplateId = extra->pGroups[i].dwTemplateId;
    entries[i].fReadOnly = readOnly;
    // The entry borrows the group record, which must therefore stay in place until
    // DestroyGroupTable has run.
    entries[i].pGroup = &extra->pGroups[i];
  }
  GlobalUnlock(h);
  SetPropW(page, kGroupTableProp, h);
}

void DestroyGroupTable(HWND page, SheetState* state) {
  {
    GroupTableLock table(page);
    if (table.entries() == nullptr) return;
    for (DWORD i = 0; i < table.count(); ++i) {
      GroupEntry& e = table.entries()[i];
      if (e.dwTemplateId == 0) continue;
      const ItemGroup* g = e.pGroup;
      // Only an attached group that is hidden has its items destroyed here. The GetDlgItem test
      // passes over items whose control does not exist, as in a group that was never created.
      if (e.fAttached && !e.fShown) {
        for (DWORD k = 0; k < g->dwItemCount && g->pItems != nullptr; ++k)
          if (GetDlgItem(page, int(g->pItems[k].dwControlId)) != nullptr) DestroyItem(page, &g->pItems[k], state);
      }
      PageDescriptor data = GroupEventData(g);
      SendPageEvent(page, state, e.dwTemplateId, g->lEventId, kEventDestroyed, 0, reinterpret_cast<LONG_PTR>(&data));
      FreeEntry(&e);
    }
  }
  // The inner scope has released the table lock by now; the block must be unlocked before it is
  // freed.
  GlobalFree(RemovePropW(page, kGroupTableProp));
}

// Controls are made on the first showing, and hiding a group that was never created does nothing.
// That first showing initialises the items twice, with fFirst TRUE right after creation and FALSE
// once the controls are visible. The fShown flag is left to the caller.
void ShowGroup(DWORD index, GroupEntry* entries, HWND page, SheetState* state, HMODULE module, BOOL fShow) {
  GroupEntry* e = &entries[index];
  if (e->dwTemplateId == 0) return;
  if (!e->fCreated) {
    if (!fShow) return;
    CreateGroupControls(e, page, state, module);
    if (!e->fCreated) return;
    InitGroupItems(e, page, state, TRUE);
  }
  if (fShow) {
    for (DWORD i = 0; i < e->cChildren; ++i) {
      GroupChild& c = e->pChildren[i];
      if (c.pszSavedText != nullptr) {
        const BOOL disabled = !IsWindowEnabled(c.hwnd);
        if (disabled) EnableWindow(c.hwnd, TRUE);
        SetWindowTextW(c.hwnd, c.pszSavedText);
        if (disabled) EnableWindow(c.hwnd, FALSE);
        PrivateFree(c.pszSavedText);
        c.pszSavedText = nullptr;
      }
      // Controls that were hidden on their own account stay hidden; on the first showing the
      // template's WS_VISIBLE decides.
      if (c.fWasVisible) ShowWindow(c.hwnd, SW_SHOWNA);
      EnableWindow(c.hwnd, c.fWasEnabled);
    }
    InitGroupItems(e, page, state, FALSE);
    return;
  }
  for (DWORD i = 0; i < e->cChildren; ++i) {
    GroupChild& c = e->pChildren[i];
    // Reads the control's own style bit. IsWindowVisible would also answer no while the page
    // itself is hidden, and the control would then not come back.
    c.fWasVisible = IsStyleVisible(c.hwnd);
    c.fWasEnabled = IsWindowEnabled(c.hwnd);
    ShowWindow(c.hwnd, SW_HIDE);
    // A hidden control's mnemonic must not reach it: its text goes while it is hidden.
    if (!WantsChars(c.hwnd) && !IsNoPrefixStatic(c.hwnd)) {
      PrivateFree(c.pszSavedText);
      c.pszSavedText = CopyWindowText(c.hwnd);
      if (!c.fWasEnabled) EnableWindow(c.hwnd, TRUE);
      SetWindowTextW(c.hwnd, u"");
    }
    EnableWindow(c.hwnd, FALSE);
  }
}

// Records the flag and nothing more; the controls follow at the next ShowSelectedGroups.
BOOL SetGroupAttached(HWND page, SheetState*, DWORD index, BOOL value) {
  GroupTableLock table(page);
  if (index >= table.count()) return FALSE;
  table.entries()[index].fAttached = value;
  return TRUE;
}

BOOL SetGroupSelected(HWND page, SheetState*, DWORD index, BOOL value) {
  GroupTableLock table(page);
  if (index >= table.count()) return FALSE;
  table.entries()[index].fSelected = value;
  return TRUE;
}

void ShowSelectedGroups(HWND page, SheetState* state) {
  GroupTableLock table(page);
  for (DWORD i = 0; i < table.count(); ++i) {
    GroupEntry& e = table.entries()[i];
    // Acts only where selected and shown differ, so repeated calls do nothing more. A detached
    // group is passed over and keeps whatever state it has.
    if (!e.fAttached) continue;
    if (e.fSelected && !e.fShown) {
      ShowGroup(i, table.entries(), page, state, state->hResourceModule, TRUE);
      e.fShown = TRUE;
    } else if (e.fShown && !e.fSelected) {
      ShowGroup(i, table.entries(), page, state, state->hResourceModule, FALSE);
      e.fShown = FALSE;
    }
  }
}

void RepaintGroupControls(HWND page, SheetState*, BOOL fOnlyTrackbarsAndFrames) {
  GroupTableLock table(page);
  for (DWORD i = 0; i < table.count(); ++i) {
    const GroupEntry& e = table.entries()[i];
    if (!e.fCreated || !e.fAttached || !e.fShown) continue;
    for (DWORD k = 0; k < e.cChildren; ++k) {
      HWND hwnd = e.pChildren[k].hwnd;
      if (!IsStyleVisible(hwnd) || (fOnlyTrackbarsAndFrames && !IsTrackbarOrFramedStatic(hwnd))) continue;
      // Hiding and showing again forces the repaint, but hiding the focused control can lose the
      // focus, so it is noted first and given back.
      HWND focus = GetFocus();
      ShowWindow(hwnd, SW_HIDE);
      ShowWindow(hwnd, SW_SHOWNA);
      if (focus == hwnd && GetFocus() != hwnd) SetFocus(hwnd);
    }
  }
}

// Chains the shown groups onto the page's items: 10 page items with groups of 3 and 2 give an
// array of 13 kept by the first group and one of 15 kept by the second, which is the one returned.
// The groups own these arrays, so callers must not free them. With no shown group, *items and the
// count stay as they came in.
DWORD GetPageItemsWithGroups(HWND page, SheetState*, DWORD count, const ItemRecord** items) {
  GroupTableLock table(page);
  for (DWORD i = 0; i < table.count(); ++i) {
    GroupEntry& e = table.entries()[i];
    if (e.dwTemplateId == 0 || !e.fAttached || !e.fShown) continue;
    const ItemGroup* g = e.pGroup;
    if (g->dwItemCount == 0 || g->pItems == nullptr) continue;
    const DWORD total = count + g->dwItemCount;
    // The array is kept from call to call and rebuilt when the total changes; if there is no
    // memory for it, the group is left out of the list.
    if (e.cMerged != total) {
      auto* merged = static_cast<ItemRecord*>(PrivateAlloc(SIZE_T(total) * sizeof(ItemRecord)));
      if (merged == nullptr) continue;
      if (count != 0 && *items != nullptr) std::memcpy(merged, *items, SIZE_T(count) * sizeof(ItemRecord));
      std::memcpy(merged + count, g->pItems, SIZE_T(g->dwItemCount) * sizeof(ItemRecord));
      PrivateFree(e.pMerged);
      e.pMerged = merged;
      e.cMerged = total;
    }
    *items = e.pMerged;
    count = total;
  }
  return count;
}

// ---------------------------------------------------------------- utilities

BOOL IsStyleVisible(HWND hwnd) { return (DWORD(GetWindowLongW(hwnd, GWL_STYLE)) & WS_VISIBLE) != 0; }

BOOL IsTrackbarOrFramedStatic(HWND hwnd) {
  if (IsClass(hwnd, u"msctls_trackbar32")) return TRUE;
  if (!IsClass(hwnd, u"Static")) return FALSE;
  // The static types are numbers and not single bits, so the mask has to strip the other styles
  // before the comparison.
  const DWORD type = DWORD(GetWindowLongW(hwnd, GWL_STYLE)) & SS_TYPEMASK;
  return type == SS_BLACKFRAME || type == SS_GRAYFRAME || type == SS_WHITEFRAME || type == SS_ETCHEDFRAME;
}

void PumpMessages(HWND hwnd) {
  if (ModuleState().fNewShell) return;
  MSG msg;
  // With a window given, PeekMessageW takes messages for that window and its children and leaves
  // those of other windows queued.
  while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (msg.message == WM_QUIT) break;
  }
}

// Relies on item data in ascending order. With 10, 20 and 30, value 20 answers 1, while 15 stops
// at index 1 and answers 1 + 1 - 0x8000 = -32766; adding 0x7FFF gives back 1, the place to insert
// it. A value above them all, or an empty list, answers -1. Only the low 16 bits of the item data
// count.
int FindListIndexByValue(BOOL fListBox, HWND hwnd, LONG value) {
  const LRESULT count = SendMessageW(hwnd, fListBox ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LONG data = LOWORD(SendMessageW(hwnd, fListBox ? LB_GETITEMDATA : CB_GETITEMDATA, WPARAM(i), 0));
    if (data == value) return int(i);
    if (value < data) return int(i) + 1 - 0x8000;
  }
  return -1;
}

}  // namespace uicore

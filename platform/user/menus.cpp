// Menus: menu bars, popup menus and the system menu as the state Windows keeps for them
// (items, ids, texts, check and enable states, submenus), menus loaded from RT_MENU
// resources, and a person's choice of an item routed as WM_SYSCOMMAND or WM_COMMAND.
// Nothing is drawn: the frames here have no non-client area to draw a bar into.
#include "User.h"

#include <cstring>
#include <mutex>

namespace qz::user {
namespace {

// One entry of a menu. A popup entry carries its target in `submenu` and keeps `id` at 0; other
// entries carry the id and leave `submenu` null.
struct MenuItem {
  UINT flags = 0;  // MF_ type and state bits, MF_POPUP for a submenu
  UINT_PTR id = 0;
  // Held as a handle, so the submenu can be destroyed elsewhere while this item still names it;
  // code that follows it looks the handle up again. DestroyMenu on the holding menu destroys it
  // too.
  HMENU submenu = nullptr;
  std::u16string text;
};

struct Menu : HandleObject {
  bool popup = false;
  std::vector<MenuItem> items;
};

// Guards the item lists of all menus. It has to be recursive because DestroyMenu calls itself for
// submenus and DeleteMenu calls DestroyMenu while the lock is held.
std::recursive_mutex& lock() {
  static std::recursive_mutex m;
  return m;
}

// Turns a handle into its menu and sets the last error when it is not one. The returned shared
// pointer keeps the menu object alive even if its handle is freed meanwhile.
std::shared_ptr<Menu> MenuOf(HMENU h) {
  auto m = Lookup<Menu>(h, HandleKind::Menu);
  if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

HMENU NewMenu(bool popup) {
  auto m = std::make_shared<Menu>();
  m->popup = popup;
  return static_cast<HMENU>(AllocHandle(HandleKind::Menu, m));
}

// The item an id or position names; by command the submenus are searched too. `owner`
// receives the menu that holds it.
MenuItem* FindItem(HMENU h, UINT which, UINT flags, std::shared_ptr<Menu>* owner, int depth = 0) {
  auto m = MenuOf(h);
  // The depth limit ends the search in a menu that contains itself through its submenus, where the
  // recursion would otherwise not stop.
  if (!m || depth > 16) return nullptr;
  // A position counts in this menu alone, from 0, and submenus are not entered. MF_BYCOMMAND is 0,
  // so the absence of MF_BYPOSITION selects the search by id.
  if (flags & MF_BYPOSITION) {
    if (which >= m->items.size()) return nullptr;
    if (owner) *owner = m;
    return &m->items[which];
  }
  // The search runs in three passes: this menu's own items, then the submenus depth first, then
  // popup items by handle. An id that occurs both here and in a submenu therefore resolves to the
  // one here. The pointer returned goes stale as soon as the owner's item vector grows or shrinks.
  for (auto& item : m->items)
    if (!(item.flags & MF_POPUP) && item.id == which) {
      if (owner) *owner = m;
      return &item;
    }
  for (auto& item : m->items)
    if (item.flags & MF_POPUP)
      if (MenuItem* found = FindItem(item.submenu, which, flags, owner, depth + 1)) return found;
  // A popup item is found by its submenu's handle, as Windows allows.
  for (auto& item : m->items)
    if ((item.flags & MF_POPUP) && reinterpret_cast<UINT_PTR>(item.submenu) == which) {
      if (owner) *owner = m;
      return &item;
    }
  return nullptr;
}

// Builds an item from the arguments of the insert calls. `out` is written only on success, so a
// bad submenu handle leaves the caller's item as it was.
bool MakeItem(UINT flags, UINT_PTR idOrMenu, LPCWSTR text, MenuItem* out) {
  MenuItem item;
  // Just the bits kept per item pass through. MF_BYPOSITION is dropped here because it says how to
  // find a place, not what the item is.
  item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR | MF_MENUBARBREAK |
                        MF_MENUBREAK | MF_OWNERDRAW | MF_BITMAP | MF_DEFAULT | MF_HILITE);
  if (flags & MF_POPUP) {
    item.submenu = reinterpret_cast<HMENU>(idOrMenu);
    if (!MenuOf(item.submenu)) return false;
    // A menu made by CreateMenu counts as a popup once it hangs under an item.
    Lookup<Menu>(item.submenu, HandleKind::Menu)->popup = true;
  } else {
    // Ids are 16 bits wide, as WM_COMMAND carries them in the low word: 0x12345 is stored as
    // 0x2345.
    item.id = idOrMenu & 0xFFFF;
  }
  // For separators, bitmaps and owner-drawn items the text argument need not point to a string, so
  // it is not read as one.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text != nullptr) item.text = text;
  *out = std::move(item);
  return true;
}

// The standard system menu of an overlapped window.
void FillSystemMenu(HMENU h) {
  AppendMenuW(h, MF_STRING, SC_RESTORE, u"&Restore");
  AppendMenuW(h, MF_STRING, SC_MOVE, u"&Move");
  AppendMenuW(h, MF_STRING, SC_SIZE, u"&Size");
  AppendMenuW(h, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
  AppendMenuW(h, MF_STRING, SC_MAXIMIZE, u"Ma&ximize");
  AppendMenuW(h, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(h, MF_STRING, SC_CLOSE, u"&Close\tAlt+F4");
}

// Reads a menu template (the plain and the extended format) into a menu; every read is
// checked against the end of the data.
class TemplateReader {
 public:
  TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  // The header is two words, a version and an offset that counts from the end of these four bytes.
  // With an offset of 4 the first item is read at byte 8. An offset beyond the data makes the
  // first item read fail.
  HMENU Read() {
    WORD version = 0, offset = 0;
    if (!Word(&version) || !Word(&offset)) return nullptr;
    if (version == 0) {
      pos_ = 4 + size_t(offset);
      return Build(false, 0);
    }
    if (version == 1) {
      pos_ = 4 + size_t(offset);
      return Build(true, 0);
    }
    return nullptr;
  }

 private:
  // Copies bytes rather than casting the pointer, since `pos_` may be unaligned. On failure
  // neither `pos_` nor `out` changes.
  bool Word(WORD* out) {
    if (pos_ + 2 > size_) return false;
    std::memcpy(out, data_ + pos_, 2);
    pos_ += 2;
    return true;
  }
  bool Dword(DWORD* out) {
    if (pos_ + 4 > size_) return false;
    std::memcpy(out, data_ + pos_, 4);
    pos_ += 4;
    return true;
  }
  // Reads UTF-16 units up to the terminating zero, which is consumed but not stored. Data that
  // ends before the zero is a failure.
  bool Text(std::u16string* out) {
    for (;;) {
      WORD c = 0;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      out->push_back(char16_t(c));
    }
  }
  // Rounds up to a multiple of four from the start of the template: 10 becomes 12, and 12 stays.
  // The result may pass the end, which the next read then reports.
  void Align4() { pos_ = (pos_ + 3) & ~size_t(3); }

  // Reads one menu level up to the item marked as last and recurses for each popup, whose items
  // follow it directly in the data. It returns null for any malformed level, and the null travels
  // up, so a template loads completely or not at all.
  HMENU Build(bool extended, int depth) {
    // Bounds the recursion that nested popups in the data can cause. It is tested before a menu is
    // created, so nothing has to be released here.
    if (depth > 16) return nullptr;
    HMENU menu = depth == 0 ? CreateMenu() : CreatePopupMenu();
    for (;;) {
      UINT flags = 0;
      UINT_PTR id = 0;
      bool popup = false, last = false;
      std::u16string text;
      if (extended) {
        DWORD type = 0, state = 0, itemId = 0;
        WORD info = 0;
        if (!Dword(&type) || !Dword(&state) || !Dword(&itemId) || !Word(&info) || !Text(&text)) break;
        // In the extended format the text is padded to four bytes, and a popup then has a help id
        // before its items. That id is read just to move past it.
        Align4();
        popup = (info & 0x01) != 0;
        last = (info & 0x80) != 0;
        flags = (type & (MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK)) | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT));
        id = itemId;
        if (popup) {
          DWORD help = 0;
          if (!Dword(&help)) break;
        }
      } else {
        WORD f = 0, itemId = 0;
        if (!Word(&f)) break;
        popup = (f & MF_POPUP) != 0;
        last = (f & MF_END) != 0;
        // In the plain format a popup item has no id word; its text follows the flags at once.
        if (!popup && !Word(&itemId)) break;
        if (!Text(&text)) break;
        // MF_END has the same value as MF_HILITE, so it is left out of the mask; kept, it would
        // show the last item as highlighted.
        flags = f & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK);
        id = itemId;
        // An item without text and id is a separator.
        if (!popup && text.empty() && itemId == 0) flags |= MF_SEPARATOR;
      }
      if (popup) {
        HMENU sub = Build(extended, depth + 1);
        if (sub == nullptr) break;
        // From here on `sub` belongs to `menu`, so a later failure at this level releases it
        // through the DestroyMenu below.
        AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
      } else {
        AppendMenuW(menu, flags, id, (flags & MF_SEPARATOR) ? nullptr : text.c_str());
      }
      if (last) return menu;
    }
    // Reached through a `break` on truncated or invalid data. It releases this level along with
    // the submenus already attached.
    DestroyMenu(menu);
    return nullptr;
  }

  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Tells whether a person could pick this id: it must exist and be neither a popup, a separator,
// grayed nor disabled. `owner` keeps the menu that holds the item alive while its flags are read.
bool Chosen(HMENU menu, UINT id) {
  std::shared_ptr<Menu> owner;
  MenuItem* item = FindItem(menu, id, MF_BYCOMMAND, &owner);
  return item != nullptr && !(item->flags & (MF_POPUP | MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
}

}  // namespace

void DestroyWindowMenus(Window& w) {
  if (w.systemMenu) DestroyMenu(w.systemMenu);
  w.systemMenu = nullptr;
  // A child window's `menu` field is not destroyed as a menu, because in Win32 that slot carries
  // the child's control id.
  if (w.menu && !(w.style & WS_CHILD)) DestroyMenu(w.menu);
  w.menu = nullptr;
}

// Tries the system menu first and the menu bar second, so an id found in both goes out as
// WM_SYSCOMMAND. It returns false if neither has a choosable item with that id.
bool ChooseMenuItem(HWND hwnd, UINT id) {
  auto w = WindowOf(hwnd);
  if (!w) return false;
  if (w->systemMenu && Chosen(w->systemMenu, id)) {
    SendMessageW(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(w->systemMenu), 0);
    SendMessageW(hwnd, WM_SYSCOMMAND, id, 0);
    return true;
  }
  // The system menu is built on the first GetSystemMenu call. Until then a window with WS_SYSMENU
  // still accepts closing, but no other system command. The mask drops the low four bits, which
  // Windows uses itself, so 0xF061 matches SC_CLOSE (0xF060).
  if (!w->systemMenu && (w->style & WS_SYSMENU) && (id & 0xFFF0) == SC_CLOSE) {
    SendMessageW(hwnd, WM_SYSCOMMAND, id, 0);
    return true;
  }
  if (w->menu && Chosen(w->menu, id)) {
    SendMessageW(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(w->menu), 0);
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    return true;
  }
  return false;
}

}  // namespace qz::user

using namespace qz;
using namespace qz::user;

QZAPI HMENU CreateMenu(void) { return NewMenu(false); }
QZAPI HMENU CreatePopupMenu(void) { return NewMenu(true); }

QZAPI BOOL IsMenu(HMENU h) { return Lookup<Menu>(h, HandleKind::Menu) != nullptr; }

QZAPI BOOL DestroyMenu(HMENU h) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  auto m = MenuOf(h);
  if (!m) return FALSE;
  // The handle goes first, so if a submenu leads back to this menu, the nested call finds no menu
  // and the recursion ends. `m` keeps the items readable for the loop.
  FreeHandle(h, HandleKind::Menu);
  for (auto& item : m->items)
    if (item.flags & MF_POPUP) DestroyMenu(item.submenu);
  return TRUE;
}

QZAPI HMENU LoadMenuIndirectW(const void* templ) {
  // Without a size the template is trusted as Windows trusts it; resources come in
  // through LoadMenuW, which knows theirs.
  if (templ == nullptr) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return TemplateReader(static_cast<const BYTE*>(templ), size_t(1) << 20).Read();
}

QZAPI HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  HRSRC res = FindResourceW(instance, name, RT_MENU);
  if (res == nullptr) return nullptr;
  HGLOBAL data = LoadResource(instance, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (bytes == nullptr) return nullptr;
  // The resource's real size bounds the reader, so a truncated resource gives null instead of a
  // read past its end.
  HMENU menu = TemplateReader(static_cast<const BYTE*>(bytes), SizeofResource(instance, res)).Read();
  if (menu == nullptr) SetLastError(ERROR_INVALID_DATA);
  return menu;
}

// By position the item goes before that index, and an index past the end appends. By command it
// goes before the item with that id, which may lie in a submenu, so `owner` and not `m` receives
// it.
QZAPI BOOL InsertMenuW(HMENU h, UINT position, UINT flags, UINT_PTR idOrMenu, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  auto m = MenuOf(h);
  MenuItem item;
  if (!m || !MakeItem(flags, idOrMenu, text, &item)) return FALSE;
  if (flags & MF_BYPOSITION) {
    size_t at = position >= m->items.size() ? m->items.size() : position;
    m->items.insert(m->items.begin() + ptrdiff_t(at), std::move(item));
    return TRUE;
  }
  std::shared_ptr<Menu> owner;
  MenuItem* before = FindItem(h, position, MF_BYCOMMAND, &owner);
  if (before == nullptr) {
    // An id of UINT(-1) that matches no item means append; any other unknown id is an error.
    if (position != UINT(-1)) return SetLastError(ERROR_MENU_ITEM_NOT_FOUND), FALSE;
    m->items.push_back(std::move(item));
    return TRUE;
  }
  // The pointer is turned into an index because the insertion needs an iterator into the owner's
  // vector.
  owner->items.insert(owner->items.begin() + (before - owner->items.data()), std::move(item));
  return TRUE;
}

QZAPI BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR idOrMenu, LPCWSTR text) {
  // UINT(-1) as a position is past any end, so InsertMenuW appends.
  return InsertMenuW(h, UINT(-1), (flags & ~MF_BYCOMMAND) | MF_BYPOSITION, idOrMenu, text);
}

// Takes the item out but leaves its submenu alive, so the caller still owns that handle.
// DeleteMenu is the variant that destroys it.
QZAPI BOOL RemoveMenu(HMENU h, UINT position, UINT flags) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  std::shared_ptr<Menu> owner;
  MenuItem* item = FindItem(h, position, flags, &owner);
  if (item == nullptr) return SetLastError(ERROR_MENU_ITEM_NOT_FOUND), FALSE;
  owner->items.erase(owner->items.begin() + (item - owner->items.data()));
  return TRUE;
}

QZAPI BOOL DeleteMenu(HMENU h, UINT position, UINT flags) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  std::shared_ptr<Menu> owner;
  MenuItem* item = FindItem(h, position, flags, &owner);
  if (item == nullptr) return SetLastError(ERROR_MENU_ITEM_NOT_FOUND), FALSE;
  // The submenu handle is read before the erase, after which `item` no longer points to this
  // entry.
  HMENU sub = (item->flags & MF_POPUP) ? item->submenu : nullptr;
  owner->items.erase(owner->items.begin() + (item - owner->items.data()));
  if (sub) DestroyMenu(sub);
  return TRUE;
}

// Returns the former check state, MF_CHECKED or 0, and DWORD(-1) if there is no such item. `check`
// holds both the new state and the flag that tells an id from a position.
QZAPI DWORD CheckMenuItem(HMENU h, UINT which, UINT check) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  MenuItem* item = FindItem(h, which, check, nullptr);
  if (item == nullptr) return DWORD(-1);
  const DWORD previous = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~UINT(MF_CHECKED)) | (check & MF_CHECKED);
  return previous;
}

QZAPI BOOL EnableMenuItem(HMENU h, UINT which, UINT enable) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  MenuItem* item = FindItem(h, which, enable, nullptr);
  if (item == nullptr) return -1;
  // Gray and disabled are replaced together, so passing MF_ENABLED, which is 0, clears both. The
  // return value is the old pair, or -1 for an unknown item.
  const UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~UINT(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return BOOL(previous);
}

QZAPI UINT GetMenuState(HMENU h, UINT which, UINT flags) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  MenuItem* item = FindItem(h, which, flags, nullptr);
  if (item == nullptr) return UINT(-1);
  if (item->flags & MF_POPUP) {
    auto sub = Lookup<Menu>(item->submenu, HandleKind::Menu);
    const UINT count = sub ? UINT(sub->items.size()) : 0;
    // For a popup the item count goes into the bits from 8 upwards and the state stays in the low
    // byte: three items and no other state give 0x0310.
    return (count << 8) | (item->flags & 0xFF) | MF_POPUP;
  }
  return item->flags & ~UINT(MF_POPUP);
}

QZAPI int GetMenuItemCount(HMENU h) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  auto m = MenuOf(h);
  return m ? int(m->items.size()) : -1;
}

QZAPI UINT GetMenuItemID(HMENU h, int pos) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  auto m = MenuOf(h);
  if (!m || pos < 0 || size_t(pos) >= m->items.size()) return UINT(-1);
  const MenuItem& item = m->items[size_t(pos)];
  // A popup item has no id to report, so it answers the same UINT(-1) as a bad position.
  return (item.flags & MF_POPUP) ? UINT(-1) : UINT(item.id);
}

QZAPI HMENU GetSubMenu(HMENU h, int pos) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  auto m = MenuOf(h);
  if (!m || pos < 0 || size_t(pos) >= m->items.size()) return nullptr;
  const MenuItem& item = m->items[size_t(pos)];
  return (item.flags & MF_POPUP) ? item.submenu : nullptr;
}

QZAPI int GetMenuStringW(HMENU h, UINT which, LPWSTR out, int max, UINT flags) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  MenuItem* item = FindItem(h, which, flags, nullptr);
  if (item == nullptr) return 0;
  // Without a buffer the call reports the length, not counting the terminator, so a caller can
  // size one.
  if (out == nullptr || max <= 0) return int(item->text.size());
  // One place is kept for the terminator: with `max` 5, "&Restore" is cut to "&Res" and 4 is
  // returned.
  const size_t n = std::min(item->text.size(), size_t(max) - 1);
  std::memcpy(out, item->text.data(), n * sizeof(WCHAR));
  out[n] = 0;
  return int(n);
}

QZAPI HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  auto w = WindowOf(hwnd);
  if (!w) return nullptr;
  // Reverting drops the window's own copy and returns null; the next call without `revert` builds
  // a standard one again. Handles obtained earlier are dead after this.
  if (revert) {
    if (w->systemMenu) DestroyMenu(w->systemMenu);
    w->systemMenu = nullptr;
    return nullptr;
  }
  if (!(w->style & WS_SYSMENU)) return nullptr;
  if (!w->systemMenu) {
    w->systemMenu = CreatePopupMenu();
    FillSystemMenu(w->systemMenu);
  }
  return w->systemMenu;
}

QZAPI BOOL SetMenu(HWND hwnd, HMENU menu) {
  auto w = WindowOf(hwnd);
  if (!w) return FALSE;
  if (w->style & WS_CHILD) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (menu != nullptr && !MenuOf(menu)) return FALSE;
  // The previous menu is not destroyed, so the caller has to keep its handle to reuse or destroy
  // it. The attached one is destroyed by DestroyWindowMenus.
  w->menu = menu;
  return TRUE;
}

QZAPI HMENU GetMenu(HWND hwnd) {
  auto w = WindowOf(hwnd);
  if (!w || (w->style & WS_CHILD)) return nullptr;
  return w->menu;
}

QZAPI BOOL DrawMenuBar(HWND hwnd) { return WindowOf(hwnd) != nullptr; }

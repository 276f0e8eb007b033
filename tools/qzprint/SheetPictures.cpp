#include "SheetPictures.h"

#include <commctrl.h>
#include <prsht.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <winspool.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qz {
namespace {

std::u16string WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::u16string text(size_t(std::max(n, 0)) + 1, u'\0');
  text.resize(size_t(std::max(GetWindowTextW(hwnd, text.data(), n + 1), 0)));
  return text;
}

std::u16string ClassOf(HWND hwnd) {
  WCHAR name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

bool SameClass(const std::u16string& a, const char16_t* b) {
  const std::u16string other = b;
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string ListText(HWND hwnd, bool combo) {
  const LRESULT sel = SendMessageW(hwnd, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
  if (sel < 0) return "(none)";
  const LRESULT len = SendMessageW(hwnd, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(sel), 0);
  if (len < 0) return "(none)";
  std::u16string text(size_t(len) + 1, u'\0');
  SendMessageW(hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(sel), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(len));
  return Narrow(text);
}

// A page title as a file name: its mnemonic marks dropped, characters a file name should
// not hold replaced.
std::string FileNameOf(const std::u16string& title, size_t index) {
  std::string name;
  for (char c : Narrow(title)) {
    if (c == '&') continue;
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  }
  if (name.empty()) name = "page" + std::to_string(index + 1);
  return name;
}

struct Walk {
  std::string folder;
  std::vector<SheetPageState> pages;
  std::string error;
  bool shown = false;
};

void WalkSheet(HWND sheet, Walk* walk) {
  walk->shown = true;
  const std::vector<std::u16string> titles = TabTitles(sheet);
  for (size_t i = 0; i < titles.size(); ++i) {
    PropSheet_SetCurSel(sheet, nullptr, int(i));
    qz::user::PumpMessages();
    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
    SheetPageState state;
    std::u16string title = titles[i];
    std::erase(title, u'&');  // a mnemonic mark is not part of the title
    state.title = Narrow(title);
    state.picture = walk->folder + "/" + FileNameOf(titles[i], i) + ".png";
    if (page != nullptr) state.controls = PageControlStates(page);
    if (!qz::user::RenderWindowFramedToPng(sheet, state.picture) && walk->error.empty())
      walk->error = "cannot write " + state.picture;
    walk->pages.push_back(std::move(state));
  }
  // Nothing the pictures did is kept.
  if (HWND cancel = GetDlgItem(sheet, IDCANCEL)) qz::user::ClickWindow(cancel);
}

}  // namespace

std::vector<std::u16string> TabTitles(HWND sheet) {
  std::vector<std::u16string> titles;
  HWND tabs = PropSheet_GetTabControl(sheet);
  const LRESULT count = tabs != nullptr ? SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) : 0;
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR text[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(tabs, TCM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
    titles.push_back(text);
  }
  return titles;
}

std::vector<SheetControlState> PageControlStates(HWND page) {
  std::vector<SheetControlState> controls;
  for (HWND c = GetWindow(page, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    SheetControlState s;
    s.id = GetDlgCtrlID(c);
    const std::u16string cls = ClassOf(c);
    s.className = Narrow(cls);
    s.text = Narrow(WindowText(c));
    const LONG style = LONG(GetWindowLongW(c, GWL_STYLE));
    if (SameClass(cls, u"Button")) {
      const LONG kind = style & 0x0F;
      if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON ||
          kind == BS_3STATE || kind == BS_AUTO3STATE)
        s.value = std::to_string(SendMessageW(c, BM_GETCHECK, 0, 0));
    } else if (SameClass(cls, u"ComboBox")) {
      s.value = ListText(c, true);
    } else if (SameClass(cls, u"ListBox")) {
      s.value = ListText(c, false);
    } else if (SameClass(cls, u"Edit")) {
      // A password field shows its characters masked, and so does the listing.
      s.value = (style & ES_PASSWORD) ? std::string(s.text.size(), '*') : s.text;
      if (style & ES_PASSWORD) s.text = s.value;
    } else if (SameClass(cls, u"ScrollBar")) {
      s.value = std::to_string(GetScrollPos(c, SB_CTL));
    }
    if (!IsWindowVisible(c)) s.value += s.value.empty() ? "(hidden)" : " (hidden)";
    else if (!IsWindowEnabled(c)) s.value += s.value.empty() ? "(disabled)" : " (disabled)";
    controls.push_back(std::move(s));
  }
  return controls;
}

std::string SheetListing(const std::vector<SheetPageState>& pages) {
  std::string out;
  for (const SheetPageState& p : pages) {
    out += "[" + p.title + "] " + p.picture + "\n";
    for (const SheetControlState& c : p.controls) {
      char head[64];
      std::snprintf(head, sizeof head, "  %6d  ", c.id);
      out += head + c.className + "  \"" + c.text + "\"";
      if (!c.value.empty()) out += "  = " + c.value;
      out += "\n";
    }
  }
  return out;
}

std::vector<SheetPageState> WriteSheetPictures(const std::u16string& printer, SheetKind kind,
                                               const std::string& folder, const DEVMODEW* input, std::string* error) {
  Walk walk;
  walk.folder = folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  qz::user::SetDialogResponder([&walk](HWND sheet) { WalkSheet(sheet, &walk); });
  bool opened = false;
  if (kind == SheetKind::Preferences) {
    const LONG size = DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(printer.c_str()), nullptr, nullptr, 0);
    if (size > 0) {
      std::vector<BYTE> out(static_cast<size_t>(size));
      std::vector<BYTE> in;
      DWORD mode = DM_IN_PROMPT | DM_OUT_BUFFER;
      if (input != nullptr) {
        const BYTE* p = reinterpret_cast<const BYTE*>(input);
        in.assign(p, p + input->dmSize + input->dmDriverExtra);
        mode |= DM_IN_BUFFER;
      }
      opened = DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(printer.c_str()),
                                   reinterpret_cast<DEVMODEW*>(out.data()),
                                   in.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in.data()), mode) > 0;
    }
  } else {
    HANDLE h = nullptr;
    // An administrator sees the sheet as one who may change it; anyone else gets the
    // printer's use, and a read-only sheet.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS}, use{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &all) ||
        OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &use)) {
      PrinterProperties(nullptr, h);  // FALSE: cancelled, as asked
      opened = true;
      ClosePrinter(h);
    }
  }
  qz::user::SetDialogResponder(nullptr);
  if (!opened || !walk.shown) {
    if (error) *error = "the printer's sheet could not be opened (error " + std::to_string(GetLastError()) + ")";
    return {};
  }
  if (!walk.error.empty()) {
    if (error) *error = walk.error;
    return {};
  }
  const std::string listing =
      folder + "/" + (kind == SheetKind::Preferences ? "preferences.txt" : "properties.txt");
  std::ofstream file(listing, std::ios::binary);
  file << SheetListing(walk.pages);
  if (!file) {
    if (error) *error = "cannot write " + listing;
    return {};
  }
  return walk.pages;
}

}  // namespace qz

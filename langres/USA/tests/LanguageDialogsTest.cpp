// Every dialog template of the language module opens as a dialog of the window
// manager: each control exists with its id, class, place in dialog units and
// visibility, and the dialog renders to a picture.
#include <qz/exports.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <windows.h>
#include <wingdi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "ControlTextFit.h"
#include "ResourceReader.h"
#include "TempRoot.h"

namespace {

const char16_t* const kCoreClasses[] = {u"QZ2PS3C_4_1_2_31_SPINNER", u"QZ2PS3C_4_1_2_31_IMAGE",
                                        u"QZ2PS3C_4_1_2_31_PAGE"};

// The user-interface core registers these; stand-ins take their place here.
void RegisterCoreStandIns() {
  for (const char16_t* name : kCoreClasses) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = name;
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    RegisterClassW(&wc);
  }
}

std::u16string ClassName(const langres::DialogItem& item) {
  if (item.cls.ordinal) {
    switch (*item.cls.ordinal) {
      case 0x80: return u"Button";
      case 0x81: return u"Edit";
      case 0x82: return u"Static";
      case 0x83: return u"ListBox";
      case 0x84: return u"ScrollBar";
      case 0x85: return u"ComboBox";
    }
  }
  return item.cls.text;
}

INT_PTR CALLBACK Quiet(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

class LanguageDialogs : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"QZ2PS3L.DLL");
    ASSERT_NE(module_, nullptr);
    RegisterCoreStandIns();
    host_ = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 700, nullptr, nullptr, nullptr,
                            nullptr);
  }
  void TearDown() override {
    DestroyWindow(host_);
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  HWND host_ = nullptr;
};

TEST_F(LanguageDialogs, EveryTemplateOpensWithItsControlsAndRenders) {
  const QzResourceEntry* table = qz::ModuleResources(module_);
  ASSERT_NE(table, nullptr);
  int dialogs = 0;
  for (const QzResourceEntry* e = table; e->data; ++e) {
    if (e->typeName || e->typeId != 5) continue;
    LPCWSTR name = e->nameName ? e->nameName : MAKEINTRESOURCEW(e->nameId);
    std::string what = e->nameName ? qz::Narrow(e->nameName) : std::to_string(e->nameId);
    SCOPED_TRACE("template " + what);
    langres::DialogTemplate t = langres::ParseDialog(std::span<const BYTE>(e->data, e->size));
    bool child = (t.style & WS_CHILD) != 0;
    HWND d = CreateDialogParamW(module_, name, child ? host_ : nullptr, Quiet, 0);
    ASSERT_NE(d, nullptr);
    ++dialogs;
    if (!child) ShowWindow(d, SW_SHOWNA);
    size_t index = 0;
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++index) {
      ASSERT_LT(index, t.items.size());
      const langres::DialogItem& item = t.items[index];
      SCOPED_TRACE("control " + std::to_string(int(item.id)));
      EXPECT_EQ(GetDlgCtrlID(c), int(short(item.id)));
      WCHAR cls[64];
      GetClassNameW(c, cls, 64);
      EXPECT_TRUE(qz::EqualsNoCase(cls, ClassName(item))) << qz::Narrow(cls);
      // Place and size are mapped each on its own, as the dialog manager maps them.
      RECT want{item.x, item.y, item.cx, item.cy};
      MapDialogRect(d, &want);
      want.right += want.left;
      want.bottom += want.top;
      RECT got;
      GetWindowRect(c, &got);
      MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&got), 2);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      if (ClassName(item) != u"ComboBox") EXPECT_EQ(got.bottom, want.bottom);  // a combo box shows closed
      EXPECT_EQ((GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0, (item.style & WS_VISIBLE) != 0);
    }
    EXPECT_EQ(index, t.items.size());
    // The picture holds the dialog's face and the darker strokes of its texts and frames.
    std::set<COLORREF> colours;
    RECT client;
    GetClientRect(d, &client);
    std::string png = ::testing::TempDir() + "qz_dialog_" + what + ".png";
    ASSERT_TRUE(qz::user::RenderWindowFramedToPng(d, png));
    std::remove(png.c_str());
    qz::user::Picture picture = qz::user::RenderWindow(d);
    EXPECT_EQ(picture.width, client.right);
    for (int y = 0; y < picture.height; y += 2)
      for (int x = 0; x < picture.width; x += 2) colours.insert(picture.At(x, y));
    if (!t.items.empty()) {
      EXPECT_GE(colours.size(), 3u);
    }
    DestroyWindow(d);
  }
  EXPECT_GE(dialogs, 20);
}

// The text a control shows: a "#id" text is the module's string, as the sheets show it;
// a mnemonic mark takes no room.
std::u16string ShownText(HMODULE module, HWND control) {
  WCHAR buffer[1024] = {};
  GetWindowTextW(control, buffer, 1024);
  std::u16string text = buffer;
  if (text.size() > 1 && text[0] == u'#' && text.find_first_not_of(u"0123456789", 1) == std::u16string::npos) {
    WCHAR string[1024] = {};
    const int n = LoadStringW(module, UINT(std::stoi(qz::Narrow(text.substr(1)))), string, 1024);
    text.assign(string, size_t(n > 0 ? n : 0));
  }
  std::u16string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown.push_back(text[i]);
  }
  return shown;
}

// Why a control's text does not fit in it with the dialog's font, or empty.
std::string TextProblem(HMODULE module, HWND control) {
  const std::u16string text = ShownText(module, control);
  const std::optional<qz::ControlTextFit> fit = qz::MeasureControlText(control, text);
  if (!fit || fit->Fits()) return {};
  return "\"" + qz::Narrow(text) + "\" needs " + std::to_string(fit->width) + " x " + std::to_string(fit->depth) +
         " pixels (" + std::to_string(fit->oneLine) + " on one line), has " + std::to_string(fit->room) + " x " +
         std::to_string(fit->height);
}

// Every text of every template fits in its control, with the font the template names,
// and no control of a group box reaches its frame.
TEST_F(LanguageDialogs, EveryTextFitsItsControl) {
  const QzResourceEntry* table = qz::ModuleResources(module_);
  ASSERT_NE(table, nullptr);
  for (const QzResourceEntry* e = table; e->data; ++e) {
    if (e->typeName || e->typeId != 5) continue;
    LPCWSTR name = e->nameName ? e->nameName : MAKEINTRESOURCEW(e->nameId);
    const std::string what = e->nameName ? qz::Narrow(e->nameName) : std::to_string(e->nameId);
    langres::DialogTemplate t = langres::ParseDialog(std::span<const BYTE>(e->data, e->size));
    HWND d = CreateDialogParamW(module_, name, (t.style & WS_CHILD) ? host_ : nullptr, Quiet, 0);
    ASSERT_NE(d, nullptr) << what;
    std::vector<std::pair<HWND, RECT>> groups, others;
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // A control the template hides holds a text for the code (a list's entry, an
      // accessible name) and shows nothing.
      if ((GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) == 0) continue;
      const std::string problem = TextProblem(module_, c);
      EXPECT_TRUE(problem.empty()) << "template " << what << ", control " << GetDlgCtrlID(c) << ": " << problem;
      RECT rc;
      GetWindowRect(c, &rc);
      MapWindowPoints(nullptr, d, reinterpret_cast<POINT*>(&rc), 2);
      WCHAR cls[64] = {};
      GetClassNameW(c, cls, 64);
      const bool group = qz::EqualsNoCase(cls, u"Button") && (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
      (group ? groups : others).push_back({c, rc});
    }
    for (const auto& [g, box] : groups)
      for (const auto& [c, rc] : others) {
        const bool inside = rc.left > box.left && rc.left < box.right && rc.top > box.top && rc.top < box.bottom;
        if (!inside || (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) == 0) continue;
        EXPECT_TRUE(rc.bottom < box.bottom - 1 && rc.right < box.right - 1)
            << "template " << what << ": control " << GetDlgCtrlID(c) << " reaches the frame of group "
            << GetDlgCtrlID(g);
      }
    DestroyWindow(d);
  }
}

}  // namespace

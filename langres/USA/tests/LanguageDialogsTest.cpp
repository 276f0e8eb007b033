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
#include <set>
#include <string>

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

}  // namespace

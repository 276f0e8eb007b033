#include "PrivateHeap.h"
#include "ThemeWrapper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;
using uicore::ThemeWrapper;

class Themes : public qz::test::MachineTest {
 protected:
  void SetUp() override { uicore::CreatePrivateHeap(); }
  void TearDown() override { uicore::DestroyPrivateHeap(); }

  // Puts a theme library into the machine's system folder, where LoadLibrary finds it.
  void InstallThemeLibrary(const std::string& testModule) {
    const std::string system = qz::HostPath(qz::SystemDirectory());
    fs::create_directories(system);
    fs::copy_file(qz::test::TestModuleDir() + "/" + testModule, system + "/UxTheme.so",
                  fs::copy_options::overwrite_existing);
  }
  LONG Count(const char* counter) {
    // This machine's copy, by its full path (an earlier test's copy has the same name).
    HMODULE lib = LoadLibraryW((qz::SystemDirectory() + u"\\UxTheme.dll").c_str());
    auto f = lib ? qz::ProcAs<LONG (*)()>(GetProcAddress(lib, counter)) : nullptr;
    const LONG n = f ? f() : -1;
    if (lib) FreeLibrary(lib);
    return n;
  }
};

TEST_F(Themes, WithoutTheLibraryEveryQueryAnswersNoTheme) {
  ThemeWrapper* w = uicore::CreateThemeWrapper(nullptr, uicore::kSheetThemeClasses);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->IsThemeOpen());
  EXPECT_FALSE(w->IsThemeActive());
  EXPECT_EQ(w->SetWindowTheme(nullptr, u"", u""), E_FAIL);
  RECT r{0, 0, 10, 10};
  EXPECT_EQ(w->DrawThemeParentBackground(nullptr, nullptr, &r), E_FAIL);
  EXPECT_EQ(w->CloseTheme(), 0);  // nothing open: nothing called
  // The load is not tried again by the same wrapper, even once the library is there.
  InstallThemeLibrary("QzFakeUxTheme.so");
  EXPECT_FALSE(w->OpenTheme(nullptr, uicore::kSheetThemeClasses));
  EXPECT_FALSE(w->IsThemeActive());
  uicore::DestroyThemeWrapper(w);
  // A new wrapper tries afresh.
  w = uicore::CreateThemeWrapper(nullptr, uicore::kSheetThemeClasses);
  EXPECT_TRUE(w->IsThemeOpen());
  EXPECT_TRUE(w->IsThemeActive());
  uicore::DestroyThemeWrapper(w);
}

TEST_F(Themes, WrapperForwardsToTheLibraryAndClosesWhatItOpened) {
  InstallThemeLibrary("QzFakeUxTheme.so");
  ThemeWrapper w(nullptr, uicore::kSheetThemeClasses);
  EXPECT_TRUE(w.IsThemeOpen());
  EXPECT_EQ(Count("FakeThemeOpens"), 1);
  EXPECT_TRUE(w.IsThemeActive());
  EXPECT_EQ(w.SetWindowTheme(nullptr, u"", u""), S_OK);
  RECT r{0, 0, 10, 10};
  EXPECT_EQ(w.DrawThemeParentBackground(nullptr, nullptr, &r), S_OK);
  EXPECT_EQ(Count("FakeThemeDraws"), 1);
  // Opening again closes the open handle first; an empty class list gives no theme.
  EXPECT_FALSE(w.OpenTheme(nullptr, u""));
  EXPECT_EQ(Count("FakeThemeCloses"), 1);
  EXPECT_EQ(w.CloseTheme(), 0);
  EXPECT_EQ(Count("FakeThemeCloses"), 1);
  EXPECT_TRUE(w.OpenTheme(nullptr, uicore::kSheetThemeClasses));
  EXPECT_EQ(w.CloseTheme(), S_OK);
  EXPECT_FALSE(w.IsThemeOpen());
  EXPECT_EQ(Count("FakeThemeCloses"), 2);
}

TEST_F(Themes, LibraryLackingOneFunctionStillServesTheOthers) {
  InstallThemeLibrary("QzFakeUxThemeNoDraw.so");
  {
    ThemeWrapper w(nullptr, uicore::kSheetThemeClasses);
    EXPECT_TRUE(w.IsThemeOpen());
    EXPECT_TRUE(w.IsThemeActive());
    RECT r{0, 0, 10, 10};
    EXPECT_EQ(w.DrawThemeParentBackground(nullptr, nullptr, &r), E_FAIL);
    EXPECT_EQ(w.SetWindowTheme(nullptr, u"", u""), S_OK);
  }
  EXPECT_EQ(Count("FakeThemeCloses"), 1);  // the destructor closed the handle
}

}  // namespace

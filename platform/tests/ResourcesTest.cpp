/*
 * Checks string and binary resource lookups against the module QzProbe.DLL, which the fixture
 * loads before each test and frees afterwards. The expected ids, texts and lengths mirror what
 * that module contains, so the two must change together. Failed lookups matter as much as hits: a
 * missing string must clear the buffer, and a missing binary must say whether its name or its
 * whole type is absent.
 */
#include <qz/platform.h>

#include <gtest/gtest.h>

#include <cstring>

#include "TempRoot.h"

class Resources : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(u"QzProbe.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(Resources, StringsLoadByIdAndMissingOnesLoadEmpty) {
  WCHAR buf[64];
  EXPECT_EQ(LoadStringW(module_, 1, buf, 64), 5);
  EXPECT_EQ(std::u16string(buf), u"first");
  // Strings are stored in blocks of sixteen, in block id / 16 + 1: id 17 is slot 1 of block 2,
  // while id 1 sits in block 1.
  EXPECT_EQ(LoadStringW(module_, 17, buf, 64), 18);
  EXPECT_EQ(std::u16string(buf), u"block two\tslot one");
  EXPECT_EQ(LoadStringW(module_, 800, buf, 64), 20);
  EXPECT_EQ(std::u16string(buf), u"Job Finishing Player");
  EXPECT_EQ(LoadStringW(module_, 801, buf, 64), 29);
  EXPECT_EQ(std::u16string(buf), u"with \"quotes\" and \\ backslash");
  // Truncated to the buffer, always terminated.
  EXPECT_EQ(LoadStringW(module_, 800, buf, 4), 3);
  EXPECT_EQ(std::u16string(buf), u"Job");
  // Missing: in an existing block and in a missing block.
  buf[0] = u'x';
  EXPECT_EQ(LoadStringW(module_, 2, buf, 64), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(LoadStringW(module_, 5000, buf, 64), 0);
  EXPECT_EQ(buf[0], 0);
  // cchBufferMax 0 hands out the text in place.
  const WCHAR* direct = nullptr;
  // With size 0 the buffer argument receives a pointer. The text there need not be terminated, so
  // the returned length bounds the copy below.
  EXPECT_EQ(LoadStringW(module_, 1, reinterpret_cast<LPWSTR>(&direct), 0), 5);
  EXPECT_EQ(std::u16string(direct, 5), u"first");
}

TEST_F(Resources, BinaryResourcesByNumberAndByName) {
  HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(42), RT_RCDATA);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SizeofResource(module_, r), 4u);
  const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(module_, r)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], 255);
  r = FindResourceW(module_, u"aboutbox", u"DIALOGDATA");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(module_, r)), "AB", 2), 0);
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(43), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(42), MAKEINTRESOURCEW(259)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

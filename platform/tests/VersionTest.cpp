// Version blocks read as VerQueryValueW reads them: every path, and damaged blocks
// answered with FALSE, never a read outside the block.
#include <qz/platform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TempRoot.h"

namespace {

// One node: {wLength, wValueLength, wType, key, padding, value, padding, children}.
std::string NodeBytes(const std::u16string& key, WORD type, const std::string& value, WORD valueLength,
                      const std::vector<std::string>& children) {
  // Six header bytes are reserved here and filled in at the end, when the full size is known.
  std::string out(6, '\0');
  // Characters go out low byte first, and the added zero character terminates the key inside the
  // node.
  for (char16_t c : key + u'\0') out += std::string{char(c & 0xFF), char(c >> 8)};
  while (out.size() % 4) out += '\0';
  out += value;
  for (const std::string& child : children) {
    while (out.size() % 4) out += '\0';
    // Padding goes in before a child and none follows the last one, so wLength ends exactly at the
    // last byte of content.
    out += child;
  }
  out[0] = char(out.size() & 0xFF), out[1] = char(out.size() >> 8);
  // The caller supplies this count because its unit depends on the type: text counts characters
  // with the terminator, binary data counts bytes.
  out[2] = char(valueLength & 0xFF), out[3] = char(valueLength >> 8);
  out[4] = char(type);
  return out;
}

std::string Text(const std::u16string& s) {
  std::string out;
  for (char16_t c : s + u'\0') out += std::string{char(c & 0xFF), char(c >> 8)};
  return out;
}

std::string Fixed(DWORD ms, DWORD ls) {
  VS_FIXEDFILEINFO f{};
  f.dwSignature = VS_FFI_SIGNATURE;
  f.dwStrucVersion = 0x10000;
  f.dwFileVersionMS = ms;
  f.dwFileVersionLS = ls;
  return std::string(reinterpret_cast<const char*>(&f), sizeof f);
}

// Builds the block from the innermost node outwards, because a parent needs the finished bytes of
// its children. The root header and key take 6 + 32 = 38 bytes, padded to 40, so the fixed
// information starts at offset 40 and the first child right after it. The damage cases below rely
// on these offsets.
std::string Sample() {
  std::string version = NodeBytes(u"FileVersion", 1, Text(u"1.2.3.4"), 8, {});
  std::string table = NodeBytes(u"040904b0", 1, "", 0, {version});
  std::string strings = NodeBytes(u"StringFileInfo", 1, "", 0, {table});
  std::string translation = NodeBytes(u"Translation", 0, std::string("\x09\x04\xB0\x04", 4), 4, {});
  std::string vars = NodeBytes(u"VarFileInfo", 1, "", 0, {translation});
  return NodeBytes(u"VS_VERSION_INFO", 0, Fixed(0x00010002, 0x00030004), sizeof(VS_FIXEDFILEINFO), {strings, vars});
}

TEST(Version, QueriesTheFixedInformationStringsAndTranslations) {
  std::string block = Sample();
  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO f;
  std::memcpy(&f, p, sizeof f);
  EXPECT_EQ(f.dwFileVersionLS, 0x00030004u);
  // The table key is stored as 040904b0, so this upper-case B also checks that keys match without
  // regard to case.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904B0\\FileVersion", &p, &len));
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(p)), u"1.2.3.4");
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &p, &len));
  EXPECT_EQ(len, 4u);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Missing", &p, &len));
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\", nullptr, &len));
}

// Each case damages its own copy of a good block and then asks for a path that leads through the
// damaged spot.
TEST(Version, DamagedBlocksAreRefused) {
  const std::string good = Sample();
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char16_t* query;
  } cases[] = {
      {"root shorter than its header", [](std::string& b) { b[0] = 4, b[1] = 0; }, u"\\"},
      {"another root key", [](std::string& b) { b[6] = 'X'; }, u"\\"},
      {"fixed information too short", [](std::string& b) { b[2] = 20; }, u"\\"},
      {"fixed information without signature", [](std::string& b) { b[40] ^= 1; }, u"\\"},
      {"a child longer than its parent",
       [](std::string& b) {
         // The root value ends here on a multiple of four, so this is the first byte of
         // StringFileInfo. Its length becomes 0x7FF0, or 32752 bytes, far more than the root
         // holds.
         size_t at = 40 + sizeof(VS_FIXEDFILEINFO);
         b[at] = char(0xF0), b[at + 1] = 0x7F;
       },
       u"\\StringFileInfo"},
      {"a text value past its node",
       [](std::string& b) {
         // The V in the search keeps it from stopping at StringFileInfo, whose key also contains
         // File. Stepping back six bytes moves from the key to the header of its node.
         size_t at = b.find(std::string("F\0i\0l\0e\0V", 9)) - 6;
         // The node is 48 bytes long, while 100 characters would need 200.
         b[at + 2] = 100;
       },
       u"\\StringFileInfo\\040904b0\\FileVersion"},
      {"a key without its end",
       [](std::string& b) {
         size_t at = 40 + sizeof(VS_FIXEDFILEINFO);
         // Ten bytes leave the child its header and two key characters, with no terminator before
         // the block ends. Both lengths are set to match the cut, so only the key is at fault.
         b.resize(at + 10);
         b[0] = char(b.size()), b[1] = 0;
         b[at] = 10, b[at + 1] = 0;
       },
       u"\\StringFileInfo"},
  };
  for (const Case& c : cases) {
    std::string block = good;
    c.damage(block);
    // A pointer that is not null beforehand shows that a failed query clears it.
    LPVOID p = reinterpret_cast<LPVOID>(1);
    UINT len = 99;
    EXPECT_FALSE(VerQueryValueW(block.data(), c.query, &p, &len)) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
  }
}

TEST(Version, ModulesWithAndWithoutABlock) {
  qz::test::TempRoot root;
  // Starting from 7 makes the zero checked below a value the call must have written.
  DWORD handle = 7;
  EXPECT_EQ(GetFileVersionInfoSizeW(qz::test::TestModulePath(u"QzProbe.dll").c_str(), &handle), 0u);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\no\\such.dll", &handle), 0u);
  WCHAR self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(self, &handle), 0u);  // this program carries none
}

}  // namespace

// The overlay capture file's registry value, as every module reads and writes it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MacroCreateName.h"
#include "TempRoot.h"

namespace {

using qz::test::MachineTest;

class MacroCreateName : public MachineTest {
 protected:
  // The value as it is stored: its type and bytes; type 0 and no bytes when absent.
  static std::pair<DWORD, std::vector<BYTE>> Stored(const std::u16string& keyName) {
    std::u16string key = u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + keyName + u"\\MacroInfo";
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::vector<BYTE> bytes;
    if (RegQueryValueExW(h, u"MacroCreateName", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      bytes.resize(size);
      RegQueryValueExW(h, u"MacroCreateName", nullptr, &type, bytes.data(), &size);
    }
    RegCloseKey(h);
    return {type, bytes};
  }
  static void StoreRaw(const std::u16string& keyName, DWORD type, const std::vector<BYTE>& bytes) {
    std::u16string key = u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + keyName + u"\\MacroInfo";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, u"MacroCreateName", 0, type, bytes.data(), DWORD(bytes.size())), ERROR_SUCCESS);
    RegCloseKey(h);
  }
};

TEST_F(MacroCreateName, StoredAsBinaryCharactersWithoutTerminator) {
  EXPECT_EQ(qz::ReadMacroCreateName(u"Office"), u"");  // no key
  ASSERT_EQ(qz::WriteMacroCreateName(u"Office", u"C:\\Overlays\\Form.eps"), ERROR_SUCCESS);
  auto [type, bytes] = Stored(u"Office");
  EXPECT_EQ(type, DWORD(REG_BINARY));
  std::u16string expected = u"C:\\Overlays\\Form.eps";
  ASSERT_EQ(bytes.size(), expected.size() * 2);
  EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
  EXPECT_EQ(qz::ReadMacroCreateName(u"OFFICE"), expected);

  // Empty data: no capture pending.
  ASSERT_EQ(qz::WriteMacroCreateName(u"Office", u""), ERROR_SUCCESS);
  EXPECT_EQ(Stored(u"Office").second.size(), 0u);
  EXPECT_EQ(qz::ReadMacroCreateName(u"Office"), u"");
}

TEST_F(MacroCreateName, NamesWithBackslashesAndOddData) {
  // A connection's name: every backslash becomes a comma in the key's name.
  ASSERT_EQ(qz::WriteMacroCreateName(u"\\\\server\\Office", u"C:\\a.eps"), ERROR_SUCCESS);
  EXPECT_EQ(Stored(u",,server,Office").second.size(), 16u);
  EXPECT_EQ(qz::ReadMacroCreateName(u"\\\\server\\Office"), u"C:\\a.eps");

  // Data written by others: a terminator, an odd byte, a NUL inside.
  struct Case {
    std::vector<BYTE> bytes;
    std::u16string path;
  } cases[] = {
      {{'C', 0, ':', 0, 0, 0}, u"C:"},
      {{'C', 0, ':', 0, 'x'}, u"C:"},
      {{'C', 0, 0, 0, 'x', 0}, u"C"},
      {{'C'}, u""},
  };
  for (const Case& c : cases) {
    StoreRaw(u"Odd", REG_BINARY, c.bytes);
    EXPECT_EQ(qz::ReadMacroCreateName(u"Odd"), c.path) << c.bytes.size();
  }

  // A name too long for the key's path reads as no capture and cannot be written.
  std::u16string longest(314 - 59, u'p'), tooLong(314 - 58, u'p');
  EXPECT_EQ(qz::WriteMacroCreateName(longest, u"C:\\l.eps"), ERROR_SUCCESS);
  EXPECT_EQ(qz::ReadMacroCreateName(longest), u"C:\\l.eps");
  EXPECT_EQ(qz::WriteMacroCreateName(tooLong, u"C:\\l.eps"), ERROR_BAD_LENGTH);
  EXPECT_EQ(qz::ReadMacroCreateName(tooLong), u"");
  EXPECT_EQ(qz::ReadMacroCreateName(u""), u"");
}

}  // namespace

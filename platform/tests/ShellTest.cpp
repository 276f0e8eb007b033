// ShellExecuteW and WinExec start the registered program with the target in its argument
// vector; the program writes its arguments to player-args.txt under the machine's root.
#include <qz/platform.h>
#include <shellapi.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ShellSupport.h"
#include "TempRoot.h"

namespace {

class Shell : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    recorder_ = qz::WindowsPath(qz::test::TestModuleDir() + "/QzArgsRecorder");
  }
  static void SetClass(const std::u16string& key, const std::u16string& value) {
    qz::test::SetClassesRootDefault(key, value);
  }
  static std::vector<std::string> Arguments() { return qz::test::RecordedArguments(); }
  static INT_PTR Open(LPCWSTR file, LPCWSTR verb = u"open") {
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, file, nullptr, nullptr, SW_SHOW));
  }
  std::u16string recorder_;
};

TEST_F(Shell, OpensAddressesAndDocumentsWithTheirRegisteredCommands) {
  EXPECT_EQ(Open(u"https://example.test/a b"), SE_ERR_NOASSOC);
  SetClass(u"https\\shell\\open\\command", u"\"" + recorder_ + u"\" -url \"%1\"");
  ASSERT_GT(Open(u"https://example.test/a b"), 32);
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"-url", "https://example.test/a b"}));
  EXPECT_EQ(Open(u"https://example.test/", u"print"), SE_ERR_NOASSOC) << "no such verb";

  // A document: missing, without a class, then through its extension's class (the file
  // appended when the command does not place it).
  EXPECT_EQ(Open(u"C:\\docs\\guide.htm"), SE_ERR_FNF);
  std::filesystem::create_directories(qz::HostPath(u"C:\\docs"));
  std::ofstream(qz::HostPath(u"C:\\docs\\guide.htm")) << "<html/>";
  EXPECT_EQ(Open(u"C:\\docs\\guide.htm"), SE_ERR_NOASSOC);
  SetClass(u".htm", u"htmlfile");
  SetClass(u"htmlfile\\shell\\open\\command", u"\"" + recorder_ + u"\" -doc");
  ASSERT_GT(Open(u"C:\\docs\\guide.htm"), 32);
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"-doc", "C:\\docs\\guide.htm"}));

  // A registered command whose program is missing.
  SetClass(u"htmlfile\\shell\\open\\command", u"C:\\nowhere\\browser.exe %1");
  EXPECT_EQ(Open(u"C:\\docs\\guide.htm"), SE_ERR_FNF);
}

TEST_F(Shell, WinExecSplitsTheLineWithoutAShell) {
  std::string line;
  for (char16_t c : recorder_) line += char(c);
  line = "\"" + line + "\" one \"two three\" $HOME;x";
  EXPECT_GT(WinExec(line.c_str(), SW_SHOW), 31u);
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"one", "two three", "$HOME;x"}));
  EXPECT_EQ(WinExec("C:\\nowhere\\program.exe", SW_SHOW), UINT(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WinExec("", SW_SHOW), 0u);
}

}  // namespace

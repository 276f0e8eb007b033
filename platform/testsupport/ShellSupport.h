// Test support for programs started through the shell: registering an opening command and
// reading what the argument-recording test program (QzArgsRecorder) was started with.
#pragma once

#include <gtest/gtest.h>
#include <qz/platform.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qz::test {

// HKEY_CLASSES_ROOT\<key> with a string default value (the key is made when missing).
inline void SetClassesRootDefault(const std::u16string& key, const std::u16string& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 DWORD((value.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(h);
}

// What the recording program wrote to player-args.txt under the machine's root (the
// name it ran as, then its arguments), waited for up to waitMs; the file is then
// removed. Empty when no program wrote it in that time.
inline std::vector<std::string> RecordedRun(int waitMs = 5000) {
  const std::string path = SystemRoot() + "/player-args.txt";
  for (int i = 0; i < waitMs / 10 && !std::filesystem::exists(path); ++i) usleep(10000);
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  std::filesystem::remove(path);
  return out;
}

// The arguments, after its own name, of the recorded run.
inline std::vector<std::string> RecordedArguments(int waitMs = 5000) {
  std::vector<std::string> run = RecordedRun(waitMs);
  if (!run.empty()) run.erase(run.begin());
  return run;
}

// The program the recorded run ran as; "" when nothing ran.
inline std::string RecordedProgram(int waitMs = 5000) {
  const std::vector<std::string> run = RecordedRun(waitMs);
  return run.empty() ? std::string() : run.front();
}

}  // namespace qz::test

// Test support: every test runs on a fresh stand-in machine.
#pragma once

#include <qz/platform.h>

#include <gtest/gtest.h>

#include <string>

namespace qz::test {

// A fresh temporary system root for the life of the object.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Fixture: a fresh root per test.
class MachineTest : public ::testing::Test {
 protected:
  TempRoot root_;
};

// Folder of the built deliverables and of the test modules.
std::string OutputDir();
std::string TestModuleDir();
// The Windows path of a built deliverable or test module file.
std::u16string DeliverablePath(const std::u16string& fileName);
std::u16string TestModulePath(const std::u16string& fileName);

// Reads a whole host file.
std::string ReadHostFile(const std::string& path);

}  // namespace qz::test

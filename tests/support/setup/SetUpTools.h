// Test support: the programs and files tools/setup.sh installs for the tests. A
// machine without one of them is not the machine the tests were set up for, so a
// test that needs one fails, naming what is missing and the script that installs it;
// it never passes without having run.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace qz::test {

// The full path of a program on PATH, or empty.
std::string Which(const char* program);

// Success when every one is there: a name without a slash is a program looked up on
// PATH, a path is a file (a program where it must run, a font file where it is read).
// Otherwise a failure naming each one missing, the Debian package it comes in and
// tools/setup.sh. Use: ASSERT_TRUE(qz::test::Installed({"gs", "psselect"}));
::testing::AssertionResult Installed(std::initializer_list<const char*> tools);

}  // namespace qz::test

// What a test program needs from its build, given to it however it is started. CTest
// sets these variables for every test; a program started by hand from a shell sets
// each one that is unset to the same value before anything reads it, so that it finds
// the build's modules, test modules and source tree, and the processes it starts
// (qzprint, the journal player) inherit them. A value the shell gives is kept.
#include <cstdlib>

namespace {

struct Variable {
  const char* name;
  const char* value;
};

// The build's test environment (cmake/qz.cmake, QZ_TEST_ENVIRONMENT), one entry a variable.
constexpr Variable kBuildEnvironment[] = {
#include "TestEnvironment.inc"
};

// Before the program's own initialisers, which may ask for a module's folder.
__attribute__((constructor(101))) void SetUnsetVariables() {
  for (const Variable& v : kBuildEnvironment) ::setenv(v.name, v.value, 0);
}

constexpr bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr const char* BuildValue(const char* name) {
  for (const Variable& v : kBuildEnvironment)
    if (SameName(v.name, name)) return v.value;
  return "";
}

// LeakSanitizer reads its options as the process starts, before any initialiser and
// before the sanitizers can check a call: the program's own leak check takes the
// build's (its suppressions, no thread storage as roots) from here, found when the
// program is compiled, and LSAN_OPTIONS, when set, overrides them one by one.
constexpr const char* kLeakOptions = BuildValue("LSAN_OPTIONS");

}  // namespace

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options();
extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __lsan_default_options() {
  return kLeakOptions;
}

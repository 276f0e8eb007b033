// A prompts DLL for the job-prompt tests, in QZ2PrCfg's place: its department-code
// check writes what it was given to "deptcode.log" in the stand-in machine's root and
// answers as a person would: the code "00000" is given up, any other is replaced by
// "24680".
#include <qz/exports.h>
#include <qz/platform.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Text(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : "(null)"; }

int WINAPI IsValidDeptCode(unsigned char* printer, unsigned char* code, int version, unsigned char* community,
                           unsigned char* user, unsigned char* password) {
  const std::string root = qz::SystemRoot();
  if (!root.empty()) {
    if (FILE* f = std::fopen((root + "/deptcode.log").c_str(), "a")) {
      std::fprintf(f, "%s|%s|%d|%s|%s|%s\n", Text(printer).c_str(), Text(code).c_str(), version,
                   Text(community).c_str(), Text(user).c_str(), Text(password).c_str());
      std::fclose(f);
    }
  }
  if (code == nullptr || std::strcmp(reinterpret_cast<char*>(code), "00000") == 0) return 0;
  std::memcpy(code, "24680", 6);
  return 1;
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("IsValidDeptCode", IsValidDeptCode),
QZ_END_EXPORTS

// A network library for the job-prompt tests, in MPR's place: WNetGetUserW answers a
// user name longer than the job's user-name field holds, with a non-ASCII first
// letter.
#include <qz/exports.h>
#include <windows.h>

#include <string>

namespace {

DWORD WINAPI WNetGetUserW(LPCWSTR, LPWSTR name, LPDWORD size) {
  std::u16string user = u"\u00e9" + std::u16string(249, u'u');
  if (name == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (*size < user.size() + 1) {
    *size = DWORD(user.size() + 1);
    return ERROR_MORE_DATA;
  }
  for (size_t i = 0; i <= user.size(); ++i) name[i] = i < user.size() ? user[i] : 0;
  return NO_ERROR;
}

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("WNetGetUserW", WNetGetUserW),
QZ_END_EXPORTS

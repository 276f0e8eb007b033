// The launcher the job monitor is started through, in the form the system starts
// it: rundll32 MODULE,ENTRY ARGUMENTS. It loads the module, finds the entry point
// and calls it as a rundll32 entry (window, instance, argument text, show flag).
#include <qz/platform.h>
#include <windows.h>

#include <cstdio>
#include <string>

typedef void(WINAPI* PFN_RundllEntry)(HWND, HINSTANCE, char*, int);

int main(int argc, char** argv) {
  // The module's path may hold spaces: the words are joined again.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  size_t comma = line.find(',');
  if (comma == std::string::npos || comma == 0) {
    fprintf(stderr, "usage: rundll32 MODULE,ENTRY [ARGUMENTS]\n");
    return 2;
  }
  std::string module = line.substr(0, comma);
  std::string rest = line.substr(comma + 1);
  size_t space = rest.find(' ');
  std::string entry = rest.substr(0, space);
  std::string arguments = space == std::string::npos ? std::string() : rest.substr(space + 1);

  HMODULE h = LoadLibraryW(qz::Widen(module).c_str());
  if (!h) {
    fprintf(stderr, "rundll32: cannot load %s\n", module.c_str());
    return 1;
  }
  auto fn = reinterpret_cast<PFN_RundllEntry>(reinterpret_cast<void*>(GetProcAddress(h, entry.c_str())));
  if (!fn) {
    fprintf(stderr, "rundll32: %s has no entry %s\n", module.c_str(), entry.c_str());
    FreeLibrary(h);
    return 1;
  }
  fn(nullptr, h, arguments.data(), SW_SHOWNORMAL);
  // The process ends here: the module is detached at exit, not unmapped before it.
  qz::EndingProcess();
  FreeLibrary(h);
  return 0;
}

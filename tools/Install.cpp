#include "Install.h"

#include <qz/platform.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qz {

std::string BuiltModuleFolder() {
  if (const char* env = std::getenv("QZ_OUTPUT_DIR"); env && *env) return env;
  return QZ_OUTPUT_DIR_DEFAULT;
}

std::u16string InstallDriverFiles(const std::string& builtFolder) {
  const std::u16string driverFolder = SystemDirectory() + u"\\spool\\drivers\\w32x86\\3";
  std::string target = HostPath(driverFolder);
  DIR* d = opendir(builtFolder.c_str());
  if (!d) return {};
  bool ok = true;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string from = builtFolder + "/" + name;
    struct stat st;
    if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string to = target + "/" + name;
    unlink(to.c_str());
    if (symlink(from.c_str(), to.c_str()) != 0) ok = false;
  }
  closedir(d);
  return ok ? driverFolder : std::u16string();
}

}  // namespace qz

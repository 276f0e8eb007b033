// A file known by what it is rather than by a name others may change: the device and
// the inode its status gives.
#pragma once

#include <sys/stat.h>

namespace qz {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

inline FileIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

}  // namespace qz

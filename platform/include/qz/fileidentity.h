// A file known by what it is rather than by a name others may change: the device and
// the inode its status gives, with its birth time where the file system keeps one (a
// file deleted and a later one given its inode are then told apart). The same record
// holds the file's state as it was read (owner, mode, size, the times its bytes and
// its status last changed), so that what was learnt of a file is known to hold while
// the file is unchanged. Every comparison of two files goes through it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <ctime>

namespace qz {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool born = false;  // whether `birth` holds the file's birth time
  timespec birth{};
  // The state as read.
  mode_t mode = 0;
  uid_t owner = 0;
  off_t size = 0;
  timespec modified{};  // the last change of its bytes
  timespec changed{};   // the last change of its status (any write, rename, link, mode)

  // The same file: the same device and inode, born at the same moment where both
  // readings know when.
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode &&
           (!born || !o.born || (birth.tv_sec == o.birth.tv_sec && birth.tv_nsec == o.birth.tv_nsec));
  }
  // The same file, unchanged since `then` was read: the same size and the same times
  // of the last change of its bytes and of its status (which a change of its owner or
  // mode sets too).
  bool Unchanged(const FileIdentity& then) const {
    return *this == then && size == then.size && SameTime(modified, then.modified) && SameTime(changed, then.changed);
  }

  static bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
};

inline FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.mode = st.st_mode;
  id.owner = st.st_uid;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

inline FileIdentity IdentityOf(const struct statx& sx) {
  FileIdentity id;
  id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.inode = ino_t(sx.stx_ino);
  id.born = sx.stx_mask & STATX_BTIME;
  if (id.born) id.birth = {time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)};
  id.mode = sx.stx_mode;
  id.owner = sx.stx_uid;
  id.size = off_t(sx.stx_size);
  id.modified = {time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec)};
  id.changed = {time_t(sx.stx_ctime.tv_sec), long(sx.stx_ctime.tv_nsec)};
  return id;
}

// The identity of `name` at the folder `at` (statx's `flags`: AT_SYMLINK_NOFOLLOW, or
// AT_EMPTY_PATH with a name of "" for the descriptor `at` itself), with its birth time
// where the file system keeps one. False with errno set.
inline bool ReadIdentity(int at, const char* name, int flags, FileIdentity* id) {
  struct statx sx {};
  if (::statx(at, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  *id = IdentityOf(sx);
  return true;
}

// The identity of what the descriptor `fd` is open on.
inline bool ReadIdentity(int fd, FileIdentity* id) { return ReadIdentity(fd, "", AT_EMPTY_PATH, id); }

}  // namespace qz

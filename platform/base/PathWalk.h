// Walking a path a component at a time from folder descriptors (see qz/userfile.h).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qz {

struct PathWalkRules {
  // The last component is a folder to enter (else the walk stops at the folder that
  // holds it, following it first when it is a link).
  bool lastIsFolder = false;
  // The path names a folder a command asks for, in any of a folder's forms ("dir",
  // "dir/", "dir/.", ".", "..", "dir/.."): a trailing "/" or "." is no step, and the walk
  // stops at the folder that holds the last component as for any name; a path whose
  // last step is ".." (or that has no step: "." or "/") ends at the folder itself,
  // whose entry is then named ".". (Without it such a form is refused: a file's name
  // never names a folder.)
  bool folderWanted = false;
  // The machine root's rules: every folder entered and every link followed is the
  // user's or the system's (uid 0), and a folder others may change is entered only
  // when its sticky bit keeps them from moving what is not theirs.
  bool machineRoot = false;
  // Missing folders on the way are made (owner-only).
  bool makeFolders = false;
  // The walk to a user's output: relative paths are walked from "/" too, each folder
  // entered is asked whether it is a place of the system's (a machine root's own
  // folders, a folder the system runs or loads from): a link met there is not followed
  // and a walk that ends there is refused.
  bool output = false;
};

struct PathWalk {
  int folder = -1;          // O_PATH descriptor of the folder reached
  std::string name;         // the last component, unless rules.lastIsFolder
  std::string folderShown;  // the folder as the path names it, for words
  int error = 0;            // an errno value when the walk failed
  std::string words;        // why, when it failed
  // What the rules refused, for the caller's words.
  enum class Refused { Nothing, AnotherUsersLink, AnotherUsersFolder, FolderOthersMayChange, SystemsPlace } refused =
      Refused::Nothing;
  std::string refusedPath;  // the link or folder refused
  uid_t refusedOwner = 0;
  mode_t refusedMode = 0;
};

// Walks `path`; on failure `folder` is -1 and `error`/`words` say why. Every entry on
// the way is opened by itself (a link as the link, never followed by the kernel) and
// what is used is the descriptor looked at: a link is read through it, a folder
// entered through it. Under the machine root's rules a relative path is walked from
// "/" as AbsoluteRootPath gives it, for a user's output from "/" by the current
// folder's path. A path that names a folder by its form ("dir/", "dir/.", "dir/..", or
// a last link's target of that form) is refused unless `lastIsFolder` or
// `folderWanted`.
PathWalk WalkPath(const std::string& path, const PathWalkRules& rules);

// Whether group or others may change the folder (its entries).
inline bool OthersMayChange(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether the user `me` follows a link that `linkOwner` owns in `folder`: the user's
// own links and the system's (uid 0) anywhere; another user's only in a folder that is
// the user's or the system's and that nobody else may change (so that neither its
// owner nor anyone else can have put it there to lead the user elsewhere). A folder
// that is neither the user's nor the system's has only the user's and the system's
// links followed, whatever its mode: its owner may change it at any moment.
inline bool MayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t me) {
  if (linkOwner == me || linkOwner == 0) return true;
  return (folder.st_uid == me || folder.st_uid == 0) && !OthersMayChange(folder);
}

// A listing of the folder `folder` (any descriptor of it, O_PATH too), or nullptr;
// the caller closes it with closedir.
DIR* OpenListing(int folder);

}  // namespace qz

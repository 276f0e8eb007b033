// Walking a path a component at a time from folder descriptors (see qz/userfile.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qz {

struct PathWalkRules {
  // The last component is a folder to enter (else the walk stops at the folder that
  // holds it, following it first when it is a link).
  bool lastIsFolder = false;
  // The machine root's rules: every folder entered and every link followed is the
  // user's or the system's (uid 0), and a folder others may change is entered only
  // when its sticky bit keeps them from moving what is not theirs.
  bool machineRoot = false;
  // Missing folders on the way are made (owner-only).
  bool makeFolders = false;
};

struct PathWalk {
  int folder = -1;          // O_PATH descriptor of the folder reached
  std::string name;         // the last component, unless rules.lastIsFolder
  std::string folderShown;  // the folder as the path names it, for words
  int error = 0;            // an errno value when the walk failed
  std::string words;        // why, when it failed
  // What the rules refused, for the caller's words.
  enum class Refused { Nothing, AnotherUsersLink, AnotherUsersFolder, FolderOthersMayChange } refused =
      Refused::Nothing;
  std::string refusedPath;  // the link or folder refused
  uid_t refusedOwner = 0;
  mode_t refusedMode = 0;
};

// Walks `path`; on failure `folder` is -1 and `error`/`words` say why.
PathWalk WalkPath(const std::string& path, const PathWalkRules& rules);

// Whether group or others may change the folder (its entries).
inline bool OthersMayChange(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace qz

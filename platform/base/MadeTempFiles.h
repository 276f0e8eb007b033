// The temporary files the system made (GetTempFileNameW), as the platform's writers
// that put a file in place of another see them.
#pragma once

#include <string>

namespace qz {

// A temporary file the system made, a plain file of this user's that this process
// holds at work (HoldsTempFile), found at `name` (relative to the descriptor `folder`,
// or AT_FDCWD) before a new file is put there: empty for any other file. A file of another process's, or one nobody
// holds any more, is not taken over: what is put in its place is not the system's.
struct MadeTempFile {
  std::string name;
  std::string entry;  // what the system knows of it
};
MadeTempFile MadeTempFileAt(int folder, const std::string& name);

// A new file was put at `made`'s name (a job delivered into its own journal): it is the
// made file from now on, swept as that one would have been.
void TakeMadeTempFilesPlace(const MadeTempFile& made, int folder);

}  // namespace qz

// The temporary files the system made (GetTempFileNameW), as the platform's writers
// that put a file in place of another see them.
#pragma once

#include <fcntl.h>

#include <string>
#include <vector>

#include <qz/fileidentity.h>

namespace qz {

// A temporary file the system made, a plain file of this user's that this process
// holds at work (HoldsTempFile), found at `name` (relative to the descriptor `folder`,
// or AT_FDCWD) before a new file is put there: empty for any other file. A file of another process's, or one nobody
// holds any more, is not taken over: what is put in its place is not the system's.
struct MadeTempFile {
  std::string name;
  std::string entry;        // what the system knows of it
  int folder = AT_FDCWD;    // the folder `name` is found in, while the file is moved
  std::string heldAt;       // the path this process holds it by
  std::string placed;       // what it knows of the file put in its place (EnterInMadeTempFilesPlace)
  FileIdentity placedFile;  // that file
  int held = -1;            // the lock on that entry while the file is moved
};
MadeTempFile MadeTempFileAt(int folder, const std::string& name);

// A new file, at `fromName` of the folder `from` (a descriptor, or AT_FDCWD), is about
// to be moved to `made`'s name (a job delivered into its own journal): it is entered
// first as the made file it will be, so that it is swept as that one would have been
// whenever the process is stopped. False with errno set when it cannot be entered (no
// room for the entry): then it is not put there.
bool EnterInMadeTempFilesPlace(MadeTempFile* made, int from, const std::string& fromName);

// Links the file `fd` is open on, made without a name (O_TMPFILE), at `name` of the
// folder `at`; false with errno set (EEXIST: the name is taken).
bool LinkUnnamed(int fd, int at, const char* name);

// The move is over: `placed`, the new file is at the name, the made file's entry goes
// and this process holds the new file in its place (it is the same work); otherwise
// the new file's entry goes. Called once after EnterInMadeTempFilesPlace.
void TakeMadeTempFilesPlace(const MadeTempFile& made, bool placed);

// The descriptors of the holds this thread hands to the program it starts now
// (HandTempFileHold): each is inherited at its own number, the very open description
// that holds the file.
std::vector<int> HoldsToHand();
// The program is `started` (or not): the holds handed to it go from this process,
// which keeps them when it did not start.
void HoldsHanded(bool started);

}  // namespace qz

// Writing and reading the files a user names. Every writer of the user's files (jobs
// delivered to a file, print to file, previews, listings, pictures, rendered pages,
// deciphered jobs, the machine root's own files) goes through the functions below. The
// rules, each with the one function that keeps it:
//
// - A path is walked a component at a time from folder descriptors, each entry judged
//   on its own descriptor and used through it; a name swapped meanwhile changes
//   nothing. (WalkPath, base/PathWalk.h)
// - A link is followed when it is the user's or the system's (uid 0), another user's
//   only in a folder of the user's or the system's that group and others may not
//   change. (MayFollowLink, base/PathWalk.h)
// - A link into what a process holds (/proc/<pid>/fd/N, /dev/fd/N) is not followed,
//   and no output is written in /proc. (WalkPath; OutputPlaceProblem)
// - A name that names a folder ("dir/", "dir/.", "dir/..") writes and reads no file;
//   where a folder is asked for, a folder's name in any of these forms is taken.
//   (WalkPath; OpenUserFolderHolder, MakeUserFolder, the machine root's making)
// - A file is written whole beside its place under the system's own name for a write
//   in progress and renamed over it; on failure the place keeps its bytes and the
//   cause is given in words. (WriteUserFile, PlaceUserFile)
// - Only a plain file this user may write is replaced, and not another user's in a
//   folder others may change. (ReplaceProblem)
// - A user's output never lands in a place of the system's: a machine root's own files
//   and folders (its marker, install lock, registry, security, cache, spooler,
//   c/WINDOWS; in any root the path leads into, and in the root this command is about
//   to make, before they are made), a folder the system runs or loads from (the
//   build's modules, programs and libraries, the folder of every object the process
//   loaded), a file of those by another name; nor is a link followed there.
//   (SystemsPlaceOf, on every folder the walk enters and on the entry;
//   OutputPlaceProblem)
// - A user's output never replaces a file a process is using (held under a lock, as
//   the system holds a job's journal or spool file) or an input of the same command.
//   (OutputPlaceProblem; OpenUserInput, KeepOutputsOff)
// - A job's file another job has just put at the output (still held while that job
//   finishes) is waited for, then replaced: jobs at once for one output each land,
//   one after the other. Known by the system's own lock on the file that is delivered,
//   never by its name. (HoldToDeliver; OutputPlaceProblem)
// - A sweep removes only what carries the system's own mark and whose maker is gone.
//   (ParseOwnName, qz/ownname.h)
// - Refusals answer ERROR_ACCESS_DENIED with the link, folder or file named.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

namespace qz {


// Whose file a write makes: a user's output, or a file the system keeps at its own
// place (its INI files, caches, driver folder, its ports' files), written there.
enum class Writer { UsersOutput, SystemsOwn };

// What became of a write: ERROR_SUCCESS, or a Win32 error and its cause in words
// (naming the path).
struct FileOutcome {
  DWORD error = ERROR_SUCCESS;
  std::string words;
  bool ok() const { return error == ERROR_SUCCESS; }
};

// Writes the file `path` names whole: `fill` writes its bytes to the descriptor of the
// new file and answers 0 or an errno value. The file is made with `mode` (owner-only
// unless the caller's file must be run or read by others), whatever the umask.
FileOutcome WriteUserFile(const std::string& path, const std::function<int(int fd)>& fill, mode_t mode = 0600,
                          Writer writer = Writer::UsersOutput);
FileOutcome WriteUserFile(const std::string& path, std::string_view bytes, mode_t mode = 0600,
                          Writer writer = Writer::UsersOutput);
// The same for a file the program makes again whenever it needs to (a cache whose
// reader checks it whole and remakes one that does not read cleanly), owner-only: it
// is renamed into place without waiting for its bytes to reach the disk, so after a
// crash of the machine the path may hold the earlier file, or one its reader refuses.
FileOutcome WriteUserCacheFile(const std::string& path, std::string_view bytes);

// Puts the finished file `from` (a file of this user's that nobody else writes, such
// as a spool file) where `path` names, whole: renamed into place where both lie on one
// file system (then `from` is gone), else copied as WriteUserFile writes (then `from`
// stays). `placing`, when given, is called with the file that goes into place (`from`
// itself, or its copy) once it is whole on disk and only the rename is left; an
// outcome other than success from it leaves the place as it was and is the answer.
using Placing = std::function<FileOutcome(int placed)>;
FileOutcome PlaceUserFile(const std::string& from, const std::string& path, Writer writer = Writer::UsersOutput,
                          const Placing& placing = {});

// Opens the file `path` names for appending, made owner-only when new, after the same
// walk. What was opened is judged, never the name again: a plain file with no other
// name (one link), the user's own or, in a folder nobody else may change, another
// user's. The descriptor, or -1 with *outcome saying why. `*folder`
// (when given) receives a descriptor of the folder that holds the file and `*name` its
// name there, for files kept beside it; the caller closes both descriptors.
int OpenUserFileToAppend(const std::string& path, FileOutcome* outcome, int* folder = nullptr,
                         std::string* name = nullptr, Writer writer = Writer::UsersOutput);

// Makes the folder `path` names, and any folder above it that is missing (owner-only),
// after the same walk; a folder there already is kept as it is.
FileOutcome MakeUserFolder(const std::string& path);

// Walks to the folder that holds the last component of `path` (a final link followed
// under the rule above): its descriptor (O_PATH), or -1 with *outcome saying why.
// `*name` receives the entry's name in that folder. `writer`: the walk to a user's
// output meets no link in a place of the system's.
int OpenUserFileFolder(const std::string& path, std::string* name, FileOutcome* outcome,
                       Writer writer = Writer::SystemsOwn);

// The same for a folder a command asks for (a folder its files are written in), named
// in any of a folder's forms ("dir", "dir/", "dir/.", ".", "..", "dir/.."): the walk
// stops at the folder that holds it, or at the folder itself when the path ends there
// ("..", "dir/.." and "/"; *name is then "."; a relative "." is joined to the current
// folder and reached from its parent by its own name). Only a file's name never names a
// folder.
int OpenUserFolderHolder(const std::string& path, std::string* name, FileOutcome* outcome,
                         Writer writer = Writer::UsersOutput);

// Why a user's output may not be written as the entry `name` of `folder` (a folder an
// output's walk reached, OpenUserFileFolder with Writer::UsersOutput), in words naming
// `shown`; empty when it may. The writer's own rule, for checks made before. A file
// there that another job is delivering (HoldToDeliver) is waited for, saying so after
// about two seconds on standard error, and the place is then judged again.
std::string OutputPlaceProblem(int folder, const std::string& name, const std::string& shown);
// Holds the file open as `fd` (open to read and write) that the system delivers to an
// output by moving it there (a job's spool file), while its job lives: the system's
// hold (qz/holds.h: no sweep takes it, no output replaces it) and, on the same open
// description, the system's own mark of a delivery in progress (a writer's lock of the
// first byte no hold covers). Both go at once, when the description goes (the job
// closes the file, or ends). A job for the output the file is put at waits for such a
// file's job (OutputPlaceProblem) instead of refusing it. False with errno set when the
// file cannot be held.
bool HoldToDeliver(int fd);

// Why the entry `name` of `folder` may not be replaced by a file of this user's: it is
// not a plain file, or this user may not write it, or it is another user's in a folder
// others may change. ERROR_SUCCESS when it may, or when nothing is there.
FileOutcome ReplaceProblem(int folder, const std::string& name, const std::string& shown);

// The path `path` names as the kernel goes: each ".." goes up from the folder reached
// (never lexically across a link), the folders before it walked as above. Empty, with
// *outcome saying why, when a folder on the way is missing or refused. A path without
// ".." is given back as it is.
std::string ResolvedUserPath(const std::string& path, FileOutcome* outcome);

// Writes every byte; 0, or an errno value (ENOSPC for a write that makes no progress).
int WriteFully(int fd, const void* data, size_t size);
// Copies what is left of `in` to `out`; 0, or an errno value.
int CopyFully(int in, int out);

// Whether an errno value says the disk has no room: out of blocks or out of inodes
// (ENOSPC both), out of the user's quota of either (EDQUOT), or a file past the size
// it may have (EFBIG). Every writer says it as ERROR_DISK_FULL.
inline bool IsOutOfRoom(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

// The Win32 error for an errno value met while writing a file, and its words (the
// system's message for it; for a full disk "There is not enough space on the disk.").
DWORD WriteErrorFromErrno(int e);
std::string WriteErrorWords(int e);

// Whether both paths name one file (device and inode; links followed).
bool SameFile(const std::string& a, const std::string& b);

// ------------------------------------------------------------ reading
// Opens the file `path` names for reading after the same walk: opened without waiting
// (a pipe put there has no writer to wait for) and without following a link at the
// last step, then looked at through the descriptor it gave: only a plain file is read.
// The descriptor (reads wait again as usual), or -1 with *outcome saying why
// (ERROR_FILE_NOT_FOUND when nothing is there).
//
// `kept`: a file the system keeps for the user and reads back as its own (a cache of
// answers, the machine key, the registry's database). It is read only at its own
// place (a link there is not followed: it is refused, and a writer puts the file in
// its stead), in a folder that is the user's or the system's (uid 0) and that group
// and others may not change, and only when the file is the user's or the system's:
// what another user can put or swap there is never taken for the system's own.
//
// When `folder` is given and the walk reached the folder (for a kept file, a folder
// such as above), *folder receives a descriptor of it (O_PATH) and *name the file's
// name there, whether or not the file could be opened (for the writer of a kept
// file); else *folder is left as it was. The caller closes the descriptor.
int OpenUserFileToRead(const std::string& path, FileOutcome* outcome, bool kept = false, int* folder = nullptr,
                       std::string* name = nullptr);

// An input of the command, read as OpenUserFileToRead reads it: no user's output of
// the same process replaces it (by any of its names) from then on.
int OpenUserInput(const std::string& path, FileOutcome* outcome);
// The same for an input opened otherwise (a job read from a pipe or a device too):
// the file `fd` reads is kept from the outputs of this process.
void KeepOutputsOff(int fd);
// The inputs of this process as text ("device:inode" pairs separated by ';'), for a
// process it starts to do its work (the journal player's -i); KeepCommandInputs takes
// such a text in that process. False for a text that is not one (nothing is taken).
std::string CommandInputs();
bool KeepCommandInputs(const std::string& text);

// Reading a whole file of outside bytes whose size has a limit (a record, a profile,
// a list, an input of a command, a file of the driver's): every whole file is read
// here. The file is judged by its size before a byte is read, and a file that grows
// past the limit while it is read is refused too, never cut. Only a plain file is
// read: a pipe, a socket, a device or a folder, and a file the kernel makes up as it
// is read (in /proc or /sys: its size says nothing of it), is no file of bytes.
// kRead: *bytes holds the file. kTooLarge: *size (when given) is the size it was
// refused at (the file's, or the more than `most` bytes it held when read).
// kNotAFile: nothing is taken (errno is EACCES); FileKindWords names what it is.
// kUnreadable: errno says why.
enum class WholeFile { kRead, kTooLarge, kUnreadable, kNotAFile };
WholeFile ReadWholeFile(int fd, size_t most, std::string* bytes, uint64_t* size = nullptr);
// The host descriptor behind a file or pipe handle, or -1: a file opened as a handle is
// read whole through ReadWholeFile by it.
int HostDescriptor(HANDLE handle);
// What a descriptor reads, in words: "a pipe", "a socket", "a device", "a folder",
// "what the kernel makes up as it is read", else "a file" (for "X is ..., not a file").
std::string FileKindWords(int fd);
// A size as a line says it: "1 MiB" for whole mebibytes, "1,500 bytes" else.
std::string SizeWords(uint64_t bytes);

// The system's message for a Win32 error ("There is not enough space on the disk."),
// without its line end; empty when it has none. SystemErrorWords: the message, then
// "(error N)".
std::string SystemErrorMessage(DWORD error);
std::string SystemErrorWords(DWORD error);

// Files made beside the one writer, and why each cannot go through it (each is still
// made in a folder reached by the walk above, under a name made exclusively):
// - the registry's database (base/registry.cpp): SQLite writes its own file and the
//   journal, log and lock beside it; a new database is built under a name of its own
//   and linked into place, so that of two processes making it at once the first wins.
// - the machine key (base/dpapi.cpp): linked into place, never renamed over, for the
//   same reason: data protected under a key that another process then replaced could
//   never be read again.
// - the driver folder's links to the built modules (tools/DriverFiles.cpp): a link is
//   placed, not a file's bytes (a file system without links gets a copy through
//   WriteUserFile).
// - lock files (the root's install.lock, the registry's "-open" file): opened where
//   they are, never replaced, as every process must lock the one file.

}  // namespace qz

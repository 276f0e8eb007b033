// The stand-in machine's root is the user's alone.
#pragma once

#include <string>

namespace qz {

// Why the root (SystemRoot) cannot be used, in words, or empty. A root that another
// user owns or may change, or that lies in a folder another user owns or may change
// (a sticky folder such as /tmp aside), is refused: its registry is not opened and no
// module is loaded from it. A root that is used is owner-only (0700 folders, 0600
// files), and so is what it holds; the default root is the user's data folder
// (XDG_DATA_HOME, HOME, or the home folder the password database gives).
std::string SystemRootProblem();

// The machine root's path as it is used, whichever way it was given (qzprint or
// qzinstall --root, QZ_SYSTEM_ROOT, XDG_DATA_HOME, HOME, SetSystemRoot): an absolute
// path, a relative one taken from the current folder, so that the current folder and
// every folder above it are held to the root's rules as for a path given absolutely.
// Its ".." components are left to the walk, which goes up through the folder reached
// (never lexically across a link) and makes no folder that a later ".." leaves. Empty,
// with *problem saying why, for an empty name or a current folder that cannot be named.
std::string AbsoluteRootPath(const std::string& root, std::string* problem = nullptr);

// The machine root a command is about to use, named before it is made (qzprint and
// qzinstall --root): the outputs it writes are judged against it as against a root
// that is there (qz/userfile.h). SystemRootToBe: the root in use once made, else the
// one named, else the default; its absolute path, never made by asking.
void ExpectSystemRoot(const std::string& root);
std::string SystemRootToBe();
// The Windows path of the host path `hostPath` (qz/platform.h's WindowsPath) under the
// machine root `root`, one not made yet too (SystemRootToBe).
std::u16string WindowsPath(const std::string& hostPath, const std::string& root);

// Where a walk of `path` (qz/userfile.h) starts when the path lies below the machine
// root in use: a descriptor of the root folder as its making walked to it and held it
// (O_PATH, the caller's to close), with the root's path in *root; -1 for any other
// path. The folders above the root are looked at once per process, when the root is
// made; a walk into it goes on from the folder then looked at, never again from "/".
int HeldRootFor(const std::string& path, std::string* root);

// The root's own folder `path` (relative to the root, "spooler/records"), reached from
// the root's held descriptor a component at a time and never through a link, each
// component made owner-only where missing: a descriptor of it (O_PATH), or -1 with
// *problem saying why (a link, a file or another user's folder on the way).
int OpenRootFolder(const std::string& path, std::string* problem);
// Words saying that the machine root in use is gone (its folder removed, with what it
// held, while the program ran: nothing of the machine can be reached any more), or
// empty while it is there. A failure met after that names this cause.
std::string SystemRootGone();

// The root's own folder `path` as OpenRootFolder reaches it, held for the process: the
// one descriptor of it every caller shares (never closed by a caller), reached again
// when the root in use is another or the folder is no longer there (removed, or
// moved out of the root and removed); -1 with *problem (and errno) when it cannot be
// reached. Callers of one folder keep to one thread at a time by a lock of their own.
int HeldRootFolder(const std::string& path, std::string* problem);

}  // namespace qz

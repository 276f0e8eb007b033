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

}  // namespace qz

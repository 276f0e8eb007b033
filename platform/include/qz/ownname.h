// The names the system gives what it makes for a while: a write in progress beside a
// file, a file made whole under a name of its own before it is put in place, a
// process's folder of its own work. One form, made and read here only:
//
//   ".<stem>.qz~<pid>-<n>.<kind>"
//
// <stem> is the file it stands for (or a work folder's purpose), <pid> the process that
// made it and <n> that process's count, both plain decimal, <kind> lower-case letters
// ("part", "new", "work"). A database made under such a name has SQLite's files beside
// it: the name followed by "-journal", "-wal" or "-shm".
//
// Every sweep of what a process that is gone left goes by this mark and by nothing
// else: a name of any other form, however like one ("plan.new-2024-06.txt"), is the
// user's and is left alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace qz {

struct OwnName {
  std::string stem;               // the file or purpose it is for
  pid_t maker = 0;                // the process that made it
  unsigned long long serial = 0;  // the maker's count
  std::string kind;               // "part", "new", "work"
  std::string side;               // "", or SQLite's "-journal", "-wal", "-shm"
};

// The longest stem a name keeps (a longer one is cut), so that it fits in a folder.
inline constexpr size_t kOwnNameStemMost = 200;

// The name process `maker` gives its `serial`-th file or folder of `kind` for `stem`.
std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial, pid_t maker);
// The same, for this process.
std::string MakeOwnName(std::string_view stem, std::string_view kind, unsigned long long serial);

// The parts of `entry` when it is exactly such a name; nothing for any other name.
std::optional<OwnName> ParseOwnName(std::string_view entry);

// Whether the parsed name stands for the file `name` (whose stem was cut as the maker
// cut it).
bool OwnNameIsFor(const OwnName& own, std::string_view name);

// Whether the process is gone (one that runs, or whose id another process has now, is
// not). A sweep removes what a process that is gone left.
bool ProcessGone(pid_t pid);

}  // namespace qz

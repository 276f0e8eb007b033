// How a process of the system holds what it uses, and the one question every sweep of
// what ended processes left asks of it.
//
// A process holds a file (or folder) it uses by a lock on the file's open description
// (an open-file-description lock: shared where the description reads, else of its one
// writer), taken by HoldFile. The lock belongs to the description, not to the process:
// it lives while any descriptor of that description is open, in the process that took
// it or in a program it started that inherited the descriptor across its start (a
// journal's player), running or stopped, and goes with the last of them, however that
// process ends. No name, no mark written beside the file and no time decides it.
//
// What a process names as its own (a write in progress, a work folder, a record) may
// also name the process: such a thing is in use while that process lives (qz/ownname.h's
// ProcessLives), whatever locks there are.
//
// Asking takes nothing: no lock is taken, however short, to see whether one is held,
// so no holder ever finds its file taken by a process that only looked.
#pragma once

#include <qz/ownname.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>

namespace qz {

// The bytes a hold covers: from the first to this one. Beyond them lie the marks the
// system sets on a file for ends of its own (one job's delivery in progress), which are
// no hold and which a hold leaves free.
inline constexpr off_t kHeldBytes = off_t(1) << 62;

// Holds the file open as `fd` for as long as its description lives. False with errno
// set (a description that neither reads nor writes cannot hold).
bool HoldFile(int fd);

// Whether a process holds the file open as `fd` (a descriptor opened to ask, which
// holds nothing itself): a lock on its held bytes of any open description or process,
// HoldFile's or one a program takes of its own (flock among them). Takes no lock. The
// locks of descriptions and processes are asked of the file itself; a flock only the
// machine's lock table lists, read once for the question, or once for every question
// asked while a LockTableLook lives on the thread.
bool HeldByAProcess(int fd);

// One look at the machine's lock table for a sweep: while it lives, the questions the
// thread asks (HeldByAProcess, InUse) share one read of the table, made when the first
// of them needs it, so a sweep of many files costs one read, not one a file. What the
// table listed when it was read stands for the sweep.
class LockTableLook {
 public:
  LockTableLook();
  ~LockTableLook();
  LockTableLook(const LockTableLook&) = delete;
  LockTableLook& operator=(const LockTableLook&) = delete;

  struct Table;
  // The table of the look in force on this thread, read now if it was not yet; null
  // when there is no look.
  static Table* Current();

 private:
  LockTableLook* outer_;
  Table* table_ = nullptr;
};

// The one question of every sweep: whether what it found is still someone's. True
// while the file open as `fd` (-1: none to ask) is held by a process, or while one of
// `users`, the processes the thing names as its maker or user, lives.
bool InUse(int fd, std::initializer_list<ProcessMark> users = {});

// The process a name of the system's own form names by its id alone (OwnName's maker):
// judged in this process's pid namespace, where a process given that id since counts
// as it (the name is kept, never one still in use taken).
inline ProcessMark ProcessNamed(pid_t pid) { return ProcessMark{pid, 0, 0}; }

// The process that holds the file (device and inode of `st`) by a flock (`writers`: an
// exclusive one), as its open files show it: the process that took the lock, or, when
// that one has ended or let go, a process that has the locked description open (a
// program it started); 0 when none is found.
pid_t LockHolder(const struct stat& st, bool writers = false);

// Another process that holds a write lock of its own (a process's lock, as SQLite
// takes them) on the file (device and inode of `st`), as the kernel lists it; 0 when
// none does.
pid_t ProcessLockHolder(const struct stat& st);

// The process that holds a lock of `fd`'s file that conflicts with `wanted` (a lock of
// the descriptor's open description): the owner of a process's lock, or a process that
// has the locking description open; 0 when none is found.
pid_t RangeHolder(int fd, const struct flock& wanted);

}  // namespace qz

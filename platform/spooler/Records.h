// Inside the spooler: the record each job's process keeps under its token
// (<root>/spooler/records/<token>), as the jobs and their ports use it.
//
// A record is made by the process handed a token (SetJobToken: the journal player,
// by the program that started it and waits for it), never taken over from a file
// found there, and held under a shared lock for the process's life. Its first lines
// name the process that keeps it and the process that started it ("process <pid>
// <start> <space>", "starter <pid> <start> <space>", qz/ownname.h's marks); then a
// line for each job the process started ("started <id>"), one before a job goes onto
// a port that gathers jobs ("appending <id> <offset> <n> <output>"), one just before
// a job's file is put in place over a file ("placing <id> <device> <inode> <n>
// <output>": the file that goes there), and one for each job delivered ("delivered
// <id> <n> <output>"), the host path the job went to given as its n bytes, so no name
// makes a line of its own. A line cut short is no line, and nothing after it counts.
//
// THE COMMIT POINT: RecordDelivered's line is where a job becomes printed, and
// nothing else makes it so. On a port that gathers jobs it is written, on disk, under
// the port's lock before the append record goes, so that no later job takes the job
// out again.
//
// The bytes of each job delivered stay beside the record as <token>.<id> (a second
// name of the job's spool file, made once nothing but the move into place is left, so
// that the move stays a move): the starter reads its pictures there. Nothing but the
// process's own token names its record: a record of another process, pid namespace
// or clock counts for nothing.
//
// A record is in use while the process that keeps it or the one that started it lives
// (qz::ProcessLives: running or stopped), or while it is held (qz/holds.h); only a
// record in use by nobody and unchanged for a minute is swept (Abandoned.h), and a port
// it was appending to is settled first, while the record still tells whether its job
// was delivered.
#pragma once

#include <qz/userfile.h>
#include <sys/types.h>

#include <string>

#include "Spooler.h"

namespace qz::spool {

// Job ids run from 1 to this (a document's id is also StartDoc's answer, a positive
// int); every record and append record refuses any other.
inline constexpr unsigned long long kMaxJobId = 0x7FFFFFFF;

uid_t Me();
// The token this process's jobs are recorded under (empty: none).
std::string& JobToken();
std::string RecordsFolder();
// The records folder of the current root (O_PATH), the root's held folder (the caller
// holds Lock()). -1 with *problem.
int RecordsFolderFd(std::string* problem);

// The decimal number at text[at] (digits only, no more than 19, qz::ReadDigits): the
// place after it, or npos when there is none there, it is longer, or nothing follows it.
size_t ReadNumber(const std::string& text, size_t at, unsigned long long* value);

// Adds a line to this process's record (the caller holds Lock()); `synced`: sent to
// the disk before this returns. Empty, or why it could not be written. A process
// without a token keeps no record.
std::string RecordJob(const std::string& line, bool synced = false);
// A record's line about job `id` that ends with the file it names ("<word> <id>
// <numbers> <n> <output>").
std::string RecordLine(const char* word, DWORD id, const std::string& numbers, const std::string& output);

// Keeps the job's bytes beside its record (a second name of its spool file) for the
// starter, once nothing is left to do but put the job in place; empty, or why not.
// Nothing without a token.
qz::FileOutcome KeepJobBytes(const Job& job);
void DropJobBytes(const Job& job);

// The commit point: records the job as delivered (its bytes kept beside the record
// before); `synced` as RecordJob. Empty, or why not.
std::string RecordDelivered(const Job& job, bool synced = false);
// Whether the record of `token` says job `id` was delivered.
bool RecordedDelivered(const std::string& token, unsigned long long id);

}  // namespace qz::spool

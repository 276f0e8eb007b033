// Inside the spooler: what the processes of ended jobs left in its folders (spool
// files, records and what a record names), taken away when nobody uses it any more
// (qz/holds.h's InUse), as each job starts.
#pragma once

#include <string>

namespace qz::spool {

// Removes the spool files in `folder` that nobody holds (a job's process holds its
// spool file from its making until it is removed, running or stopped) and that have
// not changed for a minute.
void RemoveAbandonedSpoolFiles(const std::string& folder);

// Sweeps the records folder of what nobody uses (at most once a minute on a root).
void RemoveAbandonedRecords();

}  // namespace qz::spool

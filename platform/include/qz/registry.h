// The registry's transactions, beside the registry calls of <windows.h>.
#pragma once

#include <windows.h>

namespace qz {

// Groups this process's registry changes, from now to the matching
// EndRegistryTransaction, in one transaction: other processes see all of them or
// none, a crash keeps none, and the database is written and synced once. Each change
// still succeeds or fails alone. Groups nest; the outermost end commits. While a
// group holds changes, other processes' changes wait for its end.
void BeginRegistryTransaction();
// ERROR_SUCCESS when the group's changes were committed (or it made none), else the
// error that lost them.
LSTATUS EndRegistryTransaction();

}  // namespace qz

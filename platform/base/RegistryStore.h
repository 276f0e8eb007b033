// Inside the platform: the registry's store, for the areas that keep their state in
// the registry (the spooler keeps each printer under its printer key). Several reads
// and changes run as one transaction, so another process sees all of them or none.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::reg {

struct StoredValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A key of the store; 0 stands for no key.
using KeyId = int64_t;

struct Db;

// The work of one transaction. Every call answers a Win32 error; after the first
// failure the transaction is rolled back whatever the work answers.
class Tx {
 public:
  explicit Tx(Db& db) : db_(db) {}
  // The key at a path below HKEY_LOCAL_MACHINE (backslashes between the names; empty
  // names are passed over). *id is 0 when it is absent and not to be made.
  LSTATUS Open(std::u16string_view machinePath, bool create, KeyId* id);
  LSTATUS Subkey(KeyId parent, std::u16string_view name, bool create, KeyId* id);
  // The values of a key in the order they were made.
  LSTATUS Values(KeyId key, std::vector<StoredValue>& out);
  // *found is false when the key has no value of that name.
  LSTATUS Value(KeyId key, std::u16string_view name, StoredValue* out, bool* found);
  LSTATUS Set(KeyId key, const StoredValue& value);
  LSTATUS Delete(KeyId key, std::u16string_view name, bool* found);
  // The names of the subkeys in the order of their upper-case names.
  LSTATUS Subkeys(KeyId key, std::vector<std::u16string>& names);
  // Removes the key with every value and subkey below it.
  LSTATUS DeleteTree(KeyId key);
  // For what a reader makes of what it read: the same number in every reading
  // transaction that finds the database as an earlier one with that number found it;
  // 0 when the transaction holds nothing for later (it writes, or is in a group).
  std::uint64_t Epoch() const;

 private:
  Db& db_;
};

// Runs `work` in one transaction. A writing transaction commits when the work
// answers ERROR_SUCCESS; anything else leaves the store as it was. ERROR_BADDB when
// the store is damaged or belongs to another program.
LSTATUS Transact(bool write, const std::function<LSTATUS(Tx&)>& work);

// What this process has done to the database (for tests and diagnostics): the
// integrity checks it ran when opening it, and the transactions it committed.
uint64_t IntegrityChecks();
uint64_t Commits();

}  // namespace qz::reg

// Host libraries opened on first use.
//
// Most processes of the system need only a few of the host's libraries: the job
// monitor draws no text and reads no registry, a job protects nothing, a printing
// process paints no pixels of its own. So the platform layer and the modules link none
// of FreeType, fontconfig, SQLite, libcrypto, cairo or net-snmp; each opens its library
// when first needed and calls it through a table of function pointers, which one
// HostLibrary fills.
//
// A library that cannot be opened, or lacks a function of the table, is an error the
// caller answers as it answers any other (a face that cannot be read, a registry that
// cannot be opened), with the last error set and the cause in words: never the end of
// the process.
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace qz {

// A function (or object) of a host library, and the pointer its address goes to.
struct HostFunction {
  const char* name;
  void* slot;
};
// One entry of a table: QZ_HOST_FUNCTION(table, FT_New_Face) binds table.FT_New_Face.
#define QZ_HOST_FUNCTION(table, name) ::qz::HostFunction{#name, &(table).name},
class HostLibrary {
 public:
  // `what` names the library to a reader ("FreeType"); `names` are the run-time names
  // (sonames) tried in turn, the first that opens being the library.
  HostLibrary(const char* what, std::initializer_list<const char*> names, std::initializer_list<HostFunction> functions);
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  // Opens the library and fills every slot, once for the process however many threads
  // ask at the same time; later calls answer at once. True when every slot is filled.
  // False when no name opens (last error ERROR_MOD_NOT_FOUND) or the library lacks a
  // function (ERROR_PROC_NOT_FOUND; it is closed again and no slot is filled); every
  // later call answers the same, sets the same error, and Error() says why. The first
  // failure also goes to the debug output.
  bool Bind();
  // Whether Bind has succeeded, without trying.
  bool Bound() const { return bound_.load(std::memory_order_acquire); }
  // Why Bind failed, naming the library and the name it was looked for under or the
  // function it lacks; empty until it has failed.
  const std::string& Error() const;
  // The file the library was opened from (empty until bound).
  const std::string& File() const { return file_; }

 private:
  void Open();
  void Fail(unsigned long code, std::string words);

  const char* what_;
  std::vector<const char*> names_;
  std::vector<HostFunction> functions_;
  std::once_flag once_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> failed_{false};
  unsigned long code_ = 0;
  std::string error_;
  std::string file_;
};

// The words of the last host library this process could not bind (empty when every
// library it asked for bound): a program whose job failed for want of one tells the
// user which.
std::string HostLibraryFailure();

}  // namespace qz

// Fuzz target: the spool hook's record interpreter. The first input byte sets the
// buffer size (1 to 256 bytes, the first buffer at least a header), so records
// split at every position; the rest is the stream. The job's output goes to
// memory. The job runs on a stand-in machine of its own, without printers, so the
// records that name files to create or printer data are refused. The debug lines
// an input leaves are cleared after it, so that leak checking works per input.
#include <qz/platform.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "FuzzFolder.h"
#include "SpoolHook.h"

namespace {

constexpr size_t kMaxOutput = 16u << 20;

BOOL WINAPI MemoryOutput(HANDLE h, LPVOID buf, DWORD n, LPDWORD written) {
  auto* out = static_cast<std::string*>(h);
  if (written) *written = 0;
  if (out->size() + n > kMaxOutput) return FALSE;
  out->append(static_cast<const char*>(buf), n);
  if (written) *written = n;
  return TRUE;
}

std::string& Root() {
  static std::string root;
  return root;
}
void RemoveRoot() {
  std::error_code ec;
  if (!Root().empty()) std::filesystem::remove_all(Root(), ec);
}

void EnsureMachine() {
  static const bool ready = [] {
    const std::string folder = qz::fuzz::MakeFolder("spoolfuzz");
    if (!folder.empty()) {
      Root() = folder;
      qz::SetSystemRoot(folder);
      atexit(RemoveRoot);
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  EnsureMachine();
  SpoolHookJob* job = NewSpoolHookJob(nullptr, 1);
  if (!job) return 0;
  std::string output;
  job->output = MemoryOutput;
  job->outputHandle = &output;
  size_t chunk = size ? size_t(data[0]) + 1 : 1;
  const uint8_t* p = size ? data + 1 : data;
  size_t left = size ? size - 1 : 0;
  bool first = true;
  while (left > 0) {
    size_t n = std::min(left, first ? std::max<size_t>(chunk, kSpoolRecordHeaderSize) : chunk);
    DWORD written = 0;
    BOOL ok = SpoolWritePrinter(job, p, DWORD(n), &written);
    if (written > n) abort();
    if (!ok && SpoolWritePrinter(job, p, DWORD(n), &written)) abort();  // a failed job stays failed
    p += n;
    left -= n;
    first = false;
  }
  EndSpoolHookJob(job, false);
  DeleteSpoolHookJob(job);
  // Rejected records leave lines in the process's debug-line store: empty it, so
  // that what stays allocated after an input is a leak.
  return 0;
}

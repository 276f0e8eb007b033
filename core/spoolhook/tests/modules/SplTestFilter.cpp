// A spool filter for the hook's tests. It brackets every buffer it passes on
// ("[" bytes "]") and writes it through the table's write callback, and keeps a
// log of its calls that the tests read through TestFilterEvents.
#include <qz/exports.h>

#include <mutex>
#include <string>

#include "SplFuncTable.h"

namespace {

// Jobs may start on several threads at once: the log and the table are shared.
std::mutex g_lock;
SplFuncTable g_table;
std::string g_events;
// 1: refuse every job; 2: SPLEndPage answers FALSE; 3: SPLEndDoc answers FALSE; 4:
// SPLEndDoc writes a trailer ("[end]"), answering FALSE when it is not taken.
int g_mode = 0;
HANDLE g_lastWriter = nullptr;

struct FilterJob {
  HANDLE writer;
  DWORD jobId;
};

}  // namespace

extern "C" {

HANDLE WINAPI SPLStartDoc(HANDLE writer, DWORD jobId, const SplFuncTable* table) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_events += "start";
  if (!table || table->cbSize != sizeof(SplFuncTable) || !table->WriterWrite) g_events += "(bad table)";
  g_events += ";";
  if (g_mode == 1) return nullptr;
  g_table = *table;
  g_lastWriter = writer;
  return new FilterJob{writer, jobId};
}

BOOL WINAPI SPLWritePrinter(HANDLE h, LPVOID buf, DWORD n, LPDWORD written) {
  auto* job = static_cast<FilterJob*>(h);
  SplFuncTable table;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events += "write " + std::to_string(n) + ";";
    table = g_table;
  }
  std::string out = "[" + std::string(static_cast<const char*>(buf), n) + "]";
  DWORD done = 0;
  BOOL ok = table.WriterWrite(job->writer, out.data(), DWORD(out.size()), &done);
  if (written) *written = n;
  return ok;
}

BOOL WINAPI SPLEndDoc(HANDLE h) {
  SplFuncTable table;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events += "end;";
    table = g_table;
  }
  auto* job = static_cast<FilterJob*>(h);
  BOOL ok = g_mode != 3;
  if (g_mode == 4) {
    char trailer[] = "[end]";
    DWORD done = 0;
    ok = table.WriterWrite(job->writer, trailer, DWORD(sizeof trailer - 1), &done) && done == sizeof trailer - 1;
  }
  delete job;
  return ok;
}

BOOL WINAPI SPLAbortDoc(HANDLE h) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events += "abort;";
  }
  delete static_cast<FilterJob*>(h);
  return TRUE;
}

BOOL WINAPI SPLStartPage(HANDLE) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events += "page;";
  }
  return TRUE;
}

BOOL WINAPI SPLEndPage(HANDLE) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events += "endpage;";
  }
  return g_mode != 2;
}

HANDLE WINAPI SPLGetPrinter(HANDLE h) { return static_cast<FilterJob*>(h)->writer; }

const char* TestFilterEvents() { return g_events.c_str(); }
void TestFilterSetMode(int mode) { g_mode = mode; }
// Calls an entry of the last table given: the printer name of the last job's
// writer through WriterGetPrinterW.
BOOL TestFilterPrinterName(WCHAR* out, DWORD chars) {
  HANDLE writer = g_lastWriter;
  DWORD need = 0;
  g_table.WriterGetPrinterW(writer, 2, nullptr, 0, &need);
  std::string buffer(need, '\0');
  if (!g_table.WriterGetPrinterW(writer, 2, reinterpret_cast<LPBYTE>(buffer.data()), need, &need)) return FALSE;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  lstrcpynW(out, info->pPrinterName, int(chars));
  return TRUE;
}

}  // extern "C"

QZ_BEGIN_EXPORTS
  QZ_EXPORT("SPLStartDoc", SPLStartDoc),
  QZ_EXPORT("SPLWritePrinter", SPLWritePrinter),
  QZ_EXPORT("SPLEndDoc", SPLEndDoc),
  QZ_EXPORT("SPLAbortDoc", SPLAbortDoc),
  QZ_EXPORT("SPLStartPage", SPLStartPage),
  QZ_EXPORT("SPLEndPage", SPLEndPage),
  QZ_EXPORT("SPLGetPrinter", SPLGetPrinter),
  QZ_EXPORT("TestFilterEvents", TestFilterEvents),
  QZ_EXPORT("TestFilterSetMode", TestFilterSetMode),
  QZ_EXPORT("TestFilterPrinterName", TestFilterPrinterName),
QZ_END_EXPORTS

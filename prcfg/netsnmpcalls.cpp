// net-snmp's functions, looked up when a device service first needs them.
#define QZ_NETSNMP_TABLE_ONLY
#include "NetSnmpCalls.h"

#include <qz/platform.h>
#include <windows.h>

#include <atomic>
#include <string>

#ifndef QZ_NETSNMP_LIBRARY
#define QZ_NETSNMP_LIBRARY "libnetsnmp.so"
#endif

namespace prcfg::netsnmp {
namespace {

// The library's run-time name (its soname, as the build found it).
constexpr char kLibrary[] = QZ_NETSNMP_LIBRARY;

std::atomic<bool> loaded{false};

const Functions* Open() {
  // net-snmp stays loaded for the rest of the process: it keeps its transports and
  // its user table in process-wide state.
  static Functions functions;
  std::string missing;
#define QZ_NETSNMP_BIND(name) QZ_HOST_FUNCTION(functions, name)
  if (!qz::BindHostLibrary(kLibrary, {QZ_NETSNMP_FUNCTIONS(QZ_NETSNMP_BIND)}, &missing)) {
    OutputDebugStringA(
        (std::string("prcfg: device services unavailable: cannot load ") + kLibrary + " (" + missing + ")").c_str());
    return nullptr;
  }
#undef QZ_NETSNMP_BIND
  loaded.store(true, std::memory_order_release);
  return &functions;
}

}  // namespace

const Functions* Load() {
  static const Functions* const functions = Open();
  return functions;
}

const Functions& Calls() { return *Load(); }

bool Loaded() { return loaded.load(std::memory_order_acquire); }

}  // namespace prcfg::netsnmp

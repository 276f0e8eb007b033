// net-snmp's functions, looked up when a device service first needs them.
#define QZ_NETSNMP_TABLE_ONLY
#include "NetSnmpCalls.h"

#include <qz/hostlibrary.h>
#include <qz/platform.h>
#include <windows.h>

#ifndef QZ_NETSNMP_LIBRARY
#define QZ_NETSNMP_LIBRARY "libnetsnmp.so"
#endif

namespace prcfg::netsnmp {
namespace {

Functions g_functions;

// net-snmp stays loaded for the rest of the process: it keeps its transports and its
// user table in process-wide state. The binder itself is this module's and goes with it
// (the module may be unloaded and loaded again; the library is then found loaded).
qz::HostLibrary& Library() {
#define QZ_NETSNMP_BIND(name) QZ_HOST_FUNCTION(g_functions, name)
  static qz::HostLibrary library("net-snmp", {QZ_NETSNMP_LIBRARY, "libnetsnmp.so.40"},
                                 {QZ_NETSNMP_FUNCTIONS(QZ_NETSNMP_BIND)});
#undef QZ_NETSNMP_BIND
  return library;
}

}  // namespace

const Functions* Load() { return Library().Bind() ? &g_functions : nullptr; }

const Functions& Calls() { return g_functions; }

bool Loaded() { return Library().Bound(); }

}  // namespace prcfg::netsnmp

// net-snmp, bound when a device service first talks to a device.
//
// A job loads the prompts DLL, but only the device services (the department-code
// check, the device's settings and counters) speak SNMP; mapping net-snmp at load
// would map it, and OpenSSL's libssl with it, into every printing process. So the
// DLL does not link net-snmp: the SNMP session opens the library on its first
// request and calls it through this table. The session's source includes this
// header instead of net-snmp's and calls the functions by their usual names.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace prcfg::netsnmp {

// Every net-snmp function and object the session uses. One missing here fails to
// link (the prompts DLL leaves no net-snmp symbol to the loader).
#define QZ_NETSNMP_FUNCTIONS(X) \
  X(generate_Ku) \
  X(init_snmp) \
  X(netsnmp_ds_set_boolean) \
  X(netsnmp_ds_set_int) \
  X(netsnmp_register_loghandler) \
  X(snmp_add_null_var) \
  X(snmp_disable_log) \
  X(snmp_free_pdu) \
  X(snmp_pdu_add_variable) \
  X(snmp_pdu_create) \
  X(snmp_register_callback) \
  X(snmp_sess_close) \
  X(snmp_sess_init) \
  X(snmp_sess_open) \
  X(snmp_sess_session) \
  X(snmp_sess_synch_response) \
  X(usm_free_user) \
  X(usm_get_userList) \
  X(usm_remove_user) \
  X(usmAESPrivProtocol) \
  X(usmDESPrivProtocol) \
  X(usmHMACMD5AuthProtocol) \
  X(usmHMACSHA1AuthProtocol) \

// Functions are held as function pointers, the protocol OIDs as pointers to their
// arrays (so that OID_LENGTH still measures them).
struct Functions {
#define QZ_NETSNMP_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_NETSNMP_FUNCTIONS(QZ_NETSNMP_MEMBER)
#undef QZ_NETSNMP_MEMBER
};

// The table, loading net-snmp on the first call; nullptr when the library cannot be
// loaded (the last error is set, and a debug line and qz::HostLibraryFailure() name
// the library and say why).
const Functions* Load();

// The loaded table; only after Load() answered one.
const Functions& Calls();

// Whether this process has loaded net-snmp (for tests and diagnostics).
bool Loaded();

}  // namespace prcfg::netsnmp

#ifndef QZ_NETSNMP_TABLE_ONLY
#define generate_Ku (::prcfg::netsnmp::Calls().generate_Ku)
#define init_snmp (::prcfg::netsnmp::Calls().init_snmp)
#define netsnmp_ds_set_boolean (::prcfg::netsnmp::Calls().netsnmp_ds_set_boolean)
#define netsnmp_ds_set_int (::prcfg::netsnmp::Calls().netsnmp_ds_set_int)
#define netsnmp_register_loghandler (::prcfg::netsnmp::Calls().netsnmp_register_loghandler)
#define snmp_add_null_var (::prcfg::netsnmp::Calls().snmp_add_null_var)
#define snmp_disable_log (::prcfg::netsnmp::Calls().snmp_disable_log)
#define snmp_free_pdu (::prcfg::netsnmp::Calls().snmp_free_pdu)
#define snmp_pdu_add_variable (::prcfg::netsnmp::Calls().snmp_pdu_add_variable)
#define snmp_pdu_create (::prcfg::netsnmp::Calls().snmp_pdu_create)
#define snmp_register_callback (::prcfg::netsnmp::Calls().snmp_register_callback)
#define snmp_sess_close (::prcfg::netsnmp::Calls().snmp_sess_close)
#define snmp_sess_init (::prcfg::netsnmp::Calls().snmp_sess_init)
#define snmp_sess_open (::prcfg::netsnmp::Calls().snmp_sess_open)
#define snmp_sess_session (::prcfg::netsnmp::Calls().snmp_sess_session)
#define snmp_sess_synch_response (::prcfg::netsnmp::Calls().snmp_sess_synch_response)
#define usm_free_user (::prcfg::netsnmp::Calls().usm_free_user)
#define usm_get_userList (::prcfg::netsnmp::Calls().usm_get_userList)
#define usm_remove_user (::prcfg::netsnmp::Calls().usm_remove_user)
#define usmAESPrivProtocol (*::prcfg::netsnmp::Calls().usmAESPrivProtocol)
#define usmDESPrivProtocol (*::prcfg::netsnmp::Calls().usmDESPrivProtocol)
#define usmHMACMD5AuthProtocol (*::prcfg::netsnmp::Calls().usmHMACMD5AuthProtocol)
#define usmHMACSHA1AuthProtocol (*::prcfg::netsnmp::Calls().usmHMACSHA1AuthProtocol)
#endif

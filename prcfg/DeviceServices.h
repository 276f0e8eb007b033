// The device checks the prompts DLL runs over SNMP: the department-code check and the
// tab-stock table, and the firmware comparison they use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace prcfg {

// The SNMP settings of the printer, as the UI DLL hands them in.
struct SnmpCredentials {
  int version = 1;
  std::string community;
  std::string user;      // v3
  std::string password;  // v3
};

// Objects of the device's MIB, relative to its enterprise subtree.
namespace mib {
inline constexpr const char* kDeptManagementA = ".2.3.50.1.3.21.1.1.14";
inline constexpr const char* kDeptManagementB = ".2.3.50.1.3.21.1.1.13";
inline constexpr const char* kDeptCodes = ".2.3.50.1.3.21.1.1.3";
inline constexpr const char* kControllerModel = ".2.3.50.1.2.3.1.3";
inline constexpr const char* kFirmwareVersion = ".2.3.50.1.2.3.1.4";
inline constexpr const char* kDeptCodeToCheck = ".2.3.50.1.2.4.1.15.1.1";
inline constexpr const char* kDeviceName = ".2.3.50.1.2.3.1.2.1";
inline constexpr const char* kTabStockColumn = ".2.3.50.1.3.23.1.1.";  // followed by the column number
}  // namespace mib

// The controller model that checks a department code by a SET, and its first firmware.
inline constexpr const char* kSetCheckModel = "vqd2-rb7340";

// 1 when the dotted version is 1.1.5.2 or later.
int IsFirmwareAtLeast(const std::string& version);

// The prompt that asks the user for a department code again (in/out, a buffer of at
// least 256 bytes): 1 entered, 0 aborted. The prompts DLL puts its dialog here; with
// none set, every prompt counts as aborted.
using DepartmentCodePrompt = int (*)(char* code);
void SetDepartmentCodePrompt(DepartmentCodePrompt prompt);

// 1 when the job may go on with the code in `code` (a buffer of at least 256 bytes),
// 0 when the user aborted at a prompt. A device that cannot be found or asked leaves
// the code unchecked: the device stays the final judge.
int IsValidDeptCode(const std::string& printerName, char* code, const SnmpCredentials& credentials);

// One row of the device's tab-stock table.
struct TabStockRecord {
  int32_t stockType = 0;
  int32_t column6 = 0;
  int32_t column7 = 0;
  int32_t defaultShift = 0;  // micrometres
  int32_t tabsPerBank = 0;
  int32_t column8 = 0;
  char name[100] = {};
};

struct TabStockTable {
  bool available = false;  // false: the built-in stock list stands in
  bool hasType4 = false;
  std::vector<TabStockRecord> records;
};

// Reads the tab-stock table of the printer's device; on failure shows "Could not
// connect to the QZ1020 device." and marks the table as not available.
TabStockTable ReadTabStockTable(const std::string& printerName, const SnmpCredentials& credentials);

}  // namespace prcfg

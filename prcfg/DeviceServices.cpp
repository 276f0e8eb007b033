/*
 * Answers two questions about a printer's device over SNMP: whether a department code is
 * acceptable, and which tab stocks it holds. Both find the device address by printer name, open
 * one session with the caller's credentials and then move that session from object to object. The
 * code check lets the device judge the code or compares it with the codes read from it, and asks
 * the user again through the installed prompt. The tab-stock read counts the rows first and then
 * fills the records column by column.
 */
#include "DeviceServices.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "DeviceAddress.h"
#include "DeviceSettings.h"
#include "SnmpSession.h"

namespace prcfg {

namespace {

// Shared by the whole process and set without a lock, so install the prompt before any check can
// run.
DepartmentCodePrompt gPrompt = nullptr;
constexpr size_t kCodeBuffer = 256;
constexpr size_t kMaxCodeAnswers = 154;
constexpr size_t kMaxTabStockRows = 1000;
constexpr const char* kNoDeviceText = "Could not connect to the QZ1020 device.";
constexpr const char* kErrorCaption = "Error";

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A session on the device with the printer's SNMP settings.
void Configure(SnmpSession& s, const SnmpCredentials& c) {
  s.SetCommunity(c.community);
  if (c.version == 3)
    s.SetV3Params(c.community, "", c.user, c.password, "", "", 3, 2, 5, kSnmpAuthMd5, kSnmpPrivNone);
}

int Prompt(char* code) { return gPrompt ? gPrompt(code) : 0; }

// The text in the caller's code buffer.
std::string CodeText(const char* code) { return std::string(code, strnlen(code, kCodeBuffer - 1)); }

}  // namespace

void SetDepartmentCodePrompt(DepartmentCodePrompt prompt) { gPrompt = prompt; }

// Compares part by part as numbers, and the first difference decides: "1.1.10" passes since 10 is
// above 5, while "1.1.5" fails because its missing fourth part counts as 0. Text that is not a
// number also counts as 0.
int IsFirmwareAtLeast(const std::string& version) {
  static const long kFirst[4] = {1, 1, 5, 2};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    long part = 0;
    if (pos <= version.size()) {
      size_t dot = version.find('.', pos);
      std::string piece = version.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
      part = std::strtol(piece.c_str(), nullptr, 10);
      // One past the size marks the text as used up. The test above then skips substr, which would
      // throw for such a position, and the remaining parts stay 0.
      pos = dot == std::string::npos ? version.size() + 1 : dot + 1;
    }
    if (part > kFirst[i]) return 1;
    if (part < kFirst[i]) return 0;
  }
  return 1;
}

int IsValidDeptCode(const std::string& printerName, char* code, const SnmpCredentials& credentials) {
  auto address = FindDeviceAddress(printerName);
  if (!address) return 1;

  SnmpSession s(DeviceOid(mib::kDeptManagementA), 3, *address, credentials.version);
  Configure(s, credentials);
  auto flag = s.GetNextString();
  // Both management objects must read "3" before the code is checked at all; no answer or another
  // value lets the job go on.
  if (!flag || !EqualNoCase(*flag, "3")) return 1;
  s.SetOid(DeviceOid(mib::kDeptManagementB));
  flag = s.GetNextString();
  if (!flag || !EqualNoCase(*flag, "3")) return 1;

  s.SetOid(DeviceOid(mib::kControllerModel));
  std::string model = s.GetNextString().value_or("").substr(0, 127);
  s.SetOid(DeviceOid(mib::kFirmwareVersion));
  std::string firmware = s.GetNextString().value_or("").substr(0, 127);

  if (EqualNoCase(model, kSetCheckModel) && IsFirmwareAtLeast(firmware)) {
    // The device judges the code itself.
    for (;;) {
      s.SetOid(DeviceOid(mib::kDeptCodeToCheck));
      // The code is read from the buffer anew each round, because the prompt writes the user's
      // next try there.
      if (s.SetString(CodeText(code)) == 0) return 1;
      if (!Prompt(code)) return 0;
    }
  }

  // The codes the device knows.
  const DeviceSettings settings = LoadDeviceSettings();
  const std::string wanted = CodeText(code);
  std::vector<std::string> known;
  bool match = false;
  s.SetTimeout(settings.walkTryTimeout);
  // The callback returns false at a five-character value equal to the code, as nothing more is
  // needed then. Other values are kept, so that later tries are compared with this list without
  // asking the device again.
  s.WalkColumn(DeviceOid(mib::kDeptCodes), kMaxCodeAnswers, settings.walkBound, [&](const SnmpSession& a) {
    const std::string& value = a.ValueText();
    if (value == wanted && value.size() == 5) {
      match = true;
      return false;
    }
    known.push_back(value.substr(0, 255));
    return true;
  });
  if (match) return 1;
  for (;;) {
    if (!Prompt(code)) return 0;
    const std::string entered = CodeText(code);
    if (std::find(known.begin(), known.end(), entered) != known.end()) return 1;
  }
}

TabStockTable ReadTabStockTable(const std::string& printerName, const SnmpCredentials& credentials) {
  TabStockTable table;
  // Shared by each failure path: it tells the user, drops records already read and returns the
  // emptied table.
  auto fail = [&table]() {
    MessageBoxA(nullptr, kNoDeviceText, kErrorCaption, MB_OK);
    table.available = false;
    table.records.clear();
    return table;
  };
  auto address = FindDeviceAddress(printerName);
  if (!address) return fail();

  const DeviceSettings settings = LoadDeviceSettings();
  const std::string column = DeviceOid(mib::kTabStockColumn);
  SnmpSession s(column + "2", 3, *address, credentials.version);
  Configure(s, credentials);

  // This pass over column 2 only counts, so that the records can be sized once before the columns
  // are stored by index.
  size_t rows = 0;
  if (s.WalkColumn(column + "2", kMaxTabStockRows, settings.walkBound, [&](const SnmpSession&) {
        ++rows;
        return true;
      }) != 0 ||
      rows == 0)
    return fail();

  table.records.resize(rows);
  struct Column {
    int number;
    int32_t TabStockRecord::*field;
  };
  static const Column kIntegerColumns[] = {{2, &TabStockRecord::stockType},   {5, &TabStockRecord::tabsPerBank},
                                           {6, &TabStockRecord::column6},     {7, &TabStockRecord::column7},
                                           {8, &TabStockRecord::column8},     {9, &TabStockRecord::defaultShift}};
  bool failed = false;
  // Joins the columns by position: the n-th value of each walk goes into record n, so the walks
  // must deliver rows in the same order. Returning false at the last row keeps the index inside
  // the records. A shorter column leaves its remaining fields at their defaults.
  auto readColumn = [&](int number, const std::function<void(TabStockRecord&, const SnmpSession&)>& store) {
    size_t i = 0;
    if (s.WalkColumn(column + std::to_string(number), rows, settings.walkBound, [&](const SnmpSession& a) {
          store(table.records[i++], a);
          return i < rows;
        }) != 0)
      failed = true;
  };
  for (const auto& c : kIntegerColumns) {
    readColumn(c.number, [&](TabStockRecord& r, const SnmpSession& a) {
      r.*c.field = static_cast<int32_t>(std::strtol(a.ValueText().c_str(), nullptr, 10));
    });
  }
  readColumn(3, [](TabStockRecord& r, const SnmpSession& a) {
    const std::string& name = a.ValueText();
    // The name is cut to 99 characters to leave room for the NUL.
    size_t n = std::min(name.size(), sizeof(r.name) - 1);
    memcpy(r.name, name.data(), n);
    r.name[n] = '\0';
  });
  if (failed) return fail();
  table.hasType4 = std::any_of(table.records.begin(), table.records.end(),
                               [](const TabStockRecord& r) { return r.stockType == 4; });
  table.available = true;
  return table;
}

}  // namespace prcfg

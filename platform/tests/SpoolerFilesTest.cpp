// The spooler's stored files: damaged files give errors, never crashes, and
// lose nothing that was stored.
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "../spooler/ValueFile.h"
#include "SpoolerSupport.h"

using qz::spool::EncodeValues;
using qz::spool::ParseValues;
using qz::spool::Value;
using qz::spool::ValueFileHeader;
using qz::test::ReadHostFile;
using qz::test::SpoolerTest;
using qz::test::W;

namespace {

// The damage table below depends on this sample: its counts 4 and 2 are these three values plus
// and minus one, and its name offsets assume the first value. The odd data length and the empty
// name with empty data are edge cases for the round trip.
std::vector<Value> Sample() {
  return {Value{u"PrinterDataSize", REG_DWORD, {0xA4, 0x08, 0, 0}},
          Value{u"PrinterData", REG_BINARY, std::vector<BYTE>(37, 0x5C)},
          Value{u"", REG_SZ, {}}};
}

// Puts the header's checksum right again after a change to the body.
void Reseal(std::vector<BYTE>& file) {
  ValueFileHeader h;
  std::memcpy(&h, file.data(), sizeof h);
  // The size comes from the vector as it is now, so a file that has grown gets a matching length
  // and only a check for leftover bytes can refuse it.
  h.bodySize = uint32_t(file.size() - sizeof h);
  h.bodyCrc = qz::spool::Crc32(std::span<const BYTE>(file).subspan(sizeof h));
  std::memcpy(file.data(), &h, sizeof h);
}

// Overwrites four bytes in place without a bounds check: at + 4 must not pass the end of the file.
void PutU32(std::vector<BYTE>& file, size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); }

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on.
void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST(ValueFile, RoundTripsAndRefusesEveryDamagedForm) {
  const std::vector<BYTE> good = EncodeValues(Sample());
  std::vector<Value> back;
  ASSERT_TRUE(ParseValues(good, back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].name, u"PrinterData");
  EXPECT_EQ(back[1].data, Sample()[1].data);
  EXPECT_EQ(back[2].type, DWORD(REG_SZ));

  // Cut short anywhere.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(ParseValues(std::span<const BYTE>(good).first(n), back)) << n;

  // Records follow the header directly. Each starts with 12 bytes that hold the name length at +4
  // and the data length at +8, both in bytes; the name comes next. The first name has 15 UTF-16
  // units, 30 bytes, so the odd length 29 below is one short.
  const size_t body = sizeof(ValueFileHeader);  // first record header
  const size_t name0 = body + 12;               // its name
  // The first four cases leave the checksum alone. Those that call Reseal carry a correct size and
  // checksum, so the refusal has to come from the check on the damaged field itself.
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
  } cases[] = {
      {"magic", [](auto& f) { f[0] = 'X'; }},
      {"version", [](auto& f) { PutU32(f, 4, 2); }},
      {"a flipped byte", [](auto& f) { f.back() ^= 1; }},
      {"length in the header", [](auto& f) { PutU32(f, 12, uint32_t(f.size())); }},
      {"count one more", [&](auto& f) { PutU32(f, 8, 4), Reseal(f); }},
      {"count one less", [&](auto& f) { PutU32(f, 8, 2), Reseal(f); }},
      {"huge count", [&](auto& f) { PutU32(f, 8, 0xFFFFFFFFu), Reseal(f); }},
      {"odd name length", [&](auto& f) { PutU32(f, body + 4, 29), Reseal(f); }},
      {"huge name length", [&](auto& f) { PutU32(f, body + 4, 0xFFFFFFFEu), Reseal(f); }},
      {"huge data length", [&](auto& f) { PutU32(f, body + 8, 0xFFFFFFFFu), Reseal(f); }},
      {"trailing bytes", [&](auto& f) { f.push_back(0), Reseal(f); }},
      {"NUL inside a name", [&](auto& f) { f[name0] = 0, f[name0 + 1] = 0, Reseal(f); }},
      {"a name twice", [&](auto& f) {
         // The names differ only in case and still count as the same name. The encoder writes a
         // whole new file, so no Reseal is needed.
         f = EncodeValues({Value{u"Same", REG_DWORD, {1, 0, 0, 0}}, Value{u"SAME", REG_DWORD, {2, 0, 0, 0}}});
       }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so no damage carries over to the next.
    std::vector<BYTE> file = good;
    c.damage(file);
    // A refusal must give a reason and hand out no values, not even those that precede the damage.
    std::string why;
    EXPECT_FALSE(ParseValues(file, back, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(back.empty()) << c.what;
  }
}

TEST_F(SpoolerTest, DamagedPrinterDataReadsAsCantReadAndIsKeptAside) {
  HANDLE h = Open();
  DWORD value = 42;
  ASSERT_EQ(SetPrinterDataW(h, W(u"Value"), REG_DWORD, (LPBYTE)&value, 4), DWORD(ERROR_SUCCESS));
  const std::string dataFile = PrinterFolder() + "/data.qzv";
  std::string stored = ReadHostFile(dataFile);
  ASSERT_FALSE(stored.empty());
  std::string damaged = stored.substr(0, stored.size() - 1);
  WriteHostFile(dataFile, damaged);
  // Without this the calls below could be answered from memory and never meet the damaged file.
  qz::ResetSpoolerCache();

  DWORD needed = 0, type = 0;
  // The error must differ from ERROR_FILE_NOT_FOUND, so a caller can tell unreadable data from a
  // value that was never set. Listing and deleting answer the same way.
  EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), &type, (LPBYTE)&value, 4, &needed), DWORD(ERROR_CANTREAD));
  DWORD n1 = 0, n2 = 0;
  EXPECT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &n1, nullptr, nullptr, 0, &n2), DWORD(ERROR_CANTREAD));
  EXPECT_EQ(DeletePrinterDataW(h, W(u"Value")), DWORD(ERROR_CANTREAD));
  // The printer itself still works.
  EXPECT_TRUE(GetPrinterW(h, 2, nullptr, 0, &needed) || GetLastError() == ERROR_INSUFFICIENT_BUFFER);

  // A write starts the data anew and keeps the damaged file as it was.
  DWORD fresh = 7;
  ASSERT_EQ(SetPrinterDataW(h, W(u"Fresh"), REG_DWORD, (LPBYTE)&fresh, 4), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReadHostFile(dataFile + ".damaged"), damaged);
  // Dropped again so that the 7 is read from the newly written file.
  qz::ResetSpoolerCache();
  EXPECT_EQ(GetPrinterDataW(h, W(u"Fresh"), &type, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(value, 7u);
  // The old value is not carried into the new data; its bytes remain only in the file kept aside.
  EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), &type, (LPBYTE)&value, 4, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, DamagedPrinterRecordCannotBeOpenedUntilInstalledAgain) {
  // A second, undamaged printer shows that one bad record does not spoil the list: exactly this
  // one must remain in it.
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"Healthy", u"LPT1:")));
  HANDLE h = Open();
  DWORD value = 5, needed = 0;
  // Printer data lives in data.qzv, apart from the record in printer.qzv, which is why it can
  // outlast the damage below.
  ASSERT_EQ(SetPrinterDataW(h, W(u"Value"), REG_DWORD, (LPBYTE)&value, 4), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);

  const std::string record = PrinterFolder() + "/printer.qzv";
  const std::string good = ReadHostFile(record);
  // A record that is not a value file, and a well-formed one that lacks the port or names another printer.
  std::vector<Value> noPort = {Value{u"Name", REG_SZ, {'T', 0}}, Value{u"Driver", REG_SZ, {'D', 0}}};
  // String data is given as raw UTF-16 bytes, low byte first and without a terminator: {'X', 0} is
  // the single letter X.
  std::vector<Value> otherName = {Value{u"Name", REG_SZ, {'X', 0}}, Value{u"Driver", REG_SZ, {'D', 0}},
                                  Value{u"Port", REG_SZ, {'P', 0}}};
  std::vector<Value> badType = {Value{u"Name", REG_DWORD, {1, 0, 0, 0}}, Value{u"Driver", REG_SZ, {'D', 0}},
                                Value{u"Port", REG_SZ, {'P', 0}}};
  for (const auto& values : {noPort, otherName, badType}) {
    std::vector<BYTE> bytes = EncodeValues(values);
    // The encoded form is a sound value file, so it must be refused for what its values say, not
    // for its format.
    for (const std::string& content : {std::string("garbage"), std::string(bytes.begin(), bytes.end())}) {
      WriteHostFile(record, content);
      qz::ResetSpoolerCache();
      HANDLE none = nullptr;
      SetLastError(0);
      EXPECT_FALSE(OpenPrinterW(W(kPrinter), &none, nullptr));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_CANTREAD));
      DWORD returned = 0;
      // The first call has no buffer and only reports the size needed; the second fills a buffer
      // of that size.
      EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
      std::vector<BYTE> buf(needed);
      ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buf.data(), needed, &needed, &returned));
      ASSERT_EQ(returned, 1u);  // the damaged printer is left out of the list
      EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(buf.data())->pPrinterName), u"Healthy");
    }
  }
  // Installing the printer again mends it; its printer data was never touched.
  ASSERT_TRUE(qz::RegisterPrinter(Setup(kPrinter, u"TEST1:")));
  // Installing again sets the unreadable record aside instead of discarding it, as a write does
  // for damaged printer data.
  EXPECT_FALSE(ReadHostFile(record + ".damaged").empty());
  qz::ResetSpoolerCache();
  h = Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(value, 5u);
  ClosePrinter(h);
}

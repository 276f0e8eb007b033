// Printers, their info levels and their printer data; installing a printer.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "../base/RegistryStore.h"
#include "DriverFiles.h"
#include <qz/ownname.h>

#include "SpoolerSupport.h"

using qz::test::SpoolerTest;
using qz::test::W;

namespace {

// Drives the spooler calls against the printer that the fixture registers before each test, from
// stored values and info levels to enumeration, installation, removal and use from a second
// module. Printer data calls return their error code directly, while the printer calls return a
// BOOL and leave the code in GetLastError, so many checks set that to 0 first. Variable-sized
// answers are usually fetched in two calls, one to learn the size and one to read. The helpers
// wrap writes, that double read, recognisable test bytes and folder listings.
DWORD SetDword(HANDLE h, const char16_t* name, DWORD value) {
  return SetPrinterDataW(h, W(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), sizeof value);
}

// The const_cast is there because the call takes a non-const pointer for data it is given to
// store.
DWORD SetBytes(HANDLE h, const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  return SetPrinterDataW(h, W(name), type, const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
}

// Reads a value the way the driver does: size query first, then the read.
std::vector<BYTE> GetBytes(HANDLE h, const char16_t* name, DWORD* type = nullptr) {
  DWORD needed = 0, t = 0;
  DWORD rc = GetPrinterDataW(h, W(name), &t, nullptr, 0, &needed);
  // An empty value answers the size query with ERROR_SUCCESS, so both codes go on to the read.
  // Other codes return an empty vector and leave *type as it was, which makes a missing value look
  // like an empty one here.
  if (rc != ERROR_MORE_DATA && rc != ERROR_SUCCESS) return {};
  std::vector<BYTE> out(needed);
  EXPECT_EQ(GetPrinterDataW(h, W(name), &t, out.data(), needed, &needed), DWORD(ERROR_SUCCESS));
  if (type) *type = t;
  return out;
}

// Bytes that show a shifted or swapped block. The product alone repeats after 256 bytes, so i >> 8
// is mixed in: with seed 7, byte 0 is 7 but byte 256 is 6.
std::vector<BYTE> Pattern(size_t n, unsigned seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = BYTE((i * 31 + seed) ^ (i >> 8));
  return v;
}

// Gives a null pointer when the module has no export of that name, so callers check the result
// before the first call. F must match the export's real signature, since the casts check nothing.
template <typename F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A folder that cannot be opened gives the empty set, the same as a folder without files, so a
// caller that compares two folders first makes sure one of them is not empty.
std::set<std::string> RegularFiles(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st;
      std::string p = folder + "/" + e->d_name;
      // stat follows links, so a link to a regular file is listed under the link's own name;
      // directories, with "." and "..", drop out.
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.insert(e->d_name);
    }
    closedir(d);
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------ printer data

TEST_F(SpoolerTest, PrinterDataSizeQueriesAndErrors) {
  HANDLE h = Open();
  const std::vector<BYTE> blob = Pattern(300, 7);
  ASSERT_EQ(SetBytes(h, u"Blob", REG_BINARY, blob), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetDword(h, u"Count", 5), DWORD(ERROR_SUCCESS));

  // Size query without a buffer, and with a buffer one byte short: ERROR_MORE_DATA and the size.
  DWORD type = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(h, W(u"Blob"), &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 300u);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  // The buffer is 100 bytes longer than the value and filled with 0xEE, so a write past the
  // value's end would show.
  std::vector<BYTE> buf(400, 0xEE);
  // Cleared so that the 300 below can only come from this call and not from the size query before
  // it.
  needed = 0;
  EXPECT_EQ(GetPrinterDataW(h, W(u"Blob"), &type, buf.data(), 299, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 300u);
  // A larger buffer: the bytes, and the size actually stored.
  needed = 0;
  ASSERT_EQ(GetPrinterDataW(h, W(u"Blob"), &type, buf.data(), DWORD(buf.size()), &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(needed, 300u);
  EXPECT_TRUE(std::equal(blob.begin(), blob.end(), buf.begin()));
  // Byte 300 is the first one after the value and must still hold the fill.
  EXPECT_EQ(buf[300], 0xEE);

  // Names are matched without regard to case; a new write replaces type and size.
  DWORD count = 0;
  EXPECT_EQ(GetPrinterDataW(h, W(u"COUNT"), &type, reinterpret_cast<LPBYTE>(&count), 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  const char16_t text[] = u"PAPERDEF";
  // The name differs from "Count" only in case, so this replaces the DWORD instead of adding a
  // second value. The size includes the terminator: 9 characters, 18 bytes.
  ASSERT_EQ(SetPrinterDataW(h, W(u"count"), REG_SZ, (LPBYTE)text, sizeof text), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GetBytes(h, u"Count", &type).size(), sizeof text);
  EXPECT_EQ(type, DWORD(REG_SZ));

  // An empty value reads without a buffer.
  ASSERT_EQ(SetPrinterDataW(h, W(u"Empty"), REG_BINARY, nullptr, 0), DWORD(ERROR_SUCCESS));
  // A value other than 0, so that the 0 expected below proves the call wrote the size.
  needed = 99;
  EXPECT_EQ(GetPrinterDataW(h, W(u"Empty"), &type, nullptr, 0, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(needed, 0u);

  // Missing values, deleted values.
  EXPECT_EQ(GetPrinterDataW(h, W(u"Missing"), &type, buf.data(), 4, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterDataW(h, W(u"Missing")), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterDataW(h, W(u"BLOB")), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GetPrinterDataW(h, W(u"Blob"), &type, buf.data(), 400, &needed), DWORD(ERROR_FILE_NOT_FOUND));
  // Null data is accepted with size 0, as for "Empty" above, but refused when the size claims 4
  // bytes.
  EXPECT_EQ(SetPrinterDataW(h, W(u"X"), REG_BINARY, nullptr, 4), DWORD(ERROR_INVALID_PARAMETER));

  // Handles that are not open printers.
  HANDLE file = CreateFileW(u"C:\\TEMP\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE closed = Open();
  ASSERT_TRUE(ClosePrinter(closed));
  // Four ways to be wrong: null, a handle of another kind, a printer handle already closed, and a
  // number that no call here returned. Nothing is opened after closed is closed, so its number
  // cannot belong to a live handle.
  for (HANDLE bad : {HANDLE(nullptr), file, closed, UlongToHandle(0x7FFFFF00)}) {
    EXPECT_EQ(GetPrinterDataW(bad, W(u"Count"), &type, buf.data(), 4, &needed), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetDword(bad, u"Count", 1), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(DeletePrinterDataW(bad, W(u"Count")), DWORD(ERROR_INVALID_HANDLE));
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(EnumPrinterDataW(bad, 0, nullptr, 0, &n1, nullptr, nullptr, 0, &n2), DWORD(ERROR_INVALID_HANDLE));
    // ClosePrinter reports through GetLastError, unlike the data calls above, so an older code is
    // cleared first.
    SetLastError(0);
    EXPECT_FALSE(ClosePrinter(bad));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  CloseHandle(file);
  ClosePrinter(h);
}

TEST_F(SpoolerTest, WritingPrinterDataNeedsAdministerAccess) {
  ASSERT_EQ(SetDword(Open(), u"Value", 1), DWORD(ERROR_SUCCESS));
  HANDLE user = Open(kPrinter, READ_CONTROL | PRINTER_ACCESS_USE);
  // Opened with no defaults at all, which must grant no more than the use access asked for by the
  // other handle.
  HANDLE byDefault = nullptr;
  ASSERT_TRUE(OpenPrinterW(W(kPrinter), &byDefault, nullptr));
  for (HANDLE h : {user, byDefault}) {
    EXPECT_EQ(SetDword(h, u"Value", 2), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DeletePrinterDataW(h, W(u"Value")), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Reading needs no administer access, and the value is still 1, so neither the refused write
    // of 2 nor the refused delete took effect.
    DWORD value = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(h, W(u"Value"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(value, 1u);
  }
  // GENERIC_ALL has to be mapped to the printer's full rights; a plain test for the administer bit
  // in the requested mask would refuse this write.
  HANDLE generic = Open(kPrinter, GENERIC_ALL);
  EXPECT_EQ(SetDword(generic, u"Value", 3), DWORD(ERROR_SUCCESS));
}

TEST_F(SpoolerTest, EnumeratesPrinterData) {
  HANDLE h = Open();
  DWORD nameBytes = 0, dataBytes = 0, type = 0;
  // Without values even the size query at index 0 has nothing to report and says
  // ERROR_NO_MORE_ITEMS.
  EXPECT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &nameBytes, &type, nullptr, 0, &dataBytes),
            DWORD(ERROR_NO_MORE_ITEMS));
  ASSERT_EQ(SetDword(h, u"A", 1), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetBytes(h, u"LongerName", REG_BINARY, Pattern(40, 1)), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetBytes(h, u"Mid", REG_BINARY, Pattern(100, 2)), DWORD(ERROR_SUCCESS));

  // Zero-sized buffers: the sizes that hold the longest name and the largest data.
  ASSERT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &nameBytes, &type, nullptr, 0, &dataBytes), DWORD(ERROR_SUCCESS));
  // The two maxima come from different values: 22 bytes for the ten letters of "LongerName" and
  // its terminator, and 100 bytes for the data of "Mid". A caller can therefore allocate once for
  // the whole enumeration.
  EXPECT_EQ(nameBytes, sizeof(u"LongerName"));
  EXPECT_EQ(dataBytes, 100u);

  // Values in the order they were created; a short buffer answers ERROR_MORE_DATA with the sizes.
  WCHAR name[64];
  BYTE data[128];
  // Only the name buffer is too small here. With a buffer given, the sizes are those of the value
  // at this index, so dataBytes is 40 and not the maximum of 100.
  EXPECT_EQ(EnumPrinterDataW(h, 1, name, 4, &nameBytes, &type, data, sizeof data, &dataBytes),
            DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(nameBytes, sizeof(u"LongerName"));
  EXPECT_EQ(dataBytes, 40u);
  // Now the name fits and the data buffer is one byte short, which must fail in the same way.
  EXPECT_EQ(EnumPrinterDataW(h, 2, name, sizeof name, &nameBytes, &type, data, 99, &dataBytes),
            DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(dataBytes, 100u);
  const char16_t* expected[] = {u"A", u"LongerName", u"Mid"};
  for (DWORD i = 0; i < 3; ++i) {
    // Name sizes are in bytes, not characters: sizeof name is 128 for 64 characters.
    ASSERT_EQ(EnumPrinterDataW(h, i, name, sizeof name, &nameBytes, &type, data, sizeof data, &dataBytes),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(name), expected[i]);
  }
  // type and data still hold what the last round read, the value "Mid" at index 2.
  EXPECT_EQ(type, DWORD(REG_BINARY));
  EXPECT_EQ(0, std::memcmp(data, Pattern(100, 2).data(), 100));
  EXPECT_EQ(EnumPrinterDataW(h, 3, name, sizeof name, &nameBytes, &type, data, sizeof data, &dataBytes),
            DWORD(ERROR_NO_MORE_ITEMS));
  // Deleting moves the later values down: "LongerName" goes from index 1 to 0. Code that deletes
  // while counting the index upwards would skip values.
  ASSERT_EQ(DeletePrinterDataW(h, W(u"A")), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(EnumPrinterDataW(h, 0, name, sizeof name, &nameBytes, &type, data, sizeof data, &dataBytes),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::u16string(name), u"LongerName");
  ClosePrinter(h);
}

TEST_F(SpoolerTest, PrinterDataOutlivesACacheReset) {
  // A 2212-byte block kept in 1024-byte chunks, as the driver stores its printer settings.
  HANDLE h = Open();
  // The pattern makes the chunks tell apart: with seed 9 they begin with 9, 13 and 1, so reading
  // them back in the wrong order fails the comparison.
  const std::vector<BYTE> block = Pattern(2212, 9);
  ASSERT_EQ(SetDword(h, u"PrinterDataSize", 2212), DWORD(ERROR_SUCCESS));
  const char16_t* chunks[] = {u"PrinterData", u"PrinterData_1", u"PrinterData_2"};
  for (size_t i = 0; i < 3; ++i) {
    // std::min ends the last chunk at the block's end, giving sizes of 1024, 1024 and 164; without
    // it the range would run past the vector.
    std::vector<BYTE> part(block.begin() + i * 1024, block.begin() + std::min<size_t>(2212, (i + 1) * 1024));
    ASSERT_EQ(SetBytes(h, chunks[i], REG_BINARY, part), DWORD(ERROR_SUCCESS));
  }
  const char16_t path[] = u"C:\\WINDOWS\\PAPERDEF.UPM";
  ASSERT_EQ(SetPrinterDataW(h, W(u"QZ4J_DataFile0"), REG_SZ, (LPBYTE)path, sizeof path), DWORD(ERROR_SUCCESS));

  // The reset comes between writing and reading, so the values must be found again from what was
  // stored.
  qz::ResetSpoolerCache();
  // The second Open() is evaluated after the reset, because the list is built when the loop
  // starts. Each round closes its own reader, h included.
  for (HANDLE reader : {h, Open()}) {  // the handle from before the reset and a new one
    std::vector<BYTE> back;
    for (const char16_t* chunk : chunks) {
      std::vector<BYTE> part = GetBytes(reader, chunk);
      back.insert(back.end(), part.begin(), part.end());
    }
    EXPECT_EQ(back, block);
    DWORD type = 0;
    std::vector<BYTE> text = GetBytes(reader, u"qz4j_datafile0", &type);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // Compares whole bytes with the terminator included, 48 for 24 characters, so a string stored
    // without its end would fail.
    EXPECT_EQ(text, std::vector<BYTE>((const BYTE*)path, (const BYTE*)path + sizeof path));
    ClosePrinter(reader);
  }
}

// ------------------------------------------------------------ printers

TEST_F(SpoolerTest, OpensPrintersByNameWhateverTheCase) {
  HANDLE h = Open(u"TEST printer");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qz::KindOfHandle(h), qz::HandleKind::Printer);
  // Converting to 32 bits loses nothing, so code that keeps the handle in a DWORD can turn it back
  // into the same handle.
  EXPECT_EQ(HandleToUlong(h), (ULONG_PTR)h);  // a 32-bit token
  EXPECT_TRUE(ClosePrinter(h));
  // Besides an unknown and an empty name, a trailing comma and a server prefix must not be trimmed
  // away to find the registered printer.
  for (const char16_t* name : {u"No Such Printer", u"", u"Test Printer,", u"\\\\server\\Test Printer"}) {
    // Starts as a number that is not null, so the last check of the round shows that a failed open
    // clears the caller's handle.
    HANDLE none = UlongToHandle(1234);
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterW(W(name), &none, nullptr)) << qz::Narrow(name);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(SpoolerTest, GetPrinterLevel2QueriesTheSizeThenFills) {
  HANDLE h = Open();
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // Strictly greater, because the strings that the structure points to are counted in the size as
  // well.
  ASSERT_GT(needed, sizeof(PRINTER_INFO_2W));
  // Sixteen spare bytes with a known fill lie behind the reported size to catch a write beyond it.
  std::vector<BYTE> buf(needed + 16, 0xCC);
  DWORD again = 0;
  // One byte too few must fail and report the same size again, so a caller can allocate from
  // either answer.
  EXPECT_FALSE(GetPrinterW(h, 2, buf.data(), needed - 1, &again));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(again, needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &again));
  EXPECT_EQ(buf[needed], 0xCC);  // nothing beyond the size it asked for

  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  // The strings must lie in the caller's own block, behind the structure and before the reported
  // end. They then live exactly as long as the buffer does, and the caller has nothing else to
  // free.
  auto inside = [&](const void* p) {
    return p >= buf.data() + sizeof(PRINTER_INFO_2W) && p < buf.data() + needed;
  };
  for (LPWSTR s : {info->pPrinterName, info->pPortName, info->pDriverName, info->pPrintProcessor, info->pDatatype})
    EXPECT_TRUE(inside(s));
  EXPECT_EQ(std::u16string(info->pPrinterName), kPrinter);
  EXPECT_EQ(std::u16string(info->pDriverName), kModel);
  EXPECT_EQ(std::u16string(info->pPortName), u"TEST1:");
  EXPECT_EQ(info->pServerName, nullptr);
  EXPECT_EQ(info->pDevMode, nullptr);
  // Setup leaves the attributes alone, so this is what a printer gets when the installer names
  // none.
  EXPECT_EQ(info->Attributes, DWORD(PRINTER_ATTRIBUTE_LOCAL));
  EXPECT_EQ(info->Status, 0u);

  // Levels 1 and 4; no others.
  ASSERT_FALSE(GetPrinterW(h, 4, nullptr, 0, &needed));
  std::vector<BYTE> four(needed);
  ASSERT_TRUE(GetPrinterW(h, 4, four.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(four.data())->pPrinterName), kPrinter);
  ASSERT_FALSE(GetPrinterW(h, 1, nullptr, 0, &needed));
  std::vector<BYTE> one(needed);
  ASSERT_TRUE(GetPrinterW(h, 1, one.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_1W*>(one.data())->pName), kPrinter);
  SetLastError(0);
  // The buffer is larger than level 2 needed, so the refusal must come from the level and not from
  // the size.
  EXPECT_FALSE(GetPrinterW(h, 3, buf.data(), DWORD(buf.size()), &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  ClosePrinter(h);

  // A connection to a printer of a server names the server; a network printer on a
  // port that is no share does not.
  struct Case {
    const char16_t* port;
    DWORD attributes;
    const char16_t* server;  // nullptr: none
  } cases[] = {{u"\\\\print01\\office", PRINTER_ATTRIBUTE_NETWORK, u"\\\\print01"},
               {u"\\\\print01\\office", PRINTER_ATTRIBUTE_LOCAL, nullptr},
               {u"IP_127.0.0.1", PRINTER_ATTRIBUTE_NETWORK, nullptr}};
  for (const Case& c : cases) {
    // The rows use one printer name, so the second and third change the printer that the first one
    // made.
    qz::PrinterSetup setup = Setup(u"Connection", c.port);
    setup.attributes = c.attributes;
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    HANDLE connection = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Connection"), &connection, nullptr));
    // Levels 2 and 4 have different structures with a server field in each, so both are checked
    // for the same answer.
    for (DWORD level : {2u, 4u}) {
      GetPrinterW(connection, level, nullptr, 0, &needed);
      std::vector<BYTE> block(needed);
      ASSERT_TRUE(GetPrinterW(connection, level, block.data(), needed, &needed));
      LPWSTR server = level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(block.data())->pServerName
                                 : reinterpret_cast<PRINTER_INFO_4W*>(block.data())->pServerName;
      if (c.server == nullptr) EXPECT_EQ(server, nullptr) << level;
      else EXPECT_EQ(std::u16string(server ? server : u"-"), c.server) << level;
    }
    ClosePrinter(connection);
  }
}

TEST_F(SpoolerTest, SetPrinterChangesStatusAttributesAndTimesForGood) {
  HANDLE h = Open();
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD needed = 0;
  // Expected to fail for lack of a buffer; it is called for the size in needed.
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_EQ(info->Status, DWORD(PRINTER_STATUS_PAUSED));

  // Level 2: times, attributes, comment and a default DEVMODE with private bytes.
  std::vector<BYTE> dm(sizeof(DEVMODEW) + 12, 0);
  auto* devmode = reinterpret_cast<DEVMODEW*>(dm.data());
  devmode->dmSize = sizeof(DEVMODEW);
  devmode->dmDriverExtra = 12;
  devmode->dmOrientation = DMORIENT_LANDSCAPE;
  dm.back() = 0x5A;
  // Times are minutes of the day, here 1320 and 360. The start is later than the end, so the span
  // runs over midnight and must be kept as given.
  info->StartTime = 22 * 60;
  info->UntilTime = 6 * 60;
  info->Attributes |= PRINTER_ATTRIBUTE_DEFAULT;
  // The block read above is changed and handed back. These two pointers now lead outside buf, to a
  // literal and to dm, while the other strings still lie inside it, so buf and dm must stay alive
  // until SetPrinterW returns.
  info->pComment = W(u"second floor");
  info->pDevMode = devmode;
  ASSERT_TRUE(SetPrinterW(h, 2, buf.data(), 0));
  // At level 0 with this command the pointer is to a bare DWORD. The status read later is OFFLINE
  // alone, so the new status replaces PAUSED and is not added to it.
  DWORD status = PRINTER_STATUS_OFFLINE;
  ASSERT_TRUE(SetPrinterW(h, 0, reinterpret_cast<LPBYTE>(&status), PRINTER_CONTROL_SET_STATUS));

  // What is read from here on must have been stored, not merely remembered.
  qz::ResetSpoolerCache();
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> after(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, after.data(), needed, &needed));
  info = reinterpret_cast<PRINTER_INFO_2W*>(after.data());
  EXPECT_EQ(info->Status, DWORD(PRINTER_STATUS_OFFLINE));
  EXPECT_EQ(info->StartTime, 22u * 60);
  EXPECT_EQ(info->UntilTime, 6u * 60);
  EXPECT_EQ(info->Attributes, DWORD(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DEFAULT));
  EXPECT_EQ(std::u16string(info->pComment), u"second floor");
  ASSERT_NE(info->pDevMode, nullptr);
  // The DEVMODE follows strings of varying length in the block, so its address has to be rounded
  // up for callers that use it as a structure in place.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info->pDevMode) % 8, 0u);
  // Covers the public part and the 12 private bytes, including the mark at the end.
  EXPECT_EQ(0, std::memcmp(info->pDevMode, dm.data(), dm.size()));
  ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, EnumPrintersListsEveryPrinterByName) {
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"Another", u"LPT1:")));
  for (DWORD level : {2u, 4u}) {
    // returned starts at 7, so the 0 expected after the failed call shows that it was written.
    DWORD needed = 0, returned = 7;
    SetLastError(0);
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(returned, 0u);
    std::vector<BYTE> buf(needed);
    // The size came from a query for local printers alone. Asking for connections too must fit in
    // it and still give 2, so no printer is listed once for each flag.
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, level, buf.data(), needed,
                              &needed, &returned));
    ASSERT_EQ(returned, 2u);
    std::vector<std::u16string> names;
    // The structures stand side by side at the start of the buffer, so the index is applied after
    // the cast to the level's type.
    for (DWORD i = 0; i < returned; ++i)
      names.push_back(level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buf.data())[i].pPrinterName
                                 : reinterpret_cast<PRINTER_INFO_4W*>(buf.data())[i].pPrinterName);
    // A vector is compared, so the order counts: "Another" was registered second but comes first
    // by name. Printer data, by contrast, is enumerated in order of creation.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Another", kPrinter}));
  }
  // Ports: "FILE:" and each printer's port.
  DWORD needed = 0, returned = 0;
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> ports(needed);
  ASSERT_TRUE(EnumPortsW(nullptr, 1, ports.data(), needed, &needed, &returned));
  // A set, so neither the order of the ports nor a repeated name is checked. "FILE:" must be
  // present though no printer here uses it.
  std::set<std::u16string> portNames;
  for (DWORD i = 0; i < returned; ++i) portNames.insert(reinterpret_cast<PORT_INFO_1W*>(ports.data())[i].pName);
  EXPECT_EQ(portNames, (std::set<std::u16string>{u"FILE:", u"LPT1:", u"TEST1:"}));
}

// A printer's name in another case is that printer's: registering it changes the
// printer, which keeps the name it was installed with, and the caller learns it existed.
TEST_F(SpoolerTest, APrinterNameInAnotherCaseIsThatPrinter) {
  qz::RegisteredPrinter before;
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"tEST pRINTER", u"LPT2:"), &before));
  EXPECT_TRUE(before.existed);
  EXPECT_EQ(before.name, kPrinter);
  // before tells how the printer was ahead of the call: the old port "TEST1:", although the same
  // call sets "LPT2:".
  EXPECT_EQ(before.portName, u"TEST1:");
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u) << "no second printer";
  const auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), kPrinter);
  EXPECT_EQ(std::u16string(info->pPortName), u"LPT2:");
  // The same structure is passed again with existed still true, so registering a new printer has
  // to write false into it.
  ASSERT_TRUE(qz::RegisterPrinter(Setup(u"Another", u"LPT1:"), &before));
  EXPECT_FALSE(before.existed);
}

// A printer's name is one name in every script, as Windows compares names: the second
// spelling, on a port of its own, changes the first printer; it opens, is named and is
// removed by either spelling.
TEST_F(SpoolerTest, APrinterNameIsOneInEveryScript) {
  // Folding plain ASCII letters is not enough for these pairs. They take in accented Latin,
  // Cyrillic, Greek and full-width letters, and a Y with diaeresis whose two cases, U+0178 and
  // U+00FF, are not a fixed distance apart like their neighbours.
  const struct {
    const char16_t* installed;
    const char16_t* other;
  } names[] = {
      {u"Été", u"ÉTÉ"}, {u"Склад", u"склад"}, {u"Σοφος", u"ΣΟΦΟΣ"}, {u"ＡＢＣ", u"ａｂｃ"}, {u"Ÿvonne", u"ÿVONNE"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(qz::Narrow(n.installed));
    qz::RegisteredPrinter before;
    ASSERT_TRUE(qz::RegisterPrinter(Setup(n.installed, u"LPT1:"), &before));
    EXPECT_FALSE(before.existed);
    ASSERT_TRUE(qz::RegisterPrinter(Setup(n.other, u"LPT2:"), &before));
    EXPECT_TRUE(before.existed);
    // The name reported is the installed spelling, not the one just passed in.
    EXPECT_EQ(before.name, n.installed);
    HANDLE h = Open(n.other);
    ASSERT_NE(h, nullptr);
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pPrinterName), n.installed);
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pPortName), u"LPT2:");
    ClosePrinter(h);
    DWORD returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
    std::vector<BYTE> all(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, all.data(), needed, &needed, &returned));
    EXPECT_EQ(returned, 2u) << "the test printer and this one";
    // Removing by the second spelling must take away the printer installed under the first, as the
    // failed open shows. It also keeps the count above at 2 in the next round.
    EXPECT_TRUE(qz::RemovePrinter(n.other));
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterW(W(n.installed), &h, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  }
}

TEST_F(SpoolerTest, RefusesPrinterNamesWindowsRefuses) {
  // An empty name, the separators comma and backslash, an exclamation mark and a control
  // character. The exact key list at the end of the test shows that these refusals left no key
  // behind.
  for (const char16_t* name : {u"", u"a,b", u"a\\b", u"a!b", u"a\x7f"}) {
    SetLastError(0);
    EXPECT_FALSE(qz::RegisterPrinter(Setup(name, u"LPT1:"))) << qz::Narrow(name);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_FALSE(qz::PrinterNameProblem(name).empty()) << "the words of the same refusal";
  }
  // The name is acceptable here, so an empty port has an error code of its own.
  EXPECT_FALSE(qz::RegisterPrinter(Setup(u"No port", u"")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A name that is not plain ASCII, and one that looks like a path.
  for (const char16_t* name : {u"Drucker \u00e9t\u00e9 \u4e2d", u"../..", u".hidden"}) {
    ASSERT_TRUE(qz::RegisterPrinter(Setup(name, u"LPT1:"))) << qz::Narrow(name);
    HANDLE h = Open(name);
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
  }
  // Every printer has a key of its own below the printers' key, named as the printer.
  HKEY printers = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", 0, KEY_READ,
                          &printers),
            ERROR_SUCCESS);
  std::set<std::u16string> keys;
  // Room for the longest registry key name, 255 characters, and its terminator.
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    // Set again in each round, because the call replaces the buffer's size with the length of the
    // name it found; a short name would otherwise leave too little room for a longer one after it.
    DWORD cch = 256;
    // Whatever the failure, the loop ends; keys missed that way show up in the comparison below.
    if (RegEnumKeyExW(printers, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    keys.insert(name);
  }
  RegCloseKey(printers);
  EXPECT_EQ(keys, (std::set<std::u16string>{kPrinter, u"Drucker \u00e9t\u00e9 \u4e2d", u"../..", u".hidden"}));
  // The root holds no file but the mark its making left.
  EXPECT_EQ(RegularFiles(root_.path()), std::set<std::string>{".qzdriver-root"});
}

// ------------------------------------------------------------ installing

TEST_F(SpoolerTest, InstallPlacesTheModulesWhereTheDriverDirectorySays) {
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // needed counts bytes, so it is halved to get characters.
  std::vector<WCHAR> dir(needed / sizeof(WCHAR));
  // The size was asked for without an environment and is used here with "Windows NT x86" named, so
  // the two must give the same folder.
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, W(u"Windows NT x86"), 1, reinterpret_cast<LPBYTE>(dir.data()),
                                         needed, &needed));
  EXPECT_TRUE(qz::EqualsNoCase(dir.data(), u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86"));
  // Files go one level deeper than the directory the call reports, into its subfolder "3".
  EXPECT_EQ(qz::PrinterDriverFolder(), std::u16string(dir.data()) + u"\\3");
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, W(u"Windows IA64"), 1, reinterpret_cast<LPBYTE>(dir.data()),
                                          needed, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ENVIRONMENT));

  qz::PrinterSetup setup = Setup(u"Installed", u"QZ1:");
  setup.modelName = u"Model Proper";
  {
    // An installation's registry changes are committed once, whole.
    const uint64_t commits = qz::reg::Commits();
    qz::InstallationLock installing;
    ASSERT_TRUE(qz::InstallPrinter(qz::test::TestModuleDir(), setup));
    EXPECT_EQ(qz::reg::Commits(), commits);
    ASSERT_TRUE(installing.Commit());
    EXPECT_EQ(qz::reg::Commits(), commits + 1);
  }
  // Every regular file of the build's folder is in the driver folder.
  std::set<std::string> built = RegularFiles(qz::test::TestModuleDir());
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(RegularFiles(qz::HostPath(qz::PrinterDriverFolder())), built);

  // The driver runs from there: its own path is in the driver folder.
  std::u16string modulePath = qz::PrinterDriverFolder() + u"\\QZSPOOLPROBE.DLL";
  HMODULE module = LoadLibraryW(modulePath.c_str());
  ASSERT_NE(module, nullptr);
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
  // Compares just the leading part of the path, without regard to case, since the module may
  // report its path in another case.
  EXPECT_TRUE(qz::EqualsNoCase(std::u16string(path).substr(0, qz::PrinterDriverFolder().size()),
                               qz::PrinterDriverFolder()));
  FreeLibrary(module);

  // Installing again updates the printer and keeps its data, and sweeps what a
  // killed install left of placing the driver's files: only its own files' names, only
  // where the maker is gone or the leftover is older than any install.
  HANDLE h = Open(u"Installed");
  // Stored between the two installs, to be read back after the second.
  ASSERT_EQ(SetDword(h, u"Kept", 9), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);
  // Makes the process number of a maker that no longer runs. The child exits at once and must be
  // waited for, since until then it would still exist as a zombie.
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  // The first name in the sorted set; a real driver file is needed, because leftovers of other
  // names are not swept.
  const std::string drivers = qz::HostPath(qz::PrinterDriverFolder()) + "/", placed = *built.begin();
  const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
  // The first two rows are fresh but their maker is dead, so they go, link or file. The third and
  // fourth name no dead process and differ in age: two hours old goes, fresh stays. The last two
  // have a dead maker and are old, yet stay because their names do not qualify.
  const struct {
    std::string name;
    bool link, old, kept;
  } left[] = {
      {qz::MakeOwnName(placed, "new", 1, gone), true, false, false},
      {qz::MakeOwnName(placed, "new", 2, gone), false, false, false},
      {qz::MakeOwnName(placed, "new", 3), false, true, false},
      {qz::MakeOwnName(placed, "new", 4), false, false, true},          // perhaps at work
      {qz::MakeOwnName("notes.txt", "new", 1, gone), false, true, true},  // not one of the driver's files
      {placed + ".new-" + dead + "-1", false, true, true},                // not the system's name
  };
  for (const auto& l : left) {
    const std::string path = drivers + l.name;
    // The link points at a driver file in place, so it resolves like a finished one and has to be
    // told apart by its own name.
    if (l.link) ASSERT_EQ(symlink((drivers + placed).c_str(), path.c_str()), 0);
    else std::fclose(std::fopen(path.c_str(), "w"));
    // Access and modification time, both two hours back for an old entry: 7200 seconds.
    const timeval when[2] = {{time(nullptr) - (l.old ? 7200 : 0), 0}, {time(nullptr) - (l.old ? 7200 : 0), 0}};
    // lutimes sets the times of the link itself; utimes would follow it and change the driver file
    // instead.
    ASSERT_EQ(lutimes(path.c_str(), when), 0);
  }
  // Another port, so that the second install leaves a visible change in the printer while "Kept"
  // stays.
  setup.portName = u"QZ2:";
  ASSERT_TRUE(qz::InstallPrinter(qz::test::TestModuleDir(), setup));
  for (const auto& l : left) {
    struct stat st;
    // lstat looks at the entry itself, so a link counts as present even if its target were gone.
    EXPECT_EQ(lstat((drivers + l.name).c_str(), &st) == 0, l.kept) << l.name;
  }
  h = Open(u"Installed");
  DWORD kept = 0;
  EXPECT_EQ(GetPrinterDataW(h, W(u"Kept"), nullptr, (LPBYTE)&kept, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(kept, 9u);
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->pPortName), u"QZ2:");
  ClosePrinter(h);

  SetLastError(0);
  // A missing source folder must fail with a code that names the path, not the printer.
  EXPECT_FALSE(qz::InstallPrinter(root_.path() + "/no-such-folder", setup));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(SpoolerTest, RemovedPrinterIsGone) {
  HANDLE h = Open();
  ASSERT_EQ(SetDword(h, u"Value", 1), DWORD(ERROR_SUCCESS));
  ClosePrinter(h);
  // Removal finds the printer in another case, as opening does.
  ASSERT_TRUE(qz::RemovePrinter(u"test PRINTER"));
  HANDLE none = nullptr;
  EXPECT_FALSE(OpenPrinterW(W(kPrinter), &none, nullptr));
  // A second removal has nothing to remove and says so with the code for an unknown name.
  EXPECT_FALSE(qz::RemovePrinter(kPrinter));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  // A printer registered again under the name starts without the old data.
  ASSERT_TRUE(qz::RegisterPrinter(Setup(kPrinter, u"TEST1:")));
  DWORD value = 0, needed = 0;
  // Installing over an existing printer keeps its data, but after a removal the same name starts
  // empty: "Value" is not found.
  EXPECT_EQ(GetPrinterDataW(Open(), W(u"Value"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_FILE_NOT_FOUND));
}

// ------------------------------------------------------------ handles across modules

TEST_F(SpoolerTest, PrinterHandlesCrossModules) {
  HMODULE probe = LoadLibraryW(qz::test::TestModulePath(u"QzSpoolProbe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  auto open = Proc<HANDLE (*)(LPCWSTR)>(probe, "SpoolProbeOpen");
  auto write = Proc<BOOL (*)(HANDLE, const void*, DWORD)>(probe, "SpoolProbeWrite");
  auto setData = Proc<DWORD (*)(HANDLE, LPCWSTR, DWORD)>(probe, "SpoolProbeSetData");
  auto close = Proc<BOOL (*)(HANDLE)>(probe, "SpoolProbeClose");
  // Checked before the first call, since a missing export would be a null pointer.
  ASSERT_TRUE(open && write && setData && close);

  // Opened in the module, used and closed here.
  HANDLE theirs = open(kPrinter);
  ASSERT_NE(theirs, nullptr);
  // Written through the module's code and read back through this one's, so both sides must reach
  // the same printer by the same handle.
  ASSERT_EQ(setData(theirs, u"FromModule", 77), DWORD(ERROR_SUCCESS));
  DWORD value = 0, needed = 0;
  EXPECT_EQ(GetPrinterDataW(theirs, W(u"FromModule"), nullptr, (LPBYTE)&value, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(value, 77u);
  EXPECT_TRUE(ClosePrinter(theirs));

  // Opened here, a job written by the module and closed there.
  HANDLE ours = Open();
  // The second member is the output file; null sends the job to the printer's port, "TEST1:".
  DOC_INFO_1W doc{W(u"cross"), nullptr, W(u"RAW")};
  // The result is a job number, and 0 means failure.
  ASSERT_NE(StartDocPrinterW(ours, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  ASSERT_TRUE(write(ours, "%!PS\n", 5));
  // The document is ended here and the handle closed in the module before the output is read
  // below.
  ASSERT_TRUE(EndDocPrinter(ours));
  EXPECT_TRUE(close(ours));
  // The first close ended the handle itself and not just one module's view of it, so a second one
  // fails.
  EXPECT_FALSE(close(ours));
  // The RAW job arrives at the port byte for byte, with nothing put before or after the 5 bytes
  // written.
  EXPECT_EQ(qz::test::ReadHostFile(qz::PortOutputPath(u"TEST1:")), "%!PS\n");
  // Freed last, because open, write, setData and close point into the module.
  FreeLibrary(probe);
}

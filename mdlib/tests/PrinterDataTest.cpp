// The printer block in printer-data chunks, the protected password, the default
// blobs and the data-file list.
#include <gtest/gtest.h>

#include <qz/platform.h>
#include <qz/spooler.h>
#include <wincrypt.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "mdlib/PrinterSettingsData.h"
#include "mdlib/Settings.h"

namespace {

// Checks how the printer settings block is kept in a printer's stored data: cut into chunks of
// 1024 bytes, with its total size and the protected password in values of their own. The fixture
// registers and opens a test printer, and its tests share that handle. They write through the
// library and inspect or damage the raw values through the spooler calls, or the other way round,
// so both views of the storage have to agree. The last test exercises the data protection calls
// directly, without a printer.
LPWSTR W(const char16_t* s) { return const_cast<LPWSTR>(s); }

class PrinterData : public qz::test::MachineTest {
 protected:
  // The printer has to be registered before it can be opened. Full access is requested because the
  // tests set and delete values as well as read them. A failed assertion here keeps the test body
  // from running without a handle.
  void SetUp() override {
    qz::PrinterSetup setup;
    setup.printerName = u"Blob Printer";
    setup.driverName = setup.modelName = u"QUMBERA q-LAMBRA340-460 QZ-PSL3";
    setup.portName = u"NUL:";
    ASSERT_TRUE(qz::RegisterPrinter(setup));
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(W(u"Blob Printer"), &h_, &defaults));
  }
  void TearDown() override { ClosePrinter(h_); }
  // Asks for the size alone by passing no buffer. A missing value gives 0xFFFFFFFF, which keeps it
  // apart from a value that exists but is empty.
  DWORD ValueSize(const char16_t* name) {
    DWORD type = 0, needed = 0;
    DWORD err = GetPrinterDataW(h_, W(name), &type, nullptr, 0, &needed);
    return err == ERROR_FILE_NOT_FOUND ? 0xFFFFFFFF : needed;
  }
  HANDLE h_ = nullptr;
};

// Byte i is (7i + 3) modulo 256, so the contents are repeatable: byte 10, for example, is 73.
std::vector<BYTE> Pattern(DWORD size) {
  std::vector<BYTE> v(size);
  for (DWORD i = 0; i < size; ++i) v[i] = BYTE(i * 7 + 3);
  return v;
}

TEST_F(PrinterData, BlobsInChunks) {
  struct Case {
    DWORD size;
    std::vector<DWORD> chunks;
  };
  // The sizes cover a full chunk, one byte more, and the printer block itself, 1024 + 1024 + 164 =
  // 2212.
  const Case cases[] = {{1024, {1024}}, {1025, {1024, 1}}, {2212, {1024, 1024, 164}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    auto data = Pattern(c.size);
    // Pattern bytes in the password field would be handled as a password. Clearing its 132 bytes,
    // or 66 wide characters, keeps this test to the chunking alone.
    if (c.size >= 2212) std::memset(data.data() + offsetof(PrinterSettingsBlock, szPassword), 0, 132);
    ASSERT_TRUE(WritePrinterSettingsData(h_, data.data(), c.size));
    EXPECT_EQ(ValueSize(u"PrinterData"), c.chunks[0]);
    // The first chunk has no suffix and the later ones are numbered from 1. A single digit is
    // enough for the at most three chunks used here.
    for (size_t n = 1; n < c.chunks.size(); ++n)
      EXPECT_EQ(ValueSize((u"PrinterData_" + std::u16string(1, char16_t(u'0' + n))).c_str()), c.chunks[n]);
    DWORD stored = 0;
    // No buffer and capacity 0 make the call a pure size query, which succeeds for a blob that is
    // not empty.
    EXPECT_TRUE(ReadPrinterSettingsData(h_, &stored, nullptr, 0));
    EXPECT_EQ(stored, c.size);
    std::vector<BYTE> back(c.size, 0);
    ASSERT_TRUE(ReadPrinterSettingsData(h_, &stored, back.data(), c.size));
    EXPECT_EQ(back, data);
    // A capacity that is not the stored size is refused before any copy.
    std::vector<BYTE> other(c.size + 10, 0x77);
    EXPECT_FALSE(ReadPrinterSettingsData(h_, &stored, other.data(), c.size + 10));
    EXPECT_EQ(other, std::vector<BYTE>(c.size + 10, 0x77));
  }
  // An empty blob: the size is 0, and a read answers FALSE.
  ASSERT_TRUE(WritePrinterSettingsData(h_, nullptr, 0));
  // The starting value 99 shows that the call really stores 0 although it returns FALSE.
  DWORD stored = 99;
  EXPECT_FALSE(ReadPrinterSettingsData(h_, &stored, nullptr, 0));
  EXPECT_EQ(stored, 0u);
  // More than 100 chunks is refused and leaves what is stored.
  auto big = Pattern(101 * 1024);
  // 101 * 1024 bytes need 101 chunks, one over the limit.
  EXPECT_FALSE(WritePrinterSettingsData(h_, big.data(), DWORD(big.size())));
  EXPECT_TRUE(ReadPrinterSettingsData(h_, &stored, nullptr, 0) || stored == 0);
}

TEST_F(PrinterData, MissingOrShortChunkFailsTheRead) {
  auto data = Pattern(2212);
  std::memset(data.data() + offsetof(PrinterSettingsBlock, szPassword), 0, 132);
  ASSERT_TRUE(WritePrinterSettingsData(h_, data.data(), 2212));
  std::vector<BYTE> keep(2212, 0x55);
  // The third chunk now holds 100 bytes where the total size calls for 164. The first two are
  // intact, yet the buffer has to stay as it was, so a failed read leaves no partial block behind.
  ASSERT_EQ(SetPrinterDataW(h_, W(u"PrinterData_2"), REG_BINARY, data.data(), 100), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ReadPrinterSettingsData(h_, nullptr, keep.data(), 2212));
  EXPECT_EQ(keep, std::vector<BYTE>(2212, 0x55));
  ASSERT_EQ(DeletePrinterDataW(h_, W(u"PrinterData_1")), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(ReadPrinterSettingsData(h_, nullptr, keep.data(), 2212));
  // Without the stored total even the size query fails, whatever chunks remain.
  DeletePrinterDataW(h_, W(u"PrinterDataSize"));
  DWORD stored = 5;
  EXPECT_FALSE(ReadPrinterSettingsData(h_, &stored, nullptr, 0));
}

TEST_F(PrinterData, PasswordIsKeptProtected) {
  auto data = Pattern(2212);
  WCHAR* field = reinterpret_cast<WCHAR*>(data.data() + offsetof(PrinterSettingsBlock, szPassword));
  std::memset(field, 0, 132);
  // 18 bytes are the nine characters without a terminator. The zero that ends the string comes
  // from the memset before it.
  std::memcpy(field, u"s3cret-pw", 18);
  ASSERT_TRUE(WritePrinterSettingsData(h_, data.data(), 2212));
  // Neither the chunks nor the protected value hold the password in clear text.
  std::vector<BYTE> chunk(1024);
  DWORD type = 0, got = 0;
  for (const char16_t* name : {u"PrinterData_2", u"PrinterData_1", u"PrinterData"}) {
    ASSERT_EQ(GetPrinterDataW(h_, W(name), &type, chunk.data(), 1024, &got), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(chunk.data()), got / 2).find(u"s3cret"),
              std::u16string::npos);
  }
  std::vector<BYTE> prot(4096);
  ASSERT_EQ(GetPrinterDataW(h_, W(kPrinterPasswordValue), &type, prot.data(), 4096, &got), DWORD(ERROR_SUCCESS));
  // Trimmed to the stored length so that the last byte is real data when it is damaged below, and
  // so that the original can be written back later.
  prot.resize(got);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(prot.data()), got / 2).find(u"s3cret"),
            std::u16string::npos);
  std::vector<BYTE> back(2212);
  ASSERT_TRUE(ReadPrinterSettingsData(h_, nullptr, back.data(), 2212));
  // The read puts the password back into its field, so the caller gets the same block it wrote.
  EXPECT_EQ(back, data);

  // A damaged value leaves the field empty; the rest of the block is read.
  auto damaged = prot;
  // One flipped bit is enough for the value to be rejected. The read as a whole still succeeds,
  // with the password empty.
  damaged.back() ^= 1;
  ASSERT_EQ(SetPrinterDataW(h_, W(kPrinterPasswordValue), REG_BINARY, damaged.data(), DWORD(damaged.size())),
            DWORD(ERROR_SUCCESS));
  ASSERT_TRUE(ReadPrinterSettingsData(h_, nullptr, back.data(), 2212));
  EXPECT_EQ(reinterpret_cast<const WCHAR*>(back.data() + offsetof(PrinterSettingsBlock, szPassword))[0], 0);
  EXPECT_EQ(back[10], data[10]);

  // Another machine (another key) cannot read it either.
  ASSERT_EQ(SetPrinterDataW(h_, W(kPrinterPasswordValue), REG_BINARY, prot.data(), DWORD(prot.size())),
            DWORD(ERROR_SUCCESS));
  const std::string key = root_.path() + "/security/machine.key";
  // Only the owner may read or write the key file; the mask leaves other mode bits out of the
  // comparison.
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The undamaged value was restored just before, so the empty password below is due to the
  // missing key alone.
  std::filesystem::remove(key);
  ASSERT_TRUE(ReadPrinterSettingsData(h_, nullptr, back.data(), 2212));
  EXPECT_EQ(reinterpret_cast<const WCHAR*>(back.data() + offsetof(PrinterSettingsBlock, szPassword))[0], 0);

  // A blob an older driver wrote with the password in clear text is read as it is.
  DeletePrinterDataW(h_, W(kPrinterPasswordValue));
  std::vector<BYTE> clear = data;
  // The chunks are written directly, bypassing the library, so the password stays in them as it
  // is. The total size of 2212 is still stored from the earlier write, and the last piece is 2212
  // - 2048 = 164 bytes.
  for (DWORD off = 0, n = 0; off < 2212; off += 1024, ++n) {
    std::u16string name = n ? u"PrinterData_" + std::u16string(1, char16_t(u'0' + n)) : u"PrinterData";
    SetPrinterDataW(h_, W(name.c_str()), REG_BINARY, clear.data() + off, std::min<DWORD>(1024, 2212 - off));
  }
  ASSERT_TRUE(ReadPrinterSettingsData(h_, nullptr, back.data(), 2212));
  EXPECT_EQ(back, data);
}

TEST_F(PrinterData, DataFilesAndDefaultBlobs) {
  DWORD count = 9;
  ASSERT_TRUE(GetDataFileCount(h_, &count));
  // A printer with no list yet reports success and 0 files; the initial 9 shows that the count was
  // written.
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(AddPrinterDataFile(h_, u"C:\\WINDOWS\\a.dat", 0));
  ASSERT_TRUE(AddPrinterDataFile(h_, u"C:\\WINDOWS\\b.dat", 0));
  // Paths are compared without regard to case, so this is a duplicate. It fails with 1242,
  // ERROR_ALREADY_REGISTERED, and the count stays at 2.
  EXPECT_FALSE(AddPrinterDataFile(h_, u"c:\\windows\\A.DAT", 0));
  EXPECT_EQ(GetLastError(), 1242u);
  ASSERT_TRUE(GetDataFileCount(h_, &count));
  EXPECT_EQ(count, 2u);
  DWORD wrongType = 7;
  // Both the type and the length differ from a DWORD count, and such a value is refused instead of
  // being read in part.
  SetPrinterDataW(h_, W(u"QZ4J_NumDataFiles"), REG_BINARY, reinterpret_cast<BYTE*>(&wrongType), 2);
  EXPECT_FALSE(GetDataFileCount(h_, &count));

  auto blob = Pattern(1500);
  DWORD size = 1500;
  SetPrinterDataW(h_, W(u"DefaultDSDataSize"), REG_DWORD, reinterpret_cast<BYTE*>(&size), 4);
  SetPrinterDataW(h_, W(u"DefaultDSData"), REG_BINARY, blob.data(), 1024);
  // Default blobs use the same chunk naming under another base name: 1024 + 476 = 1500 bytes.
  SetPrinterDataW(h_, W(u"DefaultDSData_1"), REG_BINARY, blob.data() + 1024, 476);
  std::vector<BYTE> back(1500);
  DWORD stored = 0;
  ASSERT_TRUE(ReadDefaultSettingsData(h_, &stored, back.data(), 1500, 1));
  EXPECT_EQ(back, blob);
  EXPECT_FALSE(ReadDefaultSettingsData(h_, &stored, back.data(), 1500, 0));
}

TEST(DataProtection, RoundTripEntropyAndDamage) {
  qz::test::TempRoot root;
  BYTE secret[] = "machine secret";
  // sizeof includes the terminating zero, so the decrypted bytes can be compared as a C string.
  // The entropy is the three letters without one.
  DATA_BLOB in{sizeof(secret), secret}, out{}, plain{}, entropy{3, reinterpret_cast<BYTE*>(const_cast<char*>("abc"))};
  ASSERT_TRUE(CryptProtectData(&in, u"desc", &entropy, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  LPWSTR descr = nullptr;
  ASSERT_TRUE(CryptUnprotectData(&out, &descr, &entropy, nullptr, nullptr, 0, &plain));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.pbData)), "machine secret");
  EXPECT_EQ(std::u16string(descr), u"desc");
  // The plain data and the description are separate allocations, and the caller releases each with
  // LocalFree.
  LocalFree(plain.pbData);
  LocalFree(descr);
  EXPECT_FALSE(CryptUnprotectData(&out, nullptr, nullptr, nullptr, nullptr, 0, &plain));  // without the entropy
  // The cuts run from an empty blob to one that lacks just its last byte. Each reuses the original
  // buffer and shortens only the stated length.
  for (DWORD cut : {0u, 10u, 44u, out.cbData - 1}) {
    DATA_BLOB shortBlob{cut, out.pbData};
    EXPECT_FALSE(CryptUnprotectData(&shortBlob, nullptr, &entropy, nullptr, nullptr, 0, &plain)) << cut;
  }
  // This is the DWORD at byte 12. The value is so close to the 32-bit limit that adding 16 wraps
  // to 0, so the length has to be checked without such a sum. It overwrites the blob and therefore
  // comes last.
  reinterpret_cast<DWORD*>(out.pbData)[3] = 0xFFFFFFF0;  // a description length past the end
  EXPECT_FALSE(CryptUnprotectData(&out, nullptr, &entropy, nullptr, nullptr, 0, &plain));
  LocalFree(out.pbData);
}

}  // namespace

// Printer-data storage of the printer block, the default blobs and the data files.
#include "mdlib/PrinterSettingsData.h"

#include <qz/registry.h>
#include <wincrypt.h>
#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdlib/LibraryServices.h"
#include "mdlib/Settings.h"

namespace {

// Writing cuts this byte range out of the blob and reading fills it again, so both sides must use
// the same offset and size.
constexpr DWORD kPasswordOffset = offsetof(PrinterSettingsBlock, szPassword);
constexpr DWORD kPasswordBytes = sizeof(PrinterSettingsBlock::szPassword);
// Largest protected value the reader accepts. A longer one makes the query fail, and the password
// field is then cleared.
constexpr DWORD kMaxProtectedPassword = 4096;

// The spooler functions take non-const names. The pointer is valid only while the string lives; a
// temporary passed within a call lasts until that full expression ends.
LPWSTR W(const std::u16string& s) { return const_cast<LPWSTR>(s.c_str()); }

// Chunk 0 uses the bare base name and later ones add a number, so chunk 2 of "X" is "X_2". Reader
// and writer both depend on this scheme.
std::u16string ChunkName(const WCHAR* base, DWORD n) {
  std::u16string name = base;
  if (n > 0) {
    name += u'_';
    name += qz_detail::Decimal(n);
  }
  return name;
}

bool ReadDword(HANDLE h, const std::u16string& name, DWORD* value, DWORD* error) {
  DWORD type = 0, got = 0;
  *error = GetPrinterDataW(h, W(name), &type, reinterpret_cast<BYTE*>(value), sizeof(DWORD), &got);
  // A value of another type or length is treated as damaged data even though the query succeeded.
  if (*error == ERROR_SUCCESS && (type != REG_DWORD || got != sizeof(DWORD))) *error = ERROR_INVALID_DATA;
  return *error == ERROR_SUCCESS;
}

// Reads the chunks of a stored blob of `size` bytes into `out`.
bool ReadChunks(HANDLE h, const WCHAR* base, DWORD size, std::vector<BYTE>& out) {
  out.assign(size, 0);
  for (DWORD off = 0, n = 0; off < size; off += kPrinterDataChunkSize, ++n) {
    // The last chunk carries the remainder. If the chunk size were 1000, a blob of 2500 bytes
    // would be read as 1000, 1000 and 500.
    const DWORD want = size - off < kPrinterDataChunkSize ? size - off : kPrinterDataChunkSize;
    DWORD type = 0, got = 0;
    if (GetPrinterDataW(h, W(ChunkName(base, n)), &type, out.data() + off, want, &got) != ERROR_SUCCESS ||
        got != want)
      return false;
  }
  return true;
}

// A null buffer makes this a size query that succeeds when the stored size is not zero. When kept
// is given, the bytes go there and the buffer stays untouched, so the caller can edit them before
// copying.
BOOL ReadBlob(HANDLE h, const WCHAR* base, DWORD* pcbStored, BYTE* buffer, DWORD cbBuffer, std::vector<BYTE>* kept) {
  DWORD size = 0, err = 0;
  if (pcbStored) *pcbStored = 0;
  if (!ReadDword(h, std::u16string(base) + u"Size", &size, &err)) return FALSE;
  // Reported before the checks below, so a caller whose buffer has the wrong size still learns the
  // right one.
  if (pcbStored) *pcbStored = size;
  if (buffer == nullptr) return size != 0;
  // The buffer must match the stored size exactly. The upper limit keeps a damaged size value from
  // driving the allocation and the chunk loop.
  if (size == 0 || size != cbBuffer || size > kPrinterDataMaxChunks * kPrinterDataChunkSize) return FALSE;
  std::vector<BYTE> bytes;
  if (!ReadChunks(h, base, size, bytes)) return FALSE;
  if (kept) {
    *kept = std::move(bytes);
    return TRUE;
  }
  std::memcpy(buffer, bytes.data(), size);
  return TRUE;
}

// The values of the printer block written (within the caller's registry transaction):
// ERROR_SUCCESS or the first error met.
DWORD WriteSettingsValues(HANDLE hPrinter, std::vector<BYTE>& blob, DWORD size,
                          std::vector<BYTE>* protectedPassword) {
  // A null pointer means the settings hold no password, and the stored one is then deleted.
  const bool hasPassword = protectedPassword != nullptr;
  for (DWORD off = 0, n = 0; off < size; off += kPrinterDataChunkSize, ++n) {
    const DWORD len = size - off < kPrinterDataChunkSize ? size - off : kPrinterDataChunkSize;
    const DWORD err =
        SetPrinterDataW(hPrinter, W(ChunkName(kPrinterDataValue, n)), REG_BINARY, blob.data() + off, len);
    if (err != ERROR_SUCCESS) return err;
  }
  // Leaving an old value behind would bring the old password back, because reading lays it over
  // the blob.
  DWORD err = hasPassword ? SetPrinterDataW(hPrinter, const_cast<LPWSTR>(kPrinterPasswordValue), REG_BINARY,
                                            protectedPassword->data(), DWORD(protectedPassword->size()))
                          : DeletePrinterDataW(hPrinter, const_cast<LPWSTR>(kPrinterPasswordValue));
  // Deleting a password that was never stored is not an error.
  if (err != ERROR_SUCCESS && !(err == ERROR_FILE_NOT_FOUND && !hasPassword)) return err;
  // The size goes last: a reader that finds it finds every chunk.
  return SetPrinterDataW(hPrinter, const_cast<LPWSTR>(kPrinterDataSizeValue), REG_DWORD,
                         reinterpret_cast<BYTE*>(&size), sizeof(size));
}

}  // namespace

BOOL WINAPI WritePrinterSettingsData(HANDLE hPrinter, const BYTE* data, DWORD size) {
  // Null data is accepted with size 0. That writes no chunks and a size of 0, which ReadBlob later
  // reports as nothing stored.
  if ((data == nullptr && size != 0) || size > kPrinterDataMaxChunks * kPrinterDataChunkSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A working copy, because the password field is zeroed below and the caller's data must not
  // change.
  std::vector<BYTE> blob(data, data + size);
  // The password leaves the blob and is kept protected for this machine.
  std::vector<BYTE> protectedPassword;
  bool hasPassword = false;
  if (size >= kPasswordOffset + kPasswordBytes) {
    BYTE* field = blob.data() + kPasswordOffset;
    const size_t chars = BoundedTextLengthW(reinterpret_cast<const WCHAR*>(field), kPasswordBytes / sizeof(WCHAR));
    if (chars > 0) {
      DATA_BLOB in{DWORD(chars * sizeof(WCHAR)), field}, out{};
      // The machine scope lets other accounts on this computer unprotect the value, and the UI
      // flag makes the call fail rather than prompt. A failure here returns before the transaction
      // begins, so nothing has been written.
      if (!CryptProtectData(&in, u"printer password", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return FALSE;
      protectedPassword.assign(out.pbData, out.pbData + out.cbData);
      // The API allocates the output, which the caller must release with LocalFree once it is
      // copied.
      LocalFree(out.pbData);
      hasPassword = true;
    }
    // Clears the whole field even when its text is empty, so leftovers behind the terminator are
    // not stored either.
    std::memset(field, 0, kPasswordBytes);
  }
  // The chunks, the password and the size are one change: written together or not at
  // all, and a failure to commit them (a full disk, a database that cannot be written)
  // is this write's failure.
  qz::BeginRegistryTransaction();
  const DWORD written = WriteSettingsValues(hPrinter, blob, size, hasPassword ? &protectedPassword : nullptr);
  const LSTATUS committed = qz::EndRegistryTransaction();
  // The transaction is ended whether or not the writes worked. A write error takes precedence over
  // the commit result, since it is the earlier cause.
  const DWORD err = written != ERROR_SUCCESS ? written : DWORD(committed);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}


BOOL WINAPI ReadPrinterSettingsData(HANDLE hPrinter, DWORD* pcbStored, BYTE* buffer, DWORD cbBuffer) {
  std::vector<BYTE> bytes;
  // A size query never touches the password value.
  if (buffer == nullptr) return ReadBlob(hPrinter, kPrinterDataValue, pcbStored, nullptr, 0, nullptr);
  if (!ReadBlob(hPrinter, kPrinterDataValue, pcbStored, buffer, cbBuffer, &bytes)) return FALSE;
  if (bytes.size() >= kPasswordOffset + kPasswordBytes) {
    BYTE* field = bytes.data() + kPasswordOffset;
    std::vector<BYTE> stored(kMaxProtectedPassword);
    DWORD type = 0, got = 0;
    // Three outcomes: a value found replaces the field, a missing value leaves the blob's own
    // text, and any other error clears the field.
    DWORD err = GetPrinterDataW(hPrinter, const_cast<LPWSTR>(kPrinterPasswordValue), &type, stored.data(),
                                kMaxProtectedPassword, &got);
    if (err == ERROR_SUCCESS) {
      // A password that cannot be unprotected (another machine, a damaged value)
      // leaves the field empty.
      std::memset(field, 0, kPasswordBytes);
      DATA_BLOB in{got, stored.data()}, out{};
      if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        // The text was protected without its terminator. It must be shorter than the field, so
        // that the zeroed rest ends it, and a whole number of UTF-16 units.
        if (out.cbData < kPasswordBytes && out.cbData % sizeof(WCHAR) == 0) std::memcpy(field, out.pbData, out.cbData);
        // The plain text is wiped before its memory is released.
        std::memset(out.pbData, 0, out.cbData);
        LocalFree(out.pbData);
      }
    } else if (err != ERROR_FILE_NOT_FOUND) {
      std::memset(field, 0, kPasswordBytes);
    }
    // Without a protected value, a password stored in clear text by an older
    // driver is read as it is; the next write protects it.
  }
  // The caller's buffer is written only here, so a failed read leaves it as it was. ReadBlob has
  // already checked that the sizes agree.
  std::memcpy(buffer, bytes.data(), bytes.size());
  return TRUE;
}

BOOL ReadDefaultSettingsData(HANDLE hPrinter, DWORD* pcbStored, BYTE* buffer, DWORD cbBuffer, DWORD mode) {
  return ReadBlob(hPrinter, mode == 1 ? u"DefaultDSData" : u"DefaultPSData", pcbStored, buffer, cbBuffer, nullptr);
}

BOOL GetDataFileCount(HANDLE hPrinter, DWORD* count) {
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD err = 0;
  *count = 0;
  if (ReadDword(hPrinter, u"QZ4J_NumDataFiles", count, &err)) return TRUE;
  *count = 0;
  // A printer without the counter simply has no data files, so this succeeds with a count of 0.
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_CANTREAD) return TRUE;
  SetLastError(err);
  return FALSE;
}

BOOL WINAPI AddPrinterDataFile(HANDLE hPrinter, LPCWSTR path, DWORD) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD count = 0;
  if (!GetDataFileCount(hPrinter, &count)) return FALSE;
  for (DWORD n = 0; n < count; ++n) {
    // One unit more than the 520 bytes requested below (260 units), so the text stays terminated
    // even if the stored value is not.
    WCHAR stored[261] = {};
    DWORD type = 0, got = 0;
    DWORD err = GetPrinterDataW(hPrinter, W(u"QZ4J_DataFile" + qz_detail::Decimal(n)), &type,
                                reinterpret_cast<BYTE*>(stored), 520, &got);
    if (err != ERROR_SUCCESS) {
      SetLastError(err);
      return FALSE;
    }
    // Paths are compared without regard to case, and a duplicate is refused with its own error
    // code.
    if (lstrcmpiW(stored, path) == 0) {
      SetLastError(kErrorDataFileRegistered);
      return FALSE;
    }
  }
  const std::u16string value = path;
  // The new file takes the slot after the last one, and the counter follows. With a count of 2
  // this writes entry 2, then a count of 3. If the counter write fails, the entry stays uncounted
  // and the next call overwrites it.
  DWORD err = SetPrinterDataW(hPrinter, W(u"QZ4J_DataFile" + qz_detail::Decimal(count)), REG_SZ,
                              reinterpret_cast<BYTE*>(W(value)), DWORD((value.size() + 1) * sizeof(WCHAR)));
  if (err == ERROR_SUCCESS) {
    DWORD next = count + 1;
    err = SetPrinterDataW(hPrinter, const_cast<LPWSTR>(u"QZ4J_NumDataFiles"), REG_DWORD, reinterpret_cast<BYTE*>(&next),
                          sizeof(next));
  }
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI AddDataFile(BYTE* settings, LPCWSTR fileName) {
  // Missing arguments mean there is nothing to register, which counts as success.
  if (settings == nullptr || fileName == nullptr) return TRUE;
  WCHAR path[MAX_PATH];
  if (!ResolveWindowsPath(path, MAX_PATH, fileName)) return FALSE;
  // The session block, by the buffer's own offset, which every merge stamps from
  // the instance.
  const INT32 offsetSS = reinterpret_cast<const DocumentSettingsBlock*>(settings)->iOffsetSS;
  // The offset comes from the buffer itself, so it is range-checked before it is used to form a
  // pointer.
  if (offsetSS < static_cast<INT32>(kSessionBlockOffset) || offsetSS > 0x3FFF) return FALSE;
  const auto* session = reinterpret_cast<const SessionSettingsBlock*>(settings + offsetSS);
  return AddPrinterDataFile(UlongToHandle(session->hPrinter), path, 0);
}

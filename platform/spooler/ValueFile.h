// The spooler's stored files: a list of named, typed values (the printer record
// and the printer data alike), kept in one file that is replaced as a whole.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace qz::spool {

// File layout, little-endian, packed:
//   ValueFileHeader, then `count` records, each a ValueRecordHeader followed by the
//   name (UTF-16, nameBytes, no terminator) and the data (dataBytes).
// bodySize counts every byte after the header; bodyCrc is the CRC-32 of those bytes.
#pragma pack(push, 1)
struct ValueFileHeader {
  char magic[4];  // "QZSV"
  uint32_t version;
  uint32_t count;
  uint32_t bodySize;
  uint32_t bodyCrc;
};
struct ValueRecordHeader {
  uint32_t type;
  uint32_t nameBytes;
  uint32_t dataBytes;
};
#pragma pack(pop)
static_assert(sizeof(ValueFileHeader) == 20);
static_assert(offsetof(ValueFileHeader, magic) == 0);
static_assert(offsetof(ValueFileHeader, version) == 4);
static_assert(offsetof(ValueFileHeader, count) == 8);
static_assert(offsetof(ValueFileHeader, bodySize) == 12);
static_assert(offsetof(ValueFileHeader, bodyCrc) == 16);
static_assert(sizeof(ValueRecordHeader) == 12);
static_assert(offsetof(ValueRecordHeader, type) == 0);
static_assert(offsetof(ValueRecordHeader, nameBytes) == 4);
static_assert(offsetof(ValueRecordHeader, dataBytes) == 8);

inline constexpr uint32_t kValueFileVersion = 1;
inline constexpr uint32_t kMaxNameBytes = 2 * 16383;      // the registry's longest value name
inline constexpr uint32_t kMaxFileBytes = 256u << 20;      // a stored file never grows beyond this

struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

uint32_t Crc32(std::span<const BYTE> bytes);

// Decodes a whole file image. FALSE (and `why` says what is wrong) for anything
// that is not exactly a well-formed file.
bool ParseValues(std::span<const BYTE> bytes, std::vector<Value>& out, std::string* why = nullptr);
std::vector<BYTE> EncodeValues(const std::vector<Value>& values);

// Reads a file: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when it does not exist, or
// ERROR_CANTREAD when it cannot be read or is damaged (a debug line says why).
DWORD LoadValues(const std::string& path, std::vector<Value>& out);
// Replaces a file atomically (a new file renamed over the old one). A Win32 error.
DWORD SaveValues(const std::string& path, const std::vector<Value>& values);

// The value of that name, compared without regard to case; NULL when absent.
Value* FindValue(std::vector<Value>& values, std::u16string_view name);
const Value* FindValue(const std::vector<Value>& values, std::u16string_view name);

}  // namespace qz::spool

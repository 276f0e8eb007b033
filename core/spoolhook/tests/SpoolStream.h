// The test side's record writer: builds record streams as the core writes them
// (and as a hostile stream might), byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "SpoolRecord.h"

namespace spooltest {

inline void PutDword(std::string& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// UTF-16LE bytes, without a terminator.
inline std::string WideBytes(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

class SpoolStream {
 public:
  SpoolStream& Header(DWORD command, DWORD length, DWORD magic = kSpoolRecordMagic) {
    PutDword(bytes_, command);
    PutDword(bytes_, length);
    PutDword(bytes_, magic);
    return *this;
  }
  SpoolStream& Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }
  SpoolStream& Data(std::string_view data, DWORD command = SPLCMD_DATA) {
    return Header(command, DWORD(data.size())).Raw(data);
  }
  // A header whose length field is the command's argument.
  SpoolStream& Arg(DWORD command, LONG argument) { return Header(command, DWORD(argument)); }
  // A named record: the name and its NUL, the length in bytes.
  SpoolStream& Named(DWORD command, std::u16string_view name) {
    std::string payload = WideBytes(name) + std::string(2, '\0');
    return Header(command, DWORD(payload.size())).Raw(payload);
  }
  // Command 7: the name's characters, then the addend (whose first 16 bits end the name).
  SpoolStream& SizePrefixed(std::u16string_view name, LONG addend) {
    std::string payload = WideBytes(name);
    PutDword(payload, DWORD(addend));
    return Header(SPLCMD_PUT_NAMED_SIZE_PREFIXED, DWORD(payload.size())).Raw(payload);
  }
  // Command 17: value name, NUL, printer name, NUL, data.
  SpoolStream& PrinterData(std::u16string_view value, std::u16string_view printer, std::string_view data) {
    std::string payload = WideBytes(value) + std::string(2, '\0') + WideBytes(printer) + std::string(2, '\0');
    payload.append(data);
    return Header(SPLCMD_SET_PRINTER_DATA, DWORD(payload.size())).Raw(payload);
  }

  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

}  // namespace spooltest

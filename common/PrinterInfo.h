// Reading a printer's information record: the size query, then the read into a
// buffer of that size.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

// A PRINTER_INFO_n record and the strings behind it, in storage aligned for any of
// the records.
class PrinterInfo {
 public:
  // Empty when the printer cannot be read at that level. cbNeededAgain, when given,
  // receives the size the read itself asked for (a printer that changed between the
  // two calls answers another size).
  static PrinterInfo Read(HANDLE printer, DWORD level, DWORD* cbNeededAgain = nullptr);

  bool empty() const { return words_.empty(); }
  DWORD size() const { return cb_; }
  template <typename T>
  const T* As() const {
    return cb_ >= sizeof(T) ? reinterpret_cast<const T*>(words_.data()) : nullptr;
  }

 private:
  std::vector<ULONGLONG> words_;
  DWORD cb_ = 0;
};

// The printer's name (level 2); empty when it cannot be read.
std::u16string PrinterNameOf(HANDLE printer);

// Fuzz target: the platform's INI-file reader. The input is the file's bytes (any
// encoding the reader recognises); every section is listed and read, every key's
// value read as text and as a number, through buffers of several sizes, and one
// key written and read back.
#include <qz/platform.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string& Folder() {
  static std::string folder;
  return folder;
}
void RemoveFolder() {
  std::error_code ec;
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ec);
}

// The parts of a NUL-separated list (as the profile calls return them).
std::vector<std::u16string> Parts(const std::vector<WCHAR>& buf, DWORD n) {
  std::vector<std::u16string> out;
  std::u16string cur;
  for (DWORD i = 0; i < n; ++i) {
    if (buf[i] == 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += buf[i];
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    char folder[] = "/tmp/qz-inifuzz-XXXXXX";
    if (mkdtemp(folder)) {
      Folder() = folder;
      atexit(RemoveFolder);
    }
    return true;
  }();
  if (!ready || Folder().empty()) return 0;
  const std::string path = Folder() + "/fuzz.ini";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const std::u16string file = qz::Widen(path);
  const LPCWSTR name = file.c_str();

  for (DWORD bufSize : {1u, 2u, 7u, 4096u}) {
    std::vector<WCHAR> buf(bufSize + 1, 0xBEEF);
    DWORD n = GetPrivateProfileSectionNamesW(buf.data(), bufSize, name);
    if (n >= bufSize && bufSize > 1) __builtin_trap();  // the count leaves room for the list's end
    if (buf[bufSize] != 0xBEEF) __builtin_trap();       // nothing past the buffer
  }
  std::vector<WCHAR> names(4096);
  const DWORD n = GetPrivateProfileSectionNamesW(names.data(), DWORD(names.size()), name);
  int sections = 0;
  for (const std::u16string& section : Parts(names, n)) {
    if (++sections > 8) break;
    const LPCWSTR app = section.c_str();
    std::vector<WCHAR> lines(4096);
    GetPrivateProfileSectionW(app, lines.data(), DWORD(lines.size()), name);
    std::vector<WCHAR> keys(4096);
    const DWORD k = GetPrivateProfileStringW(app, nullptr, u"", keys.data(), DWORD(keys.size()), name);
    int count = 0;
    for (const std::u16string& key : Parts(keys, k)) {
      if (++count > 8) break;
      const LPCWSTR keyName = key.c_str();
      for (DWORD bufSize : {1u, 3u, 1024u}) {
        std::vector<WCHAR> value(bufSize + 1, 0xBEEF);
        DWORD got = GetPrivateProfileStringW(app, keyName, u"d", value.data(), bufSize, name);
        if (got >= bufSize || value[got] != 0 || value[bufSize] != 0xBEEF) __builtin_trap();
      }
      GetPrivateProfileIntW(app, keyName, -1, name);
    }
  }
  // A key written reads back.
  if (WritePrivateProfileStringW(u"Fuzz", u"Key", u"Value 1", name)) {
    std::vector<WCHAR> value(64);
    DWORD got = GetPrivateProfileStringW(u"Fuzz", u"Key", u"", value.data(), 64, name);
    if (std::u16string(value.data(), got) != u"Value 1") __builtin_trap();
  }
  return 0;
}

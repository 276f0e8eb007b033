// Version resources: GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW.
//
// A file's version block is the VERSION resource (id 1) of its resource table: the
// running program's own table, or that of a module, which is loaded as data for the
// read. The block is a tree of nodes, each {WORD wLength, WORD wValueLength, WORD
// wType (0 binary, 1 text), the key (UTF-16, NUL-terminated), padding to a 4-byte
// boundary, the value (wValueLength bytes, or characters for text), padding, the
// children}; the root's key is "VS_VERSION_INFO" and its value the VS_FIXEDFILEINFO.
#include <qz/platform.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr char16_t kRootKey[] = u"VS_VERSION_INFO";

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

WORD Word(const BYTE* p) { return WORD(p[0] | p[1] << 8); }

// One node of a block, checked to lie inside [0, end) of it.
struct Node {
  size_t at = 0, end = 0;         // the node's bytes
  std::u16string key;
  size_t value = 0, valueBytes = 0;
  WORD valueLength = 0, type = 0;
  size_t children = 0;            // where the first child starts
};

bool ReadNode(const BYTE* block, size_t at, size_t limit, Node& n) {
  if (at + 6 > limit) return false;
  const WORD length = Word(block + at);
  if (length < 6 || at + length > limit) return false;
  n.at = at;
  n.end = at + length;
  n.valueLength = Word(block + at + 2);
  n.type = Word(block + at + 4);
  if (n.type > 1) return false;
  n.key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > n.end) return false;
    const char16_t c = char16_t(Word(block + p));
    if (c == 0) break;
    n.key.push_back(c);
  }
  n.value = Align4(p + 2);
  n.valueBytes = n.type == 1 ? size_t(n.valueLength) * 2 : n.valueLength;
  if (n.valueBytes == 0) n.value = std::min(n.value, n.end);
  if (n.value + n.valueBytes > n.end) return false;
  n.children = std::min(Align4(n.value + n.valueBytes), n.end);
  return true;
}

// The block's root node; false when the block is not a version block.
bool ReadRoot(const BYTE* block, Node& root) {
  if (!block) return false;
  const size_t total = Word(block);
  return ReadNode(block, 0, total, root) && root.key == kRootKey;
}

// A program file cannot be loaded as a module: its version block is read from the
// file itself, where the build keeps a copy of it in the section ".qzversion".
std::vector<BYTE> ProgramVersionSection(const std::string& file) {
  std::vector<BYTE> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  auto readAt = [&in](uint64_t offset, void* to, size_t bytes) {
    in.clear();
    in.seekg(std::streamoff(offset));
    return in.read(static_cast<char*>(to), std::streamsize(bytes)) && size_t(in.gcount()) == bytes;
  };
  in.seekg(0, std::ios::end);
  const uint64_t size = uint64_t(in.tellg());
  ElfW(Ehdr) header{};
  if (!readAt(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shstrndx >= header.e_shnum ||
      header.e_shoff > size || uint64_t(header.e_shnum) * sizeof(ElfW(Shdr)) > size - header.e_shoff)
    return out;
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!readAt(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) return out;
  const ElfW(Shdr)& names = sections[header.e_shstrndx];
  if (names.sh_offset > size || names.sh_size > size - names.sh_offset || names.sh_size > (1u << 20)) return out;
  std::string table(names.sh_size, '\0');
  if (!readAt(names.sh_offset, table.data(), table.size())) return out;
  static constexpr char kSection[] = ".qzversion";
  for (const ElfW(Shdr)& section : sections) {
    if (section.sh_name >= table.size() || std::strcmp(table.c_str() + section.sh_name, kSection) != 0) continue;
    if (section.sh_type == SHT_NOBITS || section.sh_offset > size || section.sh_size > size - section.sh_offset ||
        section.sh_size < 6 || section.sh_size > 0xFFFF)
      return out;
    out.resize(section.sh_size);
    if (!readAt(section.sh_offset, out.data(), out.size())) out.clear();
    break;
  }
  // The section may hold padding after the block: keep the block alone.
  Node root;
  if (out.size() < 6 || Word(out.data()) > out.size() || !ReadRoot(out.data(), root)) return {};
  out.resize(Word(out.data()));
  return out;
}

// The version resource of a file: its bytes, or empty with the last error set.
std::vector<BYTE> VersionResource(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  WCHAR self[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  const bool isProgram = n > 0 && n < MAX_PATH * 2 && qz::EqualsNoCase(self, fileName);
  HMODULE module = isProgram ? nullptr : LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!isProgram && !module) {
    const std::string program = qz::HostProgramPath(fileName);
    std::vector<BYTE> block = program.empty() ? std::vector<BYTE>() : ProgramVersionSection(program);
    SetLastError(program.empty() ? ERROR_FILE_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return block;
  }
  std::vector<BYTE> out;
  if (HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION)) {
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    const DWORD size = SizeofResource(module, res);
    Node root;
    if (data && size >= 6 && Word(data) <= size && ReadRoot(data, root))
      out.assign(data, data + Word(data));
    else
      SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  } else {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  if (module) FreeLibrary(module);
  return out;
}

}  // namespace

QZAPI DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  return DWORD(VersionResource(lptstrFilename).size());
}

QZAPI BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<BYTE> block = VersionResource(lptstrFilename);
  if (block.empty()) return FALSE;
  if (dwLen < 6) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // As much as fits; the copy's length word says how much that is.
  const size_t n = std::min<size_t>(dwLen, block.size());
  std::memcpy(lpData, block.data(), n);
  const WORD length = WORD(n);
  static_cast<BYTE*>(lpData)[0] = BYTE(length & 0xFF);
  static_cast<BYTE*>(lpData)[1] = BYTE(length >> 8);
  return TRUE;
}

QZAPI BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (lplpBuffer) *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  const auto* block = static_cast<const BYTE*>(pBlock);
  Node node;
  if (!lplpBuffer || !lpSubBlock || !ReadRoot(block, node)) return FALSE;
  std::u16string_view rest(lpSubBlock);
  while (!rest.empty()) {
    const size_t cut = rest.find(u'\\');
    const std::u16string_view name = rest.substr(0, cut);
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    if (name.empty()) continue;
    bool found = false;
    Node child;
    for (size_t at = node.children; at < node.end && !found;) {
      if (!ReadNode(block, at, node.end, child)) return FALSE;
      found = qz::EqualsNoCase(child.key, name);
      at = Align4(child.end);
    }
    if (!found) return FALSE;
    node = child;
  }
  if (node.at == 0) {
    // The root: its fixed file information.
    if (node.valueBytes != sizeof(VS_FIXEDFILEINFO)) return FALSE;
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, block + node.value, sizeof fixed);
    if (fixed.dwSignature != DWORD(VS_FFI_SIGNATURE)) return FALSE;
  }
  *lplpBuffer = const_cast<BYTE*>(block + node.value);
  if (puLen) *puLen = node.valueLength;
  return node.valueBytes > 0 || node.at != 0;
}

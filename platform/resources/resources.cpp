// Resources compiled into a module: FindResource, LoadResource, LoadString.
#include <qz/exports.h>
#include <qz/platform.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// Points into the module's resource table and copies nothing, so the entry must outlive the
// handle.
struct ResourceInfo : qz::HandleObject {
  const QzResourceEntry* entry = nullptr;
};

// An entry with a null name is known by its integer id, otherwise by its name alone. An integer
// request therefore fails against a named entry, and string names compare without regard to case.
bool Matches(DWORD id, const WCHAR* name, LPCWSTR want) {
  if (IS_INTRESOURCE(want)) return name == nullptr && id == LOWORD(want);
  if (name == nullptr) {
    // "#123" names the integer id 123, as on Windows.
    if (want[0] == u'#') {
      DWORD n = 0;
      // Parsing stops at the first non-digit, so "#12x" matches id 12 and "#" alone matches id 0.
      for (const WCHAR* p = want + 1; *p >= u'0' && *p <= u'9'; ++p) n = n * 10 + (*p - u'0');
      return n == id;
    }
    return false;
  }
  return qz::EqualsNoCase(name, want);
}

// Scans until an entry with null data ends the table. A negative language accepts the first type
// and name match; otherwise an exact language wins over the first match, which is kept as a
// fallback.
const QzResourceEntry* FindEntry(HMODULE module, LPCWSTR type, LPCWSTR name, int language) {
  const QzResourceEntry* table = qz::ModuleResources(module);
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const QzResourceEntry* found = nullptr;
  bool typeSeen = false;
  for (const QzResourceEntry* e = table; e->data; ++e) {
    if (!Matches(e->typeId, e->typeName, type)) continue;
    typeSeen = true;
    if (!Matches(e->nameId, e->nameName, name)) continue;
    if (language < 0 || e->language == language) return e;
    if (!found) found = e;  // any language serves when the wanted one is absent
  }
  if (!found) SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return found;
}

}  // namespace

QZAPI HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Language 0 becomes -1, meaning no preference.
  const QzResourceEntry* e = FindEntry(module, type, name, language == 0 ? -1 : language);
  if (!e) return nullptr;
  auto info = std::make_shared<ResourceInfo>();
  info->entry = e;
  // One token per entry: repeated finds hand out the same handle.
  static std::mutex lock;
  static std::unordered_map<const QzResourceEntry*, HRSRC> tokens;
  // Held across both lookup and allocation, so two threads cannot create different handles for one
  // entry.
  std::lock_guard<std::mutex> guard(lock);
  auto it = tokens.find(e);
  // A remembered handle counts only while it still resolves; otherwise a new one replaces it in
  // the map.
  if (it != tokens.end() && qz::LookupHandle(it->second, qz::HandleKind::Resource)) return it->second;
  HRSRC h = static_cast<HRSRC>(qz::AllocHandle(qz::HandleKind::Resource, info));
  tokens[e] = h;
  return h;
}

QZAPI HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return FindResourceExW(module, type, name, 0); }

QZAPI HGLOBAL LoadResource(HMODULE, HRSRC res) {
  auto info = qz::Lookup<ResourceInfo>(res, qz::HandleKind::Resource);
  if (!info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The resource handle doubles as the loaded data's handle; LockResource reads it.
  return res;
}

QZAPI LPVOID LockResource(HGLOBAL data) {
  auto info = qz::Lookup<ResourceInfo>(data, qz::HandleKind::Resource);
  return info ? const_cast<BYTE*>(info->entry->data) : nullptr;
}

QZAPI DWORD SizeofResource(HMODULE, HRSRC res) {
  auto info = qz::Lookup<ResourceInfo>(res, qz::HandleKind::Resource);
  if (!info) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return info->entry->size;
}

// For this call FALSE means success. Nothing is released, so the handle and its data stay usable.
QZAPI BOOL FreeResource(HGLOBAL) { return FALSE; }

// Strings live in blocks of 16 counted UTF-16 strings: block (id / 16) + 1, slot id % 16.
// A missing string loads as empty (0 characters).
QZAPI int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cchMax) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Id 37 gives block (37 >> 4) + 1 = 3 and slot 37 & 15 = 5.
  const QzResourceEntry* e = FindEntry(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), -1);
  const WCHAR* text = nullptr;
  size_t length = 0;
  if (e) {
    const BYTE* p = e->data;
    const BYTE* end = e->data + e->size;
    // Strings vary in length, so a slot is reached only by stepping over those before it. A count
    // or text running past the block's end yields no string.
    for (UINT slot = 0; slot <= (id & 15); ++slot) {
      if (p + 2 > end) {
        text = nullptr;
        length = 0;
        break;
      }
      WORD n;
      std::memcpy(&n, p, 2);
      p += 2;
      if (p + size_t(n) * 2 > end) {
        text = nullptr;
        length = 0;
        break;
      }
      if (slot == (id & 15)) {
        text = reinterpret_cast<const WCHAR*>(p);
        length = n;
      }
      p += size_t(n) * 2;
    }
  }
  if (cchMax == 0) {
    // Windows hands out a read-only pointer to the text itself.
    *reinterpret_cast<const WCHAR**>(buffer) = text;
    return int(length);
  }
  if (cchMax < 0) return 0;
  // One place is kept for the terminator: a 10-character string with cchMax 5 copies 4 characters.
  size_t n = length < size_t(cchMax - 1) ? length : size_t(cchMax - 1);
  if (n) std::memcpy(buffer, text, n * sizeof(WCHAR));
  buffer[n] = 0;
  // An empty slot in a present block leaves text non-null and sets no error here.
  if (!text) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return int(n);
}

QZAPI int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int cchMax) {
  if (!buffer || cchMax <= 0) return 0;
  std::u16string wide(size_t(cchMax), u'\0');
  int n = LoadStringW(module, id, wide.data(), cchMax);
  // With cchMax 1, n is 0 and the conversion is skipped; an output size of 0 would ask it for the
  // needed length instead.
  int m = n ? WideCharToMultiByte(CP_ACP, 0, wide.data(), n, buffer, cchMax - 1, nullptr, nullptr) : 0;
  buffer[m] = 0;
  return m;
}

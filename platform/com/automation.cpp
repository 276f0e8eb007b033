// The automation stand-in: apartments per thread, creatable classes, the running-
// object table, BSTR and VARIANT, and UUIDs.
#include <ole2.h>
#include <qz/com.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Orders GUIDs by their raw bytes, which suits a map key because a GUID has no padding (4 + 2 + 2
// + 8 = 16 bytes). The order is not numeric: on a little-endian machine Data1 = 0x100 sorts before
// Data1 = 1.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// The process-wide state behind class creation and active objects; the functions here take the
// lock before touching any other field.
struct Registry {
  std::mutex lock;
  std::map<GUID, qz::ClassFactory, GuidLess> classes;
  // The table owns one reference to the object, taken in RegisterActiveObject and given back in
  // RevokeActiveObject.
  struct Active {
    GUID clsid;
    IUnknown* object;
  };
  // Keyed by token, so a walk meets the lowest token first.
  std::map<DWORD, Active> running;
  DWORD nextToken = 1;
  std::vector<std::u16string> servers;
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // lives as long as the process
  return *r;
}

// Counts this thread's unmatched CoInitialize calls; at zero, CoCreateInstance refuses to work on
// the thread.
thread_local int tApartment = 0;

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern "C" const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
extern "C" const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace qz {

// Registering a class again replaces its earlier factory.
void RegisterClassFactory(const CLSID& clsid, ClassFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.classes[clsid] = std::move(factory);
}

void RevokeClassFactory(const CLSID& clsid) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.classes.erase(clsid);
}

// Keeps names in call order, duplicates included.
void RegisterAutomationServer(std::u16string_view module) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.servers.emplace_back(module);
}

// Hands out a copy made under the lock, so callers can walk it while other threads register or
// clear.
std::vector<std::u16string> RegisteredAutomationServers() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  return r.servers;
}

void ClearAutomationServers() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  r.servers.clear();
}

}  // namespace qz

QZAPI BOOL IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

// Nested calls answer S_FALSE but still count, so each needs its own CoUninitialize.
QZAPI HRESULT CoInitialize(LPVOID) { return tApartment++ == 0 ? S_OK : S_FALSE; }
QZAPI HRESULT CoInitializeEx(LPVOID reserved, DWORD) { return CoInitialize(reserved); }
QZAPI void CoUninitialize(void) {
  if (tApartment > 0) --tApartment;
}

// Clears the result before the later checks, so those early failures leave a null pointer rather
// than an old one.
QZAPI HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN outer, DWORD, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (tApartment == 0) return CO_E_NOTINITIALIZED;
  if (outer) return E_NOTIMPL;  // no aggregation
  // The factory is copied out and called after the lock is released: it may itself create or
  // register classes, and the mutex is not recursive. The copy also survives a revocation on
  // another thread.
  qz::ClassFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.classes.find(rclsid);
    if (it == r.classes.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  return factory(riid, ppv);
}

// Accepts only the braced form of 38 characters, with hex digits in either case. The output is
// written after the whole text has parsed, so a malformed string leaves it untouched.
QZAPI HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  static const int kDigits[] = {8, 4, 4, 4, 12};
  size_t n = 0;
  while (text[n]) ++n;
  if (n != 38 || text[0] != u'{' || text[37] != u'}') return CO_E_CLASSSTRING;
  BYTE bytes[16];
  size_t at = 1, b = 0;
  // Each pass reads two digits into one byte, so "4F" gives 4 * 16 + 15 = 79. The first group
  // covers positions 1 to 8, which leaves the index on the dash at 9.
  for (int group = 0; group < 5; ++group) {
    if (group > 0 && text[at++] != u'-') return CO_E_CLASSSTRING;
    for (int i = 0; i < kDigits[group]; i += 2, at += 2) {
      int hi = HexValue(text[at]), lo = HexValue(text[at + 1]);
      if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
      bytes[b++] = BYTE(hi * 16 + lo);
    }
  }
  // The text writes the first three fields most significant digit first, so they are assembled by
  // shifts and do not depend on the machine's byte order.
  out->Data1 = DWORD(bytes[0]) << 24 | DWORD(bytes[1]) << 16 | DWORD(bytes[2]) << 8 | bytes[3];
  out->Data2 = WORD(bytes[4] << 8 | bytes[5]);
  out->Data3 = WORD(bytes[6] << 8 | bytes[7]);
  memcpy(out->Data4, bytes + 8, 8);
  return S_OK;
}

QZAPI HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD, DWORD* token) {
  if (!punk || !token) return E_INVALIDARG;
  punk->AddRef();
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  *token = r.nextToken++;
  r.running[*token] = {rclsid, punk};
  return S_OK;
}

QZAPI HRESULT RevokeActiveObject(DWORD token, void*) {
  IUnknown* object = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.running.find(token);
    if (it == r.running.end()) return E_INVALIDARG;
    object = it->second.object;
    r.running.erase(it);
  }
  // Released outside the lock, since a last release can run a destructor that calls back into this
  // registry.
  object->Release();
  return S_OK;
}

QZAPI HRESULT GetActiveObject(REFCLSID rclsid, void*, IUnknown** ppunk) {
  if (!ppunk) return E_POINTER;
  *ppunk = nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // When several objects share a class, the one with the lowest token is returned.
  for (auto& [token, active] : r.running) {
    if (IsEqualGUID(active.clsid, rclsid)) {
      // The caller's reference is taken under the lock; otherwise a concurrent revoke could
      // release the object first.
      active.object->AddRef();
      *ppunk = active.object;
      return S_OK;
    }
  }
  return MK_E_UNAVAILABLE;
}

// Lays out a byte count, the characters and a terminator, and returns a pointer to the characters.
// For "abc" that is 4 + 8 = 12 bytes with a stored count of 6, the terminator left out. Null text
// gives a zero-filled string.
QZAPI BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  auto* block = static_cast<BYTE*>(malloc(sizeof(DWORD) + (size_t(length) + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  DWORD bytes = DWORD(length * sizeof(OLECHAR));
  memcpy(block, &bytes, sizeof(bytes));
  BSTR s = reinterpret_cast<BSTR>(block + sizeof(DWORD));
  if (text) memcpy(s, text, bytes);
  else memset(s, 0, bytes);
  s[length] = 0;
  return s;
}

QZAPI BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

// Steps back over the count to the address malloc returned, so only strings allocated here may be
// passed.
QZAPI void SysFreeString(BSTR s) {
  if (s) free(reinterpret_cast<BYTE*>(s) - sizeof(DWORD));
}

// Reads the stored count instead of searching for a terminator, so embedded NULs are included;
// null counts as empty.
QZAPI UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  DWORD bytes;
  memcpy(&bytes, reinterpret_cast<BYTE*>(s) - sizeof(DWORD), sizeof(bytes));
  return bytes / sizeof(OLECHAR);
}

// Overwrites without releasing anything, so a variant that holds a value goes through VariantClear
// instead.
QZAPI void VariantInit(VARIANTARG* v) {
  if (!v) return;
  memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

QZAPI HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // One release serves both interface types, because IDispatch derives from IUnknown and the
      // pointers share the union's storage.
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;
  }
  // Resetting to VT_EMPTY makes a second clear harmless.
  VariantInit(v);
  return S_OK;
}

QZAPI RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return RPC_S_OUT_OF_MEMORY;
  BYTE b[16];
  if (getrandom(b, sizeof(b), 0) != ssize_t(sizeof(b))) return RPC_S_UUID_LOCAL_ONLY;
  // The mask keeps four random bits: 0xAB becomes 0x4B. This byte ends up on top of Data3, so the
  // third printed group starts with 4.
  b[6] = BYTE((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = BYTE((b[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  uuid->Data1 = DWORD(b[0]) << 24 | DWORD(b[1]) << 16 | DWORD(b[2]) << 8 | b[3];
  uuid->Data2 = WORD(b[4] << 8 | b[5]);
  uuid->Data3 = WORD(b[6] << 8 | b[7]);
  memcpy(uuid->Data4, b + 8, 8);
  return RPC_S_OK;
}

QZAPI RPC_STATUS UuidToStringA(const UUID* u, unsigned char** out) {
  if (!u || !out) return RPC_S_OUT_OF_MEMORY;
  // 32 digits, 4 dashes and the terminator make 37. The caller frees the text with RpcStringFreeA.
  auto* text = static_cast<char*>(malloc(37));
  if (!text) return RPC_S_OUT_OF_MEMORY;
  snprintf(text, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(u->Data1), unsigned(u->Data2),
           unsigned(u->Data3), u->Data4[0], u->Data4[1], u->Data4[2], u->Data4[3], u->Data4[4], u->Data4[5],
           u->Data4[6], u->Data4[7]);
  *out = reinterpret_cast<unsigned char*>(text);
  return RPC_S_OK;
}

// Nulls the caller's pointer after freeing, so a repeated call does nothing.
QZAPI RPC_STATUS RpcStringFreeA(unsigned char** text) {
  if (text && *text) {
    free(*text);
    *text = nullptr;
  }
  return RPC_S_OK;
}

// Data protection for the local machine on OpenSSL's AES-256-GCM. The machine key is
// 32 random bytes in <system root>/security/machine.key, created once with mode
// 0600. A protected blob is the header below, the description (UTF-16 with its NUL)
// and the ciphertext; the header, the description and the caller's entropy are
// authenticated with the data.
//
// libcrypto is opened when data is first protected or unprotected, not linked: most
// processes of the system never protect anything, and loading libcrypto (thousands of
// relocations) would cost each of them at start. Its functions are called through the
// table below by their usual names.
//
// The machine-keyed digest at the end needs no libcrypto: it lets a caller that keeps
// a protected value see that the value is unchanged without unprotecting it.
#include <wincrypt.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <qz/fileidentity.h>
#include <qz/dataprotection.h>
#include <qz/hostlibrary.h>
#include <qz/ownname.h>
#include <qz/platform.h>
#include <qz/userfile.h>

#ifndef QZ_CRYPTO_LIBRARY
#define QZ_CRYPTO_LIBRARY "libcrypto.so.3"
#endif

namespace {

// Every libcrypto function this file calls. One missing here fails to link (the
// platform library leaves no libcrypto symbol to the loader).
#define QZ_CRYPTO_FUNCTIONS(X) \
  X(EVP_aes_256_gcm)           \
  X(EVP_CIPHER_CTX_ctrl)       \
  X(EVP_CIPHER_CTX_free)       \
  X(EVP_CIPHER_CTX_new)        \
  X(EVP_DecryptFinal_ex)       \
  X(EVP_DecryptInit_ex)        \
  X(EVP_DecryptUpdate)         \
  X(EVP_EncryptFinal_ex)       \
  X(EVP_EncryptInit_ex)        \
  X(EVP_EncryptUpdate)         \
  X(OPENSSL_cleanse)           \
  X(OPENSSL_cleanup)           \
  X(OPENSSL_init_crypto)

struct CryptoCalls {
#define QZ_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_CRYPTO_FUNCTIONS(QZ_CRYPTO_MEMBER)
#undef QZ_CRYPTO_MEMBER
};

CryptoCalls g_crypto;

// libcrypto stays loaded for the rest of the process (it keeps process-wide state).
qz::HostLibrary& CryptoLibrary() {
#define QZ_CRYPTO_BIND(name) QZ_HOST_FUNCTION(g_crypto, name)
  static auto* library =
      new qz::HostLibrary("libcrypto", {QZ_CRYPTO_LIBRARY, "libcrypto.so.3"}, {QZ_CRYPTO_FUNCTIONS(QZ_CRYPTO_BIND)});
#undef QZ_CRYPTO_BIND
  return *library;
}

// The thread that readies the data protection (PrepareDataProtection). It starts
// libcrypto without the library's own clean-up at exit, which could run while the
// thread is still at work: the holder waits for the thread when the process ends and
// cleans up after it.
std::atomic<void (*)(const char*)> g_probe{nullptr};
void Probe(const char* stage) {
  if (auto probe = g_probe.load()) probe(stage);
}

struct Readying {
  std::thread thread;
  std::once_flag joined;
  // Waits until the thread is done (at once from the thread itself).
  void Wait() {
    if (thread.get_id() == std::this_thread::get_id()) return;
    Probe("waiting");
    std::call_once(joined, [this] { thread.join(); });
  }
  ~Readying() {
    if (thread.joinable()) Wait();
    if (CryptoLibrary().Bound()) g_crypto.OPENSSL_cleanup();  // after the library's own, it does nothing
  }
};
std::atomic<Readying*> g_readying{nullptr};

// The table, loading libcrypto on the first call; nullptr when it cannot be loaded (the
// last error and qz::HostLibraryFailure() say why). A call while the data protection
// is being readied waits for the readying to end. The calls below go straight to the
// table: each protection asks for it first.
const CryptoCalls* Crypto() {
  if (Readying* r = g_readying.load()) r->Wait();
  return CryptoLibrary().Bind() ? &g_crypto : nullptr;
}

#define EVP_aes_256_gcm (g_crypto.EVP_aes_256_gcm)
#define EVP_CIPHER_CTX_ctrl (g_crypto.EVP_CIPHER_CTX_ctrl)
#define EVP_CIPHER_CTX_free (g_crypto.EVP_CIPHER_CTX_free)
#define EVP_CIPHER_CTX_new (g_crypto.EVP_CIPHER_CTX_new)
#define EVP_DecryptFinal_ex (g_crypto.EVP_DecryptFinal_ex)
#define EVP_DecryptInit_ex (g_crypto.EVP_DecryptInit_ex)
#define EVP_DecryptUpdate (g_crypto.EVP_DecryptUpdate)
#define EVP_EncryptFinal_ex (g_crypto.EVP_EncryptFinal_ex)
#define EVP_EncryptInit_ex (g_crypto.EVP_EncryptInit_ex)
#define EVP_EncryptUpdate (g_crypto.EVP_EncryptUpdate)
#define OPENSSL_cleanse (g_crypto.OPENSSL_cleanse)

#pragma pack(push, 1)
struct ProtectedHeader {
  char magic[4];  // "QZDP"
  DWORD version;  // 1
  DWORD flags;    // the CRYPTPROTECT_* flags it was made with
  DWORD cbDescr;  // bytes of the description that follow the header
  BYTE nonce[12];
  BYTE tag[16];
};
#pragma pack(pop)
static_assert(sizeof(ProtectedHeader) == 44);
static_assert(offsetof(ProtectedHeader, version) == 4);
static_assert(offsetof(ProtectedHeader, flags) == 8);
static_assert(offsetof(ProtectedHeader, cbDescr) == 12);
static_assert(offsetof(ProtectedHeader, nonce) == 16);
static_assert(offsetof(ProtectedHeader, tag) == 28);

// Random bytes from the kernel's generator (the one OpenSSL's own is seeded from):
// starting OpenSSL's generator would cost a process more than all else it protects.
bool RandomBytes(BYTE* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= size_t(got);
  }
  return true;
}

constexpr DWORD kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr DWORD kMaxBlob = 16u << 20;

std::mutex& KeyLock() {
  static std::mutex m;
  return m;
}

void Wipe(void* p, size_t n) {
  volatile BYTE* b = static_cast<volatile BYTE*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// The key as this process last read it (under KeyLock), with what tells its file from
// any other: the file's identity, owner, mode, size and times. A file whose status
// changed in the clock tick it was read in may change again with its times as they
// were: such a read is not kept.
struct KnownKey {
  std::string path;
  qz::FileIdentity file;
  BYTE key[kKeySize] = {};
};
KnownKey* g_knownKey = nullptr;

void KeepKey(const std::string& path, const struct stat& st, const BYTE* key) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (g_knownKey) Wipe(g_knownKey->key, kKeySize);
  if (st.st_ctim.tv_sec > now.tv_sec || (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec >= now.tv_nsec)) {
    if (g_knownKey) g_knownKey->path.clear();
    return;
  }
  if (!g_knownKey) g_knownKey = new KnownKey;  // kept for the process's life
  *g_knownKey = KnownKey{path, qz::IdentityOf(st), {}};
  std::memcpy(g_knownKey->key, key, kKeySize);
}

// Reads the key as the system's own file (qz/userfile.h): at its own place, a plain
// file of the user's, owner-only, in a folder of the user's that nobody else may
// change; opened without waiting on a pipe put there. `folder` and `name`, when given,
// receive the walked folder (when it is such a one) and the key's name in it.
// The key is read once per process: while the file at its place is the very file read
// then, unchanged (one look at it), the bytes read then are its bytes.
bool ReadKeyFile(const std::string& path, BYTE* key, int* folder = nullptr, std::string* name = nullptr) {
  struct stat st {};
  if (!folder && g_knownKey && g_knownKey->path == path && ::lstat(path.c_str(), &st) == 0 &&
      qz::IdentityOf(st).Unchanged(g_knownKey->file)) {
    std::memcpy(key, g_knownKey->key, kKeySize);
    return true;
  }
  const int fd = qz::OpenUserFileToRead(path, nullptr, true, folder, name);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(kKeySize) && (st.st_mode & 077) == 0 &&
            ::read(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize);
  ::close(fd);
  if (ok) KeepKey(path, st, key);
  return ok;
}

// The machine key of the root, made on first use. Another process may make it at the
// same time: the key is written to a private file of its own and linked into place, so
// the first one wins and every process reads the same key (the one file of the
// system's not put in place by the one writer: see qz/userfile.h).
bool MachineKeyOf(const std::string& root, BYTE* key) {
  std::lock_guard<std::mutex> guard(KeyLock());
  const std::string dir = root + "/security";
  const std::string path = dir + "/machine.key";
  if (ReadKeyFile(path, key)) return true;
  if (!qz::MakeUserFolder(dir).ok()) return false;
  int folder = -1;
  std::string name;
  if (ReadKeyFile(path, key, &folder, &name)) {
    if (folder >= 0) ::close(folder);
    return true;
  }
  if (folder < 0) return false;  // a folder another user owns or may change holds no key
  struct stat there {};
  const bool absent = ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  BYTE fresh[kKeySize];
  bool written = absent && RandomBytes(fresh, sizeof fresh);
  if (written) {
    const std::string temp = qz::MakeOwnName(name, "new", 0);
    ::unlinkat(folder, temp.c_str(), 0);
    const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    written = fd >= 0 && ::fchmod(fd, 0600) == 0 && qz::WriteFully(fd, fresh, sizeof fresh) == 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (written) ::linkat(folder, temp.c_str(), folder, name.c_str(), 0);
    if (fd >= 0) ::unlinkat(folder, temp.c_str(), 0);
  }
  Wipe(fresh, sizeof fresh);
  ::close(folder);
  return ReadKeyFile(path, key);  // present but unreadable, or open to others: no key
}

bool MachineKey(BYTE* key) { return MachineKeyOf(qz::SystemRoot(), key); }

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::vector<BYTE> Aad(const ProtectedHeader& h, const BYTE* descr, DATA_BLOB* entropy) {
  // The header up to the nonce, the description, the caller's entropy.
  const size_t head = offsetof(ProtectedHeader, nonce);
  const size_t extra = entropy && entropy->pbData ? entropy->cbData : 0;
  std::vector<BYTE> aad(head + h.cbDescr + extra);
  std::memcpy(aad.data(), &h, head);
  if (h.cbDescr) std::memcpy(aad.data() + head, descr, h.cbDescr);
  if (extra) std::memcpy(aad.data() + head + h.cbDescr, entropy->pbData, extra);
  return aad;
}

BYTE* LocalCopy(const void* data, size_t n) {
  BYTE* p = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, n ? n : 1));
  if (p && n) std::memcpy(p, data, n);
  return p;
}

}  // namespace

QZAPI BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy, PVOID,
                                   CRYPTPROTECT_PROMPTSTRUCT*, DWORD dwFlags, DATA_BLOB* pDataOut) {
  if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData) || pDataIn->cbData > kMaxBlob) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!Crypto()) return FALSE;  // the last error says libcrypto cannot be loaded
  BYTE key[kKeySize];
  if (!MachineKey(key)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ProtectedHeader h{};
  std::memcpy(h.magic, "QZDP", 4);
  h.version = kVersion;
  h.flags = dwFlags;
  std::u16string descr = szDataDescr ? std::u16string(szDataDescr) : std::u16string();
  h.cbDescr = DWORD((descr.size() + 1) * sizeof(WCHAR));
  const BYTE* descrBytes = reinterpret_cast<const BYTE*>(descr.c_str());
  if (!RandomBytes(h.nonce, sizeof h.nonce)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::vector<BYTE> aad = Aad(h, descrBytes, pOptionalEntropy);
  std::vector<BYTE> out(sizeof h + h.cbDescr + pDataIn->cbData + 16);
  BYTE* cipher = out.data() + sizeof h + h.cbDescr;
  CipherCtx c;
  int len = 0, fin = 0;
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, sizeof h.nonce, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, h.nonce) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
            EVP_EncryptUpdate(c.ctx, cipher, &len, pDataIn->pbData ? pDataIn->pbData : cipher, int(pDataIn->cbData)) == 1 &&
            EVP_EncryptFinal_ex(c.ctx, cipher + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, sizeof h.tag, h.tag) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, descrBytes, h.cbDescr);
  const size_t total = sizeof h + h.cbDescr + size_t(len + fin);
  pDataOut->pbData = LocalCopy(out.data(), total);
  if (!pDataOut->pbData) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  pDataOut->cbData = DWORD(total);
  return TRUE;
}

QZAPI BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID,
                                     CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut) {
  if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ProtectedHeader h;
  if (pDataIn->cbData < sizeof h) {
    SetLastError(NTE_BAD_DATA);
    return FALSE;
  }
  std::memcpy(&h, pDataIn->pbData, sizeof h);
  const size_t rest = pDataIn->cbData - sizeof h;
  if (std::memcmp(h.magic, "QZDP", 4) != 0 || h.version != kVersion || h.cbDescr < sizeof(WCHAR) ||
      h.cbDescr % sizeof(WCHAR) != 0 || h.cbDescr > rest) {
    SetLastError(NTE_BAD_DATA);
    return FALSE;
  }
  const BYTE* descr = pDataIn->pbData + sizeof h;
  const BYTE* cipher = descr + h.cbDescr;
  const size_t cipherLen = rest - h.cbDescr;
  if (!Crypto()) return FALSE;  // the last error says libcrypto cannot be loaded
  BYTE key[kKeySize];
  if (!MachineKey(key)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<BYTE> aad = Aad(h, descr, pOptionalEntropy);
  std::vector<BYTE> plain(cipherLen + 16);
  CipherCtx c;
  int len = 0, fin = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, sizeof h.nonce, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, h.nonce) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, plain.data(), &len, cipherLen ? cipher : plain.data(), int(cipherLen)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, sizeof h.tag, h.tag) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, plain.data() + len, &fin) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    SetLastError(NTE_BAD_DATA);
    return FALSE;
  }
  const size_t n = size_t(len + fin);
  pDataOut->pbData = LocalCopy(plain.data(), n);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!pDataOut->pbData) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  pDataOut->cbData = DWORD(n);
  if (ppszDataDescr) {
    *ppszDataDescr = reinterpret_cast<LPWSTR>(LocalCopy(descr, h.cbDescr));
    if (*ppszDataDescr) (*ppszDataDescr)[h.cbDescr / sizeof(WCHAR) - 1] = 0;
  }
  return TRUE;
}

namespace qz {

namespace {

void PutLe64(uint64_t v, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The digest keys are derived from the machine key, never the machine key itself:
// word i of them is SipHash-2-4 of (label, 0, i) under the key's first half, xor
// SipHash-2-4 of (label, 1, i) under its second half (a pseudo-random function
// while either half is secret; the halves' own labels keep equal halves from
// cancelling out).
bool MachineKeyedDigest(const void* data, size_t size, uint8_t out[16]) {
  std::memset(out, 0, 16);
  if (!data && size) return false;
  BYTE key[kKeySize];
  bool have;
  {
    std::lock_guard<std::mutex> guard(KeyLock());
    have = ReadKeyFile(SystemRoot() + "/security/machine.key", key);
  }
  if (!have) {
    Wipe(key, sizeof key);
    return false;
  }
  static constexpr char kLabel[] = "machine keyed digest";
  uint8_t derived[2][16];
  uint8_t label[sizeof kLabel + 1];
  std::memcpy(label, kLabel, sizeof kLabel - 1);
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int half = 0; half < 2; ++half) {
      label[sizeof kLabel - 1] = static_cast<uint8_t>(half);
      label[sizeof kLabel] = static_cast<uint8_t>(i);
      w ^= SipHash24(key + 16 * half, label, sizeof label);
    }
    PutLe64(w, derived[i / 2] + 8 * (i % 2));
  }
  Wipe(key, sizeof key);
  PutLe64(SipHash24(derived[0], data ? data : label, size), out);
  PutLe64(SipHash24(derived[1], data ? data : label, size), out + 8);
  Wipe(derived, sizeof derived);
  return true;
}

void SetDataProtectionProbe(void (*probe)(const char* stage)) { g_probe = probe; }

void PrepareDataProtection() {
  static std::once_flag once;
  std::call_once(once, [] {
    KeyLock();  // made before the holder, so that it outlasts the thread at the end
    static Readying readying;
    try {
      readying.thread = std::thread([root = SystemRoot()] {
        Probe("readying");
        // Starting libcrypto and a cipher's first use (which loads its provider) take
        // longest.
        if (const CryptoCalls* c = Crypto()) {
          c->OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
          CipherCtx cipher;
          if (cipher.ctx) EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        }
        BYTE key[kKeySize];
        if (MachineKeyOf(root, key)) Wipe(key, sizeof key);
        Probe("readied");
      });
    } catch (const std::system_error&) {
      return;  // no thread to be had: the first protection does it all
    }
    g_readying = &readying;
  });
}

}  // namespace qz

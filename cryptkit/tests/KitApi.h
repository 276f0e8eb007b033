// The kit's six exports as a table, bound either to the code linked into the test
// or to the module loaded through the platform loader.
#pragma once

#include <windows.h>

#include <string>

#include "TestHelpers.h"
#include "ZRKTdll.h"

namespace zrkt::test {

struct KitApi {
  PFN_ZRKT_Initialize Initialize = nullptr;
  PFN_ZRKT_Encrypt Encrypt = nullptr;
  PFN_ZRKT_Decrypt Decrypt = nullptr;
  PFN_ZRKT_IsPassphraseRequired IsPassphraseRequired = nullptr;
  PFN_ZRKT_Destroy Destroy = nullptr;
  PFN_ZRKT_GetBlockSize GetBlockSize = nullptr;

  static KitApi Linked() {
    return {ZRKT_Initialize, ZRKT_Encrypt, ZRKT_Decrypt, ZRKT_IsPassphraseRequired, ZRKT_Destroy, ZRKT_GetBlockSize};
  }
  static KitApi FromModule(HMODULE h) {
    KitApi k;
    Bind(h, "ZRKT_Initialize", k.Initialize);
    Bind(h, "ZRKT_Encrypt", k.Encrypt);
    Bind(h, "ZRKT_Decrypt", k.Decrypt);
    Bind(h, "ZRKT_IsPassphraseRequired", k.IsPassphraseRequired);
    Bind(h, "ZRKT_Destroy", k.Destroy);
    Bind(h, "ZRKT_GetBlockSize", k.GetBlockSize);
    return k;
  }
  template <typename F>
  static void Bind(HMODULE h, const char* name, F& fn) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h, name)));
  }
  bool Complete() const {
    return Initialize && Encrypt && Decrypt && IsPassphraseRequired && Destroy && GetBlockSize;
  }

  // One ZRKT_Encrypt call: the header (or stream record) followed by the ciphertext.
  struct Output {
    int status = -1;
    Bytes header;
    Bytes cipher;
    Bytes Joined() const {
      Bytes all = header;
      all.insert(all.end(), cipher.begin(), cipher.end());
      return all;
    }
  };
  Output Encrypt1(int keyMode, int algorithm, int keyBits, const char* passphrase, const Bytes& plain) const {
    Output o;
    BYTE* c = nullptr;
    BYTE* h = nullptr;
    DWORD cl = 0, hl = 0;
    o.status = Encrypt(keyMode, algorithm, keyBits, passphrase, plain.data(), DWORD(plain.size()), &c, &cl, &h, &hl);
    if (o.status == 0) {
      o.cipher.assign(c, c + cl);
      o.header.assign(h, h + hl);
    }
    return o;
  }

  // One ZRKT_Decrypt call; the plaintext copied out.
  struct Plain {
    int status = -1;
    bool gotBuffer = false;
    Bytes plain;
  };
  Plain Decrypt1(const Bytes& input, const char* passphrase) const {
    Plain p;
    BYTE* out = reinterpret_cast<BYTE*>(1);  // any stale value must be replaced
    int length = -1;
    p.status = Decrypt(input.data(), DWORD(input.size()), passphrase, &out, &length);
    p.gotBuffer = out != nullptr && out != reinterpret_cast<BYTE*>(1);
    if (p.status == 0 && out) p.plain.assign(out, out + length);
    return p;
  }
};

}  // namespace zrkt::test

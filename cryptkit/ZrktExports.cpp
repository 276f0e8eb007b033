// The six exports and the two process-wide sessions behind them: the encrypt session
// serves ZRKT_Encrypt, the decrypt session the three reading calls. One lock guards
// both, so calls from several threads do not tear a session apart.
#include "ZRKTdll.h"

#include <memory>
#include <mutex>

#include "EncryptionSession.h"
#include "SecureDocStatus.h"

using zrkt::EncryptionSession;

namespace {

// Each export holds this for its whole session call, so ZRKT_Destroy on another thread waits until
// a running call has returned. The mutex is not recursive: nothing running under it may call an
// export again.
std::mutex gSessionLock;
// Both are null until ZRKT_Initialize and again after ZRKT_Destroy; the working exports test for
// that and answer kStatusNoSession.
std::unique_ptr<EncryptionSession> gEncryptSession;
std::unique_ptr<EncryptionSession> gDecryptSession;

}  // namespace

// A repeated call starts afresh: each old session is destroyed before its successor is created,
// and the buffers it handed out go with it.
extern "C" int ZRKT_Initialize(void) {
  std::lock_guard<std::mutex> lock(gSessionLock);
  gEncryptSession.reset();
  gEncryptSession = EncryptionSession::Create();
  gDecryptSession.reset();
  gDecryptSession = EncryptionSession::Create();
  return zrkt::kStatusOk;
}

// Calling this twice does no harm, since resetting a null pointer does nothing.
extern "C" int ZRKT_Destroy(void) {
  std::lock_guard<std::mutex> lock(gSessionLock);
  gEncryptSession.reset();
  gDecryptSession.reset();
  return zrkt::kStatusOk;
}

extern "C" int ZRKT_Encrypt(int keyMode, int algorithm, int keyBits, const char* passphrase, const BYTE* data,
                            DWORD dataLength, BYTE** outCipher, DWORD* outCipherLength, BYTE** outHeader,
                            DWORD* outHeaderLength) {
  std::lock_guard<std::mutex> lock(gSessionLock);
  if (!gEncryptSession) return zrkt::kStatusNoSession;
  return gEncryptSession->Encrypt(keyMode, algorithm, keyBits, passphrase, data, dataLength, outCipher,
                                  outCipherLength, outHeader, outHeaderLength);
}

extern "C" int ZRKT_Decrypt(const BYTE* input, DWORD inputLength, const char* passphrase, BYTE** outPlain,
                            int* outPlainLength) {
  std::lock_guard<std::mutex> lock(gSessionLock);
  if (!gDecryptSession) return zrkt::kStatusNoSession;
  // The lock ends with this return, but the plaintext still belongs to the session. Threads
  // sharing the kit must copy it before another ZRKT_Decrypt runs.
  return gDecryptSession->Decrypt(input, inputLength, passphrase, outPlain, outPlainLength);
}

extern "C" int ZRKT_IsPassphraseRequired(const BYTE* input, DWORD inputLength, int* outRequired) {
  std::lock_guard<std::mutex> lock(gSessionLock);
  if (!gDecryptSession) return zrkt::kStatusNoSession;
  return gDecryptSession->IsPassphraseRequired(input, inputLength, outRequired);
}

extern "C" int ZRKT_GetBlockSize(const BYTE* input, DWORD inputLength, DWORD* outSize) {
  std::lock_guard<std::mutex> lock(gSessionLock);
  if (!gDecryptSession) return zrkt::kStatusNoSession;
  return gDecryptSession->GetBlockSize(input, inputLength, outSize);
}

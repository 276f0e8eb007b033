// A secure job's secrets and the journal: the recorder keeps the pass phrase of every
// DEVMODE and the characters of the document name out of the journal file
// (kDocFlagSecretsWithheld), the UI DLL hands them to the player on the player's
// standard input, and the player puts them back into the journal's bytes in memory
// before it plays them. A journal left behind holds neither.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mdlib/SettingsBlocks.h"

namespace journal {

struct JournalInfo;

inline constexpr size_t kPassphraseOffset = offsetof(DocumentSettingsBlock, szPassphrase);
inline constexpr size_t kPassphraseBytes = sizeof(DocumentSettingsBlock::szPassphrase);

// Zeros the pass phrase field of a DEVMODE that reaches it.
void WithholdPassphrase(BYTE* devmode, size_t size);

// Zeros memory that held a secret, in a way the optimiser keeps.
void WipeSecret(void* p, size_t n);

struct JournalSecrets {
  BYTE passphrase[kPassphraseBytes] = {};  // the field as the job's settings hold it
  std::u16string documentName;
  ~JournalSecrets();  // zeros both
};

// Their bytes on the player's input: the pass phrase field, the name's length in
// bytes (u16), the name (UTF-16). Empty when the name does not fit a journal header.
std::vector<BYTE> EncodeJournalSecrets(const JournalSecrets& secrets);
inline constexpr size_t kJournalSecretsMaxBytes = kPassphraseBytes + 2 + 0xFFFE;
// Reads them through `read`, which gives exactly the bytes asked for or false.
bool ReadJournalSecrets(const std::function<bool(BYTE*, size_t)>& read, JournalSecrets& out, std::string& error);

// Puts a journal's withheld secrets back into its bytes: a sound journal as LoadJournal
// gives it, `info` what its judgement found. A journal that withheld nothing is left
// as it is and true is answered without calling `obtain`. False with the reason when
// `obtain` fails or what it gives does not fit the journal.
bool RestoreJournalSecrets(std::vector<BYTE>& bytes, const JournalInfo& info,
                           const std::function<bool(JournalSecrets&, std::string&)>& obtain, std::string& error);

}  // namespace journal

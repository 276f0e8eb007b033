/*
 * Moves a job's pass phrase and document name around the journal instead of through it.
 * EncodeJournalSecrets lays them out as bytes, ReadJournalSecrets takes them back in the same
 * order, and RestoreJournalSecrets copies them over the blanked places that a parsed JournalInfo
 * locates. Each JournalSecrets wipes its own copy when it dies.
 */
#include "JournalSecrets.h"

#include <algorithm>
#include <cstring>

#include "JournalReader.h"

namespace journal {
void WipeSecret(void* p, size_t n) {
  // Volatile stores: the memory dies afterwards, and plain ones could be dropped.
  volatile BYTE* b = static_cast<volatile BYTE*>(p);
  while (n--) *b++ = 0;
}

void WithholdPassphrase(BYTE* devmode, size_t size) {
  // A DEVMODE that ends inside the field is left untouched.
  if (devmode != nullptr && size >= kPassphraseOffset + kPassphraseBytes)
    WipeSecret(devmode + kPassphraseOffset, kPassphraseBytes);
}

JournalSecrets::~JournalSecrets() {
  WipeSecret(passphrase, sizeof passphrase);
  if (!documentName.empty()) WipeSecret(documentName.data(), documentName.size() * sizeof(char16_t));
}

std::vector<BYTE> EncodeJournalSecrets(const JournalSecrets& secrets) {
  const size_t nameBytes = secrets.documentName.size() * 2;
  // The length travels as a u16 and counts whole UTF-16 units, so 0xFFFE bytes (32,767 characters)
  // is the longest name.
  if (nameBytes > 0xFFFE) return {};
  std::vector<BYTE> out(kPassphraseBytes + 2 + nameBytes);
  std::memcpy(out.data(), secrets.passphrase, kPassphraseBytes);
  const WORD length = WORD(nameBytes);
  std::memcpy(out.data() + kPassphraseBytes, &length, 2);
  if (nameBytes) std::memcpy(out.data() + kPassphraseBytes + 2, secrets.documentName.data(), nameBytes);
  return out;
}

bool ReadJournalSecrets(const std::function<bool(BYTE*, size_t)>& read, JournalSecrets& out, std::string& error) {
  BYTE length[2];
  if (!read(out.passphrase, kPassphraseBytes) || !read(length, 2)) {
    error = "the secure job's pass phrase did not reach the player";
    return false;
  }
  WORD nameBytes;
  std::memcpy(&nameBytes, length, 2);
  if (nameBytes % 2 != 0) {
    error = "the secure job's document name reached the player damaged";
    return false;
  }
  // Sized first so that the characters are read straight into the string the destructor wipes.
  out.documentName.assign(nameBytes / 2, u'\0');
  if (nameBytes && !read(reinterpret_cast<BYTE*>(out.documentName.data()), nameBytes)) {
    error = "the secure job's document name did not reach the player";
    return false;
  }
  return true;
}

bool RestoreJournalSecrets(std::vector<BYTE>& bytes, const JournalInfo& info,
                           const std::function<bool(JournalSecrets&, std::string&)>& obtain, std::string& error) {
  if (!(info.wFlags & kDocFlagSecretsWithheld)) return true;
  JournalSecrets secrets;
  if (!obtain(secrets, error)) return false;
  // The name is overwritten in place, so a different length would spill into the bytes behind it
  // or leave part of it blank.
  if (secrets.documentName.size() != info.documentName.size()) {
    error = "the secure job's document name handed to the player does not fit the journal";
    return false;
  }
  BYTE* j = bytes.data() + info.cbStart;
  if (!secrets.documentName.empty())
    std::memcpy(j + info.dwDocumentNameOffset, secrets.documentName.data(), secrets.documentName.size() * 2);
  auto restore = [&secrets](BYTE* devmode, size_t size) {
    if (size >= kPassphraseOffset + kPassphraseBytes)
      std::memcpy(devmode + kPassphraseOffset, secrets.passphrase, kPassphraseBytes);
  };
  restore(j + info.dwDevmodeOffset, info.cbDevmode);
  for (const JournalPageInfo& page : info.pages) {
    if (page.dwDevmodeOffset == 0) continue;
    WORD size;
    // The page record is a type byte, a u16 size at +1 and the DEVMODE from +3.
    std::memcpy(&size, j + page.dwDevmodeOffset + 1, 2);
    restore(j + page.dwDevmodeOffset + 3, size);
  }
  return true;
}

}  // namespace journal

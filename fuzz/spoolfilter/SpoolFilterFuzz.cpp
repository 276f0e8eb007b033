// Fuzz target: the secure-print spool filter, driven as the spool hook drives it, in
// buffers of 1 to 256 bytes, with the encryption kit module.
//
// An input is a kind byte, four buffer sizes (1 + each byte), a job-name length, a
// token length, then the job name, the token, 2 bytes of extra header length, the
// extra header lines and the body (the rest). The job built from them is one of:
//   0 raw: the body alone (never starting as PJL or PostScript);
//   1 private: a PJL header whose data-security line says PRIVATE with the token;
//   2 secure, not private;
//   3 plain PJL: the same header without the data-security line.
// The oracle: a secure job never shows its data-security line and reads back, through
// the decrypt tool's reader, to the job less that line (the job name's control
// characters turned to spaces); a plain PJL job comes out so, a raw job unchanged or
// refused only when its header asks to be secured.
#include <qz/platform.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "SecureJobReader.h"
#include "SpoolFilter.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kSecurityKey[] = "@PJL COMMENT VRBX DATA SECURITY";

BOOL WINAPI SinkWrite(HANDLE writer, LPVOID data, DWORD size, LPDWORD written) {
  auto* sink = static_cast<Bytes*>(writer);
  auto* p = static_cast<const uint8_t*>(data);
  if (size) sink->insert(sink->end(), p, p + size);
  *written = size;
  return TRUE;
}

// Runs the job through the filter in buffers cycling through `sizes`; false when the
// filter refused it.
bool Filter(const Bytes& job, const uint8_t sizes[4], Bytes* out) {
  SplFuncTable table{};
  table.cbSize = sizeof table;
  table.WriterWrite = SinkWrite;
  HANDLE h = SPLStartDoc(out, 1, &table);
  if (!h) std::abort();
  size_t at = 0;
  for (int i = 0; at < job.size(); ++i) {
    const size_t n = std::min<size_t>(size_t(sizes[i % 4]) + 1, job.size() - at);
    DWORD written = 0;
    if (!SPLWritePrinter(h, const_cast<uint8_t*>(job.data() + at), DWORD(n), &written)) {
      SPLAbortDoc(h);
      return false;
    }
    at += n;
  }
  return SPLEndDoc(h) != FALSE;
}

bool Contains(const Bytes& b, const char* text) {
  const size_t n = std::strlen(text);
  return std::search(b.begin(), b.end(), text, text + n) != b.end();
}

// A line of `b` that begins with `key`, before the end of the first line that enters
// the language (or anywhere when none does).
bool HeaderLine(const Bytes& b, const char* key) {
  const std::string text(b.begin(), b.end());
  const size_t enter = text.find("@PJL ENTER LANGUAGE");
  size_t end = text.size();
  for (size_t at = enter; at != std::string::npos; at = text.find("@PJL ENTER LANGUAGE", at + 1))
    if (at == 0 || text[at - 1] == '\n') {
      const size_t lf = text.find('\n', at);
      end = lf == std::string::npos ? text.size() : lf + 1;
      break;
    }
  for (size_t at = text.find(key); at != std::string::npos && at < end; at = text.find(key, at + 1))
    if (at == 0 || text[at - 1] == '\n') return true;
  return false;
}

void Fail(const char* what) {
  std::fprintf(stderr, "spool_filter_fuzz: %s\n", what);
  std::abort();
}

struct Kit {
  Kit() {
    setenv("QZ_MODULE_PATH", QZ_FUZZ_MODULE_DIR, 0);
    // Kept loaded: see the gfx_enable_fuzz target.
    LoadLibraryW(u"ZRKTdll.DLL");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qz::fuzz::Input input;
  static Kit kit;
  if (size < 7) return 0;
  const int kind = data[0] % 4;
  uint8_t sizes[4];
  std::memcpy(sizes, data + 1, 4);
  size_t nameLength = std::min<size_t>(data[5] % 40, size - 7);
  size_t tokenLength = 1 + data[6] % 9;
  size_t at = 7;
  // The job name keeps its control characters (not CR or LF, which end its line).
  std::string name(reinterpret_cast<const char*>(data + at), nameLength);
  at += nameLength;
  for (char& c : name)
    if (c == '\r' || c == '\n' || c == '"') c = '_';
  std::string token;
  for (size_t i = 0; i < tokenLength && at < size; ++i, ++at) token += "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789"[data[at] % 58];
  if (token.empty()) token = "T";
  size_t extraLength = 0;
  if (size - at >= 2) {
    extraLength = std::min<size_t>((data[at] | data[at + 1] << 8) % 2048, size - at - 2);
    at += 2;
  }
  // Extra header lines: printable text, CR and LF, never a PJL command of their own.
  std::string extra(reinterpret_cast<const char*>(data + at), extraLength);
  at += extraLength;
  for (char& c : extra)
    if (c == '@') c = '#';
    else if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n') c = ' ';
  if (!extra.empty() && extra.back() != '\n') extra += "\r\n";
  const Bytes body(data + at, data + size);

  std::string blanked = name;
  for (char& c : blanked)
    if (uint8_t(c) < 0x20) c = ' ';
  const std::string lead = "\x1b%-12345X@PJL JOB NAME=\"";
  const std::string enter = "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n";
  const std::string security =
      kind == 1 ? std::string(kSecurityKey) + "=PRIVATE\t" + token + "\r\n" : std::string(kSecurityKey) + "=ON\r\n";
  Bytes job, expectedHeader;
  if (kind == 0) {
    job = body;
    // Never PJL or PostScript by its first bytes.
    if (job.empty() || job[0] == 0x1B || job[0] == 0x01 || job[0] == '%') job.insert(job.begin(), 'R');
  } else {
    const std::string head = lead + name + "\"\r\n" + extra;
    const std::string headOut = lead + blanked + "\"\r\n" + extra;
    const std::string whole = head + (kind == 3 ? "" : security) + enter;
    job.assign(whole.begin(), whole.end());
    job.insert(job.end(), body.begin(), body.end());
    const std::string expected = headOut + enter;
    expectedHeader.assign(expected.begin(), expected.end());
  }

  Bytes out;
  const bool accepted = Filter(job, sizes, &out);
  switch (kind) {
    case 0:
      if (!accepted && !HeaderLine(job, kSecurityKey)) Fail("a raw job without a data-security line was refused");
      if (accepted && out != job) Fail("a raw job was changed");
      break;
    case 3: {
      if (!accepted) Fail("a plain PJL job was refused");
      Bytes expected = expectedHeader;
      expected.insert(expected.end(), body.begin(), body.end());
      if (out != expected) Fail("a plain PJL job came out changed");
      break;
    }
    default: {
      if (!accepted) Fail("a secure job was refused");
      if (Contains(out, kSecurityKey)) Fail("the data-security line left the filter");
      std::string error;
      const auto read = qz::DecipherSecureJob(out, token, &error);
      if (!read) Fail(("the secure job does not read back: " + error).c_str());
      if (read->header != expectedHeader) Fail("the secure job's header reads back changed");
      if (read->data != body) Fail("the secure job's data reads back changed");
      if (!body.empty() && read->dataKeyMode != (kind == 1 ? 2u : 1u)) Fail("the data is keyed as it was not asked");
    }
  }
  return 0;
}

// Fuzz target: an overlay file as the spool hook reads it. The first byte sizes the
// pieces the rest is read in; the scan must answer the same as a whole read, the
// document's bytes must lie within the file (after any leading Ctrl-Ds), a scan that
// stops where the start refuses the file must answer the same, and its
// ASCII85 text must start no line with "%" and end with "~>".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OverlayDocument.h"

namespace {

std::u16string Scan(const uint8_t* data, size_t size, size_t piece, uint64_t* carried, uint64_t* first) {
  overlaydoc::DocumentScanner s;
  for (size_t at = 0; at < size; at += piece) s.Feed(data + at, size - at < piece ? size - at : piece);
  std::u16string problem = s.Finish();
  *carried = s.carried();
  *first = s.first();
  return problem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t(data[0]) + 1;
  ++data;
  --size;
  uint64_t offset = 0, length = 0;
  const size_t header = size < overlaydoc::kDosEpsHeaderSize ? size : overlaydoc::kDosEpsHeaderSize;
  if (!overlaydoc::FindPostScript(data, header, size, &offset, &length).empty()) return 0;
  if (offset > size || length > size - offset) abort();
  uint64_t carried = 0, whole = 0, first = 0, wholeFirst = 0;
  const std::u16string problem = Scan(data + offset, length, piece, &carried, &first);
  if (Scan(data + offset, length, length ? length : 1, &whole, &wholeFirst) != problem || whole != carried ||
      wholeFirst != first)
    abort();
  if (carried > length || (problem.empty() && first >= carried)) abort();
  // A reader that stops as soon as the start shows the file is no document refuses it
  // for the same reason as one that reads it whole.
  {
    overlaydoc::DocumentScanner early;
    for (size_t at = 0; at < length && !early.Refused(); at += piece)
      early.Feed(data + offset + at, length - at < piece ? size_t(length - at) : piece);
    if (early.Refused() && problem.empty()) abort();
    if (early.Finish() != problem) abort();
  }
  std::string text;
  overlaydoc::Ascii85Writer w(&text);
  w.Write(data + offset, carried);
  w.Finish();
  if (text.size() < 3 || text.compare(text.size() - 3, 3, "~>\n") != 0 || text[0] == '%') abort();
  if (text.find("\n%") != std::string::npos) abort();
  return 0;
}

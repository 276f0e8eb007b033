/*
 * Reference LZW decoder for the tests: it reads codes of 9 to 12 bits, high bit first, rebuilds
 * the string table as it goes, and records each code and its width beside the decoded bytes. Input
 * that runs out before code 257 leaves sawEod as LzwDecoded initialises it.
 */
#include "EncoderTestSupport.h"

namespace filters_test {

LzwDecoded LzwDecodeForTest(const Bytes& in) {
  LzwDecoded out;
  std::vector<Bytes> table(4096);
  for (int i = 0; i < 256; ++i) table[i] = Bytes{static_cast<BYTE>(i)};
  int next = 258;
  int width = 9;
  int prev = -1;
  size_t bitPos = 0;
  const size_t totalBits = in.size() * 8;
  while (bitPos + width <= totalBits) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitPos) code = (code << 1) | ((in[bitPos / 8] >> (7 - bitPos % 8)) & 1);
    out.codes.push_back(code);
    out.widths.push_back(width);
    if (code == 257) {
      out.sawEod = true;
      break;
    }
    if (code == 256) {
      next = 258;
      width = 9;
      prev = -1;
      continue;
    }
    Bytes entry;
    if (code < next && (code < 256 || !table[code].empty())) {
      entry = table[code];
    } else if (code == next && prev >= 0) {
      // The code names the entry about to be added, which must be the previous string plus its own
      // first byte.
      entry = table[prev];
      entry.push_back(table[prev][0]);
    } else {
      ADD_FAILURE() << "bad LZW code " << code << " with next " << next;
      return out;
    }
    out.bytes.insert(out.bytes.end(), entry.begin(), entry.end());
    if (prev >= 0 && next < 4096) {
      table[next] = table[prev];
      table[next].push_back(entry[0]);
      ++next;
    }
    prev = code;
    // Widens one code early: once next is 511, 511 + 1 reaches 512 and the following code has 10
    // bits.
    if (next + 1 >= (1 << width) && width < 12) ++width;
  }
  return out;
}

}  // namespace filters_test

// The core's expression machine on arbitrary scripts and settings buffers.
//
// Input: the first 4 bytes are the parameter; the next byte says how many 16-byte
// steps of the input seed buffer A (the rest of it stays zero); the remaining bytes
// are the script's int32 tokens. End tokens are appended so that the run stays
// inside the input.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ExpressionMachine.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<BYTE> defaults(kSettingsBufferSize, 0x5A);
  DriverInstance instance{};
  instance.dwSettingsSize = kSettingsBufferSize;
  instance.dwOffsetPS = kPrinterBlockOffset;
  instance.dwOffsetSS = kSessionBlockOffset;
  instance.pDefaultSettings = defaults.data();

  std::vector<BYTE> a(kSettingsBufferSize, 0), b(kSettingsBufferSize, 0xFF);
  INT32 parameter = 0;
  size_t pos = 0;
  if (size >= 4) {
    std::memcpy(&parameter, data, 4);
    pos = 4;
  }
  // One byte says how much of the input seeds buffer A (in 16-byte steps).
  if (pos < size) {
    const size_t seed = std::min<size_t>(size_t(data[pos]) * 16, size - pos - 1);
    ++pos;
    std::memcpy(a.data(), data + pos, std::min(seed, a.size()));
    pos += seed;
  }
  const size_t tokens = (size - pos) / 4;
  // Two end tokens: an operand may take the first.
  std::vector<INT32> script(tokens + 2, -10);
  if (tokens) std::memcpy(script.data(), data + pos, tokens * 4);
  CoreEvaluateScript(&instance, script.data(), a.data(), b.data(), parameter);
  EvaluateScriptBounded(&instance, script.data(), tokens, a.data(), nullptr, parameter);
  return 0;
}

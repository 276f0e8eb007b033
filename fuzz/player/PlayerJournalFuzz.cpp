// Arbitrary bytes as a journal file, played on a recording GDI: the player ends with a
// status and never reads or writes outside what it was given.
#include <atomic>
#include <cstdint>
#include <vector>

#include "Player.h"
#include "RecordingGdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  player::test::RecordingGdi gdi;
  gdi.record = false;
  gdi.answers[player::ESC_JF_PAGE_EVENT] = 1;
  gdi.answers[player::ESC_JF_PAGE_WINDOW] = 1;
  player::Player p(gdi);
  std::atomic<bool> stop{false};
  if (p.CheckTrailer(std::vector<BYTE>(data, data + size))) p.Play(stop);
  p.Close();
  return 0;
}

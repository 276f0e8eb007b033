// Arbitrary bytes as a journal file, played on a recording GDI: the player ends with a
// status and never reads or writes outside what it was given.
#include <atomic>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Player.h"
#include "RecordingGdi.h"

// The work one input may ask for: the pages played, each copy and each side of a
// poster's tiles counted (a page is played again for every one). The player's own
// limit on a job's pages lets a few thousand copies of a poster through, as a printer
// takes them; played out whole they would stand for timeouts and hide a real hang.
// Past this many page events the target asks the player to stop, as a user cancelling
// the job would: what a hang looks like is a page that never ends.
constexpr unsigned kMaxPageEvents = 2000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::atomic<bool> stop{false};
  unsigned pageEvents = 0;
  player::test::RecordingGdi gdi;
  gdi.record = false;
  gdi.replies[ESC_JF_PAGE_EVENT] = [&](std::vector<BYTE>&) {
    if (++pageEvents >= kMaxPageEvents) stop = true;
    return 1;
  };
  gdi.answers[ESC_JF_PAGE_WINDOW] = 1;
  // The graphics DLL answers the job queries: a side order naming sides twice and one
  // that is not there, and a substitute for every listed character.
  gdi.replies[ESC_JF_QUERY] = [](std::vector<BYTE>& b) {
    WORD kind = 0;
    if (b.size() >= 2) std::memcpy(&kind, b.data(), 2);
    if (kind == player::kQueryDriverOrder && b.size() >= player::kDriverOrderHeadSize) {
      const DWORD entries[] = {2, 1, 2, 9};
      const DWORD n = DWORD(std::min<size_t>(4, (b.size() - player::kDriverOrderHeadSize) / 4));
      std::memcpy(b.data() + 10, &n, 4);
      std::memcpy(b.data() + player::kDriverOrderHeadSize, entries, 4 * size_t(n));
      return 1;
    }
    if (kind == player::kQuerySubstitution && b.size() >= player::kSubstitutionHeadSize) {
      for (size_t at = player::kSubstitutionHeadSize, i = 0; at + player::kSubstitutionEntrySize <= b.size();
           at += player::kSubstitutionEntrySize, ++i) {
        const WORD c = WORD('a' + i), sub = WORD('A' + i);
        const LONG keep = -1;
        std::memcpy(&b[at], &c, 2);
        std::memcpy(&b[at + 2], &sub, 2);
        std::memcpy(&b[at + 4], u"Sub", 6);
        for (size_t f = 68; f < 80; f += 4) std::memcpy(&b[at + f], &keep, 4);
        b[at + 81] = BYTE(i & 1);
      }
      return 1;
    }
    return 0;
  };
  player::Player p(gdi);
  if (p.CheckTrailer(std::vector<BYTE>(data, data + size))) p.Play(stop);
  p.Close();
  return 0;
}

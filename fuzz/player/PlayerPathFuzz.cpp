// Path data inside a path record (filled, with the copy mix) and a clip record on a
// page of a sound journal: the point stream is decoded, turned and flushed to GDI.
// Byte 0 picks the page's turning (N-up of two turns landscape pages).
#include <atomic>
#include <cstdint>
#include <vector>

#include "JournalFormat.h"
#include "PlayerTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using namespace journal;
  player::SampleJournalSpec spec =
      player::test::SampleSpec((data[0] & 1) ? player::NupSettings(2) : player::PlainSettings(), 1);
  const std::vector<BYTE> path(data + 1, data + size);
  ByteSink r;
  r.U8(JREC_PATH);
  r.U8(0x03);
  r.U16(0x0D0D);
  r.U32(0);
  r.U32(kSolidBrushBit | 0x123456);
  r.U32(0);
  r.U16(2);
  r.U32(DWORD(path.size()));
  r.Raw(path.data(), path.size());
  spec.pages[0].records = r.bytes();
  if (data[0] & 2) spec.pages[0].records.insert(spec.pages[0].records.end(), r.bytes().begin(), r.bytes().end());
  player::test::RecordingGdi gdi;
  gdi.record = false;
  player::test::PlayOn(gdi, player::BuildSampleJournal(spec));
  return 0;
}

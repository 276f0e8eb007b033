/*
 * Turns the journal's fixed records into bytes and back field by field, so struct padding never
 * reaches the stream. Writer and reader must keep the same order and widths. Readers return zeros
 * for fields past the end, so callers check the ByteReader's ok().
 */
#include "JournalFormat.h"

namespace journal {

void WriteTrailer(ByteSink& out, const JournalTrailer& t) {
  out.U32(t.dwMagic);
  out.U32(t.cPages);
  out.U32(t.dwSettingsOffset);
  out.U32(t.dwFirstPageRecordOffset);
  out.U32(t.dwBitmapTableOffset);
  out.U32(t.dwTotalLength);
}

JournalTrailer ReadTrailer(ByteReader& in) {
  JournalTrailer t{};
  t.dwMagic = in.U32();
  t.cPages = in.U32();
  t.dwSettingsOffset = in.U32();
  t.dwFirstPageRecordOffset = in.U32();
  t.dwBitmapTableOffset = in.U32();
  t.dwTotalLength = in.U32();
  return t;
}

void WritePageRecord(ByteSink& out, const JournalPageRecord& p) {
  out.U16(p.wPageNumber);
  out.U32(p.cbDrawing);
  out.U8(kPageFlags);
  out.U8(0);
  for (int i = 0; i < 4; ++i) out.U32(0);
  out.U32(p.dwFirstRecord);
  out.I16(p.sPaperSize);
  out.I16(p.sOrientation);
}

JournalPageRecord ReadPageRecord(ByteReader& in) {
  JournalPageRecord p{};
  p.wPageNumber = in.U16();
  p.cbDrawing = in.U32();
  // Passes over the flags, the zero byte and four zero words unchecked: 18 bytes, with 14 of
  // fields making kPageRecordSize, 32.
  in.Skip(2 + 16);
  p.dwFirstRecord = in.U32();
  p.sPaperSize = in.I16();
  p.sOrientation = in.I16();
  return p;
}

void WriteInsertEntry(ByteSink& out, const JournalInsertEntry& e) {
  out.I32(e.iPosition);
  out.I32(e.iPageSource);
  out.I32(e.fBothSides);
  out.I32(e.fExtraSheet);
  out.U8(e.bFlags);
  out.I16(e.sPaperSize);
  out.I16(e.sPaperSource);
  out.I32(e.iMediaType);
}

JournalInsertEntry ReadInsertEntry(ByteReader& in) {
  JournalInsertEntry e{};
  e.iPosition = in.I32();
  e.iPageSource = in.I32();
  e.fBothSides = in.I32();
  e.fExtraSheet = in.I32();
  e.bFlags = in.U8();
  e.sPaperSize = in.I16();
  e.sPaperSource = in.I16();
  e.iMediaType = in.I32();
  return e;
}

void ByteSink::Raw(const void* p, size_t n) {
  // An empty run may come with a null pointer, which memcpy must not get.
  if (n == 0) return;
  const size_t at = bytes_.size();
  // Growth may move the buffer, so `p` must not point into it.
  bytes_.resize(at + n);
  std::memcpy(bytes_.data() + at, p, n);
}

}  // namespace journal

// The drawing records of a page: each played by its type, definitions played by id,
// colour tables, escapes, and the turn of a turned page applied to record coordinates.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PlayerInternal.h"

namespace player {

using namespace journal;

namespace {

constexpr WORD kBeginPath = 4096, kEndPath = 4098;

}  // namespace

// ---------------------------------------------------------------- helpers
bool IsReplayableEscape(WORD code) {
  switch (code) {
    case 19:      // PASSTHROUGH
    case 33:      // EPSPRINTING
    case 37:      // POSTSCRIPT_DATA
    case 38:      // POSTSCRIPT_IGNORE
    case 514:     // DOWNLOADFACE
    case 4096:    // BEGIN_PATH
    case 4097:    // CLIP_TO_PATH
    case 4098:    // END_PATH
    case 4111:    // DOWNLOADHEADER
    case 4115:    // POSTSCRIPT_PASSTHROUGH
    case 4117:    // POSTSCRIPT_IDENTIFY
    case 4568:    // SPCLPASSTHROUGH2
    case 15005:
    case 32801: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------- records
bool Player::PlayPage(const LogicalPage& page, const std::atomic<bool>& stop) {
  auto it = pageAt_.find(page.record.dwFirstRecord);
  if (it == pageAt_.end()) return Fail("a page whose records are not in the journal");
  for (const JournalRecordInfo& r : info_.pages[it->second].records) {
    if (r.bType == JREC_END_PAGE) break;
    if (!PlayRecord(r.dwOffset, {r.bType, r.cbPayload})) return false;
    if (status() != kPlayerOk || stop.load()) return false;
  }
  return true;
}

bool Player::PlayRecord(DWORD at, const RecordRef& r) {
  if (at > end_ || r.payload > end_ - at - 1) return Fail("a record runs past the journal");
  ByteReader in(j_ + at + 1, r.payload);
  switch (r.type) {
    case JREC_FONT: return PlayFontRecord(in, at);
    case JREC_BRUSH: return PlayBrushRecord(in);
    case JREC_COSMETIC_PEN:
    case JREC_PEN: return PlayPenRecord(in, r.type);
    case JREC_TEXT: return PlayTextRecord(in);
    case JREC_BLIT: return PlayBitBltRecord(in);
    case JREC_COLOR_TABLE: return PlayColourTableRecord(in);
    case JREC_PATH: return PlayPathRecord(in);
    case JREC_GRADIENT: return PlayGradientRecord(in);
    case JREC_ESCAPE: return PlayEscapeRecord(in, at);
    case JREC_EPS_FIGURE: return PlayEpsFigureRecord(in);
    case JREC_CLIP: {
      int result = 0;
      if (!PlayClipRecord(in, result) || result != 0) return Fail("a clip record cannot be played");
      return true;
    }
    case JREC_TRUETYPE_FILE:
    case JREC_RESERVED10:
    case JREC_RESERVED12:
    case JREC_RESERVED13:
    case JREC_RESERVED14:
    case JREC_RESERVED39:
    case JREC_RESERVED42: return true;
    default:
      // The reader refuses unknown types; nothing unknown is ever skipped over.
      return Fail("a record of an unknown type");
  }
}

bool Player::PlayDefinition(DWORD id, BYTE wantType) {
  auto it = records_.find(id);
  const bool penWanted = wantType == JREC_PEN;
  if (it == records_.end() ||
      !(it->second.type == wantType || (penWanted && it->second.type == JREC_COSMETIC_PEN)))
    return Fail("an id that does not name a record of its kind");
  if (depth_ > 4) return Fail("definitions nested too deeply");
  ++depth_;
  bool ok;
  if (wantType == JREC_CLIP) {
    ByteReader in(j_ + id + 1, it->second.payload);
    int result = 0;
    ok = PlayClipRecord(in, result) && result == 0;
    if (!ok) Fail("a clip record cannot be played");
  } else {
    ok = PlayRecord(id, it->second);
  }
  --depth_;
  return ok;
}

const ColourTable* Player::FindColourTable(DWORD id) {
  auto it = colourTables_.find(id);
  if (it != colourTables_.end()) return &it->second;
  if (!PlayDefinition(id, JREC_COLOR_TABLE)) return nullptr;
  it = colourTables_.find(id);
  return it == colourTables_.end() ? nullptr : &it->second;
}

bool Player::PlayColourTableRecord(ByteReader& in) {
  const DWORD id = in.U32();
  const WORD count = in.U16();
  const DWORD masks = in.U32();
  if (!in.ok() || size_t(count) * 4 > in.remaining()) return Fail("a colour table runs past its record");
  if (colourTables_.count(id)) return true;
  ColourTable t;
  t.masks = masks;
  t.entries.resize(count);
  for (DWORD& e : t.entries) e = in.U32();
  colourTables_[id] = std::move(t);
  return true;
}

LONG Player::Mirrored(LONGLONG v) const { return ClampedLong(LONGLONG(rotationExtent_) - v); }

POINT Player::Turn(POINT p) const {
  if (!PageTurned()) return p;
  return (playFlags_ & kPlayTurnDirection) ? POINT{p.y, Mirrored(p.x)} : POINT{Mirrored(p.y), p.x};
}

POINT Player::TurnOffset(POINT d) const {
  if (!PageTurned()) return d;
  return (playFlags_ & kPlayTurnDirection) ? POINT{d.y, ClampedLong(-LONGLONG(d.x))}
                                           : POINT{ClampedLong(-LONGLONG(d.y)), d.x};
}

RECT Player::TurnRect(RECT r) const {
  if (!PageTurned()) return r;
  return (playFlags_ & kPlayTurnDirection) ? RECT{r.top, Mirrored(r.right), r.bottom, Mirrored(r.left)}
                                           : RECT{Mirrored(r.bottom), r.left, Mirrored(r.top), r.right};
}

// ---------------------------------------------------------------- escapes
bool Player::PlayEscapeRecord(ByteReader& in, DWORD at) {
  const WORD code = in.U16();
  const DWORD length = in.U32();
  const BYTE* data = in.Take(length);
  if (!in.ok() || (!data && length)) return Fail("an escape runs past its record");
  // Only the escapes a recorder records are sent again.
  if (!IsReplayableEscape(code)) return true;
  if (code == kDownloadFaceEscape) {
    // Inside a page the font record came earlier and has an id; a download made
    // before the document's header is played with the queued escapes.
    DWORD fontId = 0;
    if (length < kFaceDownloadHead || at == 0) return true;
    std::memcpy(&fontId, data, 4);
    return fontId == 0 || PlayFaceDownload(fontId, data, length);
  }
  if (code == kBeginPath) ++openPaths_;
  if (code == kEndPath && openPaths_ > 0) --openPaths_;
  gdi_.ExtEscape(dc_, code, int(length), reinterpret_cast<LPCSTR>(data), 0, nullptr);
  return true;
}

// An EPS figure: drawn with DrawEscape, its corners (the page's device units, 28.4
// fixed) taken as logical units of the page's window, which places and scales them in
// the page's place on the sheet as it does every other record; a turned page turns them.
bool Player::PlayEpsFigureRecord(ByteReader& in) {
  const DWORD length = in.U32();
  const BYTE* data = in.Take(length);
  if (!in.ok() || !data || length < kEpsFigureHeadSize || length > DWORD(INT_MAX))
    return Fail("an EPS figure runs past its record");
  DWORD size = 0;
  std::memcpy(&size, data, 4);
  if (size != length) return Fail("an EPS figure gives another size than its record");
  std::vector<BYTE> block(data, data + length);
  if (PageTurned()) {
    for (int i = 0; i < 3; ++i) {
      BYTE* corner = block.data() + kEpsFigureCornersAt + 8 * i;
      INT32 x = 0, y = 0;
      std::memcpy(&x, corner, 4);
      std::memcpy(&y, corner + 4, 4);
      // Turned in 28.4 units: the page's rotation extent is in whole device units.
      const LONGLONG extent = LONGLONG(rotationExtent_) * 16;
      auto mirrored = [extent](LONGLONG v) { return INT32(std::clamp<LONGLONG>(extent - v, INT32_MIN, INT32_MAX)); };
      const bool direction = (playFlags_ & kPlayTurnDirection) != 0;
      const INT32 tx = direction ? y : mirrored(y), ty = direction ? mirrored(x) : x;
      std::memcpy(corner, &tx, 4);
      std::memcpy(corner + 4, &ty, 4);
    }
  }
  // As with the application's PostScript, the printer's answer is its own: a figure
  // it does not take is left out of the sheet, not the job.
  gdi_.DrawEscape(dc_, ENCAPSULATED_POSTSCRIPT, int(length), reinterpret_cast<LPCSTR>(block.data()));
  return true;
}

// A face download: the font selected, the escape sent with the application's glyph
// list when the journal carries one (the face's own character map otherwise).
bool Player::PlayFaceDownload(DWORD fontId, const BYTE* data, DWORD length) {
  WORD output = 0;
  std::memcpy(&output, data + 4, 2);
  const bool list = length >= kFaceDownloadHead + kFaceGlyphListBytes;
  if (SelectReplayFont(fontId, nullptr)) {
    gdi_.ExtEscape(dc_, kDownloadFaceEscape, list ? int(kFaceGlyphListBytes) : 0,
                   list ? reinterpret_cast<LPCSTR>(data + kFaceDownloadHead) : nullptr, 2,
                   reinterpret_cast<LPSTR>(&output));
    ReleaseSelections();
  }
  return status() == kPlayerOk;
}

}  // namespace player

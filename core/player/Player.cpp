// The player's engine: the journal checked and laid out, the document started on a
// printer DC, every side and page printed through its page window, and the drawing
// records replayed with their cached brushes, pens, fonts and clips.
#include "Player.h"

#include <qz/platform.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "JournalCoders.h"

#ifndef CLIP_EMBEDDED
#define CLIP_EMBEDDED 0x80
#endif
#ifndef OUT_TT_ONLY_PRECIS
#define OUT_TT_ONLY_PRECIS 7
#endif

namespace player {

using namespace journal;

namespace {

constexpr int kBrushes = 1, kPens = 2, kFonts = 3;
constexpr size_t kMruCapacity = 5;
constexpr WORD kDownloadFace = 514, kBeginPath = 4096, kEndPath = 4098;

// The player whose DC the abort procedure serves (one document at a time).
std::atomic<Player*> g_abortOwner{nullptr};

BOOL CALLBACK PlayerAbortProc(HDC, int code) {
  Player* p = g_abortOwner.load();
  return p ? p->AbortCheck(code) : TRUE;
}

WORD U16At(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}

void PutU16(std::vector<BYTE>& b, size_t at, WORD v) { std::memcpy(b.data() + at, &v, 2); }
void PutU32(std::vector<BYTE>& b, size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }
void PutI32(std::vector<BYTE>& b, size_t at, LONG v) { std::memcpy(b.data() + at, &v, 4); }
void PutI64(std::vector<BYTE>& b, size_t at, LONGLONG v) { std::memcpy(b.data() + at, &v, 8); }

// The ternary raster operation of a ROP3 index (only the index is significant to
// GDI here; the named codes carry their usual low words).
DWORD TernaryRop(BYTE index) {
  switch (index) {
    case 0x00: return BLACKNESS;
    case 0xFF: return WHITENESS;
    case 0xCC: return SRCCOPY;
    case 0xF0: return PATCOPY;
    case 0x66: return SRCINVERT;
    case 0x88: return SRCAND;
    case 0xEE: return SRCPAINT;
    case 0x55: return DSTINVERT;
    case 0x5A: return PATINVERT;
    default: return DWORD(index) << 16;
  }
}

// A colour-table entry (an RGBQUAD: blue in the low byte) as a COLORREF.
COLORREF QuadColour(DWORD q) { return RGB((q >> 16) & 0xFF, (q >> 8) & 0xFF, q & 0xFF); }

int VectorAngle(double x, double y) {
  if (x == 0) return y < 0 ? 900 : 2700;
  if (y == 0) return x > 0 ? 0 : 1800;
  int a = int(std::atan2(-y, x) * 572.9577951 + 0.5);
  if (a < 0) a += 3600;
  return a;
}

}  // namespace

// ---------------------------------------------------------------- object entries
struct Player::BrushEntry {
  DWORD id = 0;
  int kind = 0;  // 0 solid, 1 hollow, 2 hatched, 3 pattern
  COLORREF colour = 0, fg = 0, bg = 0;
  WORD hatch = 0;
  DibImage pattern;
  bool mono = false;
  int angle = -1;
  HBRUSH brush = nullptr;
  std::vector<BYTE> packed;
};

struct Player::PenEntry {
  DWORD id = 0;
  DWORD style = 0;
  LONG width = 0;
  COLORREF colour = 0;
  BYTE attributes = 0;
  bool geometric = false;
  DWORD brushId = 0;
  std::vector<DWORD> entries;
  float miter = 10.0f;
  bool hasTransform = false;
  XFORM transform{};
  HPEN pen = nullptr;
};

struct Player::FontEntry {
  DWORD id = 0;
  LOGFONTW lf{};
  HFONT font = nullptr;
  int angle = -1;
  bool hasTransform = false;
  XFORM transform{};
  POINT escapement{};
  std::u16string fullName;
  // Characters the driver asks to have drawn in other fonts (a device font's), sorted,
  // and the graphics DLL's table for them, once asked: one 82-byte entry per character.
  std::vector<WORD> substitutions;
  bool tableAsked = false;
  std::vector<BYTE> table;
};

struct Player::FontFile {
  std::string ttrHost, forHost;
  std::u16string face;
  bool installed = false;
};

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

bool IsAcceptableOutputPath(const std::u16string& path) {
  if (path.empty() || path.size() > MAX_PATH) return false;
  for (char16_t c : path)
    if (c < 0x20 || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u'*' || c == u'?') return false;
  size_t rest = 0;
  if (path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') && path[1] == u':' &&
      (path[2] == u'\\' || path[2] == u'/')) {
    rest = 3;
  } else if (path.size() > 2 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'.' && path[2] != u'?') {
    rest = 2;
  } else {
    return false;
  }
  if (path.find(u':', rest) != std::u16string::npos) return false;
  // No component may be a device name (with or without an extension) or "..".
  size_t start = rest;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string part = path.substr(start, end - start);
    if (part == u"..") return false;
    std::u16string base = part.substr(0, part.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& c : base)
      if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    static const char16_t* const kDevices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"};
    for (const char16_t* d : kDevices)
      if (base == d) return false;
    if (base.size() == 4 && (base.rfind(u"COM", 0) == 0 || base.rfind(u"LPT", 0) == 0) && base[3] >= u'0' &&
        base[3] <= u'9')
      return false;
    start = end + 1;
  }
  return path.back() != u'\\' && path.back() != u'/';
}

std::u16string FormatPrompt(const std::u16string& text, int count) {
  std::u16string out;
  bool used = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!used && text[i] == u'%' && i + 1 < text.size() &&
        (text[i + 1] == u'd' || text[i + 1] == u'i' || text[i + 1] == u'u')) {
      out += qz::Widen(std::to_string(count));
      used = true;
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------- the player
Player::Player(GdiCalls& gdi, PlayerOptions options) : gdi_(gdi), options_(std::move(options)) {}

Player::~Player() { Close(); }

bool Player::Fail(const std::string& why, int status) {
  int ok = kPlayerOk;
  status_.compare_exchange_strong(ok, status);
  if (error_.empty()) error_ = why;
  return false;
}

BOOL Player::AbortCheck(int code) {
  if (code != 0) {
    int ok = kPlayerOk;
    status_.compare_exchange_strong(ok, kPlayerFailed);
    return FALSE;
  }
  return status_.load() == kPlayerOk;
}

bool Player::CheckTrailer(std::vector<BYTE> bytes) {
  file_ = std::move(bytes);
  if (file_.size() < kTrailerSize + 1 + kDocHeaderSize) return false;
  ByteReader tail(file_.data() + file_.size() - kTrailerSize, kTrailerSize);
  const JournalTrailer t = ReadTrailer(tail);
  if (t.dwMagic != kTrailerMagic) return false;
  if (t.dwTotalLength > file_.size() || (t.dwTotalLength != 0 && t.dwTotalLength < kTrailerSize + 1 + kDocHeaderSize))
    return false;
  const size_t base = t.dwTotalLength ? file_.size() - t.dwTotalLength : 0;
  trailerChecked_ = true;
  if (file_[base] == JREC_DOC_HEADER) hidden_ = (U16At(&file_[base + 1 + DHF_Flags]) & kDocFlagHidePlayer) != 0;
  return true;
}

bool Player::ReadDevmode(const DevmodeRef& ref, std::vector<BYTE>& full, DEVMODEW& pub) const {
  if (ref.size < 72 || ref.offset > end_ || ref.size > end_ - ref.offset) return false;
  const BYTE* p = j_ + ref.offset;
  const WORD dmSize = U16At(p + 68), dmExtra = U16At(p + 70);
  // A DEVMODE shorter than its own header says is refused.
  if (dmSize < 72 || size_t(dmSize) + dmExtra > ref.size) return false;
  const size_t pubSize = std::max<size_t>(dmSize, sizeof(DEVMODEW));
  full.assign(pubSize + dmExtra, 0);
  std::memcpy(full.data(), p, dmSize);
  std::memcpy(full.data() + pubSize, p + dmSize, dmExtra);
  PutU16(full, 68, WORD(pubSize));
  std::memcpy(&pub, full.data(), sizeof(DEVMODEW));
  // The replayed job goes to the rendering core, not into another journal.
  pub.dmFields |= kReplayMarkerFields;
  pub.dmDisplayFlags = kReplayMarkerFlags;
  pub.dmDisplayFrequency = kReplayMarkerFrequency;
  std::memcpy(full.data(), &pub, sizeof(DEVMODEW));
  return true;
}

bool Player::Metrics(const DevmodeRef& ref, SHORT paper, SHORT orientation, SHORT source, DeviceMetrics& out) {
  std::vector<BYTE> full;
  DEVMODEW dm{};
  if (!ReadDevmode(ref, full, dm)) return false;
  dm.dmPaperSize = paper;
  dm.dmOrientation = orientation;
  dm.dmDefaultSource = source;
  dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_DEFAULTSOURCE;
  std::memcpy(full.data(), &dm, sizeof dm);
  auto it = metricsCache_.find(full);
  if (it != metricsCache_.end()) {
    out = it->second;
    return true;
  }
  if (ic_) gdi_.DeleteDC(ic_);
  ic_ = gdi_.CreateICW(info_.printerName.c_str(), reinterpret_cast<const DEVMODEW*>(full.data()));
  if (!ic_) return false;
  DeviceMetrics m;
  m.resX = gdi_.GetDeviceCaps(ic_, LOGPIXELSX);
  m.resY = gdi_.GetDeviceCaps(ic_, LOGPIXELSY);
  m.printW = gdi_.GetDeviceCaps(ic_, HORZRES);
  m.printH = gdi_.GetDeviceCaps(ic_, VERTRES);
  m.physW = gdi_.GetDeviceCaps(ic_, PHYSICALWIDTH);
  m.physH = gdi_.GetDeviceCaps(ic_, PHYSICALHEIGHT);
  m.left = gdi_.GetDeviceCaps(ic_, PHYSICALOFFSETX);
  m.top = gdi_.GetDeviceCaps(ic_, PHYSICALOFFSETY);
  m.right = m.physW - m.printW - m.left;
  m.bottom = m.physH - m.printH - m.top;
  if (m.resX <= 0 || m.resY <= 0 || m.printW <= 0 || m.printH <= 0 || m.physW < m.printW || m.physH < m.printH)
    return false;
  metricsCache_[full] = m;
  out = m;
  return true;
}

int Player::Play(const std::atomic<bool>& stop) {
  std::string why;
  if (!trailerChecked_) return Fail("not a journal"), status();
  if (!ParseJournal(file_.data(), file_.size(), info_, why)) return Fail("the journal is damaged: " + why), status();
  j_ = file_.data() + info_.cbStart;
  end_ = info_.trailer.dwTotalLength - DWORD(kTrailerSize);
  if (j_[1 + DHF_Major] != kDocHeaderMajor || j_[1 + DHF_Minor] != kDocHeaderMinor)
    return Fail("the journal is of another version"), status();
  for (size_t i = 0; i < info_.pages.size(); ++i) {
    pageAt_[info_.pages[i].record.dwFirstRecord] = i;
    for (const JournalRecordInfo& r : info_.pages[i].records) records_[r.dwOffset] = {r.bType, r.cbPayload};
  }
  if (!PlayDocumentHeader() || !StartPlaybackDocument()) return status();
  PlaySides(stop);
  return status();
}

bool Player::PlayDocumentHeader() {
  const BYTE* h = j_ + 1;
  headerFlags_ = U16At(h + DHF_Flags);
  DWORD at = 1 + DWORD(kDocHeaderSize) + U16At(h + DHF_ReservedLength);
  for (size_t f : {DHF_PrinterName, DHF_PortName, DHF_OutputName, DHF_DocumentName, DHF_AppName}) at += U16At(h + f);
  docDevmode_ = DevmodeRef{at, info_.cbDevmode};
  queuedAt_ = at + info_.cbDevmode;
  queuedLength_ = info_.cbQueuedEscapes;
  if (info_.printerName.empty()) return Fail("the journal names no printer");
  if (!info_.outputName.empty() && !IsAcceptableOutputPath(info_.outputName))
    return Fail("the journal's output file is not an absolute file path");

  // The tail's settings and the page layout.
  std::memcpy(layout_.jfs.b, info_.abSettings, sizeof layout_.jfs.b);
  layout_.sheetCopies = std::max<DWORD>(1, info_.dwSheetCopies);
  layout_.pageRepeat = std::max<WORD>(1, info_.wPageRepeat);
  layout_.nupPortrait = info_.nupOrderPortrait;
  layout_.nupLandscape = info_.nupOrderLandscape;
  layout_.inserts = info_.inserts;
  layout_.docDevmode = docDevmode_;
  std::vector<JournalPageSource> sources;
  for (const JournalPageInfo& p : info_.pages) {
    JournalPageSource s{p.record, {}};
    if (p.dwDevmodeOffset) s.devmode = DevmodeRef{p.dwDevmodeOffset + 3, U16At(j_ + p.dwDevmodeOffset + 1)};
    sources.push_back(s);
  }
  LayoutHost host;
  host.readDevmode = [this](const DevmodeRef& ref, DEVMODEW& out) {
    std::vector<BYTE> full;
    return ReadDevmode(ref, full, out);
  };
  host.metrics = [this](const DevmodeRef& ref, SHORT paper, SHORT orientation, SHORT source, DeviceMetrics& out) {
    return Metrics(ref, paper, orientation, source, out);
  };
  host.driverOrder = [this](const PrintSide& first, DWORD sides, std::vector<DWORD>& order) {
    return QueryDriverOrder(first, sides, order);
  };
  const bool built = BuildPageList(layout_, sources, host) && BuildSheetList(layout_, host);
  if (ic_) gdi_.DeleteDC(ic_);
  ic_ = nullptr;
  metricsCache_.clear();
  if (!built) return Fail("the pages cannot be laid out: " + layout_.error);
  if (layout_.sides.empty()) return Fail("the journal has no pages to print");

  // The document's DC.
  std::vector<BYTE> full;
  DEVMODEW dm{};
  if (!ReadDevmode(docDevmode_, full, dm)) return Fail("the document DEVMODE is malformed");
  const PrintSide& first = layout_.sides.front();
  dm.dmOrientation = first.orientation;
  dm.dmCopies = first.copies;
  dm.dmPaperSize = first.pagePaper;
  std::memcpy(full.data(), &dm, sizeof dm);
  dc_ = gdi_.CreateDCW(info_.printerName.c_str(), reinterpret_cast<const DEVMODEW*>(full.data()));
  if (!dc_) return Fail("no DC for the journal's printer");
  g_abortOwner.store(this);
  gdi_.SetAbortProc(dc_, PlayerAbortProc);
  if (!info_.appName.empty()) {
    std::vector<BYTE> app(kAppInfoSize, 0);
    const size_t n = std::min<size_t>(info_.appName.size(), 63);
    std::memcpy(app.data(), info_.appName.data(), 2 * n);
    for (int k = 0; k < 4; ++k) PutU32(app, 128 + 4 * k, info_.awAppVersion[k]);
    gdi_.ExtEscape(dc_, ESC_JF_APP_INFO, int(app.size()), reinterpret_cast<LPCSTR>(app.data()), int(app.size()),
                   reinterpret_cast<LPSTR>(app.data()));
  }
  return true;
}

bool Player::QueryDriverOrder(const PrintSide& first, DWORD sides, std::vector<DWORD>& order) {
  order.clear();
  // The sheet list is built before the document's DC exists: the query goes to an
  // information context on the first side's DEVMODE.
  HDC target = dc_;
  if (!target) {
    std::vector<BYTE> full;
    DEVMODEW dm{};
    if (!ReadDevmode(first.devmode, full, dm)) return false;
    dm.dmPaperSize = first.pagePaper;
    dm.dmOrientation = first.orientation;
    dm.dmFields |= DM_PAPERSIZE | DM_ORIENTATION;
    std::memcpy(full.data(), &dm, sizeof dm);
    if (ic_) gdi_.DeleteDC(ic_);
    ic_ = gdi_.CreateICW(info_.printerName.c_str(), reinterpret_cast<const DEVMODEW*>(full.data()));
    if (!ic_) return false;
    target = ic_;
  }
  const DWORD capacity = DWORD(std::min<ULONGLONG>(std::max<ULONGLONG>(2, 2ull * sides), kMaxLayoutPages));
  std::vector<BYTE> block(kDriverOrderHeadSize + 4 * size_t(capacity), 0);
  PutU16(block, 0, kQueryDriverOrder);
  PutU32(block, 2, sides);
  PutU32(block, 6, capacity);
  const int size = int(block.size());
  if (gdi_.ExtEscape(target, ESC_JF_QUERY, size, reinterpret_cast<LPCSTR>(block.data()), size,
                     reinterpret_cast<LPSTR>(block.data())) <= 0)
    return false;
  DWORD count = 0;
  std::memcpy(&count, block.data() + 10, 4);
  // An answer that claims more entries than the block holds is refused.
  if (count == 0 || count > capacity) return false;
  order.resize(count);
  std::memcpy(order.data(), block.data() + kDriverOrderHeadSize, 4 * size_t(count));
  return true;
}

bool Player::StartPlaybackDocument() {
  gdi_.SetICMMode(dc_, ICM_OFF);
  // Queued escapes, each inside its block.
  if (queuedLength_) {
    if (queuedAt_ > end_ || queuedLength_ > end_ - queuedAt_) return Fail("queued escapes run past the journal");
    ByteReader block(j_ + queuedAt_, queuedLength_);
    while (block.remaining() > 0 && status() == kPlayerOk) {
      const size_t start = block.pos();
      block.Skip(2);
      const DWORD length = block.U32();
      if (!block.ok() || length > block.remaining()) return Fail("a queued escape overshoots its block");
      block.Seek(start);
      ByteReader one(j_ + queuedAt_ + start, kQueuedEscapeHeadSize + length);
      block.Skip(kQueuedEscapeHeadSize + length);
      PlayEscapeRecord(one, 0);
    }
  }
  const std::u16string datatype = u"Raw";
  DOCINFOW doc{sizeof(DOCINFOW), info_.documentName.c_str(),
               info_.outputName.empty() ? nullptr : info_.outputName.c_str(), datatype.c_str(), 0};
  if (gdi_.StartDoc(dc_, &doc) <= 0)
    return Fail("the document cannot be started",
                GetLastError() == ERROR_PRINT_CANCELLED ? kPlayerCancelled : kPlayerFailed);
  docStarted_ = true;
  pageOpen_ = false;
  DWORD v = DWORD(layout_.totalSides);
  gdi_.ExtEscape(dc_, ESC_JF_TOTAL_PAGES, 4, reinterpret_cast<LPCSTR>(&v), 4, reinterpret_cast<LPSTR>(&v));
  v = DWORD(layout_.sidesPerCopy);
  gdi_.ExtEscape(dc_, ESC_JF_DOC_PAGES, 4, reinterpret_cast<LPCSTR>(&v), 4, reinterpret_cast<LPSTR>(&v));
  return true;
}

// ---------------------------------------------------------------- sides and pages
bool Player::PlaySides(const std::atomic<bool>& stop) {
  const PrintSide* previous = nullptr;
  for (size_t i = 0; i < layout_.sides.size(); ++i) {
    if (stop.load() || status() != kPlayerOk) return false;
    const PrintSide& side = layout_.sides[i];
    side_ = &side;
    if (!ResetSideDevice(side, previous)) return false;
    SendSideEscapes(side, previous, i == 0);
    previous = &side;
    BeginSide(side);
    if (side.flags & PS_Blank || side.pages.empty()) {
      pageOpen_ = true;
      EndLogicalPage(side, LogicalPage{}, true, 1);
      continue;
    }
    for (size_t k = 0; k < side.pages.size(); ++k) {
      if (stop.load() || status() != kPlayerOk) return false;
      const LogicalPage& page = layout_.pages[size_t(side.pages[k])];
      const bool last = k + 1 == side.pages.size();
      playFlags_ = (playFlags_ & ~DWORD(7)) | ((page.flags >> 1) & 7);
      rotationExtent_ = page.rotationExtent;
      scaleX_ = page.scaleX;
      scaleY_ = page.scaleY;
      pageOpen_ = true;
      if (page.flags & LP_Blank) {
        EndLogicalPage(side, page, last, int(k + 1));
        continue;
      }
      shift_ = POINT{0, 0};
      if (layout_.Booklet() && !(side.flags & PS_Separate) && !side.insert) {
        LONG shift = layout_.U16(JFS_BookletGutter) / 2;
        const LONG g = layout_.U16(JFS_SignatureSize);
        if (g != 0) {
          const LONG sheets = g / 4;
          if (sheets == 0) return Fail("a booklet signature under four pages");
          shift += LONG(layout_.U16(JFS_BookletCreep)) * (sheets - (side.sheetIndex % sheets) - 1);
        }
        if (k == 0) shift = -shift;
        shift = ConvertDistance(layout_, shift, side.m.resX);
        shift_ = side.orientation == DMORIENT_PORTRAIT ? POINT{0, shift} : POINT{shift, 0};
      }
      BeginLogicalPage(side, page, int(k + 1));
      if (status() != kPlayerOk) return false;
      PlayPage(page, stop);
      EndLogicalPage(side, page, last, int(k + 1));
    }
  }
  return status() == kPlayerOk;
}

bool Player::ResetSideDevice(const PrintSide& side, const PrintSide* previous) {
  // The DC was made for the first side (an insert may still ask for its own source).
  if (previous == nullptr && !side.insert) return true;
  if (previous && previous->devmode.offset == side.devmode.offset && previous->pagePaper == side.pagePaper &&
      previous->orientation == side.orientation && previous->copies == side.copies && previous->media == side.media &&
      (!side.insert || (previous->paper == side.paper && previous->source == side.source)))
    return true;
  std::vector<BYTE> full;
  DEVMODEW dm{};
  if (!ReadDevmode(side.devmode, full, dm)) return Fail("a side DEVMODE is malformed");
  if (side.insert) {
    dm.dmPaperSize = side.paper;
    dm.dmDefaultSource = side.source;
    dm.dmFields |= DM_PAPERSIZE | DM_DEFAULTSOURCE;
  } else {
    dm.dmPaperSize = side.pagePaper;
    dm.dmFields |= DM_PAPERSIZE;
  }
  dm.dmMediaType = side.media;
  dm.dmOrientation = side.orientation;
  dm.dmCopies = side.copies;
  dm.dmFields |= DM_MEDIATYPE | DM_ORIENTATION | DM_COPIES;
  std::memcpy(full.data(), &dm, sizeof dm);
  if (!gdi_.ResetDCW(dc_, reinterpret_cast<const DEVMODEW*>(full.data()))) return Fail("the DC cannot be reset");
  gdi_.SetAbortProc(dc_, PlayerAbortProc);
  return true;
}

void Player::SendSideEscapes(const PrintSide& side, const PrintSide* previous, bool first) {
  auto send = [&](int code, std::initializer_list<DWORD> values) {
    std::vector<DWORD> v(values);
    gdi_.ExtEscape(dc_, code, int(4 * v.size()), reinterpret_cast<LPCSTR>(v.data()), int(4 * v.size()),
                   reinterpret_cast<LPSTR>(v.data()));
  };
  if (first || side.setNumber != previous->setNumber) send(ESC_JF_SHEET_CHANGE, {0, DWORD(side.setNumber + 1)});
  const bool blank = side.flags & PS_Blank;
  if (first || blank != bool(previous->flags & PS_Blank)) send(ESC_JF_SHEET_CHANGE, {1, blank ? 1u : 0u});
  send(ESC_JF_SHEET_INFO, {DWORD(side.copyNumber + 1), DWORD(side.sideNumber)});
  const int separate = (side.flags & PS_Separate) ? 1 : 0;
  if (separate != separateSent_) {
    separateSent_ = separate;
    send(ESC_JF_SHEET_DUPLEX, {DWORD(separate)});
  }
  if (side.flags & PS_Prompt) ShowManualDuplexPrompt(sheetsPrinted_);
}

void Player::ShowManualDuplexPrompt(int count) {
  std::u16string text;
  if (layout_.FlagA(kJfaPromptText)) {
    text = qz::Widen(info_.promptText);
  } else {
    const UINT id = layout_.FlagA(kJfaPromptId) ? UINT(info_.dwPromptId) : 805;
    WCHAR buffer[512] = {};
    if (options_.languageModule && LoadStringW(options_.languageModule, id, buffer, 512) > 0) text = buffer;
    else text = u"String 203 not found";
  }
  gdi_.ExtEscape(dc_, ESC_JF_DUPLEX_PAUSE, 0, nullptr, 0, nullptr);
  const std::u16string shown = FormatPrompt(text, count);
  MessageBoxW(options_.window, shown.c_str(), info_.documentName.c_str(), MB_OK);
}

void Player::BeginSide(const PrintSide& side) {
  if (!(headerFlags_ & kDocFlagRawDataFirst)) gdi_.StartPage(dc_);
  gdi_.SetICMMode(dc_, ICM_OFF);
  SetSideMapping(side);
  SendEvent(kEventSideStart, side, nullptr, 0);
}

void Player::BeginLogicalPage(const PrintSide& side, const LogicalPage& page, int cell) {
  SetSideMapping(side);
  SendEvent(kEventPageAboutToStart, side, &page, cell);
  SetPageWindow(side, page);
  SendEvent(kEventPageStart, side, &page, cell);
}

void Player::EndLogicalPage(const PrintSide& side, const LogicalPage& page, bool lastOnSide, int cell) {
  if (!pageOpen_ || !dc_) return;
  selectedClip_ = definedClip_ = 0;
  gdi_.SelectClipRgn(dc_, nullptr);
  if (clipRegion_) DeleteObject(clipRegion_);
  clipRegion_ = nullptr;
  if (cellClip_) gdi_.SelectClipRgn(dc_, cellClip_);
  const bool blank = (side.flags & PS_Blank) || (page.flags & LP_Blank) || side.pages.empty();
  if (!blank) SendEvent(kEventPageEndInWindow, side, &page, cell);
  if (pageWindowSupport_ >= 0) gdi_.ExtEscape(dc_, ESC_JF_PAGE_WINDOW, 0, nullptr, 0, nullptr);
  if (pageOffsetsSupport_ >= 0) gdi_.ExtEscape(dc_, ESC_JF_PAGE_OFFSETS, 0, nullptr, 0, nullptr);
  SetSideMapping(side);
  if (!blank) SendEvent(kEventPageEnd, side, &page, cell);
  if (lastOnSide) {
    if (!(side.flags & PS_Separate)) sheetsPrinted_ += side.copies;
    SendEvent(kEventSideEnd, side, nullptr, 0);
    if (!(headerFlags_ & kDocFlagRawDataFirst) && gdi_.EndPage(dc_) <= 0)
      Fail("a page cannot be ended", GetLastError() == ERROR_PRINT_CANCELLED ? kPlayerCancelled : kPlayerFailed);
  }
  pageOpen_ = false;
}

void Player::SetSideMapping(const PrintSide& side) {
  gdi_.SetMapMode(dc_, MM_ISOTROPIC);
  gdi_.SetWindowOrgEx(dc_, 0, 0, nullptr);
  gdi_.SetWindowExtEx(dc_, side.m.printW, side.m.printH, nullptr);
  gdi_.SetViewportOrgEx(dc_, 0, 0, nullptr);
  gdi_.SetViewportExtEx(dc_, side.m.printW, side.m.printH, nullptr);
  if (cellClip_) {
    gdi_.SelectClipRgn(dc_, nullptr);
    DeleteObject(cellClip_);
    cellClip_ = nullptr;
  }
}

void Player::SetPageWindow(const PrintSide&, const LogicalPage& page) {
  if (page.winExt.cx <= 0 || page.winExt.cy <= 0 || page.vpExt.cx <= 0 || page.vpExt.cy <= 0) {
    Fail("a page window without a size");
    return;
  }
  const bool turned180 = page.flags & LP_Turn180;
  gdi_.SetMapMode(dc_, MM_ISOTROPIC);
  if (turned180) {
    gdi_.SetWindowOrgEx(dc_, page.winExt.cx, page.winExt.cy, nullptr);
    gdi_.SetWindowExtEx(dc_, page.winExt.cx, page.winExt.cy, nullptr);
    gdi_.ScaleWindowExtEx(dc_, -1, 1, -1, 1, nullptr);
  } else {
    gdi_.SetWindowOrgEx(dc_, 0, 0, nullptr);
    gdi_.SetWindowExtEx(dc_, page.winExt.cx, page.winExt.cy, nullptr);
  }
  gdi_.SetViewportOrgEx(dc_, shift_.x + page.vpOrg.x, shift_.y + page.vpOrg.y, nullptr);
  gdi_.SetViewportExtEx(dc_, page.vpExt.cx, page.vpExt.cy, nullptr);
  HRGN clip = CreateRectRgn(page.clip.left + shift_.x, page.clip.top + shift_.y, page.clip.right + shift_.x,
                            page.clip.bottom + shift_.y);
  gdi_.SelectClipRgn(dc_, clip);
  if (cellClip_) DeleteObject(cellClip_);
  cellClip_ = clip;
  SIZE vp{}, win{};
  gdi_.GetViewportExtEx(dc_, &vp);
  gdi_.GetWindowExtEx(dc_, &win);
  if (win.cx == 0 || win.cy == 0) {
    Fail("a page window without a size");
    return;
  }
  const LONGLONG sx = (LONGLONG(std::llabs(vp.cx)) << 32) / std::llabs(win.cx);
  const LONGLONG sy = (LONGLONG(std::llabs(vp.cy)) << 32) / std::llabs(win.cy);
  if (pageWindowSupport_ >= 0) {
    std::vector<BYTE> b(kPageWindowSize, 0);
    LONGLONG m11 = sx, m12 = 0, m21 = 0, m22 = sy;
    LONG x0 = page.vpOrg.x + shift_.x, y0 = page.vpOrg.y + shift_.y;
    LONG x1 = page.boxOrg.x + shift_.x, y1 = page.boxOrg.y + shift_.y + page.boxExt.cy;
    if (turned180) {
      m11 = -sx;
      m22 = -sy;
      x0 += page.vpExt.cx;
      y0 += page.vpExt.cy;
      x1 += page.boxExt.cx;
      y1 = page.boxOrg.y + shift_.y;
    } else if (page.flags & LP_Turned) {
      m11 = m22 = 0;
      if (page.flags & LP_TurnDirection) {
        m12 = -sx;
        m21 = sy;
        y0 += page.vpExt.cy;
        x1 += page.boxExt.cx;
      } else {
        m12 = sx;
        m21 = -sy;
        x0 += page.vpExt.cx;
        y1 -= page.boxExt.cy;
      }
    }
    PutI64(b, 0, m11);
    PutI64(b, 8, m12);
    PutI64(b, 16, m21);
    PutI64(b, 24, m22);
    PutI32(b, 32, x0);
    PutI32(b, 36, y0);
    PutI32(b, 40, x1);
    PutI32(b, 44, y1);
    const int r = gdi_.ExtEscape(dc_, ESC_JF_PAGE_WINDOW, int(b.size()), reinterpret_cast<LPCSTR>(b.data()), 0,
                                 nullptr);
    pageWindowSupport_ = r > 0 ? 1 : -1;
  }
  if (pageOffsetsSupport_ >= 0) {
    std::vector<BYTE> b(kPageOffsetsSize, 0);
    PutI32(b, 0, page.clip.left + shift_.x);
    PutI32(b, 4, page.clip.top + shift_.y);
    PutI32(b, 8, page.clip.right + shift_.x);
    PutI32(b, 12, page.clip.bottom + shift_.y);
    PutI32(b, 16, page.m.left);
    PutI32(b, 20, page.m.bottom);
    PutI32(b, 24, page.m.left + page.m.printW);
    PutI32(b, 28, page.m.bottom + page.m.printH);
    const int r = gdi_.ExtEscape(dc_, ESC_JF_PAGE_OFFSETS, int(b.size()), reinterpret_cast<LPCSTR>(b.data()), 0,
                                 nullptr);
    pageOffsetsSupport_ = r > 0 ? 1 : -1;
  }
}

void Player::SendEvent(WORD event, const PrintSide& side, const LogicalPage* page, int cell) {
  const bool blankSide = (side.flags & PS_Blank) || side.pages.empty();
  if (event == kEventSideStart && !blankSide) DrawSideBorders(side);
  if (event == kEventPageAboutToStart && page) DrawPageBorders(side, *page);
  if (playFlags_ & 0x40) return;
  std::vector<BYTE> b(kPageEventSize, 0);
  PutU32(b, 0, DWORD(kPageEventSize));
  PutU16(b, 4, 21);
  PutU16(b, 12, event);
  b[16] = (side.flags & PS_Back) ? 0xFF : 0;
  if (!page) {
    PutU16(b, 14, (!blankSide && (side.flags & PS_Turn180)) ? 180 : 0);
    PutU32(b, 17, DWORD(side.grid.scale));
    PutU16(b, 21, WORD(side.grid.rows));
    PutU16(b, 23, WORD(side.grid.cols));
    PutU32(b, 25, DWORD(side.grid.cellW));
    PutU32(b, 29, DWORD(side.grid.cellH));
  } else {
    const bool poster = page->tilesAcross * page->tilesDown > 1;
    PutU16(b, 14, (page->flags & LP_Turn180) ? 180 : 0);
    PutU32(b, 17, DWORD(page->scaleX));
    PutU16(b, 21, (page->flags & LP_Turned) ? ((page->flags & LP_TurnDirection) ? 90 : 270) : 0);
    PutU16(b, 23, WORD(poster ? page->tile + 1 : cell));
    PutU16(b, 25, page->number < 0 ? 0xFFFF : WORD(page->number));
    PutU16(b, 27, WORD(poster ? 1 : std::min<ULONGLONG>(0xFFFF, layout_.PagesPerSide())));
    PutU16(b, 29, WORD(poster ? page->tilesAcross * page->tilesDown : 1));
    PutU32(b, 31, DWORD(page->rotationExtent));
    PutI32(b, 35, page->vpOrg.x);
    PutI32(b, 39, page->vpOrg.y);
    PutI32(b, 43, page->vpOrg.x + page->vpExt.cx);
    PutI32(b, 47, page->vpOrg.y + page->vpExt.cy);
    if (event == kEventPageAboutToStart || event == kEventPageEnd) {
      PutI32(b, 51, page->margins.left);
      PutI32(b, 55, page->margins.top);
      PutI32(b, 59, page->margins.right);
      PutI32(b, 63, page->margins.bottom);
    }
  }
  // The receiver keeps the events coming by answering; on this platform the answer
  // is the escape's result (a 32-bit cell address cannot travel in the block).
  std::vector<BYTE> out(b);
  const int r = gdi_.ExtEscape(dc_, ESC_JF_PAGE_EVENT, int(b.size()), reinterpret_cast<LPCSTR>(b.data()),
                               int(out.size()), reinterpret_cast<LPSTR>(out.data()));
  if (r <= 0) playFlags_ |= 0x40;
}

// ---------------------------------------------------------------- borders
void Player::DrawCellFrames(const PrintSide& side, LONG rows, LONG cols, POINT origin, LONG cellW, LONG cellH,
                            BYTE cls, BYTE kind, bool outside) {
  auto conv = [&](size_t at) {
    LONG d = ConvertDistance(layout_, layout_.I16(at), side.m.resX);
    if (layout_.FlagB(kJfbScaledBorders)) d = LONG(LONGLONG(d) * layout_.borderScale / 1000);
    return std::max<LONG>(1, d);
  };
  const SHORT lineStyle = layout_.I16(JFS_BorderLineStyle);
  auto pen = [&](LONG width) {
    DWORD style = lineStyle == 3 ? PS_DASH : lineStyle == 4 ? PS_DOT : lineStyle == 5 ? PS_DASHDOT
                  : lineStyle == 6 ? PS_DASHDOTDOT : PS_SOLID;
    if (width != 1 || style == PS_SOLID) style |= PS_GEOMETRIC | PS_ENDCAP_FLAT;
    LOGBRUSH lb{BS_SOLID, COLORREF(layout_.jfs.U16(JFS_BorderColour) | DWORD(layout_.jfs.U16(JFS_BorderColour + 2)) << 16), 0};
    return ExtCreatePen(style, DWORD(width), &lb, 0, nullptr);
  };
  gdi_.SaveDC(dc_);
  gdi_.SetROP2(dc_, R2_COPYPEN);
  const LONG b = kind == 3 ? 1 : conv(JFS_FrameWidth), e = b / 2;
  HPEN framePen = pen(b);
  HGDIOBJ old = gdi_.SelectObject(dc_, framePen);
  const LONG stepX = outside ? cellW + b : cellW, stepY = outside ? cellH + b : cellH;
  const LONG sx = outside ? origin.x - e : origin.x + e, sy = outside ? origin.y - e : origin.y + e;
  for (LONG i = 0; i <= cols; ++i) {
    if (cls == 0x04 && (i == 0 || i == cols)) continue;
    gdi_.MoveToEx(dc_, sx + i * stepX, sy - e, nullptr);
    gdi_.LineTo(dc_, sx + i * stepX, sy + rows * stepY + e);
  }
  for (LONG j = 0; j <= rows; ++j) {
    if (cls == 0x04 && (j == 0 || j == rows)) continue;
    gdi_.MoveToEx(dc_, sx - e, sy + j * stepY, nullptr);
    gdi_.LineTo(dc_, sx + cols * stepX + e, sy + j * stepY);
  }
  if (cls == 0x02 && !(outside == false && kind == 3)) {
    const LONG s = conv(JFS_SecondWidth), r = conv(JFS_ShadowOffset), o = s / 2;
    HPEN shadow = pen(s);
    gdi_.SelectObject(dc_, shadow);
    const LONG X = origin.x, Y = origin.y, W = cellW, H = cellH;
    if (playFlags_ & 4) {
      gdi_.MoveToEx(dc_, X - o, Y - r - o - b, nullptr);
      gdi_.LineTo(dc_, X - o, Y - r + H);
      gdi_.MoveToEx(dc_, X - r - o - b, Y - o, nullptr);
      gdi_.LineTo(dc_, X - r + W, Y - o);
    } else {
      gdi_.MoveToEx(dc_, X + W + b + o, Y + r, nullptr);
      gdi_.LineTo(dc_, X + W + b + o, Y + r + H + b + o);
      gdi_.MoveToEx(dc_, X + r, Y + H + b + o, nullptr);
      gdi_.LineTo(dc_, X + r + W + b + o, Y + H + b + o);
    }
    gdi_.SelectObject(dc_, framePen);
    DeleteObject(shadow);
  }
  gdi_.SelectObject(dc_, old);
  DeleteObject(framePen);
  gdi_.RestoreDC(dc_, -1);
}

void Player::DrawSideBorders(const PrintSide& side) {
  if (!layout_.FlagA(kJfaBorders) || layout_.I16(JFS_BorderLineStyle) == 1) return;
  if ((side.flags & PS_Back) && layout_.I16(JFS_BackSideRule) == 22) return;
  if ((side.flags & PS_Separate) && side.insert) return;
  const WORD option = layout_.U16(JFS_BorderOptionWord);
  const BYTE kind = BYTE(option), cls = BYTE(option >> 8);
  if (!(kind & 1) || (cls != 0x01 && cls != 0x02 && cls != 0x04)) return;
  DrawCellFrames(side, side.grid.rows, side.grid.cols, POINT{0, 0}, side.grid.cellW, side.grid.cellH, cls, kind,
                 false);
}

void Player::DrawPageBorders(const PrintSide& side, const LogicalPage& page) {
  if (!layout_.FlagA(kJfaBorders) || layout_.I16(JFS_BorderLineStyle) == 1) return;
  if ((side.flags & PS_Back) && layout_.I16(JFS_BackSideRule) == 22) return;
  if ((side.flags & PS_Separate) && side.insert) return;
  const WORD option = layout_.U16(JFS_BorderOptionWord);
  const BYTE kind = BYTE(option), cls = BYTE(option >> 8);
  if (!(kind & 2)) return;
  const POINT origin{page.border.left, page.border.top};
  const LONG w = page.border.right - page.border.left, h = page.border.bottom - page.border.top;
  if (cls == 0x01 || cls == 0x02) {
    DrawCellFrames(side, 1, 1, origin, w, h, cls, kind, true);
    return;
  }
  if (cls != 0x10 && cls != 0x20) return;
  auto conv = [&](size_t at) {
    LONG d = ConvertDistance(layout_, layout_.I16(at), side.m.resX);
    if (layout_.FlagB(kJfbScaledBorders)) d = LONG(LONGLONG(d) * layout_.borderScale / 1000);
    return std::max<LONG>(1, d);
  };
  const LONG b = conv(JFS_FrameWidth), e = b / 2, L = conv(JFS_SecondWidth), O = conv(JFS_ShadowOffset);
  LOGBRUSH lb{BS_SOLID, COLORREF(layout_.jfs.U16(JFS_BorderColour) | DWORD(layout_.jfs.U16(JFS_BorderColour + 2)) << 16), 0};
  HPEN p = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_SOLID, DWORD(b), &lb, 0, nullptr);
  gdi_.SaveDC(dc_);
  HGDIOBJ old = gdi_.SelectObject(dc_, p);
  for (int i = 0; i < 2; ++i)
    for (int jj = 0; jj < 2; ++jj) {
      const LONG x = origin.x - e + i * (w + b), y = origin.y - e + jj * (h + b);
      const LONG sx = i ? 1 : -1, sy = jj ? 1 : -1;
      if (cls == 0x10) {
        gdi_.MoveToEx(dc_, x + sx * (O + L), y, nullptr);
        gdi_.LineTo(dc_, x + sx * O, y);
        gdi_.MoveToEx(dc_, x, y + sy * (O + L), nullptr);
        gdi_.LineTo(dc_, x, y + sy * O);
      } else {
        gdi_.MoveToEx(dc_, i ? x + L : x - L, y, nullptr);
        gdi_.LineTo(dc_, i ? x - L : x + L, y);
        gdi_.MoveToEx(dc_, x, y - L, nullptr);
        gdi_.LineTo(dc_, x, y + L);
      }
    }
  gdi_.SelectObject(dc_, old);
  gdi_.RestoreDC(dc_, -1);
  DeleteObject(p);
}

// ---------------------------------------------------------------- records
bool Player::PlayPage(const LogicalPage& page, const std::atomic<bool>& stop) {
  auto it = pageAt_.find(page.record.dwFirstRecord);
  if (it == pageAt_.end()) return Fail("a page whose records are not in the journal");
  skipUntil_ = 0;
  for (const JournalRecordInfo& r : info_.pages[it->second].records) {
    if (r.bType == JREC_END_PAGE) break;
    if (r.dwOffset < skipUntil_) continue;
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

POINT Player::Turn(POINT p) const {
  if (!PageTurned()) return p;
  const LONG W = rotationExtent_;
  return (playFlags_ & 2) ? POINT{p.y, W - p.x} : POINT{W - p.y, p.x};
}

RECT Player::TurnRect(RECT r) const {
  if (!PageTurned()) return r;
  const LONG W = rotationExtent_;
  return (playFlags_ & 2) ? RECT{r.top, W - r.right, r.bottom, W - r.left}
                          : RECT{W - r.bottom, r.left, W - r.top, r.right};
}

// ---------------------------------------------------------------- MRU lists
void Player::MruPush(int kind, DWORD id) {
  std::vector<DWORD>& list = mru_[kind];
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  if (list.size() >= kMruCapacity) {
    const DWORD last = list.back();
    list.pop_back();
    // Released after the record, so that nothing selected is deleted.
    if (kind == kBrushes) {
      auto it = brushes_.find(last);
      if (it != brushes_.end() && it->second->brush) {
        pendingDelete_.push_back(it->second->brush);
        it->second->brush = nullptr;
        it->second->angle = -1;
      }
    } else if (kind == kPens) {
      auto it = pens_.find(last);
      if (it != pens_.end() && it->second->pen) {
        pendingDelete_.push_back(it->second->pen);
        it->second->pen = nullptr;
      }
    } else if (kind == kFonts) {
      auto it = fonts_.find(last);
      if (it != fonts_.end() && it->second->font) {
        pendingDelete_.push_back(it->second->font);
        it->second->font = nullptr;
        it->second->angle = -1;
      }
    }
  }
  list.insert(list.begin(), id);
}

void Player::MruTouch(int kind, DWORD id) {
  std::vector<DWORD>& list = mru_[kind];
  auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return;
  list.erase(it);
  list.insert(list.begin(), id);
}

void Player::ReleaseSelections() {
  if (dc_) {
    if (prevBrush_) gdi_.SelectObject(dc_, prevBrush_);
    if (prevPen_) gdi_.SelectObject(dc_, prevPen_);
    if (prevFont_) gdi_.SelectObject(dc_, prevFont_);
  }
  prevBrush_ = prevPen_ = prevFont_ = nullptr;
  for (HGDIOBJ o : pendingDelete_) DeleteObject(o);
  pendingDelete_.clear();
}

void Player::ReleaseObjects() {
  ReleaseSelections();
  for (auto& [id, b] : brushes_)
    if (b->brush && b->kind != 1) DeleteObject(b->brush);
  for (auto& [id, p] : pens_)
    if (p->pen) DeleteObject(p->pen);
  for (auto& [id, f] : fonts_)
    if (f->font) DeleteObject(f->font);
  brushes_.clear();
  pens_.clear();
  fonts_.clear();
  for (auto& l : mru_) l.clear();
}

// ---------------------------------------------------------------- brushes and pens
bool Player::PlayBrushRecord(ByteReader& in) {
  const DWORD id = in.U32();
  const BYTE kind = in.U8();
  in.U8();
  if (!in.ok()) return Fail("a brush record runs past its end");
  if (brushes_.count(id)) return true;
  auto e = std::make_unique<BrushEntry>();
  e->id = id;
  e->kind = kind;
  switch (kind) {
    case 1: break;
    case 2:
      e->fg = in.U32() & 0xFFFFFF;
      e->bg = in.U32() & 0xFFFFFF;
      e->hatch = in.U16();
      if (!in.ok() || e->hatch > HS_DIAGCROSS) return Fail("a hatched brush of an unknown style");
      e->colour = e->fg;
      break;
    case 3: {
      const DWORD length = in.U32();
      const BYTE* data = in.Take(length);
      if (!data) return Fail("a pattern brush runs past its record");
      ByteReader bitmap(data, length);
      std::string why;
      if (!ReadRecordedBitmap(bitmap, info_.bitmapSizes, [this](DWORD t) { return FindColourTable(t); }, e->pattern,
                              why))
        return Fail("a pattern brush: " + why);
      const BITMAPINFOHEADER& h = e->pattern.Header();
      if (h.biBitCount == 1) {
        const DWORD* table = reinterpret_cast<const DWORD*>(e->pattern.info.data() + sizeof(BITMAPINFOHEADER));
        e->mono = true;
        e->fg = QuadColour(table[1]);
        e->bg = QuadColour(table[0]);
      }
      break;
    }
    default: return Fail("a brush of an unknown kind");
  }
  brushes_[id] = std::move(e);
  return true;
}

bool Player::RealiseBrush(DWORD id, COLORREF* solid) {
  auto it = brushes_.find(id);
  if (it == brushes_.end()) {
    if (id & kSolidBrushBit) {
      auto e = std::make_unique<BrushEntry>();
      e->id = id;
      e->kind = 0;
      e->colour = id & 0xFFFFFF;
      it = brushes_.emplace(id, std::move(e)).first;
    } else {
      if (!PlayDefinition(id, JREC_BRUSH)) return false;
      it = brushes_.find(id);
      if (it == brushes_.end()) return Fail("a brush that is not defined");
    }
  }
  BrushEntry& b = *it->second;
  int angle = 0;
  if ((b.kind == 2 || b.kind == 3) && PageTurned()) angle = (playFlags_ & 2) ? 90 : 270;
  if ((b.kind == 2 || b.kind == 3) && (playFlags_ & 4)) angle = (angle + 180) % 360;
  if (b.brush && b.angle == angle) {
    MruTouch(kBrushes, id);
  } else {
    const bool remade = b.brush != nullptr;
    if (b.brush && b.kind != 1) pendingDelete_.push_back(b.brush);
    b.brush = nullptr;
    switch (b.kind) {
      case 0: b.brush = CreateSolidBrush(b.colour); break;
      case 1: b.brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)); break;
      case 2: {
        WORD style = b.hatch;
        if (angle == 90 || angle == 270) {
          static const WORD turned[] = {HS_VERTICAL, HS_HORIZONTAL, HS_BDIAGONAL, HS_FDIAGONAL, HS_CROSS, HS_DIAGCROSS};
          style = turned[std::min<WORD>(style, 5)];
        }
        b.brush = CreateHatchBrush(style, b.fg);
        break;
      }
      default: {
        DibImage turned;
        const DibImage* use = &b.pattern;
        if (angle != 0 && RotateBitmap(b.pattern, angle, turned)) use = &turned;
        b.packed = use->info;
        b.packed.insert(b.packed.end(), use->bits.begin(), use->bits.end());
        b.brush = CreateDIBPatternBrushPt(b.packed.data(), DIB_RGB_COLORS);
        break;
      }
    }
    if (!b.brush) return Fail("a brush cannot be made");
    b.angle = angle;
    if (remade) MruTouch(kBrushes, id);
    else if (b.kind != 1) MruPush(kBrushes, id);
  }
  if (b.kind == 2) gdi_.SetBkColor(dc_, b.bg);
  if (b.mono) {
    gdi_.SetTextColor(dc_, b.fg);
    gdi_.SetBkColor(dc_, b.bg);
  }
  if (solid) *solid = b.colour;
  HGDIOBJ previous = gdi_.SelectObject(dc_, b.brush);
  if (!prevBrush_) prevBrush_ = previous;
  return true;
}

bool Player::PlayPenRecord(ByteReader& in, BYTE type) {
  const DWORD id = in.U32();
  if (!in.ok()) return Fail("a pen record runs past its end");
  if (pens_.count(id)) return true;
  auto e = std::make_unique<PenEntry>();
  e->id = id;
  if (type == JREC_COSMETIC_PEN) {
    e->style = in.U8();
    e->attributes = in.U8();
    e->width = in.I16();
    e->colour = in.U32() & 0xFFFFFF;
  } else {
    e->geometric = true;
    e->brushId = in.U32();
    e->style = in.U32();
    e->width = in.I32();
    const DWORD miter = in.U32();
    std::memcpy(&e->miter, &miter, 4);
    e->hasTransform = in.U8() == 1;
    const DWORD count = in.U32();
    if (!in.ok() || ULONGLONG(count) * 4 > in.remaining()) return Fail("a pen's style runs past its record");
    e->entries.resize(count);
    for (DWORD& v : e->entries) v = in.U32();
    if (e->hasTransform) {
      e->transform.eM11 = in.F32();
      e->transform.eM12 = in.F32();
      e->transform.eM21 = in.F32();
      e->transform.eM22 = in.F32();
      e->transform.eDx = in.F32();
      e->transform.eDy = in.F32();
    }
  }
  if (!in.ok()) return Fail("a pen record runs past its end");
  if (e->width < 0 || e->width > 0xFFFF) return Fail("a pen of an impossible width");
  pens_[id] = std::move(e);
  return true;
}

bool Player::RealisePen(DWORD id, bool* setTransform) {
  auto it = pens_.find(id);
  if (it == pens_.end()) {
    if (!PlayDefinition(id, JREC_PEN)) return false;
    it = pens_.find(id);
    if (it == pens_.end()) return Fail("a pen that is not defined");
  }
  PenEntry& p = *it->second;
  if (p.pen) {
    MruTouch(kPens, id);
  } else {
    if ((p.style & PS_STYLE_MASK) == PS_NULL) {
      p.pen = CreatePen(PS_NULL, 0, 0);
    } else if (p.geometric) {
      LOGBRUSH lb{BS_SOLID, 0, 0};
      std::vector<BYTE> packed;
      if (p.brushId & kSolidBrushBit) {
        lb.lbColor = p.brushId & 0xFFFFFF;
      } else if (p.brushId) {
        auto b = brushes_.find(p.brushId);
        if (b == brushes_.end()) {
          if (!PlayDefinition(p.brushId, JREC_BRUSH)) return false;
          b = brushes_.find(p.brushId);
          if (b == brushes_.end()) return Fail("a pen's brush is not defined");
        }
        const BrushEntry& be = *b->second;
        if (be.kind == 3) {
          packed = be.pattern.info;
          packed.insert(packed.end(), be.pattern.bits.begin(), be.pattern.bits.end());
          lb = LOGBRUSH{BS_DIBPATTERNPT, DIB_RGB_COLORS, reinterpret_cast<ULONG_PTR>(packed.data())};
        } else {
          lb = LOGBRUSH{UINT(be.kind == 1 ? BS_NULL : be.kind == 2 ? BS_HATCHED : BS_SOLID), be.colour, be.hatch};
        }
      }
      DWORD style = p.style;
      if (!p.entries.empty()) style = (style & ~DWORD(PS_STYLE_MASK)) | PS_USERSTYLE;
      if (p.hasTransform) {
        gdi_.SetGraphicsMode(dc_, GM_ADVANCED);
        gdi_.SetWorldTransform(dc_, &p.transform);
        *setTransform = true;
      }
      const DWORD width = (style & ~DWORD(PS_STYLE_MASK)) == 0 && p.entries.empty() ? 1 : DWORD(p.width);
      p.pen = ExtCreatePen(style, (p.style == 0 && p.entries.empty()) ? 1 : width, &lb, DWORD(p.entries.size()),
                           p.entries.empty() ? nullptr : p.entries.data());
    } else {
      DWORD cap = 0, join = PS_JOIN_ROUND;
      if (p.attributes & 0x01) cap = PS_ENDCAP_FLAT;
      if (p.attributes & 0x02) cap = PS_ENDCAP_ROUND;
      if (p.attributes & 0x04) cap = PS_ENDCAP_SQUARE;
      if (p.attributes & 0x08) join = PS_JOIN_BEVEL;
      else if (p.attributes & 0x20) join = PS_JOIN_ROUND;
      else if (p.attributes & 0x10) join = PS_JOIN_MITER;
      LOGBRUSH lb{BS_SOLID, p.colour, 0};
      p.pen = ExtCreatePen((p.style & PS_STYLE_MASK) | cap | join | PS_GEOMETRIC, DWORD(std::max<LONG>(1, p.width)),
                           &lb, 0, nullptr);
    }
    if (!p.pen) return Fail("a pen cannot be made");
    MruPush(kPens, id);
  }
  HGDIOBJ previous = gdi_.SelectObject(dc_, p.pen);
  if (!prevPen_) prevPen_ = previous;
  if ((p.style & PS_JOIN_MASK) == PS_JOIN_MITER) gdi_.SetMiterLimit(dc_, p.miter, nullptr);
  return true;
}

// ---------------------------------------------------------------- paths and clips
bool Player::DecodePath(const BYTE* data, size_t size, bool pureFill) {
  std::vector<PathChunk> chunks;
  if (!DecodePathData(data, size, chunks, kMaxPathPoints)) return Fail("malformed path data");
  POINT org{};
  gdi_.GetWindowOrgEx(dc_, &org);
  gdi_.SetWindowOrgEx(dc_, org.x * 16, org.y * 16, nullptr);
  gdi_.ScaleWindowExtEx(dc_, 16, 1, 16, 1, nullptr);
  SIZE vp{};
  gdi_.GetViewportExtEx(dc_, &vp);
  gdi_.SetViewportExtEx(dc_, vp.cx, vp.cy, nullptr);
  rotationExtent_ *= 16;
  gdi_.BeginPath(dc_);
  pathPoints_ = 0;
  std::vector<POINT> points;
  std::vector<BYTE> types;
  points.reserve(256);
  types.reserve(256);
  bool first = pureFill;
  for (const PathChunk& c : chunks) {
    const bool bezier = c.flags & PD_BEZIERS;
    size_t k = 0;
    if (c.flags & PD_BEGINSUBPATH && !c.points.empty()) {
      if (points.size() + 1 > 256) FlushPathPoints(points, types, first);
      points.push_back(Turn(POINT{c.points[0].x, c.points[0].y}));
      types.push_back(PT_MOVETO);
      k = 1;
    }
    while (k < c.points.size()) {
      const size_t unit = bezier ? std::min<size_t>(3, c.points.size() - k) : 1;
      if (points.size() + unit > 256) FlushPathPoints(points, types, first);
      for (size_t u = 0; u < unit; ++u, ++k) {
        points.push_back(Turn(POINT{c.points[k].x, c.points[k].y}));
        types.push_back(bezier ? PT_BEZIERTO : PT_LINETO);
      }
    }
    if ((c.flags & PD_CLOSEFIGURE) && !types.empty()) types.back() |= PT_CLOSEFIGURE;
  }
  FlushPathPoints(points, types, first);
  gdi_.EndPath(dc_);
  gdi_.SetWindowOrgEx(dc_, org.x, org.y, nullptr);
  gdi_.ScaleWindowExtEx(dc_, 1, 16, 1, 16, nullptr);
  gdi_.SetViewportExtEx(dc_, vp.cx, vp.cy, nullptr);
  rotationExtent_ /= 16;
  return true;
}

void Player::FlushPathPoints(std::vector<POINT>& points, std::vector<BYTE>& types, bool& pureFill) {
  if (points.empty()) return;
  const bool tryRect = pureFill;
  pureFill = false;
  if (tryRect && rectShortcut_) {
    const size_t n = points.size();
    bool rect = (n == 4 || n == 5) && types[0] == PT_MOVETO && (types[n - 1] & PT_CLOSEFIGURE);
    for (size_t i = 1; rect && i < n; ++i) rect = (types[i] & ~PT_CLOSEFIGURE) == PT_LINETO;
    if (rect && n == 5) rect = points[4].x == points[0].x && points[4].y == points[0].y;
    for (size_t i = 0; rect && i < 4; ++i) {
      const POINT a = points[i], b = points[(i + 1) % 4];
      rect = a.x == b.x || a.y == b.y;
    }
    if (rect) {
      LONG l = points[0].x, r = points[0].x, t = points[0].y, b = points[0].y;
      for (size_t i = 1; i < 4; ++i) {
        l = std::min(l, points[i].x);
        r = std::max(r, points[i].x);
        t = std::min(t, points[i].y);
        b = std::max(b, points[i].y);
      }
      gdi_.PatBlt(dc_, l, t, r - l, b - t, PATCOPY);
      points.clear();
      types.clear();
      return;
    }
  }
  if (ownPaths_ < 0) ownPaths_ = gdi_.ExtEscape(dc_, ESC_JF_POLYDRAW_QUERY, 0, nullptr, 0, nullptr) == 1 ? 1 : 0;
  pathPoints_ += points.size();
  if (!ownPaths_) {
    gdi_.PolyDraw(dc_, points.data(), types.data(), int(points.size()));
  } else {
    size_t i = 0;
    while (i < points.size()) {
      const BYTE type = types[i] & ~PT_CLOSEFIGURE;
      size_t j = i;
      while (j < points.size() && (types[j] & ~PT_CLOSEFIGURE) == type) {
        ++j;
        if (types[j - 1] & PT_CLOSEFIGURE) break;
      }
      const DWORD n = DWORD(j - i);
      if (type == PT_LINETO) gdi_.PolylineTo(dc_, &points[i], n);
      else if (type == PT_BEZIERTO) gdi_.PolyBezierTo(dc_, &points[i], n - n % 3);
      else gdi_.MoveToEx(dc_, points[j - 1].x, points[j - 1].y, nullptr);
      if (types[j - 1] & PT_CLOSEFIGURE) gdi_.CloseFigure(dc_);
      i = j;
    }
  }
  points.clear();
  types.clear();
}

bool Player::PlayPathRecord(ByteReader& in) {
  const BYTE flags = in.U8();
  const WORD mix = in.U16();
  const DWORD penId = in.U32(), brushId = in.U32(), clipId = in.U32();
  const WORD fillMode = in.U16();
  const DWORD length = in.U32();
  const BYTE* data = in.Take(length);
  if (!in.ok() || !data) return Fail("a path record runs past its end");
  const bool fill = flags & 0x02, stroke = flags & 0x01;
  const bool pureFill = fill && brushId != 0 && penId == 0 && openPaths_ == 0;
  bool ok = true;
  if (brushId == 0) {
    HGDIOBJ prev = gdi_.SelectObject(dc_, GetStockObject(NULL_BRUSH));
    if (!prevBrush_) prevBrush_ = prev;
  } else if (!RealiseBrush(brushId)) {
    ReleaseSelections();
    return false;
  }
  int oldFill = 0;
  if (fill) oldFill = gdi_.SetPolyFillMode(dc_, fillMode == WINDING ? WINDING : ALTERNATE);
  const BYTE fg = BYTE(mix), bg = BYTE(mix >> 8);
  const int oldRop = gdi_.SetROP2(dc_, fg >= 1 && fg <= 16 ? fg : R2_COPYPEN);
  const int oldBk = gdi_.SetBkMode(dc_, fg == bg ? OPAQUE : TRANSPARENT);
  rectShortcut_ = fg == R2_COPYPEN && fg == bg;
  bool transform = false;
  if (SelectClipById(clipId)) {
    if (DecodePath(data, length, pureFill)) {
      bool draw = true;
      if (penId) {
        draw = RealisePen(penId, &transform);
      } else {
        HGDIOBJ prev = gdi_.SelectObject(dc_, GetStockObject(NULL_PEN));
        if (!prevPen_) prevPen_ = prev;
      }
      if (draw && pathPoints_ > 0) {
        if (stroke && fill) gdi_.StrokeAndFillPath(dc_);
        else if (stroke) gdi_.StrokePath(dc_);
        else gdi_.FillPath(dc_);
      }
      if (transform) {
        gdi_.ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY);
        gdi_.SetGraphicsMode(dc_, GM_COMPATIBLE);
      }
    } else {
      ok = false;
    }
  } else {
    ok = false;
  }
  if (oldRop) {
    gdi_.SetROP2(dc_, oldRop);
    gdi_.SetBkMode(dc_, oldBk);
  }
  if (fill && oldFill) gdi_.SetPolyFillMode(dc_, oldFill);
  ReleaseSelections();
  return ok && status() == kPlayerOk;
}

bool Player::PlayClipRecord(ByteReader& in, int& result) {
  result = 0;
  const BYTE kind = in.U8();
  const DWORD id = in.U32();
  if (!in.ok()) return Fail("a clip record runs past its end");
  // A clip defined again on the page: its bytes are the record's own, so dropping it
  // keeps the stream in step.
  if (id == definedClip_ && id != 0) return true;
  if (kind == 1 || kind == 3) {
    DWORD count = 1;
    if (kind == 3) count = in.U32();
    if (!in.ok() || ULONGLONG(count) * 16 > in.remaining()) return Fail("a clip's rectangles run past its record");
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (DWORD i = 0; i < count; ++i) {
      RECT r{in.I32(), in.I32(), in.I32(), in.I32()};
      r = TurnRect(r);
      POINT c[2] = {{r.left, r.top}, {r.right, r.bottom}};
      gdi_.LPtoDP(dc_, c, 2);
      RECT d{std::min(c[0].x, c[1].x), std::min(c[0].y, c[1].y), std::max(c[0].x, c[1].x), std::max(c[0].y, c[1].y)};
      if (playFlags_ & 4) {
        ++d.left;
        ++d.top;
        --d.right;
        --d.bottom;
      }
      HRGN one = CreateRectRgn(d.left, d.top, d.right, d.bottom);
      CombineRgn(region, region, one, RGN_OR);
      DeleteObject(one);
    }
    gdi_.SelectClipRgn(dc_, nullptr);
    if (clipRegion_) DeleteObject(clipRegion_);
    clipRegion_ = region;
    definedClip_ = id;
    // The DC's clip was just dropped: the next drawing selects its clip again.
    selectedClip_ = DWORD(-1);
    return true;
  }
  if (kind == 5) {
    const DWORD length = in.U32();
    const BYTE* data = in.Take(length);
    if (!data) return Fail("a clip path runs past its record");
    const int oldFill = gdi_.SetPolyFillMode(dc_, ALTERNATE);
    const bool ok = DecodePath(data, length, false);
    gdi_.SelectClipRgn(dc_, cellClip_);
    if (ok) gdi_.SelectClipPath(dc_, RGN_AND);
    if (!clipRegion_) clipRegion_ = CreateRectRgn(0, 0, 0, 0);
    gdi_.GetClipRgn(dc_, clipRegion_);
    if (oldFill) gdi_.SetPolyFillMode(dc_, oldFill);
    if (!ok) return false;
    selectedClip_ = definedClip_ = id;
    return true;
  }
  result = 1;
  return true;
}

bool Player::SelectClipById(DWORD id) {
  if (id == selectedClip_) return true;
  if (id == 0) {
    gdi_.SelectClipRgn(dc_, cellClip_);
    selectedClip_ = 0;
    return true;
  }
  if (id != definedClip_ && !PlayDefinition(id, JREC_CLIP)) return false;
  if (selectedClip_ == id) return true;
  if (!clipRegion_) return Fail("a clip without a region");
  if (cellClip_) CombineRgn(clipRegion_, clipRegion_, cellClip_, RGN_AND);
  gdi_.SelectClipRgn(dc_, clipRegion_);
  selectedClip_ = id;
  return true;
}

bool Player::PlayGradientRecord(ByteReader& in) {
  const DWORD nv = in.U32(), nm = in.U32(), mode = in.U32(), clip = in.U32();
  const BYTE hasOrigin = in.U8();
  POINT origin{};
  if (hasOrigin == 1) origin = POINT{in.I32(), in.I32()};
  if (!in.ok() || mode > 2 || ULONGLONG(nv) * 16 > in.remaining()) return Fail("a gradient runs past its record");
  std::vector<TRIVERTEX> v(nv);
  for (TRIVERTEX& t : v) {
    POINT p{in.I32(), in.I32()};
    p = Turn(p);
    t.x = p.x;
    t.y = p.y;
    t.Red = in.U16();
    t.Green = in.U16();
    t.Blue = in.U16();
    t.Alpha = in.U16();
  }
  const size_t per = mode == 2 ? 3 : 2;
  if (ULONGLONG(nm) * per * 4 > in.remaining()) return Fail("a gradient's mesh runs past its record");
  std::vector<ULONG> mesh(size_t(nm) * per);
  for (ULONG& m : mesh) {
    m = in.U32();
    if (m >= nv) return Fail("a gradient's mesh names a vertex that is not there");
  }
  if (!SelectClipById(clip)) return false;
  gdi_.SetBrushOrgEx(dc_, origin.x, origin.y, nullptr);
  ULONG m = mode;
  if (mode < 2 && PageTurned()) m = mode ^ 1;
  if (nv && nm) gdi_.GradientFill(dc_, v.data(), nv, mesh.data(), nm, m);
  return true;
}

// ---------------------------------------------------------------- blits
bool Player::PlayBitBltRecord(ByteReader& in) {
  const WORD rop4 = in.U16();
  const BYTE flags = in.U8();
  const DWORD clip = in.U32(), brushId = in.U32();
  LONG dx = in.I32(), dy = in.I32(), dw = in.I32(), dh = in.I32();
  LONG sx = in.I32(), sy = in.I32(), sw = in.I32(), sh = in.I32();
  LONG mx = in.I32(), my = in.I32();
  if (!in.ok()) return Fail("a blit record runs past its end");
  if (!SelectClipById(clip)) return false;
  COLORREF solid = 0;
  bool solidBrush = false;
  if (brushId) {
    if (!RealiseBrush(brushId, &solid)) {
      ReleaseSelections();
      return false;
    }
    solidBrush = (brushId & kSolidBrushBit) != 0;
  }
  COLORADJUSTMENT saved{};
  bool adjusted = false;
  if (flags & 0x10) {
    COLORADJUSTMENT ca{};
    const BYTE* p = in.Take(sizeof ca);
    if (!p) return ReleaseSelections(), Fail("a colour adjustment runs past its record");
    std::memcpy(&ca, p, sizeof ca);
    gdi_.GetColorAdjustment(dc_, &saved);
    adjusted = gdi_.SetColorAdjustment(dc_, &ca);
  }
  DibImage source, mask;
  std::string why;
  auto tables = [this](DWORD t) { return FindColourTable(t); };
  bool ok = true;
  if ((flags & 0x04) && !ReadRecordedBitmap(in, info_.bitmapSizes, tables, source, why)) ok = Fail("a blit: " + why);
  if (ok && (flags & 0x08) && !ReadRecordedBitmap(in, info_.bitmapSizes, tables, mask, why)) ok = Fail("a blit: " + why);
  const bool masked = ok && (flags & 0x08);
  DWORD rop = 0;
  bool hairline = false;
  if (ok && !masked) {
    const BYTE index = BYTE((rop4 >> 8 & 0xF0) | (rop4 & 0x0F));
    rop = TernaryRop(index);
    const int mode = (flags >> 5) >= 1 && (flags >> 5) <= 4 ? (flags >> 5) : COLORONCOLOR;
    gdi_.SetStretchBltMode(dc_, mode);
    const BYTE ropIndex = BYTE(rop >> 16);
    hairline = (scaleX_ < 1000 || scaleY_ < 1000) && (dw == 1 || dh == 1) &&
               (ropIndex == 0x00 || ropIndex == 0xFF || (ropIndex == 0xF0 && solidBrush));
    if (hairline) {
      RECT r = TurnRect(RECT{dx, dy, dx + dw, dy + dh});
      gdi_.SaveDC(dc_);
      const COLORREF c = ropIndex == 0x00 ? RGB(0, 0, 0) : ropIndex == 0xFF ? RGB(255, 255, 255) : solid;
      HPEN pen = CreatePen(PS_SOLID, 1, c);
      gdi_.SelectObject(dc_, pen);
      gdi_.MoveToEx(dc_, r.left, r.top, nullptr);
      gdi_.LineTo(dc_, r.right, r.bottom);
      gdi_.RestoreDC(dc_, -1);
      DeleteObject(pen);
    }
  }
  if (ok && !hairline) {
    if (PageTurned()) {
      // The destination turned, the source's and the mask's axes exchanged and the
      // bits turned: a masked blit turns with its page as any other.
      const LONG W = rotationExtent_;
      if (playFlags_ & 2) {
        const LONG nx = dy, ny = W - dx - dw;
        dx = nx;
        dy = ny;
      } else {
        const LONG nx = W - dy - dh, ny = dx;
        dx = nx;
        dy = ny;
      }
      std::swap(dw, dh);
      std::swap(sx, sy);
      std::swap(sw, sh);
      std::swap(mx, my);
      for (DibImage* image : {&source, &mask}) {
        if (image->info.empty()) continue;
        DibImage turned;
        BITMAPINFOHEADER& h = image->Header();
        if (h.biHeight < 0) {
          // Made bottom-up before it is turned.
          const LONG rows = -h.biHeight;
          const size_t stride = image->bits.size() / size_t(rows);
          for (LONG y = 0; y < rows / 2; ++y)
            std::swap_ranges(image->bits.begin() + y * stride, image->bits.begin() + (y + 1) * stride,
                             image->bits.begin() + (rows - 1 - y) * stride);
          h.biHeight = rows;
        }
        if (RotateBitmap(*image, (playFlags_ & 2) ? 90 : 270, turned)) *image = std::move(turned);
      }
    }
    if (masked) {
      ok = DrawMaskedBlit(dx, dy, dw, dh, source, sx, sy, mask, mx, my, rop4);
    } else if (!source.info.empty()) {
      ok = DrawSourceBlit(dx, dy, dw, dh, source, sx, sy, sw, sh, rop);
    } else if (!gdi_.BitBlt(dc_, dx, dy, dw, dh, nullptr, 0, 0, rop)) {
      ok = Fail("a blit cannot be drawn");
    }
  }
  if (adjusted) gdi_.SetColorAdjustment(dc_, &saved);
  ReleaseSelections();
  return ok;
}

namespace {

// A DIB section holding an image's rows; null when GDI cannot make one of its kind.
HBITMAP SectionOf(const DibImage& image) {
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, image.Info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!b) return nullptr;
  if (!bits) {
    DeleteObject(b);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = image.Header();
  const size_t rows = size_t(h.biHeight < 0 ? -LONGLONG(h.biHeight) : h.biHeight);
  const size_t stride = (size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  std::memcpy(bits, image.bits.data(), std::min(image.bits.size(), stride * rows));
  return b;
}

}  // namespace

bool Player::DrawMaskedBlit(LONG dx, LONG dy, LONG dw, LONG dh, const DibImage& source, LONG sx, LONG sy,
                            const DibImage& mask, LONG mx, LONG my, WORD rop4) {
  // The mask as a bitmap of its own; the source in a memory DC (the mask itself when
  // the blit has no source). The foreground operation applies where the mask is 1, the
  // background one where it is 0.
  HBITMAP maskSection = SectionOf(mask);
  // The source in true colour: a memory DC may hold no bitmap of fewer bits.
  DibImage colours;
  HBITMAP sourceSection = ToTrueColour(source.info.empty() ? mask : source, colours) ? SectionOf(colours) : nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  bool ok = maskSection && sourceSection && memory;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, sourceSection);
    ok = gdi_.MaskBlt(dc_, dx, dy, dw, dh, memory, sx, sy, maskSection, mx, my, DWORD(rop4) << 16);
    SelectObject(memory, old);
  }
  if (memory) DeleteDC(memory);
  if (sourceSection) DeleteObject(sourceSection);
  if (maskSection) DeleteObject(maskSection);
  return ok || Fail("a masked blit cannot be drawn");
}

bool Player::DrawSourceBlit(LONG dx, LONG dy, LONG dw, LONG dh, const DibImage& source, LONG sx, LONG sy, LONG sw,
                            LONG sh, DWORD rop) {
  const BITMAPINFOHEADER& h = source.Header();
  if (h.biBitCount == 1 && dw == sw && dh == sh && h.biClrUsed >= 2 && h.biWidth > 0) {
    // A 1-bit bitmap at its own size: a monochrome bitmap, blitted in the text colour
    // (its 0 bits) and the background colour (its 1 bits), which take the colour
    // table's entries.
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    HBITMAP mono = CreateBitmap(h.biWidth, rows, 1, 1, nullptr);
    HDC memory = mono ? CreateCompatibleDC(nullptr) : nullptr;
    bool drawn = false;
    if (memory) {
      std::vector<BYTE> info = source.info;
      DWORD* table = reinterpret_cast<DWORD*>(info.data() + sizeof(BITMAPINFOHEADER));
      const COLORREF entry0 = QuadColour(table[0]), entry1 = QuadColour(table[1]);
      table[0] = 0x000000;
      table[1] = 0xFFFFFF;
      if (SetDIBits(nullptr, mono, 0, UINT(rows), source.bits.data(), reinterpret_cast<const BITMAPINFO*>(info.data()),
                    DIB_RGB_COLORS) == int(rows)) {
        HGDIOBJ old = SelectObject(memory, mono);
        const COLORREF text = gdi_.SetTextColor(dc_, entry0), back = gdi_.SetBkColor(dc_, entry1);
        // The bitmap's rows stand upright in it: a source y counts from its top.
        drawn = gdi_.BitBlt(dc_, dx, dy, dw, dh, memory, sx, sy, rop);
        gdi_.SetTextColor(dc_, text);
        gdi_.SetBkColor(dc_, back);
        SelectObject(memory, old);
      }
      DeleteDC(memory);
    }
    if (mono) DeleteObject(mono);
    if (drawn) return true;
  }
  if (gdi_.StretchDIBits(dc_, dx, dy, dw, dh, sx, sy, sw, sh, source.bits.data(), source.Info(), DIB_RGB_COLORS,
                         rop) == int(GDI_ERROR))
    return Fail("a blit cannot be drawn");
  return true;
}

// ---------------------------------------------------------------- fonts and text
bool Player::PlayFontRecord(ByteReader& in, DWORD at) {
  const DWORD recordedId = in.U32(), fileId = in.U32();
  const LONG em = in.I32(), width = in.I32();
  const LONG ex = in.I32(), ey = in.I32(), ox = in.I32(), oy = in.I32();
  const WORD weight = in.U16(), style = in.U16();
  const BYTE charset = in.U8(), outPrecision = in.U8(), clipPrecision = in.U8(), quality = in.U8(),
             pitch = in.U8(), faceLength = in.U8();
  const BYTE deviceFont = in.U8();
  const BYTE matrix = in.U8(), substitutions = in.U8(), fullLength = in.U8();
  if (!in.ok()) return Fail("a font record runs past its end");
  const DWORD id = recordedId ? recordedId : at;
  if (fonts_.count(id)) return true;
  auto e = std::make_unique<FontEntry>();
  e->id = id;
  const std::u16string face = in.Utf16(2 * size_t(faceLength));
  std::vector<WORD> list(substitutions);
  for (WORD& c : list) c = in.U16();
  if (deviceFont) {
    std::sort(list.begin(), list.end());
    e->substitutions = std::move(list);
  }
  if (matrix == 1) {
    e->hasTransform = true;
    e->transform.eM11 = in.F32();
    e->transform.eM12 = in.F32();
    e->transform.eM21 = in.F32();
    e->transform.eM22 = in.F32();
  }
  e->fullName = in.Utf16(2 * size_t(fullLength));
  if (!in.ok()) return Fail("a font record runs past its end");
  LOGFONTW& lf = e->lf;
  // The face: at most 31 characters and its NUL.
  const size_t n = std::min<size_t>(face.size(), 31);
  std::copy_n(face.begin(), n, lf.lfFaceName);
  lf.lfFaceName[n] = 0;
  lf.lfHeight = -em;
  lf.lfWidth = width;
  const int orientation = VectorAngle(ox, oy);
  if (ex == 0 && ey == 0) {
    lf.lfEscapement = orientation;
  } else if (e->hasTransform) {
    const double m11 = e->transform.eM11, m12 = e->transform.eM12, m21 = e->transform.eM21,
                 m22 = e->transform.eM22, det = m11 * m22 - m12 * m21;
    lf.lfEscapement = det != 0 ? VectorAngle((ex * m22 - ey * m21) / det, (-ex * m12 + ey * m11) / det)
                               : VectorAngle(ex, ey);
  } else {
    lf.lfEscapement = VectorAngle(ex, ey);
  }
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = (style & 0x01) ? 1 : 0;
  lf.lfUnderline = (style & 0x02) ? 1 : 0;
  lf.lfStrikeOut = (style & 0x10) ? 1 : 0;
  lf.lfCharSet = charset;
  lf.lfOutPrecision = outPrecision;
  lf.lfClipPrecision = clipPrecision;
  lf.lfQuality = quality;
  lf.lfPitchAndFamily = pitch;
  e->escapement = POINT{ex, ey};
  if (fileId) {
    auto f = fontFiles_.find(fileId);
    if (f != fontFiles_.end()) {
      std::copy_n(f->second->face.c_str(), std::min<size_t>(f->second->face.size() + 1, 32), lf.lfFaceName);
      lf.lfFaceName[31] = 0;
    } else if (!InstallEmbeddedFont(fileId, lf)) {
      return false;
    }
    lf.lfClipPrecision |= CLIP_EMBEDDED;
  }
  fonts_[id] = std::move(e);
  return true;
}

bool Player::InstallEmbeddedFont(DWORD fileId, LOGFONTW& lf) {
  auto it = records_.find(fileId);
  if (it == records_.end() || it->second.type != JREC_TRUETYPE_FILE) return Fail("a font names no TrueType file");
  ByteReader in(j_ + fileId + 1, it->second.payload);
  in.U32();
  const DWORD length = in.U32();
  const BYTE flag = in.U8();
  if (!in.ok() || length == 0 || length - 1 > in.remaining()) return Fail("a TrueType file runs past its record");
  auto entry = std::make_unique<FontFile>();
  entry->face = lf.lfFaceName;
  if (!(flag & 1)) {
    fontFiles_[fileId] = std::move(entry);
    return true;
  }
  const BYTE* p = in.Take(length - 1);
  std::vector<BYTE> data(p, p + length - 1);
  // A name no font the player installed has: "~AAA…" stepping its last letters.
  size_t n = ShortestFontName(data);
  const bool vertical = lf.lfFaceName[0] == u'@';
  if (n > 0) {
    if (vertical) ++n;
    n = std::min<size_t>(std::max<size_t>(n, vertical ? 3 : 2), 31);
    std::u16string candidate = vertical ? u"@~" : u"~";
    candidate.append(n - candidate.size(), u'A');
    const size_t firstFree = vertical ? 2 : 1;
    auto taken = [&](const std::u16string& name) {
      for (const auto& [id, f] : fontFiles_)
        if (f->face == name) return true;
      // A font of the machine under that name would be mapped instead of the file.
      bool installed = false;
      if (dc_)
        gdi_.EnumFontsW(dc_, reinterpret_cast<LPCWSTR>(name.c_str()),
                        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
                          *reinterpret_cast<bool*>(found) = true;
                          return 0;
                        },
                        reinterpret_cast<LPARAM>(&installed));
      return installed;
    };
    bool found = !taken(candidate);
    while (!found) {
      size_t pos = candidate.size() - 1;
      for (;;) {
        char16_t& c = candidate[pos];
        if (c >= u'A' && c < u'Z') { ++c; break; }
        if (c == u'Z') { c = u'1'; break; }
        if (c >= u'1' && c < u'9') { ++c; break; }
        if (pos == firstFree) break;  // exhausted
        --pos;
      }
      if (candidate[firstFree] == u'9' && taken(candidate)) break;
      found = !taken(candidate);
    }
    if (found) {
      RenameFontNames(data, vertical ? candidate.substr(1) : candidate);
      std::copy_n(candidate.c_str(), candidate.size() + 1, lf.lfFaceName);
      entry->face = candidate;
    }
  }
  // The font files live in a private folder of their own.
  if (fontFolder_.empty()) {
    if (!options_.fontFolder.empty()) {
      fontFolder_ = options_.fontFolder;
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "qzplayer-XXXXXX").string();
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back(0);
      if (!mkdtemp(buffer.data())) return Fail("no private folder for embedded fonts");
      fontFolder_ = buffer.data();
      madeFontFolder_ = true;
    }
  }
  const std::string stem = fontFolder_ + "/" + std::to_string(fileId);
  entry->ttrHost = stem + ".ttr";
  entry->forHost = stem + ".for";
  {
    FILE* f = std::fopen(entry->ttrHost.c_str(), "wb");
    if (!f) return Fail("an embedded font cannot be written");
    const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!written) return Fail("an embedded font cannot be written");
  }
  const std::string ttr = qz::Narrow(qz::WindowsPath(entry->ttrHost)), fr = qz::Narrow(qz::WindowsPath(entry->forHost));
  if (CreateScalableFontResourceA(1, fr.c_str(), ttr.c_str(), nullptr) && AddFontResourceA(fr.c_str())) {
    entry->installed = true;
  } else {
    // Not usable: the text falls back to whatever face GDI maps.
    ::unlink(entry->forHost.c_str());
    ::unlink(entry->ttrHost.c_str());
    entry->forHost.clear();
    entry->ttrHost.clear();
  }
  fontFiles_[fileId] = std::move(entry);
  return true;
}

void Player::RemoveEmbeddedFonts() {
  for (int round = 0; round < 5; ++round) {
    bool failed = false;
    for (auto& [id, f] : fontFiles_) {
      if (f->installed) {
        RemoveFontResourceA(qz::Narrow(qz::WindowsPath(f->forHost)).c_str());
        f->installed = false;
      }
      for (std::string* path : {&f->forHost, &f->ttrHost}) {
        if (path->empty()) continue;
        if (::unlink(path->c_str()) == 0 || errno == ENOENT) path->clear();
        else failed = true;
      }
    }
    if (!failed) break;
  }
  fontFiles_.clear();
  if (madeFontFolder_) {
    ::rmdir(fontFolder_.c_str());
    madeFontFolder_ = false;
  }
  fontFolder_.clear();
}

bool Player::SelectReplayFont(DWORD id, FontEntry** entry) {
  auto it = fonts_.find(id);
  if (it == fonts_.end()) {
    if (!PlayDefinition(id, JREC_FONT)) return false;
    it = fonts_.find(id);
    if (it == fonts_.end()) return Fail("a font that is not defined");
  }
  FontEntry& f = *it->second;
  int angle = ((playFlags_ & 4) && !f.hasTransform) ? 1800 : 0;
  if (PageTurned()) angle += (playFlags_ & 2) ? 900 : 2700;
  if ((playFlags_ & 4) && f.hasTransform) angle += 1800;
  angle %= 3600;
  if (!f.font || f.angle != angle) {
    const bool remade = f.font != nullptr;
    if (f.font) pendingDelete_.push_back(f.font);
    LOGFONTW lf = f.lf;
    lf.lfEscapement = (lf.lfEscapement + angle) % 3600;
    lf.lfOrientation = (lf.lfOrientation + angle) % 3600;
    f.font = CreateCheckedFont(lf, f.fullName);
    if (!f.font) return Fail("a font cannot be made");
    // The character set that passed is the one the font is made with from now on.
    f.lf.lfCharSet = lf.lfCharSet;
    f.angle = angle;
    if (remade) MruTouch(kFonts, id);
    else MruPush(kFonts, id);
  } else {
    MruTouch(kFonts, id);
  }
  HGDIOBJ previous = gdi_.SelectObject(dc_, f.font);
  if (!prevFont_) prevFont_ = previous;
  if (entry) *entry = &f;
  return true;
}

bool Player::PlayTextRecord(ByteReader& in) {
  const DWORD fontId = in.U32();
  POINT origin{in.I32(), in.I32()};
  const DWORD count = in.U32(), clip = in.U32();
  in.U16();  // mix
  const COLORREF fg = in.U32() & 0xFFFFFF, bg = in.U32() & 0xFFFFFF;
  const BYTE bits = in.U8();
  const WORD accel = in.U16();
  if (!in.ok()) return Fail("a text record runs past its end");
  RECT opaque{};
  if (bits & 0x08) opaque = TurnRect(RECT{in.I32(), in.I32(), in.I32(), in.I32()});
  if (ULONGLONG(count) * 2 > in.remaining()) return Fail("a text's characters run past its record");
  std::u16string text = in.Utf16(2 * size_t(count));
  std::vector<INT> advances;
  if (bits & 0x01) {
    if (ULONGLONG(count) * 4 > in.remaining()) return Fail("a text's advances run past its record");
    advances.resize(count);
    for (INT& a : advances) a = in.I32();
  }
  if (bits & 0x02) in.U32();
  if (bits & 0x04) {
    const DWORD n = in.U32();
    if (!in.ok() || ULONGLONG(n) * 16 > in.remaining()) return Fail("a text's rectangles run past its record");
    in.Skip(size_t(n) * 16);
  }
  if (!in.ok()) return Fail("a text record runs past its end");
  origin = Turn(origin);
  if (!SelectClipById(clip)) return false;
  FontEntry* font = nullptr;
  if (fontId && !SelectReplayFont(fontId, &font)) {
    ReleaseSelections();
    return false;
  }
  gdi_.SetBkMode(dc_, (bits & 0x08) ? OPAQUE : TRANSPARENT);
  gdi_.SetBkColor(dc_, bg);
  gdi_.SetTextColor(dc_, fg);
  gdi_.SetTextAlign(dc_, TA_BASELINE);
  gdi_.SetTextJustification(dc_, 0, 1);
  gdi_.SetTextCharacterExtra(dc_, 0);
  if (bits & 0x08) gdi_.ExtTextOutW(dc_, origin.x, origin.y, ETO_OPAQUE, &opaque, nullptr, 0, nullptr);
  gdi_.SetBkMode(dc_, TRANSPARENT);
  const UINT options = (accel & 0x100) ? ETO_GLYPH_INDEX : 0;
  if (count) DrawTextRun(font, origin, options, text, advances);
  ReleaseSelections();
  return true;
}

namespace {

// The character sets a TrueType font is tried in, in order, when the face it is asked
// for does not come in the recorded one.
constexpr BYTE kFontCharsetRetries[] = {238, 161, 186, 204, 162, 177, 178, 222, 136, 128, 129,
                                        130, 134, 0,   1,   2,   129, 255, 163, 77,  1};

}  // namespace

int Player::CheckSelectedFont(const LOGFONTW& lf, const std::u16string& fullName, bool whole) {
  const UINT need = gdi_.GetOutlineTextMetricsW(dc_, 0, nullptr);
  if (need < sizeof(OUTLINETEXTMETRICW) || need > 0x10000) return -1;
  std::vector<BYTE> buffer(need, 0);
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
  if (gdi_.GetOutlineTextMetricsW(dc_, need, otm) == 0) return -1;
  const TEXTMETRICW& tm = otm->otmTextMetrics;
  if (!(tm.tmPitchAndFamily & TMPF_TRUETYPE)) return 0;
  if (!whole) return 1;
  WCHAR face[LF_FACESIZE] = {};
  gdi_.GetTextFaceW(dc_, LF_FACESIZE, face);
  face[LF_FACESIZE - 1] = 0;
  if (std::u16string(face) != std::u16string(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, 0)))
    return 0;
  if (tm.tmWeight != lf.lfWeight || bool(tm.tmItalic) != bool(lf.lfItalic) ||
      bool(tm.tmUnderlined) != bool(lf.lfUnderline) || bool(tm.tmStruckOut) != bool(lf.lfStrikeOut))
    return 0;
  if ((tm.tmPitchAndFamily & 0xF0) != (lf.lfPitchAndFamily & 0xF0)) return 0;
  // TMPF_FIXED_PITCH set means a variable pitch.
  const bool variable = tm.tmPitchAndFamily & TMPF_FIXED_PITCH;
  if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH && variable) return 0;
  if ((lf.lfPitchAndFamily & 3) == VARIABLE_PITCH && !variable) return 0;
  if (!fullName.empty()) {
    // The full name lies inside the answer, NUL-terminated.
    const size_t at = reinterpret_cast<uintptr_t>(otm->otmpFullName);
    if (at < sizeof(OUTLINETEXTMETRICW) || at >= need) return 0;
    std::u16string name;
    for (size_t i = at; i + 1 < need; i += 2) {
      char16_t c;
      std::memcpy(&c, buffer.data() + i, 2);
      if (c == 0) break;
      name += c;
    }
    if (name != fullName) return 0;
  }
  return 1;
}

HFONT Player::CreateCheckedFont(LOGFONTW& lf, const std::u16string& fullName) {
  HFONT font = CreateFontIndirectW(&lf);
  if (!font || lf.lfOutPrecision != OUT_TT_PRECIS || !dc_) return font;
  const BYTE recorded = lf.lfCharSet;
  for (size_t attempt = 0;; ++attempt) {
    const HGDIOBJ previous = gdi_.SelectObject(dc_, font);
    const int verdict = CheckSelectedFont(lf, fullName, attempt > 0);
    gdi_.SelectObject(dc_, previous);
    if (verdict != 0) return font;
    DeleteObject(font);
    font = nullptr;
    if (attempt == std::size(kFontCharsetRetries)) break;
    lf.lfCharSet = kFontCharsetRetries[attempt];
    font = CreateFontIndirectW(&lf);
    if (!font) break;
  }
  // No character set gives the face asked for: the recorded one, unchecked.
  lf.lfCharSet = recorded;
  return CreateFontIndirectW(&lf);
}

bool Player::FetchSubstitutionTable(FontEntry& f) {
  f.tableAsked = true;
  const size_t k = f.substitutions.size();
  if (k == 0 || k > 255) return false;
  std::vector<BYTE> block(kSubstitutionHeadSize + kSubstitutionEntrySize * k, 0);
  PutU16(block, 0, kQuerySubstitution);
  std::memcpy(block.data() + 2, f.lf.lfFaceName, 64);
  PutI32(block, 66, f.lf.lfWeight);
  std::memcpy(block.data() + 70, &f.lf.lfItalic, 4);
  std::memcpy(block.data() + 74, &f.lf.lfCharSet, 4);
  block[78] = BYTE(k);
  const int size = int(block.size());
  if (gdi_.ExtEscape(dc_, ESC_JF_QUERY, size, reinterpret_cast<LPCSTR>(block.data()), size,
                     reinterpret_cast<LPSTR>(block.data())) <= 0)
    return false;
  // The entries, sorted on their characters (stable: equal characters keep their order).
  std::vector<std::vector<BYTE>> entries(k);
  for (size_t i = 0; i < k; ++i) {
    const BYTE* e = block.data() + kSubstitutionHeadSize + kSubstitutionEntrySize * i;
    entries[i].assign(e, e + kSubstitutionEntrySize);
    // The face name always ends inside its 32 characters.
    entries[i][4 + 62] = entries[i][4 + 63] = 0;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::vector<BYTE>& a, const std::vector<BYTE>& b) { return U16At(a.data()) < U16At(b.data()); });
  f.table.clear();
  for (const auto& e : entries) f.table.insert(f.table.end(), e.begin(), e.end());
  return true;
}

void Player::DrawGlyphs(const FontEntry* font, POINT origin, UINT options, const char16_t* chars, size_t n,
                        const INT* advances) {
  if (!font || !font->hasTransform) {
    gdi_.ExtTextOutW(dc_, origin.x, origin.y, options, nullptr, reinterpret_cast<LPCWSTR>(chars), UINT(n), advances);
    return;
  }
  gdi_.SetGraphicsMode(dc_, GM_ADVANCED);
  if (advances) {
    // Each character alone at its place along the escapement, under the font's transform.
    const double len = std::hypot(double(font->escapement.x), double(font->escapement.y));
    double ux = len > 0 ? font->escapement.x / len : 1, uy = len > 0 ? font->escapement.y / len : 0;
    if (PageTurned()) {
      const double tx = ux;
      ux = (playFlags_ & 2) ? uy : -uy;
      uy = (playFlags_ & 2) ? -tx : tx;
    }
    double f = 0;
    for (size_t k = 0; k < n; ++k) {
      XFORM x = font->transform;
      x.eDx = float(origin.x + f * ux);
      x.eDy = float(origin.y + f * uy);
      gdi_.SetWorldTransform(dc_, &x);
      gdi_.ExtTextOutW(dc_, 0, 0, options, nullptr, reinterpret_cast<LPCWSTR>(&chars[k]), 1, nullptr);
      f += advances[k];
    }
  } else {
    XFORM x = font->transform;
    x.eDx = float(origin.x);
    x.eDy = float(origin.y);
    gdi_.SetWorldTransform(dc_, &x);
    gdi_.ExtTextOutW(dc_, 0, 0, options, nullptr, reinterpret_cast<LPCWSTR>(chars), UINT(n), nullptr);
  }
  gdi_.ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY);
  gdi_.SetGraphicsMode(dc_, GM_COMPATIBLE);
}

void Player::DrawTextRun(FontEntry* font, POINT origin, UINT options, std::u16string& text,
                         const std::vector<INT>& advances) {
  const size_t n = text.size();
  const INT* dx = advances.empty() ? nullptr : advances.data();
  // Which font draws each character: 0 the record's, k the k-th substitute.
  std::vector<size_t> use(n, 0);
  bool substituted = false;
  if (font && !font->substitutions.empty()) {
    for (size_t i = 0; i < n; ++i) {
      const auto& list = font->substitutions;
      auto it = std::lower_bound(list.begin(), list.end(), WORD(text[i]));
      if (it == list.end() || *it != WORD(text[i])) continue;
      if (!font->tableAsked) FetchSubstitutionTable(*font);
      if (font->table.empty()) break;  // refused: drawn as it is
      const size_t k = size_t(it - list.begin());
      if ((k + 1) * kSubstitutionEntrySize > font->table.size()) continue;
      use[i] = k + 1;
      text[i] = char16_t(U16At(font->table.data() + k * kSubstitutionEntrySize + 2));
      substituted = true;
    }
  }
  if (!substituted) {
    DrawGlyphs(font, origin, options, text.data(), n, dx);
    return;
  }
  // The substitutes are made at the angle of the record's font; the runs are placed
  // along the text's own direction (without the half turn the page window makes).
  const LONG fontAngle = font->angle < 0 ? 0 : font->angle;
  const LONG halfTurn = ((playFlags_ & 4) && !font->hasTransform) ? 1800 : 0;
  const LONG escapement = (fontAngle + font->lf.lfEscapement) % 3600;
  const LONG orientation = (fontAngle + font->lf.lfOrientation) % 3600;
  const LONG t = ((escapement - halfTurn) % 3600 + 3600) % 3600;
  const double radians = (3600 - t) * 3.14159265358979323846 / 1800.0;
  const LONG cosine = LONG(std::lround(std::cos(radians) * 8192)), sine = LONG(std::lround(std::sin(radians) * 8192));
  std::map<size_t, HFONT> made;
  auto fontFor = [&](size_t k) -> HFONT {
    if (k == 0) return font->font;
    auto it = made.find(k);
    if (it != made.end()) return it->second;
    const BYTE* e = font->table.data() + (k - 1) * kSubstitutionEntrySize;
    LOGFONTW lf = font->lf;
    std::u16string face;
    for (size_t i = 0; i < 32; ++i) {
      const char16_t c = char16_t(U16At(e + 4 + 2 * i));
      if (c == 0) break;
      face += c;
    }
    if (!face.empty()) {
      std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), 0);
      std::copy_n(face.begin(), std::min<size_t>(face.size(), LF_FACESIZE - 1), lf.lfFaceName);
    }
    LONG weight, italic, charset;
    std::memcpy(&weight, e + 68, 4);
    std::memcpy(&italic, e + 72, 4);
    std::memcpy(&charset, e + 76, 4);
    if (weight != -1 && weight >= 0 && weight <= 1000) lf.lfWeight = weight;
    if (italic != -1) lf.lfItalic = italic ? 1 : 0;
    if (charset != -1 && charset >= 0 && charset <= 255) lf.lfCharSet = BYTE(charset);
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfPitchAndFamily = e[80];
    lf.lfOutPrecision = e[81] ? OUT_TT_ONLY_PRECIS : OUT_STRING_PRECIS;
    HFONT h = CreateCheckedFont(lf, std::u16string());
    made[k] = h;
    return h;
  };
  LONGLONG before = 0;
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && use[j] == use[i]) ++j;
    const POINT at{LONG(origin.x + before * cosine / 8192), LONG(origin.y + before * sine / 8192)};
    HFONT h = fontFor(use[i]);
    if (h) {
      gdi_.SelectObject(dc_, h);
      DrawGlyphs(use[i] == 0 ? font : nullptr, at, options, text.data() + i, j - i, dx ? dx + i : nullptr);
    }
    for (size_t k = i; k < j && dx; ++k) before += dx[k];
    i = j;
  }
  gdi_.SelectObject(dc_, font->font);
  for (auto& [k, h] : made)
    if (h) DeleteObject(h);
}

bool Player::PlayEscapeRecord(ByteReader& in, DWORD at) {
  const WORD code = in.U16();
  const DWORD length = in.U32();
  const BYTE* data = in.Take(length);
  if (!in.ok() || (!data && length)) return Fail("an escape runs past its record");
  // Only the escapes a recorder records are sent again.
  if (!IsReplayableEscape(code)) return true;
  if (code == kDownloadFace) {
    if (length < 12 || at == 0) return true;
    DWORD fontId, skip;
    WORD output;
    std::memcpy(&fontId, data, 4);
    std::memcpy(&output, data + 4, 2);
    std::memcpy(&skip, data + 8, 4);
    DWORD base = 0;
    if (fontId == 0) {
      base = at + 1 + in.size();
      fontId = base;
    }
    if (SelectReplayFont(fontId, nullptr)) {
      gdi_.ExtEscape(dc_, kDownloadFace, 0, nullptr, 2, reinterpret_cast<LPSTR>(&output));
      ReleaseSelections();
    }
    if (base) skipUntil_ = base + skip;
    return status() == kPlayerOk;
  }
  if (code == kBeginPath) ++openPaths_;
  if (code == kEndPath && openPaths_ > 0) --openPaths_;
  gdi_.ExtEscape(dc_, code, int(length), reinterpret_cast<LPCSTR>(data), 0, nullptr);
  return true;
}

// ---------------------------------------------------------------- the end
void Player::Close() {
  if (dc_) {
    ReleaseSelections();
    if (pageOpen_ && side_) {
      if (!(headerFlags_ & kDocFlagRawDataFirst)) gdi_.EndPage(dc_);
      pageOpen_ = false;
    }
    if (docStarted_) {
      // A failed or cancelled job is not handed on half printed.
      // A job the spooler could not take (its output not written) is a failed job.
      if (status() == kPlayerOk) {
        if (gdi_.EndDoc(dc_) <= 0)
          Fail("the job could not be delivered (error " + std::to_string(GetLastError()) + ")",
               GetLastError() == ERROR_PRINT_CANCELLED ? kPlayerCancelled : kPlayerFailed);
      } else {
        gdi_.AbortDoc(dc_);
      }
      docStarted_ = false;
    }
    gdi_.SelectClipRgn(dc_, nullptr);
    ReleaseObjects();
    gdi_.DeleteDC(dc_);
    dc_ = nullptr;
    Player* self = this;
    g_abortOwner.compare_exchange_strong(self, nullptr);
  }
  ReleaseObjects();
  if (ic_) gdi_.DeleteDC(ic_);
  ic_ = nullptr;
  if (cellClip_) DeleteObject(cellClip_);
  cellClip_ = nullptr;
  if (clipRegion_) DeleteObject(clipRegion_);
  clipRegion_ = nullptr;
  RemoveEmbeddedFonts();
  colourTables_.clear();
}

}  // namespace player

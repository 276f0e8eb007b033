// The player's engine: the journal checked and laid out, the document started on a
// printer DC and ended. Each side and page is printed in Sides.cpp, and the drawing
// records are replayed by the files beside it (Records, Objects, Paths, Blits, Fonts, Text).
#include "Player.h"

#include <qz/platform.h>
#include <qz/userfile.h>
#include <qz/spooler.h>
#include <winbase.h>

#include <algorithm>
#include <cstring>

#include "PlayerInternal.h"

namespace player {

using namespace journal;

namespace {

// The player whose DC the abort procedure serves (one document at a time).
std::atomic<Player*> g_abortOwner{nullptr};

// What the spooler says of the journal's printer when a DC or its metrics could not be
// had: the printer named, that it is not installed, or why it cannot be opened.
std::string PrinterCause(const std::u16string& printer) {
  const std::string named = "printer \"" + qz::Narrow(printer) + "\"";
  HANDLE h = nullptr;
  if (OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) {
    ClosePrinter(h);
    return named;
  }
  const DWORD error = GetLastError();
  return error == ERROR_INVALID_PRINTER_NAME ? named + " is not installed"
                                             : named + " cannot be opened: " + qz::SystemErrorWords(error);
}

}  // namespace

BOOL CALLBACK PlayerAbortProc(HDC, int code) {
  Player* p = g_abortOwner.load();
  return p ? p->AbortCheck(code) : TRUE;
}

// ---------------------------------------------------------------- the output file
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
  if (ref.offset > end_ || ref.size > end_ - ref.offset) return false;
  const BYTE* p = j_ + ref.offset;
  // A DEVMODE shorter than its own header says is refused (the journal's judgement
  // refused it before the first page).
  if (!DevmodeHolds(p, ref.size)) return false;
  const WORD dmSize = U16At(p + 68), dmExtra = U16At(p + 70);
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

// The layout's information context on the DEVMODE `full`: the one there is when it was
// made on the same bytes, else a new one. The new one is made before the old one goes,
// so that the driver's modules stay loaded from the one to the other instead of being
// unloaded and loaded again.
HDC Player::InformationContext(const std::vector<BYTE>& full) {
  if (ic_ && icDevmode_ == full) return ic_;
  HDC fresh = gdi_.CreateICW(info_.printerName.c_str(), reinterpret_cast<const DEVMODEW*>(full.data()));
  if (ic_) gdi_.DeleteDC(ic_);
  ic_ = fresh;
  if (ic_) icDevmode_ = full;
  else icDevmode_.clear();
  return ic_;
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
  if (!InformationContext(full)) return false;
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
  host.metricsFailure = [this] { return PrinterCause(info_.printerName); };
  host.driverOrder = [this](const PrintSide& first, DWORD sides, std::vector<DWORD>& order) {
    return QueryDriverOrder(first, sides, order);
  };
  const bool built = BuildPageList(layout_, sources, host) && BuildSheetList(layout_, host);
  metricsCache_.clear();
  // The layout's information context goes once the document's DC is made: the driver's
  // modules stay loaded from the one to the other instead of being unloaded and loaded
  // again.
  struct IcRelease {
    Player& p;
    ~IcRelease() {
      if (p.ic_) p.gdi_.DeleteDC(p.ic_);
      p.ic_ = nullptr;
      p.icDevmode_.clear();
    }
  } icRelease{*this};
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
    target = InformationContext(full);
    if (!target) return false;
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
  // The escapes the application sent before its first page. Face downloads write to
  // the document's output, so they wait until the document has begun.
  if (!PlayQueuedEscapes(false)) return false;
  const std::u16string datatype = u"Raw";
  DOCINFOW doc{sizeof(DOCINFOW), info_.documentName.c_str(),
               info_.outputName.empty() ? nullptr : info_.outputName.c_str(), datatype.c_str(), 0};
  if (gdi_.StartDoc(dc_, &doc) <= 0)
    return FailSpooling("the document cannot be started");
  docStarted_ = true;
  pageOpen_ = false;
  DWORD v = DWORD(layout_.totalSides);
  gdi_.ExtEscape(dc_, ESC_JF_TOTAL_PAGES, 4, reinterpret_cast<LPCSTR>(&v), 4, reinterpret_cast<LPSTR>(&v));
  v = DWORD(layout_.sidesPerCopy);
  gdi_.ExtEscape(dc_, ESC_JF_DOC_PAGES, 4, reinterpret_cast<LPCSTR>(&v), 4, reinterpret_cast<LPSTR>(&v));
  return PlayQueuedEscapes(true);
}

// The queued escapes in their order: either all but the face downloads, or only
// those. A face download made before the document's header carries its font record
// right behind it, its size in the escape's third word.
bool Player::PlayQueuedEscapes(bool faceDownloads) {
  if (queuedLength_ == 0) return true;
  if (queuedAt_ > end_ || queuedLength_ > end_ - queuedAt_) return Fail("queued escapes run past the journal");
  ByteReader block(j_ + queuedAt_, queuedLength_);
  while (block.remaining() > 0 && status() == kPlayerOk) {
    QueuedEscape e;
    std::string why;
    if (!NextQueuedEscape(block, e, why)) return Fail(why);
    if (e.code != kDownloadFaceEscape) {
      if (!faceDownloads) {
        ByteReader one(j_ + queuedAt_ + e.at, kQueuedEscapeHeadSize + e.length);
        PlayEscapeRecord(one, 0);
      }
      continue;
    }
    // Nothing to play of a download without its head, as inside a page.
    if (!faceDownloads || e.length < kFaceDownloadHead) continue;
    DWORD fontId = e.fontId;
    if (e.fontRecordSize) {
      const DWORD at = DWORD(queuedAt_ + e.fontRecordAt);
      ByteReader record(j_ + at + 1, e.fontRecordSize - 1);
      if (!PlayFontRecord(record, at)) return false;
      fontId = at;
    }
    if (!PlayFaceDownload(fontId, e.data, e.length)) return false;
  }
  return status() == kPlayerOk;
}

// ---------------------------------------------------------------- the end
namespace {

// Why a document's end failed, in words: the spooler's own when it could not deliver
// the job (the file and the cause, a full disk among them), else the system's message
// for the error; the error's number after them.
std::string DeliveryFailureWords(DWORD error) {
  const std::string words = qz::LastJobFailure() == error ? qz::LastJobFailureWords() : std::string();
  return words.empty() ? qz::SystemErrorWords(error) : words + " (error " + std::to_string(error) + ")";
}

}  // namespace

bool Player::FailSpooling(const std::string& what) {
  // The spooler's failure (a spool file that cannot be written) is the cause, whatever
  // error the drawing layer passed on for it.
  const DWORD spooled = qz::LastJobFailure();
  const DWORD error = spooled != ERROR_SUCCESS && !qz::LastJobFailureWords().empty() ? spooled : GetLastError();
  if (error == ERROR_PRINT_CANCELLED) return Fail(what, kPlayerCancelled);
  if (error == ERROR_SUCCESS) return Fail(what);
  return Fail(what + ": " + DeliveryFailureWords(error));
}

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
        if (gdi_.EndDoc(dc_) <= 0) {
          const DWORD error = GetLastError();
          Fail("the job could not be delivered: " + DeliveryFailureWords(error),
               error == ERROR_PRINT_CANCELLED ? kPlayerCancelled : kPlayerFailed);
        }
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

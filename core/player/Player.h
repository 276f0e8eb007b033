// The journal player's engine: checks a journal, lays its pages out on sides, and
// replays every recorded drawing call through GDI on a DC of the journal's printer,
// side by side, each page inside its page window.
//
// The journal is outside input. It is read whole, every record's extent and every id
// it names are checked before anything is played (journal::ParseJournal), and each
// record is then played from a reader bounded to its own bytes.
#pragma once

#include <windows.h>
#include <wingdi.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GdiCalls.h"
#include "JournalReader.h"
#include "PageLayout.h"
#include "mdlib/JobFinishingEscapes.h"

namespace player {

enum PlayerStatus : int {
  kPlayerOk = 0,
  kPlayerFailed = 1,
  kPlayerCancelled = 2,
};

enum PageEvent : WORD {
  kEventSideStart = 272,
  kEventSideEnd = 288,
  kEventPageAboutToStart = 529,
  kEventPageStart = 530,
  kEventPageEndInWindow = 546,
  kEventPageEnd = 545,
};

inline constexpr size_t kPageEventSize = 67;
inline constexpr size_t kPageWindowSize = 48;
inline constexpr size_t kPageOffsetsSize = 32;
inline constexpr size_t kAppInfoSize = 144;

// A face download (DOWNLOADFACE) in the journal, after its head: when the application
// gave one, its glyph list (a u32 and the handles of codes 0 to 255).
using journal::kDownloadFaceEscape;
using journal::kFaceDownloadHead;
inline constexpr DWORD kFaceGlyphListBytes = 4 + 4 * 256;

// Kinds of the job query escape (ESC_JF_QUERY). Its block starts with the u16 kind; the
// graphics DLL answers in the bytes after it.
inline constexpr WORD kQueryDriverOrder = 8;
inline constexpr WORD kQuerySubstitution = 13;
// Kind 8, the side order of output order 4: u32 sides of one copy, u32 entries the
// block holds, u32 entries answered (0 as asked), then the entries: 1-based side
// numbers in print order.
inline constexpr size_t kDriverOrderHeadSize = 14;
// Kind 13, the characters to substitute in a font: face name (32 UTF-16 characters),
// lfWeight, the four bytes from lfItalic, the four from lfCharSet, u8 entry count, then
// the 82-byte entries the graphics DLL fills.
inline constexpr size_t kSubstitutionHeadSize = 79;
inline constexpr size_t kSubstitutionEntrySize = 82;

// Limits on what one record may ask for: the journal's reader holds a journal to them.
inline constexpr ULONGLONG kMaxBitmapBytes = journal::kMaxJournalBitmapBytes;
inline constexpr LONG kMaxBitmapSide = journal::kMaxJournalBitmapSide;
inline constexpr size_t kMaxPathPoints = journal::kMaxJournalPathPoints;

// The escape codes a journal may carry (those the recorder records).
bool IsReplayableEscape(WORD code);
// A journal's output file: an absolute path (drive or UNC) that names no device.
bool IsAcceptableOutputPath(const std::u16string& path);
// The manual-duplex prompt with the count put in: only a %d, %i or %u takes the
// count; every other % stays as it is.
std::u16string FormatPrompt(const std::u16string& text, int count);

// A decoded bitmap: BITMAPINFOHEADER and colour table, and its bits.
struct DibImage {
  std::vector<BYTE> info;  // BITMAPINFOHEADER + colour table
  std::vector<BYTE> bits;
  const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
  BITMAPINFOHEADER& Header() { return *reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
  const BITMAPINFOHEADER& Header() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(info.data()); }
};

// Colour tables by id.
struct ColourTable {
  DWORD masks = 0;
  std::vector<DWORD> entries;
};
using ColourTableLookup = std::function<const ColourTable*(DWORD id)>;

// Reads one recorded bitmap (head and data) at the reader's position, one of 16 bits a
// pixel widened to 32. False with a reason on anything malformed; the reader is left
// past the bitmap's bytes.
bool ReadRecordedBitmap(journal::ByteReader& in, const std::vector<DWORD>& bitmapSizes,
                        const ColourTableLookup& colourTables, DibImage& out, std::string& error);
// Expands BI_RLE8 / BI_RLE4 data into rows of `stride` bytes (bottom row first);
// runs and deltas that leave the image are clipped; never reads past `size`.
bool ExpandRleBitmap(BYTE* out, size_t outSize, const BYTE* rle, size_t size, LONG width, LONG height, WORD bits,
                     size_t stride);
// Turns a bitmap by 90, 180 or 270 degrees (counter-clockwise for 90). False when the
// bitmap cannot be turned (the caller draws it unturned).
bool RotateBitmap(const DibImage& in, int angle, DibImage& out);
// The bitmap as 32 bits per pixel (blue in the low byte), its colours resolved through
// its colour table or masks. False when it cannot be read.
bool ToTrueColour(const DibImage& in, DibImage& out);
// Renames the family and full names of TrueType data in place to `name` (at most 31
// characters). False when the data is not a font whose name table can be read.
bool RenameFontNames(std::vector<BYTE>& data, const std::u16string& name);
// The smallest name length the data's family and full names allow (0 when none).
size_t ShortestFontName(const std::vector<BYTE>& data);

struct PlayerOptions {
  HMODULE languageModule = nullptr;
  HWND window = nullptr;
  // Where embedded fonts are written; when empty, a folder of the player's own in the
  // machine's temporary folder (qz::MakeTempFolder).
  std::string fontFolder;
};

class Player {
 public:
  Player(GdiCalls& gdi, PlayerOptions options = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // The trailer check: the bytes end in a journal trailer whose length fits them.
  bool CheckTrailer(std::vector<BYTE> bytes);
  bool HiddenWindow() const { return hidden_; }
  // Plays the whole journal; returns the status. `stop` ends playback early.
  int Play(const std::atomic<bool>& stop);
  // Ends the document (EndDoc, DeleteDC) and frees everything made.
  void Close();

  int status() const { return status_.load(); }
  const std::string& error() const { return error_; }
  const PageLayout& layout() const { return layout_; }
  // The private folder embedded fonts are written to (empty before the first).
  const std::string& fontFolder() const { return fontFolder_; }
  // The abort procedure's half of the status.
  BOOL AbortCheck(int code);

 private:
  struct BrushEntry;
  struct PenEntry;
  struct FontEntry;
  struct FontFile;
  struct RecordRef {
    BYTE type;
    DWORD payload;  // bytes after the type byte
  };

  bool Fail(const std::string& why, int status = kPlayerFailed);
  // Fails with a step of the document (its start, a page's end) that the spooler
  // refused: `what` and the spooler's cause (the file and why), or the system's words.
  bool FailSpooling(const std::string& what);
  bool ReadDevmode(const DevmodeRef& ref, std::vector<BYTE>& full, DEVMODEW& pub) const;
  HDC InformationContext(const std::vector<BYTE>& full);
  bool Metrics(const DevmodeRef& ref, SHORT paper, SHORT orientation, SHORT source, DeviceMetrics& out);
  bool PlayDocumentHeader();
  bool QueryDriverOrder(const PrintSide& first, DWORD sides, std::vector<DWORD>& order);
  bool StartPlaybackDocument();
  bool PlaySides(const std::atomic<bool>& stop);
  bool ResetSideDevice(const PrintSide& side, const PrintSide* previous);
  void SendSideEscapes(const PrintSide& side, const PrintSide* previous, bool first);
  void ShowManualDuplexPrompt(int count);
  void BeginSide(const PrintSide& side);
  void BeginLogicalPage(const PrintSide& side, const LogicalPage& page, int cell);
  void EndLogicalPage(const PrintSide& side, const LogicalPage& page, bool lastOnSide, int cell);
  void SetSideMapping(const PrintSide& side);
  void SetPageWindow(const PrintSide& side, const LogicalPage& page);
  void SendEvent(WORD event, const PrintSide& side, const LogicalPage* page, int cell);
  void DrawSideBorders(const PrintSide& side);
  void DrawPageBorders(const PrintSide& side, const LogicalPage& page);
  void DrawCellFrames(const PrintSide& side, LONG rows, LONG cols, POINT origin, LONG cellW, LONG cellH, BYTE cls,
                      BYTE kind, bool outside);
  bool PlayPage(const LogicalPage& page, const std::atomic<bool>& stop);
  bool PlayRecord(DWORD at, const RecordRef& r);
  bool PlayDefinition(DWORD id, BYTE wantType);
  // Records.
  bool PlayBrushRecord(journal::ByteReader& in);
  bool PlayPenRecord(journal::ByteReader& in, BYTE type);
  bool PlayPathRecord(journal::ByteReader& in);
  bool PlayClipRecord(journal::ByteReader& in, int& result);
  bool PlayGradientRecord(journal::ByteReader& in);
  bool PlayBitBltRecord(journal::ByteReader& in);
  bool PlayColourTableRecord(journal::ByteReader& in);
  bool DrawMaskedBlit(LONG dx, LONG dy, LONG dw, LONG dh, const DibImage& source, LONG sx, LONG sy,
                      const DibImage& mask, LONG mx, LONG my, WORD rop4);
  bool DrawSourceBlit(LONG dx, LONG dy, LONG dw, LONG dh, const DibImage& source, LONG sx, LONG sy, LONG sw, LONG sh,
                      DWORD rop);
  bool PlayFontRecord(journal::ByteReader& in, DWORD at);
  bool PlayTextRecord(journal::ByteReader& in);
  bool PlayEscapeRecord(journal::ByteReader& in, DWORD at);
  bool PlayEpsFigureRecord(journal::ByteReader& in);
  bool PlayQueuedEscapes(bool faceDownloads);
  bool PlayFaceDownload(DWORD fontId, const BYTE* data, DWORD length);
  // Objects.
  bool RealiseBrush(DWORD id, COLORREF* solid = nullptr);
  bool RealisePen(DWORD id, bool* setTransform);
  bool SelectClipById(DWORD id);
  bool SelectReplayFont(DWORD id, FontEntry** entry);
  HFONT CreateCheckedFont(LOGFONTW& lf, const std::u16string& fullName);
  int CheckSelectedFont(const LOGFONTW& lf, const std::u16string& fullName, bool whole);
  bool FetchSubstitutionTable(FontEntry& f);
  void DrawTextRun(FontEntry* font, POINT origin, UINT options, std::u16string& text, const std::vector<INT>& advances,
                   const std::vector<POINT>& places);
  // A run's glyphs at their places, each from the run's first: as recorded, in the
  // frame of the recorded baseline at `angle` (tenths of a degree), and as played.
  struct GlyphPlaces {
    const POINT* recorded;
    const POINT* played;
    LONG angle;
  };
  void DrawGlyphs(const FontEntry* font, POINT origin, UINT options, const char16_t* chars, size_t n,
                  const INT* advances, const GlyphPlaces* places = nullptr);
  void ReleaseSelections();
  bool DecodePath(const BYTE* data, size_t size, bool pureFill);
  void FlushPathPoints(std::vector<POINT>& points, std::vector<BYTE>& types, bool& pureFill);
  bool InstallEmbeddedFont(DWORD fileId, LOGFONTW& lf);
  void RemoveEmbeddedFonts();
  void MruPush(int kind, DWORD id);
  void MruTouch(int kind, DWORD id);
  void ReleaseObjects();
  // W - v for the turned page's extent W, within a LONG.
  LONG Mirrored(LONGLONG v) const;
  POINT Turn(POINT p) const;
  // A distance between two points turned as Turn turns the points.
  POINT TurnOffset(POINT d) const;
  RECT TurnRect(RECT r) const;
  bool PageTurned() const { return (playFlags_ & kPlayTurned) != 0; }
  const ColourTable* FindColourTable(DWORD id);

  GdiCalls& gdi_;
  PlayerOptions options_;
  std::atomic<int> status_{kPlayerOk};
  std::string error_;
  std::vector<BYTE> file_;
  const BYTE* j_ = nullptr;  // the journal's first byte within file_
  DWORD end_ = 0;            // where the tail's records end
  journal::JournalInfo info_;
  std::map<DWORD, RecordRef> records_;  // every drawing record by offset
  std::map<DWORD, size_t> pageAt_;      // journal page by its first record
  bool hidden_ = false;
  bool trailerChecked_ = false;

  // Document header.
  WORD headerFlags_ = 0;
  DevmodeRef docDevmode_;
  DWORD queuedAt_ = 0, queuedLength_ = 0;

  PageLayout layout_;
  HDC dc_ = nullptr;
  HDC ic_ = nullptr;
  std::vector<BYTE> icDevmode_;  // the DEVMODE ic_ was made on
  // Keys ordered by size, then by their bytes (a plain memcmp of the common length the
  // compiler can bound, unlike the vectors' own three-way comparison).
  struct BytesLess {
    bool operator()(const std::vector<BYTE>& a, const std::vector<BYTE>& b) const {
      if (a.size() != b.size()) return a.size() < b.size();
      return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
    }
  };
  std::map<std::vector<BYTE>, DeviceMetrics, BytesLess> metricsCache_;
  bool docStarted_ = false;
  bool pageOpen_ = false;

  // Side output.
  // playFlags_: the page's turn (its LP_Turned, LP_TurnDirection and LP_Turn180, one
  // bit lower), and whether the page events stopped.
  static constexpr DWORD kPlayTurned = LP_Turned >> 1;
  static constexpr DWORD kPlayTurnDirection = LP_TurnDirection >> 1;
  static constexpr DWORD kPlayTurn180 = LP_Turn180 >> 1;
  static constexpr DWORD kPlayTurnBits = kPlayTurned | kPlayTurnDirection | kPlayTurn180;
  static constexpr DWORD kPlayEventsStopped = 0x40;
  DWORD playFlags_ = 0;
  LONG rotationExtent_ = 0;
  LONG scaleX_ = 1000, scaleY_ = 1000;
  int separateSent_ = 0;
  int sheetsPrinted_ = 0;
  int pageWindowSupport_ = 0;  // 0 unknown, 1 supported, -1 refused
  int pageOffsetsSupport_ = 0;
  int ownPaths_ = -1;  // cached answer of the own-paths escape
  HRGN cellClip_ = nullptr;
  POINT shift_{};
  const PrintSide* side_ = nullptr;

  // Objects.
  std::map<DWORD, std::unique_ptr<BrushEntry>> brushes_;
  std::map<DWORD, std::unique_ptr<PenEntry>> pens_;
  std::map<DWORD, std::unique_ptr<FontEntry>> fonts_;
  std::map<DWORD, std::unique_ptr<FontFile>> fontFiles_;
  std::map<DWORD, ColourTable> colourTables_;
  std::vector<DWORD> mru_[4];
  DWORD selectedClip_ = 0, definedClip_ = 0;
  HRGN clipRegion_ = nullptr;
  int openPaths_ = 0;
  int depth_ = 0;  // nesting of definitions played by id
  HGDIOBJ prevBrush_ = nullptr, prevPen_ = nullptr, prevFont_ = nullptr;
  std::vector<HGDIOBJ> pendingDelete_;
  size_t pathPoints_ = 0;
  bool rectShortcut_ = false;
  std::string fontFolder_;
  bool madeFontFolder_ = false;
};

}  // namespace player

// The raster-op filter: a chain of objects in front of six drawing entries that
// watches the call sequence and replaces the raster-operation idioms applications
// use for transparency (XOR, black, XOR; a one-bit mask ANDed, then its image ORed)
// by a clip or a masked image that PostScript can paint.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <memory>
#include <vector>

#include "Images.h"

struct DriverInstance;
struct PsPdev;

// The argument records of the filtered calls, in their DDI order after the surface.
struct EscapeArgs {
  ULONG iEsc;
  ULONG cjIn;
  PVOID pvIn;
  ULONG cjOut;
  PVOID pvOut;
};
struct FillPathArgs {
  PATHOBJ* ppo;
  CLIPOBJ* pco;
  BRUSHOBJ* pbo;
  POINTL* pptlBrushOrg;
  MIX mix;
  FLONG flOptions;
};
struct StrokePathArgs {
  PATHOBJ* ppo;
  CLIPOBJ* pco;
  XFORMOBJ* pxo;
  BRUSHOBJ* pbo;
  POINTL* pptlBrushOrg;
  LINEATTRS* plineattrs;
  MIX mix;
};
struct StrokeAndFillPathArgs {
  PATHOBJ* ppo;
  CLIPOBJ* pco;
  XFORMOBJ* pxo;
  BRUSHOBJ* pboStroke;
  LINEATTRS* plineattrs;
  BRUSHOBJ* pboFill;
  POINTL* pptlBrushOrg;
  MIX mixFill;
  FLONG flOptions;
};

struct RopFilterKey {
  DriverInstance* pInstance;
  PsPdev* pPdev;
  SURFOBJ* pso;
};

// The escapes the clip sequencer sends.
inline constexpr ULONG kEscBeginPath = 4096;
inline constexpr ULONG kEscClipToPath = 4097;
inline constexpr ULONG kEscEndPath = 4098;
inline constexpr ULONG kEscPassThrough = 19;
inline constexpr ULONG kEscPostScriptPassThrough = 4115;

// One filter of the chain. Each operation takes the call's argument record; the base
// answers 0. `next` is the filter after this one (not owned).
class RopFilter {
 public:
  virtual ~RopFilter() = default;
  virtual BOOL Flush() { return 0; }
  virtual BOOL Reset() { return 0; }
  virtual ULONG Escape(EscapeArgs*) { return 0; }
  virtual BOOL BitBlt(BitBltArgs*) { return 0; }
  virtual BOOL StretchBltROP(StretchBltROPArgs*) { return 0; }
  virtual BOOL FillPath(FillPathArgs*) { return 0; }
  virtual BOOL StrokePath(StrokePathArgs*) { return 0; }
  virtual BOOL StrokeAndFillPath(StrokeAndFillPathArgs*) { return 0; }

  RopFilter* next = nullptr;
};

// The last filter: the core's own handlers.
class RopDeviceFilter : public RopFilter {
 public:
  BOOL Reset() override { return 1; }
  ULONG Escape(EscapeArgs* a) override;
  BOOL BitBlt(BitBltArgs* a) override;
  BOOL StretchBltROP(StretchBltROPArgs* a) override;
  BOOL FillPath(FillPathArgs* a) override;
  BOOL StrokePath(StrokePathArgs* a) override;
  BOOL StrokeAndFillPath(StrokeAndFillPathArgs* a) override;

  RopFilterKey key{};
  BYTE fBusy = 0;
};

// A held call's own copy of its source bitmap and colour translation.
class SourceCopy {
 public:
  BOOL Copy(const SURFOBJ* pso, const XLATEOBJ* pxlo);
  void Release();
  SURFOBJ* surface() { return surface_ ? surface_.get() : nullptr; }
  XLATEOBJ* xlate() { return xlate_ ? xlate_.get() : nullptr; }

 private:
  std::unique_ptr<SURFOBJ> surface_;
  std::vector<BYTE> bits_;
  std::unique_ptr<XLATEOBJ> xlate_;
  std::vector<ULONG> table_;
};

// A held BitBlt: its argument words pointing at the record's own copies.
struct HeldBitBlt {
  BitBltArgs args{};
  SourceCopy source;
  CLIPOBJ clip{};
  RECTL rclTrg{};
  POINTL ptlSrc{};
  BRUSHOBJ brush{};  // a solid brush's copy, where the call's own cannot be kept
  POINTL ptlBrush{};
  BYTE fComplete = 0;
};
struct HeldStretchBltROP {
  StretchBltROPArgs args{};
  SourceCopy source;
  CLIPOBJ clip{};
  RECTL rclDest{};
  RECTL rclSrc{};
  BRUSHOBJ brush{};
  BYTE fComplete = 0;
};
// A held XOR path call (a fill, a cosmetic stroke or both): its own copy of the
// path, the clip's header, solid brushes and the line's attributes.
struct HeldPathCall {
  HeldPathCall() = default;
  HeldPathCall(const HeldPathCall&) = delete;
  HeldPathCall& operator=(const HeldPathCall&) = delete;
  ~HeldPathCall();
  int slot = 0;  // 6 FillPath, 7 StrokePath, 8 StrokeAndFillPath
  FillPathArgs fill{};
  StrokePathArgs stroke{};
  StrokeAndFillPathArgs both{};
  PATHOBJ* path = nullptr;  // made with EngCreatePath
  CLIPOBJ clip{};
  BRUSHOBJ brush{}, fillBrush{};
  POINTL ptlBrushOrg{};
  LINEATTRS line{};
  std::vector<FLOAT_LONG> style;
};
// One XOR call held by the clip sequencer, in the order the calls came.
struct HeldXorCall {
  std::unique_ptr<HeldBitBlt> bitBlt;
  std::unique_ptr<HeldStretchBltROP> stretch;
  std::unique_ptr<HeldPathCall> path;
  bool black = false;  // a black call of a sequence under way (not an XOR)
};

// Holds one-bit SRCAND and SRCPAINT calls until the call that completes them arrives,
// then sends the pair as one masked image. Calls it holds and that are not completed
// are sent on unchanged (before the call that broke the sequence).
class RopSequenceCollector : public RopFilter {
 public:
  explicit RopSequenceCollector(bool firstSrcAndAllowed) : fFirstSrcAnd_(firstSrcAndAllowed) {}
  ~RopSequenceCollector() override;
  BOOL Flush() override;
  BOOL Reset() override;
  ULONG Escape(EscapeArgs* a) override;
  BOOL BitBlt(BitBltArgs* a) override;
  BOOL StretchBltROP(StretchBltROPArgs* a) override;
  BOOL FillPath(FillPathArgs* a) override;
  BOOL StrokePath(StrokePathArgs* a) override;
  BOOL StrokeAndFillPath(StrokeAndFillPathArgs* a) override;

  size_t HeldCount() const { return bitBlts_.size() + stretches_.size(); }

 private:
  bool MayHold(ROP4 r) const;
  std::unique_ptr<HeldBitBlt> HoldBitBlt(const BitBltArgs& a);
  std::unique_ptr<HeldStretchBltROP> HoldStretch(const StretchBltROPArgs& a);
  // Sends every held call on unchanged and forgets it.
  void Replay();

  std::vector<std::unique_ptr<HeldBitBlt>> bitBlts_;
  std::vector<std::unique_ptr<HeldStretchBltROP>> stretches_;
  ROP4 heldRop_ = 0;
  bool fFirstSrcAnd_;
};

// Turns XOR-black-XOR sequences into a clip and XOR-AND-XOR sequences into masked
// images.
class RopClipSequencer : public RopFilter {
 public:
  ~RopClipSequencer() override;
  BOOL Flush() override;
  BOOL Reset() override;
  ULONG Escape(EscapeArgs* a) override;
  BOOL BitBlt(BitBltArgs* a) override;
  BOOL StretchBltROP(StretchBltROPArgs* a) override;
  BOOL FillPath(FillPathArgs* a) override;
  BOOL StrokePath(StrokePathArgs* a) override;
  BOOL StrokeAndFillPath(StrokeAndFillPathArgs* a) override;

  DWORD state() const { return state_; }
  DWORD counter() const { return counter_; }

 private:
  enum class Kind { Xor, And, Black, Break, Other };
  struct Call;
  BOOL Handle(Call& c);
  BOOL Pass(Call& c, RopFilter* to);
  Kind Classify(const Call& c) const;
  void GoTo(DWORD state);
  void CountDown();
  void SendEscape(ULONG iEsc, ULONG cjIn, PVOID pvIn);
  void ReplayHeld();
  // A copy of the call in held_; false when it cannot be kept whole.
  bool Hold(const Call& c, bool black);

  DWORD state_ = 0;
  DWORD counter_ = 0;
  std::unique_ptr<RopSequenceCollector> collector_;
  // The XOR calls held back in state 1 and the black calls of a sequence under way,
  // sent on unchanged (in their order) when the sequence breaks. A call that cannot
  // be kept breaks the sequence instead.
  std::vector<HeldXorCall> held_;
};

// The chain of a PDEV, first filter first; the device filter is the last.
struct RopFilterList {
  std::vector<std::unique_ptr<RopFilter>> filters;
  RopDeviceFilter* device = nullptr;
};

// The model word that says which filters a PDEV gets (bit 0 the clip sequencer,
// bits 1-3 the collector).
DWORD GetRopFilterModelWord(DriverInstance* instance, const BYTE* settings);
// The record model item 87 may hold.
struct RopFilterModelRecord {
  DWORD dwSize;  // 16
  DWORD dwWord;
  DWORD cTable;
  const DWORD* pTable;
};

RopFilter* GetRopFilter(const RopFilterKey& key, BOOL create);
void FlushRopFilter(SURFOBJ* pso);
void DestroyRopFilters(SURFOBJ* pso);

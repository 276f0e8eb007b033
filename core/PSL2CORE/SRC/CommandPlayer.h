// The command-sequence player: walks a command list of the model, writing literal and
// selected texts, setting values, sub-lists under conditions and loops, spool
// records, and the built-in emitters for what the core computes (creator and
// procedure-set comments, bounding box, halftone and transfer, end of the setup, page
// label, page metrics and placement, form set-up, per-page save and restore, the
// document font trailer).
#pragma once

#include <windows.h>

#include "mdlib/ModelData.h"

struct PsPdev;

// Nested lists go no deeper than this; a deeper call ends the play.
inline constexpr int kCommandReturnStackDepth = 16;

// One stored injection (POSTSCRIPT_INJECTION, SPCLPASSTHROUGH2), in the order of
// arrival; cbData bytes follow the record.
struct PsInjectionRecord {
  PsInjectionRecord* pNext;
  DWORD dwPoint;
  WORD wPage;      // 0: every page
  DWORD cbData;
  const BYTE* Data() const { return reinterpret_cast<const BYTE*>(this + 1); }
};

// Where the current page lies on the sheet; lengths in 1/256 point.
struct PagePlacement {
  INT32 iScalePosition;
  INT32 iScale;  // percent, always 100
  INT32 x;
  INT32 y;
  INT32 iPageWidth;
  INT32 iPageHeight;
  INT32 iImageWidth;
  INT32 iImageHeight;
  INT32 iRotation;
  INT32 fMirror;
  INT32 fLandscape;
};

// The feature comments around texts that carry flags 0x100 / 0x200 while fDSC is set:
// the begin comment, the text record's feature (its PPD main keyword and option, e.g.
// "*PageSize Letter") and a line end; then the end comment.
inline constexpr char kFeatureBeginComment[] = "%%BeginFeature: ";
inline constexpr char kFeatureEndComment[] = "\n%%EndFeature\n";

void RunCommandList(PsPdev* pdev, const CommandSequence* list);
void RunCommandListWith(PsPdev* pdev, const CommandSequence* list, BYTE* settings);
void RunBuiltIn(PsPdev* pdev, const TextRecord* record);
BOOL WriteInjections(PsPdev* pdev, DWORD point);
// mode bit 0 fills out, bit 1 writes the placement's PostScript.
void PlacePage(PsPdev* pdev, DWORD mode, PagePlacement* out);
void WritePagePlacement(PsPdev* pdev);
// The printable area where PlacePage puts the page on the media, in whole points of
// the media's default user space (the paper as fed, origin at its lower left): llx,
// lly, urx, ury. Landscape pages lie turned on the same media.
void PrintableBox(PsPdev* pdev, INT32 box[4]);
// The per-stream state a spool file forgets: downloaded fonts, graphics-state bits
// and the per-page resources.
void ForgetPerStreamState(PsPdev* pdev);
// The text of the text records that PJL lines carry: control bytes, bytes of no UTF-8
// character and the double quote of outside text become asterisks; UTF-8 characters
// stay.
void MakePjlSafe(char* text, size_t length);

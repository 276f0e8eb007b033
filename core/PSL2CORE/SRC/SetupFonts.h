// Downloaded fonts kept in the document setup of a structured job. A print server
// may remove, reorder or impose pages; a page finds its fonts whatever it keeps when
// every font lives in the setup. Fonts are still sent once per job and each glyph
// once: what a text call downloads (a font's definition, or glyphs added to it) goes
// to a section of that font, and the pages that follow the setup are held until the
// document ends. Then the sections go out at the end of the setup, each inside
// "%%BeginResource: font NAME" ... "%%EndResource", and the held pages behind them.
#pragma once

#include <windows.h>

struct PsPdev;

// At the end of the document setup, before "%%EndSetup": a job that writes DSC
// comments through the driver's own page structure (not EPS, an overlay, a
// font-download job or application-driven PostScript) starts holding its output.
// TRUE when it does.
BOOL BeginSetupFonts(PsPdev* pdev);
// Whether downloaded fonts go to the setup.
BOOL SetupFontsActive(const PsPdev* pdev);

// The output of one download: while it is open the core's writes go to the font
// sections instead of the page. Nothing happens (FALSE) when fonts stay in the page.
BOOL BeginSetupFontOutput(PsPdev* pdev);
void EndSetupFontOutput(PsPdev* pdev);
// Whether a download's output is open.
BOOL WritingSetupFonts(const PsPdev* pdev);
// The section the following writes belong to: a font's (`composite`: a composite
// font, whose descendants are defined ahead of it).
void SelectSetupFontSection(PsPdev* pdev, const char* name, BOOL composite);
// Writes between these go to the procedures the fonts call, ahead of every font; then
// the font's section goes on.
void BeginSetupPrelude(PsPdev* pdev);
void EndSetupPrelude(PsPdev* pdev);
// The Type 42 support the job's setup carries: TRUE the first time for each.
BOOL SetupNeedsType42Procset(PsPdev* pdev);
BOOL SetupNeedsType42Check(PsPdev* pdev);

// The spool stream's sink while the pages are held: TRUE when the bytes were taken
// (*ok: whether they could be kept), FALSE when nothing is held.
BOOL HoldSpoolBytes(PsPdev* pdev, const BYTE* pb, DWORD cb, BOOL* ok);
// At the end of the document: the font sections, then the held pages, go out; what
// follows is written as usual. FALSE when a write failed (the job is then aborted).
BOOL ReleaseSetupFonts(PsPdev* pdev);
// An aborted or abandoned job: what was held is dropped.
void DiscardSetupFonts(PsPdev* pdev);
// A job going on with a new PDEV (ResetPDEV) takes its sections and held pages along.
void MoveSetupFonts(PsPdev* to, PsPdev* from);

// Held pages stay in memory up to this many bytes, and go on in a temporary file of
// the owner's alone.
inline constexpr DWORD kSetupHoldMemoryBytes = 4u << 20;

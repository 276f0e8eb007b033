// Job and page control: when which part of the job goes out. The texts come from the
// model's job-event command lists (CommandPlayer) and the prolog (PsResources); here
// are the order, the counters and the flags.
#pragma once

#include <windows.h>

#include "mdlib/ModelData.h"

struct PsPdev;

// Job events and the command list each plays.
inline constexpr DWORD kJobEventJobStart = 0;       // model item 11
inline constexpr DWORD kJobEventJobEnd = 1;         // model item 12
inline constexpr DWORD kJobEventSheetStart = 2;     // model item 14
inline constexpr DWORD kJobEventSheetEnd = 3;       // model item 15
inline constexpr DWORD kJobEventUnused = 4;         // model item 13, never raised
inline constexpr DWORD kJobEventModelStart = 0x8001;  // record field 8
inline constexpr DWORD kJobEventSpoolStart = 0x8002;  // record field 25
inline constexpr DWORD kJobEventSpoolEnd = 0x8003;    // record field 26
inline constexpr DWORD kJobEventPageBegin = 0x8004;   // record field 27
inline constexpr DWORD kJobEventPageEnd = 0x8005;     // record field 28

// The list a job event plays, or NULL.
const CommandSequence* GetJobEventList(PsPdev* pdev, DWORD event);
// Plays the event's list unless the job is aborted; an event without a list does nothing.
void RunJobEvent(PsPdev* pdev, DWORD event);

BOOL BeginPageOutput(PsPdev* pdev);
BOOL IsNoDeviceOutput(PsPdev* pdev);
BOOL IsNewSheet(PsPdev* pdev);
// Per-page mode: fPerPage set or fDSC 2 or more.
BOOL IsPerPageMode(PsPdev* pdev);
// Each page sends again the procedures it needs: per-page mode, or any DSC mode.
BOOL PagesStandAlone(PsPdev* pdev);

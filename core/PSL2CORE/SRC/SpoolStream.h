// The bottom of the core's output channel: a 32 KB buffer per PDEV. In record mode it
// holds a stream of spool records (a 12-byte SpoolRecordHeader and its payload) that
// the spool hook reads back; without record mode it carries plain PostScript. Full
// buffers go to the spool plug-in when one is started, else to WritePrinter.
#pragma once

#include <windows.h>

#include "SpoolRecord.h"

struct PsPdev;

// Allocates the buffer and decides record mode. The capacity, or 0 without memory.
DWORD InitSpoolStream(PsPdev* pdev);
// Record mode: the model table names a spool hook and the model's record-mode
// script (model item 66) holds on the PDEV's settings.
BOOL DecideSpoolRecordMode(PsPdev* pdev);
// The device filter's write: bytes taken (n), or 0 on failure.
DWORD WriteSpoolData(PsPdev* pdev, DWORD cb, const BYTE* pb);
// A record of `command` with argument `length` (and `length` payload bytes for the
// named commands). Payload bytes copied, else 0. Named records whose payload does not
// fit the buffer behind their header are refused (0, ERROR_FILENAME_EXCED_RANGE), as
// are records of any command but 15 and 16 without record mode.
DWORD WriteSpoolRecord(PsPdev* pdev, DWORD command, DWORD length, const void* payload);
// Sends what the buffer holds and restarts it; the sink's result.
BOOL FlushSpoolBuffer(PsPdev* pdev);
// The sink: the started plug-in, else WritePrinter on the PDEV's printer. A write is
// complete or it fails; a failure marks the job aborted.
BOOL SendToSpooler(PsPdev* pdev, const BYTE* pb, DWORD cb);
// PsResetPDEV's step: flushes the old PDEV's buffer and takes over its list words,
// data command and record mode.
void MoveSpoolStream(PsPdev* pdevNew, PsPdev* pdevOld);
void FreeSpoolStream(PsPdev* pdev);
// The PDEV's record-mode word (the escapes read it).
DWORD IsSpoolRecordMode(PsPdev* pdev);

// The redirect name an escape sets: a bare file name (the spool hook creates it in
// its spool folder), at most 260 characters. Anything with a path separator, a drive,
// a wildcard or a control character, "." or "..", or an empty name is refused
// (FALSE, ERROR_INVALID_NAME) and the PDEV keeps what it had. cchMax bounds the read
// of `name` (the escape's input size in characters).
BOOL SetRedirectName(PsPdev* pdev, const WCHAR* name, DWORD cchMax);
BOOL IsBareRedirectName(const WCHAR* name, DWORD cch);
// Sends SPLCMD_REDIRECT_OUTPUT with the redirect name once per job. TRUE when no
// record was needed or it went into the buffer.
BOOL SendRedirectOnce(PsPdev* pdev);

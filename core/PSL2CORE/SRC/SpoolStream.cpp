// The spool record stream at the bottom of the output channel.
#include "SpoolStream.h"

#include <winspool.h>

#include <cstring>

#include "DrvHeap.h"
#include "ExpressionMachine.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"
#include "SpoolPlugin.h"
#include "mdlib/DriverInstance.h"

namespace {

constexpr DWORD kHeader = kSpoolRecordHeaderSize;

// Headers lie at any byte offset of the buffer: read and written by copy.
SpoolRecordHeader HeaderAt(PsPdev* pdev, DWORD offset) {
  SpoolRecordHeader h;
  std::memcpy(&h, pdev->output.spool.pBuffer + offset, sizeof h);
  return h;
}

void PutHeader(PsPdev* pdev, DWORD offset, DWORD command, DWORD length) {
  const SpoolRecordHeader h{command, length, kSpoolRecordMagic};
  std::memcpy(pdev->output.spool.pBuffer + offset, &h, sizeof h);
}

// The buffer with only its first, empty data header.
void RestartBuffer(PsPdev* pdev) {
  SpoolStreamState& s = pdev->output.spool;
  PutHeader(pdev, 0, s.dwDataCommand, 0);
  s.dwHeaderOffset = 0;
  s.dwWritePos = kHeader;
}

// A new record header {data command, 0} at the write position; without record mode
// the buffer is flushed instead.
BOOL NewRecord(PsPdev* pdev) {
  SpoolStreamState& s = pdev->output.spool;
  if (!s.fRecordMode) return FlushSpoolBuffer(pdev);
  PutHeader(pdev, s.dwWritePos, s.dwDataCommand, 0);
  s.dwHeaderOffset = s.dwWritePos;
  s.dwWritePos += kHeader;
  return TRUE;
}

bool IsNamedCommand(DWORD command) {
  return command == SPLCMD_SET_NAME || command == SPLCMD_PLAY_NAMED_FILE || command == SPLCMD_COPY_NAMED_FILE ||
         command == SPLCMD_REDIRECT_OUTPUT;
}

}  // namespace

BOOL DecideSpoolRecordMode(PsPdev* pdev) {
  if (pdev == nullptr || GetSpoolHookName(pdev) == nullptr) return FALSE;
  auto* records =
      static_cast<const ConditionScript* const* const*>(GetInstanceModelItem(pdev->pInstance, MI_ScriptRecords));
  const ConditionScript* script = records != nullptr && *records != nullptr ? (*records)[0] : nullptr;
  if (script == nullptr) return FALSE;  // no record-mode script: plain PostScript
  return EvaluatePdevScript(pdev, script, pdev->pSettings) != 0;
}

DWORD InitSpoolStream(PsPdev* pdev) {
  SpoolStreamState& s = pdev->output.spool;
  s.cbCapacity = kSpoolBufferCapacity;
  s.dwDataCommand = SPLCMD_DATA;
  s.adwSpoolCommandValues[0] = s.adwSpoolCommandValues[1] = s.adwSpoolCommandValues[2] = 1;
  s.adwSpoolCommandValues[3] = 3;
  s.fCopyAfterReplay = 1;
  s.pBuffer = static_cast<BYTE*>(DrvHeapAlloc(s.cbCapacity));
  if (s.pBuffer == nullptr) return 0;
  RestartBuffer(pdev);
  s.fRecordMode = DecideSpoolRecordMode(pdev) ? 1 : 0;
  return s.cbCapacity;
}

DWORD WriteSpoolData(PsPdev* pdev, DWORD cb, const BYTE* pb) {
  SpoolStreamState& s = pdev->output.spool;
  if (s.pBuffer == nullptr) return 0;
  if (cb == 0) return 0;
  const SIZE_T used = s.dwWritePos;
  if (used + cb + kHeader < s.cbCapacity) {
    if (HeaderAt(pdev, s.dwHeaderOffset).command != s.dwDataCommand && !NewRecord(pdev)) return 0;
  } else if (!FlushSpoolBuffer(pdev)) {
    return 0;
  }
  if (SIZE_T(cb) + kHeader > s.cbCapacity) {
    // Larger than the buffer: straight to the sink, behind a header of its own.
    if (s.fRecordMode) {
      const SpoolRecordHeader h{s.dwDataCommand, cb, kSpoolRecordMagic};
      if (!SendToSpooler(pdev, reinterpret_cast<const BYTE*>(&h), sizeof h)) return 0;
    }
    if (!SendToSpooler(pdev, pb, cb)) return 0;
    return cb;
  }
  std::memcpy(s.pBuffer + s.dwWritePos, pb, cb);
  const SpoolRecordHeader h = HeaderAt(pdev, s.dwHeaderOffset);
  PutHeader(pdev, s.dwHeaderOffset, h.command, h.length + cb);
  s.dwWritePos += cb;
  return cb;
}

DWORD WriteSpoolRecord(PsPdev* pdev, DWORD command, DWORD length, const void* payload) {
  SpoolStreamState& s = pdev->output.spool;
  if (s.pBuffer == nullptr) return 0;
  if (command != SPLCMD_DATA && command != SPLCMD_DATA_TO_OUTPUT && !s.fRecordMode) return 0;
  const bool carries = IsNamedCommand(command) && static_cast<LONG>(length) > 0;
  const SIZE_T size = kHeader + (carries ? length : 0);
  // A record goes through the buffer whole: one that cannot fit behind its header
  // even in an empty buffer is refused rather than written past the buffer's end.
  if (size > s.cbCapacity) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (size + s.dwWritePos < s.cbCapacity) {
    if (!NewRecord(pdev)) return 0;
  } else if (!FlushSpoolBuffer(pdev)) {
    return 0;
  }
  PutHeader(pdev, s.dwHeaderOffset, command, length);
  if (carries && payload != nullptr) {
    std::memcpy(s.pBuffer + s.dwHeaderOffset + kHeader, payload, length);
    s.dwWritePos = s.dwHeaderOffset + kHeader + length;
    return length;
  }
  if (carries) {
    // A named record whose payload was not given: the header alone would make the
    // hook read the following bytes as the name. Take it back.
    PutHeader(pdev, s.dwHeaderOffset, s.dwDataCommand, 0);
  }
  return 0;
}

BOOL FlushSpoolBuffer(PsPdev* pdev) {
  SpoolStreamState& s = pdev->output.spool;
  if (s.pBuffer == nullptr) return FALSE;
  const DWORD skip = s.fRecordMode ? 0 : kHeader;
  const DWORD end = s.dwWritePos;
  BOOL ok = TRUE;
  if (end > skip) ok = SendToSpooler(pdev, s.pBuffer + skip, end - skip);
  RestartBuffer(pdev);  // restarted whatever the sink answered
  return ok;
}

BOOL SendToSpooler(PsPdev* pdev, const BYTE* pb, DWORD cb) {
  if (cb == 0) return TRUE;
  BOOL ok;
  // Pages held until the fonts of the document setup are known.
  if (HoldSpoolBytes(pdev, pb, cb, &ok)) {
    if (!ok) MarkJobAborted(pdev);
    return ok;
  }
  const SpoolPlugin* plugin = pdev->output.pSpoolPlugin;
  if (SpoolPluginStarted(plugin)) {
    ok = SpoolPluginWriteAll(pdev->output.pSpoolPlugin, pb, cb);
  } else if (plugin != nullptr && plugin->state != SPS_New && plugin->state != SPS_NoHook) {
    // A hook is named but has no job (not started, or already ended): the bytes
    // never go around it to the printer.
    SetLastError(ERROR_INVALID_HANDLE);
    ok = FALSE;
  } else {
    // A write is complete or it fails: a short write is continued, and a write that
    // takes nothing or fails (with or without an error code) fails the job.
    ok = TRUE;
    while (cb > 0) {
      DWORD written = 0;
      if (!WritePrinter(pdev->hPrinter, const_cast<BYTE*>(pb), cb, &written) || written == 0 || written > cb) {
        if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
        ok = FALSE;
        break;
      }
      pb += written;
      cb -= written;
    }
  }
  if (!ok) MarkJobAborted(pdev);
  return ok;
}

void MoveSpoolStream(PsPdev* pdevNew, PsPdev* pdevOld) {
  if (pdevNew == nullptr || pdevOld == nullptr) return;
  if (pdevOld->output.spool.pBuffer != nullptr) FlushSpoolBuffer(pdevOld);
  SpoolStreamState& n = pdevNew->output.spool;
  const SpoolStreamState& o = pdevOld->output.spool;
  std::memcpy(n.adwSpoolCommandValues, o.adwSpoolCommandValues, sizeof n.adwSpoolCommandValues);
  n.dwDataCommand = o.dwDataCommand;
  n.fRecordMode = o.fRecordMode;
  if (n.pBuffer != nullptr) RestartBuffer(pdevNew);
}

void FreeSpoolStream(PsPdev* pdev) {
  if (pdev == nullptr) return;
  DrvHeapFree(pdev->output.spool.pBuffer);
  pdev->output.spool.pBuffer = nullptr;
  pdev->output.spool.dwWritePos = pdev->output.spool.dwHeaderOffset = 0;
}

DWORD IsSpoolRecordMode(PsPdev* pdev) { return pdev ? pdev->output.spool.fRecordMode : 0; }

BOOL IsBareRedirectName(const WCHAR* name, DWORD cch) {
  if (name == nullptr || cch == 0 || cch > kSpoolRedirectMaxChars) return FALSE;
  if (cch == 1 && name[0] == u'.') return FALSE;
  if (cch == 2 && name[0] == u'.' && name[1] == u'.') return FALSE;
  for (DWORD i = 0; i < cch; ++i) {
    const WCHAR c = name[i];
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return FALSE;
  }
  return TRUE;
}

BOOL SetRedirectName(PsPdev* pdev, const WCHAR* name, DWORD cchMax) {
  if (pdev == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD n = 0;
  while (n < cchMax && name[n] != 0) ++n;
  if (!IsBareRedirectName(name, n)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  auto* copy = static_cast<WCHAR*>(DrvHeapAlloc((n + 1) * sizeof(WCHAR)));
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, name, n * sizeof(WCHAR));
  copy[n] = 0;
  DrvHeapFree(pdev->output.pwszRedirectName);
  pdev->output.pwszRedirectName = copy;
  return TRUE;
}

BOOL SendRedirectOnce(PsPdev* pdev) {
  if (pdev == nullptr) return FALSE;
  if (pdev->output.fRedirectSent) return TRUE;
  pdev->output.fRedirectSent = 1;
  const WCHAR* name = pdev->output.pwszRedirectName;
  if (name == nullptr) return TRUE;
  DWORD n = 0;
  while (n <= kSpoolRedirectMaxChars && name[n] != 0) ++n;
  if (n > kSpoolRedirectMaxChars) return FALSE;
  const DWORD bytes = (n + 1) * sizeof(WCHAR);
  return WriteSpoolRecord(pdev, SPLCMD_REDIRECT_OUTPUT, bytes, name) == bytes;
}

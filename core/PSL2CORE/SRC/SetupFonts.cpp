// Downloaded fonts kept in the document setup; the pages held until the document ends.
#include "SetupFonts.h"

#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "JobControl.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SpoolRecord.h"
#include "SpoolStream.h"

// The document setup's fonts and the held pages of one job.
struct SetupFontSection {
  std::string name;  // empty: the procedures the fonts call
  // Decides which pass of SetupText writes the font; set when the section is created and not
  // changed by later selections.
  bool composite = false;
  std::string bytes;
};

struct SetupFontStore {
  // Two states: holding covers the time from BeginSetupFonts to the release, during which page
  // bytes are kept back; writing covers the shorter stretches in which output goes to the font
  // sections instead.
  bool holding = false;
  bool writing = false;
  OutputFilter* pPageChain = nullptr;  // the chain the download's writes were taken from
  // Section 0 exists from the start, so current always has a valid section to point at.
  std::vector<SetupFontSection> sections{SetupFontSection{}};
  // An index rather than a pointer, because adding a section may move the vector's elements.
  size_t current = 0;
  size_t resumed = 0;  // the section a prelude interrupted
  bool type42Procset = false, type42Check = false;
  // The held pages: the first bytes in memory, the rest in a temporary file.
  std::vector<BYTE> memory;
  // Stays invalid until memory no longer suffices; once open, it receives all later bytes.
  HANDLE file = INVALID_HANDLE_VALUE;
  ULONGLONG fileBytes = 0;

  ~SetupFontStore() {
    // Closing also deletes the file, which was opened with delete-on-close.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

namespace {

using Section = SetupFontSection;
using Store = SetupFontStore;

Store* StoreOf(const PsPdev* pdev) { return pdev ? pdev->pSetupFonts : nullptr; }

// Writes through pdev, so callers must have found a store, and with it a valid pdev, first.
void FreeStore(PsPdev* pdev) {
  delete StoreOf(pdev);
  pdev->pSetupFonts = nullptr;
}

// The sink of the pass-through filter that BeginSetupFontOutput installs. It appends to the
// current section; when memory runs out the job is marked aborted, since a font with a gap could
// not be used.
void TakeFontBytes(PsPdev* pdev, DWORD, const BYTE* pb, DWORD cb) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || !s->writing) return;
  try {
    s->sections[s->current].bytes.append(reinterpret_cast<const char*>(pb), cb);
  } catch (const std::bad_alloc&) {
    MarkJobAborted(pdev);
  }
}

// A temporary file only its owner may open, gone when it is closed.
HANDLE CreateHoldFile() {
  WCHAR folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH, folder);
  // A result above MAX_PATH is the size that would have been needed, not a length that was
  // written.
  if (n == 0 || n > MAX_PATH) return INVALID_HANDLE_VALUE;
  WCHAR name[MAX_PATH + 1] = {};
  if (GetTempFileNameW(folder, u"QZP", 0, name) == 0) return INVALID_HANDLE_VALUE;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    // GetTempFileNameW with a unique number of 0 has already created an empty file under this
    // name, so a failure from here on must delete it.
    DeleteFileW(name);
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &security, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  LocalFree(descriptor);
  // Delete-on-close works only through an open handle, so a failed open leaves the empty file to
  // be removed here.
  if (h == INVALID_HANDLE_VALUE) DeleteFileW(name);
  return h;
}

bool WriteWhole(HANDLE h, const BYTE* pb, DWORD cb) {
  while (cb > 0) {
    DWORD written = 0;
    // WriteFile may take fewer bytes than asked, so the loop goes on with the rest. A success that
    // wrote 0 bytes counts as failure, or the loop would not end.
    if (!WriteFile(h, pb, cb, &written, nullptr) || written == 0 || written > cb) return false;
    pb += written;
    cb -= written;
  }
  return true;
}

// Plain job bytes to the spool stream's sink: as data records in record mode.
bool SendJobBytes(PsPdev* pdev, const BYTE* pb, size_t cb) {
  while (cb > 0) {
    // Pieces are at most 1 MiB, and in record mode each gets its own header with its own length:
    // 2.5 MiB goes out as records of 1, 1 and 0.5 MiB.
    const DWORD piece = DWORD(std::min<size_t>(cb, 1u << 20));
    if (pdev->output.spool.fRecordMode) {
      const SpoolRecordHeader h{SPLCMD_DATA, piece, kSpoolRecordMagic};
      if (!SendToSpooler(pdev, reinterpret_cast<const BYTE*>(&h), sizeof h)) return false;
    }
    if (!SendToSpooler(pdev, pb, piece)) return false;
    pb += piece;
    cb -= piece;
  }
  return true;
}

// The procedures first, then each font in the order it was first sent, composite
// fonts after every other (their descendants are defined before them).
std::string SetupText(const Store& s) {
  std::string text = s.sections[0].bytes;
  // The resource comments must begin on a line of their own, so a missing line end is added after
  // the procedures and after each font.
  if (!text.empty() && text.back() != '\n') text += '\n';
  // Two passes over the same list: with A, B and C sent in that order and B composite, the text
  // holds A, C, B.
  for (const bool composite : {false, true}) {
    for (size_t i = 1; i < s.sections.size(); ++i) {
      const Section& f = s.sections[i];
      if (f.composite != composite) continue;
      text += "%%BeginResource: font " + f.name + "\ntsg\n";
      text += f.bytes;
      if (!f.bytes.empty() && f.bytes.back() != '\n') text += '\n';
      text += "fsg\n%%EndResource\n";
    }
  }
  return text;
}

bool SendHeldPages(PsPdev* pdev, Store& s) {
  // Memory goes before the file because it was filled first. The bytes go out just as they were
  // held, with no record headers added, unlike in SendJobBytes.
  if (!s.memory.empty() && !SendToSpooler(pdev, s.memory.data(), DWORD(s.memory.size()))) return false;
  if (s.file == INVALID_HANDLE_VALUE) return true;
  // The writes left the file position at the end, so it must go back to the start before reading.
  if (SetFilePointer(s.file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
  std::vector<BYTE> piece(1u << 16);
  for (ULONGLONG left = s.fileBytes; left > 0;) {
    const DWORD want = DWORD(std::min<ULONGLONG>(left, piece.size()));
    DWORD got = 0;
    // fileBytes says how much must come back; reaching the end of the file earlier is a failure,
    // not a normal stop.
    if (!ReadFile(s.file, piece.data(), want, &got, nullptr) || got == 0 || got > want) return false;
    if (!SendToSpooler(pdev, piece.data(), got)) return false;
    left -= got;
  }
  return true;
}

}  // namespace

// Starts the hold for a job. Font downloads then go between BeginSetupFontOutput and
// EndSetupFontOutput, and ReleaseSetupFonts or DiscardSetupFonts ends it. FALSE means there is no
// new hold, and output goes on as before.
BOOL BeginSetupFonts(PsPdev* pdev) {
  if (pdev == nullptr || pdev->pSetupFonts != nullptr || IsJobAborted(pdev)) return FALSE;
  if (IsEpsMode(pdev) || IsEpsOrOverlayJob(pdev) || PsGetDownloadingFont(pdev) != 0) return FALSE;
  if (pdev->dwJobFlags & (kJobFlagAppDriven | kJobFlagAppStructured)) return FALSE;
  // The hold begins between two whole PostScript lines of the plain channel: never
  // inside an encoded stretch.
  const OutputFilter* head = pdev->output.pFilterChain;
  if (head == nullptr || head->next != nullptr || head->kind != FILTER_DEVICE || pdev->output.fFilterSection) return FALSE;
  // What was written before the hold belongs ahead of the fonts, so it must leave the channel, and
  // outside record mode the spool buffer too, before holding is set.
  if (!FlushOutputChannel(pdev)) return FALSE;
  if (!pdev->output.spool.fRecordMode && pdev->output.spool.pBuffer != nullptr && !FlushSpoolBuffer(pdev)) return FALSE;
  Store* s = new (std::nothrow) Store;
  if (s == nullptr) return FALSE;
  s->holding = true;
  pdev->pSetupFonts = s;
  return TRUE;
}

BOOL SetupFontsActive(const PsPdev* pdev) {
  const Store* s = StoreOf(pdev);
  return s != nullptr && s->holding;
}

BOOL BeginSetupFontOutput(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || !s->holding || s->writing) return FALSE;
  // The page's own state first (its output begun, the wrapper where the page left
  // it), so that nothing of the page lands among the fonts.
  if (!PsBeginWrite(pdev, pdev->wrapper.iDataKind)) return FALSE;
  // The page's chain is set aside whole and a pass-through filter becomes the only one, so font
  // bytes meet none of the page's filters. If the push fails, the page's chain is put back.
  OutputFilter* page = pdev->output.pFilterChain;
  pdev->output.pFilterChain = nullptr;
  PassThroughTarget target{TakeFontBytes, 0};
  OutputFilter* ignored = nullptr;
  if (!PushOutputFilter(pdev, FILTER_PASSTHROUGH, &target, &ignored)) {
    pdev->output.pFilterChain = page;
    return FALSE;
  }
  s->pPageChain = page;
  s->writing = true;
  // Output lands among the procedures until SelectSetupFontSection names a font.
  s->current = 0;
  return TRUE;
}

void EndSetupFontOutput(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || !s->writing) return;
  // The order matters: the font filters are popped while they are still the installed chain, and
  // writing stays set meanwhile, because TakeFontBytes ignores bytes once it is cleared. Only then
  // does the page's chain return.
  PopAllOutputFilters(pdev);
  pdev->output.pFilterChain = s->pPageChain;
  s->pPageChain = nullptr;
  s->writing = false;
}

BOOL WritingSetupFonts(const PsPdev* pdev) {
  const Store* s = StoreOf(pdev);
  return s != nullptr && s->writing;
}

void BeginSetupPrelude(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || !s->writing) return;
  // Sends the writes that follow to the procedures, even from the middle of a font: with section 3
  // current, 3 is saved, 0 becomes current, and EndSetupPrelude returns to 3. There is one saved
  // place, so preludes must not nest.
  s->resumed = s->current;
  s->current = 0;
}

void EndSetupPrelude(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s != nullptr && s->writing) s->current = s->resumed;
}

void SelectSetupFontSection(PsPdev* pdev, const char* name, BOOL composite) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || !s->writing || name == nullptr) return;
  // A font already known is continued, not started again, so later glyphs join its earlier bytes;
  // the composite argument then has no effect. The search skips section 0, whose empty name marks
  // the procedures.
  for (size_t i = 1; i < s->sections.size(); ++i) {
    if (s->sections[i].name == name) {
      s->current = i;
      return;
    }
  }
  try {
    Section f;
    f.name = name;
    f.composite = composite != FALSE;
    s->sections.push_back(std::move(f));
    s->current = s->sections.size() - 1;
  } catch (const std::bad_alloc&) {
    MarkJobAborted(pdev);
  }
}

// Answers TRUE once per hold and records it at once, so a caller that gets TRUE must write the
// procedures then. FALSE also comes back when there is no store.
BOOL SetupNeedsType42Procset(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || s->type42Procset) return FALSE;
  s->type42Procset = true;
  return TRUE;
}

BOOL SetupNeedsType42Check(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || s->type42Check) return FALSE;
  s->type42Check = true;
  return TRUE;
}

// The result tells whether the hold took charge of the bytes, and *ok whether they were kept. On
// FALSE, *ok is left untouched and the bytes remain the caller's to send.
BOOL HoldSpoolBytes(PsPdev* pdev, const BYTE* pb, DWORD cb, BOOL* ok) {
  Store* s = StoreOf(pdev);
  if (s == nullptr || !s->holding) return FALSE;
  *ok = TRUE;
  if (cb == 0) return TRUE;
  // Memory is used only while no file exists. If a large piece overflows into the file, a small
  // one after it follows there even if memory has room, since SendHeldPages relies on that order.
  if (s->file == INVALID_HANDLE_VALUE && s->memory.size() + cb <= kSetupHoldMemoryBytes) {
    try {
      s->memory.insert(s->memory.end(), pb, pb + cb);
      return TRUE;
    } catch (const std::bad_alloc&) {
      // on to the file
    }
  }
  if (s->file == INVALID_HANDLE_VALUE) s->file = CreateHoldFile();
  // A write that fails part way leaves fileBytes as it was, so the count covers only whole pieces.
  if (s->file == INVALID_HANDLE_VALUE || !WriteWhole(s->file, pb, cb)) {
    *ok = FALSE;
    return TRUE;
  }
  s->fileBytes += cb;
  return TRUE;
}

BOOL ReleaseSetupFonts(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr) return TRUE;
  // Puts the page's chain back first, so that the flush below works on the page's output and not
  // on a font's.
  EndSetupFontOutput(pdev);
  BOOL ok = TRUE;
  if (s->holding) {
    // Everything the pages wrote reaches the hold first.
    if (pdev->output.pFilterChain != nullptr) FlushOutputChannel(pdev);
    // From here HoldSpoolBytes declines, so the fonts and pages sent below are not taken into the
    // hold again.
    s->holding = false;
    // An aborted job sends neither fonts nor pages, but its store is still freed below.
    ok = !IsJobAborted(pdev);
    if (ok) {
      try {
        const std::string text = SetupText(*s);
        ok = SendJobBytes(pdev, reinterpret_cast<const BYTE*>(text.data()), text.size());
      } catch (const std::bad_alloc&) {
        ok = FALSE;
      }
    }
    if (ok) ok = SendHeldPages(pdev, *s);
    if (!ok) MarkJobAborted(pdev);
  }
  FreeStore(pdev);
  return ok;
}

void DiscardSetupFonts(PsPdev* pdev) {
  Store* s = StoreOf(pdev);
  if (s == nullptr) return;
  // Restores the page's chain so that it can be flushed. holding stays set during that flush, so
  // the bytes go into the hold and vanish with the store.
  EndSetupFontOutput(pdev);
  // What the channel still buffers of the pages is dropped with them.
  if (s->holding && pdev->output.pFilterChain != nullptr) FlushOutputChannel(pdev);
  FreeStore(pdev);
}

void MoveSetupFonts(PsPdev* to, PsPdev* from) {
  if (to == nullptr || from == nullptr) return;
  // A swap, so no store is lost: one that the target already had passes to the source.
  std::swap(to->pSetupFonts, from->pSetupFonts);
}

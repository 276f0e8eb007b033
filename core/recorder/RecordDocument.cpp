// Documents and pages in the journal: the document header, page nodes opened by the
// first record of a page and closed by SendPage, the job counters written back into
// the session settings, and the tail with the trailer at the end of the document.
#include <atomic>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string>

#include "JournalSecrets.h"
#include "Recorder.h"
#include "mdlib/DevmodeRules.h"
#include "mdlib/ModelData.h"
#include "mdlib/SecureJob.h"

namespace recorder {
namespace {

// Every document gets a stamp that no earlier document of this process had, so a
// brush realised for one document is never taken for one of the next.
std::atomic<DWORD> g_nextDocumentStamp{1};

PsPdevHead* Pdev(JfPdevState* s) { return s->pPdev; }

// Null when the model has no finishing descriptor; each caller must allow for that.
const journal::JfFinishingDescriptor* Descriptor(JfPdevState* s) {
  return s->pInstance ? s->pInstance->pJfModelDescriptor : nullptr;
}

// Condition callback of the action lists; context is the pointer RunPageActions puts into the
// host. A missing script, instance or evaluator counts as a condition not met.
BOOL ActionCondition(void* context, const void* condition) {
  auto* pdev = static_cast<PsPdevHead*>(context);
  DriverInstance* inst = pdev->pInstance;
  if (condition == nullptr || inst == nullptr || inst->pCoreTable == nullptr ||
      inst->pCoreTable->pfnCoreEvaluateScript == nullptr)
    return FALSE;
  return inst->pCoreTable->pfnCoreEvaluateScript(inst, static_cast<const ConditionScript*>(condition),
                                                 pdev->pSettings, nullptr, 0) != 0;
}

void RunPageActions(JfPdevState* s, const journal::JfActionStep* list) {
  if (list == nullptr) return;
  journal::JfActionHost host{};
  host.pContext = Pdev(s);
  host.pfnCondition = ActionCondition;
  journal::RunActionList(list, host);
}

// A field filled to its end has no terminator, so the capacity bounds the search. The view points
// into the field and is valid only as long as it is.
std::u16string_view WideField(const WCHAR* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n]) ++n;
  return {field, n};
}

// Bytes of a string field of the header: its length fits a u16 and stays even.
DWORD HeaderLength(size_t bytes) { return DWORD(std::min<size_t>(bytes, 0xFFFE) & ~size_t(1)); }

BOOL EvaluateScript(JfPdevState* s, const ConditionScript* script) {
  return script != nullptr && ActionCondition(Pdev(s), script);
}

// Builds the whole header in memory and then writes it, followed by the queued escapes. All
// lengths stand ahead of the strings, so they are worked out first and the strings must follow in
// that fixed layout.
DWORD WriteDocumentHeader(JfPdevState* s, DWORD headerFlag) {
  PsPdevHead* pdev = Pdev(s);
  const DEVMODEW* dm = CurrentDevmode(pdev);
  const DWORD cbDevmode = std::min<DWORD>(DevmodeBytes(dm), 0xFFFF);
  const journal::JfFinishingDescriptor* d = Descriptor(s);
  const DocumentSettingsBlock* doc = DocumentBlock(pdev->pSettings);
  const std::u16string_view port = WideField(doc->szPortName, std::size(doc->szPortName));
  std::u16string app;
  WORD version[4] = {0, 0, 0, 0};
  // Without a session, or when the model asks to omit it, the application is recorded with an
  // empty name and version 0.
  if (SessionSettingsBlock* ss = Session(pdev); ss && !(d && (d->dwFlags & journal::kJfFlagOmitApplication))) {
    app = WideField(reinterpret_cast<const WCHAR*>(ss->szAppName), sizeof ss->szAppName / 2);
    version[0] = WORD(ss->iAppVerH);
    version[1] = WORD(ss->iAppVerS);
    version[2] = WORD(ss->iAppVerB);
    version[3] = WORD(ss->iAppVerL);
  }
  WORD flags = WORD(headerFlag ? journal::kDocFlagRawDataFirst : 0);
  if (d && EvaluateScript(s, d->pHidePlayer)) flags |= journal::kDocFlagHidePlayer;
  // A secure job's pass phrase and document name stay out of the file; the UI DLL
  // hands them to the player. Whether the job is one is the model's rule; a pass phrase
  // left in the settings of another job is of no use to it and stays out all the same.
  const bool secure = SettingsMakeSecureJob(pdev->pInstance ? pdev->pInstance->pDescriptor : nullptr,
                                            reinterpret_cast<const BYTE*>(dm), cbDevmode);
  if (secure) flags |= journal::kDocFlagSecretsWithheld;

  const DWORD printer = HeaderLength(s->printerName.size()), output = HeaderLength(s->outputName.size()),
              document = HeaderLength(s->documentName.size()), portBytes = HeaderLength(port.size() * 2),
              appBytes = HeaderLength(app.size() * 2);
  journal::ByteSink h;
  h.U8(journal::JREC_DOC_HEADER);
  h.U16(journal::kDocHeaderFormatTag);
  h.U8(journal::kDocHeaderMajor);
  h.U8(journal::kDocHeaderMinor);
  h.U16(flags);
  h.U16(0);
  h.U16(WORD(printer));
  h.U16(WORD(portBytes));
  h.U16(WORD(output));
  h.U16(WORD(document));
  h.U16(WORD(cbDevmode));
  h.U32(s->cbQueued);
  h.U16(WORD(appBytes));
  for (WORD v : version) h.U16(v);
  h.Raw(s->printerName.data(), printer);
  h.Raw(port.data(), portBytes);
  if (output) h.Raw(s->outputName.data(), output);
  // Zeros of the same length take the name's place, so the length field and the position of what
  // follows stay right.
  if (secure) h.bytes().resize(h.size() + document, 0);
  else h.Raw(s->documentName.data(), document);
  h.Raw(app.data(), appBytes);
  const size_t devmodeAt = h.size();
  h.Raw(dm, cbDevmode);
  // Both changes are made to the copy in the sink; the devmode in use keeps its pass phrase and
  // its fields.
  SetReplayMarker(h.bytes().data() + devmodeAt, cbDevmode);
  journal::WithholdPassphrase(h.bytes().data() + devmodeAt, cbDevmode);
  WriteOpcode(s, journal::JREC_DOC_HEADER);
  // The sink already begins with the opcode that WriteOpcode has just written, so its first byte
  // is skipped.
  Write(s, h.bytes().data() + 1, DWORD(h.size() - 1));
  for (const JfQueuedEscape& q : s->queued) {
    // A normal escape is preceded by its code in two bytes and its length in four; a raw one goes
    // out as bare data.
    if (!q.fRaw) {
      BYTE head[journal::kQueuedEscapeHeadSize];
      const DWORD length = DWORD(q.data.size());
      std::memcpy(head, &q.wCode, 2);
      std::memcpy(head + 2, &length, 4);
      Write(s, head, sizeof head);
    }
    Write(s, q.data.data(), DWORD(q.data.size()));
  }
  FreeQueuedEscapes(s);
  return s->w.dwError;
}

// The graphics side answers cover questions in its own copy of the cover entry.
static_assert(sizeof(CoverSheetQuery) == sizeof(journal::JournalInsertEntry));
static_assert(offsetof(CoverSheetQuery, bFlags) == offsetof(journal::JournalInsertEntry, bFlags));
static_assert(offsetof(CoverSheetQuery, iMediaType) == offsetof(journal::JournalInsertEntry, iMediaType));

// Asks once for each of the two keys and keeps the entries answered with 1. Each question starts
// from the document's own paper, source and medium. The list waits in the state until the trailer
// is written.
void CollectInsertEntries(JfPdevState* s) {
  s->inserts.clear();
  const DEVMODEW* dm = CurrentDevmode(Pdev(s));
  for (INT32 key : {1, -1}) {
    journal::JournalInsertEntry e{key, key, 0, 0, 0, dm->dmPaperSize, dm->dmDefaultSource,
                                  INT32(dm->dmMediaType)};
    if (JobQuery(s, 25, &e) == 1) s->inserts.push_back(e);
  }
}

// The paper the model prints finished pages on: an index into its paper table.
SHORT ModelPagePaper(JfPdevState* s, WORD layout) {
  const journal::JfFinishingDescriptor* d = Descriptor(s);
  DriverInstance* inst = s->pInstance;
  if (d == nullptr || inst == nullptr || inst->pDescriptor == nullptr) return 0;
  const journal::JfSettingsHost h = SettingsHost(Pdev(s));
  DWORD location = d->dwPagePaperLocation;
  // 1025 lies in block 0 at offset 1025, counted from the start of the settings.
  if (location == 0 && layout == 2) location = 1025;
  DWORD index = 0;
  if (location != 0) {
    // The low 14 bits are an offset, the rest selects a block: 0x4010 is offset 16 in the block at
    // dwOffsetPS.
    const DWORD offset = location & 0x3FFF, block = location >> 14;
    const DWORD base = block == 1 ? h.dwOffsetPS : block == 3 ? h.dwOffsetSS : 0;
    // Added in 64 bits so the sum cannot wrap; a location outside the settings leaves the index at
    // 0, the table's first paper.
    if (ULONGLONG(base) + offset + 4 <= h.cbSettings) std::memcpy(&index, h.pSettings + base + offset, 4);
  }
  const ModelDescriptor* model = inst->pDescriptor;
  if (model->pPaperTable == nullptr || index >= model->dwPaperCount) return 0;
  return SHORT(model->pPaperTable[index].dwPaperId);
}

// Replaces the paper and orientation ClosePage took from the devmode by those of the finished
// sheet. A booklet goes by the model's mapping list, other jobs by their layout.
void MapPagePaper(JfPdevState* s, journal::JournalPageRecord& r) {
  const journal::JfFinishingDescriptor* d = Descriptor(s);
  const WORD layout = s->settings.U16(journal::JFS_LayoutMode);
  const bool scaled = (s->settings.b[journal::JFS_FlagsB] & journal::kJfbScaledPages) != 0;
  if (s->settings.U16(journal::JFS_BookletSwitch) == 1) {
    SHORT paper = r.sPaperSize, orientation = r.sOrientation;
    bool found = false;
    // The list ends at a paper of -1, and the first entry matching both paper and orientation
    // wins.
    for (const journal::JfBookletPaper* p = d ? d->pBookletPapers : nullptr; p && p->sPaper != -1; ++p) {
      if (p->sPaper == r.sPaperSize && p->sOrientation == r.sOrientation) {
        paper = p->sMappedPaper;
        orientation = p->sMappedOrientation;
        found = true;
        break;
      }
    }
    if (!found && scaled && (r.sOrientation == 1 || r.sOrientation == 2)) {
      // Swaps portrait and landscape: 3 - 1 is 2 and 3 - 2 is 1.
      orientation = SHORT(3 - r.sOrientation);
      found = true;
    }
    if (!found) return;
    BYTE answer[10];
    const DWORD size = 12, zero = 0;
    const WORD kind = 24;
    std::memcpy(answer, &size, 4);
    std::memcpy(answer + 4, &kind, 2);
    std::memcpy(answer + 6, &zero, 4);
    DWORD result = 0;
    if (scaled && JobQuery(s, 24, answer) == 1) std::memcpy(&result, answer + 6, 4);
    r.sPaperSize = result ? ModelPagePaper(s, layout) : paper;
    r.sOrientation = orientation;
    return;
  }
  // Outside a booklet only these layouts change the paper; the orientation stays as it was.
  if (layout == 2 || layout == 7 || layout == 8 || layout == 9) r.sPaperSize = ModelPagePaper(s, layout);
}

// Writes the tail in the order its offsets are taken: bitmap sizes, page records, settings,
// trailer. Each offset is noted just before its part is written, so parts must not be moved apart
// from their offsets.
BOOL WriteJournalTrailer(JfPdevState* s) {
  if (s->fPageOpen) ClosePage(s);
  // A document without pages gets no tail at all, and that alone is no failure.
  if (s->cPages == 0) {
    FreePageList(s);
    return s->w.dwError == 0;
  }
  journal::JournalTrailer t{};
  t.dwMagic = journal::kTrailerMagic;
  t.cPages = s->cPages;
  // Without bitmaps the table is left out and its offset stays 0.
  if (journal::BitmapSizeCount(&s->w) != 0) {
    t.dwBitmapTableOffset = s->w.cbWritten;
    WriteU32(s, s->w.cBitmaps);
    Write(s, s->w.pBitmapSizes, s->w.cBitmaps * 4);
  }
  // The page list starts here, and a page's own devmode record stands directly before its page
  // record.
  t.dwFirstPageRecordOffset = s->w.cbWritten;
  for (JfPageNode& node : s->pages) {
    if (!node.devmode.empty()) {
      SetReplayMarker(node.devmode.data(), DWORD(node.devmode.size()));
      journal::WithholdPassphrase(node.devmode.data(), node.devmode.size());
      WriteOpcode(s, journal::JREC_PAGE_DEVMODE);
      WriteU16(s, WORD(node.devmode.size()));
      Write(s, node.devmode.data(), DWORD(node.devmode.size()));
    }
    journal::ByteSink page;
    page.U8(journal::JREC_PAGE);
    journal::WritePageRecord(page, node.record);
    Write(s, page.bytes().data(), DWORD(page.size()));
  }
  journal::JfTailParts tail;
  const journal::JfSettingsHost host = SettingsHost(Pdev(s));
  journal::CompleteJobFinishingSettings(Descriptor(s), host, s->settings, tail);
  // Set after the settings are completed and before they are written, so the collected entries are
  // the ones that reach the record.
  tail.inserts = s->inserts;
  s->inserts.clear();
  t.dwSettingsOffset = s->w.cbWritten;
  journal::ByteSink settings;
  journal::WriteSettingsRecord(settings, s->settings, tail);
  Write(s, settings.bytes().data(), DWORD(settings.size()));
  // The trailer is written only when everything before it succeeded.
  if (s->w.dwError) return FALSE;
  // The total includes the trailer itself, which is still to be written.
  t.dwTotalLength = s->w.cbWritten + DWORD(journal::kTrailerSize);
  journal::ByteSink trailer;
  journal::WriteTrailer(trailer, t);
  Write(s, trailer.bytes().data(), DWORD(trailer.size()));
  return s->w.dwError == 0;
}

}  // namespace

void SetReplayMarker(BYTE* devmode, DWORD size) {
  // The last field touched ends at byte 188; a shorter devmode is left unchanged.
  if (size < offsetof(DEVMODEW, dmDisplayFrequency) + 4) return;
  DWORD fields;
  std::memcpy(&fields, devmode + offsetof(DEVMODEW, dmFields), 4);
  // Adds its bits and keeps the others, so the fields already marked valid stay so.
  fields |= journal::kReplayMarkerFields;
  std::memcpy(devmode + offsetof(DEVMODEW, dmFields), &fields, 4);
  std::memcpy(devmode + offsetof(DEVMODEW, dmDisplayFlags), &journal::kReplayMarkerFlags, 4);
  std::memcpy(devmode + offsetof(DEVMODEW, dmDisplayFrequency), &journal::kReplayMarkerFrequency, 4);
}

void WriteCounters(JfPdevState* s) {
  if (SessionSettingsBlock* ss = Session(Pdev(s))) {
    ss->iInstructionPageNumber = INT32(s->dwInstructionPage);
    ss->iJobPageNumber = INT32(s->dwJobPage);
    ss->iPhysicalPageNumber = INT32(s->dwPhysicalPage);
  }
}

// Resets all that belongs to one document. Record ids are offsets, so the count must restart at 0,
// and the new stamp makes brushes from earlier documents be recorded again.
void BeginJournalDocument(JfPdevState* s) {
  s->fPageOpen = FALSE;
  s->w.cbWritten = 0;
  s->dwDocumentStamp = g_nextDocumentStamp.fetch_add(1);
  s->cPages = 0;
  s->pendingDevmode.clear();
  s->pages.clear();
  journal::ClearBitmapSizes(&s->w);
  s->dwPhysicalPage = 1;
  s->dwInstructionPage = 0;
  s->dwJobPage = 1;
  // Follows the assignments above, as it copies those three counters into the session.
  WriteCounters(s);
  if (SessionSettingsBlock* ss = Session(Pdev(s))) {
    ss->iCopyNumber = 1;
    ss->iInsertedBlankPage = 0;
    ss->iTotalPhysicalPages = 0;
    ss->iTotalJobPages = 0;
    ss->iRepeatNumber = 1;
  }
  CollectInsertEntries(s);
}

BOOL StartJournalPage(PsPdevHead* pdev, DWORD headerFlag) {
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr || s->w.dwError) return FALSE;
  // Only the first page of a document enters here. JfStartDoc may have run BeginJournalDocument
  // already; this run takes a further stamp and starts again at offset 0.
  if (!(s->dwFlags & kJfHeaderWritten)) {
    s->dwFlags |= kJfHeaderWritten;
    BeginJournalDocument(s);
    pdev->iSheet = 1;
    if (s->w.fFileMode) {
      // The path is the bytes escape 15221 handed over, however they end.
      std::u16string path(s->journalPath.size() / 2, u'\0');
      std::memcpy(path.data(), s->journalPath.data(), path.size() * 2);
      while (!path.empty() && path.back() == 0) path.pop_back();
      if (s->w.hJournalFile != nullptr && s->w.hJournalFile != INVALID_HANDLE_VALUE) CloseHandle(s->w.hJournalFile);
      s->w.hJournalFile = nullptr;
      // The file is still the one the escape took when it is opened to be overwritten.
      if (!IsAcceptableJournalPath(s->journalPath.data(), s->journalPath.size())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      // A journal file left by an earlier job is replaced whole.
      s->w.hJournalFile = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
      if (s->w.hJournalFile == INVALID_HANDLE_VALUE) {
        // Null is the one mark for no open file, so the failed handle is not kept.
        s->w.hJournalFile = nullptr;
        return FALSE;
      }
    }
    if (WriteDocumentHeader(s, headerFlag) != 0) return FALSE;
  }
  // Keeps a copy of the settings as they are at the start of this page, in the area the offset
  // names behind the device structure.
  if (pdev->pSettings && pdev->dwPrevSettingsOffset)
    std::memcpy(reinterpret_cast<BYTE*>(pdev) + pdev->dwPrevSettingsOffset, pdev->pSettings, pdev->cbSettings);
  return TRUE;
}

DWORD OpenPageNode(JfPdevState* s) {
  JfPageNode node{};
  // Taken before the page's first record is written; ClosePage measures the drawing from here.
  node.record.dwFirstRecord = s->w.cbWritten;
  node.devmode = std::move(s->pendingDevmode);
  // A moved-from buffer has no promised content, so it is emptied for the next page.
  s->pendingDevmode.clear();
  try {
    s->pages.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    return Latch(s, ERROR_NOT_ENOUGH_MEMORY);
  }
  s->fPageOpen = TRUE;
  if (const journal::JfFinishingDescriptor* d = Descriptor(s)) RunPageActions(s, d->pPageStartActions);
  return 0;
}

BOOL ClosePage(JfPdevState* s) {
  PsPdevHead* pdev = Pdev(s);
  if (const journal::JfFinishingDescriptor* d = Descriptor(s)) RunPageActions(s, d->pPageEndActions);
  ++pdev->iSheet;
  FreePageColorTables(s);
  WriteOpcode(s, journal::JREC_END_PAGE);
  // The end mark is written even then, but without a node there is nothing to count or fill in.
  if (s->pages.empty()) return FALSE;
  ++s->cPages;
  s->fPageOpen = FALSE;
  journal::JournalPageRecord& r = s->pages.back().record;
  r.wPageNumber = WORD(s->cPages);
  // Includes the end mark: a page from byte 1000 with 5001 bytes written has 4001.
  r.cbDrawing = s->w.cbWritten - r.dwFirstRecord;
  const DEVMODEW* dm = CurrentDevmode(pdev);
  r.sPaperSize = dm->dmPaperSize;
  r.sOrientation = dm->dmOrientation;
  MapPagePaper(s, r);
  journal::FlushJournalBuffer(&s->w);
  return s->w.dwError == 0;
}

void FreePageList(JfPdevState* s) {
  s->pages.clear();
  s->pendingDevmode.clear();
  journal::ClearBitmapSizes(&s->w);
  s->cPages = 0;
  // Pushes out what is still buffered, so this has to run while the journal file is open.
  journal::FlushJournalBuffer(&s->w);
}

BOOL WINAPI JfStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
  PsPdevHead* pdev = PdevOfSurface(pso);
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr) return FALSE;
  s->dwFlags &= ~kJfDocumentRefused;
  // The document is already running; starting it again must not reset its offsets and pages.
  if (s->dwFlags & kJfHeaderWritten) return TRUE;
  if (!s->journalPath.empty()) {
    // Only the state is set up here. The file and the header wait for the first page.
    BeginJournalDocument(s);
    pdev->iSheet = 1;
    return TRUE;
  }
  s->dwFlags |= kJfDocumentRefused;
  // The latched error makes StartJournalPage refuse the pages that follow as well.
  Latch(s, ERROR_PRINT_CANCELLED);
  SetLastError(ERROR_PRINT_CANCELLED);
  return FALSE;
}

BOOL WINAPI JfStartPage(SURFOBJ* pso) { return StartJournalPage(PdevOfSurface(pso), 0); }

BOOL WINAPI JfSendPage(SURFOBJ* pso) {
  JfPdevState* s = RecordingState(pso);
  if (s == nullptr) return FALSE;
  // The page is closed before the counters move on, so its end actions run with its own numbers.
  const BOOL closed = ClosePage(s);
  ++s->dwPhysicalPage;
  // A job page number of 0 is not counted and stays 0.
  if (s->dwJobPage != 0) ++s->dwJobPage;
  WriteCounters(s);
  return closed;
}

BOOL WINAPI JfEndDoc(SURFOBJ* pso, FLONG fl) {
  PsPdevHead* pdev = PdevOfSurface(pso);
  JfPdevState* s = StateOf(pdev);
  if (s == nullptr) return FALSE;
  BOOL result = FALSE;
  // After an earlier error no tail is tried and the result stays FALSE, but the clean-up below
  // still runs.
  if (s->w.dwError == 0) {
    journal::FreeObjectTables(&s->w);
    s->trueTypeFiles.clear();
    if (fl & ED_ABORTDOC) {
      // An aborted job must not look printable: no tail, no trailer.
      s->dwFlags |= kJfDocumentRefused;
      if (s->fPageOpen) ClosePage(s);
      result = s->w.dwError == 0;
    } else {
      result = WriteJournalTrailer(s);
    }
  }
  // Whatever happened, the document's pages and file are let go.
  journal::FreeObjectTables(&s->w);
  s->trueTypeFiles.clear();
  // Flushes the buffer, so it must come before the fill count is cleared and the file closed.
  FreePageList(s);
  FreeQueuedEscapes(s);
  s->fPageOpen = FALSE;
  s->dwFlags &= ~kJfHeaderWritten;
  s->w.cbWritten = 0;
  s->w.cbFill = 0;
  // Overwrites the copy made by StartJournalPage, so the next document does not find this one's
  // settings there.
  if (pdev->pSettings && pdev->dwPrevSettingsOffset)
    std::memset(reinterpret_cast<BYTE*>(pdev) + pdev->dwPrevSettingsOffset, 0xFF, pdev->cbSettings);
  if (s->w.hJournalFile != nullptr && s->w.hJournalFile != INVALID_HANDLE_VALUE) CloseHandle(s->w.hJournalFile);
  s->w.hJournalFile = nullptr;
  return result;
}

}  // namespace recorder

// The command-sequence player and its built-in emitters.
#include "CommandPlayer.h"

#include <algorithm>
#include <cstring>

#include "CoreSeams.h"
#include "DrvHeap.h"
#include "DscComments.h"
#include "ExpressionMachine.h"
#include "GraphicsState.h"
#include "JobControl.h"
#include "ModelGetters.h"
#include "OutputFilter.h"
#include "PdevLifecycle.h"
#include "PsPdev.h"
#include "PsResources.h"
#include "PsWriter.h"
#include "SettingAccessors.h"
#include "SetupFonts.h"
#include "Snapshots.h"
#include "SpoolStream.h"
#include "mdlib/DriverInstance.h"

namespace {

// The two guard strings belong together: the brace opened here is closed by kGuardEnd, so whatever
// is written between them must have balanced braces of its own.
constexpr char kGuardBegin[] = "/DSC cdd def { ";
// After an error inside the guard the dictionary stack is put back to the depth kept in DSC:
// QJX_PS_97 is begun again if the depth is lower, otherwise one "end" runs for each surplus
// dictionary. Two left open give two rounds of the for loop, whose counter is popped each time.
constexpr char kGuardEnd[] = "}stopped { cdd DSC lt { QJX_PS_97 begin }\n{1 1 cdd DSC sub {pop end } for } ifelse } if \n";

// The text goes out as it stands, not as a format, so the two percent signs of a DSC comment must
// be typed as two here. The length comes from strlen, so a text with a NUL inside would be cut
// there.
INT32 Text(PsPdev* pdev, const char* text) {
  return PsWrite(pdev, text, static_cast<DWORD>(std::strlen(text)), pdev->wrapper.iDataKind);
}

// ---------------------------------------------------------------- settings
// The bytes at a step's location in the settings (at least cb of them), or
// {NULL, 0} when the location is no settings location or the bytes do not lie there.
SettingBytes StepBytes(PsPdev* pdev, BYTE* settings, DWORD kind, INT32 offset, DWORD cb) {
  // The kinds of location a step can name are mapped to settings blocks. CLK_Pdev is not among
  // them and gives NULL; WriteSettingString deals with it before it calls here.
  DWORD block;
  switch (kind) {
    case CLK_Settings: block = SB_Buffer; break;
    case CLK_PrinterBlock: block = SB_Printer; break;
    case CLK_SessionBlock: block = SB_Session; break;
    default: return {nullptr, 0};
  }
  return SettingBlockBytes(pdev->pInstance, settings, block, offset, cb);
}
// For values of a fixed size: cb is the whole size wanted, so how many bytes follow does not
// matter and is dropped. Strings call StepBytes themselves, because they need cbLeft as their
// limit.
BYTE* SettingAddress(PsPdev* pdev, BYTE* settings, DWORD kind, INT32 offset, DWORD cb) {
  return StepBytes(pdev, settings, kind, offset, cb).p;
}

// On failure *value stays untouched, so callers must set it beforehand. The copy goes through
// memcpy because the offset comes from the step and need not be aligned for an INT32.
bool ReadSetting32(PsPdev* pdev, BYTE* settings, DWORD kind, INT32 offset, INT32* value) {
  const BYTE* p = SettingAddress(pdev, settings, kind, offset, sizeof(INT32));
  if (p == nullptr) return false;
  std::memcpy(value, p, sizeof(INT32));
  return true;
}

// Round a 1/256-point length to whole points.
INT32 RoundPoints(DWORD v) { return static_cast<INT32>((v + 128) >> 8); }

// ---------------------------------------------------------------- the play
struct Player {
  // One Player is shared by reference through all nested lists of a run. That is how a stop in an
  // inner list ends the outer ones too, and how a replay can put a snapshot in place of the
  // settings for everything it plays.
  PsPdev* pdev;
  BYTE* settings;
  bool stopped = false;
};

// Declared ahead because Play and Sub call each other.
void Play(Player& p, const CommandSequence* list, int depth);

// The way into any nested list. A null list plays nothing, so an absent branch or fallback needs
// no check by the caller.
void Sub(Player& p, const CommandSequence* list, int depth) {
  if (list == nullptr || p.stopped) return;
  // The outermost list has depth 0, so a list may run at depth kCommandReturnStackDepth but not
  // one deeper. Going past it stops the whole run, not just this branch; a list that calls itself
  // therefore ends here instead of exhausting the C++ stack.
  if (depth + 1 > kCommandReturnStackDepth) {
    p.stopped = true;  // nested deeper than the return stack holds
    return;
  }
  Play(p, list, depth + 1);
}

void WriteTextRecord(PsPdev* pdev, const TextRecord* r) {
  if (r == nullptr) return;
  // The flag drops the feature bracket along with the text, so no empty bracket is left behind in
  // EPS or overlay output.
  if ((r->dwFlags & kTextSkipNoOutput) && pdev->output.fNoOutputMode) return;
  // A feature bracket names the feature by its PPD main keyword and option, so that a
  // print server can find and replace it; a text without a name gets none.
  const bool bracket = pdev->dsc.fDscAtPlay && r->pszFeature != nullptr && r->pszFeature[0] != 0;
  if ((r->dwFlags & kTextFeatureBegin) && bracket) {
    Text(pdev, kFeatureBeginComment);
    Text(pdev, r->pszFeature);
    Text(pdev, "\n");
  }
  // A record without text may name a resource instead; with neither, just the bracket comments can
  // come out.
  if (r->pszText == nullptr) {
    if (r->dwResourceId != 0) WritePsResource(pdev, r->dwResourceId);
  } else {
    // A length of 0 means the text ends at its NUL. A record whose text holds NUL bytes must give
    // its length.
    const DWORD n = r->dwLength != 0 ? r->dwLength : static_cast<DWORD>(std::strlen(r->pszText));
    // The low byte of the flags is a single value telling the form of the text, not a set of bits,
    // so it is compared as a whole; the bits above it are tested one by one.
    if ((r->dwFlags & 0xFF) == kTextHexLiteral)
      PsWriteHexLiteral(pdev, r->pszText, n);
    else
      PsWrite(pdev, r->pszText, n, pdev->wrapper.iDataKind);
  }
  if ((r->dwFlags & kTextFeatureEnd) && bracket) Text(pdev, kFeatureEndComment);
}

// Writes a text taken from the pdev's title or from the settings. The source decides the bound on
// the length, and the step's text record decides whether the PJL rules apply.
void WriteSettingString(PsPdev* pdev, BYTE* settings, const SettingStep* s) {
  if (s->pText && (s->pText->dwFlags & kTextSkipNoOutput) && pdev->output.fNoOutputMode) return;
  const char* text = nullptr;
  size_t n = 0;
  const bool pjl = s->pText && (s->pText->dwFlags & 0xFF) == kTextHexLiteral;
  // Of the pdev's own fields just the title can be written. As a PostScript string it is finished
  // here; as plain text it goes through WriteDscText, unless the step is a PJL one, which falls
  // through to the PJL branch below.
  if (s->dwKind == CLK_Pdev) {
    if (s->iOffset != CPF_Title && s->iOffset != CPF_TitleString) return;
    text = pdev->szTitle;
    n = BoundedTextLength(reinterpret_cast<const BYTE*>(pdev->szTitle), sizeof pdev->szTitle);
    if (n == 0) return;
    if (s->iOffset == CPF_TitleString) {
      WritePsStringText(pdev, text, FittingTextBytes(text, n, TextRule::PsString, kSetupStringRoom));
      return;
    }
    if (!pjl) {
      WriteDscText(pdev, text, n);
      return;
    }
  } else {
    // One byte is asked for because the string's length is not known yet; cbLeft then says how far
    // the search for its end may go.
    const SettingBytes at = StepBytes(pdev, settings, s->dwKind, s->iOffset, 1);
    if (at.p == nullptr) return;
    size_t limit = at.cbLeft;
    // The field size can narrow the limit but not widen it, so a wrong cbField in a step cannot
    // carry the read past the block. A cbField of 0 leaves the block's end as the limit.
    if (s->cbField != 0 && s->cbField < limit) limit = s->cbField;
    text = reinterpret_cast<const char*>(at.p);
    n = BoundedTextLength(at.p, limit);
  }
  if (n == 0) return;
  if (pjl) {
    // A PJL line: outside text never breaks it.
    n = FittingTextBytes(text, n, TextRule::AsItStands, kPjlTextRoom);
    // MakePjlSafe changes bytes in place, and the settings or the title must keep theirs, so it
    // works on a copy. If no memory is to be had, nothing is written rather than the raw text.
    auto* copy = static_cast<char*>(DrvHeapAlloc(n));
    if (copy == nullptr) return;
    std::memcpy(copy, text, n);
    MakePjlSafe(copy, n);
    PsWrite(pdev, copy, static_cast<DWORD>(n), pdev->wrapper.iDataKind);
    DrvHeapFree(copy);
    return;
  }
  PsWrite(pdev, text, static_cast<DWORD>(FittingTextBytes(text, n, TextRule::AsItStands, kDscTextRoom)),
          pdev->wrapper.iDataKind);
}

// Hands a command to the add-on with the given module id. The first match decides: if it has no
// pfnRunCommand, the search ends there and later records are not tried.
void RunAddOnHook(PsPdev* pdev, BYTE* settings, const AddOnHookStep* s) {
  DriverInstance* in = pdev->pInstance;
  if (in == nullptr) return;
  AddOnModuleRecord* records = GetAddOnRecords(in);
  for (DWORD i = 0; i < in->cAddOns; ++i) {
    AddOnFuncTable* t = records[i].pFuncTable;
    if (t == nullptr || t->dwModuleId != s->dwModuleId) continue;
    if (t->pfnRunCommand == nullptr) return;
    // The settings passed on are the player's current ones, which during a replay are a snapshot.
    // An offset of 0 means the add-on has no block of that sort and is passed as NULL, not as the
    // start of the settings.
    t->pfnRunCommand(in, pdev, settings, 1, s->dwModuleId, s->dwCommand, pdev->page.cPages,
                     records[i].dwOffsetDS ? settings + records[i].dwOffsetDS : nullptr,
                     records[i].dwOffsetPS ? settings + records[i].dwOffsetPS : nullptr);
    return;
  }
}

// Carries out a spool command, then writes its record to the spool stream. Commands that leave the
// switch by break get a record; those that return change state in the pdev at most.
void RunSpoolCommand(Player& p, const SpoolCommandStep* s, int depth) {
  PsPdev* pdev = p.pdev;
  const DWORD command = s->dwCommand;
  // The record's number is the step's own unless the command replaces it: by the byte length of a
  // name, or by the snapshot count.
  DWORD number = s->dwNumber;
  WCHAR* name = nullptr;
  DWORD cbName = 0;
  auto takeName = [&]() {
    // A negative offset says that the step has no name; the record then goes out with a null name
    // and the step's number.
    if (s->iOffset < 0) return;
    const SettingBytes at = StepBytes(pdev, p.settings, s->dwKind, s->iOffset, 1);
    if (at.p == nullptr) return;
    size_t limit = at.cbLeft;
    if (s->cbField != 0 && s->cbField < limit) limit = s->cbField;
    // The limit is in bytes and is halved for the 2-byte WCHAR; an odd last byte is left out.
    const DWORD chars = static_cast<DWORD>(
        BoundedTextLengthW(reinterpret_cast<const WCHAR*>(at.p), limit / sizeof(WCHAR)));
    name = static_cast<WCHAR*>(DrvHeapAlloc((chars + 1) * sizeof(WCHAR)));
    if (name == nullptr) return;
    std::memcpy(name, at.p, chars * sizeof(WCHAR));
    name[chars] = 0;
    // The terminator counts. A name of 3 characters gives (3 + 1) * 2 = 8 bytes, and 8 becomes the
    // record's number.
    cbName = (chars + 1) * sizeof(WCHAR);
    number = cbName;
  };
  switch (command) {
    case 0: takeName(); break;
    case 1:
      // The count is read after the snapshot is taken, so the record's number includes the new
      // one.
      TakeSnapshot(pdev, p.settings);
      ForgetPerStreamState(pdev);
      number = SnapshotCount(pdev);
      break;
    case 2:
      ForgetPerStreamState(pdev);
      FlushRasterOpFilter(pdev);
      break;
    case 3: DropSnapshot(pdev, static_cast<INT32>(s->dwNumber)); break;
    case 4: {
      BYTE* snapshot = FindSnapshot(pdev, static_cast<INT32>(s->dwNumber));
      // Without the snapshot the list is not played and the cached state stays, but the record is
      // still written below.
      if (snapshot != nullptr) {
        // Forgotten before the list plays, so that the replay does not count on fonts, resources
        // or graphics state sent earlier.
        ForgetPerStreamState(pdev);
        BYTE* saved = p.settings;
        // While the list plays, each setting it reads, scripts and loops included, comes from the
        // snapshot. The old pointer is put back even when the list stopped the run.
        p.settings = snapshot;
        Sub(p, s->pList, depth);
        p.settings = saved;
        // Switched on and off by states 4 and 5. It is tested after the list has played, so a
        // state step inside the replayed list still counts.
        if (pdev->output.spool.fCopyAfterReplay)
          std::memcpy(PdevPrevSettings(pdev), PdevSettings(pdev), pdev->cbSettings);
      }
      break;
    }
    case 5:
    case 18:
      // The name is copied before the nested list plays, so it shows the settings as they were at
      // the start of the command.
      takeName();
      Sub(p, s->pList, depth);
      break;
    case 10: ForgetPerStreamState(pdev); return;
    // Commands 11 to 14 store into entries 0 to 3: command 13 sets adwSpoolCommandValues[2]. They
    // return without a record, as does command 10.
    case 11:
    case 12:
    case 13:
    case 14: pdev->output.spool.adwSpoolCommandValues[command - 11] = s->dwNumber; return;
    default: return;
  }
  if (command <= 5 || command == 18) {
    // The text the job wrote before the record goes ahead of it: a file the record
    // plays or copies lands after that text, not inside it.
    FlushOutputChannel(pdev);
    // The record stands between two flushes: the first brings earlier text out ahead of it. For
    // commands 4, 5 and 18 that includes the output of the nested list.
    WriteSpoolRecord(pdev, command, number, name);
    FlushSpoolBuffer(pdev);
  }
  DrvHeapFree(name);
}

// Plays a list once for each value of a counter kept in the settings themselves, which is how the
// scripts and steps of the list can see it.
void RunLoop(Player& p, const LoopStep* s, int depth) {
  if (s->iStep == 0) return;  // a loop that would never end
  BYTE* at = SettingAddress(p.pdev, p.settings, s->dwKind, s->iOffset, sizeof(INT32));
  if (at == nullptr) return;
  // The setting is borrowed for the length of the loop; its old value is put back at the end, even
  // if the list stopped the run.
  INT32 saved;
  std::memcpy(&saved, at, sizeof saved);
  // Both bounds are evaluated once, before the setting is first overwritten. A change the list
  // makes to something they depend on does not alter the number of rounds.
  const LONGLONG start = EvaluatePdevScript(p.pdev, s->pStart, p.settings);
  const LONGLONG end = EvaluatePdevScript(p.pdev, s->pEnd, p.settings);
  // The end is included and the sign of the step gives the direction: 1 to 5 by 2 plays 1, 3, 5,
  // and 5 to 1 by -2 plays 5, 3, 1. The 64-bit counter can pass an end of 2147483647 without
  // wrapping, where an INT32 would not.
  for (LONGLONG v = start; !p.stopped && (s->iStep > 0 ? v <= end : v >= end); v += s->iStep) {
    const INT32 value = static_cast<INT32>(v);
    // Written afresh each round from the counter, so a list that changes the setting does not
    // disturb the count.
    std::memcpy(at, &value, sizeof value);
    Sub(p, s->pList, depth);
  }
  std::memcpy(at, &saved, sizeof saved);
}

// Sets switches that outlast the list; those for the spool copy take effect in a later replay
// command.
void RunState(PsPdev* pdev, DWORD n) {
  switch (n) {
    case 0: pdev->fKeepPrevInStepJob = 1; break;
    case 1: pdev->fKeepPrevInStepJob = 0; break;
    case 2: pdev->fKeepPrevInStepPage = 1; break;
    case 3: pdev->fKeepPrevInStepPage = 0; break;
    case 4: pdev->output.spool.fCopyAfterReplay = 1; break;
    case 5: pdev->output.spool.fCopyAfterReplay = 0; break;
    case 6: std::memcpy(PdevPrevSettings(pdev), PdevSettings(pdev), pdev->cbSettings); break;
    // Clears the three switches together but leaves the previous settings as they are.
    case 7:
      pdev->fKeepPrevInStepJob = 0;
      pdev->fKeepPrevInStepPage = 0;
      pdev->output.spool.fCopyAfterReplay = 0;
      break;
    default: break;
  }
}

// Runs the steps of one list in order. A list carries no length, so it must end with CMD_Return or
// CMD_End, or the loop would run past its last step.
void Play(Player& p, const CommandSequence* list, int depth) {
  PsPdev* pdev = p.pdev;
  for (const CommandStep* s = list; s != nullptr && !p.stopped; ++s) {
    switch (s->dwOpcode) {
      case CMD_Return: return;  // at the outermost level too: the list ends here
      // Unlike CMD_Return, which goes back to the calling list, this ends every list of the run
      // through the shared flag.
      case CMD_End: p.stopped = true; return;
      case CMD_If: {
        const auto* g = static_cast<const GuardedSequence*>(s->pOperand);
        if (g == nullptr) break;
        // Any value but zero counts as true. The script reads the player's current settings, so
        // during a replay the snapshot decides the branch.
        const bool holds = EvaluatePdevScript(pdev, g->pScript, p.settings) != 0;
        Sub(p, holds ? g->pThen : g->pElse, depth);
        break;
      }
      case CMD_BuiltIn: RunBuiltIn(pdev, static_cast<const TextRecord*>(s->pOperand)); break;
      case CMD_AddOnHook:
        if (s->pOperand) RunAddOnHook(pdev, p.settings, static_cast<const AddOnHookStep*>(s->pOperand));
        break;
      case CMD_Literal: WriteTextRecord(pdev, static_cast<const TextRecord*>(s->pOperand)); break;
      case CMD_Select: {
        const auto* sel = static_cast<const SelectStep*>(s->pOperand);
        INT32 v = 0;
        // A setting that cannot be read or is negative selects nothing.
        if (sel == nullptr || sel->pTable == nullptr || !ReadSetting32(pdev, p.settings, sel->dwKind, sel->iOffset, &v) ||
            v < 0)
          break;
        const TextRecord* r = sel->pTable;
        // The table is walked record by record because its length is known just from its end mark.
        // With three records, value 2 picks the last one, while 3 or more stops on the mark and
        // writes nothing.
        for (INT32 i = 0; i < v && r->dwUnused != kTextTableEnd; ++i) ++r;
        if (r->dwUnused != kTextTableEnd) WriteTextRecord(pdev, r);
        break;
      }
      case CMD_Number: {
        const auto* st = static_cast<const SettingStep*>(s->pOperand);
        INT32 v = 0;
        if (st == nullptr || (st->pText && (st->pText->dwFlags & kTextSkipNoOutput) && pdev->output.fNoOutputMode)) break;
        // Just the digits are written; blanks and line ends around them must come from other
        // steps.
        if (ReadSetting32(pdev, p.settings, st->dwKind, st->iOffset, &v)) PsPrintf(pdev, "%d", v);
        break;
      }
      case CMD_String:
        if (s->pOperand) WriteSettingString(pdev, p.settings, static_cast<const SettingStep*>(s->pOperand));
        break;
      case CMD_InstanceCall: {
        const auto* ic = static_cast<const InstanceCallStep*>(s->pOperand);
        DriverInstance* in = pdev->pInstance;
        if (ic && in && in->pfnActionHook)
          in->pfnActionHook(in, pdev, p.settings, ic->a, ic->b, static_cast<LONG>(pdev->iSheet));
        break;
      }
      case CMD_ListById: {
        const auto* l = static_cast<const ListByIdStep*>(s->pOperand);
        if (l) Sub(p, GetJobEventList(pdev, l->dwId), depth);
        break;
      }
      case CMD_SpoolCommand:
        if (s->pOperand) RunSpoolCommand(p, static_cast<const SpoolCommandStep*>(s->pOperand), depth);
        break;
      case CMD_Loop:
        if (s->pOperand) RunLoop(p, static_cast<const LoopStep*>(s->pOperand), depth);
        break;
      case CMD_Call: Sub(p, static_cast<const CommandSequence*>(s->pOperand), depth); break;
      case CMD_State: RunState(pdev, s->dwNumber); break;
      case CMD_Injection: {
        const auto* in = static_cast<const InjectionStep*>(s->pOperand);
        // Injected text replaces the fallback list; it is not added to it. A record found for the
        // point is enough, even if its page number kept it from being written.
        if (in && !WriteInjections(pdev, in->dwPoint)) Sub(p, in->pFallback, depth);
        break;
      }
      default: break;  // unknown types are skipped
    }
  }
}

// ---------------------------------------------------------------- built-ins
BOOL PerPage(PsPdev* pdev) { return IsPerPageMode(pdev); }

// Sets the job's own screen, in three guarded pieces, so that an error in one does not keep the
// printer from running the next.
void Halftone(PsPdev* pdev) {
  const INT32 angle = PsGetScreenAngle(pdev);
  const INT32 frequency = PsGetScreenFrequency(pdev);
  const INT32 spot = PsGetSpotFunction(pdev);
  if (PsGetOutputDestination(pdev) == 2 || PsGetMacroMode(pdev) != 0 || IsEpsMode(pdev) || PsGetDSC(pdev) == 2) return;
  // The settings hold frequency and angle in tenths, the defaults in whole units. With defaults of
  // 60 and 45, settings of 600 and 450 with spot function 0 match, and the printer's own screen is
  // left alone.
  if (frequency == static_cast<INT32>(10 * PsGetDefaultScreenFrequency(pdev)) &&
      angle == static_cast<INT32>(10 * PsGetDefaultScreenAngle(pdev)) && spot == 0)
    return;
  Text(pdev, kGuardBegin);
  // Spot functions 0 to 13 are resources 50 to 63; function 3 is resource 53. This must come
  // before the setscreen line, which names _QjxSpot.
  if (spot >= 0 && spot <= 13) WritePsResource(pdev, 50 + static_cast<DWORD>(spot));
  Text(pdev, kGuardEnd);
  Text(pdev, kGuardBegin);
  PsPrintf(pdev, "%d 10 div %d 10 div _QjxSpot setscreen\n", frequency, angle);
  Text(pdev, kGuardEnd);
  Text(pdev, kGuardBegin);
  WritePsResourceFormat(pdev, 9, {frequency, angle, frequency, angle});
  Text(pdev, kGuardEnd);
}

// The grey factors are written in every case; the transfer functions follow just when the driver
// does not adjust the colours itself.
void ColourAdjustment(PsPdev* pdev) {
  PsPrintf(pdev, "/r2G %d def /g2G %d def /b2G %d def\n", pdev->colour.awGreyRed[1], pdev->colour.awGreyGreen[1],
           pdev->colour.awGreyBlue[1]);
  if (pdev->output.fNoOutputMode || PsGetColourAtDriver(pdev) != 0) return;
  // The settings are centred on 0 and the procedures on 50, so an untouched setting of 0 is sent
  // as 50.
  const INT32 c = PsGetColourAdjustment(pdev, SID_iContrast) + 50;
  const INT32 b = PsGetColourAdjustment(pdev, SID_iBright) + 50;
  const auto* dm = reinterpret_cast<const DEVMODEW*>(PdevSettings(pdev));
  if (dm->dmColor == DMCOLOR_MONOCHROME) {
    // The array made executable runs the adjustment first and then the transfer function already
    // in force, so the printer's calibration is kept and not replaced.
    PsPrintf(pdev, "[{%d cont %d lvsh} /exec load currenttransfer /exec load] cvx settransfer\n", c, b);
    return;
  }
  // currentcolortransfer leaves four procedures: red, green, blue, grey. Three pops leave red; the
  // next lines roll by -1, -2 and 1 first, which leaves green, blue and grey. Each result stays on
  // the stack under the next.
  PsPrintf(pdev, "[{%d lvsh %d cont %d lvsh} /exec load currentcolortransfer pop pop pop /exec load] cvx\n",
           PsGetColourAdjustment(pdev, SID_iRedLevel) + 50, c, b);
  PsPrintf(pdev, "[{%d lvsh %d cont %d lvsh} /exec load currentcolortransfer 4 -1 roll pop pop pop /exec load] cvx\n",
           PsGetColourAdjustment(pdev, SID_iGreenLevel) + 50, c, b);
  PsPrintf(pdev, "[{%d lvsh %d cont %d lvsh} /exec load currentcolortransfer 4 -2 roll pop pop pop /exec load] cvx\n",
           PsGetColourAdjustment(pdev, SID_iBlueLevel) + 50, c, b);
  // Grey has no level of its own and takes contrast and brightness alone. It must come last, since
  // setcolortransfer expects the order red, green, blue, grey.
  PsPrintf(pdev, "[{%d cont %d lvsh} /exec load currentcolortransfer 4 1 roll pop pop pop /exec load] cvx\n", c, b);
  Text(pdev, "setcolortransfer\n");
}

// Ends the document setup. Built-ins 6, 12 and 22 all call it, and the first call does the work;
// fillIns, set for built-in 6 alone, also lets it push out a sheet left unfinished.
void EndOfSetup(PsPdev* pdev, bool fillIns) {
  if (fillIns && (pdev->dwJobFlags & kJobFlagContinuation) && (pdev->dwPageFlags & kPageFlagSheetBreak)) {
    // A position other than 0 means that the sheet is partly filled, so it is ejected before a
    // continuation job starts on a new one.
    if (pdev->page.iNupPosition != 0) Text(pdev, "showpage\r\n");
    if (pdev->dwPageFlags & kPageFlagDuplexChanged) {
      if (pdev->page.cSheetCounter - (pdev->page.dwDuplexSheetMark & 1) != 0) Text(pdev, "showpage\r\n");
      pdev->page.dwDuplexSheetMark = pdev->page.cSheetCounter;
    }
  }
  if (pdev->dsc.fSetupEnded) return;
  if (PerPage(pdev)) Text(pdev, "/fPP true def\n");
  // From here on further calls return early, which keeps %%EndSetup from appearing twice.
  pdev->dsc.fSetupEnded = 1;
  WriteInjections(pdev, 17);
  // A structured job's downloaded fonts come here, once the pages are done.
  BeginSetupFonts(pdev);
  // Must stay last: the fPP definition, the injections for point 17 and the setup fonts all belong
  // inside the setup section.
  Text(pdev, "%%EndSetup\n");
}

// Writes the procedures pagemetrics and setmetrics and then runs the first with operand 1, which
// makes it start the page outside an overlay capture.
void PageMetrics(PsPdev* pdev) {
  Text(pdev, "/pagemetrics {\n");
  if (PsGetMacroMode(pdev) != 1) {
    PsPrintf(pdev, "/iRes %d def\n", EffectiveResolution(pdev));
    PsPrintf(pdev, "/NupPage %d def\n", pdev->page.iNupPosition);
    // Keeps the orientation of the first page on a sheet. PlacePage orders the cells by it and
    // compares the later pages with it.
    if (PsGetPagesPerSheet(pdev) == 1 || pdev->page.iNupPosition == 0) pdev->page.iSheetOrientation = PsGetOrientation(pdev);
    Text(pdev, "1 eq {startpage} if\n");
  } else {
    // An overlay capture starts no page of its own, but the procedure still takes its
    // operand: the overlay leaves nothing on the stack of the job it is drawn in.
    Text(pdev, "pop\n");
  }
  INT32 sx = 100, sy = 100;
  PsGetResolutionScale(pdev, &sx, &sy);
  // The scale is a percentage: 150 is written as "150 100 div" and gives 1.5.
  PsPrintf(pdev, "/patXScale %d 100 div def\n", sx);
  PsPrintf(pdev, "/patYScale %d 100 div def\n", sy);
  PsPrintf(pdev, "%d select_cspace\n", PsGetColourModel(pdev));
  if (PsGetNegative(pdev) && (PsGetPagesPerSheet(pdev) == 1 || pdev->page.iNupPosition == 0))
    Text(pdev, "gs clippath 1 g fill gr\n");
  PagePlacement placement{};
  // Mode 3 both writes the placement into the procedure and returns its numbers, which setmetrics
  // needs below.
  PlacePage(pdev, 3, &placement);
  Text(pdev, "0 in_page ge { gs clippath ");
  // The fill inside gs ... gr leaves the printer's colour as it was: the cache too.
  GraphicsStateBlock& gs = pdev->gsBlock;
  const DWORD colour = gs.dwColour, valid = gs.fColourValid;
  // With the cache marked invalid the colour has to be written out here, even if it is white
  // already. The procedure's text must carry its own colour, whatever the printer holds when it
  // runs.
  gs.fColourValid = 0;
  const COLORREF white = 0x00FFFFFF;
  EmitSolidColor(pdev, &white);
  gs.dwColour = colour;
  gs.fColourValid = valid;
  Text(pdev, "fill gr} if\n");
  Text(pdev, "} bd\n");
  PsPrintf(pdev, "/setmetrics {\n/pagewidth %f def\n/pageheight %f def\n} bd\n", Fix24_8{placement.iPageWidth},
           Fix24_8{placement.iPageHeight});
  Text(pdev, " 1 pagemetrics\n");
}

void FormSetup(PsPdev* pdev) {
  // The form is set up once, ahead of the first sheet, and not at all without a macro file or
  // without resource 13.
  if (pdev->iSheet != 0) return;
  const INT32 size = PsGetMacroFileSize(pdev);
  if (size == 0) return;
  DWORD n = 0;
  if (FindPsResource(pdev, 13, &n) == nullptr) return;
  // The form is drawn in the page's own user space: its box is the whole paper, in
  // either orientation, so that nothing the overlay draws on the paper is cut off.
  const DWORD* m = pdev->page.adwDefaultPageState;
  // The longer side serves both ways: paper of 612 by 792 points gives a box of 792 by 792, which
  // covers it upright or turned.
  const INT32 side = std::max(RoundPoints(m[28]), RoundPoints(m[29]));
  const INT32 w = side, h = side;
  // Strings of 16000 bytes, rounded up, plus 2 more entries: a file of 40000 bytes gives 55999 /
  // 16000 = 3, and 3 + 2 = 5. The sum is done in 64 bits so that a size near the INT32 limit does
  // not overflow.
  const INT32 arraySize = static_cast<INT32>((static_cast<LONGLONG>(size) + 15999) / 16000 + 2);
  // A resource that is refused as a format sets up no form.
  if (WritePsResourceFormat(pdev, 13, {16000, arraySize, 0, 0, w, h}) <= 0) return;
  PsSetOverlayAsForm(pdev, 1);
  // Set just after the resource was written, so the flag stands for a form that is really in the
  // output.
  pdev->dwPageFlags |= kPageFlagFormSetUp;
}

void OverlayParameters(PsPdev* pdev) {
  if (IsEpsOrOverlayJob(pdev)) return;
  PagePlacement pl{};
  // Mode 1 computes the placement without writing any of it; the values then go out as definitions
  // in userdict.
  PlacePage(pdev, 1, &pl);
  Text(pdev, "\nuserdict begin\n");
  PsPrintf(pdev, "/qjx_overlayscalepostion %d def\n", pl.iScalePosition);
  PsPrintf(pdev, "/qjx_overlayscale %d def\n", pl.iScale);
  PsPrintf(pdev, "/qjx_overlaypagemarginx %f def\n", Fix24_8{pl.x});
  PsPrintf(pdev, "/qjx_overlaypagemarginy %f def\n", Fix24_8{pl.y});
  PsPrintf(pdev, "/qjx_overlaypagewidth %f def\n", Fix24_8{pl.iPageWidth});
  PsPrintf(pdev, "/qjx_overlaypageheight %f def\n", Fix24_8{pl.iPageHeight});
  PsPrintf(pdev, "/qjx_overlayimagewidth %f def\n", Fix24_8{pl.iImageWidth});
  PsPrintf(pdev, "/qjx_overlayimageheight %f def\n", Fix24_8{pl.iImageHeight});
  PsPrintf(pdev, "/qjx_overlayrotate %d def\n", pl.iRotation);
  PsPrintf(pdev, "/qjx_overlaylandscape %d def\n", pl.fLandscape);
  Text(pdev, "end\n");
}

}  // namespace

// ---------------------------------------------------------------- interface
void MakePjlSafe(char* text, size_t length) {
  // Works in place and keeps the length, one asterisk for each byte replaced, so the caller's
  // count stays right.
  for (size_t i = 0; i < length; ++i) {
    // Taken as unsigned because char may be signed, and the range tests below would then fail for
    // bytes above 127.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A PJL string takes bytes 128 to 255: a UTF-8 character stays whole; a byte of
    // no character does not.
    size_t n = 0;
    // C2 to F4 are the bytes that can begin a UTF-8 character of more than one byte, and the lead
    // byte gives its length.
    if (c >= 0xC2 && c <= 0xF4) {
      n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // Setting n to 0 also ends this loop. E2 82 AC is kept whole, but E2 82 at the end of the
      // text lacks its third byte and becomes two asterisks.
      for (size_t k = 1; k < n; ++k)
        if (i + k >= length || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
    }
    if (n > 0) {
      // The loop's own ++i adds the last step past the character.
      i += n - 1;
      continue;
    }
    // Control bytes could end the PJL line and a quote would end the string, so both are replaced,
    // along with stray bytes above 126.
    if (c < 32 || c > 126 || c == '"') text[i] = '*';
  }
}

// Called where output can no longer count on what the stream held before: fonts, resources and
// graphics state are then sent again when next needed.
void ForgetPerStreamState(PsPdev* pdev) {
  ForgetDownloadedFonts(pdev);
  pdev->dwJobFlags &= ~kJobFlagsResourcesSent;
  pdev->gsBlock.dwGsFlags &= ~GSF_PAGE_RESOURCES;
  ResetGraphicsStateCache(pdev);
}

void RunCommandListWith(PsPdev* pdev, const CommandSequence* list, BYTE* settings) {
  if (pdev == nullptr || list == nullptr || settings == nullptr || IsJobAborted(pdev)) return;
  // Both flags are worked out anew for each run, since the text records and built-ins test them
  // while the list plays.
  pdev->dsc.fDscAtPlay = PsGetDSC(pdev) != 0 ? 1 : 0;
  pdev->output.fNoOutputMode = IsEpsOrOverlayJob(pdev) ? 1 : 0;
  Player p{pdev, settings};
  Play(p, list, 0);
}

// The usual entry: the list plays on the pdev's own settings.
void RunCommandList(PsPdev* pdev, const CommandSequence* list) {
  if (pdev == nullptr) return;
  RunCommandListWith(pdev, list, PdevSettings(pdev));
}

void RunBuiltIn(PsPdev* pdev, const TextRecord* record) {
  if (pdev == nullptr || record == nullptr) return;
  if ((record->dwFlags & kTextSkipNoOutput) && pdev->output.fNoOutputMode) return;
  // For a built-in the record's dwLength is the id of the emitter, not a length.
  switch (record->dwLength) {
    case 0:
      Text(pdev, "%%Creator: QJX PS NT");
      Text(pdev, "\r\n");
      break;
    case 1: {
      INT32 box[4];
      PrintableBox(pdev, box);
      PsPrintf(pdev, "%d %d %d %d", box[0], box[1], box[2], box[3]);
      break;
    }
    case 2:
      // When the job carries the header itself there is nothing to include; otherwise the procset
      // is also noted as needed, under the same name as in the comment.
      if (PsGetSendHeader(pdev)) break;
      Text(pdev, IsEpsOrOverlayJob(pdev) ? "%%IncludeResource: procset QJX_EPS_97\n"
                                     : "%%IncludeResource: procset QJX_PS_97\n");
      NoteDscResource(pdev, kDscResourceNeeded, "procset", IsEpsOrOverlayJob(pdev) ? "QJX_EPS_97" : "QJX_PS_97");
      break;
    case 3:
      Text(pdev, IsEpsOrOverlayJob(pdev) ? "QJX_EPS_97 begin\n" : "QJX_PS_97 begin\n");
      Text(pdev, "userdict begin\n");
      if (PsGetErrHandler(pdev)) Text(pdev, "/ErrHandler where {pop ErrHandler} if\n");
      break;
    case 4: Halftone(pdev); break;
    case 5: ColourAdjustment(pdev); break;
    case 6: EndOfSetup(pdev, true); break;
    case 7: {
      // Writes the same number twice, one higher in N-up mode 1: after 4 pages that is "5 5".
      const INT32 n = static_cast<INT32>(pdev->page.cPages) + (pdev->page.iNupMode == 1 ? 1 : 0);
      PsPrintf(pdev, "%d %d", n, n);
      break;
    }
    case 8: PageMetrics(pdev); break;
    case 10: FormSetup(pdev); break;
    case 11:
      if (!PerPage(pdev)) break;
      // Fonts of the document setup outlive the page's restore.
      if (!SetupFontsActive(pdev)) {
        Text(pdev, "flushfonts\n");
        ForgetDownloadedFonts(pdev);
      }
      if (HasOpenSaveLevel(pdev)) FlushFonts(pdev);
      // Undoes the save written by built-in 12. Both test per-page mode and the header page flag,
      // so the two must be changed together.
      if (!(pdev->dwPageFlags & kPageFlagHeaderPage)) Text(pdev, "PageSV restore\n");
      break;
    case 12:
      // The setup ends before the save, so what it defined lies outside PageSV and survives each
      // page's restore.
      EndOfSetup(pdev, false);
      if (PerPage(pdev) && !(pdev->dwPageFlags & kPageFlagHeaderPage)) Text(pdev, "/PageSV save def\n");
      break;
    case 13: PsPrintf(pdev, "%d\n", static_cast<INT32>(pdev->page.cPages)); break;
    case 14:
      EmitDocumentResources(pdev);
      if (PsGetDSC(pdev) != 0) EmitDocumentFonts(pdev, TRUE);
      break;
    case 15: FlushOutputChannel(pdev); break;
    case 16:
      // Set before the section begins, so that BeginCompressedSection already finds it.
      pdev->output.fCompressedSectionSwitch = 1;
      BeginCompressedSection(pdev);
      break;
    case 17: EndCompressedSection(pdev); break;
    case 19:
      // fPP is defined by EndOfSetup in per-page mode alone; there this line does nothing, since
      // PageSV takes care of the state.
      Text(pdev, " fPP{}{grestore}ifelse\n");
      if (pdev->page.iNupPosition == 0) Text(pdev, " showpage\n");
      break;
    case 20: OverlayParameters(pdev); break;
    case 21:
      Text(pdev, PsGetOrientation(pdev) != 0 ? "%%Orientation: Landscape\n" : "%%Orientation: Portrait\n");
      if (PsGetDSC(pdev) != 0) EmitDocumentFonts(pdev, FALSE);
      break;
    case 22:
      if (!pdev->dsc.fPageLabelDue) break;
      // Cleared first, so one label is written for each time it falls due.
      pdev->dsc.fPageLabelDue = 0;
      // The setup ends before the first page begins.
      EndOfSetup(pdev, false);
      EmitPageLabel(pdev, pdev->dsc.dwPageLabel);
      break;
    default: break;  // 9, 18 and unknown ids write nothing
  }
}

// Writes the records registered for a point, in list order, and tells whether there were any.
BOOL WriteInjections(PsPdev* pdev, DWORD point) {
  if (pdev == nullptr) return FALSE;
  // The first call for any point settles the Acrobat mark, whether or not that point has records.
  if (!pdev->wrapper.fInjectionWritten) {
    pdev->wrapper.fInjectionWritten = 1;
    if (pdev->wrapper.fInjectionMark) Text(pdev, "\n/Acrobat true def\n");
  }
  BOOL found = FALSE;
  for (const PsInjectionRecord* r = pdev->wrapper.pInjectionList; r != nullptr; r = r->pNext) {
    if (r->dwPoint != point) continue;
    found = TRUE;
    // At points 100 to 107 a record may be tied to one page; wPage 0 means every page. The record
    // counts as found even when it is passed over for its page.
    if (point >= 100 && point <= 107 && r->wPage != 0 && r->wPage != pdev->page.cStartPages) continue;
    PsWrite(pdev, r->Data(), r->cbData, pdev->wrapper.iDataKind);
  }
  return found;
}

// Works out where a page lies on the sheet. Bit 1 of mode returns the numbers in out, bit 2 writes
// the PostScript; lengths are in 1/256 point.
void PlacePage(PsPdev* pdev, DWORD mode, PagePlacement* out) {
  if (pdev == nullptr) return;
  // The entries used are 24 and 25 for the left and top margins, 26 and 27 for the printable width
  // and height, 28 and 29 for the paper.
  const DWORD* M = pdev->page.adwCurrentPageState;
  const INT32 left = static_cast<INT32>(M[24]), top = static_cast<INT32>(M[25]);
  const INT32 iw = static_cast<INT32>(M[26]), ih = static_cast<INT32>(M[27]);
  const INT32 pw = static_cast<INT32>(M[28]), ph = static_cast<INT32>(M[29]);
  INT32 rotation = PsGetRotation(pdev);
  INT32 mirror = PsGetMirror(pdev) != 0 ? 1 : 0;
  const INT32 o = PsGetOrientation(pdev);
  INT32 columns = 1, rows = 1;
  PsGetNupGrid(pdev, &columns, &rows);
  const bool write = (mode & 2) != 0;
  DWORD numerator = 1, denominator = 1;
  INT32 x, y, pageW, pageH, imageW, imageH, landscape;
  DWORD cw = 0, ch = 0;
  INT32 column = 0, row = 0;
  // PrintableBox makes the same test; if the two differed, the bounding box would not fit the
  // placement.
  const bool nup = columns > 0 && rows > 0 && columns * rows != 1 && !IsEpsMode(pdev) &&
                   PsGetOutputDestination(pdev) != 2 && PsGetMacroMode(pdev) != 1;
  if (nup) {
    cw = static_cast<DWORD>(iw) / static_cast<DWORD>(columns);
    ch = static_cast<DWORD>(ih) / static_cast<DWORD>(rows);
    const INT32 perSheet = PsGetPagesPerSheet(pdev);
    // Brings a negative position into range as well: -1 with 4 pages per sheet gives 3.
    const INT32 i = perSheet > 0 ? ((pdev->page.iNupPosition % perSheet) + perSheet) % perSheet : 0;
    // When the cells' shape does not match the sheet's orientation they are filled column by
    // column, otherwise row by row. In a 2 by 2 grid, page 1 goes to column 0, row 1 in the first
    // case and to column 1, row 1 in the second.
    if ((pdev->page.iSheetOrientation != 0 && cw <= ch) || (pdev->page.iSheetOrientation == 0 && cw > ch)) {
      column = i / rows;
      row = i % rows;
    } else {
      column = i % columns;
      // Rows count from the bottom of the sheet, so the first pages get the highest row.
      row = rows - 1 - i / columns;
    }
    x = left + column * static_cast<INT32>(cw);
    y = top + row * static_cast<INT32>(ch);
    pageW = static_cast<INT32>(cw);
    pageH = static_cast<INT32>(ch);
    imageW = iw;
    imageH = ih;
    // A cell wider than tall holds an upright page turned on its side, so the image's sides are
    // swapped and the landscape flag is reversed.
    if (cw > ch) {
      imageW = ih;
      imageH = iw;
      landscape = o == 0;
    } else {
      landscape = o != 0;
    }
    if (imageW > 0 && imageH > 0 && (cw < static_cast<DWORD>(imageW) || ch < static_cast<DWORD>(imageH))) {
      // The thousandths just choose the tighter side; the scale itself stays an exact fraction. A
      // printable area of 576 by 720 in two columns has cells of 288 by 720: 500 against 1000, so
      // 288/576 is taken and the image becomes 288 by 360.
      const ULONGLONG sx = (static_cast<ULONGLONG>(cw) * 1000 + imageW / 2) / static_cast<ULONGLONG>(imageW);
      const ULONGLONG sy = (static_cast<ULONGLONG>(ch) * 1000 + imageH / 2) / static_cast<ULONGLONG>(imageH);
      if (sx < sy) {
        numerator = cw;
        denominator = static_cast<DWORD>(imageW);
      } else {
        numerator = ch;
        denominator = static_cast<DWORD>(imageH);
      }
      if (denominator == 0) numerator = denominator = 1;
      imageW = static_cast<INT32>((static_cast<ULONGLONG>(imageW) * numerator + denominator / 2) / denominator);
      imageH = static_cast<INT32>((static_cast<ULONGLONG>(imageH) * numerator + denominator / 2) / denominator);
    }
    // The lines are drawn once per sheet, with its first page. Both loops include their upper
    // limit, so the outer edges are drawn too.
    if (PsGetMultiSeparatorLines(pdev) && i == 0 && write) {
      Text(pdev, "gs 0.0 setgray 0.1 sl ");
      Text(pdev, "n\n");
      for (INT32 k = 0; k <= columns; ++k)
        PsPrintf(pdev, "%d %d M %d %d rlt\n", left + k * static_cast<INT32>(cw), top, 0, ih);
      for (INT32 k = 0; k <= rows; ++k)
        PsPrintf(pdev, "%d %d M %d %d rlt\n", left, top + k * static_cast<INT32>(ch), iw, 0);
      Text(pdev, "cp\n");
      Text(pdev, " s gr\n");
    }
    // A landscape page on a sheet begun in portrait is turned half round; the subtraction keeps
    // the angle below 360.
    if (o != 0 && pdev->page.iSheetOrientation == 0) {
      rotation += 180;
      if (rotation >= 360) rotation -= 360;
    }
  } else {
    if (PsGetOutputDestination(pdev) == 2) {
      x = y = 0;
      pageW = imageW = pw;
      pageH = imageH = ph;
    } else {
      x = left;
      // An upright page is measured from the top of the paper but PostScript counts from the
      // bottom: 792 high with 720 printable and a top margin of 18 gives 792 - 720 - 18 = 54.
      y = o != 0 ? top : ph - ih - top;
      pageW = pw;
      pageH = ph;
      imageW = iw;
      imageH = ih;
    }
    landscape = o != 0;
  }
  // The quarter turns change places, and 0 and 180 stay. This comes after the half turn above, so
  // both out and set_sm get the final angle.
  if (rotation == 90) rotation = 270;
  else if (rotation == 270) rotation = 90;
  const INT32 scalePosition = PsGetScalePosition(pdev);
  if (write && nup) {
    PsPrintf(pdev, "%f %f %f %f B clip n\n", Fix24_8{static_cast<INT32>(cw)}, Fix24_8{static_cast<INT32>(ch)},
             Fix24_8{column * static_cast<INT32>(cw)}, Fix24_8{row * static_cast<INT32>(ch)});
    if (pdev->wrapper.fInjectionMark && (pdev->dwJobFlags & kJobFlagEpsPrinting)) {
      if (landscape) mirror = 1 - mirror;
    } else {
      // Moves the origin to the page's cell and turns the y axis over; the EPS case above reverses
      // the mirror flag for landscape instead.
      PsPrintf(pdev, "%f %f", Fix24_8{column * static_cast<INT32>(cw)}, Fix24_8{row * static_cast<INT32>(ch)});
      Text(pdev, " translate 1 -1 scale\n");
    }
  }
  if (write) {
    Text(pdev, PsGetMacroMode(pdev) == 1 ? "/_macroflag 1 def\n" : "/_macroflag 0 def\n");
    // The order is fixed by set_sm's operands. The scale is given as 100 here; shrinking for N-up
    // is done by nup_scale below.
    PsPrintf(pdev, "%d %d %d %d %d %f %f %f %f %f %f set_sm\n", scalePosition, 100, rotation, mirror, landscape ? 1 : 0,
             Fix24_8{x}, Fix24_8{y}, Fix24_8{pageW}, Fix24_8{pageH}, Fix24_8{imageW}, Fix24_8{imageH});
  }
  // Filled before the N-up part, which returns early when nothing is to be written.
  if ((mode & 1) && out != nullptr)
    *out = PagePlacement{scalePosition, 100, x, y, pageW, pageH, imageW, imageH, rotation, mirror, landscape ? 1 : 0};
  if (nup && !(numerator == 1 && denominator == 1)) {
    if (!write) return;
    PsPrintf(pdev, "/nup_scale %d %d div def\n", static_cast<INT32>(numerator), static_cast<INT32>(denominator));
    Text(pdev, "nup_scale dup scale\n");
  }
  if (write) {
    // From here one unit is one pixel: at 600 dpi the scale is 72/600 point. It comes after
    // nup_scale, so the two multiply.
    PsPrintf(pdev, "%d %d div dup scale snpx\n", 72, EffectiveResolution(pdev));
    // The drawing surface is the printable area: nothing drawn past its edges marks
    // the sheet, so the bounding boxes hold every mark.
    if (!IsEpsOrOverlayJob(pdev) && pdev->pageGeometry[2] > 0 && pdev->pageGeometry[3] > 0)
      PsPrintf(pdev, "0 0 %d %d rectclip\n", pdev->pageGeometry[2], pdev->pageGeometry[3]);
  }
}

void WritePagePlacement(PsPdev* pdev) { PlacePage(pdev, 2, nullptr); }

void PrintableBox(PsPdev* pdev, INT32 box[4]) {
  // Cleared first, so a null pdev still gives a defined, empty box.
  box[0] = box[1] = box[2] = box[3] = 0;
  if (pdev == nullptr) return;
  // The media's frame: in landscape the current page state holds the paper as fed.
  const DWORD* M = pdev->page.adwCurrentPageState;
  const DWORD left = M[24], top = M[25], pw = M[28], ph = M[29];
  DWORD w = M[26], h = M[27];
  INT32 columns = 1, rows = 1;
  PsGetNupGrid(pdev, &columns, &rows);
  const bool nup = columns > 0 && rows > 0 && columns * rows != 1 && !IsEpsMode(pdev) &&
                   PsGetOutputDestination(pdev) != 2 && PsGetMacroMode(pdev) != 1;
  DWORD x = left, y = top;
  if (PsGetOutputDestination(pdev) == 2) {
    x = y = 0;
    w = pw;
    h = ph;
  } else if (!nup && PsGetOrientation(pdev) == 0) {
    // A portrait page hangs from the top margin (PlacePage), and PostScript counts
    // from the bottom.
    y = ph > h + top ? ph - h - top : 0;
  }
  // Whole points around the area and the half pixel its edges may round to: a mark
  // at an edge lies inside the box.
  const INT32 res = EffectiveResolution(pdev);
  // At 600 dpi this is 9216 / 600 = 15, a little over 1/20 point; a resolution of 0 gives no
  // allowance instead of a division by zero.
  const DWORD half = res > 0 ? DWORD(72 * 128 / res) : 0;  // half a pixel in 1/256 points
  // The low edges round down and stop at 0, since the values are unsigned and would wrap. A left
  // margin of 18 points is 4608; 4608 - 15 = 4593, which gives 17.
  box[0] = static_cast<INT32>((x > half ? x - half : 0) >> 8);
  box[1] = static_cast<INT32>((y > half ? y - half : 0) >> 8);
  // The high edges round up: 18 + 576 points is 152064, and with 15 + 255 added the shift gives
  // 595.
  box[2] = static_cast<INT32>((x + w + half + 255) >> 8);
  box[3] = static_cast<INT32>((y + h + half + 255) >> 8);
}

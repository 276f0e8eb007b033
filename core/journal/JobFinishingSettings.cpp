/*
 * Turns a job's settings buffer and a driver's descriptor into a fixed byte record of finishing
 * options, and decides whether the job has to go through the player. BuildJobFinishingSettings
 * fills the record from setting locations, value maps and scripts; CompleteJobFinishingSettings
 * then queries the driver for details that need more than a flag and keeps them in the tail parts.
 * WriteSettingsRecord emits both, and the record's flag bytes say which tail parts follow, so a
 * flag and its part must change together. CompareJobFinishingSettings tests two records for a
 * relevant difference. RunActionList stands apart and interprets a driver's list of steps.
 */
#include "JobFinishingSettings.h"

#include <algorithm>

#include "mdlib/Settings.h"

namespace journal {
namespace {

// Byte offsets in the wide-character DEVMODE; the three fields are 16-bit words, which is why Dm16
// reads them.
constexpr size_t kDmCopies = 86, kDmDuplex = 94, kDmCollate = 100;  // in the DEVMODE at the buffer start
constexpr size_t kDmMultiImage = 644;                               // the pages-per-sheet option
constexpr LONG kCoverQuery = 25;                                     // the job query of a cover sheet

// A field outside the buffer reads as 0, which a caller testing for "not 1" cannot tell from a
// real value.
WORD Dm16(const JfSettingsHost& h, size_t at) {
  if (h.pSettings == nullptr || at + 2 > h.cbSettings) return 0;
  WORD v;
  std::memcpy(&v, h.pSettings + at, 2);
  return v;
}

// The value at a setting location: false when the location is absent or lies outside
// the settings buffer.
bool ReadLocation(const JfSettingsHost& h, DWORD location, DWORD& value, bool wide = true) {
  // Location 0 means absent, so it cannot be used to name the first byte of the buffer.
  if (location == 0 || h.pSettings == nullptr) return false;
  const DWORD offset = location & kLocationOffsetMask;
  DWORD base = 0;
  switch (LocationBlock(location)) {
    case SB_Printer: base = h.dwOffsetPS; break;
    case SB_Session: base = h.dwOffsetSS; break;
    default: base = 0; break;
  }
  // The sum is made in 64 bits, so a large base plus offset cannot wrap round and pass the bounds
  // check.
  const ULONGLONG at = ULONGLONG(base) + offset, size = wide ? 4 : 2;
  if (at + size > h.cbSettings) return false;
  // Clearing first leaves the upper half 0 when just two bytes are copied.
  value = 0;
  std::memcpy(&value, h.pSettings + at, size_t(size));
  return true;
}

// A map's entry at the option read from `location`; false when either is absent or
// the option lies outside the map.
bool MapAt(const JfSettingsHost& h, const JfValueMap& map, DWORD location, DWORD& value) {
  DWORD option;
  // The tests run in this order because option has no value until ReadLocation succeeds. A map of
  // three entries takes options 0 to 2.
  if (map.pValues == nullptr || !ReadLocation(h, location, option) || option >= map.cEntries) return false;
  value = map.pValues[option];
  return true;
}

// A missing script or evaluator counts as false. A script that forbids something therefore leaves
// it allowed when absent.
bool Script(const JfSettingsHost& h, const ConditionScript* script) {
  return script != nullptr && h.pfnEvaluate != nullptr && h.pfnEvaluate(h.pContext, script);
}

// Just the return value 1 counts as an answer. The layout behind the pointer depends on the kind,
// so each caller supplies a buffer to match.
bool Query(const JfSettingsHost& h, LONG kind, void* answer) {
  return h.pfnJobQuery != nullptr && h.pfnJobQuery(h.pContext, kind, answer) == 1;
}

// The comparison uses all 32 bits before narrowing, so 0x10001 does not pass for 1.
WORD Pick(DWORD v, std::initializer_list<DWORD> allowed, WORD otherwise) {
  for (DWORD a : allowed)
    if (v == a) return WORD(v);
  return otherwise;
}

// Sets these fields and leaves the orientations alone. The angles are 90 and 270, the reverse of
// what ApplyRotationRule falls back to for angles it does not accept.
void SetRotationDefaults(JobFinishingSettings& r) {
  r.SetU16(JFS_RotationKind, 2);
  r.b[JFS_SideTurnPortrait] = r.b[JFS_SideTurnLandscape] = 0;
  r.b[JFS_TurnDirectionSource] = 0;
  r.SetU16(JFS_PageTurningMode, 2);
  r.SetU16(JFS_TurnAnglePortrait, 90);
  r.SetU16(JFS_TurnAngleLandscape, 270);
}

// A rotation rule converted field by field; the fields a kind does not take are 0.
void ApplyRotationRule(JobFinishingSettings& r, const JfRotationRule& e) {
  // Clearing stops short of JFS_NupOrder, because the N-up order is already in the record when a
  // rule is applied.
  for (size_t at = JFS_RotationKind; at < JFS_NupOrder; ++at) r.b[at] = 0;
  const DWORD kind = (e.dwKind >= 1 && e.dwKind <= 3) ? e.dwKind : 2;
  // An unknown kind is stored as 2 but still takes every field, as kind 1 does. A dwKind of 7
  // gives kind 2 with orientations and side turns; a real 2 gives just the turn source, page
  // turning and angles.
  const bool all = e.dwKind == 1 || e.dwKind < 1 || e.dwKind > 3;
  r.SetU16(JFS_RotationKind, WORD(kind));
  // Kind 3 keeps the other fields at 0; for N-up jobs CompleteJobFinishingSettings asks the driver
  // for the rule.
  if (kind == 3 && !all) return;
  if (all) {
    r.SetU16(JFS_SideOrientationPortrait, Pick(e.wSideOrientationPortrait, {1, 2}, 1));
    r.SetU16(JFS_SideOrientationLandscape, Pick(e.wSideOrientationLandscape, {1, 2}, 2));
    r.b[JFS_SideTurnPortrait] = BYTE(Pick(e.dwSideTurnPortrait, {0, 1}, 0));
    r.b[JFS_SideTurnLandscape] = BYTE(Pick(e.dwSideTurnLandscape, {0, 1}, 0));
    r.SetU16(JFS_CellOrientationPortrait, Pick(e.wCellOrientationPortrait, {1, 2}, 1));
    r.SetU16(JFS_CellOrientationLandscape, Pick(e.wCellOrientationLandscape, {1, 2}, 2));
  }
  r.b[JFS_TurnDirectionSource] = BYTE(Pick(e.dwTurnDirectionSource, {0, 1}, 1));
  r.SetU16(JFS_PageTurningMode, Pick(e.dwPageTurningMode, {1, 2}, 2));
  r.SetU16(JFS_TurnAnglePortrait, Pick(e.wTurnAnglePortrait, {90, 270}, 270));
  r.SetU16(JFS_TurnAngleLandscape, Pick(e.wTurnAngleLandscape, {90, 270}, 90));
}

// Three bit fields are checked separately, and an unusable one falls back to its default. Without
// a booklet 0x0422 passes unchanged; with one, the low part becomes 1, the middle 0 and the high
// part 1, giving 0x0101.
WORD FilterPageChange(DWORD v, WORD booklet, WORD layout) {
  const DWORD k = v & 0x1F, mid = v & 0xE0, high = (v >> 8) & 0xFF;
  const DWORD low = ((k == 2 || k == 5 || k == 6) && booklet != 1) ? k : 1;
  const DWORD midOut = (mid == 0x20 && booklet != 1) ? 0x20 : 0;
  DWORD highOut;
  switch (high) {
    case 0x01:
    case 0x02: highOut = high; break;
    case 0x04: highOut = booklet != 1 ? 0x04 : 0x01; break;
    case 0x08: highOut = (booklet == 1 && layout == 1) ? 0x08 : 0x01; break;
    default: highOut = 0x01; break;
  }
  return WORD((highOut << 8) | midOut | low);
}

// Whether the driver answers a front or back cover for the job: only the player
// prints covers, on a sheet of their own from their own tray.
bool AsksForCover(const JfSettingsHost& h) {
  // Both positions are tried with a fresh entry, since the query may write into it; the first yes
  // settles the answer.
  for (INT32 position : {1, -1}) {
    JournalInsertEntry e{position, position, 0, 0, 0, 0, 0, 0};
    if (Query(h, kCoverQuery, &e)) return true;
  }
  return false;
}

// One condition is enough. The cover query stands last, so the driver is asked just when the
// record alone does not decide. Alignment, page-change rules and rotation do not count by
// themselves.
bool NeedsPlayer(const JobFinishingSettings& r, const JfSettingsHost& h) {
  return (r.b[JFS_FlagsA] & (kJfaCollatedSets | kJfaManualDuplex | kJfaNup)) || r.U16(JFS_LayoutMode) != 1 ||
         r.U16(JFS_BookletSwitch) != 0 || r.U16(JFS_OutputOrder) != 1 || AsksForCover(h);
}

}  // namespace

// TRUE means the job goes to the player with r filled in; after FALSE, r may be partly filled. A
// bad descriptor or a refusal by the validator leaves extra untouched, so the caller has to give
// it a value beforehand.
BOOL BuildJobFinishingSettings(const JfFinishingDescriptor* d, const JfSettingsHost& h, JobFinishingSettings& r,
                               DWORD* extra) {
  r = {};
  if (d == nullptr || d->dwTag != 3 || d->dwSize != 156) return FALSE;
  DWORD v;
  // Layout mode and N-up.
  WORD layout = MapAt(h, d->layoutModeMap, d->dwLayoutModeLocation, v) ? WORD(v) : 1;
  const WORD pagesPerSheet = Dm16(h, kDmMultiImage);
  // Both N-up layouts need a pages-per-sheet option and a table. The non-zero test also keeps the
  // "minus one" further down from wrapping.
  if ((layout == 3 || layout == 8) && !(pagesPerSheet != 0 && d->pNupTable != nullptr)) layout = 1;
  r.b[JFS_FlagsA] &= BYTE(~kJfaNup);
  r.SetU16(JFS_ScalePercent, 100);
  const WORD nupOrder = MapAt(h, d->nupOrderMap, d->dwNupOrderLocation, v) ? Pick(v, {1, 2, 3, 4}, 1) : 1;
  r.SetU16(JFS_NupOrder, nupOrder);
  if (layout == 5 || layout == 6) {
    const WORD scale = ReadLocation(h, d->dwScalePercentLocation, v, false) ? WORD(v) : 100;
    r.SetU16(JFS_ScalePercent, scale);
    // Scaling to 100 percent changes nothing, so the job counts as plain layout.
    if (scale == 100) layout = 1;
  } else if (layout == 7) {
    if (d->dwPagePaperLocation == 0) layout = 1;
  } else if (layout == 3 || layout == 8) {
    if (layout == 8 && d->dwPagePaperLocation == 0) layout = 3;
    WORD columns = 1, rows = 1;
    // Order 4 means the driver supplies its own grid later, so the 1 by 1 set here holds until
    // then.
    if (nupOrder != 4) {
      // The table is indexed by the option minus one; an option outside it is absent.
      const DWORD index = DWORD(pagesPerSheet) - 1;
      // The zero test guards the division below. An entry with 2 columns and 6 pages per side
      // gives 3 rows.
      if (index < d->cNupTable && d->pNupTable[index].wColumns != 0) {
        columns = d->pNupTable[index].wColumns;
        rows = WORD(d->pNupTable[index].dwPagesPerSide / columns);
      }
    }
    r.SetU16(JFS_NupColumns, columns);
    r.SetU16(JFS_NupRows, rows);
    r.b[JFS_FlagsA] |= kJfaNup;
  }
  // Map values are not limited to known layouts, so the range is enforced here, before the layout
  // is stored.
  if (layout < 1 || layout > 9) layout = 1;
  r.SetU16(JFS_LayoutMode, layout);
  if (layout == 2 || layout == 3 || layout == 4 || layout == 5 || layout == 6 || layout == 8 || layout == 9)
    r.b[JFS_FlagsB] |= kJfbScaledPages;
  if (layout == 6 && ReadLocation(h, d->dwPosterOverlapLocation, v, false)) r.SetU16(JFS_PosterOverlap, WORD(v));

  // Booklet.
  WORD booklet = MapAt(h, d->bookletSwitchMap, d->dwBookletSwitchLocation, v) && v == 1 ? 1 : 0;
  if (booklet == 1) {
    // A booklet goes with layouts 1 and 4 and gives way to any other. Its measures start at 0 and
    // are asked for in CompleteJobFinishingSettings.
    if (layout == 1 || layout == 4) {
      r.b[JFS_FlagsB] &= BYTE(~kJfbSignatureRounding);
      r.SetU16(JFS_BookletGutter, 0);
      r.SetU16(JFS_BookletCreep, 0);
      r.SetU16(JFS_SignatureSize, 0);
    } else {
      booklet = 0;
    }
  }
  r.SetU16(JFS_BookletSwitch, booklet);

  // Borders.
  if (layout == 3 || layout == 7 || layout == 8) {
    DWORD option;
    if (d->pBorderOptions && ReadLocation(h, d->dwBorderOptionLocation, option) && option < d->cBorderOptions) {
      const JfBorderOption& e = d->pBorderOptions[option];
      // The option bytes are copied before they are judged, so they stay in the record even when
      // the combination is refused. Readers have to go by kJfaBorders.
      std::memcpy(r.b + JFS_BorderOptionWord, e.abOption, 16);
      if (e.pInsets) {
        std::memcpy(r.b + JFS_BorderInsets, e.pInsets, 8);
        r.b[JFS_FlagsB] |= kJfbBorderInsets;
      }
      const BYTE kind = r.b[JFS_BorderOptionWord], cls = r.b[JFS_BorderOptionWord + 1];
      const bool valid = kind != 0 && ((layout == 7 && kind == 2 && (cls == 0x01 || cls == 0x02 || cls == 0x10 ||
                                                                      cls == 0x20)) ||
                                       (layout != 7 && ((kind >= 1 && kind <= 3 && (cls == 0x01 || cls == 0x02)) ||
                                                        (cls == 0x04 && kind == 1))));
      if (valid) {
        r.b[JFS_FlagsA] |= kJfaBorders;
        // Read as signed, so 0xFFFF becomes -1 and falls back to style 2 like any other value
        // outside 1 to 6.
        const SHORT style = SHORT(r.U16(JFS_BorderLineStyle));
        if (style < 1 || style > 6) r.SetU16(JFS_BorderLineStyle, 2);
      }
    }
  } else {
    r.b[JFS_FlagsA] &= BYTE(~kJfaBorders);
    r.SetU16(JFS_BorderOptionWord, 0);
  }
  if ((r.b[JFS_FlagsA] & kJfaBorders) && Script(h, d->pScaleBorders)) r.b[JFS_FlagsB] |= kJfbScaledBorders;

  // Alignment, page-change rules, units, output order, cell repeats.
  r.SetU16(JFS_Reserved49, 0);
  r.SetU16(JFS_Alignment, MapAt(h, d->alignmentMap, d->dwAlignmentLocation, v)
                              ? Pick(v, {17, 18, 20, 33, 34, 36, 65, 66, 68}, 17)
                              : 17);
  // The default 0x0101 is a value that FilterPageChange returns unchanged.
  const DWORD rules = MapAt(h, d->pageChangeMap, d->dwPageChangeLocation, v) ? (v & 0xFFFF) : 0x0101;
  // The filter depends on the booklet and layout, so both must have their final values by this
  // point.
  r.SetU16(JFS_PageChangeRules, FilterPageChange(rules, booklet, layout));
  r.SetU16(JFS_UnitDivisor, ReadLocation(h, d->dwUnitDivisorLocation, v, false) ? WORD(v) : 0);
  r.SetU16(JFS_OutputOrder,
           MapAt(h, d->outputOrderMap, d->dwOutputOrderLocation, v) ? Pick(v, {1, 2, 3, 4, 5}, 1) : 1);
  const bool cellRepeats = MapAt(h, d->cellRepeatMap, d->dwCellRepeatLocation, v) && (v & 0xFFFF) == 2 &&
                           (r.b[JFS_FlagsA] & kJfaNup);
  r.SetU16(JFS_CellRepeatMode, cellRepeats ? 2 : 1);

  // Poster tiles print one-sided.
  if (layout == 6 && Dm16(h, kDmDuplex) != 1 && kDmDuplex + 2 <= h.cbSettings) {
    // This writes into the caller's own settings, so the manual-duplex test below already sees a
    // one-sided job. The bounds test above is needed because Dm16 also answers "not 1" for a field
    // outside the buffer.
    const WORD simplex = 1;
    std::memcpy(h.pSettings + kDmDuplex, &simplex, 2);
  }
  r.b[JFS_FlagsA] &= BYTE(~(kJfaPromptId | kJfaPromptText));
  if (!(d->dwFlags & kJfFlagNoManualDuplex) && !Script(h, d->pNoManualDuplex) && Dm16(h, kDmDuplex) != 1) {
    r.b[JFS_FlagsA] |= kJfaManualDuplex;
    if (Script(h, d->pReverseBacks)) r.b[JFS_FlagsA] |= kJfaBacksReversed;
  }
  // Collated sets matter from two copies on; a single copy leaves the flag clear even when
  // collation is set.
  if (!(d->dwFlags & kJfFlagNoCollatedSets) && !Script(h, d->pNoCollatedSets) && Dm16(h, kDmCollate) == 1 &&
      Dm16(h, kDmCopies) > 1)
    r.b[JFS_FlagsA] |= kJfaCollatedSets;
  if ((booklet != 0 || (r.b[JFS_FlagsA] & kJfaNup)) && Script(h, d->pRightToLeft))
    r.b[JFS_FlagsA] |= kJfaRightToLeft;

  // The rotation rule.
  SetRotationDefaults(r);
  DWORD ruleIndex;
  if (d->pRotationRules && ReadLocation(h, d->dwRotationRuleLocation, ruleIndex) && ruleIndex < d->cRotationRules)
    ApplyRotationRule(r, d->pRotationRules[ruleIndex]);

  // The decision.
  bool byScript = false;
  if (!NeedsPlayer(r, h)) {
    if (!Script(h, d->pJournalAlways)) {
      if (extra) *extra = 0;
      return FALSE;
    }
    // Remembered because the check after validation would otherwise drop a job that is here by
    // script alone.
    byScript = true;
  }
  // The validator receives the record's own bytes and may change them, so after a 0 the need for
  // the player is judged again. A non-zero downloading ends the matter with FALSE.
  if (h.pfnValidate) {
    LONG downloading = 0;
    if (h.pfnValidate(h.pContext, r.b, &downloading) == 0) {
      if (downloading) return FALSE;
      if (!NeedsPlayer(r, h) && !byScript) return FALSE;
    }
  }
  struct {
    DWORD size;
    WORD kind;
    DWORD result;
  } veto{12, 22, 0};
  // The query takes 10 packed bytes with the result at offset 6. The struct above has padding
  // after kind, so its fields are copied one by one.
  BYTE answer[10];
  std::memcpy(answer, &veto.size, 4);
  std::memcpy(answer + 4, &veto.kind, 2);
  std::memcpy(answer + 6, &veto.result, 4);
  if (Query(h, 22, answer)) {
    DWORD result;
    std::memcpy(&result, answer + 6, 4);
    if (result != 0) {
      if (extra) *extra = 0;
      return FALSE;
    }
  }
  if (extra) *extra = Script(h, d->pDownloadAllTrueType) ? 1 : 0;
  if (Script(h, d->pDropTrailingBlank)) r.b[JFS_FlagsB] |= kJfbDropBlankSide;
  return TRUE;
}

// Expects a record from BuildJobFinishingSettings. Each section acts on a flag or value set there
// and, when the driver gives no usable answer, falls back to a plain setting; d has no influence
// on the result.
void CompleteJobFinishingSettings(const JfFinishingDescriptor* d, const JfSettingsHost& h, JobFinishingSettings& r,
                                  JfTailParts& tail) {
  // Output order 5: the driver's order.
  if (r.U16(JFS_OutputOrder) == 5) {
    // Order and sheet copies are preset to 1, so a driver that answers without writing gets the
    // plain order. An answer of 5 would leave the order open and is treated as no answer.
    DWORD answer[3] = {0, 1, 1};
    if (Query(h, 3, answer) && answer[1] != 5) {
      r.SetU16(JFS_OutputOrder, WORD(answer[1]));
      if (answer[2] != 1) {
        r.b[JFS_FlagsB] |= kJfbSheetCopies;
        tail.dwSheetCopies = answer[2];
      }
    } else {
      r.SetU16(JFS_OutputOrder, 1);
    }
  }
  // Booklet gutter, creep and signature.
  if (r.U16(JFS_BookletSwitch) == 1) {
    BYTE answer[12] = {};
    if (Query(h, 7, answer)) {
      // Gutter, creep and signature size are copied as one block of three words, so they must stay
      // adjacent in the record. Bytes 6 and 7 of the answer are skipped.
      std::memcpy(r.b + JFS_BookletGutter, answer, 6);
      DWORD rounding;
      std::memcpy(&rounding, answer + 8, 4);
      if (rounding & 1) r.b[JFS_FlagsB] |= kJfbSignatureRounding;
    } else {
      r.SetU16(JFS_BookletGutter, 0);
      r.SetU16(JFS_BookletCreep, 0);
      r.SetU16(JFS_SignatureSize, 0);
    }
  }
  // A custom N-up cell order: counts first, then the two orders; the counts are bounded.
  if ((r.b[JFS_FlagsA] & kJfaNup) && r.U16(JFS_NupOrder) == 4) {
    struct {
      DWORD columns, rows;
      DWORD* portrait;
      DWORD* landscape;
    } q{0, 0, nullptr, nullptr};
    const bool counted = Query(h, 5, &q) && q.columns != 0 && q.rows != 0;
    // Each count must fit a 16-bit field of the record, and the cell total is bounded before the
    // tables are sized. Otherwise N-up is dropped, together with its borders and page scaling.
    if (!counted || q.columns > 0xFFFF || q.rows > 0xFFFF || ULONGLONG(q.columns) * q.rows > kJfMaxNupCells) {
      r.b[JFS_FlagsA] &= BYTE(~(kJfaNup | kJfaBorders));
      r.b[JFS_FlagsB] &= BYTE(~kJfbScaledPages);
      r.SetU16(JFS_NupColumns, 1);
      r.SetU16(JFS_NupRows, 1);
      r.SetU16(JFS_LayoutMode, 1);
    } else {
      tail.nupPortrait.assign(size_t(q.columns) * q.rows, 0);
      tail.nupLandscape.assign(size_t(q.columns) * q.rows, 0);
      const DWORD columns = q.columns, rows = q.rows;
      q.portrait = tail.nupPortrait.data();
      q.landscape = tail.nupLandscape.data();
      // The struct goes back to the driver with the tables attached, so the counts are compared
      // with the saved ones that sized the tables. On a mismatch the order becomes 1 and the grid
      // stays as it was.
      if (Query(h, 5, &q) && q.columns == columns && q.rows == rows) {
        r.SetU16(JFS_NupColumns, WORD(columns));
        r.SetU16(JFS_NupRows, WORD(rows));
      } else {
        tail.nupPortrait.clear();
        tail.nupLandscape.clear();
        r.SetU16(JFS_NupOrder, 1);
      }
    }
  }
  // The rotation rule the driver gives at the end.
  if ((r.b[JFS_FlagsA] & kJfaNup) && r.U16(JFS_RotationKind) == 3) {
    JfRotationRule answer{};
    // Defaults go in first, so without an answer, or with another kind 3, the record ends up with
    // kind 2.
    SetRotationDefaults(r);
    if (Query(h, 10, &answer) && answer.dwKind != 3) ApplyRotationRule(r, answer);
  }
  // The manual-duplex prompt: a string id, or text of a bounded size.
  if (r.b[JFS_FlagsA] & kJfaManualDuplex) {
    struct {
      DWORD size, id;
      BYTE* text;
    } q{0, 0, nullptr};
    // The first call passes no buffer and learns the id or the size. A prompt above the size limit
    // sets neither flag.
    if (Query(h, 9, &q)) {
      if (q.size == 0 && q.id != 0) {
        r.b[JFS_FlagsA] |= kJfaPromptId;
        tail.dwPromptId = q.id;
      } else if (q.size != 0 && q.size <= kJfMaxPromptBytes) {
        // The second call fills the buffer, and the flag is set once the text has arrived. The
        // writer later uses the length of promptText, not q.size.
        tail.promptText.assign(q.size, 0);
        q.text = tail.promptText.data();
        if (Query(h, 9, &q)) {
          r.b[JFS_FlagsA] |= kJfaPromptText;
        } else {
          tail.promptText.clear();
        }
      }
    }
  }
  // Page repeats.
  r.b[JFS_FlagsB] &= BYTE(~kJfbPageRepeats);
  if (r.U16(JFS_CellRepeatMode) == 2) {
    // A little-endian request: 12 as a DWORD, the query kind 23, and a count preset to 1. An
    // untouched count fails the test for at least 2.
    BYTE answer[8] = {12, 0, 0, 0, 23, 0, 1, 0};
    WORD count;
    if (Query(h, 23, answer) && (std::memcpy(&count, answer + 6, 2), count >= 2)) {
      r.b[JFS_FlagsB] |= kJfbPageRepeats;
      tail.wPageRepeat = count;
    }
  }
  (void)d;
}

// Returns 1 for records that agree, and leaves value alone. Otherwise it returns 0 and stores the
// driver's answer to query 6, or 1 when there is none.
LONG CompareJobFinishingSettings(const JobFinishingSettings& a, const JobFinishingSettings& b,
                                 const JfSettingsHost& h, DWORD* value) {
  // Flags outside these masks, such as the prompt and sheet-copy bits, do not make two records
  // differ.
  const BYTE maskA = kJfaCollatedSets | kJfaManualDuplex | kJfaBacksReversed | kJfaRightToLeft | kJfaNup | kJfaBorders;
  const BYTE maskB = kJfbScaledBorders | kJfbScaledPages;
  bool same = (a.b[JFS_FlagsA] & maskA) == (b.b[JFS_FlagsA] & maskA) &&
              (a.b[JFS_FlagsB] & maskB) == (b.b[JFS_FlagsB] & maskB);
  // The masks already agree, so testing one record for N-up covers both. Rotation and grid are
  // left out of the comparison for other jobs.
  if (same && (a.b[JFS_FlagsA] & kJfaNup))
    same = std::memcmp(a.b + JFS_RotationKind, b.b + JFS_RotationKind, JFS_LayoutMode - JFS_RotationKind) == 0 &&
           a.U16(JFS_NupColumns) == b.U16(JFS_NupColumns) && a.U16(JFS_NupRows) == b.U16(JFS_NupRows);
  for (size_t at : {JFS_BookletSwitch, JFS_LayoutMode, JFS_OutputOrder, JFS_CellRepeatMode, JFS_Alignment,
                    JFS_ScalePercent, JFS_UnitDivisor, JFS_PageChangeRules})
    same = same && a.U16(at) == b.U16(at);
  if (same && (a.b[JFS_FlagsA] & kJfaBorders))
    same = std::memcmp(a.b + JFS_BorderOptionWord, b.b + JFS_BorderOptionWord, 16) == 0;
  if (same) return 1;
  DWORD answer = value ? *value : 0;
  if (!Query(h, 6, &answer)) answer = 1;
  if (value) *value = answer;
  return 0;
}

// A reader finds the optional parts from the flags alone, so their order and conditions here are
// part of the format.
void WriteSettingsRecord(ByteSink& out, const JobFinishingSettings& r, const JfTailParts& tail) {
  out.U8(JREC_SETTINGS);
  out.Raw(r.b, sizeof r.b);
  if (r.b[JFS_FlagsB] & kJfbSheetCopies) out.U32(tail.dwSheetCopies);
  if ((r.b[JFS_FlagsA] & kJfaNup) && r.U16(JFS_NupOrder) == 4) {
    const size_t cells = size_t(r.U16(JFS_NupColumns)) * r.U16(JFS_NupRows);
    // Each table is written with exactly columns times rows entries, with 0 for missing ones. A 2
    // by 3 grid gives 6 portrait values, then 6 landscape values.
    for (const auto* table : {&tail.nupPortrait, &tail.nupLandscape})
      for (size_t i = 0; i < cells; ++i) out.U32(i < table->size() ? (*table)[i] : 0);
  }
  if (r.b[JFS_FlagsA] & kJfaPromptId) {
    out.U32(tail.dwPromptId);
  } else if (r.b[JFS_FlagsA] & kJfaPromptText) {
    out.U32(DWORD(tail.promptText.size()));
    out.Raw(tail.promptText.data(), tail.promptText.size());
  }
  if (r.b[JFS_FlagsB] & kJfbPageRepeats) out.U16(tail.wPageRepeat);
  // The count is written even when it is 0, and the entry size follows just when there are
  // entries.
  out.U16(WORD(tail.inserts.size()));
  if (!tail.inserts.empty()) {
    out.U16(kInsertEntrySize);
    for (const auto& e : tail.inserts) WriteInsertEntry(out, e);
  }
}

// Opcode 1 ends the whole run from any depth, while 0 ends the current list. Unknown opcodes are
// stepped over, so a list must end in 0 or 1 for the walk to stop.
void RunActionList(const JfActionStep* list, const JfActionHost& host) {
  // Nested lists return to the step after their branch; the depth is bounded.
  const JfActionStep* stack[16];
  int depth = 0;
  const JfActionStep* step = list;
  while (step != nullptr) {
    switch (step->dwOpcode) {
      case 1: return;
      case 0:
        if (depth == 0) return;
        step = stack[--depth];
        // The saved step already lies past the branch, so the increment at the bottom of the loop
        // has to be skipped.
        continue;
      case 2: {
        const auto* branch = static_cast<const JfBranch*>(step->pOperand);
        if (branch == nullptr) break;
        const JfActionStep* next =
            host.pfnCondition && host.pfnCondition(host.pContext, branch->pCondition) ? branch->pIfTrue
                                                                                      : branch->pIfFalse;
        // An absent branch, or one that would go deeper than the 16 saved steps, is passed over
        // and the current list continues.
        if (next == nullptr || depth == 16) break;
        stack[depth++] = step + 1;
        step = next;
        continue;
      }
      case 4: {
        const auto* operand = static_cast<const DWORD*>(step->pOperand);
        if (operand && host.pfnAddOn) host.pfnAddOn(host.pContext, operand[0], operand[1], operand[2]);
        break;
      }
      case 12: {
        const auto* operand = static_cast<const DWORD*>(step->pOperand);
        if (operand && host.pfnAction) host.pfnAction(host.pContext, operand[1], operand[2]);
        break;
      }
      default: break;
    }
    ++step;
  }
}

}  // namespace journal

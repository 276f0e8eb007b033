/*
 * Plays frame ranges of a clip in a window through MCI, and holds the control type handlers that
 * feed that window. A refresh fills the playlist from the first option record whose condition
 * holds, sets a key and asks for playback. The request goes into a single pending slot: the first
 * waits for a paint, which posts ANM_RUNPENDING, and later ones run at once. Running it opens the
 * device and clip if needed and blocks until the segments have played. The window functions share
 * the AnimationState that WM_CREATE allocates and WM_DESTROY frees.
 */
#include "Animation.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ControlFramework.h"
#include "CoreWindowClass.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "ServiceBridge.h"
#include "SettingsVars.h"

namespace uicore {
namespace {

// The order must match AnimationEntry, because Create stores the export named at index i in
// pfn[i]: index 10 is both mciSendCommandW and kMciSendCommand.
constexpr const char* kWinmmNames[kAnimationEntryCount] = {
    "midiOutGetDevCapsW", "midiOutSetVolume", "waveOutGetDevCapsW", "waveOutSetVolume", "waveOutGetVolume",
    "sndPlaySoundW",      "auxGetDevCapsW",   "auxSetVolume",       "mciSetYieldProc",  "mciGetYieldProc",
    "mciSendCommandW",    "mciGetErrorStringW", "mciGetDeviceIDW"};

AnimationState* StateOf(HWND hwnd) { return WindowState<AnimationState>(hwnd); }

// Without the library or its export this returns a nonzero code, so callers that test the result
// take the ordinary MCI failure path.
MCIERROR Send(AnimationState* s, MCIDEVICEID id, UINT msg, DWORD_PTR flags, const void* params) {
  auto fn = qz::ProcAs<PFN_mciSendCommandW>(s->pfn[kMciSendCommand]);
  if (fn == nullptr) return MCIERROR(-1);
  return fn(id, msg, flags, reinterpret_cast<DWORD_PTR>(params));
}

std::u16string PlaylistText(AnimationState* s, int index) {
  const LRESULT len = SendMessageW(s->hwndPlaylist, LB_GETTEXTLEN, WPARAM(index), 0);
  if (len == LB_ERR || len < 0) return {};
  // The extra character takes the terminator that LB_GETTEXT writes; the resize below drops it
  // again. A failed read gives an empty string.
  std::u16string text(size_t(len) + 1, u'\0');
  const LRESULT got = SendMessageW(s->hwndPlaylist, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR || got < 0 ? 0 : std::min(size_t(got), size_t(len)));
  return text;
}

int PlaylistCount(AnimationState* s) {
  const LRESULT n = SendMessageW(s->hwndPlaylist, LB_GETCOUNT, 0, 0);
  return n == LB_ERR ? 0 : int(n);
}

// The clip's full name: the directory of the core's module and the playlist's entry 0.
std::u16string ClipPath(AnimationState* s) {
  WCHAR module[MAX_PATH] = {};
  // On failure n is 0 and the path is empty, so the playlist's name is then used without a
  // directory.
  const DWORD n = GetModuleFileNameW(s->hCoreModule, module, MAX_PATH);
  std::u16string path(module, std::min<DWORD>(n, MAX_PATH));
  const size_t slash = path.find_last_of(u"\\/");
  // The separator itself is kept, so "C:\app\core.dll" becomes "C:\app\" and the name can be
  // appended directly.
  path.resize(slash == std::u16string::npos ? 0 : slash + 1);
  return path + PlaylistText(s, 0);
}

// Can be called repeatedly, since the flags decide what is closed and are cleared afterwards. The
// clip goes before the device type it was opened on. The playlist and the key are left alone.
void CloseClip(AnimationState* s) {
  MCI_GENERIC_PARMS close{};
  if (s->fFileOpen) Send(s, s->wFileDevice, MCI_CLOSE, 0, &close);
  if (s->fDeviceOpen) {
    auto getId = qz::ProcAs<PFN_mciGetDeviceIDW>(s->pfn[kMciGetDeviceId]);
    // OpenClip does not keep the id of the device type, so it is looked up by name here.
    const MCIDEVICEID device = getId != nullptr ? getId(kAnimationDeviceType) : 0;
    if (device != 0) Send(s, device, MCI_CLOSE, 0, &close);
  }
  s->fFileOpen = FALSE;
  s->fDeviceOpen = FALSE;
  s->wFileDevice = 0;
  s->hwndVideo = nullptr;
}

// Errors are not shown: a device or clip that cannot be opened leaves the control empty.
bool OpenClip(AnimationState* s) {
  // An open clip is reused whatever entry 0 says by now; a new name takes effect only after
  // CloseClip.
  if (s->fFileOpen) return true;
  if (PlaylistCount(s) == 0) return false;
  if (!s->fDeviceOpen) {
    MCI_OPEN_PARMSW device{};
    device.lpstrDeviceType = kAnimationDeviceType;
    if (Send(s, 0, MCI_OPEN, MCI_OPEN_TYPE, &device) != 0) return false;
    // Remembered separately from the clip: if opening the clip fails below, the next attempt does
    // not open the device type again.
    s->fDeviceOpen = TRUE;
  }
  const std::u16string path = ClipPath(s);
  MCI_ANIM_OPEN_PARMSW open{};
  open.lpstrElementName = path.c_str();
  open.dwStyle = WS_CHILD;
  open.hWndParent = s->hwnd;
  if (Send(s, 0, MCI_OPEN, MCI_OPEN_ELEMENT | MCI_ANIM_OPEN_PARENT | MCI_ANIM_OPEN_WS, &open) != 0) return false;
  s->fFileOpen = TRUE;
  s->wFileDevice = open.wDeviceID;

  MCI_ANIM_WINDOW_PARMSW window{};
  window.nCmdShow = SW_SHOW;
  Send(s, s->wFileDevice, MCI_WINDOW, MCI_ANIM_WINDOW_STATE, &window);
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_ANIM_STATUS_HWND;
  // A failure here does not fail the open. The clip still plays, but hwndVideo stays null and
  // Paint has no new rectangle to frame.
  if (Send(s, s->wFileDevice, MCI_STATUS, MCI_STATUS_ITEM, &status) == 0) {
    s->hwndVideo = reinterpret_cast<HWND>(status.dwReturn);
    RECT rc{};
    if (s->hwndVideo != nullptr && GetClientRect(s->hwndVideo, &rc)) {
      // The count 2 treats the RECT as two points, its top left and bottom right corners.
      MapWindowPoints(s->hwndVideo, s->hwnd, reinterpret_cast<POINT*>(&rc), 2);
      s->rcVideo = rc;
    }
  }
  return true;
}

// Synchronous: returns when the segment has played.
void PlayEntry(AnimationState* s, int index) {
  // Entry 0 is the clip's name and cannot be played; an index past the end is ignored, so a stale
  // segment number does nothing.
  if (index <= 0 || index >= PlaylistCount(s)) return;
  const std::u16string text = PlaylistText(s, index);
  DWORD from = kAnimationNoFrame, to = kAnimationNoFrame;
  ParseAnimationSegment(text.c_str(), &from, &to);
  MCI_PLAY_PARMS play{};
  // MCI_WAIT holds the call until the range has played, which lets RunPending play several entries
  // in sequence with a plain loop.
  DWORD flags = MCI_WAIT;
  // A bound counts only if its flag is set. Without MCI_FROM or MCI_TO the kAnimationNoFrame
  // stored in the structure is ignored.
  if (from != kAnimationNoFrame) flags |= MCI_FROM;
  if (to != kAnimationNoFrame) flags |= MCI_TO;
  // A descending range is put in ascending order and marked as reverse: "[50:10]" is sent as from
  // 10, to 50 with MCI_ANIM_PLAY_REVERSE. This needs both bounds.
  if (from != kAnimationNoFrame && to != kAnimationNoFrame && to < from) {
    std::swap(from, to);
    flags |= MCI_ANIM_PLAY_REVERSE;
  }
  play.dwFrom = from;
  play.dwTo = to;
  Send(s, s->wFileDevice, MCI_PLAY, flags, &play);
}

// The request is dropped even when the clip cannot be opened, so a paint does not keep retrying
// it. Several paints may have posted ANM_RUNPENDING; the later ones find fPending clear and play
// nothing.
void RunPending(AnimationState* s) {
  if (s->fPending && OpenClip(s)) {
    if (s->iPendingSegment < 0) {
      const int n = PlaylistCount(s);
      for (int i = 1; i < n; ++i) PlayEntry(s, i);
    } else {
      // Segments count from 0 but the playlist starts with the clip's name, so segment 0 is entry
      // 1.
      PlayEntry(s, s->iPendingSegment + 1);
    }
  }
  s->fPending = FALSE;
  s->fReady = TRUE;
}

// There is one slot, not a queue: a request made before the first playback replaces the one still
// waiting. Until fReady is set, Paint is what gets it started.
void Schedule(AnimationState* s, INT32 segment) {
  s->iPendingSegment = segment;
  s->fPending = TRUE;
  if (s->fReady) RunPending(s);
}

void Paint(HWND hwnd, AnimationState* s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // The video window belongs to the media library, which may have destroyed it, hence the IsWindow
  // test.
  if (s->hwndVideo != nullptr && IsWindow(s->hwndVideo)) InvalidateRect(s->hwndVideo, nullptr, TRUE);
  if ((s->fRaised || s->fSunken) && !IsRectEmpty(&s->rcVideo)) {
    // The frame lies just outside the picture: a video at 10,10 to 110,90 gets its frame rectangle
    // at 8,8 to 112,92.
    RECT r = s->rcVideo;
    InflateRect(&r, 2, 2);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    DrawEdgeLines(dc, r, s->fRaised ? light : shadow, s->fRaised ? shadow : light);
  }
  EndPaint(hwnd, &ps);
  // Posted, not called, because playback blocks and must not start inside the paint handling.
  if (s->fPending) PostMessageW(hwnd, ANM_RUNPENDING, 0, 0);
}

LRESULT Create(HWND hwnd, const CREATESTRUCTW* cs) {
  auto* s = static_cast<AnimationState*>(PrivateAlloc(kAnimationStateBytes));
  // Returning -1 from WM_CREATE makes the window's creation fail.
  if (s == nullptr) return -1;
  *s = AnimationState{};
  s->hwnd = hwnd;
  s->hCoreModule = ModuleState().hModule;
  const DWORD style = DWORD(cs->style);
  s->fRaised = (style & ANS_RAISED) != 0;
  s->fSunken = !s->fRaised && (style & ANS_SUNKEN) != 0;
  s->iPendingSegment = -1;
  s->nKey = kAnimationNoKey;
  s->hwndPlaylist = CreateWindowExW(0, u"listbox", u"", kPlaylistStyle, 0, 0, 0, 0, hwnd, nullptr,
                                    cs->hInstance, nullptr);
  // If the library is missing the window is still created; the pfn entries stay null and Send
  // reports failure for each command.
  s->hWinmm = LoadLibraryW(u"WINMM.DLL");
  if (s->hWinmm != nullptr)
    for (int i = 0; i < kAnimationEntryCount; ++i) s->pfn[i] = GetProcAddress(s->hWinmm, kWinmmNames[i]);
  // Stored last, when the record is complete. Messages that arrive earlier, such as the list box's
  // WM_PARENTNOTIFY, get default handling.
  SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
  return 0;
}

// The order matters: CloseClip still calls into the library, so it comes before FreeLibrary, and
// the window's pointer is cleared before the record is freed.
void Destroy(HWND hwnd, AnimationState* s) {
  CloseClip(s);
  if (s->hwndPlaylist != nullptr) DestroyWindow(s->hwndPlaylist);
  if (s->hWinmm != nullptr) FreeLibrary(s->hWinmm);
  SetWindowLongPtrW(hwnd, 0, 0);
  PrivateFree(s);
}

// These messages are passed on to the hidden list box, so a caller fills and reads the playlist by
// treating the control itself as a list box.
bool IsPlaylistMessage(UINT msg) {
  switch (msg) {
    case LB_ADDSTRING: case LB_INSERTSTRING: case LB_DELETESTRING: case LB_RESETCONTENT: case LB_SETCURSEL:
    case LB_GETCURSEL: case LB_GETTEXT: case LB_GETTEXTLEN: case LB_GETCOUNT: case LB_GETITEMDATA:
    case LB_SETITEMDATA:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ParseAnimationSegment(LPCWSTR text, DWORD* from, DWORD* to) {
  *from = *to = kAnimationNoFrame;
  if (text == nullptr) return;
  const WCHAR* p = text;
  if (*p == u'[') ++p;
  // Reads up to the stop character or the end of the text and skips anything that is not a digit.
  // "[12:40]" gives 12 and 40, "[:40]" leaves the first bound unset, and "[12]" gives 12 with the
  // second unset, as the search for ":" uses up the text.
  auto number = [&](WCHAR stop, DWORD* out) {
    bool digits = false;
    DWORD value = 0;
    for (; *p != 0 && *p != stop; ++p)
      if (*p >= u'0' && *p <= u'9') {
        value = value * 10 + DWORD(*p - u'0');
        digits = true;
      }
    if (*p == stop) ++p;
    if (digits) *out = value;
  };
  number(u':', from);
  number(u']', to);
}

LRESULT CALLBACK AnimationWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) return Create(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lParam));
  AnimationState* s = StateOf(hwnd);
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  if (IsPlaylistMessage(msg)) return SendMessageW(s->hwndPlaylist, msg, wParam, lParam);
  switch (msg) {
    case ANM_PLAYALL: Schedule(s, -1); return 0;
    case ANM_PLAYSEGMENT: Schedule(s, INT32(wParam)); return 0;
    case ANM_SETKEY:
      // Only the low word, the option record's index, decides. Going from key 0x00020001 to
      // 0x00030001 changes the segment and keeps the clip open; going to 0x00030002 closes it.
      if (LOWORD(DWORD(lParam)) != LOWORD(DWORD(s->nKey))) CloseClip(s);
      s->nKey = INT32(lParam);
      return 0;
    case ANM_GETKEY: return s->nKey;
    case ANM_RUNPENDING: RunPending(s); return 0;
    case ANM_STOP:
      CloseClip(s);
      SendMessageW(s->hwndPlaylist, LB_RESETCONTENT, 0, 0);
      // The next request waits for a paint again, as it did in a new window.
      s->fReady = FALSE;
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(hwnd, s); return 0;
    case WM_DESTROY: Destroy(hwnd, s); return 0;
    default: break;
  }
  // Other messages in the private range answer 0 and do not reach DefWindowProcW.
  if (msg >= WM_USER && msg <= 0x7FFF) return 0;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

BOOL WINAPI RegisterAnimationClass(HMODULE module, LPCWSTR prefix) {
  return RegisterCoreWindowClass(module, prefix, kAnimationSuffix, AnimationWndProc,
                                 reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

BOOL WINAPI UnregisterAnimationClass(HMODULE module, LPCWSTR prefix) {
  return UnregisterCoreWindowClass(module, prefix, kAnimationSuffix);
}

// ---------------------------------------------------------------- control type 38

namespace {

bool Holds(const ConditionScript* condition, SheetState* state) {
  return EvaluateCondition(state->pServices, state->pClient, condition, WorkingBlock(state), CommittedBlock(state)) !=
         FALSE;
}

LPCWSTR ClipText(SheetState* state, const ItemRecord* item, DWORD stringId) {
  // An installed hook replaces the string lookup completely; Synchronise turns a NULL from either
  // source into an empty text.
  if (RuntimeHooks().pfnLoadItemText != nullptr) return RuntimeHooks().pfnLoadItemText(state, item, stringId);
  return GetSheetStringBuf(state, state->hResourceModule, stringId, 0);
}

// Refills the playlist from the first record whose condition holds and plays it.
void Synchronise(HWND control, const ItemRecord* item, SheetState* state) {
  if (control == nullptr || item->pOptions == nullptr) return;
  const auto* records = static_cast<const AnimationRecord*>(item->pOptions);
  DWORD r = 0;
  while (r < item->dwOptionCount && !Holds(records[r].pCondition, state)) ++r;
  // When no record applies, the playlist and the open clip stay as they are.
  if (r == item->dwOptionCount) return;
  const AnimationRecord& record = records[r];

  // The item data of an entry is the address of its option, so comparing old and new addresses
  // shows whether the playlist changed without comparing texts.
  std::vector<LRESULT> before;
  const LRESULT count = SendMessageW(control, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) before.push_back(SendMessageW(control, LB_GETITEMDATA, WPARAM(i), 0));
  SendMessageW(control, LB_RESETCONTENT, 0, 0);
  std::vector<LRESULT> after;
  // The first clip whose condition holds becomes entry 0, the clip's name. The list box is
  // unsorted, so options keep their order, and a skipped one moves the rest up: of A, B, C with B
  // off, C is segment 0.
  for (DWORD i = 0; record.pClips != nullptr && i < record.dwClipCount; ++i) {
    const ItemOption& clip = record.pClips[i];
    if (!Holds(clip.pCondition, state)) continue;
    LPCWSTR text = ClipText(state, item, DWORD(clip.lValue));
    const LRESULT at = SendMessageW(control, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : u""));
    if (at == LB_ERR || at == LB_ERRSPACE) continue;
    SendMessageW(control, LB_SETITEMDATA, WPARAM(at), reinterpret_cast<LPARAM>(&clip));
    after.push_back(reinterpret_cast<LRESULT>(&clip));
  }
  auto within = [](const std::vector<LRESULT>& list, LRESULT v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // Checked in both directions, to catch added as well as removed entries.
  bool changed = false;
  for (LRESULT v : after) changed = changed || !within(before, v);
  for (LRESULT v : before) changed = changed || !within(after, v);

  if (record.lLocation == kNoLocation) {
    // An unchanged list is not replayed, so a page update does not restart the animation. The key
    // goes first, so that a different record closes the old clip before playback opens the new
    // one.
    if (changed) {
      SendMessageW(control, ANM_SETKEY, 0, LPARAM(r));
      SendMessageW(control, ANM_PLAYALL, 0, 0);
    }
    return;
  }
  // This branch plays on each refresh, changed or not. Segment 2 of record 1 gives key 0x00020001;
  // a negative value plays all segments.
  const LONG v = GetWorkingInt(state, record.lLocation);
  SendMessageW(control, ANM_SETKEY, 0, LPARAM(LONG((DWORD(v) << 16) | r)));
  SendMessageW(control, ANM_PLAYSEGMENT, WPARAM(v), 0);
}

void Refresh(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  ApplyItemConditions(hwndPage, item, state);
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  // A nonzero answer to kEventMayAct hands the refresh to the item's event, and Synchronise is
  // then not called from here.
  if (SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventMayAct, item, 0) != 0)
    SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventAction, item, 0);
  else
    Synchronise(control, item, state);
}

}  // namespace

void WINAPI AnimationInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL) {
  Refresh(hwndPage, item, state);
}
void WINAPI AnimationUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  Refresh(hwndPage, item, state);
}
int WINAPI AnimationOnCommand(HWND, const ItemRecord*, SheetState*, DWORD, DWORD, LONG) { return 0; }
void WINAPI AnimationApplyItem(HWND, const ItemRecord*, SheetState*) {}
BOOL WINAPI AnimationResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery, const BYTE*) {
  // Only the query does anything: it answers TRUE if the item has no event or the event returns 0
  // for kEventReset.
  if (!fQuery) return FALSE;
  if (item->lEventId <= 0) return TRUE;
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  return SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventReset, item, 0) == 0;
}
void WINAPI AnimationDestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state) {
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  SendControlEvent(control, state, item->dwControlId, 0, item->lEventId, kEventDestroyed, item, 0);
}
// ANM_STOP also empties the playlist, so the next refresh sees its entries as new and plays them
// again.
void WINAPI AnimationKillActive(HWND hwndPage, const ItemRecord* item, SheetState*) {
  HWND control = GetDlgItem(hwndPage, int(item->dwControlId));
  if (control != nullptr) SendMessageW(control, ANM_STOP, 0, 0);
}
LONG_PTR WINAPI AnimationOnEvent1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult) {
  Synchronise(hwndCtl, item, state);
  return defResult;
}

void FillAnimationType(ControlTypeDescriptor* type) {
  // Slots are numbered from 1 and the array from 0, so slot 14 is stored in pfnSlot[13].
  auto set = [&](int slot, FARPROC fn) { type->pfnSlot[slot - 1] = fn; };
  set(kSlotInitItem, qz::ProcOf(AnimationInitItem));
  set(kSlotUpdateItem, qz::ProcOf(AnimationUpdateItem));
  set(kSlotOnCommand, qz::ProcOf(AnimationOnCommand));
  set(kSlotApplyItem, qz::ProcOf(AnimationApplyItem));
  set(kSlotResetItem, qz::ProcOf(AnimationResetItem));
  set(kSlotDestroyItem, qz::ProcOf(AnimationDestroyItem));
  set(kSlotRegisterWindowClass, qz::ProcOf(RegisterAnimationClass));
  set(kSlotUnregisterWindowClass, qz::ProcOf(UnregisterAnimationClass));
  set(kSlotOnKillActive, qz::ProcOf(AnimationKillActive));
  set(kSlotOnEvent1, qz::ProcOf(AnimationOnEvent1));
}

}  // namespace uicore

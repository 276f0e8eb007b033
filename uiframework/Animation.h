// The animation window: plays segments of an AVI clip lying beside the core's module
// through the media control interface of the multimedia library, which it loads when a
// window is made. Its playlist is a hidden list box: entry 0 names the clip, every further
// entry is a segment "[from:to]" in frames. Control type 38 fills the playlist from its
// item's options and plays the whole list, or the one segment that the current setting
// value names; leaving the page stops it.
#pragma once

#include <mmsystem.h>
#include <windows.h>
#include <wingdi.h>
#include <winuser.h>

#include "ControlTypes.h"
#include "mdlib/ConditionScript.h"

namespace uicore {

inline constexpr WCHAR kAnimationSuffix[] = u"_Animation";
inline constexpr DWORD kTypeAnimation = 38;

// Window style bits (low word).
enum AnimationStyle : DWORD {
  ANS_RAISED = 0x0004,  // a raised frame around the video
  ANS_SUNKEN = 0x0008,  // a sunken frame (ignored with ANS_RAISED)
};

enum AnimationMessage : UINT {
  ANM_PLAYALL = 1124,
  ANM_PLAYSEGMENT = 1125,  // wParam: the segment
  ANM_SETKEY = 1126,       // lParam: the key; a new low word closes the clip
  ANM_GETKEY = 1127,
  ANM_RUNPENDING = 1128,
  ANM_STOP = 1129,
};

inline constexpr LONG kAnimationNoKey = 0xFFFFF;
inline constexpr DWORD kAnimationNoFrame = 0xFFFF;  // a segment bound that is not given
inline constexpr SIZE_T kAnimationStateBytes = 400;
inline constexpr WCHAR kAnimationDeviceType[] = u"avivideo";
inline constexpr DWORD kPlaylistStyle = WS_CHILD | LBS_HASSTRINGS | LBS_NOREDRAW;
static_assert(kPlaylistStyle == 0x40000044);

// The multimedia library's functions, bound by name; only the last three are called.
enum AnimationEntry : int {
  kMidiOutGetDevCaps, kMidiOutSetVolume, kWaveOutGetDevCaps, kWaveOutSetVolume, kWaveOutGetVolume, kSndPlaySound,
  kAuxGetDevCaps, kAuxSetVolume, kMciSetYieldProc, kMciGetYieldProc, kMciSendCommand, kMciGetErrorString,
  kMciGetDeviceId, kAnimationEntryCount
};

struct AnimationState {
  HWND hwnd;
  HMODULE hCoreModule;
  HWND hwndPlaylist;
  HWND hwndVideo;  // made by the media library inside the control
  RECT rcVideo;    // the video window's client area in control coordinates
  BOOL fRaised, fSunken;
  BOOL fDeviceOpen, fFileOpen;
  MCIDEVICEID wFileDevice;
  INT32 iPendingSegment;  // -1: all
  BOOL fPending;
  BOOL fReady;  // set after the first playback
  INT32 nKey;
  HMODULE hWinmm;
  FARPROC pfn[kAnimationEntryCount];
};
static_assert(sizeof(AnimationState) <= kAnimationStateBytes);

// An element of a type-38 item's option list.
struct AnimationRecord {
  DWORD dwClipCount;
  const ItemOption* pClips;  // {string id of the entry's text, condition}
  LONG lLocation;            // SettingLocation of the segment number; -1: play every segment
  const ConditionScript* pCondition;
};

// A playlist segment's bounds: an optional "[", the first frame, ":", the last frame and
// "]"; a bound without digits is kAnimationNoFrame.
void ParseAnimationSegment(LPCWSTR text, DWORD* from, DWORD* to);

LRESULT CALLBACK AnimationWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Descriptor slots 14 and 15 of type 38: the class "<prefix>_Animation".
BOOL WINAPI RegisterAnimationClass(HMODULE module, LPCWSTR prefix);
BOOL WINAPI UnregisterAnimationClass(HMODULE module, LPCWSTR prefix);

// The other slots of type 38.
void WINAPI AnimationInitItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fFirst);
void WINAPI AnimationUpdateItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
int WINAPI AnimationOnCommand(HWND hwndPage, const ItemRecord* item, SheetState* state, DWORD ctrlId, DWORD code,
                              LONG extra);
void WINAPI AnimationApplyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
BOOL WINAPI AnimationResetItem(HWND hwndPage, const ItemRecord* item, SheetState* state, BOOL fQuery,
                               const BYTE* defaults);
void WINAPI AnimationDestroyItem(HWND hwndPage, const ItemRecord* item, SheetState* state);
void WINAPI AnimationKillActive(HWND hwndPage, const ItemRecord* item, SheetState* state);
LONG_PTR WINAPI AnimationOnEvent1(HWND hwndCtl, const ItemRecord* item, SheetState* state, LONG_PTR defResult);
// Fills descriptor slots of type 38.
void FillAnimationType(ControlTypeDescriptor* type);

}  // namespace uicore

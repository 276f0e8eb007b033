// A multimedia library for the core's tests: an "avivideo" device whose clips are files of
// the machine. It opens a clip only when the file exists, makes a video window inside the
// parent it is given, and logs every command; plays return at once.
#include <mmsystem.h>
#include <qz/exports.h>
#include <windows.h>
#include <winuser.h>

#include <cstring>

namespace {

// One logged command. The record starts zeroed, so from and to stay 0 except after MCI_PLAY, and
// name stays empty except after MCI_OPEN. FakeMciCalls hands out the array itself, so callers
// depend on this layout.
struct FakeMciCall {
  UINT msg;
  MCIDEVICEID id;
  DWORD flags;
  DWORD from, to;  // MCI_PLAY
  WCHAR name[260];  // MCI_OPEN: the device type or the element
};
// Commands past this limit are still carried out and answered, but no longer logged.
constexpr int kMaxCalls = 256;
FakeMciCall g_calls[kMaxCalls];
int g_count = 0;
BOOL g_noDevice = FALSE;
BOOL g_deviceOpen = FALSE;
HWND g_video = nullptr;
constexpr MCIDEVICEID kDevice = 1, kClip = 2;

// Stops at 259 characters so that the terminator still fits in name[260]; a null source gives an
// empty string.
void Copy(WCHAR* to, LPCWSTR from) {
  int i = 0;
  for (; from != nullptr && from[i] != 0 && i < 259; ++i) to[i] = from[i];
  to[i] = 0;
}

MCIERROR mciSendCommandW(MCIDEVICEID id, UINT msg, DWORD_PTR flags, DWORD_PTR params) {
  FakeMciCall c{};
  c.msg = msg;
  c.id = id;
  c.flags = DWORD(flags);
  MCIERROR result = 0;
  switch (msg) {
    case MCI_OPEN:
      // The type flag separates the two opens: with it the device is opened by name, without it a
      // clip by its file.
      if (flags & MCI_OPEN_TYPE) {
        auto* p = reinterpret_cast<MCI_OPEN_PARMSW*>(params);
        Copy(c.name, p->lpstrDeviceType);
        if (g_noDevice) {
          result = 263;  // no such device
        } else {
          g_deviceOpen = TRUE;
          p->wDeviceID = kDevice;
        }
      } else {
        auto* p = reinterpret_cast<MCI_ANIM_OPEN_PARMSW*>(params);
        Copy(c.name, p->lpstrElementName);
        // A clip needs the device opened first; a closed device and a missing file give the same
        // error, and wDeviceID is left as it was.
        if (!g_deviceOpen || GetFileAttributesW(p->lpstrElementName) == INVALID_FILE_ATTRIBUTES) {
          result = 275;  // file not found
        } else {
          p->wDeviceID = kClip;
          g_video = CreateWindowExW(0, u"Static", u"video", p->dwStyle, 10, 8, 40, 30, p->hWndParent, nullptr,
                                    nullptr, nullptr);
        }
      }
      break;
    case MCI_CLOSE:
      if (id == kClip && g_video != nullptr) {
        DestroyWindow(g_video);
        g_video = nullptr;
      }
      if (id == kDevice) g_deviceOpen = FALSE;
      break;
    case MCI_WINDOW:
      if (g_video != nullptr && (flags & MCI_ANIM_WINDOW_STATE))
        ShowWindow(g_video, int(reinterpret_cast<MCI_ANIM_WINDOW_PARMSW*>(params)->nCmdShow));
      break;
    case MCI_STATUS: {
      auto* p = reinterpret_cast<MCI_STATUS_PARMS*>(params);
      // The handle is null until a clip has been opened and again after it is closed.
      if (p->dwItem == MCI_ANIM_STATUS_HWND) p->dwReturn = reinterpret_cast<DWORD_PTR>(g_video);
      break;
    }
    case MCI_PLAY: {
      auto* p = reinterpret_cast<MCI_PLAY_PARMS*>(params);
      c.from = p->dwFrom;
      c.to = p->dwTo;
      break;
    }
    default: break;
  }
  // Logged after the switch, so that the record holds the play range, and failed opens are logged
  // too.
  if (g_count < kMaxCalls) g_calls[g_count++] = c;
  return result;
}

BOOL mciGetErrorStringW(MCIERROR, LPWSTR text, UINT cch) {
  if (text != nullptr && cch > 0) text[0] = 0;
  return TRUE;
}

MCIDEVICEID mciGetDeviceIDW(LPCWSTR device) {
  static const WCHAR kType[] = u"avivideo";
  if (!g_deviceOpen || device == nullptr) return 0;
  // Runs until both strings have ended, so a prefix does not match: "avi" fails at index 3, where
  // 'v' meets the terminator. Case matters.
  for (int i = 0; kType[i] != 0 || device[i] != 0; ++i)
    if (kType[i] != device[i]) return 0;
  return kDevice;
}

int FakeMciCallCount() { return g_count; }
const FakeMciCall* FakeMciCalls() { return g_calls; }
// Clears the log and sets whether device opens fail; an open device or video window stays open.
void FakeMciReset(BOOL noDevice) {
  g_count = 0;
  g_noDevice = noDevice;
}
BOOL FakeMciDeviceOpen() { return g_deviceOpen; }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("mciSendCommandW", mciSendCommandW),
  QZ_EXPORT("mciGetErrorStringW", mciGetErrorStringW),
  QZ_EXPORT("mciGetDeviceIDW", mciGetDeviceIDW),
  QZ_EXPORT("FakeMciCallCount", FakeMciCallCount),
  QZ_EXPORT("FakeMciCalls", FakeMciCalls),
  QZ_EXPORT("FakeMciReset", FakeMciReset),
  QZ_EXPORT("FakeMciDeviceOpen", FakeMciDeviceOpen),
QZ_END_EXPORTS

// The public DEVMODE fields that are also private settings (orientation, paper
// source, copies, duplex): the services that read or change them and keep the
// private settings in step through the instance's public-field maps.
#include <algorithm>
#include <cstring>

#include <winuserex.h>

#include "UiDll.h"

namespace {

// Sets duplex, copies, paper source and orientation in a DEVMODE, and lists the paper sources a
// model offers. A setter checks or clamps the requested value, writes the public field and then
// calls the instance's matching pfnMap function, when there is one, so that the private settings
// follow. The field has to be written first, because the mapper is handed the DEVMODE and no
// separate value. Whether a bin is offered is decided by running its script against the current
// settings.
constexpr UINT kDevmodeChangeTimeoutMs = 2000;

// Tells the other top-level windows that the printer's DEVMODE changed; the message
// carries the DEVMODE, whose first member is the device name. A window that does not
// answer is not waited for.
void BroadcastDevmodeChange(DEVMODEW* devmode) {
  DWORD_PTR answer = 0;
  // With HWND_BROADCAST the time limit applies to each top-level window, not to the whole
  // broadcast, so several slow windows can hold the caller longer than 2000 ms.
  SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(devmode), SMTO_ABORTIFHUNG,
                      kDevmodeChangeTimeoutMs, &answer);
}

BYTE* Buffer(DEVMODEW* devmode) { return reinterpret_cast<BYTE*>(devmode); }

}  // namespace

BOOL WINAPI SetDuplexByIndex(DriverInstance* instance, DEVMODEW* devmode, LONG* index) {
  if (instance == nullptr || devmode == nullptr || index == nullptr) return 0;
  const DWORD offered = AnswerDeviceCapability(instance, Buffer(devmode), DC_DUPLEX, nullptr);
  // Both answers leave the DEVMODE untouched, so a model without duplex keeps its old field value.
  if (offered == 0 || offered == GDI_ERROR) return 0;
  static constexpr SHORT kDuplex[3] = {DMDUP_SIMPLEX, DMDUP_VERTICAL, DMDUP_HORIZONTAL};
  // An index outside 0 to 2 falls back to simplex: 5 stores DMDUP_SIMPLEX, while 1 stores
  // DMDUP_VERTICAL.
  const LONG i = *index >= 0 && *index <= 2 ? *index : 0;
  devmode->dmDuplex = kDuplex[i];
  if (instance->pfnMapPublicDuplex) instance->pfnMapPublicDuplex(instance, Buffer(devmode));
  return 1;
}

BOOL WINAPI SetCopiesClamped(DriverInstance* instance, DEVMODEW* devmode, LONG* request, LONG* out) {
  if (instance == nullptr || devmode == nullptr) return 0;
  LONG value = request ? *request : devmode->dmCopies;
  // The limit is raised to at least 1 because std::clamp needs a lower bound that does not exceed
  // the upper one. With a limit of 99, a request of 250 gives 99 and a request of 0 gives 1.
  const LONG limit = std::max<LONG>(GetModelCopiesLimit(instance, Buffer(devmode)), 1);
  value = std::clamp<LONG>(value, 1, limit);
  devmode->dmCopies = static_cast<SHORT>(value);
  if (instance->pfnMapPublicCopies) instance->pfnMapPublicCopies(instance, Buffer(devmode));
  if (out) *out = value;
  return 1;
}

BOOL WINAPI ListInputBins(DriverInstance* instance, DEVMODEW* devmode, LONG* capacity, BYTE* buffer) {
  if (instance == nullptr || capacity == nullptr || buffer == nullptr || *capacity < 1) return 0;
  const ModelDescriptor* d = instance->pDescriptor;
  const DWORD cap = static_cast<DWORD>(*capacity);
  // The names start after room for *capacity ids, not after the ids really written. With a
  // capacity of 4 they begin at byte 16 and the second name at byte 64, so the caller must provide
  // 52 bytes per entry.
  WCHAR* names = reinterpret_cast<WCHAR*>(buffer + cap * sizeof(DWORD));
  DWORD n = 0;
  for (DWORD i = 0; d && i < d->dwBinCount && n < cap; ++i) {
    const BinOption& b = d->pBinTable[i];
    if (!EvaluateScriptViaHost(instance, b.pScript, Buffer(devmode), nullptr, 0)) continue;
    const DWORD id = b.dwBinValue;
    std::memcpy(buffer + n * sizeof(DWORD), &id, sizeof id);
    WCHAR* slot = names + n * 24;
    std::memset(slot, 0, 24 * sizeof(WCHAR));
    LoadStringW(instance->hLanguage, b.dwNameId, slot, 24);
    slot[23] = 0;
    ++n;
  }
  return 1;
}

BOOL WINAPI SetDefaultSource(DriverInstance* instance, DEVMODEW* devmode, DWORD* request, LONG* report) {
  if (instance == nullptr || devmode == nullptr) return 0;
  const ModelDescriptor* d = instance->pDescriptor;
  auto offered = [&](DWORD i) { return EvaluateScriptViaHost(instance, d->pBinTable[i].pScript, Buffer(devmode), nullptr, 0) != 0; };
  if (report) {
    report[1] = static_cast<LONG>(AnswerDeviceCapability(instance, Buffer(devmode), DC_BINNAMES, nullptr));
    LONG failing = 0;
    // Counts the bins refused by their scripts that stand before the current source, and stops at
    // that source. If the table runs refused, offered, current, the report is 1; with no refused
    // bin it is -1.
    for (DWORD i = 0; d && i < d->dwBinCount; ++i) {
      if (d->pBinTable[i].dwBinValue == static_cast<DWORD>(devmode->dmDefaultSource)) break;
      if (!offered(i)) ++failing;
    }
    report[0] = failing ? failing : -1;
  }
  if (request == nullptr) return 1;
  // The low 15 bits name the bin and bit 0x8000 asks for a silent change: 0x8007 selects bin 7 and
  // skips the broadcast below.
  const WORD wanted = static_cast<WORD>(*request & 0x7FFF);
  if (wanted == static_cast<WORD>(devmode->dmDefaultSource)) return 1;
  // Only a bin the model offers for these settings can become the source.
  bool known = false;
  for (DWORD i = 0; d && i < d->dwBinCount && !known; ++i)
    known = d->pBinTable[i].dwBinValue == wanted && offered(i);
  if (!known) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  devmode->dmDefaultSource = static_cast<SHORT>(wanted);
  if (instance->pfnMapPublicPaperSource) instance->pfnMapPublicPaperSource(instance, Buffer(devmode));
  if ((*request & 0x8000) == 0) BroadcastDevmodeChange(devmode);
  return 0;
}

LONG WINAPI SetOrientation(DriverInstance* instance, DEVMODEW* devmode, LONG* request) {
  if (instance == nullptr || devmode == nullptr) return -1;
  const LONG current = devmode->dmOrientation;
  // The stored orientation must be valid even when a new one is requested; otherwise nothing is
  // changed.
  if (current != DMORIENT_PORTRAIT && current != DMORIENT_LANDSCAPE) return -1;
  if (request == nullptr) return current;
  // A request of portrait or landscape is stored; anything else is refused.
  if (*request != DMORIENT_PORTRAIT && *request != DMORIENT_LANDSCAPE) return -1;
  devmode->dmOrientation = static_cast<SHORT>(*request);
  if (instance->pfnMapPublicOrientation) instance->pfnMapPublicOrientation(instance, Buffer(devmode));
  return devmode->dmOrientation;
}

BOOL WINAPI QueryOptionHook(DriverInstance*, BYTE*, LONG, LONG*) { return 0; }

LONG WINAPI QueryFeatureValue(DriverInstance* instance, BYTE* settings, LONG id, LONG defaultValue) {
  struct {
    LONG id;
    LONG answer;
  } record{id, 0};
  // The hook gets event 40 and writes its answer into the record. The answer counts only when the
  // hook returns 1; in the other cases the caller's default stands.
  if (instance && instance->pfnEventHook && instance->pfnEventHook(instance, settings, 0, 40, &record, 0) == 1)
    return record.answer;
  return defaultValue;
}

// Printing preferences, printer properties and DocumentProperties: one session that
// assembles the settings from the printer's stored ones and the caller's DEVMODE, hands
// them to the UI core's pages and returns what the user chose to the caller or to the
// printer.
#include <compstui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "PrintProfiles.h"
#include "UiDll.h"
#include "UiSession.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/DevmodeRules.h"

namespace {

constexpr WORD kPublicDevmodeSize = 220;
constexpr WORD kDevmodeSpecVersion = 0x401;
constexpr int kCoreStartSlot = 10;

// A published printer's directory entry is refreshed with SetPrinter level 7.
struct PrinterPublishInfo {
  LPWSTR pszObjectGUID;
  DWORD dwAction;
};
constexpr DWORD kPublishUpdate = 2;

typedef BOOL(WINAPI* PFN_CoreStart)(const UiServiceTable* services, UiSession* session);
typedef int(WINAPI* PFN_AddOnPagesOpen)(DriverInstance* instance, void* session, BYTE* settings);
typedef void(WINAPI* PFN_AddOnPagesClose)(DriverInstance* instance, void* session, BYTE* settings, BOOL fEnd);

DWORD DevmodeSize(const UiSession* s) { return s->cbDevmode; }

HMODULE OwnModule(const DriverInstance* instance) {
  return instance->hOwnModule ? instance->hOwnModule : GetUiDllModule();
}

void CopyName(WCHAR* destination, LPCWSTR source) {
  destination[0] = 0;
  if (source == nullptr) return;
  size_t n = 0;
  while (n + 1 < size_t(kSessionNameChars) && source[n] != 0) ++n;
  std::memcpy(destination, source, n * sizeof(WCHAR));
  destination[n] = 0;
}

// Language string `id` used as a format with the printer name.
void FormatCaption(WCHAR* destination, HMODULE language, UINT id, LPCWSTR printerName) {
  destination[0] = 0;
  WCHAR format[kSessionNameChars] = {};
  if (language == nullptr || LoadStringW(language, id, format, kSessionNameChars) <= 0) {
    CopyName(destination, printerName);
    return;
  }
  // The printer name is cut so that the text fits the field whatever the format adds.
  WCHAR name[kSessionNameChars] = {};
  CopyName(name, printerName);
  const size_t formatChars = std::char_traits<char16_t>::length(format);
  const size_t room = formatChars < size_t(kSessionNameChars) - 1 ? size_t(kSessionNameChars) - 1 - formatChars : 0;
  if (std::char_traits<char16_t>::length(name) > room) name[room] = 0;
  wsprintfW(destination, format, name);
}

void FreeSession(UiSession* s) {
  if (s->hOwnedPrinter != nullptr) ClosePrinter(s->hOwnedPrinter);
  if (s->pOwnedPrinterSettings != nullptr) FreeBlock(s->pOwnedPrinterSettings);
  FreeBlock(s);
}

// Copies the first DEVMODE-size bytes of the current copy to the caller's buffer, no
// more than the caller said it holds.
void CopyOut(UiSession* s) {
  if (s->pdmOut == nullptr || s->pCurrent == nullptr) return;
  const DWORD n = s->cbOut ? std::min(s->cbOut, DevmodeSize(s)) : DevmodeSize(s);
  std::memcpy(s->pdmOut, s->pCurrent, n);
}

// The caller's DEVMODE laid over the stored settings (copy 4): all of it when it is this
// driver's, else only its public fields under the stored settings' identity.
void LayCallerDevmode(UiSession* s) {
  DriverInstance* instance = s->pInstance;
  BYTE* over = s->pCopies[3];
  const DEVMODEW* in = s->pdmIn;
  const auto* stored = reinterpret_cast<const DEVMODEW*>(s->pCopies[0]);
  if (IsSameDriverDevmode(in, stored)) {
    std::memcpy(over, in, std::min<DWORD>(DWORD(in->dmSize) + in->dmDriverExtra, DevmodeSize(s)));
    return;
  }
  auto* dm = reinterpret_cast<DEVMODEW*>(over);
  std::memcpy(over, in, std::min<WORD>(in->dmSize, kPublicDevmodeSize));
  std::memcpy(dm->dmDeviceName, stored->dmDeviceName, sizeof dm->dmDeviceName);
  dm->dmSpecVersion = stored->dmSpecVersion;
  dm->dmDriverVersion = stored->dmDriverVersion;
  dm->dmSize = stored->dmSize;
  dm->dmDriverExtra = stored->dmDriverExtra;
  UpdatePrivateDevmode(instance, over);
}

// Step 3 of building: the working copy from the stored settings and the caller's DEVMODE.
BOOL AssembleSettings(UiSession* s, HANDLE hPrinter) {
  DriverInstance* instance = s->pInstance;
  const DWORD size = s->cbSettings;
  const bool mergeInput = s->pdmIn != nullptr && (s->wMode & DM_IN_BUFFER) != 0;
  if (!ReadStoredSettings(instance, hPrinter, s->pCopies[0])) return FALSE;
  if (instance->pfnOptionHook != nullptr) {
    std::memcpy(s->pCopies[1], s->pCopies[0], size);
    if (mergeInput) {
      MergeDevmode(instance, s->pCopies[1], s->pdmIn, DevmodeSize(s));
      UpdatePrivateDevmode(instance, s->pCopies[1]);
    }
  } else if (!s->fLenient) {
    const DEVMODEW* in = s->pdmIn;
    if (in == nullptr || in->dmSpecVersion != kDevmodeSpecVersion || in->dmDriverVersion != s->dwDriverVersion ||
        in->dmSize != kPublicDevmodeSize || DWORD(in->dmDriverExtra) != DevmodeSize(s) - kPublicDevmodeSize)
      return FALSE;
    std::memcpy(s->pCopies[1], s->pCopies[0], size);
    MergeDevmode(instance, s->pCopies[1], in, DevmodeSize(s));
  } else {
    std::memcpy(s->pCopies[3], s->pCopies[0], size);
    if (s->pdmIn != nullptr) LayCallerDevmode(s);
    std::memcpy(s->pCopies[1], s->pCopies[0], size);
    if (mergeInput)
      MergeDevmode(instance, s->pCopies[1], reinterpret_cast<const DEVMODEW*>(s->pCopies[3]), DevmodeSize(s));
  }
  UpdatePrivateDevmode(instance, s->pCopies[1]);
  // A document whose DEVMODE has every TrueType face downloaded (as the Fonts page
  // publishes "Use Printer Fonts for all TrueType Fonts" turned off) shows the box off,
  // and hands it back so.
  const DEVMODEW* in = s->pdmIn;
  if (mergeInput && !s->fDeviceSheet && in != nullptr && in->dmSize >= offsetof(DEVMODEW, dmTTOption) + sizeof(WORD) &&
      (in->dmFields & DM_TTOPTION) && in->dmTTOption == DMTT_DOWNLOAD && s->pInstance->dwOffsetPS != 0 &&
      s->pInstance->dwOffsetPS + sizeof(PrinterSettingsBlock) <= size)
    PrinterBlock(instance, s->pCopies[1])->fUsePrinterFonts = FALSE;
  return TRUE;
}

// The reasons both sheets answer alike beyond INIT.
LONG AnswerOtherReason(PPROPSHEETUI_INFO info, LPARAM lParam, LPCWSTR printerName, DriverInstance* instance) {
  switch (info->Reason) {
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* header = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
      if (header == nullptr) return -1;
      header->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
      header->pTitle = const_cast<LPWSTR>(printerName);
      header->hInst = OwnModule(instance);
      header->IconID = kSheetIconId;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY: return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      const auto* result = reinterpret_cast<const SETRESULT_INFO*>(lParam);
      if (result == nullptr) return -1;
      info->Result = static_cast<ULONG_PTR>(result->Result);
      return 1;
    }
    default: return -1;
  }
}

}  // namespace

UINT GetResourceCodePage(HMODULE module) {
  if (module == nullptr) return 0;
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return 0;
  BYTE* block = AllocZeroed(size);
  if (block == nullptr) return 0;
  UINT codePage = 0;
  void* value = nullptr;
  UINT cb = 0;
  if (GetFileVersionInfoW(path, 0, size, block) &&
      VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &cb) && value != nullptr && cb >= 4) {
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    codePage = pair[1];
  }
  FreeBlock(block);
  return codePage;
}

void InitUiSession(UiSession* s, DriverInstance* instance, HWND owner, HANDLE hPrinter, HANDLE hComPropSheet,
                   PFNCOMPROPSHEET pfnComPropSheet, LPARAM lParam, BOOL fDeviceSheet, BOOL fReadOnly,
                   LONG lExtraFilter) {
  s->dwMagic = kUiSessionMagic;
  s->dwHeaderSize = kUiSessionHeaderSize;
  s->hwndOwner = owner;
  s->pfnEventSink = ForwardControlEvent;
  s->hComPropSheet = hComPropSheet;
  s->pfnComPropSheet = pfnComPropSheet;
  s->lParam = lParam;
  s->pfnEndHook = CloseUiSession;
  s->lAccepted = 0;
  s->hPrinter = hPrinter;
  s->hOwnModule = OwnModule(instance);
  s->hDriverModule = s->hOwnModule;
  s->hLanguage = instance->hLanguage;
  s->hResourceModule = instance->hFontResource;
  s->hPropSheetLibrary = nullptr;
  s->fDocumentSheet = fDeviceSheet == 0;
  s->fDeviceSheet = fDeviceSheet;
  s->fDeviceSheetFilter = fDeviceSheet;
  s->lExtraFilter = lExtraFilter;
  s->fReadOnly = fReadOnly == 1;
  s->uCodePage = GetResourceCodePage(instance->hLanguage);
  s->lDecoration = 1;
  s->pszPrinterName = s->szPrinterName;
  FormatCaption(s->szSheetCaption, instance->hLanguage, kSheetCaptionStringId, s->szPrinterName);
  FormatCaption(s->szAboutCaption, instance->hLanguage, kAboutCaptionStringId, s->szPrinterName);
  s->pszSheetCaption = s->szSheetCaption;
  s->pszAboutCaption = s->szAboutCaption;
}

namespace {

// `owned`: a block the session frees when it ends (freed here at once when there is no
// session).
SHORT BuildSession(DriverInstance* instance, HWND owner, HANDLE hPrinter, LPCWSTR printerName, DEVMODEW* pdmOut,
                   DWORD cbOut, const DEVMODEW* pdmIn, DWORD fMode, BOOL fLenient, HANDLE hComPropSheet,
                   PFNCOMPROPSHEET pfnComPropSheet, LPARAM lParam, BOOL fDeviceSheet, BOOL fReadOnly,
                   LONG lExtraFilter, BYTE* owned) {
  if (instance == nullptr || fMode == 0) {
    if (owned != nullptr) FreeBlock(owned);
    return instance == nullptr ? -1 : static_cast<SHORT>(instance->dwOffsetPS);
  }
  const size_t header = (sizeof(UiSession) + 15) & ~size_t(15);
  auto* s = reinterpret_cast<UiSession*>(AllocZeroed(header + 4 * size_t(instance->dwSettingsSize)));
  if (s == nullptr) {
    if (owned != nullptr) FreeBlock(owned);
    return -5;
  }
  s->pInstance = instance;
  s->pOwnedPrinterSettings = owned;
  CopyName(s->szPrinterName, printerName);
  s->pszPrinterName = s->szPrinterName;
  s->cbDevmode = instance->dwOffsetPS;
  s->cbSettings = instance->dwSettingsSize;
  s->dwOffsetSS = instance->dwOffsetSS;
  s->dwDriverVersion = instance->pDescriptor ? instance->pDescriptor->dwDriverVersion : 0;
  for (int i = 0; i < 4; ++i) s->pCopies[i] = reinterpret_cast<BYTE*>(s) + header + size_t(i) * s->cbSettings;
  std::memcpy(s->pCopies[2], instance->pDefaultSettings, s->cbSettings);
  s->wMode = static_cast<WORD>(fMode);
  s->fLenient = fLenient;
  s->pdmOut = pdmOut;
  s->cbOut = cbOut;
  s->pdmIn = pdmIn;
  s->hPrinter = hPrinter;
  if (hPrinter == nullptr && printerName != nullptr) {
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (OpenPrinterW(const_cast<LPWSTR>(printerName), &s->hOwnedPrinter, &access)) s->hPrinter = s->hOwnedPrinter;
    else s->hOwnedPrinter = nullptr;
  }

  if (!AssembleSettings(s, s->hPrinter)) {
    FinishUiSession(s, TRUE, TRUE);
    return -1;
  }
  s->pCurrent = s->pCopies[1];
  s->fValid = TRUE;

  if ((fMode & DM_IN_PROMPT) == 0) {
    if (instance->pfnOptionHook != nullptr) UpdatePublicDevmode(instance, s->pCurrent);
    return FinishUiSession(s, TRUE, TRUE);
  }

  // The sheet's dialogs and messages of its own take their texts from the language module.
  LoadUiString(instance->hLanguage, 0, nullptr, 0);
  InitUiSession(s, instance, owner, s->hPrinter, hComPropSheet, pfnComPropSheet, lParam, fDeviceSheet, fReadOnly,
                lExtraFilter);
  s->pWorking = s->pCurrent;
  s->pDefaults = s->pCopies[2];
  s->dwPSBase = s->cbDevmode;
  s->dwSSBase = s->dwOffsetSS;
  if (instance->pfnUiOpenHook) instance->pfnUiOpenHook(instance, s, s->pWorking);
  AddOnModuleRecord* addOns = GetAddOnRecords(instance);
  for (DWORD i = 0; i < instance->cAddOns; ++i) {
    const AddOnFuncTable* table = addOns[i].pFuncTable;
    if (table == nullptr || table->pfnAddPages == nullptr) continue;
    qz::ProcAs<PFN_AddOnPagesOpen>(table->pfnAddPages)(instance, s, s->pWorking);
  }
  BOOL started = FALSE;
  if (instance->pUiFuncTable != nullptr && instance->pUiServiceTable != nullptr) {
    if (auto start = qz::ProcAs<PFN_CoreStart>(instance->pUiFuncTable->pfn[kCoreStartSlot]))
      started = start(instance->pUiServiceTable, s);
  }
  if (pfnComPropSheet == nullptr) {
    // The UI core showed its own modal sheet; the sheet's answer is in the accepted field.
    return CloseUiSession(s, 0, TRUE);
  }
  s->lAccepted = started;
  if (!started) {
    // No page of the driver's went to the common sheet, so no page will end the
    // session as the sheet goes away: it ends here, and the caller's buffer gets the
    // assembled settings as without a prompt.
    s->wMode = static_cast<WORD>(s->wMode & ~DM_IN_PROMPT);
    FinishUiSession(s, TRUE, TRUE);
    return 2;
  }
  // The pages now belong to the common sheet; they end the session.
  return 1;
}

}  // namespace

SHORT BuildUiSession(DriverInstance* instance, HWND owner, HANDLE hPrinter, LPCWSTR printerName, DEVMODEW* pdmOut,
                     DWORD cbOut, const DEVMODEW* pdmIn, DWORD fMode, BOOL fLenient, HANDLE hComPropSheet,
                     PFNCOMPROPSHEET pfnComPropSheet, LPARAM lParam, BOOL fDeviceSheet, BOOL fReadOnly,
                     LONG lExtraFilter) {
  return BuildSession(instance, owner, hPrinter, printerName, pdmOut, cbOut, pdmIn, fMode, fLenient, hComPropSheet,
                      pfnComPropSheet, lParam, fDeviceSheet, fReadOnly, lExtraFilter, nullptr);
}

SHORT WINAPI CloseUiSession(UiSession* s, LPARAM, BOOL fEnd) {
  if (s == nullptr) return -5;
  DriverInstance* instance = s->pInstance;
  if (instance != nullptr) {
    if (instance->pfnUiCloseHook) instance->pfnUiCloseHook(instance, s, s->pWorking, fEnd);
    AddOnModuleRecord* addOns = GetAddOnRecords(instance);
    for (DWORD i = 0; i < instance->cAddOns; ++i) {
      const AddOnFuncTable* table = addOns[i].pFuncTable;
      if (table == nullptr || table->pfnClosePages == nullptr) continue;
      qz::ProcAs<PFN_AddOnPagesClose>(table->pfnClosePages)(instance, s, s->pWorking, fEnd);
    }
    if (s->pWorking != nullptr) UpdatePublicDevmode(instance, s->pWorking);
  }
  const BOOL copyOut = s->pfnComPropSheet == nullptr ? TRUE : !fEnd;
  return FinishUiSession(s, fEnd, copyOut);
}

SHORT FinishUiSession(UiSession* s, BOOL fFree, BOOL fCopyOut) {
  if (s == nullptr) return -5;
  SHORT answer = 1;
  if (!s->fValid) {
    answer = -1;
  } else if ((s->wMode & DM_IN_PROMPT) != 0 && s->lAccepted == 0) {
    s->pCurrent = s->pCopies[1];
    answer = 2;
  } else {
    if (s->fLenient && (s->wMode & kModeStoreWithPrinter) != 0 && !KeepWithPrinter(s)) answer = -1;
    if ((s->wMode & (DM_UPDATE | DM_COPY)) != 0 && fCopyOut) CopyOut(s);
  }
  if (fFree) FreeSession(s);
  return answer;
}

DWORD StoreSessionSettings(UiSession* s) {
  if (s == nullptr || s->pInstance == nullptr || s->pCurrent == nullptr) return ERROR_SUCCESS;
  DriverInstance* instance = s->pInstance;
  if (instance->pfnOptionHook == nullptr) UpdatePrivateDevmode(instance, s->pCurrent);
  CopyOut(s);
  if (!s->fDeviceSheet || s->hPrinter == nullptr) return ERROR_SUCCESS;
  if (instance->pfnWritePrinterSettingsData != nullptr && s->dwOffsetSS > s->cbDevmode &&
      !instance->pfnWritePrinterSettingsData(s->hPrinter, s->pCurrent + s->cbDevmode, s->dwOffsetSS - s->cbDevmode)) {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : DWORD(ERROR_CANTWRITE);
  }
  PrinterPublishInfo publish{nullptr, kPublishUpdate};
  SetPrinterW(s->hPrinter, 7, reinterpret_cast<LPBYTE>(&publish), 0);
  return ERROR_SUCCESS;
}

bool KeepWithPrinter(UiSession* s) {
  // A session whose store failed once stays failed: its sheet has been told so.
  if (s->dwStoreError == ERROR_SUCCESS) s->dwStoreError = StoreSessionSettings(s);
  if (s->dwStoreError == ERROR_SUCCESS) return true;
  // The sheet ends as cancelled, and its host hears why from the last error.
  SetLastError(s->dwStoreError);
  if (s->pfnComPropSheet != nullptr && s->hComPropSheet != nullptr)
    s->pfnComPropSheet(s->hComPropSheet, CPSFUNC_SET_RESULT, 0, CPSUI_CANCEL);
  SetLastError(s->dwStoreError);
  return false;
}

LONG WINAPI SavePrinterSettings(UiSession* s) {
  if (s == nullptr || s->pInstance == nullptr) return 1;
  // Sessions the session builder did not make hand their working block only.
  if (s->pCurrent == nullptr) s->pCurrent = s->pWorking;
  if (s->pCurrent == nullptr) return 1;
  UpdatePublicDevmode(s->pInstance, s->pCurrent);
  // 0 with the last error when the printer could not keep the settings.
  return KeepWithPrinter(s) ? 1 : 0;
}

LONG WINAPI ForwardControlEvent(void* context, ControlEvent* event, UiSession* s) {
  if (s == nullptr || s->pInstance == nullptr || event == nullptr) return 0;
  DriverInstance* instance = s->pInstance;
  if (instance->pfnHandleControlEvent == nullptr) return 0;
  return instance->pfnHandleControlEvent(context, event, instance, event->pSettings);
}

LONG DocumentPropertySheetsWorker(DriverInstance* instance, PPROPSHEETUI_INFO info, LPARAM lParam) {
  if (info == nullptr) {
    auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(lParam);
    if (header == nullptr) return -1;
    if (header->fMode == 0 || header->pdmOut == nullptr) {
      header->cbOut = instance->dwOffsetPS;
      return static_cast<LONG>(instance->dwOffsetPS);
    }
    return BuildUiSession(instance, nullptr, header->hPrinter, header->pszPrinterName, header->pdmOut, header->cbOut,
                          header->pdmIn, header->fMode & ~DWORD(DM_IN_PROMPT), TRUE, nullptr, nullptr, lParam, FALSE,
                          (header->fMode & DM_NOPERMISSION) != 0, 0);
  }
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info->lParamInit);
  if (header == nullptr) return -1;
  if (info->Reason == PROPSHEETUI_REASON_INIT)
    return BuildUiSession(instance, nullptr, header->hPrinter, header->pszPrinterName, header->pdmOut, header->cbOut,
                          header->pdmIn, header->fMode, TRUE, info->hComPropSheet, info->pfnComPropSheet, lParam,
                          FALSE, (header->fMode & DM_NOPERMISSION) != 0, 0);
  return AnswerOtherReason(info, lParam, header->pszPrinterName, instance);
}

LONG DevicePropertySheetsWorker(DriverInstance* instance, PPROPSHEETUI_INFO info, LPARAM lParam) {
  if (info == nullptr) return -1;
  auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit);
  if (header == nullptr || info->Reason > PROPSHEETUI_REASON_SET_RESULT) return -1;
  if (info->Reason != PROPSHEETUI_REASON_INIT) return AnswerOtherReason(info, lParam, header->pszPrinterName, instance);
  BYTE* settings = AllocZeroed(instance->dwSettingsSize);
  if (settings == nullptr) return -1;
  OpenedPrinter opened(header->hPrinter ? nullptr : header->pszPrinterName, PRINTER_ACCESS_USE);
  ReadStoredSettings(instance, header->hPrinter ? header->hPrinter : opened.get(), settings);
  auto* dm = reinterpret_cast<DEVMODEW*>(settings);
  // The buffer belongs to the session, which copies into it until it ends.
  return BuildSession(instance, nullptr, header->hPrinter, header->pszPrinterName, dm, instance->dwSettingsSize, dm,
                      DM_IN_PROMPT | kModeStoreWithPrinter, TRUE, info->hComPropSheet, info->pfnComPropSheet, lParam,
                      TRUE, (header->Flags & PDH_READONLY) != 0, 0, settings);
}

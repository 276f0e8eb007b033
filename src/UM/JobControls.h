// The driver's own logic behind the generic controls of its property pages: every
// control event of the pages reaches the instance's control-event slot, which offers
// it to the page-overlay manager first and then to the job-settings handlers here.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "mdlib/ControlEvent.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/SettingsBlocks.h"

// Slot 37 of the UI side's instance: the page-overlay manager's HandleMacroControlEvent
// with a taken flag that starts 0; HandleJobControlEvent when the flag stays 0.
LONG WINAPI HandleControlEvent(void* context, ControlEvent* event, DriverInstance* instance, BYTE* settings);
// The job-settings handlers. The answer goes back to the UI core; most handlers leave
// theirs in the event's result field and answer 0. A NULL event answers 0.
int HandleJobControlEvent(void* context, ControlEvent* event, DriverInstance* instance, BYTE* settings);

// The UI core's default processing of an event (its function table's slot 13), so
// that the control's own setting is stored before a handler looks at it.
LONG_PTR UiDefControlEventProc(ControlEvent* event, const DriverInstance* instance);

// A page's controls as {event id, control window} pairs in the page's item order, in
// a movable global block the caller frees. Reports "Invalid Handle", "Failed to find
// the controls on dialog" or the unexpected error itself; FALSE then.
BOOL CollectPageControls(HWND page, const DriverInstance* instance, HGLOBAL* list);

// One use of a page's control list: the window of the item at a position (counted
// from 0), NULL beyond the list.
class PageControls {
 public:
  PageControls(HWND page, const DriverInstance* instance);
  ~PageControls();
  PageControls(const PageControls&) = delete;
  PageControls& operator=(const PageControls&) = delete;
  bool ok() const { return pairs_ != nullptr; }
  HWND At(size_t position) const;

 private:
  HGLOBAL block_ = nullptr;
  const LONG_PTR* pairs_ = nullptr;
  size_t count_ = 0;
};

// The print-profile files behind the Setup page's open and save buttons: the Open
// dialog (path capacity in characters), the check that a file is a profile, the
// import into the settings, and the export with its Save dialog (FALSE: cancelled or
// failed). The module that keeps profile files installs them; until it does, the two
// buttons do nothing.
struct PrintProfileServices {
  BOOL (*pfnOpenDialog)(WCHAR* path, DWORD capacity, WCHAR* title);
  BOOL (*pfnCheckOwner)(WCHAR* path);
  void (*pfnImport)(const WCHAR* path, BYTE* settings);
  BOOL (*pfnExport)(BYTE* settings, WCHAR* path, WCHAR* title);
};
// NULL removes them.
void SetPrintProfileServices(const PrintProfileServices* services);

// The {instance, settings} pair the font-substitution handlers receive by address; set
// right before each of their calls.
struct InstanceSettingsPair {
  DriverInstance* pInstance;
  BYTE* pSettings;
};
// Handlers of other services behind buttons of the driver's pages: the colour
// adjustments of the document and of the device and the header download (with the
// event, the instance and the settings), the font substitution (with the event and the
// pair), and the installed-options query (the page, mode 1 when the page opens, 2 on
// request). Their answers go back to the UI core. The modules that hold them install
// them; until then those buttons do nothing.
struct JobControlServices {
  LONG (*pfnColourAdjustment)(ControlEvent* event, DriverInstance* instance, BYTE* settings);
  LONG (*pfnDeviceColourAdjustment)(ControlEvent* event, DriverInstance* instance, BYTE* settings);
  LONG (*pfnHeaderDownload)(ControlEvent* event, DriverInstance* instance, BYTE* settings);
  LONG (*pfnFontSubstitution)(ControlEvent* event, InstanceSettingsPair* pair);
  BOOL (*pfnQueryInstalledOptions)(HWND page, DriverInstance* instance, BYTE* settings, int mode);
};
// NULL removes them.
void SetJobControlServices(const JobControlServices* services);

// A profile's path kept for the page (SS szCurrentProfileName) and in the list of known
// profiles, section "QUMBERAPROFILE" of "QZWATER.INI" in the Windows folder: the key
// "Item<n>" that holds the path, or the first free one, which receives it; n goes to
// DS iProfileIndex.
void RecordProfile(DocumentSettingsBlock* ds, SessionSettingsBlock* ss, const std::u16string& path);

// The SNMP community the driver falls back on: the machine's setting "DefaultCommunity"
// (REG_SZ) under HKEY_LOCAL_MACHINE "Software\Qumbera\SNMP\DeviceServices", else
// "vortex". A value that is empty, longer than 32 characters or holds a blank or a
// control character is not taken.
std::u16string GetDefaultCommunity();

// A language-module string of the instance ("" when missing).
std::u16string LanguageString(const DriverInstance* instance, UINT id);
// A message box owned by `owner` with a language string as text and "Error" as caption.
void ShowErrorMessage(const DriverInstance* instance, HWND owner, UINT textId);

// The blocks of a settings buffer laid out by an instance.
inline DocumentSettingsBlock* DsOf(BYTE* settings) { return reinterpret_cast<DocumentSettingsBlock*>(settings); }
inline PrinterSettingsBlock* PsOf(const DriverInstance* instance, BYTE* settings) {
  return reinterpret_cast<PrinterSettingsBlock*>(settings + instance->dwOffsetPS);
}
inline SessionSettingsBlock* SsOf(const DriverInstance* instance, BYTE* settings) {
  return reinterpret_cast<SessionSettingsBlock*>(settings + instance->dwOffsetSS);
}

// Text fields of the settings, which need not end in a NUL: UTF-16 text held in
// `bytes` bytes, read up to its NUL or the field's end, written cut to leave room for
// a NUL (and to `maxChars` characters), the rest of the field zeroed.
std::u16string ReadWideField(const void* field, size_t bytes);
void WriteWideField(void* field, size_t bytes, std::u16string_view text, size_t maxChars = SIZE_MAX);
std::string ReadByteField(const void* field, size_t bytes);
void WriteByteField(void* field, size_t bytes, std::string_view text, size_t maxBytes = SIZE_MAX);
// The address and size of a field of a block, for the functions above.
#define QZ_FIELD(block, name)                                                                        \
  static_cast<void*>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(block)) +                          \
                     offsetof(std::remove_cv_t<std::remove_pointer_t<decltype(block)>>, name)),            \
      sizeof((block)->name)

// Wide text and a single-byte code page, each way; the result cut to `bytes` - 1
// bytes or `chars` characters.
std::string NarrowText(std::u16string_view text, UINT codePage, size_t bytes);
std::u16string WideText(std::string_view text, UINT codePage, size_t chars);

// The watermark add-on's part of the instance and of the settings.
const AddOnFuncTable* FindAddOnFuncTable(const DriverInstance* instance, DWORD moduleId);
BYTE* GetAddOnDsBlock(BYTE* settings, const DriverInstance* instance, DWORD moduleId);
INT32 GetWatermarkSelection(BYTE* settings, const DriverInstance* instance);
void SetWatermarkSelection(BYTE* settings, const DriverInstance* instance, INT32 value);
void SetWatermarkTransparent(BYTE* settings, const DriverInstance* instance, INT32 value);
void SetWatermarkOutline(BYTE* settings, const DriverInstance* instance, INT32 value);
void SetWatermarkFirstPageOnly(BYTE* settings, const DriverInstance* instance, INT32 value);
INT32 GetWatermarkTransparent(BYTE* settings, const DriverInstance* instance);
INT32 GetWatermarkOutline(BYTE* settings, const DriverInstance* instance);
INT32 GetWatermarkFirstPageOnly(BYTE* settings, const DriverInstance* instance);
// Fills a combo box with "(None)" and the watermark texts through the add-on.
void FillWatermarkList(HWND list, DriverInstance* instance);
// Edit (0), add (1) or delete (2) through the add-on's command hook, for a click only;
// the add-on's answer becomes the event's result.
int RunWatermarkCommand(ControlEvent* event, DriverInstance* instance, BYTE* settings, WORD operation);
void ResetLayoutWatermarkControls(DriverInstance* instance, BYTE* settings, ControlEvent* event);

// The Layout page's watermark controls, its overlay-file button and the page's
// creation. *answer receives the handler's answer; false when the event is not one of
// them. Default processing has already run except for the overlay button's click.
bool HandleLayoutPageEvent(ControlEvent* event, DriverInstance* instance, BYTE* settings, int* answer);
// Whether the Layout page's handlers skip the default processing of this event.
bool LayoutEventSkipsDefault(const ControlEvent* event);
// Whether the event is one the Layout page's handlers take.
bool IsLayoutPageEvent(LONG eventId);

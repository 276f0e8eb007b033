// The layer between the UI core's add-on windows and the watermark editor: the service
// wrappers, the editor's data hung on its window, the table-driven dispatch of messages
// and property-sheet notifications, the commit at Apply and WinHelp for the controls.
#include <prsht.h>
#include <qz/platform.h>
#include <winspool.h>

#include <cstring>
#include <tuple>
#include <type_traits>
#include <vector>

#include "UiSession.h"
#include "WatermarkPage.h"

#ifndef VK_F1
#define VK_F1 0x70
#endif

// While this is NULL, GetModuleFileNameW names the running program, so ModuleDirectory then yields
// the program's own folder for the help file.
HMODULE g_watermarkModule = nullptr;

namespace {

typedef LONG_PTR A;

// Service slot `slot` of the instance's UI service table; 0 when it is empty.
template <typename... Args>
LONG_PTR CallService(const DriverInstance* instance, int slot, Args... args) {
  // A missing instance, a missing table or an empty slot all answer 0, which the wrappers below
  // turn into a null pointer or FALSE. They can therefore pass on whatever EditorInstance
  // returned.
  if (instance == nullptr || instance->pUiServiceTable == nullptr) return 0;
  // The signature is built from the argument types at the call, so the compiler cannot check it
  // against the service. Each wrapper's argument count, order and widening are the contract with
  // the UI DLL.
  auto fn = reinterpret_cast<LONG_PTR(WINAPI*)(Args...)>(
      reinterpret_cast<void (*)()>(instance->pUiServiceTable->pfn[slot]));
  return fn != nullptr ? fn(args...) : 0;
}

// Widens a handle, pointer or number to one machine word, because CallService deduces the
// parameter types from what it is given. A bare DWORD would change the signature called.
template <typename T>
A Arg(T v) {
  if constexpr (std::is_pointer_v<T>) return reinterpret_cast<A>(v);
  else return A(v);
}

}  // namespace

// Reads the pointer-sized word directly before the data. It works only with the start of the data
// block, not with a pointer to a field inside it; memcpy avoids any demand on alignment.
DriverInstance* EditorInstance(const void* data) {
  if (data == nullptr) return nullptr;
  DriverInstance* instance = nullptr;
  std::memcpy(&instance, static_cast<const BYTE*>(data) - sizeof(DriverInstance*), sizeof instance);
  return instance;
}

void* UiCreateAddOnPage(DriverInstance* instance, HWND hwnd, DWORD cbData, DWORD templateId, HMODULE hInstance) {
  return reinterpret_cast<void*>(
      CallService(instance, 97, instance, Arg(hwnd), Arg(cbData), Arg(templateId), Arg(hInstance)));
}
void* UiCreateAddOnDialog(DriverInstance* instance, HWND hwnd, DWORD cbData, DWORD templateId, HMODULE hInstance) {
  return reinterpret_cast<void*>(
      CallService(instance, 98, instance, Arg(hwnd), Arg(cbData), Arg(templateId), Arg(hInstance)));
}
// The instance is fetched first because it is stored next to the data being given up.
void UiDestroyAddOnPage(void* data) {
  DriverInstance* i = EditorInstance(data);
  CallService(i, 99, i, Arg(data));
}
UiSession* UiGetAddOnClientContext(void* data) {
  DriverInstance* i = EditorInstance(data);
  return reinterpret_cast<UiSession*>(CallService(i, 100, i, Arg(data)));
}
BOOL UiIsAddOnPageLive(void* data) {
  DriverInstance* i = EditorInstance(data);
  return CallService(i, 101, i, Arg(data)) != 0;
}
BYTE* UiGetAddOnWorkingBlock(void* data) {
  DriverInstance* i = EditorInstance(data);
  return reinterpret_cast<BYTE*>(CallService(i, 102, i, Arg(data)));
}
void UiHideAddOnPage(void* data) {
  DriverInstance* i = EditorInstance(data);
  CallService(i, 103, i, Arg(data));
}
BOOL UiEnableAddOnPage(void* data, HWND value, BOOL fEnable) {
  DriverInstance* i = EditorInstance(data);
  return CallService(i, 104, i, Arg(data), Arg(value), Arg(fEnable)) != 0;
}
INT_PTR UiAddOnDialogBox(DriverInstance* instance, HMODULE hInstance, DWORD templateId, HWND owner, DLGPROC proc,
                         const void* paramRecord) {
  return CallService(instance, 105, instance, Arg(hInstance), Arg(templateId), Arg(owner),
                     reinterpret_cast<A>(proc), Arg(paramRecord));
}
const PageDescriptor* UiGetAddOnTemplate(void* data) {
  DriverInstance* i = EditorInstance(data);
  return reinterpret_cast<const PageDescriptor*>(CallService(i, 106, i, Arg(data)));
}
// The two theme services take the window first and the instance second. The data is not passed on;
// it only serves to find the instance.
BOOL UiIsAddOnThemeActive(void* data, HWND hwnd) {
  DriverInstance* i = EditorInstance(data);
  return CallService(i, 115, hwnd, i) != 0;
}
BOOL UiDrawAddOnThemeBackground(void* data, HWND hwnd, HDC hdc, const RECT* rect) {
  DriverInstance* i = EditorInstance(data);
  return CallService(i, 116, hwnd, i, Arg(hdc), Arg(rect)) != 0;
}
// The service takes ten arguments. The fixed zeros hold the places of those this wrapper does not
// offer, so none can be dropped without shifting the others.
BOOL UiAddAddOnPages(DriverInstance* instance, void* session, const AddOnPageList* pages, HMODULE iconModule,
                     HMODULE resourceModule, DLGPROC proc) {
  return CallService(instance, 50, instance, Arg(session), Arg(pages), A(FALSE), Arg(iconModule),
                     Arg(resourceModule), reinterpret_cast<A>(proc), A(0), A(0), A(0)) != 0;
}
// The service gets the session alone; the instance only selects the service table.
BOOL SavePrinterSettings(DriverInstance* instance, void* session) {
  return CallService(instance, 8, Arg(session)) != 0;
}

// ---------------------------------------------------------------- the settings
BYTE* EditorSettings(void* data) {
  if (data == nullptr) return nullptr;
  // A live page gets the sheet's block even when that is null; there is no fall back to the
  // session's settings.
  if (UiIsAddOnPageLive(data)) return UiGetAddOnWorkingBlock(data);
  UiSession* session = UiGetAddOnClientContext(data);
  return session != nullptr ? session->pWorking : nullptr;
}

// The settings pointer is stored before the search, so a caller receives the buffer even when no
// block is found in it. The const_cast is sound because the buffer came from EditorSettings as
// writable bytes.
WatermarkDevmodeBlock* FindOwnBlocks(BYTE** settings, void* data) {
  BYTE* buffer = EditorSettings(data);
  if (settings != nullptr) *settings = buffer;
  const DriverInstance* instance = EditorInstance(data);
  if (buffer == nullptr || instance == nullptr) return nullptr;
  return const_cast<WatermarkDevmodeBlock*>(FindWatermarkBlock(buffer, instance->dwSettingsSize, instance));
}

// The page's parent is the property sheet, which keeps a changed state for each page and so needs
// the page's handle in wParam.
void NotifySheetChanged(HWND hwnd, BOOL changed) {
  SendMessageW(GetParent(hwnd), changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(hwnd), 0);
}

// ---------------------------------------------------------------- help
namespace {

// {control, help context} pairs ending with 0; the first pair is the page's own.
const DWORD kPageHelp[] = {
    19000, 19000, 19013, 19001, 19014, 19002, 19016, 19003, 19015, 19004, 19002, 19005, 19003, 19006,
    19006, 19007, 19007, 19034, 19008, 19032, 19009, 19033, 19010, 19008, 19012, 19009, 19004, 19010,
    19017, 19011, 19019, 19012, 19001, 19013, 19022, 19015, 19023, 19016, 19024, 19017, 19005, 19018,
    19011, 19019, 19018, 19020, 19020, 19021, 19025, 19022, 19026, 19023, 19027, 19024, 19028, 19025,
    19029, 19026, 19030, 19027, 19031, 19028, 19032, 19029, 19033, 19030, 19034, 19031, 0,     0};

// The dialogs' tables: the page's pairs without the list buttons and check boxes, and the
// Help button.
#define QZ_DIALOG_HELP(id)                                                                                   \
  {id,    id,    19002, 19005, 19003, 19006, 19006, 19007, 19007, 19034, 19008, 19032, 19009, 19033, 19010, \
   19008, 19012, 19009, 19004, 19010, 19017, 19011, 19019, 19012, 19001, 19013, 19005, 19018, 19011, 19019, \
   19018, 19020, 19020, 19021, 19025, 19022, 19026, 19023, 19027, 19024, 19028, 19025, 19029, 19026, 19030, \
   19027, 19031, 19028, 19032, 19029, 19033, 19030, 19034, 19031, 306,   19035, 0,     0}
// The two dialog tables differ only in their first pair, which is also the fallback of
// HelpContextOf: an unlisted control gives 19100 here and 19200 in the Add dialog.
const DWORD kEditHelp[] = QZ_DIALOG_HELP(19100);
const DWORD kAddHelp[] = QZ_DIALOG_HELP(19200);
#undef QZ_DIALOG_HELP

// Keeps the trailing backslash so that a file name can be appended directly: "C:\a\b.dll" gives
// "C:\a\". When the module has no path the result is empty, and the name is then used without a
// folder.
std::u16string ModuleDirectory(HMODULE module) {
  WCHAR path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  std::u16string p(path, n);
  const size_t slash = p.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash + 1);
}

}  // namespace

const DWORD* HelpTableOf(DWORD templateId) {
  // Only the low word is compared, so bits set above it in a descriptor's template id do not
  // matter.
  switch (LOWORD(templateId)) {
    case kPageTemplate: return kPageHelp;
    case kEditTemplate: return kEditHelp;
    case kAddTemplate: return kAddHelp;
    default: return nullptr;
  }
}

// The search starts at the second pair, since the first describes the page itself. In kPageHelp
// control 19014 gives 19002, while an unlisted id, or 0, runs to the terminator and gives 19000. A
// null table gives 0, which ShowWatermarkHelp refuses.
DWORD HelpContextOf(const DWORD* table, int controlId) {
  if (table == nullptr) return 0;
  for (const DWORD* p = table + 2; p[0] != 0; p += 2)
    if (p[0] == DWORD(controlId)) return p[1];
  return table[1];
}

std::u16string WatermarkHelpFile(const DriverInstance* instance) {
  const HMODULE language = WatermarkLanguage(instance);
  std::u16string name = LoadLanguageString(language, WES_HelpFile);
  if (!name.empty()) return ModuleDirectory(g_watermarkModule) + name;
  name = LoadLanguageString(language, 700);
  // The language module is tested here because a null handle would make ModuleDirectory return the
  // program's folder instead.
  if (!name.empty() && language != nullptr) return ModuleDirectory(language) + name;
  return {};
}

BOOL ShowWatermarkHelp(const DriverInstance* instance, HWND hwnd, UINT command, ULONG_PTR data) {
  // The data is either a context number or the address of a help table, so 0 covers both a missing
  // context and a template without a table.
  if (data == 0) return FALSE;
  const std::u16string file = WatermarkHelpFile(instance);
  if (file.empty()) return FALSE;
  return WinHelpW(hwnd, file.c_str(), command, data);
}

// ---------------------------------------------------------------- dispatch
namespace {

EditorHandler Find(const EditorHandlerEntry* table, size_t count, int key) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].key == key) return table[i].handler;
  return nullptr;
}

// The fallback stands in for a key that is not in the table. Kill-active and apply pass TRUE, so a
// table without those handlers lets the page be left and applied.
INT_PTR Run(const EditorHandlerEntry* table, size_t count, int key, HWND hwnd, WatermarkEditorRecord* record,
            WPARAM wParam, LPARAM lParam, INT_PTR fallback = 0) {
  EditorHandler h = Find(table, count, key);
  return h != nullptr ? h(hwnd, record, wParam, lParam) : fallback;
}

// A dialog procedure's return value only says that the message was handled. The sheet reads the
// real answer from DWLP_MSGRESULT, and only when TRUE is returned.
INT_PTR Answer(HWND hwnd, LONG_PTR result) {
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

// Commit at Apply for a page whose sheet no longer runs it: the session stores and hands
// back the settings itself.
void CommitSession(void* data) {
  if (UiIsAddOnPageLive(data)) return;
  UiSession* s = UiGetAddOnClientContext(data);
  if (s == nullptr) return;
  DriverInstance* instance = EditorInstance(data);
  if (s->hPrinter != nullptr && (s->wMode & 0x40) != 0) SavePrinterSettings(instance, s);
  if (s->pfnComPropSheet != nullptr) s->pfnComPropSheet(s->hComPropSheet, 9, 0, 1);
  if ((s->wMode & (DM_UPDATE | DM_COPY)) != 0 && s->pdmOut != nullptr && s->pWorking != nullptr) {
    // A caller that gave no output size gets the full cbDevmode. The cap then keeps the copy from
    // reading past the working settings: with cbOut 0, cbDevmode 2000 and cbSettings 1500, 1500
    // bytes are copied.
    DWORD cb = s->cbOut != 0 ? s->cbOut : s->cbDevmode;
    if (cb > s->cbSettings) cb = s->cbSettings;
    std::memcpy(s->pdmOut, s->pWorking, cb);
  }
}

const PageDescriptor* CurrentDescriptor(void* data) { return data != nullptr ? UiGetAddOnTemplate(data) : nullptr; }

}  // namespace

INT_PTR DispatchEditorMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const EditorHandlerEntry* table,
                              size_t count, EditorInitHandler init) {
  // This comes before the property lookup because the window need not have a record yet; init
  // therefore takes none.
  if (msg == WM_INITDIALOG) return init != nullptr ? init(hwnd, wParam, lParam) : 0;
  void* data = GetPropW(hwnd, kEditorProp);
  auto* record = static_cast<WatermarkEditorRecord*>(data);
  // Messages can reach a dialog before WM_INITDIALOG and after the property is removed; without a
  // record they count as not handled.
  if (record == nullptr) return 0;
  const DriverInstance* instance = EditorInstance(data);
  switch (msg) {
    case WM_DESTROY: {
      // The order matters: the handler still needs the record, the property must go before the
      // data it points to, and the data is given up last. Messages arriving in between then find
      // no record.
      const INT_PTR r = Run(table, count, HK_Destroy, hwnd, record, wParam, lParam);
      RemovePropW(hwnd, kEditorProp);
      UiDestroyAddOnPage(data);
      return r;
    }
    case WM_PAINT: return Run(table, count, HK_Paint, hwnd, record, wParam, lParam);
    case WM_ERASEBKGND: return Run(table, count, HK_EraseBackground, hwnd, record, wParam, lParam);
    case WM_DRAWITEM: return Run(table, count, HK_DrawItem, hwnd, record, wParam, lParam);
    case WM_MEASUREITEM: return Run(table, count, HK_MeasureItem, hwnd, record, wParam, lParam);
    case WM_COMMAND: return Run(table, count, HK_Command, hwnd, record, wParam, lParam);
    case WM_NOTIFY: {
      UiHideAddOnPage(data);
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header == nullptr) return 0;
      switch (header->code) {
        case PSN_SETACTIVE:
          UiEnableAddOnPage(data, hwnd, TRUE);
          // The handler's result is dropped; the 0 below accepts the activation whatever it
          // returned.
          Run(table, count, HK_SetActive, hwnd, record, wParam, lParam);
          return Answer(hwnd, 0);
        case PSN_KILLACTIVE:
          UiEnableAddOnPage(data, nullptr, FALSE);
          // The senses are opposite: a handler returns nonzero when the page may be left, while
          // the sheet takes FALSE as permission. A handler result of 1 becomes FALSE and 0 becomes
          // TRUE.
          return Answer(hwnd, Run(table, count, HK_KillActive, hwnd, record, wParam, lParam, TRUE) ? FALSE : TRUE);
        case PSN_QUERYCANCEL:
          // Cancelling asks the same handler as leaving the page, so a page that refuses to be
          // left also blocks the cancel. TRUE prevents it here too.
          return Answer(hwnd, Run(table, count, HK_KillActive, hwnd, record, wParam, lParam, TRUE) ? FALSE : TRUE);
        case PSN_APPLY: {
          const INT_PTR r = Run(table, count, HK_Apply, hwnd, record, wParam, lParam, TRUE);
          // A handler result of 0 refuses the apply and keeps the sheet open on its page.
          return Answer(hwnd, r == 0 ? PSNRET_INVALID_NOCHANGEPAGE : PSNRET_NOERROR);
        }
        case PSN_RESET:
          Run(table, count, HK_Reset, hwnd, record, wParam, lParam);
          return TRUE;
        case PSN_HELP: {
          const PageDescriptor* d = CurrentDescriptor(data);
          ShowWatermarkHelp(instance, hwnd, HELP_CONTEXT, d != nullptr ? DWORD(d->lHelpContext) : 0);
          return TRUE;
        }
        default: return 0;
      }
    }
    case WM_HELP: {
      UiHideAddOnPage(data);
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      const PageDescriptor* d = CurrentDescriptor(data);
      // WinHelp receives the whole table and finds the control's pair itself from the item's
      // window. That is why the tables must stay {control, context} pairs ending with 0.
      if (info != nullptr && d != nullptr)
        ShowWatermarkHelp(instance, static_cast<HWND>(info->hItemHandle), HELP_WM_HELP,
                          reinterpret_cast<ULONG_PTR>(HelpTableOf(d->dwTemplateId)));
      return TRUE;
    }
    case WM_CONTEXTMENU: {
      UiHideAddOnPage(data);
      const PageDescriptor* d = CurrentDescriptor(data);
      // For this message wParam is the window that was right-clicked, and WinHelp looks that
      // control up in the table.
      if (d != nullptr)
        ShowWatermarkHelp(instance, reinterpret_cast<HWND>(wParam), HELP_CONTEXTMENU,
                          reinterpret_cast<ULONG_PTR>(HelpTableOf(d->dwTemplateId)));
      return TRUE;
    }
    case WM_KEYDOWN: {
      UiHideAddOnPage(data);
      if (wParam != VK_F1) return 0;
      const PageDescriptor* d = CurrentDescriptor(data);
      if (d == nullptr) return 0;
      HWND focus = GetFocus();
      // Here the context is looked up by our own code instead of WinHelp. Without a focused window
      // the id is 0, which matches no pair and gives the page's own context.
      const int id = focus != nullptr ? GetDlgCtrlID(focus) : 0;
      ShowWatermarkHelp(instance, hwnd, HELP_CONTEXT, HelpContextOf(HelpTableOf(d->dwTemplateId), id));
      return TRUE;
    }
    default: return 0;
  }
}

// Commit for key 8, shared by the editor's table.
INT_PTR CommitEditor(HWND, WatermarkEditorRecord* record, WPARAM, LPARAM) {
  // The record is the start of the add-on's data, so CommitSession can find the instance in front
  // of it. The result is 1 even when nothing had to be stored, so Apply succeeds.
  CommitSession(record);
  return 1;
}

// ---------------------------------------------------------------- descriptors
namespace {

ItemRecord Item(DWORD type, DWORD control, DWORD tooltip, DWORD help) {
  ItemRecord r{};
  r.dwTypeId = type;
  r.dwControlId = control;
  r.dwTextId = tooltip;
  r.dwHelpContext = help;
  r.pVariables = nullptr;
  r.lDisabledValue = -1;
  r.lHiddenValue = -1;
  r.lLocation = -1;
  return r;
}

struct ItemSpec {
  DWORD type, control;
};
// The page's items in order; their tooltips run 19000-19015 and 19017-19033.
constexpr ItemSpec kPageItems[] = {
    {5, 19013},  {24, 19014}, {24, 19016}, {24, 19015}, {8, 19002},  {24, 19003}, {24, 19006}, {0, 19007},
    {11, 19008}, {0, 19009},  {11, 19010}, {24, 19012}, {11, 19004}, {11, 19017}, {11, 19019}, {24, 19001},
    {7, 19022},  {7, 19023},  {7, 19024},  {0, 19005},  {0, 19011},  {0, 19018},  {0, 19020},  {0, 19025},
    {0, 19026},  {0, 19027},  {0, 19028},  {0, 19029},  {0, 19030},  {0, 19031},  {0, 19032},  {24, 19033},
    {24, 19034}};
// Tooltips are assigned by position, so inserting or moving an entry shifts those after it. The
// count fits the ids: 16 up to 19015 and 17 from 19017.
static_assert(std::size(kPageItems) == 33);

// Picks out the list with its three buttons and the three check boxes. Without these 7 items and
// with the Help button added, the dialogs have 33 - 7 + 1 = 27 items.
bool PageOnly(DWORD control) { return (control >= 19013 && control <= 19016) || (control >= 19022 && control <= 19024); }

// The descriptors hold raw pointers into the two vectors, so the vectors must not change after
// construction and the object must not be copied.
struct Descriptors {
  std::vector<ItemRecord> pageItems, dialogItems;
  PageRecord page{};
  PageDescriptor edit{}, add{};

  Descriptors() {
    for (size_t i = 0; i < std::size(kPageItems); ++i) {
      // Steps over 19016: item 15 gets 19015, item 16 gets 19017 and the last, item 32, gets
      // 19033.
      const DWORD tooltip = 19000 + DWORD(i < 16 ? i : i + 1);
      const ItemSpec s = kPageItems[i];
      const ItemRecord r = Item(s.type, s.control, tooltip, HelpContextOf(kPageHelp, int(s.control)));
      pageItems.push_back(r);
      if (!PageOnly(s.control)) dialogItems.push_back(r);
    }
    // Its help context repeats the pair for control 306 in the dialogs' help tables; the two must
    // be changed together.
    dialogItems.push_back(Item(24, kHelpButton, 19034, 19035));
    PageDescriptor& d = page.descriptor;
    d.dwTemplateId = kPageTemplate;
    d.dwFlags = 3;  // document sheets only
    d.lHelpContext = 19000;
    d.lEventId = 0;
    d.lOpenCounter = -1;
    d.pHelpIds = kPageHelp;
    d.dwItemCount = DWORD(pageItems.size());
    // Taken only after the loop, because push_back may move the vector's storage.
    d.pItems = pageItems.data();
    d.lIconId = 19000;
    // Both dialogs share one item array and differ in template id, page context and help table.
    // Fields not set here stay zero from the initialisers.
    for (auto [desc, id, help] : {std::tuple{&edit, kEditTemplate, kEditHelp}, std::tuple{&add, kAddTemplate, kAddHelp}}) {
      desc->dwTemplateId = id;
      desc->lHelpContext = LONG(id);
      desc->lOpenCounter = -1;
      desc->pHelpIds = help;
      desc->dwItemCount = DWORD(dialogItems.size());
      desc->pItems = dialogItems.data();
    }
  }
};

Descriptors& TheDescriptors() {
  // Built on first use and kept until the program ends, so the pointers handed out below stay
  // valid.
  static Descriptors d;
  return d;
}

}  // namespace

PageRecord* WatermarkPageRecord() { return &TheDescriptors().page; }

const PageDescriptor* WatermarkDialogDescriptor(DWORD templateId) {
  Descriptors& d = TheDescriptors();
  return templateId == kAddTemplate ? &d.add : templateId == kEditTemplate ? &d.edit : nullptr;
}

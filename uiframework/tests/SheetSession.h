// A sheet served by the UI DLL's own service table: a session over a stand-in driver
// instance whose model descriptor carries the test's page table, extra item table and
// message lists, with the test pages' resource module as the language module. Events the
// core reports reach the session's sink and are recorded.
#pragma once

#include <gtest/gtest.h>
#include <qz/platform.h>

#include <cstring>
#include <vector>

#include "ControlFramework.h"
#include "DialogTemplates.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SettingsVars.h"
#include "TempRoot.h"
#include "TrackedHandles.h"
#include "UiSession.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"
#include "mdlib/Settings.h"

UiServiceTable* WINAPI GetUiServiceTable();  // the UI DLL's table

namespace sheettest {

using namespace uicore;

constexpr LONG Ss(DWORD off) { return LONG(0xC000 | off); }

inline std::vector<ControlEvent>* g_events = nullptr;
inline LONG_PTR g_sinkAnswer = 0;
inline bool g_sinkAnswers = false;

inline LONG WINAPI RecordingSink(void*, ControlEvent* event, UiSession*) {
  if (g_events != nullptr) g_events->push_back(*event);
  if (!g_sinkAnswers) return 0;
  event->lResult = g_sinkAnswer;
  return 1;
}

inline ItemRecord Item(LONG type, DWORD ctrlId, LONG location = kNoLocation, LONG eventId = 0) {
  ItemRecord item{};
  item.dwTypeId = DWORD(type);
  item.dwControlId = ctrlId;
  item.lLocation = location;
  item.lEventId = eventId;
  item.lDisabledValue = kLeaveValue;
  item.lHiddenValue = kLeaveValue;
  return item;
}

// A page of the test's page table: the template, its number, its flags and start condition.
inline PageRecord TestPage(DWORD templateId, DWORD number, DWORD flags = 0, const ConditionScript* start = nullptr) {
  PageRecord r{};
  r.descriptor.dwTemplateId = templateId;
  r.descriptor.dwPageNumber = number;
  r.descriptor.dwFlags = flags;
  r.descriptor.lHelpContext = -1;
  r.descriptor.lOpenCounter = kNoLocation;
  r.pStartCondition = start;
  return r;
}

inline INT_PTR CALLBACK EmptyPageProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// A frame and, inside it, a page made as the sheet makes it (an empty dialog from the copy
// of the template's header) carrying the sheet state; NULL when the template is missing.
inline HWND MakeEmptyPage(HMODULE module, DWORD templateId, HGLOBAL hState, HWND* frame) {
  TemplateCopy copy{};
  LoadTemplateCopy(&copy, module, templateId, FALSE);
  if (copy.pTemplate == nullptr) return nullptr;
  *frame = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 500, 400, nullptr, nullptr, nullptr,
                           nullptr);
  HWND page = CreateDialogIndirectParamW(module, copy.pTemplate, *frame, EmptyPageProc, 0);
  FreeTemplateCopy(&copy);
  if (page != nullptr) SetPropW(page, kSheetStateProp, hState);
  return page;
}

inline std::u16string WindowText(HWND hwnd) {
  WCHAR buffer[256] = {};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

class SheetSession : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    g_events = &events_;
    g_sinkAnswers = false;
    g_sinkAnswer = 0;
    CreatePrivateHeap();
    CreateTrackedHandleLock();
    CoreModuleState& m = ModuleState();
    if (!m.fLocks) {
      InitializeCriticalSection(&m.registryLock);
      m.fLocks = TRUE;
    }
    m.fNewShell = TRUE;
    pages_ = LoadLibraryW(qz::test::TestModulePath(u"QzSheetPages.so").c_str());
    ASSERT_NE(pages_, nullptr);

    inst_.dwOffsetPS = kPrinterBlockOffset;
    inst_.dwOffsetSS = kSessionBlockOffset;
    inst_.dwSettingsSize = kSettingsBufferSize;
    inst_.pDescriptor = &model_;
    model_.pExtraItemTable = reinterpret_cast<const ModelCountedList*>(&extra_);
    model_.pPageTable = reinterpret_cast<const ModelCountedList*>(&pageTable_);
    client_.assign(kSettingsBufferSize, 0);
    defaults_.assign(kSettingsBufferSize, 0);
    session_.pInstance = &inst_;
    session_.pfnEventSink = RecordingSink;
    session_.pWorking = client_.data();
    session_.pDefaults = defaults_.data();
    session_.cbSettings = kSettingsBufferSize;
    session_.cbDevmode = kPrinterBlockOffset;
    session_.dwOffsetSS = kSessionBlockOffset;
    session_.dwPSBase = kPrinterBlockOffset;
    session_.dwSSBase = kSessionBlockOffset;
    session_.fDocumentSheet = TRUE;
    session_.hLanguage = pages_;
    session_.hDriverModule = pages_;
  }
  void TearDown() override {
    ReleaseTrackedHandles();
    FreeControlTypeRegistry();
    DestroyPrivateHeap();
    if (pages_ != nullptr) FreeLibrary(pages_);
    g_events = nullptr;
  }
  const UiServiceTable* Services() const { return GetUiServiceTable(); }

  std::vector<ControlEvent> events_;
  ModelDescriptor model_{};
  ExtraItemTable extra_{};
  PageTable pageTable_{};
  DriverInstance inst_{};
  UiSession session_{};
  std::vector<BYTE> client_, defaults_;
  HMODULE pages_ = nullptr;
};

}  // namespace sheettest

// A sheet for the built-in control types: a frame carrying a SheetState whose services are
// the UI DLL's own table (conditions run on its script machine, engine queries answer from
// the model descriptor), a page window for the controls, and an event sink that records
// every control event and answers as the test says.
#pragma once

#include <gtest/gtest.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <windows.h>

#include <functional>
#include <vector>

#include "ControlFramework.h"
#include "ModuleState.h"
#include "PrivateHeap.h"
#include "SettingsVars.h"
#include "TempRoot.h"
#include "UiSession.h"
#include "mdlib/ControlEvent.h"
#include "mdlib/DriverInstance.h"
#include "mdlib/ModelData.h"
#include "mdlib/Settings.h"

// Builds a live sheet around each test, so that items can be driven through the framework without
// a real dialog. SetUp links the model, driver instance and session, hangs the sheet state on the
// frame as a window property and keeps it locked. Tests then create controls on page_ with Child,
// describe them with Item, and read results from state_, client_ and events_. Events return
// through the static Sink, which finds the running fixture in current_, so one fixture at a time
// can be live.
UiServiceTable* WINAPI GetUiServiceTable();  // the UI DLL's table

namespace uicore::test {

// Sets the two top bits of a 16-bit value on an offset to form a location: Ss(4) is 0xC004.
// Offsets must stay below 0x4000 or they run into those bits.
constexpr LONG Ss(DWORD off) { return LONG(0xC000 | off); }

class TypeSheet : public qz::test::MachineTest {
 protected:
  void SetUp() override {
    current_ = this;
    CreatePrivateHeap();
    CoreModuleState& m = ModuleState();
    // The module state outlives a test, and a critical section must not be initialised twice.
    if (!m.fLocks) {
      InitializeCriticalSection(&m.registryLock);
      m.fLocks = TRUE;
    }
    inst_.dwOffsetPS = kPrinterBlockOffset;
    inst_.dwOffsetSS = kSessionBlockOffset;
    inst_.dwSettingsSize = kSettingsBufferSize;
    inst_.pDescriptor = &model_;
    client_.assign(kSettingsBufferSize, 0);
    session_.pInstance = &inst_;
    session_.pfnEventSink = Sink;
    session_.pWorking = client_.data();
    session_.cbSettings = kSettingsBufferSize;
    session_.cbDevmode = kSettingsBufferSize;
    session_.dwOffsetSS = kSessionBlockOffset;
    session_.dwPSBase = kPrinterBlockOffset;
    session_.dwSSBase = kSessionBlockOffset;
    session_.fDocumentSheet = TRUE;

    frame_ = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                             nullptr);
    page_ = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame_, nullptr, nullptr,
                            nullptr);
    hState_ = NewSheetState(GetUiServiceTable(), &session_, kSettingsBufferSize, client_.data());
    ASSERT_NE(hState_, nullptr);
    SetPropW(frame_, kSheetStateProp, hState_);
    // Stays locked for the whole test so that state_ remains a valid pointer; TearDown unlocks it
    // before freeing the state.
    state_ = static_cast<SheetState*>(GlobalLock(hState_));
    state_->hwndFrame = frame_;
  }
  void TearDown() override {
    if (page_ != nullptr) DestroyWindow(page_);
    GlobalUnlock(hState_);
    RemovePropW(frame_, kSheetStateProp);
    FreeSheetState(hState_);
    DestroyWindow(frame_);
    RuntimeHooks() = {};
    DestroyPrivateHeap();
    current_ = nullptr;
  }

  // The zeroed record has no conditions or options until a test adds them. The forced values need
  // kLeaveValue because 0 is itself a value that can be forced.
  static ItemRecord Item(DWORD type, DWORD ctrlId, LONG location = kNoLocation, LONG eventId = 0) {
    ItemRecord item{};
    item.dwTypeId = type;
    item.dwControlId = ctrlId;
    item.lLocation = location;
    item.lEventId = eventId;
    item.lDisabledValue = kLeaveValue;
    item.lHiddenValue = kLeaveValue;
    return item;
  }
  HWND Child(LPCWSTR cls, DWORD id, LPCWSTR text = u"", DWORD style = WS_VISIBLE, int x = 0, int y = 0, int cx = 60,
             int cy = 20) {
    return CreateWindowExW(0, cls, text, WS_CHILD | style, x, y, cx, cy, page_,
                           reinterpret_cast<HMENU>(ULONG_PTR(id)), nullptr, nullptr);
  }
  std::vector<DWORD> EventKinds() const {
    std::vector<DWORD> kinds;
    for (const ControlEvent& e : events_) kinds.push_back(e.dwKind);
    return kinds;
  }

  // Every event the UI DLL's sink was given; the answer put into lResult.
  std::vector<ControlEvent> events_;
  std::function<LONG_PTR(const ControlEvent&)> answer_;

  ModelDescriptor model_{};
  DriverInstance inst_{};
  UiSession session_{};
  std::vector<BYTE> client_;
  HWND frame_ = nullptr, page_ = nullptr;
  HGLOBAL hState_ = nullptr;
  SheetState* state_ = nullptr;

 private:
  // The copy is taken before answer_ runs, so events_ holds the event as it arrived, and events
  // raised while answering are listed after their cause.
  static LONG WINAPI Sink(void*, ControlEvent* event, UiSession*) {
    TypeSheet* self = current_;
    if (self == nullptr) return 0;
    self->events_.push_back(*event);
    event->lResult = self->answer_ ? self->answer_(*event) : 0;
    return 1;
  }
  static inline TypeSheet* current_ = nullptr;
};

}  // namespace uicore::test

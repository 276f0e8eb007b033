// The record through which the controls and pages of a property sheet report to the
// printer UI DLL's event sink, and through which the UI DLL hands an event back to the UI
// core's default processing. It lives only in memory between the two modules: the fields
// keep their order, pointers and words that may carry one have their native size.
#pragma once

#include <windows.h>

#include <cstddef>

struct ItemRecord;

// What happened (the record's kind).
enum ControlEventKind : DWORD {
  kEventAction = 1,         // the control performed its action (after kind 7 allowed it)
  kEventValueChanging = 2,  // the control's value is about to change: value = the new value
  kEventEnabled = 3,
  kEventDisabled = 4,
  kEventHidden = 5,
  kEventShown = 6,
  kEventMayAct = 7,         // may the action run? (OK 1 / Cancel 2 of a conditional dialog)
  kEventApply = 8,
  kEventReset = 9,          // reset to default? nonzero: the UI DLL keeps or handles it
  kEventDestroyed = 10,     // value: 0, 1 for OK, 2 for Cancel
  kEventInitialised = 11,   // data: the descriptor or the group copy
  kEventMeasureEntry = 12,
  kEventDrawEntry = 13,
  kEventTooltip = 14,       // ControlEventEx
  kEventListEntry = 15,     // value: the option's value, data: a buffer
  kEventKeepEditable = 16,  // on a read-only sheet: 0 makes the item read-only
};

struct ControlEvent {
  LONG lEventId;       // of the item, page or group
  HWND hwndControl;    // the page or dialog for page events
  DWORD dwControlId;   // the template id for page and group events
  DWORD dwKind;        // ControlEventKind
  LONG_PTR lValue;
  LONG_PTR lResult;    // starts 0; the sink's answer (handed back: the default going in)
  BYTE* pSettings;     // the sheet's working block
  LONG lReadOnly;      // -1 on a read-only sheet, else 0 (always 0 for page and group events)
  const ItemRecord* pItem;  // NULL for page and group events
  DWORD dwReserved;
  LONG_PTR lData;
};

// The tooltip question: the opening fields of a ControlEvent with value and result 0,
// then the mouse position and the answer.
struct ControlEventEx {
  LONG lEventId;
  HWND hwndControl;
  DWORD dwControlId;
  DWORD dwKind;  // kEventTooltip
  LONG_PTR lValue;
  LONG_PTR lResult;
  BYTE* pSettings;
  LONG lReadOnly;
  const ItemRecord* pItem;
  DWORD dwReserved;
  LONG_PTR lZero;
  const POINT* pMouse;
  LONG_PTR lAnswer;  // above 0xFFFF a text; otherwise the low 16 bits as a string id; 0: none
};

static_assert(offsetof(ControlEventEx, dwReserved) == offsetof(ControlEvent, dwReserved),
              "the tooltip record opens like the event record");

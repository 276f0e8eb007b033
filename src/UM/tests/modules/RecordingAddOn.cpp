// A UI-side add-on for the document-event tests: its document-event entry records each
// call ("event N", and the escape code of an ESCAPE event); the tests read the record
// through RecordedAddOnEvents.
#include <qz/exports.h>
#include <wingdi.h>

#include <string>

#include "mdlib/AddOn.h"
#include "mdlib/ModelData.h"

namespace {

std::string g_events;

int WINAPI RecordingDocumentEvent(DriverInstance*, HANDLE, HDC hdc, int event, ULONG cbIn, PVOID pvIn, ULONG,
                                  PVOID) {
  g_events += "event " + std::to_string(event & 0xFFFF);
  if ((event & 0xFFFF) == DOCUMENTEVENT_ESCAPE && cbIn >= sizeof(DOCEVENT_ESCAPE) && pvIn)
    g_events += " escape " + std::to_string(static_cast<DOCEVENT_ESCAPE*>(pvIn)->iEscape);
  if (hdc == nullptr) g_events += " no dc";
  g_events += ";";
  return 0;
}

AddOnFuncTable MakeTable() {
  AddOnFuncTable t{};
  t.dwVersion = 1;
  t.cbTable = sizeof(DWORD) * 22;
  t.dwModuleId = kSampleAddOnId;
  t.pfnDocumentEvent = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(RecordingDocumentEvent));
  return t;
}
AddOnFuncTable g_table = MakeTable();

AddOnFuncTable* WINAPI GetFuncTable() { return &g_table; }
const char* RecordedAddOnEvents() { return g_events.c_str(); }
void ForgetAddOnEvents() { g_events.clear(); }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("GetFuncTable", GetFuncTable),
  QZ_EXPORT("RecordedAddOnEvents", RecordedAddOnEvents),
  QZ_EXPORT("ForgetAddOnEvents", ForgetAddOnEvents),
QZ_END_EXPORTS

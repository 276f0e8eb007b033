// Printers: opening and closing them, their info levels, printer listings, the
// printer-driver folder and the ports.
#include <cstring>

#include <qz/rights.h>

#include "Spooler.h"

namespace qz::spool {

namespace {

// Lays out variable-length data after the fixed records of an info buffer. Without
// a buffer it only measures.
class Packer {
 public:
  // Offsets count from the start of the buffer, and the cursor starts just past the fixed records.
  // The class never checks the buffer's size, so a caller measures first and fills only when the
  // result fits. Both passes must make the same calls in the same order, or the measured size is
  // wrong.
  Packer(BYTE* buffer, size_t fixedBytes) : buffer_(buffer), cursor_(fixedBytes) {}

  LPWSTR String(const std::u16string& s) {
    // Rounds up to an even offset, since a devmode of odd length may come before: 41 becomes 42,
    // while 42 stays.
    cursor_ = (cursor_ + 1) & ~size_t(1);
    size_t at = cursor_;
    cursor_ += (s.size() + 1) * sizeof(WCHAR);
    // The cursor has already moved by now, so a measuring pass counts the text and its terminator
    // although it returns null.
    if (!buffer_) return nullptr;
    std::memcpy(buffer_ + at, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return reinterpret_cast<LPWSTR>(buffer_ + at);
  }

  LPDEVMODEW Devmode(const std::vector<BYTE>& dm) {
    // A printer without a devmode gets a null pointer and uses no room, not even padding.
    if (dm.empty()) return nullptr;
    // Rounds the offset up to a multiple of 8: 61 + 7 = 68, which is cut to 64. The padding counts
    // towards size().
    cursor_ = (cursor_ + 7) & ~size_t(7);
    size_t at = cursor_;
    cursor_ += dm.size();
    if (!buffer_) return nullptr;
    std::memcpy(buffer_ + at, dm.data(), dm.size());
    return reinterpret_cast<LPDEVMODEW>(buffer_ + at);
  }

  size_t size() const { return cursor_; }

 private:
  BYTE* buffer_;
  size_t cursor_;
};

// Zero also means that the level is not supported. Callers test for it before packing, because
// PackInfo writes nothing for an unknown level.
size_t FixedSize(DWORD level) {
  switch (level) {
    case 1: return sizeof(PRINTER_INFO_1W);
    case 2: return sizeof(PRINTER_INFO_2W);
    case 4: return sizeof(PRINTER_INFO_4W);
    default: return 0;
  }
}

// The server of a connection: a network printer whose port is a share
// ("\\server\name") lies on "\\server"; any other printer is local (empty).
std::u16string ServerOf(const PrinterRecord& r) {
  // rfind with position 0 tests only the start of the name, so this asks whether the port begins
  // with two backslashes.
  if ((r.attributes & PRINTER_ATTRIBUTE_NETWORK) == 0 || r.portName.rfind(u"\\\\", 0) != 0) return {};
  // Searching from index 2 skips the leading pair. For "\\srv\laser" the next backslash is at
  // index 5, and the first five characters, "\\srv", are returned. A port with no further
  // backslash, or with nothing between, counts as local.
  const size_t slash = r.portName.find(u'\\', 2);
  if (slash == std::u16string::npos || slash == 2) return {};
  return r.portName.substr(0, slash);
}

// Writes (or, without a buffer, measures) one printer's record of the level.
void PackInfo(DWORD level, const PrinterState& state, BYTE* buffer, size_t index, Packer& p) {
  const PrinterRecord& r = state.record;
  // Records stand side by side at the front, while their strings go wherever the packer's cursor
  // is. The slot is null when measuring, and then only the packer's cursor advances.
  BYTE* slot = buffer ? buffer + index * FixedSize(level) : nullptr;
  if (level == 1) {
    PRINTER_INFO_1W info{};
    info.Flags = PRINTER_ENUM_ICON8;
    info.pDescription = p.String(r.name + u"," + r.driverName + u"," + r.location);
    info.pName = p.String(r.name);
    info.pComment = p.String(r.comment);
    // The record is built in a local variable and copied as bytes, so the caller's buffer need not
    // be aligned for the structure.
    if (slot) std::memcpy(slot, &info, sizeof info);
  } else if (level == 2) {
    PRINTER_INFO_2W info{};
    const std::u16string server = ServerOf(r);
    // A local printer reports a null server rather than an empty string, so no terminator is
    // packed for it.
    info.pServerName = server.empty() ? nullptr : p.String(server);
    info.pPrinterName = p.String(r.name);
    info.pShareName = p.String(r.shareName);
    info.pPortName = p.String(r.portName);
    info.pDriverName = p.String(r.driverName);
    info.pComment = p.String(r.comment);
    info.pLocation = p.String(r.location);
    info.pDevMode = p.Devmode(r.devmode);
    info.pSepFile = p.String(r.sepFile);
    info.pPrintProcessor = p.String(r.printProcessor);
    info.pDatatype = p.String(r.datatype);
    info.pParameters = p.String(r.parameters);
    info.pSecurityDescriptor = nullptr;
    info.Attributes = r.attributes;
    info.Priority = r.priority;
    info.DefaultPriority = r.defaultPriority;
    info.StartTime = r.startTime;
    info.UntilTime = r.untilTime;
    info.Status = r.status;
    // The job count comes from the state around the record, not from the stored record, and
    // SetPrinterW does not take it from a caller.
    info.cJobs = state.activeJobs;
    info.AveragePPM = 0;
    if (slot) std::memcpy(slot, &info, sizeof info);
  } else if (level == 4) {
    PRINTER_INFO_4W info{};
    info.pPrinterName = p.String(r.name);
    const std::u16string server = ServerOf(r);
    info.pServerName = server.empty() ? nullptr : p.String(server);
    info.Attributes = r.attributes;
    if (slot) std::memcpy(slot, &info, sizeof info);
  }
}

// Turns generic rights into printer rights. Specific bits pass through, generic bits are removed
// and replaced: GENERIC_READ alone becomes PRINTER_READ, and GENERIC_ALL becomes
// PRINTER_ALL_ACCESS. A request for nothing still gives use of the printer. Whether the user may
// have these rights is decided in OpenPrinterW.
ACCESS_MASK GrantedAccess(ACCESS_MASK desired) {
  if (desired == 0) return PRINTER_ACCESS_USE;
  ACCESS_MASK granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE)) granted |= PRINTER_READ;
  if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) granted |= PRINTER_ALL_ACCESS;
  return granted;
}


// dmSize must reach at least to dmFields, so that dmSize and dmDriverExtra, which CopyDevmode adds
// up, both lie inside the structure's declared part.
bool ValidDevmodeArg(const DEVMODEW* dm) {
  return dm->dmSize >= offsetof(DEVMODEW, dmFields);
}

// Copies the public part and the driver's private data directly behind it: dmSize 220 with
// dmDriverExtra 100 gives 320 bytes. Call ValidDevmodeArg first.
std::vector<BYTE> CopyDevmode(const DEVMODEW* dm) {
  const BYTE* p = reinterpret_cast<const BYTE*>(dm);
  return std::vector<BYTE>(p, p + dm->dmSize + dm->dmDriverExtra);
}

}  // namespace

// Reached with a job still set when the last reference goes without ClosePrinter having finished
// it. The flag is false here, where ClosePrinter passes true.
PrinterHandle::~PrinterHandle() {
  if (job) FinishJob(*this, false);
}

// The returned reference keeps the object alive for the whole call, even if the handle is freed
// meanwhile. Null means that the handle is not a printer's, which callers report as
// ERROR_INVALID_HANDLE.
std::shared_ptr<PrinterHandle> HandleOf(HANDLE h) {
  if (!h) return nullptr;
  return Lookup<PrinterHandle>(h, HandleKind::Printer);
}

}  // namespace qz::spool

using namespace qz::spool;

QZAPI BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  if (!pPrinterName || !*pPrinterName) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  if (pDefault && pDefault->pDevMode && !ValidDevmodeArg(pDefault->pDevMode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD err = ERROR_INVALID_PRINTER_NAME;
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::u16string key = PrinterKey(pPrinterName);
  std::shared_ptr<const PrinterState> state = StateOf(key, &err);
  if (!state) {
    SetLastError(err);
    return FALSE;
  }
  // Administering a printer is for administrators; asking for the most one may have
  // gives an ordinary user the printer's use.
  const ACCESS_MASK desired = pDefault ? pDefault->DesiredAccess : 0;
  ACCESS_MASK granted = GrantedAccess(desired);
  if (!qz::UserIsAdministrator()) {
    // MAXIMUM_ALLOWED is deliberately absent from this test: it asks for whatever is possible, so
    // it is not refused but loses the administer bit below. An explicit request for administration
    // fails instead of being quietly reduced.
    if (desired & (PRINTER_ACCESS_ADMINISTER | GENERIC_ALL | GENERIC_WRITE | 0x00040000 /* WRITE_DAC */)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    granted &= ~ACCESS_MASK(PRINTER_ACCESS_ADMINISTER);
  }
  auto handle = std::make_shared<PrinterHandle>();
  // Later calls look the printer up again by this key, so a handle sees changes made after it was
  // opened, and fails once the printer cannot be found.
  handle->key = key;
  handle->name = state->record.name;
  handle->access = granted;
  // Datatype and devmode from the defaults belong to this handle alone; the printer's stored
  // record is not touched.
  if (pDefault && pDefault->pDatatype) handle->datatype = pDefault->pDatatype;
  if (pDefault && pDefault->pDevMode) handle->devmode = CopyDevmode(pDefault->pDevMode);
  *phPrinter = qz::AllocHandle(qz::HandleKind::Printer, handle);
  return TRUE;
}

QZAPI BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  std::shared_ptr<PrinterHandle> handle = HandleOf(hPrinter);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL ok = TRUE;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // A document still open ends as if EndDocPrinter had been called.
    if (handle->job) ok = FinishJob(*handle, true);
  }
  // Keeps the error FinishJob may have set, since freeing the handle could overwrite it.
  DWORD err = GetLastError();
  // The handle is freed even if finishing the document failed, so a caller must not use or close
  // it again after FALSE. The local reference keeps the object alive until the return.
  qz::FreeHandle(hPrinter, qz::HandleKind::Printer);
  SetLastError(err);
  return ok;
}

QZAPI BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  std::shared_ptr<PrinterHandle> handle = HandleOf(hPrinter);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (FixedSize(Level) == 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD err = 0;
  std::shared_ptr<const PrinterState> state = StateOf(handle->key, &err);
  if (!state) {
    SetLastError(err);
    return FALSE;
  }
  // Measures first, then fills from the same state, so both passes agree on the size. The needed
  // size is reported even on failure, which lets a caller ask with no buffer and call again.
  Packer measure(nullptr, FixedSize(Level));
  PackInfo(Level, *state, nullptr, 0, measure);
  *pcbNeeded = DWORD(measure.size());
  if (!pPrinter || cbBuf < measure.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Packer fill(pPrinter, FixedSize(Level));
  PackInfo(Level, *state, pPrinter, 0, fill);
  return TRUE;
}

QZAPI BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  std::shared_ptr<PrinterHandle> handle = HandleOf(hPrinter);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!handle->CanAdminister()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Level != 0 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Level 0 carries only a command, so it needs one. Setting the status reads a DWORD from
  // pPrinter, hence level 0 and a non-null pointer; the other commands ignore pPrinter at level 0.
  if ((Level == 0 && Command == 0) || (Level == 2 && !pPrinter) || Command > PRINTER_CONTROL_SET_STATUS ||
      (Command == PRINTER_CONTROL_SET_STATUS && (Level != 0 || !pPrinter))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD err = 0;
  std::shared_ptr<const PrinterState> state = StateOf(handle->key, &err);
  if (!state) {
    SetLastError(err);
    return FALSE;
  }
  // The printer as it will be stored: a copy, the state read is shared.
  PrinterState changed = *state;
  PrinterRecord& r = changed.record;
  if (Level == 2) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
    // A printer cannot be renamed here: a given name must match the present one, apart from case.
    // Port and driver may be left out as null but not emptied.
    if ((info->pPrinterName && !qz::EqualsNoCase(info->pPrinterName, r.name)) ||
        (info->pPortName && !*info->pPortName) || (info->pDriverName && !*info->pDriverName) ||
        (info->pDevMode && !ValidDevmodeArg(info->pDevMode))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A null pointer keeps the stored text, whereas an empty string clears it, as far as the test
    // above allows.
    if (info->pShareName) r.shareName = info->pShareName;
    if (info->pPortName) r.portName = info->pPortName;
    if (info->pDriverName) r.driverName = info->pDriverName;
    if (info->pComment) r.comment = info->pComment;
    if (info->pLocation) r.location = info->pLocation;
    if (info->pSepFile) r.sepFile = info->pSepFile;
    if (info->pPrintProcessor) r.printProcessor = info->pPrintProcessor;
    if (info->pDatatype) r.datatype = info->pDatatype;
    if (info->pParameters) r.parameters = info->pParameters;
    if (info->pDevMode) r.devmode = CopyDevmode(info->pDevMode);
    // Numbers have no way to say "unchanged", so all five are taken as given. To change only a
    // comment, a caller should start from the record GetPrinterW returns. The structure's Status
    // is ignored; only a command changes it.
    r.attributes = info->Attributes;
    r.priority = info->Priority;
    r.defaultPriority = info->DefaultPriority;
    r.startTime = info->StartTime;
    r.untilTime = info->UntilTime;
  }
  // Runs at both levels, so a level 2 call can also pause or resume. Those two touch one bit,
  // while setting the status replaces the whole value.
  switch (Command) {
    case PRINTER_CONTROL_PAUSE: r.status |= PRINTER_STATUS_PAUSED; break;
    case PRINTER_CONTROL_RESUME: r.status &= ~DWORD(PRINTER_STATUS_PAUSED); break;
    case PRINTER_CONTROL_SET_STATUS: std::memcpy(&r.status, pPrinter, sizeof(DWORD)); break;
    default: break;  // PRINTER_CONTROL_PURGE: no job waits in a queue here
  }
  err = SaveRecord(changed);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

QZAPI BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                                LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (FixedSize(Level) == 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (Name && *Name) {
    SetLastError(ERROR_INVALID_NAME);  // no other print server is reachable
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::vector<std::shared_ptr<PrinterState>> printers;
  // These flags all give the same full list. The default flag counts only without them, so
  // combined with PRINTER_ENUM_LOCAL it does not narrow the result. Any other flags give an empty
  // list and success.
  if (Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NAME)) {
    printers = AllPrinters();
  } else if (Flags & PRINTER_ENUM_DEFAULT) {
    for (auto& p : AllPrinters())
      if (p->record.attributes & PRINTER_ATTRIBUTE_DEFAULT) printers.push_back(p);
  }
  size_t fixed = FixedSize(Level) * printers.size();
  Packer measure(nullptr, fixed);
  for (size_t i = 0; i < printers.size(); ++i) PackInfo(Level, *printers[i], nullptr, i, measure);
  *pcbNeeded = DWORD(measure.size());
  // With no printers the size is 0, and the call succeeds even without a buffer.
  if (measure.size() > 0 && (!pPrinterEnum || cbBuf < measure.size())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // One packer serves all printers, so the strings of each follow those of the one before, behind
  // the whole array of records.
  Packer fill(pPrinterEnum, fixed);
  for (size_t i = 0; i < printers.size(); ++i) PackInfo(Level, *printers[i], pPrinterEnum, i, fill);
  *pcReturned = DWORD(printers.size());
  return TRUE;
}

QZAPI BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                             LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (pEnvironment && *pEnvironment && !qz::EqualsNoCase(pEnvironment, u"Windows NT x86")) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  std::u16string folder = qz::PrinterDriverFolder();
  // Cuts at the last backslash: "C:\a\b\3" becomes "C:\a\b". The path must contain one, as resize
  // would throw on npos.
  folder.resize(folder.rfind(u'\\'));  // without the version folder
  DWORD bytes = DWORD((folder.size() + 1) * sizeof(WCHAR));
  *pcbNeeded = bytes;
  if (!pDriverDirectory || cbBuf < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(pDriverDirectory, folder.c_str(), bytes);
  return TRUE;
}

QZAPI BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcReturned = 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (pName && *pName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  // "FILE:" and every port a printer uses.
  std::vector<std::u16string> ports{u"FILE:"};
  for (auto& p : AllPrinters()) {
    bool known = false;
    // Ports are compared without regard to case, so printers sharing a port list it once, and a
    // printer on "file:" adds nothing.
    for (auto& q : ports) known = known || qz::EqualsNoCase(q, p->record.portName);
    if (!known) ports.push_back(p->record.portName);
  }
  size_t fixed = sizeof(PORT_INFO_1W) * ports.size();
  Packer measure(nullptr, fixed);
  for (auto& port : ports) measure.String(port);
  *pcbNeeded = DWORD(measure.size());
  if (!pPort || cbBuf < measure.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Packer fill(pPort, fixed);
  for (size_t i = 0; i < ports.size(); ++i) {
    // Packs in the order used for measuring; each record then points at its own text behind the
    // array.
    PORT_INFO_1W info{fill.String(ports[i])};
    std::memcpy(pPort + i * sizeof info, &info, sizeof info);
  }
  *pcReturned = DWORD(ports.size());
  return TRUE;
}

// The printers of the stand-in machine as they are kept in the registry, and
// registering and removing a printer.
#include <qz/userfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "Spooler.h"

namespace qz::spool {

namespace {

using reg::KeyId;
using reg::StoredValue;
using reg::Tx;

// The jobs of this process in progress, by the printer's key in upper case.
std::map<std::u16string, DWORD>& JobCounts() {
  // Callers reach the map through this function, so it is made on first use.
  static auto* m = new std::map<std::u16string, DWORD>;  // never destroyed: handles may be closed at exit
  return *m;
}

// Value names are compared without regard to case, as the registry does. The result points into
// `values` and lasts only as long as that vector stays unchanged.
const StoredValue* Find(const std::vector<StoredValue>& values, std::u16string_view name) {
  for (const StoredValue& v : values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

// Stores the text as UTF-16 with its terminating NUL, which c_str() supplies: "abc" takes (3 + 1)
// * 2 = 8 bytes. GetString takes that NUL off again.
void PutString(std::vector<StoredValue>& out, const char16_t* name, const std::u16string& s) {
  StoredValue v;
  v.name = name;
  v.type = REG_SZ;
  v.data.resize((s.size() + 1) * 2);
  std::memcpy(v.data.data(), s.c_str(), v.data.size());
  out.push_back(std::move(v));
}

void PutDword(std::vector<StoredValue>& out, const char16_t* name, DWORD d) {
  StoredValue v;
  v.name = name;
  v.type = REG_DWORD;
  v.data.resize(4);
  std::memcpy(v.data.data(), &d, 4);
  out.push_back(std::move(v));
}

// FALSE when the value is there but of the wrong shape. A string may be stored with
// or without its terminating NUL.
bool GetString(const std::vector<StoredValue>& values, const char16_t* name, std::u16string& out,
               bool* present = nullptr) {
  // An absent value is no error: `out` keeps what it held, so a field's default survives, and
  // `present` tells the two cases apart for values that must exist.
  const StoredValue* v = Find(values, name);
  if (present) *present = v != nullptr;
  if (!v) return true;
  // An odd byte count cannot be whole UTF-16 units, and it would make the copy below run past the
  // string.
  if (v->type != REG_SZ || v->data.size() % 2 != 0) return false;
  out.assign(v->data.size() / 2, u'\0');
  if (!v->data.empty()) std::memcpy(out.data(), v->data.data(), v->data.size());
  // One terminator at most is dropped. "abc" stored in 6 or in 8 bytes reads the same, while a
  // second NUL stays in the text and makes the next line refuse it.
  if (!out.empty() && out.back() == u'\0') out.pop_back();
  return out.find(u'\0') == std::u16string::npos;
}

// Follows GetString's convention: an absent value leaves `out` as it was and succeeds, and a value
// of another type or length fails.
bool GetDword(const std::vector<StoredValue>& values, const char16_t* name, DWORD& out) {
  const StoredValue* v = Find(values, name);
  if (!v) return true;
  if (v->type != REG_DWORD || v->data.size() != 4) return false;
  std::memcpy(&out, v->data.data(), 4);
  return true;
}

// Accepts a DEVMODE whose own sizes account for every stored byte. With dmSize 220 and
// dmDriverExtra 100 the value must be 320 bytes long. The first test makes sure that both size
// fields, which lie before dmFields, are there to be read.
bool ValidDevmode(const std::vector<BYTE>& dm) {
  if (dm.size() < offsetof(DEVMODEW, dmFields)) return false;
  WORD size, extra;
  // Copied out with memcpy because the stored bytes are a plain BYTE vector, not a DEVMODEW
  // object.
  std::memcpy(&size, dm.data() + offsetof(DEVMODEW, dmSize), 2);
  std::memcpy(&extra, dm.data() + offsetof(DEVMODEW, dmDriverExtra), 2);
  return size >= offsetof(DEVMODEW, dmFields) && size_t(size) + extra == dm.size();
}

// Reads the printer of a key inside a transaction: ERROR_SUCCESS, or
// ERROR_INVALID_PRINTER_NAME, ERROR_CANTREAD or the registry's error.
// The jobs of this process in progress on the printer.
DWORD ActiveJobs(const std::u16string& key) {
  // Reads the shared map without taking the lock itself; StateOf and AllPrinters hold Lock()
  // around it. The upper-case key matches the one CountJob uses, so "Laser" and "LASER" share one
  // count.
  auto it = JobCounts().find(ToUpper(key));
  return it == JobCounts().end() ? 0 : it->second;
}

// Builds a fresh state from the key's values and hands it over only when all checks pass, so on
// failure `out` stays as the caller set it. StateOf and AllPrinters both read through here.
DWORD ReadState(Tx& tx, KeyId id, const std::u16string& key, std::shared_ptr<PrinterState>& out) {
  std::vector<StoredValue> values;
  if (DWORD e = tx.Values(id, values)) return e;
  auto state = std::make_shared<PrinterState>();
  state->key = key;
  std::string why;
  if (!DecodeRecord(values, state->record, &why)) {
    AddDebugLine(u"spooler: damaged printer record " + key + u": " + Widen(why));
    return ERROR_CANTREAD;
  }
  // The name in the record must lead back to the key it is stored under. Otherwise a lookup by key
  // would return a printer with a different name.
  if (!EqualsNoCase(PrinterKey(state->record.name), key)) {
    AddDebugLine(u"spooler: the printer record " + key + u" names another printer");
    return ERROR_CANTREAD;
  }
  // The count is not part of the stored record. It belongs to this process and is added to the
  // state as it is at the time of reading.
  state->activeJobs = ActiveJobs(key);
  out = std::move(state);
  return ERROR_SUCCESS;
}

// Writes the record's values on the printer's key (made when absent) with its
// printer-data key.
DWORD WriteRecord(Tx& tx, const std::u16string& key, const PrinterRecord& record) {
  // Everything runs in the caller's transaction, and the first error is passed back for that
  // transaction to deal with. Values that EncodeRecord does not produce are left alone on the key,
  // except for the DEVMODE below.
  KeyId id = 0, data = 0;
  if (DWORD e = tx.Open(PrinterKeyPath(key), true, &id)) return e;
  for (const StoredValue& v : EncodeRecord(record))
    if (DWORD e = tx.Set(id, v)) return e;
  // EncodeRecord leaves out an empty DEVMODE, so writing the values alone would keep an older one
  // on the key. It has to be deleted here for a cleared DEVMODE to stay cleared.
  bool found = false;
  if (record.devmode.empty())
    if (DWORD e = tx.Delete(id, u"Default DevMode", &found)) return e;
  // Opens the printer-data key with creation allowed, so it exists after a successful write even
  // if nothing is stored in it yet. The id in `data` is not used further.
  return tx.Subkey(id, kPrinterDataKey, true, &data);
}

}  // namespace

// Guards the job counts and the cached states. It is recursive, so a thread that already holds it
// can call StateOf, CountJob and the like without blocking itself. The mutex is never destroyed,
// which keeps it usable while the process exits.
std::recursive_mutex& Lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

std::string SpoolerFolder() { return SystemRoot() + "/spooler"; }
std::string JobsFolder() { return SpoolerFolder() + "/jobs"; }

void MakeFolders(const std::string& path) { (void)qz::MakeUserFolder(path); }

// Turns a printer's name into the name of its registry key. A key name cannot hold a backslash, so
// each one becomes a comma: "\\server\laser" gives ",,server,laser". The empty result means the
// name is unusable (empty, too long or with a NUL inside), and callers must test for it before
// building a path.
std::u16string PrinterKey(std::u16string_view printerName) {
  if (printerName.empty() || printerName.size() >= MAX_PRINTER_NAME ||
      printerName.find(u'\0') != std::u16string_view::npos)
    return {};
  std::u16string key(printerName);
  std::replace(key.begin(), key.end(), u'\\', u',');
  return key;
}

std::u16string PrinterKeyPath(std::u16string_view key) { return std::u16string(kPrintersKey) + u"\\" + std::u16string(key); }

// Fills a record from stored values. Fields whose value is absent keep what `r` held before, so
// callers pass a fresh record to get the defaults. After a failure `r` may be partly filled and
// should be thrown away, as RegisterPrinter does. `why` may be null.
bool DecodeRecord(const std::vector<StoredValue>& values, PrinterRecord& r, std::string* why) {
  bool hasName = false, hasDriver = false, hasPort = false;
  // The chain stops at the first value of the wrong shape. Only name, driver and port ask whether
  // they were present; the others may be missing.
  bool ok = GetString(values, u"Name", r.name, &hasName) &&
            GetString(values, u"Printer Driver", r.driverName, &hasDriver) &&
            GetString(values, u"Model", r.modelName) && GetString(values, u"Port", r.portName, &hasPort) &&
            GetString(values, u"Share Name", r.shareName) && GetString(values, u"Description", r.comment) &&
            GetString(values, u"Location", r.location) && GetString(values, u"Separator File", r.sepFile) &&
            GetString(values, u"Parameters", r.parameters) &&
            GetString(values, u"Print Processor", r.printProcessor) && GetString(values, u"Datatype", r.datatype) &&
            GetDword(values, u"Attributes", r.attributes) && GetDword(values, u"Priority", r.priority) &&
            GetDword(values, u"Default Priority", r.defaultPriority) &&
            GetDword(values, u"StartTime", r.startTime) && GetDword(values, u"UntilTime", r.untilTime) &&
            GetDword(values, u"Status", r.status);
  if (!ok) {
    if (why) *why = "a value of the wrong type";
    return false;
  }
  // GetString succeeds for an absent value, so presence has to be checked separately. An empty
  // driver or port is accepted here as long as it is stored; an empty name is not.
  if (!hasName || !hasDriver || !hasPort || r.name.empty()) {
    if (why) *why = "name, driver or port missing";
    return false;
  }
  r.devmode.clear();
  // A damaged DEVMODE does not cost the whole printer: the record is still read, with an empty
  // DEVMODE. Since WriteRecord deletes the value when the DEVMODE is empty, the next save of that
  // record also clears the damaged bytes.
  if (const StoredValue* dm = Find(values, u"Default DevMode")) {
    if (dm->type == REG_BINARY && ValidDevmode(dm->data))
      r.devmode = dm->data;
    else
      AddDebugLine(u"spooler: the stored default DEVMODE of " + r.name + u" is damaged and was left out");
  }
  return true;
}

// The counterpart of DecodeRecord: value names and types must agree in both, or a field is lost or
// the record is refused on the next read. Empty strings are written too, so a cleared field
// replaces its old value.
std::vector<StoredValue> EncodeRecord(const PrinterRecord& r) {
  std::vector<StoredValue> out;
  PutString(out, u"Name", r.name);
  PutString(out, u"Printer Driver", r.driverName);
  PutString(out, u"Model", r.modelName);
  PutString(out, u"Port", r.portName);
  PutString(out, u"Share Name", r.shareName);
  PutString(out, u"Description", r.comment);
  PutString(out, u"Location", r.location);
  PutString(out, u"Separator File", r.sepFile);
  PutString(out, u"Parameters", r.parameters);
  PutString(out, u"Print Processor", r.printProcessor);
  PutString(out, u"Datatype", r.datatype);
  PutDword(out, u"Attributes", r.attributes);
  PutDword(out, u"Priority", r.priority);
  PutDword(out, u"Default Priority", r.defaultPriority);
  PutDword(out, u"StartTime", r.startTime);
  PutDword(out, u"UntilTime", r.untilTime);
  PutDword(out, u"Status", r.status);
  // Left out when empty, because ValidDevmode would refuse zero bytes and DecodeRecord would
  // report damage at each read.
  if (!r.devmode.empty()) out.push_back(StoredValue{u"Default DevMode", REG_BINARY, r.devmode});
  return out;
}

namespace {

// The printers read, as read, by key: a job asks for its printer a hundred times
// while the database stays as it was.
std::map<std::u16string, std::pair<std::uint64_t, std::shared_ptr<const PrinterState>>>& ReadStates() {
  static auto* states = new std::map<std::u16string, std::pair<std::uint64_t, std::shared_ptr<const PrinterState>>>;
  return *states;
}

}  // namespace

// Returns a shared, read-only snapshot of the printer, or null with the reason in `error`, which
// may be null. The snapshot comes from ReadStates while the registry's epoch is unchanged and is
// read anew otherwise. A caller may keep it: later changes make new states and do not alter this
// one.
std::shared_ptr<const PrinterState> StateOf(const std::u16string& key, DWORD* error) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::shared_ptr<const PrinterState> state;
  // The empty key, PrinterKey's answer to an unusable name, is turned away first. It would
  // otherwise lead to the path of the printers key with nothing after the backslash.
  DWORD err = key.empty() ? DWORD(ERROR_INVALID_PRINTER_NAME) : reg::Transact(false, [&](Tx& tx) -> LSTATUS {
    const std::uint64_t epoch = tx.Epoch();
    auto& states = ReadStates();
    // An entry counts only for the epoch it was read at. Epoch 0 is treated as unknown: nothing is
    // taken from the cache then, and nothing is put into it below.
    if (auto known = states.find(key); epoch != 0 && known != states.end() && known->second.first == epoch) {
      // Shared as read; a copy only when this process's jobs on it changed since.
      auto& kept = known->second.second;
      // The job count can change without the registry changing, so the epoch alone does not show
      // that the state is current. `kept` refers to the pointer in the map, so the new copy
      // replaces the cached one while earlier holders keep theirs. With 0 jobs cached and 1 now,
      // one copy is made and then shared until the count moves again.
      if (const DWORD jobs = ActiveJobs(key); kept->activeJobs != jobs) {
        auto now = std::make_shared<PrinterState>(*kept);
        now->activeJobs = jobs;
        kept = now;
      }
      state = kept;
      return ERROR_SUCCESS;
    }
    KeyId id = 0;
    if (LSTATUS e = tx.Open(PrinterKeyPath(key), false, &id)) return e;
    // With creation off, an absent key shows as id 0 and not as an error code, so it is tested
    // separately.
    if (!id) return ERROR_INVALID_PRINTER_NAME;
    std::shared_ptr<PrinterState> read;
    const LSTATUS e = LSTATUS(ReadState(tx, id, key, read));
    state = std::move(read);
    if (e == ERROR_SUCCESS && epoch != 0) {
      // Keeps the cache at 64 entries at most by emptying it whole. States still held by callers
      // live on through their shared pointers.
      if (states.size() >= 64) states.clear();
      states[key] = {epoch, state};
    }
    return e;
  });
  if (err != ERROR_SUCCESS) {
    if (error) *error = err;
    return nullptr;
  }
  return state;
}

// Writes under the key in the state, not one made from the record's name. If the name was changed
// so that it no longer leads to that key, ReadState will refuse the record afterwards.
DWORD SaveRecord(const PrinterState& state) {
  return reg::Transact(true, [&](Tx& tx) -> LSTATUS { return LSTATUS(WriteRecord(tx, state.key, state.record)); });
}

// Reads each printer from the registry without using the cache, so the states returned belong to
// the caller, who may change them without touching a snapshot StateOf has handed out. The whole
// walk runs in one transaction.
std::vector<std::shared_ptr<PrinterState>> AllPrinters() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::vector<std::shared_ptr<PrinterState>> out;
  reg::Transact(false, [&](Tx& tx) -> LSTATUS {
    KeyId printers = 0;
    std::vector<std::u16string> keys;
    if (LSTATUS e = tx.Open(kPrintersKey, false, &printers)) return e;
    if (LSTATUS e = tx.Subkeys(printers, keys)) return e;
    for (const std::u16string& key : keys) {
      KeyId id = 0;
      std::shared_ptr<PrinterState> state;
      if (LSTATUS e = tx.Subkey(printers, key, false, &id)) return e;
      // A damaged record, or a key that is gone, is skipped so that it does not hide the other
      // printers. ReadState has already written the debug line.
      if (id && ReadState(tx, id, key, state) == ERROR_SUCCESS) out.push_back(std::move(state));
    }
    return ERROR_SUCCESS;
  });
  // Sorted by the printer's name without regard to case, so the result does not depend on the
  // order in which the registry lists the keys.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return ToUpper(a->record.name) < ToUpper(b->record.name);
  });
  return out;
}

// Only the sign of `delta` matters: a positive value adds one job, any other takes one away.
void CountJob(const std::u16string& key, int delta) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  DWORD& n = JobCounts()[ToUpper(key)];
  if (delta > 0)
    ++n;
  else if (n > 0)
    --n;
}

}  // namespace qz::spool

namespace qz {

using namespace spool;

namespace {

}  // namespace

// Returns the problem as text for the user, or an empty string when the name is acceptable.
// RegisterPrinter uses just the yes or no of it. The first offending character is the one
// reported.
std::string PrinterNameProblem(std::u16string_view name) {
  if (name.empty()) return "a printer's name is not empty";
  // The limit counts UTF-16 units and includes the terminating NUL, so the longest name allowed is
  // one less than MAX_PRINTER_NAME.
  if (name.size() >= MAX_PRINTER_NAME)
    return "a printer's name has at most " + std::to_string(MAX_PRINTER_NAME - 1) + " characters (this one has " +
           std::to_string(name.size()) + ")";
  // Characters counted as a person counts them: a pair of surrogates is one.
  size_t character = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    // The second half of a surrogate pair does not advance the count. In "A", a surrogate pair and
    // ",", the comma is the fourth unit but is reported as character 3. A low surrogate without a
    // high one before it counts by itself.
    if (c < 0xDC00 || c > 0xDFFF || i == 0 || name[i - 1] < 0xD800 || name[i - 1] > 0xDBFF) ++character;
    const std::string at = "character " + std::to_string(character);
    if (c < 0x20 || c == 0x7F)
      return "a printer's name holds no control characters (" + at + " is " +
             (c == u'\n' ? std::string("a line break") : "code " + std::to_string(unsigned(c))) + ")";
    // The comma is refused because PrinterKey writes it for a backslash: "a,b" and "a\b" would end
    // up under the same key. The characters tested are all ASCII, so the cast to char in the
    // message loses nothing.
    if (c == u',' || c == u'\\' || c == u'!')
      return "a printer's name holds none of \",\", \"\\\" and \"!\" (" + at + " is \"" + std::string(1, char(c)) +
             "\")";
  }
  return {};
}

std::u16string PrinterDriverFolder() {
  return u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3";
}

// Installs a printer or updates the one already there; failures are reported through SetLastError.
// `before`, when given, tells what was registered earlier and is reset first, so it holds nothing
// stale after an early return.
bool RegisterPrinter(const PrinterSetup& setup, RegisteredPrinter* before) {
  if (before) *before = RegisteredPrinter{};
  if (!PrinterNameProblem(setup.printerName).empty() || PrinterKey(setup.printerName).empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  if (setup.driverName.empty() || setup.portName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Taken before the transaction starts, the same order as in StateOf, AllPrinters and
  // RemovePrinter. Taking them in the opposite order elsewhere would risk a deadlock.
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const std::u16string key = PrinterKey(setup.printerName);
  DWORD err = reg::Transact(true, [&](reg::Tx& tx) -> LSTATUS {
    reg::KeyId id = 0;
    if (LSTATUS e = tx.Open(PrinterKeyPath(key), false, &id)) return e;
    // A printer already registered keeps its other values and its printer data; a
    // damaged record is written anew.
    PrinterRecord r;
    // For a new printer the id is 0, the record keeps its defaults, and only the fields from the
    // setup are filled in below.
    std::vector<reg::StoredValue> values;
    if (id) {
      if (LSTATUS e = tx.Values(id, values)) return e;
      if (!DecodeRecord(values, r, nullptr)) {
        AddDebugLine(u"spooler: the damaged printer record " + key + u" is written anew");
        // DecodeRecord may have filled some fields before it failed, so the record is reset to
        // keep half of a damaged one from being written back. `before` then reports an existing
        // printer with an empty name and port.
        r = PrinterRecord{};
      }
    }
    // One printer whatever the case of its name: it keeps the name it was installed with.
    if (id && before) *before = RegisteredPrinter{true, r.name, r.portName};
    // Registering "LASER" over an installed "Laser" keeps "Laser". A new or damaged record has an
    // empty name, differs from the setup's and so takes it.
    if (!EqualsNoCase(r.name, setup.printerName)) r.name = setup.printerName;
    // These four fields follow the setup at each registration. The rest, such as share name,
    // priority and DEVMODE, keep the values that were read.
    r.driverName = setup.driverName;
    r.modelName = setup.modelName;
    r.portName = setup.portName;
    r.attributes = setup.attributes;
    return LSTATUS(WriteRecord(tx, key, r));
  });
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  return true;
}

// Deletes the printer's key with everything below it, its printer data included. An unknown
// printer fails with ERROR_INVALID_PRINTER_NAME and does not pass as already removed.
bool RemovePrinter(std::u16string_view printerName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const std::u16string key = PrinterKey(printerName);
  DWORD err = key.empty() ? DWORD(ERROR_INVALID_PRINTER_NAME) : reg::Transact(true, [&](reg::Tx& tx) -> LSTATUS {
    reg::KeyId id = 0;
    if (LSTATUS e = tx.Open(PrinterKeyPath(key), false, &id)) return e;
    if (!id) return ERROR_INVALID_PRINTER_NAME;
    return tx.DeleteTree(id);
  });
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  // Done only after the deletion succeeded, so a failed removal keeps its count. A printer
  // registered later under the same name starts with no jobs.
  JobCounts().erase(ToUpper(key));
  return true;
}

// False for a port that names its own output file, that is, one starting with "FILE:" in any case.
// The bare "FILE:" counts as such a port too.
bool PortGathersJobs(std::u16string_view portName) {
  return !(portName.size() >= 5 && EqualsNoCase(portName.substr(0, 5), u"FILE:"));
}

// Gives the host path a port's output goes to. "FILE:C:\out.prn" yields the host's path for
// "C:\out.prn", and the bare "FILE:" yields an empty string, so callers must expect one. "LPT1:"
// yields "LPT1.prn" in the spooler's ports folder.
std::string PortOutputPath(std::u16string_view portName) {
  if (!PortGathersJobs(portName)) {
    std::u16string_view path = portName.substr(5);
    return path.empty() ? std::string() : HostPath(path);
  }
  std::u16string_view base = portName;
  if (!base.empty() && base.back() == u':') base.remove_suffix(1);
  std::string file;
  // Anything but ASCII letters, digits, "-", "_" and "." becomes "_". A slash or backslash in the
  // port's name therefore cannot lead out of the ports folder: "net/a b" turns into "net_a_b".
  for (char16_t c : base) {
    bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                 c == u'_' || c == u'.';
    file += plain ? char(c) : '_';
  }
  // An empty port name, or ":" alone, leaves nothing over and would give a file called just
  // ".prn".
  if (file.empty()) file.push_back('_');
  std::string path = SpoolerFolder();
  path += "/ports/";
  path += file;
  path += ".prn";
  return path;
}

// Like PrinterNameProblem, returns a message or an empty string. It looks for control characters
// first, then checks that the output file's name leaves room for the longer name of the record
// kept beside it.
std::string PortNameProblem(std::u16string_view portName) {
  // A port's name goes into lines the system writes and reads back (its listings, its
  // messages): a control character would start a line of its own there.
  const auto control = std::find_if(portName.begin(), portName.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
  // `at` counts UTF-16 units, so unlike in PrinterNameProblem a surrogate pair before the control
  // character counts as two.
  if (const size_t at = size_t(control - portName.begin()); control != portName.end())
    return "a port's name holds no control characters (character " + std::to_string(at + 1) + " is " +
           (portName[at] == u'\n' ? std::string("a line break") : "code " + std::to_string(unsigned(portName[at]))) +
           ")";
  // The file's name alone, without the root (which need not be known yet): a port
  // file's last component, or the name a port's jobs file takes in spooler/ports.
  std::string name;
  if (portName.size() >= 5 && EqualsNoCase(portName.substr(0, 5), u"FILE:")) {
    const std::u16string_view path = portName.substr(5);
    // Both kinds of slash end a folder, so "FILE:C:\out\a.prn" and "FILE:C:/out/a.prn" both give
    // "a.prn".
    const size_t slash = path.find_last_of(u"/\\");
    name = Narrow(std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1)));
  } else {
    const std::string path = PortOutputPath(portName);
    name = path.substr(path.rfind('/') + 1);
  }
  // The bare "FILE:" or a path ending in a slash has no file name to measure, and no problem is
  // reported for it.
  if (name.empty()) return {};
  // The record's name is the longer of the two, so it is the one held against NAME_MAX. The
  // message subtracts the extra length: with a limit of 255 and a record name 8 bytes longer than
  // the file's, the file's name may have 247 bytes.
  const size_t longest = spool::AppendRecordName(name).size();
  if (longest <= NAME_MAX) return {};
  return "its jobs' file name (" + std::to_string(name.size()) + " bytes) leaves no room for the record the " +
         "spooler keeps beside it (" + std::to_string(longest) + " bytes with it, and a name is at most " +
         std::to_string(NAME_MAX) + "): the file's name may have " +
         std::to_string(NAME_MAX - (longest - name.size())) + " bytes at most";
}

// Drops what the process remembers and leaves the registry alone, so the printers stay registered
// and are read anew on the next StateOf. The driver modules are released before the lock is taken,
// not under it.
void ResetSpoolerCache() {
  ReleaseDriverModules();
  std::lock_guard<std::recursive_mutex> guard(Lock());
  JobCounts().clear();
  ReadStates().clear();
  ClearWriteFaults();
}

}  // namespace qz

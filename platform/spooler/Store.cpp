// The printers of the stand-in machine as they are stored under the system root,
// their cached state, and installing a printer that uses this driver.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "Spooler.h"

namespace qz::spool {

namespace {

struct Cache {
  std::map<std::string, std::shared_ptr<PrinterState>> printers;  // by folder
};
Cache& TheCache() {
  static auto* c = new Cache;  // never destroyed: handles may be closed at exit
  return *c;
}

const char* const kRecordFile = "/printer.qzv";
const char* const kDataFile = "/data.qzv";

bool IsFolder(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PutString(std::vector<Value>& out, const char16_t* name, const std::u16string& s) {
  Value v;
  v.name = name;
  v.type = REG_SZ;
  v.data.resize(s.size() * 2);
  if (!s.empty()) std::memcpy(v.data.data(), s.data(), s.size() * 2);
  out.push_back(std::move(v));
}

void PutDword(std::vector<Value>& out, const char16_t* name, DWORD d) {
  Value v;
  v.name = name;
  v.type = REG_DWORD;
  v.data.resize(4);
  std::memcpy(v.data.data(), &d, 4);
  out.push_back(std::move(v));
}

// FALSE when the value is there but of the wrong shape.
bool GetString(const std::vector<Value>& values, const char16_t* name, std::u16string& out, bool* present = nullptr) {
  const Value* v = FindValue(values, name);
  if (present) *present = v != nullptr;
  if (!v) return true;
  if (v->type != REG_SZ || v->data.size() % 2 != 0) return false;
  out.assign(v->data.size() / 2, u'\0');
  if (!v->data.empty()) std::memcpy(out.data(), v->data.data(), v->data.size());
  return out.find(u'\0') == std::u16string::npos;
}

bool GetDword(const std::vector<Value>& values, const char16_t* name, DWORD& out) {
  const Value* v = FindValue(values, name);
  if (!v) return true;
  if (v->type != REG_DWORD || v->data.size() != 4) return false;
  std::memcpy(&out, v->data.data(), 4);
  return true;
}

bool ValidDevmode(const std::vector<BYTE>& dm) {
  if (dm.size() < offsetof(DEVMODEW, dmFields)) return false;
  WORD size, extra;
  std::memcpy(&size, dm.data() + offsetof(DEVMODEW, dmSize), 2);
  std::memcpy(&extra, dm.data() + offsetof(DEVMODEW, dmDriverExtra), 2);
  return size >= offsetof(DEVMODEW, dmFields) && size_t(size) + extra == dm.size();
}

DWORD LoadState(const std::string& folder, std::shared_ptr<PrinterState>& out) {
  std::vector<Value> values;
  DWORD err = LoadValues(folder + kRecordFile, values);
  if (err == ERROR_FILE_NOT_FOUND) return ERROR_INVALID_PRINTER_NAME;
  if (err != ERROR_SUCCESS) return ERROR_CANTREAD;
  auto state = std::make_shared<PrinterState>();
  state->folder = folder;
  std::string why;
  if (!DecodeRecord(values, state->record, &why)) {
    AddDebugLine(u"spooler: damaged printer record " + Widen(folder) + u": " + Widen(why));
    return ERROR_CANTREAD;
  }
  size_t slash = folder.rfind('/');
  if (PrinterKey(state->record.name) != folder.substr(slash + 1)) {
    AddDebugLine(u"spooler: printer record " + Widen(folder) + u" names another printer");
    return ERROR_CANTREAD;
  }
  out = std::move(state);
  return ERROR_SUCCESS;
}

DWORD LastErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return ERROR_CANTWRITE;
  }
}

bool ValidPrinterName(std::u16string_view name) {
  if (name.empty() || name.size() >= MAX_PRINTER_NAME) return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u',' || c == u'\\' || c == u'!') return false;
  return !PrinterKey(name).empty();
}

bool PlaceFile(const std::string& from, const std::string& to) {
  ::unlink(to.c_str());
  if (::symlink(from.c_str(), to.c_str()) == 0) return true;
  // A file system without links: copy.
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

std::recursive_mutex& Lock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

std::string SpoolerFolder() { return SystemRoot() + "/spooler"; }
std::string PrintersFolder() { return SpoolerFolder() + "/printers"; }
std::string JobsFolder() { return SpoolerFolder() + "/jobs"; }

void MakeFolders(const std::string& path) {
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0777);
    if (pos == std::string::npos) break;
  }
}

std::string PrinterKey(std::u16string_view printerName) {
  if (printerName.empty() || printerName.find(u'\0') != std::u16string_view::npos) return {};
  std::string utf8 = Narrow(ToUpper(printerName));
  std::string key;
  static const char hex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                 c == '-' || c == '_' || (c == '.' && i != 0);
    if (plain) {
      key += char(c);
    } else {
      key += '%';
      key += hex[c >> 4];
      key += hex[c & 15];
    }
  }
  return key.size() <= 240 ? key : std::string();
}

bool DecodeRecord(const std::vector<Value>& values, PrinterRecord& r, std::string* why) {
  bool hasName = false, hasDriver = false, hasPort = false;
  bool ok = GetString(values, u"Name", r.name, &hasName) && GetString(values, u"Driver", r.driverName, &hasDriver) &&
            GetString(values, u"Model", r.modelName) && GetString(values, u"Port", r.portName, &hasPort) &&
            GetString(values, u"ShareName", r.shareName) && GetString(values, u"Comment", r.comment) &&
            GetString(values, u"Location", r.location) && GetString(values, u"SepFile", r.sepFile) &&
            GetString(values, u"Parameters", r.parameters) &&
            GetString(values, u"PrintProcessor", r.printProcessor) && GetString(values, u"Datatype", r.datatype) &&
            GetDword(values, u"Attributes", r.attributes) && GetDword(values, u"Priority", r.priority) &&
            GetDword(values, u"DefaultPriority", r.defaultPriority) &&
            GetDword(values, u"StartTime", r.startTime) && GetDword(values, u"UntilTime", r.untilTime) &&
            GetDword(values, u"Status", r.status);
  if (!ok) {
    if (why) *why = "a field of the wrong type";
    return false;
  }
  if (!hasName || !hasDriver || !hasPort || r.name.empty()) {
    if (why) *why = "name, driver or port missing";
    return false;
  }
  r.devmode.clear();
  if (const Value* dm = FindValue(values, u"DevMode")) {
    if (dm->type == REG_BINARY && ValidDevmode(dm->data))
      r.devmode = dm->data;
    else
      AddDebugLine(u"spooler: the stored default DEVMODE of " + r.name + u" is damaged and was left out");
  }
  return true;
}

std::vector<Value> EncodeRecord(const PrinterRecord& r) {
  std::vector<Value> out;
  PutString(out, u"Name", r.name);
  PutString(out, u"Driver", r.driverName);
  PutString(out, u"Model", r.modelName);
  PutString(out, u"Port", r.portName);
  PutString(out, u"ShareName", r.shareName);
  PutString(out, u"Comment", r.comment);
  PutString(out, u"Location", r.location);
  PutString(out, u"SepFile", r.sepFile);
  PutString(out, u"Parameters", r.parameters);
  PutString(out, u"PrintProcessor", r.printProcessor);
  PutString(out, u"Datatype", r.datatype);
  PutDword(out, u"Attributes", r.attributes);
  PutDword(out, u"Priority", r.priority);
  PutDword(out, u"DefaultPriority", r.defaultPriority);
  PutDword(out, u"StartTime", r.startTime);
  PutDword(out, u"UntilTime", r.untilTime);
  PutDword(out, u"Status", r.status);
  if (!r.devmode.empty()) out.push_back(Value{u"DevMode", REG_BINARY, r.devmode});
  return out;
}

std::string FolderOf(std::u16string_view printerName) {
  std::string key = PrinterKey(printerName);
  return key.empty() ? std::string() : PrintersFolder() + "/" + key;
}

std::shared_ptr<PrinterState> StateOf(const std::string& folder, DWORD* error) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  auto& printers = TheCache().printers;
  if (auto it = printers.find(folder); it != printers.end()) return it->second;
  std::shared_ptr<PrinterState> state;
  DWORD err = folder.empty() ? ERROR_INVALID_PRINTER_NAME : LoadState(folder, state);
  if (err != ERROR_SUCCESS) {
    if (error) *error = err;
    return nullptr;
  }
  printers[folder] = state;
  return state;
}

DWORD SaveRecord(PrinterState& state) {
  MakeFolders(state.folder);
  return SaveValues(state.folder + kRecordFile, EncodeRecord(state.record));
}

DWORD LoadData(PrinterState& state) {
  if (state.dataLoaded) return state.dataError;
  DWORD err = LoadValues(state.folder + kDataFile, state.data);
  state.dataLoaded = true;
  state.dataError = err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
  return state.dataError;
}

DWORD SaveData(PrinterState& state) {
  if (state.dataError != ERROR_SUCCESS) {
    // The stored data could not be read: keep the damaged file aside and start anew.
    std::string path = state.folder + kDataFile;
    std::string aside = path + ".damaged";
    for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".damaged" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return ERROR_CANTWRITE;
    AddDebugLine(u"spooler: damaged printer data of " + state.record.name + u" kept as " + Widen(aside));
    state.dataError = ERROR_SUCCESS;
  }
  return SaveValues(state.folder + kDataFile, state.data);
}

std::vector<std::shared_ptr<PrinterState>> AllPrinters() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::vector<std::shared_ptr<PrinterState>> out;
  std::string folder = PrintersFolder();
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !IsFolder(folder + "/" + name)) continue;
    DWORD err = 0;
    if (auto state = StateOf(folder + "/" + name, &err)) out.push_back(std::move(state));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return ToUpper(a->record.name) < ToUpper(b->record.name);
  });
  return out;
}

}  // namespace qz::spool

namespace qz {

using namespace spool;

std::u16string PrinterDriverFolder() {
  return u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3";
}

std::u16string InstallDriverFiles(const std::string& builtFolder) {
  const std::u16string driverFolder = PrinterDriverFolder();
  std::string target = HostPath(driverFolder);
  MakeFolders(target);
  DIR* d = ::opendir(builtFolder.c_str());
  if (!d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  DWORD error = ERROR_SUCCESS;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string from = builtFolder + "/" + name;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!PlaceFile(from, target + "/" + name)) {
      error = LastErrorFromErrno(errno);
      AddDebugLine(u"spooler: cannot place " + Widen(from) + u" in the driver folder");
    }
  }
  ::closedir(d);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return {};
  }
  return driverFolder;
}

bool RegisterPrinter(const PrinterSetup& setup) {
  if (!ValidPrinterName(setup.printerName)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  if (setup.driverName.empty() || setup.portName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string folder = FolderOf(setup.printerName);
  DWORD err = 0;
  std::shared_ptr<PrinterState> state = StateOf(folder, &err);
  if (!state) {
    if (err == ERROR_CANTREAD) {
      // A damaged record is replaced; the old file is kept aside and the printer data stays.
      std::string path = folder + kRecordFile;
      ::rename(path.c_str(), (path + ".damaged").c_str());
    }
    state = std::make_shared<PrinterState>();
    state->folder = folder;
    state->record.name = setup.printerName;
  }
  PrinterRecord& r = state->record;
  r.driverName = setup.driverName;
  r.modelName = setup.modelName;
  r.portName = setup.portName;
  r.attributes = setup.attributes;
  err = SaveRecord(*state);
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return false;
  }
  TheCache().printers[folder] = state;
  return true;
}

bool RemovePrinter(std::u16string_view printerName) {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  std::string folder = FolderOf(printerName);
  if (folder.empty() || !IsFolder(folder)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  TheCache().printers.erase(folder);
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(folder.c_str());
  return true;
}

bool InstallPrinter(const std::string& builtFolder, const PrinterSetup& setup) {
  if (InstallDriverFiles(builtFolder).empty()) return false;
  return RegisterPrinter(setup);
}

std::string PortOutputPath(std::u16string_view portName) {
  if (portName.size() >= 5 && EqualsNoCase(portName.substr(0, 5), u"FILE:")) {
    std::u16string_view path = portName.substr(5);
    return path.empty() ? std::string() : HostPath(path);
  }
  std::u16string_view base = portName;
  if (!base.empty() && base.back() == u':') base.remove_suffix(1);
  std::string file;
  for (char16_t c : base) {
    bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                 c == u'_' || c == u'.';
    file += plain ? char(c) : '_';
  }
  if (file.empty()) file = "_";
  return SpoolerFolder() + "/ports/" + file + ".prn";
}

void ResetSpoolerCache() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  TheCache().printers.clear();
  ClearWriteFaults();
}

}  // namespace qz

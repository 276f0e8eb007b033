// Module loading: Windows module names and paths to shared objects, exports
// found through each module's export table, entry-point calls at attach and
// detach, reference counts shared by every module of the process.
#include <algorithm>
#include <commctrl.h>
#include <compstui.h>
#include <prsht.h>
#include <qz/exports.h>
#include <qz/machineroot.h>
#include <qz/platform.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace qz {
void AddDebugLine(std::u16string line);  // system.cpp

struct Module : HandleObject {
  void* dl = nullptr;              // dlopen handle (the program's own for the executable)
  std::string hostPath;            // as opened, so a linked module lives in its link's folder
  const void* base = nullptr;      // load address, to find a module by a code address
  const QzExportEntry* exports = nullptr;
  const QzResourceEntry* resources = nullptr;
  int references = 0;
  bool attached = false;           // DllMain saw DLL_PROCESS_ATTACH
  bool isProgram = false;
  bool keptToExit = false;         // freed while the process was ending (EndingProcess)
};

namespace {

std::recursive_mutex& LoaderLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

struct Loaded {
  HMODULE handle;
  std::shared_ptr<Module> module;
};
std::vector<Loaded>& LoadedModules() {
  static auto* v = new std::vector<Loaded>;
  return *v;
}
// Set once the process has begun to end (EndingProcess): the modules freed from then
// on stay loaded, and are detached when the process exits.
bool g_ending = false;

// At exit: the modules kept since the process began to end are detached, the last
// freed first. Their files are not unmapped: the end of the process does that for
// every mapping at once, and their static objects are destroyed as the program's are.
// A detach may free another module, which is then detached in turn.
void DetachKeptModules() {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  for (;;) {
    auto& v = LoadedModules();
    auto it = std::find_if(v.rbegin(), v.rend(),
                           [](const Loaded& l) { return l.module->keptToExit && l.module->references == 0; });
    if (it == v.rend()) return;
    const HMODULE h = it->handle;
    auto m = it->module;
    m->keptToExit = false;
    if (m->attached)
      if (auto entry = qz::ProcAs<PDLLMAIN>(GetProcAddress(h, "DllMain"))) entry(h, DLL_PROCESS_DETACH, nullptr);
    // The detach may have loaded and freed other modules, moving the table's entries.
    auto& now = LoadedModules();
    now.erase(std::remove_if(now.begin(), now.end(), [h](const Loaded& l) { return l.handle == h; }), now.end());
    FreeHandle(h, HandleKind::Module);
  }
}

std::vector<std::string>& ExtraSearchPaths() {
  static auto* v = [] {
    auto* paths = new std::vector<std::string>;
    if (const char* env = std::getenv("QZ_MODULE_PATH")) {
      std::string all = env;
      size_t start = 0;
      while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) paths->push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
    return paths;
  }();
  return *v;
}

// The file the process was started from, read once: the loader asks for it at every
// load, and it names the same file for the life of the process.
const std::string& ProgramPath() {
  static const std::string* path = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return new std::string(n > 0 ? std::string(buf, size_t(n)) : std::string());
  }();
  return *path;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

const void* BaseOf(const void* addr) {
  Dl_info info;
  return dladdr(addr, &info) ? info.dli_fbase : nullptr;
}

bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int FirstObject(dl_phdr_info* info, size_t, void* out) {
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      *static_cast<const void**>(out) =
          reinterpret_cast<const void*>((info->dlpi_addr + info->dlpi_phdr[i].p_vaddr) & ~ElfW(Addr)(0xfff));
      break;
    }
  return 1;  // the first object listed is the program
}

const void* ProgramBase() {
  static const void* base = [] {
    const void* b = nullptr;
    dl_iterate_phdr(FirstObject, &b);
    return b;
  }();
  return base;
}

HMODULE ProgramModule() {
  static HMODULE h = [] {
    auto m = std::make_shared<Module>();
    m->dl = dlopen(nullptr, RTLD_NOW);
    m->hostPath = ProgramPath();
    m->isProgram = true;
    m->references = 1;
    m->exports = static_cast<const QzExportEntry*>(dlsym(m->dl, QZ_EXPORT_TABLE_SYMBOL));
    m->resources = static_cast<const QzResourceEntry*>(dlsym(m->dl, QZ_RESOURCE_TABLE_SYMBOL));
    // The program's own tables, when it has them, must be its own and not a library's.
    if (m->exports && BaseOf(m->exports) != ProgramBase()) m->exports = nullptr;
    if (m->resources && BaseOf(m->resources) != ProgramBase()) m->resources = nullptr;
    m->base = ProgramBase();
    HMODULE handle = static_cast<HMODULE>(AllocHandle(HandleKind::Module, m));
    return handle;
  }();
  return h;
}

std::shared_ptr<Module> Find(HMODULE h) { return Lookup<Module>(h, HandleKind::Module); }

std::shared_ptr<Module> ResolveModule(HMODULE h) { return h ? Find(h) : Find(ProgramModule()); }

// The host file a module name loads, in the safe search order: the calling module's
// folder, the program's folder, the system folders, then the folders the program
// itself added (AddModuleSearchPath, QZ_MODULE_PATH). Never the current folder and
// never PATH: a file planted there must not run inside a print. Each folder is looked
// at only when the ones before it have no such file. Empty when none has.
std::string FindModuleFile(std::u16string_view name, const void* caller) {
  if (name.find_first_of(u"\\/:") != std::u16string_view::npos) {
    std::string path = HostModulePath(name);
    return IsFile(path) ? path : std::string();
  }
  auto in = [name](const std::string& folder) {
    std::string path = HostModulePath(WindowsPath(folder) + u"\\" + std::u16string(name));
    return IsFile(path) ? path : std::string();
  };
  std::string path;
  if (HMODULE callerModule = ModuleFromAddress(caller))
    if (auto m = Find(callerModule)) path = in(FolderOf(m->hostPath));
  if (path.empty()) path = in(FolderOf(ProgramPath()));
  if (path.empty()) path = in(HostPath(SystemDirectory()));
  if (path.empty()) path = in(HostPath(WindowsDirectory()));
  for (const auto& p : ExtraSearchPaths())
    if (path.empty() && !p.empty() && p[0] == '/') path = in(p);  // a relative folder would be the current one's
  return path;
}

// The host libraries a new module brought in (its own dependencies, which are never
// modules) stay loaded from then on, as the program's own libraries do: unloaded with
// the module, they would only be mapped and relocated again at its next load. A
// module among them keeps the ordinary lifetime.
void PinHostLibraries(void* dl) {
  link_map* lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) return;
  for (const link_map* dep = lm->l_next; dep != nullptr; dep = dep->l_next) {
    if (dep->l_name == nullptr || dep->l_name[0] == 0) continue;
    void* h = dlopen(dep->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (h == nullptr) continue;
    Dl_info info;
    const void* table = dlsym(h, QZ_EXPORT_TABLE_SYMBOL);
    const bool isModule = table && dladdr(table, &info) && std::strcmp(info.dli_fname, dep->l_name) == 0;
    if (!isModule)
      if (void* pinned = dlopen(dep->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
    dlclose(h);
  }
}

}  // namespace

HMODULE ModuleFromAddress(const void* address) {
  const void* base = BaseOf(address);
  if (!base) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  for (const auto& l : LoadedModules())
    if (l.module->base == base) return l.handle;
  if (base == ProgramBase()) return ProgramModule();
  return nullptr;
}

void AddModuleSearchPath(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  ExtraSearchPaths().push_back(folder);
}

void EndingProcess() {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  if (g_ending) return;
  g_ending = true;
  std::atexit(DetachKeptModules);
}

const QzResourceEntry* ModuleResources(HMODULE h) {
  auto m = ResolveModule(h);
  return m ? m->resources : nullptr;
}

namespace {

// System libraries whose functions the platform itself carries: programs load them by
// name and bind their functions with GetProcAddress, as they would on Windows. A file of
// the same name found on the search path comes first.
const QzExportEntry kComctl32Exports[] = {
    {"PropertySheetW", 0, reinterpret_cast<void*>(&PropertySheetW)},
    {"CreatePropertySheetPageW", 0, reinterpret_cast<void*>(&CreatePropertySheetPageW)},
    {"DestroyPropertySheetPage", 0, reinterpret_cast<void*>(&DestroyPropertySheetPage)},
    {"InitCommonControls", 0, reinterpret_cast<void*>(&InitCommonControls)},
    {"InitCommonControlsEx", 0, reinterpret_cast<void*>(&InitCommonControlsEx)},
    {nullptr, 0, nullptr},
};
const QzExportEntry kCompstuiExports[] = {
    {"CommonPropertySheetUIW", 0, reinterpret_cast<void*>(&CommonPropertySheetUIW)},
    {nullptr, 0, nullptr},
};

const QzExportEntry* SystemLibraryExports(std::u16string_view name, std::u16string* fileName) {
  const size_t slash = name.find_last_of(u"\\/:");
  if (slash != std::u16string_view::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  const std::u16string_view stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  if (dot != std::u16string_view::npos && !EqualsNoCase(std::u16string(name.substr(dot)), u".DLL")) return nullptr;
  static const struct {
    const char16_t* stem;
    const QzExportEntry* exports;
  } kLibraries[] = {{u"COMCTL32", kComctl32Exports}, {u"COMPSTUI", kCompstuiExports}};
  for (const auto& l : kLibraries)
    if (EqualsNoCase(std::u16string(stem), l.stem)) {
      *fileName = std::u16string(l.stem) + u".DLL";
      return l.exports;
    }
  return nullptr;
}

HMODULE LoadSystemLibrary(const QzExportEntry* exports, const std::u16string& fileName) {
  const std::string hostPath = HostPath(SystemDirectory()) + "/" + Narrow(fileName);
  for (auto& l : LoadedModules())
    if (l.module->dl == nullptr && l.module->exports == exports) {
      ++l.module->references;
      return l.handle;
    }
  auto m = std::make_shared<Module>();
  m->hostPath = hostPath;
  m->references = 1;
  m->exports = exports;
  m->attached = true;
  HMODULE h = static_cast<HMODULE>(AllocHandle(HandleKind::Module, m));
  LoadedModules().push_back({h, m});
  return h;
}

// A module loaded from this machine's folders: under the current system root, or
// from the program's folder or an added search folder. A module loaded under an
// earlier root belongs to another machine and names nothing here.
bool FromThisMachine(const std::string& host) {
  const std::string root = SystemRoot() + "/";
  if (host.compare(0, root.size(), root) == 0) return true;
  const std::string folder = FolderOf(host);
  if (folder == FolderOf(ProgramPath())) return true;
  for (const auto& p : ExtraSearchPaths())
    if (p == folder) return true;
  return false;
}

// `name` as the loader compares full names: upper case, backslashes, ".DLL" for a
// file without an extension.
std::u16string ComparableName(std::u16string name) {
  for (auto& c : name)
    if (c == u'/') c = u'\\';
  const size_t slash = name.rfind(u'\\');
  if (name.find(u'.', slash == std::u16string::npos ? 0 : slash) == std::u16string::npos) name += u".DLL";
  return ToUpper(name);
}

// The loaded module whose full name is `name` (a name with a folder), as it was
// loaded: the file now at that place is not looked at.
Loaded* LoadedByFullName(std::u16string_view name) {
  if (name.find_first_of(u"\\/") == std::u16string_view::npos) return nullptr;
  const std::u16string want = ComparableName(std::u16string(name));
  for (auto& l : LoadedModules()) {
    if (l.module->dl == nullptr) continue;
    const std::string& host = l.module->hostPath;
    if (host.size() <= 3 || host.compare(host.size() - 3, 3, ".so") != 0 || !FromThisMachine(host)) continue;
    const std::u16string have = ComparableName(WindowsPath(host.substr(0, host.size() - 3)) + u".DLL");
    if (have == want) return &l;
  }
  return nullptr;
}

// The loaded module a bare name ("NAME", "NAME.DLL", "NAME.DRV", "NAME.OCX") names:
// one whose file is NAME.so, whatever the case. NULL for a name with a folder or
// another extension.
Loaded* LoadedByName(std::u16string_view name) {
  if (name.find_first_of(u"\\/:") != std::u16string_view::npos) return nullptr;
  std::u16string stem(name);
  const size_t dot = stem.rfind(u'.');
  if (dot != std::u16string::npos) {
    const std::u16string ext = stem.substr(dot);
    if (!EqualsNoCase(ext, u".dll") && !EqualsNoCase(ext, u".drv") && !EqualsNoCase(ext, u".ocx")) return nullptr;
    stem.resize(dot);
  }
  if (stem.empty()) return nullptr;
  for (auto& l : LoadedModules()) {
    if (l.module->dl == nullptr || !FromThisMachine(l.module->hostPath)) continue;
    const std::string& host = l.module->hostPath;
    const size_t slash = host.rfind('/');
    const std::string file = host.substr(slash == std::string::npos ? 0 : slash + 1);
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0 &&
        EqualsNoCase(Widen(file.substr(0, file.size() - 3)), stem))
      return &l;
  }
  return nullptr;
}

}  // namespace

static HMODULE LoadModule(std::u16string_view name, DWORD flags, const void* caller) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  // Another reference to a loaded module: its attach runs when it has not yet.
  auto addReference = [flags](Loaded& l) {
    ++l.module->references;
    l.module->keptToExit = false;
    bool wantAttach = !(flags & (LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES)) && !l.module->attached;
    if (wantAttach) {
      l.module->attached = true;
      if (auto entry = qz::ProcAs<PDLLMAIN>(GetProcAddress(l.handle, "DllMain")))
        entry(l.handle, DLL_PROCESS_ATTACH, nullptr);
    }
    return l.handle;
  };
  // A name without a folder names the module of that name already loaded, wherever
  // it was loaded from; the search path is looked at only when there is none.
  if (Loaded* loaded = LoadedByName(name)) return addReference(*loaded);
  if (Loaded* loaded = LoadedByFullName(name)) return addReference(*loaded);
  std::string path = FindModuleFile(name, caller);
  if (path.empty()) {
    std::u16string fileName;
    if (const QzExportEntry* exports = SystemLibraryExports(name, &fileName))
      return LoadSystemLibrary(exports, fileName);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  // Nothing is loaded from a root another user owns or may change.
  if (const std::string root = SystemRoot() + "/";
      path.compare(0, root.size(), root) == 0 && !SystemRootProblem().empty()) {
    AddDebugLine(u"LoadLibrary: " + Widen(SystemRootProblem()));
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = dlerror();
    AddDebugLine(u"LoadLibrary: " + Widen(why ? why : "dlopen failed"));
    SetLastError(193);  // ERROR_BAD_EXE_FORMAT
    return nullptr;
  }
  for (auto& l : LoadedModules()) {
    if (l.module->dl == dl) {
      dlclose(dl);  // the module keeps the one reference it opened with
      return addReference(l);
    }
  }
  PinHostLibraries(dl);
  auto m = std::make_shared<Module>();
  m->dl = dl;
  m->hostPath = path;
  m->references = 1;
  m->exports = static_cast<const QzExportEntry*>(dlsym(dl, QZ_EXPORT_TABLE_SYMBOL));
  m->resources = static_cast<const QzResourceEntry*>(dlsym(dl, QZ_RESOURCE_TABLE_SYMBOL));
  // dlsym also searches the module's dependencies: keep only tables of the module itself.
  link_map* lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) == 0 && lm) {
    Dl_info info;
    if (m->exports && dladdr(m->exports, &info) && std::strcmp(info.dli_fname, lm->l_name) != 0) m->exports = nullptr;
    if (m->resources && dladdr(m->resources, &info) && std::strcmp(info.dli_fname, lm->l_name) != 0)
      m->resources = nullptr;
    // The load address, as dladdr reports it for the module's own code.
    ElfW(Addr) addr = lm->l_addr;
    m->base = reinterpret_cast<const void*>(addr);
  }
  HMODULE h = static_cast<HMODULE>(AllocHandle(HandleKind::Module, m));
  LoadedModules().push_back({h, m});
  if (!(flags & (LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES))) {
    m->attached = true;
    if (auto entry = qz::ProcAs<PDLLMAIN>(GetProcAddress(h, "DllMain"))) {
      if (!entry(h, DLL_PROCESS_ATTACH, nullptr)) {
        entry(h, DLL_PROCESS_DETACH, nullptr);
        auto& v = LoadedModules();
        for (auto it = v.begin(); it != v.end(); ++it)
          if (it->handle == h) {
            v.erase(it);
            break;
          }
        FreeHandle(h, HandleKind::Module);
        dlclose(dl);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
      }
    }
  }
  return h;
}

}  // namespace qz

QZAPI HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD flags) {
  return qz::LoadModule(name ? std::u16string_view(name) : std::u16string_view(), flags, __builtin_return_address(0));
}

QZAPI HMODULE LoadLibraryW(LPCWSTR name) {
  return qz::LoadModule(name ? std::u16string_view(name) : std::u16string_view(), 0, __builtin_return_address(0));
}

QZAPI HMODULE LoadLibraryA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide;
  for (const char* p = name; *p; ++p) wide += char16_t((unsigned char)*p);
  return qz::LoadModule(wide, 0, __builtin_return_address(0));
}

QZAPI BOOL FreeLibrary(HMODULE h) {
  std::lock_guard<std::recursive_mutex> guard(qz::LoaderLock());
  auto& v = qz::LoadedModules();
  auto entryOf = [&v, h] { return std::find_if(v.begin(), v.end(), [h](const qz::Loaded& l) { return l.handle == h; }); };
  auto it = entryOf();
  if (it == v.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto m = it->module;
  if (--m->references > 0) return TRUE;
  // The process is ending: the module stays loaded and attached, as if one more holder
  // kept it to the end, and is detached at exit (DetachKeptModules).
  if (qz::g_ending && m->dl != nullptr) {
    m->keptToExit = true;
    return TRUE;
  }
  if (m->attached)
    if (auto entry = qz::ProcAs<PDLLMAIN>(GetProcAddress(h, "DllMain"))) entry(h, DLL_PROCESS_DETACH, nullptr);
  // The detach may have loaded and freed other modules, moving the table's entries.
  it = entryOf();
  if (it != v.end()) v.erase(it);
  qz::FreeHandle(h, qz::HandleKind::Module);
#ifdef QZ_KEEP_MODULES_MAPPED
  // The module is detached and forgotten, but its code and data stay mapped: the
  // fuzzer still clears and reads the coverage counters it registered at its load.
  if (m->dl != nullptr)
    if (void* kept = dlopen(m->hostPath.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(kept);
#endif
  if (m->dl != nullptr) dlclose(m->dl);
  return TRUE;
}

QZAPI FARPROC GetProcAddress(HMODULE h, LPCSTR name) {
  auto m = qz::ResolveModule(h);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (m->exports) {
    for (const QzExportEntry* e = m->exports; e->address; ++e) {
      bool match = IS_INTRESOURCE(name) ? (e->ordinal != 0 && e->ordinal == LOWORD(name))
                                        : (e->name && std::strcmp(e->name, name) == 0);
      if (match) return reinterpret_cast<FARPROC>(e->address);
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

QZAPI DWORD GetModuleFileNameW(HMODULE h, LPWSTR buf, DWORD size) {
  auto m = qz::ResolveModule(h);
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string path = qz::WindowsPath(m->hostPath);
  if (!buf || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    std::memcpy(buf, path.data(), (size - 1) * sizeof(WCHAR));
    buf[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buf, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return DWORD(path.size());
}

QZAPI DWORD GetModuleFileNameA(HMODULE h, LPSTR buf, DWORD size) {
  WCHAR wide[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(h, wide, MAX_PATH * 4);
  if (n == 0 || !buf || size == 0) return 0;
  int written = WideCharToMultiByte(CP_ACP, 0, wide, int(n), buf, int(size - 1), nullptr, nullptr);
  if (written <= 0) {
    written = int(size - 1);
    WideCharToMultiByte(CP_ACP, 0, wide, written, buf, written, nullptr, nullptr);
    buf[written] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  buf[written] = 0;
  return DWORD(written);
}

QZAPI HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return qz::ProgramModule();
  std::u16string want(name);
  size_t slash = want.find_last_of(u"\\/");
  if (slash != std::u16string::npos) want = want.substr(slash + 1);
  size_t dot = want.rfind(u'.');
  std::u16string stem = dot == std::u16string::npos ? want : want.substr(0, dot);
  std::lock_guard<std::recursive_mutex> guard(qz::LoaderLock());
  for (const auto& l : qz::LoadedModules()) {
    if (l.module->keptToExit) continue;  // freed: only the end of the process detaches it
    std::string file = l.module->hostPath.substr(l.module->hostPath.rfind('/') + 1);
    std::u16string wfile = qz::Widen(file);
    size_t fdot = wfile.rfind(u'.');
    std::u16string fstem = fdot == std::u16string::npos ? wfile : wfile.substr(0, fdot);
    if (qz::EqualsNoCase(wfile, want) || qz::EqualsNoCase(fstem, stem)) return l.handle;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

namespace {
UINT g_errorMode = 0;
}
QZAPI UINT SetErrorMode(UINT mode) {
  UINT old = g_errorMode;
  g_errorMode = mode;
  return old;
}

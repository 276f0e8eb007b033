// Host libraries opened on first use: the one binder of every table of host functions.
#include <qz/hostlibrary.h>

#include <qz/platform.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace qz {

namespace {

std::mutex g_failureLock;

std::string& LastFailure() {
  static auto* words = new std::string;
  return *words;
}

}  // namespace

HostLibrary::HostLibrary(const char* what, std::initializer_list<const char*> names,
                         std::initializer_list<HostFunction> functions)
    : what_(what), names_(names), functions_(functions) {}

bool HostLibrary::Bind() {
  if (bound_.load(std::memory_order_acquire)) return true;
  std::call_once(once_, [this] { Open(); });
  if (bound_.load(std::memory_order_acquire)) return true;
  SetLastError(code_);
  return false;
}

const std::string& HostLibrary::Error() const {
  static const std::string none;
  return failed_.load(std::memory_order_acquire) ? error_ : none;
}

void HostLibrary::Open() {
  // The library stays loaded for the rest of the process: what callers made through it
  // (faces, connections, surfaces) may live as long as the process does.
  void* handle = nullptr;
  const char* opened = nullptr;
  std::string tried;
  for (size_t i = 0; i < names_.size() && !handle; ++i) {
    const char* name = names_[i];
    bool again = false;
    for (size_t j = 0; j < i; ++j) again = again || std::strcmp(names_[j], name) == 0;
    if (again) continue;
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      opened = name;
      break;
    }
    const char* why = dlerror();
    if (!tried.empty()) tried += "; ";
    tried += why ? std::string(why) : std::string(name) + ": cannot be opened";
  }
  if (!handle) {
    Fail(ERROR_MOD_NOT_FOUND, std::string(what_) + " cannot be loaded: " + (tried.empty() ? "no name to look for" : tried));
    return;
  }
  std::string file = opened;
  struct link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) file = map->l_name;
  // Every function is looked up before any slot is filled: a library that lacks one
  // leaves the table as it was.
  std::vector<void*> addresses(functions_.size());
  for (size_t i = 0; i < functions_.size(); ++i) {
    addresses[i] = dlsym(handle, functions_[i].name);
    if (!addresses[i]) {
      dlclose(handle);
      Fail(ERROR_PROC_NOT_FOUND, std::string(what_) + " cannot be used: " + file +
                                     " has no " + functions_[i].name);
      return;
    }
  }
  for (size_t i = 0; i < functions_.size(); ++i) std::memcpy(functions_[i].slot, &addresses[i], sizeof addresses[i]);
  file_ = std::move(file);
  bound_.store(true, std::memory_order_release);
}

void HostLibrary::Fail(unsigned long code, std::string words) {
  code_ = code;
  error_ = std::move(words);
  failed_.store(true, std::memory_order_release);
  OutputDebugStringA(error_.c_str());
  std::lock_guard<std::mutex> guard(g_failureLock);
  LastFailure() = error_;
}

std::string HostLibraryFailure() {
  std::lock_guard<std::mutex> guard(g_failureLock);
  return LastFailure();
}

}  // namespace qz

// The answers about the host's fonts kept across processes: arbitrary bytes as the body
// of the user's kept fontconfig answers (behind the key of this process, which a file
// of another environment's would not carry), read as a job reads them: the installed
// faces and a face's file by family. A file that does not read cleanly or whose stamps
// no longer hold is asked of fontconfig again and written anew; nothing it says is
// believed beyond its checks.
#include <qz/engine.h>
#include <qz/platform.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzFolder.h"
#include "KeptFile.h"
#include "Objects.h"

namespace {

namespace fs = std::filesystem;
namespace engine = qz::engine;
using engine::detail::Reader;

// What a file of this process's looks like: its name, its frame and its key, learnt
// from the one the first question writes.
struct Kept {
  std::string base;  // the fuzz folder
  std::string name;  // fontconfig-<key>.bin
  char magic[8] = {};
  std::uint32_t version = 0;
  std::string key;
};

void RemoveAll(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

std::string& Base() {
  static std::string base;
  return base;
}
void RemoveBase() {
  if (!Base().empty()) RemoveAll(Base());
}

std::optional<Kept> Learn() {
  Kept k;
  k.base = qz::fuzz::MakeFolder("fontcachefuzz");
  if (k.base.empty()) return std::nullopt;
  Base() = k.base;
  atexit(RemoveBase);
  qz::SetSystemRoot(k.base + "/root");
  setenv("XDG_CACHE_HOME", (k.base + "/first").c_str(), 1);
  engine::SystemFontFiles();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(k.base + "/first/qz", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("fontconfig-", 0) != 0) continue;
    const auto bytes = engine::detail::ReadWhole(entry.path().string(), size_t(64) << 20);
    if (!bytes || bytes->size() < engine::detail::kKeptHeaderSize) return std::nullopt;
    k.name = name;
    bytes->copy(k.magic, 8);
    Reader head(std::string_view(*bytes).substr(8, 4));
    k.version = std::uint32_t(head.Uint(4));
    const auto body = engine::detail::Unframed(*bytes, k.magic, k.version);
    if (!body) return std::nullopt;
    Reader r(*body);
    k.key = r.String();
    if (!r.ok()) return std::nullopt;
    return k;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::optional<Kept> kept = Learn();
  static unsigned run = 0;
  if (!kept) return 0;
  // A cache folder other than the last input's, so that the process reads the file
  // again (it does when the folder changes); two names taken in turn, as the C
  // library keeps every value the environment has held.
  const std::string cache = kept->base + "/" + std::to_string(run++ % 2);
  std::error_code ec;
  fs::create_directories(cache + "/qz", ec);
  std::string body;
  engine::detail::PutString(body, kept->key);
  body.append(reinterpret_cast<const char*>(data), size);
  engine::detail::WriteWhole(cache + "/qz", cache + "/qz/" + kept->name,
                             engine::detail::Framed(kept->magic, kept->version, body));
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  for (const engine::FontFileRef& f : engine::SystemFontFiles()) (void)f.path.size();
  engine::detail::FontconfigMatch(u"DejaVu Sans", false, false);
  engine::detail::FontconfigMatch(u"Liberation Serif", true, true);
  RemoveAll(cache);
  return 0;
}

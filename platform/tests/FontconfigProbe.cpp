// Asks the platform for a face's file or for the system's face list in a process of
// its own, so that a test can set the environment fontconfig reads. The arguments are
// questions separated by "/": FAMILY [bold] [italic], or --list; NAME=VALUE sets an
// environment variable before the question it stands in. Prints each answer as
// "path index" ("none" when there is none), then "opened N" with the number of the
// machine's Fonts folder's face files it opened, then "started" when the process had to
// start fontconfig, "loaded" when it loaded fontconfig without starting it, "idle" when
// it did neither.
#include <qz/engine.h>
#include <qz/platform.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Answer(const std::vector<std::string>& words) {
  std::string family;
  bool bold = false, italic = false, list = false;
  for (const std::string& w : words) {
    if (auto eq = w.find('='); eq != std::string::npos) setenv(w.substr(0, eq).c_str(), w.substr(eq + 1).c_str(), 1);
    else if (w == "bold") bold = true;
    else if (w == "italic") italic = true;
    else if (w == "--list") list = true;
    else family = w;
  }
  if (list) {
    for (const auto& f : qz::engine::SystemFontFiles()) std::printf("%s %lu\n", f.path.c_str(), static_cast<unsigned long>(f.index));
    return;
  }
  auto ref = qz::engine::FindFontFile(qz::Widen(family), bold, italic);
  if (ref) std::printf("%s %lu\n", ref->path.c_str(), static_cast<unsigned long>(ref->index));
  else std::printf("none\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FAMILY [bold] [italic] | --list [/ ...]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> words;
  for (int i = 1; i <= argc; ++i) {
    if (i == argc || std::strcmp(argv[i], "/") == 0) {
      Answer(words);
      words.clear();
    } else {
      words.emplace_back(argv[i]);
    }
  }
  std::printf("opened %llu\n", static_cast<unsigned long long>(qz::engine::FontsFolderFilesOpened()));
  // "idle" only when fontconfig is not even loaded.
  const bool loaded = dlopen(QZ_FONTCONFIG_LIBRARY, RTLD_NOW | RTLD_NOLOAD) != nullptr;
  std::printf("%s\n", qz::engine::FontconfigStarted() ? "started" : loaded ? "loaded" : "idle");
  return 0;
}

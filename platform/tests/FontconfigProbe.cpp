// Asks the platform for a face's file (FAMILY [bold] [italic]) or for the system's
// face list (--list) in a process of its own, so that a test can set the environment
// fontconfig reads. Prints each answer as "path index" ("none" when there is none),
// then "started" when the process had to start fontconfig, "idle" otherwise.
#include <qz/engine.h>
#include <qz/platform.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FAMILY [bold] [italic] | --list\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "--list") == 0) {
    for (const auto& f : qz::engine::SystemFontFiles()) std::printf("%s %lu\n", f.path.c_str(), static_cast<unsigned long>(f.index));
  } else {
    bool bold = false, italic = false;
    for (int i = 2; i < argc; ++i) {
      bold = bold || std::strcmp(argv[i], "bold") == 0;
      italic = italic || std::strcmp(argv[i], "italic") == 0;
    }
    auto ref = qz::engine::FindFontFile(qz::Widen(argv[1]), bold, italic);
    if (ref) std::printf("%s %lu\n", ref->path.c_str(), static_cast<unsigned long>(ref->index));
    else std::printf("none\n");
  }
  std::printf("%s\n", qz::engine::FontconfigStarted() ? "started" : "idle");
  return 0;
}

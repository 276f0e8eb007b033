// Asks the platform for a face's file or for the system's face list in a process of
// its own, so that a test can set the environment fontconfig reads. The arguments are
// questions separated by "/": FAMILY [bold] [italic], --list, --sweep N (the faces
// for N characters from U+2000 on, each a question of its own), or --enumerate (the
// faces as an application lists them: every family, then each family's styles, one
// line a face with the bytes the callback was handed, then "described N" with the
// face files opened to describe faces); NAME=VALUE sets an
// environment variable before the question it stands in. Prints each answer as
// "path index" ("none" when there is none), then "opened N" with the number of the
// machine's Fonts folder's face files it opened, then "started" when the process had to
// start fontconfig, "loaded" when it loaded fontconfig without starting it, "idle" when
// it did neither.
#include <qz/engine.h>
#include <qz/platform.h>
#include <wingdi.h>
#include <winuser.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int CALLBACK AddFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM lParam) {
  auto* families = reinterpret_cast<std::vector<std::u16string>*>(lParam);
  const std::u16string face = lf->lfFaceName;
  for (const auto& f : *families)
    if (f == face) return 1;
  families->push_back(face);
  return 1;
}

int CALLBACK PrintFace(const LOGFONTW* lf, const TEXTMETRICW* tm, DWORD type, LPARAM) {
  const auto* elf = reinterpret_cast<const ENUMLOGFONTEXW*>(lf);
  std::string line = qz::Narrow(elf->elfFullName) + " | " + qz::Narrow(elf->elfStyle) + " | " + std::to_string(type) + " |";
  auto hex = [&line](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(p)[i]);
      line += b;
    }
  };
  hex(elf, sizeof *elf);
  const auto* ntm = reinterpret_cast<const NEWTEXTMETRICEXW*>(tm);
  const NEWTEXTMETRICW& m = ntm->ntmTm;
  for (long v : {long(m.tmHeight), long(m.tmAscent), long(m.tmDescent), long(m.tmInternalLeading),
                 long(m.tmExternalLeading), long(m.tmAveCharWidth), long(m.tmMaxCharWidth), long(m.tmWeight),
                 long(m.tmOverhang), long(m.tmDigitizedAspectX), long(m.tmDigitizedAspectY), long(m.tmFirstChar),
                 long(m.tmLastChar), long(m.tmDefaultChar), long(m.tmBreakChar), long(m.tmItalic),
                 long(m.tmUnderlined), long(m.tmStruckOut), long(m.tmPitchAndFamily), long(m.tmCharSet),
                 long(m.ntmFlags), long(m.ntmSizeEM), long(m.ntmCellHeight), long(m.ntmAvgWidth),
                 long(ntm->ntmFontSig.fsCsb[0]), long(ntm->ntmFontSig.fsCsb[1])})
    line += " " + std::to_string(v);
  std::printf("%s\n", line.c_str());
  return 1;
}

// The faces as the document event lists them for the recorder.
void Enumerate() {
  HDC dc = GetDC(GetDesktopWindow());
  LOGFONTW all{};
  all.lfCharSet = DEFAULT_CHARSET;
  std::vector<std::u16string> families;
  EnumFontFamiliesExW(dc, &all, AddFamily, reinterpret_cast<LPARAM>(&families), 0);
  for (const auto& family : families) {
    LOGFONTW one{};
    one.lfCharSet = DEFAULT_CHARSET;
    family.copy(one.lfFaceName, LF_FACESIZE - 1);
    EnumFontFamiliesExW(dc, &one, PrintFace, 0, 0);
  }
  ReleaseDC(GetDesktopWindow(), dc);
  std::printf("described %llu\n", static_cast<unsigned long long>(qz::engine::FaceFilesDescribed()));
}

void Answer(const std::vector<std::string>& words) {
  if (words.size() == 2 && words[0] == "--sweep") {
    for (char32_t c = 0x2000; c < 0x2000 + char32_t(std::stoul(words[1])); ++c)
      qz::engine::FindFaceForCharacter(c, u"sans-serif", false, false, "");
    std::printf("swept\n");
    return;
  }
  std::string family;
  bool bold = false, italic = false, list = false;
  for (const std::string& w : words) {
    if (auto eq = w.find('='); eq != std::string::npos) setenv(w.substr(0, eq).c_str(), w.substr(eq + 1).c_str(), 1);
    else if (w == "bold") bold = true;
    else if (w == "italic") italic = true;
    else if (w == "--list") list = true;
    else if (w == "--enumerate") return Enumerate();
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

// What fontconfig answers about the system's installed fonts: a face's file by family
// and style, and the list of scalable faces. Starting fontconfig (its configuration
// files and its caches) costs a short job more than the text it prints, so its answers
// are kept in a file and answered from there while nothing fontconfig's answers depend
// on has changed. They are the host's, not the machine's: the file is the user's, in
// the cache folder fontconfig keeps its own caches beside ($XDG_CACHE_HOME/qz, else
// ~/.cache/qz; the machine root's cache folder for a user without either), so every
// machine root of the user starts with them. Its name is fontconfig-<key>.bin, and:
//
// - the key: the program's name and every environment variable fontconfig reads (a
//   process with another environment has a file of its own, and the file repeats the
//   whole key, so that a clash of names answers nothing);
// - the stamps: device, inode, size and times of every configuration file and folder
//   fontconfig read, the folders around them, the user's configuration and font
//   folders (present or not), every font folder, fontconfig's cache folders, the
//   fontconfig library's own file, and each face file answered. One that no longer
//   stats the same drops the file's
//   answers (or that answer alone) and fontconfig is asked again.
//
// fontconfig itself is opened only when a question has no kept answer: a job whose
// answers are all kept loads neither it nor the XML parser it needs.
//
// The file is written whole to a temporary name and renamed into place, so that jobs
// running at once never see half a file; one that cannot be written costs only the
// speed. It is read and written only as the system's own (qz/userfile.h): at its own
// place, in a cache folder that is the user's and nobody else may change, reached by
// no link another user placed; answers another user could have put there are never
// taken, and in such a folder they are not kept at all (fontconfig is asked each
// time). Read back, it is outside bytes: every size is checked and a file that does
// not read cleanly is ignored and written anew.
#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <qz/hostlibrary.h>

#include "FreeTypeCalls.h"
#include "KeptFile.h"
#include "Objects.h"

namespace qz::engine {

namespace {

using detail::Fnv1a;
using detail::Framed;
using detail::kMinStamp;
using detail::PutString;
using detail::PutStamp;
using detail::PutU32;
using detail::PutU64;
using detail::ReadWhole;
using detail::Reader;
using detail::Stamp;
using detail::StampOf;
using detail::StillSame;
using detail::Unframed;
using detail::WriteWhole;

constexpr char kMagic[8] = {'Q', 'Z', 'F', 'C', 'A', 'N', 'S', 'W'};
constexpr std::uint32_t kVersion = 4;
constexpr size_t kMaxFileSize = size_t(64) << 20;
// An application asking for ever new names, or a document of many rare characters:
// past this an answer makes room (see MakeRoom).
constexpr size_t kMaxAnswers = 1024;

// The family (UTF-8), bold, italic; a stand-in's question carries what it must be
// after the family (see StandInKey).
using Question = std::tuple<std::string, bool, bool>;

struct Answer {
  std::optional<FontFileRef> ref;  // empty: fontconfig knows no such family
  Stamp file;                      // the face file's, when there is one
  std::uint64_t used = 0;          // when it was last asked, on the file's clock
  std::uint32_t asked = 1;         // how often (up to the most a count holds)
};

struct Contents {
  std::vector<Stamp> stamps;
  std::map<Question, Answer> answers;
  std::optional<std::vector<FontFileRef>> faces;
  std::uint64_t clock = 0;  // the last answer's use
};

// ------------------------------------------------------------ the key
const std::string& ProgramName() {
  static const std::string name = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, size_t(n));
    return exe.substr(exe.rfind('/') + 1);
  }();
  return name;
}

const char* const kEnvironment[] = {
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",   "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",   "XDG_CACHE_HOME",  "LANG",               "LC_ALL", "LC_CTYPE",
    "LC_MESSAGES",     "FC_LANG",         "FC_PRGNAME",         "FONTCONFIG_USE_MMAP",
};

// Everything but the files that fontconfig's answers depend on, each part with its
// length, so that two different environments never give the same key.
std::string EnvironmentKey() {
  std::string key;
  PutString(key, ProgramName());
  for (const char* name : kEnvironment) {
    const char* value = std::getenv(name);
    PutString(key, name);
    key.push_back(value ? '\1' : '\0');
    PutString(key, value ? value : "");
  }
  return key;
}

// ------------------------------------------------------------ the file's bytes
std::string Serialize(const std::string& key, const Contents& c) {
  std::string body;
  PutString(body, key);
  PutU64(body, c.clock);
  PutU32(body, std::uint32_t(c.stamps.size()));
  for (const Stamp& s : c.stamps) PutStamp(body, s);
  PutU32(body, std::uint32_t(c.answers.size()));
  for (const auto& [q, a] : c.answers) {
    PutString(body, std::get<0>(q));
    body.push_back(char((std::get<1>(q) ? 1 : 0) | (std::get<2>(q) ? 2 : 0)));
    PutU64(body, a.used);
    PutU32(body, a.asked);
    body.push_back(a.ref ? '\1' : '\0');
    if (a.ref) {
      PutString(body, a.ref->path);
      PutU32(body, a.ref->index);
      PutStamp(body, a.file);
    }
  }
  body.push_back(c.faces ? '\1' : '\0');
  if (c.faces) {
    PutU32(body, std::uint32_t(c.faces->size()));
    for (const FontFileRef& f : *c.faces) {
      PutString(body, f.path);
      PutU32(body, f.index);
    }
  }
  return Framed(kMagic, kVersion, body);
}

// The file's contents when it is whole and made for this key; nothing otherwise.
std::optional<Contents> Parse(std::string_view bytes, const std::string& key) {
  const auto body = Unframed(bytes, kMagic, kVersion);
  if (!body) return std::nullopt;
  Reader r(*body);
  if (r.String() != key || !r.ok()) return std::nullopt;
  Contents c;
  c.clock = r.Uint(8);
  for (size_t i = 0, n = r.Count(kMinStamp); i < n && r.ok(); ++i) c.stamps.push_back(r.ReadStamp());
  for (size_t i = 0, n = r.Count(4 + 1 + 8 + 4 + 1); i < n && r.ok(); ++i) {
    std::string family = r.String();
    const std::uint64_t style = r.Uint(1);
    if (style > 3) r.Fail();
    Answer a;
    a.used = r.Uint(8);
    a.asked = std::uint32_t(r.Uint(4));
    if (a.used > c.clock || a.asked == 0) r.Fail();
    if (r.Flag()) {
      FontFileRef ref;
      ref.path = r.String();
      ref.index = ULONG(r.Uint(4));
      a.ref = std::move(ref);
      a.file = r.ReadStamp();
      if (a.file.path != a.ref->path) r.Fail();
    }
    c.answers[Question{std::move(family), (style & 1) != 0, (style & 2) != 0}] = std::move(a);
  }
  if (r.Flag()) {
    std::vector<FontFileRef> faces;
    for (size_t i = 0, n = r.Count(4 + 4); i < n && r.ok(); ++i) {
      FontFileRef f;
      f.path = r.String();
      f.index = ULONG(r.Uint(4));
      faces.push_back(std::move(f));
    }
    c.faces = std::move(faces);
  }
  if (!r.ok() || !r.done()) return std::nullopt;
  return c;
}

// ------------------------------------------------------------ asking fontconfig
#ifndef QZ_FONTCONFIG_LIBRARY
#define QZ_FONTCONFIG_LIBRARY "libfontconfig.so.1"
#endif

// Every fontconfig function this file calls, opened with the library. One missing here
// fails to link (the platform library leaves no fontconfig symbol to the loader).
#define QZ_FONTCONFIG_FUNCTIONS(X) \
  X(FcConfigGetCacheDirs)          \
  X(FcConfigGetConfigDirs)         \
  X(FcConfigGetConfigFiles)        \
  X(FcConfigGetFontDirs)           \
  X(FcCharSetHasChar)              \
  X(FcConfigSubstitute)            \
  X(FcDefaultSubstitute)           \
  X(FcFontList)                    \
  X(FcFontMatch)                   \
  X(FcFontSort)                    \
  X(FcFontSetDestroy)              \
  X(FcInit)                        \
  X(FcLangSetHasLang)              \
  X(FcObjectSetBuild)              \
  X(FcObjectSetDestroy)            \
  X(FcPatternAddBool)              \
  X(FcPatternAddInteger)           \
  X(FcPatternAddString)            \
  X(FcPatternCreate)               \
  X(FcPatternDestroy)              \
  X(FcPatternFindIter)             \
  X(FcPatternIterGetValue)         \
  X(FcPatternIterValueCount)       \
  X(FcPatternGetBool)              \
  X(FcPatternGetCharSet)           \
  X(FcPatternGetInteger)           \
  X(FcPatternGetLangSet)           \
  X(FcPatternGetString)            \
  X(FcStrListDone)                 \
  X(FcStrListNext)

struct FontconfigCalls {
#define QZ_FONTCONFIG_MEMBER(name) decltype(&::name) name = nullptr;
  QZ_FONTCONFIG_FUNCTIONS(QZ_FONTCONFIG_MEMBER)
#undef QZ_FONTCONFIG_MEMBER
};

FontconfigCalls g_fontconfig;

// fontconfig stays loaded for the rest of the process (it keeps its configuration).
HostLibrary& FontconfigLibrary() {
#define QZ_FONTCONFIG_BIND(name) QZ_HOST_FUNCTION(g_fontconfig, name)
  static auto* library = new HostLibrary("fontconfig", {QZ_FONTCONFIG_LIBRARY, "libfontconfig.so.1"},
                                         {QZ_FONTCONFIG_FUNCTIONS(QZ_FONTCONFIG_BIND)});
#undef QZ_FONTCONFIG_BIND
  return *library;
}

// Below, fontconfig's functions are called by their usual names, straight from the
// table: Start() has opened the library before any of them is called.
#define FcConfigGetCacheDirs (g_fontconfig.FcConfigGetCacheDirs)
#define FcConfigGetConfigDirs (g_fontconfig.FcConfigGetConfigDirs)
#define FcConfigGetConfigFiles (g_fontconfig.FcConfigGetConfigFiles)
#define FcConfigGetFontDirs (g_fontconfig.FcConfigGetFontDirs)
#define FcCharSetHasChar (g_fontconfig.FcCharSetHasChar)
#define FcConfigSubstitute (g_fontconfig.FcConfigSubstitute)
#define FcDefaultSubstitute (g_fontconfig.FcDefaultSubstitute)
#define FcFontList (g_fontconfig.FcFontList)
#define FcFontMatch (g_fontconfig.FcFontMatch)
#define FcFontSort (g_fontconfig.FcFontSort)
#define FcFontSetDestroy (g_fontconfig.FcFontSetDestroy)
#define FcInit (g_fontconfig.FcInit)
#define FcLangSetHasLang (g_fontconfig.FcLangSetHasLang)
#define FcObjectSetBuild (g_fontconfig.FcObjectSetBuild)
#define FcObjectSetDestroy (g_fontconfig.FcObjectSetDestroy)
#define FcPatternAddBool (g_fontconfig.FcPatternAddBool)
#define FcPatternAddInteger (g_fontconfig.FcPatternAddInteger)
#define FcPatternAddString (g_fontconfig.FcPatternAddString)
#define FcPatternCreate (g_fontconfig.FcPatternCreate)
#define FcPatternDestroy (g_fontconfig.FcPatternDestroy)
#define FcPatternFindIter (g_fontconfig.FcPatternFindIter)
#define FcPatternIterGetValue (g_fontconfig.FcPatternIterGetValue)
#define FcPatternIterValueCount (g_fontconfig.FcPatternIterValueCount)
#define FcPatternGetBool (g_fontconfig.FcPatternGetBool)
#define FcPatternGetCharSet (g_fontconfig.FcPatternGetCharSet)
#define FcPatternGetInteger (g_fontconfig.FcPatternGetInteger)
#define FcPatternGetLangSet (g_fontconfig.FcPatternGetLangSet)
#define FcPatternGetString (g_fontconfig.FcPatternGetString)
#define FcStrListDone (g_fontconfig.FcStrListDone)
#define FcStrListNext (g_fontconfig.FcStrListNext)

std::atomic<bool> g_started{false};

void AddList(FcStrList* list, std::vector<std::string>& out) {
  if (!list) return;
  while (FcChar8* s = FcStrListNext(list)) out.emplace_back(reinterpret_cast<const char*>(s));
  FcStrListDone(list);
}

// The stamps of everything the configuration fontconfig loaded came from.
std::vector<Stamp> ConfigurationStamps() {
  std::vector<std::string> paths;
  std::vector<std::string> files;
  AddList(FcConfigGetConfigFiles(nullptr), files);
  for (const std::string& f : files) {
    paths.push_back(f);
    if (auto slash = f.rfind('/'); slash != std::string::npos && slash > 0) paths.push_back(f.substr(0, slash));
  }
  AddList(FcConfigGetConfigDirs(nullptr), paths);
  AddList(FcConfigGetFontDirs(nullptr), paths);
  AddList(FcConfigGetCacheDirs(nullptr), paths);
  // The user's own configuration and fonts, where fontconfig looks whether or not
  // they exist yet.
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v && *v == '/' ? v : "";
  };
  const std::string home = env("HOME");
  std::string config = env("XDG_CONFIG_HOME"), data = env("XDG_DATA_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (data.empty() && !home.empty()) data = home + "/.local/share";
  if (!config.empty())
    for (const char* p : {"/fontconfig", "/fontconfig/fonts.conf", "/fontconfig/conf.d"}) paths.push_back(config + p);
  if (!data.empty()) paths.push_back(data + "/fonts");
  if (!home.empty())
    for (const char* p : {"/.fonts.conf", "/.fonts.conf.d", "/.fonts"}) paths.push_back(home + p);
  if (std::string file = env("FONTCONFIG_FILE"); !file.empty()) paths.push_back(file);
  // fontconfig itself: another version may answer otherwise.
  if (!FontconfigLibrary().File().empty()) paths.push_back(FontconfigLibrary().File());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<Stamp> stamps;
  stamps.reserve(paths.size());
  for (const std::string& p : paths) stamps.push_back(StampOf(p));
  return stamps;
}

// A pattern asking for a scalable face of the family `name` in the weight and slant
// given; null when fontconfig cannot make one.
FcPattern* FacePattern(const std::string& name, bool bold, bool italic) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  return pattern;
}

// FcInit has been called.
std::optional<FontFileRef> AskMatch(const std::string& name, std::u16string_view family, bool bold, bool italic) {
  FcPattern* pattern = FacePattern(name, bold, italic);
  if (!pattern) return std::nullopt;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<FontFileRef> ref;
  FcChar8* file = nullptr;
  FcChar8* matched = nullptr;
  int index = 0;
  // fontconfig answers its nearest face for any family: only the family asked for counts.
  bool same = false;
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &matched) == FcResultMatch; ++i)
    if (qz::EqualsNoCase(qz::Widen(reinterpret_cast<const char*>(matched)), family)) same = true;
  if (same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    ref = FontFileRef{reinterpret_cast<const char*>(file), ULONG(index)};
  }
  FcPatternDestroy(match);
  return ref;
}

// Whether a face names itself in languages (its family's names beside the English
// one) none of which is `lang`'s: a face made for another language, as a Chinese face
// of ideographs is for Japanese, though its characters cover both.
bool NamedForAnotherLanguage(FcPattern* face, const std::string& lang) {
  const std::string primary = lang.substr(0, lang.find('-'));
  bool named = false;
  FcChar8* value = nullptr;
  for (int k = 0; FcPatternGetString(face, FC_FAMILYLANG, k, &value) == FcResultMatch; ++k) {
    std::string own = reinterpret_cast<const char*>(value);
    own = own.substr(0, own.find('-'));
    if (own == primary) return false;
    if (own != "en") named = true;
  }
  return named;
}

// FcInit has been called. fontconfig's stand-in for a family (see FindStandInFile):
// the first of its sorted faces that is an outline face the engine reads (TrueType or
// CFF outlines, in no colour) and, when `lang` is given, covers that language (and,
// when one does, the first not named for another language only); when
// `symbol`, one of the symbol encoding; with a `character`, one whose map holds it
// (the language then only orders the faces). Unless `anyFamily`, the face must be one
// fontconfig's configuration takes as the family itself (a metric-compatible face
// it binds to the name).
std::optional<FontFileRef> AskStandIn(const std::string& name, bool bold, bool italic, const std::string& lang,
                                      bool symbol, bool anyFamily, char32_t character = 0) {
  FcPattern* pattern = FacePattern(name, bold, italic);
  if (!pattern) return std::nullopt;
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  if (!lang.empty()) {
    // The language asked for alone: "und" after it keeps fontconfig from adding the
    // locale's languages, whose rules would put their own faces first (a Japanese
    // locale's face for Korean text).
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("und"));
  }
  if (symbol) FcPatternAddBool(pattern, FC_SYMBOL, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  // The names fontconfig takes as the family itself: the family and the faces its
  // configuration accepts in its place as bound as strongly (the metric-compatible
  // ones), not the weakly bound preferences it appends.
  std::vector<std::u16string> same;
  FcPatternIter families;
  if (FcPatternFindIter(pattern, &families, FC_FAMILY))
    for (int i = 0, n = FcPatternIterValueCount(pattern, &families); i < n; ++i) {
      FcValue value;
      FcValueBinding binding = FcValueBindingWeak;
      if (FcPatternIterGetValue(pattern, &families, i, &value, &binding) == FcResultMatch &&
          value.type == FcTypeString && binding != FcValueBindingWeak)
        same.push_back(qz::Widen(reinterpret_cast<const char*>(value.u.s)));
    }
  FcChar8* family = nullptr;
  FcResult result;
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!set) return std::nullopt;
  std::optional<FontFileRef> ref, another;  // another: the first named for another language
  for (int i = 0; i < set->nfont && !ref; ++i) {
    FcPattern* face = set->fonts[i];
    FcBool outline = FcFalse, color = FcFalse, symbolic = FcFalse;
    FcChar8* format = nullptr;
    FcChar8* file = nullptr;
    if (FcPatternGetBool(face, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
    if (FcPatternGetBool(face, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
    if (FcPatternGetString(face, FC_FONTFORMAT, 0, &format) != FcResultMatch) continue;
    if (const std::string f = reinterpret_cast<const char*>(format); f != "TrueType" && f != "CFF") continue;
    if (symbol && (FcPatternGetBool(face, FC_SYMBOL, 0, &symbolic) != FcResultMatch || !symbolic)) continue;
    if (character != 0) {
      FcCharSet* chars = nullptr;
      if (FcPatternGetCharSet(face, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, character))
        continue;
    }
    if (!lang.empty() && character == 0) {  // a character's face: the language orders alone
      FcLangSet* langs = nullptr;
      if (FcPatternGetLangSet(face, FC_LANG, 0, &langs) != FcResultMatch ||
          FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang.c_str())) == FcLangDifferentLang)
        continue;
    }
    if (!anyFamily) {
      bool named = false;
      for (int k = 0; FcPatternGetString(face, FC_FAMILY, k, &family) == FcResultMatch && !named; ++k)
        for (const std::u16string& n : same)
          if (qz::EqualsNoCase(qz::Widen(reinterpret_cast<const char*>(family)), n)) named = true;
      if (!named) continue;
    }
    int index = 0;
    if (FcPatternGetString(face, FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(face, FC_INDEX, 0, &index);
    if (index < 0 || index > 0xFFFF) continue;
    const FontFileRef found{reinterpret_cast<const char*>(file), ULONG(index)};
    if (lang.empty() || !NamedForAnotherLanguage(face, lang)) ref = found;
    else if (!another) another = found;
  }
  FcFontSetDestroy(set);
  return ref ? ref : another;
}

// A stand-in question's family in the kept answers: what the face must be, then the
// family; a control character no family name holds keeps it apart from a family.
std::string StandInKey(std::u16string_view family, std::string_view lang, bool symbol, bool anyFamily) {
  std::string key = "\x01";
  key += lang;
  key += symbol ? "\x01s" : "\x01";
  key += anyFamily ? "a\x01" : "\x01";
  return key + qz::Narrow(family);
}

// A character's question in the kept answers: the character, the language and the
// family it is looked for in order of.
std::string CharacterKey(char32_t character, std::u16string_view family, std::string_view lang) {
  char code[16];
  std::snprintf(code, sizeof code, "\x02%06X\x02", unsigned(character));
  return code + std::string(lang) + "\x02" + qz::Narrow(family);
}

// FcInit has been called. Scalable TrueType and CFF faces only (Type 1 and bitmap
// faces are not offered), by file and member.
std::vector<FontFileRef> AskFaces() {
  std::vector<FontFileRef> refs;
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FONTFORMAT, nullptr);
  if (pattern && objects) {
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        FcChar8* format = nullptr;
        int index = 0;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch) {
          const std::string f = reinterpret_cast<const char*>(format);
          if (f != "TrueType" && f != "CFF") continue;
        }
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        if (index < 0 || index > 0xFFFF) continue;
        refs.push_back(FontFileRef{reinterpret_cast<const char*>(file), ULONG(index)});
      }
      FcFontSetDestroy(set);
      std::sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) {
        return a.path != b.path ? a.path < b.path : a.index < b.index;
      });
    }
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return refs;
}

// ------------------------------------------------------------ the process's view
class Answers {
 public:
  // The kept answer to `q` while its face file is still the same; else fontconfig's,
  // from `ask` (after Start), kept for the next asker. Called with lock_ held and the
  // file loaded.
  template <typename Ask>
  std::optional<FontFileRef> Answered(Question q, Ask ask) {
    if (auto known = kept_.answers.find(q); known != kept_.answers.end())
      if (!known->second.ref || StillSame(known->second.file)) {
        known->second.used = ++kept_.clock;
        if (known->second.asked < UINT32_MAX) ++known->second.asked;
        return known->second.ref;
      }
    if (!Start()) return std::nullopt;
    Answer a;
    a.ref = ask();
    if (a.ref) a.file = StampOf(a.ref->path);
    Renew();
    kept_.answers.erase(q);
    if (kept_.answers.size() >= kMaxAnswers) MakeRoom(kept_.answers.size() + 1 - kMaxAnswers);
    a.used = ++kept_.clock;
    kept_.answers[std::move(q)] = a;
    Save();
    return a.ref;
  }

  std::optional<FontFileRef> Match(std::u16string_view family, bool bold, bool italic) {
    std::lock_guard<std::mutex> guard(lock_);
    Load();
    const std::string name = qz::Narrow(family);
    return Answered(Question{name, bold, italic}, [&] { return AskMatch(name, family, bold, italic); });
  }

  std::optional<FontFileRef> StandIn(std::u16string_view family, bool bold, bool italic, const std::string& lang,
                                     bool symbol, bool anyFamily) {
    std::lock_guard<std::mutex> guard(lock_);
    Load();
    return Answered(Question{StandInKey(family, lang, symbol, anyFamily), bold, italic},
                    [&] { return AskStandIn(qz::Narrow(family), bold, italic, lang, symbol, anyFamily); });
  }

  std::optional<FontFileRef> ForCharacter(char32_t character, std::u16string_view family, bool bold, bool italic,
                                          const std::string& lang) {
    std::lock_guard<std::mutex> guard(lock_);
    Load();
    return Answered(Question{CharacterKey(character, family, lang), bold, italic}, [&] {
      return AskStandIn(qz::Narrow(family), bold, italic, lang, false, true, character);
    });
  }

  std::vector<FontFileRef> Faces() {
    std::lock_guard<std::mutex> guard(lock_);
    Load();
    if (kept_.faces) return *kept_.faces;
    if (!Start()) return {};
    std::vector<FontFileRef> faces = AskFaces();
    Renew();
    kept_.faces = faces;
    Save();
    return faces;
  }

 private:
  // The file of this user and environment, read when either has changed.
  void Load() {
    // Once started, fontconfig keeps the configuration it loaded whatever the
    // environment says later: its answers stay under the key it was started with.
    std::string key = startedKey_.empty() ? EnvironmentKey() : startedKey_;
    const std::string folder = detail::UserCacheFolder();
    char name[64];
    std::snprintf(name, sizeof name, "/fontconfig-%016llx.bin", static_cast<unsigned long long>(Fnv1a(key)));
    std::string path = folder + name;
    if (path == path_ && key == key_) return;
    path_ = std::move(path);
    folder_ = folder;
    key_ = std::move(key);
    kept_ = ReadValid().value_or(Contents{});
  }

  // The file's contents when it reads cleanly and every stamp still holds.
  std::optional<Contents> ReadValid() const {
    auto bytes = ReadWhole(path_, kMaxFileSize);
    if (!bytes) return std::nullopt;
    auto c = Parse(*bytes, key_);
    if (!c || c->stamps.empty()) return std::nullopt;
    for (const Stamp& s : c->stamps)
      if (!StillSame(s)) return std::nullopt;
    return c;
  }

  bool Start() {
    if (!g_started) {
      if (!freetype::Bind() || !FontconfigLibrary().Bind() || !FcInit()) return false;
      g_started = true;
    }
    if (live_.empty()) {
      live_ = ConfigurationStamps();
      startedKey_ = key_;
    }
    return true;
  }

  // Answers kept from the file hold only for the configuration fontconfig has now.
  void Renew() {
    if (kept_.stamps != live_) kept_ = Contents{live_, {}, std::nullopt};
  }

  // Drops `count` answers: those asked once before those asked again (a job asks its
  // usual faces every time, a document's rare characters once), the ones asked least
  // lately first within each, so a flood of new questions never sweeps out the ones
  // asked often.
  void MakeRoom(size_t count) {
    if (count == 0) return;
    std::vector<std::tuple<bool, std::uint64_t, const Question*>> order;
    order.reserve(kept_.answers.size());
    for (const auto& [q, a] : kept_.answers) order.emplace_back(a.asked > 1, a.used, &q);
    count = std::min(count, order.size());
    std::nth_element(order.begin(), order.begin() + long(count - 1), order.end());
    std::vector<Question> dropped;
    for (size_t i = 0; i < count; ++i) dropped.push_back(*std::get<2>(order[i]));
    for (const Question& q : dropped) kept_.answers.erase(q);
  }

  // Another job may have written answers of its own meanwhile: they are kept too, on
  // the later of the two clocks, as long as there is room.
  void Save() {
    if (auto other = ReadValid(); other && other->stamps == kept_.stamps) {
      for (auto& [q, a] : other->answers)
        if (kept_.answers.size() < kMaxAnswers) kept_.answers.emplace(q, std::move(a));
      if (!kept_.faces && other->faces) kept_.faces = std::move(other->faces);
      kept_.clock = std::max(kept_.clock, other->clock);
    }
    WriteWhole(folder_, path_, Serialize(key_, kept_));
  }

  std::mutex lock_;
  std::string path_, folder_, key_;
  Contents kept_;
  std::vector<Stamp> live_;  // of the configuration this process's fontconfig loaded
  std::string startedKey_;   // the key it was loaded under
};

Answers& TheAnswers() {
  static auto* answers = new Answers;
  return *answers;
}

}  // namespace

namespace detail {
// The folder of the user's kept answers (see the head of this file).
std::string UserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return std::string(cache) + "/qz";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.cache/qz";
  return qz::SystemRoot() + "/cache";
}

std::optional<FontFileRef> FontconfigMatch(std::u16string_view family, bool bold, bool italic) {
  return TheAnswers().Match(family, bold, italic);
}
}  // namespace detail

std::vector<FontFileRef> SystemFontFiles() { return TheAnswers().Faces(); }

std::optional<FontFileRef> FindStandInFile(std::u16string_view family, bool bold, bool italic, std::string_view lang,
                                           bool symbol, bool anyFamily) {
  return TheAnswers().StandIn(family, bold, italic, std::string(lang), symbol, anyFamily);
}

std::optional<FontFileRef> FindFaceForCharacter(char32_t character, std::u16string_view family, bool bold, bool italic,
                                                std::string_view lang) {
  if (character == 0 || character > 0x10FFFF) return std::nullopt;
  return TheAnswers().ForCharacter(character, family, bold, italic, std::string(lang));
}

bool FontconfigStarted() { return g_started; }

}  // namespace qz::engine

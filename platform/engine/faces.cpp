// The faces' descriptions: what listing the faces takes of each face (its IFIMETRICS
// and whether its outlines are CFF), learnt by opening the face's file and kept so that
// a process lists the machine's faces without opening them.
//
// Each description is kept under the identity of its file (path, device, inode, size,
// modification and change times) and the build of this library (the library's own
// file stamps the whole file: another build describes afresh). The system's faces are
// the host's: they are kept beside fontconfig's kept answers, in the user's cache
// folder, so that every machine root of the user starts with them; the machine's Fonts
// folder's faces are kept in the machine root's cache folder. A face file that no
// longer stats as it did is read again, alone.
//
// A kept file is written whole under a name of its own and renamed into place, with
// the descriptions of the files this process listed; a file changed in the clock tick
// it was read in is left out, so that a later change in the same tick cannot hide.
// Read back, it is outside bytes: every count, length and offset is checked, and a
// file that does not read cleanly is ignored and written anew.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KeptFile.h"
#include "Objects.h"

namespace qz::engine {

namespace {

constexpr char kMagic[8] = {'Q', 'Z', 'F', 'A', 'C', 'E', 'D', 'S'};
constexpr std::uint32_t kVersion = 1;
constexpr size_t kMaxFileSize = size_t(64) << 20;
constexpr size_t kMaxIfiSize = size_t(1) << 16;
constexpr ULONG kMaxMembers = 64;     // of a collection listed whole
constexpr ULONG kMaxIndex = 0xFFFF;    // of a member asked for

std::atomic<std::uint64_t> g_described{0};

// The name at `offset` in the record: it starts behind the fixed part and ends with a
// NUL inside the record.
bool NameInside(const std::vector<BYTE>& ifi, PTRDIFF offset, bool required) {
  if (offset == 0 && !required) return true;
  if (offset < PTRDIFF(sizeof(IFIMETRICS)) || size_t(offset) >= ifi.size()) return false;
  for (size_t at = size_t(offset); at + 1 < ifi.size(); at += 2)
    if (ifi[at] == 0 && ifi[at + 1] == 0) return at > size_t(offset) || !required;
  return false;
}

// Whether `ifi` is a whole IFIMETRICS record of a face with a family name, its names
// inside it: what a description must be, read from a face or from a kept file.
bool Sound(const std::vector<BYTE>& ifi) {
  if (ifi.size() < sizeof(IFIMETRICS) || ifi.size() > kMaxIfiSize) return false;
  IFIMETRICS m;
  std::memcpy(&m, ifi.data(), sizeof m);
  if (m.cjThis != ifi.size() || m.fwdUnitsPerEm <= 0) return false;
  if (m.dpCharSets != 0 && (m.dpCharSets < PTRDIFF(sizeof(IFIMETRICS)) || size_t(m.dpCharSets) >= ifi.size()))
    return false;
  return NameInside(ifi, m.dpwszFamilyName, true) && NameInside(ifi, m.dpwszStyleName, false) &&
         NameInside(ifi, m.dpwszFaceName, false) && NameInside(ifi, m.dpwszUniqueName, false);
}

std::optional<FaceDescription> ReadDescription(const FontFileRef& ref) {
  auto font = Font::FromFile(ref, FontRealization{});
  const IFIMETRICS* ifi = font ? FONTOBJ_pifi(font->get()) : nullptr;
  if (ifi == nullptr || ifi->cjThis < sizeof(IFIMETRICS)) return std::nullopt;
  FaceDescription d;
  d.file = ref;
  d.ifimetrics.assign(reinterpret_cast<const BYTE*>(ifi), reinterpret_cast<const BYTE*>(ifi) + ifi->cjThis);
  d.cff = (font->get()->flFontType & FO_CFF) != 0;
  if (!Sound(d.ifimetrics)) return std::nullopt;
  return d;
}

// This library's own file: a kept description holds for the build that made it.
const detail::Stamp& LibraryStamp() {
  static const detail::Stamp stamp = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FaceFilesDescribed), &info) && info.dli_fname)
      return detail::StampOf(info.dli_fname);
    return detail::Stamp{};
  }();
  return stamp;
}

// What is kept of a member of a face file: its description, or that it is no face.
struct Member {
  bool face = false, cff = false;
  std::vector<BYTE> ifi;
};
struct KeptFace {
  detail::Stamp stamp;
  bool settled = false;  // changed before the tick it was read in: may go to the file
  bool opened = false;   // by this process, to describe a member
  std::map<ULONG, Member> members;
};

class KeptFaces {
 public:
  explicit KeptFaces(std::string (*file)()) : file_(file) {}

  // The descriptions of the members asked, in their order; `whole` lists every member
  // of each file up to the first that is no face, in place of the index asked.
  std::vector<FaceDescription> Describe(const std::vector<FontFileRef>& refs, bool whole) {
    std::lock_guard<std::mutex> guard(lock_);
    Load();
    started_ = detail::CoarseNow();
    changed_ = false;
    const size_t before = kept_.size();
    size_t reused = 0;
    std::map<std::string, KeptFace> used;
    std::vector<FaceDescription> out;
    for (const FontFileRef& ref : refs) {
      KeptFace& file = Use(ref.path, used, &reused);
      const ULONG end = whole ? kMaxMembers : std::min<ULONG>(ref.index, kMaxIndex) + 1;
      for (ULONG index = whole ? 0 : ref.index; index < end; ++index) {
        const Member& m = Of(file, ref.path, index);
        if (!m.face) break;
        out.push_back(FaceDescription{FontFileRef{ref.path, index, {}}, m.ifi, m.cff});
      }
    }
    // The files of this listing are what is kept from now on: one no longer listed goes.
    size_t kept = 0;
    for (const auto& [path, file] : used) kept += file.settled ? 1 : 0;
    const bool same = reused == before && reused == kept;
    kept_ = std::move(used);
    if (changed_ || !same) Save();
    return out;
  }

 private:
  // The kept file's contents, read when its path has changed.
  void Load() {
    const std::string path = file_();
    if (path == path_) return;
    path_ = path;
    kept_.clear();
    const auto bytes = detail::ReadWhole(path_, kMaxFileSize);
    if (!bytes || !Parse(*bytes)) kept_.clear();
  }

  // The file's record, checked against the file as it is now (one read in the tick the
  // file changed in is read again).
  KeptFace& Use(const std::string& path, std::map<std::string, KeptFace>& used, size_t* reused) {
    if (auto at = used.find(path); at != used.end()) return at->second;
    KeptFace& file = used[path];
    const detail::Stamp now = detail::StampOf(path);
    if (auto kept = kept_.find(path); kept != kept_.end() && kept->second.settled && kept->second.stamp == now) {
      file = std::move(kept->second);
      kept_.erase(kept);
      ++*reused;
      return file;
    }
    file.stamp = now;
    file.settled = now.present && detail::Nanoseconds(now.identity.changed) < started_;
    return file;
  }

  const Member& Of(KeptFace& file, const std::string& path, ULONG index) {
    if (auto at = file.members.find(index); at != file.members.end()) return at->second;
    Member m;
    if (!file.opened) g_described += file.stamp.present ? 1 : 0;
    file.opened = true;
    if (file.stamp.present)
      if (auto d = ReadDescription(FontFileRef{path, index, {}})) {
        m.face = true;
        m.cff = d->cff;
        m.ifi = std::move(d->ifimetrics);
      }
    changed_ = changed_ || file.settled;
    return file.members[index] = std::move(m);
  }

  bool Parse(std::string_view bytes) {
    const auto body = detail::Unframed(bytes, kMagic, kVersion);
    if (!body) return false;
    detail::Reader r(*body);
    if (!(r.ReadStamp() == LibraryStamp()) || !LibraryStamp().present) return false;
    for (size_t f = 0, files = r.Count(detail::kMinStamp + 4); f < files && r.ok(); ++f) {
      KeptFace file;
      file.stamp = r.ReadStamp();
      file.settled = true;
      for (size_t i = 0, n = r.Count(4 + 1); i < n && r.ok(); ++i) {
        const auto index = ULONG(r.Uint(4));
        const std::uint64_t flags = r.Uint(1);
        Member m;
        m.face = (flags & 1) != 0;
        m.cff = (flags & 2) != 0;
        if (m.face) {
          const std::string ifi = r.String();
          m.ifi.assign(ifi.begin(), ifi.end());
        }
        if (flags > 3 || (!m.face && flags != 0) || index > kMaxIndex || (m.face && !Sound(m.ifi)) ||
            !file.members.emplace(index, std::move(m)).second)
          r.Fail();
      }
      if (!file.stamp.present || !kept_.emplace(file.stamp.path, std::move(file)).second) r.Fail();
    }
    return r.ok() && r.done();
  }

  void Save() const {
    if (!LibraryStamp().present) return;
    std::string body;
    detail::PutStamp(body, LibraryStamp());
    std::uint32_t files = 0;
    for (const auto& [path, file] : kept_) files += file.settled ? 1 : 0;
    detail::PutU32(body, files);
    for (const auto& [path, file] : kept_) {
      if (!file.settled) continue;
      detail::PutStamp(body, file.stamp);
      detail::PutU32(body, std::uint32_t(file.members.size()));
      for (const auto& [index, m] : file.members) {
        detail::PutU32(body, index);
        body.push_back(char((m.face ? 1 : 0) | (m.cff ? 2 : 0)));
        if (m.face) detail::PutString(body, std::string_view(reinterpret_cast<const char*>(m.ifi.data()), m.ifi.size()));
      }
    }
    detail::WriteWhole(path_.substr(0, path_.rfind('/')), path_, detail::Framed(kMagic, kVersion, body));
  }

  std::string (*file_)();
  std::mutex lock_;
  std::string path_;
  std::map<std::string, KeptFace> kept_;
  std::int64_t started_ = 0;
  bool changed_ = false;
};

// The system's descriptions: one file for each build of this library, so that builds
// side by side do not replace each other's.
std::string SystemFile() {
  char name[48];
  std::snprintf(name, sizeof name, "/faces-%016llx.bin", static_cast<unsigned long long>(detail::Fnv1a(LibraryStamp().path)));
  return detail::UserCacheFolder() + name;
}

std::string FontsFolderFile() { return qz::SystemRoot() + "/cache/fonts-folder-faces.bin"; }

}  // namespace

std::vector<FaceDescription> SystemFaceDescriptions() {
  static auto* kept = new KeptFaces(SystemFile);
  return kept->Describe(SystemFontFiles(), false);
}

std::vector<FaceDescription> FontsFolderFaceDescriptions() {
  static auto* kept = new KeptFaces(FontsFolderFile);
  std::vector<FontFileRef> files;
  std::string folder;
  if (detail::FontsFolder(&folder))
    for (std::string& path : detail::FaceFilesIn(folder))
      files.push_back(FontFileRef{std::move(path), 0, {}});
  return kept->Describe(files, true);
}

std::optional<FaceDescription> DescribeFace(const FontFileRef& file) {
  ++g_described;
  return ReadDescription(file);
}

std::uint64_t FaceFilesDescribed() { return g_described; }

}  // namespace qz::engine

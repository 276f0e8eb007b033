#include "RenderedPictures.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <qz/fileidentity.h>
#include <qz/holds.h>
#include <qz/ownname.h>

#include "MadeFiles.h"
#include "ShownText.h"

namespace qz {

namespace {

constexpr char kSuffix[] = "-pages";

// A descriptor closed when it goes.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f = -1) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void Reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// Removes the job's folder `entry` of the pictures' folder `folder`, open as `job`:
// the files in it, then the folder (which stays when a folder is in it). Whether it went.
bool RemoveJobPictures(int folder, int job, const std::string& entry) {
  if (DIR* d = ::fdopendir(::dup(job))) {
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct stat st {};
      if (::fstatat(job, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        (void)::unlinkat(job, e->d_name, 0);
    }
    ::closedir(d);
  }
  return ::unlinkat(folder, entry.c_str(), AT_REMOVEDIR) == 0;
}

// The name of the job file `job` in its folder.
std::string JobFileName(const std::string& job) {
  const size_t slash = job.find_last_of('/');
  return slash == std::string::npos ? job : job.substr(slash + 1);
}

// Removes the folder `entry` of an ended job from the pictures' folder `folder` (in
// `holder`), and forgets it: only a folder the mark enters as the very one made, only
// when no live job holds it, and only when it holds the pictures of the job file
// `jobFile` (whose next job is on its way), or of a job file that is no longer beside
// it (removed, or another file at its name), or of none (a run killed while it filled
// the folder). The pictures of another job file that is still there stay. What the
// folder holds goes with it (the job's pictures); a folder in it stays, and it then
// stays too.
void RemoveJobFolder(int holder, int folder, MadeFiles& mark, const std::string& entry, const std::string& jobFile) {
  if (!mark.Made(entry)) {
    mark.Forget(entry);  // gone, or another file at its name since
    return;
  }
  if (const MadeFiles::For* of = mark.MadeFor(entry); of != nullptr && of->name != jobFile) {
    FileIdentity now;
    if (ReadIdentity(holder, of->name.c_str(), AT_SYMLINK_NOFOLLOW, &now) && now == of->id) return;
  }
  Descriptor job(::openat(folder, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (job.fd < 0 || InUse(job.fd)) return;  // a live job's
  if (RemoveJobPictures(folder, job.fd, entry)) mark.Forget(entry);
}

// Removes what the ended jobs of the job file `jobFile` left in the pictures' folder
// `folder` of `holder` (held by `mark`; RemoveJobFolder), and a mark a killed run was
// writing.
void RemoveEndedJobs(int holder, int folder, MadeFiles& mark, const std::string& jobFile) {
  for (const std::string& entry : mark.Entries()) RemoveJobFolder(holder, folder, mark, entry, jobFile);
  if (DIR* d = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    while (const dirent* e = ::readdir(d))
      if (const std::optional<OwnName> own = ParseOwnName(e->d_name);
          own && own->kind == "new" && OwnNameIsFor(*own, MadeFiles::kMark + 1) &&
          !InUse(-1, {ProcessNamed(own->maker)}))
        (void)::unlinkat(::dirfd(d), e->d_name, 0);
    ::closedir(d);
  }
}

// Makes the pictures' folder `name` in `holder`, marked as the system's: made and
// marked in the job's own work folder `scratch` (Render's, in the machine root's
// TEMP), then moved to its name, never over anything there. A run killed before the
// move leaves it in that work folder, which a later run's sweep of the work folders of
// ended processes removes (qz::MakeTempFolder). Where the holder lies on another file
// system, the folder is made beside its name under a name of its own instead
// (".<name>.qz~<pid>-<n>.new"), held while it is made: a run killed there leaves it to
// the sweep of every later write in that folder (qz/userfile.h). 0 or an errno value
// (EEXIST: something is there now).
int MakePicturesFolder(int holder, const std::string& name, const std::string& scratch) {
  static unsigned long long serial = 0;
  int e = 0;
  for (const bool beside : {false, true}) {
    if (!beside && scratch.empty()) continue;
    const int at = beside ? holder : AT_FDCWD;
    const std::string made = beside ? MakeOwnName(name, "new", serial++) : scratch + "/pictures";
    if (::mkdirat(at, made.c_str(), 0700) != 0) {
      e = errno;
      continue;
    }
    {
      Descriptor folder(::openat(at, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      e = folder.fd < 0 ? errno : (beside && !HoldFile(folder.fd)) ? errno : 0;
      if (folder.fd >= 0) {
        MadeFiles mark(folder.fd);
        if (e == 0) e = !mark.Enter(".") ? errno : mark.Save();
        if (e == 0 && ::renameat2(at, made.c_str(), holder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (e == 0) e = errno;
        (void)::unlinkat(folder.fd, MadeFiles::kMark, 0);
      }
    }
    (void)::unlinkat(at, made.c_str(), AT_REMOVEDIR);
    if (e == EEXIST) break;  // a folder is at the name now
  }
  return e;
}

// Writes the mark of the pictures' folder `name` of `holder` back; when no job's
// pictures are left in it, the folder goes instead, unless something of the user's is
// in it (it is then still the system's, marked).
void SaveOrRemove(int holder, const std::string& name, MadeFiles& mark) {
  if (mark.Entries().empty()) {
    mark.Forget(".");
    (void)mark.Save();
    if (::unlinkat(holder, name.c_str(), AT_REMOVEDIR) != 0 && mark.Enter(".")) (void)mark.Save();
    return;
  }
  (void)mark.Save();
}

// The folders of the jobs that live, held until the process ends (their locks with
// them): another job's sweep leaves them.
std::vector<int>& HeldJobFolders() {
  static std::vector<int>* held = new std::vector<int>;
  return *held;
}

}  // namespace

std::string PicturesFolderOf(const std::string& job) {
  const size_t slash = job.find_last_of('/');
  std::string stem = slash == std::string::npos ? job : job.substr(slash + 1);
  if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
  return job.substr(0, slash == std::string::npos ? 0 : slash + 1) + stem + kSuffix;
}

void ClearEarlierPictures(const std::string& job, Writer writer) {
  const std::string path = PicturesFolderOf(job);
  // Most often there is none: one look, before the writer's walk to it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  std::string name;
  FileOutcome outcome;
  Descriptor holder(OpenUserFolderHolder(path, &name, &outcome, writer));
  if (holder.fd < 0 || name == ".") return;
  Descriptor folder(::openat(holder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) return;  // none there (the usual case), or not a folder
  MadeFiles mark(folder.fd);
  if (!mark.MadeTheFolder()) return;  // the user's: left as it is
  RemoveEndedJobs(holder.fd, folder.fd, mark, JobFileName(job));
  SaveOrRemove(holder.fd, name, mark);
}

std::vector<std::string> PlacePictures(const std::string& job, unsigned jobId, const std::vector<std::string>& made,
                                       const std::string& scratch, Writer writer, std::string* why) {
  const std::string path = PicturesFolderOf(job);
  std::string name;
  FileOutcome outcome;
  Descriptor holder(OpenUserFolderHolder(path, &name, &outcome, writer));
  if (holder.fd < 0 || name == ".") {
    *why = outcome.words.empty() ? Shown(path) + " cannot be reached" : outcome.words;
    return {};
  }
  if (writer == Writer::UsersOutput)
    if (const std::string problem = OutputPlaceProblem(holder.fd, name, path); !problem.empty()) {
      *why = problem;
      return {};
    }
  Descriptor folder;
  std::unique_ptr<MadeFiles> mark;
  // The folder there, or one made and marked; its lock, then a look that it is still
  // the folder at that name (a job that ended with the last pictures in it removes it).
  for (int attempt = 0; attempt < 8 && !mark; ++attempt) {
    folder.Reset(::openat(holder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0 && errno == ENOENT) {
      if (const int e = MakePicturesFolder(holder.fd, name, scratch); e != 0 && e != EEXIST) {
        *why = "cannot make the folder " + Shown(path) + ": " + WriteErrorWords(e);
        return {};
      }
      continue;
    }
    if (folder.fd < 0) break;
    mark = std::make_unique<MadeFiles>(folder.fd);
    FileIdentity there, held;
    if (!ReadIdentity(holder.fd, name.c_str(), AT_SYMLINK_NOFOLLOW, &there) || !ReadIdentity(folder.fd, &held) ||
        !(there == held))
      mark.reset();
  }
  if (!mark || !mark->MadeTheFolder()) {
    *why = Shown(path) + " is not a folder the system made for pictures: nothing of it is replaced";
    return {};
  }
  // The job's own folder: made under a name of its own and entered so in the mark (what
  // a run killed while it fills it leaves is an ended job's, which the next job takes
  // away), held while the job lives, filled with every picture and only then given
  // the job's name: beside the job stand all its pictures or none. That name is never
  // one a folder there has (an ended job's too, of this root or of another whose job
  // has the same number): the folder at a job's name is the one job's that made it.
  static unsigned long long serial = 0;
  const std::string work = MakeOwnName("job-" + std::to_string(jobId), "new", serial++);
  Descriptor ownFolder;
  int e = ::mkdirat(folder.fd, work.c_str(), 0700) == 0 ? 0 : errno;
  if (e == 0) ownFolder.Reset(::openat(folder.fd, work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (e == 0 && (ownFolder.fd < 0 || !HoldFile(ownFolder.fd))) e = errno;
  if (e == 0) e = mark->Enter(work) ? mark->Save() : errno;
  if (e != 0) {
    (void)::unlinkat(folder.fd, work.c_str(), AT_REMOVEDIR);
    *why = "cannot make a folder for the job's pictures in " + Shown(path) + ": " + WriteErrorWords(e);
    return {};
  }
  mark.reset();  // the pictures are written without the folder's lock
  for (size_t n = 0; n < made.size() && why->empty(); ++n)
    if (const FileOutcome placed =
            PlaceUserFile(made[n], path + "/" + work + "/page-" + std::to_string(n + 1) + ".png", writer);
        !placed.ok())
      *why = placed.words;
  mark = std::make_unique<MadeFiles>(folder.fd);
  std::string own;
  for (int n = 1; why->empty() && own.empty() && n < 100; ++n) {
    std::string candidate("job-");
    candidate += std::to_string(jobId);
    if (n > 1) (candidate += '-') += std::to_string(n);
    if (::renameat2(folder.fd, work.c_str(), folder.fd, candidate.c_str(), RENAME_NOREPLACE) == 0) own = candidate;
    else if (errno != EEXIST)
      *why = "cannot name the folder of the job's pictures in " + Shown(path) + ": " + WriteErrorWords(errno);
  }
  if (!own.empty()) {
    // The job's folder is its job file's: the next job to another file of the same
    // stem leaves it while that file is there.
    MadeFiles::For jobFile{JobFileName(job), {}};
    if (!ReadIdentity(holder.fd, jobFile.name.c_str(), AT_SYMLINK_NOFOLLOW, &jobFile.id)) jobFile.name.clear();
    mark->Forget(work);
    if (mark->Enter(own, &jobFile) && (e = mark->Save()) == 0) {
      HeldJobFolders().push_back(std::exchange(ownFolder.fd, -1));
      std::vector<std::string> pictures;
      for (size_t n = 0; n < made.size(); ++n)
        pictures.push_back(path + "/" + own + "/page-" + std::to_string(n + 1) + ".png");
      return pictures;
    }
    *why = "cannot mark the folder of the job's pictures in " + Shown(path) + ": " + WriteErrorWords(e ? e : errno);
    (void)::renameat2(folder.fd, own.c_str(), folder.fd, work.c_str(), RENAME_NOREPLACE);
    mark->Forget(own);
    (void)mark->Enter(work);
  }
  if (why->empty()) *why = "no name for the folder of the job's pictures is free in " + Shown(path);
  // None of them stays: the folder goes with what was put in it (and the pictures'
  // folder when no other job's is left in it).
  if (RemoveJobPictures(folder.fd, ownFolder.fd, work)) mark->Forget(work);
  SaveOrRemove(holder.fd, name, *mark);
  return {};
}

}  // namespace qz

// The files and folders the command line names: the outputs walked as the writer
// walks them, the inputs read and judged (the DEVMODE, the sheet's changes, an overlay
// file), the machine root taken, all before anything is installed or printed. Then
// the job's places: standard output taken for the job, the port's folder made, the
// job copied out.
#include "InputsOutputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <winspool.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qz/machineroot.h>

#include "Overlays.h"
#include "PlainFilePath.h"
#include "RenderedPictures.h"
#include "SampleJob.h"
#include "JobDevmode.h"
#include "SheetPictures.h"
#include "ShownText.h"

namespace qzprint {

namespace {

namespace fs = std::filesystem;

// A name on the path longer than the file system's names may be, or a path longer
// than the system takes; empty when there is none. The limits are those of the file
// system of the deepest folder on the path that exists.
std::string LongNameProblem(const std::string& path) {
  fs::path existing = fs::path(path).parent_path();
  while (!existing.empty() && existing != existing.root_path() && ::access(existing.c_str(), F_OK) != 0)
    existing = existing.parent_path();
  long nameMax = ::pathconf(existing.empty() ? "." : existing.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  for (const fs::path& part : fs::path(path))
    if (part.native().size() > size_t(nameMax))
      return "the name " + qz::Quoted(part.string()) + " is longer than the file system allows (" +
             std::to_string(nameMax) + " bytes)";
  if (path.size() >= PATH_MAX)
    return "the path is longer than the system allows (" + std::to_string(PATH_MAX - 1) + " bytes)";
  return {};
}

// The Windows path the driver is given for a host file outside the machine root; a
// file inside it differs in its drive only, and the names along it are the same.
std::u16string OutsideWindowsPath(const std::string& host) {
  std::u16string out = u"Z:" + qz::Widen(host);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

// Reads a file the command line names as an input, whole (OpenInput), of at most
// `limit` bytes (`largest` in words). False with *problem naming the path.
bool ReadInputFile(const std::string& path, size_t limit, const char* largest, std::vector<BYTE>* bytes,
                   std::string* problem) {
  const int fd = OpenInput(path, problem);
  if (fd < 0) return false;
  std::string text;
  uint64_t size = 0;
  const qz::WholeFile read = qz::ReadWholeFile(fd, limit, &text, &size);
  const int e = errno;
  const std::string kind = read == qz::WholeFile::kNotAFile ? qz::FileKindWords(fd) : std::string();
  ::close(fd);
  if (read == qz::WholeFile::kNotAFile) {
    *problem = path + " is " + kind + ", not a file: it is not read";
    return false;
  }
  if (read == qz::WholeFile::kUnreadable) {
    *problem = "cannot read " + path + ": " + std::strerror(e);
    return false;
  }
  if (read == qz::WholeFile::kTooLarge) {
    *problem = path + " holds " + qz::SizeWords(size) + ", more than " + largest + " can be (" +
               qz::SizeWords(limit) + "); nothing of it is taken";
    return false;
  }
  bytes->assign(text.begin(), text.end());
  return true;
}

// How an input that an output of the same command would write is named (as the
// file the output writes, or as one of the pictures made with it); empty when it is
// none of them.
std::string ReplacedInput(const std::string& input, const char* option, const qz::OutputPlace& place, bool folder,
                          const std::function<bool(const std::string&)>& written) {
  const std::string advice = ": name another file for one of them";
  if (place.Replaces(input)) return input + " is the file " + option + " writes" + advice;
  if (written && place.Replaces(input, written))
    return input + (folder ? " is a file " + std::string(option) + " writes in its folder"
                           : " lies in the folder of the pictures made beside the job " + std::string(option) + " writes") +
           advice;
  return {};
}

// The entries of a folder of sheet pictures that the sheet writes: its pictures, its
// listing and the DEVMODE it hands back.
bool IsSheetOutput(const std::string& name) {
  return (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) || name == "preferences.txt" ||
         name == "properties.txt" || name == "preferences.devmode";
}

// A DEVMODE file's bytes as the sheet writes them: the public part with its size, and
// the driver's part of the size it names, nothing more. False with *problem otherwise.
bool CheckDevmode(const std::vector<BYTE>& bytes, std::string* problem) {
  if (bytes.size() < sizeof(DEVMODEW) || bytes.size() > 65536) {
    *problem = "not a DEVMODE (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const auto* dm = reinterpret_cast<const DEVMODEW*>(bytes.data());
  if (dm->dmSize != sizeof(DEVMODEW) || size_t(dm->dmSize) + dm->dmDriverExtra != bytes.size()) {
    *problem = "not a DEVMODE: its sizes (" + std::to_string(dm->dmSize) + " + " + std::to_string(dm->dmDriverExtra) +
               ") do not make its " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  *problem = qz::DevmodeSettingsProblem(bytes);
  return problem->empty();
}

// Names the file system cannot take, named before any of them is used; 0, or the exit
// status after the message.
int CheckNameLengths(const Request& r) {
  const std::pair<const char*, std::string> named[] = {
      {"--root", r.root},
      {"--output", r.job.outputFile},
      {"--watermark-preview", r.preview},
      {"--print-to-file", r.printToFile},
      {"--overlay-file", r.overlayHostFile},
      {SheetOption(r), r.sheetFolder},
      {ChangesOption(r), r.sheetChanges},
      {"--devmode", r.devmodeFile}};
  for (const auto& [option, path] : named) {
    if (path.empty()) continue;
    if (const std::string problem = LongNameProblem(path); !problem.empty()) {
      qz::Say(stderr, "qzprint: %s: %s", option, problem.c_str());
      return 1;
    }
  }
  return 0;
}

// An output the command line names: where it lands once walked as the writer walks it.
struct Output {
  const char* option;
  const std::string* path;
  bool folder;  // a folder the pictures are written in
  // The other entries of its folder the command writes: pictures of a rendered job.
  std::function<bool(const std::string&)> written;
  std::unique_ptr<qz::OutputPlace> place;
};
// The job's file, the preview, the print to file, the sheet's pictures.
using Outputs = std::array<Output, 4>;

// The outputs, walked as the one writer walks them: what it would refuse (a missing
// folder, another user's link, a pipe, a place of the system's) is refused here; two
// outputs on one file and a preview on a picture of the rendered job too. 0, or the
// exit status after the message.
int CheckOutputs(Request& r, Outputs& outputs) {
  const bool rendered = r.render && !r.outputToStandardOutput && r.passphraseFd < 0 && r.job.passphrase.empty();
  outputs = {Output{"--output", &r.job.outputFile, false, {}, nullptr},
             Output{"--watermark-preview", &r.preview, false, {}, nullptr},
             Output{"--print-to-file", &r.printToFile, false, {}, nullptr},
             Output{SheetOption(r), &r.sheetFolder, true, IsSheetOutput, nullptr}};
  for (Output* job : {&outputs[0], &outputs[2]})
    if (rendered)
      job->written = [folder = fs::path(qz::PicturesFolderOf(*job->path)).filename().string()](const std::string& name) {
        return name == folder;
      };
  for (Output& o : outputs) {
    if (o.path->empty()) continue;
    o.place = std::make_unique<qz::OutputPlace>(*o.path, o.folder);
    std::string problem = o.place->problem();
    // A job's file goes to the driver by its Windows path: a device's name there (NUL,
    // COM1) is a device whatever the host folder holds.
    if (problem.empty() && (o.path == &r.job.outputFile || o.path == &r.printToFile)) {
      const std::u16string device = qz::PlainFilePathProblem(OutsideWindowsPath(*o.path));
      if (!device.empty()) problem = *o.path + " is " + qz::Narrow(device) + ", not a file";
    }
    // The Save dialog answers the driver with the file's Windows path, in a field of
    // MAX_PATH characters with its end.
    if (const std::u16string windows = qz::WindowsPath(*o.path, qz::SystemRootToBe());
        problem.empty() && o.path == &r.printToFile && windows.size() >= MAX_PATH)
      problem = "the driver's Save dialog takes a Windows path of " + std::to_string(MAX_PATH - 1) +
                " characters at most; this file's has " + std::to_string(windows.size()) +
                ": name a file with a shorter path";
    if (!problem.empty()) {
      qz::Say(stderr, "qzprint: %s: %s", o.option, problem.c_str());
      return 1;
    }
  }
  for (size_t a = 0; a < outputs.size(); ++a)
    for (size_t b = a + 1; b < outputs.size(); ++b)
      if (outputs[a].place && outputs[b].place && outputs[a].place->SameEntry(*outputs[b].place)) {
        qz::Say(stderr, "qzprint: %s and %s name one file (%s): name another for one of them",
                     outputs[a].option, outputs[b].option, outputs[b].path->c_str());
        return 1;
      }
  // Nor does the preview land on a picture of the rendered job.
  if (outputs[1].place)
    for (Output* job : {&outputs[0], &outputs[2]})
      if (job->place && job->written)
        if (const std::string words = PreviewOnAPicture(*outputs[1].place, r.preview, job->option, *job->path);
            !words.empty()) {
          qz::Say(stderr, "qzprint: %s", words.c_str());
          return 1;
        }
  // Nor on a file the sheet writes in its folder (a picture, the listing).
  if (outputs[1].place && outputs[3].place && IsSheetOutput(outputs[1].place->entry()) &&
      qz::OutputPlace(qz::InFolder(r.sheetFolder, outputs[1].place->entry())).SameEntry(*outputs[1].place)) {
    qz::Say(stderr, "qzprint: %s and --watermark-preview name one file (%s, a file %s writes in its folder): name "
            "another for one of them", outputs[3].option, r.preview.c_str(), outputs[3].option);
    return 1;
  }
  return 0;
}

// The inputs, read now: a missing or wrong one is named before anything is made, and so
// is one that an output of the same command would replace (by its name, a link or a
// hard link to it). 0, or the exit status after the message.
int ReadInputs(Request& r, const Outputs& outputs) {
  const char* changesOption = ChangesOption(r);
  if (!r.devmodeFile.empty()) {
    std::string problem;
    if (!ReadInputFile(r.devmodeFile, 65536, "a DEVMODE file", &r.devmode, &problem) ||
        (!CheckDevmode(r.devmode, &problem) && (problem = r.devmodeFile + " is " + problem, true))) {
      qz::Say(stderr, "qzprint: --devmode: %s", problem.c_str());
      return 2;
    }
  }
  if (!r.sheetChanges.empty()) {
    // A changes file is a few lines; one larger than 1 MiB is refused whole, never cut.
    std::vector<BYTE> bytes;
    std::string problem;
    if (!ReadInputFile(r.sheetChanges, size_t(1) << 20, "a changes file", &bytes, &problem) ||
        !qz::ParseSheetChanges(std::string(bytes.begin(), bytes.end()), &r.changes, &problem)) {
      qz::Say(stderr, "qzprint: %s: %s%s%s", changesOption,
                   problem.rfind(r.sheetChanges, 0) == 0 ? "" : r.sheetChanges.c_str(),
                   problem.rfind(r.sheetChanges, 0) == 0 ? "" : ": ", problem.c_str());
      return 2;
    }
  }
  if (!r.overlayHostFile.empty()) {
    if (const std::string problem = OverlayFileProblem(r.overlayHostFile); !problem.empty()) {
      qz::Say(stderr, "qzprint: --overlay-file: %s", problem.c_str());
      return 2;
    }
  }
  const std::pair<const char*, const std::string*> inputs[] = {
      {"--devmode", &r.devmodeFile}, {changesOption, &r.sheetChanges}, {"--overlay-file", &r.overlayHostFile}};
  for (const auto& [inputOption, input] : inputs)
    for (const Output& o : outputs) {
      if (!o.place) continue;
      if (const std::string words = ReplacedInput(*input, o.option, *o.place, o.folder, o.written); !words.empty()) {
        qz::Say(stderr, "qzprint: %s %s", inputOption, words.c_str());
        return 1;
      }
    }
  return 0;
}

// Takes the machine root the command names: this user's alone and writable. An overlay
// named by its Windows path is then read where the machine's drives lie, and no output
// replaces it. 0, or the exit status after the message.
int UseRoot(Request& r, const Outputs& outputs) {
  if (!r.root.empty()) qz::SetSystemRoot(r.root);
  qz::SaidValues().push_back(qz::SystemRoot());
  // A root that another user owns or may write is not this user's machine.
  if (const std::string problem = qz::SystemRootProblem(); !problem.empty()) {
    qz::Say(stderr, "qzprint: %s", problem.c_str());
    return 1;
  }
  // The machine's registry and drives are written on every run: a root that cannot be
  // written is named before the installation fails somewhere inside it.
  const std::string root = qz::SystemRoot();
  if (::access(root.c_str(), W_OK | X_OK) != 0 || ::access((root + "/registry").c_str(), W_OK | X_OK) != 0) {
    qz::Say(stderr, "qzprint: the machine root %s cannot be written: %s", root.c_str(), std::strerror(errno));
    return 1;
  }
  if (!r.overlayHostFile.empty()) r.overlayFile = qz::WindowsPath(r.overlayHostFile);
  else if (!r.overlayFile.empty()) {
    // A Windows path is the machine's: read where the machine's drives lie.
    std::u16string problem = qz::FolderOrDeviceProblem(r.overlayFile);
    if (problem.empty() && qz::PlainFilePathProblem(r.overlayFile) == u"a device") problem = u"a device";
    const std::string host = qz::HostPath(r.overlayFile);
    std::string words = problem.empty() ? OverlayFileProblem(host) : host + " is " + qz::Narrow(problem) + ", not an overlay file";
    // A missing or wrong input is a wrong value (2); one an output would replace, the
    // output's failure (1).
    const int status = words.empty() ? 1 : 2;
    for (const Output& o : outputs)
      if (words.empty() && o.place) words = ReplacedInput(host, o.option, *o.place, o.folder, o.written);
    if (!words.empty()) {
      qz::Say(stderr, "qzprint: --overlay-file: %s", words.c_str());
      return status;
    }
  }
  return 0;
}

}  // namespace

// Opens a file the command line names as an input, as every user's file is read
// (qz/userfile.h: a plain file; a folder, a pipe or a device is named as such and
// nothing waits on a pipe), and keeps the command's outputs off it. The descriptor,
// or -1 with *problem naming the path.
int OpenInput(const std::string& path, std::string* problem) {
  qz::FileOutcome outcome;
  const int fd = qz::OpenUserInput(path, &outcome);
  if (fd < 0) *problem = outcome.words;
  return fd;
}

// Why the watermark preview may not be written with the job `job` rendered beside it:
// it lands in the folder of the job's pictures, which the job's pictures replace (by
// its name or a link). Empty when it may.
std::string PreviewOnAPicture(const qz::OutputPlace& preview, const std::string& previewPath, const char* option,
                              const std::string& job) {
  if (!preview.Within(qz::OutputPlace(qz::PicturesFolderOf(job), true))) return {};
  return std::string(option) + " and --watermark-preview name one file (" + previewPath +
         ", in the folder of the pictures of the pages made beside the job): name another for one of them";
}

// Every file and folder the command line names, before anything is installed or
// printed; 0, or the exit status after the message. The outputs are checked first,
// walked as the writer walks them, then the inputs are read: nothing of the machine
// root is made for a command that names a wrong file.
int CheckPaths(Request& r) {
  if (const int status = CheckNameLengths(r); status != 0) return status;
  // A path that reaches no place is said as a missing folder of a plain path is: an
  // output's is a failure (1), an input's a wrong input (2), as each is when read.
  if (!r.pathProblem.empty()) {
    const bool input = r.pathOption == "--devmode" || r.pathOption == "--preferences-set" ||
                       r.pathOption == "--properties-set";
    qz::Say(stderr, "qzprint: %s: %s", r.pathOption.c_str(), r.pathProblem.c_str());
    return input ? 2 : 1;
  }
  // The root this command is about to make or use: no output lands on its files.
  if (!r.root.empty()) {
    qz::ExpectSystemRoot(r.root);
    struct stat st {};
    if (::stat(r.root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      qz::Say(stderr, "qzprint: --root: the machine root %s is not a folder", r.root.c_str());
      return 1;
    }
  }
  Outputs outputs;
  if (const int status = CheckOutputs(r, outputs); status != 0) return status;
  if (const int status = ReadInputs(r, outputs); status != 0) return status;
  // The files the sheet writes that are known now (its changes read): none of them is
  // a file of the user's. The pages' pictures are judged as the sheet opens, before it
  // writes any.
  if (!r.sheetFolder.empty())
    if (const std::string refusal = qz::SheetFilesRefusal(
            r.sheetFolder, qz::SheetFilesBeforehand(r.sheetKind, r.sheetChanges.empty() ? nullptr : &r.changes));
        !refusal.empty()) {
      qz::Say(stderr, "qzprint: %s: %s", SheetOption(r), refusal.c_str());
      return 1;
    }
  return UseRoot(r, outputs);
}

// "--output -": standard output carries the job alone. The program's own lines go to
// standard error from here; *jobOut is the job's way out.
int TakeStandardOutput(const Request& request, int* jobOut) {
  if (!request.outputToStandardOutput || request.list != 0 || !request.sheetFolder.empty()) return 0;
  std::fflush(stdout);
  *jobOut = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (*jobOut < 0 || ::dup2(2, 1) < 0) {
    qz::Say(stderr, "qzprint: --output: standard output cannot be written: %s", std::strerror(errno));
    return 1;
  }
  return 0;
}

// The root's folders are the user's alone. A job for standard output is printed into
// a file of a folder of its own first (*jobFolder), then copied out: a folder of the
// root's C:\TEMP under the system's own mark (qz::MakeTempFolder), so that what a
// killed run left there is removed by any later job.
int MakeJobPlaces(Request& request, int jobOut, RemovedAtExit* jobFolder) {
  const std::string portFolder = qz::SystemRoot() + "/output";
  if (const qz::FileOutcome made = qz::MakeUserFolder(portFolder); !made.ok()) {
    qz::Say(stderr, "qzprint: cannot make the port's folder %s: %s", portFolder.c_str(), made.words.c_str());
    return 1;
  }
  if (jobOut < 0) return 0;
  std::string why;
  jobFolder->folder = qz::MakeTempFolder("qzprint-job", &why);
  if (jobFolder->folder.empty()) {
    qz::Say(stderr, "qzprint: cannot make a folder for the job's file: %s", why.c_str());
    return 1;
  }
  request.job.outputFile = jobFolder->folder + "/job.prn";
  return 0;
}

// Copies a file's bytes to a file descriptor and closes it; false with errno set when
// a byte could not be read or written.
bool CopyToDescriptor(const std::string& file, int out) {
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, chunk + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  const int saved = errno;
  if (in >= 0) ::close(in);
  if (::close(out) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace qzprint

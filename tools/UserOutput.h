// The files a command line names for a program to write (a job file, a preview, a
// deciphered job, a folder of pictures), checked before anything is made: walked as
// the one writer walks them and judged by its rule (qz/userfile.h: no output on what
// a machine root or the build keeps), so that what the writer would refuse is refused
// first; and an input of the same command (by its name, a link or a hard link) that
// an output or the pictures made beside it would replace is named.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace qz {

// Where an output lands once its path is walked: the folder that holds it and the
// entry it writes (replaced whole by the writer).
class OutputPlace {
 public:
  // Walks `path` (an absolute path) to the folder that holds its last component, as
  // the writer does; `folder` when the path names a folder the program writes its
  // files into (made when missing, in a folder that exists). problem() is empty when
  // the program may write there.
  OutputPlace(const std::string& path, bool folder = false);
  ~OutputPlace();
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;

  // Why nothing may be written there, in words that name the path; empty when it may.
  const std::string& problem() const { return problem_; }
  // Whether the program's write would replace or fill the file `input` (read by the
  // same command): the entry written is that file (by device and inode), or, for a
  // folder of pictures or a job beside which pictures are made, one of the entries
  // `written` picks in that folder is (or, for a folder it picks, holds it at any depth).
  bool Replaces(const std::string& input, const std::function<bool(const std::string& name)>& written = {}) const;
  // Whether the folder this output is written in is the folder `folder` names (an
  // OutputPlace of a folder there) or lies in it.
  bool Within(const OutputPlace& folder) const;
  // Whether two outputs write one entry (in one folder by one name, whatever the paths).
  bool SameEntry(const OutputPlace& other) const;
  // The name of the entry written in its folder (a final link followed); empty for a
  // folder of pictures.
  const std::string& entry() const { return name_; }

 private:
  std::string path_;
  bool folder_;
  int at_ = -1;         // the folder the entries are written in (O_PATH), or -1
  std::string name_;    // the entry written in it (empty for a folder of pictures)
  std::string problem_;
};

// The path of the entry `name` in the folder `folder` a command was given: one "/"
// between them, whichever of a folder's forms it was given in ("dir/" gives "dir/x").
std::string InFolder(const std::string& folder, const std::string& name);

}  // namespace qz

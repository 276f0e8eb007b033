// What the system made in a folder it writes pictures into, known by the very file:
// the folder's mark ".qz-made", a short text the system writes in the folder, names
// each entry the system made there with its identity (device, inode, and birth time
// where the file system keeps one), and "." the folder itself when the system made it.
// An entry is the system's only while the file at its name is the very file entered:
// a file of the user's of any name, a file put at an entered name since, or a copy of
// a folder the system made (a new inode, its mark copied with it) is not. The mark
// lies in the folder it speaks of and names only what is there, so it grows with
// nothing but that folder's own entries, and nothing in the machine root keeps account
// of the folders a user printed into. An entry may also name the file beside the folder
// it was made for (the job file whose pictures a job's folder holds), by its name and
// its identity: a line "for <identity> <name>" after the entry's, the name's
// backslashes and line ends written "\\" and "\n".
//
// One writer at a time: the folder itself is locked (flock on the folder) while its
// mark is read, changed and written back; the mark is replaced whole (written beside
// it and renamed over it), so a run killed in the middle leaves the earlier mark.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qz/fileidentity.h>

namespace qz {

class MadeFiles {
 public:
  // The name of the mark in the folder it marks.
  static constexpr const char* kMark = ".qz-made";

  // Reads the mark of the folder `folder` (any descriptor of it), waiting for the
  // folder's lock, which is held until the object goes. A folder without a mark, or
  // with one the system did not write (another user's, not a plain file, not its
  // form), holds nothing the system made.
  explicit MadeFiles(int folder);
  ~MadeFiles();
  MadeFiles(const MadeFiles&) = delete;
  MadeFiles& operator=(const MadeFiles&) = delete;

  // Whether the folder could be opened and locked.
  bool ok() const { return folder_ >= 0; }
  // Whether something not the system's is at the mark's name (a file of the user's, not
  // of the mark's form; a link, a folder): it is neither replaced nor removed (Save
  // answers EEXIST), and whoever writes in the folder refuses to.
  bool MarkIsAnothers() const { return others_; }
  // Whether the system made the folder itself (the mark enters "." as this very folder).
  bool MadeTheFolder() const { return Made("."); }
  // Whether the entry `name` (a name in the folder, or "." for the folder) is entered
  // and is still the very file entered.
  bool Made(const std::string& name) const;
  // The names entered, "." aside.
  std::vector<std::string> Entries() const;
  // The file an entry was made for, beside the folder the mark lies in: its name in
  // the folder that holds this one, and its identity when the entry was made.
  struct For {
    std::string name;
    FileIdentity id;
  };
  // One entry of the mark.
  struct Entry {
    std::string name;
    FileIdentity id;
    std::optional<For> madeFor;
  };

  // Enters what is at `name` now (or the folder itself for "."), made for `madeFor`
  // when one is given; false when nothing is.
  bool Enter(const std::string& name, const For* madeFor = nullptr);
  // What the entry `name` was made for; nullptr when it names nothing.
  const For* MadeFor(const std::string& name) const;
  void Forget(const std::string& name);
  // Writes the mark back (removes it when it enters nothing); 0 or an errno value
  // (EEXIST: another's file is at the mark's name).
  int Save();

 private:
  int folder_ = -1;  // O_RDONLY | O_DIRECTORY, locked
  bool others_ = false;  // something not the system's is at the mark's name
  std::vector<Entry> entries_;
};

}  // namespace qz

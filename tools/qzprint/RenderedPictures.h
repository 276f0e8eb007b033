// The pictures qzprint renders of a job's pages, "<stem>-<n>.png" beside the job, as
// the system keeps account of them. They are known by the very file, never by their
// names, which a user's own files may have (holiday-2024.png beside holiday.prn): each
// picture put in place is entered in the machine root's own folder "picturefiles", an
// empty file named after the folder that holds the picture and the picture's identity
// (device, inode, birth time where the file system keeps one, and the time of its last
// change: a picture the user has since changed, renamed or linked is no longer the one
// made). A picture an earlier, longer job made beside the job and this one did not
// make again is removed only when it is such a file; anything else stays.
//
// The pictures of one job file are put in place, cleared and listed by one job at a
// time: the root's lock on its pictures ("picturefiles/lock") is held from the first
// picture put in place until the job's listing is written, so of two jobs at once on
// one printer each lists its own pages, and they are there when it is done; the later
// job's pictures then take the names, as a later job's do.
#pragma once

#include <string>
#include <vector>

namespace qz {

class RenderedPictures {
 public:
  RenderedPictures() = default;
  ~RenderedPictures();  // the lock is let go
  RenderedPictures(const RenderedPictures&) = delete;
  RenderedPictures& operator=(const RenderedPictures&) = delete;

  // Waits for the root's lock on its pictures, for the pictures beside the job file
  // `job`; false with *error saying why when the root's folder cannot be had.
  bool Hold(const std::string& job, std::string* error);
  // Enters the picture just put in place at `picture`, beside the job.
  void Enter(const std::string& picture);
  // Removes the pictures of the job file that the system made (entered, and still the
  // very files entered) other than `made`, and forgets the entries of pictures of that
  // folder that are gone. Only in the job's own folder (not one reached through a
  // link at the job's name) and not in a folder others may change without its sticky
  // bit.
  void RemoveEarlier(const std::vector<std::string>& made);

 private:
  std::string job_;
  int ledger_ = -1;  // the root's "picturefiles" (O_PATH)
  int lock_ = -1;
  int folder_ = -1;  // the folder of the job's pictures (O_PATH), or -1 when unknown
  std::string key_;  // the entries' prefix for that folder
};

}  // namespace qz

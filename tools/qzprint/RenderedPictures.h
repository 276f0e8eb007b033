// The pictures qzprint renders of a job's pages, in a folder of the system's own beside
// the job: "<stem>-pages" beside "<stem>.prn", which the system makes and marks as its
// own (MadeFiles: the folder and what it made there, known by identity). Each job puts
// its pictures in a folder of its own there, "job-<id>/page-<n>.png", which it holds
// (a lock on that folder) while it lives, stopped or not, and which the mark enters as
// its job file's (that file's name and identity). Nothing of the user's is taken: a
// folder of that name the system did not make is left as it is, and the job is then
// printed without pictures, saying why.
//
// Beside a job stand its own pictures or none: before a job is delivered, the pictures
// every ended job of its file left there go (whatever became of the job after: not
// rendered, a secure job, stopped once its file was replaced, failed), and the folder
// with them when no job's pictures are left in it. Job files of one stem ("week.prn",
// "week.ps") share the folder, and a job takes only its own file's pictures, and
// those whose job file is no longer there. A job that runs at the same time keeps its
// pictures: each job's summary names pictures that hold its own pages, and the next
// job takes them away.
#pragma once

#include <string>
#include <vector>

#include <qz/userfile.h>

namespace qz {

// The folder of the pictures of the job file `job`: "<stem>-pages" beside it.
std::string PicturesFolderOf(const std::string& job);

// Removes the pictures of the ended jobs of the job file `job` beside it, and those
// whose job file is gone (and the folder when no other is left in it). Only what the
// system made goes.
void ClearEarlierPictures(const std::string& job, Writer writer);

// Puts the pictures `made` (files of pages 1, 2 ..., in order) of the job `jobId` in a
// folder of its own beside the job file `job`, held until the process ends; a
// pictures' folder that is not there yet is made in the job's work folder `scratch`
// first. The pictures' paths, or empty with *why saying why none was put in place.
std::vector<std::string> PlacePictures(const std::string& job, unsigned jobId, const std::vector<std::string>& made,
                                       const std::string& scratch, Writer writer, std::string* why);

}  // namespace qz

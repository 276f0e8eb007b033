// The files and folders the command line names, checked before anything is made
// (CheckPaths), and the job's own places: standard output, the port's folder.
#pragma once

#include <string>

#include <qz/platform.h>
#include <qz/userfile.h>

#include "CommandLine.h"
#include "UserOutput.h"

namespace qzprint {

// Every file and folder the command line names, before anything is installed or
// printed; 0, or the exit status after the message.
int CheckPaths(Request& r);

// Opens a file the command line names as an input; the descriptor, or -1 with *problem.
int OpenInput(const std::string& path, std::string* problem);

// Why the watermark preview may not be written with the job `job` rendered beside it;
// empty when it may.
std::string PreviewOnAPicture(const qz::OutputPlace& preview, const std::string& previewPath, const char* option,
                              const std::string& job);

// "--output -": standard output carries the job alone; *jobOut is the job's way out.
int TakeStandardOutput(const Request& request, int* jobOut);

// A temporary folder removed, with what it holds, when the program returns.
struct RemovedAtExit {
  std::string folder;
  ~RemovedAtExit() {
    if (!folder.empty()) qz::RemoveTempFolder(folder);
  }
};

// The port's folder, and a folder of its own for a job for standard output.
int MakeJobPlaces(Request& request, int jobOut, RemovedAtExit* jobFolder);

// Copies a file's bytes to a file descriptor and closes it; false with errno set.
bool CopyToDescriptor(const std::string& file, int out);

}  // namespace qzprint

// The job's pages rendered by Ghostscript beside its file, from the job's own bytes
// (Rendering.cpp); the pictures are put in place by RenderedPictures.h.
#pragma once

#include <string>

#include <qz/userfile.h>

#include "CommandLine.h"
#include "SampleJob.h"

namespace qzprint {

// Who the pictures of a job are written for: the user, or the system.
qz::Writer PicturesWriter(const Request& request, const std::string& file);
// The job's pages rendered beside its file; 0, or the exit status after the message.
int RenderPictures(const Request& request, qz::JobResult& result);

}  // namespace qzprint

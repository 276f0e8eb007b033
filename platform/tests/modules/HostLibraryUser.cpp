// A module that needs a host library the test program does not link (libjpeg).
#include <qz/exports.h>

// The library's header clashes with the platform's integer types: the one function
// this module names is declared here.
extern "C" struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err);

namespace {

// An address inside the host library, to find the library by.
void* HostLibraryFunction() { return reinterpret_cast<void*>(&jpeg_std_error); }

}  // namespace

QZ_BEGIN_EXPORTS
  QZ_EXPORT("HostLibraryFunction", HostLibraryFunction),
QZ_END_EXPORTS

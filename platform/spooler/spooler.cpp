// The spooler of the stand-in machine (to be completed).
#include <qz/platform.h>
namespace qz {
void ResetSpoolerCache() {}
}

// The process's one set of GDI calls on real DCs.
#include "GdiCalls.h"

namespace player {

GdiCalls& RealGdi() {
  static RealGdiCalls real;
  return real;
}

}  // namespace player

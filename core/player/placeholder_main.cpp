// The journal player's program file, until the player itself is written.
#include <cstdio>

int main() {
  std::fprintf(stderr, "QZ2PS3Q: the journal player is not built yet\n");
  return 1;
}

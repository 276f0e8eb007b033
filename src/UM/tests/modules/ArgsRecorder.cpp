// A stand-in for the journal player: writes the arguments it was started with, one a
// line, to player-args.txt under the machine's root, and exits.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* root = std::getenv("QZ_SYSTEM_ROOT");
  if (root == nullptr) return 1;
  const std::string path = std::string(root) + "/player-args.txt";
  const std::string partial = path + ".part";
  FILE* f = std::fopen(partial.c_str(), "w");
  if (f == nullptr) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return std::rename(partial.c_str(), path.c_str()) == 0 ? 0 : 1;
}

// The peer a watermark's shaped text is held against: HarfBuzz's own tools (hb-shape
// for the glyphs, hb-view for the picture, rendered by Ghostscript) given the same
// face file and text. Pictures are compared by their ink: a grid laid over the ink's
// bounding box, so that size and place do not matter, only the shapes and their order.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GhostscriptRun.h"

namespace shaped_peer {

// Named when a peer answers nothing.
constexpr const char* kPeerTools = "hb-shape and hb-view (libharfbuzz-bin, which tools/setup.sh installs)";

// A program's standard output (argument vector, no shell); empty when it fails.
inline std::string Output(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// The file fontconfig holds for a family.
inline std::string FaceFile(const std::string& family) {
  return Output({"fc-match", "-f", "%{file}", family});
}

// The face's place in its file (a collection holds several).
inline int FaceIndex(const std::string& family) {
  return std::atoi(Output({"fc-match", "-f", "%{index}", family}).c_str());
}

// The glyph indices hb-shape gives for the text in the face (the `index`th of the
// file), in drawing order.
inline std::vector<unsigned> PeerGlyphs(const std::string& file, const std::string& text, int index = 0) {
  const std::string out = Output({"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters",
                                  "--face-index=" + std::to_string(index), file, text});
  std::vector<unsigned> glyphs;
  unsigned value = 0;
  bool digits = false;
  for (char c : out) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + unsigned(c - '0');
      digits = true;
    } else if (digits) {
      glyphs.push_back(value);
      value = 0;
      digits = false;
    }
  }
  return glyphs;
}

// A glyph hb-shape places: its index and its place from the pen's start at an em of
// `em` pixels, x along the baseline, y down.
struct PeerGlyph {
  unsigned glyph;
  double x, y;
};

// The glyphs hb-shape gives for the text in the face, each at its place (hb-shape's
// own positions, asked at 100 times the em so that its rounding stays below a pixel).
inline std::vector<PeerGlyph> PeerPlaces(const std::string& file, const std::string& text, int em) {
  const std::string out =
      Output({"hb-shape", "--no-glyph-names", "--font-size=" + std::to_string(em * 100), file, text});
  std::vector<PeerGlyph> glyphs;
  double pen = 0;
  for (size_t at = out.find_first_of("[|"); at != std::string::npos && at + 1 < out.size();
       at = out.find('|', at + 1)) {
    unsigned glyph = 0, cluster = 0;
    int dx = 0, dy = 0, advance = 0;
    const char* item = out.c_str() + at + 1;
    if (std::sscanf(item, "%u=%u@%d,%d+%d", &glyph, &cluster, &dx, &dy, &advance) != 5) {
      dx = dy = 0;
      if (std::sscanf(item, "%u=%u+%d", &glyph, &cluster, &advance) != 3) break;
    }
    glyphs.push_back(PeerGlyph{glyph, (pen + dx) / 100.0, -dy / 100.0});
    pen += advance;
  }
  return glyphs;
}

constexpr int kGridWidth = 48, kGridHeight = 12;

// The ink of a picture as a grid (`columns` by `rows`) over its
// bounding box: a cell is inked when a fifth of its pixels are. Empty when there is no
// ink.
template <typename Inked>
std::vector<bool> InkGrid(int width, int height, Inked inked, int columns = kGridWidth,
                          int rows = kGridHeight) {
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (inked(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  if (x1 < 0) return {};
  std::vector<bool> grid(size_t(columns * rows));
  for (int gy = 0; gy < rows; ++gy)
    for (int gx = 0; gx < columns; ++gx) {
      const int ax = x0 + (x1 + 1 - x0) * gx / columns, bx = x0 + (x1 + 1 - x0) * (gx + 1) / columns;
      const int ay = y0 + (y1 + 1 - y0) * gy / rows, by = y0 + (y1 + 1 - y0) * (gy + 1) / rows;
      int ink = 0, all = 0;
      for (int y = ay; y < std::max(by, ay + 1); ++y)
        for (int x = ax; x < std::max(bx, ax + 1); ++x, ++all) ink += inked(x, y) ? 1 : 0;
      grid[size_t(gy * columns + gx)] = ink * 5 >= all;
    }
  return grid;
}

// How alike two grids are: the cells inked in both over those inked in either.
inline double Likeness(const std::vector<bool>& a, const std::vector<bool>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  int both = 0, either = 0;
  for (size_t i = 0; i < a.size(); ++i) both += a[i] && b[i], either += a[i] || b[i];
  return either ? double(both) / either : 0;
}

// hb-view's picture of the text in the face, shaped or (`shaped` false) with the
// fallback shaper, which takes each character's glyph in typed order.
inline std::vector<bool> PeerInk(const std::string& file, const std::string& text, bool shaped) {
  std::vector<std::string> args = {"hb-view", "--font-size=96", "--margin=8", "-O", "ps"};
  if (!shaped) args.push_back("--shapers=fallback");
  args.insert(args.end(), {file, text});
  const std::string ps = Output(args);
  if (ps.empty()) return {};
  qz::test::gs::Options o;
  o.device = qz::test::gs::Device::Gray;
  o.resolution = 72;
  o.fixedMedia = false;
  const qz::test::gs::Result r = qz::test::gs::Run(ps, o);
  if (r.rasters.size() != 1) return {};
  const qz::test::gs::Raster& page = r.rasters[0];
  return InkGrid(page.width, page.height, [&](int x, int y) { return page.Gray(x, y) < 128; });
}

}  // namespace shaped_peer

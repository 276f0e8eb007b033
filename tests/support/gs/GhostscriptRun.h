// Test support: runs a PostScript job or fragment through Ghostscript and
// reports what the interpreter made of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SetUpTools.h"

namespace qz::test::gs {

enum class Device {
  Null,   // nullpage: no output, only the report
  Mono,   // pbmraw: 1 bit per pixel (halftoned), read back as 0 black / 255 white
  Gray,   // pgmraw: 8-bit gray
  Rgb,    // ppmraw: 8-bit RGB
  Png,    // png16m: files only, not read back
  Text,   // txtwrite: the text the pages show
};

struct Options {
  Device device = Device::Null;
  int resolution = 72;        // dots per inch of the raster devices
  int pageWidth = 612;        // page size in points
  int pageHeight = 792;
  bool keepRasters = true;    // read the pages of Mono, Gray and Rgb back
  bool fixedMedia = true;     // false: the job's page-size requests set each page's size
  std::vector<std::string> extraArgs;
};

// One page as read back from a PBM, PGM or PPM file.
struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 gray, 3 RGB
  std::vector<uint8_t> pixels;

  uint8_t At(int x, int y, int channel = 0) const {
    return pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(channel)];
  }
  // Gray level of a pixel (the mean of R, G and B for colour pages).
  int Gray(int x, int y) const;
  // Share of pixels in the rectangle [x0, x1) x [y0, y1) whose gray level is below 128.
  double DarkShare(int x0, int y0, int x1, int y1) const;
};

struct Result {
  int exitStatus = -1;          // the interpreter's exit code (-1: not run or killed)
  std::string output;           // standard output and standard error, in that order
  std::vector<std::string> errors;  // every line that holds "Error:"
  int dictDepth = -1;           // countdictstack after the job (-1: the job did not end)
  int operandDepth = -1;        // count after the job
  int pages = -1;               // pages the device printed
  std::vector<Raster> rasters;  // one per page, where asked
  std::string text;             // Text device: what the pages show
  std::vector<std::string> files;  // the output files (Png)

  // Exit status 0, no error text, the stacks as they were at the start.
  bool Clean() const { return exitStatus == 0 && errors.empty() && dictDepth == 3 && operandDepth == 0; }
  std::string Describe() const;
};

// Runs the job with gs -q -dSAFER -dNOPAUSE -dBATCH on the chosen device. A
// second file run after the job reports the stack depths and the page count.
Result Run(std::string_view job, const Options& options = {});

// Reads a PBM (P4), PGM (P5) or PPM (P6) file; false when it is not one.
bool ReadNetpbm(const std::string& bytes, Raster* raster);

// The full path of a program on PATH (the filters and tools a job is run through),
// or empty.
using qz::test::Which;

}  // namespace qz::test::gs

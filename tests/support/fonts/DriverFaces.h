// Test support: the face file the driver draws a face name in, so that a test reads
// the very file whose metrics and outlines a job carries, whatever other files of the
// family the machine has (a family may be installed twice, in two versions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::test {

struct DriverFace {
  std::string path;
  unsigned index = 0;  // the member of a collection
};

// The platform font mapper's own answer for the face name and style, in this process
// and under the machine root in force: the faces installed for the process, the
// machine's Fonts folder, the system's fonts through fontconfig, the substitutes.
std::optional<DriverFace> DriverFaceFile(std::u16string_view face, bool bold = false, bool italic = false);

// Whether the face has a glyph of its own (in its Unicode character map) for every
// character of `text`: a face that cannot show a text is not judged on it.
bool FaceShows(const DriverFace& face, std::u16string_view text);

}  // namespace qz::test

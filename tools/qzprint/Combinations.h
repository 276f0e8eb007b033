// Which options go with which (Combinations.cpp holds the table).
#pragma once

#include "CommandLine.h"

namespace qzprint {

// Options that go together or exclude each other; 0, or the exit status after the message.
int CheckCombinations(const Request& r);

}  // namespace qzprint

// The data-protection service's test hook (base/dpapi.cpp); the service itself is
// declared in platform.h.
#pragma once

namespace qz {

// `probe` is told what the readying of the data protection (PrepareDataProtection) is
// at: "readying" on its thread as it starts, "readied" there once done, "waiting" in a
// caller that waits for it. It runs on those threads and may hold the readying back.
// nullptr (the default) tells none.
void SetDataProtectionProbe(void (*probe)(const char* stage));

}  // namespace qz

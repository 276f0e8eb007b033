// The kit's trace lines. They carry statuses and sizes only, never a key, a seed, a
// digest or plain data, and go to a replaceable hook: by default the debug output.
#pragma once

#include <functional>
#include <string_view>

namespace zrkt {

using TraceHook = std::function<void(std::string_view text)>;

// Replaces the hook for the whole process; an empty hook restores the default.
void SetTraceHook(TraceHook hook);
// Hands one trace text to the hook, formatted as printf would.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zrkt

// The player window's icons.
#pragma once

#include <windows.h>

namespace player {

inline constexpr UINT kPlayerIconGroup = 700;

// The window class's icons from the language module's icon group 700: the large icon
// (the stock application icon when the module has none) and the small icon, the
// group's image of the small-icon size (none when the module has no such group).
void LoadPlayerIcons(HMODULE language, HICON* large, HICON* small);

}  // namespace player

/*
 * Loads a window's large and small icons from a language module, which may be null.
 */
#include "PlayerIcons.h"

#include <winuser.h>

namespace player {

// The small icon is loaded without LR_SHARED and is the caller's to destroy; the large one is
// shared.
void LoadPlayerIcons(HMODULE language, HICON* large, HICON* small) {
  const LPCWSTR group = MAKEINTRESOURCEW(kPlayerIconGroup);
  *large = language != nullptr ? LoadIconW(language, group) : nullptr;
  if (*large == nullptr) *large = LoadIconW(nullptr, IDI_APPLICATION);
  *small = language != nullptr ? static_cast<HICON>(LoadImageW(language, group, IMAGE_ICON,
                                                               GetSystemMetrics(SM_CXSMICON),
                                                               GetSystemMetrics(SM_CYSMICON), 0))
                               : nullptr;
}

}  // namespace player

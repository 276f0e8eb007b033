// Dialog templates as the resource compiler writes them, and the dialog manager's
// state of one dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Controls.h"

namespace qz::user {

struct DialogItem {
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;  // the predefined classes by name too
  std::u16string title;
  WORD titleOrdinal = 0;  // a resource id instead of a text (pictures of statics)
  bool titleIsOrdinal = false;
  std::vector<BYTE> creationData;  // with its leading WORD size
};

struct DialogTemplate {
  bool extended = false;
  DWORD style = 0, exStyle = 0, helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string menu, className, title;
  bool hasFont = false;
  WORD pointSize = 0, weight = FW_NORMAL;
  BYTE italic = 0, charset = 0;
  std::u16string face;
  std::vector<DialogItem> items;
};

// Reads a DLGTEMPLATE or DLGTEMPLATEEX; nothing when a length or a count runs past
// the end of the bytes.
std::optional<DialogTemplate> ParseDialogTemplate(const BYTE* data, size_t size);

struct DialogState : ControlState {
  DLGPROC proc = nullptr;
  bool ownsFont = false;
  int baseX = 8, baseY = 16;  // dialog base units in pixels
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  WORD defId = IDOK;
  bool hasDefId = false;
  HWND savedFocus = nullptr;
};

std::shared_ptr<DialogState> DialogOf(HWND h);
// Creates a dialog from a parsed template. NULL when a control cannot be created
// (unless the template says DS_NOFAILCREATE).
HWND CreateDialogFrom(const DialogTemplate& t, HINSTANCE instance, HWND owner, DLGPROC proc, LPARAM param,
                      bool modal);
// Runs the modal loop of a created dialog until it ends; never waits.
INT_PTR RunModal(HWND dialog, HWND owner);
// The dialog manager's focus move: an edit's text is selected, the default push
// button follows the focus.
void DialogSetFocus(HWND dialog, HWND control);
// The top-most dialog a window belongs to (the window itself, its parents), or NULL.
HWND DialogRoot(HWND h);

}  // namespace qz::user

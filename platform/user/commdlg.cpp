// The common dialogs, answered by the caller's responder: the record is checked, the
// responder fills it in, and the file name is checked against its buffer.
#include <commdlg.h>
#include <qz/user.h>

#include <cstring>
#include <mutex>

#include "User.h"

namespace qz::user {
namespace {

// The entry points check the caller's record, pass it through Ask to the one installed responder
// and turn its answer into TRUE or FALSE. The responder is shared by all threads under this lock,
// while the error code and the dialog being answered belong to the calling thread. While it runs,
// a responder can press the Help button, which messages the record's owner. FALSE with an error of
// 0 means that the responder declined or that none is set.
std::mutex g_lock;
// Allocated once and never deleted, so it stays usable while statics are destroyed at exit.
// Callers hold g_lock.
CommonDialogResponder& Responder() {
  static auto* r = new CommonDialogResponder;
  return *r;
}
thread_local DWORD t_error = 0;

// The common dialog being answered on this thread (the innermost one), for its Help button.
struct OpenDialog {
  CommonDialog kind;
  // The caller's own structure; its type follows from kind.
  void* record;
  HWND window;
};
// Points into Ask's stack frame, and is null while no dialog is open.
thread_local const OpenDialog* t_open = nullptr;

bool Ask(CommonDialog kind, void* record) {
  CommonDialogResponder responder;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Copied under the lock and called outside it, so a responder may open another dialog or
    // install a new responder without deadlock.
    responder = Responder();
  }
  // While computer-based-training hooks are installed the dialog is a real window for the
  // time it is asked, so the hooks hear of its creation.
  static const char16_t* const kTitles[] = {u"Open", u"Save As", u"Color", u"Font"};
  // The titles are indexed by the enum's value and must keep its order.
  HWND box = OpenMessageBoxWindow(nullptr, u"", kTitles[int(kind)], MB_OKCANCEL);
  const OpenDialog open{kind, record, box};
  // Saved and put back so that a dialog opened from within a responder hides the outer one only
  // while it lasts.
  const OpenDialog* outer = t_open;
  t_open = &open;
  const bool answered = responder && responder(kind, record);
  t_open = outer;
  CloseMessageBoxWindow(box);
  return answered;
}

BOOL FileDialog(CommonDialog kind, LPOPENFILENAMEW ofn) {
  t_error = 0;
  // The older, shorter structure is accepted too, so code here must not touch the fields added at
  // its end.
  if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEW) && ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400W)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (!Ask(kind, ofn)) return FALSE;
  // The answer must fit the caller's buffer, terminator included.
  size_t n = 0;
  while (n < ofn->nMaxFile && ofn->lpstrFile[n]) ++n;
  // No terminator was found: with nMaxFile 4, "abc" passes, but "abcd" is cut to "abc" and
  // refused.
  if (n >= ofn->nMaxFile) {
    ofn->lpstrFile[ofn->nMaxFile - 1] = 0;
    t_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::u16string path(ofn->lpstrFile, n);
  size_t slash = path.find_last_of(u"\\/");
  size_t name = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of(u'.');
  ofn->nFileOffset = WORD(name);
  // A dot counts only after the first character of the name. C:\a.b\c.txt gives file offset 7 and
  // extension 9; C:\a.b\c has its last dot in the folder, so the extension offset is the length,
  // 8.
  ofn->nFileExtension = WORD(dot != std::u16string::npos && dot > name ? dot + 1 : n);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::u16string title = path.substr(name);
    // A long title is cut to the buffer without an error.
    size_t m = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, title.data(), m * sizeof(WCHAR));
    ofn->lpstrFileTitle[m] = 0;
  }
  return TRUE;
}

}  // namespace

bool PressCommonDialogHelp() {
  const OpenDialog* open = t_open;
  if (open == nullptr) return false;
  HWND owner = nullptr;
  bool help = false;
  switch (open->kind) {
    case CommonDialog::Open:
    case CommonDialog::Save: {
      const auto* ofn = static_cast<const OPENFILENAMEW*>(open->record);
      owner = ofn->hwndOwner;
      help = (ofn->Flags & OFN_SHOWHELP) != 0;
      break;
    }
    case CommonDialog::Color: {
      const auto* cc = static_cast<const CHOOSECOLORW*>(open->record);
      owner = cc->hwndOwner;
      help = (cc->Flags & CC_SHOWHELP) != 0;
      break;
    }
    case CommonDialog::Font: {
      const auto* cf = static_cast<const CHOOSEFONTW*>(open->record);
      owner = cf->hwndOwner;
      help = (cf->Flags & CF_SHOWHELP) != 0;
      break;
    }
  }
  // False means no Help button to press; with one, the result is true even when no owner is there
  // to be told.
  if (!help) return false;
  const UINT message = RegisterWindowMessageW(HELPMSGSTRINGW);
  if (owner != nullptr && message != 0)
    SendMessageW(owner, message, reinterpret_cast<WPARAM>(open->window), reinterpret_cast<LPARAM>(open->record));
  return true;
}

void SetCommonDialogResponder(CommonDialogResponder responder) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A dialog already being answered keeps its own copy of the old responder.
  Responder() = std::move(responder);
}

}  // namespace qz::user

using namespace qz::user;

QZAPI BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn) { return FileDialog(CommonDialog::Open, ofn); }
QZAPI BOOL GetSaveFileNameW(LPOPENFILENAMEW ofn) { return FileDialog(CommonDialog::Save, ofn); }

QZAPI BOOL ChooseColorW(LPCHOOSECOLORW cc) {
  t_error = 0;
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  return Ask(CommonDialog::Color, cc);
}

QZAPI BOOL ChooseFontW(LPCHOOSEFONTW cf) {
  t_error = 0;
  if (!cf || cf->lStructSize != sizeof(CHOOSEFONTW)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!cf->lpLogFont) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if (!Ask(CommonDialog::Font, cf)) return FALSE;
  // Guarantees a terminated face name whatever the responder wrote.
  cf->lpLogFont->lfFaceName[LF_FACESIZE - 1] = 0;
  // Tenths of a point at 96 pixels per inch: a height of -16 gives 16 * 720 / 96 = 120, or 12
  // points. A zero height leaves the size alone.
  if (cf->lpLogFont->lfHeight) cf->iPointSize = std::abs(int(cf->lpLogFont->lfHeight)) * 720 / 96;
  return TRUE;
}

QZAPI DWORD CommDlgExtendedError(void) { return t_error; }

// The modal dialogs of the prompts DLL: one object per dialog on the module's own
// template, run owned by the window that is active in the calling thread. Texts are
// single-byte in the system code page.
#pragma once

#include <commctrl.h>
#include <windows.h>

#include <string>

namespace prcfg {

// The caption of the prompts' message boxes.
inline constexpr const char* kModelCaption = "QUMBERA q-LAMBRA340-460";

HINSTANCE ModuleInstance();
// String `id` of the module; empty when it is missing.
std::string LoadText(UINT id);
bool HasText(UINT id);
int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT type = MB_OK);

std::u16string ToWide(const std::string& text);
std::string ToNarrow(const std::u16string& text);
// Overwrites a text's characters before it is dropped (pass phrases and passwords).
void Scrub(std::string& text);

class PromptDialog {
 public:
  explicit PromptDialog(UINT templateId) : templateId_(templateId) {}
  virtual ~PromptDialog() = default;
  PromptDialog(const PromptDialog&) = delete;
  PromptDialog& operator=(const PromptDialog&) = delete;

  // Runs the dialog; IDOK, IDCANCEL, or -1 when it cannot be made.
  INT_PTR DoModal();

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // A control's WM_COMMAND; true when handled.
  virtual bool OnCommand(WORD id, WORD code) {
    (void)id, (void)code;
    return false;
  }
  virtual bool OnNotify(NMHDR* header, LRESULT& result) {
    (void)header, (void)result;
    return false;
  }
  // Any other message, before the default handling; true when handled.
  virtual bool OnMessage(UINT message, WPARAM w, LPARAM l, INT_PTR& result) {
    (void)message, (void)w, (void)l, (void)result;
    return false;
  }

  void EndDialog(INT_PTR result);
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  std::string Text(int id) const;
  // Sets a control's text unless it already shows it (as the class library's data
  // exchange does, so that a change handler writing back does not run again).
  void SetText(int id, const std::string& text);
  void Enable(int id, bool enable) { EnableWindow(Item(id), enable ? TRUE : FALSE); }
  void LimitText(int id, int characters) { SendMessageW(Item(id), EM_LIMITTEXT, WPARAM(characters), 0); }
  void SetCaption(const std::string& text);

  HWND hwnd_ = nullptr;

 private:
  static INT_PTR CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l);
  UINT templateId_;
};

}  // namespace prcfg

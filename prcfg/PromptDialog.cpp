/*
 * Runs modal dialogs from the module's own resources and carries text between their controls and
 * single-byte strings. DoModal passes the object's address as the dialog's init parameter, Proc
 * keeps it in the window's DWLP_USER slot on WM_INITDIALOG, and later messages go through that
 * slot to the virtual handlers, OnMessage before the rest. DoModal blocks until a handler calls
 * EndDialog, so the object must live at least that long.
 */
#include "PromptDialog.h"

#include <qz/platform.h>

#include <vector>

namespace prcfg {

HINSTANCE ModuleInstance() {
  // Looked up from an address inside this code, because the process's main module would not hold
  // the dialogs and strings.
  static HMODULE self = qz::ModuleFromAddress(reinterpret_cast<const void*>(&ModuleInstance));
  return self;
}

std::string LoadText(UINT id) {
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource itself and returns its
  // length. That text need not end in a null, so the copy below relies on n.
  int n = LoadStringW(ModuleInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return {};
  return ToNarrow(std::u16string(text, size_t(n)));
}

bool HasText(UINT id) {
  const WCHAR* text = nullptr;
  return LoadStringW(ModuleInstance(), id, reinterpret_cast<LPWSTR>(&text), 0) > 0;
}

int ShowMessage(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  return MessageBoxW(owner, ToWide(text).c_str(), ToWide(caption).c_str(), type);
}

std::u16string ToWide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::u16string wide(size_t(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

std::string ToNarrow(const std::u16string& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

void Scrub(std::string& text) {
  // The volatile pointer keeps the compiler from dropping writes to characters that are never read
  // again.
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

INT_PTR PromptDialog::DoModal() {
  return DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(templateId_), GetActiveWindow(), &PromptDialog::Proc,
                         reinterpret_cast<LPARAM>(this));
}

void PromptDialog::EndDialog(INT_PTR result) { ::EndDialog(hwnd_, result); }

std::string PromptDialog::Text(int id) const {
  HWND control = Item(id);
  if (!control) return {};
  int n = GetWindowTextLengthW(control);
  // One more than the length, since GetWindowTextW counts the closing null in the size it is
  // given: five characters need six.
  std::vector<WCHAR> text(size_t(n > 0 ? n : 0) + 1, 0);
  GetWindowTextW(control, text.data(), int(text.size()));
  std::u16string wide(text.data());
  std::string narrow = ToNarrow(wide);
  // The copy of a password field is not left behind.
  for (auto& c : text) c = 0;
  for (auto& c : wide) c = 0;
  return narrow;
}

void PromptDialog::SetText(int id, const std::string& text) {
  if (Text(id) == text) return;
  SetWindowTextW(Item(id), ToWide(text).c_str());
}

void PromptDialog::SetCaption(const std::string& text) {
  SetWindowTextW(hwnd_, ToWide(text).c_str());
  UpdateWindow(hwnd_);
}

INT_PTR CALLBACK PromptDialog::Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  PromptDialog* self = nullptr;
  if (m == WM_INITDIALOG) {
    self = reinterpret_cast<PromptDialog*>(l);
    SetWindowLongPtrW(h, DWLP_USER, l);
    self->hwnd_ = h;
    return self->OnInitDialog();
  }
  self = reinterpret_cast<PromptDialog*>(GetWindowLongPtrW(h, DWLP_USER));
  // Some messages, WM_SETFONT among them, arrive before WM_INITDIALOG has filled the slot; FALSE
  // leaves them to the dialog manager.
  if (!self) return FALSE;
  INT_PTR result = 0;
  if (self->OnMessage(m, w, l, result)) return result;
  switch (m) {
    case WM_COMMAND: {
      WORD id = LOWORD(w), code = HIWORD(w);
      // OnCommand is asked first, so a dialog can take over even IDOK and IDCANCEL, which Enter
      // and Esc also send.
      if (self->OnCommand(id, code)) return TRUE;
      if (code == BN_CLICKED || code == 0) {
        if (id == IDOK) {
          self->OnOK();
          return TRUE;
        }
        if (id == IDCANCEL) {
          self->OnCancel();
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_NOTIFY: {
      LRESULT answer = 0;
      if (self->OnNotify(reinterpret_cast<NMHDR*>(l), answer)) {
        // A dialog procedure's return value only says that the message was handled; the control
        // reads its answer from DWLP_MSGRESULT.
        SetWindowLongPtrW(h, DWLP_MSGRESULT, answer);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

}  // namespace prcfg

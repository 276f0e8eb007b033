/*
 * Asks the user for the values a job still lacks, one modal dialog for each kind. A dialog class
 * fills its controls at the start, gathers the answer in its own members and closes with IDOK. The
 * matching Prompt function runs it and copies the members to the caller's variables only after
 * IDOK, so a cancelled prompt leaves them as they were. The login dialog goes further and talks to
 * the device itself, closing with IDOK only once the device has accepted the user.
 */
#include "JobPrompts.h"

#include <commctrl.h>
#include <windows.h>
#include <wingdi.h>

#include <cstring>

#include "DeviceAddress.h"
#include "DeviceLogin.h"
#include "PromptDialog.h"

namespace prcfg {
namespace {

// ------------------------------------------------------------ document number

class InvalidDinDialog : public PromptDialog {
 public:
  explicit InvalidDinDialog(std::string din) : PromptDialog(4001), din_(std::move(din)) {}
  const std::string& din() const { return din_; }

 protected:
  BOOL OnInitDialog() override {
    SetText(4001, din_);
    LimitText(4001, 5);
    // Comes last so that OK starts disabled even if the text just set is five characters long.
    Enable(IDOK, false);
    return TRUE;
  }
  // Cuts the text at the first character that is not a digit. Typing "12a" gives size 3, so OK is
  // disabled, the loop stops at index 2 and "12" is written back.
  bool OnCommand(WORD id, WORD code) override {
    if (id != 4001 || code != EN_CHANGE) return false;
    din_ = Text(4001);
    if (din_.size() != 5) Enable(IDOK, false);
    size_t digits = 0;
    for (; digits < din_.size(); ++digits) {
      if (din_[digits] < '0' || din_[digits] > '9') {
        din_.resize(digits);
        break;
      }
      // Reached at index 4 only when all five characters have passed the digit test.
      if (digits + 1 == 5) Enable(IDOK, true);
    }
    // Text that needed no cut is not set again, which leaves the caret where the user put it.
    if (Text(4001) != din_) {
      SetText(4001, din_);
      SendMessageW(Item(4001), EM_SETSEL, WPARAM(din_.size()), LPARAM(din_.size()));  // typing goes on at the end
    }
    return true;
  }
  void OnOK() override {
    din_ = Text(4001);
    // A number that fails the check gets a message and no EndDialog, so the dialog stays open for
    // another try.
    if (IsValidDin(din_)) {
      EndDialog(IDOK);
      return;
    }
    ShowMessage(hwnd_, LoadText(5005), kModelCaption, MB_OK);
  }
  // Keys typed at the dialog itself (not at the edit) pass only when they are digits.
  bool OnMessage(UINT message, WPARAM w, LPARAM, INT_PTR& result) override {
    if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_CHAR) return false;
    if (w >= '0' && w <= '9') return false;
    result = TRUE;
    return true;
  }

 private:
  std::string din_;
};

// ------------------------------------------------------------ department code

class DeptCodeDialog : public PromptDialog {
 public:
  explicit DeptCodeDialog(std::string code) : PromptDialog(4003), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 protected:
  BOOL OnInitDialog() override {
    // Setting the caller's code raises the first change, which decides Continue.
    Enable(IDOK, false);
    SetWindowTextW(Item(4003), ToWide(code_).c_str());
    LimitText(4003, 5);
    return TRUE;
  }
  bool OnCommand(WORD id, WORD code) override {
    if (id != 4003 || code != EN_CHANGE) return false;
    code_ = Text(4003);
    // Typing is limited to five characters, so this asks for a full code; a longer one handed in
    // by the caller passes as well.
    Enable(IDOK, code_.size() > 4);
    SetText(4003, code_);
    return true;
  }
  // Takes the code as it stands. Whether the device knows it is not decided here.
  void OnOK() override {
    code_ = Text(4003);
    EndDialog(IDOK);
  }

 private:
  std::string code_;
};

// ------------------------------------------------------------ pass phrase

class PassphraseDialog : public PromptDialog {
 public:
  PassphraseDialog() : PromptDialog(4047) {}
  ~PassphraseDialog() override {
    Scrub(confirmation_);
    Scrub(passphrase_);
  }
  bool metPolicy() const { return metPolicy_; }
  const std::string& passphrase() const { return passphrase_; }

 protected:
  BOOL OnInitDialog() override {
    LimitText(4114, 8);
    LimitText(4113, 8);
    SetText(4115, LoadText(12027));
    SetText(4116, LoadText(12028));
    return TRUE;
  }
  // Closes with IDOK whether or not the policy is met. PromptPassphrase reads metPolicy to tell
  // the two apart and opens the dialog again after a failure.
  void OnOK() override {
    // The old values are scrubbed before the assignments, which may move a string to new memory
    // and give up the old block with its content.
    Scrub(confirmation_);
    Scrub(passphrase_);
    confirmation_ = Text(4114);
    passphrase_ = Text(4113);
    metPolicy_ = true;
    // The result is 0 for an acceptable pair, otherwise the id of the message text to show.
    UINT failed = CheckPassphrasePolicy(passphrase_, confirmation_);
    if (failed) {
      ShowMessage(hwnd_, LoadText(failed), kModelCaption, MB_OK);
      metPolicy_ = false;
      Scrub(confirmation_);
      Scrub(passphrase_);
      SetWindowTextW(Item(4113), u"");
      SetWindowTextW(Item(4114), u"");
    }
    EndDialog(IDOK);
  }

 private:
  std::string confirmation_;
  std::string passphrase_;
  bool metPolicy_ = false;
};

// ------------------------------------------------------------ inserter paper

class InserterPaperDialog : public PromptDialog {
 public:
  InserterPaperDialog(int initialSize, int initialInverted)
      : PromptDialog(4040), inverted_(initialInverted), initialSize_(initialSize) {}
  ~InserterPaperDialog() override {
    if (images_) ImageList_Destroy(images_);
  }
  int selectedSize() const { return selectedSize_; }
  int inverted() const { return inverted_; }

 protected:
  BOOL OnInitDialog() override {
    images_ = ImageList_Create(32, 32, ILC_COLOR24 | ILC_MASK, 4, 4);
    HBITMAP strip = LoadBitmapW(ModuleInstance(), MAKEINTRESOURCEW(4041));
    // Pixels of this green become transparent. The image list keeps its own copy of the strip, so
    // the bitmap can be deleted right after.
    int added = images_ && strip ? ImageList_AddMasked(images_, strip, RGB(0, 128, 0)) : -1;
    if (strip) DeleteObject(strip);
    // Without its images the list stays empty and selectedSize stays 0, but the rest of the dialog
    // still works.
    if (added < 0) ShowMessage(hwnd_, LoadText(12011), LoadText(12012), MB_OK);
    else FillList();
    SetText(4102, LoadText(12007));
    SetText(4103, LoadText(12008));
    SetText(1008, LoadText(12009));
    CheckDlgButton(hwnd_, 1008, inverted_ ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
  }
  bool OnCommand(WORD id, WORD code) override {
    if (id != 1008 || code != BN_CLICKED) return false;
    inverted_ = IsDlgButtonChecked(hwnd_, 1008) == BST_CHECKED ? 1 : 0;
    return true;
  }
  bool OnNotify(NMHDR* header, LRESULT& result) override {
    if (!header || header->idFrom != 4098 || header->code != LVN_ITEMCHANGED) return false;
    // The notification also comes when a row loses its selection, so the list is asked what is
    // selected now. With nothing selected the answer is -1, and the previous size is kept.
    int item = int(SendMessageW(Item(4098), LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    if (item >= 0 && item < int(std::size(kInserterPaperSizes))) {
      // The list index doubles as the table index, which holds because FillList inserts the rows
      // in table order.
      selectedSize_ = kInserterPaperSizes[item].sizeCode;
      SetText(4099, LoadText(kInserterPaperSizes[item].longName));
    }
    result = 0;
    return true;
  }
  void OnOK() override {
    inverted_ = IsDlgButtonChecked(hwnd_, 1008) == BST_CHECKED ? 1 : 0;
    EndDialog(IDOK);
  }

 private:
  void FillList() {
    HWND list = Item(4098);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
    // Single selection makes the one row that OnNotify finds the user's choice.
    SetWindowLongW(list, GWL_STYLE, GetWindowLongW(list, GWL_STYLE) | LVS_SINGLESEL);
    for (int row = 0; row < int(std::size(kInserterPaperSizes)); ++row) {
      std::u16string name = ToWide(LoadText(kInserterPaperSizes[row].shortName));
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE;
      item.iItem = row;
      item.pszText = name.data();
      // Image n belongs to table row n, so the bitmap strip and kInserterPaperSizes must keep the
      // same order.
      item.iImage = row;
      // A size that matches no row leaves the list without a selection.
      bool initial = kInserterPaperSizes[row].sizeCode == initialSize_;
      if (initial) {
        item.mask |= LVIF_STATE;
        item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      }
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      if (initial) SendMessageW(list, LVM_ENSUREVISIBLE, WPARAM(row), FALSE);
    }
  }

  HIMAGELIST images_ = nullptr;
  int selectedSize_ = 0;
  int inverted_ = 0;
  int initialSize_ = 0;
};

// ------------------------------------------------------------ scheduled time

// The user's time picture: the registry's "sTimeFormat", else the locale's.
std::string UserTimePicture() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"control panel\\international", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR value[64] = {};
    // Leaves out the last of the 64 characters. A registry string may lack its NUL, and this one
    // stays 0 from the initialization. A value longer than 63 characters fails the query, and the
    // locale's picture is used.
    DWORD type = 0, size = sizeof value - sizeof(WCHAR);
    LSTATUS status = RegQueryValueExW(key, u"sTimeFormat", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && type == REG_SZ) {
      value[63] = 0;
      return ToNarrow(value);
    }
  }
  char picture[32] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, picture, sizeof picture);
  return picture;
}

class ScheduleTimeDialog : public PromptDialog {
 public:
  explicit ScheduleTimeDialog(int mode) : PromptDialog(4000), mode_(mode) {}
  const LocalMoment& chosen() const { return chosen_; }

 protected:
  BOOL OnInitDialog() override {
    LocalMoment now = CurrentLocalMoment();
    LocalMoment upper{2038, 1, 17, 19, 14, 0};
    // In mode 1 the last day is the one a month from now, open until 23:59; the other modes use
    // the fixed date above.
    if (mode_ == 1) {
      upper = AddOneMonth(now);
      upper.hour = 23;
      upper.minute = 59;
      upper.second = 0;
    }
    SYSTEMTIME range[2] = {ToSystemTime(now), ToSystemTime(upper)};
    SendMessageW(Item(4000), DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range));
    SendMessageW(Item(4000), DTM_SETFORMATW, 0, 0);
    // The seconds are taken out of the picture since OnOK sets them to 0 in any case.
    std::u16string picture = ToWide(RemoveSecondsField(UserTimePicture()));
    SYSTEMTIME current = ToSystemTime(now);
    SendMessageW(Item(4001), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&current));
    SendMessageW(Item(4001), DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(picture.c_str()));
    return TRUE;
  }
  void OnOK() override {
    SYSTEMTIME date{}, time{};
    SendMessageW(Item(4000), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date));
    SendMessageW(Item(4001), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
    // The day comes from one control and the time of day from the other. Only the date control has
    // a range, so an earlier time today can still be entered, and the check below has to catch it.
    LocalMoment chosen{date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, 0};
    LocalMoment now = CurrentLocalMoment();
    if (!HasElapsed(chosen, now)) {
      chosen_ = chosen;
      EndDialog(IDOK);
      return;
    }
    ShowMessage(hwnd_, LoadText(5004), kModelCaption, MB_OK);
    // The time control goes back to the current time while the chosen date stays, and the dialog
    // remains open.
    SYSTEMTIME current = ToSystemTime(now);
    SendMessageW(Item(4001), DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&current));
  }

 private:
  int mode_;
  LocalMoment chosen_;
};

}  // namespace

bool PromptDocumentNumber(std::string& din, bool fromCaller) {
  // A number that did not come from the caller is not shown; the box then starts empty.
  InvalidDinDialog dialog(fromCaller ? din : std::string());
  if (dialog.DoModal() != IDOK) return false;
  din = dialog.din();
  return true;
}

bool PromptDepartmentCode(std::string& code) {
  DeptCodeDialog dialog(code);
  if (dialog.DoModal() != IDOK) return false;
  code = dialog.code();
  return true;
}

bool PromptPassphrase(std::string& passphrase) {
  PassphraseDialog dialog;
  // The same dialog object runs again until the phrase meets the policy; cancelling is the other
  // way out.
  for (;;) {
    if (dialog.DoModal() != IDOK) return false;
    if (dialog.metPolicy()) break;
  }
  passphrase = dialog.passphrase();
  return true;
}

bool PromptInserterPaper(int initialSize, int initialInverted, int& size, int& inverted) {
  InserterPaperDialog dialog(initialSize, initialInverted);
  if (dialog.DoModal() != IDOK) return false;
  size = dialog.selectedSize();
  inverted = dialog.inverted();
  return true;
}

bool PromptScheduledTime(int mode, LocalMoment& chosen) {
  ScheduleTimeDialog dialog(mode);
  if (dialog.DoModal() != IDOK) return false;
  chosen = dialog.chosen();
  return true;
}

}  // namespace prcfg

// ------------------------------------------------------------ device-folder login

namespace prcfg {
namespace {

class DeviceLoginDialog : public PromptDialog {
 public:
  DeviceLoginDialog(int folder, std::string address, std::string printer)
      : PromptDialog(4004), folder_(folder), address_(std::move(address)), printer_(std::move(printer)) {}
  ~DeviceLoginDialog() override {
    Scrub(user_);
    Scrub(password_);
  }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 protected:
  BOOL OnInitDialog() override {
    SendMessageW(Item(4004), EM_SETPASSWORDCHAR, WPARAM(u'*'), 0);
    return TRUE;
  }
  // Enter reaches the hidden default button: nothing happens.
  void OnOK() override {}
  bool OnCommand(WORD id, WORD code) override {
    // Changes to the user name alone are not handled here; LogIn reads both boxes again before it
    // uses them.
    if (id == 4004 && code == EN_CHANGE) {
      ReadControls();
      return true;
    }
    if (id != 4008 || code != BN_CLICKED) return false;
    LogIn();
    return true;
  }

 private:
  void ReadControls() {
    // Scrubbed before being replaced, for the same reason as in the pass-phrase dialog: this runs
    // at each change of the password box, and each earlier value would otherwise be dropped as it
    // was.
    Scrub(user_);
    Scrub(password_);
    user_ = Text(4001);
    password_ = Text(4004);
  }
  void LogIn() {
    ReadControls();
    if (user_.empty()) {
      ShowMessage(hwnd_, LoadText(5008), kModelCaption, MB_OK);
      return;
    }
    // The caption changes first because the call below runs on this thread and returns only with a
    // result, which may take as long as the login time-out.
    SetCaption(LoadText(12023));
    // Only Valid ends the dialog. After any other result it stays open, and the user can correct
    // the entries or cancel.
    switch (DeviceLogin(address_, printer_, folder_, user_, password_)) {
      case LoginResult::Valid:
        SetCaption(LoadText(12022));
        EndDialog(IDOK);
        return;
      case LoginResult::Invalid:
        SetCaption(LoadText(12024));
        ShowMessage(hwnd_, LoadText(folder_ == 2 ? 5010 : 5011), kModelCaption, MB_OK);
        return;
      case LoginResult::RequestTooLong:
        // The device takes requests of at most 255 characters: such a name cannot be one of its users.
        SetCaption(LoadText(12024));
        ShowMessage(hwnd_, LoadText(folder_ == 2 ? 5010 : 5011), kModelCaption, MB_OK);
        return;
      case LoginResult::NotResponding:
        SetCaption(LoadText(12024));
        ShowMessage(hwnd_, LoadText(5012), kModelCaption, MB_OK);
        return;
      case LoginResult::NoTransport:
        SetCaption(LoadText(12024));
        ShowMessage(nullptr, "ERROR on socket()", "ERROR", MB_OK);
        return;
      case LoginResult::NoDevice:
        SetCaption(LoadText(12024));
        return;
    }
  }

  int folder_;
  std::string address_;
  std::string printer_;
  std::string user_;
  std::string password_;
};

}  // namespace

FolderLoginAnswer PromptFolderLogin(const std::string& printerName, int folder, std::string& user,
                                    std::string& password) {
  // Working copies, since the lookup takes the name by a variable of its own; the dialog then gets
  // that variable and not printerName.
  std::string name = printerName, address;
  // Without an address no dialog appears, and the caller can tell this from a cancelled login.
  if (ResolveDeviceAddress(name, address) == 0) return FolderLoginAnswer::NoDevice;
  DeviceLoginDialog dialog(folder, address, name);
  if (dialog.DoModal() != IDOK) return FolderLoginAnswer::Cancelled;
  // Copied while the dialog still exists, as its destructor scrubs both strings. From here on the
  // caller's password is the caller's to clear.
  user = dialog.user();
  password = dialog.password();
  return FolderLoginAnswer::LoggedIn;
}

}  // namespace prcfg

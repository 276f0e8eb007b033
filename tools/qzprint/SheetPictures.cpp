#include "SheetPictures.h"

#include <commctrl.h>
#include <prsht.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <qz/userfile.h>
#include <winspool.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "ControlTextFit.h"
#include "MadeFiles.h"
#include "Install.h"
#include "SampleJob.h"
#include "JobDevmode.h"
#include "SheetWalk.h"
#include "ShownText.h"
#include "UserOutput.h"
#include "mdlib/SettingsBlocks.h"

namespace qz {
using namespace sheet;
namespace {

// Why the sheet may not write `name` in the folder `fd` (the folder `folder`, whose mark
// is `made`): a file is there that the system did not make. The mark itself is the
// system's by its form alone: a file of the user's at its name is refused as any other.
// Empty when it may.
std::string Refusal(int fd, const MadeFiles& made, const std::string& folder, const std::string& name) {
  struct stat st {};
  if (name == MadeFiles::kMark ? !made.MarkIsAnothers()
                               : ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || made.Made(name))
    return {};
  return Shown(InFolder(folder, name)) + " is not a file the system made: the sheet writes nothing over it";
}

// The sheet's folder, and what the system made in it: a file of the user's at a name
// the sheet writes is never written over.
class SheetFolder {
 public:
  explicit SheetFolder(const std::string& folder) : folder_(folder) {}
  ~SheetFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  SheetFolder(const SheetFolder&) = delete;
  SheetFolder& operator=(const SheetFolder&) = delete;
  // Takes the folder (made when missing), waiting while another run writes in it.
  FileOutcome Open() {
    if (const FileOutcome made = MakeUserFolder(folder_); !made.ok()) return made;
    std::string name;
    FileOutcome walked;
    const int holder = OpenUserFolderHolder(folder_, &name, &walked, Writer::UsersOutput);
    if (holder < 0) return walked;
    fd_ = name == "." ? ::openat(holder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : ::openat(holder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(holder);
    if (fd_ < 0) return {ERROR_PATH_NOT_FOUND, "cannot open the folder " + Shown(folder_) + ": " + std::strerror(e)};
    made_ = std::make_unique<MadeFiles>(fd_);
    return {};
  }
  // Why the sheet may not write the file `name` in its folder: a file is there that the
  // system did not make. Empty when it may.
  std::string Refusal(const std::string& name) const { return qz::Refusal(fd_, *made_, folder_, name); }
  // Enters what the sheet wrote; the mark is written back when the run ends.
  void Made(const std::string& name) { made_->Enter(name); }
  void Save() {
    for (const std::string& name : made_->Entries())
      if (!made_->Made(name)) made_->Forget(name);
    (void)made_->Save();
  }

 private:
  std::string folder_;
  int fd_ = -1;
  std::unique_ptr<MadeFiles> made_;
};

// A picture and the listing of a window (a page of the sheet, or a dialog it opened).
void Picture(HWND framed, HWND controls, const std::u16string& title, size_t index, SheetFolder& place,
             const std::string& folder, Walk* walk) {
  SheetPageState state;
  state.title = Narrow(Untitled(title));
  const std::string file = FileNameOf(title, index) + ".png";
  state.picture = InFolder(folder, file);
  if (controls != nullptr) state.controls = PageControlStates(controls);
  // After a refusal or a failure nothing more is written.
  if (const std::string refusal = place.Refusal(file); !refusal.empty() || !walk->error.empty()) {
    if (walk->error.empty()) walk->error = refusal;
  } else if (!qz::user::RenderWindowFramedToPng(framed, state.picture)) {
    if (walk->error.empty()) walk->error = "cannot write " + Shown(state.picture) + ": " + ErrorWords(GetLastError());
  } else {
    place.Made(file);
  }
  walk->pages.push_back(std::move(state));
}

// A walk that draws: the pictures of its pages and dialogs go into the sheet's folder,
// each judged first.
void TakePictures(Walk& walk, SheetFolder& place, const std::string& folder) {
  walk.refusal = [&place](const std::string& name) { return place.Refusal(name); };
  walk.picture = [&walk, &place, folder](HWND framed, HWND controls, const std::u16string& title, size_t index) {
    Picture(framed, controls, title, index, place, folder, &walk);
  };
}

}  // namespace

std::vector<std::u16string> TabTitles(HWND sheet) {
  std::vector<std::u16string> titles;
  HWND tabs = PropSheet_GetTabControl(sheet);
  const LRESULT count = tabs != nullptr ? SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) : 0;
  for (LRESULT i = 0; i < count; ++i) {
    WCHAR text[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(tabs, TCM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&item));
    titles.push_back(text);
  }
  return titles;
}

std::vector<SheetControlState> PageControlStates(HWND page) {
  std::vector<SheetControlState> controls;
  for (HWND c = GetWindow(page, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    SheetControlState s;
    s.id = GetDlgCtrlID(c);
    const std::u16string cls = ClassOf(c);
    s.className = Narrow(cls);
    s.text = Narrow(WindowText(c));
    const LONG style = LONG(GetWindowLongW(c, GWL_STYLE));
    if (SameClass(cls, u"Button")) {
      if (HoldsACheck(style)) s.value = std::to_string(SendMessageW(c, BM_GETCHECK, 0, 0));
    } else if (SameClass(cls, u"ComboBox")) {
      s.value = ListText(c, true);
      s.choices = ListChoices(c, true);
    } else if (SameClass(cls, u"ListBox")) {
      s.value = ListText(c, false);
      s.choices = ListChoices(c, false);
    } else if (SameClass(cls, u"Edit")) {
      // A password field shows its characters masked, and so does the listing.
      s.value = (style & ES_PASSWORD) ? std::string(s.text.size(), '*') : s.text;
      if (style & ES_PASSWORD) s.text = s.value;
    } else if (SameClass(cls, u"SysListView32")) {
      const LRESULT sel = SendMessageW(c, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED);
      WCHAR buffer[256] = {};
      LVITEMW item{};
      item.pszText = buffer;
      item.cchTextMax = 256;
      if (sel >= 0) SendMessageW(c, LVM_GETITEMTEXTW, WPARAM(sel), reinterpret_cast<LPARAM>(&item));
      s.value = sel >= 0 ? Narrow(buffer) : "(none)";
    } else if (SameClass(cls, u"ScrollBar")) {
      s.value = std::to_string(GetScrollPos(c, SB_CTL));
    }
    s.held = s.value;
    if (!IsWindowVisible(c)) s.value += s.value.empty() ? "(hidden)" : " (hidden)";
    else if (!IsWindowEnabled(c)) s.value += s.value.empty() ? "(disabled)" : " (disabled)";
    if (IsWindowVisible(c) && TextCut(c, WindowText(c)))
      s.value += s.value.empty() ? "(text cut)" : " (text cut)";
    controls.push_back(std::move(s));
  }
  return controls;
}

std::string SheetListing(const std::vector<SheetPageState>& pages) {
  std::string out;
  for (const SheetPageState& p : pages) {
    out += "[" + p.title + "] " + p.picture + "\n";
    for (const SheetControlState& c : p.controls) {
      char head[64];
      std::snprintf(head, sizeof head, "  %6d  ", c.id);
      out += head + c.className + "  \"" + c.text + "\"";
      if (!c.value.empty()) out += "  = " + c.value;
      out += "\n";
      if (!c.choices.empty()) out += "          offers " + ChoicesText(c.choices) + "\n";
    }
  }
  return out;
}

bool ParseSheetChanges(const std::string& text, std::vector<SheetChange>* changes, std::string* error) {
  std::string section;
  int number = 0;
  // A byte-order mark at the start (as editors on Windows write UTF-8) is no text.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos || close == 1) {
        *error = "line " + std::to_string(number) + ": a title is written [title]";
        return false;
      }
      // A title stands on a line of its own: what follows it on the line would be lost.
      if (const size_t rest = line.find_first_not_of(" \t", close + 1); rest != std::string::npos) {
        *error = "line " + std::to_string(number) + ": " + Quoted(line.substr(rest)) +
                 " follows the title on its line: a title [title] stands alone, its changes on the lines below it";
        return false;
      }
      section = line.substr(1, close - 1);
      continue;
    }
    const size_t eq = line.find('=');
    int id = 0;
    bool digits = eq != std::string::npos && eq > 0 && eq <= 6;
    for (size_t i = 0; digits && i < eq; ++i) digits = line[i] >= '0' && line[i] <= '9';
    if (digits) id = std::atoi(line.substr(0, eq).c_str());
    if (!digits || id <= 0 || id > 65535) {
      *error = "line " + std::to_string(number) + ": a change is written id=value, with the control's id";
      return false;
    }
    changes->push_back(SheetChange{section, id, line.substr(eq + 1), number});
  }
  return true;
}

std::vector<std::string> SheetFilesBeforehand(SheetKind kind, const std::vector<SheetChange>* changes) {
  std::vector<std::string> files = {kind == SheetKind::Preferences ? "preferences.txt" : "properties.txt",
                                    MadeFiles::kMark};
  if (changes != nullptr && kind == SheetKind::Preferences) files.push_back("preferences.devmode");
  if (changes != nullptr)
    for (const SheetChange& c : *changes)
      if (!c.section.empty()) files.push_back(FileNameOf(Widen(c.section), 0) + ".png");
  return files;
}

std::string SheetFilesRefusal(const std::string& folder, const std::vector<std::string>& names) {
  std::string name;
  FileOutcome walked;
  const int holder = OpenUserFolderHolder(folder, &name, &walked, Writer::UsersOutput);
  if (holder < 0) return {};  // the walk's own problems are the output check's
  const int fd = name == "." ? ::openat(holder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : ::openat(holder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(holder);
  if (fd < 0) return {};
  std::string refusal;
  {
    const MadeFiles made(fd);
    for (const std::string& n : names)
      if (refusal.empty()) refusal = Refusal(fd, made, folder, n);
  }
  ::close(fd);
  return refusal;
}

std::vector<SheetPageState> WriteSheetPictures(const std::u16string& printer, SheetKind kind,
                                               const std::string& folder, const DEVMODEW* input, std::string* error) {
  return WriteSheetPictures(printer, kind, folder, input, nullptr, nullptr, error);
}

namespace {

// The DEVMODE as the sheet's folder keeps it: a picture of the choices made, not the
// job. A pass phrase is a secret and is not stored in the clear: its field is zeros
// (the job type and encipherment chosen stay).
std::string DevmodeFileBytes(const std::vector<BYTE>& devmode) {
  std::string bytes(devmode.begin(), devmode.end());
  constexpr size_t at = offsetof(DocumentSettingsBlock, szPassphrase), held = sizeof DocumentSettingsBlock::szPassphrase;
  if (bytes.size() >= at + held) std::memset(bytes.data() + at, 0, held);
  return bytes;
}

}  // namespace

std::vector<SheetPageState> WriteSheetPictures(const std::u16string& printer, SheetKind kind,
                                               const std::string& folder, const DEVMODEW* input,
                                               const std::vector<SheetChange>* changes,
                                               std::vector<BYTE>* devmodeOut, std::string* error,
                                               std::vector<std::string>* notes) {
  Walk walk;
  walk.changes = changes;
  walk.files = SheetFilesBeforehand(kind, changes);
  const std::string listing = walk.files.front();
  SheetFolder place(folder);
  if (const qz::FileOutcome opened = place.Open(); !opened.ok()) {
    if (error) *error = opened.words;
    return {};
  }
  TakePictures(walk, place, folder);
  // What was written is entered however the run ends.
  struct SaveAtEnd {
    SheetFolder& place;
    ~SaveAtEnd() { place.Save(); }
  } saveAtEnd{place};
  // Writes a file of the sheet's in its folder, unless a file of the user's is there.
  auto write = [&place, &folder](const std::string& name, std::string_view bytes) {
    if (const std::string refusal = place.Refusal(name); !refusal.empty()) return refusal;
    if (const qz::FileOutcome written = qz::WriteUserFile(InFolder(folder, name), bytes); !written.ok())
      return written.words;
    place.Made(name);
    return std::string();
  };
  // Printing Preferences that take changes hand back a DEVMODE made by the model's rules
  // on OK (a booklet keeps short-edge duplex whatever the Setup page showed): their pages
  // are drawn and listed from that DEVMODE, on the sheet opened with it, so that the
  // listing shows what the DEVMODE holds. The dialogs the changes opened are drawn as
  // they were answered.
  const bool reopen = changes != nullptr && kind == SheetKind::Preferences;
  walk.drawPages = !reopen;
  std::vector<BYTE> out;
  if (!RunSheet(printer, kind, input, walk, &out, error)) return {};
  std::vector<SheetPageState> pages = std::move(walk.pages);
  if (reopen) {
    Walk shown;
    TakePictures(shown, place, folder);
    std::vector<BYTE> none;
    if (!RunSheet(printer, kind, reinterpret_cast<const DEVMODEW*>(out.data()), shown, &none, error)) return {};
    if (notes != nullptr) *notes = UnkeptChanges(*changes, shown.pages, out);
    pages.insert(pages.begin(), shown.pages.begin(), shown.pages.end());
  }
  if (const std::string failed =
          write(listing, SheetListing(pages));
      !failed.empty()) {
    if (error) *error = failed;
    return {};
  }
  if (!out.empty()) {
    if (const std::string failed =
            write("preferences.devmode", DevmodeFileBytes(out));
        !failed.empty()) {
      if (error) *error = failed;
      return {};
    }
    if (devmodeOut) *devmodeOut = out;
  }
  return pages;
}

namespace {

// Whether the folder holds a picture the system did not make: a "*.png" entry its mark
// does not enter. A page's picture can be refused at such a name alone.
bool HoldsUsersPictures(const std::string& folder) {
  std::string name;
  FileOutcome walked;
  const int holder = OpenUserFolderHolder(folder, &name, &walked, Writer::UsersOutput);
  if (holder < 0) return false;  // the walk's own problems are the output check's
  const int fd = name == "." ? ::openat(holder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : ::openat(holder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(holder);
  if (fd < 0) return false;  // none yet
  bool users = false;
  {
    const MadeFiles made(fd);
    if (DIR* d = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
      while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (!users && entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".png") == 0 && !made.Made(entry))
          users = true;
      }
      ::closedir(d);
    }
  }
  ::close(fd);
  return users;
}

}  // namespace

std::string SheetPicturesRefusal(const std::u16string& printer, SheetKind kind, const std::string& folder) {
  // Most often the folder holds no picture of the user's: nothing of it can be refused.
  if (!HoldsUsersPictures(folder)) return {};
  // Opened without a folder: nothing is drawn or written, and the sheet is cancelled.
  Walk walk;
  std::vector<BYTE> none;
  if (!RunSheet(printer, kind, nullptr, walk, &none, nullptr)) return {};  // said when the sheet opens to be drawn
  std::vector<std::string> names;
  for (size_t i = 0; i < walk.titles.size(); ++i) names.push_back(FileNameOf(walk.titles[i], i) + ".png");
  return SheetFilesRefusal(folder, names);
}

}  // namespace qz

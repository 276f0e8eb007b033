// qzdialogs: renders every dialog template of a resource module to a PNG picture, so
// that a person can look at the dialogs and property pages.
//
//   qzdialogs MODULE OUTPUT-FOLDER
//
// MODULE is a module name (QZ2PS3L.DLL) or a path to its file. Control classes that
// the module's own code registers (the user-interface core's) are drawn as labelled
// placeholders when they are not registered. Texts "#n" are shown as string n of the
// module, as the core shows them.
#include <commctrl.h>
#include <qz/exports.h>
#include <qz/platform.h>
#include <qz/user.h>
#include <windows.h>
#include <wingdi.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Install.h"
#include "StandardOutput.h"
#include "ShownText.h"
#include "UserOutput.h"

namespace {

HMODULE g_module = nullptr;

// A stand-in for a control class the module's code would register: a frame with the
// class's last name part.
LRESULT CALLBACK Placeholder(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r;
    GetClientRect(h, &r);
    HBRUSH face = CreateSolidBrush(RGB(250, 250, 235));
    FillRect(dc, &r, face);
    DeleteObject(face);
    HBRUSH edge = CreateSolidBrush(RGB(150, 150, 120));
    FrameRect(dc, &r, edge);
    DeleteObject(edge);
    WCHAR cls[128];
    GetClassNameW(h, cls, 128);
    std::u16string name = cls;
    size_t cut = name.rfind(u'_');
    if (cut != std::u16string::npos) name = name.substr(cut + 1);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(110, 110, 90));
    DrawTextW(dc, name.c_str(), int(name.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

std::u16string Resolve(const std::u16string& text) {
  if (text.size() < 2 || text[0] != u'#') return text;
  int id = std::atoi(qz::Narrow(text.substr(1)).c_str());
  if (id <= 0) return text;
  const WCHAR* s = nullptr;
  int n = LoadStringW(g_module, UINT(id), reinterpret_cast<LPWSTR>(&s), 0);
  return n > 0 && s ? std::u16string(s, size_t(n)) : text;
}

BOOL CALLBACK ResolveText(HWND h, LPARAM) {
  WCHAR text[512];
  GetWindowTextW(h, text, 512);
  std::u16string now = text, shown = Resolve(now);
  WCHAR cls[64];
  GetClassNameW(h, cls, 64);
  // Combo boxes show their first choice; the core fills them from its model.
  if (qz::EqualsNoCase(cls, u"ComboBox") && SendMessageW(h, CB_GETCOUNT, 0, 0) == 0) {
    SendMessageW(h, CB_ADDSTRING, 0, (LPARAM)u"");
    SendMessageW(h, CB_SETCURSEL, 0, 0);
  }
  if (shown != now && !qz::EqualsNoCase(cls, u"ComboBox")) SetWindowTextW(h, shown.c_str());
  return TRUE;
}

INT_PTR CALLBACK Quiet(HWND h, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) {
    WCHAR title[256];
    GetWindowTextW(h, title, 256);
    std::u16string shown = Resolve(title);
    SetWindowTextW(h, shown.c_str());
    EnumChildWindows(h, ResolveText, 0);
    return FALSE;
  }
  return FALSE;
}

// Registers a placeholder for every class a template names that is not registered.
void RegisterMissingClasses(const BYTE* data, DWORD size) {
  // Walk the template only as far as the class names; damaged templates are left to
  // the dialog manager, which refuses them.
  std::set<std::u16string> seen;
  auto word = [&](size_t at) -> int {
    if (at + 2 > size) return -1;
    return data[at] | (data[at + 1] << 8);
  };
  bool extended = word(0) == 1 && word(2) == 0xFFFF;
  size_t pos = extended ? 26 : 18;
  if (size < pos) return;
  int count = extended ? word(16) : word(8);
  DWORD style = extended ? DWORD(word(12) | (word(14) << 16)) : DWORD(word(0) | (word(2) << 16));
  auto skip = [&](bool ordinalAllowed) {
    int first = word(pos);
    if (first < 0) return false;
    if (ordinalAllowed && first == 0xFFFF) {
      pos += 4;
      return true;
    }
    while (word(pos) > 0) pos += 2;
    if (word(pos) < 0) return false;
    pos += 2;
    return true;
  };
  if (!skip(true) || !skip(true) || !skip(false)) return;
  if (style & DS_SETFONT) {
    pos += extended ? 6 : 2;
    if (!skip(false)) return;
  }
  for (int i = 0; i < count; ++i) {
    pos = (pos + 3) & ~size_t(3);
    pos += extended ? 24 : 18;
    if (word(pos) < 0) return;
    if (word(pos) == 0xFFFF) {
      pos += 4;
    } else {
      std::u16string name;
      while (word(pos) > 0) name += char16_t(word(pos)), pos += 2;
      pos += 2;
      WNDCLASSEXW info{};
      info.cbSize = sizeof info;
      if (!name.empty() && !seen.count(name) && !GetClassInfoExW(nullptr, name.c_str(), &info)) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Placeholder;
        wc.lpszClassName = name.c_str();
        RegisterClassW(&wc);
      }
      seen.insert(name);
    }
    if (!skip(true)) return;
    int extra = word(pos);
    if (extra < 0) return;
    pos += 2 + size_t(extra);
  }
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: qzdialogs MODULE OUTPUT-FOLDER\n"
                "  draws every dialog template of MODULE (a module name or its file) to\n"
                "  OUTPUT-FOLDER/dialog_<name>.png; the folder must exist. The modules that\n"
                "  hold dialogs: QZ2PS3L.DLL (the driver's pages and dialogs), QZ2PrCfg.DLL\n"
                "  (the job-option prompts), QZ2Cfg.DLL (the device configuration).\n"
                "  A module whose name begins with '-' is given with its folder: ./-name\n");
    return 0;
  }
  // qzdialogs takes no options: a word that looks like one is a mistake, not a module.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      qz::Say(stderr, "qzdialogs: %s is not an option", qz::Quoted(argv[i]).c_str());
      qz::Say(stderr, "qzdialogs --help shows the usage");
      return 2;
    }
  if (argc != 3) {
    qz::Say(stderr, "qzdialogs: %s", argc < 3 ? "MODULE and OUTPUT-FOLDER are needed" : "MODULE and OUTPUT-FOLDER only");
    qz::Say(stderr, "qzdialogs --help shows the usage");
    return 2;
  }
  // An empty value names nothing: it is a mistake on the command line, as a wrong one is.
  for (const auto& [value, what] : {std::pair{argv[1], "MODULE"}, std::pair{argv[2], "OUTPUT-FOLDER"}})
    if (value[0] == '\0') {
      qz::Say(stderr, "qzdialogs: %s: an empty value", what);
      qz::Say(stderr, "qzdialogs --help shows the usage");
      return 2;
    }
  const std::string folder = argv[2];
  // The pictures' folder is checked once: a missing one is one line, not one for
  // each picture.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    qz::Say(stderr, "qzdialogs: %s %s", qz::Shown(folder).c_str(),
                 errno == ENOENT ? "does not exist: make the folder first" : "is not a folder");
    return 1;
  }
  if (const qz::OutputPlace place(folder, true); !place.problem().empty()) {
    qz::Say(stderr, "qzdialogs: %s", qz::Shown(place.problem()).c_str());
    return 1;
  }
  // A module named without a folder is the build's own (QZ2PS3L.DLL, say), as the
  // usage shows it; a path names the file itself.
  std::u16string module = qz::Widen(argv[1]);
  // Nothing is loaded (and no machine root made) for a module that is not there.
  const bool bare = module.find_first_of(u"\\/:") == std::u16string::npos;
  if (bare) module = qz::Widen(qz::BuiltModuleFolder()) + u"/" + module;
  if (::access(qz::HostModulePath(module).c_str(), R_OK) != 0) {
    const int e = errno;
    qz::Say(stderr, "qzdialogs: MODULE %s: %s%s: %s", qz::Quoted(argv[1]).c_str(),
                 bare ? "no such module in the build's folder " : "cannot read ",
                 qz::Shown(bare ? qz::BuiltModuleFolder() : qz::HostModulePath(module)).c_str(), std::strerror(e));
    return 1;
  }
  if (struct stat file {}; ::stat(qz::HostModulePath(module).c_str(), &file) == 0 && S_ISDIR(file.st_mode)) {
    qz::Say(stderr, "qzdialogs: MODULE %s: %s is a folder, not a module", qz::Quoted(argv[1]).c_str(),
            qz::Shown(qz::HostModulePath(module)).c_str());
    return 1;
  }
  g_module = LoadLibraryW(module.c_str());
  if (!g_module) {
    qz::Say(stderr, "qzdialogs: MODULE %s: cannot load it: %s", qz::Quoted(argv[1]).c_str(),
                 qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  InitCommonControls();
  const QzResourceEntry* table = qz::ModuleResources(g_module);
  HWND host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                              nullptr);
  int written = 0, failed = 0;
  for (const QzResourceEntry* e = table; e && e->data; ++e) {
    if (e->typeName || e->typeId != 5) continue;  // RT_DIALOG
    std::string name = e->nameName ? qz::Narrow(e->nameName) : std::to_string(e->nameId);
    RegisterMissingClasses(e->data, e->size);
    LPCWSTR id = e->nameName ? e->nameName : MAKEINTRESOURCEW(e->nameId);
    // Pages are child dialogs: they show inside a host window, as in a property sheet.
    HRSRC res = FindResourceW(g_module, id, RT_DIALOG);
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(g_module, res)));
    bool extended = e->size >= 4 && bytes[0] == 1 && bytes[2] == 0xFF && bytes[3] == 0xFF;
    DWORD style = 0;
    if (e->size >= 16) std::memcpy(&style, bytes + (extended ? 12 : 0), 4);
    HWND d = CreateDialogParamW(g_module, id, (style & WS_CHILD) ? host : nullptr, Quiet, 0);
    if (!d) {
      qz::Say(stderr, "qzdialogs: dialog %s of %s does not open: %s", name.c_str(), qz::Quoted(argv[1]).c_str(),
                   qz::ErrorWords(GetLastError()).c_str());
      ++failed;
      continue;
    }
    if (style & WS_DISABLED) EnableWindow(d, TRUE);  // pages are enabled by their sheet
    ShowWindow(d, SW_SHOWNA);
    std::string path = qz::InFolder(folder, "dialog_" + name + ".png");
    if (qz::user::RenderWindowFramedToPng(d, path)) {
      std::printf("%s\n", path.c_str());
      ++written;
    } else {
      // What keeps one picture from being written keeps the others: named once.
      qz::Say(stderr, "qzdialogs: OUTPUT-FOLDER: cannot write %s: %s", qz::Shown(path).c_str(),
                   qz::ErrorWords(GetLastError()).c_str());
      ++failed;
      DestroyWindow(d);
      break;
    }
    DestroyWindow(d);
  }
  DestroyWindow(host);
  FreeLibrary(g_module);
  if (written == 0 && failed == 0)
    qz::Say(stderr, "qzdialogs: %s holds no dialog templates", qz::Shown(argv[1]).c_str());
  return failed ? 1 : 0;
}

int main(int argc, char** argv) {
  // What the command line gives is shown cut in every line that names it.
  qz::SaidValues().assign(argv + 1, argv + argc);
  return qz::EndStandardOutput("qzdialogs", ProgramMain(argc, argv));
}

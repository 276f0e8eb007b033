// QZ2PS3Q, the journal player: started at the end of a journalled document with the
// journal's path (-j), the language module's file name (-l), usually -d (delete the
// journal when done), the job's token (-t) and the inputs of its command (-i). One hidden or minimised window with its message loop, one
// playback thread that prints the journal through GDI. Exits with the status (0 done,
// 1 failed, 2 cancelled) and, when the journal was not printed, says why on stderr.
#include <processthreadsapi.h>
#include <qz/platform.h>
#include <qz/processes.h>
#include <qz/userfile.h>
#include <windows.h>
#include <winuser.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "JournalReader.h"
#include "JournalSecrets.h"
#include "Player.h"
#include "PlayerCommandLine.h"
#include "PlayerIcons.h"

#ifndef WM_QUERYOPEN
#define WM_QUERYOPEN 0x0013
#endif

namespace {

struct PlayerContext {
  player::PlayerCommandLine line;
  HMODULE language = nullptr;
  HWND window = nullptr;
  std::unique_ptr<player::Player> player;
  std::atomic<bool> stop{false};
  std::atomic<bool> threadDone{false};
  bool trailerPassed = false;
  bool closed = false;
  std::string why;
  std::mutex lock;
  std::condition_variable posted;
} g_context;

// Clean-up on the window thread: the document ended, the journal closed (and with -d
// deleted, but only when it passed the trailer check).
void ClosePlayback(PlayerContext& c) {
  if (c.closed) return;
  c.closed = true;
  // The process ends after this: the modules the document leaves are detached at its
  // exit, not unmapped one by one before it.
  qz::EndingProcess();
  if (c.player) c.player->Close();
  if (c.line.deleteJournal && c.trailerPassed) {
    if (!DeleteFileA(c.line.journal.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND && c.why.empty())
      c.why = "the journal could not be deleted";
  }
  if (c.language) FreeLibrary(c.language);
  c.language = nullptr;
}

LRESULT CALLBACK PlayerWndProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_CLOSE:
      ClosePlayback(g_context);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_QUERYOPEN: return 0;
    default: return DefWindowProcW(window, message, wp, lp);
  }
}

std::u16string LoadPlayerString(HMODULE module, UINT id, UINT message) {
  WCHAR buffer[512] = {};
  if (module && LoadStringW(module, id, buffer, 512) > 0) return buffer;
  return u"String " + qz::Widen(std::to_string(message)) + u" not found";
}

// The journal, as a journal reader loads and judges it (LoadJournal): a file that is no
// journal is refused from its trailer and header, a journal whose tail does not hold
// before its drawing is read, a damaged record as it is reached, and only the
// journal's own bytes are read. A pipe or a device is no journal file: it is not read.
// `why` says what was refused.
journal::JournalLoad ReadJournal(const std::string& path, journal::LoadedJournal& loaded, std::string& why) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return journal::JournalLoad::kUnreadable;
  if (const DWORD type = GetFileType(h); type != FILE_TYPE_DISK) {
    CloseHandle(h);
    why = std::string("it is ") + (type == FILE_TYPE_PIPE ? "a pipe" : "a device") + ", not a file: it is not read";
    return journal::JournalLoad::kNotAJournal;
  }
  DWORD high = 0;
  const DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    CloseHandle(h);
    return journal::JournalLoad::kUnreadable;
  }
  auto readAt = [h](ULONGLONG offset, BYTE* into, size_t n) {
    LONG above = LONG(offset >> 32);
    if (SetFilePointer(h, LONG(DWORD(offset)), &above, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR)
      return false;
    while (n > 0) {
      DWORD got = 0;
      if (!ReadFile(h, into, DWORD(std::min<size_t>(n, 1u << 30)), &got, nullptr) || got == 0) return false;
      into += got;
      n -= got;
    }
    return true;
  };
  const journal::JournalLoad result = journal::LoadJournal(ULONGLONG(high) << 32 | low, readAt, loaded, why);
  CloseHandle(h);
  return result;
}

// A secure job's pass phrase and document name, which the UI DLL writes to the
// player's standard input (a pipe) and keeps out of the journal.
bool ReadSecretsFromInput(journal::JournalSecrets& secrets, std::string& error) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_PIPE) {
    error = "the secure job's pass phrase did not reach the player";
    return false;
  }
  // The starter writes them whole into the pipe before the player starts: what the
  // pipe does not hold now never comes, and is not waited for.
  return journal::ReadJournalSecrets(
      [in](BYTE* buffer, size_t n) {
        DWORD held = 0, got = 0;
        return PeekNamedPipe(in, nullptr, 0, nullptr, &held, nullptr) && held >= n &&
               ReadFile(in, buffer, DWORD(n), &got, nullptr) && got == n;
      },
      secrets, error);
}

int Finish(PlayerContext& c, int status) {
  if (c.why.empty() && status != 0) c.why = "failed";
  // A journal printed says nothing: the program that started the player tells its
  // user what became of the job.
  if (status == player::kPlayerOk) return status;
  if (status == player::kPlayerCancelled) std::fprintf(stderr, "QZ2PS3Q: the job was cancelled: %s\n", c.why.c_str());
  else std::fprintf(stderr, "QZ2PS3Q: the journal was not printed: %s\n", c.why.c_str());
  return status;
}

int FailEarly(PlayerContext& c, const char* why) {
  c.why = why;
  if (c.window) SendMessageW(c.window, WM_CLOSE, 0, 0);
  else ClosePlayback(c);
  return Finish(c, player::kPlayerFailed);
}

}  // namespace

int main(int argc, char** argv) {
  // The player lives for one job, and every page of memory it touches first costs it
  // a fault: its two threads share one heap (the playback thread would otherwise start
  // an arena of its own), and blocks up to a few megabytes come from that heap and go
  // back to it instead of being mapped and unmapped one by one.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  PlayerContext& c = g_context;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!player::ParsePlayerCommandLine(player::JoinPlayerArguments(args), c.line))
    return FailEarly(c, "usage: QZ2PS3Q -j<journal> -l<language module> [-d] [-t<job token>] [-i<inputs>]");
  // What the starter hands the player with its journal: the job's token, under which
  // the spooler records what becomes of the job for it, and the inputs of its command,
  // which no output of the job may land on.
  if (!c.line.token.empty() && !qz::SetJobToken(c.line.token)) return FailEarly(c, "the job's token (-t) is not one");
  if (!qz::KeepCommandInputs(c.line.inputs)) return FailEarly(c, "the command's inputs (-i) cannot be read");

  // The language module: by its base name, from the program's own folder only, as data.
  WCHAR self[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
  std::u16string folder(self, n);
  folder = folder.substr(0, folder.find_last_of(u"\\/") + 1);
  const std::string base = player::ModuleBaseName(c.line.module);
  if (base.empty() || base == "." || base == "..") return FailEarly(c, "no language module named");
  const std::u16string modulePath = folder + qz::Widen(base);
  c.language = LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!c.language) return FailEarly(c, "the language module cannot be loaded");

  const std::u16string className = LoadPlayerString(c.language, 801, 16386);
  const std::u16string title = LoadPlayerString(c.language, 800, 16385);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlayerWndProc;
  wc.cbWndExtra = 4;
  wc.lpszClassName = className.c_str();
  player::LoadPlayerIcons(c.language, &wc.hIcon, &wc.hIconSm);
  if (!RegisterClassExW(&wc)) return FailEarly(c, "the window class cannot be registered");
  c.window = CreateWindowExW(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!c.window) {
    ClosePlayback(c);
    c.why = "no window";
    return Finish(c, player::kPlayerFailed);
  }

  player::PlayerOptions options;
  options.languageModule = c.language;
  options.window = c.window;
  c.player = std::make_unique<player::Player>(player::RealGdi(), options);
  // A shared lock on the journal for the player's life: the journal is in use, and
  // no sweep of abandoned temporary files takes it away meanwhile.
  HANDLE held = CreateFileA(c.line.journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held != INVALID_HANDLE_VALUE) LockFileEx(held, 0, 0, 1, 0, nullptr);
  journal::LoadedJournal loaded;
  std::string refused;
  switch (ReadJournal(c.line.journal, loaded, refused)) {
    case journal::JournalLoad::kLoaded: break;
    case journal::JournalLoad::kNotAJournal: return FailEarly(c, ("the file is not a journal: " + refused).c_str());
    case journal::JournalLoad::kDamaged:
      // A journal, refused as the player refuses a damaged one (and deleted with -d).
      c.trailerPassed = true;
      return FailEarly(c, ("the journal is damaged: " + refused).c_str());
    case journal::JournalLoad::kUnreadable: return FailEarly(c, "the journal cannot be read");
  }
  if (std::string why; !journal::RestoreJournalSecrets(loaded.bytes, loaded.info, ReadSecretsFromInput, why)) {
    c.trailerPassed = true;  // a journal, and of no use without them
    return FailEarly(c, why.c_str());
  }
  if (!c.player->CheckTrailer(std::move(loaded.bytes))) return FailEarly(c, "the file is not a journal");
  c.trailerPassed = true;
  ShowWindow(c.window, c.player->HiddenWindow() ? SW_HIDE : SW_SHOWMINNOACTIVE);
  UpdateWindow(c.window);

  std::thread playback([] {
    PlayerContext& c = g_context;
    c.player->Play(c.stop);
    PostMessageW(c.window, WM_CLOSE, 0, 0);
    {
      std::lock_guard<std::mutex> guard(c.lock);
      c.threadDone = true;
    }
    c.posted.notify_all();
  });
  // The message loop: messages are taken as they come; between them the thread waits
  // for the playback thread to post (its end wakes the wait at once: the window closes
  // as soon as the document is done, not at the next look).
  bool quit = false;
  while (!quit) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (quit) break;
    std::unique_lock<std::mutex> guard(c.lock);
    c.posted.wait_for(guard, std::chrono::milliseconds(20), [&] { return c.threadDone.load(); });
  }
  c.stop = true;
  playback.join();
  ClosePlayback(c);
  const int status = c.player->status();
  if (c.why.empty()) c.why = c.player->error();
  return Finish(c, status);
}

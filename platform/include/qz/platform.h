// Services of the platform layer that have no Windows counterpart: the stand-in
// machine's root, path translation, and hooks that tests and tools use.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// ------------------------------------------------------------ text
std::u16string Widen(std::string_view utf8);
std::string Narrow(std::u16string_view utf16);  // to UTF-8
std::u16string ToUpper(std::u16string_view s);   // Unicode's simple uppercase, as Windows compares names
char16_t FoldUpper(char16_t c);                  // one UTF-16 unit, as ToUpper folds it
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// The font that draws `character` for the DC's font when its own face lacks it: the
// face the font links for the character, named so that selecting `font` (the DC's
// font with that face's name and DEFAULT_CHARSET) realizes that face. False when the
// DC's own face holds the character, when no face does, and when the linked face's
// name would not select it.
bool LinkedFontFor(HDC hdc, char32_t character, LOGFONTW* font);
// Which face draws `characters` (a letter and the marks that go with it) whole for the
// DC's font: its own face when it holds them all; else a face of the machine that
// holds them all, linked to the font, with `font` set as above; None when no face
// holds them all (or no name selects the one that does). A face linked once is named
// once: asking again for its characters reads no face file.
enum class CharactersFace { Own, Linked, None };
CharactersFace LinkedFontFor(HDC hdc, std::u32string_view characters, LOGFONTW* font);
// How many times this process has picked a face for a font a DC realized: once for a
// font, again only when the Fonts folder or the faces added for the process change.
std::uint64_t FontFacesPicked();
// The text of a profile (INI) file's bytes as the profile functions read it: UTF-16LE
// after its byte-order mark, UTF-8 with or without its mark, else the ANSI code page.
std::u16string DecodeProfileText(std::string_view bytes);
// The most a profile file may hold. A larger one is not read (its values read as
// missing) nor written: its call fails with ERROR_FILE_TOO_LARGE. Profiles are lists
// of a few settings; a file of this size holds thousands of them.
inline constexpr size_t kMaxProfileBytes = size_t(1) << 20;
// While one lives, the profile functions of its thread read the file `fileName` names
// (as they take the name) once: every value read in its scope comes from that one
// reading, a consistent file however another process writes it meanwhile, until the
// thread writes a profile. A reader of many values (a print profile's import) holds
// one.
class ProfileReading {
 public:
  explicit ProfileReading(const char16_t* fileName);
  ~ProfileReading();
  ProfileReading(const ProfileReading&) = delete;
  ProfileReading& operator=(const ProfileReading&) = delete;

 private:
  void* outer_;  // the reading held before this one
};

// ------------------------------------------------------------ the stand-in machine
// The root folder that holds the machine's drives, registry and printers. Taken
// from QZ_SYSTEM_ROOT, else a per-user data folder. Setting it (tests do) drops
// every cached registry and printer state of the old root; an empty name sets the
// default root again, as the environment now names it. Whichever way it is given, a
// relative root is taken from the current folder (AbsoluteRootPath, qz/machineroot.h).
std::string SystemRoot();
void SetSystemRoot(const std::string& root);

// Windows path <-> host path. "C:\..." lives under <root>/c; other drive letters
// likewise; "Z:\" is the host's "/". A host path ("/...") passes unchanged. Each
// component is matched without regard to case when the exact name is absent, and a
// module name "X.DLL" is the file "X.so" (only for module loading: see ModulePath).
std::string HostPath(std::u16string_view windowsPath);
std::u16string WindowsPath(const std::string& hostPath);
// The host file a module name stands for: "X.DLL" (any case) maps to "X.so".
std::string HostModulePath(std::u16string_view windowsPath);
// The host file a program name stands for: the file itself, or for "X.EXE" (any
// case) the program file "X". Empty when neither is a regular file.
std::string HostProgramPath(std::u16string_view windowsPath);

// Folders handed out by the Windows calls.
std::u16string SystemDirectory();         // C:\WINDOWS\system32
std::u16string WindowsDirectory();        // C:\WINDOWS
std::u16string TempDirectory();           // C:\TEMP\ (with the trailing backslash)
std::u16string UserDocumentsDirectory();  // C:\Documents and Settings\User\My Documents
// A temporary file GetTempFileNameW made is held by its maker (no sweep takes it)
// until the maker deletes or moves it; a maker that hands it to another process (which
// holds it in turn) lets go of it here. Holds of files that are gone from their names
// end too.
void ReleaseTempFileHold(std::u16string_view windowsPath);
// Hands the hold of a temporary file this process made to the next program this thread
// starts (CreateProcessW) to work on it (a journal to its player): the program inherits
// the very open description that holds it (qz/holds.h), so the file is in use from
// the program's start for as long as it runs or is stopped, whether or not it has
// opened the file yet, and no longer once it has ended. Once the program has started
// this process lets go of its own hold, as ReleaseTempFileHold does; a start that
// fails leaves the hold here.
void HandTempFileHold(std::u16string_view windowsPath);
// Whether this process holds the file (device, inode) as a temporary file still at work
// here: its own, which it may deliver a job into (a journal of its own job).
bool HoldsTempFile(dev_t device, ino_t inode);
// Whether the Windows path names a temporary file GetTempFileNameW made directly in the
// machine's temporary folder, that this process holds at work and that is still that
// very file: its entry matches the file's device, inode and birth time, and it is a
// plain file of this user's. A file of the same name form that anyone else put there,
// or put at a made file's name after that one went, is not one, whatever its name.
bool HoldsMadeTempFile(std::u16string_view windowsPath);
// Makes a folder of this process's own in the machine's temporary folder (C:\TEMP) for
// files that live only while it works, named with the system's own mark
// (MakeOwnName(purpose, "work", n), qz/ownname.h), owner-only, reached as every user's folder is
// (qz/userfile.h). `purpose` is one of kTempFolderPurposes (any other is refused): the
// system sweeps only what it makes. Such folders whose maker is gone (a process killed
// at work) are removed, with what they hold: those of `purpose` here, those of every
// purpose whenever a job starts (RemoveAbandonedFiles); only the user's own, and only
// names that ParseOwnName reads (a user's folder in C:\TEMP that merely looks like one
// is the user's). The folder's host path, or empty with *error saying why.
inline constexpr const char* kTempFolderPurposes[] = {"qzprint-pages", "qzprint-job", "qzplayer-fonts"};
std::string MakeTempFolder(std::string_view purpose, std::string* error);
// Removes a folder MakeTempFolder made and what it holds (links are taken away, never
// followed).
void RemoveTempFolder(const std::string& folder);
// Removes from the host folder what killed processes left of placing the files
// `names`: a copy or link made under the system's own name for it (MakeOwnName(name,
// "new", n), qz/ownname.h) to be renamed over the file, this user's, whose maker is gone or which is older than
// maxAgeSeconds (the maker's id may have passed to another process since).
void RemoveLeftPlacements(const std::string& folder, const std::vector<std::string>& names, time_t maxAgeSeconds);

// ------------------------------------------------------------ keyed digests
// SipHash-2-4 of the data under the 16-byte key (little-endian words).
uint64_t SipHash24(const uint8_t key[16], const void* data, size_t size);
// A 16-byte digest of the data under two keys derived from the machine key of the
// data-protection service, so that only this machine can make or check it: two
// SipHash-2-4 runs, one under each derived key. It needs no cipher library, so a
// caller can tell whether a protected value is unchanged without unprotecting it.
// False, with `out` cleared, while the machine has no key yet (it is made when data
// is first protected) or its key cannot be read.
bool MachineKeyedDigest(const void* data, size_t size, uint8_t out[16]);
// Readies the data-protection service on a thread of its own: loads the cipher library,
// starts its cipher and makes the current root's machine key when it has none. A
// process that will protect data soon and has other work first calls it early (the
// first job on a new root protects the user's device settings as it starts), so that
// its first CryptProtectData finds this done rather than doing it; a protection asked
// for meanwhile waits for it. Once per process; the process's end waits for the thread.
void PrepareDataProtection();

// ------------------------------------------------------------ system settings
void SetOsVersion(DWORD major, DWORD minor, DWORD build);
void SetLocaleCountry(int countryCode);  // LOCALE_ICOUNTRY; 1 (USA) by default
// GetLocalTime answers this moment from now on, as if the clock stood still; nullptr
// gives the real clock back.
void SetFixedLocalTime(const SYSTEMTIME* localTime);

// ------------------------------------------------------------ debug output
// Every OutputDebugString line goes to the sink; by default lines are kept in memory
// (and echoed to stderr when QZ_DEBUG_OUTPUT is set).
std::vector<std::u16string> DebugLines();
void ClearDebugLines();

// ------------------------------------------------------------ message boxes
// MessageBoxW asks the responder. The default responder logs the box to stderr and
// answers the first button (IDOK, or IDYES/IDABORT/IDRETRY as the type gives).
using MessageBoxResponder = std::function<int(std::u16string_view text, std::u16string_view caption, UINT type)>;
void SetMessageBoxResponder(MessageBoxResponder responder);  // nullptr restores the default

// ------------------------------------------------------------ processes
// A command line split the way a started program's C runtime splits it.
std::vector<std::u16string> CommandLineArguments(std::u16string_view commandLine);

// ------------------------------------------------------------ modules
// Extra folders that a bare module name is searched in (after the caller's own
// folder, the program's folder and the system folder). QZ_MODULE_PATH adds to it.
void AddModuleSearchPath(const std::string& hostFolder);
// The module whose code contains the address, or NULL.
HMODULE ModuleFromAddress(const void* address);
// The process is about to end (its last clean-up follows): from now on a module whose
// last reference is freed stays loaded, and its entry point sees DLL_PROCESS_DETACH when
// the process exits, as a module still loaded then would on Windows. Unloading it
// would only be work that the end of the process does anyway, and at once. A module
// loaded again meanwhile is the same, still attached module.
void EndingProcess();
// The module's compiled-in resource table (NULL for none); NULL module: the program.
const struct QzResourceEntry* ModuleResources(HMODULE module);

// ------------------------------------------------------------ handles
// Handle tokens are shared by every module. A kind keeps different objects apart.
enum class HandleKind : int {
  Any = 0, Module, File, Find, Key, Heap, Global, Event, Process, Resource, ResourceData, Printer,
  Semaphore, Window, Dc, GdiObject, Menu, Hook, Other
};
struct HandleObject {
  virtual ~HandleObject() = default;
};
HANDLE AllocHandle(HandleKind kind, std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE h, HandleKind kind);
template <typename T>
std::shared_ptr<T> Lookup(HANDLE h, HandleKind kind) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h, kind));
}
bool FreeHandle(HANDLE h, HandleKind kind);
HandleKind KindOfHandle(HANDLE h);

}  // namespace qz

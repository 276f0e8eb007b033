// INI files: the private-profile calls.
//
// Every call reads the file afresh (so a change made by another process is seen;
// bytes read before are not parsed again)
// and every change rewrites it whole, through a temporary file renamed over the old
// one under an advisory lock on the file, so that writers in other processes wait
// for each other. A line ends at CR LF, LF or a lone CR; a rewrite keeps every line it
// did not change as it was, its end included (comments, blank lines, the text after a
// section's "]", the order of sections and keys), and a line it adds ends as the
// file's first line does.
// A file keeps its encoding: UTF-16LE with its byte-order mark, UTF-8 (with or
// without a mark), or, when its bytes are not UTF-8, the ANSI code page.
#include <qz/fileidentity.h>
#include <qz/ownname.h>
#include <qz/platform.h>
#include <qz/userfile.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex g_iniLock;

enum class Encoding { Utf8, Utf8Bom, Utf16Le, Ansi };

struct Line {
  std::u16string name;                  // key name; or the whole text of a comment or bare line
  std::optional<std::u16string> value;  // present for "key=value" lines
  // The line as the file holds it, while it is unchanged; its end (empty for a last
  // line without one, or a line this program adds: the file's own end is used).
  std::optional<std::u16string> text;
  std::u16string end;
};

struct Section {
  std::u16string name;
  bool header = true;  // false for the lines before the first section header
  std::vector<Line> lines;
  std::optional<std::u16string> text;  // the header line as the file holds it
  std::u16string end;
};

struct IniFile {
  Encoding encoding = Encoding::Utf8;
  std::vector<Section> sections;
  std::u16string lineEnd = u"\r\n";  // as the file's first line ends
  mode_t mode = 0600;                 // the permissions of the file that was read
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

bool IsComment(const Line& l) { return !l.value && !l.name.empty() && l.name[0] == u';'; }
bool IsBlankLine(const Line& l) { return !l.value && l.name.empty(); }

// A line of text (already trimmed) as a key line, comment or bare line.
Line ParseLine(std::u16string_view text) {
  Line line;
  size_t eq = text.find(u'=');
  if (!text.empty() && text[0] != u';' && eq != std::u16string_view::npos) {
    line.name = Trim(text.substr(0, eq));
    line.value = Trim(text.substr(eq + 1));
  } else {
    line.name = std::u16string(text);
  }
  return line;
}

// A value as a write stores it: without its leading blanks (as Windows writes it),
// and in quotes, which a reader takes off, when it ends in a blank (a text typed so),
// which a reader would otherwise trim: what is read back is what was written.
std::u16string StoredValue(std::u16string_view given) {
  size_t lead = 0;
  while (lead < given.size() && IsBlank(given[lead])) ++lead;
  std::u16string v(given.substr(lead));
  if (!v.empty() && (v.back() == u' ' || v.back() == u'\t' || v.back() == u'\f' || v.back() == u'\v'))
    v = u'"' + v + u'"';
  return v;
}

// ------------------------------------------------------------ file text

std::u16string Decode(const std::string& bytes, Encoding& encoding) {
  auto u8 = [&encoding](const std::string& b, size_t from) {
    std::string_view v(b.data() + from, b.size() - from);
    std::u16string w = qz::Widen(v);
    // Bytes that are not UTF-8 are taken as the ANSI code page, and written back so.
    if (w.find(u'\xFFFD') != std::u16string::npos && v.find("\xEF\xBF\xBD") == std::string_view::npos) {
      int n = MultiByteToWideChar(CP_ACP, 0, v.data(), int(v.size()), nullptr, 0);
      w.assign(size_t(n > 0 ? n : 0), u'\0');
      if (n > 0) MultiByteToWideChar(CP_ACP, 0, v.data(), int(v.size()), reinterpret_cast<LPWSTR>(w.data()), n);
      if (encoding == Encoding::Utf8) encoding = Encoding::Ansi;
    }
    return w;
  };
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    encoding = Encoding::Utf16Le;
    std::u16string w;
    w.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) w += char16_t(b[i] | (b[i + 1] << 8));
    return w;
  }
  if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    encoding = Encoding::Utf8Bom;
    return u8(bytes, 3);
  }
  encoding = Encoding::Utf8;
  return u8(bytes, 0);
}

std::string Encode(const std::u16string& text, Encoding encoding) {
  if (encoding == Encoding::Utf16Le) {
    std::string out("\xFF\xFE", 2);
    out.reserve(2 + text.size() * 2);
    for (char16_t c : text) {
      out += char(c & 0xFF);
      out += char(c >> 8);
    }
    return out;
  }
  if (encoding == Encoding::Ansi) {
    std::string out;
    int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()), int(text.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n > 0) {
      out.assign(size_t(n), '\0');
      WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()), int(text.size()), out.data(), n, nullptr,
                          nullptr);
    }
    return out;
  }
  return (encoding == Encoding::Utf8Bom ? std::string("\xEF\xBB\xBF") : std::string()) + qz::Narrow(text);
}

IniFile Parse(const std::u16string& text) {
  IniFile file;
  Section* cur = nullptr;
  bool firstEnd = true;
  size_t pos = 0;
  while (pos < text.size()) {
    // A line ends at CR LF, LF or a CR alone.
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    const size_t next = end == text.size() ? end
                        : text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? end + 2
                                                                                                 : end + 1;
    const std::u16string raw = text.substr(pos, end - pos), ending = text.substr(end, next - end);
    if (firstEnd && !ending.empty()) {
      file.lineEnd = ending;
      firstEnd = false;
    }
    pos = next;
    std::u16string line = Trim(raw);
    if (!line.empty() && line[0] == u'[') {
      // The name ends at the first "]"; what follows it is kept with the line.
      const size_t close = line.find(u']');
      std::u16string_view name = std::u16string_view(line).substr(1, close == std::u16string::npos ? close : close - 1);
      file.sections.push_back(Section{Trim(name), true, {}, raw, ending});
      cur = &file.sections.back();
      continue;
    }
    if (!cur) {
      file.sections.push_back(Section{u"", false, {}, std::nullopt, {}});
      cur = &file.sections.back();
    }
    Line parsed = ParseLine(line);
    parsed.text = raw;
    parsed.end = ending;
    cur->lines.push_back(std::move(parsed));
  }
  return file;
}

std::u16string Render(const IniFile& file) {
  std::u16string out;
  bool ended = true;  // what is out so far ends with a line end (or is empty)
  auto put = [&](const std::u16string& line, const std::u16string& end) {
    if (!ended) out += file.lineEnd;  // a last line without an end is no longer last
    out += line;
    out += end;
    ended = !end.empty();
  };
  for (const Section& s : file.sections) {
    if (s.header) put(s.text ? *s.text : u"[" + s.name + u"]", s.text ? s.end : file.lineEnd);
    for (const Line& l : s.lines)
      put(l.text ? *l.text : l.value ? l.name + u"=" + *l.value : l.name,
          l.text || !l.end.empty() ? l.end : file.lineEnd);
  }
  return out;
}

// The host file of a profile name: no name is WIN.INI; a bare file name lives in
// the Windows folder.
std::string ProfilePath(LPCWSTR fileName) {
  std::u16string name = fileName && *fileName ? std::u16string(fileName) : std::u16string(u"win.ini");
  if (name.find_first_of(u"\\/") == std::u16string::npos && !(name.size() >= 2 && name[1] == u':'))
    name = qz::WindowsDirectory() + u"\\" + name;
  return qz::HostPath(name);
}

DWORD ErrnoToError(int e) {
  if (qz::IsOutOfRoom(e)) return ERROR_DISK_FULL;
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_ACCESS_DENIED;
  }
}

// The files read lately, each with the bytes it was parsed from. What a file reads
// as depends on its bytes alone: a file read again holding the same bytes (the
// driver asks a profile for one value at a time) is not decoded and parsed again.
// Every file read is at most qz::kMaxProfileBytes, so every one is kept.
struct ParsedBytes {
  std::string bytes;
  IniFile file;
};
constexpr size_t kParsedFiles = 4;
std::vector<ParsedBytes>& ParsedFiles() {
  static std::vector<ParsedBytes> files;  // the last read first; under g_iniLock
  return files;
}

const IniFile& ParsedOf(std::string&& bytes) {
  std::vector<ParsedBytes>& files = ParsedFiles();
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].bytes == bytes) {
      std::rotate(files.begin(), files.begin() + std::ptrdiff_t(i), files.begin() + std::ptrdiff_t(i) + 1);
      return files.front().file;
    }
  Encoding enc;
  IniFile file = Parse(Decode(bytes, enc));
  file.encoding = enc;
  if (files.size() >= kParsedFiles) files.pop_back();
  files.insert(files.begin(), ParsedBytes{std::move(bytes), std::move(file)});
  return files.front().file;
}

// Reads the file; a missing file is an empty one. False (with the last error set)
// when something else is there, it cannot be read or it is larger than a profile may
// be (ERROR_FILE_TOO_LARGE, judged before it is read). It is reached as every user's
// file is (qz/userfile.h) and opened without waiting: a pipe, a device or a folder is
// not read. The answer lives in the files read lately, until the next reading.
const IniFile kEmpty;  // a missing file's reading
const IniFile* Read(const std::string& path, mode_t* mode = nullptr) {
  qz::FileOutcome outcome;
  const int fd = qz::OpenUserFileToRead(path, &outcome);
  if (fd < 0) {
    if (outcome.error == ERROR_FILE_NOT_FOUND || outcome.error == ERROR_PATH_NOT_FOUND) return &kEmpty;
    SetLastError(outcome.error == ERROR_SUCCESS ? DWORD(ERROR_ACCESS_DENIED) : outcome.error);
    return nullptr;
  }
  struct stat st {};
  if (mode) *mode = ::fstat(fd, &st) == 0 ? mode_t(st.st_mode & 0777) : mode_t(0600);
  std::string bytes;
  const qz::WholeFile read = qz::ReadWholeFile(fd, qz::kMaxProfileBytes, &bytes);
  const int e = errno;
  ::close(fd);
  if (read != qz::WholeFile::kRead) {
    SetLastError(read == qz::WholeFile::kTooLarge ? DWORD(ERROR_FILE_TOO_LARGE) : ErrnoToError(e));
    return nullptr;
  }
  return &ParsedOf(std::move(bytes));
}

// The reading a thread holds (qz::ProfileReading): the file's name as the profile
// functions take it, and its reading once taken.
struct HeldReading {
  std::u16string name;
  bool taken = false;
  const IniFile* read = nullptr;  // &file, or null when the file could not be read
  DWORD error = ERROR_SUCCESS;
  IniFile file;
};
thread_local HeldReading* t_held = nullptr;

std::u16string_view NameOf(LPCWSTR fileName) {
  return fileName ? std::u16string_view(fileName) : std::u16string_view();
}

// Reads the profile `fileName` names, or gives the reading the thread holds of it.
const IniFile* ReadProfile(LPCWSTR fileName) {
  HeldReading* held = t_held;
  if (held == nullptr || held->name != NameOf(fileName)) return Read(ProfilePath(fileName));
  if (!held->taken) {
    const IniFile* read = Read(ProfilePath(fileName));
    held->taken = true;
    held->error = read ? DWORD(ERROR_SUCCESS) : GetLastError();
    held->file = read ? *read : IniFile{};
    held->read = read ? &held->file : nullptr;
  }
  if (held->read == nullptr) SetLastError(held->error);
  return held->read;
}

// A write ends every reading the thread holds: it reads the file again.
void DropHeldReading() {
  if (t_held != nullptr) t_held->taken = false;
}

// The file read for a change: a copy of its own.
bool Load(const std::string& path, IniFile& file) {
  file = IniFile{};
  mode_t mode = 0600;
  const IniFile* read = Read(path, &mode);
  if (read == nullptr) return false;
  file = *read;
  file.mode = mode;
  return true;
}

// The bytes of the file as written: read again, they give the same text. A first
// line whose text starts with what a reader takes for a byte-order mark (its blanks
// were trimmed when it was read) keeps a blank before it; text in the ANSI code page
// that would read as other UTF-8 text is written as UTF-8 with its mark.
std::string EncodeFaithfully(const IniFile& file) {
  const std::u16string text = Render(file);
  auto starts = [](const std::string& b, std::string_view mark) { return b.compare(0, mark.size(), mark) == 0; };
  std::string bytes = Encode(text, file.encoding);
  if (file.encoding != Encoding::Utf16Le &&
      (starts(bytes, "\xFF\xFE") || (file.encoding != Encoding::Utf8Bom && starts(bytes, "\xEF\xBB\xBF"))))
    bytes = Encode(u" " + text, file.encoding);
  Encoding read;
  const std::u16string back = Decode(bytes, read);
  if (back != text && back != u" " + text) bytes = Encode(text, Encoding::Utf8Bom);
  return bytes;
}

bool Save(const std::string& path, const IniFile& file) {
  // Written whole as every user's file is: beside it, then renamed over it, after a
  // walk that follows no link another user controls. A file that was read keeps its
  // permissions (not its set-user or set-group bit); a new one is the user's alone.
  // A change that would make the file larger than a profile may be is not made: the
  // file would not be read again.
  const std::string bytes = EncodeFaithfully(file);
  if (bytes.size() > qz::kMaxProfileBytes) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  const qz::FileOutcome written = qz::WriteUserFile(path, bytes, file.mode & 0777, qz::Writer::SystemsOwn);
  if (!written.ok()) {
    SetLastError(written.error);
    return false;
  }
  return true;
}

// An exclusive advisory lock on the profile file for a writer's read, change and
// replace. A writer that got the lock on a file another writer has meanwhile
// replaced tries again on the new one. A missing file is not locked: the first
// writer creates it.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      fd_ = qz::OpenUserFileToRead(path, nullptr);
      if (fd_ < 0) return;
      (void)qz::WaitForLock(fd_, path, {});
      qz::FileIdentity held, now;
      if (qz::ReadIdentity(fd_, &held) && qz::ReadIdentity(AT_FDCWD, path.c_str(), 0, &now) && held == now) return;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int fd_ = -1;
};

// ------------------------------------------------------------ lookups

Section* FindSection(IniFile& file, std::u16string_view name) {
  std::u16string want = Trim(name);
  for (Section& s : file.sections)
    if (s.header && qz::EqualsNoCase(s.name, want)) return &s;
  return nullptr;
}

Line* FindKey(Section& s, std::u16string_view key) {
  std::u16string want = Trim(key);
  if (want.empty()) return nullptr;
  for (Line& l : s.lines)
    if (!IsComment(l) && qz::EqualsNoCase(l.name, want)) return &l;
  return nullptr;
}

const Section* FindSection(const IniFile& file, std::u16string_view name) {
  return FindSection(const_cast<IniFile&>(file), name);
}
const Line* FindKey(const Section& s, std::u16string_view key) { return FindKey(const_cast<Section&>(s), key); }

// A value in quotes (single or double, the same at both ends) loses them.
std::u16string Unquote(const std::u16string& v) {
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

std::u16string TrimDefault(LPCWSTR def) {
  std::u16string d = def ? std::u16string(def) : std::u16string();
  while (!d.empty() && d.back() == u' ') d.pop_back();
  return d;
}

// One string: truncated to size - 1 characters; the count copied.
DWORD CopyString(const std::u16string& s, LPWSTR buf, DWORD size) {
  if (!buf || size == 0) return 0;
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  std::memcpy(buf, s.data(), n * sizeof(WCHAR));
  buf[n] = 0;
  return DWORD(n);
}

// A list of strings, each ended by a NUL, the whole by another. When it does not fit,
// the last string that fits is cut and followed by two NULs, and the answer is size - 2.
DWORD CopyList(const std::vector<std::u16string>& items, LPWSTR buf, DWORD size) {
  if (!buf || size == 0) return 0;
  std::u16string all;
  for (const auto& s : items) {
    all += s;
    all += u'\0';
  }
  if (all.size() + 1 <= size) {
    std::memcpy(buf, all.data(), all.size() * sizeof(WCHAR));
    buf[all.size()] = 0;
    if (all.empty() && size >= 2) buf[1] = 0;
    return DWORD(all.size());
  }
  if (size < 2) {
    buf[0] = 0;
    return 0;
  }
  std::memcpy(buf, all.data(), (size - 2) * sizeof(WCHAR));
  buf[size - 2] = 0;
  buf[size - 1] = 0;
  return size - 2;
}

std::vector<std::u16string> SectionNames(const IniFile& file) {
  std::vector<std::u16string> out;
  for (const Section& s : file.sections)
    if (s.header && !s.name.empty()) out.push_back(s.name);
  return out;
}

// The number of blank lines that end the section (they part it from the next).
size_t CountTrailingBlanks(const Section& s) {
  size_t n = 0;
  while (n < s.lines.size() && IsBlankLine(s.lines[s.lines.size() - 1 - n])) ++n;
  return n;
}

// The section, added at the end of the file when absent (after a blank line).
Section& SectionForWrite(IniFile& file, std::u16string_view name) {
  if (Section* s = FindSection(file, name)) return *s;
  if (!file.sections.empty()) {
    Section& last = file.sections.back();
    if (!last.lines.empty() && !IsBlankLine(last.lines.back())) last.lines.push_back(Line{});
  }
  file.sections.push_back(Section{Trim(name), true, {}});
  return file.sections.back();
}

// RtlUnicodeStringToInteger with base 0: blanks, a sign, a 0x/0o/0b prefix, digits
// up to the first that does not belong.
UINT ParseInt(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] <= u' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  unsigned base = 10;
  if (i + 1 < s.size() && s[i] == u'0') {
    char16_t p = s[i + 1];
    if (p == u'x' || p == u'X') base = 16;
    else if (p == u'o' || p == u'O') base = 8;
    else if (p == u'b' || p == u'B') base = 2;
    if (base != 10) i += 2;
  }
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    unsigned d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else break;
    if (d >= base) break;
    v = v * base + d;
  }
  return neg ? UINT(0u - v) : UINT(v);
}

}  // namespace

// The thread's own readings: no other thread sees them.
qz::ProfileReading::ProfileReading(const char16_t* fileName) : outer_(t_held) {
  t_held = new HeldReading{std::u16string(NameOf(fileName))};
}

qz::ProfileReading::~ProfileReading() {
  delete t_held;
  t_held = static_cast<HeldReading*>(outer_);
}

std::u16string qz::DecodeProfileText(std::string_view bytes) {
  Encoding encoding;
  return Decode(std::string(bytes), encoding);
}

QZAPI DWORD GetPrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR buf, DWORD size, LPCWSTR fileName) {
  if (!buf || size == 0) return 0;
  std::u16string defValue = TrimDefault(def);
  std::lock_guard<std::mutex> guard(g_iniLock);
  const IniFile* read = ReadProfile(fileName);
  const IniFile& file = read ? *read : kEmpty;
  if (!app) return CopyList(SectionNames(file), buf, size);
  const Section* s = FindSection(file, app);
  if (key) {
    const Line* l = s ? FindKey(*s, key) : nullptr;
    return CopyString(l && l->value ? Unquote(*l->value) : defValue, buf, size);
  }
  std::vector<std::u16string> keys;
  if (s)
    for (const Line& l : s->lines)
      if (l.value && !l.name.empty()) keys.push_back(l.name);
  if (keys.empty() && !defValue.empty()) return CopyString(defValue, buf, size);
  return CopyList(keys, buf, size);
}

QZAPI UINT GetPrivateProfileIntW(LPCWSTR app, LPCWSTR key, INT def, LPCWSTR fileName) {
  std::u16string value;
  {
    std::lock_guard<std::mutex> guard(g_iniLock);
    const IniFile* file = app && key ? ReadProfile(fileName) : nullptr;
    if (!file) return UINT(def);
    const Section* s = FindSection(*file, app);
    const Line* l = s ? FindKey(*s, key) : nullptr;
    if (!l || !l->value) return UINT(def);
    value = Unquote(*l->value);
  }
  if (value.empty()) return UINT(def);
  return ParseInt(value);
}

QZAPI DWORD GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR buf, DWORD size) {
  return GetPrivateProfileStringW(app, key, def, buf, size, nullptr);
}

QZAPI UINT GetProfileIntW(LPCWSTR app, LPCWSTR key, INT def) { return GetPrivateProfileIntW(app, key, def, nullptr); }

QZAPI DWORD GetPrivateProfileSectionW(LPCWSTR app, LPWSTR buf, DWORD size, LPCWSTR fileName) {
  if (!buf || size == 0) return 0;
  std::lock_guard<std::mutex> guard(g_iniLock);
  std::vector<std::u16string> lines;
  if (const IniFile* file = app ? ReadProfile(fileName) : nullptr)
    if (const Section* s = FindSection(*file, app))
      for (const Line& l : s->lines)
        if (!IsBlankLine(l) && !IsComment(l)) lines.push_back(l.value ? l.name + u"=" + *l.value : l.name);
  return CopyList(lines, buf, size);
}

QZAPI DWORD GetPrivateProfileSectionNamesW(LPWSTR buf, DWORD size, LPCWSTR fileName) {
  if (!buf || size == 0) return 0;
  std::lock_guard<std::mutex> guard(g_iniLock);
  const IniFile* file = ReadProfile(fileName);
  return file ? CopyList(SectionNames(*file), buf, size) : CopyList({}, buf, size);
}

QZAPI BOOL WritePrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  DropHeldReading();
  if (!app) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_iniLock);
  std::string path = ProfilePath(fileName);
  WriterLock lock(path);
  IniFile file;
  if (!Load(path, file)) return FALSE;
  bool changed = false;
  if (!key) {
    // The section goes, with every copy of it.
    std::u16string want = Trim(app);
    for (size_t i = file.sections.size(); i-- > 0;) {
      if (file.sections[i].header && qz::EqualsNoCase(file.sections[i].name, want)) {
        file.sections.erase(file.sections.begin() + std::ptrdiff_t(i));
        changed = true;
      }
    }
  } else if (!value) {
    if (Section* s = FindSection(file, app)) {
      std::u16string want = Trim(key);
      for (size_t i = s->lines.size(); i-- > 0;) {
        if (!IsComment(s->lines[i]) && !want.empty() && qz::EqualsNoCase(s->lines[i].name, want)) {
          s->lines.erase(s->lines.begin() + std::ptrdiff_t(i));
          changed = true;
        }
      }
    }
  } else {
    std::u16string v = StoredValue(value);
    std::u16string k = Trim(key);
    Section& s = SectionForWrite(file, app);
    if (Line* l = FindKey(s, k)) {
      if (!l->value || *l->value != v) {
        l->value = v;
        l->text.reset();  // written anew, ending as it did
        changed = true;
      }
    } else {
      s.lines.insert(s.lines.end() - std::ptrdiff_t(CountTrailingBlanks(s)), Line{k, v});
      changed = true;
    }
  }
  if (changed && !Save(path, file)) return FALSE;
  return TRUE;
}

QZAPI BOOL WritePrivateProfileSectionW(LPCWSTR app, LPCWSTR lines, LPCWSTR fileName) {
  DropHeldReading();
  if (!app) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!lines) return WritePrivateProfileStringW(app, nullptr, nullptr, fileName);
  std::lock_guard<std::mutex> guard(g_iniLock);
  std::string path = ProfilePath(fileName);
  WriterLock lock(path);
  IniFile file;
  if (!Load(path, file)) return FALSE;
  Section& s = SectionForWrite(file, app);
  // The blank lines that part it from the next section stay as they are.
  std::vector<Line> blanks(s.lines.end() - std::ptrdiff_t(CountTrailingBlanks(s)), s.lines.end());
  s.lines.clear();
  for (LPCWSTR p = lines; *p; p += std::char_traits<char16_t>::length(p) + 1) {
    std::u16string line = Trim(p);
    if (line.empty()) continue;
    Line parsed = ParseLine(line);
    if (parsed.value) {
      const std::u16string_view given(p);
      parsed.value = StoredValue(given.substr(given.find(u'=') + 1));
    }
    s.lines.push_back(std::move(parsed));
  }
  s.lines.insert(s.lines.end(), blanks.begin(), blanks.end());
  return Save(path, file) ? TRUE : FALSE;
}

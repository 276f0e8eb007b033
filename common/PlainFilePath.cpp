/*
 * Gives the reason a path cannot be used as a plain file, or empty text when there is none.
 * PlainFilePathProblem judges the text alone, while FolderOrDeviceProblem asks the file system
 * about what exists there.
 */
#include "PlainFilePath.h"

#include <qz/platform.h>

#ifndef FILE_ATTRIBUTE_DEVICE
#define FILE_ATTRIBUTE_DEVICE 0x00000040  // devices, pipes and sockets
#endif

namespace qz {

namespace {

// Compares the part before the first dot, without trailing spaces, so "con.tar.gz" and "NUL .txt"
// both count as devices.
bool IsDeviceName(std::u16string_view component) {
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (const char16_t* name : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"})
    if (EqualsNoCase(stem, name)) return true;
  return stem.size() == 4 && (EqualsNoCase(stem.substr(0, 3), u"COM") || EqualsNoCase(stem.substr(0, 3), u"LPT")) &&
         stem[3] >= u'1' && stem[3] <= u'9';
}

}  // namespace

std::u16string PlainFilePathProblem(std::u16string_view path) {
  const bool drive = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                     ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
  const bool share = path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'.' && path[2] != u'?' &&
                     path[2] != u'\\';
  if (!drive && !share) return u"not the full path of a file";
  if (path.back() == u'\\' || path.back() == u'/') return u"a folder";
  // Starts behind "C:\" so that the drive's own colon is not taken for a stream. The last part
  // ends at the path's end, which puts start one past it and stops the loop.
  for (size_t start = drive ? 3 : 2; start <= path.size();) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view component = path.substr(start, end - start);
    if (component.find(u':') != std::u16string_view::npos) return u"a path with a stream or a second drive";
    if (IsDeviceName(component)) return u"a device";
    for (char16_t c : component)
      if (c < 0x20 || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
        return u"a path with wildcard or control characters";
    start = end + 1;
  }
  return {};
}

std::u16string FolderOrDeviceProblem(std::u16string_view path) {
  const std::u16string name(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // Attributes that cannot be read, for whatever cause, raise no objection.
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return u"a folder";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return u"a device";
  return {};
}

}  // namespace qz

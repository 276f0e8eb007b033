/*
 * Turns a command line into a PlayerCommandLine, and an argument vector back into such a line. The
 * parser moves one index over the line, taking a dash, a letter and the value joined to it; the
 * joiner restores the quotes the parser needs around a journal name with blanks.
 */
#include "PlayerCommandLine.h"

namespace player {

namespace {
bool Blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool ParsePlayerCommandLine(const std::string& line, PlayerCommandLine& out) {
  // Earlier values are cleared first, yet a false return can still leave the options read before
  // the stop.
  out = PlayerCommandLine{};
  if (line.empty()) return false;
  bool sawJournal = false, sawModule = false;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && Blank(line[i])) ++i;
    if (i >= n || line[i] != '-' || i + 1 >= n) break;
    // Setting bit 0x20 folds case, so -J reads as -j.
    const char letter = char(line[i + 1] | 0x20);
    i += 2;
    if (letter == 'd') {
      out.deleteJournal = true;
    } else if (letter == 'j') {
      if (i < n && line[i] == '"') {
        // Without a closing quote the journal takes the rest of the line.
        const size_t close = line.find('"', i + 1);
        const size_t end = close == std::string::npos ? n : close;
        out.journal = line.substr(i + 1, end - i - 1);
        i = close == std::string::npos ? n : close + 1;
      } else {
        size_t end = i;
        while (end < n && !Blank(line[end])) ++end;
        out.journal = line.substr(i, end - i);
        i = end;
      }
      sawJournal = true;
    } else if (letter == 'l' || letter == 't' || letter == 'i') {
      size_t end = i;
      while (end < n && !Blank(line[end])) ++end;
      (letter == 'l' ? out.module : letter == 't' ? out.token : out.inputs) = line.substr(i, end - i);
      i = end;
      sawModule = sawModule || letter == 'l';
    } else if (letter != 'p') {
      break;
    }
    // The rest of the token is skipped.
    while (i < n && !Blank(line[i])) ++i;
  }
  return sawJournal && sawModule;
}

std::string JoinPlayerArguments(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    // The size test comes first because a bare -j has no a[2].
    if (a.size() > 2 && a[0] == '-' && (a[1] | 0x20) == 'j' && a[2] != '"' &&
        a.find_first_of(" \t") != std::string::npos)
      line += a.substr(0, 2) + "\"" + a.substr(2) + "\"";
    else
      line += a;
  }
  return line;
}

std::string ModuleBaseName(const std::string& name) {
  const size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace player

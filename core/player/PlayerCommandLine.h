// The player's command line: -j the journal (in double quotes when it holds blanks),
// -l the language module's file name, -d delete the journal when done, -t the job's
// token (its record with the spooler, for the program that waits for it), -i the
// inputs of the command that printed the document (no output lands on them), -p
// ignored.
#pragma once

#include <string>
#include <vector>

namespace player {

struct PlayerCommandLine {
  std::string journal;
  std::string module;
  bool deleteJournal = false;
  std::string token;
  std::string inputs;
};

// Parses the line after the program's name. False unless both -j and -l were seen
// before the parse ended (at the first token that is not a known option).
bool ParsePlayerCommandLine(const std::string& line, PlayerCommandLine& out);
// The line as the UI DLL writes it, rebuilt from an argument vector (argv[1] on):
// a -j value with a blank in it is put in double quotes.
std::string JoinPlayerArguments(const std::vector<std::string>& args);
// The language module's base name (the part after the last \ / or :).
std::string ModuleBaseName(const std::string& name);

}  // namespace player

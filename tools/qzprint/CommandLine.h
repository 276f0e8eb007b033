// qzprint's command line: what it asks for (Request), read from the table of its
// options (CommandLine.cpp: each option's name, value, usage lines and parser).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "SampleJob.h"
#include "SheetPictures.h"

namespace qzprint {

constexpr int kListPapers = 1, kListBins = 2;

// Everything the command line asks for.
struct Request {
  qz::JobOptions job;
  qz::FinishingOptions finishing;
  int waitSeconds = 120;
  bool render = true;
  int list = 0;  // what is listed: kListPapers, kListBins, or both
  std::string root;
  bool outputToStandardOutput = false;  // --output -
  std::string preview;
  std::u16string captureOverlay, overlayName, overlayFile;
  std::string overlayHostFile;  // an overlay file named by its host path, given its Windows path once the root is set
  std::string printToFile;
  bool cancelSave = false;
  std::string sheetFolder, sheetChanges, devmodeFile;
  // The inputs, read while the command line is checked (before anything is made).
  std::vector<BYTE> devmode;                   // --devmode's
  std::vector<qz::SheetChange> changes;        // --preferences-set's or --properties-set's
  qz::SheetKind sheetKind = qz::SheetKind::Preferences;
  bool changesForPreferences = false;
  // Where the pass phrase is read from once the options are known: -1 the command
  // line (or no secure job), 0 standard input, else that file descriptor.
  int passphraseFd = -1;
  std::string secureOption;  // the option that asked for a secure job: --secure or --secure-fd
  bool help = false;
  bool markedPages = false;  // the marked pages instead of the sample
  std::u16string printer;    // --printer's; empty: the default printer
  // The options typed, each once, in the order typed: what CheckCombinations judges.
  std::vector<std::string> given;
  // A path option whose value names no place (a folder on its way missing): said with
  // the other paths' problems, before anything is made.
  std::string pathOption, pathProblem;
};

// The usage on `out`; its exit status (2 on standard error, after a mistake).
int Usage(FILE* out);
// A mistake on the command line, said; its exit status.
int CommandLineError(const std::string& line);
// Takes the command line into *r; 0, or the exit status of a mistake.
int ParseCommandLine(int argc, char** argv, Request* r);

// The options that name a sheet's pictures and its changes, as the command's sheet is.
const char* SheetOption(const Request& r);
const char* ChangesOption(const Request& r);

}  // namespace qzprint

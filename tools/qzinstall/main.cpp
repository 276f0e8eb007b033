// Installs a printer that uses this driver on the stand-in machine: places the
// built modules in the printer-driver folder and registers the driver and the printer.
//
//   qzinstall [--root FOLDER] [--from FOLDER] [--name PRINTER] [--port PORT]
//             [--driver NAME] [--model NAME]
//
// Every value is checked before the machine root is made or anything is installed: a
// mistake is named in one line and ends the program with 2; an installation that
// fails ends it with 1.
#include <qz/platform.h>
#include <qz/machineroot.h>
#include <qz/spooler.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "StandardOutput.h"
#include "Install.h"
#include "ShownText.h"
#include "UserOutput.h"

namespace {

int Usage() {
  std::printf("usage: qzinstall [--root FOLDER] [--from FOLDER] [--name PRINTER] [--port PORT]\n"
              "                 [--driver NAME] [--model NAME]\n"
              "  --root    the stand-in machine's root (default: QZ_SYSTEM_ROOT or the per-user folder)\n"
              "  --from    the folder of the built modules (default: the build's output folder)\n"
              "  --name    the printer's name (default \"%s\"); qzprint --printer NAME prints on it\n"
              "  --port    its port: \"FILE:\" and a path, or a name whose jobs go to spooler/ports\n"
              "            (default \"%s\")\n"
              "  --driver, --model   the one driver and model this build installs (default \"%s\")\n",
              qz::Narrow(qz::kDefaultPrinterName).c_str(), qz::Narrow(qz::kDefaultPortName).c_str(),
              qz::Narrow(qz::kModelName).c_str());
  return 0;
}

// A mistake on the command line: one line, then where the options are listed.
int CommandLineError(const std::string& line) {
  qz::Say(stderr, "qzinstall: %s", line.c_str());
  qz::Say(stderr, "qzinstall --help lists every option");
  return 2;
}

// Why a port's file (the path after "FILE:", a host path or a path of the machine's
// drives) cannot take the printer's jobs; empty when it can.
std::string PortFileProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') return "the port's file must be an absolute path";
  const qz::OutputPlace place(path);
  return place.problem();
}

}  // namespace

static int ProgramMain(int argc, char** argv) {
  qz::PrinterSetup setup = qz::DefaultPrinterSetup();
  std::string from = qz::BuiltModuleFolder();
  std::optional<std::string> root;
  for (int i = 1; i < argc; ++i) {
    // A value follows its option, or is joined to it with "=": an option typed where a
    // value belongs is no value.
    const std::string typed = argv[i];
    if (typed == "--help" || typed == "-h") return Usage();
    const size_t equals = typed.rfind("--", 0) == 0 ? typed.find('=') : std::string::npos;
    const std::string arg = typed.substr(0, equals);
    static const char* const kOptions[] = {"--root", "--from", "--name", "--port", "--driver", "--model"};
    bool known = false;
    for (const char* o : kOptions) known = known || arg == o;
    if (!known) return CommandLineError(qz::Quoted(arg) + " is not an option");
    if (equals == std::string::npos && i + 1 >= argc) return CommandLineError(arg + " needs its value");
    if (equals == std::string::npos && (std::string(argv[i + 1]).rfind("--", 0) == 0 || std::string(argv[i + 1]) == "-h"))
      return CommandLineError(arg + " needs its value (" + qz::Quoted(argv[i + 1]) +
                              " is an option; a value that begins with \"-\" is written " + arg + "=VALUE)");
    const std::string value = equals != std::string::npos ? typed.substr(equals + 1) : argv[++i];
    if (value.empty()) return CommandLineError(arg + ": an empty value");
    if (!qz::IsUtf8(value)) return CommandLineError(arg + " " + qz::Quoted(value) + ": not UTF-8 text");
    if (arg == "--root") {
      root = value;
    } else if (arg == "--from") {
      from = value;
    } else if (arg == "--name") {
      setup.printerName = qz::Widen(value);
    } else if (arg == "--port") {
      setup.portName = qz::Widen(value);
    } else if (arg == "--driver") {
      setup.driverName = qz::Widen(value);
    } else {
      setup.modelName = qz::Widen(value);
    }
  }
  // What the values name is checked before the root is made.
  for (const auto& [option, name] : {std::pair<const char*, const std::u16string*>{"--driver", &setup.driverName},
                                     {"--model", &setup.modelName}})
    if (*name != qz::kModelName)
      return CommandLineError(std::string(option) + " " + qz::Quoted(qz::Narrow(*name)) + ": this build installs " +
                              "one driver and model, \"" + qz::Narrow(qz::kModelName) + "\"");
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return CommandLineError("--from " + qz::Quoted(from) + ": " +
                            (errno == ENOENT ? "no such folder" : "not a folder of built modules"));
  const std::string port = qz::Narrow(setup.portName);
  const bool portFile = setup.portName.size() > 5 && qz::EqualsNoCase(setup.portName.substr(0, 5), u"FILE:");
  // A port file named by a host path ("FILE:/...", or drive Z:) is checked now, against
  // the root about to be made too; one on another of the machine's drives once the
  // root that holds it is known.
  if (root) qz::ExpectSystemRoot(*root);
  std::string portHost;
  if (portFile) {
    const std::string path = port.substr(5);
    qz::SaidValues().push_back(path);
    const bool driveZ = path.size() >= 3 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':';
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    if (!drive && path[0] != '/')
      return CommandLineError("--port " + qz::Quoted(port) +
                              ": \"FILE:\" takes an absolute path (/folder/file or C:\\folder\\file)");
    if (!drive || driveZ) {
      portHost = driveZ ? qz::HostPath(setup.portName.substr(5)) : path;
      if (const std::string problem = PortFileProblem(portHost); !problem.empty())
        return CommandLineError("--port " + qz::Quoted(port) + ": " + problem);
    }
  }
  // A port's name holds no control character, and every name the spooler makes from
  // it fits a folder's entry, or every job would fail.
  if (const std::string problem = qz::PortNameProblem(setup.portName); !problem.empty())
    return CommandLineError("--port " + qz::Quoted(port) + ": " + problem);
  if (const std::string problem = qz::PrinterNameProblem(setup.printerName); !problem.empty())
    return CommandLineError("--name " + qz::Quoted(qz::Narrow(setup.printerName)) + ": " + problem);
  if (root) qz::SetSystemRoot(*root);
  if (const std::string problem = qz::SystemRootProblem(); !problem.empty()) {
    qz::Say(stderr, "qzinstall: %s", problem.c_str());
    return 1;
  }
  if (portFile && portHost.empty()) {
    if (const std::string problem = PortFileProblem(qz::PortOutputPath(setup.portName)); !problem.empty()) {
      qz::Say(stderr, "qzinstall: --port %s: %s", qz::Quoted(port).c_str(), problem.c_str());
      return 2;
    }
  }
  qz::InstallationLock installing;
  // The driver is installed as a job installs it, its UI DLL loaded once for the
  // driver's and the printer's events: a job after this installs nothing.
  std::optional<qz::DriverUiModule> ui;
  std::string failure;
  if (!qz::InstallDriver(from, ui, &failure)) {
    qz::Say(stderr, "qzinstall: %s", failure.c_str());
    return 1;
  }
  qz::RegisteredPrinter before;
  if (!qz::RegisterPrinter(setup, &before) || !qz::InstallSystemProgram(QZ_LAUNCHER_DEFAULT, u"rundll32") ||
      !qz::RaisePrinterInitialize(setup.printerName) || !installing.Commit()) {
    qz::Say(stderr, "qzinstall: cannot install %s from %s: %s",
                 qz::Quoted(qz::Narrow(setup.printerName)).c_str(), from.c_str(), qz::ErrorWords(GetLastError()).c_str());
    return 1;
  }
  std::string output = qz::PortOutputPath(setup.portName);
  // A printer of that name, whatever its case, is that printer: it is changed, and
  // keeps its name.
  if (before.existed) {
    const std::string was = qz::Narrow(before.portName);
    std::printf("Printer %s was installed already%s: it is changed, not another printer\n",
                qz::Quoted(qz::Narrow(before.name)).c_str(),
                before.name == setup.printerName
                    ? ""
                    : (" (printer names are one whatever their case: " + qz::Quoted(qz::Narrow(setup.printerName)) +
                       " names it)")
                          .c_str());
    if (was != port) std::printf("  its port was: %s\n", qz::Shown(was).c_str());
  } else {
    std::printf("Printer %s installed\n", qz::Quoted(qz::Narrow(setup.printerName)).c_str());
  }
  std::printf("  driver: %s\n  modules: %s\n  port: %s%s%s\n", qz::Narrow(setup.driverName).c_str(),
              qz::Narrow(qz::PrinterDriverFolder()).c_str(), qz::Shown(port).c_str(), output.empty() ? "" : " -> ",
              qz::Shown(output).c_str());
  return 0;
}

int main(int argc, char** argv) {
  // What the command line gives is shown cut in every line that names it.
  qz::SaidValues().assign(argv + 1, argv + argc);
  return qz::EndStandardOutput("qzinstall", ProgramMain(argc, argv));
}

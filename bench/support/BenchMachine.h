// The stand-in machine a benchmark prints on: a fresh root under /tmp with the driver
// installed and a printer whose port is the file `port`; removed at exit.
#pragma once

#include <qz/platform.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Install.h"

namespace bench {

struct Machine {
  std::string root, port;
  std::u16string printer;
  bool ready = false;
  Machine(const std::string& tag, std::u16string printerName) : printer(std::move(printerName)) {
    std::string pattern = "/tmp/qz-bench-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    qz::SetSystemRoot(root);
    port = root + "/output/bench.prn";
    std::filesystem::create_directories(root + "/output");
    ready = qz::InstallFilePrinter(printer, port);
  }
  ~Machine() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
};

}  // namespace bench

#include "Install.h"

#include <cstdlib>

namespace qz {

std::string BuiltModuleFolder() {
  if (const char* env = std::getenv("QZ_OUTPUT_DIR"); env && *env) return env;
  return QZ_OUTPUT_DIR_DEFAULT;
}

PrinterSetup DefaultPrinterSetup() {
  PrinterSetup setup;
  setup.printerName = kDefaultPrinterName;
  setup.driverName = kModelName;
  setup.modelName = kModelName;
  setup.portName = kDefaultPortName;
  return setup;
}

}  // namespace qz

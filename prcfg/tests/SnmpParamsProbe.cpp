// One job's hand-over of the SNMP settings, in a process of its own:
//   snmp_params_probe VERSION PRINTER COMMUNITY USER PASSWORD
// on the machine that QZ_SYSTEM_ROOT names. Exit status 0 when the settings were kept
// and libcrypto was never loaded, 3 when they were kept and it was, 1 when they were
// not kept.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "KitClient.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const bool kept =
      prcfg::SetSnmpParams(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)), argv[2], argv[3], argv[4], argv[5]);
  if (!kept) return 1;
  return dlopen(QZ_CRYPTO_LIBRARY, RTLD_NOW | RTLD_NOLOAD) ? 3 : 0;
}

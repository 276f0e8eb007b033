#!/usr/bin/env bash
# Installs every Debian package the driver needs to build, run and be tested.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  clang libclang-rt-14-dev llvm-14
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libjpeg62-turbo-dev
  libfreetype-dev libfontconfig-dev libcairo2-dev fonts-dejavu-core fonts-urw-base35 fonts-liberation
  fonts-noto-cjk fonts-crosextra-carlito fonts-lohit-deva
  python3-fonttools
  libssl-dev openssl
  libsqlite3-dev
  libsnmp-dev snmpd snmp
  ghostscript poppler-utils psutils cups-core-drivers
  groff-base enscript
  strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

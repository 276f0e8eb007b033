#!/usr/bin/env bash
# Installs every Debian package the driver needs to build, run and be tested.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  clang libclang-rt-14-dev llvm-14 lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  zlib1g-dev libjpeg62-turbo-dev
  libfreetype-dev libfontconfig-dev libcairo2-dev libfribidi-dev libharfbuzz-dev libharfbuzz-bin fonts-dejavu-core fonts-urw-base35 fonts-liberation
  fonts-noto-cjk fonts-crosextra-carlito fonts-lohit-deva fonts-lohit-taml fonts-symbola
  python3-fonttools
  libssl-dev openssl
  libsqlite3-dev
  libsnmp-dev snmpd snmp
  ghostscript poppler-utils psutils cups-core-drivers
  groff-base enscript
  strace
)

# One question to the package database for all of them (one a package took seconds).
missing=()
declare -A status=()
while read -r name state; do
  status[$name]=$state
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
for p in "${PACKAGES[@]}"; do
  [ "${status[$p]:-}" = "install ok installed" ] || missing+=("$p")
done

# Another install at the same moment (the README's other command, a desktop's updater)
# holds the package manager's locks: this one waits for them, up to LOCK_WAIT seconds.
LOCK_WAIT="${QZ_SETUP_LOCK_WAIT:-900}"
APT_GET=(apt-get -o "DPkg::Lock::Timeout=$LOCK_WAIT")

# apt-get update takes the package lists' lock, which DPkg::Lock::Timeout does not wait
# for: the update is tried again while another process holds that lock.
update_lists() {
  local deadline=$((SECONDS + LOCK_WAIT)) said="" errors status=0
  errors="$(mktemp)"
  until $SUDO "${APT_GET[@]}" update -q 2>"$errors"; do
    if ! grep -q "Could not get lock" "$errors" || [ "$SECONDS" -ge "$deadline" ]; then
      status=1
      break
    fi
    [ -n "$said" ] || echo "Waiting for another process to release the package lists' lock..." >&2
    said=1
    sleep 2
  done
  cat "$errors" >&2
  rm -f "$errors"
  return "$status"
}

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  update_lists
  $SUDO "${APT_GET[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

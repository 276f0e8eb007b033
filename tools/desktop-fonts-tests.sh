#!/usr/bin/env bash
# Runs the tests whose outcome depends on the system's fonts once more with a
# desktop's usual font packages beside the set-up's: the packages are unpacked into
# the build folder (never installed) and reach fontconfig through FONTCONFIG_FILE.
#
#   tools/desktop-fonts-tests.sh BUILD [PACKAGE...]
#
# Without packages, fonts-liberation2 (a newer Liberation than the set-up's, which
# fontconfig then prefers). A package's own fontconfig rules (its etc/fonts/conf.d)
# are read before the system's, as their numbers place them when installed. CTest's
# own options may follow in CTEST_ARGS; QZ_DESKTOP_TESTS names the tests (a CTest
# regular expression) and GTEST_FILTER the cases, where not all are to run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?the build folder}")
shift
packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(fonts-liberation2)
folder="$build/desktop-fonts"
mkdir -p "$folder/debs" "$folder/fonts"
dirs=""
rules=""
for p in "${packages[@]}"; do
  if ! ls "$folder/debs/${p}"_*.deb >/dev/null 2>&1; then
    # A machine whose package lists are not read yet reads them first.
    (cd "$folder/debs" && apt-get download -qq "$p" >/dev/null 2>&1) ||
      { ${SUDO:-$([ "$(id -u)" -ne 0 ] && echo sudo)} apt-get update -q >/dev/null &&
        (cd "$folder/debs" && apt-get download -qq "$p" >/dev/null); } ||
      { echo "desktop fonts: cannot download $p" >&2; exit 1; }
  fi
  mkdir -p "$folder/fonts/$p"
  dpkg -x "$folder/debs/${p}"_*.deb "$folder/fonts/$p"
  dirs+="  <dir>$folder/fonts/$p/usr/share/fonts</dir>"$'\n'
  for rule in "$folder/fonts/$p"/etc/fonts/conf.d/*.conf; do
    [ -L "$rule" ] || [ -f "$rule" ] || continue
    target=$(readlink "$rule" || true)
    case "$target" in
      "") target=$rule ;;
      /*) target="$folder/fonts/$p$target" ;;
      *) target="$(dirname "$rule")/$target" ;;
    esac
    [ -f "$target" ] && rules+="  <include ignore_missing=\"yes\">$target</include>"$'\n'
  done
done
cat > "$folder/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
$rules  <include>/etc/fonts/fonts.conf</include>
$dirs  <cachedir>$folder/cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE="$folder/fonts.conf"
# The tests of text, faces and the sample's fonts.
# shellcheck disable=SC2086
ctest --test-dir "$build" -R "${QZ_DESKTOP_TESTS:-^(sample_job_fonts|printer_fonts|fontdl|gdi_|platform_gdi|platform_engine_fonts)}" \
  --output-on-failure ${CTEST_ARGS:-}

#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and ./run need, when missing.
# dpkg-dev and file let CPack find the package's library dependencies (dpkg-shlibdeps);
# desktop-file-utils checks the desktop entries; help2man makes the manual pages from the
# programs' help, and lintian checks the package against Debian's conventions.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool imagemagick fonts-liberation fonts-dejavu-core
  clang libclang-rt-14-dev clang-format valgrind python3 locales
  dpkg-dev file desktop-file-utils lintian help2man
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

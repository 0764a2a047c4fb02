#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and ./run need, when missing.
# dpkg-dev and file let CPack find the package's library dependencies (dpkg-shlibdeps);
# desktop-file-utils checks the desktop entries; help2man makes the manual pages from the
# programs' help, and lintian checks the package against Debian's conventions; pdftotext
# (poppler-utils) reads the report's PDFs back in its tests.
# prometheus (for promtool and the real Prometheus), prometheus-node-exporter and
# prometheus-alertmanager (for amtool and Alertmanager) serve the tests of a run watched from
# afar: the tests start what they need and stop it, so none is left to run as a service.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool imagemagick fonts-liberation fonts-dejavu-core
  clang lld libclang-rt-14-dev clang-format clang-tidy valgrind python3 locales
  dpkg-dev file desktop-file-utils lintian help2man poppler-utils
  prometheus prometheus-node-exporter prometheus-alertmanager
)
# The packages above that come with a service of their own.
services=(prometheus prometheus-node-exporter prometheus-alertmanager)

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

# A service that a package installed just now has started, or set to start at boot, is
# stopped and disabled: nothing of the tests runs as a service. One that was installed before
# this script ran is the machine's own and left as it is.
for service in "${services[@]}"; do
  case " ${missing[*]} " in *" $service "*) ;; *) continue ;; esac
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "$service.service" >/dev/null 2>&1 || true
  elif command -v systemctl >/dev/null; then
    $sudo systemctl disable "$service.service" >/dev/null 2>&1 || true
  fi
  if [ -x "/etc/init.d/$service" ]; then
    $sudo "/etc/init.d/$service" stop >/dev/null 2>&1 || true
    $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true
  fi
done

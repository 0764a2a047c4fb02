#!/usr/bin/env bash
# Configures and builds one build folder with a configure preset of CMakePresets.json:
#   scripts/build.sh PRESET DIR
# DIR is the preset's own folder (build, build-test) or another one in its place.
# BUILD_TARGETS, when set, names the only targets to build.
set -euo pipefail
preset=$1
dir=$2
here=$(cd "$(dirname "$0")/.." && pwd)
(cd "$here" && cmake --preset "$preset" -B "$dir" >/dev/null)
if [ -n "${BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" --target $BUILD_TARGETS
else
  cmake --build "$dir"
fi

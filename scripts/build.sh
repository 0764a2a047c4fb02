#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh DIR [cmake options...]
# BUILD_TARGETS, when set, names the only targets to build.
set -euo pipefail
dir=$1
shift
here=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
if [ -n "${BUILD_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" --target $BUILD_TARGETS
else
  cmake --build "$dir"
fi

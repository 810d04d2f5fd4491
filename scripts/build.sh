#!/usr/bin/env bash
# Configures (once) and builds one build tree incrementally: build.sh <dir> <build type> [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

dir="$1"
type="$2"
shift 2

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@"
fi
cmake --build "$dir" -j "$(nproc)"

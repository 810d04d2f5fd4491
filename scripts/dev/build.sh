#!/usr/bin/env bash
# Configures and builds one build tree incrementally: build.sh <dir> <build type> [cmake options...]
# The options are applied every time, so a tree made by an older run takes today's too.
# KQT_JOBS sets the parallel jobs (by default one per core).
set -euo pipefail
cd "$(dirname "$0")/../.."

dir="$1"
type="$2"
shift 2

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dir" -j "${KQT_JOBS:-$(nproc)}"

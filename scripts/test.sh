#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (widget tests offscreen). Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/format.sh --check
bash scripts/build.sh build/test RelWithDebInfo -DKQT_BUILD_TESTS=ON -DKQT_WERROR=ON

export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/test --output-on-failure --timeout 300 -j "$(nproc)"

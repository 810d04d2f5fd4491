#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (widget tests offscreen), then builds the
# Debian package and checks it with lintian. Non-zero on any failure, lintian's errors and warnings
# included.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh lintian
bash scripts/dev/format.sh --check
# Hardened as the package is, so that its flags meet every test under warnings-as-errors.
bash scripts/dev/build.sh build/test RelWithDebInfo -DKQT_BUILD_TESTS=ON -DKQT_WERROR=ON -DKQT_HARDENING=ON

export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/test --output-on-failure --timeout 300 -j "$(nproc)"

# The package by Debian's rules: lintian, Debian's own check of a package, finds nothing to warn of.
deb="$(bash scripts/dev/package.sh | sed -n "s|^\(dist/.*\.deb\)$|\1|p")"
lintian --fail-on error,warning "$deb"

#!/usr/bin/env bash
# Builds the Debian package of the console and the simulated unit:
#   dist/kqt5706-console_<version>_amd64.deb
# Install it with `apt install ./dist/kqt5706-console_<version>_amd64.deb`; then start
# `kqt5706-console` from the menu or a shell, and `kqt5706-sim` for a simulated unit.
# The last lines are the package's path and its fields; scripts/test.sh checks it with lintian.
set -euo pipefail
cd "$(dirname "$0")/../.."

# dpkg-shlibdeps (dpkg-dev) reads the package's dependencies from the programs.
bash scripts/setup.sh dpkg-dev file
# Built as Debian builds its packages (hardened, -O2), with warnings as errors.
bash scripts/dev/build.sh build/package Release -DKQT_BUILD_TESTS=OFF -DKQT_HARDENING=ON -DKQT_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr

mkdir -p dist
(cd build/package && cpack -G DEB -B "$PWD/cpack" >/dev/null)
deb="$(find build/package/cpack -maxdepth 1 -name 'kqt5706-console_*.deb' -newer build/package/CMakeCache.txt | sort | tail -n 1)"
if [ -z "$deb" ]; then
  echo "package.sh: cpack made no package" >&2
  exit 1
fi
cp "$deb" dist/
echo "dist/$(basename "$deb")"
dpkg-deb --field "dist/$(basename "$deb")" Package Version Architecture Depends Recommends Installed-Size

# shellcheck shell=bash
# Sourced by scripts/dev/windows.sh before the scripts beside this one: the settings they share.
#
# Qt's base for Windows, zstd and the Wine prefix are kept in a cache outside the repository
# (KQT5706_WIN_CACHE, by default ~/.cache/kqt5706-win) for as long as the machine is kept; the
# console's Windows build goes to build/windows, the zip to dist/. KQT5706_WIN_JOBS sets the
# builds' parallel jobs (by default one per core).

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
cache="${KQT5706_WIN_CACHE:-$HOME/.cache/kqt5706-win}"
jobs="${KQT5706_WIN_JOBS:-$(nproc)}"

qt_version=6.4.2
qt_source="$cache/src"
qt_build="$cache/qt-build"
qt_prefix="$cache/qt-$qt_version-win64"
qt_log="$cache/qt-build.log"
zstd_prefix="$cache/zstd-win64"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
# Qt's build keeps the path of its toolchain file; a copy in the cache outlives this clone.
qt_toolchain="$cache/toolchain/mingw-w64-x86_64.cmake"

win_build="$repo/build/windows"
# The simulated unit runs on Linux, from a build of its own.
sim_build="$repo/build/release"
zip_name=kqt5706-console-win64
# The version is the build's own, as in the Debian package.
version=$(sed -n 's/^project(kqt5706_console VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
# The test programs that run under Wine.
test_programs=(test_protocol test_win32comm test_instruments test_log test_ui test_scan test_bus test_bus_window
  test_loopcheck_engine test_link_win32
  test_e2e_win32)

log() { printf 'windows.sh: %s\n' "$*" >&2; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

install_tools() {
  bash "$repo/scripts/setup.sh" g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth dpkg-dev \
    ninja-build qt6-base-dev-tools googletest zip unzip xdotool imagemagick x11-utils ccache python3 iproute2
}

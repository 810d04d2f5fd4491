# shellcheck shell=bash
# Sourced by scripts/dev/windows.sh: the programs.
#   build_simulator   the simulated unit for Linux, into $sim_build
#   build_console     the console and the test programs for Windows, into $win_build

# The simulated unit runs on Linux, on a pseudo-terminal that Wine maps to a COM port.
build_simulator() {
  if [ ! -f "$sim_build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$sim_build" -DCMAKE_BUILD_TYPE=Release -DKQT_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$sim_build" --target kqt5706-sim -j "$jobs" >/dev/null
}

build_console() {
  if [ ! -f "$win_build/CMakeCache.txt" ]; then
    local launcher=()
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    # Qt's own toolchain file loads ours first and adds Qt for Windows to the search roots; the
    # code generators (moc, uic, rcc) are the host's.
    cmake -S "$repo" -B "$win_build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_BUILD_TYPE=Release -DKQT_WERROR=ON -DKQT_BUILD_TESTS=ON \
      -DKQT_GTEST_SOURCE=/usr/src/googletest -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
      -Dzstd_DIR="$zstd_prefix/lib/cmake/zstd" \
      "${launcher[@]}" >"$win_build.configure.log" 2>&1 || {
      tail -n 30 "$win_build.configure.log" >&2
      log "configuring the Windows build failed"
      exit 1
    }
  fi
  nice -n 10 cmake --build "$win_build" -j "$jobs" --target rtutest kqt5706 "${test_programs[@]}"
}

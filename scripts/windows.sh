#!/usr/bin/env bash
# Builds the console for 64-bit Windows on this Debian machine and tests it under Wine.
#
#   bash scripts/windows.sh        everything: Qt for Windows (once), the console, the zip, the tests
#   bash scripts/windows.sh qt     only Qt for Windows into the cache
#
# Qt's base for Windows is cross-built from Debian's own source package once, into a cache
# outside the repository (KQT5706_WIN_CACHE, by default ~/.cache/kqt5706-win), and reused for as
# long as the machine is kept. That first build takes about an hour on 2 idle cores; with the
# cache in place a run takes a few minutes. Output: dist/kqt5706-console-win64.zip. The last
# line is "windows: N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"

step="${1:-all}"
cache="${KQT5706_WIN_CACHE:-$HOME/.cache/kqt5706-win}"
jobs="${KQT5706_WIN_JOBS:-$(nproc)}"
qt_version=6.4.2
qt_source="$cache/src"
qt_build="$cache/qt-build"
qt_prefix="$cache/qt-$qt_version-win64"
qt_log="$cache/qt-build.log"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
# Qt's build keeps the path of its toolchain file; a copy in the cache outlives this clone.
qt_toolchain="$cache/toolchain/mingw-w64-x86_64.cmake"

log() { printf 'windows.sh: %s\n' "$*" >&2; }

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

install_tools() {
  bash scripts/setup.sh g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth dpkg-dev ninja-build \
    qt6-base-dev-tools googletest zip unzip xdotool imagemagick x11-utils ccache python3
}

# apt-get source needs a deb-src entry for the suites the machine already uses.
add_source_entry() {
  if apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    return
  fi
  local deb=/etc/apt/sources.list.d/debian.sources
  if [ ! -f "$deb" ]; then
    log "no $deb to copy a deb-src entry from; add one for Debian's archive by hand"
    exit 1
  fi
  log "adding a deb-src entry for the suites in $deb"
  sed 's/^Types: deb$/Types: deb-src/' "$deb" | $sudo tee /etc/apt/sources.list.d/kqt5706-debian-src.sources >/dev/null
  $sudo apt-get update -qq
}

fetch_qt_source() {
  local dir
  dir="$(find "$qt_source" -maxdepth 1 -type d -name "qt6-base-$qt_version*" 2>/dev/null | head -n 1)"
  if [ -z "$dir" ]; then
    add_source_entry
    mkdir -p "$qt_source"
    (cd "$qt_source" && apt-get source -qq qt6-base 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
    dir="$(find "$qt_source" -maxdepth 1 -type d -name "qt6-base-$qt_version*" | head -n 1)"
    if [ -z "$dir" ]; then
      log "apt-get source qt6-base gave no source tree of Qt $qt_version (the host's Qt tools are $qt_version)"
      exit 1
    fi
  fi
  printf '%s\n' "$dir"
}

# Qt 6.4.2 does not build for Windows with OpenGL and Direct2D both off: two places use code
# that only exists with them. Debian's source leaves out the Wintab tablet headers, so the
# Windows plugin's tablet support (pen input, which the console does not use) is left out with
# them. Each fix is applied once and recognised afterwards.
patch_qt_source() {
  local src="$1"
  local plugin="$src/src/plugins/platforms/windows"
  local window="$plugin/qwindowswindow.cpp"
  local integration="$plugin/qwindowsintegration.cpp"
  local file
  for file in qwindowscontext.cpp qwindowspointerhandler.cpp qwindowspointerhandler.h; do
    if grep -q 'QT_CONFIG(tabletevent)$' "$plugin/$file"; then
      sed -i 's/QT_CONFIG(tabletevent)$/QT_CONFIG(tabletevent) \&\& defined(QT_WINDOWS_WINTAB)/' "$plugin/$file"
    fi
  done
  if ! grep -q 'QT_WINDOWS_WINTAB' "$plugin/CMakeLists.txt"; then
    sed -i '/CONDITION QT_FEATURE_tabletevent$/{
s|$| AND EXISTS ${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h|
n
n
n
s|^\(\s*\)INCLUDE_DIRECTORIES|\1DEFINES\n\1    QT_WINDOWS_WINTAB\n\1INCLUDE_DIRECTORIES|
}' "$plugin/CMakeLists.txt"
  fi
  grep -q 'QT_WINDOWS_WINTAB' "$plugin/CMakeLists.txt"
  if grep -q '^#if QT_CONFIG(dynamicgl)$' "$window"; then
    sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$window"
  fi
  if grep -q '^#if QT_CONFIG(directwrite3)$' "$integration"; then
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$integration"
  fi
  grep -q '^#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)$' "$window"
  grep -q '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$integration"
}

build_qt() {
  if [ -f "$qt_prefix/.complete" ]; then
    log "Qt $qt_version for Windows: $qt_prefix (cached)"
    return
  fi
  local src started
  src="$(fetch_qt_source)"
  patch_qt_source "$src"
  mkdir -p "$(dirname "$qt_toolchain")"
  if ! cmp -s "$toolchain" "$qt_toolchain"; then
    cp "$toolchain" "$qt_toolchain"
  fi
  log "building Qt $qt_version for Windows once into $cache: about an hour on 2 idle cores; log in $qt_log"
  started=$(date +%s)
  {
    cmake -S "$src" -B "$qt_build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
      -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
      -DQT_HOST_PATH=/usr \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
      -DFEATURE_direct2d=OFF -DFEATURE_vulkan=OFF \
      -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
      -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF \
      -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF \
      -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
      -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_harfbuzz=OFF
    nice -n 19 cmake --build "$qt_build" -j "$jobs"
    cmake --install "$qt_build"
  } >>"$qt_log" 2>&1 || {
    tail -n 30 "$qt_log" >&2
    log "the Qt build failed; the log is $qt_log"
    exit 1
  }
  touch "$qt_prefix/.complete"
  log "Qt for Windows built in $(( ($(date +%s) - started) / 60 )) min: $(du -sh "$qt_prefix" | cut -f1) installed"
}


# The log pane compresses with zstd: its library, cross-built from Debian's source once, static,
# into the cache. The archive may hold the source of only some of the versions it lists.
zstd_prefix="$cache/zstd-win64"
build_zstd() {
  if [ -f "$zstd_prefix/.complete" ]; then
    return
  fi
  local dir version
  dir="$(find "$qt_source" -maxdepth 1 -type d -name 'libzstd-*' 2>/dev/null | head -n 1)"
  if [ -z "$dir" ]; then
    add_source_entry
    mkdir -p "$qt_source"
    for version in "" $(apt-cache showsrc libzstd 2>/dev/null | awk '/^Version:/ {print $2}'); do
      (cd "$qt_source" && apt-get source -qq "libzstd${version:+=$version}" >/dev/null 2>&1) || true
      dir="$(find "$qt_source" -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)"
      [ -n "$dir" ] && break
    done
    if [ -z "$dir" ]; then
      log "apt-get source libzstd gave no source tree"
      exit 1
    fi
  fi
  log "building zstd for Windows once into $zstd_prefix"
  {
    cmake -S "$dir/build/cmake" -B "$cache/zstd-build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$zstd_prefix" \
      -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
      -DZSTD_MULTITHREAD_SUPPORT=OFF
    cmake --build "$cache/zstd-build" -j "$jobs"
    cmake --install "$cache/zstd-build"
  } >>"$cache/zstd-build.log" 2>&1 || {
    tail -n 30 "$cache/zstd-build.log" >&2
    log "the zstd build failed; the log is $cache/zstd-build.log"
    exit 1
  }
  touch "$zstd_prefix/.complete"
}

win_build="$repo/build/windows"
sim_build="$repo/build/release"
zip_name=kqt5706-console-win64
# The version is the build's own, as in the Debian package.
version=$(sed -n 's/^project(kqt5706_console VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
test_programs=(test_protocol test_win32comm test_instruments test_ui test_link_win32
  test_e2e_win32)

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
  nice -n 10 cmake --build "$win_build" -j "$jobs" --target rtutest "${test_programs[@]}"
}

mingw_runtime() {
  local gcc_dir
  gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
  printf '%s\n' "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
}

# Copies the Qt and MinGW libraries a program folder needs: deploy_libraries DIR QT_LIBRARIES
# PLATFORM_PLUGINS, each list separated by spaces.
deploy_libraries() {
  local dir="$1" libraries="$2" plugins="$3" name
  mkdir -p "$dir/platforms" "$dir/styles"
  for name in $libraries; do
    cp "$qt_prefix/bin/$name.dll" "$dir/"
  done
  for name in $plugins; do
    cp "$qt_prefix/plugins/platforms/$name.dll" "$dir/platforms/"
  done
  cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
  # Qt's own texts in Chinese: the catalogue is the same file on every platform (Debian's
  # qt6-translations-l10n).
  mkdir -p "$dir/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$dir/translations/"
  mingw_runtime | xargs -I{} cp {} "$dir/"
}

write_zip_readme() {
  # CRLF line ends, so that Notepad shows it as written.
  { echo "KQT5706 RTU 串口测试台 / test console $version"; echo; cat; } <<'README' | sed 's/$/\r/' >"$1"
KQT5706 RTU 串口测试台 (Windows x86-64)
========================================

解压到任意文件夹，双击 rtutest.exe 启动，无需安装。
在"串口设置"中输入串口名称（如 COM1、COM10），选择波特率和数据格式，点击"打开串口"。
"读取"读取 24 个状态寄存器；勾选"自动读取"则每 500 毫秒读取一次。

KQT5706 RTU test console (Windows x86-64)
=========================================

Unpack the zip into any folder and double-click rtutest.exe; nothing to install.
In "串口设置" (serial settings) type the port name (COM1, COM10, ...), choose the bits per
second and the character format, and press "打开串口" (open port). "读取" reads the unit's 24
status registers once; tick "自动读取" to read every 500 ms. The unit is slave 1 unless another
address is entered under "MODBUS设置".

Contents: rtutest.exe, the Qt 6.4 libraries (Qt6Core, Qt6Gui, Qt6Widgets) with the Windows
platform and style plugins, and the MinGW-w64 runtime (libstdc++, libgcc, winpthread).
Requires 64-bit Windows 10 or later.
README
}

# Every DLL a program or library imports must be in the folder or part of Windows.
check_imports() {
  local dir="$1" system32="$WINEPREFIX/drive_c/windows/system32" missing=0 file dll
  while IFS= read -r file; do
    while IFS= read -r dll; do
      if [ -n "$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
        [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
        [[ "${dll,,}" == api-ms-win-* ]]; then
        continue
      fi
      log "$(basename "$file") needs $dll, which is neither shipped nor part of Windows"
      missing=1
    done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done < <(find "$dir" -iname '*.exe' -o -iname '*.dll')
  return "$missing"
}

make_zip() {
  local stage="$win_build/$zip_name"
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$win_build/app/rtutest.exe" "$stage/"
  deploy_libraries "$stage" "Qt6Core Qt6Gui Qt6Widgets" qwindows
  find "$stage" \( -iname '*.exe' -o -iname '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
  write_zip_readme "$stage/README.txt"
  # The operators' guide in Chinese, with the loop check's page it links to.
  cp "$repo/docs/使用说明.md" "$repo/docs/loopcheck.md" "$stage/"
  check_imports "$stage"
  mkdir -p "$repo/dist"
  rm -f "$repo/dist/$zip_name.zip"
  (cd "$win_build" && zip -qr9 "$repo/dist/$zip_name.zip" "$zip_name")
  log "dist/$zip_name.zip: $(du -h "$repo/dist/$zip_name.zip" | cut -f1) ($(du -sh "$stage" | cut -f1) unpacked)"
}

passed=0
failed=0
xvfb_pid=""
sim_pid=""
console_pid=""
reported=0
cleanup() {
  local status=$?
  if [ "$reported" -eq 0 ]; then
    log "stopped before the end (status $status)"
    echo "windows: $passed passed, $((failed + 1)) failed"
  fi
  local pid
  for pid in "$console_pid" "$sim_pid" ${stall_pids[@]+"${stall_pids[@]}"} "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
}

start_wine() {
  export WINEPREFIX="$cache/wine"
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser installers
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the Wine prefix $WINEPREFIX (once)"
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  # A server that stays up spares every program its start-up. Its output (an object dump when
  # it ends) stays off ours.
  wineserver -p >/dev/null 2>&1
  # Wine draws on a virtual screen of its own.
  local fifo
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local display
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"
}

# Waits up to 5 s for a pseudo-terminal's link to appear; gives up the run if it does not.
# wait_for_link LINK WHAT
wait_for_link() {
  local link="$1" what="$2" waited
  for waited in $(seq 50); do
    [ -e "$link" ] && return 0
    sleep 0.1
  done
  log "$what did not come up on $link (tried for ${waited}x0.1 s)"
  exit 1
}

# The simulated unit with the worked example's values, mapped to COM5.
start_simulator() {
  local link="$cache/ttyKQT5706-wine"
  sim_log="$cache/sim.log"
  "$sim_build/sim/kqt5706-sim" --link "$link" --ai 4,20,12.5,0,0,0,0,0 --di 1,0,0,1 >"$sim_log" 2>&1 &
  sim_pid=$!
  wait_for_link "$link" "the simulator"
  ln -sfn "$link" "$WINEPREFIX/dosdevices/com5"
}

# Lines that take no bytes: pseudo-terminals with their output suspended, as a hung adapter leaves
# a line. COM6 takes nothing from the start; COM7 lets the console's opening through (the 9-byte
# mode frame) and then stops. The Win32 serial component's writes must give up on them within their
# bound and let the port go. start_stalled_line COMn BYTES_LET_THROUGH
stall_pids=()
stall_logs=()
start_stalled_line() {
  local port="$1" through="$2"
  local link="$cache/ttyKQT5706-stalled-$port" log="$cache/stalled-line-$port.log"
  python3 "$repo/scripts/stalledline.py" "$link" "$through" >"$log" 2>&1 &
  stall_pids+=($!)
  stall_logs+=("$log")
  wait_for_link "$link" "the stalled line"
  ln -sfn "$link" "$WINEPREFIX/dosdevices/${port,,}"
}

# Ends the stalled lines: each lets its line move and counts the bytes that come out then. A write
# that timed out must never go out late.
stop_stalled_lines() {
  local i late
  for i in "${!stall_pids[@]}"; do
    kill "${stall_pids[$i]}" 2>/dev/null || true
    wait "${stall_pids[$i]}" 2>/dev/null || true
    late="$(sed -n 's/^late bytes \([0-9]*\)$/\1/p' "${stall_logs[$i]}")"
    if [ "${late:-x}" = 0 ]; then
      log "stalled line $((i + 1)): nothing went out late"
      passed=$((passed + 1))
    else
      log "stalled line $((i + 1)): ${late:-an unknown number of} bytes went out once the line" \
        "moved again; see ${stall_logs[$i]}"
      failed=$((failed + 1))
    fi
  done
  stall_pids=()
}

# Runs one GoogleTest program under Wine and adds its counts. KQT_UNDER_WINE tells the cases Wine
# cannot show (line-event notifications on a pseudo-terminal, the window's fonts) to skip themselves
# (tests/support/wine.h); they are left to real Windows.
run_test_program() {
  local name="$1" dir="$2" output status
  output="$dir/$name.log"
  set +e
  (cd "$dir" && QT_QPA_PLATFORM=offscreen KQT_TEST_COM_PORT=COM5 KQT_TEST_STALLED_COM_PORT=COM6 \
    KQT_TEST_STALLING_COM_PORT=COM7 KQT_UNDER_WINE=1 timeout 600 \
    wine "$name.exe" --gtest_color=no) >"$output" 2>&1
  status=$?
  set -e
  local ok bad
  ok="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$output" | tail -n 1)"
  bad="$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$output" | tail -n 1)"
  ok="${ok:-0}"
  bad="${bad:-0}"
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    bad=1  # crashed, hung or never ran
    log "$name.exe ended with status $status before reporting; see $output"
  fi
  grep '^\[  FAILED  \] [A-Za-z]' "$output" | sort -u >&2 || true
  grep '^\[ MEASURED \]' "$output" >&2 || true
  log "$name.exe: $ok passed, $bad failed"
  passed=$((passed + ok))
  failed=$((failed + bad))
}

run_tests() {
  local dir="$win_build/run-tests" name
  rm -rf "$dir"
  mkdir -p "$dir"
  deploy_libraries "$dir" "Qt6Core Qt6Gui Qt6Widgets Qt6Test" "qwindows qoffscreen"
  for name in "${test_programs[@]}"; do
    cp "$(find "$win_build/tests" -name "$name.exe" | head -n 1)" "$dir/"
  done
  check_imports "$dir"
  for name in "${test_programs[@]}"; do
    run_test_program "$name" "$dir"
  done
}

sim_saw() { grep -c -- "$1" "$sim_log" || true; }

# sim_grew PATTERN BEFORE N: the simulator's trace holds at least N more lines with PATTERN.
sim_grew() { [ $(($(sim_saw "$1") - $2)) -ge "$3" ]; }

# wait_until SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds or time is up.
wait_until() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The zipped console under Wine: its window opens, "打开串口" puts the unit into Modbus mode on
# COM5, "自动读取" reads it, and the values change what the window shows.
smoke_test() {
  local dir window before after changed started
  dir="$(mktemp -d)"
  unzip -q "$repo/dist/$zip_name.zip" -d "$dir"
  started=$(date +%s)
  (cd "$dir/$zip_name" && exec wine rtutest.exe) >"$dir/console.log" 2>&1 &
  console_pid=$!
  window="$(timeout 90 xdotool search --sync --onlyvisible --name 'KQT5706 RTU' | head -n 1 || true)"
  if [ -z "$window" ]; then
    log "smoke test: the console's window did not appear within 90 s"
    failed=$((failed + 1))
    return
  fi
  log "smoke test: window up after $(($(date +%s) - started)) s"
  sleep 2
  # The window's client area is 626 x 674; without a window manager Wine may draw the frame and
  # caption itself, inside the X window, so the client area starts below and right of them.
  local x y X Y WIDTH HEIGHT border
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  border=$(((WIDTH - 626) / 2))
  x=$((X + border))
  y=$((Y + HEIGHT - 674 - border))
  local mode_frame='<- AA 55 00 05 E0 50 00 01 35' read_request='<- 01 03 00 00 00 18 45 C0'
  local answer='-> 01 03 30 40 80 00 00'
  local modes_before reads_before answers_before modes reads answers
  modes_before=$(sim_saw "$mode_frame")
  reads_before=$(sim_saw "$read_request")
  answers_before=$(sim_saw "$answer")
  # Wine's mount manager keeps COM1 for the machine's own first serial port; the unit is on COM5.
  xdotool mousemove $((x + 40)) $((y + 37)) click 1
  xdotool key ctrl+a
  xdotool type --delay 50 COM5
  # "打开串口" where the window's design puts it; opening sends the mode frame and pauses 500 ms.
  xdotool mousemove $((x + 115)) $((y + 37)) click 1
  wait_until 10 sim_grew "$mode_frame" "$modes_before" 1 || true
  sleep 1
  before="$dir/opened.png"
  import -window root -crop "640x700+$x+$y" +repage "$before"
  # "自动读取": a read every 500 ms.
  xdotool mousemove $((x + 168)) $((y + 80)) click 1
  wait_until 10 sim_grew "$answer" "$answers_before" 3 || true
  sleep 1
  # Into dist/, beside the zip: a release run changes no tracked file. Copy it over
  # docs/windows-wine-instruments.png by hand when the picture there should change.
  after="$repo/dist/windows-wine-instruments.png"
  import -window root -crop "640x700+$x+$y" +repage "$after"
  modes=$(($(sim_saw "$mode_frame") - modes_before))
  reads=$(($(sim_saw "$read_request") - reads_before))
  answers=$(($(sim_saw "$answer") - answers_before))
  changed=$(compare -metric AE "$before" "$after" null: 2>&1 || true)
  changed="${changed%%.*}"
  log "smoke test: mode frames $modes, reads $reads, answers $answers, pixels changed by the values $changed"
  if [ "$modes" -ge 1 ] && [ "$reads" -ge 2 ] && [ "$answers" -ge 2 ] && [ "${changed:-0}" -gt 500 ]; then
    passed=$((passed + 1))
  else
    log "smoke test failed; the console's output is in $dir/console.log, the simulator's in $sim_log"
    failed=$((failed + 1))
  fi
  kill "$console_pid" 2>/dev/null || true
  wait "$console_pid" 2>/dev/null || true
  console_pid=""
}

install_tools
build_qt
build_zstd
if [ "$step" = qt ]; then
  exit 0
fi
trap cleanup EXIT
build_simulator
build_console
start_wine
make_zip
start_simulator
start_stalled_line COM6 0
start_stalled_line COM7 9
run_tests
stop_stalled_lines
smoke_test
reported=1
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

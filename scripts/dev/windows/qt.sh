# shellcheck shell=bash
# Sourced by scripts/dev/windows.sh: Qt's base for Windows and zstd, fetched from Debian's source
# packages, patched where they need it and cross-built with MinGW-w64 once into the cache.
#   build_qt     Qt into $qt_prefix (about an hour on 2 idle cores; log in $qt_log); a cache
#                without Qt Network is reconfigured in place and rebuilt
#   build_zstd   zstd, static, into $zstd_prefix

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

# The console's network links need Qt Network; a cache from before it was built in lacks it.
qt_has_network() { [ -f "$qt_prefix/lib/cmake/Qt6Network/Qt6NetworkConfig.cmake" ] && [ -f "$qt_prefix/lib/libQt6Network.a" ]; }

build_qt() {
  if [ -f "$qt_prefix/.complete" ] && qt_has_network; then
    log "Qt $qt_version for Windows: $qt_prefix (cached)"
    return
  fi
  local src started
  if [ -f "$qt_prefix/.complete" ]; then
    # Reconfigured in place, ninja rebuilds only what the module changes: far less than a
    # build from nothing.
    rm -f "$qt_prefix/.complete"
    log "the cached Qt for Windows lacks Qt Network: reconfiguring its build tree $qt_build in place with the network module on, so that only what it changes is rebuilt; log in $qt_log"
  else
    log "building Qt $qt_version for Windows once into $cache: about an hour on 2 idle cores; log in $qt_log"
  fi
  src="$(fetch_qt_source)"
  patch_qt_source "$src"
  mkdir -p "$(dirname "$qt_toolchain")"
  if ! cmp -s "$toolchain" "$qt_toolchain"; then
    cp "$toolchain" "$qt_toolchain"
  fi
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
      -DFEATURE_network=ON -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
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

# The source tree of zstd in the cache, if it was fetched.
zstd_source_dir() { find "$qt_source" -maxdepth 1 -type d -name 'libzstd-*' 2>/dev/null | head -n 1; }

# The log pane compresses with zstd: its library, cross-built from Debian's source once, static,
# into the cache. The archive may hold the source of only some of the versions it lists.
build_zstd() {
  if [ -f "$zstd_prefix/.complete" ]; then
    return
  fi
  local dir version
  dir="$(zstd_source_dir)"
  if [ -z "$dir" ]; then
    add_source_entry
    mkdir -p "$qt_source"
    for version in "" $(apt-cache showsrc libzstd 2>/dev/null | awk '/^Version:/ {print $2}'); do
      (cd "$qt_source" && apt-get source -qq "libzstd${version:+=$version}" >/dev/null 2>&1) || true
      dir="$(zstd_source_dir)"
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

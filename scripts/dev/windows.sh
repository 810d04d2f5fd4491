#!/usr/bin/env bash
# Builds the console for 64-bit Windows on this Debian machine and tests it under Wine.
#
#   bash scripts/dev/windows.sh        everything: Qt for Windows (once), the console, the zip, the tests
#   bash scripts/dev/windows.sh qt     only Qt for Windows into the cache
#
# Qt's base for Windows is cross-built from Debian's own source package once, into a cache
# outside the repository (KQT5706_WIN_CACHE, by default ~/.cache/kqt5706-win), and reused for as
# long as the machine is kept. That first build takes about an hour on 2 idle cores; with the
# cache in place a run takes a few minutes. Output: dist/kqt5706-console-win64.zip. The last
# line is "windows: N passed, N failed".
#
# The jobs are in scripts/dev/windows/: the shared settings (lib.sh), Qt and zstd (qt.sh), the
# programs (build.sh), the zip (zip.sh) and the tests under Wine (wine.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

. scripts/dev/windows/lib.sh
. scripts/dev/windows/qt.sh
. scripts/dev/windows/build.sh
. scripts/dev/windows/zip.sh
. scripts/dev/windows/wine.sh

step="${1:-all}"

# A run that stops early still ends with the count line, with the stop as one failure more.
reported=0
finish() {
  local status=$?
  if [ "$reported" -eq 0 ]; then
    log "stopped before the end (status $status)"
    echo "windows: $passed passed, $((failed + 1)) failed"
  fi
  stop_wine
}

install_tools
build_qt
build_zstd
if [ "$step" = qt ]; then
  exit 0
fi
trap finish EXIT
build_simulator
build_console
wine_prefix
make_zip
start_wine
start_unit
start_tcp_unit
start_stalled_line COM6 0
start_stalled_line COM7 9
run_tests
stop_stalled_lines
cli_tests
smoke_tests
reported=1
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Builds the project and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build/asan and runs the tests there. Extra arguments go to ctest (e.g. -R protocol).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/asan"
bash "$root/scripts/setup.sh"

generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi

cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON \
  -DKQT_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j2

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [[ -f "$root/scripts/dev/lsan.supp" ]]; then
  export LSAN_OPTIONS=suppressions="$root/scripts/dev/lsan.supp":print_suppressions=0
fi
ctest --test-dir "$build" --output-on-failure -j2 "$@"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan in build/fuzz, writes the seed corpus
# and fuzzes each target for the given time. Inputs stay within 512 bytes: a frame of the unit is
# 53, and longer tick sequences only cost speed.
#   scripts/dev/fuzz.sh [seconds per target, default 60] [target: fuzz_decoder | fuzz_receive_poll]
# Inputs that libFuzzer finds interesting collect in build/fuzz/corpus/<target> and are kept
# from run to run; a crash leaves its input in build/fuzz/artifacts.
set -euo pipefail

seconds=${1:-60}
only=${2:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/fuzz"
targets=(fuzz_decoder fuzz_receive_poll)
if [[ -n "$only" ]]; then
  [[ " ${targets[*]} " == *" $only "* ]] || { echo "unknown target: $only" >&2; exit 2; }
  targets=("$only")
fi

bash "$root/scripts/setup.sh" clang libclang-rt-14-dev

generator=()
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKQT_BUILD_FUZZ=ON -DKQT_SANITIZE=ON \
  -DKQT_BUILD_TESTS=OFF -DKQT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_seeds "${targets[@]}"

"$build/fuzz/fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts"

status=0
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log="$build/$target.log"
  echo "== $target: ${seconds}s"
  set +e
  # A leak in one input is a finding like any other; the Qt libraries keep theirs to themselves.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 -timeout=10 \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "$build/seeds/$target" >"$log" 2>&1
  rc=$?
  set -e
  grep -E "^#[0-9]+[[:space:]]" "$log" | tail -n 1 || true
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb" "$log" || true
  echo "corpus: $(ls "$build/corpus/$target" | wc -l) inputs"
  if [[ $rc -ne 0 ]]; then
    echo "$target FAILED (exit $rc); see $log" >&2
    grep -E "invariant broken|ERROR: |runtime error|Test unit written" "$log" >&2 || true
    status=1
  fi
done
exit $status

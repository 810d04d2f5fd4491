# shellcheck shell=bash
# Sourced by scripts/dev/windows.sh: the Windows programs under Wine on a virtual screen of their own
# (scripts/lib/xscreen.sh), with the simulated unit on COM5 (scripts/lib/simulator.sh), the same unit
# behind a serial device server on loopback (tcp://127.0.0.1:PORT; Wine's sockets are the host's)
# and two lines that take no bytes on COM6 and COM7. Each check adds to $passed and $failed.
#   wine_prefix          the Wine prefix in the cache, created once (check_imports reads it)
#   start_wine           Wine's server and the virtual screen
#   start_unit           the simulator, mapped to COM5
#   start_tcp_unit       the simulator as a serial device server, at $tcp_unit
#   start_stalled_line   a line that takes no bytes, mapped to a COM port
#   run_tests            the test programs
#   stop_stalled_lines   nothing that timed out went out late
#   cli_tests            the zipped command-line console: a read on COM5 and one over tcp://
#                        (cli_test), the keep-alive times of its connection (keepalive_test)
#   smoke_tests          the zipped console, driven through its window on COM5 and over tcp://
#                        (smoke_test)
#   stop_wine            ends whatever of the above still runs
# What a run leaves to read afterwards (the test programs' output, the lines' and the smoke test's
# logs) stays in build/windows.

. "$repo/scripts/lib/xscreen.sh"
. "$repo/scripts/lib/simulator.sh"

wine_dir="$win_build/wine"
passed=0
failed=0
# The virtual screen's processes, which start_screen adds.
pids=()
console_pid=""
unit_trace=""
tcp_unit=""
tcp_trace=""
# The worked example's values, which the test programs expect from either unit.
unit_values=(--ai "4,20,12.5,0,0,0,0,0" --di "1,0,0,1")

wine_prefix() {
  export WINEPREFIX="$cache/wine"
  export WINEARCH=win64
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or browser installers
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the Wine prefix $WINEPREFIX (once)"
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
}

start_wine() {
  rm -rf "$wine_dir"
  mkdir -p "$wine_dir"
  # A server that stays up spares every program its start-up. Its output (an object dump when
  # it ends) stays off ours.
  wineserver -p >/dev/null 2>&1
  # Wider than the widest window the tests show (the log pane at 1400 pixels, where Windows puts
  # it), so that no window runs off the screen, where Windows paints nothing.
  start_screen "$wine_dir" 1920x1200
  # Qt for Windows draws through Wine with its own platform plugin; the xcb one that start_screen
  # names is for Linux programs.
  unset QT_QPA_PLATFORM
}

stop_wine() {
  local pid
  for pid in "$console_pid" ${stall_pids[@]+"${stall_pids[@]}"}; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  stop_simulators
  for pid in ${pids[@]+"${pids[@]}"}; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
}

# The simulated unit with the worked example's values, mapped to COM5. Its trace tells the smoke
# test what reached it.
start_unit() {
  start_simulator "$sim_build" "${unit_values[@]}"
  unit_trace="$sim_trace"
  ln -sfn "$sim_link" "$WINEPREFIX/dosdevices/com5"
}

# The same unit on a line of its own behind a serial device server (RTU over TCP), on a free
# loopback port; the test programs reach it at $tcp_unit, which the simulator prints first.
start_tcp_unit() {
  start_net_simulator "$sim_build" tcp "${unit_values[@]}"
  tcp_unit="$sim_url"
  tcp_trace="$sim_trace"
  log "the unit behind a serial device server: $tcp_unit"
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

# Lines that take no bytes: pseudo-terminals with their output suspended, as a hung adapter leaves
# a line. COM6 takes nothing from the start; COM7 lets the console's opening through (the 9-byte
# mode frame) and then stops. The Win32 serial component's writes must give up on them within their
# bound and let the port go. start_stalled_line COMn BYTES_LET_THROUGH
stall_pids=()
stall_logs=()
start_stalled_line() {
  local port="$1" through="$2"
  local link="$wine_dir/stalled-line-$port" log="$wine_dir/stalled-line-$port.log"
  python3 "$repo/scripts/bench/stalledline.py" "$link" "$through" >"$log" 2>&1 &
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
# The windows are Windows' own, on the virtual screen, as the zipped console's are. Wine passes no
# QT_ variable on to a Windows program, so the platform goes on the command line, where Qt's
# application object takes it (a program without one leaves it to GoogleTest, which ignores it).
# Qt's offscreen platform would find no font in this build and lay every text out wrong.
run_test_program() {
  local name="$1" dir="$2" output status
  output="$dir/$name.log"
  set +e
  (cd "$dir" && KQT_TEST_COM_PORT=COM5 KQT_TEST_STALLED_COM_PORT=COM6 \
    KQT_TEST_STALLING_COM_PORT=COM7 KQT_TEST_TCP_UNIT="$tcp_unit" KQT_UNDER_WINE=1 timeout 600 \
    wine "$name.exe" -platform windows --gtest_color=no) >"$output" 2>&1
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
  deploy_libraries "$dir" "Qt6Core Qt6Gui Qt6Network Qt6Widgets Qt6Test" qwindows
  for name in "${test_programs[@]}"; do
    cp "$(find "$win_build/tests" -name "$name.exe" | head -n 1)" "$dir/"
  done
  check_imports "$dir"
  for name in "${test_programs[@]}"; do
    run_test_program "$name" "$dir"
  done
}

# The keep-alive timer of the host's socket that connects to loopback port $1, in seconds, into
# $keepalive_s; fails while there is none. Under Wine a Windows program's socket is the host's, and
# ss shows its timer as "timer:(keepalive,18sec,0)" (or in min, ms).
keepalive_s=""
keepalive_timer() {
  local timer
  timer="$(ss -tnoH state established "( dport = :$1 )" |
    sed -n 's/.*timer:(keepalive,\([0-9.]*\)\(min\|sec\|ms\),.*/\1 \2/p' | head -n 1)"
  [ -n "$timer" ] || return 1
  keepalive_s="$(echo "$timer" | awk '{ print ($2 == "min" ? $1 * 60 : $2 == "ms" ? $1 / 1000 : $1) }')"
}

# The zipped kqt5706.exe reading over the tcp:// address for a few seconds: its connection carries
# the keep-alive times the link asks Windows for, the first probe within 20 s of silence (Windows'
# own is two hours), so a dead peer is found within a minute. Needs cli_test's folder.
#   keepalive_test URL
keepalive_test() {
  local url="$1" dir="$wine_dir/cli-tcp" pid
  (cd "$dir/$zip_name" && exec timeout 60 wine kqt5706.exe read "$url" --count 20 --every 500) \
    >"$dir/keepalive.txt" 2>&1 &
  pid=$!
  keepalive_s=""
  wait_until 30 keepalive_timer "${url##*:}" || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$keepalive_s" ] && awk -v s="$keepalive_s" 'BEGIN { exit !(s <= 20) }'; then
    log "kqt5706.exe over $url: the connection's first keep-alive probe in $keepalive_s s"
    passed=$((passed + 1))
  else
    log "kqt5706.exe over $url: the connection's keep-alive timer is ${keepalive_s:-not to be seen} s, not at most 20 s"
    failed=$((failed + 1))
  fi
}

# The trace of the simulator the smoke test drives.
smoke_trace=""
sim_saw() { grep -c -- "$1" "$smoke_trace" || true; }

# The zipped command-line console under Wine: `kqt5706.exe read PORT --json` reads the unit once
# and its record holds exactly the values the simulator was started with (unit_values).
#   cli_test LABEL PORT
cli_test() {
  local label="$1" port="$2" dir status
  dir="$wine_dir/cli-$label"
  mkdir -p "$dir"
  unzip -qo "$repo/dist/$zip_name.zip" -d "$dir"
  set +e
  (cd "$dir/$zip_name" && timeout 60 wine kqt5706.exe read "$port" --json) >"$dir/record.json" 2>"$dir/errors.txt"
  status=$?
  set -e
  if [ "$status" -eq 0 ] && python3 - "$dir/record.json" "${unit_values[@]}" <<'PY' >&2; then
import json, sys
lines = [line for line in open(sys.argv[1], encoding="utf-8").read().splitlines() if line.strip()]
options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
ai = [float(v) for v in options["--ai"].split(",")]
di = [int(v) for v in options["--di"].split(",")]
if len(lines) != 1:
    sys.exit(f"{len(lines)} records where one was asked for")
record = json.loads(lines[0])
wrong = [f"{name}={record.get(name)} (not {want})"
         for name, want in [("address", 1)]
         + [(f"AIN{i}", v) for i, v in enumerate(ai)]
         + [(f"DI{i}", v) for i, v in enumerate(di)]
         + [(f"DO{i + 1}", 0) for i in range(4)]
         if record.get(name) != want]
sys.exit("; ".join(wrong) if wrong else 0)
PY
    log "kqt5706.exe read $port: the unit's values"
    passed=$((passed + 1))
  else
    log "kqt5706.exe read $port failed (status $status): $(head -c 400 "$dir/record.json") $(head -c 400 "$dir/errors.txt")"
    failed=$((failed + 1))
  fi
}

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

# The zipped console under Wine: its window opens, "打开串口" on PORT puts the unit whose trace is
# TRACE into Modbus mode, "自动读取" reads it, and the values change what the window shows. The
# window with the values goes to PICTURE, by default into the run's folder.
#   smoke_test LABEL PORT TRACE [PICTURE]
smoke_test() {
  local label="$1" port="$2" dir window before after changed started
  smoke_trace="$3"
  dir="$wine_dir/smoke-$label"
  mkdir -p "$dir"
  unzip -q "$repo/dist/$zip_name.zip" -d "$dir"
  started=$(date +%s)
  (cd "$dir/$zip_name" && exec wine rtutest.exe) >"$dir/console.log" 2>&1 &
  console_pid=$!
  window="$(timeout 90 xdotool search --sync --onlyvisible --name 'KQT5706 RTU' | head -n 1 || true)"
  if [ -z "$window" ]; then
    log "smoke test on $port: the console's window did not appear within 90 s"
    failed=$((failed + 1))
    return
  fi
  log "smoke test on $port: window up after $(($(date +%s) - started)) s"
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
  # The port's name into the port field.
  xdotool mousemove $((x + 40)) $((y + 37)) click 1
  xdotool key ctrl+a
  xdotool type --delay 50 "$port"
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
  after="${4:-$dir/instruments.png}"
  import -window root -crop "640x700+$x+$y" +repage "$after"
  modes=$(($(sim_saw "$mode_frame") - modes_before))
  reads=$(($(sim_saw "$read_request") - reads_before))
  answers=$(($(sim_saw "$answer") - answers_before))
  changed=$(compare -metric AE "$before" "$after" null: 2>&1 || true)
  changed="${changed%%.*}"
  log "smoke test on $port: mode frames $modes, reads $reads, answers $answers, pixels changed by the values $changed"
  if [ "$modes" -ge 1 ] && [ "$reads" -ge 2 ] && [ "$answers" -ge 2 ] && [ "${changed:-0}" -gt 500 ]; then
    passed=$((passed + 1))
  else
    cp "$smoke_trace" "$dir/sim.log"
    log "smoke test on $port failed; the console's output is in $dir/console.log, the simulator's in $dir/sim.log"
    failed=$((failed + 1))
  fi
  kill "$console_pid" 2>/dev/null || true
  wait "$console_pid" 2>/dev/null || true
  console_pid=""
}

cli_tests() {
  cli_test com COM5
  cli_test tcp "$tcp_unit"
  keepalive_test "$tcp_unit"
}

smoke_tests() {
  # Wine's mount manager keeps COM1 for the machine's own first serial port; the unit is on COM5.
  # The picture of the window on COM5 goes into dist/, beside the zip: a release run changes no
  # tracked file. Copy it over docs/windows-wine-instruments.png by hand when the picture there
  # should change.
  smoke_test com COM5 "$unit_trace" "$repo/dist/windows-wine-instruments.png"
  smoke_test tcp "$tcp_unit" "$tcp_trace"
}

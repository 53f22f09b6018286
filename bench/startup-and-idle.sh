#!/usr/bin/env bash
# Measures two costs of halden-manager on a private X server with a tray host: the time from start to
# the login dialog, and what the manager costs while it sits idle, signed in.
# Usage: bench/startup-and-idle.sh [--runs N] [--duration SECONDS] [--help]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/startup-and-idle.sh [--runs N] [--duration SECONDS] [--help]

Starts its own Xvfb display and a tray host (trayer), then measures build/app/halden-manager:

  (a) start-up: from the start of the process to its login dialog mapped on the screen, with a
      fresh data folder each time (no configuration file, so the login dialog shows). One extra
      first run warms the caches and is reported apart; the statistics cover the N runs after it.
  (b) idle: signed in (a configuration file written beforehand, so no login dialog and no call to
      the service), main window hidden into the tray, 5 s to settle, then over the duration: CPU time of all threads
      (utime+stime), context switches (voluntary+nonvoluntary, summed over the threads) and the
      resident memory at the end.

  --runs N             measured start-ups (default 10)
  --duration SECONDS   length of the idle measurement (default 60)
  --help               this text

Environment:
  HALDEN_BUILD_DIR     the build folder to measure (default: build/ at the top of the tree); its
                       CMakeCache.txt gives the configuration file key

Build the manager first: cmake --build build --target halden-manager
Exit status: 0 when both measurements ran; 1 when something failed; 2 on a wrong option.
EOF
}

runs=10
duration=60
settle=5
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    --duration) duration=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    --help | -h) usage; exit 0 ;;
    *) echo "startup-and-idle: unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
done
for value in "$runs" "$duration"; do
  if ! [[ $value =~ ^[1-9][0-9]*$ ]]; then
    echo "startup-and-idle: --runs and --duration take a positive whole number, not '$value'" >&2
    exit 2
  fi
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"
bash scripts/install-deps.sh

build_dir=${HALDEN_BUILD_DIR:-$root/build}
manager="$build_dir/app/halden-manager"
if [ ! -x "$manager" ]; then
  echo "startup-and-idle: $manager is missing; build it with: cmake --build build --target halden-manager" >&2
  exit 1
fi

fail() {
  echo "startup-and-idle: $*" >&2
  exit 1
}

# Everything of ours lives in one folder; the runtime folder is private, so that a manager already
# running in the desktop session neither blocks ours nor is blocked by it.
work=$(mktemp -d "${TMPDIR:-/tmp}/halden-bench-XXXXXX")
mkdir -m 700 "$work/runtime" "$work/share" "$work/data"
mkdir -p "$work/xdg/halden-manager"
cat >"$work/xdg/halden-manager/machine.conf" <<EOF
PathData=$work/data
Path=$root/resources
EOF

xvfb_pid=
trayer_pid=
manager_pid=
perf_pid=
XEV_PID=

# Ends one of our processes: politely, then for good; always reaped.
stop() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# shellcheck disable=SC2317  # run by the trap
clean_up() {
  stop "$manager_pid"
  stop "$perf_pid"
  stop "${XEV_PID:-}"
  stop "$trayer_pid"
  stop "$xvfb_pid"
  rm -rf -- "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# 1. The X server, on a display number it picks itself, and an event stream of windows being mapped.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do
  grep -q '^[0-9]' "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  sleep 0.05
done
display=":$(head -n 1 "$work/display")"
[ "$display" != ":" ] || fail "Xvfb gave no display number within 10 s"
export DISPLAY=$display
unset WAYLAND_DISPLAY

# xev reports each top-level window as it is mapped, the moment the server maps it: polling with
# `xdotool search --sync` would round every start-up up to its half-second poll.
coproc XEV { exec stdbuf -oL xev -root -event substructure 2>/dev/null; }
exec {xev}<&"${XEV[0]}"

# Reads xev until a top-level window is mapped; sets `mapped` to its id, or fails after `$1` seconds.
next_mapped_window() {
  local limit=$1 line deadline
  deadline=$((SECONDS + limit))
  mapped=
  while [ "$SECONDS" -lt "$deadline" ]; do
    IFS= read -r -t 1 -u "$xev" line || continue
    # "    event 0x50d, window 0x600012, override NO" follows "MapNotify event, ..."; override-redirect
    # windows (tooltips, balloons) are not what a person calls a window.
    if [[ $line =~ ^\ +event\ 0x[0-9a-f]+,\ window\ (0x[0-9a-f]+),\ override\ NO$ ]]; then
      mapped=${BASH_REMATCH[1]}
      return 0
    fi
  done
  return 1
}

drain_events() {
  local line
  while IFS= read -r -t 0.2 -u "$xev" line; do :; done
}

# 2. The tray host; its first mapped window also tells that xev is listening.
trayer --edge top --align right --widthtype pixel --width 120 --height 26 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
next_mapped_window 15 || fail "no window of trayer was mapped within 15 s: $(cat "$work/trayer.log")"
drain_events

start_manager() {
  XDG_CONFIG_DIRS="$work/xdg" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=xcb "$manager" >>"$work/manager.log" 2>&1 &
  manager_pid=$!
}

stop_manager() {
  stop "$manager_pid"
  manager_pid=
  drain_events
}

# Waits for a window of the running manager whose caption matches `$1` (an extended regex); sets
# `mapped` and `mapped_at` (EPOCHREALTIME when the map arrived).
wait_for_manager_window() {
  local caption=$1 name pid
  while next_mapped_window 60; do
    mapped_at=$EPOCHREALTIME
    pid=$(xdotool getwindowpid "$mapped" 2>/dev/null || true)
    name=$(xdotool getwindowname "$mapped" 2>/dev/null || true)
    if [ "$pid" = "$manager_pid" ] && [[ $name =~ $caption ]]; then
      return 0
    fi
  done
  return 1
}

micros() { echo "${1/[.,]/}"; }

# 3. Start-up to the login dialog, whose caption is exactly "Halden Manager" (the main window's is
# "Halden Manager | <owner>").
startup_ms=()
first_ms=
for ((run = 0; run <= runs; run++)); do
  rm -rf -- "$work/data"
  mkdir -m 700 "$work/data"
  started_at=$EPOCHREALTIME
  start_manager
  wait_for_manager_window '^Halden Manager$' || fail "run $run: no login dialog within 60 s (log: $(cat "$work/manager.log"))"
  xdotool search --onlyvisible --name '^Halden Manager$' | grep -qx "$((mapped))" ||
    fail "run $run: the login dialog is not visible"
  elapsed=$((($(micros "$mapped_at") - $(micros "$started_at")) / 1000))
  if [ "$run" -eq 0 ]; then
    first_ms=$elapsed
  else
    startup_ms+=("$elapsed")
  fi
  stop_manager
done
read -r startup_min startup_median startup_max < <(printf '%s\n' "${startup_ms[@]}" | sort -n | awk '
  { v[NR] = $1 }
  END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%d %d %d\n", v[1], m, v[NR] }')

# 4. Idle, signed in. The configuration file is written with openssl, an independent implementation of
# the file cipher (see docs/configuration-file.md), from a JSON text that holds only what matters here:
# reading leaves every other member at its default. The service address leads nowhere, so a call that
# should not happen would show as an error instead of reaching a service.
key=$(sed -n 's/^HALDEN_CONFIG_FILE_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
[ ${#key} -eq 16 ] || fail "no HALDEN_CONFIG_FILE_KEY in $build_dir/CMakeCache.txt"
key_hex=$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')
rm -rf -- "$work/data"
mkdir -m 700 "$work/data"
printf '{"cache":{"owner_timeCache":-1,"requireLogin":false},"restAPI":{"accessToken":"bench-access",%s}}' \
  "\"lifeTime\":3600,\"loginedTime\":\"$(date +%Y%m%d%H%M%S)\",\"owner_fullname\":\"Bench User\",\"refreshToken\":\"bench-refresh\",\"service_url\":\"http://127.0.0.1:9/pellin/v1\",\"username\":\"bench.user\"" |
  openssl enc -e -des-ede -K "$key_hex" -base64 -A >"$work/data/HaldenManager.cfg"

start_manager
wait_for_manager_window '^Halden Manager( \| .*)?$' || fail "the manager showed no window within 60 s"
name=$(xdotool getwindowname "$mapped")
[ "$name" = "Halden Manager | Bench User" ] || fail "expected the signed-in main window, got '$name'"
# Into the tray, as a person leaves it: Escape hides the main window like its close box.
xdotool key --window "$mapped" Escape
sleep "$settle"
kill -0 "$manager_pid" 2>/dev/null || fail "the manager ended while settling"
if xdotool search --onlyvisible --name '^Halden Manager \| ' >/dev/null 2>&1; then
  window_state="main window still shown"
else
  window_state="main window hidden in the tray"
fi

panel=$(xdotool search --classname '^panel$' 2>/dev/null | head -n 1 || true)
tray_icon=no
if [ -n "$panel" ] && xwininfo -tree -id "$panel" | grep -q '"halden-manager"'; then
  tray_icon=yes
fi

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$manager_pid/stat"; }
# "tid voluntary nonvoluntary" for each thread alive now.
thread_switches() {
  local status
  for status in /proc/"$manager_pid"/task/*/status; do
    awk '/^Pid:/ { t = $2 } /^voluntary_ctxt/ { v = $2 } /^nonvoluntary_ctxt/ { n = $2 } END { print t, v, n }' \
      "$status" 2>/dev/null || true
  done
}

# When perf is there, it counts the threads that start and end within the window too (the /proc
# figures lose those), and how many threads the manager starts.
perf_out=
if command -v perf >/dev/null 2>&1; then
  perf_out="$work/perf.csv"
  perf_events=context-switches,task-clock
  if perf stat -x, -e sched:sched_process_fork -o /dev/null -- true >/dev/null 2>&1; then
    perf_events+=,sched:sched_process_fork
  fi
  perf stat -x, -e "$perf_events" -p "$manager_pid" -o "$perf_out" -- sleep "$duration" >/dev/null 2>&1 &
  perf_pid=$!
fi
cpu_before=$(cpu_ticks)
thread_switches >"$work/switches-before"
sleep "$duration"
cpu_after=$(cpu_ticks)
thread_switches >"$work/switches-after"
rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$manager_pid/status")
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$manager_pid/status")
if [ -n "$perf_pid" ]; then
  wait "$perf_pid" || true
  perf_pid=
fi
kill -0 "$manager_pid" 2>/dev/null || fail "the manager ended during the idle measurement"
stop_manager

# Per thread: what it did in the window (a thread born in it counts from zero). A thread that ended
# in the window took its count with it.
read -r voluntary nonvoluntary < <(awk '
  FNR == NR { v0[$1] = $2; n0[$1] = $3; next }
  { v += $2 - v0[$1]; n += $3 - n0[$1] }
  END { printf "%d %d\n", v, n }' "$work/switches-before" "$work/switches-after")
cpu_ms=$(((cpu_after - cpu_before) * 1000 / ticks_per_second))
perf_switches=
perf_cpu_ms=
perf_threads=
if [ -n "$perf_out" ] && [ -s "$perf_out" ]; then
  perf_switches=$(awk -F, '$3 == "context-switches" { print $1 }' "$perf_out")
  perf_cpu_ms=$(awk -F, '$3 == "task-clock" { printf "%.1f", $1 }' "$perf_out")
  perf_threads=$(awk -F, '$3 == "sched:sched_process_fork" { print $1 }' "$perf_out")
fi

# 5. Summary.
per_minute() { awk -v x="$1" -v d="$duration" 'BEGIN { printf "%.1f", x * 60 / d }'; }
per_second() { awk -v x="$1" -v d="$duration" 'BEGIN { printf "%.2f", x / d }'; }
cat <<EOF

halden-manager: start-up and idle cost
  binary        $manager
  display       Xvfb $display with trayer; $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg)

(a) start to login dialog mapped, ${runs} runs after one warm-up run
      min ${startup_min} ms, median ${startup_median} ms, max ${startup_max} ms
      warm-up run (not in the figures): ${first_ms} ms
      all runs: ${startup_ms[*]}

(b) idle, signed in, ${window_state}, tray icon docked: ${tray_icon}; ${settle} s settling, then ${duration} s
      CPU (utime+stime, all threads)   $(per_minute "$cpu_ms") ms per minute   ($cpu_ms ms in ${duration} s, tick $((1000 / ticks_per_second)) ms)
      context switches, /proc threads  $(per_second $((voluntary + nonvoluntary))) per second   (voluntary $voluntary, nonvoluntary $nonvoluntary)
EOF
if [ -n "$perf_switches" ]; then
  cat <<EOF
      context switches, perf           $(per_second "$perf_switches") per second   (CPU $(per_minute "$perf_cpu_ms") ms per minute)
EOF
fi
if [ -n "$perf_threads" ]; then
  cat <<EOF
      threads started, perf            $(per_second "$perf_threads") per second
EOF
fi
cat <<EOF
      resident memory at the end       $((rss_kib / 1024)) MiB ($rss_kib KiB), $threads threads
EOF

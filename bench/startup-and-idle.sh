#!/usr/bin/env bash
# Measures costs of halden-manager on a private X server with a tray host: the time from start to the
# login dialog, the time of a signed-in start that refreshes its sign-in over HTTPS, and what the manager
# costs while it sits idle, signed in to a local signing service.
# Usage: bench/startup-and-idle.sh [--runs N] [--duration SECONDS] [--help]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: bench/startup-and-idle.sh [--runs N] [--duration SECONDS] [--help]

Starts its own Xvfb display and a tray host (trayer), then measures build/app/halden-manager:

  (a) start-up: from the start of the process to its login dialog mapped on the screen, with a
      fresh data folder each time (no configuration file, so the login dialog shows). One extra
      first run warms the caches and is reported apart; the statistics cover the N runs after it.
  (b) idle: the local signing service (build/tools/localsvc/halden-localsvc, demo scenario) on a
      free loopback port; the manager signs in to it as a person would (user name in the login
      dialog, password in the prompt, typed with xdotool) and synchronises the user's credentials;
      then its main window is hidden into the tray, 5 s to settle, and over the duration: CPU time of
      all threads (utime+stime), context switches (voluntary+nonvoluntary, summed over the threads)
      and the resident memory at the end.
  (c) signed-in start over HTTPS: the local service in its TLS mode (--tls, a CA of its own that
      the manager trusts through the ServiceCAFile machine setting); the manager signs in to it once
      as in (b), then each start begins with that saved sign-in made due for refresh (its last
      sign-in older than the access token's life), so that the start refreshes the token over HTTPS
      before it synchronises. Measured from the start of the process to its main window mapped, and
      to the refreshed sign-in saved (the configuration file replaced, polled every 10 ms); one
      warm-up run apart, N runs in the figures, beside the start to the login dialog of (a).

Data folder, machine settings, certificate stores and provider registration all live in a
temporary folder of the script's own: nothing is written to the home folder or to /var/lib.

  --runs N             measured start-ups of (a) and of (c) (default 10)
  --duration SECONDS   length of the idle measurement (default 60)
  --help               this text

Environment:
  HALDEN_BUILD_DIR     the build folder to measure (default: build/ at the top of the tree); its
                       CMakeCache.txt gives the configuration file key

Build both first: cmake --build build --target halden-manager halden-localsvc
Exit status: 0 when every measurement ran; 1 when something failed; 2 on a wrong option.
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
service="$build_dir/tools/localsvc/halden-localsvc"
for program in "$manager" "$service"; do
  if [ ! -x "$program" ]; then
    echo "startup-and-idle: $program is missing; build it with:" \
      "cmake --build build --target halden-manager halden-localsvc" >&2
    exit 1
  fi
done

fail() {
  echo "startup-and-idle: $*" >&2
  exit 1
}

# The demo user the manager signs in as (tools/localsvc/scenarios/demo.json), and what the service holds
# for that user.
scenario=$root/tools/localsvc/scenarios/demo.json
user_name=an.nguyen
user_password='Halden#2026'
owner_name='Nguyễn Văn An'
credential_count=2

# Everything of ours lives in one folder; the runtime folder is private, so that a manager already
# running in the desktop session neither blocks ours nor is blocked by it. The certificate stores and the
# provider registration are ours too, so that the sign-in files its certificates here and not in the
# home folder or /var/lib.
work=$(mktemp -d "${TMPDIR:-/tmp}/halden-bench-XXXXXX")
mkdir -m 700 "$work/runtime" "$work/share" "$work/data" "$work/stores"
mkdir -p "$work/xdg/halden-manager" "$work/providers"
printf 'Type=1\n' >"$work/providers/TARNWELL PELLIN CSP v2.0.provider"
printf 'Type=16\n' >"$work/providers/TARNWELL PELLIN KSP v2.0.provider"
cat >"$work/xdg/halden-manager/machine.conf" <<EOF
PathData=$work/data
Path=$root/resources
CertStoreUserRoot=$work/stores/user
CertStoreMachineRoot=$work/stores/machine
ProviderRegistry=$work/providers
EOF

xvfb_pid=
trayer_pid=
manager_pid=
service_pid=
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
  stop "$service_pid"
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
listening=0
for ((attempt = 0; attempt < 12; attempt++)); do
  if next_mapped_window 5; then
    listening=1
    break
  fi
  kill -0 "$trayer_pid" 2>/dev/null || fail "trayer ended at its start: $(cat "$work/trayer.log")"
  # On a busy machine trayer can map its panel before xev listens: that map is never seen, so the
  # panel is mapped again until xev reports it.
  panel=$(xdotool search --classname '^panel$' 2>/dev/null | head -n 1 || true)
  if [ -n "$panel" ]; then
    xdotool windowunmap --sync "$panel" windowmap "$panel" >/dev/null 2>&1 || true
  fi
done
[ "$listening" -eq 1 ] || fail "no window of trayer was mapped within 60 s: $(cat "$work/trayer.log")"
drain_events

# No proxy of the environment: the only service the manager talks to is ours, on loopback.
start_manager() {
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u no_proxy -u NO_PROXY \
    XDG_CONFIG_DIRS="$work/xdg" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=xcb "$manager" >>"$work/manager.log" 2>&1 &
  manager_pid=$!
}

stop_manager() {
  stop "$manager_pid"
  manager_pid=
  drain_events
}

window_role() { xprop -id "$1" WM_WINDOW_ROLE 2>/dev/null | sed -n 's/^WM_WINDOW_ROLE(STRING) = "\(.*\)"$/\1/p'; }

# Waits for a window of the running manager whose caption matches `$1` (an extended regex) and, when `$2`
# is given, whose X window role is `$2` ("!ROLE": any other role). Before the sign-in the main window and
# the login dialog share the caption; the roles tell them apart. Sets `mapped` and `mapped_at`
# (EPOCHREALTIME when the map arrived).
wait_for_manager_window() {
  local caption=$1 role=${2:-} name pid
  while next_mapped_window 60; do
    mapped_at=$EPOCHREALTIME
    pid=$(xdotool getwindowpid "$mapped" 2>/dev/null || true)
    name=$(xdotool getwindowname "$mapped" 2>/dev/null || true)
    if [ "$pid" = "$manager_pid" ] && [[ $name =~ $caption ]]; then
      case $role in
        '') return 0 ;;
        '!'*) [ "$(window_role "$mapped")" != "${role#!}" ] && return 0 ;;
        *) [ "$(window_role "$mapped")" = "$role" ] && return 0 ;;
      esac
    fi
  done
  return 1
}

micros() { echo "${1/[.,]/}"; }

# 3. Start-up to the login dialog: caption "Halden Manager", window role "login".
startup_ms=()
first_ms=
for ((run = 0; run <= runs; run++)); do
  rm -rf -- "$work/data"
  mkdir -m 700 "$work/data"
  started_at=$EPOCHREALTIME
  start_manager
  wait_for_manager_window '^Halden Manager$' login || fail "run $run: no login dialog within 60 s (log: $(cat "$work/manager.log"))"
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

# Starts the local service with the demo scenario and the extra arguments `$@` on a free loopback port of
# its own choosing; sets `service_url` once it answers.
start_service() {
  local i
  "$service" --listen 127.0.0.1:0 --scenario "$scenario" "$@" >"$work/service.log" 2>&1 &
  service_pid=$!
  service_url=
  for ((i = 0; i < 600; i++)); do
    service_url=$(sed -n 's/^listening on //p' "$work/service.log")
    [ -z "$service_url" ] || break
    kill -0 "$service_pid" 2>/dev/null || fail "the local service did not start: $(cat "$work/service.log")"
    sleep 0.05
  done
  [ -n "$service_url" ] || fail "the local service gave no address within 30 s"
}

# The configuration file is written with openssl, an independent implementation of the file cipher (see
# docs/configuration-file.md), from a JSON text that holds only what matters here: reading leaves every
# other member at its default. A sign-in is required, so the login dialog shows; no proxy. The stores
# start empty.
key=$(sed -n 's/^HALDEN_CONFIG_FILE_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
[ ${#key} -eq 16 ] || fail "no HALDEN_CONFIG_FILE_KEY in $build_dir/CMakeCache.txt"
key_hex=$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')
config=$work/data/HaldenManager.cfg
write_login_config() {
  rm -rf -- "$work/data" "$work/stores/user" "$work/stores/machine"
  mkdir -m 700 "$work/data"
  printf '{"cache":{"owner_timeCache":-1,"requireLogin":true},"proxy":{"enabled":false},"restAPI":{"service_url":"%s"}}' \
    "$1" | openssl enc -e -des-ede -K "$key_hex" -base64 -A >"$config"
}

# 4. Idle, signed in for real.
start_service
write_login_config "$service_url"

# How far the synchronisation has come: the credentials in the saved list (saved last), and the
# certificates in the user's "My" store.
stored_credentials() {
  { openssl enc -d -des-ede -K "$key_hex" -base64 -A -in "$config" 2>/dev/null || true; } |
    awk '{ n += gsub(/"agreementUUID"/, "") } END { print n + 0 }'
}
store_entries() {
  { find "$work/stores/user/My" -maxdepth 1 -name '*.json' 2>/dev/null || true; } | awk 'END { print NR }'
}

# Starts the manager on a configuration that asks for a sign-in, signs in through the login dialog and
# the password prompt as a person would, and waits until the credentials are synchronised: saved in the
# list and in the user's "My" store. Sets `main_window` and `synchronised_ms` (from the password's
# Return).
sign_in() {
  local login_dialog signed_in_at window i
  start_manager
  wait_for_manager_window '^Halden Manager$' login || fail "no login dialog within 60 s (log: $(cat "$work/manager.log"))"
  login_dialog=$mapped
  # The dialog opens with the user-name field focused.
  xdotool windowfocus --sync "$login_dialog"
  xdotool type --delay 30 "$user_name"
  xdotool key Return
  # The password prompt has the same caption; please-wait windows come and go before it.
  if ! wait_for_manager_window '^Halden Manager$' '!main-window' || [ "$mapped" = "$login_dialog" ]; then
    fail "no password prompt within 60 s (log: $(cat "$work/manager.log"))"
  fi
  xdotool windowfocus --sync "$mapped"
  xdotool type --delay 30 "$user_password"
  xdotool key Return
  signed_in_at=$EPOCHREALTIME

  # Signed in, the main window takes the owner's name into its caption (no new window is mapped) and
  # synchronises the credentials.
  main_window=
  for ((i = 0; i < 600 && ${#main_window} == 0; i++)); do
    kill -0 "$manager_pid" 2>/dev/null || fail "the manager ended during the sign-in (log: $(cat "$work/manager.log"))"
    for window in $(xdotool search --onlyvisible --name '^Halden Manager \| ' 2>/dev/null || true); do
      if [ "$(xdotool getwindowpid "$window" 2>/dev/null || true)" = "$manager_pid" ] &&
        [ "$(xdotool getwindowname "$window" 2>/dev/null || true)" = "Halden Manager | $owner_name" ]; then
        main_window=$window
      fi
    done
    [ -n "$main_window" ] || sleep 0.1
  done
  [ -n "$main_window" ] || fail "no main window captioned 'Halden Manager | $owner_name' within 60 s"
  for ((i = 0; i < 600; i++)); do
    [ "$(stored_credentials)" -eq "$credential_count" ] && [ "$(store_entries)" -eq "$credential_count" ] && break
    sleep 0.1
  done
  [ "$(stored_credentials)" -eq "$credential_count" ] ||
    fail "the synchronisation saved $(stored_credentials) of $credential_count credentials within 60 s"
  [ "$(store_entries)" -eq "$credential_count" ] ||
    fail "the user's store holds $(store_entries) of $credential_count certificates"
  synchronised_ms=$((($(micros "$EPOCHREALTIME") - $(micros "$signed_in_at")) / 1000))
}

sign_in
http_synchronised_ms=$synchronised_ms

# Into the tray, as a person leaves it: Escape hides the main window like its close box.
mapped=$main_window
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
stop "$service_pid"
service_pid=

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

# 5. Signed-in starts over HTTPS. The service makes a new CA at its start and writes it for the manager,
# which trusts it through the machine settings; the manager signs in once, and every start after that
# refreshes the saved sign-in.
mkdir -m 700 "$work/tls"
start_service --tls "$work/tls"
[[ $service_url == https://* ]] || fail "the local service in TLS mode gave the address $service_url"
[ -s "$work/tls/ca.pem" ] || fail "the local service in TLS mode wrote no CA certificate"
echo "ServiceCAFile=$work/tls/ca.pem" >>"$work/xdg/halden-manager/machine.conf"
write_login_config "$service_url"
sign_in
https_synchronised_ms=$synchronised_ms
stop_manager

# Rewrites the saved sign-in so that the next start must refresh it: the last sign-in is dated one access
# token's life and two minutes ago (no limit on the sign-in's own age). Prints the date written.
make_refresh_due() {
  local plain
  plain=$(openssl enc -d -des-ede -K "$key_hex" -base64 -A -in "$config") || fail "cannot read $config"
  printf '%s' "$plain" | python3 -c '
import json, sys, time
record = json.load(sys.stdin)
rest = record["restAPI"]
if record.get("cache", {}).get("requireLogin") or not rest.get("refreshToken"):
    sys.exit("the saved configuration holds no sign-in")
rest["loginedTime"] = time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() - int(rest["lifeTime"]) - 120))
json.dump(record, open(sys.argv[1], "w"), ensure_ascii=False)
print(rest["loginedTime"])' "$work/plain.json" || fail "cannot make the sign-in due for refresh"
  if ! openssl enc -e -des-ede -K "$key_hex" -base64 -A -in "$work/plain.json" -out "$config.new" ||
    ! mv -- "$config.new" "$config"; then
    fail "cannot write $config"
  fi
  rm -f -- "$work/plain.json"
}

# The date of the last sign-in in the saved configuration.
saved_sign_in_time() {
  { openssl enc -d -des-ede -K "$key_hex" -base64 -A -in "$config" 2>/dev/null || true; } |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["restAPI"]["loginedTime"])' 2>/dev/null || true
}

window_ms=()
refreshed_ms=()
first_window_ms=
first_refreshed_ms=
for ((run = 0; run <= runs; run++)); do
  due_time=$(make_refresh_due)
  inode=$(stat -c %i "$config")
  started_at=$EPOCHREALTIME
  start_manager
  wait_for_manager_window '^Halden Manager \| ' ||
    fail "HTTPS run $run: no main window within 60 s (log: $(cat "$work/manager.log"))"
  window_elapsed=$((($(micros "$mapped_at") - $(micros "$started_at")) / 1000))
  # The refresh saves the configuration file, which is replaced whole (a new inode); a save that still
  # holds the old date is not the refresh's.
  refreshed_at=
  for ((i = 0; i < 6000; i++)); do
    now=$EPOCHREALTIME
    current=$(stat -c %i "$config" 2>/dev/null || true)
    if [ -n "$current" ] && [ "$current" != "$inode" ]; then
      inode=$current
      if [ "$(saved_sign_in_time)" != "$due_time" ]; then
        refreshed_at=$now
        break
      fi
    fi
    kill -0 "$manager_pid" 2>/dev/null ||
      fail "HTTPS run $run: the manager ended before its refresh was saved (log: $(cat "$work/manager.log"))"
    sleep 0.01
  done
  [ -n "$refreshed_at" ] || fail "HTTPS run $run: the refreshed sign-in was not saved within 60 s"
  refreshed_elapsed=$((($(micros "$refreshed_at") - $(micros "$started_at")) / 1000))
  if [ "$run" -eq 0 ]; then
    first_window_ms=$window_elapsed
    first_refreshed_ms=$refreshed_elapsed
  else
    window_ms+=("$window_elapsed")
    refreshed_ms+=("$refreshed_elapsed")
  fi
  stop_manager
done
stop "$service_pid"
service_pid=

# "min median max" of the numbers in `$@`.
statistics() {
  printf '%s\n' "$@" | sort -n | awk '
    { v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%d %d %d\n", v[1], m, v[NR] }'
}
read -r window_min window_median window_max < <(statistics "${window_ms[@]}")
read -r refreshed_min refreshed_median refreshed_max < <(statistics "${refreshed_ms[@]}")

# 6. Summary.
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
    beside it, (c) a signed-in start over HTTPS that refreshes its saved sign-in, ${runs} runs after one warm-up
    (signed in once through the dialogs first, ${https_synchronised_ms} ms to the credentials synchronised):
      to the main window mapped          min ${window_min} ms, median ${window_median} ms, max ${window_max} ms
      to the refreshed sign-in saved     min ${refreshed_min} ms, median ${refreshed_median} ms, max ${refreshed_max} ms
      warm-up run (not in the figures): ${first_window_ms} ms to the window, ${first_refreshed_ms} ms to the saved refresh
      all runs, window: ${window_ms[*]}
      all runs, saved refresh: ${refreshed_ms[*]}

(b) idle, signed in as ${user_name} to the local service, ${credential_count} credentials synchronised
    (${http_synchronised_ms} ms from the password's Return, polled every 0.1 s),
    ${window_state}, tray icon docked: ${tray_icon}; ${settle} s settling, then ${duration} s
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

#!/usr/bin/env bash
# Builds the manager and the local signing service, starts the service with the demo scenario and runs
# the manager against it, with its data kept in build/demo/. Usage: scripts/run-demo.sh [--fresh] [--https]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/run-demo.sh [--fresh] [--https] [--help]

Installs what is missing, builds halden-manager and halden-localsvc into build/, starts the local
signing service with the demo scenario on http://127.0.0.1:8080/pellin/v1 and runs the manager
against it. The manager's data folder, machine settings and runtime folder live in build/demo/.
The manager starts itself again after a sign-out or a language change; the service keeps running
until the last manager of the demo has ended. Run while a demo manager runs, the script only
brings that manager's window forward.

  --fresh   wipe build/demo/ first: a new, empty data folder (the sign-in dialog shows again)
  --https   serve HTTPS on https://127.0.0.1:8080/pellin/v1 with a CA the service makes at start
            (build/demo/tls/ca.pem); the manager trusts that CA through its machine settings
  --help    this text

Environment:
  HALDEN_MANAGER_BIN   run this program instead of build/app/halden-manager (then only
                       halden-localsvc is built)

Exit status: that of the manager it started (0 when one ran already); 1 when the set-up fails;
2 on a wrong option.
EOF
}

fresh=0
https=0
for arg in "$@"; do
  case $arg in
    --fresh) fresh=1 ;;
    --help | -h) usage; exit 0 ;;
    --https) https=1 ;;
    *) echo "run-demo: unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

# A relative HALDEN_MANAGER_BIN is taken from where the script was started.
manager=${HALDEN_MANAGER_BIN:-}
if [ -n "$manager" ] && [[ $manager == */* ]] && [[ $manager != /* ]]; then
  manager="$PWD/$manager"
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run-demo: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it from a terminal of your desktop session, or under a virtual X server:" >&2
  echo "  xvfb-run -a scripts/run-demo.sh      (Debian package xvfb)" >&2
  exit 1
fi

build_dir="$root/build"
demo="$build_dir/demo"
targets=(halden-localsvc)
if [ -z "$manager" ]; then
  targets=(halden-manager halden-localsvc)
  manager="$build_dir/app/halden-manager"
fi

# The demo's session of its own: its runtime folder holds the manager's instance lock and the socket a
# second start asks through, so that the demo never meets a manager installed on this machine. Wayland
# and the session bus are found through the runtime folder unless they are named in full.
runtime="$demo/runtime"
instance_lock="$runtime/22C3A6D0-2A7D-433b-A37A-440F697B3D65.lock"
demo_environment=(XDG_CONFIG_DIRS="$demo/xdg" XDG_DATA_HOME="$demo/share" XDG_RUNTIME_DIR="$runtime")
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [[ $WAYLAND_DISPLAY != /* ]]; then
    demo_environment+=(WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY")
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    demo_environment+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus")
  fi
fi

# The processes that hold the flock on file $1, read from /proc/locks: probing the lock with flock
# would make a manager that starts at that moment take itself for a second instance.
lock_holders() {
  local inode
  inode=$(stat -c %i -- "$1" 2>/dev/null) || return 0
  awk -v inode="$inode" '$2 == "FLOCK" && $6 ~ (":" inode "$") { print $5 }' /proc/locks
}

# The demo's managers: whoever holds its instance lock, and every process of the manager's program
# started in the demo's session. The second finds a relaunched manager before it has reached the lock.
demo_managers() {
  local program file pid exe
  program=$(readlink -f -- "$(command -v "$manager" || echo "$manager")")
  {
    lock_holders "$instance_lock"
    grep -lzxF -- "XDG_RUNTIME_DIR=$runtime" /proc/[0-9]*/environ 2>/dev/null | while read -r file; do
      pid=${file#/proc/}
      pid=${pid%/environ}
      exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
      # A manager that was rebuilt under it still runs the old, deleted file.
      if [ "$exe" = "$program" ] || [ "$exe" = "$program (deleted)" ]; then
        echo "$pid"
      fi
    done || true  # no match, or a process that ended while grep read it
  } | sort -un | paste -sd ' ' -
}

# 1. A demo that runs already: its window comes forward (a second start asks the running manager to
# show it), and nothing else is touched.
running=$(demo_managers)
if [ -n "$running" ]; then
  if [ -z "$(lock_holders "$instance_lock")" ]; then
    echo "run-demo: the demo's manager is starting again (pid $running); its window shows in a moment."
  else
    echo "run-demo: the demo's manager runs already (pid $running): bringing its window forward."
    if command -v "$manager" >/dev/null 2>&1; then
      env "${demo_environment[@]}" "$manager" || true
    fi
  fi
  echo "Quit it to stop the demo; run this script again afterwards to start over."
  exit 0
fi

# 2. Packages.
bash scripts/install-deps.sh

# 3. Build.
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Configured once: afterwards ninja runs cmake again by itself when a CMake file has changed.
if [ ! -f "$build_dir/build.ninja" ] ||
  ! grep -qx "HALDEN_WARNINGS_AS_ERRORS:BOOL=$werror" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DHALDEN_WARNINGS_AS_ERRORS=$werror
fi
cmake --build "$build_dir" --target "${targets[@]}"

service="$build_dir/tools/localsvc/halden-localsvc"
scenario="$root/tools/localsvc/scenarios/demo.json"
if ! command -v "$manager" >/dev/null 2>&1; then
  echo "run-demo: the manager program is missing: $manager" >&2
  exit 1
fi

# 4. The demo area: data folder, certificate stores, machine settings and the runtime folder.
if [ "$fresh" -eq 1 ]; then
  rm -rf -- "$demo"
fi
mkdir -p "$demo/data" "$demo/share" "$demo/xdg/halden-manager" "$demo/providers" "$demo/machine-certstores" \
  "$runtime"
chmod 700 "$demo/data" "$demo/share" "$runtime"
# The signing provider, as its installer would register it: RSA keys in the first, EC keys in the second.
printf 'Type=1\n' >"$demo/providers/TARNWELL PELLIN CSP v2.0.provider"
printf 'Type=16\n' >"$demo/providers/TARNWELL PELLIN KSP v2.0.provider"
if [ ! -f "$root/resources/lang/haldenmgr_EN.lng" ]; then
  echo "run-demo: the language files are missing from $root/resources/lang" >&2
  exit 1
fi
cat >"$demo/xdg/halden-manager/machine.conf" <<EOF
# Machine settings of the demo, written by scripts/run-demo.sh.
PathData=$demo/data
Path=$root/resources
ProviderRegistry=$demo/providers
CertStoreMachineRoot=$demo/machine-certstores
EOF
service_args=(--scenario "$scenario")
if [ "$https" -eq 1 ]; then
  # The service makes a new CA at every start and writes it here; the manager trusts it beside the
  # system's authorities, with certificate and host-name checks on.
  mkdir -p "$demo/tls"
  rm -f -- "$demo/tls/ca.pem"
  service_args+=(--tls "$demo/tls")
  echo "ServiceCAFile=$demo/tls/ca.pem" >>"$demo/xdg/halden-manager/machine.conf"
fi

# 5. The local signing service, stopped again whatever way the script ends.
log="$demo/localsvc.log"
service_pid=

# shellcheck disable=SC2317  # run by the traps below
stop_service() {
  [ -n "$service_pid" ] || return 0
  if kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 50; i++)); do
      kill -0 "$service_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$service_pid" 2>/dev/null || true
  fi
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$service" "${service_args[@]}" >"$log" 2>&1 &
service_pid=$!

# The phone page is the last line the service prints once it listens.
ready=0
for ((i = 0; i < 100; i++)); do
  if grep -qs '^phone page: ' "$log"; then
    ready=1
    break
  fi
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$ready" -eq 0 ]; then
  if kill -0 "$service_pid" 2>/dev/null; then
    echo "run-demo: the local signing service did not start within 10 seconds. Its log ($log):" >&2
  else
    echo "run-demo: the local signing service stopped at start. Its log ($log):" >&2
  fi
  sed 's/^/  /' "$log" >&2
  if grep -q 'already in use' "$log"; then
    echo "Port 8080 is taken (an earlier demo or halden-localsvc still running?)." >&2
    echo "See who holds it with: ss -ltnp 'sport = :8080'" >&2
  fi
  exit 1
fi
service_url=$(sed -n 's/^listening on //p' "$log" | head -n 1)
phone_page=$(sed -n 's/^phone page: //p' "$log" | head -n 1)

# The manager's service address follows the mode. It lives in the configuration file, where the
# service page of the settings window puts it.
file_key=$(sed -n 's/^HALDEN_CONFIG_FILE_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
if ! python3 scripts/demo-service-url.py "$demo/data/HaldenManager.cfg" "$file_key" "$service_url"; then
  echo "run-demo: could not set the manager's service address to $service_url" >&2
  exit 1
fi

# 6. What to sign in with.
cat <<EOF

Halden Manager demo
  Service:      $service_url   (log: $log)
  Phone page:   $phone_page
                open it in a browser to approve sign-ins, confirm QR codes and read one-time codes
EOF
if [ "$https" -eq 1 ]; then
  cat <<EOF
  Service CA:   $demo/tls/ca.pem
                the manager trusts it (machine setting ServiceCAFile); a browser warns about
                the phone page until it is told to trust it too
EOF
fi
cat <<EOF
  Data folder:  $demo/data   (scripts/run-demo.sh --fresh starts over)

Demo users:
EOF
python3 - "$scenario" <<'EOF'
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    scenario = json.load(f)
ways = {
    "NONE": "password alone, or approval on the phone page without a password",
    "ZAMET": "password, then approval on the phone page",
}
print(f"  {'user':<12} {'password':<14} sign-in")
for user in scenario.get("users", []):
    method = user.get("twoFactorMethod")
    if method is None:
        way = "password (the manager first asks the service for the second factor: none)"
    else:
        way = ways.get(method, f"second factor {method!r}, which the manager does not support")
    print(f"  {user['user']:<12} {user.get('password', ''):<14} {way}")
    passphrases = sorted({c["passphrase"] for c in user.get("credentials", []) if c.get("passphrase")})
    count = len(user.get("credentials", []))
    if count == 0:
        print(f"  {'':<27} no credentials")
    else:
        noun = "credential" if count == 1 else "credentials"
        print(f"  {'':<27} {count} {noun}, passphrase {', '.join(passphrases)}")
EOF
echo
echo "Starting the manager. Quit it (or press Ctrl+C here) to stop the service too."
echo

# 7. The manager, in the foreground; Ctrl+C reaches it. A sign-out or a language change ends it and
# starts another in a session of its own, which Ctrl+C does not reach: the script ends those itself. The
# service is stopped once the last manager of the demo has ended.
trap ':' INT
status=0
env "${demo_environment[@]}" "$manager" || status=$?

interrupted=0
trap 'interrupted=1' INT
told=0
while running=$(demo_managers) && [ -n "$running" ]; do
  if [ "$told" -eq 0 ]; then
    echo "run-demo: the manager started again (pid $running); the service runs until it ends."
    told=1
  fi
  if [ "$interrupted" -eq 1 ]; then
    # shellcheck disable=SC2086  # one pid a word
    kill -TERM $running 2>/dev/null || true
    interrupted=0
  fi
  sleep 0.2
done
exit "$status"

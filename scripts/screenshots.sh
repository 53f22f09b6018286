#!/usr/bin/env bash
# Takes a picture of every window of halden-manager, in English and in Vietnamese, on a private X server
# against the local signing service. Usage: scripts/screenshots.sh [OUTDIR] [--help]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/screenshots.sh [OUTDIR] [--help]

Builds halden-manager and halden-localsvc into build/, starts its own Xvfb display (1280x800, 24 bits),
a window manager (openbox) for the window frames, a tray host (trayer) and the local signing service
with the demo scenario on a free loopback port. Then, once in English and once in Vietnamese, it starts
the manager with a fresh data folder, walks through its windows with xdotool and the service's control
interface, and saves a picture of each window alone as OUTDIR/<language>-<window>.png (en-login.png,
vi-main-credentials.png, ...). OUTDIR is docs/screenshots/ by default; the list of pictures is in
docs/screenshots/README.md.

Data folder, machine settings, certificate stores and provider registration live in a temporary folder
of the script's own; nothing is written to the home folder or to /var/lib. Every process it starts is
ended when it ends, however it ends.

  --help    this text

Environment:
  HALDEN_SHOTS_LANGUAGES   the languages to take, a subset of "en vi" (default: both)

Exit status: 0 when every picture was taken; 1 when a window did not come (the log says which, and
OUTDIR/failed-<language>-<step>.png shows the screen at that moment); 2 on a wrong option.
EOF
}

outdir=
for arg in "$@"; do
  case $arg in
    --help | -h) usage; exit 0 ;;
    -*) echo "screenshots: unknown option: $arg" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$outdir" ] || { echo "screenshots: one output folder only" >&2; exit 2; }
      outdir=$arg
      ;;
  esac
done
# A relative folder is taken from where the script was started.
outdir=${outdir:-}
if [ -n "$outdir" ] && [[ $outdir != /* ]]; then
  outdir="$PWD/$outdir"
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"
outdir=${outdir:-$root/docs/screenshots}
languages=${HALDEN_SHOTS_LANGUAGES:-en vi}

bash scripts/install-deps.sh

# The build, as the demo makes it: configured once, then ninja keeps it up to date.
build_dir="$root/build"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
if [ ! -f "$build_dir/build.ninja" ] ||
  ! grep -qx "HALDEN_WARNINGS_AS_ERRORS:BOOL=$werror" "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -G Ninja -DHALDEN_WARNINGS_AS_ERRORS=$werror
fi
cmake --build "$build_dir" --target halden-manager halden-localsvc
manager="$build_dir/app/halden-manager"
service="$build_dir/tools/localsvc/halden-localsvc"
scenario="$root/tools/localsvc/scenarios/demo.json"
texts="$root/scripts/lang/texts.tsv"

# The demo users of the pictures (tools/localsvc/scenarios/demo.json): one with two credentials, who
# signs in by approval, and one without any, who signs in with the password.
user_name=an.nguyen
demo_owner='Nguyễn Văn An'
owner_name=$demo_owner
credential_count=2
new_email=an.nguyen.new@example.vn
empty_user=cuong.le
empty_password='Cuong#2026'
empty_owner='Lê Văn Cường'

mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/halden-shots-XXXXXX")

xvfb_pid=
wm_pid=
trayer_pid=
service_pid=
manager_pid=

log() { echo "screenshots: $*" >&2; }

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
  stop "$trayer_pid"
  stop "$wm_pid"
  stop "$xvfb_pid"
  rm -rf -- "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The whole run is bounded: a window that never comes ends it, and so does a run that takes too long.
deadline=$((SECONDS + 1200))
step=start
lang=

fail() {
  log "$lang: $step: $*"
  if [ -n "${DISPLAY:-}" ]; then
    timeout 10 import -silent -window root "$outdir/failed-${lang:-none}-$step.png" 2>/dev/null || true
    log "the screen at that moment: $outdir/failed-${lang:-none}-$step.png"
    log "windows of the manager: $(manager_windows | while read -r w; do
      printf '%s "%s"; ' "$w" "$(xdotool getwindowname "$w" 2>/dev/null)"
    done)"
  fi
  if [ -f "$work/manager.log" ]; then
    log "the manager's output:"
    sed 's/^/  /' "$work/manager.log" >&2
  fi
  exit 1
}

# Polls `$@` every 0.1 s until it succeeds, for at most `limit` seconds (default 30).
limit=30
poll() {
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    [ "$SECONDS" -lt "$deadline" ] || fail "the whole run took more than 20 minutes"
    sleep 0.1
  done
}

# A text of the program in the language of this round (scripts/lang/texts.tsv: number, English,
# Vietnamese).
text() {
  local column=2
  [ "$lang" = en ] || column=3
  awk -F '\t' -v n="$1" -v c="$column" '$1 == n { print $c; exit }' "$texts"
}

# 1. The X server, on a display number it picks itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
has_display_number() { grep -q '^[0-9]' "$work/display" 2>/dev/null; }
limit=10 poll has_display_number || fail "Xvfb gave no display number: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY

# 2. The window manager, for the frames and the focus, and the tray host beside it. Openbox takes the
# system's settings (no openbox setting of the home folder changes the pictures) and keeps its log here.
mkdir -p "$work/home-config" "$work/home-cache"
XDG_CONFIG_HOME="$work/home-config" XDG_CACHE_HOME="$work/home-cache" openbox --sm-disable \
  >"$work/openbox.log" 2>&1 &
wm_pid=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
limit=15 poll wm_running || fail "openbox did not start: $(cat "$work/openbox.log")"
# A desktop-like grey behind the shaped windows (the tray balloon's pointer).
xsetroot -solid '#c8ccd2'
trayer --edge top --align right --widthtype pixel --width 120 --height 26 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
tray_shown() { xdotool search --onlyvisible --class trayer >/dev/null 2>&1; }
limit=15 poll tray_shown || fail "trayer did not start: $(cat "$work/trayer.log")"

# 3. The local signing service on a free loopback port; it prints its address once it answers.
"$service" --listen 127.0.0.1:0 --scenario "$scenario" >"$work/service.log" 2>&1 &
service_pid=$!
service_url=
service_listens() {
  service_url=$(sed -n 's/^listening on //p' "$work/service.log")
  [ -n "$service_url" ] || { kill -0 "$service_pid" 2>/dev/null || fail "the service stopped: $(cat "$work/service.log")"; false; }
}
limit=30 poll service_listens || fail "the local service gave no address"
control=${service_url%/pellin/v1}/_control

# GET or POST on the control interface; prints the answer.
control() {
  local method=$1 path=$2 body=${3:-}
  if [ "$method" = GET ]; then
    curl -sf --noproxy '*' "$control$path"
  else
    curl -sf --noproxy '*' -X POST -H 'Content-Type: application/json' -d "${body:-{\}}" "$control$path"
  fi
}

# 4. The manager's private world: data folder, machine settings, certificate stores, providers.
key=$(sed -n 's/^HALDEN_CONFIG_FILE_KEY:STRING=//p' "$build_dir/CMakeCache.txt")
[ ${#key} -eq 16 ] || fail "no HALDEN_CONFIG_FILE_KEY in $build_dir/CMakeCache.txt"
key_hex=$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n')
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

# A fresh world for one round: no sign-in, the round's language, our service, no proxy. The file is
# written with openssl from a JSON text that holds only what matters here (docs/configuration-file.md).
fresh_world() {
  local lang_id=$1
  rm -rf -- "$work/data" "$work/stores" "$work/runtime" "$work/share"
  mkdir -m 700 "$work/data" "$work/stores" "$work/runtime" "$work/share"
  printf '{"cache":{"owner_timeCache":-1,"requireLogin":true},"language":{"langId":%d},"proxy":{"enabled":false},"restAPI":{"service_url":"%s"}}' \
    "$lang_id" "$service_url" | openssl enc -e -des-ede -K "$key_hex" -base64 -A >"$work/data/HaldenManager.cfg"
}

start_manager() {
  : >"$work/manager.log"
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u no_proxy -u NO_PROXY \
    XDG_CONFIG_DIRS="$work/xdg" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/runtime" \
    XDG_CONFIG_HOME="$work/home-config" XDG_CACHE_HOME="$work/home-cache" \
    QT_QPA_PLATFORM=xcb "$manager" >>"$work/manager.log" 2>&1 &
  manager_pid=$!
}

# --- Windows ---------------------------------------------------------------------------------------------

# The manager's mapped windows, one id a line (popup menus and balloons included).
manager_windows() {
  [ -n "$manager_pid" ] || return 0
  xdotool search --onlyvisible --pid "$manager_pid" 2>/dev/null || true
}

is_override() { xwininfo -id "$1" 2>/dev/null | grep -q 'Override Redirect State: yes'; }
is_shown() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
window_name() { xdotool getwindowname "$1" 2>/dev/null || true; }
window_role() { xprop -id "$1" WM_WINDOW_ROLE 2>/dev/null | sed -n 's/^WM_WINDOW_ROLE(STRING) = "\(.*\)"$/\1/p'; }

# Remembers the windows on the screen now; the next wait looks for one that is not among them.
before=
remember_windows() { before=" $(manager_windows | paste -sd ' ' -) "; }

# Waits for a window that came after remember_windows: a framed one (kind "window", not the please-wait
# window unless its caption is asked for) or a popup (kind "popup": a menu). Sets `found`.
found=
find_new() {
  local kind=$1 caption=${2:-} wait_caption id name
  wait_caption=$(text 245)
  kill -0 "$manager_pid" 2>/dev/null || fail "the manager has ended"
  for id in $(manager_windows); do
    [[ $before == *" $id "* ]] && continue
    name=$(window_name "$id")
    if [ "$kind" = popup ]; then
      is_override "$id" || continue
    else
      is_override "$id" && continue
      if [ -n "$caption" ]; then
        [ "$name" = "$caption" ] || continue
      else
        [ "$name" != "$wait_caption" ] || continue
      fi
    fi
    found=$id
    return 0
  done
  return 1
}
wait_new_window() { limit=${2:-60} poll find_new window "${1:-}" || fail "no new window${1:+ \"$1\"} came"; }
wait_new_popup() { limit=15 poll find_new popup || fail "no menu came"; }

gone() { ! is_shown "$1"; }
wait_gone() { limit=${2:-30} poll gone "$1" || fail "window $1 ($(window_name "$1")) did not close"; }

# No please-wait window on the screen: what the program asks the service has been answered.
no_wait_window() {
  local id wait_caption
  wait_caption=$(text 245)
  for id in $(manager_windows); do
    [ "$(window_name "$id")" != "$wait_caption" ] || return 1
  done
}
wait_for_service() { limit=60 poll no_wait_window || fail "a please-wait window stayed up"; }

# Gives `$1` the keyboard: the window manager activates it, and the keys go to its focus widget.
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
focus_window() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  limit=10 poll is_active "$1" || fail "window $1 ($(window_name "$1")) did not take the focus"
}
# The pointer rests in a corner where no window is, so that no tooltip or hover shows in a picture.
park_pointer() { xdotool mousemove 0 799; }

keys() {
  focus_window "$1"
  shift
  xdotool key --delay 60 "$@"
}

# A picture of window `$1` with its frame into file `$2`. A popup (a menu, the balloon) is cut out of the
# screen instead: the balloon is shaped, and outside its shape the window itself holds nothing.
grab() {
  local id=$1 file=$2 geometry
  # shellcheck disable=SC2054  # the commas belong to the one option
  local options=(-silent -strip -define png:exclude-chunks=date,time)
  # The timeout: import waits for a click when the window goes meanwhile.
  if is_override "$id"; then
    geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
      /Width:/ { w = $2 } /Height:/ { h = $2 } END { printf "%dx%d+%d+%d", w, h, x, y }')
    timeout 10 import "${options[@]}" -window root -crop "$geometry" +repage "$file" 2>>"$work/import.log"
  else
    timeout 10 import "${options[@]}" -window "$id" -frame "$file" 2>>"$work/import.log"
  fi
}

# Whether two pictures of a window are the same but for a blinking text cursor: at most 60 pixels apart
# (a cursor is some 20; the frame's icon, drawn a moment after the window, some 200).
same_picture() {
  local pixels
  pixels=$(compare -metric AE "$1" "$2" null: 2>&1) || true
  [[ $pixels =~ ^[0-9]+$ ]] && [ "$pixels" -le 60 ]
}

# Saves a picture of window `$1`, with its frame, as OUTDIR/<language>-<name>.png. The window is taken
# once it has painted and the window manager has drawn its frame and icon: when three pictures in a
# row, half a second in all, are the same. One that never rests (a busy progress bar) is taken as it is
# after `$3` tries (default 30, some 8 s).
shoot() {
  local id=$1 name=$2 tries=${3:-30} i same=0
  local file="$outdir/$lang-$name.png"
  rm -f -- "$work/previous.png"
  for ((i = 0; i < tries; i++)); do
    is_shown "$id" || fail "window $id went before its picture $name was taken"
    grab "$id" "$work/shot.png" || fail "import could not take window $id"
    if [ -f "$work/previous.png" ] && same_picture "$work/shot.png" "$work/previous.png"; then
      same=$((same + 1))
      [ "$same" -lt 2 ] || break
    else
      same=0
    fi
    mv -f -- "$work/shot.png" "$work/previous.png"
    sleep 0.25
  done
  [ -f "$work/shot.png" ] || mv -f -- "$work/previous.png" "$work/shot.png"
  optipng -quiet -o2 "$work/shot.png"
  mv -f -- "$work/shot.png" "$file"
  echo "  $lang-$name.png   $(window_name "$id")"
}

# Waits until window `$1` shows something else than the picture in file `$2` (a QR code that expires).
differs_from() { grab "$1" "$work/now.png" && ! cmp -s "$work/now.png" "$2"; }

# Where window `$1` shows colour `$2`, as "x y" relative to the window: "highlight" finds the first
# band of rows a third filled with the selection's blue (the selected row of a list), "link" the middle
# of what is drawn in the link colour (a pure blue).
find_colour() {
  timeout 10 import -silent -window "$1" -depth 8 ppm:"$work/window.ppm" 2>>"$work/import.log" || return 1
  python3 - "$work/window.ppm" "$2" <<'EOF'
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
# P6 header: magic, width, height, maximum, each followed by white space.
fields, offset = [], 0
while len(fields) < 4:
    while data[offset:offset + 1].isspace():
        offset += 1
    start = offset
    while not data[offset:offset + 1].isspace():
        offset += 1
    fields.append(data[start:offset])
offset += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[offset:]
if sys.argv[2] == "link":
    def wanted(r, g, b):
        return b > 200 and r < 80 and g < 80
    least = 3
else:
    def wanted(r, g, b):
        return b > 150 and b - r > 100
    least = width // 3
rows = []
for y in range(height):
    line = pixels[y * width * 3:(y + 1) * width * 3]
    xs = [x for x in range(width) if wanted(line[3 * x], line[3 * x + 1], line[3 * x + 2])]
    if len(xs) >= least:
        rows.append((y, xs[0], xs[-1]))
if not rows:
    sys.exit(1)
band = [rows[0]]
for row in rows[1:]:
    if row[0] != band[-1][0] + 1:
        break
    band.append(row)
y = (band[0][0] + band[-1][0]) // 2
left, right = min(r[1] for r in band), max(r[2] for r in band)
x = left + (right - left) // (2 if sys.argv[2] == "link" else 4)
print(x, y)
EOF
}

# The credentials in the saved list and the certificates in the user's store: the first
# synchronisation is over when both hold every credential.
synchronised() {
  local saved stored
  saved=$({ openssl enc -d -des-ede -K "$key_hex" -base64 -A -in "$work/data/HaldenManager.cfg" 2>/dev/null || true; } |
    awk '{ n += gsub(/"agreementUUID"/, "") } END { print n + 0 }')
  stored=$({ find "$work/stores/user/My" -maxdepth 1 -name '*.json' 2>/dev/null || true; } | awk 'END { print NR }')
  [ "$saved" -eq "$credential_count" ] && [ "$stored" -eq "$credential_count" ]
}

# The service has been asked for the user's credentials (the please-wait window is up from before the
# request until its answer).
credentials_asked() {
  control GET /requests | python3 -c '
import json, sys
requests = json.load(sys.stdin)["requests"]
sys.exit(0 if any(r["path"].endswith("/credentials/list") for r in requests) else 1)'
}

main_window=
is_main_window() {
  local id
  for id in $(manager_windows); do
    if [ "$(window_name "$id")" = "$(text 1) | $owner_name" ]; then
      main_window=$id
      return 0
    fi
  done
  return 1
}

login_dialog=
is_login_dialog() {
  local id
  for id in $(manager_windows); do
    # The main window before the sign-in carries the same caption: the role tells them apart.
    if ! is_override "$id" && [ "$(window_role "$id")" = login ]; then
      login_dialog=$id
      return 0
    fi
  done
  return 1
}

# The approval the service holds open for the user, as "id"; empty when none.
pending_approval() {
  control GET /approvals | python3 -c '
import json, sys
approvals = json.load(sys.stdin)["approvals"]
print(approvals[0]["id"] if approvals else "")'
}
has_approval() { [ -n "$(pending_approval)" ]; }
open_qr_code() {
  control GET /qr | python3 -c '
import json, sys
codes = json.load(sys.stdin)["qrCodes"]
print(codes[0]["qrCodeUUID"] if codes else "")'
}
has_qr_code() { [ -n "$(open_qr_code)" ]; }

# Answers the question ("do you want to ...?") and the notes ("a code has been sent") that come before a
# dialog with their default button, until window `found` is the dialog.
past_boxes() {
  local box
  while [ "$(window_name "$found")" = "$(text 90)" ] || [ "$(window_name "$found")" = "$(text 92)" ]; do
    box=$found
    remember_windows
    keys "$box" Return
    wait_new_window
  done
}

# Opens the credential menu on the selected row (the menu key, as a keyboard user does) and picks its
# item `$1` (1 to 4).
credential_command() {
  local item=$1 downs=()
  remember_windows
  keys "$main_window" Menu
  wait_new_popup
  local menu=$found
  if [ "$item" -eq 1 ] && [ -n "${2:-}" ]; then
    shoot "$menu" "$2"
  fi
  for ((i = 0; i < item; i++)); do downs+=(Down); done
  xdotool key --delay 60 "${downs[@]}" Return
  wait_gone "$menu"
}

# --- One round: every window in one language --------------------------------------------------------------

round() {
  lang=$1
  local lang_id=$2
  echo "$lang ($lang_id):"
  control POST /reset >/dev/null || fail "the service did not reset"
  fresh_world "$lang_id"
  step=login
  park_pointer
  start_manager
  limit=60 poll is_login_dialog || fail "no login dialog"
  focus_window "$login_dialog"
  shoot "$login_dialog" login

  # The settings window of the login dialog: its button follows the user-name field.
  step=settings
  remember_windows
  keys "$login_dialog" Tab space
  wait_new_window
  local settings=$found
  shoot "$settings" settings-service
  keys "$settings" ctrl+Tab
  shoot "$settings" settings-proxy
  keys "$settings" Escape
  wait_gone "$settings"

  # The QR sign-in: the please-wait window while the code is asked for (the service holds its answer back
  # a moment), the code, and the code once it has expired.
  step=qr
  control POST /faults '{"operation":"qrCode/sendRequest","count":1,"delayMs":5000}' >/dev/null
  remember_windows
  keys "$login_dialog" shift+Tab shift+Tab shift+Tab shift+Tab Down
  wait_new_window "$(text 245)" 15
  shoot "$found" please-wait 4
  wait_for_service
  limit=15 poll has_qr_code || fail "no QR code was asked for"
  shoot "$login_dialog" login-qr
  # Raw, as the pictures it is compared with (optipng has rewritten the saved one).
  grab "$login_dialog" "$work/qr.png" || fail "import could not take the login dialog"
  control POST "/qr/$(open_qr_code)/expire" >/dev/null || fail "the QR code could not be expired"
  # The dialog polls every 5 seconds.
  limit=20 poll differs_from "$login_dialog" "$work/qr.png" || fail "the QR code did not turn to expired"
  shoot "$login_dialog" login-qr-expired

  # Back to the password: the user name, then the password prompt.
  step=password
  keys "$login_dialog" Up
  keys "$login_dialog" Tab Tab Tab
  xdotool type --delay 30 "$user_name"
  remember_windows
  xdotool key Return
  wait_new_window
  local prompt=$found
  focus_window "$prompt"
  shoot "$prompt" password
  # OK with no password: the error box.
  step='message-box-error'
  remember_windows
  keys "$prompt" Return
  wait_new_window
  shoot "$found" message-box-error
  keys "$found" Return
  wait_gone "$found"

  # The password reset: the link under the field, its question, the code sent, the reset dialog.
  step='reset-password'
  local link
  link=$(find_colour "$prompt" link) || fail "no link in the password prompt"
  remember_windows
  # shellcheck disable=SC2086  # "x y"
  xdotool mousemove --window "$prompt" $link click 1
  park_pointer
  wait_new_window
  shoot "$found" message-box-question
  remember_windows
  keys "$found" Return
  wait_new_window
  shoot "$found" message-box-information
  remember_windows
  keys "$found" Return
  wait_new_window
  local reset=$found
  shoot "$reset" reset-password
  keys "$reset" Escape
  wait_gone "$reset"

  # The sign-in by approval, without a password: the approval window with its verification code, then
  # the approval on the phone signs in.
  step=approval
  remember_windows
  keys "$login_dialog" Return
  wait_new_window
  prompt=$found
  remember_windows
  keys "$prompt" shift+Tab shift+Tab shift+Tab space
  wait_new_window
  local approval=$found
  limit=30 poll has_approval || fail "no approval request reached the service"
  shoot "$approval" approval 6
  control POST "/approvals/$(pending_approval)/approve" >/dev/null || fail "the approval failed"

  # The main window, once the first synchronisation has filed both credentials.
  step=main
  limit=60 poll is_main_window || fail "no main window for $owner_name"
  limit=60 poll synchronised || fail "the credentials were not synchronised"
  wait_for_service
  # The expiry balloon of the EC credential comes up over the tray.
  balloon=
  find_balloon() {
    local id
    for id in $(manager_windows); do
      if is_override "$id" && [ "$(xwininfo -id "$id" | awk '/Height:/ { print $2 }')" -gt 30 ]; then
        balloon=$id
        return 0
      fi
    done
    return 1
  }
  if limit=15 poll find_balloon; then
    shoot "$balloon" tray-balloon
    xdotool mousemove --window "$balloon" 20 20 click 1
    park_pointer
    wait_gone "$balloon"
  else
    log "$lang: no expiry balloon came"
  fi
  focus_window "$main_window"
  shoot "$main_window" main-credentials
  # From the list through the details to "Hide Details", and back.
  keys "$main_window" Tab Tab space
  shoot "$main_window" main-credentials-no-details
  keys "$main_window" space shift+Tab shift+Tab

  # The certificate viewer: a double click on the selected row.
  step=certificate
  local position
  position=$(find_colour "$main_window" highlight) || fail "no selected row in the credentials list"
  remember_windows
  # shellcheck disable=SC2086  # "x y"
  xdotool mousemove --window "$main_window" $position click --repeat 2 --delay 80 1
  park_pointer
  wait_new_window
  local viewer=$found
  shoot "$viewer" certificate-general
  keys "$viewer" ctrl+Tab
  shoot "$viewer" certificate-details
  keys "$viewer" ctrl+Tab
  shoot "$viewer" certificate-path
  keys "$viewer" Escape
  wait_gone "$viewer"

  # The credential menu and its dialogs, on the first credential.
  step='change-passphrase'
  credential_command 1 credential-menu
  wait_new_window
  past_boxes
  shoot "$found" change-passphrase
  keys "$found" Escape
  wait_gone "$found"

  step='reset-passphrase'
  credential_command 2
  wait_new_window
  past_boxes
  shoot "$found" reset-passphrase
  keys "$found" Escape
  wait_gone "$found"

  # The new address, then the dialog of the two codes the service has sent.
  step='change-authorization-email'
  credential_command 3
  wait_new_window
  local contact=$found
  shoot "$contact" change-authorization-email
  focus_window "$contact"
  xdotool type --delay 30 "$new_email"
  remember_windows
  xdotool key Return
  wait_new_window
  past_boxes
  shoot "$found" change-authorization-email-codes
  keys "$found" Escape
  wait_gone "$found"

  step='change-authorization-phone'
  credential_command 4
  wait_new_window
  shoot "$found" change-authorization-phone
  keys "$found" Escape
  wait_gone "$found"
  wait_for_service

  # The other pages: the account holder (asked of the service at its first showing), the settings tree
  # and its account management tabs.
  step='account-holder'
  keys "$main_window" ctrl+Tab
  wait_for_service
  focus_window "$main_window"
  shoot "$main_window" main-account-holder
  step='settings-page'
  keys "$main_window" ctrl+Tab
  shoot "$main_window" main-settings
  keys "$main_window" Down
  shoot "$main_window" main-settings-password
  keys "$main_window" Tab Right
  shoot "$main_window" main-settings-email
  keys "$main_window" Right
  shoot "$main_window" main-settings-language

  # The window's menu, and the About box through it.
  step=about
  remember_windows
  xdotool mousemove --window "$main_window" 20 10 click 1
  wait_new_popup
  local menu=$found
  shoot "$menu" main-menu
  remember_windows
  xdotool key --delay 60 Down Down Return
  wait_new_window
  local about=$found
  shoot "$about" about
  keys "$about" Escape
  wait_gone "$about"

  # The tray menu, and the quit question through it, answered No.
  step=tray
  local icon
  icon=$(tray_icon) || fail "no tray icon of the manager"
  remember_windows
  # shellcheck disable=SC2086  # "x y"
  xdotool mousemove $icon click 3
  park_pointer
  wait_new_popup
  menu=$found
  shoot "$menu" tray-menu
  remember_windows
  xdotool key --delay 60 Up Return
  wait_new_window
  shoot "$found" message-box-quit
  # Where the box stands over the main window: the whole screen.
  grab_screen screen-quit-question
  keys "$found" Escape
  wait_gone "$found"
  stop "$manager_pid"
  manager_pid=

  # A user without credentials, signed in with the password alone: the empty list.
  step='empty-list'
  control POST /requests/clear >/dev/null
  fresh_world "$lang_id"
  start_manager
  limit=60 poll is_login_dialog || fail "no login dialog"
  focus_window "$login_dialog"
  xdotool type --delay 30 "$empty_user"
  remember_windows
  xdotool key Return
  wait_new_window
  prompt=$found
  focus_window "$prompt"
  xdotool type --delay 30 "$empty_password"
  xdotool key Return
  owner_name=$empty_owner
  limit=60 poll is_main_window || fail "no main window for $owner_name"
  limit=60 poll credentials_asked || fail "the credentials were never asked for"
  wait_for_service
  focus_window "$main_window"
  shoot "$main_window" main-credentials-empty
  owner_name=$demo_owner

  step=end
  stop "$manager_pid"
  manager_pid=
}

# The whole screen as OUTDIR/<language>-<name>.png.
grab_screen() {
  timeout 10 import -silent -strip -define png:exclude-chunks=date,time -window root "$work/screen.png" \
    2>>"$work/import.log" || fail "import could not take the screen"
  optipng -quiet -o2 "$work/screen.png"
  mv -f -- "$work/screen.png" "$outdir/$lang-$1.png"
  echo "  $lang-$1.png   the screen"
}

# The middle of the manager's icon in the tray, "x y" on the screen.
tray_icon() {
  local id geometry
  for id in $(manager_windows); do
    geometry=$(xwininfo -id "$id")
    if [ "$(awk '/Height:/ { print $2 }' <<<"$geometry")" -le 32 ] &&
      [ "$(awk '/Width:/ { print $2 }' <<<"$geometry")" -le 32 ]; then
      awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
           /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x + int(w / 2), y + int(h / 2) }' <<<"$geometry"
      return 0
    fi
  done
  return 1
}

rm -f -- "$outdir"/failed-*.png
echo "Pictures into $outdir (display $DISPLAY, service $service_url)"
for l in $languages; do
  case $l in
    en) round en 1033 ;;
    vi) round vi 1066 ;;
    *) echo "screenshots: unknown language '$l' (en or vi)" >&2; exit 2 ;;
  esac
done
echo "Done: $(find "$outdir" -maxdepth 1 -name '*.png' | wc -l) pictures, $(du -sh "$outdir" | cut -f1)"

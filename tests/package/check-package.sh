#!/usr/bin/env bash
# Installs the Debian packages of the manager and of the local service into a scratch root and checks
# what they hold: the programs find every library they link, the resources lie where the installed
# machine settings point, the desktop entries, icons, AppStream metadata and man pages are in place
# and valid, and the installed local service starts and serves.
# Usage: tests/package/check-package.sh DEB_FOLDER
#        tests/package/check-package.sh --build-dir BUILD_DIR   (packages that tree's programs first)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
scratch=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -KILL "$service_pid" 2>/dev/null || true
  fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT

case ${1:-} in
  --build-dir)
    [ $# -eq 2 ] || { echo "usage: $0 --build-dir BUILD_DIR" >&2; exit 2; }
    debs="$scratch/debs"
    "$root/scripts/package.sh" --build-dir "$2" "$debs"
    ;;
  "" | -*) echo "usage: $0 DEB_FOLDER | --build-dir BUILD_DIR" >&2; exit 2 ;;
  *) debs=$1 ;;
esac

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_file() { # path-in-root
  [[ -f $install/$1 && -s $install/$1 ]] || fail "missing or empty: /$1"
}
# Every library a program links is found, with nothing but the system's own search path.
check_libraries() { # path-in-root
  local missing
  if ! missing=$(env -u LD_LIBRARY_PATH ldd "$install/$1" 2>&1); then
    fail "ldd cannot read /$1: $missing"
  elif grep -q 'not found' <<<"$missing"; then
    fail "/$1 links libraries that are not installed:"$'\n'"$(grep 'not found' <<<"$missing")"
  fi
}

manager_deb=$(find "$debs" -maxdepth 1 -name 'halden-manager_*.deb' | head -n 1)
service_deb=$(find "$debs" -maxdepth 1 -name 'halden-localsvc_*.deb' | head -n 1)
[ -n "$manager_deb" ] || { echo "FAIL: no halden-manager_*.deb in $debs" >&2; exit 1; }
[ -n "$service_deb" ] || { echo "FAIL: no halden-localsvc_*.deb in $debs" >&2; exit 1; }
arch=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$manager_deb" Version)
for deb in "$manager_deb" "$service_deb"; do
  package=$(dpkg-deb -f "$deb" Package)
  [ "$(basename "$deb")" = "${package}_${version}_$arch.deb" ] || fail "$(basename "$deb"): not named ${package}_${version}_$arch.deb"
done

install="$scratch/root"
mkdir -p "$install"
dpkg -x "$manager_deb" "$install"
dpkg -x "$service_deb" "$install"

# The manager: program, libraries, dependencies.
[ -x "$install/usr/bin/halden-manager" ] || fail "/usr/bin/halden-manager is missing or not executable"
check_libraries usr/bin/halden-manager
# The installed program starts far enough to say its version, without a display or a session.
installed_version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u LD_LIBRARY_PATH "$install/usr/bin/halden-manager" --version 2>&1) ||
  fail "the installed halden-manager --version failed: $installed_version"
grep -q "^Halden Manager version " <<<"$installed_version" ||
  fail "the installed halden-manager --version said: $installed_version"
depends=$(dpkg-deb -f "$manager_deb" Depends)
for library in libqt6widgets6 libcpprest2.10 libssl3 libqt6svg6; do
  grep -q "\b$library\b" <<<"$depends" || fail "halden-manager does not depend on $library: $depends"
done

# The machine settings point at the installed resources and at the data folder the package makes.
conf=etc/xdg/halden-manager/machine.conf
check_file "$conf"
setting() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$install/$conf" | tail -n 1 | sed 's/[[:space:]]*$//'; }
path=$(setting Path)
data=$(setting PathData)
[ "$path" = /usr/share/halden-manager ] || fail "machine setting Path is '$path', not /usr/share/halden-manager"
[ "$data" = /var/lib/halden-manager ] || fail "machine setting PathData is '$data', not /var/lib/halden-manager"
for lng in EN VI; do
  check_file "${path#/}/lang/haldenmgr_$lng.lng"
done
[ -d "$install/${data#/}" ] || fail "the data folder $data is not in the package"
[ "$(stat -c %a "$install/${data#/}")" = 1777 ] || fail "the data folder $data is not 1777"
dpkg-deb --ctrl-tarfile "$manager_deb" | tar -xO ./conffiles >"$scratch/conffiles"
for conffile in /etc/xdg/halden-manager/machine.conf /etc/xdg/autostart/halden-manager.desktop; do
  grep -qx "$conffile" "$scratch/conffiles" || fail "$conffile is not a conffile"
done

# Desktop entry, autostart entry, icons, AppStream metadata, man page.
menu=usr/share/applications/halden-manager.desktop
autostart=etc/xdg/autostart/halden-manager.desktop
check_file "$menu"
check_file "$autostart"
desktop-file-validate "$install/$menu" "$install/$autostart" || fail "desktop-file-validate refuses the entries"
for entry in "$menu" "$autostart"; do
  exec_line=$(sed -n 's/^Exec=//p' "$install/$entry")
  [ -x "$install/usr/bin/${exec_line%% *}" ] || fail "$entry starts '${exec_line%% *}', which is not in /usr/bin"
  grep -qx 'Icon=halden-manager' "$install/$entry" || fail "$entry does not show the halden-manager icon"
done
# The menu shows the window; the session's start goes into the tray.
grep -qx 'Exec=halden-manager' "$install/$menu" || fail "$menu does not start the program as it is"
grep -qx 'Exec=halden-manager --tray' "$install/$autostart" || fail "$autostart does not start into the tray"
check_file usr/share/icons/hicolor/scalable/apps/halden-manager.svg
for size in 16 22 24 32 48 64 128 256; do
  png=usr/share/icons/hicolor/${size}x$size/apps/halden-manager.png
  check_file "$png"
  if [ -f "$install/$png" ]; then
    # PNG header, then the IHDR width and height as 32-bit big-endian numbers.
    read -r width height < <(od -An -tu1 -j16 -N8 "$install/$png" |
      awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ $width == "$size" && $height == "$size" ]] || fail "$png is ${width}x$height"
  fi
done
metainfo=$(find "$install/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null | head -n 1)
if [ -z "$metainfo" ]; then
  fail "no AppStream metadata in /usr/share/metainfo"
else
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"
  grep -q "<launchable type=\"desktop-id\">halden-manager.desktop</launchable>" "$metainfo" ||
    fail "the AppStream metadata does not launch halden-manager.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream metadata does not list release $version"
fi
for page in halden-manager halden-localsvc; do
  check_file "usr/share/man/man1/$page.1.gz"
  if [ -f "$install/usr/share/man/man1/$page.1.gz" ]; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$install/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page.1 has warnings: $warnings"
  fi
done
for package in halden-manager halden-localsvc; do
  check_file "usr/share/doc/$package/copyright"
done

# The local service: program, libraries, and the installed program serves with the installed scenario.
[ -x "$install/usr/bin/halden-localsvc" ] || fail "/usr/bin/halden-localsvc is missing or not executable"
check_libraries usr/bin/halden-localsvc
scenario=usr/share/halden-localsvc/scenarios/demo.json
check_file "$scenario"
if [ -x "$install/usr/bin/halden-localsvc" ] && [ -f "$install/$scenario" ]; then
  log="$scratch/localsvc.log"
  "$install/usr/bin/halden-localsvc" --listen 127.0.0.1:0 --scenario "$install/$scenario" >"$log" 2>&1 &
  service_pid=$!
  # The phone page is the last line it prints once it listens; a service that dies ends the wait.
  until grep -qs '^phone page: ' "$log" || ! kill -0 "$service_pid" 2>/dev/null; do
    sleep 0.1
  done
  if grep -qs '^phone page: ' "$log"; then
    url=$(sed -n 's/^listening on //p' "$log" | head -n 1)
    [[ $url == http://127.0.0.1:*/pellin/v1 ]] || fail "the installed service listens on '$url'"
    kill -TERM "$service_pid"
    wait "$service_pid" || fail "the installed service did not end cleanly on SIGTERM"
  else
    wait "$service_pid" || true
    fail "the installed service stopped at start:"$'\n'"$(cat "$log")"
  fi
  service_pid=
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed: $(basename "$manager_deb") $(basename "$service_deb")"

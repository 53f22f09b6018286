#!/usr/bin/env bash
# Builds a Release tree and writes the Debian packages of the manager and of the local signing service,
# then checks them with desktop-file-validate, appstreamcli and lintian.
# Usage: scripts/package.sh [--build-dir DIR] [OUTDIR]
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/package.sh [--build-dir DIR] [--help] [OUTDIR]

Builds halden-manager and halden-localsvc in Release mode with all of Debian's hardening flags
(in build-package/) and writes into OUTDIR (default build-package/):

  halden-manager_<version>_<arch>.deb    the manager, its resources, menu and autostart entries,
                                          icons, AppStream metadata, man page, machine settings
  halden-localsvc_<version>_<arch>.deb   the local stand-in of the signing service

The desktop entries and the AppStream metadata are validated, and lintian checks both packages;
any error or warning fails the script.

  --build-dir DIR   package the programs of an existing build tree instead of building one (both
                    targets must be built there)
  --help            this text

Exit status: 0 when both packages are written and clean; 1 otherwise; 2 on a wrong option.
EOF
}

build_dir=
out_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir)
      [ $# -ge 2 ] || { echo "package: --build-dir needs a folder" >&2; exit 2; }
      build_dir=$2
      shift 2
      ;;
    --help | -h) usage; exit 0 ;;
    -*) echo "package: unknown option: $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$out_dir" ] || { echo "package: more than one output folder" >&2; exit 2; }
      out_dir=$1
      shift
      ;;
  esac
done

# Relative folders are taken from where the script was started.
absolute() { if [[ $1 == /* ]]; then echo "$1"; else echo "$PWD/$1"; fi; }
[ -z "$build_dir" ] || build_dir=$(absolute "$build_dir")
[ -z "$out_dir" ] || out_dir=$(absolute "$out_dir")

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
cd "$root"
bash scripts/install-deps.sh

# 1. The programs.
if [ -z "$build_dir" ]; then
  build_dir="$root/build-package"
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHALDEN_BUILD_TESTS=OFF -DHALDEN_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  cmake --build "$build_dir" --target halden-manager halden-localsvc
fi
manager_bin="$build_dir/app/halden-manager"
service_bin="$build_dir/tools/localsvc/halden-localsvc"
for program in "$manager_bin" "$service_bin"; do
  if [ ! -x "$program" ]; then
    echo "package: $program is missing; build it first" >&2
    exit 1
  fi
done
[ -n "$out_dir" ] || out_dir="$root/build-package"
mkdir -p "$out_dir"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "package: no project version in $build_dir/CMakeCache.txt" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
# The date of the last commit, so that the same tree gives the same packages.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch
maintainer="Halden Manager developers <halden-manager@tarnwell.example>"

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
umask 022

# 2. What both packages hold alike.
add_file() { # mode source destination
  install -D -m "$1" "$2" "$3"
}
add_program() { # source destination
  install -D -m 0755 "$1" "$2"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$2"
}
add_text() { # source destination: with the version and the date filled in
  mkdir -p "$(dirname "$2")"
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date -u -d "@$epoch" +%Y-%m-%d)/g" "$1" >"$2"
  chmod 0644 "$2"
}
add_man_page() { # source package-root
  local page
  page="$2/usr/share/man/man1/$(basename "$1").gz"
  mkdir -p "$(dirname "$page")"
  sed -e "s/@VERSION@/$version/g" "$1" | gzip -9n >"$page"
  chmod 0644 "$page"
}
add_doc() { # package package-root
  local doc="$2/usr/share/doc/$1"
  add_file 0644 packaging/copyright "$doc/copyright"
  cat >"$work/changelog" <<EOF
halden-manager ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(date -u -R -d "@$epoch")
EOF
  gzip -9n <"$work/changelog" >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  if [ -s "packaging/lintian/$1" ]; then
    add_file 0644 "packaging/lintian/$1" "$2/usr/share/lintian/overrides/$1"
  fi
}
# The libraries the programs link, as dependencies on the packages that hold them.
shlib_depends() { # package program..., relative to the work folder
  local package=$1
  shift
  printf 'Source: halden-manager\n\nPackage: %s\nArchitecture: any\n' "$package" >"$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O "$@") | sed -n 's/^shlibs:Depends=//p'
}
write_control() { # package package-root depends description...
  local package=$1 pkgroot=$2 depends=$3
  shift 3
  mkdir -p "$pkgroot/DEBIAN"
  (cd "$pkgroot" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum) >"$pkgroot/DEBIAN/md5sums"
  {
    echo "Package: $package"
    echo "Source: halden-manager"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$pkgroot" | cut -f1)"
    echo "Depends: $depends"
    echo "Section: utils"
    echo "Priority: optional"
    echo "Homepage: https://tarnwell.example/"
    printf '%s\n' "$@"
  } >"$pkgroot/DEBIAN/control"
  chmod 0644 "$pkgroot/DEBIAN/control" "$pkgroot/DEBIAN/md5sums"
}

# 3. The manager.
pkg="$work/debian/halden-manager"
mkdir -p "$pkg/DEBIAN"  # where dpkg-shlibdeps finds the root of the package
add_program "$manager_bin" "$pkg/usr/bin/halden-manager"
for lng in resources/lang/haldenmgr_*.lng; do
  add_file 0644 "$lng" "$pkg/usr/share/halden-manager/lang/$(basename "$lng")"
done
add_file 0644 packaging/machine.conf "$pkg/etc/xdg/halden-manager/machine.conf"
add_file 0644 packaging/halden-manager.desktop "$pkg/usr/share/applications/halden-manager.desktop"
add_file 0644 packaging/halden-manager-autostart.desktop "$pkg/etc/xdg/autostart/halden-manager.desktop"
add_text packaging/halden-manager.metainfo.xml "$pkg/usr/share/metainfo/example.tarnwell.HaldenManager.metainfo.xml"
icons="$pkg/usr/share/icons/hicolor"
add_file 0644 resources/icons/app.svg "$icons/scalable/apps/halden-manager.svg"
for size in 16 22 24 32 48 64 128 256 512; do
  # The small sizes take the tray's silhouette, drawn for them.
  source=resources/icons/app.svg
  [ "$size" -gt 24 ] || source=resources/icons/app-small.svg
  mkdir -p "$icons/${size}x$size/apps"
  rsvg-convert -w "$size" -h "$size" -o "$icons/${size}x$size/apps/halden-manager.png" "$source"
  chmod 0644 "$icons/${size}x$size/apps/halden-manager.png"
done
add_man_page packaging/halden-manager.1 "$pkg"
add_doc halden-manager "$pkg"
# The data folder of the machine settings: every user of the machine may create the configuration file
# there (0600, its owner's alone); the sticky bit keeps users from removing each other's files.
mkdir -p "$pkg/var/lib/halden-manager"
chmod 1777 "$pkg/var/lib/halden-manager"
write_control halden-manager "$pkg" "$(shlib_depends halden-manager debian/halden-manager/usr/bin/halden-manager), libqt6svg6" \
  "Description: desktop manager of a remote signing service" \
  " Halden Manager signs the user in to the remote signing service (password," \
  " approval on the phone app, or a QR code), keeps the service's tokens fresh," \
  " places the user's signing certificates in the certificate stores that the" \
  " signing provider's key containers are bound to, offers the account and" \
  " credential operations of the service, lives in the tray and shows notices."
printf '/etc/xdg/autostart/halden-manager.desktop\n/etc/xdg/halden-manager/machine.conf\n' >"$pkg/DEBIAN/conffiles"
chmod 0644 "$pkg/DEBIAN/conffiles"

# 4. The local signing service.
svc="$work/debian/halden-localsvc"
mkdir -p "$svc/DEBIAN"
add_program "$service_bin" "$svc/usr/bin/halden-localsvc"
add_file 0644 tools/localsvc/scenarios/demo.json "$svc/usr/share/halden-localsvc/scenarios/demo.json"
add_man_page packaging/halden-localsvc.1 "$svc"
add_doc halden-localsvc "$svc"
write_control halden-localsvc "$svc" "$(shlib_depends halden-localsvc debian/halden-localsvc/usr/bin/halden-localsvc)" \
  "Description: local stand-in of the Halden remote signing service" \
  " halden-localsvc serves every operation of the remote signing service that" \
  " Halden Manager uses, on one machine, with a phone page that approves" \
  " sign-ins and shows the one-time codes it sends. It is meant for" \
  " demonstrations and tests, never for real keys."

# 5. Checks of the files, the packages, and the checks of the packages.
desktop-file-validate "$pkg/usr/share/applications/halden-manager.desktop" \
  "$pkg/etc/xdg/autostart/halden-manager.desktop"
appstreamcli validate --no-net --explain "$pkg/usr/share/metainfo/example.tarnwell.HaldenManager.metainfo.xml"

debs=()
for package in halden-manager halden-localsvc; do
  deb="$out_dir/${package}_${version}_$arch.deb"
  dpkg-deb --root-owner-group -Zxz --build "$work/debian/$package" "$deb"
  debs+=("$deb")
done
lintian --fail-on error,warning --display-info "${debs[@]}"
echo "package: wrote ${debs[*]}"

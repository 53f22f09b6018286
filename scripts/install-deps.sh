#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when they are missing.
# As root it installs them; otherwise it prints the apt-get line to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache python3
  libcpprest-dev libssl-dev openssl
  qt6-base-dev qt6-wayland libqt6svg6 libqrencode-dev zlib1g-dev
  xvfb trayer xdotool x11-utils
  openbox imagemagick optipng x11-xserver-utils curl
  libgtest-dev libbenchmark-dev tinyproxy
  clang libclang-rt-dev clang-format git
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin man-db
)

# One query for all of them: the demo runs this at every start.
declare -A state=()
while read -r name abbreviation; do
  state[$name]=$abbreviation
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  # "ii": wanted and installed, without errors
  if [ "${state[$p]:-}" != "ii" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

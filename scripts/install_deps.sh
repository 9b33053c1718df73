#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Does nothing when all of them are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git zip unzip
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libgtk-3-dev
  firebird3.0-server firebird-dev
  libusb-1.0-0-dev libftdi1-dev libbluetooth-dev libasound2-dev
  xvfb xauth libx11-dev openbox
  gettext libglib2.0-dev python3-pyftpdlib
)

# One dpkg-query for all of them (one call per package costs seconds on
# every start).
declare -A installed=()
while read -r want ok state name; do
  if [ "$want $ok $state" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config dpkg-dev ccache lld
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6sql6-sqlite libqt6svg6 libsqlite3-dev
  libgl1-mesa-dev
  fonts-wqy-microhei
  libmodbus-dev mbpoll python3-pymodbus python3-serial python3-serial-asyncio socat
  xvfb xauth imagemagick
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

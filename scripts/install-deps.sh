#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjack-jackd2-dev jackd2
  libavahi-client-dev
  iproute2 procps
  xvfb xauth trayer xdotool x11-utils imagemagick libx11-dev
  srecord gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi
  clang libclang-rt-14-dev clang-format
  pipewire pipewire-bin wireplumber pipewire-jack
  dpkg-dev file lintian desktop-file-utils appstream man-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to enable real-time priority; the answer does not matter for the dummy backend.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | debconf-set-selections
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The network MIDI lab test's peer runs on the public npm package "rtpmidi" (tests/rtpmidi).
# A machine whose Node.js already brings npm keeps it: Debian's npm conflicts with such builds.
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends nodejs npm
fi
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -d "$root/tests/rtpmidi/node_modules/rtpmidi" ]]; then
  echo "Installing the npm package rtpmidi for the network MIDI tests"
  npm install --prefix "$root/tests/rtpmidi" --no-audit --no-fund --no-save
fi

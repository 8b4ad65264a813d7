#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Safe to run again.
set -euo pipefail

# The system's own apt jobs (the daily update) may hold dpkg's lock for a while: wait for it.
apt_wait=(-o DPkg::Lock::Timeout=600)

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjack-jackd2-dev jackd2
  libavahi-client-dev avahi-daemon avahi-utils dbus-daemon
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
  # Installing a daemon must not start it here: avahi-daemon would announce this machine on its
  # network. The tests start their own, inside lab sessions.
  no_services=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    no_services=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$no_services"
    chmod +x "$no_services"
    trap 'rm -f "$no_services"' EXIT
  fi
  apt-get "${apt_wait[@]}" update -q
  apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
  [[ -z $no_services ]] || rm -f "$no_services"
fi

# The network MIDI lab test's peer runs on the public npm package "rtpmidi" (tests/rtpmidi).
# A machine whose Node.js already brings npm keeps it: Debian's npm conflicts with such builds.
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get "${apt_wait[@]}" install -y -q --no-install-recommends nodejs npm
fi
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ ! -d "$root/tests/rtpmidi/node_modules/rtpmidi" ]]; then
  echo "Installing the npm package rtpmidi for the network MIDI tests"
  npm install --prefix "$root/tests/rtpmidi" --no-audit --no-fund --no-save
fi

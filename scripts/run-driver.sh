#!/usr/bin/env bash
# Runs the driver for real, on this computer's own network: it broadcasts on every network
# interface to find consoles and talks to them on UDP port 1212. Builds it first if needed and
# makes sure a JACK server runs, so that the console's MIDI ports can appear (start your own
# JACK server first, with your sound card, to use the ports from your DAW; otherwise this
# starts one with the dummy backend and stops it when the driver ends).
#
#   run-driver.sh
#
# To try the driver without a console or without touching your network, use scripts/demo.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

driver=build/app/kvnet-driver
if [[ ! -x $driver ]]; then
  [[ -f build/CMakeCache.txt ]] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --parallel "$(nproc)" --target kvnet-driver
fi

[[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] || { echo "run-driver.sh: needs a desktop session (no DISPLAY)" >&2; exit 1; }

jack_pid=
if [[ "$(jack_wait --check 2>/dev/null)" != running ]]; then
  echo "No JACK server runs; starting one with the dummy backend (no audio)."
  JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
  jack_pid=$!
  jack_wait --wait --timeout 20 >/dev/null 2>&1 || { echo "run-driver.sh: JACK did not start" >&2; exit 1; }
fi
stop_jack() { [[ -z $jack_pid ]] || { kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null; } || true; }
trap stop_jack EXIT

"$driver"

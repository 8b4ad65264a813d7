#!/usr/bin/env bash
# The real kvnet-driver, headless, with PipeWire as the JACK server and a connected console
# echoing MIDI: the graph's period goes 256 → 64 → 256 while MIDI flows both ways, and what comes
# back comes in order at every period; then PipeWire (daemon and session manager) stops and
# starts again under the connected console, and the same ports come back and carry MIDI both
# ways. The PipeWire is the test's own, so that it can stop it; the session's jackd is left alone.
# Every message arriving is checked under jackd (tst_JackServerFollowing): PipeWire drops some
# MIDI between any two JACK clients here, so losses are only counted.
#
#   pipewire_server_e2e.sh DRIVER SIMULATOR MIDI-CHECKER ARTIFACTS
set -uo pipefail

(($# == 4)) || { echo "usage: pipewire_server_e2e.sh DRIVER SIMULATOR MIDI-CHECKER ARTIFACTS" >&2; exit 2; }
driver=$1 simulator=$2 checker=$3 artifacts=$4
driver_address=10.68.0.1
serials=(PW00000001)
addresses=(10.68.0.100)
models=(KDX4410)
shown_models=(KDX4410)
lan=pw

show_logs() {
  echo "== console log"; tail -n 20 "$artifacts/console0.log"
  for log in "$artifacts"/midi-check-*.log; do [[ -e $log ]] && { echo "== $log"; cat "$log"; }; done
  echo "== driver output"; cat "$artifacts/driver.out"
  echo "== driver log"; tail -n 20 "$artifacts/driver.log"
  echo "== pipewire log"; tail -n 20 "$artifacts/pipewire.log"
  echo "== wireplumber log"; tail -n 20 "$artifacts/wireplumber.log"
  echo "== JACK ports"; timeout 5 jack_lsp 2>&1
}
source "$(dirname "$0")/e2e-common.sh"
source "$(dirname "$0")/headless-common.sh"
source "$here/../../scripts/lab-pipewire.sh"
pipewire_available || skip "PipeWire or its JACK library is not installed"
settings="$XDG_CONFIG_HOME/Tessaly/KvNet Driver.conf"

start_pipewire() { pipewire_start "$artifacts/pipewire" "$artifacts" || fail "PipeWire did not start"; }
driver_ports() { jack_lsp 2>/dev/null | grep '^KvNet Driver:' | sort; }
driver_ports_open() { (($(driver_ports | wc -l) == 4)); }
driver_alive() { kill -0 "$driver_pid" 2>/dev/null; }
console_midi() { grep -c "^event rx midi from $driver_address" "$artifacts/console0.log"; }
console_midi_more() { (($(console_midi) > $1)); }
connected_count() { grep -cxF "$(status_line 0 Connected)" "$artifacts/driver.out"; }
connected_more() { (($(connected_count) > $1)); }
periods_went() { [[ "$(sed -n 's/^period //p' "$artifacts/midi-check-$1.log" | paste -sd' ')" == "$2" ]]; }

# start_checker NAME: a DAW sending mixed MIDI through both of the console's ports, which echoes
# it, and checking what comes back (kvnet-bench-soak), until stop_checker. PipeWire itself drops
# MIDI between JACK clients now and then (a plain pass-through client in the driver's place
# loses some too), so losses are counted, not failed; what comes back must come in order,
# neither twice nor altered.
start_checker() {
  "$checker" --ports 2 --seconds 120 --rate 1500 --note-offs-equal yes --loss-allowed yes \
    >"$artifacts/midi-check-$1.log" 2>&1 &
  checker_pid=$!
}
# stop_checker NAME WHEN: MIDI came back on both ports, in order.
stop_checker() {
  kill -TERM "$checker_pid"
  wait "$checker_pid" || fail "MIDI came back out of order, altered or not at all $2"
  checker_pid=
  grep '^port' "$artifacts/midi-check-$1.log"
}
# came_back_at NAME PERIOD: the DAW got MIDI back on both ports while the period was PERIOD.
came_back_at() {
  (($(grep -c "^port \".*\" back at period $2: [1-9]" "$artifacts/midi-check-$1.log") == 2)) ||
    fail "no MIDI came back to the DAW at period $2"
}
# A hundred more datagrams of MIDI from the driver at the console, from now on.
console_gets_midi() { wait_for 15 "MIDI at the console $1" console_midi_more "$(($(console_midi) + 100))"; }

# change_period FRAMES PERIODS: the DAW's cycles ran at PERIODS so far, FRAMES the last, and
# MIDI reaches the console at it.
change_period() {
  pw-metadata -n settings 0 clock.force-quantum "$1" >/dev/null || fail "cannot set the period to $1"
  wait_for 10 "the periods $2" periods_went period "$2"
  console_gets_midi "at period $1"
}

"$lab" lan "$lan" "$driver_address/24" || fail "cannot make the lab LAN"
start_console 0 --keepalive 2
mkdir -p "$(dirname "$settings")"
printf '[Connected%%20Devices]\n0\\Device%%20ID=1\n0\\Manufacturer%%20ID=0\n0\\Serial=%s\n' \
  "${serials[0]}" >"$settings"
start_pipewire
start_headless
wait_for 15 "the console connected" driver_printed 0 Connected
wait_for 10 "the console's ports" driver_ports_open
wait_for 5 "PipeWire to list the driver's ports" \
  bash -c 'pw-link -o | grep -qxF "KvNet Driver:KDX4410 Control Surface (capture)"'
driver_ports >"$artifacts/ports-first.txt"

step "the period goes 256 → 64 → 256 while MIDI flows both ways"
start_checker period
wait_for 15 "the DAW's first cycles" periods_went period 256
console_gets_midi "at period 256"
change_period 64 "256 64"
# Back by force too: with the force lifted (0) PipeWire keeps the period its JACK clients run at.
change_period 256 "256 64 256"
stop_checker period "while the period changed"
came_back_at period 64
came_back_at period 256

step "PipeWire stops and starts again under the connected console"
disconnects=$(console_saw 0 disconnectRequest)
connected=$(connected_count)
pipewire_stop || fail "PipeWire did not end"
wait_for 15 "the driver to show its ports waiting" driver_printed 0 "Connected, waiting for JACK"
driver_alive || fail "the driver ended with PipeWire"
start_pipewire
wait_for 15 "the console's ports again" driver_ports_open
wait_for 10 "the driver to show its ports back" connected_more "$connected"
driver_ports | diff "$artifacts/ports-first.txt" - || fail "the ports came back under other names"
start_checker restart
console_gets_midi "after the restart"
stop_checker restart "after PipeWire restarted"
console_saw_more 0 disconnectRequest "$disconnects" && fail "the driver disconnected the console"
driver_printed 0 Connected || fail "the console is no longer shown as connected"
end_driver TERM 0

echo "PASS: logs in $artifacts"

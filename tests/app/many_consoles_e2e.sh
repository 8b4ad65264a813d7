#!/usr/bin/env bash
# Sixteen consoles of one model bridged by the headless driver at once: 128 ports, each a
# capture and a playback port in JACK, every console with names of its own, and MIDI both ways
# on the ports numbered last reaching that console alone. The driver ends cleanly on SIGTERM.
#
#   many_consoles_e2e.sh DRIVER SIMULATOR ARTIFACTS
set -uo pipefail

(($# == 3)) || { echo "usage: many_consoles_e2e.sh DRIVER SIMULATOR ARTIFACTS" >&2; exit 2; }
driver=$1 simulator=$2 artifacts=$3
driver_address=10.68.0.1
count=16
serials=() addresses=() models=() shown_models=()
for ((n = 0; n < count; n++)); do
  serials+=("$(printf 'MC%08d' $((n + 1)))")
  addresses+=("10.68.0.$((100 + n))")
  models+=(KDX5512-32)
  shown_models+=("KDX5512 32ch")
done
lan=mc
last="KDX5512 #$count Control Surface 25-32"

show_logs() {
  echo "== driver output"; cat "$artifacts/driver.out"
  echo "== driver log"; tail -n 20 "$artifacts/driver.log"
  echo "== JACK ports of the driver: $(jack_lsp 2>&1 | grep -c '^KvNet Driver:')"
}
source "$(dirname "$0")/e2e-common.sh"
source "$(dirname "$0")/headless-common.sh"

all_connected() {
  local n
  for ((n = 0; n < count; n++)); do driver_printed "$n" Connected || return 1; done
}
driver_ports() { (($(jack_lsp 2>/dev/null | grep -c '^KvNet Driver:') == $1)); }

"$lab" lan "$lan" "$driver_address/24" || fail "cannot make the lab LAN"
connect_options=()
for serial in "${serials[@]}"; do connect_options+=(--connect "$serial"); done

step "sixteen KDX5512 connected at once"
for ((n = 0; n < count; n++)); do start_console "$n"; done
start_headless "${connect_options[@]}"
wait_for 60 "every console connected" all_connected
wait_for 30 "256 JACK ports" driver_ports $((count * 16))
for ((n = 2; n <= count; n++)); do
  driver_port "KDX5512 #$n Automation 1-8 (capture)" || fail "no ports numbered #$n"
done
driver_port "KDX5512 Automation 1-8 (capture)" || fail "the first console lost today's names"

step "MIDI both ways on the ports numbered last, reaching one console"
stdbuf -oL jack_midi_dump dump >"$artifacts/dump.txt" 2>&1 &
wait_for 10 "the DAW's reader" jack_port "dump:input"
jack_connect "KvNet Driver:$last (capture)" dump:input || fail "cannot read from $last"
# Every console sends a Control Change carrying its number, again at every try: a connection
# joins JACK's graph a cycle or so after jack_connect returns, and what is written before is
# lost.
every_console_sends() {
  local n
  for ((n = 0; n < count; n++)); do
    echo "midi 0 3 b0 07 $(printf '%02x' "$n")" >&"${sim_inputs[n]}"
  done
  grep -qi "b0 07" "$artifacts/dump.txt"
}
wait_for 10 "a console's MIDI at $last" every_console_sends
# Only the console behind the ports sent there; its number says which it is.
senders=$(grep -oi "b0 07 [0-9a-f][0-9a-f]" "$artifacts/dump.txt" | sort -u)
(($(wc -l <<<"$senders") == 1)) || fail "more than one console reached $last: $senders"
owner=$((16#$(awk '{ print $3 }' <<<"$senders")))

jack_midiseq seq 24000 0 64 2000 >/dev/null 2>&1 &
wait_for 10 "the DAW's writer" jack_port "seq:out"
jack_connect seq:out "KvNet Driver:$last (playback)" || fail "cannot write to $last"
wait_for 10 "the DAW's note at console $owner" \
  grep -q "^event rx midi from $driver_address stream 0 bank 3 data 90 40" "$artifacts/console$owner.log"
jack_disconnect seq:out "KvNet Driver:$last (playback)"
for ((n = 0; n < count; n++)); do
  ((n == owner)) && continue
  grep -q "data 90 40" "$artifacts/console$n.log" && fail "the note for console $owner reached console $n"
done

step "SIGTERM: every console told goodbye, status 0"
end_driver TERM $(seq 0 $((count - 1)))

echo "PASS: logs in $artifacts"

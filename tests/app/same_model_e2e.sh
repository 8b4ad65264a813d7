#!/usr/bin/env bash
# Two consoles of each of two models on one LAN, bridged by the headless driver at once: every
# console gets ports of its own (the first of a model today's names, the next "#2"), MIDI on
# each console's ports reaches that console and no other, both ways, and a restart in the
# other order gives each console the same names. Then a JACK client of another program holds
# the driver's client name: the console's line says its ports are missing.
#
#   same_model_e2e.sh DRIVER SIMULATOR ARTIFACTS
set -uo pipefail

(($# == 3)) || { echo "usage: same_model_e2e.sh DRIVER SIMULATOR ARTIFACTS" >&2; exit 2; }
driver=$1 simulator=$2 artifacts=$3
driver_address=10.67.0.1
serials=(SM00000001 SM00000002 SM00000003 SM00000004)
addresses=(10.67.0.100 10.67.0.101 10.67.0.102 10.67.0.103)
models=(KDX4410 KDX4410 KDX5512-16 KDX5512-16)
shown_models=(KDX4410 KDX4410 "KDX5512 16ch" "KDX5512 16ch")
# The control-surface port each console is checked on: a KDX5512's second bank.
ports=("KDX4410 Control Surface" "KDX4410 #2 Control Surface"
       "KDX5512 Control Surface 9-16" "KDX5512 #2 Control Surface 9-16")
banks=(0 0 1 1)
lan=sm

show_logs() {
  for n in 0 1 2 3; do
    [[ -f $artifacts/console$n.log ]] && { echo "== console $n log"; tail -n 8 "$artifacts/console$n.log"; }
  done
  echo "== driver output"; cat "$artifacts/driver.out"
  echo "== driver log"; tail -n 20 "$artifacts/driver.log"
  echo "== JACK ports"; jack_lsp 2>&1 | grep -v '^system'
}
source "$(dirname "$0")/e2e-common.sh"
source "$(dirname "$0")/headless-common.sh"

# check_console_midi N ROUND: a note from the DAW on console N's port reaches console N and no
# other; a Control Change from console N reaches the DAW on that port.
check_console_midi() {
  local n=$1 round=$2 other note
  note=$(printf '%02x' $((60 + n)))
  stdbuf -oL jack_midi_dump "dump$round$n" >"$artifacts/dump$round$n.txt" 2>&1 &
  wait_for 10 "the DAW's reader $n" jack_port "dump$round$n:input"
  jack_connect "KvNet Driver:${ports[n]} (capture)" "dump$round$n:input" ||
    fail "cannot read from ${ports[n]}"
  wait_for 10 "console $n's MIDI at ${ports[n]}" console_midi_reaches "$n" "$artifacts/dump$round$n.txt"

  jack_midiseq "seq$round$n" 24000 0 $((60 + n)) 2000 >/dev/null 2>&1 &
  wait_for 10 "the DAW's writer $n" jack_port "seq$round$n:out"
  jack_connect "seq$round$n:out" "KvNet Driver:${ports[n]} (playback)" || fail "cannot write to ${ports[n]}"
  wait_for 10 "the DAW's note at console $n" \
    grep -q "^event rx midi from $driver_address stream 0 bank ${banks[n]} data 90 $note" "$artifacts/console$n.log"
  jack_disconnect "seq$round$n:out" "KvNet Driver:${ports[n]} (playback)"
  for other in 0 1 2 3; do
    ((other == n)) && continue
    grep -q "data 90 $note" "$artifacts/console$other.log" && fail "console $n's note reached console $other"
  done
  return 0
}

# console_midi_reaches N DUMP: console N sends a Control Change, which the DAW's reader has
# got. A connection joins JACK's graph a cycle or so after jack_connect returns and what is
# written before is lost, so the console sends again at every try.
console_midi_reaches() {
  echo "midi 0 ${banks[$1]} b0 07 0$1" >&"${sim_inputs[$1]}"
  grep -qi "b0 07 0$1" "$2"
}

stop_console() {
  echo quit >&"${sim_inputs[$1]}"
  wait "${sim_pids[$1]}"
  rm -f "$artifacts/console$1.in"
}

"$lab" lan "$lan" "$driver_address/24" || fail "cannot make the lab LAN"
connect_options=()
for serial in "${serials[@]}"; do connect_options+=(--connect "$serial"); done

step "four consoles, two of each model, connected one after the other"
start_headless "${connect_options[@]}"
for n in 0 1 2 3; do
  start_console "$n"
  wait_for 15 "console $n connected" driver_printed "$n" Connected
done
for n in 0 1 2 3; do
  wait_for 10 "${ports[n]}" driver_port "${ports[n]} (capture)"
done
for name in "KDX4410 #2 Automation (playback)" "KDX5512 #2 Automation 1-8 (capture)"; do
  driver_port "$name" || fail "no port $name"
done
# Twelve ports, each a capture and a playback port in JACK.
(($(jack_lsp | grep -c '^KvNet Driver:') == 24)) || fail "not twelve ports for two KDX4410 and two KDX5512 16ch"

step "MIDI on each console's ports reaches that console, both ways"
for n in 0 1 2 3; do check_console_midi "$n" a; done

step "the next run, the consoles answering in the other order, keeps every console's names"
end_driver TERM 0 1 2 3
for n in 0 1 2 3; do stop_console "$n"; done
start_headless "${connect_options[@]}"
for n in 3 2 1 0; do
  start_console "$n"
  wait_for 15 "console $n connected" driver_printed "$n" Connected
done
for n in 0 1 2 3; do check_console_midi "$n" b; done
end_driver TERM 0 1 2 3

step "another program holding the driver's JACK client name: the line says so"
jack_midiseq "KvNet Driver" 24000 0 60 2000 >/dev/null 2>&1 &
wait_for 10 "the other program's client" bash -c "jack_lsp | grep -q '^KvNet Driver:out'"
start_headless "${connect_options[@]}"
wait_for 15 "console 0 without ports" driver_printed 0 "Connected, no MIDI ports"
grep -q "MIDI Driver Error: " "$artifacts/driver.log" || fail "the MIDI driver error was not reported"
end_driver TERM 0 1 2 3

echo "PASS: logs in $artifacts"

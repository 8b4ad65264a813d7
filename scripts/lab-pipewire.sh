# A private PipeWire for the lab: pipewire and wireplumber with runtime, configuration and
# state directories of their own under one home, and no device (no sound card, Bluetooth or
# camera), so PipeWire's dummy driver runs the graph. Sourced by scripts/lab-session.sh, and by
# tests that stop and start their own PipeWire.
#
#   pipewire_available                 whether the programs and PipeWire's JACK library are here
#   pipewire_start HOME LOG_DIR [PREFIX...]
#       starts both daemons (through PREFIX, e.g. `ip netns exec NS`) and returns once a client
#       can use them; sets pipewire_pid and wireplumber_pid, and exports the variables that
#       lead PipeWire's clients, JACK clients through PipeWire's JACK library included, to them
#   pipewire_stop                      ends both daemons and waits for them
# shellcheck shell=bash

pipewire_jack_library_dir='/usr/${LIB}/pipewire-0.3/jack'
pipewire_pid= wireplumber_pid=

pipewire_available() {
  local program
  for program in pipewire wireplumber pw-cli pw-link pw-metadata; do
    command -v "$program" >/dev/null || return 1
  done
  compgen -G "/usr/lib/*/pipewire-0.3/jack/libjack.so.0" >/dev/null
}

pipewire_prepare_home() {
  local home=$1
  mkdir -p -m 700 "$home/runtime" "$home/state" "$home/config/wireplumber/main.lua.d" \
    "$home/config/wireplumber/bluetooth.lua.d"
  # Without the flatpak portal's permission store wireplumber needs no D-Bus.
  {
    printf '%s_monitor.enabled = false\n' alsa v4l2 libcamera
    echo 'default_access.properties["enable-flatpak-portal"] = false'
  } >"$home/config/wireplumber/main.lua.d/51-lab.lua"
  echo 'bluez_monitor.enabled = false' >"$home/config/wireplumber/bluetooth.lua.d/51-lab.lua"
}

pipewire_start() {
  local home=$1 log_dir=$2 waited=0
  shift 2
  local prefix=("$@")
  pipewire_prepare_home "$home"
  export XDG_RUNTIME_DIR="$home/runtime" PIPEWIRE_RUNTIME_DIR="$home/runtime"
  # No session bus: the daemons would otherwise try to start one.
  local daemon_env=(env XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/runtime/no-bus")
  # Started directly, so that the pid is the daemon's own and a TERM reaches it.
  "${prefix[@]}" "${daemon_env[@]}" pipewire >>"$log_dir/pipewire.log" 2>&1 &
  pipewire_pid=$!
  # A socket left by a daemon that ended is no sign of the new one: ask it.
  until "${prefix[@]}" timeout 5 pw-cli info 0 >/dev/null 2>&1; do
    ((waited++ < 200)) || { echo "PipeWire did not start; see $log_dir/pipewire.log" >&2; return 1; }
    sleep 0.1
  done
  "${prefix[@]}" "${daemon_env[@]}" wireplumber >>"$log_dir/wireplumber.log" 2>&1 &
  wireplumber_pid=$!
  # wireplumber is ready once it made the "default" metadata, where JACK metadata goes.
  until "${prefix[@]}" pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = "default"'; do
    ((waited++ < 400)) || { echo "wireplumber did not start; see $log_dir/wireplumber.log" >&2; return 1; }
    sleep 0.1
  done
  case ":${LD_LIBRARY_PATH:-}:" in
    *":$pipewire_jack_library_dir:"*) ;;
    *) export LD_LIBRARY_PATH="$pipewire_jack_library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ;;
  esac
  # The period of the jackd sessions.
  export PIPEWIRE_QUANTUM=256/48000
  "${prefix[@]}" jack_wait --wait --timeout 20 >/dev/null 2>&1 ||
    { echo "no JACK client reaches PipeWire; see $log_dir/pipewire.log" >&2; return 1; }
}

pipewire_stop() {
  local pid waited=0
  for pid in $wireplumber_pid $pipewire_pid; do
    kill "$pid" 2>/dev/null
  done
  for pid in $wireplumber_pid $pipewire_pid; do
    while kill -0 "$pid" 2>/dev/null; do
      ((waited++ < 200)) || { echo "PipeWire did not end" >&2; return 1; }
      sleep 0.1
    done
  done
  pipewire_pid= wireplumber_pid=
}

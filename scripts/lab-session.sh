#!/usr/bin/env bash
# Runs COMMAND in a network namespace of its own (only loopback up) with the services the
# driver needs: a JACK server with the dummy backend under a name unique to this session,
# and, unless a display is given with --display, Xvfb with a tray host (trayer).
# With --pipewire the JACK server is PipeWire instead: a private pipewire and wireplumber (own
# runtime directory, no sound card), and every JACK client in COMMAND loads PipeWire's JACK
# library, as pw-jack does.
# Everything the session made is removed when COMMAND ends, however it ends.
#
#   lab-session.sh [--no-jack | --pipewire] [--no-x] [--display] COMMAND...
#
# Inside, KVNET_LAB_PREFIX names this session for scripts/lab.sh, JACK_DEFAULT_SERVER names
# its JACK server, KVNET_LAB_SERVER says which one (jackd or pipewire) and DISPLAY names its
# X server; DBUS_SYSTEM_BUS_ADDRESS names no bus.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
original_arguments=("$@")
want_jack=1 want_pipewire=0 want_x=1 keep_display=0
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --no-jack) want_jack=0 ;;
    --pipewire) want_pipewire=1 ;;
    --no-x) want_x=0 ;;
    --display) keep_display=1 ;;
    *) echo "lab-session.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
(($#)) || { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

[[ $EUID -eq 0 ]] || { echo "lab-session.sh: needs root (network namespaces)" >&2; exit 2; }

# A session that starts its own JACK server gets a private /dev/shm (in a mount namespace of
# its own): JACK keeps its server registry, which holds only eight servers, and its sockets
# there, so sessions never see each other's servers and nothing is left behind, however a
# session ends. The namespaces made by lab.sh are only mounted inside it, too.
if ((want_jack)) && [[ -z ${KVNET_LAB_PRIVATE_SHM:-} ]]; then
  export KVNET_LAB_PRIVATE_SHM=1
  exec unshare --mount --propagation private -- "$0" "${original_arguments[@]}"
fi
# A session started inside this one makes its own mount namespace again.
unset KVNET_LAB_PRIVATE_SHM
if ((want_jack)); then
  mount -t tmpfs -o mode=1777,size=1g kvlab-shm /dev/shm
fi

session="kv$(date +%s | tail -c 6)$$"
export KVNET_LAB_PREFIX="${session}-"
run_ns="${session}-run"
log_dir=${KVNET_LAB_LOGS:-$(mktemp -d "/tmp/${session}.XXXX")}
mkdir -p "$log_dir"
pids=()

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # jackd can hang on its way out after a client died under it; the session's /dev/shm goes
  # with the session, so a server that is still there after 5 s is killed outright.
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 "${pids[@]}" 2>/dev/null || break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  KVNET_LAB_PREFIX="${session}-" "$here/lab.sh" cleanup || true
  exit "$status"
}
trap cleanup EXIT INT TERM

ip netns add "$run_ns"
ip -n "$run_ns" link set lo up
in_ns() { ip netns exec "$run_ns" "$@"; }

# PipeWire in place of jackd (scripts/lab-pipewire.sh). Its runtime, configuration and state
# directories are the session's, so it meets no other PipeWire and writes nothing to the user's
# home; with no device PipeWire's dummy driver runs the graph, at the period of the jackd session.
start_pipewire() {
  local home="$log_dir/pipewire"
  rm -rf "$home" # a socket left by an earlier session in the same log directory
  : >"$log_dir/pipewire.log"
  : >"$log_dir/wireplumber.log"
  source "$here/lab-pipewire.sh"
  # Missing programs are a machine without PipeWire (exit 77, a skip), not a failure of it.
  pipewire_available || { echo "lab-session.sh: PipeWire or its JACK library is not installed" >&2; exit 77; }
  pipewire_start "$home" "$log_dir" ip netns exec "$run_ns" || { echo "lab-session.sh: the private PipeWire did not start" >&2; exit 1; }
  pids+=("$wireplumber_pid" "$pipewire_pid")
}

if ((want_jack && want_pipewire)); then
  export JACK_DEFAULT_SERVER="$session" KVNET_LAB_SERVER=pipewire
  start_pipewire
elif ((want_jack)); then
  export JACK_DEFAULT_SERVER="$session" KVNET_LAB_SERVER=jackd
  export JACK_NO_AUDIO_RESERVATION=1
  # Started directly (not through in_ns, which would fork a shell) so that $! is jackd itself
  # and the cleanup's TERM reaches it: killed any harder, jackd leaves its entry in JACK's
  # shared server registry, which holds only eight, and later servers then fail to start.
  # --sync: the server waits for every client each cycle, so a client slowed down (by a
  # sanitizer or a busy machine) is late rather than skipped, and no MIDI is lost to it.
  ip netns exec "$run_ns" jackd --no-realtime --sync --name "$session" -d dummy -r 48000 -p 256 >"$log_dir/jackd.log" 2>&1 &
  pids+=($!)
  in_ns jack_wait --server "$session" --wait --timeout 20 >/dev/null 2>&1 ||
    { echo "lab-session.sh: the JACK server did not start; see $log_dir/jackd.log" >&2; exit 1; }
fi

if ((want_x)) && ! ((keep_display)); then
  exec {display_fd}<> <(:)
  # In the session's namespace, reached only by its abstract socket there: a socket file under
  # /tmp/.X11-unix, shared by every session on the machine, would replace that of another
  # session's server of the same number (a namespace of its own always has number 0 free).
  ip netns exec "$run_ns" Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp -nolisten unix \
    >"$log_dir/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 display_number <&"$display_fd" ||
    { echo "lab-session.sh: Xvfb did not start; see $log_dir/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$display_number"
  ip netns exec "$run_ns" trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 24 \
    >"$log_dir/trayer.log" 2>&1 &
  pids+=($!)
fi

# The machine's system bus (and an Avahi daemon on it) would announce what runs here on the
# machine's own network: a test that wants DNS-SD starts a bus and daemon of its own.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$log_dir/no-system-bus"
export KVNET_LAB_LOGS="$log_dir"
in_ns "$@"

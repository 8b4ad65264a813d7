# Shell functions for runs of the whole path inside a lab session (sourced by scripts/bench.sh
# and scripts/soak.sh): a LAN with simulated consoles in their own namespaces, the driver in
# the session's namespace, and the JACK server of the session between the driver and the DAW.
#
# Needs BUILD (the build directory) and LOGS (a directory for the programs' output).

path_bridge=kvpath0
path_driver_pid=
declare -A path_console_pids=()

path_die() { echo "path-lab: $*" >&2; exit 1; }

# The driver program: the application when it is built, else (or with PATH_DRIVER=host) the
# driver without its window.
path_driver_program() {
  if [[ "${PATH_DRIVER:-}" != host && -x "$BUILD/app/kvnet-driver" ]]; then
    echo "$BUILD/app/kvnet-driver"
  else
    echo "$BUILD/bench/path/kvnet-bench-host"
  fi
}

path_lan() {
  scripts/lab.sh lan "$path_bridge" 10.77.0.1/24 >/dev/null
}

# path_console NAME LAST-OCTET SIMULATOR-OPTIONS...: a console host at 10.77.0.LAST-OCTET, made
# on first use and kept (a console restarted keeps its host). Each host needs its own address.
# With PATH_CONSOLE_INPUT set (and --control stdio among the options) the console reads its
# commands from that file and logs every message it sends and receives.
path_console() {
  local name=$1 address="10.77.0.$2"
  shift 2
  [[ -e "/run/netns/$(scripts/lab.sh netns "$name")" ]] ||
    scripts/lab.sh host "$name" "$path_bridge" "$address/24" >/dev/null
  scripts/lab.sh exec "$name" "$BUILD/tools/sim/kvnet-console-sim" --control none \
    --address "$address" "$@" <"${PATH_CONSOLE_INPUT:-/dev/null}" >>"$LOGS/console-$name.log" 2>&1 &
  path_console_pids[$name]=$!
}

path_stop_console() {
  local pid=${path_console_pids[$1]:-}
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  path_console_pids[$1]=
}

# path_driver CONFIG-DIR [PROGRAM-OPTIONS...]: settings live in CONFIG-DIR; a console remembered
# there (path_remember) is connected at once by the application, and the windowless driver
# connects every console it hears.
path_driver() {
  local config=$1
  shift
  local platform=offscreen
  [[ -n "${DISPLAY:-}" ]] && platform=xcb
  XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-$platform} \
    "$(path_driver_program)" "$@" >>"$LOGS/driver.log" 2>&1 &
  path_driver_pid=$!
}

path_stop_driver() {
  [[ -n "$path_driver_pid" ]] || return 0
  kill "$path_driver_pid" 2>/dev/null || true
  wait "$path_driver_pid" 2>/dev/null || true
  path_driver_pid=
}

# path_remember CONFIG-DIR MANUFACTURER DEVICE SERIAL: the console the driver reconnects at start.
path_remember() {
  mkdir -p "$1/Tessaly"
  printf '[Connected%%20Devices]\n0\\Manufacturer%%20ID=%s\n0\\Device%%20ID=%s\n0\\Serial=%s\n' \
    "$2" "$3" "$4" >"$1/Tessaly/KvNet Driver.conf"
}

# path_wait_port NAME [SECONDS]: waits until the driver's JACK port NAME exists.
path_wait_port() {
  local name="KvNet Driver:$1" deadline=$((SECONDS + ${2:-20}))
  until jack_lsp 2>/dev/null | grep -qxF "$name"; do
    ((SECONDS < deadline)) || path_die "the driver's port \"$name\" did not appear; see $LOGS"
    sleep 0.1
  done
}

path_cleanup() {
  path_stop_driver
  for name in "${!path_console_pids[@]}"; do path_stop_console "$name"; done
}

#!/usr/bin/env bash
# A bounded soak run of the driver (not part of the tests): two simulated consoles, a KDX4410
# and a 32-channel KDX5512, both echoing MIDI and sending a keep-alive every 2 s; MIDI streams
# both ways on all ten ports for the whole run; the KDX5512 is restarted half way through.
# Reports per port the bytes sent and received (no loss, no reordering), the reconnections,
# and the driver's resident memory from start to end.
#
#   scripts/soak.sh [--duration SECONDS] [--rate BYTES-PER-SECOND-PER-PORT] [--asan]
#
# Default 600 s at 8 KiB/s per port each way. --asan runs a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan) and fails on any report. The driver is the network
# manager, the console models and their JACK ports without the window (kvnet-bench-host), which
# connects every console it hears; the application connects only the one it remembers.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=600
rate=8192
BUILD=build
sanitize=""
while (($#)); do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --asan) BUILD=build-asan; sanitize=address,undefined; shift ;;
    --build) BUILD=$2; shift 2 ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
((duration >= 60)) || { echo "soak.sh: the run needs at least 60 s" >&2; exit 2; }

if [[ -z "${KVNET_LAB_PREFIX:-}" ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${sanitize:+-DKVNET_SANITIZE=$sanitize} >/dev/null
  cmake --build "$BUILD" --parallel 2 --target kvnet-console-sim kvnet-bench-host kvnet-bench-soak
  args=(--duration "$duration" --rate "$rate" --build "$BUILD")
  exec scripts/lab-session.sh --no-x "$0" "${args[@]}"
fi

LOGS=${KVNET_LAB_LOGS:-$(mktemp -d)}
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
PATH_DRIVER=host
source bench/path/path-lab.sh
trap path_cleanup EXIT

# Consoles with their event log (every message they send and receive), for counting.
declare -A console_options=(
  [soaka]="100 --model KDX4410 --serial SOAK004410 --echo --keepalive 2"
  [soakb]="101 --model KDX5512-32 --serial SOAK005512 --echo --keepalive 2"
)
start_console() {
  local fifo="$LOGS/console-$1.in"
  [[ -p "$fifo" ]] || mkfifo "$fifo"
  # Held open here, so the console's control channel stays open for the whole run.
  eval "exec {fd}<>\"$fifo\""
  # shellcheck disable=SC2086
  PATH_CONSOLE_INPUT=$fifo path_console "$1" ${console_options[$1]} --control stdio
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
count() { grep -c "$1" "$2" || true; }

path_lan
start_console soaka
start_console soakb
path_driver "$LOGS/config"
path_wait_port "KDX4410 Automation (capture)"
path_wait_port "KDX5512 Automation 25-32 (capture)"

half=$((duration / 2))
echo "soak: ${duration} s, ${rate} bytes/s per port each way, KDX5512 restarted at ${half} s; logs in $LOGS"
"$BUILD/bench/path/kvnet-bench-soak" --ports 10 --seconds "$duration" --rate "$rate" \
  --quiet "KDX5512:$((half - 5)):$((half + 10))" >"$LOGS/soak.log" 2>&1 &
soak=$!

started=$SECONDS
rss_start=""
: >"$LOGS/rss.log"
restarted=0
while kill -0 "$soak" 2>/dev/null; do
  elapsed=$((SECONDS - started))
  rss=$(rss_kib "$path_driver_pid")
  echo "$elapsed $rss" >>"$LOGS/rss.log"
  # Start-up allocations (ports, buffers, first batches) are done after the first seconds.
  [[ -z "$rss_start" ]] && ((elapsed >= 10)) && rss_start=$rss
  rss_end=$rss
  if ((!restarted && elapsed >= half)); then
    echo "soak: restarting the KDX5512 at ${elapsed} s"
    path_stop_console soakb
    start_console soakb
    restarted=1
  fi
  sleep 1
done
soak_status=0
wait "$soak" || soak_status=$?

path_stop_driver_status=0
kill "$path_driver_pid" 2>/dev/null || true
wait "$path_driver_pid" || path_stop_driver_status=$?
path_driver_pid=

echo
echo "  (bytes back count running status expanded: a 5-byte Control Change pair comes back as 6 bytes)"
sed 's/^/  /' "$LOGS/soak.log"
# Every connect request after the first is the driver reconnecting: after a keep-alive (an
# identify request from a console it holds) or after the console's restart.
for console in soaka soakb; do
  log="$LOGS/console-$console.log"
  requests=$(count '^event rx connectRequest' "$log")
  echo "  console $console: started $(count '^event ready' "$log") time(s), sent" \
    "$(count '^event tx identifyRequest' "$log") identify requests (start-up and keep-alives)," \
    "answered $requests connect requests: $((requests - 1)) reconnections"
done
rss_half=$(awk -v h="$half" '$1 >= h { print $2; exit }' "$LOGS/rss.log")
rss_peak=$(awk '$2 > m { m = $2 } END { print m }' "$LOGS/rss.log")
echo "  driver resident memory: ${rss_start} KiB at 10 s, ${rss_half} KiB at ${half} s, ${rss_end} KiB at the end" \
  "($(awk -v a="$rss_start" -v b="$rss_end" 'BEGIN { printf "%+.1f %%", 100 * (b - a) / a }')), peak ${rss_peak} KiB" \
  "(every second in rss.log)"
sanitizer_reports=$(cat "$LOGS/driver.log" "$LOGS"/console-*.log "$LOGS/soak.log" |
  grep -c -E 'ERROR: (Address|Leak)Sanitizer|runtime error:' || true)
echo "  sanitizer reports: $sanitizer_reports; driver exit status: $path_stop_driver_status"
((soak_status == 0 && sanitizer_reports == 0 && path_stop_driver_status == 0))

#!/usr/bin/env bash
# Runs every benchmark inside a lab session and prints one table: each figure next to its
# baseline, measured in the same run, with the ratio and the target.
#
#   scripts/bench.sh [--build DIR] [--idle-seconds N] [--latency-samples N] [--only NAME...]
#
# NAME is one of latency, throughput, idle, flood, scale, drop, isp, hex, rtpmidi. Builds what it needs in DIR (default
# build). The programs' output is kept in the session's log folder, printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build
idle_seconds=60
latency_samples=1024
only=()
while (($#)); do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --idle-seconds) idle_seconds=$2; shift 2 ;;
    --latency-samples) latency_samples=$2; shift 2 ;;
    --only) shift; while (($#)) && [[ "$1" != --* ]]; do only+=("$1"); shift; done ;;
    *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

if [[ -z "${KVNET_LAB_PREFIX:-}" ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  targets=(kvnet-console-sim kvnet-bench-host kvnet-bench-midi-thru kvnet-bench-midi-latency kvnet-bench-port-drop
           kvnet-bench-timer-lateness kvnet-bench-path-throughput
           kvnet-bench-soak kvnet-flood isp_run_bench hex_load_bench kvnet-bench-rtpmidi)
  grep -q '^kvnet-driver:' <(ninja -C "$BUILD" -t targets all 2>/dev/null) && targets+=(kvnet-driver)
  cmake --build "$BUILD" --parallel 2 --target "${targets[@]}"
  args=(--build "$BUILD" --idle-seconds "$idle_seconds" --latency-samples "$latency_samples")
  ((${#only[@]})) && args+=(--only "${only[@]}")
  exec scripts/lab-session.sh "$0" "${args[@]}"
fi

LOGS=${KVNET_LAB_LOGS:-$(mktemp -d)}
export KVNET_SOURCE_DIR=$PWD
source bench/path/path-lab.sh
trap path_cleanup EXIT
rows="$LOGS/rows"
: >"$rows"

# A benchmark program's rows go to the table, the rest of what it says to the screen.
report_program() {
  local line
  while IFS= read -r line; do
    if [[ "$line" == BENCH\|* ]]; then echo "$line" >>"$rows"; else echo "   $line"; fi
  done
}
wanted() { ((${#only[@]} == 0)) || [[ " ${only[*]} " == *" $1 "* ]]; }
row() { local IFS='|'; echo "BENCH|$*" >>"$rows"; }
ms_over() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^>/) print a; else printf "%+.2f ms", a - b }'; }
within() { awk -v a="$1" -v b="$2" -v limit="$3" 'BEGIN { exit !(a !~ /^>/ && a - b <= limit) }' && echo met || echo MISSED; }

# latency_run OUT-PORT IN-PORT: our latency client, every sample kept, then jack_midi_latency_test
# as a cross-check. Prints "median p99 max sent received" (ms) of ours, then "median max" of theirs.
latency_run() {
  timeout 600 "$BUILD/bench/path/kvnet-bench-midi-latency" -n "$latency_samples" "$1" "$2" 2>>"$LOGS/latency.err" || true
  timeout 600 jack_midi_latency_test -s "$latency_samples" "$1" "$2" 2>>"$LOGS/latency.err" |
    tee -a "$LOGS/latency.log" | awk -f bench/path/latency-stats.awk | awk '{ print $1, $3 }'
}

# The JACK period, in ms, of the lab session's server (48 kHz).
period_ms() { awk -v p="$1" 'BEGIN { printf "%.2f", p * 1000 / 48000 }'; }

bench_latency() {
  local period
  for period in 256 64; do
    jack_bufsize "$period" >/dev/null 2>&1 || { echo "   cannot set the JACK period to $period"; continue; }
    latency_at "$period"
  done
  jack_bufsize 256 >/dev/null 2>&1 || true
}

# latency_at PERIOD: the round trip through a pass-through client, then through the driver and
# an echoing console, at one JACK period.
latency_at() {
  local period=$1 one
  one=$(period_ms "$period")
  echo "== MIDI round trip at period $period ($one ms): $latency_samples messages, through a pass-through client, then the driver"
  "$BUILD/bench/path/kvnet-bench-midi-thru" >>"$LOGS/thru.log" 2>&1 &
  local thru=$!
  until jack_lsp 2>/dev/null | grep -qx 'kvnet-bench-midi-thru:out'; do sleep 0.1; done
  { read -r b_median b_p99 b_max b_sent b_received; read -r bx_median bx_max; } < <(latency_run kvnet-bench-midi-thru:in kvnet-bench-midi-thru:out)
  kill "$thru"; wait "$thru" 2>/dev/null || true
  # The floor of any bridge whose answer comes after its cycle: one JACK client both reads the
  # DAW and writes back to it, so the DAW's client runs before it in every cycle, and what it
  # writes in the next cycle reaches the DAW in the one after.
  "$BUILD/bench/path/kvnet-bench-midi-thru" --next-cycle kvnet-bench-midi-next >>"$LOGS/thru.log" 2>&1 &
  thru=$!
  until jack_lsp 2>/dev/null | grep -qx 'kvnet-bench-midi-next:out'; do sleep 0.1; done
  { read -r n_median n_p99 n_max n_sent n_received; read -r _ _; } < <(latency_run kvnet-bench-midi-next:in kvnet-bench-midi-next:out)
  kill "$thru"; wait "$thru" 2>/dev/null || true

  path_console latency 100 --model KDX4410 --echo
  path_remember "$LOGS/latency-config" 0 1 SIM0000001
  path_driver "$LOGS/latency-config"
  path_wait_port "KDX4410 Control Surface (capture)"
  # Beside it, how late the machine wakes a 10 ms timer: how much of the tail is the machine.
  local lateness_seconds=$((latency_samples * 3 / 100 + 5))
  "$BUILD/bench/path/kvnet-bench-timer-lateness" "$lateness_seconds" >"$LOGS/timer-lateness.out" &
  local lateness=$!
  { read -r d_median d_p99 d_max d_sent d_received; read -r dx_median dx_max; } < <(latency_run \
    "KvNet Driver:KDX4410 Control Surface (playback)" "KvNet Driver:KDX4410 Control Surface (capture)")
  wait "$lateness" || true
  read -r t_median t_p99 t_max <"$LOGS/timer-lateness.out"
  path_stop_driver
  # Again with the ports the DAW reads in a JACK client of their own, which JACK runs before
  # the DAW's.
  printf '\n[JACK]\nseparateCaptureClient=true\n' >>"$LOGS/latency-config/Tessaly/KvNet Driver.conf"
  path_driver "$LOGS/latency-config"
  path_wait_port "KDX4410 Control Surface (playback)"
  { read -r s_median s_p99 s_max s_sent s_received; read -r _ _; } < <(latency_run \
    "KvNet Driver:KDX4410 Control Surface (playback)" "KvNet Driver Capture:KDX4410 Control Surface (capture)")
  path_stop_driver
  path_stop_console latency

  echo "   baseline: median $b_median, p99 $b_p99, max $b_max ms ($b_received of $b_sent back)"
  echo "   next-cycle pass-through: median $n_median, p99 $n_p99, max $n_max ms ($n_received of $n_sent back)"
  echo "   driver:   median $d_median, p99 $d_p99, max $d_max ms ($d_received of $d_sent back)"
  echo "   driver, capture client of its own: median $s_median, p99 $s_p99, max $s_max ms ($s_received of $s_sent back)"
  echo "   jack_midi_latency_test: baseline median $bx_median, max $bx_max ms; driver median $dx_median, max $dx_max ms"
  echo "   a 10 ms timer meanwhile fired late by: median $t_median, p99 $t_p99, max $t_max ms per interval"
  local complete=met
  [[ "$d_received" == "$d_sent" && "$d_sent" == "$latency_samples" ]] || complete=MISSED
  row "Round trip at period $period, median" "$d_median ms" "pass-through $b_median ms" "$(ms_over "$d_median" "$b_median")" "<= +0.5 ms" "$(within "$d_median" "$b_median" 0.5)"
  row "Round trip at period $period, 99th percentile" "$d_p99 ms" "pass-through $b_p99 ms" "$(ms_over "$d_p99" "$b_p99")" "<= +$one ms" "$(within "$d_p99" "$b_p99" "$one")"
  row "Round trip at period $period, maximum" "$d_max ms" "pass-through $b_max ms" "$(ms_over "$d_max" "$b_max")" "<= +$one ms" "$(within "$d_max" "$b_max" "$one")"
  local separate_complete=met
  [[ "$s_received" == "$s_sent" && "$s_sent" == "$latency_samples" ]] || separate_complete=MISSED
  row "Round trip at period $period, capture client of its own, median" "$s_median ms" "pass-through $b_median ms" "$(ms_over "$s_median" "$b_median")" "<= +0.5 ms" "$(within "$s_median" "$b_median" 0.5)"
  row "Round trip at period $period, capture client of its own, 99th percentile" "$s_p99 ms" "pass-through $b_p99 ms" "$(ms_over "$s_p99" "$b_p99")" "<= +$one ms" "$(within "$s_p99" "$b_p99" "$one")"
  row "Round trip at period $period, capture client of its own, maximum" "$s_max ms" "pass-through $b_max ms" "$(ms_over "$s_max" "$b_max")" "<= +$one ms" "$(within "$s_max" "$b_max" "$one")"
  row "Round trip at period $period, capture client of its own, messages back" "$s_received of $s_sent" "$b_received of $b_sent" "-" "all" "$separate_complete"
  row "Round trip at period $period, median, over the next-cycle floor" "$d_median ms" "next-cycle pass-through $n_median ms" "$(ms_over "$d_median" "$n_median")" "-" "-"
  row "Round trip at period $period, max, over the next-cycle floor" "$d_max ms" "next-cycle pass-through $n_max ms" "$(ms_over "$d_max" "$n_max")" "-" "-"
  row "Round trip at period $period, messages back" "$d_received of $d_sent" "$b_received of $b_sent" "-" "all" "$complete"
  row "10 ms timer lateness per interval, that run" "max $t_max ms" "median $t_median ms, p99 $t_p99 ms" "-" "machine noise" "-"
}

bench_throughput() {
  echo "== MIDI throughput through the whole path, both ways at once"
  path_console throughput 101 --model KDX4410 --echo
  path_remember "$LOGS/throughput-config" 0 1 SIM0000001
  path_driver "$LOGS/throughput-config"
  path_wait_port "KDX4410 Control Surface (capture)"
  "$BUILD/bench/path/kvnet-bench-path-throughput" 256 512 1024 2048 4096 6144 8192 \
    2>>"$LOGS/throughput.err" | report_program
  path_stop_driver
  path_stop_console throughput
}

# CPU ticks (user + system, every thread) and resident KiB of a process.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

bench_idle() {
  echo "== Idle: the driver connected to a KDX5512 (device id 5, eight ports), ${idle_seconds} s"
  path_console idle 105 --model KDX5512-32 --serial SIM0005512
  path_remember "$LOGS/idle-config" 0 5 SIM0005512
  path_driver "$LOGS/idle-config"
  path_wait_port "KDX5512 Automation 25-32 (capture)"
  "$BUILD/bench/path/kvnet-bench-midi-thru" >>"$LOGS/thru.log" 2>&1 &
  local thru=$!
  until jack_lsp 2>/dev/null | grep -qx 'kvnet-bench-midi-thru:out'; do sleep 0.1; done
  sleep 2 # let start-up work settle before measuring
  local hz d0 t0 d1 t1
  hz=$(getconf CLK_TCK)
  d0=$(cpu_ticks "$path_driver_pid") t0=$(cpu_ticks "$thru")
  sleep "$idle_seconds"
  d1=$(cpu_ticks "$path_driver_pid") t1=$(cpu_ticks "$thru")
  local d_rss t_rss
  d_rss=$(rss_kib "$path_driver_pid") t_rss=$(rss_kib "$thru")
  kill "$thru"; wait "$thru" 2>/dev/null || true
  path_stop_driver
  path_stop_console idle

  local d_cpu t_cpu
  d_cpu=$(awk -v t=$((d1 - d0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }')
  t_cpu=$(awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }')
  local met
  met=$(awk -v a="$d_cpu" -v b="$t_cpu" 'BEGIN { print (b > 0 && a / b <= 1.3 ? "met" : "MISSED") }')
  row "Idle CPU, KDX5512 with 8 ports, ${idle_seconds} s" "$d_cpu % of a core" "pass-through client $t_cpu %" \
    "$(awk -v a="$d_cpu" -v b="$t_cpu" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')" "<= 1.3x" "$met"
  row "Idle resident memory" "$((d_rss / 1024)) MiB" "pass-through client $((t_rss / 1024)) MiB" "-" "-" "-"
}

# flood_phase NAME SECONDS [FLOOD-RATE]: the MIDI check for SECONDS, flooded at FLOOD-RATE
# datagrams/s meanwhile when given. Prints "cpu-percent rss-growth-kib check-status".
flood_phase() {
  local name=$1 seconds=$2 rate=${3:-}
  "$BUILD/bench/path/kvnet-bench-soak" --ports 2 --seconds "$((seconds + 2))" --rate 300 \
    >"$LOGS/flood-$name-midi.log" 2>&1 &
  local checker=$! hz c0 c1 r0 r1 status=0
  hz=$(getconf CLK_TCK)
  sleep 1 # the check is sending before the phase is measured
  c0=$(cpu_ticks "$path_driver_pid") r0=$(rss_kib "$path_driver_pid")
  if [[ -n "$rate" ]]; then
    scripts/lab.sh exec flooder "$BUILD/bench/flood/kvnet-flood" --to 10.77.0.1 --rate "$rate" \
      --seconds "$seconds" "${flood_from[@]}" >>"$LOGS/flood.log" 2>&1
  else
    sleep "$seconds"
  fi
  c1=$(cpu_ticks "$path_driver_pid") r1=$(rss_kib "$path_driver_pid")
  wait "$checker" || status=$?
  awk -v t=$((c1 - c0)) -v hz="$hz" -v s="$seconds" -v g=$((r1 - r0)) -v st="$status" \
    'BEGIN { printf "%.1f %d %d\n", 100 * t / hz / s, g, st }'
}

bench_flood() {
  local seconds=10 rate=50000
  echo "== Flood: a LAN host sends $rate junk datagrams/s for $seconds s while a KDX4410 echoes MIDI"
  echo "   (about one message per 10 ms each way on both ports), beside the same run without a flood"
  path_console flood 106 --model KDX4410 --serial SIM0000106 --echo --keepalive 2
  [[ -e "/run/netns/$(scripts/lab.sh netns flooder)" ]] ||
    scripts/lab.sh host flooder "$path_bridge" 10.77.0.200/24 >/dev/null
  flood_from=()
  local n
  for n in $(seq 201 232); do
    ip -n "$(scripts/lab.sh netns flooder)" addr add "10.77.0.$n/24" dev eth0 2>/dev/null || true
    flood_from+=(--from "10.77.0.$n")
  done
  path_remember "$LOGS/flood-config" 0 1 SIM0000106
  path_driver "$LOGS/flood-config"
  path_wait_port "KDX4410 Automation (playback)"
  local q_cpu q_growth q_status f_cpu f_growth f_status
  read -r q_cpu q_growth q_status < <(flood_phase quiet "$seconds")
  read -r f_cpu f_growth f_status < <(flood_phase flooded "$seconds" "$rate")
  path_stop_driver
  path_stop_console flood
  sed 's/^/   /' "$LOGS/flood.log" "$LOGS/flood-flooded-midi.log"
  local verdict=met
  ((q_status == 0 && f_status == 0)) || verdict=MISSED
  row "MIDI under a flood of $rate datagrams/s, every message in order" \
    "$( ((f_status == 0)) && echo all || echo LOST)" "without flood: $( ((q_status == 0)) && echo all || echo LOST)" "-" "all" "$verdict"
  row "Driver CPU under the flood" "$f_cpu % of a core" "without flood $q_cpu %" "-" "-" "-"
  row "Driver memory growth during the flood" "$f_growth KiB" "without flood $q_growth KiB" "-" "flat" \
    "$( ((f_growth < 16384)) && echo met || echo MISSED)"
}

# A network MIDI peer on a host of the LAN: through the driver's session to an echoing console
# and back, beside an echoing peer on another host.
bench_rtpmidi() {
  echo "== Network MIDI: round trips and 4 KiB SysEx, through the driver and peer to peer"
  path_console rtpmidi 102 --model KDX4410 --echo
  path_remember "$LOGS/rtpmidi-config" 0 1 SIM0000001
  printf '[Network%%20MIDI]\nenabled=true\n' >>"$LOGS/rtpmidi-config/Tessaly/KvNet Driver.conf"
  path_driver "$LOGS/rtpmidi-config"
  path_wait_port "KDX4410 Control Surface (capture)"
  local host
  for host in rtppeer:30 rtpecho:31; do
    [[ -e "/run/netns/$(scripts/lab.sh netns "${host%:*}")" ]] ||
      scripts/lab.sh host "${host%:*}" "$path_bridge" "10.77.0.${host#*:}/24" >/dev/null
  done
  scripts/lab.sh exec rtpecho "$BUILD/bench/rtpmidi/kvnet-bench-rtpmidi" --echo-peer 5004 \
    >>"$LOGS/rtpmidi-echo.log" 2>&1 &
  local echo_peer=$!
  scripts/lab.sh exec rtppeer "$BUILD/bench/rtpmidi/kvnet-bench-rtpmidi" 10.77.0.1:5004 \
    10.77.0.31:5004 "$latency_samples" 256 2>>"$LOGS/rtpmidi.err" | report_program || true
  kill "$echo_peer" 2>/dev/null; wait "$echo_peer" 2>/dev/null || true
  path_stop_driver
  path_stop_console rtpmidi
}

# scale_run N: N KDX5512 (32 channels, eight ports each) connected at once, idle for a while,
# then a round trip through the last one. Prints "cpu-percent rss-kib median p99 back".
scale_run() {
  local n=$1 i config="$LOGS/scale-$1-config" seconds=20
  mkdir -p "$config/Tessaly"
  {
    echo '[Connected%20Devices]'
    for ((i = 1; i <= n; i++)); do
      printf '%d\\Manufacturer%%20ID=0\n%d\\Device%%20ID=5\n%d\\Serial=SCALE%05d\n' $((i - 1)) $((i - 1)) $((i - 1)) "$i"
    done
    echo
    echo '[Port%20Names]'
    for ((i = 1; i <= n; i++)); do printf 'KDX5512\\SCALE%05d=%d\n' "$i" "$i"; done
  } >"$config/Tessaly/KvNet Driver.conf"
  for ((i = 1; i <= n; i++)); do
    path_console "scale$i" $((120 + i)) --model KDX5512-32 --serial "$(printf 'SCALE%05d' "$i")" --echo --keepalive 2
  done
  path_driver "$config"
  local last="KDX5512 #$n" deadline=$((SECONDS + 60))
  ((n == 1)) && last="KDX5512"
  until (($(jack_lsp 2>/dev/null | grep -c '^KvNet Driver:') == n * 16)); do
    ((SECONDS < deadline)) || path_die "not all $((n * 8)) ports of $n consoles appeared; see $LOGS"
    sleep 0.2
  done
  sleep 2 # start-up work settles
  local hz c0 c1 rss
  hz=$(getconf CLK_TCK)
  c0=$(cpu_ticks "$path_driver_pid")
  sleep "$seconds"
  c1=$(cpu_ticks "$path_driver_pid")
  rss=$(rss_kib "$path_driver_pid")
  local median p99 max sent received
  read -r median p99 max sent received < <(timeout 300 "$BUILD/bench/path/kvnet-bench-midi-latency" -n 256 \
    "KvNet Driver:$last Control Surface 25-32 (playback)" "KvNet Driver:$last Control Surface 25-32 (capture)" \
    2>>"$LOGS/latency.err" || true)
  path_stop_driver
  for ((i = 1; i <= n; i++)); do path_stop_console "scale$i"; done
  awk -v t=$((c1 - c0)) -v hz="$hz" -v s="$seconds" -v r="$rss" -v m="$median" -v p="$p99" -v b="$received of $sent" \
    'BEGIN { printf "%.2f %d %s %s %s\n", 100 * t / hz / s, r, m, p, b }'
}

bench_scale() {
  echo "== Scale: 1, 4 and 8 KDX5512 (up to 64 ports) connected at once; idle cost and a round trip through the last"
  local n cpu rss median p99 back
  declare -A scale_cpu scale_rss
  for n in 1 4 8; do
    read -r cpu rss median p99 back < <(scale_run "$n")
    scale_cpu[$n]=$cpu scale_rss[$n]=$rss
    echo "   $n console(s): $cpu % of a core idle, $((rss / 1024)) MiB resident; round trip through the last: median $median, p99 $p99 ms ($back back)"
    row "Scale, $n KDX5512 ($((n * 8)) ports): idle CPU" "$cpu % of a core" "per console $(awk -v c="$cpu" -v n="$n" 'BEGIN { printf "%.3f", c / n }') %" "-" "-" "-"
    row "Scale, $n KDX5512: resident memory" "$((rss / 1024)) MiB" "-" "-" "-" "-"
    row "Scale, $n KDX5512: round trip through the last" "median $median ms, p99 $p99 ms" "$back back" "-" "-" "-"
  done
  # Linear: each console added from 4 to 8 costs no more than one added from 1 to 4 (with a
  # margin for measurement noise).
  local verdict
  verdict=$(awk -v c1="${scale_cpu[1]}" -v c4="${scale_cpu[4]}" -v c8="${scale_cpu[8]}" \
    -v r1="${scale_rss[1]}" -v r4="${scale_rss[4]}" -v r8="${scale_rss[8]}" 'BEGIN {
      cpu_ok = (c8 - c4) / 4 <= 1.5 * (c4 - c1) / 3 + 0.05
      rss_ok = (r8 - r4) / 4 <= 1.5 * (r4 - r1) / 3 + 1024
      print (cpu_ok && rss_ok) ? "met" : "MISSED" }')
  row "Scale: cost per console added, 4 to 8 against 1 to 4" \
    "CPU $(awk -v a="${scale_cpu[4]}" -v b="${scale_cpu[8]}" 'BEGIN { printf "%.3f", (b - a) / 4 }') %, $(( (scale_rss[8] - scale_rss[4]) / 4 )) KiB" \
    "CPU $(awk -v a="${scale_cpu[1]}" -v b="${scale_cpu[4]}" 'BEGIN { printf "%.3f", (b - a) / 3 }') %, $(( (scale_rss[4] - scale_rss[1]) / 3 )) KiB" \
    "-" "no faster than linear" "$verdict"
}

# A console's eight ports closing while 1 or 15 other consoles stay connected, each port of
# theirs connected both ways to a DAW's client: how long those connections are down, and how
# many times (JACK ports leave only while the driver's client is out of the graph).
bench_drop() {
  echo "== Ports closing: the other ports' connections while a console's eight ports close"
  local n connections drops longest all_back
  declare -A drop_ms
  for n in 2 16; do
    read -r connections drops longest all_back < <(timeout 120 "$BUILD/bench/midi/kvnet-bench-port-drop" "$n" 8 \
      2>>"$LOGS/port-drop.err" || echo "- - - -")
    drop_ms[$n]=$longest
    echo "   $n consoles: $connections connections down for at most $longest ms ($drops drop(s) each), all back after $all_back ms"
    row "Ports closing, $n consoles: other connections down" "$longest ms ($connections connections)" \
      "$( ((n == 16)) && echo "2 consoles ${drop_ms[2]} ms" || echo -)" \
      "$( ((n == 16)) && awk -v a="$longest" -v b="${drop_ms[2]}" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }' || echo -)" \
      "one drop per console" "$([[ $drops == 1 ]] && echo met || echo MISSED)"
  done
}

bench_isp() {
  echo "== ISP run of the large fixture against the simulated boot loader; lines written for every fixture"
  "$BUILD/bench/isp_run_bench" | report_program
}

bench_hex() {
  echo "== HEX load of a 512 KiB image"
  "$BUILD/bench/hex_load_bench" | report_program
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Driver: $(path_driver_program)"
path_lan
for bench in latency throughput idle flood scale drop isp hex rtpmidi; do
  wanted "$bench" && "bench_$bench"
done

echo
{
  echo "figure|measured|baseline (same run)|difference or ratio|target|verdict"
  sed 's/^BENCH|//' "$rows"
} | column -t -s '|'
echo "(logs: $LOGS)"

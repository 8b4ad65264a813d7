#!/usr/bin/env bash
# The Debian package, installed for real: builds it with scripts/package.sh, installs it with
# apt (which brings what it depends on), runs the installed programs from /usr/bin inside a lab
# session (versions, help, manual pages, a simulated console on a lab host listed and
# connected, its JACK ports there), then purges it and checks that no file of it is left.
# Needs root; an installed kvnet-driver package is purged first.
#
#   package-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

package=kvnet-driver
# The system's own apt jobs (the daily update) may hold dpkg's lock for a while: wait for it.
apt_wait=(-o DPkg::Lock::Timeout=600)
programs=(kvnet-driver kvnet-isp kvnet-console-sim kvnet-isp-target)
export DEBIAN_FRONTEND=noninteractive

step() { echo "-- $*"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# Every option a program's --help lists must have an entry of its own (a tagged paragraph,
# .TP) in its manual page.
check_manual_page() {
  local program=$1 page option entries
  page=$(man -w "$program") || fail "man -w $program finds no manual page"
  [[ $page == /usr/share/man/man1/$program.1.gz ]] || fail "man -w $program gives $page"
  entries=$(zcat "$page" | sed -n '/^\.TP/{n;p}')
  for option in $(/usr/bin/"$program" --help | grep -oE -- '--[a-z][a-z-]*[a-z]' | sort -u); do
    grep -qE -- "${option//-/\\\\-}([^a-z\\]|$)" <<<"$entries" ||
      fail "$option, in $program --help, has no entry in its manual page"
  done
}

driver_ports() { jack_lsp 2>/dev/null | grep -c "^KvNet Driver:.* ($1)$"; }
driver_ports_open() { (($(driver_ports capture) > 0 && $(driver_ports playback) > 0)); }
driver_ports_closed() { (($(driver_ports capture) + $(driver_ports playback) == 0)); }

# Inside the lab session: the installed programs, as a user runs them.
installed_checks() {
  local version=$1 work=$2 program
  local lab=scripts/lab.sh serial=PKG0000001 console_address=10.64.0.100
  export XDG_CONFIG_HOME=$work/config

  step "each program prints the package's version; its help options are in its manual page"
  for program in "${programs[@]}"; do
    [[ "$(/usr/bin/"$program" --version)" == "$program $version" ]] ||
      fail "$program --version prints \"$(/usr/bin/"$program" --version)\", not \"$program $version\""
    check_manual_page "$program"
  done
  /usr/bin/kvnet-isp --help | grep -q -- '--address' || fail "kvnet-isp --help lists no --address"

  step "a simulated console on a lab host is listed"
  "$lab" lan pkgbr 10.64.0.1/24 || fail "cannot make the lab LAN"
  "$lab" host pkgconsole pkgbr "$console_address/24" >/dev/null || fail "cannot make the console's host"
  mkfifo "$work/console.in"
  exec 3<>"$work/console.in"
  "$lab" exec pkgconsole /usr/bin/kvnet-console-sim --serial "$serial" <&3 >"$work/console.log" 2>&1 &
  wait_for 10 "the simulated console" grep -q '^event ready' "$work/console.log"
  /usr/bin/kvnet-driver --list 2 >"$work/list.txt" || fail "kvnet-driver --list failed"
  grep -q " $serial $console_address: Disconnected$" "$work/list.txt" ||
    fail "kvnet-driver --list did not list the console: $(cat "$work/list.txt")"

  step "kvnet-driver --headless --connect connects it and opens its JACK ports"
  /usr/bin/kvnet-driver --headless --connect "$serial" >"$work/driver.log" 2>&1 &
  local driver=$!
  wait_for 15 "the console to be connected" grep -q " $serial $console_address: Connected$" "$work/driver.log"
  wait_for 10 "the console's JACK ports" driver_ports_open

  step "SIGTERM ends the driver in order: the console is told, the ports close"
  kill -TERM "$driver"
  wait "$driver" || fail "kvnet-driver ended with status $? after SIGTERM"
  wait_for 10 "the console's disconnect request" grep -q '^event rx disconnectRequest' "$work/console.log"
  driver_ports_closed || fail "the console's JACK ports stayed after the driver ended"
  echo quit >&3
}

if [[ ${1:-} == --installed ]]; then
  installed_checks "$2" "$3"
  exit 0
fi

[[ $EUID -eq 0 ]] || fail "needs root: it installs and purges the package"
deb=$(bash scripts/package.sh | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d /tmp/package-test.XXXX)
purge() { apt-get "${apt_wait[@]}" purge -y -q "$package" >/dev/null; }
trap 'purge 2>/dev/null || true; rm -rf "$work"' EXIT

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  step "purging the $package package installed before"
  purge
fi

step "apt-get install ./$deb"
apt-get "${apt_wait[@]}" install -y -q "./$deb"
files=$(dpkg-query -L "$package")

step "the desktop entry and the systemd user unit start the installed program"
grep -qx 'Exec=kvnet-driver' /usr/share/applications/kvnet-driver.desktop ||
  fail "the desktop entry does not start kvnet-driver"
[[ "$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' /usr/lib/systemd/user/kvnet-driver.service)" == /usr/bin/kvnet-driver ]] ||
  fail "the systemd user unit does not start /usr/bin/kvnet-driver"

scripts/lab-session.sh --no-x "$PWD/scripts/package-test.sh" --installed "$version" "$work"

step "apt-get purge leaves no file of the package"
purge
left=()
while read -r path; do
  if [[ -d $path && ! -L $path ]]; then
    # A directory stays when another package owns it too, or holds files of no package.
    dpkg-query -S "$path" >/dev/null 2>&1 || [[ -n "$(ls -A "$path")" ]] || left+=("$path")
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done <<<"$files"
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "PASS: $deb installed, its programs ran from /usr/bin, purged without a trace"

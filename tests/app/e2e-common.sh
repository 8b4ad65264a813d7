# What the end-to-end scripts share; source it after setting $artifacts and defining
# show_logs, which prints the logs worth reading after a failure.
# shellcheck shell=bash

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lab="$here/../../scripts/lab.sh"
# For sanitizer builds: what the desktop libraries keep until exit is not the program's leak.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan-desktop.supp"

skip() { echo "SKIP: $*"; exit 77; }
step() { echo "-- $*"; }
screenshot() { import -window root "$artifacts/$1.png" 2>/dev/null; }
fail() {
  echo "FAIL: $*"
  screenshot failure
  show_logs
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}

[[ -n ${KVNET_LAB_PREFIX:-} && -n "$(ip netns identify $$ 2>/dev/null)" ]] ||
  skip "needs a lab session (scripts/lab-session.sh) so nothing leaves the machine"
[[ -n ${DISPLAY:-} && -n ${JACK_DEFAULT_SERVER:-} ]] || skip "needs the lab session's X and JACK servers"

rm -rf "$artifacts"
mkdir -p "$artifacts"
export XDG_CONFIG_HOME=$artifacts/config
: >"$artifacts/driver.log"

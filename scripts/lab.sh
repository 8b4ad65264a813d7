#!/usr/bin/env bash
# Test hosts in network namespaces, joined like a LAN, so that nothing the driver or a
# simulated console sends can leave the machine.
#
# Run it inside a lab session (scripts/lab-session.sh), whose namespace plays the driver's
# computer. Every namespace this script makes carries the session's prefix and is removed
# by `lab.sh cleanup` (the session does that on exit, also after a failure).
#
#   lab.sh lan BRIDGE ADDR/PREFIX        a LAN in this namespace: a bridge with our address on it
#   lab.sh host NAME BRIDGE ADDR/PREFIX  a test host: a namespace joined to BRIDGE by a veth pair
#   lab.sh iface NAME ADDR/PREFIX [up|down]  a lone interface in this namespace (a second network,
#                                        or one that is down), with its own broadcast address
#   lab.sh exec NAME COMMAND...          run COMMAND inside host NAME
#   lab.sh netns NAME                    print the namespace name of host NAME
#   lab.sh cleanup                       remove every host of this session
set -euo pipefail

prefix=${KVNET_LAB_PREFIX:?run inside scripts/lab-session.sh, or set KVNET_LAB_PREFIX}

die() { echo "lab.sh: $*" >&2; exit 2; }
netns_of() { echo "${prefix}$1"; }
# Interface names are limited to 15 characters; they only need to be unique in this namespace.
link_name() { echo "v$(printf '%s' "$1" | md5sum | cut -c1-10)"; }

require_lab_namespace() {
  [[ -n "$(ip netns identify $$ 2>/dev/null)" ]] ||
    die "refusing to change the machine's own network namespace; use scripts/lab-session.sh"
}

cmd=${1:-}
shift || true
case "$cmd" in
  lan)
    (($# == 2)) || die "usage: lab.sh lan BRIDGE ADDR/PREFIX"
    require_lab_namespace
    ip link del "$1" 2>/dev/null || true # left over from a run that crashed
    ip link add "$1" type bridge
    ip addr add "$2" brd + dev "$1"
    ip link set "$1" up
    ;;
  host)
    (($# == 3)) || die "usage: lab.sh host NAME BRIDGE ADDR/PREFIX"
    require_lab_namespace
    ns=$(netns_of "$1")
    outer=$(link_name "$1")
    ip netns del "$ns" 2>/dev/null || true # left over from a run that crashed
    ip netns add "$ns"
    ip link add "$outer" type veth peer name eth0 netns "$ns"
    ip link set "$outer" master "$2"
    ip link set "$outer" up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$3" brd + dev eth0
    ip -n "$ns" link set eth0 up
    echo "$ns"
    ;;
  iface)
    (($# >= 2 && $# <= 3)) || die "usage: lab.sh iface NAME ADDR/PREFIX [up|down]"
    require_lab_namespace
    ip link del "$1" 2>/dev/null || true
    ip link add "$1" type dummy
    ip addr add "$2" brd + dev "$1"
    [[ "${3:-up}" == down ]] || ip link set "$1" up
    ;;
  exec)
    (($# >= 2)) || die "usage: lab.sh exec NAME COMMAND..."
    ns=$(netns_of "$1")
    shift
    exec ip netns exec "$ns" "$@"
    ;;
  netns)
    (($# == 1)) || die "usage: lab.sh netns NAME"
    netns_of "$1"
    ;;
  cleanup)
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -F -- "$prefix" || true); do
      [[ "$ns" == "$prefix"* ]] || continue
      ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
      ip netns del "$ns" 2>/dev/null || true
    done
    ;;
  *)
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
    [[ -z "$cmd" || "$cmd" == help || "$cmd" == --help ]] || exit 2
    ;;
esac

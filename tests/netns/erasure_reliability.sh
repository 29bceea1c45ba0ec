#!/usr/bin/env bash
# An erasure-coded message across six postmans, each on a host of its own (a
# network namespace) joined by one bridge: once every queue is registered,
# one host drops everything (nftables), one refuses connections, and one sits
# behind a link delayed by 100 ms (vde wirefilter). A 4-of-6 message must
# still arrive whole, and with a third host cut off the send must be refused.
# Every address lives in namespaces this script makes; nothing leaves the machine.
#   erasure_reliability.sh POSTMAN-HOST ERASURE-PROBE
set -euo pipefail
host_bin=$1 probe_bin=$2
if [ "$(id -u)" -ne 0 ]; then echo "needs root for network namespaces; skipped"; exit 77; fi
for t in ip nft vde_switch wirefilter unshare; do
  command -v "$t" >/dev/null || { echo "missing $t (scripts/bootstrap installs it)"; exit 1; }
done
if [ "${ZV_IN_HUB:-}" != 1 ]; then
  # The hub (the bridge and the client) is a namespace of its own too.
  exec unshare --net -- env ZV_IN_HUB=1 "$0" "$@"
fi

work=$(mktemp -d)
tag="zv$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The wire's whole group: its shell, wirefilter and the sleep that holds
  # its input open, which would otherwise outlive the test (and keep every
  # file descriptor it inherited, a caller's lock among them).
  [ -s "$work/wf.pgid" ] && kill -- "-$(cat "$work/wf.pgid")" 2>/dev/null || true
  pkill -f "vde_switch --daemon --hub --tap ${tag}a" 2>/dev/null || true
  for i in 0 1 2 3 4 5; do ip netns del "$tag-$i" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
say() { printf '%s %s\n' "$(date +%T)" "$*"; }

ip link set lo up
ip link add br0 type bridge
ip link set br0 up
ip addr add 10.77.0.1/24 dev br0
for i in 0 1 2 3 4 5; do
  ns="$tag-$i"
  ip netns add "$ns"
  ip link add "vh$i" type veth peer name "vp$i" netns "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.77.0.$((10 + i))/24" dev "vp$i"
  ip -n "$ns" link set "vp$i" up
  ip link set "vh$i" master br0 up
done

# Host 5 reaches the bridge through a delaying wire: vh5 - br5 - tapA - switch - wirefilter - tapB - br0.
ip link set vh5 nomaster
ip link add br5 type bridge
ip link set br5 up
ip link set vh5 master br5
ip tuntap add "${tag}a" mode tap
ip tuntap add "${tag}b" mode tap
ip link set "${tag}a" master br5 up
ip link set "${tag}b" master br0 up
vde_switch --daemon --hub --tap "${tag}a" --sock "$work/vde" </dev/null >"$work/vde.log" 2>&1
setsid -f sh -c 'echo $$ >"$1/wf.pgid"; sleep infinity | wirefilter -v "$1/vde:tap://$2" -d 100+10' \
  sh "$work" "${tag}b" </dev/null >"$work/wf.log" 2>&1
for _ in $(seq 50); do [ -s "$work/wf.pgid" ] && break; sleep 0.1; done

for i in 0 1 2 3 4 5; do
  if [ "$i" -eq 0 ]; then
    mkfifo "$work/routes"
    ip netns exec "$tag-$i" "$host_bin" --bind "10.77.0.$((10 + i)):7000" <"$work/routes" >"$work/info$i" 2>&1 &
    pids+=($!)
    exec 9>"$work/routes"
  else
    ip netns exec "$tag-$i" "$host_bin" --bind "10.77.0.$((10 + i)):7000" </dev/null >"$work/info$i" 2>&1 &
    pids+=($!)
  fi
done
for i in 0 1 2 3 4 5; do
  for _ in $(seq 100); do [ -s "$work/info$i" ] && break; sleep 0.1; done
  head -n 1 "$work/info$i" >>"$work/postmans"
done
# The client's postman (host 0) routes to every host.
awk '{print $2, $1}' "$work/postmans" >&9
exec 9>&-
say "six postmans up, host 5 behind a 100 ms link"

wait_file() {
  for _ in $(seq 2400); do
    [ -e "$1" ] && return 0
    kill -0 "$probe" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
"$probe_bin" "$work/postmans" 4 "$work" &
probe=$!
wait_file "$work/registered" || { wait "$probe" || true; echo "the probe could not register"; exit 1; }
ip netns exec "$tag-3" nft add table inet cut
ip netns exec "$tag-3" nft add chain inet cut input '{ type filter hook input priority 0; policy drop; }'
ip netns exec "$tag-4" nft add table inet cut
ip netns exec "$tag-4" nft add chain inet cut input '{ type filter hook input priority 0; }'
ip netns exec "$tag-4" nft add rule inet cut input tcp dport 7000 reject with tcp reset
say "host 3 drops everything, host 4 refuses connections"
touch "$work/send"
wait_file "$work/received" || { wait "$probe" || true; echo "the message did not arrive whole"; exit 1; }
ip netns exec "$tag-2" nft add table inet cut
ip netns exec "$tag-2" nft add chain inet cut input '{ type filter hook input priority 0; }'
ip netns exec "$tag-2" nft add rule inet cut input tcp dport 7000 reject with tcp reset
say "host 2 refuses connections too"
touch "$work/again"
if wait "$probe"; then say "passed"; else say "failed"; exit 1; fi

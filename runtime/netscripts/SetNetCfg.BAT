#!/bin/sh
# Applies IPv4 settings to an interface:
#   SetNetCfg.BAT <interface> static <address> <mask> <gateway|none>
#   SetNetCfg.BAT <interface> dhcp
# Through NetworkManager where it runs the interface (a connection of its
# own), else with ip(8) directly (dhcp then needs dhclient). "none" (or an
# empty gateway) leaves the interface without a default route. Changing the
# network needs the rights to do so.
set -u
[ $# -ge 2 ] || { echo "usage: SetNetCfg.BAT <interface> static|dhcp ..." >&2; exit 2; }
iface=$1
mode=$2
gw=""
if [ "$mode" = static ]; then
  [ $# -eq 5 ] || { echo "usage: SetNetCfg.BAT <interface> static <address> <mask> <gateway|none>" >&2; exit 2; }
  [ "$5" = none ] || gw=$5
fi

prefix_of() {
  bits=0
  old_ifs=$IFS; IFS=.
  set -- $1
  IFS=$old_ifs
  for octet in "$@"; do
    while [ "$octet" -gt 0 ]; do
      bits=$((bits + (octet & 1)))
      octet=$((octet >> 1))
    done
  done
  printf '%s' "$bits"
}

conn=""
if command -v nmcli >/dev/null 2>&1 &&
   [ "$(nmcli -t -f RUNNING general 2>/dev/null)" = "running" ]; then
  conn=$(nmcli -g GENERAL.CONNECTION device show "$iface" 2>/dev/null)
fi

if [ -n "$conn" ]; then
  case "$mode" in
    dhcp)
      nmcli connection modify "$conn" ipv4.method auto ipv4.addresses "" ipv4.gateway "" &&
        nmcli connection up "$conn" ;;
    static)
      nmcli connection modify "$conn" ipv4.method manual ipv4.addresses "$3/$(prefix_of "$4")" \
        ipv4.gateway "$gw" && nmcli connection up "$conn" ;;
    *)
      echo "SetNetCfg: unknown mode $mode" >&2; exit 2 ;;
  esac
  exit $?
fi

command -v ip >/dev/null 2>&1 || { echo "SetNetCfg: neither NetworkManager nor ip can set $iface" >&2; exit 1; }
case "$mode" in
  dhcp)
    command -v dhclient >/dev/null 2>&1 || { echo "SetNetCfg: no DHCP client for $iface" >&2; exit 1; }
    ip addr flush dev "$iface" && ip link set dev "$iface" up && dhclient "$iface" ;;
  static)
    ip addr flush dev "$iface" &&
      ip addr add "$3/$(prefix_of "$4")" dev "$iface" &&
      ip link set dev "$iface" up || exit 1
    if [ -n "$gw" ]; then ip route replace default via "$gw" dev "$iface"; fi ;;
  *)
    echo "SetNetCfg: unknown mode $mode" >&2; exit 2 ;;
esac

#!/bin/sh
# Applies IPv4 settings to an interface through NetworkManager:
#   SetNetCfg.BAT <interface> static <address> <mask> <gateway>
#   SetNetCfg.BAT <interface> dhcp
# Exits with an error when NetworkManager does not run or the interface has
# no connection of its own; changing the network needs the rights to do so
# (run the recorder as a user NetworkManager's policy allows).
set -u
[ $# -ge 2 ] || { echo "usage: SetNetCfg.BAT <interface> static|dhcp ..." >&2; exit 2; }
iface=$1
mode=$2

command -v nmcli >/dev/null 2>&1 || { echo "SetNetCfg: NetworkManager is not installed" >&2; exit 1; }
[ "$(nmcli -t -f RUNNING general 2>/dev/null)" = "running" ] ||
  { echo "SetNetCfg: NetworkManager is not running" >&2; exit 1; }
conn=$(nmcli -g GENERAL.CONNECTION device show "$iface" 2>/dev/null)
[ -n "$conn" ] || { echo "SetNetCfg: no connection on $iface" >&2; exit 1; }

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

case "$mode" in
  dhcp)
    nmcli connection modify "$conn" ipv4.method auto ipv4.addresses "" ipv4.gateway "" &&
      nmcli connection up "$conn" ;;
  static)
    [ $# -eq 5 ] || { echo "usage: SetNetCfg.BAT <interface> static <address> <mask> <gateway>" >&2; exit 2; }
    nmcli connection modify "$conn" ipv4.method manual ipv4.addresses "$3/$(prefix_of "$4")" \
      ipv4.gateway "$5" && nmcli connection up "$conn" ;;
  *)
    echo "SetNetCfg: unknown mode $mode" >&2; exit 2 ;;
esac

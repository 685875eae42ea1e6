#!/bin/sh
# Writes the PC's IPv4 settings into NetCfg.TXT of the current folder, as
# labelled lines the recorder reads: for every interface with an IPv4
# address but the loopback
#   Configuration for interface "<name>"
#       DHCP enabled:        Yes|No
#       IP Address:          a.b.c.d
#       SubnetMask:          a.b.c.d
#       Default Gateway:     a.b.c.d
# The interface that carries the default route comes last (the last one
# wins). The file is written beside and renamed into place when complete.
set -u
out="NetCfg.TXT"
tmp="NetCfg.TXT.$$.tmp"

mask_of() {
  bits=$1
  mask=""
  for i in 1 2 3 4; do
    if [ "$bits" -ge 8 ]; then octet=255; bits=$((bits - 8))
    elif [ "$bits" -gt 0 ]; then octet=$((256 - (1 << (8 - bits)))); bits=0
    else octet=0; fi
    mask="${mask:+$mask.}$octet"
  done
  printf '%s' "$mask"
}

describe() {
  dev=$1
  line=$(ip -o -4 addr show dev "$dev" 2>/dev/null | head -n 1)
  [ -n "$line" ] || return 0
  addr=$(printf '%s\n' "$line" | awk '{print $4}')
  ipaddr=${addr%/*}
  prefix=${addr#*/}
  mask=""
  [ -n "$addr" ] && mask=$(mask_of "$prefix")
  case "$line" in *dynamic*) dhcp=Yes ;; *) dhcp=No ;; esac
  gw=$(ip -4 route show default dev "$dev" 2>/dev/null | awk '{print $3; exit}')
  printf 'Configuration for interface "%s"\r\n' "$dev"
  printf '    DHCP enabled:        %s\r\n' "$dhcp"
  printf '    IP Address:          %s\r\n' "$ipaddr"
  printf '    SubnetMask:          %s\r\n' "$mask"
  printf '    Default Gateway:     %s\r\n' "$gw"
  printf '\r\n'
}

command -v ip >/dev/null 2>&1 || { echo "GetNetCfg: the ip command is missing" >&2; exit 1; }
routed=$(ip -4 route show default 2>/dev/null | awk '{for (i = 1; i < NF; i++) if ($i == "dev") {print $(i + 1); exit}}')
{
  for dev in $(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//'); do
    [ "$dev" = lo ] && continue
    [ "$dev" = "$routed" ] && continue
    describe "$dev"
  done
  [ -n "$routed" ] && describe "$routed"
} > "$tmp" && mv -f "$tmp" "$out"
status=$?
rm -f "$tmp"
exit $status

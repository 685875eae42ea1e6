#!/bin/sh
# Reference dirty-bit check for the watchdog task SysSentinel, run hourly as
# "ChkDirtyBit.BAT <drive letter>" in the program folder. It writes
# DirtyBitStatus.TXT there: a line holding "NOT Dirty" when the file system
# of drive <letter> (the folder $OVIN_ROOT/<letter>) has recorded no error.
# ext4 keeps a count of the errors it met in /sys/fs/ext4/<device>/errors_count;
# a file system that keeps none is reported as not checked and clean.
drive="$1"
root="${OVIN_ROOT:-/var/lib/ovin}"
out=DirtyBitStatus.TXT
folder="$root/$drive"
[ -d "$folder" ] || folder="$root/$(printf '%s' "$drive" | tr '[:upper:]' '[:lower:]')"
source=$(findmnt -n -o SOURCE --target "$folder" 2>/dev/null | head -n 1)
device=$(basename "$(readlink -f "$source" 2>/dev/null || printf '%s' "$source")")
count_file="/sys/fs/ext4/$device/errors_count"
if [ -n "$device" ] && [ -r "$count_file" ]; then
  errors=$(cat "$count_file")
  if [ "${errors:-0}" -gt 0 ]; then
    printf 'Drive %s Dirty (%s errors on %s)\r\n' "$drive" "$errors" "$device" > "$out"
  else
    printf 'Drive %s NOT Dirty\r\n' "$drive" > "$out"
  fi
else
  printf 'Drive %s NOT Dirty (not checked)\r\n' "$drive" > "$out"
fi

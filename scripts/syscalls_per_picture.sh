#!/usr/bin/env bash
# System calls per stored lobby picture, from a trace of imagecontrol_bench
# (release build): syscalls_per_picture.sh [build dir]. The trace covers the
# whole run, also the set-up of each run's site and the removal of its
# files afterwards (unlinkat, getdents64, the picture folders' removal);
# the pictures are counted by the calls that name them (linkat for unnamed
# pictures, rename for those written under a temporary name, openat with
# O_CREAT for the plain write).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="${1:-$here/build}/bin/imagecontrol_bench"
if ! command -v strace > /dev/null 2>&1; then
  echo "syscalls_per_picture.sh: needs strace (Debian package strace)" >&2
  exit 1
fi
if [ ! -x "$bench" ]; then
  echo "syscalls_per_picture.sh: no $bench (build it with scripts/build.sh release)" >&2
  exit 1
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for b in BM_StoreLobbyPictures BM_PlainWrite; do
  strace -f -qq -o "$out/$b.trace" -e trace=all "$bench" --benchmark_filter="^$b" >/dev/null 2>&1
  awk -v name="$b" '
    { sub(/^[0-9]+ +/, ""); call = $0; sub(/\(.*/, "", call); n[call]++ }
    /^linkat\(/ && /AT_EMPTY_PATH|AT_SYMLINK_FOLLOW/ { pics++ }
    /^rename\(/ && /\.PCX\.tmp"/ { pics++ }
    name == "BM_PlainWrite" && /^openat\(/ && /O_CREAT/ && /\/W[0-9]+\.PCX"/ { pics++ }
    END {
      if (pics == 0) { print name ": no pictures found"; exit 1 }
      printf "%s: %d pictures\n", name, pics
      for (c in n) if (n[c] / pics >= 0.05) printf "  %-12s %6.2f\n", c, n[c] / pics
    }' "$out/$b.trace" | sort -k2 -nr
done

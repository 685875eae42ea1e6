#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the recorder on a
# demo site with simulated frame-grabber boards.
#
# The site is $OVIN_ROOT, or demo-site/ in the checkout when OVIN_ROOT is not
# set. The programs and the frame-grabber stand-in go into its program folder
# C:\BankOVIN_NT; the first run writes a demo C:\WINNT\REDURE.INI (six cameras
# on the two boards, lobby recording always on, motion detection on cameras 1
# and 2, pictures on the image drives
# D: and E:). The recorder starts with the auto-start word and records at once;
# Ctrl-C stops it cleanly. Arguments are passed on to the recorder in place
# of the auto-start word.
#
# The demo never restarts or powers off this machine, sets its clock or zone,
# starts or stops a service or changes its network settings: those requests
# (of the watchdog, the remote viewer, the tools) are written as lines into
# the dry-run file $OVIN_POWER_DRYRUN, by default power-dryrun.txt of the
# site. OVIN_POWER_DRYRUN set but empty lets them act for real.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" release

bin="$here/build/bin"
if [ ! -x "$bin/BankOVIN_NT" ]; then
  echo "Built into $bin/, but the windowed recorder is missing: nothing to run." >&2
  exit 1
fi

root="${OVIN_ROOT:-$here/demo-site}"
mkdir -p "$root"
root="$(cd "$root" && pwd)"
export OVIN_ROOT="$root"
progdir="$root/C/BankOVIN_NT"
mkdir -p "$progdir" "$root/C/WINNT" "$root/C/IMG" "$root/D/IMG" "$root/E/IMG"

# The programs of the installation that have been built, and the driver.
# The list of installed programs, whose versions the recorder records in
# [Version] of REDURE.INI at every start.
installed=()
for program in BankOVIN_NT OVIN_Service OVIN_Config SysSentinel SpaceSweeper RestartAgent \
               ShutDown OpsPanel Upgrade MuxBinder SnmpTool PacketTap; do
  if [ -x "$bin/$program" ]; then
    install -m 0755 "$bin/$program" "$progdir/$program"
    installed+=("$program")
  fi
done
{
  printf '[General]\r\nNumber of Apps=%d\r\n\r\n[Files]\r\n' "${#installed[@]}"
  i=1
  for program in "${installed[@]}"; do
    printf 'File%d=C:\\BankOVIN_NT\\%s.EXE\r\n' "$i" "$program"
    i=$((i + 1))
  done
} > "$root/C/WINNT/OvinFileList.INI.new"
mv "$root/C/WINNT/OvinFileList.INI.new" "$root/C/WINNT/OvinFileList.INI"
install -m 0644 "$bin/libs617.so" "$progdir/libs617.so"
# The picture stored for a transaction on a camera without video.
if [ -f "$bin/ImageNotAvail.JPG" ]; then
  install -m 0644 "$bin/ImageNotAvail.JPG" "$progdir/ImageNotAvail.JPG"
fi
# The blank site map the configurator shows while a site has no map picture.
if [ -f "$bin/BLANK.FRM" ]; then
  install -m 0644 "$bin/BLANK.FRM" "$progdir/BLANK.FRM"
fi

# The watchdog's reference dirty-bit check and the "not operational" page;
# a site's own are kept.
for file in ChkDirtyBit.BAT:0755 UnitNoOP.HTM:0644; do
  if [ ! -e "$progdir/${file%%:*}" ]; then
    install -m "${file##*:}" "$here/maintenance/install/${file%%:*}" "$progdir/${file%%:*}"
  fi
done

# Requests that would change the machine go to the dry-run file.
if [ -z "${OVIN_POWER_DRYRUN+set}" ]; then
  export OVIN_POWER_DRYRUN="$root/power-dryrun.txt"
fi

# The network settings' batch files, beside the recorder and in the kiosk
# panel's batch folder. In a dry run the Set file is a stand-in that writes
# its request ("set-net ARGUMENTS") into the dry-run file. A site's own files
# are kept; the shipped file and the stand-in replace each other.
marker="# Demo stand-in of scripts/run.sh: the request is written down, nothing changes."
write_standin() {  # FILE
  # The dry-run file's name, single-quoted for the shell.
  local quoted="'${OVIN_POWER_DRYRUN//\'/\'\\\'\'}'"
  {
    printf '#!/bin/sh\n%s\n' "$marker"
    printf 'default=%s\n' "$quoted"
    printf 'printf '"'"'set-net %%s\\n'"'"' "$*" >> "${OVIN_POWER_DRYRUN:-$default}"\n'
  } > "$1.new"
  chmod 0755 "$1.new"
  mv -f "$1.new" "$1"
}
mkdir -p "$root/C/OpsPanel"
for dir in "$progdir" "$root/C/OpsPanel"; do
  for script in GetNetCfg.BAT SetNetCfg.BAT; do
    shipped="$here/runtime/netscripts/$script"
    target="$dir/$script"
    if [ -e "$target" ] && ! cmp -s "$target" "$shipped" && ! grep -qxF "$marker" "$target"; then
      continue  # the site's own
    fi
    if [ "$script" = SetNetCfg.BAT ] && [ -n "${OVIN_POWER_DRYRUN:-}" ]; then
      write_standin "$target"
    else
      install -m 0755 "$shipped" "$target"
    fi
  done
done

ini="$root/C/WINNT/REDURE.INI"
if [ ! -e "$ini" ]; then
  # Cameras 1-4 on inputs 1-4 of the first board (ports 1-4), cameras 5-6 on
  # inputs 1-2 of the second (ports 17-18).
  {
    printf '[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\nStartup Time=4\r\n'
    printf '\r\n[OvinBank]\r\n'
    n=1
    for port in 1 2 3 4 17 18; do
      printf 'Lobby Camera %d=%d\r\nLobby Camera %d On=YES\r\n' "$n" "$port" "$n"
      if [ "$n" -le 2 ]; then
        # Cameras 1 and 2 store pictures while their scene moves, and one a
        # minute while it stands still.
        printf 'Ch %d Motion Detection=1\r\nCh %d Motion Amount=5\r\n' "$n" "$n"
      else
        # No motion detection, every 8th frame kept: about one picture a second.
        printf 'Ch %d Motion Detection=0\r\nCh %d Capture Rate=3\r\n' "$n" "$n"
      fi
      n=$((n + 1))
    done
    printf '\r\n[Schedule]\r\nEnabled=0\r\n'
    # The camera windows show the live pictures.
    printf '\r\n[OvinVideo]\r\nEnable Bitmap Display=1\r\n'
    printf '\r\n[OvinFile]\r\nDrives=2\r\nFile Folder=\\IMG\\\r\nFileExt=.JPG\r\n'
    # The day clean-up starts the storage cleaner, as an installed unit does,
    # when it was installed above (C:\BankOVIN_NT\SpaceSweeper, the default
    # "Trash CleanUp Program"); without it the recorder cleans locally.
    sweeper=0
    for program in "${installed[@]}"; do
      if [ "$program" = SpaceSweeper ]; then sweeper=1; fi
    done
    printf 'External Trash Removal=%d\r\n' "$sweeper"
    printf 'Log Error File=C:\\IMG\\OVINERR.TXT\r\n'
    printf '\r\n[Alarms]\r\nReport Power Up=1\r\n'
  } > "$ini"
  echo "Wrote the demo settings $ini"
fi

args=("$@")
if [ ${#args[@]} -eq 0 ]; then args=(KOTA); fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display: the recorder's window is drawn offscreen."
fi

# The remote viewers' TCP port: [TCPIP] "Port" of the settings, else 5001.
port="$(awk -F= '
  { sub(/\r$/, "") }
  /^[ \t]*\[/ { section = tolower($0); gsub(/[][ \t]/, "", section); next }
  section == "tcpip" && tolower($1) ~ /^[ \t]*port[ \t]*$/ { v = $2; gsub(/[ \t]/, "", v); print v; exit }
' "$ini")"
port="${port:-5001}"
if command -v ss > /dev/null 2>&1 && ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
  echo "TCP port $port is taken by another program: the recorder will log \"TCPIP Bind" >&2
  echo "Unsuccessful\" and serve no remote viewer. Set [TCPIP] \"Port\" in $ini." >&2
fi
if [ -n "${OVIN_POWER_DRYRUN:-}" ]; then
  dryrun="Restarts, power-offs, clock, service and network changes are only written
into $OVIN_POWER_DRYRUN."
else
  dryrun="OVIN_POWER_DRYRUN is empty: restarts, power-offs, clock, service and
network changes act on this machine."
fi
cat <<EOF
Site root:      $root
Program folder: $progdir
Pictures land in $root/D/IMG and $root/E/IMG (one day folder each,
L<MMDDYY>/<hour>/ for the lobby cameras); the log is $root/C/IMG/OVINERR.TXT.
$dryrun
Remote viewers connect to TCP port $port; the configurator:
  $bin/OVIN_Config --link 127.0.0.1:$port   (login SYSOP, password KOTA
  unless [Accounts] "SYSOP Password" of REDURE.INI said otherwise at the first login)
Press Ctrl-C to stop the recorder.
EOF
cd "$progdir"
exec "$progdir/BankOVIN_NT" "${args[@]}"

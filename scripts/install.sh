#!/usr/bin/env bash
# Installs the recorder on this machine, as root:
#   - the programs, the frame-grabber library libs617.so, ImageNotAvail.JPG,
#     the blank site map BLANK.FRM and the network settings' batch files
#     GetNetCfg.BAT and SetNetCfg.BAT into the program folder C:\BankOVIN_NT
#     of the site root (default /var/lib/ovin), programs owned by root, mode
#     0755; the batch files also into the kiosk panel's folder C:\OpsPanel;
#   - the folders the recorder writes (C:\WINNT, C:\IMG, the image drives and
#     run/), owned by the user ovin, mode 2770; settings already there are
#     never overwritten, and none are written;
#   - the system user and group ovin (no shell, home the site root, in the
#     group dialout for the serial multiplexers), which runs both the
#     recorder service and the kiosk session's windowed recorder;
#   - the recorder service's systemd unit, named by [OvinBank] "Service Name"
#     of the site's REDURE.INI (default "BankOVIN"), with the site's paths;
#   - the units of the reboot-and-update service "RebootServer.service"
#     (root, on demand) and of the watchdog task "SysSentinel.service" (the
#     user ovin), the reference "ChkDirtyBit.BAT" and "UnitNoOP.HTM", the
#     trusted-keys folder /etc/ovin/upgrade-keys, and host.ini's keys
#     [SysSentinel] "Unit", [Upgrade] "Trusted Keys" and [Programs] "HTML
#     Viewer" where the site has none (host.ini owned by root, mode 0640);
#   - a udev rule giving ovin the USB multiplexers' hidraw nodes and the PC
#     speaker, and a polkit rule letting ovin restart and power off the
#     machine, set its clock and time zone, and start or stop the recorder's
#     services, and nothing more.
# Running it again changes nothing that is already in place.
#
# install.sh [--stage DIR] [--root SITE] [--bin DIR] [--drives "D E ..."]
#   --stage DIR   write everything below DIR (DIR/etc/..., DIR/SITE/...), set
#                 the modes but no owners, create no account and reload
#                 nothing: for tests and packaging. Needs no root.
#   --root SITE   the site root as the installed system sees it.
#   --bin DIR     where the built programs are (default build/bin of the
#                 checkout: scripts/build.sh release).
#   --drives L    image drive letters to create besides those the site has.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

stage=""
site="/var/lib/ovin"
bin="$here/build/bin"
drives=""
while [ $# -gt 0 ]; do
  case "$1" in
    --stage) stage="${2:?--stage needs a folder}"; shift 2 ;;
    --root) site="${2:?--root needs a folder}"; shift 2 ;;
    --bin) bin="${2:?--bin needs a folder}"; shift 2 ;;
    --drives) drives="${2-}"; shift 2 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed 's/^# \{0,1\}//; /^set -e/d'; exit 0 ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$site" in
  /*) ;;
  *) echo "install.sh: the site root must be an absolute path" >&2; exit 2 ;;
esac
site="${site%/}"
if [ -n "$stage" ]; then
  mkdir -p "$stage"
  stage="$(cd "$stage" && pwd)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: run it as root (or with --stage DIR)" >&2
  exit 1
fi
dest="$stage"            # prefix of every path written
user=ovin
progdir="$site/C/BankOVIN_NT"

# ---- helpers -----------------------------------------------------------------

# owner USER:GROUP PATH: sets the owner, except when staging; a link is
# never followed.
owner() {
  if [ -z "$stage" ]; then chown -h "$1" "$2"; fi
}

# make_dir PATH MODE OWNER. A link in its place is refused: the recorder's
# user could otherwise have root change the owner or mode of what it points to.
make_dir() {
  if [ -L "$dest$1" ]; then
    echo "install.sh: $dest$1 is a symbolic link; not installing over it" >&2
    exit 1
  fi
  mkdir -p "$dest$1"
  chmod "$2" "$dest$1"
  owner "$3" "$dest$1"
}

# put_file SOURCE PATH MODE OWNER: copies the file unless the same content
# is there already, through a temporary file and a rename.
put_file() {
  local target="$dest$2"
  if ! cmp -s "$1" "$target"; then
    local tmp
    tmp="$(mktemp "$target.XXXXXX")"
    cat "$1" > "$tmp"
    chmod "$3" "$tmp"
    owner "$4" "$tmp"
    mv -f "$tmp" "$target"
  fi
  chmod "$3" "$target"
  owner "$4" "$target"
}

# put_text PATH MODE OWNER: the text on standard input, as put_file.
put_text() {
  local tmp
  tmp="$(mktemp)"
  cat > "$tmp"
  put_file "$tmp" "$1" "$2" "$3"
  rm -f "$tmp"
}

# ini_value FILE SECTION KEY: a value of a Windows INI file (sections and keys
# without regard to case, blanks and quotes around the value dropped).
ini_value() {
  [ -f "$1" ] || return 0
  awk -v sec="$2" -v key="$3" '
    BEGIN { sec = tolower(sec); key = tolower(key) }
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { s = $0; sub(/^[ \t]*\[/, "", s); sub(/\].*$/, "", s); cur = tolower(s); next }
    cur == sec {
      i = index($0, "="); if (i == 0) next
      k = substr($0, 1, i - 1); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) != key) next
      v = substr($0, i + 1); gsub(/^[ \t]+|[ \t]+$/, "", v)
      if (v ~ /^".*"$/) v = substr(v, 2, length(v) - 2)
      print v; exit
    }' "$1"
}

valid_unit_name() {
  [[ "$1" =~ ^[A-Za-z0-9_:@][A-Za-z0-9_.:@-]*$ ]] && [ "${#1}" -le 79 ]
}

# ---- the account ---------------------------------------------------------------

if [ -z "$stage" ]; then
  getent group "$user" > /dev/null || groupadd --system "$user"
  getent group dialout > /dev/null || groupadd --system dialout
  if ! id "$user" > /dev/null 2>&1; then
    useradd --system --gid "$user" --groups dialout --home-dir "$site" --no-create-home \
      --shell /usr/sbin/nologin --comment "Branch video recorder" "$user"
  else
    usermod -a -G dialout "$user"
  fi
fi

# ---- the site ------------------------------------------------------------------

make_dir "$site" 0750 "root:$user"
make_dir "$site/C" 0750 "root:$user"
# The programs' folder is also the service's working folder: the recorder
# may add its own files, but only root replaces a program (sticky).
make_dir "$progdir" 3775 "root:$user"
for d in C/WINNT C/IMG run; do
  make_dir "$site/$d" 2770 "$user:$user"
done
# The image drives: those given, and the drive folders the site has.
letters="$drives"
for d in "$dest$site"/?; do
  [ -d "$d" ] || continue
  letter="$(basename "$d")"
  case "$letter" in [A-Za-z]) [ "$letter" = C ] || letters="$letters $letter" ;; esac
done
for letter in $(printf '%s\n' $letters | tr '[:lower:]' '[:upper:]' | sort -u); do
  case "$letter" in
    [A-Z])
      if [ "$letter" = C ]; then continue; fi
      if [ -L "$dest$site/$letter" ]; then
        # A drive may be a link to a mount point: its owner and mode are the
        # administrator's to set (ovin:ovin 2770).
        echo "install.sh: drive $letter is a link; left as it is" >&2
        continue
      fi
      make_dir "$site/$letter" 2770 "$user:$user" ;;
    *) echo "install.sh: $letter is no drive letter" >&2; exit 2 ;;
  esac
done

installed=0
for program in BankOVIN_NT OVIN_Service OVIN_Config SysSentinel SpaceSweeper RestartAgent \
               ShutDown OpsPanel Upgrade MuxBinder SnmpTool RebootServer NoticeRelay PacketTap; do
  if [ -x "$bin/$program" ]; then
    put_file "$bin/$program" "$progdir/$program" 0755 root:root
    installed=$((installed + 1))
  fi
done
if [ "$installed" -eq 0 ] || [ ! -f "$bin/libs617.so" ]; then
  echo "install.sh: no programs in $bin (build them with scripts/build.sh release)" >&2
  exit 1
fi
put_file "$bin/libs617.so" "$progdir/libs617.so" 0644 root:root
if [ -f "$bin/ImageNotAvail.JPG" ]; then
  put_file "$bin/ImageNotAvail.JPG" "$progdir/ImageNotAvail.JPG" 0644 root:root
fi
# The blank site map the configurator shows while a site has no map picture.
if [ -f "$bin/BLANK.FRM" ]; then
  put_file "$bin/BLANK.FRM" "$progdir/BLANK.FRM" 0644 root:root
fi

# The network settings' batch files, beside the recorder and in the kiosk
# panel's batch folder (which the panel also writes its NetCfg.TXT into); a
# site's own are kept.
make_dir "$site/C/OpsPanel" 3775 "root:$user"
for dir in "$progdir" "$site/C/OpsPanel"; do
  for script in GetNetCfg.BAT SetNetCfg.BAT; do
    if [ ! -e "$dest$dir/$script" ]; then
      put_file "$here/runtime/netscripts/$script" "$dir/$script" 0755 root:root
    fi
  done
done

# ---- the service ---------------------------------------------------------------

name="$(ini_value "$dest$site/C/WINNT/REDURE.INI" OvinBank "Service Name")"
name="${name:-BankOVIN}"
if ! valid_unit_name "$name"; then
  echo "install.sh: [OvinBank] \"Service Name\" \"$name\" cannot name a unit" >&2
  exit 1
fi
watchdog="$(ini_value "$dest$site/host.ini" SysSentinel Unit)"
watchdog="${watchdog:-SysSentinel}"
valid_unit_name "$watchdog" || watchdog=SysSentinel
watchdog="${watchdog%.service}.service"

unitdir=/etc/systemd/system
make_dir /etc 0755 root:root
make_dir "$unitdir" 0755 root:root
awk -v root="$site" -v dir="$progdir" '
  { print }
  /^\[Service\]$/ {
    print "Environment=\"OVIN_ROOT=" root "\""
    print "WorkingDirectory=" dir
    print "ExecStart=\"" dir "/OVIN_Service\""
  }' "$here/service/BankOVIN.service" | put_text "$unitdir/$name.service" 0644 root:root

# ---- the maintenance tasks -----------------------------------------------------

# The reboot-and-update service (root, started on demand) and the watchdog
# task (the recorder's user, in a unit of its own so that it outlives the
# recorder's unit, restarted when a signal kills it), with the site's paths.
unit_with_paths() {  # TEMPLATE PROGRAM
  awk -v root="$site" -v dir="$progdir" -v prog="$2" '
    { print }
    /^\[Service\]$/ {
      print "Environment=\"OVIN_ROOT=" root "\""
      print "WorkingDirectory=" dir
      print "ExecStart=\"" dir "/" prog "\""
    }' "$1"
}
unit_with_paths "$here/maintenance/install/RebootServer.service" RestartAgent |
  put_text "$unitdir/RebootServer.service" 0644 root:root
unit_with_paths "$here/maintenance/install/SysSentinel.service" SysSentinel |
  put_text "$unitdir/$watchdog" 0644 root:root

# The reference dirty-bit check and the "not operational" page; a site's own
# are kept.
for file in ChkDirtyBit.BAT:0755 UnitNoOP.HTM:0644; do
  if [ ! -e "$dest$progdir/${file%%:*}" ]; then
    put_file "$here/maintenance/install/${file%%:*}" "$progdir/${file%%:*}" "${file##*:}" root:root
  fi
done

# The folder of the keys that updates must be signed with (empty: every
# update is refused until the site adds its key).
make_dir /etc/ovin 0755 root:root
make_dir /etc/ovin/upgrade-keys 0755 root:root

# host.ini, read by the reboot service as root: owned by root, and its keys
# for the maintenance tasks added where the site has none.
hostini="$site/host.ini"
if [ ! -e "$dest$hostini" ]; then
  printf '' | put_text "$hostini" 0640 "root:$user"
fi
add_host_key() {  # SECTION KEY VALUE
  if [ -n "$(ini_value "$dest$hostini" "$1" "$2")" ]; then return 0; fi
  awk -v sec="$1" -v key="$2" -v val="$3" '
    BEGIN { want = tolower(sec); done = 0 }
    { line = $0; sub(/\r$/, "", line); print $0 }
    !done && line ~ /^[ \t]*\[/ {
      s = line; sub(/^[ \t]*\[/, "", s); sub(/\].*$/, "", s)
      if (tolower(s) == want) { printf "%s=%s\r\n", key, val; done = 1 }
    }
    END { if (!done) printf "%s[%s]\r\n%s=%s\r\n", (NR > 0 ? "\r\n" : ""), sec, key, val }' "$dest$hostini" |
    put_text "$hostini" 0640 "root:$user"
}
add_host_key SysSentinel Unit "$watchdog"
add_host_key Upgrade "Trusted Keys" /etc/ovin/upgrade-keys
add_host_key Programs "HTML Viewer" xdg-open
chmod 0640 "$dest$hostini"
owner "root:$user" "$dest$hostini"

# ---- device and action rights --------------------------------------------------

make_dir /etc/udev 0755 root:root
make_dir /etc/udev/rules.d 0755 root:root
put_text /etc/udev/rules.d/60-ovin.rules 0644 root:root <<EOF_UDEV
# The branch recorder's user ($user) reads and writes the USB multiplexers and
# sounds the PC speaker.
SUBSYSTEM=="hidraw", ATTRS{product}=="QZ Multiplexer HID*", GROUP="$user", MODE="0660"
SUBSYSTEM=="input", KERNEL=="event*", ATTRS{name}=="PC Speaker", GROUP="$user", MODE="0660"
EOF_UDEV

make_dir /etc/polkit-1 0755 root:root
make_dir /etc/polkit-1/rules.d 0755 root:root
put_text /etc/polkit-1/rules.d/60-ovin.rules 0644 root:root <<EOF_POLKIT
// The branch recorder's user ($user) may restart and power off the machine,
// set its clock and time zone, and start or stop the recorder's services;
// nothing more.
polkit.addRule(function(action, subject) {
    if (subject.user != "$user") return polkit.Result.NOT_HANDLED;
    var allowed = [
        "org.freedesktop.login1.reboot",
        "org.freedesktop.login1.reboot-multiple-sessions",
        "org.freedesktop.login1.power-off",
        "org.freedesktop.login1.power-off-multiple-sessions",
        "org.freedesktop.timedate1.set-time",
        "org.freedesktop.timedate1.set-timezone"
    ];
    if (allowed.indexOf(action.id) >= 0) return polkit.Result.YES;
    if (action.id == "org.freedesktop.systemd1.manage-units") {
        var units = ["$name.service", "RebootServer.service", "$watchdog"];
        var verb = action.lookup("verb");
        if (units.indexOf(action.lookup("unit")) >= 0 && (verb == "start" || verb == "stop"))
            return polkit.Result.YES;
    }
    return polkit.Result.NOT_HANDLED;
});
EOF_POLKIT

# ---- done ----------------------------------------------------------------------

if [ -z "$stage" ]; then
  # Never under the dry-run variable of the tests.
  if [ -d /run/systemd/system ] && [ -z "${OVIN_POWER_DRYRUN:-}" ]; then systemctl daemon-reload; fi
  if command -v udevadm > /dev/null 2>&1; then
    udevadm control --reload-rules 2> /dev/null || true
    udevadm trigger --subsystem-match=hidraw --subsystem-match=input 2> /dev/null || true
  fi
  cat <<EOF_DONE
Installed into $site (programs in $progdir).
Start the recorder service now and at every boot:  systemctl enable --now $name
EOF_DONE
  if [ ! -e "$site/C/WINNT/REDURE.INI" ]; then
    cat <<EOF_NOSETTINGS
The site has no settings yet ($site/C/WINNT/REDURE.INI): the recorder records
nothing until they are written, with the configurator as the user $user:
  cd $progdir && sudo -u $user OVIN_ROOT=$site ./OVIN_Config 'C:\WINNT\REDURE.INI'
EOF_NOSETTINGS
  fi
fi

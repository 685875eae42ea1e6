#!/usr/bin/env bash
# The layer check on a small tree with two planted faults (an include of app/
# from capture/, a socket header in imagestore/) among includes it must let
# pass: it fails, naming exactly the two faults by file and line.
set -euo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check_layers.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

put() {
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "${@:2}" > "$tree/$1"
}
put capture/imagecontrol.cpp '#include "capture/imagecontrol.h"' '' '#include "app/mainproc.h"' \
  '#include "imagestore/ovinfile.h"' '#include <vector>'
put imagestore/ovinfile.cpp '#include "imagestore/ovinfile.h"' '#include <sys/socket.h>' \
  '#include "runtime/recovery.h"' '#include <cstdint>'
put platform/tcp.cpp '#include "platform/tcp.h"' '#include <sys/socket.h>'
put capture/qt/videostatusdlg.cpp '#include "capture/imagecontrol.h"' '#include <QDialog>'
put capture/tests/engine_test.cpp '#include "app/mainproc.h"' '#include <unistd.h>'
put app/mainproc.cpp '#include "engine/enginesteps.h"' '#include "capture/imagecontrol.h"'
put runtime/statusmon.cpp '#include "runtime/enginehooks.h"' '#include <time.h>'

set +e
out="$("$script" "$tree" 2>/dev/null)"
code=$?
set -e
want="capture/imagecontrol.cpp:3: capture/ may not include app/ (#include \"app/mainproc.h\")
imagestore/ovinfile.cpp:2: <sys/socket.h> is no standard C++ header: only platform/, drivers/ and */qt/ use the system or Qt"
if [[ $code -ne 1 || "$out" != "$want" ]]; then
  echo "exit $code, output:"
  echo "$out"
  echo "expected exit 1 and:"
  echo "$want"
  exit 1
fi

# Without the faults the same tree passes.
put capture/imagecontrol.cpp '#include "capture/imagecontrol.h"' '#include "imagestore/ovinfile.h"'
put imagestore/ovinfile.cpp '#include "imagestore/ovinfile.h"' '#include "runtime/recovery.h"'
"$script" "$tree"

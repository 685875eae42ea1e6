#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the recorder.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh"
"$here/scripts/build.sh" release
if [ -x "$here/build/bin/BankOVIN_NT" ]; then
  exec "$here/build/bin/BankOVIN_NT" "$@"
fi
echo "Built into $here/build/bin/. The windowed recorder is not built yet: nothing to run."

#!/usr/bin/env bash
# Installs what is missing, checks the layer map (scripts/check_layers.sh),
# builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/deps.sh"
# The layer map first: an include against it fails the run before the build.
"$here/scripts/check_layers.sh" "$here"
"$here/scripts/build.sh" test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
cd "$here/build/test"
ctest --output-on-failure --parallel "${OVIN_JOBS:-$(nproc)}" "$@"

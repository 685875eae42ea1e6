#!/usr/bin/env bash
# Builds the engine's tests under ThreadSanitizer into build/tsan/ and runs
# them. Tests that cannot run under it are excluded by name below, each with
# its reason.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$here/build/tsan"
jobs="${OVIN_JOBS:-$(nproc)}"
# The engine folders' test programs (later engine folders join as they come).
targets=(runtime_tests capture_tests imagestore_tests transaction_tests remotelink_tests engine_tests
         engine_diskfull_tests)
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIN_TSAN=ON -DOVIN_SANITIZE=OFF \
  -DOVIN_BUILD_BENCH=OFF > /dev/null
known="$(cmake --build "$dir" --target help)"
build=()
for t in "${targets[@]}"; do
  if grep -qx "\.\.\. $t" <<< "$known"; then build+=("$t"); fi
done
cmake --build "$dir" --parallel "$jobs" --target "${build[@]}"
# Excluded:
#  - CrashTest / CrashWindowTest: fork recorders after other threads ran, which
#    ThreadSanitizer refuses (a multi-threaded fork).
#  - RecoveryTest.WritersInTwoProcessesLoseNoLinesAcrossTrims: the same.
#  - the placeholders CTest keeps for the programs of other folders, which
#    this build leaves out.
exclude='CrashTest\.|CrashWindowTest\.|RecoveryTest\.WritersInTwoProcessesLoseNoLinesAcrossTrims|_NOT_BUILT$'
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan.supp"
export QT_QPA_PLATFORM=offscreen
cd "$dir"
ctest --output-on-failure --parallel "$jobs" -E "$exclude" "$@"

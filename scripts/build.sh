#!/usr/bin/env bash
# Builds the project. build.sh [release|test] ; release goes to build/,
# the sanitizer test build to build/test/. Programs land in <dir>/bin/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-release}"
jobs="${OVIN_JOBS:-$(nproc)}"

case "$kind" in
  release)
    dir="$here/build"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVIN_SANITIZE=OFF -DOVIN_BUILD_TESTS=OFF ;;
  test)
    dir="$here/build/test"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DOVIN_SANITIZE=ON -DOVIN_BUILD_BENCH=OFF ;;
  *)
    echo "usage: build.sh [release|test]" >&2; exit 2 ;;
esac
cmake --build "$dir" --parallel "$jobs"

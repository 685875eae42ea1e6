#!/usr/bin/env bash
# The layer map of the product code, checked: every #include "folder/..." of a
# product source must follow an arrow of the table below, and no product
# source outside platform/, drivers/ and the Qt folders (*/qt/) includes a
# header that is neither the C++ standard library's nor the project's (POSIX,
# Linux, Qt, ...). Tests, test support, benchmarks, fuzz targets and build
# tools may include what they need and are not checked.
#
#   check_layers.sh [root]     root: the tree to check (default: this checkout)
#
# Prints one line per fault, "file:line: what", and exits 1 when there is any.
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

# The allowed arrows, written once: folder -> the folders it may include.
# A folder may always include its own headers.
declare -A ALLOWED=(
  [platform]=""
  [common]="platform"
  [runtime]="common platform"
  [imagestore]="runtime common platform"
  [capture]="imagestore runtime common platform drivers"
  [transaction]="capture imagestore runtime common platform"
  [remotelink]="transaction capture imagestore runtime common platform"
  [engine]="remotelink transaction capture imagestore runtime common platform"
  [app]="engine remotelink transaction capture imagestore runtime common platform"
  [service]="engine remotelink transaction capture imagestore runtime common platform"
  [configurator]="imagestore runtime common platform"
  [maintenance]="imagestore runtime common platform"
  [admin]="maintenance imagestore runtime common platform"
  [drivers]="runtime common platform"
)

# Headers of the C++ standard library (and the C library's standard headers,
# in both spellings) that any product source may include.
STD_HEADERS=" algorithm any array atomic barrier bit bitset charconv chrono compare complex
  concepts condition_variable deque exception execution filesystem format forward_list
  fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator
  latch limits list locale map memory memory_resource mutex new numbers numeric optional
  ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span sstream stack stdexcept stop_token streambuf string string_view
  syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map
  unordered_set utility valarray variant vector version
  cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal
  cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
  assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
  signal.h stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h
  wctype.h "
STD_HEADERS=" $(echo $STD_HEADERS) "

faults=0
fault() {
  echo "$1"
  faults=$((faults + 1))
}

cd "$root"
while IFS= read -r file; do
  top="${file%%/*}"
  [[ -v ALLOWED[$top] ]] || continue
  case "/$file" in
    */tests/* | */bench/* | */fuzz/* | */tools/*) continue ;;
  esac
  system_ok=0
  case "/$file" in
    /platform/* | /drivers/* | */qt/*) system_ok=1 ;;
  esac
  while IFS= read -r hit; do
    line="${hit%%:*}"
    text="${hit#*:}"
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^/\"]+)/ ]]; then
      to="${BASH_REMATCH[1]}"
      [[ "$to" == "$top" ]] && continue
      [[ -v ALLOWED[$to] ]] || continue  # not a folder of the map
      if [[ " ${ALLOWED[$top]} " != *" $to "* ]]; then
        fault "$file:$line: $top/ may not include $to/ (${text#"${text%%[![:space:]]*}"})"
      fi
    elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      header="${BASH_REMATCH[1]}"
      ((system_ok)) && continue
      if [[ "$STD_HEADERS" != *" $header "* ]]; then
        fault "$file:$line: <$header> is no standard C++ header: only platform/, drivers/ and */qt/ use the system or Qt"
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)

if ((faults)); then
  echo "check_layers: $faults include(s) against the layer map" >&2
  exit 1
fi

#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: once in the plain build and once with
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero when any test fails.
#   tools/test.sh [--plain-only]
# After the sanitizer pass, every fuzz target runs briefly over its corpus (tools/fuzz.sh --smoke).
# Tests that need root (network namespaces, raw sockets) are skipped when not run as root.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
sanitized=1
[ "${1:-}" = "--plain-only" ] && sanitized=0
jobs=$(nproc)

"$top/tools/setup.sh" --test
(cd "$top/build" && ctest --output-on-failure -j "$jobs")

if [ "$sanitized" = 1 ]; then
  "$top/tools/setup.sh" --test --sanitize --build-dir "$top/build-sanitize"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd "$top/build-sanitize" && ctest --output-on-failure -j "$jobs")
  env -u ASAN_OPTIONS -u UBSAN_OPTIONS "$top/tools/fuzz.sh" --smoke --jobs 4
fi

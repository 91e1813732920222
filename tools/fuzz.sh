#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs them, each on a copy of its checked-in corpus, then prints per target the executions,
# the coverage (libFuzzer's cov: and ft:) and the crashes found. Exits non-zero when any target
# crashed, leaked, timed out or ran out of memory.
#
#   tools/fuzz.sh [--time SECONDS] [--runs N] [--jobs J] [--build-dir DIR] [TARGET...]
#   tools/fuzz.sh --smoke [--jobs J] [TARGET...]
#
#     --time SECONDS  stop each target after this long (default 60 when --runs is not given)
#     --runs N        stop each target after N executions; with --time, whichever comes first
#     --jobs J        targets that run at the same time, one process each (default 4)
#     --smoke         the CI check: each target over its corpus, then a few seconds of fuzzing,
#                     on a copy that is thrown away
#     TARGET          e.g. profile or profile_fuzz; default every fuzz/*_fuzz.cpp
#
# A normal run keeps what it found in <build>/fuzz-runs/TARGET/corpus, so later runs go on from
# there; the checked-in fuzz/corpus/ is never written. Crash inputs and the fuzzer's log are in
# <build>/fuzz-runs/TARGET/ (docs/fuzzing.md says how to turn one into a regression seed).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
seconds=
runs=
jobs=4
smoke=0
targets=()
readonly smoke_seconds=5
readonly default_seconds=60
readonly input_timeout_s=10  # one input taking longer is reported as a timeout

usage() {
  sed -n '7,8p' "$0" | sed 's/^# *//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --time) [ $# -ge 2 ] || usage; seconds=$2; shift ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift ;;
    --build-dir) [ $# -ge 2 ] || usage; build=$2; shift ;;
    --smoke) smoke=1 ;;
    -*) usage ;;
    *) targets+=("${1%_fuzz}") ;;
  esac
  shift
done
for number in "$seconds" "$runs" "$jobs"; do
  [[ -z $number || $number =~ ^[1-9][0-9]*$ ]] || usage
done
if [ "$smoke" = 1 ]; then
  seconds=$smoke_seconds
  runs=
elif [ -z "$seconds" ] && [ -z "$runs" ]; then
  seconds=$default_seconds
fi

if [ ${#targets[@]} -eq 0 ]; then
  for source in "$top"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DNODULEX_FUZZ=ON -DNODULEX_TESTS=OFF \
    >/dev/null
fi
cmake --build "$build" --target nodulex_fuzz >/dev/null

runs_dir="$build/fuzz-runs"
mkdir -p "$runs_dir"
# The targets that read files do so in a scratch folder of their own on tmpfs.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$scratch_base/nodulex-fuzz-run.XXXXXX")
smoke_dir=
cleanup() {
  rm -rf "$scratch"
  if [ -n "$smoke_dir" ]; then
    rm -rf "$smoke_dir"
  fi
}
trap cleanup EXIT
if [ "$smoke" = 1 ]; then
  smoke_dir=$(mktemp -d "${TMPDIR:-/tmp}/nodulex-fuzz-smoke.XXXXXX")
fi

export NODULEX_FUZZ_TMP=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target and leaves its figures in DIR/result: status, executions, exec/s, cov, ft,
# corpus files, crash files.
run_target() {
  local target=$1 binary="$build/fuzz/$1_fuzz" dir="$runs_dir/$1" corpus limits=() status=ok
  if [ "$smoke" = 1 ]; then
    dir="$smoke_dir/$target"
  fi
  corpus="$dir/corpus"
  rm -rf "$dir/artifacts"
  mkdir -p "$corpus" "$dir/artifacts"
  if [ -d "$top/fuzz/corpus/$target" ]; then
    cp -n "$top/fuzz/corpus/$target"/* "$corpus/" 2>/dev/null || true
  fi
  if [ -n "$seconds" ]; then
    limits+=("-max_total_time=$seconds")
  fi
  if [ -n "$runs" ]; then
    limits+=("-runs=$runs")
  fi
  if [ ! -x "$binary" ]; then
    echo "missing - - - - - -" >"$dir/result"
    return
  fi
  "$binary" "${limits[@]}" -timeout="$input_timeout_s" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$corpus" >"$dir/fuzz.log" 2>&1 || status=FAULT

  local executions speed cov ft files crashes
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/fuzz.log" | tail -1)
  cov=$(grep -o ' cov: [0-9]*' "$dir/fuzz.log" | tail -1 | tr -dc 0-9 || true)
  ft=$(grep -o ' ft: [0-9]*' "$dir/fuzz.log" | tail -1 | tr -dc 0-9 || true)
  files=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$dir/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o \
    -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ "$crashes" -ne 0 ]; then
    status=FAULT
  fi
  echo "$status ${executions:--} ${speed:--} ${cov:--} ${ft:--} $files $crashes" >"$dir/result"
}

for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run_target "$target" &
done
wait

faults=0
printf '%-16s %-7s %12s %9s %6s %7s %7s %8s\n' target result executions exec/s cov ft corpus crashes
for target in "${targets[@]}"; do
  dir="$runs_dir/$target"
  if [ "$smoke" = 1 ]; then
    dir="$smoke_dir/$target"
  fi
  read -r status executions speed cov ft files crashes <"$dir/result"
  printf '%-16s %-7s %12s %9s %6s %7s %7s %8s\n' "$target" "$status" "$executions" "$speed" \
    "$cov" "$ft" "$files" "$crashes"
  if [ "$status" != ok ]; then
    faults=$((faults + 1))
    if [ "$smoke" = 1 ]; then
      # The smoke copy goes away: keep what the fault needs where a normal run keeps it.
      mkdir -p "$runs_dir/$target"
      cp -r "$dir/artifacts" "$dir/fuzz.log" "$runs_dir/$target/" 2>/dev/null || true
    fi
    echo "  log: $runs_dir/$target/fuzz.log" >&2
    find "$runs_dir/$target/artifacts" -type f 2>/dev/null | sed 's/^/  input: /' >&2
  fi
done
if [ "$faults" -gt 0 ]; then
  echo "fuzz: $faults target(s) found a fault" >&2
  exit 1
fi

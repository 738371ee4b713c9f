#!/bin/sh
# Fuzzes the route-target parse for a bounded time, then replays the kept
# corpus.  Builds with clang, libFuzzer and AddressSanitizer (and UBSan) in
# build-fuzz/.  Exits non-zero on any crash or sanitizer report; prints how
# many inputs were run.
#   OCNI_FUZZ_SECONDS  fuzzing time (60)
#   OCNI_FUZZ_BUILD    build directory (build-fuzz)
set -eu
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${OCNI_FUZZ_SECONDS:-60}
BUILD=${OCNI_FUZZ_BUILD:-build-fuzz}
JOBS=$(nproc 2>/dev/null || echo 2)
CORPUS=fuzz/corpus/rt_extract

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCNI_FUZZ=ON -DOCNI_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target rt_extract_fuzz >/dev/null

FUZZER="$BUILD/bin/rt_extract_fuzz"
WORK="$BUILD/fuzz/rt_extract"   # inputs found in earlier runs stay here, out of the source tree
LOG="$BUILD/fuzz/rt_extract.log"
mkdir -p "$WORK" "$BUILD/fuzz/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A report in the log counts even when the fuzzer's status would not show it.
reported() {
  grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$1"
}

status=0
"$FUZZER" -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/artifacts/" \
  "$WORK" "$CORPUS" >"$LOG" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOG" | tail -n 1)
echo "stat::number_of_executed_units: ${runs:-0}"
if [ "$status" -ne 0 ] || reported "$LOG"; then
  echo "rt_extract_fuzz: failed (status $status); the log is $LOG, crash inputs in $BUILD/fuzz/artifacts/" >&2
  tail -n 40 "$LOG" >&2
  exit 1
fi

# Every kept input once more: seeds and the crash inputs kept as regressions.
REPLAY="$BUILD/fuzz/replay.log"
status=0
"$FUZZER" "$CORPUS"/* >"$REPLAY" 2>&1 || status=$?
if [ "$status" -ne 0 ] || reported "$REPLAY"; then
  echo "rt_extract_fuzz: the corpus replay failed (status $status); the log is $REPLAY" >&2
  tail -n 40 "$REPLAY" >&2
  exit 1
fi
echo "corpus replayed: $(ls "$CORPUS" | wc -l) inputs"

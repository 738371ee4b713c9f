#!/bin/sh
# Fuzzes each target for a bounded time, then replays its kept corpus:
# rt_extract_fuzz (the route-target parse) and request_fuzz (the whole road
# of a request: parse, walk, callbacks, merge, print) and netconf_client_fuzz
# (a NETCONF client's bytes through the relay's framing and message check).  Builds with clang,
# libFuzzer and AddressSanitizer (and UBSan) in build-fuzz/.  Exits non-zero
# on any crash or sanitizer report; prints how many inputs each target ran.
#   OCNI_FUZZ_SECONDS  fuzzing time per target (30)
#   OCNI_FUZZ_BUILD    build directory (build-fuzz)
#   OCNI_FUZZ_TARGETS  the targets to run ("rt_extract request netconf_client")
#   OCNI_FUZZ_JOBS     build jobs (the processors)
set -eu
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${OCNI_FUZZ_SECONDS:-30}
BUILD=${OCNI_FUZZ_BUILD:-build-fuzz}
TARGETS=${OCNI_FUZZ_TARGETS:-rt_extract request netconf_client}
JOBS=${OCNI_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCNI_FUZZ=ON -DOCNI_SANITIZE=ON >/dev/null
for t in $TARGETS; do
  cmake --build "$BUILD" -j "$JOBS" --target "${t}_fuzz" >/dev/null
done
mkdir -p "$BUILD/fuzz/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A report in the log counts even when the fuzzer's status would not show it.
reported() {
  grep -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$1"
}

# fuzz NAME: fuzzes build/bin/NAME_fuzz, then replays fuzz/corpus/NAME.
fuzz() {
  name=$1
  fuzzer="$BUILD/bin/${name}_fuzz"
  corpus="fuzz/corpus/$name"
  work="$BUILD/fuzz/$name"   # inputs found in earlier runs stay here, out of the source tree
  log="$BUILD/fuzz/$name.log"
  dict=""
  [ -f "fuzz/$name.dict" ] && dict="-dict=fuzz/$name.dict"
  mkdir -p "$work"
  status=0
  # shellcheck disable=SC2086  # $dict is one option or none
  "$fuzzer" -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 -artifact_prefix="$BUILD/fuzz/artifacts/${name}-" \
    $dict "$work" "$corpus" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  echo "${name}_fuzz: ${runs:-0} inputs, ${speed:-0} per second"
  if [ "$status" -ne 0 ] || reported "$log"; then
    echo "${name}_fuzz: failed (status $status); the log is $log, crash inputs in $BUILD/fuzz/artifacts/" >&2
    tail -n 40 "$log" >&2
    return 1
  fi

  # Every kept input once more: seeds and the fault inputs kept as regressions.
  replay="$BUILD/fuzz/$name.replay.log"
  status=0
  "$fuzzer" "$corpus"/* >"$replay" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || reported "$replay"; then
    echo "${name}_fuzz: the corpus replay failed (status $status); the log is $replay" >&2
    tail -n 40 "$replay" >&2
    return 1
  fi
  echo "${name}_fuzz: corpus replayed, $(ls "$corpus" | wc -l) inputs"
}

failed=0
for t in $TARGETS; do
  fuzz "$t" || failed=1
done
exit "$failed"

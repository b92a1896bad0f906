#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a fixed time budget, starting from its seed
# corpus in fuzz/corpus/<target>/. Fails on any crash, leak or sanitizer report;
# the offending input is kept in build-fuzz/artifacts/ (add it to the corpus
# as a regression input once the fault is fixed).
#
# Each run draws a new random seed, so that repeated runs explore further;
# FUZZ_SEED fixes it, so that a run can be repeated (CI fixes it: the same
# commit gets the same verdict, and a fault it reports can be replayed).
#
#   scripts/run-fuzzers.sh                 # every target, 60 s each
#   FUZZ_SECONDS=600 scripts/run-fuzzers.sh settings_fuzzer
#   FUZZ_SEED=1 scripts/run-fuzzers.sh     # the run CI makes
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}
seed_option=()
[ -n "${FUZZ_SEED:-}" ] && seed_option=(-seed="$FUZZ_SEED")

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVO_FUZZ=ON -DORVO_SANITIZE=ON -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=OFF \
  -DORVO_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  seed="fuzz/corpus/${t%_fuzzer}"
  work="$build/corpus/$t"
  mkdir -p "$work"
  [ -d "$seed" ] && cp -n "$seed"/* "$work"/ 2>/dev/null || true
  echo "== $t: ${seconds}s from $seed${FUZZ_SEED:+, seed $FUZZ_SEED}"
  if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/fuzz/$t" "${seed_option[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
      -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 "$work" >/dev/null 2>"$build/$t.log"; then
    echo "!! $t found a fault:"; tail -n 60 "$build/$t.log"; status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$t.log" | sed "s/^/   $t /" || true
done
exit $status

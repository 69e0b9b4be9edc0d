#!/usr/bin/env bash
# The fuzz run: builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each target for SECONDS (default 45)
# starting from a copy of its seed corpus fuzz/corpus/<target>/; what libFuzzer adds to the copy
# is thrown away. With 0 seconds each target only reads its corpus once (a regression run).
# Fails on any crash, leak, timeout, memory overrun, sanitizer report or broken contract, and
# names the reproducer, kept under build-fuzz/findings/<target>/. No single allocation may take
# more than 16 MB (-malloc_limit_mb): a reader that keeps something per input byte (the place of
# every empty stored block of a compressed backup, say) fails on an input of a few megabytes
# instead of passing by the whole machine's memory.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-45}
if [[ ! "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: bash scripts/fuzz.sh [SECONDS per target]" >&2
  exit 2
fi

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DZARVIC_BUILD_FUZZERS=ON \
  -DZARVIC_SANITIZE=ON -DZARVIC_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"

work=$(mktemp -d "${TMPDIR:-/tmp}/zarvic-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The same sanitizer settings as the test command's sanitizer build: leak detection on, halt on
# undefined behaviour.
source scripts/sanitizers.sh

if [[ "$seconds" -eq 0 ]]; then
  duration=(-runs=0)
else
  duration=(-max_total_time="$seconds")
fi

failed=()
for source in fuzz/*_fuzzer.cpp; do
  target=$(basename "$source" .cpp)
  binary=build-fuzz/fuzz/$target
  corpus=$work/$target/corpus
  artifacts=$work/$target/artifacts
  mkdir -p "$corpus" "$artifacts" "$work/$target/tmp"
  cp -R "fuzz/corpus/$target/." "$corpus/"
  log=$work/$target/log

  status=0
  TMPDIR=$work/$target/tmp "$binary" "${duration[@]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=16 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
  if [[ $status -eq 0 && -z "$(ls -A "$artifacts")" ]]; then
    echo "fuzz: $target: ${runs:-?} runs, ${coverage:-cov: ?}, no finding"
    continue
  fi

  failed+=("$target")
  kept=build-fuzz/findings/$target
  mkdir -p "$kept"
  echo "fuzz: $target FAILED (exit status $status); the end of its output:" >&2
  tail -n 60 "$log" >&2
  cp "$log" "$kept/log"
  for artifact in "$artifacts"/*; do
    [[ -e "$artifact" ]] || continue
    cp "$artifact" "$kept/"
    echo "fuzz: $target: reproducer $kept/$(basename "$artifact")" \
      "(run again: $binary $kept/$(basename "$artifact"))" >&2
  done
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all targets ran without a finding"

#!/usr/bin/env bash
# The test command. Run as root on Debian 12 or 13: checks that includes point down the layers
# (scripts/check-layers.sh), installs what the build and the tests need, starts the local Firebird
# server, builds into build/ (scripts/prepare.sh), checks the formatting (scripts/check-format.sh)
# and runs every test. Extra arguments go to ctest, e.g. `bash scripts/test.sh -L unit`. Running it again
# reuses all of that.
#
# Flags, before the ctest arguments:
#   --sanitize       also build the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
#                    into build-asan/ and run the same tests there; the zarvic the tests start is
#                    then the sanitizer build as well
#   --fuzz SECONDS   also run scripts/fuzz.sh SECONDS (each fuzz target for that long)
# Every part runs even when an earlier one failed; the exit status is non-zero when any failed.
set -euo pipefail
# The checkout's root, the server version and its files (ZARVIC_FIREBIRD, exported for the tests
# too), and zarvic_prepare.
source "$(dirname "${BASH_SOURCE[0]}")/prepare.sh"

sanitize=0
fuzz_seconds=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize)
      sanitize=1
      shift
      ;;
    --fuzz)
      if [[ $# -lt 2 || ! "$2" =~ ^[0-9]+$ ]]; then
        echo "test.sh: --fuzz needs the seconds per fuzz target" >&2
        exit 2
      fi
      fuzz_seconds=$2
      shift 2
      ;;
    *)
      break
      ;;
  esac
done

status=0

# Runs ctest in build directory $1 with the rest as its arguments, two tests at a time
# (ZARVIC_TEST_JOBS, default 2; the tests that take the server down run alone). When a test
# fails, the lines the server wrote to its log meanwhile (its own view of crashes, lost
# connections and I/O errors) are printed after ctest's output, at most the last 1000.
run_ctest() {
  local dir=$1 logged=0
  shift
  [[ -r "$FB_LOG" ]] && logged=$(stat -c %s "$FB_LOG")
  if ctest --test-dir "$dir" --output-on-failure -j "${ZARVIC_TEST_JOBS:-2}" "$@"; then
    return 0
  fi
  if [[ -r "$FB_LOG" ]]; then
    echo "== the server's log ($FB_LOG) during these tests, at most its last 1000 lines:"
    tail -c +"$((logged + 1))" "$FB_LOG" | tail -n 1000
  fi
  return 1
}

# Includes point down the layers and the option list stays in the options step.
bash scripts/check-layers.sh || status=1

# The build type is the project's default (RelWithDebInfo) unless build/ already has one.
zarvic_prepare build
# Every C++ file is as clang-format makes it with .clang-format.
bash scripts/check-format.sh || status=1
run_ctest build "$@" || status=1

if [[ $sanitize -eq 1 ]]; then
  # ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS: any sanitizer report fails its test.
  source scripts/sanitizers.sh
  zarvic_build build-asan -DZARVIC_SANITIZE=ON
  run_ctest build-asan "$@" || status=1
fi

if [[ -n "$fuzz_seconds" ]]; then
  bash scripts/fuzz.sh "$fuzz_seconds" || status=1
fi

exit "$status"

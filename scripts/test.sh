#!/usr/bin/env bash
# The test command. Run as root on Debian 12 or 13: checks that includes point down the layers
# (scripts/check-layers.sh), installs what the build and the tests need, checks the formatting
# (scripts/check-format.sh), starts the local Firebird server, builds into build/ and runs every
# test. Extra arguments go to ctest, e.g. `bash scripts/test.sh -L unit`. Running it again
# reuses all of that.
#
# Flags, before the ctest arguments:
#   --sanitize       also build the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
#                    into build-asan/ and run the same tests there; the zarvic the tests start is
#                    then the sanitizer build as well
#   --fuzz SECONDS   also run scripts/fuzz.sh SECONDS (each fuzz target for that long)
# Every part runs even when an earlier one failed; the exit status is non-zero when any failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The server version and its files (ZARVIC_FIREBIRD), exported for the tests too.
source scripts/firebird-env.sh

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
# Includes point down the layers and the option list stays in the options step.
bash scripts/check-layers.sh || status=1

bash scripts/install-deps.sh
# Every C++ file is as clang-format makes it with .clang-format.
bash scripts/check-format.sh || status=1
bash scripts/start-firebird.sh
# The build type is the project's default (RelWithDebInfo) unless build/ already has one.
cmake -S . -B build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure "$@" || status=1

if [[ $sanitize -eq 1 ]]; then
  # The settings reach the test programs and, through them, every zarvic they start. Each report
  # ends the process that made it, which fails its test. The Firebird client library's own
  # allocations, kept until exit, are the only leaks left out (tests/lsan.supp).
  # intercept_tls_get_addr=0: GCC 12's runtime reads a thread-local block of the client library
  # now and then as if it carried an old glibc header, and the leak check at a test program's
  # exit then dies ("Tracer caught signal 11") after the test itself passed. Leaks are still
  # found; only the scan of dynamically loaded libraries' thread-local blocks is left out.
  export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cmake -S . -B build-asan -DZARVIC_SANITIZE=ON
  cmake --build build-asan -j"$(nproc)"
  ctest --test-dir build-asan --output-on-failure "$@" || status=1
fi

if [[ -n "$fuzz_seconds" ]]; then
  bash scripts/fuzz.sh "$fuzz_seconds" || status=1
fi

exit "$status"

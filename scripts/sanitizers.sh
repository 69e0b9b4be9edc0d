# The sanitizer settings of every sanitizer build that runs here, sourced by scripts/test.sh
# (--sanitize) and scripts/fuzz.sh. They reach the programs started and, through them, every
# zarvic those start. Each report ends the process that made it. The Firebird client library's
# own allocations, kept until exit, are the only leaks left out (tests/lsan.supp); the fuzz
# targets never load that library.
#
# intercept_tls_get_addr=0: GCC 12's runtime reads a thread-local block of the client library now
# and then as if it carried an old glibc header, and the leak check at a test program's exit then
# dies ("Tracer caught signal 11") after the test itself passed. Leaks are still found; only the
# scan of dynamically loaded libraries' thread-local blocks is left out.
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

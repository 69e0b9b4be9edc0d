#!/usr/bin/env bash
# The bench command: installs what it needs, starts the local Firebird server and builds a release
# zarvic into build-bench/ (scripts/prepare.sh), then runs one of the two bench drivers.
#
#   bash bench/run.sh [ARGS ...]             the figures: bench/run.py (e.g. --runs 7,
#                                            --rows 1,2,growth)
#   bash bench/run.sh --torture [ARGS ...]   the crash torture: bench/torture.py, which kills the
#                                            server or zarvic during update runs (and, with
#                                            --restore-rounds N, during restores of a 50 MB
#                                            database) and checks every database afterwards (e.g.
#                                            --rounds 10, --restore-rounds 30, --seed 42,
#                                            --kill zarvic; --rounds 0 --restore-rounds 30 runs
#                                            restore rounds only). It kills the server that every
#                                            user of the local server's port shares.
set -euo pipefail
# The checkout's root, the server version and its files (ZARVIC_FIREBIRD, exported for the
# drivers too), and zarvic_prepare.
source "$(dirname "$0")/../scripts/prepare.sh"
driver=bench/run.py
if [[ "${1:-}" == --torture ]]; then
  driver=bench/torture.py
  shift
fi
zarvic_prepare --quiet build-bench -DCMAKE_BUILD_TYPE=Release -DZARVIC_BUILD_TESTS=OFF -- zarvic
exec python3 "$driver" "$@"

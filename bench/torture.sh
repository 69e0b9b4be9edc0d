#!/usr/bin/env bash
# The crash torture: installs what it needs, starts the local Firebird server, builds a release
# zarvic into build-bench/ and runs bench/torture.py, which kills the server or zarvic during
# update runs (and, with --restore-rounds N, during restores of a 50 MB database) and checks
# every database afterwards. Arguments go to torture.py (e.g. --rounds 10, --restore-rounds 30,
# --seed 42, --kill zarvic; --rounds 0 --restore-rounds 30 runs restore rounds only). It kills
# the server that every user of 127.0.0.1:3050 shares.
set -euo pipefail
cd "$(dirname "$0")/.."
# The server version and its files (ZARVIC_FIREBIRD), exported for the Python driver too.
source scripts/firebird-env.sh
bash scripts/install-deps.sh
if ! command -v python3 >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3 >/dev/null
fi
bash scripts/start-firebird.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARVIC_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zarvic >/dev/null
exec python3 bench/torture.py "$@"

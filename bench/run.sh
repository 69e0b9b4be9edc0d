#!/usr/bin/env bash
# The benchmark command: installs what it needs, starts the local Firebird server, builds a
# release zarvic into build-bench/ and prints the figures. Arguments go to run.py
# (e.g. --runs 7, --rows 1,2,growth).
set -euo pipefail
cd "$(dirname "$0")/.."
# The server version and its files (ZARVIC_FIREBIRD), exported for the Python driver too.
source scripts/firebird-env.sh
bash scripts/install-deps.sh
if ! command -v python3 >/dev/null || [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends python3 time >/dev/null
fi
bash scripts/start-firebird.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARVIC_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zarvic >/dev/null
exec python3 bench/run.py "$@"

#!/usr/bin/env bash
# The test command. Run as root on Debian 12: installs what the build and the tests need,
# starts the local Firebird server, builds into build/ and runs every test. Extra arguments go
# to ctest, e.g. `bash scripts/test.sh -L unit`. Running it again reuses all of that.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh
bash scripts/start-firebird.sh
# The build type is the project's default (RelWithDebInfo) unless build/ already has one.
cmake -S . -B build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure "$@"

#!/usr/bin/env bash
# The platforms Zarvic is proven on: for each combination of a Debian release and its Firebird
# server, a root filesystem of that release made by scripts/debian-root.sh (reused when there),
# and in it, in namespaces of its own (scripts/in-debian-root.sh), the README's two commands: the
# demo and the whole test suite. Prints a table of the outcomes and keeps each run's output in
# LOGS_DIR. Exits with 1 when any part failed. Needs root; takes some 15 minutes a combination.
#
#   bash scripts/platform-matrix.sh [ROOTS_DIR [LOGS_DIR]]   (default /var/cache/zarvic and its logs/)
#   ZARVIC_MATRIX="trixie:3.0" bash scripts/platform-matrix.sh   (only some combinations)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
roots=${1:-/var/cache/zarvic}
logs=$(realpath -m "${2:-$roots/logs}")
mkdir -p "$roots" "$logs"
combinations=${ZARVIC_MATRIX:-"bookworm:3.0 trixie:4.0 trixie:3.0"}

declare -A debian=([bookworm]=12 [trixie]=13)
status=0
rows=()
for combination in $combinations; do
  release=${combination%%:*}
  firebird=${combination##*:}
  # One root a release and server version: each server is installed alone, as a user would.
  root=$roots/$release
  [[ "$release:$firebird" == "trixie:3.0" ]] && root=$roots/trixie-fb3
  name="debian-${debian[$release]}-firebird-$firebird"
  outcome=()
  bash scripts/debian-root.sh "$release" "$root"
  for command in demo test; do
    log=$logs/$name-$command.log
    start=$SECONDS
    if bash scripts/in-debian-root.sh "$root" ZARVIC_FIREBIRD="$firebird" \
      bash "scripts/$command.sh" >"$log" 2>&1; then
      result=passed
    else
      result=FAILED
      status=1
    fi
    summary=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" |
      tail -n 1 || true)
    [[ "$command" == demo ]] && summary=$(grep -Eo '^exit code: [0-9]+' "$log" | tail -n 1 || true)
    outcome+=("$result ($summary, $((SECONDS - start)) s)")
    echo "platform-matrix: $name $command: $result ($summary)"
  done
  version=$(grep -Eo 'LI-V[0-9.]+ Firebird [0-9.]+' "$logs/$name-test.log" | head -n 1 || true)
  rows+=("| Debian ${debian[$release]} | ${version:-Firebird $firebird} | ${outcome[0]} | ${outcome[1]} |")
done

echo
echo "| Platform | Server | bash scripts/demo.sh | bash scripts/test.sh |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
exit "$status"

# The start that the demo, test and bench commands share, sourced by each: goes to the checkout's
# root, chooses the local Firebird server (scripts/firebird-env.sh, whose variables it exports for
# the tests and the bench drivers) and defines zarvic_prepare and zarvic_build.

cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/firebird-env.sh

# Configures the build directory DIR with the CMAKE_OPTIONs and builds the TARGETs (all when none
# is named), redoing only what changed. With --quiet, CMake's output goes nowhere; a failure ends
# the command with CMake's status all the same.
#
#   zarvic_build [--quiet] DIR [CMAKE_OPTION ...] [-- TARGET ...]
zarvic_build() {
  local quiet=0
  if [[ "$1" == --quiet ]]; then
    quiet=1
    shift
  fi
  local dir=$1 options=() build=(--build "$1" -j"$(nproc)")
  shift
  while [[ $# -gt 0 && "$1" != -- ]]; do
    options+=("$1")
    shift
  done
  if [[ $# -gt 1 ]]; then
    shift
    build+=(--target "$@")
  fi
  if [[ $quiet -eq 1 ]]; then
    cmake -S . -B "$dir" "${options[@]}" >/dev/null
    cmake "${build[@]}" >/dev/null
  else
    cmake -S . -B "$dir" "${options[@]}"
    cmake "${build[@]}"
  fi
}

# Installs what the commands need (scripts/install-deps.sh), starts the local server
# (scripts/start-firebird.sh), then builds as zarvic_build does. The first two do nothing when
# that is done already.
#
#   zarvic_prepare [--quiet] DIR [CMAKE_OPTION ...] [-- TARGET ...]
zarvic_prepare() {
  bash scripts/install-deps.sh
  bash scripts/start-firebird.sh
  zarvic_build "$@"
}

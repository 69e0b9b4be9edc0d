#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking Zarvic need (the bench
# drivers run under python3, and bench/run.py measures with /usr/bin/time). Idempotent: when every
# package is already there it does nothing; otherwise it installs what is missing, and reads the
# package lists anew only when that first attempt fails. Needs root for the installation.
# The Firebird server is the one scripts/firebird-env.sh chooses (ZARVIC_FIREBIRD); every package
# name exists in Debian 12 and 13 alike.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/firebird-env.sh"

packages=(
  build-essential
  cmake
  libgtest-dev
  libssl-dev
  zlib1g-dev
  "${FB_PACKAGES[@]}"
  firebird-dev
  libfbclient2
  clang
  clang-format-19
  libclang-rt-dev
  dpkg-dev
  lintian
  man-db
  file
  iproute2
  python3
  time
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps.sh: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

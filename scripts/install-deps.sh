#!/usr/bin/env bash
# Installs the Debian packages that building and testing Zarvic need. Idempotent: when every
# package is already there it does nothing; otherwise it installs what is missing, and reads the
# package lists anew only when that first attempt fails. Needs root for the installation.
set -euo pipefail

packages=(
  build-essential
  cmake
  libgtest-dev
  libssl-dev
  firebird3.0-server
  firebird3.0-utils
  firebird3.0-examples
  firebird-dev
  libfbclient2
  clang
  clang-format
  libclang-rt-14-dev
  dpkg-dev
  lintian
  man-db
  file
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

#!/usr/bin/env bash
# Makes a root filesystem of a standard Debian release for the project's tests, with debootstrap
# from the archive of the host's own package sources (debootstrap's default when the host names
# none), or reuses the one already there.
#
#   bash scripts/debian-root.sh RELEASE DIR     (RELEASE: bookworm or trixie)
#
# The root is Debian as debootstrap leaves it (minbase), with /etc/hosts as Debian's installer
# writes it (localhost is 127.0.0.1 and ::1) and the archive it was made from.
# A root whose making was cut off is made anew. Needs root.
set -euo pipefail
release=${1:?release (bookworm or trixie)}
dir=${2:?directory of the root filesystem}
readonly ready_mark=.zarvic-root-ready

if [[ -f "$dir/$ready_mark" && "$(cat "$dir/$ready_mark")" == "$release" ]]; then
  echo "debian-root.sh: reusing the $release root in $dir"
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "debian-root.sh: making a root filesystem needs root" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap >/dev/null
fi

# The archive the host installs its packages from (the first deb URI of its sources).
mirror=$(sed -n 's/^URIs:[[:space:]]*\(http[^[:space:]]*debian\)[[:space:]]*$/\1/p' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
if [[ -z "$mirror" ]]; then
  mirror=$(sed -n 's/^deb[[:space:]]\+\(http[^[:space:]]*debian\)[[:space:]].*/\1/p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
# Without one, debootstrap's own default archive.
origin=${mirror:-"debootstrap's default archive"}

echo "debian-root.sh: making a $release root in $dir from $origin (a few minutes)"
rm -rf "$dir"
mkdir -p "$dir"
debootstrap --variant=minbase "$release" "$dir" ${mirror:+"$mirror"} >"$dir.debootstrap.log" 2>&1 || {
  tail -n 20 "$dir.debootstrap.log" >&2
  exit 1
}
rm -f "$dir.debootstrap.log"
cat >"$dir/etc/hosts" <<'HOSTS'
127.0.0.1	localhost
::1		localhost ip6-localhost ip6-loopback
ff02::1		ip6-allnodes
ff02::2		ip6-allrouters
HOSTS
echo "$release" >"$dir/$ready_mark"
echo "debian-root.sh: $release root ready"

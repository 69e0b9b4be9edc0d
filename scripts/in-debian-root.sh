#!/usr/bin/env bash
# Runs a command of this checkout inside a Debian root filesystem made by scripts/debian-root.sh,
# the way it runs on a machine of that release: the checkout is copied to /root/zarvic in the root
# (its build directories there are kept from run to run), the packages the tests need are
# installed with the host's network, and then the command runs in namespaces of its own: its own
# network with only a loopback (so the server in the root listens on its own 127.0.0.1 or ::1,
# beside the host's), its own process tree (a test that looks up or kills the server's processes
# through /proc sees only the root's), and its own mounts.
#
#   bash scripts/in-debian-root.sh DIR [ENV=VALUE ...] COMMAND [ARGUMENTS ...]
#
# e.g. bash scripts/in-debian-root.sh /var/cache/zarvic/trixie ZARVIC_FIREBIRD=4.0 \
#        bash scripts/test.sh
# Needs root, unshare (util-linux) and ip (iproute2). The exit status is the command's.
set -euo pipefail
dir=$(realpath "${1:?directory of the root filesystem}")
shift
environment=()
while [[ $# -gt 0 && "$1" == *=* && "$1" != -* ]]; do
  environment+=("$1")
  shift
done
[[ $# -gt 0 ]] || {
  echo "in-debian-root.sh: no command" >&2
  exit 2
}
checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ -f "$dir/.zarvic-root-ready" ]] || {
  echo "in-debian-root.sh: no root made by scripts/debian-root.sh in $dir" >&2
  exit 1
}

# The checkout as it is now, without this machine's build directories; files keep their times,
# so that the builds kept in the root only redo what changed. What an earlier copy left and the
# checkout no longer has goes first (the root's build directories stay).
mkdir -p "$dir/root/zarvic"
find "$dir/root/zarvic" -mindepth 1 -maxdepth 1 ! -name 'build' ! -name 'build-*' \
  -exec rm -rf {} +
tar -C "$checkout" --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - . |
  tar -C "$dir/root/zarvic" -xf -

quoted_env=""
[[ ${#environment[@]} -eq 0 ]] || quoted_env=$(printf '%q ' "${environment[@]}")
quoted_cmd=$(printf '%q ' "$@")
base_env="PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive"

# The packages, while the network is still the host's; a mount namespace of its own gives the
# package scripts a /proc without leaving a mount behind.
unshare -m -p -f bash -c "
  set -e
  mount -t proc proc '$dir/proc'
  mount --rbind /dev '$dir/dev'
  chroot '$dir' env -i $base_env $quoted_env bash -c 'cd /root/zarvic && bash scripts/install-deps.sh'
"

# The command, cut off from the host's network and processes.
exec unshare -m -n -p -f bash -c "
  set -e
  ip link set lo up
  mount -t proc proc '$dir/proc'
  mount --rbind /dev '$dir/dev'
  mount -t tmpfs tmpfs '$dir/run'
  mount -t tmpfs tmpfs '$dir/tmp'
  exec chroot '$dir' env -i $base_env $quoted_env bash -c 'cd /root/zarvic && exec $quoted_cmd'
"

#!/usr/bin/env bash
# Starts the local Firebird 3 server of Debian's firebird3.0-server (which does not start by
# itself in a container) unless something already listens on 127.0.0.1:3050, then waits until
# the server answers on its service manager. Idempotent. Starting the server needs root.
set -euo pipefail

readonly password_file=/etc/firebird/3.0/SYSDBA.password
readonly wait_seconds=30

port_open() {
  timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/3050' 2>/dev/null
}

# The server answers when fbsvcmgr gets past the network, whether or not it may log in (the
# password file may be unreadable to the caller).
server_answers() {
  local password="${ZARVIC_TEST_PASSWORD:-}" output
  if [[ -z "$password" && -r "$password_file" ]]; then
    password=$(sed -n 's/^[[:space:]]*ISC_PASSWORD=//p' "$password_file" | tail -n 1 |
      sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/")
  fi
  if output=$(ISC_USER=SYSDBA ISC_PASSWORD="$password" \
    timeout 10 fbsvcmgr 127.0.0.1:service_mgr info_server_version 2>&1); then
    echo "start-firebird.sh: $output"
    return 0
  fi
  [[ -n "$output" && "$output" != *"Unable to complete network request"* ]] && port_open
}

if ! port_open; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "start-firebird.sh: nothing listens on 127.0.0.1:3050; run as root to start Firebird" >&2
    exit 1
  fi
  echo "start-firebird.sh: starting the Firebird server"
  mkdir -p /run/firebird3.0
  chown firebird:firebird /run/firebird3.0
  for dir in /var/lib/firebird/3.0/data /var/lib/firebird/3.0/backup; do
    [[ -d "$dir" ]] || install -d -o firebird -g firebird -m 0770 "$dir"
  done
  # fbguard daemonizes and closes its streams; a second one started by mistake just exits.
  su -s /bin/sh firebird -c '/usr/sbin/fbguard -daemon -forever' </dev/null
fi

for ((i = 0; i < wait_seconds * 2; i++)); do
  if server_answers; then
    exit 0
  fi
  sleep 0.5
done
echo "start-firebird.sh: the Firebird server on 127.0.0.1:3050 did not answer within" \
  "${wait_seconds} s (see /var/log/firebird/firebird3.0.log)" >&2
exit 1

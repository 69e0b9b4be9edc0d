#!/usr/bin/env bash
# Starts the local Firebird server that scripts/firebird-env.sh chooses (ZARVIC_FIREBIRD: Debian's
# firebird3.0-server or firebird4.0-server, which do not start by themselves in a container)
# unless something already listens on its port (3050, or 3051 for 3.0 on Debian 13) of the
# loopback, then waits until the server
# answers on its service manager. The server's configuration is left as Debian wrote it: it
# listens on the first address of localhost, 127.0.0.1 or ::1, and the scripts and tests connect
# to localhost. Idempotent. Starting the server needs root.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/firebird-env.sh"

readonly wait_seconds=30

# Something accepts connections on the server's port of either loopback address.
port_open() {
  local address
  for address in 127.0.0.1 ::1; do
    if timeout 2 bash -c "exec 3<>/dev/tcp/$address/$FB_PORT" 2>/dev/null; then
      return 0
    fi
  done
  return 1
}

# The server answers when fbsvcmgr gets past the network, whether or not it may log in (the
# password file may be unreadable to the caller).
server_answers() {
  local password="${ZARVIC_TEST_PASSWORD:-}" output
  if [[ -z "$password" && -r "$FB_PASSWORD_FILE" ]]; then
    password=$(zarvic_sysdba_password)
  fi
  if output=$(ISC_USER=SYSDBA ISC_PASSWORD="$password" \
    timeout 10 fbsvcmgr "$FB_HOST:service_mgr" info_server_version 2>&1); then
    echo "start-firebird.sh: $output"
    return 0
  fi
  [[ -n "$output" && "$output" != *"Unable to complete network request"* ]] && port_open
}

if ! port_open; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "start-firebird.sh: nothing listens on port $FB_PORT of the loopback; run as root to" \
      "start Firebird $ZARVIC_FIREBIRD" >&2
    exit 1
  fi
  echo "start-firebird.sh: starting the Firebird $ZARVIC_FIREBIRD server"
  mkdir -p "$FB_RUN"
  chown firebird:firebird "$FB_RUN"
  for dir in "$FB_DATA" "$FB_BACKUP"; do
    [[ -d "$dir" ]] || install -d -o firebird -g firebird -m 0770 "$dir"
  done
  # fbguard daemonizes and closes its streams; a second one started by mistake just exits. On
  # Debian 13 it is a wrapper that runs the guardian of FIREBIRD_VERSION.
  su -s /bin/sh firebird -c "FIREBIRD_VERSION=$ZARVIC_FIREBIRD $FB_GUARDIAN -daemon -forever" \
    </dev/null
fi

for ((i = 0; i < wait_seconds * 2; i++)); do
  if server_answers; then
    exit 0
  fi
  sleep 0.5
done
echo "start-firebird.sh: the Firebird $ZARVIC_FIREBIRD server on $FB_HOST did not answer" \
  "within ${wait_seconds} s (see $FB_LOG)" >&2
exit 1

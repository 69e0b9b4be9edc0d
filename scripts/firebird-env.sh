# Which local Firebird server the project's scripts use, and where its files are: the one place
# that works it out. Sourced by the install, start, demo, test and bench scripts; the tests and
# the bench drivers read what it exports. Run as a program with --print, it prints those exported
# variables as NAME=VALUE lines (the tests read them there when they were started without it,
# e.g. by ctest in a build directory).
#
#   ZARVIC_FIREBIRD=3.0 or 4.0   the server version; without it, the one installed (4.0 when both
#                                are), else the newest that the machine's Debian release ships
#                                (Debian 12: 3.0, Debian 13: 4.0)
#   ZARVIC_TEST_HOST             the server's host name as a client names it; default localhost,
#                                the name Debian's firebird.conf binds (RemoteBindAddress =
#                                localhost): the server listens on the first address localhost
#                                has, 127.0.0.1 or ::1, and a client that connects to localhost
#                                tries that one first. With a port other than 3050 it is
#                                localhost/PORT: Debian 13 gives Firebird 3.0 port 3051
#                                (/etc/firebird/3.0/service-port.conf), so that it can run beside
#                                4.0, and Firebird 4.0's client library, the one Debian 13 has,
#                                asks port 3050 unless told otherwise
#
# Sets ZARVIC_FIREBIRD, FB_PACKAGES, FB_PASSWORD_FILE, FB_DATA, FB_BACKUP, FB_RUN, FB_LOG,
# FB_PORT, FB_HOST, FB_GUARDIAN (the guardian's program) and exports what the tests, the bench
# drivers and Debian 13's tool wrappers read (ZARVIC_FIREBIRD, FIREBIRD_VERSION, ZARVIC_TEST_HOST,
# ZARVIC_TEST_PORT, ZARVIC_TEST_DATA_DIR, ZARVIC_TEST_BACKUP_DIR, ZARVIC_TEST_PASSWORD_FILE;
# ZARVIC_TEST_DATA_DIR, ZARVIC_TEST_BACKUP_DIR and ZARVIC_TEST_PASSWORD_FILE keep a value the
# caller set). The wrappers of Debian 13 (isql-fb, gbak,
# fbsvcmgr, fbguard) run the program of FIREBIRD_VERSION; Debian 12 has only 3.0's programs.

zarvic_debian_release() {
  local id
  id=$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}")
  echo "${id%%.*}"
}

zarvic_installed_firebird() {
  local version status
  for version in 4.0 3.0; do
    status=$(dpkg-query -W -f='${Status}' "firebird$version-server" 2>/dev/null || true)
    if [[ "$status" == "install ok installed" ]]; then
      echo "$version"
      return
    fi
  done
}

if [[ -z "${ZARVIC_FIREBIRD:-}" ]]; then
  ZARVIC_FIREBIRD=$(zarvic_installed_firebird)
  if [[ -z "$ZARVIC_FIREBIRD" ]]; then
    case "$(zarvic_debian_release)" in
      12) ZARVIC_FIREBIRD=3.0 ;;
      *) ZARVIC_FIREBIRD=4.0 ;;
    esac
  fi
fi
case "$ZARVIC_FIREBIRD" in
  3.0 | 4.0) ;;
  *)
    echo "ZARVIC_FIREBIRD=$ZARVIC_FIREBIRD: choose 3.0 or 4.0" >&2
    exit 2
    ;;
esac
if [[ "$ZARVIC_FIREBIRD" == 4.0 && "$(zarvic_debian_release)" == 12 ]]; then
  echo "ZARVIC_FIREBIRD=4.0: Debian 12 ships Firebird 3.0 only" >&2
  exit 2
fi

FB_PACKAGES=("firebird$ZARVIC_FIREBIRD-server" "firebird$ZARVIC_FIREBIRD-utils"
  "firebird$ZARVIC_FIREBIRD-examples")
FB_PASSWORD_FILE=/etc/firebird/$ZARVIC_FIREBIRD/SYSDBA.password
FB_DATA=/var/lib/firebird/$ZARVIC_FIREBIRD/data
FB_BACKUP=/var/lib/firebird/$ZARVIC_FIREBIRD/backup
FB_RUN=/run/firebird$ZARVIC_FIREBIRD
FB_LOG=/var/log/firebird/firebird$ZARVIC_FIREBIRD.log
# The port from the server's configuration (RemoteServicePort, perhaps in service-port.conf).
# (Debian 12 has no service-port.conf, and before the installation there is no file at all.)
FB_PORT=$({ cat "/etc/firebird/$ZARVIC_FIREBIRD/firebird.conf" \
  "/etc/firebird/$ZARVIC_FIREBIRD/service-port.conf" 2>/dev/null || true; } |
  sed -n 's/^[[:space:]]*RemoteServicePort[[:space:]]*=[[:space:]]*\([0-9]\+\).*/\1/p' | tail -n 1)
FB_PORT=${FB_PORT:-3050}
if [[ "$FB_PORT" == 3050 ]]; then
  FB_HOST=${ZARVIC_TEST_HOST:-localhost}
else
  FB_HOST=${ZARVIC_TEST_HOST:-localhost/$FB_PORT}
fi
FB_GUARDIAN=/usr/sbin/fbguard

export ZARVIC_FIREBIRD
export FIREBIRD_VERSION=$ZARVIC_FIREBIRD
export ZARVIC_TEST_HOST=$FB_HOST
export ZARVIC_TEST_PORT=$FB_PORT
export ZARVIC_TEST_DATA_DIR=${ZARVIC_TEST_DATA_DIR:-$FB_DATA}
export ZARVIC_TEST_BACKUP_DIR=${ZARVIC_TEST_BACKUP_DIR:-$FB_BACKUP}
export ZARVIC_TEST_PASSWORD_FILE=${ZARVIC_TEST_PASSWORD_FILE:-$FB_PASSWORD_FILE}

# The SYSDBA password that the server package wrote (ISC_PASSWORD=..., quotes removed).
zarvic_sysdba_password() {
  sed -n 's/^[[:space:]]*ISC_PASSWORD=//p' "$FB_PASSWORD_FILE" | tail -n 1 |
    sed -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  if [[ "$*" != --print ]]; then
    echo "usage: bash scripts/firebird-env.sh --print   (or source it)" >&2
    exit 2
  fi
  for name in ZARVIC_FIREBIRD FIREBIRD_VERSION ZARVIC_TEST_HOST ZARVIC_TEST_PORT \
    ZARVIC_TEST_DATA_DIR ZARVIC_TEST_BACKUP_DIR ZARVIC_TEST_PASSWORD_FILE; do
    echo "$name=${!name}"
  done
fi

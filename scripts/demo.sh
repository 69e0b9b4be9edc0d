#!/usr/bin/env bash
# Zarvic's main job against the local Firebird server, set up from nothing: installs what it
# needs, builds, starts the server, prepares a settings file with an enciphered password and
# runs zarvic the way an installer does. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
bash scripts/start-firebird.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zarvic zarvic-encode >/dev/null

password=$(sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password)
work=$(mktemp -d /tmp/zarvic-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The settings file an installer ships: the password is stored enciphered.
stored=$(printf '%s' "$password" | "$root/build/zarvic-encode")
printf '[DB]\r\nServer=127.0.0.1\r\nFileName=/var/lib/firebird/3.0/data/zarvic-demo.fdb\r\nUserName=SYSDBA\r\nPasswd=%s\r\n' \
  "$stored" > demo.ini
echo "== settings file demo.ini"
cat demo.ini

run() {
  echo
  echo "== zarvic $*"
  set +e
  "$root/build/zarvic" "$@"
  code=$?
  set -e
  echo "exit code: $code"
  if [ -f dbupdateerror.log ]; then
    echo "dbupdateerror.log:"
    sed 's/\r$//; s/^/  /' dbupdateerror.log
  else
    echo "no dbupdateerror.log"
  fi
}

# Valid settings and nothing asked for: the run ends at once with 0 and leaves no error log.
run -ini=demo.ini
# A script that is not there: exit code 255 and the error log tells what and where.
run -ini=demo.ini -sql=missing-fix

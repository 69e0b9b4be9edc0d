#!/usr/bin/env bash
# How an installer brings a customer's database to the schema of the version it installs.
#
#   install.sh SCRIPTS_DIR SETTINGS_FILE [REPORT_FILE]
#
# SCRIPTS_DIR holds the update scripts updatedb_SHOP<n>.sql shipped with this version;
# SETTINGS_FILE the connection settings (see conn.ini.template). zarvic runs in SCRIPTS_DIR,
# since it looks for update scripts in its current directory and writes its error log there.
# Exit status: 0 when the database is up to date, 1 when the update failed.
#
# Written under `set -e`, as installers often are: zarvic's exit status 1 to 125 is a success (the
# number of update scripts run), so the call is made with `set +e`. 255 is zarvic's failure; any
# other status means zarvic did not end by itself (126 or 127: the shell could not start it;
# 128 + N: signal N ended it, as a time-out's SIGTERM or a SIGKILL does) and fails the install too.
set -euo pipefail
scripts=$1
settings=$(realpath "$2")
report=${3:-}
zarvic=${ZARVIC:-zarvic}

cd "$scripts" || exit 1
args=(-ini="$settings" -upd=SHOP)
if [ -n "$report" ]; then
  args+=(-inf="$report")
fi

set +e
"$zarvic" "${args[@]}"
status=$?
set -e
if [ "$status" -eq 255 ]; then
  echo "The database update failed. What zarvic reported:" >&2
  # The log's lines end in CR LF.
  sed 's/\r$//' dbupdateerror.log >&2
  exit 1
fi
if [ "$status" -gt 125 ]; then
  echo "The database update did not finish: zarvic did not end by itself (exit status $status)." >&2
  exit 1
fi
echo "Database updated: $status update script(s) applied."
exit 0

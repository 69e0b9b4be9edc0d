#!/usr/bin/env bash
# Zarvic's main job against the local Firebird server, set up from nothing: installs what it
# needs, builds, starts the server, creates a demo database with its OPT table, writes a
# settings file whose password is enciphered by zarvic-encode and a few numbered update
# scripts, and runs zarvic once with an update, a report and a backup, the way an installer
# does. Safe to run again: every run starts from a fresh demo database.
set -euo pipefail
source "$(dirname "$0")/prepare.sh"
root=$(pwd)

zarvic_prepare --quiet build -- zarvic zarvic-encode

password=$(zarvic_sysdba_password)
data=$FB_DATA
host=$FB_HOST
database=$data/zarvic-demo.fdb
work=$(mktemp -d /tmp/zarvic-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A fresh demo database at schema version 1, as a product's first release would have shipped
# it. The password goes to isql-fb on its standard input, never on a command line.
rm -f "$database" "$data/zarvic-demo-nightly.fbk"
ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q >/dev/null <<SQL
create database '$host:$database' default character set WIN1250;
create table opt (dbversion integer, tariffversion integer, tariffvalidfrom date);
commit;
insert into opt values (1, 3, '2015-04-01');
commit;
SQL

# The settings file an installer ships: the password is stored enciphered.
stored=$(printf '%s' "$password" | "$root/build/zarvic-encode")
printf '[DB]\r\nServer=%s\r\nFileName=%s\r\nUserName=SYSDBA\r\nPasswd=%s\r\n' \
  "$host" "$database" "$stored" > demo.ini

# Update scripts of group DEMO. Version 1 is in the database already, so only 2 to 4 run, in
# numeric order, each in a transaction of its own together with its new schema version. A table
# is created in one script and filled in the next.
printf '/* already applied */\r\ncreate table never_created (id integer)\r\n' > updatedb_DEMO1.sql
cat > updatedb_DEMO2.sql <<'SQL'
/* version 2: customers */
CREATE TABLE CUSTOMER (
  ID INTEGER NOT NULL PRIMARY KEY,
  NAME VARCHAR(60) NOT NULL
)
/*!
CREATE INDEX CUSTOMER_NAME ON CUSTOMER (NAME)
SQL
# Scripts are sent byte for byte and read by the server as WIN1250: "Dvo\xf8\xe1k" is Dvořák.
printf '/*!S\r\nINSERT INTO CUSTOMER (ID, NAME) VALUES (1, '"'Nowak'"')\r\nINSERT INTO CUSTOMER (ID, NAME) VALUES (2, '"'Dvo\xf8\xe1k'"')\r\n' \
  > updatedb_DEMO3.sql
cat > updatedb_DEMO10.sql <<'SQL'
CREATE PROCEDURE CUSTOMER_COUNT RETURNS (N INTEGER) AS
BEGIN
  SELECT COUNT(*) FROM CUSTOMER INTO :N;
  SUSPEND;
END
SQL
echo "== files in the installer's directory"
ls -1
echo
echo "== zarvic -ini=demo.ini -upd=DEMO -inf=report -bkp=zarvic-demo-nightly"
set +e
"$root/build/zarvic" -ini=demo.ini -upd=DEMO -inf=report -bkp=zarvic-demo-nightly
code=$?
set -e
echo "exit code: $code (the number of update scripts run; 255 would mean failure)"
if [ -f dbupdateerror.log ]; then
  echo "== dbupdateerror.log"
  sed 's/\r$//' dbupdateerror.log
fi
echo "== report.ini (written before the update, so it shows the version it started from)"
sed 's/\r$//' report.ini
echo "== the database afterwards"
cat > check.sql <<'SQL'
select dbversion from opt;
select id, name from customer order by id;
select n from customer_count;
SQL
ISC_PASSWORD=$password isql-fb -q -u SYSDBA -ch WIN1250 -i check.sql "$host:$database" |
  iconv -f WINDOWS-1250 -t UTF-8 | sed '/^$/d'
echo "== backup file on the server"
ls -l "$data/zarvic-demo-nightly.fbk"

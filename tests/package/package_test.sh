#!/usr/bin/env bash
# Builds the Debian package from a configured build directory, unpacks it into a fresh root,
# runs the installed programs against the local Firebird server, reads both manual pages and
# runs lintian. Fails on the first thing that is not as an installer expects.
#   package_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/firebird-env.sh"
build=$(realpath "$1")
version=$(sed -n 's/^CPACK_PACKAGE_VERSION "\(.*\)"$/\1/p;s/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake" | head -n 1)
work=$(mktemp -d /tmp/zarvic-package.XXXXXX)
database=$FB_DATA/zarvic-package-$$.fdb
cleanup() {
  rm -rf "$work"
  rm -f "$database"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb="$work/out/zarvic_${version}_amd64.deb"
[ -f "$deb" ] || fail "no package $deb (found: $(ls "$work/out"))"

# What the package says of itself.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case "$depends" in *libfbclient2*) ;; *) fail "no dependency on libfbclient2" ;; esac
case "$depends" in *libssl3*) ;; *) fail "no dependency on OpenSSL's libcrypto (libssl3 or libssl3t64)" ;; esac
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

# Installed into a fresh root.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/zarvic usr/bin/zarvic-encode usr/share/man/man1/zarvic.1.gz \
  usr/share/man/man1/zarvic-encode.1.gz usr/share/doc/zarvic/copyright; do
  [ -e "$root/$f" ] || fail "missing $f"
done

[ "$("$root/usr/bin/zarvic-encode" --version)" = "zarvic-encode $version" ] ||
  fail "zarvic-encode --version"
grep -q "zarvic $version" "$root/usr/bin/zarvic" || fail "version not embedded in zarvic"
[ "$("$root/usr/bin/zarvic" --version)" = "zarvic $version" ] || fail "zarvic --version"

# The manual pages read with man, with the version they were built for.
for page in zarvic zarvic-encode; do
  text=$(MANWIDTH=100 man -l "$root/usr/share/man/man1/$page.1.gz" 2>&1)
  echo "$text" | grep -q "zarvic $version" || fail "$page.1: no version"
  echo "$text" | grep -q "EXIT STATUS" || fail "$page.1: no EXIT STATUS section"
done
MANWIDTH=100 man -l "$root/usr/share/man/man1/zarvic.1.gz" 2>/dev/null |
  grep -q -- "-upd=GROUP" || fail "zarvic.1: options not rendered"

# The installed zarvic against the local server: a settings file with a stored password, one
# script, exit code 1 and the rows it left.
password=$(zarvic_sysdba_password)
ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q >/dev/null <<SQL
create database '$FB_HOST:$database' default character set WIN1250;
SQL
mkdir "$work/run"
cd "$work/run"
printf '[DB]\r\nServer=%s\r\nFileName=%s\r\nUserName=SYSDBA\r\nPasswd=%s\r\n' "$FB_HOST" "$database" \
  "$(printf '%s' "$password" | "$root/usr/bin/zarvic-encode")" > conn.ini
printf 'create table packaged (id integer)\r\n' > fix.sql
set +e
"$root/usr/bin/zarvic" -ini=conn.ini -sql=fix > out.txt 2>&1
status=$?
set -e
[ "$status" -eq 1 ] || fail "installed zarvic exit $status: $(cat dbupdateerror.log 2>/dev/null)"
[ ! -s out.txt ] || fail "installed zarvic printed: $(cat out.txt)"
tables=$(echo "select count(*) from rdb\$relations where rdb\$relation_name = 'PACKAGED';" |
  ISC_PASSWORD=$password isql-fb -q -u SYSDBA "$FB_HOST:$database" 2>&1 || true)
echo "$tables" | grep -Eq '^ *1 *$' ||
  fail "the installed zarvic's script left no table; isql-fb gave: $tables"
ISC_USER=SYSDBA ISC_PASSWORD=$password isql-fb -q >/dev/null <<SQL
connect '$FB_HOST:$database'; drop database;
SQL

# lintian: no error; warnings are listed.
if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
  [ -z "$report" ] || echo "$report"
  if echo "$report" | grep -q '^E:'; then fail "lintian reports errors"; fi
else
  fail "lintian is not installed"
fi
echo "package $deb: installed, run, manual pages read, lintian without errors"

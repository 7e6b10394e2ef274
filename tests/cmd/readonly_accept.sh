#!/usr/bin/env bash
# A data folder the user may only read (write-protected media, another user's folder) starts,
# serves the database, refuses a change with the store's error and keeps nothing of it, stores
# the change once when it is made again after the folder became writable, and quits with 0. As
# root the program runs as the user nobody on a folder root made; otherwise the folder loses
# its write permission.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

D="$WORK/daten"
start one --kein-fenster --daten "$D"
first_line one 20
api GET /api/db
expect_status 200 "database of a writable folder"
REV=$(jq .rev "$WORK/body")
post_json /api/quit ''
wait_exit "$PID" 20

chmod 755 "$WORK"
if [ "$(id -u)" = 0 ]; then
  # The folder the program made is for its user alone; this one's owner lets others read it.
  chmod 755 "$D"
  # A copy of the program that any user may run, wherever the build lies.
  cp "$ZARVEK" "$WORK/zarvek"
  chmod 755 "$WORK/zarvek"
  ZARVEK="setpriv --reuid=65534 --regid=65534 --clear-groups -- $WORK/zarvek"
  touch "$WORK/ro.out" "$WORK/ro.err"
  chmod 666 "$WORK/ro.out" "$WORK/ro.err"
  $ZARVEK --kein-fenster --daten "$D" >"$WORK/ro.out" 2>"$WORK/ro.err" &
  PID=$!
  PIDS+=("$PID")
else
  chmod -R a-w "$D"
  start ro --kein-fenster --daten "$D"
fi
first_line ro 20
api GET /api/db
expect_status 200 "database of a read-only folder"
expect_jq ".rev == $REV" "database of a read-only folder"
post_json /api/op '{"op":"asset.save","data":{"name":"Notebook"}}'
expect_status 400 "a change in a read-only folder"
expect_jq '.ok == false and (.error | test("^Speichern fehlgeschlagen: (keine Schreibrechte|Ordner ist schreibgeschützt) \\(.*/zarvek\\.json\\) – .*zarvek\\.json\\.tmp: (permission denied|read-only file system)$"))' \
  "a change in a read-only folder"
api GET /api/state
expect_status 200 "state after the refused change"
# The failed change left nothing behind.
api GET /api/db
expect_jq ".rev == $REV and (.assets | length) == 0" "database after the failed change"
# Once the folder may be written, the same change is stored once.
if [ "$(id -u)" = 0 ]; then chmod 777 "$D"; else chmod -R u+w "$D"; fi
stored_once "$D" '{"op":"asset.save","data":{"name":"Notebook"}}' Notebook "$REV" "the change again in a writable folder"
post_json /api/quit ''
wait_exit "$PID" 20
[ "$CODE" = 0 ] || fail "the program on a read-only folder ended with $CODE: $(cat "$WORK/ro.err")"
echo "read-only acceptance: ok"

#!/usr/bin/env bash
# A program that may write files of at most 64 KiB (ulimit -f) refuses the change that would
# make its database larger in German, naming the cause and the file, keeps nothing of it and
# goes on serving; once the limit is lifted, the same change is stored once and the program
# quits with 0.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

D="$WORK/daten"
(
  ulimit -S -f 64
  exec "$ZARVEK" --kein-fenster --daten "$D"
) >"$WORK/one.out" 2>"$WORK/one.err" &
PID=$!
PIDS+=("$PID")
first_line one 20
api GET /api/db
expect_status 200 "database under a file-size limit"
REV=$(jq .rev "$WORK/body")

# A note of 70,000 characters takes the database past the limit.
CHANGE="{\"op\":\"asset.save\",\"data\":{\"name\":\"Archiv\",\"notes\":\"$(head -c 70000 /dev/zero | tr '\0' n)\"}}"
post_json /api/op "$CHANGE"
expect_status 400 "a change past the file-size limit"
expect_jq '.ok == false and (.error | test("^Speichern fehlgeschlagen: die Datei würde die erlaubte Größe überschreiten \\(.*/zarvek\\.json\\) – write .*/zarvek\\.json\\.tmp: file too large$"))' \
  "a change past the file-size limit"
kill -0 "$PID" 2>/dev/null || fail "the program ended at the file-size limit: $(cat "$WORK/one.err")"
api GET /api/state
expect_status 200 "state after the refused change"
api GET /api/db
expect_jq ".rev == $REV and (.assets | length) == 0" "database after the refused change"
[ ! -e "$D/zarvek.json.tmp" ] || fail "the refused change left zarvek.json.tmp"

# Without the limit the same change is stored once.
prlimit --pid "$PID" --fsize=unlimited || fail "prlimit"
stored_once "$D" "$CHANGE" Archiv "$REV" "the change again without the limit"
post_json /api/quit ''
wait_exit "$PID" 20
[ "$CODE" = 0 ] || fail "the program ended with $CODE: $(cat "$WORK/one.err")"
echo "file-size limit acceptance: ok"

#!/usr/bin/env bash
# A program that may write files of at most 64 KiB (ulimit -f) refuses the change that would
# make its database larger in German, naming the cause and the file, keeps nothing of it and
# goes on serving; an upload larger than the limit is refused the same way, naming the file
# as the user named it. Once the limit is lifted, the same change is stored once, the upload
# is stored, and the program quits with 0. A program that may open too few files to run
# (ulimit -n) ends at its start with code 1 and its German reason on standard error, never
# with a crash.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

# At 5 to 7 files the program ran out of descriptors in the middle of its start. (At 3 and
# below not even the system's loader can open the program's libraries; at 4 the test build's
# checks of undefined behaviour, which need two free descriptors of their own, fail on the
# program's first constants, before it runs.)
for files in 5 6 7 23; do
  (
    # Only the standard streams are open in the program, whatever the script was given.
    me=$BASHPID
    for fd in $(ls "/proc/$me/fd"); do [ "$fd" -le 2 ] || eval "exec $fd>&-"; done
    ulimit -n $files
    exec "$ZARVEK" --kein-fenster --daten "$WORK/wenig-$files"
  ) >"$WORK/few.out" 2>"$WORK/few.err" &
  FEW=$!
  PIDS+=("$FEW")
  wait_exit "$FEW" 30
  [ "$CODE" = 1 ] && [ ! -s "$WORK/few.out" ] &&
    grep -qx "Zarvek: Zarvek kann nicht starten: das System erlaubt nur $files offene Dateien, nötig sind mindestens 24 (ulimit -n)" \
      "$WORK/few.err" && [ "$(wc -l <"$WORK/few.err")" = 1 ] ||
    fail "under ulimit -n $files: code $CODE, stdout $(head -c 200 "$WORK/few.out"), stderr $(head -c 800 "$WORK/few.err")"
done
# At 24 it starts, answers and quits as usual.
(
  ulimit -n 24
  exec "$ZARVEK" --kein-fenster --daten "$WORK/genug"
) >"$WORK/enough.out" 2>"$WORK/enough.err" &
PID=$!
PIDS+=("$PID")
first_line enough 20
api GET /api/state
expect_status 200 "state under ulimit -n 24"
post_json /api/quit ''
wait_exit "$PID" 20
[ "$CODE" = 0 ] || fail "under ulimit -n 24 the program ended with $CODE: $(cat "$WORK/enough.err")"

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

FILE="$WORK/Handbuch 2024.pdf"
head -c 100000 /dev/urandom >"$FILE"
api POST /api/upload -F "file=@$FILE;type=application/pdf"
expect_status 400 "an upload past the file-size limit"
expect_jq '.ok == false and .error == "Speichern fehlgeschlagen: die Datei würde die erlaubte Größe überschreiten (Handbuch 2024.pdf) – write Handbuch 2024.pdf: file too large"' \
  "an upload past the file-size limit"
LEFT=$(find "$D/dateien" -type f 2>/dev/null || true)
[ -z "$LEFT" ] || fail "the refused upload left $LEFT"
api GET /api/db
expect_jq ".rev == $REV and (.files | length) == 0" "database after the refused upload"

# Without the limit the same change is stored once.
prlimit --pid "$PID" --fsize=unlimited || fail "prlimit"
api POST /api/upload -F "file=@$FILE;type=application/pdf"
expect_status 200 "the upload again without the limit"
ID=$(jq -r .file.id "$WORK/body")
cmp -s "$FILE" "$D/dateien/${ID:0:2}/$ID" || fail "the stored upload differs"
stored_once "$D" "$CHANGE" Archiv "$REV" "the change again without the limit"
post_json /api/quit ''
wait_exit "$PID" 20
[ "$CODE" = 0 ] || fail "the program ended with $CODE: $(cat "$WORK/one.err")"
echo "file-size limit acceptance: ok"

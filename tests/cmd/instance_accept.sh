#!/usr/bin/env bash
# One instance per data folder: a second start hands over to the running one, also when it
# comes before the first has recorded its address; after kill -9 the stale record is
# recognised and the next start serves a new address at once.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

D="$WORK/daten"
T0=$(date +%s%N)
start one --kein-fenster --daten "$D"
first_line one 30
COLD=$((($(date +%s%N) - T0) / 1000000))
P1=$PID
FIRST=$URL

# A second start prints the same address and ends with 0, leaving the record alone.
cp "$D/.instanz.json" "$WORK/record"
start two --kein-fenster --daten "$D"
wait_exit "$PID" 30
[ "$CODE" = 0 ] || fail "second start ended with $CODE"
[ "$(cat "$WORK/two.out")" = "$FIRST" ] || fail "second start printed $(cat "$WORK/two.out")"
cmp -s "$D/.instanz.json" "$WORK/record" || fail "second start changed the record"
kill -0 "$P1" || fail "first instance ended"

# Two starts at the same moment: the second finds the folder taken before the first has
# recorded its address, and keeps trying the hand-over for a while instead of giving up.
mv "$D/.instanz.json" "$WORK/hidden"
start twin --kein-fenster --daten "$D"
sleep 1
mv "$WORK/hidden" "$D/.instanz.json"
wait_exit "$PID" 30
[ "$CODE" = 0 ] || fail "a start beside a program not yet recorded ended with $CODE: $(cat "$WORK/twin.err")"
[ "$(cat "$WORK/twin.out")" = "$FIRST" ] || fail "the later start printed $(cat "$WORK/twin.out")"

# A record of another computer is ignored even though its address answers.
jq -c '.host = "anderer-rechner"' "$WORK/record" >"$D/.instanz.json"
start three --kein-fenster --daten "$D"
wait_exit "$PID" 30
# The store of the folder is held by the first instance: the third start cannot open it.
[ "$CODE" = 1 ] || fail "a start beside a running instance with a foreign record ended with $CODE"
grep -q '^Zarvek: Zarvek kann nicht starten: ' "$WORK/three.err" || fail "third start: $(cat "$WORK/three.err")"
cp "$WORK/record" "$D/.instanz.json"

# kill -9: no final steps, the record stays; the next start finds it stale.
kill -9 "$P1"
wait "$P1" 2>/dev/null || true
[ -f "$D/.instanz.json" ] || fail "record gone after kill -9"
T0=$(date +%s%N)
start four --kein-fenster --daten "$D"
first_line four 30
T1=$(date +%s%N)
P4=$PID
[ "$URL" != "$FIRST" ] || fail "new start reused the old address"
# At once means: no wait for the dead address beyond what any start takes on this machine
# (a start under the sanitizers beside other tests can take seconds by itself).
[ $(((T1 - T0) / 1000000)) -lt $((2000 + 2 * COLD)) ] ||
  fail "new address after $(((T1 - T0) / 1000000)) ms (a start on an empty folder took $COLD ms)"
jq -e --arg u "$URL" --argjson p "$P4" '.url == $u and .pid == $p' "$D/.instanz.json" >/dev/null ||
  fail "record not overwritten: $(cat "$D/.instanz.json")"
api GET /api/state
expect_status 200 "state of the new instance"

# A record whose address is not a loopback start address is never probed or opened.
post_json /api/quit ''
wait_exit "$P4" 30
printf '{"url":"http://example.invalid:80/start?t=%s","pid":1,"host":"%s"}' "$TOK" "$(hostname)" >"$D/.instanz.json"
start five --kein-fenster --daten "$D"
first_line five 30
[ "$URL" != "http://example.invalid:80/start?t=$TOK" ] || fail "a foreign record was handed over to"
[ "$(stat -c %a "$D/.instanz.json")" = 600 ] || fail "record mode $(stat -c %a "$D/.instanz.json")"
post_json /api/quit ''
wait_exit "$PID" 30
echo "instance acceptance: ok"

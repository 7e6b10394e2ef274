#!/usr/bin/env bash
# The program, allowed to open only 160 files (it cannot raise that limit), is held by 400
# idle connections to its local server, which need no token: half never send a request, half
# send one and then keep their connection open. The program never runs out of descriptors:
# new requests are answered, and a change is saved to its database file.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

FILES=160
IDLE=400
D="$WORK/daten"
(
  ulimit -n $FILES
  exec "$ZARVEK" --kein-fenster --daten "$D"
) >"$WORK/one.out" 2>"$WORK/one.err" &
PID=$!
PIDS+=("$PID")
first_line one 20

/usr/bin/python3 "$(dirname "$0")/holders.py" "${HOSTPORT#*:}" $IDLE "$WORK/ready" "$WORK/done" \
  "" $'GET /icon.svg HTTP/1.1\r\nHost: '"$HOSTPORT"$'\r\n\r\n' &
IDLER=$!
PIDS+=("$IDLER")
wait_file "$WORK/ready" 60 || fail "the idle connections did not connect"
fds() { { find "/proc/$PID/fd" -mindepth 1 2>/dev/null || true; } | wc -l; }
MAX=$(fds)

api GET /api/state --max-time 20 || fail "state while held: no answer"
expect_status 200 "state while held"
post_json /api/op '{"op":"asset.save","data":{"name":"Notebook unter Last"}}' --max-time 20 ||
  fail "asset.save while held: no answer"
expect_status 200 "asset.save while held"
expect_jq '.ok' "asset.save while held"
jq -e '[.assets[] | select(.name == "Notebook unter Last")] | length == 1' "$D/zarvek.json" >/dev/null ||
  fail "the change is not in the database file"
N=$(fds)
[ "$N" -gt "$MAX" ] && MAX=$N

touch "$WORK/done"
wait "$IDLER"
kill -0 "$PID" 2>/dev/null || fail "the program ended"
[ "$MAX" -lt $FILES ] || fail "the program had $MAX of $FILES descriptors open"
if grep -qi "too many open files" "$WORK/one.err" "$D/zarvek.log"; then fail "the program ran out of descriptors"; fi
echo "local descriptors acceptance: ok (at most $MAX of $FILES descriptors)"

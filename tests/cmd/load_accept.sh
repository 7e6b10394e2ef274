#!/usr/bin/env bash
# A bounded load on loopback: 8 parallel clients post 2,000 operations in all over keep-alive
# connections; every answer is 200, the final revision is the start plus 2,000, and the file
# on disk parses.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

D="$WORK/daten"
start one --kein-fenster --daten "$D"
first_line one 20
P1=$PID
api GET /api/db
LABEL=$(jq '[.labels[] | select(.locked != true)][0].id' "$WORK/body")
FORMAT=$(jq '.formats[0].id' "$WORK/body")
post_json /api/op "{\"op\":\"tags.create\",\"data\":{\"count\":1,\"label_id\":$LABEL,\"format_id\":$FORMAT}}"
expect_status 200 "first tag"
R0=$(jq .rev "$WORK/body")
NUM=$(jq '.result[0]' "$WORK/body")

CLIENTS=8
PER=250
for ((c = 0; c < CLIENTS; c++)); do
  cfg="$WORK/client$c.cfg"
  : >"$cfg"
  for ((i = 0; i < PER; i++)); do
    cat >>"$cfg" <<CFG
url = "$BASE/api/op"
header = "Content-Type: application/json"
cookie = "zarvek=$TOK"
data-binary = "{\"op\":\"tag.note\",\"data\":{\"num\":$NUM,\"note\":\"Client $c Nr. $i\"}}"
output = "/dev/null"
write-out = "%{http_code}\n"
CFG
    [ $i -lt $((PER - 1)) ] && echo next >>"$cfg"
  done
done
for ((c = 0; c < CLIENTS; c++)); do
  curl -sS -K "$WORK/client$c.cfg" >"$WORK/codes$c" 2>"$WORK/curl$c.err" &
  CURLS[$c]=$!
done
for ((c = 0; c < CLIENTS; c++)); do wait "${CURLS[$c]}" || fail "client $c: $(cat "$WORK/curl$c.err")"; done
cat "$WORK"/codes* >"$WORK/codes"
[ "$(wc -l <"$WORK/codes")" = $((CLIENTS * PER)) ] || fail "$(wc -l <"$WORK/codes") answers"
[ "$(grep -c '^200$' "$WORK/codes")" = $((CLIENTS * PER)) ] || fail "not every answer was 200: $(sort "$WORK/codes" | uniq -c)"

api GET /api/db
expect_jq ".rev == $R0 + $CLIENTS * $PER" "final revision"
jq -e ".rev == $R0 + $CLIENTS * $PER" "$D/zarvek.json" >/dev/null || fail "the file on disk does not parse or lags"
post_json /api/quit ''
wait_exit "$P1" 10
[ "$CODE" = 0 ] || fail "exit code $CODE"
echo "load acceptance: ok"

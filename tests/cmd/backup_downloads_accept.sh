#!/usr/bin/env bash
# A real "zarvek server" that may open only 256 files is held by 2,000 downloads of a version
# with the token that never read their answer. Each client offers a small window, so that the
# server's send buffer stays small and its writes wait for the client. Its status answers
# throughout, it never runs out of descriptors, and a real backup of a data folder through the
# program's API goes through.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

FILES=256
HOLDERS=2000
VAULT=00112233445566778899aabbccddeeff
backup_server $FILES

# The version the holders ask for: 1 MiB, far more than the small buffers take.
{ printf 'ZARVEK-BAK1\n'; head -c 1048576 /dev/urandom; } >"$WORK/v.zvb"
OUT=$(curl -sS --max-time 30 -X PUT -T "$WORK/v.zvb" -H "Authorization: Bearer $TOKEN" -o "$WORK/body" \
  -w '%{http_code}' "$SERVER/v1/vault/$VAULT?host=vorrat&rev=1")
[ "$OUT" = 200 ] || fail "upload of the version: $OUT $(cat "$WORK/body")"
BLOB=$(jq -r .id "$WORK/body")

# The program whose data folder is backed up, set up before the server is held.
program_backing_up

# While the downloads come and are held, the status is asked for over and over (a newcomer
# waits its turn behind those the server has yet to take in). The holders are ready once the
# server has taken in each of them; they stay until the script ends.
watch_server 30
/usr/bin/python3 "$(dirname "$0")/holders.py" "$PORT" $HOLDERS "$WORK/ready" "$WORK/done" --narrow --taken --again \
  $'GET /v1/vault/'"$VAULT/blob/$BLOB"$' HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer '"$TOKEN"$'\r\n\r\n' &
HOLD=$!
PIDS+=("$HOLD")
wait_file "$WORK/ready" 120 || fail "the downloads did not connect"
[ "$(cat "$WORK/ready")" = $HOLDERS ] || fail "the server took in only $(cat "$WORK/ready") of the $HOLDERS downloads"
server_holds "$WORK/ablage/$VAULT/$BLOB.zvb" "downloads that wait for their clients"

backup_through_program "$REV"
watched_server_held $FILES "$HOLD"
echo "backup downloads acceptance: ok ($(wc -l <"$WORK/status") status answers, at most $MAX of $FILES descriptors, backup in ${OUT#* } s)"

#!/usr/bin/env bash
# A real "zarvek server" that may open only 256 files is held by as many silent uploads with
# the token: each announces a body, sends its first bytes and stops, so that the server keeps
# a file open for it beside its socket. That is more than twice the connections the server
# serves at once. It never runs out of descriptors: its status answers throughout, its log
# names no "too many open files", and a real backup of a data folder through the program's
# API goes through.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

FILES=256
PASS="geheimes-backup-1"
VAULT=00112233445566778899aabbccddeeff
backup_server $FILES

# The program whose data folder is backed up, set up before the server is held.
start a --kein-fenster --daten "$WORK/a"
first_line a 20
post_json /api/backup/config "{\"url\":\"$SERVER\",\"token\":\"$TOKEN\",\"passphrase\":\"$PASS\",\"paused\":true}"
expect_status 200 config
post_json /api/op '{"op":"asset.save","data":{"name":"Notebook"}}'
expect_status 200 asset.save
REV=$(jq .rev "$WORK/body")

# The silent uploads, with a length or in chunks; they stay open until the script ends.
cat >"$WORK/silent.py" <<'EOF'
import os, resource, socket, sys, time
port, token, vault, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ready, done = sys.argv[5], sys.argv[6]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft != resource.RLIM_INFINITY and soft < count + 64:
    resource.setrlimit(resource.RLIMIT_NOFILE, (count + 64 if hard == resource.RLIM_INFINITY else min(count + 64, hard), hard))
put = ("PUT /v1/vault/%s?host=still&rev=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n" % (vault, token))
kinds = [
    put + "Content-Length: 1000000\r\n\r\nZARVEK-BAK1\n",
    put + "Transfer-Encoding: chunked\r\n\r\n100\r\nZARVEK-BAK1\n",
]
held = []
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(kinds[i % len(kinds)].encode())
    held.append(s)
open(ready, "w").write("%d\n" % len(held))
end = time.monotonic() + 120
while not os.path.exists(done) and time.monotonic() < end:
    time.sleep(0.05)
EOF
/usr/bin/python3 "$WORK/silent.py" "$PORT" "$TOKEN" "$VAULT" $FILES "$WORK/ready" "$WORK/done" &
SILENT=$!
PIDS+=("$SILENT")

# While they are held: the status is asked for over and over, each time on a new connection,
# and the highest count of the server's open descriptors is noted.
cat >"$WORK/watch.sh" <<'EOF'
srv=$1 server=$2 token=$3 dir=$4
while [ ! -e "$dir/done" ]; do
  if code=$(curl -sS --max-time 10 -H "Authorization: Bearer $token" -o /dev/null -w '%{http_code}' "$server/v1/status" 2>&1) &&
    [ "$code" = 200 ]; then
    echo ok >>"$dir/status"
  else
    echo "$(date +%T) $code" >>"$dir/status-failed"
  fi
  n=$( { find "/proc/$srv/fd" -mindepth 1 2>/dev/null || true; } | wc -l)
  echo "$n" >>"$dir/fds"
  sleep 0.1
done
EOF
bash "$WORK/watch.sh" "$SRV" "$SERVER" "$TOKEN" "$WORK" &
WATCH=$!
PIDS+=("$WATCH")
wait_file "$WORK/ready" 30 || fail "the silent uploads did not connect"
# The server has taken them in once it holds a file for most of its connections.
uploads() { { find "/proc/$SRV/fd" -lname "$WORK/ablage/.upload-*" 2>/dev/null || true; } | wc -l; }
for ((i = 0; i < 1500; i++)); do
  [ "$(uploads)" -ge 32 ] && break
  sleep 0.02
done
[ "$(uploads)" -ge 32 ] || fail "the server holds only $(uploads) silent uploads"

# A real backup through the program: its upload and the look at its server.
post_json /api/backup/test '{}' --max-time 60
expect_status 200 "test of the server"
OUT=$(curl -sS --max-time 90 -X POST -b "zarvek=$TOK" -H 'Content-Type: application/json' --data-binary '{}' \
  -o "$WORK/body" -w '%{http_code} %{time_total}' "$BASE/api/backup/now")
[ "${OUT% *}" = 200 ] || fail "backup: $OUT $(cat "$WORK/body")"
api GET /api/backup/status
expect_jq '.text == "Backup pausiert" and .pending == false and .error == ""' "status after the backup"
api GET /api/db
DATASET=$(jq -r .dataset_id "$WORK/body")
api GET /api/backup/versions --max-time 60
expect_status 200 versions
expect_jq ".ok and (.versions | length) == 1 and .versions[0].rev == $REV" versions
ID=$(jq -r '.versions[0].id' "$WORK/body")
[ -s "$WORK/ablage/$DATASET/$ID.zvb" ] || fail "the version is not stored"

touch "$WORK/done"
wait "$WATCH"
wait "$SILENT"
kill -0 "$SRV" 2>/dev/null || fail "the server ended"
[ ! -s "$WORK/status-failed" ] || fail "the status went unanswered: $(head -5 "$WORK/status-failed")"
[ "$(wc -l <"$WORK/status")" -ge 3 ] || fail "the status was asked too seldom"
MAX=$(sort -n "$WORK/fds" | tail -n1)
[ "$MAX" -lt $FILES ] || fail "the server had $MAX of $FILES descriptors open"
if grep -q "too many open files" "$WORK/srv.err"; then fail "the server ran out of descriptors"; fi
if grep -q panic "$WORK/srv.err"; then fail "a request failed inside the server"; fi
echo "backup descriptors acceptance: ok (at most $MAX of $FILES descriptors, backup in ${OUT#* } s)"

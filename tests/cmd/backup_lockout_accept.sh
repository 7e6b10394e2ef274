#!/usr/bin/env bash
# A real "zarvek server" with a small connection limit (it serves no more connections than its
# file limit leaves room for) is filled with silent connections: bodies announced and never
# sent, chunked bodies cut off, uploads that stop, with and without the token. Real clients
# are still answered, and a real upload goes through well within the server's progress limit
# of two minutes.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

VAULT=00112233445566778899aabbccddeeff
# 96 open files leave the server room for 16 connections, each with its socket and a file.
LIMIT=16
backup_server 96

# The silent clients: of each kind in turn, more connections than the limit; they stay open
# until the script ends.
cat >"$WORK/silent.py" <<'EOF'
import os, socket, sys, time
port, token, vault, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ready, done = sys.argv[5], sys.argv[6]
auth = "Authorization: Bearer %s\r\n" % token
put = "PUT /v1/vault/%s?host=still&rev=1 HTTP/1.1\r\nHost: x\r\n" % vault
# Without the token a client is answered and closed; with it, it may hold its connection.
refused = [
    "POST /v1/status HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n",
    put + "Transfer-Encoding: chunked\r\n\r\n",
]
holding = [
    "POST /v1/status HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 10\r\n\r\n",
    put + auth + "Content-Length: 1000000\r\n\r\nZARVEK-BAK1\n",
    put + auth + "Transfer-Encoding: chunked\r\n\r\n100\r\nZARVEK-BAK1\n",
]
held = []
for i in range(2 * count):
    kinds = refused if i < count else holding
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(kinds[i % len(kinds)].encode())
    held.append(s)
open(ready, "w").write("%d\n" % len(held))
end = time.monotonic() + 120
while not os.path.exists(done) and time.monotonic() < end:
    time.sleep(0.05)
EOF
/usr/bin/python3 "$WORK/silent.py" "$PORT" "$TOKEN" "$VAULT" $((LIMIT + 16)) "$WORK/ready" "$WORK/done" &
SILENT=$!
PIDS+=("$SILENT")
wait_file "$WORK/ready" 20 || fail "the silent clients did not connect"
# The server holds as many connections as it may (and its listener).
# The server closes refused connections meanwhile: find meets descriptors that vanish under it
# and says so in its exit status, which is no failure here.
sockets() { { find "/proc/$SRV/fd" -lname 'socket:*' 2>/dev/null || true; } | wc -l; }
for ((i = 0; i < 1000; i++)); do
  N=$(sockets)
  [ "$N" -ge $((LIMIT + 1)) ] && break
  sleep 0.02
done
[ "$N" -ge $((LIMIT + 1)) ] || fail "the server holds only $N sockets, want $((LIMIT + 1))"

STATUS=$(curl -sS --max-time 30 -H "Authorization: Bearer $TOKEN" -o "$WORK/body" -w '%{http_code}' "$SERVER/v1/status")
[ "$STATUS" = 200 ] || fail "status: $STATUS $(cat "$WORK/body")"
jq -e '.ok == true and .server == "Zarvek-Backup"' "$WORK/body" >/dev/null || fail "status body $(cat "$WORK/body")"

{ printf 'ZARVEK-BAK1\n'; head -c 2000000 /dev/urandom; } >"$WORK/v.zvb"
OUT=$(curl -sS --max-time 60 -X PUT -T "$WORK/v.zvb" -H "Authorization: Bearer $TOKEN" -o "$WORK/body" \
  -w '%{http_code} %{time_total}' "$SERVER/v1/vault/$VAULT?host=echt&rev=7")
[ "${OUT% *}" = 200 ] || fail "upload: $OUT $(cat "$WORK/body")"
awk -v t="${OUT#* }" 'BEGIN { exit !(t < 60) }' || fail "upload took ${OUT#* } s"
ID=$(jq -r .id "$WORK/body")
curl -sS --max-time 30 -H "Authorization: Bearer $TOKEN" -o "$WORK/body" "$SERVER/v1/vault/$VAULT/versions"
jq -e "length == 1 and .[0].id == \"$ID\" and .[0].host == \"echt\" and .[0].size == 2000012" "$WORK/body" >/dev/null ||
  fail "versions: $(cat "$WORK/body")"
cmp -s "$WORK/ablage/$VAULT/$ID.zvb" "$WORK/v.zvb" || fail "the stored version differs from the upload"
kill -0 "$SRV" 2>/dev/null || fail "the server ended"
if grep -q panic "$WORK/srv.err"; then fail "a request failed inside the server"; fi
touch "$WORK/done"
wait "$SILENT"
echo "backup lockout acceptance: ok"

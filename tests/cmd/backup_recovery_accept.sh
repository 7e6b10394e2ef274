#!/usr/bin/env bash
# The backup bookkeeping through awkward moments, with the running program and real
# "zarvek server"s: an upload whose answer is lost (the program then killed) is no conflict
# after the restart; a new server address shows "Noch nicht gesichert" and gets an upload
# within the settling time; while a conflict is recorded nothing is uploaded until the user
# resolves it; a proxy's 504 after the server stored an upload is no conflict; a proxy that
# refuses bodies in chunks (411) gets them with their length. A small proxy in front of each
# server drops an answer or misbehaves on demand and notes every request it passes on.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

PASS="geheimes-backup-1"
TOKEN=$("$ZARVEK" server --neues-token)
freeport() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

cat >"$WORK/proxy.py" <<'EOF'
import http.server, os, sys, urllib.error, urllib.request
port, target, drop, log, modefile = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def body(self):
        # A body of unknown length comes in chunks (the program streams its uploads); it is
        # passed on whole, with its length.
        if 'chunked' in (self.headers.get('Transfer-Encoding') or '').lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                        pass  # trailer fields
                    return b''.join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()  # the line end after each chunk
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n else None
    def page(self, status, text):
        data = ('<html><head><title>%d %s</title></head></html>' % (status, text)).encode()
        self.send_response(status)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def forward(self):
        # The mode file: "411" refuses every body in chunks, "504" answers the next upload
        # with a time-out page after the server has stored it.
        mode = open(modefile).read().strip() if os.path.exists(modefile) else ''
        chunked = 'chunked' in (self.headers.get('Transfer-Encoding') or '').lower()
        body = self.body()
        if self.command == 'PUT' and mode == '411' and chunked:
            with open(log, 'a') as f:
                f.write('411 ' + self.command + ' ' + self.path.split('?')[0] + '\n')
            return self.page(411, 'Length Required')
        with open(log, 'a') as f:
            f.write(self.command + ' ' + self.path.split('?')[0] + '\n')
        req = urllib.request.Request(target + self.path, data=body, method=self.command,
                                     headers={'Authorization': self.headers.get('Authorization', '')})
        try:
            r = opener.open(req, timeout=120)
            status, data, ctype = r.status, r.read(), r.headers.get('Content-Type', '')
        except urllib.error.HTTPError as e:
            status, data, ctype = e.code, e.read(), e.headers.get('Content-Type', '')
        if self.command == 'PUT' and os.path.exists(drop):
            os.remove(drop)  # the server has stored it; its answer gets lost
            self.close_connection = True
            return
        if self.command == 'PUT' and mode == '504':
            os.remove(modefile)  # the server has stored it; the proxy gave up waiting
            return self.page(504, 'Gateway Time-out')
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_PUT = forward
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
EOF

# server NAME: a backup server with its own storage behind a proxy; sets PROXY_URL and SRV_URL.
server_pair() {
  local name=$1 sport pport i
  sport=$(freeport)
  ZARVEK_BACKUP_TOKEN=$TOKEN start "$name" server --dir "$WORK/$name-ablage" --listen "127.0.0.1:$sport"
  for ((i = 0; i < 500; i++)); do
    grep -q "Zarvek-Backup-Server auf" "$WORK/$name.out" && break
    sleep 0.02
  done
  grep -q "Zarvek-Backup-Server auf" "$WORK/$name.out" || fail "backup server $name did not start"
  pport=$(freeport)
  /usr/bin/python3 "$WORK/proxy.py" "$pport" "http://127.0.0.1:$sport" "$WORK/$name.drop" "$WORK/$name.requests" \
    "$WORK/$name.mode" &
  PIDS+=("$!")
  touch "$WORK/$name.requests"
  for ((i = 0; i < 250; i++)); do
    curl -s -o /dev/null "http://127.0.0.1:$pport/" && break
    sleep 0.02
  done
  PROXY_URL="http://127.0.0.1:$pport"
  SRV_URL="http://127.0.0.1:$sport"
}
versions() { # versions SERVER_URL: the vault's versions in $WORK/versions
  curl -sS -H "Authorization: Bearer $TOKEN" -o "$WORK/versions" "$1/v1/vault/$VAULT/versions"
}
puts() { grep -c '^PUT ' "$WORK/$1.requests" || true; }
asset() {
  post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"$1\"}}"
  expect_status 200 "asset.save $1"
}

server_pair eins
EINS_PROXY=$PROXY_URL EINS=$SRV_URL
server_pair zwei
ZWEI_PROXY=$PROXY_URL ZWEI=$SRV_URL

start a --kein-fenster --daten "$WORK/a"
first_line a 20
PA=$PID
post_json /api/backup/config "{\"url\":\"$EINS_PROXY\",\"token\":\"$TOKEN\",\"passphrase\":\"$PASS\"}"
expect_status 200 config
api GET /api/db
VAULT=$(jq -r .dataset_id "$WORK/body")
asset Notebook
post_json /api/backup/now '{}'
expect_status 200 "first upload"

# The answer of the second upload gets lost: the server holds the version, the program does
# not know it, and it is killed before it learns more.
asset Kamera
touch "$WORK/eins.drop"
post_json /api/backup/now '{}'
expect_status 400 "upload with a lost answer"
expect_jq '.error | startswith("Verbindung zum Backup-Server abgebrochen (")' "upload with a lost answer"
versions "$EINS"
jq -e 'length == 2' "$WORK/versions" >/dev/null || fail "the lost upload is not stored: $(cat "$WORK/versions")"
LOST=$(jq -r '.[-1].id' "$WORK/versions")
kill -9 "$PA"
wait "$PA" 2>/dev/null || true

start a2 --kein-fenster --daten "$WORK/a"
first_line a2 20
PA=$PID
post_json /api/backup/now '{}'
expect_status 200 "upload after the restart"
api GET /api/backup/status
expect_jq '.text == "Backup aktuell" and .conflict == null and .pending == false' "status after a lost answer"
versions "$EINS"
jq -e "length == 2 and .[-1].id == \"$LOST\"" "$WORK/versions" >/dev/null ||
  fail "versions after a lost answer: $(cat "$WORK/versions")"
jq -e ".last_id == \"$LOST\"" "$WORK/a/backup-status.json" >/dev/null ||
  fail "progress after a lost answer: $(cat "$WORK/a/backup-status.json")"

# A new server address: nothing is there yet, and the upload follows after the settling time
# (timed from before the change of address, which starts it).
T0=$(date +%s)
post_json /api/backup/config "{\"url\":\"$ZWEI_PROXY\"}"
expect_status 200 "new address"
api GET /api/backup/status
expect_jq '.text == "Noch nicht gesichert" and .pending == true' "status at a new address"
for ((i = 0; i < 600; i++)); do
  versions "$ZWEI"
  jq -e 'type == "array" and length == 1' "$WORK/versions" >/dev/null && break
  sleep 0.1
done
ELAPSED=$(($(date +%s) - T0))
jq -e 'length == 1 and .[0].base == ""' "$WORK/versions" >/dev/null ||
  fail "no upload to the new address after $ELAPSED s: $(cat "$WORK/versions")"
[ "$ELAPSED" -ge 13 ] || fail "upload to the new address after $ELAPSED s, before the settling time"
for ((i = 0; i < 100; i++)); do
  api GET /api/backup/status
  jq -e '.text == "Backup aktuell"' "$WORK/body" >/dev/null && break
  sleep 0.1
done
expect_jq '.text == "Backup aktuell"' "status after the upload to the new address"

# Another computer forces its version; the program's next upload is refused and the conflict
# recorded. Changes after that are not uploaded, not even at quit, until the user decides.
HEAD=$(jq -r '.[0].id' "$WORK/versions")
head -c 2000 /dev/urandom | cat <(printf 'ZARVEK-BAK1\n') - >"$WORK/fremd.zvb"
curl -sS -X PUT -H "Authorization: Bearer $TOKEN" --data-binary "@$WORK/fremd.zvb" -o /dev/null \
  "$ZWEI/v1/vault/$VAULT?base=$HEAD&force=1&host=anderer-rechner&rev=99"
asset Beamer
post_json /api/backup/now '{}'
expect_status 400 "upload over the other computer's version"
api GET /api/backup/status
expect_jq '.text == "Abweichender Stand" and .conflict.host == "anderer-rechner"' "conflict status"
BEFORE=$(puts zwei)
asset Drucker
asset Scanner
sleep 18  # beyond the settling time of 15 s
[ "$(puts zwei)" = "$BEFORE" ] || fail "uploads while a conflict is recorded: $(cat "$WORK/zwei.requests")"
post_json /api/backup/now '{"force":true}'
expect_status 200 "forced upload resolves the conflict"
api GET /api/backup/status
expect_jq '.text == "Backup aktuell" and .conflict == null' "status after forcing"
versions "$ZWEI"
jq -e 'length == 3 and .[-1].host != "anderer-rechner"' "$WORK/versions" >/dev/null ||
  fail "versions after forcing: $(cat "$WORK/versions")"
# The proxy's read time-out runs out while the server flushes: the server has stored the
# version, the proxy answers 504. That is no answer, and no conflict: the next upload finds
# the version this computer's own and goes on top of it.
asset Tablet
echo 504 >"$WORK/zwei.mode"
post_json /api/backup/now '{}'
expect_status 400 "upload answered by the proxy with 504"
expect_jq '.error == "Backup-Server: 504 Gateway Timeout"' "upload answered by the proxy with 504"
versions "$ZWEI"
jq -e 'length == 4' "$WORK/versions" >/dev/null || fail "the upload behind the 504 is not stored: $(cat "$WORK/versions")"
STORED=$(jq -r '.[-1].id' "$WORK/versions")
asset Monitor
post_json /api/backup/now '{}'
expect_status 200 "upload after a 504"
api GET /api/backup/status
expect_jq '.text == "Backup aktuell" and .conflict == null' "status after a 504"
versions "$ZWEI"
jq -e "length == 5 and .[-1].base == \"$STORED\"" "$WORK/versions" >/dev/null ||
  fail "versions after a 504: $(cat "$WORK/versions")"

# A proxy that takes no body in chunks answers 411: the upload goes again with its length, and
# so do the uploads to this address from then on.
echo 411 >"$WORK/zwei.mode"
asset Router
post_json /api/backup/now '{}'
expect_status 200 "upload through a proxy that refuses chunks"
asset Switch
post_json /api/backup/now '{}'
expect_status 200 "second upload through a proxy that refuses chunks"
[ "$(grep -c '^411 ' "$WORK/zwei.requests")" = 1 ] || fail "refusals of chunks: $(cat "$WORK/zwei.requests")"
versions "$ZWEI"
jq -e 'length == 7' "$WORK/versions" >/dev/null || fail "versions through a proxy refusing chunks: $(cat "$WORK/versions")"
[ ! -e "$WORK/a/backup-upload.tmp" ] || fail "the sealed upload is left in the data folder"
rm -f "$WORK/zwei.mode"

api POST /api/quit
wait_exit "$PA" 90
[ "$CODE" = 0 ] || fail "the program ended with $CODE"
echo "backup recovery acceptance: ok"

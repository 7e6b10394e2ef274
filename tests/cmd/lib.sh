# Shared helpers of the acceptance scripts: start the built program, talk to it with curl.
# Sourced by the scripts; ZARVEK is the executable under test.
set -euo pipefail

WORK=$(mktemp -d /tmp/zarvek-accept-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
  exit 1
}

# start NAME ARGS...: runs zarvek in the background with its output in $WORK/NAME.out/.err;
# sets PID.
start() {
  local name=$1; shift
  "$ZARVEK" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PID=$!
  PIDS+=("$PID")
}

# first_line NAME SECONDS: waits for the first line of $WORK/NAME.out; sets URL, BASE, HOSTPORT, TOK.
first_line() {
  local name=$1 limit=$2 i
  for ((i = 0; i < limit * 50; i++)); do
    [ "$(wc -l <"$WORK/$name.out")" -ge 1 ] && break
    sleep 0.02
  done
  URL=$(head -n1 "$WORK/$name.out")
  [ -n "$URL" ] || fail "$name printed no start address within $limit s"
  BASE=${URL%%/start\?t=*}
  HOSTPORT=${BASE#http://}
  TOK=${URL##*/start\?t=}
}

# wait_exit PID SECONDS: waits for the process to end; sets CODE.
wait_exit() {
  local pid=$1 limit=$2 i
  for ((i = 0; i < limit * 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs after $limit s"
  CODE=0
  wait "$pid" || CODE=$?
}

# wait_file FILE SECONDS: waits until FILE exists and is not empty; false if it does not in time.
wait_file() {
  local file=$1 limit=$2 i
  for ((i = 0; i < limit * 50; i++)); do
    [ -s "$file" ] && return 0
    sleep 0.02
  done
  [ -s "$file" ]
}

# backup_server FILES: starts "zarvek server" on a free port of 127.0.0.1 with a new token,
# allowed to open FILES files, its storage in $WORK/ablage and its output in $WORK/srv.out/.err;
# sets TOKEN, PORT, SERVER and SRV (its PID).
backup_server() {
  local files=$1 i
  TOKEN=$("$ZARVEK" server --neues-token)
  PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  SERVER="http://127.0.0.1:$PORT"
  (
    ulimit -n "$files"
    ZARVEK_BACKUP_TOKEN=$TOKEN exec "$ZARVEK" server --dir "$WORK/ablage" --listen "127.0.0.1:$PORT"
  ) >"$WORK/srv.out" 2>"$WORK/srv.err" &
  SRV=$!
  PIDS+=("$SRV")
  for ((i = 0; i < 1000; i++)); do
    grep -qs "Zarvek-Backup-Server auf" "$WORK/srv.out" && break
    sleep 0.02
  done
  grep -q "Zarvek-Backup-Server auf 127.0.0.1:$PORT" "$WORK/srv.out" || fail "backup server did not start"
}

# watch_server SECONDS: until $WORK/done exists, asks the backup server of backup_server for
# its status over and over, each time on a new connection (answered within SECONDS, or noted in
# $WORK/status-failed), and notes the count of its open descriptors in $WORK/fds; sets WATCH.
# server_holds PATTERN WHAT waits (at most 30 s) until the server holds 32 or more open files
# whose path matches PATTERN, WHAT telling them in the failure. watched_server_held FILES
# PID... then ends the watch (and the holders PID... with it), and checks that the status was
# answered every time, that the server kept below FILES descriptors and that it ran out of
# none; sets MAX.
watch_server() {
  local seconds=$1
  (
    while [ ! -e "$WORK/done" ]; do
      if code=$(curl -sS --max-time "$seconds" -H "Authorization: Bearer $TOKEN" -o /dev/null -w '%{http_code}' \
        "$SERVER/v1/status" 2>&1) && [ "$code" = 200 ]; then
        echo ok >>"$WORK/status"
      else
        echo "$(date +%T) $code" >>"$WORK/status-failed"
      fi
      { find "/proc/$SRV/fd" -mindepth 1 2>/dev/null || true; } | wc -l >>"$WORK/fds"
      sleep 0.1
    done
  ) &
  WATCH=$!
  PIDS+=("$WATCH")
}
server_holds() {
  local pattern=$1 what=$2 i n
  for ((i = 0; i < 1500; i++)); do
    n=$( { find "/proc/$SRV/fd" -lname "$pattern" 2>/dev/null || true; } | wc -l)
    [ "$n" -ge 32 ] && return 0
    sleep 0.02
  done
  fail "the server holds only $n $what"
}
watched_server_held() {
  local files=$1
  shift
  touch "$WORK/done"
  wait "$WATCH" "$@"
  kill -0 "$SRV" 2>/dev/null || fail "the server ended"
  [ ! -s "$WORK/status-failed" ] || fail "the status went unanswered: $(head -5 "$WORK/status-failed")"
  [ "$(wc -l <"$WORK/status")" -ge 3 ] || fail "the status was asked too seldom"
  MAX=$(sort -n "$WORK/fds" | tail -n1)
  [ "$MAX" -lt "$files" ] || fail "the server had $MAX of $files descriptors open"
  if grep -q "too many open files" "$WORK/srv.err"; then fail "the server ran out of descriptors"; fi
  if grep -q panic "$WORK/srv.err"; then fail "a request failed inside the server"; fi
}

# program_backing_up: starts the program on a data folder of one asset whose backup goes to
# the server of backup_server, paused (for backup_through_program); sets URL, BASE, TOK (as
# first_line) and REV, the database's revision.
program_backing_up() {
  start a --kein-fenster --daten "$WORK/a"
  first_line a 20
  post_json /api/backup/config "{\"url\":\"$SERVER\",\"token\":\"$TOKEN\",\"passphrase\":\"geheimes-backup-1\",\"paused\":true}"
  expect_status 200 config
  post_json /api/op '{"op":"asset.save","data":{"name":"Notebook"}}'
  expect_status 200 asset.save
  REV=$(jq .rev "$WORK/body")
}

# backup_through_program REV: a real backup of the program of program_backing_up through its
# API: the test of the server, the backup, its status, and the one version of revision REV
# stored in $WORK/ablage; sets OUT (the backup's status and time).
backup_through_program() {
  local rev=$1 dataset id
  post_json /api/backup/test '{}' --max-time 60
  expect_status 200 "test of the server"
  OUT=$(curl -sS --max-time 90 -X POST -b "zarvek=$TOK" -H 'Content-Type: application/json' --data-binary '{}' \
    -o "$WORK/body" -w '%{http_code} %{time_total}' "$BASE/api/backup/now")
  [ "${OUT% *}" = 200 ] || fail "backup: $OUT $(cat "$WORK/body")"
  api GET /api/backup/status
  expect_jq '.text == "Backup pausiert" and .pending == false and .error == ""' "status after the backup"
  api GET /api/db
  dataset=$(jq -r .dataset_id "$WORK/body")
  api GET /api/backup/versions --max-time 60
  expect_status 200 versions
  expect_jq ".ok and (.versions | length) == 1 and .versions[0].rev == $rev" versions
  id=$(jq -r '.versions[0].id' "$WORK/body")
  [ -s "$WORK/ablage/$dataset/$id.zvb" ] || fail "the version is not stored"
}

# api METHOD PATH [curl args...]: the body in $WORK/body, the status in STATUS, headers in $WORK/headers.
api() {
  local method=$1 path=$2; shift 2
  STATUS=$(curl -sS -X "$method" -b "zarvek=$TOK" -D "$WORK/headers" -o "$WORK/body" -w '%{http_code}' "$@" "$BASE$path")
}

# post_json PATH JSON [curl args...]
post_json() {
  local path=$1 body=$2; shift 2
  api POST "$path" -H 'Content-Type: application/json' --data-binary "$body" "$@"
}

# stored_once DIR CHANGE NAME REV WHAT: the request CHANGE to /api/op, an asset.save of NAME,
# is stored: answered 200, the database at REV + 1 with that asset once, as zarvek.json of DIR.
stored_once() {
  local dir=$1 change=$2 name=$3 rev=$4 what=$5
  post_json /api/op "$change"
  expect_status 200 "$what"
  api GET /api/db
  expect_jq ".rev == $rev + 1 and ([.assets[] | select(.name == \"$name\")] | length) == 1" "database after $what"
  jq -e --slurpfile f "$dir/zarvek.json" '. == $f[0]' "$WORK/body" >/dev/null || fail "zarvek.json differs from /api/db after $what"
}

expect_status() { [ "$STATUS" = "$1" ] || fail "$2: status $STATUS, want $1: $(cat "$WORK/body")"; }
expect_body() { [ "$(cat "$WORK/body")" = "$1" ] || fail "$2: body $(cat "$WORK/body"), want $1"; }
expect_jq() { jq -e "$1" "$WORK/body" >/dev/null || fail "$2: $1 does not hold for $(head -c 400 "$WORK/body")"; }
header() { grep -i "^$1:" "$WORK/headers" | head -n1 | cut -d' ' -f2- | tr -d '\r'; }

# photo_png FILE: writes a small photo, a red PNG of 30 x 20 pixels.
photo_png() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys, zlib
def chunk(t, d):
    c = t + d
    return struct.pack(">I", len(d)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
raw = b"".join(b"\x00" + bytes([200, 40, 40]) * 30 for y in range(20))
img = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 30, 20, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(img)
PY
}

#!/usr/bin/env bash
# Peak memory of the program for a backup, a preview and a restore of a large data set, each
# against a real "zarvek server": a data folder of one asset and ZARVEK_BENCH_BACKUP_MB
# (default 1024) MiB of attached files of random bytes (incompressible, as photos are) is
# backed up, then a second, empty data folder previews and restores that
# version, as a new computer takes a data set over. Each step runs in a fresh start of the
# program, whose peak resident memory (VmHWM) is read just before it quits; the idle peak of a
# start with the same folder is the anchor. The restored files are compared with the originals.
#
#   bench/backup_memory.sh build-bench/zarvek
#   bench/backup_memory.sh build-win/zarvek.exe build-bench/zarvek    (under Wine; the second
#                                                                   program serves the backups)
#
# Under Wine the figure is that of the Linux process that runs the Windows program: it counts
# Wine's own libraries and heaps too (the idle row shows how much), so the difference to the
# idle row is what the program itself needs. Wine's CNG cannot chain the calls of AES-GCM, so
# there the program puts GCM together from CNG's block cipher (Windows itself chains). Data lie
# under ZARVEK_BENCH_DIR (default /tmp).
set -euo pipefail
EXE=$(realpath "$1")
SERVER_EXE=$(realpath "${2:-$1}")
MB=${ZARVEK_BENCH_BACKUP_MB:-1024}
ROOT=$(mktemp -d "${ZARVEK_BENCH_DIR:-/tmp}/zarvek-backup-memory-XXXXXX")
PIDS=()
WINESERVER=
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$WINESERVER" ] && "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$ROOT"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; tail -5 "$f" >&2; }; done
  exit 1
}

# The program to measure, run directly or through Wine; paths as it sees them.
RUN=("$EXE")
path() { printf '%s' "$1"; }
case "$EXE" in
*.exe)
  WINE=/usr/lib/wine/wine64
  [ -x "$WINE" ] || WINE=$(command -v wine64)
  export WINEPREFIX="$ROOT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINESERVER="$(dirname "$WINE")/wineserver"
  [ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
  RUN=("$WINE" "$EXE")
  path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
  ;;
esac

freeport() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The backup server.
TOKEN=$("$SERVER_EXE" server --neues-token)
PORT=$(freeport)
ZARVEK_BACKUP_TOKEN=$TOKEN "$SERVER_EXE" server --dir "$ROOT/ablage" --listen "127.0.0.1:$PORT" \
  >"$ROOT/server.out" 2>"$ROOT/server.err" &
PIDS+=("$!")
for ((i = 0; i < 500; i++)); do
  grep -q "Zarvek-Backup-Server auf" "$ROOT/server.out" && break
  sleep 0.02
done
PASS="bench-passphrase-1"
CONFIG="{\"url\":\"http://127.0.0.1:$PORT\",\"token\":\"$TOKEN\",\"passphrase\":\"$PASS\",\"paused\":true}"

# start FOLDER: the program on FOLDER; sets PID, BASE and TOK.
start() {
  rm -f "$ROOT/prog.out"
  "${RUN[@]}" --kein-fenster --daten "$(path "$1")" >"$ROOT/prog.out" 2>"$ROOT/prog.err" &
  PID=$!
  PIDS+=("$PID")
  local url=""
  for ((i = 0; i < 3000; i++)); do
    url=$(head -n1 "$ROOT/prog.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    sleep 0.02
  done
  [ -n "$url" ] || fail "no start address"
  BASE=${url%%/start\?t=*}
  TOK=${url##*/start\?t=}
}
# call METHOD PATH [JSON]: the answer in $ROOT/body, the status in STATUS.
call() {
  STATUS=$(curl -sS -X "$1" -b "zarvek=$TOK" -o "$ROOT/body" -w '%{http_code}' -H 'Content-Type: application/json' \
    ${3:+--data-binary "$3"} "$BASE$2")
}
# peak: the program's peak resident memory in MiB.
peak() { awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$PID/status"; }
# quit: ends the program and waits for it.
quit() {
  call POST /api/quit
  for ((i = 0; i < 3000; i++)); do kill -0 "$PID" 2>/dev/null || break; sleep 0.02; done
  wait "$PID" 2>/dev/null || true
}
# step NAME SECONDS: one line of the report.
step() { printf '%-8s %6d MiB data  %6d MiB peak  %7.1f s\n' "$1" "$MB" "$2" "$3"; }
now() { date +%s.%N; }

# The data folder: made by the program, then given the attached files.
A="$ROOT/a"
B="$ROOT/b"
mkdir -p "$A" "$B"
start "$A"
call POST /api/op '{"op":"asset.save","data":{"name":"Archiv"}}'
[ "$STATUS" = 200 ] || fail "asset: $(cat "$ROOT/body")"
quit
FILES=()
for ((i = 0; i * 16 < MB; i++)); do
  head -c $((16 << 20)) /dev/urandom >"$ROOT/f"
  id=$(sha256sum "$ROOT/f" | cut -d' ' -f1)
  mkdir -p "$A/dateien/${id:0:2}"
  mv "$ROOT/f" "$A/dateien/${id:0:2}/$id"
  FILES+=("$id")
done
printf '%s\n' "${FILES[@]}" | jq -R '{id: ., name: "foto.jpg", mime: "image/jpeg", size: 16777216, added: "2025-01-01T10:00:00+01:00"}' |
  jq -s . >"$ROOT/files.json"
jq --slurpfile f "$ROOT/files.json" '.files = $f[0] | .rev += 1' "$A/zarvek.json" >"$ROOT/db.json"
mv "$ROOT/db.json" "$A/zarvek.json"

# Anchor: a start and one read of the database.
start "$A"
call GET /api/db
VAULT=$(jq -r .dataset_id "$ROOT/body")
step idle "$(peak)" 0
call POST /api/backup/config "$CONFIG"
[ "$STATUS" = 200 ] || fail "config: $(cat "$ROOT/body")"
quit

# measure NAME FOLDER PATH JSON: one request in a fresh start of the program on FOLDER, and
# the report's line for it.
measure() {
  start "$2"
  local t0
  t0=$(now)
  call POST "$3" "$4"
  [ "$STATUS" = 200 ] || fail "$1: $(cat "$ROOT/body")"
  step "$1" "$(peak)" "$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')"
}

measure backup "$A" /api/backup/now '{}'
call GET /api/backup/versions
ID=$(jq -r '.versions[-1].id' "$ROOT/body")
quit
start "$B"
call POST /api/backup/config "$CONFIG"
quit
measure preview "$B" /api/backup/preview "{\"vault\":\"$VAULT\",\"id\":\"$ID\"}"
quit
measure restore "$B" /api/backup/restore "{\"vault\":\"$VAULT\",\"id\":\"$ID\",\"mode\":\"vault\"}"
quit
for id in "${FILES[@]}"; do
  cmp -s "$A/dateien/${id:0:2}/$id" "$B/dateien/${id:0:2}/$id" || fail "restored file $id differs"
done
ls "$B" | grep -q '^backup-download-\|^restore-' && fail "temporary files left: $(ls "$B")"
echo "restored ${#FILES[@]} files equal"

#!/usr/bin/env bash
# Peak memory and wall time of the program for a backup, a preview and a restore of a large
# data set, each against a real "zarvek server": a data folder of one asset and
# ZARVEK_BENCH_BACKUP_MB (default 1024) MiB of attached files of random bytes (incompressible,
# as photos are) is backed up, then a second, empty data folder previews and restores that
# version, as a new computer takes a data set over. Each step runs in a fresh start of the
# program, whose peak resident memory (VmHWM) is read just before it quits; the idle peak of a
# start with the same folder is the anchor. The time is that of the one request, start and
# quit left out. The restored files are compared with the originals.
#
#   bench/backup_memory.sh build-bench/zarvek
#   bench/backup_memory.sh build-win/zarvek.exe build-bench/zarvek
#
# Given the Windows program (run under Wine) and the Linux one, both are measured side by
# side in the same run, the Linux one serving the backups: ZARVEK_BENCH_ROUNDS (default 3)
# rounds, each taking every step with both programs one after the other, the one that goes
# first changing from round to round, so that a machine whose load drifts weighs on both
# alike. Every round prints both times and their ratio (Windows / Linux); the last lines give
# the median ratio of each step over the rounds, and the range it spread over (the noise).
#
# Under Wine the memory figure is that of the Linux process that runs the Windows program: it
# counts Wine's own libraries and heaps too (the idle row shows how much), so the difference to
# the idle row is what the program itself needs. Data lie under ZARVEK_BENCH_DIR (default /tmp);
# a run of three rounds keeps up to seven versions on the server (7 GiB at the default size).
set -euo pipefail
PROGRAMS=("$(realpath "$1")")
SERVER_EXE=$(realpath "${2:-$1}")
[ "$SERVER_EXE" = "${PROGRAMS[0]}" ] || PROGRAMS+=("$SERVER_EXE")
MB=${ZARVEK_BENCH_BACKUP_MB:-1024}
ROUNDS=${ZARVEK_BENCH_ROUNDS:-3}
[ ${#PROGRAMS[@]} -gt 1 ] || ROUNDS=1
. "$(dirname "$0")/lib.sh"
bench_setup backup-memory
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)

# use PROGRAM: the program that start runs from now on, directly or through Wine, with the
# paths as it sees them; NAME is what the report calls it.
use() {
  case "$1" in
  *.exe)
    [ -n "$WINE" ] || fail "wine64 is missing: run scripts/setup windows"
    if [ -z "$WINESERVER" ]; then
      export WINEPREFIX="$ROOT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      WINESERVER="$(dirname "$WINE")/wineserver"
      [ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
    fi
    RUN=("$WINE" "$1")
    NAME=windows
    ;;
  *)
    RUN=("$1")
    NAME=linux
    ;;
  esac
}
path() {
  if [ "$NAME" = windows ]; then
    local p=${1//\//\\}
    printf 'Z:%s' "$p"
  else
    printf '%s' "$1"
  fi
}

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

# start FOLDER: the program of use on FOLDER; sets PID, BASE and TOK.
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
# step NAME PEAK SECONDS: one line of the report.
step() { printf '%-8s %-8s %6d MiB data  %6d MiB peak  %7.1f s\n' "$1" "$NAME" "$MB" "$2" "$3"; }
now() { date +%s.%N; }

# The data folder: made by the first program, then given the attached files.
A="$ROOT/a"
mkdir -p "$A"
use "${PROGRAMS[0]}"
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

# Anchor: a start and one read of the database, for each program.
for prog in "${PROGRAMS[@]}"; do
  use "$prog"
  start "$A"
  call GET /api/db
  VAULT=$(jq -r .dataset_id "$ROOT/body")
  step idle "$(peak)" 0
  call POST /api/backup/config "$CONFIG"
  [ "$STATUS" = 200 ] || fail "config: $(cat "$ROOT/body")"
  quit
done

# measure NAME FOLDER PATH JSON: one request in a fresh start of the program of use on
# FOLDER, and the report's line for it; the time in SECONDS.
measure() {
  start "$2"
  local t0
  t0=$(now)
  call POST "$3" "$4"
  [ "$STATUS" = 200 ] || fail "$1 ($NAME): $(cat "$ROOT/body")"
  SECONDS_TAKEN=$(awk -v a="$(now)" -v b="$t0" 'BEGIN { print a - b }')
  step "$1" "$(peak)" "$SECONDS_TAKEN"
}

# The steps of one round with the program of use: a backup of A, a preview and a restore of
# the newest version into a new folder, whose files are then compared; the times go into
# TIMES[step:program].
declare -A TIMES RATIOS
round() {
  measure backup "$A" /api/backup/now '{}'
  TIMES[backup:$NAME]=$SECONDS_TAKEN
  call GET /api/backup/versions
  local id
  id=$(jq -r '.versions[-1].id' "$ROOT/body")
  quit
  local b="$ROOT/b-$NAME"
  rm -rf "$b"
  mkdir -p "$b"
  start "$b"
  call POST /api/backup/config "$CONFIG"
  quit
  measure preview "$b" /api/backup/preview "{\"vault\":\"$VAULT\",\"id\":\"$id\"}"
  TIMES[preview:$NAME]=$SECONDS_TAKEN
  quit
  measure restore "$b" /api/backup/restore "{\"vault\":\"$VAULT\",\"id\":\"$id\",\"mode\":\"vault\"}"
  TIMES[restore:$NAME]=$SECONDS_TAKEN
  quit
  for f in "${FILES[@]}"; do
    cmp -s "$A/dateien/${f:0:2}/$f" "$b/dateien/${f:0:2}/$f" || fail "restored file $f differs ($NAME)"
  done
  for f in "$b"/backup-download-* "$b"/restore-*; do
    [ -e "$f" ] && fail "temporary files left ($NAME): $(ls "$b")"
  done
  rm -rf "$b"
}

for ((r = 1; r <= ROUNDS; r++)); do
  order=("${PROGRAMS[@]}")
  [ $((r % 2)) = 0 ] && [ ${#order[@]} -gt 1 ] && order=("${order[1]}" "${order[0]}")
  for prog in "${order[@]}"; do
    use "$prog"
    round
  done
  if [ ${#PROGRAMS[@]} -gt 1 ]; then
    for s in backup preview restore; do
      ratio=$(awk -v w="${TIMES[$s:windows]}" -v l="${TIMES[$s:linux]}" 'BEGIN { printf "%.2f", w / l }')
      RATIOS[$s]+="$ratio "
      printf 'round %d  %-8s windows %7.1f s  linux %7.1f s  ratio %5.2f\n' "$r" "$s" "${TIMES[$s:windows]}" \
        "${TIMES[$s:linux]}" "$ratio"
    done
  fi
done
echo "restored ${#FILES[@]} files equal"
if [ ${#PROGRAMS[@]} -gt 1 ]; then
  for s in backup preview restore; do
    # shellcheck disable=SC2086
    printf '%s\n' ${RATIOS[$s]} | sort -n | awk -v s="$s" -v n="$ROUNDS" '
      { v[NR] = $1 }
      END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%-8s windows / linux: median %.2f (%.2f to %.2f over %d rounds)\n", s, m, v[1], v[NR], n }'
  done
fi

#!/usr/bin/env bash
# The program's resident memory after large answers to clients that do not take them: each
# round, ZARVEK_BENCH_CLIENTS (default 80) connections ask for a large answer in turn (the
# database, the JSON export, the inventory report as PDF, an attached file of 5 MiB), read only
# its status line, hold the connection ZARVEK_BENCH_HOLD (default 40) seconds and close it. The
# data set is that of the benchmarks (bench/dataset.h) at ZARVEK_BENCH_ASSETS (default 8,000)
# assets. After every round, once the program holds no more descriptors than before it, its
# resident memory (VmRSS) is read; after the last round, again after ZARVEK_BENCH_IDLE (default
# 20) seconds without requests. The first line gives the program's memory at rest before the
# rounds, after one answer of each kind has been read whole.
#
#   bench/answer_memory.sh build-bench/zarvek
#   bench/answer_memory.sh build-bench/zarvek /tmp/zarvek-old/zarvek
#
# Given two programs (a new one and an old one to compare it with), both run at once, each on
# a data folder of its own, and take their ZARVEK_BENCH_ROUNDS (default 5) rounds in turns, the
# one that goes first changing from round to round. The data set is written by bench_dataset,
# looked for beside the first program (make bench builds both) or given in
# ZARVEK_BENCH_DATASET. Data lie under ZARVEK_BENCH_DIR (default /tmp).
set -euo pipefail
PROGRAMS=()
for p in "$@"; do PROGRAMS+=("$(realpath "$p")"); done
[ ${#PROGRAMS[@]} -ge 1 ] || { echo "usage: $0 PROGRAM [OTHER_PROGRAM]" >&2; exit 2; }
DATASET=${ZARVEK_BENCH_DATASET:-$(dirname "${PROGRAMS[0]}")/bench_dataset}
[ -x "$DATASET" ] || { echo "$DATASET is missing: cmake --build build-bench --target bench_dataset" >&2; exit 2; }
ASSETS=${ZARVEK_BENCH_ASSETS:-8000}
CLIENTS=${ZARVEK_BENCH_CLIENTS:-80}
HOLD=${ZARVEK_BENCH_HOLD:-40}
ROUNDS=${ZARVEK_BENCH_ROUNDS:-5}
IDLE=${ZARVEK_BENCH_IDLE:-20}
. "$(dirname "$0")/lib.sh"
bench_setup answer-memory

# The clients of one round: CLIENTS connections to HOSTPORT with the cookie TOK asking for the
# paths given in turn; each reads the status line of its answer, and all are closed after HOLD
# seconds. Prints how many were answered 200.
cat >"$ROOT/clients.py" <<'PY'
import socket, sys, time
hostport, tok, clients, hold = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
paths = sys.argv[5:]
host, port = hostport.rsplit(":", 1)
conns, ok = [], 0
for i in range(clients):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((host, int(port)))
    s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nCookie: zarvek=%s\r\n\r\n" % (paths[i % len(paths)], hostport, tok)).encode())
    conns.append(s)
for s in conns:
    s.settimeout(60)
    head = b""
    while len(head) < 12:
        got = s.recv(12 - len(head))
        if not got:
            break
        head += got
    ok += head.startswith(b"HTTP/1.1 200")
time.sleep(hold)
for s in conns:
    s.close()
print(ok)
PY

rss() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
fds() { find "/proc/$1/fd" -mindepth 1 2>/dev/null | wc -l; }

# start N PROGRAM: program N on a data folder of its own with the data set and an attached file
# of 5 MiB; sets PID_N, BASE_N, TOK_N, PATHS_N and FDS_N (its descriptors at rest).
declare -A PID BASE TOK PATHS FDS NAME
"$DATASET" "$ROOT/data" "$ASSETS" || fail "bench_dataset"
head -c $((5 << 20)) /dev/urandom >"$ROOT/anhang.bin"
start() {
  local n=$1 prog=$2 url="" i
  cp -r "$ROOT/data" "$ROOT/daten-$n"
  "$prog" --kein-fenster --daten "$ROOT/daten-$n" >"$ROOT/prog-$n.out" 2>"$ROOT/prog-$n.err" &
  PID[$n]=$!
  PIDS+=("$!")
  for ((i = 0; i < 3000; i++)); do
    url=$(head -n1 "$ROOT/prog-$n.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    sleep 0.02
  done
  [ -n "$url" ] || fail "program $n printed no start address"
  BASE[$n]=${url%%/start\?t=*}
  TOK[$n]=${url##*/start\?t=}
  local id
  id=$(curl -sS -b "zarvek=${TOK[$n]}" -F "file=@$ROOT/anhang.bin;type=application/octet-stream" \
    "${BASE[$n]}/api/upload" | jq -r .file.id)
  [ ${#id} = 64 ] || fail "upload to program $n"
  PATHS[$n]="/api/db /api/export/data.json /api/report/inventar?x=1 /api/file/$id"
  # One answer of each kind, taken whole: what the program keeps at rest after being used.
  for p in ${PATHS[$n]}; do
    code=$(curl -sS -b "zarvek=${TOK[$n]}" -o /dev/null -w '%{http_code}' "${BASE[$n]}$p")
    [ "$code" = 200 ] || fail "$p of program $n: $code"
  done
  FDS[$n]=$(fds "${PID[$n]}")
  NAME[$n]=$(basename "$(dirname "$prog")")/$(basename "$prog")
  printf '%-28s at rest              %5d MiB  %3d descriptors  %3d threads\n' "${NAME[$n]}" "$(rss "${PID[$n]}")" \
    "${FDS[$n]}" "$(threads "${PID[$n]}")"
}

# round N R: one round of clients against program N; prints its line.
round() {
  local n=$1 r=$2 answered i
  # shellcheck disable=SC2086
  answered=$(/usr/bin/python3 "$ROOT/clients.py" "${BASE[$n]#http://}" "${TOK[$n]}" "$CLIENTS" "$HOLD" ${PATHS[$n]})
  # The program has let every connection go once it holds no more descriptors than at rest.
  for ((i = 0; i < 6000; i++)); do
    [ "$(fds "${PID[$n]}")" -le "${FDS[$n]}" ] && break
    sleep 0.02
  done
  printf '%-28s round %d  %3d/%d answered  %5d MiB  %3d descriptors  %3d threads\n' "${NAME[$n]}" "$r" "$answered" \
    "$CLIENTS" "$(rss "${PID[$n]}")" "$(fds "${PID[$n]}")" "$(threads "${PID[$n]}")"
}

for ((n = 0; n < ${#PROGRAMS[@]}; n++)); do start "$n" "${PROGRAMS[$n]}"; done
for ((r = 1; r <= ROUNDS; r++)); do
  order=(0)
  if [ ${#PROGRAMS[@]} -gt 1 ]; then
    order=(0 1)
    [ $((r % 2)) = 0 ] && order=(1 0)
  fi
  for n in "${order[@]}"; do round "$n" "$r"; done
done
sleep "$IDLE"
for ((n = 0; n < ${#PROGRAMS[@]}; n++)); do
  printf '%-28s idle %3d s after      %5d MiB  %3d descriptors  %3d threads\n' "${NAME[$n]}" "$IDLE" \
    "$(rss "${PID[$n]}")" "$(fds "${PID[$n]}")" "$(threads "${PID[$n]}")"
done

#!/usr/bin/env bash
# Fresh connections a second that a server takes in and answers: a client on this machine asks
# for the backup server's status ZARVEK_BENCH_REQUESTS (default 300) times one after another,
# each time on a new connection that the answer closes. The anchor (bench/tools/accept_answer)
# answers on its accepting thread, with nothing of the server's own: run under Wine it shows
# Wine's ceiling. Then each program's "zarvek server", a .exe under Wine, in turns with the
# anchor, ZARVEK_BENCH_ROUNDS (default 3) rounds; the median of each follows. Under Wine the
# figures depend much on the machine's load (each socket call and each thread start is a call
# to Wine's server process), hence the turns with the anchor.
#
#   cmake --build build-win --target bench_accept_answer
#   bench/server_connections.sh build-win/bench_accept_answer.exe build-win/zarvek.exe [other zarvek...]
set -euo pipefail
PROGRAMS=()
for p in "$@"; do PROGRAMS+=("$(realpath "$p")"); done
[ ${#PROGRAMS[@]} -ge 2 ] || { echo "usage: $0 ANCHOR ZARVEK [ZARVEK...]" >&2; exit 2; }
REQUESTS=${ZARVEK_BENCH_REQUESTS:-300}
ROUNDS=${ZARVEK_BENCH_ROUNDS:-3}
. "$(dirname "$0")/lib.sh"
bench_setup connections
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
export WINEPREFIX="$ROOT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER="$(dirname "${WINE:-/usr/lib/wine/wine64}")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo true)
SERVER=
TOKEN=0123456789abcdef0123456789abcdef
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# serve PROGRAM PORT: starts PROGRAM (under Wine for a .exe) listening on 127.0.0.1:PORT.
serve() {
  local run=() dir="$ROOT/ablage-$2"
  [[ $1 == *.exe ]] && run=("$WINE")
  mkdir -p "$dir"
  [[ $1 == *.exe ]] && dir=$(winpath "$dir")
  if [ "$1" = "${PROGRAMS[0]}" ]; then
    "${run[@]}" "$1" "127.0.0.1:$2" >"$ROOT/out" 2>&1 &
  else
    ZARVEK_BACKUP_TOKEN=$TOKEN "${run[@]}" "$1" server --dir "$dir" --listen "127.0.0.1:$2" >"$ROOT/out" 2>&1 &
  fi
  SERVER=$!
  PIDS+=("$SERVER")
}

# once PROGRAM: the connections a second PROGRAM answered.
once() {
  local port
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  serve "$1" "$port"
  /usr/bin/python3 - "$port" "$REQUESTS" "$TOKEN" <<'EOF'
import socket, sys, time
port, n, token = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
req = ("GET /v1/status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n" % token).encode()
def ask():
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.sendall(req)
    got = b""
    while True:
        b = s.recv(4096)
        if not b:
            break
        got += b
    s.close()
    if not got.startswith(b"HTTP/1.1 200"):
        sys.exit("answer: %r" % got[:80])
end = time.monotonic() + 120
while True:  # until the server listens (Wine's start is not measured)
    try:
        ask()
        break
    except OSError:
        if time.monotonic() > end:
            sys.exit("the server did not start")
        time.sleep(0.05)
t0 = time.monotonic()
for _ in range(n):
    ask()
print("%.0f" % (n / (time.monotonic() - t0)))
EOF
  kill "$SERVER" 2>/dev/null || true
  wait "$SERVER" 2>/dev/null || true
  SERVER=
}

[ -n "$WINE" ] && "$WINE" cmd /c exit 2>/dev/null || true  # the prefix is made before the first round
declare -A RATES
for ((r = 1; r <= ROUNDS; r++)); do
  for p in "${PROGRAMS[@]}"; do
    rate=$(once "$p")
    RATES[$p]+="$rate "
    echo "round $r  $rate connections/s  $p"
  done
done
median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for p in "${PROGRAMS[@]}"; do echo "median $(median "${RATES[$p]}") connections/s  $p"; done

#!/usr/bin/env bash
# Download speed of the HTTP client: one body of ZARVEK_BENCH_DOWNLOAD_MB (default 1024) MiB
# from a loopback server, read into a sink that only counts it, by the Windows build under
# Wine (WinHTTP) and by the Linux build (libcurl) in turns, ZARVEK_BENCH_ROUNDS (default 3)
# rounds each; the Linux build is the anchor. Each line gives the seconds of one exchange as
# the program measured it (Wine's start is not in it) and the median of each build follows.
#
#   cmake --build build-win --target bench_fetch_body
#   cmake --build build-bench --target bench_fetch_body
#   bench/client_download.sh build-win/bench_fetch_body.exe build-bench/bench_fetch_body
set -euo pipefail
WINEXE=$(realpath "$1")
LINUXEXE=$(realpath "$2")
MB=${ZARVEK_BENCH_DOWNLOAD_MB:-1024}
ROUNDS=${ZARVEK_BENCH_ROUNDS:-3}
ROOT=$(mktemp -d "${ZARVEK_BENCH_DIR:-/tmp}/zarvek-download-XXXXXX")
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64)
export WINEPREFIX="$ROOT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
SERVER=
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

# The server sends the body from one block in memory, with its length announced.
cat >"$ROOT/server.py" <<'PY'
import socket, sys, threading
size = int(sys.argv[1]) << 20
block = memoryview(bytes(range(256)) * 4096)  # 1 MiB
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
def serve(c):
    try:
        got = b""
        while b"\r\n\r\n" not in got:
            d = c.recv(65536)
            if not d:
                return
            got += d
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n"
                  b"Connection: close\r\n\r\n" % size)
        left = size
        while left > 0:
            n = min(left, len(block))
            c.sendall(block[:n])
            left -= n
    except OSError:
        pass
    finally:
        c.close()
while True:
    c = s.accept()[0]
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
/usr/bin/python3 "$ROOT/server.py" "$MB" >"$ROOT/port" &
SERVER=$!
for ((i = 0; i < 250; i++)); do [ -s "$ROOT/port" ] && break; sleep 0.02; done
URL="http://127.0.0.1:$(head -n1 "$ROOT/port")/body"
"$WINE" cmd /c exit 2>/dev/null || true  # the prefix is made before the first timed round

declare -a WIN LIN
for ((r = 1; r <= ROUNDS; r++)); do
  read -r bytes secs < <("$LINUXEXE" "$URL")
  [ "$bytes" = $((MB << 20)) ] || { echo "Linux build read $bytes bytes" >&2; exit 1; }
  LIN+=("$secs")
  echo "round $r  linux (libcurl)  $secs s"
  read -r bytes secs < <("$WINE" "$WINEXE" "$URL" | tr -d '\r')
  [ "$bytes" = $((MB << 20)) ] || { echo "Windows build read $bytes bytes" >&2; exit 1; }
  WIN+=("$secs")
  echo "round $r  wine (WinHTTP)   $secs s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "$MB MiB  median: linux $(median "${LIN[@]}") s, wine $(median "${WIN[@]}") s"

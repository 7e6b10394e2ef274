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
/usr/bin/python3 "$(dirname "$0")/../tests/cmd/peers.py" body "$MB" >"$ROOT/port" &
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

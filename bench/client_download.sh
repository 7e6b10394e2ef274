#!/usr/bin/env bash
# Download speed of the HTTP client: one body of ZARVEK_BENCH_DOWNLOAD_MB (default 1024) MiB
# from a loopback server, read into a sink that only counts it, by the Linux build (libcurl,
# the anchor) and by one or more Windows builds under Wine (WinHTTP; another one, say, built
# from an older client) in turns, ZARVEK_BENCH_ROUNDS (default 3) rounds each. Each line gives
# the seconds of one exchange as the program measured it (Wine's start is not in it); the
# median of each program follows. Under Wine the time depends much on the machine's load: the
# client waits for WinHTTP's thread after each of its steps.
#
#   cmake --build build-bench --target bench_fetch_body
#   cmake --build build-win --target bench_fetch_body
#   bench/client_download.sh build-bench/bench_fetch_body build-win/bench_fetch_body.exe [other.exe...]
set -euo pipefail
LINUXEXE=$(realpath "$1")
shift
WINEXES=()
for w in "$@"; do WINEXES+=("$(realpath "$w")"); done
MB=${ZARVEK_BENCH_DOWNLOAD_MB:-1024}
ROUNDS=${ZARVEK_BENCH_ROUNDS:-3}
. "$(dirname "$0")/lib.sh"
bench_setup download
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64)
export WINEPREFIX="$ROOT/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)

# The server sends the body from one block in memory, with its length announced.
/usr/bin/python3 "$(dirname "$0")/../tests/cmd/peers.py" body "$MB" >"$ROOT/port" &
PIDS+=("$!")
for ((i = 0; i < 250; i++)); do [ -s "$ROOT/port" ] && break; sleep 0.02; done
URL="http://127.0.0.1:$(head -n1 "$ROOT/port")/body"
"$WINE" cmd /c exit 2>/dev/null || true  # the prefix is made before the first timed round

# once PROGRAM [WINE]: one download; prints its seconds.
once() {
  local bytes secs
  read -r bytes secs < <("${@:2}" "$1" "$URL" | tr -d '\r')
  [ "$bytes" = $((MB << 20)) ] || { echo "$1 read $bytes bytes" >&2; exit 1; }
  echo "$secs"
}
declare -A TIMES
for ((r = 1; r <= ROUNDS; r++)); do
  secs=$(once "$LINUXEXE")
  TIMES[$LINUXEXE]+="$secs "
  echo "round $r  $secs s  $LINUXEXE (libcurl)"
  for w in "${WINEXES[@]}"; do
    secs=$(once "$w" "$WINE")
    TIMES[$w]+="$secs "
    echo "round $r  $secs s  $w (WinHTTP under Wine)"
  done
done
median() { printf '%s\n' $1 | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
for p in "$LINUXEXE" "${WINEXES[@]}"; do echo "$MB MiB  median $(median "${TIMES[$p]}") s  $p"; done

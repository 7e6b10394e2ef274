#!/usr/bin/env bash
# Start and quit of the Windows build under Wine, over and over, in several loops at once: each
# cycle starts the program with --kein-fenster on a fresh data folder, takes the session cookie
# from the start address, posts /api/quit and checks that the process ends with code 0, that the
# log has its last line "Zarvek beendet" and that the instance record is gone. A quit that
# hangs keeps the folder locked for the next start; it is rare, hence the many cycles.
#
#   tests/cmd/win/quit_cycles.sh build-win/zarvek.exe [LOOPS] [CYCLES]
#
# LOOPS loops (default 4) run side by side, each CYCLES cycles (default 100). Each loop has a
# Wine prefix of its own (its first start sets the prefix up and is slow), unless WINEPREFIX is
# set, which all loops then share. A process still running QUIT_DEADLINE seconds (default 60)
# after its quit was answered counts as hung and is killed; its log and folder are kept in the
# report. The last line counts the cycles: "quit cycles: N ok, N hung, N crashed, N incomplete,
# N failed to start" with the time taken; the exit code is 1 when any cycle was not ok.
set -euo pipefail
EXE=$(realpath "$1")
LOOPS=${2:-4}
CYCLES=${3:-100}
DEADLINE=${QUIT_DEADLINE:-60}
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || { echo "wine64 is missing: run scripts/setup windows" >&2; exit 1; }
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
SHARED_PREFIX=${WINEPREFIX:-}
ROOT=$(mktemp -d /tmp/zarvek-quit-cycles-XXXXXX)
LOOP_PIDS=()
cleanup() {
  for p in "${LOOP_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -z "$SHARED_PREFIX" ]; then
    for ((l = 1; l <= LOOPS; l++)); do WINEPREFIX="$ROOT/wine-$l" "$WINESERVER" -k 2>/dev/null || true; done
  fi
  rm -rf "$ROOT"
}
trap cleanup EXIT
# A folder of this machine as Wine's drive Z: sees it.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# cycle DIR: one start and quit on the fresh data folder DIR; prints ok, hung, crashed (with the
# exit code), incomplete (with what is missing) or start (with what failed), and the seconds
# from the quit request to the end of the process.
cycle() {
  local dir=$1 pid i url base hostport body code=0 t0 t1 missing=""
  mkdir -p "$dir"
  "$WINE" "$EXE" --kein-fenster --daten "$(winpath "$dir")" >"$dir.out" 2>"$dir.err" &
  pid=$!
  # The first start in a new prefix sets it up first.
  for ((i = 0; i < 180 * 50; i++)); do
    [ -s "$dir.out" ] && [ "$(wc -l <"$dir.out")" -ge 1 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  url=$(head -n1 "$dir.out" | tr -d '\r')
  if [ -z "$url" ]; then
    if kill -0 "$pid" 2>/dev/null; then
      kill -9 "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "start no-address -"
    else
      wait "$pid" || code=$?
      echo "start ended-without-address:code=$code -"
    fi
    return
  fi
  base=${url%%/start\?t=*}
  hostport=${base#http://}
  # The session cookie as the browser gets it: from the start address.
  if ! curl -sS --max-time 30 -c "$dir.jar" -o /dev/null "$url" 2>"$dir.curl" ||
    ! grep -q 'zarvek' "$dir.jar"; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "start no-cookie -"
    return
  fi
  body=$(curl -sS --max-time 30 -X POST -b "$dir.jar" -H "Host: $hostport" "$base/api/quit" 2>>"$dir.curl" || true)
  t0=$(date +%s.%N)
  if [ "$body" != '{"ok":true}' ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "start quit-answered:${body:-nothing} -"
    return
  fi
  for ((i = 0; i < DEADLINE * 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  t1=$(date +%s.%N)
  if kill -0 "$pid" 2>/dev/null; then
    # Kept for the report: whether the folder is still locked and what the log says.
    ls -a "$dir" >"$dir.hung"
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "hung - $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
    return
  fi
  wait "$pid" || code=$?
  if [ "$code" != 0 ]; then
    echo "crashed code=$code $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
    return
  fi
  grep -q 'Zarvek beendet$' "$dir/zarvek.log" 2>/dev/null || missing+="log-line,"
  [ ! -e "$dir/.instanz.json" ] || missing+="instance-record,"
  if [ -n "$missing" ]; then
    echo "incomplete ${missing%,} $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
    return
  fi
  echo "ok - $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')"
  rm -rf "$dir" "$dir".*
}

# loop L: CYCLES cycles one after the other, one result line each in $ROOT/loop-L.results.
loop() {
  local l=$1 n
  if [ -z "$SHARED_PREFIX" ]; then
    export WINEPREFIX="$ROOT/wine-$l"
    # The prefix's Wine server stays between the cycles (killed at the end), so that no start
    # meets a server that is just ending after the previous cycle's process.
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -p
  fi
  for ((n = 1; n <= CYCLES; n++)); do
    echo "$n $(cycle "$ROOT/loop-$l/c$n")" >>"$ROOT/loop-$l.results"
  done
}

START=$(date +%s)
for ((l = 1; l <= LOOPS; l++)); do
  mkdir -p "$ROOT/loop-$l"
  loop "$l" &
  LOOP_PIDS+=("$!")
done
wait "${LOOP_PIDS[@]}"
LOOP_PIDS=()
SECONDS_TAKEN=$(($(date +%s) - START))

count() { cat "$ROOT"/loop-*.results | awk -v k="$1" '$2 == k' | wc -l; }
BAD=0
for ((l = 1; l <= LOOPS; l++)); do
  while read -r n kind what took; do
    [ "$kind" = ok ] && continue
    BAD=1
    echo "loop $l cycle $n: $kind $what (after ${took} s)"
    d="$ROOT/loop-$l/c$n"
    [ -f "$d.hung" ] && echo "  left in the folder: $(tr '\n' ' ' <"$d.hung")"
    [ -f "$d/zarvek.log" ] && sed 's/^/  log: /' "$d/zarvek.log" | tail -n 4
  done <"$ROOT/loop-$l.results"
done
# The time from the quit request to the end of the process, over the cycles that ended well.
QUIT_TIMES=$(cat "$ROOT"/loop-*.results | awk '$2 == "ok" { n++; s += $4; if ($4 > m) m = $4 } END { if (n) printf "quit to exit: mean %.2f s, longest %.2f s", s / n, m }')
echo "$QUIT_TIMES"
echo "quit cycles: $(count ok) ok, $(count hung) hung, $(count crashed) crashed, $(count incomplete) incomplete," \
  "$(count start) failed to start; $LOOPS loops x $CYCLES cycles in $SECONDS_TAKEN s"
exit "$BAD"

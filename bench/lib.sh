# Shared steps of the benchmark scripts, sourced once they have read their arguments.
# bench_setup NAME makes the work folder ROOT (under ZARVEK_BENCH_DIR, default /tmp); at exit
# the programs in PIDS and the Wine server WINESERVER (when one is set) are ended and ROOT is
# removed. fail reports what failed, with the last lines of ROOT's *.err files.
bench_setup() {
  ROOT=$(mktemp -d "${ZARVEK_BENCH_DIR:-/tmp}/zarvek-$1-XXXXXX")
  PIDS=()
  WINESERVER=
  trap bench_cleanup EXIT
}
bench_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$WINESERVER" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  rm -rf "$ROOT"
}
fail() {
  echo "FAIL: $*" >&2
  for f in "$ROOT"/*.err; do [ -f "$f" ] && { echo "--- $f" >&2; tail -5 "$f" >&2; }; done
  exit 1
}

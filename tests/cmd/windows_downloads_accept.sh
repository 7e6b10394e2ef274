#!/usr/bin/env bash
# Run by hand (it takes minutes, too long for the suite): "zarvek.exe server" under Wine is held
# by HOLDERS (default 1,500) downloads of a version with the token that never read their
# answer, each offering a small window and coming back 5 s after the server cuts it (as
# backup_downloads_accept.sh holds the Linux build). Meanwhile its status is asked for over
# and over (each answer within 10 s), and a Linux instance tests its connection to it (the
# program's own 10 s limit) and backs up through it. Prints what each step took, how many
# threads the server ran at most and how many holders it cut; fails when a status went
# unanswered, the test or the backup failed. After the backup the holders keep coming back for
# AFTER seconds more (default 20), the status still asked for, so that the status is also seen
# once the cut holders have come back.
#   bash tests/cmd/windows_downloads_accept.sh build-win/zarvek.exe build-test/zarvek [HOLDERS [AFTER]]
EXE=$1
LINUX=$2
HOLDERS=${3:-1500}
AFTER=${4:-20}
. "$(dirname "$0")/lib.sh"

WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || fail "wine64 is missing: run scripts/setup windows"
export WINEPREFIX="$WORK/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
trap '"$WINESERVER" -k 2>/dev/null || true; cleanup' EXIT
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

VAULT=00112233445566778899aabbccddeeff
TOKEN=$("$LINUX" server --neues-token)
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SERVER="http://127.0.0.1:$PORT"
mkdir -p "$WORK/ablage"
ZARVEK_BACKUP_TOKEN=$TOKEN "$WINE" "$EXE" server --dir "$(winpath "$WORK/ablage")" --listen "127.0.0.1:$PORT" \
  >"$WORK/srv.out" 2>"$WORK/srv.err" &
SRV=$!
PIDS+=("$SRV")
for ((i = 0; i < 3000; i++)); do
  grep -qs "Zarvek-Backup-Server auf" "$WORK/srv.out" && break
  sleep 0.02
done
grep -q "Zarvek-Backup-Server auf 127.0.0.1:$PORT" "$WORK/srv.out" || fail "the Windows backup server did not start"

# The version the holders ask for: 1 MiB, far more than the small buffers take.
{ printf 'ZARVEK-BAK1\n'; head -c 1048576 /dev/urandom; } >"$WORK/v.zvb"
OUT=$(curl -sS --max-time 60 -X PUT -T "$WORK/v.zvb" -H "Authorization: Bearer $TOKEN" -o "$WORK/body" \
  -w '%{http_code}' "$SERVER/v1/vault/$VAULT?host=vorrat&rev=1")
[ "$OUT" = 200 ] || fail "upload of the version: $OUT $(cat "$WORK/body")"
BLOB=$(jq -r .id "$WORK/body")

# The Linux instance whose data folder is backed up, and its quiet times first.
ZARVEK=$LINUX
program_backing_up
# timed PATH: posts {} to PATH of the instance; gives the status and the seconds it took.
timed() {
  curl -sS --max-time 120 -X POST -b "zarvek=$TOK" -H 'Content-Type: application/json' --data-binary '{}' \
    -o "$WORK/body" -w "%{http_code} %{time_total}" "$BASE$1" 2>/dev/null || true
}
QUIET_TEST=$(timed /api/backup/test)
[ "${QUIET_TEST% *}" = 200 ] || fail "test of the quiet server: $QUIET_TEST $(cat "$WORK/body")"
QUIET_BACKUP=$(timed /api/backup/now)
[ "${QUIET_BACKUP% *}" = 200 ] || fail "backup to the quiet server: $QUIET_BACKUP $(cat "$WORK/body")"
post_json /api/op '{"op":"asset.save","data":{"name":"Drucker"}}'
expect_status 200 "the change to back up while the server is held"

# The status, each time on a new connection, and the server's threads, until done (the files
# of answered and unanswered requests exist from the start: an empty one counts none).
: >"$WORK/status"
: >"$WORK/status-failed"
(
  while [ ! -e "$WORK/done" ]; do
    if r=$(curl -sS --max-time 10 -H "Authorization: Bearer $TOKEN" -o /dev/null -w '%{http_code} %{time_total}' \
      "$SERVER/v1/status" 2>&1) && [ "${r% *}" = 200 ]; then
      echo "$(date +%s) ${r#* }" >>"$WORK/status"
    else
      echo "$(date +%T) $r" >>"$WORK/status-failed"
    fi
    ls "/proc/$SRV/task" 2>/dev/null | wc -l >>"$WORK/threads"
    sleep 0.2
  done
) &
WATCH=$!
PIDS+=("$WATCH")
T0=$(date +%s)
/usr/bin/python3 "$(dirname "$0")/holders.py" "$PORT" "$HOLDERS" "$WORK/ready" "$WORK/done" --narrow --taken --again --hold=400 \
  --cuts="$WORK/cuts" $'GET /v1/vault/'"$VAULT/blob/$BLOB"$' HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer '"$TOKEN"$'\r\n\r\n' &
HOLD=$!
PIDS+=("$HOLD")
wait_file "$WORK/ready" 150 || fail "the downloads did not connect"
TAKEN=$(cat "$WORK/ready")
T1=$(date +%s)

FAILED=()
HELD_TEST=$(timed /api/backup/test)
[ "${HELD_TEST% *}" = 200 ] || FAILED+=("the connection test: $HELD_TEST $(cat "$WORK/body")")
HELD_BACKUP=$(timed /api/backup/now)
[ "${HELD_BACKUP% *}" = 200 ] || FAILED+=("the backup: $HELD_BACKUP $(cat "$WORK/body")")
api GET /api/db
DATASET=$(jq -r .dataset_id "$WORK/body")
[ "${HELD_BACKUP% *}" != 200 ] || [ "$(ls "$WORK/ablage/$DATASET/" | grep -c '\.zvb$')" = 2 ] || FAILED+=("the version is not stored")
T2=$(date +%s)
# An observation period (not a wait for an event): the holders come and go meanwhile.
sleep "$AFTER"
touch "$WORK/done"
wait "$WATCH" "$HOLD"
kill -0 "$SRV" 2>/dev/null || FAILED+=("the server ended")

STATUS_OK=$(wc -l <"$WORK/status")
STATUS_FAILED=$(wc -l <"$WORK/status-failed")
[ "$STATUS_FAILED" = 0 ] || FAILED+=("$STATUS_FAILED status requests went unanswered: $(head -3 "$WORK/status-failed" | tr '\n' ' ')")
# The slowest answer while the holders came, and once they were all taken in.
SLOWEST=$(awk '{ print $2 }' "$WORK/status" | sort -n | tail -n1)
SLOWEST_HELD=$(awk -v t="$T1" '$1 >= t { print $2 }' "$WORK/status" | sort -n | tail -n1)
echo "holders: $HOLDERS, taken in: $TAKEN after $((T1 - T0)) s; held for $((T2 - T1)) s, then $AFTER s more"
echo "status: $STATUS_OK answered (slowest ${SLOWEST:-none} s, once all were taken in ${SLOWEST_HELD:-none} s), $STATUS_FAILED unanswered"
echo "threads of the server: at most $(sort -n "$WORK/threads" | tail -n1)"
echo "holders cut by the server: $(cat "$WORK/cuts" 2>/dev/null || echo '?')"
echo "connection test: quiet ${QUIET_TEST#* } s, held $HELD_TEST"
echo "backup: quiet ${QUIET_BACKUP#* } s, held $HELD_BACKUP"
if [ ${#FAILED[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${FAILED[@]}" >&2
  exit 1
fi
echo "windows downloads acceptance: ok"

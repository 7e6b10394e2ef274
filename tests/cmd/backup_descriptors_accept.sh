#!/usr/bin/env bash
# A real "zarvek server" that may open only 256 files is held by as many silent uploads with
# the token: each announces a body, sends its first bytes and stops, so that the server keeps
# a file open for it beside its socket. That is more than twice the connections the server
# serves at once. It never runs out of descriptors: its status answers throughout, its log
# names no "too many open files", and a real backup of a data folder through the program's
# API goes through.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

FILES=256
VAULT=00112233445566778899aabbccddeeff
backup_server $FILES

# The program whose data folder is backed up, set up before the server is held.
program_backing_up

# While the silent uploads, with a length or in chunks, come and are held (until the script
# ends), the status is asked for over and over.
watch_server 10
put=$'PUT /v1/vault/'"$VAULT"$'?host=still&rev=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer '"$TOKEN"$'\r\n'
/usr/bin/python3 "$(dirname "$0")/holders.py" "$PORT" $FILES "$WORK/ready" "$WORK/done" \
  "$put"$'Content-Length: 1000000\r\n\r\nZARVEK-BAK1\n' "$put"$'Transfer-Encoding: chunked\r\n\r\n100\r\nZARVEK-BAK1\n' &
SILENT=$!
PIDS+=("$SILENT")
wait_file "$WORK/ready" 30 || fail "the silent uploads did not connect"
# The server has taken them in once it holds a file for most of its connections.
server_holds "$WORK/ablage/.upload-*" "silent uploads"

backup_through_program "$REV"
watched_server_held $FILES "$SILENT"
echo "backup descriptors acceptance: ok (at most $MAX of $FILES descriptors, backup in ${OUT#* } s)"

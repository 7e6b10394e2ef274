#!/usr/bin/env bash
# The Windows build under Wine, on a fresh Wine prefix, used as a user would: version and flag
# errors, the API with operations, an uploaded photo and a write-off, the database file read
# back with jq, a save that fails while another program holds the database file and its
# retry, a logo and the laser files judged by xmllint, ezdxf and dmtxread, a PDF report
# with a JPEG judged by qpdf, the document-management client through WinHTTP with a redirect
# to another host and a raw UTF-8 file name, a backup whose snapshot GNU tar lists, the
# password (containers of both builds open in the other, a container cut to its header and tag
# opens with none) and the quit, also of several programs started at once on fresh folders;
# the secrets' owner-only access lists; drive listing through a stand-in PowerShell that leaves
# a program running; time-outs against a server that accepts and never answers and one that
# sends a byte every 2 s (backup test, document lookup, a stale instance record); connection
# tests given up against servers that never stop sending, whose connections, descriptors and
# threads the program lets go; answers cut short by a close or a reset (version list, restore,
# document fetch), answered with the error of a broken connection as the Linux build words it
# (a reset under Wine may show as the end of the data) and storing nothing; a backup server
# with a self-signed certificate; the owner-only access list of a data folder the program
# makes; native separators in the default data folder.
# Arguments: the Windows program, the Linux program.
EXE=$1
LINUX=$2
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"

WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || fail "wine64 is missing: run scripts/setup windows"
export WINEPREFIX="$WORK/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER="$(dirname "$WINE")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver)
# The prefix's own wine server goes with the test (only this prefix's).
trap '"$WINESERVER" -k 2>/dev/null || true; cleanup' EXIT
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$WINE" "$EXE" >"$WORK/zarvek-wine"
chmod +x "$WORK/zarvek-wine"
ZARVEK="$WORK/zarvek-wine"
# A folder of this machine as Wine's drive Z: sees it.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
# The helpers built beside the unit tests: a stand-in powershell.exe, put first on the
# program's search path, a reader of access lists and a program that holds a file open.
STANDINS="$(cd "$(dirname "$EXE")" && pwd)/stand-ins"
SDDL_OF="$(dirname "$EXE")/sddl_of.exe"
HOLD_FILE="$(dirname "$EXE")/hold_file.exe"
[ -f "$STANDINS/powershell.exe" ] && [ -f "$SDDL_OF" ] && [ -f "$HOLD_FILE" ] ||
  fail "stand-ins missing: build the test_windows target of build-win"
export WINEPATH
WINEPATH=$(winpath "$STANDINS")
# A server that accepts connections and never answers; prints its port. It outlives the whole
# script (which kills it at its end): on a slow machine the test that uses it comes late.
cat >"$WORK/silent.py" <<'PY'
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
held = []
deadline = time.time() + 3600
s.settimeout(1)
while time.time() < deadline:
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
PY
/usr/bin/python3 "$WORK/silent.py" >"$WORK/silent.port" 2>"$WORK/silent.err" &
PIDS+=("$!")
# A server that answers every request one byte every 2 s (the whole answer takes minutes);
# servers that never stop sending (a header line, or chunks) and note when the client is gone;
# a backup server and document system whose answers a close or a reset cuts short. Each
# prints its port.
PEERS="$(dirname "$0")/peers.py"
/usr/bin/python3 "$PEERS" trickle >"$WORK/trickle.port" 2>"$WORK/trickle.err" &
PIDS+=("$!")
for mode in header chunks; do
  /usr/bin/python3 "$PEERS" endless "$mode" "$WORK/endless-$mode.log" >"$WORK/endless-$mode.port" 2>"$WORK/endless-$mode.err" &
  PIDS+=("$!")
done
for how in close reset; do
  /usr/bin/python3 "$PEERS" cut "$how" >"$WORK/cut-$how.port" 2>"$WORK/cut-$how.err" &
  PIDS+=("$!")
done
for ((i = 0; i < 250; i++)); do
  ready=1
  for f in silent trickle endless-header endless-chunks cut-close cut-reset; do [ -s "$WORK/$f.port" ] || ready=; done
  [ -n "$ready" ] && break
  sleep 0.02
done
SILENT=$(head -n1 "$WORK/silent.port")
[ -n "$SILENT" ] || fail "the silent server did not start"
TRICKLE=$(head -n1 "$WORK/trickle.port")
[ -n "$TRICKLE" ] || fail "the trickling server did not start"
ENDLESS_HEADER=$(head -n1 "$WORK/endless-header.port")
ENDLESS_CHUNKS=$(head -n1 "$WORK/endless-chunks.port")
[ -n "$ENDLESS_HEADER" ] && [ -n "$ENDLESS_CHUNKS" ] || fail "the endless servers did not start"
[ -s "$WORK/cut-close.port" ] && [ -s "$WORK/cut-reset.port" ] || fail "the cutting servers did not start"

# sddl_of's access lists of the files named, into $WORK/acl.out. On a busy machine Wine ended
# it once with code 1 and no output, which its own code never does (it ends with 0 or 2): the
# helper, which only reads, is then run once more. Wine's words go to sddl.err.
acl_of() {
  local code=0
  "$WINE" "$SDDL_OF" "$@" >"$WORK/acl.out" 2>>"$WORK/sddl.err" || code=$?
  [ "$code" != 0 ] || return 0
  [ ! -s "$WORK/acl.out" ] || return "$code"
  echo "sddl_of started again after code $code without output" >>"$WORK/sddl.err"
  "$WINE" "$SDDL_OF" "$@" >"$WORK/acl.out" 2>>"$WORK/sddl.err"
}

# The tests of the platform forms (CNG, the Win32 file steps, WinHTTP's time limits), built
# beside the program.
UNITS="$(dirname "$EXE")/test_windows.exe"
if [ -f "$UNITS" ]; then
  "$WINE" "$UNITS" >"$WORK/units.out" 2>&1 || fail "Windows unit tests: $(grep -E 'FAILED|Failure' -A4 "$WORK/units.out" | head -40)"
fi

# Started and quit on fresh data folders, four at a time: every process ends with code 0
# after its last steps ("Zarvek beendet") and takes its instance record along. (A quit that
# hangs is rare; tests/cmd/win/quit_cycles.sh runs hundreds of cycles by hand.)
bash "$(dirname "$0")/win/quit_cycles.sh" "$EXE" 4 1 >"$WORK/quit-cycles.out" 2>&1 ||
  fail "start and quit on fresh folders: $(tail -20 "$WORK/quit-cycles.out")"

# The version line reaches a redirected standard output, with a plain line feed; a bad flag
# ends with code 2 and the usage; HTTPS of the backup server is refused in this build.
"$ZARVEK" -version >"$WORK/version.out" 2>"$WORK/version.err" || fail "-version ended with $?"
printf 'Zarvek 1.2.0\n' | cmp -s - "$WORK/version.out" || fail "version line: $(od -c "$WORK/version.out" | head -3)"
CODE=0
"$ZARVEK" -gibt-es-nicht >/dev/null 2>"$WORK/badflag.err" || CODE=$?
[ "$CODE" = 2 ] || fail "bad flag ended with $CODE"
grep -q '^flag provided but not defined: -gibt-es-nicht' "$WORK/badflag.err" || fail "bad flag: $(cat "$WORK/badflag.err")"
CODE=0
"$ZARVEK" server --dir "$(winpath "$WORK/ablage-win")" --token 0123456789abcdef0123 --cert c.pem --key k.pem \
  >/dev/null 2>"$WORK/tls.err" || CODE=$?
[ "$CODE" = 2 ] || fail "server with --cert ended with $CODE"
grep -q 'HTTPS mit --cert/--key gibt es nur in der Linux-Version' "$WORK/tls.err" || fail "server with --cert: $(cat "$WORK/tls.err")"

D="$WORK/daten"
mkdir -p "$D"
start one --kein-fenster --daten "$(winpath "$D")"
first_line one 60
P1=$PID
case "$URL" in http://127.0.0.1:*/start\?t=*) ;; *) fail "start address $(printf %q "$URL")" ;; esac
STATUS=$(curl -sS -o /dev/null -w '%{http_code}' "$URL")
[ "$STATUS" = 302 ] || fail "/start answered $STATUS"
api GET /api/state
expect_status 200 state
expect_jq '.os == "windows" and .locked == false and .encrypted == false and .version == "1.2.0"' state
jq -e --arg d "$(winpath "$D")" '.data_dir == $d' "$WORK/body" >/dev/null || fail "data folder $(cat "$WORK/body")"
# The instance record holds the session token: its access list grants the user and SYSTEM
# alone. (Wine keeps no access lists: it turns them into the file's Unix mode and makes one up
# from that when asked, so the order of the entries and the mark that the list is protected
# do not show here; who is granted what does.)
aces() { tr -d '\r' | sed -n "${1}p" | sed 's/^D:P\{0,1\}//; s/)(/)\n(/g' | sort; }
acl_of --user "$(winpath "$D/.instanz.json")" "$(winpath "$D/zarvek.json")" || fail "sddl_of ended with $?"
USERSID=$(sed -n 1p "$WORK/acl.out" | tr -d '\r')
case "$USERSID" in S-1-5-*) ;; *) fail "user SID: $(cat "$WORK/acl.out")" ;; esac
OWNER_ONLY=$(printf '(A;;FA;;;%s)\n(A;;FA;;;SY)\n' "$USERSID" | sort)
[ "$(aces 2 <"$WORK/acl.out")" = "$OWNER_ONLY" ] || fail "instance record's access list: $(cat "$WORK/acl.out")"
# The database keeps the folder's rights (here the umask's mode: readable by everyone).
aces 3 <"$WORK/acl.out" | grep -q ';;;WD)$' || fail "the database's access list: $(cat "$WORK/acl.out")"

# Drives through the stand-in PowerShell, which ends at once but leaves a program running
# that holds its output open for two minutes: the listing arrives all the same.
for ((i = 0; i < 200; i++)); do
  api GET /api/drives
  jq -e '.drives | any(.serial == "HALTER-1" and .bus == "usb" and .removable)' "$WORK/body" >/dev/null && break
  sleep 0.2
done
expect_jq '.drives | any(.serial == "HALTER-1")' "drive listing through the stand-in PowerShell (within 40 s)"

# Tags, an asset with an uploaded photo and its tag, a second asset written off.
api GET /api/db
LABEL=$(jq '[.labels[] | select(.locked != true)][0].id' "$WORK/body")
FORMAT=$(jq '.formats[0].id' "$WORK/body")
post_json /api/op "{\"op\":\"tags.create\",\"data\":{\"count\":2,\"label_id\":$LABEL,\"format_id\":$FORMAT}}"
expect_status 200 tags.create
NUM=$(jq ".db.tags[0].num" "$WORK/body")
photo_png "$WORK/foto.png"
api POST /api/upload -F "file=@$WORK/foto.png;type=image/png"
expect_status 200 "photo upload"
PHOTO=$(jq -r .file.id "$WORK/body")
[ "$PHOTO" = "$(sha256sum <"$WORK/foto.png" | cut -c1-64)" ] || fail "photo ID $PHOTO"
post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"Notebook (Büro)\",\"price\":1234.5,\"owner_id\":1,\"photos\":[\"$PHOTO\"]}}"
expect_status 200 asset.save
ASSET=$(jq .result "$WORK/body")
post_json /api/op "{\"op\":\"asset.assign\",\"data\":{\"asset_id\":$ASSET,\"num\":$NUM}}"
expect_status 200 asset.assign
post_json /api/op '{"op":"asset.save","data":{"name":"Altes Telefon"}}'
OLD=$(jq .result "$WORK/body")
post_json /api/op "{\"op\":\"asset.writeoff\",\"data\":{\"id\":$OLD,\"status\":\"verschrottet\",\"date\":\"2025-01-02\",\"reason\":\"defekt\"}}"
expect_status 200 asset.writeoff
api GET "/api/file/$PHOTO"
expect_status 200 "photo download"
cmp -s "$WORK/foto.png" "$WORK/body" || fail "downloaded photo differs"
[ -f "$D/dateien/${PHOTO:0:2}/$PHOTO" ] || fail "photo not stored under its ID"
api GET /api/db
expect_jq ".assets[] | select(.id == $OLD) | .status == \"verschrottet\"" "written-off asset"
jq -e --slurpfile f "$D/zarvek.json" '. == $f[0]' "$WORK/body" >/dev/null || fail "zarvek.json differs from /api/db"
cp "$WORK/body" "$WORK/db.json"
# The previous generation of the database stays beside it (a hard link of the replaced file).
jq -e '.rev' "$D/zarvek.json.bak" >/dev/null || fail "no previous generation: $(ls -a "$D")"
# A second start on the same data folder finds the running program (its instance record, its
# host name, a state request through WinHTTP) and hands over: it prints the same address.
CODE=0
"$ZARVEK" --kein-fenster --daten "$(winpath "$D")" >"$WORK/second.out" 2>"$WORK/second.err" || CODE=$?
[ "$CODE" = 0 ] || fail "second start ended with $CODE: $(cat "$WORK/second.err")"
[ "$(head -n1 "$WORK/second.out")" = "$URL" ] || fail "second start printed $(cat "$WORK/second.out")"

# Another program holds zarvek.json without sharing it (as a scanner may), until the test lets
# it go (at most two minutes): the save of a new asset fails once the replace has waited its
# 2 s, in German, naming the file, and keeps nothing of it; once the program has let go, the
# same save stores the asset once.
api GET /api/db
REV=$(jq .rev "$WORK/body")
"$WINE" "$HOLD_FILE" "$(winpath "$D/zarvek.json")" 120 "$(winpath "$WORK/let-go")" >"$WORK/hold.out" 2>"$WORK/hold.err" &
HOLDER=$!
PIDS+=("$HOLDER")
for ((i = 0; i < 6000; i++)); do grep -qs '^held' "$WORK/hold.out" && break; sleep 0.02; done
grep -q '^held' "$WORK/hold.out" || fail "the holder did not take zarvek.json: $(cat "$WORK/hold.out")"
post_json /api/op '{"op":"asset.save","data":{"name":"Laptop Meier"}}'
expect_status 400 "asset.save while another program holds zarvek.json"
expect_jq '.error | startswith("Speichern fehlgeschlagen: von einem anderen Programm geöffnet") and contains("\\zarvek.json) – rename ") and endswith(". Bitte gleich noch einmal versuchen.")' \
  "asset.save while another program holds zarvek.json"
api GET /api/db
expect_jq ".rev == $REV and ([.assets[] | select(.name == \"Laptop Meier\")] | length) == 0" "database after the failed save"
touch "$WORK/let-go"
wait_exit "$HOLDER" 30
post_json /api/op '{"op":"asset.save","data":{"name":"Laptop Meier"}}'
expect_status 200 "asset.save after the other program let go"
api GET /api/db
expect_jq ".rev == $REV + 1 and ([.assets[] | select(.name == \"Laptop Meier\")] | length) == 1" "database after the retry"
jq -e --slurpfile f "$D/zarvek.json" '. == $f[0]' "$WORK/body" >/dev/null || fail "zarvek.json differs from /api/db after the retry"

# A logo, and the laser files of the tag: SVG for xmllint and dmtxread, DXF for ezdxf.
cat >"$WORK/logo.svg" <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><!-- Firma -->
  <g fill="#000"><rect x="10" y="10" width="80" height="30"/><circle cx="50" cy="70" r="20"/></g>
</svg>
SVG
api POST /api/upload -F "file=@$WORK/logo.svg;type=image/svg+xml"
expect_status 200 "logo upload"
LOGOFILE=$(jq -r .file.id "$WORK/body")
post_json /api/op "{\"op\":\"logo.save\",\"data\":{\"name\":\"Firma\",\"file_id\":\"$LOGOFILE\"}}"
expect_status 200 logo.save
for side in front back; do
  api GET "/api/export/sheet?format=$FORMAT&nums=$NUM&side=$side&fmt=svg"
  expect_status 200 "laser SVG $side"
  cp "$WORK/body" "$WORK/sheet-$side.svg"
  xmllint --noout --nonet "$WORK/sheet-$side.svg" 2>"$WORK/xmllint.err" || fail "xmllint $side: $(cat "$WORK/xmllint.err")"
  api GET "/api/export/sheet?format=$FORMAT&nums=$NUM&side=$side&fmt=dxf"
  expect_status 200 "laser DXF $side"
  cp "$WORK/body" "$WORK/sheet-$side.dxf"
  /usr/bin/python3 -c 'import sys, ezdxf; d = ezdxf.readfile(sys.argv[1]); a = d.audit(); sys.exit(1 if a.has_errors or len(d.modelspace()) == 0 else 0)' \
    "$WORK/sheet-$side.dxf" 2>"$WORK/ezdxf.err" || fail "ezdxf $side: $(cat "$WORK/ezdxf.err")"
done
grep -q '<path' "$WORK/sheet-back.svg" || fail "the back shows no logo"
api GET "/api/export/tag?num=$NUM&fmt=svg"
expect_status 200 "tag SVG"
cp "$WORK/body" "$WORK/tag.svg"
rsvg-convert -b white -d 600 -p 600 -o "$WORK/tag.png" "$WORK/tag.svg" || fail "rsvg-convert"
CODE_TEXT=$(dmtxread -N1 -m 20000 "$WORK/tag.png") || fail "dmtxread read no code"
TAGID=$(jq -r ".tags[] | select(.num == $NUM) | .id // empty" "$WORK/db.json")
case "$CODE_TEXT" in *"$(printf '%05d' "$NUM")"-?) ;; *) fail "code reads $CODE_TEXT" ;; esac

# A PDF report with a JPEG receipt (drawn by pdftoppm from a first report).
post_json /api/report/table '{"title":"Beleg","columns":["Posten","Preis"],"rows":[["Notebook","1.234,50 €"]],"right":[1]}'
expect_status 200 "table report"
cp "$WORK/body" "$WORK/beleg.pdf"
pdftoppm -jpeg -r 30 -singlefile "$WORK/beleg.pdf" "$WORK/beleg" || fail "pdftoppm"
api POST /api/upload -F "file=@$WORK/beleg.jpg;type=image/jpeg"
expect_status 200 "JPEG upload"
RECEIPT=$(jq -r .file.id "$WORK/body")
post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"Beamer\",\"owner_id\":1,\"photos\":[\"$RECEIPT\"]}}"
BEAMER=$(jq .result "$WORK/body")
api GET "/api/report/verlust?asset=$BEAMER"
expect_status 200 "loss report"
cp "$WORK/body" "$WORK/verlust.pdf"
qpdf --check "$WORK/verlust.pdf" >"$WORK/qpdf.out" 2>&1 || fail "qpdf: $(cat "$WORK/qpdf.out")"
pdfimages -list "$WORK/verlust.pdf" | tail -n +3 | grep -q ' jpeg ' || fail "no JPEG in the report: $(pdfimages -list "$WORK/verlust.pdf")"
pdftotext -enc UTF-8 "$WORK/verlust.pdf" - | grep -q 'Beamer' || fail "report text"
# The pictures users attach, decoded by WIC: upright, in their colours, or named as missing.
picture_table

# The document-management client (WinHTTP) against a stand-in on 127.0.0.1, which sends the
# document's address on to another host name of this machine: the token must not go along.
cat >"$WORK/dms.py" <<'PY'
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
log = open(sys.argv[1], "a")
class H(BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(json.dumps({"host": self.headers.get("Host"), "path": self.path,
                              "auth": self.headers.get("Authorization")}) + "\n")
        log.flush()
        port = self.server.server_address[1]
        if self.path == "/api/documents/43/download/":
            # The file name as raw UTF-8 bytes, as document systems send it.
            body = "%PDF-1.4\n% M\u00e4rz\n".encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/pdf")
            self.send_header("Content-Disposition",
                             'attachment; filename="Rechnung M\u00e4rz \u00df.pdf"'.encode().decode("latin-1"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path == "/api/documents/42/":
            self.send_response(302)
            self.send_header("Location", "http://localhost:%d/elsewhere/42/" % port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = json.dumps({"id": 42, "title": "Rechnung Beamer", "created_date": "2024-03-04"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
srv = ThreadingHTTPServer(("127.0.0.1", 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
PY
/usr/bin/python3 "$WORK/dms.py" "$WORK/dms.log" >"$WORK/dms.port" 2>"$WORK/dms.err" &
PIDS+=("$!")
for ((i = 0; i < 250; i++)); do [ -s "$WORK/dms.port" ] && break; sleep 0.02; done
DMSPORT=$(head -n1 "$WORK/dms.port")
[ -n "$DMSPORT" ] || fail "the stand-in DMS did not start"
api GET /api/db
jq -c --arg b "http://127.0.0.1:$DMSPORT/" '{op: "settings.save", data: (.settings | .dms = {kind: "paperless", base_url: $b, token: "geheim-tok"})}' \
  "$WORK/body" >"$WORK/settings.json"
api POST /api/op -H 'Content-Type: application/json' --data-binary "@$WORK/settings.json"
expect_status 200 settings.save
post_json /api/dms/info '{"dms_id":"42"}'
expect_status 200 "DMS lookup"
expect_jq '.info.title == "Rechnung Beamer" and .info.date == "2024-03-04"' "DMS lookup"
jq -e -s --arg p "$DMSPORT" '. == [{host: ("127.0.0.1:" + $p), path: "/api/documents/42/", auth: "Token geheim-tok"},
                                   {host: ("localhost:" + $p), path: "/elsewhere/42/", auth: null}]' \
  "$WORK/dms.log" >/dev/null || fail "DMS requests: $(cat "$WORK/dms.log")"
# A document whose file name comes as raw UTF-8 keeps it.
post_json /api/op "{\"op\":\"doc.save\",\"data\":{\"asset_id\":$ASSET,\"kind\":\"kauf\",\"dms_id\":\"43\"}}"
expect_status 200 doc.save
DOC=$(jq .result "$WORK/body")
post_json /api/dms/fetch "{\"doc_id\":$DOC}"
expect_status 200 "DMS fetch"
api GET /api/db
FID=$(jq -r ".docs[] | select(.id == $DOC) | .file_id" "$WORK/body")
jq -e --arg f "$FID" '.files[] | select(.id == $f) | .name == "Rechnung M\u00e4rz \u00df.pdf"' "$WORK/body" >/dev/null ||
  fail "file name of the fetched document: $(jq -c --arg f "$FID" '.files[] | select(.id == $f)' "$WORK/body")"

# A backup to a "zarvek server" of the Linux build: the vault opens with python3-cryptography
# and the snapshot inside lists with GNU tar.
BTOKEN=$("$LINUX" server --neues-token)
BPORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ZARVEK_BACKUP_TOKEN=$BTOKEN "$LINUX" server --dir "$WORK/ablage" --listen "127.0.0.1:$BPORT" >"$WORK/srv.out" 2>"$WORK/srv.err" &
PIDS+=("$!")
for ((i = 0; i < 500; i++)); do grep -q "Zarvek-Backup-Server auf" "$WORK/srv.out" && break; sleep 0.02; done
BPASS="geheimes-backup-1"
post_json /api/backup/config "{\"url\":\"http://127.0.0.1:$BPORT\",\"token\":\"$BTOKEN\",\"passphrase\":\"$BPASS\"}"
expect_status 200 "backup settings"
post_json /api/backup/now '{}'
expect_status 200 "backup upload"
acl_of "$(winpath "$D/backup.json")" || fail "sddl_of ended with $?"
[ "$(aces 1 <"$WORK/acl.out")" = "$OWNER_ONLY" ] || fail "backup.json's access list: $(cat "$WORK/acl.out")"
# The Linux build beside it, for the checks that demand the same answers of both builds.
WBASE=$BASE WTOK=$TOK WURL=$URL WHOSTPORT=$HOSTPORT
"$LINUX" --kein-fenster --daten "$WORK/linux-beside" >"$WORK/beside.out" 2>"$WORK/beside.err" &
PIDS+=("$!")
first_line beside 20
LBASE=$BASE LTOK=$TOK
BASE=$WBASE TOK=$WTOK URL=$WURL HOSTPORT=$WHOSTPORT
# on win|lin: the program that api, post_json and limited talk to.
on() { if [ "$1" = win ]; then BASE=$WBASE TOK=$WTOK; else BASE=$LBASE TOK=$LTOK; fi; }

# The connection test (10 s) against a server that never answers and against one that sends
# a byte every 2 s, and a document lookup (20 s) against the latter, all at once: each ends
# with the client's time-out for the whole exchange, however often a byte arrives. Beside
# them ten connection tests against the servers that never stop sending (and one each on the
# Linux build): each ends at its 10 s with the Linux build's answer, and then the program lets
# go of what they held: every connection is closed, and its descriptors and threads are back
# at what they were, within 30 s.
api GET /api/db
jq -c --arg b "http://127.0.0.1:$TRICKLE/" '{op: "settings.save", data: (.settings | .dms = {kind: "paperless", base_url: $b})}' \
  "$WORK/body" >"$WORK/settings.json"
api POST /api/op -H 'Content-Type: application/json' --data-binary "@$WORK/settings.json"
expect_status 200 "settings.save with the trickling document system"
# limited NAME SECONDS PATH [JSON]: posts JSON to PATH (without it: gets PATH), giving up after
# SECONDS; the status goes to $WORK/NAME.status, the answer to $WORK/NAME.body.
limited() {
  local data=()
  [ $# -ge 4 ] && data=(-H 'Content-Type: application/json' --data-binary "$4")
  timeout "$2" curl -sS -b "zarvek=$TOK" -o "$WORK/$1.body" -w '%{http_code}' "${data[@]}" "$BASE$3" \
    >"$WORK/$1.status" 2>"$WORK/$1.curl" || echo "no answer within $2 s" >"$WORK/$1.status"
}
# expect_answer NAME STATUS ERROR: what limited got for NAME.
expect_answer() {
  [ "$(cat "$WORK/$1.status")" = "$2" ] && jq -e --arg e "$3" '.error == $e' "$WORK/$1.body" >/dev/null ||
    fail "$1: $(cat "$WORK/$1.status") $(cat "$WORK/$1.body"), want $2 $3"
}
fds() { ls "/proc/$P1/fd" | wc -l; }
threads() { ls "/proc/$P1/task" | wc -l; }
gone() { cat "$WORK/endless-header.log" "$WORK/endless-chunks.log" | grep -c gone || true; }
FD0=$(fds) TH0=$(threads)
WAITS=()
limited silent 60 /api/backup/test "{\"url\":\"http://127.0.0.1:$SILENT\",\"token\":\"$BTOKEN\"}" &
WAITS+=("$!")
limited trickle 30 /api/backup/test "{\"url\":\"http://127.0.0.1:$TRICKLE\",\"token\":\"$BTOKEN\"}" &
WAITS+=("$!")
limited dmstrickle 45 /api/dms/info '{"dms_id":"7"}' &
WAITS+=("$!")
ENDLESS=()
for side in win lin; do
  on "$side"
  n=1
  [ "$side" = win ] && n=5
  for ((i = 1; i <= n; i++)); do
    for mode in header chunks; do
      port=ENDLESS_${mode^^}
      limited "endless-$side-$mode-$i" 30 /api/backup/test "{\"url\":\"http://127.0.0.1:${!port}\",\"token\":\"$BTOKEN\"}" &
      WAITS+=("$!")
      ENDLESS+=("endless-$side-$mode-$i")
    done
  done
done
on win
wait "${WAITS[@]}"
for t in silent trickle; do
  [ "$(cat "$WORK/$t.status")" = 400 ] || fail "backup test against the $t server: $(cat "$WORK/$t.status") $(cat "$WORK/$t.body")"
  jq -e '.error | contains("i/o timeout")' "$WORK/$t.body" >/dev/null || fail "backup test against the $t server: $(cat "$WORK/$t.body")"
done
jq -e '.error == "DMS nicht erreichbar"' "$WORK/dmstrickle.body" >/dev/null ||
  fail "document lookup at the trickling server: $(cat "$WORK/dmstrickle.status") $(cat "$WORK/dmstrickle.body")"
for t in "${ENDLESS[@]}"; do expect_answer "$t" 400 "Zeitüberschreitung beim Backup-Server (i/o timeout)"; done
for ((i = 0; i < 1500; i++)); do
  [ "$(gone)" -ge "${#ENDLESS[@]}" ] && [ "$(fds)" -le $((FD0 + 2)) ] && [ "$(threads)" -le $((TH0 + 2)) ] && break
  sleep 0.02
done
[ "$(gone)" -ge "${#ENDLESS[@]}" ] || fail "$(gone) of ${#ENDLESS[@]} connections to the endless servers closed 30 s after their tests"
[ "$(fds)" -le $((FD0 + 2)) ] && [ "$(threads)" -le $((TH0 + 2)) ] ||
  fail "30 s after the given-up tests: $(fds) descriptors (before $FD0), $(threads) threads (before $TH0)"

# Answers cut short by a close or a reset, to the version list, a restore and a document fetch:
# both builds say that the connection broke off and store nothing.
# point_at PORT: the backup server and the document system of the program are at PORT.
point_at() {
  api GET /api/db
  jq -c --arg b "http://127.0.0.1:$1/" '{op: "settings.save", data: (.settings | .dms = {kind: "paperless", base_url: $b})}' \
    "$WORK/body" >"$WORK/settings.json"
  api POST /api/op -H 'Content-Type: application/json' --data-binary "@$WORK/settings.json"
  expect_status 200 "document system at $1"
  post_json /api/backup/config "{\"url\":\"http://127.0.0.1:$1\",\"token\":\"$BTOKEN\",\"passphrase\":\"$BPASS\"}"
  expect_status 200 "backup server at $1"
}
post_json /api/op "{\"op\":\"doc.save\",\"data\":{\"asset_id\":$ASSET,\"kind\":\"kauf\",\"dms_id\":\"44\"}}"
expect_status 200 "document to fetch"
WDOC=$(jq .result "$WORK/body")
on lin
post_json /api/op '{"op":"asset.save","data":{"name":"Drucker"}}'
expect_status 200 "asset on the Linux build"
post_json /api/op "{\"op\":\"doc.save\",\"data\":{\"asset_id\":$(jq .result "$WORK/body"),\"kind\":\"kauf\",\"dms_id\":\"44\"}}"
expect_status 200 "document to fetch on the Linux build"
LDOC=$(jq .result "$WORK/body")
declare -A DATA=([win]="$D" [lin]="$WORK/linux-beside") DOC=([win]=$WDOC [lin]=$LDOC)
# stored SIDE: the attached files of the program's data folder and its downloads under way.
stored() { find "${DATA[$1]}" \( -path "${DATA[$1]}/dateien/*" -o -name 'backup-download-*' \) -type f | sort; }
# expect_cut NAME WORDING...: what limited got for NAME is the error of a connection broken
# off, with one of the WORDINGs of its cause.
expect_cut() {
  local name=$1 w
  shift
  if [ "$(cat "$WORK/$name.status")" = 400 ]; then
    for w in "$@"; do
      jq -e --arg e "Verbindung zum Backup-Server abgebrochen ($w)" '.error == $e' "$WORK/$name.body" >/dev/null && return 0
    done
  fi
  fail "$name: $(cat "$WORK/$name.status") $(cat "$WORK/$name.body"), want 400 Verbindung zum Backup-Server abgebrochen ($(printf '%s | ' "$@"))"
}
# The wordings of each cut: a close is the end of the data on both builds, a reset is a reset
# on Linux. Whether WinHTTP under Wine passes a reset on as one or as the end of the data
# depends on when the reset meets its reading, so there either is right (and the data stays
# unchanged all the same).
declare -A CUTS=([close/lin]="unexpected EOF" [close/win]="unexpected EOF" [reset/lin]="connection reset by peer"
  [reset/win]="connection reset by peer|unexpected EOF")
for how in close reset; do
  WAITS=()
  for side in win lin; do
    on "$side"
    point_at "$(head -n1 "$WORK/cut-$how.port")"
    api GET /api/db
    cp "$WORK/body" "$WORK/cut-$side.db"
    stored "$side" >"$WORK/cut-$side.files"
    limited "cut-$how-$side-versions" 120 /api/backup/versions &
    WAITS+=("$!")
    limited "cut-$how-$side-restore" 120 /api/backup/restore '{"id":"20250101T000000Z-abcdef","mode":"old"}' &
    WAITS+=("$!")
    limited "cut-$how-$side-fetch" 120 /api/dms/fetch "{\"doc_id\":${DOC[$side]}}" &
    WAITS+=("$!")
  done
  wait "${WAITS[@]}"
  for side in win lin; do
    on "$side"
    IFS='|' read -ra words <<<"${CUTS[$how/$side]}"
    expect_cut "cut-$how-$side-versions" "${words[@]}"
    expect_cut "cut-$how-$side-restore" "${words[@]}"
    expect_answer "cut-$how-$side-fetch" 400 "DMS nicht erreichbar"
    api GET /api/db
    jq -e --slurpfile b "$WORK/cut-$side.db" '. == $b[0]' "$WORK/body" >/dev/null || fail "the database changed ($how, $side)"
    stored "$side" | cmp -s - "$WORK/cut-$side.files" ||
      fail "files stored ($how, $side): $(stored "$side" | diff "$WORK/cut-$side.files" -)"
  done
done
on win
post_json /api/backup/config "{\"url\":\"http://127.0.0.1:$BPORT\",\"token\":\"$BTOKEN\",\"passphrase\":\"$BPASS\"}"
expect_status 200 "backup server back to the real one"

# A backup server with a self-signed certificate: without "Selbst signiertes Zertifikat
# erlauben" both builds name the certificate as the cause, with it the test passes.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/tls.key" -out "$WORK/tls.crt" -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>"$WORK/openssl.err" || fail "openssl req"
TPORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ZARVEK_BACKUP_TOKEN=$BTOKEN "$LINUX" server --dir "$WORK/ablage-tls" --listen "127.0.0.1:$TPORT" --cert "$WORK/tls.crt" \
  --key "$WORK/tls.key" >"$WORK/tlssrv.out" 2>"$WORK/tlssrv.err" &
PIDS+=("$!")
for ((i = 0; i < 500; i++)); do grep -q "Zarvek-Backup-Server auf" "$WORK/tlssrv.out" && break; sleep 0.02; done
for side in win lin; do
  on "$side"
  post_json /api/backup/test "{\"url\":\"https://127.0.0.1:$TPORT\",\"token\":\"$BTOKEN\",\"insecure\":false}"
  expect_status 400 "test of the self-signed server ($side)"
  expect_jq '.error | startswith("Zertifikat des Backup-Servers nicht vertrauenswürdig – Zertifikat installieren oder „Selbst signiertes Zertifikat erlauben“ (")' \
    "test of the self-signed server ($side)"
  post_json /api/backup/test "{\"url\":\"https://127.0.0.1:$TPORT\",\"token\":\"$BTOKEN\",\"insecure\":true}"
  expect_status 200 "test of the self-signed server, its certificate allowed ($side)"
done
on win
VAULTFILE=$(ls "$WORK"/ablage/*/*.zvb | head -n1)
[ -f "$VAULTFILE" ] || fail "no version on the backup server"
cat >"$WORK/open.py" <<'PY'
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
magic, path, password, out = sys.argv[1].encode() + b"\n", sys.argv[2], sys.argv[3].encode(), sys.argv[4]
data = open(path, "rb").read()
assert data[:12] == magic, data[:12]
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=data[12:28], iterations=210000).derive(password)
open(out, "wb").write(AESGCM(key).decrypt(data[28:40], data[40:], magic))
PY
/usr/bin/python3 "$WORK/open.py" ZARVEK-BAK1 "$VAULTFILE" "$BPASS" "$WORK/snapshot.tar.gz" 2>"$WORK/open.err" ||
  fail "the vault does not open: $(cat "$WORK/open.err")"
tar -tvzf "$WORK/snapshot.tar.gz" >"$WORK/snapshot.list" 2>&1 || fail "GNU tar: $(cat "$WORK/snapshot.list")"
grep -q ' zarvek.json$' "$WORK/snapshot.list" || fail "snapshot without the database: $(cat "$WORK/snapshot.list")"
grep -q " dateien/$PHOTO\$" "$WORK/snapshot.list" || fail "snapshot without the photo: $(cat "$WORK/snapshot.list")"

# The password: the container the Windows build writes (CNG) opens with python3-cryptography.
post_json /api/security/password '{"password":"geheim-genug"}'
expect_status 200 "set password"
[ -f "$D/zarvek.json.enc" ] && [ ! -e "$D/zarvek.json" ] || fail "no container after the password: $(ls "$D")"
/usr/bin/python3 "$WORK/open.py" ZARVEK-ENC1 "$D/zarvek.json.enc" geheim-genug "$WORK/opened.json" 2>"$WORK/open.err" ||
  fail "the container does not open: $(cat "$WORK/open.err")"
api GET /api/db
jq -e --slurpfile f "$WORK/opened.json" '. == $f[0]' "$WORK/body" >/dev/null || fail "the container differs from /api/db"

post_json /api/quit ''
expect_status 200 quit
wait_exit "$P1" 30
[ "$CODE" = 0 ] || fail "quit ended with $CODE"
[ ! -e "$D/.instanz.json" ] || fail "instance record left behind"

# The program in a folder of its own, started without a data folder: it uses Zarvek-Daten
# beside itself and shows it with backslashes only. An instance record left there points at
# a server that never answers: the start goes on after the probe's 2 s.
mkdir -p "$WORK/Programme/Zarvek-Daten"
cp "$EXE" "$WORK/Programme/zarvek.exe"
printf '{"url":"http://127.0.0.1:%s/start?t=%s","pid":1,"host":""}' "$SILENT" "$(printf 'ab%.0s' {1..24})" \
  >"$WORK/Programme/Zarvek-Daten/.instanz.json"
"$WINE" "$WORK/Programme/zarvek.exe" --kein-fenster >"$WORK/prog.out" 2>"$WORK/prog.err" &
PP=$!
PIDS+=("$PP")
first_line prog 40
api GET /api/state
expect_status 200 "state of the program beside its data"
DEFAULT_DIR=$(winpath "$WORK/Programme/Zarvek-Daten")
expect_jq ".data_dir == $(jq -n --arg d "$DEFAULT_DIR" '$d')" "default data folder"
grep -qF "Daten: $DEFAULT_DIR" "$WORK/Programme/Zarvek-Daten/zarvek.log" ||
  fail "log line of the start: $(cat "$WORK/Programme/Zarvek-Daten/zarvek.log")"
post_json /api/quit ''
wait_exit "$PP" 30
[ "$CODE" = 0 ] || fail "quit of the program beside its data ended with $CODE"

# A data folder the program makes is for its user alone: the access list of the secrets,
# handed down to what is made inside it; the folder made on the way to it keeps the usual
# rights.
start fresh --kein-fenster --daten "$(winpath "$WORK/neu/Zarvek-Daten")"
first_line fresh 60
PF=$PID
acl_of "$(winpath "$WORK/neu/Zarvek-Daten")" "$(winpath "$WORK/neu")" || fail "sddl_of ended with $?"
[ "$(aces 1 <"$WORK/acl.out")" = "$(printf '(A;OICI;FA;;;%s)\n(A;OICI;FA;;;SY)\n' "$USERSID" | sort)" ] ||
  fail "the new data folder's access list: $(cat "$WORK/acl.out")"
aces 2 <"$WORK/acl.out" | grep -q ';;;WD)$' || fail "the access list of the folder above it: $(cat "$WORK/acl.out")"
# More idle connections than the 200 it serves at once: those that waited longest give way,
# and a change is still saved.
/usr/bin/python3 "$(dirname "$0")/holders.py" "${HOSTPORT#*:}" 300 "$WORK/idle-ready" "$WORK/idle-done" \
  "" $'GET /icon.svg HTTP/1.1\r\nHost: '"$HOSTPORT"$'\r\n\r\n' &
IDLERS=$!
PIDS+=("$IDLERS")
wait_file "$WORK/idle-ready" 60 || fail "the idle connections did not connect"
post_json /api/op '{"op":"asset.save","data":{"name":"Drucker"}}' --max-time 30 || fail "asset.save beside idle connections: no answer"
expect_status 200 "asset.save beside idle connections"
touch "$WORK/idle-done"
wait "$IDLERS"
post_json /api/quit ''
wait_exit "$PF" 30
[ "$CODE" = 0 ] || fail "quit on the new data folder ended with $CODE"

# A container the Linux build wrote (OpenSSL) opens in the Windows build.
L="$WORK/linux-daten"
"$LINUX" --kein-fenster --daten "$L" >"$WORK/lin.out" 2>"$WORK/lin.err" &
PL=$!
PIDS+=("$PL")
first_line lin 20
post_json /api/op '{"op":"asset.save","data":{"name":"Von Linux"}}'
expect_status 200 "asset on Linux"
post_json /api/security/password '{"password":"linux-geheim"}'
expect_status 200 "password on Linux"
api GET /api/db
cp "$WORK/body" "$WORK/linux-db.json"
post_json /api/quit ''
wait_exit "$PL" 30
start two --kein-fenster --daten "$(winpath "$L")"
first_line two 60
P2=$PID
api GET /api/state
expect_jq '.locked == true and .encrypted == true' "state of the Linux container"
post_json /api/unlock '{"password":"linux-geheim"}'
expect_status 200 "unlock of the Linux container"
api GET /api/db
jq -e --slurpfile f "$WORK/linux-db.json" '. == $f[0]' "$WORK/body" >/dev/null || fail "the Linux container reads differently"
post_json /api/quit ''
wait_exit "$P2" 30
[ "$CODE" = 0 ] || fail "second quit ended with $CODE"

# The same container cut to its header and its last 16 bytes (a tag, no text) opens with no
# password, as in the Linux build: the tag of an empty text is checked as any other.
{ head -c 40 "$L/zarvek.json.enc"; tail -c 16 "$L/zarvek.json.enc"; } >"$WORK/cut.enc"
mv "$WORK/cut.enc" "$L/zarvek.json.enc"
start cut --kein-fenster --daten "$(winpath "$L")"
first_line cut 60
P3=$PID
for password in linux-geheim falsch; do
  post_json /api/unlock "{\"password\":\"$password\"}"
  expect_status 403 "unlock of the cut container with $password"
  expect_jq '.error == "Das Passwort stimmt nicht."' "unlock of the cut container with $password"
done
post_json /api/quit ''
wait_exit "$P3" 30
[ "$CODE" = 0 ] || fail "quit after the cut container ended with $CODE"
echo "windows acceptance: ok"

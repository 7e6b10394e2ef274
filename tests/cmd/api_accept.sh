#!/usr/bin/env bash
# A user's road through the core API of the running program, with curl: session, state,
# operations, a refused operation, upload and download of a PNG, the password, quitting,
# restarting locked and unlocking.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

D="$WORK/daten"
start one --kein-fenster --daten "$D"
first_line one 20
P1=$PID
case "$URL" in http://127.0.0.1:*/start\?t=*) ;; *) fail "start address $URL" ;; esac
[ ${#TOK} -eq 48 ] || fail "token length ${#TOK}"
[ -f "$D/.instanz.json" ] || fail "no instance record"
[ "$(stat -c %a "$D/.instanz.json")" = 600 ] || fail "instance record mode $(stat -c %a "$D/.instanz.json")"
jq -e --arg u "$URL" '.url == $u and (.pid | type) == "number" and (keys_unsorted == ["url","pid","host"])' \
  "$D/.instanz.json" >/dev/null || fail "instance record $(cat "$D/.instanz.json")"

# /start sets the session cookie and leads to the page.
STATUS=$(curl -sS -D "$WORK/headers" -o /dev/null -w '%{http_code}' "$URL")
[ "$STATUS" = 302 ] || fail "/start answered $STATUS"
[ "$(header Set-Cookie)" = "zarvek=$TOK; Path=/; HttpOnly; SameSite=Strict" ] || fail "cookie $(header Set-Cookie)"
[ "$(header Location)" = / ] || fail "redirect to $(header Location)"
# Without the cookie the API refuses.
STATUS=$(curl -sS -o "$WORK/body" -w '%{http_code}' "$BASE/api/state")
expect_status 401 "state without cookie"

api GET /api/state
expect_status 200 state
expect_body "{\"data_dir\":\"$D\",\"encrypted\":false,\"locked\":false,\"os\":\"linux\",\"version\":\"1.2.0\"}" state

api GET /api/db
expect_status 200 db
[ "$(header Content-Type)" = "application/json; charset=utf-8" ] || fail "db type $(header Content-Type)"
R0=$(jq .rev "$WORK/body")
LABEL=$(jq '[.labels[] | select(.locked != true)][0].id' "$WORK/body")
FORMAT=$(jq '.formats[0].id' "$WORK/body")

post_json /api/op "{\"op\":\"tags.create\",\"data\":{\"count\":3,\"label_id\":$LABEL,\"format_id\":$FORMAT}}"
expect_status 200 tags.create
expect_jq 'keys_unsorted == ["db","ok","result","rev"]' "op answer keys"
expect_jq ".ok == true and .rev == $R0 + 1 and .db.rev == $R0 + 1 and (.result | length) == 3 and (.db.tags | length) == 3" tags.create

post_json /api/op '{"op":"asset.save","data":{"name":"Notebook <Büro>"}}'
expect_status 200 asset.save
expect_jq ".rev == $R0 + 2 and (.result | type) == \"number\" and .db.assets[0].name == \"Notebook <Büro>\"" asset.save
grep -q 'Notebook \\u003cBüro\\u003e' "$WORK/body" || fail "answer does not escape < and >"
# The keep-alive names the revision, so that open windows notice the change.
post_json /api/ping ''
expect_body "{\"ok\":true,\"rev\":$((R0 + 2))}" "ping with the revision"

# A refused operation answers its text and changes nothing, in memory or on disk.
cp "$D/zarvek.json" "$WORK/before.json"
post_json /api/op '{"op":"asset.save","data":{"name":"   "}}'
expect_status 400 "refused operation"
expect_body '{"error":"Bitte eine Bezeichnung angeben.","ok":false}' "refused operation"
post_json /api/op '{"op":"gibt.es.nicht","data":{}}'
expect_status 400 "unknown operation"
expect_jq '.ok == false and (.error | length) > 0' "unknown operation"
post_json /api/op 'kein json'
expect_status 400 "unreadable request"
expect_body '{"error":"Ungültige Anfrage","ok":false}' "unreadable request"
cmp -s "$D/zarvek.json" "$WORK/before.json" || fail "the database file changed after refused operations"
api GET /api/db
expect_jq ".rev == $R0 + 2" "rev after refused operations"

# A foreign page cannot post.
post_json /api/ping '{}' -H 'Origin: http://evil.example'
expect_status 403 "foreign origin"

# Upload a PNG sent without a type; it comes back byte for byte under the strict policy.
/usr/bin/python3 - "$WORK/bild.png" <<'PY'
import struct, sys, zlib
def chunk(t, d):
    c = t + d
    return struct.pack(">I", len(d)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
raw = b"".join(b"\x00" + bytes([x * 40, y * 40, 200]) * 4 for y in range(4) for x in [0])
img = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(img)
PY
api POST /api/upload -F "file=@$WORK/bild.png;type=application/octet-stream;filename=Foto.PNG"
expect_status 200 upload
expect_jq 'keys_unsorted == ["file","ok"] and .ok == true and .file.name == "Foto.PNG" and .file.mime == "image/png" and .file.size == '"$(stat -c %s "$WORK/bild.png")" upload
ID=$(jq -r .file.id "$WORK/body")
[ "$ID" = "$(sha256sum "$WORK/bild.png" | cut -c1-64)" ] || fail "file id $ID"
# The file record is saved with the next change.
post_json /api/op '{"op":"tag.badscan","data":{"num":1}}'
expect_status 200 "tag.badscan"

curl -sS -b "zarvek=$TOK" -D "$WORK/headers" -o "$WORK/back.png" "$BASE/api/file/$ID"
cmp -s "$WORK/bild.png" "$WORK/back.png" || fail "downloaded file differs"
[ "$(header Content-Type)" = image/png ] || fail "file type $(header Content-Type)"
[ "$(header Content-Security-Policy)" = "default-src 'none'; style-src 'unsafe-inline'; img-src data:" ] ||
  fail "file policy $(header Content-Security-Policy)"
[ "$(header X-Content-Type-Options)" = nosniff ] || fail "file nosniff"
[ -z "$(header Content-Disposition)" ] || fail "Content-Disposition without download"
api GET "/api/file/$ID?download=1"
[ "$(header Content-Disposition)" = "attachment; filename=\"Foto.PNG\"; filename*=UTF-8''Foto.PNG" ] ||
  fail "download header $(header Content-Disposition)"
api GET "/api/file/$ID?download=true"
[ -z "$(header Content-Disposition)" ] || fail "download=true must not add Content-Disposition"
api GET "/api/file/$(printf '0%.0s' {1..64})"
expect_status 404 "unknown file"
expect_body "nicht gefunden" "unknown file"
api GET "/api/file/..%2fzarvek.json"
expect_status 404 "file id with a path"

# The password: too short, then set. Backup settings beside it are sealed under the new key.
printf '{"server":"https://backup.example","token":"t"}' >"$D/backup.json"
post_json /api/security/password '{"password":"kurz"}'
expect_status 400 "short password"
expect_body '{"error":"Das Passwort braucht mindestens 8 Zeichen.","ok":false}' "short password"
post_json /api/security/password 'kein json'
expect_status 400 "unreadable password request"
post_json /api/security/password '{"password":"geheim-genug"}'
expect_status 200 "set password"
expect_body '{"encrypted":true,"ok":true}' "set password"
[ -f "$D/zarvek.json.enc" ] || fail "no encrypted database"
[ "$(head -c 12 "$D/backup.json")" = "ZARVEK-ENC1" ] || fail "backup settings not sealed: $(head -c 40 "$D/backup.json")"

# Quit: answered, then the program ends with 0, removes its record and logs both lines.
post_json /api/quit ''
expect_status 200 quit
expect_body '{"ok":true}' quit
wait_exit "$P1" 10
[ "$CODE" = 0 ] || fail "exit code $CODE after quit"
[ ! -e "$D/.instanz.json" ] || fail "instance record left after quit"
grep -q ' Beenden – letzte Sicherung …$' "$D/zarvek.log" || fail "no quitting line in the log"
grep -q ' Zarvek beendet$' "$D/zarvek.log" || fail "no end line in the log"
grep -q " Zarvek 1.2.0 gestartet, Daten: $D\$" "$D/zarvek.log" || fail "no start line in the log"
grep -q "$TOK" "$D/zarvek.log" && fail "the log holds the token"

# Restart: locked until the password comes.
start two --kein-fenster --daten "$D"
first_line two 20
P2=$PID
api GET /api/state
expect_jq '.locked == true and .encrypted == true' "state when locked"
api GET /api/db
expect_status 423 "db when locked"
expect_body '{"error":"Der Bestand ist gesperrt – bitte Passwort eingeben.","ok":false}' "db when locked"
post_json /api/op "{\"op\":\"tags.create\",\"data\":{\"count\":1,\"label_id\":$LABEL,\"format_id\":$FORMAT}}"
expect_status 423 "op when locked"
post_json /api/ping ''
expect_status 200 "ping when locked"
expect_body '{"ok":true}' "ping when locked names no revision"
post_json /api/unlock '{"password":"falsch-falsch"}'
expect_status 403 "wrong password"
expect_body '{"error":"Das Passwort stimmt nicht.","ok":false}' "wrong password"
post_json /api/unlock '{}'
expect_status 403 "empty password"
expect_body '{"error":"Der Bestand ist verschlüsselt – bitte Passwort eingeben.","ok":false}' "empty password"
post_json /api/unlock '{"password":"geheim-genug"}'
expect_status 200 unlock
expect_body '{"ok":true}' unlock
post_json /api/unlock '{"password":"egal"}'
expect_status 200 "unlock when open"
api GET /api/db
expect_status 200 "db after unlock"
expect_jq ".rev == $R0 + 3 and (.assets | length) == 1 and (.files | length) == 1" "db after unlock"
api GET "/api/file/$ID"
expect_status 200 "file after unlock"
cmp -s "$WORK/bild.png" "$WORK/body" || fail "file after unlock differs"

# Removing the password stores everything plain again, the backup settings too.
post_json /api/security/password '{"password":""}'
expect_body '{"encrypted":false,"ok":true}' "remove password"
[ "$(cat "$D/backup.json")" = '{"server":"https://backup.example","token":"t"}' ] || fail "backup settings not plain again"
post_json /api/quit ''
wait_exit "$P2" 10
[ "$CODE" = 0 ] || fail "exit code $CODE after second quit"
echo "api acceptance: ok"

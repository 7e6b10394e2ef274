#!/usr/bin/env bash
# Two running programs back up one data set to one "zarvek server": the first uploads, the
# second takes the first's vault over, the first uploads again, the second is refused with a
# conflict and takes the server's version, and its last change goes up when it quits; then the
# first forces its state. Nothing of the token or the passphrase shows in answers or logs.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

PASS="geheimes-backup-1"
TOKEN=$("$ZARVEK" server --neues-token)
[ ${#TOKEN} -eq 48 ] || fail "new token $TOKEN"
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SERVER="http://127.0.0.1:$PORT"
ZARVEK_BACKUP_TOKEN=$TOKEN start srv server --dir "$WORK/ablage" --listen "127.0.0.1:$PORT"
for ((i = 0; i < 500; i++)); do
  grep -q "Zarvek-Backup-Server auf" "$WORK/srv.out" && break
  sleep 0.02
done
grep -q "Zarvek-Backup-Server auf 127.0.0.1:$PORT" "$WORK/srv.out" || fail "backup server did not start"

# server PATH: the backup server's answer in $WORK/body.
server() { curl -sS -H "Authorization: Bearer $TOKEN" -o "$WORK/body" "$SERVER$1"; }

# Two programs on two data folders; use NAME points api at one of them.
start a --kein-fenster --daten "$WORK/a"
first_line a 20
PA=$PID BASE_A=$BASE TOK_A=$TOK
start b --kein-fenster --daten "$WORK/b"
first_line b 20
PB=$PID BASE_B=$BASE TOK_B=$TOK
use() { if [ "$1" = a ]; then BASE=$BASE_A TOK=$TOK_A; else BASE=$BASE_B TOK=$TOK_B; fi; }
asset() {
  post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"$1\"}}"
  expect_status 200 "asset.save $1"
  REV=$(jq .rev "$WORK/body")
}
config="{\"url\":\"$SERVER\",\"token\":\"$TOKEN\",\"passphrase\":\"$PASS\"}"

# The first computer: settings, a test of the server, a change and an upload.
use a
api GET /api/backup/status
expect_status 200 "status before settings"
expect_jq '.level == "fehler" and .text == "Kein Backup" and .configured == false' "status before settings"
post_json /api/backup/config "{\"url\":\"$SERVER\",\"token\":\"$TOKEN\",\"passphrase\":\"kurz\"}"
expect_status 400 "short passphrase"
expect_body '{"error":"Das Backup-Passwort braucht mindestens 10 Zeichen.","ok":false}' "short passphrase"
post_json /api/backup/config "$config"
expect_status 200 config
[ "$(stat -c %a "$WORK/a/backup.json")" = 600 ] || fail "backup.json mode $(stat -c %a "$WORK/a/backup.json")"
post_json /api/backup/test '{}'
expect_status 200 test
expect_body '{"ok":true}' test
asset Notebook
post_json /api/backup/now '{}'
expect_status 200 "first upload"
api GET /api/backup/status
expect_jq '.level == "ok" and .text == "Backup aktuell" and .pending == false and .has_token and .has_passphrase' "status after upload"
api GET /api/db
VAULT=$(jq -r .dataset_id "$WORK/body")
api GET /api/backup/versions
expect_jq '.ok and (.versions | length) == 1' versions
V1=$(jq -r '.versions[0].id' "$WORK/body")
[ "$(jq .versions[0].rev "$WORK/body")" = "$REV" ] || fail "uploaded revision"

# The second computer takes the first one's vault over.
use b
post_json /api/backup/config "$config"
expect_status 200 "config b"
api GET /api/backup/vaults
expect_jq ".ok and (.vaults | length) == 1 and .vaults[0].vault == \"$VAULT\" and .vaults[0].head.id == \"$V1\"" vaults
post_json /api/backup/preview "{\"vault\":\"$VAULT\",\"id\":\"$V1\",\"passphrase\":\"falsches-passwort\"}"
expect_status 400 "preview with a wrong passphrase"
expect_body '{"error":"Das Backup-Passwort passt nicht zu dieser Sicherung","ok":false}' "wrong passphrase"
post_json /api/backup/preview "{\"vault\":\"$VAULT\",\"id\":\"$V1\",\"passphrase\":\"$PASS\"}"
expect_status 200 preview
expect_jq '.ok and .assets == 1 and .diff.assets_added == ["A-00001 Notebook"]' preview
post_json /api/backup/restore "{\"vault\":\"$VAULT\",\"id\":\"$V1\",\"passphrase\":\"$PASS\",\"mode\":\"vault\"}"
expect_status 200 "restore from the vault"
api GET /api/db
expect_jq ".dataset_id == \"$VAULT\" and [.assets[].name] == [\"Notebook\"]" "restored database"
api GET /api/backup/status
expect_jq '.text == "Backup aktuell" and .pending == false' "status after taking the vault over"

# The first computer uploads on; the second one is refused and sees the conflict.
use a
asset Kamera
post_json /api/backup/now '{}'
expect_status 200 "second upload"
api GET /api/backup/versions
V2=$(jq -r '.versions[-1].id' "$WORK/body")
use b
asset Beamer
post_json /api/backup/now '{}'
expect_status 400 "upload over a newer version"
expect_jq '.ok == false and (.error | startswith("Auf dem Server liegt ein neuerer Stand von "))' conflict
api GET /api/backup/status
expect_jq ".level == \"fehler\" and .text == \"Abweichender Stand\" and .conflict.id == \"$V2\"" "conflict status"
post_json /api/backup/preview "{\"id\":\"$V2\"}"
expect_jq '.ok and .diff.assets_changed == ["A-00002 Kamera"]' "preview of the server version"
post_json /api/backup/restore "{\"id\":\"$V2\",\"mode\":\"server\"}"
expect_status 200 "take the server version"
api GET /api/backup/status
expect_jq '.text == "Backup aktuell" and .conflict == null and .pending == false' "status after taking the server version"
api GET /api/db
expect_jq '[.assets[].name] == ["Notebook", "Kamera"]' "database after taking the server version"

# A last change goes up when the second program quits.
asset Drucker
api POST /api/quit
expect_status 200 quit
wait_exit "$PB" 90
[ "$CODE" = 0 ] || fail "b ended with $CODE"
grep -q "Beenden – letzte Sicherung …" "$WORK/b.err" || fail "no final backup line"
grep -q "Zarvek beendet" "$WORK/b.err" || fail "no end line"
server "/v1/vault/$VAULT/versions"
jq -e "length == 3 and .[-1].rev == $REV and .[-1].base == \"$V2\"" "$WORK/body" >/dev/null ||
  fail "versions after the final upload: $(cat "$WORK/body")"
V3=$(jq -r '.[-1].id' "$WORK/body")
jq -e ".last_id == \"$V3\" and .last_rev == $REV and .running == false" "$WORK/b/backup-status.json" >/dev/null ||
  fail "progress of b: $(cat "$WORK/b/backup-status.json")"

# The first computer is refused now, forces its state, and quits with nothing pending.
use a
asset Switch
post_json /api/backup/now '{}'
expect_status 400 "a over b's version"
post_json /api/backup/now '{"force":true}'
expect_status 200 "forced upload"
server "/v1/vault/$VAULT/versions"
jq -e "length == 4 and .[-1].base == \"$V3\" and .[-1].rev == $REV" "$WORK/body" >/dev/null ||
  fail "versions after the forced upload: $(cat "$WORK/body")"
api GET /api/backup/status
expect_jq '.text == "Backup aktuell" and .conflict == null' "status after forcing"
api POST /api/quit
wait_exit "$PA" 90
[ "$CODE" = 0 ] || fail "a ended with $CODE"
server "/v1/vault/$VAULT/versions"
jq -e 'length == 4' "$WORK/body" >/dev/null || fail "a uploaded at quit with nothing pending"

# The secrets never reach a log.
for f in a.err b.err srv.err a/zarvek.log b/zarvek.log; do
  if grep -q -e "$TOKEN" -e "$PASS" "$WORK/$f"; then fail "a secret in $f"; fi
done
echo "backup acceptance: ok"

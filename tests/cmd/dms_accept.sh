#!/usr/bin/env bash
# The document-management routes of the running program against a stand-in for Paperless-ngx
# (a small Python server): lookup, search, offline copy, presence check and the note back to
# the asset, with the token sent to the DMS and nowhere else.
ZARVEK=$1
. "$(dirname "$0")/lib.sh"

# The stand-in: answers from fixed documents and writes every request as a JSON line.
cat >"$WORK/paperless.py" <<'PY'
import json, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
log = open(sys.argv[1], "a")
PDF = b"%PDF-1.4\n% Rechnung 42\n"
class H(BaseHTTPRequestHandler):
    def record(self, body=b""):
        log.write(json.dumps({"method": self.command, "path": self.path,
                              "auth": self.headers.get("Authorization"),
                              "body": body.decode("utf-8", "replace")}) + "\n")
        log.flush()
    def send(self, status, body, ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.record()
        if self.path == "/api/documents/42/":
            self.send(200, json.dumps({"id": 42, "title": "Rechnung Notebook", "created_date": "2024-01-02",
                                       "document_type": 3}).encode())
        elif self.path == "/api/documents/42/download/":
            self.send(200, PDF, "application/pdf", [("Content-Disposition", "attachment; filename=\"rechnung-42.pdf\"")])
        elif self.path.startswith("/api/documents/?"):
            self.send(200, json.dumps({"count": 1, "results": [
                {"id": 42, "title": "Rechnung Notebook", "created": "2024-01-02T09:00:00+01:00"}]}).encode())
        else:
            self.send(404, b'{"detail":"Nicht gefunden."}')
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        self.send(200 if self.path == "/api/documents/42/notes/" else 404, b"[]")
    def log_message(self, *a):
        pass
srv = ThreadingHTTPServer(("127.0.0.1", 0), H)
print(srv.server_address[1], flush=True)
srv.serve_forever()
PY
/usr/bin/python3 "$WORK/paperless.py" "$WORK/dms.log" >"$WORK/dms.port" 2>"$WORK/dms.err" &
PIDS+=("$!")
for ((i = 0; i < 250; i++)); do [ -s "$WORK/dms.port" ] && break; sleep 0.02; done
DMS="http://127.0.0.1:$(head -n1 "$WORK/dms.port")"
[ "$DMS" != "http://127.0.0.1:" ] || fail "the stand-in DMS did not start"

D="$WORK/daten"
start one --kein-fenster --daten "$D"
first_line one 20

# Settings: Paperless-ngx with a token; an asset with two documents, one the DMS no longer has.
api GET /api/db
jq -c --arg b "$DMS/" '{op: "settings.save", data: (.settings | .dms = {kind: "paperless", base_url: $b, token: "geheim-tok"})}' \
  "$WORK/body" >"$WORK/settings.json"
api POST /api/op -H 'Content-Type: application/json' --data-binary "@$WORK/settings.json"
expect_status 200 settings.save
post_json /api/op '{"op":"asset.save","data":{"name":"Notebook"}}'
ASSET=$(jq .result "$WORK/body")
post_json /api/op "{\"op\":\"doc.save\",\"data\":{\"asset_id\":$ASSET,\"kind\":\"kauf\",\"dms_id\":\"42\"}}"
expect_status 200 doc.save
DOC=$(jq .result "$WORK/body")
post_json /api/op "{\"op\":\"doc.save\",\"data\":{\"asset_id\":$ASSET,\"kind\":\"garantie\",\"dms_id\":\"7\"}}"
GONE=$(jq .result "$WORK/body")

post_json /api/dms/info '{"dms_id":" 42 "}'
expect_status 200 info
expect_body "{\"info\":{\"title\":\"Rechnung Notebook\",\"date\":\"2024-01-02\",\"type\":\"3\",\"link\":\"$DMS/documents/42/details\"},\"ok\":true}" info
post_json /api/dms/info '{"dms_id":"7"}'
expect_status 400 "info of a missing document"
expect_body '{"error":"Das Dokument existiert im DMS nicht (mehr).","ok":false}' "info of a missing document"

post_json /api/dms/search '{"q":"Rechnung Notebook"}'
expect_status 200 search
expect_jq '.ok == true and .ids == ["42"] and .results[0].date == "2024-01-02" and .results[0].type == ""' search
grep -qF '"path": "/api/documents/?page_size=25&query=Rechnung+Notebook"' "$WORK/dms.log" || fail "search address: $(cat "$WORK/dms.log")"

post_json /api/dms/fetch "{\"doc_id\":$DOC}"
expect_status 200 fetch
expect_body '{"ok":true}' fetch
SUM=$(printf '%%PDF-1.4\n%% Rechnung 42\n' | sha256sum | cut -c1-64)
api GET /api/db
expect_jq ".docs[] | select(.id == $DOC) | .file_id == \"$SUM\" and .sha256 == \"$SUM\"" "document after fetch"
expect_jq ".files[] | select(.id == \"$SUM\") | .name == \"rechnung-42.pdf\" and .mime == \"application/pdf\"" "file after fetch"
api GET "/api/file/$SUM"
expect_status 200 "fetched file"
[ "$(sha256sum <"$WORK/body" | cut -c1-64)" = "$SUM" ] || fail "fetched file differs"

post_json /api/dms/check ''
expect_status 200 check
expect_body '{"checked":2,"errors":0,"last_error":"","missing":1,"ok":true}' check
api GET /api/db
expect_jq "[.docs[] | {id, missing}] == [{\"id\":$DOC,\"missing\":false},{\"id\":$GONE,\"missing\":true}]" "documents after check"
expect_jq '[.docs[] | .checked | length > 0] == [true, true]' "check time stamps"

post_json /api/dms/backref "{\"doc_id\":$DOC}"
expect_status 200 backref
NOTE=$(printf 'Zarvek: Asset A-%05d „Notebook“' "$ASSET")
tail -n1 "$WORK/dms.log" | jq -e --arg n "$NOTE" '.method == "POST" and .path == "/api/documents/42/notes/" and (.body | fromjson) == {note: $n}' \
  >/dev/null || fail "note: $(tail -n1 "$WORK/dms.log")"

# Every request carried the token; the program's log never shows it.
jq -e -s 'map(.auth) | unique == ["Token geheim-tok"]' "$WORK/dms.log" >/dev/null || fail "authorization: $(cat "$WORK/dms.log")"
grep -q geheim-tok "$D/zarvek.log" && fail "the log holds the DMS token"

post_json /api/quit ''
echo "dms acceptance: ok"

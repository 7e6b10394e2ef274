#!/usr/bin/env bash
# The PDF reports of the running program, fetched with curl and judged by qpdf and pdftotext:
# an inventory list and a loss report with its photo, any table of the UI, the refusals, and
# the pictures users attach (tests/cmd/pictures.sh).
ZARVEK=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/pictures.sh"

D="$WORK/daten"
start one --kein-fenster --daten "$D"
first_line one 20
TODAY=$(date +%Y-%m-%d)

# pdf_text NAME: qpdf must find no fault in $WORK/body; its text goes to $WORK/NAME.txt.
pdf_text() {
  [ "$(header Content-Type)" = application/pdf ] || fail "$1: type $(header Content-Type)"
  [ "$(header Cache-Control)" = no-store ] || fail "$1: cache $(header Cache-Control)"
  qpdf --check "$WORK/body" >"$WORK/$1.qpdf" 2>&1 || fail "$1: qpdf: $(cat "$WORK/$1.qpdf")"
  pdftotext -enc UTF-8 "$WORK/body" "$WORK/$1.txt" || fail "$1: pdftotext"
}
has() { grep -qF -- "$2" "$WORK/$1.txt" || fail "$1 lacks '$2': $(cat "$WORK/$1.txt")"; }
# The same for a whole line (a subtitle that a longer word would also contain).
has_line() { grep -qxF -- "$2" "$WORK/$1.txt" || fail "$1 lacks the line '$2': $(cat "$WORK/$1.txt")"; }

# A photo, and an asset that shows it.
photo_png "$WORK/foto.png"
api POST /api/upload -F "file=@$WORK/foto.png;type=image/png"
expect_status 200 upload
PHOTO=$(jq -r .file.id "$WORK/body")
post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"Notebook (Büro)\",\"maker\":\"Lenovo\",\"serial\":\"SN-7\",\"price\":1234.5,\"purchase_date\":\"2024-01-02\",\"owner_id\":1,\"photos\":[\"$PHOTO\"]}}"
expect_status 200 asset.save
ASSET=$(jq .result "$WORK/body")

api GET /api/report/inventar
expect_status 200 inventar
[ "$(header Content-Disposition)" = "attachment; filename=\"inventarliste-$TODAY.pdf\"; filename*=UTF-8''inventarliste-$TODAY.pdf" ] ||
  fail "inventar name $(header Content-Disposition)"
pdf_text inventar
has inventar "Inventarliste"
has_line inventar "alle Eigentümer · Stand $(date +%d.%m.%Y) · 1 Gerät"
has inventar "Notebook (Büro)"
has inventar "1.234,50 €"
has inventar "Seite 1 von 1"

api GET "/api/report/verlust?asset=$ASSET"
expect_status 200 verlust
NUM=$(printf 'A-%05d' "$ASSET")
[ "$(header Content-Disposition)" = "attachment; filename=\"verlustmeldung-$NUM-$TODAY.pdf\"; filename*=UTF-8''verlustmeldung-$NUM-$TODAY.pdf" ] ||
  fail "verlust name $(header Content-Disposition)"
pdf_text verlust
has verlust "Verlust- bzw. Diebstahlmeldung"
has verlust "Edelstahl-Marke –"
has verlust "Privat"
[ "$(pdfimages -list "$WORK/body" | tail -n +3 | wc -l)" = 1 ] || fail "verlust: $(pdfimages -list "$WORK/body")"

post_json /api/report/table '{"title":"Geräte Übersicht","columns":["Name","Preis"],"rows":[["a","1,00 €"]],"right":[1]}'
expect_status 200 table
[ "$(header Content-Disposition)" = "attachment; filename=\"geraete-uebersicht.pdf\"; filename*=UTF-8''geraete-uebersicht.pdf" ] ||
  fail "table name $(header Content-Disposition)"
pdf_text table
has table "Geräte Übersicht"
# A long title gives a name that file systems take: at most 150 bytes, cut between characters.
LONG=$(printf 'Übersicht aller Geräte im Lager %.0s' {1..12})
post_json /api/report/table "{\"title\":\"$LONG\",\"columns\":[\"Name\"],\"rows\":[]}"
expect_status 200 "long table"
NAME=$(header Content-Disposition | sed -n 's/^attachment; filename="\([^"]*\)".*/\1/p')
case "$NAME" in uebersicht-aller-geraete-im-lager-uebersicht-*.pdf) ;; *) fail "long table name $(header Content-Disposition)" ;; esac
[ "${#NAME}" -le 150 ] || fail "long table name has ${#NAME} bytes: $NAME"
post_json /api/report/table '{"columns":[]}'
expect_status 400 "empty table"
expect_body '{"error":"Ungültige Tabelle","ok":false}' "empty table"

api GET /api/report/foo
expect_status 404 "unknown report"
expect_body "unbekannter Bericht" "unknown report"
[ "$(header Content-Type)" = "text/plain; charset=utf-8" ] || fail "unknown report type $(header Content-Type)"
api GET /api/report/inventur?id=5
expect_status 404 "unknown stock-taking"
expect_body "Inventur nicht gefunden" "unknown stock-taking"
# Without the session cookie nothing is made.
STATUS=$(curl -sS -o "$WORK/body" -w '%{http_code}' "$BASE/api/report/inventar")
expect_status 401 "report without cookie"

picture_table

post_json /api/quit ''
echo "reports acceptance: ok"

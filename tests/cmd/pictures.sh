# The pictures of the loss report, for the acceptance scripts of both builds; sourced after
# lib.sh while the program runs (api, post_json). Fixtures and judgement: pictures.py.
PICTURES_PY="$(dirname "${BASH_SOURCE[0]}")/pictures.py"

# picture_table: every picture of pictures.py as the photo of an asset; its loss report passes
# qpdf and, rendered by pdftoppm, shows the picture upright in its colours or names why it is
# missing. Then a 12-megapixel photo that is also filed as four receipts: embedded once, with at
# most 300 pixels per inch, in a report of a size to mail.
picture_table() {
  local dir="$WORK/bilder" n i name file mime expect id asset k size
  /usr/bin/python3 "$PICTURES_PY" make "$dir" 2>"$WORK/pictures.err" || fail "picture fixtures: $(tail -3 "$WORK/pictures.err")"
  n=$(jq length "$dir/table.json")
  for ((i = 0; i < n; i++)); do
    name=$(jq -r ".[$i].name" "$dir/table.json")
    file=$(jq -r ".[$i].file" "$dir/table.json")
    mime=$(jq -r ".[$i].mime" "$dir/table.json")
    expect=$(jq -c ".[$i].expect" "$dir/table.json")
    api POST /api/upload -F "file=@$file;type=$mime"
    expect_status 200 "upload of $name"
    id=$(jq -r .file.id "$WORK/body")
    post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"Bild $i\",\"photos\":[\"$id\"]}}"
    expect_status 200 "asset with $name"
    asset=$(jq .result "$WORK/body")
    api GET "/api/report/verlust?asset=$asset"
    expect_status 200 "loss report with $name"
    cp "$WORK/body" "$WORK/bild-$i.pdf"
    qpdf --check "$WORK/bild-$i.pdf" >"$WORK/qpdf.out" 2>&1 || fail "$name: qpdf: $(cat "$WORK/qpdf.out")"
    /usr/bin/python3 "$PICTURES_PY" judge "$WORK/bild-$i.pdf" "$expect" 2>"$WORK/judge.out" ||
      fail "$name: $(tail -3 "$WORK/judge.out")"
  done

  /usr/bin/python3 "$PICTURES_PY" phone "$WORK/telefon.jpg" || fail "phone photo"
  api POST /api/upload -F "file=@$WORK/telefon.jpg;type=image/jpeg"
  expect_status 200 "upload of the phone photo"
  id=$(jq -r .file.id "$WORK/body")
  post_json /api/op "{\"op\":\"asset.save\",\"data\":{\"name\":\"Telefonfoto\",\"photos\":[\"$id\"]}}"
  asset=$(jq .result "$WORK/body")
  for k in 1 2 3 4; do
    post_json /api/op "{\"op\":\"doc.save\",\"data\":{\"asset_id\":$asset,\"kind\":\"kauf\",\"title\":\"Beleg $k\",\"file_id\":\"$id\"}}"
    expect_status 200 "receipt $k"
  done
  api GET "/api/report/verlust?asset=$asset"
  expect_status 200 "loss report with the phone photo"
  cp "$WORK/body" "$WORK/telefon.pdf"
  qpdf --check "$WORK/telefon.pdf" >"$WORK/qpdf.out" 2>&1 || fail "phone photo: qpdf: $(cat "$WORK/qpdf.out")"
  # pdfimages lists each drawing of an image with its object number, size and resolution.
  pdfimages -list "$WORK/telefon.pdf" | tail -n +3 >"$WORK/telefon.images"
  [ "$(wc -l <"$WORK/telefon.images")" = 5 ] || fail "phone photo drawn $(wc -l <"$WORK/telefon.images") times, want 5"
  [ "$(awk '{print $11}' "$WORK/telefon.images" | sort -u | wc -l)" = 1 ] ||
    fail "phone photo embedded more than once: $(cat "$WORK/telefon.images")"
  awk '$4 > 2131 || $5 > 1599 { bad = 1 } END { exit bad }' "$WORK/telefon.images" ||
    fail "phone photo embedded above 300 ppi: $(cat "$WORK/telefon.images")"
  size=$(stat -c %s "$WORK/telefon.pdf")
  echo "loss report with a 12-megapixel photo and four receipts of it: $size bytes"
  [ "$size" -le 2000000 ] || fail "loss report with the phone photo has $size bytes"
}

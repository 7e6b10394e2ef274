#!/usr/bin/python3
# The import anchor: Python reads a CSV asset list with its csv module and writes what the
# program writes for it: every row becomes a whole asset record (German dates and amounts
# converted, the owner looked up by name) with its journal entry, a tag ID in the row (check
# digit tested) gives the tag to the asset with its assignment and journal entry, the list of
# recently changed assets and the counters follow, and the database document is written as
# JSON to a new file, flushed to the disk and renamed over the target. What it leaves out: the
# program's checks of each record (dates, parent assets) and the normalising of the whole
# document after the change.
#
# The program has started and loaded its database before its import is timed, so the anchor
# times itself from after its own start and load of the database to the renamed file, and
# prints those seconds as its only output line. It writes the document in the program's layout
# (one blank per level) with json's C encoder, one record at a time (write_document); json.dump
# with indent uses the pure-Python encoder, and json.dumps of the whole document builds and
# encodes one string of the file's size, each two to three times slower on these documents.
# Usage: import_anchor.py <database.json> <list.csv> <output.json>
import csv
import datetime
import json
import os
import sys
import time

ASSET_FIELDS = [
    ("template_id", 0), ("name", ""), ("maker", ""), ("model", ""), ("serial", ""),
    ("purchase_date", ""), ("price", 0.0), ("dealer", ""), ("warranty_end", ""), ("owner_id", 0),
    ("location_id", 0), ("parent_id", 0), ("status", "aktiv"), ("status_date", ""), ("notes", ""),
    ("photos", []), ("macs", []), ("imei", ""), ("firmware", ""), ("license_key", ""), ("pw_ref", ""),
    ("capacity", ""), ("encrypted", False), ("purpose", ""), ("last_wipe", ""), ("wipe_method", ""),
    ("useful_life", 0.0), ("drive_serial", ""), ("extra", {}), ("created", ""), ("updated", ""),
    ("replaced_by", 0), ("replaces", 0),
]


def luhn(digits):
    total, double = 0, True
    for c in reversed(digits):
        d = int(c)
        if double:
            d *= 2
            if d > 9:
                d -= 9
        total += d
        double = not double
    return (10 - total % 10) % 10


def tag_number(text):
    digits, _, check = text.strip().partition("-")
    if len(digits) != 5 or not digits.isdigit() or len(check) != 1 or luhn(digits) != int(check):
        return 0
    return int(digits)


def write_document(db, f):
    """Writes db as the program lays out its file: the top level's members and the lists'
    elements each on a line of their own, indented by one and two blanks, and each field of a
    record on a line indented by three. Objects and lists inside a record or at the top level
    stay on the line of their first member; the file is then a few bytes shorter."""
    encode = json.JSONEncoder(ensure_ascii=False, separators=(",\n   ", ": ")).encode
    f.write("{")
    for i, (key, value) in enumerate(db.items()):
        f.write((",\n " if i else "\n ") + encode(key) + ": ")
        if not isinstance(value, list) or not value:
            f.write(encode(value))
            continue
        f.write("[")
        for k, item in enumerate(value):
            text = encode(item)
            if isinstance(item, dict) and item:
                text = "{\n   " + text[1:-1] + "\n  }"
            f.write((",\n  " if k else "\n  ") + text)
        f.write("\n ]")
    f.write("\n}")


def main():
    db_path, csv_path, out_path = sys.argv[1:4]
    with open(db_path, encoding="utf-8") as f:
        db = json.load(f)
    start = time.perf_counter()
    now = datetime.datetime.now().astimezone().replace(microsecond=0).isoformat()
    today = now[:10]
    owners = {o["short"].lower(): o["id"] for o in db["owners"]}
    owners.update({o["name"].lower(): o["id"] for o in db["owners"]})
    first_owner = db["owners"][0]["id"] if db["owners"] else 0
    tags = {t["num"]: t for t in db["tags"]}
    counters = db["next"]
    recent = db.get("recent") or []

    def next_id(key):
        counters[key] = counters.get(key, 0) + 1
        return counters[key]

    def event(asset_id, kind, text):
        db["events"].append({"id": next_id("event"), "asset_id": asset_id, "date": today, "kind": kind,
                             "text": text, "cost": 0.0, "doc_id": 0, "created": now, "corrects": 0,
                             "corrected": 0})

    def touch(asset_id):
        recent[:] = ([asset_id] + [r for r in recent if r != asset_id])[:30]

    with open(csv_path, encoding="utf-8-sig", newline="") as f:
        first = f.readline()
        f.seek(0)
        sep = "," if first.count(";") < first.count(",") else ";"
        rows = csv.reader(f, delimiter=sep)
        head = {h.strip().lower(): i for i, h in enumerate(next(rows))}

        def col(row, *names):
            for n in names:
                i = head.get(n)
                if i is not None and i < len(row):
                    return row[i].strip()
            return ""

        for row in rows:
            name = col(row, "bezeichnung", "name")
            if not name:
                continue
            d = col(row, "kaufdatum")
            if len(d) == 10 and d[2] == "." and d[5] == ".":
                d = d[6:] + "-" + d[3:5] + "-" + d[0:2]
            p = col(row, "kaufpreis", "preis").removesuffix("€").strip().replace(".", "").replace(",", ".")
            try:
                price = float(p)
            except ValueError:
                price = 0.0
            asset = dict(ASSET_FIELDS)
            asset_id = next_id("asset")
            asset.update({
                "name": name, "maker": col(row, "hersteller"), "model": col(row, "modell"),
                "serial": col(row, "seriennummer", "sn"), "purchase_date": d, "price": price,
                "dealer": col(row, "händler"),
                "owner_id": owners.get(col(row, "eigentümer").lower(), first_owner),
                "notes": col(row, "notizen", "notiz"), "created": now, "updated": now,
                "photos": [], "macs": [], "extra": {},
            })
            db["assets"].append({"id": asset_id, **asset})
            event(asset_id, "status", "Asset angelegt")
            touch(asset_id)
            num = tag_number(col(row, "tag-id"))
            tag = tags.get(num)
            if tag is not None and tag["status"] in ("vorrat", "frei"):
                tag["status"] = "zugewiesen"
                db["assignments"].append({"id": next_id("assignment"), "tag": num, "asset_id": asset_id,
                                          "from": today, "to": "", "end_reason": ""})
                event(asset_id, "marke", "Marke %05d-%d zugewiesen" % (num, luhn("%05d" % num)))
                touch(asset_id)
    db["recent"] = recent
    db["rev"] = db.get("rev", 0) + 1
    db["changed"] = now
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        write_document(db, f)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, out_path)
    print(time.perf_counter() - start)


main()

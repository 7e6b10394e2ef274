#!/usr/bin/python3
# The import anchor: Python reads a CSV asset list with its csv module, turns every row into a
# record (German dates and amounts converted, the owner looked up by name), adds the records to
# a database document and writes it as JSON, flushed to the disk.
# Usage: import_anchor.py <database.json> <list.csv> <output.json>
import csv
import json
import os
import sys


def main():
    db_path, csv_path, out_path = sys.argv[1:4]
    with open(db_path, encoding="utf-8") as f:
        db = json.load(f)
    owners = {o["short"].lower(): o["id"] for o in db["owners"]}
    owners.update({o["name"].lower(): o["id"] for o in db["owners"]})
    next_id = db["next"].get("asset", 0)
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
            next_id += 1
            db["assets"].append({
                "id": next_id, "name": name, "maker": col(row, "hersteller"),
                "model": col(row, "modell"), "serial": col(row, "seriennummer", "sn"),
                "purchase_date": d, "price": price, "dealer": col(row, "händler"),
                "owner_id": owners.get(col(row, "eigentümer").lower(), 1),
                "notes": col(row, "notizen", "notiz"), "status": "aktiv",
            })
    db["next"]["asset"] = next_id
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(db, f, ensure_ascii=False, indent=1)
        f.flush()
        os.fsync(f.fileno())


main()

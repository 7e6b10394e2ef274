// Data sets for the benchmarks: a database of n assets as a user's would look after some years
// (each asset with a tag, its assignment, two journal entries, and now and then a document, a
// loan and an accessory note), written into a data folder; and CSV files for the import. The
// same n always gives the same data, so that runs compare.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "core/tagid.h"
#include "store/db.h"

namespace zarvek::bench {

inline std::string pad2(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A date within the last years, the same for the same i.
inline std::string dateOf(int64_t i) {
  return std::to_string(2016 + i % 9) + "-" + pad2(1 + i % 12) + "-" + pad2(1 + i % 28);
}

// A database of n assets (see the head of this file), normalised.
inline store::DB MakeDB(int64_t n) {
  store::DB db = store::NewDB();
  db.DatasetID = "0123456789abcdef0123456789abcdef";
  db.Changed = "2025-03-14T10:00:00+01:00";
  const char* makers[] = {"Lenovo", "Apple", "Samsung", "Dell", "Anker", "Ubiquiti", "Bosch", "Western Digital"};
  const char* models[] = {"ThinkPad T14 Gen 3", "MacBook Air M2", "Galaxy S23", "Latitude 7440",
                          "PowerCore 20000", "UniFi U6 Pro", "GSR 12V-35", "My Passport 4TB"};
  for (int64_t l = 0; l < 50; l++) {
    store::Location loc;
    loc.ID = db.next("location");
    loc.Name = l < 5 ? "Gebäude " + std::to_string(l + 1) : "Raum " + std::to_string(100 + l);
    loc.ParentID = l < 5 ? 0 : 1 + l % 5;
    db.Locations.push_back(loc);
  }
  for (int64_t p = 0; p < 20; p++) db.Persons.push_back({db.next("person"), "Person " + std::to_string(p), "", ""});
  for (int64_t i = 0; i < n; i++) {
    const std::string when = dateOf(i);
    const std::string stamp = when + "T10:00:00+01:00";
    store::Asset a;
    a.ID = db.next("asset");
    a.TemplateID = 1 + i % 9;
    a.Name = std::string(i % 3 ? "Notebook " : "Ladegerät ") + std::to_string(i) + " Büro";
    a.Maker = makers[i % 8];
    a.Model = models[i % 8];
    a.Serial = "PF3" + std::to_string(1000000 + i * 7);
    a.PurchaseDate = when;
    a.Price = double(49 + (i * 37) % 2400) + 0.99;
    a.Dealer = i % 4 ? "Händler GmbH" : "";
    a.WarrantyEnd = std::to_string(2019 + i % 9) + when.substr(4);
    a.OwnerID = 1 + i % 2;
    a.LocationID = 1 + i % 50;
    a.Status = i % 25 == 0 ? "verkauft" : "aktiv";
    a.StatusDate = when;
    a.Notes = i % 5 ? "" : "Mit Dockingstation und Netzteil; Kratzer am Deckel";
    if (i % 3 == 1) a.MACs = {"a4:bb:6d:" + pad2(i % 100) + ":02:03"};
    a.UsefulLife = i % 2 ? 3 : 0;
    a.Created = stamp;
    a.Updated = stamp;
    db.Assets.push_back(a);

    store::Tag t;
    t.Num = i + 1;
    t.LabelID = 1 + i % 3;
    t.FormatID = 1 + i % 2;
    t.Status = "zugewiesen";
    t.Created = stamp;
    t.EngravedAt = when;
    db.Tags.push_back(t);

    db.Assignments.push_back({db.next("assignment"), t.Num, a.ID, when, "", ""});
    for (int e = 0; e < 2; e++) {
      store::Event ev;
      ev.ID = db.next("event");
      ev.AssetID = a.ID;
      ev.Date = when;
      ev.Kind = e ? "reparatur" : "status";
      ev.Text = e ? "Akku getauscht" : "Angelegt";
      ev.Cost = e ? double(i % 90) : 0;
      ev.Created = stamp;
      db.Events.push_back(ev);
    }
    if (i % 5 == 0) {
      store::DocRef d;
      d.ID = db.next("doc");
      d.AssetID = a.ID;
      d.Kind = "kauf";
      d.DMSID = std::to_string(5000 + i);
      d.Title = "Rechnung " + std::to_string(i);
      d.Date = when;
      db.Docs.push_back(d);
    }
    if (i % 50 == 0) db.Loans.push_back({db.next("loan"), a.ID, 1 + i % 20, when, when, "", ""});
    if (i % 10 == 0) db.Compat.push_back({db.next("compat"), a.ID, "zubehoer", "Netzteil 65 W", "", 0, 39.9});
  }
  db.Settings.NextNumber = n + 1;
  db.normalize();
  return db;
}

// A fresh folder under ZARVEK_BENCH_DIR (default: the system's temporary folder), removed at
// exit, so that the file system judged is the one asked for.
inline std::string BenchRoot() {
  // Never destroyed: the removal at exit runs after the destructors of statics made later.
  static const std::string& root = *new std::string([] {
    const char* env = std::getenv("ZARVEK_BENCH_DIR");
    std::string base = env && *env ? env : std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/zarvek-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    return tmpl;
  }());
  return root;
}

// A data folder holding MakeDB(n) as its database file, made once per n; its path.
inline std::string DataFolder(int64_t n) {
  std::string dir = BenchRoot() + "/data-" + std::to_string(n);
  if (std::filesystem::exists(dir + "/zarvek.json")) return dir;
  std::filesystem::create_directories(dir + "/dateien");
  if (!base::WriteFileAtomic(dir + "/zarvek.json", store::FileJSON(MakeDB(n))).empty()) std::abort();
  return dir;
}

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The floor of every saved change, in seconds: data written to a new file in dir, flushed to
// the disk and renamed over the previous one.
inline double FloorOnce(const std::string& dir, const std::string& data) {
  std::string file = dir + "/floor.json", tmp = file + ".tmp";
  auto t0 = Clock::now();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size()) || ::fsync(fd) != 0) std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), file.c_str()) != 0) std::abort();
  return Seconds(Clock::now() - t0);
}

// As many bytes as the database file of n assets holds: what the floor writes for a save.
inline std::string FileSizedBytes(int64_t n) {
  return std::string(std::filesystem::file_size(DataFolder(n) + "/zarvek.json"), 'x');
}

// A CSV asset list of rows rows as a spreadsheet would give it, with German headings, dates
// and amounts; with tagIDs row i names the stocked tag number i + 1 to assign.
inline std::string ImportCSV(int64_t rows, bool tagIDs) {
  std::string out = "Bezeichnung;Hersteller;Modell;Seriennummer;Kaufdatum;Kaufpreis;Händler;Eigentümer;Notizen";
  if (tagIDs) out += ";Tag-ID";
  out += "\n";
  for (int64_t i = 0; i < rows; i++) {
    std::string d = dateOf(i);
    out += "Gerät " + std::to_string(i) + ";Lenovo;ThinkPad T14;SN" + std::to_string(900000 + i) + ";" +
           d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4) + ";1.299,00 €;Händler GmbH;AGS;" +
           (i % 7 ? "" : "\"Notiz; mit Semikolon\"");
    if (tagIDs) out += ";" + core::FormatTagID(i + 1);
    out += "\n";
  }
  return out;
}

}  // namespace zarvek::bench

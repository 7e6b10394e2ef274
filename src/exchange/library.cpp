#include "exchange/library.h"

#include <set>

#include "base/clock.h"
#include "base/utf8.h"
#include "geo/fixture.h"
#include "store/ops_shared.h"
#include "store/store.h"

namespace zarvek::exchange {
namespace {

// Runs an operation whose refusal the merge skips without a message.
void applyIgnoring(store::DB& db, std::string_view op, const std::string& raw) {
  try {
    db.Apply(op, raw);
  } catch (const store::Error&) {
  }
}

int64_t resultID(const store::OpResult& r) {
  const int64_t* p = std::get_if<int64_t>(&r);
  return p ? *p : 0;
}

// Whether a and b name the same document-management system at the same addresses, so that a
// token for one is meant for the other.
bool sameSystem(const store::DMS& a, const store::DMS& b) {
  return a.Kind == b.Kind && a.BaseURL == b.BaseURL && a.LinkTemplate == b.LinkTemplate &&
         a.InfoTemplate == b.InfoTemplate && a.FileTemplate == b.FileTemplate;
}

// The margin of the engraving rules that settings s have once the store has filled their
// defaults, as every saved change does.
double marginOf(const store::Settings& s) {
  store::DB probe;
  probe.DatasetID = "-";  // no identity needs to be drawn for it
  probe.Settings = s;
  probe.normalize();
  return probe.Settings.Rules.Margin;
}

// The refusal err of the file's format f, naming the format.
store::Error ofFormat(const store::TagFormat& f, const std::string& err) {
  std::string name = base::TrimSpace(f.Name).empty() ? "ohne Namen" : "„" + f.Name + "“";
  return store::Error("Format " + name + ": " + err);
}

// Refuses the file's format f, naming it, where "format.save" would refuse it with margin.
void mustFileFormat(const store::TagFormat& f, double margin) {
  try {
    store::mustFormat(f, margin);
  } catch (const store::Error& e) {
    throw ofFormat(f, e.text);
  }
}

// The refusal of the fixture called name that cannot be built as "fixture.save" checks it, err
// saying why.
store::Error unbuildable(const std::string& name, const std::string& err) {
  return store::Error("Die Vorrichtung „" + name + "“ lässt sich so nicht bauen: " + err);
}

// Refuses the first format of lib that "format.save" would refuse under the rules the merge
// gives (margin), and the first fixture that cannot be built for the format the file gives it:
// what the merge's own checks would refuse once the file's formats are in place, found before
// anything of the file is stored.
void mustBuild(const Library& lib, double margin) {
  for (const store::TagFormat& f : lib.Formats) mustFileFormat(f, margin);
  for (const store::Fixture& ffx : lib.Fixtures) {
    const store::TagFormat* ff = nullptr;
    for (const store::TagFormat& f : lib.Formats)
      if (f.ID == ffx.FormatID) ff = &f;
    if (!ff) continue;  // the merge skips it
    if (std::string err = geo::FixtureBuildError(ffx.Geo, ff->Geo); !err.empty()) throw unbuildable(ffx.Name, err);
  }
}

}  // namespace

std::vector<std::string> applyLibrary(store::DB& db, const std::map<int64_t, int64_t>& logoMap, const Library& lib) {
  std::vector<std::string> warnings;
  // Settings as a whole; tag numbers are never handed out twice. A file without the
  // document-management token keeps the local one only for the same system at the same
  // addresses: sent to a host the file names, it would reach whoever wrote the file.
  if (lib.Settings) {
    const int64_t prevNext = db.Settings.NextNumber;
    const store::DMS prev = db.Settings.DMS;
    db.Settings = *lib.Settings;
    if (db.Settings.NextNumber < prevNext) db.Settings.NextNumber = prevNext;
    if (lib.Settings->DMS.Token.empty()) {
      if (sameSystem(prev, lib.Settings->DMS)) db.Settings.DMS.Token = prev.Token;
      else if (!prev.Token.empty()) warnings.push_back(kTokenDropped);
    }
  }

  for (const store::Label& fl : lib.Labels) {
    bool matched = false;
    for (store::Label& l : db.Labels)
      if (l.Name == fl.Name) {
        l.Locked = fl.Locked;
        matched = true;
      }
    if (!matched) {
      store::Label rec;
      rec.Name = fl.Name;
      rec.Locked = fl.Locked;
      applyIgnoring(db, "label.save", base::json::Marshal(rec));
    }
  }

  // The local fixtures that could not be built before the merge.
  std::set<int64_t> brokenBefore;
  for (const store::Fixture& fx : db.Fixtures)
    if (const store::TagFormat* f = db.Format(fx.FormatID); f && !geo::FixtureBuildError(fx.Geo, f->Geo).empty())
      brokenBefore.insert(fx.ID);

  // Every format of the file is checked as "format.save" checks it, also one that overwrites a
  // local format of its name: what the editor refuses must not come in through a file.
  const double margin = marginOf(db.Settings);
  std::map<int64_t, int64_t> formatMap;  // file format ID -> local format ID
  for (const store::TagFormat& ff : lib.Formats) {
    mustFileFormat(ff, margin);
    store::TagFormat rec = ff;
    rec.FixtureID = 0;
    rec.PhotoID.clear();
    int64_t local = 0;
    for (store::TagFormat& f : db.Formats) {
      if (f.Name != rec.Name) continue;
      store::TagFormat next = rec;
      next.ID = f.ID;
      next.FixtureID = f.FixtureID;
      next.PhotoID = f.PhotoID;
      next.Blanks = f.Blanks;
      f = std::move(next);
      local = f.ID;
    }
    if (local == 0) {
      rec.ID = 0;
      try {
        local = resultID(db.Apply("format.save", base::json::Marshal(rec)));
      } catch (const store::Error& e) {
        throw ofFormat(ff, e.text);  // ends the merge
      }
    }
    formatMap[ff.ID] = local;
  }

  std::map<int64_t, std::string> fromFile;  // local fixture ID -> name of the file's fixture it took
  for (const store::Fixture& ffx : lib.Fixtures) {
    auto m = formatMap.find(ffx.FormatID);
    if (m == formatMap.end()) continue;
    const store::TagFormat* f = db.Format(m->second);
    if (!f || f->FixtureID == 0) continue;
    for (store::Fixture& fx : db.Fixtures)
      if (fx.ID == f->FixtureID) {
        fx.Geo = ffx.Geo;
        fromFile[fx.ID] = ffx.Name;
      }
  }
  // Every fixture of a format the file set can be built: one whose geometry the file set, and
  // one it did not whose format it changed, unless that one could not be built before either (it
  // is left to its own page, as when the format is edited).
  std::set<int64_t> touched;
  for (const auto& [fileID, local] : formatMap) touched.insert(local);
  for (const store::Fixture& fx : db.Fixtures) {
    const store::TagFormat* f = touched.count(fx.FormatID) ? db.Format(fx.FormatID) : nullptr;
    if (!f) continue;
    auto file = fromFile.find(fx.ID);
    if (file == fromFile.end() && brokenBefore.count(fx.ID)) continue;
    if (std::string err = geo::FixtureBuildError(fx.Geo, f->Geo); !err.empty())
      throw unbuildable(file != fromFile.end() ? file->second : fx.Name, err);
  }

  for (const store::LaserParam& fl : lib.LaserParams) {
    store::LaserParam rec = fl;
    rec.ID = 0;
    auto m = formatMap.find(fl.FormatID);
    rec.FormatID = m == formatMap.end() ? 0 : m->second;
    rec.PhotoID.clear();
    applyIgnoring(db, "laser.save", base::json::Marshal(rec));
  }

  for (const store::Template& ft : lib.Templates) {
    bool matched = false;
    for (store::Template& t : db.Templates)
      if (t.Name == ft.Name) {
        t.Fields = ft.Fields;
        t.Drive = ft.Drive;
        matched = true;
      }
    if (!matched) {
      store::Template rec;
      rec.Name = ft.Name;
      rec.Fields = ft.Fields;
      rec.Drive = ft.Drive;
      applyIgnoring(db, "template.save", base::json::Marshal(rec));
    }
  }

  // Owners are never added or renamed here; only their logo follows the imported one.
  for (const store::Owner& fo : lib.Owners) {
    if (fo.LogoID == 0) continue;
    auto m = logoMap.find(fo.LogoID);
    if (m == logoMap.end() || m->second == 0) continue;
    for (store::Owner& o : db.Owners)
      if (o.Short == fo.Short) o.LogoID = m->second;
  }
  return warnings;
}

Library ExportLibrary(store::Store& s) {
  store::DB db = s.Current();
  Library lib;
  lib.Exported = base::Now();
  lib.Settings = db.Settings;
  lib.Settings->DMS.Token.clear();
  lib.Owners = db.Owners;
  lib.Labels = db.Labels;
  lib.Formats = db.Formats;
  lib.Fixtures = db.Fixtures;
  lib.LaserParams = db.LaserParams;
  lib.Templates = db.Templates;
  for (const store::Logo& l : db.Logos) {
    store::FileMeta meta;
    std::string content;
    if (s.ReadFile(l.FileID, meta, content)) continue;  // unreadable logos are left out
    lib.Logos.push_back({l.ID, l.Name, std::move(content)});
  }
  return lib;
}

store::Error ImportLibrary(store::Store& s, const Library& lib, std::vector<std::string>& warnings) {
  // A format or fixture of the file that would be refused refuses the whole file before
  // anything of it is stored.
  try {
    store::Settings settings;
    if (lib.Settings) settings = *lib.Settings;
    else s.Read([&](const store::DB& db) { settings = db.Settings; });
    mustBuild(lib, marginOf(settings));
  } catch (const store::Error& e) {
    return e;
  }
  // The logos' files are stored first (they stay, unused, when the import fails, as an
  // upload's do); their records and the rest of the file then go into one change, so that a
  // failed save takes the whole import back and a retry stores each logo once.
  struct Stored {
    int64_t fileLogoID;
    store::Logo rec;
  };
  std::vector<Stored> logos;
  for (const LibLogo& l : lib.Logos) {
    store::FileMeta meta;
    if (s.AddFile(l.Name + ".svg", "image/svg+xml", l.SVG, meta)) continue;  // skipped
    store::Logo rec;
    rec.Name = l.Name;
    rec.FileID = meta.ID;
    logos.push_back({l.ID, std::move(rec)});
  }
  return s.Update([&](store::DB& db) -> store::Error {
    std::map<int64_t, int64_t> logoMap;
    for (const Stored& l : logos) {
      logoMap[l.fileLogoID] = 0;
      try {
        logoMap[l.fileLogoID] = resultID(db.Apply("logo.save", base::json::Marshal(l.rec)));
      } catch (const store::Error&) {
      }
    }
    warnings = applyLibrary(db, logoMap, lib);
    return {};
  });
}

}  // namespace zarvek::exchange

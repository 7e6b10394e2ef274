// The settings library: settings, owners, labels, tag formats, fixtures, laser parameters,
// templates and logos of one installation in one JSON file, exported as a download and merged
// by name into another installation's database.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zarvek::store {
struct Store;
}

namespace zarvek::exchange {

// A logo as the file carries it: its ID in the exporting database and its SVG text.
struct LibLogo {
  int64_t ID = 0;
  std::string Name, SVG;
};
template <class V>
void fields(V& v, LibLogo& l) {
  v("id", l.ID);
  v("name", l.Name);
  v("svg", l.SVG);
}

struct Library {
  std::string Exported;  // RFC 3339; a file without it is no library
  store::Settings Settings;
  std::vector<store::Owner> Owners;
  std::vector<store::Label> Labels;
  std::vector<store::TagFormat> Formats;
  std::vector<store::Fixture> Fixtures;
  std::vector<store::LaserParam> LaserParams;
  std::vector<store::Template> Templates;
  std::vector<LibLogo> Logos;
};
template <class V>
void fields(V& v, Library& l) {
  v("exported", l.Exported);
  v("settings", l.Settings);
  v("owners", l.Owners);
  v("labels", l.Labels);
  v("formats", l.Formats);
  v("fixtures", l.Fixtures);
  v("laser_params", l.LaserParams);
  v("templates", l.Templates);
  v("logos", l.Logos);
}

// Merges lib into db inside one change of the store: settings replaced (next_number never
// lowered, the local DMS token kept when the file has none), labels, formats and templates
// matched by name, fixtures' geometry taken over, laser parameters added, owners re-pointed to
// imported logos (logoMap: the file's logo IDs to the new local ones). Throws store::Error when
// a new format of the file is refused; the store then rolls the whole merge back.
void applyLibrary(store::DB& db, const std::map<int64_t, int64_t>& logoMap, const Library& lib);

// The library of s's database, stamped now: everything it carries but the document-management
// token; logos whose file cannot be read are left out.
Library ExportLibrary(store::Store& s);

// Merges lib into s: the logos first, each stored and recorded in a change of its own (a logo
// that cannot be stored is skipped), then the rest in one change by applyLibrary. Returns the
// error of that change, which is then rolled back whole.
store::Error ImportLibrary(store::Store& s, const Library& lib);

}  // namespace zarvek::exchange

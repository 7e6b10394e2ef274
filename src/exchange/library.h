// The settings library: settings, owners, labels, tag formats, fixtures, laser parameters,
// templates and logos of one installation in one JSON file, exported as a download and merged
// by name into another installation's database.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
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
  std::optional<store::Settings> Settings;  // absent (or null): the local settings stay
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

// The warning of an import that dropped the local document-management token because the file
// names another system.
inline constexpr const char* kTokenDropped =
    "Das DMS-Token wurde entfernt, weil die Datei ein anderes DMS einträgt – bitte das Token in den "
    "Einstellungen neu eingeben.";

// Merges lib into db inside one change of the store: settings replaced when the file has them
// (next_number never lowered; when the file has no DMS token, the local one is kept only while
// the DMS kind and all its addresses stay the same, else dropped with the warning
// kTokenDropped), labels, formats and templates matched by name, fixtures' geometry taken over,
// laser parameters added, owners re-pointed to imported logos (logoMap: the file's logo IDs to
// the new local ones). Returns the warnings for the user. Throws store::Error, naming the
// format, when a format of the file (new, or overwriting a local one of its name) is one that
// "format.save" refuses, or when a fixture of a format the file sets cannot be built as
// "fixture.save" checks it (the file's own fixtures, and local ones that its formats change,
// unless those could not be built before either), naming the fixture; the store then rolls the
// whole merge back.
std::vector<std::string> applyLibrary(store::DB& db, const std::map<int64_t, int64_t>& logoMap, const Library& lib);

// The library of s's database, stamped now: everything it carries but the document-management
// token; logos whose file cannot be read are left out.
Library ExportLibrary(store::Store& s);

// Merges lib into s: the logos' files are stored first (a logo whose file cannot be stored is
// skipped), then the logo records and the rest in one change by applyLibrary, whose warnings
// go to warnings. Returns the error of that change, which is then taken back whole, logo
// records included (also when its save fails); a format or fixture of the file that the merge
// would refuse refuses the file before anything of it is stored.
store::Error ImportLibrary(store::Store& s, const Library& lib, std::vector<std::string>& warnings);

}  // namespace zarvek::exchange

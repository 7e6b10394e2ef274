// Laying out stored tags for the exports and reports: the code content of a tag, the logo on
// its back, one side of a stored tag, a laser sheet of tags on the slots of their fixture, and
// a sheet as file bytes. Nothing here locks anything but through the store's own reads, or
// changes the database.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/logo.h"
#include "geo/sheet.h"
#include "store/db.h"

namespace zarvek::store {
struct Store;
}

namespace zarvek::exchange {

// The rules in force for format f: its own min_module when above 0, else the settings'; the
// other limits always from the settings.
geo::Rules rulesFor(const store::DB& db, const store::TagFormat& f);

// The geometry of f's fixture (the first fixture record with its fixture_id), else the
// default fixture.
geo::Fixture fixtureFor(const store::DB& db, const store::TagFormat& f);

// An empty sheet the size of the fixture's work area.
geo::Sheet fixtureSheet(const geo::Fixture& fx, std::string title = "");

// The name of the tag's label, "" when it has none.
std::string labelName(const store::DB& db, const store::Tag& t);

// The text of tag number num's DataMatrix code under the settings' code mode.
std::string codeFor(const store::DB& db, int64_t num);

// The attached SVG file id parsed as a logo; nothing when it cannot be read or parsed.
std::optional<geo::Logo> parseLogo(store::Store& s, std::string_view fileID);

// The ID of the logo for the back of tag t (may be null): the tag's own, else its asset's
// owner's, else the first owner's that has one, else the first logo record's; 0 for none.
int64_t logoIDFor(const store::DB& db, const store::Tag* t);

// The parsed logo of logoIDFor; nothing when that names no record or its file does not parse.
std::optional<geo::Logo> logoFor(store::Store& s, const store::DB& db, const store::Tag* t);

// One side of stored tag num ("back" for the back, anything else the front) with its format.
// err is "Marke 00042-2 nicht im Bestand" or "Format der Marke fehlt".
struct TagPlan {
  store::TagFormat format;
  geo::Plan plan;
  std::string err;
};
TagPlan tagPlan(store::Store& s, int64_t num, std::string_view side);

// Empty when format f and fixture fx lie within the ranges their outputs can be built for
// (geo::FormatRangeError, geo::FixtureRangeError); else the German text of the first fault.
std::string geometryError(const geo::Format& f, const geo::Fixture& fx);

// A laser sheet of format formatID: the tags of nums (ascending, repetitions kept; tags that
// are missing or of another format skipped) on the slots of the format's fixture, the slots
// left empty as outlines, and the number of slots. err is "Format nicht gefunden", the text of
// geometryError, or the no-room message.
struct BuiltSheet {
  geo::Sheet sheet;
  std::vector<geo::Placed> empty;
  int64_t slots = 0;
  std::string err;
};
BuiltSheet buildSheet(store::Store& s, int64_t formatID, std::vector<int64_t> nums, std::string_view side);

// A placed plan that holds only f's outline, at `at`: the empty slots and frame tags.
geo::Placed outlineAt(const geo::Format& f, geo::Pt at);

// The sheet as a file: DXF for kind exactly "dxf", else SVG, with the reference contour when
// contour is set.
struct FileBytes {
  std::string data;
  std::string contentType;
  std::string ext;
};
FileBytes sheetBytes(const geo::Sheet& sheet, bool contour, std::string_view kind);

// The plan of one side of the unsaved format f in the format designer: the back with the
// logo record logoID (0: the first logo record whose file parses); the front of the next tag
// number with label (empty: the first label's name).
geo::Plan designerPlan(store::Store& s, const store::TagFormat& f, std::string_view side, std::string_view label,
                       int64_t logoID);

// The test pattern of format f: on a sheet of its fixture's work area, titled "Testmuster " and
// the format's name, the front of one tag per test module size of the settings (tag numbers
// 99999 downwards, the size with a decimal comma as the label) on the first slots. A size whose
// code, tag ID or label would reach out of the tag's usable area (glyphs as drawn, a comma's tail
// included) is left out rather than burnt past the tag; note names those sizes ("" when none is
// left out).
struct TestPattern {
  geo::Sheet sheet;
  std::string note;
};
TestPattern testSheet(const store::DB& db, const store::TagFormat& f);

// The frame of format f: on a sheet of its fixture's work area, titled "Rahmen " and the
// format's name, the outline of the first slot (every slot with all) and the centres of its
// holes as marks.
geo::Sheet frameSheet(const store::DB& db, const store::TagFormat& f, bool all);

}  // namespace zarvek::exchange

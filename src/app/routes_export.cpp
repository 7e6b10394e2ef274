/*
 * Tag, sheet and fixture previews and exports, and the data, CSV and settings exports and imports.
 * Previews take a JSON body and answer JSON with an SVG, reporting errors through fail. Exports
 * take query parameters and answer a download through sendFile, reporting errors as plain text
 * through net::Error. Formats are checked with FormatRangeError or geometryError before anything
 * is drawn. Routes that look up a format or fixture work on a copy of the database from Current(),
 * so the pointers they hold stay valid for the whole request.
 */
#include "app/routes_export.h"


#include "app/reply.h"
#include "base/clock.h"
#include "base/numfmt.h"
#include "core/tagid.h"
#include "exchange/export_data.h"
#include "exchange/import_csv.h"
#include "exchange/library.h"
#include "exchange/names.h"
#include "exchange/tagplan.h"
#include "geo/back.h"
#include "geo/fixture.h"
#include "geo/preview.h"
#include "geo/stl.h"
#include "net/multipart.h"
#include "store/ops_shared.h"
#include "store/store.h"

namespace zarvek::app {

// Standard base64 with '=' padding, used for the photo inside a preview's data URL.
std::string base64(std::string_view data) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve 4 * ((5 + 2) / 3) = 8.
  out.reserve(4 * ((data.size() + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes packed into 24 bits, each 6-bit slice of which picks one character.
    unsigned v = unsigned((unsigned char)data[i]) << 16 | unsigned((unsigned char)data[i + 1]) << 8 |
                 (unsigned char)data[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One or two bytes remain. One byte gives two characters and "=="; two give three characters and
  // "=". So 4 bytes make 4 + 4 = 8 characters ending in "==".
  if (size_t rest = data.size() - i) {
    unsigned v = unsigned((unsigned char)data[i]) << 16 | (rest == 2 ? unsigned((unsigned char)data[i + 1]) << 8 : 0);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += rest == 2 ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

namespace {

using base::parseNums;
using base::queryInt;
using exchange::BuiltSheet;
using exchange::FileBytes;
using exchange::TagPlan;
using exchange::buildSheet;
using exchange::fixtureSheet;
using exchange::outlineAt;
using exchange::sheetBytes;
using exchange::slug;
using exchange::stampMinute;
using exchange::tagPlan;

// A tag side preview request; format is the designer's unsaved format when present.
struct PreviewReq {
  // Num names a stored tag. When Format is present it is previewed instead, with Side, Label and
  // LogoID, and Num is not used.
  int64_t Num = 0;
  std::optional<store::TagFormat> Format;
  std::string Side;
  bool Zones = false;
  std::string Label;
  int64_t LogoID = 0;
  bool Photo = false;
};
template <class V>
void fields(V& v, PreviewReq& r) {
  v("num", r.Num);
  v("format", r.Format);
  v("side", r.Side);
  v("zones", r.Zones);
  v("label", r.Label);
  v("logo_id", r.LogoID);
  v("photo", r.Photo);
}

// The sheet preview's body: a format, the tag numbers to place and a side.
struct SheetReq {
  int64_t FormatID = 0;
  std::vector<int64_t> Nums;
  std::string Side;
};
template <class V>
void fields(V& v, SheetReq& r) {
  v("format_id", r.FormatID);
  v("nums", r.Nums);
  v("side", r.Side);
}

// Any side other than "back" is named as the front in file names.
std::string sideWord(const net::Request& r) { return net::QueryValue(r, "side") == "back" ? "rueckseite" : "vorderseite"; }

// The contour is left out only on an explicit "0".
bool contourOn(const net::Request& r) { return net::QueryValue(r, "contour") != "0"; }

// Gives an absent list as an empty one, so the answer always carries a list.
template <class T>
std::vector<T> listOf(const std::optional<std::vector<T>>& l) {
  return l ? *l : std::vector<T>{};
}

void previewRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  PreviewReq req;
  if (std::string err = readJSON(r, req); !err.empty()) return fail(w, 400, err);
  store::TagFormat format;
  geo::Plan plan;
  // The designer's format is range-checked before its plan is built. A stored tag's plan is looked
  // up first: an unknown tag answers 404, then a format out of range answers 400.
  if (req.Format) {
    format = *req.Format;
    if (std::string err = geo::FormatRangeError(format.Geo); !err.empty()) return fail(w, 400, err);
    plan = exchange::designerPlan(*s, format, req.Side, req.Label, req.LogoID);
  } else {
    TagPlan tp = tagPlan(*s, req.Num, req.Side);
    if (!tp.err.empty()) return fail(w, 404, tp.err);
    if (std::string err = geo::FormatRangeError(tp.format.Geo); !err.empty()) return fail(w, 400, err);
    format = std::move(tp.format);
    plan = std::move(tp.plan);
  }
  std::string photo;
  geo::Rect photoRect;
  // The photo is drawn only when asked for and when the format has both a photo file and its
  // rectangle.
  if (req.Photo && !format.PhotoID.empty() && format.PhotoRect) {
    store::FileMeta meta;
    std::string content;
    // A photo that cannot be read leaves the preview without it rather than failing.
    if (!s->ReadFile(format.PhotoID, meta, content)) {
      // The stored MIME type goes into the data URL as it is, e.g. "data:image/png;base64,...".
      photo = "data:" + meta.Mime + ";base64," + base64(content);
      photoRect = *format.PhotoRect;
    }
  }
  std::string svg = geo::PreviewSVG(plan, req.Zones, photo, photoRect);
  writeJSON(w, 200,
            Reply{{"code", J(plan.Code)},
                  {"module", J(plan.Module)},
                  {"modules", J(plan.Modules)},
                  {"notes", J(listOf(plan.Notes))},
                  {"ok", J(true)},
                  {"svg", J(svg)},
                  {"usable", J(plan.Usable)},
                  {"warnings", J(listOf(plan.Warnings))}});
}

void sheetPreviewRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  SheetReq req;
  readJSON(r, req);  // used as far as it could be read
  // buildSheet reports every problem through b.err, which answers 400.
  BuiltSheet b = buildSheet(*s, req.FormatID, req.Nums, req.Side);
  if (!b.err.empty()) return fail(w, 400, b.err);
  // placed is the number of tags on the sheet; slots comes from the builder.
  writeJSON(w, 200,
            Reply{{"ok", J(true)},
                  {"placed", J(int64_t(b.sheet.Tags.size()))},
                  {"slots", J(b.slots)},
                  {"svg", J(geo::SheetPreviewSVG(b.sheet, b.empty))},
                  {"work_h", J(b.sheet.H)},
                  {"work_w", J(b.sheet.W)}});
}

void sheetExportRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  // The same build as the preview, but with format, nums and side taken from the query.
  BuiltSheet b = buildSheet(*s, queryInt(net::QueryValue(r, "format")), parseNums(net::QueryValue(r, "nums")),
                            net::QueryValue(r, "side"));
  if (!b.err.empty()) return net::Error(w, b.err, 400);
  FileBytes f = sheetBytes(b.sheet, contourOn(r), net::QueryValue(r, "fmt"));
  // The name follows "bogen-<title slug>-<side word>-<minute stamp>.<ext>"; extension and content
  // type come from sheetBytes for the fmt parameter.
  sendFile(w, "bogen-" + slug(b.sheet.Title) + "-" + sideWord(r) + "-" + stampMinute() + "." + f.ext, f.contentType,
           f.data);
}

void tagExportRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  int64_t num = queryInt(net::QueryValue(r, "num"));
  TagPlan tp = tagPlan(*s, num, net::QueryValue(r, "side"));
  if (!tp.err.empty()) return net::Error(w, tp.err, 404);
  if (std::string err = geo::FormatRangeError(tp.format.Geo); !err.empty()) return net::Error(w, err, 400);
  // The formatted ID serves both as the sheet title ("Marke <id>") and in the file name.
  std::string id = core::FormatTagID(num);
  FileBytes f = sheetBytes(geo::Single(tp.plan, "Marke " + id), contourOn(r), net::QueryValue(r, "fmt"));
  sendFile(w, "marke-" + id + "-" + sideWord(r) + "." + f.ext, f.contentType, f.data);
}

void testExportRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  // A copy of the database, so f points into a local that lives until the answer is sent.
  store::DB db = s->Current();
  const store::TagFormat* f = db.Format(queryInt(net::QueryValue(r, "format")));
  if (!f) return net::Error(w, "Format nicht gefunden", 404);
  // The format's geometry is checked against the fixture exchange::fixtureFor chooses for it.
  if (std::string err = exchange::geometryError(f->Geo, exchange::fixtureFor(db, *f)); !err.empty())
    return net::Error(w, err, 400);
  exchange::TestPattern test = exchange::testSheet(db, *f);
  FileBytes out = sheetBytes(test.sheet, true, net::QueryValue(r, "fmt"));
  // The sizes left out, percent-encoded UTF-8 as a header carries it.
  if (!test.note.empty()) w.header.set("X-Zarvek-Hinweis", urlEscape(test.note));
  // The test sheet is always drawn with its contour.
  sendFile(w, "testmuster-" + slug(f->Name) + "." + out.ext, out.contentType, out.data);
}

void frameExportRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  store::DB db = s->Current();
  const store::TagFormat* f = db.Format(queryInt(net::QueryValue(r, "format")));
  if (!f) return net::Error(w, "Format nicht gefunden", 404);
  if (std::string err = exchange::geometryError(f->Geo, exchange::fixtureFor(db, *f)); !err.empty())
    return net::Error(w, err, 400);
  // all=1 is passed to frameSheet; the contour is always on.
  FileBytes out = sheetBytes(exchange::frameSheet(db, *f, net::QueryValue(r, "all") == "1"), true,
                             net::QueryValue(r, "fmt"));
  sendFile(w, "rahmen-" + slug(f->Name) + "." + out.ext, out.contentType, out.data);
}

void fixtureExportRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  store::DB db = s->Current();
  int64_t id = queryInt(net::QueryValue(r, "id"));
  const store::Fixture* fx = nullptr;
  // The fixture is found by a linear scan; a missing or unknown id gives 404.
  for (const store::Fixture& x : db.Fixtures)
    if (x.ID == id) {
      fx = &x;
      break;
    }
  if (!fx) return net::Error(w, "Vorrichtung nicht gefunden", 404);
  // The fixture's format can be absent from the copy, which answers 404.
  const store::TagFormat* f = db.Format(fx->FormatID);
  if (!f) return net::Error(w, "Format der Vorrichtung fehlt", 404);
  if (std::string err = exchange::geometryError(f->Geo, fx->Geo); !err.empty()) return net::Error(w, err, 400);
  // Settings stored before they were checked get their German message, not a broken model.
  if (std::string err = geo::FixtureBuildError(fx->Geo, f->Geo); !err.empty()) return net::Error(w, err, 400);
  std::string base = "vorrichtung-" + slug(f->Name);
  std::string kind = net::QueryValue(r, "fmt");
  // "stl" and "scad" are built directly from the fixture and format geometry; any other fmt, empty
  // included, goes through sheetBytes like the other sheet exports.
  if (kind == "stl") return sendFile(w, base + ".stl", "model/stl", geo::FixtureSTL(fx->Geo, f->Geo));
  if (kind == "scad")
    return sendFile(w, base + ".scad", "text/plain; charset=utf-8", geo::FixtureSCAD(fx->Geo, f->Geo));
  FileBytes out = sheetBytes(geo::FixtureSheet(fx->Geo, f->Geo), true, kind);
  sendFile(w, base + "." + out.ext, out.contentType, out.data);
}

void fixturePreviewRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  store::Fixture req;
  readJSON(r, req);  // used as far as it could be read
  // The draft is checked against a copy of the current database, not saved.
  store::DB db = s->Current();
  const store::TagFormat* f = db.Format(req.FormatID);
  if (!f) return fail(w, 404, "Format nicht gefunden");
  if (std::string err = exchange::geometryError(f->Geo, req.Geo); !err.empty()) return fail(w, 400, err);
  // The preview says what saving the draft would say, before the user saves it.
  try {
    // mustFixture reports a problem by throwing store::Error, which becomes a 400 with its text;
    // other exceptions are not caught here.
    store::mustFixture(db, req);
  } catch (const store::Error& e) {
    return fail(w, 400, e.text);
  }
  // Each slot becomes an outline of the format at that point, drawn as an empty place on the
  // fixture's sheet.
  std::vector<geo::Pt> slots = geo::Slots(req.Geo, f->Geo);
  geo::Sheet sheet = fixtureSheet(req.Geo);
  std::vector<geo::Placed> free;
  for (const geo::Pt& p : slots) free.push_back(outlineAt(f->Geo, p));
  writeJSON(w, 200,
            Reply{{"ok", J(true)}, {"slots", J(int64_t(slots.size()))}, {"svg", J(geo::SheetPreviewSVG(sheet, free))}});
}

void dataJSONRoute(App& a, net::Answer& w, net::Request&) {
  // Store, not need: while locked this download answers 423 with a plain German text.
  auto s = Store(a);
  if (!s) return net::Error(w, "Bestand gesperrt", 423);
  store::Store::SharedDoc doc = s->JSONShared();  // the store's text itself: indented without a copy first
  // Indented by two spaces; the date of the day goes into the file name.
  std::string text = exchange::indentJSON(*doc.json, "  ");
  sendOwnedFile(w, "zarvek-bestand-" + base::Today() + ".json", "application/json", std::move(text));
}

void csvRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = Store(a);
  if (!s) return net::Error(w, "Bestand gesperrt", 423);
  std::string what = net::QueryValue(r, "what"), out;
  // Any error from exportCSV becomes "Unbekannte Liste". The what parameter reaches the file name
  // only after exportCSV has accepted it.
  if (!exchange::exportCSV(*s->Shared(), what, out).empty()) return net::Error(w, "Unbekannte Liste", 400);
  sendOwnedFile(w, "zarvek-" + what + "-" + base::Today() + ".csv", "text/csv; charset=utf-8", std::move(out));
}

// The form file "file" into data: "" or the German refusal. As with a form parsed whole, the
// request must hold such a file part and the form must be intact to its end; a cut or broken
// upload is no file rather than a shortened table, and a file over exchange::kMaxImportBytes is
// refused whole rather than cut.
std::string formFile(net::Request& r, std::string& data) {
  // Every part is walked to the end of the form, but only the first "file" part with a file name
  // is read, in 64 KiB pieces; a read error anywhere refuses it as no file.
  const std::string noFile = "Keine Datei erhalten.";
  net::MultipartReader mr;
  if (!net::NewMultipartReader(r, mr).empty()) return noFile;
  net::Part p;
  std::string err;
  bool found = false;
  while (net::NextPart(mr, p, err)) {  // moving on skips the rest of a part
    if (found || p.formName != "file" || p.fileName.empty()) continue;
    found = true;
    char buf[65536];
    while (true) {
      size_t n = net::ReadPart(mr, buf, sizeof buf, err);
      if (!err.empty()) return noFile;
      if (n == 0) break;
      // The size is checked before each append, so a file one piece over the limit is refused
      // whole and nothing is kept.
      if (int64_t(data.size() + n) > exchange::kMaxImportBytes) return "Datei zu groß (höchstens 32 MB).";
      data.append(buf, n);
    }
  }
  // err here is what ended the walk through the parts; a non-empty err means the form was broken,
  // which refuses even a file that was read whole.
  return found && err.empty() ? "" : noFile;
}

void importCSVRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  std::string data;
  if (std::string err = formFile(r, data); !err.empty()) return fail(w, 400, err);
  exchange::ImportResult res;
  // Import problems answer 400 with the importer's text; warnings come back with the count.
  if (store::Error err = exchange::ImportCSV(*s, data, res)) return fail(w, 400, err.text);
  writeJSON(w, 200, Reply{{"count", J(res.count)}, {"ok", J(true)}, {"warnings", J(res.warnings)}});
}

void libraryExportRoute(App& a, net::Answer& w, net::Request&) {
  auto s = need(a, w);
  if (!s) return;
  // The settings library is written indented by two spaces, with the date of the day in the file
  // name.
  sendFile(w, "zarvek-einstellungen-" + base::Today() + ".json", "application/json",
           base::json::MarshalIndent(exchange::ExportLibrary(*s), "  "));
}

void libraryImportRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  exchange::Library lib;
  // A body that cannot be read, or that has no Exported value, is not taken as a settings file.
  if (!readJSON(r, lib).empty() || lib.Exported.empty()) return fail(w, 400, "Keine Zarvek-Einstellungsdatei.");
  std::vector<std::string> warnings;
  if (store::Error err = exchange::ImportLibrary(*s, lib, warnings)) return fail(w, 400, err.text);
  writeJSON(w, 200, Reply{{"ok", J(true)}, {"warnings", J(warnings)}});
}

}  // namespace

void exportRoutes(App& a, net::Router& m) {
  // One table row per route: its pattern and handler.
  struct Entry {
    const char* pattern;
    AppRoute fn;
  };
  static constexpr Entry kRoutes[] = {
      {"POST /api/preview", previewRoute},
      {"POST /api/preview/sheet", sheetPreviewRoute},
      {"GET /api/export/sheet", sheetExportRoute},
      {"GET /api/export/tag", tagExportRoute},
      {"GET /api/export/test", testExportRoute},
      {"GET /api/export/frame", frameExportRoute},
      {"GET /api/export/fixture", fixtureExportRoute},
      {"POST /api/preview/fixture", fixturePreviewRoute},
      {"GET /api/export/data.json", dataJSONRoute},
      {"GET /api/export/csv", csvRoute},
      {"POST /api/import/csv", importCSVRoute},
      {"GET /api/export/library.json", libraryExportRoute},
      {"POST /api/import/library", libraryImportRoute},
  };
  // Registers the routes in the order of the table.
  for (const Entry& e : kRoutes) handle(a, m, e.pattern, e.fn);
}

}  // namespace zarvek::app

// The preview and laser download routes over HTTP, their files judged by xmllint, ezdxf,
// admesh and OpenSCAD.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/routes_export.h"
#include "base/clock.h"
#include "base/numfmt.h"
#include "core/tagid.h"
#include "exchange/names.h"
#include "exchange/tagplan.h"
#include "exports_fixture.h"
#include "geo/back.h"
#include "geo/fixture.h"
#include "geo/layout.h"
#include "geo/logo.h"
#include "geo/preview.h"
#include "geo/usable.h"

namespace zarvek::app {
namespace {

using testing::ExportServer;
using testing::tag;
using testing::kEmptySVG;
using testing::kSquareSVG;
using testing::run;
using testing::TempDir;
using exchange::BuiltSheet;
using exchange::buildSheet;
using exchange::codeFor;
using exchange::outlineAt;
using exchange::rulesFor;
using exchange::stampMinute;
using exchange::tagPlan;

// The preview routes' JSON answer as the tests read it: -1 marks a number the answer did not
// carry, and warnings and notes are optional so a test can tell whether the lists were present.
struct PreviewReply {
  bool ok = false;
  std::string error, svg;
  std::optional<std::vector<std::string>> warnings, notes;
  double module = -1;
  int64_t modules = -1, slots = -1, placed = -1;
  geo::Rect usable, code;
  double work_w = -1, work_h = -1;
};
template <class V>
void fields(V& v, PreviewReply& r) {
  v("ok", r.ok);
  v("error", r.error);
  v("svg", r.svg);
  v("warnings", r.warnings);
  v("notes", r.notes);
  v("module", r.module);
  v("modules", r.modules);
  v("slots", r.slots);
  v("placed", r.placed);
  v("usable", r.usable);
  v("code", r.code);
  v("work_w", r.work_w);
  v("work_h", r.work_h);
}

// Decodes a served preview answer; a decode error or a content type other than JSON fails the
// test, and what was read is still returned.
PreviewReply reply(const testing::Served& s) {
  PreviewReply r;
  EXPECT_EQ(base::json::Unmarshal(s.ans.body, r), "") << s.ans.body;
  EXPECT_EQ(s.header("Content-Type"), "application/json; charset=utf-8");
  return r;
}

// Summarises a DXF file with ezdxf: audit errors and entities per layer.
const char* kDXFCheck = R"py(
import sys, collections, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
count = collections.Counter(e.dxftype() + "@" + e.dxf.layer for e in doc.modelspace())
print("errors=%d" % len(auditor.errors), " ".join("%s=%d" % kv for kv in sorted(count.items())))
)py";

// External checkers sharing one temporary folder: dxf() runs the ezdxf script and returns its line
// "errors=N TYPE@LAYER=count …", svgValid() runs xmllint.
struct Tools {
  TempDir dir{"export-tools"};
  // The script is written once when Tools is built; each check rewrites f.dxf or f.svg in the same
  // folder.
  std::string dxfScript = dir.write("check.py", kDXFCheck);
  std::string dxf(const std::string& data) {
    auto r = run({"/usr/bin/python3", dxfScript, dir.write("f.dxf", data)}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  void svgValid(const std::string& data) {
    // --noout prints nothing for a well-formed file and --nonet stops xmllint from fetching over
    // the network, so the output must be empty.
    auto r = run({"xmllint", "--noout", "--nonet", dir.write("f.svg", data)}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
  }
};

struct ExportRoutes : ::testing::Test {
  // Each test gets an ExportServer named export-routes serving exportRoutes over its store s.st.
  ExportServer s{"export-routes", exportRoutes};
  Tools tools;
  store::DB db() { return s.st->Current(); }
};

TEST(Base64, StandardAlphabetWithPadding) {
  struct {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
               {"\xfb\xef", "++8="}};
  // The cases cover every padding length; the 3-byte input holding a NUL needs the length-taking
  // string constructor, and the last case checks that + is used, not -.
  for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.want) << c.in;
}

TEST_F(ExportRoutes, DesignerPreviewOfAnUnsavedFormat) {
  // The first logo's file is an empty SVG that does not parse; the second, a square, does.
  int64_t broken = s.addLogo("leer", kEmptySVG);
  s.addLogo("quadrat", kSquareSVG);
  // NextNumber 123 is the number a front preview shows when no tag is named.
  s.change([](store::DB& db) { db.Settings.NextNumber = 123; });
  store::DB d = db();
  // A copy of the first stored format, renamed and widened, sent as an unsaved format in the
  // request body.
  store::TagFormat f = d.Formats[0];
  f.Name = "Entwurf";
  f.Geo.W = 25;
  std::string fj = base::json::Marshal(f);
  geo::Logo square = geo::ParseLogo(kSquareSVG).logo;

  // Back with logo_id 0: the first logo record whose file parses.
  PreviewReply r = reply(s.post("/api/preview", "{\"format\":" + fj + ",\"side\":\"back\",\"zones\":true}"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.svg, geo::PreviewSVG(geo::BackPlan(&square, rulesFor(d, f), f.Geo), true, "", {}));
  // #2B2F33 is in the answer when the square logo is drawn; its absence below shows no logo.
  EXPECT_NE(r.svg.find("#2B2F33"), std::string::npos);
  // A named logo that does not parse: no logo, no fallback.
  r = reply(s.post("/api/preview", "{\"format\":" + fj + ",\"side\":\"back\",\"logo_id\":" + std::to_string(broken) + "}"));
  // Naming the broken logo by id draws no logo at all; the square is not put in its place.
  EXPECT_EQ(r.svg.find("#2B2F33"), std::string::npos);
  // Its notes say why, for the format shows a logo on its back.
  ASSERT_TRUE(f.Geo.BackLogo);
  // The note is the fixed prefix followed by geo::errLogoNoShapes.
  EXPECT_EQ(r.notes, (std::vector<std::string>{"Logo nicht verwendet: " + std::string(geo::errLogoNoShapes)}));

  // Front: the next number and the first label, or the label asked for.
  const std::string id = core::FormatTagID(123);
  // The expected front: tag id from 123, code text KRV plus that id, label WORK and module 0.
  geo::Plan front = geo::FrontPlan(f.Geo, "KRV" + id, id, "WORK", rulesFor(d, f), 0);
  auto served = s.post("/api/preview", "{\"format\":" + fj + "}");
  r = reply(served);
  EXPECT_EQ(r.svg, geo::PreviewSVG(front, false, "", {}));
  // module, modules, usable and code must equal the values of the locally built plan.
  EXPECT_EQ(r.module, front.Module);
  EXPECT_EQ(r.modules, front.Modules);
  EXPECT_EQ(r.usable, front.Usable);
  EXPECT_EQ(r.code, front.Code);
  // Lists are never null.
  ASSERT_TRUE(r.warnings && r.notes);
  // When the plan holds no warnings, the answer still writes an empty array rather than leaving it
  // out.
  if (!front.Warnings) {
    EXPECT_NE(served.ans.body.find("\"warnings\":[]"), std::string::npos);
  }
  if (!front.Notes) {
    EXPECT_NE(served.ans.body.find("\"notes\":[]"), std::string::npos);
  }
  // A label in the request replaces WORK on the front.
  r = reply(s.post("/api/preview", "{\"format\":" + fj + ",\"label\":\"XY\"}"));
  EXPECT_EQ(r.svg, geo::PreviewSVG(geo::FrontPlan(f.Geo, "KRV" + id, id, "XY", rulesFor(d, f), 0), false, "", {}));
}

TEST_F(ExportRoutes, PreviewOfAStoredTagWithItsPhoto) {
  // addFile returns the id used as PhotoID of both formats.
  std::string photo = s.addFile("rohling.png", "image/png", "PNGDATA");
  s.change([&](store::DB& db) {
    db.Tags = {tag(42), tag(43, 2)};
    db.Formats[0].PhotoID = photo;
    db.Formats[0].PhotoRect = geo::Rect{-15, -20, 15, 20};
    db.Formats[1].PhotoID = photo;  // no rectangle
  });
  PreviewReply r = reply(s.post("/api/preview", "{\"num\":42,\"photo\":true,\"zones\":true}"));
  EXPECT_TRUE(r.ok);
  // The photo is embedded as a data URL carrying the file's bytes in base64 under its stored MIME
  // type.
  EXPECT_NE(r.svg.find("href=\"data:image/png;base64,UE5HREFUQQ==\""), std::string::npos) << r.svg;
  // The rectangle passed to PreviewSVG is the format's PhotoRect.
  EXPECT_EQ(r.svg, geo::PreviewSVG(tagPlan(*s.st, 42, "").plan, true, "data:image/png;base64,UE5HREFUQQ==",
                                   geo::Rect{-15, -20, 15, 20}));
  // No <image> is drawn for tag 43; of the two formats only Formats[0] has a PhotoRect.
  r = reply(s.post("/api/preview", "{\"num\":43,\"photo\":true}"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.svg.find("<image"), std::string::npos);
  // photo false leaves the image out even for tag 42.
  r = reply(s.post("/api/preview", "{\"num\":42,\"photo\":false}"));
  EXPECT_EQ(r.svg.find("<image"), std::string::npos);

  // A number with no tag gives 404 naming its formatted id.
  auto missing = s.post("/api/preview", "{\"num\":41}");
  EXPECT_EQ(missing.ans.status, 404);
  EXPECT_EQ(missing.ans.body, "{\"error\":\"Marke 00041-4 nicht im Bestand\",\"ok\":false}\n");
  // An empty body is read as num 0 and gets the same kind of 404.
  EXPECT_EQ(s.request("POST", "/api/preview").ans.body, "{\"error\":\"Marke 00000-0 nicht im Bestand\",\"ok\":false}\n");
  // Unparseable JSON is 400, not 404.
  auto bad = s.post("/api/preview", "{kein json");
  EXPECT_EQ(bad.ans.status, 400);
  EXPECT_EQ(bad.ans.body, "{\"error\":\"Ungültige Anfrage\",\"ok\":false}\n");
}

TEST_F(ExportRoutes, SheetPreview) {
  s.change([](store::DB& db) { db.Tags = {tag(1), tag(2), tag(3, 2)}; });
  store::DB d = db();
  size_t slots = geo::Slots(d.Fixtures[0].Geo, d.Formats[0].Geo).size();
  // Of 2, 1, 3 and 77 only two tags are placed, and the sheet equals one built from {1, 2}, so the
  // order in nums does not change it.
  PreviewReply r = reply(s.post("/api/preview/sheet", "{\"format_id\":1,\"nums\":[2,1,3,77],\"side\":\"back\"}"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.placed, 2);
  EXPECT_EQ(r.slots, int64_t(slots));
  // The work area here is 150 × 150.
  EXPECT_EQ(r.work_w, 150);
  EXPECT_EQ(r.work_h, 150);
  BuiltSheet b = buildSheet(*s.st, 1, {1, 2}, "back");
  EXPECT_EQ(r.svg, geo::SheetPreviewSVG(b.sheet, b.empty));
  // A body that is not JSON is used as far as it was read: format 0.
  auto bad = s.post("/api/preview/sheet", "nums");
  EXPECT_EQ(bad.ans.status, 400);
  EXPECT_EQ(bad.ans.body, "{\"error\":\"Format nicht gefunden\",\"ok\":false}\n");
  // A wrong type leaves that field alone and the rest is still read.
  r = reply(s.post("/api/preview/sheet", "{\"format_id\":1,\"nums\":\"1,2\"}"));
  // nums given as a string is not a list; it stays empty and nothing is placed.
  EXPECT_EQ(r.placed, 0);
}

TEST_F(ExportRoutes, SheetDownloads) {
  s.change([](store::DB& db) { db.Tags = {tag(1), tag(2)}; });
  // A fixed clock makes stampMinute and the download's file name agree; SetClock(nullptr) restores
  // the clock after the request.
  base::SetClock([] { return base::TimePoint(std::chrono::seconds(1709993100)); });
  const std::string stamp = stampMinute();
  // side=BACK is not read as back: the name says vorderseite and the body equals a sheet built
  // with side "". The x in nums is dropped.
  auto svg = s.get("/api/export/sheet?format=1&nums=2,1,x&side=BACK");
  base::SetClock(nullptr);
  EXPECT_EQ(svg.ans.status, 200);
  EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg.header("Cache-Control"), "no-store");
  std::string name = "bogen-Dogtag-35x19_5-vorderseite-" + stamp + ".svg";
  // The name appears twice, plain and as filename*=UTF-8'', with the same text.
  EXPECT_EQ(svg.header("Content-Disposition"), "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);
  EXPECT_EQ(svg.ans.body, geo::SVG(buildSheet(*s.st, 1, {1, 2}, "").sheet, true));
  tools.svgValid(svg.ans.body);
  EXPECT_NE(svg.ans.body.find("Referenzkontur"), std::string::npos);
  // contour=false still keeps the contour; only contour=0 leaves it out.
  EXPECT_NE(s.get("/api/export/sheet?format=1&nums=1&contour=false").ans.body.find("Referenzkontur"), std::string::npos);
  EXPECT_EQ(s.get("/api/export/sheet?format=1&nums=1&contour=0").ans.body.find("Referenzkontur"), std::string::npos);

  auto dxf = s.get("/api/export/sheet?format=1&nums=1,2&side=back&fmt=dxf");
  EXPECT_EQ(dxf.header("Content-Type"), "application/dxf");
  EXPECT_NE(dxf.header("Content-Disposition").find("-rueckseite-"), std::string::npos);
  // The quoted name ends in .dxf: ".dxf\"" sits 4 characters before the "\"; " that closes the
  // filename.
  EXPECT_EQ(dxf.header("Content-Disposition").find(".dxf\""), dxf.header("Content-Disposition").find("\"; ") - 4);
  std::string summary = tools.dxf(dxf.ans.body);
  EXPECT_EQ(summary.substr(0, 9), "errors=0 ");
  // One KONTUR polyline per tag, 2 for nums 1,2.
  EXPECT_NE(summary.find("POLYLINE@KONTUR=2"), std::string::npos) << summary;

  auto missing = s.get("/api/export/sheet?format=9&nums=1");
  EXPECT_EQ(missing.ans.status, 400);
  // Download routes answer errors as plain text with a newline, not JSON; a missing format here is
  // 400.
  EXPECT_EQ(missing.ans.body, "Format nicht gefunden\n");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(ExportRoutes, TagDownload) {
  s.change([](store::DB& db) { db.Tags = {tag(1)}; });
  const std::string id = core::FormatTagID(1);
  auto svg = s.get("/api/export/tag?num=1");
  EXPECT_EQ(svg.ans.status, 200);
  EXPECT_NE(svg.header("Content-Disposition").find("filename=\"marke-" + id + "-vorderseite.svg\""), std::string::npos);
  EXPECT_EQ(svg.ans.body, geo::SVG(geo::Single(tagPlan(*s.st, 1, "").plan, "Marke " + id), true));
  tools.svgValid(svg.ans.body);
  auto dxf = s.get("/api/export/tag?num=1&side=back&fmt=dxf&contour=0");
  EXPECT_NE(dxf.header("Content-Disposition").find("filename=\"marke-" + id + "-rueckseite.dxf\""), std::string::npos);
  EXPECT_EQ(tools.dxf(dxf.ans.body).substr(0, 8), "errors=0");
  EXPECT_EQ(dxf.ans.body.find("KONTUR\n10"), std::string::npos);  // no contour entity
  // Text, empty, negative and too large numbers all give 404; the expected message formats
  // whatever base::queryInt makes of q.
  for (std::string q : {"abc", "", "-5", "99999999999999999999"}) {
    auto bad = s.get("/api/export/tag?num=" + q);
    EXPECT_EQ(bad.ans.status, 404) << q;
    EXPECT_EQ(bad.ans.body, "Marke " + core::FormatTagID(base::queryInt(q)) + " nicht im Bestand\n") << q;
  }
}

TEST_F(ExportRoutes, TestPatternAndFrame) {
  s.change([](store::DB& db) {
    // Six module sizes against 2 × 2 = 4 slots: only the first four sizes are drawn.
    db.Settings.TestModules = {0.3, 0.35, 0.4, 0.45, 0.5, 0.6};
    db.Fixtures[0].Geo.Cols = 2;
    db.Fixtures[0].Geo.Rows = 2;
  });
  store::DB d = db();
  const store::TagFormat& f = d.Formats[0];
  std::vector<geo::Pt> slots = geo::Slots(d.Fixtures[0].Geo, f.Geo);
  ASSERT_EQ(slots.size(), 4u);
  geo::Sheet want;
  want.W = want.H = 150;
  want.Title = "Testmuster " + f.Name;
  const char* labels[] = {"0,30", "0,35", "0,40", "0,45"};
  for (int i = 0; i < 4; i++) {
    // Test tags count down from 99999, one per slot, each labelled with its size written with a
    // decimal comma.
    int64_t num = 99999 - i;
    want.Tags.push_back({geo::FrontPlan(f.Geo, codeFor(d, num), core::FormatTagID(num), labels[i], rulesFor(d, f),
                                        d.Settings.TestModules[i]),
                         slots[i], ""});
  }
  auto test = s.get("/api/export/test?format=1");
  EXPECT_EQ(test.ans.body, geo::SVG(want, true));
  EXPECT_NE(test.header("Content-Disposition").find("filename=\"testmuster-Dogtag-35x19_5.svg\""), std::string::npos);
  tools.svgValid(test.ans.body);
  auto testDXF = s.get("/api/export/test?format=1&fmt=dxf");
  EXPECT_EQ(testDXF.ans.body, geo::DXF(want, true));
  // Four contours, one per slot.
  EXPECT_NE(tools.dxf(testDXF.ans.body).find("POLYLINE@KONTUR=4"), std::string::npos);

  // The frame: one outline and a cross per hole at the first slot, or at every slot.
  geo::Pt hole = geo::HoleCenter(f.Geo, f.Geo.Holes.at(0));
  auto frame = s.get("/api/export/frame?format=1&fmt=dxf");
  EXPECT_NE(frame.header("Content-Disposition").find("filename=\"rahmen-Dogtag-35x19_5.dxf\""), std::string::npos);
  // The default frame uses only the first slot: 1 contour and 2 hole polylines.
  EXPECT_EQ(tools.dxf(frame.ans.body), "errors=0 POLYLINE@BOHRUNG=2 POLYLINE@KONTUR=1\n");
  auto all = s.get("/api/export/frame?format=1&all=1&fmt=dxf");
  // all=1 repeats that at all 4 slots: 4 contours and 8 hole polylines.
  EXPECT_EQ(tools.dxf(all.ans.body), "errors=0 POLYLINE@BOHRUNG=8 POLYLINE@KONTUR=4\n");
  // all=true does not count as all: the SVG equals the one-slot frame built below.
  auto frameSVG = s.get("/api/export/frame?format=1&all=true");
  tools.svgValid(frameSVG.ans.body);
  geo::Sheet one;
  one.W = one.H = 150;
  one.Title = "Rahmen " + f.Name;
  one.Tags.push_back(outlineAt(f.Geo, slots[0]));
  // The mark is the hole centre moved by the slot's position.
  one.Marks.push_back({hole.X + slots[0].X, hole.Y + slots[0].Y});
  EXPECT_EQ(frameSVG.ans.body, geo::SVG(one, true));

  // No slot: the frame is still delivered, empty.
  s.change([](store::DB& db) { db.Fixtures[0].Geo = {20, 20, 6, 8, 0, 0, 4, 0, 0.15}; });
  auto empty = s.get("/api/export/frame?format=1&all=1&fmt=dxf");
  EXPECT_EQ(empty.ans.status, 200);
  // "errors=0 " with nothing after it means the file has no entities.
  EXPECT_EQ(tools.dxf(empty.ans.body), "errors=0 \n");
  // Unlike the sheet download, test and frame answer 404 for a missing or non-numeric format.
  for (const char* path : {"/api/export/test?format=5", "/api/export/frame?format=x"}) {
    auto missing = s.get(path);
    EXPECT_EQ(missing.ans.status, 404);
    EXPECT_EQ(missing.ans.body, "Format nicht gefunden\n");
  }
}

// The closed polygons of the paths of one layer of a sheet's SVG ("M x y L x y ... Z" runs).
std::vector<std::vector<geo::Pt>> layerPolygons(const std::string& svg, const std::string& layer) {
  std::vector<std::vector<geo::Pt>> out;
  // Only the first group with that id is read; a missing layer gives no polygons.
  size_t at = svg.find("<g id=\"" + layer + "\"");
  if (at == std::string::npos) return out;
  size_t end = svg.find("</g>", at);
  // Walks each d attribute until the group's end; when find runs out it returns npos, which lies
  // past end and stops the loop.
  for (size_t d = svg.find(" d=\"", at); d < end; d = svg.find(" d=\"", d)) {
    d += 4;
    std::string text = svg.substr(d, svg.find('"', d) - d);
    for (size_t i = 0; i < text.size();) {
      char c = text[i++];
      // Each M opens a new polygon and both M and L add the two numbers after them; Z and spaces
      // are passed over.
      if (c == 'M') out.emplace_back();
      if (c != 'M' && c != 'L') continue;
      char* next = nullptr;
      double x = std::strtod(text.c_str() + i, &next);
      double y = std::strtod(next, &next);
      out.back().push_back({x, y});
      // Resumes just after the second number strtod read.
      i = size_t(next - text.c_str());
    }
  }
  return out;
}

// The percent-encoded note of a download.
std::string noteOf(const testing::Served& s) {
  std::string raw = s.header("X-Zarvek-Hinweis"), out;
  for (size_t i = 0; i < raw.size(); i++) {
    // A % with fewer than two characters after it is copied as it is; otherwise its two hex digits
    // become one byte, so multi-byte UTF-8 letters are rebuilt byte by byte.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// In URL mode the codes of the smallest built-in format grow past its edges at the test module
// sizes: those sizes are left out and named in the answer's note, and nothing engraved lies
// outside the tag's outline.
TEST_F(ExportRoutes, TestPatternStaysOnTheTag) {
  s.change([](store::DB& db) { db.Settings.CodeMode = "url"; });
  store::DB d = db();
  const store::TagFormat* smallest = &d.Formats[0];
  // Picks the format with the smallest W × H.
  for (const store::TagFormat& f : d.Formats)
    if (f.Geo.W * f.Geo.H < smallest->Geo.W * smallest->Geo.H) smallest = &f;
  ASSERT_EQ(smallest->Name, "Plakette 26×13");
  const std::string path = "/api/export/test?format=" + std::to_string(smallest->ID);
  const std::string left = "Nicht im Testmuster (Code oder Schrift passen nicht in die nutzbare Fläche der Marke): ";

  // Each case lists module sizes, the number of tags drawn and the expected note; in the second,
  // 0.3 and 0.35 are drawn while 0.65 and 0.80 are named, joined by und, in list order.
  struct Case {
    std::vector<double> modules;
    size_t drawn;
    std::string note;
  } cases[] = {
      {{0.5, 0.65, 0.8}, 0, left + "0,50 mm, 0,65 mm und 0,80 mm."},
      {{0.3, 0.65, 0.35, 0.8}, 2, left + "0,65 mm und 0,80 mm."},
      {{0.3}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    s.change([&](store::DB& db) { db.Settings.TestModules = c.modules; });
    auto test = s.get(path);
    ASSERT_EQ(test.ans.status, 200);
    tools.svgValid(test.ans.body);
    // The reference contours are the outlines of the drawn tags, so their count is the number
    // drawn.
    std::vector<std::vector<geo::Pt>> outlines = layerPolygons(test.ans.body, "Referenzkontur");
    EXPECT_EQ(outlines.size(), c.drawn);
    size_t points = 0, outside = 0;
    for (const auto& poly : layerPolygons(test.ans.body, "Gravur"))
      for (const geo::Pt& p : poly) {
        points++;
        bool in = false;
        // A point counts as inside if it lies in any outline.
        for (const auto& o : outlines) in = in || geo::inPoly(o, p.X, p.Y);
        if (!in) outside++;
      }
    // Engraving exists exactly when at least one size is drawn.
    EXPECT_EQ(points > 0, c.drawn > 0);
    EXPECT_EQ(outside, 0u) << "of " << points << " engraved points";
    EXPECT_EQ(noteOf(test), c.note);
    // The DXF leaves out the same sizes.
    auto dxf = s.get(path + "&fmt=dxf");
    EXPECT_EQ(noteOf(dxf), c.note);
    // With nothing drawn the DXF has no entities, so its summary is "errors=0 " alone.
    EXPECT_NE(tools.dxf(dxf.ans.body).find(c.drawn ? "POLYLINE@KONTUR=" + std::to_string(c.drawn) : "errors=0 \n"),
              std::string::npos);
  }
}

// The labels of a test pattern ("0,50") have a comma that reaches below the baseline: what is
// engraved of every tag, glyphs as drawn, lies inside the tag's usable area (the outline less the
// margin), and a size whose label would reach out of it is left out and named like one whose
// code does not fit.
TEST_F(ExportRoutes, TestPatternEngravingStaysInTheUsableArea) {
  s.change([](store::DB& db) {
    store::TagFormat small;
    small.ID = db.next("format");
    small.Name = "Dogtag 12×22";
    // A 12 × 22 dogtag format is added beside the built-in ones, with test sizes 0.3, 0.5 and
    // 0.35.
    base::json::Unmarshal(R"({"shape":"dogtag","w":12,"h":22,"sagitta":3,"thick":1})", small.Geo);
    db.Formats.push_back(small);
    db.Settings.TestModules = {0.3, 0.5, 0.35};
  });
  store::DB d = db();
  const store::TagFormat& f = d.Formats.back();
  // The usable area relative to the tag centre: the outline less Rules.Margin.
  const geo::Rect usable = geo::Usable(f.Geo, d.Settings.Rules.Margin);
  auto test = s.get("/api/export/test?format=" + std::to_string(f.ID));
  ASSERT_EQ(test.ans.status, 200);
  tools.svgValid(test.ans.body);
  // Each tag's usable area on the sheet, around the centre of its reference contour.
  std::vector<geo::Rect> areas;
  for (const auto& outline : layerPolygons(test.ans.body, "Referenzkontur")) {
    geo::Pt c = geo::Bounds(outline).Center();
    // Each area is widened by 0.05 mm on every side as tolerance.
    areas.push_back({c.X + usable.X0 - 0.05, c.Y + usable.Y0 - 0.05, c.X + usable.X1 + 0.05, c.Y + usable.Y1 + 0.05});
  }
  // 0.5 is left out, so two tags remain.
  EXPECT_EQ(areas.size(), 2u);
  size_t points = 0, outside = 0;
  double worst = 0;
  for (const auto& poly : layerPolygons(test.ans.body, "Gravur"))
    for (const geo::Pt& p : poly) {
      points++;
      double miss = 1e9;
      for (const geo::Rect& a : areas)
        miss = std::min(miss, std::max({a.X0 - p.X, p.X - a.X1, a.Y0 - p.Y, p.Y - a.Y1, 0.0}));
      if (miss > 0) outside++;
      worst = std::max(worst, miss);
    }
  EXPECT_GT(points, 0u);
  EXPECT_EQ(outside, 0u) << "of " << points << " engraved points, up to " << worst << " mm beyond the usable area";
  EXPECT_EQ(noteOf(test), "Nicht im Testmuster (Code oder Schrift passen nicht in die nutzbare Fläche der Marke): 0,50 mm.");
}

// A format stored before its holes were checked (a 500 mm hole typed for 5.00) still opens, but
// its fixture, whose pins would stand far beyond the work area, is refused in every form.
TEST_F(ExportRoutes, FixtureWithPinsOutsideItsPocketsIsRefused) {
  s.change([](store::DB& db) {
    // A 500 mm hole is written straight into Formats[1], where no check applies.
    db.Formats[1].Geo.Holes = {{500, "left", 4, 0, 0}};
    db.Tags.push_back(tag(42, 2));
  });
  // The tag preview still succeeds and carries the no-usable-area warning.
  PreviewReply r = reply(s.post("/api/preview", "{\"num\":42}"));
  EXPECT_TRUE(r.ok);
  ASSERT_TRUE(r.warnings);
  EXPECT_NE(std::find(r.warnings->begin(), r.warnings->end(),
                      "Keine nutzbare Fläche – Marke zu klein oder Bohrungen zu groß."),
            r.warnings->end());
  // The fixture download is refused in each of the four formats with the same text about hole 1.
  for (const char* fmt : {"stl", "scad", "dxf", "svg"}) {
    auto fixture = s.get("/api/export/fixture?id=2&fmt=" + std::string(fmt));
    EXPECT_EQ(fixture.ans.status, 400) << fmt;
    EXPECT_EQ(fixture.ans.body.substr(0, 300),
              "Bohrung 1: der Stift stünde außerhalb der Tasche – bitte Ø und Lage der Bohrung im Format prüfen.\n")
        << fmt;
  }
}

TEST_F(ExportRoutes, FixtureDownloadsAndPreview) {
  s.change([](store::DB& db) {
    db.Fixtures[1].Geo.Cols = 2;
    db.Fixtures[1].Geo.Rows = 1;
    // Fixture 9 points at format 77, which does not exist.
    db.Fixtures.push_back({9, "verwaist", 77, geo::DefaultFixture()});
  });
  store::DB d = db();
  const store::Fixture& fx = d.Fixtures[1];
  const store::TagFormat& f = d.Formats[1];
  const std::string base = "vorrichtung-Plakette-26x13";

  // An empty fmt and upper-case STL both fall back to SVG.
  for (const char* kind : {"", "STL", "svg"}) {
    auto svg = s.get("/api/export/fixture?id=2&fmt=" + std::string(kind));
    EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml") << kind;
    EXPECT_NE(svg.header("Content-Disposition").find("filename=\"" + base + ".svg\""), std::string::npos);
    EXPECT_EQ(svg.ans.body, geo::SVG(geo::FixtureSheet(fx.Geo, f.Geo), true));
  }
  tools.svgValid(s.get("/api/export/fixture?id=2").ans.body);
  auto dxf = s.get("/api/export/fixture?id=2&fmt=dxf");
  EXPECT_EQ(dxf.header("Content-Type"), "application/dxf");
  EXPECT_EQ(tools.dxf(dxf.ans.body), "errors=0 POLYLINE@KONTUR=3\n");

  auto stl = s.get("/api/export/fixture?id=2&fmt=stl");
  EXPECT_EQ(stl.header("Content-Type"), "model/stl");
  EXPECT_NE(stl.header("Content-Disposition").find("filename=\"" + base + ".stl\""), std::string::npos);
  // admesh reads the STL; each of the three defect counts in its report must be 0.
  auto mesh = run({"admesh", tools.dir.write("f.stl", stl.ans.body)}, tools.dir.path);
  EXPECT_EQ(mesh.status, 0) << mesh.out;
  for (const char* defect : {"Total disconnected facets", "Backwards edges", "Degenerate facets"}) {
    size_t at = mesh.out.find(defect);
    ASSERT_NE(at, std::string::npos) << defect;
    size_t colon = mesh.out.find(':', at);
    size_t v = mesh.out.find_first_not_of(' ', colon + 1);
    // The count is the first word after the colon on that defect's line.
    EXPECT_EQ(mesh.out.substr(v, mesh.out.find_first_of(" \n", v) - v), "0") << defect;
  }

  auto scad = s.get("/api/export/fixture?id=2&fmt=scad");
  EXPECT_EQ(scad.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(scad.header("Content-Disposition").find("filename=\"" + base + ".scad\""), std::string::npos);
  std::string out = (tools.dir.path / "f.stl").string();
  // --hardwarnings makes OpenSCAD fail on any warning, so status 0 means the file rendered without
  // one.
  auto rendered = run({"openscad", "--hardwarnings", "-o", out, tools.dir.write("f.scad", scad.ans.body)}, tools.dir.path);
  EXPECT_EQ(rendered.status, 0) << rendered.out;

  // id 0 names no fixture; fixture 9 exists but its format does not and gets its own text.
  auto none = s.get("/api/export/fixture?id=0");
  EXPECT_EQ(none.ans.status, 404);
  EXPECT_EQ(none.ans.body, "Vorrichtung nicht gefunden\n");
  auto orphan = s.get("/api/export/fixture?id=9");
  EXPECT_EQ(orphan.ans.status, 404);
  EXPECT_EQ(orphan.ans.body, "Format der Vorrichtung fehlt\n");

  // The preview of an unsaved fixture.
  store::Fixture draft = fx;
  // An unsaved fixture with three columns: 3 slots, and the preview shows each free slot as the
  // format's outline on a sheet of the fixture's work size.
  draft.Geo.Cols = 3;
  PreviewReply r = reply(s.post("/api/preview/fixture", base::json::Marshal(draft)));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.slots, 3);
  geo::Sheet sheet;
  sheet.W = fx.Geo.WorkW;
  sheet.H = fx.Geo.WorkH;
  std::vector<geo::Placed> free;
  for (geo::Pt p : geo::Slots(draft.Geo, f.Geo)) free.push_back(outlineAt(f.Geo, p));
  EXPECT_EQ(r.svg, geo::SheetPreviewSVG(sheet, free));
  // The same no-slot geometry as the frame test: the preview still succeeds with 0 slots.
  draft.Geo = {20, 20, 6, 8, 0, 0, 4, 0, 0.15};
  r = reply(s.post("/api/preview/fixture", base::json::Marshal(draft)));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.slots, 0);
  // format_id 77 is unknown: 404 with a JSON error.
  auto missing = s.post("/api/preview/fixture", "{\"format_id\":77}");
  EXPECT_EQ(missing.ans.status, 404);
  EXPECT_EQ(missing.ans.body, "{\"error\":\"Format nicht gefunden\",\"ok\":false}\n");
  // A JSON array is not a fixture; it gets 404 as well.
  EXPECT_EQ(s.post("/api/preview/fixture", "[1,2]").ans.status, 404);
}

TEST_F(ExportRoutes, GeometryBeyondItsRangesIsRefusedNotWritten) {
  // An unsaved free outline with points of ±1e308 would lay out into infinities.
  store::TagFormat f = db().Formats[0];
  f.Geo.Shape = "free";
  // Points near the double limit; the preview refuses them with the ±10 m text instead of laying
  // them out.
  f.Geo.Free = {{-1e308, -1e308}, {1e308, -1e308}, {0, 1e308}};
  auto preview = s.post("/api/preview", "{\"format\":" + base::json::Marshal(f) + "}");
  EXPECT_EQ(preview.ans.status, 400);
  EXPECT_EQ(preview.ans.body, "{\"error\":\"Freie Kontur: Wert außerhalb von ±10 m.\",\"ok\":false}\n");

  // Stored values that never passed the operations' checks (an older database, a merged
  // library) are refused by every output built from them.
  s.change([](store::DB& db) {
    // Written directly through s.change, so no operation check runs on them.
    db.Fixtures[1].Geo.Clearance = 1e300;
    db.Formats[0].Geo.Thick = 1e300;
    db.Tags.push_back(tag(42));
  });
  const std::string clearance = "Spiel je Seite bitte zwischen 0 und 2 mm angeben.";
  const std::string thick = "Dicke: Wert außerhalb von ±10 m.";
  // Each fixture output reports the clearance.
  for (const char* fmt : {"stl", "scad", "svg"}) {
    auto fixture = s.get("/api/export/fixture?id=2&fmt=" + std::string(fmt));
    EXPECT_EQ(fixture.ans.status, 400) << fmt;
    EXPECT_EQ(fixture.ans.body, clearance + "\n");
  }
  auto preview2 = s.post("/api/preview/fixture", base::json::Marshal(db().Fixtures[1]));
  EXPECT_EQ(preview2.ans.body, "{\"error\":\"" + clearance + "\",\"ok\":false}\n");
  EXPECT_EQ(s.get("/api/export/test?format=2").ans.body, clearance + "\n");
  // Frame, sheet and tag outputs of format 1 report the thickness.
  EXPECT_EQ(s.get("/api/export/frame?format=1").ans.body, thick + "\n");
  EXPECT_EQ(s.get("/api/export/sheet?format=1&nums=42").ans.body, thick + "\n");
  auto tagPreview = s.post("/api/preview", "{\"num\":42}");
  // The tag preview wraps the same text as a JSON error with 400.
  EXPECT_EQ(tagPreview.ans.status, 400);
  EXPECT_EQ(tagPreview.ans.body, "{\"error\":\"" + thick + "\",\"ok\":false}\n");
  EXPECT_EQ(s.get("/api/export/tag?num=42").ans.status, 400);
}

// A fixture stored before its settings were checked against its format (pockets without a
// wall between them) is refused with the German message in every format, not written broken;
// the laser sheets of its format are not held up by it.
TEST_F(ExportRoutes, FixtureThatCannotBeBuiltIsRefused) {
  s.change([](store::DB& db) {
    // Gap 0 leaves no wall between the pockets.
    db.Fixtures[1].Geo.Gap = 0;
    db.Tags.push_back(tag(42));
    db.Tags.back().FormatID = 2;
  });
  const std::string gap =
      "Abstand zwischen Marken bitte mindestens 0,5 mm angeben (2 × Spiel je Seite + 0,2 mm), damit zwischen den "
      "Taschen eine Wand stehen bleibt.\n";
  for (const char* fmt : {"stl", "scad", "dxf", "svg"}) {
    auto fixture = s.get("/api/export/fixture?id=2&fmt=" + std::string(fmt));
    EXPECT_EQ(fixture.ans.status, 400) << fmt;
    EXPECT_EQ(fixture.ans.body.substr(0, 300), gap) << fmt;
  }
  // Sheets of that format still download with 200.
  EXPECT_EQ(s.get("/api/export/sheet?format=2&nums=42").ans.status, 200);
}

TEST_F(ExportRoutes, LockedStoreRefusesEveryRoute) {
  ASSERT_FALSE(s.st->SetPassword("geheim123"));
  // Opening the data folder without a password yields ErrEncrypted and a locked store.
  store::Opened locked = store::Open(s.app->DataDir, "");
  ASSERT_TRUE(locked.err.Is(store::ErrEncrypted));
  {
    // The locked store is swapped in under the app's mutex, so the routes see it.
    std::lock_guard lk(s.app->mu);
    s.app->store = locked.store;
  }
  const std::string want = "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n";
  // Preview and import routes answer 423 with the JSON lock text.
  for (const char* path : {"/api/preview", "/api/preview/sheet", "/api/preview/fixture", "/api/import/csv",
                           "/api/import/library"}) {
    auto a = s.post(path, "{}");
    EXPECT_EQ(a.ans.status, 423) << path;
    EXPECT_EQ(a.ans.body, want) << path;
  }
  for (const char* path : {"/api/export/sheet?format=1", "/api/export/tag?num=1", "/api/export/test?format=1",
                           "/api/export/frame?format=1", "/api/export/fixture?id=1", "/api/export/library.json"}) {
    auto a = s.get(path);
    EXPECT_EQ(a.ans.status, 423) << path;
    EXPECT_EQ(a.ans.body, want) << path;
  }
  // These two download routes answer 423 with plain text instead.
  for (const char* path : {"/api/export/data.json", "/api/export/csv?what=assets"}) {
    auto a = s.get(path);
    EXPECT_EQ(a.ans.status, 423) << path;
    EXPECT_EQ(a.ans.body, "Bestand gesperrt\n") << path;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace zarvek::app

namespace zarvek::app {
namespace {

TEST(ExportRouteTable, FollowsThePasswordRouteInOrder) {
  App a;
  net::Router m;
  // Only registers the routes on m; no server runs.
  apiRoutes(a, m);
  std::vector<std::string> patterns;
  for (const net::Route& r : m.routes) patterns.push_back(r.pattern);
  auto at = std::find(patterns.begin(), patterns.end(), "POST /api/security/password");
  ASSERT_NE(at, patterns.end());
  // The 13 preview, export and import routes expected right after the password route, in this
  // order.
  const std::vector<std::string> want = {
      "POST /api/preview",       "POST /api/preview/sheet",     "GET /api/export/sheet",  "GET /api/export/tag",
      "GET /api/export/test",    "GET /api/export/frame",       "GET /api/export/fixture", "POST /api/preview/fixture",
      "GET /api/export/data.json", "GET /api/export/csv",       "POST /api/import/csv",   "GET /api/export/library.json",
      "POST /api/import/library"};
  // From at, the password route plus 13 more must remain.
  ASSERT_GE(patterns.end() - at, 14);
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 14), want);
}

}  // namespace
}  // namespace zarvek::app

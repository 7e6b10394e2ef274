/*
 * Checks the sheet writers: path-data text, XML escaping, and the SVG and DXF output of a Sheet
 * whose Tags are plans placed at a point and whose Marks are extra points. Each test builds a
 * Sheet by hand or with Single and compares whole output strings, so any change in spacing, number
 * precision or element order fails here. The contour flag of SVG and DXF decides whether outlines,
 * holes and marks are written besides the engraving.
 */
#include "geo/sheet.h"

#include <gtest/gtest.h>

namespace zarvek::geo {
namespace {

// A small plan: a 4 x 2 outline, one engraved square with a counter, one stroke, one hole.
Plan smallPlan() {
  // Coordinates are relative to the placement point: placed at (10, 5), the outline spans x 8 to
  // 12 and y 4 to 6, as the SVG and DXF tests below expect.
  Plan p;
  p.Outline = std::vector<Pt>{{-2, -1}, {2, -1}, {2, 1}, {-2, 1}};
  p.Holes = std::vector<Zone>{{{1.5, 0}, 0.25}};
  p.Engrave = std::vector<Poly>{{{-1, -0.5}, {0, -0.5}, {0, 0.5}}};
  p.Lines = std::vector<Poly>{{{0.5, 0}, {1, 0.125}}};
  return p;
}

TEST(Sheet, PathData) {
  std::string b;
  // ptsPath appends to b, adds the offsets 0.5 and 0 to every point and writes three decimals:
  // -0.0005 + 0.5 gives 0.499, 1e6 is written without exponent, and true appends Z.
  ptsPath(b, {{1, 2}, {-0.0005, 3.14159}, {1e6, -2.5}}, true, 0.5, 0);
  EXPECT_EQ(b, "M1.500 2.000L0.499 3.142L1000000.500 -2.500Z");
  b.clear();
  // With closed false no Z follows; the offsets -1, -1 move (0, 0) to (-1, -1), and only the first
  // point gets M.
  ptsPath(b, {{0, 0}, {1, 1}}, false, -1, -1);
  EXPECT_EQ(b, "M-1.000 -1.000L0.000 0.000");
  b.clear();
  // An empty point list still writes the closing Z, which the SVG layer test sees as d="Z" for a
  // plan without outline.
  ptsPath(b, {}, true, 0, 0);
  EXPECT_EQ(b, "Z");
  // Correct decimal rounding, not the binary value's digits: 0.0625 -> 0.062, 2.0005 -> 2.001.
  b.clear();
  ptsPath(b, {{0.0625, 1.0005}}, false, 0, 0);
  EXPECT_EQ(b, "M0.062 1.000");
}

// Only &, <, > and the double quote become entities; the single quote and valid multibyte UTF-8
// pass unchanged, and an existing entity is escaped again, so xmlEsc expects raw text.
TEST(Sheet, XMLEscaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"A&B <1>", "A&amp;B &lt;1&gt;"},
      {"\"x\" 'y'", "&quot;x&quot; 'y'"},
      {"&amp;", "&amp;amp;"},
      {"Grüße – €", "Grüße – €"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      // Control characters, invalid UTF-8, encoded surrogates and U+FFFE/U+FFFF are not XML.
      {"a\x01" "b\x1f" "c", "a\uFFFDb\uFFFDc"},
      {std::string("nul\0x", 5), "nul\uFFFDx"},
      {"\xff\xfe", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "\uFFFD\uFFFD"},
      {"\xc3", "\uFFFD"},
      {"\x7f\xc2\x85", "\x7f\xc2\x85"},  // DEL and NEL are allowed XML characters
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEsc(c.in), c.want) << c.in;
}

TEST(Sheet, EmptySheetSVG) {
  Sheet s;
  s.W = 150;
  s.H = 85.6;
  // The title is escaped the same way xmlEsc escapes text.
  s.Title = "A&B <1>";
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
      "width=\"150mm\" height=\"85.6mm\" viewBox=\"0 0 150 85.6\">\n"
      "<title>A&amp;B &lt;1&gt;</title>\n"
      "<g id=\"Gravur\" inkscape:groupmode=\"layer\" inkscape:label=\"Gravur\" fill=\"#000000\" "
      "fill-rule=\"evenodd\" stroke=\"none\">\n"
      "</g>\n";
  // The Gravur layer is written even when empty; without contour the document closes right after
  // it.
  EXPECT_EQ(SVG(s, false), head + "</svg>\n");
  // With contour two more layers follow in fixed order, Referenzkontur in blue and then Bohrungen
  // in red, both unfilled with stroke width 0.05.
  EXPECT_EQ(SVG(s, true), head +
                              "<g id=\"Referenzkontur\" inkscape:groupmode=\"layer\" inkscape:label=\"Referenzkontur\" "
                              "fill=\"none\" stroke=\"#0000FF\" stroke-width=\"0.05\">\n"
                              "</g>\n"
                              "<g id=\"Bohrungen\" inkscape:groupmode=\"layer\" inkscape:label=\"Bohrungen\" "
                              "fill=\"none\" stroke=\"#FF0000\" stroke-width=\"0.05\">\n"
                              "</g>\n"
                              "</svg>\n");
}

TEST(Sheet, SVGLayers) {
  Sheet s;
  s.W = 20;
  s.H = 10;
  // Placed at (10, 5), the engraved point (-1, -0.5) becomes (9, 4.5), the first point of the
  // Gravur path below.
  s.Tags.push_back(Placed{smallPlan(), {10, 5}, "not written"});
  Plan bare;  // nothing to engrave, no outline
  // The bare plan adds nothing to Gravur but still writes an empty closed outline, d="Z", into the
  // contour layer.
  s.Tags.push_back(Placed{bare, {0, 0}, ""});
  // A mark becomes a cross of two strokes of length 4 centred on it: x 8 to 12 at y 20 and y 18 to
  // 22 at x 10, in the hole layer.
  s.Marks = {{10, 20}};
  std::string svg = SVG(s, true);
  auto at = svg.find("<g id=\"Gravur\"");
  ASSERT_NE(at, std::string::npos);
  // Engraved polygons use the layer's even-odd fill, while strokes override it with fill none and
  // width 0.1; the hole at (1.5, 0) plus (10, 5) gives the circle at (11.5, 5).
  EXPECT_EQ(svg.substr(svg.find('\n', at) + 1),
            "<path d=\"M9.000 4.500L10.000 4.500L10.000 5.500Z\"/>\n"
            "<path fill=\"none\" stroke=\"#000000\" stroke-width=\"0.1\" d=\"M10.500 5.000L11.000 5.125\"/>\n"
            "</g>\n"
            "<g id=\"Referenzkontur\" inkscape:groupmode=\"layer\" inkscape:label=\"Referenzkontur\" fill=\"none\" "
            "stroke=\"#0000FF\" stroke-width=\"0.05\">\n"
            "<path d=\"M8.000 4.000L12.000 4.000L12.000 6.000L8.000 6.000Z\"/>\n"
            "<path d=\"Z\"/>\n"
            "</g>\n"
            "<g id=\"Bohrungen\" inkscape:groupmode=\"layer\" inkscape:label=\"Bohrungen\" fill=\"none\" "
            "stroke=\"#FF0000\" stroke-width=\"0.05\">\n"
            "<circle cx=\"11.500\" cy=\"5.000\" r=\"0.250\"/>\n"
            "<path d=\"M8.000 20.000L12.000 20.000M10.000 18.000L10.000 22.000\"/>\n"
            "</g>\n"
            "</svg>\n");
  // Without contour no outline, hole or mark, and the note is never written.
  std::string plain = SVG(s, false);
  EXPECT_EQ(plain.find("Referenzkontur"), std::string::npos);
  EXPECT_EQ(plain.find("circle"), std::string::npos);
  EXPECT_EQ(plain.find("M8.000 20.000"), std::string::npos);
  EXPECT_EQ(svg.find("not written"), std::string::npos);
  // Eight lines: declaration, svg, title, Gravur opening, its two paths, Gravur closing and svg
  // closing.
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 8);
}

TEST(Sheet, EmptySheetDXF) {
  Sheet s;
  s.W = 150;
  s.H = 85.6;
  // $EXTMAX carries W and H with four decimals; the extents start at 0, 0.
  const std::string want =
      "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$INSUNITS\n70\n4\n"
      "9\n$EXTMIN\n10\n0.0000\n20\n0.0000\n9\n$EXTMAX\n10\n150.0000\n20\n85.6000\n0\nENDSEC\n"
      "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n3\n"
      "0\nLAYER\n2\nGRAVUR\n70\n0\n62\n7\n6\nCONTINUOUS\n"
      "0\nLAYER\n2\nKONTUR\n70\n0\n62\n5\n6\nCONTINUOUS\n"
      "0\nLAYER\n2\nBOHRUNG\n70\n0\n62\n1\n6\nCONTINUOUS\n"
      "0\nENDTAB\n0\nENDSEC\n"
      "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n";
  // All three layers, with colours 7, 5 and 1, are in the table even when nothing is drawn on
  // them, so an empty sheet gives the same bytes with or without contour.
  EXPECT_EQ(DXF(s, false), want);
  EXPECT_EQ(DXF(s, true), want);
}

TEST(Sheet, DXFEntities) {
  Sheet s;
  s.W = 20;
  s.H = 10;
  s.Tags.push_back(Placed{smallPlan(), {10, 5}, ""});
  // With H = 10 the mark at sheet y 0 lands at DXF y 10, and its vertical arm from y -2 to 2 runs
  // from 12 down to 8.
  s.Marks = {{10, 0}};
  std::string dxf = DXF(s, true);
  std::string entities = dxf.substr(dxf.find("ENTITIES\n") + 9);
  auto vertex = [](const char* layer, const char* x, const char* y) {
    return std::string("0\nVERTEX\n8\n") + layer + "\n10\n" + x + "\n20\n" + y + "\n30\n0.0000\n";
  };
  // Group 70 of the header is 1 for a closed polyline and 0 for an open one; every vertex repeats
  // the layer and writes z 0.
  auto head = [](const char* layer, bool closed) {
    return std::string("0\nPOLYLINE\n8\n") + layer + "\n66\n1\n10\n0.0000\n20\n0.0000\n30\n0.0000\n70\n" +
           (closed ? "1" : "0") + "\n";
  };
  auto end = [](const char* layer) { return std::string("0\nSEQEND\n8\n") + layer + "\n"; };
  // y turned over: sheet y 4.5 is 5.5, y 0 is H = 10 and y = H is 0.
  std::string want = head("GRAVUR", true) + vertex("GRAVUR", "9.0000", "5.5000") +
                     vertex("GRAVUR", "10.0000", "5.5000") + vertex("GRAVUR", "10.0000", "4.5000") + end("GRAVUR") +
                     head("GRAVUR", false) + vertex("GRAVUR", "10.5000", "5.0000") +
                     vertex("GRAVUR", "11.0000", "4.8750") + end("GRAVUR") + head("KONTUR", true) +
                     vertex("KONTUR", "8.0000", "6.0000") + vertex("KONTUR", "12.0000", "6.0000") +
                     vertex("KONTUR", "12.0000", "4.0000") + vertex("KONTUR", "8.0000", "4.0000") + end("KONTUR") +
                     "0\nCIRCLE\n8\nBOHRUNG\n10\n11.5000\n20\n5.0000\n30\n0.0000\n40\n0.2500\n" +
                     head("BOHRUNG", false) + vertex("BOHRUNG", "8.0000", "10.0000") +
                     vertex("BOHRUNG", "12.0000", "10.0000") + end("BOHRUNG") + head("BOHRUNG", false) +
                     vertex("BOHRUNG", "10.0000", "12.0000") + vertex("BOHRUNG", "10.0000", "8.0000") +
                     end("BOHRUNG") + "0\nENDSEC\n0\nEOF\n";
  // Entity order: engraved polygons, engraved strokes, outlines, holes as CIRCLE with the radius
  // in group 40, then the two arms of each mark as open polylines on BOHRUNG.
  EXPECT_EQ(entities, want);
  // Without contour only the engraving; the layer table stays complete.
  std::string plain = DXF(s, false);
  EXPECT_EQ(plain.find("KONTUR\n66"), std::string::npos);
  EXPECT_EQ(plain.find("CIRCLE"), std::string::npos);
  EXPECT_EQ(plain.find("BOHRUNG\n66"), std::string::npos);
  EXPECT_NE(plain.find("2\nBOHRUNG\n70\n0\n62\n1"), std::string::npos);
}

TEST(Sheet, Single) {
  Plan p;
  p.Outline = std::vector<Pt>{{-40, -12.5}, {40, -12.5}, {40, 12.5}, {-40, 12.5}};
  p.Engrave = std::vector<Poly>{{{-50, 0}, {0, 0}, {0, 1}}};  // beyond the outline: not made room for
  // The sheet is the outline's bounding box plus 2 on each side: 80 + 4 = 84 wide and 25 + 4 = 29
  // high, with the plan at its centre (42, 14.5); the title is kept and no note is set.
  Sheet s = Single(p, "Marke 00042-2");
  EXPECT_EQ(s.W, 84);
  EXPECT_EQ(s.H, 29);
  ASSERT_EQ(s.Tags.size(), 1u);
  EXPECT_EQ(s.Tags[0].At, (Pt{42, 14.5}));
  EXPECT_EQ(s.Tags[0].Plan, p);
  EXPECT_EQ(s.Tags[0].Note, "");
  EXPECT_TRUE(s.Marks.empty());
  EXPECT_EQ(s.Title, "Marke 00042-2");
  // A plan without outline gets a small finite sheet.
  Sheet e = Single(Plan{}, "x");
  EXPECT_EQ(e.W, 4);
  EXPECT_EQ(e.Tags[0].At, (Pt{2, 2}));
}

}  // namespace
}  // namespace zarvek::geo

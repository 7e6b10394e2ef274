#include "geo/logo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarvek::geo {
namespace {

std::string svg(const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">" + body + "</svg>";
}

Logo parsed(const std::string& doc) {
  LogoResult r = ParseLogo(doc);
  EXPECT_EQ(r.err, "") << doc;
  return r.logo;
}

std::string failure(const std::string& doc) { return ParseLogo(doc).err; }

const std::string kLogoTooFar =
    "Die SVG-Datei enthält Koordinaten außerhalb von ±1.000.000 – bitte die Zeichnung kleiner anlegen.";

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

TEST(Logo, StyleProp) {
  using A = std::map<std::string, std::string, std::less<>>;
  struct Case {
    A attrs;
    const char* name;
    const char* want;
  } cases[] = {
      {{{"fill", "#000"}, {"style", "fill:none"}}, "fill", "none"},
      {{{"style", " stroke : blue ; fill : red "}}, "fill", "red"},
      {{{"style", "fill-opacity:0"}, {"fill", " x "}}, "fill", " x "},  // attribute untrimmed
      {{{"style", "fill"}, {"fill", "#111"}}, "fill", "#111"},           // no colon: no declaration
      {{{"style", "Fill:red"}}, "fill", ""},                             // case-sensitive
      {{{"style", "fill:a:b"}}, "fill", "a:b"},                          // split at the first colon
      {{}, "stroke", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(styleProp(c.attrs, c.name), c.want) << c.name;
}

TEST(Logo, NumericAttributes) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {{"10", 10},  {" 10px ", 10}, {"10mm", 0}, {"50%", 0},   {"px", 0},
               {"1e999", 0}, {"-2.5", -2.5}, {"", 0},     {"\u00a010\u00a0", 10}};
  for (const auto& c : cases) EXPECT_EQ(numAttr(c.in), c.want) << c.in;
}

TEST(Logo, Shapes) {
  // A rect 20 x 10 at (5, 5): one fill with the bounds (5, 5, 25, 15).
  Logo l = parsed(svg("<rect x='5' y='5' width='20' height='10' fill='#000'/>"));
  ASSERT_EQ(l.Fills.size(), 1u);
  EXPECT_EQ(l.Lines.size(), 0u);
  EXPECT_EQ(l.Fills[0].size(), 4u);
  EXPECT_EQ(Bounds(l), (Rect{5, 5, 25, 15}));

  // A rounded rect: corner radius limited to half the shorter side.
  l = parsed(svg("<rect width='20' height='10' rx='30'/>"));
  EXPECT_EQ(Bounds(l), (Rect{0, 0, 20, 10}));
  EXPECT_GT(l.Fills[0].size(), 4u);

  struct Case {
    const char* body;
    size_t fills, lines;
    Rect bounds;
  } cases[] = {
      {"<circle cx='10' cy='10' r='5'/>", 1, 0, {5, 5, 15, 15}},
      {"<ellipse cx='10' cy='10' rx='5' ry='3'/>", 1, 0, {5, 7, 15, 13}},
      {"<polygon points='0,0 10,0 10,10 7'/>", 1, 0, {0, 0, 10, 10}},
      {"<polyline points='0,0 10,0 10,10' stroke='#000'/>", 0, 1, {0, 0, 10, 10}},
      {"<line x1='0' y1='0' x2='4' y2='3' stroke='red'/>", 0, 1, {0, 0, 4, 3}},
      {"<path d='M0 0 L10 0 L10 10 Z M20 20 L30 30' stroke='#000'/>", 1, 1, {0, 0, 30, 30}},
      // An open two-point path is filled but too small for a fill; with a stroke it is a line.
      {"<path d='M0 0 L10 10' stroke='#000'/>", 0, 1, {0, 0, 10, 10}},
      {"<rect width='10px' height='10' /><rect width='10mm' height='10' x='50'/>", 1, 0, {0, 0, 10, 10}},
      {"<g fill='none' stroke='#000'><circle cx='0' cy='0' r='1' fill='#fff000'/></g>", 0, 1, {-1, -1, 1, 1}},
      // Filled unless none, transparent, white or starting with #fff (any case).
      {"<rect width='1' height='1' fill='White'/>", 1, 0, {0, 0, 1, 1}},
      {"<rect width='1' height='1' fill='rgb(255,255,255)'/>", 1, 0, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    Logo got = parsed(svg(c.body));
    EXPECT_EQ(got.Fills.size(), c.fills) << c.body;
    EXPECT_EQ(got.Lines.size(), c.lines) << c.body;
    // Circles are polygons with a chord error of at most 0.05 mm.
    Rect b = Bounds(got);
    EXPECT_NEAR(b.X0, c.bounds.X0, 0.05) << c.body;
    EXPECT_NEAR(b.Y0, c.bounds.Y0, 0.05) << c.body;
    EXPECT_NEAR(b.X1, c.bounds.X1, 0.05) << c.body;
    EXPECT_NEAR(b.Y1, c.bounds.Y1, 0.05) << c.body;
  }
  EXPECT_EQ(parsed(svg("<ellipse rx='5' ry='3'/>")).Fills[0].size(), 96u);
}

TEST(Logo, NothingToDraw) {
  const char* bodies[] = {
      "",
      "<rect width='20' height='10' fill='white'/>",
      "<rect width='20' height='10' fill='#FFFFFF'/>",
      "<rect width='20' height='10' fill='none'/>",
      "<rect width='20' height='10' fill='transparent'/>",
      "<rect width='0' height='10'/><circle r='-1'/><ellipse rx='1'/>",
      "<text x='0' y='10'>Firma</text>",
      "<line x1='0' y1='0' x2='1' y2='1'/>",  // lines have no stroke by default
      "<path d='M5 5'/>",
      "<defs><path d='M0 0 L1 0 L1 1Z'/></defs>",
      "<g style='display:none'><path d='M0 0 L1 0 L1 1Z'/></g>",
      "<path visibility='hidden' d='M0 0 L1 0 L1 1Z'/>",
      "<rect width='10mm' height='10'/>",
      "<rect width='1e999' height='10'/>",
  };
  for (const char* b : bodies) EXPECT_EQ(failure(svg(b)), errLogoNoShapes) << b;
  EXPECT_EQ(failure(""), errLogoNoShapes);
  EXPECT_EQ(failure("<?xml version='1.0'?><!-- nichts -->"), errLogoNoShapes);
}

TEST(Logo, StrokedClosedShapesEndAtTheirStart) {
  const char* bodies[] = {
      "<rect x='1' y='2' width='20' height='10' fill='white' stroke='black'/>",
      "<rect width='20' height='10' rx='2' fill='none' stroke='black'/>",
      "<circle cx='5' cy='5' r='4' fill='none' stroke='black'/>",
      "<ellipse cx='5' cy='5' rx='4' ry='2' fill='none' stroke='black'/>",
      "<polygon points='0,0 10,0 10,10' fill='none' stroke='black'/>",
  };
  for (const char* b : bodies) {
    Logo l = parsed(svg(b));
    ASSERT_EQ(l.Lines.size(), 1u) << b;
    EXPECT_EQ(l.Lines[0].front(), l.Lines[0].back()) << b;
    // No near-duplicate end point: the step before the end is a real edge.
    const auto& p = l.Lines[0];
    EXPECT_GT(std::hypot(p[p.size() - 2].X - p.back().X, p[p.size() - 2].Y - p.back().Y), 1e-6) << b;
  }
  Logo r = parsed(svg("<rect width='20' height='10' fill='none' stroke='#000'/>"));
  EXPECT_EQ(r.Lines[0].size(), 5u);
  // Open shapes stay open.
  Logo pl = parsed(svg("<polyline points='0,0 10,0 10,10' stroke='#000'/>"));
  EXPECT_EQ(pl.Lines[0].size(), 3u);
  Logo pa = parsed(svg("<path d='M0 0 L10 0 L10 10' fill='none' stroke='#000'/>"));
  EXPECT_EQ(pa.Lines[0].size(), 3u);
}

TEST(Logo, TransformsAndInheritance) {
  Logo l = parsed(svg("<g transform='translate(10,20) scale(2)'><line x2='1' y2='1' stroke='#000'/></g>"));
  ASSERT_EQ(l.Lines.size(), 1u);
  EXPECT_EQ(l.Lines[0], (std::vector<Pt>{{10, 20}, {12, 22}}));

  // Transforms accumulate from the root down; the element's own comes last.
  l = parsed(svg("<g transform='translate(100 0)'><g transform='scale(2)'>"
                 "<rect width='1' height='1' transform='translate(1 1)'/></g></g>"));
  EXPECT_EQ(Bounds(l), (Rect{102, 2, 104, 4}));

  // display:none hides every descendant, whatever it says.
  EXPECT_EQ(failure(svg("<g style='display:none'><path visibility='visible' style='display:inline' "
                        "d='M0 0 L1 0 L1 1Z'/></g>")),
            errLogoNoShapes);
  // A style declaration wins over the attribute.
  EXPECT_EQ(failure(svg("<path fill='#000' style='fill:none' d='M0 0 L1 0 L1 1Z'/>")), errLogoNoShapes);
  // Fill and stroke inherit; a child may override.
  l = parsed(svg("<g fill='none' stroke='#000'><path d='M0 0 L1 0 L1 1Z'/>"
                 "<path fill='#123' d='M5 5 L6 5 L6 6Z'/></g>"));
  EXPECT_EQ(l.Fills.size(), 1u);
  EXPECT_EQ(l.Lines.size(), 1u);
  // Style sheets are not applied: a class-coloured path gets the inherited black fill.
  l = parsed(svg("<style>.a{fill:none}</style><path class='a' d='M0 0 L1 0 L1 1Z'/>"));
  EXPECT_EQ(l.Fills.size(), 1u);
}

TEST(Logo, SkippedElements) {
  for (const char* el : {"defs", "clipPath", "mask", "symbol", "title", "metadata", "style"}) {
    std::string body = std::string("<") + el + "><path d='M0 0 L1 0 L1 1Z'/><g><path d='M0 0 L9 0 L9 9Z'/></g></" +
                       el + "><path d='M5 5 L6 5 L6 6Z'/>";
    Logo l = parsed(svg(body));
    ASSERT_EQ(l.Fills.size(), 1u) << el;
    EXPECT_EQ(Bounds(l), (Rect{5, 5, 6, 6})) << el;
  }
  // Skipped names match case-sensitively on the local name.
  EXPECT_EQ(parsed(svg("<Defs><path d='M0 0 L1 0 L1 1Z'/></Defs>")).Fills.size(), 1u);
  EXPECT_EQ(failure(svg("<svg:defs xmlns:svg='http://www.w3.org/2000/svg'><path d='M0 0 L1 0 L1 1Z'/></svg:defs>")),
            errLogoNoShapes);
}

TEST(Logo, NamespacePrefixes) {
  Logo l = parsed(
      "<s:svg xmlns:s='http://www.w3.org/2000/svg'><s:g s:transform='translate(1 1)'>"
      "<s:rect s:width='2' s:height='2'/></s:g></s:svg>");
  EXPECT_EQ(Bounds(l), (Rect{1, 1, 3, 3}));
}

TEST(Logo, UnreadableInput) {
  const char* docs[] = {
      "<svg><path d='M0 0 L1 0 L1 1Z'/>",  // unclosed
      "<svg><g></svg>",
      "<svg><path d='M0 0 L1 1 Z' stroke=black/></svg>",
      "<svg <path/></svg>",
      "<?xml version='1.0' encoding='ISO-8859-1'?><svg><path d='M0 0 L1 0 L1 1Z'/></svg>",
      "<?xml version='1.0' encoding='UTF-16'?><svg><path d='M0 0 L1 0 L1 1Z'/></svg>",
  };
  for (const char* d : docs) {
    std::string err = failure(d);
    EXPECT_TRUE(startsWith(err, errLogoUnreadable)) << d << " -> " << err;
  }
  EXPECT_NE(failure(docs[4]).find("ISO-8859-1"), std::string::npos);
  // UTF-8 declared in any case, undeclared entities and a byte order mark are fine.
  parsed("<?xml version='1.0' encoding='utf-8'?>" + svg("<path d='M0 0 L1 0 L1 1Z'/>"));
  parsed(svg("<title>&copy; Firma</title><path d='M0 0 L1 0 L1 1Z'/>"));
  parsed("\xEF\xBB\xBF" + svg("<path d='M0 0 L1 0 L1 1Z'/>"));
}

TEST(Logo, Limits) {
  // File size.
  std::string big = svg("<path d='M0 0 L1 0 L1 1Z'/>");
  big += std::string(kMaxLogoBytes, ' ');
  EXPECT_EQ(failure(big), "Die SVG-Datei ist zu groß (höchstens 16 MB).");

  // Points: a path of many segments, and many small shapes.
  std::string d = "M0 0";
  for (size_t i = 0; i < kMaxLogoPoints / 10 + 1; i++) d += "c1 1 2 2 3 3";
  EXPECT_EQ(failure(svg("<path d='" + d + "'/>")), "Die SVG-Datei enthält zu viele Punkte (höchstens 200000).");
  std::string many;
  for (size_t i = 0; i < kMaxLogoPoints / 96 + 1; i++) many += "<ellipse rx='1' ry='1'/>";
  EXPECT_TRUE(startsWith(failure(svg(many)), "Die SVG-Datei enthält zu viele Punkte"));
  std::string pts(4 * kMaxLogoPoints + 10, '1');
  for (size_t i = 1; i < pts.size(); i += 2) pts[i] = ' ';
  EXPECT_TRUE(startsWith(failure(svg("<polygon points='" + pts + "'/>")), "Die SVG-Datei enthält zu viele Punkte"));

  // Nesting depth: deep enough for real drawings, not without bound.
  auto nested = [](size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; i++) s += "<g>";
    s += "<path d='M0 0 L1 0 L1 1Z'/>";
    for (size_t i = 0; i < depth; i++) s += "</g>";
    return s;
  };
  parsed(svg(nested(kMaxLogoDepth - 2)));
  EXPECT_TRUE(startsWith(failure(svg(nested(kMaxLogoDepth + 1))), errLogoUnreadable));
  EXPECT_TRUE(startsWith(failure(svg(nested(100000))), errLogoUnreadable));
}

TEST(Logo, LongInheritedValues) {
  // A fill and a stroke of a megabyte each, inherited by 20,000 descendants: read in one pass,
  // not copied into every descendant (which would take hours).
  std::string kids;
  for (int i = 0; i < 20000; i++) kids += "<g/>";
  Logo l = parsed(svg("<g fill='#" + std::string(1 << 20, 'F') + "' stroke='#" + std::string(1 << 20, '0') + "'>" +
                      kids + "<rect width='1' height='1'/></g>"));
  // "#FFF…" is no fill; the stroke is kept: the rect comes out as a closed stroke.
  EXPECT_TRUE(l.Fills.empty());
  ASSERT_EQ(l.Lines.size(), 1u);
  EXPECT_EQ(l.Lines[0].size(), 5u);
}

TEST(Logo, NonFiniteValues) {
  // Numbers out of range read as 0; points a transform pushes out of range are dropped.
  EXPECT_EQ(failure(svg("<g transform='scale(1e200) scale(1e200)'><path d='M0 1 L1 1 L1 2Z'/></g>")),
            errLogoNoShapes);
  Logo l = parsed(svg("<g transform='scale(1e400)'><path d='M1 1 L2 1 L2 2Z'/></g>"));
  EXPECT_EQ(Bounds(l), (Rect{0, 0, 0, 0}));  // scale(0)
  l = parsed(svg("<path d='M1e999 1 L2 1 L2 2Z'/>"));
  EXPECT_EQ(l.Fills[0][0], (Pt{0, 1}));
  // Huge radii stay finite or vanish, never crash.
  parsed(svg("<path d='M0 0 A1e308 1e308 0 1 1 1e308 1e-300 L1 1 L0 1Z'/>"));
}

TEST(Logo, CoordinatesBeyondTheBoundAreRefused) {
  // Finite but huge coordinates would overflow the logo's width and centre: refused, whether
  // written out, reached through a transform, or only stroked.
  for (const char* body : {"<path d='M-1.7e308 -1.7e308 L1.7e308 0 L0 1.7e308Z'/>",
                           "<g transform='scale(1e300)'><path d='M0 0 L1 0 L1 1Z'/></g>",
                           "<line x1='0' y1='0' x2='1000001' y2='0' stroke='black'/>",
                           "<polygon points='0,0 1,0 1,-1000000.5'/>"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(failure(svg(body)), kLogoTooFar);
  }
  Logo l = parsed(svg("<polygon points='-1000000,-1000000 1000000,-1000000 1000000,1000000'/>"));
  EXPECT_EQ(Bounds(l), (Rect{-1e6, -1e6, 1e6, 1e6}));
}

TEST(Logo, RealWorldFile) {
  // The kind of file a drawing program exports: declaration, doctype, namespaces, metadata,
  // a style block, nested groups with transforms, arcs with packed flags, text kept as text.
  const std::string doc = R"svg(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">
<!-- Created with a drawing program -->
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape"
     xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd"
     width="120mm" height="60mm" viewBox="0 0 120 60" version="1.1">
  <sodipodi:namedview id="base" pagecolor="#ffffff"/>
  <metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/></metadata>
  <defs>
    <style type="text/css"><![CDATA[ .cls-1{fill:#1d1d1b;} .cls-2{fill:none;stroke:#000} ]]></style>
    <clipPath id="c"><rect width="120" height="60"/></clipPath>
    <linearGradient id="g"><stop offset="0" stop-color="#000"/></linearGradient>
  </defs>
  <title>Firmenlogo</title>
  <g inkscape:groupmode="layer" inkscape:label="Ebene 1" transform="translate(0,-2)">
    <g id="mark" transform="matrix(1 0 0 1 10 12)" style="fill:#1d1d1b;stroke:none">
      <path class="cls-1" d="M0,0h20v20H0z M5,5v10h10V5z"/>
      <path d="m30 0a10 10 0 1010 10 10 10 0 01-10 10z"/>
      <circle cx="60" cy="10" r="8" style="fill:#ffffff;stroke:#000000;stroke-width:0.5"/>
    </g>
    <g transform="rotate(-90 100 30)">
      <polyline class="cls-2" points="90,30 110,30" style="fill:none;stroke:#000"/>
    </g>
    <text x="10" y="55" style="font-size:8px">Firma GmbH</text>
    <use xlink:href="#mark" x="50"/>
    <image href="data:image/png;base64,AAAA" width="10" height="10"/>
  </g>
</svg>
)svg";
  Logo l = parsed(doc);
  // The square with its counter (two subpaths) and the arc shape are filled; the white circle
  // and the rotated polyline are strokes.
  EXPECT_EQ(l.Fills.size(), 3u);
  ASSERT_EQ(l.Lines.size(), 2u);
  EXPECT_EQ(l.Fills[0].front(), (Pt{10, 10}));
  EXPECT_EQ(l.Fills[0].back(), (Pt{10, 10}));
  EXPECT_EQ(l.Lines[0].front(), l.Lines[0].back());  // the stroked circle is closed
  // rotate(-90) about (100, 30): the horizontal polyline becomes vertical at x = 100.
  EXPECT_NEAR(l.Lines[1][0].X, 100, 1e-9);
  EXPECT_NEAR(l.Lines[1][0].Y, 38, 1e-9);
  EXPECT_NEAR(l.Lines[1][1].Y, 18, 1e-9);
  Rect b = Bounds(l);
  EXPECT_NEAR(b.X0, 10, 1e-9);
  EXPECT_NEAR(b.Y0, 10, 1e-9);
  EXPECT_NEAR(b.X1, 100, 1e-9);
  EXPECT_NEAR(b.Y1, 38, 1e-9);
}

TEST(Logo, StrokeOnlyLogo) {
  Logo l = parsed(svg("<g fill='none' stroke='#222' stroke-width='2'>"
                      "<path d='M0 0 L40 0 M0 10 L40 10'/><line x1='0' y1='20' x2='40' y2='20'/></g>"));
  EXPECT_TRUE(l.Fills.empty());
  EXPECT_EQ(l.Lines.size(), 3u);
  EXPECT_EQ(Bounds(l), (Rect{0, 0, 40, 20}));
  EXPECT_EQ(Bounds(Logo{}), (Rect{0, 0, 0, 0}));
}

}  // namespace
}  // namespace zarvek::geo

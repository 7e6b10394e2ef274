/*
 * Checks the SVG previews of a single tag and of a whole sheet, either against a complete expected
 * string or by counting marker substrings such as colours and elements. A single-tag preview can
 * show the outline with holes cut out, hatching for everything outside the usable rectangle,
 * dashed zone circles, the usable rectangle, engraving, stroked lines, an optional photo underlay
 * and a logo placeholder, and the tests switch these on and off. The sheet preview lays out the
 * sheet, the free slots and the placed tags.
 */
#include "geo/preview.h"

#include <gtest/gtest.h>

namespace zarvek::geo {
namespace {

// A 40 x 20 tag centred on the origin with a 1.5 mm hole at (10, 0) inside a 2.5 mm zone; the
// usable rectangle stops at x = 7.5, left of the zone.
Plan tagPlan() {
  Plan p;
  p.Outline = std::vector<Pt>{{-20, -10}, {20, -10}, {20, 10}, {-20, 10}};
  p.Holes = std::vector<Zone>{{{10, 0}, 1.5}};
  p.Zones = std::vector<Zone>{{{10, 0}, 2.5}};
  p.Usable = {-19, -9, 7.5, 9};
  return p;
}

// Restarts the search one character past each match, so overlapping occurrences are counted as
// well.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(Preview, CirclePath) {
  std::string b;
  // The circle is drawn as two relative half arcs starting from its leftmost point: x = 10 − 1.5 =
  // 8.5, then +3.000 across the diameter and −3.000 back.
  circlePath(b, 10, 0, 1.5);
  EXPECT_EQ(b, "M8.500 0.000a1.500 1.500 0 1 0 3.000 0a1.500 1.500 0 1 0 -3.000 0Z");
}

TEST(Preview, TagWithZones) {
  Plan p = tagPlan();
  p.Engrave = std::vector<Poly>{{{0, 0}, {1, 0}, {1, 1}}};
  p.Lines = std::vector<Poly>{{{0, 2}, {1, 2}}};
  // The viewBox is the outline bounds padded by 1 mm: (−20, −10)–(20, 10) gives −21 −11 42 22.
  // With even-odd filling, the hatched path (outline plus usable rectangle) covers only what lies
  // outside the usable rectangle, and the hole is cut the same way into the tag body.
  EXPECT_EQ(PreviewSVG(p, true, "", {}),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-21.000 -11.000 42.000 22.000\" width=\"42.000mm\" "
            "height=\"22.000mm\">"
            "<defs><pattern id=\"h\" width=\"0.8\" height=\"0.8\" patternUnits=\"userSpaceOnUse\" "
            "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"0.8\" stroke=\"#A3241C\" "
            "stroke-width=\"0.25\" opacity=\"0.55\"/></pattern></defs>"
            "<path fill=\"#C4C8CC\" fill-opacity=\"1\" stroke=\"#6A7178\" stroke-width=\"0.2\" fill-rule=\"evenodd\" "
            "d=\"M-20.000 -10.000L20.000 -10.000L20.000 10.000L-20.000 10.000Z"
            "M8.500 0.000a1.500 1.500 0 1 0 3.000 0a1.500 1.500 0 1 0 -3.000 0Z\"/>"
            "<path fill=\"url(#h)\" fill-rule=\"evenodd\" d=\"M-20.000 -10.000L20.000 -10.000L20.000 10.000L-20.000 "
            "10.000ZM-19.000 -9.000L7.500 -9.000L7.500 9.000L-19.000 9.000Z\"/>"
            "<circle cx=\"10.000\" cy=\"0.000\" r=\"2.500\" fill=\"none\" stroke=\"#A3241C\" stroke-width=\"0.12\" "
            "stroke-dasharray=\"0.4 0.3\"/>"
            "<rect x=\"-19.000\" y=\"-9.000\" width=\"26.500\" height=\"18.000\" fill=\"none\" stroke=\"#E0201B\" "
            "stroke-width=\"0.2\"/>"
            "<path fill=\"#2B2F33\" fill-rule=\"evenodd\" d=\"M0.000 0.000L1.000 0.000L1.000 1.000Z\"/>"
            "<path fill=\"none\" stroke=\"#2B2F33\" stroke-width=\"0.15\" d=\"M0.000 2.000L1.000 2.000\"/>"
            "</svg>");
}

TEST(Preview, PhotoAndSwitches) {
  Plan p = tagPlan();
  // The photo rectangle widens the bounds to 50 x 30, which the 1 mm padding turns into 52 x 32.
  // The image comes before the defs, and the quote, ampersand and less-than in the URL must be
  // escaped.
  std::string withPhoto = PreviewSVG(p, false, "data:image/jpeg;base64,/9j/\"&<", {-25, -15, 25, 15});
  EXPECT_NE(withPhoto.find("viewBox=\"-26.000 -16.000 52.000 32.000\" width=\"52.000mm\" height=\"32.000mm\">"
                           "<image href=\"data:image/jpeg;base64,/9j/&quot;&amp;&lt;\" x=\"-25.000\" y=\"-15.000\" "
                           "width=\"50.000\" height=\"30.000\" preserveAspectRatio=\"none\" opacity=\"0.9\"/><defs>"),
            std::string::npos)
      << withPhoto;
  // With a photo underneath, the tag body is drawn at 0.55 opacity instead of 1.
  EXPECT_NE(withPhoto.find("fill-opacity=\"0.55\""), std::string::npos);
  // Zones off: no hatching, zone circles, usable rectangle or placeholder, whatever the plan holds.
  p.LogoBox = {-5, -5, 5, 5};
  std::string off = PreviewSVG(p, false, "", {});
  EXPECT_EQ(count(off, "url(#h)"), 0u);
  EXPECT_EQ(count(off, "<circle"), 0u);
  EXPECT_EQ(count(off, "<rect"), 0u);
  // No engraving, no engraving fill: the logo probe relies on it.
  EXPECT_EQ(count(off, "#2B2F33"), 0u);
  // The preview is written on one line with no line breaks.
  EXPECT_EQ(count(off, "\n"), 0u);

  // A missing back logo shows the dashed placeholder; an engraved one does not.
  std::string on = PreviewSVG(p, true, "", {});
  // With zones on, a LogoBox with nothing engraved in it appears as a dashed placeholder, drawn
  // last.
  EXPECT_NE(on.find("<rect x=\"-5.000\" y=\"-5.000\" width=\"10.000\" height=\"10.000\" fill=\"none\" "
                    "stroke=\"#6A7178\" stroke-width=\"0.15\" stroke-dasharray=\"0.6 0.4\"/></svg>"),
            std::string::npos);
  p.Engrave = std::vector<Poly>{{{0, 0}, {1, 0}, {1, 1}}};
  on = PreviewSVG(p, true, "", {});
  EXPECT_EQ(count(on, "stroke-dasharray=\"0.6 0.4\""), 0u);
  EXPECT_EQ(count(on, "#2B2F33"), 1u);

  // A usable rectangle 0.01 mm wide: no red rectangle, the hatching stays.
  p.Usable = {0, -9, 0.01, 9};
  on = PreviewSVG(p, true, "", {});
  EXPECT_EQ(count(on, "#E0201B"), 0u);
  EXPECT_EQ(count(on, "url(#h)"), 1u);
}

TEST(Preview, Sheet) {
  Sheet s;
  s.W = 150;
  s.H = 150;
  Plan tag = tagPlan();
  tag.Lines = std::vector<Poly>{{{0, 0}, {1, 1}}};  // strokes are not shown
  s.Tags.push_back(Placed{tag, {30, 20}, ""});
  s.Marks = {{1, 1}};
  s.Title = "not shown";
  Placed slot;
  slot.Plan.Outline = std::vector<Pt>{{-1, -1}, {1, -1}, {1, 1}};
  slot.At = {100, 100};
  // The sheet viewBox adds 2 on every side, 150 + 4 = 154. Tag points are shifted by At, so −20 +
  // 30 = 10. The free slot is drawn as a dashed outline, the tag's Lines, the marks and the title
  // are not drawn, and the engraving path stays empty because the tag has no Engrave.
  EXPECT_EQ(SheetPreviewSVG(s, {slot}),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2 -2 154.000 154.000\">"
            "<rect x=\"0\" y=\"0\" width=\"150.000\" height=\"150.000\" fill=\"#ADB1B5\" stroke=\"#737A81\" "
            "stroke-width=\"0.5\" stroke-dasharray=\"2 1.5\"/>"
            "<path fill=\"none\" stroke=\"#737A81\" stroke-width=\"0.35\" stroke-dasharray=\"1.2 0.8\" "
            "d=\"M99.000 99.000L101.000 99.000L101.000 101.000Z\"/>"
            "<path fill=\"#C4C8CC\" stroke=\"#6A7178\" stroke-width=\"0.3\" fill-rule=\"evenodd\" "
            "d=\"M10.000 10.000L50.000 10.000L50.000 30.000L10.000 30.000Z"
            "M38.500 20.000a1.500 1.500 0 1 0 3.000 0a1.500 1.500 0 1 0 -3.000 0Z\"/>"
            "<path fill=\"#2B2F33\" fill-rule=\"evenodd\" d=\"\"/>"
            "</svg>");
  // A fixture preview: no tags, every slot free.
  Sheet empty;
  empty.W = 85.6;
  empty.H = 54;
  // A sheet with no tags and no free slots produces only the sheet rectangle, 85.6 + 4 = 89.6
  // wide.
  EXPECT_EQ(SheetPreviewSVG(empty, {}),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2 -2 89.600 58.000\">"
            "<rect x=\"0\" y=\"0\" width=\"85.600\" height=\"54.000\" fill=\"#ADB1B5\" stroke=\"#737A81\" "
            "stroke-width=\"0.5\" stroke-dasharray=\"2 1.5\"/></svg>");
}

}  // namespace
}  // namespace zarvek::geo

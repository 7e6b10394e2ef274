#include "geo/back.h"

#include <gtest/gtest.h>

namespace zarvek::geo {
namespace {

// A square 22 x 22 with margin 1: usable rectangle (-10, -10, 10, 10).
Format square() {
  Format f;
  f.Shape = "rect";
  f.W = 22;
  f.H = 22;
  f.Thick = 1;
  f.BackLogo = true;
  return f;
}

Rules backRules() { return Rules{0.65, 1, 2, 1.5}; }

// A logo spanning 100 x 50 units: a filled triangle and a stroke.
Logo wide() {
  Logo l;
  l.Fills = {{{0, 0}, {100, 0}, {100, 50}}};
  l.Lines = {{{0, 50}, {50, 25}}};
  return l;
}

void expectRect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.X0, want.X0, 1e-12);
  EXPECT_NEAR(got.Y0, want.Y0, 1e-12);
  EXPECT_NEAR(got.X1, want.X1, 1e-12);
  EXPECT_NEAR(got.Y1, want.Y1, 1e-12);
}

TEST(Back, FitsTheLogo) {
  Logo l = wide();
  Plan p = BackPlan(&l, backRules(), square());
  expectRect(p.Usable, {-10, -10, 10, 10});
  expectRect(p.LogoBox, {-10, -5, 10, 5});  // scale 0.2, centred
  ASSERT_TRUE(p.Engrave);
  ASSERT_TRUE(p.Lines);
  EXPECT_EQ(*p.Engrave, (std::vector<Poly>{{{-10, -5}, {10, -5}, {10, 5}}}));
  EXPECT_EQ(*p.Lines, (std::vector<Poly>{{{-10, 5}, {0, 0}}}));
  EXPECT_EQ(p.Code, Rect{});
  EXPECT_EQ(p.IDBox, Rect{});
  EXPECT_EQ(p.Module, 0);
  EXPECT_FALSE(p.Warnings);

  // A logo zone is used as stored, whatever the usable rectangle is.
  Format z = square();
  z.LogoZone = Rect{-5, -5, 5, 5};
  expectRect(BackPlan(&l, backRules(), z).LogoBox, {-5, -2.5, 5, 2.5});
  z.LogoZone = Rect{3, -5, 3, 5};  // width 0: ignored
  expectRect(BackPlan(&l, backRules(), z).LogoBox, {-10, -5, 10, 5});

  // A logo of strokes alone scales by the bounds of its strokes.
  Logo strokes;
  strokes.Lines = {{{0, 0}, {10, 20}}};
  Plan s = BackPlan(&strokes, backRules(), square());
  expectRect(s.LogoBox, {-5, -10, 5, 10});
  EXPECT_FALSE(s.Engrave);
  EXPECT_EQ(*s.Lines, (std::vector<Poly>{{{-5, -10}, {5, 10}}}));
}

TEST(Back, NothingToEngrave) {
  Logo l = wide();
  Format f = square();
  f.Holes = {Hole{3, "left", 4, 0, 2}};
  Plan none = BackPlan(nullptr, backRules(), f);
  f.BackLogo = false;
  Plan off = BackPlan(&l, backRules(), f);
  for (const Plan* p : {&none, &off}) {
    EXPECT_FALSE(p->Engrave);
    EXPECT_FALSE(p->Lines);
    EXPECT_EQ(p->LogoBox, Rect{});
    // The front's "left" hole lies on the right, seen from the back.
    ASSERT_TRUE(p->Holes);
    EXPECT_EQ((*p->Holes)[0].C, (Pt{7, 2}));
  }
  EXPECT_EQ(none, basePlan(Mirrored(f), backRules()));

  // A logo without extent: the box is the target, nothing is engraved.
  Logo flat;
  flat.Lines = {{{0, 5}, {10, 5}}};
  Plan p = BackPlan(&flat, backRules(), square());
  expectRect(p.LogoBox, {-10, -10, 10, 10});
  EXPECT_FALSE(p.Lines);
  // No usable area: the empty target is the box; only the base warning is reported.
  Format tiny = square();
  tiny.W = tiny.H = 1.5;
  p = BackPlan(&l, backRules(), tiny);
  EXPECT_TRUE(p.Usable.Empty());
  EXPECT_EQ(p.LogoBox, p.Usable);
  EXPECT_FALSE(p.Engrave);
  ASSERT_TRUE(p.Warnings);
  EXPECT_EQ(p.Warnings->size(), 1u);
}

// A format that shows a logo on its back, whose logo was refused, says why in its notes.
TEST(Back, RefusedLogoIsNoted) {
  const std::string why = "Die SVG-Datei enthält zu viele Punkte (höchstens 200000).";
  Plan p = BackPlan(nullptr, backRules(), square());
  NoteRefusedLogo(p, square(), why);
  EXPECT_EQ(p.Notes, (std::vector<std::string>{"Logo nicht verwendet: " + why}));
  // Without a logo on the back, or without a reason, there is nothing to say.
  Format plain = square();
  plain.BackLogo = false;
  Plan q = BackPlan(nullptr, backRules(), plain);
  NoteRefusedLogo(q, plain, why);
  NoteRefusedLogo(q, square(), "");
  EXPECT_FALSE(q.Notes);
}

TEST(Back, OffsetIsMirrored) {
  Logo l = wide();
  Format f = square();
  f.OffsetX = 0.3;
  f.OffsetY = 0.2;
  Plan p = BackPlan(&l, backRules(), f);
  const Pt& q = (*p.Engrave)[0][0];
  EXPECT_NEAR(q.X, -10 - 0.3, 1e-12);
  EXPECT_NEAR(q.Y, -5 + 0.2, 1e-12);
  const Pt& s = (*p.Lines)[0][1];
  EXPECT_NEAR(s.X, -0.3, 1e-12);
  EXPECT_NEAR(s.Y, 0.2, 1e-12);
  expectRect(p.LogoBox, {-10, -5, 10, 5});  // the box does not move
}

TEST(Back, FreeOutlineIsMirrored) {
  Format f = square();
  f.Shape = "free";
  f.Free = {{-10, -10}, {12, -10}, {10, 10}, {-10, 8}};
  Plan p = BackPlan(nullptr, backRules(), f);
  EXPECT_EQ(*p.Outline, (std::vector<Pt>{{10, 8}, {-10, 10}, {-12, -10}, {10, -10}}));
}

}  // namespace
}  // namespace zarvek::geo

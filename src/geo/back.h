// The back of a tag: the format seen from behind, carrying the owner's logo.
#pragma once
#include <string_view>

#include "geo/layout.h"
#include "geo/logo.h"

namespace zarvek::geo {

// The back side of format f: the plan of Mirrored(f) (uses only r.Margin) with, when f has
// BackLogo and logo is not null, the logo scaled uniformly and centred into f's LogoZone (when
// wider and higher than 0.01 mm; taken as back-side coordinates) or else the usable rectangle.
// Fills become Engrave, strokes Lines; the calibration offset is applied mirrored. Never fails.
Plan BackPlan(const Logo* logo, const Rules& r, const Format& f);

// Adds to p's notes, when f shows a logo on its back and reason is not empty, that the logo was
// refused: "Logo nicht verwendet: " and the reason (such as ParseLogo's error), so that the
// user learns why the back stays empty.
void NoteRefusedLogo(Plan& p, const Format& f, std::string_view reason);

}  // namespace zarvek::geo

#include "geo/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include <stdexcept>
#include <unordered_map>

#include "base/embed.h"
#include "base/utf8.h"

namespace zarvek::embedded {
extern const base::EmbedTable engravefont;
}

namespace zarvek::geo {

namespace {

constexpr std::string_view kFontFile = "IBMPlexMono-Bold.ttf";
constexpr std::string_view kLicenseFile = "LICENSE-IBMPlexMono.txt";

// One outline segment in font units, y pointing down. A move or line uses p[0]; a quadratic
// curve p[0] (control) and p[1] (end); a cubic curve p[0], p[1] (controls) and p[2] (end).
enum class SegKind : unsigned char { Move, Line, Quad, Cubic };
struct Seg {
  SegKind kind;
  Pt p[3];
};

// The whole font decomposed once: after construction nothing changes, so any number of
// threads may read it without a lock (an FT_Face itself is not thread-safe).
struct Font {
  FontInfo info;
  std::unordered_map<char32_t, std::vector<Seg>> glyphs;  // characters with a loadable glyph
};

Pt unitPt(const FT_Vector* v) { return {double(v->x), -double(v->y)}; }

int onMove(const FT_Vector* to, void* user) {
  static_cast<std::vector<Seg>*>(user)->push_back({SegKind::Move, {unitPt(to)}});
  return 0;
}
int onLine(const FT_Vector* to, void* user) {
  static_cast<std::vector<Seg>*>(user)->push_back({SegKind::Line, {unitPt(to)}});
  return 0;
}
int onConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<std::vector<Seg>*>(user)->push_back({SegKind::Quad, {unitPt(c), unitPt(to)}});
  return 0;
}
int onCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<std::vector<Seg>*>(user)->push_back({SegKind::Cubic, {unitPt(c1), unitPt(c2), unitPt(to)}});
  return 0;
}

Font parseFont() {
  auto data = base::FindEmbedded(embedded::engravefont, kFontFile);
  if (!data || data->empty()) throw std::runtime_error("interner Fehler: Gravurschrift fehlt");
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) throw std::runtime_error("interner Fehler: FreeType");
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()), FT_Long(data->size()), 0,
                         &face) != 0 ||
      face->units_per_EM == 0) {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    throw std::runtime_error("interner Fehler: Gravurschrift nicht lesbar");
  }

  Font font;
  font.info.UnitsPerEm = double(face->units_per_EM);
  const FT_Outline_Funcs funcs{onMove, onLine, onConic, onCubic, 0, 0};
  FT_UInt gi = 0;
  for (FT_ULong ch = FT_Get_First_Char(face, &gi); gi != 0; ch = FT_Get_Next_Char(face, ch, &gi)) {
    if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    std::vector<Seg> segs;
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &segs) != 0) continue;
    if (ch == 'H') {
      FT_BBox box;
      FT_Outline_Get_BBox(&face->glyph->outline, &box);
      font.info.CapEm = double(box.yMax) / font.info.UnitsPerEm;
      font.info.AdvEm = double(face->glyph->metrics.horiAdvance) / font.info.UnitsPerEm;
    }
    font.glyphs.emplace(char32_t(ch), std::move(segs));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  if (!(font.info.CapEm > 0) || !(font.info.AdvEm > 0))
    throw std::runtime_error("interner Fehler: Gravurschrift ohne \"H\"");
  return font;
}

const Font& font() {
  static const Font f = parseFont();
  return f;
}

}  // namespace

const FontInfo& loadFont() { return font().info; }

std::vector<std::vector<Pt>> TextPolys(std::string_view text, double x, double y, double c) {
  const Font& f = font();
  double s = c / f.info.CapEm, u = s / f.info.UnitsPerEm, adv = f.info.AdvEm * s;
  double pen = x;
  std::vector<std::vector<Pt>> out;
  std::vector<Pt> cur;
  auto flush = [&] {
    if (cur.size() > 2) out.push_back(std::move(cur));
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text, i);
    i += r.size;
    auto it = f.glyphs.find(r.rune);
    if (it != f.glyphs.end()) {
      auto map = [&](Pt p) { return Pt{pen + p.X * u, y + p.Y * u}; };
      Pt p0;
      for (const Seg& sg : it->second) {
        switch (sg.kind) {
          case SegKind::Move:
            flush();
            p0 = map(sg.p[0]);
            cur.push_back(p0);
            break;
          case SegKind::Line:
            p0 = map(sg.p[0]);
            cur.push_back(p0);
            break;
          case SegKind::Quad: {
            Pt p1 = map(sg.p[0]), p2 = map(sg.p[1]);
            for (int k = 1; k <= 6; k++) {
              double t = double(k) / 6, mt = 1 - t;
              double a = mt * mt, b = 2 * mt * t, d = t * t;
              cur.push_back({a * p0.X + b * p1.X + d * p2.X, a * p0.Y + b * p1.Y + d * p2.Y});
            }
            p0 = p2;
            break;
          }
          case SegKind::Cubic: {
            Pt p1 = map(sg.p[0]), p2 = map(sg.p[1]), p3 = map(sg.p[2]);
            for (int k = 1; k <= 8; k++) {
              double t = double(k) / 8, mt = 1 - t;
              double a = mt * mt * mt, b = 3 * mt * mt * t, d = 3 * mt * t * t, e = t * t * t;
              cur.push_back({a * p0.X + b * p1.X + d * p2.X + e * p3.X,
                             a * p0.Y + b * p1.Y + d * p2.Y + e * p3.Y});
            }
            p0 = p3;
            break;
          }
        }
      }
      flush();
    }
    pen += adv;
  }
  return out;
}

double TextWidth(std::string_view text, double c) {
  const FontInfo& f = loadFont();
  return double(base::RuneCount(text)) * f.AdvEm * c / f.CapEm;
}

std::string_view FontLicense() {
  auto lic = base::FindEmbedded(embedded::engravefont, kLicenseFile);
  return lic ? *lic : std::string_view();
}

}  // namespace zarvek::geo

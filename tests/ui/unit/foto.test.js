// The photo analysis of the format-from-photo page on synthetic pictures: which region is the
// tag, its holes, the straightening, the scaling and the ranking of the standard shapes.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load.js');

const FILES = ['core.js', 'scan.js', 'layout.js', 'v-tags.js', 'v-foto.js'];
const NO_TAG = 'Keine Marke erkannt – bitte auf kontrastreichem Untergrund und von oben fotografieren.';

// RGBA pixels of a w × h picture: fg where inside(x, y), else bg (grey values).
function picture(w, h, bg, fg, inside) {
  const px = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const v = inside(x, y) ? fg : bg;
      const j = (y * w + x) * 4;
      px[j] = px[j + 1] = px[j + 2] = v;
      px[j + 3] = 255;
    }
  }
  return px;
}
// A rectangle of half sizes a × b around (cx, cy) turned by ang, with round holes (tag pixels).
function plate(cx, cy, a, b, ang, holes = []) {
  const c = Math.cos(ang), s = Math.sin(ang);
  return (x, y) => {
    const dx = x - cx, dy = y - cy;
    const u = dx * c + dy * s, v = -dx * s + dy * c;
    if (Math.abs(u) > a || Math.abs(v) > b) return false;
    return !holes.some(hl => Math.hypot(u - hl.u, v - hl.v) <= hl.r);
  };
}
const near = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got} not within ${tol} of ${want}`);

test('a light tag on dark cloth: outline, one key-ring hole, straightened and scaled', () => {
  const { Z } = load({ files: FILES });
  // 300 × 150 px at 10 px/mm, photographed upright (turned by 90°), hole Ø 3 mm 4 mm from one end.
  const px = picture(500, 500, 30, 210, plate(250, 250, 150, 75, Math.PI / 2, [{ u: 110, v: 0, r: 15 }]));
  const det = Z.photoAnalyse(px, 500, 500);
  assert.equal(det.contour.length, 240);
  assert.equal(det.holes.length, 1);
  near(det.holes[0].x, 250, 1, 'hole x');
  near(det.holes[0].y, 360, 1, 'hole y');
  near(Math.abs(det.angle), Math.PI / 2, 0.01, 'main axis along y');

  const fit = Z.photoToFormat(det, 30, 15);
  const xs = fit.contour.map(p => p.x), ys = fit.contour.map(p => p.y);
  near(Math.min(...xs), -15, 1e-9, 'x0');
  near(Math.max(...xs), 15, 1e-9, 'x1');
  near(Math.min(...ys), -7.5, 1e-9, 'y0');
  near(Math.max(...ys), 7.5, 1e-9, 'y1');
  assert.equal(fit.holes.length, 1);
  const hl = fit.holes[0];
  assert.deepEqual(Object.keys(hl), ['d', 'ref', 'dist', 'x', 'y']);
  assert.equal(hl.ref, 'xy');
  near(hl.d, 3, 0.2, 'hole diameter');
  near(Math.abs(hl.x), 11, 0.2, 'hole 4 mm from the end');
  near(hl.y, 0, 0.2, 'hole on the axis');
  // Both square-ended shapes fit a plate within a tenth of a millimetre; the oval does not.
  assert.deepEqual(fit.candidates.map(c => c.shape).slice(0, 2).sort().join(), 'dogtag,rect');
  assert.equal(fit.candidates[2].shape, 'oval');
  assert.ok(fit.candidates[1].err < 0.1, JSON.stringify(fit.candidates));
  for (let i = 1; i < fit.candidates.length; i++) assert.ok(fit.candidates[i - 1].err <= fit.candidates[i].err);
});

test('a dark tag on white paper is found as well; a notch open to the edge is no hole', () => {
  const { Z } = load({ files: FILES });
  const body = plate(200, 150, 120, 60, 0.3);
  const inside = (x, y) => body(x, y) && !(x > 300 && Math.abs(y - 150) < 8);  // a slot cut in from the right
  const det = Z.photoAnalyse(picture(400, 300, 235, 40, inside), 400, 300);
  assert.equal(det.holes.length, 0);
  near(det.angle, 0.3, 0.03, 'main axis');
  const fit = Z.photoToFormat(det, 24, 12);
  near(Math.max(...fit.contour.map(p => p.x)) - Math.min(...fit.contour.map(p => p.x)), 24, 1e-9, 'width');
});

test('too small a region fails; a big photo is analysed at 900 pixels along its longer side', () => {
  const { Z } = load({ files: FILES });
  const tiny = picture(200, 200, 20, 220, (x, y) => Math.abs(x - 100) < 9 && Math.abs(y - 100) < 9);  // 324 < 400 px
  assert.throws(() => Z.photoAnalyse(tiny, 200, 200), { message: NO_TAG });
  const ok = picture(200, 200, 20, 220, (x, y) => Math.abs(x - 100) < 11 && Math.abs(y - 100) < 11);
  assert.equal(Z.photoAnalyse(ok, 200, 200).holes.length, 0);

  // photoDetect draws the photo into a canvas of the working size and analyses its pixels.
  const sizes = [];
  const ctx = load({ files: FILES });
  ctx.document.createElement = () => ({
    getContext: () => ({
      drawImage: (img, x, y, w, h) => sizes.push([w, h]),
      getImageData: (x, y, w, h) => ({ data: picture(w, h, 20, 220, plate(w / 2, h / 2, w / 4, h / 6, 0)) }),
    }),
  });
  const det = ctx.Z.photoDetect({ naturalWidth: 4000, naturalHeight: 3000 });
  assert.deepEqual(sizes, [[900, 675]]);
  assert.deepEqual([det.w, det.h], [900, 675]);
  assert.ok(det.canvas);
});

test('shape candidates: the circle is offered only for nearly square sizes; a sharp rectangle has radius 0', () => {
  const { Z } = load({ files: FILES });
  // A contour on a W × H rectangle (pixels of 1 mm) through its corners: its area is W · H.
  const rectDet = (W, H) => {
    const contour = [];
    const corners = [[W / 2, -H / 2], [W / 2, H / 2], [-W / 2, H / 2], [-W / 2, -H / 2]];
    for (let k = 0; k < 4; k++) {
      const [x0, y0] = corners[k], [x1, y1] = corners[(k + 1) % 4];
      for (let i = 0; i < 60; i++) contour.push({ x: 100 + x0 + (x1 - x0) * i / 60, y: 100 + y0 + (y1 - y0) * i / 60 });
    }
    return { cx: 100, cy: 100, angle: 0, contour, holes: [] };
  };
  const shapes = f => f.candidates.map(c => c.shape);
  assert.ok(shapes(Z.photoToFormat(rectDet(25, 24), 25, 24)).includes('circle'));
  assert.ok(!shapes(Z.photoToFormat(rectDet(25, 23), 25, 23)).includes('circle'));
  const fit = Z.photoToFormat(rectDet(30, 15), 30, 15);
  const rect = fit.candidates.find(c => c.shape === 'rect');
  assert.equal(rect.radius, 0);
  assert.equal(fit.candidates[0], rect);
  near(rect.err, 0, 1e-6, 'a perfect rectangle');
  assert.deepEqual([fit.kx, fit.ky], [1, 1]);

  // An ellipse ranks the oval first.
  const ell = [];
  for (let i = 0; i < 240; i++) {
    const a = i * 1.5 * Math.PI / 180;
    ell.push({ x: 50 + 20 * Math.cos(a), y: 50 + 10 * Math.sin(a) });
  }
  const ov = Z.photoToFormat({ cx: 50, cy: 50, angle: 0, contour: ell, holes: [] }, 40, 20);
  assert.equal(ov.candidates[0].shape, 'oval');
  near(ov.candidates[0].err, 0, 0.01, 'ellipse fit');
});

test('tag view helpers: tag ID lists, sheet numbers, preview warnings, a new format', () => {
  const { Z } = load({ files: FILES });
  const plain = x => JSON.parse(JSON.stringify(x));
  assert.deepEqual(plain(Z.splitTagIds('00042-2, 00050-5').nums), [42, 50]);
  assert.deepEqual(plain(Z.splitTagIds(' 00042-2;00050-5\n7-5 ').nums), [42, 50, 7]);
  assert.deepEqual(plain(Z.splitTagIds('  ').nums), []);
  assert.equal(Z.splitTagIds('00042-2, 00050-4').error, 'Prüfziffer passt nicht: 00050-4 – Zahlendreher oder Tippfehler?');
  // 30 queued tags on 24 places: positions 0..23 on sheet 1, the rest on sheet 2.
  const sheets = Array.from({ length: 30 }, (_, i) => Z.sheetOf(i, 24));
  assert.deepEqual([sheets[0], sheets[23], sheets[24], sheets[29]], [1, 1, 2, 2]);
  assert.equal(Z.sheetOf(3, 0), 0);
  const w = Z.previewWarnings({ warnings: ['a', 'b'], notes: ['n'] }, { warnings: ['b', 'c'], notes: ['m'] });
  assert.deepEqual(plain(w), { warnings: ['a', 'b', 'c'], notes: ['n'] });
  assert.equal(String(Z.warnList({ warnings: ['<b>'], notes: ['x'] })), '<li>&lt;b&gt;</li><li class="note-li">x</li>');
  assert.equal(String(Z.svgMarkup('<svg viewBox="0 0 1 1"></svg>')), '<svg viewBox="0 0 1 1"></svg>');
  assert.equal(Z.svgMarkup('<img src=x>'), '');
  const f = Z.newFormat();
  assert.deepEqual([f.material, f.surface, f.mount, f.blanks, f.blanks_min], ['V2A', 'gebürstet', 'Schlüsselring', 0, 10]);
  assert.deepEqual([f.geo.shape, f.geo.w, f.geo.h, f.geo.radius, f.geo.thick, f.geo.orientation, f.geo.back_logo], ['rect', 30, 15, 1, 1, 'auto', true]);
});

// Zarvek UI: a tag format from a photo of a blank tag. The browser finds the tag's outline and
// holes, straightens and scales them to the typed outer size, ranks the standard shapes by how
// well they match, and shows the program's preview over the straightened photo.
'use strict';

(function (root) {
  const Z = root.Z;
  const NO_TAG = 'Keine Marke erkannt – bitte auf kontrastreichem Untergrund und von oben fotografieren.';
  const RAYS = 240;

  function round(v, d) {
    const f = Math.pow(10, d);
    const r = Math.round(v * f) / f;
    return r === 0 ? 0 : r;  // no negative zero
  }

  // Labels the 4-connected regions of the pixels whose mask value equals want, in scan order.
  // Returns the label per pixel (0 = other pixels) and per region its area, coordinate sums
  // and whether it touches the image border.
  function regions(mask, want, w, h) {
    const n = w * h;
    const lab = new Int32Array(n);
    const stack = new Int32Array(n);
    const out = [null];
    for (let s = 0; s < n; s++) {
      if (mask[s] !== want || lab[s]) continue;
      const id = out.length;
      let top = 0, area = 0, sx = 0, sy = 0, border = false;
      lab[s] = id;
      stack[top++] = s;
      while (top) {
        const i = stack[--top];
        const x = i % w, y = (i - x) / w;
        area++;
        sx += x;
        sy += y;
        if (x === 0 || y === 0 || x === w - 1 || y === h - 1) border = true;
        if (x > 0 && mask[i - 1] === want && !lab[i - 1]) { lab[i - 1] = id; stack[top++] = i - 1; }
        if (x < w - 1 && mask[i + 1] === want && !lab[i + 1]) { lab[i + 1] = id; stack[top++] = i + 1; }
        if (y > 0 && mask[i - w] === want && !lab[i - w]) { lab[i - w] = id; stack[top++] = i - w; }
        if (y < h - 1 && mask[i + w] === want && !lab[i + w]) { lab[i + w] = id; stack[top++] = i + w; }
      }
      out.push({ id: id, area: area, sx: sx, sy: sy, border: border });
    }
    return { lab: lab, list: out };
  }

  // The analysis of RGBA pixels (w × h): the tag as the largest region that differs from the
  // background, its holes, centroid, main axis and a contour of 240 ray points. Throws the
  // no-tag error when the tag covers less than 1 % of the picture.
  Z.photoAnalyse = function (px, w, h) {
    const n = w * h;
    const grey = new Uint8Array(n);
    for (let i = 0, j = 0; i < n; i++, j += 4) grey[i] = Math.floor((299 * px[j] + 587 * px[j + 1] + 114 * px[j + 2]) / 1000);
    const sm = new Uint8Array(grey);
    for (let y = 1; y < h - 1; y++) {
      for (let x = 1; x < w - 1; x++) {
        const i = y * w + x;
        const s = grey[i - w - 1] + grey[i - w] + grey[i - w + 1] + grey[i - 1] + grey[i] + grey[i + 1] +
          grey[i + w - 1] + grey[i + w] + grey[i + w + 1];
        sm[i] = Math.floor(s / 9);
      }
    }
    // Otsu's threshold: the first level with the largest between-class value.
    const hist = new Float64Array(256);
    for (let i = 0; i < n; i++) hist[sm[i]]++;
    let sumAll = 0;
    for (let t = 0; t < 256; t++) sumAll += t * hist[t];
    let thr = 128, best = 0, wB = 0, sumB = 0;
    for (let t = 0; t < 256; t++) {
      wB += hist[t];
      if (wB === 0) continue;
      const wF = n - wB;
      if (wF === 0) break;
      sumB += t * hist[t];
      const mB = sumB / wB, mF = (sumAll - sumB) / wF;
      const v = wB * wF * (mB - mF) * (mB - mF);
      if (v > best) { best = v; thr = t; }
    }
    // The border votes on which class is the background.
    let bright = 0, samples = 0;
    for (let x = 0; x < w; x++) {
      if (sm[x] > thr) bright++;
      if (sm[(h - 1) * w + x] > thr) bright++;
      samples += 2;
    }
    for (let y = 0; y < h; y++) {
      if (sm[y * w] > thr) bright++;
      if (sm[y * w + w - 1] > thr) bright++;
      samples += 2;
    }
    const bgBright = bright > samples / 2;
    const fg = new Uint8Array(n);
    for (let i = 0; i < n; i++) fg[i] = ((sm[i] > thr) !== bgBright) ? 1 : 0;

    const fr = regions(fg, 1, w, h);
    let objR = null;
    for (let k = 1; k < fr.list.length; k++) if (!objR || fr.list[k].area > objR.area) objR = fr.list[k];
    if (!objR || objR.area < 0.01 * n) throw new Error(NO_TAG);
    const obj = new Uint8Array(n);
    for (let i = 0; i < n; i++) obj[i] = fr.lab[i] === objR.id ? 1 : 0;

    const hr = regions(obj, 0, w, h);
    const holes = [];
    for (let k = 1; k < hr.list.length; k++) {
      const r = hr.list[k];
      if (r.border || r.area <= 0.001 * objR.area) continue;
      holes.push({ x: r.sx / r.area, y: r.sy / r.area, area: r.area, sx: r.sx, sy: r.sy });
    }
    // The centroid of the filled tag.
    let ta = objR.area, tx = objR.sx, ty = objR.sy;
    for (const hl of holes) { ta += hl.area; tx += hl.sx; ty += hl.sy; }
    const cx = tx / ta, cy = ty / ta;
    let sxx = 0, syy = 0, sxy = 0;
    for (let y = 0, i = 0; y < h; y++) {
      for (let x = 0; x < w; x++, i++) {
        if (!obj[i]) continue;
        const dx = x - cx, dy = y - cy;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
      }
    }
    const angle = 0.5 * Math.atan2(2 * sxy, sxx - syy);
    const holeR2 = holes.map(hl => { const r = Math.sqrt(hl.area / Math.PI) + 1; return r * r; });
    const inside = (px2, py2) => {
      const rx = Math.round(px2), ry = Math.round(py2);
      if (rx >= 0 && ry >= 0 && rx < w && ry < h && obj[ry * w + rx]) return true;
      for (let k = 0; k < holes.length; k++) {
        const dx = px2 - holes[k].x, dy = py2 - holes[k].y;
        if (dx * dx + dy * dy < holeR2[k]) return true;
      }
      return false;
    };
    const steps = Math.floor(Math.sqrt(w * w + h * h) / 0.5);
    const contour = [];
    for (let r = 0; r < RAYS; r++) {
      const a = r * 1.5 * Math.PI / 180;
      const ca = Math.cos(a), sa = Math.sin(a);
      let last = 0;
      for (let k = 0; k <= steps; k++) {
        const d = k * 0.5;
        if (inside(cx + d * ca, cy + d * sa)) last = d;
        else if (d - last > 4) break;
      }
      contour.push({ x: cx + last * ca, y: cy + last * sa });
    }
    return {
      w: w, h: h, cx: cx, cy: cy, angle: angle, contour: contour,
      holes: holes.map(hl => ({ x: hl.x, y: hl.y, area: hl.area })), area: objR.area, threshold: thr,
    };
  };

  // Detection on a loaded image, analysed at most 900 pixels along its longer side.
  Z.photoDetect = function (img) {
    const nw = img.naturalWidth || img.width, nh = img.naturalHeight || img.height;
    const k = Math.min(1, 900 / Math.max(nw, nh));
    const w = Math.round(nw * k), h = Math.round(nh * k);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(img, 0, 0, w, h);
    const det = Z.photoAnalyse(ctx.getImageData(0, 0, w, h).data, w, h);
    det.canvas = canvas;
    return det;
  };

  // The radius of a candidate shape in direction t (half sizes a, b).
  function candRadius(c, W, H, t) {
    const a = W / 2, b = H / 2;
    const ct = Math.cos(t), st = Math.sin(t);
    if (c.shape === 'circle') return a;
    if (c.shape === 'oval') return 1 / Math.sqrt(ct * ct / (a * a) + st * st / (b * b));
    let inside;
    if (c.shape === 'rect') {
      const r = c.radius;
      inside = (x, y) => {
        if (Math.abs(x) > a || Math.abs(y) > b) return false;
        const qx = Math.abs(x) - (a - r), qy = Math.abs(y) - (b - r);
        return !(qx > 0 && qy > 0 && qx * qx + qy * qy > r * r);
      };
    } else {
      const along = W >= H;
      const half = Math.max(W, H) / 2, cw = Math.min(W, H) / 2, s = c.sagitta;
      const R = (cw * cw + s * s) / (2 * s);
      inside = (x, y) => {
        if (Math.abs(x) > a || Math.abs(y) > b) return false;
        const L = Math.abs(along ? x : y), C = Math.abs(along ? y : x);
        if (L <= half - s) return true;
        const dl = L - (half - R);
        return Math.sqrt(C * C + dl * dl) <= R;
      };
    }
    let lo = 0, hi = Math.sqrt(a * a + b * b);
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (inside(mid * ct, mid * st)) lo = mid; else hi = mid;
    }
    return (lo + hi) / 2;
  }

  // The detection straightened, scaled to W × H mm and matched against the standard shapes.
  Z.photoToFormat = function (det, W, H) {
    const rotator = ang => {
      const c = Math.cos(-ang), s = Math.sin(-ang);
      return p => { const dx = p.x - det.cx, dy = p.y - det.cy; return { x: dx * c - dy * s, y: dx * s + dy * c }; };
    };
    const extent = pts => {
      const e = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
      for (const p of pts) {
        if (p.x < e.x0) e.x0 = p.x;
        if (p.x > e.x1) e.x1 = p.x;
        if (p.y < e.y0) e.y0 = p.y;
        if (p.y > e.y1) e.y1 = p.y;
      }
      return e;
    };
    let angle = det.angle;
    let rot = det.contour.map(rotator(angle));
    let e = extent(rot);
    if (((e.x1 - e.x0) > (e.y1 - e.y0)) !== (W > H)) {
      angle += Math.PI / 2;
      rot = det.contour.map(rotator(angle));
      e = extent(rot);
    }
    const kx = W / (e.x1 - e.x0), ky = H / (e.y1 - e.y0);
    const ox = (e.x0 + e.x1) / 2, oy = (e.y0 + e.y1) / 2;
    const mm = p => ({ x: (p.x - ox) * kx, y: (p.y - oy) * ky });
    const contour = rot.map(p => { const q = mm(p); return { x: round(q.x, 2), y: round(q.y, 2) }; });
    const rh = rotator(angle);
    const holes = det.holes.map(hl => {
      const q = mm(rh(hl));
      const d = 2 * Math.sqrt(hl.area / Math.PI) * (kx + ky) / 2;
      return { d: round(d, 1), ref: 'xy', dist: 0, x: round(q.x, 1), y: round(q.y, 1) };
    });
    let a2 = 0;
    for (let i = 0; i < contour.length; i++) {
      const p = contour[i], q = contour[(i + 1) % contour.length];
      a2 += p.x * q.y - q.x * p.y;
    }
    const area = Math.abs(a2) / 2;

    const long = Math.max(W, H), short = Math.min(W, H);
    let sideMax = 0;
    for (const p of contour) {
      const along = Math.abs(W >= H ? p.x : p.y), across = Math.abs(W >= H ? p.y : p.x);
      if (across >= 0.47 * short && along > sideMax) sideMax = along;
    }
    const r = Math.sqrt(Math.max(0, W * H - area) / (4 - Math.PI));
    const cands = [
      { shape: 'rect', radius: round(Math.min(r, short / 2), 1) },
      { shape: 'dogtag', sagitta: round(Math.max(0.3, long / 2 - sideMax), 1) },
    ];
    if (Math.abs(W - H) / long < 0.06) cands.push({ shape: 'circle' });
    cands.push({ shape: 'oval' });
    for (const c of cands) {
      let sum = 0;
      for (const p of contour) sum += Math.abs(Math.hypot(p.x, p.y) - candRadius(c, W, H, Math.atan2(p.y, p.x)));
      c.err = contour.length ? sum / contour.length : 0;
    }
    const ranked = cands.map((c, i) => [c, i]).sort((x, y) => x[0].err - y[0].err || x[1] - y[1]).map(x => x[0]);
    return { contour: contour, holes: holes, candidates: ranked, angle: angle, kx: kx, ky: ky, ox: ox, oy: oy };
  };

  // The working picture straightened and scaled like the contour, 12 pixels per mm with a margin
  // of 15 % of the longer side: a JPEG and its rectangle in tag millimetres.
  Z.photoCrop = function (det, fit, W, H) {
    const m = 0.15 * Math.max(W, H), ppm = 12;
    const cw = Math.round((W + 2 * m) * ppm), ch = Math.round((H + 2 * m) * ppm);
    const canvas = document.createElement('canvas');
    canvas.width = cw;
    canvas.height = ch;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#222';
    ctx.fillRect(0, 0, cw, ch);
    ctx.translate(cw / 2, ch / 2);
    ctx.scale(fit.kx * ppm, fit.ky * ppm);
    ctx.translate(-fit.ox, -fit.oy);
    ctx.rotate(-fit.angle);
    ctx.translate(-det.cx, -det.cy);
    // The analysis puts a pixel at its integer coordinates; drawn, its centre lies half a pixel in.
    ctx.drawImage(det.canvas, -0.5, -0.5);
    const rect = { x0: -W / 2 - m, y0: -H / 2 - m, x1: W / 2 + m, y1: H / 2 + m };
    return new Promise((resolve, reject) => {
      canvas.toBlob(b => (b ? resolve({ blob: b, rect: rect }) : reject(new Error('Das Foto ließ sich nicht zuschneiden.'))), 'image/jpeg', 0.88);
    });
  };

  // ---------------------------------------------------------------- the page
  const CAND_BUTTON = { rect: 'Rechteck', dogtag: 'Dogtag', circle: 'Kreis', oval: 'Oval' };
  const CAND_NAME = { rect: 'Plakette', dogtag: 'Dogtag', circle: 'Rund', oval: 'Oval' };
  const MOUNTS = ['Schlüsselring', 'Kleben', 'Nieten', 'Kabelbinder'];
  const sizeFields = [
    { k: 'foto_w', label: 'Breite (mm)', type: 'number', dec: 2, req: true },
    { k: 'foto_h', label: 'Höhe (mm)', type: 'number', dec: 2, req: true },
    { k: 'foto_t', label: 'Dicke (mm)', type: 'number', dec: 2 },
  ];
  const geoFields = [
    { k: 'shape', label: 'Form', type: 'select', options: [['rect', 'Rechteck mit Radius'], ['dogtag', 'Dogtag'], ['circle', 'Kreis'], ['oval', 'Oval'], ['free', 'erkannte freie Kontur']] },
    { k: 'w', label: 'Breite (mm)', type: 'number', dec: 1 },
    { k: 'h', label: 'Höhe (mm)', type: 'number', dec: 1 },
    { k: 'radius', label: 'Eckradius (mm)', type: 'number', dec: 1 },
    { k: 'sagitta', label: 'Pfeilhöhe (mm)', type: 'number', dec: 1 },
  ];
  const metaFields = [
    { k: 'name', label: 'Name des Formats', req: true, full: true },
    { k: 'mount', label: 'Befestigung', type: 'select', options: MOUNTS.map(m => [m, m]) },
    { k: 'orientation', label: 'Ausrichtung', type: 'select', options: [['auto', 'automatisch'], ['portrait', 'Hochformat'], ['landscape', 'Querformat']] },
  ];
  function holeRowFields(i) {
    return [
      { k: 'ph' + i + '.d', label: 'Ø', type: 'number', dec: 1 },
      { k: 'ph' + i + '.x', label: 'X', type: 'number', dec: 1 },
      { k: 'ph' + i + '.y', label: 'Y', type: 'number', dec: 1 },
    ];
  }

  Z.views['bibliothek/foto'] = function (el) {
    const st = { img: null, url: '', det: null, fit: null, format: null, photo: null, chosen: 0, seq: 0, timer: 0, W: 0, H: 0 };

    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek', 'Format aus Foto'], 'Format aus Foto')}
<div class="grid g2 foto"><div class="stack">
<div class="card ph-c1"><h2>1. Foto und Maße</h2>
<p class="muted">Marke flach auf kontrastreichen Untergrund legen und möglichst senkrecht von oben fotografieren. Die Außenmaße kommen immer aus der Eingabe (Lieferant oder Messschieber), das Foto liefert Form und Bohrungslage (Richtwert ±0,3 mm).</p>
<div class="btn-row"><button type="button" class="btn" data-act="pick">${Z.icon('camera')} Foto wählen</button><span class="ph-file muted"></span></div>
${Z.form(sizeFields, { foto_t: 1 })}
<div class="btn-row"><button type="button" class="btn btn-primary ph-detect" data-act="detect" disabled>Erkennen</button></div></div>
<div class="card ph-c2" hidden></div></div>
<div class="card"><h2>Rahmen-Vorschau über dem Foto</h2><div class="photo-stage ph-prev"></div>
<div class="legend"><span><i class="sw-outline"></i>Außenkontur, Bohrungen</span><span><i class="sw-zone"></i>Sperrzonen</span><span><i class="sw-usable"></i>nutzbarer Bereich</span></div>
<p class="muted">Bohrungen lassen sich in der Vorschau ziehen; alle Werte stehen links zusätzlich als Zahlen.</p>
<ul class="warnings ph-warn"></ul></div></div>`);
    const c1 = Z.$('.ph-c1', el), c2 = Z.$('.ph-c2', el), stage = Z.$('.ph-prev', el);
    const detectBtn = Z.$('.ph-detect', el);
    Z.$('form', c1).addEventListener('submit', e => { e.preventDefault(); detectBtn.click(); });

    const drawHoles = () => {
      const holes = st.format.geo.holes;
      Z.fill(Z.$('.ph-holes', c2), holes.length
        ? holes.map((hl, i) => Z.html`<div class="hole-row" data-i="${i}">${Z.form(holeRowFields(i), { ['ph' + i + '.d']: hl.d, ['ph' + i + '.x']: hl.x, ['ph' + i + '.y']: hl.y })}<button type="button" class="btn btn-sm" data-act="hole-del" data-i="${i}" aria-label="Bohrung entfernen">×</button></div>`)
        : Z.html`<p class="empty">Keine Bohrung erkannt.</p>`);
    };
    const drawCard2 = () => {
      const f = st.format, g = f.geo;
      const cands = st.fit.candidates.map((c, i) => Z.html`<button type="button" class="btn btn-sm${st.chosen === i ? ' on' : ''}" data-cand="${i}">${CAND_BUTTON[c.shape]} ±${c.err.toFixed(2).replace('.', ',')} mm</button>`);
      Z.fill(c2, Z.html`<h2>2. Form vereinfachen und korrigieren</h2>
<div class="toggle-row ph-cands">${cands}<button type="button" class="btn btn-sm${st.chosen === 'free' ? ' on' : ''}" data-cand="free">freie Kontur</button></div>
<div class="ph-geo">${Z.form(geoFields, g)}</div>
<div class="card-head sub-h"><h3>Bohrungen</h3><button type="button" class="btn btn-sm" data-act="hole-add">${Z.icon('plus')} Bohrung</button></div>
<div class="ph-holes"></div>
<div class="ph-meta">${Z.form(metaFields, { name: f.name, mount: f.mount, orientation: g.orientation })}</div>
<div class="btn-row"><button type="button" class="btn btn-primary" data-act="save">Als Format speichern</button></div>`);
      drawHoles();
      for (const form of Z.$$('form', c2)) form.addEventListener('submit', e => e.preventDefault());
      c2.hidden = false;
    };
    // Reads both forms of card 2 back into the format.
    const readBack = () => {
      const f = st.format, g = f.geo;
      const v = Z.read(Z.$('.ph-geo', c2), geoFields);
      for (const k of Object.keys(v)) g[k] = v[k];
      g.holes = g.holes.map((hl, i) => {
        const r = Z.read(Z.$('.ph-holes', c2), holeRowFields(i));
        const pick = k => ('ph' + i + '.' + k in r ? r['ph' + i + '.' + k] : hl[k]);
        return { d: pick('d'), ref: 'xy', dist: 0, x: pick('x'), y: pick('y') };
      });
      const m = Z.read(Z.$('.ph-meta', c2), metaFields);
      f.name = m.name;
      f.mount = m.mount;
      f.orientation = m.orientation;
      g.orientation = m.orientation;
      return f;
    };
    const withPhoto = f => Object.assign(JSON.parse(JSON.stringify(f)), {
      photo_id: st.photo ? st.photo.id : '', photo_rect: st.photo ? st.photo.rect : null,
    });
    const refresh = async () => {
      if (!st.format) return;
      const my = ++st.seq;
      try {
        readBack();
        const ans = await Z.preview({ format: withPhoto(st.format), side: 'front', zones: true, photo: !!st.photo });
        if (my !== st.seq || !el.isConnected) return;
        Z.fill(stage, Z.svgMarkup(ans.svg));
        Z.fill(Z.$('.ph-warn', el), Z.warnList(ans));
      } catch (e) {
        if (my === st.seq) Z.err(e);
      }
    };
    const schedule = () => { clearTimeout(st.timer); st.timer = setTimeout(refresh, 250); };
    c2.addEventListener('input', schedule);
    c2.addEventListener('change', schedule);

    const pick = async () => {
      const file = await Z.pickFile('image/*');
      if (!file) return;
      const url = URL.createObjectURL(file);
      const img = new Image();
      img.src = url;
      try {
        await img.decode();
      } catch (e) {
        URL.revokeObjectURL(url);
        throw new Error('Das Bild lässt sich nicht lesen.');
      }
      if (st.url) URL.revokeObjectURL(st.url);
      Object.assign(st, { img: img, url: url, det: null, fit: null, format: null, photo: null, chosen: 0 });
      st.seq++;
      c2.hidden = true;
      Z.fill(c2, '');
      Z.fill(Z.$('.ph-warn', el), '');
      Z.fill(Z.$('.ph-file', c1), file.name + ' (' + img.naturalWidth + ' × ' + img.naturalHeight + ' px)');
      Z.fill(stage, Z.html`<img src="${url}" alt="">`);
      detectBtn.disabled = false;
    };

    const detect = async () => {
      const v = Z.read(c1, sizeFields);
      const W = v.foto_w, H = v.foto_h;
      if (!(W > 0) || !(H > 0)) {
        Z.toast('Bitte Breite und Höhe angeben – ohne Maßreferenz im Bild sind sie Pflicht.', 'warn');
        return;
      }
      detectBtn.textContent = 'Erkenne …';
      detectBtn.disabled = true;
      try {
        await new Promise(r => setTimeout(r, 20));  // lets the button's text show first
        const det = Z.photoDetect(st.img);
        const fit = Z.photoToFormat(det, W, H);
        const best = fit.candidates[0];
        const adj = () => ({ dx: 0, dy: 0, size: 0 });
        Object.assign(st, { det: det, fit: fit, W: W, H: H, chosen: 0, photo: null });
        st.format = {
          id: 0, name: CAND_NAME[best.shape] + ' ' + Z.num(W, 1) + '×' + Z.num(H, 1),
          material: 'V2A', surface: 'gebürstet', mount: fit.holes.length ? 'Schlüsselring' : 'Kleben', blanks: 0, blanks_min: 10,
          geo: {
            shape: best.shape, w: W, h: H, radius: best.shape === 'rect' ? best.radius : 0, sagitta: best.shape === 'dogtag' ? best.sagitta : 0,
            thick: v.foto_t > 0 ? v.foto_t : 1, holes: fit.holes, orientation: 'auto', back_logo: true, free: fit.contour,
            adj_code: adj(), adj_id: adj(), adj_label: adj(), offset_x: 0, offset_y: 0,
          },
        };
        drawCard2();
        const crop = await Z.photoCrop(det, fit, W, H);
        const up = await Z.upload(new File([crop.blob], 'format-foto.jpg', { type: 'image/jpeg' }));
        st.photo = { id: up.file.id, rect: crop.rect };
        await refresh();
        Z.toast('Erkannt: ' + CAND_BUTTON[best.shape] + ', ' + fit.holes.length + ' Bohrung(en). Bitte prüfen.', 'ok');
      } finally {
        detectBtn.textContent = 'Erkennen';
        detectBtn.disabled = !st.img;
      }
    };

    const choose = which => {
      readBack();
      const g = st.format.geo;
      if (which === 'free') {
        st.chosen = 'free';
        g.shape = 'free';
      } else {
        const c = st.fit.candidates[which];
        if (!c) return;
        st.chosen = which;
        g.shape = c.shape;
        if (c.radius !== undefined) g.radius = c.radius;
        if (c.sagitta !== undefined) g.sagitta = c.sagitta;
      }
      drawCard2();
      refresh();
    };

    const save = async () => {
      const f = withPhoto(readBack());
      if (f.geo.shape !== 'free') f.geo.free = [];
      const id = await Z.api('format.save', f);
      Z.toast('Format gespeichert. Für den Abgleich am Laser die Rahmendatei exportieren.', 'ok');
      Z.go('#/format/' + id);
    };

    Z.on(el, 'button[data-act]', 'click', async (e, b) => {
      const act = b.getAttribute('data-act');
      try {
        if (act === 'pick') await pick();
        else if (act === 'detect') await detect();
        else if (act === 'save') {
          b.disabled = true;
          try { await save(); } finally { b.disabled = false; }
        } else if (act === 'hole-add') {
          readBack();
          st.format.geo.holes.push({ d: 3, ref: 'xy', dist: 0, x: 0, y: round(-st.format.geo.h / 2 + 4, 1) });
          drawHoles();
          refresh();
        } else if (act === 'hole-del') {
          readBack();
          st.format.geo.holes.splice(parseInt(b.getAttribute('data-i'), 10), 1);
          drawHoles();
          refresh();
        }
      } catch (err) { Z.err(err); }
    });
    Z.on(c2, 'button[data-cand]', 'click', (e, b) => {
      const v = b.getAttribute('data-cand');
      choose(v === 'free' ? 'free' : parseInt(v, 10));
    });

    // Dragging a hole in the preview: the pointer in tag millimetres through the drawing's own
    // coordinates, the hole's fields following it.
    let drag = null;
    const toMM = (svg, ev) => {
      const m = svg.getScreenCTM();
      if (!m) return null;
      const p = new DOMPoint(ev.clientX, ev.clientY).matrixTransform(m.inverse());
      return { x: p.x, y: p.y };
    };
    stage.addEventListener('pointerdown', ev => {
      const svg = stage.querySelector('svg');
      if (!svg || !st.format) return;
      const p = toMM(svg, ev);
      if (!p) return;
      readBack();
      const i = st.format.geo.holes.findIndex(hl => Math.hypot(p.x - hl.x, p.y - hl.y) < hl.d / 2 + 1.5);
      if (i < 0) return;
      ev.preventDefault();
      drag = { i: i, svg: svg, id: ev.pointerId };
      try { stage.setPointerCapture(ev.pointerId); } catch (e) { /* capture is a nicety */ }
    });
    stage.addEventListener('pointermove', ev => {
      if (!drag || ev.pointerId !== drag.id) return;
      const p = toMM(drag.svg, ev);
      if (!p) return;
      const fx = Z.$('#' + Z.fieldId('ph' + drag.i + '.x'), c2), fy = Z.$('#' + Z.fieldId('ph' + drag.i + '.y'), c2);
      if (fx) fx.value = Z.num(round(p.x, 1), 1);
      if (fy) fy.value = Z.num(round(p.y, 1), 1);
    });
    const release = ev => {
      if (!drag || ev.pointerId !== drag.id) return;
      drag = null;
      clearTimeout(st.timer);
      refresh();
    };
    stage.addEventListener('pointerup', release);
    stage.addEventListener('pointercancel', release);
  };
})(window);

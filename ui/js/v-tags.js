// Zarvek UI: tag views (list, detail, stock, assignment, engraving queue, laser export, test
// pattern) and the tag library (formats and their editor, fixtures, laser parameters, area
// labels, logos).
'use strict';

(function (root) {
  const Z = root.Z;

  // ---------------------------------------------------------------- shared helpers
  // A tag side or an unsaved format drawn by the program.
  Z.preview = function (req) { return Z.post('/api/preview', req); };

  // List items of a preview answer: its warnings, then its notes in the quieter style.
  Z.warnList = function (ans) {
    const a = ans || {};
    const w = Array.isArray(a.warnings) ? a.warnings : [];
    const n = Array.isArray(a.notes) ? a.notes : [];
    return Z.html`${w.map(x => Z.html`<li>${x}</li>`)}${n.map(x => Z.html`<li class="note-li">${x}</li>`)}`;
  };

  // A drawing the program made (previews): its own markup, so it goes into the page as SVG.
  // Anything else is dropped.
  Z.svgMarkup = function (svg) {
    return typeof svg === 'string' && /^\s*<svg[\s>]/.test(svg) ? Z.raw(svg) : '';
  };

  // The query text of an object: keys in order, values URI-encoded.
  function qs(obj) {
    return Object.keys(obj).map(k => encodeURIComponent(k) + '=' + encodeURIComponent(obj[k])).join('&');
  }
  function dl(label, url) {
    return Z.html`<a class="btn btn-sm" href="${url}" download>${Z.icon('download')} ${label}</a>`;
  }
  function copy(x) { return JSON.parse(JSON.stringify(x === undefined ? null : x)); }
  function byId(list, id) { return list.find(x => x && x.id === id); }
  const formats = () => Z.list('formats').filter(Boolean);
  // The sheet a queued tag goes on: places per sheet, counted from 1.
  Z.sheetOf = function (pos, places) { return places > 0 ? Math.floor(pos / places) + 1 : 0; };

  // Tag IDs typed as a list: split at commas, semicolons and white space and read each.
  // Yields { nums } or { error } (the first reading error) or { nums: [] } when none is given.
  Z.splitTagIds = function (text) {
    const nums = [];
    for (const part of String(text === undefined || text === null ? '' : text).split(/[\s,;]+/)) {
      if (!part) continue;
      const p = Z.parseTag(part);
      if (p.error) return { error: p.error };
      nums.push(p.num);
    }
    return { nums: nums };
  };

  // The warnings of a format's two previews: the front's warnings and notes, then the back's
  // warnings that the front does not already list.
  Z.previewWarnings = function (front, back) {
    const fw = (front && Array.isArray(front.warnings)) ? front.warnings : [];
    const bw = (back && Array.isArray(back.warnings)) ? back.warnings.filter(w => !fw.includes(w)) : [];
    return { warnings: fw.concat(bw), notes: (front && Array.isArray(front.notes)) ? front.notes : [] };
  };

  // Fills a preview box with the drawing of a request; failures go to onError.
  async function fillPreview(box, req, onError) {
    try {
      const ans = await Z.preview(req);
      if (box.isConnected) Z.fill(box, Z.svgMarkup(ans.svg));
      return ans;
    } catch (e) {
      if (onError) onError(e);
      return null;
    }
  }

  function logoOptions() {
    return [[0, 'Standard des Eigentümers']].concat(Z.list('logos').filter(Boolean).map(l => [l.id, l.name || 'Logo ' + l.id]));
  }
  // Select options with the current value kept when it is none of the offered ones.
  function withCurrent(opts, v) {
    if (v === undefined || v === null || v === '' || opts.some(o => String(o[0]) === String(v))) return opts;
    return opts.concat([[v, v]]);
  }
  function figure(cls, caption) {
    return Z.html`<figure class="prev-fig"><div class="${cls}"></div><figcaption>${caption}</figcaption></figure>`;
  }
  function assetLink(id) {
    const a = Z.ix.asset[id];
    return a ? Z.html`<a href="#/asset/${a.id}">${a.name}</a>` : '–';
  }
  // The asset of a tag's newest assignment.
  function lastAssetOfTag(num) {
    const as = Z.list('assignments').filter(a => a && a.tag === num);
    return as.length ? as[as.length - 1].asset_id : 0;
  }
  function assignable(t) {
    return t && !Z.ix.assetOfTag[t.num] && t.status !== 'zerstoert' && t.status !== 'abnahme';
  }
  // Assets that can take a tag: in stock and without one.
  function untagged(a) { return !Z.writtenOff(a.status) && !Z.tagOf(a.id); }
  // Closes the dialog that holds el (links inside a dialog lead elsewhere).
  function closeDialogOf(el) {
    const bg = el.closest('.modal-bg');
    const x = bg && bg.querySelector('.modal-x');
    if (x) x.click();
  }
  function badScanLimit() { return Number(Z.settings().bad_scan_limit) || 0; }

  // ---------------------------------------------------------------- tag list
  Z.views['marken/alle'] = function (el, p, q) {
    const st = q.status || '';
    const lab = parseInt(q.label, 10) || 0;
    const fmt = parseInt(q.format, 10) || 0;
    const all = Z.list('tags').filter(Boolean);
    const tags = all.filter(t => (!st || t.status === st) && (!lab || t.label_id === lab) && (!fmt || t.format_id === fmt))
      .sort((a, b) => b.num - a.num);
    const fields = [
      { k: 'status', label: 'Status', type: 'select', options: [['', 'alle']].concat(Object.keys(Z.TAGSTATUS).map(k => [k, Z.TAGSTATUS[k][0]])) },
      { k: 'label', label: 'Label', type: 'select', int: true, options: [[0, 'alle']].concat(Z.list('labels').filter(Boolean).map(l => [l.id, l.name])) },
      { k: 'format', label: 'Format', type: 'select', int: true, options: [[0, 'alle']].concat(formats().map(f => [f.id, f.name])) },
    ];
    const limit = badScanLimit();
    const cols = [
      { t: 'Tag-ID', cls: 'tag-id', f: t => Z.tagId(t.num) },
      { t: 'Label', f: t => Z.mono(Z.labelName(t.label_id)) },
      { t: 'Format', f: t => Z.formatName(t.format_id) },
      { t: 'Status', f: t => Z.tagBadge(t.status) },
      { t: 'Asset', f: t => (Z.ix.assetOfTag[t.num] ? assetLink(Z.ix.assetOfTag[t.num]) : '–') },
      { t: 'Graviert', f: t => (t.engraved_at ? Z.date(t.engraved_at) : t.status === 'zerstoert' ? '–' : Z.html`<span class="txt-warn">in Warteschlange</span>`) },
      { t: 'Wiederverw.', cls: 'num', f: t => (t.reuse ? String(t.reuse) : '–') },
      { t: 'Scan-Probleme', cls: 'num', f: t => (!t.bad_scans ? '–' : (limit > 0 && t.bad_scans >= limit) ? Z.badge(String(t.bad_scans), 'warn') : String(t.bad_scans)) },
    ];
    Z.fill(el, Z.html`${Z.head(['Marken'], 'Alle Marken')}
<div class="card"><div class="filter-form">${Z.form(fields, { status: st, label: lab, format: fmt })}</div>
<p class="muted list-line">Nummernkreis: nächste freie Nummer ${Z.tagId(Z.settings().next_number || 1)} · ${Z.plural(all.length, 'Marke', 'Marken')} insgesamt. Nummern werden nie doppelt vergeben.</p>
${Z.table(cols, tags, { href: t => '#/marke/' + t.num, empty: 'Keine Marken.' })}</div>`);
    const form = Z.$('.filter-form', el);
    Z.on(form, 'select', 'change', () => {
      const v = Z.read(form, fields);
      const parts = Object.keys(v).filter(k => v[k] !== '' && String(v[k]) !== '0').map(k => k + '=' + encodeURIComponent(v[k]));
      Z.go('#/marken/alle' + (parts.length ? '?' + parts.join('&') : ''));
    });
  };

  // ---------------------------------------------------------------- tag detail
  Z.views['marke/:id'] = function (el, p) {
    const num = /^[0-9]+$/.test(p.id || '') ? parseInt(p.id, 10) : 0;
    const t = Z.ix.tag[num];
    if (!t) {
      Z.fill(el, Z.html`${Z.head(['Marken'], 'Marke nicht gefunden')}`);
      return;
    }
    const id = Z.tagId(t.num);
    const assetId = Z.ix.assetOfTag[t.num] || 0;
    const limit = badScanLimit();
    const dead = t.status === 'zerstoert';
    const logo = t.logo_id ? Z.ix.logo[t.logo_id] : null;
    const exp = (side, fmt) => '/api/export/tag?' + qs({ num: t.num, side: side, fmt: fmt });

    const notes = [];
    if (t.status === 'abnahme') {
      notes.push(Z.html`<div class="note note-warn">Das zugehörige Asset ist abgeschrieben. ${t.need_remove ? 'Die Marke muss noch abgenommen werden. ' : ''}${t.need_wipe ? 'Die Datenlöschung ist noch nicht bestätigt. ' : ''}Erst dann wird die Marke frei. <button type="button" class="btn btn-sm" data-act="release">Jetzt bestätigen</button></div>`);
    }
    if (limit > 0 && t.bad_scans >= limit && !dead) {
      notes.push(Z.html`<div class="note note-warn">${Z.plural(t.bad_scans, 'fehlgeschlagener Scan', 'fehlgeschlagene Scans')} – nachgravieren oder ersetzen.</div>`);
    }
    const kv = [
      ['Asset', assetId ? assetLink(assetId) : 'nicht zugewiesen'],
      // A destroyed tag is in no queue: it shows "–" as in the tag list.
      ['Graviert', t.engraved_at ? Z.date(t.engraved_at) : dead ? '–' : 'noch nicht (in der Gravur-Warteschlange)'],
      ['Wiederverwendet', (t.reuse || 0) + '×'],
      ['Schlechte Scans', (t.bad_scans || 0) + ' (Hinweis ab ' + limit + ')'],
      ['Logo Rückseite', logo ? (logo.name || 'Logo ' + logo.id) : 'Standard des Eigentümers'],
    ];
    if (t.lost_reason) kv.push(['Gesperrt', t.lost_reason]);
    if (t.note) kv.push(['Notiz', t.note]);

    const btns = [];
    if (assignable(t)) btns.push(Z.html`<button type="button" class="btn btn-primary" data-act="assign">${Z.icon('link')} Asset zuweisen</button>`);
    if (!dead) {
      btns.push(Z.html`<button type="button" class="btn" data-act="badscan">Scan-Problem melden</button>`);
      btns.push(Z.html`<button type="button" class="btn" data-act="requeue">Nachgravieren</button>`);
    }
    btns.push(Z.html`<button type="button" class="btn" data-act="note">${Z.icon('edit')} Notiz / Logo</button>`);
    if (!dead) btns.push(Z.html`<button type="button" class="btn btn-danger" data-act="destroy">Zerstört / verloren</button>`);

    const hist = Z.list('assignments').filter(a => a && a.tag === t.num).reverse();
    const histCols = [
      { t: 'Asset', f: a => assetLink(a.asset_id) },
      { t: 'Von', f: a => Z.date(a.from) },
      { t: 'Bis', f: a => (a.to ? Z.date(a.to) : '–') },
      { t: 'Ende durch', f: a => a.end_reason || '–' },
    ];

    Z.fill(el, Z.html`${Z.head(['Marken', 'Alle Marken'], 'Marke ' + id)}
<p class="tag-sub"><span class="mono">${Z.labelName(t.label_id)}</span> ${Z.tagBadge(t.status)} <span class="muted">${Z.formatName(t.format_id)}</span></p>
${notes}
<div class="grid g21"><div class="card"><h2>Vorschau</h2>
<div class="tag-prev">${figure('td-front', 'Vorderseite')}${figure('td-back', 'Rückseite')}</div>
<ul class="warnings td-warn"></ul>
<div class="btn-row">${dl('Vorderseite SVG', exp('front', 'svg'))}${dl('DXF', exp('front', 'dxf'))}${dl('Rückseite SVG', exp('back', 'svg'))}${dl('DXF', exp('back', 'dxf'))}</div></div>
<div class="card"><h2>Zustand</h2><dl class="kv">${kv.map(([k, v]) => Z.html`<dt>${k}</dt><dd>${v}</dd>`)}</dl>
<div class="btn-row">${btns}</div></div></div>
<div class="card"><h2>Historie der Marke</h2>${Z.table(histCols, hist, { empty: 'Noch nie zugewiesen.' })}</div>`);

    fillPreview(Z.$('.td-front', el), { num: t.num, side: 'front' }, Z.err).then(ans => {
      if (ans) Z.fill(Z.$('.td-warn', el), Z.warnList(ans));
    });
    fillPreview(Z.$('.td-back', el), { num: t.num, side: 'back' }, null);

    const acts = {
      assign: async () => {
        const fields = [{ k: 'asset_id', label: 'Asset', type: 'asset', filter: untagged, full: true }];
        const r = await Z.dialog('Marke ' + id + ' zuweisen', Z.html`<form>${Z.form(fields, {})}</form><p class="muted">Neues Gerät? <a href="#/assets/neu" class="dlg-link">Erst anlegen</a> (mit „danach Marke zuweisen“).</p>`, [
          { label: 'Abbrechen', value: null },
          { label: 'Zuweisen', primary: true, fn: async dlg => {
            const v = Z.read(dlg, fields);
            if (!v.asset_id) { Z.toast('Bitte ein Asset wählen.', 'warn'); return false; }
            await Z.api('asset.assign', { asset_id: v.asset_id, num: t.num });
          } },
        ], { onOpen: dlg => Z.on(dlg, 'a.dlg-link', 'click', (e, a) => closeDialogOf(a)) });
        if (r) Z.render();
      },
      badscan: async () => {
        await Z.api('tag.badscan', { num: t.num });
        Z.toast('Scan-Problem vermerkt.');
        Z.render();
      },
      requeue: async () => {
        if (await Z.confirm('Nachgravieren', 'Marke wieder in die Gravur-Warteschlange stellen?', 'Ja') !== true) return;
        await Z.api('tag.requeue', { num: t.num });
        Z.render();
      },
      note: async () => {
        const fields = [
          { k: 'note', label: 'Notiz', type: 'textarea', rows: 2, full: true },
          { k: 'logo_id', label: 'Logo Rückseite', type: 'select', int: true, options: logoOptions(), logoUpload: true, full: true },
        ];
        const r = await Z.dialog('Marke ' + id, Z.html`<form>${Z.form(fields, { note: t.note, logo_id: t.logo_id })}</form>`, [
          { label: 'Abbrechen', value: null },
          { label: 'Speichern', primary: true, fn: async dlg => {
            const v = Z.read(dlg, fields);
            await Z.api('tag.note', { num: t.num, note: v.note, logo_id: v.logo_id });
          } },
        ]);
        if (r) Z.render();
      },
      destroy: async () => {
        const fields = [{ k: 'reason', label: 'Grund', req: true, full: true }];
        const r = await Z.dialog('Marke dauerhaft sperren', Z.html`<p>Die Nummer ${id} wird nie wieder vergeben.${assetId ? ' Das Asset verliert seine Marke.' : ''}</p><form>${Z.form(fields, {})}</form>`, [
          { label: 'Abbrechen', value: null },
          { label: 'Sperren', danger: true, fn: async dlg => {
            const form = Z.$('form', dlg);
            if (form && !form.reportValidity()) return false;
            await Z.api('tag.destroy', { num: t.num, reason: Z.read(dlg, fields).reason });
          } },
        ]);
        if (r) Z.render();
      },
      release: async () => {
        const fields = [];
        if (t.need_remove) fields.push({ k: 'removed', label: 'Marke abgenommen und gereinigt (Kleberreste entfernt)', type: 'check', full: true });
        if (t.need_wipe) {
          fields.push({ k: 'wiped', label: 'Daten sicher gelöscht', type: 'check', full: true });
          fields.push({ k: 'wipe_method', label: 'Methode' });
          fields.push({ k: 'wipe_date', label: 'Datum', type: 'date' });
        }
        const last = lastAssetOfTag(t.num);
        const title = 'Marke freigeben' + (last ? ' – ' + Z.assetName(last) : '');
        const r = await Z.dialog(title, Z.html`<form>${Z.form(fields, { wipe_date: Z.today() })}</form>`, [
          { label: 'Abbrechen', value: null },
          { label: 'Bestätigen', primary: true, fn: async dlg => {
            const v = Z.read(dlg, fields);
            await Z.api('tag.release', { num: t.num, removed: !!v.removed, wiped: !!v.wiped, wipe_method: v.wipe_method || '', wipe_date: v.wipe_date || '' });
          } },
        ]);
        if (r) Z.render();
      },
    };
    Z.on(el, 'button[data-act]', 'click', async (e, b) => {
      const fn = acts[b.getAttribute('data-act')];
      if (!fn) return;
      try { await fn(); } catch (err) { Z.err(err); }
    });
  };

  // ---------------------------------------------------------------- stock creation
  Z.views['marken/vorrat'] = function (el) {
    const labels = Z.list('labels').filter(l => l && !l.locked);
    const fmts = formats().filter(f => !f.archived);
    const fields = [
      { k: 'count', label: 'Anzahl', type: 'int' },
      { k: 'label_id', label: 'Bereichs-Label', type: 'select', int: true, options: labels.map(l => [l.id, l.name]) },
      { k: 'format_id', label: 'Format', type: 'select', int: true, options: fmts.map(f => [f.id, f.name]) },
      { k: 'logo_id', label: 'Logo Rückseite', type: 'select', int: true, options: logoOptions(), logoUpload: true },
    ];
    const nextText = () => Z.tagId(Z.settings().next_number || 1);
    Z.fill(el, Z.html`${Z.head(['Marken'], 'Vorrat erzeugen')}
<div class="card stock"><p>Eine Serie von Tag-IDs im Voraus erzeugen und gravieren – neue Geräte bekommen dann eine bereits gravierte Marke.</p>
<p>Die Nummern kommen aus dem gemeinsamen Nummernkreis (nächste: <span class="mono next-num">${nextText()}</span>).</p>
${!labels.length || !fmts.length ? Z.html`<div class="note note-warn">Bitte zuerst Bereichs-Labels und Formate in der Tag-Bibliothek anlegen.</div>` : ''}
${Z.form(fields, { count: 12, label_id: labels[0] ? labels[0].id : 0, format_id: fmts[0] ? fmts[0].id : 0, logo_id: 0 })}
<div class="btn-row"><button type="button" class="btn btn-primary" data-act="create">${Z.icon('plus')} Marken erzeugen</button></div>
<div class="stock-result"></div></div>`);
    const card = Z.$('.stock', el);
    Z.bindLogoUpload(card);
    Z.$('form', card).addEventListener('submit', e => { e.preventDefault(); Z.$('[data-act="create"]', card).click(); });
    Z.$('[data-act="create"]', card).addEventListener('click', async e => {
      const btn = e.currentTarget;
      btn.disabled = true;
      try {
        const v = Z.read(card, fields);
        const nums = await Z.api('tags.create', v);
        const list = Array.isArray(nums) ? nums : [];
        if (list.length) {
          Z.toast(Z.plural(list.length, 'Marke', 'Marken') + ' erzeugt (' + Z.tagId(list[0]) + ' – ' + Z.tagId(list[list.length - 1]) + ').');
        }
        Z.fill(Z.$('.stock-result', card), Z.html`<p>Erzeugt: <span class="chips">${list.map(n => Z.chip(Z.tagId(n)))}</span></p><p><a href="#/marken/warteschlange?f=${v.format_id}">Zur Gravur-Warteschlange</a></p>`);
        Z.fill(Z.$('.next-num', card), nextText());
        Z.renderSidebar();
      } catch (err) {
        Z.err(err);
      } finally {
        btn.disabled = false;
      }
    });
  };

  // ---------------------------------------------------------------- assignment page
  Z.views['marken/zuweisen'] = function (el) {
    let chosen = 0;
    const free = Z.list('tags').filter(t => {
      if (!t || (t.status !== 'vorrat' && t.status !== 'frei')) return false;
      const l = Z.ix.label[t.label_id];
      return !(l && l.locked);
    });
    const groups = new Map();
    for (const t of free) {
      const key = t.label_id + '/' + t.format_id;
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(t);
    }
    const groupHtml = [];
    for (const ts of groups.values()) {
      ts.sort((a, b) => (a.engraved_at ? 0 : 1) - (b.engraved_at ? 0 : 1) || a.num - b.num);
      const t0 = ts[0];
      groupHtml.push(Z.html`<div class="free-group"><b class="mono">${Z.labelName(t0.label_id)}</b> · ${Z.formatName(t0.format_id)}<div class="btn-row">${ts.slice(0, 8).map(t => Z.html`<button type="button" class="btn btn-sm mono" data-num="${t.num}">${Z.tagId(t.num)}${t.engraved_at ? '' : '*'}</button>`)}</div></div>`);
    }
    const fields = [{ k: 'asset_id', label: 'Asset (ohne Marke)', type: 'asset', filter: untagged, full: true }];
    Z.fill(el, Z.html`${Z.head(['Marken'], 'Zuweisen')}
<div class="grid g2"><div class="card"><h2>1. Marke scannen</h2><div class="zw-series"></div><div class="zw-chosen"></div>
<h3 class="sub-h">Freie Marken passend zu Bereich und Format</h3>
${groupHtml.length ? Z.html`${groupHtml}<p class="muted small">* noch nicht graviert</p>` : Z.html`<p class="empty">Keine freien Marken – <a href="#/marken/vorrat">Vorrat erzeugen</a></p>`}</div>
<div class="card"><h2>2. Asset wählen</h2>${Z.form(fields, {})}
<div class="btn-row"><button type="button" class="btn btn-primary zw-assign" disabled>${Z.icon('link')} Zuweisen</button><a href="#/assets/neu">Neues Asset anlegen</a></div></div></div>`);
    const btn = Z.$('.zw-assign', el);
    const choose = num => {
      const t = Z.ix.tag[num];
      if (!t) { Z.toast('Marke ' + Z.tagId(num) + ' nicht im Bestand.', 'warn'); return false; }
      chosen = num;
      const a = Z.ix.assetOfTag[num];
      Z.fill(Z.$('.zw-chosen', el), Z.html`<p class="chosen">${Z.chip(Z.tagId(num))} <span class="mono">${Z.labelName(t.label_id)}</span> ${Z.tagBadge(t.status)}${a ? Z.html` – gehört zu ${assetLink(a)}` : ''}</p>`);
      btn.disabled = !assignable(t);
    };
    const series = Z.scanSeries(Z.$('.zw-series', el), num => choose(num), { title: 'Marke zuweisen' });
    // A tag ID typed but not yet taken with Enter is chosen by the button too.
    series.addEventListener('input', () => { btn.disabled = !series.value.trim() && !assignable(Z.ix.tag[chosen]); });
    Z.on(el, 'button[data-num]', 'click', (e, b) => choose(parseInt(b.getAttribute('data-num'), 10)));
    Z.$('form.grid-form', btn.closest('.card')).addEventListener('submit', e => e.preventDefault());
    btn.addEventListener('click', async () => {
      if (!series.flush()) return;
      const t = Z.ix.tag[chosen];
      if (!assignable(t)) return;
      const v = Z.read(btn.closest('.card'), fields);
      if (!v.asset_id) { Z.toast('Bitte ein Asset wählen.', 'warn'); return; }
      btn.disabled = true;
      try {
        await Z.api('asset.assign', { asset_id: v.asset_id, num: chosen });
        Z.toast('Marke ' + Z.tagId(chosen) + ' → ' + Z.assetName(v.asset_id));
        Z.render();
      } catch (err) {
        Z.err(err);
        btn.disabled = !assignable(Z.ix.tag[chosen]);
      }
    });
  };

  // ---------------------------------------------------------------- engraving queue
  function laserParamsOf(formatId) {
    const ps = Z.list('laser_params').filter(l => l && l.format_id === formatId);
    return ps.filter(l => l.proven).concat(ps.filter(l => !l.proven));
  }
  function paramBox(f) {
    const lp = laserParamsOf(f.id)[0];
    const mat = lp && lp.material ? lp.material : [f.material, f.surface].filter(Boolean).join(' ');
    const pw = lp ? Z.num(lp.power, 1) + ' % · ' + Z.num(lp.speed, 0) + ' mm/s' : '[ % ] · [ mm/s ]';
    const fq = lp ? Z.num(lp.freq, 0) + ' kHz · ' + (lp.passes || 0) : '[ kHz ] · [ n ]';
    return Z.html`<div class="param-box"><div class="k">Laserparameter</div><div>${mat || '–'}</div>
<div class="k">Leistung · Geschwindigkeit</div><div class="mono">${pw}</div>
<div class="k">Frequenz · Durchgänge</div><div class="mono">${fq}</div>
${lp && lp.note ? Z.html`<div class="k">Notiz</div><div>${lp.note}</div>` : ''}</div>
<p><a href="#/bibliothek/laserparameter?f=${f.id}">Laserparameter pflegen</a></p>`;
  }
  Z.views['marken/warteschlange'] = function (el, p, q) {
    const fmts = formats().filter(f => !f.archived || Z.queue(f.id).length);
    if (!fmts.length) {
      Z.fill(el, Z.html`${Z.head(['Marken'], 'Gravur-Warteschlange')}<div class="card"><p class="empty">Noch keine Formate.</p></div>`);
      return;
    }
    let f = fmts.find(x => String(x.id) === q.f);
    if (!f) f = fmts.reduce((best, x) => (Z.queue(x.id).length > Z.queue(best.id).length ? x : best), fmts[0]);
    const queue = Z.queue(f.id);
    const places = Z.slotsOf(f.id);
    const sel = queue.find(t => String(t.num) === q.t) || queue[0] || null;
    const side = q.side === 'back' ? 'back' : 'front';
    const onSheet = places > 0 ? queue.slice(0, places) : [];
    const nums = onSheet.map(t => t.num);
    const href = (fid, t, s) => '#/marken/warteschlange?' + qs(Object.assign({ f: fid }, t ? { t: t } : {}, { side: s }));
    const sheetUrl = fmt => '/api/export/sheet?' + qs({ format: f.id, nums: nums.join(','), side: side, fmt: fmt });

    let full = '';
    if (places > 0 && queue.length >= places) {
      const rest = queue.length - places;
      full = Z.html`<div class="note note-warn">Bogen voll – ${Z.plural(places, 'Platz', 'Plätze')} belegt${rest > 0 ? ', ' + Z.plural(rest, 'weitere wartet', 'weitere warten') + ' auf den nächsten Bogen' : ''}.</div>`;
    }
    const cols = [
      { t: 'Tag-ID', cls: 'tag-id', f: t => Z.tagId(t.num) },
      { t: 'Label', f: t => Z.chip(Z.labelName(t.label_id)) },
      { t: 'Asset', f: t => (Z.ix.assetOfTag[t.num] ? Z.assetName(Z.ix.assetOfTag[t.num]) : 'noch nicht zugewiesen (Vorrat)') },
      { t: 'Bogen', f: t => { const s = Z.sheetOf(queue.indexOf(t), places); return s ? 'Bogen ' + s : '–'; } },
    ];
    Z.fill(el, Z.html`${Z.head(['Marken'], 'Gravur-Warteschlange')}
<div class="toggle-row fmt-row">${fmts.map(x => Z.html`<a class="btn btn-sm${x.id === f.id ? ' on' : ''}" href="${href(x.id, 0, side)}">${x.name} · ${Z.queue(x.id).length}/${Z.slotsOf(x.id)}</a>`)}</div>
${full}
<div class="grid g2"><div class="card"><div class="card-head"><h2>Bogen-Vorschau</h2><div class="toggle-row"><a class="btn btn-sm${side === 'front' ? ' on' : ''}" href="${href(f.id, sel ? sel.num : 0, 'front')}">Vorderseite</a><a class="btn btn-sm${side === 'back' ? ' on' : ''}" href="${href(f.id, sel ? sel.num : 0, 'back')}">Rückseite</a></div></div>
<div class="sheet-prev q-sheet"></div><p class="muted q-sheet-line"></p>
<div class="btn-row">${dl('SVG exportieren', sheetUrl('svg'))}${dl('DXF exportieren', sheetUrl('dxf'))}</div>
${paramBox(f)}
<div class="btn-row"><button type="button" class="btn btn-primary q-done"${nums.length ? '' : Z.raw(' disabled')}>${Z.icon('check')} Bogen als graviert markieren</button></div></div>
<div class="card"><div class="card-head"><h2>Marken-Vorschau</h2><span class="muted">Vorschau 1:1 vergrößert</span></div>
${sel ? Z.html`<div class="tag-prev">${figure('q-front', 'Vorderseite')}${figure('q-back', 'Rückseite')}</div><ul class="warnings q-warn"></ul>` : Z.html`<p class="empty">Keine Marke in der Warteschlange.</p>`}
<h3 class="sub-h">In der Warteschlange</h3>
${Z.table(cols, queue, { href: t => href(f.id, t.num, side), empty: 'Leer.' })}</div></div>`);

    if (sel) {
      const row = Z.$$('tr[data-href]', el).find(r => r.getAttribute('data-href') === href(f.id, sel.num, side));
      if (row) row.classList.add('sel');
      fillPreview(Z.$('.q-front', el), { num: sel.num, side: 'front' }, Z.err).then(ans => {
        if (ans) Z.fill(Z.$('.q-warn', el), Z.warnList({ warnings: ans.warnings }));
      });
      fillPreview(Z.$('.q-back', el), { num: sel.num, side: 'back' }, null);
    }
    (async () => {
      const box = Z.$('.q-sheet', el);
      try {
        const ans = await Z.post('/api/preview/sheet', { format_id: f.id, nums: nums, side: side });
        if (!box.isConnected) return;
        Z.fill(box, Z.svgMarkup(ans.svg));
        Z.fill(Z.$('.q-sheet-line', el), 'Arbeitsfeld ' + Z.num(ans.work_w, 1) + ' × ' + Z.num(ans.work_h, 1) + ' mm · ' + ans.placed + '/' + ans.slots + ' ' + Z.noun(ans.slots, 'Platz', 'Plätze'));
      } catch (e) {
        if (box.isConnected) Z.fill(box, Z.html`<p class="txt-bad">${e.message}</p>`);
      }
    })();

    Z.$('.q-done', el).addEventListener('click', async () => {
      const fields = [{ k: 'date', label: 'Graviert am', type: 'date' }];
      try {
        const r = await Z.dialog('Als graviert markieren', Z.html`<p>${Z.plural(nums.length, 'Marke', 'Marken')} (${Z.tagId(nums[0])} …) als graviert markieren? Der Rohling-Bestand von „${f.name}“ sinkt um ${nums.length}.</p><form>${Z.form(fields, { date: Z.today() })}</form>`, [
          { label: 'Abbrechen', value: null },
          { label: 'Markieren', primary: true, fn: async dlg => {
            await Z.api('tags.engraved', { nums: nums, date: Z.read(dlg, fields).date });
          } },
        ]);
        if (!r) return;
        Z.toast('Bogen erledigt.');
        Z.render();
      } catch (err) { Z.err(err); }
    });
  };

  // ---------------------------------------------------------------- laser export
  Z.views['marken/laser'] = function (el) {
    const fmts = formats();
    const first = fmts.find(f => !f.archived) || fmts[0];
    const fields = [
      { k: 'mode', label: 'Umfang', type: 'select', options: [['einzeln', 'Einzelne Marke'], ['bogen', 'Bogen (mehrere Marken eines Formats)']] },
      { k: 'nums', label: 'Tag-IDs', ph: 'z. B. 00042-2, 00050-5 (Bogen: Reihenfolge = Plätze)', full: true },
      { k: 'format', label: 'Format (Bogen)', type: 'select', int: true, options: fmts.map(f => [f.id, f.name]) },
      { k: 'side', label: 'Seite', type: 'select', options: [['front', 'Vorderseite'], ['back', 'Rückseite']] },
      { k: 'fmt', label: 'Dateiformat', type: 'select', options: [['svg', 'SVG'], ['dxf', 'DXF (R12)']] },
      { k: 'contour', label: 'Referenzkontur und Bohrungen mit ausgeben', type: 'check', full: true },
    ];
    Z.fill(el, Z.html`${Z.head(['Marken'], 'Laser-Export')}
<div class="card laser-exp"><p>Maßstab 1:1 in mm. Ebenen nach Farbe getrennt:</p>
<div class="legend"><span><i class="sw-black"></i>Gravur (schwarz, gefüllt)</span><span><i class="sw-blue"></i>Referenzkontur (blau)</span><span><i class="sw-red"></i>Bohrungen (rot)</span></div>
<p>Text wird als Kontur ausgegeben, die Laser-Software braucht keine Schrift. Vorder- und Rückseite sind getrennte Dateien.</p>
${Z.form(fields, { mode: 'einzeln', format: first ? first.id : 0, side: 'front', fmt: 'svg', contour: true })}
<div class="btn-row"><button type="button" class="btn btn-primary" data-act="export">${Z.icon('download')} Exportieren</button></div></div>`);
    const card = Z.$('.laser-exp', el);
    Z.$('form', card).addEventListener('submit', e => { e.preventDefault(); Z.$('[data-act="export"]', card).click(); });
    Z.$('[data-act="export"]', card).addEventListener('click', () => {
      const v = Z.read(card, fields);
      const r = Z.splitTagIds(v.nums);
      if (r.error) { Z.toast(r.error, 'bad'); return; }
      if (!r.nums.length) { Z.toast('Bitte Tag-IDs angeben.', 'warn'); return; }
      const contour = v.contour ? '1' : '0';
      if (v.mode === 'bogen') {
        Z.download('/api/export/sheet?' + qs({ format: v.format, nums: r.nums.join(','), side: v.side, fmt: v.fmt, contour: contour }));
      } else {
        for (const n of r.nums) Z.download('/api/export/tag?' + qs({ num: n, side: v.side, fmt: v.fmt, contour: contour }));
      }
    });
  };

  // ---------------------------------------------------------------- test pattern
  Z.views['marken/testmuster'] = function (el, p, q) {
    const fmts = formats();
    const f = fmts.find(x => String(x.id) === q.f) || fmts[0];
    if (!f) {
      Z.fill(el, Z.html`${Z.head(['Marken'], 'Testmuster')}<div class="card"><p class="empty">Noch keine Formate.</p></div>`);
      return;
    }
    const s = Z.settings();
    const sizes = Array.isArray(s.test_modules) ? s.test_modules : [];
    const mods = sizes.map(v => Number(v).toFixed(2).replace('.', ',') + ' mm').join(' / ');
    // As many sizes as the settings hold, in words up to twelve.
    const words = ['', 'einer', 'zwei', 'drei', 'vier', 'fünf', 'sechs', 'sieben', 'acht', 'neun', 'zehn', 'elf', 'zwölf'];
    const count = (words[sizes.length] || String(sizes.length)) + ' ' + Z.noun(sizes.length, 'Modulgröße', 'Modulgrößen');
    const rules = s.rules || {};
    const fields = [{ k: 'min_module', label: 'Kleinste sicher lesbare Modulgröße (mm)', type: 'number', dec: 2 }];
    const url = fmt => '/api/export/test?' + qs({ format: f.id, fmt: fmt });
    Z.fill(el, Z.html`${Z.head(['Marken'], 'Testmuster')}
<div class="toggle-row fmt-row">${fmts.map(x => Z.html`<a class="btn btn-sm${x.id === f.id ? ' on' : ''}" href="#/marken/testmuster?f=${x.id}">${x.name}</a>`)}</div>
<div class="card tm"><p>Ein Prüfmuster mit ${count} (${mods}) auf dem echten Material lasern und mit Handy und Handscanner prüfen. Der kleinste sicher lesbare Wert wird als Mindest-Modulgröße des Formats hinterlegt. Die Modulgrößen stehen als Label auf den Mustern.</p>
<div class="btn-row">${dl('Testmuster SVG', url('svg'))}${dl('DXF', url('dxf'))}</div>
<h3 class="sub-h">Ergebnis eintragen</h3>
${Z.form(fields, { min_module: f.min_module > 0 ? f.min_module : rules.min_module })}
<div class="btn-row"><button type="button" class="btn btn-primary" data-act="save">Für „${f.name}“ speichern</button></div></div>`);
    const card = Z.$('.tm', el);
    // Sizes whose code does not fit on the tag are left out of the pattern; the download's
    // answer says which, and so does the page before anything is lasered.
    fetch(url('svg'), { credentials: 'same-origin' }).then(r => {
      const note = r.headers.get('X-Zarvek-Hinweis');
      if (r.ok && note && card.isConnected) {
        Z.$('.btn-row', card).insertAdjacentElement('beforebegin', Z.h(Z.html`<div class="note note-warn tm-note">${decodeURIComponent(note)}</div>`));
      }
      card.dataset.checked = '1';
    }).catch(() => {});
    Z.$('form', card).addEventListener('submit', e => { e.preventDefault(); Z.$('[data-act="save"]', card).click(); });
    Z.$('[data-act="save"]', card).addEventListener('click', async () => {
      try {
        const base = copy(Z.ix.format[f.id] || f);
        const rec = Object.assign(copy(base), { min_module: Z.read(card, fields).min_module });
        await Z.saveRecord('format.save', 'formats', base, rec, Z.labelsOf(fields));
        Z.toast('Mindest-Modulgröße gespeichert.');
      } catch (err) { Z.err(err); }
    });
  };

  // ================================================================ tag library
  const SHAPES = { rect: 'Rechteck', dogtag: 'Dogtag', circle: 'Kreis', oval: 'Oval', free: 'freie Kontur' };
  Z.SHAPES = SHAPES;

  // ---------------------------------------------------------------- format list
  Z.views['bibliothek/formate'] = function (el) {
    const fmts = formats();
    const extra = Z.html`<a class="btn btn-lg" href="#/format/neu">${Z.icon('plus')} Format</a><a class="btn btn-lg" href="#/bibliothek/foto">${Z.icon('camera')} Format aus Foto</a>`;
    const card = f => {
      const g = f.geo || {};
      const dims = Z.num(g.w, 1) + ' × ' + Z.num(g.h, 1) + ' × ' + Z.num(g.thick, 1) + ' mm';
      return Z.html`<div class="card lib-card" data-id="${f.id}"><div class="prev"></div>
<h3>${f.name} ${f.archived ? Z.badge('archiviert', 'neutral') : ''}</h3>
<p class="muted">${SHAPES[g.shape] || g.shape || '–'} · ${dims}<br>${[[f.material, f.surface].filter(Boolean).join(' '), f.mount].filter(Boolean).join(' · ')}</p>
<p>Rohlinge: ${String(f.blanks || 0)}${f.blanks_min ? ' (min. ' + f.blanks_min + ')' : ''}</p>
<a class="btn btn-sm" href="#/format/${f.id}">${Z.icon('edit')} Bearbeiten</a></div>`;
    };
    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek'], 'Formate', extra)}
${fmts.length ? Z.html`<div class="lib-cards">${fmts.map(card)}</div>` : Z.html`<div class="card"><p class="empty">Noch keine Formate.</p></div>`}`);
    for (const f of fmts) {
      const box = Z.$('.lib-card[data-id="' + f.id + '"] .prev', el);
      if (box) fillPreview(box, { format: f, side: 'front' }, null);
    }
  };

  // ---------------------------------------------------------------- format editor
  // A new format as the editor starts it.
  Z.newFormat = function () {
    const adj = () => ({ dx: 0, dy: 0, size: 0 });
    return {
      id: 0, name: '', material: 'V2A', surface: 'gebürstet', mount: 'Schlüsselring', blanks: 0, blanks_min: 10,
      geo: { shape: 'rect', w: 30, h: 15, radius: 1, sagitta: 0, thick: 1, holes: [], orientation: 'auto', back_logo: true,
        adj_code: adj(), adj_id: adj(), adj_label: adj(), offset_x: 0, offset_y: 0 },
    };
  };
  const HOLE_REFS = [['top', 'oben'], ['bottom', 'unten'], ['left', 'links'], ['right', 'rechts'], ['center', 'Mitte'], ['xy', 'X/Y vom Mittelpunkt']];
  const ADJ = [['adj_code', 'Code'], ['adj_id', 'Tag-ID'], ['adj_label', 'Label']];
  const MOUNTS = ['Schlüsselring', 'Kleben', 'Nieten', 'Kabelbinder'];
  function holeFields(i) {
    return [
      { k: 'hole' + i + '.d', label: 'Ø (mm)', type: 'number', dec: 2 },
      { k: 'hole' + i + '.ref', label: 'Bezug', type: 'select', options: HOLE_REFS },
      { k: 'hole' + i + '.dist', label: 'Abstand zur Kante (Mitte Bohrung)', type: 'number', dec: 2 },
      { k: 'hole' + i + '.x', label: 'X (mm)', type: 'number', dec: 2 },
      { k: 'hole' + i + '.y', label: 'Y (mm)', type: 'number', dec: 2 },
    ];
  }
  function holeValues(i, h) {
    const o = {};
    for (const k of ['d', 'ref', 'dist', 'x', 'y']) o['hole' + i + '.' + k] = h[k];
    return o;
  }

  Z.views['format/:id'] = function (el, p) {
    const isNew = p.id === 'neu';
    const stored = isNew ? null : Z.ix.format[p.id];
    if (!isNew && !stored) {
      Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek', 'Formate'], 'Format nicht gefunden')}`);
      return;
    }
    const f = isNew ? Z.newFormat() : copy(stored);
    // The format as the page was opened, so that saving merges with changes made elsewhere.
    const base = isNew ? null : copy(stored);
    f.geo = f.geo || {};
    const g = f.geo;
    if (!Array.isArray(g.holes)) g.holes = [];
    for (const [a] of ADJ) g[a] = g[a] || { dx: 0, dy: 0, size: 0 };

    const shapeOpts = [['rect', 'Rechteck mit Eckradius'], ['dogtag', 'Dogtag (gewölbte Enden)'], ['circle', 'Kreis'], ['oval', 'Oval']];
    if (g.shape === 'free') shapeOpts.push(['free', 'freie Kontur (aus Foto)']);
    const shapeFields = [
      { k: 'name', label: 'Name', req: true, ph: 'z. B. Dogtag 35×19,5' },
      { k: 'shape', label: 'Form', type: 'select', options: withCurrent(shapeOpts, g.shape) },
      { k: 'orientation', label: 'Ausrichtung', type: 'select', options: [['auto', 'automatisch'], ['portrait', 'Hochformat (Code oben)'], ['landscape', 'Querformat (Code links)']] },
      { k: 'w', label: 'Breite (mm)', type: 'number', dec: 2 },
      { k: 'h', label: 'Höhe (mm)', type: 'number', dec: 2 },
      { k: 'radius', label: 'Eckradius (mm)', type: 'number', dec: 2 },
      { k: 'sagitta', label: 'Wölbung – Pfeilhöhe (mm)', type: 'number', dec: 2 },
      { k: 'thick', label: 'Dicke (mm)', type: 'number', dec: 2 },
      { k: 'back_logo', label: 'Rückseite mit Logo', type: 'check' },
      { k: 'offset_x', label: 'Laser-Versatz X (mm)', type: 'number', dec: 2, hint: 'aus dem Abgleich am Laser' },
      { k: 'offset_y', label: 'Laser-Versatz Y (mm)', type: 'number', dec: 2 },
    ];
    const adjFields = [];
    const adjValues = {};
    for (const [a, name] of ADJ) {
      for (const [d, suffix] of [['dx', ' ΔX'], ['dy', ' ΔY'], ['size', ' Größe']]) {
        adjFields.push({ k: a + '.' + d, label: name + suffix, type: 'number', dec: 2 });
        adjValues[a + '.' + d] = g[a][d];
      }
    }
    const supplyFields = [
      { k: 'material', label: 'Material', type: 'select', options: withCurrent([['V2A', 'V2A (1.4301)'], ['V4A', 'V4A (1.4404)']], f.material) },
      { k: 'surface', label: 'Oberfläche', type: 'select', options: withCurrent([['gebürstet', 'gebürstet'], ['poliert', 'poliert'], ['matt', 'matt']], f.surface) },
      { k: 'mount', label: 'Befestigung', type: 'select', options: withCurrent(MOUNTS.map(m => [m, m]), f.mount) },
      { k: 'supplier', label: 'Lieferant' },
      { k: 'article_no', label: 'Artikelnummer' },
      { k: 'link', label: 'Link' },
      { k: 'blanks', label: 'Rohlinge auf Lager', type: 'int' },
      { k: 'blanks_min', label: 'Mindestbestand (Nachkauf-Hinweis)', type: 'int' },
      { k: 'min_module', label: 'Mindest-Modulgröße (mm, 0 = Einstellung)', type: 'number', dec: 2, hint: 'per Testgravur ermittelt' },
    ];
    const zoneField = [{ k: 'zones', label: 'Sperrzonen', type: 'check' }];
    const fieldLabels = Z.labelsOf(shapeFields.concat(supplyFields));
    const title = isNew ? 'Neues Format' : (stored.name || 'Neues Format');
    const frame = fmt => '/api/export/frame?' + qs({ format: f.id, fmt: fmt });
    const btns = [Z.html`<button type="button" class="btn btn-primary" data-act="save">Speichern</button>`];
    if (!isNew) {
      btns.push(Z.html`<button type="button" class="btn" data-act="archive">${f.archived ? 'Wieder aktivieren' : 'Archivieren'}</button>`);
      btns.push(Z.html`<button type="button" class="btn btn-danger" data-act="delete">${Z.icon('trash')} Löschen</button>`);
    }
    btns.push(Z.html`<a class="btn" href="#/bibliothek/formate">Zurück</a>`);

    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek', 'Formate'], title)}
<div class="grid fe"><div class="stack">
<div class="card"><h2>Form und Maße</h2><div class="fe-shape">${Z.form(shapeFields, Object.assign({}, g, { name: f.name }))}</div></div>
<div class="card"><div class="card-head"><h2>Bohrungen</h2><button type="button" class="btn btn-sm" data-act="hole-add">${Z.icon('plus')} Bohrung</button></div><div class="fe-holes"></div></div>
<div class="card"><h2>Feinjustierung (manuell, mm)</h2><p class="muted">0 = automatisch. Versatz verschiebt das Element, Größe setzt Kantenlänge des Codes bzw. Versalhöhe der Schrift.</p><div class="fe-adj">${Z.form(adjFields, adjValues)}</div></div>
<div class="card"><h2>Bezug und Bestand</h2><div class="fe-supply">${Z.form(supplyFields, f)}</div></div>
<div class="btn-row">${btns}</div>
${isNew ? '' : Z.html`<p class="frame-line">Abgleich am Laser: ${dl('Rahmendatei SVG', frame('svg'))} ${dl('DXF', frame('dxf'))} (Außenkontur + Kreuz in Bohrungsmitte, für Rotlicht-Vorschau oder Probegravur).</p>`}
</div>
<div class="card sticky fe-prev"><h2>Vorschau 1:1</h2>${Z.form(zoneField, { zones: true })}
<div class="tag-prev">${figure('fe-front', 'Vorderseite')}${figure('fe-back', 'Rückseite')}</div>
<div class="legend"><span><i class="sw-usable"></i>nutzbarer Bereich</span><span><i class="sw-zone"></i>Sperrzone</span></div>
<ul class="warnings fe-warn"></ul><p class="muted fe-code"></p></div></div>`);

    const holesBox = Z.$('.fe-holes', el);
    const drawHoles = () => {
      Z.fill(holesBox, g.holes.length
        ? g.holes.map((h, i) => Z.html`<div class="hole-row" data-i="${i}">${Z.form(holeFields(i), holeValues(i, h))}<button type="button" class="btn btn-sm" data-act="hole-del" data-i="${i}">Entfernen</button></div>`)
        : Z.html`<p class="empty">Keine Bohrung.</p>`);
    };
    drawHoles();

    // Collects every field of the page into f.
    const collect = () => {
      const s = Z.read(Z.$('.fe-shape', el), shapeFields);
      f.name = s.name;
      for (const k of ['shape', 'orientation', 'w', 'h', 'radius', 'sagitta', 'thick', 'back_logo', 'offset_x', 'offset_y']) {
        if (k in s) g[k] = s[k];
      }
      const a = Z.read(Z.$('.fe-adj', el), adjFields);
      for (const [k] of ADJ) for (const d of ['dx', 'dy', 'size']) if ((k + '.' + d) in a) g[k][d] = a[k + '.' + d];
      Object.assign(f, Z.read(Z.$('.fe-supply', el), supplyFields));
      g.holes = g.holes.map((h, i) => {
        const v = Z.read(holesBox, holeFields(i));
        const pick = k => ('hole' + i + '.' + k in v ? v['hole' + i + '.' + k] : h[k]);
        return { d: pick('d'), ref: pick('ref'), dist: pick('dist'), x: pick('x'), y: pick('y') };
      });
      return f;
    };

    // Live preview: the newest pair of answers only.
    let seq = 0, timer = 0;
    const refresh = async () => {
      const my = ++seq;
      try {
        collect();
        const zones = !!Z.read(Z.$('.fe-prev', el), zoneField).zones;
        const rec = copy(f);
        const [front, back] = await Promise.all([
          Z.preview({ format: rec, side: 'front', zones: zones, photo: true }),
          Z.preview({ format: rec, side: 'back', zones: zones }),
        ]);
        if (my !== seq || !el.isConnected) return;
        Z.fill(Z.$('.fe-front', el), Z.svgMarkup(front.svg));
        Z.fill(Z.$('.fe-back', el), Z.svgMarkup(back.svg));
        Z.fill(Z.$('.fe-warn', el), Z.warnList(Z.previewWarnings(front, back)));
        let line = '';
        if (front.module && front.code && front.usable) {
          const c = front.code, u = front.usable;
          line = 'Code ' + Z.num(c.x1 - c.x0, 2) + ' mm (' + front.modules + '×' + front.modules + ' Module + Ruhezone), Modulgröße ' +
            Z.num(front.module, 3) + ' mm · nutzbarer Bereich ' + Z.num(u.x1 - u.x0, 1) + ' × ' + Z.num(u.y1 - u.y0, 1) + ' mm';
        }
        Z.fill(Z.$('.fe-code', el), line);
      } catch (e) {
        if (my !== seq || !el.isConnected) return;
        Z.fill(Z.$('.fe-warn', el), Z.html`<li>${e && e.message ? e.message : String(e)}</li>`);
      }
    };
    const schedule = () => {
      clearTimeout(timer);
      timer = setTimeout(refresh, 200);
    };
    el.addEventListener('input', schedule);
    el.addEventListener('change', schedule);
    for (const form of Z.$$('form', el)) form.addEventListener('submit', e => e.preventDefault());
    refresh();

    const acts = {
      'hole-add': () => {
        collect();
        g.holes.push({ d: 3, ref: 'top', dist: 4, x: 0, y: 0 });
        drawHoles();
        refresh();
      },
      'hole-del': b => {
        collect();
        g.holes.splice(parseInt(b.getAttribute('data-i'), 10), 1);
        drawHoles();
        refresh();
      },
      save: async () => {
        const id = await Z.saveRecord('format.save', 'formats', base, copy(collect()), fieldLabels);
        Z.toast('Format gespeichert.');
        Z.go('#/format/' + id);
      },
      archive: async () => {
        collect();
        f.archived = !f.archived;
        try {
          await Z.saveRecord('format.save', 'formats', base, copy(f), fieldLabels);
        } catch (e) {
          f.archived = !f.archived;
          throw e;
        }
        Z.render();
      },
      delete: async () => {
        if (await Z.confirm('Format löschen', '„' + stored.name + '“ löschen?', 'Löschen', true) !== true) return;
        await Z.api('format.delete', { id: f.id });
        Z.go('#/bibliothek/formate');
      },
    };
    Z.on(el, 'button[data-act]', 'click', async (e, b) => {
      const fn = acts[b.getAttribute('data-act')];
      if (!fn) return;
      b.disabled = true;
      try { await fn(b); } catch (err) { Z.err(err); } finally { b.disabled = false; }
    });
  };

  // ---------------------------------------------------------------- fixtures
  const FIXTURE_GEO = ['work_w', 'work_h', 'gap', 'margin', 'cols', 'rows', 'plate_thick', 'pocket_depth', 'clearance'];
  Z.views['bibliothek/vorrichtungen'] = function (el, p, q) {
    const fixtures = Z.list('fixtures').filter(Boolean);
    const fmts = formats();
    let fx = q.id === '0' ? null : (fixtures.find(x => String(x.id) === q.id) || fixtures[0] || null);
    const isNew = !fx;
    if (isNew) {
      if (fixtures.length) {
        fx = copy(fixtures[0]);
        fx.id = 0;
        fx.name = 'Neue Vorrichtung';
      } else {
        fx = { id: 0, name: '', format_id: fmts[0] ? fmts[0].id : 0,
          geo: { work_w: 150, work_h: 150, gap: 6, margin: 8, cols: 0, rows: 0, plate_thick: 4, pocket_depth: 0, clearance: 0.15 } };
      }
    }
    const geo = fx.geo || {};
    const base = isNew ? null : copy(fx);
    const fields = [
      { k: 'name', label: 'Name' },
      { k: 'format_id', label: 'Format', type: 'select', int: true, options: fmts.map(f => [f.id, f.name]) },
      { k: 'work_w', label: 'Arbeitsfeld Breite (mm)', type: 'number', dec: 1 },
      { k: 'work_h', label: 'Arbeitsfeld Höhe (mm)', type: 'number', dec: 1 },
      { k: 'gap', label: 'Abstand zwischen Marken (mm)', type: 'number', dec: 2 },
      { k: 'margin', label: 'Rand (mm)', type: 'number', dec: 2 },
      { k: 'cols', label: 'Spalten (0 = automatisch)', type: 'int' },
      { k: 'rows', label: 'Zeilen (0 = automatisch)', type: 'int' },
      { k: 'plate_thick', label: 'Plattendicke (mm)', type: 'number', dec: 2 },
      { k: 'pocket_depth', label: 'Taschentiefe (mm, 0 = 60 % der Marke)', type: 'number', dec: 2 },
      { k: 'clearance', label: 'Spiel je Seite (mm)', type: 'number', dec: 2 },
    ];
    const extra = Z.html`<a class="btn btn-lg" href="#/bibliothek/vorrichtungen?id=0">${Z.icon('plus')} Vorrichtung</a>`;
    const exp = fmt => '/api/export/fixture?' + qs({ id: fx.id, fmt: fmt });
    const frame = fmt => '/api/export/frame?' + qs({ format: fx.format_id, fmt: fmt, all: '1' });
    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek'], 'Vorrichtungen', extra)}
${fixtures.length ? Z.html`<div class="toggle-row fmt-row">${fixtures.map(x => Z.html`<a class="btn btn-sm${!isNew && x.id === fx.id ? ' on' : ''}" href="#/bibliothek/vorrichtungen?id=${x.id}">${x.name || 'Vorrichtung ' + x.id}</a>`)}</div>` : ''}
<div class="grid g2"><div class="card fx-card"><h2>Halte-Vorrichtung</h2>
<p>Aus Format und Bogen-Layout entsteht eine Platte mit Taschen (und Stiften in den Bohrungen), damit die Rohlinge exakt an den Exportpositionen liegen.</p>
${Z.form(fields, Object.assign({}, geo, { name: fx.name, format_id: fx.format_id }))}
<div class="btn-row"><button type="button" class="btn btn-primary" data-act="save">Speichern</button>${isNew ? '' : Z.html`<button type="button" class="btn btn-danger" data-act="delete">${Z.icon('trash')} Löschen</button>`}</div>
${isNew ? Z.html`<p class="muted">Nach dem Speichern als STL, DXF, SVG oder OpenSCAD exportierbar.</p>`
    : Z.html`<div class="btn-row fx-exp">${dl('STL (3D-Druck)', exp('stl'))}${dl('DXF (Fräse)', exp('dxf'))}${dl('SVG', exp('svg'))}${dl('OpenSCAD', exp('scad'))}</div>
<p>Rahmendatei mit allen Plätzen zum Ausrichten der Vorrichtung am Laser: ${dl('SVG', frame('svg'))} ${dl('DXF', frame('dxf'))}</p>`}</div>
<div class="card"><h2>Plätze</h2><div class="sheet-prev fx-prev"></div><p class="fx-slots muted"></p></div></div>`);
    const card = Z.$('.fx-card', el);
    const collect = () => {
      const v = Z.read(card, fields);
      const g = {};
      for (const k of FIXTURE_GEO) g[k] = v[k];
      return { id: fx.id, name: v.name, format_id: v.format_id, geo: g };
    };
    let timer = 0, seq = 0;
    const refresh = async () => {
      const my = ++seq;
      const box = Z.$('.fx-prev', el);
      try {
        const ans = await Z.post('/api/preview/fixture', collect());
        if (my !== seq || !box.isConnected) return;
        Z.fill(box, Z.svgMarkup(ans.svg));
        Z.fill(Z.$('.fx-slots', el), Z.plural(ans.slots, 'Platz', 'Plätze'));
      } catch (e) {
        if (my !== seq || !box.isConnected) return;
        Z.fill(box, Z.html`<p class="txt-bad">${e.message}</p>`);
        Z.fill(Z.$('.fx-slots', el), '');
      }
    };
    const schedule = () => { clearTimeout(timer); timer = setTimeout(refresh, 200); };
    card.addEventListener('input', schedule);
    card.addEventListener('change', schedule);
    Z.$('form', card).addEventListener('submit', e => { e.preventDefault(); Z.$('[data-act="save"]', card).click(); });
    refresh();
    Z.on(card, 'button[data-act]', 'click', async (e, b) => {
      b.disabled = true;
      try {
        if (b.getAttribute('data-act') === 'save') {
          const id = await Z.saveRecord('fixture.save', 'fixtures', base, collect(), Z.labelsOf(fields));
          Z.toast('Gespeichert.');
          Z.go('#/bibliothek/vorrichtungen?id=' + id);
        } else {
          if (await Z.confirm('Löschen', 'Vorrichtung löschen?', 'Löschen', true) !== true) return;
          await Z.api('fixture.delete', { id: fx.id });
          Z.go('#/bibliothek/vorrichtungen');
        }
      } catch (err) { Z.err(err); } finally { b.disabled = false; }
    });
  };

  // ---------------------------------------------------------------- laser parameters
  Z.views['bibliothek/laserparameter'] = function (el, p, q) {
    const fmts = formats();
    const fid = parseInt(q.f, 10) || 0;
    const ps = Z.list('laser_params').filter(l => l && (!fid || l.format_id === fid));
    const cols = [
      { t: 'Format', f: l => Z.formatName(l.format_id) },
      { t: 'Material', f: l => l.material || '–' },
      { t: 'Leistung', cls: 'num', f: l => Z.num(l.power, 1) + ' %' },
      { t: 'Geschw.', cls: 'num', f: l => Z.num(l.speed, 0) + ' mm/s' },
      { t: 'Frequenz', cls: 'num', f: l => Z.num(l.freq, 0) + ' kHz' },
      { t: 'Durchg.', cls: 'num', f: l => String(l.passes || 0) },
      { t: '', f: l => Z.html`${l.proven ? Z.badge('bewährt', 'ok') : ''} ${l.photo_id ? Z.html`<a href="/api/file/${encodeURIComponent(l.photo_id)}" target="_blank" rel="noopener">Foto</a>` : ''}` },
      { t: '', f: l => Z.html`<button type="button" class="btn btn-sm" data-edit="${l.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ];
    const extra = Z.html`<button type="button" class="btn btn-lg" data-edit="0">${Z.icon('plus')} Laserparameter</button>`;
    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek'], 'Laserparameter', extra)}
<div class="toggle-row fmt-row"><a class="btn btn-sm${fid ? '' : ' on'}" href="#/bibliothek/laserparameter">Alle Formate</a>${fmts.map(f => Z.html`<a class="btn btn-sm${f.id === fid ? ' on' : ''}" href="#/bibliothek/laserparameter?f=${f.id}">${f.name}</a>`)}</div>
<div class="card"><p>Leistung, Geschwindigkeit, Frequenz und Durchgänge je Format und Material, mit Foto des Ergebnisses. Bewährte Einstellungen werden beim Export angezeigt.</p>
${Z.table(cols, ps, { empty: 'Noch keine Laserparameter.' })}</div>`);
    Z.on(el, 'button[data-edit]', 'click', async (e, b) => {
      const id = parseInt(b.getAttribute('data-edit'), 10) || 0;
      const old = id ? byId(Z.list('laser_params'), id) : null;
      const rec = old ? copy(old) : { id: 0, format_id: fid || (fmts[0] ? fmts[0].id : 0), material: 'V2A gebürstet', power: 0, speed: 0, freq: 0, passes: 1, proven: false, note: '', photo_id: '' };
      const fields = [
        { k: 'format_id', label: 'Format', type: 'select', int: true, options: fmts.map(f => [f.id, f.name]) },
        { k: 'material', label: 'Material / Oberfläche' },
        { k: 'power', label: 'Leistung (%)', type: 'number', dec: 1 },
        { k: 'speed', label: 'Geschwindigkeit (mm/s)', type: 'number', dec: 0 },
        { k: 'freq', label: 'Frequenz (kHz)', type: 'number', dec: 0 },
        { k: 'passes', label: 'Durchgänge', type: 'int' },
        { k: 'proven', label: 'bewährt', type: 'check' },
        { k: 'note', label: 'Notiz', full: true },
      ];
      let photoId = rec.photo_id || '';
      const buttons = [];
      if (old) {
        buttons.push({ label: 'Löschen', danger: true, fn: async () => { await Z.api('laser.delete', { id: rec.id }); } });
      }
      buttons.push({ label: 'Abbrechen', value: null });
      buttons.push({ label: 'Speichern', primary: true, fn: async dlg => {
        await Z.saveRecord('laser.save', 'laser_params', old && copy(old), Object.assign(copy(rec), Z.read(dlg, fields), { photo_id: photoId }), Z.labelsOf(fields));
      } });
      try {
        const r = await Z.dialog('Laserparameter', Z.html`<form>${Z.form(fields, rec)}</form>
<p class="btn-row"><button type="button" class="btn btn-sm lp-photo">${Z.icon('camera')} Foto des Ergebnisses</button> <span class="lp-photo-name muted">${photoId ? 'Foto vorhanden' : ''}</span></p>`, buttons, {
          onOpen: dlg => {
            Z.$('.lp-photo', dlg).addEventListener('click', async ev => {
              const btn = ev.currentTarget;
              try {
                const file = await Z.pickFile('image/*');
                if (!file) return;
                btn.disabled = true;
                const up = await Z.upload(file);
                photoId = up.file.id;
                Z.fill(Z.$('.lp-photo-name', dlg), file.name);
              } catch (err) { Z.err(err); } finally { btn.disabled = false; }
            });
          },
        });
        if (r) Z.render();
      } catch (err) { Z.err(err); }
    });
  };

  // ---------------------------------------------------------------- area labels
  Z.views['bibliothek/labels'] = function (el) {
    const labels = Z.list('labels').filter(Boolean);
    const tags = Z.list('tags').filter(Boolean);
    const cols = [
      { t: 'Label', f: l => Z.html`<b class="mono">${l.name}</b>${[...String(l.name || '')].length > 8 ? Z.html` ${Z.badge('lang', 'warn')}` : ''}` },
      { t: 'Marken', cls: 'num', f: l => String(tags.filter(t => t.label_id === l.id).length) },
      { t: 'frei', cls: 'num', f: l => String(tags.filter(t => t.label_id === l.id && (t.status === 'frei' || t.status === 'vorrat')).length) },
      { t: 'Status', f: l => (l.locked ? Z.badge('gesperrt', 'bad') : Z.badge('aktiv', 'ok')) },
      { t: '', f: l => Z.html`<button type="button" class="btn btn-sm" data-edit="${l.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ];
    const extra = Z.html`<button type="button" class="btn btn-lg" data-edit="0">${Z.icon('plus')} Label</button>`;
    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek'], 'Bereichs-Labels', extra)}
<div class="card"><p>Kurze Labels (Richtwert ≤ 8 Zeichen) passen auch auf kleine Formate. Eine Marke wird nur innerhalb desselben Labels wiederverwendet. Gesperrte Labels bekommen keine neuen Marken.</p>
${Z.table(cols, labels, { empty: 'Noch keine Labels.' })}</div>`);
    Z.on(el, 'button[data-edit]', 'click', async (e, b) => {
      const id = parseInt(b.getAttribute('data-edit'), 10) || 0;
      const old = id ? byId(labels, id) : null;
      const rec = old ? copy(old) : { id: 0, name: '', locked: false };
      const fields = [
        { k: 'name', label: 'Name', req: true, hint: 'Großbuchstaben, Ziffern, Punkt – wird graviert', full: true },
        { k: 'locked', label: 'gesperrt', type: 'check', full: true },
      ];
      const buttons = [];
      if (old) buttons.push({ label: 'Löschen', danger: true, fn: async () => { await Z.api('label.delete', { id: rec.id }); } });
      buttons.push({ label: 'Abbrechen', value: null });
      buttons.push({ label: 'Speichern', primary: true, fn: async dlg => { await Z.saveRecord('label.save', 'labels', old && copy(old), Object.assign(copy(rec), Z.read(dlg, fields)), Z.labelsOf(fields)); } });
      try {
        const r = await Z.dialog(old ? 'Label umbenennen' : 'Neues Label', Z.html`<form>${Z.form(fields, rec)}</form>`, buttons);
        if (r) Z.render();
      } catch (err) { Z.err(err); }
    });
  };

  // ---------------------------------------------------------------- logos
  Z.views['bibliothek/logos'] = function (el) {
    const logos = Z.list('logos').filter(Boolean);
    const owners = Z.list('owners').filter(Boolean);
    const extra = Z.html`<button type="button" class="btn btn-lg" data-act="add">${Z.icon('upload')} SVG-Logo hinzufügen</button>`;
    const card = l => {
      const users = owners.filter(o => o.logo_id === l.id).map(o => o.short);
      return Z.html`<div class="card lib-card"><div class="prev">${l.file_id ? Z.html`<img src="/api/file/${encodeURIComponent(l.file_id)}" alt="">` : ''}</div>
<h3>${l.name || 'Logo ' + l.id}</h3>${users.length ? Z.html`<p class="muted">Standard für ${users.join(', ')}</p>` : ''}
<div class="btn-row"><button type="button" class="btn btn-sm" data-act="rename" data-id="${l.id}">${Z.icon('edit')} Umbenennen</button><button type="button" class="btn btn-sm btn-danger" data-act="delete" data-id="${l.id}">${Z.icon('trash')} Löschen</button></div></div>`;
    };
    Z.fill(el, Z.html`${Z.head(['Tag-Bibliothek'], 'Logos', extra)}
<div class="card"><p>Nur SVG. Gefüllte Flächen werden graviert, reine Linien als Linie. Texte im Logo bitte vorher in Pfade umwandeln. Das Standard-Logo je Eigentümer wird unter Einstellungen › Eigentümer festgelegt.</p></div>
${logos.length ? Z.html`<div class="lib-cards">${logos.map(card)}</div>` : Z.html`<div class="card"><p class="empty">Noch keine Logos.</p></div>`}`);
    Z.on(el, 'button[data-act]', 'click', async (e, b) => {
      const act = b.getAttribute('data-act');
      const l = byId(logos, parseInt(b.getAttribute('data-id'), 10));
      try {
        if (act === 'add') {
          b.disabled = true;
          try {
            if (await Z.addLogo()) Z.render();
          } finally { b.disabled = false; }
        } else if (act === 'rename' && l) {
          const fields = [{ k: 'name', label: 'Name', req: true, full: true }];
          const base = copy(l);
          const r = await Z.dialog('Logo umbenennen', Z.html`<form>${Z.form(fields, l)}</form>`, [
            { label: 'Abbrechen', value: null },
            { label: 'Speichern', primary: true, fn: async dlg => { await Z.saveRecord('logo.save', 'logos', base, Object.assign(copy(l), Z.read(dlg, fields)), Z.labelsOf(fields)); } },
          ]);
          if (r) Z.render();
        } else if (act === 'delete' && l) {
          if (await Z.confirm('Logo löschen', 'Logo entfernen?', 'Löschen', true) !== true) return;
          await Z.api('logo.delete', { id: l.id });
          Z.render();
        }
      } catch (err) { Z.err(err); }
    });
  };
})(window);

// Zarvek UI: the overview and the asset views (list, form, new asset, detail), the dialogs that
// act on one asset, the drive detection page, the templates page and the mass actions.
'use strict';

(function (root) {
  const Z = root.Z;
  const L = Z.list;
  const WO = s => Z.writtenOff(s);

  // ---------------------------------------------------------------- small helpers
  function firstWord(s) { return String(s === undefined || s === null ? '' : s).trim().split(/\s+/)[0] || ''; }
  function byName(a, b) { return Z.cmp(a.name, b.name); }
  function desc(x, y) { return x < y ? 1 : x > y ? -1 : 0; }
  function tagText(assetId) { const t = Z.tagOf(assetId); return t ? Z.tagId(t) : ''; }
  // Query keys of the asset list, in the order they are written into the route.
  const LIST_KEYS = ['q', 'label', 'tpl', 'status', 'loc', 'warranty', 'off'];
  function setValue(v) { return v !== undefined && v !== null && v !== '' && v !== '0'; }
  function listHash(query, extra) {
    const parts = [];
    for (const k of LIST_KEYS) if (setValue(query[k]) && String(query[k]).trim() !== '') parts.push(k + '=' + encodeURIComponent(query[k]));
    for (const k of Object.keys(extra || {})) parts.push(k + '=' + encodeURIComponent(extra[k]));
    return '#/assets/alle' + (parts.length ? '?' + parts.join('&') : '');
  }
  // The due date of a maintenance task: the last time plus its interval, today when never done.
  Z.taskDue = function (t) { return Z.dayOf(t.last_done) ? Z.addMonths(t.last_done, t.months) : Z.today(); };
  function ownerName(o) { return o ? (o.name || o.short || '') : ''; }
  function ownerOptions() { return L('owners').filter(Boolean).map(o => [o.id, ownerName(o)]); }
  function badScanLimit() { return Number(Z.settings().bad_scan_limit) || 3; }

  // Opens a dialog; when it closed with anything but null (an operation went through), the
  // current view is drawn again from the new database copy.
  async function opDialog(title, body, buttons, options) {
    const r = await Z.dialog(title, body, buttons, options);
    if (r !== null) await Z.render();
    return r;
  }
  // A dialog of form fields whose primary button hands the read values (and the dialog) to
  // post, which runs the operation.
  function formDialog(title, fields, values, label, post, options) {
    const o = options || {};
    const buttons = (o.buttons || []).concat([
      { label: 'Abbrechen', value: null },
      { label: label, primary: !o.danger, danger: !!o.danger, fn: dlg => post(Z.read(dlg, fields), dlg) },
    ]);
    return opDialog(title, Z.html`${o.before || ''}${Z.form(fields, values)}${o.after || ''}`, buttons, o);
  }
  // One listener for every element with a data-act attribute inside el; acts maps the names.
  function bindActs(el, acts) {
    Z.on(el, '[data-act]', 'click', (e, b) => {
      const f = acts[b.getAttribute('data-act')];
      if (!f) return;
      e.preventDefault();
      Promise.resolve().then(() => f(b)).catch(Z.err);
    });
  }

  // ---------------------------------------------------------------- standard asset table
  Z.assetTable = function (list, options) {
    const o = options || {};
    const cols = [
      { t: 'Tag-ID', cls: 'tag-id', f: a => { const t = tagText(a.id); return t || Z.html`<span class="dim">${Z.assetNo(a.id)}</span>`; } },
      { t: 'Asset', f: a => (o.serial && a.serial ? Z.html`${a.name}<div class="sub mono nowrap">SN ${a.serial}</div>` : a.name) },
      { t: 'Label', f: a => { const t = Z.ix.tag[Z.tagOf(a.id)]; return t ? Z.mono(Z.labelName(t.label_id)) : '–'; } },
      { t: 'Eigentümer', f: a => Z.ownerShort(a.owner_id) },
      { t: 'Status', f: a => Z.statusBadge(a.status) },
      { t: 'Standort', f: a => (a.parent_id ? 'in ' + Z.assetName(a.parent_id) : Z.locPath(a.location_id)) },
      { t: 'Beleg', f: a => (Z.hasPurchaseDoc(a.id) ? Z.html`<span class="txt-ok">verknüpft</span>` : Z.html`<span class="txt-bad">fehlt</span>`) },
    ];
    return Z.table(cols, list, { href: a => '#/asset/' + a.id, empty: o.empty || 'Noch keine Assets.', chunk: o.chunk });
  };

  // ---------------------------------------------------------------- full-text search
  Z.matchAsset = function (a, text) { return Z.assetMatcher(text)(a); };
  // The full-text test for one search text, to run over many assets.
  Z.assetMatcher = function (text) {
    const words = String(text === undefined || text === null ? '' : text).toLowerCase().split(/\s+/).filter(Boolean);
    if (!words.length) return () => true;
    const ix = Z.ix;
    if (!ix.hay) ix.hay = new WeakMap();
    return a => {
      let hay = ix.hay.get(a);
      if (hay === undefined) {
        hay = haystack(a);
        ix.hay.set(a, hay);
      }
      return words.every(w => hay.includes(w));
    };
  };
  // What the full-text search looks through, in lower case; kept per database copy.
  function haystack(a) {
    const parts = [a.name, a.maker, a.model, a.serial, a.dealer, a.notes, a.imei, a.firmware, a.capacity, a.purpose, a.pw_ref];
    if (Array.isArray(a.macs)) parts.push(...a.macs);
    parts.push(Z.assetNo(a.id), tagText(a.id));
    if (Z.ix.location[a.location_id]) parts.push(Z.locPath(a.location_id));
    const o = Z.ix.owner[a.owner_id];
    if (o) parts.push(o.short);
    const t = Z.ix.template[a.template_id];
    if (t) parts.push(t.name);
    if (a.extra && typeof a.extra === 'object') parts.push(...Object.values(a.extra));
    for (const d of (Z.ix.docsOf[a.id] || [])) parts.push(d.title, d.dms_id);
    return parts.filter(x => x !== undefined && x !== null && x !== '').join(' ').toLowerCase();
  }

  // The assets the list shows for a route query (owner filter, search, filters), by name.
  Z.filterAssets = function (query) {
    const q = query || {};
    const today = Z.today();
    const soon = Z.withinDays(Number(Z.settings().warranty_days) || 0);
    const match = Z.assetMatcher(q.q);
    let out = Z.assetsByName().filter(a => Z.ownerOk(a) && match(a));
    if (q.off !== '1' && !setValue(q.status)) out = out.filter(a => !WO(a.status));
    if (setValue(q.status)) out = out.filter(a => a.status === q.status);
    if (setValue(q.tpl)) out = out.filter(a => String(a.template_id) === String(q.tpl));
    if (setValue(q.label)) {
      out = out.filter(a => {
        const t = Z.ix.tag[Z.tagOf(a.id)];
        return !!t && String(t.label_id) === String(q.label);
      });
    }
    if (setValue(q.loc)) {
      const set = Z.locDescendants(parseInt(q.loc, 10) || 0);
      out = out.filter(a => set.has(a.location_id));
    }
    const end = a => Z.dayOf(a.warranty_end);
    if (q.warranty === 'aktiv') out = out.filter(a => end(a) && end(a) >= today);
    else if (q.warranty === 'bald') out = out.filter(a => end(a) && end(a) >= today && soon(end(a)));
    else if (q.warranty === 'abgelaufen') out = out.filter(a => end(a) && end(a) < today);
    return out;
  };
  // The assets sorted by name, once per database copy: sorting a hundred thousand names with
  // the German collation takes longer than a list may keep the user waiting. Equal names keep
  // the database's order, as a sort of the database's list would. After a change of a few
  // assets the previous copy's order is kept for the others, and only the changed and new ones
  // are put into place; the whole list is sorted afresh on the first copy and after larger
  // changes (with breaks for the page when it is done ahead, Z.prepareIndex).
  let lastOrder = null;
  function sortInput() {
    const byId = new Map(), place = new Map();
    L('assets').forEach((a, i) => {
      if (a) { byId.set(a.id, a); place.set(a.id, i); }
    });
    const cmp = (x, y) => byName(x, y) || place.get(x.id) - place.get(y.id);
    return { byId: byId, place: place, cmp: cmp };
  }
  // The new order from the previous one, or null when more than a few assets were renamed,
  // added or moved in the database's list (a whole sort is then as quick).
  function reorder(inp) {
    if (!lastOrder) return null;
    const kept = [], moved = [];
    for (let k = 0; k < lastOrder.ids.length; k++) {
      const id = lastOrder.ids[k], a = inp.byId.get(id);
      if (!a) continue;
      if (a.name === lastOrder.names[k] && inp.place.get(id) === lastOrder.places[k]) kept.push(a);
      else moved.push(a);
    }
    for (const [id, a] of inp.byId) if (!lastOrder.has.has(id)) moved.push(a);
    if (moved.length > 1000) return null;
    for (const a of moved) {
      let lo = 0, hi = kept.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (inp.cmp(kept[mid], a) <= 0) lo = mid + 1; else hi = mid;
      }
      kept.splice(lo, 0, a);
    }
    return kept;
  }
  function keepOrder(ix, out, inp) {
    lastOrder = { ids: out.map(a => a.id), names: out.map(a => a.name), places: out.map(a => inp.place.get(a.id)), has: new Set(inp.byId.keys()) };
    ix.byName = out;
    return out;
  }
  Z.assetsByName = function () {
    const ix = Z.ix;
    if (ix.byName) return ix.byName;
    const inp = sortInput();
    return keepOrder(ix, reorder(inp) || Array.from(inp.byId.values()).sort(inp.cmp), inp);
  };
  // A stable sort of list by cmp with breaks (await pause()) in between: runs of 1024 sorted
  // one by one, then merged pairwise.
  async function sortInSlices(list, cmp, pause) {
    const RUN = 1024;
    let a = list.slice(), b = new Array(a.length);
    for (let i = 0; i < a.length; i += RUN) {
      const run = a.slice(i, i + RUN).sort(cmp);
      for (let k = 0; k < run.length; k++) a[i + k] = run[k];
      await pause();
    }
    for (let w = RUN; w < a.length; w *= 2) {
      for (let lo = 0; lo < a.length; lo += 2 * w) {
        const mid = Math.min(lo + w, a.length), hi = Math.min(lo + 2 * w, a.length);
        let i = lo, j = mid, k = lo;
        while (i < mid && j < hi) {
          b[k++] = cmp(a[j], a[i]) < 0 ? a[j++] : a[i++];
          if ((k & 1023) === 0) await pause();
        }
        while (i < mid) b[k++] = a[i++];
        while (j < hi) b[k++] = a[j++];
      }
      [a, b] = [b, a];
    }
    return a;
  }
  // While the page is idle after a new database copy: the sorted list and the search texts,
  // a slice at a time, so that neither the first list nor the first search waits for them.
  Z.prepareIndex = function (ix) {
    if (typeof root.requestIdleCallback !== 'function') return;
    const assets = L('assets');
    let i = 0;
    const work = deadline => {
      if (Z.ix !== ix) return;
      if (!ix.hay) ix.hay = new WeakMap();
      while (i < assets.length && deadline.timeRemaining() > 2) {
        for (const end = Math.min(assets.length, i + 500); i < end; i++) {
          const a = assets[i];
          if (a && !ix.hay.has(a)) ix.hay.set(a, haystack(a));
        }
      }
      if (i < assets.length) root.requestIdleCallback(work);
    };
    const sort = async () => {
      if (Z.ix !== ix || ix.byName) return;
      const inp = sortInput();
      const near = reorder(inp);
      if (near) keepOrder(ix, near, inp);
      else {
        let t = Date.now();
        const pause = async () => {
          if (Date.now() - t < 20) return;
          await new Promise(res => root.requestIdleCallback(res));
          t = Date.now();
        };
        const out = await sortInSlices(Array.from(inp.byId.values()), inp.cmp, pause);
        // A view may have needed the order meanwhile, or a newer copy come.
        if (Z.ix === ix && !ix.byName) keepOrder(ix, out, inp);
      }
      if (Z.ix === ix) root.requestIdleCallback(work);
    };
    root.requestIdleCallback(() => { sort().catch(() => {}); });
  };

  // ---------------------------------------------------------------- overview
  // The open points of the start page, in their fixed order.
  Z.overviewHints = function () {
    const out = [];
    const s = Z.settings();
    const today = Z.today();
    const grace = Number(s.loan_grace_days) || 0;
    for (const l of L('loans')) {
      if (!l || l.returned || !Z.dayOf(l.due)) continue;
      const a = Z.ix.asset[l.asset_id];
      if (!a || !Z.ownerOk(a)) continue;
      const d = Z.daysUntil(l.due);
      if (!(d < -grace)) continue;
      const p = Z.ix.person[l.person_id];
      out.push({ kind: 'bad', badge: 'Überfällig', title: 'Verleih: ' + a.name,
        line: 'Rückgabe seit ' + Z.plural(-d, 'Tag', 'Tagen') + ' offen · ' + (p && p.name ? p.name : '–'), href: '#/verleih/aktuell' });
    }
    for (const h of Z.latestHealth()) {
      const a = Z.ix.asset[h.asset_id];
      if (!a || !Z.ownerOk(a) || h.status === 'ok' || h.status === 'unbekannt') continue;
      const crit = h.status === 'kritisch';
      out.push({ kind: crit ? 'bad' : 'warn', badge: 'Warnung', title: a.name, tag: tagText(a.id),
        line: (crit ? 'Gesundheitswerte kritisch, Daten sichern' : 'Gesundheitswerte auffällig') + (h.note ? ': ' + h.note : ''),
        href: '#/asset/' + a.id });
    }
    const soon = Z.withinDays(Number(s.warranty_days) || 0);
    for (const a of L('assets')) {
      const end = a && Z.ownerOk(a) && !WO(a.status) && Z.dayOf(a.warranty_end);
      if (!end || end < today || !soon(end)) continue;
      const d = Z.daysUntil(end);
      out.push({ kind: 'warn', badge: 'Garantie', title: a.name, tag: tagText(a.id),
        line: d === 0 ? 'Garantie endet heute' : 'Garantie endet in ' + Z.plural(d, 'Tag', 'Tagen'), href: '#/asset/' + a.id });
    }
    for (const t of L('tasks')) {
      const a = t && Z.ix.asset[t.asset_id];
      if (!a || !Z.ownerOk(a) || WO(a.status)) continue;
      const due = Z.taskDue(t);
      if (due > today) continue;
      out.push({ kind: 'warn', badge: 'Wartung', title: a.name, tag: tagText(a.id),
        line: (t.title || '') + ' fällig' + (t.last_done ? ' seit ' + Z.date(due) : ''), href: '#/wartung/faellig' });
    }
    for (const t of L('tags')) {
      if (!t || t.status !== 'abnahme') continue;
      let last = null;
      for (const g of L('assignments')) if (g && g.tag === t.num && (!last || g.id > last.id)) last = g;
      const a = last && Z.ix.asset[last.asset_id];
      const todo = [];
      if (t.need_remove) todo.push('Marke abnehmen');
      if (t.need_wipe) todo.push('Datenlöschung bestätigen');
      out.push({ kind: 'neutral', badge: 'Offen', title: (a ? a.name : 'Marke') + ' ' + Z.tagId(t.num) + ' abgeschrieben',
        line: todo.length ? todo.join(' und ') + ', dann Marke freigeben' : 'Marke freigeben', href: '#/marke/' + t.num });
    }
    const limit = badScanLimit();
    for (const t of L('tags')) {
      if (!t || t.status === 'zerstoert' || !t.engraved_at || !((Number(t.bad_scans) || 0) >= limit)) continue;
      out.push({ kind: 'warn', badge: 'Marke', title: Z.tagId(t.num) + ' schlecht lesbar',
        line: Z.plural(Number(t.bad_scans) || 0, 'fehlgeschlagener Scan', 'fehlgeschlagene Scans') + ' – nachgravieren oder ersetzen', href: '#/marke/' + t.num });
    }
    for (const f of L('formats')) {
      if (!f || f.archived || !f.blanks_min || !((Number(f.blanks) || 0) < f.blanks_min)) continue;
      out.push({ kind: 'warn', badge: 'Rohlinge', title: f.name,
        line: 'Nur noch ' + Z.plural(Number(f.blanks) || 0, 'Rohling', 'Rohlinge') + ' (Mindestbestand ' + f.blanks_min + ') – nachkaufen', href: '#/bibliothek/formate' });
    }
    for (const r of L('rmas')) {
      const a = r && !r.returned && Z.ix.asset[r.asset_id];
      if (!a || !Z.ownerOk(a)) continue;
      out.push({ kind: 'neutral', badge: 'RMA', title: a.name, line: 'beim ' + (r.vendor || 'Hersteller') + ' seit ' + Z.date(r.sent), href: '#/wartung/rma' });
    }
    const b = Z.backup;
    if (b && b.level !== 'ok') {
      out.push({ kind: b.level === 'fehler' ? 'bad' : 'warn', badge: 'Sync', title: b.text || '', line: b.detail || '', href: '#/einstellungen/backup' });
    }
    const missing = L('docs').filter(d => d && d.missing).length;
    if (missing) {
      out.push({ kind: 'bad', badge: 'Beleg', title: 'Defekte Verweise ins DMS', line: Z.plural(missing, 'Beleg existiert', 'Belege existieren') + ' im DMS nicht mehr', href: '#/belege/defekt' });
    }
    return out;
  };

  // Free and stocked tags grouped by label and format, each group with the count of its tags
  // that scan badly.
  Z.freeTagGroups = function () {
    const groups = new Map();
    for (const t of L('tags')) {
      if (!t || (t.status !== 'vorrat' && t.status !== 'frei')) continue;
      const k = t.label_id + '/' + t.format_id;
      if (!groups.has(k)) groups.set(k, { label_id: t.label_id, format_id: t.format_id, count: 0, bad: 0 });
      groups.get(k).count++;
    }
    const limit = badScanLimit();
    for (const t of L('tags')) {
      if (!t || t.status === 'zerstoert' || !((Number(t.bad_scans) || 0) >= limit)) continue;
      const g = groups.get(t.label_id + '/' + t.format_id);
      if (g) g.bad++;
    }
    return Array.from(groups.values()).sort((x, y) =>
      Z.cmp(Z.labelName(x.label_id), Z.labelName(y.label_id)) || Z.cmp(Z.formatName(x.format_id), Z.formatName(y.format_id)));
  };

  function hintItem(h) {
    return Z.html`<li><a class="hl" href="${h.href}">${Z.badge(h.badge, h.kind)}<span class="hl-body"><span class="hl-title">${h.title}${h.tag ? Z.html` ${Z.chip(h.tag)}` : ''}</span><span class="hl-line">${h.line}</span></span></a></li>`;
  }

  function queueCard() {
    const fmts = L('formats').filter(f => f && !f.archived);
    if (!fmts.length) return Z.html`<div class="card"><h2>Gravur-Warteschlange</h2><p class="empty">Noch kein Format angelegt.</p></div>`;
    let best = null, q = [];
    for (const f of fmts) {
      const fq = Z.queue(f.id);
      if (!best || fq.length > q.length) { best = f; q = fq; }
    }
    const slots = Z.slotsOf(best.id);
    const full = slots > 0 && q.length >= slots;
    const pct = slots > 0 ? Math.min(100, q.length / slots * 100) : 0;
    const chips = q.slice(0, 3).map(t => Z.html`${Z.chip(Z.tagId(t.num))} `);
    const rest = q.length > 3 ? Z.html`<span class="muted">+ ${q.length - 3} weitere</span>` : '';
    return Z.html`<div class="card"><h2>Gravur-Warteschlange</h2><p class="muted small">${best.name}</p>
<div class="qline"><span class="big-num">${q.length}</span> <span>von ${Z.plural(slots, 'Platz', 'Plätzen')} im Bogen${full ? Z.html` · <b class="txt-warn">Bogen voll</b>` : ''}</span></div>
<div class="progress"><span style="width:${pct.toFixed(1)}%"></span></div>
<p class="q-chips">${q.length ? Z.html`${chips}${rest}` : Z.html`<span class="empty">Keine Marken warten auf die Gravur.</span>`}</p>
<a class="btn btn-sm" href="#/marken/warteschlange?f=${best.id}">Zur Warteschlange</a></div>`;
  }

  function freeCard() {
    const groups = Z.freeTagGroups();
    const body = groups.length
      ? Z.table([
        { t: 'Label', f: g => Z.html`<b class="mono">${Z.labelName(g.label_id)}</b>` },
        { t: 'Format', f: g => firstWord(Z.formatName(g.format_id)) },
        { t: 'frei', cls: 'num', f: g => (g.bad ? Z.badge(g.count + ' · ' + g.bad + ' nachgravieren', 'warn') : String(g.count)) },
      ], groups)
      : Z.html`<p class="empty">Keine freien oder vorrätigen Marken.</p><p><a href="#/marken/vorrat">Vorrat erzeugen</a></p>`;
    const blanks = L('formats').filter(f => f && !f.archived)
      .map(f => 'Rohlinge ' + firstWord(f.name) + ': ' + (Number(f.blanks) || 0) + ' auf Lager').join(' · ');
    return Z.html`<div class="card"><h2>Freie Marken</h2>${body}${blanks ? Z.html`<p class="muted small">${blanks}</p>` : ''}</div>`;
  }

  Z.views.uebersicht = async function (el) {
    // The backup state is one of the hints: the first drawing after the start waits for it
    // instead of showing "all done" beside a missing backup.
    if (!Z.backup) await Z.pollBackup();
    const hints = Z.overviewHints();
    const hintBody = hints.length
      ? Z.html`<ul class="hint-list">${hints.slice(0, 8).map(hintItem)}</ul>${hints.length > 8 ? Z.html`<p class="muted more">+ ${Z.plural(hints.length - 8, 'weiterer Hinweis', 'weitere Hinweise')}</p>` : ''}`
      : Z.html`<p class="empty">Alles erledigt – keine offenen Punkte.</p>`;
    const recent = (Array.isArray(Z.db && Z.db.recent) ? Z.db.recent : [])
      .map(id => Z.ix.asset[id]).filter(a => a && Z.ownerOk(a)).slice(0, 8);
    Z.fill(el, Z.html`${Z.head(['Start'], 'Übersicht')}
<div class="grid g21"><div class="card"><h2>Hinweise</h2>${hintBody}</div><div class="col">${queueCard()}${freeCard()}</div></div>
<div class="card"><div class="card-head"><h2>Zuletzt bearbeitet</h2><a href="#/assets/alle">Alle Assets anzeigen</a></div>${Z.assetTable(recent)}</div>`);
  };

  // ---------------------------------------------------------------- asset list
  Z.views['assets/alle'] = function (el, params, query) {
    const q = query || {};
    const list = Z.filterAssets(q);
    const fields = [
      { k: 'q', label: 'Volltextsuche über alle Felder', ph: 'z. B. SanDisk, Seriennummer, Händler, Notiz …', full: true },
      { k: 'label', label: 'Bereich (Label)', type: 'select', options: [['', 'alle']].concat(L('labels').filter(Boolean).map(l => [String(l.id), l.name])) },
      { k: 'tpl', label: 'Geräteart', type: 'select', options: [['', 'alle']].concat(L('templates').filter(Boolean).map(t => [String(t.id), t.name])) },
      { k: 'status', label: 'Status', type: 'select', options: [['', 'im Bestand']].concat(Object.keys(Z.STATUS).map(s => [s, Z.STATUS[s][0]])) },
      { k: 'loc', label: 'Standort', type: 'select', options: Z.locationOptions('alle') },
      { k: 'warranty', label: 'Garantie', type: 'select', options: [['', 'egal'], ['aktiv', 'läuft'], ['bald', 'läuft bald ab'], ['abgelaufen', 'abgelaufen']] },
      { k: 'off', label: 'Abgeschriebene zeigen', type: 'check' },
    ];
    const filters = L('filters').filter(Boolean).slice().sort(byName);
    const sf = setValue(q.sf) ? filters.find(f => String(f.id) === String(q.sf)) : null;
    const sfSelect = Z.html`<select class="sf-select" aria-label="Gespeicherte Filter"><option value="">Gespeicherte Filter …</option>${filters.map(f => Z.html`<option value="${f.id}"${sf && sf.id === f.id ? Z.raw(' selected') : ''}>${f.name}</option>`)}</select>`;
    Z.fill(el, Z.html`${Z.head(['Assets'], 'Alle Assets')}
<div class="card">${Z.form(fields, Object.assign({}, q, { off: q.off === '1' }))}
<div class="btn-row sf-row">${sfSelect}<button type="button" class="btn btn-sm" data-act="sf-save">Filter speichern</button>${sf ? Z.html`<button type="button" class="btn btn-sm btn-danger" data-act="sf-delete">Gespeicherten Filter löschen</button>` : ''}</div></div>
<div class="card"><div class="card-head"><span class="count-line">${Z.plural(list.length, 'Asset', 'Assets')}</span><button type="button" class="btn btn-sm" data-act="pdf">${Z.icon('download')} Als PDF</button></div>${Z.assetTable(list, { serial: true, chunk: 100 })}</div>`);

    const form = el.querySelector('form.grid-form');
    const qInput = form.querySelector('#f_q');
    const apply = async () => {
      if (!form.isConnected) return;
      const v = Z.read(form, fields);
      const raw = qInput.value;
      const next = {};
      for (const f of fields) if (f.k !== 'off' && f.k !== 'q') next[f.k] = v[f.k];
      // The search text keeps its blanks, so that typing can go on after a pause.
      next.q = raw.trim() ? raw : '';
      if (v.off) next.off = '1';
      const changed = next.q !== (q.q || '');
      root.history.replaceState(null, '', listHash(next));
      await Z.render();
      if (changed) {
        const f = document.getElementById('f_q');
        if (f) { f.focus(); const n = f.value.length; f.setSelectionRange(n, n); }
      }
    };
    let timer = null;
    qInput.addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(apply, 300); });
    form.addEventListener('change', e => { if (e.target !== qInput) apply(); });
    form.addEventListener('submit', e => { e.preventDefault(); clearTimeout(timer); apply(); });

    el.querySelector('.sf-select').addEventListener('change', e => {
      const f = filters.find(x => String(x.id) === e.target.value);
      if (!f) return;
      const fq = f.query || {};
      const own = parseInt(fq.owner || '0', 10) || 0;
      Z.owner = own && Z.ix.owner[own] ? own : 0;
      Z.pref.set('zarvek.owner', String(Z.owner));
      Z.go(listHash(fq, { sf: f.id }));
    });
    bindActs(el, {
      'sf-delete': async () => {
        await Z.api('filter.delete', { id: sf.id });
        Z.go('#/assets/alle');
      },
      'sf-save': async () => {
        const nf = [{ k: 'name', label: 'Name', req: true, ph: 'z. B. Alle AGS-Geräte im Dienstwagen' }];
        const cur = Object.assign({}, Z.route.query);
        delete cur.sf;
        const id = await Z.dialog('Filter speichern', Z.form(nf, {}), [
          { label: 'Abbrechen', value: null },
          { label: 'Speichern', primary: true, fn: async dlg => {
            const name = Z.read(dlg, nf).name;
            if (!name) { Z.toast('Bitte einen Namen angeben.', 'warn'); return false; }
            const r = await Z.api('filter.save', { name: name, query: Object.assign({}, cur, { owner: String(Z.owner) }) });
            Z.toast('Filter gespeichert.');
            return r;
          } },
        ]);
        if (id !== null && id !== true) Z.go(listHash(cur, { sf: id }));
        else if (id !== null) Z.render();
      },
      pdf: () => {
        const text = q.q ? q.q.trim() : '';
        const sub = Z.ownerFilterText().replace(/^Ansicht: /, '') + (text ? ' · Suche „' + text + '“' : '') + ' · ' + Z.date(Z.today());
        const rows = list.map(a => {
          const t = tagText(a.id);
          return [t || '–', a.name || '', a.serial || '', Z.ownerShort(a.owner_id), Z.statusLabel(a.status), Z.locPath(a.location_id), a.price ? Z.money(a.price) : ''];
        });
        return Z.tablePDF('Assets', sub, ['Tag-ID', 'Asset', 'Seriennummer', 'Eigentümer', 'Status', 'Standort', 'Kaufpreis'], rows, [6]);
      },
    });
  };

  // ---------------------------------------------------------------- asset form
  const OPTIONAL_FIELDS = {
    macs: [{ k: 'macs', label: 'MAC-Adressen', ph: 'kommagetrennt' }],
    imei: [{ k: 'imei', label: 'IMEI' }],
    firmware: [{ k: 'firmware', label: 'Firmware-Version' }],
    license_key: [{ k: 'license_key', label: 'Lizenzschlüssel', type: 'password', hint: 'wird verdeckt angezeigt' }],
    pw_ref: [{ k: 'pw_ref', label: 'Zugangsdaten (Verweis)', ph: 'Eintrag im Passwortmanager, z. B. KeePass › Netzwerk › Router', hint: 'Keine Passwörter in Zarvek – nur der Verweis.' }],
    capacity: [{ k: 'capacity', label: 'Kapazität', ph: 'z. B. 64 GB' }],
    encrypted: [{ k: 'encrypted', label: 'Verschlüsselt', type: 'check' }],
    purpose: [{ k: 'purpose', label: 'Zweck / Inhalt', ph: 'Freitext, wird nicht graviert' }],
    wipe: [{ k: 'last_wipe', label: 'Letzte Löschung', type: 'date' }, { k: 'wipe_method', label: 'Löschmethode', ph: 'z. B. Secure Erase, 1× überschreiben' }],
  };
  function templateFields(asset) {
    const t = asset && Z.ix.template[asset.template_id];
    return new Set(t && Array.isArray(t.fields) ? t.fields : []);
  }

  Z.assetFields = function (asset) {
    const a = asset || {};
    const has = templateFields(a);
    const owner = Z.ix.owner[a.owner_id];
    const f = [
      { k: 'name', label: 'Bezeichnung', req: true, ph: 'z. B. USB-Stick 64 GB' },
      { k: 'template_id', label: 'Geräteart', type: 'select', int: true, options: [[0, '– ohne Vorlage –']].concat(L('templates').filter(Boolean).map(t => [t.id, t.name])) },
      { k: 'maker', label: 'Hersteller' },
      { k: 'model', label: 'Modell' },
      { k: 'serial', label: 'Seriennummer' },
      { k: 'purchase_date', label: 'Kaufdatum', type: 'date' },
      { k: 'price', label: 'Kaufpreis (€)', type: 'number', dec: 2 },
      { k: 'dealer', label: 'Händler' },
      { k: 'warranty_end', label: 'Garantie-Ende', type: 'date' },
      { k: 'owner_id', label: 'Eigentümer', type: 'select', int: true, options: ownerOptions() },
      { k: 'location_id', label: 'Standort', type: 'select', int: true, options: Z.locationOptions() },
      // The current parent stays choosable even when it was written off meanwhile, so that
      // saving the form does not cut the asset loose unasked.
      { k: 'parent_id', label: 'Teil von (übergeordnetes Asset)', type: 'asset',
        filter: x => x.id !== a.id && (!WO(x.status) || (a.parent_id && x.id === a.parent_id)),
        hint: 'z. B. SSD im Laptop, Netzteil zum Laptop' },
    ];
    for (const [key] of Z.FIELDNAMES) if (has.has(key)) f.push(...OPTIONAL_FIELDS[key]);
    if (owner && owner.business) {
      f.push({ k: 'useful_life', label: 'Nutzungsdauer (Jahre)', type: 'number', dec: 1, hint: 'Grundlage für die Steuerberatung (Anlagenverzeichnis)' });
    }
    f.push({ k: 'drive_serial', label: 'Datenträger-Seriennummer (Erkennung)', hint: 'wird beim Erfassen über „Erkennung beim Anschließen“ gesetzt' });
    f.push({ k: 'notes', label: 'Notizen', type: 'textarea', full: true });
    return f;
  };

  Z.assetForm = function (el, asset, isNew, note) {
    // The record as the form was opened: saving merges the form's changes into the record as
    // it is then, so that what another window saved meanwhile is kept.
    const base = isNew ? null : Z.copy(asset);
    const cur = Object.assign({}, asset);
    cur.macs = Array.isArray(cur.macs) ? cur.macs.slice() : [];
    cur.photos = Array.isArray(cur.photos) ? cur.photos.slice() : [];
    cur.extra = cur.extra && typeof cur.extra === 'object' ? cur.extra : {};
    if (!cur.owner_id) {
      const first = L('owners').find(Boolean);
      cur.owner_id = Z.owner || (first ? first.id : 0);
    }
    const back = isNew ? '#/assets/alle' : '#/asset/' + cur.id;
    const after = isNew ? Z.field({ k: 'assign_after', label: 'danach Marke zuweisen', type: 'check' }, false) : '';
    Z.fill(el, Z.html`${Z.head(['Assets', isNew ? 'Neu anlegen' : cur.name], isNew ? 'Asset anlegen' : 'Asset bearbeiten')}
${note ? Z.html`<div class="note note-info">${note}</div>` : ''}
<div class="card"><form class="asset-form" autocomplete="off" novalidate><div class="grid-form af-fields"></div>
<div class="form-foot"><button type="submit" class="btn btn-primary">${isNew ? 'Anlegen' : 'Speichern'}</button>${after}<a class="btn" href="${back}">Abbrechen</a></div></form></div>`);
    const form = el.querySelector('form.asset-form');
    const box = form.querySelector('.af-fields');
    let fields = [];
    let shownMacs = '';
    const draw = () => {
      fields = Z.assetFields(cur);
      shownMacs = cur.macs.join(', ');
      const shown = Object.assign({}, cur, { macs: shownMacs });
      if (!shown.price) shown.price = '';
      if (!shown.useful_life) shown.useful_life = '';
      Z.fill(box, fields.map(f => Z.field(f, shown[f.k])));
    };
    // Takes what the form holds into the record; the MAC text becomes its list. Loose for a
    // redraw, which keeps an entry in doubt as typed; the save refuses it.
    const take = loose => {
      const v = Z.read(box, fields, { loose: loose });
      // The list stays as it is while its text is as shown (empty entries included).
      if ('macs' in v) v.macs = v.macs === shownMacs ? cur.macs : String(v.macs).split(',').map(x => x.trim()).filter(Boolean);
      Object.assign(cur, v);
    };
    draw();
    box.addEventListener('change', e => {
      const n = e.target && e.target.name;
      if (n === 'template_id' || n === 'owner_id') { take(true); draw(); }
    });
    form.addEventListener('submit', async e => {
      e.preventDefault();
      const btn = form.querySelector('button[type=submit]');
      btn.disabled = true;
      try {
        take(false);
        const id = await Z.saveRecord('asset.save', 'assets', base, Z.copy(cur), Z.labelsOf(fields));
        Z.toast(isNew ? 'Asset angelegt.' : 'Gespeichert.');
        const chk = form.querySelector('#f_assign_after');
        const assign = isNew && chk && chk.checked;
        Z.go('#/asset/' + id);
        if (assign) setTimeout(() => { Z.assignDialog(id).catch(Z.err); }, 200);
      } catch (err) {
        Z.err(err);
      } finally {
        btn.disabled = false;
      }
    });
  };

  // ---------------------------------------------------------------- new asset
  // The new asset's prefill from a connected drive and the note shown above the form.
  Z.assetFromDrive = function (d) {
    const size = Z.size(d.size);
    const stick = d.bus === 'usb' && !!d.removable && Number(d.size) < 600000000000;
    const drives = L('templates').filter(t => t && t.drive);
    const has = (t, words) => words.some(w => String(t.name || '').toLowerCase().includes(w));
    const tpl = drives.find(t => has(t, stick ? ['stick'] : ['ssd', 'festplatte'])) || drives[0];
    const name = (stick ? 'USB-Stick ' : d.bus === 'nvme' ? 'NVMe-SSD ' : 'Datenträger ') + size;
    const vm = [d.vendor, d.model].filter(Boolean).join(' ');
    return {
      fields: {
        name: name, maker: d.vendor || firstWord(d.model), model: d.model || '', serial: d.serial || '',
        drive_serial: d.serial || '', capacity: size, firmware: d.firmware || '', template_id: tpl ? tpl.id : 0,
      },
      note: 'Vorbelegt vom angeschlossenen Datenträger: ' + vm + ', ' + size + ', Seriennummer ' + (d.serial || '–') + '.',
    };
  };

  Z.views['assets/neu'] = function (el, params, query) {
    const q = query || {};
    let a = { id: 0, template_id: 0, name: '', owner_id: 0, location_id: parseInt(q.loc, 10) || 0, extra: {}, macs: [], photos: [] };
    let note = '';
    const drives = Z.drives && Array.isArray(Z.drives.drives) ? Z.drives.drives : [];
    const d = q.drive ? drives.find(x => x && x.key === q.drive) : null;
    if (d) {
      const pre = Z.assetFromDrive(d);
      Object.assign(a, pre.fields);
      note = pre.note;
    }
    const src = setValue(q.copy) ? Z.ix.asset[q.copy] : null;
    if (src) {
      // A copy starts its own life: no serials, no status history, no replacement links.
      a = Object.assign({}, src, { id: 0, serial: '', drive_serial: '', status: '', status_date: '', replaced_by: 0, replaces: 0, created: '', updated: '' });
      a.extra = Object.assign({}, src.extra || {});
    }
    Z.assetForm(el, a, true, note);
  };

  // ---------------------------------------------------------------- asset detail
  function kvRows(rows) {
    const kept = rows.filter(r => r && r[1] !== undefined && r[1] !== null && r[1] !== '' && r[1] !== '–');
    return Z.html`<dl class="kv">${kept.map(r => Z.html`<dt>${r[0]}</dt><dd${r[2] ? Z.raw(' class="' + r[2] + '"') : ''}>${r[1]}</dd>`)}</dl>`;
  }
  const HEALTH = { ok: ['Gesund', 'ok'], warnung: ['Warnung', 'warn'], kritisch: ['Kritisch', 'bad'], unbekannt: ['Unbekannt', 'neutral'] };

  function detailView(el, a) {
    const id = a.id;
    const wo = WO(a.status);
    const tagNum = Z.tagOf(id);
    const tag = tagNum ? Z.ix.tag[tagNum] : null;
    const loan = Z.activeLoan(id);
    const tpl = Z.ix.template[a.template_id];
    const today = Z.today();
    const extra = Z.html`<a class="btn btn-lg" href="#/asset/${id}/bearbeiten">${Z.icon('edit')} Bearbeiten</a>${wo ? '' : Z.html`<button type="button" class="btn btn-lg" data-act="assign">${Z.icon('tag')} ${tagNum ? 'Marke wechseln' : 'Marke zuweisen'}</button>`}`;

    const meta = Z.html`<div class="asset-meta">${tagNum ? Z.html`<a class="chip mono" href="#/marke/${tagNum}">${Z.tagId(tagNum)}</a> <span class="mono">${tag ? Z.labelName(tag.label_id) : ''}</span>` : Z.html`<span class="muted">ohne Marke</span>`}
${Z.statusBadge(a.status)} <span class="muted">${Z.assetNo(id)} · ${tpl ? tpl.name : '–'}${a.replaced_by ? Z.html` · ersetzt durch <a href="#/asset/${a.replaced_by}">${Z.assetNo(a.replaced_by)}</a>` : ''}${a.replaces ? Z.html` · Austausch für <a href="#/asset/${a.replaces}">${Z.assetNo(a.replaces)}</a>` : ''}</span></div>`;

    const act = (cond, name, label, cls) => (cond ? Z.html`<button type="button" class="btn btn-sm${cls ? ' ' + cls : ''}" data-act="${name}">${label}</button>` : '');
    const actions = Z.html`<div class="btn-row actions">${act(!wo && a.status !== 'verliehen', 'loan', 'Verleihen')}${act(!!loan, 'return', 'Rückgabe buchen')}${act(!wo && a.status === 'aktiv', 'repair', 'In Reparatur')}${act(!wo && a.status === 'reparatur', 'active', 'Wieder aktiv')}${act(!wo, 'rma', 'RMA einschicken')}${act(true, 'event', 'Ereignis eintragen')}${act(true, 'copy', 'Kopieren')}${act(!wo, 'writeoff', 'Abschreiben', 'btn-danger')}<a class="btn btn-sm" href="/api/report/verlust?asset=${id}" download>${Z.icon('download')} Verlustmeldung (PDF)</a>${act(!wo, 'lost', 'Verloren / gestohlen', 'btn-danger')}</div>`;

    // Master data.
    const owner = Z.ix.owner[a.owner_id];
    const person = loan && Z.ix.person[loan.person_id];
    const has = templateFields(a);
    const licence = a.license_key ? Z.html`<span class="lk">••••••••••</span> <button type="button" class="a" data-act="reveal">anzeigen</button>` : '';
    const master = kvRows([
      ['Hersteller / Modell', [a.maker, a.model].filter(Boolean).join(' ')],
      ['Seriennummer', a.serial, 'mono nowrap'],
      ['Kaufdatum', a.purchase_date ? Z.date(a.purchase_date) : ''],
      ['Kaufpreis', a.price ? Z.money(a.price) : ''],
      ['Händler', a.dealer],
      ['Garantie bis', a.warranty_end ? Z.date(a.warranty_end) + (Z.dayOf(a.warranty_end) && Z.dayOf(a.warranty_end) < today ? ' (abgelaufen)' : '') : ''],
      ['Eigentümer', ownerName(owner)],
      ['Standort', Z.ix.location[a.location_id] ? Z.html`<a href="#/standorte/baum?id=${a.location_id}">${Z.locPath(a.location_id)}</a>` : ''],
      ['Teil von', a.parent_id ? Z.html`<a href="#/asset/${a.parent_id}">${Z.assetName(a.parent_id)}</a>` : ''],
      ['Status seit', a.status_date ? Z.date(a.status_date) : ''],
      ['Verliehen an', loan ? (person && person.name ? person.name : '–') + (loan.due ? ', Rückgabe bis ' + Z.date(loan.due) : '') : ''],
      ['MAC-Adressen', Array.isArray(a.macs) ? a.macs.join(', ') : '', 'mono'],
      ['IMEI', a.imei, 'mono'],
      ['Firmware', a.firmware],
      ['Lizenzschlüssel', licence, 'mono'],
      ['Zugangsdaten', a.pw_ref ? a.pw_ref + ' (Passwortmanager)' : ''],
      ['Kapazität', a.capacity],
      ['Verschlüsselt', has.has('encrypted') ? (a.encrypted ? 'ja' : 'nein') : ''],
      ['Zweck / Inhalt', a.purpose],
      ['Letzte Löschung', a.last_wipe ? Z.date(a.last_wipe) + (a.wipe_method ? ' – ' + a.wipe_method : '') : ''],
      ['Nutzungsdauer', a.useful_life ? Number(a.useful_life).toFixed(1).replace('.', ',') + ' Jahre' : ''],
      ['Notizen', a.notes, 'pre'],
    ]);

    // Journal.
    const docs = Z.ix.docsOf[id] || [];
    const docById = did => L('docs').find(d => d && d.id === did);
    const evs = (Z.ix.eventsOf[id] || []).slice().sort((x, y) =>
      desc(Z.dayKey(x.date), Z.dayKey(y.date)) || desc(String(x.created || ''), String(y.created || '')) || (y.id - x.id));
    const evItem = e => Z.html`<li class="${e.corrected ? 'corrected' : ''}"><span>${Z.date(e.date)}</span><span><b>${Z.eventKindLabel(e.kind)}</b> ${e.text || ''}${e.cost ? ' · ' + Z.money(e.cost) : ''}${e.corrects ? ' (Korrektur)' : ''}</span><span class="tl-act">${e.doc_id && docById(e.doc_id) ? Z.html`<button type="button" class="a" data-act="doc-open" data-id="${e.doc_id}">Beleg</button> ` : ''}${e.corrected ? '' : Z.html`<button type="button" class="a" data-act="correct" data-id="${e.id}">korrigieren</button>`}</span></li>`;
    const events = Z.html`<div class="card"><div class="card-head"><h2>Ereignisse</h2><button type="button" class="btn btn-sm" data-act="event">${Z.icon('plus')} Ereignis</button></div>${evs.length ? Z.html`<ul class="timeline">${evs.map(evItem)}</ul>` : Z.html`<p class="empty">Noch keine Ereignisse.</p>`}<p class="muted small">Ereignisse lassen sich nicht löschen, nur korrigieren – die Korrektur wird ebenfalls protokolliert.</p></div>`;

    // Container content and parts.
    const box = L('locations').find(l => l && l.asset_id === id);
    let boxCard = '';
    if (box) {
      const set = Z.locDescendants(box.id);
      const inside = Z.assetsByName().filter(x => !WO(x.status) && set.has(x.location_id));
      boxCard = Z.html`<div class="card"><h2>Inhalt (Behälter „${box.name}“)</h2>${Z.assetTable(inside, { empty: 'Der Behälter ist leer.' })}</div>`;
    }
    const kids = Z.ix.children[id] || [];
    const partsCard = kids.length ? Z.html`<div class="card"><h2>Bestandteile</h2>${Z.assetTable(kids)}</div>` : '';

    // Right column.
    const photos = Array.isArray(a.photos) ? a.photos : [];
    // Changes the photo list of the asset as it is now, not as this page was drawn.
    const editPhotos = async change => {
      await Z.freshen();
      const now = Z.ix.asset[id] || a;
      return Z.api('asset.save', Object.assign({}, now, { photos: change(Array.isArray(now.photos) ? now.photos : []) }));
    };
    const photoCard = Z.html`<div class="card"><div class="card-head"><h2>Fotos</h2><button type="button" class="btn btn-sm" data-act="photo-add">${Z.icon('upload')} Foto hinzufügen</button></div>${photos.length ? Z.html`<div class="photos">${photos.map(p => Z.html`<img src="/api/file/${encodeURIComponent(p)}" alt="Foto" data-act="photo" data-id="${p}">`)}</div>` : Z.html`<p class="empty">Noch keine Fotos.</p>`}</div>`;

    const docItem = d => Z.html`<li>${Z.badge(Z.docKindLabel(d.kind), d.missing ? 'bad' : 'ok')} <span>${d.title || d.dms_id || 'Beleg'}</span>${d.date ? Z.html` <span class="muted">${Z.date(d.date)}</span>` : ''}<span class="links">${d.link ? Z.html`${Z.extLink(d.link, 'im DMS')} ` : ''}${d.file_id ? Z.html`<a href="/api/file/${encodeURIComponent(d.file_id)}" target="_blank" rel="noopener">offline</a> ` : ''}<button type="button" class="a" data-act="doc-open" data-id="${d.id}">bearbeiten</button></span></li>`;
    const docCard = Z.html`<div class="card"><div class="card-head"><h2>Belege</h2><button type="button" class="btn btn-sm" data-act="doc-new">${Z.icon('plus')} Beleg</button></div>${docs.length ? Z.html`<ul class="plain-list">${docs.map(docItem)}</ul>` : Z.html`<p class="txt-bad">Kein Beleg verknüpft.</p>`}</div>`;

    const c = Z.costs(a);
    const costCard = Z.html`<div class="card"><h2>Gesamtkosten</h2>${kvRows([
      ['Kaufpreis', c.purchase ? Z.money(c.purchase) : ''],
      ['Reparaturen und Wartung', c.repairs ? Z.money(c.repairs) : ''],
      ['Zubehör', c.acc ? Z.money(c.acc) : ''],
      ['Gesamt', Z.html`<b>${Z.money(c.total)}</b>`],
      ['Kosten je Nutzungsjahr', c.years ? Z.money(c.perYear) + ' (' + c.years.toFixed(1).replace('.', ',') + ' Jahre)' : 'Kaufdatum fehlt'],
    ])}</div>`;

    const hist = L('assignments').filter(g => g && g.asset_id === id).sort((x, y) => y.id - x.id);
    const histCard = Z.html`<div class="card"><div class="card-head"><h2>Marken-Historie</h2>${tagNum && !wo ? Z.html`<button type="button" class="btn btn-sm" data-act="unassign">Marke abnehmen</button>` : ''}</div>${hist.length ? Z.html`<ul class="plain-list">${hist.map(g => Z.html`<li><a class="mono nowrap" href="#/marke/${g.tag}">${Z.tagId(g.tag)}</a> <span class="muted">${Z.date(g.from)} – ${g.to ? Z.date(g.to) : 'heute'}${g.end_reason ? ' · ' + g.end_reason : ''}</span></li>`)}</ul>` : Z.html`<p class="empty">Noch keine Marke.</p>`}</div>`;

    const tasks = L('tasks').filter(t => t && t.asset_id === id);
    const taskItem = t => {
      const due = Z.taskDue(t);
      return Z.html`<li><b>${t.title || ''}</b> <span class="muted">alle ${t.months} Mon. · fällig ${Z.date(due)}</span>${due <= today ? Z.html` ${Z.badge('fällig', 'warn')}` : ''}<span class="links"><button type="button" class="a" data-act="task-done" data-id="${t.id}">erledigt</button> <button type="button" class="a" data-act="task-edit" data-id="${t.id}">bearbeiten</button></span></li>`;
    };
    const taskCard = Z.html`<div class="card"><div class="card-head"><h2>Wartung</h2><button type="button" class="btn btn-sm" data-act="task-new">${Z.icon('plus')} Aufgabe</button></div>${tasks.length ? Z.html`<ul class="plain-list">${tasks.map(taskItem)}</ul>` : Z.html`<p class="empty">Keine wiederkehrenden Aufgaben.</p>`}</div>`;

    const comps = L('compat').filter(x => x && x.asset_id === id);
    const compItem = x => Z.html`<li><b>${x.kind || ''}</b> ${x.text || ''}${x.linked_id ? Z.html` · <a href="#/asset/${x.linked_id}">im Bestand: ${Z.assetName(x.linked_id)}</a>` : ''}<span class="links">${x.link ? Z.html`${Z.extLink(x.link, 'nachkaufen')} ` : ''}<button type="button" class="a" data-act="compat-edit" data-id="${x.id}">bearbeiten</button></span></li>`;
    const compCard = Z.html`<div class="card"><div class="card-head"><h2>Kompatibel</h2><button type="button" class="btn btn-sm" data-act="compat-new">${Z.icon('plus')} Teil</button></div>${comps.length ? Z.html`<ul class="plain-list">${comps.map(compItem)}</ul>` : Z.html`<p class="empty">Netzteil, Akku, Kabel, Toner … hier eintragen.</p>`}</div>`;

    const healths = L('health').filter(h => h && h.asset_id === id);
    let driveCard = '';
    if (Z.isDrive(a) || healths.length) {
      let newest = null;
      for (const h of healths) if (!newest || String(h.at) > String(newest.at)) newest = h;
      const idxs = L('indexes').filter(x => x && x.asset_id === id);
      const idx = idxs[idxs.length - 1];
      let hb;
      if (newest) {
        const hs = HEALTH[newest.status] || [newest.status, 'neutral'];
        const vals = newest.values && typeof newest.values === 'object' ? Object.keys(newest.values).map(k => [k, newest.values[k]]) : [];
        hb = Z.html`<p>${Z.badge(hs[0], hs[1])} <span class="muted">gelesen ${Z.dateTime(newest.at)}</span></p>${kvRows(vals)}${newest.note ? Z.html`<p>${newest.note}</p>` : ''}`;
      } else {
        hb = Z.html`<p class="empty">Noch keine Gesundheitswerte – Datenträger anschließen und unter „Erkennung beim Anschließen“ lesen.</p>`;
      }
      driveCard = Z.html`<div class="card"><h2>Datenträger</h2>${hb}${idx ? Z.html`<p><a href="#/datentraeger/inhalt?id=${idx.id}">Inhaltsverzeichnis vom ${Z.dateTime(idx.at)}</a> (${Z.plural(idx.count, 'Eintrag', 'Einträge')})</p>` : ''}</div>`;
    }

    Z.fill(el, Z.html`${Z.head(['Assets', a.name], a.name, extra)}${meta}${actions}
<div class="grid g21"><div class="col"><div class="card"><h2>Stammdaten</h2>${master}</div>${events}${boxCard}${partsCard}</div>
<div class="col">${photoCard}${docCard}${costCard}${histCard}${taskCard}${compCard}${driveCard}</div></div>`);

    const num = b => parseInt(b.getAttribute('data-id'), 10);
    bindActs(el, {
      assign: () => Z.assignDialog(id),
      unassign: () => Z.unassignDialog(a),
      loan: () => Z.loanDialog(id),
      return: () => Z.returnDialog(loan),
      repair: () => Z.statusDialog(a, 'reparatur'),
      active: () => Z.statusDialog(a, 'aktiv'),
      rma: () => Z.rmaDialog(id),
      event: () => Z.eventDialog(id),
      copy: () => Z.copyDialog(a),
      writeoff: () => Z.writeoffDialog(a),
      lost: () => Z.writeoffDialog(a, 'verloren'),
      correct: b => Z.correctDialog(L('events').find(e => e && e.id === num(b))),
      'doc-open': b => Z.docDialog(docById(num(b))),
      'doc-new': () => Z.docDialog({ asset_id: id, kind: Z.hasPurchaseDoc(id) ? 'garantie' : 'kauf' }),
      'task-new': () => Z.taskDialog({ asset_id: id, months: 6 }),
      'task-edit': b => Z.taskDialog(L('tasks').find(t => t && t.id === num(b))),
      'task-done': b => Z.taskDoneDialog(L('tasks').find(t => t && t.id === num(b))),
      'compat-new': () => Z.compatDialog({ asset_id: id }),
      'compat-edit': b => Z.compatDialog(L('compat').find(x => x && x.id === num(b))),
      reveal: b => {
        const dd = b.closest('dd');
        if (dd) dd.textContent = a.license_key;
      },
      photo: b => {
        const fid = b.getAttribute('data-id');
        return opDialog('Foto', Z.html`<div class="photo-view"><img src="/api/file/${encodeURIComponent(fid)}" alt="Foto"></div>`, [
          { label: 'Foto entfernen', danger: true, fn: () => editPhotos(ps => ps.filter(p => p !== fid)) },
          { label: 'Schließen', value: null },
        ], { wide: true, noFocus: true });
      },
      'photo-add': async () => {
        const f = await Z.pickFile('image/*');
        if (!f) return;
        const up = await Z.upload(f);
        await editPhotos(ps => ps.concat([up.file.id]));
        await Z.render();
      },
    });
  }

  Z.views['asset/:id'] = function (el, params) {
    const a = Z.ix.asset[params.id];
    if (!a) {
      Z.fill(el, Z.html`${Z.head(['Assets'], 'Asset nicht gefunden')}<div class="card"><p class="empty">Dieses Asset gibt es nicht.</p><a href="#/assets/alle">Alle Assets anzeigen</a></div>`);
      return;
    }
    if (params.action === 'bearbeiten') { Z.assetForm(el, a, false); return; }
    detailView(el, a);
  };


  // ================================================================ dialogs on one asset
  // Tags that can be given to an asset: in stock or free again, label not locked, by number.
  Z.freeTags = function () {
    return L('tags').filter(t => {
      if (!t || (t.status !== 'vorrat' && t.status !== 'frei')) return false;
      const l = Z.ix.label[t.label_id];
      return !(l && l.locked);
    }).sort((x, y) => x.num - y.num);
  };

  Z.assignDialog = function (assetId, preset) {
    const a = Z.ix.asset[assetId];
    const name = a ? a.name : Z.assetName(assetId);
    const free = Z.freeTags().slice(0, 12);
    const body = Z.html`<p>Marke für ${name} scannen oder Tag-ID eingeben.</p><div class="assign-series"></div>
<p class="free-tags">Freie Marken: ${free.length ? free.map(t => Z.html`<button type="button" class="btn btn-sm" data-num="${t.num}"><span class="mono">${Z.tagId(t.num)}</span> <span class="muted">${Z.labelName(t.label_id)}</span></button> `) : 'keine – erst Vorrat erzeugen'}</p>`;
    return opDialog('Marke zuweisen', body, [{ label: 'Abbrechen', value: null }], {
      noFocus: true,
      onOpen: (dlg, close) => {
        let busy = false;
        const give = async num => {
          if (busy) return;
          busy = true;
          try {
            await Z.api('asset.assign', { asset_id: Number(assetId), num: num });
            Z.toast('Marke ' + Z.tagId(num) + ' zugewiesen.');
            close(num);
          } catch (e) {
            Z.err(e);
          } finally {
            busy = false;
          }
        };
        const input = Z.scanSeries(dlg.querySelector('.assign-series'), num => give(num), { title: 'Marke zuweisen' });
        if (preset) input.value = Z.tagId(preset);
        Z.on(dlg, '[data-num]', 'click', (e, b) => give(parseInt(b.getAttribute('data-num'), 10)));
      },
    });
  };

  Z.unassignDialog = function (a) {
    const num = Z.tagOf(a.id);
    return opDialog('Marke abnehmen', Z.html`<p>Marke ${Z.tagId(num)} von „${a.name}“ abnehmen? Sie wird danach als frei geführt.</p>`, [
      { label: 'Abbrechen', value: null },
      { label: 'Abnehmen', primary: true, fn: () => Z.api('asset.unassign', { asset_id: a.id }) },
    ]);
  };

  Z.statusDialog = function (a, status) {
    const fields = [{ k: 'date', label: 'Datum', type: 'date' }, { k: 'note', label: 'Notiz' }];
    return formDialog(status === 'reparatur' ? 'In Reparatur' : 'Wieder aktiv', fields, { date: Z.today() }, 'Speichern',
      v => Z.api('asset.status', { id: a.id, status: status, date: v.date, note: v.note }));
  };

  Z.copyDialog = async function (a) {
    const fields = [{ k: 'count', label: 'Anzahl Kopien', type: 'int', hint: 'Seriennummern, MAC und IMEI werden nicht übernommen' }];
    const ids = await Z.dialog('Asset kopieren', Z.html`<p>Für mehrere gleiche Geräte, z. B. fünf identische Sticks.</p>${Z.form(fields, { count: 1 })}`, [
      { label: 'Abbrechen', value: null },
      { label: 'Kopieren', primary: true, fn: async dlg => {
        const r = await Z.api('asset.copy', { id: a.id, count: Z.read(dlg, fields).count });
        return Array.isArray(r) ? r : [];
      } },
    ]);
    if (ids === null) return null;
    Z.toast(Z.plural(ids.length, 'Kopie', 'Kopien') + ' angelegt.');
    if (ids.length) Z.go('#/asset/' + ids[0] + '/bearbeiten');
    else await Z.render();
    return ids;
  };

  function docOptions(assetId, empty) {
    return [[0, empty]].concat((Z.ix.docsOf[assetId] || []).map(d => [d.id, Z.docKindLabel(d.kind) + ': ' + (d.title || d.dms_id || '')]));
  }
  const USER_EVENT_KINDS = Z.EVENTKINDS.filter(k => !['status', 'marke', 'verleih', 'inventur', 'gesundheit'].includes(k[0]));

  Z.eventDialog = function (assetId) {
    const fields = [
      { k: 'date', label: 'Datum', type: 'date', req: true },
      { k: 'kind', label: 'Art', type: 'select', options: USER_EVENT_KINDS },
      { k: 'cost', label: 'Kosten (€)', type: 'number', dec: 2 },
      { k: 'doc_id', label: 'Beleg', type: 'select', int: true, options: docOptions(assetId, '– keiner –') },
      { k: 'text', label: 'Beschreibung', req: true, full: true, ph: 'z. B. Akku getauscht, Firmware 1.2 → 1.3' },
    ];
    return formDialog('Ereignis eintragen', fields, { date: Z.today(), kind: 'reparatur' }, 'Eintragen',
      v => Z.api('event.add', Object.assign({ asset_id: Number(assetId) }, v)));
  };

  Z.correctDialog = function (ev) {
    const fields = [
      { k: 'date', label: 'Datum', type: 'date', req: true },
      { k: 'cost', label: 'Kosten (€)', type: 'number', dec: 2 },
      { k: 'text', label: 'Beschreibung', full: true },
    ];
    return formDialog('Ereignis korrigieren', fields, { date: ev.date, cost: ev.cost ? ev.cost : '', text: ev.text }, 'Korrektur speichern',
      v => Z.api('event.correct', { corrects: ev.id, doc_id: ev.doc_id || 0, date: v.date, cost: v.cost, text: v.text }),
      { before: Z.html`<div class="note note-info">Das ursprüngliche Ereignis bleibt sichtbar (durchgestrichen); die Korrektur wird als eigenes Ereignis protokolliert.</div>` });
  };

  const WRITEOFF_STATUS = [['defekt', 'Defekt (nicht reparabel)'], ['ausgemustert', 'Ausgemustert (funktionsfähig)'],
    ['verschrottet', 'Verschrottet'], ['verkauft', 'Verkauft / verschenkt'], ['verloren', 'Verloren / gestohlen']];

  Z.writeoffDialog = function (a, preset) {
    const today = Z.today();
    const fields = [
      { k: 'status', label: 'Neuer Status', type: 'select', options: WRITEOFF_STATUS },
      { k: 'date', label: 'Datum', type: 'date', req: true },
      { k: 'reason', label: 'Grund', req: true, ph: 'z. B. Controller defekt, verkauft an …' },
      { k: 'note', label: 'Notiz' },
      { k: 'doc_id', label: 'Nachweis (Entsorgungs- oder Verkaufsbeleg)', type: 'select', int: true, options: docOptions(a.id, '– keiner –') },
    ];
    const drive = Z.isDrive(a);
    const driveFields = [
      { k: 'wiped', label: 'Ja, Daten sind sicher gelöscht', type: 'check', hint: 'Ohne Bestätigung bleibt die Marke gesperrt.', full: true },
      { k: 'wipe_method', label: 'Methode', ph: 'z. B. Secure Erase, 3× überschreiben, Schredder' },
      { k: 'wipe_date', label: 'Datum der Löschung', type: 'date' },
    ];
    const num = Z.tagOf(a.id);
    const tag = num ? Z.ix.tag[num] : null;
    const fmt = tag && Z.ix.format[tag.format_id];
    const glued = !!fmt && String(fmt.mount || '').toLowerCase().includes('kleb');
    const tagFields = [
      { k: 'removed', label: glued ? 'Plakette abgenommen und Kleberreste entfernt' : 'Marke abgenommen und gereinigt', type: 'check',
        hint: 'Erst dann wird die Marke frei und kann neu zugewiesen werden.', full: true },
      { k: 'reassign_to', label: 'Optional sofort neu zuweisen an', type: 'asset',
        filter: x => x.id !== a.id && !WO(x.status) && !Z.tagOf(x.id) },
    ];
    const parts = (Z.ix.children[a.id] || []).filter(c => !WO(c.status));
    // A part can move to any other asset in stock: one choice per asset while there are few,
    // else "umhängen nach …" with a search field for the asset.
    const movable = x => x.id !== a.id && !WO(x.status);
    const many = parts.length > 0 && Z.manyAssets(movable);
    const others = parts.length && !many ? Z.assetsByName().filter(movable) : [];
    const partFields = [];
    for (const c of parts) {
      partFields.push({
        k: 'child_' + c.id, label: c.name + ' (' + Z.assetNo(c.id) + ')', type: 'select',
        options: [['mit', 'mit abschreiben'], ['behalten', 'behalten (eigenständig)']]
          .concat(many ? [['move', 'umhängen nach …']] : others.filter(x => x.id !== c.id).map(x => ['move:' + x.id, 'umhängen nach ' + x.name])),
      });
      if (many) partFields.push({ k: 'child_to_' + c.id, label: 'umhängen nach', type: 'asset', filter: x => movable(x) && x.id !== c.id });
    }
    const body = Z.html`${Z.form(fields, { status: preset || 'defekt', date: today })}
${drive ? Z.html`<div class="box wo-drive"><h3>Datenträger: Daten sicher gelöscht?</h3>${Z.form(driveFields, { wipe_date: today })}</div>` : ''}
${num ? Z.html`<div class="box wo-tag"><h3>Marke ${Z.tagId(num)}</h3>${Z.form(tagFields, {})}</div>` : ''}
${parts.length ? Z.html`<div class="box"><h3>Abhängige Teile</h3>${Z.form(partFields, {})}</div>` : ''}`;
    return opDialog('Asset abschreiben: ' + a.name, body, [
      { label: 'Abbrechen', value: null },
      { label: 'Abschreiben', danger: true, fn: async dlg => {
        const v = Z.read(dlg, fields);
        // Hidden boxes (a lost asset) are sent as they stand.
        const d = drive ? Z.read(dlg, driveFields) : { wiped: false, wipe_method: '', wipe_date: '' };
        const t = num ? Z.read(dlg, tagFields) : { removed: false, reassign_to: 0 };
        const children = {};
        for (const c of parts) {
          const x = Z.read(dlg, [{ k: 'child_' + c.id }])['child_' + c.id] || 'mit';
          if (x === 'move') {
            const to = Z.read(dlg, partFields.filter(f => f.k === 'child_to_' + c.id))['child_to_' + c.id];
            if (!to) throw new Error(c.name + ': Bitte ein Asset wählen.');
            children[String(c.id)] = { move: to };
          } else children[String(c.id)] = x.startsWith('move:') ? { move: parseInt(x.slice(5), 10) } : x;
        }
        await Z.api('asset.writeoff', {
          id: a.id, status: v.status, date: v.date, reason: v.reason, note: v.note, doc_id: v.doc_id,
          wiped: d.wiped, wipe_method: d.wipe_method, wipe_date: d.wipe_date, removed: t.removed, reassign_to: t.reassign_to,
          children: children,
        });
        Z.toast('Abgeschrieben.');
        if (preset === 'verloren' || v.status === 'verloren') {
          Z.toast('Verlustmeldung für Polizei und Versicherung erzeugen?', 'warn',
            { label: 'PDF', fn: () => Z.download('/api/report/verlust?asset=' + a.id) });
        }
        return v.status;
      } },
    ], {
      wide: true,
      onOpen: dlg => {
        const sel = dlg.querySelector('#f_status');
        const sync = () => {
          const lost = sel.value === 'verloren';
          for (const b of Z.$$('.wo-drive, .wo-tag', dlg)) b.hidden = lost;
        };
        sel.addEventListener('change', sync);
        sync();
        // The search field of a part shows while its choice is "umhängen nach …".
        const moves = () => {
          for (const c of parts) {
            const to = dlg.querySelector('#' + Z.fieldId('child_to_' + c.id));
            const ch = dlg.querySelector('#' + Z.fieldId('child_' + c.id));
            if (to && ch) to.closest('.fld').hidden = ch.value !== 'move';
          }
        };
        dlg.addEventListener('change', moves);
        moves();
      },
    });
  };

  Z.loanDialog = function (assetId) {
    const today = Z.today();
    const persons = L('persons').filter(Boolean).slice().sort(byName);
    const fields = [
      { k: 'asset_id', label: 'Asset', type: 'asset', filter: x => x.status === 'aktiv' },
      { k: 'person_id', label: 'Person', type: 'select', int: true,
        options: [[0, '– wählen –']].concat(persons.map(p => [p.id, p.name]), [[-1, '+ neue Person …']]) },
      { k: 'from', label: 'Von', type: 'date' },
      { k: 'due', label: 'Rückgabe geplant', type: 'date' },
      { k: 'note', label: 'Notiz' },
    ];
    return formDialog('Verleihen', fields, { asset_id: assetId || 0, from: today, due: Z.addDays(today, 14) }, 'Verleihen', async (v, dlg) => {
      if (v.person_id === -1) {
        const name = root.prompt('Name der Person');
        if (!name || !name.trim()) return false;
        const pid = await Z.api('person.save', { name: name.trim() });
        // The new person is chosen in the form, so that a refused loan does not make a second one.
        const sel = dlg.querySelector('#f_person_id');
        const o = document.createElement('option');
        o.value = String(pid);
        o.textContent = name.trim();
        sel.insertBefore(o, sel.lastElementChild);
        sel.value = String(pid);
        v.person_id = pid;
      }
      await Z.api('loan.create', v);
      Z.toast('Verliehen.');
    });
  };

  Z.returnDialog = function (loan) {
    const fields = [{ k: 'date', label: 'Rückgabe am', type: 'date' }, { k: 'note', label: 'Zustand / Notiz' }];
    return formDialog('Rückgabe: ' + Z.assetName(loan.asset_id), fields, { date: Z.today() }, 'Rückgabe buchen',
      v => Z.api('loan.return', { id: loan.id, date: v.date, note: v.note }));
  };

  Z.rmaDialog = function (assetId) {
    const fields = [
      { k: 'vendor', label: 'Hersteller / Händler', req: true },
      { k: 'ref', label: 'RMA-Nummer' },
      { k: 'sent', label: 'Eingeschickt am', type: 'date' },
      { k: 'note', label: 'Fehlerbeschreibung', type: 'textarea', full: true },
    ];
    return formDialog('RMA einschicken: ' + Z.assetName(assetId), fields, { sent: Z.today() }, 'Anlegen',
      v => Z.api('rma.save', Object.assign({ asset_id: Number(assetId) }, v)));
  };

  Z.docDialog = function (doc) {
    const d = Object.assign({ id: 0, asset_id: 0, kind: 'kauf' }, doc || {});
    const base = Z.copy(doc);
    if (!d.kind) d.kind = 'kauf';
    const dms = Z.settings().dms || {};
    const setUp = !!dms.kind && dms.kind !== 'none';
    const paperless = dms.kind === 'paperless';
    let fileId = d.file_id || '';
    let sha = d.sha256 || '';
    const kinds = Object.keys(Z.DOCKINDS).map(k => [k, Z.DOCKINDS[k]]);
    // A kind this UI does not offer is kept rather than changed by saving.
    if (!Z.DOCKINDS[d.kind]) kinds.push([d.kind, d.kind]);
    const fields = [
      { k: 'asset_id', label: 'Asset', type: 'asset' },
      { k: 'kind', label: 'Art', type: 'select', options: kinds },
      { k: 'dms_id', label: 'DMS-Dokument-ID', ph: 'stabile ID im DMS',
        hint: setUp ? '„Abfragen“ holt Titel und Datum aus dem DMS' : 'DMS unter Einstellungen › DMS-Anbindung einrichten' },
      { k: 'title', label: 'Titel' },
      { k: 'date', label: 'Datum', type: 'date' },
      { k: 'link', label: 'Direktlink', ph: 'wird bei eingerichtetem DMS automatisch gesetzt' },
    ];
    const saved = d.id && d.dms_id;
    const offline = fileId || sha ? 'Offline-Kopie vorhanden (SHA-256 ' + String(sha || fileId).slice(0, 12) + '…)' : '';
    const body = Z.html`${Z.form(fields, d)}<div class="btn-row doc-tools">${setUp ? Z.html`<button type="button" class="btn btn-sm" data-dms="info">Im DMS abfragen</button>` : ''}${paperless ? Z.html`<button type="button" class="btn btn-sm" data-dms="search">${Z.icon('search')} DMS durchsuchen</button>` : ''}<button type="button" class="btn btn-sm" data-dms="upload">${Z.icon('upload')} Offline-Kopie hochladen</button>${saved && setUp ? Z.html`<button type="button" class="btn btn-sm" data-dms="fetch">Offline-Kopie aus dem DMS</button>` : ''}${saved && paperless ? Z.html`<button type="button" class="btn btn-sm" data-dms="backref">${Z.icon('link')} Rückverweis im DMS setzen</button>` : ''}</div>
<p class="muted offline-line">${offline}</p>`;
    const buttons = [];
    if (d.id) {
      buttons.push({ label: 'Löschen', danger: true, fn: async () => {
        const ok = await Z.confirm('Beleg löschen', 'Verknüpfung entfernen? Das Dokument im DMS bleibt erhalten.', 'Löschen', true);
        if (ok !== true) return false;
        await Z.api('doc.delete', { id: d.id });
      } });
    }
    buttons.push({ label: 'Abbrechen', value: null });
    buttons.push({ label: 'Speichern', primary: true, fn: dlg =>
      Z.saveRecord('doc.save', 'docs', base, Object.assign({}, d, Z.read(dlg, fields), { file_id: fileId, sha256: sha }), Z.labelsOf(fields)) });

    return opDialog(d.id ? 'Beleg' : 'Beleg verknüpfen', body, buttons, {
      wide: true,
      onOpen: (dlg, close) => {
        const val = k => dlg.querySelector('#' + Z.fieldId(k));
        const fill = info => {
          for (const k of ['title', 'date', 'link']) if (info && info[k]) val(k).value = info[k];
        };
        const tools = {
          info: async () => {
            const r = await Z.post('/api/dms/info', { dms_id: val('dms_id').value });
            fill(r.info);
            Z.toast('Aus dem DMS übernommen.');
          },
          search: async () => {
            const a = Z.ix.asset[Z.read(dlg, [fields[0]]).asset_id];
            const q = root.prompt('Suche im DMS (Händler, Datum, Betrag …)', a ? (a.dealer || a.name || '') : '');
            if (q === null) return;
            const r = await Z.post('/api/dms/search', { q: q });
            const res = Array.isArray(r.results) ? r.results : [];
            const ids = Array.isArray(r.ids) ? r.ids : [];
            if (!res.length) { Z.toast('Nichts gefunden.', 'warn'); return; }
            await Z.dialog('Treffer im DMS', Z.html`<ul class="plain-list hits">${res.map((x, i) => Z.html`<li><button type="button" class="btn btn-sm" data-hit="${i}">${x.title || '–'}</button> <span class="muted">${x.date ? Z.date(x.date) : ''} · ID ${ids[i] || ''}</span></li>`)}</ul>`,
              [{ label: 'Schließen', value: null }], {
                onOpen: (hl, closeHits) => Z.on(hl, '[data-hit]', 'click', (e, b) => {
                  const i = parseInt(b.getAttribute('data-hit'), 10);
                  const x = res[i] || {};
                  val('dms_id').value = ids[i] || '';
                  val('title').value = x.title || '';
                  val('date').value = x.date || '';
                  val('link').value = x.link || '';
                  closeHits(true);
                }),
              });
          },
          upload: async () => {
            const f = await Z.pickFile('application/pdf,image/*');
            if (!f) return;
            const up = await Z.upload(f);
            fileId = up.file.id;
            sha = up.file.id;
            dlg.querySelector('.offline-line').textContent = 'Offline-Kopie: ' + f.name;
          },
          fetch: async () => {
            await Z.post('/api/dms/fetch', { doc_id: d.id });
            Z.toast('Offline-Kopie gespeichert.');
            await Z.reload();
            close(true);
          },
          backref: async () => {
            await Z.post('/api/dms/backref', { doc_id: d.id });
            Z.toast('Rückverweis im DMS gesetzt.');
          },
        };
        Z.on(dlg, '[data-dms]', 'click', async (e, b) => {
          const f = tools[b.getAttribute('data-dms')];
          if (!f || b.disabled) return;
          b.disabled = true;
          try { await f(); } catch (err) { Z.err(err); } finally { b.disabled = false; }
        });
      },
    });
  };

  Z.taskDialog = function (task) {
    const t = Object.assign({ id: 0, asset_id: 0, title: '', months: 6, last_done: '', note: '' }, task || {});
    const base = Z.copy(task);
    const fields = [
      { k: 'asset_id', label: 'Asset', type: 'asset' },
      { k: 'title', label: 'Aufgabe', req: true, ph: 'z. B. Akku prüfen' },
      { k: 'months', label: 'Intervall (Monate)', type: 'int' },
      { k: 'last_done', label: 'Zuletzt erledigt', type: 'date' },
      { k: 'note', label: 'Notiz' },
    ];
    const buttons = t.id ? [{ label: 'Löschen', danger: true, fn: () => Z.api('task.delete', { id: t.id }) }] : [];
    return formDialog(t.id ? 'Wartungsaufgabe' : 'Wiederkehrende Aufgabe', fields, t, 'Speichern',
      v => Z.saveRecord('task.save', 'tasks', base, Object.assign({}, t, v), Z.labelsOf(fields)), { buttons: buttons });
  };

  Z.taskDoneDialog = function (task) {
    const fields = [
      { k: 'date', label: 'Erledigt am', type: 'date' },
      { k: 'cost', label: 'Kosten (€)', type: 'number', dec: 2 },
      { k: 'note', label: 'Notiz' },
    ];
    return formDialog('Erledigt: ' + (task.title || ''), fields, { date: Z.today() }, 'Erledigt',
      v => Z.api('task.done', { id: task.id, date: v.date, cost: v.cost, note: v.note }));
  };

  const COMPAT_KINDS = ['Netzteil', 'Akku', 'Kabel', 'Toner', 'Tinte', 'Ladegerät', 'Speicher', 'Ersatzteil', 'Sonstiges'];

  Z.compatDialog = function (rec) {
    const c = Object.assign({ id: 0, asset_id: 0, kind: 'Netzteil', text: '', link: '', linked_id: 0, cost: 0 }, rec || {});
    const base = Z.copy(rec);
    if (!c.kind) c.kind = 'Netzteil';
    const kinds = COMPAT_KINDS.map(k => [k, k]);
    if (!COMPAT_KINDS.includes(c.kind)) kinds.push([c.kind, c.kind]);
    const fields = [
      { k: 'asset_id', label: 'Gerät', type: 'asset' },
      { k: 'kind', label: 'Art', type: 'select', options: kinds },
      { k: 'text', label: 'Beschreibung', ph: 'z. B. USB-C 100 W, Modell XY' },
      { k: 'link', label: 'Nachkauf-Link' },
      { k: 'linked_id', label: 'Passendes Teil im Bestand', type: 'asset' },
      { k: 'cost', label: 'Zubehörkosten (€)', type: 'number', dec: 2, hint: 'fließt in die Gesamtkosten des Geräts ein' },
    ];
    const buttons = c.id ? [{ label: 'Löschen', danger: true, fn: () => Z.api('compat.delete', { id: c.id }) }] : [];
    return formDialog('Kompatibles Teil', fields, Object.assign({}, c, { cost: c.cost ? c.cost : '' }), 'Speichern',
      v => Z.saveRecord('compat.save', 'compat', base, Object.assign({}, c, v), Z.labelsOf(fields)), { buttons: buttons });
  };

  // ================================================================ drive detection
  const HEALTH_WORD = { ok: 'in Ordnung', warnung: 'Warnung', kritisch: 'KRITISCH' };

  // Drives as the page lists them: not system drives first, then removable ones first.
  Z.sortDrives = function (list) {
    return (Array.isArray(list) ? list : []).filter(Boolean).map((d, i) => [d, i]).sort((x, y) =>
      (!!x[0].system - !!y[0].system) || (!!y[0].removable - !!x[0].removable) || (x[1] - y[1])).map(x => x[0]);
  };

  Z.views['assets/erkennung'] = async function (el) {
    const head = Z.head(['Assets'], 'Erkennung beim Anschließen', Z.html`<button type="button" class="btn btn-lg" data-act="reread">Neu einlesen</button>`);
    Z.fill(el, Z.html`${head}<div class="card"><p class="muted">Datenträger werden gelesen …</p></div>`);
    bindActs(el, { reread: () => Z.render() });
    let ans;
    try {
      await Z.post('/api/drives/refresh');
      ans = await Z.get('/api/drives');
      Z.drives = ans;
    } catch (e) {
      Z.err(e);
      ans = { drives: [] };
    }
    const drives = Z.sortDrives(ans.drives);
    const own = ans.own || '';
    const cols = [
      { t: 'Datenträger', f: d => {
        const sub = [d.path, String(d.bus || '').toUpperCase()].filter(Boolean).join(' · ') + (d.removable ? ' · wechselbar' : '') + (d.system ? ' · Systemlaufwerk' : '');
        return Z.html`${[d.vendor, d.model].filter(Boolean).join(' ') || 'Datenträger'}<div class="sub mono">${sub}</div>`;
      } },
      { t: 'Seriennummer', f: d => (d.serial ? Z.html`<span class="mono nowrap">${d.serial}</span>` : Z.html`<span class="muted">nicht lesbar</span>`) },
      { t: 'Größe', cls: 'num', f: d => Z.size(d.size) },
      { t: 'Eingebunden', f: d => {
        const m = Array.isArray(d.mounts) ? d.mounts : [];
        // A mount path may break after its slashes rather than widen the table.
        const path = p => String(p).split('/').map((part, i) => (i ? Z.html`/<wbr>${part}` : part));
        return Z.html`${m.length ? m.map((p, i) => Z.html`${i ? ', ' : ''}${path(p)}`) : '–'}${own && m.includes(own) ? ' (Zarvek)' : ''}`;
      } },
      // The drive's buttons stand below its asset rather than in a column of their own, so that
      // the table fits a narrow window.
      { t: 'Im Bestand', f: d => {
        const a = Z.assetForDrive(d);
        if (!a) return Z.html`<a class="btn btn-sm" href="#/assets/neu?drive=${encodeURIComponent(d.key)}">${Z.icon('plus')} Erfassen</a>`;
        const t = tagText(a.id);
        const i = drives.indexOf(d);
        return Z.html`<a href="#/asset/${a.id}">${a.name}</a>${t ? Z.html` ${Z.chip(t)}` : ''}<span class="btn-row"><button type="button" class="btn btn-sm" data-act="health" data-i="${i}">Gesundheit lesen</button>${d.system ? '' : Z.html`<button type="button" class="btn btn-sm" data-act="index" data-i="${i}">Inhaltsverzeichnis</button>`}</span>`;
      } },
    ];
    Z.fill(el, Z.html`${head}
${Z.settings().detect_drives ? '' : Z.html`<div class="note note-warn">Die automatische Erkennung ist in den Einstellungen ausgeschaltet.</div>`}
${ans.error ? Z.html`<div class="note note-bad">${ans.error}</div>` : ''}
<div class="card"><p>Wird ein USB-Stick, eine Festplatte oder SSD angeschlossen, liest Zarvek Hersteller, Modell, Seriennummer und Kapazität aus. Bereits erfasste Geräte werden erkannt. Ohne Administratorrechte liefert das System nicht alle Gesundheitswerte.</p>
${Z.table(cols, drives, { empty: 'Keine Datenträger gefunden.' })}</div>`);

    // Runs one drive request from its button, which stays disabled meanwhile.
    const busy = async (b, text, fn) => {
      const label = b.textContent;
      b.disabled = true;
      if (text) b.textContent = text;
      try { await fn(); } catch (e) { Z.err(e); } finally { b.disabled = false; b.textContent = label; }
    };
    bindActs(el, {
      health: b => busy(b, 'liest …', async () => {
        const d = drives[parseInt(b.getAttribute('data-i'), 10)];
        const a = Z.assetForDrive(d);
        const r = await Z.post('/api/drives/health', { key: d.key, asset_id: a ? a.id : 0 });
        await Z.reload();
        Z.renderSidebar();
        const h = r.health || {};
        Z.toast('Gesundheit: ' + (HEALTH_WORD[h.status] || 'unbekannt') + (h.note ? ' – ' + h.note : ''), h.status === 'ok' ? 'ok' : 'warn');
      }),
      index: async b => {
        const d = drives[parseInt(b.getAttribute('data-i'), 10)];
        const a = Z.assetForDrive(d);
        const ok = await Z.confirm('Inhaltsverzeichnis', 'Ordnerstruktur und Dateinamen speichern (keine Dateiinhalte)? Das kann bei großen Datenträgern etwas dauern.', 'Erstellen');
        if (ok !== true) return;
        await busy(b, '', async () => {
          const r = await Z.post('/api/drives/index', { key: d.key, asset_id: a ? a.id : 0 });
          await Z.reload();
          Z.toast('Inhaltsverzeichnis: ' + Z.plural(r.count || 0, 'Eintrag', 'Einträge') + ', ' + Z.size(r.bytes) + '.');
        });
      },
    });
  };

  // ================================================================ templates
  Z.templateDialog = function (tpl) {
    const t = Object.assign({ id: 0, name: '', drive: false, fields: [] }, tpl || {});
    const on = new Set(Array.isArray(t.fields) ? t.fields : []);
    const checks = Z.FIELDNAMES.map(([k, label]) => ({ k: 'fld_' + k, label: label, type: 'check' }));
    const fields = [{ k: 'name', label: 'Name', req: true }, { k: 'drive', label: 'Datenträger (Löschnachweis, Gesundheitswerte)', type: 'check' }].concat(checks);
    const values = { name: t.name, drive: !!t.drive };
    for (const [k] of Z.FIELDNAMES) values['fld_' + k] = on.has(k);
    const buttons = t.id ? [{ label: 'Löschen', danger: true, fn: () => Z.api('template.delete', { id: t.id }) }] : [];
    const base = Z.copy(tpl);
    return formDialog(t.id ? 'Vorlage bearbeiten' : 'Neue Vorlage', fields, values, 'Speichern', v => Z.saveRecord('template.save', 'templates', base, Object.assign({}, t, {
      name: v.name, drive: v.drive, fields: Z.FIELDNAMES.map(x => x[0]).filter(k => v['fld_' + k]),
    }), { name: 'Name', drive: 'Datenträger', fields: 'Zusatzfelder' }), { buttons: buttons });
  };

  Z.views['assets/vorlagen'] = function (el) {
    const tpls = L('templates').filter(Boolean);
    const label = k => { const f = Z.FIELDNAMES.find(x => x[0] === k); return f ? f[1] : k; };
    const cols = [
      { t: 'Geräteart', f: t => Z.html`${t.name}${t.drive ? Z.html` ${Z.badge('Datenträger', 'neutral')}` : ''}` },
      { t: 'Zusatzfelder', f: t => ((Array.isArray(t.fields) && t.fields.length) ? t.fields.map(label).join(', ') : '–') },
      { t: 'Assets', cls: 'num', f: t => String(L('assets').filter(a => a && a.template_id === t.id).length) },
      { t: 'Bearbeiten', f: t => Z.html`<button type="button" class="btn btn-sm" data-act="edit" data-id="${t.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ];
    Z.fill(el, Z.html`${Z.head(['Assets'], 'Vorlagen pro Geräteart', Z.html`<button type="button" class="btn btn-lg" data-act="new">${Z.icon('plus')} Vorlage</button>`)}
<div class="note note-info">Je Geräteart erscheinen nur die passenden Felder. Datenträger-Vorlagen fragen beim Abschreiben nach der sicheren Löschung.</div>
<div class="card">${Z.table(cols, tpls, { empty: 'Noch keine Vorlagen.' })}</div>`);
    bindActs(el, {
      new: () => Z.templateDialog(),
      edit: b => Z.templateDialog(Z.ix.template[b.getAttribute('data-id')]),
    });
  };

  // ================================================================ mass actions
  Z.views['assets/massen'] = function (el) {
    // The scanned list, the action and its values survive a redraw of the page (Z.viewState).
    const st = Z.viewState('massen', () => ({ ids: [], action: 'location', values: {} }));
    const ids = st.ids;
    const sub = {
      location: [{ k: 'location_id', label: 'Neuer Standort', type: 'select', int: true, options: Z.locationOptions() }],
      owner: [{ k: 'owner_id', label: 'Neuer Eigentümer', type: 'select', int: true, options: ownerOptions() }],
      status: [{ k: 'status', label: 'Status', type: 'select', options: [['aktiv', 'Aktiv'], ['reparatur', 'In Reparatur']] }],
      event: [
        { k: 'kind', label: 'Art', type: 'select', options: Z.EVENTKINDS.filter(k => k[0] !== 'status' && k[0] !== 'marke') },
        { k: 'text', label: 'Text' },
      ],
    };
    const actField = { k: 'action', label: 'Aktion', type: 'select',
      options: [['location', 'Standort ändern'], ['owner', 'Eigentümer ändern'], ['status', 'Status setzen'], ['event', 'Ereignis eintragen']] };
    Z.fill(el, Z.html`${Z.head(['Assets'], 'Massenaktionen')}
<div class="card"><h2>1. Aktion wählen</h2><form class="grid-form ma-form" autocomplete="off" novalidate></form></div>
<div class="card"><h2>2. Marken nacheinander scannen</h2><div class="ma-scan"></div><div class="ma-list"></div>
<div class="btn-row"><button type="button" class="btn btn-primary" data-act="apply"></button><button type="button" class="btn" data-act="clear">Liste leeren</button></div></div>`);
    const form = el.querySelector('.ma-form');
    const fields = () => [actField].concat(sub[st.action] || []);
    const drawForm = () => { Z.fill(form, fields().map(f => Z.field(f, f.k === 'action' ? st.action : st.values[f.k]))); };
    const keep = () => Object.assign(st.values, Z.read(form, fields(), { loose: true }));
    form.addEventListener('input', keep);
    form.addEventListener('change', e => {
      if (e.target && e.target.name === 'action') { st.action = e.target.value; drawForm(); }
      keep();
    });
    form.addEventListener('submit', e => e.preventDefault());
    const listBox = el.querySelector('.ma-list');
    const applyBtn = el.querySelector('[data-act="apply"]');
    let series = null;
    // A tag ID typed but not yet taken with Enter counts for the button too.
    const pending = () => !!(series && series.value.trim());
    const drawList = () => {
      Z.fill(listBox, Z.assetTable(ids.map(id => Z.ix.asset[id]).filter(Boolean), { empty: 'Noch nichts gescannt.' }));
      applyBtn.textContent = 'Auf ' + Z.plural(ids.length, 'Asset', 'Assets') + ' anwenden';
      applyBtn.disabled = !ids.length && !pending();
    };
    drawForm();
    series = Z.scanSeries(el.querySelector('.ma-scan'), num => {
      const id = Z.ix.assetOfTag[num];
      if (!id) { Z.toast('Marke ' + Z.tagId(num) + ' gehört zu keinem Asset.', 'warn'); return; }
      if (ids.includes(id)) { Z.toast('Schon in der Liste.', 'warn'); return; }
      ids.push(id);
      drawList();
    }, { title: 'Massenaktion' });
    series.addEventListener('input', () => { applyBtn.disabled = !ids.length && !pending(); });
    drawList();
    bindActs(el, {
      clear: () => { ids.length = 0; drawList(); },
      apply: async () => {
        if (!series.flush() || !ids.length) return;
        const v = Z.read(form, fields());
        applyBtn.disabled = true;
        try {
          const n = await Z.api('mass.apply', Object.assign({}, v, { asset_ids: ids.slice() }));
          Z.toast(Z.plural(n, 'Asset', 'Assets') + ' geändert.');
          ids.length = 0;
        } finally {
          drawList();
          Z.renderSidebar();
        }
      },
    });
  };
})(window);

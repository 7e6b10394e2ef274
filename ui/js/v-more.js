// Zarvek UI: drive, maintenance, document and report views, and the settings pages.
'use strict';

(function (root) {
  const Z = root.Z;
  const L = name => Z.list(name);
  const html = Z.html;

  const byDesc = (a, b) => (a < b ? 1 : a > b ? -1 : 0);
  // Journal entries newest first: by the day they name, then by when they were made.
  const newestFirst = (x, y, a, b) => byDesc(x, y) || byDesc(String(a.created), String(b.created)) || b.id - a.id;
  const plusBtn = (label, cls) => html`<button type="button" class="btn btn-lg ${cls || ''}">${Z.icon('plus')} ${label}</button>`;
  const dlLink = (url, label, cls) => html`<a class="btn ${cls || ''}" href="${url}" download>${Z.icon('download')} ${label}</a>`;
  async function after(p, fn) { const r = await p; if (r !== null && r !== undefined && r !== false) await (fn ? fn(r) : Z.render()); return r; }
  function assetOf(id) { return Z.ix.asset[id]; }
  function tagCell(a) { const t = a ? Z.tagOf(a.id) : 0; return t ? Z.tagId(t) : '–'; }

  // "&owner=" and the owner filter's ID when a filter is set, else nothing.
  Z.ownerSuffix = function () { return Z.owner ? '&owner=' + Z.owner : ''; };

  // ================================================================ drives
  const HEALTH = { ok: ['Gesund', 'ok'], warnung: ['Warnung', 'warn'], kritisch: ['Kritisch', 'bad'], unbekannt: ['unbekannt', 'neutral'] };
  Z.healthBadge = function (status) {
    const e = Object.prototype.hasOwnProperty.call(HEALTH, status) ? HEALTH[status] : null;
    return Z.badge(e ? e[0] : status, e ? e[1] : 'neutral');
  };
  function latestHealthByAsset() {
    const m = Object.create(null);
    for (const h of Z.latestHealth()) m[h.asset_id] = h;
    return m;
  }

  Z.views['datentraeger/uebersicht'] = function (el) {
    const serials = new Set(((Z.drives && Z.drives.drives) || []).filter(d => d && d.serial).map(d => d.serial));
    const health = latestHealthByAsset();
    const list = Z.assetsByName().filter(a => Z.isDrive(a) && Z.ownerOk(a) && !Z.writtenOff(a.status));
    const table = Z.table([
      { t: 'Tag-ID', cls: 'tag-id', f: tagCell },
      { t: 'Datenträger', f: a => html`${a.name}${serials.has(a.drive_serial || a.serial) ? html` ${Z.badge('angeschlossen', 'ok')}` : ''}` },
      { t: 'Kapazität', f: a => a.capacity || '–' },
      { t: 'Verschlüsselt', f: a => (a.encrypted ? 'ja' : 'nein') },
      { t: 'Zweck', f: a => a.purpose || '–' },
      { t: 'Letzte Löschung', f: a => Z.date(a.last_wipe) },
      { t: 'Gesundheit', f: a => (health[a.id] ? Z.healthBadge(health[a.id].status) : '–') },
    ], list, { href: a => '#/asset/' + a.id, empty: 'Keine Datenträger erfasst (Vorlagen mit „Datenträger“).' });
    Z.fill(el, html`${Z.head(['Datenträger'], 'Datenträger')}<div class="card">${table}</div>`);
  };

  Z.views['datentraeger/gesundheit'] = function (el) {
    const list = L('health').filter(h => h && Z.ownerOk(assetOf(h.asset_id)))
      .sort((a, b) => byDesc(String(a.at), String(b.at)));
    const values = h => {
      const v = h.values || {};
      return Object.keys(v).map((k, i) => html`${i ? ' · ' : ''}${k}: <b>${v[k]}</b>`);
    };
    const table = Z.table([
      { t: 'Gelesen', f: h => Z.dateTime(h.at) },
      { t: 'Datenträger', f: h => Z.assetLink(h.asset_id) },
      { t: 'Zustand', f: h => Z.healthBadge(h.status) },
      { t: 'Werte', f: values },
      { t: 'Hinweis', f: h => h.note || '' },
    ], list, { empty: 'Noch keine Werte gelesen.' });
    Z.fill(el, html`${Z.head(['Datenträger'], 'Gesundheitswerte')}<div class="card"><p class="muted">Werte werden beim Anschließen gelesen („Erkennung beim Anschließen“) und als Verlauf gespeichert. Bei kritischen Werten erscheint ein Hinweis in der Übersicht.</p>${table}</div>`);
  };

  // One line of the content index list: files with their size right-aligned to 9 characters.
  Z.idxLine = function (e) {
    const size = String(e.size === undefined || e.size === null ? '' : e.size);
    return size !== '-' ? size.padStart(9) + '  ' + e.path : String(e.path);
  };
  Z.idxCount = function (total) { return total > 500 ? total + ' Treffer (500 angezeigt)' : total + ' Treffer'; };

  function indexPage(el, ix, q) {
    const a = assetOf(ix.asset_id);
    Z.fill(el, html`${Z.head(['Datenträger', 'Inhaltsverzeichnisse'], 'Inhalt: ' + (a ? a.name : '–'), html`<button type="button" class="btn btn-lg btn-danger idx-del">${Z.icon('trash')} Verzeichnis löschen</button>`)}
<div class="card"><div class="fld-row idx-bar"><input type="text" class="idx-q" placeholder="Datei oder Ordner suchen …" aria-label="Suche" value="${q.q || ''}" autocomplete="off" spellcheck="false"><span class="idx-count muted"></span></div>
<p class="muted small">${[Z.dateTime(ix.at), Z.plural(ix.count, 'Eintrag', 'Einträge'), Z.size(ix.bytes), ix.mount || '–', 'nur Ordnerstruktur und Dateinamen, keine Inhalte'].join(' · ')}</p>
<div class="idx-list"></div></div>`);
    const input = Z.$('.idx-q', el);
    const count = Z.$('.idx-count', el);
    const out = Z.$('.idx-list', el);
    let seq = 0, timer = null;
    const load = async () => {
      const my = ++seq;
      let ans;
      try {
        ans = await Z.get('/api/index/' + ix.id + '?q=' + encodeURIComponent(input.value));
      } catch (e) {
        if (my === seq) Z.err(e);
        return;
      }
      if (my !== seq) return;
      const entries = Array.isArray(ans.entries) ? ans.entries : [];
      out.textContent = entries.length ? entries.map(Z.idxLine).join('\n') : 'Keine Treffer.';
      count.textContent = Z.idxCount(Number(ans.total) || 0);
    };
    input.addEventListener('input', () => { clearTimeout(timer); timer = setTimeout(load, 250); });
    Z.$('.idx-del', el).addEventListener('click', async () => {
      if (!await Z.confirm('Löschen', 'Inhaltsverzeichnis löschen?', 'Löschen', true)) return;
      try {
        await Z.api('index.delete', { id: ix.id });
        Z.go('#/datentraeger/inhalt');
      } catch (e) { Z.err(e); }
    });
    load();
  }

  Z.views['datentraeger/inhalt'] = function (el, p, q) {
    const ix = L('indexes').find(x => x && x.id === (parseInt(q.id, 10) || 0));
    if (ix) { indexPage(el, ix, q); return; }
    const list = L('indexes').filter(Boolean).slice().sort((a, b) => b.id - a.id);
    const table = Z.table([
      { t: 'Datenträger', f: x => Z.assetName(x.asset_id) },
      { t: 'Erstellt', f: x => Z.dateTime(x.at) },
      { t: 'Einträge', cls: 'num', f: x => String(x.count || 0) },
      { t: 'Größe', cls: 'num', f: x => Z.size(x.bytes) },
    ], list, { href: x => '#/datentraeger/inhalt?id=' + x.id, empty: 'Noch keine Inhaltsverzeichnisse – unter „Erkennung beim Anschließen“ erstellen.' });
    Z.fill(el, html`${Z.head(['Datenträger'], 'Inhaltsverzeichnisse')}<div class="card">${table}</div>`);
  };

  Z.views['datentraeger/loeschung'] = function (el) {
    const open = L('tags').filter(t => t && t.status === 'abnahme' && t.need_wipe).sort((a, b) => a.num - b.num);
    const evs = Z.sortByDay(L('events').filter(e => e && e.kind === 'loeschung' && !e.corrected && Z.ownerOk(assetOf(e.asset_id))),
      e => e.date, newestFirst);
    const serial = e => { const a = assetOf(e.asset_id); return a ? a.serial || '' : ''; };
    const table = Z.table([
      { t: 'Datum', f: e => Z.date(e.date) },
      { t: 'Datenträger', f: e => Z.assetLink(e.asset_id) },
      { t: 'Seriennummer', f: e => (serial(e) ? Z.mono(serial(e)) : '–') },
      { t: 'Methode / Nachweis', f: e => e.text || '' },
    ], evs, { empty: 'Noch keine Löschnachweise.' });
    Z.fill(el, html`${Z.head(['Datenträger'], 'Löschnachweise')}
${open.length ? html`<div class="card"><h2>Löschung offen</h2><p class="muted">Diese Marken bleiben gesperrt, bis die sichere Löschung bestätigt ist.</p><ul class="check-list">${open.map(t => html`<li>${Z.chip(Z.tagId(t.num))} <a href="#/marke/${t.num}">bestätigen</a></li>`)}</ul></div>` : ''}
<div class="card"><div class="card-head"><h2>Nachweise</h2><button type="button" class="btn btn-sm wipe-pdf">${Z.icon('download')} Als PDF</button></div>${table}</div>`);
    Z.$('.wipe-pdf', el).addEventListener('click', () => Z.tablePDF('Löschnachweise', Z.date(Z.today()),
      ['Datum', 'Datenträger', 'Seriennummer', 'Methode / Nachweis'],
      evs.map(e => [Z.date(e.date), Z.assetName(e.asset_id), serial(e), e.text || ''])));
  };

  // Failures and repairs grouped by maker and model, highest failure rate first.
  Z.failureStats = function (assets) {
    const groups = new Map();
    for (const a of assets) {
      const key = (a.maker || '?') + ' · ' + (a.model || '?');
      let g = groups.get(key);
      if (!g) { g = { key: key, n: 0, failures: 0, repairs: 0 }; groups.set(key, g); }
      g.n++;
      if (a.status === 'defekt' || a.status === 'ersetzt') g.failures++;
      for (const e of Z.ix.eventsOf[a.id] || []) if ((e.kind === 'reparatur' || e.kind === 'rma') && !e.corrected) g.repairs++;
    }
    const out = Array.from(groups.values());
    for (const g of out) g.rate = g.n ? g.failures / g.n : 0;
    return out.sort((a, b) => b.rate - a.rate || b.n - a.n);
  };

  Z.views['datentraeger/ausfall'] = function (el) {
    const stats = Z.failureStats(L('assets').filter(a => a && Z.ownerOk(a)));
    const table = Z.table([
      { t: 'Hersteller · Modell', f: g => g.key },
      { t: 'Geräte', cls: 'num', f: g => String(g.n) },
      { t: 'Ausfälle', cls: 'num', f: g => String(g.failures) },
      { t: 'Reparaturen', cls: 'num', f: g => String(g.repairs) },
      { t: 'Ausfallquote', f: g => html`<div class="rate"><div class="bar"><span style="width:${(g.rate * 100).toFixed(1)}%"></span></div><span>${Math.round(g.rate * 100) + ' %'}</span></div>` },
    ], stats, { empty: 'Noch keine Daten.' });
    Z.fill(el, html`${Z.head(['Datenträger'], 'Ausfallstatistik')}<div class="card"><p class="muted">Ausfälle (Defekt, per RMA ersetzt) und Reparaturen je Hersteller und Modell – Entscheidungshilfe für den nächsten Kauf.</p>${table}</div>`);
  };

  // ================================================================ maintenance
  const newTask = () => ({ id: 0, asset_id: 0, title: '', months: 6, last_done: '', note: '' });

  Z.views['wartung/faellig'] = function (el) {
    const today = Z.today();
    const s = Z.settings();
    const wd = Number(s.warranty_days) || 0;
    const tasks = L('tasks').filter(t => { const a = t && assetOf(t.asset_id); return a && !Z.writtenOff(a.status) && Z.ownerOk(a); })
      .map(t => ({ t: t, due: Z.taskDue(t) })).sort((a, b) => (a.due < b.due ? -1 : a.due > b.due ? 1 : 0));
    const taskTable = Z.table([
      { t: 'Fällig', f: x => (x.due <= today ? Z.badge(Z.date(x.due), 'warn') : Z.date(x.due)) },
      { t: 'Aufgabe', f: x => html`${x.t.title} <span class="muted small">${'alle ' + x.t.months + ' Mon.'}</span>` },
      { t: 'Asset', f: x => Z.assetLink(x.t.asset_id) },
      { t: '', f: x => html`<span class="row-acts"><button type="button" class="btn btn-sm" data-done="${x.t.id}">Erledigt</button><button type="button" class="btn btn-sm" data-task="${x.t.id}">Bearbeiten</button></span>` },
    ], tasks, { empty: 'Keine Aufgaben – z. B. „Akku prüfen alle 6 Monate“ am Asset anlegen.' });
    const from = Z.addDays(today, -30);
    const end = a => Z.dayOf(a.warranty_end);
    const wars = L('assets').filter(a => a && Z.ownerOk(a) && !Z.writtenOff(a.status) && end(a) && end(a) >= from)
      .sort((a, b) => (end(a) < end(b) ? -1 : end(a) > end(b) ? 1 : 0));
    const warTable = Z.table([
      { t: 'Garantie bis', f: a => (end(a) < today ? Z.badge('abgelaufen ' + Z.date(a.warranty_end), 'neutral')
        : Z.daysUntil(end(a)) <= wd ? Z.badge(Z.date(a.warranty_end), 'warn') : Z.date(a.warranty_end)) },
      { t: 'Asset', f: a => a.name },
      { t: 'Händler', f: a => a.dealer || '–' },
      { t: 'Kaufbeleg', f: a => (Z.hasPurchaseDoc(a.id) ? html`<span class="txt-ok">verknüpft</span>` : html`<span class="txt-bad">fehlt</span>`) },
    ], wars, { href: a => '#/asset/' + a.id, empty: 'Keine laufenden Garantien erfasst.' });
    Z.fill(el, html`${Z.head(['Wartung und Garantie'], 'Fälligkeiten', plusBtn('Aufgabe', 'new-task'))}
<div class="card"><h2>Wiederkehrende Wartung</h2>${taskTable}</div>
<div class="card"><h2>Garantie und Gewährleistung</h2><p class="muted">${'Hinweis ' + Z.plural(wd, 'Tag', 'Tage') + ' vor Ablauf (Einstellungen › Erinnerungen).'}</p>${warTable}</div>`);
    const taskOf = (b, attr) => L('tasks').find(t => t && t.id === parseInt(b.getAttribute(attr), 10));
    Z.$('.new-task', el).addEventListener('click', () => Z.taskDialog(newTask()));
    Z.on(el, '[data-done]', 'click', (e, b) => Z.taskDoneDialog(taskOf(b, 'data-done')));
    Z.on(el, '[data-task]', 'click', (e, b) => Z.taskDialog(taskOf(b, 'data-task')));
  };

  Z.views['wartung/ereignisse'] = function (el, p, q) {
    const kind = q.kind || '';
    const evs = Z.sortByDay(L('events').filter(e => e && (!kind || e.kind === kind) && Z.ownerOk(assetOf(e.asset_id))),
      e => e.date, newestFirst).slice(0, 400);
    const table = Z.table([
      { t: 'Datum', f: e => Z.date(e.date) },
      { t: 'Asset', f: e => Z.assetLink(e.asset_id) },
      { t: 'Art', f: e => Z.eventKindLabel(e.kind) },
      { t: 'Text', f: e => (e.corrected ? html`<s>${e.text}</s> <span class="muted small">korrigiert</span>` : e.text || '') },
      { t: 'Kosten', cls: 'num', f: e => (e.cost ? Z.money(e.cost) : '') },
    ], evs, { empty: 'Keine Ereignisse.' });
    const btn = (k, label) => html`<a class="btn btn-sm${k === kind ? ' on' : ''}" href="#/wartung/ereignisse${k ? '?kind=' + encodeURIComponent(k) : ''}">${label}</a>`;
    Z.fill(el, html`${Z.head(['Wartung und Garantie'], 'Ereignisse')}
<div class="card"><div class="toggle-row">${btn('', 'alle')}${Z.EVENTKINDS.map(k => btn(k[0], k[1]))}</div></div><div class="card">${table}</div>`);
  };

  const RMASTATUS = { eingeschickt: 'eingeschickt', in_bearbeitung: 'in Bearbeitung', zurueck: 'repariert zurück', ersatz: 'Austauschgerät', abgelehnt: 'abgelehnt' };
  function rmaStatus(r) {
    const label = Object.prototype.hasOwnProperty.call(RMASTATUS, r.status) ? RMASTATUS[r.status] : r.status;
    return Z.badge(label, r.returned ? 'ok' : 'warn');
  }

  function rmaReturnDialog(rma) {
    const a = assetOf(rma.asset_id);
    const tag = Z.tagOf(rma.asset_id);
    const fields = [
      { k: 'outcome', label: 'Ergebnis', type: 'select', options: [['repariert', 'repariert zurück'], ['ersatz', 'Austauschgerät (neue Seriennummer)'], ['abgelehnt', 'abgelehnt / unverändert zurück']] },
      { k: 'date', label: 'Zurück am', type: 'date' },
      { k: 'new_serial', label: 'Seriennummer des Austauschgeräts' },
    ];
    if (tag) fields.push({ k: 'move_tag', label: 'Marke ' + Z.tagId(tag) + ' auf das Austauschgerät umhängen', type: 'check', full: true });
    fields.push({ k: 'note', label: 'Notiz', full: true });
    return Z.dialog('Rücklauf: ' + (a ? a.name : Z.assetNo(rma.asset_id)), Z.form(fields, { outcome: 'repariert', date: Z.today(), move_tag: true }), [
      { label: 'Abbrechen', value: null },
      { label: 'Buchen', primary: true, fn: dlg => Z.api('rma.return', Object.assign({ id: rma.id, move_tag: false }, Z.read(dlg, fields))) },
    ]).then(r => {
      if (typeof r === 'number' && r > 0) { Z.toast('Austauschgerät angelegt.'); Z.go('#/asset/' + r); } else if (r) Z.render();
      return r;
    });
  }

  function rmaPick() {
    const fields = [{ k: 'asset_id', label: 'Asset', type: 'asset', filter: a => !Z.writtenOff(a.status) }];
    return Z.dialog('RMA für …', Z.form(fields, {}), [
      { label: 'Abbrechen', value: null },
      { label: 'Weiter', primary: true, fn: dlg => {
        const id = Z.read(dlg, fields).asset_id;
        if (!id) { Z.toast('Bitte ein Asset wählen.', 'warn'); return false; }
        return id;
      } },
    ]).then(id => (id ? Z.rmaDialog(id) : null));
  }

  Z.views['wartung/rma'] = function (el) {
    const list = L('rmas').filter(Boolean).slice()
      .sort((a, b) => (!a.returned === !b.returned ? byDesc(Z.dayKey(a.sent), Z.dayKey(b.sent)) || b.id - a.id : (a.returned ? 1 : -1)));
    const table = Z.table([
      { t: 'Asset', f: r => Z.assetLink(r.asset_id) },
      { t: 'An', f: r => html`${r.vendor || '–'}${r.ref ? html` <span class="muted small">${r.ref}</span>` : ''}` },
      { t: 'Eingeschickt', f: r => Z.date(r.sent) },
      { t: 'Status', f: rmaStatus },
      { t: 'Zurück', f: r => (!r.returned ? '–' : html`${Z.date(r.returned)}${r.replacement ? html` · <a href="#/asset/${r.replacement}">${Z.assetNo(r.replacement)}</a>` : ''}`) },
      { t: '', f: r => (r.returned ? '' : html`<button type="button" class="btn btn-sm" data-rma="${r.id}">Rücklauf buchen</button>`) },
    ], list, { empty: 'Keine RMA-Vorgänge.' });
    Z.fill(el, html`${Z.head(['Wartung und Garantie'], 'RMA-Vorgänge', plusBtn('RMA', 'new-rma'))}<div class="card"><p class="muted">Einschicken, Status, Rücklauf. Kommt ein Austauschgerät mit neuer Seriennummer zurück, wird die Marke nach Bestätigung auf das neue Gerät umgehängt; das alte bleibt als „ersetzt“ in der Historie.</p>${table}</div>`);
    Z.$('.new-rma', el).addEventListener('click', rmaPick);
    Z.on(el, '[data-rma]', 'click', (e, b) => {
      const id = parseInt(b.getAttribute('data-rma'), 10);
      const rma = L('rmas').filter(x => x && x.id === id).pop();
      if (rma) rmaReturnDialog(rma);
    });
  };

  Z.views['wartung/kompatibel'] = function (el) {
    const list = L('compat').filter(c => c && Z.ownerOk(assetOf(c.asset_id)))
      .sort((a, b) => Z.cmp(Z.assetName(a.asset_id), Z.assetName(b.asset_id)));
    const table = Z.table([
      { t: 'Gerät', f: c => Z.assetLink(c.asset_id) },
      { t: 'Art', f: c => c.kind || '–' },
      { t: 'Teil', f: c => c.text || '' },
      { t: 'Im Bestand', f: c => (c.linked_id && assetOf(c.linked_id) ? Z.assetLink(c.linked_id) : '–') },
      { t: 'Nachkauf', f: c => (Z.safeUrl(c.link) ? Z.extLink(c.link, 'Link') : '–') },
      { t: 'Bearbeiten', f: c => html`<button type="button" class="btn btn-sm" data-compat="${c.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ], list, { empty: 'Noch keine Einträge.' });
    Z.fill(el, html`${Z.head(['Wartung und Garantie'], 'Kompatibilität und Verbrauchsmaterial', plusBtn('Teil', 'new-compat'))}<div class="card">${table}</div>`);
    Z.$('.new-compat', el).addEventListener('click', () => Z.compatDialog({ id: 0, asset_id: 0, kind: 'Netzteil', text: '', link: '', linked_id: 0, cost: 0 }));
    Z.on(el, '[data-compat]', 'click', (e, b) => Z.compatDialog(L('compat').find(c => c && c.id === parseInt(b.getAttribute('data-compat'), 10))));
  };

  // ================================================================ documents
  const docOf = b => L('docs').find(d => d && d.id === parseInt(b.getAttribute('data-doc'), 10));
  const editDocBtn = (d, label) => html`<button type="button" class="btn btn-sm" data-doc="${d.id}">${Z.icon('edit')} ${label}</button>`;
  const kindBadge = d => Z.badge(Z.docKindLabel(d.kind), d.missing ? 'bad' : 'neutral');

  Z.views['belege/alle'] = function (el) {
    const docs = L('docs').filter(d => d && Z.ownerOk(assetOf(d.asset_id)));
    const table = Z.table([
      { t: 'Asset', f: d => Z.assetLink(d.asset_id) },
      { t: 'Art', f: kindBadge },
      { t: 'Titel', f: d => d.title || '–' },
      { t: 'Datum', f: d => Z.date(d.date) },
      { t: 'DMS-ID', f: d => (d.dms_id ? Z.mono(d.dms_id) : '–') },
      { t: '', f: d => html`<span class="row-acts">${Z.safeUrl(d.link) ? Z.extLink(d.link, 'öffnen') : ''}${d.file_id ? html`<a href="/api/file/${encodeURIComponent(d.file_id)}" target="_blank" rel="noopener">offline</a>` : ''}</span>` },
      { t: 'Bearbeiten', f: d => editDocBtn(d, 'Bearbeiten') },
    ], docs, { empty: 'Noch keine Belege verknüpft.' });
    Z.fill(el, html`${Z.head(['Belege'], 'Alle Verknüpfungen', html`<button type="button" class="btn btn-lg new-doc">${Z.icon('link')} Beleg verknüpfen</button>`)}<div class="card"><p class="muted">Belege bleiben im DMS; Zarvek speichert Dokument-ID, Direktlink, Titel, Datum und Art – wahlweise mit Offline-Kopie samt Prüfsumme.</p>${table}</div>`);
    Z.$('.new-doc', el).addEventListener('click', () => Z.docDialog({ id: 0, asset_id: 0, kind: 'kauf' }));
    Z.on(el, '[data-doc]', 'click', (e, b) => Z.docDialog(docOf(b)));
  };

  Z.views['belege/ohne'] = function (el) {
    const list = Z.assetsByName().filter(a => Z.ownerOk(a) && !Z.writtenOff(a.status) && !Z.hasPurchaseDoc(a.id));
    Z.fill(el, html`${Z.head(['Belege'], 'Assets ohne Kaufbeleg')}<div class="card">${Z.assetTable(list, { empty: 'Alle Assets haben einen Kaufbeleg.' })}</div>`);
  };

  Z.views['belege/defekt'] = function (el) {
    const missing = L('docs').filter(d => d && d.missing);
    const newest = L('docs').filter(d => d && d.checked).map(d => String(d.checked)).sort().pop();
    const table = Z.table([
      { t: 'Asset', f: d => Z.assetLink(d.asset_id) },
      { t: 'Art', f: kindBadge },
      { t: 'DMS-ID', f: d => (d.dms_id ? Z.mono(d.dms_id) : '–') },
      { t: 'Titel', f: d => d.title || '–' },
      { t: 'Korrigieren', f: d => editDocBtn(d, 'Korrigieren') },
    ], missing, { empty: 'Keine defekten Verweise gefunden.' });
    Z.fill(el, html`${Z.head(['Belege'], 'Defekte Verweise')}<div class="card"><div class="card-head"><p class="muted">${'Findet Verweise, deren Dokument im DMS nicht mehr existiert.' + (newest ? ' Zuletzt geprüft: ' + Z.dateTime(newest) + '.' : '')}</p><button type="button" class="btn btn-primary dms-check">${Z.icon('search')} <span>Jetzt prüfen</span></button></div>${table}</div>`);
    Z.on(el, '[data-doc]', 'click', (e, b) => Z.docDialog(docOf(b)));
    const btn = Z.$('.dms-check', el);
    btn.addEventListener('click', async () => {
      const label = btn.querySelector('span');
      btn.disabled = true;
      label.textContent = 'Prüfe …';
      let r;
      try {
        r = await Z.post('/api/dms/check', {});
        await Z.reload();
      } catch (e) {
        Z.err(e);
        btn.disabled = false;
        label.textContent = 'Jetzt prüfen';
        return;
      }
      Z.toast(r.checked + ' geprüft, ' + Z.plural(r.missing, 'fehlt', 'fehlen') + (r.errors ? ', ' + r.errors + ' nicht abfragbar (' + r.last_error + ')' : '') + '.', r.missing ? 'warn' : 'ok');
      Z.render();
    });
  };

  // ================================================================ reports
  const inStock = a => a && Z.ownerOk(a) && !Z.writtenOff(a.status);

  Z.views['berichte/inventar'] = function (el) {
    const list = Z.assetsByName().filter(inStock);
    const sum = list.reduce((s, a) => s + (Number(a.price) || 0), 0);
    Z.fill(el, html`${Z.head(['Berichte und Export'], 'Inventarliste')}<div class="card"><div class="card-head"><p class="muted">${'Inventarliste mit Kaufpreis und Belegen, z. B. für die Hausratversicherung. ' + Z.plural(list.length, 'Gerät', 'Geräte') + ', Summe ' + Z.money(sum) + '.'}</p><div class="row-acts">${dlLink('/api/report/inventar?x=1' + Z.ownerSuffix(), 'PDF', 'dl-pdf')}${dlLink('/api/export/csv?what=assets', 'CSV (alle Felder)', 'dl-csv')}</div></div>${Z.assetTable(list, {})}</div>`);
  };

  let zollChoice = [];
  Z.views['berichte/zoll'] = function (el) {
    zollChoice = zollChoice.filter(id => assetOf(id));
    const lists = L('packlists').filter(Boolean);
    Z.fill(el, html`${Z.head(['Berichte und Export'], 'Mitführliste Zoll')}
<div class="card"><p class="muted">Geräte mit Seriennummer, Wert und Herkunft als PDF – z. B. als Grundlage für ein ATA-Carnet bei Auslandseinsätzen oder für den Umzug.</p>
<div class="row-acts"><b>Aus Packliste:</b> ${lists.length ? lists.map(l => dlLink('/api/report/zoll?packlist=' + l.id, l.name, 'btn-sm')) : 'keine Packlisten'}</div>
<div class="row-acts"><button type="button" class="btn zoll-pick">${Z.icon('scan')} Geräte auswählen (Scan oder Liste)</button><span class="zoll-count">${Z.plural(zollChoice.length, 'Gerät', 'Geräte') + ' gewählt'}</span><button type="button" class="btn btn-primary zoll-pdf"${zollChoice.length ? '' : Z.raw(' disabled')}>${Z.icon('download')} PDF der Auswahl</button></div></div>
<div class="card"><p>${'Umzugsgut- bzw. Zoll-Liste für die Auswanderung (alle Geräte' + (Z.owner ? ' des Eigentümers' : '') + '):'} ${dlLink('/api/report/umzug?x=1' + Z.ownerSuffix(), 'PDF', 'btn-sm')}</p></div>`);
    Z.$('.zoll-pick', el).addEventListener('click', async () => {
      const r = await Z.pickAssets('Geräte für die Mitführliste', zollChoice);
      if (r) { zollChoice = r; Z.render(); }
    });
    Z.$('.zoll-pdf', el).addEventListener('click', () => { if (zollChoice.length) Z.download('/api/report/zoll?ids=' + zollChoice.join(',')); });
  };

  const lossField = { k: 'loss_asset', label: 'oder Asset wählen', type: 'asset' };
  Z.views['berichte/verlust'] = function (el) {
    Z.fill(el, html`${Z.head(['Berichte und Export'], 'Verlustmeldung')}<div class="card"><p class="muted">Asset als verloren oder gestohlen markieren und sofort ein PDF mit Foto, Seriennummer, IMEI bzw. MAC und Kaufbeleg für Polizei und Versicherung erzeugen.</p>
<div class="series"></div><div class="grid-form loss-form">${Z.field(lossField, 0)}</div>
<div class="row-acts"><button type="button" class="btn btn-primary loss-pdf">${Z.icon('download')} PDF erzeugen</button><button type="button" class="btn btn-danger loss-mark">Als verloren / gestohlen markieren</button></div></div>`);
    const sel = Z.$('#f_loss_asset', el);
    const form = Z.$('.loss-form', el);
    const series = Z.scanSeries(Z.$('.series', el), num => {
      const id = Z.ix.assetOfTag[num];
      if (!id) { Z.toast('Marke ohne Asset.', 'warn'); return false; }
      Z.setAsset(sel, id);
    }, { title: 'Scan-Serie' });
    const chosen = () => {
      // A tag ID typed but not yet taken with Enter chooses too.
      if (!series.flush()) return null;
      const a = assetOf(Z.read(form, [lossField]).loss_asset);
      if (!a) Z.toast('Bitte ein Asset wählen.', 'warn');
      return a;
    };
    Z.$('.loss-pdf', el).addEventListener('click', () => { const a = chosen(); if (a) Z.download('/api/report/verlust?asset=' + a.id); });
    Z.$('.loss-mark', el).addEventListener('click', () => { const a = chosen(); if (a) Z.writeoffDialog(a, 'verloren'); });
  };

  Z.views['berichte/anlagen'] = function (el) {
    const biz = L('owners').filter(o => o && o.business);
    const ids = new Set(biz.map(o => o.id));
    const list = Z.assetsByName().filter(a => ids.has(a.owner_id) && !Z.writtenOff(a.status));
    Z.fill(el, html`${Z.head(['Berichte und Export'], 'Anlagenverzeichnis')}<div class="card"><p class="muted">${'Gefiltert auf Firmeneigentum (Eigentümer mit „Firma“-Kennzeichen: ' + (biz.map(o => o.short).join(', ') || 'keiner') + '). Mit Nutzungsdauer und linearer Abschreibung als Grundlage für die Steuerberatung.'}</p>
<div class="row-acts">${dlLink('/api/report/anlagen?x=1', 'PDF')}${biz.map(o => dlLink('/api/report/anlagen?owner=' + o.id, 'nur ' + o.short))}</div></div><div class="card">${Z.assetTable(list, {})}</div>`);
  };

  Z.views['berichte/kosten'] = async function (el) {
    const rows = (await Z.mapInSlices(L('assets').filter(a => a && Z.ownerOk(a)), a => ({ a: a, c: Z.costs(a) })))
      .sort((x, y) => y.c.total - x.c.total);
    const table = Z.table([
      { t: 'Asset', f: r => html`<a href="#/asset/${r.a.id}">${r.a.name}</a>` },
      { t: 'Kaufpreis', cls: 'num', f: r => Z.money(r.c.purchase) },
      { t: 'Reparaturen', cls: 'num', f: r => Z.money(r.c.repairs) },
      { t: 'Zubehör', cls: 'num', f: r => Z.money(r.c.acc) },
      { t: 'Gesamt', cls: 'num', f: r => html`<b>${Z.money(r.c.total)}</b>` },
      { t: 'Jahre', cls: 'num', f: r => (r.c.years ? r.c.years.toFixed(1).replace('.', ',') : '–') },
      { t: 'je Jahr', cls: 'num', f: r => (r.c.perYear ? Z.money(r.c.perYear) : '–') },
    ], rows, { empty: 'Noch keine Assets.' });
    Z.fill(el, html`${Z.head(['Berichte und Export'], 'Gesamtkosten')}<div class="card"><div class="card-head"><p class="muted">Kaufpreis plus Reparaturen plus Zubehör, umgerechnet auf Kosten pro Nutzungsjahr.</p>${dlLink('/api/report/kosten?x=1' + Z.ownerSuffix(), 'PDF')}</div>${table}</div>`);
  };

  const CSVLISTS = [['assets', 'Assets'], ['tags', 'Marken'], ['assignments', 'Zuweisungen'], ['events', 'Ereignisse'], ['docs', 'Belege'], ['loans', 'Verleih']];
  Z.views['berichte/daten'] = function (el) {
    Z.fill(el, html`${Z.head(['Berichte und Export'], 'Daten-Export und -Import')}
<div class="grid g2"><div class="card"><h2>Export (offene Formate)</h2><p class="muted">Keine Datenbindung: alle Daten jederzeit als JSON und CSV.</p>
<div class="row-acts">${dlLink('/api/export/data.json', 'Gesamter Bestand (JSON)', 'btn-primary')}${CSVLISTS.map(x => dlLink('/api/export/csv?what=' + x[0], x[1] + ' (CSV)'))}</div></div>
<div class="card"><h2>Import aus CSV</h2><p class="muted">Spalten wie beim Assets-Export (mindestens „Bezeichnung“; Trennzeichen ; oder ,). Eine Spalte „Tag-ID“ weist vorhandene Marken direkt zu.</p>
<button type="button" class="btn btn-primary csv-import">${Z.icon('upload')} CSV importieren</button><div class="csv-result"></div></div></div>`);
    const btn = Z.$('.csv-import', el);
    btn.addEventListener('click', async () => {
      const f = await Z.pickFile('.csv,text/csv');
      if (!f) return;
      btn.disabled = true;
      try {
        const r = await Z.upload(f, '/api/import/csv');
        await Z.reload();
        Z.toast(Z.plural(r.count, 'Asset', 'Assets') + ' importiert.');
        const w = Array.isArray(r.warnings) ? r.warnings : [];
        Z.fill(Z.$('.csv-result', el), w.length ? html`<ul class="warnings">${w.map(x => html`<li>${x}</li>`)}</ul>` : '');
        Z.renderSidebar();
      } catch (e) { Z.err(e); } finally { btn.disabled = false; }
    });
  };

  // ================================================================ settings
  const RULEKEYS = ['min_module', 'margin', 'id_cap', 'label_cap'];
  // Module sizes from text: pieces between "/" and ";" read as numbers, those above 0 kept
  // (a piece that is no number is dropped). A piece in doubt ("1.299") throws the message of
  // the field named label.
  Z.splitModules = function (text, label) {
    return String(text || '').split(/[/;]/).map(p => {
      const r = Z.readNum(p);
      if (r.doubtful) throw new Error(Z.numDoubt(label, p));
      return r.ok ? r.value : 0;
    }).filter(v => v > 0);
  };
  // The code content of the next tag as the numbering settings describe it.
  Z.codeExample = function (s) {
    const id = Z.tagId(Number(s.next_number) || 0);
    if (s.code_mode === 'url') return (String(s.base_url || '').replace(/\/+$/, '') || 'HTTPS://…') + '/T/' + id;
    return (s.prefix || '') + id;
  };

  Z.settingsPage = function (el, crumb, title, fields, intro, afterBlock) {
    const s = JSON.parse(JSON.stringify(Z.settings()));
    const rules = s.rules || {};
    const values = Object.assign({}, s);
    for (const k of RULEKEYS) values[k] = rules[k];
    values.test_modules = (s.test_modules || []).map(v => Z.num(v, 2)).join(' / ');
    Z.fill(el, html`${Z.head(['Einstellungen', crumb], title)}<div class="card">${intro ? html`<p class="muted">${intro}</p>` : ''}${Z.form(fields, values)}
<div class="row-acts"><button type="button" class="btn btn-primary set-save">Speichern</button></div><div class="set-after"></div></div>`);
    const form = Z.$('form', el);
    const drawAfter = () => {
      if (!afterBlock) return;
      Z.fill(Z.$('.set-after', el), afterBlock(Object.assign({}, s, Z.read(form, fields, { loose: true }))));
    };
    form.addEventListener('input', drawAfter);
    form.addEventListener('change', drawAfter);
    drawAfter();
    // The settings as the page was drawn; saving merges the page's changes into the settings
    // as they are then.
    const base = JSON.parse(JSON.stringify(s));
    const labels = Z.labelsOf(fields);
    const save = async () => {
      try {
        const v = Z.read(form, fields);
        const out = JSON.parse(JSON.stringify(s));
        out.rules = Object.assign({}, out.rules || {});
        for (const k of Object.keys(v)) {
          if (RULEKEYS.includes(k)) out.rules[k] = v[k];
          // The list stays as stored while its text is as shown (which rounds to 2 decimals).
          else if (k === 'test_modules') out.test_modules = v[k] === values.test_modules ? out.test_modules : Z.splitModules(v[k], labels[k]);
          else out[k] = v[k];
        }
        await Z.saveEdit('settings.save', base, out, Z.settings, labels);
        Z.toast('Gespeichert.');
        Z.render();
      } catch (e) { Z.err(e); }
    };
    form.addEventListener('submit', e => { e.preventDefault(); save(); });
    Z.$('.set-save', el).addEventListener('click', save);
  };

  Z.views['einstellungen/nummern'] = function (el) {
    Z.settingsPage(el, 'Nummernkreis und Code-Inhalt', 'Nummernkreis und Code-Inhalt', [
      { k: 'start_number', label: 'Startwert', type: 'int' },
      { k: 'next_number', label: 'Nächste freie Nummer', type: 'int', hint: 'kann nur erhöht werden – Nummern werden nie doppelt vergeben' },
      { k: 'code_mode', label: 'Code-Inhalt', type: 'select', options: [['prefix', 'ID mit Präfix (Standard)'], ['url', 'URL']] },
      { k: 'prefix', label: 'Präfix', hint: 'unterscheidet eigene Marken beim Scannen von fremden Codes; wird nicht graviert' },
      { k: 'base_url', label: 'Basis-URL', full: true, ph: 'HTTPS://INVENTAR.BEISPIEL.DE', hint: 'Code enthält dann Basis-URL + /T/ + Tag-ID' },
    ], 'Die Tag-ID ist eine fünfstellige laufende Nummer mit Luhn-Prüfziffer. Ein Nummernkreis für alle Marken, Privat wie Firma.',
    s => html`<p class="code-example">Beispiel für den Code-Inhalt der nächsten Marke: ${Z.mono(Z.codeExample(s))}</p>`);
  };

  Z.views['einstellungen/gravur'] = function (el) {
    Z.settingsPage(el, 'Gravur-Grenzwerte', 'Gravur-Grenzwerte', [
      { k: 'min_module', label: 'Mindest-Modulgröße (mm)', type: 'number', dec: 2, hint: 'Richtwert 0,5 mm, empfohlen 0,65–0,8; per Testgravur ermitteln' },
      { k: 'margin', label: 'Mindestrand (mm)', type: 'number', dec: 2, hint: 'Abstand zu Rand, Bohrung und Rundung (Richtwert 1,5)' },
      { k: 'id_cap', label: 'Versalhöhe Tag-ID (mm)', type: 'number', dec: 2 },
      { k: 'label_cap', label: 'Versalhöhe Label (mm)', type: 'number', dec: 2 },
      { k: 'test_modules', label: 'Modulgrößen im Testmuster (mm)', hint: 'z. B. 0,5 / 0,65 / 0,8' },
      { k: 'bad_scan_limit', label: 'Hinweis „nachgravieren“ ab … fehlgeschlagenen Scans', type: 'int' },
    ]);
  };

  Z.views['einstellungen/erinnerungen'] = function (el) {
    Z.settingsPage(el, 'Erinnerungen', 'Erinnerungen, Sprache, Datumsformat', [
      { k: 'warranty_days', label: 'Garantie-Warnung (Tage vorher)', type: 'int' },
      { k: 'loan_grace_days', label: 'Verleih überfällig nach (Tage Kulanz)', type: 'int' },
      { k: 'sync_warn_days', label: 'Warnung nach … Tagen ohne Sync', type: 'int' },
      { k: 'language', label: 'Sprache', type: 'select', options: [['de', 'Deutsch']] },
      { k: 'date_format', label: 'Datumsformat', type: 'select', options: [['de', 'TT.MM.JJJJ'], ['iso', 'JJJJ-MM-TT']] },
      { k: 'currency', label: 'Währung', type: 'select', options: [['EUR', 'Euro (€)'], ['CHF', 'Franken (CHF)'], ['USD', 'US-Dollar ($)'], ['GBP', 'Pfund (£)']] },
      { k: 'detect_drives', label: 'Datenträger beim Anschließen erkennen', type: 'check', full: true },
    ]);
  };

  // ---------------------------------------------------------------- backup
  function diffLine(label, list) {
    if (!Array.isArray(list) || !list.length) return '';
    return html`<p><b>${label + ' (' + list.length + '):'}</b> ${list.slice(0, 20).join(', ') + (list.length > 20 ? ' …' : '')}</p>`;
  }
  // The body of the restore preview dialog for a preview answer.
  Z.previewBody = function (ans) {
    const d = ans.diff || {};
    const other = Array.isArray(d.other) ? d.other : [];
    const none = !(Array.isArray(d.assets_added) && d.assets_added.length) && !(Array.isArray(d.assets_removed) && d.assets_removed.length) &&
      !(Array.isArray(d.assets_changed) && d.assets_changed.length) && !other.length;
    return html`<p>${'Dieser Stand enthält ' + Z.plural(ans.assets || 0, 'Asset', 'Assets') + ' und ' + Z.plural(ans.tags || 0, 'Marke', 'Marken') + ' (zuletzt geändert ' + Z.dateTime(d.changed_to) + ').'}</p>
${diffLine('Kämen hinzu', d.assets_added)}${diffLine('Fielen weg', d.assets_removed)}${diffLine('Geändert', d.assets_changed)}
${other.length ? html`<p><b>Außerdem geändert:</b> ${other.join(', ')}</p>` : ''}${none ? html`<p class="txt-ok">Keine Unterschiede zum aktuellen Stand.</p>` : ''}`;
  };

  async function backupPreview(body, title, mode) {
    let ans;
    try { ans = await Z.post('/api/backup/preview', body); } catch (e) { Z.err(e); return; }
    const r = await Z.dialog(title, Z.previewBody(ans), [
      { label: 'Abbrechen', value: null },
      { label: mode === 'server' ? 'Serverstand übernehmen' : 'Diesen Stand wiederherstellen', danger: true, fn: async () => {
        await Z.post('/api/backup/restore', Object.assign({ mode: mode }, body));
        return 'restored';
      } },
    ], { wide: true });
    if (r !== 'restored') return;
    try { await Z.reload(); } catch (e) { Z.err(e); }
    Z.toast('Stand wiederhergestellt.');
    Z.go('#/uebersicht');
  }

  function dotOf(level) { return level === 'ok' ? 'd-ok' : level === 'warnung' ? 'd-warn' : 'd-bad'; }

  Z.views['einstellungen/backup'] = async function (el) {
    const head = Z.head(['Einstellungen', 'Backup und Sync'], 'Backup und Sync');
    let st;
    try {
      st = await Z.get('/api/backup/status');
    } catch (e) {
      Z.fill(el, html`${head}<div class="card"><p class="empty">Status nicht abrufbar.</p></div>`);
      return;
    }
    Z.backup = st;
    Z.renderBackupState();
    const c = st.conflict;
    const cfgFields = [
      { k: 'url', label: 'Adresse', full: true, ph: 'https://homelab.lan:8790' },
      { k: 'token', label: 'Zugangstoken', type: 'password', ph: st.has_token ? 'gespeichert – leer lassen zum Behalten' : 'vom Server' },
      { k: 'passphrase', label: 'Backup-Passwort', type: 'password', ph: st.has_passphrase ? 'gespeichert – leer lassen zum Behalten' : 'mind. 10 Zeichen',
        hint: 'verschlüsselt die Sicherungen – ohne dieses Passwort ist keine Wiederherstellung möglich' },
      { k: 'insecure', label: 'Selbst signiertes Zertifikat erlauben (HomeLab)', type: 'check' },
      { k: 'paused', label: 'Sicherung pausieren', type: 'check' },
    ];
    const dis = st.configured ? '' : Z.raw(' disabled');
    Z.fill(el, html`${head}
${c ? html`<div class="note note-bad"><p><b>Abweichender Stand:</b> ${'Auf dem Server liegt ein Stand von ' + (c.host || 'einem anderen Rechner') + ' (' + Z.dateTime(c.at) + '), der nicht auf diesem aufbaut. Bitte auswählen, welcher gilt.'}</p>
<div class="row-acts"><button type="button" class="btn bk-diff">Unterschiede ansehen</button><button type="button" class="btn bk-keep">Diesen Stand behalten (Server überschreiben)</button><button type="button" class="btn btn-danger bk-take">Serverstand übernehmen</button></div></div>` : ''}
<div class="grid g2"><div class="card"><h2>Status</h2><p class="bk-status"><span class="dot ${dotOf(st.level)}"></span> <b>${st.text || ''}</b></p><p class="muted">${st.detail || ''}</p>${st.error ? html`<p class="txt-bad">${st.error}</p>` : ''}
<div class="row-acts"><button type="button" class="btn btn-primary bk-now"${dis}>${Z.icon('upload')} Jetzt sichern</button></div>
<p class="muted small">Nach jeder Änderung (gebündelt) und beim Beenden wird ein in sich konsistenter Stand übertragen – verschlüsselt (AES-256). Ohne Netzwerk wird der Sync nachgeholt. Der Server hält ältere Stände vor: die letzten 10, täglich für 30 Tage, monatlich für 12 Monate.</p></div>
<div class="card"><h2>Backup-Server</h2>${Z.form(cfgFields, { url: st.url || '', insecure: !!st.insecure, paused: !!st.paused })}
<div class="row-acts"><button type="button" class="btn btn-primary bk-save">Speichern</button><button type="button" class="btn bk-test">Verbindung testen</button></div>
<details class="bk-howto"><summary>Eigenen Backup-Server einrichten</summary><p>Der Server ist in Zarvek enthalten. Auf dem HomeLab-Rechner (Linux oder Windows):</p>
<pre class="mono">Zarvek-Linux server --neues-token
Zarvek-Linux server --dir /srv/zarvek-backup --token &lt;TOKEN&gt; --cert cert.pem --key key.pem</pre>
<p>Standard-Port 8790. Ohne --cert/--key nur im eigenen Netz oder hinter einem Reverse-Proxy mit HTTPS betreiben.</p></details></div></div>
<div class="card"><div class="card-head"><h2>Ältere Stände</h2><button type="button" class="btn bk-versions"${dis}>Laden</button></div><p class="muted">Wiederherstellung eines älteren Stands mit Vorschau, was sich ändert.</p><div class="bk-vlist"></div></div>
<div class="card"><div class="card-head"><h2>Neuer Datenträger</h2><button type="button" class="btn bk-vaults"${dis}>Bestände suchen</button></div><p class="muted">Ist ein Bestand mit seinem Datenträger verloren gegangen, lässt er sich hier auf einem neuen Datenträger übernehmen, sobald der Backup-Server eingetragen ist.</p><div class="bk-vaultlist"></div></div>`);

    const busy = async (btn, fn) => {
      btn.disabled = true;
      try { await fn(); } catch (e) { Z.err(e); } finally { btn.disabled = false; }
    };
    if (c) {
      Z.$('.bk-diff', el).addEventListener('click', () => backupPreview({ id: c.id }, 'Serverstand ansehen', 'server'));
      Z.$('.bk-take', el).addEventListener('click', () => backupPreview({ id: c.id }, 'Serverstand übernehmen', 'server'));
      Z.$('.bk-keep', el).addEventListener('click', async () => {
        if (!await Z.confirm('Diesen Stand behalten', 'Der Stand auf dem Server wird durch diesen ersetzt (ältere Stände bleiben auf dem Server erhalten).', 'Behalten')) return;
        try { await Z.post('/api/backup/now', { force: true }); Z.toast('Gesichert.'); } catch (e) { Z.err(e); }
        Z.render();
      });
    }
    Z.$('.bk-now', el).addEventListener('click', async e => {
      e.currentTarget.disabled = true;
      try { await Z.post('/api/backup/now', {}); Z.toast('Gesichert.'); } catch (err) { Z.err(err); }
      Z.render();
    });
    Z.$('.bk-save', el).addEventListener('click', e => busy(e.currentTarget, async () => {
      const v = Z.read(el, cfgFields);
      await Z.post('/api/backup/config', { url: v.url, token: v.token, passphrase: Z.$('#f_passphrase', el).value, insecure: v.insecure, paused: v.paused });
      Z.toast('Gespeichert.');
      Z.render();
    }));
    Z.$('.bk-test', el).addEventListener('click', e => busy(e.currentTarget, async () => {
      const v = Z.read(el, cfgFields);
      await Z.post('/api/backup/test', { url: v.url, token: v.token, insecure: v.insecure });
      Z.toast('Verbindung zum Backup-Server in Ordnung.');
    }));
    Z.$('.bk-versions', el).addEventListener('click', e => busy(e.currentTarget, async () => {
      const r = await Z.get('/api/backup/versions');
      const vs = (Array.isArray(r.versions) ? r.versions : []).slice().reverse();
      Z.fill(Z.$('.bk-vlist', el), Z.table([
        { t: 'Stand', f: v => Z.dateTime(v.at) },
        { t: 'Rechner', f: v => v.host || '–' },
        { t: 'Größe', cls: 'num', f: v => Z.size(v.size) },
        { t: '', f: (v, i) => html`<button type="button" class="btn btn-sm" data-ver="${v.id}">Vorschau</button>` },
      ], vs, { empty: 'Noch keine Stände auf dem Server.' }));
    }));
    Z.on(el, '[data-ver]', 'click', (e, b) => backupPreview({ id: b.getAttribute('data-ver') }, 'Älteren Stand wiederherstellen', 'old'));
    let vaults = [];
    Z.$('.bk-vaults', el).addEventListener('click', e => busy(e.currentTarget, async () => {
      const r = await Z.get('/api/backup/vaults');
      vaults = Array.isArray(r.vaults) ? r.vaults : [];
      const own = Z.db && Z.db.dataset_id;
      Z.fill(Z.$('.bk-vaultlist', el), Z.table([
        { t: 'Bestand', f: v => html`${Z.mono(String(v.vault || '').slice(0, 8))}${v.vault === own ? html` ${Z.badge('dieser', 'ok')}` : ''}` },
        { t: 'Letzter Stand', f: v => Z.dateTime(v.head && v.head.at) + ' · ' + ((v.head && v.head.host) || '–') },
        { t: 'Stände', cls: 'num', f: v => String(v.count || 0) },
        { t: '', f: v => (v.vault === own ? '' : html`<button type="button" class="btn btn-sm" data-vault="${v.vault}">Übernehmen …</button>`) },
      ], vaults, { empty: 'Keine Bestände auf dem Server.' }));
    }));
    Z.on(el, '[data-vault]', 'click', async (e, b) => {
      const v = vaults.find(x => x.vault === b.getAttribute('data-vault'));
      if (!v) return;
      const f = [{ k: 'vault_pass', label: 'Backup-Passwort', type: 'password' }];
      const pass = await Z.dialog('Backup-Passwort des Bestands', Z.form(f, {}), [
        { label: 'Abbrechen', value: null },
        { label: 'Weiter', primary: true, fn: dlg => ({ p: Z.$('#f_vault_pass', dlg).value }) },
      ]);
      if (!pass) return;
      backupPreview({ vault: v.vault, id: v.head ? v.head.id : '', passphrase: pass.p }, 'Bestand übernehmen', 'vault');
    });
  };

  // ---------------------------------------------------------------- library, owners, DMS
  Z.views['einstellungen/sichern'] = function (el) {
    Z.fill(el, html`${Z.head(['Einstellungen'], 'Einstellungen sichern')}<div class="card"><p class="muted">Einstellungen und Bibliothek (Formate, Vorrichtungen, Laserparameter, Labels, Logos, Vorlagen) als Datei sichern oder auf einen anderen Datenträger übertragen. Der Nummernkreis wird beim Import nie zurückgesetzt.</p>
<div class="row-acts">${dlLink('/api/export/library.json', 'Exportieren', 'btn-primary')}<button type="button" class="btn lib-import">${Z.icon('upload')} Importieren</button></div></div>`);
    const btn = Z.$('.lib-import', el);
    btn.addEventListener('click', async () => {
      const f = await Z.pickFile('.json,application/json');
      if (!f) return;
      btn.disabled = true;
      try {
        let obj;
        try {
          obj = JSON.parse(await f.text());
        } catch (e) {
          // The browser's own parser message is English and names no file.
          throw new Error('Die Datei „' + f.name + '“ ist keine gültige JSON-Datei und lässt sich nicht importieren.');
        }
        const ans = await Z.post('/api/import/library', obj);
        await Z.reload();
        const warnings = Array.isArray(ans.warnings) ? ans.warnings : [];
        Z.toast(['Einstellungen übernommen.'].concat(warnings).join(' '), warnings.length ? 'warn' : undefined);
        Z.render();
      } catch (e) { Z.err(e); } finally { btn.disabled = false; }
    });
  };

  function ownerDialog(owner) {
    const o = Object.assign({ id: 0, short: '', name: '', logo_id: 0, business: false }, owner || {});
    const base = Z.copy(owner);
    const fields = [
      { k: 'short', label: 'Kürzel (Filter)', req: true },
      { k: 'name', label: 'Name' },
      { k: 'logo_id', label: 'Standard-Logo', type: 'select', int: true, logoUpload: true,
        options: [[0, '– keins –']].concat(L('logos').filter(Boolean).map(l => [l.id, l.name || 'Logo ' + l.id])) },
      { k: 'business', label: 'Firmeneigentum (Nutzungsdauer, Anlagenverzeichnis)', type: 'check', full: true },
    ];
    const buttons = [];
    if (o.id) buttons.push({ label: 'Löschen', danger: true, fn: () => Z.api('owner.delete', { id: o.id }) });
    buttons.push({ label: 'Abbrechen', value: null });
    buttons.push({ label: 'Speichern', primary: true, fn: dlg => Z.saveRecord('owner.save', 'owners', base, Object.assign({}, o, Z.read(dlg, fields)), Z.labelsOf(fields)) });
    return after(Z.dialog(o.id ? 'Eigentümer' : 'Neuer Eigentümer', Z.form(fields, o), buttons));
  }

  Z.views['einstellungen/eigentuemer'] = function (el) {
    const owners = L('owners').filter(Boolean);
    const count = id => L('assets').filter(a => a && a.owner_id === id).length;
    const table = Z.table([
      { t: 'Kürzel', f: o => html`<b>${o.short}</b>` },
      { t: 'Name', f: o => o.name || '' },
      { t: 'Firma', f: o => (o.business ? 'ja (Anlagenverzeichnis)' : '–') },
      { t: 'Logo', f: o => (o.logo_id && Z.ix.logo[o.logo_id] ? Z.ix.logo[o.logo_id].name : '–') },
      { t: 'Assets', cls: 'num', f: o => String(count(o.id)) },
      { t: 'Bearbeiten', f: o => html`<button type="button" class="btn btn-sm" data-owner-edit="${o.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ], owners, { empty: 'Noch keine Eigentümer.' });
    Z.fill(el, html`${Z.head(['Einstellungen'], 'Eigentümer', plusBtn('Eigentümer', 'new-owner'))}<div class="card"><p class="muted">Privat und Firma im selben Bestand, per Filter oben im Menü trennbar. Je Eigentümer ein Standard-Logo für die Rückseite der Marken.</p>${table}</div>`);
    Z.$('.new-owner', el).addEventListener('click', () => ownerDialog({}));
    Z.on(el, '[data-owner-edit]', 'click', (e, b) => ownerDialog(Z.ix.owner[b.getAttribute('data-owner-edit')]));
  };

  Z.views['einstellungen/dms'] = function (el) {
    const s = Z.settings();
    const base = JSON.parse(JSON.stringify(s));
    const dms = Object.assign({}, s.dms || {});
    const fields = [
      { k: 'kind', label: 'DMS', type: 'select', options: [['none', 'keins'], ['paperless', 'Paperless-ngx'], ['generic', 'anderes (URL-Vorlagen)']] },
      { k: 'base_url', label: 'Adresse (Paperless)', ph: 'https://paperless.lan:8000' },
      { k: 'token', label: 'API-Token', type: 'password' },
      { k: 'link_template', label: 'Direktlink-Vorlage', full: true, ph: 'https://dms.lan/doc/{id}' },
      { k: 'info_template', label: 'Abfrage-Vorlage (JSON: title, date, type)', full: true, ph: 'https://dms.lan/api/doc/{id}' },
      { k: 'file_template', label: 'Download-Vorlage', full: true, ph: 'https://dms.lan/api/doc/{id}/file' },
    ];
    Z.fill(el, html`${Z.head(['Einstellungen'], 'DMS-Anbindung')}<div class="card"><p class="muted">Kaufbelege bleiben im DMS; Zarvek speichert nur Verweise. Das DMS braucht: stabile Dokument-ID, Direktlink, Abfrage per ID (Titel, Datum, Art, Download) und einen Rückverweis. Paperless-ngx wird direkt unterstützt (inkl. Suche und Rückverweis als Notiz).</p>
${Z.form(fields, dms)}<div class="row-acts"><button type="button" class="btn btn-primary dms-save">Speichern</button></div></div>`);
    const save = async () => {
      try {
        const out = JSON.parse(JSON.stringify(base));
        out.dms = Object.assign({}, out.dms || {}, Z.read(el, fields));
        await Z.saveEdit('settings.save', base, out, Z.settings, Z.labelsOf(fields));
        Z.toast('Gespeichert.');
      } catch (e) { Z.err(e); }
    };
    Z.$('form', el).addEventListener('submit', e => { e.preventDefault(); save(); });
    Z.$('.dms-save', el).addEventListener('click', save);
  };

  // ---------------------------------------------------------------- program and security
  Z.quit = async function () {
    try { await fetch('/api/quit', { method: 'POST', cache: 'no-store' }); } catch (e) { /* the program may be gone already */ }
    Z.screen(html`<p class="lead">Beendet. Das Fenster kann geschlossen werden.</p>`);
    setTimeout(() => { try { root.close(); } catch (e) { /* not closable */ } }, 600);
  };

  Z.views['einstellungen/programm'] = async function (el) {
    try { Z.st = await Z.get('/api/state'); } catch (e) { Z.err(e); }
    const st = Z.st || {};
    const enc = !!st.encrypted;
    const fields = [
      { k: 'pw', label: enc ? 'Neues Passwort (leer = Verschlüsselung entfernen)' : 'Passwort', type: 'password' },
      { k: 'pw2', label: 'Wiederholen', type: 'password' },
    ];
    Z.fill(el, html`${Z.head(['Einstellungen'], 'Programm und Sicherheit')}
<div class="grid g2"><div class="card"><div class="card-head"><h2>Lokale Verschlüsselung</h2>${enc ? Z.badge('verschlüsselt', 'ok') : Z.badge('nicht verschlüsselt', 'warn')}</div>
<p class="muted">Wichtig, wenn der Ordner auf einem Stick liegt: Bestand und Anhänge werden mit AES-256 verschlüsselt; beim Start fragt Zarvek nach dem Passwort.</p>
${Z.form(fields, {})}<div class="row-acts"><button type="button" class="btn btn-primary pw-set">${Z.icon('lock')} ${enc ? 'Ändern' : 'Verschlüsseln'}</button></div></div>
<div class="card"><h2>Programm</h2><dl class="kv"><dt>Version</dt><dd>${(st.version || '') + (st.os === 'windows' ? ' (Windows)' : ' (Linux)')}</dd><dt>Datenordner</dt><dd class="mono small">${st.data_dir || ''}</dd></dl>
<div class="row-acts"><button type="button" class="btn btn-danger quit">${Z.icon('power')} Zarvek beenden</button></div><p class="muted small">Beim Beenden wird noch gesichert, falls Änderungen offen sind.</p></div></div>`);
    const btn = Z.$('.pw-set', el);
    const submit = async () => {
      // Passwords are taken as typed: the unlock screen does not trim either.
      const v = { pw: Z.$('#f_pw', el).value, pw2: Z.$('#f_pw2', el).value };
      if (v.pw !== v.pw2) { Z.toast('Die Passwörter stimmen nicht überein.', 'bad'); return; }
      if (!v.pw && !enc) { Z.toast('Bitte ein Passwort angeben.', 'warn'); return; }
      if (!v.pw && !await Z.confirm('Verschlüsselung entfernen', 'Bestand und Anhänge werden unverschlüsselt gespeichert.', 'Entfernen', true)) return;
      btn.disabled = true;
      try {
        const r = await Z.post('/api/security/password', { password: v.pw });
        Z.toast(r.encrypted ? 'Bestand ist verschlüsselt.' : 'Verschlüsselung entfernt.');
        Z.render();
      } catch (e) { Z.err(e); btn.disabled = false; }
    };
    btn.addEventListener('click', submit);
    Z.$('form', el).addEventListener('submit', e => { e.preventDefault(); submit(); });
    Z.$('.quit', el).addEventListener('click', Z.quit);
  };
})(window);

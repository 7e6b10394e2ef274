// The overview and the asset views in headless Chromium against the real program: the start
// page, the asset list with its filters, the asset form, the detail page with its dialogs, the
// drive detection, the templates and the mass actions.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function withShell(fn, setup) {
  const z = await h.startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE', acceptDownloads: true });
  try {
    if (setup) await setup(ctx);
    const page = await h.openShell(ctx, z);
    await fn(page, z, ctx);
    h.assertClean(page);
  } finally {
    await ctx.close();
    await z.stop();
  }
}
function iso(d) { return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); }
function day(n) { const d = new Date(); d.setDate(d.getDate() + n); return iso(d); }
const { go } = h;
async function toast(page, text) {
  await page.waitForSelector(`.toast .toast-text:text-is(${JSON.stringify(text)})`);
}
// Opens a dialog and waits for its own first-field focus, which would otherwise take the
// focus away from a field being filled.
async function openDialog(page, sel) {
  await page.click(sel);
  await page.waitForFunction(() => { const m = document.querySelector('.modal'); return !!m && m.contains(document.activeElement); });
}

// A small stand-in for Paperless-ngx: search, metadata, download and notes of document 17.
async function fakePaperless() {
  const notes = [];
  const srv = http.createServer((req, res) => {
    let body = '';
    req.on('data', d => { body += d; });
    req.on('end', () => {
      const u = new URL(req.url, 'http://x');
      const json = o => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify(o)); };
      if (u.pathname === '/api/documents/' && u.searchParams.has('query')) {
        json({ results: [{ id: 17, title: 'Rechnung <Cyberport>', created: '2024-05-03T10:00:00+02:00' }] });
      } else if (u.pathname === '/api/documents/17/') {
        json({ title: 'Rechnung Cyberport', created_date: '2024-05-04' });
      } else if (u.pathname === '/api/documents/17/download/') {
        res.writeHead(200, { 'Content-Type': 'application/pdf', 'Content-Disposition': 'attachment; filename="rechnung.pdf"' });
        res.end('%PDF-1.4 Rechnung');
      } else if (u.pathname === '/api/documents/17/notes/' && req.method === 'POST') {
        notes.push(JSON.parse(body).note);
        json([]);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  await new Promise(r => srv.listen(0, '127.0.0.1', r));
  return { base: 'http://127.0.0.1:' + srv.address().port, notes, close: () => new Promise(r => srv.close(r)) };
}

test('overview, asset list with search, filters and saved filters, and a new asset with its tag', async () => {
  await withShell(async page => {
    // The first drawing of the start page already shows the missing backup among its hints.
    await page.waitForSelector('.hint-list li');
    assert.equal(await page.textContent('.hint-list li .badge'), 'Sync');
    const db = await h.db(page);
    await h.op(page, 'tags.create', { count: 3, label_id: db.labels[0].id, format_id: db.formats[0].id });
    const laptop = await h.op(page, 'asset.save', { name: 'ThinkPad X1', maker: 'Lenovo', serial: 'PF-123', owner_id: 2, template_id: 1, status: 'aktiv' });
    await h.op(page, 'asset.save', { name: 'Alter Stick', owner_id: 1, status: 'aktiv' });
    const old = await h.op(page, 'asset.save', { name: 'Kaputter Router', owner_id: 2, status: 'aktiv' });
    await h.op(page, 'asset.writeoff', { id: old, status: 'defekt', date: day(0), reason: 'tot' });
    await h.op(page, 'asset.assign', { asset_id: laptop, num: 1 });
    const mia = await h.op(page, 'person.save', { name: 'Mia <b>' });
    await h.op(page, 'loan.create', { asset_id: laptop, person_id: mia, from: day(-5), due: day(-2) });
    // The backup state is known once the first poll has answered.
    await page.waitForFunction(() => Z.backup);
    await page.evaluate(() => Z.reload().then(() => Z.render()));

    // The start page: hints, engraving queue, free tags, recently changed assets.
    await page.waitForSelector('.hint-list li');
    const backup = await page.evaluate(() => Z.backup);
    assert.notEqual(backup.level, 'ok', 'no backup is set up');
    assert.deepEqual(await page.locator('.hint-list .hl-title').allTextContents(), ['Verleih: ThinkPad X1', backup.text]);
    assert.deepEqual(await page.locator('.hint-list .hl-line').allTextContents(), ['Rückgabe seit 2 Tagen offen · Mia <b>', backup.detail]);
    assert.deepEqual(await page.locator('.hint-list a').evaluateAll(as => as.map(a => a.getAttribute('href'))), ['#/verleih/aktuell', '#/einstellungen/backup']);
    assert.equal(await page.textContent('.hint-list li:nth-child(2) .badge'), 'Sync');
    assert.equal(await page.textContent('.big-num'), '3');
    assert.match(await page.textContent('.qline'), /^3 von \d+ Plätzen im Bogen$/);
    assert.deepEqual(await page.locator('.q-chips .chip').allTextContents(), ['00001-8', '00002-6', '00003-4']);
    assert.equal(await page.getAttribute('a:has-text("Zur Warteschlange")', 'href'), '#/marken/warteschlange?f=' + db.formats[0].id);
    assert.deepEqual(await page.locator('.card:has(h2:text-is("Freie Marken")) tbody td').allTextContents(), ['WORK', 'Dogtag', '2']);
    const recent = page.locator('.card:has(h2:text-is("Zuletzt bearbeitet")) tbody tr');
    assert.equal(await recent.count(), 3);
    assert.deepEqual(await recent.first().locator('td').allTextContents(),
      ['00001-8', 'ThinkPad X1', 'WORK', 'AGS', 'Verliehen', '–', 'fehlt']);

    // Search: typing applies after a pause and keeps the cursor in the field.
    await go(page, '#/assets/alle', 'Alle Assets');
    assert.equal(await page.textContent('.count-line'), '2 Assets');
    await page.click('#f_q');
    await page.keyboard.type('lenovo x1');
    await page.waitForFunction(() => location.hash === '#/assets/alle?q=lenovo%20x1');
    await page.waitForSelector('.count-line:text-is("1 Asset")');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'f_q');
    assert.equal(await page.inputValue('#f_q'), 'lenovo x1');
    assert.equal(await page.textContent('tbody .sub'), 'SN PF-123');
    await page.fill('#f_q', '00001-8');
    await page.press('#f_q', 'Enter');
    await page.waitForFunction(() => location.hash === '#/assets/alle?q=00001-8');
    await page.waitForSelector('.count-line:text-is("1 Asset")');
    await page.fill('#f_q', '');
    await page.press('#f_q', 'Enter');
    await page.waitForFunction(() => location.hash === '#/assets/alle');
    // A written-off status shows written-off assets; the label filter drops untagged ones.
    await page.selectOption('#f_status', 'defekt');
    await page.waitForFunction(() => location.hash === '#/assets/alle?status=defekt');
    assert.deepEqual(await page.locator('tbody td:nth-child(2)').allTextContents(), ['Kaputter Router']);
    await page.selectOption('#f_status', '');
    await page.waitForFunction(() => location.hash === '#/assets/alle');
    await page.selectOption('#f_label', String(db.labels[0].id));
    await page.waitForFunction(() => location.hash.startsWith('#/assets/alle?label='));
    assert.deepEqual(await page.locator('tbody td:nth-child(2)').allTextContents(), ['ThinkPad X1SN PF-123']);
    await page.check('#f_off');
    await page.waitForFunction(() => location.hash.endsWith('&off=1'));
    assert.equal(await page.isChecked('#f_off'), true);

    // A saved filter remembers the owner filter and switches back to it.
    await page.click('#sidebar .seg button:has-text("AGS")');
    await page.waitForSelector('.owner-line:text-is("Ansicht: Ashgrove Services")');
    await openDialog(page, 'button:has-text("Filter speichern")');
    await page.click('.modal-foot .btn-primary');
    await toast(page, 'Bitte einen Namen angeben.');
    await page.fill('.modal #f_name', 'AGS <i>Work</i>');
    await page.click('.modal-foot .btn-primary');
    await toast(page, 'Filter gespeichert.');
    await page.waitForFunction(() => /[?&]sf=\d+$/.test(location.hash));
    const saved = (await h.db(page)).filters[0];
    assert.deepEqual(saved.query, { label: String(db.labels[0].id), off: '1', owner: '2' });
    await go(page, '#/assets/alle', 'Alle Assets');
    await page.click('#sidebar .seg button:has-text("Alle")');
    await page.waitForSelector('.owner-line:text-is("Ansicht: alle Eigentümer")');
    await page.selectOption('.sf-select', String(saved.id));
    await page.waitForFunction(id => location.hash === '#/assets/alle?label=1&off=1&sf=' + id, saved.id);
    await page.waitForSelector('#sidebar .seg button.on:has-text("AGS")');
    assert.equal(await page.evaluate(() => localStorage.getItem('zarvek.owner')), '2');
    assert.equal(await page.textContent('.sf-select option:checked'), 'AGS <i>Work</i>');
    // The list as PDF.
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Als PDF")')]);
    assert.equal(dl.suggestedFilename(), 'assets.pdf');
    await page.click('button:has-text("Gespeicherten Filter löschen")');
    await page.waitForFunction(() => location.hash === '#/assets/alle');
    assert.equal((await h.db(page)).filters.length, 0);

    // A new asset: the fields follow template and owner; it gets a tag right after saving.
    await go(page, '#/assets/neu', 'Asset anlegen');
    assert.equal(await page.locator('#f_capacity').count(), 0);
    await page.fill('#f_name', 'Stick 64');
    await page.selectOption('#f_template_id', '2');
    await page.waitForSelector('#f_capacity');
    assert.equal(await page.inputValue('#f_name'), 'Stick 64', 'typed values survive the redraw');
    await page.fill('#f_capacity', '64 GB');
    assert.equal(await page.locator('#f_useful_life').count(), 1, 'the owner filter AGS is a business');
    await page.selectOption('#f_owner_id', '1');
    await page.waitForFunction(() => !document.getElementById('f_useful_life'));
    assert.equal(await page.inputValue('#f_capacity'), '64 GB');
    await page.fill('#f_price', '12,5');
    await page.check('#f_assign_after');
    await page.click('button:has-text("Anlegen")');
    await toast(page, 'Asset angelegt.');
    await page.waitForSelector('.modal h3:text-is("Marke zuweisen")');
    const id = Number((await page.evaluate(() => location.hash)).split('/')[2]);
    const a = (await h.db(page)).assets.find(x => x.id === id);
    assert.equal(a.capacity, '64 GB');
    assert.equal(a.price, 12.5);
    assert.equal(a.owner_id, 1);
    assert.deepEqual(await page.locator('.modal .free-tags .mono').allTextContents(), ['00002-6', '00003-4']);
    await page.click('.modal .free-tags button:has-text("00003-4")');
    await toast(page, 'Marke 00003-4 zugewiesen.');
    await page.waitForSelector('.asset-meta a.chip:text-is("00003-4")');
    assert.equal(await page.locator('.modal').count(), 0);
  });
});

test('the asset page and its dialogs', async () => {
  await withShell(async page => {
    const db = await h.db(page);
    await h.op(page, 'tags.create', { count: 2, label_id: db.labels[0].id, format_id: db.formats[1].id });
    const laptop = await h.op(page, 'asset.save', {
      name: 'ThinkPad', template_id: 1, owner_id: 1, license_key: 'KEY-123', macs: ['aa:bb'], price: 1000,
      purchase_date: day(-400), notes: 'Zeile 1\nZeile 2', status: 'aktiv',
    });
    const psu = await h.op(page, 'asset.save', { name: 'Netzteil', parent_id: laptop, owner_id: 1, status: 'aktiv' });
    const dock = await h.op(page, 'asset.save', { name: 'Dock', owner_id: 1, status: 'aktiv' });
    await h.op(page, 'asset.assign', { asset_id: laptop, num: 1 });
    await h.op(page, 'doc.save', { asset_id: laptop, kind: 'garantie', title: 'Böser Link', link: 'javascript:alert(1)' });
    await page.evaluate(() => Z.reload());
    await go(page, '#/asset/' + laptop, 'ThinkPad');

    // Master data: the licence key shows only on request, notes keep their lines.
    assert.equal(await page.textContent('dd:has(.lk)'), '•••••••••• anzeigen');
    await page.click('dd button:has-text("anzeigen")');
    await page.waitForSelector('dd:text-is("KEY-123")');
    assert.equal(await page.textContent('dd.pre'), 'Zeile 1\nZeile 2');
    assert.equal(await page.locator('dt:text-is("Verschlüsselt")').count(), 0, 'the laptop template has no such field');
    assert.equal(await page.locator('a:has-text("im DMS")').count(), 0, 'no javascript: link');
    assert.deepEqual(await page.locator('.card:has(h2:text-is("Bestandteile")) tbody td:nth-child(2)').allTextContents(), ['Netzteil']);
    assert.equal(await page.getAttribute('a:has-text("Verlustmeldung (PDF)")', 'href'), '/api/report/verlust?asset=' + laptop);

    // A journal entry and its correction.
    await openDialog(page, '.actions button:has-text("Ereignis eintragen")');
    await page.fill('.modal #f_text', 'Akku getauscht');
    await page.fill('.modal #f_cost', '89,90');
    await page.click('.modal-foot button:has-text("Eintragen")');
    await page.waitForSelector('.timeline li:has-text("Akku getauscht")');
    assert.match(await page.textContent('.timeline li:has-text("Akku getauscht")'), /Reparatur Akku getauscht · 89,90\s€/);
    await openDialog(page, '.timeline li:has-text("Akku getauscht") button:has-text("korrigieren")');
    assert.equal(await page.inputValue('.modal #f_cost'), '89,9');
    await page.fill('.modal #f_text', 'Akku und Lüfter getauscht');
    await page.click('.modal-foot button:has-text("Korrektur speichern")');
    await page.waitForSelector('.timeline li.corrected:has-text("Akku getauscht")');
    assert.match(await page.textContent('.timeline li:not(.corrected):has-text("Lüfter")'), /\(Korrektur\)/);
    assert.match(await page.textContent('.card:has(h2:text-is("Gesamtkosten"))'), /Reparaturen und Wartung89,90\s€/);

    // Repair and back.
    await openDialog(page, '.actions button:has-text("In Reparatur")');
    await page.fill('.modal #f_note', 'Display');
    await page.click('.modal-foot button:has-text("Speichern")');
    await page.waitForSelector('.asset-meta .badge:text-is("In Reparatur")');
    await page.click('.actions button:has-text("Wieder aktiv")');
    await page.click('.modal-foot button:has-text("Speichern")');
    await page.waitForSelector('.asset-meta .badge:text-is("Aktiv")');

    // Lending to a new person, and the return.
    page.once('dialog', d => d.accept('Mia'));
    await openDialog(page, '.actions button:has-text("Verleihen")');
    await page.selectOption('.modal #f_person_id', '-1');
    await page.click('.modal-foot button:has-text("Verleihen")');
    await toast(page, 'Verliehen.');
    await page.waitForSelector('.asset-meta .badge:text-is("Verliehen")');
    assert.match(await page.textContent('dd:has-text("Mia")'), /^Mia, Rückgabe bis \d\d\.\d\d\.\d{4}$/);
    await page.click('.actions button:has-text("Rückgabe buchen")');
    await page.click('.modal-foot button:has-text("Rückgabe buchen")');
    await page.waitForSelector('.asset-meta .badge:text-is("Aktiv")');

    // A document link, a maintenance task done, a compatible part.
    await openDialog(page, '.card-head button:has-text("Beleg")');
    assert.equal(await page.inputValue('.modal #f_kind'), 'kauf');
    await page.fill('.modal #f_title', 'Rechnung');
    await page.fill('.modal #f_link', 'https://dms.example/d/7');
    await page.click('.modal-foot button:has-text("Speichern")');
    await page.waitForSelector('.plain-list li:has-text("Rechnung") a:text-is("im DMS")');
    assert.equal(await page.getAttribute('a:text-is("im DMS")', 'href'), 'https://dms.example/d/7');
    await openDialog(page, '.card-head button:has-text("Aufgabe")');
    assert.equal(await page.inputValue('.modal #f_months'), '6');
    await page.fill('.modal #f_title', 'Akku prüfen');
    await page.click('.modal-foot button:has-text("Speichern")');
    await page.waitForSelector('.plain-list li:has-text("Akku prüfen") .badge:text-is("fällig")');
    await openDialog(page, '.plain-list li:has-text("Akku prüfen") button:has-text("erledigt")');
    await page.fill('.modal #f_cost', '5');
    await page.click('.modal-foot button:has-text("Erledigt")');
    await page.waitForFunction(() => !document.querySelector('.plain-list li .badge.b-warn'));
    await openDialog(page, '.card-head button:has-text("Teil")');
    await page.fill('.modal #f_text', 'USB-C 65 W');
    await page.fill('.modal #f_cost', '20');
    await page.click('.modal-foot button:has-text("Speichern")');
    await page.waitForSelector('.plain-list li:has-text("USB-C 65 W")');
    assert.match(await page.textContent('.card:has(h2:text-is("Gesamtkosten"))'), /Zubehör20,00\s€Gesamt1\.114,90\s€/);

    // A document found in Paperless-ngx, its offline copy and the note back to the asset.
    const dms = await fakePaperless();
    try {
      const st = (await h.db(page)).settings;
      await h.op(page, 'settings.save', Object.assign({}, st, { dms: Object.assign({}, st.dms, { kind: 'paperless', base_url: dms.base + '/' }) }));
      await page.evaluate(() => Z.reload().then(() => Z.render()));
      await openDialog(page, '.card-head button:has-text("Beleg")');
      assert.equal(await page.inputValue('.modal #f_kind'), 'garantie', 'a purchase document exists');
      page.once('dialog', d => { assert.equal(d.defaultValue(), 'ThinkPad'); d.accept('Cyberport'); });
      await page.click('.modal button:has-text("DMS durchsuchen")');
      await page.waitForSelector('.modal h3:text-is("Treffer im DMS")');
      assert.equal(await page.textContent('.modal .hits li'), 'Rechnung <Cyberport> 03.05.2024 · ID 17');
      await page.click('.modal .hits button');
      assert.equal(await page.inputValue('.modal #f_dms_id'), '17');
      assert.equal(await page.inputValue('.modal #f_date'), '2024-05-03');
      assert.equal(await page.inputValue('.modal #f_link'), dms.base + '/documents/17/details');
      await page.click('.modal button:has-text("Im DMS abfragen")');
      await toast(page, 'Aus dem DMS übernommen.');
      assert.equal(await page.inputValue('.modal #f_title'), 'Rechnung Cyberport');
      await page.click('.modal-foot button:has-text("Speichern")');
      await page.waitForSelector('.plain-list li:has-text("Rechnung Cyberport")');
      await openDialog(page, '.plain-list li:has-text("Rechnung Cyberport") button:has-text("bearbeiten")');
      await page.click('.modal button:has-text("Rückverweis im DMS setzen")');
      await toast(page, 'Rückverweis im DMS gesetzt.');
      assert.deepEqual(dms.notes, ['Zarvek: Asset A-00001 „ThinkPad“, Marke 00001-8']);
      await page.click('.modal button:has-text("Offline-Kopie aus dem DMS")');
      await toast(page, 'Offline-Kopie gespeichert.');
      await page.waitForSelector('.plain-list li:has-text("Rechnung Cyberport") a:text-is("offline")');
      const doc = (await h.db(page)).docs.find(d => d.dms_id === '17');
      assert.equal(doc.file_id.length, 64);
      await openDialog(page, '.plain-list li:has-text("Rechnung Cyberport") button:has-text("bearbeiten")');
      assert.equal(await page.textContent('.modal .offline-line'), 'Offline-Kopie vorhanden (SHA-256 ' + doc.sha256.slice(0, 12) + '…)');
      await page.click('.modal-foot button:has-text("Löschen")');
      await page.click('.modal:has(h3:text-is("Beleg löschen")) .modal-foot .btn-danger');
      await page.waitForFunction(() => !document.querySelector('main').textContent.includes('Rechnung Cyberport'));
    } finally {
      await dms.close();
    }

    // Two copies; the form of the first one opens.
    await openDialog(page, '.actions button:has-text("Kopieren")');
    await page.fill('.modal #f_count', '2');
    await page.click('.modal-foot button:has-text("Kopieren")');
    await toast(page, '2 Kopien angelegt.');
    await page.waitForFunction(() => /^#\/asset\/\d+\/bearbeiten$/.test(location.hash) && document.title === 'Zarvek – Asset bearbeiten');
    const copy = Number((await page.evaluate(() => location.hash)).split('/')[2]);

    // Write-off: the part moves to the dock, the tag is taken off and free.
    await go(page, '#/asset/' + laptop, 'ThinkPad');
    await openDialog(page, '.actions button:has-text("Abschreiben")');
    assert.equal(await page.textContent('.modal .wo-tag label:has(#f_removed)'), ' Plakette abgenommen und Kleberreste entfernt');
    await page.fill('.modal #f_reason', 'Mainboard');
    await page.check('.modal #f_removed');
    await page.selectOption('.modal #f_child_' + psu, 'move:' + dock);
    await page.click('.modal-foot button:has-text("Abschreiben")');
    await toast(page, 'Abgeschrieben.');
    await page.waitForSelector('.asset-meta .badge:text-is("Defekt")');
    assert.equal(await page.locator('.actions button:has-text("Abschreiben")').count(), 0);
    let now = await h.db(page);
    assert.equal(now.assets.find(x => x.id === psu).parent_id, dock);
    assert.equal(now.tags.find(t => t.num === 1).status, 'frei');

    // Lost: the tag and drive boxes hide, the loss report is offered.
    await h.op(page, 'asset.assign', { asset_id: copy, num: 2 });
    await page.evaluate(() => Z.reload());
    await go(page, '#/asset/' + copy, 'ThinkPad');
    await openDialog(page, '.actions button:has-text("Verloren / gestohlen")');
    assert.equal(await page.inputValue('.modal #f_status'), 'verloren');
    assert.equal(await page.isVisible('.modal .wo-tag'), false);
    await page.selectOption('.modal #f_status', 'defekt');
    assert.equal(await page.isVisible('.modal .wo-tag'), true);
    await page.selectOption('.modal #f_status', 'verloren');
    await page.fill('.modal #f_reason', 'Zug');
    await page.click('.modal-foot button:has-text("Abschreiben")');
    await toast(page, 'Verlustmeldung für Polizei und Versicherung erzeugen?');
    await page.waitForSelector('.asset-meta .badge:text-is("Verloren / gestohlen")');
    now = await h.db(page);
    assert.equal(now.tags.find(t => t.num === 2).status, 'zerstoert');
  });
});

test('drive detection, templates and mass actions', async () => {
  const drives = [
    { key: 'SYS1', path: '/dev/nvme0n1', vendor: '', model: 'Samsung 980', serial: 'SYS1', size: 1e12, bus: 'nvme', removable: false, mounts: ['/'], system: true },
    { key: 'S-4711', path: '/dev/sdb', vendor: 'SanDisk', model: 'Ultra <b>', serial: 'S-4711', size: 61865984000, bus: 'usb', removable: true, mounts: ['/media/stick'], system: false },
  ];
  const calls = [];
  await withShell(async page => {
    const db = await h.db(page);
    await h.op(page, 'tags.create', { count: 4, label_id: db.labels[0].id, format_id: db.formats[0].id });
    const a1 = await h.op(page, 'asset.save', { name: 'Laptop', status: 'aktiv', owner_id: 1 });
    const a2 = await h.op(page, 'asset.save', { name: 'Router', status: 'verliehen', owner_id: 1 });
    await h.op(page, 'asset.assign', { asset_id: a1, num: 1 });
    await h.op(page, 'asset.assign', { asset_id: a2, num: 2 });
    await page.evaluate(() => Z.reload());

    await go(page, '#/assets/erkennung', 'Erkennung beim Anschließen');
    await page.waitForSelector('.tbl tbody tr');
    assert.deepEqual(await page.locator('.tbl tbody tr td:first-child').allTextContents(),
      ['SanDisk Ultra <b>/dev/sdb · USB · wechselbar', 'Samsung 980/dev/nvme0n1 · NVME · Systemlaufwerk']);
    assert.equal(await page.textContent('.tbl tbody tr:nth-child(2) td:nth-child(4)'), '/ (Zarvek)');
    await page.click('.tbl a:has-text("Erfassen") >> nth=0');
    await page.waitForFunction(() => document.title === 'Zarvek – Asset anlegen');
    assert.equal(await page.textContent('.note-info'), 'Vorbelegt vom angeschlossenen Datenträger: SanDisk Ultra <b>, 61,9 GB, Seriennummer S-4711.');
    assert.equal(await page.inputValue('#f_name'), 'USB-Stick 61,9 GB');
    assert.equal(await page.inputValue('#f_template_id'), '2');
    assert.equal(await page.inputValue('#f_drive_serial'), 'S-4711');
    await page.click('button:has-text("Anlegen")');
    await toast(page, 'Asset angelegt.');
    await page.waitForSelector('.card h2:text-is("Datenträger")');
    await go(page, '#/assets/erkennung', 'Erkennung beim Anschließen');
    await page.waitForSelector('.tbl tbody tr:first-child a:text-is("USB-Stick 61,9 GB")');
    await page.click('button:has-text("Gesundheit lesen")');
    await toast(page, 'Gesundheit: Warnung – Reallocated <3>');
    await page.click('button:has-text("Inhaltsverzeichnis")');
    await page.click('.modal-foot button:has-text("Erstellen")');
    await toast(page, 'Inhaltsverzeichnis: 1234 Einträge, 5,0 GB.');
    assert.deepEqual(calls.map(c => c.url + ' ' + c.body.key), ['health S-4711', 'index S-4711']);
    assert.ok(calls.every(c => c.body.asset_id > 0));

    // Templates: a new one with its fields, edited, then deleted.
    await go(page, '#/assets/vorlagen', 'Vorlagen pro Geräteart');
    await openDialog(page, '.page-head button:has-text("Vorlage")');
    await page.fill('.modal #f_name', 'Drucker');
    await page.check('.modal #f_fld_imei');
    await page.check('.modal #f_fld_macs');
    await page.click('.modal-foot button:has-text("Speichern")');
    await page.waitForSelector('tbody tr:has-text("Drucker")');
    assert.deepEqual(await page.locator('tbody tr:has-text("Drucker") td').allTextContents(), ['Drucker', 'MAC-Adressen, IMEI', '0', ' Bearbeiten']);
    assert.equal(await page.textContent('tbody tr:has-text("USB-Stick") td:first-child'), 'USB-Stick Datenträger');
    await openDialog(page, 'tbody tr:has-text("Drucker") button');
    assert.equal(await page.isChecked('.modal #f_fld_imei'), true);
    await page.click('.modal-foot button:has-text("Löschen")');
    await page.waitForFunction(() => !document.querySelector('main tbody').textContent.includes('Drucker'));

    // Mass actions: scanned tags fill the list once each; the status applies to all.
    await go(page, '#/assets/massen', 'Massenaktionen');
    assert.equal(await page.isDisabled('button[data-act="apply"]'), true);
    const scan = async t => { await page.fill('.ma-scan input', t); await page.press('.ma-scan input', 'Enter'); };
    await scan('00001-8');
    await scan('00001-8');
    await toast(page, 'Schon in der Liste.');
    await scan('00004-2');
    await toast(page, 'Marke 00004-2 gehört zu keinem Asset.');
    await scan('00002-6');
    assert.equal(await page.textContent('button[data-act="apply"]'), 'Auf 2 Assets anwenden');
    await page.selectOption('.ma-form #f_action', 'status');
    await page.selectOption('.ma-form #f_status', 'reparatur');
    await page.click('button[data-act="apply"]');
    await toast(page, '2 Assets geändert.');
    assert.equal(await page.textContent('.ma-list .empty'), 'Noch nichts gescannt.');
    const now = await h.db(page);
    assert.equal(now.assets.find(x => x.id === a1).status, 'reparatur');
    assert.equal(now.assets.find(x => x.id === a2).status, 'verliehen');
    await page.selectOption('.ma-form #f_action', 'event');
    await scan('00002-6');
    await page.fill('.ma-form #f_text', 'Geprüft');
    await page.click('button[data-act="apply"]');
    await toast(page, '1 Asset geändert.');
    assert.ok((await h.db(page)).events.some(e => e.asset_id === a2 && e.kind === 'reparatur' && e.text === 'Geprüft'));
  }, async ctx => {
    // The drive routes answer from the test, so that the page sees the same drives everywhere.
    await ctx.route('**/api/drives/refresh', r => r.fulfill({ json: { ok: true } }));
    await ctx.route('**/api/drives', r => r.fulfill({ json: { drives, error: '', own: '/', seen: {} } }));
    await ctx.route('**/api/drives/health', r => {
      calls.push({ url: 'health', body: r.request().postDataJSON() });
      r.fulfill({ json: { ok: true, health: { status: 'warnung', values: {}, note: 'Reallocated <3>' } } });
    });
    await ctx.route('**/api/drives/index', r => {
      calls.push({ url: 'index', body: r.request().postDataJSON() });
      r.fulfill({ json: { ok: true, count: 1234, bytes: 5e9 } });
    });
  });
});

test('a price typed the German way is stored as meant; one left in doubt is refused', async () => {
  await withShell(async page => {
    await go(page, '#/assets/neu', 'Asset anlegen');
    await page.fill('#f_name', 'Notebook');
    await page.fill('#f_price', '1.299');
    await page.click('main button[type=submit]');
    await toast(page, 'Kaufpreis (€): „1.299“ ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder mit Dezimalkomma (1.299,00) eingeben.');
    assert.equal((await h.db(page)).assets.length, 0);
    // A redraw of the form (another template) keeps the entry as typed.
    await page.selectOption('#f_template_id', { index: 1 });
    assert.equal(await page.inputValue('#f_price'), '1.299');
    await page.fill('#f_price', '1.299,00');
    await page.click('main button[type=submit]');
    await toast(page, 'Asset angelegt.');
    const a = (await h.db(page)).assets[0];
    assert.equal(a.price, 1299);
    // As the German reading before: "1,299" is one euro and 29.9 cents.
    await go(page, '#/asset/' + a.id + '/bearbeiten', 'Asset bearbeiten');
    assert.equal(await page.inputValue('#f_price'), '1299');
    await page.fill('#f_price', '1,299');
    await page.click('main button[type=submit]');
    await toast(page, 'Gespeichert.');
    assert.equal((await h.db(page)).assets[0].price, 1.299);
  });
});

test('a long asset list shows its first rows and the rest as the user scrolls or asks', async () => {
  await withShell(async page => {
    const id = await h.op(page, 'asset.save', { name: 'Stick', status: 'aktiv', owner_id: 1 });
    for (const n of [100, 100, 49]) await h.op(page, 'asset.copy', { id, count: n });
    await page.evaluate(() => Z.reload());
    await go(page, '#/assets/alle', 'Alle Assets');
    const rows = () => page.locator('main .tbl tbody tr').count();
    assert.equal(await page.textContent('main .count-line'), '250 Assets');
    assert.equal(await rows(), 100);
    assert.equal(await page.textContent('main .tbl-more span'), 'noch 150 Zeilen');
    // Asked for without scrolling there (a click by the driver would scroll it into view).
    await page.$eval('main .tbl-more button', b => b.click());
    assert.equal(await rows(), 200);
    assert.equal(await page.textContent('main .tbl-more span'), 'noch 50 Zeilen');
    // Scrolling near the end draws the rest; the "more" line goes.
    await page.evaluate(() => { const m = document.getElementById('main'); m.scrollTop = m.scrollHeight; });
    await page.waitForSelector('main .tbl-more', { state: 'detached' });
    assert.equal(await rows(), 250);
    // Rows drawn later link to their asset like the first ones.
    await page.click('main .tbl tbody tr:nth-child(240) td:nth-child(2)');
    await page.waitForFunction(() => /^#\/asset\/\d+$/.test(location.hash));
  });
});

test('a database of more than a megabyte is read in pieces, and a saved change shows at once in the views that look it up', async () => {
  await withShell(async (page, z) => {
    const id = await h.op(page, 'asset.save', { name: 'Stick', status: 'aktiv', owner_id: 1, notes: 'Notiz '.repeat(40) });
    for (let i = 0; i < 25; i++) await h.op(page, 'asset.copy', { id, count: 100 });
    const size = Buffer.byteLength((await h.api(page, 'GET', '/api/db')).text);
    assert.ok(size > 1.2 * (1 << 20), 'more than a megabyte: ' + size);
    // The page's copy is the program's database exactly, read in pieces.
    const copyHeld = () => page.evaluate(async () => [Z.jsonPieces,
      JSON.stringify(Z.db) === JSON.stringify(JSON.parse(await (await fetch('/api/db', { cache: 'no-store' })).text()))]);
    await page.goto(z.url);
    await page.waitForSelector('#sidebar #scanfield');
    let [pieces, same] = await copyHeld();
    assert.ok(pieces > 1, 'the start read the database in pieces: ' + pieces);
    assert.ok(same, 'the start read the database as it is');

    // The list in name order, then an asset renamed in its form: the answer to the save is read
    // in pieces, and the list, the page and the overview show the new name where it belongs.
    await go(page, '#/assets/alle', 'Alle Assets');
    assert.equal(await page.textContent('main .count-line'), '2501 Assets');
    const last = (await h.db(page)).assets.pop().id;
    await go(page, '#/asset/' + last + '/bearbeiten', 'Asset bearbeiten');
    await page.evaluate(() => { Z.jsonPieces = 0; });
    await page.fill('#f_name', 'Aal-Stick');
    await page.click('form.asset-form button[type=submit]');
    await toast(page, 'Gespeichert.');
    await page.waitForFunction(x => location.hash === x && document.title === 'Zarvek – Aal-Stick', '#/asset/' + last);
    [pieces, same] = await copyHeld();
    assert.ok(pieces > 1, 'the answer to the save was read in pieces: ' + pieces);
    assert.ok(same, 'the answer to the save is the database as it is');
    await go(page, '#/assets/alle', 'Alle Assets');
    assert.equal(await page.textContent('main .tbl tbody tr:first-child td:nth-child(2)'), 'Aal-Stick');
    assert.equal(await page.textContent('main .count-line'), '2501 Assets');
    await go(page, '#/uebersicht', 'Übersicht');
    assert.equal(await page.textContent('main .card:has(h2:text-is("Zuletzt bearbeitet")) .tbl tbody tr:first-child td:nth-child(2)'), 'Aal-Stick');

    // Tags made on their page: the menu's count of the engraving queue follows.
    assert.equal(await page.locator('.mi[data-id="marken"] .count').count(), 0);
    await go(page, '#/marken/vorrat', 'Vorrat erzeugen');
    await page.fill('#f_count', '3');
    await page.click('main button:has-text("Marken erzeugen")');
    await page.waitForSelector('.toast .toast-text:text-matches("^3 Marken erzeugt")');
    await page.waitForSelector('.mi[data-id="marken"] .count:text-is("3")');
  });
});

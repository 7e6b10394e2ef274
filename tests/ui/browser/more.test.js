// Drive, maintenance, document, report and settings pages in headless Chromium against the
// real program: each page renders seeded data and each action reaches its route.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

const { go, db, texts } = h;

// Runs fn with a fresh program and a page on its shell; routes maps URL globs to answers
// that stand in for routes of the program.
async function withShell(fn, routes) {
  const z = await h.startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE', acceptDownloads: true });
  ctx.setDefaultTimeout(10000);
  try {
    for (const [glob, answer] of Object.entries(routes || {})) await ctx.route(glob, answer);
    const page = await h.openShell(ctx, z);
    await fn(page, z);
    h.assertClean(page);
  } finally {
    await ctx.close();
    await z.stop();
  }
}

// Uploads bytes as an attached file through the program's upload route.
async function upload(page, name, mime, buffer) {
  const res = await page.request.post(new URL('/api/upload', page.url()).href, { multipart: { file: { name, mimeType: mime, buffer } } });
  assert.equal(res.status(), 200, await res.text());
  return (await res.json()).file.id;
}

test('drive pages, maintenance, documents and reports', async () => {
  let checkCalls = 0;
  await withShell(async page => {
    const ssd = await h.op(page, 'asset.save', { name: 'SSD <i>1</i>', status: 'aktiv', template_id: 3, serial: 'SER-1', capacity: '1 TB', encrypted: true, owner_id: 2, maker: 'Samsung', model: '980', price: 100, purchase_date: '2024-01-01' });
    const stick = await h.op(page, 'asset.save', { name: 'Stick', status: 'aktiv', template_id: 2, owner_id: 1, price: 20 });
    const old = await h.op(page, 'asset.save', { name: 'Alt', status: 'aktiv', owner_id: 1 });
    await h.op(page, 'asset.writeoff', { id: old, status: 'defekt', date: '2024-05-01', reason: 'kaputt' });
    await h.op(page, 'health.add', { asset_id: ssd, at: '2024-01-01T10:00:00+01:00', status: 'ok', values: { Temperatur: '30 °C' } });
    await h.op(page, 'health.add', { asset_id: ssd, at: '2024-02-01T10:00:00+01:00', status: 'kritisch', values: { Temperatur: '70 °C', Sektoren: '12' }, note: 'Daten sichern' });
    await h.op(page, 'event.add', { asset_id: ssd, date: '2024-03-01', kind: 'loeschung', text: 'Secure Erase' });
    await h.op(page, 'event.add', { asset_id: ssd, date: '2024-03-02', kind: 'reparatur', text: 'Controller', cost: 50 });
    await h.op(page, 'doc.save', { asset_id: ssd, kind: 'kauf', dms_id: '17', title: 'Rechnung', link: 'https://dms.example/doc/17' });
    await h.op(page, 'doc.save', { asset_id: stick, kind: 'garantie', link: 'javascript:alert(1)', title: 'Schein', missing: true, checked: '2024-04-01T09:30:00+02:00' });
    await h.op(page, 'rma.save', { asset_id: stick, vendor: 'SanDisk', ref: 'R-9' });
    // A stored content listing of 600 matching lines.
    const lines = ['-\tordner/'].concat(Array.from({ length: 600 }, (_, i) => (i + 1) + '\tordner/datei-' + i + '.txt'));
    const fileId = await upload(page, 'inhalt.txt.gz', 'application/gzip', zlib.gzipSync(lines.join('\n') + '\n'));
    const idx = await h.op(page, 'index.add', { asset_id: ssd, file_id: fileId, count: 601, bytes: 180300, mount: '/media/ssd' });
    await page.evaluate(() => Z.reload());

    // Drives: connection from the drive list, health badge and history.
    await page.waitForFunction(() => Z.drives && Z.drives.drives && Z.drives.drives.length === 1);
    await go(page, '#/datentraeger/uebersicht', 'Datenträger');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(2)'), ['SSD <i>1</i> angeschlossen', 'Stick']);
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(7)'), ['Kritisch', '–']);
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(4)'), ['ja', 'nein']);
    await go(page, '#/datentraeger/gesundheit', 'Gesundheitswerte');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(4)'), ['Sektoren: 12 · Temperatur: 70 °C', 'Temperatur: 30 °C']);

    // The content index: list, search with its count, and deletion.
    await go(page, '#/datentraeger/inhalt', 'Inhaltsverzeichnisse');
    await page.click('main .tbl tbody tr');
    await page.waitForFunction(() => document.title === 'Zarvek – Inhalt: SSD <i>1</i>');
    await page.waitForFunction(() => document.querySelector('.idx-count').textContent === '601 Treffer (500 angezeigt)');
    const listed = await page.textContent('.idx-list');
    assert.equal(listed.split('\n')[0], 'ordner/');
    assert.equal(listed.split('\n')[1], '        1  ordner/datei-0.txt');
    await page.fill('.idx-q', 'DATEI-59');
    await page.waitForFunction(() => document.querySelector('.idx-count').textContent === '11 Treffer');
    await page.fill('.idx-q', 'gibtsnicht');
    await page.waitForFunction(() => document.querySelector('.idx-list').textContent === 'Keine Treffer.');
    await page.click('button:has-text("Verzeichnis löschen")');
    await page.click('.modal-foot .btn-danger');
    await page.waitForFunction(() => document.title === 'Zarvek – Inhaltsverzeichnisse');
    assert.equal((await db(page)).indexes.length, 0);
    assert.ok(idx > 0);

    // Wipe records to PDF, failure statistics.
    await go(page, '#/datentraeger/loeschung', 'Löschnachweise');
    assert.deepEqual(await texts(page, 'main .tbl tbody td'), ['01.03.2024', 'SSD <i>1</i>', 'SER-1', 'Secure Erase']);
    const [pdf] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Als PDF")')]);
    assert.equal(pdf.suggestedFilename(), 'löschnachweise.pdf');
    await go(page, '#/datentraeger/ausfall', 'Ausfallstatistik');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(1)'), ['? · ?', 'Samsung · 980']);
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(5) .rate > span'), ['50 %', '0 %']);

    // Repair case returned with a replacement device: the new asset opens.
    await go(page, '#/wartung/rma', 'RMA-Vorgänge');
    assert.equal(await page.textContent('main .tbl tbody td:nth-child(4)'), 'eingeschickt');
    await page.click('[data-rma]');
    await page.waitForSelector('.modal h3:text-is("Rücklauf: Stick")');
    await page.selectOption('#f_outcome', 'ersatz');
    await page.fill('#f_new_serial', 'NEU-2');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('.toast:has-text("Austauschgerät angelegt.")');
    const d1 = await db(page);
    const repl = d1.assets.find(a => a.serial === 'NEU-2');
    await page.waitForFunction(id => location.hash === '#/asset/' + id, repl.id);
    assert.equal(d1.rmas[0].status, 'ersatz');

    // Events filtered by kind; corrected ones struck through.
    await go(page, '#/wartung/ereignisse?kind=reparatur', 'Ereignisse');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(4)'), ['Controller']);
    assert.equal(await page.textContent('.toggle-row .btn.on'), 'Reparatur');

    // Documents: outside links only for http(s), the check through the DMS route.
    await go(page, '#/belege/alle', 'Alle Verknüpfungen');
    assert.equal(await page.getAttribute('main .tbl a:text-is("öffnen")', 'href'), 'https://dms.example/doc/17');
    assert.equal(await page.getAttribute('main .tbl a:text-is("öffnen")', 'rel'), 'noopener noreferrer');
    assert.equal(await page.locator('main .tbl a[href^="javascript"]').count(), 0);
    await go(page, '#/belege/defekt', 'Defekte Verweise');
    assert.match(await page.textContent('main .card-head p'), /Zuletzt geprüft: 01\.04\.2024, \d\d:30\.$/);
    await page.click('.dms-check');
    await page.waitForSelector('.toast.t-warn');
    assert.equal(await page.textContent('.toast.t-warn .toast-text'), '2 geprüft, 1 fehlt, 1 nicht abfragbar (DMS nicht erreichbar).');
    assert.equal(checkCalls, 1);

    // Reports: the owner filter reaches the PDF address; a chosen selection downloads.
    await page.click('#sidebar .seg button:has-text("AGS")');
    await go(page, '#/berichte/inventar', 'Inventarliste');
    assert.equal(await page.getAttribute('a.dl-pdf', 'href'), '/api/report/inventar?x=1&owner=2');
    assert.match(await page.textContent('main .card-head p'), /^Inventarliste mit .* 1 Gerät, Summe 100,00\s€\.$/);
    await page.click('#sidebar .seg button:has-text("Alle")');
    await go(page, '#/berichte/zoll', 'Mitführliste Zoll');
    assert.equal(await page.isDisabled('.zoll-pdf'), true);
    await page.click('.zoll-pick');
    await page.selectOption('#f_pick_sel', String(ssd));
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('.zoll-count:text-is("1 Gerät gewählt")');
    const [zoll] = await Promise.all([page.waitForEvent('download'), page.click('.zoll-pdf')]);
    assert.equal(zoll.url(), new URL('/api/report/zoll?ids=' + ssd, page.url()).href);
    assert.match(zoll.suggestedFilename(), /^mitfuehrliste-\d{4}-\d\d-\d\d\.pdf$/);
    await go(page, '#/berichte/kosten', 'Gesamtkosten');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(1)'), ['SSD <i>1</i>', 'Stick', 'Stick', 'Alt']);

    // CSV import through the file chooser, with the warnings listed.
    await go(page, '#/berichte/daten', 'Daten-Export und -Import');
    const csv = 'Bezeichnung;Tag-ID\nImport A;\nImport B;00042-3\n';
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('.csv-import')]);
    await chooser.setFiles({ name: 'liste.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await page.waitForSelector('.toast:has-text("2 Assets importiert.")');
    assert.equal(await page.locator('.csv-result .warnings li').count(), 1);
    assert.equal((await db(page)).assets.filter(a => a.name.startsWith('Import ')).length, 2);
  }, {
    '**/api/drives': r => r.fulfill({ json: { drives: [{ key: '/dev/sdb', serial: 'SER-1', vendor: 'Samsung', model: '980', size: 1e12, system: false }], error: '', own: '', seen: {} } }),
    '**/api/dms/check': r => { checkCalls++; r.fulfill({ json: { ok: true, checked: 2, missing: 1, errors: 1, last_error: 'DMS nicht erreichbar' } }); },
  });
});

test('settings pages, backup with a conflict, settings library, encryption and quit', async () => {
  const posted = {};
  let status = null;
  const answer = (name, json) => r => { posted[name] = r.request().postDataJSON(); r.fulfill({ json }); };
  await withShell(async (page, z) => {
    // Numbering: the example follows the form; saving stores the settings.
    await go(page, '#/einstellungen/nummern', 'Nummernkreis und Code-Inhalt');
    assert.equal(await page.textContent('.code-example .mono'), 'KRV00001-8');
    await page.selectOption('#f_code_mode', 'url');
    assert.equal(await page.textContent('.code-example .mono'), 'HTTPS://…/T/00001-8');
    await page.click('.set-save');
    await page.waitForSelector('.toast:has-text("Gespeichert.")');
    assert.equal((await db(page)).settings.code_mode, 'url');

    // Engraving limits: the module sizes text is split and read as numbers.
    await go(page, '#/einstellungen/gravur', 'Gravur-Grenzwerte');
    assert.equal(await page.inputValue('#f_test_modules'), '0,5 / 0,65 / 0,8');
    await page.fill('#f_test_modules', '0,4 / 0,7; 0,9 / x');
    await page.fill('#f_min_module', '0,6');
    await h.clearToasts(page);
    await page.click('.set-save');
    await page.waitForSelector('.toast:has-text("Gespeichert.")');
    const s1 = (await db(page)).settings;
    assert.deepEqual([s1.test_modules, s1.rules.min_module, s1.rules.margin], [[0.4, 0.7, 0.9], 0.6, 1.5]);
    // A refused value shows the server's text and keeps the settings.
    await page.fill('#f_min_module', '0,1');
    await page.click('.set-save');
    await page.waitForSelector('.toast.t-bad:has-text("Gravur-Grenzwerte")');

    // Owners: a new business owner appears in the list and in the owner filter.
    await go(page, '#/einstellungen/eigentuemer', 'Eigentümer');
    await page.click('main .page-head button:has-text("Eigentümer")');
    await page.fill('#f_short', 'FA <b>');
    await page.fill('#f_name', 'Firma A');
    await page.check('#f_business');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('#sidebar .seg button:text-is("FA <b>")');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(3)'), ['–', 'ja (Anlagenverzeichnis)', 'ja (Anlagenverzeichnis)']);

    // DMS link: the form's values go into the settings' dms record.
    await go(page, '#/einstellungen/dms', 'DMS-Anbindung');
    await page.selectOption('#f_kind', 'paperless');
    await page.fill('#f_base_url', 'https://paperless.example');
    await page.fill('#f_token', 'geheim');
    await h.clearToasts(page);
    await page.click('.dms-save');
    await page.waitForSelector('.toast:has-text("Gespeichert.")');
    const dms = (await db(page)).settings.dms;
    assert.deepEqual([dms.kind, dms.base_url, dms.token], ['paperless', 'https://paperless.example', 'geheim']);

    // Settings library: export, a file that is no JSON, and the import of the export.
    await go(page, '#/einstellungen/sichern', 'Einstellungen sichern');
    const [exp] = await Promise.all([page.waitForEvent('download'), page.click('a:has-text("Exportieren")')]);
    const lib = Buffer.from(await (await exp.createReadStream()).toArray().then(c => Buffer.concat(c)));
    let [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('.lib-import')]);
    await chooser.setFiles({ name: 'kaputt.json', mimeType: 'application/json', buffer: Buffer.from('{kein json') });
    await page.waitForSelector('.toast.t-bad');
    assert.equal(await page.textContent('.toast.t-bad .toast-text'), 'Die Datei „kaputt.json“ ist keine gültige JSON-Datei und lässt sich nicht importieren.');
    [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('.lib-import')]);
    await chooser.setFiles({ name: 'zarvek.json', mimeType: 'application/json', buffer: lib });
    await page.waitForSelector('.toast:has-text("Einstellungen übernommen.")');

    // Backup: a status that cannot be read, then a conflict resolved from the server.
    status = { status: 404, body: '404 page not found' };
    await go(page, '#/einstellungen/backup', 'Backup und Sync');
    await page.waitForSelector('main p:text-is("Status nicht abrufbar.")');
    status = { json: { level: 'fehler', text: 'Konflikt', detail: 'Abweichender Stand', configured: true, url: 'https://backup.example:8790', has_token: true, has_passphrase: true, paused: false,
      conflict: { id: '20240501T100000Z-abcdef', at: '2024-05-01T10:00:00Z', host: 'laptop <b>', rev: 9, size: 100, base: '' } } };
    await page.evaluate(() => Z.render());
    await page.waitForSelector('.note-bad');
    assert.match(await page.textContent('.note-bad p'), /^Abweichender Stand: Auf dem Server liegt ein Stand von laptop <b> \(01\.05\.2024, \d\d:00\), der nicht auf diesem aufbaut\. Bitte auswählen, welcher gilt\.$/);
    assert.equal(await page.getAttribute('#f_token', 'placeholder'), 'gespeichert – leer lassen zum Behalten');
    await page.click('.bk-take');
    await page.waitForSelector('.modal h3:text-is("Serverstand übernehmen")');
    assert.deepEqual(posted.preview, { id: '20240501T100000Z-abcdef' });
    assert.match(await page.textContent('.modal-body'), /Dieser Stand enthält 3 Assets und 2 Marken .*Kämen hinzu \(1\): A-00009 Neu.*Außerdem geändert: Marken/s);
    await page.click('.modal-foot .btn-danger:text-is("Serverstand übernehmen")');
    await page.waitForSelector('.toast:has-text("Stand wiederhergestellt.")');
    await page.waitForFunction(() => location.hash === '#/uebersicht');
    assert.deepEqual(posted.restore, { mode: 'server', id: '20240501T100000Z-abcdef' });
    // The server form keeps stored secrets when left empty.
    await go(page, '#/einstellungen/backup', 'Backup und Sync');
    await page.check('#f_paused');
    await page.click('.bk-save');
    await page.waitForSelector('.toast:has-text("Gespeichert.")');
    assert.deepEqual(posted.config, { url: 'https://backup.example:8790', token: '', passphrase: '', insecure: false, paused: true });
    await page.click('.bk-versions');
    await page.click('[data-ver="v1"]');
    await page.waitForSelector('.modal h3:text-is("Älteren Stand wiederherstellen")');
    assert.equal(await page.textContent('.modal-foot .btn-danger'), 'Diesen Stand wiederherstellen');
    await page.click('.modal-foot .btn:text-is("Abbrechen")');

    // Encryption: different entries post nothing; set, then remove after the confirmation.
    let pwPosts = 0;
    page.on('request', r => { if (r.url().endsWith('/api/security/password')) pwPosts++; });
    await go(page, '#/einstellungen/programm', 'Programm und Sicherheit');
    assert.equal(await page.textContent('main .badge'), 'nicht verschlüsselt');
    await page.fill('#f_pw', 'Kennwort-123');
    await page.fill('#f_pw2', 'Kennwort-124');
    await page.click('.pw-set');
    await page.waitForSelector('.toast.t-bad:has-text("Die Passwörter stimmen nicht überein.")');
    await page.fill('#f_pw2', 'Kennwort-123');
    await page.click('.pw-set');
    await page.waitForSelector('.toast:has-text("Bestand ist verschlüsselt.")');
    await page.waitForSelector('main .badge:text-is("verschlüsselt")');
    await page.click('.pw-set');
    await page.click('.modal-foot .btn-danger:text-is("Entfernen")');
    await page.waitForSelector('.toast:has-text("Verschlüsselung entfernt.")');
    assert.equal(pwPosts, 2);

    // Quit: the page becomes the end screen and the program ends.
    await page.click('button:has-text("Zarvek beenden")');
    await page.waitForSelector('.screen-card .lead:text-is("Beendet. Das Fenster kann geschlossen werden.")');
    assert.equal((await z.exited).code, 0);
  }, {
    '**/api/backup/status': r => r.fulfill(status || { status: 404, body: '404 page not found' }),
    '**/api/backup/preview': answer('preview', { ok: true, assets: 3, tags: 2, diff: { assets_added: ['A-00009 Neu'], assets_removed: null, assets_changed: null, other: ['Marken'], changed_to: '2024-05-01T12:00:00+02:00' } }),
    '**/api/backup/restore': answer('restore', { ok: true }),
    '**/api/backup/config': answer('config', { ok: true }),
    '**/api/backup/versions': r => r.fulfill({ json: { ok: true, versions: [{ id: 'v1', at: '2024-04-01T10:00:00Z', host: 'pc', size: 2048, rev: 3, base: '' }] } }),
  });
});

// Starts "zarvek server" on a free loopback port with a fresh storage folder.
async function startBackupServer(token) {
  const net = require('node:net');
  const { spawn } = require('node:child_process');
  const port = await new Promise(res => { const s = net.createServer(); s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => res(p)); }); });
  const dir = h.tmpDir('zarvek-ablage-');
  const proc = spawn(process.env.ZARVEK_BIN, ['server', '--dir', dir, '--listen', '127.0.0.1:' + port],
    { stdio: ['ignore', 'pipe', 'pipe'], env: Object.assign({}, process.env, { ZARVEK_BACKUP_TOKEN: token }) });
  const exited = new Promise(res => proc.on('exit', res));
  await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('backup server did not start: ' + out)), 10000);
    proc.stdout.on('data', d => { out += d; if (out.includes('Zarvek-Backup-Server auf')) { clearTimeout(timer); resolve(); } });
    exited.then(() => { clearTimeout(timer); reject(new Error('backup server ended: ' + out)); });
  });
  return {
    url: 'http://127.0.0.1:' + port,
    async stop() { proc.kill('SIGTERM'); await exited; require('node:fs').rmSync(dir, { recursive: true, force: true }); },
  };
}

test('backup through the real server: set up, upload, versions, and a data set taken over on another drive', async () => {
  const token = 'ui-test-token-0123456789abcdef';
  const pass = 'geheimes-backup-1';
  const srv = await startBackupServer(token);
  const za = await h.startZarvek();
  const zb = await h.startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
  const ctx2 = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
  ctx.setDefaultTimeout(15000);
  ctx2.setDefaultTimeout(15000);
  try {
    const pa = await h.openShell(ctx, za);
    await h.op(pa, 'asset.save', { name: 'Notebook <b>', status: 'aktiv' });
    await pa.evaluate(() => Z.reload());
    await go(pa, '#/einstellungen/backup', 'Backup und Sync');
    assert.equal(await pa.isDisabled('.bk-now'), true, 'no upload before the server is set up');
    await pa.fill('#f_url', srv.url);
    await pa.fill('#f_token', token);
    await pa.fill('#f_passphrase', pass);
    await pa.click('.bk-test');
    await pa.waitForSelector('.toast:has-text("Verbindung zum Backup-Server in Ordnung.")');
    await pa.click('.bk-save');
    await pa.waitForSelector('.toast:has-text("Gespeichert.")');
    await pa.waitForFunction(() => { const b = document.querySelector('.bk-now'); return b && !b.disabled; });
    assert.equal(await pa.getAttribute('#f_passphrase', 'placeholder'), 'gespeichert – leer lassen zum Behalten');
    await pa.click('.bk-now');
    await pa.waitForSelector('.toast:has-text("Gesichert.")');
    await pa.click('.bk-versions');
    await pa.waitForSelector('.bk-vlist [data-ver]');
    await pa.click('.bk-vlist [data-ver]');
    await pa.waitForSelector('.modal h3:text-is("Älteren Stand wiederherstellen")');
    assert.match(await pa.textContent('.modal-body'), /Dieser Stand enthält 1 Asset und 0 Marken .*Keine Unterschiede zum aktuellen Stand\./s);
    await pa.click('.modal-foot .btn:text-is("Abbrechen")');
    h.assertClean(pa);

    const dbA = (await h.api(pa, 'GET', '/api/db')).json;

    // A second program on an empty drive finds the data set and takes it over. It has a
    // browser context of its own: cookies do not tell ports apart.
    const pb = await h.openShell(ctx2, zb);
    await go(pb, '#/einstellungen/backup', 'Backup und Sync');
    await pb.fill('#f_url', srv.url);
    await pb.fill('#f_token', token);
    await pb.fill('#f_passphrase', 'anderes-passwort-2');
    await pb.click('.bk-save');
    await pb.waitForFunction(() => { const b = document.querySelector('.bk-vaults'); return b && !b.disabled; });
    await pb.click('.bk-vaults');
    await pb.waitForSelector('.bk-vaultlist [data-vault]');
    await pb.click('.bk-vaultlist [data-vault]');
    await pb.fill('#f_vault_pass', pass);
    await pb.click('.modal-foot .btn-primary:text-is("Weiter")');
    await pb.waitForSelector('.modal h3:text-is("Bestand übernehmen")');
    assert.match(await pb.textContent('.modal-body'), /Kämen hinzu \(1\): A-00001 Notebook <b>/);
    await pb.click('.modal-foot .btn-danger:text-is("Diesen Stand wiederherstellen")');
    await pb.waitForSelector('.toast:has-text("Stand wiederhergestellt.")');
    await pb.waitForFunction(() => location.hash === '#/uebersicht');
    const dbB = (await h.api(pb, 'GET', '/api/db')).json;
    assert.equal(dbB.dataset_id, dbA.dataset_id);
    assert.deepEqual(dbB.assets.map(a => a.name), ['Notebook <b>']);
    h.assertClean(pb);
  } finally {
    await ctx.close();
    await ctx2.close();
    await za.stop();
    await zb.stop();
    await srv.stop();
  }
});

test('a count of one reads in the singular', async () => {
  // The answer of the document check, set before each check below.
  let check = null;
  await withShell(async page => {
    const d = await db(page);
    await h.op(page, 'settings.save', Object.assign({}, d.settings, { warranty_days: 1, bad_scan_limit: 1 }));
    const haus = await h.op(page, 'location.save', { name: 'Haus' });
    const laptop = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1, location_id: haus });
    await h.op(page, 'doc.save', { asset_id: laptop, kind: 'kauf', title: 'Rechnung', dms_id: '7', missing: true });
    await h.op(page, 'format.save', Object.assign({}, d.formats[0], { blanks: 1, blanks_min: 5 }));
    await h.op(page, 'set.save', { name: 'Büro', asset_ids: [laptop] });
    const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: [laptop] });
    await page.evaluate(() => Z.reload());
    const toastText = async text => page.waitForSelector(`.toast .toast-text:text-is(${JSON.stringify(text)})`);

    await go(page, '#/uebersicht', 'Übersicht');
    assert.match(await page.textContent('main'), /Nur noch 1 Rohling \(Mindestbestand 5\) – nachkaufen/);
    assert.ok((await texts(page, 'main .hl-line')).includes('1 Beleg existiert im DMS nicht mehr'));
    await go(page, '#/wartung/faellig', 'Fälligkeiten');
    assert.equal(await page.textContent('main .card:has(h2:text-is("Garantie und Gewährleistung")) > p'),
      'Hinweis 1 Tag vor Ablauf (Einstellungen › Erinnerungen).');
    // The document check's message, for one missing and for other counts.
    await go(page, '#/belege/defekt', 'Defekte Verweise');
    for (const [answer, message] of [
      [{ ok: true, checked: 1, missing: 1, errors: 0 }, '1 geprüft, 1 fehlt.'],
      [{ ok: true, checked: 3, missing: 2, errors: 0 }, '3 geprüft, 2 fehlen.'],
      [{ ok: true, checked: 1, missing: 0, errors: 1, last_error: 'DMS nicht erreichbar' }, '1 geprüft, 0 fehlen, 1 nicht abfragbar (DMS nicht erreichbar).'],
    ]) {
      check = answer;
      await h.clearToasts(page);
      await page.click('.dms-check');
      await toastText(message);
    }
    // The part lines of the set and pack list dialogs.
    for (const [hash, title, open, line] of [
      ['#/standorte/sets', 'Sets', 'main [data-set]', '1 Teil: Laptop'],
      ['#/standorte/packlisten?id=' + list, 'Reise', 'main .edit-list', '1 Einzelteil: Laptop'],
    ]) {
      await go(page, hash, title);
      await page.click(open);
      await page.waitForSelector('.modal .pick-names');
      assert.equal(await page.textContent('.modal .pick-names'), line);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }

    await go(page, '#/marken/vorrat', 'Vorrat erzeugen');
    await page.fill('#f_count', '1');
    await page.selectOption('#f_label_id', String(d.labels[0].id));
    await page.click('main [data-act="create"]');
    const one = await page.evaluate(() => Z.tagId(1));
    await toastText('1 Marke erzeugt (' + one + ' – ' + one + ').');
    await go(page, '#/marken/alle', 'Alle Marken');
    assert.match(await page.textContent('main .list-line'), / · 1 Marke insgesamt\./);
    await h.op(page, 'tag.badscan', { num: 1 });
    await page.evaluate(() => Z.reload());
    await go(page, '#/marke/1', 'Marke ' + one);
    assert.equal(await page.textContent('main .note-warn'), '1 fehlgeschlagener Scan – nachgravieren oder ersetzen.');

    await go(page, '#/inventur/neu?loc=' + haus, 'Inventur: Haus');
    assert.equal(await page.textContent('.inv-line'), '1 Asset erwartet (inkl. Unterorte und Behälter).');

    await go(page, '#/berichte/daten', 'Daten-Export und -Import');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('.csv-import')]);
    await chooser.setFiles({ name: 'liste.csv', mimeType: 'text/csv', buffer: Buffer.from('Bezeichnung\nImport A\n') });
    await toastText('1 Asset importiert.');

    // Nine open points on the start page: eight are listed, the line below names the one more.
    const today = await page.evaluate(() => Z.today());
    for (let n = await page.evaluate(() => Z.overviewHints().length); n < 9; n++) {
      await h.op(page, 'asset.save', { name: 'Garantie ' + n, owner_id: 1, warranty_end: today });
    }
    await page.evaluate(() => Z.reload());
    await go(page, '#/uebersicht', 'Übersicht');
    assert.equal(await page.evaluate(() => Z.overviewHints().length), 9);
    assert.equal(await page.textContent('main .more'), '+ 1 weiterer Hinweis');
  }, { '**/api/dms/check': r => r.fulfill({ json: check }) });
});

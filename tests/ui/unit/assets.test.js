// Pure parts of the asset views: full-text search, list filters, overview hints, the prefill
// from a connected drive, free tags and the drive order.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, sampleDB } = require('./load.js');

const plain = x => JSON.parse(JSON.stringify(x));

function loadAssets(db) {
  const ctx = load({ files: ['core.js', 'scan.js', 'layout.js', 'v-assets.js'] });
  ctx.Z.setDB(sampleDB(db));
  return ctx.Z;
}

const templates = [
  { id: 1, name: 'Laptop', fields: ['macs'], drive: false },
  { id: 2, name: 'USB-Stick', fields: ['capacity'], drive: true },
  { id: 3, name: 'SSD / Festplatte', fields: [], drive: true },
];

test('full-text search: every word somewhere in the asset, the licence key never', () => {
  const Z = loadAssets({
    owners: [{ id: 1, short: 'PRIV', name: 'Privat' }, { id: 2, short: 'AGS', name: 'Ashgrove' }],
    templates, labels: [{ id: 1, name: 'WORK' }],
    tags: [{ num: 42, label_id: 1, format_id: 1, status: 'zugewiesen' }],
    assignments: [{ id: 1, tag: 42, asset_id: 7, from: '2024-01-01', to: '' }],
    locations: [{ id: 1, name: 'Büro', parent_id: 0 }, { id: 2, name: 'Schrank', parent_id: 1 }],
    docs: [{ id: 1, asset_id: 8, kind: 'kauf', title: 'Rechnung Cyberport', dms_id: 'D-991' }],
    assets: [
      { id: 7, name: 'ThinkPad X1', maker: 'Lenovo', serial: 'PF-123', owner_id: 2, template_id: 1, location_id: 2,
        macs: ['AA:BB:CC:00:11:22'], license_key: 'GEHEIM-KEY', extra: { farbe: 'Schwarz' } },
      { id: 8, name: 'SanDisk Ultra', maker: 'SanDisk', owner_id: 1, template_id: 2, notes: 'Urlaubsfotos' },
    ],
  });
  const a7 = Z.ix.asset[7], a8 = Z.ix.asset[8];
  const cases = [
    ['', a7, true], ['  ', a8, true],
    ['lenovo x1', a7, true], ['lenovo sandisk', a7, false], ['LENOVO', a7, true],
    ['00042-2', a7, true], ['a-00007', a7, true], ['büro › schrank', a7, true], ['schrank', a8, false],
    ['ags', a7, true], ['laptop', a7, true], ['aa:bb:cc', a7, true], ['schwarz', a7, true],
    ['geheim', a7, false], ['cyberport', a8, true], ['d-991', a8, true], ['urlaubsfotos', a8, true],
  ];
  for (const [text, a, want] of cases) assert.equal(Z.matchAsset(a, text), want, text + ' / ' + a.name);
});

test('asset list filters: written-off assets, status, label, location, warranty, owner, order', () => {
  const today = new Date();
  const iso = d => d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
  const plus = n => { const d = new Date(today); d.setDate(d.getDate() + n); return iso(d); };
  const Z = loadAssets({
    settings: { warranty_days: 30 },
    owners: [{ id: 1, short: 'P', name: 'Privat' }, { id: 2, short: 'A', name: 'AGS' }],
    labels: [{ id: 1, name: 'WORK' }, { id: 2, name: 'PRIVAT' }],
    tags: [{ num: 1, label_id: 1, status: 'zugewiesen' }, { num: 2, label_id: 2, status: 'zugewiesen' }],
    assignments: [{ id: 1, tag: 1, asset_id: 1, to: '' }, { id: 2, tag: 2, asset_id: 2, to: '' }],
    locations: [{ id: 1, name: 'Haus' }, { id: 2, name: 'Keller', parent_id: 1 }, { id: 3, name: 'Auto' }],
    assets: [
      { id: 1, name: 'Zebra', status: 'aktiv', owner_id: 1, location_id: 2, warranty_end: plus(10) },
      { id: 2, name: 'Äpfel', status: 'aktiv', owner_id: 2, location_id: 3, warranty_end: plus(100) },
      { id: 3, name: 'Alt', status: 'defekt', owner_id: 1, location_id: 1, warranty_end: plus(-1) },
      { id: 4, name: 'Box', status: 'reparatur', owner_id: 1, template_id: 3 },
    ],
  });
  const names = q => Array.from(Z.filterAssets(q), a => a.name);
  assert.deepEqual(names({}), ['Äpfel', 'Box', 'Zebra'], 'written-off hidden, German order');
  assert.deepEqual(names({ off: '1' }), ['Alt', 'Äpfel', 'Box', 'Zebra']);
  assert.deepEqual(names({ status: 'defekt' }), ['Alt'], 'a written-off status filter shows them');
  assert.deepEqual(names({ label: '1' }), ['Zebra'], 'the label filter drops untagged assets');
  assert.deepEqual(names({ loc: '1', off: '1' }), ['Alt', 'Zebra'], 'a location includes the ones below it');
  assert.deepEqual(names({ tpl: '3' }), ['Box']);
  assert.deepEqual(names({ warranty: 'aktiv' }), ['Äpfel', 'Zebra']);
  assert.deepEqual(names({ warranty: 'bald' }), ['Zebra']);
  assert.deepEqual(names({ warranty: 'abgelaufen', off: '1' }), ['Alt']);
  assert.deepEqual(names({ tpl: '0', label: '', q: ' ' }), ['Äpfel', 'Box', 'Zebra'], '"0" and blanks filter nothing');
  Z.owner = 2;
  assert.deepEqual(names({}), ['Äpfel']);
});

test('overview hints in their order, with the owner filter where it applies', () => {
  let Z = loadAssets({});
  const t = Z.today();
  const db = {
    settings: { loan_grace_days: 0, warranty_days: 30, bad_scan_limit: 3 },
    owners: [{ id: 1, short: 'P', name: 'Privat' }, { id: 2, short: 'A', name: 'AGS' }],
    persons: [{ id: 1, name: 'Mia' }],
    labels: [{ id: 1, name: 'WORK' }],
    formats: [{ id: 1, name: 'Dogtag 35', blanks: 2, blanks_min: 5 }, { id: 2, name: 'Alt', blanks: 0, blanks_min: 5, archived: true }],
    tags: [
      { num: 5, label_id: 1, format_id: 1, status: 'abnahme', need_remove: true, need_wipe: true },
      { num: 6, label_id: 1, format_id: 1, status: 'zugewiesen', bad_scans: 3, engraved_at: '2024-01-01' },
      { num: 7, label_id: 1, format_id: 1, status: 'frei', bad_scans: 9 },
    ],
    assignments: [{ id: 1, tag: 5, asset_id: 9, to: '2024-01-01' }, { id: 2, tag: 5, asset_id: 3, to: '2024-02-01' },
      { id: 3, tag: 6, asset_id: 1, to: '' }],
    assets: [
      { id: 1, name: 'Laptop', status: 'verliehen', owner_id: 1 },
      { id: 2, name: 'SSD', status: 'aktiv', owner_id: 1, warranty_end: t },
      { id: 3, name: 'Stick', status: 'defekt', owner_id: 1 },
      { id: 4, name: 'Router', status: 'aktiv', owner_id: 2, warranty_end: Z.addDays(t, 1) },
    ],
    loans: [{ id: 1, asset_id: 1, person_id: 1, due: Z.addDays(t, -1) }, { id: 2, asset_id: 1, person_id: 1, due: Z.addDays(t, -3), returned: t }],
    health: [
      { asset_id: 2, at: '2024-01-01T10:00:00Z', status: 'kritisch' },
      { asset_id: 2, at: '2024-02-01T10:00:00Z', status: 'warnung', note: 'Reallocated 12' },
      { asset_id: 4, at: '2024-02-01T10:00:00Z', status: 'ok' },
    ],
    tasks: [{ id: 1, asset_id: 4, title: 'Firmware prüfen', months: 6, last_done: Z.addMonths(t, -7) }, { id: 2, asset_id: 2, title: 'Lüfter', months: 1 }],
    rmas: [{ id: 1, asset_id: 4, vendor: '', sent: '2024-03-05' }, { id: 2, asset_id: 2, vendor: 'X', sent: t, returned: t }],
    docs: [{ id: 1, asset_id: 2, missing: true }, { id: 2, asset_id: 4, missing: true }],
  };
  Z = loadAssets(db);
  Z.backup = { level: 'fehler', text: 'Sync fehlgeschlagen', detail: 'Server nicht erreichbar' };
  const hints = Z.overviewHints().map(h => [h.kind, h.badge, h.title, h.tag || '', h.line, h.href]);
  const due = Z.date(Z.addMonths(Z.addMonths(t, -7), 6));
  assert.deepEqual(plain(hints), [
    ['bad', 'Überfällig', 'Verleih: Laptop', '', 'Rückgabe seit 1 Tag offen · Mia', '#/verleih/aktuell'],
    ['warn', 'Warnung', 'SSD', '', 'Gesundheitswerte auffällig: Reallocated 12', '#/asset/2'],
    ['warn', 'Garantie', 'SSD', '', 'Garantie endet heute', '#/asset/2'],
    ['warn', 'Garantie', 'Router', '', 'Garantie endet in 1 Tag', '#/asset/4'],
    ['warn', 'Wartung', 'Router', '', 'Firmware prüfen fällig seit ' + due, '#/wartung/faellig'],
    ['warn', 'Wartung', 'SSD', '', 'Lüfter fällig', '#/wartung/faellig'],
    ['neutral', 'Offen', 'Stick 00005-9 abgeschrieben', '', 'Marke abnehmen und Datenlöschung bestätigen, dann Marke freigeben', '#/marke/5'],
    ['warn', 'Marke', '00006-7 schlecht lesbar', '', '3 fehlgeschlagene Scans – nachgravieren oder ersetzen', '#/marke/6'],
    ['warn', 'Rohlinge', 'Dogtag 35', '', 'Nur noch 2 Rohlinge (Mindestbestand 5) – nachkaufen', '#/bibliothek/formate'],
    ['neutral', 'RMA', 'Router', '', 'beim Hersteller seit 05.03.2024', '#/wartung/rma'],
    ['bad', 'Sync', 'Sync fehlgeschlagen', '', 'Server nicht erreichbar', '#/einstellungen/backup'],
    ['bad', 'Beleg', 'Defekte Verweise ins DMS', '', '2 Belege existieren im DMS nicht mehr', '#/belege/defekt'],
  ]);
  assert.equal(Z.overviewHints()[0].tag, undefined);
  assert.equal(Z.overviewHints()[7].tag, undefined);
  // With one day of grace the loan is not overdue yet; the owner filter drops the router's hints.
  Z.setDB(sampleDB(Object.assign({}, db, { rev: 2, settings: Object.assign({}, db.settings, { loan_grace_days: 1 }) })));
  Z.owner = 1;
  Z.backup = null;
  const titles = Z.overviewHints().map(h => h.badge + ':' + h.title);
  assert.deepEqual(plain(titles), ['Warnung:SSD', 'Garantie:SSD', 'Wartung:SSD', 'Offen:Stick 00005-9 abgeschrieben',
    'Marke:00006-7 schlecht lesbar', 'Rohlinge:Dogtag 35', 'Beleg:Defekte Verweise ins DMS']);
});

test('overview hints name a count of one in the singular and other counts in the plural', () => {
  // Each row: the count n, a database where n things of one kind are open, the badge of the
  // hint and the line it must show.
  const Z0 = loadAssets({});
  const t = Z0.today();
  const rows = n => [
    [{ loans: [{ id: 1, asset_id: 1, person_id: 1, due: Z0.addDays(t, -n) }] }, 'Überfällig',
      ['', 'Rückgabe seit 1 Tag offen · Mia', 'Rückgabe seit 2 Tagen offen · Mia'][n]],
    [{ assets: [{ id: 1, name: 'SSD', status: 'aktiv', owner_id: 1, warranty_end: Z0.addDays(t, n) }] }, 'Garantie',
      ['', 'Garantie endet in 1 Tag', 'Garantie endet in 2 Tagen'][n]],
    [{ tags: [{ num: 6, label_id: 1, format_id: 1, status: 'zugewiesen', bad_scans: n, engraved_at: '2024-01-01' }], settings: { bad_scan_limit: 1 } },
      'Marke', ['', '1 fehlgeschlagener Scan', '2 fehlgeschlagene Scans'][n] + ' – nachgravieren oder ersetzen'],
    [{ formats: [{ id: 1, name: 'Dogtag', blanks: n, blanks_min: 5 }] }, 'Rohlinge',
      ['', 'Nur noch 1 Rohling', 'Nur noch 2 Rohlinge'][n] + ' (Mindestbestand 5) – nachkaufen'],
    [{ docs: Array.from({ length: n }, (_, i) => ({ id: i + 1, asset_id: 1, missing: true })) }, 'Beleg',
      ['', '1 Beleg existiert im DMS nicht mehr', '2 Belege existieren im DMS nicht mehr'][n]],
  ];
  const got = [], want = [];
  for (const n of [1, 2]) {
    for (const [extra, badge, line] of rows(n)) {
      const db = Object.assign({
        persons: [{ id: 1, name: 'Mia' }], labels: [{ id: 1, name: 'WORK' }],
        assets: [{ id: 1, name: 'Laptop', status: 'aktiv', owner_id: 1 }],
      }, extra, { settings: Object.assign({ warranty_days: 30, bad_scan_limit: 3 }, extra.settings) });
      const Z = loadAssets(db);
      got.push(n + ' ' + badge + ': ' + Z.overviewHints().filter(x => x.badge === badge).map(x => x.line).join(' | '));
      want.push(n + ' ' + badge + ': ' + line);
    }
  }
  assert.deepEqual(got, want);
});

test('a new asset prefilled from a connected drive', () => {
  const Z = loadAssets({ templates });
  const stick = Z.assetFromDrive({ key: 'S1', vendor: 'SanDisk', model: 'Ultra Fit', serial: 'S1', size: 61865984000, bus: 'usb', removable: true, firmware: '1.00' });
  assert.deepEqual(plain(stick), {
    fields: { name: 'USB-Stick 61,9 GB', maker: 'SanDisk', model: 'Ultra Fit', serial: 'S1', drive_serial: 'S1', capacity: '61,9 GB', firmware: '1.00', template_id: 2 },
    note: 'Vorbelegt vom angeschlossenen Datenträger: SanDisk Ultra Fit, 61,9 GB, Seriennummer S1.',
  });
  const nvme = Z.assetFromDrive({ key: '/dev/nvme0n1', vendor: '', model: 'Samsung 980 PRO', serial: '', size: 1e12, bus: 'nvme' });
  assert.equal(nvme.fields.name, 'NVMe-SSD 1,0 TB');
  assert.equal(nvme.fields.maker, 'Samsung');
  assert.equal(nvme.fields.template_id, 3);
  assert.equal(nvme.note, 'Vorbelegt vom angeschlossenen Datenträger: Samsung 980 PRO, 1,0 TB, Seriennummer –.');
  // A large USB disk is no stick; without a fitting name the first drive template is taken.
  const big = Z.assetFromDrive({ vendor: 'WD', model: 'Elements', size: 2e12, bus: 'usb', removable: true });
  assert.equal(big.fields.name, 'Datenträger 2,0 TB');
  assert.equal(big.fields.template_id, 3);
  Z.setDB(sampleDB({ rev: 5, templates: [{ id: 4, name: 'Speicher', drive: true }] }));
  assert.equal(Z.assetFromDrive({ size: 8e9, bus: 'usb', removable: true }).fields.template_id, 4);
});

test('free tags skip locked labels; groups count badly scanning tags; drive order', () => {
  const Z = loadAssets({
    settings: { bad_scan_limit: 2 },
    labels: [{ id: 1, name: 'WORK' }, { id: 2, name: 'ALT', locked: true }],
    formats: [{ id: 1, name: 'Dogtag 35×19,5' }],
    tags: [
      { num: 3, label_id: 1, format_id: 1, status: 'frei', bad_scans: 2 },
      { num: 1, label_id: 1, format_id: 1, status: 'vorrat' },
      { num: 2, label_id: 2, format_id: 1, status: 'vorrat' },
      { num: 4, label_id: 1, format_id: 1, status: 'zugewiesen', bad_scans: 5 },
      { num: 5, label_id: 1, format_id: 1, status: 'zerstoert', bad_scans: 5 },
    ],
  });
  assert.deepEqual(Z.freeTags().map(t => t.num), [1, 3]);
  assert.deepEqual(plain(Z.freeTagGroups()), [
    { label_id: 2, format_id: 1, count: 1, bad: 0 },
    { label_id: 1, format_id: 1, count: 2, bad: 2 },
  ]);
  const order = Z.sortDrives([
    { key: 'sys', system: true }, { key: 'fixed' }, { key: 'usb', removable: true }, null, { key: 'sysusb', system: true, removable: true },
  ]).map(d => d.key);
  assert.deepEqual(order, ['usb', 'fixed', 'sysusb', 'sys']);
});

test('lists and hints read stored dates in another form as the days they mean', () => {
  const probe = loadAssets({});
  const dm = n => { const [y, m, d] = probe.addDays(probe.today(), n).split('-'); return Number(d) + '.' + Number(m) + '.' + y; };
  const Z = loadAssets({
    settings: { loan_grace_days: 0, warranty_days: 30 },
    persons: [{ id: 1, name: 'Mia' }],
    assets: [
      { id: 1, name: 'Laptop', status: 'verliehen', owner_id: 1, warranty_end: dm(400) },
      { id: 2, name: 'SSD', status: 'aktiv', owner_id: 1, warranty_end: dm(5) },
      { id: 3, name: 'Stick', status: 'aktiv', owner_id: 1, warranty_end: dm(-5) },
    ],
    loans: [{ id: 1, asset_id: 1, person_id: 1, due: dm(400) }, { id: 2, asset_id: 2, person_id: 1, due: dm(-2) }],
  });
  const hints = Z.overviewHints().map(h => [h.badge, h.title, h.line]);
  assert.deepEqual(plain(hints), [
    ['Überfällig', 'Verleih: SSD', 'Rückgabe seit 2 Tagen offen · Mia'],
    ['Garantie', 'SSD', 'Garantie endet in 5 Tagen'],
  ]);
  const names = q => plain(Z.filterAssets(q).map(a => a.name));
  assert.deepEqual([names({ warranty: 'aktiv' }), names({ warranty: 'bald' }), names({ warranty: 'abgelaufen' })],
    [['Laptop', 'SSD'], ['SSD'], ['Stick']]);
});

// The name order as a sort of the whole list gives it: German collation, equal names in the
// database's order.
function nameOrder(Z) {
  const list = Z.list('assets');
  const last = new Map();
  list.forEach((a, i) => { if (a) last.set(a.id, i); });
  return [...last.values()].sort((i, j) => Z.cmp(list[i].name, list[j].name) || i - j).map(i => list[i].id);
}

test('the name order follows every new copy: renamed, added, moved and removed assets', () => {
  const names = ['Laptop', 'ärger', 'Aal', 'zebra', 'Ärmel', 'a\u0308rger', 'Laptop', '10 Stück', '2 Stück', ''];
  const assets = names.map((name, i) => ({ id: i + 1, name, status: 'aktiv' }));
  const Z = loadAssets({ assets });
  assert.deepEqual(plain(Z.assetsByName().map(a => a.id)), nameOrder(Z));
  let db = plain(Z.db);
  const copies = [
    // One renamed to the front, one to the back.
    d => { d.assets[3].name = 'Aaa'; d.assets[2].name = 'zzz'; },
    // A new one with a name given before, one without a name.
    d => { d.assets.push({ id: 11, name: 'Laptop' }, { id: 12 }); },
    // Two of equal names change places in the list.
    d => { const a = d.assets[0]; d.assets[0] = d.assets[6]; d.assets[6] = a; },
    // One removed, one given twice (the later record counts).
    d => { d.assets.splice(4, 1); d.assets.push(Object.assign({}, d.assets[0], { name: 'Zweitschrift' })); },
    // The same copy again.
    () => {},
    // Many renamed at once.
    d => { for (let i = 0; i < 1500; i++) d.assets.push({ id: 100 + i, name: 'Gerät ' + (1500 - i) }); },
    d => { d.assets.forEach(a => { a.name = 'x ' + a.name; }); },
  ];
  for (const [k, change] of copies.entries()) {
    db = plain(db);
    change(db);
    db.rev = k + 2;
    Z.setDB(db);
    const got = Z.assetsByName();
    assert.deepEqual(plain(got.map(a => a.id)), nameOrder(Z), 'copy ' + (k + 2));
    // The records of the copy now held, not of an earlier one.
    for (const a of got) assert.equal(a, Z.ix.asset[a.id]);
  }
});

test('the name order sorted ahead while the page is idle equals the whole sort', async () => {
  const ctx = load({ files: ['core.js', 'scan.js', 'layout.js', 'v-assets.js'] });
  // The page's idle time, given at once.
  ctx.requestIdleCallback = cb => setTimeout(() => cb({ timeRemaining: () => 10 }), 0);
  const Z = ctx.Z;
  const assets = Array.from({ length: 5000 }, (_, i) => ({ id: i + 1, name: ['Laptop ', 'ärger ', 'Aal ', 'Zebra '][i % 4] + (i % 700) }));
  Z.setDB(sampleDB({ assets }));
  for (const until = Date.now() + 30000; !Z.ix.byName && Date.now() < until;) await new Promise(r => setTimeout(r, 5));
  assert.ok(Z.ix.byName, 'sorted while idle');
  assert.deepEqual(plain(Z.ix.byName.map(a => a.id)), nameOrder(Z));
});

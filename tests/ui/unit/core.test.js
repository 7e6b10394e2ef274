// Pure parts of the UI core: formats, route parsing, safe markup, the database copy and the
// lookup index, polling, and the view behind every menu entry.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, sampleDB } = require('./load.js');

const plain = x => JSON.parse(JSON.stringify(x));

test('display formats', () => {
  const { Z } = load();
  Z.setDB(sampleDB());
  const cases = [
    [Z.date('2024-03-05'), '05.03.2024'], [Z.date('2024-03-05T10:00:00+01:00'), '05.03.2024'],
    [Z.date(''), '–'], [Z.date(undefined), '–'], [Z.date('2024-03'), '2024-03'],
    [Z.money(0), '–'], [Z.money(''), '–'], [Z.money(1234.5), '1.234,50\u00a0€'],
    [Z.num(2.5), '2,5'], [Z.num(3), '3'], [Z.num(''), ''], [Z.num(null), ''], [Z.num(1.23456, 3), '1,235'],
    [Z.num(10, 1), '10'], [Z.num(-0.001), '0'],
    [Z.size(1500), '1,5 KB'], [Z.size(999), '999 B'], [Z.size(123456), '123 KB'], [Z.size(0), '0 B'],
    [Z.size(61865984000), '61,9 GB'], [Z.size(1e12), '1,0 TB'], [Z.size(5e15), '5000 TB'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  assert.equal(Z.parseNum(' 1 234,5 '), 1234.5);
  // A text that is no number, or only begins with one, is refused rather than read as 0 or cut.
  for (const text of ['2,5,7', 'abc', '-3.25mm']) assert.ok(Number.isNaN(Z.parseNum(text)), text);
  Z.setDB(sampleDB({ rev: 2, settings: { date_format: 'iso', currency: 'USD' } }));
  assert.equal(Z.date('2024-03-05'), '2024-03-05');
  assert.equal(Z.money(2), '2,00\u00a0$');
  // A currency setting that is no currency code still shows the amount.
  Z.setDB(sampleDB({ rev: 3, settings: { currency: 'Euro!' } }));
  assert.equal(Z.money(2), '2,00 Euro!');
});

test('a count of one takes the singular, every other count the plural', () => {
  const { Z } = load();
  const cases = [
    [0, 'Beleg existiert', 'Belege existieren', '0 Belege existieren'],
    [1, 'Beleg existiert', 'Belege existieren', '1 Beleg existiert'],
    [2, 'Beleg existiert', 'Belege existieren', '2 Belege existieren'],
    [1, 'Tag', 'Tage', '1 Tag'], [30, 'Tag', 'Tage', '30 Tage'], [-1, 'Tag', 'Tage', '-1 Tage'],
    [1, 'fehlt', 'fehlen', '1 fehlt'], [3, 'fehlt', 'fehlen', '3 fehlen'],
    [1, 'weiterer Hinweis', 'weitere Hinweise', '1 weiterer Hinweis'],
    [1.5, 'Jahr', 'Jahre', '1.5 Jahre'], ['1', 'Platz', 'Plätze', '1 Platz'],
  ];
  for (const [n, one, many, want] of cases) {
    assert.equal(Z.plural(n, one, many), want, String(n));
    assert.equal(Z.noun(n, one, many), want.slice(String(n).length + 1), String(n));
  }
});

// The cases are shared with the program's CSV import, which reads amounts by the same rule.
const typed = JSON.parse(require('node:fs').readFileSync(require('node:path').join(__dirname, '..', '..', 'data', 'typed-numbers.json'), 'utf8'));

test('numbers as Germans type them: thousands dots before the decimal comma, doubt refused', () => {
  const { Z } = load();
  assert.ok(typed.cases.length > 40);
  for (const [text, want] of typed.cases) {
    const r = Z.readNum(text);
    if (typeof want === 'number') assert.deepEqual([r.ok, r.unusual, r.value], [true, false, want], text);
    else if (typeof want === 'object') assert.deepEqual([r.ok, r.unusual, r.value], [true, true, want.unusual], text);
    else assert.deepEqual([r.ok, r.unusual, r.doubtful], [false, false, want === 'doubt'], text);
    assert.equal(Z.parseNum(text), r.ok ? r.value : NaN, text);
  }
  // Whole numbers: dots only as thousands separators, no decimals.
  const whole = [['1.000', 1000], ['12', 12], [' 1 000 ', 1000], ['-7', -7], ['', 0], ['12.345.678', 12345678],
    ['12,5', NaN], ['12,0', NaN], ['1.00', NaN], ['1.0000', NaN], ['0.500', NaN], ['abc', NaN], ['3 Stück', NaN],
    ['99999999999999999999', NaN]];
  for (const [text, want] of whole) assert.equal(Z.parseWhole(text), want, text);
});

test('a number field in doubt refuses the form with its own message, or keeps the text for a redraw', () => {
  const { Z } = load();
  const fields = [{ k: 'price', label: 'Kaufpreis (€)', type: 'number', dec: 2 }, { k: 'name', label: 'Name' }];
  const value = { price: '1.299', name: ' Laptop ' };
  const rootEl = { querySelector: sel => ({ '#f_price': { value: value.price }, '#f_name': { value: value.name } })[sel] || null };
  assert.throws(() => Z.read(rootEl, fields), { message: /^Kaufpreis \(€\): „1\.299“ ist nicht eindeutig/ });
  assert.deepEqual(plain(Z.read(rootEl, fields, { loose: true })), { price: '1.299', name: 'Laptop' });
  // Redrawn, the field shows the text as typed; a stored number in German form.
  assert.match(String(Z.field(fields[0], '1.299')), /value="1\.299"/);
  assert.match(String(Z.field(fields[0], 1299)), /value="1299"/);
  value.price = '1.299,00';
  assert.deepEqual(plain(Z.read(rootEl, fields)), { price: 1299, name: 'Laptop' });
});

test('calendar arithmetic at local noon', () => {
  const { Z } = load();
  assert.equal(Z.addDays('2024-02-28', 1), '2024-02-29');
  assert.equal(Z.addDays('2024-03-01', -1), '2024-02-29');
  assert.equal(Z.addMonths('2023-01-31', 1), '2023-03-03');
  assert.equal(Z.addMonths('2024-01-31', 1), '2024-03-02');
  assert.equal(Z.addMonths('2024-05-15', 12), '2025-05-15');
  const today = Z.today();
  assert.match(today, /^\d{4}-\d{2}-\d{2}$/);
  assert.equal(Z.daysUntil(today), 0);
  assert.equal(Z.daysUntil(Z.addDays(today, 10)), 10);
  assert.equal(Z.daysUntil(Z.addDays(today, -400)), -400);
  assert.equal(Z.dateTime('kein Datum'), 'kein Datum');
  assert.equal(Z.dateTime(''), '–');
  assert.match(Z.dateTime('2024-03-05T12:30:00'), /^05\.03\.2024, 12:30$/);
  assert.equal(Z.relTime('unlesbar'), 'unlesbar');
  const now = new Date();
  const hm = String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0');
  assert.equal(Z.relTime(now.toISOString()), 'heute, ' + hm);
});

test('a date within n days, tested as text for many records, agrees with Z.daysUntil', () => {
  const { Z } = load();
  const today = Z.today();
  const dates = ['', 'kein Datum', '31.12.2024', '2024-02-30', '2024-3-5', undefined, null, 42];
  for (let d = -40; d <= 40; d += 1) {
    const iso = Z.addDays(today, d);
    // The same day with a time, and without leading zeros (read by the slow way).
    dates.push(iso, iso + 'T23:59:00+02:00', iso.replace(/-0/g, '-'));
  }
  for (const n of [-3, -2.5, 0, 1, 2.5, 30, '7']) {
    const within = Z.withinDays(n);
    for (const x of dates) assert.equal(within(x), Z.daysUntil(x) <= n, n + ' / ' + x);
  }
});

test('counters follow a new copy of the database and the change of day', () => {
  const { Z } = load();
  const today = Z.today();
  Z.setDB(sampleDB({ settings: { loan_grace_days: 0, warranty_days: 3 },
    assets: [{ id: 1, name: 'A', status: 'aktiv', warranty_end: Z.addDays(today, 5) }],
    loans: [{ id: 1, asset_id: 1, due: Z.addDays(today, 1), returned: '' }] }));
  assert.deepEqual([Z.counters().verleih, Z.counters().wartung], [0, 0]);
  // Two days on, the loan is overdue and the warranty ends within three days.
  Z.today = () => Z.addDays(today, 2);
  assert.deepEqual([Z.counters().verleih, Z.counters().wartung], [1, 1]);
  // The loan returned in a new copy of the same revision (a reload).
  Z.setDB(Object.assign(plain(Z.db), { loans: [{ id: 1, asset_id: 1, due: Z.addDays(today, 1), returned: today }] }));
  assert.deepEqual([Z.counters().verleih, Z.counters().wartung], [0, 1]);
});

test('route parsing', () => {
  const { Z } = load();
  const r = s => plain(Z.parseRouteText(s));
  assert.deepEqual(r(''), { path: [], query: {} });
  assert.deepEqual(r('#/'), { path: [], query: {} });
  assert.deepEqual(r('#/uebersicht'), { path: ['uebersicht'], query: {} });
  assert.deepEqual(r('#/asset/12/bearbeiten'), { path: ['asset', '12', 'bearbeiten'], query: {} });
  assert.deepEqual(r('#/assets/alle?q=Laptop&status=aktiv'), { path: ['assets', 'alle'], query: { q: 'Laptop', status: 'aktiv' } });
  assert.deepEqual(r('#/assets/alle?q=' + encodeURIComponent('a&b=c')), { path: ['assets', 'alle'], query: { q: 'a&b=c' } });
  assert.deepEqual(r('#/x?flag&&k=v=w'), { path: ['x'], query: { flag: '', k: 'v=w' } });
  // A broken escape is kept as it stands instead of failing the render.
  assert.deepEqual(r('#/assets/alle?q=100%'), { path: ['assets', 'alle'], query: { q: '100%' } });
});

test('markup from outside is escaped unless the code built it', () => {
  const { Z } = load();
  const evil = '<img src=x onerror=alert(1)>"\'&';
  assert.equal(Z.esc(evil), '&lt;img src=x onerror=alert(1)&gt;&quot;&#39;&amp;');
  assert.equal(Z.esc(null), '');
  assert.equal(Z.toHTML(evil), Z.esc(evil));
  assert.equal(Z.toHTML(Z.raw('<b>x</b>')), '<b>x</b>');
  assert.equal(Z.toHTML(['<', Z.raw('<i>'), 1, false, null]), '&lt;<i>1');
  assert.equal(String(Z.html`<p title="${evil}">${evil}${Z.badge('ok')}</p>`),
    '<p title="' + Z.esc(evil) + '">' + Z.esc(evil) + '<span class="badge b-neutral">ok</span></p>');
  // Joining trusted markup with "+" gives a plain string, which is escaped again.
  assert.equal(Z.toHTML('' + Z.raw('<b>')), '&lt;b&gt;');
  // Renderers escape their text.
  assert.equal(String(Z.badge(evil, 'bad')), '<span class="badge b-bad">' + Z.esc(evil) + '</span>');
  assert.equal(String(Z.chip('<x>')), '<span class="chip mono">&lt;x&gt;</span>');
  assert.ok(!String(Z.statusBadge('<script>')).includes('<script>'));
  const t = String(Z.table([{ t: '<h>', f: r => r.name }, { t: 'B', f: r => Z.raw('<b>fix</b>') }], [{ name: evil }], { href: () => '#/x"y' }));
  assert.ok(!t.includes('<img'));
  assert.ok(t.includes('&lt;h&gt;') && t.includes('<b>fix</b>') && t.includes('data-href="#/x&quot;y"'));
  assert.equal(String(Z.table([], [], { empty: '<leer>' })), '<p class="empty">&lt;leer&gt;</p>');
  const f = String(Z.field({ k: 'name', label: '<L>', hint: '<H>', ph: '"p' }, '"><script>'));
  assert.ok(!f.includes('<script>') && !f.includes('<L>') && !f.includes('<H>'));
  const sel = String(Z.field({ k: 'x', type: 'select', options: [[1, '<a>'], [2, 'b']] }, 2));
  assert.ok(sel.includes('<option value="1">&lt;a&gt;</option>') && sel.includes('<option value="2" selected>b</option>'));
  // Event handler attributes are never taken from a field description.
  assert.ok(!String(Z.field({ k: 'y', attrs: { onclick: 'x()', min: '1"' } }, '')).includes('onclick'));
  assert.ok(String(Z.field({ k: 'y', attrs: { min: '1"' } }, '')).includes('min="1&quot;"'));
});

test('links accept only http and https addresses', () => {
  const { Z } = load();
  for (const u of ['https://dms.example.org/doc/1', 'http://10.0.0.5:8000/x?a=1&b=2', ' HTTPS://X.DE ']) {
    assert.equal(Z.safeUrl(u), u.trim(), u);
  }
  for (const u of ['javascript:alert(1)', 'JaVaScRiPt:alert(1)', 'data:text/html,x', 'file:///etc/passwd',
    '//evil.example', '/api/file/1', 'https:', 'http//x', '', null, 42, ' javascript:x']) {
    assert.equal(Z.safeUrl(u), '', String(u));
  }
  assert.equal(String(Z.extLink('javascript:alert(1)', 'DMS')), '<span class="">DMS</span>');
  assert.equal(String(Z.extLink('https://x.de/a?b="c"', '<T>')),
    '<a class="" href="https://x.de/a?b=&quot;c&quot;" target="_blank" rel="noopener noreferrer">&lt;T&gt;</a>');
});

function reply(obj, delay) {
  return new Promise(res => setTimeout(() => res({ status: 200, ok: true, json: async () => obj, text: async () => JSON.stringify(obj) }), delay));
}

test('an operation reply older than the copy held never replaces it', async () => {
  const replies = [];
  const { Z } = load({ fetch: () => replies.shift()() });
  Z.setDB(sampleDB({ rev: 1 }));
  // The first operation's reply (rev 2) arrives after the second one's (rev 3).
  replies.push(() => reply({ ok: true, rev: 2, result: 'a', db: sampleDB({ rev: 2, assets: [{ id: 1, name: 'alt' }] }) }, 40));
  replies.push(() => reply({ ok: true, rev: 3, result: 'b', db: sampleDB({ rev: 3, assets: [{ id: 1, name: 'neu' }] }) }, 5));
  const [ra, rb] = await Promise.all([Z.api('asset.save', {}), Z.api('asset.save', {})]);
  assert.equal(ra, 'a');
  assert.equal(rb, 'b');
  assert.equal(Z.db.rev, 3);
  assert.equal(Z.ix.asset[1].name, 'neu');
  // An equal or newer revision is taken (a reload after a restore carries a higher one).
  assert.equal(Z.setDB(sampleDB({ rev: 3 })), true);
  assert.equal(Z.setDB(sampleDB({ rev: 2 })), false);
  assert.equal(Z.setDB(sampleDB({ rev: 10 })), true);
});

test('saving an edited record keeps what another window saved meanwhile', async () => {
  // The program's side: its database, the revision the ping reports, the posted operations.
  const asset = { id: 7, name: 'Laptop', dealer: 'A', notes: '', price: 10, macs: [], extra: { k: '1' }, updated: 't1' };
  let server = sampleDB({ rev: 5, assets: [asset] });
  const posted = [];
  let pingRev = true, down = false;
  const { Z } = load({ fetch: async (url, init) => {
    if (down) throw new TypeError('Failed to fetch');
    if (url === '/api/ping') return { status: 200, ok: true, json: async () => (pingRev ? { ok: true, rev: server.rev } : { ok: true }), text: async () => JSON.stringify((pingRev ? { ok: true, rev: server.rev } : { ok: true })) };
    if (url === '/api/db') return { status: 200, ok: true, json: async () => plain(server), text: async () => JSON.stringify(plain(server)) };
    const body = JSON.parse(init.body);
    posted.push(body.data);
    server = Object.assign(plain(server), { rev: server.rev + 1, assets: [Object.assign({}, body.data, { updated: 't' + (server.rev + 1) })] });
    return { status: 200, ok: true, json: async () => ({ ok: true, result: 7, rev: server.rev, db: plain(server) }), text: async () => JSON.stringify(({ ok: true, result: 7, rev: server.rev, db: plain(server) })) };
  } });
  Z.setDB(plain(server));
  const labels = { dealer: 'Händler', notes: 'Notizen' };
  // This window opened the form at revision 5; another saved new notes at revision 6.
  const base = plain(asset);
  server = Object.assign(plain(server), { rev: 6, assets: [Object.assign(plain(asset), { notes: 'von A', extra: { k: '1', j: '2' }, updated: 't6' })] });
  assert.equal(await Z.saveRecord('asset.save', 'assets', base, Object.assign(plain(base), { dealer: 'B' }), labels), 7);
  assert.deepEqual(plain(posted.pop()), Object.assign(plain(asset), { dealer: 'B', notes: 'von A', extra: { k: '1', j: '2' }, updated: 't6' }));
  assert.equal(Z.db.rev, 7);

  // Both changed the notes: nothing is posted, the message names the field and the value there.
  const base2 = plain(Z.ix.asset[7]);
  server = Object.assign(plain(server), { rev: 8, assets: [Object.assign(plain(server.assets[0]), { notes: 'von A, neu', price: 20 })] });
  pingRev = false;  // an answer without revision loads the database all the same
  const edit = Object.assign(plain(base2), { notes: 'von B' });
  await assert.rejects(Z.saveRecord('asset.save', 'assets', base2, edit, labels),
    { message: /Notizen \(„von A, neu“\).*erneutes Speichern übernimmt die Eingabe aus diesem Fenster/ });
  assert.equal(posted.length, 0);
  assert.equal(Z.db.rev, 8);
  // Saving again keeps this window's notes on purpose and the other's price.
  await Z.saveRecord('asset.save', 'assets', base2, edit, labels);
  assert.deepEqual([posted[0].notes, posted[0].price, posted[0].dealer], ['von B', 20, 'B']);
  // A new record is posted as it is, without asking first.
  const asked = posted.length;
  await Z.saveRecord('asset.save', 'assets', null, { id: 0, name: 'Neu' });
  assert.deepEqual(plain(posted[asked]), { id: 0, name: 'Neu' });
  // A program that no longer answers stops the save with the German message.
  down = true;
  await assert.rejects(Z.saveRecord('asset.save', 'assets', base2, edit, labels), { message: 'Keine Antwort vom Programm.' });
});

test('a failed operation leaves the copy and throws the server text', async () => {
  let next;
  const { Z } = load({ fetch: async () => next });
  Z.setDB(sampleDB({ rev: 5, assets: [{ id: 1, name: 'A' }] }));
  next = { status: 400, ok: false, json: async () => ({ ok: false, error: 'Die Marke ist gesperrt.' }), text: async () => JSON.stringify(({ ok: false, error: 'Die Marke ist gesperrt.' })) };
  await assert.rejects(Z.api('tag.destroy', { num: 1 }), { message: 'Die Marke ist gesperrt.' });
  assert.equal(Z.db.rev, 5);
  next = { status: 200, ok: true, json: async () => { throw new SyntaxError('x'); }, text: async () => 'kein JSON' };
  await assert.rejects(Z.api('x', {}), { message: 'Keine Antwort vom Programm.' });
  next = { status: 400, ok: false, json: async () => ({ ok: false }), text: async () => JSON.stringify(({ ok: false })) };
  await assert.rejects(Z.api('x', {}), { message: 'Fehler' });
  await assert.rejects(Z.get('/api/x'), { message: 'Fehler 400' });
  next = { status: 404, ok: false, json: async () => { throw new SyntaxError('x'); }, text: async () => 'kein JSON' };
  await assert.rejects(Z.get('/api/backup/status'), { message: 'Keine Antwort vom Programm.' });
  next = { status: 200, ok: true, json: async () => ({ ok: false, error: 'nein' }), text: async () => JSON.stringify(({ ok: false, error: 'nein' })) };
  await assert.rejects(Z.post('/api/x', {}), { message: 'nein' });
  next = { status: 200, ok: true, json: async () => ({ ok: false }), text: async () => JSON.stringify(({ ok: false })) };
  await assert.rejects(Z.upload({ name: 'a.txt' }), { message: 'Upload fehlgeschlagen.' });
  assert.equal(Z.db.rev, 5);
});

test('lookup index and data helpers', () => {
  const { Z } = load();
  Z.setDB(sampleDB({
    owners: [{ id: 1, short: 'PRIV', name: 'Privat' }, { id: 2, short: 'AGS', name: 'AGS GmbH' }],
    templates: [{ id: 1, name: 'SSD', drive: true }],
    assets: [
      { id: 1, name: 'Laptop', owner_id: 1, price: 1000, purchase_date: Z.today(), status: 'aktiv' },
      { id: 2, name: 'SSD', owner_id: 2, parent_id: 1, template_id: 1, status: 'aktiv' },
      { id: 3, name: 'Alt', owner_id: 1, parent_id: 1, price: 100, purchase_date: '2020-01-01', status: 'verkauft', status_date: '2022-01-01' },
    ],
    tags: [{ num: 42, status: 'zugewiesen', format_id: 1 }, { num: 7, status: 'vorrat', format_id: 1 },
      { num: 8, status: 'zerstoert', format_id: 1 }, { num: 9, status: 'vorrat', format_id: 1, engraved_at: '2024-01-01' }],
    assignments: [{ id: 1, tag: 7, asset_id: 1, from: '2020-01-01', to: '2021-01-01' }, { id: 2, tag: 42, asset_id: 1, from: '2021-01-01', to: '' }],
    locations: [{ id: 1, name: 'Büro', parent_id: 0 }, { id: 2, name: 'Schrank', parent_id: 1, container: true }, { id: 3, name: 'Fach', parent_id: 2 }, { id: 4, name: 'Archiv', parent_id: 0 }],
    events: [{ id: 1, asset_id: 1, cost: 50 }, { id: 2, asset_id: 1, cost: 20, corrected: 3 }, { id: 3, asset_id: 1, cost: 5, corrects: 2 }],
    compat: [{ id: 1, asset_id: 1, cost: 30 }, { id: 2, asset_id: 2, cost: 99 }],
    docs: [{ id: 1, asset_id: 1, kind: 'kauf' }],
    formats: [{ id: 1, name: 'Rund 30', geo: { shape: 'circle', w: 30, h: 20 }, fixture_id: 0 },
      { id: 2, name: 'Rechteck', geo: { shape: 'rect', w: 40, h: 20 }, fixture_id: 1 }],
    fixtures: [{ id: 1, geo: { work_w: 200, work_h: 100, gap: 5, margin: 10, cols: 3, rows: 0 } }],
  }));
  assert.equal(Z.tagOf(1), 42);
  assert.equal(Z.tagOf(2), 0);
  assert.equal(Z.ix.assetOfTag[42], 1);
  assert.equal(Z.ix.assetOfTag[7], undefined);
  assert.deepEqual(plain(Z.ix.children[1].map(a => a.id)), [2, 3]);
  assert.equal(Z.assetName(99), '–');
  assert.equal(Z.ownerShort(2), 'AGS');
  assert.equal(Z.locPath(3), 'Büro › Schrank › Fach');
  assert.equal(Z.locPath(3, ' → '), 'Büro → Schrank → Fach');
  assert.equal(Z.locPath(99), '–');
  assert.deepEqual([...Z.locDescendants(1)].sort(), [1, 2, 3]);
  assert.equal(Z.isDrive(Z.ix.asset[2]), true);
  assert.equal(Z.isDrive(Z.ix.asset[1]), false);
  assert.equal(Z.hasPurchaseDoc(1), true);
  assert.equal(Z.writtenOff('verkauft'), true);
  assert.equal(Z.writtenOff('reparatur'), false);
  const c = Z.costs(Z.ix.asset[1]);
  assert.equal(c.repairs, 55);
  assert.equal(c.acc, 30);
  assert.equal(c.total, 1085);
  assert.equal(c.years, 1 / 12);
  assert.equal(c.perYear, 1085 * 12);
  const old = Z.costs(Z.ix.asset[3]);
  assert.ok(Math.abs(old.years - 731 / 365.25) < 1e-9, String(old.years));
  assert.equal(Z.costs({ price: 5 }).years, 0);
  assert.equal(Z.costs({ price: 5 }).perYear, 0);
  assert.deepEqual(plain(Z.queue(1).map(t => t.num)), [7, 42]);
  // Circle 30 on the default fixture: floor((150 - 16 + 6) / 36) = 3 per side.
  assert.equal(Z.slotsOf(1), 9);
  // Three columns as set; rows floor((100 - 20 + 5) / 25) = 3.
  assert.equal(Z.slotsOf(2), 9);
  assert.equal(Z.slotsOf(99), 0);
  // At most 100 per side, given or fitted, as the fixture sheets the program writes.
  const fx2 = Z.ix.fixture[Z.ix.format[2].fixture_id].geo;
  Object.assign(fx2, { cols: 1000 });
  assert.equal(Z.slotsOf(2), 300);
  Object.assign(fx2, { cols: 3, work_h: 1e6 });
  assert.equal(Z.slotsOf(2), 300);
  Object.assign(fx2, { work_h: 100 });
  assert.equal(Z.slotsOf(2), 9);
  assert.deepEqual(plain(Z.assetOptions(a => !Z.writtenOff(a.status))),
    [[0, '– keins –'], [1, 'Laptop · 00042-2 (A-00001)'], [2, 'SSD (A-00002)']]);
  assert.deepEqual(plain(Z.locationOptions()),
    [[0, '– kein Standort –'], [4, 'Archiv'], [1, 'Büro'], [2, '\u2003Schrank ▣'], [3, '\u2003\u2003Fach']]);
  Z.owner = 2;
  assert.equal(Z.ownerOk(Z.ix.asset[1]), false);
  assert.equal(Z.ownerFilterText(), 'Ansicht: AGS GmbH');
  Z.owner = 0;
  assert.equal(Z.ownerOk(Z.ix.asset[1]), true);
  assert.equal(Z.ownerFilterText(), 'Ansicht: alle Eigentümer');
});

test('counters of open items', () => {
  const { Z } = load();
  const today = Z.today();
  const yesterday = Z.addDays(today, -1);
  Z.setDB(sampleDB({
    settings: { loan_grace_days: 0, warranty_days: 0 },
    assets: [{ id: 1, name: 'A', status: 'aktiv', warranty_end: today }, { id: 2, name: 'B', status: 'defekt', warranty_end: today },
      { id: 3, name: 'C', status: 'aktiv' }],
    loans: [{ id: 1, asset_id: 1, due: yesterday, returned: '' }, { id: 2, asset_id: 1, due: yesterday, returned: today },
      { id: 3, asset_id: 3, due: '', returned: '' }],
    tasks: [{ id: 1, asset_id: 1, months: 6, last_done: '' }, { id: 2, asset_id: 3, months: 1, last_done: Z.addMonths(today, -1) },
      { id: 3, asset_id: 3, months: 12, last_done: today }, { id: 4, asset_id: 2, months: 1, last_done: '' }],
    health: [{ asset_id: 1, at: '2024-01-01T00:00:00Z', status: 'kritisch' }, { asset_id: 1, at: '2024-02-01T00:00:00Z', status: 'ok' },
      { asset_id: 3, at: '2024-01-01T00:00:00Z', status: 'warnung' }, { asset_id: 2, at: '2024-01-01T00:00:00Z', status: 'kritisch' }],
    docs: [{ id: 1, asset_id: 1, missing: true }, { id: 2, asset_id: 1 }],
    formats: [{ id: 1, geo: {} }],
    tags: [{ num: 1, format_id: 1, status: 'vorrat' }, { num: 2, format_id: 1, status: 'vorrat', engraved_at: today }],
  }));
  assert.deepEqual(plain(Z.counters()), { marken: 1, verleih: 1, wartung: 3, datentraeger: 1, belege: 1 });
  Z.setDB(Object.assign(plain(Z.db), { rev: 2, settings: { loan_grace_days: 1, warranty_days: 0 } }));
  assert.equal(Z.counters().verleih, 0);
});

test('scan routing: tag of a container, tag of an asset, free tag, unknown tag, search', () => {
  const { Z } = load();
  const went = [], toasts = [];
  Z.go = h => went.push(h);
  Z.toast = (t, k) => toasts.push([t, k]);
  Z.setDB(sampleDB({
    tags: [{ num: 42 }, { num: 7 }, { num: 4 }],
    assets: [{ id: 1, name: 'Kiste' }, { id: 2, name: 'Laptop' }],
    assignments: [{ id: 1, tag: 42, asset_id: 1, to: '' }, { id: 2, tag: 7, asset_id: 2, to: '' }],
    locations: [{ id: 5, name: 'Kiste', asset_id: 1, container: true }],
  }));
  Z.handleScan('KRV00042-2');
  Z.handleScan(' 00007-5 ');
  Z.handleScan('4-2');
  Z.handleScan('12345-5');
  Z.handleScan('00042-3');
  Z.handleScan('Laptop 2');
  Z.handleScan('a&b=c');
  Z.handleScan('   ');
  assert.deepEqual(went, ['#/standorte/behaelter?id=5', '#/asset/2', '#/marke/4', '#/assets/alle?q=Laptop%202', '#/assets/alle?q=a%26b%3Dc']);
  assert.deepEqual(toasts, [['Die Marke 12345-5 ist nicht im Bestand.', 'warn'],
    ['Prüfziffer passt nicht: 00042-3 – Zahlendreher oder Tippfehler?', 'bad']]);
});

test('camera choice: stored camera first, then a back camera, then the first', () => {
  const { Z } = load();
  const devs = [{ deviceId: 'a', label: 'Front' }, { deviceId: 'b', label: 'Kamera Rückseite' }, { deviceId: 'c', label: 'USB' }];
  assert.equal(Z.pickCamera(devs, 'c').deviceId, 'c');
  assert.equal(Z.pickCamera(devs, 'weg').deviceId, 'b');
  assert.equal(Z.pickCamera(devs, null).deviceId, 'b');
  assert.equal(Z.pickCamera([{ deviceId: 'x', label: 'Environment Cam' }, { deviceId: 'y', label: 'BACK' }], null).deviceId, 'x');
  assert.equal(Z.pickCamera([{ deviceId: 'x', label: '' }, { deviceId: 'y', label: '' }], null).deviceId, 'x');
  assert.equal(Z.pickCamera([], 'a'), null);
  // Preferences swallow storage failures.
  Z.pref.set('zarvek.camera', 'c');
  assert.equal(Z.pref.get('zarvek.camera'), 'c');
});

test('drive polling: nothing asked while detection is off, no toast for drives present at start', async () => {
  const asked = [];
  // The watcher answers an empty list until a listing ran: the refresh route lists at once.
  let listed = false, error = '';
  let drives = [{ key: 'a', serial: 'S', size: 1 }];
  const { Z } = load({ fetch: async url => {
    asked.push(url);
    if (url === '/api/drives/refresh') listed = !error;
    const body = url === '/api/drives' ? { drives: listed ? drives : [], error } : { ok: true };
    return { status: 200, ok: true, json: async () => body, text: async () => JSON.stringify(body) };
  } });
  const toasts = [];
  Z.toast = t => toasts.push(t);
  Z.setDB(sampleDB({ settings: { detect_drives: false } }));
  await Z.pollDrives();
  assert.deepEqual(asked, []);
  Z.setDB(sampleDB({ rev: 2, settings: { detect_drives: true } }));
  // A failed listing fills no known set; the next tick lists again.
  error = 'lsblk fehlt';
  await Z.pollDrives();
  assert.equal(Z.knownDrives, null);
  error = '';
  await Z.pollDrives();
  assert.deepEqual(asked, ['/api/drives/refresh', '/api/drives', '/api/drives/refresh', '/api/drives']);
  assert.deepEqual([...Z.knownDrives], ['a']);
  assert.deepEqual(toasts, []);
  drives = drives.concat([{ key: 'b', vendor: 'WD', model: '', size: 2e9 }]);
  await Z.pollDrives();
  await Z.pollDrives();
  assert.deepEqual(asked.slice(4), ['/api/drives', '/api/drives']);
  assert.deepEqual(toasts, ['Neuer Datenträger: WD, 2,0 GB']);
});

test('polling failures change nothing: a missing route, a server error, no answer', async () => {
  for (const answer of [
    async () => ({ status: 404, ok: false, json: async () => ({ ok: false, error: 'nicht gefunden' }), text: async () => JSON.stringify({ ok: false, error: 'nicht gefunden' }) }),
    async () => ({ status: 500, ok: false, json: async () => { throw new SyntaxError('kein JSON'); }, text: async () => 'kein JSON' }),
    async () => { throw new TypeError('Failed to fetch'); },
  ]) {
    const asked = [];
    const { Z } = load({ fetch: async url => { asked.push(url); return answer(); } });
    const toasts = [];
    Z.toast = t => toasts.push(t);
    Z.setDB(sampleDB({ settings: { detect_drives: true } }));
    await Z.pollBackup();
    await Z.pollDrives();
    await Z.pollDrives();
    assert.deepEqual(asked, ['/api/backup/status', '/api/drives/refresh', '/api/drives/refresh']);
    assert.equal(Z.backup, null);
    assert.equal(Z.drives, null);
    assert.equal(Z.knownDrives, null);
    assert.deepEqual(toasts, []);
  }
});

test('every entry of the menu leads to a view of its own', () => {
  const { Z } = load({ files: ['core.js', 'scan.js', 'layout.js', 'v-assets.js', 'v-tags.js', 'v-foto.js', 'v-places.js', 'v-more.js'] });
  const keys = Z.MENU.flatMap(c => (c.subs.length ? c.subs.map(s => c.id + '/' + s[0]) : [c.id]));
  assert.equal(keys.length, 53);
  assert.deepEqual(plain(keys.filter(k => typeof Z.views[k] !== 'function')), []);
  for (const k of ['asset/:id', 'marke/:id', 'format/:id']) assert.equal(typeof Z.views[k], 'function', k);
});

test('typed dates: the forms the CSV import reads, only days the calendar has', () => {
  const { Z } = load();
  const good = [['09.03.2024', '2024-03-09'], ['9.3.2024', '2024-03-09'], ['05.03.24', '2024-03-05'], ['5.3.24', '2024-03-05'],
    ['29.02.2024', '2024-02-29'], ['2024-03-09', '2024-03-09'], [' 2000-02-29 ', '2000-02-29'],
    ['15.06.98', '1998-06-15'], ['1.1.99', '1999-01-01'], ['31.12.29', '2029-12-31'], ['01.01.30', '1930-01-01'],
    ['29.02.00', '2000-02-29']];
  for (const [text, want] of good) assert.equal(Z.isoDate(text), want, text);
  for (const text of ['ab.cd.efgh', '31.02.2024', '29.02.2023', '2024-02-31', '2023-13-45', '32.1.2024', '1.13.2024',
    '1.1.124', '1.1.02024', '01.01.2024x', '1..2024', '01.01.', '2024-3-9', '123.1.2024', '1.1.2024.1', '1900-02-29',
    '29.02.30', '']) {
    assert.equal(Z.isoDate(text), null, text);
  }
  assert.ok(Z.validDate('2024-02-29') && !Z.validDate('2024-02-30') && !Z.validDate('29.02.2024'));
});

// A date input as the browser holds it: its value, what it was drawn with, and whether its parts
// can be read as a date (one part cleared, or a day the month lacks, cannot).
function dateInput(value, drawn, badInput) {
  const attrs = { 'data-orig': JSON.stringify(drawn) };
  return {
    value, defaultValue: drawn, validity: { badInput },
    getAttribute: k => (k in attrs ? attrs[k] : null), hasAttribute: k => k in attrs,
  };
}

test('a date field the browser cannot read refuses the form; one emptied on purpose reads empty', () => {
  const { Z } = load();
  const fields = [{ k: 'purchase_date', label: 'Kaufdatum', type: 'date' }, { k: 'name', label: 'Name' }];
  const form = el => ({ querySelector: sel => ({ '#f_purchase_date': el, '#f_name': { value: 'Laptop' } })[sel] || null });
  const refused = /^Kaufdatum: kein gültiges Datum – bitte Tag, Monat und Jahr vollständig angeben oder das Feld ganz leeren\.$/;
  // One part of a stored date cleared: the value is empty as if emptied.
  assert.throws(() => Z.read(form(dateInput('', '2024-03-05', true)), fields), { message: refused });
  // A part typed into an empty field: the value equals what it was drawn with, still refused.
  assert.throws(() => Z.read(form(dateInput('', '', true)), fields), { message: refused });
  // A redraw leaves the value out, so that the record keeps the stored date.
  assert.deepEqual(plain(Z.read(form(dateInput('', '2024-03-05', true)), fields, { loose: true })), { name: 'Laptop' });
  // All parts cleared, or a readable date: taken.
  assert.deepEqual(plain(Z.read(form(dateInput('', '2024-03-05', false)), fields)), { purchase_date: '', name: 'Laptop' });
  assert.deepEqual(plain(Z.read(form(dateInput('2024-04-01', '2024-03-05', false)), fields)), { purchase_date: '2024-04-01', name: 'Laptop' });
});

test('a stored date in another form is shown and read back as the date it means', () => {
  const { Z } = load();
  for (const [text, want] of [['1.3.2024', '2024-03-01'], ['01.03.24', '2024-03-01'], ['2024-3-1', '2024-03-01'],
    ['2024-03-01', '2024-03-01'], ['2024-2-30', null], ['2024-02-31', null], ['März 2024', null], ['', null]]) {
    assert.equal(Z.storedDate(text), want, text);
  }
  const f = { k: 'warranty_end', label: 'Garantie-Ende', type: 'date' };
  const shown = String(Z.field(f, '2024-3-1'));
  assert.match(shown, /<input type="date" id="f_warranty_end" name="warranty_end" value="2024-03-01" data-orig="&quot;2024-03-01&quot;">/);
  // Left alone, the field gives the converted date back, not the stored text.
  const el = dateInput('2024-03-01', '2024-03-01', false);
  assert.deepEqual(plain(Z.read({ querySelector: () => el }, [f])), { warranty_end: '2024-03-01' });
  // A text that is no date stays a text field to be corrected.
  assert.match(String(Z.field(f, '2024-02-31')), /<input type="text" class="date-text" id="f_warranty_end" name="warranty_end" value="2024-02-31"/);
});

test('a stored date in another form is read as the day it means by every format and calculation', () => {
  const { Z } = load();
  Z.setDB(sampleDB());
  for (const [text, day] of [['1.3.2027', '2027-03-01'], ['01.11.26', '2026-11-01'], ['2027-3-1', '2027-03-01'],
    ['2027-03-01', '2027-03-01'], ['2024-03-05T10:00:00+01:00', '2024-03-05'], ['2024-03-05 10:00', '2024-03-05'],
    ['2024-02-31', null], ['31.02.2024', null], ['2024-03', null], ['März 2027', null], ['', null], [undefined, null], [null, null]]) {
    assert.equal(Z.dayOf(text), day, String(text));
    // Ordered by the day it names; a text that names none as it stands.
    assert.equal(Z.dayKey(text), day || (text === undefined || text === null ? '' : text), String(text));
  }
  const formats = [
    [Z.date('1.3.2027'), '01.03.2027'], [Z.date('01.11.26'), '01.11.2026'], [Z.date('2027-3-1'), '01.03.2027'],
    // A text that names no day is shown as it stands, to be corrected.
    [Z.date('2024-02-31'), '31.02.2024'], [Z.date('März 2027'), 'März 2027'],
    [Z.dateTime('1.3.2027'), '01.03.2027'], [Z.addDays('1.3.2027', 14), '2027-03-15'],
    [Z.addMonths('01.11.26', 1), '2026-12-01'], [Z.addDays('März 2027', 1), ''],
  ];
  for (const [got, want] of formats) assert.equal(got, want);
  const inTen = Z.addDays(Z.today(), 10).split('-');
  assert.equal(Z.daysUntil(Number(inTen[2]) + '.' + Number(inTen[1]) + '.' + inTen[0]), 10);
  Z.setDB(sampleDB({ rev: 2, settings: { date_format: 'iso' } }));
  assert.equal(Z.date('1.3.2027'), '2027-03-01');
});

test('records sorted by their stored dates follow the days the dates name, in every form', () => {
  const { Z } = load();
  const evs = [{ id: 1, date: '1.3.2027' }, { id: 2, date: '2026-12-31' }, { id: 3, date: '01.01.27' },
    { id: 4, date: '2027-3-1' }, { id: 5, date: 'März' }, { id: 6, date: '' }];
  const byDesc = (a, b) => (a < b ? 1 : a > b ? -1 : 0);
  const got = Z.sortByDay(evs, e => e.date, (x, y, a, b) => byDesc(x, y) || a.id - b.id).map(e => e.id);
  // "März" names no day and sorts as the text it is, after the digits; an empty date last.
  assert.deepEqual(got, [5, 1, 4, 3, 2, 6]);
  assert.deepEqual(evs.map(e => e.id), [1, 2, 3, 4, 5, 6], 'the list itself stays as it was');
});

test('counters read dates in another form as the days they mean', () => {
  const { Z } = load();
  // D.M.YYYY and DD.MM.YY forms of days relative to today.
  const dm = (n, short) => {
    const [y, m, d] = Z.addDays(Z.today(), n).split('-');
    return short ? d + '.' + m + '.' + y.slice(2) : Number(d) + '.' + Number(m) + '.' + y;
  };
  Z.setDB(sampleDB({
    settings: { loan_grace_days: 0, warranty_days: 30 },
    assets: [{ id: 1, name: 'A', status: 'aktiv', warranty_end: dm(400) }, { id: 2, name: 'B', status: 'aktiv', warranty_end: dm(10, true) },
      { id: 3, name: 'C', status: 'aktiv', warranty_end: dm(-10) }],
    // Due in the future (not overdue although "1.…" sorts before "2026-…" as text), due yesterday.
    loans: [{ id: 1, asset_id: 1, due: dm(400), returned: '' }, { id: 2, asset_id: 3, due: dm(-1, true), returned: '' }],
    // Done a month ago every 12 months (not due), done 13 months ago every 12 months (due).
    tasks: [{ id: 1, asset_id: 1, months: 12, last_done: dm(-30) }, { id: 2, asset_id: 3, months: 12, last_done: dm(-400, true) }],
  }));
  const c = Z.counters();
  assert.deepEqual([c.verleih, c.wartung], [1, 2]);
});

test('a required date left empty is refused naming its field', () => {
  const { Z } = load();
  const fields = [{ k: 'date', label: 'Datum', type: 'date', req: true }, { k: 'text', label: 'Beschreibung' }];
  const form = el => ({ querySelector: sel => ({ '#f_date': el, '#f_text': { value: 'x' } })[sel] || null });
  for (const [el, message] of [
    [dateInput('', '2024-03-05', false), 'Datum: bitte ein Datum angeben.'],
    [dateInput('', '', false), 'Datum: bitte ein Datum angeben.'],
    [dateInput('', '2024-03-05', true), 'Datum: kein gültiges Datum – bitte Tag, Monat und Jahr vollständig angeben oder das Feld ganz leeren.'],
  ]) assert.throws(() => Z.read(form(el), fields), { message }, message);
  // A redraw keeps the empty field; a date is taken.
  assert.deepEqual(plain(Z.read(form(dateInput('', '2024-03-05', false)), fields, { loose: true })), { date: '', text: 'x' });
  assert.deepEqual(plain(Z.read(form(dateInput('2024-04-01', '2024-03-05', false)), fields)), { date: '2024-04-01', text: 'x' });
});

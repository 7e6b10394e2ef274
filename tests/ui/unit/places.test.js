// Pure parts of the place, pack list, stock-taking, drive, report and settings views.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, sampleDB } = require('./load.js');

const plain = x => JSON.parse(JSON.stringify(x));
const views = () => load({ files: ['core.js', 'scan.js', 'layout.js', 'v-assets.js', 'v-tags.js', 'v-foto.js', 'v-places.js', 'v-more.js'] });

// Locations: 1 Haus › 2 Büro › 3 Box (container); 4 Auto. Assets spread over them.
function placesDB() {
  return sampleDB({
    locations: [
      { id: 1, name: 'Haus', parent_id: 0 }, { id: 2, name: 'Büro', parent_id: 1 },
      { id: 3, name: 'Box', parent_id: 2, container: true }, { id: 4, name: 'Auto', parent_id: 0 },
    ],
    assets: [
      { id: 1, name: 'Laptop', status: 'aktiv', location_id: 2 },
      { id: 2, name: 'Maus', status: 'aktiv', location_id: 3 },
      { id: 3, name: 'Beamer', status: 'verliehen', location_id: 3 },
      { id: 4, name: 'Altgerät', status: 'defekt', location_id: 1 },
      { id: 5, name: 'Werkzeug', status: 'aktiv', location_id: 4 },
      { id: 6, name: 'Kabel', status: 'reparatur', location_id: 1 },
    ],
    sets: [{ id: 1, name: 'Set', asset_ids: [2, 1] }],
  });
}

test('pack list content: own assets first, then those of its sets, each once; vanished sets skipped', () => {
  const { Z } = views();
  Z.setDB(placesDB());
  assert.deepEqual(plain(Z.packAssets({ asset_ids: [5, 1], set_ids: [9, 1] })), [5, 1, 2]);
  assert.deepEqual(plain(Z.packAssets({})), []);
  assert.deepEqual(plain(Z.packMissing([5, 1, 2], [2, 7])), [5, 1]);
});

test('stock-taking: expected, found, wrong, unexpected and missing', () => {
  const { Z } = views();
  Z.setDB(placesDB());
  const area = Z.locDescendants(1);
  assert.deepEqual([...area].sort(), [1, 2, 3]);
  // Lent and written-off assets are not expected; a repair is.
  const expected = Z.invExpected(area);
  assert.deepEqual(plain(expected), [1, 2, 6]);
  // Seen in scan order: the lent beamer lies in the area (wrong), the tool elsewhere
  // (unexpected), the written-off one in the area (wrong).
  const c = Z.invClassify(area, expected, [5, 2, 3, 4, 1]);
  assert.deepEqual(plain(c), { found: [2, 1], wrong: [3, 4], unexpected: [5], missing: [6] });
  // An ID without asset record counts as unexpected, not as an error.
  assert.deepEqual(plain(Z.invClassify(area, expected, [99])).unexpected, [99]);
});

test('the location dialog offers neither the location itself nor anything below it as parent', () => {
  const { Z } = views();
  Z.setDB(placesDB());
  const ids = opts => plain(opts.map(o => o[0]));
  assert.deepEqual(ids(Z.locParentOptions(Z.ix.location[2])), [0, 4, 1]);
  assert.deepEqual(ids(Z.locParentOptions({})), [0, 4, 1, 2, 3]);
  assert.equal(Z.locParentOptions({})[0][1], '– oberste Ebene –');
});

test('failure statistics group by maker and model and sort by rate, then count', () => {
  const { Z } = views();
  Z.setDB(sampleDB({
    assets: [
      { id: 1, maker: 'A', model: 'X', status: 'defekt' }, { id: 2, maker: 'A', model: 'X', status: 'aktiv' },
      { id: 3, maker: '', model: '', status: 'ersetzt' },
      { id: 4, maker: 'B', model: 'Y', status: 'aktiv' }, { id: 5, maker: 'B', model: 'Y', status: 'aktiv' },
      { id: 6, maker: 'C', model: 'Z', status: 'aktiv' },
    ],
    events: [
      { id: 1, asset_id: 4, kind: 'reparatur' }, { id: 2, asset_id: 4, kind: 'rma', corrected: 3 },
      { id: 3, asset_id: 5, kind: 'rma' }, { id: 4, asset_id: 5, kind: 'notiz' },
    ],
  }));
  const s = plain(Z.failureStats(Z.list("assets")).map(g => [g.key, g.n, g.failures, g.repairs]));
  assert.deepEqual(s, [['? · ?', 1, 1, 0], ['A · X', 2, 1, 0], ['B · Y', 2, 0, 2], ['C · Z', 1, 0, 0]]);
});

test('content index lines and hit counts', () => {
  const { Z } = views();
  assert.equal(Z.idxLine({ size: '1234', path: 'a/b.txt' }), '     1234  a/b.txt');
  assert.equal(Z.idxLine({ size: '-', path: 'a/' }), 'a/');
  assert.equal(Z.idxLine({ size: '#', path: 'unvollständig' }), '        #  unvollständig');
  assert.equal(Z.idxCount(600), '600 Treffer (500 angezeigt)');
  assert.equal(Z.idxCount(500), '500 Treffer');
  assert.equal(Z.idxCount(0), '0 Treffer');
});

test('settings: module sizes, code example, owner suffix, health badges', () => {
  const { Z } = views();
  Z.setDB(sampleDB());
  assert.deepEqual(plain(Z.splitModules('0,5 / 0,65; 0,8 / x')), [0.5, 0.65, 0.8]);
  assert.deepEqual(plain(Z.splitModules('')), []);
  assert.equal(Z.codeExample({ code_mode: 'url', base_url: '', next_number: 42 }), 'HTTPS://…/T/00042-2');
  assert.equal(Z.codeExample({ code_mode: 'url', base_url: 'https://x.example//', next_number: 42 }), 'https://x.example/T/00042-2');
  assert.equal(Z.codeExample({ code_mode: 'prefix', prefix: 'KRV', next_number: 7 }), 'KRV00007-5');
  Z.owner = 0;
  assert.equal(Z.ownerSuffix(), '');
  Z.owner = 2;
  assert.equal(Z.ownerSuffix(), '&owner=2');
  const b = s => String(Z.healthBadge(s));
  assert.equal(b('ok'), '<span class="badge b-ok">Gesund</span>');
  assert.equal(b('kritisch'), '<span class="badge b-bad">Kritisch</span>');
  assert.equal(b('<x>'), '<span class="badge b-neutral">&lt;x&gt;</span>');
});

test('the restore preview lists the changes, or says that there are none', () => {
  const { Z } = views();
  Z.setDB(sampleDB());
  const none = String(Z.previewBody({ assets: 3, tags: 2, diff: { assets_added: null, assets_removed: null, assets_changed: null, other: null, changed_to: '' } }));
  assert.match(none, /Dieser Stand enthält 3 Assets und 2 Marken \(zuletzt geändert –\)\./);
  assert.match(none, /Keine Unterschiede zum aktuellen Stand\./);
  const added = Array.from({ length: 22 }, (_, i) => 'A-' + String(i + 1).padStart(5, '0') + ' <b>');
  const some = String(Z.previewBody({ assets: 1, tags: 0, diff: { assets_added: added, other: ['Marken', 'Verleih'] } }));
  assert.match(some, /<b>Kämen hinzu \(22\):<\/b> A-00001 &lt;b&gt;, /);
  assert.match(some, /A-00020 &lt;b&gt; …<\/p>/);
  assert.doesNotMatch(some, /A-00021/);
  assert.match(some, /Außerdem geändert:<\/b> Marken, Verleih/);
  assert.doesNotMatch(some, /Keine Unterschiede/);
});

// Starts of runs as the page takes them.
const T0 = '2026-03-01T08:00:00.000Z', T1 = '2026-03-01T09:00:00.000Z', T2 = '2026-03-01T10:00:00.000Z';
const RUN_FILES = ['core.js', 'scan.js', 'layout.js', 'v-places.js'];

test('running checks are kept per data set in the browser storage until they end', async () => {
  const { Z, storage } = views();
  // Scans are kept only of assets the database holds.
  const assets = [{ id: 3, name: 'Kamera' }, { id: 7, name: 'Laptop' }];
  Z.setDB(sampleDB({ dataset_id: 'a', assets }));
  const init = () => ({ started: T0, seen: [], unknown: [], note: '', fix: false });
  const run = Z.runState('inventur:1', init);
  assert.match(run.id, /^[0-9A-Za-z-]+$/);
  run.seen.push(7);
  Z.keepRun('inventur:1', run);
  Z.keepRun('packcheck:2:abfahrt', { found: [3], extra: [] });
  await Z.runsSettled();
  assert.deepEqual(plain(JSON.parse(storage.get('zarvek.runs.a'))['inventur:1']), { started: T0, seen: [7], unknown: [], note: '', fix: false, id: run.id });
  // What is stored is what a new page finds: its start and ID stay, init is not taken again.
  const other = load({ store: storage, files: RUN_FILES }).Z;
  other.setDB(sampleDB({ dataset_id: 'a', assets }));
  const found = other.runState('inventur:1', () => ({ started: T1, seen: [], unknown: [], note: '', fix: false }));
  assert.deepEqual(plain([found.seen, found.started, found.id]), [[7], T0, run.id]);
  assert.deepEqual(plain(Z.runsOf('inventur:')).map(([k, r]) => [k, r.started]), [['inventur:1', T0]]);
  // Another data set has runs of its own.
  Z.setDB(sampleDB({ dataset_id: 'b', rev: 2, assets }));
  assert.deepEqual(plain(Z.runsOf('')), []);
  // Stored values of the wrong kind are replaced by the fresh state's.
  storage.set('zarvek.runs.b', JSON.stringify({ 'inventur:1': { started: T2, seen: 'x', unknown: null } }));
  assert.deepEqual(plain(Z.runState('inventur:1', init)), { started: T2, seen: [], unknown: [], note: '', fix: false, id: '' });
  storage.set('zarvek.runs.b', '[1,2]');
  assert.deepEqual(plain(Z.runsOf('')), []);
  // Ending the last run of a data set removes its entry; the other data set keeps its runs.
  // The ended run leaves its mark, and is not written again.
  Z.setDB(sampleDB({ dataset_id: 'a', rev: 3, assets }));
  Z.endRun('inventur:1');
  Z.endRun('packcheck:2:abfahrt');
  assert.equal(storage.has('zarvek.runs.a'), false);
  assert.equal(storage.has('zarvek.runs.b'), true);
  assert.equal(storage.has('zarvek.ended.a inventur:1 ' + run.id), true);
  assert.equal(Z.keepRun('inventur:1', run), false);
  assert.equal(storage.has('zarvek.runs.a'), false);
  const next = Z.runState('inventur:1', init);
  assert.deepEqual(plain(next.seen), []);
  assert.notEqual(next.id, run.id);
});

test('a stored run is read through one check: what is no run is dropped, only valid scans are kept', () => {
  const { Z, storage } = views();
  Z.setDB(sampleDB({ dataset_id: 'a', assets: [{ id: 3, name: 'Kamera' }, { id: 7, name: 'Laptop' }] }));
  const inv = (seen, unknown, id) => ({ started: T0, seen, unknown, note: '', fix: false, id: id || '' });
  const cases = [
    ['inventur:1', null, null], ['inventur:1', 5, null], ['inventur:1', 'x', null], ['inventur:1', [3], null],
    ['inventur:1', true, null], ['andere:1', { seen: [3] }, null],
    ['inventur:1', { started: T0 }, inv([], [])],
    // Scans that are no asset ID of the database, or no tag number, are dropped; each is kept once.
    ['inventur:1', { started: T0, seen: [null, { a: 1 }, '3', 999999, 3, 3, 1.5, -7, 7], unknown: [0, 100000, '5', 5, 5, 99999, null] },
      inv([3, 7], [5, 99999])],
    ['inventur:1', { started: T0, seen: 'x', unknown: { a: 1 }, note: 7, fix: 'ja' }, inv([], [])],
    ['packcheck:2:abfahrt', { found: [3, 'x', 999999, 3], extra: {} }, { found: [3], extra: [], id: '' }],
    // A run's ID is letters, digits and hyphens; anything else is no ID.
    ['inventur:1', { started: T0, id: 'a1-B2' }, inv([], [], 'a1-B2')],
    ['inventur:1', { started: T0, id: 5 }, inv([], [])], ['inventur:1', { started: T0, id: 'a b' }, inv([], [])],
    ['packcheck:2:abfahrt', { id: 'x'.repeat(65) }, { found: [], extra: [], id: '' }],
  ];
  for (const [key, value, want] of cases) {
    const got = Z.cleanRun(key, value);
    assert.deepEqual(got === null ? null : plain(got), want, key + ' ' + JSON.stringify(value));
  }
  // A run without a start, or with one that is no time, gets one now: it is what is posted.
  const before = new Date().toISOString();
  for (const started of [undefined, 'kaputt', '', 7, '2026-02-30T08:00:00.000Z', '2026-03-01T08:00:00Z', '2026-03-01 08:00:00.000Z']) {
    const got = Z.cleanRun('inventur:1', { started }).started;
    assert.ok(got >= before && /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(got), JSON.stringify(started) + ' gave ' + got);
  }
  // Asset IDs that the database does not hold yet are kept where another window's scans are
  // joined: the asset may have been made there.
  assert.deepEqual(plain(Z.cleanRun('packcheck:2:abfahrt', { found: [999999, 'x', 3] }, true).found), [999999, 3]);
  // The list of running stock-takings and the page of one read the same check.
  storage.set('zarvek.runs.a', JSON.stringify({ 'inventur:1': null, 'inventur:2': 5, 'inventur:3': {}, 'inventur:4': { seen: [3, '3', 999999] } }));
  assert.deepEqual(plain(Z.runsOf('inventur:').map(([k, r]) => [k, r.seen])), [['inventur:3', []], ['inventur:4', [3]]]);
  const fresh = plain(Z.runState('inventur:1', () => inv([], [])));
  assert.deepEqual(Object.assign(fresh, { id: '' }), inv([], []));
  assert.deepEqual(plain(Z.runState('inventur:4', () => inv([7], [])).seen), [3]);
});

test('two windows on one run: each joins the stored scans before it writes, so that neither loses any', () => {
  const store = new Map();
  const db = sampleDB({ dataset_id: 'a', assets: [1, 2, 3, 4, 5].map(id => ({ id, name: 'A' + id })) });
  const a = load({ store, files: RUN_FILES }).Z;
  const b = load({ store, files: RUN_FILES }).Z;
  a.setDB(plain(db));
  b.setDB(plain(db));
  const init = () => ({ started: T1, seen: [], unknown: [], note: '', fix: false });
  const stored = () => plain(JSON.parse(store.get('zarvek.runs.a'))['inventur:1']);
  // Window A scans 1 and 2; window B opens the same run and finds them.
  const ra = a.runState('inventur:1', init);
  ra.seen.push(1, 2);
  assert.equal(a.keepRun('inventur:1', ra), true);
  const rb = b.runState('inventur:1', () => Object.assign(init(), { started: T2 }));
  assert.deepEqual(plain([rb.seen, rb.id]), [[1, 2], ra.id]);
  // A scans 3, then B scans 4 and tag 9: B's write keeps A's scan.
  ra.seen.push(3);
  a.keepRun('inventur:1', ra);
  rb.seen.push(4);
  rb.unknown.push(9);
  b.keepRun('inventur:1', rb);
  assert.deepEqual([stored().seen, stored().unknown], [[1, 2, 4, 3], [9]]);
  // A, before finishing, joins what B kept; the earlier start counts.
  a.syncRun('inventur:1', ra);
  assert.deepEqual(plain([ra.seen, ra.unknown, ra.started]), [[1, 2, 3, 4], [9], T1]);
  // Both windows started the run at once: the second write takes the stored run's ID.
  const rc = { started: T2, seen: [5], unknown: [], note: '', fix: false, id: 'other-start' };
  b.keepRun('inventur:1', rc);
  assert.deepEqual(plain([rc.id, rc.seen, stored().seen]), [ra.id, [5, 1, 2, 4, 3], [5, 1, 2, 4, 3]]);
  // joinRun tells whether the run holds scans the other lacks (to be written back).
  assert.equal(a.joinRun('inventur:1', { seen: [5], unknown: [] }, { seen: [5], unknown: [] }), false);
  assert.equal(a.joinRun('packcheck:1:abfahrt', { found: [5, 1], extra: [] }, { found: [5], extra: [2] }), true);
});

test('a finished run never comes back, and each scan of a window is in the record or named there', async () => {
  const store = new Map();
  const db = sampleDB({ dataset_id: 'a', assets: [1, 2, 3, 4, 5].map(id => ({ id, name: 'A' + id })) });
  const win = () => {
    const c = load({ store, files: RUN_FILES });
    c.Z.setDB(plain(db));
    c.toasts = [];
    c.Z.toast = (text, kind) => { c.toasts.push([text, kind]); };
    return c;
  };
  const A = win(), B = win();
  const a = A.Z, b = B.Z;
  const key = 'inventur:1';
  const init = () => ({ started: T1, seen: [], unknown: [], note: '', fix: false });
  const runs = () => JSON.parse(store.get('zarvek.runs.a') || '{}');
  // A scans asset 1 and the free tag 7; B opens the run and scans asset 2.
  const ra = a.runState(key, init);
  a.scanRun(key, ra, 1, 'seen', 1);
  a.scanRun(key, ra, 7, 'unknown', 7);
  await a.runsSettled();
  const rb = b.runState(key, init);
  b.scanRun(key, rb, 2, 'seen', 2);
  await b.runsSettled();
  // A post that fails leaves the run running as it was, with no mark; A's next scan is kept.
  await assert.rejects(b.finishRun(key, rb, async () => { throw new Error('Keine Antwort vom Programm.'); }), /Keine Antwort/);
  assert.deepEqual(Object.keys(runs()), [key]);
  assert.equal(b.runEnd(key, rb), null);
  a.scanRun(key, ra, 3, 'seen', 3);
  await a.runsSettled();
  assert.deepEqual(plain(runs()[key].seen).sort(), [1, 2, 3]);
  // B finishes; what it sends is what it records. Here it missed A's last scan (as a window
  // that sees the other's write late would). Ending a run also clears end marks older than a
  // month, and those that cannot be read.
  store.set('zarvek.ended.a inventur:9 alt', JSON.stringify({ at: '2020-01-01T00:00:00.000Z', done: true }));
  store.set('zarvek.ended.a inventur:9 kaputt', '{');
  store.set('zarvek.ended.a inventur:9 neu', JSON.stringify({ at: new Date().toISOString(), done: true }));
  let sent = null;
  assert.equal(await b.finishRun(key, rb, async r => {
    sent = b.cleanRun(key, r, true);
    sent.seen = sent.seen.filter(x => x !== 3);
    return sent;
  }), true);
  assert.deepEqual(plain(b.runEnd(key, rb).recorded), { seen: [1, 2], unknown: [7] });
  assert.equal(store.has('zarvek.runs.a'), false);
  assert.deepEqual([...store.keys()].filter(k => k.startsWith('zarvek.ended.a inventur:9')), ['zarvek.ended.a inventur:9 neu']);
  // A hears of it: it names the scan the record lacks, and only that one.
  A.fire('storage', { key: 'zarvek.runs.a' });
  assert.deepEqual(A.toasts, [['Marke ' + a.tagId(3) + ' wurde nicht erfasst – die Inventur wurde in einem anderen Fenster abgeschlossen.', 'bad']]);
  // A scan of A after the end, and a write of its note: nothing is written, the scan is named.
  a.scanRun(key, ra, 4, 'seen', 4);
  ra.note = 'Regal 3 fehlt noch';
  a.keepRun(key, ra);
  await a.runsSettled();
  assert.equal(store.has('zarvek.runs.a'), false);
  assert.equal(A.toasts.length, 2);
  assert.match(A.toasts[1][0], /^Marke 00004-\d wurde nicht erfasst – die Inventur wurde in einem anderen Fenster abgeschlossen\.$/);
  // A window that wrote the run back before it saw the mark: the run counts as gone all the
  // same, a new page starts a new run, and the next write drops the old one.
  store.set('zarvek.runs.a', JSON.stringify({ [key]: Object.assign(plain(ra), { seen: [1, 2, 3, 4] }) }));
  assert.deepEqual(plain(a.runsOf('')), []);
  const next = b.runState(key, init);
  assert.deepEqual(plain([next.seen, next.id === ra.id]), [[], false]);
  await b.runsSettled();
  assert.deepEqual(plain(runs()[key].seen), []);
  assert.equal(runs()[key].id, next.id);
  // Leaving asks nothing: the only run holds no scans.
  const leave = ctx => {
    const ev = { prevented: false, preventDefault() { this.prevented = true; }, returnValue: undefined };
    ctx.fire('beforeunload', ev);
    return ev.prevented;
  };
  assert.deepEqual([leave(A), leave(B)], [false, false]);
});

test('a run discarded in another window: every scan made in this one is named', async () => {
  const store = new Map();
  const db = sampleDB({ dataset_id: 'a', assets: [1, 2].map(id => ({ id, name: 'A' + id })) });
  const A = load({ store, files: RUN_FILES }), B = load({ store, files: RUN_FILES });
  A.Z.setDB(plain(db));
  B.Z.setDB(plain(db));
  const toasts = [];
  A.Z.toast = text => { toasts.push(text); };
  const key = 'packcheck:4:rueckfahrt';
  const ra = A.Z.runState(key, () => ({ found: [], extra: [] }));
  A.Z.scanRun(key, ra, 1, 'found', 1);
  A.Z.scanRun(key, ra, 2, 'extra', 2);
  await A.Z.runsSettled();
  const rb = B.Z.runState(key, () => ({ found: [], extra: [] }));
  B.Z.endRun(key, rb, null);
  A.fire('storage', { key: null });
  assert.deepEqual(toasts, ['Marken ' + A.Z.tagId(1) + ', ' + A.Z.tagId(2) + ' wurden nicht erfasst – die Prüfung wurde in einem anderen Fenster verworfen.']);
  assert.equal(store.has('zarvek.runs.a'), false);
});

test('the message naming scans that were not recorded', () => {
  const { Z } = views();
  const by = { by: 'another window' };
  const t = n => Z.tagId(n);
  for (const [key, nums, mark, want] of [
    ['inventur:1', [12], Object.assign({ done: true }, by), 'Marke ' + t(12) + ' wurde nicht erfasst – die Inventur wurde in einem anderen Fenster abgeschlossen.'],
    ['inventur:1', [12, 13], Object.assign({ done: false }, by), 'Marken ' + t(12) + ', ' + t(13) + ' wurden nicht erfasst – die Inventur wurde in einem anderen Fenster verworfen.'],
    ['packcheck:1:abfahrt', [5], Object.assign({ done: true }, by), 'Marke ' + t(5) + ' wurde nicht erfasst – die Prüfung wurde in einem anderen Fenster gespeichert.'],
    ['packcheck:1:abfahrt', [5], {}, 'Marke ' + t(5) + ' wurde nicht erfasst – die Prüfung wurde in einem anderen Fenster verworfen.'],
    ['inventur:1', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], Object.assign({ done: true }, by),
      'Marken ' + [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map(t).join(', ') + ' und 2 weitere wurden nicht erfasst – die Inventur wurde in einem anderen Fenster abgeschlossen.'],
  ]) assert.equal(Z.lostText(key, nums, mark), want);
});

test('a run the full browser storage refuses is reported; a run with scans makes leaving the page ask', () => {
  const ctx = views();
  const { Z } = ctx;
  Z.setDB(sampleDB({ dataset_id: 'a', assets: [{ id: 3, name: 'Kamera' }] }));
  const leave = () => {
    const ev = { prevented: false, preventDefault() { this.prevented = true; }, returnValue: undefined };
    ctx.fire('beforeunload', ev);
    return ev.prevented;
  };
  const run = Z.runState('packcheck:1:abfahrt', () => ({ found: [], extra: [] }));
  assert.equal(leave(), false, 'a run without scans lets the page go');
  run.found.push(3);
  assert.equal(Z.keepRun('packcheck:1:abfahrt', run), true);
  assert.equal(leave(), true);
  Z.endRun('packcheck:1:abfahrt');
  assert.equal(leave(), false);
  const other = Z.runState('packcheck:2:abfahrt', () => ({ found: [3], extra: [] }));
  ctx.storageFull = true;
  assert.equal(Z.keepRun('packcheck:2:abfahrt', other), false);
  // Its scans are still in this window: leaving asks.
  assert.equal(leave(), true);
});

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

test('running checks are kept per data set in the browser storage until they end', () => {
  const { Z, storage } = views();
  // Scans are kept only of assets the database holds.
  const assets = [{ id: 3, name: 'Kamera' }, { id: 7, name: 'Laptop' }];
  Z.setDB(sampleDB({ dataset_id: 'a', assets }));
  const init = () => ({ started: 't0', seen: [], unknown: [], note: '', fix: false });
  const run = Z.runState('inventur:1', init);
  run.seen.push(7);
  Z.keepRun('inventur:1', run);
  Z.keepRun('packcheck:2:abfahrt', { found: [3], extra: [] });
  assert.deepEqual(plain(JSON.parse(storage.get('zarvek.runs.a'))['inventur:1']), { started: 't0', seen: [7], unknown: [], note: '', fix: false });
  // What is stored is what a new page finds: its start stays, init is not taken again.
  assert.deepEqual(plain(Z.runState('inventur:1', () => ({ started: 't1', seen: [], unknown: [], note: '', fix: false }))).seen, [7]);
  assert.deepEqual(plain(Z.runsOf('inventur:')).map(([k, r]) => [k, r.started]), [['inventur:1', 't0']]);
  // Another data set has runs of its own.
  Z.setDB(sampleDB({ dataset_id: 'b', rev: 2, assets }));
  assert.deepEqual(plain(Z.runsOf('')), []);
  // Stored values of the wrong kind are replaced by the fresh state's.
  storage.set('zarvek.runs.b', JSON.stringify({ 'inventur:1': { started: 't9', seen: 'x', unknown: null } }));
  assert.deepEqual(plain(Z.runState('inventur:1', init)), { started: 't9', seen: [], unknown: [], note: '', fix: false });
  storage.set('zarvek.runs.b', '[1,2]');
  assert.deepEqual(plain(Z.runsOf('')), []);
  // Ending the last run of a data set removes its entry; the other data set keeps its runs.
  Z.setDB(sampleDB({ dataset_id: 'a', rev: 3, assets }));
  Z.endRun('inventur:1');
  Z.endRun('packcheck:2:abfahrt');
  assert.equal(storage.has('zarvek.runs.a'), false);
  assert.equal(storage.has('zarvek.runs.b'), true);
});

test('a stored run is read through one check: what is no run is dropped, only valid scans are kept', () => {
  const { Z, storage } = views();
  Z.setDB(sampleDB({ dataset_id: 'a', assets: [{ id: 3, name: 'Kamera' }, { id: 7, name: 'Laptop' }] }));
  const inv = (seen, unknown) => ({ started: 't0', seen, unknown, note: '', fix: false });
  const cases = [
    ['inventur:1', null, null], ['inventur:1', 5, null], ['inventur:1', 'x', null], ['inventur:1', [3], null],
    ['inventur:1', true, null], ['andere:1', { seen: [3] }, null],
    ['inventur:1', { started: 't0' }, inv([], [])],
    // Scans that are no asset ID of the database, or no tag number, are dropped; each is kept once.
    ['inventur:1', { started: 't0', seen: [null, { a: 1 }, '3', 999999, 3, 3, 1.5, -7, 7], unknown: [0, 100000, '5', 5, 5, 99999, null] },
      inv([3, 7], [5, 99999])],
    ['inventur:1', { started: 't0', seen: 'x', unknown: { a: 1 }, note: 7, fix: 'ja' }, inv([], [])],
    ['packcheck:2:abfahrt', { found: [3, 'x', 999999, 3], extra: {} }, { found: [3], extra: [] }],
  ];
  for (const [key, value, want] of cases) {
    const got = Z.cleanRun(key, value);
    assert.deepEqual(got === null ? null : plain(got), want, key + ' ' + JSON.stringify(value));
  }
  // A run without a start gets one.
  assert.match(Z.cleanRun('inventur:1', {}).started, /^\d{4}-\d\d-\d\dT/);
  // Asset IDs that the database does not hold yet are kept where another window's scans are
  // joined: the asset may have been made there.
  assert.deepEqual(plain(Z.cleanRun('packcheck:2:abfahrt', { found: [999999, 'x', 3] }, true).found), [999999, 3]);
  // The list of running stock-takings and the page of one read the same check.
  storage.set('zarvek.runs.a', JSON.stringify({ 'inventur:1': null, 'inventur:2': 5, 'inventur:3': {}, 'inventur:4': { seen: [3, '3', 999999] } }));
  assert.deepEqual(plain(Z.runsOf('inventur:').map(([k, r]) => [k, r.seen])), [['inventur:3', []], ['inventur:4', [3]]]);
  assert.deepEqual(plain(Z.runState('inventur:1', () => inv([], []))), inv([], []));
  assert.deepEqual(plain(Z.runState('inventur:4', () => inv([7], [])).seen), [3]);
});

test('two windows on one run: each joins the stored scans before it writes, so that neither loses any', () => {
  const store = new Map();
  const db = sampleDB({ dataset_id: 'a', assets: [1, 2, 3, 4, 5].map(id => ({ id, name: 'A' + id })) });
  const a = load({ store, files: ['core.js', 'scan.js', 'layout.js', 'v-places.js'] }).Z;
  const b = load({ store, files: ['core.js', 'scan.js', 'layout.js', 'v-places.js'] }).Z;
  a.setDB(plain(db));
  b.setDB(plain(db));
  const init = () => ({ started: 't1', seen: [], unknown: [], note: '', fix: false });
  const stored = () => plain(JSON.parse(store.get('zarvek.runs.a'))['inventur:1']);
  // Window A scans 1 and 2; window B opens the same run and finds them.
  const ra = a.runState('inventur:1', init);
  ra.seen.push(1, 2);
  assert.equal(a.keepRun('inventur:1', ra), true);
  const rb = b.runState('inventur:1', () => Object.assign(init(), { started: 't2' }));
  assert.deepEqual(plain(rb.seen), [1, 2]);
  // A scans 3, then B scans 4 and tag 9: B's write keeps A's scan.
  ra.seen.push(3);
  a.keepRun('inventur:1', ra);
  rb.seen.push(4);
  rb.unknown.push(9);
  b.keepRun('inventur:1', rb);
  assert.deepEqual([stored().seen, stored().unknown], [[1, 2, 4, 3], [9]]);
  // A, before finishing, joins what B kept; the earlier start counts.
  a.syncRun('inventur:1', ra);
  assert.deepEqual(plain([ra.seen, ra.unknown, ra.started]), [[1, 2, 3, 4], [9], 't1']);
  // joinRun tells whether the run holds scans the other lacks (to be written back).
  assert.equal(a.joinRun('inventur:1', { seen: [5], unknown: [] }, { seen: [5], unknown: [] }), false);
  assert.equal(a.joinRun('packcheck:1:abfahrt', { found: [5, 1], extra: [] }, { found: [5], extra: [2] }), true);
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
  ctx.storageFull = true;
  assert.equal(Z.keepRun('packcheck:1:abfahrt', run), false);
});

// Browser benchmark of every view and dialog on a large data set: 100,000 assets, 60,200 tags
// (60,000 of them on assets, 200 in stock), 200,000 journal entries, a document for every fifth
// asset, a loan for every fiftieth, an accessory for every tenth.
//
// Each row is the longest main-thread block (long tasks as Chromium reports them) from an
// action (the start, a route change, opening a dialog, saving the asset form) until the page
// has been quiet for a while. Its anchor is JSON.parse of the same database text in the same
// page, run as a task of its own right after each run of the row (row, anchor, row, anchor …
// over the rounds); the figure given is the ratio of the sums. The goal is no row above 1.
//
// Run from the repository after a build (a release build measures what users get):
//   node bench/ui_views.js build-bench/zarvek            # 100,000 assets, 3 rounds
//   node bench/ui_views.js build-bench/zarvek 10000 2    # other count and rounds
//   ZARVEK_BENCH_ONLY=verleih,asset node bench/ui_views.js build/zarvek   # rows whose name has one of these
//   ZARVEK_BENCH_VERBOSE=1 …                              # also every long task of every run
//   ZARVEK_BENCH_PROFILE=/tmp/prof …                      # a CPU profile of every run of every row
//                                                         # (Chromium's .cpuprofile, for its DevTools)
// It needs node_modules (scripts/setup) and Debian's Chromium at /usr/bin/chromium.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { start, stop, launch, tmp, prepareFolder } = require('./ui_common.js');

const BIN = path.resolve(process.argv[2] || 'build-bench/zarvek');
const COUNT = parseInt(process.argv[3] || '100000', 10);
const ROUNDS = parseInt(process.argv[4] || '3', 10);
const ONLY = (process.env.ZARVEK_BENCH_ONLY || '').split(',').filter(Boolean);
const QUIET_MS = 600;
const VERBOSE = !!process.env.ZARVEK_BENCH_VERBOSE;
const PROFILE = process.env.ZARVEK_BENCH_PROFILE || '';

const pad2 = v => String(v).padStart(2, '0');
const dateOf = i => (2016 + i % 9) + '-' + pad2(1 + i % 12) + '-' + pad2(1 + i % 28);
const MAKERS = ['Lenovo', 'Apple', 'Samsung', 'Dell', 'Anker', 'Ubiquiti', 'Bosch', 'Western Digital'];
const MODELS = ['ThinkPad T14 Gen 3', 'MacBook Air M2', 'Galaxy S23', 'Latitude 7440', 'PowerCore 20000', 'UniFi U6 Pro', 'GSR 12V-35', 'My Passport 4TB'];

// The data set (see the head of this file); the same n always gives the same data.
function fill(db, n) {
  const labels = db.labels.map(l => l.id), formats = db.formats.map(f => f.id), tpls = db.templates.map(t => t.id);
  db.locations = [];
  for (let l = 0; l < 50; l++) db.locations.push({ id: l + 1, name: l < 5 ? 'Gebäude ' + (l + 1) : 'Raum ' + (100 + l), parent_id: l < 5 ? 0 : 1 + l % 5 });
  db.persons = [];
  for (let p = 0; p < 20; p++) db.persons.push({ id: p + 1, name: 'Person ' + p });
  const assets = [], tags = [], assignments = [], events = [], docs = [], loans = [], compat = [];
  const tagged = Math.min(n, 60000);
  for (let i = 0; i < n; i++) {
    const when = dateOf(i), stamp = when + 'T10:00:00+01:00', id = i + 1;
    assets.push({ id, template_id: tpls.length ? tpls[i % tpls.length] : 0, name: (i % 3 ? 'Notebook ' : 'Ladegerät ') + i + ' Büro',
      maker: MAKERS[i % 8], model: MODELS[i % 8], serial: 'PF3' + (1000000 + i * 7), purchase_date: when,
      price: 49 + (i * 37) % 2400 + 0.99, dealer: i % 4 ? 'Händler GmbH' : '', warranty_end: (2019 + i % 9) + when.slice(4),
      owner_id: 1 + i % 2, location_id: 1 + i % 50, status: i % 25 === 0 ? 'verkauft' : 'aktiv', status_date: when,
      notes: i % 5 ? '' : 'Mit Dockingstation und Netzteil; Kratzer am Deckel', macs: i % 3 === 1 ? ['a4:bb:6d:' + pad2(i % 100) + ':02:03'] : [],
      useful_life: i % 2 ? 3 : 0, created: stamp, updated: stamp });
    if (i < tagged) {
      tags.push({ num: id, label_id: labels[i % labels.length], format_id: formats[i % formats.length], status: 'zugewiesen', created: stamp, engraved_at: when });
      assignments.push({ id, tag: id, asset_id: id, from: when });
    }
    for (let e = 0; e < 2; e++) {
      events.push({ id: 2 * i + e + 1, asset_id: id, date: when, kind: e ? 'reparatur' : 'status', text: e ? 'Akku getauscht' : 'Angelegt', cost: e ? i % 90 : 0, created: stamp });
    }
    if (i % 5 === 0) docs.push({ id: docs.length + 1, asset_id: id, kind: 'kauf', dms_id: String(5000 + i), title: 'Rechnung ' + i, date: when });
    if (i % 50 === 0) loans.push({ id: loans.length + 1, asset_id: id, person_id: 1 + i % 20, from: when, due: when });
    if (i % 10 === 0) compat.push({ id: compat.length + 1, asset_id: id, kind: 'Netzteil', text: 'Netzteil 65 W', cost: 39.9 });
  }
  for (let k = 0; k < 200; k++) {
    tags.push({ num: tagged + k + 1, label_id: labels[k % labels.length], format_id: formats[k % formats.length], status: 'vorrat', created: '2025-03-01T10:00:00+01:00' });
  }
  Object.assign(db, { assets, tags, assignments, events, docs, loans, compat });
  db.recent = assets.slice(0, 8).map(a => a.id);
  db.settings.next_number = tags.length + 1;
}

// Rows: a name and what it does in the page (page, the ids used).
function rows(ids) {
  const view = (route, title) => ({ name: route, kind: 'view', route, title });
  const out = [{ name: 'start to shell', kind: 'start' }];
  const menu = ['uebersicht', 'assets/alle', 'assets/neu', 'assets/vorlagen', 'assets/massen',
    'marken/alle', 'marken/vorrat', 'marken/zuweisen', 'marken/warteschlange', 'marken/laser', 'marken/testmuster',
    'bibliothek/formate', 'bibliothek/vorrichtungen', 'bibliothek/laserparameter', 'bibliothek/labels', 'bibliothek/logos',
    'standorte/baum', 'standorte/behaelter', 'standorte/sets', 'standorte/packlisten',
    'inventur/neu', 'inventur/protokolle', 'verleih/aktuell', 'verleih/neu', 'verleih/personen',
    'datentraeger/uebersicht', 'datentraeger/gesundheit', 'datentraeger/inhalt', 'datentraeger/loeschung', 'datentraeger/ausfall',
    'wartung/faellig', 'wartung/ereignisse', 'wartung/rma', 'wartung/kompatibel',
    'belege/alle', 'belege/ohne', 'belege/defekt',
    'berichte/inventar', 'berichte/zoll', 'berichte/verlust', 'berichte/anlagen', 'berichte/kosten', 'berichte/daten',
    'einstellungen/nummern', 'einstellungen/gravur', 'einstellungen/erinnerungen', 'einstellungen/sichern',
    'einstellungen/eigentuemer', 'einstellungen/dms'];
  for (const m of menu) out.push(view('#/' + m));
  out.push(view('#/assets/alle?q=' + encodeURIComponent('notebook 12')));
  out.push(view('#/inventur/neu?loc=1'));
  out.push(view('#/asset/' + ids.asset), view('#/asset/' + ids.asset + '/bearbeiten'), view('#/marke/' + ids.tag), view('#/format/' + ids.format));
  out.push({ name: 'save the asset form', kind: 'save' });
  // Dialogs of the asset page, by the data-act of their button.
  for (const act of ['loan', 'return', 'repair', 'rma', 'event', 'copy', 'writeoff', 'doc-new', 'task-new', 'compat-new', 'assign', 'unassign']) {
    out.push({ name: 'dialog ' + act, kind: 'dialog', route: '#/asset/' + ids.asset, sel: '#main [data-act="' + act + '"]' });
  }
  out.push({ name: 'dialog RMA für', kind: 'dialog', route: '#/wartung/rma', sel: '#main .new-rma' });
  out.push({ name: 'dialog Beleg verknüpfen', kind: 'dialog', route: '#/belege/alle', sel: '#main .new-doc' });
  out.push({ name: 'dialog Wartungsaufgabe', kind: 'dialog', route: '#/wartung/faellig', sel: '#main .new-task' });
  out.push({ name: 'dialog Verleihen (neu)', kind: 'dialog', route: '#/verleih/neu', sel: '#main .pick-loan' });
  out.push({ name: 'dialog Geräte für die Mitführliste', kind: 'dialog', route: '#/berichte/zoll', sel: '#main .zoll-pick' });
  out.push({ name: 'dialog Standort', kind: 'dialog', route: '#/standorte/baum', sel: '#main .new-loc' });
  out.push({ name: 'dialog Marke zuweisen (Marke)', kind: 'dialog', route: '#/marke/' + ids.freeTag, sel: '#main [data-act="assign"]' });
  return ONLY.length ? out.filter(r => ONLY.some(o => r.name.includes(o))) : out;
}

// Installed before the page's own scripts: every long task is kept with its start and length.
function observeLongTasks() {
  window.__lt = [];
  new PerformanceObserver(list => {
    for (const e of list.getEntries()) window.__lt.push([e.startTime, e.duration]);
  }).observe({ type: 'longtask', buffered: true });
}

async function main() {
  const t0 = Date.now();
  let ids = {};
  const dir = await prepareFolder(BIN, db => fill(db, COUNT), async (page, op) => {
    await op('asset.save', { name: 'Muster', status: 'aktiv', owner_id: 1 });
  });
  const file = path.join(dir, 'zarvek.json');
  const dbText = fs.readFileSync(file, 'utf8');
  const db = JSON.parse(dbText);
  ids = { asset: 12, tag: 12, format: db.formats[0].id, freeTag: db.tags[db.tags.length - 1].num };
  console.log(`data set: ${db.assets.length} assets, ${db.tags.length} tags, ${db.events.length} events, ${(dbText.length / 1e6).toFixed(1)} MB (${((Date.now() - t0) / 1000).toFixed(0)} s to prepare)`);

  const profile = tmp('zarvek-bench-chromium-');
  const z = await start(BIN, dir);
  let ctx = null;
  try {
    ctx = await launch(profile);
    const page = await ctx.newPage();
    await page.addInitScript(observeLongTasks);
    page.on('dialog', d => d.dismiss().catch(() => {}));
    await page.goto(z.url);
    await page.waitForSelector('#scanfield', { timeout: 180000 });
    const startPage = page.url();

    // The longest long task from the action until QUIET_MS without one (at least that long
    // after the action's condition came true).
    const settle = async since => {
      const ready = await now();
      for (;;) {
        const [quiet, longest, all] = await page.evaluate(([s, r]) => {
          let last = r, longest = 0;
          const all = [];
          for (const [st, d] of window.__lt) if (st + d > s) { last = Math.max(last, st + d); longest = Math.max(longest, d); all.push(Math.round(d)); }
          return [performance.now() - last, longest, all];
        }, [since, ready]);
        if (quiet >= QUIET_MS) {
          if (VERBOSE) console.log('    long tasks, ms: ' + all.join(' '));
          return longest;
        }
        await page.waitForTimeout(QUIET_MS - quiet + 20);
      }
    };
    const now = () => page.evaluate(() => performance.now());
    const anchor = async () => {
      const s = await now();
      await page.evaluate(() => new Promise(res => setTimeout(() => { window.__parsed = JSON.parse(window.__dbText); window.__parsed = null; res(); }, 0)));
      return settle(s);
    };
    await page.evaluate(async () => { const r = await fetch('/api/db', { cache: 'no-store' }); window.__dbText = await r.text(); });
    const quietAt = async (hash, title) => {
      await page.evaluate(h => { location.hash = h; }, hash);
      if (title) await page.waitForFunction(t => document.title === 'Zarvek – ' + t, title, { timeout: 120000 });
      await page.waitForFunction(h => location.hash === h, hash, { timeout: 120000 });
      await settle(await now());
    };
    const closeDialogs = async () => {
      for (let i = 0; i < 3 && await page.locator('.modal').count(); i++) {
        await page.keyboard.press('Escape');
        await page.waitForTimeout(50);
      }
    };

    const run = async r => {
      if (r.kind === 'start') {
        await page.goto(startPage);
        await page.waitForSelector('#main h1', { timeout: 180000 });
        const longest = await settle(0);
        await page.evaluate(async () => { const x = await fetch('/api/db', { cache: 'no-store' }); window.__dbText = await x.text(); });
        return longest;
      }
      if (r.kind === 'view') {
        await quietAt('#/uebersicht', 'Übersicht');
        const s = await now();
        await page.evaluate(h => { location.hash = h; }, r.route);
        await page.waitForFunction(h => location.hash === h && document.querySelector('#main h1'), r.route, { timeout: 120000 });
        return settle(s);
      }
      if (r.kind === 'save') {
        await quietAt('#/asset/' + ids.asset + '/bearbeiten', 'Asset bearbeiten');
        await page.fill('#f_notes', 'Gespeichert um ' + Date.now());
        const s = await now();
        await page.click('form.asset-form button[type=submit]');
        await page.waitForFunction(id => location.hash === '#/asset/' + id, ids.asset, { timeout: 120000 });
        return settle(s);
      }
      await quietAt(r.route);
      const btn = page.locator(r.sel).first();
      if (!(await btn.count())) return null;
      const s = await now();
      await btn.click();
      await page.waitForSelector('.modal', { timeout: 120000 });
      const longest = await settle(s);
      await closeDialogs();
      return longest;
    };

    // With a profile folder, each run of a row is recorded by Chromium's sampling profiler
    // from before the action until the page is quiet again.
    const cdp = PROFILE ? await ctx.newCDPSession(page) : null;
    if (cdp) {
      fs.mkdirSync(PROFILE, { recursive: true });
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    }
    const profiled = async (r, round) => {
      if (!cdp) return run(r);
      await cdp.send('Profiler.start');
      const x = await run(r);
      const { profile } = await cdp.send('Profiler.stop');
      const file = r.name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '') + '-' + (round + 1) + '.cpuprofile';
      fs.writeFileSync(path.join(PROFILE, file), JSON.stringify(profile));
      return x;
    };

    const list = rows(ids);
    const sums = new Map(list.map(r => [r.name, { row: 0, anchor: 0, n: 0 }]));
    for (let round = 0; round < ROUNDS; round++) {
      for (const r of list) {
        if (VERBOSE) console.log('  ' + r.name);
        const x = await profiled(r, round);
        if (x === null) continue;
        const a = await anchor();
        const s = sums.get(r.name);
        s.row += x; s.anchor += a; s.n++;
      }
      console.log(`round ${round + 1} of ${ROUNDS} done (${((Date.now() - t0) / 1000).toFixed(0)} s)`);
    }
    console.log(`${COUNT} assets, ${ROUNDS} rounds; longest main-thread block per row, ms (mean), and the ratio of the sums to the JSON.parse anchor:`);
    let worst = 0;
    for (const r of list) {
      const s = sums.get(r.name);
      if (!s.n) { console.log(`  ${r.name.padEnd(44)} (not run: no such button)`); continue; }
      const ratio = s.anchor ? s.row / s.anchor : 0;
      worst = Math.max(worst, ratio);
      console.log(`  ${r.name.padEnd(44)} ${(s.row / s.n).toFixed(0).padStart(6)}  anchor ${(s.anchor / s.n).toFixed(0).padStart(5)}  x_anchor ${ratio.toFixed(2)}`);
    }
    console.log(`worst x_anchor ${worst.toFixed(2)} (goal: at most 1)`);
  } finally {
    if (ctx) await ctx.close().catch(() => {});
    await stop(z);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch(e => { console.error(e); process.exit(1); });

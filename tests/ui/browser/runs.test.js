// Two windows of one browser on one stock-taking or pack check, in headless Chromium against
// the real program: a run finished in one window is never written back by the other (not by a
// note field that loses the cursor as its page goes), and a scan made in one window while the
// other finishes ends up either in the saved record or named to the user in that window.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');

const { go, db, texts } = h;
let browser, z, seed, ctx, winA, winB;
test.before(async () => {
  browser = await h.launch();
  z = await h.startZarvek();
  // Haus with Laptop, Bohrer and Kamera tagged 1, 2, 3; the pack list Reise holds all three.
  ctx = await newContext();
  const page = await h.openShell(ctx, z);
  const d0 = await db(page);
  await h.op(page, 'tags.create', { count: 3, label_id: d0.labels[0].id, format_id: d0.formats[0].id });
  const haus = await h.op(page, 'location.save', { name: 'Haus' });
  const ids = [];
  for (const name of ['Laptop', 'Bohrer', 'Kamera']) {
    const id = await h.op(page, 'asset.save', { name, location_id: haus, owner_id: 1 });
    await h.op(page, 'asset.assign', { asset_id: id, num: ids.length + 1 });
    ids.push(id);
  }
  const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: ids });
  const tags = await page.evaluate(() => [0, 1, 2, 3].map(n => Z.tagId(n)));
  await page.close();
  seed = { haus, ids, list, tags };
});
test.after(async () => {
  if (ctx) await ctx.close();
  if (z) await z.stop();
  if (browser) await browser.close();
});

// A context of its own (its own browser storage), in which every page records the texts of all
// toasts it shows in window.toastLog, also of those gone again.
async function newContext() {
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
  ctx.setDefaultTimeout(10000);
  await ctx.addInitScript(() => {
    window.toastLog = [];
    new MutationObserver(list => {
      for (const m of list) {
        for (const n of m.addedNodes) {
          if (n.nodeType === 1 && n.matches('.toast')) window.toastLog.push(n.querySelector('.toast-text').textContent);
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  return ctx;
}
// Runs fn with two windows of one browser on the program (the same two for every test, each
// opened again when a test closed it); checks that both stayed clean.
async function twoWindows(fn) {
  if (!winA || winA.isClosed()) winA = await h.openShell(ctx, z);
  if (!winB || winB.isClosed()) winB = await h.openShell(ctx, z);
  await fn(winA, winB);
  for (const p of [winA, winB]) if (!p.isClosed()) h.assertClean(p);
}
async function scan(page, n) {
  await page.fill('main .scan-series input', seed.tags[n]);
  await page.press('main .scan-series input', 'Enter');
}
const shows = (page, name) => page.waitForSelector(`main .card:has(h3:text-is("Gefunden")) li:has-text("${name}")`);
const title = (page, t) => page.waitForFunction(x => document.title === 'Zarvek – ' + x, t);
// Waits until every write of the runs the page asked for is done.
const settled = page => page.evaluate(() => (Z.runsSettled ? Z.runsSettled() : null));
// Closes page, letting it ask before it goes; true when it asked (the question is declined and
// the page stays).
async function asksOnClose(page) {
  const asked = new Promise(resolve => page.once('dialog', d => { d.dismiss(); resolve(true); }));
  const closed = new Promise(resolve => page.once('close', () => resolve(false)));
  await page.close({ runBeforeUnload: true });
  return Promise.race([asked, closed]);
}

// One try of a race per row: A and B on a fresh run, A has scanned tag 1 and B tag 2; B
// finishes while A scans tag 3, A's scan delayed by 0 to 100 ms against B's click at 50 ms.
// Whatever the order, each scan A made is in the saved record or named to the user in A (never
// both, never neither), and the run does not come back. ZARVEK_RACE_TRIES sets the number of
// tries of each for a longer run by hand.
const TRIES = Number(process.env.ZARVEK_RACE_TRIES) || 0;
const RACES = [
  { name: 'stock-taking', tries: TRIES || 20, hash: () => '#/inventur/neu?loc=' + seed.haus, title: 'Inventur: Haus',
    finish: 'main .inv-save', done: 'Inventur-Protokolle', left: 'Neue Inventur',
    records: d => d.inventories, seen: r => r.found,
    shows: (p, name) => shows(p, name) },
  { name: 'pack check', tries: TRIES || 12, hash: () => '#/standorte/packlisten?id=' + seed.list + '&check=abfahrt', title: 'Vor Abfahrt: Reise',
    finish: 'main .save-check', done: 'Reise', left: 'Reise',
    records: d => d.pack_checks, seen: r => r.found.concat(r.extra),
    shows: (p, name) => p.waitForSelector(`.check-cards .card:has(h3:text-is("Gefunden")) li:has-text("${name}")`) },
];
for (const c of RACES) {
  test(`a ${c.name}: a scan in one window while the other finishes is recorded or named there, and the run stays ended`, async t => {
    await twoWindows(async (a, b) => {
      const tags = seed.tags;
      // The windows take turns through the browser's locks, which a page on 127.0.0.1 has.
      assert.equal(await a.evaluate(() => isSecureContext && typeof navigator.locks.request), 'function');
      let scanned = 0, recorded = 0;
      for (let i = 0; i < c.tries; i++) {
        const count0 = c.records(await db(a)).length;
        await go(a, c.hash(), c.title);
        await go(b, c.hash(), c.title);
        await scan(a, 1);
        await c.shows(b, 'Laptop');
        await scan(b, 2);
        await a.evaluate(() => { window.toastLog = []; });
        const delay = Math.round(i * 100 / Math.max(1, c.tries - 1));
        const [didScan] = await Promise.all([
          a.evaluate(([d, tag]) => new Promise(resolve => setTimeout(() => {
            const input = document.querySelector('main .scan-series input');
            if (!input) { resolve(false); return; }
            input.value = tag;
            input.form.requestSubmit();
            resolve(true);
          }, d)), [delay, tags[3]]),
          b.evaluate(sel => new Promise(resolve => setTimeout(() => { document.querySelector(sel).click(); resolve(); }, 50)), c.finish),
        ]);
        await title(b, c.done);
        // A hears of the end and leaves the run; a window that stayed would write it back.
        await title(a, c.left).catch(() => assert.fail(`try ${i}: window A stays on the ended run`));
        await settled(a);
        await settled(b);
        const recs = c.records(await db(a));
        assert.equal(recs.length, count0 + 1, `try ${i}: one record`);
        const got = c.seen(recs[count0]);
        const log = await a.evaluate(() => window.toastLog.slice());
        const named = n => log.some(t => t.includes(tags[n]) && t.includes('nicht erfasst'));
        // Tag 1, scanned before B finished and shown in B, is recorded; tag 2 is B's own.
        assert.deepEqual([got.includes(seed.ids[0]), got.includes(seed.ids[1]), named(1)], [true, true, false], `try ${i}`);
        const rec3 = got.includes(seed.ids[2]);
        if (didScan) {
          scanned++;
          if (rec3) recorded++;
          assert.notEqual(rec3, named(3), `try ${i} (A scanned ${delay} ms in): the scan is ${rec3 ? 'recorded and named' : 'neither recorded nor named'}; toasts in A: ${JSON.stringify(log)}`);
        } else assert.deepEqual([rec3, named(3)], [false, false], `try ${i}: not scanned`);
        for (const p of [a, b]) assert.deepEqual(await p.evaluate(() => Z.runsOf('').map(([k]) => k)), [], `try ${i}: no run comes back`);
        // Nor is it left in A's storage, where A may have written it before it saw the end.
        assert.deepEqual(await a.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('zarvek.runs.' + Z.db.dataset_id) || '{}'))), [], `try ${i}: no run in A's storage`);
      }
      t.diagnostic(`${c.name}: ${scanned} of ${c.tries} scans made, ${recorded} recorded, ${scanned - recorded} named`);
      assert.ok(scanned > 0, 'A scanned at least once');
    });
  });
}

test('a tag ID typed into the scan series but not yet taken makes leaving ask', async () => {
  await twoWindows(async (a, b) => {
    await go(a, '#/inventur/neu?loc=' + seed.haus, 'Inventur: Haus');
    await a.fill('main .scan-series input', seed.tags[1]);
    assert.equal(await asksOnClose(a), true);
    assert.equal(a.isClosed(), false);
    await a.fill('main .scan-series input', '');
    await go(b, '#/standorte/packlisten?id=' + seed.list + '&check=abfahrt', 'Vor Abfahrt: Reise');
    await b.fill('main .scan-series input', seed.tags[2]);
    assert.equal(await asksOnClose(b), true);
    await b.fill('main .scan-series input', '');
    assert.deepEqual([await asksOnClose(a), await asksOnClose(b)], [false, false]);
  });
});

test('a stock-taking finished in one window is not written back by the other window\'s note field', async () => {
  const { haus } = seed;
  const invHash = '#/inventur/neu?loc=' + haus;
  await twoWindows(async (a, b) => {
    const count0 = (await db(a)).inventories.length;
    await go(a, invHash, 'Inventur: Haus');
    await go(b, invHash, 'Inventur: Haus');
    await scan(a, 1);
    await shows(b, 'Laptop');
    await scan(b, 2);
    await shows(a, 'Bohrer');
    // B types a note and leaves the cursor in the field; A finishes.
    await b.fill('main #f_note', 'Regal 3 fehlt noch');
    assert.equal(await b.evaluate(() => document.activeElement.id), 'f_note');
    await a.waitForFunction(() => document.querySelector('main #f_note').value === 'Regal 3 fehlt noch');
    await b.evaluate(() => { window.toastLog = []; });
    await a.click('main button:has-text("Inventur abschließen")');
    await title(a, 'Inventur-Protokolle');
    await b.waitForFunction(() => window.toastLog.includes('Diese Inventur wurde in einem anderen Fenster abgeschlossen oder verworfen.'));
    await title(b, 'Neue Inventur');
    await settled(b);
    await settled(a);
    // Neither window offers the stock-taking as running, also after F5; one record is stored.
    await go(a, '#/inventur/neu', 'Neue Inventur');
    for (const p of [a, b]) {
      assert.deepEqual(await texts(p, 'main .inv-running li'), [], 'no running stock-taking');
      await p.reload();
      await title(p, 'Neue Inventur');
      assert.deepEqual(await texts(p, 'main .inv-running li'), [], 'no running stock-taking after F5');
    }
    const invs = (await db(a)).inventories;
    assert.equal(invs.length, count0 + 1);
    assert.deepEqual([invs[count0].found, invs[count0].note], [seed.ids.slice(0, 2), 'Regal 3 fehlt noch']);
    // Leaving asks nothing.
    h.assertClean(a);
    h.assertClean(b);
    assert.deepEqual([await asksOnClose(a), await asksOnClose(b)], [false, false]);
  });
});

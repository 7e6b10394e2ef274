// Browser benchmark of the asset list: how long a page on a data folder of 100,000 assets
// takes from the route change to the list's first rows on screen, and from a change of the
// search text to the filtered rows.
//
// Run from the repository after a build (any build of the program; a release build measures
// what users get):
//   node bench/ui_asset_list.js build/zarvek            # 100,000 assets, 7 rounds
//   node bench/ui_asset_list.js build/zarvek 10000 5    # other count and rounds
// It needs node_modules (scripts/setup) and Debian's Chromium at /usr/bin/chromium. The data
// folder is prepared directly (ui_common.js): the program writes one asset through its API as
// the pattern, quits, and the script writes that record count times into the database file
// before the program starts again on it. Times are printed in milliseconds (median and maximum).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { start: startAt, stop, launch, tmp, prepareFolder } = require('./ui_common.js');

const BIN = path.resolve(process.argv[2] || 'build/zarvek');
const COUNT = parseInt(process.argv[3] || '100000', 10);
const ROUNDS = parseInt(process.argv[4] || '7', 10);
const start = dir => startAt(BIN, dir);
const median = xs => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const WORDS = ['Laptop', 'USB-Stick', 'Netzteil', 'Monitor', 'Router', 'SSD', 'Tastatur', 'Drucker', 'Kamera', 'Switch'];
const MAKERS = ['SanDisk', 'Lenovo', 'Dell', 'Samsung', 'Netgear', 'Logitech', 'Brother', 'Canon'];

async function main() {
  let pattern = null;
  const dir = await prepareFolder(BIN, db => {
    db.assets = [];
    for (let i = 1; i <= COUNT; i++) {
      db.assets.push(Object.assign({}, pattern, {
        id: i, name: WORDS[i % WORDS.length] + ' ' + i, maker: MAKERS[i % MAKERS.length],
        model: 'M' + (i % 97), serial: 'SN' + String(i * 7919).padStart(9, '0'), owner_id: 1 + (i % 2),
        price: (i % 500) + 0.5, notes: i % 3 ? '' : 'Notiz zu Gerät ' + i,
      }));
    }
    db.next = Object.assign({}, db.next, { asset: COUNT });
  }, async (page, op) => {
    // One asset through the API as the pattern of the records written.
    pattern = (await op('asset.save', { name: 'Muster', status: 'aktiv', owner_id: 1, price: 19.99 })).db.assets[0];
  });
  const profile = tmp('zarvek-bench-chromium-');
  const z = await start(dir);
  let browser = null;
  try {
    browser = await launch(profile);
    const page = await browser.newPage();
    await page.goto(z.url);
    await page.waitForSelector('#scanfield', { timeout: 120000 });
    if ((await page.evaluate(() => Z.list('assets').length)) !== COUNT) throw new Error('the program did not load the prepared assets');

    // From setting the hash to the first frame after the first row is in the page.
    const timeTo = (hash, rowText) => page.evaluate(([h, text]) => new Promise(resolve => {
      const t0 = performance.now();
      const seen = () => {
        const row = document.querySelector('#main .tbl tbody tr');
        return row && (!text || row.textContent.includes(text));
      };
      const obs = new MutationObserver(() => {
        if (!seen()) return;
        obs.disconnect();
        requestAnimationFrame(() => resolve(performance.now() - t0));
      });
      obs.observe(document.body, { childList: true, subtree: true });
      location.hash = h;
    }), [hash, rowText]);

    const open = [], search = [], clear = [];
    for (let i = 0; i < ROUNDS; i++) {
      await page.evaluate(() => { location.hash = '#/uebersicht'; });
      await page.waitForFunction(() => document.title === 'Zarvek – Übersicht');
      open.push(await timeTo('#/assets/alle', ''));
      search.push(await timeTo('#/assets/alle?q=' + encodeURIComponent('router 1' + i), 'Router'));
      clear.push(await timeTo('#/assets/alle', ''));
    }
    const count = await page.textContent('#main .count-line');
    const rows = await page.locator('#main .tbl tbody tr').count();
    console.log(`${COUNT} assets (${count}, ${rows} rows drawn at first), ${ROUNDS} rounds, ms median / max:`);
    console.log(`  route change to first rows:  ${median(open).toFixed(0)} / ${Math.max(...open).toFixed(0)}`);
    console.log(`  search text to its rows:     ${median(search).toFixed(0)} / ${Math.max(...search).toFixed(0)}`);
    console.log(`  search cleared to all rows:  ${median(clear).toFixed(0)} / ${Math.max(...clear).toFixed(0)}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stop(z);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch(e => { console.error(e); process.exit(1); });

// Browser benchmark of the asset list: how long a page on a data folder of 100,000 assets
// takes from the route change to the list's first rows on screen, and from a change of the
// search text to the filtered rows.
//
// Run from the repository after a build (any build of the program; a release build measures
// what users get):
//   node bench/ui_asset_list.js build/zarvek            # 100,000 assets, 7 rounds
//   node bench/ui_asset_list.js build/zarvek 10000 5    # other count and rounds
// It needs node_modules (scripts/setup) and Debian's Chromium at /usr/bin/chromium. The data
// folder is prepared directly: the program writes one asset through its API as the pattern,
// quits, and the script writes that record count times into the database file before the
// program starts again on it. Times are printed in milliseconds (median and maximum).
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const BIN = path.resolve(process.argv[2] || 'build/zarvek');
const COUNT = parseInt(process.argv[3] || '100000', 10);
const ROUNDS = parseInt(process.argv[4] || '7', 10);

function start(dir) {
  const proc = spawn(BIN, ['--kein-fenster', '--daten', dir], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.on('line', l => { if (/^http:\/\/127\.0\.0\.1:\d+\/start\?t=/.test(l.trim())) resolve({ proc, url: l.trim() }); });
    proc.on('exit', c => reject(new Error('program ended with ' + c)));
  });
}
function stop(z) {
  return new Promise(res => {
    if (z.proc.exitCode !== null) { res(); return; }
    z.proc.on('exit', () => res());
    z.proc.kill('SIGTERM');
  });
}
const median = xs => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const WORDS = ['Laptop', 'USB-Stick', 'Netzteil', 'Monitor', 'Router', 'SSD', 'Tastatur', 'Drucker', 'Kamera', 'Switch'];
const MAKERS = ['SanDisk', 'Lenovo', 'Dell', 'Samsung', 'Netgear', 'Logitech', 'Brother', 'Canon'];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvek-bench-'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvek-bench-chromium-'));
  let z = await start(dir);
  let browser = null;
  try {
    // One asset through the API as the pattern of the records written below.
    const pre = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const p0 = await pre.newPage();
    await p0.goto(z.url);
    await p0.waitForSelector('#scanfield');
    const r = await p0.request.post(new URL('/api/op', z.url).href, {
      data: { op: 'asset.save', data: { name: 'Muster', status: 'aktiv', owner_id: 1, price: 19.99 } },
    });
    const pattern = (await r.json()).db.assets[0];
    await p0.request.post(new URL('/api/quit', z.url).href);
    await pre.close();
    await new Promise(res => z.proc.on('exit', res));

    const file = path.join(dir, 'zarvek.json');
    const db = JSON.parse(fs.readFileSync(file, 'utf8'));
    db.assets = [];
    for (let i = 1; i <= COUNT; i++) {
      db.assets.push(Object.assign({}, pattern, {
        id: i, name: WORDS[i % WORDS.length] + ' ' + i, maker: MAKERS[i % MAKERS.length],
        model: 'M' + (i % 97), serial: 'SN' + String(i * 7919).padStart(9, '0'), owner_id: 1 + (i % 2),
        price: (i % 500) + 0.5, notes: i % 3 ? '' : 'Notiz zu Gerät ' + i,
      }));
    }
    db.next = Object.assign({}, db.next, { asset: COUNT });
    fs.writeFileSync(file, JSON.stringify(db));
    fs.rmSync(profile, { recursive: true, force: true });
    fs.mkdirSync(profile);

    z = await start(dir);
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1440, height: 900 }, locale: 'de-DE',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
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

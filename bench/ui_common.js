// What the browser benchmarks share: starting the program on a data folder, Debian's Chromium
// through playwright-core, and a data folder whose database file is written directly from the
// fresh database the program makes.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Starts `bin --kein-fenster --daten dir`; resolves with the process and its start address.
function start(bin, dir) {
  const proc = spawn(bin, ['--kein-fenster', '--daten', dir], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.on('line', l => { if (/^http:\/\/127\.0\.0\.1:\d+\/start\?t=/.test(l.trim())) resolve({ proc, url: l.trim() }); });
    proc.on('exit', c => reject(new Error('program ended with ' + c)));
  });
}
function stop(z) {
  return new Promise(res => {
    if (z.proc.exitCode !== null || z.proc.signalCode !== null) { res(); return; }
    z.proc.on('exit', () => res());
    z.proc.kill('SIGTERM');
  });
}
function launch(profile, extra) {
  return chromium.launchPersistentContext(profile, Object.assign({
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1440, height: 900 }, locale: 'de-DE',
    args: CHROMIUM_ARGS,
  }, extra || {}));
}
function tmp(prefix) { return fs.mkdtempSync(path.join(process.env.ZARVEK_BENCH_DIR || os.tmpdir(), prefix)); }

// Makes a data folder: the program makes its fresh database (and runs the operations of
// prime(page, op) on it), quits, and fill(db) changes the parsed database before it is
// written back as the folder's database file. Resolves with the folder.
async function prepareFolder(bin, fill, prime) {
  const dir = tmp('zarvek-bench-');
  const profile = tmp('zarvek-bench-chromium-');
  const z = await start(bin, dir);
  try {
    const ctx = await launch(profile);
    const page = await ctx.newPage();
    await page.goto(z.url);
    await page.waitForSelector('#scanfield');
    const op = async (name, data) => {
      const r = await page.request.post(new URL('/api/op', z.url).href, { data: { op: name, data } });
      const j = await r.json();
      if (!j.ok) throw new Error(name + ': ' + j.error);
      return j;
    };
    if (prime) await prime(page, op);
    await page.request.post(new URL('/api/quit', z.url).href);
    await ctx.close();
  } finally {
    await stop(z);
    fs.rmSync(profile, { recursive: true, force: true });
  }
  const file = path.join(dir, 'zarvek.json');
  const db = JSON.parse(fs.readFileSync(file, 'utf8'));
  fill(db);
  fs.writeFileSync(file, JSON.stringify(db));
  return dir;
}

module.exports = { start, stop, launch, tmp, prepareFolder };

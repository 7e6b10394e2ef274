// Browser test harness: starts the built program on a fresh data folder, drives Debian's
// Chromium through playwright-core, and watches every page for script errors and
// Content-Security-Policy violations.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const BIN = process.env.ZARVEK_BIN;
const CHROMIUM = process.env.ZARVEK_CHROMIUM || '/usr/bin/chromium';
const START_RE = /^http:\/\/127\.0\.0\.1:\d+\/start\?t=[0-9a-f]{48}$/;

function tmpDir(prefix) { return fs.mkdtempSync(path.join(os.tmpdir(), prefix)); }

// Starts `zarvek --kein-fenster --daten dir` and waits (at most 20 s) for the start address it
// prints. dir defaults to a fresh folder; opts.path is put in front of the program's PATH;
// opts.files limits the files the program may open (ulimit -n, which it cannot raise).
async function startZarvek(dir, opts = {}) {
  assert.ok(BIN, 'ZARVEK_BIN names the program under test');
  const own = !dir;
  const data = dir || tmpDir('zarvek-ui-');
  const env = Object.assign({}, process.env);
  if (opts.path) env.PATH = opts.path + path.delimiter + (env.PATH || '');
  const args = ['--kein-fenster', '--daten', data];
  const proc = opts.files
    ? spawn('/bin/sh', ['-c', 'ulimit -n "$0" && exec "$@"', String(opts.files), BIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'], env })
    : spawn(BIN, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
  let stderr = '';
  proc.stderr.on('data', d => { stderr += d; });
  const exited = new Promise(res => proc.on('exit', (code, sig) => res({ code, sig })));
  const url = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    // A start under the sanitizers on a busy machine can take many seconds by itself.
    const timer = setTimeout(() => reject(new Error('no start address within 60 s; stderr: ' + stderr)), 60000);
    rl.on('line', line => {
      const t = line.trim();
      if (START_RE.test(t)) { clearTimeout(timer); resolve(t); }
    });
    exited.then(e => { clearTimeout(timer); reject(new Error('program ended early: ' + JSON.stringify(e) + ' ' + stderr)); });
  });
  const origin = new URL(url).origin;
  const z = {
    url, origin, dir: data, proc, exited,
    get stderr() { return stderr; },
    // Ends the program (SIGTERM, SIGKILL after 5 s) and removes a data folder made here.
    async stop() {
      let r;
      if (proc.exitCode !== null || proc.signalCode !== null) r = await exited;
      else {
        const kill = setTimeout(() => proc.kill('SIGKILL'), 5000);
        try { proc.kill('SIGTERM'); } catch (e) { /* gone */ }
        r = await exited;
        clearTimeout(kill);
      }
      if (own) fs.rmSync(data, { recursive: true, force: true });
      return r;
    },
  };
  return z;
}

// A fake lsblk in a folder of its own, for the program's PATH: it answers the block devices
// last given to set(), so that a test plugs drives in and out of the running program.
function fakeLsblk() {
  const dir = tmpDir('zarvek-lsblk-');
  const answer = path.join(dir, 'lsblk.json');
  fs.writeFileSync(path.join(dir, 'lsblk'), '#!/bin/sh\nexec /bin/cat \'' + answer + '\'\n', { mode: 0o755 });
  const fake = {
    dir,
    set(devices) { fs.writeFileSync(answer + '.tmp', JSON.stringify({ blockdevices: devices })); fs.renameSync(answer + '.tmp', answer); },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
  fake.set([]);
  return fake;
}
// A USB stick as lsblk describes it.
function lsblkStick(name, serial, size) {
  return { name, path: '/dev/' + name, type: 'disk', size, model: 'Ultra Fit', vendor: 'SanDisk ', serial, tran: 'usb',
    rm: true, hotplug: true, mountpoints: [null], fstype: null, label: null, rev: '1.00' };
}

// Launches headless Chromium on a fresh profile folder. extraArgs are added to the fixed set.
async function launch(extraArgs = []) {
  const profile = tmpDir('zarvek-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1440, height: 900 },
    locale: 'de-DE',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs],
    timeout: 30000,
  });
  // Every wait is for an event; the limit only ends a test that fails, and leaves room for the
  // program under the sanitizers on a busy machine.
  context.setDefaultTimeout(30000);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a page in ctx that records page errors and CSP violations in page.problems.
async function watchedPage(ctx) {
  const page = await ctx.newPage();
  page.problems = [];
  page.on('pageerror', e => page.problems.push('page error: ' + e.message));
  page.on('console', m => {
    if (m.type() === 'error' && /Content[- ]Security[- ]Policy/i.test(m.text())) page.problems.push('csp: ' + m.text());
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', e => {
      console.error('Content-Security-Policy violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  return page;
}

// Asserts that no page error and no CSP violation happened on page.
function assertClean(page) {
  assert.deepEqual(page.problems, [], 'page errors or CSP violations');
}

// Opens the program's start address and waits for the shell.
async function openShell(ctx, z) {
  const page = await watchedPage(ctx);
  await page.goto(z.url);
  await page.waitForSelector('#sidebar #scanfield');
  return page;
}

// Runs fn(page, z, ctx) with a page of browser (from launch) on the shell of a fresh program,
// or of opts.z (which it then leaves running); checks that the page stayed clean, and stops a
// program of its own in any case. opts.downloads lets the page download files.
async function withShell(browser, fn, opts = {}) {
  const z = opts.z || await startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE', acceptDownloads: !!opts.downloads });
  try {
    const page = await openShell(ctx, z);
    await fn(page, z, ctx);
    assertClean(page);
  } finally {
    await ctx.close();
    if (!opts.z) await z.stop();
  }
}

// An API call with the page's session (the page's cookie jar).
async function api(page, method, urlPath, data) {
  const res = await page.request.fetch(new URL(urlPath, page.url()).href, {
    method, data: data === undefined ? undefined : JSON.stringify(data),
    headers: data === undefined ? {} : { 'Content-Type': 'application/json' },
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch (e) { json = null; }
  return { status: res.status(), json, text };
}
async function op(page, name, data) {
  const r = await api(page, 'POST', '/api/op', { op: name, data });
  assert.equal(r.status, 200, name + ': ' + r.text);
  return r.json.result;
}

// The database as the program holds it now.
async function db(page) { return (await api(page, 'GET', '/api/db')).json; }
// Sets the hash and waits for the view's title.
async function go(page, hash, title) {
  await page.evaluate(x => { location.hash = x; }, hash);
  await page.waitForFunction(([x, t]) => location.hash === x && document.title === 'Zarvek – ' + t, [hash, title]);
}
const texts = (page, sel) => page.locator(sel).allTextContents();
// Removes the toasts on screen, so that waiting for a text finds the next one, not an old one.
const clearToasts = page => page.evaluate(() => document.querySelectorAll('.toast').forEach(t => t.remove()));

module.exports = { startZarvek, fakeLsblk, lsblkStick, launch, watchedPage, assertClean, openShell, withShell, api, op, db, go, texts, clearToasts, tmpDir };

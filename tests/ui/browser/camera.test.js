// The camera scan dialog: a real decode from Chromium's fake camera showing a symbol from our
// own encoder, and the rules of the manual-entry offer with and without a running camera.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./harness.js');

const Y4M_TOOL = process.env.ZARVEK_Y4M_TOOL;

// A program with tags 1 to 42; returns the page on its shell.
async function shellWithTags(ctx, z) {
  const page = await h.openShell(ctx, z);
  const db = (await h.api(page, 'GET', '/api/db')).json;
  await h.op(page, 'tags.create', { count: 42, label_id: db.labels[0].id, format_id: db.formats[0].id });
  await page.evaluate(() => Z.reload());
  return page;
}
async function badScans(page, num) {
  const db = (await h.api(page, 'GET', '/api/db')).json;
  return db.tags.find(t => t.num === num).bad_scans;
}

test('the camera reads a tag symbol from the fake camera and opens the tag', async () => {
  assert.ok(Y4M_TOOL, 'ZARVEK_Y4M_TOOL names the frame writer');
  const dir = h.tmpDir('zarvek-cam-');
  const video = path.join(dir, 'tag42.y4m');
  execFileSync(Y4M_TOOL, ['KRV00042-2', video]);
  const browser = await h.launch(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    '--use-file-for-fake-video-capture=' + video]);
  const z = await h.startZarvek();
  try {
    const page = await shellWithTags(browser.context, z);
    await page.click('main button[data-action="scan"]');
    await page.waitForSelector('.modal-scan');
    assert.equal(await page.textContent('.modal-scan h3'), 'Marke scannen');
    await page.waitForFunction(() => location.hash === '#/marke/42', null, { timeout: 20000 });
    await page.waitForFunction(() => document.title === 'Zarvek – Marke 00042-2');
    assert.equal(await page.locator('.modal-scan').count(), 0, 'the dialog closed');
    assert.equal(await badScans(page, 42), 0);
    // The camera was stopped with the dialog.
    assert.equal(await page.evaluate(() => document.querySelectorAll('video').length), 0);
    h.assertClean(page);
  } finally {
    await browser.close();
    await z.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('without a running camera the dialog never offers the bad-scan entry', async () => {
  const browser = await h.launch();
  const z = await h.startZarvek();
  try {
    const page = await shellWithTags(browser.context, z);
    await page.evaluate(() => {
      Z.MANUAL_OFFER_MS = 200;
      // A reader whose camera cannot start, as on a machine with a hand scanner only.
      Z.makeReader = () => ({ list: async () => [], start: async () => { throw new Error('Requested device not found'); }, reset() {} });
      window.result = Z.cameraScan('Marke zuweisen');
    });
    await page.waitForSelector('.modal-scan .cam-msg:not([hidden])');
    assert.equal(await page.textContent('.cam-msg'), 'Kamera nicht verfügbar: Requested device not found');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'cam_manual');
    assert.equal(await page.isHidden('.cam-select'), true);
    await page.waitForTimeout(600);
    assert.match(await page.textContent('.cam-hint'), /^Datamatrix der Marke ins Feld halten/);
    await page.fill('#cam_manual', '00042-2');
    await page.press('#cam_manual', 'Enter');
    assert.equal(await page.evaluate(() => window.result), '00042-2');
    assert.equal(await badScans(page, 42), 0);

    // No barcode script or camera interface: typing only.
    await page.evaluate(() => { Z.makeReader = () => null; window.result = Z.cameraScan(); });
    await page.waitForSelector('.modal-scan .cam-msg:not([hidden])');
    assert.equal(await page.textContent('.cam-msg'), 'Keine Kamera verfügbar – bitte Handscanner oder Eingabe nutzen.');
    await page.waitForTimeout(600);
    await page.fill('#cam_manual', '00042-2');
    await page.press('#cam_manual', 'Enter');
    assert.equal(await page.evaluate(() => window.result), '00042-2');
    assert.equal(await badScans(page, 42), 0);
    h.assertClean(page);
  } finally {
    await browser.close();
    await z.stop();
  }
});

test('with a running camera a late typed ID records a bad scan of a known tag', async () => {
  const browser = await h.launch();
  const z = await h.startZarvek();
  try {
    const page = await shellWithTags(browser.context, z);
    const ops = [];
    page.on('request', r => { if (r.url().endsWith('/api/op')) ops.push(JSON.parse(r.postData()).op); });
    await page.evaluate(() => {
      // Far beyond the first entry's steps, so that a slow machine cannot pass the offer early.
      Z.MANUAL_OFFER_MS = 60000;
      window.started = [];
      Z.makeReader = () => ({
        list: async () => [{ deviceId: 'front', label: 'Front' }, { deviceId: 'rear', label: 'Kamera Rückseite' }, { deviceId: 'usb', label: '' }],
        start: async id => { window.started.push(id); },
        reset() {},
      });
      localStorage.setItem('zarvek.camera', 'usb');
    });
    const open = () => page.evaluate(() => { window.result = Z.cameraScan(); });
    const type = async text => {
      await page.fill('#cam_manual', text);
      await page.press('#cam_manual', 'Enter');
      await page.waitForFunction(() => !document.querySelector('.modal-scan'));
      return page.evaluate(() => window.result);
    };

    // Typed within the first moments: a normal entry. The stored camera is chosen again.
    await open();
    await page.waitForFunction(() => window.started.length === 1);
    assert.deepEqual(await page.evaluate(() => window.started), ['usb']);
    assert.equal(await page.isVisible('.cam-select'), true);
    assert.deepEqual(await page.locator('.cam-select option').allTextContents(), ['Front', 'Kamera Rückseite', 'Kamera 3']);
    assert.equal(await type('00042-2'), '00042-2');
    assert.equal(await badScans(page, 42), 0);

    // After the offer: a bad scan for the known tag, none for an unknown number.
    await page.evaluate(() => { Z.MANUAL_OFFER_MS = 300; localStorage.removeItem('zarvek.camera'); });
    await open();
    await page.waitForSelector('.cam-hint b');
    assert.equal(await page.textContent('.cam-hint'), 'Code wird nicht erkannt? Tag-ID unten eintippen – Zarvek merkt sich den schlechten Scan für diese Marke.');
    assert.deepEqual(await page.evaluate(() => window.started.slice(1)), ['rear']);
    assert.equal(await type('00042-2'), '00042-2');
    await page.waitForFunction(() => Z.ix.tag[42].bad_scans === 1);
    assert.equal(await badScans(page, 42), 1);

    await open();
    await page.waitForSelector('.cam-hint b');
    assert.equal(await type('12345-5'), '12345-5');
    await page.waitForTimeout(200);
    assert.deepEqual(ops, ['tag.badscan']);

    // Changing the camera stores the choice and restarts on it.
    await open();
    await page.waitForFunction(() => window.started.length === 4);
    await page.selectOption('.cam-select', 'front');
    await page.waitForFunction(() => window.started.length === 5);
    assert.equal(await page.evaluate(() => localStorage.getItem('zarvek.camera')), 'front');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.result), null);
    h.assertClean(page);
  } finally {
    await browser.close();
    await z.stop();
  }
});

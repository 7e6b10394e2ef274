// Two windows on one running program, as when Zarvek is started a second time: each notices
// what the other saved, and a save in one never undoes a save in the other.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

test('two windows keep both saves; an asset made through the API appears within one ping', async () => {
  const z = await h.startZarvek();
  const newCtx = () => browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
  const ctxA = await newCtx();
  const ctxB = await newCtx();
  try {
    // Window B pings every 1.5 s instead of every 30 s.
    await ctxB.addInitScript(() => { window.Z = { PING_MS: 1500 }; });
    const a = await h.openShell(ctxA, z);
    const b = await h.openShell(ctxB, z);
    const toast = (page, text) => page.waitForSelector(`.toast .toast-text:has-text(${JSON.stringify(text)})`);
    const save = async (page, text) => {
      await h.clearToasts(page);
      await page.click('main button[type=submit]');
      await toast(page, text);
    };

    // An asset created through the API shows up in B's open list at its next ping.
    await h.go(b, '#/assets/alle', 'Alle Assets');
    const id = await h.op(a, 'asset.save', { name: 'Laptop', status: 'aktiv', owner_id: 1, dealer: 'Alt', notes: '' });
    await b.waitForSelector('main .tbl tbody td:text-is("Laptop")');

    // B changes only the dealer in a form opened before A saved new notes: both stay.
    const form = '#/asset/' + id + '/bearbeiten';
    await h.go(b, form, 'Asset bearbeiten');
    await b.fill('#f_dealer', 'Händler B');
    await h.go(a, form, 'Asset bearbeiten');
    await a.fill('#f_notes', 'Notiz von A');
    await save(a, 'Gespeichert.');
    await save(b, 'Gespeichert.');
    let rec = (await h.db(a)).assets[0];
    assert.deepEqual([rec.notes, rec.dealer], ['Notiz von A', 'Händler B']);
    // A, shown the asset page, has B's dealer at its next look at the program.
    await a.evaluate(() => Z.pollRev());
    await a.waitForSelector('main .kv dd:text-is("Händler B")');

    // Both change the notes: B's save is refused with A's text, nothing is lost; saving again
    // keeps B's entry on purpose.
    await h.go(b, form, 'Asset bearbeiten');
    await b.fill('#f_notes', 'Notiz von B');
    await h.go(a, form, 'Asset bearbeiten');
    await a.fill('#f_notes', 'Notiz von A, neu');
    await a.fill('#f_serial', 'SN-1');
    await save(a, 'Gespeichert.');
    await h.clearToasts(b);
    await b.click('main button[type=submit]');
    await b.waitForSelector('.toast.t-bad');
    assert.equal(await b.textContent('.toast.t-bad .toast-text'), 'Inzwischen wurde in einem anderen Fenster ebenfalls geändert: Notizen („Notiz von A, neu“). Die übrigen Änderungen von dort bleiben erhalten; erneutes Speichern übernimmt die Eingabe aus diesem Fenster.');
    rec = (await h.db(b)).assets[0];
    assert.deepEqual([rec.notes, rec.serial], ['Notiz von A, neu', 'SN-1']);
    assert.equal(await b.inputValue('#f_notes'), 'Notiz von B');
    await save(b, 'Gespeichert.');
    rec = (await h.db(b)).assets[0];
    assert.deepEqual([rec.notes, rec.serial, rec.dealer], ['Notiz von B', 'SN-1', 'Händler B']);
    h.assertClean(a);
    h.assertClean(b);
  } finally {
    await ctxA.close();
    await ctxB.close();
    await z.stop();
  }
});

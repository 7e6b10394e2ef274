// Redraws, long lists, dialogs and the keyboard in headless Chromium against the real program:
// a view never stays on an older database than the one loaded, a redraw keeps the user's
// place, list rows and dialogs work from the keyboard.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');
const { texts } = h;

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

const withShell = fn => h.withShell(browser, fn);
const today = () => new Date().toISOString().slice(0, 10);
// Another window's change: an operation through the API, then the page's next ping, which
// loads the newer database. Resolves once the page holds it.
async function elsewhere(page, name, data) {
  const r = await h.op(page, name, data);
  const rev = (await h.db(page)).rev;
  await page.evaluate(() => Z.pollRev());
  await page.waitForFunction(x => Z.db.rev >= x, rev);
  return r;
}
// Imports n assets named prefix 0001 … through the CSV import (one request).
async function importAssets(page, prefix, n) {
  const lines = ['Bezeichnung;Seriennummer'];
  for (let i = 1; i <= n; i++) lines.push(prefix + ' ' + String(i).padStart(4, '0') + ';SN' + i);
  const res = await page.request.post(new URL('/api/import/csv', page.url()).href,
    { multipart: { file: { name: 'assets.csv', mimeType: 'text/csv', buffer: Buffer.from(lines.join('\n') + '\n') } } });
  assert.equal(res.status(), 200, await res.text());
  await page.evaluate(() => Z.reload());
}
const activeInfo = page => page.evaluate(() => {
  const a = document.activeElement;
  return { id: a.id, tag: a.tagName, act: a.getAttribute('data-act'), inModal: !!a.closest('.modal'),
    value: a.value, start: a.selectionStart, end: a.selectionEnd };
});

test('a dialog closed after another window changed the database leaves no old state on the page', async () => {
  // How the dialog is opened on the asset page, and how it is closed without a result.
  const cases = [
    { open: 'event', close: 'Escape' },
    { open: 'loan', close: 'Abbrechen' },
    { open: 'rma', close: 'x' },
    { open: 'copy', close: 'backdrop' },
  ];
  await withShell(async page => {
    for (const c of cases) {
      const id = await h.op(page, 'asset.save', { name: 'Gerät ' + c.open, status: 'aktiv', owner_id: 1 });
      await page.evaluate(() => Z.reload());
      await h.go(page, '#/asset/' + id, 'Gerät ' + c.open);
      assert.equal(await page.textContent('#main .asset-meta .badge'), 'Aktiv');
      await page.click(`#main [data-act="${c.open}"]`);
      await page.waitForSelector('.modal');
      // Sold in another window while the dialog is open.
      await elsewhere(page, 'asset.writeoff', { id, status: 'verkauft', date: today(), reason: 'verkauft an Nachbarn' });
      if (c.close === 'Escape') await page.keyboard.press('Escape');
      else if (c.close === 'Abbrechen') await page.click('.modal-foot button:text-is("Abbrechen")');
      else if (c.close === 'x') await page.click('.modal .modal-x');
      else await page.mouse.click(5, 5);
      await page.waitForSelector('.modal', { state: 'detached' });
      await page.waitForFunction(() => document.querySelector('#main .asset-meta .badge').textContent === 'Verkauft / verschenkt')
        .catch(() => {});
      assert.equal(await page.textContent('#main .asset-meta .badge'), 'Verkauft / verschenkt', c.open + ' closed by ' + c.close);
      assert.equal(await page.locator('#main [data-act="loan"]').count(), 0, 'no "Verleihen" for a sold asset');
    }
  });
});

test('a redraw for another window\'s change keeps the focused field, its text and caret, the rows shown and the scroll position', async () => {
  await withShell(async page => {
    await importAssets(page, 'Gerät', 700);

    // Typing in the search: after a pause the list filters; the ping that follows keeps the
    // field and its caret, so that the next keystrokes land in it.
    await h.go(page, '#/assets/alle', 'Alle Assets');
    await page.click('#f_q');
    await page.keyboard.type('Lap');
    await page.waitForFunction(() => location.hash === '#/assets/alle?q=Lap' && document.activeElement.id === 'f_q');
    await elsewhere(page, 'asset.save', { name: 'Laptop 3', status: 'aktiv', owner_id: 1 });
    await page.waitForFunction(() => document.querySelector('#main .count-line').textContent === '1 Asset');
    let a = await activeInfo(page);
    assert.deepEqual([a.id, a.value, a.start, a.end], ['f_q', 'Lap', 3, 3]);
    await page.keyboard.type('top 3');
    await page.waitForFunction(() => location.hash === '#/assets/alle?q=Laptop%203');
    assert.equal(await page.inputValue('#f_q'), 'Laptop 3');

    // The caret inside the text stays where it was, and a text typed after the list last read
    // the field is kept and applied.
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await elsewhere(page, 'asset.save', { name: 'Laptop 4', status: 'aktiv', owner_id: 1 });
    await page.waitForFunction(() => Z.db.assets.length === 702);
    a = await activeInfo(page);
    assert.deepEqual([a.id, a.value, a.start, a.end], ['f_q', 'Laptop 3', 6, 6]);
    await page.keyboard.type('x');
    await page.evaluate(() => { Z.render(); });
    await page.waitForFunction(() => location.hash === '#/assets/alle?q=Laptopx%203');
    assert.equal(await page.inputValue('#f_q'), 'Laptopx 3');

    // A long list scrolled down to row 450 comes back with its rows and at its place.
    await h.go(page, '#/assets/alle', 'Alle Assets');
    await page.evaluate(async () => {
      const main = document.getElementById('main');
      while (main.querySelectorAll('.tbl tbody tr').length < 460) {
        main.scrollTop = main.scrollHeight;
        await new Promise(r => setTimeout(r, 50));
      }
      main.querySelectorAll('.tbl tbody tr')[449].scrollIntoView({ block: 'start' });
    });
    const place = () => page.evaluate(() => {
      const main = document.getElementById('main');
      const r = main.getBoundingClientRect();
      const row = document.elementFromPoint(r.left + 300, r.top + 200).closest('tr');
      return { top: main.scrollTop, rows: main.querySelectorAll('.tbl tbody tr').length, row: row ? row.textContent : '' };
    });
    const before = await place();
    assert.ok(before.rows >= 460 && before.row.includes('Gerät 0'), JSON.stringify(before));
    await elsewhere(page, 'asset.save', { name: 'Zylinder', status: 'aktiv', owner_id: 1 });
    await page.waitForFunction(() => document.querySelector('#main .count-line').textContent === '703 Assets');
    const after = await place();
    assert.ok(after.rows >= before.rows, 'rows shown: ' + after.rows + ' < ' + before.rows);
    assert.equal(after.top, before.top);
    assert.equal(after.row, before.row);

    // A button the keyboard user is on keeps the focus.
    const id = (await h.db(page)).assets[0].id;
    await h.go(page, '#/asset/' + id, 'Gerät 0001');
    await page.focus('#main [data-act="event"]');
    await elsewhere(page, 'asset.save', { name: 'Zange', status: 'aktiv', owner_id: 1 });
    a = await activeInfo(page);
    assert.deepEqual([a.tag, a.act], ['BUTTON', 'event']);
  });
});

test('rows open with Enter, dialogs keep the focus and give it back, Enter runs the main action, the rail opens from the keyboard', async () => {
  await withShell(async page => {
    const id = await h.op(page, 'asset.save', { name: 'Tastatur-Test', status: 'aktiv', owner_id: 1 });
    await h.op(page, 'tags.create', { count: 1, label_id: 1, format_id: 1, logo_id: 0 });
    await page.evaluate(() => Z.reload());

    // List rows take the focus and open with Enter: an asset, a tag.
    await h.go(page, '#/assets/alle', 'Alle Assets');
    await page.focus('#main tr.link');
    await page.keyboard.press('Enter');
    await page.waitForFunction(x => location.hash === '#/asset/' + x, id);
    await h.go(page, '#/marken/alle', 'Alle Marken');
    await page.focus('#main tr.link');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash.startsWith('#/marke/'));

    // A dialog is named by its heading, keeps Tab inside and gives the focus back.
    await h.go(page, '#/asset/' + id, 'Tastatur-Test');
    await page.focus('#main [data-act="event"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => { const m = document.querySelector('.modal'); return !!m && m.contains(document.activeElement); });
    const named = await page.evaluate(() => {
      const m = document.querySelector('.modal');
      const t = document.getElementById(m.getAttribute('aria-labelledby'));
      return t ? t.textContent : null;
    });
    assert.equal(named, 'Ereignis eintragen');
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.equal((await activeInfo(page)).inModal, true, 'Tab ' + (i + 1) + ' left the dialog');
    }
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
    let a = await activeInfo(page);
    assert.deepEqual([a.tag, a.act], ['BUTTON', 'event']);

    // Enter in a dialog with several text fields runs its main action.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => { const m = document.querySelector('.modal'); return !!m && m.contains(document.activeElement); });
    await page.fill('#f_text', 'Akku getauscht');
    await page.press('#f_text', 'Enter');
    await page.waitForSelector('.modal', { state: 'detached' });
    await page.waitForFunction(() => Z.list('events').some(e => e.text === 'Akku getauscht'));
    a = await activeInfo(page);
    assert.deepEqual([a.tag, a.act], ['BUTTON', 'event'], 'the focus is back on the opener after the redraw');

    // The owner switch and the menu say which entry is the current one.
    assert.deepEqual(await page.$$eval('#sidebar .seg button', bs => bs.map(b => b.getAttribute('aria-pressed'))), ['true', 'false', 'false']);
    await h.go(page, '#/marken/vorrat', 'Vorrat erzeugen');
    assert.deepEqual(await page.$$eval('#sidebar [aria-current="page"]', xs => xs.map(x => x.getAttribute('href'))), ['#/marken/vorrat']);

    // In the collapsed rail the sub-pages open from the keyboard.
    await page.click('.sb-toggle');
    await page.waitForSelector('#sidebar.collapsed');
    await page.focus('#sidebar button.mi-head[data-cat="standorte"]');
    assert.equal(await page.isVisible('.mi[data-id="standorte"] .subs a[href="#/standorte/baum"]'), true);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '#/standorte/baum');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => location.hash === '#/standorte/behaelter');
  });
});

test('a checkbox keeps its size when its label wraps', async () => {
  await withShell(async page => {
    const w = await page.evaluate(() => {
      const box = Z.h(Z.html`<div style="width:240px">${Z.form([{ k: 'lang', type: 'check', label: 'Eine sehr lange Beschriftung, die in einem schmalen Feld mehrmals umbricht' }], {})}</div>`);
      document.getElementById('main').appendChild(box);
      const r = box.querySelector('input[type=checkbox]').getBoundingClientRect();
      return [r.width, r.height];
    });
    assert.deepEqual(w, [20, 20]);
  });
});

test('beyond a few hundred assets an asset field is a search field with a short list of hits', async () => {
  await withShell(async page => {
    const ids = {};
    for (const n of ['Bohrhammer', 'Bohrmaschine', 'Laptop', 'Leiter']) ids[n] = await h.op(page, 'asset.save', { name: n, status: 'aktiv', owner_id: 1 });
    await page.evaluate(() => Z.reload());
    // The field turns into the search field where more assets than this can be chosen.
    await page.evaluate(() => { Z.PICK_SELECT_MAX = 2; Z.PICK_HITS = 2; });

    // The loan dialog: typing searches, the arrow keys and Enter choose; Escape closes the
    // hits, not the dialog; Enter with the hits closed runs the dialog's main action.
    await h.go(page, '#/asset/' + ids.Laptop, 'Laptop');
    await page.click('#main [data-act="loan"]');
    await page.waitForSelector('.modal input#f_asset_id[role="combobox"]');
    assert.equal(await page.inputValue('#f_asset_id'), 'Laptop (A-0000' + ids.Laptop + ')');
    await page.fill('#f_asset_id', 'bohr');
    assert.deepEqual(await texts(page, '#f_asset_id_hits li'), ['– keins –', 'Bohrhammer (A-0000' + ids.Bohrhammer + ')', 'Bohrmaschine (A-0000' + ids.Bohrmaschine + ')']);
    assert.equal(await page.getAttribute('#f_asset_id', 'aria-expanded'), 'true');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#f_asset_id_hits'), false);
    assert.equal(await page.locator('.modal').count(), 1, 'Escape closed the hits only');
    // The arrow key opens the hits again on the first one.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('#f_asset_id_hits li.on'), 'Bohrhammer (A-0000' + ids.Bohrhammer + ')');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#f_asset_id'), 'Bohrhammer (A-0000' + ids.Bohrhammer + ')');
    assert.equal(await page.locator('.modal').count(), 1, 'Enter chose a hit, it did not lend');
    // Text typed but not chosen is dropped when the field is left; the choice stays.
    await page.fill('#f_asset_id', 'Lei');
    await page.click('.modal #f_note');
    assert.equal(await page.inputValue('#f_asset_id'), 'Bohrhammer (A-0000' + ids.Bohrhammer + ')');
    const db0 = await h.db(page);
    const person = await elsewhere(page, 'person.save', { name: 'Pia' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
    await page.click('#main [data-act="loan"]');
    await page.waitForSelector('.modal input#f_asset_id');
    await page.fill('#f_asset_id', 'maschine');
    await page.click('#f_asset_id_hits li:has-text("Bohrmaschine")');
    await page.selectOption('#f_person_id', String(person));
    await page.press('#f_note', 'Enter');
    await page.waitForSelector('.modal', { state: 'detached' });
    const loans = (await h.db(page)).loans.slice(db0.loans.length);
    assert.deepEqual(loans.map(l => [l.asset_id, l.person_id]), [[ids.Bohrmaschine, person]]);

    // The asset form: an emptied field means no parent.
    await h.go(page, '#/asset/' + ids.Bohrhammer + '/bearbeiten', 'Asset bearbeiten');
    await page.fill('#f_parent_id', 'lapt');
    await page.keyboard.press('Enter');
    await page.click('form.asset-form button[type=submit]');
    await page.waitForFunction(x => location.hash === '#/asset/' + x, ids.Bohrhammer);
    assert.equal((await h.db(page)).assets.find(a => a.id === ids.Bohrhammer).parent_id, ids.Laptop);
    await h.go(page, '#/asset/' + ids.Bohrhammer + '/bearbeiten', 'Asset bearbeiten');
    await page.fill('#f_parent_id', '');
    await page.click('#f_notes');
    await page.click('form.asset-form button[type=submit]');
    await page.waitForFunction(x => location.hash === '#/asset/' + x, ids.Bohrhammer);
    assert.equal((await h.db(page)).assets.find(a => a.id === ids.Bohrhammer).parent_id, 0);

    // Writing off an asset with a part: "umhängen nach …" asks for the asset in a search field.
    await elsewhere(page, 'asset.save', Object.assign((await h.db(page)).assets.find(a => a.id === ids.Leiter), { parent_id: ids.Laptop }));
    await h.go(page, '#/asset/' + ids.Laptop, 'Laptop');
    await page.evaluate(() => { Z.PICK_SELECT_MAX = 1; });
    await page.click('#main [data-act="writeoff"]');
    await page.waitForSelector('.modal #f_child_' + ids.Leiter);
    assert.equal(await page.isVisible('#f_child_to_' + ids.Leiter), false);
    await page.selectOption('#f_child_' + ids.Leiter, 'move');
    await page.fill('#f_child_to_' + ids.Leiter, 'maschine');
    await page.keyboard.press('Enter');
    await page.fill('.modal #f_reason', 'kaputt');
    await page.click('.modal-foot button:text-is("Abschreiben")');
    await page.waitForSelector('.modal', { state: 'detached' });
    const after = await h.db(page);
    assert.equal(after.assets.find(a => a.id === ids.Leiter).parent_id, ids.Bohrmaschine);
    assert.equal(after.assets.find(a => a.id === ids.Laptop).status, 'defekt');
  });
});

test('the lists of a stock-taking are drawn in pieces and keep what was shown across a redraw', async () => {
  await withShell(async page => {
    const loc = await h.op(page, 'location.save', { name: 'Lager' });
    await importAssets(page, 'Kiste', 130);
    await h.op(page, 'mass.apply', { action: 'location', location_id: loc, asset_ids: (await h.db(page)).assets.map(a => a.id) });
    await page.evaluate(() => Z.reload());
    await page.evaluate(() => { Z.TABLE_PIECE = 60; });
    await h.go(page, '#/inventur/neu?loc=' + loc, 'Inventur: Lager');
    const missing = () => page.locator('#main .inv-cards .card').first().locator('.check-list li').count();
    assert.equal(await missing(), 60);
    await page.evaluate(async () => {
      const main = document.getElementById('main');
      while (main.querySelector('.inv-cards .tbl-more')) {
        main.scrollTop = main.scrollHeight;
        await new Promise(r => setTimeout(r, 50));
      }
    });
    assert.equal(await missing(), 130);
    await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
    // One more asset comes to the place in another window: the redraw shows it and keeps the
    // 130 rows drawn so far.
    await elsewhere(page, 'asset.save', { name: 'Kiste 9999', status: 'aktiv', owner_id: 1, location_id: loc });
    await page.waitForFunction(() => document.querySelector('#main .inv-line').textContent.startsWith('131 Assets erwartet'));
    assert.equal(await missing(), 130);
    assert.equal(await page.locator('#main .inv-cards .tbl-more').count(), 1);
  });
});

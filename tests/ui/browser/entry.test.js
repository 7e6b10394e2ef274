// What the user enters, in headless Chromium against the real program: forms write back only
// what the user changed, dates and numbers are read as meant or refused with the field's
// message, a tag ID typed but not yet taken counts when the page acts, and a running
// stock-taking or pack check outlives a look at another page, a reload and a new window.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

const { go, db, texts } = h;
// Runs fn with a page on the shell of the program z (a fresh one when none is given).
const withPage = (fn, z) => h.withShell(browser, fn, { z: z, downloads: true });
async function toast(page, text) {
  await page.waitForSelector(`.toast .toast-text:text-is(${JSON.stringify(text)})`);
}
async function save(page, text) {
  await h.clearToasts(page);
  await page.click('main form.asset-form button[type=submit]');
  await toast(page, text);
}
const assetOf = async (page, id) => (await db(page)).assets.find(a => a.id === id);
// The location "Haus" with one asset per name, tagged 1, 2, … in order; tags in all.
async function seedHaus(page, names, tags) {
  const d0 = await db(page);
  await h.op(page, 'tags.create', { count: tags, label_id: d0.labels[0].id, format_id: d0.formats[0].id });
  const haus = await h.op(page, 'location.save', { name: 'Haus' });
  const ids = [];
  for (const name of names) {
    const id = await h.op(page, 'asset.save', { name, location_id: haus, owner_id: 1 });
    await h.op(page, 'asset.assign', { asset_id: id, num: ids.length + 1 });
    ids.push(id);
  }
  return { haus, ids };
}
// Types tag IDs into the scan series inside root and takes each with Enter.
async function scan(page, root, ...nums) {
  for (const n of nums) {
    await page.fill(root + ' .scan-series input', await page.evaluate(x => Z.tagId(x), n));
    await page.press(root + ' .scan-series input', 'Enter');
  }
}
// Types a tag ID into the scan series inside root without taking it.
async function typeOnly(page, root, num) {
  await page.fill(root + ' .scan-series input', await page.evaluate(x => Z.tagId(x), num));
}

test('a form saved without touching a field writes that field back as stored, also beside another window', async () => {
  await withPage(async (page, z, ctx) => {
    // Values that the form cannot show as they are: more decimals than the field shows, an
    // empty entry in the MAC list.
    const stored = { price: 12.345, useful_life: 3.25, macs: ['aa:bb', '', 'cc:dd'], notes: 'alt', firmware: ' 1.2 ' };
    const id = await h.op(page, 'asset.save', Object.assign({ name: 'Laptop', template_id: 1, owner_id: 2 }, stored));
    await page.evaluate(() => Z.reload());
    await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
    await page.fill('#f_notes', 'neu');
    await save(page, 'Gespeichert.');
    const a = await assetOf(page, id);
    for (const k of Object.keys(stored)) if (k !== 'notes') assert.deepEqual(a[k], stored[k], k);
    assert.equal(a.notes, 'neu');

    // Two windows on the same asset: the second changes the price, the first only the notes.
    await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
    const other = await h.openShell(ctx, z);
    await go(other, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
    await other.fill('#f_price', '20');
    await save(other, 'Gespeichert.');
    await page.fill('#f_notes', 'aus dem ersten Fenster');
    await save(page, 'Gespeichert.');
    const b = await assetOf(page, id);
    assert.equal(b.price, 20, 'the other window\'s price stays');
    assert.equal(b.notes, 'aus dem ersten Fenster');
    assert.equal(b.useful_life, 3.25);
    // A field the user changes is read as typed.
    await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
    assert.equal(await page.inputValue('#f_useful_life'), '3,3');
    await page.fill('#f_useful_life', '4');
    await save(page, 'Gespeichert.');
    assert.equal((await assetOf(page, id)).useful_life, 4);
    h.assertClean(other);
  });
});

test('settings and dialogs keep what the user did not touch', async () => {
  await withPage(async page => {
    const s = (await db(page)).settings;
    await h.op(page, 'settings.save', Object.assign({}, s, { test_modules: [0.655, 0.8], rules: Object.assign({}, s.rules, { margin: 1.2345 }) }));
    const id = await h.op(page, 'asset.save', { name: 'Beamer', owner_id: 1 });
    const cost = await h.op(page, 'compat.save', { asset_id: id, kind: 'Netzteil', text: 'USB-C', cost: 19.999 });
    await page.evaluate(() => Z.reload());
    await go(page, '#/einstellungen/gravur', 'Gravur-Grenzwerte');
    await page.fill('#f_bad_scan_limit', '7');
    await page.click('main .set-save');
    await toast(page, 'Gespeichert.');
    const t = (await db(page)).settings;
    assert.deepEqual([t.test_modules, t.rules.margin, t.bad_scan_limit], [[0.655, 0.8], 1.2345, 7]);
    // A dialog: the compatible part's cost (shown with two decimals) stays when only its text
    // changes.
    await go(page, '#/asset/' + id, 'Beamer');
    await page.click('main [data-act="compat-edit"]');
    await page.waitForSelector('.modal #f_text');
    await page.fill('.modal #f_text', 'USB-C 100 W');
    await page.click('.modal .modal-foot .btn-primary');
    await page.waitForSelector('.modal', { state: 'detached' });
    const c = (await db(page)).compat.find(x => x.id === cost);
    assert.deepEqual([c.text, c.cost], ['USB-C 100 W', 19.999]);
  });
});

test('impossible dates are refused; one stored earlier is shown, refused by name and never cleared', async () => {
  // Every operation that stores a date refuses one the calendar does not have, naming the field.
  await withPage(async page => {
    const id = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1 });
    await h.op(page, 'person.save', { name: 'Eva' });
    const bad = (field, text) => field + ': „' + text + '“ ist kein gültiges Datum – bitte als JJJJ-MM-TT angeben.';
    for (const [op, data, want] of [
      ['asset.save', { name: 'X', warranty_end: '2024-02-31' }, bad('Garantie-Ende', '2024-02-31')],
      ['asset.save', { name: 'X', purchase_date: '2023-13-45' }, bad('Kaufdatum', '2023-13-45')],
      ['asset.save', { id, name: 'Laptop', last_wipe: '2023-02-29' }, bad('Letzte Löschung', '2023-02-29')],
      ['event.add', { asset_id: id, date: '2024-04-31', kind: 'notiz', text: 'x' }, bad('Datum', '2024-04-31')],
      ['event.add', { asset_id: id, date: '', kind: 'notiz', text: 'x' }, 'Bitte ein Datum angeben.'],
      ['asset.writeoff', { id, status: 'defekt', date: '2024-02-30', reason: 'x' }, bad('Datum', '2024-02-30')],
      ['loan.create', { asset_id: id, person_id: 1, due: '2024-02-30' }, bad('Rückgabe geplant', '2024-02-30')],
    ]) {
      const r = await h.api(page, 'POST', '/api/op', { op, data });
      assert.deepEqual([r.status, r.json.error], [400, want], op + ' ' + JSON.stringify(data));
    }
  });

  // A date stored by an earlier version (or by hand) that the date field cannot show.
  const dir = h.tmpDir('zarvek-dates-');
  let z = await h.startZarvek(dir);
  let id;
  try {
    await withPage(async page => { id = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1, warranty_end: '2026-01-01', notes: 'alt' }); }, z);
    await z.stop();
    const file = path.join(dir, 'zarvek.json');
    const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
    stored.assets.find(a => a.id === id).warranty_end = '2024-02-31';
    fs.writeFileSync(file, JSON.stringify(stored, null, 1));
    z = await h.startZarvek(dir);
    await withPage(async page => {
      await go(page, '#/asset/' + id, 'Laptop');
      assert.match(await page.textContent('main'), /31\.02\.2024/);
      await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
      assert.equal(await page.inputValue('#f_warranty_end'), '2024-02-31', 'shown, not emptied');
      await page.fill('#f_notes', 'neu');
      await save(page, 'Garantie-Ende: „2024-02-31“ ist kein gültiges Datum – bitte als TT.MM.JJJJ, T.M.JJJJ, TT.MM.JJ oder JJJJ-MM-TT eingeben.');
      let a = await assetOf(page, id);
      assert.deepEqual([a.warranty_end, a.notes], ['2024-02-31', 'alt']);
      await page.fill('#f_warranty_end', '29.02.2024');
      await save(page, 'Gespeichert.');
      a = await assetOf(page, id);
      assert.deepEqual([a.warranty_end, a.notes], ['2024-02-29', 'neu']);
      // Now a real date, the form shows it in a date field again.
      await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
      assert.equal(await page.getAttribute('#f_warranty_end', 'type'), 'date');
      assert.equal(await page.inputValue('#f_warranty_end'), '2024-02-29');
    }, z);
  } finally {
    await z.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a stored date in another form is shown and saved as the date it means, and counts as that day in lists', async () => {
  const dir = h.tmpDir('zarvek-dateforms-');
  let z = await h.startZarvek(dir);
  let id, router, days;
  try {
    await withPage(async page => {
      id = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1 });
      router = await h.op(page, 'asset.save', { name: 'Router', owner_id: 1 });
      const eva = await h.op(page, 'person.save', { name: 'Eva' });
      await h.op(page, 'loan.create', { asset_id: router, person_id: eva });
      await h.op(page, 'rma.save', { asset_id: id, vendor: 'V' });
      // Days in a year and about a year ago, as YYYY-MM-DD and as a hand-edited file may hold them.
      days = await page.evaluate(() => [400, -400].map(n => {
        const iso = Z.addDays(Z.today(), n);
        const [y, m, d] = iso.split('-');
        return { iso, long: Number(d) + '.' + Number(m) + '.' + y, short: d + '.' + m + '.' + y.slice(2), shown: d + '.' + m + '.' + y };
      }));
    }, z);
    await z.stop();
    const [later, earlier] = days;
    const file = path.join(dir, 'zarvek.json');
    const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
    Object.assign(stored.assets.find(a => a.id === id), { purchase_date: '1.3.2024', warranty_end: '2026-3-1' });
    stored.assets.find(a => a.id === router).warranty_end = later.long;
    stored.loans[0].due = later.long;
    stored.rmas[0].sent = earlier.short;
    fs.writeFileSync(file, JSON.stringify(stored, null, 1));
    z = await h.startZarvek(dir);
    await withPage(async page => {
      // Each list shows the day and compares it as a day: a loan due in a year is not overdue
      // (as text "1.…" sorts before today), a warranty ending in a year has not run out.
      for (const [hash, title, sel, want] of [
        ['#/verleih/aktuell', 'Was ist gerade verliehen?', 'main .tbl tbody td:nth-child(4)', later.shown],
        ['#/asset/' + router, 'Router', 'main .kv', new RegExp('Garantie bis' + later.shown.replace(/\./g, '\\.') + 'Eigentümer')],
        ['#/asset/' + router, 'Router', 'main .kv', new RegExp('Rückgabe bis ' + later.shown.replace(/\./g, '\\.'))],
        ['#/wartung/faellig', 'Fälligkeiten', 'main .card:has(h2:text-is("Garantie und Gewährleistung")) tbody td:first-child', later.shown],
        ['#/wartung/rma', 'RMA-Vorgänge', 'main .tbl tbody td:nth-child(3)', earlier.shown],
      ]) {
        await go(page, hash, title);
        const got = await page.textContent(sel);
        if (want instanceof RegExp) assert.match(got, want, hash); else assert.equal(got, want, hash);
      }
      assert.equal(await page.locator('#sidebar .mi[data-id="verleih"] .count').count(), 0, 'no overdue loan counted');
      // "Verlängern" starts from the stored due date.
      await go(page, '#/verleih/aktuell', 'Was ist gerade verliehen?');
      await page.click('[data-extend]');
      await page.waitForSelector('.modal #f_due');
      assert.equal(await page.inputValue('.modal #f_due'), await page.evaluate(d => Z.addDays(d, 14), later.iso));
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });

      await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
      assert.deepEqual([await page.inputValue('#f_purchase_date'), await page.inputValue('#f_warranty_end')], ['2024-03-01', '2026-03-01']);
      await page.fill('#f_notes', 'neu');
      await save(page, 'Gespeichert.');
      const a = await assetOf(page, id);
      assert.deepEqual([a.purchase_date, a.warranty_end, a.notes], ['2024-03-01', '2026-03-01', 'neu']);
    }, z);
  } finally {
    await z.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The message of a date field whose entry the browser cannot read.
const unread = label => label + ': kein gültiges Datum – bitte Tag, Monat und Jahr vollständig angeben oder das Feld ganz leeren.';
// Clears one part of the date field sel (the browser then holds no date), or with all set every
// part of it (the field emptied on purpose).
async function clearDate(page, sel, all) {
  await page.focus(sel);
  await page.keyboard.press('Backspace');
  if (!all) return;
  for (let i = 0; i < 2; i++) {
    await page.keyboard.press('Tab');
    await page.keyboard.press('Backspace');
  }
}
const dateState = (page, sel) => page.$eval(sel, el => [el.value, el.validity.badInput]);

test('a date the browser cannot read is refused and the stored date kept; a date emptied on purpose stores empty', async () => {
  await withPage(async page => {
    const id = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1, purchase_date: '2024-03-05', warranty_end: '2027-03-05' });
    await h.op(page, 'person.save', { name: 'Eva' });
    await page.evaluate(() => Z.reload());

    // The asset form: one part of "Kaufdatum" cleared.
    await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
    await clearDate(page, '#f_purchase_date');
    assert.deepEqual(await dateState(page, '#f_purchase_date'), ['', true]);
    await page.fill('#f_notes', 'neu');
    const rev = (await db(page)).rev;
    await save(page, unread('Kaufdatum'));
    let a = await assetOf(page, id);
    assert.deepEqual([a.purchase_date, a.notes, (await db(page)).rev], ['2024-03-05', '', rev]);
    // Every part cleared: the user emptied the field, and so the date.
    await go(page, '#/asset/' + id, 'Laptop');
    await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
    await clearDate(page, '#f_warranty_end', true);
    assert.deepEqual(await dateState(page, '#f_warranty_end'), ['', false]);
    await save(page, 'Gespeichert.');
    a = await assetOf(page, id);
    assert.deepEqual([a.purchase_date, a.warranty_end], ['2024-03-05', '']);

    // "Verleihen": one part of "Rückgabe geplant" cleared keeps the dialog open and lends nothing.
    await go(page, '#/asset/' + id, 'Laptop');
    await page.click('main [data-act="loan"]');
    await page.waitForSelector('.modal #f_due');
    await page.selectOption('.modal #f_person_id', '1');
    await clearDate(page, '.modal #f_due');
    await h.clearToasts(page);
    await page.click('.modal .modal-foot .btn-primary');
    await toast(page, unread('Rückgabe geplant'));
    assert.equal(await page.locator('.modal #f_due').count(), 1, 'the dialog stays open');
    assert.deepEqual((await db(page)).loans, []);
    // Emptied on purpose: a loan without return date.
    await clearDate(page, '.modal #f_due', true);
    await page.click('.modal .modal-foot .btn-primary');
    await toast(page, 'Verliehen.');
    const loans = (await db(page)).loans;
    assert.deepEqual(loans.map(l => [l.asset_id, l.person_id, l.due]), [[id, 1, '']]);
  });
});

test('every other dialog with a date refuses one the browser cannot read and posts nothing', async () => {
  await withPage(async page => {
    const d0 = await db(page);
    const fmt = d0.formats[0].id;
    await h.op(page, 'tags.create', { count: 2, label_id: d0.labels[0].id, format_id: fmt });
    const drive = await h.op(page, 'template.save', { name: 'SSD', drive: true });
    const ssd = await h.op(page, 'asset.save', { name: 'SSD', owner_id: 1, template_id: drive });
    await h.op(page, 'asset.assign', { asset_id: ssd, num: 2 });
    await h.op(page, 'asset.writeoff', { id: ssd, status: 'defekt', date: '2024-01-02', reason: 'tot' });  // tag 2 awaits the wipe
    const laptop = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1 });
    const beamer = await h.op(page, 'asset.save', { name: 'Beamer', owner_id: 1 });
    await h.op(page, 'person.save', { name: 'Eva' });
    await h.op(page, 'loan.create', { asset_id: laptop, person_id: 1, due: '2030-01-01' });
    await h.op(page, 'event.add', { asset_id: beamer, date: '2024-01-01', kind: 'notiz', text: 'x' });
    await h.op(page, 'task.save', { asset_id: beamer, title: 'Akku', months: 6, last_done: '2024-01-01' });
    await h.op(page, 'rma.save', { asset_id: beamer, vendor: 'V' });
    await h.op(page, 'doc.save', { asset_id: beamer, kind: 'kauf', dms_id: '7', date: '2024-01-01' });
    await page.evaluate(() => Z.reload());

    // How each dialog opens, its date field and that field's label.
    const byZ = fn => page => page.evaluate(fn, beamer);
    const byButton = (hash, title, sel) => async page => { await go(page, hash, title); await page.click('main ' + sel); };
    const cases = [
      [byZ(b => { Z.statusDialog(Z.ix.asset[b], 'aktiv'); }), '#f_date', 'Datum'],
      [byZ(b => { Z.eventDialog(b); }), '#f_date', 'Datum'],
      [byZ(b => { Z.correctDialog(Z.ix.eventsOf[b][Z.ix.eventsOf[b].length - 1]); }), '#f_date', 'Datum'],
      [byZ(b => { Z.writeoffDialog(Z.ix.asset[b]); }), '#f_date', 'Datum'],
      [byZ(() => { Z.returnDialog(Z.list('loans')[0]); }), '#f_date', 'Rückgabe am'],
      [byZ(b => { Z.rmaDialog(b); }), '#f_sent', 'Eingeschickt am'],
      [byZ(() => { Z.docDialog(Z.list('docs')[0]); }), '#f_date', 'Datum'],
      [byZ(() => { Z.taskDialog(Z.list('tasks')[0]); }), '#f_last_done', 'Zuletzt erledigt'],
      [byZ(() => { Z.taskDoneDialog(Z.list('tasks')[0]); }), '#f_date', 'Erledigt am'],
      [byButton('#/verleih/aktuell', 'Was ist gerade verliehen?', '[data-extend]'), '#f_due', 'Neue Rückgabe'],
      [byButton('#/wartung/rma', 'RMA-Vorgänge', '[data-rma]'), '#f_date', 'Zurück am'],
      [byButton('#/marke/2', 'Marke ' + await page.evaluate(() => Z.tagId(2)), '[data-act="release"]'), '#f_wipe_date', 'Datum'],
      [byButton('#/marken/warteschlange?f=' + fmt, 'Gravur-Warteschlange', '.q-done'), '#f_date', 'Graviert am'],
    ];
    const rev = (await db(page)).rev;
    for (const [open, field, label] of cases) {
      await open(page);
      await page.waitForSelector('.modal ' + field);
      const title = await page.textContent('.modal h3');
      await clearDate(page, '.modal ' + field);
      await h.clearToasts(page);
      await page.click('.modal .modal-foot button:last-child');
      await toast(page, unread(label));
      assert.equal(await page.locator('.modal ' + field).count(), 1, title + ': the dialog stays open');
      assert.equal((await db(page)).rev, rev, title + ': nothing was posted');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
    // A required date cleared in every part is refused naming the field, and nothing is posted.
    for (const [open] of cases.slice(1, 4)) {
      await open(page);
      await page.waitForSelector('.modal #f_date');
      const title = await page.textContent('.modal h3');
      await clearDate(page, '.modal #f_date', true);
      await h.clearToasts(page);
      await page.click('.modal .modal-foot button:last-child');
      await toast(page, 'Datum: bitte ein Datum angeben.');
      assert.equal((await db(page)).rev, rev, title + ': nothing was posted');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.modal', { state: 'detached' });
    }
  });
});

test('numbers are read as meant or refused with the field\'s message, never stored as 0 or cut', async () => {
  await withPage(async page => {
    const id = await h.op(page, 'asset.save', { name: 'Laptop', owner_id: 1, price: 5 });
    await page.evaluate(() => Z.reload());
    const doubt = t => 'Kaufpreis (€): „' + t + '“ ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder mit Dezimalkomma (1.299,00) eingeben.';
    const none = t => 'Kaufpreis (€): „' + t + '“ ist keine Zahl.';
    const cases = [
      ['€ 1.299,00', 1299], ['1.299,00 €', 1299], [' 12,50 ', 12.5], ['12.50', 12.5], ['1.299.000', 1299000],
      ['1.299.00', doubt('1.299.00')], ['12.345.67', doubt('12.345.67')], ['1.299', doubt('1.299')],
      ['abc', none('abc')], ['-3.25mm', none('-3.25mm')], ['', 0],
    ];
    let price = 5;
    for (const [text, want] of cases) {
      await go(page, '#/asset/' + id + '/bearbeiten', 'Asset bearbeiten');
      await page.fill('#f_price', text);
      if (typeof want === 'number') {
        await save(page, 'Gespeichert.');
        price = want;
      } else {
        await save(page, want);
      }
      assert.equal((await assetOf(page, id)).price, price, text);
    }
    // Whole-number fields: thousands dots are read, decimals refused.
    const whole = [['1.000', 1000], ['12', 12], ['12,5', 'Garantie-Warnung (Tage vorher): „12,5“ ist keine ganze Zahl.'],
      ['3 Tage', 'Garantie-Warnung (Tage vorher): „3 Tage“ ist keine ganze Zahl.']];
    let days = null;
    for (const [text, want] of whole) {
      await go(page, '#/einstellungen/erinnerungen', 'Erinnerungen, Sprache, Datumsformat');
      await page.fill('#f_warranty_days', text);
      await h.clearToasts(page);
      await page.click('main .set-save');
      if (typeof want === 'number') {
        await toast(page, 'Gespeichert.');
        days = want;
      } else await toast(page, want);
      assert.equal((await db(page)).settings.warranty_days, days, text);
    }
  });
});

test('a tag ID typed but not taken with Enter counts when the page acts', async () => {
  await withPage(async page => {
    const { haus, ids } = await seedHaus(page, ['Laptop', 'Bohrer', 'Kamera', 'Router'], 6);
    const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: ids.slice(0, 2) });
    await page.evaluate(() => Z.reload());

    // Each page: scan one tag, type the next one, act.
    await go(page, '#/inventur/neu?loc=' + haus, 'Inventur: Haus');
    await scan(page, 'main', 1);
    await typeOnly(page, 'main', 2);
    await page.click('main button:has-text("Inventur abschließen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur-Protokolle');
    const inv = (await db(page)).inventories[0];
    assert.deepEqual([inv.found, inv.missing], [ids.slice(0, 2), ids.slice(2)]);

    await go(page, '#/standorte/packlisten?id=' + list + '&check=abfahrt', 'Vor Abfahrt: Reise');
    await scan(page, 'main', 1);
    await typeOnly(page, 'main', 3);
    await page.click('main button:has-text("Prüfung speichern")');
    await toast(page, 'Prüfung gespeichert.');
    const pc = (await db(page)).pack_checks[0];
    assert.deepEqual([pc.found, pc.missing, pc.extra], [[ids[0]], [ids[1]], [ids[2]]]);

    // Mass actions: the button takes a typed tag even before anything was scanned.
    await go(page, '#/assets/massen', 'Massenaktionen');
    await page.selectOption('#f_action', 'status');
    await page.selectOption('#f_status', 'reparatur');
    await typeOnly(page, 'main', 4);
    await page.click('main [data-act="apply"]');
    await toast(page, '1 Asset geändert.');
    assert.equal((await assetOf(page, ids[3])).status, 'reparatur');

    // The loss report takes the typed tag's asset; a wrong one stops it with its message.
    await go(page, '#/berichte/verlust', 'Verlustmeldung');
    await typeOnly(page, 'main', 2);
    const pdf = page.waitForEvent('download');
    await page.click('main .loss-pdf');
    assert.ok((await pdf).url().endsWith('/api/report/verlust?asset=' + ids[1]));
    await page.fill('main .scan-series input', '00002-3');
    await h.clearToasts(page);
    await page.click('main .loss-mark');
    await page.waitForSelector('.toast.t-bad:has-text("Prüfziffer passt nicht")');
    assert.equal(await page.locator('.modal').count(), 0);

    // The tag assignment page: the typed tag is the one assigned.
    const free = await h.op(page, 'asset.save', { name: 'Neu', owner_id: 1 });
    await page.evaluate(() => Z.reload());
    await go(page, '#/marken/zuweisen', 'Zuweisen');
    await typeOnly(page, 'main', 5);
    await page.selectOption('main #f_asset_id', String(free));
    await page.click('main .zw-assign');
    await page.waitForFunction(n => Z.ix.assetOfTag[n] !== undefined, 5);
    assert.equal(await page.evaluate(n => Z.ix.assetOfTag[n], 5), free);
  });
});

test('a scan series drawn with its page leaves the focus in a field the user went to meanwhile', async () => {
  await withPage(async page => {
    const { haus } = await seedHaus(page, ['Laptop'], 1);
    // The page knows the location at once (else it would wait for the next keep-alive).
    await page.evaluate(() => Z.reload());
    // The moment the series stands, the user is already in the sidebar's field and types.
    const after = await page.evaluate(async x => {
      const seen = new Promise(resolve => {
        const watch = new MutationObserver(() => {
          if (!document.querySelector('main .scan-series input')) return;
          watch.disconnect();
          const f = document.getElementById('scanfield');
          f.focus();
          f.value = Z.tagId(1);
          resolve();
        });
        watch.observe(document.body, { childList: true, subtree: true });
      });
      location.hash = x;
      await seen;
      await new Promise(r => setTimeout(r, 300));
      return { focused: document.activeElement.id, typed: document.getElementById('scanfield').value, series: document.querySelector('main .scan-series input').value };
    }, '#/inventur/neu?loc=' + haus);
    assert.deepEqual(after, { focused: 'scanfield', typed: await page.evaluate(() => Z.tagId(1)), series: '' });
  });
});

test('a running stock-taking and pack check stay until finished or discarded after a question', async () => {
  await withPage(async page => {
    const { haus, ids } = await seedHaus(page, ['Laptop', 'Bohrer', 'Kamera'], 3);
    const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: ids });
    await page.evaluate(() => Z.reload());
    const found = () => texts(page, 'main .card:has(h3:text-is("Gefunden")) li > span:not(.badge):not(.muted)');
    const invHash = '#/inventur/neu?loc=' + haus;

    await go(page, invHash, 'Inventur: Haus');
    await scan(page, 'main', 1, 2);
    assert.deepEqual(await found(), ['Laptop', 'Bohrer']);
    // A scan into the sidebar field (Ctrl+K) opens the asset; Back finds the stock-taking.
    await page.keyboard.press('Control+k');
    await page.fill('#scanfield', await page.evaluate(() => Z.tagId(3)));
    await page.press('#scanfield', 'Enter');
    await page.waitForFunction(id => location.hash === '#/asset/' + id, ids[2]);
    await page.goBack();
    await page.waitForFunction(x => location.hash === x && document.title === 'Zarvek – Inventur: Haus', invHash);
    assert.deepEqual(await found(), ['Laptop', 'Bohrer']);
    // So does the page head's "Marke scannen" with a typed tag ID.
    await page.click('main button[data-action="scan"]');
    await page.fill('#cam_manual', await page.evaluate(() => Z.tagId(1)));
    await page.press('#cam_manual', 'Enter');
    await page.waitForFunction(id => location.hash === '#/asset/' + id, ids[0]);
    // The start page leads back to it.
    await go(page, '#/inventur/neu', 'Neue Inventur');
    assert.equal(await page.textContent('main .inv-running li'), 'Haus 2 gescannt');
    await page.click('main .inv-running a');
    await page.waitForFunction(x => location.hash === x && document.title === 'Zarvek – Inventur: Haus', invHash);
    assert.deepEqual(await found(), ['Laptop', 'Bohrer']);
    // Discarding asks first; declined, everything stays.
    await page.click('main .inv-discard');
    await page.click('.modal .modal-foot button:has-text("Abbrechen")');
    await page.waitForSelector('.modal', { state: 'detached' });
    assert.deepEqual(await found(), ['Laptop', 'Bohrer']);
    await page.click('main .inv-discard');
    await page.click('.modal .modal-foot button:has-text("Verwerfen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Neue Inventur');
    assert.equal(await page.locator('main .inv-running').count(), 0);
    await go(page, invHash, 'Inventur: Haus');
    assert.deepEqual(await found(), []);

    // A pack check likewise.
    const checkHash = '#/standorte/packlisten?id=' + list + '&check=abfahrt';
    await go(page, checkHash, 'Vor Abfahrt: Reise');
    await scan(page, 'main', 2);
    await page.fill('#scanfield', await page.evaluate(() => Z.tagId(3)));
    await page.press('#scanfield', 'Enter');
    await page.waitForFunction(id => location.hash === '#/asset/' + id, ids[2]);
    await page.goBack();
    await page.waitForFunction(x => location.hash === x && document.title === 'Zarvek – Vor Abfahrt: Reise', checkHash);
    assert.deepEqual(await texts(page, '.check-cards .card:has(h3:text-is("Gefunden")) li span:not(.badge)'), ['Bohrer']);
    await page.click('main .cancel-check');
    await page.click('.modal .modal-foot button:has-text("Verwerfen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Reise');
    await go(page, checkHash, 'Vor Abfahrt: Reise');
    assert.deepEqual(await texts(page, '.check-cards .card:has(h3:text-is("Gefunden")) li span:not(.badge)'), []);
  });
});

test('a running stock-taking and pack check continue after a reload and in a window opened again', async () => {
  await withPage(async (page, z, ctx) => {
    const { haus, ids } = await seedHaus(page, ['Laptop', 'Bohrer', 'Kamera'], 3);
    const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: ids });
    await page.evaluate(() => Z.reload());
    const found = p => texts(p, 'main .card:has(h3:text-is("Gefunden")) li > span:not(.badge):not(.muted)');
    const checked = p => texts(p, '.check-cards .card:has(h3:text-is("Gefunden")) li span:not(.badge)');
    const invHash = '#/inventur/neu?loc=' + haus;
    const checkHash = '#/standorte/packlisten?id=' + list + '&check=abfahrt';

    await go(page, invHash, 'Inventur: Haus');
    const started = await page.evaluate(() => new Date().toISOString());
    await scan(page, 'main', 1);
    await page.fill('main #f_note', 'Keller zuerst');
    await go(page, checkHash, 'Vor Abfahrt: Reise');
    await scan(page, 'main', 2);
    // F5 on the pack check, then on the stock-taking, once the scans are stored (a user's F5
    // would ask first, as the run holds scans; the test's reload does not wait for that).
    await page.evaluate(() => Z.runsSettled());
    await page.reload();
    await page.waitForFunction(() => document.title === 'Zarvek – Vor Abfahrt: Reise');
    assert.deepEqual(await checked(page), ['Bohrer']);
    await go(page, invHash, 'Inventur: Haus');
    await page.reload();
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur: Haus');
    assert.deepEqual(await found(page), ['Laptop']);
    assert.equal(await page.inputValue('main #f_note'), 'Keller zuerst');

    // The window closed and opened again on the program's address: a new tab.
    await page.close();
    const again = await h.openShell(ctx, z);
    await go(again, '#/inventur/neu', 'Neue Inventur');
    assert.equal(await again.textContent('main .inv-running li'), 'Haus 1 gescannt');
    await again.click('main .inv-running a');
    await again.waitForFunction(x => location.hash === x && document.title === 'Zarvek – Inventur: Haus', invHash);
    assert.deepEqual(await found(again), ['Laptop']);
    await go(again, checkHash, 'Vor Abfahrt: Reise');
    assert.deepEqual(await checked(again), ['Bohrer']);

    // Finishing stores the stock-taking with its first start and ends the run.
    await go(again, invHash, 'Inventur: Haus');
    await scan(again, 'main', 3);
    await again.click('main button:has-text("Inventur abschließen")');
    await again.waitForFunction(() => document.title === 'Zarvek – Inventur-Protokolle');
    const inv = (await db(again)).inventories[0];
    assert.deepEqual([inv.found, inv.note], [[ids[0], ids[2]], 'Keller zuerst']);
    assert.ok(inv.started <= started, inv.started + ' is the start before the reloads');
    await again.reload();
    await go(again, '#/inventur/neu', 'Neue Inventur');
    assert.equal(await again.locator('main .inv-running').count(), 0);
    // The pack check runs on until it is saved or discarded.
    await go(again, checkHash, 'Vor Abfahrt: Reise');
    assert.deepEqual(await checked(again), ['Bohrer']);
    h.assertClean(again);
  });
});

test('two windows on one stock-taking or pack check record the scans of both; bad or refused stored runs; closing asks', async () => {
  await withPage(async (page, z, ctx) => {
    const { haus, ids } = await seedHaus(page, ['Laptop', 'Bohrer', 'Kamera', 'Beamer'], 5);
    const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: ids });
    await page.evaluate(() => Z.reload());
    const invHash = '#/inventur/neu?loc=' + haus;
    const checkHash = '#/standorte/packlisten?id=' + list + '&check=abfahrt';
    const card = (p, t, sel) => texts(p, `main .card:has(h3:text-is("${t}")) ${sel || 'li > span:not(.badge):not(.muted)'}`);
    const shows = (p, t, name) => p.waitForSelector(`main .card:has(h3:text-is("${t}")) li:has-text("${name}")`);
    const sorted = a => a.slice().sort((x, y) => x - y);

    // Window A scans, window B opens the same run and finds the scans; then each window scans
    // one more and shows the other's scan as it comes. Finishing in one window records every
    // scan of both, and the other window hears that the run has ended.
    const other = await h.openShell(ctx, z);
    for (const c of [
      { hash: invHash, title: 'Inventur: Haus', first: [1, 2, 5], seen: ['Laptop', 'Bohrer'], a: [3, 'Kamera'], b: [4, 'Beamer'],
        finisher: other, button: 'Inventur abschließen', done: 'Inventur-Protokolle', left: 'Neue Inventur',
        result: d => [sorted(d.inventories[0].found), d.inventories[0].missing, d.inventories[0].unknown], want: [ids, [], [5]],
        ended: 'Diese Inventur wurde in einem anderen Fenster abgeschlossen oder verworfen.' },
      { hash: checkHash, title: 'Vor Abfahrt: Reise', first: [1], seen: ['Laptop'], a: [2, 'Bohrer'], b: [3, 'Kamera'],
        finisher: page, button: 'Prüfung speichern', done: 'Reise', left: 'Reise',
        result: d => [sorted(d.pack_checks[0].found), d.pack_checks[0].missing, d.pack_checks[0].extra], want: [ids.slice(0, 3), [ids[3]], []],
        ended: 'Diese Prüfung wurde in einem anderen Fenster gespeichert oder verworfen.' },
    ]) {
      await go(page, c.hash, c.title);
      await scan(page, 'main', ...c.first);
      // The scans reach the browser's storage in window A's turn, a moment after they show:
      // window B opens the run once they are there.
      await page.evaluate(() => Z.runsSettled());
      await go(other, c.hash, c.title);
      assert.deepEqual(await card(other, 'Gefunden'), c.seen, c.title);
      await scan(page, 'main', c.a[0]);
      await shows(other, 'Gefunden', c.a[1]);
      await scan(other, 'main', c.b[0]);
      await shows(page, 'Gefunden', c.b[1]);
      const rest = c.finisher === page ? other : page;
      await c.finisher.click(`main button:has-text("${c.button}")`);
      await c.finisher.waitForFunction(t => document.title === 'Zarvek – ' + t, c.done);
      assert.deepEqual(c.result(await db(page)), c.want, c.title);
      await toast(rest, c.ended);
      await rest.waitForFunction(t => document.title === 'Zarvek – ' + t, c.left);
    }

    // Bad values stored under the run's key: the pages open without an error, and only scans
    // of assets of the database (and tag numbers) count.
    const runsKey = await page.evaluate(() => 'zarvek.runs.' + Z.db.dataset_id);
    const draw = hash => page.evaluate(x => { history.replaceState(null, '', x); return Z.render(); }, hash);
    const view = () => page.evaluate(() => [document.title, document.querySelector('main').textContent.includes('Fehler')]);
    for (const [bad, running, seen] of [
      [null, [], []], [5, [], []], [{}, ['Haus 0 gescannt'], []],
      [{ started: 'x', seen: [null, { a: 1 }, String(ids[1]), 999999, ids[0]], unknown: ['5', 0, 100000] }, ['Haus 1 gescannt'], ['Laptop']],
    ]) {
      await page.evaluate(([k, v]) => localStorage.setItem(k, JSON.stringify(v)), [runsKey, { ['inventur:' + haus]: bad }]);
      await draw('#/inventur/neu');
      assert.deepEqual(await view(), ['Zarvek – Neue Inventur', false], JSON.stringify(bad));
      assert.deepEqual(await texts(page, 'main .inv-running li'), running, JSON.stringify(bad));
      await draw(invHash);
      assert.deepEqual(await view(), ['Zarvek – Inventur: Haus', false], JSON.stringify(bad));
      assert.deepEqual(await card(page, 'Gefunden'), seen, JSON.stringify(bad));
      assert.equal(await page.locator('main .card:has(h3:text-is("Marken ohne Asset"))').count(), 0);
    }
    await page.click('main button:has-text("Inventur abschließen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur-Protokolle');
    const last = (await db(page)).inventories[1];
    assert.deepEqual([last.found, last.unexpected, last.unknown], [[ids[0]], [], []]);
    // The stored start that is no time ("x") is not posted.
    assert.match(last.started, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    // A full browser storage: the scan is shown, and the user is told that it cannot be kept.
    await page.evaluate(() => {
      let s = 'x'.repeat(1 << 20);
      for (let i = 0; s.length >= 16; i++) {
        try { localStorage.setItem('fill' + i, s); } catch (e) { s = s.slice(0, s.length >> 1); }
      }
    });
    await go(page, invHash, 'Inventur: Haus');
    await h.clearToasts(page);
    await scan(page, 'main', 1);
    await toast(page, 'Der Speicher des Browsers ist voll: Die Scans können nicht aufbewahrt werden und gehen beim Neuladen oder Schließen des Fensters verloren. Bitte jetzt abschließen.');
    assert.deepEqual(await card(page, 'Gefunden'), ['Laptop']);
    // A redraw of the page (another owner filter) keeps the scan all the same.
    await page.click('#sidebar .seg button[data-owner="1"]');
    await page.waitForSelector('#sidebar .seg button.on[data-owner="1"]');
    assert.deepEqual(await card(page, 'Gefunden'), ['Laptop']);
    await page.click('#sidebar .seg button[data-owner="0"]');
    await page.waitForSelector('#sidebar .seg button.on[data-owner="0"]');
    // Room again: the next scan keeps both.
    await page.evaluate(() => Object.keys(localStorage).filter(k => k.startsWith('fill')).forEach(k => localStorage.removeItem(k)));
    await scan(page, 'main', 2);
    await page.evaluate(() => Z.runsSettled());
    await page.reload();
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur: Haus');
    assert.deepEqual(await card(page, 'Gefunden'), ['Laptop', 'Bohrer']);

    h.assertClean(other);
    // Closing a window while a run holds scans asks first; declined, the window stays.
    const asked = p => { const seen = []; p.on('dialog', d => { seen.push(d.type()); d.dismiss(); }); return seen; };
    const askedA = asked(page), askedB = asked(other);
    await scan(page, 'main', 3);
    const question = page.waitForEvent('dialog');
    await page.close({ runBeforeUnload: true });
    assert.equal((await question).type(), 'beforeunload');
    assert.equal(page.isClosed(), false);
    // Without a run holding scans a window closes unasked.
    await page.click('main .inv-discard');
    await page.click('.modal .modal-foot button:has-text("Verwerfen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Neue Inventur');
    for (const p of [other, page]) {
      const closed = p.waitForEvent('close');
      await p.close({ runBeforeUnload: true });
      await closed;
    }
    assert.deepEqual([askedA, askedB], [['beforeunload'], []]);
  });
});

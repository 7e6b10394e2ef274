// Places, pack lists, stock-taking and loans in headless Chromium against the real program:
// each page renders seeded data, and each form posts its operation with what was scanned.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

const { go, db, texts } = h;
// Types tag IDs into the scan series inside root.
async function scan(page, root, ...nums) {
  for (const n of nums) {
    const id = await page.evaluate(x => Z.tagId(x), n);
    await page.fill(root + ' .scan-series input', id);
    await page.press(root + ' .scan-series input', 'Enter');
  }
}

// Runs fn with a page on the shell of a fresh program; closes both afterwards.
async function withPage(fn) {
  const z = await h.startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
  try {
    ctx.setDefaultTimeout(10000);
    await fn(await h.openShell(ctx, z));
  } finally {
    await ctx.close();
    await z.stop();
  }
}

test('locations, containers, sets, pack lists with a check, stock-taking and loans', async () => {
  await withPage(async page => {
    const d0 = await db(page);
    await h.op(page, 'tags.create', { count: 6, label_id: d0.labels[0].id, format_id: d0.formats[0].id });
    const haus = await h.op(page, 'location.save', { name: 'Haus' });
    const buero = await h.op(page, 'location.save', { name: 'Büro', parent_id: haus });
    const box = await h.op(page, 'location.save', { name: 'Box <b>2</b>', parent_id: buero, container: true });
    const auto = await h.op(page, 'location.save', { name: 'Auto' });
    const mk = (name, loc) => h.op(page, 'asset.save', { name, status: 'aktiv', location_id: loc, owner_id: 1 });
    const laptop = await mk('Laptop', buero);
    const ssd = await mk('SSD', box);
    const boxAsset = await mk('Packout-Box', haus);
    const tool = await mk('Werkzeug', auto);
    const beamer = await mk('Beamer', buero);
    for (const [a, n] of [[laptop, 1], [ssd, 2], [boxAsset, 3], [tool, 4], [beamer, 5]]) await h.op(page, 'asset.assign', { asset_id: a, num: n });
    await h.op(page, 'location.save', { id: box, name: 'Box <b>2</b>', parent_id: buero, container: true, asset_id: boxAsset });
    const eva = await h.op(page, 'person.save', { name: 'Eva' });
    await h.op(page, 'loan.create', { asset_id: beamer, person_id: eva, due: '2020-01-01' });
    await page.evaluate(() => Z.reload());

    // The tree: nested, with tag ID and count; "+ Unterort" makes a location below.
    await go(page, '#/standorte/baum?id=' + buero, 'Standortbaum');
    assert.deepEqual(await texts(page, '.tree .node > a'), ['Auto', 'Haus', 'Büro', 'Box <b>2</b>']);
    assert.equal(await page.textContent('.tree .node.on > a'), 'Büro');
    assert.equal(await page.textContent('main h2'), 'Haus › Büro');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(2)'), ['Laptop', 'SSD', 'Beamer']);
    await page.click('.tree .node:has(a:text-is("Haus")) [data-sub]');
    await page.waitForSelector('.modal h3:text-is("Neuer Standort")');
    assert.equal(await page.inputValue('#f_parent_id'), String(haus));
    await page.fill('#f_name', 'Keller');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('.tree .node > a:text-is("Keller")');
    assert.equal((await db(page)).locations.find(l => l.name === 'Keller').parent_id, haus);
    // Editing Büro does not offer Büro or the box below it as parent.
    await page.click('.tree .node:has(a:text-is("Büro")) [data-edit]');
    await page.waitForSelector('.modal h3:text-is("Standort bearbeiten")');
    const parents = await page.$$eval('#f_parent_id option', os => os.map(o => o.value));
    assert.ok(!parents.includes(String(buero)) && !parents.includes(String(box)) && parents.includes(String(haus)), parents.join());
    await page.click('.modal-foot .btn:text-is("Abbrechen")');

    // The container page: expected content and the list of containers.
    await go(page, '#/standorte/behaelter?id=' + box, 'Box <b>2</b>');
    assert.match(await page.textContent('main .card p.muted'), /^Haus › Büro › Box <b>2<\/b> · Marke 00003-4$/);
    assert.deepEqual(await texts(page, 'main .card:first-of-type .tbl tbody td:nth-child(2)'), ['SSD']);
    assert.equal(await page.getAttribute('a:has-text("Inhalt per Scan prüfen")', 'href'), '#/inventur/neu?loc=' + box);

    // A set with its content picked by scan and from the list.
    await go(page, '#/standorte/sets', 'Sets');
    await page.click('main .page-head button:has-text("Set")');
    await page.fill('#f_name', 'Office');
    await page.click('.modal .pick-open');
    await page.waitForSelector('.modal h3:text-is("Inhalt des Sets")');
    const picker = t => `.modal:has(h3:text-is("${t}"))`;
    await scan(page, picker('Inhalt des Sets'), 1, 6);
    await page.waitForSelector('.toast.t-warn:has-text("Marke ohne Asset.")');
    await page.selectOption('#f_pick_sel', String(ssd));
    await page.selectOption('#f_pick_sel', String(tool));
    await page.click('.pick-chip:has-text("Werkzeug") .chip-x');
    assert.deepEqual(await texts(page, '.pick-chip'), ['Laptop ×', 'SSD ×']);
    await page.click(picker('Inhalt des Sets') + ' .modal-foot .btn-primary');
    await page.waitForSelector(picker('Inhalt des Sets'), { state: 'detached' });
    assert.equal(await page.textContent('.modal .pick-names'), '2 Teile: Laptop, SSD');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('main .tbl td:text-is("Laptop, SSD")');
    const set = (await db(page)).sets[0];
    assert.deepEqual(set.asset_ids, [laptop, ssd]);

    // A pack list with the set and one asset of its own, then a check before leaving.
    await go(page, '#/standorte/packlisten', 'Packlisten');
    await page.click('main .page-head button:has-text("Packliste")');
    await page.fill('#f_name', 'Montage');
    await page.check('#f_set_' + set.id);
    await page.click('.modal .pick-open');
    await scan(page, picker('Einzelteile'), 3);
    await page.waitForSelector('.pick-chip:has-text("Packout-Box")');
    await page.click(picker('Einzelteile') + ' .modal-foot .btn-primary');
    await page.waitForSelector(picker('Einzelteile'), { state: 'detached' });
    await page.click('.modal-foot .btn-primary');
    await page.waitForFunction(() => document.title === 'Zarvek – Montage');
    const listId = (await db(page)).packlists[0].id;
    assert.deepEqual((await db(page)).packlists[0], { id: listId, name: 'Montage', asset_ids: [boxAsset], set_ids: [set.id], note: '' });
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(2)'), ['Packout-Box', 'Laptop', 'SSD']);
    assert.equal(await page.getAttribute('a:has-text("Mitführliste Zoll (PDF)")', 'href'), '/api/report/zoll?packlist=' + listId);
    await page.click('a:has-text("Vor Abfahrt prüfen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Vor Abfahrt: Montage');
    await scan(page, 'main', 1, 1, 4, 6);
    await page.waitForSelector('.toast.t-warn:has-text("Marke 00006-7 ohne Asset.")');
    const card = t => texts(page, `.check-cards .card:has(h3:text-is("${t}")) li span:not(.badge)`);
    assert.deepEqual(await card('Fehlt'), ['Packout-Box', 'SSD']);
    assert.deepEqual(await card('Gefunden'), ['Laptop']);
    assert.deepEqual(await card('Überzählig'), ['Werkzeug']);
    await page.click('button:has-text("Prüfung speichern")');
    await page.waitForFunction(() => document.title === 'Zarvek – Montage');
    const chk = (await db(page)).pack_checks[0];
    assert.deepEqual([chk.packlist_id, chk.phase, chk.found, chk.missing, chk.extra], [listId, 'abfahrt', [laptop], [boxAsset, ssd], [tool]]);
    assert.deepEqual(await texts(page, 'main .card:has(h2:text-is("Prüfungen")) td:nth-child(2), main .card:has(h2:text-is("Prüfungen")) .badge'), ['Abfahrt', '2 fehlt']);

    // A stock-taking of Haus: lent beamer is wrong, the tool unexpected and moved, tag 6 unknown.
    await go(page, '#/inventur/neu', 'Neue Inventur');
    await page.selectOption('#f_loc', String(haus));
    await page.click('button:has-text("Inventur starten")');
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur: Haus');
    assert.equal(await page.textContent('.inv-line'), '3 Assets erwartet (inkl. Unterorte und Behälter).');
    await scan(page, 'main', 1, 5, 4, 6, 1);
    const inv = t => texts(page, `main .card:has(h3:text-is("${t}")) li > span:not(.badge):not(.muted)`);
    assert.deepEqual(await inv('Gefunden'), ['Laptop']);
    assert.deepEqual(await inv('Fehlt'), ['SSD', 'Packout-Box']);
    assert.deepEqual(await inv('Unerwartet (gehört woanders hin)'), ['Werkzeug']);
    assert.deepEqual(await inv('Falsch zugeordnet (laut Bestand verliehen oder abgeschrieben)'), ['Beamer']);
    assert.deepEqual(await texts(page, 'main .card:has(h3:text-is("Marken ohne Asset")) .chip'), ['00006-7']);
    await page.fill('#f_note', 'Jahresinventur');
    await page.check('#f_fix');
    await page.click('button:has-text("Inventur abschließen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur-Protokolle');
    const d1 = await db(page);
    const rec = d1.inventories[0];
    assert.deepEqual([rec.location_id, rec.found, rec.missing, rec.unexpected, rec.wrong, rec.unknown, rec.note],
      [haus, [laptop], [ssd, boxAsset], [tool], [beamer], [6], 'Jahresinventur']);
    assert.match(rec.started, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(d1.assets.find(a => a.id === tool).location_id, haus, 'the unexpected asset was moved');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(2)'), ['Haus']);
    assert.equal(await page.getAttribute('main .tbl a:has-text("PDF")', 'href'), '/api/report/inventur?id=' + rec.id);

    // Loans: overdue badge, and the extension posts the new date.
    await go(page, '#/verleih/aktuell', 'Was ist gerade verliehen?');
    assert.equal(await page.textContent('main .tbl tbody .badge.b-bad'), 'überfällig seit 01.01.2020');
    await page.click('[data-extend]');
    await page.waitForSelector('.modal h3:text-is("Verlängern")');
    assert.equal(await page.inputValue('#f_due'), '2020-01-15');
    await page.fill('#f_due', '2031-05-01');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('main .tbl tbody td:text-is("01.05.2031")');
    assert.equal((await db(page)).loans[0].due, '2031-05-01');

    // Persons: what each holds, and a new person through the dialog.
    await go(page, '#/verleih/personen', 'Personen');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(3)'), ['Beamer']);
    await page.click('main .page-head button:has-text("Person")');
    await page.fill('#f_name', 'Max');
    await page.fill('#f_contact', 'max@example.org');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('main .tbl td:has-text("Max")');
    assert.deepEqual(await texts(page, 'main .tbl tbody td:nth-child(3)'), ['Beamer', '–']);
    h.assertClean(page);
  });
});

test('the owner switch keeps a running stock-taking and pack check; the picker takes a typed tag ID', async () => {
  await withPage(async page => {
    const d0 = await db(page);
    await h.op(page, 'tags.create', { count: 3, label_id: d0.labels[0].id, format_id: d0.formats[0].id });
    const haus = await h.op(page, 'location.save', { name: 'Haus' });
    const ids = [];
    for (const [name, owner] of [['Laptop', 1], ['Bohrer', 2], ['Kamera', 1]]) {
      const id = await h.op(page, 'asset.save', { name, status: 'aktiv', location_id: haus, owner_id: owner });
      await h.op(page, 'asset.assign', { asset_id: id, num: ids.length + 1 });
      ids.push(id);
    }
    const list = await h.op(page, 'packlist.save', { name: 'Reise', asset_ids: ids });
    await page.evaluate(() => Z.reload());
    const owner = async o => {
      await page.click(`#sidebar .seg button[data-owner="${o}"]`);
      await page.waitForSelector(`#sidebar .seg button.on[data-owner="${o}"]`);
    };
    const inv = t => texts(page, `main .card:has(h3:text-is("${t}")) li > span:not(.badge):not(.muted)`);

    // A stock-taking with two scans, a note and the check: the owner switch keeps all of it.
    await go(page, '#/inventur/neu?loc=' + haus, 'Inventur: Haus');
    await scan(page, 'main', 1, 2);
    await page.fill('#f_note', 'halb fertig');
    await page.check('#f_fix');
    const started = await page.evaluate(loc => Z.runState('inventur:' + loc, () => null).started, haus);
    await owner(2);
    assert.equal(await page.textContent('.owner-line'), 'Ansicht: Ashgrove Services');
    assert.deepEqual(await inv('Gefunden'), ['Laptop', 'Bohrer']);
    assert.deepEqual(await inv('Fehlt'), ['Kamera']);
    assert.equal(await page.inputValue('#f_note'), 'halb fertig');
    assert.ok(await page.isChecked('#f_fix'));
    await owner(0);
    await scan(page, 'main', 3);
    await page.click('button:has-text("Inventur abschließen")');
    await page.waitForFunction(() => document.title === 'Zarvek – Inventur-Protokolle');
    const rec = (await db(page)).inventories[0];
    assert.deepEqual([rec.found, rec.missing, rec.started, rec.note], [ids, [], started, 'halb fertig']);
    // Another route drops a running stock-taking, as before.
    await go(page, '#/inventur/neu?loc=' + haus, 'Inventur: Haus');
    assert.deepEqual(await inv('Gefunden'), []);

    // A pack check keeps its scans across the owner switch too.
    await go(page, '#/standorte/packlisten?id=' + list + '&check=abfahrt', 'Vor Abfahrt: Reise');
    await scan(page, 'main', 2);
    await owner(1);
    const card = t => texts(page, `.check-cards .card:has(h3:text-is("${t}")) li span:not(.badge)`);
    assert.deepEqual(await card('Gefunden'), ['Bohrer']);
    await owner(0);

    // The asset picker: a tag ID typed but not taken with Enter counts on the foot button; a
    // wrong one keeps the dialog open with its message.
    await go(page, '#/standorte/sets', 'Sets');
    await page.click('main .page-head button:has-text("Set")');
    await page.fill('#f_name', 'Kiste');
    await page.click('.modal .pick-open');
    const picker = '.modal:has(h3:text-is("Inhalt des Sets"))';
    await page.waitForSelector(picker);
    await scan(page, picker, 1);
    await page.fill(picker + ' .scan-series input', '00003-1');
    await page.click(picker + ' .modal-foot .btn-primary');
    await page.waitForSelector('.toast.t-bad:has-text("Prüfziffer passt nicht")');
    assert.equal(await page.inputValue(picker + ' .scan-series input'), '00003-1');
    await page.fill(picker + ' .scan-series input', await page.evaluate(() => Z.tagId(3)));
    await page.click(picker + ' .modal-foot .btn-primary');
    await page.waitForSelector(picker, { state: 'detached' });
    assert.equal(await page.textContent('.modal .pick-names'), '2 Teile: Laptop, Kamera');
    h.assertClean(page);
  });
});

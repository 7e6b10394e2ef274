// The tag views and the tag library in headless Chromium against the real program: each page
// renders with realistic data, each form posts its operation, and the result shows.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function withShell(fn) {
  const z = await h.startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE', acceptDownloads: true });
  try {
    const page = await h.openShell(ctx, z);
    await fn(page, z);
    h.assertClean(page);
  } finally {
    await ctx.close();
    await z.stop();
  }
}
const db = async page => (await h.api(page, 'GET', '/api/db')).json;
// Opens a route and waits for the page title it leads to.
async function open(page, hash, title) {
  await page.evaluate(hh => { location.hash = hh; }, hash);
  await page.waitForFunction(t => document.title === 'Zarvek – ' + t, title);
}
async function toast(page, kind) {
  const sel = '.toast.t-' + kind + ' .toast-text';
  await page.waitForSelector(sel);
  const t = await page.textContent(sel);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach(x => x.remove()));
  return t;
}
const tagId = (page, n) => page.evaluate(x => Z.tagId(x), n);

test('stock, tag list, assignment page and tag detail', async () => {
  await withShell(async page => {
    const d = await db(page);
    await h.op(page, 'tags.create', { count: 5, label_id: d.labels[0].id, format_id: d.formats[0].id });
    const asset = await h.op(page, 'asset.save', { name: 'Laptop <b>X</b>', status: 'aktiv' });
    await page.evaluate(() => Z.reload());

    // Stock: three more tags; the queue counter in the menu follows.
    await open(page, '#/marken/vorrat', 'Vorrat erzeugen');
    assert.match(await page.textContent('main .stock'), /nächste: 00006-/);
    await page.fill('#f_count', '3');
    await page.selectOption('#f_label_id', String(d.labels[1].id));
    await page.click('main [data-act="create"]');
    assert.equal(await toast(page, 'ok'), '3 Marken erzeugt (' + await tagId(page, 6) + ' – ' + await tagId(page, 8) + ').');
    assert.equal(await page.locator('.stock-result .chip').count(), 3);
    assert.equal(await page.getAttribute('.stock-result a', 'href'), '#/marken/warteschlange?f=' + d.formats[0].id);
    assert.equal(await page.textContent('.mi[data-id="marken"] .count'), '8');
    assert.match(await page.textContent('main .next-num'), /^00009-/);
    const made = (await db(page)).tags.filter(t => t.num >= 6);
    assert.deepEqual(made.map(t => [t.num, t.label_id]), [[6, d.labels[1].id], [7, d.labels[1].id], [8, d.labels[1].id]]);

    // The list: filtered by label, newest number first; a filter change moves the route.
    await open(page, '#/marken/alle?label=' + d.labels[1].id, 'Alle Marken');
    assert.deepEqual(await page.locator('main tbody td.tag-id').allTextContents(), [await tagId(page, 8), await tagId(page, 7), await tagId(page, 6)]);
    assert.match(await page.textContent('main .list-line'), /nächste freie Nummer 00009-\d · 8 Marken insgesamt\./);
    await page.selectOption('#f_status', 'zugewiesen');
    await page.waitForFunction(() => location.hash === '#/marken/alle?status=zugewiesen&label=' + Z.db.labels[1].id);
    assert.equal(await page.textContent('main .empty'), 'Keine Marken.');

    // Assignment page: a scanned tag is chosen, assigned, and then no longer assignable.
    await open(page, '#/marken/zuweisen', 'Zuweisen');
    assert.equal(await page.locator('main .free-group').count(), 2);
    assert.equal(await page.locator('main .free-group button[data-num]').count(), 8);
    assert.equal(await page.textContent('main .free-group button[data-num="1"]'), await tagId(page, 1) + '*');
    await page.fill('.zw-series input', '12345-5');
    await page.press('.zw-series input', 'Enter');
    assert.equal(await toast(page, 'warn'), 'Marke 12345-5 nicht im Bestand.');
    const two = await tagId(page, 2);
    await page.fill('.zw-series input', two);
    await page.press('.zw-series input', 'Enter');
    await page.waitForSelector('.zw-chosen .chip');
    assert.equal(await page.isEnabled('.zw-assign'), true);
    await page.click('.zw-assign');
    assert.equal(await toast(page, 'warn'), 'Bitte ein Asset wählen.');
    await page.selectOption('#f_asset_id', String(asset));
    await page.click('.zw-assign');
    assert.equal(await toast(page, 'ok'), 'Marke ' + two + ' → Laptop <b>X</b>');
    await page.click('main .free-group button[data-num="3"]');
    await page.waitForSelector('.zw-chosen .chip');
    assert.equal(await page.isEnabled('.zw-assign'), true);
    await page.fill('.zw-series input', two);
    await page.press('.zw-series input', 'Enter');
    await page.waitForFunction(() => document.querySelector('.zw-chosen').textContent.includes('gehört zu'));
    assert.equal(await page.isEnabled('.zw-assign'), false);
    assert.equal(await page.textContent('.zw-chosen a'), 'Laptop <b>X</b>');

    // Detail: previews, state, a note, a bad scan and the destruction with its history.
    await open(page, '#/marke/2', 'Marke ' + two);
    await page.waitForSelector('main .td-front svg');
    await page.waitForSelector('main .td-back svg');
    assert.equal(await page.getAttribute('main a[download]:has-text("Vorderseite SVG")', 'href'), '/api/export/tag?num=2&side=front&fmt=svg');
    const exp = await h.api(page, 'GET', '/api/export/tag?num=2&side=back&fmt=dxf');
    assert.equal(exp.status, 200);
    assert.match(exp.text, /SECTION/);
    assert.equal(await page.locator('main [data-act="assign"]').count(), 0, 'an assigned tag offers no assignment');
    await page.click('main [data-act="note"]');
    await page.fill('#f_note', 'Am Netzteil <i>innen</i>');
    await page.click('.modal-foot .btn-primary');
    await page.waitForFunction(() => document.querySelector('main .kv').textContent.includes('Am Netzteil <i>innen</i>'));
    await page.click('main [data-act="badscan"]');
    assert.equal(await toast(page, 'ok'), 'Scan-Problem vermerkt.');
    await page.waitForFunction(() => document.querySelector('main .kv').textContent.includes('1 (Hinweis ab 3)'));
    await page.click('main [data-act="destroy"]');
    assert.equal(await page.textContent('.modal-body p'), 'Die Nummer ' + two + ' wird nie wieder vergeben. Das Asset verliert seine Marke.');
    await page.click('.modal-foot .btn-danger');
    assert.equal(await page.locator('.modal').count(), 1, 'the reason is required');
    await page.fill('#f_reason', 'abgebrochen');
    await page.click('.modal-foot .btn-danger');
    await page.waitForSelector('main .tag-sub .b-bad');
    assert.deepEqual(await page.locator('main .card:has(h2:text("Historie der Marke")) tbody td').allTextContents(),
      ['Laptop <b>X</b>', await page.evaluate(() => Z.date(Z.today())), await page.evaluate(() => Z.date(Z.today())), 'Marke zerstört/verloren']);
    assert.equal(await page.locator('main [data-act="badscan"]').count(), 0);
    // Never engraved and destroyed, it waits in no queue: "–" as in the tag list.
    assert.equal(await page.textContent('main .kv dt:text-is("Graviert") + dd'), '–');

    // A free tag offers the assignment dialog.
    await open(page, '#/marke/3', 'Marke ' + await tagId(page, 3));
    await page.click('main [data-act="assign"]');
    await page.selectOption('.modal #f_asset_id', String(asset));
    await page.click('.modal-foot .btn-primary');
    await page.waitForFunction(() => document.querySelector('main .kv dd a') && document.querySelector('main .kv dd a').textContent === 'Laptop <b>X</b>');
    assert.equal((await db(page)).assignments.filter(a => a.tag === 3 && !a.to).length, 1);
  });
});

test('engraving queue, laser export and test pattern', async () => {
  await withShell(async page => {
    const d = await db(page);
    const fmt = d.formats[1];
    const fx = d.fixtures.find(x => x.id === fmt.fixture_id);
    await h.op(page, 'fixture.save', Object.assign({}, fx, { geo: Object.assign({}, fx.geo, { cols: 4, rows: 6 }) }));
    await h.op(page, 'laser.save', { format_id: fmt.id, material: 'V2A gebürstet', power: 80, speed: 1200, freq: 30, passes: 2, proven: true, note: 'Fokus <-1 mm>' });
    await h.op(page, 'tags.create', { count: 30, label_id: d.labels[0].id, format_id: fmt.id });
    await page.evaluate(() => Z.reload());

    await open(page, '#/marken/warteschlange?f=' + fmt.id, 'Gravur-Warteschlange');
    assert.equal(await page.textContent('main .note-warn'), 'Bogen voll – 24 Plätze belegt, 6 weitere warten auf den nächsten Bogen.');
    assert.equal(await page.textContent('main .fmt-row .on'), 'Plakette 26×13 · 30/24');
    const sheets = await page.locator('main tbody tr td:nth-child(4)').allTextContents();
    assert.equal(sheets.length, 30);
    assert.deepEqual([sheets[0], sheets[23], sheets[24], sheets[29]], ['Bogen 1', 'Bogen 1', 'Bogen 2', 'Bogen 2']);
    await page.waitForFunction(() => document.querySelector('main .q-sheet-line').textContent !== '');
    assert.equal(await page.textContent('main .q-sheet-line'), 'Arbeitsfeld 150 × 150 mm · 24/24 Plätze');
    assert.equal(await page.locator('main .q-sheet svg path[fill="#2B2F33"]').count(), 24);
    assert.match(await page.textContent('main .param-box'), /V2A gebürstet.*80 % · 1200 mm\/s.*30 kHz · 2.*Fokus <-1 mm>/s);
    await page.waitForSelector('main .q-front svg');
    assert.equal(await page.locator('main tbody tr.sel').count(), 1);
    const href = await page.getAttribute('main a[download]:has-text("SVG exportieren")', 'href');
    assert.equal(href, '/api/export/sheet?format=' + fmt.id + '&nums=' + Array.from({ length: 24 }, (_, i) => i + 1).join('%2C') + '&side=front&fmt=svg');
    const sheet = await h.api(page, 'GET', href);
    assert.equal(sheet.status, 200);
    assert.match(sheet.text, /^<\?xml|^<svg/);
    // The back side and another selected tag.
    await page.click('main tbody tr:nth-child(26)');
    await page.waitForFunction(() => location.hash.includes('t=26'));
    await page.click('main .card-head a:has-text("Rückseite")');
    await page.waitForFunction(() => location.hash.endsWith('side=back'));
    await page.waitForSelector('main .q-sheet svg');

    await page.click('main .q-done');
    assert.match(await page.textContent('.modal-body p'), /^24 Marken \(00001-\d …\) als graviert markieren\? Der Rohling-Bestand von „Plakette 26×13“ sinkt um 24\.$/);
    await page.click('.modal-foot .btn-primary');
    assert.equal(await toast(page, 'ok'), 'Bogen erledigt.');
    await page.waitForFunction(() => document.querySelectorAll('main tbody tr').length === 6);
    const after = await db(page);
    assert.equal(after.tags.filter(t => t.engraved_at === after.tags[0].engraved_at && t.engraved_at).length, 24);
    assert.equal(await page.textContent('.mi[data-id="marken"] .count'), '6');

    // Laser export: one download per tag, none when an ID is wrong.
    await open(page, '#/marken/laser', 'Laser-Export');
    await page.evaluate(() => { window.dls = []; Z.download = u => window.dls.push(u); });
    await page.fill('#f_nums', '00042-2, 00050-5');
    await page.selectOption('#f_fmt', 'dxf');
    await page.click('main [data-act="export"]');
    assert.deepEqual(await page.evaluate(() => window.dls), [
      '/api/export/tag?num=42&side=front&fmt=dxf&contour=1', '/api/export/tag?num=50&side=front&fmt=dxf&contour=1']);
    await page.fill('#f_nums', '00042-2, 00050-4');
    await page.click('main [data-act="export"]');
    assert.equal(await toast(page, 'bad'), 'Prüfziffer passt nicht: 00050-4 – Zahlendreher oder Tippfehler?');
    await page.fill('#f_nums', ' ');
    await page.click('main [data-act="export"]');
    assert.equal(await toast(page, 'warn'), 'Bitte Tag-IDs angeben.');
    await page.fill('#f_nums', '00030-?'.replace('?', await page.evaluate(() => Z.luhn('00030'))) + ' 00029-' + await page.evaluate(() => Z.luhn('00029')));
    await page.selectOption('#f_mode', 'bogen');
    await page.selectOption('#f_format', String(fmt.id));
    await page.uncheck('#f_contour');
    await page.click('main [data-act="export"]');
    const dls = await page.evaluate(() => window.dls);
    assert.equal(dls.length, 3);
    assert.equal(dls[2], '/api/export/sheet?format=' + fmt.id + '&nums=30%2C29&side=front&fmt=dxf&contour=0');
    assert.equal((await h.api(page, 'GET', dls[2])).status, 200);

    // Test pattern: the module sizes, the downloads and the stored result.
    await open(page, '#/marken/testmuster?f=' + fmt.id, 'Testmuster');
    assert.match(await page.textContent('main .tm p'), /^Ein Prüfmuster mit drei Modulgrößen \(0,50 mm \/ 0,65 mm \/ 0,80 mm\) auf/);
    assert.equal(await page.inputValue('#f_min_module'), '0,5');
    assert.equal((await h.api(page, 'GET', await page.getAttribute('main a[download]:has-text("Testmuster SVG")', 'href'))).status, 200);
    await page.fill('#f_min_module', '0,35');
    await page.click('main [data-act="save"]');
    assert.equal(await toast(page, 'ok'), 'Mindest-Modulgröße gespeichert.');
    const saved = (await db(page)).formats.find(x => x.id === fmt.id);
    assert.equal(saved.min_module, 0.35);
    assert.equal(saved.name, fmt.name);
    // Sizes whose code does not fit on the tag are left out of the pattern, and the page says
    // which before anything is lasered: on the small plate the two larger ones; on the dog tag none.
    await page.waitForSelector('main .tm-note');
    assert.equal(await page.textContent('main .tm-note'),
      'Nicht im Testmuster (Code oder Schrift passen nicht in die nutzbare Fläche der Marke): 0,65 mm und 0,80 mm.');
    await open(page, '#/uebersicht', 'Übersicht');
    await open(page, '#/marken/testmuster?f=' + d.formats[0].id, 'Testmuster');
    await page.waitForSelector('main .tm[data-checked]');
    assert.equal(await page.locator('main .tm-note').count(), 0);

    // In URL mode no size fits the small plate.
    await h.op(page, 'settings.save', Object.assign({}, (await db(page)).settings, { code_mode: 'url', base_url: 'https://inventar.example.de' }));
    await page.evaluate(() => Z.reload());
    await open(page, '#/uebersicht', 'Übersicht');
    await open(page, '#/marken/testmuster?f=' + fmt.id, 'Testmuster');
    await page.waitForSelector('main .tm-note');
    assert.equal(await page.textContent('main .tm-note'),
      'Nicht im Testmuster (Code oder Schrift passen nicht in die nutzbare Fläche der Marke): 0,50 mm, 0,65 mm und 0,80 mm.');

    // The text counts the sizes the settings hold.
    for (const [sizes, text] of [[[0.4], 'mit einer Modulgröße (0,40 mm)'],
      [[0.3, 0.35, 0.4, 0.45, 0.5, 0.6], 'mit sechs Modulgrößen (0,30 mm / 0,35 mm / 0,40 mm / 0,45 mm / 0,50 mm / 0,60 mm)']]) {
      await h.op(page, 'settings.save', Object.assign({}, (await db(page)).settings, { test_modules: sizes }));
      await page.evaluate(() => Z.reload());
      await open(page, '#/uebersicht', 'Übersicht');
      await open(page, '#/marken/testmuster?f=' + fmt.id, 'Testmuster');
      assert.equal((await page.textContent('main .tm p')).slice(0, 16 + text.length), 'Ein Prüfmuster ' + text + ' ');
    }
  });
});

test('tag library: formats and their editor, fixtures, laser parameters, labels and logos', async () => {
  await withShell(async page => {
    await open(page, '#/bibliothek/formate', 'Formate');
    await page.waitForFunction(() => document.querySelectorAll('main .lib-card .prev svg').length === 2);
    assert.match(await page.textContent('main .lib-card:nth-child(1)'), /Dogtag 35×19,5.*Dogtag · 19,5 × 35 × 1 mm/s);

    // The editor: one preview pair per burst of typing, the newest answers shown.
    const previews = [];
    page.on('request', r => { if (r.url().endsWith('/api/preview')) previews.push(JSON.parse(r.postData())); });
    await open(page, '#/format/1', 'Dogtag 35×19,5');
    await page.waitForSelector('main .fe-front svg');
    await page.waitForSelector('main .fe-back svg');
    assert.match(await page.textContent('main .fe-code'), /^Code [\d,]+ mm \(\d+×\d+ Module \+ Ruhezone\), Modulgröße [\d,]+ mm · nutzbarer Bereich [\d,]+ × [\d,]+ mm$/);
    assert.deepEqual(await page.locator('#f_shape option').evaluateAll(os => os.map(o => o.value)), ['rect', 'dogtag', 'circle', 'oval']);
    previews.length = 0;
    await page.fill('#f_w', '');
    await page.type('#f_w', '21,5', { delay: 40 });
    // Waited for until the pair of the whole value has gone out, whenever a busy machine sends it.
    for (const until = Date.now() + 30000; Date.now() < until && previews.filter(p => p.format.geo.w === 21.5).length < 2;) {
      await page.waitForTimeout(50);
    }
    assert.equal(previews.length, 2, 'one preview pair');
    assert.deepEqual(previews.map(p => [p.side, p.format.geo.w]), [['front', 21.5], ['back', 21.5]]);
    // An older pair that answers last is dropped. The steps wait for the pairs themselves: the
    // second value is typed once the first pair has gone out, and the check comes once both
    // pairs have answered.
    await page.evaluate(() => {
      const real = Z.preview;
      let n = 0;
      window.asked = 0;
      window.answered = 0;
      window.restore = () => { Z.preview = real; };
      Z.preview = req => {
        n++;
        window.asked = n;
        const first = n <= 2;
        return real(req).then(a => new Promise(r => setTimeout(() => {
          window.answered++;
          r(first ? Object.assign({}, a, { warnings: ['alt'] }) : a);
        }, first ? 600 : 0)));
      };
    });
    await page.fill('#f_h', '36');
    await page.waitForFunction(() => window.asked === 2);
    await page.fill('#f_h', '37');
    await page.waitForFunction(() => window.answered === 4);
    assert.equal(await page.locator('main .fe-warn li:text("alt")').count(), 0);
    await page.evaluate(() => window.restore());
    await page.click('main [data-act="hole-add"]');
    assert.equal(await page.locator('main .hole-row').count(), 2);
    await page.click('main .hole-row:nth-child(1) [data-act="hole-del"]');
    await page.click('main [data-act="save"]');
    assert.equal(await toast(page, 'ok'), 'Format gespeichert.');
    const f1 = (await db(page)).formats[0];
    assert.deepEqual([f1.geo.w, f1.geo.h, f1.geo.holes.length, f1.geo.holes[0].ref], [21.5, 37, 1, 'top']);

    // A new format: saved, given its own fixture, archived.
    await open(page, '#/format/neu', 'Neues Format');
    await page.click('main [data-act="save"]');
    assert.equal(await toast(page, 'bad'), 'Bitte einen Namen angeben.');
    await page.fill('#f_name', 'Rund <20>');
    await page.selectOption('#f_shape', 'circle');
    await page.fill('#f_w', '20');
    await page.fill('#f_h', '20');
    await page.click('main [data-act="save"]');
    assert.equal(await toast(page, 'ok'), 'Format gespeichert.');
    await page.waitForFunction(() => location.hash === '#/format/3');
    await page.waitForFunction(() => document.title === 'Zarvek – Rund <20>');
    const d3 = await db(page);
    const f3 = d3.formats.find(x => x.id === 3);
    assert.equal(f3.geo.shape, 'circle');
    assert.equal(d3.fixtures.find(x => x.id === f3.fixture_id).name, 'Vorrichtung Rund <20>');
    assert.equal(await page.getAttribute('main a[download]:has-text("Rahmendatei SVG")', 'href'), '/api/export/frame?format=3&fmt=svg');
    await page.click('main [data-act="archive"]');
    await page.waitForSelector('main [data-act="archive"]:text("Wieder aktivieren")');
    assert.equal((await db(page)).formats.find(x => x.id === 3).archived, true);

    // Fixtures: a new one has neither delete nor exports; saved, it has both.
    await open(page, '#/bibliothek/vorrichtungen?id=0', 'Vorrichtungen');
    assert.equal(await page.inputValue('#f_name'), 'Neue Vorrichtung');
    assert.equal(await page.locator('main [data-act="delete"]').count(), 0);
    assert.equal(await page.locator('main .fx-exp').count(), 0);
    assert.match(await page.textContent('main .fx-card'), /Nach dem Speichern als STL, DXF, SVG oder OpenSCAD exportierbar\./);
    await page.waitForFunction(() => /^\d+ Plätze$/.test(document.querySelector('main .fx-slots').textContent));
    await page.fill('#f_cols', '2');
    await page.fill('#f_rows', '3');
    await page.waitForFunction(() => document.querySelector('main .fx-slots').textContent === '6 Plätze');
    await page.click('main [data-act="save"]');
    assert.equal(await toast(page, 'ok'), 'Gespeichert.');
    await page.waitForFunction(() => /id=\d+$/.test(location.hash) && document.querySelector('main .fx-exp'));
    const stl = await h.api(page, 'GET', await page.getAttribute('main a[download]:has-text("STL")', 'href'));
    assert.equal(stl.status, 200);
    await page.click('main [data-act="delete"]');
    await page.click('.modal-foot .btn-danger');
    await page.waitForFunction(() => location.hash === '#/bibliothek/vorrichtungen');
    assert.equal((await db(page)).fixtures.length, 3);

    // Laser parameters.
    await open(page, '#/bibliothek/laserparameter', 'Laserparameter');
    assert.equal(await page.textContent('main .empty'), 'Noch keine Laserparameter.');
    await page.click('main [data-edit="0"]');
    await page.fill('.modal #f_power', '75,5');
    await page.fill('.modal #f_speed', '900');
    await page.check('.modal #f_proven');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('main tbody tr');
    assert.deepEqual((await page.locator('main tbody td').allTextContents()).slice(0, 6), ['Dogtag 35×19,5', 'V2A gebürstet', '75,5 %', '900 mm/s', '0 kHz', '1']);
    assert.equal(await page.locator('main tbody .b-ok:text("bewährt")').count(), 1);

    // Labels: a long one is marked.
    await open(page, '#/bibliothek/labels', 'Bereichs-Labels');
    await page.click('main [data-edit="0"]');
    assert.equal(await page.textContent('.modal h3'), 'Neues Label');
    await page.fill('.modal #f_name', 'langlabel');
    await page.click('.modal-foot .btn-primary');
    await page.waitForSelector('main tbody tr:nth-child(4)');
    assert.equal(await page.textContent('main tbody tr:nth-child(4) td:first-child'), 'LANGLABEL lang');
    assert.equal(await page.textContent('main tbody tr:nth-child(1) td:first-child'), 'WORK');

    // Logos: an SVG added through the file chooser appears as a card.
    await open(page, '#/bibliothek/logos', 'Logos');
    assert.equal(await page.textContent('main .empty'), 'Noch keine Logos.');
    const chooser = page.waitForEvent('filechooser');
    await page.click('main [data-act="add"]');
    await (await chooser).setFiles({ name: 'Firma.svg', mimeType: 'image/svg+xml',
      buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect x="1" y="1" width="8" height="8"/></svg>') });
    await page.waitForSelector('main .lib-card img');
    assert.equal(await page.textContent('main .lib-card h3'), 'Firma');
    assert.match(await page.getAttribute('main .lib-card img', 'src'), /^\/api\/file\/[0-9a-f]{64}$/);
    await page.click('main [data-act="rename"]');
    await page.fill('.modal #f_name', 'Firma neu');
    await page.click('.modal-foot .btn-primary');
    await page.waitForFunction(() => document.querySelector('main .lib-card h3').textContent === 'Firma neu');
  });
});

test('a format from a photo: detection, a dragged hole, saved with the photo', async () => {
  await withShell(async page => {
    // A light 30 × 15 mm plate with a key-ring hole, turned on a dark cloth, 12 px per mm.
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 800;
      c.height = 600;
      const g = c.getContext('2d');
      g.fillStyle = '#2a2d31';
      g.fillRect(0, 0, 800, 600);
      g.translate(400, 300);
      g.rotate(0.35);
      g.fillStyle = '#d8dadc';
      g.fillRect(-180, -90, 360, 180);
      g.fillStyle = '#2a2d31';
      g.beginPath();
      g.arc(-132, 0, 18, 0, 2 * Math.PI);
      g.fill();
      return c.toDataURL('image/png').split(',')[1];
    });
    await open(page, '#/bibliothek/foto', 'Format aus Foto');
    assert.equal(await page.isDisabled('main [data-act="detect"]'), true);
    const chooser = page.waitForEvent('filechooser');
    await page.click('main [data-act="pick"]');
    await (await chooser).setFiles({ name: 'marke.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
    await page.waitForFunction(() => document.querySelector('main .ph-file').textContent === 'marke.png (800 × 600 px)');
    assert.equal(await page.locator('main .ph-prev img').count(), 1);
    await page.click('main [data-act="detect"]');
    assert.equal(await toast(page, 'warn'), 'Bitte Breite und Höhe angeben – ohne Maßreferenz im Bild sind sie Pflicht.');
    await page.fill('#f_foto_w', '30');
    await page.fill('#f_foto_h', '15');
    await page.click('main [data-act="detect"]');
    const found = await toast(page, 'ok');
    assert.match(found, /^Erkannt: (Rechteck|Dogtag), 1 Bohrung\(en\)\. Bitte prüfen\.$/);
    await page.waitForSelector('main .ph-prev svg image');
    assert.equal(await page.textContent('main [data-act="detect"]'), 'Erkennen');
    const cands = await page.locator('main .ph-cands button').allTextContents();
    assert.equal(cands.length, 4);
    assert.match(cands[0], /^(Rechteck|Dogtag) ±\d,\d\d mm$/);
    assert.equal(cands[3], 'freie Kontur');
    assert.equal(await page.inputValue('#f_name'), found.includes('Rechteck') ? 'Plakette 30×15' : 'Dogtag 30×15');
    assert.equal(await page.inputValue('#f_mount'), 'Schlüsselring');
    const x0 = await page.evaluate(() => Z.parseNum(document.getElementById('f_ph0_x').value));
    assert.ok(Math.abs(Math.abs(x0) - 11) < 0.4, 'hole 4 mm from the end: ' + x0);
    assert.ok(Math.abs(await page.evaluate(() => Z.parseNum(document.getElementById('f_ph0_y').value))) < 0.4);

    // Drag the hole 2 mm towards the centre in the preview.
    const pt = await page.evaluate(() => {
      const svg = document.querySelector('main .ph-prev svg');
      const m = svg.getScreenCTM();
      const x = Z.parseNum(document.getElementById('f_ph0_x').value), y = Z.parseNum(document.getElementById('f_ph0_y').value);
      const a = new DOMPoint(x, y).matrixTransform(m), b = new DOMPoint(x + Math.sign(-x) * 2, y).matrixTransform(m);
      return { ax: a.x, ay: a.y, bx: b.x, by: b.y };
    });
    await page.mouse.move(pt.ax, pt.ay);
    await page.mouse.down();
    await page.mouse.move((pt.ax + pt.bx) / 2, pt.ay, { steps: 3 });
    await page.mouse.move(pt.bx, pt.by, { steps: 3 });
    await page.mouse.up();
    const moved = await page.evaluate(() => Z.parseNum(document.getElementById('f_ph0_x').value));
    assert.ok(Math.abs(Math.abs(moved) - (Math.abs(x0) - 2)) < 0.25, 'dragged to ' + moved);

    // The free contour, then save.
    await page.click('main .ph-cands button:text("freie Kontur")');
    assert.equal(await page.inputValue('#f_shape'), 'free');
    await page.fill('#f_name', 'Foto-Plakette');
    await page.click('main [data-act="save"]');
    assert.equal(await toast(page, 'ok'), 'Format gespeichert. Für den Abgleich am Laser die Rahmendatei exportieren.');
    await page.waitForFunction(() => location.hash === '#/format/3');
    await page.waitForFunction(() => document.title === 'Zarvek – Foto-Plakette');
    // The editor of a free format offers its shape.
    assert.equal(await page.inputValue('#f_shape'), 'free');
    const d = await db(page);
    const f = d.formats.find(x => x.id === 3);
    assert.equal(f.geo.shape, 'free');
    assert.equal(f.geo.free.length, 240);
    assert.equal(f.geo.holes.length, 1);
    assert.ok(Math.abs(Math.abs(f.geo.holes[0].x) - Math.abs(moved)) < 1e-9);
    assert.deepEqual([f.geo.w, f.geo.h, f.mount], [30, 15, 'Schlüsselring']);
    assert.deepEqual(f.photo_rect, { x0: -19.5, y0: -12, x1: 19.5, y1: 12 });
    const file = d.files.find(x => x.id === f.photo_id);
    assert.deepEqual([file.name, file.mime], ['format-foto.jpg', 'image/jpeg']);
  });
});

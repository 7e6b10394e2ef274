// The shell in headless Chromium against the real program: start, session, unlock, the
// sidebar scan field, toasts, dialogs and the escaping of outside text.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness.js');

let browser;
test.before(async () => { browser = await h.launch(); });
test.after(async () => { if (browser) await browser.close(); });

// Runs fn with a fresh program and a page on its shell; checks the page stayed clean.
const withShell = fn => h.withShell(browser, fn);

test('the start address opens the shell; a browser without the cookie gets the expired page', async () => {
  await withShell(async (page, z) => {
    assert.equal(await page.title(), 'Zarvek – Übersicht');
    assert.equal(new URL(page.url()).pathname, '/');
    // Reference pictures of the fresh shell, when asked for.
    const shots = process.env.ZARVEK_UI_SHOTS;
    if (shots) {
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(shots, 'shell-1440.png') });
      await page.setViewportSize({ width: 800, height: 900 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, 'shell-800.png') });
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    assert.equal(await page.locator('#sidebar .mi').count(), 12);
    assert.deepEqual(await page.locator('#sidebar .seg button').allTextContents(), ['Alle', 'Privat', 'AGS']);
    assert.equal(await page.textContent('.brand-ed'), 'Hardware & Marken');
    // The menu opens a category on click and follows the route.
    await page.click('button.mi-head[data-cat="marken"]');
    await page.click('.mi[data-id="marken"] .subs a[href="#/marken/vorrat"]');
    await page.waitForFunction(() => document.title === 'Zarvek – Vorrat erzeugen');
    assert.equal(await page.getAttribute('.mi[data-id="marken"] .subs a.on', 'href'), '#/marken/vorrat');
    await page.evaluate(() => { location.hash = '#/assets'; });
    await page.waitForFunction(() => location.hash === '#/assets/alle');
    await page.evaluate(() => { location.hash = '#/gibtsnicht'; });
    await page.waitForFunction(() => document.title === 'Zarvek – Übersicht');
    // The owner switch filters and is remembered.
    await page.click('#sidebar .seg button:has-text("AGS")');
    await page.waitForSelector('#sidebar .seg button.on:has-text("AGS")');
    assert.equal(await page.textContent('.owner-line'), 'Ansicht: Ashgrove Services');
    assert.equal(await page.evaluate(() => localStorage.getItem('zarvek.owner')), '2');
    await page.reload();
    await page.waitForSelector('#sidebar .seg button.on:has-text("AGS")');
    // A stored owner that no longer exists starts as "Alle".
    await page.evaluate(() => localStorage.setItem('zarvek.owner', '99'));
    await page.reload();
    await page.waitForSelector('#sidebar .seg button.on:has-text("Alle")');
    await page.click('#sidebar .seg button:has-text("AGS")');
    // The program's own backup status and drive list raise no message at start.
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.toast').count(), 0);

    await page.setViewportSize({ width: 800, height: 900 });
    assert.equal(await page.isVisible('.menu-btn'), true);
    // The drawer slides out of view.
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 1);
    await page.click('.menu-btn');
    await page.waitForFunction(() => document.body.classList.contains('menu-open'));

    const other = await browser.context.browser().newContext();
    try {
      const p2 = await h.watchedPage(other);
      const res = await p2.goto(z.origin + '/');
      assert.equal(res.status(), 403);
      assert.equal(await p2.textContent('p'), 'Diese Sitzung ist nicht mehr gültig. Bitte Zarvek neu starten.');
      const api = await p2.request.get(z.origin + '/api/state');
      assert.equal(api.status(), 401);
      h.assertClean(p2);
    } finally {
      await other.close();
    }
    // A page whose session is gone shows the server's error on the start screen.
    await page.context().clearCookies();
    await page.evaluate(() => Z.boot());
    await page.waitForSelector('body.screen .lead');
    assert.equal(await page.textContent('.lead'), 'Sitzung ungültig – bitte Zarvek neu starten.');
  });
});

// What has the focus: its text or accessible name, whether it sits in the sidebar, whether it is
// inside the window's visible area.
const focusInfo = page => page.evaluate(() => {
  const a = document.activeElement;
  const r = a.getBoundingClientRect();
  return { name: a.getAttribute('aria-label') || a.textContent.trim() || a.id, inSidebar: !!a.closest('#sidebar'),
    inMain: !!a.closest('#main'), seen: r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight };
});

// A browser opens up to six connections to the program at once for the page's files; the
// program must serve them however few files it may open. Each load is a fresh browser context
// (its own connections, nothing cached).
test('under a low limit on open files a fresh browser loads every page file, load after load', async () => {
  for (const files of [96, 64]) {
    const z = await h.startZarvek(undefined, { files });
    try {
      for (let i = 0; i < 5; i++) {
        const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
        try {
          const page = await h.watchedPage(ctx);
          const failed = [];
          // Requests the page gives up itself end as aborted, also without any limit.
          page.on('requestfailed', r => {
            if (r.failure().errorText !== 'net::ERR_ABORTED') failed.push(new URL(r.url()).pathname + ' ' + r.failure().errorText);
          });
          await page.goto(z.url);
          const shown = await page.waitForSelector('#sidebar #scanfield', { timeout: 20000 }).then(() => true, () => false);
          assert.deepEqual(failed, [], `ulimit -n ${files}, load ${i + 1}: requests failed`);
          assert.ok(shown, `ulimit -n ${files}, load ${i + 1}: the shell did not show within 20 s`);
          h.assertClean(page);
        } finally {
          await ctx.close();
        }
      }
    } finally {
      await z.stop();
    }
  }
});

test('keyboard: "Zum Inhalt" is the first Tab stop; the closed slide-in menu takes none', async () => {
  await withShell(async page => {
    // Wide window: the skip link shows when it has the focus and leads into the main area,
    // without changing the route.
    await page.keyboard.press('Tab');
    assert.deepEqual(await focusInfo(page), { name: 'Zum Inhalt', inSidebar: false, inMain: false, seen: true });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => [document.activeElement.id, location.hash].join(' ')), 'main ');
    await page.keyboard.press('Tab');
    assert.equal((await focusInfo(page)).inMain, true);

    // Narrow window: past the skip link comes the menu button, the menu is skipped while closed.
    await page.setViewportSize({ width: 800, height: 900 });
    await page.reload();
    await page.waitForSelector('#sidebar #scanfield', { state: 'attached' });
    const stops = [];
    for (let i = 0; i < 40 && (!stops.length || stops[stops.length - 1].name !== 'Menü'); i++) {
      await page.keyboard.press('Tab');
      stops.push(await focusInfo(page));
    }
    assert.deepEqual(stops.map(x => [x.name, x.inSidebar]), [['Zum Inhalt', false], ['Menü', false]]);
    assert.equal(await page.getAttribute('.menu-btn', 'aria-expanded'), 'false');
    // Opened, the menu is next; Escape closes it and leaves the focus on its button.
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('.menu-btn', 'aria-expanded'), 'true');
    await page.keyboard.press('Tab');
    assert.equal((await focusInfo(page)).inSidebar, true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.body.classList.contains('menu-open'));
    assert.equal((await focusInfo(page)).name, 'Menü');
    // The shortcut to the scan field opens the menu, so that the field can be seen.
    await page.keyboard.press('Control+k');
    await page.waitForFunction(() => document.body.classList.contains('menu-open'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scanfield');
    await page.waitForFunction(() => document.getElementById('scanfield').getBoundingClientRect().left >= 0);
    // Open, the menu leaves its button free to close it again; a press beside it closes it too.
    const buttonFree = () => page.evaluate(() => {
      const r = document.querySelector('.menu-btn').getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!(at && at.closest('.menu-btn'));
    });
    assert.equal(await buttonFree(), true);
    await page.click('.menu-btn');
    await page.waitForFunction(() => !document.body.classList.contains('menu-open'));
    await page.click('.menu-btn');
    await page.waitForFunction(() => document.body.classList.contains('menu-open'));
    await page.mouse.click(600, 600);
    await page.waitForFunction(() => !document.body.classList.contains('menu-open'));
    assert.equal(await page.getAttribute('.menu-btn', 'aria-expanded'), 'false');
  });
});

// Puts into the page menuFocus(): the index of the focused element among what the open
// slide-in menu offers to Tab (its button, then every link, button and field shown in the
// sidebar), -1 when the focus is elsewhere; with the count of those elements and whether the
// menu is still open. Each Tab and Shift+Tab, once the browser has moved the focus (at the
// key's release), adds menuFocus() to window.tabbed.
const watchMenuFocus = page => page.evaluate(() => {
  window.menuFocus = () => {
    const stops = [document.querySelector('.menu-btn')].concat(Array.from(document.querySelectorAll('#sidebar a[href], #sidebar button, #sidebar input'))
      .filter(x => x.getClientRects().length > 0));
    const a = document.activeElement;
    return { at: stops.indexOf(a), stops: stops.length, open: document.body.classList.contains('menu-open'),
      name: a.getAttribute('aria-label') || a.textContent.trim().slice(0, 40) || a.id || a.tagName };
  };
  window.tabbed = [];
  document.addEventListener('keyup', e => { if (e.key === 'Tab') window.tabbed.push(window.menuFocus()); }, true);
});
const menuFocus = page => page.evaluate(() => window.menuFocus());
// Opens the slide-in menu with its button and waits until the drawer is fully in view.
async function openMenu(page) {
  await page.click('.menu-btn');
  await page.waitForFunction(() => document.body.classList.contains('menu-open') &&
    document.getElementById('sidebar').getBoundingClientRect().left >= 0);
}

test('the open slide-in menu keeps Tab and Shift+Tab inside it; a press beside it only closes it', async () => {
  await withShell(async page => {
    // Every click that reaches the page behind the menu, in the capturing phase, before any
    // handler of the page could act on it.
    await page.evaluate(() => {
      window.pageClicks = [];
      document.addEventListener('click', e => {
        const c = e.target.closest('#main') && (e.target.closest('button, a, input, select, textarea') || e.target);
        if (c) window.pageClicks.push(c.tagName + (c.id ? '#' + c.id : '') + ' ' + c.textContent.trim().slice(0, 40));
      }, true);
    });
    await watchMenuFocus(page);
    for (const width of [375, 800]) {
      await page.setViewportSize({ width, height: 700 });
      await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 1);
      await openMenu(page);
      // 30 presses each way: every press leaves the focus on one of the menu's stops, the menu
      // stays open, and the presses go round: each stop is reached, past the end the first.
      for (const key of ['Tab', 'Shift+Tab']) {
        await page.evaluate(() => { window.tabbed = []; });
        for (let i = 1; i <= 30; i++) await page.keyboard.press(key);
        const tabbed = await page.evaluate(() => window.tabbed);
        assert.equal(tabbed.length, 30);
        tabbed.forEach((f, i) => assert.ok(f.at >= 0 && f.open,
          `${width} px, ${key} ${i + 1}: the focus is on ${f.name}, the menu is ${f.open ? 'open' : 'closed'}`));
        const stops = tabbed[0].stops;
        assert.ok(stops > 5 && stops < 30, `${stops} stops`);
        assert.equal(new Set(tabbed.map(f => f.at)).size, stops, `${width} px, ${key}: every stop of the menu is reached`);
      }
      // The backup line, redrawn at every poll, keeps the keyboard on its link.
      assert.equal(await page.evaluate(() => {
        document.querySelector('#backupline a').focus();
        Z.renderBackupState();
        return document.activeElement === document.querySelector('#backupline a');
      }), true);
      // A press on a page control beside the open drawer closes the menu and presses nothing:
      // no click reaches the page, no dialog opens, the route stays. The point pressed lies in
      // the control, right of the drawer and off the menu's button.
      let pressed = 0;
      for (const sel of ['.page-head [data-action="scan"]', '.page-head a[href="#/assets/neu"]']) {
        if (!(await menuFocus(page)).open) await openMenu(page);
        const at = await page.evaluate(s => {
          const r = document.querySelector(s).getBoundingClientRect();
          const drawer = document.getElementById('sidebar').getBoundingClientRect();
          const btn = document.querySelector('.menu-btn').getBoundingClientRect();
          const y = r.top + r.height / 2;
          for (let x = Math.max(r.left, drawer.right) + 4; x < r.right - 4; x += 4) {
            if (x >= btn.left - 2 && x <= btn.right + 2 && y >= btn.top - 2 && y <= btn.bottom + 2) continue;
            if (x < innerWidth && y > 0 && y < innerHeight) return { x, y };
          }
          return null;
        }, sel);
        if (!at) continue;
        pressed++;
        const hash = await page.evaluate(() => location.hash);
        await page.mouse.click(at.x, at.y);
        await page.waitForFunction(() => !document.body.classList.contains('menu-open'));
        assert.deepEqual(await page.evaluate(() => [window.pageClicks, location.hash, document.querySelectorAll('.modal-bg').length]),
          [[], hash, 0], `${width} px: a press on ${sel}`);
      }
      if (width === 800) assert.equal(pressed, 2, 'at 800 px both head buttons lie beside the drawer');
      // Wherever the drawer leaves room beside it, a press there reaches nothing of the page.
      if (!(await menuFocus(page)).open) await openMenu(page);
      await page.mouse.click(width - 10, 650);
      await page.waitForFunction(() => !document.body.classList.contains('menu-open'));
      assert.deepEqual(await page.evaluate(() => window.pageClicks), [], `${width} px: a press beside the drawer`);
      assert.equal(await page.getAttribute('.menu-btn', 'aria-expanded'), 'false');
    }
  });
});

test('the unlock screen refuses a wrong password and opens with the right one', async () => {
  const z1 = await h.startZarvek();
  const ctx = await browser.context.browser().newContext();
  let z2;
  try {
    const page = await h.openShell(ctx, z1);
    const pw = await h.api(page, 'POST', '/api/security/password', { password: 'Kennwort-123' });
    assert.equal(pw.status, 200, pw.text);
    assert.equal(pw.json.encrypted, true);
    await h.api(page, 'POST', '/api/quit');
    assert.equal((await z1.exited).code, 0);

    z2 = await h.startZarvek(z1.dir);
    await page.goto(z2.url);
    await page.waitForSelector('.act-form #pw');
    assert.equal(await page.textContent('.lead'), 'Der Bestand auf diesem Datenträger ist verschlüsselt.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pw');
    if (process.env.ZARVEK_UI_SHOTS) await page.screenshot({ path: path.join(process.env.ZARVEK_UI_SHOTS, 'unlock.png') });
    await page.fill('#pw', 'falsch-falsch');
    await page.press('#pw', 'Enter');
    await page.waitForSelector('.toast.t-bad');
    assert.equal(await page.textContent('.toast.t-bad .toast-text'), 'Das Passwort stimmt nicht.');
    assert.deepEqual(await page.evaluate(() => {
      const f = document.getElementById('pw');
      return [f.selectionStart, f.selectionEnd, f.value.length];
    }), [0, 13, 13]);
    await page.fill('#pw', 'Kennwort-123');
    await page.click('.act-form button');
    await page.waitForSelector('#sidebar #scanfield');
    assert.equal(await page.title(), 'Zarvek – Übersicht');
    h.assertClean(page);
  } finally {
    await ctx.close();
    if (z2) await z2.stop();
    await z1.stop();
  }
});

test('a tag ID typed into the sidebar scan field opens the tag in every form', async () => {
  await withShell(async page => {
    const db = (await h.api(page, 'GET', '/api/db')).json;
    const nums = await h.op(page, 'tags.create', { count: 42, label_id: db.labels[0].id, format_id: db.formats[0].id });
    assert.equal(nums[41], 42);
    const asset = await h.op(page, 'asset.save', { name: 'Laptop <b>A</b>', status: 'aktiv' });
    await h.op(page, 'asset.assign', { asset_id: asset, num: 7 });
    await page.evaluate(() => Z.reload());

    // Types text, sends it, and waits for the route and the page title it leads to.
    const scan = async (text, hash, title) => {
      await page.evaluate(() => { location.hash = '#/uebersicht'; });
      await page.waitForFunction(() => document.title === 'Zarvek – Übersicht');
      await page.fill('#scanfield', text);
      await page.press('#scanfield', 'Enter');
      await page.waitForFunction(([h, t]) => location.hash === h && document.title === 'Zarvek – ' + t, [hash, title]);
      assert.equal(await page.inputValue('#scanfield'), '', 'the field is emptied');
    };
    for (const form of ['00042-2', '  00042-2 ', 'KRV00042-2', 'krv00042-2', 'https://inventar.example.org/T/00042-2',
      '00042ß2', '00042 ß 2', '00042 / 2', '00042/2', '000422', '42-2']) {
      await scan(form, '#/marke/42', 'Marke 00042-2');
    }
    await scan('00007-5', '#/asset/' + asset, 'Laptop <b>A</b>');
    await scan('Laptop 2', '#/assets/alle?q=Laptop%202', 'Alle Assets');

    // The shortcut focuses the field, also from the collapsed rail.
    await page.click('.sb-toggle');
    await page.waitForSelector('#sidebar.collapsed');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('#sidebar:not(.collapsed)');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scanfield');

    await page.fill('#scanfield', '12345-5');
    await page.press('#scanfield', 'Enter');
    await page.waitForSelector('.toast.t-warn');
    assert.equal(await page.textContent('.toast.t-warn .toast-text'), 'Die Marke 12345-5 ist nicht im Bestand.');
    await page.fill('#scanfield', '00042-3');
    await page.press('#scanfield', 'Enter');
    await page.waitForSelector('.toast.t-bad');
    assert.equal(await page.textContent('.toast.t-bad .toast-text'), 'Prüfziffer passt nicht: 00042-3 – Zahlendreher oder Tippfehler?');
  });
});

test('toasts and dialogs', async () => {
  await withShell(async page => {
    // A toast shows its text as text, runs its action once and closes.
    await page.evaluate(() => Z.toast('<img src=x id=inj>', 'warn', { label: 'Tun', fn: () => { window.acted = (window.acted || 0) + 1; } }));
    await page.waitForSelector('.toast.t-warn');
    assert.equal(await page.textContent('.toast.t-warn .toast-text'), '<img src=x id=inj>');
    assert.equal(await page.locator('#inj').count(), 0);
    await page.click('.toast.t-warn .toast-act');
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await page.evaluate(() => window.acted), 1);
    await page.evaluate(() => Z.err(new Error('Fehler <i>x</i>')));
    assert.equal(await page.textContent('.toast.t-bad .toast-text'), 'Fehler <i>x</i>');
    await page.click('.toast.t-bad .toast-x');
    assert.equal(await page.locator('.toast').count(), 0);

    // A dialog: title as text, focus on the first field, fn results, errors and submit.
    await page.evaluate(() => {
      window.calls = 0;
      window.result = Z.dialog('<u>Titel</u>', Z.html`<form>${Z.form([{ k: 'name', label: 'Name' }], {})}</form>`, [
        { label: 'Abbrechen', value: false },
        { label: 'Speichern', primary: true, fn: async dlg => {
          window.calls++;
          const v = Z.read(dlg, [{ k: 'name' }]).name;
          if (v === 'fehler') throw new Error('Geht nicht.');
          if (v === '') return false;
          return undefined;
        } },
      ]);
    });
    await page.waitForSelector('.modal');
    assert.equal(await page.textContent('.modal-head h3'), '<u>Titel</u>');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'f_name');
    await page.click('.modal-foot .btn-primary');
    assert.equal(await page.locator('.modal').count(), 1, 'false keeps the dialog open');
    await page.fill('#f_name', 'fehler');
    await page.press('#f_name', 'Enter');
    await page.waitForSelector('.toast.t-bad');
    assert.equal(await page.textContent('.toast.t-bad .toast-text'), 'Geht nicht.');
    assert.equal(await page.locator('.modal').count(), 1);
    assert.equal(await page.isEnabled('.modal-foot .btn-primary'), true);
    await page.fill('#f_name', 'gut');
    await page.press('#f_name', 'Enter');
    assert.equal(await page.evaluate(() => window.result), true);
    assert.equal(await page.evaluate(() => window.calls), 3);
    assert.equal(await page.locator('.modal').count(), 0);

    // A field the user is already in when the dialog's first field would take the focus keeps
    // it: what is typed there stays there.
    await page.evaluate(() => {
      window.result = Z.dialog('Zwei Felder', Z.html`<form>${Z.form([{ k: 'short', label: 'Kürzel' }, { k: 'name', label: 'Name' }], {})}</form>`, [
        { label: 'Abbrechen', value: null },
        { label: 'Speichern', primary: true, fn: dlg => Z.read(dlg, [{ k: 'short' }, { k: 'name' }]) },
      ]);
      document.getElementById('f_name').focus();
    });
    await page.waitForTimeout(200);
    await page.keyboard.type('Firma A');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('f_short').value, document.getElementById('f_name').value]), ['', 'Firma A']);
    await page.click('.modal-x');

    // Escape, the backdrop and the close button cancel with null; plain buttons give their value.
    for (const how of ['escape', 'backdrop', 'close']) {
      await page.evaluate(() => { window.result = Z.confirm('Wirklich?', 'Text', 'Löschen', true); });
      await page.waitForSelector('.modal');
      assert.equal(await page.getAttribute('.modal-foot .btn:last-child', 'class'), 'btn btn-danger');
      if (how === 'escape') await page.keyboard.press('Escape');
      if (how === 'backdrop') await page.mouse.click(5, 5);
      if (how === 'close') await page.click('.modal-x');
      assert.equal(await page.evaluate(() => window.result), null, how);
    }
    await page.evaluate(() => { window.result = Z.confirm('Wirklich?', 'Text'); });
    await page.click('.modal-foot .btn-primary');
    assert.equal(await page.evaluate(() => window.result), true);
    await page.evaluate(() => { window.result = Z.confirm('Wirklich?', 'Text'); });
    await page.click('.modal-foot .btn:has-text("Abbrechen")');
    assert.equal(await page.evaluate(() => window.result), false);

    // A camera scan opened from a dialog: Escape closes the innermost box only.
    await page.evaluate(() => { window.result = Z.dialog('Außen', 'Text'); window.inner = Z.cameraScan('Innen'); });
    await page.waitForSelector('.modal-scan');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.inner), null);
    assert.equal(await page.locator('.modal').count(), 1);
    assert.equal(await page.textContent('.modal h3'), 'Außen');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.result), null);
    assert.equal(await page.locator('.modal').count(), 0);
  });
});

test('names from the database are shown as text, never as markup', async () => {
  await withShell(async page => {
    const evil = '<img src=x id=inj onerror="window.pwned=1">';
    await h.op(page, 'owner.save', { short: evil, name: evil });
    const a = await h.op(page, 'asset.save', { name: evil, status: 'aktiv' });
    await page.evaluate(() => Z.reload().then(() => Z.render()));
    await page.waitForSelector('#sidebar .seg button:nth-child(4)');
    assert.equal(await page.textContent('#sidebar .seg button:nth-child(4)'), evil);
    await page.click('#sidebar .seg button:nth-child(4)');
    await page.waitForFunction(() => document.querySelector('.owner-line').textContent.startsWith('Ansicht: <img'));
    await page.evaluate(id => { location.hash = '#/asset/' + id; }, a);
    await page.waitForFunction(t => document.querySelector('main h1').textContent === t, evil);
    assert.equal(await page.title(), 'Zarvek – ' + evil);
    assert.equal(await page.locator('#inj').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });
});

test('polling shows the backup state and raises one toast per newly connected drive', async () => {
  const z = await h.startZarvek();
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 } });
  try {
    // The backup status and the drive list answer from the test, so that drives come and go
    // at will.
    let drives = [{ key: 'sys', serial: 'SYS', vendor: 'Samsung', model: 'SSD 980', size: 1e12, system: true }];
    let driveCalls = 0;
    await ctx.route('**/api/drives', r => { driveCalls++; r.fulfill({ json: { drives } }); });
    await ctx.route('**/api/backup/status', r => r.fulfill({
      json: { level: 'ok', text: 'Gesichert', detail: 'Server <b>x</b>', pending: false, last_at: new Date().toISOString() },
    }));
    const page = await h.openShell(ctx, z);
    const stick = await h.op(page, 'asset.save', { name: 'Stick <i>1</i>', serial: 'S2', status: 'aktiv' });
    await page.evaluate(() => Z.reload());
    await page.waitForSelector('#backupline .bk-title');
    assert.equal(await page.textContent('#backupline .bk-title'), 'Gesichert');
    assert.match(await page.textContent('#backupline .bk-line'), /^Letzter Sync: heute, \d\d:\d\d$/);
    assert.equal(await page.getAttribute('#backupline a', 'title'), 'Server <b>x</b>');
    assert.equal(await page.getAttribute('#backupline .dot', 'class'), 'dot d-ok');

    await page.waitForFunction(() => Z.knownDrives && Z.knownDrives.size === 1);
    drives = drives.concat([
      { key: 'usb1', serial: 'S2', vendor: 'SanDisk', model: 'Ultra', size: 61865984000, system: false },
      { key: 'usb 2', serial: '', vendor: '', model: '', size: 1000, system: false },
      { key: 'sys2', serial: 'X', vendor: 'A', model: 'B', size: 5, system: true },
    ]);
    await page.waitForSelector('.toast.t-warn', { timeout: 12000 });
    assert.deepEqual(await page.locator('.toast .toast-text').allTextContents(),
      ['Erkannt: Stick <i>1</i> (61,9 GB)', 'Neuer Datenträger: Datenträger, 1,0 KB']);
    const calls = driveCalls;
    await page.click('.toast.t-warn .toast-act');
    await page.waitForFunction(() => location.hash === '#/assets/neu?drive=usb%202');
    await page.click('.toast.t-ok .toast-act');
    await page.waitForFunction(id => location.hash === '#/asset/' + id, stick);
    // The next tick raises nothing new: each tick takes a new answer in, toasts and all, in one go.
    await page.evaluate(() => { window.lastDrives = Z.drives; });
    await page.waitForFunction(() => Z.drives !== window.lastDrives);
    assert.ok(driveCalls > calls);
    assert.equal(await page.locator('.toast').count(), 0);
    h.assertClean(page);
  } finally {
    await ctx.close();
    await z.stop();
  }
});

// Runs fn with a program whose PATH leads to a fake lsblk that lists devices at first.
async function withDrives(devices, fn) {
  const lsblk = h.fakeLsblk();
  lsblk.set(devices);
  const z = await h.startZarvek(undefined, { path: lsblk.dir });
  const ctx = await browser.context.browser().newContext({ viewport: { width: 1440, height: 900 }, locale: 'de-DE' });
  try {
    await fn(ctx, z, lsblk);
  } finally {
    await ctx.close();
    await z.stop();
    lsblk.remove();
  }
}

test('a stick plugged in before the start raises no toast; one plugged in later raises one', async () => {
  await withDrives([h.lsblkStick('sda', 'STICK-1', 15728640000)], async (ctx, z, lsblk) => {
    let answers = 0;
    ctx.on('response', r => { if (new URL(r.url()).pathname === '/api/drives') answers++; });
    const page = await h.openShell(ctx, z);
    // Two ticks of the drive poll with the watcher running: the stick was there all along.
    await page.waitForFunction(() => Z.knownDrives && Z.knownDrives.size === 1, null, { timeout: 15000 });
    const seen = answers;
    while (answers < seen + 2) await page.waitForTimeout(200);
    assert.equal(await page.locator('.toast').count(), 0);
    assert.deepEqual(await page.evaluate(() => [...Z.knownDrives]), ['STICK-1']);
    // A second stick: exactly one toast, also after the next tick.
    lsblk.set([h.lsblkStick('sda', 'STICK-1', 15728640000), h.lsblkStick('sdb', 'STICK-2', 31457280000)]);
    await page.waitForSelector('.toast.t-warn', { timeout: 15000 });
    const after = answers;
    while (answers < after + 1) await page.waitForTimeout(200);
    assert.deepEqual(await page.locator('.toast .toast-text').allTextContents(), ['Neuer Datenträger: SanDisk Ultra Fit, 31,5 GB']);
    h.assertClean(page);
  });
});

test('tag IDs and serials stay whole; the scan field and the drive table fit narrow windows', async () => {
  const laptop = JSON.parse(require('node:fs').readFileSync(path.join(__dirname, '..', '..', 'data', 'drives', 'lsblk-laptop.json'), 'utf8'));
  await withDrives(laptop.blockdevices, async (ctx, z) => {
    const page = await h.openShell(ctx, z);
    await page.evaluate(() => document.fonts.ready);
    const d = await h.db(page);
    const nums = await h.op(page, 'tags.create', { count: 4, label_id: d.labels[0].id, format_id: d.formats[0].id });
    const stick = await h.op(page, 'asset.save', { name: 'USB-Stick 15,7 GB aus dem Büro', serial: '4C530001230913117442', status: 'aktiv', owner_id: 1 });
    await h.op(page, 'asset.save', { name: 'Zweitplatte', serial: 'S4EVNX0N123456A', status: 'aktiv', owner_id: 1 });
    await h.op(page, 'asset.assign', { asset_id: stick, num: nums[3] });
    await page.evaluate(() => Z.reload());
    for (const width of [1440, 800]) {
      await page.setViewportSize({ width, height: 900 });
      // The whole placeholder fits the sidebar's scan field (the drawer keeps its width).
      assert.ok(await page.evaluate(() => {
        const f = document.getElementById('scanfield');
        const cs = getComputedStyle(f, '::placeholder');
        const c = document.createElement('canvas').getContext('2d');
        c.font = cs.fontWeight + ' ' + cs.fontSize + ' ' + cs.fontFamily;
        const box = getComputedStyle(f);
        return c.measureText(f.placeholder).width <= f.clientWidth - parseFloat(box.paddingLeft) - parseFloat(box.paddingRight);
      }), 'placeholder cut at ' + width);
      // A tag ID and a serial in a table are one line each; the header cell is a header.
      await h.go(page, '#/assets/alle', 'Alle Assets');
      const cells = await page.evaluate(() => {
        const td = document.querySelector('main .tbl tbody tr td.tag-id');
        const th = document.querySelector('main .tbl th.tag-id');
        const sn = document.querySelector('main .tbl tbody .sub');
        return { td: td.textContent, tdWrap: getComputedStyle(td).whiteSpace, snWrap: getComputedStyle(sn).whiteSpace,
          thFont: getComputedStyle(th).fontFamily, thWeight: getComputedStyle(th).fontWeight };
      });
      assert.deepEqual([cells.td, cells.tdWrap, cells.snWrap], [await page.evaluate(n => Z.tagId(n), nums[3]), 'nowrap', 'nowrap']);
      assert.ok(!/Mono/.test(cells.thFont) && cells.thWeight === '500', JSON.stringify(cells));
      // The drive table needs no sideways scrolling, and its buttons stay inside the card.
      await h.go(page, '#/assets/erkennung', 'Erkennung beim Anschließen');
      await page.waitForSelector('main button:has-text("Inhaltsverzeichnis")');
      const fit = await page.evaluate(() => {
        const wrap = document.querySelector('main .tbl-wrap');
        const card = wrap.closest('.card').getBoundingClientRect();
        const b = document.querySelector('main button[data-act="index"]').getBoundingClientRect();
        return { scroll: wrap.scrollWidth, client: wrap.clientWidth, inside: b.right <= card.right };
      });
      assert.ok(fit.scroll <= fit.client && fit.inside, width + ': ' + JSON.stringify(fit));
    }
    h.assertClean(page);
  });
});

test('the page watch catches an inline script and an uncaught error', async () => {
  await withShell(async page => {
    await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.ran = 1';
      document.body.appendChild(s);
      setTimeout(() => { throw new Error('absichtlich'); }, 0);
    });
    // Both reports come as events of their own: waited for, not given a fixed time.
    for (const until = Date.now() + 30000; Date.now() < until;) {
      if (page.problems.some(p => p.startsWith('csp: ')) && page.problems.includes('page error: absichtlich')) break;
      await page.waitForTimeout(50);
    }
    assert.equal(await page.evaluate(() => window.ran), undefined, 'the policy blocked the inline script');
    assert.ok(page.problems.some(p => p.startsWith('csp: ')), page.problems.join('\n'));
    assert.ok(page.problems.includes('page error: absichtlich'), page.problems.join('\n'));
    page.problems.length = 0;
  });
});

test('a scan series hands each valid tag on and refuses a wrong check digit with a toast', async () => {
  await withShell(async page => {
    await page.evaluate(() => {
      window.got = [];
      const box = document.createElement('div');
      box.id = 'series';
      document.getElementById('main').appendChild(box);
      window.ssInput = Z.scanSeries(box, (num, text) => { window.got.push([num, text]); }, { placeholder: 'Marke <b>' });
    });
    await page.waitForFunction(() => document.activeElement === window.ssInput);
    assert.equal(await page.getAttribute('#series input', 'placeholder'), 'Marke <b>');
    for (const t of ['00042-3', ' KRV00042-2 ', '7-5']) {
      await page.fill('#series input', t);
      await page.press('#series input', 'Enter');
      assert.equal(await page.inputValue('#series input'), '');
      assert.equal(await page.evaluate(() => document.activeElement === window.ssInput), true);
    }
    assert.deepEqual(await page.evaluate(() => window.got), [[42, 'KRV00042-2'], [7, '7-5']]);
    assert.equal(await page.textContent('.toast.t-bad .toast-text'), 'Prüfziffer passt nicht: 00042-3 – Zahlendreher oder Tippfehler?');
  });
});

// Zarvek UI shell: menu, sidebar, page head, render cycle, start and unlock screens, polling.
'use strict';

(function (root) {
  const Z = root.Z;

  Z.MENU = [
    { id: 'uebersicht', title: 'Übersicht', icon: 'home', subs: [] },
    { id: 'assets', title: 'Assets', icon: 'box', subs: [
      ['alle', 'Alle Assets'], ['neu', 'Neu anlegen'], ['erkennung', 'Erkennung beim Anschließen'],
      ['vorlagen', 'Vorlagen pro Geräteart'], ['massen', 'Massenaktionen']] },
    { id: 'marken', title: 'Marken', icon: 'tag', subs: [
      ['alle', 'Alle Marken'], ['vorrat', 'Vorrat erzeugen'], ['zuweisen', 'Zuweisen'],
      ['warteschlange', 'Gravur-Warteschlange'], ['laser', 'Laser-Export'], ['testmuster', 'Testmuster']] },
    { id: 'bibliothek', title: 'Tag-Bibliothek', icon: 'lib', subs: [
      ['formate', 'Formate'], ['foto', 'Format aus Foto'], ['vorrichtungen', 'Vorrichtungen'],
      ['laserparameter', 'Laserparameter'], ['labels', 'Bereichs-Labels'], ['logos', 'Logos']] },
    { id: 'standorte', title: 'Standorte', icon: 'pin', subs: [
      ['baum', 'Standortbaum'], ['behaelter', 'Behälter'], ['sets', 'Sets'], ['packlisten', 'Packlisten']] },
    { id: 'inventur', title: 'Inventur', icon: 'check', subs: [['neu', 'Neue Inventur'], ['protokolle', 'Protokolle']] },
    { id: 'verleih', title: 'Verleih', icon: 'hand', subs: [
      ['aktuell', 'Aktuell verliehen'], ['neu', 'Neuer Verleih'], ['personen', 'Personen']] },
    { id: 'datentraeger', title: 'Datenträger', icon: 'disk', subs: [
      ['uebersicht', 'Übersicht'], ['gesundheit', 'Gesundheitswerte'], ['inhalt', 'Inhaltsverzeichnisse'],
      ['loeschung', 'Löschnachweise'], ['ausfall', 'Ausfallstatistik']] },
    { id: 'wartung', title: 'Wartung und Garantie', icon: 'wrench', subs: [
      ['faellig', 'Fälligkeiten'], ['ereignisse', 'Ereignisse'], ['rma', 'RMA-Vorgänge'],
      ['kompatibel', 'Kompatibilität und Verbrauchsmaterial']] },
    { id: 'belege', title: 'Belege', icon: 'doc', subs: [
      ['alle', 'Alle Verknüpfungen'], ['ohne', 'Assets ohne Beleg'], ['defekt', 'Defekte Verweise']] },
    { id: 'berichte', title: 'Berichte und Export', icon: 'chart', subs: [
      ['inventar', 'Inventarliste'], ['zoll', 'Mitführliste Zoll'], ['verlust', 'Verlustmeldung'],
      ['anlagen', 'Anlagenverzeichnis'], ['kosten', 'Kosten'], ['daten', 'Daten-Export und -Import']] },
    { id: 'einstellungen', title: 'Einstellungen', icon: 'gear', subs: [
      ['nummern', 'Nummernkreis und Code-Inhalt'], ['gravur', 'Gravur-Grenzwerte'], ['erinnerungen', 'Erinnerungen'],
      ['backup', 'Backup und Sync'], ['sichern', 'Einstellungen sichern'], ['eigentuemer', 'Eigentümer'],
      ['dms', 'DMS-Anbindung'], ['programm', 'Programm und Sicherheit']] },
  ];
  Z.menuCat = function (id) { return Z.MENU.find(c => c.id === id); };

  Z.openCat = undefined;
  Z.collapsed = false;

  // ---------------------------------------------------------------- screens
  Z.screen = function (html) {
    document.body.className = 'screen';
    Z.fill(document.body, Z.html`<div class="screen-card"><img class="screen-logo" src="icon.svg" alt=""><h1>Zarvek</h1>${html}</div><div id="toasts" class="toasts"></div>`);
  };

  Z.unlockScreen = function () {
    Z.screen(Z.html`<p class="lead">Der Bestand auf diesem Datenträger ist verschlüsselt.</p>
<form class="act-form" autocomplete="off"><label class="sr" for="pw">Passwort</label><input type="password" id="pw" name="password" placeholder="Passwort" aria-label="Passwort" autocomplete="current-password"><button type="submit" class="btn btn-lg btn-primary">${Z.icon('lock')} Entsperren</button></form>`);
    const form = Z.$('.act-form');
    const pw = Z.$('#pw');
    pw.focus();
    form.addEventListener('submit', async e => {
      e.preventDefault();
      const btn = form.querySelector('button');
      btn.disabled = true;
      try {
        await Z.post('/api/unlock', { password: pw.value });
      } catch (err) {
        btn.disabled = false;
        Z.err(err);
        pw.focus();
        pw.select();
        return;
      }
      Z.boot();
    });
  };

  // ---------------------------------------------------------------- start-up
  let handlersSet = false;
  let polling = false;
  Z.boot = async function () {
    try {
      Z.st = await Z.get('/api/state');
    } catch (e) {
      Z.screen(Z.html`<p class="lead">${e && e.message ? e.message : String(e)}</p>`);
      return;
    }
    if (Z.st.locked) { Z.unlockScreen(); return; }
    try {
      await Z.reload();
    } catch (e) {
      Z.screen(Z.html`<p class="lead">${e && e.message ? e.message : String(e)}</p>`);
      return;
    }
    const stored = parseInt(Z.pref.get('zarvek.owner') || '0', 10) || 0;
    Z.owner = stored && Z.ix.owner[stored] ? stored : 0;
    Z.collapsed = Z.pref.get('zarvek.collapsed') === '1';
    Z.shell();
    if (!handlersSet) {
      handlersSet = true;
      root.addEventListener('hashchange', () => { Z.openCat = undefined; Z.render(); });
      document.addEventListener('keydown', e => {
        if (((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) || e.key === 'F2') {
          const f = document.getElementById('scanfield');
          if (!f) return;
          e.preventDefault();
          if (Z.collapsed) {
            Z.collapsed = false;
            Z.renderSidebar();
          }
          if (Z.narrow()) Z.menuOpen(true);
          const g = document.getElementById('scanfield');
          g.focus();
          g.select();
        } else if (e.key === 'Escape' && Z.menuShown() && !Z.modalOpen()) {
          // Escape closes the slide-in menu and leaves the focus on its button.
          closeMenu();
        } else if (e.key === 'Tab' && Z.menuShown() && !Z.modalOpen()) {
          // The open slide-in menu covers the page: Tab and Shift+Tab go round its button and
          // the menu, never to the page behind it.
          const sb = document.getElementById('sidebar');
          const b = Z.$('.menu-btn');
          Z.trapTab(e, (b ? [b] : []).concat(sb ? Z.focusables(sb) : []));
        }
      });
    }
    await Z.render();
    if (!polling) { polling = true; Z.poll(); }
  };

  // The first Tab stop leads past the menu to the page's content; the menu button comes before
  // the menu, so that the slide-in menu of narrow windows is next in the Tab order once opened.
  Z.shell = function () {
    document.body.className = '';
    Z.fill(document.body, Z.html`<a class="skip-link" href="#main">Zum Inhalt</a><button type="button" class="menu-btn" aria-label="Menü" aria-controls="sidebar" aria-expanded="false">${Z.icon('menu')}</button><aside id="sidebar" class="sidebar"></aside><div class="menu-shade" aria-hidden="true"></div><main id="main" class="main" tabindex="-1"></main><div id="toasts" class="toasts"></div>`);
    // Not the browser's jump to the anchor: that would change the route.
    Z.$('.skip-link').addEventListener('click', e => { e.preventDefault(); Z.focusMain(); });
    Z.$('.menu-btn').addEventListener('click', () => Z.menuOpen(!document.body.classList.contains('menu-open')));
    // The shade lies over the page beside the open slide-in menu (app.css): a press beside the
    // menu lands on it and only closes the menu; the control under it is not pressed.
    Z.$('.menu-shade').addEventListener('click', closeMenu);
    Z.renderSidebar();
  };
  // Opens or closes the slide-in menu of narrow windows; closed, it takes no focus (app.css).
  Z.menuOpen = function (open) {
    document.body.classList.toggle('menu-open', !!open);
    const b = Z.$('.menu-btn');
    if (b) b.setAttribute('aria-expanded', open ? 'true' : 'false');
  };
  // Closes the slide-in menu and gives the focus to its button, where the user opened it.
  function closeMenu() {
    Z.menuOpen(false);
    const b = Z.$('.menu-btn');
    if (b) b.focus();
  }
  // Whether the window is narrow enough for the slide-in menu: the width at which app.css turns
  // the sidebar into a drawer.
  Z.narrow = function () {
    return typeof root.matchMedia === 'function' ? root.matchMedia('(max-width: 900px)').matches : root.innerWidth <= 900;
  };
  // Whether the slide-in menu is open and shown over the page.
  Z.menuShown = function () { return document.body.classList.contains('menu-open') && Z.narrow(); };

  // ---------------------------------------------------------------- sidebar
  Z.renderSidebar = function () {
    const sb = document.getElementById('sidebar');
    if (!sb) return;
    const r = Z.route || { path: [] };
    const cat = r.path[0] || '';
    const sub = r.path[1] || '';
    const open = Z.openCat !== undefined ? Z.openCat : cat;
    const counts = Z.counters();
    const st = Z.st || {};
    // Keep what is being typed in the scan field across a redraw.
    const oldField = document.getElementById('scanfield');
    const typed = oldField ? oldField.value : '';
    const focused = oldField && document.activeElement === oldField;

    const owners = Z.list('owners');
    const seg = [Z.html`<button type="button" data-owner="0" class="${Z.owner ? '' : 'on'}" aria-pressed="${Z.owner ? 'false' : 'true'}">Alle</button>`]
      .concat(owners.map(o => Z.html`<button type="button" data-owner="${o.id}" class="${Z.owner === o.id ? 'on' : ''}" aria-pressed="${Z.owner === o.id ? 'true' : 'false'}">${o.short}</button>`));

    const items = Z.MENU.map(c => {
      const active = c.id === cat || (c.id === 'uebersicht' && !cat);
      const hasSubs = c.subs.length > 0;
      const isOpen = hasSubs && c.id === open;
      const n = counts[c.id] || 0;
      const inner = Z.html`${Z.icon(c.icon)}<span class="mi-title">${c.title}</span>${n > 0 ? Z.html`<span class="count">${n}</span>` : ''}${hasSubs ? Z.html`<span class="chev">${Z.icon(isOpen ? 'down' : 'chev')}</span>` : ''}`;
      const head = hasSubs
        ? Z.html`<button type="button" class="mi-head" data-cat="${c.id}" aria-expanded="${isOpen ? 'true' : 'false'}" title="${c.title}">${inner}</button>`
        : Z.html`<a class="mi-head" href="#/${c.id}" title="${c.title}"${active ? Z.raw(' aria-current="page"') : ''}>${inner}</a>`;
      const subs = hasSubs ? Z.html`<div class="subs"><div class="subs-title">${c.title}</div>${c.subs.map(s => (active && sub === s[0]
        ? Z.html`<a href="#/${c.id}/${s[0]}" class="on" aria-current="page">${s[1]}</a>`
        : Z.html`<a href="#/${c.id}/${s[0]}">${s[1]}</a>`))}</div>` : '';
      return Z.html`<div class="mi${active ? ' active' : ''}${isOpen ? ' open' : ''}" data-id="${c.id}">${head}${subs}</div>`;
    });

    sb.className = 'sidebar' + (Z.collapsed ? ' collapsed' : '');
    Z.fill(sb, Z.html`<div class="brand"><img class="brand-logo" src="icon.svg" alt=""><div class="brand-text"><div class="brand-name">Zarvek</div><div class="brand-ed">${st.edition ? st.edition : 'Hardware & Marken'}</div></div><button type="button" class="icon-btn sb-toggle" title="${Z.collapsed ? 'Menü ausklappen' : 'Menü einklappen'}" aria-label="${Z.collapsed ? 'Menü ausklappen' : 'Menü einklappen'}">${Z.icon(Z.collapsed ? 'expand' : 'collapse')}</button></div>
<div class="scanbox"><label for="scanfield">Scan oder Suche</label><form class="scan-form" autocomplete="off">${Z.icon('scan')}<input id="scanfield" name="scan" placeholder="Marke scannen, ID oder Begriff" title="Schnelltaste: Strg+K oder F2" autocomplete="off" spellcheck="false"></form></div>
<div class="seg" role="group" aria-label="Eigentümer">${seg}</div>
<nav class="menu">${items}</nav>
<div class="sb-foot" id="backupline"></div>`);

    const field = document.getElementById('scanfield');
    field.value = typed;
    if (focused) field.focus();
    Z.$('.scan-form', sb).addEventListener('submit', e => {
      e.preventDefault();
      const t = field.value;
      field.value = '';
      Z.handleScan(t);
    });
    Z.$('.sb-toggle', sb).addEventListener('click', () => {
      Z.collapsed = !Z.collapsed;
      Z.pref.set('zarvek.collapsed', Z.collapsed ? '1' : '0');
      Z.renderSidebar();
    });
    Z.on(sb, '[data-owner]', 'click', (e, b) => {
      Z.owner = parseInt(b.getAttribute('data-owner'), 10) || 0;
      Z.pref.set('zarvek.owner', String(Z.owner));
      Z.render();
    });
    Z.on(sb, 'button.mi-head[data-cat]', 'click', (e, b) => {
      const id = b.getAttribute('data-cat');
      const c = Z.menuCat(id);
      if (Z.collapsed) {
        Z.go('#/' + id + '/' + c.subs[0][0]);
        return;
      }
      const cur = Z.openCat !== undefined ? Z.openCat : ((Z.route && Z.route.path[0]) || '');
      Z.openCat = cur === id ? '' : id;
      Z.renderSidebar();
    });
    // The fly-out of the collapsed rail sits beside its entry even when the menu scrolls.
    // The same when the keyboard goes into an entry: its sub-pages open beside it (CSS).
    const place = (e, mi) => {
      if (!Z.collapsed) return;
      const s = mi.querySelector('.subs');
      if (s) s.style.top = Math.max(0, mi.getBoundingClientRect().top) + 'px';
    };
    Z.on(sb, '.mi', 'mouseover', place);
    Z.on(sb, '.mi', 'focusin', place);
    Z.renderBackupState();
  };

  Z.renderBackupState = function () {
    const el = document.getElementById('backupline');
    if (!el) return;
    const b = Z.backup;
    if (!b) { Z.fill(el, ''); return; }
    const dot = b.level === 'ok' ? 'd-ok' : b.level === 'warnung' ? 'd-warn' : 'd-bad';
    const line = (b.level === 'ok' || b.pending === true) ? (b.last_at ? 'Letzter Sync: ' + Z.relTime(b.last_at) : (b.detail || '')) : (b.detail || '');
    // Redrawn at every poll: the keyboard's place on the link stays.
    const focused = el.contains(document.activeElement);
    Z.fill(el, Z.html`<a class="bk" href="#/einstellungen/backup" title="${b.detail || ''}"><span class="dot ${dot}"></span><span class="bk-text"><span class="bk-title">${b.text || ''}</span><span class="bk-line">${line}</span></span></a>`);
    if (focused) el.firstElementChild.focus();
  };

  // ---------------------------------------------------------------- page head
  Z.head = function (crumb, title, extra) {
    const c = Array.isArray(crumb) ? crumb.filter(x => x !== undefined && x !== null && x !== '') : (crumb ? [crumb] : []);
    return Z.html`<header class="page-head"><div class="ph-text"><div class="crumb">${c.join(' › ')}</div><h1>${title}</h1><div class="owner-line">${Z.ownerFilterText()}</div></div><div class="ph-actions">${extra || ''}<button type="button" class="btn btn-lg" data-action="scan">${Z.icon('scan')} Marke scannen</button><a class="btn btn-lg btn-primary" href="#/assets/neu">${Z.icon('plus')} Asset anlegen</a></div></header>`;
  };

  // ---------------------------------------------------------------- state of a view
  // What a view has under way (the scans of a stock-taking, a pack check, a mass action) lives
  // as long as its route: a redraw of the same route (the owner filter switched, a database
  // loaded after a change in another window) finds it again, another route drops it.
  let stateRoute = null;
  let states = Object.create(null);
  Z.viewState = function (key, init) {
    if (!(key in states)) states[key] = init();
    return states[key];
  };
  // Whether the user typed or chose something in the view since it was drawn.
  let touched = false;

  // ---------------------------------------------------------------- render
  let renderSeq = 0;
  // The revision and route the main area was last drawn for.
  let drawnRev = null;
  let drawnHash = null;
  Z.render = async function () {
    const r = Z.parseRoute();
    const cat = r.path[0] || '';
    const sub = r.path[1] || '';
    const c = Z.menuCat(cat);
    if (Z.openCat !== undefined && c && c.subs.length) Z.openCat = cat;
    Z.renderSidebar();
    const old = document.getElementById('main');
    if (!old) return;
    const seq = ++renderSeq;
    const hash = root.location.hash;
    // A redraw of the same route keeps the user's place: the focused field with its text and
    // caret, the rows shown of long tables and the scroll position.
    const place = hash === stateRoute ? Z.capturePlace(old) : null;
    const main = old.cloneNode(false);
    old.replaceWith(main);
    if (hash !== stateRoute) {
      stateRoute = hash;
      states = Object.create(null);
    }
    drawnRev = Z.db ? Z.db.rev : null;
    drawnHash = hash;
    touched = false;
    const touch = () => { touched = true; };
    main.addEventListener('input', touch);
    main.addEventListener('change', touch);

    let view = null, params = {};
    const key = !cat ? 'uebersicht' : (sub ? cat + '/' + sub : cat);
    if (Z.views[key]) view = Z.views[key];
    else if (cat && Z.views[cat + '/:id']) {
      view = Z.views[cat + '/:id'];
      params = { id: sub, action: r.path[2] };
    } else if (cat && !sub && c && c.subs.length) {
      Z.go('#/' + cat + '/' + c.subs[0][0]);
      return;
    } else view = Z.views.uebersicht;

    Z.keepRows = place ? place.rows.slice() : null;
    try {
      if (view) await view(main, params, r.query);
    } catch (e) {
      console.error(e);
      if (seq === renderSeq) Z.fill(main, Z.html`<div class="card"><h2>Fehler</h2><p>${e && e.message ? e.message : String(e)}</p></div>`);
    }
    if (seq === renderSeq) Z.keepRows = null;
    if (seq !== renderSeq) return;  // a newer render has taken over
    Z.bindRows(main);
    Z.bindMore(main);
    Z.on(main, 'button[data-action="scan"]', 'click', async () => {
      const t = await Z.cameraScan();
      if (t) Z.handleScan(t);
    });
    const h1 = main.querySelector('h1');
    document.title = 'Zarvek – ' + (h1 ? h1.textContent : 'Übersicht');
    if (Z.narrow()) Z.menuOpen(false);
    if (place) Z.restorePlace(main, place);
  };

  // ---------------------------------------------------------------- the user's place
  // What tells an element apart from its neighbours across a redraw: tag, ID, name, type,
  // target and data attributes, and for unnamed buttons and links their text.
  function placeSig(el) {
    const parts = [el.tagName, el.id, el.getAttribute('name'), el.getAttribute('type'), el.getAttribute('href')];
    for (const at of Array.from(el.attributes)) if (at.name.startsWith('data-')) parts.push(at.name + '=' + at.value);
    if (!el.id && !el.getAttribute('name') && (el.tagName === 'BUTTON' || el.tagName === 'A')) parts.push(el.textContent.trim().slice(0, 80));
    return parts.join('|');
  }
  function sameSig(main, el) {
    const sig = placeSig(el);
    return Array.from(main.getElementsByTagName(el.tagName)).filter(x => placeSig(x) === sig);
  }
  const TEXTLIKE = /^(text|search|email|url|tel|password|number)$/;
  // Where the user is in the main area: its scroll position, the rows shown of each table
  // drawn in pieces, and the focused element with what it holds.
  Z.capturePlace = function (main) {
    if (!main) return null;
    const place = { top: main.scrollTop, pageTop: document.scrollingElement ? document.scrollingElement.scrollTop : 0, rows: [], focus: null };
    for (const w of Z.$$('[data-pieces]', main)) place.rows.push(w.querySelectorAll('tbody > tr, ul > li').length);
    const a = document.activeElement;
    if (a && a !== main && main.contains(a)) {
      const f = { sig: placeSig(a), tag: a.tagName, index: sameSig(main, a).indexOf(a) };
      if (a.tagName === 'TEXTAREA' || (a.tagName === 'INPUT' && TEXTLIKE.test(a.type))) {
        f.value = a.value;
        f.start = a.selectionStart;
        f.end = a.selectionEnd;
        f.dir = a.selectionDirection;
        f.scroll = a.scrollTop;
      }
      place.focus = f;
    }
    return place;
  };
  // Puts the user back where capturePlace found them. A field whose text the new drawing does
  // not show (typed after the view last read it) gets it back and hears of it as of an input.
  Z.restorePlace = function (main, place) {
    const f = place.focus;
    if (f) {
      const cands = Array.from(main.getElementsByTagName(f.tag)).filter(x => placeSig(x) === f.sig);
      const el = cands[f.index] || (cands.length === 1 ? cands[0] : null);
      if (el && !el.disabled) {
        el.focus({ preventScroll: true });
        if (f.value !== undefined && typeof el.value === 'string') {
          if (el.value !== f.value) {
            el.value = f.value;
            el.dispatchEvent(new Event('input', { bubbles: true }));
          }
          try { el.setSelectionRange(f.start, f.end, f.dir || 'none'); } catch (e) { /* no caret in this kind of field */ }
          el.scrollTop = f.scroll || 0;
        }
      }
    }
    main.scrollTop = place.top;
    if (document.scrollingElement && place.pageTop) document.scrollingElement.scrollTop = place.pageTop;
  };

  // ---------------------------------------------------------------- counters
  Z.latestHealth = function () {
    const best = new Map();
    for (const h of Z.list('health')) {
      if (!h) continue;
      const cur = best.get(h.asset_id);
      if (!cur || String(h.at) > String(cur.at)) best.set(h.asset_id, h);
    }
    const out = [];
    for (const [id, h] of best) {
      const a = Z.ix.asset[id];
      if (a && !Z.writtenOff(a.status)) out.push(h);
    }
    return out;
  };

  // The counters are drawn with the sidebar on every render; they are counted once per
  // database copy and day.
  let counted = { db: null, ix: null, today: '', out: {} };
  Z.counters = function () {
    if (!Z.db) return {};
    const today = Z.today();
    if (counted.db === Z.db && counted.ix === Z.ix && counted.today === today) return Object.assign({}, counted.out);
    const out = {};
    const s = Z.settings();
    let q = 0;
    for (const f of Z.list('formats')) if (f) q += Z.queue(f.id).length;
    out.marken = q;
    const limit = Z.addDays(today, -(Number(s.loan_grace_days) || 0));
    out.verleih = Z.list('loans').filter(l => { const due = l && !l.returned && Z.dayOf(l.due); return !!due && due < limit; }).length;
    let w = 0;
    for (const t of Z.list('tasks')) {
      const a = t && Z.ix.asset[t.asset_id];
      if (!a || Z.writtenOff(a.status)) continue;
      if (!Z.dayOf(t.last_done) || Z.addMonths(t.last_done, t.months) <= today) w++;
    }
    const soon = Z.withinDays(Number(s.warranty_days) || 0);
    for (const a of Z.list('assets')) {
      const end = a && !Z.writtenOff(a.status) && Z.dayOf(a.warranty_end);
      if (!end || end < today) continue;
      if (soon(end)) w++;
    }
    out.wartung = w;
    out.datentraeger = Z.latestHealth().filter(h => h.status === 'kritisch' || h.status === 'warnung').length;
    out.belege = Z.list('docs').filter(d => d && d.missing).length;
    counted = { db: Z.db, ix: Z.ix, today: today, out: out };
    return Object.assign({}, out);
  };

  // ---------------------------------------------------------------- times and drives
  Z.relTime = function (iso) {
    const t = new Date(iso);
    if (iso === undefined || iso === null || iso === '' || isNaN(t.getTime())) return iso;
    const hm = String(t.getHours()).padStart(2, '0') + ':' + String(t.getMinutes()).padStart(2, '0');
    const day = t.getFullYear() + '-' + String(t.getMonth() + 1).padStart(2, '0') + '-' + String(t.getDate()).padStart(2, '0');
    const today = Z.today();
    if (day === today) return 'heute, ' + hm;
    if (day === Z.addDays(today, -1)) return 'gestern, ' + hm;
    return Z.date(iso) + ', ' + hm;
  };
  Z.assetForDrive = function (d) {
    if (!d || !d.serial) return undefined;
    return Z.list('assets').find(a => a && (a.drive_serial === d.serial || a.serial === d.serial));
  };

  // Shows a database loaded after a change elsewhere: the sidebar at once, the view unless a
  // dialog is open (it is drawn when the last dialog closes, Z.modalsClosed) or the user has
  // begun to type or choose something in it (a form keeps its entries; saving merges them,
  // Z.saveEdit). The redraw keeps the user's place (Z.render).
  function dialogOpen() { return Z.modalOpen() || !!document.querySelector('.modal-bg'); }
  Z.showReloaded = async function () {
    Z.renderSidebar();
    if (touched || dialogOpen()) return;
    await Z.render();
  };
  // Called when the last dialog has closed and its caller has dealt with the result: a view
  // drawn from an older database than the one now held is drawn again, unless the caller has
  // drawn it or gone elsewhere meanwhile.
  Z.modalsClosed = function () {
    if (dialogOpen() || touched || !Z.db || drawnRev === null) return;
    if (root.location.hash !== drawnHash || Z.db.rev === drawnRev) return;
    Z.render();
  };
  // Asks whether the database moved on (a save in another window or through the API) and then
  // loads and shows it. Failures change nothing.
  let revBusy = false;
  Z.pollRev = async function () {
    if (revBusy) return;
    revBusy = true;
    try {
      const j = await Z.ping();
      if (!j || typeof j.rev !== 'number' || !Z.db || j.rev <= Z.db.rev) return;
      const before = Z.db;
      await Z.reload();
      if (Z.db !== before) await Z.showReloaded();
    } catch (e) { /* polling failures change nothing */ } finally { revBusy = false; }
  };

  // ---------------------------------------------------------------- polling
  Z.pollBackup = async function () {
    try {
      Z.backup = await Z.get('/api/backup/status');
      Z.renderBackupState();
    } catch (e) { /* polling failures change nothing */ }
  };
  Z.pollDrives = async function () {
    if (!Z.settings().detect_drives) return;
    let ans;
    try {
      // The watcher starts with the first drive request and answers an empty list until its
      // first listing; taken as the known set, that would make every drive present at start
      // look new a tick later. So the known set comes only from a list read after a listing
      // made for this request.
      if (!Z.knownDrives) await Z.post('/api/drives/refresh');
      ans = await Z.get('/api/drives');
    } catch (e) { return; }
    Z.drives = ans;
    // A failed listing keeps no list: the known set waits for one that worked.
    if (!Z.knownDrives && ans.error) return;
    const list = Array.isArray(ans.drives) ? ans.drives : [];
    const keys = new Set(list.map(d => d && d.key));
    if (Z.knownDrives) {
      let fresh = false;
      for (const d of list) {
        if (!d || Z.knownDrives.has(d.key) || d.system) continue;
        fresh = true;
        const a = Z.assetForDrive(d);
        if (a) {
          Z.toast('Erkannt: ' + a.name + ' (' + Z.size(d.size) + ')', 'ok', { label: 'Anzeigen', fn: () => Z.go('#/asset/' + a.id) });
        } else {
          const vm = [d.vendor, d.model].filter(x => x).join(' ') || 'Datenträger';
          Z.toast('Neuer Datenträger: ' + vm + ', ' + Z.size(d.size), 'warn',
            { label: 'Erfassen', fn: () => Z.go('#/assets/neu?drive=' + encodeURIComponent(d.key)) });
        }
      }
      const r = Z.route || { path: [] };
      if (fresh && r.path[0] === 'assets' && r.path[1] === 'erkennung') Z.render();
    }
    Z.knownDrives = keys;
  };
  // The period of the keep-alive, which also asks for the database's revision.
  Z.PING_MS = Z.PING_MS || 30000;
  Z.poll = function () {
    Z.pollBackup();
    setInterval(Z.pollBackup, 15000);
    Z.pollDrives();
    setInterval(Z.pollDrives, 5000);
    const ping = () => setTimeout(() => { Z.pollRev().finally(ping); }, Z.PING_MS);
    ping();
    // A window the user comes back to asks at once rather than at its next ping.
    let asked = 0;
    const back = () => {
      if (document.visibilityState === 'hidden' || Date.now() - asked < 2000) return;
      asked = Date.now();
      Z.pollRev();
    };
    root.addEventListener('focus', back);
    document.addEventListener('visibilitychange', back);
  };

  document.addEventListener('DOMContentLoaded', () => Z.boot());
})(window);

// Zarvek UI: places, inventory and loan views. The location tree and containers, sets, pack
// lists with their checks, stock-taking by scanning, loans and persons. Pack checks and
// stock-takings are compared here in the page; only their results are stored.
'use strict';

(function (root) {
  const Z = root.Z;
  const L = name => Z.list(name);
  const html = Z.html;

  // ---------------------------------------------------------------- shared pieces
  // The tag ID of an asset, or its asset number when it has no tag.
  Z.assetMark = function (a) {
    const t = a ? Z.tagOf(a.id) : 0;
    return t ? Z.tagId(t) : (a ? Z.assetNo(a.id) : '–');
  };
  // A link to an asset page with the asset's name (or "–" when the asset is gone).
  Z.assetLink = function (id) {
    const a = Z.ix.asset[id];
    if (!a) return html`<span class="muted">–</span>`;
    return html`<a href="#/asset/${a.id}">${a.name}</a>`;
  };
  // A line of a comparison card: badge with tag ID or asset number, name, and optional extra.
  function assetLine(id, kind, extra) {
    const a = Z.ix.asset[id];
    return html`<li>${Z.badge(Z.assetMark(a || { id: id }), kind)} <span>${a ? a.name : Z.assetNo(id)}</span>${extra ? html` <span class="muted small">· ${extra}</span>` : ''}</li>`;
  }
  // A running stock-taking or pack check stays until it is finished or discarded on purpose:
  // leaving its page (a scan in the sidebar, a look at an asset), reloading the page or opening
  // the program's window again keeps it for the way back. The runs of a data set are kept in
  // the browser's local storage under one key per data set: a reopened window is a new tab,
  // which the page's session storage would not reach.
  // Two windows may work on one run at once. Its scans are sets, so a window joins the stored
  // run into its own before it writes (nothing the other window kept is overwritten) and
  // follows the other window's writes as they come (the storage event); finishing in either
  // window records the scans of both.
  // The windows take turns (one browser lock per data set) for every write of the runs and for
  // finishing or discarding one, which reads the stored run, posts it and marks it ended in one
  // turn. The end mark has a storage key of its own, written once, and holds what was recorded.
  // A window whose write meets the mark writes nothing; the mark, not the turn, decides in the
  // end, since a window in another process sees the other's storage writes a little late even
  // in turn: a run with an end mark counts as gone wherever it is read, and each window, as soon
  // as it sees the mark, names the scans made in it that the record lacks.
  function runsKey() { return 'zarvek.runs.' + ((Z.db && Z.db.dataset_id) || ''); }
  function loadRuns(sk) {
    let all = null;
    try { all = JSON.parse(Z.pref.get(sk) || 'null'); } catch (e) { all = null; }
    return all !== null && typeof all === 'object' && !Array.isArray(all) ? all : {};
  }
  // False when the browser refused to store them (its storage is full).
  function storeRuns(sk, all) {
    if (Object.keys(all).length) return Z.pref.set(sk, JSON.stringify(all));
    Z.pref.remove(sk);
    return true;
  }
  // The scan lists of each kind of run, by the run key's first part, with what an entry is.
  const RUN_LISTS = { inventur: { seen: 'asset', unknown: 'tag' }, packcheck: { found: 'asset', extra: 'asset' } };
  function runLists(key) {
    const kind = String(key).split(':')[0];
    return Object.prototype.hasOwnProperty.call(RUN_LISTS, kind) ? RUN_LISTS[kind] : null;
  }
  function scanOk(what, x, anyAsset) {
    if (what === 'tag') return Number.isInteger(x) && x >= 1 && x <= 99999;
    return Number.isSafeInteger(x) && x > 0 && (anyAsset || !!Z.ix.asset[x]);
  }
  // A start as a run gets it: UTC in ISO 8601 with milliseconds, on a day that exists.
  function validStart(s) {
    if (typeof s !== 'string' || !/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(s)) return false;
    const d = new Date(s);
    return !isNaN(d.getTime()) && d.toISOString() === s;
  }
  // Each run has an ID of its own, so that its end mark does not hold for the next run of the
  // same place or list; a run stored without one has the empty ID.
  const RUN_ID = /^[0-9A-Za-z-]{1,64}$/;
  function newId() {
    try {
      if (root.crypto && typeof root.crypto.randomUUID === 'function') return root.crypto.randomUUID();
    } catch (e) { /* only in secure pages */ }
    return Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 12);
  }
  // This window, as the end marks name the window that ended a run.
  const windowId = newId();
  // The run of key as the page can use it, from a stored value; null when the value is no run.
  // Every run read from the browser's storage passes here, since whatever else runs in the
  // browser can write there: scans that are no asset of the database (or no tag number) are
  // dropped, each scan is kept once, and a field of the wrong type or a start that is no time
  // gets its empty value (a start: now). With anyAsset, asset IDs unknown to this page's copy
  // of the database are kept: another window may have made the asset since, and its scan must
  // not be lost when this window writes.
  Z.cleanRun = function (key, v, anyAsset) {
    const lists = runLists(key);
    if (!lists || v === null || typeof v !== 'object' || Array.isArray(v)) return null;
    const run = {};
    for (const [k, what] of Object.entries(lists)) {
      run[k] = Array.isArray(v[k]) ? [...new Set(v[k].filter(x => scanOk(what, x, anyAsset)))] : [];
    }
    run.id = typeof v.id === 'string' && RUN_ID.test(v.id) ? v.id : '';
    if (lists.seen) {
      run.started = validStart(v.started) ? v.started : new Date().toISOString();
      run.note = typeof v.note === 'string' ? v.note : '';
      run.fix = v.fix === true;
    }
    return run;
  };
  // Adds the scans of other (the same run as another window kept it) to run, in place and after
  // run's own; the earlier start counts. True when run holds scans that other lacks.
  Z.joinRun = function (key, run, other) {
    for (const k of Object.keys(runLists(key) || {})) {
      const have = new Set(run[k]);
      for (const x of other[k]) if (!have.has(x)) run[k].push(x);
    }
    if (typeof other.started === 'string' && typeof run.started === 'string' && other.started < run.started) run.started = other.started;
    return ahead(key, run, other);
  };
  // Whether run, holding every scan of other, holds more.
  function ahead(key, run, other) {
    return Object.keys(runLists(key) || {}).some(k => run[k].length > other[k].length);
  }
  // Whether a run holds anything that would be lost with it.
  function hasScans(key, run) {
    return !!run && (Object.keys(runLists(key) || {}).some(k => run[k].length > 0) || !!run.note);
  }

  // End marks: one storage key per ended run, "zarvek.ended." + data set + " " + run key + " "
  // + run ID, holding { at, by (the window), done (finished, not discarded), recorded (the
  // scan lists sent) }. They are kept for a month, far longer than a window takes to see them.
  const MARK_DAYS = 30;
  function markPrefix(sk) { return 'zarvek.ended.' + sk.slice('zarvek.runs.'.length) + ' '; }
  // The end mark of the run with ID id under key, or null while it runs. Whatever is stored
  // under the mark's key ends the run; a mark that cannot be read records nothing.
  function endOf(sk, key, id) {
    const raw = Z.pref.get(markPrefix(sk) + key + ' ' + id);
    if (raw === null) return null;
    let m = null;
    try { m = JSON.parse(raw); } catch (e) { m = null; }
    return m !== null && typeof m === 'object' && !Array.isArray(m) ? m : {};
  }
  // The end mark of run, or null while it runs.
  Z.runEnd = function (key, run) { return endOf(runsKey(), key, run.id); };
  // Removes the end marks of sk older than a month, or that cannot be read.
  function pruneMarks(sk) {
    const limit = new Date(Date.now() - MARK_DAYS * 86400000).toISOString();
    for (const k of Z.pref.keys(markPrefix(sk))) {
      let m = null;
      try { m = JSON.parse(Z.pref.get(k)); } catch (e) { m = null; }
      if (!m || typeof m.at !== 'string' || m.at < limit) Z.pref.remove(k);
    }
  }
  // The stored run of key in all (the runs of sk), unless it has ended; null when none runs.
  function liveRun(sk, all, key, anyAsset) {
    const r = Z.cleanRun(key, all[key], anyAsset);
    return r && !endOf(sk, key, r.id) ? r : null;
  }
  // Joins the stored run of key (all holds the runs of sk) into run, whose ID it takes: they
  // differ only when two windows started the run at once, or this one could not store its
  // own. Returns that stored run, or null when none runs.
  function joinStored(sk, all, key, run) {
    const stored = liveRun(sk, all, key, true);
    if (stored) {
      run.id = stored.id;
      Z.joinRun(key, run, stored);
    }
    return stored;
  }
  // Drops the runs that have ended from all (the runs of sk): a window that wrote one before it
  // saw its end mark. True when there were any.
  function dropEnded(sk, all) {
    let any = false;
    for (const k of Object.keys(all)) {
      const r = Z.cleanRun(k, all[k], true);
      if (r && endOf(sk, k, r.id)) { delete all[k]; any = true; }
    }
    return any;
  }
  // Writes run under key into the runs of sk, joined with the stored one; runs that have ended
  // are dropped on the way. The caller has made sure that run itself has not ended. False when
  // the browser refused (its storage is full).
  function writeRun(sk, key, run) {
    const all = loadRuns(sk);
    dropEnded(sk, all);
    if (!joinStored(sk, all, key, run) && !run.id) run.id = newId();
    all[key] = run;
    return storeRuns(sk, all);
  }
  // Ends run under key in the runs of sk: stores its end mark, then removes it. recorded is
  // the run as it was recorded (its scan lists are kept in the mark), null when discarded.
  function endRunIn(sk, key, run, recorded) {
    const lists = {};
    if (recorded) for (const k of Object.keys(runLists(key) || {})) lists[k] = recorded[k];
    const mark = { at: new Date().toISOString(), by: windowId, done: !!recorded, recorded: lists };
    const markKey = markPrefix(sk) + key + ' ' + run.id;
    const all = loadRuns(sk);
    const stored = Z.cleanRun(key, all[key], true);
    // The mark goes first: a window that reads the runs between the two writes finds the run
    // ended, not missing. A storage too full for the mark gets the room of the run, and at
    // worst a mark without its lists.
    if (!Z.pref.set(markKey, JSON.stringify(mark))) {
      if (stored && stored.id === run.id) { delete all[key]; storeRuns(sk, all); }
      pruneMarks(sk);
      if (!Z.pref.set(markKey, JSON.stringify(mark))) Z.pref.set(markKey, JSON.stringify({ at: mark.at, by: mark.by, done: mark.done }));
    }
    if (stored && stored.id === run.id) {
      delete all[key];
      storeRuns(sk, all);
    }
    pruneMarks(sk);
  }

  // The runs this window works on, by storage key and run key: a redraw of their page (another
  // owner filter, a database loaded after a change elsewhere) continues with them, also with
  // scans not stored yet (a write waiting for its turn, or one the full storage refused).
  const held = new Map();
  // The run on screen: its key, its state, its page and scan series, and what redraws it or
  // leaves it.
  let shown = null;
  const heldKey = (sk, key) => sk + ' ' + key;
  function letGo(sk, key, run) {
    if (held.get(heldKey(sk, key)) === run) held.delete(heldKey(sk, key));
    if (shown && shown.run === run) shown = null;
  }
  // The scans made in this window, by run: { num (the tag), list, value } each, until the run
  // ends and they are compared with what was recorded.
  const ownScans = new WeakMap();
  // Runs fn in this window's turn on the runs of sk: after everything asked for earlier in any
  // window of the browser. Without the browser's locks the turns hold within this window.
  let turns = Promise.resolve();
  function inTurn(sk, fn) {
    const locks = root.navigator && root.navigator.locks;
    if (locks && typeof locks.request === 'function') return locks.request(sk, () => fn());
    const p = turns.then(() => fn());
    turns = p.catch(() => {});
    return p;
  }
  // Resolves once every write of the runs this window asked for so far is done.
  Z.runsSettled = function () { return inTurn(runsKey(), () => {}); };

  // The run of key this window works on, else the stored one, else init() as a new run, which
  // is stored in its turn.
  Z.runState = function (key, init) {
    const sk = runsKey(), hk = heldKey(sk, key);
    const mine = held.get(hk);
    let left = false;
    if (mine) {
      const mark = endOf(sk, key, mine.id);
      if (!mark) {
        joinStored(sk, loadRuns(sk), key, mine);
        return mine;
      }
      // Drawn again before this window heard of the end: it is told now, and leaves.
      left = ended(sk, key, mine, mark, true);
    }
    const old = liveRun(sk, loadRuns(sk), key, false);
    if (old) {
      held.set(hk, old);
      return old;
    }
    const fresh = init();
    if (fresh === null || typeof fresh !== 'object') return fresh;
    fresh.id = newId();
    held.set(hk, fresh);
    if (!left) store(sk, key, fresh, true);
    return fresh;
  };
  // Joins what another window stored of run into it (Z.joinRun); returns the stored run, or
  // null when none runs (ended elsewhere, or never kept).
  Z.syncRun = function (key, run) { const sk = runsKey(); return joinStored(sk, loadRuns(sk), key, run); };
  // Stores the run's state after a change (a scan, a note), joined with what another window
  // stored meanwhile; the other runs stay as stored. False when the browser refused to store it
  // or when the run has ended (nothing is written then). Callers write in their turn.
  Z.keepRun = function (key, run) {
    const sk = runsKey();
    return !endOf(sk, key, run.id) && writeRun(sk, key, run);
  };
  // Ends the run of key (run, else the stored one), marking it ended with the lists recorded
  // (recorded: the run as sent; null when discarded). Callers end in their turn.
  Z.endRun = function (key, run, recorded) {
    const sk = runsKey();
    const r = run || Z.cleanRun(key, loadRuns(sk)[key], true);
    if (r) endRunIn(sk, key, r, recorded || null);
    held.delete(heldKey(sk, key));
  };
  // The running checks whose key starts with prefix, as [key, state] pairs.
  Z.runsOf = function (prefix) {
    const sk = runsKey(), all = loadRuns(sk);
    return Object.keys(all).filter(k => k.startsWith(prefix))
      .map(k => [k, liveRun(sk, all, k, false)]).filter(([, r]) => r);
  };

  // Shows a run on the page el and follows another window's changes of it: joined scans are
  // drawn (draw(stored) gets the stored run), and scans this window holds that the other lacks
  // are written back, so that nothing is lost where one write missed the other's; a run ended
  // there (finished or discarded) leaves this page through ended(named), named telling
  // whether scans of this window were named as not recorded.
  function followRun(el, key, run, series, draw, ended) {
    shown = { el: el, key: key, run: run, series: series, draw: draw, ended: ended };
  }
  // The scans made in this window on run that mark's record lacks, as tag numbers; they count
  // as told from here on.
  function lostScans(run, mark) {
    const own = ownScans.get(run) || [];
    ownScans.delete(run);
    const rec = mark.recorded !== null && typeof mark.recorded === 'object' ? mark.recorded : {};
    const sets = {};
    const lost = [];
    for (const s of own) {
      if (!sets[s.list]) sets[s.list] = new Set(Array.isArray(rec[s.list]) ? rec[s.list] : []);
      if (!sets[s.list].has(s.value) && !lost.includes(s.num)) lost.push(s.num);
    }
    return lost;
  }
  // "Marke 00012-3 wurde nicht erfasst – die Inventur wurde in einem anderen Fenster
  // abgeschlossen." for the tags nums of a run of key that ended as mark says.
  Z.lostText = function (key, nums, mark) {
    const inv = String(key).startsWith('inventur:');
    const how = !mark.done ? 'verworfen' : inv ? 'abgeschlossen' : 'gespeichert';
    const where = mark.by === windowId ? ' war schon ' + how : ' wurde in einem anderen Fenster ' + how;
    const ids = nums.slice(0, 10).map(n => Z.tagId(n)).join(', ') + (nums.length > 10 ? ' und ' + (nums.length - 10) + ' weitere' : '');
    return (nums.length === 1 ? 'Marke ' + ids + ' wurde' : 'Marken ' + ids + ' wurden') + ' nicht erfasst – ' + (inv ? 'die Inventur' : 'die Prüfung') + where + '.';
  };
  // Tells this window that run (of key) has ended as mark says: names the scans made here that
  // the record lacks, lets the run go and leaves its page when it is on screen (or being drawn
  // again: redrawing). True when it left the page.
  function ended(sk, key, run, mark, redrawing) {
    const lost = lostScans(run, mark);
    if (lost.length) Z.toast(Z.lostText(key, lost, mark), 'bad');
    const f = shown;
    letGo(sk, key, run);
    // This window may have written the run back before it saw the mark: it takes it out again.
    inTurn(sk, () => {
      const all = loadRuns(sk);
      if (dropEnded(sk, all)) storeRuns(sk, all);
    }).catch(Z.err);
    if (!f || f.run !== run || !(redrawing || f.el.isConnected)) return false;
    f.ended(lost.length > 0);
    return true;
  }
  // A scan of the tag num made in this window: run's list gets value once, and the run is
  // stored in its turn.
  Z.scanRun = function (key, run, num, list, value) {
    if (!run[list].includes(value)) run[list].push(value);
    const own = ownScans.get(run) || [];
    own.push({ num: num, list: list, value: value });
    ownScans.set(run, own);
    keep(key, run);
  };
  root.addEventListener('storage', e => {
    const sk = runsKey();
    if (e.key !== null && e.key !== sk && !e.key.startsWith(markPrefix(sk))) return;
    for (const [hk, run] of held) {
      if (!hk.startsWith(sk + ' ')) continue;
      const key = hk.slice(sk.length + 1);
      const mark = endOf(sk, key, run.id);
      if (mark) ended(sk, key, run, mark);
    }
    const f = shown;
    if (!f || !f.el.isConnected) return;
    const stored = joinStored(sk, loadRuns(sk), f.key, f.run);
    if (!stored) return;
    f.draw(stored);
    if (ahead(f.key, f.run, stored)) keep(f.key, f.run);
  });
  // Leaving or closing the page while a run holds scans, or a tag ID is typed into its scan
  // series, asks first: the program ends soon after its window closes, and the next start, on
  // a new address, has another storage.
  root.addEventListener('beforeunload', e => {
    const sk = runsKey(), all = loadRuns(sk);
    const f = shown && shown.el.isConnected ? shown : null;
    const mine = [...held].filter(([hk, r]) => hk.startsWith(sk + ' ') && !endOf(sk, hk.slice(sk.length + 1), r.id));
    if (!Object.keys(all).some(k => hasScans(k, liveRun(sk, all, k, true))) &&
        !mine.some(([hk, r]) => hasScans(hk.slice(sk.length + 1), r)) && !(f && f.series.value.trim())) return;
    e.preventDefault();
    e.returnValue = '';
  });
  // Stores run under key in its turn, unless it has ended (this window is then told). A refusal
  // of the full storage is told once, and not at all when quiet (a run without scans yet): the
  // scans are then kept only in this page and go with a reload or the closed window.
  let keepFailed = false;
  function store(sk, key, run, quiet) {
    return inTurn(sk, () => {
      const mark = endOf(sk, key, run.id);
      if (mark) { ended(sk, key, run, mark); return; }
      const ok = writeRun(sk, key, run);
      if (quiet) return;
      if (!ok && !keepFailed) {
        Z.toast('Der Speicher des Browsers ist voll: Die Scans können nicht aufbewahrt werden und gehen beim Neuladen oder Schließen des Fensters verloren. Bitte jetzt abschließen.', 'bad');
      }
      keepFailed = !ok;
    }).catch(Z.err);
  }
  function keep(key, run) { return store(runsKey(), key, run, false); }
  // Finishes the run of key in one turn: joins what other windows stored, records it through
  // post(run), which resolves to the run as sent, then marks the run ended with that and
  // removes it. True when finished here; false when it had ended already (this window is then
  // told). A post that fails leaves the run running as it was, and rejects.
  Z.finishRun = function (key, run, post) {
    const sk = runsKey();
    return inTurn(sk, async () => {
      const mark = endOf(sk, key, run.id);
      if (mark) { ended(sk, key, run, mark); return false; }
      joinStored(sk, loadRuns(sk), key, run);
      const sent = await post(run);
      endRunIn(sk, key, run, sent);
      letGo(sk, key, run);
      return true;
    });
  };
  // Asks before a running check with scans is thrown away; true when it may go.
  async function discard(key, run, title, text, scanned) {
    if (scanned && !(await Z.confirm(title, text, 'Verwerfen', true))) return false;
    const sk = runsKey();
    letGo(sk, key, run);
    // What was scanned here goes on purpose.
    ownScans.delete(run);
    await inTurn(sk, () => {
      if (endOf(sk, key, run.id)) return;
      joinStored(sk, loadRuns(sk), key, run);
      endRunIn(sk, key, run, null);
    });
    return true;
  }
  function checkCard(title, ids, kind, extra) {
    return html`<div class="card"><div class="card-head"><h3>${title}</h3>${Z.badge(String(ids.length), kind)}</div>${ids.length ? Z.pieceList('check-list', ids, id => assetLine(id, kind, extra ? extra(id) : '')) : html`<p class="empty">–</p>`}</div>`;
  }
  const plusBtn = (label, cls) => html`<button type="button" class="btn btn-lg ${cls || ''}">${Z.icon('plus')} ${label}</button>`;

  // Posts one operation from a dialog button and keeps the dialog open on a refusal.
  function opFn(op, build) { return async dlg => Z.api(op, build(dlg)); }
  // Saves a record edited in a dialog, merged with what changed elsewhere since it opened.
  function saveFn(op, name, base, build, fields) {
    return async dlg => Z.saveRecord(op, name, base, build(dlg), Z.labelsOf(fields));
  }
  async function after(p, fn) { const r = await p; if (r !== null && r !== undefined && r !== false) await (fn ? fn(r) : Z.render()); return r; }

  // ---------------------------------------------------------------- locations
  // The choices for "Liegt in": the tree without the location itself and everything below it.
  Z.locParentOptions = function (loc) {
    const skip = loc && loc.id ? Z.locDescendants(loc.id) : new Set();
    return Z.locationOptions('– oberste Ebene –').filter(o => o[0] === 0 || !skip.has(o[0]));
  };

  Z.locDialog = function (loc) {
    const l = Object.assign({ id: 0, name: '', parent_id: 0, container: false, asset_id: 0, note: '' }, loc || {});
    const base = Z.copy(loc);
    const fields = [
      { k: 'name', label: 'Name', req: true },
      { k: 'parent_id', label: 'Liegt in', type: 'select', int: true, options: Z.locParentOptions(l) },
      { k: 'container', label: 'Behälter (Box, Fach, Mappe)', type: 'check' },
      { k: 'asset_id', label: 'Behälter trägt eine Marke über das Asset', type: 'asset',
        filter: a => !Z.writtenOff(a.status) || a.id === l.asset_id, hint: 'Scan dieser Marke zeigt den Soll-Inhalt' },
      { k: 'note', label: 'Notiz', full: true },
    ];
    const buttons = [];
    if (l.id) buttons.push({ label: 'Löschen', danger: true, fn: () => Z.api('location.delete', { id: l.id }) });
    buttons.push({ label: 'Abbrechen', value: null });
    buttons.push({ label: 'Speichern', primary: true, fn: saveFn('location.save', 'locations', base, dlg => Object.assign({}, l, Z.read(dlg, fields)), fields) });
    return after(Z.dialog(l.id ? 'Standort bearbeiten' : 'Neuer Standort', Z.form(fields, l), buttons));
  };

  // Assets at a location itself that are in stock and pass the owner filter.
  function directCount(locId) {
    return L('assets').filter(a => a && a.location_id === locId && !Z.writtenOff(a.status) && Z.ownerOk(a)).length;
  }
  // The assets at a location or below it that are not written off.
  Z.assetsBelow = function (locId, ownerFilter) {
    const area = Z.locDescendants(locId);
    return L('assets').filter(a => a && area.has(a.location_id) && !Z.writtenOff(a.status) && (!ownerFilter || Z.ownerOk(a)));
  };

  function treeMarkup(chosen) {
    const locs = L('locations').filter(Boolean);
    const ids = new Set(locs.map(l => l.id));
    const seen = new Set();
    const walk = (parent, top) => {
      const kids = locs.filter(l => top ? (!l.parent_id || !ids.has(l.parent_id)) : l.parent_id === parent)
        .filter(l => !seen.has(l.id)).sort((a, b) => Z.cmp(a.name, b.name));
      if (!kids.length) return '';
      kids.forEach(l => seen.add(l.id));
      return html`<ul>${kids.map(l => {
        const t = l.asset_id ? Z.tagOf(l.asset_id) : 0;
        const n = directCount(l.id);
        return html`<li><div class="node${l.id === chosen ? ' on' : ''}">${Z.icon(l.container ? 'box' : 'pin')} <a href="#/standorte/baum?id=${l.id}">${l.name}</a>${t ? html` ${Z.chip(Z.tagId(t))}` : ''}${n > 0 ? html` <span class="count-n">${n}</span>` : ''} <span class="node-acts"><button type="button" class="a" data-sub="${l.id}">+ Unterort</button> <button type="button" class="a" data-edit="${l.id}">bearbeiten</button></span></div>${walk(l.id, false)}</li>`;
      })}</ul>`;
    };
    return walk(0, true);
  }

  Z.views['standorte/baum'] = function (el, p, q) {
    const chosen = parseInt(q.id, 10) || 0;
    const loc = Z.ix.location[chosen];
    const tree = treeMarkup(loc ? chosen : 0);
    let content;
    if (loc) {
      content = html`<div class="card"><div class="card-head"><h2>${Z.locPath(loc.id)}</h2><a class="btn" href="#/assets/neu?loc=${loc.id}">${Z.icon('plus')} Asset hier anlegen</a></div>${Z.assetTable(Z.assetsBelow(loc.id, true), { empty: 'Hier liegt nichts.' })}</div>`;
    } else {
      content = html`<div class="card"><p class="empty">Standort wählen, um den Inhalt zu sehen.</p></div>`;
    }
    Z.fill(el, html`${Z.head(['Standorte'], 'Standortbaum', plusBtn('Standort', 'new-loc'))}
<div class="card"><p class="muted">Standorte und Behälter in beliebiger Tiefe, z. B. Dienstwagen › Packout-Box 2 › Fach links.</p>${tree ? html`<div class="tree">${tree}</div>` : html`<p class="empty">Noch keine Standorte.</p>`}</div>${content}`);
    Z.$('.new-loc', el).addEventListener('click', () => Z.locDialog({}));
    Z.on(el, '[data-sub]', 'click', (e, b) => Z.locDialog({ parent_id: parseInt(b.getAttribute('data-sub'), 10) }));
    Z.on(el, '[data-edit]', 'click', (e, b) => Z.locDialog(Z.ix.location[b.getAttribute('data-edit')]));
  };

  // ---------------------------------------------------------------- containers
  Z.views['standorte/behaelter'] = function (el, p, q) {
    const loc = Z.ix.location[parseInt(q.id, 10) || 0];
    let top;
    if (loc) {
      const t = loc.asset_id ? Z.tagOf(loc.asset_id) : 0;
      top = html`<div class="card"><div class="card-head"><h2>Soll-Inhalt</h2><div class="ph-actions"><a class="btn" href="#/inventur/neu?loc=${loc.id}">${Z.icon('scan')} Inhalt per Scan prüfen</a><button type="button" class="btn edit-box">${Z.icon('edit')} Bearbeiten</button></div></div>
<p class="muted">${Z.locPath(loc.id)}${t ? ' · Marke ' + Z.tagId(t) : ''}</p>${Z.assetTable(Z.assetsBelow(loc.id, false), { empty: 'Der Behälter ist leer.' })}</div>`;
    } else {
      top = html`<div class="card"><p class="muted">Ein Behälter kann selbst eine Marke tragen: Lege dazu ein Asset (z. B. „Packout-Box 2“) mit Marke an und verknüpfe es hier. Der Scan der Box zeigt dann den Soll-Inhalt.</p></div>`;
    }
    const boxes = L('locations').filter(l => l && l.container).sort((a, b) => Z.cmp(a.name, b.name));
    const table = Z.table([
      { t: 'Behälter', f: l => html`<b>${l.name}</b>${l.parent_id && Z.ix.location[l.parent_id] ? html`<div class="muted small">${Z.locPath(l.parent_id)}</div>` : ''}` },
      { t: 'Marke', cls: 'tag-id', f: l => { const t = l.asset_id ? Z.tagOf(l.asset_id) : 0; return t ? Z.tagId(t) : '–'; } },
      { t: 'Inhalt', cls: 'num', f: l => String(Z.assetsBelow(l.id, false).length) },
    ], boxes, { href: l => '#/standorte/behaelter?id=' + l.id, empty: 'Noch keine Behälter.' });
    Z.fill(el, html`${Z.head(['Standorte', 'Behälter'], loc ? loc.name : 'Behälter', plusBtn('Behälter', 'new-box'))}${top}<div class="card"><h2>Alle Behälter</h2>${table}</div>`);
    Z.$('.new-box', el).addEventListener('click', () => Z.locDialog({ container: true }));
    if (loc) Z.$('.edit-box', el).addEventListener('click', () => Z.locDialog(loc));
  };

  // ---------------------------------------------------------------- asset picker
  const PICK_FIELD = { k: 'pick_sel', label: 'oder aus der Liste hinzufügen', type: 'asset', filter: a => !Z.writtenOff(a.status) };
  Z.pickAssets = function (title, initial) {
    const chosen = [];
    let series = null;
    for (const id of initial || []) if (!chosen.includes(id)) chosen.push(id);
    const body = html`<div class="pick-scan"></div>
<div class="pick-sel">${Z.field(PICK_FIELD, 0)}</div>
<div class="pick-chips"></div>`;
    return Z.dialog(title, body, [
      { label: 'Abbrechen', value: null },
      // A tag ID typed into the scan field but not yet taken with Enter counts as well.
      { label: 'Übernehmen', primary: true, fn: () => (series && !series.flush() ? false : chosen.slice()) },
    ], {
      wide: true,
      onOpen: dlg => {
        const chips = Z.$('.pick-chips', dlg);
        const draw = () => Z.fill(chips, chosen.length
          ? chosen.map(id => html`<span class="chip pick-chip">${Z.ix.asset[id] ? Z.ix.asset[id].name : Z.assetNo(id)} <button type="button" class="chip-x" data-rm="${id}" aria-label="Entfernen">×</button></span>`)
          : html`<p class="empty">Noch nichts gewählt.</p>`);
        const add = id => { if (id && !chosen.includes(id)) chosen.push(id); draw(); };
        series = Z.scanSeries(Z.$('.pick-scan', dlg), num => {
          const id = Z.ix.assetOfTag[num];
          if (!id) { Z.toast('Marke ohne Asset.', 'warn'); return false; }
          add(id);
        }, { title: 'Scan-Serie' });
        const box = Z.$('.pick-sel', dlg);
        box.addEventListener('change', () => { add(Z.read(box, [PICK_FIELD]).pick_sel); Z.setAsset(Z.$('#f_pick_sel', box), 0); });
        Z.on(chips, '[data-rm]', 'click', (e, b) => {
          const i = chosen.indexOf(parseInt(b.getAttribute('data-rm'), 10));
          if (i >= 0) chosen.splice(i, 1);
          draw();
        });
        draw();
      },
    });
  };
  function namesOf(ids) {
    return ids.map(id => Z.ix.asset[id] ? Z.ix.asset[id].name : Z.assetNo(id)).join(', ');
  }

  // ---------------------------------------------------------------- sets
  function setDialog(set) {
    const s = Object.assign({ id: 0, name: '', asset_ids: [], note: '' }, set || {});
    const base = Z.copy(set);
    let ids = (s.asset_ids || []).slice();
    const fields = [{ k: 'name', label: 'Name', req: true }, { k: 'note', label: 'Notiz' }];
    const body = html`${Z.form(fields, s)}<div class="pick-line"><button type="button" class="btn pick-open">${Z.icon('list')} Inhalt wählen …</button> <span class="pick-names"></span></div>`;
    const buttons = [];
    if (s.id) buttons.push({ label: 'Löschen', danger: true, fn: () => Z.api('set.delete', { id: s.id }) });
    buttons.push({ label: 'Abbrechen', value: null });
    buttons.push({ label: 'Speichern', primary: true, fn: saveFn('set.save', 'sets', base, dlg => Object.assign({}, s, Z.read(dlg, fields), { asset_ids: ids }), fields.concat([{ k: 'asset_ids', label: 'Inhalt' }])) });
    return after(Z.dialog(s.id ? 'Set bearbeiten' : 'Neues Set', body, buttons, {
      onOpen: dlg => {
        const line = Z.$('.pick-names', dlg);
        const draw = () => { line.textContent = ids.length ? Z.plural(ids.length, 'Teil', 'Teile') + ': ' + namesOf(ids) : 'Noch nichts gewählt.'; };
        draw();
        Z.$('.pick-open', dlg).addEventListener('click', async () => {
          const r = await Z.pickAssets('Inhalt des Sets', ids);
          if (r) { ids = r; draw(); }
        });
      },
    }));
  }

  Z.views['standorte/sets'] = function (el) {
    const sets = L('sets').filter(Boolean);
    const table = Z.table([
      { t: 'Set', f: s => html`<b>${s.name}</b>${s.note ? html`<div class="muted small">${s.note}</div>` : ''}` },
      { t: 'Inhalt', f: s => namesOf(s.asset_ids || []) || '–' },
      { t: 'Bearbeiten', f: s => html`<button type="button" class="btn btn-sm" data-set="${s.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ], sets, { empty: 'Noch keine Sets.' });
    Z.fill(el, html`${Z.head(['Standorte'], 'Sets', plusBtn('Set', 'new-set'))}<div class="card"><p class="muted">Mehrere Assets als Einheit, z. B. „Portable-Office-Set“. Sets lassen sich in Packlisten verwenden.</p>${table}</div>`);
    Z.$('.new-set', el).addEventListener('click', () => setDialog({}));
    Z.on(el, '[data-set]', 'click', (e, b) => setDialog(sets.find(s => s.id === parseInt(b.getAttribute('data-set'), 10))));
  };

  // ---------------------------------------------------------------- pack lists
  // The content of a pack list: its own assets, then those of its sets, each once.
  Z.packAssets = function (list) {
    const out = [];
    const add = id => { if (!out.includes(id)) out.push(id); };
    for (const id of (list && list.asset_ids) || []) add(id);
    for (const sid of (list && list.set_ids) || []) {
      const s = L('sets').find(x => x && x.id === sid);
      if (s) for (const id of s.asset_ids || []) add(id);
    }
    return out;
  };
  function checksOf(listId) {
    return L('pack_checks').filter(c => c && c.packlist_id === listId)
      .sort((a, b) => (String(a.at) < String(b.at) ? 1 : String(a.at) > String(b.at) ? -1 : b.id - a.id));
  }
  function checkResult(c) {
    const n = (c.missing || []).length;
    return n ? Z.badge(n + ' fehlt', 'bad') : Z.badge('vollständig', 'ok');
  }

  function packlistDialog(list) {
    const pl = Object.assign({ id: 0, name: '', asset_ids: [], set_ids: [], note: '' }, list || {});
    const base = Z.copy(list);
    let ids = (pl.asset_ids || []).slice();
    const sets = L('sets').filter(Boolean);
    const fields = [{ k: 'name', label: 'Name', req: true }, { k: 'note', label: 'Notiz' }];
    const setFields = sets.map(s => ({ k: 'set_' + s.id, label: s.name, type: 'check', id: s.id }));
    const body = html`${Z.form(fields, pl)}<div class="box"><h3>Sets</h3>${sets.length
      ? html`<div class="grid-form">${setFields.map(f => Z.field(f, (pl.set_ids || []).includes(f.id)))}</div>`
      : html`<p class="empty">Keine Sets.</p>`}</div>
<div class="pick-line"><button type="button" class="btn pick-open">${Z.icon('list')} Einzelteile wählen …</button> <span class="pick-names"></span></div>`;
    const buttons = [];
    if (pl.id) {
      buttons.push({ label: 'Löschen', danger: true, fn: async () => { await Z.api('packlist.delete', { id: pl.id }); return 'deleted'; } });
    }
    buttons.push({ label: 'Abbrechen', value: null });
    buttons.push({ label: 'Speichern', primary: true, fn: async dlg => {
      const v = Z.read(dlg, fields);
      const checked = Z.read(dlg, setFields);
      const setIds = setFields.filter(f => checked[f.k]).map(f => f.id);
      return Z.saveRecord('packlist.save', 'packlists', base, Object.assign({}, pl, v, { set_ids: setIds, asset_ids: ids }),
        Object.assign(Z.labelsOf(fields), { set_ids: 'Sets', asset_ids: 'Einzelteile' }));
    } });
    return after(Z.dialog(pl.id ? 'Packliste bearbeiten' : 'Neue Packliste', body, buttons, {
      wide: true,
      onOpen: dlg => {
        const line = Z.$('.pick-names', dlg);
        const draw = () => { line.textContent = ids.length ? Z.plural(ids.length, 'Einzelteil', 'Einzelteile') + ': ' + namesOf(ids) : 'Keine Einzelteile.'; };
        draw();
        Z.$('.pick-open', dlg).addEventListener('click', async () => {
          const r = await Z.pickAssets('Einzelteile', ids);
          if (r) { ids = r; draw(); }
        });
      },
    }), r => Z.go(r === 'deleted' ? '#/standorte/packlisten' : '#/standorte/packlisten?id=' + (typeof r === 'number' ? r : pl.id)));
  }

  Z.views['standorte/packlisten'] = function (el, p, q) {
    const list = L('packlists').find(x => x && x.id === (parseInt(q.id, 10) || 0));
    if (list && (q.check === 'abfahrt' || q.check === 'rueckfahrt')) return Z.packCheck(el, list, q.check);
    if (list) {
      const content = Z.packAssets(list).map(id => Z.ix.asset[id]).filter(Boolean);
      const checks = Z.table([
        { t: 'Wann', f: c => Z.dateTime(c.at) },
        { t: 'Phase', f: c => (c.phase === 'abfahrt' ? 'Abfahrt' : c.phase === 'rueckfahrt' ? 'Rückfahrt' : c.phase) },
        { t: 'Ergebnis', f: checkResult },
      ], checksOf(list.id), { empty: 'Noch nicht geprüft.' });
      Z.fill(el, html`${Z.head(['Standorte', 'Packlisten'], list.name)}
<div class="card"><div class="card-head"><h2>Inhalt</h2><div class="ph-actions"><a class="btn btn-primary" href="#/standorte/packlisten?id=${list.id}&check=abfahrt">${Z.icon('scan')} Vor Abfahrt prüfen</a><a class="btn btn-primary" href="#/standorte/packlisten?id=${list.id}&check=rueckfahrt">${Z.icon('scan')} Vor Rückfahrt prüfen</a></div></div>
${list.note ? html`<p class="muted">${list.note}</p>` : ''}${Z.assetTable(content, { empty: 'Die Packliste ist leer.' })}
<div class="row-acts"><button type="button" class="btn edit-list">${Z.icon('edit')} Bearbeiten</button><a class="btn" href="/api/report/zoll?packlist=${list.id}" download>${Z.icon('download')} Mitführliste Zoll (PDF)</a></div></div>
<div class="card"><h2>Prüfungen</h2>${checks}</div>`);
      Z.$('.edit-list', el).addEventListener('click', () => packlistDialog(list));
      return;
    }
    const lists = L('packlists').filter(Boolean);
    const table = Z.table([
      { t: 'Packliste', f: l => html`<b>${l.name}</b>` },
      { t: 'Teile', cls: 'num', f: l => String(Z.packAssets(l).length) },
      { t: 'Zuletzt geprüft', f: l => { const c = checksOf(l.id)[0]; return c ? html`${Z.dateTime(c.at)} ${checkResult(c)}` : '–'; } },
    ], lists, { href: l => '#/standorte/packlisten?id=' + l.id, empty: 'Noch keine Packlisten.' });
    Z.fill(el, html`${Z.head(['Standorte'], 'Packlisten', plusBtn('Packliste', 'new-list'))}<div class="card"><p class="muted">Listen wie „Montage-Set Portable Office“ anlegen. Vor Abfahrt und vor Rückfahrt alles scannen – Zarvek zeigt Fehlendes und Überzähliges.</p>${table}</div>`);
    Z.$('.new-list', el).addEventListener('click', () => packlistDialog({}));
  };

  // The result of a pack check: expected assets not found, in expected order.
  Z.packMissing = function (expected, found) {
    const got = new Set(found);
    return expected.filter(id => !got.has(id));
  };

  Z.packCheck = function (el, list, phase) {
    const expected = Z.packAssets(list);
    // The scans so far survive a redraw of this check, a visit to another page and a reload.
    const key = 'packcheck:' + list.id + ':' + phase;
    const run = Z.runState(key, () => ({ found: [], extra: [] }));
    const { found, extra } = run;
    // What is drawn and saved: the scans of assets this page's database copy holds.
    const known = () => Z.cleanRun(key, run);
    const title = (phase === 'abfahrt' ? 'Vor Abfahrt: ' : 'Vor Rückfahrt: ') + list.name;
    Z.fill(el, html`${Z.head(['Standorte', 'Packlisten', list.name], title)}
<div class="card"><div class="series"></div></div><div class="grid g3 check-cards"></div>
<div class="row-acts"><button type="button" class="btn btn-lg btn-primary save-check">${Z.icon('check')} Prüfung speichern</button><button type="button" class="btn btn-lg cancel-check">Abbrechen</button></div>`);
    const cards = Z.$('.check-cards', el);
    const draw = () => {
      const r = known();
      Z.fill(cards, html`${checkCard('Fehlt', Z.packMissing(expected, r.found), 'bad')}${checkCard('Gefunden', r.found, 'ok')}${checkCard('Überzählig', r.extra, 'warn')}`);
      Z.bindMore(el);
    };
    const series = Z.scanSeries(Z.$('.series', el), num => {
      const id = Z.ix.assetOfTag[num];
      if (!id) { Z.toast('Marke ' + Z.tagId(num) + ' ohne Asset.', 'warn'); return; }
      Z.scanRun(key, run, num, expected.includes(id) ? 'found' : 'extra', id);
      draw();
    }, { title: 'Packliste prüfen' });
    draw();
    followRun(el, key, run, series, draw, named => {
      if (!named) Z.toast('Diese Prüfung wurde in einem anderen Fenster gespeichert oder verworfen.', 'warn');
      Z.go('#/standorte/packlisten?id=' + list.id);
    });
    Z.$('.save-check', el).addEventListener('click', async e => {
      const b = e.currentTarget;
      // A tag ID typed but not yet taken with Enter counts too.
      if (!series.flush()) return;
      b.disabled = true;
      try {
        const done = await Z.finishRun(key, run, async () => {
          // The scans another window stored last count too, also of assets made there since
          // this page loaded the database.
          await Z.freshen();
          const r = known();
          await Z.api('packcheck.save', { packlist_id: list.id, phase: phase, found: r.found, missing: Z.packMissing(expected, r.found), extra: r.extra });
          return r;
        });
        if (!done) return;
        Z.toast('Prüfung gespeichert.');
        Z.go('#/standorte/packlisten?id=' + list.id);
      } catch (err) { Z.err(err); b.disabled = false; }
    });
    Z.$('.cancel-check', el).addEventListener('click', async () => {
      const scanned = found.length + extra.length > 0 || !!series.value.trim();
      if (await discard(key, run, 'Prüfung verwerfen', 'Die Scans dieser Prüfung gehen verloren.', scanned)) Z.go('#/standorte/packlisten?id=' + list.id);
    });
  };

  // ---------------------------------------------------------------- stock-taking
  // Expected in a stock-taking: assets in the area, not written off and not on loan.
  Z.invExpected = function (area) {
    return L('assets').filter(a => a && area.has(a.location_id) && !Z.writtenOff(a.status) && a.status !== 'verliehen').map(a => a.id);
  };
  // Sorts the seen assets (in scan order) into found, wrong (in the area, but on loan or
  // written off) and unexpected; missing are the expected ones not seen, in expected order.
  Z.invClassify = function (area, expected, seen) {
    // Sets, so that a stock-taking of thousands of assets is not compared entry by entry.
    const want = new Set(expected), got = new Set(seen);
    const found = [], wrong = [], unexpected = [];
    for (const id of seen) {
      const a = Z.ix.asset[id];
      if (want.has(id)) found.push(id);
      else if (a && area.has(a.location_id)) wrong.push(id);
      else unexpected.push(id);
    }
    return { found: found, wrong: wrong, unexpected: unexpected, missing: expected.filter(id => !got.has(id)) };
  };

  function inventoryStart(el) {
    const opts = Z.locationOptions().slice(1);
    Z.fill(el, html`${Z.head(['Inventur'], 'Neue Inventur')}<div class="card"><p class="muted">Standort wählen und alle Marken dort scannen. Zarvek zeigt Fehlendes, Unerwartetes und Falsch-Zugeordnetes.</p>
${opts.length ? html`<form class="inv-start row-acts" autocomplete="off"><div class="fld"><label for="f_loc">Standort</label><select id="f_loc">${opts.map(o => html`<option value="${o[0]}">${o[1]}</option>`)}</select></div><button type="submit" class="btn btn-primary">${Z.icon('check')} Inventur starten</button></form>`
    : html`<p class="empty">Noch keine Standorte. <a href="#/standorte/baum">Standort anlegen</a></p>`}</div>`);
    // Stock-takings left running (the way back to them after a look elsewhere).
    const open = Z.runsOf('inventur:').filter(([k]) => Z.ix.location[Number(k.slice(9))]);
    if (open.length) {
      Z.$('.card', el).insertAdjacentElement('afterend', Z.h(html`<div class="card inv-running"><h2>Laufende Inventur</h2><ul>${open.map(([k, r]) => html`<li><a href="#/inventur/neu?loc=${k.slice(9)}">${Z.locPath(Number(k.slice(9)))}</a> <span class="muted">${r.seen.length + r.unknown.length} gescannt</span></li>`)}</ul></div>`));
    }
    const f = Z.$('.inv-start', el);
    if (f) f.addEventListener('submit', e => { e.preventDefault(); Z.go('#/inventur/neu?loc=' + Z.$('#f_loc', el).value); });
  }

  Z.views['inventur/neu'] = function (el, p, q) {
    const loc = Z.ix.location[parseInt(q.loc, 10) || 0];
    if (!loc) { inventoryStart(el); return; }
    const area = Z.locDescendants(loc.id);
    const expected = Z.invExpected(area);
    // A running stock-taking (its start, scans, note and choice) survives a redraw of its
    // page, such as switching the owner filter, which does not change what is expected here,
    // and a visit to another page; it ends when it is finished or discarded.
    const key = 'inventur:' + loc.id;
    const run = Z.runState(key, () => ({ started: new Date().toISOString(), seen: [], unknown: [], note: '', fix: false }));
    const { seen, unknown } = run;
    // What is drawn and saved: the scans of assets this page's database copy holds.
    const known = () => Z.cleanRun(key, run);
    Z.fill(el, html`${Z.head(['Inventur', 'Neue Inventur'], 'Inventur: ' + Z.locPath(loc.id))}
<div class="card"><div class="series"></div><p class="muted inv-line">${Z.plural(expected.length, 'Asset', 'Assets') + ' erwartet (inkl. Unterorte und Behälter).'}</p></div>
<div class="grid g3 inv-cards"></div><div class="inv-more"></div>
<div class="card"><form class="grid-form inv-form" autocomplete="off">${Z.field({ k: 'note', label: 'Notiz zur Inventur', type: 'textarea', full: true }, run.note)}${Z.field({ k: 'fix', label: 'Unerwartete Assets an diesen Standort umbuchen', type: 'check', full: true }, run.fix)}</form>
<div class="row-acts"><button type="button" class="btn btn-lg btn-primary inv-save">${Z.icon('check')} Inventur abschließen</button><button type="button" class="btn btn-lg inv-discard">Verwerfen</button></div></div>`);
    const where = id => Z.locPath(Z.ix.asset[id] ? Z.ix.asset[id].location_id : 0);
    const fields = [{ k: 'note', type: 'textarea' }, { k: 'fix', type: 'check' }];
    const invForm = Z.$('.inv-form', el);
    // stored: the run as another window stored it; its note and choice are taken unless the
    // user is at that field here.
    const draw = stored => {
      if (stored) {
        const note = Z.$('#f_note', invForm), fix = Z.$('#f_fix', invForm);
        if (document.activeElement !== note) { run.note = stored.note; note.value = stored.note; }
        if (document.activeElement !== fix) { run.fix = stored.fix; fix.checked = stored.fix; }
      }
      const r = known();
      const c = Z.invClassify(area, expected, r.seen);
      Z.fill(Z.$('.inv-cards', el), html`${checkCard('Fehlt', c.missing, 'bad', where)}${checkCard('Gefunden', c.found, 'ok', where)}${checkCard('Unerwartet (gehört woanders hin)', c.unexpected, 'warn', where)}`);
      Z.fill(Z.$('.inv-more', el), html`${c.wrong.length ? checkCard('Falsch zugeordnet (laut Bestand verliehen oder abgeschrieben)', c.wrong, 'warn', where) : ''}${r.unknown.length
        ? html`<div class="card"><div class="card-head"><h3>Marken ohne Asset</h3>${Z.badge(String(r.unknown.length), 'neutral')}</div><p>${r.unknown.map(n => html`${Z.chip(Z.tagId(n))} `)}</p></div>` : ''}`);
      Z.bindMore(el);
    };
    const series = Z.scanSeries(Z.$('.series', el), num => {
      const id = Z.ix.assetOfTag[num];
      if (id) Z.scanRun(key, run, num, 'seen', id); else Z.scanRun(key, run, num, 'unknown', num);
      draw();
    }, { title: 'Inventur' });
    draw();
    followRun(el, key, run, series, draw, named => {
      if (!named) Z.toast('Diese Inventur wurde in einem anderen Fenster abgeschlossen oder verworfen.', 'warn');
      Z.go('#/inventur/neu');
    });
    const keepForm = () => keep(key, Object.assign(run, Z.read(invForm, fields)));
    invForm.addEventListener('input', keepForm);
    invForm.addEventListener('change', keepForm);
    Z.$('.inv-save', el).addEventListener('click', async e => {
      const b = e.currentTarget;
      // A tag ID typed but not yet taken with Enter counts too.
      if (!series.flush()) return;
      const v = Z.read(invForm, fields);
      b.disabled = true;
      try {
        const done = await Z.finishRun(key, run, async () => {
          // The scans another window stored last count too, also of assets made there since
          // this page loaded the database.
          await Z.freshen();
          const r = known();
          const c = Z.invClassify(area, expected, r.seen);
          await Z.api('inventory.save', {
            location_id: loc.id, started: r.started, note: v.note, fix_locations: v.fix ? c.unexpected : [],
            found: c.found, missing: c.missing, unexpected: c.unexpected, wrong: c.wrong, unknown: r.unknown,
          });
          return r;
        });
        if (!done) return;
        Z.toast('Inventur gespeichert.');
        Z.go('#/inventur/protokolle');
      } catch (err) { Z.err(err); b.disabled = false; }
    });
    Z.$('.inv-discard', el).addEventListener('click', async () => {
      const scanned = seen.length + unknown.length > 0 || !!run.note || !!series.value.trim();
      if (await discard(key, run, 'Inventur verwerfen', 'Die Scans dieser Inventur gehen verloren.', scanned)) Z.go('#/inventur/neu');
    });
  };

  Z.views['inventur/protokolle'] = function (el) {
    const invs = L('inventories').filter(Boolean).slice()
      .sort((a, b) => (String(a.finished) < String(b.finished) ? 1 : String(a.finished) > String(b.finished) ? -1 : b.id - a.id));
    const n = v => (v || []).length;
    const table = Z.table([
      { t: 'Datum', f: i => Z.dateTime(i.finished) },
      { t: 'Standort', f: i => Z.locPath(i.location_id) },
      { t: 'Gefunden', cls: 'num', f: i => String(n(i.found)) },
      { t: 'Fehlt', cls: 'num', f: i => (n(i.missing) > 0 ? Z.badge(String(n(i.missing)), 'bad') : '0') },
      { t: 'Unerwartet', cls: 'num', f: i => String(n(i.unexpected)) },
      { t: '', f: i => html`<a class="btn btn-sm" href="/api/report/inventur?id=${i.id}" download>${Z.icon('download')} PDF</a>` },
    ], invs, { empty: 'Noch keine Inventur.' });
    Z.fill(el, html`${Z.head(['Inventur'], 'Inventur-Protokolle')}<div class="card">${table}</div>`);
  };

  // ---------------------------------------------------------------- loans
  // Whether a loan's return is overdue; a due date that names no day is not.
  function overdue(loan) {
    const due = Z.dayOf(loan.due);
    return !!due && due < Z.addDays(Z.today(), -(Number(Z.settings().loan_grace_days) || 0));
  }
  // Orders stored dates by the day they name.
  const byDay = (a, b) => {
    const x = Z.dayKey(a), y = Z.dayKey(b);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  function personName(id) { const p = Z.ix.person[id]; return p ? p.name : '–'; }

  function extendDialog(loan) {
    const fields = [{ k: 'due', label: 'Neue Rückgabe', type: 'date' }];
    const preset = Z.addDays(Z.dayOf(loan.due) || Z.today(), 14);
    return after(Z.dialog('Verlängern', Z.form(fields, { due: preset }), [
      { label: 'Abbrechen', value: null },
      { label: 'Verlängern', primary: true, fn: opFn('loan.extend', dlg => ({ id: loan.id, due: Z.read(dlg, fields).due })) },
    ]));
  }

  Z.views['verleih/aktuell'] = function (el) {
    const open = L('loans').filter(l => l && !l.returned && Z.ownerOk(Z.ix.asset[l.asset_id]))
      .sort((a, b) => (!a.due && !b.due ? 0 : !a.due ? 1 : !b.due ? -1 : byDay(a.due, b.due)));
    const assetCell = l => { const t = Z.tagOf(l.asset_id); return html`${Z.assetLink(l.asset_id)}${t ? html` ${Z.chip(Z.tagId(t))}` : ''}`; };
    const table = Z.table([
      { t: 'Asset', f: assetCell },
      { t: 'Person', f: l => personName(l.person_id) },
      { t: 'Seit', f: l => Z.date(l.from) },
      { t: 'Rückgabe bis', f: l => (!l.due ? 'offen' : overdue(l) ? Z.badge('überfällig seit ' + Z.date(l.due), 'bad') : Z.date(l.due)) },
      { t: '', f: l => html`<span class="row-acts"><button type="button" class="btn btn-sm" data-return="${l.id}">Rückgabe</button><button type="button" class="btn btn-sm" data-extend="${l.id}">Verlängern</button></span>` },
    ], open, { empty: 'Nichts verliehen.' });
    const done = L('loans').filter(l => l && l.returned)
      .sort((a, b) => byDay(b.returned, a.returned) || b.id - a.id).slice(0, 30);
    const hist = Z.table([
      { t: 'Asset', f: assetCell },
      { t: 'Person', f: l => personName(l.person_id) },
      { t: 'Von', f: l => Z.date(l.from) },
      { t: 'Zurück', f: l => Z.date(l.returned) },
    ], done, { empty: 'Noch keine Rückgaben.' });
    Z.fill(el, html`${Z.head(['Verleih'], 'Was ist gerade verliehen?', html`<a class="btn btn-lg" href="#/verleih/neu">${Z.icon('hand')} Verleihen</a>`)}
<div class="card">${table}</div><div class="card"><h2>Verlauf</h2>${hist}</div>`);
    const loanOf = b => L('loans').find(l => l && l.id === parseInt(b.getAttribute(b.hasAttribute('data-return') ? 'data-return' : 'data-extend'), 10));
    Z.on(el, '[data-return]', 'click', (e, b) => Z.returnDialog(loanOf(b)));
    Z.on(el, '[data-extend]', 'click', (e, b) => extendDialog(loanOf(b)));
  };

  Z.views['verleih/neu'] = function (el) {
    Z.fill(el, html`${Z.head(['Verleih'], 'Neuer Verleih')}<div class="card"><h2>Asset scannen</h2><div class="series"></div><p class="muted">oder <button type="button" class="a pick-loan">aus der Liste wählen</button></p></div>`);
    Z.scanSeries(Z.$('.series', el), num => {
      const id = Z.ix.assetOfTag[num];
      if (!id) { Z.toast('Marke ohne Asset.', 'warn'); return; }
      return Z.loanDialog(id);
    }, { title: 'Verleihen' });
    Z.$('.pick-loan', el).addEventListener('click', () => Z.loanDialog(0));
  };

  function personDialog(person) {
    const p = Object.assign({ id: 0, name: '', contact: '', note: '' }, person || {});
    const base = Z.copy(person);
    const fields = [{ k: 'name', label: 'Name', req: true }, { k: 'contact', label: 'Kontakt' }, { k: 'note', label: 'Notiz', full: true }];
    const buttons = [];
    if (p.id) buttons.push({ label: 'Löschen', danger: true, fn: () => Z.api('person.delete', { id: p.id }) });
    buttons.push({ label: 'Abbrechen', value: null });
    buttons.push({ label: 'Speichern', primary: true, fn: saveFn('person.save', 'persons', base, dlg => Object.assign({}, p, Z.read(dlg, fields)), fields) });
    return after(Z.dialog(p.id ? 'Person' : 'Neue Person', Z.form(fields, p), buttons));
  }

  Z.views['verleih/personen'] = function (el) {
    const persons = L('persons').filter(Boolean).slice().sort((a, b) => Z.cmp(a.name, b.name));
    const holds = id => L('loans').filter(l => l && !l.returned && l.person_id === id).map(l => Z.assetName(l.asset_id)).join(', ') || '–';
    const table = Z.table([
      { t: 'Name', f: p => html`<b>${p.name}</b>` },
      { t: 'Kontakt', f: p => p.contact || '–' },
      { t: 'Hat gerade', f: p => holds(p.id) },
      { t: 'Bearbeiten', f: p => html`<button type="button" class="btn btn-sm" data-person="${p.id}">${Z.icon('edit')} Bearbeiten</button>` },
    ], persons, { empty: 'Noch keine Personen.' });
    Z.fill(el, html`${Z.head(['Verleih'], 'Personen', plusBtn('Person', 'new-person'))}<div class="card">${table}</div>`);
    Z.$('.new-person', el).addEventListener('click', () => personDialog({}));
    Z.on(el, '[data-person]', 'click', (e, b) => personDialog(Z.ix.person[b.getAttribute('data-person')]));
  };
})(window);

// Zarvek UI core: the one global object Z with the server calls, the client's copy of the
// database and its lookup index, display formats, the tag ID reader, the router's parser and
// the building blocks of the screen. Later scripts add their functions and views to Z.
//
// Markup: every helper that puts HTML into the page takes either trusted markup (an Html value,
// made only by Z.html, Z.raw and the renderers here) or plain text, which it escapes. Text from
// outside (names, titles, file names, server messages) therefore never becomes markup unless
// code wraps it on purpose; joining Html with "+" yields a plain string and is escaped again.
'use strict';

(function (root) {
  const Z = root.Z || (root.Z = {});

  // ---------------------------------------------------------------- client state
  Z.st = null;
  Z.db = null;
  Z.owner = 0;
  Z.route = { path: [], query: {} };
  Z.views = Z.views || {};
  Z.backup = null;
  Z.drives = null;
  Z.knownDrives = null;
  Z.ix = emptyIndex();

  // ---------------------------------------------------------------- safe markup
  function Html(s) { this.s = s; }
  Html.prototype.toString = function () { return this.s; };
  Z.Html = Html;

  // Escapes text for use in element content and quoted attribute values.
  Z.esc = function (t) {
    if (t === undefined || t === null) return '';
    return String(t).replace(/[&<>"']/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  };
  // Markers for markup built by the code itself.
  Z.raw = function (markup) { return new Html(markup === undefined || markup === null ? '' : String(markup)); };
  Z.isHtml = function (v) { return v instanceof Html; };
  // The markup of v: Html as it is, lists joined, false/null/undefined as nothing, all else escaped.
  Z.toHTML = function (v) {
    if (v === undefined || v === null || v === false) return '';
    if (v instanceof Html) return v.s;
    if (Array.isArray(v)) return v.map(Z.toHTML).join('');
    return Z.esc(v);
  };
  // Tagged template: the literal parts are markup, every ${value} goes through Z.toHTML.
  Z.html = function (strings, ...vals) {
    let out = strings[0];
    for (let i = 0; i < vals.length; i++) out += Z.toHTML(vals[i]) + strings[i + 1];
    return new Html(out);
  };
  // Replaces the content of an element by markup (or escaped text).
  Z.fill = function (el, html) { el.innerHTML = Z.toHTML(html); return el; };

  // The address itself when it is an absolute http or https address, else "" (so that no
  // javascript:, data: or file: address from outside becomes a link).
  Z.safeUrl = function (u) {
    if (typeof u !== 'string') return '';
    const t = u.trim();
    if (!/^https?:\/\//i.test(t)) return '';
    try {
      const p = new URL(t);
      return p.protocol === 'http:' || p.protocol === 'https:' ? t : '';
    } catch (e) { return ''; }
  };
  // A link to an outside address in a new tab; the bare text when the address is not http(s).
  Z.extLink = function (url, text, cls) {
    const u = Z.safeUrl(url);
    const label = text === undefined || text === null || text === '' ? url : text;
    if (!u) return Z.html`<span class="${cls || ''}">${label}</span>`;
    return Z.html`<a class="${cls || ''}" href="${u}" target="_blank" rel="noopener noreferrer">${label}</a>`;
  };

  // ---------------------------------------------------------------- vocabularies
  Z.STATUS = {
    aktiv: ['Aktiv', 'ok'],
    verliehen: ['Verliehen', 'warn'],
    reparatur: ['In Reparatur', 'warn'],
    defekt: ['Defekt', 'neutral'],
    ausgemustert: ['Ausgemustert', 'neutral'],
    verschrottet: ['Verschrottet', 'neutral'],
    verkauft: ['Verkauft / verschenkt', 'neutral'],
    verloren: ['Verloren / gestohlen', 'bad'],
    ersetzt: ['Ersetzt', 'neutral'],
  };
  Z.TAGSTATUS = {
    vorrat: ['Vorrätig', 'neutral'],
    zugewiesen: ['Zugewiesen', 'ok'],
    abnahme: ['Abnahme offen', 'warn'],
    frei: ['Frei', 'ok'],
    zerstoert: ['Zerstört / verloren', 'bad'],
  };
  const WRITTEN_OFF = new Set(['defekt', 'ausgemustert', 'verschrottet', 'verkauft', 'verloren', 'ersetzt']);
  Z.writtenOff = function (status) { return WRITTEN_OFF.has(status); };
  Z.DOCKINDS = {
    kauf: 'Kaufbeleg', garantie: 'Garantie', reparatur: 'Reparatur',
    entsorgung: 'Entsorgung', verkauf: 'Verkauf', handbuch: 'Handbuch',
  };
  Z.EVENTKINDS = [
    ['status', 'Status'], ['reparatur', 'Reparatur'], ['akku', 'Akkutausch'],
    ['firmware', 'Firmware-Update'], ['loeschung', 'Löschung'], ['umzug', 'Umzug'],
    ['wartung', 'Wartung'], ['notiz', 'Notiz'], ['rma', 'RMA'], ['verleih', 'Verleih'],
    ['marke', 'Marke'], ['inventur', 'Inventur'], ['gesundheit', 'Gesundheit'],
  ];
  Z.FIELDNAMES = [
    ['macs', 'MAC-Adressen'], ['imei', 'IMEI'], ['firmware', 'Firmware-Version'],
    ['license_key', 'Lizenzschlüssel'], ['pw_ref', 'Passwortmanager-Verweis'],
    ['capacity', 'Kapazität'], ['encrypted', 'Verschlüsselung'], ['purpose', 'Zweck / Inhalt'],
    ['wipe', 'Löschnachweis'],
  ];
  Z.statusLabel = function (s) { return Z.STATUS[s] ? Z.STATUS[s][0] : String(s === undefined || s === null ? '' : s); };
  Z.tagStatusLabel = function (s) { return Z.TAGSTATUS[s] ? Z.TAGSTATUS[s][0] : String(s === undefined || s === null ? '' : s); };
  Z.eventKindLabel = function (k) {
    const e = Z.EVENTKINDS.find(x => x[0] === k);
    return e ? e[1] : String(k === undefined || k === null ? '' : k);
  };
  Z.docKindLabel = function (k) { return Object.prototype.hasOwnProperty.call(Z.DOCKINDS, k) ? Z.DOCKINDS[k] : String(k === undefined || k === null ? '' : k); };

  // ---------------------------------------------------------------- server calls
  // The reply as an object, or null when it is no JSON object.
  async function replyJSON(res) {
    try {
      const j = await readJSON(res);
      return j !== null && typeof j === 'object' ? j : null;
    } catch (e) { return null; }
  }
  // The body of a reply read as JSON. A large body (the whole database) is read as bytes and
  // parsed in pieces with the page free in between: made into one string at once, 80 MB of
  // UTF-8 block the page for seconds, longer than parsing them does.
  async function readJSON(res) {
    if (!res.body || typeof res.body.getReader !== 'function' || typeof TextDecoder !== 'function') {
      return JSON.parse(await res.text());
    }
    return Z.parseJSONBytes(await readBytes(res));
  }
  // Work done between two breaks for the page, in ms.
  Z.SLICE_MS = Z.SLICE_MS || 30;
  // The pause of work done in slices: it gives the page a break (a task of its own) once the
  // slice begun at the last break has lasted Z.SLICE_MS, and goes on at once before that.
  Z.pacer = function () {
    let t = Date.now();
    return async () => {
      if (Date.now() - t >= Z.SLICE_MS) { await Z.nextTask(); t = Date.now(); }
    };
  };
  // The body's bytes, read with the page free in between. With the length given in advance
  // the chunks go into one buffer as they come; else they are joined at the end, a slice at a
  // time (a buffer grown while reading would copy tens of megabytes in one go, and the first
  // touch of fresh memory is what costs).
  async function readBytes(res) {
    const reader = res.body.getReader();
    const told = Number(res.headers && res.headers.get('Content-Length'));
    let buf = told > 0 && told <= 0x7fffffff ? new Uint8Array(told) : null;
    const chunks = [];
    let n = 0;
    const pause = Z.pacer();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (buf && n + value.length <= buf.length) buf.set(value, n);
      else {
        if (buf) { chunks.push(buf.subarray(0, n)); buf = null; }
        chunks.push(value);
      }
      n += value.length;
      // Chunks that are there already are handed over without a task between them.
      await pause();
    }
    if (buf) return buf.subarray(0, n);
    if (chunks.length === 1) return chunks[0];
    buf = new Uint8Array(n);
    let at = 0;
    for (const c of chunks) {
      buf.set(c, at);
      at += c.length;
      await pause();
    }
    return buf;
  }

  // ---------------------------------------------------------------- JSON in pieces
  // Bytes parsed in one go: decoding and parsing a megabyte takes a few milliseconds.
  const PIECE = 1 << 20;
  const WS = new Uint8Array(256);
  WS[0x20] = WS[0x09] = WS[0x0a] = WS[0x0d] = 1;
  function skipWS(b, i) { while (i < b.length && WS[b[i]]) i++; return i; }
  // The index after the string that starts at b[i] (a quote); -1 when it does not end.
  function endOfString(b, i) {
    for (i++; i < b.length; i++) {
      const c = b[i];
      if (c === 0x22) return i + 1;
      if (c === 0x5c) i++;
    }
    return -1;
  }
  // The index after the value that starts at b[i], found by its brackets and quotes only (the
  // parse of the piece checks the rest); -1 when it does not end or is empty.
  function endOfValue(b, i) {
    const c0 = b[i];
    if (c0 === 0x22) return endOfString(b, i);
    if (c0 !== 0x7b && c0 !== 0x5b) {
      const from = i;
      while (i < b.length && !WS[b[i]] && b[i] !== 0x2c && b[i] !== 0x5d && b[i] !== 0x7d) i++;
      return i > from ? i : -1;
    }
    let depth = 0;
    for (; i < b.length; i++) {
      const c = b[i];
      if (c === 0x22) {
        i = endOfString(b, i) - 1;
        if (i < 0) return -1;
      } else if (c === 0x7b || c === 0x5b) depth++;
      else if (c === 0x7d || c === 0x5d) {
        if (--depth === 0) return i + 1;
      }
    }
    return -1;
  }
  // JSON.parse of UTF-8 bytes. Up to a megabyte (or piece bytes) in one go; more in pieces of
  // about that size with the page free in between: objects member by member, arrays in runs of
  // elements. UTF-8 is cut only at brackets, commas, colons and quotes, which never occur inside
  // a character. The result is that of JSON.parse of the whole text: each piece is parsed by
  // JSON.parse and what joins them is checked here; text this does not follow (not valid JSON)
  // is parsed whole, which gives JSON.parse's error.
  // Z.jsonPieces tells how the last text longer than a piece was read: the number of pieces,
  // 0 when whole.
  Z.parseJSONBytes = async function (bytes, piece) {
    const dec = new TextDecoder();
    const size = piece > 0 ? piece : PIECE;
    if (bytes.length > size) {
      let r, n = 0;
      const st = {
        size: size,
        text: (from, to) => { n++; return dec.decode(bytes.subarray(from, to)); },
        pause: Z.pacer(),
      };
      try { r = await pieceOf(bytes, skipWS(bytes, 0), st, 0); } catch (e) { r = undefined; }
      if (r && skipWS(bytes, r.end) === bytes.length) {
        Z.jsonPieces = n;
        return r.value;
      }
      Z.jsonPieces = 0;
    }
    return JSON.parse(dec.decode(bytes));
  };
  // The value that starts at b[i] and the index after it; undefined where b is not valid JSON
  // there. Objects (up to a depth of 8) go member by member, arrays in runs of elements.
  async function pieceOf(b, i, st, depth) {
    if (b[i] === 0x7b && depth < 8) return objectOf(b, i, st, depth + 1);
    if (b[i] === 0x5b) return arrayOf(b, i, st);
    const end = endOfValue(b, i);
    if (end < 0) return undefined;
    const value = JSON.parse(st.text(i, end));
    await st.pause();
    return { value: value, end: end };
  }
  async function objectOf(b, i, st, depth) {
    const out = {};
    i = skipWS(b, i + 1);
    if (b[i] === 0x7d) return { value: out, end: i + 1 };
    for (;;) {
      if (b[i] !== 0x22) return undefined;
      const keyEnd = endOfString(b, i);
      if (keyEnd < 0) return undefined;
      const key = JSON.parse(st.text(i, keyEnd));
      i = skipWS(b, keyEnd);
      if (b[i] !== 0x3a) return undefined;
      const v = await pieceOf(b, skipWS(b, i + 1), st, depth);
      if (!v) return undefined;
      // As JSON.parse does: a key given twice keeps its first place and its last value, and
      // "__proto__" is a member like any other.
      Object.defineProperty(out, key, { value: v.value, writable: true, enumerable: true, configurable: true });
      i = skipWS(b, v.end);
      if (b[i] === 0x7d) return { value: out, end: i + 1 };
      if (b[i] !== 0x2c) return undefined;
      i = skipWS(b, i + 1);
    }
  }
  // An array: its elements in runs of about st.size bytes, each run parsed as an array.
  async function arrayOf(b, i, st) {
    const out = [];
    i = skipWS(b, i + 1);
    if (b[i] === 0x5d) return { value: out, end: i + 1 };
    let run = i;
    for (;;) {
      const end = endOfValue(b, i);
      if (end < 0) return undefined;
      i = skipWS(b, end);
      const last = b[i] === 0x5d;
      if (!last && b[i] !== 0x2c) return undefined;
      if (last || i - run >= st.size) {
        const part = JSON.parse('[' + st.text(run, i) + ']');
        for (let k = 0; k < part.length; k++) out.push(part[k]);
        run = i + 1;
        await st.pause();
      }
      if (last) return { value: out, end: i + 1 };
      i = skipWS(b, i + 1);
    }
  }

  function callError(msg) { return new Error(msg); }

  // Resolves in a task of its own: reading a large database and indexing it are two blocks of
  // the page, not one twice as long.
  Z.nextTask = function () { return new Promise(resolve => setTimeout(resolve, 0)); };
  // fn applied to every item of list, in slices of about 40 ms with the page free in between:
  // for views that work through every asset before they can draw.
  Z.mapInSlices = async function (list, fn) {
    const out = new Array(list.length);
    let t = Date.now();
    for (let i = 0; i < list.length; i++) {
      out[i] = fn(list[i]);
      if ((i & 255) === 255 && Date.now() - t > 40) {
        await Z.nextTask();
        t = Date.now();
      }
    }
    return out;
  };
  // Whether db may replace the client's copy: replies can arrive out of order, and an older
  // one must not undo a later change.
  function fresher(db) {
    if (!db || typeof db !== 'object') return false;
    const cur = Z.db;
    return !(cur && typeof cur.rev === 'number' && typeof db.rev === 'number' && db.rev < cur.rev);
  }
  // Takes db as the client's copy unless the copy held is newer. True when db was taken.
  Z.setDB = function (db) {
    if (!fresher(db)) return false;
    Z.db = db;
    Z.index();
    return true;
  };
  // Z.setDB for a copy from the program: its lookup maps are built with the page free in
  // between, and the copy and its maps are taken together at the end, so that views never
  // see one without the other.
  Z.takeDB = async function (db) {
    if (!fresher(db)) return false;
    const ix = emptyIndex();
    const steps = indexSteps(db, ix);
    const pause = Z.pacer();
    while (!steps.next().done) await pause();
    if (!fresher(db)) return false;
    Z.db = db;
    useIndex(ix);
    return true;
  };

  Z.api = async function (op, data) {
    let j = null;
    try {
      const res = await fetch('/api/op', {
        method: 'POST', cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ op: op, data: data === undefined ? null : data }),
      });
      j = await replyJSON(res);
    } catch (e) { j = null; }
    if (!j) j = { ok: false, error: 'Keine Antwort vom Programm.' };
    if (!j.ok) throw callError(j.error || 'Fehler');
    if (j.db) await Z.takeDB(j.db);
    return j.result;
  };

  async function request(url, init) {
    let res = null, j = null;
    try {
      res = await fetch(url, init);
      j = await replyJSON(res);
    } catch (e) { j = null; }
    if (!j) j = { ok: false, error: 'Keine Antwort vom Programm.' };
    if ((res && res.status >= 400) || j.ok === false) {
      throw callError(j.error || ('Fehler ' + (res ? res.status : '')));
    }
    return j;
  }
  Z.get = function (url) { return request(url, { method: 'GET', cache: 'no-store' }); };
  Z.post = function (url, data) {
    return request(url, {
      method: 'POST', cache: 'no-store',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(data === undefined || data === null ? {} : data),
    });
  };
  Z.upload = async function (file, url) {
    let j = null;
    try {
      const fd = new FormData();
      fd.append('file', file, file && file.name ? file.name : 'datei');
      const res = await fetch(url || '/api/upload', { method: 'POST', body: fd, cache: 'no-store' });
      j = await replyJSON(res);
    } catch (e) { j = null; }
    if (!j) j = { ok: false, error: 'Upload fehlgeschlagen.' };
    if (j.ok !== true) throw callError(j.error || 'Upload fehlgeschlagen.');
    return j;
  };
  Z.reload = async function () {
    let res = null, j = null;
    // A program that no longer answers gives the German text, not the browser's own.
    try {
      res = await fetch('/api/db', { cache: 'no-store' });
      j = await replyJSON(res);
    } catch (e) { res = null; }
    if (!res || !res.ok || !j) throw callError((j && j.error) || 'Keine Antwort vom Programm.');
    await Z.takeDB(j);
    return Z.db;
  };
  // The keep-alive request; its answer carries the database's revision. null when the program
  // did not answer.
  Z.ping = async function () {
    try {
      const res = await fetch('/api/ping', { method: 'POST', cache: 'no-store' });
      return res.ok ? await replyJSON(res) : null;
    } catch (e) { return null; }
  };
  // Loads the database again when the program's copy has moved on (another window saved):
  // true when a newer copy was taken. Without a revision in the answer it loads anyway.
  Z.freshen = async function () {
    const j = await Z.ping();
    const rev = j && typeof j.rev === 'number' ? j.rev : null;
    if (rev !== null && Z.db && rev <= Z.db.rev) return false;
    const before = Z.db;
    await Z.reload();
    return Z.db !== before;
  };

  // ---------------------------------------------------------------- edits of stored records
  const isMap = v => v !== null && typeof v === 'object' && !Array.isArray(v);
  function clone(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
  // A deep copy of a JSON value.
  Z.copy = clone;
  // Whether two JSON values are equal (maps compared key by key, in any order).
  Z.same = function (a, b) {
    if (a === b) return true;
    if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((x, i) => Z.same(x, b[i]));
    if (!isMap(a) || !isMap(b)) return false;
    const ka = Object.keys(a), kb = Object.keys(b);
    return ka.length === kb.length && ka.every(k => Object.prototype.hasOwnProperty.call(b, k) && Z.same(a[k], b[k]));
  };
  // Three-way merge of an edit of base with the record as it is now (cur): what the edit
  // changed against base wins where cur still holds base's value, and what changed elsewhere
  // stays where the edit left base's value alone; maps are merged key by key. Paths changed
  // on both sides to different values are pushed to conflicts (the edit's value is taken).
  Z.merge3 = function (base, edit, cur, conflicts, path) {
    const at = path || [];
    if (Z.same(edit, base)) return clone(cur);
    if (Z.same(cur, base) || Z.same(cur, edit)) return clone(edit);
    if (isMap(base) && isMap(edit) && isMap(cur)) {
      const out = {};
      const keys = [...new Set([...Object.keys(edit), ...Object.keys(cur), ...Object.keys(base)])];
      for (const k of keys) {
        const v = Z.merge3(base[k], edit[k], cur[k], conflicts, at.concat([k]));
        if (v !== undefined) out[k] = v;
      }
      return out;
    }
    conflicts.push(at);
    return clone(edit);
  };
  function getPath(o, path) { return path.reduce((x, k) => (isMap(x) ? x[k] : undefined), o); }
  function setPath(o, path, v) {
    let x = o;
    for (let i = 0; i < path.length - 1; i++) {
      if (!isMap(x[path[i]])) x[path[i]] = {};
      x = x[path[i]];
    }
    if (v === undefined) delete x[path[path.length - 1]]; else x[path[path.length - 1]] = v;
  }
  function shortText(v) {
    if (typeof v !== 'string' && typeof v !== 'number') return '';
    const t = String(v);
    return t.length > 60 ? t.slice(0, 59) + '…' : t;
  }
  // Posts op with an edited copy of a stored record (or of the settings), without undoing
  // what another window saved meanwhile: the database is brought up to date first and the
  // edit merged into the record as it is now (current() finds it). When both changed the same
  // field, nothing is posted: the error names the fields and the values there, and base takes
  // those values, so that saving again keeps this edit on purpose. labels maps keys to the
  // names shown for them.
  Z.saveEdit = async function (op, base, edit, current, labels) {
    if (!base) return Z.api(op, edit);
    await Z.freshen();
    const cur = current();
    if (!cur) return Z.api(op, edit);
    const conflicts = [];
    const merged = Z.merge3(base, edit, cur, conflicts);
    if (!conflicts.length) return Z.api(op, merged);
    const names = conflicts.map(p => {
      const v = shortText(getPath(cur, p));
      const name = (labels && (labels[p[p.length - 1]] || labels[p[0]])) || p.join('.');
      return v ? name + ' („' + v + '“)' : name;
    });
    for (const p of conflicts) setPath(base, p, clone(getPath(cur, p)));
    throw new Error('Inzwischen wurde in einem anderen Fenster ebenfalls geändert: ' + names.join(', ') +
      '. Die übrigen Änderungen von dort bleiben erhalten; erneutes Speichern übernimmt die Eingabe aus diesem Fenster.');
  };
  // Z.saveEdit for a record of the database list name, found by its id.
  Z.saveRecord = function (op, name, base, edit, labels) {
    const id = base && base.id;
    return Z.saveEdit(op, id ? base : null, edit, () => (id ? list(name).find(r => r && r.id === id) : null), labels);
  };
  // The labels of form field descriptions by key, for Z.saveEdit.
  Z.labelsOf = function (fields) {
    const out = {};
    for (const f of fields || []) if (f && f.k && f.label) out[f.k] = f.label;
    return out;
  };

  Z.download = function (url) {
    const a = document.createElement('a');
    a.href = url;
    a.setAttribute('download', '');
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  // The file name of a table PDF: lower case, runs of other characters than a-z, 0-9 and
  // German letters become "-".
  Z.pdfName = function (title) {
    return String(title === undefined || title === null ? '' : title).toLowerCase().replace(/[^a-z0-9äöüß]+/g, '-') + '.pdf';
  };
  Z.tablePDF = async function (title, subtitle, columns, rows, right) {
    try {
      const res = await fetch('/api/report/table', {
        method: 'POST', cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ title: title, subtitle: subtitle, columns: columns, rows: rows, right: right || [] }),
      });
      if (!res.ok) throw new Error(String(res.status));
      const blob = await res.blob();
      const u = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = u;
      a.download = Z.pdfName(title);
      a.style.display = 'none';
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(u), 5000);
    } catch (e) {
      Z.toast('PDF konnte nicht erzeugt werden.', 'bad');
    }
  };

  // ---------------------------------------------------------------- lookup index
  function dict() { return Object.create(null); }
  function emptyIndex() {
    return {
      asset: dict(), label: dict(), format: dict(), owner: dict(), location: dict(),
      template: dict(), person: dict(), logo: dict(), fixture: dict(), file: dict(),
      tag: dict(), tagOfAsset: dict(), assetOfTag: dict(), children: dict(),
      docsOf: dict(), eventsOf: dict(),
    };
  }
  function list(name) { return (Z.db && Array.isArray(Z.db[name])) ? Z.db[name] : []; }
  Z.list = list;
  // The lookup maps of db filled into ix, a list at a time; the steps pause now and then, so
  // that a caller can give the page a break (Z.takeDB).
  const BY_ID = [['asset', 'assets'], ['label', 'labels'], ['format', 'formats'], ['owner', 'owners'],
    ['location', 'locations'], ['template', 'templates'], ['person', 'persons'], ['logo', 'logos'],
    ['fixture', 'fixtures'], ['file', 'files']];
  function* indexSteps(db, ix) {
    const of = name => (Array.isArray(db[name]) ? db[name] : []);
    let n = 0;
    for (const [m, l] of BY_ID) {
      for (const r of of(l)) {
        if (r) ix[m][r.id] = r;
        if ((++n & 4095) === 0) yield;
      }
    }
    for (const t of of('tags')) {
      if (t) ix.tag[t.num] = t;
      if ((++n & 4095) === 0) yield;
    }
    for (const a of of('assignments')) {
      if (a && !a.to) {
        ix.tagOfAsset[a.asset_id] = a.tag;
        ix.assetOfTag[a.tag] = a.asset_id;
      }
      if ((++n & 4095) === 0) yield;
    }
    for (const a of of('assets')) {
      if (a && a.parent_id) (ix.children[a.parent_id] || (ix.children[a.parent_id] = [])).push(a);
      if ((++n & 4095) === 0) yield;
    }
    for (const d of of('docs')) {
      if (d) (ix.docsOf[d.asset_id] || (ix.docsOf[d.asset_id] = [])).push(d);
      if ((++n & 4095) === 0) yield;
    }
    for (const e of of('events')) {
      if (e) (ix.eventsOf[e.asset_id] || (ix.eventsOf[e.asset_id] = [])).push(e);
      if ((++n & 4095) === 0) yield;
    }
  }
  function useIndex(ix) {
    Z.ix = ix;
    // Views may prepare what they derive from a new copy while the page is idle.
    if (typeof Z.prepareIndex === 'function') Z.prepareIndex(ix);
  }
  Z.index = function () {
    const ix = emptyIndex();
    if (Z.db) {
      const steps = indexSteps(Z.db, ix);
      while (!steps.next().done) { /* all steps at once */ }
    }
    useIndex(ix);
    return ix;
  };
  Z.settings = function () { return (Z.db && Z.db.settings) || {}; };

  // ---------------------------------------------------------------- tag IDs
  Z.luhn = function (digits) {
    let sum = 0, dbl = true;
    for (let i = digits.length - 1; i >= 0; i--) {
      let d = digits.charCodeAt(i) - 48;
      if (dbl) { d *= 2; if (d > 9) d -= 9; }
      sum += d;
      dbl = !dbl;
    }
    return (10 - sum % 10) % 10;
  };
  Z.tagId = function (n) {
    const s = String(n).padStart(5, '0');
    return s + '-' + Z.luhn(s);
  };
  Z.assetNo = function (id) { return 'A-' + String(id).padStart(5, '0'); };

  // White space as the server's reader trims it (Unicode white space; U+FEFF is none).
  const SPACE = '\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000';
  Z.trim = function (t) {
    const s = String(t === undefined || t === null ? '' : t);
    let a = 0, b = s.length;
    while (a < b && SPACE.includes(s[a])) a++;
    while (b > a && SPACE.includes(s[b - 1])) b--;
    return s.slice(a, b);
  };
  // Blank inside a tag ID: only these five, as in the server's pattern.
  const TAG_RE = /([0-9]{5})[ \t\n\f\r]*[-ß/]?[ \t\n\f\r]*([0-9])[ \t\n\f\r]*$/;
  const SHORT_RE = /^([0-9]{1,5})-([0-9])$/;
  Z.parseTag = function (text) {
    const t = Z.trim(text);
    let digits, check;
    let m = TAG_RE.exec(t);
    if (m) { digits = m[1]; check = m[2]; } else {
      m = SHORT_RE.exec(t);
      if (!m) return { error: 'Keine Tag-ID erkannt (Form 00042-2).' };
      digits = m[1].padStart(5, '0');
      check = m[2];
    }
    if (String(Z.luhn(digits)) !== check) {
      return { error: 'Prüfziffer passt nicht: ' + digits + '-' + check + ' – Zahlendreher oder Tippfehler?' };
    }
    const num = parseInt(digits, 10);
    if (num === 0) return { error: 'Nummer 00000 ist nicht vergeben.' };
    return { num: num };
  };
  // A typed tag ID: the short form with "-" or "ß", or five digits with any separator the
  // reader accepts (a hand scanner on another keyboard layout may type "-" as "/").
  const LOOKS_RE = /^[0-9]{1,5}[ \t\n\f\r]*[-ß]?[ \t\n\f\r]*[0-9]$/;
  const LOOKS5_RE = /^[0-9]{5}[ \t\n\f\r]*\/[ \t\n\f\r]*[0-9]$/;
  Z.looksLikeTag = function (text) {
    const t = Z.trim(text);
    const prefix = String(Z.settings().prefix || '');
    if (prefix && t.toUpperCase().startsWith(prefix.toUpperCase()) && /[0-9]{5}/.test(t)) return true;
    if (t.toUpperCase().includes('/T/')) return true;
    return LOOKS_RE.test(t) || LOOKS5_RE.test(t);
  };

  // ---------------------------------------------------------------- dates
  function pad2(n) { return String(n).padStart(2, '0'); }
  function isoOf(d) { return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()); }
  // Local noon of the day a stored date names (Z.dayOf); null when it names none.
  function noon(text) {
    const day = Z.dayOf(text);
    if (!day) return null;
    return new Date(Number(day.slice(0, 4)), Number(day.slice(5, 7)) - 1, Number(day.slice(8, 10)), 12, 0, 0, 0);
  }
  Z.noon = noon;
  // A stored date as the settings show dates; a text that names no day as it stands (its first
  // ten characters, turned around when it has three parts), so that it can be corrected.
  Z.date = function (d) {
    if (d === undefined || d === null || d === '') return '–';
    const day = Z.dayOf(d);
    const s = day || String(d).slice(0, 10);
    if (Z.settings().date_format === 'iso') return s;
    const p = s.split('-');
    if (p.length < 3 || p[0] === '' || p[1] === '' || p[2] === '') return s;
    return p[2] + '.' + p[1] + '.' + p[0];
  };
  Z.dateTime = function (d) {
    if (d === undefined || d === null || d === '') return '–';
    // A date without a time (also in another form, which the browser's own reader would take
    // for a month first) is shown as that date, without a time it does not hold.
    if (Z.storedDate(d) !== null) return Z.date(d);
    const t = new Date(d);
    if (isNaN(t.getTime())) return String(d);
    return Z.date(isoOf(t)) + ', ' + pad2(t.getHours()) + ':' + pad2(t.getMinutes());
  };
  Z.today = function () { return isoOf(new Date()); };
  // Whether text is a date YYYY-MM-DD that the calendar has (what a date field can show).
  Z.validDate = function (text) {
    const m = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(String(text === undefined || text === null ? '' : text));
    if (!m) return false;
    const y = Number(m[1]), mo = Number(m[2]), d = Number(m[3]);
    const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
    const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][mo - 1];
    return mo >= 1 && mo <= 12 && d >= 1 && d <= days;
  };
  // A typed date as YYYY-MM-DD: YYYY-MM-DD as it is, DD.MM.YYYY, D.M.YYYY and DD.MM.YY rewritten,
  // a two-digit year as spreadsheets and the CSV import read it (00–29 as 20YY, 30–99 as 19YY);
  // null for anything else and for a day the calendar does not have.
  Z.isoDate = function (text) {
    const t = String(text === undefined || text === null ? '' : text).trim();
    const m = /^([0-9]{1,2})\.([0-9]{1,2})\.([0-9]{2}|[0-9]{4})$/.exec(t);
    const year = m && m[3].length === 2 ? (Number(m[3]) < 30 ? '20' : '19') + m[3] : m && m[3];
    const iso = m ? year + '-' + m[2].padStart(2, '0') + '-' + m[1].padStart(2, '0') : t;
    return Z.validDate(iso) ? iso : null;
  };
  // A stored date as a date field shows it: what Z.isoDate reads, and YYYY-M-D without leading
  // zeros (as a hand-edited file may hold it); null for anything else.
  Z.storedDate = function (text) {
    const iso = Z.isoDate(text);
    if (iso !== null) return iso;
    const m = /^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$/.exec(String(text === undefined || text === null ? '' : text).trim());
    const padded = m ? m[1] + '-' + m[2].padStart(2, '0') + '-' + m[3].padStart(2, '0') : '';
    return Z.validDate(padded) ? padded : null;
  };
  // The day a stored date or time stamp names, as YYYY-MM-DD: a date as a date field reads it
  // (Z.storedDate), or the date in front of a time; null for anything else. Every list, badge
  // and date calculation reads stored dates through it, so that a date in another form (from a
  // file edited by hand) counts as the day it means and is not compared as text.
  Z.dayOf = function (text) {
    if (typeof text === 'string' && text.length === 10 && Z.validDate(text)) return text;
    if (text === undefined || text === null || text === '') return null;
    const d = Z.storedDate(text);
    if (d !== null) return d;
    const m = /^([0-9]{4}-[0-9]{2}-[0-9]{2})[T ]/.exec(String(text).trim());
    return m && Z.validDate(m[1]) ? m[1] : null;
  };
  // The key that orders stored dates by the day they name: Z.dayOf, or the text as it stands
  // when it names none.
  Z.dayKey = function (text) {
    return Z.dayOf(text) || String(text === undefined || text === null ? '' : text);
  };
  // The records of list ordered by cmp(keyA, keyB, a, b), where a record's key is Z.dayKey of
  // the stored date dateOf gives: each key is worked out once, not at every comparison (the
  // journal's 200,000 entries are compared some 18 times each while sorted).
  Z.sortByDay = function (list, dateOf, cmp) {
    const keyed = list.map(r => ({ r: r, k: Z.dayKey(dateOf(r)) }));
    keyed.sort((x, y) => cmp(x.k, y.k, x.r, y.r));
    return keyed.map(x => x.r);
  };
  Z.addDays = function (iso, n) {
    const d = noon(iso);
    if (!d) return '';
    d.setDate(d.getDate() + Number(n || 0));
    return isoOf(d);
  };
  Z.addMonths = function (iso, n) {
    const d = noon(iso);
    if (!d) return '';
    d.setMonth(d.getMonth() + Number(n || 0));
    return isoOf(d);
  };
  Z.daysUntil = function (iso) {
    const d = noon(iso), t = noon(Z.today());
    if (!d) return NaN;
    return Math.round((d.getTime() - t.getTime()) / 86400000);
  };
  // The test Z.daysUntil(text) <= n, for running over many records: the day a stored date
  // names (Z.dayOf) is compared as text with today plus n days, without a Date for each.
  Z.withinDays = function (n) {
    const whole = Math.floor(Number(n));
    if (!isFinite(whole)) return text => Z.daysUntil(text) <= n;
    const limit = Z.addDays(Z.today(), whole);
    return text => {
      const d = Z.dayOf(text);
      return !!d && d <= limit;
    };
  };

  // ---------------------------------------------------------------- numbers
  // One formatter per currency: making one takes longer than formatting with it.
  const moneyFormats = new Map();
  function moneyFormat(cur) {
    if (!moneyFormats.has(cur)) moneyFormats.set(cur, new Intl.NumberFormat('de-DE', { style: 'currency', currency: cur }));
    return moneyFormats.get(cur);
  }
  Z.money = function (v) {
    if (v === undefined || v === null || v === '' || Number(v) === 0 || isNaN(Number(v))) return '–';
    const cur = Z.settings().currency || 'EUR';
    try {
      return moneyFormat(cur).format(Number(v));
    } catch (e) {
      // A currency text that is no ISO code: the number in German form and the text.
      return new Intl.NumberFormat('de-DE', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(Number(v)) + ' ' + cur;
    }
  };
  Z.num = function (v, d) {
    if (v === undefined || v === null || v === '') return '';
    const n = Number(v);
    if (!isFinite(n)) return '';
    let s = n.toFixed(d === undefined ? 2 : d);
    if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
    if (s === '-0') s = '0';
    return s.replace('.', ',');
  };
  // A number as Germans type it (the program's CSV import reads amounts by the same rule):
  // white space anywhere and one currency sign before or after are allowed; the comma is the
  // decimal sign and dots before it part the digits into groups of three ("1.299,00" is
  // 1299). Without a comma a dot is a decimal point ("12.50"), except that groups of three
  // after a leading group ("1.299.000") can only be thousands; a dot after English thousands
  // is one too ("1,299.00"). The result: ok and value (empty text is 0); doubtful when the
  // text could be two numbers ("1.299": 1299 or 1,299?); unusual when it was read from a form
  // a German user may not mean (a decimal point, English thousands, a currency sign other than
  // a trailing "€").
  const MARKS = ['€', '$', '£', 'EUR', 'CHF', 'USD', 'GBP'];
  const groupsOf3 = (s, sep) => new RegExp('^[1-9][0-9]{0,2}(?:\\' + sep + '[0-9]{3})+$').test(s);
  Z.readNum = function (text) {
    const r = { ok: false, value: 0, doubtful: false, unusual: false };
    let t = String(text === undefined || text === null ? '' : text).replace(/\s+/g, '');
    if (!t) { r.ok = true; return r; }
    let neg = false, sign = false;
    const takeSign = () => {
      if (sign || (t[0] !== '-' && t[0] !== '+')) return;
      neg = t[0] === '-';
      sign = true;
      t = t.slice(1);
    };
    takeSign();
    const up = t.toUpperCase();
    const lead = MARKS.find(m => up.startsWith(m));
    const tail = lead ? undefined : MARKS.find(m => up.endsWith(m));
    if (lead) { t = t.slice(lead.length); r.unusual = true; takeSign(); }
    else if (tail) { t = t.slice(0, t.length - tail.length); r.unusual = tail !== '€'; }
    const none = () => { r.unusual = false; return r; };
    const doubt = () => { r.unusual = false; r.doubtful = true; return r; };
    if (!/^[0-9.,]*$/.test(t) || !/[0-9]/.test(t)) return none();
    const dots = t.split('.').length - 1, commas = t.split(',').length - 1;
    let plain;
    if (dots && commas) {
      const lastDot = t.lastIndexOf('.'), lastComma = t.lastIndexOf(',');
      if (lastComma > lastDot && commas === 1 && groupsOf3(t.slice(0, lastComma), '.')) {
        plain = t.slice(0, lastComma).replace(/\./g, '') + '.' + t.slice(lastComma + 1);
      } else if (lastDot > lastComma && dots === 1 && groupsOf3(t.slice(0, lastDot), ',')) {
        plain = t.slice(0, lastDot).replace(/,/g, '') + t.slice(lastDot);
        r.unusual = true;
      } else return doubt();
    } else if (commas) {
      if (commas > 1) return doubt();
      plain = t.replace(',', '.');
    } else if (dots) {
      if (groupsOf3(t, '.')) {
        if (dots === 1) return doubt();
        plain = t.replace(/\./g, '');
      } else {
        if (dots > 1) return doubt();
        plain = t;
        r.unusual = true;
      }
    } else plain = t;
    const v = Number('0' + plain + (plain.endsWith('.') ? '0' : ''));
    if (!isFinite(v)) return none();
    r.ok = true;
    r.value = neg ? -v : v;
    return r;
  };
  // The number of a text by Z.readNum; NaN for text that is in doubt or no number, so that a
  // form refuses it instead of storing 0 or a cut number.
  Z.parseNum = function (text) {
    const r = Z.readNum(text);
    return r.ok ? r.value : NaN;
  };
  // A whole number as Germans type it: digits, dots only as thousands separators ("1.000"),
  // white space anywhere; empty text is 0; anything else (a decimal comma, letters) is NaN.
  Z.parseWhole = function (text) {
    const t = String(text === undefined || text === null ? '' : text).replace(/\s+/g, '');
    if (!t) return 0;
    const m = /^([-+]?)([0-9]+|[1-9][0-9]{0,2}(?:\.[0-9]{3})+)$/.exec(t);
    if (!m) return NaN;
    const v = Number(m[2].replace(/\./g, ''));
    if (!Number.isSafeInteger(v)) return NaN;
    return m[1] === '-' ? -v : v;
  };
  // The word that goes with a count: one for exactly 1, many otherwise. Every text that names a
  // count takes its noun (and a verb or adjective that follows it) from here or from Z.plural.
  Z.noun = function (n, one, many) { return Number(n) === 1 ? one : many; };
  // A count with its noun: "1 Asset", "2 Assets", "1 Beleg existiert", "2 Belege existieren".
  Z.plural = function (n, one, many) { return n + ' ' + Z.noun(n, one, many); };
  Z.size = function (bytes) {
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let v = Number(bytes) || 0, u = 0;
    while (Math.abs(v) >= 1000 && u < units.length - 1) { v /= 1000; u++; }
    const s = (u === 0 || Math.abs(v) >= 100) ? String(Math.round(v)) : v.toFixed(1).replace('.', ',');
    return s + ' ' + units[u];
  };

  // ---------------------------------------------------------------- small renderers
  Z.badge = function (text, kind) { return Z.html`<span class="badge b-${kind || 'neutral'}">${text}</span>`; };
  Z.statusBadge = function (s) { const e = Z.STATUS[s]; return Z.badge(e ? e[0] : s, e ? e[1] : 'neutral'); };
  Z.tagBadge = function (s) { const e = Z.TAGSTATUS[s]; return Z.badge(e ? e[0] : s, e ? e[1] : 'neutral'); };
  Z.chip = function (text) { return Z.html`<span class="chip mono">${text}</span>`; };
  Z.mono = function (text) { return Z.html`<span class="mono">${text}</span>`; };

  // ---------------------------------------------------------------- data helpers
  function nameOf(rec, key) { return rec && rec[key] ? rec[key] : '–'; }
  Z.assetName = function (id) { return nameOf(Z.ix.asset[id], 'name'); };
  Z.ownerShort = function (id) { return nameOf(Z.ix.owner[id], 'short'); };
  Z.labelName = function (id) { return nameOf(Z.ix.label[id], 'name'); };
  Z.formatName = function (id) { return nameOf(Z.ix.format[id], 'name'); };
  Z.tagOf = function (assetId) { return Z.ix.tagOfAsset[assetId] || 0; };
  Z.locPath = function (id, sep) {
    const names = [];
    let cur = id;
    for (let i = 0; i < 50 && cur; i++) {
      const l = Z.ix.location[cur];
      if (!l) break;
      names.unshift(l.name);
      cur = l.parent_id;
    }
    return names.length ? names.join(sep === undefined ? ' › ' : sep) : '–';
  };
  Z.locDescendants = function (id) {
    const set = new Set([Number(id)]);
    let added = true;
    while (added) {
      added = false;
      for (const l of list('locations')) {
        if (l && set.has(l.parent_id) && !set.has(l.id)) { set.add(l.id); added = true; }
      }
    }
    return set;
  };
  Z.isDrive = function (asset) { const t = asset && Z.ix.template[asset.template_id]; return !!(t && t.drive); };
  Z.hasPurchaseDoc = function (assetId) { return (Z.ix.docsOf[assetId] || []).some(d => d.kind === 'kauf'); };
  Z.ownerOk = function (asset) { return !Z.owner || (asset && asset.owner_id === Z.owner); };
  Z.ownerFilterText = function () {
    const o = Z.owner && Z.ix.owner[Z.owner];
    return o ? 'Ansicht: ' + (o.name || o.short) : 'Ansicht: alle Eigentümer';
  };
  Z.costs = function (asset) {
    const a = asset || {};
    let repairs = 0, acc = 0;
    for (const e of (Z.ix.eventsOf[a.id] || [])) if (!e.corrected) repairs += Number(e.cost) || 0;
    for (const c of (compatOf()[a.id] || [])) acc += Number(c.cost) || 0;
    const purchase = Number(a.price) || 0;
    const total = purchase + repairs + acc;
    let years = 0;
    const from = noon(a.purchase_date);
    if (from) {
      let to = new Date();
      if (Z.writtenOff(a.status) && a.status_date) to = noon(a.status_date) || to;
      years = Math.max((to.getTime() - from.getTime()) / 86400000 / 365.25, 1 / 12);
    }
    return { purchase: purchase, repairs: repairs, acc: acc, total: total, years: years, perYear: years ? total / years : 0 };
  };
  // The compatibility records by asset, once per database copy (a list of all assets' costs
  // would otherwise look through every record for each asset).
  function compatOf() {
    const ix = Z.ix;
    if (!ix.compatOf) {
      ix.compatOf = dict();
      for (const c of list('compat')) if (c) (ix.compatOf[c.asset_id] || (ix.compatOf[c.asset_id] = [])).push(c);
    }
    return ix.compatOf;
  }
  Z.activeLoan = function (assetId) { return list('loans').find(l => l && l.asset_id === assetId && !l.returned); };
  Z.queue = function (formatId) {
    return list('tags').filter(t => t && t.format_id === formatId && !t.engraved_at && t.status !== 'zerstoert')
      .sort((a, b) => a.num - b.num);
  };
  Z.slotsOf = function (formatId) {
    const f = Z.ix.format[formatId];
    if (!f) return 0;
    const geo = f.geo || {};
    const fx = f.fixture_id && Z.ix.fixture[f.fixture_id];
    const g = fx && fx.geo ? fx.geo : { work_w: 150, work_h: 150, gap: 6, margin: 8, cols: 0, rows: 0 };
    const cw = Number(geo.w) || 0;
    const ch = geo.shape === 'circle' ? cw : (Number(geo.h) || 0);
    const gap = Number(g.gap) || 0, margin = Number(g.margin) || 0;
    const fit = (work, cell) => (cell + gap) > 0 ? Math.floor(((Number(work) || 0) - 2 * margin + gap) / (cell + gap)) : 0;
    // The program lays out at most 100 per side, given or fitted; the count here agrees with it.
    const side = n => Math.min(100, Math.max(0, n || 0));
    const cols = side(g.cols > 0 ? g.cols : fit(g.work_w, cw));
    const rows = side(g.rows > 0 ? g.rows : fit(g.work_h, ch));
    return cols * rows;
  };
  const collator = (typeof Intl !== 'undefined') ? new Intl.Collator('de') : null;
  Z.cmp = function (a, b) {
    const x = String(a === undefined || a === null ? '' : a), y = String(b === undefined || b === null ? '' : b);
    return collator ? collator.compare(x, y) : (x < y ? -1 : x > y ? 1 : 0);
  };
  // How an asset reads in a choice: name, tag ID when tagged, asset number.
  Z.assetChoiceLabel = function (a) {
    const t = Z.tagOf(a.id);
    return a.name + (t ? ' · ' + Z.tagId(t) : '') + ' (' + Z.assetNo(a.id) + ')';
  };
  // The assets in name order; the asset views keep it per database copy (Z.assetsByName).
  function assetsInOrder() {
    return typeof Z.assetsByName === 'function' ? Z.assetsByName() : list('assets').filter(Boolean).sort((a, b) => Z.cmp(a.name, b.name));
  }
  Z.assetOptions = function (filter, empty) {
    const out = [[0, empty || '– keins –']];
    for (const a of assetsInOrder()) if (a && (!filter || filter(a))) out.push([a.id, Z.assetChoiceLabel(a)]);
    return out;
  };
  Z.locationOptions = function (empty) {
    const out = [[0, empty === undefined ? '– kein Standort –' : empty]];
    const locs = list('locations').filter(Boolean);
    const ids = new Set(locs.map(l => l.id));
    const seen = new Set();
    const walk = (parent, depth) => {
      const kids = locs.filter(l => (depth === 0 ? (!l.parent_id || !ids.has(l.parent_id)) : l.parent_id === parent))
        .sort((a, b) => Z.cmp(a.name, b.name));
      for (const l of kids) {
        if (seen.has(l.id)) continue;  // a loop in the tree is shown once
        seen.add(l.id);
        out.push([l.id, '\u2003'.repeat(depth) + l.name + (l.container ? ' ▣' : '')]);
        walk(l.id, depth + 1);
      }
    };
    walk(0, 0);
    return out;
  };

  // ---------------------------------------------------------------- router
  function dec(s) { try { return decodeURIComponent(s); } catch (e) { return s; } }
  Z.parseRouteText = function (hash) {
    let h = String(hash || '');
    if (h.startsWith('#/')) h = h.slice(2); else if (h.startsWith('#')) h = h.slice(1);
    const qi = h.indexOf('?');
    const p = qi < 0 ? h : h.slice(0, qi);
    const q = qi < 0 ? '' : h.slice(qi + 1);
    const path = p === '' ? [] : p.split('/').map(dec);
    const query = {};
    for (const piece of q.split('&')) {
      if (!piece) continue;
      const e = piece.indexOf('=');
      const k = e < 0 ? piece : piece.slice(0, e);
      const v = e < 0 ? '' : piece.slice(e + 1);
      query[dec(k)] = dec(v);
    }
    return { path: path, query: query };
  };
  Z.parseRoute = function () {
    Z.route = Z.parseRouteText(root.location ? root.location.hash : '');
    return Z.route;
  };
  Z.go = function (hash) {
    if (root.location.hash === hash) Z.render();
    else root.location.hash = hash;
  };

  // ---------------------------------------------------------------- elements
  Z.h = function (html) {
    const t = document.createElement('template');
    t.innerHTML = Z.toHTML(html).trim();
    return t.content.firstElementChild;
  };
  Z.$ = function (sel, rootEl) { return (rootEl || document).querySelector(sel); };
  Z.$$ = function (sel, rootEl) { return Array.from((rootEl || document).querySelectorAll(sel)); };
  Z.on = function (rootEl, sel, ev, fn) {
    rootEl.addEventListener(ev, e => {
      const t = e.target && e.target.closest ? e.target.closest(sel) : null;
      if (t && rootEl.contains(t)) fn(e, t);
    });
  };

  // ---------------------------------------------------------------- toasts
  Z.toast = function (text, kind, action) {
    let box = document.getElementById('toasts');
    if (!box) {
      box = document.createElement('div');
      box.id = 'toasts';
      box.className = 'toasts';
      document.body.appendChild(box);
    }
    const t = Z.h(Z.html`<div class="toast t-${kind || 'ok'}" role="status"><div class="toast-text">${String(text === undefined || text === null ? '' : text)}</div>${action ? Z.html`<button type="button" class="btn btn-sm toast-act">${action.label}</button>` : ''}<button type="button" class="toast-x" aria-label="Schließen">×</button></div>`);
    const remove = () => t.remove();
    t.querySelector('.toast-x').addEventListener('click', remove);
    if (action) {
      t.querySelector('.toast-act').addEventListener('click', () => {
        remove();
        try { if (action.fn) action.fn(); else if (action.href) Z.go(action.href); } catch (e) { Z.err(e); }
      });
    }
    box.appendChild(t);
    setTimeout(remove, action ? 15000 : 4500);
    return t;
  };
  Z.err = function (e) {
    const msg = e && e.message !== undefined ? e.message : String(e);
    return Z.toast(msg, 'bad');
  };

  // ---------------------------------------------------------------- dialogs
  // Open modal boxes, innermost last: Escape closes only the innermost one (a camera scan
  // opened from a dialog must not close that dialog too).
  const modals = [];
  let escBound = false;
  let dialogSeq = 0;
  // What can take the focus inside el, in tab order of the document.
  const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';
  function focusables(el) {
    return Z.$$(FOCUSABLE, el).filter(x => !x.disabled && x.tabIndex >= 0 && x.type !== 'hidden' &&
      !x.closest('[hidden]') && x.getClientRects().length > 0);
  }
  Z.focusables = focusables;
  // Keeps the Tab or Shift+Tab of the key event e among the elements of list (in tab order):
  // past the last one it goes to the first and back; from outside the list it goes to the
  // first (Shift+Tab: the last). Between them the browser moves as usual.
  Z.trapTab = function (e, list) {
    if (!list.length) { e.preventDefault(); return; }
    const i = list.indexOf(document.activeElement);
    if (e.shiftKey && i <= 0) { e.preventDefault(); list[list.length - 1].focus(); } else if (!e.shiftKey && (i < 0 || i === list.length - 1)) { e.preventDefault(); list[0].focus(); }
  };
  // Registers an open modal box. close is called by Escape. With bg (the backdrop holding the
  // element with role "dialog"), the box is also named by its heading, keeps Tab and
  // Shift+Tab inside itself, and the returned function, called when the box goes, gives the
  // focus back to what had it before (or to the main area when that is gone).
  Z.pushModal = function (close, bg) {
    if (!escBound && typeof document !== 'undefined') {
      escBound = true;
      document.addEventListener('keydown', e => {
        if (e.key !== 'Escape' || !modals.length) return;
        e.preventDefault();
        e.stopPropagation();
        modals[modals.length - 1]();
      }, true);
    }
    modals.push(close);
    const opener = typeof document !== 'undefined' ? document.activeElement : null;
    const box = bg && bg.querySelector('[role="dialog"]');
    if (box) {
      const h = box.querySelector('h3');
      if (h) {
        if (!h.id) h.id = 'dlg-title-' + (++dialogSeq);
        box.setAttribute('aria-labelledby', h.id);
      }
      bg.addEventListener('keydown', e => {
        if (e.key !== 'Tab' || modals[modals.length - 1] !== close) return;
        Z.trapTab(e, focusables(box));
      });
    }
    let gone = false;
    return function () {
      if (gone) return;
      gone = true;
      const i = modals.lastIndexOf(close);
      if (i >= 0) modals.splice(i, 1);
      // What waited for the last box to close (a redraw held back meanwhile) runs after the
      // caller has dealt with the result.
      if (!modals.length && typeof Z.modalsClosed === 'function') setTimeout(Z.modalsClosed, 0);
      if (!box) return;
      // Only when the focus was inside the box (or fell to the page when it went): a box
      // closed while the user is elsewhere leaves the focus where it is.
      const act = document.activeElement;
      if (act && act !== document.body && !box.contains(act)) return;
      if (opener && opener.isConnected && opener !== document.body && typeof opener.focus === 'function') opener.focus();
      else Z.focusMain();
    };
  };
  // Puts the focus on the main area (it takes the focus from scripts only), so that it does not
  // fall to the page's body.
  Z.focusMain = function () {
    const m = document.getElementById('main');
    if (m) m.focus({ preventScroll: true });
  };
  // Whether a modal box is open.
  Z.modalOpen = function () { return modals.length > 0; };

  Z.dialog = function (title, html, buttons, options) {
    const opt = options || {};
    const btns = (buttons && buttons.length) ? buttons : [{ label: 'Schließen' }];
    return new Promise(resolve => {
      const bg = Z.h(Z.html`<div class="modal-bg"><div class="modal${opt.wide ? ' modal-wide' : ''}${opt.cls ? ' ' + opt.cls : ''}" role="dialog" aria-modal="true"><div class="modal-head"><h3>${title}</h3><button type="button" class="icon-btn modal-x" aria-label="Schließen">${Z.icon('x')}</button></div><div class="modal-body">${html}</div><div class="modal-foot"></div></div></div>`);
      const dlg = bg.querySelector('.modal');
      const foot = bg.querySelector('.modal-foot');
      let done = false;
      const finish = v => {
        if (done) return;
        done = true;
        unstack();
        bg.remove();
        resolve(v);
      };
      const unstack = Z.pushModal(() => finish(null), bg);
      btns.forEach(b => {
        const cls = b.primary ? 'btn btn-primary' : b.danger ? 'btn btn-danger' : 'btn';
        const el = Z.h(Z.html`<button type="button" class="${cls}">${b.label}</button>`);
        el.addEventListener('click', async () => {
          if (!b.fn) { finish(b.value !== undefined ? b.value : b.label); return; }
          el.disabled = true;
          try {
            const r = await b.fn(dlg);
            if (r !== false) finish(r === undefined || r === null ? true : r);
          } catch (e) {
            Z.err(e);
          } finally {
            el.disabled = false;
          }
        });
        foot.appendChild(el);
      });
      bg.querySelector('.modal-x').addEventListener('click', () => finish(null));
      bg.addEventListener('mousedown', e => { if (e.target === bg) finish(null); });
      // A form that handles its own submit (a scan series) has prevented the default already.
      Z.on(dlg, 'form', 'submit', e => {
        if (e.defaultPrevented) return;
        e.preventDefault();
        const p = foot.querySelector('.btn-primary');
        if (p && !p.disabled) p.click();
      });
      // Enter in a field runs the main action also where the browser would not submit (a form
      // with several fields and no submit button, or fields outside a form). A form with a
      // submit button of its own (a scan series) handles Enter itself.
      dlg.addEventListener('keydown', e => {
        if (e.key !== 'Enter' || e.defaultPrevented || e.isComposing || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
        const t = e.target;
        if (!t || t.tagName !== 'INPUT' || /^(checkbox|radio|button|submit|reset|file|image)$/.test(t.type)) return;
        if (t.form && t.form.querySelector('[type="submit"]')) return;
        e.preventDefault();
        const p = foot.querySelector('.btn-primary');
        if (p && !p.disabled) p.click();
      });
      Z.bindLogoUpload(dlg);
      document.body.appendChild(bg);
      if (!opt.noFocus) {
        setTimeout(() => {
          // A field the user has gone into meanwhile keeps the focus (and what is typed there).
          if (dlg.contains(document.activeElement)) return;
          const f = Z.$$('input, select, textarea', dlg).find(x => x.type !== 'hidden' && x.offsetParent !== null && !x.disabled);
          if (f) f.focus();
        }, 30);
      }
      // onOpen also gets a function that closes the dialog with a result, for dialogs that
      // finish on something else than a foot button (a scan, a picked entry).
      if (opt.onOpen) {
        try { opt.onOpen(dlg, finish); } catch (e) { Z.err(e); }
      }
    });
  };
  // Makes the logo-upload buttons of the fields inside rootEl add a logo and select it in their
  // field (dialogs bind this themselves; pages with such a field call it once).
  Z.bindLogoUpload = function (rootEl) {
    Z.on(rootEl, '[data-logo-upload]', 'click', async (e, btn) => {
      try {
        const id = await Z.addLogo();
        if (!id) return;
        const sel = rootEl.querySelector('#' + btn.getAttribute('data-logo-upload'));
        if (sel) {
          const logo = Z.ix.logo[id];
          const o = document.createElement('option');
          o.value = String(id);
          o.textContent = logo && logo.name ? logo.name : 'Logo ' + id;
          sel.appendChild(o);
          sel.value = String(id);
        }
        Z.toast('Logo hinzugefügt.');
      } catch (err) { Z.err(err); }
    });
  };
  Z.confirm = function (title, text, label, danger) {
    return Z.dialog(title, Z.html`<p>${text}</p>`, [
      { label: 'Abbrechen', value: false },
      danger ? { label: label || 'OK', danger: true, value: true } : { label: label || 'OK', primary: true, value: true },
    ]);
  };

  // ---------------------------------------------------------------- forms
  function fieldId(k) { return 'f_' + String(k).replace(/\W/g, '_'); }
  Z.fieldId = fieldId;
  function attrsOf(a) {
    if (!a) return '';
    if (a instanceof Html) return ' ' + a.s;
    if (typeof a !== 'object') return '';
    return Object.keys(a).filter(k => /^[a-zA-Z_:][-a-zA-Z0-9_:.]*$/.test(k) && !/^on/i.test(k))
      .map(k => a[k] === true ? ' ' + k : ' ' + k + '="' + Z.esc(a[k]) + '"').join('');
  }
  Z.field = function (f, value) {
    const id = fieldId(f.k);
    const v = value === undefined || value === null ? '' : value;
    const label = f.label + (f.req ? ' *' : '');
    const extra = Z.raw(attrsOf(f.attrs));
    const ph = f.ph ? Z.html` placeholder="${f.ph}"` : '';
    const req = f.req ? Z.raw(' required') : '';
    const hint = f.hint ? Z.html`<div class="hint">${f.hint}</div>` : '';
    const full = f.full ? ' full' : '';
    // The value as given, so that reading a field the user left alone gives it back exactly
    // (not as the field shows it: rounded, trimmed, or not among the choices).
    const orig = value === undefined || value === null ? '' : Z.html` data-orig="${JSON.stringify(value)}"`;
    let input;
    switch (f.type) {
      case 'textarea':
        input = Z.html`<textarea id="${id}" name="${f.k}" rows="${f.rows || 3}"${ph}${orig}${req}${extra}>${v}</textarea>`;
        break;
      case 'select': {
        const opts = (f.options || []).map(o => {
          const ov = Array.isArray(o) ? o[0] : o;
          const ol = Array.isArray(o) ? o[1] : o;
          return Z.html`<option value="${ov}"${String(ov) === String(v) ? Z.raw(' selected') : ''}>${ol}</option>`;
        });
        input = Z.html`<select id="${id}" name="${f.k}"${orig}${req}${extra}>${opts}</select>`;
        break;
      }
      case 'check':
        return Z.html`<div class="fld check${full}"><label><input type="checkbox" id="${id}" name="${f.k}"${v ? Z.raw(' checked') : ''}${extra}> <span>${label}</span></label>${hint}</div>`;
      case 'number':
        // Text is shown as it was typed (a redrawn form keeps an entry it could not read).
        input = Z.html`<input type="text" inputmode="decimal" id="${id}" name="${f.k}" value="${typeof v === 'string' ? v : Z.num(v, f.dec === undefined ? 3 : f.dec)}"${ph}${orig}${req}${extra}>`;
        break;
      case 'int':
        input = Z.html`<input type="text" inputmode="numeric" id="${id}" name="${f.k}" value="${v}"${ph}${orig}${req}${extra}>`;
        break;
      case 'date': {
        // A stored date in another form (1.3.2024, 2024-3-1) is shown, and saved, as the date
        // it means. A stored text that is no date would show as an empty date field and be lost
        // with the next save: it is shown as text to be corrected.
        const iso = v === '' ? '' : Z.storedDate(v);
        const dorig = iso === null || iso === v ? orig : Z.html` data-orig="${JSON.stringify(iso)}"`;
        input = iso !== null
          ? Z.html`<input type="date" id="${id}" name="${f.k}" value="${iso}"${dorig}${req}${extra}>`
          : Z.html`<input type="text" class="date-text" id="${id}" name="${f.k}" value="${v}" placeholder="TT.MM.JJJJ"${orig}${req}${extra}>`;
        break;
      }
      case 'password':
        input = Z.html`<input type="password" autocomplete="new-password" id="${id}" name="${f.k}" value="${v}"${ph}${orig}${req}${extra}>`;
        break;
      case 'asset':
        if (!Z.manyAssets(f.filter)) return Z.field(Object.assign({}, f, { type: 'select', int: true, options: Z.assetOptions(f.filter, f.empty) }), value);
        input = assetPicker(f, id, v, extra);
        break;
      default:
        input = Z.html`<input type="text" id="${id}" name="${f.k}" value="${v}"${ph}${orig}${req}${extra}>`;
    }
    const logo = f.logoUpload ? Z.html`<button type="button" class="btn btn-sm" data-logo-upload="${id}">${Z.icon('upload')} SVG …</button>` : '';
    return Z.html`<div class="fld${full}"><label for="${id}">${label}</label>${logo ? Z.html`<div class="fld-row">${input}${logo}</div>` : input}${hint}</div>`;
  };
  Z.form = function (fields, obj) {
    const o = obj || {};
    // The program checks required fields itself and answers with its own text; the browser's
    // check would stop the submit without that text.
    return Z.html`<form class="grid-form" autocomplete="off" novalidate>${fields.map(f => Z.field(f, o[f.k]))}</form>`;
  };
  // The message for a number field whose entry cannot be stored as it stands (whole: the
  // field takes whole numbers only).
  Z.numDoubt = function (label, text, whole) {
    const pre = (label ? label + ': ' : '') + '„' + String(text).trim() + '“';
    if (whole) return pre + ' ist keine ganze Zahl.';
    return Z.readNum(text).doubtful
      ? pre + ' ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder mit Dezimalkomma (1.299,00) eingeben.'
      : pre + ' ist keine Zahl.';
  };
  // The message for a date field whose parts the browser cannot read as a date (one part
  // cleared, or a day the month does not have).
  Z.dateUnread = function (label) {
    return (label ? label + ': ' : '') + 'kein gültiges Datum – bitte Tag, Monat und Jahr vollständig angeben oder das Feld ganz leeren.';
  };
  // The message for a required date field left empty.
  Z.dateMissing = function (label) {
    return (label ? label + ': ' : '') + 'bitte ein Datum angeben.';
  };
  // The message for a date field holding text that is no date of the calendar.
  Z.dateDoubt = function (label, text) {
    return (label ? label + ': ' : '') + '„' + String(text).trim() + '“ ist kein gültiges Datum – bitte als TT.MM.JJJJ, T.M.JJJJ, TT.MM.JJ oder JJJJ-MM-TT eingeben.';
  };
  // The value a field was drawn with (Z.field), when the user has not changed the field since
  // and the value has the type the field reads; undefined otherwise.
  function untouched(el, f) {
    if (!el.getAttribute || !el.hasAttribute('data-orig')) return undefined;
    let same;
    if (el.tagName === 'SELECT') {
      let first = -1;
      for (let i = 0; i < el.options.length && first < 0; i++) if (el.options[i].defaultSelected) first = i;
      same = el.selectedIndex === (first < 0 ? (el.options.length ? 0 : -1) : first);
    } else same = el.value === el.defaultValue;
    if (!same) return undefined;
    let v;
    try { v = JSON.parse(el.getAttribute('data-orig')); } catch (e) { return undefined; }
    const numeric = f.type === 'number' || f.type === 'int' || f.type === 'asset' || (f.type === 'select' && f.int);
    return (numeric ? typeof v === 'number' : typeof v === 'string') ? v : undefined;
  }
  // Reads the fields back; a field the user left alone gives back the value it was drawn with.
  // A number, whole number or date entry that cannot be stored throws the field's message,
  // unless options.loose is set: then its text is kept as it stands (for redrawing a form).
  Z.read = function (rootEl, fields, options) {
    const loose = !!(options && options.loose);
    const out = {};
    for (const f of fields) {
      const el = rootEl.querySelector('#' + fieldId(f.k));
      if (!el) continue;
      if (f.type === 'check') { out[f.k] = !!el.checked; continue; }
      // A date field the browser cannot read gives an empty value just as a field emptied on
      // purpose does; only its validity tells them apart. Refused, so that the stored date is
      // not cleared; a redraw leaves the value as it was.
      if (f.type === 'date' && el.validity && el.validity.badInput) {
        if (!loose) throw new Error(Z.dateUnread(f.label));
        continue;
      }
      const kept = untouched(el, f);
      if (f.type === 'date') {
        const t = kept !== undefined ? kept : String(el.value).trim();
        // Named here: the program's own answer would not say which date is missing.
        if (t === '' && f.req && !loose) throw new Error(Z.dateMissing(f.label));
        const iso = t === '' ? '' : Z.isoDate(t);
        if (iso === null && !loose) throw new Error(Z.dateDoubt(f.label, t));
        out[f.k] = iso === null || kept !== undefined ? t : iso;
      } else if (kept !== undefined) out[f.k] = kept;
      else if (f.type === 'number' || f.type === 'int') {
        const whole = f.type === 'int';
        const n = whole ? Z.parseWhole(el.value) : Z.parseNum(el.value);
        if (isNaN(n) && !loose) throw new Error(Z.numDoubt(f.label, el.value, whole));
        out[f.k] = isNaN(n) ? el.value : n;
      } else if (f.type === 'asset') {
        const n = parseInt(el.tagName === 'SELECT' ? el.value : el.getAttribute('data-value'), 10);
        out[f.k] = isNaN(n) ? 0 : n;
      } else if (f.type === 'select' && f.int) {
        const n = parseInt(String(el.value).trim(), 10);
        out[f.k] = isNaN(n) ? 0 : n;
      } else out[f.k] = String(el.value).trim();
    }
    return out;
  };

  // ---------------------------------------------------------------- asset picker
  // A form field that chooses one asset (type "asset"; filter: which assets may be chosen;
  // empty: the text of no choice, "– keins –" by default) is a select while few assets can be
  // chosen. Beyond that it is a search field with a short list of hits: a select of a hundred
  // thousand options takes seconds to draw and cannot be searched. Its value is the chosen
  // asset's ID (data-value); typing searches, a hit is chosen with the arrow keys and Enter
  // or with the mouse; leaving the field keeps the choice, and an emptied field means none.
  Z.PICK_SELECT_MAX = 300;
  Z.PICK_HITS = 12;
  // Whether more assets pass filter than a select shows well.
  Z.manyAssets = function (filter) {
    let n = 0;
    for (const a of list('assets')) if (a && (!filter || filter(a)) && ++n > Z.PICK_SELECT_MAX) return true;
    return false;
  };
  const pickers = new Map();
  let pickerSeq = 0;
  function assetPicker(f, id, v, extra) {
    bindPickers();
    for (const [k, p] of pickers) if (p.drawn && !document.querySelector('[data-picker="' + k + '"]')) pickers.delete(k);
    const key = String(++pickerSeq);
    pickers.set(key, { filter: f.filter, empty: f.empty || '– keins –', drawn: true });
    const cur = Number(v) ? Z.ix.asset[v] : null;
    const ph = f.ph || 'Name, Tag-ID oder Seriennummer suchen …';
    return Z.html`<div class="picker"><input type="text" id="${id}" name="${f.k}" role="combobox" aria-autocomplete="list" aria-expanded="false" aria-controls="${id}_hits" autocomplete="off" spellcheck="false" data-picker="${key}" data-value="${cur ? cur.id : 0}" value="${cur ? Z.assetChoiceLabel(cur) : ''}" placeholder="${ph}"${extra}><ul class="picker-hits" id="${id}_hits" role="listbox" hidden></ul></div>`;
  }
  function pickerOf(el) { return el && el.matches && el.matches('input[data-picker]') ? el : null; }
  function hitsOf(inp) { return document.getElementById(inp.getAttribute('aria-controls')); }
  function chosenLabel(inp) {
    const a = Z.ix.asset[inp.getAttribute('data-value')];
    return a ? Z.assetChoiceLabel(a) : '';
  }
  function closeHits(inp) {
    const ul = hitsOf(inp);
    if (ul) { ul.hidden = true; ul.textContent = ''; }
    inp.setAttribute('aria-expanded', 'false');
    inp.removeAttribute('aria-activedescendant');
  }
  function showHits(inp) {
    const p = pickers.get(inp.getAttribute('data-picker'));
    const ul = hitsOf(inp);
    if (!p || !ul) return;
    // The field still showing the choice searches everything.
    const text = inp.value === chosenLabel(inp) ? '' : inp.value;
    const match = typeof Z.assetMatcher === 'function' ? Z.assetMatcher(text) : () => true;
    const hits = [];
    for (const a of assetsInOrder()) {
      if (a && (!p.filter || p.filter(a)) && match(a)) { hits.push(a); if (hits.length >= Z.PICK_HITS) break; }
    }
    const id = inp.id;
    Z.fill(ul, Z.html`<li role="option" id="${id}_h0" data-value="0" class="picker-empty">${p.empty}</li>${hits.map((a, i) => Z.html`<li role="option" id="${id}_h${i + 1}" data-value="${a.id}">${Z.assetChoiceLabel(a)}</li>`)}${hits.length ? '' : Z.html`<li class="picker-none" aria-disabled="true">Keine Treffer.</li>`}`);
    ul.hidden = false;
    inp.setAttribute('aria-expanded', 'true');
    moveHit(inp, hits.length && text ? 1 : 0, true);
  }
  function moveHit(inp, to, absolute) {
    const opts = Z.$$('li[role="option"]', hitsOf(inp));
    if (!opts.length) return;
    const cur = opts.findIndex(o => o.classList.contains('on'));
    const i = Math.max(0, Math.min(opts.length - 1, absolute ? to : cur + to));
    opts.forEach((o, j) => { o.classList.toggle('on', j === i); o.setAttribute('aria-selected', j === i ? 'true' : 'false'); });
    inp.setAttribute('aria-activedescendant', opts[i].id);
    opts[i].scrollIntoView({ block: 'nearest' });
  }
  function pickHit(inp, li) {
    const v = li ? li.getAttribute('data-value') : '0';
    inp.setAttribute('data-value', v);
    inp.value = chosenLabel(inp);
    closeHits(inp);
    inp.dispatchEvent(new Event('change', { bubbles: true }));
  }
  let pickersBound = false;
  function bindPickers() {
    if (pickersBound || typeof document === 'undefined') return;
    pickersBound = true;
    document.addEventListener('input', e => { const inp = pickerOf(e.target); if (inp) showHits(inp); });
    // Before the dialogs' own keys: Enter takes a hit rather than the dialog's main action,
    // Escape closes the hits rather than the dialog.
    root.addEventListener('keydown', e => {
      const inp = pickerOf(e.target);
      if (!inp) return;
      const open = inp.getAttribute('aria-expanded') === 'true';
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        if (!open) showHits(inp); else moveHit(inp, e.key === 'ArrowDown' ? 1 : -1);
      } else if (e.key === 'Enter' && open) {
        e.preventDefault();
        e.stopPropagation();
        pickHit(inp, Z.$('li.on[role="option"]', hitsOf(inp)));
      } else if (e.key === 'Escape' && open) {
        e.preventDefault();
        e.stopPropagation();
        closeHits(inp);
      }
    }, true);
    // A press on a hit must not take the focus from the field first.
    document.addEventListener('mousedown', e => {
      const li = e.target.closest && e.target.closest('.picker-hits li[role="option"]');
      if (!li) return;
      e.preventDefault();
      const inp = document.querySelector('[aria-controls="' + li.parentNode.id + '"]');
      if (inp) pickHit(inp, li);
    });
    document.addEventListener('focusout', e => {
      const inp = pickerOf(e.target);
      if (!inp) return;
      closeHits(inp);
      if (inp.value.trim() === '' && inp.getAttribute('data-value') !== '0') pickHit(inp, null);
      else inp.value = chosenLabel(inp);
    });
  }
  // Chooses id in a picker field (or its select) as a user would; for pages that set it.
  Z.setAsset = function (el, id) {
    if (!el) return;
    if (el.tagName === 'SELECT') el.value = String(id || 0);
    else { el.setAttribute('data-value', String(id || 0)); el.value = chosenLabel(el); }
  };

  // ---------------------------------------------------------------- tables
  // Rows that lead somewhere take the focus, so that Enter opens them from the keyboard.
  function tableRow(columns, r, o) {
    const href = o.href ? o.href(r) : '';
    const cells = columns.map(c => Z.html`<td class="${c.cls || ''}">${c.f(r)}</td>`);
    return href ? Z.html`<tr class="link" tabindex="0" data-href="${href}">${cells}</tr>` : Z.html`<tr>${cells}</tr>`;
  }
  // Entries of long lists not drawn yet, by the key of their list's "more" line: the items,
  // how one is drawn, where it goes (the list's tbody or ul), how many are drawn.
  const pendingRows = new Map();
  let pendingSeq = 0;
  // A list longer than this is drawn in pieces of this size unless options.chunk says
  // otherwise: drawing thousands of rows at once would block the page for seconds.
  Z.TABLE_PIECE = 200;
  // Entry counts to draw at least, one per list drawn in pieces, in the order of drawing: a
  // redraw of the same view shows as many rows as the user had before (Z.render sets it).
  Z.keepRows = null;
  // The first piece of a long list (all of a short one) and, when more are left, the "more"
  // line that draws the rest piece by piece as it comes near while scrolling, or on its button
  // (Z.bindMore). into names the element that holds the entries.
  function pieces(items, draw, into, chunkOpt) {
    const chunk = chunkOpt > 0 ? chunkOpt : Z.TABLE_PIECE;
    let first = items.length;
    if (items.length > chunk) {
      const keep = Z.keepRows && Z.keepRows.length ? Z.keepRows.shift() : 0;
      first = Math.min(items.length, Math.max(chunk, keep));
    }
    let more = '';
    if (items.length > first) {
      const key = String(++pendingSeq);
      pendingRows.set(key, { items: items, draw: draw, into: into, next: first, chunk: chunk });
      more = Z.html`<div class="tbl-more" data-more="${key}"><button type="button" class="btn btn-sm">Weitere anzeigen</button> <span class="muted">${moreText(items.length - first)}</span></div>`;
    }
    return { body: items.slice(0, first).map(draw), more: more, attr: items.length > chunk ? Z.raw(' data-pieces="1"') : '' };
  }
  Z.table = function (columns, rows, options) {
    const o = options || {};
    if (!rows || !rows.length) return Z.html`<p class="empty">${o.empty || 'Keine Einträge.'}</p>`;
    const head = columns.map(c => Z.html`<th class="${c.cls || ''}">${c.t}</th>`);
    const p = pieces(rows, r => tableRow(columns, r, o), 'tbody', o.chunk);
    return Z.html`<div class="tbl-wrap"${p.attr}><table class="tbl"><thead><tr>${head}</tr></thead><tbody>${p.body}</tbody></table>${p.more}</div>`;
  };
  // A list (ul with the class cls) of the items drawn by draw (item → li), in pieces when long.
  Z.pieceList = function (cls, items, draw) {
    const p = pieces(items, draw, 'ul', 0);
    return Z.html`<div class="piece-wrap"${p.attr}><ul class="${cls}">${p.body}</ul>${p.more}</div>`;
  };
  function moreText(n) { return 'noch ' + n.toLocaleString('de-DE') + ' ' + Z.noun(n, 'Zeile', 'Zeilen'); }
  // Lets the long lists inside rootEl grow; the entries of lists elsewhere (earlier drawings
  // of the main area) are forgotten.
  Z.bindMore = function (rootEl) {
    const live = new Set();
    for (const box of Z.$$('.tbl-more[data-more]', rootEl)) {
      const key = box.getAttribute('data-more');
      const p = pendingRows.get(key);
      live.add(key);
      if (!p || p.bound) continue;
      p.bound = true;
      const holder = box.parentNode.querySelector(p.into);
      let seen = null;
      const step = () => {
        const end = Math.min(p.items.length, p.next + p.chunk);
        holder.insertAdjacentHTML('beforeend', p.items.slice(p.next, end).map(r => Z.toHTML(p.draw(r))).join(''));
        p.next = end;
        if (end >= p.items.length) {
          if (seen) seen.disconnect();
          box.remove();
          pendingRows.delete(key);
        } else {
          box.querySelector('span').textContent = moreText(p.items.length - end);
        }
      };
      box.querySelector('button').addEventListener('click', step);
      if (typeof IntersectionObserver === 'function') {
        // Observing again reports the state anew, so a short piece is followed by the next.
        seen = new IntersectionObserver(entries => {
          if (!entries.some(e => e.isIntersecting) || !box.isConnected) return;
          step();
          if (box.isConnected) { seen.unobserve(box); seen.observe(box); }
        }, { rootMargin: '800px 0px' });
        seen.observe(box);
      }
    }
    for (const key of [...pendingRows.keys()]) if (!live.has(key)) pendingRows.delete(key);
  };
  Z.bindRows = function (el) {
    el.addEventListener('click', e => {
      if (e.target.closest('button, a, input, select, textarea, label')) return;
      const tr = e.target.closest('tr.link[data-href]');
      if (tr && el.contains(tr)) Z.go(tr.getAttribute('data-href'));
    });
    el.addEventListener('keydown', e => {
      if ((e.key !== 'Enter' && e.key !== ' ') || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const tr = e.target;
      if (!tr.matches || !tr.matches('tr.link[data-href]') || !el.contains(tr)) return;
      e.preventDefault();
      Z.go(tr.getAttribute('data-href'));
    });
  };

  // ---------------------------------------------------------------- files and logos
  Z.pickFile = function (accept) {
    return new Promise(resolve => {
      const inp = document.createElement('input');
      inp.type = 'file';
      if (accept) inp.accept = accept;
      inp.style.display = 'none';
      let done = false;
      const finish = v => { if (!done) { done = true; inp.remove(); resolve(v); } };
      inp.addEventListener('change', () => finish(inp.files && inp.files[0] ? inp.files[0] : null));
      inp.addEventListener('cancel', () => finish(null));
      document.body.appendChild(inp);
      inp.click();
    });
  };
  Z.addLogo = async function () {
    const f = await Z.pickFile('.svg,image/svg+xml');
    if (!f) return null;
    if (!/\.svg$/i.test(f.name) && f.type !== 'image/svg+xml') throw new Error('Bitte eine SVG-Datei wählen.');
    const up = await Z.upload(f);
    const id = await Z.api('logo.save', { name: f.name.replace(/\.svg$/i, ''), file_id: up.file.id });
    const fmts = list('formats');
    const probe = fmts.find(x => x && x.geo && x.geo.back_logo) || fmts[0];
    if (probe && typeof Z.preview === 'function') {
      try {
        const p = await Z.preview({ format: probe, side: 'back', logo_id: id });
        if (p && typeof p.svg === 'string' && !p.svg.includes('fill="#2B2F33"')) {
          // A logo the program refused comes with its reason among the preview's notes.
          const why = (Array.isArray(p.notes) ? p.notes : []).find(n => typeof n === 'string' && n.startsWith('Logo nicht verwendet: '));
          Z.toast(why || 'Das Logo enthält keine gravierbaren Formen (Text in Pfade umwandeln?).', 'warn');
        }
      } catch (e) { /* the probe only warns */ }
    }
    return id;
  };

  // ---------------------------------------------------------------- icons
  const ICONS = {
    scan: '<path d="M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3"/><rect x="8" y="8" width="3" height="3"/><rect x="13" y="8" width="3" height="3"/><rect x="8" y="13" width="3" height="3"/><path d="M13 13h3v3"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    x: '<path d="M6 6l12 12M18 6L6 18"/>',
    chev: '<path d="M9 6l6 6-6 6"/>',
    down: '<path d="M6 9l6 6 6-6"/>',
    home: '<path d="M4 11l8-7 8 7"/><path d="M6 9.5V20h12V9.5"/><path d="M10 20v-5h4v5"/>',
    box: '<path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z"/><path d="M4 7.5l8 4.5 8-4.5M12 12v9"/>',
    tag: '<path d="M8 3h8a2 2 0 0 1 2 2v12a4 4 0 0 1-4 4h-4a4 4 0 0 1-4-4V5a2 2 0 0 1 2-2z"/><circle cx="12" cy="7" r="1.3"/><path d="M9.5 12h5M9.5 15.5h5"/>',
    lib: '<path d="M3 6h18M3 12h18M3 18h18"/><path d="M6 3v3M10 9v3M15 15v3M18 3v3"/>',
    pin: '<path d="M12 21s-6-5.5-6-11a6 6 0 0 1 12 0c0 5.5-6 11-6 11z"/><circle cx="12" cy="10" r="2.2"/>',
    check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    list: '<path d="M9 6h11M9 12h11M9 18h11"/><circle cx="4.5" cy="6" r=".8"/><circle cx="4.5" cy="12" r=".8"/><circle cx="4.5" cy="18" r=".8"/>',
    hand: '<path d="M7 12V6.5a1.5 1.5 0 0 1 3 0V11M10 10V4.5a1.5 1.5 0 0 1 3 0V11M13 10.5V5.5a1.5 1.5 0 0 1 3 0V12M16 11.5V8.5a1.5 1.5 0 0 1 3 0V14a7 7 0 0 1-7 7h-.5a6 6 0 0 1-4.6-2.2L4 15.2a1.6 1.6 0 0 1 2.4-2L7 14"/>',
    disk: '<rect x="3" y="6" width="18" height="12" rx="2"/><path d="M7 14h.01M11 14h6"/>',
    wrench: '<path d="M14.5 6.5a4 4 0 0 0-5.3 5.3L4 17l3 3 5.2-5.2a4 4 0 0 0 5.3-5.3l-2.5 2.5-2.5-.5-.5-2.5z"/>',
    doc: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4M9 12h6M9 16h6"/>',
    chart: '<path d="M4 20h16"/><path d="M7 20v-6M12 20V8M17 20v-10"/>',
    gear: '<circle cx="12" cy="12" r="3"/><path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>',
    menu: '<path d="M4 7h16M4 12h16M4 17h16"/>',
    camera: '<path d="M4 8h3l2-3h6l2 3h3v11H4z"/><circle cx="12" cy="13" r="3.5"/>',
    edit: '<path d="M4 20l1-4L16 5l3 3L8 19z"/><path d="M14 7l3 3"/>',
    trash: '<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/><path d="M10 11v6M14 11v6"/>',
    search: '<circle cx="11" cy="11" r="6"/><path d="M20 20l-4.5-4.5"/>',
    power: '<path d="M12 3v9"/><path d="M7 6.5a7 7 0 1 0 10 0"/>',
    copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3"/>',
    download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
    upload: '<path d="M12 16V5M7 10l5-5 5 5M5 20h14"/>',
    link: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
    lock: '<rect x="5" y="11" width="14" height="9" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
    key: '<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M16 7l3 3M14 9l2 2"/>',
    collapse: '<path d="M15 6l-6 6 6 6"/>',
    expand: '<path d="M9 6l6 6-6 6"/>',
    user: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
    building: '<path d="M5 21V4h10v17M15 9h4v12M3 21h18"/><path d="M8 8h1M11 8h1M8 12h1M11 12h1M8 16h1M11 16h1"/>',
  };
  Z.ICONS = ICONS;
  Z.icon = function (name, cls) {
    const body = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : '';
    return Z.raw('<svg class="ic' + (cls ? ' ' + Z.esc(cls) : '') + '" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + body + '</svg>');
  };
})(typeof globalThis !== 'undefined' ? globalThis : this);

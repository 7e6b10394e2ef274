// Zarvek scanning: camera scan dialog, scan-or-search routing, scan series, beep, preferences.
'use strict';

(function (root) {
  const Z = root.Z;

  // ---------------------------------------------------------------- preferences
  Z.pref = {
    get(key) {
      try { return root.localStorage.getItem(key); } catch (e) { return null; }
    },
    // True when the value was stored; false when the browser refused (storage unavailable or
    // full), for callers that must tell the user.
    set(key, value) {
      try { root.localStorage.setItem(key, String(value)); return true; } catch (e) { return false; }
    },
    remove(key) {
      try { root.localStorage.removeItem(key); } catch (e) { /* storage unavailable */ }
    },
    // The stored keys that start with prefix.
    keys(prefix) {
      const out = [];
      try {
        const ls = root.localStorage;
        for (let i = 0; i < ls.length; i++) {
          const k = ls.key(i);
          if (k !== null && k.startsWith(prefix)) out.push(k);
        }
      } catch (e) { /* storage unavailable */ }
      return out;
    },
  };

  // ---------------------------------------------------------------- beep
  let audio = null;
  Z.beep = function (ok) {
    try {
      const AC = root.AudioContext || root.webkitAudioContext;
      if (!AC) return;
      if (!audio) audio = new AC();
      const o = audio.createOscillator();
      const g = audio.createGain();
      o.frequency.value = ok ? 1320 : 220;
      g.gain.value = 0.06;
      o.connect(g);
      g.connect(audio.destination);
      const t = audio.currentTime;
      o.start(t);
      o.stop(t + (ok ? 0.07 : 0.25));
    } catch (e) { /* no sound */ }
  };

  // ---------------------------------------------------------------- camera choice
  // The camera to use: the stored one, else the first that looks like a back camera, else
  // the first.
  Z.pickCamera = function (devices, stored) {
    if (!devices || !devices.length) return null;
    if (stored) {
      const s = devices.find(d => d.deviceId === stored);
      if (s) return s;
    }
    const back = devices.find(d => /back|rück|environment/i.test(d.label || ''));
    return back || devices[0];
  };

  // The barcode reader of the barcode script, or null when the script or the camera
  // interface is missing.
  Z.makeReader = function () {
    const X = root.ZXing;
    if (!X || !X.BrowserMultiFormatReader || !root.navigator || !root.navigator.mediaDevices ||
        !root.navigator.mediaDevices.getUserMedia) return null;
    const hints = new Map();
    hints.set(X.DecodeHintType.POSSIBLE_FORMATS, [X.BarcodeFormat.DATA_MATRIX, X.BarcodeFormat.QR_CODE]);
    hints.set(X.DecodeHintType.TRY_HARDER, true);
    const r = new X.BrowserMultiFormatReader(hints, 250);
    r.timeBetweenDecodingAttempts = 250;
    return {
      list: () => r.listVideoInputDevices(),
      // Resolves once the camera's picture is playing; cb gets each decoded text.
      start: (deviceId, video, cb) => r.decodeFromVideoDevice(deviceId || null, video, (res) => { if (res) cb(res.getText()); }),
      reset: () => r.reset(),
    };
  };

  // ---------------------------------------------------------------- camera scan
  Z.MANUAL_OFFER_MS = 6000;
  Z.cameraScan = function (title) {
    return new Promise(resolve => {
      const bg = Z.h(Z.html`<div class="modal-bg"><div class="modal modal-scan" role="dialog" aria-modal="true"><div class="modal-head"><h3>${title || 'Marke scannen'}</h3><button type="button" class="icon-btn modal-x" aria-label="Schließen">${Z.icon('x')}</button></div>
<div class="modal-body"><div class="cam"><video muted playsinline autoplay></video><div class="cam-frame"></div><div class="cam-msg"></div></div>
<p class="cam-hint">Datamatrix der Marke ins Feld halten. Spiegelungen auf Edelstahl vermeiden – leicht schräg halten hilft.</p>
<form class="cam-form" autocomplete="off"><label for="cam_manual">Oder Tag-ID eingeben</label><div class="fld-row"><input id="cam_manual" class="mono" placeholder="00042-2" autocomplete="off" spellcheck="false"><button type="submit" class="btn">Übernehmen</button></div></form></div>
<div class="modal-foot"><select class="cam-select" aria-label="Kamera" hidden></select><span class="grow"></span><button type="button" class="btn cam-cancel">Abbrechen</button></div></div></div>`);
      const video = bg.querySelector('video');
      const msg = bg.querySelector('.cam-msg');
      const hint = bg.querySelector('.cam-hint');
      const input = bg.querySelector('#cam_manual');
      const select = bg.querySelector('.cam-select');
      let reader = null;
      let done = false;
      let offered = false;
      let timer = null;

      const finish = (text, bad) => {
        if (done) return;
        done = true;
        if (timer) clearTimeout(timer);
        if (reader) { try { reader.reset(); } catch (e) { /* already stopped */ } }
        unstack();
        bg.remove();
        if (text !== null && bad) {
          const p = Z.parseTag(text);
          if (p.num && Z.ix.tag[p.num]) Z.api('tag.badscan', { num: p.num }).catch(() => {});
        }
        resolve(text);
      };
      const showMsg = t => { msg.textContent = t; msg.hidden = false; input.focus(); };
      // The offer to type the tag ID leads to a recorded bad scan, so it is made only when a
      // camera has actually been looking at the tag for a while.
      const armOffer = () => {
        if (timer || offered || done) return;
        timer = setTimeout(() => {
          if (done) return;
          offered = true;
          Z.fill(hint, Z.html`<b>Code wird nicht erkannt?</b> Tag-ID unten eintippen – Zarvek merkt sich den schlechten Scan für diese Marke.`);
          input.focus();
        }, Z.MANUAL_OFFER_MS);
      };
      const startCam = async deviceId => {
        try { reader.reset(); } catch (e) { /* nothing running */ }
        msg.hidden = true;
        try {
          await reader.start(deviceId, video, text => finish(text, false));
        } catch (e) {
          if (!done) showMsg('Kamera nicht verfügbar: ' + (e && e.message ? e.message : String(e)));
          return;
        }
        if (done) { try { reader.reset(); } catch (e) { /* stopped */ } return; }
        armOffer();
      };

      bg.querySelector('.modal-x').addEventListener('click', () => finish(null));
      bg.querySelector('.cam-cancel').addEventListener('click', () => finish(null));
      bg.addEventListener('mousedown', e => { if (e.target === bg) finish(null); });
      const unstack = Z.pushModal(() => finish(null), bg);
      bg.querySelector('.cam-form').addEventListener('submit', e => {
        e.preventDefault();
        const t = input.value.trim();
        if (t) finish(t, offered);
      });
      select.addEventListener('change', () => {
        Z.pref.set('zarvek.camera', select.value);
        if (reader) startCam(select.value);
      });
      document.body.appendChild(bg);

      reader = Z.makeReader();
      if (!reader) {
        showMsg('Keine Kamera verfügbar – bitte Handscanner oder Eingabe nutzen.');
        return;
      }
      (async () => {
        let devices = null;
        try { devices = await reader.list(); } catch (e) { devices = null; }
        if (done) return;
        if (!devices) { startCam(null); return; }
        const cam = Z.pickCamera(devices, Z.pref.get('zarvek.camera'));
        select.hidden = devices.length < 2;
        Z.fill(select, devices.map((d, i) => Z.html`<option value="${d.deviceId}">${d.label || 'Kamera ' + (i + 1)}</option>`));
        if (cam) select.value = cam.deviceId;
        startCam(cam ? cam.deviceId : null);
      })();
    });
  };

  // ---------------------------------------------------------------- scan-or-search
  Z.handleScan = function (text) {
    const t = String(text === undefined || text === null ? '' : text).trim();
    if (!t) return;
    if (Z.looksLikeTag(t)) {
      const p = Z.parseTag(t);
      if (p.error) { Z.toast(p.error, 'bad'); return; }
      if (!Z.ix.tag[p.num]) { Z.toast('Die Marke ' + Z.tagId(p.num) + ' ist nicht im Bestand.', 'warn'); return; }
      const assetId = Z.ix.assetOfTag[p.num];
      if (assetId) {
        const box = Z.list('locations').find(l => l && l.asset_id === assetId);
        Z.go(box ? '#/standorte/behaelter?id=' + box.id : '#/asset/' + assetId);
        return;
      }
      Z.go('#/marke/' + p.num);
      return;
    }
    Z.go('#/assets/alle?q=' + encodeURIComponent(t));
  };

  // ---------------------------------------------------------------- scan series
  Z.scanSeries = function (el, onTag, options) {
    const o = options || {};
    Z.fill(el, Z.html`<form class="scan-series" autocomplete="off">${Z.icon('scan')}<input class="mono" placeholder="${o.placeholder || 'Marke scannen oder Tag-ID eingeben …'}" autocomplete="off" spellcheck="false" aria-label="Marke"><button type="button" class="btn btn-sm ss-cam">${Z.icon('camera')} Kamera</button><button type="submit" class="btn btn-sm btn-primary">Übernehmen</button></form>`);
    const form = el.querySelector('form');
    const input = form.querySelector('input');
    // True when the text was a tag ID and onTag did not refuse it (by returning false).
    const handle = text => {
      const p = Z.parseTag(text);
      if (p.error) { Z.toast(p.error, 'bad'); Z.beep(false); return false; }
      Z.beep(true);
      try {
        const r = onTag(p.num, text);
        if (r && typeof r.catch === 'function') r.catch(Z.err);
        return r !== false;
      } catch (e) { Z.err(e); return false; }
    };
    // Hands on what was typed but not yet submitted (a button beside the series that ends it
    // takes it too). False when that text was refused: it stays in the field.
    input.flush = () => {
      const t = input.value.trim();
      if (!t) return true;
      if (!handle(t)) { input.focus(); return false; }
      input.value = '';
      return true;
    };
    form.addEventListener('submit', e => {
      e.preventDefault();
      const t = input.value.trim();
      input.value = '';
      if (t) handle(t);
      input.focus();
    });
    form.querySelector('.ss-cam').addEventListener('click', async () => {
      for (;;) {
        const t = await Z.cameraScan(o.title || 'Scan-Serie');
        if (t === null || t === undefined) break;
        handle(t);
      }
      input.focus();
    });
    // The cursor goes into the series once the page stands, so that a hand scanner's keystrokes
    // land there; but not when the user went into another field meanwhile (the sidebar's scan
    // field, a search): that focus, and what is typed there, stays.
    setTimeout(() => {
      const a = document.activeElement;
      if (input.isConnected && (!a || a === document.body || a.id === 'main' || !a.isConnected)) input.focus();
    }, 50);
    return input;
  };
})(window);

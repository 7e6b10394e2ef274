// Loads the UI scripts into a fresh context, as the page does, with small stand-ins for the
// browser objects they touch at load time. Returns the context; its Z is the UI's object.
// opts.store shares the local storage (a Map) with another context, as two windows of one
// program share it; the context's storageFull makes every write fail as a full storage does;
// fire(type, event) calls what the scripts registered for a window event.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const uiDir = path.join(__dirname, '..', '..', '..', 'ui', 'js');

function load(opts = {}) {
  const store = opts.store || new Map();
  const listeners = {};
  const ctx = {
    console, URL, setTimeout, clearTimeout, setInterval: () => 0,
    fetch: opts.fetch || (async () => { throw new Error('no network in unit tests'); }),
    localStorage: {
      getItem: k => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => {
        if (ctx.storageFull) throw new Error('QuotaExceededError');
        store.set(k, String(v));
      },
      removeItem: k => store.delete(k),
      get length() { return store.size; },
      key: i => (i >= 0 && i < store.size ? [...store.keys()][i] : null),
    },
    location: { hash: '' },
    document: { addEventListener() {}, getElementById: () => null },
    innerWidth: 1440,
    storageFull: false,
    addEventListener: (type, fn) => (listeners[type] || (listeners[type] = [])).push(fn),
    fire: (type, event) => { for (const fn of listeners[type] || []) fn(event); },
  };
  ctx.window = ctx;
  ctx.storage = store;
  vm.createContext(ctx);
  for (const f of opts.files || ['core.js', 'scan.js', 'layout.js']) {
    vm.runInContext(fs.readFileSync(path.join(uiDir, f), 'utf8'), ctx, { filename: f });
  }
  return ctx;
}

// A small database in the shape the program sends.
function sampleDB(extra = {}) {
  return Object.assign({
    schema: 1, dataset_id: 'd', rev: 1, settings: { prefix: 'KRV', date_format: 'de', currency: 'EUR' },
    owners: [{ id: 1, short: 'PRIV', name: 'Privat' }], labels: [], formats: [], logos: [], templates: [],
    tags: [], assets: [], assignments: [], locations: [], events: [], docs: [], persons: [], loans: [],
    sets: [], packlists: [], pack_checks: [], inventories: [], tasks: [], rmas: [], compat: [], health: [],
    indexes: [], filters: [], files: [], laser_params: [], fixtures: [], recent: [],
  }, extra);
}

module.exports = { load, sampleDB };

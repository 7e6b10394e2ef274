// The UI's own tag ID formatter and reader against the vectors shared with the server's.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { load, sampleDB } = require('./load.js');

const vectors = JSON.parse(fs.readFileSync(path.join(__dirname, '..', '..', 'data', 'tag-ids.json'), 'utf8'));
const { Z } = load();

// The UI's messages end with a full stop where the server's do not, and it has no separate
// message for empty input (that fails as "no tag ID").
function uiMessage(msg) {
  if (msg === 'Leere Eingabe') msg = 'Keine Tag-ID erkannt (Form 00042-2)';
  return /[.?]$/.test(msg) ? msg : msg + '.';
}

test('tagId formats every shared vector', () => {
  for (const v of vectors.format) assert.equal(Z.tagId(v.num), v.id, `num ${v.num}`);
  assert.equal(Z.luhn('00042'), 2);
  assert.equal(Z.assetNo(7), 'A-00007');
});

test('parseTag reads every shared vector as the server does', () => {
  for (const v of vectors.parse) {
    const r = Z.parseTag(v.in);
    if (v.num) {
      assert.equal(r.num, v.num, `input ${JSON.stringify(v.in)}`);
      assert.equal(r.error, undefined);
    } else {
      assert.equal(r.num, undefined, `input ${JSON.stringify(v.in)}`);
      assert.equal(r.error, uiMessage(v.msg), `input ${JSON.stringify(v.in)}`);
    }
  }
});

test('parseTag finds the tag ID at the end of every code content form', () => {
  for (const v of vectors.code) assert.equal(Z.parseTag(v.want).num, parseInt(v.id, 10), v.want);
  for (const t of ['00042-2', 'KRV00042-2', 'https://inv.example.org/T/00042-2', '00042ß2', '00042 / 2', '42-2']) {
    assert.equal(Z.parseTag(t).num, 42, t);
  }
});

test('looksLikeTag tells tag codes from search texts', () => {
  Z.db = null;
  Z.setDB(sampleDB());
  const cases = [
    ['42-2', true], ['00042ß2', true], ['00042-2', true], ['00042 2', true], [' 4 - 2 ', true],
    ['Laptop 2', false], ['123456-2', false], ['', false],
    ['00042/2', true], ['00042 / 2', true], ['4/2', false], ['42 / 2', false],
    ['krv00042-2', true],          // the prefix in any case
    ['KRV-Lager', false],          // prefix, but no five digits
    ['https://x.de/t/00042-2', true], // an address with the part in lower case
    ['ABC00042-2', false],
  ];
  for (const [t, want] of cases) assert.equal(Z.looksLikeTag(t), want, JSON.stringify(t));
  Z.setDB(sampleDB({ rev: 2, settings: { prefix: '' } }));
  assert.equal(Z.looksLikeTag('KRV00042-2'), false);
});

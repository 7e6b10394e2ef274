// Replies read as they come: JSON parsed in pieces from the body's bytes must give exactly what
// JSON.parse of the whole text gives, and a copy of the database taken with its lookup maps
// built in slices must never be older than the copy held.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, sampleDB } = require('./load.js');

function loadWithDecoder() {
  const ctx = load();
  ctx.TextDecoder = TextDecoder;
  return ctx;
}
const bytes = text => new TextEncoder().encode(text);
// Compared as text: the parsed values come from another realm, and the order of keys counts.
const same = (got, text, note) => assert.equal(JSON.stringify(got), JSON.stringify(JSON.parse(text)), note);
// Piece sizes from one byte (a cut after every element) to larger than the text (parsed whole).
const PIECES = [1, 2, 3, 7, 64, 1 << 20];

test('JSON parsed in pieces equals JSON.parse of the whole text', async () => {
  const { Z } = loadWithDecoder();
  const texts = [
    '{"a":[1,2,3],"b":{"x":[{"y":"}],{\\"\\\\"}],"z":{}},"c":"str","d":[],"e":[ ],"f":null,"g":true,"h":-1.5e3}',
    // Quotes and backslashes at the end of strings, escapes, characters of two, three and four bytes.
    '{"s":["\\\\","\\"","a\\\\\\"b","\\u0022\\u00e4","ä","€","😀x","\\ud83d\\ude00"],"ä€😀":{"ß":"\\n"}}',
    // A key given twice keeps its first place and its last value; "__proto__" is a plain member.
    '{"dup":[1],"__proto__":[2],"a":{"__proto__":{"p":1},"q":[3]},"dup":[4,5]}',
    // White space everywhere JSON allows it, as the indented database file has it.
    ' \r\n{ "rev" : 3 ,\n "assets" : [\n  {\n   "id": 1,\n   "name": "A"\n  } ,\t{"id":2} \n ] ,"x":[ [ ] , [1, [2]] ] } \n',
    // Not an object at the top: arrays in runs, anything else whole.
    '[{"a":1},[2,3],"x",4,null]', '"only a string"', '  12345  ', '[]', '{}',
  ];
  for (const text of texts) {
    for (const piece of PIECES) {
      Z.jsonPieces = -1;
      same(await Z.parseJSONBytes(bytes(text), piece), text, piece + ': ' + text);
      // Cut wherever it is longer than a piece: a scanner that lost its way would fall back
      // to the whole text, which is right but blocks the page.
      if (bytes(text).length <= piece) assert.equal(Z.jsonPieces, -1, 'whole: ' + text);
      else assert.equal(Z.jsonPieces > 1, /^\s*[[{]\s*[^\s\]}]/.test(text), piece + ': ' + text);
    }
  }
  const proto = await Z.parseJSONBytes(bytes(texts[2]), 1);
  assert.deepEqual(Object.keys(proto), ['dup', '__proto__', 'a']);
  assert.equal(Object.getPrototypeOf(proto), Object.getPrototypeOf(await Z.parseJSONBytes(bytes('{}'), 1)));
});

test('JSON parsed in pieces: generated documents of every shape', async () => {
  const { Z } = loadWithDecoder();
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const words = ['', 'a', 'ä€😀', '"', '\\', '\\"', '}],{', '__proto__', 'x y', '\u2028', '\u0000', ':', ','];
  const pick = list => list[Math.floor(rnd() * list.length)];
  const gen = depth => {
    const r = rnd();
    if (depth > 4 || r < 0.3) {
      const k = rnd();
      return k < 0.3 ? Math.floor(rnd() * 1e6) / (rnd() < 0.5 ? 1 : 7) : k < 0.6 ? pick(words) : k < 0.8 ? rnd() < 0.5 : null;
    }
    const n = Math.floor(rnd() * 6);
    if (r < 0.65) return Array.from({ length: n }, () => gen(depth + 1));
    const o = {};
    for (let i = 0; i < n; i++) o[pick(words) + (i % 3)] = gen(depth + 1);
    return o;
  };
  for (let k = 0; k < 200; k++) {
    const text = JSON.stringify({ a: gen(0), b: [gen(0), gen(0)], c: gen(0) }, null, k % 3 ? undefined : ' ');
    for (const piece of [1, 3, 17, 200]) {
      same(await Z.parseJSONBytes(bytes(text), piece), text, piece + ': ' + text);
      if (bytes(text).length > piece) assert.ok(Z.jsonPieces > 1, 'in pieces: ' + text);
    }
  }
});

test('a text that is no valid JSON fails as JSON.parse fails, however it is cut', async () => {
  const { Z } = loadWithDecoder();
  const bad = ['{"a":[1,2,]}', '{"a":[,1]}', '{"a":}', '{"a":[1,,2]}', '{"a":1 "b":2}', '{"a":[1,2]', '{"a":"x}',
    '{"a":1}x', '{"a":[1 2]}', '{"a":01}', '{"a":[1],}', '{,}', '{"a":[1]]}', '{"a":{"b":1,}}', '{"a":{"b" 1}}',
    '[1,2,]', '{"a":{"b":[1}]}}', '{"a":[{"b":1]}]}', '{"a":"\\x"}', '{a:1}', '', '   '];
  for (const text of bad) {
    assert.throws(() => JSON.parse(text), SyntaxError, text);
    for (const piece of PIECES) {
      await assert.rejects(Z.parseJSONBytes(bytes(text), piece), e => e.name === 'SyntaxError', piece + ': ' + text);
    }
  }
});

// A reply as fetch gives it: the body in chunks of the given sizes, with or without its length.
function streamed(text, sizes, withLength) {
  const b = bytes(text);
  let at = 0, k = 0;
  const body = new ReadableStream({
    pull(c) {
      if (at >= b.length) { c.close(); return; }
      const n = sizes[k++ % sizes.length];
      c.enqueue(b.slice(at, at + n));
      at += n;
    },
  });
  return new Response(body, { status: 200, headers: withLength ? { 'Content-Length': String(b.length) } : {} });
}

test('a large reply read from its body in chunks gives the database and the result', async () => {
  // More than a megabyte, so that it is parsed in pieces; the chunks cut characters apart.
  const assets = Array.from({ length: 6000 }, (_, i) => ({ id: i + 1, name: 'Gerät ' + i + ' – Büro 😀', notes: 'x'.repeat(150), status: 'aktiv' }));
  const db = sampleDB({ rev: 9, assets, events: assets.map(a => ({ id: a.id, asset_id: a.id, text: 'Angelegt' })) });
  const text = JSON.stringify({ db, ok: true, result: 6000, rev: 9 });
  assert.ok(text.length > 1.2 * (1 << 20));
  for (const [sizes, withLength] of [[[65536], true], [[1, 4095, 333333], false], [[7, 1 << 20], true]]) {
    const ctx = load({ fetch: async () => streamed(text, sizes, withLength) });
    ctx.TextDecoder = TextDecoder;
    const Z = ctx.Z;
    Z.setDB(sampleDB({ rev: 8 }));
    assert.equal(await Z.api('asset.save', {}), 6000);
    assert.equal(JSON.stringify(Z.db), JSON.stringify(db));
    assert.equal(Z.ix.asset[6000].name, 'Gerät 5999 – Büro 😀');
    assert.equal(Z.ix.eventsOf[17][0].text, 'Angelegt');
  }
});

test('a copy whose maps are built in slices is taken with them, never over a newer one', async () => {
  const { Z } = loadWithDecoder();
  Z.SLICE_MS = 0;  // a break at every chance
  Z.setDB(sampleDB({ rev: 1 }));
  // The older copy is still being indexed when the newer one comes and is taken.
  const older = Z.takeDB(sampleDB({ rev: 2, assets: Array.from({ length: 20000 }, (_, i) => ({ id: i + 1, name: 'alt' + i })) }));
  assert.equal(Z.db.rev, 1, 'nothing taken before its maps are built');
  assert.equal(Z.ix.asset[1], undefined);
  assert.equal(await Z.takeDB(sampleDB({ rev: 3, assets: [{ id: 1, name: 'neu' }] })), true);
  assert.equal(await older, false);
  assert.equal(Z.db.rev, 3);
  assert.equal(Z.ix.asset[1].name, 'neu');
  assert.equal(Z.ix.asset[2], undefined);
});

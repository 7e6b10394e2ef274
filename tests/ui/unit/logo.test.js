// Adding a logo: the probe of the back preview tells the user why a logo gives nothing to
// engrave, with the reason the program found when it has one.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, sampleDB } = require('./load.js');

// Z with a format that shows a logo on its back and stand-ins for the file chooser, the upload,
// the operation and the toast; the preview answers with ans.
function withPreview(ans) {
  const { Z } = load();
  Z.setDB(sampleDB({ formats: [{ id: 1, name: 'Rund', geo: { back_logo: true } }] }));
  const toasts = [];
  Z.pickFile = async () => ({ name: 'Firma.svg', type: 'image/svg+xml' });
  Z.upload = async () => ({ file: { id: 'ab'.repeat(32) } });
  Z.api = async () => 7;
  Z.preview = async req => {
    assert.equal(req.side, 'back');
    assert.equal(req.logo_id, 7);
    return ans;
  };
  Z.toast = (text, kind) => toasts.push([text, kind]);
  return { Z, toasts };
}

test('a refused logo is reported with the reason the preview names', async () => {
  const why = 'Logo nicht verwendet: Die SVG-Datei enthält zu viele Punkte (höchstens 200000).';
  const cases = [
    // refused by the reader: its reason
    [{ svg: '<svg></svg>', notes: [why] }, [[why, 'warn']]],
    [{ svg: '<svg></svg>', notes: ['Schrift verkleinert.', why] }, [[why, 'warn']]],
    // read, but nothing filled to engrave: the hint about text
    [{ svg: '<svg></svg>', notes: [] }, [['Das Logo enthält keine gravierbaren Formen (Text in Pfade umwandeln?).', 'warn']]],
    // engraved: nothing to say
    [{ svg: '<svg><path fill="#2B2F33" d="M0 0"/></svg>', notes: [] }, []],
  ];
  for (const [ans, want] of cases) {
    const { Z, toasts } = withPreview(ans);
    assert.equal(await Z.addLogo(), 7);
    assert.deepEqual(toasts, want, JSON.stringify(ans));
  }
});

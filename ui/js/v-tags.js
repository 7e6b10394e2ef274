// Zarvek UI: Tag views and the tag library.
// Until these views are built, their routes show a plain page.
'use strict';

(function (root) {
  const Z = root.Z;
  Z.views['marke/:id'] = Z.views['marke/:id'] || ((el, p) => {
    const t = Z.ix.tag[parseInt(p.id, 10)];
    Z.notYet(el, ['Marken', t ? Z.tagId(t.num) : ''], t ? 'Marke ' + Z.tagId(t.num) : 'Marke nicht gefunden');
  });
  Z.views['format/:id'] = Z.views['format/:id'] || ((el, p) => {
    const f = Z.ix.format[p.id];
    Z.notYet(el, ['Tag-Bibliothek', 'Formate'], f ? f.name : 'Format nicht gefunden');
  });
  Z.pendingViews(['marken', 'bibliothek']);
})(window);

// Zarvek UI: Overview and asset views.
// Until these views are built, their routes show a plain page.
'use strict';

(function (root) {
  const Z = root.Z;
  Z.views.uebersicht = Z.views.uebersicht || (el => Z.notYet(el, ['Start'], 'Übersicht'));
  Z.views['asset/:id'] = Z.views['asset/:id'] || ((el, p) => {
    const a = Z.ix.asset[p.id];
    Z.notYet(el, ['Assets', a ? a.name : ''], a ? (p.action === 'bearbeiten' ? 'Asset bearbeiten' : a.name) : 'Asset nicht gefunden');
  });
  Z.pendingViews(['assets']);
})(window);

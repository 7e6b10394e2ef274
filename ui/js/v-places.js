// Zarvek UI: Places, inventory and loan views.
// Until these views are built, their routes show a plain page.
'use strict';

(function (root) {
  const Z = root.Z;
  Z.pendingViews(['standorte', 'inventur', 'verleih']);
})(window);

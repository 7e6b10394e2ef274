// Zarvek UI: Tag format from a photo.
// Until these views are built, their routes show a plain page.
'use strict';

(function (root) {
  const Z = root.Z;
  Z.views['bibliothek/foto'] = Z.views['bibliothek/foto'] || (el => Z.notYet(el, ['Tag-Bibliothek'], 'Format aus Foto'));
})(window);

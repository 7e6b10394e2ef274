// Zarvek UI: Drive, maintenance, document, report and settings views.
// Until these views are built, their routes show a plain page.
'use strict';

(function (root) {
  const Z = root.Z;
  Z.pendingViews(['datentraeger', 'wartung', 'belege', 'berichte', 'einstellungen']);
})(window);

// A main page that renders like the studio's but never reports that it is
// ready: the splash must still hand over, by its fall-back.
(() => {
  'use strict';
  const root = document.getElementById('root');
  const app = window.VELKA_APP || { name: 'VELKA Studio 2', version: '' };
  const version = document.createElement('p');
  version.className = 'version';
  version.textContent = app.name + ' · v' + app.version + ' (never ready)';
  root.appendChild(version);
})();

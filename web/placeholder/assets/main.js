// Until the interface is built, the main window shows the studio's name and
// version and hands over from the splash window once it has rendered.
(() => {
  'use strict';
  const root = document.getElementById('root');
  const app = window.VELKA_APP || { name: 'VELKA Studio 2', version: '' };
  const name = document.createElement('h1');
  name.className = 'name';
  name.textContent = app.name;
  const version = document.createElement('p');
  version.className = 'version';
  version.textContent = app.name + ' · v' + app.version;
  root.appendChild(name);
  root.appendChild(version);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (window.__velka) window.__velka.invoke('frontend_ready').catch(() => {});
  }));
})();

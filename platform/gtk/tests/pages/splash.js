// The splash window may call two application commands and no plug-in;
// it reports what it got back to the test host.
'use strict';
(async () => {
  const velka = window.__velka;
  async function attempt(fn) {
    try {
      return { ok: true, value: await fn() };
    } catch (e) {
      return { ok: false, value: e };
    }
  }
  const report = {
    ping: await attempt(() => velka.invoke('ping')),
    clipboard: await attempt(() => velka.invoke('plugin:clipboard|read_text')),
    close: await attempt(() => velka.invoke('plugin:window|close')),
    exit: await attempt(() => velka.invoke('plugin:process|exit', { code: 3 })),
    emit: await attempt(() => velka.invoke('emit', { n: 1 })),
  };
  await velka.invoke('report', report);
})();

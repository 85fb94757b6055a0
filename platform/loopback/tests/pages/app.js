// Calls the test host through the bridge and shows what came back; the
// browser test reads window.__results once body[data-done] is set.
(async () => {
  const velka = window.__velka;
  const results = {};

  async function check(id, call) {
    const cell = document.getElementById(id);
    try {
      results[id] = { ok: true, value: await call() };
      cell.className = 'ok';
    } catch (e) {
      results[id] = { ok: false, value: e };
      cell.className = 'bad';
    }
    cell.textContent = JSON.stringify(results[id].value);
  }

  await check('ping', () => velka.invoke('ping'));
  await check('slow', () => velka.invoke('slow', { ms: 100 }));
  await check('event', () => new Promise((resolve, reject) => {
    // The event stream opens on its own schedule: ask for the event again
    // until the listener hears one.
    let tries = 0;
    let timer = null;
    const stop = velka.listen('test-event', (e) => {
      stop();
      clearInterval(timer);
      resolve(e.payload);
    });
    const send = () => {
      tries += 1;
      if (tries > 50) {
        stop();
        clearInterval(timer);
        reject('no event arrived');
        return;
      }
      velka.invoke('emit', { try: tries }).catch(reject);
    };
    timer = setInterval(send, 200);
    send();
  }));
  await check('bytes', () => velka.invoke('echo', new Uint8Array([0, 1, 254, 255])));
  await check('dialog', () => velka.invoke('plugin:dialog|open', { title: 'Open' }));

  window.__results = results;
  document.body.dataset.done = 'true';
})();

// The first run asks for a restart, the second one exits with code 5.
'use strict';
(async () => {
  const velka = window.__velka;
  const generation = await velka.invoke('generation');
  if (generation === 0) await velka.invoke('plugin:process|restart');
  else await velka.invoke('plugin:process|exit', { code: 5 });
})();

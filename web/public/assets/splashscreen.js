(() => {
  'use strict';
  const root = document.getElementById('splash-root');
  if (!root) return;
  const app = window.VELKA_APP || { name: 'VELKA Studio 2', version: '' };
  const svg = 'http://www.w3.org/2000/svg';

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function mark() {
    const drawing = document.createElementNS(svg, 'svg');
    drawing.setAttribute('width', '64');
    drawing.setAttribute('height', '64');
    drawing.setAttribute('viewBox', '0 0 64 64');
    drawing.setAttribute('aria-hidden', 'true');
    const defs = document.createElementNS(svg, 'defs');
    const gradient = document.createElementNS(svg, 'linearGradient');
    gradient.setAttribute('id', 'splash-gradient');
    gradient.setAttribute('x1', '0');
    gradient.setAttribute('y1', '0');
    gradient.setAttribute('x2', '1');
    gradient.setAttribute('y2', '1');
    for (const [offset, colour] of [['0', '#82beff'], ['1', '#1d4ed8']]) {
      const stop = document.createElementNS(svg, 'stop');
      stop.setAttribute('offset', offset);
      stop.setAttribute('stop-color', colour);
      gradient.appendChild(stop);
    }
    defs.appendChild(gradient);
    drawing.appendChild(defs);
    // Two rails and a rung with a contact and a coil.
    const path = document.createElementNS(svg, 'path');
    path.setAttribute('d', 'M10 8 V56 M54 8 V56 M10 32 H22 M22 22 V42 M30 22 V42 M30 32 H38 M46 32 H54 M42 24 A8 8 0 0 0 42 40 M42 24 A8 8 0 0 1 42 40');
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', 'url(#splash-gradient)');
    path.setAttribute('stroke-width', '3.5');
    path.setAttribute('stroke-linecap', 'round');
    drawing.appendChild(path);
    return drawing;
  }

  const card = el('div', 'splash');
  const main = el('div', 'splash__main');
  const markBox = el('div', 'splash__mark');
  markBox.appendChild(mark());
  const id = el('div', 'splash__id');
  id.appendChild(el('div', 'splash__name', app.name));
  id.appendChild(el('div', 'splash__version', 'v' + app.version));
  main.appendChild(markBox);
  main.appendChild(id);
  const footer = el('div', 'splash__footer');
  footer.appendChild(el('div', 'splash__company', 'KESTRAN'));
  card.appendChild(main);
  card.appendChild(footer);
  root.appendChild(card);

  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (!window.__velka) return;
    window.__velka.invoke('splash_shown').catch(() => {});
  }));
})();

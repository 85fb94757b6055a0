// Printing ladders: every ladder is drawn once off screen, each drawing is
// cut into page slices that never cut a vertical link, and the slices go to
// the page's print dialog as copies of the drawing with their own view box.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { printHeader } from './codeHtml';
import { LadderDrawing, type LadderPrintInput, type LadderPrintOptions } from './LadderDrawing';
import { printHtml } from './printStep';
import { pageSlices, unsafeRows } from './slices';

export type { LadderPrintInput, LadderPrintOptions };

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** The print sections of one ladder's drawing (bodies as HTML). */
function ladderBodies(svg: SVGSVGElement | null, ladder: LadderPrintInput, cellHeight: number): string[] {
  if (!svg) return [''];
  const box = svg.hasAttribute('viewBox') ? svg.viewBox.baseVal : null;
  if (!box || !Number.isFinite(box.width) || !Number.isFinite(box.height)) {
    return [svg.outerHTML];
  }
  return pageSlices(box.width, box.height, cellHeight, unsafeRows(ladder.cells)).map((s) => {
    const copy = svg.cloneNode(true) as SVGSVGElement;
    copy.removeAttribute('width');
    copy.removeAttribute('height');
    copy.setAttribute('viewBox', `${s.x} ${s.y} ${s.width} ${s.height}`);
    return copy.outerHTML;
  });
}

export async function printLadders(ladders: readonly LadderPrintInput[], options: LadderPrintOptions): Promise<void> {
  if (ladders.length === 0) return;
  const host = document.createElement('div');
  host.className = 'print-offscreen';
  host.setAttribute('aria-hidden', 'true');
  Object.assign(host.style, { position: 'absolute', left: '-100000px', top: '0', pointerEvents: 'none' });
  document.body.appendChild(host);
  const root = createRoot(host);
  try {
    flushSync(() => {
      root.render(
        <>
          {ladders.map((l, i) => (
            <div key={i} data-print-ladder={i}><LadderDrawing cells={l.cells} options={options} /></div>
          ))}
        </>,
      );
    });
    await frame();
    await frame();
    const html = ladders.map((ladder, i) => {
      const svg = host.querySelector<SVGSVGElement>(`[data-print-ladder="${i}"] svg`);
      return ladderBodies(svg, ladder, options.geom.cellHeight)
        .map((body) => `<section class="print-ladder-section">${printHeader(ladder.name)}<div class="print-ladder-body">${body}</div></section>`)
        .join('');
    }).join('');
    printHtml(html);
  } finally {
    root.unmount();
    host.remove();
  }
}

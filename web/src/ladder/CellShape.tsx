// The drawing of one cell: wires, the symbol of its kind, operand texts,
// live values, and for a box function its box.
import { memo, type ReactNode } from 'react';
import type { LadderCell } from '../project/types';
import type { BoxLayout } from './boxLayout';
import type { PowerState } from './power';

export interface CellTexts {
  /** The operand line(s): [symbol name or null, address or code]. */
  symbol: string | null;
  code: string | null;
  unresolved: string | null;
  value: string | null;
  comparison: string | null;
  /** The code names an Arduino variable. */
  cvar?: boolean;
}

interface Props {
  cell: LadderCell;
  W: number;
  H: number;
  shift: number;
  textSize: number;
  power: PowerState;
  mode: 'addr+sym' | 'sym';
  texts: CellTexts;
  box: BoxLayout | null;
  /** Drawn in a box where the cursor of the operand slot goes (the editor's own element). */
  slotCursor?: ReactNode;
  /** The cell's left edge in the drawing (0 when the caller places the cell itself). */
  x?: number;
  /** The texts are kept from screen readers, which meet the cell by a name of its own. */
  textsHidden?: boolean;
  /** The cell's wire is drawn by its row, with the other plain wires of the row ("LineH" without power). */
  wireInRow?: boolean;
}

// The symbol and its wires are one path of strokes (with a filled mark or a
// letter beside it for some kinds), put in place by a plain call: a row drawn
// anew makes few elements and few parts to render.
function symbolOf({ cell, X, W, H, shift, textSize, hidden }: Pick<Props, 'cell' | 'W' | 'H' | 'shift' | 'textSize'> & { X: number; hidden?: true }) {
  const M = X + W / 2;
  const C = H / 2 + shift;
  // The wire from the cell's left edge to the symbol and from the symbol to its right edge.
  const wires = (left: number | null, right: number | null) => (left !== null && left > X ? ` M ${X} ${C} H ${left}` : '')
    + (right !== null && right < X + W ? ` M ${right} ${C} H ${X + W}` : '');
  const bars = `M ${M - 14} ${C - 12} V ${C + 12} M ${M + 14} ${C - 12} V ${C + 12}`;
  const coil = `M ${M - 14} ${C - 10} Q ${M - 20} ${C} ${M - 14} ${C + 10} M ${M + 14} ${C - 10} Q ${M + 20} ${C} ${M + 14} ${C + 10}`;
  let d: string;
  let className = 'ladder-cell__shape';
  let mark: JSX.Element | null = null;
  switch (cell.type) {
    case 'ContactA':
      d = bars + wires(M - 14, M + 14);
      break;
    case 'ContactB':
      d = `${bars} M ${M - 12} ${C + 6} L ${M + 12} ${C - 6}${wires(M - 14, M + 14)}`;
      break;
    case 'RisingEdge':
    case 'FallingEdge': {
      const tip = cell.type === 'RisingEdge' ? -8 : 8;
      const base = cell.type === 'RisingEdge' ? -2 : 2;
      d = bars + wires(M - 14, M + 14);
      mark = <path className="ladder-cell__shape ladder-cell__fill" d={`M ${M} ${C + tip} L ${M - 4} ${C + base} L ${M + 4} ${C + base} Z`} aria-hidden={hidden} />;
      break;
    }
    case 'OutCoil':
      d = coil + wires(M - 17, null);
      break;
    case 'SetCoil':
    case 'ResetCoil':
      d = coil + wires(M - 17, null);
      mark = (
        <text aria-hidden={hidden} className="ladder-cell__marker" x={M} y={C} dominantBaseline="central" textAnchor="middle" style={{ fontSize: textSize + 1 }}>
          {cell.type === 'SetCoil' ? 'S' : 'R'}
        </text>
      );
      break;
    case 'Reverse':
      d = `M ${M - 7} ${C + 8} L ${M + 7} ${C - 8}${wires(M - 9, M + 9)}`;
      break;
    case 'LineH':
      d = plainWire(X, W, H, shift);
      className = 'ladder-cell__wire';
      break;
    case 'LineV':
      d = `M ${X} ${C} H ${X + W} M ${M} ${shift} V ${C}`;
      className = 'ladder-cell__wire';
      break;
    default:
      return null;
  }
  // Each drawn part is hidden from screen readers on its own where asked: a
  // browser may expose a bare path of a drawing as a part of the cell.
  return <><path className={className} d={d} aria-hidden={hidden} />{mark}</>;
}

/** The wire of a "LineH" cell at `X`, as `symbolOf` draws it: a row draws its plain wires as one path of these. */
export function plainWire(X: number, W: number, H: number, shift: number): string {
  return `M ${X} ${H / 2 + shift} H ${X + W}`;
}

/** The layout of a box moved `dx` to the right, kept per layout and offset. */
const placed = new WeakMap<BoxLayout, { dx: number; layout: BoxLayout }>();
export function placeBox(layout: BoxLayout, dx: number): BoxLayout {
  if (dx === 0) return layout;
  const kept = placed.get(layout);
  if (kept?.dx === dx) return kept.layout;
  const moved: BoxLayout = {
    ...layout,
    hitX: layout.hitX + dx,
    box: { ...layout.box, x: layout.box.x + dx },
    slots: layout.slots.map((s) => ({ ...s, left: s.left + dx, right: s.right + dx })),
    dividers: layout.dividers.map((d) => ({ ...d, x: d.x + dx })),
  };
  placed.set(layout, { dx, layout: moved });
  return moved;
}

/** The cursor on one operand slot of a box; nothing for a box drawn as a summary or as free form. */
export function SlotCursorRect({ layout, slot }: { layout: BoxLayout; slot: number }) {
  const { box, band } = layout;
  if (layout.summary || layout.freeForm || !layout.slots[slot]) return null;
  return (
    <rect className="ladder-cell__func-cursor" x={layout.slots[slot].left + 1} y={box.y + (band?.height ?? 0) + 1}
      width={layout.slots[slot].right - layout.slots[slot].left - 2} height={box.height - (band?.height ?? 0) - 2} />
  );
}

function Box({ layout, textSize, slotCursor, hidden }: { layout: BoxLayout; textSize: number; slotCursor: ReactNode; hidden?: true }) {
  const { box, band } = layout;
  const r = Math.min(3, box.width / 2);
  return (
    <g className="ladder-cell__func" aria-hidden={hidden}>
      <line className="ladder-cell__wire" x1={layout.hitX} y1={layout.wireY} x2={box.x} y2={layout.wireY} />
      <rect className="ladder-cell__func-bg" x={box.x} y={box.y} width={box.width} height={box.height} rx={r} />
      <rect className="ladder-cell__func-fill" x={box.x} y={box.y} width={box.width} height={box.height} rx={r} />
      {band && <rect className="ladder-cell__func-band" x={box.x} y={box.y} width={box.width} height={band.height} rx={r} />}
      {band && <line className="ladder-cell__func-band-line" x1={box.x} y1={box.y + band.height + 0.5} x2={box.x + box.width} y2={box.y + band.height + 0.5} />}
      {layout.slots.map((s, i) => s.shaded && (
        <rect key={`sh${i}`} className="ladder-cell__func-shade" x={s.left} y={box.y + (band?.height ?? 0)} width={s.right - s.left} height={box.height - (band?.height ?? 0)} />
      ))}
      {slotCursor}
      {layout.dividers.map((d, i) => (
        <line key={`d${i}`} className={`ladder-cell__func-divider${d.dashed ? ' ladder-cell__func-divider--dashed' : ''}`}
          x1={d.x} y1={box.y + (band?.height ?? 0)} x2={d.x} y2={box.y + box.height} />
      ))}
      <rect className={`ladder-cell__shape ladder-cell__func-outline${layout.isError ? ' ladder-cell__func-outline--error' : ''}`}
        x={box.x} y={box.y} width={box.width} height={box.height} rx={r} fill="none" />
      {band && (
        <text className="ladder-cell__func-head" x={box.x + 8} y={box.y + band.height / 2} dominantBaseline="central" style={{ fontSize: band.fontSize }}>
          {band.head}
        </text>
      )}
      {layout.slots.map((s, i) => (
        <g key={`s${i}`}>
          {s.missing && (
            <rect className="ladder-cell__func-missing" x={s.left + 6} y={box.y + (band?.height ?? 0) + 5}
              width={Math.max(0, s.right - s.left - 12)} height={Math.max(0, box.height - (band?.height ?? 0) - 11)} />
          )}
          {s.lines.map((l, k) => (
            <text key={k} x={(s.left + s.right) / 2} y={l.y} textAnchor="middle" dominantBaseline="central"
              className={`ladder-cell__code ladder-cell__func-part--${l.tone}${l.bold ? ' ladder-cell__code--target' : ''}${l.tone === 'value' ? ' ladder-cell__live-value' : ''}`}
              style={{ fontSize: textSize }}>
              {l.text}
            </text>
          ))}
          {s.lines.filter((l) => l.wavy).map((l, k) => {
            const w = Math.min(s.right - s.left - 8, l.text.length * textSize * 0.6);
            const x0 = (s.left + s.right) / 2 - w / 2;
            const y = l.y + textSize / 2 + 1.5;
            let d = `M ${x0} ${y}`;
            for (let x = 0; x < w; x += 2) d += ` L ${x0 + x + 2} ${y + ((x / 2) % 2 === 0 ? -1.2 : 1.2)}`;
            return <path key={`w${k}`} className="ladder-cell__func-wavy" d={d} fill="none" />;
          })}
        </g>
      ))}
    </g>
  );
}

export const CellShape = memo(function CellShape({ cell, W, H, shift, textSize, mode, texts, box, slotCursor, x = 0, textsHidden, wireInRow }: Props) {
  const M = x + W / 2;
  const hidden = textsHidden ? true : undefined;
  return (
    <>
      {cell.type === 'Func' && box ? <Box layout={placeBox(box, x)} textSize={textSize} slotCursor={slotCursor} hidden={hidden} /> : (
        !wireInRow && symbolOf({ cell, X: x, W, H, shift, textSize, hidden })
      )}
      {texts.unresolved !== null && (
        <text aria-hidden={hidden} className="ladder-cell__code ladder-cell__code--unresolved" x={M} y={mode === 'sym' ? 14 : 26} textAnchor="middle" style={{ fontSize: textSize }}>
          <title>{texts.unresolved}</title>
          {cell.pending}
        </text>
      )}
      {texts.symbol !== null && (
        <text aria-hidden={hidden} className="ladder-cell__code ladder-cell__code--symbol" x={M} y={mode === 'sym' ? 14 : 12} textAnchor="middle" style={{ fontSize: textSize }}>
          {texts.symbol}
        </text>
      )}
      {texts.code !== null && (mode === 'addr+sym' || texts.symbol === null) && (
        <text aria-hidden={hidden} className={`ladder-cell__code${texts.cvar ? ' ladder-cell__code--cvar' : ''}`} x={M} y={mode === 'sym' ? 14 : 26} textAnchor="middle" style={{ fontSize: textSize }}>
          {texts.code}
        </text>
      )}
      {texts.value !== null && (
        <text aria-hidden={hidden} className="ladder-cell__live-value" x={M} y={H - 4} textAnchor="middle" style={{ fontSize: textSize }}>{texts.value}</text>
      )}
      {texts.comparison !== null && texts.comparison.split('\n').map((line, i) => (
        <text aria-hidden={hidden} key={i} className="ladder-cell__live-value ladder-cell__comparison" x={M} y={H + 14 + i * 13} textAnchor="middle" style={{ fontSize: textSize }}>{line}</text>
      ))}
    </>
  );
});

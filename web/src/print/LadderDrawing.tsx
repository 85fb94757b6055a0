// The read-only drawing of one whole ladder, as the editor draws it but with
// every row, no selection, no live values and a de-energised rail. Printing
// renders it off screen and cuts copies of it into pages.
import type { LadderCell } from '../project/types';
import { t } from '../i18n/catalogue';
import { parseAddress } from '../project/address';
import { labelSet, parseBoxText } from '../ladder/boxfn';
import { layoutBox, type BoxLayout } from '../ladder/boxLayout';
import { CellShape, type CellTexts } from '../ladder/CellShape';
import { computeFootprints, gridExtent, isContactOrCoil, isEmptyCell, posKey } from '../ladder/grid';
import type { NumberFormat } from '../ladder/power';

export const LEFT = 56;
export const TOP = 16;
export const RIGHT = 24;
export const BOTTOM = 16;

export interface LadderPrintOptions {
  geom: { cellWidth: number; cellHeight: number; cols: number };
  /** Symbol names by upper-case address. */
  symbolsByAddress: ReadonlyMap<string, string>;
  symbolDisplayMode: 'addr+sym' | 'sym';
  cellNumberFormat: NumberFormat;
  timerPeriodsByAddress: ReadonlyMap<string, number>;
  timerConfig: { t_tick_ms: number; ta_tick_ms: number } | null;
  textSize: number;
  /** Names of the code's Arduino variables (drawn in their own colour). */
  arduinoVars?: ReadonlySet<string>;
}

export interface LadderPrintInput {
  name: string;
  cells: readonly LadderCell[];
}

function cellTexts(cell: LadderCell, o: LadderPrintOptions): CellTexts {
  const out: CellTexts = { symbol: null, code: null, unresolved: null, value: null, comparison: null };
  const coilish = isContactOrCoil(cell.type);
  if (cell.type === 'Func' || (!coilish && !(cell.type === 'None' && cell.code))) return out;
  if (coilish && !cell.code && cell.pending) {
    out.unresolved = t('ladder:cell.unresolvedTitle', { pending: cell.pending });
    return out;
  }
  const code = cell.code ?? '';
  const upper = code.toUpperCase();
  out.symbol = (coilish && parseAddress(upper) ? o.symbolsByAddress.get(upper) : undefined) ?? null;
  out.code = code;
  out.cvar = coilish && (o.arduinoVars?.has(code.split('.')[0]) ?? false);
  return out;
}

export function LadderDrawing({ cells, options: o }: { cells: readonly LadderCell[]; options: LadderPrintOptions }) {
  const { cellWidth: W, cellHeight: H } = o.geom;
  const mode = o.symbolDisplayMode;
  const shift = mode === 'addr+sym' ? 14 : 3;
  const extent = gridExtent(cells, o.geom.cols);
  const fps = computeFootprints(cells, extent.cols);
  const labels = labelSet(cells);
  const right = LEFT + extent.cols * W;
  const gridBottom = TOP + extent.rows * H;
  const width = right + RIGHT;
  const height = gridBottom + BOTTOM;
  const rowTop = (r: number) => TOP + (r - 1) * H;

  const boxOf = (c: LadderCell): BoxLayout | null => {
    const fp = fps.boxes.get(posKey(c.row, c.col));
    if (c.type !== 'Func' || !fp) return null;
    const parse = parseBoxText(c.code ?? '', labels);
    const displays = parse.slots.map((s) => {
      const name = s.address ? o.symbolsByAddress.get(s.address.text) : undefined;
      return name ? { primary: name, primaryIsSymbol: true, secondary: mode === 'addr+sym' ? s.text : undefined } : { primary: s.text };
    });
    return layoutBox(c.code ?? '', fp, { cellWidth: W, cellHeight: H, textSize: o.textSize, shift }, displays, parse);
  };

  const rows: JSX.Element[] = [];
  for (let r = 1; r <= extent.rows; r++) {
    const top = rowTop(r);
    rows.push(
      <g key={r} className="ladder-row" data-row={r}>
        <line className="ladder-grid__line" x1={LEFT} y1={top} x2={right} y2={top} />
        {Array.from({ length: extent.cols + 1 }, (_, c) => (
          <line key={c} className="ladder-grid__line" x1={LEFT + c * W} y1={top} x2={LEFT + c * W} y2={top + H} />
        ))}
        <text className="ladder-grid__row-label" x={44} y={top + H / 2 + 4} textAnchor="end">{r}</text>
      </g>,
    );
  }
  const items: JSX.Element[] = [];
  const links: JSX.Element[] = [];
  for (const c of cells) {
    if (isEmptyCell(c) || c.row < 1 || fps.covered.has(posKey(c.row, c.col))) continue;
    items.push(
      <g key={posKey(c.row, c.col)} className="ladder-cell" transform={`translate(${LEFT + c.col * W},${rowTop(c.row)})`}
        data-row={c.row} data-col={c.col} data-kind={c.type}>
        <CellShape cell={c} W={W} H={H} shift={shift} textSize={o.textSize} power="off" mode={mode} texts={cellTexts(c, o)}
          box={boxOf(c)} />
      </g>,
    );
    if (c.link_to_below && c.type !== 'Func') {
      const x = LEFT + c.col * W + W - 1;
      links.push(
        <line key={posKey(c.row, c.col)} className="ladder-link ladder-link--off" x1={x} y1={rowTop(c.row) + H / 2 + shift}
          x2={x} y2={rowTop(c.row + 1) + H / 2 + shift} data-link={posKey(c.row, c.col)} />,
      );
    }
  }
  return (
    <svg className="ladder-grid" xmlns="http://www.w3.org/2000/svg" width={width} height={height} viewBox={`0 0 ${width} ${height}`}
      data-cell-height={H}>
      <line className="ladder-grid__line" x1={LEFT} y1={gridBottom} x2={right} y2={gridBottom} />
      <line className="ladder-grid__rail" x1={LEFT} y1={TOP} x2={LEFT} y2={gridBottom} />
      <line className="ladder-grid__rail" x1={right} y1={TOP} x2={right} y2={gridBottom} />
      {rows}
      {items}
      <g className="ladder-link-layer">{links}</g>
    </svg>
  );
}

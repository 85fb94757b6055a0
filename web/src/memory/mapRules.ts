// Rules of the used-memory map: the grid of an area under the source
// filter, the search text, and the address under a ladder cell.

export type MapArea = 'P' | 'M' | 'D' | 'C' | 'T' | 'R';
export const MAP_AREAS: readonly MapArea[] = ['P', 'M', 'D', 'C', 'T', 'R'];

export interface LadderSource {
  kind: 'ladder';
  ladderIndex: number;
  ladderName: string;
  row: number;
  col: number;
  itemType: string;
}
export interface CodeSource {
  kind: 'code';
  codeIndex: number;
  fileName: string;
  line: number;
}
export type UsageSource = LadderSource | CodeSource;

export interface UsedRecord {
  index: number;
  bit: number | null;
  sources: UsageSource[];
}

export interface AreaUsage {
  area: MapArea;
  total: number;
  width: 'bit' | 'word' | 'float';
  used: UsedRecord[];
}

export interface Usage {
  areas: AreaUsage[];
}

export type CellState = 'ladder' | 'code' | 'both' | 'none';
export interface SourceFilter {
  ladder: boolean;
  code: boolean;
}

export interface GridRow {
  label: string;
  /** The row's first index (bit areas) or its word/float index. */
  index: number;
  cells: CellState[];
}

/** An answer of collect_memory_usage read defensively: anything else is no areas. */
export function usageOf(answer: unknown): Usage {
  const areas = (answer as { areas?: unknown } | null)?.areas;
  if (!Array.isArray(areas)) return { areas: [] };
  return {
    areas: areas.filter((a): a is AreaUsage => !!a && typeof a === 'object' && MAP_AREAS.includes((a as AreaUsage).area)
      && Number.isInteger((a as AreaUsage).total) && Array.isArray((a as AreaUsage).used)),
  };
}

export function cellState(record: UsedRecord | undefined, filter: SourceFilter): CellState {
  if (!record) return 'none';
  const ladder = filter.ladder && record.sources.some((s) => s.kind === 'ladder');
  const code = filter.code && record.sources.some((s) => s.kind === 'code');
  return ladder && code ? 'both' : ladder ? 'ladder' : code ? 'code' : 'none';
}

/** The first used record of each index. */
function firstByIndex(area: AreaUsage): Map<number, UsedRecord> {
  const out = new Map<number, UsedRecord>();
  for (const r of area.used) if (!out.has(r.index)) out.set(r.index, r);
  return out;
}

export function buildGrid(area: AreaUsage, filter: SourceFilter): GridRow[] {
  const used = firstByIndex(area);
  const rows: GridRow[] = [];
  const total = Math.max(0, area.total);
  if (area.width === 'bit') {
    for (let r = 0; r < Math.ceil(total / 16); r += 1) {
      const first = 16 * r;
      const cells: CellState[] = [];
      for (let j = 0; j < 16; j += 1) cells.push(cellState(used.get(first + 15 - j), filter));
      rows.push({ label: `${area.area}${first}`, index: first, cells });
    }
  } else if (area.width === 'word') {
    for (let i = 0; i < total; i += 1) {
      const record = used.get(i);
      const state = cellState(record, filter);
      const cells: CellState[] = [];
      for (let j = 0; j < 16; j += 1) {
        const bit = 15 - j;
        cells.push(!record || record.bit === null || record.bit === undefined || record.bit === bit ? state : 'none');
      }
      rows.push({ label: `${area.area}${i}`, index: i, cells });
    }
  } else {
    for (let i = 0; i < total; i += 1) rows.push({ label: `${area.area}${i}`, index: i, cells: [cellState(used.get(i), filter)] });
  }
  return rows;
}

/** The address of a grid cell: in a bit area the row's first index plus (15 - position). */
export function cellIndex(area: AreaUsage, row: GridRow, position: number): number {
  return area.width === 'bit' ? row.index + (15 - position) : row.index;
}

/** The row that shows an index. */
export function rowOfIndex(area: Pick<AreaUsage, 'width'>, index: number): number {
  return area.width === 'bit' ? Math.floor(index / 16) : index;
}

/** A search text: a letter P, M, D, C, T or R, optional blanks and digits; null when it is not one. */
export function parseSearch(text: string): { area: MapArea; index: number } | null {
  const m = /^([PMDCTR])\s*(\d+)$/.exec(text.trim().toUpperCase());
  return m ? { area: m[1] as MapArea, index: Number(m[2]) } : null;
}

/** The first address named in a ladder cell's text, or null. */
export function addressInCellText(text: string | undefined): { area: MapArea; index: number } | null {
  const m = /([PMDCTR])(\d+)/.exec((text ?? '').toUpperCase());
  return m ? { area: m[1] as MapArea, index: Number(m[2]) } : null;
}

export function recordAt(area: AreaUsage | undefined, index: number): UsedRecord | undefined {
  return area?.used.find((r) => r.index === index);
}

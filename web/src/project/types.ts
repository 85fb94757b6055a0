// The project record as the native side exchanges it (open_project and
// save_project). Sections the interface does not edit yet are carried
// through unchanged.

export type CellKind =
  | 'None' | 'LineH' | 'LineV' | 'ContactA' | 'ContactB' | 'RisingEdge' | 'FallingEdge'
  | 'OutCoil' | 'SetCoil' | 'ResetCoil' | 'Reverse' | 'Func';

export interface LadderCell {
  row: number;
  col: number;
  type: CellKind;
  code?: string;
  pending?: string;
  link_to_below?: boolean;
}

export interface Ladder {
  name: string;
  cells: LadderCell[];
}

export type CodeLanguage = 'ino' | 'h' | 'cpp' | 'c';

export interface Code {
  name: string;
  language: CodeLanguage;
  content: string;
}

export interface ProjectMeta {
  name: string;
  format_version: number;
  created: string;
  modified: string;
  description?: string;
  saved_with?: string;
}

export interface ModuleCounts {
  x?: number;
  y?: number;
  f?: number;
  k?: number;
  pin_overrides?: unknown[];
}

export interface LadderDesignColorSet {
  grid?: string;
  cell_selected?: string;
  diagram?: string;
  text?: string;
  symbol?: string;
  monitor?: string;
}

export interface LadderDesignConfig {
  cell_width?: number | null;
  cell_height?: number | null;
  cell_cols?: number | null;
  text_size?: number | null;
  line_width?: number | null;
  colors?: { dark?: LadderDesignColorSet | null; light?: LadderDesignColorSet | null } | null;
}

export interface Symbol {
  address: string;
  name: string;
  comment?: string;
}

export interface MemoryWrite {
  address: string;
  value?: string;
}

export interface EmbeddedFile {
  path: string;
  content?: string;
  content_base64?: string;
}

export interface EmbeddedLibrary {
  name: string;
  files: EmbeddedFile[];
}

export interface Project {
  project: ProjectMeta;
  board: { target: string };
  memory: Record<string, number | undefined>;
  comm?: Record<string, unknown>;
  monitoring: { enabled: boolean; period_ms?: number; port?: string };
  retain?: unknown;
  serial_buffers?: Record<string, number>;
  timer?: { t_tick_ms: number; ta_tick_ms: number };
  code: Code[];
  ladders: Ladder[];
  ladder_design?: LadderDesignConfig | null;
  symbols?: Symbol[];
  memory_writes?: MemoryWrite[];
  libraries?: EmbeddedLibrary[];
  modules?: ModuleCounts;
  modules_memory?: Record<string, ModuleCounts>;
  pin_overrides?: unknown[];
  board_pins?: unknown;
  [section: string]: unknown;
}

export interface Vk2 {
  path?: string;
  project: Project;
}

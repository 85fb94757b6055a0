// The interface's board data: the board list, each board's pins and facts,
// and the unsigned-word addresses of a project context, loaded through the
// native commands and cached for as long as the page lives.
//
// Interface (everything else in this folder builds on it):
//   useBoardListStore   boards, status, error; loadBoards() loads once
//                       (a failed load is tried again by the next call).
//   useBoardDataStore   pins[pinKey], facts[boardId], unsignedWords[contextKey]
//                       each an Entry {status, value?, error?};
//                       loadBoardPins(boardId, overrides?)   overrides default
//                                                           to the project's
//                       loadBoardMeta(boardId)
//                       loadUnsignedWordAddresses(context)
//                       invalidateBoard(boardId)   forgets its pins (every
//                                                 override variant) and facts
//                       setActivePinContext(context)  records it and loads its
//                                                    pins and unsigned words
//                                                    (the ladder editor keeps
//                                                    it on the open project)
//   pinKey(boardId, overrides), contextKey(context), projectContext(project)
//   boardPinsOf(boardId, overrides?)   the loaded entry for a key, if any
//   activePins(state)                  the active context's pins once loaded
//   loadedFacts(state, boardId)        a board's facts once loaded
//   unsignedWordSet(state)             the set for the active context; the
//                                      same object while its list is unchanged
// A load already running for a key is not started again; its answer lands
// under the key computed when it started. A key that failed stays failed
// until invalidateBoard forgets it (unsigned words: until the context changes). Answers are read defensively:
// fields of the wrong type are dropped or defaulted, never thrown on.
import { create } from 'zustand';
import * as native from '../native/commands';
import { errorText } from '../native/errors';
import { useProjectStore, type PinOverride } from '../project/projectStore';
import type { ModuleCounts, Project } from '../project/types';

export type LoadStatus = 'idle' | 'loading' | 'loaded' | 'error';

export interface Entry<T> {
  status: LoadStatus;
  value?: T;
  error?: string;
}

export interface SerialRxMenu {
  channel: number;
  menu: string;
  sizes: number[];
}

export interface BoardListEntry {
  id: string;
  display_name: string;
  category: string;
  serial_rx_menus: SerialRxMenu[];
}

export interface BoardPin {
  ldindex: string;
  name: string;
  arduino_pin: string;
  stable_key: string;
  direction: string;
  kind: string;
  description: string;
  description_en?: string;
  description_ja?: string;
  usepin: boolean;
  scale_max?: number;
  sensor?: string;
  range_celsius?: [number, number];
  pwm_max_freq?: number;
}

export interface BoardFacts {
  chip: string;
  ram_size: number | null;
  memory_defaults: Record<string, number>;
  fqbn: string;
  serial_channels: { id: string; name: string }[];
  serial_rx_menus: SerialRxMenu[];
}

/** The project facts the pin tables and unsigned words depend on. */
export interface PinContext {
  boardId: string;
  modules?: ModuleCounts;
  pinOverrides: PinOverride[];
  memory: unknown;
}

// ------------------------------------------------------------ answers

type Rec = Record<string, unknown>;
const rec = (v: unknown): Rec => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {});
const str = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

function readMenus(v: unknown): SerialRxMenu[] {
  if (!Array.isArray(v)) return [];
  return v.map(rec).filter((m) => num(m.channel) !== undefined).map((m) => ({
    channel: num(m.channel) as number,
    menu: str(m.menu),
    sizes: Array.isArray(m.sizes) ? m.sizes.filter((s): s is number => typeof s === 'number') : [],
  }));
}

export function readBoardList(answer: unknown): BoardListEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(rec).filter((b) => typeof b.id === 'string' && b.id !== '').map((b) => ({
    id: b.id as string,
    display_name: str(b.display_name, b.id as string),
    category: str(b.category),
    serial_rx_menus: readMenus(b.serial_rx_menus),
  }));
}

export function readPins(answer: unknown): BoardPin[] {
  if (!Array.isArray(answer)) return [];
  return answer.map(rec).map((p) => {
    const arduino = str(p.arduino_pin, num(p.arduino_pin) !== undefined ? String(p.arduino_pin) : '');
    const pin: BoardPin = {
      ldindex: str(p.ldindex),
      name: str(p.name),
      arduino_pin: arduino,
      stable_key: str(p.stable_key, arduino),
      direction: str(p.direction),
      kind: str(p.kind),
      description: str(p.description),
      usepin: p.usepin !== false,
    };
    if (typeof p.description_en === 'string') pin.description_en = p.description_en;
    if (typeof p.description_ja === 'string') pin.description_ja = p.description_ja;
    if (num(p.scale_max) !== undefined) pin.scale_max = p.scale_max as number;
    if (typeof p.sensor === 'string') pin.sensor = p.sensor;
    if (Array.isArray(p.range_celsius) && p.range_celsius.length === 2 && p.range_celsius.every((n) => num(n) !== undefined)) {
      pin.range_celsius = [p.range_celsius[0], p.range_celsius[1]];
    }
    if (num(p.pwm_max_freq) !== undefined) pin.pwm_max_freq = p.pwm_max_freq as number;
    return pin;
  });
}

export function readFacts(answer: unknown): BoardFacts {
  const a = rec(answer);
  const defaults: Record<string, number> = {};
  for (const [k, v] of Object.entries(rec(a.memory_defaults))) if (num(v) !== undefined) defaults[k] = v as number;
  const channels = Array.isArray(a.serial_channels) ? a.serial_channels.map(rec).filter((c) => typeof c.id === 'string') : [];
  return {
    chip: str(a.chip),
    ram_size: num(a.ram_size) ?? null,
    memory_defaults: defaults,
    fqbn: str(a.fqbn),
    serial_channels: channels.map((c) => ({ id: c.id as string, name: str(c.name, c.id as string) })),
    serial_rx_menus: readMenus(a.serial_rx_menus),
  };
}

// -------------------------------------------------------------- keys

/** The cache key of a board's pins with a list of overrides. */
export function pinKey(boardId: string, overrides?: readonly unknown[]): string {
  return JSON.stringify([boardId, overrides ?? []]);
}

/** Only the four counts, or null when there is no module record. */
function countsOnly(modules: ModuleCounts | undefined): ModuleCounts | null {
  if (!modules) return null;
  const out: ModuleCounts = {};
  for (const k of ['x', 'y', 'f', 'k'] as const) if (modules[k] !== undefined) out[k] = modules[k];
  return out;
}

export function contextKey(context: PinContext): string {
  return JSON.stringify([context.boardId, countsOnly(context.modules), context.pinOverrides, context.memory]);
}

/** The context of a project, as the ladder editor and the value-write dialogs use it. */
export function projectContext(project: Project): PinContext {
  return {
    boardId: project.board.target,
    modules: countsOnly(project.modules) ?? undefined,
    pinOverrides: (project.pin_overrides ?? []) as PinOverride[],
    memory: project.memory,
  };
}

// ------------------------------------------------------------- stores

interface BoardListState {
  boards: BoardListEntry[];
  status: LoadStatus;
  error: string | null;
  loadBoards(): Promise<void>;
}

let boardListLoad: Promise<void> | null = null;

export const useBoardListStore = create<BoardListState>((set, get) => ({
  boards: [],
  status: 'idle',
  error: null,
  loadBoards() {
    const { status } = get();
    if (status === 'loaded') return Promise.resolve();
    if (status === 'loading' && boardListLoad) return boardListLoad;
    set({ status: 'loading', error: null });
    boardListLoad = native.listBoards().then(
      (answer) => set({ boards: readBoardList(answer), status: 'loaded', error: null }),
      (e) => set({ status: 'error', error: errorText(e) }),
    ).finally(() => { boardListLoad = null; });
    return boardListLoad;
  },
}));

interface BoardDataState {
  pins: Record<string, Entry<BoardPin[]>>;
  facts: Record<string, Entry<BoardFacts>>;
  unsignedWords: Record<string, Entry<string[]>>;
  activePinContext: { boardId: string; key: string; pinKey: string } | null;
  loadBoardPins(boardId: string, pinOverrides?: readonly unknown[]): Promise<void>;
  loadBoardMeta(boardId: string): Promise<void>;
  loadUnsignedWordAddresses(context: PinContext): Promise<void>;
  invalidateBoard(boardId: string): void;
  setActivePinContext(context: PinContext): Promise<void>;
}

type Cache = 'pins' | 'facts' | 'unsignedWords';
const running: Record<Cache, Map<string, Promise<void>>> = { pins: new Map(), facts: new Map(), unsignedWords: new Map() };

export const useBoardDataStore = create<BoardDataState>((set, get) => {
  /** Loads `key` of `cache` unless it is loading, loaded or failed (a
   * failed key stays failed until it is forgotten); the answer lands under
   * that key. A key forgotten meanwhile does not come back from an answer
   * of the old load. */
  function load<T>(cache: Cache, key: string, fetch: () => Promise<T>): Promise<void> {
    const entry = (get()[cache] as Record<string, Entry<unknown>>)[key];
    const inFlight = running[cache].get(key);
    if (entry?.status === 'loaded' || entry?.status === 'error') return Promise.resolve();
    if (entry?.status === 'loading' && inFlight) return inFlight;
    const put = (next: Entry<unknown> | null, onlyIf?: Promise<void>) => set((s) => {
      if (onlyIf && running[cache].get(key) !== onlyIf) return {};
      const table = { ...(s[cache] as Record<string, Entry<unknown>>) };
      if (next) table[key] = next;
      else delete table[key];
      return { [cache]: table } as Partial<BoardDataState>;
    });
    put({ status: 'loading' });
    const job: Promise<void> = fetch().then(
      (value) => put({ status: 'loaded', value }, job),
      (e) => put({ status: 'error', error: errorText(e) }, job),
    ).finally(() => { if (running[cache].get(key) === job) running[cache].delete(key); });
    running[cache].set(key, job);
    return job;
  }

  return {
    pins: {},
    facts: {},
    unsignedWords: {},
    activePinContext: null,

    loadBoardPins(boardId, pinOverrides) {
      const overrides = pinOverrides ?? useProjectStore.getState().vk2.project.pin_overrides ?? [];
      return load('pins', pinKey(boardId, overrides), async () => readPins(await native.getBoardPins(boardId, [...overrides])));
    },

    loadBoardMeta(boardId) {
      return load('facts', boardId, async () => readFacts(await native.getBoardMeta(boardId)));
    },

    loadUnsignedWordAddresses(context) {
      return load('unsignedWords', contextKey(context), async () => {
        const answer = await native.getUnsignedWordAddresses(
          context.boardId, countsOnly(context.modules) ?? {}, context.pinOverrides, context.memory);
        return Array.isArray(answer) ? answer.filter((a): a is string => typeof a === 'string') : [];
      });
    },

    invalidateBoard(boardId) {
      const ofBoard = (key: string) => {
        try {
          const parsed: unknown = JSON.parse(key);
          return Array.isArray(parsed) && parsed[0] === boardId;
        } catch {
          return false;
        }
      };
      for (const key of [...running.pins.keys()]) if (ofBoard(key)) running.pins.delete(key);
      running.facts.delete(boardId);
      set((s) => {
        const pins = Object.fromEntries(Object.entries(s.pins).filter(([key]) => !ofBoard(key)));
        const facts = { ...s.facts };
        delete facts[boardId];
        return { pins, facts };
      });
    },

    async setActivePinContext(context) {
      set({ activePinContext: { boardId: context.boardId, key: contextKey(context), pinKey: pinKey(context.boardId, context.pinOverrides) } });
      await Promise.all([
        get().loadBoardPins(context.boardId, context.pinOverrides),
        get().loadUnsignedWordAddresses(context),
      ]);
    },
  };
});

/** The loaded pins entry of a board with the given overrides (the project's when absent). */
export function boardPinsOf(boardId: string, overrides?: readonly unknown[]): Entry<BoardPin[]> | undefined {
  const list = overrides ?? useProjectStore.getState().vk2.project.pin_overrides ?? [];
  return useBoardDataStore.getState().pins[pinKey(boardId, list)];
}

/** The pins of the active context; undefined while loading, after a failure or without a context. */
export function activePins(state: Pick<BoardDataState, 'activePinContext' | 'pins'>): BoardPin[] | undefined {
  const active = state.activePinContext;
  return active ? state.pins[active.pinKey]?.value : undefined;
}

/** A board's facts; undefined until they are loaded (readers fall back). */
export function loadedFacts(state: Pick<BoardDataState, 'facts'>, boardId: string): BoardFacts | undefined {
  return state.facts[boardId]?.value;
}

const EMPTY: ReadonlySet<string> = new Set();
const sets = new WeakMap<string[], ReadonlySet<string>>();

/** The unsigned-word addresses of the active context as a set; empty when
 * there is none or it is not loaded. */
export function unsignedWordSet(state: Pick<BoardDataState, 'activePinContext' | 'unsignedWords'>): ReadonlySet<string> {
  const active = state.activePinContext;
  const list = active ? state.unsignedWords[active.key]?.value : undefined;
  if (!list) return EMPTY;
  let out = sets.get(list);
  if (!out) {
    out = new Set(list);
    sets.set(list, out);
  }
  return out;
}

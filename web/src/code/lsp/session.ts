// One language-server run at a time: start (shadow sketch, server,
// handshake, generated headers), stop, header resync, and the restart
// policy after the server exits by itself. Every native call, the client,
// the editor side and the timers come in through `SessionDeps`, so that
// the policy runs the same against fakes in the tests.
import type { Project } from '../../project/types';
import type { ProblemItem, Severity } from '../../build/problemsStore';
import type { Diagnostic, Location, LspClient } from './client';
import { withBuildVerdicts } from './buildVerdicts';
import { visibleSurface } from './surface';
import { codeTabUri } from './registry';
import { notesInTabs, uriPath } from './notePlaces';

export const RESTART_DELAYS_MS = [1000, 2000, 4000] as const;
export const STABLE_RUN_MS = 30_000;
export const COMPLETION_LIMIT_MS = 800;

export interface StartParams {
  mainName: string;
  mainContent: string;
  mainModelUri: string;
  inos: Array<{ name: string; modelUri: string }>;
  project: Project;
  boardId: string;
}

export interface SketchReply {
  root_uri: string;
  doc_uri: string;
  inos: Array<{ name: string; doc_uri: string }>;
  /** The build's warnings on library names that hide memory cells, at the tab's include line (1-based). */
  warnings?: Array<{ tab: string; line: number; message: string }>;
}

export interface HeaderPayload {
  uri: string;
  content: string;
}

export interface ClientRequest {
  /** Whether an editor document belongs to the shadow sketch (only those go to the server). */
  serves(uri: string): boolean;
  /** The order in which the build reads the tabs: the main tab, then the others by file name. */
  openOrder(uri: string): number;
  rootUri: string;
  workspaceName: string;
  toServer(uri: string): string;
  fromServer(uri: string): string;
  /** Takes the server's diagnostics of a document; answers those that the
   * editor marks. */
  onDiagnostics(uri: string, diagnostics: Diagnostic[]): Diagnostic[];
}

export type ClientLike = Pick<LspClient, 'start' | 'stop' | 'notify' | 'reopen' | 'completion' | 'definition'>;

export interface SessionDeps {
  prepareSketch(name: string, content: string, project: Project): Promise<unknown>;
  startServer(boardId: string): Promise<unknown>;
  stopServer(): Promise<unknown>;
  headerPayloads(name: string, project: Project): Promise<unknown>;
  readScopedFile(uri: string): Promise<string>;
  createClient(request: ClientRequest): ClientLike;
  setForUri(uri: string, label: string, items: ProblemItem[]): void;
  clearLspGroups(): void;
  /** The warnings the editor marks on the code tabs' lines, by tab name (an empty map takes them away). */
  setTabMarkers(byTab: Map<string, ProblemItem[]>): void;
  /** The lines a code tab hides above its text now (its editor's include block); none when not given. */
  hiddenLines?(tab: string): number;
  giveUp(): void;
  editor: {
    withdrawFallback(): void;
    renewFallback(): void;
    clearRecentLabels(): void;
    /** The editor's current text and version of a model, or null. */
    model(uri: string): { version: number; text: string } | null;
    /** Registers the definition opener; the answer withdraws it. */
    registerOpener(open: (uri: string, line: number, column: number) => Promise<boolean>): () => void;
    openHeader(uri: string, content: string, label: string): void;
    /** The name of the code tab being shown, or null. */
    shownTabName(): string | null;
    /** Makes the named code tab active and reveals the position there; false when the tab is gone. */
    revealInTab(name: string, modelUri: string, line: number, column: number): boolean;
  };
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

interface Maps {
  toDoc: Map<string, string>;
  toModel: Map<string, string>;
  nameOf: Map<string, string>;
  inoModels: Set<string>;
  /** The shadow sketch's file of every code tab → the tab's name. */
  tabOfFile: Map<string, string>;
  /** The `.ino` tabs' files (as `fileKey`) → their place in the build's order. The
   * client opens these from the editors; the session never sends them itself. */
  inoDocs: Map<string, number>;
  /** The file name of every code tab in the shadow sketch's folder → the tab's name, and that folder's path. */
  noteFiles: Map<string, string>;
  folder: string;
}

const EXTENSIONS: Record<string, string> = { ino: 'ino', h: 'h', cpp: 'cpp', c: 'c' };

/** A file URI compared as its path reads (the server may escape what the sketch's URIs do not). */
function fileKey(uri: string): string {
  try {
    return decodeURIComponent(uri);
  } catch {
    return uri;
  }
}

/** A line that includes the shared declarations header. */
const SHARED_INCLUDE = /^\s*#\s*include\s*"ino_shared\.h"/;

const SEVERITY: Record<number, Severity> = { 1: 'error', 2: 'warning', 3: 'info', 4: 'hint' };

/** A server diagnostic as a problem item (protocol severities 1 to 4). */
export function problemItem(d: Diagnostic): ProblemItem {
  const item: ProblemItem = {
    severity: SEVERITY[d.severity ?? 1] ?? 'error',
    message: d.message,
    line: d.range.start.line,
    character: d.range.start.character,
  };
  if (d.source) item.source = d.source;
  if (d.code !== undefined && d.code !== null) item.code = String(typeof d.code === 'object' ? d.code.value : d.code);
  return item;
}

/** The visible surface of the texts met last (every edit of a tab asks
 * for every tab's, and all but the edited one are as they were). */
const surfaces = new Map<string, string>();
const SURFACES_KEPT = 256;

function surfaceOf(text: string): string {
  let surface = surfaces.get(text);
  if (surface === undefined) {
    surface = visibleSurface(text);
    if (surfaces.size >= SURFACES_KEPT) surfaces.clear();
    surfaces.set(text, surface);
  }
  return surface;
}

/** What the tabs after each of the project's `.ino` tabs see of it, by name. */
function inoTexts(project: Project): Map<string, string> {
  return new Map(project.code.filter((c) => c.language === 'ino').map((c) => [c.name, surfaceOf(c.content)]));
}

function asSketchReply(v: unknown): SketchReply {
  const r = v as SketchReply;
  if (!r || typeof r.root_uri !== 'string' || typeof r.doc_uri !== 'string' || !Array.isArray(r.inos)) {
    throw new Error('lsp_prepare_sketch gave no sketch');
  }
  return r;
}

/** The reply's library warnings as problem items by tab name. */
export function libraryWarnings(reply: SketchReply): Map<string, ProblemItem[]> {
  const byTab = new Map<string, ProblemItem[]>();
  for (const w of Array.isArray(reply.warnings) ? reply.warnings : []) {
    if (typeof w?.tab !== 'string' || typeof w.message !== 'string' || !Number.isInteger(w.line) || w.line < 1) continue;
    const items = byTab.get(w.tab) ?? [];
    items.push({ severity: 'warning', message: w.message, line: w.line - 1, character: 0, source: 'velka', code: 'library-name-hides-memory' });
    byTab.set(w.tab, items);
  }
  return byTab;
}

function asPayloads(v: unknown): HeaderPayload[] {
  return Array.isArray(v) ? v.filter((p): p is HeaderPayload => typeof p?.uri === 'string' && typeof p?.content === 'string') : [];
}

/** The last path segment of a URI, before any query. */
export function uriLabel(uri: string): string {
  const path = uri.split('?')[0];
  return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1));
}

export class LspSession {
  private client: ClientLike | null = null;
  private maps: Maps | null = null;
  private mainModelUri: string | null = null;
  private mainName = '';
  private closeOpener: (() => void) | null = null;
  private seeded = new Set<string>();
  private sentHeaders = new Map<string, { content: string; version: number }>();
  private readonly files = new Map<string, { content: string; ctime: number; mtime: number }>();
  private queue: Promise<unknown> = Promise.resolve();
  private starting: Promise<void> | null = null;
  private firstMainDiagnostics = false;
  private restartCount = 0;
  private restartTimer: unknown = null;
  // Set from a stop that asked the server to quit until the next server has
  // started: the process ending then (which can come just before the host
  // is told to stop it, and be reported as an exit of its own) is not a
  // crash to restart after.
  private quitting = false;
  private stableTimer: unknown = null;
  private gaveUp = false;
  /** The library warnings of the running sketch, by tab name, listed with that tab's diagnostics. */
  private warnings = new Map<string, ProblemItem[]>();
  /** The server's last diagnostics of each problem group. */
  private lastDiagnostics = new Map<string, ProblemItem[]>();
  /** What the later tabs see of each `.ino` tab (`visibleSurface`), by name, as the shadow sketch last got it. */
  private written = new Map<string, string>();

  constructor(private readonly deps: SessionDeps) {}

  get currentClient(): ClientLike | null {
    return this.client;
  }

  /** Whether the running server knows this editor document (the `.ino` tabs). */
  serves(uri: string): boolean {
    return this.client !== null && !!this.maps?.toDoc.has(uri);
  }

  get restarts(): number {
    return this.restartCount;
  }

  /** Runs one operation after the previous one has settled, whatever its outcome. */
  private enqueue<T>(op: () => Promise<T>): Promise<T> {
    const next = this.queue.then(op, op);
    this.queue = next.catch(() => {});
    return next;
  }

  start(params: StartParams): Promise<void> {
    return this.enqueue(() => {
      this.starting = this.doStart(params);
      const done = this.starting;
      return done.finally(() => {
        if (this.starting === done) this.starting = null;
      });
    });
  }

  stop(): Promise<void> {
    return this.enqueue(() => this.doStop());
  }

  /** Whether what the tabs after an `.ino` tab see of it differs from what
   * the shadow sketch holds: they read the old text until a resync. An
   * edit inside a function's body leaves it as it was. */
  inoTabsChanged(project: Project): boolean {
    if (!this.client) return false;
    const now = inoTexts(project);
    return now.size !== this.written.size || [...now].some(([name, text]) => this.written.get(name) !== text);
  }

  resync(name: string, project: Project): Promise<void> {
    return this.enqueue(() => this.doResync(name, project));
  }

  private async doStart(p: StartParams): Promise<void> {
    if (this.client) await this.doStop();
    const d = this.deps;
    try {
      const reply = asSketchReply(await d.prepareSketch(p.mainName, p.mainContent, p.project));
      await d.startServer(p.boardId);
      this.quitting = false;
      this.maps = this.buildMaps(p, reply);
      this.seeded = new Set();
      this.mainModelUri = p.mainModelUri;
      this.mainName = p.mainName;
      this.firstMainDiagnostics = false;
      const maps = this.maps;
      const client = d.createClient({
        serves: (uri) => maps.toDoc.has(uri),
        openOrder: (uri) => maps.inoDocs.get(fileKey(maps.toDoc.get(uri) ?? uri)) ?? maps.inoDocs.size,
        rootUri: reply.root_uri,
        workspaceName: p.mainName,
        toServer: (uri) => maps.toDoc.get(uri) ?? uri,
        fromServer: (uri) => maps.toModel.get(uri) ?? uri,
        onDiagnostics: (uri, list) => this.diagnostics(client, uri, list),
      });
      this.client = client;
      this.written = inoTexts(p.project);
      this.lastDiagnostics = new Map();
      this.warnings = libraryWarnings(reply);
      for (const tab of this.warnings.keys()) this.showGroup(this.groupOf(tab), tab);
      d.setTabMarkers(this.warnings);
      await client.start();
      this.sentHeaders = new Map();
      for (const h of this.headersOnly(asPayloads(await d.headerPayloads(p.mainName, p.project)), maps)) {
        await client.notify('textDocument/didOpen', { textDocument: { uri: h.uri, languageId: 'cpp', version: 1, text: h.content } });
        this.sentHeaders.set(h.uri, { content: h.content, version: 1 });
      }
      this.closeOpener = d.editor.registerOpener((uri, line, column) => this.openDefinition(uri, line, column));
      this.clearRestartTimer();
      this.armStableTimer();
    } catch (e) {
      this.forget();
      d.clearLspGroups();
      await d.stopServer().catch(() => {});
      throw e;
    }
  }

  private async doStop(): Promise<void> {
    this.clearRestartTimer();
    this.clearStableTimer();
    const client = this.client;
    if (client) this.quitting = true;
    this.forget();
    this.deps.clearLspGroups();
    this.deps.editor.clearRecentLabels();
    if (client) await client.stop().catch(() => {});
    await this.deps.stopServer().catch(() => {});
  }

  private async doResync(name: string, project: Project): Promise<void> {
    const client = this.client;
    if (!client) return;
    const payloads = asPayloads(await this.deps.headerPayloads(name, project));
    if (this.client !== client || !this.maps) return;
    const mine = this.headersOnly(payloads, this.maps);
    this.seeded = new Set();
    // Only the headers whose text changed go again, each as one change of
    // the open document (no moment in which the server falls back to an
    // older copy), among themselves in any order, and all of them before
    // the main document, which then reads them afresh.
    const changed = mine.filter((h) => this.sentHeaders.get(h.uri)?.content !== h.content);
    await Promise.all(changed.map(async (h) => {
      const old = this.sentHeaders.get(h.uri);
      if (old) {
        const version = old.version + 1;
        await client.notify('textDocument/didChange', { textDocument: { uri: h.uri, version }, contentChanges: [{ text: h.content }] });
        this.sentHeaders.set(h.uri, { content: h.content, version });
      } else {
        await client.notify('textDocument/didOpen', { textDocument: { uri: h.uri, languageId: 'cpp', version: 1, text: h.content } });
        this.sentHeaders.set(h.uri, { content: h.content, version: 1 });
      }
    }));
    // The main document, the tab being shown, and every tab after the
    // first whose visible text the refresh has written anew (in the build's order),
    // or every tab when a header changed: they read those files afresh.
    const maps = this.maps;
    const shown = this.deps.editor.shownTabName();
    const shownUri = shown === null ? undefined : [...maps.toDoc.keys()].find((m) => maps.nameOf.get(m) === shown);
    const now = inoTexts(project);
    const placeOf = (model: string) => maps.inoDocs.get(fileKey(maps.toDoc.get(model) ?? '')) ?? Infinity;
    const models = [...maps.toDoc.keys()];
    const changedAt = Math.min(...models.filter((m) => {
      const name = maps.nameOf.get(m);
      return name !== undefined && this.written.get(name) !== now.get(name);
    }).map(placeOf));
    this.written = now;
    // A header that changed (the shared declarations: a prototype, a
    // directive) is read by every tab.
    const from = changed.length > 0 ? -Infinity : changedAt;
    const later = models.filter((m) => placeOf(m) > from).sort((a, b) => placeOf(a) - placeOf(b));
    for (const uri of new Set([this.mainModelUri, shownUri, ...later])) {
      const model = uri ? this.deps.editor.model(uri) : null;
      if (!uri || !model) continue;
      client.reopen({ uri, version: model.version, text: () => model.text });
    }
  }

  /** The server process ended by itself (`lsp:exit`). */
  handleExit(restart: () => void): void {
    if (this.quitting) return;
    this.forget();
    this.deps.clearLspGroups();
    this.deps.editor.clearRecentLabels();
    this.deps.editor.renewFallback();
    void this.deps.stopServer().catch(() => {});
    this.clearStableTimer();
    if (this.restartTimer !== null) return;
    if (this.restartCount >= RESTART_DELAYS_MS.length) {
      if (!this.gaveUp) {
        this.gaveUp = true;
        this.deps.giveUp();
      }
      return;
    }
    const delay = RESTART_DELAYS_MS[this.restartCount];
    this.restartTimer = this.deps.setTimeout(() => {
      this.restartTimer = null;
      this.restartCount += 1;
      restart();
    }, delay);
  }

  /** Keeps only the definition targets the editor can show. */
  async filterDefinitions(locations: Location[]): Promise<Location[]> {
    const kept: Location[] = [];
    for (const l of locations) {
      if (this.maps?.inoModels.has(l.uri) || this.seeded.has(l.uri)) {
        kept.push(l);
        continue;
      }
      try {
        this.store(l.uri, await this.deps.readScopedFile(l.uri));
        this.seeded.add(l.uri);
        kept.push(l);
      } catch {
        // Outside the folders the studio may read: dropped.
      }
    }
    return kept;
  }

  /** The definition opener: outside files go to the header viewer, another
   * `.ino` tab becomes active at the target; the rest stays with the editor. */
  async openDefinition(uri: string, line: number, column: number): Promise<boolean> {
    const maps = this.maps;
    const internal = !!maps && (maps.toDoc.has(uri) || maps.toModel.has(uri));
    if (!internal) {
      try {
        const content = await this.deps.readScopedFile(uri);
        this.store(uri, content);
        this.deps.editor.openHeader(uri, content, uriLabel(uri));
      } catch {
        // Unreadable: nothing to show.
      }
      return true;
    }
    const name = maps.nameOf.get(uri);
    if (name === undefined || name === this.deps.editor.shownTabName()) return false;
    const modelUri = [...maps.toDoc.keys()].find((m) => maps.nameOf.get(m) === name);
    if (!modelUri) return false;
    return this.deps.editor.revealInTab(name, modelUri, Math.max(0, line - 1), Math.max(0, column - 1));
  }

  /** A file read for a definition: stored again keeps its first time. */
  fileContent(uri: string): string | undefined {
    return this.files.get(uri)?.content;
  }

  private store(uri: string, content: string): void {
    const now = Date.now();
    const old = this.files.get(uri);
    this.files.set(uri, { content, ctime: old?.ctime ?? now, mtime: now });
  }

  private diagnostics(client: ClientLike, uri: string, list: Diagnostic[]): Diagnostic[] {
    if (this.client !== client) return [];
    if (uri === this.mainModelUri && !this.firstMainDiagnostics) {
      this.firstMainDiagnostics = true;
      this.deps.editor.withdrawFallback();
    }
    // Every diagnostic of a code tab is listed under the tab's name; a tab
    // whose editor the server does not know is revealed by that name.
    const maps = this.maps;
    const editorTab = uri === this.mainModelUri ? this.mainName : maps?.nameOf.get(uri);
    const fileTab = editorTab === undefined ? maps?.tabOfFile.get(fileKey(uri)) : undefined;
    // A document that is no code tab (a generated header, a library's
    // file) has no row: what goes wrong there is told on the tab's line
    // that leads to it.
    if (editorTab === undefined && fileTab === undefined) return list;
    const kept = this.ownDiagnostics(uri, withBuildVerdicts(list)).map((d) => (maps ? this.withTabPlaces(d, maps) : d));
    const key = fileTab !== undefined ? codeTabUri(fileTab) : uri;
    this.lastDiagnostics.set(key, kept.map(problemItem));
    this.showGroup(key, fileTab ?? editorTab!);
    return kept;
  }

  /** The diagnostics that belong to the tab: a problem inside the shared
   * declarations header, reported on the tab's include of it, comes from a
   * directive of another tab, which tells it on its own line. */
  private ownDiagnostics(uri: string, list: Diagnostic[]): Diagnostic[] {
    const text = this.deps.editor.model(uri)?.text;
    if (text === undefined) return list;
    const lines = text.split(/\r\n|\r|\n/);
    return list.filter((d) => !(d.message.startsWith('In included file')
      && SHARED_INCLUDE.test(lines[d.range.start.line] ?? '')));
  }

  /** The diagnostic with the places of its notes named by the tabs, as the user sees them. */
  private withTabPlaces(d: Diagnostic, maps: Maps): Diagnostic {
    const message = notesInTabs(d.message, maps.noteFiles, maps.folder, (tab) => this.deps.hiddenLines?.(tab) ?? 0);
    return message === d.message ? d : { ...d, message };
  }

  /** A tab's problem group: the server's last diagnostics, then the library warnings on the tab. */
  private showGroup(key: string, label: string): void {
    this.deps.setForUri(key, label, [...(this.lastDiagnostics.get(key) ?? []), ...(this.warnings.get(label) ?? [])]);
  }

  /** The group key under which a tab's diagnostics arrive: its editor's model, or the tab's own URI. */
  private groupOf(tab: string): string {
    if (tab === this.mainName && this.mainModelUri) return this.mainModelUri;
    const maps = this.maps;
    const model = maps ? [...maps.toDoc.keys()].find((m) => maps.nameOf.get(m) === tab) : undefined;
    return model ?? codeTabUri(tab);
  }

  /** The generated headers of a payload list: the `.ino` tabs' files in it
   * are the editors' documents, opened once by the client with the
   * editor's versions (a second open of an open document would be a
   * protocol fault, and two version counters for one document). */
  private headersOnly(payloads: HeaderPayload[], maps: Maps): HeaderPayload[] {
    return payloads.filter((h) => !maps.inoDocs.has(fileKey(h.uri)));
  }

  private buildMaps(p: StartParams, reply: SketchReply): Maps {
    const maps: Maps = {
      toDoc: new Map(), toModel: new Map(), nameOf: new Map(), inoModels: new Set(), tabOfFile: new Map(), inoDocs: new Map(),
      noteFiles: new Map(), folder: uriPath(reply.root_uri),
    };
    reply.inos.forEach((i, place) => { if (!maps.inoDocs.has(fileKey(i.doc_uri))) maps.inoDocs.set(fileKey(i.doc_uri), place); });
    const docs = new Map(reply.inos.map((i) => [i.name, i.doc_uri]));
    const root = reply.root_uri.replace(/\/+$/, '');
    for (const tab of p.project.code) {
      const ext = EXTENSIONS[tab.language];
      if (ext === undefined) continue;
      maps.tabOfFile.set(fileKey(`${root}/${tab.name}.${ext}`), tab.name);
      maps.noteFiles.set(`${tab.name}.${ext}`, tab.name);
    }
    for (const ino of p.inos) {
      const doc = docs.get(ino.name) ?? docs.get(ino.name.replace(/\.ino$/, ''));
      if (doc === undefined) continue;
      maps.toDoc.set(ino.modelUri, doc);
      maps.toModel.set(doc, ino.modelUri);
      maps.nameOf.set(ino.modelUri, ino.name);
      maps.nameOf.set(doc, ino.name);
      maps.inoModels.add(ino.modelUri);
    }
    return maps;
  }

  private forget(): void {
    this.client = null;
    this.warnings = new Map();
    this.lastDiagnostics = new Map();
    this.maps = null;
    this.mainModelUri = null;
    this.closeOpener?.();
    this.closeOpener = null;
  }

  private clearRestartTimer(): void {
    if (this.restartTimer !== null) this.deps.clearTimeout(this.restartTimer);
    this.restartTimer = null;
  }

  private clearStableTimer(): void {
    if (this.stableTimer !== null) this.deps.clearTimeout(this.stableTimer);
    this.stableTimer = null;
  }

  private armStableTimer(): void {
    this.clearStableTimer();
    this.stableTimer = this.deps.setTimeout(() => {
      this.stableTimer = null;
      this.restartCount = 0;
      this.gaveUp = false;
    }, STABLE_RUN_MS);
  }
}

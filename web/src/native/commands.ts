// The command client: one function per native command the main page uses,
// the file pickers, the native events and the window and clipboard
// operations. It keeps no state; every other module calls these instead
// of invoking a command by name.
import { inDesktopWindow, invoke, listen } from './bridge';

export { inDesktopWindow };
import { saveErrorText } from './errors';
import { currentLanguage, t } from '../i18n/catalogue';
import type { EmbeddedLibrary, MemoryWrite, ModuleCounts, Project, Symbol as ProjectSymbol, LadderDesignConfig } from '../project/types';

type Args = Record<string, unknown>;

/** Leaves out the keys whose value is undefined: optional arguments are
 * never sent as null unless the caller passes null on purpose. */
export function compact(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

// ---------------------------------------------------------------- pickers

export interface DialogFilter {
  name: string;
  extensions: string[];
}

const projectFilters = (): DialogFilter[] => [
  { name: 'VELKA project', extensions: ['vk2'] },
  { name: 'All files', extensions: ['*'] },
];
const symbolFilters: DialogFilter[] = [
  { name: 'Excel', extensions: ['xlsx'] },
  { name: 'CSV', extensions: ['csv'] },
];
const csvFilters: DialogFilter[] = [{ name: 'CSV', extensions: ['csv'] }];

async function openDialog(options: Args): Promise<unknown> {
  return invoke('plugin:dialog|open', compact(options));
}

/** An open picker for one file or one folder: anything but one path is a cancel. */
async function pickOne(options: Args): Promise<string | null> {
  const answer = await openDialog({ ...options, multiple: false });
  return typeof answer === 'string' ? answer : null;
}

async function pickSave(options: Args): Promise<string | null> {
  const answer = await invoke('plugin:dialog|save', compact(options));
  return typeof answer === 'string' ? answer : null;
}

export const pickers = {
  openProject: () => pickOne({ title: t('dialogs:fileDialog.openProject'), directory: false, filters: projectFilters() }),
  saveProjectAs: (defaultPath?: string) =>
    pickSave({ title: t('dialogs:fileDialog.saveProjectAs'), defaultPath, filters: projectFilters() }),
  exportSymbols: (defaultPath?: string) =>
    pickSave({ title: t('dialogs:fileDialog.exportSymbols'), defaultPath, filters: symbolFilters }),
  importSymbols: () => pickOne({ title: t('dialogs:fileDialog.importSymbols'), filters: symbolFilters }),
  exportMemoryWrites: (defaultPath?: string) =>
    pickSave({ title: t('dialogs:fileDialog.exportMemoryWrites'), defaultPath, filters: csvFilters }),
  importMemoryWrites: () => pickOne({ title: t('dialogs:fileDialog.importMemoryWrites'), filters: csvFilters }),
  uploaderFolder: (defaultPath?: string) =>
    pickOne({ title: t('dialogs:createUploader.pickFolderTitle'), directory: true, defaultPath }),
  libraryFolderToImport: () => pickOne({ title: t('dialogs:fileDialog.importLibraryFolder'), directory: true }),
  libraryRootFolder: () => pickOne({ title: t('dialogs:fileDialog.selectLibraryFolder'), directory: true }),
  libraryFilesToImport: async (): Promise<string[] | null> => {
    const answer = await openDialog({
      title: t('dialogs:fileDialog.importLibraryFiles'),
      multiple: true,
      filters: [{ name: t('dialogs:fileDialog.libraryFileFilter'), extensions: ['zip', 'h', 'hpp', 'c', 'cpp'] }],
    });
    if (typeof answer === 'string') return [answer];
    if (Array.isArray(answer) && answer.every((p) => typeof p === 'string')) return answer as string[];
    return null;
  },
};

// ------------------------------------------------------- project files

/** Opens a project: the picker first when no path is given. Nothing when
 * the picker was cancelled. */
export async function openProject(path?: string): Promise<{ path: string; project: Project } | null> {
  const chosen = path ?? (await pickers.openProject());
  if (chosen === null) return null;
  const project = await invoke<Project>('open_project', { path: chosen });
  return { path: chosen, project };
}

/** Saves; a rejection becomes an Error carrying the one save message. */
export async function saveProject(path: string, project: Project): Promise<void> {
  try {
    await invoke('save_project', { path, project });
  } catch (e) {
    throw new Error(saveErrorText(e));
  }
}

export const projectFileExists = (path: string) => invoke<boolean>('project_file_exists', { path });

export async function launchFilePath(): Promise<string | null> {
  try {
    const answer = await invoke<string | null>('launch_file_path');
    return typeof answer === 'string' ? answer : null;
  } catch {
    return null;
  }
}

/** The picker first unless a path is given; false when cancelled. */
export async function exportSymbols(symbols: ProjectSymbol[], path?: string): Promise<boolean> {
  const chosen = path ?? (await pickers.exportSymbols());
  if (chosen === null) return false;
  await invoke('export_symbols', { symbols, path: chosen });
  return true;
}

export async function importSymbols(path?: string): Promise<ProjectSymbol[] | null> {
  const chosen = path ?? (await pickers.importSymbols());
  if (chosen === null) return null;
  return invoke<ProjectSymbol[]>('import_symbols', { path: chosen });
}

export async function exportMemoryWrites(memoryWrites: MemoryWrite[], path?: string): Promise<boolean> {
  const chosen = path ?? (await pickers.exportMemoryWrites());
  if (chosen === null) return false;
  await invoke('export_memory_writes', { memoryWrites, path: chosen });
  return true;
}

export async function importMemoryWrites(path?: string): Promise<MemoryWrite[] | null> {
  const chosen = path ?? (await pickers.importMemoryWrites());
  if (chosen === null) return null;
  return invoke<MemoryWrite[]>('import_memory_writes', { path: chosen });
}

// ---------------------------------------------------------------- boards

export const listBoards = () => invoke<unknown[]>('list_boards');
export const getBoardPins = (boardId: string, pinOverrides?: unknown[]) =>
  invoke<unknown[]>('get_board_pins', compact({ boardId, pinOverrides }));
export const getBoardPinsDefault = (boardId: string) => invoke<unknown[]>('get_board_pins_default', { boardId });
export const getBoardMeta = (boardId: string) => invoke<unknown>('get_board_meta', { boardId });
export const getModulePins = (modules: ModuleCounts) => invoke<unknown[]>('get_module_pins', { modules });
export const getModulePinsDiagnostic = (modules: ModuleCounts) =>
  invoke<unknown>('get_module_pins_diagnostic', { modules });
export const getUnsignedWordAddresses = (boardId: string, modules: ModuleCounts, pinOverrides: unknown[], memory: unknown) =>
  invoke<string[]>('get_unsigned_word_addresses', { boardId, modules, pinOverrides, memory });

// -------------------------------------------------------------- settings

export interface AppSettings {
  language?: string;
  [key: string]: unknown;
}

export const getAppSettings = () => invoke<AppSettings>('get_app_settings');
export const setLibraryRoot = (root: string | null) => invoke<AppSettings>('set_library_root', { root });
export const setAppLanguage = (language: string) => invoke<AppSettings>('set_app_language', { language });
export const setDiagnosticsAutoSend = (enabled: boolean) =>
  invoke<AppSettings>('set_diagnostics_auto_send', { enabled });
export const markDiagnosticsNoticeSeen = () => invoke<AppSettings>('mark_diagnostics_notice_seen');
export const getDesignSettings = () => invoke<LadderDesignConfig | null>('get_design_settings');
export const saveDesignSettings = (settings: LadderDesignConfig) => invoke<null>('save_design_settings', { settings });

// --------------------------------------------------------- build and upload

export interface BuildFlags {
  boardsDir?: string;
  checkDuplicateCoils?: boolean;
  ladderEnabled?: boolean;
}

export const validateLadder = (
  project: Project,
  options: { boardId?: string; checkDuplicateCoils?: boolean; ladderEnabled?: boolean; language?: string } = {},
) => invoke<unknown[]>('validate_ladder', compact({ project, ...options, language: options.language ?? currentLanguage() }));
export const buildSketch = (project: Project, boardId: string, flags: BuildFlags = {}) =>
  invoke<unknown>('build_sketch', compact({ project, boardId, ...flags }));
export const uploadSketch = (project: Project, boardId: string, port: string, flags: BuildFlags & { verifyAfterUpload?: boolean } = {}) =>
  invoke<unknown>('upload_sketch', compact({ project, boardId, port, ...flags }));
export const resetProgram = (
  project: Project, boardId: string, port: string,
  options: { boardsDir?: string; eraseEeprom?: boolean; verifyAfterUpload?: boolean } = {},
) => invoke<unknown>('reset_program', compact({ project, boardId, port, ...options }));
export const cancelUpload = () => invoke<null>('cancel_upload');
export const uploaderOutputPath = (outDir: string, projectName: string) =>
  invoke<string>('uploader_output_path', { outDir, projectName });
export const createUploader = (
  project: Project, boardId: string, outDir: string,
  options: BuildFlags & { overwrite?: boolean; verifyAfterUpload?: boolean } = {},
) => invoke<unknown>('create_uploader', compact({ project, boardId, outDir, ...options }));
export const listArduinoGlobals = (project: Project) => invoke<unknown>('list_arduino_globals', { project });
export const collectMemoryUsage = (project: Project, boardId: string) =>
  invoke<unknown>('collect_memory_usage', { project, boardId });
export async function planTimerTickChange(project: Project, timer: { t_tick_ms: number; ta_tick_ms: number }) {
  const plan = await invoke<{ memory_presets?: unknown[] } & Record<string, unknown>>('plan_timer_tick_change', {
    project, timer, language: currentLanguage(),
  });
  return { ...plan, memory_presets: plan.memory_presets ?? [] };
}

// ---------------------------------------------------------------- serial

export const listSerialPorts = () => invoke<unknown[]>('list_serial_ports');
export const serialOpen = (port: string, baud: number) => invoke<null>('serial_open', { port, baud });
export const serialClose = () => invoke<null>('serial_close');
export const serialWrite = (bytes: Uint8Array | number[]) =>
  invoke<null>('serial_write', { bytes: Array.from(bytes) });

export interface MemoryWriteRequest {
  address: string;
  value: string;
  boardId: string;
  modules: ModuleCounts;
  pinOverrides: unknown[];
  memory: unknown;
  fallbackPort: string | null;
  channelLabel: string;
  monitoringPeriodMs?: number;
}

export async function serialWriteMemory(request: MemoryWriteRequest): Promise<unknown> {
  const answer = await invoke<unknown>('serial_write_memory', compact({ ...request }));
  return answer === null ? { kind: 'unconfirmed' } : answer;
}

// -------------------------------------------------------------- libraries

export type ImportSource =
  | { kind: 'folder'; path: string }
  | { kind: 'files'; paths: string[]; name: string }
  | { kind: 'zip'; path: string };

export const libSearch = (query: string) => invoke<unknown[]>('lib_search', { query });
export const libList = () => invoke<unknown[]>('lib_list');
export const libInstall = (name: string) => invoke<unknown>('lib_install', { name });
export const libUninstall = (name: string) => invoke<unknown>('lib_uninstall', { name });
export const libUpdateIndex = () => invoke<unknown>('lib_update_index');
export const libOpenFolder = (path: string) => invoke<null>('lib_open_folder', { path });
export const libOpenLibrariesDir = () => invoke<null>('lib_open_libraries_dir');
export const platformOpenDir = () => invoke<null>('platform_open_dir');
export const libImport = (source: ImportSource, overwrite: boolean) => invoke<unknown>('lib_import', { source, overwrite });
export const libLooseFiles = () => invoke<string[]>('lib_loose_files');
export const libSyncChannels = (boardId: string) => invoke<unknown>('lib_sync_channels', { boardId });
export const libVendorOwned = () => invoke<string[]>('lib_vendor_owned');
// `libraries` is the project's list before the save: a library that cannot
// be read now keeps the files the project carried.
export const libCollectEmbed = (names: string[], libraries?: EmbeddedLibrary[]) =>
  invoke<EmbeddedLibrary[]>('lib_collect_embed', libraries ? { names, libraries } : { names });
export const libInstallEmbedded = (libraries: EmbeddedLibrary[]) =>
  invoke<{ installed: string[]; skipped: string[]; failed: string[] }>('lib_install_embedded', { libraries });

// --------------------------------------------------------- language server

export const lspStart = (boardId?: string) => invoke<null>('lsp_start', compact({ boardId }));
export const lspSend = (message: string) => invoke<null>('lsp_send', { message });
export const lspStop = () => invoke<null>('lsp_stop');
export const lspPrepareSketch = (name: string, content: string, project: Project) =>
  invoke<unknown>('lsp_prepare_sketch', { name, content, project, language: currentLanguage() });
export const lspHeaderPayloads = (name: string, project: Project) =>
  invoke<unknown[]>('lsp_header_payloads', { name, project });
export const lspReadScopedFile = (uri: string) => invoke<string>('lsp_read_scoped_file', { uri });
export const clearInstanceDirs = () => invoke<null>('clear_instance_dirs');

// ------------------------------------------------------------ diagnostics

export interface JsErrorPayload {
  message: string;
  kind: 'error' | 'unhandled_rejection';
  source?: string;
  stack?: string;
}

export const recordJsError = (payload: JsErrorPayload) => invoke<null>('record_js_error', { payload: compact({ ...payload }) });
export const submitBugReport = (payload: Args) => invoke<string>('submit_bug_report', { payload: compact(payload) });
export const submitImprovementRequest = (payload: Args) =>
  invoke<string>('submit_improvement_request', { payload: compact(payload) });
export const captureScreenshot = () => invoke<string>('capture_screenshot');
export const stageProjectSnapshot = (project: Project) => invoke<string>('stage_project_snapshot', { project });
export const clearSessionMarker = () => invoke<null>('clear_session_marker');
export const frontendReady = () => invoke<null>('frontend_ready');

// ----------------------------------------------------------------- events

export const onSerialData = (handler: (payload: { port: string; bytes: number[] }) => void) => listen('serial:data', handler);
export const onSerialError = (handler: (payload: { port: string; message: string }) => void) => listen('serial:error', handler);
export const onUploadOutput = (handler: (chunk: string) => void) => listen('upload:output', handler);
export const onUploadStage = (handler: (payload: { stage: string; percent?: number | null; maxSecs?: number | null }) => void) =>
  listen('upload:stage', handler);
export const onLadderMonitoring = (handler: (payload: { port: string; frame: unknown }) => void) =>
  listen('ladder:monitoring', handler);
export const onLspMessage = (handler: (message: string) => void) =>
  listen<{ message: string }>('lsp:message', (p) => handler(p.message));
export const onLspExit = (handler: (code: number) => void) => listen<{ code: number }>('lsp:exit', (p) => handler(p.code));

// ------------------------------------------------------ window, clipboard

export const appWindow = {
  minimize: () => invoke<null>('plugin:window|minimize'),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize'),
  close: () => invoke<null>('plugin:window|close'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  setTitle: (title: string) => invoke<null>('plugin:window|set_title', { title }),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  onResized: (handler: () => void): (() => void) => {
    const listener = () => handler();
    window.addEventListener('resize', listener);
    return () => window.removeEventListener('resize', listener);
  },
};

export async function writeClipboardText(text: string): Promise<boolean> {
  try {
    await invoke('plugin:clipboard|write_text', { text });
    return true;
  } catch {
    return false;
  }
}

/** The text selected last in any program (X11's and Wayland's primary
 * selection, what a middle click pastes); null where there is none or the
 * studio runs in a browser. */
export async function readPrimarySelection(): Promise<string | null> {
  try {
    const text = await invoke<unknown>('plugin:clipboard|read_text', { selection: 'primary' });
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

export async function readClipboardText(): Promise<string | null> {
  try {
    const text = await invoke<unknown>('plugin:clipboard|read_text');
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------- updater, process

/** An update the feed offers; `rid` names it in download and install. */
export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}
export type UpdateDownloadEvent =
  | { rid: number; event: 'Started'; data: { contentLength: number | null } }
  | { rid: number; event: 'Progress'; data: { chunkLength: number } }
  | { rid: number; event: 'Finished'; data: null };

export const updaterCheck = () => invoke<UpdateOffer | null>('plugin:updater|check');
export const updaterDownload = (rid: number) => invoke<null>('plugin:updater|download', { rid });
export const updaterInstall = (rid: number) => invoke<null>('plugin:updater|install', { rid });
export const onUpdaterDownload = (handler: (e: UpdateDownloadEvent) => void) => listen('updater:download', handler);
export const processRestart = () => invoke<null>('plugin:process|restart');

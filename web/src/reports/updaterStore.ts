// Self-update: where the flow stands, the update check and the download,
// install and restart flow through the updater and process plug-ins.
import { create } from 'zustand';
import * as native from '../native/commands';
import { useProjectStore } from '../project/projectStore';
import { notify } from '../services/toastStore';
import { t } from '../i18n/catalogue';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'downloading' | 'installing' | 'error';
export interface UpdateMeta {
  version: string;
  currentVersion: string;
  notes: string;
  /** Offered by the check at start, not asked for: its dialog leaves a
   * focus the user holds where it is. */
  unasked?: boolean;
}

interface UpdaterState {
  status: UpdaterStatus;
  meta: UpdateMeta | null;
  progress: number;
  received: number;
  total: number;
  startChecking(): void;
  setAvailable(meta: UpdateMeta): void;
  setUpToDate(): void;
  setDownloading(): void;
  setProgress(chunk: number, total: number): void;
  setInstalling(): void;
  setError(): void;
  dismiss(): void;
}

/** Percent of `total` received, whole and within 0..100; 0 without a total. */
export function progressOf(received: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((received / total) * 100)));
}

export const useUpdaterStore = create<UpdaterState>((set, get) => ({
  status: 'idle',
  meta: null,
  progress: 0,
  received: 0,
  total: 0,
  startChecking: () => set({ status: 'checking' }),
  setAvailable: (meta) => set({ status: 'available', meta }),
  setUpToDate: () => set({ status: 'upToDate' }),
  setDownloading: () => set({ status: 'downloading', received: 0, total: 0, progress: 0 }),
  setProgress: (chunk, total) => {
    const received = get().received + chunk;
    set({ received, total, progress: progressOf(received, total) });
  },
  setInstalling: () => set({ status: 'installing' }),
  setError: () => set({ status: 'error' }),
  dismiss: () => set({ status: 'idle' }),
}));

// The last update the updater offered; download and install name it.
let offered: native.UpdateOffer | null = null;
// The unsaved-changes question of Update Now is open: a second press waits for it.
let asking = false;

export async function checkForUpdate(options: { manual: boolean }): Promise<UpdaterStatus> {
  const store = useUpdaterStore.getState();
  store.startChecking();
  try {
    const offer = await native.updaterCheck();
    if (offer) {
      offered = offer;
      const meta: UpdateMeta = { version: offer.version, currentVersion: offer.currentVersion, notes: offer.body ?? '' };
      if (!options.manual) meta.unasked = true;
      store.setAvailable(meta);
    } else {
      offered = null;
      store.setUpToDate();
    }
  } catch (e) {
    console.warn('[updater] check failed:', e);
    store.setError();
  }
  return useUpdaterStore.getState().status;
}

/** Help, Check for Updates: a toast for "up to date" and for a failure;
 * an offered update opens the update dialog. */
export async function manualUpdateCheck(): Promise<void> {
  const status = await checkForUpdate({ manual: true });
  if (status === 'upToDate') notify('info', t('dialogs:updateCheck.upToDate'));
  else if (status === 'error') notify('error', t('dialogs:updateCheck.checkFailed'));
}

/** Update Now: with unsaved changes, first the question that New, Open
 * and Quit ask (kept, the studio stays as it was and the offer open); then
 * download (its signature is checked natively), clear the session marker
 * and this process's folders, stop the language server, install and
 * restart. The marker and the folders stay until the download has
 * succeeded: a failed download leaves the studio running as before, with
 * crash detection and its language server's sketch. */
export async function installUpdate(): Promise<void> {
  const offer = offered;
  if (!offer || asking) return;
  asking = true;
  let discard: boolean;
  try {
    discard = await useProjectStore.getState().confirmDiscard();
  } finally {
    asking = false;
  }
  // The offer may have gone while the question was open (a later check).
  if (!discard || offered !== offer || useUpdaterStore.getState().status !== 'available') return;
  const store = useUpdaterStore.getState();
  store.setDownloading();
  let total = 0;
  let unlisten: (() => void) | null = null;
  try {
    unlisten = await native.onUpdaterDownload((e) => {
      if (e.rid !== offer.rid) return;
      if (e.event === 'Started') total = e.data?.contentLength ?? 0;
      else if (e.event === 'Progress') useUpdaterStore.getState().setProgress(e.data?.chunkLength ?? 0, total);
    });
    await native.updaterDownload(offer.rid);
  } catch (e) {
    unlisten?.();
    failed(e);
    return;
  }
  unlisten?.();
  try {
    await native.clearSessionMarker();
    await native.clearInstanceDirs();
  } catch {
    // Ignored: the update goes on.
  }
  store.setInstalling();
  try {
    await native.lspStop();
  } catch (e) {
    console.warn('[updater] lsp_stop failed, continuing install:', e);
  }
  try {
    await native.updaterInstall(offer.rid);
    await native.processRestart();
  } catch (e) {
    failed(e);
  }
}

function failed(e: unknown): void {
  console.warn('[updater] update failed:', e);
  useUpdaterStore.getState().setError();
  notify('error', t('dialogs:updateCheck.downloadFailed'));
}

/** For tests: forget the kept offer. */
export function forgetOffer(): void {
  offered = null;
}

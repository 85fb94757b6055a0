// The command that switches live monitoring, with its two guards: the
// project needs a monitoring port, and the board's program must carry the
// current monitoring set-up.
import { t } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';
import { confirm } from '../services/confirmStore';
import { runCommand } from '../shell/commandMap';
import { useLiveMonitorStore } from './liveMonitorStore';
import { useMonitoringChangeStore } from '../project/monitoringChangeStore';

let reentry = false;

export function projectMonitoringOn(): boolean {
  return useProjectStore.getState().vk2.project.monitoring?.enabled === true;
}

/** The monitoring-port-needed confirmation; Open Preferences opens the settings. */
export async function askForMonitoringPort(): Promise<void> {
  const open = await confirm({
    title: t('dialogs:monitoringPortNeeded.title'),
    body: t('dialogs:monitoringPortNeeded.body'),
    confirmLabel: t('dialogs:monitoringPortNeeded.openSettings'),
    cancelLabel: t('dialogs:monitoringPortNeeded.cancel'),
    kind: 'warning',
  });
  if (open) await runCommand('settings.ladderDisplay');
}

export async function toggleLiveMonitoring(): Promise<void> {
  if (reentry) return;
  if (!projectMonitoringOn()) {
    await askForMonitoringPort();
    return;
  }
  const live = useLiveMonitorStore.getState();
  const change = useMonitoringChangeStore.getState();
  if (!live.enabled && change.changedSinceUpload) {
    reentry = true;
    try {
      const [title, body] = {
        port: ['title', 'body'],
        reset: ['resetTitle', 'resetBody'],
        incomplete: ['incompleteTitle', 'incompleteBody'],
      }[change.reason];
      const upload = await confirm({
        title: t(`dialogs:monitoringPortNotUploaded.${title}`),
        body: t(`dialogs:monitoringPortNotUploaded.${body}`),
        confirmLabel: t('dialogs:monitoringPortNotUploaded.upload'),
        cancelLabel: t('dialogs:monitoringPortNotUploaded.cancel'),
        kind: 'warning',
        defaultFocus: 'cancel',
      });
      if (!upload) return;
      await runCommand('build.upload');
      if (useMonitoringChangeStore.getState().changedSinceUpload) return;
      await useLiveMonitorStore.getState().toggle();
    } finally {
      reentry = false;
    }
    return;
  }
  await live.toggle();
}

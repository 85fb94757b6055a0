// The project's monitoring channel as both the serial monitor and the
// Ladder Settings tab offer it: which channels the board has, which one is
// current, and the effect of a choice (with the confirmation when the code
// already uses that serial port).
import { useEffect } from 'react';
import { loadedFacts, useBoardDataStore } from '../boards/boardData';
import { t } from '../i18n/catalogue';
import { useProjectStore } from '../project/projectStore';
import { confirm } from '../services/confirmStore';

export type MonitoringChannelChoice = 'none' | 'serial' | 'serial1' | 'serial2' | 'serial3';

const SERIAL_OBJECT: Record<string, string> = { serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3' };
const BOARD_CHANNELS = ['serial1', 'serial2', 'serial3'] as const;

/** The channel shown as current: the project's port while monitoring is on, else none. */
export function currentChannel(monitoring: { enabled: boolean; port?: string } | undefined): string {
  return monitoring?.enabled ? monitoring.port ?? 'serial' : 'none';
}

/** None and Serial always; Serial1..3 when the board lists them or one is current. */
export function channelOptions(serialIds: readonly string[] | undefined, current: string): string[] {
  return ['none', 'serial', ...BOARD_CHANNELS.filter((id) => serialIds?.includes(id) || id === current)];
}

/** The current channel and the options, loading the board's facts for its serial channels. */
export function useMonitoringChannels(): { current: string; options: string[] } {
  const monitoring = useProjectStore((s) => s.vk2.project.monitoring);
  const board = useProjectStore((s) => s.vk2.project.board.target);
  const facts = useBoardDataStore((s) => loadedFacts(s, board));
  useEffect(() => { if (board) void useBoardDataStore.getState().loadBoardMeta(board); }, [board]);
  const current = currentChannel(monitoring);
  return { current, options: channelOptions(facts?.serial_channels.map((c) => c.id), current) };
}

let confirmOpen = false;

/** Whether the code tabs, joined by line breaks, use the serial object as a whole word. */
export function codeUsesSerial(code: readonly { content: string }[], name: string): boolean {
  return new RegExp(`(?<![A-Za-z0-9_])${name}(?![A-Za-z0-9_])`).test(code.map((c) => c.content).join('\n'));
}

/** Stores a choice: none turns monitoring off at once; a port the code already
 * uses asks first, and a second choice while that question is open is ignored. */
export async function chooseMonitoringChannel(value: string): Promise<void> {
  const store = useProjectStore.getState();
  if (value === 'none') {
    store.setMonitoringPort(null);
    return;
  }
  if (confirmOpen) return;
  const name = SERIAL_OBJECT[value];
  if (!name) return;
  if (codeUsesSerial(store.vk2.project.code, name)) {
    confirmOpen = true;
    try {
      const ok = await confirm({
        title: t('toast:monitor.serialConflictTitle', { port: name }),
        body: t('toast:monitor.serialConflictBody', { port: name }),
        confirmLabel: t('toast:monitor.serialConflictOk'),
        cancelLabel: t('toast:monitor.serialConflictCancel'),
        kind: 'warning',
        defaultFocus: 'cancel',
      });
      if (!ok) return;
    } finally {
      confirmOpen = false;
    }
  }
  useProjectStore.getState().setMonitoringPort(value);
}

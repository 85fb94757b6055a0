// Wires the serial features into the shell: their commands, the Run menu's
// memory write list, what is put away when another project opens, and the
// board actions' link (the selected port, closing and reopening the serial
// session around an upload or reset, no value writes while one runs).
import { registerBoardLink } from '../build/boardLink';
import { useUploadStore } from '../build/buildStore';
import { unsignedWordSet, useBoardDataStore } from '../boards/boardData';
import { onProjectSwitch } from '../project/projectStore';
import { registerCommands } from '../shell/commandMap';
import { registerMenuAction } from '../shell/menus';
import { registerBottomTab, registerInstaller, registerOverlay, registerStatusItem } from '../shell/contributions';
import { MemoryWriteDialog } from './MemoryWriteDialog';
import { SerialMonitorPanel } from './SerialMonitorPanel';
import { SerialPortPicker } from './SerialPortPicker';
import { ValueWritePopup } from './ValueWritePopup';
import { setUnsignedWordSource, useLiveMonitorStore } from './liveMonitorStore';
import { toggleLiveMonitoring } from './liveMonitoring';
import { useSerialMonitorStore } from './serialMonitorStore';
import { selectedPort } from './serialPortsStore';
import { openValueWritePopup, setBoardActionProbe, useMemoryForcePopupStore, useMemoryWriteModalStore } from './writeMemory';

let installed: (() => void) | null = null;

export function installSerialFeatures(): () => void {
  if (installed) return installed;
  const offs = [
    registerCommands([
      { id: 'view.toggleMonitoring', run: () => toggleLiveMonitoring() },
      { id: 'run.writeValueToArduino', run: () => openValueWritePopup([]) },
    ]),
    registerMenuAction('run.memoryWriteTable', () => useMemoryWriteModalStore.getState().open()),
    onProjectSwitch(() => {
      useMemoryForcePopupStore.getState().close();
      useMemoryWriteModalStore.getState().close();
      useLiveMonitorStore.getState().disable().catch((e) => {
        console.error('resetTransientStateOnProjectSwitch: monitoring disable failed:', e);
      });
    }),
    registerBoardLink({
      selectedPort,
      liveMonitoringOn: () => useLiveMonitorStore.getState().enabled,
      disableLiveMonitoring: () => useLiveMonitorStore.getState().disable({ internal: true }),
      enableLiveMonitoring: () => useLiveMonitorStore.getState().enable({ internal: true }),
      disconnectSerialMonitor: () => useSerialMonitorStore.getState().disconnectForUpload(),
      reconnectSerialMonitor: () => useSerialMonitorStore.getState().reconnectIfWasConnected(),
    }),
  ];
  setBoardActionProbe(() => useUploadStore.getState().state === 'running');
  setUnsignedWordSource(() => unsignedWordSet(useBoardDataStore.getState()));
  installed = () => {
    for (const off of offs) off();
    setUnsignedWordSource(null);
    setBoardActionProbe(() => false);
    installed = null;
  };
  return installed;
}

/** The serial features in the shell: the monitor's tab of the bottom
 * panel, the port picker of the status bar, the value-write pop-up and the
 * memory write list, and the wiring above while the shell is mounted. */
export function registerSerial(): void {
  registerBottomTab('monitor', { Body: SerialMonitorPanel });
  registerStatusItem(SerialPortPicker);
  registerOverlay('valueWrite', ValueWritePopup);
  registerOverlay('memoryWrite', MemoryWriteDialog);
  registerInstaller(installSerialFeatures);
}

// What the board actions need of the serial side: the selected port, and
// closing live monitoring or the serial monitor before the board is
// written and reopening them afterwards. The serial features register
// their own functions here; until they do, the port is the one kept in
// web storage and there is no monitoring to close.
import { readStorage } from '../services/storage';

export interface BoardLink {
  selectedPort(): string | null;
  liveMonitoringOn(): boolean;
  /** Turns live monitoring off in internal mode. */
  disableLiveMonitoring(): Promise<void>;
  /** Turns live monitoring on again in internal mode. */
  enableLiveMonitoring(): Promise<void>;
  /** Closes the serial monitor and remembers whether it was connected. */
  disconnectSerialMonitor(): Promise<void>;
  /** Reconnects the serial monitor when it was connected before. */
  reconnectSerialMonitor(): Promise<void>;
}

const standIn: BoardLink = {
  selectedPort: () => readStorage('velka:serialPort'),
  liveMonitoringOn: () => false,
  disableLiveMonitoring: async () => {},
  enableLiveMonitoring: async () => {},
  disconnectSerialMonitor: async () => {},
  reconnectSerialMonitor: async () => {},
};

let link: BoardLink = standIn;

export function registerBoardLink(next: Partial<BoardLink>): () => void {
  const previous = link;
  const installed = { ...link, ...next };
  link = installed;
  return () => { if (link === installed) link = previous; };
}

export function boardLink(): BoardLink {
  return link;
}

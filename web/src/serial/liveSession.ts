// What the serial monitor knows of live monitoring without importing it:
// live monitoring runs the monitor's own session at the monitoring rate,
// and connecting from the monitor's controls ends it first. The
// live-monitoring store fills this in when it loads; until then live
// monitoring is off.
export const MONITORING_BAUD = 115200;

export interface LiveSession {
  enabled(): boolean;
  /** Ends live monitoring from inside another serial action. */
  disable(): Promise<void>;
}

let current: LiveSession = { enabled: () => false, disable: async () => {} };

export function setLiveSession(session: LiveSession): void {
  current = session;
}

export const liveSession: LiveSession = {
  enabled: () => current.enabled(),
  disable: () => current.disable(),
};

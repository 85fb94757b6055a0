// Whether ladder monitoring would share its serial port with the project's
// communication settings or with the user's own code.
import type { Project } from '../project/types';

export type Conflict =
  | { kind: 'comm-config'; port: string; protocol: string }
  | { kind: 'code-comm'; port: string; call: string }
  | { kind: 'code-usage'; port: string };

const OBJECTS: Record<string, string> = { serial: 'Serial', serial1: 'Serial1', serial2: 'Serial2', serial3: 'Serial3' };
const SLAVE_PROTOCOLS = ['modbus_rtu_slave', 'cnet_slave'];
const CALLS = ['KmodbusRTUInit', 'KCnetInit', 'KMcInit'];

function channelProtocol(project: Project, port: string): string | null {
  const channel = project.comm?.[port];
  if (!channel || typeof channel !== 'object') return null;
  const protocol = (channel as { protocol?: unknown }).protocol;
  return typeof protocol === 'string' ? protocol : null;
}

/** The conflict of the monitoring port, or null when there is none. */
export function monitoringConflict(project: Project): Conflict | null {
  const monitoring = project.monitoring;
  if (!monitoring?.enabled) return null;
  const port = monitoring.port ?? 'serial';
  const object = OBJECTS[port];
  if (port !== 'serial' && object) {
    const protocol = channelProtocol(project, port);
    if (protocol !== null && SLAVE_PROTOCOLS.includes(protocol)) return { kind: 'comm-config', port, protocol };
  }
  if (!object) return null;
  const code = project.code.map((c) => c.content).join('\n');
  for (const call of CALLS) {
    const pattern = new RegExp(`(?<![A-Za-z0-9_])${call}\\s*\\(\\s*${object}(?![A-Za-z0-9_])\\s*,`);
    if (pattern.test(code)) return { kind: 'code-comm', port, call };
  }
  if (new RegExp(`(?<![A-Za-z0-9_])${object}(?![A-Za-z0-9_])`).test(code)) return { kind: 'code-usage', port };
  return null;
}

export function serialObject(port: string): string {
  return OBJECTS[port] ?? port;
}

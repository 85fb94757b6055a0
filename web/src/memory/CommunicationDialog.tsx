// Communication Settings: the slave protocol and line settings of each
// serial channel the board offers, written into the project at once.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useProjectStore, type CommChannel } from '../project/projectStore';
import { Modal } from '../shell/Modal';
import { useBoardFacts } from './boardFacts';
import {
  BAUDS, CNET_ID_MAX, CNET_ID_MIN, DATA_BITS, MODBUS_ID_MAX, MODBUS_ID_MIN, offeredChannels, PARITIES, readSlaveId,
  shownChannel, SLAVE_PROTOCOLS, STOP_BITS, withProtocol,
} from './commRules';
import { useCommunicationDialogStore } from './stores';

export function CommunicationDialog() {
  const isOpen = useCommunicationDialogStore((s) => s.isOpen);
  return isOpen ? <CommunicationBody /> : null;
}

const PROTOCOL_OPTIONS = [
  { value: 'none', key: 'communication.none', offered: true },
  { value: 'modbus_rtu_slave', key: 'communication.modbusRtuSlave', offered: true },
  { value: 'cnet_slave', key: 'communication.cnetSlave', offered: true },
  { value: 'modbus_rtu_master', key: 'communication.modbusRtuMaster', offered: false },
  { value: 'modbus_tcp', key: 'communication.modbusTcp', offered: false },
] as const;

const PARITY_KEYS = { none: 'communication.parityNone', even: 'communication.parityEven', odd: 'communication.parityOdd' } as const;

function CommunicationBody() {
  const { t } = useTranslation('dialogs');
  const boardId = useProjectStore((s) => s.vk2.project.board.target);
  const comm = useProjectStore((s) => s.vk2.project.comm);
  const facts = useBoardFacts(boardId);
  // A slave id the firmware cannot answer stays in its field, marked, and is not stored.
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const close = () => useCommunicationDialogStore.getState().close();
  const write = (n: 1 | 2 | 3, value: CommChannel | null) => useProjectStore.getState().setCommChannel(n, value);

  let body;
  if (facts.status === 'error') body = <p role="alert">{t('communication.loadError')}</p>;
  else if (facts.status !== 'loaded' || !facts.value) body = <p>{t('communication.loadingChannels')}</p>;
  else {
    const channels = offeredChannels(facts.value.serial_channels);
    if (channels.length === 0) body = <p>{t('communication.noChannels')}</p>;
    else {
      const refused = channels.filter((c) => drafts[c.id] !== undefined);
      body = (
        <>
          <table className="comm-dialog__table">
            <thead>
              <tr>
                <th>{t('communication.channel')}</th><th>{t('communication.protocol')}</th><th>{t('communication.slaveId')}</th>
                <th>{t('communication.baud')}</th><th>{t('communication.dataBits')}</th><th>{t('communication.stopBits')}</th>
                <th>{t('communication.parity')}</th>
              </tr>
            </thead>
            <tbody>
              {channels.map((c) => {
                const entry = shownChannel(comm?.[c.id]);
                const slave = !!entry && SLAVE_PROTOCOLS.includes(entry.protocol);
                const shown = entry ?? { protocol: 'none', slave_id: 1, baud: 115200, data_bits: 8, stop_bits: 1, parity: 'none' };
                const set = (patch: Partial<CommChannel>) => { if (entry && slave) write(c.number, { ...entry, ...patch }); };
                const cnet = shown.protocol === 'cnet_slave';
                const draft = drafts[c.id];
                return (
                  <tr key={c.id} data-channel={c.id}>
                    <td>{c.name}</td>
                    <td>
                      <select aria-label={t('communication.channelProtocolAria', { channel: c.name })} data-col="protocol"
                        value={shown.protocol}
                        onChange={(e) => {
                          setDrafts((d) => { const { [c.id]: _gone, ...rest } = d; return rest; });
                          write(c.number, withProtocol(entry ?? undefined, e.target.value));
                        }}>
                        {PROTOCOL_OPTIONS.map((o) => (
                          <option key={o.value} value={o.value} disabled={!o.offered}>
                            {o.offered ? t(o.key) : `${t(o.key)} (${t('communication.unsupported')})`}
                          </option>
                        ))}
                      </select>
                    </td>
                    <td>
                      <input type="number" data-col="slaveId" disabled={!slave}
                        aria-label={t('communication.channelSlaveIdAria', { channel: c.name })}
                        aria-invalid={draft !== undefined || undefined}
                        min={cnet ? CNET_ID_MIN : MODBUS_ID_MIN} max={cnet ? CNET_ID_MAX : MODBUS_ID_MAX}
                        value={draft ?? String(shown.slave_id)}
                        onChange={(e) => {
                          const text = e.target.value;
                          const read = readSlaveId(text, shown.protocol);
                          if (read.ok) {
                            setDrafts((d) => { const { [c.id]: _gone, ...rest } = d; return rest; });
                            set({ slave_id: read.value });
                          } else setDrafts((d) => ({ ...d, [c.id]: text }));
                        }} />
                    </td>
                    <td>
                      <select aria-label={t('communication.channelBaudAria', { channel: c.name })} data-col="baud" disabled={!slave}
                        value={shown.baud} onChange={(e) => set({ baud: Number(e.target.value) })}>
                        {!BAUDS.includes(shown.baud) && <option value={shown.baud}>{shown.baud}</option>}
                        {BAUDS.map((b) => <option key={b} value={b}>{b}</option>)}
                      </select>
                    </td>
                    <td>
                      <select aria-label={t('communication.channelDataBitsAria', { channel: c.name })} data-col="dataBits" disabled={!slave}
                        value={shown.data_bits} onChange={(e) => set({ data_bits: Number(e.target.value) })}>
                        {DATA_BITS.map((b) => <option key={b} value={b}>{b}</option>)}
                      </select>
                    </td>
                    <td>
                      <select aria-label={t('communication.channelStopBitsAria', { channel: c.name })} data-col="stopBits" disabled={!slave}
                        value={shown.stop_bits} onChange={(e) => set({ stop_bits: Number(e.target.value) })}>
                        {STOP_BITS.map((b) => <option key={b} value={b}>{b}</option>)}
                      </select>
                    </td>
                    <td>
                      <select aria-label={t('communication.channelParityAria', { channel: c.name })} data-col="parity" disabled={!slave}
                        value={shown.parity} onChange={(e) => set({ parity: e.target.value })}>
                        {PARITIES.map((p) => <option key={p} value={p}>{t(PARITY_KEYS[p])}</option>)}
                      </select>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {refused.map((c) => (
            <p key={c.id} className="memory-dialog__error" role="alert" data-field="slaveIdRange" data-channel={c.id}>
              {t('communication.cnetSlaveIdRange', { channel: c.name, min: CNET_ID_MIN, max: CNET_ID_MAX })}
            </p>
          ))}
        </>
      );
    }
  }

  return (
    <Modal labelledBy="comm-dialog-title" className="comm-dialog" onClose={close}>
      <div className="modal__header" id="comm-dialog-title">{t('communication.title')}</div>
      <div className="modal__body">{body}</div>
      <div className="modal__footer">
        <button type="button" className="button" data-action="close" onClick={close}>{t('communication.close')}</button>
      </div>
    </Modal>
  );
}

// The sidebar's boards view: the project's board, its pins with the
// project's overrides, and its memory areas with the SRAM they allocate.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import { pinKey, useBoardDataStore, useBoardListStore } from './boardData';
import './boards.css';
import { useLeastCounts } from './leastCounts';
import { areaCount, MEMORY_AREAS, projectSramEstimate, sortPinsByAddress, sramLine } from './rules';

const NO_OVERRIDES: unknown[] = [];

function Section({ title, id, children }: { title: string; id: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <section className="boards__section" data-section={id}>
      <button className="boards__sectionTitle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span> {title}
      </button>
      {open && <div className="boards__sectionBody">{children}</div>}
    </section>
  );
}

export function BoardsPanel() {
  const { t } = useTranslation('panels');
  const boardId = useProjectStore((s) => s.vk2.project.board.target);
  const overrides = useProjectStore((s) => s.vk2.project.pin_overrides ?? NO_OVERRIDES);
  const memory = useProjectStore((s) => s.vk2.project.memory);
  const boards = useBoardListStore((s) => s.boards);
  const pins = useBoardDataStore((s) => s.pins[pinKey(boardId, overrides)]);
  const facts = useBoardDataStore((s) => s.facts[boardId]);
  // The SRAM line counts what the build allocates, as the memory dialog does.
  const least = useLeastCounts();

  useEffect(() => {
    void useBoardListStore.getState().loadBoards();
    if (!boardId) return;
    void useBoardDataStore.getState().loadBoardMeta(boardId);
    void useBoardDataStore.getState().loadBoardPins(boardId, overrides);
  }, [boardId, overrides]);

  const sorted = useMemo(() => sortPinsByAddress(pins?.value ?? []), [pins]);
  const name = boards.find((b) => b.id === boardId)?.display_name ?? boardId;

  let pinBody: ReactNode;
  if (!pins || pins.status === 'loading' || pins.status === 'idle') pinBody = <p className="boards__note">{t('boards.pinLoading')}</p>;
  else if (pins.status === 'error') pinBody = <p className="boards__note boards__note--error">{pins.error || t('boards.pinError')}</p>;
  else if (sorted.length === 0) pinBody = <p className="boards__note">{t('boards.pinNone')}</p>;
  else {
    pinBody = (
      <table className="boards__pins" aria-label={t('boards.pinTable')}>
        <thead><tr><th>{t('boards.pinColLd')}</th><th>{t('boards.pinColArduino')}</th></tr></thead>
        <tbody>
          {sorted.map((p) => {
            const cells = <><td>{p.ldindex}</td><td>{p.arduino_pin}</td></>;
            return p.usepin ? (
              <tr key={p.stable_key || p.arduino_pin}>{cells}</tr>
            ) : (
              <tr key={p.stable_key || p.arduino_pin} className="is-unused" title={t('boards.pinUnused')}>{cells}</tr>
            );
          })}
        </tbody>
      </table>
    );
  }

  let memoryBody: ReactNode;
  if (!facts || facts.status === 'loading' || facts.status === 'idle') memoryBody = <p className="boards__note">{t('boards.memoryLoading')}</p>;
  else if (facts.status === 'error' || !facts.value) {
    memoryBody = <p className="boards__note boards__note--error">{facts.error || t('boards.memoryError')}</p>;
  } else {
    const defaults = facts.value.memory_defaults;
    memoryBody = (
      <>
        <dl className="boards__memory" aria-label={t('boards.memoryFields')}>
          {MEMORY_AREAS.map((a) => (
            <div key={a.area} className="boards__area" data-area={a.area}>
              <dt>{a.area} <span className="boards__unit">({t(`boards.unit${a.unit[0].toUpperCase()}${a.unit.slice(1)}`)})</span></dt>
              <dd>{areaCount(a.key, memory, defaults)}</dd>
            </div>
          ))}
        </dl>
        <p className="boards__sram">{sramLine(projectSramEstimate(memory, defaults, least), facts.value.ram_size, facts.value.chip)}</p>
      </>
    );
  }

  return (
    <div className="boards">
      <div className="boards__caption">{t('boards.currentBoard')}</div>
      <h2 className="boards__header">{name}</h2>
      <Section id="pins" title={t('boards.pinMapping')}>{pinBody}</Section>
      <Section id="memory" title={t('boards.memoryArea')}>{memoryBody}</Section>
    </div>
  );
}

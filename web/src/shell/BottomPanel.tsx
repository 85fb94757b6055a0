import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLayoutStore, clampPanelHeight, type BottomTab } from './layoutStore';

const TABS: BottomTab[] = ['build', 'problems', 'mnemonic', 'monitor'];

export function Splitter({ windowHeight }: { windowHeight: number }) {
  const { t } = useTranslation();
  const height = useLayoutStore((s) => s.panelHeight);
  const setHeight = useLayoutStore((s) => s.setPanelHeight);
  const [dragging, setDragging] = useState(false);
  const max = Math.max(80, windowHeight - 120);
  const keys: Record<string, number> = {
    ArrowUp: height + 8, ArrowDown: height - 8, PageUp: height + 32, PageDown: height - 32, Home: max, End: 80,
  };
  return (
    <div
      className={`splitter${dragging ? ' is-dragging' : ''}`}
      role="separator"
      aria-orientation="horizontal"
      aria-label={t('common:panelSplitter.resizeAria')}
      aria-valuemin={80}
      aria-valuemax={max}
      aria-valuenow={clampPanelHeight(height, windowHeight)}
      tabIndex={0}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture(e.pointerId);
        setDragging(true);
      }}
      onPointerMove={(e) => { if (dragging) setHeight(window.innerHeight - e.clientY); }}
      onPointerUp={() => setDragging(false)}
      onPointerCancel={() => setDragging(false)}
      onKeyDown={(e) => {
        if (!(e.key in keys)) return;
        e.preventDefault();
        e.stopPropagation();
        setHeight(keys[e.key]);
      }}
    />
  );
}

export function BottomPanel() {
  const { t } = useTranslation('panels');
  const tab = useLayoutStore((s) => s.bottomPanelTab);
  const setTab = useLayoutStore((s) => s.setBottomPanelTab);
  return (
    <section className="bottompanel" aria-label={t('tabs.bottomPanel')}>
      <div className="bottompanel__header" role="tablist">
        {TABS.map((id) => (
          <button key={id} role="tab" aria-selected={tab === id} className="bottompanel__tab" onClick={() => setTab(id)}>
            {t(`tabs.${id}`)}
          </button>
        ))}
      </div>
      <div className="bottompanel__body" role="tabpanel">
        {tab === 'problems' ? t('problems.notBuilt') : tab === 'monitor' ? t('sidebar.placeholder.notReady') : ''}
      </div>
    </section>
  );
}

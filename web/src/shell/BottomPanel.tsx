import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useLayoutStore, clampPanelHeight, type BottomTab } from '../services/layoutStore';
import { copyText } from '../services/clipboard';
import { contributions } from './contributions';
import { tabStop, tabStripKey } from './tabStrip';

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

/** Copies the text of one tab; keyed by the tab, so that each tab's text hook has a mount of its own. */
function CopyButton({ useText }: { useText: () => string }) {
  const { t } = useTranslation();
  const text = useText();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return (
    <button
      className="bottompanel__action"
      data-action="copy"
      onClick={() => {
        void copyText(text).then((ok) => {
          if (!ok) return;
          setCopied(true);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => setCopied(false), 1200);
        });
      }}
    >
      {t(copied ? 'common:copy.copied' : 'common:copy.copy')}
    </button>
  );
}

export function BottomPanel() {
  const { t } = useTranslation('panels');
  const tab = useLayoutStore((s) => s.bottomPanelTab);
  const setTab = useLayoutStore((s) => s.setBottomPanelTab);
  const copy = contributions.bottomTabs[tab]?.useCopyText;
  const Body = contributions.bottomTabs[tab]?.Body;
  return (
    <section className="bottompanel" aria-label={t('tabs.bottomPanel')}>
      <div className="bottompanel__header">
        <div className="bottompanel__tabs" role="tablist" aria-label={t('tabs.bottomPanel')}
          onKeyDown={(e) => tabStripKey(e, TABS.indexOf(tab), TABS.length, (i) => setTab(TABS[i]))}>
          {TABS.map((id) => {
            const Badge = contributions.bottomTabs[id]?.Badge;
            return (
              <button key={id} role="tab" data-tab={id} aria-selected={tab === id} tabIndex={tabStop(tab === id)}
                className="bottompanel__tab" onClick={() => setTab(id)}
                // In a narrow window the strip scrolls sideways; the engine
                // leaves a tab that is partly in view where it is.
                onFocus={(e) => e.currentTarget.scrollIntoView?.({ block: 'nearest', inline: 'nearest' })}>
                {t(`tabs.${id}`)}
                {Badge && <Badge />}
              </button>
            );
          })}
        </div>
        <div className="bottompanel__actions">
          {contributions.bottomActions.map((Action, i) => <Action key={i} />)}
          {copy && <CopyButton key={tab} useText={copy} />}
        </div>
      </div>
      <div className="bottompanel__body" role="tabpanel" data-tab={tab}>
        {Body && <Body />}
      </div>
    </section>
  );
}

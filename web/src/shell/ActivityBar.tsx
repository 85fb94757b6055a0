import { useTranslation } from 'react-i18next';
import { announce } from '../services/announce';
import { useLayoutStore, type SidebarPanel } from '../services/layoutStore';
import { Tooltip } from './Tooltip';
import { contributions, type ActivityId } from './contributions';
import { focusables } from './keyboard';

/** Opens the serial monitor, or closes it when it is shown. A monitor that
 * opens takes the focus on its first control, once its tab has drawn. */
function toggleMonitor(): void {
  useLayoutStore.getState().toggleMonitorFocus();
  const s = useLayoutStore.getState();
  if (!s.panelOpen || s.bottomPanelTab !== 'monitor') return;
  let frames = 0;
  const focusFirst = () => {
    const body = document.querySelector<HTMLElement>('.bottompanel__body[data-tab="monitor"]');
    const first = body ? focusables(body)[0] : undefined;
    if (first) first.focus();
    else if (++frames < 10) requestAnimationFrame(focusFirst);
  };
  requestAnimationFrame(focusFirst);
}

const ICONS: Record<string, string> = {
  explorer: 'M4 3h9l4 4v14H4z M13 3v4h4',
  boards: 'M5 5h14v14H5z M9 9h6v6H9z M2 9h3 M2 15h3 M19 9h3 M19 15h3',
  memory: 'M4 7h16v10H4z M8 7V4 M12 7V4 M16 7V4 M8 20v-3 M12 20v-3 M16 20v-3',
  library: 'M4 4h4v16H4z M10 4h4v16h-4z M16 5l3.5-1 3 15.5-3.5 1z',
  symbols: 'M5 6h14 M5 12h14 M5 18h9',
  serial: 'M3 5h18v12H3z M7 21h10 M7 9l3 2-3 2 M12 13h4',
  settings: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z M12 2v3 M12 19v3 M2 12h3 M19 12h3 M4.9 4.9l2.1 2.1 M17 17l2.1 2.1 M4.9 19.1l2.1-2.1 M17 7l2.1-2.1',
};

export function ActivityBar() {
  const { t } = useTranslation('menu');
  const { sidebarOpen, activePanel, panelOpen, bottomPanelTab, selectPanel } = useLayoutStore();
  const panelButton = (id: SidebarPanel) => ({
    pressed: sidebarOpen && activePanel === id,
    press: () => {
      selectPanel(id);
      // The view shown is told by its name (the button only says it is pressed).
      const s = useLayoutStore.getState();
      if (s.sidebarOpen && s.activePanel === id) announce(t(`panels:sidebar.header.${id}`));
    },
  });
  const featureButton = (id: ActivityId) => {
    const entry = contributions.activities[id];
    return { pressed: entry ? entry.usePressed() : false, press: entry?.press };
  };
  const buttons: { id: string; pressed: boolean; press?: () => void }[] = [
    { id: 'explorer', ...panelButton('explorer') },
    { id: 'boards', ...panelButton('boards') },
    { id: 'memory', ...featureButton('memory') },
    { id: 'library', ...panelButton('library') },
    { id: 'symbols', ...featureButton('symbols') },
    { id: 'serial', pressed: panelOpen && bottomPanelTab === 'monitor', press: toggleMonitor },
    { id: 'settings', ...featureButton('settings') },
  ];
  return (
    <nav className="activitybar" aria-label={t('common:landmarks.activityBar')}>
      {buttons.map((b) => (
        <Tooltip key={b.id} content={t(`activity.${b.id}`)} position="right">
          <button
            className="activitybar__button"
            data-activity={b.id}
            aria-label={t(`activity.${b.id}`)}
            aria-pressed={b.pressed}
            disabled={!b.press}
            onClick={b.press}
          >
            <svg width="24" height="24" viewBox="0 0 24 24" aria-hidden="true">
              <path d={ICONS[b.id]} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </button>
        </Tooltip>
      ))}
    </nav>
  );
}

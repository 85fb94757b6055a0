// The settings dialog: a modal with four tabs. Leaving a tab with unsaved
// edits (closing, another tab) asks the discard question first.
import { useCallback, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { t as tr } from '../i18n/catalogue';
import { confirm } from '../services/confirmStore';
import { useKeybindingStore } from '../shell/keybindingStore';
import { useModalBackdrop } from '../shell/keyboard';
import { useDialogFocus } from '../shell/dialogFocus';
import { tabStop, tabStripKey } from '../shell/tabStrip';
import { SETTINGS_TABS, useSettingsModalStore, type SettingsTab } from './settingsModalStore';
import { GeneralTab } from './GeneralTab';
import { ShortcutsTab } from './ShortcutsTab';
import { LadderDisplayTab } from './LadderDisplayTab';
import { LadderDesignTab } from './LadderDesignTab';
import './settings.css';

/** Runs the action at once, or after the user agreed to drop the open tab's edits. */
async function guarded(action: () => void): Promise<void> {
  if (useSettingsModalStore.getState().dirty) {
    const ok = await confirm({
      title: tr('toast:project.discardTitle'),
      body: tr('toast:project.discardBody'),
      confirmLabel: tr('toast:project.discardConfirm'),
      cancelLabel: tr('toast:project.discardCancel'),
      kind: 'warning',
      defaultFocus: 'cancel',
    });
    if (!ok) return;
  }
  action();
}

const guardedTab = (tab: SettingsTab) => guarded(() => useSettingsModalStore.getState().setTab(tab));

function Frame() {
  const { t } = useTranslation('settings');
  const activeTab = useSettingsModalStore((s) => s.activeTab);
  const dialog = useRef<HTMLDivElement>(null);
  const backdropRef = useRef<HTMLDivElement>(null);
  useModalBackdrop();
  // The element that had the focus before the dialog gets it back, as
  // from every dialog; a text field is told (dialogFocus.ts).
  const { leave } = useDialogFocus(backdropRef);
  useEffect(() => {
    dialog.current?.focus();
  }, []);
  const leaveRef = useRef(leave);
  leaveRef.current = leave;
  const guardedClose = useCallback(() => guarded(() => leaveRef.current(() => useSettingsModalStore.getState().close())), []);

  // Escape anywhere in the dialog, also after the focused button went
  // away (the focus is then on the body), while it is the topmost modal.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || useKeybindingStore.getState().captureActive) return;
      const backdrop = backdropRef.current;
      const modals = document.querySelectorAll('.modal-backdrop');
      if (!backdrop || modals[modals.length - 1] !== backdrop) return;
      const target = e.target as Node | null;
      if (target !== document.body && !backdrop.contains(target)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        void guardedClose();
        return;
      }
    };
    // Before the page's other Escape uses (the toasts).
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [guardedClose]);

  // The tab strip's keys act only on the tab strip: the arrow keys in a
  // field of a tab move in the field. The focus goes with the selection.
  const onTabKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (useKeybindingStore.getState().captureActive) return;
    const at = SETTINGS_TABS.indexOf(useSettingsModalStore.getState().activeTab);
    // The focus follows after the discard question has given it back to
    // where it was, and only when the tab did change.
    tabStripKey(e, at, SETTINGS_TABS.length,
      (i) => guardedTab(SETTINGS_TABS[i]).then(() => useSettingsModalStore.getState().activeTab === SETTINGS_TABS[i]));
  };

  return (
    <div
      ref={backdropRef}
      className="modal-backdrop modal-backdrop--modal"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !useKeybindingStore.getState().captureActive) void guardedClose();
      }}
    >
      <div
        ref={dialog}
        className="modal modal-dialog settings-modal settings"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        tabIndex={-1}
      >
        <div className="modal__header">
          <span id="settings-title">{t('modal.title')}</span>
          <button className="modal__close" aria-label={t('modal.close')} onClick={() => void guardedClose()}>✕</button>
        </div>
        <div className="settings__tabs" role="tablist" aria-label={t('modal.tablist')} onKeyDown={onTabKey}>
          {SETTINGS_TABS.map((tab) => (
            <button
              key={tab}
              role="tab"
              data-tab={tab}
              aria-selected={tab === activeTab}
              tabIndex={tabStop(tab === activeTab)}
              className={`settings__tab${tab === activeTab ? ' settings__tab--active' : ''}`}
              onClick={() => { if (tab !== activeTab) void guardedTab(tab); }}
            >
              {t(`modal.tabs.${tab}`)}
            </button>
          ))}
        </div>
        <div className="modal__body settings__panel" role="tabpanel" data-tab={activeTab}>
          {activeTab === 'general' && <GeneralTab />}
          {activeTab === 'shortcuts' && <ShortcutsTab />}
          {activeTab === 'ladderDisplay' && <LadderDisplayTab />}
          {activeTab === 'ladderDesign' && <LadderDesignTab />}
        </div>
      </div>
    </div>
  );
}

export function SettingsDialog() {
  const isOpen = useSettingsModalStore((s) => s.isOpen);
  return isOpen ? createPortal(<Frame />, document.body) : null;
}

// Ladder settings of this computer: symbol display, whether the ladder is
// used, the duplicate-coil check and the input box for new contacts; and
// the project's monitoring port, the same choice as the serial monitor's.
import { useTranslation } from 'react-i18next';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import { useProjectStore } from '../project/projectStore';
import { useAutoContactEditStore } from './autoContactEditStore';
import { useDoubleCoilCheckStore } from '../build/options';
import { useSymbolDisplayModeStore, type SymbolDisplayMode } from '../ladder/displayPrefs';
import { chooseMonitoringChannel, useMonitoringChannels } from '../serial/monitoringChannel';

const MODES: { mode: SymbolDisplayMode; key: string }[] = [
  { mode: 'addr+sym', key: 'addrSym' },
  { mode: 'sym', key: 'sym' },
];

function Check({ name, checked, onChange, label, hint }: {
  name: string; checked: boolean; onChange(value: boolean): void; label: string; hint: string;
}) {
  return (
    <div className="settings__section" data-section={name}>
      <label className="settings__check">
        <input type="checkbox" name={name} checked={checked} onChange={(e) => onChange(e.target.checked)} />
        {label}
      </label>
      <p className="settings__hint">{hint}</p>
    </div>
  );
}

function MonitoringPortGroup() {
  const { t } = useTranslation('settings');
  const { current, options } = useMonitoringChannels();
  return (
    <div className="settings__section" data-section="monitoringPort" role="radiogroup" aria-label={t('ladderDisplay.monitoringPort.title')}>
      <h3>{t('ladderDisplay.monitoringPort.title')}</h3>
      <p className="settings__hint">{t('ladderDisplay.monitoringPort.hint')}</p>
      {options.map((o) => (
        <label key={o} className={`settings__option${current === o ? ' settings__option--selected' : ''}`}>
          <input
            type="radio"
            name="monitoringPort"
            value={o}
            checked={current === o}
            onChange={() => { void chooseMonitoringChannel(o); }}
          />
          <span>{t(`ladderDisplay.monitoringPort.${o}`)}</span>
        </label>
      ))}
    </div>
  );
}

export function LadderDisplayTab() {
  const { t } = useTranslation('settings');
  const mode = useSymbolDisplayModeStore((s) => s.mode);
  const ladderEnabled = useLadderEnabledStore((s) => s.enabled);
  const doubleCoil = useDoubleCoilCheckStore((s) => s.enabled);
  const autoContact = useAutoContactEditStore((s) => s.enabled);
  return (
    <div className="settings__ladderDisplay">
      <p className="settings__hint">{t('ladderDisplay.desc')}</p>
      <div className="settings__section" role="radiogroup" aria-label={t('ladderDisplay.groupAria')}>
        {MODES.map(({ mode: m, key }) => (
          <label key={m} className={`settings__option${mode === m ? ' settings__option--selected' : ''}`}>
            <input
              type="radio"
              name="symbolDisplay"
              value={m}
              checked={mode === m}
              onChange={() => useSymbolDisplayModeStore.getState().setMode(m)}
            />
            <span>{t(`ladderDisplay.${key}.label`)}</span>
            <span className="settings__hint">{t(`ladderDisplay.${key}.hint`)}</span>
          </label>
        ))}
      </div>
      <Check
        name="ladderEnabled"
        checked={ladderEnabled}
        onChange={(v) => {
          useLadderEnabledStore.getState().setEnabled(v);
          useProjectStore.getState().reconcileLadderIncludes(v);
        }}
        label={t('ladderDisplay.ladderEnabled.label')}
        hint={t('ladderDisplay.ladderEnabled.hint')}
      />
      <Check
        name="doubleCoilCheck"
        checked={doubleCoil}
        onChange={(v) => useDoubleCoilCheckStore.getState().setEnabled(v)}
        label={t('ladderDisplay.doubleCoilCheck.label')}
        hint={t('ladderDisplay.doubleCoilCheck.hint')}
      />
      <Check
        name="autoContactEdit"
        checked={autoContact}
        onChange={(v) => useAutoContactEditStore.getState().setEnabled(v)}
        label={t('ladderDisplay.autoContactEdit.label')}
        hint={t('ladderDisplay.autoContactEdit.hint')}
      />
      <MonitoringPortGroup />
    </div>
  );
}

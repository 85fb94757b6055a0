// The global ladder design for the current theme: colour and number texts,
// Factory Reset (empties every text) and Save.
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorText } from '../native/errors';
import { notify } from '../services/toastStore';
import { COLOR_KEYS } from '../ladder/design';
import {
  BUILT_IN_COLORS, buildDesign, COLOR_ROWS, formDirty, initialColorTexts, initialNumberTexts, isValidColorText,
  isValidNumberText, NUMBER_FIELDS, type ColorTexts, type NumberTexts, type Theme,
} from './designForm';
import { useDesignSettingsStore } from '../ladder/designSettingsStore';
import { useSettingsModalStore } from './settingsModalStore';

export function LadderDesignTab() {
  const { t } = useTranslation('settings');
  // Taken once when the tab opens.
  const [start] = useState(() => {
    const theme: Theme = document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
    const design = useDesignSettingsStore.getState().globalConfig;
    return { theme, design, colors: initialColorTexts(design, theme), numbers: initialNumberTexts(design) };
  });
  const [colors, setColors] = useState<ColorTexts>(start.colors);
  const [numbers, setNumbers] = useState<NumberTexts>(start.numbers);
  const [saving, setSaving] = useState(false);

  const dirty = useMemo(() => formDirty(colors, numbers, start.colors, start.numbers), [colors, numbers, start]);
  const colorsInvalid = COLOR_KEYS.some((k) => !isValidColorText(colors[k]));
  const numbersInvalid = NUMBER_FIELDS.some((d) => !isValidNumberText(d, numbers[d.field]));
  useEffect(() => { useSettingsModalStore.getState().setDirty(dirty); }, [dirty]);
  useEffect(() => () => useSettingsModalStore.getState().setDirty(false), []);

  const save = async () => {
    setSaving(true);
    try {
      await useDesignSettingsStore.getState().saveDesignSettings(buildDesign(colors, numbers, start.design, start.theme));
      useSettingsModalStore.getState().close();
    } catch (e) {
      notify('error', errorText(e));
      setSaving(false);
    }
  };
  const factoryReset = () => {
    setColors(Object.fromEntries(COLOR_KEYS.map((k) => [k, ''])) as ColorTexts);
    setNumbers(Object.fromEntries(NUMBER_FIELDS.map((d) => [d.field, ''])) as NumberTexts);
  };

  return (
    <div className="settings__ladderDesign">
      <p className="settings__hint">{t('ladderDesign.notice', { theme: t(`ladderDesign.theme.${start.theme}`) })}</p>
      <fieldset className="settings__design-group">
        <legend>{t('ladderDesign.colors.legend')}</legend>
        {COLOR_ROWS.map(({ key, labelKey, planned }) => {
          const label = t(`ladderDesign.colors.${labelKey}`);
          const text = colors[key];
          const valid = isValidColorText(text);
          const builtIn = BUILT_IN_COLORS[start.theme][key];
          return (
            <div key={key} className="settings__design-row" data-color={key}>
              <span className="settings__design-label">{label}{planned && ` ${t('ladderDesign.colors.future')}`}</span>
              <input
                type="text"
                className={`settings__design-text${valid ? '' : ' settings__design-text--invalid'}`}
                aria-invalid={!valid}
                aria-label={t('ladderDesign.colors.hexAria', { label })}
                placeholder={builtIn}
                value={text}
                onChange={(e) => setColors({ ...colors, [key]: e.target.value })}
              />
              <input
                type="color"
                aria-label={t('ladderDesign.colors.pickAria', { label })}
                value={text !== '' && valid ? text.toLowerCase() : builtIn}
                onChange={(e) => setColors({ ...colors, [key]: e.target.value })}
              />
            </div>
          );
        })}
        {colorsInvalid && <div className="field__error" role="alert">{t('ladderDesign.colors.invalid')}</div>}
      </fieldset>
      <fieldset className="settings__design-group">
        <legend>{t('ladderDesign.numbers.legend')}</legend>
        {NUMBER_FIELDS.map((d) => {
          const label = t(`ladderDesign.numbers.${d.labelKey}`);
          const text = numbers[d.field];
          const valid = isValidNumberText(d, text);
          const range = { def: d.def, min: d.min, max: d.max };
          return (
            <div key={d.field} className="settings__design-row" data-number={d.field}>
              <span className="settings__design-label">{label} {t('ladderDesign.numbers.range', range)}</span>
              <input
                type="text"
                inputMode={d.step === 1 ? 'numeric' : 'decimal'}
                className={`settings__design-text${valid ? '' : ' settings__design-text--invalid'}`}
                aria-invalid={!valid}
                aria-label={t('ladderDesign.numbers.rangeAria', { label, ...range })}
                placeholder={String(d.def)}
                value={text}
                onChange={(e) => setNumbers({ ...numbers, [d.field]: e.target.value })}
              />
            </div>
          );
        })}
        {numbersInvalid && <div className="field__error" role="alert">{t('ladderDesign.numbers.invalid')}</div>}
      </fieldset>
      <div className="modal__footer">
        <button className="button" data-action="factoryReset" onClick={factoryReset}>{t('ladderDesign.factoryReset')}</button>
        <button
          className="button button--primary"
          data-action="save"
          disabled={!dirty || colorsInvalid || numbersInvalid || saving}
          onClick={() => void save()}
        >
          {t('ladderDesign.save')}
        </button>
      </div>
    </div>
  );
}

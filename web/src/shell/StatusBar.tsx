import { useTranslation } from 'react-i18next';
import { appInfo } from '../native/bridge';
import { contributions } from './contributions';

export function StatusBar() {
  const { t } = useTranslation('panels');
  const app = appInfo();
  return (
    <footer className="statusbar" aria-label={t('common:landmarks.statusBar')}>
      <span className="statusbar__item" role="status">{t('statusbar.ready')}</span>
      <span className="statusbar__spacer" />
      {contributions.statusItems.map((Item, i) => <Item key={i} />)}
      <span className="statusbar__item version">{`${app.name} · v${app.version}`}</span>
    </footer>
  );
}

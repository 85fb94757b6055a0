// The monitoring switch in the header of the value-write dialogs.
import { useTranslation } from 'react-i18next';
import { useProjectStore } from '../project/projectStore';
import { useLiveMonitorStore } from './liveMonitorStore';
import { toggleLiveMonitoring } from './liveMonitoring';

export function MonitoringSwitch() {
  const { t } = useTranslation('dialogs');
  const live = useLiveMonitorStore((s) => s.enabled);
  const projectOn = useProjectStore((s) => s.vk2.project.monitoring?.enabled === true);
  return (
    <button
      className="memory-force-popup__monitor-toggle"
      aria-label={t('monitoringToggle.ariaToggle')}
      aria-pressed={live}
      title={!projectOn ? t('monitoringToggle.titleNeedsPort') : live ? t('monitoringToggle.titleOn') : t('monitoringToggle.titleOff')}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => { toggleLiveMonitoring().catch((e) => console.error('view.toggleMonitoring failed:', e)); }}
    >
      {t('monitoringToggle.button')}
    </button>
  );
}


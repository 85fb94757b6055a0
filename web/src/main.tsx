// Start-up of the main page: language, catalogue, error capture, first
// render, the launch file, then frontend_ready after two painted frames.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import './shell/theme.css';
import './shell/shell.css';
import { getAppSettings, launchFilePath, frontendReady } from './native/commands';
import { initCatalogue, normaliseLanguage } from './i18n/catalogue';
import { installErrorCapture } from './shell/errorCapture';
import { installWheel } from './shell/keyboard';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { Shell } from './shell/Shell';
import { useProjectStore } from './project/projectStore';

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function start(): Promise<void> {
  const element = document.getElementById('root');
  if (!element) throw new Error('Root element #root not found');
  installWheel();
  let language: string = 'ko';
  try {
    const settings = await getAppSettings();
    if (settings && typeof settings.language === 'string') language = settings.language;
  } catch {
    /* the interface starts in Korean */
  }
  const catalogue = initCatalogue(normaliseLanguage(language));
  installErrorCapture();
  createRoot(element).render(
    <I18nextProvider i18n={catalogue}>
      <ErrorBoundary>
        <Shell />
      </ErrorBoundary>
    </I18nextProvider>,
  );
  const launch = await launchFilePath();
  if (launch) {
    try {
      await useProjectStore.getState().open(launch);
    } catch (e) {
      console.error('launch file:', e);
    }
  }
  await frame();
  await frame();
  frontendReady().catch(() => {});
}

void start();

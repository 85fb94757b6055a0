// Start-up of the main page: language, catalogue, error capture, the
// features' registration with the shell, first render, the launch file,
// then frontend_ready after two painted frames.
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import './shell/theme.css';
import './shell/shell.css';
import { getAppSettings, launchFilePath, frontendReady } from './native/commands';
import { initCatalogue, normaliseLanguage, t } from './i18n/catalogue';
import { errorText } from './native/errors';
import { fileName } from './project/rules';
import { notify } from './services/toastStore';
import { installErrorCapture } from './shell/errorCapture';
import { installWheel } from './shell/keyboard';
import { watchAssistive } from './services/assistive';
import { ErrorBoundary } from './shell/ErrorBoundary';
import { Shell } from './shell/Shell';
import { useProjectStore } from './project/projectStore';
import { registerSettings } from './settings/register';
import { registerBuild } from './build/register';
import { registerSerial } from './serial/register';
import { registerPrinting } from './print/register';
import { registerMemory } from './memory/register';
import { registerBoards } from './boards/register';
import { registerLadder } from './ladder/register';
import { registerLibraries } from './libraries/register';
import { registerSymbols } from './symbols/register';
import { registerReports } from './reports/register';
import { registerCode } from './code/register';

/** Each feature puts its commands, menu items, panels and dialogs into the
 * shell; the order is the order their work starts in. */
function registerFeatures(): void {
  registerSettings();
  registerBuild();
  registerSerial();
  registerPrinting();
  registerMemory();
  registerBoards();
  registerLadder();
  registerLibraries();
  registerSymbols();
  registerReports();
  registerCode();
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function start(): Promise<void> {
  const element = document.getElementById('root');
  if (!element) throw new Error('Root element #root not found');
  installWheel();
  watchAssistive();
  let language: string = 'ko';
  try {
    const settings = await getAppSettings();
    if (settings && typeof settings.language === 'string') language = settings.language;
  } catch {
    /* the interface starts in Korean */
  }
  const catalogue = initCatalogue(normaliseLanguage(language));
  installErrorCapture();
  registerFeatures();
  createRoot(element).render(
    <I18nextProvider i18n={catalogue}>
      <ErrorBoundary>
        <Shell />
      </ErrorBoundary>
    </I18nextProvider>,
  );
  let launch: string | null = null;
  try {
    launch = await launchFilePath();
    if (launch) await useProjectStore.getState().open(launch);
  } catch (e) {
    // A project named at start that does not open is told, as a file opened
    // from the menu is: the window must not just show an empty project.
    console.error('launch file:', e);
    if (launch) notify('error', t('toast:project.launchOpenFailed', { name: fileName(launch), message: errorText(e) }), 0);
  } finally {
    useProjectStore.getState().launchSettled();
  }
  await frame();
  await frame();
  frontendReady().catch(() => {});
}

void start();

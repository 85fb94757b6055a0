// The build feature's parts of the bottom panel: the Build Output log, the
// progress indicator with Cancel, the listing and the problems list.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useLadderEnabledStore } from '../project/ladderEnabledStore';
import { useProjectStore } from '../project/projectStore';
import { useBuildStore, useUploadStore } from './buildStore';
import { flattenProblems, problemSpeech, problemsText, shownLocation, useProblemsStore, type FlatProblem, type HiddenLines } from './problemsStore';
import { gutterNumberedLog, hiddenLinesOf, openProblem, problemTarget } from './problemsFlow';
import { indicator, indicatorTexts, outputText } from './stages';
import { listingViewer } from './listingViewer';
import { movedIndex } from '../shell/listKeys';
import './buildPanel.css';

/** The Build Output text in the current language, the compiler's lines of
 * each code tab numbered as its gutter numbers them. */
export function useOutputText(): string {
  const { t } = useTranslation('panels');
  const buildLog = useBuildStore((s) => s.log);
  const upload = useUploadStore((s) => ({ state: s.state, activity: s.activity, log: s.log }),
    (a, b) => a.state === b.state && a.activity === b.activity && a.log === b.log);
  const code = useProjectStore((s) => s.vk2.project.code);
  const ladderOn = useLadderEnabledStore((s) => s.enabled);
  const text = outputText(buildLog ?? t('build.initialLog'), { ...upload, log: upload.log ?? t('upload.initialLog') }, t);
  return useMemo(() => gutterNumberedLog(text, code, ladderOn), [text, code, ladderOn]);
}

/** The listing of the last build, or the placeholder. */
export function useListingText(): string {
  const { t } = useTranslation('panels');
  const failed = useBuildStore((s) => s.state === 'failed');
  const listing = useBuildStore((s) => s.files['ladder.il']);
  return !failed && listing ? listing : t('tabs.ilPlaceholder');
}

export function usePublishedProblems(): FlatProblem[] {
  const { t } = useTranslation('panels');
  const published = useProblemsStore((s) => s.published);
  return useMemo(() => flattenProblems(published, t('buildGroup')), [published, t]);
}

/** The lines each problem's tab hides, as its editor hides them now. */
function useHiddenLines(): HiddenLines {
  const code = useProjectStore((s) => s.vk2.project.code);
  const ladderOn = useLadderEnabledStore((s) => s.enabled);
  return useMemo(() => hiddenLinesOf(code, ladderOn), [code, ladderOn]);
}

export function useProblemsText(): string {
  const { t } = useTranslation();
  const list = usePublishedProblems();
  const hidden = useHiddenLines();
  return problemsText(list, (sev) => t(`common:severity.${sev}`), hidden);
}

export function BuildOutputBody() {
  const text = useOutputText();
  const uploadState = useUploadStore((s) => s.state);
  const buildState = useBuildStore((s) => s.state);
  const ref = useRef<HTMLPreElement>(null);
  useLayoutEffect(() => {
    // The panel body is what scrolls; the log follows its end.
    const scroller = ref.current?.parentElement;
    if (scroller) scroller.scrollTop = scroller.scrollHeight;
  }, [text]);
  return (
    <pre ref={ref} className="bottompanel__log" role="log" aria-live="polite"
      data-state={uploadState !== 'idle' ? uploadState : buildState}>
      {text}
    </pre>
  );
}

export function MnemonicBody() {
  const { t } = useTranslation('panels');
  const text = useListingText();
  const Viewer = listingViewer();
  return (
    <div className="mnemonic-viewer">
      {Viewer ? <Viewer value={text} label={t('tabs.mnemonicViewer')} /> : <pre aria-label={t('tabs.mnemonicViewer')}>{text}</pre>}
    </div>
  );
}

export function ProgressIndicator() {
  const { t } = useTranslation('panels');
  const upload = useUploadStore((s) => ({
    state: s.state, activity: s.activity, stage: s.stage, percent: s.percent, stageMaxSecs: s.stageMaxSecs,
  }), (a, b) => a.state === b.state && a.activity === b.activity && a.stage === b.stage
    && a.percent === b.percent && a.stageMaxSecs === b.stageMaxSecs);
  const build = useBuildStore((s) => ({ state: s.state, kind: s.kind }), (a, b) => a.state === b.state && a.kind === b.kind);
  const shown = indicator(upload, build);
  if (!shown) return null;
  const texts = indicatorTexts(shown, t);
  const label = t(shown.labelKey);
  return (
    <div className="progress" data-stage={upload.state !== 'idle' ? upload.stage ?? '' : 'compile'}>
      <span className="progress__label">{texts.label}</span>
      {texts.hint !== null && <span className="progress__hint">{texts.hint}</span>}
      {texts.percent !== null && <span className="progress__percent">{texts.percent}</span>}
      {shown.bar && (
        <div
          className={`progress__bar${shown.percent === null ? ' progress__bar--indeterminate' : ''}`}
          role="progressbar"
          aria-label={t('upload.progressLabel')}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={shown.percent ?? undefined}
          aria-valuetext={shown.percent !== null ? `${label} ${shown.percent}%` : label}
        >
          <div className="progress__fill" style={shown.percent !== null ? { width: `${shown.percent}%` } : undefined} />
        </div>
      )}
    </div>
  );
}

export function CancelUploadButton() {
  const { t } = useTranslation('panels');
  const running = useUploadStore((s) => s.state === 'running');
  const requested = useUploadStore((s) => s.cancelRequested);
  if (!running) return null;
  return (
    <button className="bottompanel__action" data-action="cancel-upload" disabled={requested}
      onClick={() => { void useUploadStore.getState().cancelUpload(); }}>
      {t(requested ? 'tabs.cancelling' : 'tabs.cancelUpload')}
    </button>
  );
}

/** The problems list: one Tab stop, the arrow keys (and Home, End) walk
 * its rows, Enter or Space opens the row's place, as a click does. Each
 * row is read as its kind, message and place. */
export function ProblemsBody() {
  const { t } = useTranslation('panels');
  const published = useProblemsStore((s) => s.published);
  const list = usePublishedProblems();
  const hidden = useHiddenLines();
  const [cursor, setCursor] = useState(0);
  // A new snapshot starts at its first row.
  useEffect(() => { setCursor(0); }, [published]);
  if (published === null) return <div className="bottompanel__placeholder">{t('problems.notBuilt')}</div>;
  if (list.length === 0) return <div className="bottompanel__placeholder">{t('problems.empty')}</div>;
  const stop = Math.min(cursor, list.length - 1);
  const open = (p: FlatProblem) => openProblem(p, useProjectStore.getState().vk2.project);
  const onKey = (e: KeyboardEvent<HTMLLIElement>, p: FlatProblem, index: number) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    const to = movedIndex(e.key, index, list.length);
    if (to !== null) {
      e.preventDefault();
      setCursor(to);
      (e.currentTarget.parentElement?.children[to] as HTMLElement | undefined)?.focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      open(p);
    }
  };
  const severity = (sev: FlatProblem['severity']) => t(`common:severity.${sev}`);
  return (
    <ul className="problems" role="listbox" aria-label={t('problems.region')}>
      {list.map((p, i) => {
        const target = problemTarget(p);
        return (
          <li
            key={i}
            className={`problems__row problems__row--${p.severity}`}
            role="option"
            aria-selected={i === stop}
            aria-label={problemSpeech(p, severity, hidden(p))}
            tabIndex={i === stop ? 0 : -1}
            data-uri={p.uri}
            data-target={target}
            onFocus={(e) => { if (e.target === e.currentTarget) setCursor(i); }}
            onClick={() => { setCursor(i); open(p); }}
            onKeyDown={(e) => onKey(e, p, i)}
          >
            <span className="problems__severity">{severity(p.severity)}</span>
            {/* The tooltip shows a message cut short in full; on the message itself, not the row, whose
                description a screen reader would read after its name, the same message again. */}
            <span className="problems__message" title={p.message}>{p.message}</span>
            <span className="problems__location">{shownLocation(p, hidden(p))}</span>
          </li>
        );
      })}
    </ul>
  );
}

// What the code editor tells a screen reader through the studio's own
// announcements (services/announce.ts), which the desktop window speaks
// where its web view says nothing of the editor's live regions:
// - the diagnostics of a line when the caret moves onto it, and the one
//   that F8 (Shift+F8) goes to, numbered as the gutter numbers the line;
// - in the desktop window, the suggestion that the completion list points
//   at. The list's item does not become the text's active descendant
//   there: a screen reader would follow it out of the text field, and
//   its reading keys would take the letters typed next.
import { t } from '../../i18n/catalogue';
import { announce, announcesNatively } from '../../services/announce';
import { monaco } from './setup';

type Marker = monaco.editor.IMarker;

const SEVERITY: [monaco.MarkerSeverity, string][] = [
  [monaco.MarkerSeverity.Error, 'error'], [monaco.MarkerSeverity.Warning, 'warning'],
  [monaco.MarkerSeverity.Info, 'info'], [monaco.MarkerSeverity.Hint, 'hint'],
];

/** A marker as it is spoken: kind, message and the line as the gutter shows it. */
export function markerSpeech(m: Pick<Marker, 'severity' | 'message'>, gutterLine: string): string {
  const kind = SEVERITY.find(([s]) => s === m.severity)?.[1] ?? 'error';
  return t('editor:textArea.diagnostic', {
    severity: t(`common:severity.${kind}`), message: m.message.replace(/\s+/g, ' ').trim(), line: gutterLine,
  });
}

/** The markers that start on `line` (1-based), worst first, then by column. */
export function markersOnLine(markers: readonly Marker[], line: number): Marker[] {
  return markers.filter((m) => m.startLineNumber === line)
    .sort((a, b) => b.severity - a.severity || a.startColumn - b.startColumn);
}

/** The keys that move the completion list's pointer. */
const LIST_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);

interface AriaOptions {
  activeDescendant?: string;
  role?: string;
}

/** The editor's own hook for the text's accessibility attributes, which its
 * completion list calls (not in the component's published typings). */
interface WithAria {
  setAriaOptions(options: AriaOptions): void;
}

interface MarkerNavigation {
  nagivate?: (next: boolean, multiFile: boolean) => Promise<void>;
}

/**
 * Speaks for the editor, as above; `gutterLine` gives the gutter's label of
 * a model line ('' for a hidden one, which is not spoken). The returned
 * function undoes it.
 */
export function speakForReader(editor: monaco.editor.IStandaloneCodeEditor, gutterLine: (line: number) => string): () => void {
  const markers = (): Marker[] => {
    const model = editor.getModel();
    return model ? monaco.editor.getModelMarkers({ resource: model.uri }) : [];
  };
  const say = (list: readonly Marker[]) => {
    if (list.length === 0) return;
    const label = gutterLine(list[0].startLineNumber);
    if (label === '') return;
    announce(list.map((m) => markerSpeech(m, label)).join('. '));
  };

  let line = editor.getPosition()?.lineNumber ?? 0;
  let navigating = false;
  const moved = editor.onDidChangeCursorPosition((e) => {
    if (e.position.lineNumber === line) return;
    line = e.position.lineNumber;
    // Another document shown, its cursor put back where it was left: the
    // user did not move onto the line.
    if (e.source === 'restoreState') return;
    if (!navigating && editor.hasTextFocus()) say(markersOnLine(markers(), line));
  });
  const shown = editor.onDidChangeModel(() => {
    line = editor.getPosition()?.lineNumber ?? 0;
  });

  // F8 and Shift+F8: the marker the caret lands on, once it is there.
  const controller = editor.getContribution('editor.contrib.markerController') as MarkerNavigation | null;
  const navigate = controller?.nagivate;
  if (controller && typeof navigate === 'function') {
    controller.nagivate = async (next, multiFile) => {
      navigating = true;
      try {
        await navigate.call(controller, next, multiFile);
      } finally {
        navigating = false;
      }
      const at = editor.getPosition();
      if (!at) return;
      const onLine = markersOnLine(markers(), at.lineNumber);
      const here = onLine.filter((m) => m.startColumn === at.column);
      say((here.length > 0 ? here : onLine).slice(0, 1));
    };
  }

  // The completion list's pointed item, spoken when the user points at it
  // (the arrow and page keys in the list) or asks for the list (Ctrl+Space),
  // not as the list follows the typing: told on every letter, it cut off
  // the letter's own echo, and a screen reader fell behind the keys. The
  // text keeps the focus; its attributes are written only when they change
  // (each write is an event on the accessibility bus).
  const aria = editor as unknown as WithAria;
  const setAria = aria.setAriaOptions;
  let pointing = false;
  const keys = editor.onKeyDown((e) => {
    const key = e.browserEvent.key;
    pointing = LIST_KEYS.has(key) || (key === ' ' && (e.ctrlKey || e.metaKey));
  });
  if (announcesNatively() && typeof setAria === 'function') {
    let applied: string | null = null;
    const apply = (options: AriaOptions) => {
      const key = JSON.stringify(options);
      if (key === applied) return;
      applied = key;
      setAria.call(editor, options);
    };
    aria.setAriaOptions = (options) => {
      if (options.activeDescendant) {
        const said = document.getElementById(options.activeDescendant)?.getAttribute('aria-label');
        if (said && pointing) announce(said);
        apply({ ...options, activeDescendant: undefined });
        return;
      }
      apply(options);
    };
  }

  return () => {
    moved.dispose();
    shown.dispose();
    keys.dispose();
    if (controller && navigate) controller.nagivate = navigate;
    aria.setAriaOptions = setAria;
  };
}
